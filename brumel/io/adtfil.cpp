// adtfil: the buffered I/O engine over a terminal (see adtfil.h): opening
// and closing, windows and their positions, looping transfers with their
// time-outs, characters, blocks, lines and strings, and unique files.
#include "brumel/io/adtfil.h"

#include "brumel/text/adtdte.h"
#include "brumel/containers/adthea.h"
#include "brumel/containers/adtnst.h"
#include "brumel/platform/osclock.h"
#include "brumel/platform/osio.h"
#include "brumel/platform/osthrkeep.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace brm {

namespace {

// Shifting a 32-bit word by 32 bits is undefined, so widths of 4 and more take the full mask
// directly. A width of 2 gives (1 << 16) - 1 = 0xFFFF.
constexpr xword_t widthmask(xword_t w) { return w >= 4 ? 0xFFFFFFFFu : (xword_t(1) << (8 * w)) - 1; }

// Readiness bits a terminal's poll answers.
constexpr xword_t poll_readable = 1;
constexpr xword_t poll_writable = 2;
// The longest pause between two tries on a device that shows no readiness.
constexpr ucard_t maxpausems = 100;

ucard_t uptimems()
{
    ucard_t ms = 0;
    os_getuptime(ms);
    return ms;
}

} // namespace

namespace detail {

loopclock_t systemloopclock() { return loopclock_t{uptimems, os_pausems}; }

// Hands out a reference to the one clock of the process, so assigning to it changes the time and
// the pauses that looptransfer and createuniqfile work with.
loopclock_t& loopclock()
{
    static loopclock_t clock = systemloopclock();
    return clock;
}

} // namespace detail

// ---- finger_t ----

finger_t::finger_t(bool readable, bool writable)
{
    setflag(flag_readable, readable);
    setflag(flag_writable, writable);
}

finger_t::finger_t(xword_t capacity, bool readable, bool writable) : strmbuf_t(capacity, 0)
{
    setflag(flag_readable, readable);
    setflag(flag_writable, writable);
}

finger_t::finger_t(const buffer_t& bytes, bool readable, bool writable) : strmbuf_t(bytes, 0)
{
    setflag(flag_readable, readable);
    setflag(flag_writable, writable);
}

// The copy starts clean even if the source is dirty: the duty to write the pending bytes stays
// with the original window, and they do not go out twice.
finger_t::finger_t(const finger_t& other) : strmbuf_t(other) { setdirty(false); }

const finger_t& finger_t::sample()
{
    static const finger_t f(true, true);
    return f;
}

// Clearing all flags drops the dirty mark too, so bytes not yet written are forgotten. Flush first
// if they matter.
void finger_t::empty(bool readable, bool writable)
{
    rebase(0, 0);
    setflags(0);
    setflag(flag_readable, readable);
    setflag(flag_writable, writable);
}

bool finger_t::setreadwrite(bool readable, bool writable)
{
    // flush skips a window that is not writable, so taking the right to write from a dirty window
    // would strand its bytes. The caller has to flush before this succeeds.
    if (isdirty() && !writable)
        return false;
    setflag(flag_readable, readable);
    setflag(flag_writable, writable);
    if (!readable)
        setcount(0);
    // The window starts anew, empty, at the present position, so the logical place in the file is
    // kept while the buffered bytes go.
    if (!writable)
        rebase(getpos(), 0);
    return true;
}

// ---- filer_t: construction and queries ----

filer_t::filer_t(bool buffered) : m_flags(buffered ? 0 : flag_unbuffered) {}

filer_t::filer_t(const terminal_p& term, xword_t recsz, bool buffered)
    : m_flags(buffered ? 0 : flag_unbuffered), m_term(term)
{
    // A nil terminal is accepted and the record size is then ignored; the size lives in the
    // terminal, so there is nowhere to keep it until one is set.
    if (m_term.isnotnil())
        setrecsz(recsz);
}

filer_t::filer_t(const ioclass_t& c, xword_t recsz, bool buffered)
    : m_flags(buffered ? 0 : flag_unbuffered), m_term(terminal_t(c), true)
{
    setrecsz(recsz);
}

filer_t::filer_t(const diskfs_t& fs, const file_t& f, xword_t recsz, bool buffered)
    : m_flags(buffered ? 0 : flag_unbuffered), m_term(fileterm_t(fs, f), true)
{
    setrecsz(recsz);
}

// A failing close goes unreported here. The filer knows nothing of the windows used with it, so
// dirty ones must be flushed before it goes. With io_trash set, this also deletes the file.
filer_t::~filer_t() { close(); }

const filer_t& filer_t::sample()
{
    static const filer_t f(true);
    return f;
}

bias_t filer_t::comparewith(const filer_t& other) const
{
    // Two filers without a terminal are equal, and one with a terminal sorts after one without.
    if (hasterminal() && other.hasterminal())
        return m_term.getobj().comparewith(other.m_term.getobj());
    return bias_t(hasterminal() == other.hasterminal() ? cmp_eq : hasterminal() ? cmp_gt : cmp_lt);
}

bias_t filer_t::compareterm(const filer_t& other) const
{
    if (hasterminal() && other.hasterminal())
        return m_term.getobj().compareterm(other.m_term.getobj());
    return bias_t(hasterminal() == other.hasterminal() ? cmp_eq : hasterminal() ? cmp_gt : cmp_lt);
}

terminal_t* filer_t::gettermptr(bool nilok) { return m_term.getobjptr(nilok); }

const terminal_t* filer_t::gettermhdl(bool nilok) const { return m_term.getobjhdl(nilok); }

bool filer_t::iscreated() const { return hasterminal() && m_term.getobj().iscreated(); }

bool filer_t::istext() const { return !hasterminal() || getrecsz() <= 4; }

bool filer_t::isflat() const { return !hasterminal() || getrecsz() == 1; }

bool filer_t::isflat(const terminal_p& term) { return term.isnil() || term.getobj().getrecsz() == 1; }

bool filer_t::isdiverted() const { return hasterminal() && m_term.getobj().diverted(); }

bool filer_t::hasparams(xword_t access, xword_t share) const
{
    return hasterminal() && getaccessmode() == access && getsharemode() == share;
}

