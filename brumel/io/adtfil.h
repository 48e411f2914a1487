// adtfil: the buffered I/O engine and character streams, the layer every
// framework file and stream runs on. filer_t holds one terminal (adttrm)
// through a typed handle and turns its raw byte operations into positioned,
// optionally buffered I/O of records, characters, lines, strings and blocks.
// The position and the buffer live in a window, finger_t, that the caller
// owns and hands to every positioned operation; streak_t is a filer that owns
// one window, so each operation becomes a plain member call. The filer also
// makes uniquely named and temporary files.
//
// Counts and positions are in records of the terminal's record size: 1 is a
// flat file of bytes, 1 to 4 a text file whose characters are stored most
// significant byte first, 5 or more a record file.
#pragma once

#include "brumel/io/adtsbf.h"
#include "brumel/containers/adttpl.h"
#include "brumel/io/adttrm.h"

#include <functional>

namespace brm {

class heap_t;
class hdloff_t;
class period_t;
class ptroff_t;

// A window onto a terminal's bytes, owned by one reader or writer: the
// strmbuf_t buffer (of fixed capacity, possibly none), the file position
// of its first byte, the cursor within it, the valid extent (the mark) and
// three flags: 1 readable, 2 writable, 3 dirty (holds data not yet written).
// The current position is the buffer's position plus the cursor. A copy is
// clean; an assignment takes the whole state.
class finger_t : public strmbuf_t {
public:
    BRM_SELFDESC(tid_finger, override)

    static constexpr xword_t flag_readable = 1;
    static constexpr xword_t flag_writable = 2;
    static constexpr xword_t flag_dirty = 3;

    // No buffer.
    finger_t(bool readable, bool writable);
    finger_t(xword_t capacity, bool readable, bool writable);
    // Over the bytes, at position 0.
    finger_t(const buffer_t& bytes, bool readable, bool writable);
    finger_t(const finger_t& other);
    finger_t& operator=(const finger_t& other) = default;
    ~finger_t() override = default;

    static const finger_t& sample();

    bool isdirty() const { return getflag(flag_dirty); }
    bool isreadable() const { return getflag(flag_readable); }
    bool iswritable() const { return getflag(flag_writable); }
    xword_t getbufsize() const { return getsize(); }

    // Refused while dirty when writable is false. An unreadable window
    // holds no data; an unwritable one is re-based at its position.
    bool setreadwrite(bool readable, bool writable);
    bool setread(bool readable) { return setreadwrite(readable, iswritable()); }
    bool setwrite(bool writable) { return setreadwrite(isreadable(), writable); }

    // Byte i of the valid extent; 0x80000007 outside it.
    word1_t peek(xword_t i) const { return getbyte(i); }
    void poke(xword_t i, word1_t b) { setbyte(i, b); }

    const strmbuf_t& getstrmbuf() const { return *this; }

    // Clean again at position 0 with no valid byte, as a new window of its
    // size would be, but over the room it has (made private when next
    // written, if a copy shares it): a window a message a request costs no
    // allocation.
    void empty(bool readable, bool writable);

protected:
    friend class filer_t;
    void setdirty(bool dirty) { setflag(flag_dirty, dirty); }
};

// The engine: a flag word and a terminal handle, which copies of the filer
// share. Not opened until open or createopen succeeds; the terminal and the
// I/O flags change only while closed. A filer and its windows belong to one
// thread at a time; two windows of one filer see each other's data only
// through flush and reposition.
class filer_t {
public:
    BRM_SELFDESC(tid_filer, virtual)

    // Flag bits; the low 16 are the I/O flags (commit after every flush,
    // delete the file when closing).
    static constexpr xword_t flag_unbuffered = 0x10000;
    static constexpr xword_t flag_opened = 0x20000;
    static constexpr xword_t flag_direct = 0x40000;
    // Opened by openscratch; any other open or a close ends it.
    static constexpr xword_t flag_scratch = 0x80000;
    // A scratch file without a name: it may outlive its thread, as nothing
    // is left behind on disk when the process ends.
    static constexpr xword_t flag_unnamed = 0x100000;
    static constexpr xword_t io_commit = 1;
    static constexpr xword_t io_trash = 2;

    // What a looping transfer waits for: the first byte, and each next
    // byte after progress (seconds).
    static constexpr double firstbytesecs = 30.0;
    static constexpr double progresssecs = 60.0;

