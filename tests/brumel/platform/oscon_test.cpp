// Tests of the console device: terminal bytes to native records, records
// to console events (scan codes, repeats, buttons, double presses, held
// repeats), acquisition and the restored state, pages drawn on a screen,
// and the terminal itself through a pseudo-terminal.
#include "brumel/platform/oscon.h"

#include "brumel/io/adtcou.h"
#include "brumel/text/adtdte.h"
#include "brumel/core/adtopa.h"
#include "brumel/containers/adtsdl.h"
#include "brumel/platform/osrun.h"
#include "support/common.h"
#include "support/fakecon.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace brm {

namespace {


// A key record as {down, scan, char, control state}.
struct key_s {
    bool down;
    word2_t scan;
    char16_t ch;
    xword_t ctrl;

    // Lets EXPECT_EQ compare whole vectors of keys, field by field.
    bool operator==(const key_s&) const = default;
};

// GoogleTest finds this operator by the type of its argument and prints the keys of a failed
// comparison with it, not their raw bytes.
std::ostream& operator<<(std::ostream& o, const key_s& k)
{
    // The character is cast to a number, so control characters and code units past ASCII print
    // readably. std::hex stays set on the stream, so the character and control state come out in
    // hex as well.
    return o << (k.down ? "down " : "up ") << std::hex << k.scan << " '" << xword_t(k.ch) << "' ctrl " << k.ctrl;
}

// Keeps the records in order and drops the other kinds, along with the fields a key comparison has
// no use for, such as positions and buttons.
std::vector<key_s> keysof(const std::vector<conrecord_t>& records)
{
    std::vector<key_s> keys;
    for (const conrecord_t& r : records)
        if (r.kind == conrecord_t::rec_key)
            keys.push_back({r.down, r.scan, r.ch, r.ctrl});
    return keys;
}

// Holds the UTC clock at a settable millisecond of one minute.
class clockat_t {
public:
    // setutcclock installs tick and hands back the clock that was in force, which the destructor
    // puts back. The count restarts at 0, so a test does not inherit the time an earlier one left.
    clockat_t() : m_old(date_t::setutcclock(tick)) { ms() = 0; }
    ~clockat_t() { date_t::setutcclock(m_old); }
    // The milliseconds are static because tick is installed as a plain function and has no object
    // to read them from. A test moves the time by assigning to the returned reference.
    static xword_t& ms()
    {
        static xword_t t = 0;
        return t;
    }

private:
    static bool tick(int32_t& y, word1_t& mo, word1_t& d, word1_t& h, word1_t& mi, word1_t& s, word2_t& m)
    {
        y = 2026;
        mo = 12;
        d = 13;
        h = 15;
        // Splits the count into clock fields: 61250 gives minute 1, second 1, millisecond 250. The
        // minute is not reduced modulo 60 and the hour is fixed, so the count has to stay below
        // 3600000 to be a valid time.
        mi = word1_t(ms() / 60000);
        s = word1_t(ms() / 1000 % 60);
        m = word2_t(ms() % 1000);
        return true;
    }
    date_t::utcclock_t m_old;
};

// A console over a fake device, acquired with its input open.
class fakeconsole_t {
public:
    fakeconsole_t() : console(device)
    {
        // A constructor cannot use the ASSERT macros, which return from the function, so a failure
        // here is recorded and the test goes on.
        EXPECT_TRUE(console.acquire());
        EXPECT_TRUE(console.openinput(this, in, 2, 0));
    }

    // Feeds bytes at a time, then reads twice (a read hands out what the
    // read before it gathered) and lets the releases come due.
    std::vector<cinevent_t> feed(const std::string& bytes, ucard_t at)
    {
        device.now = at;
        device.input += bytes;
        std::vector<cinevent_t> got = read();
        // The first read gathers the presses. The second hands them out and, with the clock moved
        // on by releasems, gathers the release that is now due; the third hands out that release.
        device.now = at + condecoder_t::releasems;
        const std::vector<cinevent_t> more = read();
        got.insert(got.end(), more.begin(), more.end());
        const std::vector<cinevent_t> last = read();
        got.insert(got.end(), last.begin(), last.end());
        return got;
    }

    // One call of readinput on a fresh list, copied into a vector. A failing read fails the test
    // here, so a test that expects the failure calls readinput itself.
    std::vector<cinevent_t> read()
    {
        slist_t list;
        list.create(tid_cinevent, 1, 10, false);
        EXPECT_TRUE(console.readinput(list));
        std::vector<cinevent_t> events;
        for (pos_t p = list.gethead(); p.isnotnil(); p = list.peepnext(p, true))
            events.push_back(list.getelt(p, 0));
        return events;
    }

