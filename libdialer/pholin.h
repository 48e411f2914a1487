// pholin: the phone line controller. One pholin_t claims one voice modem
// of the process, keeps the user's dialing rules, turns call and sound
// requests into line commands and runs the automatic broadcast call. It has
// no thread of its own: its owner calls every operation and the event loop
// (onestep, polldev) from one thread, except waitevent, which another
// thread may call meanwhile (it waits on its own copy of the device handle
// and changes nothing); the modem's own thread runs the posted commands.
// Also the two records that travel with it: the dialing environment
// (vesklca_t) and the volume block (telvol_t), and where recordings and
// the sounds played live (recfolder).
//
// Bits of the controller's flags (the low 16 are cleared by every reset):
//
// | bit     | meaning                                                     |
// |---------|-------------------------------------------------------------|
// | 0x1     | the last fetch found the device's event queue empty         |
// | 0x2     | the device reported ready since the last reset              |
// | 0x8     | broadcasting                                                |
// | 0x10    | last repetition sent: the next transmit underrun ends a play|
// | 0x20    | broadcast listening for the answer                          |
// | 0x40    | broadcast playing                                           |
// | 0x80    | broadcast waits for the answer signal before playing        |
// | 0x10000 | the identification pings of the first ready were posted     |
// | 0x20000 | paused                                                      |
// | 0x40000 | the device scan has run                                     |
// | 0x80000 | a modem was found, probed and taken                         |
//
// Parameter variants of perform (number = xword, flag = bool, sound =
// buffer_t, text = string_t):
//
// | operation          | elements                                             |
// |--------------------|------------------------------------------------------|
// | 3 resetrelay       | [0] relay index                                      |
// | 11 resetgain       | [0] line volume, [1] value, [2] percentage (flag)    |
// | 18 hold            | [0] hold sound (may be empty); then as for play      |
// | 21 acceptcall      | [0] relay index                                      |
// | 22/36 make/dial    | [0] number (text)                                    |
// | 27 stop            | [0] flag for the device's stop                       |
// | 28 play            | [0] sound, [1] codec, [2]-[4] codec values, [5] [6]  |
// |                    | silence detection, [7] repeat count                  |
// | 29 record          | [0] file name in the recordings folder, [1]-[6] as   |
// |                    | for play                                             |
// | 35 flashcall       | [0] flash value                                      |
//
// sendbcast takes the play elements [0]-[7] and [8], the answer-detection
// time in milliseconds.
#pragma once

#include "brumel/io/adtfil.h"
#include "brumel/containers/adtset.h"
#include "brumel/core/adtvec.h"
#include "brumel/tel/ctildv.h"
#include "brumel/web/netcgi.h"
#include "libdirdb/dbarec.h"

#include <atomic>

namespace dialer {

using brm::string_t;
using brm::ucard_t;
using brm::xword_t;

// The dialing environment: prefixes and postfixes, the local-call rules,
// the claimed device and the relay used for dialling, and the user's local
// calling area.
struct vesklca_t {
    vesklca_t();
    vesklca_t(const vesklca_t& o);
    vesklca_t& operator=(const vesklca_t& o);
    ~vesklca_t();

    string_t glprefix;
    string_t glpostfix;
    string_t ldprefix;
    string_t ldpostfix;
    bool usearea = false;
    xword_t ttydevno = 0;
    xword_t hoverelay = 0;
    bool nolongd = false;
    bool nolocal = false;
    dirdb::lcadata_t lcadata;
};

// The hold state and the gains (percent) last reported by the device.
struct telvol_t {
    bool onhold = false;
    xword_t rxgain = 0;
    xword_t txgain = 0;
    xword_t micgain = 0;
    xword_t spkgain = 0;

    bool operator==(const telvol_t& o) const = default;
};

// The recordings folder: item "sounds" of entry "path" of the settings in
// the home folder; by default "sounds" in the environment folder.
bool recfolder(brm::path_t& folder);

class pholin_t : public brm::lineapp_t {
public:
    BRM_SELFDESC(brm::tid_pholin, override)

