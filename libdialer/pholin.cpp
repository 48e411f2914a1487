// pholin: the phone line controller (see pholin.h): device claims and the
// scan, the event loop, the dialing rules, the line operations with their
// handlers, the recording file and the broadcast call.
#include "libdialer/pholin.h"

#include "brumel/io/adtcfg.h"
#include "brumel/io/adtfsy.h"
#include "brumel/io/adttty.h"
#include "brumel/sync/adtlck.h"
#include "brumel/tel/ctimod.h"
#include "libdirdb/dbacfg.h"
#include "libdirdb/dbahlp.h"
#include "libdirdb/dbalog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace dialer {

using namespace brm;

namespace {

// Runs one phone line through a line device. setenv stores the dialing rules and scans for a modem
// under a number claimed for this controller; perform and sendbcast then put their parameters into
// m_params through resetparams and post numbered commands. The stepping methods later fetch the
// device's events, whose handlers read m_params again and post the next commands, so an operation
// goes on only while someone steps. Replies numbered at or below m_resetcmdno belong to replaced
// operations and are passed over. The claims, the waits, the device maker and the demo counter are
// shared by the whole process.
string_t lit(const char* s) { return string_t(strhdl_t(s, 1, xword_t(std::char_traits<char>::length(s)))); }
string_t lit(const std::string& s) { return string_t(strhdl_t(s.c_str(), 1, xword_t(s.size()))); }

// Each character's low byte.
std::string narrow(const string_t& s)
{
    std::string out(s.getlength(), '\0');
    for (xword_t i = 0; i < s.getlength(); ++i)
        out[i] = char(s.getord(i) & 0xFF);
    return out;
}

// Read from the steady clock, so a change of the system time can neither stretch nor cut short a
// polldev deadline. Only the difference of two readings means anything.
ucard_t nowms()
{
    return ucard_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The waits of the scan and the first ready, and of a broadcast's hang-up.
std::atomic<xword_t> g_readywait{pholin_t::readywait};
std::atomic<xword_t> g_bcastwait{pholin_t::bcastwait};
// The maker of scanned devices; null: the voice modem.
std::atomic<pholin_t::devmaker_t> g_devmaker{nullptr};

// The device numbers claimed by some controller of the process.
struct claims_s {
    mutex_t lock;
    // Starts with no number claimed and covers 0 to claimbound - 1. The lock must be held around
    // each test or change.
    bitset_t set{0, pholin_t::claimbound - 1, false};
};

claims_s& claims()
{
    // Built on first use, so the set does not depend on the order in which static objects are
    // initialized.
    static claims_s c;
    return c;
}

// Whether the port of devno shows something behind it at once: it opens,
// and its modem lines either say DSR or cannot be read (a line without
// them). A port with nothing behind it is only found out by the reply
// waits of a modem's start, most of a minute.
class portpeek_t : public ttyterm_t {
public:
    using ttyterm_t::close;
    using ttyterm_t::open;
    using ttyterm_t::ttyterm_t;
};

bool lineshowsdevice(xword_t devno)
{
    portpeek_t port(devno, ttyterm_t::getstdinfo());
    xword_t access = 2 | 4, share = os_ttyshare;
    if (!port.open(access, share))
        return false;
    ttystat_t status;
    // The lines are looked at only when the status could be read, as the first test cuts the
    // second off.
    const bool shows = !port.querystatus(status) || (status.lines & tty_dsr) != 0;
    port.close();
    return shows;
}

// The index of the last demo number used, shared by every controller.
std::atomic<xword_t> g_democounter{0};

// The order matters: the rly_ constants and m_state.hoverelay are positions in this table.
// rly_holdsound, 5, stands for 0x400880 and the default hoverelay, 7, for 0x400A80.
constexpr xword_t relaymasks[] = {0x100,    0x400080, 0x8000,   0x400180, 0x40100,  0x400880,
                                  0x10100,  0x400A80, 0x80100,  0x401080, 0x401280, 0x20100,
                                  0x400C80, 0x401480, 0x100100, 0x402080, 0x602080};

constexpr xword_t allevents = 0xFFFFFFFF;

// Relay indexes the controller uses itself.
constexpr xword_t rly_holdnosound = 1;
constexpr xword_t rly_holdsound = 5;
constexpr xword_t rly_play = 4;
constexpr xword_t rly_record = 14;
constexpr xword_t rly_idle = 0;

// wordat and flagat dereference what getas returns without a test, so element i must exist and
// hold that type. Where an event may come without it, the caller asks isvalid first, as onringback
// does.
const xword_t& wordat(const variant_t& v, xword_t i) { return *static_cast<const xword_t*>(v.getvalueat(i).getas(tid_xword)); }
bool flagat(const variant_t& v, xword_t i) { return *static_cast<const bool*>(v.getvalueat(i).getas(tid_bool1)); }
const string_t& textat(const variant_t& v, xword_t i) { return v.getvalueat(i); }
const buffer_t& soundat(const variant_t& v, xword_t i) { return v.getvalueat(i); }

// A sound element with bytes in it.
bool hassound(const variant_t& v) { return v.isvalid(0) && soundat(v, 0).getsize() != 0; }

// The sound's bytes as a text of one byte a character.
string_t soundtext(const variant_t& v)
{
    string_t s;
    s.assign(soundat(v, 0), 1);
    return s;
}

// A file system that tells the native name of a file.
class recfs_t : public diskfs_t {
public:
    explicit recfs_t(const path_t& p) : diskfs_t(p) {}
    std::string native(const file_t& f) const { return sysname(fsfile(f)); }
};

} // namespace

// Prefers the sounds item of the settings and falls back to a sounds folder below the environment
// path. A missing home path, settings that do not load and an absent or empty item all leave text
// empty and so lead to the fallback. False means the environment path could not be had either;
// folder is then unchanged.
bool recfolder(path_t& folder)
{
    path_t home;
    string_t text;
    if (dirdb::gethomepath(home)) {
        config_t cfg;
        cfg.reset();
        map_t items;
        if (dirdb::loadsettings(home, cfg) &&
            cfg.getentmap(lit("main"), lit("path"), lit("="), lit("&"), false, items))
            config_t::getmapitem(lit("sounds"), items, text);
    }
    if (!text.isempty()) {
        folder = path_t().setsyspath(text);
        return true;
    }
    path_t envi;
    if (!dirdb::getenvipath(envi))
        return false;
    folder = path_t(envi, lit("sounds"));
    return true;
}

namespace {

// The file a recording name stands for: a plain name in the folder, or the
// folder's own path (with or without its drive) followed by such a name.
// Anything else (a parent step, another folder, a sub-folder, a drive) is
// refused.
bool recfile(const path_t& folder, const string_t& name, file_t& out)
{
    const auto slashed = [](std::string s) {
        for (char& c : s)
            if (c == '\\')
                c = '/';
        while (!s.empty() && s.back() == '/')
            s.pop_back();
        return s;
    };
    std::string n = slashed(narrow(name));
    if (n.find('/') != std::string::npos) {
        bool inside = false;
        // The folder is compared together with a following slash: for the folder /snd the name
        // /sndx/a.wav is not inside. Once one spelling has matched, inside keeps the other from
        // cutting the shortened name again.
        for (const std::string& f : {slashed(narrow(folder.getfulltext())), slashed(narrow(folder))})
            if (!inside && !f.empty() && n.compare(0, f.size() + 1, f + "/") == 0) {
                n.erase(0, f.size() + 1);
                inside = true;
            }
        if (!inside)
            return false;
    }
    // Looks at what is left after the folder was cut off: /snd/a/b.wav leaves a/b.wav and fails on
    // its slash, /snd/.. leaves the bare parent step, and C:a.wav fails on its colon.
    if (n.empty() || n == "." || n == ".." || n.find_first_of("/:") != std::string::npos)
        return false;
    out = file_t(folder, lit(n));
    return true;
}

} // namespace

// Records.

vesklca_t::vesklca_t() = default;
vesklca_t::vesklca_t(const vesklca_t& o) = default;
vesklca_t& vesklca_t::operator=(const vesklca_t& o) = default;
vesklca_t::~vesklca_t() = default;

// Construction.

void pholin_t::setwaits(xword_t ready, xword_t bcast)
{
    // Both waits are in seconds, as polldev takes them. A wait already under way keeps the end it
    // worked out at its start.
    g_readywait = ready;
    g_bcastwait = bcast;
}

void pholin_t::setdevmaker(devmaker_t maker) { g_devmaker = maker; }

const pholin_t& pholin_t::sample()
{
    static const pholin_t s;
    return s;
}

pholin_t::pholin_t() { initialize(); }

pholin_t::pholin_t(const pholin_t& other) = default;

pholin_t& pholin_t::operator=(const pholin_t& other) = default;

pholin_t::~pholin_t()
{
    if (m_state.ttydevno != nodevice)
        devicectl(1, m_state.ttydevno);
}

void pholin_t::initialize()
{
    m_volume = telvol_t();
    m_state.hoverelay = 7;
    m_state.usearea = true;
    m_state.ttydevno = nodevice;
    m_state.nolocal = m_state.nolongd = false;
    m_state.lcadata.exchange = strstr_t();
    m_state.lcadata.lcamap = map_t();
}

brm::linedev_p pholin_t::newdevice(xword_t devno) const
{
    // The maker is read once into a local, so a setdevmaker on another thread cannot turn it null
    // between the test and the call.
    if (const devmaker_t maker = g_devmaker)
        return maker(devno);
    return linedev_p(vmodem_p(vmodem_t(0, devno), true));
}

// Claims.

bool pholin_t::devicectl(xword_t op, xword_t devno)
{
    // op 0 claims devno and op 1 releases it. Claiming a held number or releasing a free one gives
    // false, and so does a lock that could not be had.
    if (op > 1)
        BRM_RAISE(err::failed);
    claims_s& c = claims();
    if (!c.lock.awaitlock())
        return false;
    bool ok = false;
    try {
        // Test and change happen under one lock, so two controllers cannot both win the same
        // number.
        if (op == 0)
            ok = !c.set.hasmember(devno) && c.set.include(devno);
        else
            ok = c.set.hasmember(devno) && c.set.exclude(devno);
    } catch (...) {
        // Without this an exception from the set would leave the lock held, and later claims and
        // releases in the process would find it taken.
        c.lock.unlock();
        throw;
    }
    c.lock.unlock();
    return ok;
}

bool pholin_t::anyclaimed()
{
    claims_s& c = claims();
    // A false answer therefore also covers a lock that could not be had.
    if (!c.lock.awaitlock())
        return false;
    const bool any = !c.set.isempty();
    c.lock.unlock();
    return any;
}

void pholin_t::scandevice(bool scan, xword_t& devno, xword_t only)
{
    devno = nodevice;
    // nodevice asks for the whole range; a number narrows it to that one. With only at 3 and
    // m_devcount at 8 just 3 is tried; with m_devcount at 2 the end is 2 and nothing is.
    const xword_t first = only == nodevice ? 0 : only;
    const xword_t end = only == nodevice ? m_devcount : std::min<xword_t>(only + 1, m_devcount);
    // Once a number is held by another controller, the modem is in use and
    // this scan answers with what it can know at once: a port after it
    // whose line shows nothing behind it is passed over unprobed, since a
    // page waits on the scan.
    bool inuse = false;
    for (xword_t i = first; scan && i < end; ++i) {
        // From here on number i is claimed, so each way out of this pass must either keep it as
        // the found device or release it, or it would stay taken.
        if (!devicectl(0, i)) {
            inuse = true;
            continue;
        }
        if (inuse && !lineshowsdevice(i)) {
            devicectl(1, i);
            continue;
        }
        linedev_p found;
        bool probed = false;
        {
            // The scanned modem goes before the one its probe yields starts:
            // the two share their queues' blocks until one of them is gone.
            linedev_p modem = newdevice(i);
            linedev_t* m = modem.getobjptr(false);
            // devno serves as a mark that the start was accepted. Stop and join follow in either
            // case, so the probe begins only after the modem's own run has been waited for.
            if (m->control(ctl_start, false))
                devno = i;
            m->control(ctl_stop, false);
            m->join();
            probed = devno == i && m->probe(found) && found.isnotnil();
        }
        if (probed) {
            setdevice(found);
            // The new device numbers its commands from 1.
            m_lastcmdno = m_resetcmdno = 0;
            startexec();
            linedev_t* dev = getdevptr(false);
            // Walks the levels by their enumeration values and asks for 100 on each. m_volume
            // changes only when onrstgain sees the replies.
            for (xword_t v = lvl_microphone; v <= lvl_receive; ++v)
                dev->resetgain(linevol_t(v), 100, true, cmdno());
            // Gives the device up to g_readywait seconds to become ready; it is kept even if it is
            // not ready by then.
            polldev(g_readywait);
            break;
        }
        devicectl(1, i);
        devno = nodevice;
    }
    // Set even when scan was false or nothing was found, because resetparams takes this flag as
    // the sign that setenv has run. Whether a device came out of it is told by f_supdev.
    setflags(f_scanned, true);
    setflags(f_supdev, devno != nodevice);
}

// Device thread control.

bool pholin_t::drive(ctl_t code)
{
    linedev_t* dev = getdevptr(true);
    if (!dev)
        return false;
    // A start, stop or restart ends a pause, so resetparams accepts operations again.
    setflags(f_paused, false);
    return dev->control(code, false);
}

bool pholin_t::stopphone()
{
    if (!drive(ctl_stop))
        return false;
    getdevptr(false)->join();
    return true;
}

bool pholin_t::startphone() { return drive(ctl_start); }

bool pholin_t::restartphone() { return drive(ctl_restart); }

bool pholin_t::pausephone()
{
    linedev_t* dev = getdevptr(true);
    if (!dev)
        return false;
    // A pause hangs up but does not stop the device. Until the flag is cleared resetparams
    // refuses, and with it perform and sendbcast.
    dev->dropcall(cmdno());
    setflags(f_paused, true);
    return true;
}

bool pholin_t::resumephone()
{
    setflags(f_paused, false);
    return true;
}

bool pholin_t::powerdown()
{
    // The result is ignored on purpose: without a device there is nothing to stop, but a claim may
    // still have to go back. The number is forgotten only when its release succeeded, so after a
    // failure the destructor can try again.
    stopphone();
    if (m_state.ttydevno != nodevice && devicectl(1, m_state.ttydevno))
        m_state.ttydevno = nodevice;
    return true;
}

bool pholin_t::startexec()
{
    linedev_t* dev = getdevptr(true);
    if (!dev)
        return false;
    if (!dev->hasstarted())
        dev->control(ctl_start, false);
    return dev->hasstarted();
}

void pholin_t::doidle() { lineapp_t::doidle(); }

// Resets and the event filter.

bool pholin_t::resetparams(const variant_t& params)
{
    // Every operation passes this gate: it refuses before the first scan, during a pause and
    // without a device.
    if (!getflags(f_scanned) || getflags(f_paused))
        return false;
    linedev_t* dev = getdevptr(true);
    if (!dev)
        return false;
    if (!dev->hasstarted()) {
        if (!startexec())
            return false;
        dev->ping(lid_none, cmdno());
    }
    doreset(*dev);
    m_params = params;
    // Marks the commands posted so far as stale. If the last one was 12, a late reply to 12 is
    // passed over and one to 13 gets through. The handlers index m_params, which now belongs to
    // the new operation, so an old reply would make them read the wrong parameters.
    m_resetcmdno = m_lastcmdno;
    return true;
}

void pholin_t::doreset(linedev_t& device)
{
    device.draincommands();
    device.drainevents();
    device.drainhints();
    setflags(f_resetmask, false);
}

bool pholin_t::dispatch(lineevent_t& event)
{
    // Returns before lineapp_t sees the event, so no handler runs for an operation that has been
    // replaced.
    if (event.command.cmdno <= m_resetcmdno)
        return true;
    return lineapp_t::dispatch(event);
}

bool pholin_t::onmsgcmd(lcmdstate_t state, lineevent_t& event)
{
    if (event.command.cmdno <= m_resetcmdno)
        return true;
    return lineapp_t::onmsgcmd(state, event);
}

bool pholin_t::ondevevent(lineevent_t& event) { return lineapp_t::ondevevent(event); }
bool pholin_t::onmsgevent(lineevent_t& event) { return lineapp_t::onmsgevent(event); }
bool pholin_t::onreqevent(lineevent_t& event) { return lineapp_t::onreqevent(event); }

// Stepping. A fetch waits at most its limit, so a device that posts nothing
// never holds the owner for longer.

void pholin_t::stepwithin(xword_t limit)
{
    linedev_t* dev = getdevptr(true);
    if (!dev)
        return;
    lineevent_t event;
    bool fetched = dev->fetchevent(event, true);
    // A limit of 0 skips the wait and takes only what is already queued. At most one event is
    // fetched and dispatched per call.
    if (!fetched && limit > 0 && dev->awaitevent(period_t(double(limit), iv_millisecond)))
        fetched = dev->fetchevent(event, true);
    setflags(f_idle, !fetched);
    if (fetched)
        dispatch(event);
}

void pholin_t::dostep(bool wait)
{
    linedev_t* dev = getdevptr(true);
    if (!dev)
        return;
    lineevent_t event;
    bool fetched = dev->fetchevent(event, true);
    // Same step as stepwithin, but the longest wait comes from dirdb::getpolltimeo, and without
    // wait it returns at once when nothing is queued.
    if (!fetched && wait && dev->awaitevent(dirdb::getpolltimeo()))
        fetched = dev->fetchevent(event, true);
    setflags(f_idle, !fetched);
    if (fetched)
        dispatch(event);
}

void pholin_t::onestep(bool wait) { dostep(wait); }

bool pholin_t::waitevent(xword_t ms) const
{
    // Neither fetches nor dispatches: true says only that something arrived within ms
    // milliseconds, and a later step has to take it.
    const linedev_p dev = copydevice();
    if (dev.isnil())
        return false;
    // The device is shared, never copied: it is reached in place.
    return const_cast<linedev_t*>(dev.getobjhdl(false))->awaitevent(period_t(double(ms), iv_millisecond));
}

void pholin_t::polldev(xword_t seconds)
{
    if (!hasdevice())
        return;
    const ucard_t end = nowms() + ucard_t(seconds) * 1000;
    // Until the device is ready each fetch waits for the time left; once it
    // is, the loop only takes what is queued.
    const auto step = [&] {
        const ucard_t now = nowms();
        // The end is tested before the subtraction, as end - now past the end would wrap round to
        // a huge wait.
        stepwithin(getflags(f_ready) || now >= end ? 0 : xword_t(end - now));
    };
    // One step is taken even when the device is ready already or seconds is 0, so a queued event
    // still gets its turn.
    step();
    while (!isready() && nowms() < end)
        step();
}

bool pholin_t::onmsgready(lineevent_t& event)
{
    linedev_t* dev = getdevptr(false);
    // The polling below dispatches further events from inside this handler. f_pinged is set first,
    // so a second ready arriving meanwhile does not send the pings again but goes straight on to
    // set f_ready.
    if (!getflags(f_pinged)) {
        setflags(f_pinged, true);
        for (lineident_t id : {lid_none, lid_vendor, lid_firmware, lid_chipset})
            dev->ping(id, cmdno());
        polldev(g_readywait);
    }
    setflags(f_ready, true);
    return true;
}

// Queries.

telvol_t pholin_t::getvolume() const
{
    telvol_t v = m_volume;
    // Being on hold is worked out, not stored: a hold was asked for and the relay now reads that
    // very mask, 0x400080 for a hold without sound. It turns false when the relay moves on or
    // lop_unhold zeroes the mask.
    v.onhold = m_holdmask != 0 && getrelay() == m_holdmask;
    return v;
}

string_t pholin_t::getdevname() const
{
    if (m_state.ttydevno == nodevice)
        return lit("NO LINE");
    char head[32];
    std::snprintf(head, sizeof head, "LINE #%d", int(m_state.ttydevno));
    string_t s = lit(head);
    // Gives "LINE #3 | chipset | firmware | vendor"; a part that is empty still leaves its
    // separator.
    for (const string_t* t : {&getchipset(), &getfirmware(), &getvendor()}) {
        s.append(lit(" | "));
        s.append(*t);
    }
    return s;
}

xword_t pholin_t::getrelaymask(xword_t index)
{
    // An index beyond the table gives 0, which matters because perform passes on indexes straight
    // from its parameters.
    return index < std::size(relaymasks) ? relaymasks[index] : 0;
}

// Dialing rules.

void pholin_t::setdevinfo(xword_t devcount, const vector_t& demophones)
{
    m_devcount = devcount;
    m_demophones = demophones;
}

bool pholin_t::setenv(const dirdb::lcadata_t& lca, const cgienv_t& form, bool scan, xword_t only)
{
    // The device held so far is given up first, or a new scan would skip
    // it as claimed and lose it for the process.
    if (hasdevice())
        powerdown();
    else if (m_state.ttydevno != nodevice && devicectl(1, m_state.ttydevno))
        m_state.ttydevno = nodevice;
    m_state.hoverelay = 7;
    m_state.lcadata = lca;
    m_state.ttydevno = nodevice;
    m_state.glprefix = form.getvalueof(lit("glprefix"));
    m_state.glpostfix = form.getvalueof(lit("glpostfix"));
    m_state.ldprefix = form.getvalueof(lit("ldprefix"));
    m_state.ldpostfix = form.getvalueof(lit("ldpostfix"));
    // A form sends a ticked box by name and leaves out an unticked one, so presence is the value.
    // dlocal and dlongd say what may be dialed, hence the negation: a form without dlocal makes
    // doxform refuse local numbers.
    m_state.usearea = form.hasname(lit("usearea"));
    m_state.nolongd = !form.hasname(lit("dlongd"));
    m_state.nolocal = !form.hasname(lit("dlocal"));
    m_usebuddy = form.hasname(lit("usebuddy"));
    m_pincode = form.getvalueof(lit("pincode"));
    m_accessno = form.getvalueof(lit("accessno"));
    // The result is true whatever the scan finds; m_state.ttydevno and f_supdev tell whether there
    // is a device.
    scandevice(scan, m_state.ttydevno, only);
    return true;
}

bool pholin_t::islocalno(const string_t& number) const
{
    // The lookup needs six characters, so a shorter number counts as local. 2125551234 is looked
    // up as the pair 212 and 555; the characters are taken as they stand, so punctuation must be
    // gone by now.
    if (number.getlength() < 6)
        return true;
    return m_state.lcadata.lcamap.findkey(strstr_t(number.mid(0, 3), number.mid(3, 3)));
}

bool pholin_t::doxform(string_t& number, bool applyrules) const
{
    // number is changed in place from here on, so the caller finds the cleaned form in it even
    // when a rule refuses the call.
    for (xword_t i = 0; i < number.getlength(); ++i)
        number.setord(i, number.getord(i) & 0xFF);
    // The plus sign has to be noticed before the next line strips it. Such a number goes out
    // without prefixes or postfixes, and neither nolocal nor nolongd can refuse it.
    const bool rules = applyrules && !(number.getlength() > 0 && number.getord(0) == '+');
    number.removeachars(lit(" +-()."));
    number.trimin(lit("\r\n\t "));
    // The digit for each letter from a to z by its place, as on a phone's keys. Capitals are
    // folded first, so CALL becomes 2255.
    static const char keypad[] = "22233344455566677778889999";
    for (xword_t i = 0; i < number.getlength(); ++i) {
        xword_t c = number.getord(i);
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        if (c >= 'a' && c <= 'z')
            number.setord(i, xword_t(keypad[c - 'a']));
    }
    // What is left with fewer than six characters, such as 911 or an extension, is dialed as it
    // is: no prefix and no refusal.
    if (!rules || number.getlength() < 6)
        return true;
    const string_t npa = number.mid(0, 3), nxx = number.mid(3, 3), rest = number.mid(6);
    const bool local = m_state.lcadata.lcamap.findkey(strstr_t(npa, nxx));
    string_t out;
    // With 212 and 555 in the map, 2125551234 stays whole when usearea is set and becomes 5551234
    // when it is not.
    if (local) {
        if (m_state.nolocal)
            return false;
        if (m_state.usearea)
            out.append(npa);
        out.append(nxx);
        out.append(rest);
    } else {
        if (m_state.nolongd)
            return false;
        // The number keeps its area code here whatever usearea says: with the prefix 1, 2125551234
        // becomes 12125551234.
        out = m_state.ldprefix;
        out.append(number);
        out.append(m_state.ldpostfix);
    }
    // The outer prefix and postfix go around the rule's result: a glprefix of 9 makes 912125551234
    // of the number above.
    if (hassupdev()) {
        out.prepend(m_state.glprefix);
        out.append(m_state.glpostfix);
        // Long distance goes through the access number, which is put in front after glprefix and
        // so does not get it. Access number 5550100 and pin 42 give 5550100,,42,,912125551234; the
        // commas are the modem's pauses, and without a pin its pair is left out.
        if (m_usebuddy && !local) {
            string_t head = m_accessno;
            head.append(lit(",,"));
            if (!m_pincode.isempty()) {
                head.append(m_pincode);
                head.append(lit(",,"));
            }
            out.prepend(head);
        }
    }
    number = out;
    return true;
}

string_t pholin_t::getdemophone() const
{
    const xword_t n = m_demophones.getcount();
    xword_t old = g_democounter.load();
    xword_t next = 0;
    // A failed exchange reloads old, and next is worked out again, so controllers on different
    // threads each take their own step. With three numbers the counter goes 0, 1, 2, 0, and the
    // first one handed out is at 1. The list must not be empty, as n is the divisor.
    do
        next = (old + 1) % n;
    while (!g_democounter.compare_exchange_weak(old, next));
    const string_t& s = m_demophones.geteltat(m_demophones.getlbound() + next);
    return s;
}

// Line operations.

bool pholin_t::perform(lineop_t op) { return perform(op, variant_t()); }

bool pholin_t::perform(lineop_t op, const variant_t& params)
{
    // From here on the cases read m_params and not params, as the handlers will do later. The
    // result tells only whether the commands were posted; how they end arrives as events.
    if (!resetparams(params))
        return false;
    linedev_t* dev = getdevptr(true);
    if (!dev)
        return false;
    switch (op) {
    case lop_resetrelay:
        return dev->resetrelay(getrelaymask(wordat(m_params, 0)), cmdno());
    case lop_resetgain:
        return dev->resetgain(linevol_t(wordat(m_params, 0)), wordat(m_params, 1), flagat(m_params, 2), cmdno());
    case lop_dropcall:
        dev->stop(true, cmdno());
        return dev->dropcall(cmdno());
    case lop_hold:
        // The mask is only noted here. The hold itself goes through hoverelay, and onhold switches
        // to m_holdmask once the hold has succeeded.
        m_holdmask = getrelaymask(hassound(m_params) ? rly_holdsound : rly_holdnosound);
        return dev->hold(getrelaymask(m_state.hoverelay), cmdno());
    case lop_unhold:
        // Off hold from here on: the relay change that tells it comes as a
        // reply, and the next operation's reset may leave that unread.
        m_holdmask = 0;
        dev->stop(true, cmdno());
        dev->resetconf(lcf_handsfree, 1, 0, cmdno());
        return dev->unhold(false, cmdno());
    case lop_acceptcall:
        return dev->acceptcall(getrelaymask(wordat(m_params, 0)), cmdno());
    case lop_makecall:
    case lop_dialcall: {
        // A demo run ignores the number passed in. A number the rules refuse ends the operation
        // before any command for it is posted.
        string_t number = getrundemo() ? getdemophone() : textat(m_params, 0);
        if (!doxform(number, true))
            return false;
        const xword_t m = getrelaymask(m_state.hoverelay);
        dev->resetconf(lcf_handsfree, 1, 0, cmdno());
        return op == lop_makecall ? dev->makecall(m, m, 0, number, cmdno()) : dev->dialcall(m, m, 0, number, cmdno());
    }
    case lop_stop: {
        const bool posted = dev->stop(flagat(m_params, 0), cmdno());
        // Does nothing unless a recording is open; the result stays that of the stop.
        closestream();
        return posted;
    }
    case lop_play:
    case lop_record:
        return playrecd(*dev, op);
    case lop_flashcall:
        return dev->flashcall(wordat(m_params, 0), cmdno());
    default:
        return false;
    }
}

bool pholin_t::playrecd(linedev_t& device, lineop_t op)
{
    // A recording whose file is refused changes nothing on the line.
    if (op == lop_record && !openstream(device))
        return false;
    // Element 0 is the sound or the file name, 1 the codec, 2 to 4 its settings, 5 and 6 the
    // silence settings and 7 the repeat count. A hold with sound uses the same places, and a
    // broadcast adds its answer wait as 8.
    const linecodec_t codec = linecodec_t(wordat(m_params, 1));
    const xword_t c1 = wordat(m_params, 2), c2 = wordat(m_params, 3), c3 = wordat(m_params, 4);
    const bool offhook = isoffhook();
    device.stop(true, cmdno());
    const xword_t s1 = wordat(m_params, 5), s2 = wordat(m_params, 6);
    device.resetevmask(allevents, cmdno());
    device.resetconf(lcf_handsfree, 0, 0, cmdno());
    device.resetconf(lcf_silence, s1, s2, cmdno());
    if (op == lop_play) {
        // A line that is off hook keeps its relay, so a call in progress goes on over the same
        // path; only an idle line is switched.
        if (!offhook && !device.resetrelay(getrelaymask(rly_play), cmdno()))
            return false;
        if (!device.resetcodec(codec, c1, c2, c3, cmdno()))
            return false;
        // Sends no sound yet: onplay copies it out once the device reports success.
        return device.play(cmdno());
    }
    const tone_t tone(1000, 1300, 500);
    if (!offhook && !device.resetrelay(getrelaymask(rly_record), cmdno()))
        return false;
    if (!device.resetcodec(codec, c1, c2, c3, cmdno()))
        return false;
    // Posted ahead of record, so the tone comes before the recording starts.
    if (!device.sendtone(tone, cmdno()))
        return false;
    return device.record(cmdno());
}

bool pholin_t::openstream(linedev_t&)
{
    path_t folder;
    file_t file;
    if (!recfolder(folder) || !recfile(folder, textat(m_params, 0), file))
        return false;
    const recfs_t fs(file.getpath());
    std::error_code ec;
    // symlink_status looks at the name itself and not at its target, so a link is refused before
    // the steps below could act through it. A file that does not exist yet is no link and passes.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(fs.native(file), ec)))
        return false;
    // An existing file of that name goes to trash first; if that fails, the recording is refused
    // and createnew is not tried.
    if (fs.doesexist(file) && !fs.trash(file))
        return false;
    if (!fs.createnew(file))
        return false;
    m_recstream = streak_t(fs, file, 1, 0);
    return m_recstream.open(acc_read | acc_write, shr_denyread | shr_denywrite);
}

bool pholin_t::writestream(linedev_t&, const lineevent_t& event)
{
    // Nothing to write counts as success, because oncopyin takes false for a failed write and ends
    // the recording.
    if (!event.payload.isvalid(0))
        return true;
    const std::string data = narrow(textat(event.payload, 0));
    if (data.empty())
        return true;
    const buffer_t bytes(data.data(), xword_t(data.size()));
    ucard_t n = data.size();
    // n is looked at again after the call, so a write of fewer bytes than the block held counts as
    // failed too.
    return m_recstream.writebuf(bytes, n) && n == data.size();
}

void pholin_t::closestream()
{
    // The line is touched only when a recording was open, so the call ontxurun makes at the end of
    // a plain playback changes nothing.
    if (!m_recstream.isopened())
        return;
    m_recstream.close();
    if (linedev_t* dev = getdevptr(true)) {
        dev->stop(true, cmdno());
        dev->resetrelay(getrelaymask(rly_idle), cmdno());
    }
}

// Command handlers.

bool pholin_t::onrstgain(lcmdstate_t state, lineevent_t& event)
{
    if (state != lcs_success)
        return true;
    // Element 0 names the level and 1 its value. m_volume thus follows what the device confirmed,
    // not what was asked for.
    const xword_t value = wordat(event.payload, 1);
    switch (wordat(event.payload, 0)) {
    case lvl_microphone:
        m_volume.micgain = value;
        break;
    case lvl_output:
        m_volume.spkgain = value;
        break;
    case lvl_transmit:
        m_volume.txgain = value;
        break;
    case lvl_receive:
        m_volume.rxgain = value;
        break;
    default:
        break;
    }
    return true;
}

bool pholin_t::onplay(lcmdstate_t state, lineevent_t&)
{
    if (state == lcs_fail && isbcasting())
        endbcast();
    if (state != lcs_success)
        return true;
    linedev_t* dev = getdevptr(false);
    // The device is paused while the sound is handed over in one piece and resumed afterwards. If
    // the pause is not accepted, no sound is sent.
    if (dev->control(ctl_pause, false)) {
        dev->copyout(soundtext(m_params), cmdno());
        dev->control(ctl_resume, false);
    }
    return true;
}

bool pholin_t::oncopyout(lcmdstate_t state, lineevent_t&)
{
    if (state != lcs_success)
        return true;
    // The count is used up inside m_params. With 2 the sound plays three times: each play posted
    // here leads through onplay to another copyout, and at 0 f_lastrep is set, which lets ontxurun
    // finish.
    xword_t& repeats = *static_cast<xword_t*>(m_params.getrefat(7).getas(tid_xword));
    if (repeats > 0) {
        --repeats;
        linedev_t* dev = getdevptr(false);
        dev->stop(true, cmdno());
        dev->play(cmdno());
    } else {
        setflags(f_lastrep, true);
    }
    return true;
}

bool pholin_t::onrecord(lcmdstate_t state, lineevent_t&)
{
    if (state == lcs_fail && getflags(f_listen))
        endbcast();
    // Starts the chain: oncopyin asks for the next block each time one arrives, until the
    // recording is stopped.
    if (state == lcs_success)
        getdevptr(false)->copyin(recblock, cmdno());
    return true;
}

bool pholin_t::oncopyin(lcmdstate_t state, lineevent_t& event)
{
    if (state != lcs_success)
        return true;
    linedev_t* dev = getdevptr(false);
    // The next block is asked for before this one is written, so a slow file does not delay the
    // request. Blocks heard while a broadcast listens are not written.
    dev->copyin(recblock, cmdno());
    if (!getflags(f_listen) && m_recstream.isopened() && !writestream(*dev, event)) {
        // What was written stays; the line stops recording into nothing.
        closestream();
        dirdb::writelog(2, lit("Recording stopped: the sound file could not be written"));
    }
    return true;
}

bool pholin_t::onhold(lcmdstate_t state, lineevent_t&)
{
    if (state == lcs_fail && isbcasting())
        endbcast();
    if (state != lcs_success)
        return true;
    linedev_t* dev = getdevptr(false);
    // The call is now held through hoverelay, and both branches move the relay to m_holdmask. With
    // a sound, play follows, and onplay then sends element 0 as for lop_play.
    if (hassound(m_params)) {
        dev->stop(true, cmdno());
        dev->resetevmask(allevents, cmdno());
        dev->resetconf(lcf_handsfree, 0, 0, cmdno());
        dev->resetconf(lcf_silence, wordat(m_params, 5), wordat(m_params, 6), cmdno());
        dev->resetrelay(m_holdmask, cmdno());
        dev->resetcodec(linecodec_t(wordat(m_params, 1)), wordat(m_params, 2), wordat(m_params, 3),
                        wordat(m_params, 4), cmdno());
        dev->play(cmdno());
    } else {
        dev->resetconf(lcf_handsfree, 0, 0, cmdno());
        dev->resetrelay(m_holdmask, cmdno());
    }
    return true;
}

bool pholin_t::ondropcall(lcmdstate_t state, lineevent_t&)
{
    if (state == lcs_success)
        m_callid = nocall;
    return true;
}

bool pholin_t::onmakecall(lcmdstate_t state, lineevent_t& event)
{
    if (state == lcs_fail) {
        if (isbcasting())
            endbcast();
        m_callid = nocall;
    } else if (state == lcs_success) {
        m_callid = *static_cast<const ucard_t*>(event.payload.getvalueat(0).getas(tid_ucard));
        // A broadcast does not speak yet: it listens first, and playbcast follows from onsorbxa or
        // onrbga.
        if (isbcasting())
            waitbcast();
    }
    return true;
}

// Requests and device events.

bool pholin_t::onreqyesno(lineevent_t& event)
{
    // Only a request made while placing a call is answered, with yes. The same event goes back as
    // the hint, so it still carries the command it belongs to.
    if (event.command.code != lop_makecall && event.command.code != lop_dialcall)
        return true;
    const bool yes = true;
    event.payload = variant_t();
    event.payload.appendval(rvalue_t(&yes, tid_bool1));
    getdevptr(false)->posthint(event);
    return true;
}

bool pholin_t::ontxurun(lineevent_t&)
{
    // The device can also run out of sound between two repeats; only after oncopyout has set
    // f_lastrep does it mean the end.
    if (!getflags(f_lastrep))
        return true;
    if (isbcasting())
        endbcast();
    else
        closestream();
    return true;
}

bool pholin_t::onpreeom(lineevent_t&)
{
    if (getflags(f_listen))
        endbcast();
    else
        closestream();
    return true;
}

bool pholin_t::onprehup(lineevent_t& event) { return onpreeom(event); }

bool pholin_t::onring(lineevent_t&)
{
    if (isbcasting())
        endbcast();
    return true;
}

bool pholin_t::onbusy(lineevent_t& event) { return onring(event); }

bool pholin_t::onringback(lineevent_t& event)
{
    // The broadcast goes on at 7 and is given up from 8.
    if (isbcasting() && event.payload.isvalid(0) && wordat(event.payload, 0) >= 8)
        endbcast();
    return true;
}

bool pholin_t::onsorbxa(lineevent_t& event)
{
    // Only a broadcast sent with waitanswer takes these signals as its cue. Both periods were set
    // by sendbcast from element 8.
    if (!isbcasting() || !getflags(f_waitans) || !event.payload.isvalid(0))
        return true;
    const xword_t signal = wordat(event.payload, 0);
    if (signal == lpd_noringback || signal == lpd_noanswer)
        playbcast();
    return true;
}

bool pholin_t::onrbga(lineevent_t&)
{
    // Does not ask for f_waitans. If the sound has been started already, playbcast does nothing.
    if (isbcasting())
        playbcast();
    return true;
}

// Broadcast.

bool pholin_t::sendbcast(bool waitanswer, string_t& number, const variant_t& params)
{
    // number belongs to the caller, who afterwards finds in it what was really dialed: the demo
    // number, if one was used, with the rules applied.
    if (getrundemo())
        number = getdemophone();
    if (!resetparams(params) || !doxform(number, true))
        return false;
    linedev_t* dev = getdevptr(true);
    if (!dev)
        return false;
    endbcast();
    const xword_t answer = wordat(m_params, 8);
    dev->resetevmask(allevents, cmdno());
    dev->resetconf(lcf_handsfree, 0, 0, cmdno());
    dev->resetperiod(lpd_noanswer, answer, cmdno());
    dev->resetperiod(lpd_noringback, answer, cmdno());
    dev->resetconf(lcf_silence, wordat(m_params, 5), wordat(m_params, 6), cmdno());
    // Must come after endbcast, which clears this flag, and before the call is made, since the
    // handlers of its replies test it.
    setflags(f_bcast, true);
    setflags(f_waitans, waitanswer);
    const xword_t m = getrelaymask(rly_holdsound);
    if (dev->makecall(m, m, 0, number, cmdno()))
        return true;
    // Without a call no reply would end the broadcast, and later events would be taken for part of
    // it.
    setflags(f_bcast, false);
    return false;
}

void pholin_t::endbcast()
{
    linedev_t* dev = getdevptr(true);
    if (!dev)
        return;
    dev->stop(true, cmdno());
    dev->dropcall(cmdno());
    dev->dropcall(cmdno());
    polldev(g_bcastwait);
    // Cleared last, so events dispatched by the polling above are still handled as part of the
    // broadcast.
    setflags(f_bcast, false);
}

void pholin_t::waitbcast()
{
    linedev_t* dev = getdevptr(true);
    if (getflags(f_listen) || !dev)
        return;
    const xword_t answer = wordat(m_params, 8);
    dev->resetperiod(lpd_rbaway, answer, cmdno());
    dev->resetperiod(lpd_rbnever, answer, cmdno());
    dev->resetconf(lcf_silence, wordat(m_params, 5), wordat(m_params, 6), cmdno());
    // Set only when all three commands were posted, as the chain stops at the first refusal. Once
    // set, it keeps a second call from starting to listen again.
    setflags(f_listen, dev->resetcodec(lcd_format2, 8000, 0, 0, cmdno()) && dev->resetevmask(allevents, cmdno()) &&
                           dev->record(cmdno()));
}

void pholin_t::playbcast()
{
    linedev_t* dev = getdevptr(true);
    if (getflags(f_playing) || !dev)
        return;
    // The stop ends the listening before the codec is changed for the sound. If a command is
    // refused the flag stays clear, so the next cue tries again; once it is set, further cues are
    // ignored.
    setflags(f_playing, dev->stop(true, cmdno()) &&
                            dev->resetcodec(linecodec_t(wordat(m_params, 1)), wordat(m_params, 2),
                                            wordat(m_params, 3), wordat(m_params, 4), cmdno()) &&
                            dev->resetgain(lvl_transmit, 100, true, cmdno()) && dev->play(cmdno()));
}

} // namespace dialer
