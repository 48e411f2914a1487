// phone: the phone client thread's loop, its call and sound operations and
// the reading of sound files (see phone.h).
#include "tolvane/phone.h"
#include "tolvane/literal.h"

#include "brumel/core/adtbuf.h"
#include "brumel/core/adtopa.h"
#include "brumel/io/adtcfg.h"
#include "brumel/io/adtfsy.h"
#include "brumel/platform/osfsy.at.h"
#include "brumel/platform/osio.h"
#include "brumel/text/adtdte.h"
#include "libdirdb/dbahlp.h"
#include "libdirdb/dbalog.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace tolvane {

using brm::lvalue_t;
using brm::rvalue_t;
using brm::variant_t;

namespace {

// The second element of the stop-sound variant.
constexpr brm::int4_t stopconst = 10;
// The form's numeric fields of a sound, in the variant's order after the
// sound itself.
constexpr const char* soundfields[] = {"codec", "bitrate", "compre", "sense", "sds", "sdi", "loopcount"};

// The native name of a sound file: one component, without separators or
// control characters, neither "." nor ".."; empty for any other name.
std::string soundname(const string_t& name)
{
    const std::string n = brm::nativeof(name);
    if (n == "." || n == "..")
        return std::string();
    for (const char c : n)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return std::string();
    return n;
}

// The whole file name of the sound folder, read through the folder without
// following a link; false for a refused name, a missing file or a short
// read.
bool readsoundfile(const string_t& name, brm::buffer_t& buffer)
{
    const std::string file = soundname(name);
    brm::path_t folder;
    if (file.empty() || !dialer::recfolder(folder))
        return false;
    const brm::diskfs_t fs(folder);
    brm::token_t dir, handle;
    brm::ucard_t size = 0;
    // The folder as the settings name it, with or without its drive, as
    // the recordings made in it.
    if (!brm::os_openfolder(folder, fs, false, dir) || !brm::os_openfileat(dir, file, false, handle) ||
        !brm::os_sizeat(handle, size) || size >= 0xFFFFFFFFu)
        return false;
    brm::buffer_t data(static_cast<xword_t>(size));
    brm::ucard_t count = size;
    if (size != 0 && !brm::os_readfile(handle, data.getptr(), count))
        return false;
    if (count != size)
        return false;
    buffer = data;
    return true;
}

// The text after "NO LINE" while another session holds the modem, and
// while a scan looks for it.
constexpr const char* heldnote = " - in use by another session: it is asked for again at your next call";
constexpr const char* lookingnote = " - still being looked for: calls can be placed once it is found";

// The phone clients of the process, which a scan that finds no line asks
// for theirs. Made before the first client, so gone after the last.
struct clients_s {
    std::mutex lock;
    std::set<phoneclient_t*> all;
};

clients_s& clients()
{
    static clients_s c;
    return c;
}

void enrol(phoneclient_t* client)
{
    clients_s& c = clients();
    const std::lock_guard<std::mutex> hold(c.lock);
    c.all.insert(client);
}

// How long a call waits for its line; the tests may shorten it.
std::atomic<xword_t> g_callwait{phoneclient_t::callwait};

} // namespace

void phoneclient_t::setcallwait(xword_t ms) { g_callwait = ms != 0 ? ms : callwait; }

const phoneclient_t& phoneclient_t::sample()
{
    static const phoneclient_t s;
    return s;
}

phoneclient_t::phoneclient_t() : pump_t(0, 0, false) { enrol(this); }

phoneclient_t::phoneclient_t(const phoneclient_t& other)
    : pump_t(other), m_mutex(other.m_mutex), m_flags(other.m_flags), m_command(other.m_command),
      m_owner(other.m_owner), m_phone(other.m_phone), m_timebias(other.m_timebias), m_stepwait(other.m_stepwait),
      m_rules(other.m_rules), m_scanlock(other.m_scanlock), m_scanform(other.m_scanform),
      m_scanlca(other.m_scanlca), m_scanqueued(other.m_scanqueued), m_scanasks(other.m_scanasks),
      m_scanloop(other.m_scanloop),
      m_scandone(other.m_scandone), m_yieldidle(other.m_yieldidle), m_seekform(other.m_seekform),
      m_seeklca(other.m_seeklca), m_sought(other.m_sought)
{
    enrol(this);
}