    static constexpr xword_t f_idle = 0x1;
    static constexpr xword_t f_ready = 0x2;
    static constexpr xword_t f_bcast = 0x8;
    static constexpr xword_t f_lastrep = 0x10;
    static constexpr xword_t f_listen = 0x20;
    static constexpr xword_t f_playing = 0x40;
    static constexpr xword_t f_waitans = 0x80;
    static constexpr xword_t f_resetmask = 0xFFFF;
    static constexpr xword_t f_pinged = 0x10000;
    static constexpr xword_t f_paused = 0x20000;
    static constexpr xword_t f_scanned = 0x40000;
    static constexpr xword_t f_supdev = 0x80000;

    // No device, no call.
    static constexpr xword_t nodevice = ~xword_t(0);
    static constexpr ucard_t nocall = ~ucard_t(0);
    // Device numbers the process-wide claims can hold.
    static constexpr xword_t claimbound = 64;
    // Bytes asked of the device per recorded block.
    static constexpr xword_t recblock = 16384;
    // Most seconds a scan and the first ready wait for the device, and a
    // broadcast's hang-up waits; tests shorten them.
    static constexpr xword_t readywait = 40;
    static constexpr xword_t bcastwait = 10;
    static void setwaits(xword_t ready, xword_t bcast);
    // What the default scan builds for port devno instead of the voice
    // modem, when set; tests give simulated modems that need no pauses.
    // Null restores the voice modem.
    using devmaker_t = brm::linedev_p (*)(xword_t devno);
    static void setdevmaker(devmaker_t maker);

    static const pholin_t& sample();

    pholin_t();
    pholin_t(const pholin_t& other);
    pholin_t& operator=(const pholin_t& other);
    // Releases a device number still claimed.
    ~pholin_t() override;
    // Whether some controller of the process holds a device number now
    // (a scan holds each for as long as it probes it).
    static bool anyclaimed();

    bool operator==(const pholin_t& o) const { return comparewith(o) == 0; }

    bool isready() const { return getflagsand(f_idle | f_ready); }
    bool hassupdev() const { return getflags(f_supdev); }
    bool isbcasting() const { return getflags(f_bcast); }
    bool getrundemo() const { return !m_demophones.isempty(); }
    telvol_t getvolume() const;
    string_t getdevname() const;
    vesklca_t& getstate() { return m_state; }
    const vesklca_t& getstate() const { return m_state; }
    ucard_t getcallid() const { return m_callid; }
    xword_t getholdmask() const { return m_holdmask; }
    const brm::variant_t& getparams() const { return m_params; }

    bool islocalno(const string_t& number) const;
    bool doxform(string_t& number, bool applyrules) const;
    void setdevinfo(xword_t devcount, const brm::vector_t& demophones);
    // With scan, the modem looked for on every port, or on port only alone
    // when it names one (a port another controller has just given up).
    bool setenv(const dirdb::lcadata_t& lca, const brm::cgienv_t& form, bool scan, xword_t only = nodevice);

    bool powerup() { return true; }
    bool powerdown();
    bool stopphone();
    bool startphone();
    bool pausephone();
    bool resumephone();
    bool restartphone();

    bool perform(brm::lineop_t op);
    bool perform(brm::lineop_t op, const brm::variant_t& params);
    bool sendbcast(bool waitanswer, string_t& number, const brm::variant_t& params);

    void onestep(bool wait);
    void polldev(xword_t seconds);
    // Waits at most ms milliseconds until the device holds an event; takes
    // and handles none and changes no flag. False at once without a device.
    // The one member another thread may call beside the owner's calls.
    bool waitevent(xword_t ms) const;

    // The relay mask of a relay index; 0 past 16.
    static xword_t getrelaymask(xword_t index);

