// adtpss: the process facade and child programs over the platform's process
// calls (brumel/platform/osproc).
#include "brumel/sync/adtpss.h"

#include "brumel/core/adtbuf.h"
#include "brumel/io/adtcin.h"
#include "brumel/sync/adtdln.int.h"
#include "brumel/io/adtdsk.h"
#include "brumel/containers/adthea.h"
#include "brumel/platform/osdsk.h"
#include "brumel/platform/osenv.h"
#include "brumel/platform/osproc.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace brm {

namespace {

// The variable that lists the search folders and the one that names the
// command interpreter.
constexpr const char* pathvar = "PATH";
constexpr const char* shellvar = "SHELL";

// The native name of a path: its drive's mount folder and its track.
std::string sysnameof(const path_t& p)
{
    std::string name;
    os_drivename(nativeof(drive_t(p).getname()), nativeof(p.gettrack()), name);
    return name;
}

std::string sysnameof(const file_t& f) { return sysnameof(path_t(f.getpath(), f.getname())); }

// Splits a native full name at its last "/" into a folder path and a name;
// a name without one is all file name in the current folder, unless
// nameless, when it is all folder.
void splitname(const std::string& full, bool nameless, path_t& folder, string_t& name)
{
    // For "/usr/bin/env" the folder is "/usr/bin" and the name "env". A full name that ends in "/"
    // gives an empty file name.
    const size_t at = full.rfind('/');
    if (at == std::string::npos) {
        name = nameless ? string_t() : textofnative(full);
        folder = path_t(textofnative(nameless ? full : std::string(".")), true);
        return;
    }
    name = textofnative(full.substr(at + 1));
    // For "/sh" the slash is at 0 and the part before it is empty, so the root folder is written
    // out.
    folder = path_t(textofnative(at == 0 ? std::string("/") : full.substr(0, at)), true);
}

// Builds the child's environment as "name=value" strings in list order. Properties without a name,
// with a value that is not a string, or with empty text are left out, so a variable set to nothing
// does not reach the child.
std::vector<std::string> envof(const environ_t& e)
{
    std::vector<std::string> env;
    const dlist_t& list = e.getlist();
    if (!list.hasdata())
        return env;
    for (pos_t p = list.gethead(); p.isnotnil(); list.movenext(p, true)) {
        const property_t& q = e.getprop(p, 0);
        // The type test must come before the cast below, which takes the value for a string
        // without checking.
        if (q.getname().isempty() || !q.getdata().hastype(tid_string))
            continue;
        const std::string value = nativeof(static_cast<const string_t&>(q.getdata().getvalue()));
        if (!value.empty())
            env.push_back(nativeof(q.getname()) + "=" + value);
    }
    return env;
}

// Serves all four command calls; code is null when the caller does not want the exit code.
bool runcmd(const file_t& f, const string_t& cmdline, const path_t& folder, xword_t* code)
{
    os_spawnreq_t req;
    req.name = sysnameof(f);
    // A bare name would read as a command to be searched for, so "tool" becomes "./tool", which
    // names a file.
    if (req.name.find('/') == std::string::npos)
        req.name = "./" + req.name;
    req.argv = os_splitcmdline(nativeof(cmdline));
    req.folder = sysnameof(folder);
    req.newgroup = true;
    return os_runcmd(req, code);
}

} // namespace

const process_t& process_t::sample()
{
    static const process_t p;
    return p;
}

xword_t process_t::getid() { return static_cast<xword_t>(os_getpid()); }

string_t process_t::getcmdline()
{
    string_t line = textofnative(os_getcmdline());
    return line.isempty() ? string_t(2, 0) : line;
}

// Answers false and leaves the list alone when the variable is not set. Empty entries are skipped,
// so the list may hold fewer paths than the variable has parts.
bool process_t::getsearchpaths(slist_t& paths)
{
    std::string value;
    if (!os_getenvvar(pathvar, value))
        return false;
    paths.create(tid_path, 1, 25, false);
    size_t start = 0;
    // With ":" as separator, "/bin::/usr" has 10 characters. The passes start at 0 (adds "/bin"),
    // 5 (empty, skipped) and 6 (adds "/usr", ending at 10); the next start is 11, which ends the
    // loop. A trailing separator makes start equal to the size, and that pass adds nothing.
    while (start <= value.size()) {
        size_t end = value.find(os_getpathlistsep(), start);
        if (end == std::string::npos)
            end = value.size();
        if (end > start)
            paths.addtail(static_cast<rvalue_t>(path_t(textofnative(value.substr(start, end - start)), true)), 0);
        start = end + 1;
    }
    return true;
}

