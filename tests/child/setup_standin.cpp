// setup_standin: a stand-in for the main program in the installer's tests
// (tests/setup). Installed as "tolvane", it behaves as the real program
// does towards the installer: at each start it appends "start <pid>" to the
// file named by STANDIN_LOG, takes the lock "tolvane" (ending at once, with
// the line "held <pid>", when another holds it), and serves the socket "tolvane": a close request
// (lParam 18) is logged as "close <pid>", answered with 0 and ends it,
// releasing the lock; with STANDIN_IGNORE set it answers and keeps running; with STANDIN_UNLINK set it
// removes that path when asked to close, as a user deleting a file meanwhile would. Its label lies in the
// section ".prodver" as a placeholder of 16 bytes the tests overwrite.
#include "brumel/platform/osshm.h"
#include "brumel/platform/ospipe.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

[[gnu::section(".prodver"), gnu::used]] extern const char standin_prodver[] = "STANDINLABEL0000";

namespace {

// Reads exactly n bytes; false at the end or on an error.
bool readall(int fd, uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t got = ::read(fd, p, n);
        if (got <= 0)
            return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

// Bound under a passing name and renamed once listening, so that the path
// appears only when a connection to it is accepted.
int listenon(const std::string& path)
{
    const std::string passing = path + ".new";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (passing.size() >= sizeof addr.sun_path)
        return -1;
    passing.copy(addr.sun_path, passing.size());
    ::unlink(passing.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
        ::rename(passing.c_str(), path.c_str()) != 0)
        return -1;
    return fd;
}

void logline(const char* what)
{
    if (const char* log = std::getenv("STANDIN_LOG")) {
        if (std::FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%s %d\n", what, int(::getpid()));
            std::fclose(f);
        }
    }
}

} // namespace

int main()
{
    logline("start");
    const int32_t lock = brm::os_acquiresysmutex("tolvane", 0);
    if (lock < 0) {
        logline("held");
        return 0;
    }
    std::string path;
    const int server = brm::os_fifoname("tolvane", path) ? listenon(path) : -1;
    if (server < 0) {
        std::perror("setup_standin: the socket");
        return 1;
    }
    const bool ignore = std::getenv("STANDIN_IGNORE") != nullptr;
    for (;;) {
        const int peer = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            continue;
        const uint8_t close[8] = {0, 0, 0, 0, 18, 0, 0, 0};
        uint8_t request[8];
        const bool closing = readall(peer, request, sizeof request) && std::memcmp(request, close, 8) == 0;
        if (closing) {
            logline("close");
            if (const char* gone = std::getenv("STANDIN_UNLINK"))
                ::unlink(gone);
        }
        const uint8_t answer[4] = {0, 0, 0, 0};
        if (closing && ::send(peer, answer, sizeof answer, MSG_NOSIGNAL) != sizeof answer)
            std::fputs("setup_standin: the answer was not sent\n", stderr);
        ::close(peer);
        if (closing && !ignore)
            break;
    }
    ::unlink(path.c_str());
    brm::os_releasesysmutex(lock);
    return 0;
}
