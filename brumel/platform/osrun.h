// osrun: the platform runtime, the process-wide base of the platform layer.
// It holds the library's entry (what happens when libbrumel is loaded into
// and unloaded from a process; the shared library's constructor and
// destructor call it), the checks the load makes of the system, how a
// token's handle is released and duplicated, and the platform root with the
// process-wide objects hung from it: the named-object catalogue and the
// signal queue that console control events reach as signals. None of these
// functions raises.
//
// The root is made on first use, before any object hung from it; each of
// those is made on its own first use and guarded by its own spin lock. The
// process exit list destroys them in the reverse order of their making, so
// the root goes last.
//
// Console control events are POSIX signals here. A handler only writes the
// signal's number into a self-pipe; one reader thread turns each number into
// a signal event and posts it, so nothing but a write runs inside a handler.
// The threads the framework starts keep these signals blocked, so they reach
// the threads the program started itself.
//
// | signal  | code |
// |---------|------|
// | SIGHUP  | 1    |
// | SIGINT  | 2    |
// | SIGQUIT | 3    |
// | SIGTERM | 5    |
#pragma once

#include "brumel/containers/adthea.h"
#include "brumel/sync/adtlck.h"
#include "brumel/core/adtobj.h"

#include <signal.h>

namespace brm {

class cinevent_t;
class string_t;
class union_t;

// The platform root: one per process. Its heap reserves 10 MiB, is private
// to the process and grows.
struct sysroot_t {
    static constexpr xword_t heapsize = 0xA00000;

    heap_t heap{heapsize, false, true};
    spinlock_t lock{false};
};

// The root, made on first use; threads that reach it at once get the one.
sysroot_t& os_sysroot();

// The reasons the loader gives the entry.
enum entryreason_t : xword_t {
    entry_processdetach = 0,
    entry_processattach = 1,
    entry_threadattach = 2,
    entry_threaddetach = 3,
};

// The kinds of handle a token holds (its knob), which decide how the handle
// is released and duplicated. Every handle is a file descriptor here.
//
// | knob | kind                          | release    | duplicate      |
// |------|-------------------------------|------------|----------------|
// | 0    | standard or console handle    | nothing    | descriptor dup |
// | 1    | serial port                   | close      | descriptor dup |
// | 2    | file                          | close      | descriptor dup |
// | 3    | named pipe                    | close      | descriptor dup |
// | 4    | anonymous pipe end            | close      | descriptor dup |
// | 5    | socket                        | close      | descriptor dup |
// | 7    | shared-memory mapping         | close      | descriptor dup |
// | 9    | locked volume                 | close      | descriptor dup |
// | 10   | loaded module                 | nothing    | none (null)    |
// | 11   | child process                 | close      | descriptor dup |
// | 12   | file mapping                  | close      | descriptor dup |
// | 13   | named event of a lock         | close      | descriptor dup |
//
// A duplicate is inheritable by child processes exactly when its source is.
enum knob_t : xword_t {
    knob_std = 0,
    knob_serial = 1,
    knob_file = 2,
    knob_namedpipe = 3,
    knob_pipe = 4,
    knob_socket = 5,
    knob_shmem = 7,
    knob_volume = 9,
    knob_module = 10,
    knob_process = 11,
    knob_filemap = 12,
    knob_lockevent = 13,
};

// Releases handle by its knob: true when nothing was to be closed (knob 0)
// or the close succeeded; false for a module (knob 10), which only its
// unload releases. The owner is not examined.
bool os_closehandle(hdl_t owner, int32_t handle, xword_t knob);
// A new handle on what handle names, -1 on failure and for a module.
int32_t os_duphandle(hdl_t owner, int32_t handle, const xword_t& knob);

// The process-wide catalogue of named objects, under its own lock: a name
// not yet held takes item; a name that holds an item of item's type hands
// that item back in item, so every named object of one name in the process
// binds to the first one registered. False when the catalogue cannot take
// the item. Items are handles whose counts are atomic.
bool os_lookupname(const string_t& name, union_t& item);

// Process attach: the sockets layer's version check, then libstartup;
// process detach: libshutdown. True to accept the load; detach and the
// thread reasons always answer true.
bool libentry(entryreason_t reason);

// The kind and detail of a signal event, the part of it that its poster
// chooses: kind 1, and the signal code in the first 32-bit word.
struct sigevent_t {
    static constexpr xword_t detailsize = 32;

    xword_t kind = 0;
    word1_t detail[detailsize] = {};

    static sigevent_t fromcode(xword_t code);
    xword_t getcode() const;
};

// Installs the signal handlers and starts the reader thread; true when they
// are in place (already in place included).
bool os_hookconsolectrl();
// Restores the handlers found at the hook, stops the reader thread and
// closes the self-pipe. Always true.
bool os_unhookconsolectrl();

// A write to a pipe or socket whose reader has gone fails (EPIPE) instead
// of ending the process, for the rest of its life; the programs it starts
// still get the default. For a program whose output may have no reader
// (the one that started it has ended). True when the system took it.
bool os_ignorebrokenpipes();

// Appends e at the rear of the signal queue, a queue of console input
// events. A queue that holds more than 100 events first loses its 50
// oldest, so it never holds more than 101. Always true.
bool os_postsignal(const cinevent_t& e);
// Takes the front event into e; false, e unchanged, when the queue is empty.
bool os_recvsignal(cinevent_t& e);
// The same through the kind and detail alone: a posted one becomes a
// console input event of that kind and detail.
bool os_postsignal(const sigevent_t& e);
bool os_recvsignal(sigevent_t& e);
// Signal events posted since the process started; the wait answers true
// once more than seen have been posted, false when ms milliseconds passed
// first. A taker sleeps on it between passes over the queue.
ucard_t os_countsignals();
bool os_awaitsignals(ucard_t seen, xword_t ms);

// Fills n bytes from the system's random source; false when it gives
// fewer.
bool os_getrandom(void* bytes, xword_t n);

// Internal to libbrumel: not exported from the shared library.
namespace detail {
#pragma GCC visibility push(hidden)

// What the load asks of the system, each replaceable so that a test can see
// a load refused. The sockets layer of this platform needs no start, so it
// grants the version the design asks for; the check of it stays.
struct loadprobe_t {
    xword_t (*pagesize)();  // the virtual-memory page size
    word2_t (*sockversion)(); // granted version: major in the low byte
};
loadprobe_t& loadprobe();
// The probe that asks the system.
loadprobe_t systemprobe();

// The page size and the sockets version a load requires.
inline constexpr xword_t loadpagesize = 4096;
inline constexpr word2_t loadsockversion = 0x0202;

// Roots made since the process started: one once any is.
ucard_t sysrootsmade();

// Blocks the console signals in the calling thread while it lives, so
// that a thread started meanwhile starts with them blocked and keeps them
// so. The framework starts every thread of its own under one: the console
// signals then go to the threads the program started itself (its main
// thread), never to one still starting, where a thread sanitizer's
// runtime takes a signal and loses it.
class sigshield_t {
public:
    sigshield_t();
    sigshield_t(const sigshield_t&) = delete;
    sigshield_t& operator=(const sigshield_t&) = delete;
    ~sigshield_t();

private:
    sigset_t m_old;
};

// Events posted since the process started.
ucard_t sigposts();
// Waits until more than seen events have been posted or ms milliseconds
// have passed; true when they have been posted.
bool waitsigposts(ucard_t seen, xword_t ms);

#pragma GCC visibility pop
} // namespace detail

} // namespace brm
