// osproc: the process, its modules and its child programs on Linux.
#include "brumel/platform/osproc.h"

#include "brumel/platform/osrun.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <dirent.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts, feeds, waits for and reaps child programs, and keeps the process's table of loaded
// modules. A start goes through spawnwith, which tries the candidate names with posix_spawn, and
// then pidfdof, which trades the new pid for a process descriptor; later calls work on that
// descriptor or on the parent's pipe ends. An exit record can be collected once: os_isprocactive
// only looks at it, while os_awaitprocexit and os_killprocess consume it. Children let go pass to
// one background thread that collects the record for them. The module table and the list of
// children let go are shared between threads, each under its own mutex.
extern char** environ;

namespace brm {

namespace {

// An exit by a signal reports this plus the signal's number.
constexpr xword_t signalexitbase = 128;

// The loaded modules, indexed by their tokens' handles; a freed slot is null.
struct modules_s {
    std::mutex lock;
    // A slot's index is the handle in a token, so slots are set to null and reused but never
    // erased; erasing one would shift the handles behind it.
    std::vector<void*> slots;
};

modules_s& modules()
{
    static modules_s table;
    return table;
}

// Null for a negative handle, one past the table's end, or a freed slot.
void* moduleat(int32_t index)
{
    modules_s& m = modules();
    std::lock_guard<std::mutex> hold(m.lock);
    if (index < 0 || static_cast<size_t>(index) >= m.slots.size())
        return nullptr;
    return m.slots[static_cast<size_t>(index)];
}

// An empty word becomes a pair of quotation marks, so that it still counts as a word when
// os_splitcmdline reads the line back.
std::string quoted(const std::string& word)
{
    if (!word.empty() && word.find_first_of(" \t") == std::string::npos)
        return word;
    return "\"" + word + "\"";
}

// Setting fd to -1 makes a second call harmless and marks the end as no longer owned.
void closefd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool setnonblocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The child's exit code from its wait record.
xword_t exitcodeof(const siginfo_t& info)
{
    // For an exit si_status is the exit code, for a death by signal it is the signal's number:
    // SIGKILL (9) gives 128 + 9 = 137.
    if (info.si_code == CLD_EXITED)
        return static_cast<xword_t>(info.si_status);
    return signalexitbase + static_cast<xword_t>(info.si_status);
}

// One pipe to a child: the parent's end and the child's end.
struct pipepair_s {
    int parent = -1;
    int child = -1;

    // Closes whatever was not handed over. The parent's copy of the child's end must go too: while
    // it stays open, the parent would never see the end of the child's output.
    ~pipepair_s()
    {
        closefd(parent);
        closefd(child);
    }
    bool make()
    {
        int ends[2];
        // Close-on-exec keeps both ends out of other programs started meanwhile; the copies that
        // spawnwith makes with dup2 lose the flag and so survive in the child.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return false;
        parent = ends[0];
        child = ends[1];
        // Non-blocking mode belongs to one end of the pair, so the child still gets ordinary
        // blocking handles.
        return setnonblocking(parent);
    }
};

// The argument vector and environment of one start as the system takes them.
struct cvector_s {
    // The pointers borrow the text of the words given to the constructor, so those words must
    // outlive this object and stay unchanged. The closing null is how the system finds the end of
    // the vector.
    std::vector<char*> items;

