// ctiwav: the wave device thread, its request methods and queues, and the
// conversions of positions, capabilities and formats to and from their
// variants. The sound device is in ctiwav.snd.cpp.
#include "brumel/tel/ctiwav.h"

#include "brumel/tel/ctildv.int.h"

#include <cstdint>
#include <string>

namespace brm {

using cti::args_t;
using cti::itemat;
using cti::readat;

namespace {

// The device part of a command that names no audio device.
waveid_t nodevice(xword_t kind)
{
    // ping and sync pass kind 0, which is also the number of wt_input, so for them the kind says
    // nothing; querydevices passes the kind it asks about.
    waveid_t id;
    id.handle = 0;
    id.devno = 0;
    id.kind = kind;
    return id;
}

// Widens through intptr_t, so the sign is kept: -1 becomes a handle with every bit set, and
// fromhdl turns that back into -1.
hdl_t tohdl(int32_t handle)
{
    return reinterpret_cast<hdl_t>(static_cast<intptr_t>(handle));
}

// Keeps the low 32 bits only, which is lossless for handles that came from tohdl.
int32_t fromhdl(hdl_t h)
{
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(h));
}

string_t totext(const std::string& s)
{
    return string_t(strhdl_t(s.data(), 1, static_cast<xword_t>(s.size())));
}

std::string fromtext(const string_t& s)
{
    // Each ordinal is narrowed to one char, so one above 255 would keep just its low eight bits:
    // 0x141 would come back as 0x41.
    std::string out;
    for (xword_t i = 0; i < s.getlength(); ++i)
        out += static_cast<char>(s.getord(i));
    return out;
}

// Relies on wt_auxiliary being the highest kind; a kind added after it must move this bound, or
// the capability conversions will raise for it.
bool iswavekind(xword_t kind)
{
    return kind <= wt_auxiliary;
}

} // namespace

const wavedev_t& wavedev_t::sample()
{
    static const wavedev_t s;
    return s;
}

wavedev_t::wavedev_t() : wavedev_t(0, 0) {}

wavedev_t::wavedev_t(xword_t stacksize, xword_t waveno)
    : pump_t(stacksize, waveno, false), m_q(std::make_unique<cti::queues_t>())
{
}

// The copy gets its own queues_t, copied from the other's, and its counter goes on from the same
// number, so both devices can hand out equal command numbers. The backoff is not copied and starts
// at 0.
wavedev_t::wavedev_t(const wavedev_t& other)
    : pump_t(other), m_counter(other.m_counter), m_q(std::make_unique<cti::queues_t>(*other.m_q))
{
}

// Defaulted here because the header only declares queues_t, and unique_ptr needs the complete type
// to delete it.
wavedev_t::~wavedev_t() noexcept(false) = default;

wavedev_t& wavedev_t::operator=(const wavedev_t& other)
{
    if (this == &other)
        return *this;
    pump_t::operator=(other);
    // The queues are assigned into the existing queues_t, so a reference from getcommands stays
    // valid. The backoff is left alone, as it belongs to this device's own thread.
    m_counter = other.m_counter;
    *m_q = *other.m_q;
    return *this;
}

// Request methods.

bool wavedev_t::ping(xword_t value, const lvalue_t& reply)
{
    // The pattern of all request methods: pack the arguments in the order the command expects,
    // then let makereply decide by the reply whether a command is made and posted.
    return makereply(wop_ping, 0, args_t().word(value).get(), nodevice(0), reply);
}

bool wavedev_t::sync(xword_t tag, xword_t delay, const lvalue_t& reply)
{
    return makereply(wop_sync, 0, args_t().word(tag).word(delay).get(), nodevice(0), reply);
}

bool wavedev_t::open(const waveid_t& device, xword_t flags, const waveformat_t& format, const lvalue_t& reply)
{
    variant_t f;
    if (!fmt2vnt(format, f))
        return false;
    // The format travels as one nested variant, argument 1 after the flags.
    return makereply(wop_open, 0, args_t().word(flags).value(rvalue_t(&f, tid_variant)).get(), device, reply);
}