phoneclient_t::~phoneclient_t() noexcept(false)
{
    // Once off the list no scan of another client reaches it.
    clients_s& c = clients();
    const std::lock_guard<std::mutex> hold(c.lock);
    c.all.erase(this);
}

phoneclient_t& phoneclient_t::operator=(const phoneclient_t& other)
{
    if (this == &other)
        return *this;
    pump_t::operator=(other);
    m_mutex = other.m_mutex;
    m_flags = other.m_flags;
    m_command = other.m_command;
    m_owner = other.m_owner;
    m_phone = other.m_phone;
    m_timebias = other.m_timebias;
    m_stepwait = other.m_stepwait;
    m_rules = other.m_rules;
    m_scanlock = other.m_scanlock;
    m_scanform = other.m_scanform;
    m_scanlca = other.m_scanlca;
    m_scanqueued = other.m_scanqueued;
    m_scanasks = other.m_scanasks;
    m_scanloop = other.m_scanloop;
    m_scandone = other.m_scandone;
    m_yieldidle = other.m_yieldidle;
    m_seekform = other.m_seekform;
    m_seeklca = other.m_seeklca;
    m_sought = other.m_sought;
    return *this;
}

namespace {

// f under lock, released also when f raises; fail when it cannot be had.
template <class R, class F>
R holding(brm::mutex_t& lock, R fail, F f)
{
    if (!lock.awaitlock())
        return fail;
    try {
        R result = f();
        lock.unlock();
        return result;
    } catch (...) {
        lock.unlock();
        throw;
    }
}

} // namespace

template <class R, class F>
R phoneclient_t::locked(R fail, F f)
{
    return holding(m_mutex, fail, f);
}

template <class F>
bool phoneclient_t::scanlocked(F f)
{
    return holding(m_scanlock, false, f);
}

template <class R, class F>
R phoneclient_t::known(R fail, F f)
{
    // Set and cleared around the scan by the session thread and the scan's
    // end: seen clear here, no scan holds the controller.
    if (isscanning())
        return f(m_rules);
    return locked(fail, [&] { return f(m_phone); });
}

template <class F>
bool phoneclient_t::quietly(F f)
{
    return locked(false, [&] {
        try {
            return f();
        } catch (...) {
            return false;
        }
    });
}

void phoneclient_t::changeflags(xword_t on, xword_t off)
{
    xword_t seen = m_flags.echo();
    for (;;) {
        const xword_t found = m_flags.test(seen, (seen & ~off) | on);
        if (found == seen)
            return;
        seen = found;
    }
}

// Forwarders and settings.

bool phoneclient_t::powerup(const brm::config_t& cfg)
{
    brm::map_t items;
    string_t wait, idle;
    if (cfg.getentmap(lit("main"), lit("ldev"), lit("="), lit("&"), false, items)) {
        brm::config_t::getmapitem(lit("stepwait"), items, wait);
        brm::config_t::getmapitem(lit("yieldidle"), items, idle);
    }
    // No wait at all would make the loop spin on a quiet line.
    const xword_t ms = dirdb::str2num(wait);
    m_stepwait = ms != 0 ? ms : defstepwait;
    xword_t seconds = dirdb::str2num(idle);
    if (seconds == 0)
        seconds = defyieldidle;
    // Below its floor the bound would pass between two asks of a browser
    // showing a call, and a call whose browser is open be taken for one
    // whose browser is gone.
    if (seconds < minyieldidle) {
        dirdb::writelog(2, lit(("Item yieldidle of entry ldev is " + std::to_string(seconds) +
                                " s, below its least, " + std::to_string(minyieldidle) + " s, which is taken.")
                                   .c_str()));
        seconds = minyieldidle;
    }
    locked(false, [&] {
        m_yieldidle = seconds;
        return m_phone.powerup(cfg);
    });
    return true;
}

bool phoneclient_t::powerdown()
{
    // A queued scan would take a line again after it was given up, and the
    // running one is let end first.
    scanlocked([&] { return m_scanqueued = false, true; });
    if (isscanning())
        m_scandone.awaittrue();
    // The scan's thread still runs out after its end is told: it is joined
    // here, or the client could go while its thread still ends.
    if (ishot() && (m_flags.echo() & f_call) == 0)
        join();
    locked(false, [&] { return m_phone.powerdown(), true; });
    return true;
}