bool process_t::setsearchpaths(const slist_t& paths)
{
    // An empty list counts as success and leaves the variable as it was; it does not clear it.
    if (!paths.hasdata() || paths.isempty())
        return true;
    std::string value;
    for (pos_t p = paths.gethead(); p.isnotnil(); paths.movenext(p, true)) {
        if (!value.empty())
            value += os_getpathlistsep();
        value += nativeof(static_cast<const path_t&>(paths.getelt(p, 0)).getfulltext());
    }
    return os_setenvvar(pathvar, value);
}

bool process_t::getcmdshell(path_t& folder, string_t& name)
{
    std::string value;
    if (!os_getenvvar(shellvar, value))
        return false;
    // A value without a slash goes whole into the folder and leaves the name empty, unlike in
    // getexecutable, where it becomes the name.
    splitname(value, true, folder, name);
    return true;
}

bool process_t::getexecutable(path_t& folder, string_t& name)
{
    std::string full;
    if (!os_getexecutable(full))
        return false;
    splitname(full, false, folder, name);
    return true;
}

void process_t::sleep(xword_t ms) { os_sleep(ms); }

void process_t::doexit(xword_t code) { os_exitprocess(code); }

bool process_t::recvsignal(cinevent_t& e) { return os_recvsignal(e); }

bool process_t::postsignal(const cinevent_t& e) { return os_postsignal(e); }

bool process_t::docmd(const file_t& f, const string_t& cmdline, const path_t& folder)
{
    return runcmd(f, cmdline, folder, nullptr);
}

bool process_t::docmd(const file_t& f, const string_t& cmdline, const path_t& folder, xword_t& code)
{
    return runcmd(f, cmdline, folder, &code);
}

// Makes the same runcmd call as docmd, so a change in runcmd reaches both.
bool process_t::docmdwl(const file_t& f, const string_t& cmdline, const path_t& folder)
{
    return runcmd(f, cmdline, folder, nullptr);
}

bool process_t::docmdwl(const file_t& f, const string_t& cmdline, const path_t& folder, xword_t& code)
{
    return runcmd(f, cmdline, folder, &code);
}

bool process_t::loadmodule(const string_t& name, token_t& token)
{
    tokendata_t data;
    if (!os_loadmodule(nativeof(name), data))
        return false;
    // The token is set only after the load has succeeded, so a failed call leaves the caller's
    // token as it was.
    token.setdata(data);
    return true;
}

bool process_t::unloadmodule(const token_t& token)
{
    return os_unloadmodule(tokendata_t{token.getowner(), token.gethandle(), token.getknob(), 0});
}

void* process_t::loadsymbol(const token_t& token, const string_t& name)
{
    std::string narrow;
    for (xword_t i = 0; i < name.getlength(); ++i) {
        // Each character must fit one byte of the narrow name. A 0 would end the name early, and
        // 0x100 would be cut to 0 by the cast, so either answers null instead of looking up
        // another symbol.
        if (name[i] == 0 || name[i] > 0xFF)
            return nullptr;
        narrow += static_cast<char>(name[i]);
    }
    return os_loadsymbol(tokendata_t{token.getowner(), token.gethandle(), token.getknob(), 0}, narrow);
}

bool process_t::loadenv(environ_t& e)
{
    e = environ_t::getsysenv();
    return true;
}

bool process_t::saveenv(const environ_t& e) { return e.savetosys(); }

const program_t& program_t::sample()
{
    static const program_t p;
    return p;
}

program_t::program_t(const program_t& other)
    : m_recv(other.m_recv), m_send(other.m_send), m_process(other.m_process), m_exitcode(other.m_exitcode),
      m_name(other.m_name), m_param(other.m_param), m_env(other.m_env)
{
}

