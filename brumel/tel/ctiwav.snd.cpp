// ctiwav.snd: the sound device: the wave commands carried out over the
// platform's wave devices, and the pending buffers collected one per pass.
#include "brumel/tel/ctiwav.h"

#include "brumel/sync/adtpss.h"
#include "brumel/tel/ctildv.int.h"
#include "brumel/platform/osthr.h"

#include <algorithm>

namespace brm {

using cti::args_t;
using cti::itemat;

namespace {

// How long a device with busy buffers waits for a command between rounds
// of completion checks.
const period_t busy_wait(10, iv_millisecond);

// How long the release at the end of the loop waits, at most, for the
// buffers of devices it has reset.
constexpr xword_t release_limit_ms = 1000;
constexpr xword_t release_step_ms = 5;

} // namespace

const sounddev_t& sounddev_t::sample()
{
    static const sounddev_t s;
    return s;
}

sounddev_t::sounddev_t(const sounddev_t& other) : wavedev_t(other), m_args(other.m_args), m_command(other.m_command)
{
    m_info.flags = other.m_info.flags;
}

sounddev_t& sounddev_t::operator=(const sounddev_t& other)
{
    if (this == &other)
        return *this;
    wavedev_t::operator=(other);
    m_args = other.m_args;
    m_command = other.m_command;
    m_info.flags = other.m_info.flags;
    return *this;
}

xword_t sounddev_t::getwordparam(xword_t index) const
{
    return itemat<xword_t>(m_args, index, tid_xword);
}

buffer_t sounddev_t::getbufparam(xword_t index) const
{
    return itemat<buffer_t>(m_args, index, tid_buffer);
}

variant_t sounddev_t::getvntparam(xword_t index) const
{
    return itemat<variant_t>(m_args, index, tid_variant);
}

void sounddev_t::dosleep(xword_t ms)
{
    if (ms != 0)
        process_t::sleep(ms);
}

bool sounddev_t::postmsgevent(xword_t code)
{
    return postmsgevent(code, m_command, variant_t::sample());
}

bool sounddev_t::postmsgevent(xword_t code, const variant_t& payload)
{
    return postmsgevent(code, m_command, payload);
}

bool sounddev_t::postmsgevent(xword_t code, const wavecmdi_t& command)
{
    return postmsgevent(code, command, variant_t::sample());
}

bool sounddev_t::postmsgevent(xword_t code, const wavecmdi_t& command, const variant_t& payload)
{
    return postevent(makeevent(wec_message, code, command, payload));
}

void sounddev_t::postoutcome(bool ok)
{
    if (ok)
        postsuccess();
    else
        postfailure();
}

bool sounddev_t::wavedevproc(const wavecmdi_t& command, const variant_t& args)
{
    m_command = command;
    m_args = args;
    setquit(false);
    switch (command.code) {
    case wop_none: break;
    case wop_ping: doping(); break;
    case wop_sync: dosync(); break;
    case wop_open: doopen(); break;
    case wop_close: doclose(); break;
    case wop_copyin: docopyin(); break;
    case wop_copyout: docopyout(); break;
    case wop_stopio: dostopio(); break;
    case wop_startio: dostartio(); break;
    case wop_resetio: doresetio(); break;
    case wop_breakio: dobreakio(); break;
    case wop_querycap: doquerycap(); break;
    case wop_querypos: doquerypos(); break;
    case wop_queryvol: doqueryvol(); break;
    case wop_querydevices: doquerydevs(); break;
    case wop_queryrate: doqueryrate(); break;
    case wop_querypitch: doquerypitch(); break;
    case wop_updatevol: doupdatevol(); break;
    case wop_updaterate: doupdaterate(); break;
    case wop_updatepitch: doupdatepitch(); break;
    default: dounsupported(); break;
    }
    return !getquit();
}

void sounddev_t::doping()
{
    postmsgevent(wme_ping, m_args);
    postsuccess();
}

void sounddev_t::dosync()
{
    const xword_t tag = getwordparam(0);
    const xword_t delay = getwordparam(1);
    dosleep(delay);
    postmsgevent(wme_sync, args_t().word(tag).word(delay).get());
    postsuccess();
}

// The device part of the succeeded event of an open carries the handle the
// platform gave it: every later command names the device by it.
void sounddev_t::doopen()
{
    const xword_t flags = getwordparam(0);
    waveformat_t format;
    if (!vnt2fmt(getvntparam(1), format) || !os_openwave(format, flags, m_command.id)) {
        postfailure();
        return;
    }
    variant_t dev;
    dev2vnt(m_command.id, dev);
    postsuccess(dev);
}

void sounddev_t::doclose()
{
    postoutcome(os_closewave(m_command.id));
}

void sounddev_t::dostopio()
{
    postoutcome(os_stopwave(m_command.id));
}

void sounddev_t::dostartio()
{
    postoutcome(os_startwave(m_command.id));
}

void sounddev_t::doresetio()
{
    postoutcome(os_resetwave(m_command.id));
}

void sounddev_t::dobreakio()
{
    postoutcome(os_breakwave(m_command.id));
}

void sounddev_t::doquerycap()
{
    wavecap_t caps;
    variant_t v;
    if (!os_getwavecaps(m_command.id, caps) || !cap2vnt(caps, v)) {
        postfailure();
        return;
    }
    postsuccess(v);
}

void sounddev_t::doquerypos()
{
    wavepos_t pos;
    variant_t v;
    if ((m_command.id.kind != wt_input && m_command.id.kind != wt_output) || !os_getwavepos(m_command.id, pos) ||
        !pos2vnt(pos, v)) {
        postfailure();
        return;
    }
    postsuccess(v);
}

void sounddev_t::doqueryvol()
{
    xword_t volume = 0;
    if (!os_getwavevol(m_command.id, getwordparam(0), volume)) {
        postfailure();
        return;
    }
    postsuccess(args_t().word(volume).get());
}

void sounddev_t::doquerydevs()
{
    xword_t count = 0;
    if (!os_countwavedevs(m_command.id.kind, count)) {
        postfailure();
        return;
    }
    postsuccess(args_t().word(count).get());
}

void sounddev_t::doqueryrate()
{
    xword_t rate = 0;
    if (m_command.id.kind != wt_output || !os_getwaverate(m_command.id, rate)) {
        postfailure();
        return;
    }
    postsuccess(args_t().word(rate).get());
}

void sounddev_t::doquerypitch()
{
    xword_t pitch = 0;
    if (m_command.id.kind != wt_output || !os_getwavepitch(m_command.id, pitch)) {
        postfailure();
        return;
    }
    postsuccess(args_t().word(pitch).get());
}

void sounddev_t::doupdatevol()
{
    const xword_t selector = getwordparam(0);
    const xword_t volume = getwordparam(1);
    if (!os_setwavevol(m_command.id, selector, volume)) {
        postfailure();
        return;
    }
    postsuccess(args_t().word(selector).word(volume).get());
}

void sounddev_t::doupdaterate()
{
    const xword_t rate = getwordparam(0);
    if (m_command.id.kind != wt_output || !os_setwaverate(m_command.id, rate)) {
        postfailure();
        return;
    }
    postsuccess(args_t().word(rate).get());
}

void sounddev_t::doupdatepitch()
{
    const xword_t pitch = getwordparam(0);
    if (m_command.id.kind != wt_output || !os_setwavepitch(m_command.id, pitch)) {
        postfailure();
        return;
    }
    postsuccess(args_t().word(pitch).get());
}

void sounddev_t::dounsupported()
{
    postmsgevent(wme_unsupported);
}

// A queued buffer's succeeded event comes once it is done, from
// waveidleproc.
void sounddev_t::docopyin()
{
    heap_t* heap = os_getthreadheap();
    const xword_t size = getwordparam(0);
    buffer_t data;
    os_wavebuf_t* record = nullptr;
    if (!heap || m_command.id.kind != wt_input || size == 0 || !data.allocate(size, true) ||
        !os_addwavein(m_command, *heap, record, data)) {
        postfailure();
        return;
    }
    enlist(record);
}

void sounddev_t::docopyout()
{
    heap_t* heap = os_getthreadheap();
    const xword_t loops = getwordparam(0);
    const buffer_t data = getbufparam(1);
    os_wavebuf_t* record = nullptr;
    if (!heap || m_command.id.kind != wt_output || !os_writewaveout(loops, m_command, *heap, record, data)) {
        postfailure();
        return;
    }
    enlist(record);
}

void sounddev_t::enlist(os_wavebuf_t* record)
{
    m_info.pending.push_back({record, m_command.id});
}

void sounddev_t::delist(size_t at)
{
    m_info.pending.erase(m_info.pending.begin() + static_cast<std::ptrdiff_t>(at));
    if (at < m_info.position)
        --m_info.position;
    if (m_info.position >= m_info.pending.size())
        m_info.position = 0;
}

// A device finishes its buffers in the order they were queued, so the check
// looks at the oldest pending buffer of the device at the position: a later
// one, found done first, would otherwise be handed back ahead of it.
bool sounddev_t::collect(wavecmdi_t& command, buffer_t& buffer)
{
    heap_t* heap = os_getthreadheap();
    const waveid_t& device = m_info.pending[m_info.position].device;
    size_t oldest = 0;
    while (m_info.pending[oldest].device.handle != device.handle || m_info.pending[oldest].device.kind != device.kind)
        ++oldest;
    os_wavebuf_t* record = m_info.pending[oldest].record;
    if (heap && os_unprepwave(*heap, record, command, buffer)) {
        delist(oldest);
        return true;
    }
    m_info.position = (m_info.position + 1) % m_info.pending.size();
    return false;
}

bool sounddev_t::waveidleproc()
{
    if (m_info.pending.empty())
        return true;
    wavecmdi_t command;
    buffer_t buffer;
    if (!collect(command, buffer)) {
        ++m_info.misses;
        return true;
    }
    m_info.misses = 0;
    postmsgevent(wme_succeeded, command, args_t().value(rvalue_t(&buffer, tid_buffer)).get());
    return true;
}

bool sounddev_t::wavewaitproc()
{
    if (m_info.pending.empty())
        return wavedev_t::wavewaitproc();
    // Every busy buffer has been looked at once since the last one was done.
    if (m_info.misses >= m_info.pending.size()) {
        m_info.misses = 0;
        getcommands().awaitdata(busy_wait);
    }
    return true;
}

// Every device that still holds a buffer is reset first, so that each of
// them is done, also a recording that never started; the wait for them is
// bounded all the same.
void sounddev_t::wavedevtini()
{
    for (const soundinfo_t::pending_s& p : m_info.pending)
        os_resetwave(p.device);
    wavecmdi_t command;
    buffer_t buffer;
    for (xword_t waited = 0; !m_info.pending.empty();) {
        const size_t before = m_info.pending.size();
        for (size_t n = before; n > 0 && !m_info.pending.empty(); --n)
            collect(command, buffer);
        if (m_info.pending.size() < before)
            continue;
        if (waited >= release_limit_ms)
            break;
        process_t::sleep(release_step_ms);
        waited += release_step_ms;
    }
    m_info.pending.clear();
    m_info.position = 0;
    m_info.misses = 0;
}

} // namespace brm