bool wavedev_t::close(const waveid_t& device, const lvalue_t& reply)
{
    return makereply(wop_close, 0, variant_t(), device, reply);
}

bool wavedev_t::copyin(const waveid_t& device, xword_t size, const lvalue_t& reply)
{
    return makereply(wop_copyin, 0, args_t().word(size).get(), device, reply);
}

bool wavedev_t::copyout(const waveid_t& device, xword_t loops, const buffer_t& data, const lvalue_t& reply)
{
    // The command outlives this call on the queue, so it is built from a divorced copy and not
    // from the caller's buffer. The copy is made before makereply looks at the reply, so a
    // capability-only request pays for it too.
    buffer_t copy(data);
    copy.divorce();
    return makereply(wop_copyout, 0, args_t().word(loops).value(rvalue_t(&copy, tid_buffer)).get(), device, reply);
}

bool wavedev_t::stopio(const waveid_t& device, const lvalue_t& reply)
{
    return makereply(wop_stopio, 0, variant_t(), device, reply);
}

bool wavedev_t::startio(const waveid_t& device, const lvalue_t& reply)
{
    return makereply(wop_startio, 0, variant_t(), device, reply);
}

bool wavedev_t::resetio(const waveid_t& device, const lvalue_t& reply)
{
    return makereply(wop_resetio, 0, variant_t(), device, reply);
}

bool wavedev_t::breakio(const waveid_t& device, const lvalue_t& reply)
{
    return makereply(wop_breakio, 0, variant_t(), device, reply);
}

bool wavedev_t::querycap(const waveid_t& device, const lvalue_t& reply)
{
    return makereply(wop_querycap, 0, variant_t(), device, reply);
}

bool wavedev_t::querypos(const waveid_t& device, const lvalue_t& reply)
{
    return makereply(wop_querypos, 0, variant_t(), device, reply);
}

bool wavedev_t::queryvol(const waveid_t& device, xword_t selector, const lvalue_t& reply)
{
    return makereply(wop_queryvol, 0, args_t().word(selector).get(), device, reply);
}

bool wavedev_t::querydevices(wavetype_t kind, const lvalue_t& reply)
{
    // The kind travels in the device part of the command; the argument variant stays empty.
    return makereply(wop_querydevices, 0, variant_t(), nodevice(kind), reply);
}

bool wavedev_t::queryrate(const waveid_t& device, const lvalue_t& reply)
{
    return makereply(wop_queryrate, 0, variant_t(), device, reply);
}

bool wavedev_t::querypitch(const waveid_t& device, const lvalue_t& reply)
{
    return makereply(wop_querypitch, 0, variant_t(), device, reply);
}

bool wavedev_t::updatevol(const waveid_t& device, xword_t selector, xword_t volume, const lvalue_t& reply)
{
    return makereply(wop_updatevol, 0, args_t().word(selector).word(volume).get(), device, reply);
}

bool wavedev_t::updaterate(const waveid_t& device, xword_t rate, const lvalue_t& reply)
{
    return makereply(wop_updaterate, 0, args_t().word(rate).get(), device, reply);
}

bool wavedev_t::updatepitch(const waveid_t& device, xword_t pitch, const lvalue_t& reply)
{
    return makereply(wop_updatepitch, 0, args_t().word(pitch).get(), device, reply);
}

// Queues.

bool wavedev_t::postcommand(const variant_t& command, ucard_t& number)
{
    // The number is the one already inside the command, not a new one. It goes through a local, so
    // the caller's variable is unchanged when the check or the post fails.
    ucard_t n = 0;
    if (!isvalid(command, n) || !postcmdnochk(command))
        return false;
    number = n;
    return true;
}