    explicit filer_t(bool buffered);
    // Sets the terminal's record size.
    filer_t(const terminal_p& term, xword_t recsz, bool buffered);
    // A standard-handle terminal, or a terminal of the file, made here and
    // held by an aliased handle, so copies act on one terminal.
    filer_t(const ioclass_t& c, xword_t recsz, bool buffered);
    filer_t(const diskfs_t& fs, const file_t& f, xword_t recsz, bool buffered);
    filer_t(const filer_t& other) = default;
    filer_t& operator=(const filer_t& other) = default;
    // Closes.
    virtual ~filer_t();

    static const filer_t& sample();

    // The terminals: the tokens first (comparewith) or the devices alone
    // (compareterm); a filer without terminal is less than one with.
    bias_t comparewith(const filer_t& other) const;
    bias_t compareterm(const filer_t& other) const;
    bool operator==(const filer_t& other) const { return comparewith(other).eq(); }
    bool operator!=(const filer_t& other) const { return !comparewith(other).eq(); }

    // Queries.
    bool isopened() const { return (m_flags & flag_opened) != 0; }
    bool iscreated() const;
    bool isunbufd() const { return (m_flags & (flag_unbuffered | flag_direct)) != 0; }
    bool istext() const;
    bool isflat() const;
    bool isreadable() const { return (getaccessmode() & acc_read) != 0 && hasterminal(); }
    // The error stream's access 8 writes as 4 does.
    bool iswritable() const { return (getaccessmode() & (acc_write | acc_error)) != 0 && hasterminal(); }
    bool isdenyrd() const { return (getsharemode() & shr_denyread) != 0 && hasterminal(); }
    bool isdenywr() const { return (getsharemode() & shr_denywrite) != 0 && hasterminal(); }
    bool isdiverted() const;
    bool hasterminal() const { return m_term.isnotnil(); }
    bool hasparams(xword_t access, xword_t share) const;
    bool getioflags(xword_t mask) const { return (m_flags & mask & 0xFFFF) != 0; }
    // 0xFFFFFFFF for each without a terminal.
    xword_t getrecsz() const;
    xword_t getsharemode() const;
    xword_t getaccessmode() const;
    // The size in records (0x8000000C for a partial last record).
    bool getcapacity(ucard_t& records) const;
    const terminal_p& getterminal() const { return m_term; }
    // 0x80000018 unless a text or flat file; 0x80000015 unless opened or
    // with a terminal; 0x80000001 when opened.
    void chkistext() const;
    void chkisflat() const;
    void chkisopened() const;
    void chknotopened() const;
    void chkhasterminal() const;

    // Settings, refused while opened.
    bool setterminal(const terminal_p& term);
    bool setioflags(xword_t flags, bool on);
    // Opened only: the terminal's resize to that many records.
    bool setcapacity(ucard_t records, bool flag);

    // Opening and closing.
    bool open(xword_t access, xword_t share);
    bool createopen(xword_t access, xword_t share);
    bool create();
    bool close();
    bool trash();
    bool closetrash();
    bool clean();
    bool handsoff();
    bool commit();

    // A new file named prefix and the time's digits in file's folder, made
    // this filer's terminal and opened for reading and writing, denying
    // both; a name already taken grows by a character of its own until the
    // time-out. An existing file is never opened or emptied.
    bool createuniqfile(xword_t timeoutms, const string_t& prefix, file_t& file);
    // The same in the work folder for temporary files, marked temporary.
    bool createtempfile();
    bool createtempfile(file_t& file);
    bool createtempfile(xword_t timeoutms, const string_t& prefix);
    bool createtempfile(xword_t timeoutms, const string_t& prefix, file_t& file);

    // Scratch files: an unnamed file in the work folder for temporary files
    // (a named one where the file system has none), opened for reading and
    // writing, denying both, and gone when it is closed. Each thread keeps
    // at most one: keepscratch puts the file in the calling thread's keep
    // and the thread's next openscratch takes it back, so a thread that
    // goes through many short-lived holders (a message a request) makes its
    // file once. A holder on another thread whose keep is taken puts an
    // unnamed file on the process's shelf (up to eight) for the next asker.
    //
    // Closes what is open, then opens the thread's kept file, else a shelved
    // one, holding the bytes its last holder left, or a new one.
    bool openscratch();
    // Opened by openscratch (and not closed since).
    bool isscratch() const { return isopened() && (m_flags & flag_scratch) != 0; }
    // Lets go of the scratch file into the thread's keep (else the shelf),
    // unflushed, and is then closed; false, nothing done, when it is no
    // scratch file, shares its terminal, or neither keep nor shelf takes it.
    bool keepscratch();