bool phoneclient_t::getrundemo()
{
    return known(false, [&](auto& phone) { return phone.getrundemo(); });
}

bool phoneclient_t::hassupdev()
{
    return known(false, [&](auto& phone) { return phone.hassupdev(); });
}

bool phoneclient_t::islocalno(const string_t& number)
{
    return known(false, [&](auto& phone) { return phone.islocalno(number); });
}

dialer::telvol_t phoneclient_t::getvolume()
{
    return known(dialer::telvol_t(), [&](auto& phone) { return phone.getvolume(); });
}

string_t phoneclient_t::getdevname()
{
    // The scan's rules answer "NO LINE" meanwhile, which is not yet so.
    const bool looking = isscanning();
    string_t name = known(string_t(), [&](auto& phone) { return phone.getdevname(); });
    if (looking && !hassupdev())
        name.append(lit(lookingnote));
    else if (isheldelsewhere())
        name.append(lit(heldnote));
    return name;
}

bool phoneclient_t::isheldelsewhere()
{
    // A claim seen while this client holds none and scans for none is
    // another's.
    return !isscanning() && !hassupdev() && dialer::pholin_t::anyclaimed();
}

void phoneclient_t::setidletest(const idletest_t& test, const yieldask_t& ask)
{
    locked(false, [&] {
        m_idletest = test;
        m_yieldask = ask;
        return true;
    });
}

bool phoneclient_t::seekline()
{
    if (!m_sought || hassupdev())
        return false;
    const brm::period_t wait(g_callwait.load(), brm::iv_millisecond);
    // The scan under way, the settings' or an earlier call's, is let end.
    if (!isscanning()) {
        // A port held by another client goes only as the holder lets it.
        if (!startscan(m_seekform, m_seeklca, dialer::pholin_t::anyclaimed()))
            return false;
    }
    m_scandone.awaittrue(wait);
    return hassupdev();
}

bool phoneclient_t::setenv(const brm::cgienv_t& form, const dirdb::lcadata_t& lca, bool scan)
{
    m_rules.setenv(lca, form, false);
    locked(false, [&] {
        m_seekform = form;
        m_seeklca = lca;
        m_sought = m_sought || scan;
        return true;
    });
    // A scan under way takes the new settings when it has ended.
    if (scan && scanlocked([&] {
            if (!m_scanloop)
                return false;
            m_scanform = form;
            m_scanlca = lca;
            m_scanqueued = true;
            return true;
        }))
        return true;
    // A call on the line ends first: the line is given up and looked for
    // again.
    if (ishot()) {
        control(brm::ctl_stop, false);
        join();
    }
    if (!scan)
        return locked(false, [&] { return m_phone.setenv(lca, form, false); });
    if (!startscan(form, lca, false))
        return locked(false, [&] { return m_phone.setenv(lca, form, false); });
    // A free modem that answers at once is shown with the page; a port
    // slow to answer is not waited on.
    m_scandone.awaittrue(brm::period_t(scanmoment, brm::iv_millisecond));
    return true;
}

bool phoneclient_t::startscan(const brm::cgienv_t& form, const dirdb::lcadata_t& lca, bool asks)
{
    if (ishot()) {
        control(brm::ctl_stop, false);
        join();
    }
    scanlocked([&] {
        m_scanform = form;
        m_scanlca = lca;
        m_scanasks = asks;
        m_scanqueued = true;
        m_scanloop = true;
        return true;
    });
    m_scandone.setfalse();
    changeflags(f_scan, 0);
    if (control(brm::ctl_start, false))
        return true;
    // No thread for the scan: the rules stand, without a line.
    scanlocked([&] { return m_scanqueued = m_scanloop = false, true; });
    if (ishot())
        join();
    changeflags(0, f_scan);
    m_scandone.settrue();
    return false;
}

bool phoneclient_t::doxform(string_t& number, bool keepplus)
{
    return known(false, [&](auto& phone) { return phone.doxform(number, keepplus); });
}

bool phoneclient_t::stopphone()
{
    return locked(false, [&] { return m_phone.stopphone(); });
}

brm::strstr_t phoneclient_t::getstate()
{
    return known(brm::strstr_t(), [&](auto& phone) {
        const dialer::vesklca_t env = phone.getstate();
        return brm::strstr_t(env.lcadata.npanxx.gettext(), env.lcadata.info);
    });
}