    explicit cvector_s(const std::vector<std::string>& words)
    {
        for (const std::string& w : words)
            items.push_back(const_cast<char*>(w.c_str()));
        items.push_back(nullptr);
    }
};

// The candidate names of a start: the name itself when it holds a folder,
// then the name in each folder.
std::vector<std::string> candidates(const os_spawnreq_t& req)
{
    std::vector<std::string> out;
    if (req.name.empty())
        return out;
    if (req.name.find('/') != std::string::npos)
        out.push_back(req.name);
    for (const std::string& f : req.folders) {
        if (f.empty())
            continue;
        // With the folders "/usr/bin" and "/opt/", the name "tool" gives "/usr/bin/tool" and
        // "/opt/tool"; "sub/tool" is tried as it stands first, then as "/usr/bin/sub/tool" and
        // "/opt/sub/tool".
        out.push_back(f.back() == '/' ? f + req.name : f + "/" + req.name);
    }
    return out;
}

// Runs the start; the pid, or -1 with errno set.
pid_t spawnwith(const os_spawnreq_t& req, char** envp, int recvchild, int sendchild)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attrs;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    if (posix_spawnattr_init(&attrs) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    // Gathers the error codes of all the steps with "or"; only zero or not zero matters, and any
    // failed step turns into EINVAL below without a start being tried.
    int failed = 0;
    if (sendchild >= 0)
        failed |= posix_spawn_file_actions_adddup2(&actions, sendchild, STDIN_FILENO);
    else if (req.newsession)
        failed |= posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // With no pipe the child shares the parent's output and error.
    if (recvchild >= 0) {
        failed |= posix_spawn_file_actions_adddup2(&actions, recvchild, STDOUT_FILENO);
        failed |= posix_spawn_file_actions_adddup2(&actions, recvchild, STDERR_FILENO);
    }
    // The actions run before the program is loaded, so a relative candidate name is looked up from
    // this folder.
    if (!req.folder.empty())
        failed |= posix_spawn_file_actions_addchdir_np(&actions, req.folder.c_str());
    // The child starts with no signal blocked and the default action for the
    // signals this library catches or a host may ignore.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD})
        sigaddset(&defaults, s);
    short attrflags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (req.newgroup)
        attrflags |= POSIX_SPAWN_SETPGROUP;
    if (req.newsession)
        attrflags |= POSIX_SPAWN_SETSID;
    failed |= posix_spawnattr_setsigmask(&attrs, &none);
    failed |= posix_spawnattr_setsigdefault(&attrs, &defaults);
    // Group 0 means a new group numbered by the child's own pid; the value counts only when
    // POSIX_SPAWN_SETPGROUP is among the flags.
    failed |= posix_spawnattr_setpgroup(&attrs, 0);
    failed |= posix_spawnattr_setflags(&attrs, attrflags);

    pid_t pid = -1;
    // ENOENT stands when there is no candidate at all, as for an empty name.
    int error = failed ? EINVAL : ENOENT;
    if (!failed) {
        std::vector<std::string> argv = req.argv;
        if (argv.empty())
            argv.push_back(req.name);
        // args points into argv, so argv has to live until the last attempt is over.
        cvector_s args(argv);
        // A name that is not found (or whose folder is not) sends the start
        // to the next folder; any other failure ends the search.
        for (const std::string& name : candidates(req)) {
            error = posix_spawn(&pid, name.c_str(), &actions, &attrs, args.items.data(), envp);
            if (error == 0 || (error != ENOENT && error != ENOTDIR))
                break;
        }
    }
    posix_spawnattr_destroy(&attrs);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error instead of setting errno; it is stored in errno only here,
    // after the destroy calls, so that they cannot overwrite it.
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pid;
}

// Has to run before anything reaps the child, since after that the pid could belong to another
// process. On failure no child is left, so callers need only report it.
int pidfdof(pid_t pid)
{
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        return fd;
    }
    // Without a descriptor the child cannot be held: it is ended and reaped.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

bool waitfd(int32_t pidfd, int options, siginfo_t& info)
{
    // With WNOHANG, waitid also succeeds when the child is still running; the cleared si_pid then
    // stays 0, which os_isprocactive relies on.
    std::memset(&info, 0, sizeof info);
    for (;;) {
        if (waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, options) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// The process id a process descriptor refers to, from its fdinfo; 0 when
// fd is not one.
pid_t pidoffd(int fd)
{
    std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
    // A line "Pid:", tab, "1234" gives 1234, as atol skips the tab.
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 4, "Pid:") == 0)
            return static_cast<pid_t>(std::atol(line.c_str() + 4));
    return 0;
}

// Another process descriptor of the process, not among mine, refers to pid:
// a copy of a program's token that may still wait for the child itself.
bool heldelsewhere(pid_t pid, const std::vector<int>& mine)
{
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return false;
    const int own = dirfd(dir);
    bool held = false;
    while (dirent* e = readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        // The dot test comes in because atoi turns "." and ".." into 0, a real descriptor number.
        // The listing's own descriptor and those in mine are no foreign copies.
        if (e->d_name[0] == '.' || fd == own || std::find(mine.begin(), mine.end(), fd) != mine.end())
            continue;
        char target[64];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink adds no terminator, so one byte is kept back for it.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = 0;
        // Named so by older kernels, "pidfd:[inode]" by newer ones.
        const bool pidfd = std::strcmp(target, "anon_inode:[pidfd]") == 0 || std::strncmp(target, "pidfd:", 6) == 0;
        if (pidfd && pidoffd(fd) == pid) {
            held = true;
            break;
        }
    }
    closedir(dir);
    return held;
}

// The reaper: one thread, started with the first child let go, that sleeps
// in poll on the descriptors of the children let go and reaps each once it
// has ended, so that none stays a zombie. A child that a copy of its token
// still holds is left to that copy's own wait. The thread runs until the
// process ends; it is never joined, so it is made once and never destroyed.
class reaper_s {
public:
    static reaper_s& get()
    {
        static reaper_s* reaper = new reaper_s;
        return *reaper;
    }