    // Positioning (records).
    bool roll(finger_t& w) { return rseek(w, 0); }
    bool rewind(finger_t& w) { return fseek(w, 0); }
    bool seek(finger_t& w, int64_t n);
    bool fseek(finger_t& w, ucard_t r);
    bool rseek(finger_t& w, ucard_t r);
    bool truncate(finger_t& w);
    bool atbof(const finger_t& w) const { return isopened() && w.getpos() == 0; }
    bool ateof(const finger_t& w) const;
    bool advance(finger_t& w);
    bool freshen(finger_t& w);
    bool flush(finger_t& w, bool commit);

    // n records from the window's position.
    bool lock(finger_t& w, ucard_t n, xword_t& mode, bool check);
    bool unlock(finger_t& w, ucard_t n, xword_t& mode, bool check);

    // Characters of the record size's width.
    bool readch(finger_t& w, xword_t& ch);
    bool writech(finger_t& w, xword_t ch);
    bool rewritech(finger_t& w, xword_t ch);
    ucard_t writech(finger_t& w, const ucard_t& count, xword_t ch);

    // Blocks: n records in, records moved out. The buf forms make one
    // device call and accept less; the blk forms loop until all moved.
    bool readbuf(finger_t& w, buffer_t& dst, ucard_t& n);
    bool readblk(finger_t& w, buffer_t& dst, ucard_t& n);
    // The n records at the finger in place, where the device holds them in
    // memory and the finger has no window: p, readable until the next
    // operation of the filer, and the finger moves past them. Else p null
    // and nothing moves; false only for a refused read.
    bool viewblock(finger_t& w, ucard_t n, const word1_t*& p);
    bool writebuf(finger_t& w, const buffer_t& src, ucard_t& n);
    // The same from n records at src, written where they lie.
    bool writebuf(finger_t& w, const void* src, ucard_t& n);
    bool writeblk(finger_t& w, const buffer_t& src, ucard_t& n);
    bool rewritebuf(finger_t& w, int64_t before, int64_t after, const buffer_t& src, ucard_t& n);
    bool rewriteblk(finger_t& w, int64_t before, int64_t after, const buffer_t& src, ucard_t& n);

    // Heap cells: n records into the cell at `at` from the window's
    // position, or from the cell to it; false unless at names a place in a
    // slot of the heap, and n is cut to the bytes left in that slot.
    bool readheap(finger_t& w, heap_t& heap, const ptroff_t& at, ucard_t& n);
    bool writeheap(finger_t& w, const heap_t& heap, const hdloff_t& at, ucard_t& n);

    // Text: counts of characters. A read of nothing at all gives
    // 0xFFFFFFFFFFFFFFFF with eofmark, else 0.
    ucard_t writeln(finger_t& w, const string_t& text, xword_t term);
    ucard_t readln(finger_t& w, string_t& text, xword_t term, bool eofmark);
    ucard_t writestr(finger_t& w, const string_t& text, xword_t max);
    ucard_t writestrnch(finger_t& w, const string_t& text, xword_t ch);
    ucard_t readstr(finger_t& w, string_t& text, xword_t max, bool eofmark);

    // Between two windows of this filer.
    bias_t compdata(finger_t& a, finger_t& b, const ucard_t& passes, xword_t chunk);
    bool transfer(finger_t& dst, finger_t& src, const ucard_t& count, xword_t chunk);

    // Device control, forwarded to the terminal.
    bool ioctlset(xword_t code, const rvalue_t& value);
    bool ioctlget(xword_t code, const lvalue_t& target);
    bool ioctldo(xword_t code);
    bool ioctlcall(xword_t code, const rvalue_t& value, const lvalue_t& target);
    bool capture(ioclass_t c);
    xword_t poll(xword_t mask, const period_t& wait);

