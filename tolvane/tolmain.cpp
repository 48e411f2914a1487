// tolvane: the main program's entry; the host does the rest (host.h).
#include "tolvane/host.h"

int main(int argc, char** argv) { return tolvane::hostmain(argc, argv); }