// Without a terminal the answer is all ones, not 0 or 1, which is why istext and isflat test for
// the terminal before looking at the size.
xword_t filer_t::getrecsz() const { return hasterminal() ? m_term.getobj().getrecsz() : 0xFFFFFFFFu; }

xword_t filer_t::getsharemode() const { return hasterminal() ? m_term.getobj().getsharemode() : 0xFFFFFFFFu; }

xword_t filer_t::getaccessmode() const { return hasterminal() ? m_term.getobj().getaccessmode() : 0xFFFFFFFFu; }

ucard_t filer_t::getnrecords(ucard_t bytes) const
{
    // Only whole records count: with records of 4 bytes, 12 bytes give 3, while 10 bytes raise
    // err::reccount. Callers that turn transferred bytes into records inherit that exception.
    const xword_t r = getrecsz();
    if (r == 0 || bytes % r != 0)
        BRM_RAISE(err::reccount);
    return bytes / r;
}

bool filer_t::getcapacity(ucard_t& records) const
{
    if (!isopened())
        return false;
    ucard_t end = 0;
    // The size is found by seeking to distance 0 from the end, which may move the terminal's own
    // position; hence the const_cast. A size that is not a whole number of records raises in
    // getnrecords.
    if (!const_cast<filer_t*>(this)->dorseek(0, end))
        return false;
    records = getnrecords(end);
    return true;
}

void filer_t::chkistext() const
{
    if (!istext())
        BRM_RAISE(err::filemode);
}

void filer_t::chkisflat() const
{
    if (!isflat())
        BRM_RAISE(err::filemode);
}

void filer_t::chkisopened() const
{
    if (!isopened())
        BRM_RAISE(err::notopen);
}

void filer_t::chknotopened() const
{
    if (isopened())
        BRM_RAISE(err::already);
}

void filer_t::chkhasterminal() const
{
    if (!hasterminal())
        BRM_RAISE(err::notopen);
}

// ---- settings, opening and closing ----

bool filer_t::setrecsz(xword_t recsz) { return gettermptr(false)->setrecsz(recsz); }

bool filer_t::setterminal(const terminal_p& term)
{
    // The opened flag speaks of the terminal held now, so swapping the terminal under it would
    // leave the flag describing the wrong one.
    if (isopened())
        return false;
    m_term = term;
    return true;
}

bool filer_t::setioflags(xword_t flags, bool on)
{
    if (isopened())
        return false;
    // The mask confines callers to the low 16 bits; a higher bit passed in is dropped without an
    // error.
    dosetflags(flags & 0xFFFF, on);
    return true;
}

bool filer_t::setcapacity(ucard_t records, bool flag)
{
    if (!isopened())
        return false;
    const ucard_t bytes = getnbytes(records);
    return gettermptr(false)->resize(bytes, flag);
}

bool filer_t::doopen(xword_t access, xword_t share, bool create)
{
    // Opening an open filer does nothing and succeeds only if the modes asked for are the ones in
    // force. That test reads the modes stored in the terminal below after a successful open.
    if (isopened())
        return hasparams(access, share);
    terminal_t* t = gettermptr(true);
    if (!t)
        return false;
    if (!(create ? t->createopen(access, share) : t->open(access, share)))
        return false;
    t->setsharemode(share);
    t->setaccessmode(access);
    dosetflags(flag_opened, true);
    // Kept as a flag because looptransfer's treatment of a step that moves nothing depends on it:
    // wait on a direct terminal, stop on others.
    dosetflags(flag_direct, t->isdirect());
    return true;
}

bool filer_t::open(xword_t access, xword_t share) { return doopen(access, share, false); }

bool filer_t::createopen(xword_t access, xword_t share) { return doopen(access, share, true); }

bool filer_t::create()
{
    terminal_t* t = gettermptr(true);
    return t && t->create();
}

bool filer_t::close()
{
    // The test for io_trash comes before the one for an open filer, since closetrash also deletes
    // the file of a filer that is not open. When closing fails the opened flag stays, so close can
    // be called again.
    if (getioflags(io_trash))
        return closetrash();
    if (!isopened())
        return true;
    if (!gettermptr(false)->close())
        return false;
    dosetflags(flag_opened, false);
    return true;
}

bool filer_t::trash()
{
    if (isopened() || !hasterminal())
        return false;
    return gettermptr(false)->trash();
}

bool filer_t::closetrash()
{
    // An open terminal closes and deletes in one call, a closed one only deletes, and a filer
    // without a terminal has nothing to do and succeeds.
    if (isopened()) {
        if (!gettermptr(false)->closetrash())
            return false;
    } else if (hasterminal() && !gettermptr(false)->trash()) {
        return false;
    }
    dosetflags(flag_opened, false);
    return true;
}

bool filer_t::clean()
{
    if (!isopened())
        return false;
    if (gettermptr(false)->resize(0, false))
        return true;
    // A terminal that refuses to resize still counts as clean if it is empty already. Starting
    // from 1 means only a seek that reports 0 passes.
    ucard_t end = 1;
    return dorseek(0, end) && end == 0;
}

bool filer_t::handsoff()
{
    // Lets go without closing, for when another filer has taken the terminal over. Both steps are
    // needed: with io_trash set, close would still delete the file through a terminal held here,
    // even with the opened flag off.
    dosetflags(flag_opened, false);
    m_term = terminal_p();
    return true;
}

bool filer_t::commit()
{
    terminal_t* t = gettermptr(false);
    return isopened() && t->commit();
}

// ---- transfers at a position ----

bool filer_t::dofseek(ucard_t pos, ucard_t& at) { return gettermptr(false)->fseek(pos, at); }

bool filer_t::dorseek(ucard_t dist, ucard_t& at) { return gettermptr(false)->rseek(dist, at); }

// The terminal places each transfer itself (a disk file without moving its
// position, so nothing here relies on that position).
bool filer_t::input(bool loop, ucard_t pos, void* data, ucard_t& n)
{
    return loop ? loopinput(pos, data, n) : gettermptr(false)->readat(pos, data, n, false);
}