    void doidle() override;
    bool endexec() override { return isready(); }
    bool startexec() override;
    bool dispatch(brm::lineevent_t& event) override;
    bool ondevevent(brm::lineevent_t& event) override;
    bool onmsgevent(brm::lineevent_t& event) override;
    bool onreqevent(brm::lineevent_t& event) override;
    bool onmsgcmd(brm::lcmdstate_t state, brm::lineevent_t& event) override;

    bool onring(brm::lineevent_t& event) override;
    bool onbusy(brm::lineevent_t& event) override;
    bool onsorbxa(brm::lineevent_t& event) override;
    bool onpreeom(brm::lineevent_t& event) override;
    bool onprehup(brm::lineevent_t& event) override;
    bool ontxurun(brm::lineevent_t& event) override;
    bool onringback(brm::lineevent_t& event) override;

    bool onmsgready(brm::lineevent_t& event) override;

    bool onreqyesno(brm::lineevent_t& event) override;

    bool onrstgain(brm::lcmdstate_t state, brm::lineevent_t& event) override;
    bool onplay(brm::lcmdstate_t state, brm::lineevent_t& event) override;
    bool onhold(brm::lcmdstate_t state, brm::lineevent_t& event) override;
    bool onrecord(brm::lcmdstate_t state, brm::lineevent_t& event) override;
    bool oncopyin(brm::lcmdstate_t state, brm::lineevent_t& event) override;
    bool oncopyout(brm::lcmdstate_t state, brm::lineevent_t& event) override;
    bool ondropcall(brm::lcmdstate_t state, brm::lineevent_t& event) override;
    bool onmakecall(brm::lcmdstate_t state, brm::lineevent_t& event) override;

    // While broadcasting, starts the message; no event is bound to it.
    virtual bool onrbga(brm::lineevent_t& event);

protected:
    // The device scanned for number devno (the device maker's, when set);
    // a test gives its own.
    virtual brm::linedev_p newdevice(xword_t devno) const;

    bool getflags(xword_t mask) const { return (m_flags & mask) != 0; }
    bool getflagsand(xword_t mask) const { return (m_flags & mask) == mask; }
    void setflags(xword_t mask, bool on) { m_flags = on ? m_flags | mask : m_flags & ~mask; }
    xword_t getttydevno() const { return m_state.ttydevno; }
    ucard_t getresetcmdno() const { return m_resetcmdno; }
    xword_t gethoverelay() const { return m_state.hoverelay; }
    void setparams(const brm::variant_t& params) { m_params = params; }
    bool resetparams(const brm::variant_t& params);
    void doreset(brm::linedev_t& device);
    void initialize();
    void scandevice(bool scan, xword_t& devno, xword_t only = nodevice);
    bool devicectl(xword_t op, xword_t devno);
    void dostep(bool wait);
    string_t getdemophone() const;
    bool openstream(brm::linedev_t& device);
    bool writestream(brm::linedev_t& device, const brm::lineevent_t& event);
    void closestream();
    bool playrecd(brm::linedev_t& device, brm::lineop_t op);
    void endbcast();
    void waitbcast();
    void playbcast();

    // The reference each command request writes its number to.
    brm::lvalue_t cmdno() { return brm::lvalue_t(&m_lastcmdno, brm::tid_ucard); }

private:
    // Clears the pause and drives the device thread; false without device.
    bool drive(brm::ctl_t code);
    // One fetch waiting at most limit milliseconds; dispatches what came.
    void stepwithin(xword_t limit);

    xword_t m_flags = 0;
    ucard_t m_lastcmdno = 0;
    ucard_t m_resetcmdno = 0;
    ucard_t m_callid = nocall;
    xword_t m_holdmask = 0;
    xword_t m_devcount = 4;
    brm::vector_t m_demophones;
    brm::streak_t m_recstream{0};
    telvol_t m_volume;
    vesklca_t m_state;
    brm::variant_t m_params;
    bool m_usebuddy = false;
    string_t m_pincode;
    string_t m_accessno;
};

} // namespace dialer
