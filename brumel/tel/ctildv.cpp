// ctildv: tones, command ids and line events, and the line device thread
// with its request methods and queues. The line application is in
// ctildv.app.cpp.
#include "brumel/tel/ctildv.h"

#include "brumel/tel/ctildv.int.h"

#include <algorithm>

namespace brm {

using cti::args_t;
using cti::itemat;

// Tones.

const tone_t& tone_t::sample()
{
    static const tone_t s;
    return s;
}

tone_t::tone_t(const string_t& text, xword_t index, xword_t duration)
{
    // A digit tone keeps the character's ordinal and the width of the text it came from, so the
    // same ordinal from texts of different width gives tones that compare as different.
    setdigit(text.getord(index), text.getwidth(), duration);
}

void tone_t::setsilence(xword_t duration)
{
    m_kind = dtmf_silence;
    m_duration = duration;
    m_first = m_second = 0;
}

void tone_t::setsingle(xword_t frequency, xword_t duration)
{
    // A zero frequency means silence, so a single tone always has a nonzero m_first.
    if (frequency == 0) {
        setsilence(duration);
        return;
    }
    m_kind = dtmf_single;
    m_duration = duration;
    m_first = frequency;
    m_second = 0;
}

void tone_t::setdigit(xword_t code, xword_t width, xword_t duration)
{
    m_kind = dtmf_digit;
    m_duration = duration;
    m_first = code;
    m_second = width;
}

void tone_t::setdual(xword_t first, xword_t second, xword_t duration)
{
    // Degrades to the simplest kind that fits. Frequencies 0 and 440 give a single tone of 440; 0
    // and 0 pass 0 on to setsingle, which makes a silence. A dual tone thus has two nonzero
    // frequencies.
    if (first == 0 || second == 0) {
        setsingle(first != 0 ? first : second, duration);
        return;
    }
    m_kind = dtmf_dual;
    m_duration = duration;
    m_first = first;
    m_second = second;
}

// Orders by kind, then by the two values. The duration takes no part: two tones of 440, one of 100
// and one of 200, compare as equal. For a digit the values are ordinal and width, not frequencies.
bias_t tone_t::comparewith(const tone_t& other) const
{
    if (m_kind != other.m_kind)
        return bias_t(m_kind < other.m_kind ? cmp_lt : cmp_gt);
    if (m_first != other.m_first)
        return bias_t(m_first < other.m_first ? cmp_lt : cmp_gt);
    if (m_second != other.m_second)
        return bias_t(m_second < other.m_second ? cmp_lt : cmp_gt);
    return bias_t(cmp_eq);
}

// The line device.

const linedev_t& linedev_t::sample()
{
    static const linedev_t s;
    return s;
}

linedev_t::linedev_t() : linedev_t(0, 0) {}

linedev_t::linedev_t(xword_t stacksize, xword_t lineno)
    : pump_t(stacksize, lineno, false), m_q(std::make_unique<cti::queues_t>())
{
}

// The copy owns a queue object of its own, copy-constructed from the other's, and carries on from
// the same command counter value.
linedev_t::linedev_t(const linedev_t& other)
    : pump_t(other), m_counter(other.m_counter), m_q(std::make_unique<cti::queues_t>(*other.m_q))
{
}

// Defined here, where cti::queues_t is a complete type, as deleting it through m_q requires.
// noexcept(false) lets an exception from a base or member destructor travel on instead of ending
// the program.
linedev_t::~linedev_t() noexcept(false) = default;

linedev_t& linedev_t::operator=(const linedev_t& other)
{
    if (this == &other)
        return *this;
    pump_t::operator=(other);
    m_counter = other.m_counter;
    *m_q = *other.m_q;
    return *this;
}

// Request methods.

bool linedev_t::ping(lineident_t item, const lvalue_t& reply)
{
    // The pattern of all request methods: an operation code, flags of 0 and the arguments packed
    // by position, handed to makereply. Positions carry the meaning, so a change of order here
    // must be matched in the linedevproc that reads them. The call queues the command; the device
    // thread carries it out.
    return makereply(lop_ping, 0, args_t().word(item).get(), reply);
}

bool linedev_t::sync(xword_t tag, xword_t delay, const lvalue_t& reply)
{
    return makereply(lop_sync, 0, args_t().word(tag).word(delay).get(), reply);
}

bool linedev_t::resetrelay(xword_t mask, const lvalue_t& reply)
{
    return makereply(lop_resetrelay, 0, args_t().word(mask).get(), reply);
}

bool linedev_t::queryrelay(const lvalue_t& reply)
{
    // A request without arguments passes an empty variant, so the command keeps its four items and
    // parsecommand can read item 3 as usual.
    return makereply(lop_queryrelay, 0, variant_t(), reply);
}

bool linedev_t::resetevmask(xword_t mask, const lvalue_t& reply)
{
    return makereply(lop_resetevmask, 0, args_t().word(mask).get(), reply);
}

bool linedev_t::queryevmask(const lvalue_t& reply)
{
    return makereply(lop_queryevmask, 0, variant_t(), reply);
}

bool linedev_t::resetfeature(linefeature_t feature, bool on, const lvalue_t& reply)
{
    return makereply(lop_resetfeature, 0, args_t().word(feature).flag(on).get(), reply);
}

bool linedev_t::queryfeature(linefeature_t feature, const lvalue_t& reply)
{
    return makereply(lop_queryfeature, 0, args_t().word(feature).get(), reply);
}

bool linedev_t::resetperiod(lineperiod_t param, xword_t ms, const lvalue_t& reply)
{
    return makereply(lop_resetperiod, 0, args_t().word(param).word(ms).get(), reply);
}

bool linedev_t::queryperiod(lineperiod_t param, const lvalue_t& reply)
{
    return makereply(lop_queryperiod, 0, args_t().word(param).get(), reply);
}

bool linedev_t::resetgain(linevol_t gain, xword_t level, bool percent, const lvalue_t& reply)
{
    return makereply(lop_resetgain, 0, args_t().word(gain).word(level).flag(percent).get(), reply);
}

bool linedev_t::querygain(linevol_t gain, const lvalue_t& reply)
{
    return makereply(lop_querygain, 0, args_t().word(gain).get(), reply);
}

bool linedev_t::resetcodec(linecodec_t format, xword_t rate, xword_t param2, xword_t param3, const lvalue_t& reply)
{
    return makereply(lop_resetcodec, 0, args_t().word(format).word(rate).word(param2).word(param3).get(), reply);
}

bool linedev_t::querycodec(const lvalue_t& reply)
{
    return makereply(lop_querycodec, 0, variant_t(), reply);
}

bool linedev_t::resetconf(lineconf_t item, xword_t value1, xword_t value2, const lvalue_t& reply)
{
    return makereply(lop_resetconf, 0, args_t().word(item).word(value1).word(value2).get(), reply);
}

bool linedev_t::queryconf(lineconf_t item, const lvalue_t& reply)
{
    return makereply(lop_queryconf, 0, args_t().word(item).get(), reply);
}

bool linedev_t::dropcall(const lvalue_t& reply)
{
    return makereply(lop_dropcall, 0, variant_t(), reply);
}

bool linedev_t::hold(xword_t mask, const lvalue_t& reply)
{
    return makereply(lop_hold, 0, args_t().word(mask).get(), reply);
}

bool linedev_t::unhold(bool flag, const lvalue_t& reply)
{
    return makereply(lop_unhold, 0, args_t().flag(flag).get(), reply);
}

bool linedev_t::pickcall(xword_t mask, const lvalue_t& reply)
{
    return makereply(lop_pickcall, 0, args_t().word(mask).get(), reply);
}

bool linedev_t::acceptcall(xword_t mask, const lvalue_t& reply)
{
    return makereply(lop_acceptcall, 0, args_t().word(mask).get(), reply);
}

namespace {

// The arguments of makecall and dialcall, the number a private copy.
variant_t dialargs(xword_t dialmask, xword_t aftermask, xword_t dialflags, const string_t& number)
{
    string_t text(number);
    text.divorce();
    return args_t().word(dialmask).word(aftermask).word(dialflags).value(text).get();
}

} // namespace

bool linedev_t::makecall(xword_t dialmask, xword_t aftermask, xword_t dialflags, const string_t& number,
                         const lvalue_t& reply)
{
    return makereply(lop_makecall, 0, dialargs(dialmask, aftermask, dialflags, number), reply);
}

bool linedev_t::copyin(xword_t most, const lvalue_t& reply)
{
    return makereply(lop_copyin, 0, args_t().word(most).get(), reply);
}

bool linedev_t::copyout(const string_t& data, const lvalue_t& reply)
{
    string_t text(data);
    // The command is read later on the device thread, when the caller may have changed its string.
    // Divorcing the copy gives the command characters of its own, as dialargs does for the number.
    text.divorce();
    return makereply(lop_copyout, 0, args_t().value(text).get(), reply);
}

bool linedev_t::sendtone(const tone_t& tone, const lvalue_t& reply)
{
    return makereply(lop_sendtone, 0, args_t().value(tone).get(), reply);
}

bool linedev_t::sendtones(const dlist_t& tones, const lvalue_t& reply)
{
    dlist_t list(tones);
    // Detached for the same reason as the text in copyout: the list must not change with the
    // caller's while the command waits in the queue.
    list.detach();
    return makereply(lop_sendtones, 0, args_t().value(list).get(), reply);
}

bool linedev_t::stop(bool abort, const lvalue_t& reply)
{
    return makereply(lop_stop, 0, args_t().flag(abort).get(), reply);
}

bool linedev_t::play(const lvalue_t& reply)
{
    return makereply(lop_play, 0, variant_t(), reply);
}

bool linedev_t::record(const lvalue_t& reply)
{
    return makereply(lop_record, 0, variant_t(), reply);
}

bool linedev_t::select(ucard_t callid, const lvalue_t& reply)
{
    return makereply(lop_select, 0, args_t().card(callid).get(), reply);
}

bool linedev_t::selswap(ucard_t callid, const lvalue_t& reply)
{
    return makereply(lop_selswap, 0, args_t().card(callid).get(), reply);
}

bool linedev_t::seldrop(ucard_t callid, const lvalue_t& reply)
{
    return makereply(lop_seldrop, 0, args_t().card(callid).get(), reply);
}

bool linedev_t::resetreg(xword_t reg, xword_t value, const lvalue_t& reply)
{
    return makereply(lop_resetreg, 0, args_t().word(reg).word(value).get(), reply);
}

bool linedev_t::queryreg(xword_t reg, const lvalue_t& reply)
{
    return makereply(lop_queryreg, 0, args_t().word(reg).get(), reply);
}

bool linedev_t::flashcall(xword_t ms, const lvalue_t& reply)
{
    return makereply(lop_flashcall, 0, args_t().word(ms).get(), reply);
}

bool linedev_t::dialcall(xword_t dialmask, xword_t aftermask, xword_t dialflags, const string_t& number,
                         const lvalue_t& reply)
{
    return makereply(lop_dialcall, 0, dialargs(dialmask, aftermask, dialflags, number), reply);
}

// Queues.

bool linedev_t::postcommand(const variant_t& command, ucard_t& number)
{
    // The number is read into a local and handed out after the post has succeeded, so a rejected
    // command leaves the caller's variable alone. Unlike makereply, this takes a command built
    // elsewhere and must therefore check its layout first.
    ucard_t n = 0;
    if (!isvalid(command, n) || !postcmdnochk(command))
        return false;
    number = n;
    return true;
}

// Hints are the way back from the application to the device: the device thread posts events, the
// application answers a request event with a hint, and the device reads it with fetchhint. Other
// event classes are refused.
bool linedev_t::posthint(const lineevent_t& event)
{
    if (event.evclass != lec_request)
        return false;
    variant_t v;
    eve2vnt(event, v);
    return cti::queues_t::put(m_q->hints, v);
}

bool linedev_t::fetchevent(lineevent_t& event, bool nowait)
{
    variant_t v;
    // False when nothing was taken, in which case event is not written, since the conversion runs
    // only after a successful take.
    return cti::queues_t::take(m_q->events, v, nowait) && vnt2eve(v, event);
}

bool linedev_t::fetchhint(lineevent_t& event, bool nowait)
{
    variant_t v;
    return cti::queues_t::take(m_q->hints, v, nowait) && vnt2eve(v, event);
}

bool linedev_t::awaithint(const period_t& limit)
{
    return m_q->hints.awaitdata(limit);
}

bool linedev_t::postevent(const lineevent_t& event)
{
    variant_t v;
    eve2vnt(event, v);
    return cti::queues_t::put(m_q->events, v);
}

bool linedev_t::postcmdnochk(const variant_t& command)
{
    return cti::queues_t::put(m_q->commands, command);
}

bool linedev_t::fetchcommand(variant_t& command, bool nowait)
{
    return cti::queues_t::take(m_q->commands, command, nowait);
}

bool linedev_t::eve2vnt(const lineevent_t& event, variant_t& out) const
{
    // The order of these six items is a contract with vnt2eve, which reads them back by index:
    // code 0, payload 1, command number 2, command flags 3, operation 4, class 5. The payload is
    // wrapped as one variant item, whatever it holds, so the indexes after it do not shift.
    out = args_t()
              .word(event.code)
              .value(rvalue_t(&event.payload, tid_variant))
              .card(event.command.cmdno)
              .word(event.command.flags)
              .word(static_cast<xword_t>(event.command.code))
              .word(static_cast<xword_t>(event.evclass))
              .get();
    return true;
}

bool linedev_t::vnt2eve(const variant_t& in, lineevent_t& event) const
{
    event.code = itemat<xword_t>(in, 0, tid_xword);
    event.payload = itemat<variant_t>(in, 1, tid_variant);
    event.command.cmdno = itemat<ucard_t>(in, 2, tid_ucard);
    event.command.flags = itemat<xword_t>(in, 3, tid_xword);
    event.command.code = static_cast<lineop_t>(itemat<xword_t>(in, 4, tid_xword));
    event.evclass = static_cast<lineevecl_t>(itemat<xword_t>(in, 5, tid_xword));
    return true;
}

// Commands.

bool linedev_t::draincommands()
{
    return m_q->commands.drain();
}

bool linedev_t::drainevents()
{
    return m_q->events.drain();
}

bool linedev_t::drainhints()
{
    return m_q->hints.drain();
}

bool linedev_t::awaitevent(const period_t& limit)
{
    return m_q->events.awaitdata(limit);
}

bool linedev_t::lockmutex()
{
    return m_q->lock.awaitlock();
}

bool linedev_t::unlockmutex()
{
    return m_q->lock.unlock();
}

ucard_t linedev_t::getnextcmdno()
{
    ucard_t number = 0;
    // A number is drawn for each command built without one; failure raises, so no command goes out
    // under a made-up number.
    if (!m_q->nextnumber(m_counter, number))
        BRM_RAISE(err::failed);
    return number;
}

variant_t linedev_t::makecommand(lineop_t code, xword_t flags, const variant_t& args)
{
    return makecommand(getnextcmdno(), code, flags, args);
}

variant_t linedev_t::makecommand(ucard_t number, lineop_t code, xword_t flags, const variant_t& args)
{
    // Layout of a command: number, operation, flags, arguments. parsecommand and isvalid depend on
    // these positions and types, so the three change together.
    return args_t().card(number).word(code).word(flags).value(rvalue_t(&args, tid_variant)).get();
}

// Returns the number and fills in the rest. The layout is not checked here: the command must come
// from makecommand or have passed isvalid, and runloop sorts out empty ones beforehand.
ucard_t linedev_t::parsecommand(const variant_t& command, lineop_t& code, xword_t& flags, variant_t& args)
{
    code = static_cast<lineop_t>(itemat<xword_t>(command, 1, tid_xword));
    flags = itemat<xword_t>(command, 2, tid_xword);
    args = itemat<variant_t>(command, 3, tid_variant);
    return itemat<ucard_t>(command, 0, tid_ucard);
}

bool linedev_t::isvalid(const variant_t& command, ucard_t& number) const
{
    // The order matters: the count is tested before the types, and the operation is read only once
    // item 1 is known to be a word. More than four items are tolerated. An operation above
    // lop_last is refused, while number is written only for a valid command.
    if (command.getcount() < 4 || !sametype(command.gettypeof(0), tid_ucard) ||
        !sametype(command.gettypeof(1), tid_xword) || !sametype(command.gettypeof(2), tid_xword) ||
        command.gettypeof(3) != tid_variant || itemat<xword_t>(command, 1, tid_xword) > lop_last)
        return false;
    number = itemat<ucard_t>(command, 0, tid_ucard);
    return true;
}

bool linedev_t::makereply(lineop_t code, xword_t flags, const variant_t& args, const lvalue_t& reply)
{
    // linedevcap is an argument, so it is asked on the caller's thread before cti::answer starts;
    // an override must allow for that. The first lambda draws the number, reports it through its
    // reference and builds the command with it, so both carry the same number. The second lambda
    // skips isvalid, as the layout is known to be right.
    return cti::answer(
        reply, linedevcap(code, flags),
        [&](ucard_t& number) {
            number = getnextcmdno();
            return makecommand(number, code, flags, args);
        },
        [&](const variant_t& command) { return postcmdnochk(command); });
}

lineevent_t linedev_t::makeevent(lineevecl_t cls, xword_t code, const linecmdi_t& command)
{
    return lineevent_t(cls, code, command, variant_t::sample());
}

lineevent_t linedev_t::makeevent(lineevecl_t cls, xword_t code, const linecmdi_t& command, const variant_t& payload)
{
    return lineevent_t(cls, code, command, payload);
}

// What a device implementation supplies.

bool linedev_t::probe(linedev_p&) const
{
    return false;
}

bool linedev_t::linewaitproc(const period_t& limit)
{
    // The result of the wait is ignored on purpose of the return value: a timeout is normal and
    // gives true, as false would make runloop return. An override can wait on its hardware as
    // well, but should also notice new commands.
    m_q->commands.awaitdata(limit);
    return true;
}

bool linedev_t::linedevcap(lineop_t, xword_t)
{
    return true;
}

bool linedev_t::linedevproc(const linecmdi_t&, const variant_t&)
{
    // The base carries out nothing, and false ends runloop at the first command. A device must
    // override this and return true for as long as its thread is to go on, even after a command
    // that failed.
    return false;
}

// The device thread.

bool linedev_t::awaitack(const period_t& limit)
{
    // The wake comes before the wait: the device thread may be blocked in linewaitproc for a whole
    // idle period and would acknowledge only after that.
    m_q->wakefor(*this, true);
    return pump_t::awaitack(limit);
}

bool linedev_t::awaitack(bool nowait)
{
    // A waiting call reaches the timed form above, which wakes the thread.
    m_q->wakefor(*this, nowait);
    return pump_t::awaitack(nowait);
}

void linedev_t::threadproc()
{
    // Three steps for runprocedure: set up, run, clean up. In the last, loopend comes before
    // linedevtini, so the loop is closed while the device's own resources still exist.
    cti::runprocedure(
        m_backoff, [this] { return linedevinit(); }, [this] { runloop(); },
        [this] {
            loopend();
            linedevtini();
        });
}

void linedev_t::runloop()
{
    linecmdi_t last;
    // True when the application is still to be told that the queue has run empty. Two queued
    // commands give begin and end for the first, begin and end for the second, then one lme_ready
    // carrying the second. At the start it is true as well, so the first idle pass reports ready
    // with a default command.
    bool ready = true;
    // Read once per run: a changed idle time takes effect when runloop is entered again.
    const period_t idle = getitimeo();
    while (loopstart()) {
        if (!lineidleproc())
            return;
        variant_t command;
        if (fetchcommand(command, true)) {
            // An empty command has no items to parse. Going back to loopstart lets the stop or
            // pause be seen, and since ready is untouched, a wake causes no extra lme_ready.
            if (command.isempty())
                continue; // the wake of a stop or pause
            ready = true;
            lineop_t code = lop_none;
            xword_t flags = 0;
            variant_t args;
            const ucard_t number = parsecommand(command, code, flags, args);
            last = linecmdi_t(number, flags, code);
            // Begin, work and end are tied to one another: if linedevproc answers false, no
            // lme_cmdend is posted and the loop is left, so the application can see a begin
            // without an end.
            if (!postevent(makeevent(lec_message, lme_cmdbeg, last)) || !linedevproc(last, args) ||
                !postevent(makeevent(lec_message, lme_cmdend, last)))
                return;
            // Reset only after a command has gone through completely, so a run that breaks off
            // earlier leaves the value that runprocedure was given.
            m_backoff = 0;
            continue;
        }
        if (ready && !postevent(makeevent(lec_message, lme_ready, last)))
            return;
        if (!linewaitproc(idle))
            return;
        // Cleared after the wait, so further idle passes stay silent until a command sets it
        // again.
        ready = false;
    }
}

} // namespace brm
