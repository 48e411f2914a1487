// ctildv.app: the line application: its loops over the device's event
// queue and the dispatch of each event to its handler.
#include "brumel/tel/ctildv.h"

#include "brumel/tel/ctildv.int.h"

namespace brm {

namespace {

// How long the default idle step waits for an event.
const period_t idle_wait(50, iv_millisecond);

} // namespace

const lineapp_t& lineapp_t::sample()
{
    static const lineapp_t s;
    return s;
}

// The copy takes the flags, the relay word, the three identity texts and the device handle. The
// lock is not in the list, so each application guards its own handle with a lock of its own.
lineapp_t::lineapp_t(const lineapp_t& other)
    : m_flags(other.m_flags), m_relay(other.m_relay), m_vendor(other.m_vendor), m_firmware(other.m_firmware),
      m_chipset(other.m_chipset), m_device(other.m_device)
{
}

lineapp_t& lineapp_t::operator=(const lineapp_t& other)
{
    if (this == &other)
        return *this;
    m_flags = other.m_flags;
    m_relay = other.m_relay;
    m_vendor = other.m_vendor;
    m_firmware = other.m_firmware;
    m_chipset = other.m_chipset;
    // The handle goes in last and by way of setdevicelocked, so that a copydevice on another
    // thread does not read it while it is being replaced.
    setdevicelocked(other.m_device);
    return *this;
}

// The device is a thread object that every copy of the application shares:
// it is reached in place, never through a private copy.
linedev_t* lineapp_t::getdevptr(bool nilok)
{
    // With nilok a nil handle becomes a null pointer, which startexec, step and loopuntil turn
    // into a false result. Without it the nil handle raises, for callers that have already made
    // sure of a device.
    if (m_device.isnil()) {
        if (nilok)
            return nullptr;
        BRM_RAISE(err::nilhandle);
    }
    return const_cast<linedev_t*>(m_device.getobjhdl(false));
}

const linedev_t* lineapp_t::getdevhdl(bool nilok) const
{
    return m_device.getobjhdl(nilok);
}

void lineapp_t::setdevice(const linedev_p& device)
{
    // A device that has started may not be exchanged, as the loops below work on a raw pointer or
    // fetch from the current handle on every pass. A nil handle, or a device not yet started, can
    // be replaced.
    if (hasdevice() && getdevhdl(false)->hasstarted())
        BRM_RAISE(err::already);
    setdevicelocked(device);
}

// An owner that is no framework thread cannot take the lock; the owners
// that other threads wait beside are framework threads.
void lineapp_t::setdevicelocked(const linedev_p& device)
{
    // The result is kept because the assignment happens whether or not the lock was taken, and
    // only a lock that was really taken may be released.
    const bool held = m_devlock.awaitlock();
    m_device = device;
    if (held)
        m_devlock.unlock();
}

linedev_p lineapp_t::copydevice() const
{
    // A nil result has two meanings here, that no device is set or that the lock could not be
    // taken, and the caller cannot tell them apart.
    if (!m_devlock.awaitlock())
        return linedev_p();
    linedev_p device = m_device;
    m_devlock.unlock();
    return device;
}

bool lineapp_t::startexec()
{
    linedev_t* dev = getdevptr(true);
    if (!dev)
        return false;
    // A device that already runs is not started a second time. The state is asked again
    // afterwards, so a successful start request alone does not count: the device must report
    // itself as started.
    if (!dev->hasstarted() && !dev->control(ctl_start, true))
        return false;
    return dev->hasstarted();
}

bool lineapp_t::execute()
{
    if (!hasdevice() || !startexec())
        return false;
    // The body runs at least once before endexec is asked. Events are fetched without waiting, so
    // every empty pass reaches doidle, which does the waiting. What dispatch returns is dropped: a
    // handler that answers false does not end the loop, while an exception from one does leave it.
    do {
        lineevent_t event;
        if (getdevptr(false)->fetchevent(event, true))
            dispatch(event);
        else
            doidle();
    } while (!endexec());
    return true;
}

// Handles at most one event and does not start the device. False can mean no device, no event or a
// handler that answered false, so it is no proof that the queue was empty; callers that must know
// can look at event.
bool lineapp_t::step(bool nowait, lineevent_t& event)
{
    linedev_t* dev = getdevptr(true);
    return dev && dev->fetchevent(event, nowait) && dispatch(event);
}

bool lineapp_t::step(bool nowait)
{
    lineevent_t event;
    return step(nowait, event);
}

void lineapp_t::doidle()
{
    // Without a device this returns at once instead of waiting. With one, the wait is on the event
    // queue, so an arriving event can cut it short.
    if (linedev_t* dev = getdevptr(true))
        dev->awaitevent(idle_wait);
}

// One pass of both loopuntil forms: fetch, handle, then compare. The event is handled whether or
// not it matches, so nothing is lost while a caller waits for something else. Handlers get the
// event by reference, and the comparison sees it as they left it.
bool lineapp_t::loopstep(linedev_t& dev, xword_t classmask, xword_t codemask, lineevent_t& event)
{
    if (!dev.fetchevent(event, true)) {
        doidle();
        return false;
    }
    dispatch(event);
    // Both masks must share a bit with the event. Class 1 and code 4 match masks 3 and 6, as 1 & 3
    // is 1 and 4 & 6 is 4; with a code mask of 2 the result is 4 & 2 = 0 and the loop goes on. A
    // mask of 0, or a code of 0, therefore cannot match.
    return (static_cast<xword_t>(event.evclass) & classmask) != 0 && (event.code & codemask) != 0;
}

bool lineapp_t::loopuntil(xword_t classmask, xword_t codemask)
{
    linedev_t* dev = getdevptr(true);
    if (!dev)
        return false;
    lineevent_t event;
    // There is no time limit and endexec is not asked: without a matching event this ends only by
    // an exception. Use the form with a limit where the event may fail to come.
    while (!loopstep(*dev, classmask, codemask, event))
        continue;
    return true;
}

bool lineapp_t::loopuntil(xword_t classmask, xword_t codemask, const period_t& limit)
{
    lineevent_t event;
    return loopuntil(classmask, codemask, limit, event);
}

bool lineapp_t::loopuntil(xword_t classmask, xword_t codemask, const period_t& limit, lineevent_t& event)
{
    linedev_t* dev = getdevptr(true);
    if (!dev)
        return false;
    const date_t since = date_t::getnow(true);
    // The limit is tested between passes and does not interrupt one. With a limit of 200 ms, a
    // pass that begins at 190 ms and idles for the default 50 ms ends near 240 ms. After a false
    // result event may still hold the last event handled, one that did not match.
    while (!since.haselapsed(limit))
        if (loopstep(*dev, classmask, codemask, event))
            return true;
    return false;
}

bool lineapp_t::dispatch(lineevent_t& event)
{
    switch (event.evclass) {
    case lec_device:
        return ondevevent(event);
    case lec_message:
        return onmsgevent(event);
    case lec_request:
        return onreqevent(event);
    case lec_extended:
        return onextevent(event);
    }
    // Reached when the class is none of the four. The switches on the event code below work the
    // same way: each known code returns from its case, so a new code needs a case here or it
    // raises.
    BRM_RAISE(err::failed);
}

bool lineapp_t::ondevevent(lineevent_t& e)
{
    switch (e.code) {
    case lde_eod: return oneod(e);
    case lde_rgba: return onrgba(e);
    case lde_sits: return onsits(e);
    case lde_ring: return onring(e);
    case lde_busy: return onbusy(e);
    case lde_cedrb: return oncedrb(e);
    case lde_cedrr: return oncedrr(e);
    case lde_cedre: return oncedre(e);
    case lde_dtmfb: return ondtmfb(e);
    case lde_dtmfr: return ondtmfr(e);
    case lde_dtmfe: return ondtmfe(e);
    case lde_dring: return ondring(e);
    case lde_faxin: return onfaxin(e);
    case lde_faxans: return onfaxans(e);
    case lde_sorbxa: return onsorbxa(e);
    case lde_prehup: return onprehup(e);
    case lde_preeom: return onpreeom(e);
    case lde_lcintr: return onlcintr(e);
    case lde_lcpolr: return onlcpolr(e);
    case lde_rxorun: return onrxorun(e);
    case lde_txurun: return ontxurun(e);
    case lde_datain: return ondatain(e);
    case lde_lponhk: return onlponhk(e);
    case lde_xponhk: return onxponhk(e);
    case lde_xpoffhk: return onxpoffhk(e);
    case lde_lpoffhk: return onlpoffhk(e);
    case lde_dataans: return ondataans(e);
    case lde_unknown: return onunknown(e);
    case lde_dialtone: return ondialtone(e);
    case lde_ringback: return onringback(e);
    }
    BRM_RAISE(err::failed);
}

bool lineapp_t::onmsgevent(lineevent_t& e)
{
    switch (e.code) {
    case lme_ready: return onmsgready(e);
    case lme_cmdbeg: return onmsgcmdbeg(e);
    case lme_cmdend: return onmsgcmdend(e);
    case lme_rdfail: return onmsgrdfail(e);
    case lme_wrfail: return onmsgwrfail(e);
    case lme_pingok: return onmsgpingok(e);
    case lme_syncok: return onmsgsyncok(e);
    case lme_unkcmd: return onmsgunkcmd(e);
    case lme_wedged: return onmsgwedged(e);
    case lme_cmdfail: return onmsgcmdfail(e);
    case lme_cmdsucc: return onmsgcmdsucc(e);
    case lme_cmdcanc: return onmsgcmdcanc(e);
    case lme_rlymodf: return onmsgrlymodf(e);
    case lme_hookswt: return onmsghookswt(e);
    case lme_unwedged: return onmsgunwedged(e);
    }
    BRM_RAISE(err::failed);
}

bool lineapp_t::onreqevent(lineevent_t& e)
{
    if (e.code == lre_yesno)
        return onreqyesno(e);
    BRM_RAISE(err::failed);
}

bool lineapp_t::onextevent(lineevent_t& e)
{
    switch (e.code) {
    case lxe_bong: return onbong(e);
    case lxe_cidcw: return oncidcw(e);
    case lxe_callw: return oncallw(e);
    case lxe_tmark: return ontmark(e);
    case lxe_pktctl: return onpktctl(e);
    case lxe_bautdd: return onbautdd(e);
    case lxe_edttdd: return onedttdd(e);
    case lxe_bhlcvd: return onbhlcvd(e);
    case lxe_stutdt: return onstutdt(e);
    case lxe_reorder: return onreorder(e);
    case lxe_v21ch2f: return onv21ch2f(e);
    case lxe_castone: return oncastone(e);
    case lxe_lostdata: return onlostdata(e);
    }
    BRM_RAISE(err::failed);
}

bool lineapp_t::onmsgpingok(lineevent_t& e)
{
    // An answer without a payload is accepted and changes nothing. Otherwise item 0 names the
    // identity and item 1 is its text; both are read before any member is written, and an identity
    // not listed below is ignored with a true result.
    if (e.payload.isempty())
        return true;
    xword_t item = 0;
    string_t text;
    if (!cti::readat(e.payload, 0, tid_xword, item) || !cti::readat(e.payload, 1, tid_string, text))
        return false;
    switch (item) {
    case lid_vendor:
        m_vendor = text;
        break;
    case lid_chipset:
        m_chipset = text;
        break;
    case lid_firmware:
        m_firmware = text;
        break;
    default:
        break;
    }
    return true;
}

bool lineapp_t::onmsgrlymodf(lineevent_t& e)
{
    return cti::readat(e.payload, 0, tid_xword, m_relay);
}

bool lineapp_t::onmsghookswt(lineevent_t& e)
{
    // Read into a local first, so that an unreadable payload leaves the offhook flag as it was.
    bool on = false;
    if (!cti::readat(e.payload, 0, tid_bool1, on))
        return false;
    setflags(offhook, on);
    return true;
}

bool lineapp_t::onreqyesno(lineevent_t& e)
{
    linedev_t* dev = getdevptr(true);
    if (!dev)
        return false;
    // The default answer is no. The same event goes back with its class and command untouched and
    // its payload replaced by the flag; posthint accepts it because its class is still
    // lec_request.
    e.payload = cti::args_t().flag(false).get();
    dev->posthint(e);
    return true;
}

// Selects by the operation in e.command, not by e.code: the begin and end events of a command
// share the operation and differ in their code. The state s is handed through unchanged. An event
// that carries lop_none raises just like an unknown operation.
bool lineapp_t::onmsgcmd(lcmdstate_t s, lineevent_t& e)
{
    switch (e.command.code) {
    case lop_ping: return onping(s, e);
    case lop_sync: return onsync(s, e);
    case lop_resetrelay: return onrstrelay(s, e);
    case lop_queryrelay: return onqryrelay(s, e);
    case lop_resetevmask: return onrstevmask(s, e);
    case lop_queryevmask: return onqryevmask(s, e);
    case lop_resetfeature: return onrstfeature(s, e);
    case lop_queryfeature: return onqryfeature(s, e);
    case lop_resetperiod: return onrstperiod(s, e);
    case lop_queryperiod: return onqryperiod(s, e);
    case lop_resetgain: return onrstgain(s, e);
    case lop_querygain: return onqrygain(s, e);
    case lop_resetcodec: return onrstcodec(s, e);
    case lop_querycodec: return onqrycodec(s, e);
    case lop_resetconf: return onrstconf(s, e);
    case lop_queryconf: return onqryconf(s, e);
    case lop_dropcall: return ondropcall(s, e);
    case lop_hold: return onhold(s, e);
    case lop_unhold: return onunhold(s, e);
    case lop_pickcall: return onpickcall(s, e);
    case lop_acceptcall: return onacceptcall(s, e);
    case lop_makecall: return onmakecall(s, e);
    case lop_copyin: return oncopyin(s, e);
    case lop_copyout: return oncopyout(s, e);
    case lop_sendtone: return onsendtone(s, e);
    case lop_sendtones: return onsendtones(s, e);
    case lop_stop: return onstop(s, e);
    case lop_play: return onplay(s, e);
    case lop_record: return onrecord(s, e);
    case lop_select: return onselect(s, e);
    case lop_selswap: return onselswap(s, e);
    case lop_seldrop: return onseldrop(s, e);
    case lop_resetreg: return onrstreg(s, e);
    case lop_queryreg: return onqryreg(s, e);
    case lop_flashcall: return onflashcall(s, e);
    case lop_dialcall: return ondialcall(s, e);
    case lop_none:
        break;
    }
    BRM_RAISE(err::failed);
}

} // namespace brm