void phoneclient_t::setdevinfo(xword_t count, const string_t& text)
{
    brm::vector_t demos;
    if (!text.isempty())
        text.tokenize(lit(";"), false, demos);
    m_rules.setdevinfo(count, demos);
    locked(false, [&] { return m_phone.setdevinfo(count, demos), true; });
}

// Call and sound operations of the session thread.

template <class F>
bool phoneclient_t::operate(bool running, F f)
{
    // No line while a scan looks for one.
    if ((running && iscold()) || isscanning())
        return false;
    return locked(false, [&] { return m_phone.hassupdev() && f(); });
}

bool phoneclient_t::setgain(xword_t index, xword_t value, bool flag)
{
    variant_t gain;
    gain.appendval(rvalue_t(&index, brm::tid_xword))
        .appendval(rvalue_t(&value, brm::tid_xword))
        .appendval(rvalue_t(&flag, brm::tid_bool1));
    return operate(false, [&] { return m_phone.setgain(gain); });
}

bool phoneclient_t::postcommand(const variant_t& command)
{
    locked(false, [&] {
        m_command = command;
        m_command.detach();
        changeflags(f_call, f_group);
        return true;
    });
    return true;
}

bool phoneclient_t::startsound(const brm::cgienv_t& form)
{
    const xword_t kind = form.hasname(lit("recd"))   ? f_record
                         : form.hasname(lit("play")) ? f_play
                         : form.hasname(lit("hold")) ? f_hold
                                                     : f_nosound;
    return operate(true, [&] {
        // The bit of the kind stays set whatever the request gives.
        changeflags(kind, 0);
        return soundcommand(form, kind);
    });
}

bool phoneclient_t::soundcommand(const brm::cgienv_t& form, xword_t kind)
{
    if (kind == f_nosound)
        return false;
    variant_t sound;
    const string_t file = form.getvalueof(lit("audiofile"));
    if (kind == f_record) {
        // The recording goes to the sound folder under that one name.
        if (soundname(file).empty())
            return false;
        sound.appendval(rvalue_t(file));
    } else {
        brm::buffer_t bytes;
        if (!readsoundfile(file, bytes) && kind == f_play)
            return false;
        sound.appendval(rvalue_t(bytes));
    }
    for (const char* field : soundfields) {
        const xword_t n = dirdb::str2num(form.getvalueof(lit(field)));
        sound.appendval(rvalue_t(&n, brm::tid_xword));
    }
    if (kind == f_record)
        m_phone.recordsound(sound);
    else if (kind == f_play)
        m_phone.playsound(sound);
    else
        m_phone.holdcall(sound);
    return true;
}

bool phoneclient_t::stopsound(bool flag)
{
    variant_t stop;
    stop.appendval(rvalue_t(&flag, brm::tid_bool1)).appendval(rvalue_t(&stopconst, brm::tid_int4));
    return operate(true, [&] {
        if (!m_phone.stopsound(stop))
            return false;
        return (m_flags.echo() & f_hold) == 0 || m_phone.unholdcall();
    });
}

bool phoneclient_t::flashcall(xword_t value)
{
    variant_t flash;
    flash.appendval(rvalue_t(&value, brm::tid_xword));
    return operate(true, [&] { return m_phone.flashcall(flash); });
}

// The loop.

void phoneclient_t::scanloop()
{
    // One scan a pass, so that a stop is seen between two of them.
    while (loopstart()) {
        brm::cgienv_t form;
        dirdb::lcadata_t lca;
        bool asks = false;
        const bool queued = scanlocked([&] {
            m_scanloop = m_scanqueued;
            if (!m_scanqueued)
                return false;
            form = m_scanform;
            lca = m_scanlca;
            asks = m_scanasks;
            m_scanqueued = false;
            m_scanasks = false;
            return true;
        });
        if (!queued)
            break;
        const auto scan = [&](xword_t only) { return m_phone.setenv(lca, form, true, only); };
        // Outside the mutex: the others' are taken for the ask. The port
        // given up is the one to take: the others were found in use or
        // empty by the scan before.
        if (!asks)
            quietly([&] { return scan(dialer::pholin_t::nodevice); });
        if (asks || !quietly([&] { return m_phone.hassupdev(); })) {
            const xword_t given = askidle(this);
            if (given != dialer::pholin_t::nodevice)
                quietly([&] { return scan(given); });
        }
    }
    scanlocked([&] { return m_scanqueued = m_scanloop = false, true; });
    loopend();
    changeflags(0, f_scan);
    m_scandone.settrue();
}