    // Declared before the console, which holds on to it: members are built in this order and
    // destroyed in reverse, so the device is still there when the console goes away.
    fakecon_t device;
    syscon_t console;
    token_t in;
};

// Picks one detail word from each event of the kind. As the tests read them, a key has its
// character in word 0, flags in 2, repeats in 3 and scan code in 4; a mouse event has its column
// in word 0, buttons in 3 and flags in 5. Events of other kinds vanish from the result, so a test
// that must rule them out checks the number of events too.
std::vector<xword_t> wordsof(const std::vector<cinevent_t>& events, xword_t kind, size_t word)
{
    std::vector<xword_t> w;
    for (const cinevent_t& e : events)
        if (e.getkind() == kind)
            w.push_back(e.getdetail().words[word]);
    return w;
}

} // namespace

TEST(ConsoleDecoder, BytesBecomeKeyDownsAndUps)
{
    const auto d = [](word2_t scan, char16_t ch, xword_t ctrl) { return key_s{true, scan, ch, ctrl}; };
    // A release carries the same character and control state as its press, so each expected pair
    // differs in its first field alone.
    const auto u = [](word2_t scan, char16_t ch, xword_t ctrl) { return key_s{false, scan, ch, ctrl}; };
    struct {
        const char* bytes;
        std::vector<key_s> keys;
        const char* why;
    } cases[] = {
        {"a", {d(0x1E, 'a', 0), u(0x1E, 'a', 0)}, "a letter"},
        {"A", {d(0x1E, 'A', ctl_shift), u(0x1E, 'A', ctl_shift)}, "a capital holds Shift"},
        {"@", {d(0x03, '@', ctl_shift), u(0x03, '@', ctl_shift)}, "a shifted digit key"},
        {"ab", {d(0x1E, 'a', 0), u(0x1E, 'a', 0), d(0x30, 'b', 0), u(0x30, 'b', 0)}, "another key ends the first"},
        {"aaa", {d(0x1E, 'a', 0), d(0x1E, 'a', 0), d(0x1E, 'a', 0), u(0x1E, 'a', 0)}, "a held key repeats"},
        {"\r", {d(0x1C, 13, 0), u(0x1C, 13, 0)}, "Enter"},
        {"\x7f", {d(0x0E, 8, 0), u(0x0E, 8, 0)}, "Backspace"},
        {"\x01", {d(0x1E, 1, ctl_lctrl), u(0x1E, 1, ctl_lctrl)}, "Ctrl+A"},
        {"\x1b", {d(0x01, 27, 0), u(0x01, 27, 0)}, "a lone Esc after the time-out"},
        {"\x1bx", {d(0x2D, 'x', ctl_lalt), u(0x2D, 'x', ctl_lalt)}, "Esc before a key is Alt"},
        {"\x1b[A", {d(0x48, 0, ctl_enhanced), u(0x48, 0, ctl_enhanced)}, "up arrow"},
        {"\x1b[1;5C", {d(0x4D, 0, ctl_enhanced | ctl_lctrl), u(0x4D, 0, ctl_enhanced | ctl_lctrl)}, "Ctrl+right"},
        {"\x1b[3~", {d(0x53, 0, ctl_enhanced), u(0x53, 0, ctl_enhanced)}, "Delete"},
        {"\x1bOP", {d(0x3B, 0, 0), u(0x3B, 0, 0)}, "F1"},
        {"\x1b[24~", {d(0x58, 0, 0), u(0x58, 0, 0)}, "F12"},
        {"\x1b[Z", {d(0x0F, 9, ctl_shift), u(0x0F, 9, ctl_shift)}, "Shift+Tab"},
        {"\xc3\xa9", {d(0, 0xE9, 0), u(0, 0xE9, 0)}, "a character off the layout"},
        {"\x1b[99~", {}, "an unknown sequence gives nothing"},
        {"\x1b[", {d(0x01, 27, 0), u(0x01, 27, 0), d(0x1A, '[', 0), u(0x1A, '[', 0)}, "an unfinished one times out"},
    };
    for (const auto& c : cases) {
        // A new decoder for each case, so no key still held or half-read sequence leaks into the
        // next.
        condecoder_t dec;
        std::vector<conrecord_t> out;
        dec.feed(c.bytes, 1000, out);
        // The two ticks settle what the bytes leave open. After escms an Esc with nothing behind
        // it becomes a key press; releasems later the last key pressed gets its release, since a
        // terminal sends no byte for a key going up.
        dec.tick(1000 + condecoder_t::escms, out);
        dec.tick(1000 + condecoder_t::escms + condecoder_t::releasems, out);
        EXPECT_EQ(keysof(out), c.keys) << c.why;
        // Nothing may be left waiting, not even after an unknown or an unfinished sequence.
        EXPECT_FALSE(dec.haspending()) << c.why;
    }
}