bool wavedev_t::fetchevent(waveevent_t& event, bool nowait)
{
    variant_t v;
    // The variant is decoded only after a successful take, as vnt2eve does not check for missing
    // elements.
    return cti::queues_t::take(m_q->events, v, nowait) && vnt2eve(v, event);
}

bool wavedev_t::awaitevent(const period_t& limit)
{
    // This takes nothing off the queue, so with several readers another thread may fetch the event
    // first, and a later fetchevent without waiting can still answer false.
    return m_q->events.awaitdata(limit);
}

bool wavedev_t::fetchhint(waveevent_t& event, bool nowait)
{
    variant_t v;
    // Hints use the same variant layout as events, hence the same decoder.
    return cti::queues_t::take(m_q->hints, v, nowait) && vnt2eve(v, event);
}

bool wavedev_t::postevent(const waveevent_t& event)
{
    variant_t v;
    eve2vnt(event, v);
    return cti::queues_t::put(m_q->events, v);
}

bool wavedev_t::postcmdnochk(const variant_t& command)
{
    // Nothing is checked here, and parsecommand does not check either: a command must come from
    // makecommand or have passed isvalid. An empty variant is not run; runloop takes it for a
    // wake.
    return cti::queues_t::put(m_q->commands, command);
}

bool wavedev_t::fetchcommand(variant_t& command, bool nowait)
{
    return cti::queues_t::take(m_q->commands, command, nowait);
}

// Commands and events.

bool wavedev_t::draincommands()
{
    return m_q->commands.drain();
}

bool wavedev_t::drainevents()
{
    return m_q->events.drain();
}

bool wavedev_t::drainhints()
{
    return m_q->hints.drain();
}

mqueue_t& wavedev_t::getcommands()
{
    // The queue is owned by m_q, so the reference must not outlive the device.
    return m_q->commands;
}

bool wavedev_t::lockmutex()
{
    return m_q->lock.awaitlock();
}

bool wavedev_t::unlockmutex()
{
    return m_q->lock.unlock();
}

ucard_t wavedev_t::getnextcmdno()
{
    ucard_t number = 0;
    // Raises rather than returning 0, so no command is ever built without a number of its own.
    if (!m_q->nextnumber(m_counter, number))
        BRM_RAISE(err::failed);
    return number;
}

variant_t wavedev_t::makecommand(waveop_t code, xword_t flags, const waveid_t& device, const variant_t& args)
{
    // Uses up a command number even if the caller never posts the result.
    return makecommand(getnextcmdno(), code, flags, device, args);
}

variant_t wavedev_t::makecommand(ucard_t number, waveop_t code, xword_t flags, const waveid_t& device,
                                 const variant_t& args)
{
    // Device and arguments are each nested as one variant, so a command has five elements whatever
    // its code. isvalid and parsecommand depend on this.
    variant_t dev;
    dev2vnt(device, dev);
    return args_t()
        .card(number)
        .word(code)
        .word(flags)
        .value(rvalue_t(&dev, tid_variant))
        .value(rvalue_t(&args, tid_variant))
        .get();
}

ucard_t wavedev_t::parsecommand(const variant_t& command, waveop_t& code, xword_t& flags, waveid_t& device,
                                variant_t& args)
{
    // Expects a command that isvalid would accept. For example {12, 1, 0, device, {7}} is a ping:
    // code 1, flags 0, arguments {7}, and 12 is returned as the number.
    code = static_cast<waveop_t>(itemat<xword_t>(command, 1, tid_xword));
    flags = itemat<xword_t>(command, 2, tid_xword);
    vnt2dev(itemat<variant_t>(command, 3, tid_variant), device);
    args = itemat<variant_t>(command, 4, tid_variant);
    return itemat<ucard_t>(command, 0, tid_ucard);
}

