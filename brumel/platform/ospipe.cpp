// ospipe: named pipes as local stream sockets and anonymous pipes, on Linux.
#include "brumel/platform/ospipe.h"

#include "brumel/platform/osfsy.h"
#include "brumel/platform/osproc.h"
#include "brumel/platform/osrun.h"
#include "brumel/platform/osshm.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace brm {

namespace {

constexpr int listenbacklog = 16;

// Fills addr for bind or connect. The memset leaves a zero after the copied path, so path.size()
// must stay below sizeof addr.sun_path: with Linux's 108-byte field, 107 bytes pass and 108 are
// refused.
bool addressof(const std::string& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

int newsocket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

// The descriptor itself tells whether a server still waits for its client; no flag is kept beside
// it. A descriptor that is not a socket fails getsockopt and counts as not listening.
bool islistening(int fd)
{
    int on = 0;
    socklen_t len = sizeof on;
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &len) == 0 && on != 0;
}

// A socket file no server listens on any more is removed.
void clearstale(const std::string& path, const sockaddr_un& addr)
{
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return;
    // Only ECONNREFUSED shows a socket file without a listener. A connection that succeeds, or any
    // other error, leaves the file alone.
    const bool refused = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
                         errno == ECONNREFUSED;
    ::close(probe);
    struct stat st;
    // lstat does not follow a symbolic link, so a link at this path fails S_ISSOCK and stays, as
    // does a socket owned by another user.
    if (refused && ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid())
        ::unlink(path.c_str());
}

int openserver(const std::string& path)
{
    sockaddr_un addr;
    if (!addressof(path, addr))
        return -1;
    // bind fails with EADDRINUSE while the path exists, so a dead server's file has to go first.
    clearstale(path, addr);
    const int fd = newsocket();
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, listenbacklog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int openclient(const std::string& path)
{
    sockaddr_un addr;
    if (!addressof(path, addr))
        return -1;
    const int fd = newsocket();
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The peer is the same user as this process.
bool samepeer(int fd)
{
    ucred cred;
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// One chunked transfer: a read when in is set, else a write.
bool transfer(int32_t fd, void* in, const void* out, ucard_t& n)
{
    // n enters as the bytes wanted and leaves as the bytes moved. The loop stops at end of stream,
    // an error or a descriptor that would block: with 100 wanted and 60 moved before EAGAIN, the
    // answer is true with n = 60. False means nothing moved.
    const ucard_t wanted = n;
    n = 0;
    if (wanted == 0)
        return true;
    while (n < wanted) {
        const size_t chunk = static_cast<size_t>(std::min<ucard_t>(wanted - n, os_pipechunk));
        const ssize_t moved = in ? ::read(fd, static_cast<char*>(in) + n, chunk)
                                 : ::write(fd, static_cast<const char*>(out) + n, chunk);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved <= 0)
            break;
        n += static_cast<ucard_t>(moved);
    }
    return n > 0;
}

// A write with SIGPIPE held back: a reader that has gone gives EPIPE, and
// the signal it raised for this thread is taken away again.
bool writequiet(int32_t fd, const void* data, ucard_t& n)
{
    sigset_t pipe, old, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigpending(&pending);
    // A SIGPIPE already pending is not ours to consume; a second one merges with it, so the
    // cleanup below is skipped.
    const bool waspending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    const bool moved = transfer(fd, nullptr, data, n);
    const int error = errno;
    if (!waspending) {
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE)) {
            // The zero timeout makes sigtimedwait collect the pending signal without waiting. This
            // must happen before the old mask returns, or the signal would be delivered then.
            timespec none{0, 0};
            sigtimedwait(&pipe, nullptr, &none);
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The calls after the transfer may change errno, so the transfer's own value is put back for
    // the caller.
    errno = error;
    return moved;
}

bool filekind(int32_t fd, mode_t kind)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

} // namespace

bool os_fifoname(const std::string& name, std::string& path)
{
    std::string folder;
    if (name.empty() || !os_getruntimefolder(folder))
        return false;
    folder += "/pipes";
    if (!os_makeworkdir(folder))
        return false;
    path = folder + "/" + os_escapename(name);
    return true;
}

// Tests for the socket file, not for a listener. It turns false once os_fifoconnect takes a
// client, since that unlinks the file.
bool os_isfifocreated(const std::string& name)
{
    std::string path;
    struct stat st;
    return os_fifoname(name, path) && ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool os_openfifo(hdl_t owner, const std::string& name, bool create, xword_t access, xword_t share,
                 tokendata_t& token)
{
    // Sharing is refused, and access must include bit 2 or bit 4. The bits are not used beyond
    // this check: the stream socket carries both directions.
    if (share != 0 || (access & (2 | 4)) == 0)
        return false;
    std::string path;
    if (!os_fifoname(name, path))
        return false;
    const int fd = create ? openserver(path) : openclient(path);
    if (fd < 0)
        return false;
    token = tokendata_t{owner, fd, knob_namedpipe, 0};
    return true;
}

// Turns a listening descriptor into the connection to its first accepted client. Anything not
// listening answers true at once, so a repeated call after success is harmless. The listener is
// non-blocking: with no client queued, accept4 fails and the answer is false.
bool os_fifoconnect(int32_t handle)
{
    if (!islistening(handle))
        return true;
    for (;;) {
        const int conn = ::accept4(handle, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (conn < 0)
            return false;
        // A client of another user is dropped and the next queued one is tried.
        if (!samepeer(conn)) {
            ::close(conn);
            continue;
        }
        // The connection takes the listener's descriptor; the name is free.
        sockaddr_un addr;
        // The bound path must be read before dup3, which closes the listener and with it the
        // address.
        socklen_t len = sizeof addr;
        const bool named = ::getsockname(handle, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
                           len > offsetof(sockaddr_un, sun_path) && addr.sun_path[0] != 0;
        // dup3 replaces the listener under the same number, so a token holding that handle stays
        // valid. The close-on-exec flag belongs to the descriptor and is set anew; non-blocking
        // mode comes along with the connection.
        const bool moved = ::dup3(conn, handle, O_CLOEXEC) >= 0;
        ::close(conn);
        if (moved && named)
            ::unlink(addr.sun_path);
        return moved;
    }
}

// Ends the pipe without closing the descriptor. A listener only loses its socket file; a
// connection is shut down both ways, and a peer already gone (ENOTCONN) counts as success.
bool os_closefifo(const std::string& name, int32_t handle)
{
    std::string path;
    if (islistening(handle)) {
        if (os_fifoname(name, path))
            ::unlink(path.c_str());
        return true;
    }
    return ::shutdown(handle, SHUT_RDWR) == 0 || errno == ENOTCONN;
}

// A handle that fstat refuses also counts as diverted, here and in os_ispipediverted.
bool os_isfifodiverted(int32_t handle) { return !filekind(handle, S_IFSOCK); }

bool os_ispipediverted(int32_t handle) { return !filekind(handle, S_IFIFO); }

bool os_openpipe(hdl_t owner, tokendata_t& readend, tokendata_t& writeend)
{
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    readend = tokendata_t{owner, ends[0], knob_pipe, 0};
    writeend = tokendata_t{owner, ends[1], knob_pipe, 0};
    return true;
}

bool os_readpipe(int32_t handle, void* data, ucard_t& n) { return transfer(handle, data, nullptr, n); }

// In wanted and in the answer, bit 1 is reading and bit 2 is writing; 0 means timeout or failure.
// On a listener, bit 1 reports a client ready for os_fifoconnect.
xword_t os_pollfifo(int32_t handle, xword_t wanted, xword_t ms)
{
    pollfd p{handle, 0, 0};
    if (wanted & 1)
        p.events |= POLLIN;
    if (wanted & 2)
        p.events |= POLLOUT;
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // Time already spent is taken off after a signal, so interruptions do not stretch the
        // wait. From 10.9 s to 11.1 s this gives 1000 - 800 = 200 ms; with ms 500, poll gets 300
        // more.
        const int64_t spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        const int left = int(std::max<int64_t>(0, int64_t(ms) - spent));
        const int r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return 0;
        xword_t bits = 0;
        // Hang-up and error count as readable, so the caller goes on to read and meets the end or
        // the error there.
        if ((wanted & 1) && (p.revents & (POLLIN | POLLHUP | POLLERR)))
            bits |= 1;
        if ((wanted & 2) && (p.revents & POLLOUT))
            bits |= 2;
        return bits;
    }
}

bool os_writepipe(int32_t handle, const void* data, ucard_t& n) { return writequiet(handle, data, n); }

} // namespace brm