TEST(ConsoleDecoder, EscWaitsForTheRestOfItsSequence)
{
    condecoder_t dec;
    std::vector<conrecord_t> out;
    dec.feed("\x1b", 0, out);
    // One millisecond before the time-out, so the Esc is still held back and can join the bytes of
    // the next read.
    dec.tick(condecoder_t::escms - 1, out);
    EXPECT_TRUE(out.empty()) << "not yet a lone Esc";
    dec.feed("[B", condecoder_t::escms - 1, out);
    // Just the press: no tick has run since to bring the release. The check is fatal because
    // out[0] is read next.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].scan, 0x50) << "the sequence arrived in two reads";
}

TEST(ConsoleDecoder, SgrMouseReports)
{
    struct {
        const char* bytes;
        // The time of the report, which decides double clicks: presses at 0 and 200 make one,
        // while those at 1000 and 1600 are too far apart. The press at 300 follows closely but
        // starts a new count, because the double click used up the one before.
        ucard_t at;
        // Zero-based, while the report counts from 1: "5;3" becomes 4, 2.
        int32_t x, y;
        // The buttons held after the report, in the low half. A wheel turn puts its signed
        // distance in the high half: 120 forward, and 0xFF88, which is -120 in 16 bits, back.
        xword_t buttons;
        xword_t flags;
        xword_t ctrl;
        const char* why;
    } steps[] = {
        {"\x1b[<0;5;3M", 0, 4, 2, btn_left, 0, 0, "left press, 1-based position"},
        {"\x1b[<0;5;3m", 10, 4, 2, 0, 0, 0, "its release"},
        {"\x1b[<0;5;3M", 200, 4, 2, btn_left, mev_double, 0, "a second press there is a double click"},
        {"\x1b[<0;5;3m", 210, 4, 2, 0, 0, 0, "released"},
        {"\x1b[<0;5;3M", 300, 4, 2, btn_left, 0, 0, "a third press starts again"},
        {"\x1b[<2;5;3M", 310, 4, 2, btn_left | btn_right, 0, 0, "the right one too"},
        {"\x1b[<34;7;3M", 320, 6, 2, btn_left | btn_right, mev_moved, 0, "moved"},
        {"\x1b[<1;7;3M", 330, 6, 2, btn_left | btn_right | btn_middle, 0, 0, "middle"},
        {"\x1b[<3;7;3m", 340, 6, 2, 0, 0, 0, "released all"},
        {"\x1b[<64;1;1M", 400, 0, 0, 120u << 16, mev_wheeled, 0, "wheel forward"},
        {"\x1b[<81;1;1M", 410, 0, 0, 0xFF88u << 16, mev_wheeled, ctl_lctrl, "Ctrl and the wheel back"},
        {"\x1b[<0;2;2M", 1000, 1, 1, btn_left, 0, 0, "a press elsewhere"},
        {"\x1b[<0;2;2m", 1010, 1, 1, 0, 0, 0, ""},
        {"\x1b[<0;2;2M", 1600, 1, 1, btn_left, 0, 0, "too late for a double click"},
    };
    // One decoder for all steps: the held buttons and the last press carry over, so the order of
    // the rows matters.
    condecoder_t dec;
    for (const auto& s : steps) {
        std::vector<conrecord_t> out;
        dec.feed(s.bytes, s.at, out);
        ASSERT_EQ(out.size(), 1u) << s.why;
        EXPECT_EQ(out[0].kind, conrecord_t::rec_mouse) << s.why;
        EXPECT_EQ(out[0].x, s.x) << s.why;
        EXPECT_EQ(out[0].y, s.y) << s.why;
        EXPECT_EQ(out[0].buttons, s.buttons) << s.why;
        EXPECT_EQ(out[0].flags, s.flags) << s.why;
        EXPECT_EQ(out[0].ctrl, s.ctrl) << s.why;
    }
}