xword_t phoneclient_t::askidle(const phoneclient_t* asker)
{
    clients_s& c = clients();
    const std::lock_guard<std::mutex> hold(c.lock);
    for (phoneclient_t* client : c.all)
        if (client != asker) {
            const xword_t given = client->giveup();
            if (given != dialer::pholin_t::nodevice)
                return given;
        }
    return dialer::pholin_t::nodevice;
}

xword_t phoneclient_t::giveup()
{
    // A scan runs, or a call is posted or runs (its end included: the bit
    // goes once the drop has run): the line is not the asker's. What the
    // thread does after either only meets a line given up. A client busy
    // meanwhile is passed over: the list's lock never waits on one.
    if ((m_flags.echo() & f_scan) != 0 || !m_mutex.trylock())
        return dialer::pholin_t::nodevice;
    xword_t given = dialer::pholin_t::nodevice;
    try {
        const brm::period_t bound(m_yieldidle, brm::iv_second);
        const xword_t flags = m_flags.echo();
        if ((flags & f_scan) == 0 && m_idletest && m_phone.hassupdev() && m_idletest(bound)) {
            if ((flags & f_call) != 0) {
                // Its browser is gone: the owner ends, and the call with it.
                if (m_yieldask)
                    m_yieldask();
            } else {
                // The rules as they were, without a line: the modem goes free.
                const xword_t port = m_phone.getstate().ttydevno;
                m_phone.setenv(m_seeklca, m_seekform, false);
                if (!m_phone.hassupdev())
                    given = port;
            }
        }
    } catch (...) {
        given = dialer::pholin_t::nodevice;
    }
    m_mutex.unlock();
    return given;
}

void phoneclient_t::threadproc()
{
    if (isscanning()) {
        scanloop();
        return;
    }
    bool pending = true;
    bool more = true;
    while (more && loopstart()) {
        // The wait for the line runs outside the mutex, at most one step
        // wait: a stop, and every operation of the session thread, gets its
        // turn within that bound, and an event that an operation took
        // meanwhile costs the stroke no wait.
        try {
            if (!pending && !m_phone.waitevent(m_stepwait)) {
                // Without a device the wait answers at once: a call on no
                // modem has nothing to step, and going round would spin.
                if (!quietly([&] { return m_phone.hassupdev(); }))
                    break;
                continue;
            }
        } catch (...) {
            break;
        }
        // A mutex that cannot be had ends the call rather than spin on it.
        more = quietly([&] { return (m_flags.echo() & f_call) != 0 && step(pending); });
    }
    endloop();
}

bool phoneclient_t::step(bool& pending)
{
    if (pending)
        return sendcommand(pending);
    if (!m_phone.istalking())
        return false;
    m_phone.stroke(false);
    return true;
}

bool phoneclient_t::sendcommand(bool& pending)
{
    variant_t command = m_command;
    xword_t op = 0;
    if (!command.isvalid(0) || !command.getvalueat(0, lvalue_t(&op, brm::tid_xword), true))
        return false;
    if (op != brm::lop_makecall && op != brm::lop_dialcall)
        return false;
    command.removehead(1);
    if (op == brm::lop_makecall)
        m_phone.makecall(command);
    else
        m_phone.dialcall(command);
    pending = false;
    return true;
}

void phoneclient_t::settle()
{
    const brm::date_t since = brm::date_t::getnow(true);
    const brm::period_t limit(dropwait, brm::iv_millisecond);
    // Ready: the device said its queue ran empty, and a step found no event.
    bool ready = false;
    while (!ready && !since.haselapsed(limit)) {
        if (!m_phone.waitevent(m_stepwait) && !quietly([&] { return m_phone.hassupdev(); }))
            return;
        ready = quietly([&] {
            m_phone.stroke(false);
            return m_phone.isready();
        });
    }
}

void phoneclient_t::endloop()
{
    if (quietly([&] { return (m_flags.echo() & f_call) != 0 && m_phone.dropcall(); }))
        settle();
    changeflags(0, f_group);
    loopend();
    // Under the mutex, so that no sound operation drives the controller
    // while it stops.
    quietly([&] { return m_phone.stopphone(); });
}

} // namespace tolvane