bool wavedev_t::isvalid(const variant_t& command, ucard_t& number) const
{
    // The count is tested first so that the later indexes exist. Elements beyond the fifth are
    // ignored, the inside of the device variant is not examined, and the code has only an upper
    // bound: 0, 11 and 12 pass and are left to wavedevproc.
    if (command.getcount() < 5 || !sametype(command.gettypeof(0), tid_ucard) ||
        !sametype(command.gettypeof(1), tid_xword) || !sametype(command.gettypeof(2), tid_xword) ||
        command.gettypeof(3) != tid_variant || command.gettypeof(4) != tid_variant ||
        itemat<xword_t>(command, 1, tid_xword) > wop_last)
        return false;
    number = itemat<ucard_t>(command, 0, tid_ucard);
    return true;
}

bool wavedev_t::makereply(waveop_t code, xword_t flags, const variant_t& args, const waveid_t& device,
                          const lvalue_t& reply)
{
    // wavedevcheck is evaluated before answer is entered, so it runs on the requesting thread for
    // every kind of reply.
    return cti::answer(
        reply, wavedevcheck(code, flags),
        [&](ucard_t& number) {
            // Drawn inside the callback, so a request that builds no command uses up no number.
            // Passing it out through the reference lets answer report it.
            number = getnextcmdno();
            return makecommand(number, code, flags, device, args);
        },
        [&](const variant_t& command) { return postcmdnochk(command); });
}

waveevent_t wavedev_t::makeevent(waveevecl_t cls, xword_t code, const wavecmdi_t& command)
{
    return waveevent_t(cls, code, command, variant_t::sample());
}

waveevent_t wavedev_t::makeevent(waveevecl_t cls, xword_t code, const wavecmdi_t& command, const variant_t& payload)
{
    return waveevent_t(cls, code, command, payload);
}

bool wavedev_t::vnt2dev(const variant_t& in, waveid_t& device)
{
    // Elements are read without a type check and the result is always true, so callers cannot
    // detect a malformed device variant by it.
    device.handle = fromhdl(itemat<hdl_t>(in, 0, tid_hdl));
    device.devno = itemat<xword_t>(in, 1, tid_xword);
    device.kind = itemat<xword_t>(in, 2, tid_xword);
    return true;
}

bool wavedev_t::dev2vnt(const waveid_t& device, variant_t& out)
{
    const hdl_t h = tohdl(device.handle);
    out = args_t().value(rvalue_t(&h, tid_hdl)).word(device.devno).word(device.kind).get();
    return true;
}

bool wavedev_t::vnt2eve(const variant_t& in, waveevent_t& event)
{
    event.code = itemat<xword_t>(in, 0, tid_xword);
    event.payload = itemat<variant_t>(in, 1, tid_variant);
    // An event holds flags before code, while a command holds code before flags; do not swap these
    // to match parsecommand. Assigning a fresh wavecmdi_t also replaces whatever device id the
    // caller's event had.
    event.command = wavecmdi_t(itemat<ucard_t>(in, 2, tid_ucard), itemat<xword_t>(in, 3, tid_xword),
                               itemat<xword_t>(in, 4, tid_xword));
    event.evclass = static_cast<waveevecl_t>(itemat<xword_t>(in, 5, tid_xword));
    return true;
}

bool wavedev_t::eve2vnt(const waveevent_t& event, variant_t& out)
{
    // The order must match the indexes in vnt2eve, with the class last as element 5.
    out = args_t()
              .word(event.code)
              .value(rvalue_t(&event.payload, tid_variant))
              .card(event.command.cmdno)
              .word(event.command.flags)
              .word(event.command.code)
              .word(static_cast<xword_t>(event.evclass))
              .get();
    return true;
}

// Records.