TEST(ConsoleTranslation, ScanCodesButtonsAndModifiers)
{
    struct {
        word2_t scan;
        bool enhanced, down;
        // A release sets 0x80 in the scan code (0x1E, 0x9E) and an enhanced key gets the prefix
        // 0xE0 (0xE01D, 0xE09D). Scan 0x45 is the exception: plain, it becomes a three-byte code
        // whose last two bytes both take the release bit, and enhanced, it stays without a prefix.
        xword_t native;
    } scans[] = {
        {0x45, false, true, 0xE11D45},  {0x45, false, false, 0xE19DC5}, {0x45, true, true, 0x45},
        {0x45, true, false, 0xC5},      {0x1D, true, true, 0xE01D},     {0x1D, true, false, 0xE09D},
        {0x1E, false, true, 0x1E},      {0x1E, false, false, 0x9E},
    };
    for (const auto& s : scans) {
        conrecord_t r;
        r.scan = s.scan;
        r.down = s.down;
        r.ctrl = s.enhanced ? xword_t(ctl_enhanced) : 0u;
        EXPECT_EQ(syscon_t::mapkeyscan(r), s.native) << std::hex << s.scan;
        // The value 6 is in every result; a press adds 1 and an enhanced key 8. An enhanced press
        // is thus 15 and its release 14.
        EXPECT_EQ(syscon_t::mapkeyflags(r), 6u | (s.down ? 1u : 0u) | (s.enhanced ? 8u : 0u));
    }
    struct {
        // The count of buttons on the mouse changes the mapping: the right one is 4 on a mouse
        // with three but 2 on one with two. The high half of the state, where the wheel distance
        // stands, must not reach the result, as the last row shows.
        xword_t state, count, buttons;
    } buttons[] = {
        {btn_left, 3, 1},  {btn_middle, 3, 2}, {btn_right, 3, 4}, {btn_left | btn_right, 3, 5},
        {btn_right, 2, 2}, {0x8 | btn_right, 5, 0x14}, {(5u << 16) | btn_middle, 3, 2},
    };
    for (const auto& b : buttons)
        EXPECT_EQ(syscon_t::mapbuttons(b.state, b.count), b.buttons) << b.state << " of " << b.count;
    // Nine bits go in and eight come out, so apart from the dropped one no two modifiers share an
    // output bit.
    EXPECT_EQ(syscon_t::mapmodifiers(0x1FF), 0x1DFu) << "every bit moves, the enhanced one is dropped";
    EXPECT_EQ(syscon_t::mapmodifiers(ctl_ralt | ctl_numlock | ctl_scrolllock), xword_t(mod_ralt | mod_numlock | mod_scrolllock));
}

TEST(ConsoleTranslation, KeysArriveAsKeyRecordsWithRepeats)
{
    fakeconsole_t con;
    EXPECT_TRUE(con.read().empty()) << "the first read hands out nothing";
    // Three presses of A, its release when the arrow key goes down, the press of the arrow and its
    // release once the time is due make six events.
    const std::vector<cinevent_t> got = con.feed("AAA\x1b[B", 0);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(wordsof(got, cin_key, 4), (std::vector<xword_t>{0x1E, 0x1E, 0x1E, 0x9E, 0xE050, 0xE0D0}));
    // The count starts at 0 on the first press, grows while the same key repeats, and is 0 again
    // on the release and on the next key.
    EXPECT_EQ(wordsof(got, cin_key, 3), (std::vector<xword_t>{0, 1, 2, 0, 0, 0})) << "repeats";
    EXPECT_EQ(wordsof(got, cin_key, 6), (std::vector<xword_t>{0x10, 0x10, 0x10, 0x10, 0, 0})) << "Shift";
    EXPECT_EQ(wordsof(got, cin_key, 2), (std::vector<xword_t>{7, 7, 7, 6, 15, 14}));
    EXPECT_EQ(wordsof(got, cin_key, 0), (std::vector<xword_t>{'A', 'A', 'A', 'A', 0, 0}));
    EXPECT_EQ(wordsof(got, cin_key, 1), (std::vector<xword_t>{'A', 'A', 'A', 'A', 0x28, 0x28}));
    // Round brackets, for six elements of value 2; braces would make a list of the two numbers 6
    // and 2.
    EXPECT_EQ(wordsof(got, cin_key, 5), (std::vector<xword_t>(6, 2)));
    for (const cinevent_t& e : got) {
        EXPECT_EQ(e.getsource(), xword_t(src_device));
        EXPECT_EQ(e.getmethod(), xword_t(mth_rootcast));
    }
}