    static bool isflat(const terminal_p& term);

protected:
    // The terminal for writing and reading: 0x80000053 on none unless
    // nilok, which gives null.
    terminal_t* gettermptr(bool nilok);
    const terminal_t* gettermhdl(bool nilok) const;
    // Opening or closing ends a scratch file's mark.
    void dosetflags(xword_t mask, bool on)
    {
        m_flags = on ? (m_flags | mask) : (m_flags & ~mask);
        if ((mask & flag_opened) != 0)
            m_flags &= ~(flag_scratch | flag_unnamed);
    }
    bool setrecsz(xword_t recsz);
    ucard_t getnbytes(ucard_t n) const { return n * getrecsz(); }
    // 0x8000000C for a record size of 0 or a partial record.
    ucard_t getnrecords(ucard_t bytes) const;
    bool dofseek(ucard_t pos, ucard_t& at);
    bool dorseek(ucard_t dist, ucard_t& at);
    // n bytes at pos: one device call, or a loop until all moved.
    bool input(bool loop, ucard_t pos, void* data, ucard_t& n);
    bool output(bool loop, ucard_t pos, const void* data, ucard_t& n);
    bool loopinput(ucard_t pos, void* data, ucard_t& n);
    bool loopoutput(ucard_t pos, const void* data, ucard_t& n);
    // The window re-based at pos (from the start, or pos bytes before the
    // end) and filled from the device when buffered and readable. Never
    // writes: callers flush first.
    bool reposition(finger_t& w, ucard_t pos, bool fromstart);
    // The window can serve transfers from its buffer.
    bool isbuffered(const finger_t& w) const { return !isunbufd() && w.getbufsize() != 0; }

private:
    bool doopen(xword_t access, xword_t share, bool create);
    bool moveto(finger_t& w, ucard_t target);
    // One character of w bytes, and one block, direct at the position.
    bool readdirect(finger_t& w, void* data, ucard_t& bytes, bool loop);
    bool writedirect(finger_t& w, const void* data, ucard_t& bytes, bool loop);
    bool readblock(finger_t& w, buffer_t& dst, ucard_t& n, bool loop);
    bool writeblock(finger_t& w, const buffer_t& src, ucard_t& n, bool loop);
    // writeblock from r records at src.
    bool writerecords(finger_t& w, const void* src, ucard_t r, ucard_t& n, bool loop);
    // Text of the record size's width: 0x80000019 when it cannot be made.
    string_t textofwidth(const string_t& text) const;
    ucard_t readtext(finger_t& w, string_t& text, bool useterm, xword_t term, ucard_t max, bool eofmark);
    // readtext of a flat file through a buffered window: whole runs of the
    // window are taken at once.
    ucard_t readbytes(finger_t& w, string_t& text, bool useterm, word1_t term, ucard_t max, bool eofmark);

    xword_t m_flags = 0;
    terminal_p m_term;
};

// A filer with its own window (readable and writable, capacity fixed at
// construction, 0 for none): every positioned operation of the engine
// becomes a member call. Copies share the terminal; a copied window starts
// clean.
class streak_t : public filer_t {
public:
    BRM_SELFDESC(tid_streak, override)

    // The chunk of a copy when none is given, and the block size of the
    // compressor's default (records).
    static constexpr xword_t dumpchunk = 0x10000;

    explicit streak_t(xword_t bufsize);
    streak_t(const terminal_p& term, xword_t recsz, xword_t bufsize);
    streak_t(const ioclass_t& c, xword_t recsz, xword_t bufsize);
    streak_t(const diskfs_t& fs, const file_t& f, xword_t recsz, xword_t bufsize);
    streak_t(const filer_t& f, xword_t bufsize);
    streak_t(const streak_t& other) = default;
    streak_t& operator=(const streak_t& other) = default;
    // Flushes; the filer then closes.
    ~streak_t() override;

    static const streak_t& sample();

    const finger_t& getfinger() const { return m_window; }
    // Takes the window, then seek(0): true when opened.
    bool setfinger(const finger_t& w);
    // The window emptied (finger_t::empty), readable and writable, and the
    // position at the start.
    bool emptyfinger();

    // Flush, close, empty the window; a failed flush is reported (the
    // device is closed all the same).
    bool close();
    // Drops the window's bytes unwritten, then closes as the filer does.
    bool closetrash();
    bool clean();

