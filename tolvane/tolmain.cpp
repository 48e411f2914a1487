// tolvane: the main program's entry; the host does the rest (host.h).
#include "tolvane/host.h"

#include "brumel/platform/osmem.h"

int main(int argc, char** argv)
{
    // A server thread for every browser machine and a thread for every
    // session: a few arenas serve them all, so that the memory of the
    // threads that have ended is not kept in arenas of their own.
    brm::os_leanheap(4);
    return tolvane::hostmain(argc, argv);
}
