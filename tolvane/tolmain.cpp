// tolvane: the main program. The host, sessions and page commands are not
// built yet, so it says so and ends instead of pretending to serve.
#include <cstdio>

int main()
{
    std::fputs("tolvane: the main program is not built yet; see README.md, Status.\n", stderr);
    return 1;
}
