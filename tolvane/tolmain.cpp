// tolvane: the main program's entry; the host does the rest (host.h).
#include "tolvane/host.h"

#include "brumel/platform/osmem.h"

int main(int argc, char** argv)
{
    // A server whose threads come and go with its peers gives back what
    // they held once they let go of it.
    brm::os_leanheap();
    return tolvane::hostmain(argc, argv);
}
