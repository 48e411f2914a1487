// setflow: the installer's decision and flows (setflow.h).
//
// The close request on the socket "tolvane" of the runtime folder:
//
// | offset | size | field                                   |
// |--------|------|-----------------------------------------|
// | 0      | 4    | wParam, 0, u32 LE                       |
// | 4      | 4    | lParam, 18, u32 LE                      |
// | answer | 4    | the host's result, u32 LE (not checked) |
//
// A fresh install or an upgrade writes the installer's copy and every
// payload file under temporary names before it renames any into place, so
// a failure leaves the folder as it was; an existing "tolvane.cfg" is never
// replaced. The lock is released before the program is started, or the
// new program would find it held and end.
#include "setflow.h"

#include "setfile.h"

#include "brumel/platform/osproc.h"
#include "brumel/platform/ospipe.h"
#include "brumel/platform/osshm.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace setup {
namespace {

constexpr const char* nothingtoupgrade =
    "The program is not installed on this computer, so it cannot be upgraded here; install it with this setup "
    "program run without \"/silent\".";

// Progress ranges: closing the program, then writing or removing files.
constexpr uint32_t closerange = 10;

using clock_s = std::chrono::steady_clock;

// Waits for fd to be ready for events until the deadline.
bool awaitfd(int fd, short events, clock_s::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_s::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, int(left));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// Sends the close request and waits for the answer. True when no program
// listens or it answered (or hung up) in time.
bool sendclose(int fd)
{
    const auto deadline = clock_s::now() + std::chrono::milliseconds(answerwait);
    uint8_t request[8] = {0, 0, 0, 0, uint8_t(closerequest), 0, 0, 0};
    size_t sent = 0;
    while (sent < sizeof request) {
        if (!awaitfd(fd, POLLOUT, deadline))
            return false;
        const ssize_t n = ::send(fd, request + sent, sizeof request - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return true;
        sent += size_t(n);
    }
    uint8_t answer[4];
    size_t got = 0;
    while (got < sizeof answer) {
        if (!awaitfd(fd, POLLIN, deadline))
            return false;
        const ssize_t n = ::recv(fd, answer + got, sizeof answer - got, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return true;
        got += size_t(n);
    }
    return true;
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void releaselock(run_s& run)
{
    brm::os_releasesysmutex(run.lock);
    run.lock = -1;
}

// Starts the program in a session of its own, not waited for.
void launchprogram(const std::string& path)
{
    brm::os_spawnreq_t req;
    req.name = path;
    req.argv = {path};
    for (char** e = environ; *e; ++e)
        req.env.emplace_back(*e);
    req.newsession = true;
    brm::tokendata_t proc, recv, send;
    if (brm::os_spawnprocess(nullptr, req, proc, recv, send))
        ::close(proc.handle);
}

// Writes the installer's copy and the payload files into folder, which is
// made when missing; on a failure the folder is left as it was (and
// removed when this run made it).
bool installfiles(run_s& run, const std::string& folder, int textid)
{
    const bool made = ::mkdir(folder.c_str(), 0755) == 0;
    if (!made && (errno != EEXIST || realpathof(folder).empty()))
        return false;
    staging_t staging(folder);
    bool ok = true;
    const std::string own = realpathof(run.self);
    if (own.empty())
        ok = false;
    else if (own != realpathof(folder + setupname))
        ok = staging.write(setupname, run.payload.file, 0755);
    for (uint32_t i = 0; ok && i < installcount; ++i) {
        const installfile_s& f = installtable[i];
        run.con.progress(textid, i, installcount);
        if (run.con.interrupted() || run.failwrite == i + 1) {
            ok = false;
            break;
        }
        if (std::string_view(f.filename) == configname && exists(folder + configname))
            continue;
        ok = staging.write(f.filename, run.payload.data(f.resname), f.mode);
    }
    ok = ok && staging.commit();
    if (!ok) {
        staging.discard();
        if (made)
            ::rmdir(folder.c_str());
        return false;
    }
    deletepath(folder + downloadname);
    return true;
}

// The completion prompt (unless silent), then the program's start.
void complete(run_s& run, const std::string& folder)
{
    releaselock(run);
    if (run.silent || run.con.completion())
        launchprogram(folder + programname);
}

int freshinstall(run_s& run)
{
    std::string folder;
    if (!run.con.folder(folder))
        return 0;
    if (!installfiles(run, folder, 107) || !makeshortcut(run.desktop, folder))
        return 1;
    complete(run, folder);
    return 0;
}

bool closewithprogress(run_s& run)
{
    run.con.progress(109, 0, closerange);
    return closeprogram(run);
}

int upgrade(run_s& run, const std::string& folder)
{
    if (!closewithprogress(run) || !installfiles(run, folder, 110))
        return 1;
    complete(run, folder);
    return 0;
}

int removeprogram(run_s& run, const std::string& folder)
{
    if (!run.con.yesno(111))
        return 0;
    if (!closewithprogress(run))
        return 1;
    const std::string shortcut = run.desktop + "/" + shortcutname;
    if (!exists(shortcut) || !deletepath(shortcut))
        return 1;
    for (uint32_t i = 0; i < installcount; ++i) {
        run.con.progress(108, i, installcount);
        deletepath(folder + installtable[i].filename);
    }
    if (!deletefolder(folder, run.desktop))
        return 1;
    run.con.message(104);
    return 0;
}

} // namespace

bool closeprogram(run_s& run)
{
    brm::tokendata_t peer;
    bool answered = true;
    if (brm::os_openfifo(nullptr, socketname, false, 2 | 4, 0, peer)) {
        answered = sendclose(peer.handle);
        ::close(peer.handle);
    }
    if (answered)
        run.lock = brm::os_acquiresysmutex(lockname, run.lockwait);
    if (run.lock >= 0)
        return true;
    run.con.message(106);
    return false;
}

int setupmain(run_s& run)
{
    std::string folder, file;
    if (!findshortcut(run.desktop, folder, file)) {
        if (!run.silent)
            return freshinstall(run);
        // Started by a program that updates itself, where nothing was
        // installed: no one is there to choose a folder.
        std::fprintf(stderr, "%s: %s\n", appname, nothingtoupgrade);
        return 1;
    }
    switch (cmpprodver(folder, file, run.payload.label())) {
    case 1:
        run.con.message(102);
        return 1;
    case 2:
        if (run.silent)
            return upgrade(run, folder);
        switch (run.con.upgradechoice()) {
        case ch_upgrade:
            return upgrade(run, folder);
        case ch_uninstall:
            return removeprogram(run, folder);
        default:
            return 0;
        }
    case 3:
        return run.con.yesno(103) ? removeprogram(run, folder) : 0;
    default:
        return 1;
    }
}

} // namespace setup