bool filer_t::output(bool loop, ucard_t pos, const void* data, ucard_t& n)
{
    return loop ? loopoutput(pos, data, n) : gettermptr(false)->writeat(pos, data, n, false);
}

namespace detail {

bool looptransfer(bool direct, ucard_t& n, const std::function<bool(ucard_t, ucard_t&)>& step,
                  const std::function<xword_t(const period_t&)>& poll)
{
    // Calls step with the bytes done so far and the bytes still wanted, and step answers in k how
    // many it moved. On return n holds what was moved, also on failure; the result is true only if
    // that is everything asked for.
    if (n == 0)
        return true;
    const loopclock_t& clock = loopclock();
    const ucard_t start = clock.now();
    ucard_t last = start, moved = 0, pause = 1;
    bool readyidle = false;
    while (moved < n) {
        // Two limits apply: the first bytes must come within firstbytesecs of the start, and each
        // further piece within progresssecs of the one before. A long transfer may thus run on for
        // as long as it keeps moving.
        const ucard_t deadline =
            moved == 0 ? start + ucard_t(filer_t::firstbytesecs * 1000) : last + ucard_t(filer_t::progresssecs * 1000);
        const ucard_t now = clock.now();
        if (now >= deadline)
            break;
        ucard_t k = n - moved;
        if (!step(moved, k))
            break;
        if (k > 0) {
            moved += k;
            last = clock.now();
            pause = 1;
            readyidle = false;
            continue;
        }
        // On a terminal that is not direct, a step that succeeds with no bytes means there is no
        // more to get, as at the end of a disk file. Only a direct one is worth waiting for.
        if (!direct)
            break;
        const xword_t ready = poll(period_t(double(deadline - now), iv_millisecond));
        // The first time poll says ready the step is retried at once. If that retry moves nothing
        // and poll says ready again, or if nothing is ready, the loop pauses instead of spinning.
        if (ready == 0 || readyidle) {
            // The inner min keeps the unsigned difference from wrapping once the deadline has
            // passed: with a deadline of 5000 and a clock at 5003 the pause is 0.
            clock.pause(std::min(pause, deadline - std::min(deadline, clock.now())));
            // Pauses grow 1, 2, 4 and so on to 64 and then stay at 100 ms; a piece that moves sets
            // them back to 1.
            pause = std::min(pause * 2, maxpausems);
        }
        readyidle = ready != 0;
    }
    const bool all = moved == n;
    n = moved;
    return all;
}

} // namespace detail

// Each step goes on where the last one ended: after the first the
// terminal stands there already.
bool filer_t::loopinput(ucard_t pos, void* data, ucard_t& n)
{
    terminal_t& t = *gettermptr(false);
    auto* p = static_cast<word1_t*>(data);
    // std::exchange hands false to the first step, which makes the terminal place itself, and true
    // to the later ones.
    bool there = false;
    return detail::looptransfer(
        (m_flags & flag_direct) != 0, n,
        [&](ucard_t done, ucard_t& k) { return t.readat(pos + done, p + done, k, std::exchange(there, true)); },
        [&](const period_t& wait) { return t.poll(poll_readable, wait); });
}

bool filer_t::loopoutput(ucard_t pos, const void* data, ucard_t& n)
{
    terminal_t& t = *gettermptr(false);
    const auto* p = static_cast<const word1_t*>(data);
    bool there = false;
    return detail::looptransfer(
        (m_flags & flag_direct) != 0, n,
        [&](ucard_t done, ucard_t& k) { return t.writeat(pos + done, p + done, k, std::exchange(there, true)); },
        [&](const period_t& wait) { return t.poll(poll_writable, wait); });
}

// ---- windows ----

bool filer_t::reposition(finger_t& w, ucard_t pos, bool fromstart)
{
    // Places the terminal pos bytes from the start or from the end, then refills the window there.
    // Whatever the window held is dropped without being written, so callers flush first. If the
    // seek fails the window is left as it was.
    ucard_t p = 0;
    if (!(fromstart ? dofseek(pos, p) : dorseek(pos, p)))
        return false;
    xword_t fill = 0;
    if (!isunbufd() && isreadable() && w.getbufsize() != 0 && w.isreadable()) {
        const xword_t r = getrecsz();
        // The buffer grows to a whole number of records so that a full refill does not end inside
        // one. With 10 bytes and records of 4 it becomes (10 / 4 + 1) * 4 = 12.
        if (w.getbufsize() % r != 0)
            w.setsize((w.getbufsize() / r + 1) * r);
        ucard_t n = w.getbufsize();
        // This read has no position of its own and starts where the seek above left the terminal,
        // so nothing may move it in between. A short read is no failure: the window then holds
        // just what came, possibly nothing.
        if (!gettermptr(false)->read(w.getfptr(), n) || system_t::hugecard(n))
            return false;
        fill = xword_t(n);
    }
    // The base is the place the terminal reported, not the pos asked for, since pos may be a
    // distance from the end.
    w.rebase(p, fill);
    w.setdirty(false);
    return true;
}

bool filer_t::flush(finger_t& w, bool commit)
{
    if (!isopened())
        return false;
    // The caller's wish and the filer's io_commit flag each suffice to have the bytes committed as
    // well as written.
    const bool docommit = commit || getioflags(io_commit);
    if (iswritable() && isbuffered(w) && w.iswritable() && w.isdirty()) {
        // The written stretch runs from the window's start up to its mark. A short write fails and
        // leaves the window dirty, so that a later flush sends the whole stretch again.
        ucard_t n = w.getmark();
        if (!output(true, w.getfpos(), w.getfhdl(), n) || n != w.getmark())
            return false;
        // Committing comes before the dirty mark is cleared, so a failed commit also leaves the
        // window to be written again.
        if (docommit && !this->commit())
            return false;
        w.setdirty(false);
        return true;
    }
    // Even with nothing to write a commit is carried out if wanted, because earlier flushes may
    // have written bytes without committing them.
    return docommit ? this->commit() : true;
}