program_t& program_t::operator=(const program_t& other)
{
    if (this == &other)
        return *this;
    m_recv = other.m_recv;
    m_send = other.m_send;
    m_process = other.m_process;
    m_exitcode = other.m_exitcode;
    m_name = other.m_name;
    m_param = other.m_param;
    m_env = other.m_env;
    return *this;
}

// Destroying a program that is still spawned blocks until its child ends; call detach or terminate
// first where that wait is not wanted.
program_t::~program_t() { awaitexit(); }

// Spawned and active differ: a child that has ended by itself still counts as spawned until
// awaitexit, terminate or detach drops its tokens.
bool program_t::isactive() const { return isspawned() && os_isprocactive(m_process.gethandle()); }

// Guards the setters of the name, the parameters and the environment, so that while a child is
// held they go on describing what it was started with.
void program_t::chknotspawned() const
{
    if (isspawned())
        BRM_RAISE(err::state);
}

void program_t::chknotactive() const
{
    if (isactive())
        BRM_RAISE(err::state);
}

void program_t::setname(const string_t& name)
{
    chknotspawned();
    m_name = name;
}

void program_t::setparam(const string_t& param)
{
    chknotspawned();
    m_param = param;
}

void program_t::setenv(const environ_t& e)
{
    chknotspawned();
    m_env = e;
}

// Passes an empty folder list, so the request names no search folders.
bool program_t::spawn(xword_t flags) { return spawn(dlist_t(tid_path, 1, 25, false), flags); }

bool program_t::spawn(const path_t& folder, xword_t flags)
{
    dlist_t folders(tid_path, 1, 25, false);
    folders.addtail(static_cast<rvalue_t>(folder), 0);
    return spawn(folders, flags);
}

bool program_t::spawn(const dlist_t& folders, xword_t flags)
{
    // One object holds one child at a time. A second spawn answers false and leaves the first
    // child and its pipes untouched.
    if (isspawned())
        return false;
    os_spawnreq_t req;
    req.name = nativeof(m_name);
    // The program's own name is the first argument and the words of the parameter text follow:
    // name "ls" with the words "-l" and "/tmp" gives three arguments.
    req.argv.push_back(req.name);
    for (std::string& w : os_splitcmdline(nativeof(m_param)))
        req.argv.push_back(std::move(w));
    req.env = envof(m_env);
    if (folders.hasdata())
        for (pos_t p = folders.gethead(); p.isnotnil(); folders.movenext(p, true))
            req.folders.push_back(sysnameof(static_cast<const path_t&>(folders.getelt(p, 0))));
    // Only the two pipe bits pass on; other bits are dropped. A new group is asked for only when
    // neither pipe is wanted.
    req.flags = flags & (sf_recv | sf_send);
    req.newgroup = req.flags == 0;
    tokendata_t proc, recv, send;
    if (!os_spawnprocess(this, req, proc, recv, send))
        return false;
    // The tokens are set only once the spawn has succeeded, so after a failure the object is still
    // unspawned and can be tried again. The exit code of an earlier child is cleared with them.
    m_process.setdata(proc);
    m_recv.setdata(recv);
    m_send.setdata(send);
    m_exitcode = 0;
    return true;
}

// Without a child this is true at once and the last exit code stays. When the wait fails the
// tokens are kept, so the call can be repeated.
bool program_t::awaitexit()
{
    if (!isspawned())
        return true;
    xword_t code = 0;
    if (!os_awaitprocexit(m_process.gethandle(), code))
        return false;
    m_exitcode = code;
    // This gives up the pipes as well as the process, so output that is still wanted must be read
    // before the exit is awaited.
    drop();
    return true;
}

bool program_t::awaitoutput(const period_t& limit) const
{
    // Without a receive pipe, -1 stands in for its handle. The period is cut to 0x7FFFFFFF ms, the
    // largest signed 32-bit value and nearly 25 days: 30 days, or 2592000000 ms, becomes
    // 2147483647 instead of going past that range.
    return isspawned() && os_awaitchild(m_process.gethandle(), hasrecvpipe() ? m_recv.gethandle() : -1,
                                        static_cast<xword_t>(std::min<ucard_t>(dln::millisof(limit), 0x7FFFFFFF)));
}

bool program_t::terminate()
{
    if (!isspawned())
        return true;
    xword_t code = 0;
    if (!os_killprocess(m_process.gethandle(), code))
        return false;
    m_exitcode = code;
    drop();
    return true;
}