    // Takes fd, a process descriptor of a child.
    void hold(int fd)
    {
        // The lock also covers the first start, so two first callers cannot make two threads. A
        // negative write end means not started; when the pipe cannot be made it stays negative and
        // a later call tries again.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_wake[1] < 0 && !start()) {
            ::close(fd);
            return;
        }
        // Stored before the byte is written, so that the woken thread finds it. A full wake pipe
        // needs no retry, since the bytes in it already wake the thread.
        m_pending.push_back(fd);
        const char b = 1;
        while (::write(m_wake[1], &b, 1) < 0 && errno == EINTR) {
        }
    }

private:
    bool start()
    {
        // Non-blocking on both ends: the thread can drain until the pipe is empty, and hold never
        // sleeps with the lock taken.
        if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            m_wake[0] = m_wake[1] = -1;
            return false;
        }
        // The new thread inherits the signal mask of this scope, so the console signals are
        // blocked in it and go to other threads.
        const detail::sigshield_t shield;
        std::thread(&reaper_s::run, this).detach();
        return true;
    }

    void run()
    {
        // Touched by this thread alone, so it needs no lock; m_pending is the handover point.
        std::vector<int> held;
        std::vector<pollfd> fds;
        for (;;) {
            // Entry 0 is the wake pipe, the others are the held children. A process descriptor
            // becomes readable when its process ends.
            fds.assign(1, pollfd{m_wake[0], POLLIN, 0});
            for (int fd : held)
                fds.push_back(pollfd{fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // Drained before the list is taken: a descriptor added later leaves its byte behind
            // and causes another round. Several calls of hold may be served in one round.
            if (fds[0].revents) {
                char drain[64];
                while (::read(m_wake[0], drain, sizeof drain) > 0) {
                }
                std::lock_guard<std::mutex> guard(m_lock);
                held.insert(held.end(), m_pending.begin(), m_pending.end());
                m_pending.clear();
            }
            std::vector<int> ended;
            // fds dates from before the handover, so children just taken are first polled in the
            // next round; one that has already ended makes that poll return at once.
            for (size_t i = 1; i < fds.size(); ++i)
                if (fds[i].revents)
                    ended.push_back(fds[i].fd);
            for (int fd : ended) {
                // The pid is not positive when the child was already reaped through another
                // descriptor, and then there is nothing to wait for.
                const pid_t pid = pidoffd(fd);
                if (pid > 0 && !heldelsewhere(pid, held)) {
                    siginfo_t info;
                    waitfd(fd, WEXITED | WNOHANG, info);
                }
                ::close(fd);
                held.erase(std::find(held.begin(), held.end(), fd));
            }
        }
    }

    std::mutex m_lock;
    std::vector<int> m_pending;
    int m_wake[2] = {-1, -1};
};

// Milliseconds of the monotonic clock.
ucard_t nowms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // 12 s and 345678901 ns give 12000 + 345 = 12345.
    return static_cast<ucard_t>(t.tv_sec) * 1000 + static_cast<ucard_t>(t.tv_nsec) / 1000000;
}

} // namespace

