// tolvane: the main program's entry; the host does the rest (host.h).
#include "tolvane/host.h"

#include "brumel/platform/osmem.h"
#include "brumel/platform/osrun.h"

int main(int argc, char** argv)
{
    // A server thread for every browser machine and a thread for every
    // session: a few arenas serve them all, so that the memory of the
    // threads that have ended is not kept in arenas of their own.
    brm::os_leanheap(4);
    // The installer that launched the program, or whoever started it, may
    // have stopped reading what it prints: printing the address again at a
    // restart must not end it.
    brm::os_ignorebrokenpipes();
    return tolvane::hostmain(argc, argv);
}