    bool roll() { return filer_t::roll(m_window); }
    bool rewind() { return filer_t::rewind(m_window); }
    bool truncate() { return filer_t::truncate(m_window); }
    bool atbof() const { return filer_t::atbof(m_window); }
    bool ateof() const { return filer_t::ateof(m_window); }
    bool seek(int64_t n) { return filer_t::seek(m_window, n); }
    bool fseek(ucard_t r) { return filer_t::fseek(m_window, r); }
    bool rseek(ucard_t r) { return filer_t::rseek(m_window, r); }
    bool lock(ucard_t n, xword_t& mode, bool check) { return filer_t::lock(m_window, n, mode, check); }
    bool unlock(ucard_t n, xword_t& mode, bool check) { return filer_t::unlock(m_window, n, mode, check); }
    bool readch(xword_t& ch) { return filer_t::readch(m_window, ch); }
    bool writech(const xword_t& ch) { return filer_t::writech(m_window, ch); }
    bool rewritech(xword_t ch) { return filer_t::rewritech(m_window, ch); }
    ucard_t writech(const ucard_t& count, xword_t ch) { return filer_t::writech(m_window, count, ch); }
    ucard_t writeln(const string_t& text, xword_t term) { return filer_t::writeln(m_window, text, term); }
    ucard_t writestr(const string_t& text, xword_t max) { return filer_t::writestr(m_window, text, max); }
    ucard_t writestrnch(const string_t& text, xword_t ch) { return filer_t::writestrnch(m_window, text, ch); }
    ucard_t readln(string_t& text, xword_t term, bool eofmark) { return filer_t::readln(m_window, text, term, eofmark); }
    ucard_t readstr(string_t& text, xword_t max, bool eofmark) { return filer_t::readstr(m_window, text, max, eofmark); }
    bool readbuf(buffer_t& dst, ucard_t& n) { return filer_t::readbuf(m_window, dst, n); }
    bool viewblock(ucard_t n, const word1_t*& p) { return filer_t::viewblock(m_window, n, p); }
    bool writebuf(const buffer_t& src, ucard_t& n) { return filer_t::writebuf(m_window, src, n); }
    bool writebuf(const void* src, ucard_t& n) { return filer_t::writebuf(m_window, src, n); }
    bool readblk(buffer_t& dst, ucard_t& n) { return filer_t::readblk(m_window, dst, n); }
    bool writeblk(const buffer_t& src, ucard_t& n) { return filer_t::writeblk(m_window, src, n); }
    bool rewritebuf(int64_t before, int64_t after, const buffer_t& src, ucard_t& n)
    {
        return filer_t::rewritebuf(m_window, before, after, src, n);
    }
    bool rewriteblk(int64_t before, int64_t after, const buffer_t& src, ucard_t& n)
    {
        return filer_t::rewriteblk(m_window, before, after, src, n);
    }
    bool readheap(heap_t& heap, const ptroff_t& at, ucard_t& n) { return filer_t::readheap(m_window, heap, at, n); }
    bool writeheap(const heap_t& heap, const hdloff_t& at, ucard_t& n)
    {
        return filer_t::writeheap(m_window, heap, at, n);
    }
    bool freshen() { return filer_t::freshen(m_window); }
    bool advance() { return filer_t::advance(m_window); }
    bool flush(bool commit) { return filer_t::flush(m_window, commit); }
    bias_t compdata(finger_t& other, const ucard_t& passes, xword_t chunk)
    {
        return filer_t::compdata(m_window, other, passes, chunk);
    }
    bool transfer(finger_t& src, const ucard_t& count, xword_t chunk)
    {
        return filer_t::transfer(m_window, src, count, chunk);
    }

    // Copies in chunks of records (0: 65536), opening the other stream for
    // writing (reading) when it is closed and closing it again; the records
    // written.
    ucard_t dumpto(streak_t& target, xword_t chunk);
    ucard_t dumpfrom(streak_t& source, xword_t chunk);
    // The file compressor's records (zipper_t).
    bool zipinto(streak_t& target, xword_t blocksize);
    bool unzipinto(streak_t& target);

protected:
    finger_t& getwindow() { return m_window; }

private:
    ucard_t dump(streak_t& reader, streak_t& writer, streak_t& other, xword_t access, xword_t chunk);

    finger_t m_window;
};

// Internal to libbrumel: not exported from the shared library.
namespace detail {
#pragma GCC visibility push(hidden)

// The clock of looping transfers and the pause between tries on a device
// that reports no readiness, replaceable so a test can run the time-outs
// without waiting.
struct loopclock_t {
    ucard_t (*now)();            // milliseconds of a monotonic clock
    void (*pause)(ucard_t ms);   // waits that long
};
loopclock_t& loopclock();
loopclock_t systemloopclock();

// Moves all n bytes through step (bytes moved so far; bytes wanted in,
// moved out), waiting for a device that has none to give or take: 30
// seconds for the first byte, then 60 after each progress. A device that is
// not direct blocks until it moves bytes, so moving none there is the end
// (of a file) and stops at once. Between tries on a direct device poll
// waits for readiness up to the deadline; when it shows none, or shows it
// again without bytes moving, the clock's pause grows from 1 to 100 ms, so
// the loop never spins. n becomes the bytes moved; true when all moved.
bool looptransfer(bool direct, ucard_t& n, const std::function<bool(ucard_t, ucard_t&)>& step,
                  const std::function<xword_t(const period_t&)>& poll);

#pragma GCC visibility pop
} // namespace detail

} // namespace brm