bool program_t::detach()
{
    // A child let go is reaped when it ends, or it would stay a zombie. The
    // reaper gets a handle of its own once this one is closed, so that it
    // never takes this one for a copy that still holds the child.
    const int32_t kept = isspawned() ? os_duphandle(this, m_process.gethandle(), knob_process) : -1;
    drop();
    // A kept value of -1 means that no child was held, and then there is nothing to release.
    if (kept >= 0)
        os_releasechild(kept);
    return true;
}

// Ends the hold on the child in one step, so that no pipe token outlives the process token. The
// exit code is left alone and can be read afterwards.
void program_t::drop()
{
    m_process.nilify();
    m_recv.nilify();
    m_send.nilify();
}

bool program_t::recvbyte(word1_t& b)
{
    if (!hasrecvpipe())
        return false;
    ucard_t count = 1;
    return os_recvfromchild(m_recv.gethandle(), &b, count);
}

// On entry count is the number of bytes wanted, on return the number received, also when the
// receive itself fails. A refused call, such as one for 0 bytes, leaves count unchanged.
bool program_t::recvbuf(buffer_t& buffer, xword_t& count)
{
    if (count == 0 || count >= 0xFFFFFFFFu || !hasrecvpipe())
        return false;
    word1_t* at = buffer.allocate(count, true);
    ucard_t n = count;
    const bool got = os_recvfromchild(m_recv.gethandle(), at, n);
    count = static_cast<xword_t>(n);
    return got;
}

bool program_t::sendbyte(word1_t b)
{
    if (!hassendpipe())
        return false;
    ucard_t count = 1;
    return os_sendtochild(m_send.gethandle(), &b, count);
}

bool program_t::sendbuf(const buffer_t& buffer, xword_t& count)
{
    if (!hassendpipe())
        return false;
    if (buffer.getsize() == 0 || count == 0)
        return true;
    // Never reads past the buffer: a count of 100 with 40 bytes held asks for 40 to be sent, and
    // count then tells how many were.
    ucard_t n = std::min(count, buffer.getsize());
    const bool sent = os_sendtochild(m_send.gethandle(), buffer.getaddr(), n);
    count = static_cast<xword_t>(n);
    return sent;
}

namespace {

// The heap's offset of a place in one of its cells, as the heap's isvalid
// has checked it.
xword_t placeof(const heap_t& heap, addrtok_t cell, xword_t offset)
{
    return heap.h2w(reinterpret_cast<const void*>(uintptr_t(cell.getbits()))) + offset;
}

} // namespace

bool program_t::recvheap(heap_t& heap, const ptroff_t& at, xword_t& count)
{
    // The whole range is checked before a byte is read, since bytes taken from the pipe for a
    // place that does not exist would be lost.
    if (!hasrecvpipe() || count >= 0xFFFFFFFFu || !heap.isvalid(hdloff_t(at.getptr(), at.getoffset()), count))
        return false;
    // The bytes arrive in a buffer of their own, so the heap changes only when recvbuf succeeds,
    // and then by no more than the count it reports.
    buffer_t got;
    if (!recvbuf(got, count))
        return false;
    // What arrived is kept even when it is less than was asked for.
    std::memcpy(heap.w2p(placeof(heap, at.getptr(), at.getoffset())), got.getaddr(), count);
    return true;
}

bool program_t::sendheap(const heap_t& heap, const hdloff_t& at, xword_t& count)
{
    if (!hassendpipe() || count >= 0xFFFFFFFFu || !heap.isvalid(at, count))
        return false;
    buffer_t bytes;
    // Copies the checked range out of the heap and leaves the sending to sendbuf, which also sets
    // count to what was sent.
    bytes.loadfrom(heap.w2h(placeof(heap, at.gethdl(), at.getoffset())), count);
    return sendbuf(bytes, count);
}

bias_t program_t::comparewith(const program_t& other) const
{
    // The parameters decide only between equal names. The environment, the exit code and the child
    // take no part, so a running program and an idle one can compare equal.
    const bias_t byname = m_name.comparewith(other.m_name);
    return byname.eq() ? m_param.comparewith(other.m_param) : byname;
}

} // namespace brm