bool filer_t::moveto(finger_t& w, ucard_t target)
{
    if (target == w.getpos())
        return true;
    // A target among the bytes already held only moves the cursor, with no flush and no seek. For
    // a window from 100 to 150, target 120 sets the cursor to 20, while 150 itself lies outside
    // and causes a refill.
    if (isbuffered(w) && target >= w.getfpos() && target < w.getendp())
        return w.setbpos(xword_t(target - w.getfpos()));
    if (!flush(w, false))
        return false;
    // Without a buffer every transfer seeks to the window's place itself,
    // so moving the window needs no seek of its own.
    if (!isbuffered(w)) {
        w.rebase(target, 0);
        return true;
    }
    return reposition(w, target, true);
}

bool filer_t::seek(finger_t& w, int64_t n)
{
    if (!isopened())
        return false;
    if (n == 0)
        return true;
    // The size of the step is taken in unsigned arithmetic, because negating the smallest int64_t
    // would overflow. For n = -3 the subtraction wraps round to 3.
    const ucard_t mag = n < 0 ? ucard_t(0) - ucard_t(n) : ucard_t(n);
    const ucard_t b = getnbytes(mag), cur = w.getpos();
    // A move before the start is refused and the window stays put: at byte 8 with records of 4, a
    // step of -3 needs 12 bytes.
    if (n < 0 && b > cur)
        return false;
    return moveto(w, n < 0 ? cur - b : cur + b);
}

bool filer_t::fseek(finger_t& w, ucard_t r)
{
    if (!isopened())
        return false;
    return moveto(w, getnbytes(r));
}

bool filer_t::rseek(finger_t& w, ucard_t r)
{
    // Unlike fseek this repositions even if the target is in the window, since only the terminal
    // knows where the end is. A distance of 0 goes to the end.
    return isopened() && flush(w, false) && reposition(w, getnbytes(r), false);
}

bool filer_t::advance(finger_t& w) { return isopened() && flush(w, false) && reposition(w, w.getendp(), true); }

bool filer_t::truncate(finger_t& w)
{
    // Flushing first gets the changes before the cursor into the file; the resize then cuts the
    // file at the cursor.
    if (!isopened() || !flush(w, false))
        return false;
    const ucard_t pos = w.getpos();
    // The window may hold bytes past the new end: it is read again.
    return gettermptr(false)->resize(pos, false) && reposition(w, pos, true);
}

bool filer_t::ateof(const finger_t& w) const
{
    ucard_t end = 0;
    // The end is asked of the terminal each time, so a file that has grown since the window was
    // filled is judged by its present size.
    return isopened() && const_cast<filer_t*>(this)->dorseek(0, end) && w.getpos() >= end;
}

bool filer_t::freshen(finger_t& w)
{
    if (!isopened())
        return false;
    if (!isreadable() || !isbuffered(w) || !w.isreadable() || w.getbpos() == 0)
        return true;
    // Only the stretch from the window's start to the cursor is read again, straight over what the
    // window holds. Changes in it are replaced and the dirty mark is cleared, so flush beforehand
    // to keep them.
    ucard_t n = w.getbpos();
    if (!input(true, w.getfpos(), w.getfptr(), n) || n != w.getbpos())
        return false;
    w.setdirty(false);
    return w.stretchcount(w.getbpos());
}

bool filer_t::lock(finger_t& w, ucard_t n, xword_t& mode, bool check)
{
    // The range is n records from the cursor. unlock works out its range the same way, so the
    // window must stand at the same place for both calls. Pending bytes go out before the range is
    // locked.
    if (!isopened() || !flush(w, false))
        return false;
    return gettermptr(false)->lock(w.getpos(), getnbytes(n), mode, check);
}

bool filer_t::unlock(finger_t& w, ucard_t n, xword_t& mode, bool check)
{
    return isopened() && gettermptr(false)->unlock(w.getpos(), getnbytes(n), mode, check);
}

// ---- direct transfers at the window's position ----

bool filer_t::readdirect(finger_t& w, void* data, ucard_t& bytes, bool loop)
{
    // Goes around the window's buffer, so callers flush a buffered window first. Afterwards the
    // window stands behind the bytes moved. If none came, a buffered window is left alone. Without
    // loop a short read can still answer true, so callers compare the byte count.
    const ucard_t pos = w.getpos();
    const bool ok = input(loop, pos, data, bytes);
    if (isbuffered(w)) {
        if (bytes != 0 && !reposition(w, pos + bytes, true))
            return false;
    } else {
        w.rebase(pos + bytes, 0);
    }
    return ok;
}

bool filer_t::writedirect(finger_t& w, const void* data, ucard_t& bytes, bool loop)
{
    const ucard_t pos = w.getpos();
    const bool ok = output(loop, pos, data, bytes);
    if (isbuffered(w)) {
        // The window is read again whatever the outcome, since even a failed write may have
        // changed part of the file beneath it.
        if (!reposition(w, pos + bytes, true))
            return false;
    } else {
        w.rebase(pos + bytes, 0);
    }
    return ok;
}

// ---- characters ----

bool filer_t::readch(finger_t& w, xword_t& ch)
{
    // Raises if records are wider than 4 bytes. At the end of the data the answer is false.
    chkistext();
    if (!isopened() || !isreadable() || !w.isreadable())
        return false;
    const xword_t wd = getrecsz();
    word1_t bytes[4] = {};
    // A buffer too small for a single character cannot serve it, so such a window takes the direct
    // way below.
    if (isbuffered(w) && w.getbufsize() >= wd) {
        if (w.getavail() < wd && !(flush(w, false) && reposition(w, w.getpos(), true)))
            return false;
        // After one refill, too few bytes mean the data has ended. An incomplete character is not
        // consumed: with 2-byte characters and one byte left, the cursor stays before that byte.
        if (w.getavail() < wd)
            return false;
        std::memcpy(bytes, w.getbhdl(), wd);
        w.forward(wd);
    } else {
        if (isbuffered(w) && !flush(w, false))
            return false;
        ucard_t n = wd;
        if (!readdirect(w, bytes, n, false) || n != wd)
            return false;
    }
    // Bits above the character's width are cleared, which lets readtext compare the result with a
    // masked terminator.
    ch = system_t::b2xw(bytes, wd) & widthmask(wd);
    return true;
}

