// adtpss: the running process and the programs it starts. process_t is a
// stateless facade over the calling process (its id, command line, search
// paths, executable, environment, modules, signal queue, sleeping and
// ending); program_t is one child program: a name, a parameters text and the
// whole environment the child receives, started with or without pipes to
// its standard handles, then waited for, ended or let go. Starting a child
// never changes the parent's environment or standard handles (the platform
// layer passes them to the start itself), so starts on two threads do not
// interfere.
#pragma once

#include "brumel/io/adtent.h"
#include "brumel/io/adtenv.h"
#include "brumel/core/adtopa.h"
#include "brumel/containers/adtsdl.h"
#include "brumel/platform/osrun.h"

namespace brm {

class buffer_t;
class cinevent_t;
class heap_t;
class hdloff_t;
class ptroff_t;

// The calling process. Every instance is the same facade: nothing is held.
class process_t {
public:
    BRM_SELFDESC(tid_process, virtual)

    static const process_t& sample();

    process_t() = default;
    process_t(const process_t&) = default;
    process_t& operator=(const process_t&) = default;
    virtual ~process_t() = default;

    static xword_t getid();
    // The words of the command line, joined by spaces (2-byte characters).
    static string_t getcmdline();
    static xword_t getosystem() { return 0; }

    // "PATH" split at the system's list separator into paths, skipping empty
    // pieces; false when the variable is missing.
    static bool getsearchpaths(slist_t& paths);
    // The paths' full texts joined into "PATH"; an empty list sets nothing.
    static bool setsearchpaths(const slist_t& paths);
    // The command interpreter named by the system's variable for it
    // ("SHELL"), split at its last separator; false when it is missing.
    static bool getcmdshell(path_t& folder, string_t& name);
    // The running executable, split at its last separator.
    static bool getexecutable(path_t& folder, string_t& name);

    static void sleep(xword_t ms);
    [[noreturn]] static void doexit(xword_t code);

    // The oldest signal event (a console event of kind 1, the signal's code
    // in its first detail word), taken from the queue; false, e unchanged,
    // when it is empty.
    static bool recvsignal(cinevent_t& e);
    // Appends a copy; a queue of more than 100 first drops its 50 oldest.
    static bool postsignal(const cinevent_t& e);

    // Runs the file with the command line (its words as the child's argument
    // vector; the file's name when empty) in the folder, in a process group
    // of its own, with this process's environment. The form with a code
    // waits without limit for the end and stores its exit code.
    static bool docmd(const file_t& f, const string_t& cmdline, const path_t& folder);
    static bool docmd(const file_t& f, const string_t& cmdline, const path_t& folder, xword_t& code);
    // The same: there is no window to hide on this system.
    static bool docmdwl(const file_t& f, const string_t& cmdline, const path_t& folder);
    static bool docmdwl(const file_t& f, const string_t& cmdline, const path_t& folder, xword_t& code);

    // Loads the shared library; the token takes it (no owner, kind 10).
    static bool loadmodule(const string_t& name, token_t& token);
    static bool unloadmodule(const token_t& token);
    // Null when missing or when the name has characters outside one byte.
    static void* loadsymbol(const token_t& token, const string_t& name);

    static bool loadenv(environ_t& e);
    static bool saveenv(const environ_t& e);
    static bool loadprop(property_t& q) { return q.loadfromsys(); }
    static bool saveprop(const property_t& q) { return q.savetosys(); }
};

// A child program. The tokens hold the child (kind 11) and the parent's
// pipe ends (kind 4), owned by this object; a program is spawned while its
// process token is not nil. Used by one thread at a time. The destructor
// waits for a spawned child: callers that let it run on call detach first.
class program_t {
public:
    BRM_SELFDESC(tid_program, virtual)

    static const program_t& sample();

    program_t() = default;
    program_t(const string_t& name, const string_t& param) : m_name(name), m_param(param) {}
    program_t(const program_t& other);
    program_t& operator=(const program_t& other);
    virtual ~program_t();

    bool isspawned() const { return m_process.isnotnil(); }
    bool isactive() const;
    bool hasrecvpipe() const { return m_recv.isnotnil(); }
    bool hassendpipe() const { return m_send.isnotnil(); }
    // 0x8000001C when spawned / while the child runs.
    void chknotspawned() const;
    void chknotactive() const;

    const string_t& getname() const { return m_name; }
    const string_t& getparam() const { return m_param; }
    const environ_t& getenv() const { return m_env; }
    xword_t getexitcode() const { return m_exitcode; }
    void setname(const string_t& name);
    void setparam(const string_t& param);
    void setenv(const environ_t& e);

    // Starts the child: the name, then the name in each folder in order (a
    // bare name only in the folders). Its argument vector is the name
    // followed by the words of the parameters; its environment is exactly
    // the program's. Flags: 2 receive its standard output and error, 4 send
    // to its standard input. False when already spawned or the start fails.
    bool spawn(xword_t flags);
    bool spawn(const path_t& folder, xword_t flags);
    bool spawn(const dlist_t& folders, xword_t flags);

    // Waits without limit for the end, stores the exit code (128 plus the
    // signal's number for a child ended by a signal) and detaches; true at
    // once when not spawned.
    bool awaitexit();
    // Waits up to limit until the child has written something or has ended;
    // false at the limit or when not spawned. Reads and reaps nothing.
    bool awaitoutput(const period_t& limit) const;
    // Ends a running child, then as awaitexit.
    bool terminate();
    // Releases the child and both pipes; the child runs on by itself and is
    // reaped when it ends (unless a copy of this program still holds it).
    bool detach();

    // What the child has written so far, without waiting: false when there
    // is no receive pipe or nothing has arrived.
    bool recvbyte(word1_t& b);
    // buffer is made to hold count bytes (0 < count < 0xFFFFFFFF) and gets
    // what has arrived, up to count; count becomes the bytes read.
    bool recvbuf(buffer_t& buffer, xword_t& count);
    bool sendbyte(word1_t b);
    // Sends min(count, buffer size) bytes from the buffer's start; a full
    // pipe is waited for within a limit. count becomes the bytes written.
    bool sendbuf(const buffer_t& buffer, xword_t& count);
    // What has arrived, up to count (count < 0xFFFFFFFF, cut to what the
    // heap's cell holds from the place at on), stored into the cell; count
    // becomes the bytes stored. False without a receive pipe, for a place
    // that is not in a cell, or when nothing has arrived.
    bool recvheap(heap_t& heap, const ptroff_t& at, xword_t& count);
    // Sends the cell's bytes from the place at on, count cut to the cell, as
    // sendbuf does.
    bool sendheap(const heap_t& heap, const hdloff_t& at, xword_t& count);
    // Signals cannot be sent to a child.
    bool signal(const cinevent_t&) { return false; }

    // By name, then by parameters.
    bias_t comparewith(const program_t& other) const;

private:
    // Closes the three tokens.
    void drop();

    token_t m_recv;
    token_t m_send;
    token_t m_process;
    xword_t m_exitcode = 0;
    string_t m_name;
    string_t m_param;
    environ_t m_env;
};

} // namespace brm