TEST(ConsoleTranslation, MouseFlagsFollowTheButtons)
{
    fakeconsole_t con;
    struct {
        const char* bytes;
        ucard_t at;
        // The buttons held after the step, in the numbering of mapbuttons: left 1 and right 4 make
        // 5, and letting go of the left leaves 4. A wheel notch shows in the flags and leaves the
        // buttons at 0.
        xword_t buttons, flags;
        const char* why;
    } steps[] = {
        {"\x1b[<0;1;1M", 0, 1, mf_pressed, "left pressed"},
        {"\x1b[<32;2;1M", 10, 1, mf_dragged, "moved with it held"},
        {"\x1b[<2;2;1M", 20, 5, mf_pressed, "right pressed too"},
        {"\x1b[<0;2;1m", 30, 4, mf_released, "left released"},
        {"\x1b[<2;2;1m", 40, 0, mf_released, "right released"},
        {"\x1b[<35;3;1M", 50, 0, mf_moved, "moved"},
        {"\x1b[<1;3;1M", 60, 2, mf_pressed, "middle"},
        {"\x1b[<1;3;1m", 70, 0, mf_released, ""},
        {"\x1b[<1;3;1M", 80, 2, mf_pressed, "a double press carries nothing more"},
        {"\x1b[<1;3;1m", 90, 0, mf_released | mf_double, "its release completes it"},
        {"\x1b[<64;3;1M", 100, 0, mf_wheelfwd, "a notch forward"},
        {"\x1b[<65;3;1M", 110, 0, mf_wheelback, "and back"},
    };
    for (const auto& s : steps) {
        con.device.now = s.at;
        con.device.input = s.bytes;
        // This read gathers the report and the next one hands it out, so its own result is
        // dropped.
        con.read();
        const std::vector<cinevent_t> got = con.read();
        ASSERT_EQ(got.size(), 1u) << s.why;
        EXPECT_EQ(wordsof(got, cin_mouse, 3), (std::vector<xword_t>{s.buttons})) << s.why;
        EXPECT_EQ(wordsof(got, cin_mouse, 5), (std::vector<xword_t>{s.flags})) << s.why;
    }
    const std::vector<cinevent_t> wheel = con.read();
    EXPECT_TRUE(wheel.empty());
}

TEST(ConsoleTranslation, AHeldButtonRepeatsOncePerReadAfterAQuarterSecond)
{
    // Installed before the console reads anything, so the press is stamped with the held time 0.
    // The repeats run on this clock: the device's own time stands still through the whole test.
    const clockat_t clock;
    fakeconsole_t con;
    con.device.input = "\x1b[<0;4;2M";
    con.read();
    ASSERT_EQ(con.read().size(), 1u);
    clockat_t::ms() = 249;
    EXPECT_TRUE(con.read().empty()) << "not yet";
    clockat_t::ms() = 250;
    std::vector<cinevent_t> got = con.read();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(wordsof(got, cin_mouse, 5), (std::vector<xword_t>{mf_repeat}));
    EXPECT_EQ(wordsof(got, cin_mouse, 3), (std::vector<xword_t>{1}));
    // The repeat moved the stamp to 250, so a second read at the same time gives nothing and the
    // next repeat is due at 500.
    EXPECT_TRUE(con.read().empty()) << "restamped";
    clockat_t::ms() = 500;
    EXPECT_EQ(con.read().size(), 1u);
    con.device.input = "\x1b[<0;4;2m";
    // Gathers the release while the clock still stands at 500, where the repeat has already been
    // given.
    con.read();
    clockat_t::ms() = 2000;
    // 1500 milliseconds have passed since the last repeat, yet the release comes alone: with the
    // button up no repeat is due.
    EXPECT_EQ(wordsof(con.read(), cin_mouse, 5), (std::vector<xword_t>{mf_released}));
    EXPECT_TRUE(con.read().empty()) << "no button held";
}

TEST(ConsoleTranslation, SizeChangesAndSignals)
{
    fakeconsole_t con;
    con.device.resized = true;
    con.device.rows = 40;
    con.read();
    // A size change takes the same path as keys, gathered by one read and handed out by the next.
    // The posted signal below needs a single read.
    const std::vector<cinevent_t> got = con.read();
    EXPECT_EQ(wordsof(got, cin_resize, 0), (std::vector<xword_t>{40}));
    const brm::sigevent_t s = brm::sigevent_t::fromcode(sig_close);
    os_postsignal(s);
    const std::vector<cinevent_t> sig = con.read();
    EXPECT_EQ(wordsof(sig, cin_signal, 0), (std::vector<xword_t>{sig_close})) << "signals come first, at once";
}

