// Real peer programs for tests (curl, headless Chromium, nginx, an SMTP
// client, the simulated modem): started from an argument vector with their
// standard output and error on one pipe, and their standard input either
// empty or a pipe that the test closes to end them. The drain blocks in
// poll on that pipe and on the child's process descriptor until the child
// ends or the deadline passes; nothing is polled on a timer. A peer still
// running when its object goes is killed and reaped.
#pragma once

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace brm {

class peerproc_t {
public:
    // With input, the child reads a pipe that stays open until closeinput;
    // otherwise it reads /dev/null.
    explicit peerproc_t(const std::vector<std::string>& argv, bool input = false)
    {
        int fds[2];
        int in[2] = {-1, -1};
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        if (input && ::pipe2(in, O_CLOEXEC) != 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (input)
            posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        else
            posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        if (input)
            ::close(in[0]);
        if (rc != 0) {
            ::close(fds[0]);
            if (input)
                ::close(in[1]);
            return;
        }
        m_pid = pid;
        m_out = fds[0];
        m_in = in[1];
        m_pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    }
    peerproc_t(const peerproc_t&) = delete;
    peerproc_t& operator=(const peerproc_t&) = delete;
    ~peerproc_t()
    {
        closeinput();
        stop();
        if (m_out >= 0)
            ::close(m_out);
        if (m_pidfd >= 0)
            ::close(m_pidfd);
    }

    bool started() const { return m_pid > 0; }
    // For signals to the child.
    pid_t pid() const { return m_pid; }
    // Ends the child's standard input.
    void closeinput()
    {
        if (m_in >= 0)
            ::close(m_in);
        m_in = -1;
    }
    // Writes the text to the child's standard input pipe; false without one
    // or when the child took it not all.
    bool sendinput(const std::string& text)
    {
        for (size_t sent = 0; sent < text.size();) {
            const ssize_t n = m_in >= 0 ? ::write(m_in, text.data() + sent, text.size() - sent) : -1;
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return m_in >= 0;
    }
    // Stops reading the child's output: its next write there finds no
    // reader.
    void closeoutput()
    {
        if (m_out >= 0)
            closeout();
    }
    bool ended() const { return m_ended; }
    // The exit code, or 128 plus the signal's number.
    int status() const { return m_status; }
    const std::string& output() const { return m_text; }

    // Gathers output until the child has ended and its pipe is drained, or
    // the deadline passes; true when it ended.
    bool drain(std::chrono::milliseconds within)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (m_pid > 0 && !m_ended) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p[2];
            int count = 0;
            if (m_out >= 0)
                p[count++] = {m_out, POLLIN, 0};
            if (m_pidfd >= 0)
                p[count++] = {m_pidfd, POLLIN, 0};
            if (count == 0) {
                reap(0);
                break;
            }
            if (::poll(p, nfds_t(count), int(left.count())) <= 0)
                continue;
            for (int i = 0; i < count; ++i) {
                if (p[i].revents == 0)
                    continue;
                if (p[i].fd == m_pidfd)
                    reap(0);
                else if (!readsome())
                    closeout();
            }
        }
        // What the child wrote before it ended, without waiting for others
        // that may still hold the pipe.
        while (m_out >= 0) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN) || !readsome())
                break;
        }
        return m_ended;
    }

    // Gathers output until it holds text, the child ends or the deadline
    // passes; true when the text came.
    bool awaitoutput(const std::string& text, std::chrono::milliseconds within)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (m_text.find(text) == std::string::npos && m_out >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) > 0 && !readsome())
                closeout();
        }
        return m_text.find(text) != std::string::npos;
    }

    // Kills a running child and reaps it.
    void stop()
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            reap(0);
        }
    }

    // Asks a running child to end (SIGTERM) and waits for it within the
    // period, killing it after that.
    void quit(std::chrono::milliseconds within)
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGTERM);
            if (!drain(within))
                stop();
        }
    }

private:
    // False at the end of the pipe.
    bool readsome()
    {
        char buf[65536];
        const ssize_t n = ::read(m_out, buf, sizeof buf);
        if (n > 0)
            m_text.append(buf, size_t(n));
        return n > 0;
    }

    void closeout()
    {
        ::close(m_out);
        m_out = -1;
    }

    void reap(int flags)
    {
        int st = 0;
        if (::waitpid(m_pid, &st, flags) == m_pid) {
            m_ended = true;
            m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    int m_pidfd = -1;
    bool m_ended = false;
    int m_status = -1;
    std::string m_text;
};

// Runs a peer to its end: its output, or empty with ok false when it could
// not start or did not end within the period.
struct peerrun_s {
    bool ok = false;
    int status = -1;
    std::string out;
};

inline peerrun_s runpeer(const std::vector<std::string>& argv, std::chrono::milliseconds within)
{
    peerproc_t p(argv);
    peerrun_s r;
    if (!p.started())
        return r;
    r.ok = p.drain(within);
    r.status = p.status();
    r.out = p.output();
    return r;
}

} // namespace brm
