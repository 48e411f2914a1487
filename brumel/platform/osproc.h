// osproc: the process and its child programs for process_t and program_t
// (sync/adtpss). The calling process: its command line, its executable, its
// search paths, sleeping and ending; loaded modules; starting programs with
// posix_spawn and an explicit argument vector and environment (no shell, the
// parent's environment and standard handles never changed), waiting for
// them, ending them and talking to them through pipes. Names are UTF-8
// texts. Nothing here raises: failure is false, null or an empty result.
//
// A child process is held by a process descriptor (pidfd), so a copy of its
// token can wait for it and nothing can mistake a reused process id for it.
// A child ended by a signal reports 128 plus the signal's number as its exit
// code, never 0.
//
// The pipes to a child are local stream sockets, so a send to a child that
// has gone fails instead of raising SIGPIPE in the parent. The parent's ends
// are non-blocking and close on exec; the child's ends become its standard
// handles (output and error share one).
#pragma once

#include "brumel/core/adtopa.h"

#include <string>
#include <vector>

namespace brm {

// Pipe flags of a start.
enum spawnflag_t : xword_t {
    sf_recv = 2, // receive the child's standard output and error
    sf_send = 4, // send to the child's standard input
};

// Transfers go in chunks of this many bytes.
constexpr size_t os_pipechunk = 1024;
// How long a send waits, in milliseconds, for a full pipe to take any byte
// before it gives up with what it has sent.
constexpr xword_t os_pipesendwait = 5000;

// The words of the process's command line, each quoted when it holds a space
// or is empty, joined by single spaces.
std::string os_getcmdline();
// The running executable's full name; false when the system does not say.
bool os_getexecutable(std::string& name);
// The separator of the "PATH" list: ":".
char os_getpathlistsep();

// Splits a command line into words: spaces and tabs separate them, double
// quotation marks group spaces into a word and are dropped.
std::vector<std::string> os_splitcmdline(const std::string& line);

void os_sleep(xword_t ms);
[[noreturn]] void os_exitprocess(xword_t code);

// Modules: the token's handle indexes a process-wide table of loaded
// modules (knob 10); only os_unloadmodule releases the module.
bool os_loadmodule(const std::string& name, tokendata_t& out);
bool os_unloadmodule(const tokendata_t& token);
void* os_loadsymbol(const tokendata_t& token, const std::string& symbol);

// What a start needs. argv[0] is what the child sees as its own name; env
// holds "name=value" entries and is the child's whole environment; folder,
// when not empty, is the child's working folder; folders are tried in order
// when name is bare (holds no "/") and for a name that is not found, never
// the current folder. newgroup puts the child in a process group of its own;
// newsession makes it lead a session of its own, with no terminal, its
// standard input /dev/null unless the flags send to it.
struct os_spawnreq_t {
    std::string name;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string folder;
    std::vector<std::string> folders;
    xword_t flags = 0;
    bool newgroup = false;
    bool newsession = false;
};

// Starts the child. On success proc holds {owner, pidfd, 11} and, as the
// flags ask, recv and send hold {owner, the parent's end, 4}; on failure
// nothing is made and the tokens' words are untouched.
bool os_spawnprocess(hdl_t owner, const os_spawnreq_t& req, tokendata_t& proc, tokendata_t& recv,
                     tokendata_t& send);
// Starts a command with the process's own environment, in a process group of
// its own. With a code, waits for its end and stores its exit code; without
// one the command is let go as os_releasechild does.
bool os_runcmd(const os_spawnreq_t& req, xword_t* code);

// Lets the child go and takes pidfd, which the caller no longer uses: the
// child is reaped once it has ended, by a thread that sleeps on its
// descriptor, unless another handle in the process still holds it (that
// handle's own wait reaps it).
void os_releasechild(int32_t pidfd);
// The child has not ended (a failing query counts as running).
bool os_isprocactive(int32_t pidfd);
// Waits without limit for the child's end and reads its exit code; false
// when the wait fails (the child was already waited for, for one).
bool os_awaitprocexit(int32_t pidfd, xword_t& code);
// Waits up to ms for the child to end or, with a receive pipe (recvfd not
// negative), to write; false at the limit. Nothing is read or reaped.
bool os_awaitchild(int32_t pidfd, int32_t recvfd, xword_t ms);
// Ends a running child with SIGKILL, then waits as os_awaitprocexit.
bool os_killprocess(int32_t pidfd, xword_t& code);

// Up to count bytes in chunks; stops at the count, at an empty pipe or at
// its end. count becomes the bytes read; false only when nothing was read
// (a count of 0 is true at once).
bool os_recvfromchild(int32_t fd, void* buffer, ucard_t& count);
// All count bytes in chunks; a full pipe is waited for up to os_pipesendwait
// ms each time; stops at a failure. count becomes the bytes written; false
// only when nothing was written.
bool os_sendtochild(int32_t fd, const void* buffer, ucard_t& count);

} // namespace brm