TEST(ConsoleTranslation, AReadFailureIsReportedAfterTheEventsBeforeIt)
{
    fakeconsole_t con;
    con.device.input = "a";
    con.device.readok = false;
    // This read still succeeds. The failure is noted in the flags, so that the key gathered along
    // with it is not lost.
    con.read();
    EXPECT_EQ(con.console.getflags() & syscon_t::flag_readfailed, syscon_t::flag_readfailed);
    EXPECT_EQ(con.read().size(), 1u) << "the key read with the failure still comes";
    slist_t list;
    list.create(tid_cinevent, 1, 10, false);
    EXPECT_FALSE(con.console.readinput(list)) << "then the failure";
    con.device.readok = true;
    // The failure does not stick: once the device reads again, so does the console.
    EXPECT_TRUE(con.console.readinput(list));
}

TEST(ConsoleState, SavedOnTheFirstAcquisitionRestoredOnTheLast)
{
    // Outlives the console in the block below, so the restore made by the console's destructor can
    // be counted afterwards.
    fakecon_t device;
    {
        syscon_t con(device);
        EXPECT_FALSE(con.release()) << "nothing acquired";
        token_t in, out;
        ASSERT_TRUE(con.acquire());
        ASSERT_TRUE(con.acquire());
        EXPECT_EQ(device.saves, 1);
        ASSERT_TRUE(con.openinput(&con, in, 2, 0));
        // Sizes of 0 ask for the window's own, which openoutput writes back.
        xword_t rows = 0, cols = 0;
        ASSERT_TRUE(con.openoutput(&con, out, 4, 0, rows, cols, text("Tolvane\x1b]")));
        EXPECT_EQ(rows, 25u) << "the window's size";
        EXPECT_EQ(cols, 80u);
        EXPECT_FALSE(con.openoutput(&con, out, 4, 1, rows, cols, text("x"))) << "no denied sharing";
        vtscreen_t screen(25, 80);
        // Playing the output on a model of a terminal checks its effect, whatever the exact bytes
        // or their order.
        screen.play(device.output);
        EXPECT_TRUE(screen.altscreen);
        EXPECT_FALSE(screen.autowrap);
        EXPECT_FALSE(screen.cursorshown);
        EXPECT_TRUE(screen.mouse);
        // The Esc in the title became a blank. Sent as it was, it would have ended the title and
        // started a sequence of its own.
        EXPECT_EQ(screen.title, "Tolvane ]") << "no control character reaches the terminal";
        EXPECT_TRUE(device.raw);

        EXPECT_TRUE(con.closeterm(in)) << "a close releases once";
        EXPECT_TRUE(in.isnil());
        // Two acquisitions less the one released by the close. Opening the input and output added
        // none, and the state is restored when the count reaches 0.
        EXPECT_EQ(con.getcount(), 1u);
        EXPECT_EQ(device.restores, 0);
        EXPECT_TRUE(con.release());
        EXPECT_EQ(device.restores, 1);
        EXPECT_FALSE(con.release());
        // A new screen plays everything written since the start, so the title pushes and pops are
        // totals of the whole session and have to balance.
        vtscreen_t after(25, 80);
        after.play(device.output);
        EXPECT_FALSE(after.altscreen);
        EXPECT_TRUE(after.autowrap);
        EXPECT_TRUE(after.cursorshown);
        EXPECT_FALSE(after.mouse);
        EXPECT_EQ(after.titlepushes, 1);
        EXPECT_EQ(after.titlepops, 1);
        EXPECT_FALSE(device.raw);

        ASSERT_TRUE(con.acquire());
        // The count had gone back to 0, so this acquisition saves the state afresh. It is left
        // unreleased for the destructor.
        EXPECT_EQ(device.saves, 2);
    }
    EXPECT_EQ(device.restores, 2) << "the state is restored when the console goes away";
}

TEST(ConsoleState, WithoutATerminalOneIsOpenedAndClosedAgain)
{
    fakecon_t device;
    device.hasconsole = false;
    syscon_t con(device);
    EXPECT_FALSE(con.iscreated());
    ASSERT_TRUE(con.acquire());
    EXPECT_EQ(con.getflags() & syscon_t::flag_allocated, syscon_t::flag_allocated);
    EXPECT_TRUE(con.release());
    EXPECT_EQ(device.detaches, 1);

    device.hasconsole = false;
    // The terminal is opened before its state is saved, so a failed save has to close it again:
    // the second detach, with the count back at 0.
    device.saveok = false;
    EXPECT_FALSE(con.acquire()) << "a state that cannot be saved";
    EXPECT_EQ(con.getcount(), 0u);
    EXPECT_EQ(device.detaches, 2);
    device.canattach = false;
    EXPECT_FALSE(con.acquire());
    EXPECT_EQ(con.getcount(), 0u);
}