bool wavedev_t::pos2vnt(const wavepos_t& pos, variant_t& out)
{
    // Checked before out is written, so a raise leaves it as it was.
    if (pos.kind < 1 || pos.kind > 6)
        BRM_RAISE(err::failed);
    args_t v;
    v.word(pos.kind);
    // The kind decides the layout: kind 3 at 1:02:03, frame 4, 25 frames per second gives {3, 1,
    // 2, 3, 4, 25}, while kind 2 with value 44100 gives {2, 44100}.
    if (pos.kind == 3) {
        for (const word1_t b : {pos.hour, pos.minute, pos.second, pos.frame, pos.fps})
            v.value(rvalue_t(&b, tid_word1));
    } else {
        v.word(pos.value);
    }
    out = v.get();
    return true;
}

bool wavedev_t::vnt2pos(const variant_t& in, wavepos_t& pos)
{
    xword_t kind = 0;
    if (!readat(in, 0, tid_xword, kind))
        return false;
    if (kind < 1 || kind > 6)
        BRM_RAISE(err::failed);
    // Filled apart and assigned at the end, so a false answer never leaves pos half written.
    wavepos_t p;
    p.kind = kind;
    if (kind == 3) {
        // Listed in element order; part i is read from element i + 1 because element 0 is the
        // kind.
        word1_t* const parts[] = {&p.hour, &p.minute, &p.second, &p.frame, &p.fps};
        for (xword_t i = 0; i < 5; ++i)
            if (!readat(in, i + 1, tid_word1, *parts[i]))
                return false;
    } else if (!readat(in, 1, tid_xword, p.value)) {
        return false;
    }
    pos = p;
    return true;
}

bool wavedev_t::cap2vnt(const wavecap_t& caps, variant_t& out)
{
    // The kind must be known before writing, since it decides between six and eight elements and
    // vnt2cap reads it back to choose the same way.
    if (!iswavekind(caps.id.kind))
        BRM_RAISE(err::failed);
    variant_t dev;
    dev2vnt(caps.id, dev);
    string_t name = totext(caps.name);
    // The text was built from the bytes of caps.name, so it is divorced before it goes into a
    // variant that may outlive caps.
    name.divorce();
    args_t v;
    v.word(caps.manufacturer).word(caps.product).word(caps.version).word(caps.support);
    v.value(rvalue_t(&dev, tid_variant)).value(name);
    if (caps.id.kind != wt_auxiliary)
        v.word(caps.channels).word(caps.formats);
    out = v.get();
    return true;
}

bool wavedev_t::vnt2cap(const variant_t& in, wavecap_t& caps)
{
    wavecap_t c;
    variant_t dev;
    string_t name;
    if (!readat(in, 0, tid_xword, c.manufacturer) || !readat(in, 1, tid_xword, c.product) ||
        !readat(in, 2, tid_xword, c.version) || !readat(in, 3, tid_xword, c.support) ||
        !readat(in, 4, tid_variant, dev) || !readat(in, 5, tid_string, name))
        return false;
    // The kind sits inside the nested device, so that is decoded before deciding whether elements
    // 6 and 7 are expected.
    vnt2dev(dev, c.id);
    c.name = fromtext(name);
    if (!iswavekind(c.id.kind))
        BRM_RAISE(err::failed);
    // For an auxiliary device channels and formats keep the defaults of wavecap_t.
    if (c.id.kind != wt_auxiliary && (!readat(in, 6, tid_xword, c.channels) || !readat(in, 7, tid_xword, c.formats)))
        return false;
    caps = c;
    return true;
}

bool wavedev_t::fmt2vnt(const waveformat_t& format, variant_t& out)
{
    variant_t positions(format.positions);
    // Works on a detached copy, so the caller's format is not modified.
    positions.detach();
    // Fields are passed on as given, neither computed nor compared. For 16-bit stereo at 44100 the
    // elements from validbits on would be 16, 16, 176400, 44100, 4: average bytes come before the
    // rate, and valid bits before bits.
    out = args_t()
              .word(format.code)
              .word(format.channels)
              .value(rvalue_t(&positions, tid_variant))
              .word(format.validbits)
              .word(format.bits)
              .word(format.avgbytes)
              .word(format.rate)
              .word(format.align)
              .get();
    return true;
}