bool filer_t::writech(finger_t& w, xword_t ch)
{
    chkistext();
    if (!isopened() || !iswritable() || !w.iswritable())
        return false;
    const xword_t wd = getrecsz();
    word1_t bytes[4] = {};
    system_t::xw2b(ch & widthmask(wd), bytes, wd);
    if (isbuffered(w) && w.getbufsize() >= wd) {
        // A full window is written out and filled again from the cursor on. The bytes after those
        // written next are then the file's own, so writing the window back does not spoil them.
        if (w.getroom() < wd && !(flush(w, false) && reposition(w, w.getpos(), true)))
            return false;
        std::memcpy(w.getbptr(), bytes, wd);
        w.forward(wd);
        // Success here means only that the character is in the window; a device error shows up at
        // a later flush.
        w.setdirty(true);
        return true;
    }
    if (isbuffered(w) && !flush(w, false))
        return false;
    ucard_t n = wd;
    return writedirect(w, bytes, n, false) && n == wd;
}

// Replaces the character before the cursor and ends standing on it: from place 5 it writes at 4,
// which moves to 5, and steps back to 4. At the very start the first seek fails and nothing is
// written.
bool filer_t::rewritech(finger_t& w, xword_t ch) { return seek(w, -1) && writech(w, ch) && seek(w, -1); }

ucard_t filer_t::writech(finger_t& w, const ucard_t& count, xword_t ch)
{
    ucard_t done = 0;
    while (done < count && writech(w, ch))
        ++done;
    return done;
}

// ---- blocks ----

bool filer_t::readblock(finger_t& w, buffer_t& dst, ucard_t& n, bool loop)
{
    if (!isopened() || !isreadable() || !w.isreadable())
        return false;
    // n goes in as the records wanted and comes out as the records read. dst may be larger than
    // what came, so users cut it to n records, as transfer and compdata do.
    const ucard_t b = getnbytes(n);
    if (system_t::hugecard(b))
        return false;
    if (b == 0) {
        dst.deallocate();
        return true;
    }
    dst.allocmin(xword_t(b), true);
    if (isbuffered(w)) {
        // A block that fits the window is served from it, refilled once.
        if (w.getavail() < b && b <= w.getbufsize() && !(flush(w, false) && reposition(w, w.getpos(), true)))
            return false;
        if (w.getavail() >= b) {
            std::memcpy(dst.getptr(), w.getbhdl(), size_t(b));
            w.forward(xword_t(b));
            return true;
        }
        // The block is larger than the window, or the refill fell short. The direct read starts at
        // the cursor and fetches everything from there, including bytes the window still held.
        if (!flush(w, false))
            return false;
    }
    ucard_t got = b;
    const bool ok = readdirect(w, dst.getptr(), got, loop);
    // A read that ends inside a record raises err::reccount here.
    n = getnrecords(got);
    // Without loop a short read is a success and n tells how much came; with loop only the full
    // block is.
    return ok && (!loop || got == b);
}

bool filer_t::viewblock(finger_t& w, ucard_t n, const word1_t*& p)
{
    // True with p null means that no view is to be had and the caller should read instead; false
    // means the terminal failed. A buffered window gets no view because it may hold changes that
    // the terminal has not seen.
    p = nullptr;
    if (!isopened() || !isreadable() || !w.isreadable() || isbuffered(w))
        return true;
    const ucard_t b = getnbytes(n);
    if (b == 0 || system_t::hugecard(b))
        return true;
    const ucard_t pos = w.getpos();
    if (!gettermptr(false)->viewat(pos, b, p))
        return false;
    // The window moves past the block only if a view was given, so a caller that falls back on
    // reading finds the cursor unchanged.
    if (p)
        w.rebase(pos + b, 0);
    return true;
}

bool filer_t::readbuf(finger_t& w, buffer_t& dst, ucard_t& n) { return readblock(w, dst, n, false); }

bool filer_t::readblk(finger_t& w, buffer_t& dst, ucard_t& n) { return readblock(w, dst, n, true); }

bool filer_t::writeblock(finger_t& w, const buffer_t& src, ucard_t& n, bool loop)
{
    if (!isopened() || !iswritable() || !w.iswritable())
        return false;
    return writerecords(w, src.hasdata() ? src.gethdl() : nullptr, getnrecords(src.getsize()), n, loop);
}

bool filer_t::writerecords(finger_t& w, const void* src, ucard_t r, ucard_t& n, bool loop)
{
    if (!isopened() || !iswritable() || !w.iswritable())
        return false;
    if (r == 0 || n == 0) {
        n = 0;
        return true;
    }
    // r is what src holds and n what the caller wants; the smaller one is written, so src is not
    // read past its end.
    const ucard_t c = std::min(n, r), b = getnbytes(c);
    if (isbuffered(w)) {
        if (w.getroom() < b && b <= w.getbufsize() && !(flush(w, false) && reposition(w, w.getpos(), true)))
            return false;
        if (w.getroom() >= b) {
            std::memcpy(w.getbptr(), src, size_t(b));
            w.forward(xword_t(b));
            w.setdirty(true);
            n = c;
            return true;
        }
        // A block larger than the window goes out directly, but the pending bytes must go first,
        // or a later flush would write older bytes over the new ones.
        if (!flush(w, false))
            return false;
    }
    ucard_t put = b;
    const bool ok = writedirect(w, src, put, loop);
    n = getnrecords(put);
    return ok && (!loop || put == b);
}

bool filer_t::writebuf(finger_t& w, const buffer_t& src, ucard_t& n) { return writeblock(w, src, n, false); }

// n serves both as the size of src, by value, and as the count to write, by reference. Nothing
// else bounds the read from src, so the caller must make sure it holds n records.
bool filer_t::writebuf(finger_t& w, const void* src, ucard_t& n) { return writerecords(w, src, n, n, false); }

bool filer_t::writeblk(finger_t& w, const buffer_t& src, ucard_t& n) { return writeblock(w, src, n, true); }