// The system keeps each word with a null byte after it. The words prog, "a b" and an empty one
// come out as: prog "a b" "".
std::string os_getcmdline()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string line;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos)
            end = raw.size();
        if (!line.empty())
            line += ' ';
        line += quoted(raw.substr(start, end - start));
        start = end + 1;
    }
    return line;
}

bool os_getexecutable(std::string& name)
{
    std::vector<char> buffer(4096);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long name without saying so, so a completely filled buffer counts as
    // failure.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
        return false;
    name.assign(buffer.data(), static_cast<size_t>(n));
    return true;
}

char os_getpathlistsep() { return ':'; }

// The line: a "b c"d "" gives the words a, b cd and an empty one. inword is what tells a quoted
// empty word from mere spaces. A quotation mark left open runs to the end of the line.
std::vector<std::string> os_splitcmdline(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool inword = false;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inword = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inword)
                words.push_back(word);
            word.clear();
            inword = false;
        } else {
            word += c;
            inword = true;
        }
    }
    if (inword)
        words.push_back(word);
    return words;
}

void os_sleep(xword_t ms)
{
    // 1500 ms become 1 s and 500000000 ns. An interrupted sleep writes the rest back into t, so
    // the loop sleeps only what remains.
    timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

void os_exitprocess(xword_t code) { std::exit(static_cast<int>(code)); }

bool os_loadmodule(const std::string& name, tokendata_t& out)
{
    if (name.empty())
        return false;
    // Loaded before the table's lock is taken, so a module whose initialisers load further modules
    // does not block on it.
    void* module = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return false;
    modules_s& m = modules();
    std::lock_guard<std::mutex> hold(m.lock);
    // Takes the first free slot, so the handle of an unloaded module may come back for another
    // one.
    size_t index = 0;
    while (index < m.slots.size() && m.slots[index])
        ++index;
    if (index == m.slots.size())
        m.slots.push_back(module);
    else
        m.slots[index] = module;
    out = tokendata_t{nullptr, static_cast<int32_t>(index), knob_module, 0};
    return true;
}

bool os_unloadmodule(const tokendata_t& token)
{
    if (token.knob != knob_module)
        return false;
    modules_s& m = modules();
    std::lock_guard<std::mutex> hold(m.lock);
    if (token.handle < 0 || static_cast<size_t>(token.handle) >= m.slots.size())
        return false;
    // A reference to the slot itself, so that clearing it below frees the slot. When dlclose fails
    // the slot keeps the module and the token remains usable.
    void*& module = m.slots[static_cast<size_t>(token.handle)];
    if (!module || dlclose(module) != 0)
        return false;
    module = nullptr;
    return true;
}

void* os_loadsymbol(const tokendata_t& token, const std::string& symbol)
{
    if (token.knob != knob_module)
        return nullptr;
    void* module = moduleat(token.handle);
    return module ? dlsym(module, symbol.c_str()) : nullptr;
}

bool os_spawnprocess(hdl_t owner, const os_spawnreq_t& req, tokendata_t& proc, tokendata_t& recv,
                     tokendata_t& send)
{
    // out carries the child's output to the parent, in carries the parent's data to the child's
    // input. Both own their ends until the start has succeeded, so each early return closes them.
    pipepair_s out, in;
    if ((req.flags & sf_recv) && !out.make())
        return false;
    if ((req.flags & sf_send) && !in.make())
        return false;
    cvector_s envp(req.env);
    const pid_t pid = spawnwith(req, envp.items.data(), out.child, in.child);
    if (pid < 0)
        return false;
    const int pidfd = pidfdof(pid);
    if (pidfd < 0)
        return false;
    proc = tokendata_t{owner, pidfd, knob_process, 0};
    if (out.parent >= 0) {
        recv = tokendata_t{owner, out.parent, knob_pipe, 0};
        // The token owns the end now; -1 keeps the destructor from closing it.
        out.parent = -1;
    }
    if (in.parent >= 0) {
        send = tokendata_t{owner, in.parent, knob_pipe, 0};
        in.parent = -1;
    }
    return true;
}

bool os_runcmd(const os_spawnreq_t& req, xword_t* code)
{
    const pid_t pid = spawnwith(req, environ, -1, -1);
    if (pid < 0)
        return false;
    const int pidfd = pidfdof(pid);
    if (pidfd < 0)
        return false;
    // Here true means only that the command was started.
    if (!code) {
        reaper_s::get().hold(pidfd);
        return true;
    }
    const bool done = os_awaitprocexit(pidfd, *code);
    ::close(pidfd);
    return done;
}

void os_releasechild(int32_t pidfd) { reaper_s::get().hold(pidfd); }

bool os_isprocactive(int32_t pidfd)
{
    // WNOWAIT leaves the exit record in place for a later os_awaitprocexit.
    siginfo_t info;
    if (!waitfd(pidfd, WEXITED | WNOHANG | WNOWAIT, info))
        return true;
    return info.si_pid == 0;
}

bool os_awaitprocexit(int32_t pidfd, xword_t& code)
{
    siginfo_t info;
    if (!waitfd(pidfd, WEXITED, info))
        return false;
    code = exitcodeof(info);
    return true;
}

bool os_awaitchild(int32_t pidfd, int32_t recvfd, xword_t ms)
{
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {recvfd, POLLIN, 0}};
    // A larger ms would turn negative as an int, which poll takes as no limit at all.
    const int wait = static_cast<int>(std::min<xword_t>(ms, 0x7FFFFFFF));
    for (;;) {
        // A child that closes its output also ends the wait, not just one that writes.
        const int n = ::poll(fds, recvfd >= 0 ? 2 : 1, wait);
        if (n >= 0 || errno != EINTR)
            return n > 0;
    }
}

