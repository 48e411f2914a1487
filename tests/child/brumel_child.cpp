// brumel_child: the child program the process, pipe and shared-memory tests
// start. Its first argument names what it does:
//
// | words              | what it does                                            |
// |--------------------|---------------------------------------------------------|
// | echo               | copies its standard input to its output until the end   |
// | exit N             | ends with exit code N                                   |
// | env                | writes each variable as "name=value" and a line feed    |
// | args               | writes each further argument followed by a line feed    |
// | pwd                | writes its working folder and a line feed               |
// | sleep              | waits until it is killed                                 |
//
// Anything else ends it with exit code 100.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int unknowncmd = 100;

void writeall(const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(STDOUT_FILENO, p, n);
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void writeline(const std::string& s)
{
    const std::string line = s + "\n";
    writeall(line.data(), line.size());
}

int echo()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
            return 0;
        writeall(buffer, static_cast<size_t>(n));
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "echo")
        return echo();
    if (cmd == "exit" && argc > 2)
        return std::atoi(argv[2]);
    if (cmd == "env") {
        for (char** e = environ; *e; ++e)
            writeline(*e);
        return 0;
    }
    if (cmd == "args") {
        for (int i = 2; i < argc; ++i)
            writeline(argv[i]);
        return 0;
    }
    if (cmd == "pwd") {
        char buffer[4096];
        writeline(::getcwd(buffer, sizeof buffer) ? buffer : "");
        return 0;
    }
    if (cmd == "sleep") {
        for (;;)
            ::pause();
    }
    return unknowncmd;
}