bool filer_t::rewritebuf(finger_t& w, int64_t before, int64_t after, const buffer_t& src, ucard_t& n)
{
    // Both offsets are in records, and after counts from where the write ended. To overwrite the
    // last 2 records and stay behind them, pass -2 and 0.
    return seek(w, before) && writebuf(w, src, n) && seek(w, after);
}

bool filer_t::rewriteblk(finger_t& w, int64_t before, int64_t after, const buffer_t& src, ucard_t& n)
{
    return seek(w, before) && writeblk(w, src, n) && seek(w, after);
}

// ---- heap cells ----

namespace {

// The heap's word of a place in one of its slots.
xword_t heapword(const heap_t& heap, addrtok_t slot, xword_t offset)
{
    return heap.h2w(reinterpret_cast<const void*>(uintptr_t(slot.getbits()))) + offset;
}

} // namespace

bool filer_t::readheap(finger_t& w, heap_t& heap, const ptroff_t& at, ucard_t& n)
{
    const ucard_t bytes = getnbytes(n);
    if (system_t::hugecard(bytes))
        return false;
    xword_t count = xword_t(bytes);
    if (!heap.isvalid(hdloff_t(at.getptr(), at.getoffset()), count))
        return false;
    // Rounding down to whole records keeps getnrecords from raising: with records of 4, a count of
    // 10 becomes 8 bytes, or 2 records.
    n = getnrecords(count - count % getrecsz());
    buffer_t data;
    if (!readbuf(w, data, n))
        return false;
    xword_t moved = xword_t(getnbytes(n));
    if (moved == 0)
        return true;
    // Only the bytes that really came are stored, and the heap is not written before the read has
    // succeeded.
    const buffer_t got(data, 0, moved);
    return got.saveto(heap.w2p(heapword(heap, at.getptr(), at.getoffset())), moved);
}

bool filer_t::writeheap(finger_t& w, const heap_t& heap, const hdloff_t& at, ucard_t& n)
{
    const ucard_t bytes = getnbytes(n);
    if (system_t::hugecard(bytes))
        return false;
    xword_t count = xword_t(bytes);
    if (!heap.isvalid(at, count))
        return false;
    count -= count % getrecsz();
    n = getnrecords(count);
    if (count == 0)
        return true;
    const buffer_t cell(heap.w2h(heapword(heap, at.gethdl(), at.getoffset())), count);
    return writebuf(w, cell, n);
}

// ---- text ----

string_t filer_t::textofwidth(const string_t& text) const
{
    // Text already of the record width is passed on as it is; other text is converted, and a
    // conversion that fails raises err::writefail before any character is written.
    const xword_t r = getrecsz();
    if (text.getwidth() == r)
        return text;
    string_t out;
    const bool ok = text.getwidth() > r ? text.narrow(r, out) : text.widen(r, out);
    if (!ok)
        BRM_RAISE(err::writefail);
    return out;
}

ucard_t filer_t::writeln(finger_t& w, const string_t& text, xword_t term)
{
    // Writes up to and including the first term found in text and adds none itself: with a newline
    // as term, "ab\ncd" writes 3 characters, and "ab" writes 2.
    chkistext();
    if (text.isempty())
        return 0;
    const string_t t = textofwidth(text);
    const xword_t mask = widthmask(getrecsz());
    ucard_t done = 0;
    for (xword_t i = 0; i < t.getlength(); ++i) {
        const xword_t ch = t[i];
        if (!writech(w, ch))
            break;
        ++done;
        if ((ch & mask) == (term & mask))
            break;
    }
    return done;
}

ucard_t filer_t::writestr(finger_t& w, const string_t& text, xword_t max)
{
    chkistext();
    if (text.isempty())
        return 0;
    const string_t t = textofwidth(text);
    const xword_t len = std::min(max, t.getlength());
    ucard_t done = 0;
    for (xword_t i = 0; i < len && writech(w, t[i]); ++i)
        ++done;
    return done;
}

ucard_t filer_t::writestrnch(finger_t& w, const string_t& text, xword_t ch)
{
    // A complete write answers the length of text plus 1.
    const ucard_t done = writestr(w, text, 0xFFFFFFFFu);
    return done + (writech(w, ch) ? 1 : 0);
}

ucard_t filer_t::readtext(finger_t& w, string_t& text, bool useterm, xword_t term, ucard_t max, bool eofmark)
{
    // The terminator is stored in text and counted. When nothing was read, the answer is all ones
    // with eofmark and 0 without it, so a caller can tell the end from a count.
    chkistext();
    text.empty();
    const xword_t r = getrecsz(), mask = widthmask(r);
    if (r == 1 && isopened() && isreadable() && w.isreadable() && isbuffered(w))
        return readbytes(w, text, useterm, word1_t(term), max, eofmark);
    // Characters are gathered in their memory form, 80 bytes at a time.
    constexpr xword_t gather = 80;
    // used is below 80 before each store, so the extra 4 bytes leave room for a last character of
    // up to 4.
    word1_t block[gather + 4];
    xword_t used = 0;
    ucard_t done = 0;
    const auto put = [&] {
        if (used != 0)
            text.append(buffer_t(block, used), r);
        used = 0;
    };
    while (done < max) {
        xword_t ch = 0;
        if (!readch(w, ch))
            break;
        ++done;
        if (r == 1) {
            block[used] = word1_t(ch);
        } else if (r == 2) {
            // Copying from a word of exactly 2 bytes picks the right half on machines of either
            // byte order.
            const word2_t c2 = word2_t(ch);
            std::memcpy(block + used, &c2, 2);
        } else {
            std::memcpy(block + used, &ch, 4);
        }
        used += r == 1 || r == 2 ? r : 4;
        if (used >= gather)
            put();
        if (useterm && ch == (term & mask))
            break;
    }
    put();
    if (done == 0)
        return eofmark ? ~ucard_t(0) : 0;
    return done;
}