bool os_killprocess(int32_t pidfd, xword_t& code)
{
    // A child that has already ended gets no signal, and code is then its own exit code instead of
    // 137.
    if (os_isprocactive(pidfd) && syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) != 0)
        return false;
    return os_awaitprocexit(pidfd, code);
}

bool os_recvfromchild(int32_t fd, void* buffer, ucard_t& count)
{
    const ucard_t wanted = count;
    count = 0;
    if (wanted == 0)
        return true;
    auto* at = static_cast<char*>(buffer);
    // With 3000 bytes wanted and 2500 ready, the reads bring 1024, 1024 and 452; the next finds
    // the pipe empty or ended and count stays 2500.
    while (count < wanted) {
        const size_t chunk = static_cast<size_t>(std::min<ucard_t>(wanted - count, os_pipechunk));
        const ssize_t n = ::read(fd, at + count, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        count += static_cast<ucard_t>(n);
    }
    return count > 0;
}

bool os_sendtochild(int32_t fd, const void* buffer, ucard_t& count)
{
    const ucard_t wanted = count;
    count = 0;
    if (wanted == 0)
        return true;
    const auto* at = static_cast<const char*>(buffer);
    while (count < wanted) {
        const size_t chunk = static_cast<size_t>(std::min<ucard_t>(wanted - count, os_pipechunk));
        // MSG_NOSIGNAL turns a write to a child that has gone into an error, which ends the loop
        // with the bytes sent so far.
        const ssize_t n = ::send(fd, at + count, chunk, MSG_NOSIGNAL);
        if (n > 0) {
            count += static_cast<ucard_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A full pipe: sleep until the child has read some of it.
            const ucard_t deadline = nowms() + os_pipesendwait;
            pollfd p{fd, POLLOUT, 0};
            int ready = 0;
            // After an interruption only the time left until the deadline is waited.
            for (ucard_t now = nowms(); now < deadline; now = nowms()) {
                ready = poll(&p, 1, static_cast<int>(deadline - now));
                if (ready >= 0 || errno != EINTR)
                    break;
            }
            // Room in the pipe resumes the sending; a timeout or a mere error or hang-up event
            // falls through to the break.
            if (ready > 0 && (p.revents & POLLOUT))
                continue;
        }
        break;
    }
    return count > 0;
}

} // namespace brm