TEST(ConsoleScreen, PagesDrawOnlyTheirChangedRows)
{
    fakecon_t device;
    syscon_t con(device);
    token_t out;
    xword_t rows = 4, cols = 6;
    ASSERT_TRUE(con.acquire());
    ASSERT_TRUE(con.openoutput(&con, out, 4, 0, rows, cols, text("t")));
    canvas_t canvas(4, 6);
    canvas.create(4, 6);
    canvas.fillall(coutcell_t('.'));
    vtscreen_t screen(4, 6);

    struct {
        // A plain function pointer, which the lambdas convert to because they capture nothing.
        void (*change)(canvas_t&);
        xword_t page;
        // What the screen shows after being cleared and drawn on: a blank row was not written, and
        // '#' stands for a character outside ASCII.
        std::vector<std::string> rows;
        bool wrote;
        const char* why;
    } steps[] = {
        {[](canvas_t&) {}, 0, {"......", "......", "......", "......"}, true, "the whole page"},
        {[](canvas_t& c) { c.invalidate(); }, 0, {"      ", "      ", "      ", "      "}, false, "nothing changed"},
        {[](canvas_t& c) {
             // invalidate() forgets the changes recorded so far, so the rows drawn are those of
             // the cells set after it. The arguments of setcellat are page, row and column.
             c.invalidate();
             c.setcellat(0, 1, 2, coutcell_t(rgbcol_t(0xF), rgbcol_t(0x1), 'x'));
             c.setcellat(0, 2, 0, coutcell_t('\x1b'));
         },
         0, {"      ", "..x...", "#.....", "      "}, true, "two rows; a control byte shows as its glyph"},
        {[](canvas_t& c) {
             // The change is on page 1 while this step shows page 0. Its mark outlives the
             // drawing, and the next step, which changes nothing, draws that row of page 1.
             c.invalidate();
             c.setcellat(1, 3, 5, coutcell_t(0xE9));
         },
         0, {"......", "..x...", "#.....", "......"}, true, "changes on another page: the whole page asked for"},
        {[](canvas_t&) {}, 1, {"      ", "      ", "      ", ".....#"}, true, "changes on the page: their rows"},
    };
    for (const auto& s : steps) {
        s.change(canvas);
        // Blanks the screen first; otherwise a row that was not redrawn would still show the text
        // of the step before and could not be told apart.
        screen.play("\x1b[2J");
        device.output.clear();
        EXPECT_TRUE(con.showpage(canvas, s.page, 1)) << s.why;
        EXPECT_EQ(!device.output.empty(), s.wrote) << s.why;
        screen.play(device.output);
        for (xword_t r = 0; r < 4; ++r)
            EXPECT_EQ(screen.text(r), s.rows[r]) << s.why << ", row " << r;
        EXPECT_EQ(screen.controls, 0) << s.why;
        // Comparing addresses works because s is a reference into the array. The cells are checked
        // here, as the next step clears the screen.
        if (&s == &steps[2]) {
            EXPECT_EQ(screen.at(1, 2).fg, 97u) << "white with intensity";
            EXPECT_EQ(screen.at(1, 2).bg, 41u) << "on red";
            EXPECT_EQ(screen.at(1, 3).fg, 30u) << "a default cell is black on black";
            EXPECT_EQ(screen.at(2, 0).ch, 0x2190u) << "0x1B is the code page 437 left arrow";
        }
    }
    EXPECT_EQ(screen.at(3, 5).ch, 0x398u) << "byte 0xE9 as its code page 437 glyph in UTF-8";
    EXPECT_FALSE(con.showpage(canvas, 0, 4)) << "a character width of 4";
}