ucard_t filer_t::readbytes(finger_t& w, string_t& text, bool useterm, word1_t term, ucard_t max, bool eofmark)
{
    ucard_t done = 0;
    bool ended = false;
    while (done < max && !ended) {
        if (w.getavail() == 0 && !(flush(w, false) && reposition(w, w.getpos(), true)))
            break;
        const xword_t avail = w.getavail();
        // An empty window after a refill means the end of the data.
        if (avail == 0)
            break;
        const word1_t* p = w.getbhdl();
        xword_t take = xword_t(std::min<ucard_t>(avail, max - done));
        if (useterm) {
            if (const void* at = std::memchr(p, term, take)) {
                // The terminator is taken along: for "ab\ncd" it sits at index 2, so 3 bytes are
                // taken and the cursor stops on c.
                take = xword_t(static_cast<const word1_t*>(at) - p) + 1;
                ended = true;
            }
        }
        text.append(buffer_t(p, take), 1);
        w.forward(take);
        done += take;
    }
    if (done == 0)
        return eofmark ? ~ucard_t(0) : 0;
    return done;
}

ucard_t filer_t::readln(finger_t& w, string_t& text, xword_t term, bool eofmark)
{
    return readtext(w, text, true, term, ~ucard_t(0), eofmark);
}

ucard_t filer_t::readstr(finger_t& w, string_t& text, xword_t max, bool eofmark)
{
    return readtext(w, text, false, 0, max, eofmark);
}

// ---- between two windows ----

bool filer_t::transfer(finger_t& dst, finger_t& src, const ucard_t& count, xword_t chunk)
{
    const xword_t r = getrecsz();
    ucard_t step = chunk == 0 ? 1 : chunk;
    if (count < step)
        step = std::max<ucard_t>(count, 1);
    const ucard_t from = src.getpos() / r, to = dst.getpos() / r;
    // When the target starts inside the source, or right behind it, copying runs from the end so
    // that records are read before they are overwritten. With from 0, to 3, count 10 and step 4,
    // the pieces start at 6, 2 and 0 and land at 9, 5 and 3. The windows then end near the front
    // of their ranges, not behind them.
    const bool backwards = from <= to && to <= from + count;
    buffer_t piece;
    ucard_t left = count;
    while (left > 0) {
        ucard_t n = std::min(step, left);
        if (backwards && !(fseek(src, from + left - n) && fseek(dst, to + left - n)))
            return false;
        if (!readbuf(src, piece, n) || n == 0)
            return false;
        const buffer_t got(piece, 0, xword_t(getnbytes(n)));
        ucard_t put = n;
        if (!writebuf(dst, got, put) || put != n)
            return false;
        left -= n;
    }
    return true;
}

bias_t filer_t::compdata(finger_t& a, finger_t& b, const ucard_t& passes, xword_t chunk)
{
    // passes counts chunks, not records. A failing read on either side gives cmp_nd, which callers
    // must tell apart from a real difference; the first unequal chunk ends the comparison.
    const ucard_t step = chunk == 0 ? 1 : chunk;
    buffer_t x, y;
    for (ucard_t i = 0; i < passes; ++i) {
        ucard_t na = step, nb = step;
        if (!readbuf(a, x, na) || !readbuf(b, y, nb))
            return bias_t(cmp_nd);
        const bias_t c = buffer_t(x, 0, xword_t(getnbytes(na))).comparewith(buffer_t(y, 0, xword_t(getnbytes(nb))));
        if (!c.eq())
            return c;
    }
    return bias_t(cmp_eq);
}

// ---- device control ----

bool filer_t::ioctlset(xword_t code, const rvalue_t& value)
{
    // Device control needs a terminal but not an open filer; without a terminal the answer is
    // false.
    terminal_t* t = gettermptr(true);
    return t && t->ioctlset(code, value);
}

bool filer_t::ioctlget(xword_t code, const lvalue_t& target)
{
    terminal_t* t = gettermptr(true);
    return t && t->ioctlget(code, target);
}

bool filer_t::ioctldo(xword_t code)
{
    terminal_t* t = gettermptr(true);
    return t && t->ioctldo(code);
}

bool filer_t::ioctlcall(xword_t code, const rvalue_t& value, const lvalue_t& target)
{
    terminal_t* t = gettermptr(true);
    return t && t->ioctlcall(code, value, target);
}

bool filer_t::capture(ioclass_t c) { return isopened() && gettermptr(false)->capture(c); }

xword_t filer_t::poll(xword_t mask, const period_t& wait)
{
    if (!isopened() || !hasterminal() || mask == 0)
        return 0;
    return gettermptr(false)->poll(mask, wait);
}

// ---- unique and temporary files ----

bool filer_t::createuniqfile(xword_t timeoutms, const string_t& prefix, file_t& file)
{
    const path_t folder(file.getpath());
    const diskfs_t fs(folder);
    if (!fs.hasname() || !fs.create(folder, false))
        return false;
    const ucard_t start = detail::loopclock().now();
    // The name comes from the current time: a value of 2460000.5 prints as 2460000.5000000000 and,
    // with the point removed, gives 24600005000000000 after the prefix.
    string_t digits =
        nstring_t().fmtf(nstrfmt_t(string_t(strhdl_t("%0.10f", 1, 0))), date_t::getnow(true).getjdno());
    digits.removeach(string_t(strhdl_t(".", 1, 0)));
    string_t name(prefix, digits);
    for (xword_t i = 0;;) {
        file.setpathname(folder, name);
        if (!setterminal(terminal_p(fileterm_t(fs, file), true)))
            return false;
        // Only a file made here is taken: an existing one is never opened.
        if (fs.createnew(file) && open(acc_read | acc_write, shr_denyread | shr_denywrite)) {
            if (clean())
                return true;
            closetrash();
            return false;
        }
        // The time is checked after a try, so even a timeout of 0 makes one attempt.
        if (detail::loopclock().now() - start >= timeoutms) {
            // The terminal is dropped because it names a file this call did not make. With
            // io_trash set, as openscratch does, a later close would delete that file.
            setterminal(terminal_p());
            return false;
        }
        if (i >= name.getlength())
            i = 0;
        // A taken name grows by its own characters from the front, so 246 is followed by 2462 and
        // then 24624, and no name is tried twice.
        name.append(name.getchat(i));
        ++i;
    }
}

