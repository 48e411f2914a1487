// setup: the installer. It is not built yet, so it says so and ends.
#include <cstdio>

int main()
{
    std::fputs("setup: the installer is not built yet; see README.md, Status.\n", stderr);
    return 1;
}