TEST(ConsoleScreen, CursorKeepsWhatIsNotGiven)
{
    fakecon_t device;
    syscon_t con(device);
    xword_t row = 0, col = 0;
    bool small = false, visible = false;
    EXPECT_FALSE(con.getcursor(row, col, small, visible)) << "no console";
    ASSERT_TRUE(con.acquire());
    struct {
        xword_t row, col;
        bool small, visible;
        // The position and shape expected afterwards. 0xFFFFFFFF keeps a coordinate: the second
        // step keeps row 3 and takes column 7, the third takes row 2 and keeps column 7.
        xword_t wantrow, wantcol;
        bool wantsmall;
    } steps[] = {
        {3, 4, true, true, 3, 4, true},
        {0xFFFFFFFF, 7, false, false, 3, 7, true},  // hidden: the shape stays
        {2, 0xFFFFFFFF, false, true, 2, 7, false},
    };
    for (const auto& s : steps) {
        ASSERT_TRUE(con.setcursor(s.row, s.col, s.small, s.visible));
        ASSERT_TRUE(con.getcursor(row, col, small, visible));
        EXPECT_EQ(row, s.wantrow);
        EXPECT_EQ(col, s.wantcol);
        EXPECT_EQ(small, s.wantsmall);
        EXPECT_EQ(visible, s.visible);
        vtscreen_t screen(25, 80);
        screen.play(device.output);
        EXPECT_EQ(screen.row, s.wantrow);
        EXPECT_EQ(screen.col, s.wantcol);
        EXPECT_EQ(screen.cursorshown, s.visible);
    }
}

// The terminal on a pseudo-terminal: bytes written at the master arrive as
// console events, and the modes are as they were after the last release.
TEST(ConsoleTerminal, APseudoTerminalDeliversKeysAndMouseActions)
{
    int master = -1, slave = -1;
    winsize size = {};
    size.ws_row = 24;
    size.ws_col = 80;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    termios before = {};
    // Read before the console touches the terminal, to compare with the modes after the release.
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    {
        ttydevice_t tty(slave, slave);
        syscon_t con(tty);
        ASSERT_TRUE(con.iscreated());
        ASSERT_TRUE(con.acquire());
        token_t in;
        ASSERT_TRUE(con.openinput(&con, in, 2, 0));
        termios raw = {};
        ASSERT_EQ(tcgetattr(slave, &raw), 0);
        // With these off, bytes arrive at once and not by the line, are not echoed, and Ctrl+C
        // comes as a key instead of a signal.
        EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);

        // Eight events: two presses of x and one release, then left press, release, press, release
        // and a right press.
        const std::string bytes = "xx\x1b[<0;10;5M\x1b[<0;10;5m\x1b[<0;10;5M\x1b[<0;10;5m\x1b[<2;3;3M";
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        std::vector<cinevent_t> got;
        // A missing event ends the loop after five seconds and fails the count below, so the test
        // cannot hang.
        const ucard_t deadline = tty.nowms() + 5000;
        while (got.size() < 8 && tty.nowms() < deadline) {
            // The result is not looked at: a read is due even when no byte came, since key
            // releases come from the passing of time.
            con.waitinput(50);
            slist_t list;
            list.create(tid_cinevent, 1, 10, false);
            ASSERT_TRUE(con.readinput(list));
            for (pos_t p = list.gethead(); p.isnotnil(); p = list.peepnext(p, true))
                got.push_back(list.getelt(p, 0));
        }
        ASSERT_EQ(got.size(), 8u);
        // Keys and mouse actions are compared apart, so their order relative to each other is not
        // checked.
        EXPECT_EQ(wordsof(got, cin_key, 4), (std::vector<xword_t>{0x2D, 0x2D, 0xAD}));
        EXPECT_EQ(wordsof(got, cin_key, 3), (std::vector<xword_t>{0, 1, 0}));
        EXPECT_EQ(wordsof(got, cin_mouse, 3), (std::vector<xword_t>{1, 0, 1, 0, 4}));
        EXPECT_EQ(wordsof(got, cin_mouse, 5),
                  (std::vector<xword_t>{mf_pressed, mf_released, mf_pressed, mf_released | mf_double, mf_pressed}));
        EXPECT_EQ(wordsof(got, cin_mouse, 0), (std::vector<xword_t>{9, 9, 9, 9, 2}));
        // Releases the one acquisition, which puts the terminal's modes back.
        EXPECT_TRUE(con.closeterm(in));
    }
    termios after = {};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "the modes are back";
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    // Everything written to the terminal, read until the last mode is off
    // or nothing more comes for a second.
    std::string written;
    char buf[4096];
    pollfd p = {master, POLLIN, 0};
    // Searches all the text so far, so a sequence split between two reads is still found.
    while (written.find("\x1b[?1006l") == std::string::npos && poll(&p, 1, 1000) > 0) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        written.append(buf, size_t(n));
    }
    EXPECT_NE(written.find("\x1b[?1006h"), std::string::npos) << "mouse reports were asked for";
    EXPECT_NE(written.find("\x1b[?1006l"), std::string::npos) << "and turned off";
    // Closed after the reading: on Linux a read of the master fails once no slave is open and the
    // output is used up.
    close(slave);
    close(master);
}

} // namespace brm