bool filer_t::createtempfile(xword_t timeoutms, const string_t& prefix, file_t& file)
{
    path_t work;
    if (isopened() || !diskfs_t::getenvpath(ep_tempfiles, work))
        return false;
    file.setpath(work);
    if (!createuniqfile(timeoutms, prefix, file))
        return false;
    file.include(ia_temporary);
    return true;
}

bool filer_t::createtempfile(xword_t timeoutms, const string_t& prefix)
{
    file_t f;
    return createtempfile(timeoutms, prefix, f);
}

bool filer_t::createtempfile(file_t& file) { return createtempfile(5000, string_t(), file); }

bool filer_t::createtempfile()
{
    file_t f;
    return createtempfile(5000, string_t(), f);
}

// ---- scratch files ----

namespace {

// The calling thread's kept scratch file: a filer opened on it, which
// closes it (and so deletes it) as the keep ends with the thread. That close
// runs after the thread's own work is over, where a failure has no one to
// reach: it must not raise out of the thread's end, so the file is let go
// instead.
struct scratchkeep_s {
    filer_t file{false};
    scratchkeep_s() = default;
    // Copying is barred because two filers on the same terminal would each close it.
    scratchkeep_s(const scratchkeep_s&) = delete;
    scratchkeep_s& operator=(const scratchkeep_s&) = delete;
    ~scratchkeep_s()
    {
        try {
            file.close();
        } catch (...) {
            file.handsoff();
        }
    }
};

filer_t& scratchkeep() { return threadkeep_tt<scratchkeep_s>::mine().file; }

// Unnamed scratch files given back by a thread whose own keep is taken: a
// message parsed on one thread is often let go on another (a request handed
// to the thread that answers it), and the next parse takes the file from
// here rather than making one. Never destroyed, so that a thread ending
// after the process's statics still finds it; the files are unnamed and go
// with the process.
struct scratchshelf_s {
    static constexpr size_t limit = 8;
    // Room made once: a filer that a growing vector left behind would close
    // the file its copy holds.
    scratchshelf_s() { files.reserve(limit); }
    std::mutex lock;
    std::vector<filer_t> files;
};

scratchshelf_s& scratchshelf()
{
    static scratchshelf_s* const shelf = new scratchshelf_s;
    return *shelf;
}

bool shelvescratch(filer_t& file)
{
    // On success the shelf and the caller's filer both hold the terminal, so the caller has to
    // call handsoff at once, as keepscratch does. On false the file stays the caller's.
    scratchshelf_s& shelf = scratchshelf();
    const std::lock_guard<std::mutex> held(shelf.lock);
    if (shelf.files.size() >= scratchshelf_s::limit)
        return false;
    shelf.files.emplace_back(false);
    shelf.files.back() = file;
    return true;
}

bool unshelvescratch(filer_t& into)
{
    scratchshelf_s& shelf = scratchshelf();
    const std::lock_guard<std::mutex> held(shelf.lock);
    if (shelf.files.empty())
        return false;
    into = shelf.files.back();
    // pop_back destroys this filer, whose close would delete the file that into has just received;
    // letting go first prevents that.
    shelf.files.back().handsoff();
    shelf.files.pop_back();
    return true;
}

} // namespace

// An unnamed file costs one call to make and none to delete, where a named
// one costs a search for a free name and an unlink each time.
bool filer_t::openscratch()
{
    // Looks for a file in three places: the thread's own keep, the shared shelf, and last a newly
    // made one. A file taken from the first two comes over as it was left, with its bytes and
    // length.
    if (isopened() && !close())
        return false;
    filer_t& keep = scratchkeep();
    bool unnamed = false;
    if (!keep.isopened()) {
        filer_t shelved(false);
        if (unshelvescratch(shelved)) {
            keep = shelved;
            shelved.handsoff();
            // The shelf takes unnamed files only, so the flag needs no lookup here.
            unnamed = true;
        }
    } else {
        unnamed = (keep.m_flags & flag_unnamed) != 0;
    }
    if (keep.isopened()) {
        // Only the terminal moves over; the flags are set one by one, so this filer keeps its own
        // choice of buffering. The keep lets go next, or both would close the same file.
        m_term = keep.m_term;
        keep.handsoff();
        dosetflags(io_trash, true);
        dosetflags(flag_opened, true);
        dosetflags(flag_direct, gettermptr(false)->isdirect());
        dosetflags(flag_scratch, true);
        dosetflags(flag_unnamed, unnamed);
        return true;
    }
    path_t work;
    if (!diskfs_t::getenvpath(ep_tempfiles, work))
        return false;
    file_t file(work);
    file.include(ia_temporary);
    const diskfs_t fs(work);
    // Set before anything is made, so that close deletes the file.
    dosetflags(io_trash, true);
    if (!setterminal(terminal_p(fileterm_t(fs, file), true)))
        return false;
    const xword_t access = acc_read | acc_write, share = shr_denyread | shr_denywrite;
    bool made = createopen(access, share);
    // The folder may be missing; a file system without unnamed files gets
    // a named one.
    if (!made && fs.hasname() && fs.create(work, false))
        made = createopen(access, share);
    // Only this way of creating gives a file without a name; one from createtempfile below is
    // recorded as named, which later keeps it off the shelf.
    unnamed = made;
    if (!made)
        made = setterminal(terminal_p()) && createtempfile();
    if (made) {
        dosetflags(flag_scratch, true);
        dosetflags(flag_unnamed, unnamed);
    }
    return made;
}

bool filer_t::keepscratch()
{
    // Another holder of the terminal could still be using the file, so it is kept only if this
    // filer is the sole one. After false the caller still owns the file and closes it as usual.
    if (!isscratch() || m_term.getrefc() != 1)
        return false;
    filer_t& keep = scratchkeep();
    if (keep.isopened()) {
        // A named file is refused because the shelf is never destroyed: nothing would delete it
        // when the process ends.
        if ((m_flags & flag_unnamed) == 0 || !shelvescratch(*this))
            return false;
        return handsoff();
    }
    // openscratch later reads the opened and unnamed flags from the keep, so they must travel with
    // the terminal. Letting go afterwards leaves the keep as the only one to close it.
    keep = *this;
    return handsoff();
}

} // namespace brm