bool wavedev_t::vnt2fmt(const variant_t& in, waveformat_t& format)
{
    waveformat_t f;
    if (!readat(in, 0, tid_xword, f.code) || !readat(in, 1, tid_xword, f.channels) ||
        !readat(in, 2, tid_variant, f.positions) || !readat(in, 3, tid_xword, f.validbits) ||
        !readat(in, 4, tid_xword, f.bits) || !readat(in, 5, tid_xword, f.avgbytes) ||
        !readat(in, 6, tid_xword, f.rate) || !readat(in, 7, tid_xword, f.align))
        return false;
    // Reached only when all eight elements were read, so format is replaced whole or not at all.
    format = f;
    return true;
}

// What a device implementation supplies.

bool wavedev_t::wavedevcheck(waveop_t, xword_t)
{
    return true;
}

bool wavedev_t::wavedevproc(const wavecmdi_t&, const variant_t&)
{
    // False ends runloop, so a device that does not override this stops its run at the first
    // command, after begun and without ended.
    return false;
}

bool wavedev_t::wavewaitproc()
{
    // The result is ignored on purpose: the loop fetches without waiting next, so a return with
    // nothing queued just leads to another idle pass.
    m_q->commands.awaitdata(false);
    return true;
}

// The device thread.

bool wavedev_t::awaitack(const period_t& limit)
{
    // The wake must come before the wait: a device thread blocked in wavewaitproc cannot
    // acknowledge until something arrives on its command queue.
    m_q->wakefor(*this, true);
    return pump_t::awaitack(limit);
}

bool wavedev_t::awaitack(bool nowait)
{
    // A waiting call reaches the timed form above, which wakes the thread.
    m_q->wakefor(*this, nowait);
    return pump_t::awaitack(nowait);
}

void wavedev_t::threadproc()
{
    // wavedevinit, runloop and the ending steps are handed over as callbacks together with the
    // backoff, which runloop sets back to 0 after each completed command.
    cti::runprocedure(
        m_backoff, [this] { return wavedevinit(); }, [this] { runloop(); },
        [this] {
            loopend();
            wavedevtini();
        });
}

void wavedev_t::runloop()
{
    // Stays at its defaults until the first command, so the first ready event of a run may belong
    // to no command.
    wavecmdi_t last;
    bool ready = true;
    while (loopstart()) {
        // Runs on every pass, before commands as well as before waits, so work done here also
        // advances while commands keep coming.
        if (!waveidleproc())
            return;
        variant_t command;
        // Never waits here; an empty queue has to fall through to the ready event and
        // wavewaitproc.
        if (fetchcommand(command, true)) {
            // Going back to loopstart lets the stop or pause take effect. ready is not set, so a
            // wake does not cause a second ready event.
            if (command.isempty())
                continue; // the wake of a stop or pause
            ready = true;
            waveop_t code = wop_none;
            xword_t flags = 0;
            waveid_t device;
            variant_t args;
            const ucard_t number = parsecommand(command, code, flags, device, args);
            last = wavecmdi_t(number, flags, code);
            // The constructor takes no device, so it is set separately; wavedevproc finds its
            // target here.
            last.id = device;
            // The order gives begun, the command's own events, then ended. If a post fails or
            // wavedevproc answers false, the run ends at once, and a failed command has no ended
            // event.
            if (!postevent(makeevent(wec_message, wme_begun, last)) || !wavedevproc(last, args) ||
                !postevent(makeevent(wec_message, wme_ended, last)))
                return;
            m_backoff = 0;
            continue;
        }
        // One ready event per idle stretch: two queued commands give begun, ended, begun, ended,
        // ready. Further idle passes, as with a derived device that waits only briefly, post none
        // until another command has run.
        if (ready && !postevent(makeevent(wec_message, wme_ready, last)))
            return;
        ready = false;
        if (!wavewaitproc())
            return;
    }
}

} // namespace brm
