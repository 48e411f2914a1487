// oscon: the console device: decoding terminal bytes into native records,
// translating them into console events, saving and restoring the terminal,
// and drawing canvas pages with VT sequences.
#include "brumel/platform/oscon.h"

#include "brumel/io/adtcou.h"
#include "brumel/core/adtopa.h"
#include "brumel/containers/adtsdl.h"
#include "brumel/platform/osio.h"
#include "brumel/platform/osrun.h"
#include "brumel/platform/ostext.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace brm {

namespace {

// The US keyboard layout the records assume: a key's character without
// and with Shift, its PC set-1 scan code and its virtual-key code.
struct layout_s {
    char plain;
    char shifted;
    word2_t scan;
    word2_t vk;
};

// asciikey searches this from the front and tests the plain character first, so the space, listed
// with the same character twice, comes out without Shift.
constexpr layout_s layout[] = {
    {'1', '!', 0x02, 0x31}, {'2', '@', 0x03, 0x32}, {'3', '#', 0x04, 0x33}, {'4', '$', 0x05, 0x34},
    {'5', '%', 0x06, 0x35}, {'6', '^', 0x07, 0x36}, {'7', '&', 0x08, 0x37}, {'8', '*', 0x09, 0x38},
    {'9', '(', 0x0A, 0x39}, {'0', ')', 0x0B, 0x30}, {'-', '_', 0x0C, 0xBD}, {'=', '+', 0x0D, 0xBB},
    {'q', 'Q', 0x10, 'Q'},  {'w', 'W', 0x11, 'W'},  {'e', 'E', 0x12, 'E'},  {'r', 'R', 0x13, 'R'},
    {'t', 'T', 0x14, 'T'},  {'y', 'Y', 0x15, 'Y'},  {'u', 'U', 0x16, 'U'},  {'i', 'I', 0x17, 'I'},
    {'o', 'O', 0x18, 'O'},  {'p', 'P', 0x19, 'P'},  {'[', '{', 0x1A, 0xDB}, {']', '}', 0x1B, 0xDD},
    {'a', 'A', 0x1E, 'A'},  {'s', 'S', 0x1F, 'S'},  {'d', 'D', 0x20, 'D'},  {'f', 'F', 0x21, 'F'},
    {'g', 'G', 0x22, 'G'},  {'h', 'H', 0x23, 'H'},  {'j', 'J', 0x24, 'J'},  {'k', 'K', 0x25, 'K'},
    {'l', 'L', 0x26, 'L'},  {';', ':', 0x27, 0xBA}, {'\'', '"', 0x28, 0xDE}, {'`', '~', 0x29, 0xC0},
    {'\\', '|', 0x2B, 0xDC}, {'z', 'Z', 0x2C, 'Z'}, {'x', 'X', 0x2D, 'X'},  {'c', 'C', 0x2E, 'C'},
    {'v', 'V', 0x2F, 'V'},  {'b', 'B', 0x30, 'B'},  {'n', 'N', 0x31, 'N'},  {'m', 'M', 0x32, 'M'},
    {',', '<', 0x33, 0xBC}, {'.', '>', 0x34, 0xBE}, {'/', '?', 0x35, 0xBF}, {' ', ' ', 0x39, 0x20},
};

// Keys without a character of their own: scan code, virtual-key code and
// whether the key carries the 0xE0 prefix.
struct navkey_s {
    word2_t scan;
    word2_t vk;
    // Becomes ctl_enhanced in keyof, which mapkeyscan later turns into the prefix.
    bool enhanced;
};

constexpr navkey_s key_esc = {0x01, 0x1B, false};
constexpr navkey_s key_bksp = {0x0E, 0x08, false};
constexpr navkey_s key_tab = {0x0F, 0x09, false};
constexpr navkey_s key_enter = {0x1C, 0x0D, false};
constexpr navkey_s key_up = {0x48, 0x26, true};
constexpr navkey_s key_down = {0x50, 0x28, true};
constexpr navkey_s key_right = {0x4D, 0x27, true};
constexpr navkey_s key_left = {0x4B, 0x25, true};
constexpr navkey_s key_home = {0x47, 0x24, true};
constexpr navkey_s key_end = {0x4F, 0x23, true};
constexpr navkey_s key_pgup = {0x49, 0x21, true};
constexpr navkey_s key_pgdn = {0x51, 0x22, true};
constexpr navkey_s key_ins = {0x52, 0x2D, true};
constexpr navkey_s key_del = {0x53, 0x2E, true};

// F1 to F12.
constexpr navkey_s fkeys[] = {{0x3B, 0x70, false}, {0x3C, 0x71, false}, {0x3D, 0x72, false}, {0x3E, 0x73, false},
                              {0x3F, 0x74, false}, {0x40, 0x75, false}, {0x41, 0x76, false}, {0x42, 0x77, false},
                              {0x43, 0x78, false}, {0x44, 0x79, false}, {0x57, 0x7A, false}, {0x58, 0x7B, false}};

// The first parameter of a "CSI n ~" sequence and its key.
struct tildekey_s {
    xword_t code;
    navkey_s key;
};

// Home and End stand here under two codes each, 1 and 7, 4 and 8, as terminals differ in what they
// send. A code without an entry, such as 16 or 22, is consumed without producing a key.
constexpr tildekey_s tildekeys[] = {
    {1, key_home},  {2, key_ins},    {3, key_del},    {4, key_end},    {5, key_pgup},   {6, key_pgdn},
    {7, key_home},  {8, key_end},    {11, fkeys[0]},  {12, fkeys[1]},  {13, fkeys[2]},  {14, fkeys[3]},
    {15, fkeys[4]}, {17, fkeys[5]},  {18, fkeys[6]},  {19, fkeys[7]},  {20, fkeys[8]},  {21, fkeys[9]},
    {23, fkeys[10]}, {24, fkeys[11]},
};

// The final byte of a "CSI A" or "SS3 A" sequence and its key.
struct finalkey_s {
    char final;
    navkey_s key;
};

// Shared by both forms of sequence; F1 to F4 are found here by letter, and under 11 to 14 in
// tildekeys.
constexpr finalkey_s finalkeys[] = {
    {'A', key_up},      {'B', key_down},    {'C', key_right},   {'D', key_left},    {'H', key_home},
    {'F', key_end},     {'P', fkeys[0]},    {'Q', fkeys[1]},    {'R', fkeys[2]},    {'S', fkeys[3]},
};

// Modifier bits of the system's control-key state and of the events.
struct modmap_s {
    xword_t ctrl;
    xword_t mod;
};

constexpr modmap_s modmap[] = {
    {ctl_lalt, mod_lalt},         {ctl_ralt, mod_ralt},       {ctl_lctrl, mod_lctrl},
    {ctl_rctrl, mod_rctrl},       {ctl_shift, mod_shift},     {ctl_numlock, mod_numlock},
    {ctl_capslock, mod_capslock}, {ctl_scrolllock, mod_scrolllock},
};

// Scan codes the system reports for each other's keys: Pause and Num Lock.
struct scanswap_s {
    xword_t from;
    xword_t to;
};

// Press and release have separate entries because mapkeyscan adds the release bit 0x80 before it
// searches: 0x45 is a press, 0xC5 its release.
constexpr scanswap_s scanswaps[] = {{0x45, 0xE11D45}, {0xC5, 0xE19DC5}, {0xE045, 0x45}, {0xE0C5, 0xC5}};

constexpr char esc = 0x1B;
// Limit for an unfinished CSI sequence. Once more bytes than this are pending without a final
// byte, sequence discards them all, so the buffer cannot grow on endless garbage.
constexpr size_t maxsequence = 32;

// Leaves press or release open: condecoder_t::key marks the record as down and release makes the
// copy that is up.
conrecord_t keyof(const navkey_s& k, char16_t ch, xword_t ctrl)
{
    conrecord_t r;
    r.kind = conrecord_t::rec_key;
    r.ch = ch;
    r.scan = k.scan;
    r.vk = k.vk;
    r.ctrl = ctrl | (k.enhanced ? xword_t(ctl_enhanced) : 0u);
    return r;
}

// The modifier parameter of a sequence (1 + shift 1, alt 2, ctrl 4).
xword_t ctrlofparam(xword_t p)
{
    // 0 stands for a missing parameter and 1 for no modifiers. Without this test 0 - 1 would wrap
    // and set all three.
    if (p < 2)
        return 0;
    // Parameter 6 gives 5, Shift and Ctrl. The sequence does not say which side was pressed, so
    // Alt and Ctrl are reported as the left ones.
    const xword_t m = p - 1;
    return ((m & 1) ? xword_t(ctl_shift) : 0u) | ((m & 2) ? xword_t(ctl_lalt) : 0u) | ((m & 4) ? xword_t(ctl_lctrl) : 0u);
}

// One ASCII byte as a key.
conrecord_t asciikey(unsigned char b)
{
    switch (b) {
    case 0x0D: return keyof(key_enter, 13, 0);
    case 0x09: return keyof(key_tab, 9, 0);
    case 0x08:
    case 0x7F: return keyof(key_bksp, 8, 0);
    case 0x00: return keyof({0x39, 0x20, false}, 0, ctl_lctrl);
    case 0x1C: return keyof({0x2B, 0xDC, false}, b, ctl_lctrl);
    case 0x1D: return keyof({0x1B, 0xDD, false}, b, ctl_lctrl);
    // The characters ^ and _ need Shift on this layout, hence both modifiers here and in the next
    // case.
    case 0x1E: return keyof({0x07, 0x36, false}, b, ctl_lctrl | ctl_shift);
    case 0x1F: return keyof({0x0C, 0xBD, false}, b, ctl_lctrl | ctl_shift);
    default: break;
    }
    // Control codes 1 to 26 stand for Ctrl with a letter: byte 3 gives 'c', so the C key with Ctrl
    // and character 3. A line feed, byte 10, is therefore Ctrl+J and not Enter.
    if (b < 0x20) {
        for (const layout_s& l : layout)
            if (l.plain == char('a' + b - 1))
                return keyof({l.scan, l.vk, false}, b, ctl_lctrl);
    }
    for (const layout_s& l : layout) {
        if (l.plain == char(b))
            return keyof({l.scan, l.vk, false}, b, 0);
        if (l.shifted == char(b))
            return keyof({l.scan, l.vk, false}, b, ctl_shift);
    }
    // A byte the layout lacks keeps its character but has no scan or virtual-key code.
    return keyof({0, 0, false}, b, 0);
}

// The length of the UTF-8 sequence that lead opens; 0 for a byte that
// opens none.
size_t utf8length(unsigned char lead)
{
    // 0xC0 and 0xC1 could open just overlong forms, and leads above 0xF4 lie beyond Unicode. ASCII
    // yields 0 too, so step deals with it before asking.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Decodes the UTF-8 sequence at s; U+FFFD for anything ill-formed or
// beyond the 16-bit range.
char16_t utf8char(const std::string& s, size_t n)
{
    // The mask keeps the lead's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four. E2 82
    // AC runs 0x2, 0x82, 0x20AC.
    xword_t c = static_cast<unsigned char>(s[0]) & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80)
            return 0xFFFD;
        c = (c << 6) | (b & 0x3F);
    }
    // The record holds one 16-bit character, so a character beyond that range becomes a single
    // U+FFFD and not a surrogate pair.
    if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0xFFFD;
    return char16_t(c);
}

// The parameters of a sequence's body, 0 where one is missing.
std::vector<xword_t> paramsof(const std::string& body)
{
    // Starts with one entry, so callers may read p[0] even for an empty body. "1;5" gives 1 and 5,
    // ";5" gives 0 and 5; characters other than digits and semicolons are skipped.
    std::vector<xword_t> p(1, 0);
    for (const char c : body) {
        if (c == ';')
            p.push_back(0);
        else if (c >= '0' && c <= '9')
            p.back() = p.back() * 10 + xword_t(c - '0');
    }
    return p;
}

// Writes at most three bytes, so c must not exceed 0xFFFF. Both callers keep to that: the code
// page table holds 16-bit values, and appendshown replaces larger ones.
void appendutf8(std::string& out, xword_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// A character of a cell or a title as the terminal gets it: controls (and
// surrogates) become a space, so no text can act as a sequence.
void appendshown(std::string& out, xword_t c)
{
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xD800 && c <= 0xDFFF) || c > 0xFFFF)
        c = ' ';
    appendutf8(out, c);
}

// Code page 437: the glyph of every byte a one-byte cell carries, so that
// no cell byte reaches the terminal as a control.
constexpr char16_t cp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640,
    0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193,
    0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026,
    0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033,
    0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040,
    0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D,
    0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A,
    0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074,
    0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC,
    0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4,
    0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF,
    0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C,
    0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584,
    0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398,
    0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7,
    0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void appendnumber(std::string& out, xword_t n) { out += std::to_string(n); }

void appendmove(std::string& out, xword_t row, xword_t col)
{
    // Rows and columns count from 0 here and from 1 in the sequence: row 0, column 0 is sent as
    // 1;1.
    out += "\x1b[";
    appendnumber(out, row + 1);
    out += ';';
    appendnumber(out, col + 1);
    out += 'H';
}

// The screen attribute of a cell: foreground red 0x4, green 0x2, blue 0x1,
// intensity 0x8; the background's at 0x40, 0x20, 0x10 and 0x80.
word1_t attributeof(const coutcell_t& c)
{
    // A colour part counts as fully on when it is not zero; shades in between are lost. White on
    // blue, without intensity, gives 0x17.
    const auto bits = [](const rgbcol_t& k) {
        return (k.getred() ? 0x4 : 0) | (k.getgreen() ? 0x2 : 0) | (k.getblue() ? 0x1 : 0) | (k.getflags() ? 0x8 : 0);
    };
    return word1_t(bits(c.getfg()) | (bits(c.getbg()) << 4));
}

// SGR for an attribute: the colour numbers count red 1, green 2, blue 4;
// intensity takes the bright set.
void appendattribute(std::string& out, word1_t a)
{
    // Red and blue trade places between the two numberings. Attribute 0x1E, bright yellow on blue,
    // gives 93 and 44. The leading 0 of the sequence clears what an earlier attribute left behind.
    const auto ansi = [](xword_t nib) { return ((nib & 0x4) ? 1u : 0u) | ((nib & 0x2) ? 2u : 0u) | ((nib & 0x1) ? 4u : 0u); };
    out += "\x1b[0;";
    appendnumber(out, ((a & 0x08) ? 90 : 30) + ansi(a & 0xF));
    out += ';';
    appendnumber(out, ((a & 0x80) ? 100 : 40) + ansi(a >> 4));
    out += 'm';
}

// Sequences that set and reset the modes.
constexpr const char* mouseon = "\x1b[?1000h\x1b[?1002h\x1b[?1006h";
// Undoes mouseon in reverse order.
constexpr const char* mouseoff = "\x1b[?1006l\x1b[?1002l\x1b[?1000l";
// Switches to the alternate screen, turns automatic wrapping off, then homes and clears. Without
// wrapping, a character in the last column cannot push the cursor on to the next line or scroll
// the screen.
constexpr const char* screenon = "\x1b[?1049h\x1b[?7l\x1b[H\x1b[2J";
// Resets colours, cursor shape, cursor visibility and wrapping before it leaves the alternate
// screen, which brings back what the user had before.
constexpr const char* screenoff = "\x1b[0m\x1b[0 q\x1b[?25h\x1b[?7h\x1b[?1049l";
// Saves the title on the terminal's own stack, so that titlepop can restore it without this
// program knowing its text.
constexpr const char* titlepush = "\x1b[22;0t";
constexpr const char* titlepop = "\x1b[23;0t";

// One flag for the process, set by the signal handler and cleared by savemodes and takeresize.
std::atomic<bool> resized{false};

// Stores a flag and nothing more, since very little may be done inside a signal handler. pollinput
// later turns it into a size record.
void onwinch(int) { resized.store(true); }

} // namespace

// condecoder_t

void condecoder_t::feed(const std::string& bytes, ucard_t now, std::vector<conrecord_t>& out)
{
    // Polling feeds an empty string when nothing arrived. It must not renew m_pendingsince, or a
    // lone Escape would never time out.
    if (bytes.empty())
        return;
    m_pending += bytes;
    m_pendingsince = now;
    // Runs until the buffer is empty or step needs more bytes than have come.
    while (!m_pending.empty() && step(now, false, out)) {
    }
}

void condecoder_t::tick(ucard_t now, std::vector<conrecord_t>& out)
{
    // The rest of a sequence did not come in time. With timedout set, step removes at least one
    // byte per call, so the loop ends.
    if (!m_pending.empty() && now - m_pendingsince >= escms)
        while (!m_pending.empty())
            step(now, true, out);
    // The terminal reports no key releases. One is made up when the held key has not been repeated
    // for releasems.
    if (m_held.down && now - m_heldat >= releasems)
        release(out);
}

void condecoder_t::key(conrecord_t k, ucard_t now, std::vector<conrecord_t>& out)
{
    // A different key, or the same one with other modifiers, first releases the held one. The same
    // key again adds another press with no release between, which is how auto-repeat looks to
    // countrepeat.
    if (m_held.down && (m_held.scan != k.scan || m_held.ctrl != k.ctrl || m_held.ch != k.ch))
        release(out);
    k.down = true;
    out.push_back(k);
    m_held = k;
    m_heldat = now;
}

void condecoder_t::release(std::vector<conrecord_t>& out)
{
    conrecord_t up = m_held;
    up.down = false;
    out.push_back(up);
    m_held.down = false;
}

bool condecoder_t::step(ucard_t now, bool timedout, std::vector<conrecord_t>& out)
{
    size_t at = 0;
    xword_t alt = 0;
    if (m_pending[0] == esc) {
        // Escape followed by Escape: the first was the key itself, and the second is looked at
        // anew in the next step.
        if (m_pending.size() == 1 || m_pending[1] == esc) {
            // A lone Escape may be the start of a sequence whose rest is still on its way, so it
            // becomes a key after the timeout.
            if (m_pending.size() == 1 && !timedout)
                return false;
            key(keyof(key_esc, 27, 0), now, out);
            m_pending.erase(0, 1);
            return true;
        }
        if (m_pending[1] == '[' || m_pending[1] == 'O') {
            size_t used = 0;
            if (sequence(used, now, timedout, out)) {
                m_pending.erase(0, used);
                return true;
            }
            if (!timedout)
                return false;
            // The sequence stayed unfinished. Its Escape is delivered as the key and the bytes
            // after it are decoded as plain input: Escape and '[' give two keys.
            key(keyof(key_esc, 27, 0), now, out);
            m_pending.erase(0, 1);
            return true;
        }
        // Escape directly before another character is how a terminal sends Alt: Escape and 'x'
        // become the X key with left Alt. at skips the Escape in all that follows.
        at = 1;
        alt = ctl_lalt;
    }
    const unsigned char b = static_cast<unsigned char>(m_pending[at]);
    if (b < 0x80) {
        conrecord_t k = asciikey(b);
        k.ctrl |= alt;
        key(k, now, out);
        m_pending.erase(0, at + 1);
        return true;
    }
    const size_t n = utf8length(b);
    // A stray continuation byte or impossible lead is dropped, together with an Escape before it,
    // and decoding goes on after it.
    if (n == 0) {
        m_pending.erase(0, at + 1);
        return true;
    }
    // The character is cut off. On timeout the lead goes, and the steps after it drop its leftover
    // continuation bytes one at a time.
    if (m_pending.size() < at + n) {
        if (!timedout)
            return false;
        m_pending.erase(0, at + 1);
        return true;
    }
    // Such a character belongs to no key of the US layout, so scan and virtual-key codes are 0.
    conrecord_t k = keyof({0, 0, false}, utf8char(m_pending.substr(at, n), n), alt);
    key(k, now, out);
    m_pending.erase(0, at + n);
    return true;
}

bool condecoder_t::sequence(size_t& used, ucard_t now, bool final, std::vector<conrecord_t>& out)
{
    // An SS3 sequence is exactly three bytes. An unknown last byte is consumed without a key, so
    // it does not show up as typed text.
    if (m_pending[1] == 'O') {
        if (m_pending.size() < 3)
            return false;
        used = 3;
        for (const finalkey_s& f : finalkeys)
            if (f.final == m_pending[2])
                key(keyof(f.key, 0, 0), now, out);
        return true;
    }
    size_t end = 2;
    // The final byte of a CSI sequence lies in 0x40 to 0x7E; parameters and separators lie below.
    // Position 2 is the first after Escape and '['.
    while (end < m_pending.size() && (m_pending[end] < 0x40 || m_pending[end] > 0x7E))
        ++end;
    // No final byte yet. On timeout the answer is false at any length, and step then falls back to
    // the Escape key.
    if (end >= m_pending.size()) {
        if (m_pending.size() <= maxsequence || final)
            return false;
        used = m_pending.size();
        return true;
    }
    used = end + 1;
    const char fin = m_pending[end];
    const bool sgrmouse = m_pending[2] == '<';
    const std::vector<xword_t> p = paramsof(m_pending.substr(sgrmouse ? 3 : 2, end - (sgrmouse ? 3 : 2)));
    if (sgrmouse) {
        // An SGR mouse report: button code, column, row, ending in 'M' for a press and 'm' for a
        // release. Coordinates count from 1, so 0 is refused before the subtraction could wrap.
        if ((fin == 'M' || fin == 'm') && p.size() == 3 && p[1] > 0 && p[2] > 0)
            mouse(p[0], int32_t(p[1] - 1), int32_t(p[2] - 1), fin == 'M', now, out);
        return true;
    }
    // The modifier is the second parameter: "1;5A" is Ctrl+Up and "3;2~" is Shift+Del.
    const xword_t ctrl = p.size() > 1 ? ctrlofparam(p[1]) : 0;
    if (fin == '~') {
        for (const tildekey_s& t : tildekeys)
            if (t.code == p[0])
                key(keyof(t.key, 0, ctrl), now, out);
        return true;
    }
    // The terminal's back-tab, reported as Tab with Shift.
    if (fin == 'Z') {
        key(keyof(key_tab, 9, ctl_shift), now, out);
        return true;
    }
    for (const finalkey_s& f : finalkeys)
        if (f.final == fin)
            key(keyof(f.key, 0, ctrl), now, out);
    return true;
}

void condecoder_t::mouse(xword_t code, int32_t x, int32_t y, bool press, ucard_t now, std::vector<conrecord_t>& out)
{
    conrecord_t r;
    r.kind = conrecord_t::rec_mouse;
    r.x = x;
    r.y = y;
    // The modifiers are bits 4, 8 and 16 of the button code.
    r.ctrl = ((code & 4) ? xword_t(ctl_shift) : 0u) | ((code & 8) ? xword_t(ctl_lalt) : 0u) | ((code & 16) ? xword_t(ctl_lctrl) : 0u);
    const xword_t which = code & 3;
    if (code & 64) {
        // Codes 2 and 3 of the wheel group have no counterpart in the records and are dropped.
        if (which > 1)
            return;
        const int32_t delta = which == 0 ? 120 : -120;
        // The wheel distance goes into the upper 16 bits and the held buttons into the lower: one
        // step back is -120, stored as 0xFF88 above.
        r.buttons = (xword_t(word2_t(int16_t(delta))) << 16) | m_buttons;
        r.flags = mev_wheeled;
        out.push_back(r);
        return;
    }
    // Motion carries the buttons remembered from earlier reports, not the button in this code.
    if (code & 32) {
        r.buttons = m_buttons;
        r.flags = mev_moved;
        out.push_back(r);
        return;
    }
    // Value 3 names no button. For a release it then stands for all held ones.
    const xword_t bit = which == 0 ? btn_left : which == 1 ? btn_middle : which == 2 ? btn_right : m_buttons;
    if (!press) {
        m_buttons &= ~bit;
    } else if (bit != 0) {
        m_buttons |= bit;
        // The second press of the same button on the same cell within doublems makes a double
        // click. Clearing m_lastpress makes a third quick press count as a first one again.
        if (m_lastpress == bit && m_pressx == x && m_pressy == y && now - m_pressat <= doublems) {
            r.flags = mev_double;
            m_lastpress = 0;
        } else {
            m_lastpress = bit;
            m_pressx = x;
            m_pressy = y;
            m_pressat = now;
        }
    }
    r.buttons = m_buttons;
    out.push_back(r);
}

// ttydevice_t

ttydevice_t::ttydevice_t(int32_t in, int32_t out) : m_in(in), m_out(out)
{
    // The settings are kept as raw bytes in m_termios; this guarantees that the copies in
    // savemodes and restoremodes stay inside it.
    static_assert(sizeof(termios) <= sizeof m_termios);
}

ttydevice_t::~ttydevice_t() { detach(); }

bool ttydevice_t::present() { return isatty(m_in) == 1 && isatty(m_out) == 1; }

bool ttydevice_t::attach(bool& allocated)
{
    allocated = false;
    if (present())
        return true;
    // Standard input or output is redirected, so the controlling terminal is opened directly.
    // allocated tells the caller that a detach is due.
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    m_opened = fd;
    m_in = m_out = fd;
    allocated = true;
    return true;
}

void ttydevice_t::detach()
{
    // Closes just what attach opened; with nothing opened it does nothing, so the destructor may
    // call it after an earlier detach.
    if (m_opened < 0)
        return;
    close(m_opened);
    m_opened = -1;
    m_in = 0;
    m_out = 1;
}

bool ttydevice_t::savemodes()
{
    termios t;
    if (tcgetattr(m_in, &t) != 0)
        return false;
    std::memcpy(m_termios, &t, sizeof t);
    m_saved = true;
    struct sigaction sa = {};
    sa.sa_handler = onwinch;
    sigemptyset(&sa.sa_mask);
    // Interrupted reads and writes resume by themselves. poll does not, so a resize still wakes
    // waitinput.
    sa.sa_flags = SA_RESTART;
    static_assert(sizeof(struct sigaction) <= sizeof m_oldwinch);
    // A handler that could not be installed is no failure: the terminal then works without resize
    // events, and restoremodes leaves the handler alone.
    m_hooked = sigaction(SIGWINCH, &sa, reinterpret_cast<struct sigaction*>(m_oldwinch)) == 0;
    resized.store(false);
    return true;
}

bool ttydevice_t::restoremodes()
{
    // The previous handler goes back before the test for saved modes, so it is restored whatever
    // that test says.
    if (m_hooked) {
        sigaction(SIGWINCH, reinterpret_cast<const struct sigaction*>(m_oldwinch), nullptr);
        m_hooked = false;
    }
    if (!m_saved)
        return false;
    termios t;
    std::memcpy(&t, m_termios, sizeof t);
    m_saved = false;
    // Waits until written output has gone out before the modes change. The saved copy is used
    // once: a second call returns false.
    return tcsetattr(m_in, TCSADRAIN, &t) == 0;
}

bool ttydevice_t::rawinput()
{
    termios t;
    if (tcgetattr(m_in, &t) != 0)
        return false;
    // Enter must arrive as 0x0D: translated to 0x0A, asciikey would take it for Ctrl+J. Without
    // IXON, Ctrl+S and Ctrl+Q come through as keys too.
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    // Bytes come at once, without echo or line editing, and Ctrl+C arrives as byte 3 instead of
    // raising a signal.
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return tcsetattr(m_in, TCSADRAIN, &t) == 0;
}

bool ttydevice_t::getsize(xword_t& rows, xword_t& cols)
{
    winsize w = {};
    // A terminal that does not know its size reports 0; that counts as failure and leaves rows and
    // cols untouched.
    if (ioctl(m_out, TIOCGWINSZ, &w) != 0 || w.ws_row == 0 || w.ws_col == 0)
        return false;
    rows = w.ws_row;
    cols = w.ws_col;
    return true;
}

bool ttydevice_t::write(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than offered, so the loop goes on from where it stopped.
        const ssize_t n = ::write(m_out, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool ttydevice_t::readavail(std::string& out)
{
    char buf[256];
    for (;;) {
        // A timeout of 0 asks without waiting, and asking before each read keeps the function from
        // blocking.
        pollfd p = {m_in, POLLIN, 0};
        const int ready = poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        if (ready == 0 || !(p.revents & POLLIN))
            return (p.revents & (POLLERR | POLLNVAL)) == 0;
        const ssize_t n = read(m_in, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Nothing to read although poll announced input means the terminal has gone. Bytes
        // collected before that stay in out.
        if (n <= 0)
            return false;
        out.append(buf, size_t(n));
    }
}

bool ttydevice_t::flush() { return tcflush(m_in, TCIFLUSH) == 0; }

// Reads and clears in one step, so a signal arriving meanwhile is not lost. Several resizes
// between two calls count as one.
bool ttydevice_t::takeresize() { return resized.exchange(false); }

bool ttydevice_t::waitinput(xword_t ms)
{
    pollfd p = {m_in, POLLIN, 0};
    const int ready = poll(&p, 1, int(ms));
    // Looks at the flag without clearing it: takeresize still has to find it.
    return ready > 0 || resized.load();
}

ucard_t ttydevice_t::nowms()
{
    timespec t = {};
    // The monotonic clock, so setting the system time does not upset the decoder's timeouts.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return ucard_t(t.tv_sec) * 1000 + ucard_t(t.tv_nsec) / 1000000;
}

// syscon_t

syscon_t::syscon_t(condevice_t& device) : m_device(&device)
{
    cinevent_t none;
    m_lastmouse = none;
}

syscon_t::~syscon_t()
{
    // Still held at the end: the terminal gets its modes, title and screen back.
    if (m_count > 0)
        restorestate();
}

void syscon_t::setdevice(condevice_t& device) { m_device = &device; }

bool syscon_t::acquire()
{
    // Keyboard and screen share one console. The first hold attaches the device and saves its
    // state; later ones just count.
    if (m_count++ > 0)
        return true;
    bool allocated = false;
    if (!m_device->attach(allocated)) {
        --m_count;
        return false;
    }
    if (!savestate()) {
        // Undoes the attach if it opened the terminal, and takes the count back, so that a later
        // acquire starts from the beginning.
        if (allocated)
            m_device->detach();
        --m_count;
        return false;
    }
    m_flags = allocated ? (m_flags | flag_allocated) : (m_flags & ~flag_allocated);
    return true;
}

bool syscon_t::release()
{
    if (m_count == 0)
        return false;
    // The last hold restores before it detaches, because restoring writes through the descriptor
    // that detach closes.
    if (--m_count == 0) {
        restorestate();
        if (m_flags & flag_allocated)
            m_device->detach();
    }
    return true;
}

bool syscon_t::savestate()
{
    // Nothing read under an earlier acquisition is handed out under this one.
    m_queue.clear();
    m_decoder = condecoder_t();
    m_flags &= ~flag_readfailed;
    m_lastmouse = cinevent_t();
    m_pending = m_lastbuttons = m_dblbuttons = 0;
    m_inputset = m_outputset = false;
    m_currow = m_curcol = 0;
    m_cursmall = false;
    m_curvisible = true;
    // The modes are saved first, before any sequence is sent; the title is pushed so that
    // restorestate can pop it.
    return m_device->savemodes() && m_device->write(titlepush);
}

bool syscon_t::restorestate()
{
    // One write, the parts in the order they were set.
    const std::string s = std::string(m_inputset ? mouseoff : "") + (m_outputset ? screenoff : "") + titlepop;
    m_inputset = m_outputset = false;
    const bool wrote = m_device->write(s);
    // The write's result is tested last, so the modes are restored even when the write failed.
    return m_device->restoremodes() && wrote;
}

bool syscon_t::openinput(hdl_t owner, token_t& token, xword_t, xword_t share)
{
    if (share & 3)
        return false;
    if (!m_device->rawinput() || !m_device->write(mouseon))
        return false;
    // Makes restorestate switch mouse reports off again.
    m_inputset = true;
    token.setdata({owner, m_device->inhandle(), knob_std, 0});
    return true;
}

bool syscon_t::openoutput(hdl_t owner, token_t& token, xword_t, xword_t share, xword_t& rows, xword_t& cols,
                          const string_t& title)
{
    if (share & 3)
        return false;
    if (!m_device->write(screenon))
        return false;
    // Set before the steps that can still fail, so that restorestate leaves the alternate screen
    // after a failed open as well.
    m_outputset = true;
    // A given size is kept, even if the window differs; just a size of 0 is replaced by the
    // terminal's. The product is 64 bits wide so it cannot wrap to 0.
    if (ucard_t(rows) * cols == 0 && !m_device->getsize(rows, cols))
        return false;
    m_rows = rows;
    m_cols = cols;
    // The cursor stays hidden until setcursor shows it.
    m_curvisible = false;
    if (!m_device->write("\x1b[?25l") || !settitle(title))
        return false;
    token.setdata({owner, m_device->outhandle(), knob_std, 0});
    return true;
}

bool syscon_t::closeterm(token_t& token)
{
    // Gives back the hold taken by the open. While other holds remain, the modes stay set: closing
    // the keyboard before the screen leaves mouse reports on.
    release();
    token.nilify();
    return true;
}

bool syscon_t::settitle(const string_t& title)
{
    sysstr_t text(title);
    const std::string utf8(text.getsys());
    std::string s = "\x1b]2;";
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        // A control byte inside the title would end the sequence early and hand the rest to the
        // terminal as commands. Bytes from 0x80 up pass, so UTF-8 text is kept.
        s += (b < 0x20 || b == 0x7F) ? ' ' : char(b);
    }
    s += '\x07';
    return m_device->write(s);
}

bool syscon_t::readinput(slist_t& list)
{
    const bool failed = (m_flags & flag_readfailed) != 0;
    // A read failure is held back until the events received before it are handed out. The call
    // that meets it returns true, a following one empties the queue if need be, and the one after
    // that returns false and clears the flag.
    if (failed && m_queue.empty()) {
        m_flags &= ~flag_readfailed;
        return false;
    }
    // Hands out first and polls afterwards, so what this poll brings is delivered by the next
    // call.
    drainevents(list);
    if (!failed && !pollinput())
        m_flags |= flag_readfailed;
    return true;
}

bool syscon_t::flushinput()
{
    m_queue.clear();
    return m_device->flush();
}

bool syscon_t::pollinput()
{
    std::string bytes;
    const bool ok = m_device->readavail(bytes);
    std::vector<conrecord_t> records;
    const ucard_t now = m_device->nowms();
    // Feeding comes before tick, so a sequence whose rest has just arrived is completed instead of
    // timing out.
    m_decoder.feed(bytes, now, records);
    m_decoder.tick(now, records);
    if (m_device->takeresize()) {
        conrecord_t r;
        r.kind = conrecord_t::rec_size;
        if (m_device->getsize(r.rows, r.cols))
            records.push_back(r);
    }
    for (const conrecord_t& r : records) {
        cinevent_t e = translate(r);
        // Works on the events in order, since each mouse event is judged against the one before
        // it.
        trackbuttons(e);
        m_queue.push_back(e);
    }
    return ok;
}

cinevent_t syscon_t::translate(const conrecord_t& r)
{
    cindetail_t d;
    cinkind_t kind = cin_key;
    if (r.kind == conrecord_t::rec_key) {
        cinkey_t& k = cinkey_t::of(d);
        k.ch = r.ch;
        k.keycode = r.vk;
        k.haschar = 2;
        k.native = mapkeyscan(r);
        k.keyflags = mapkeyflags(r);
        k.modifiers = mapmodifiers(r.ctrl);
        // Comes after native and modifiers, which it compares with those of the previous key
        // event.
        k.repeat = countrepeat(k.native, k.modifiers);
    } else if (r.kind == conrecord_t::rec_mouse) {
        kind = cin_mouse;
        cinmouse_t& m = cinmouse_t::of(d);
        m.x = r.x;
        m.y = r.y;
        m.buttons = mapbuttons(r.buttons, countmousebuttons());
        m.flags = mapmouseflags(r);
        m.modifiers = mapmodifiers(r.ctrl);
    } else {
        kind = cin_resize;
        d.words[0] = r.rows;
    }
    cinevent_t e(kind, d);
    e.setsource(src_device);
    return e;
}

void syscon_t::drainevents(slist_t& list)
{
    cinevent_t s;
    // Signals go ahead of the repeat and the queued input.
    while (os_recvsignal(s))
        list.addtail(rvalue_t(&s, tid_cinevent), 0);
    cinevent_t repeat;
    if (heldrepeat(repeat))
        list.addtail(rvalue_t(&repeat, tid_cinevent), 0);
    for (const cinevent_t& e : m_queue)
        list.addtail(rvalue_t(&e, tid_cinevent), 0);
    m_queue.clear();
}

bool syscon_t::heldrepeat(cinevent_t& repeat)
{
    // Needs a button that is still down and heldms without a newer mouse event.
    if (cinmouse_t::of(m_lastmouse.getdetail()).buttons == 0 || m_lastmouse.getmillisec() < heldms)
        return false;
    // Renewed before the copy, so the repeat has a fresh time and the next one must wait heldms
    // again.
    m_lastmouse.setwhen();
    repeat = m_lastmouse;
    cinmouse_t& m = cinmouse_t::of(repeat.getdetailref());
    // A repeat is not a new press, so that flag is taken out of the copy.
    m.flags = (m.flags & ~xword_t(mf_pressed)) | mf_repeat;
    return true;
}

xword_t syscon_t::mapkeyscan(const conrecord_t& r)
{
    // The prefix goes above the scan code: Up is 0xE048 when pressed and 0xE0C8 when released.
    xword_t code = ((r.ctrl & ctl_enhanced) ? 0xE0u : 0u) << 8 | r.scan;
    if (!r.down)
        code |= 0x80;
    for (const scanswap_s& s : scanswaps)
        if (code == s.from)
            return s.to;
    return code;
}

// Pressed adds 1 and an enhanced key 8 to the constant 6: Up pressed gives 15, F1 released gives
// 6.
xword_t syscon_t::mapkeyflags(const conrecord_t& r) { return 6 | (r.down ? 1 : 0) | ((r.ctrl & ctl_enhanced) ? 8 : 0); }

xword_t syscon_t::mapmodifiers(xword_t ctrl)
{
    xword_t mods = 0;
    // Bits without an entry in the table, such as ctl_enhanced, are dropped.
    for (const modmap_s& m : modmap)
        if (ctrl & m.ctrl)
            mods |= m.mod;
    return mods;
}

xword_t syscon_t::mapbuttons(xword_t state, xword_t count)
{
    const xword_t v = state & 0xFFFF;
    if (v < 2 || count < 3)
        return v;
    // The second button moves to the last place and those above it move down by one. With three
    // buttons, 2 becomes 4, 4 becomes 2 and 5 becomes 3; the first button stays. With fewer than
    // three nothing changes.
    xword_t r = (v & 1) | ((v >> 1) & ~1u);
    r &= ~(1u << (count - 1));
    return r | (((v >> 1) & 1) << (count - 1));
}

xword_t syscon_t::countrepeat(xword_t scan, xword_t modifiers)
{
    // Three presses in a row count 0, 1, 2. A release differs in its scan code and starts again at
    // 0.
    m_repeat = (scan == m_lastscan && modifiers == m_lastmods) ? m_repeat + 1 : 0;
    m_lastscan = scan;
    m_lastmods = modifiers;
    return m_repeat;
}

xword_t syscon_t::mapmouseflags(const conrecord_t& r)
{
    xword_t flags = (r.flags & mev_moved) ? xword_t(mf_moved) : 0;
    if (r.flags & mev_wheeled) {
        // Taken as a signed 16-bit number: 0xFF88 is -120, so one notch back.
        const int32_t notches = int32_t(int16_t(r.buttons >> 16)) / 120;
        flags |= notches > 0 ? xword_t(mf_wheelfwd) : notches < 0 ? xword_t(mf_wheelback) : 0;
    }
    const xword_t now = r.buttons & 0xFFFF;
    const bool isdouble = (r.flags & mev_double) != 0;
    // A double click is reported with the release and not with the second press. That press leaves
    // the mark in m_pending, and any other mouse event clears it, so just the event right after
    // the press can carry the flag.
    if (!isdouble && (m_pending & mf_double) && (m_lastbuttons & ~now) && (m_dblbuttons & ~now))
        flags |= mf_double;
    m_lastbuttons = now;
    if (isdouble) {
        m_dblbuttons = now;
        m_pending = r.flags | mf_double;
    } else {
        m_pending = r.flags & ~xword_t(mf_double);
    }
    return flags;
}

void syscon_t::trackbuttons(cinevent_t& e)
{
    if (e.getkind() != cin_mouse)
        return;
    const xword_t old = cinmouse_t::of(m_lastmouse.getdetail()).buttons;
    cinmouse_t& m = cinmouse_t::of(e.getdetailref());
    // Same buttons still down: a move becomes a drag.
    if (old == m.buttons && old != 0) {
        if (m.flags & mf_moved)
            m.flags = (m.flags & ~xword_t(mf_moved)) | mf_dragged;
    } else if (old != m.buttons && old != 0) {
        // One event can carry both flags, when one button went up and another came down since the
        // last one.
        if (old & ~m.buttons)
            m.flags |= mf_released;
        if (m.buttons & ~old)
            m.flags |= mf_pressed;
    } else if (old != m.buttons) {
        m.flags |= mf_pressed;
    }
    // Kept for the next comparison and for heldrepeat; any mouse event therefore restarts the wait
    // for a repeat.
    m_lastmouse = e;
}

bool syscon_t::showpage(const canvas_t& canvas, xword_t page, xword_t charwidth)
{
    if (charwidth != 1 && charwidth != 2)
        return false;
    xword_t lbrow = 0, lbcol = 0, ubrow = 0, ubcol = 0;
    const xword_t lb = canvas.getlbpage(lbrow, lbcol);
    const xword_t ub = canvas.getubpage(ubrow, ubcol);
    xword_t first = 0, last = canvas.getlrow(1);
    // All changes lie on this page, so the rows from the first to the last changed one are enough.
    // A range that touches another page draws the whole page.
    if (lb == page && ub == page) {
        first = lbrow;
        last = ubrow;
    } else if (lb == canvas_t::none || ub == canvas_t::none) {
        return true;
    }
    if (!canvas.haspage(page) || last == canvas_t::none)
        return false;
    xword_t rows = canvas.getrowcount(), cols = canvas.getcolcount();
    xword_t winrows = 0, wincols = 0;
    // Cut to the window: the terminal would move a row below its edge on to the last line and
    // overwrite it.
    if (m_device->getsize(winrows, wincols)) {
        rows = std::min(rows, winrows);
        cols = std::min(cols, wincols);
    }
    std::string s;
    // No attribute is negative, so the first cell sends its colours; after that they are sent when
    // they change, across rows too.
    int32_t shown = -1;
    for (xword_t r = first; r <= last && r < rows; ++r) {
        // Wrapping is off, so the cursor is placed anew for each row. A row goes out in full width
        // even if one cell changed.
        appendmove(s, r, 0);
        for (xword_t c = 0; c < cols; ++c) {
            const coutcell_t cell = canvas.getcellat(page, r, c);
            const word1_t a = attributeof(cell);
            if (int32_t(a) != shown) {
                appendattribute(s, a);
                shown = a;
            }
            if (charwidth == 1)
                appendutf8(s, cp437[cell.getch() & 0xFF]);
            else
                appendshown(s, cell.getch() & 0xFFFF);
        }
    }
    // Drawing has moved the terminal's cursor, so a visible one is put back. A hidden one needs no
    // move, as setcursor places it when it shows it.
    if (m_curvisible)
        appendmove(s, m_currow, m_curcol);
    return m_device->write(s);
}

bool syscon_t::setcursor(xword_t row, xword_t col, bool small, bool visible)
{
    xword_t currow = 0, curcol = 0;
    bool cursmall = false, curvisible = false;
    if (!getcursor(currow, curcol, cursmall, curvisible))
        return false;
    // getcursor supplied the remembered place, which stands in for a coordinate of 0xFFFFFFFF.
    m_currow = row == 0xFFFFFFFFu ? currow : row;
    m_curcol = col == 0xFFFFFFFFu ? curcol : col;
    // Hiding the cursor keeps its shape; small counts when it is made visible.
    m_cursmall = visible ? small : cursmall;
    m_curvisible = visible;
    return placecursor();
}

bool syscon_t::placecursor()
{
    // Shape 4 is a steady underline, 2 a steady block.
    std::string s = m_cursmall ? "\x1b[4 q" : "\x1b[2 q";
    appendmove(s, m_currow, m_curcol);
    s += m_curvisible ? "\x1b[?25h" : "\x1b[?25l";
    return m_device->write(s);
}

bool syscon_t::getcursor(xword_t& row, xword_t& col, bool& small, bool& visible)
{
    if (m_count == 0)
        return false;
    // The remembered values, not the terminal's answer; they mean something while the console is
    // held.
    row = m_currow;
    col = m_curcol;
    small = m_cursmall;
    visible = m_curvisible;
    return true;
}

bool syscon_t::waitinput(xword_t ms)
{
    // With bytes pending the wait is cut to escms. The result is then true even without new input,
    // so that the caller reads again and tick can time out a lone Escape.
    if (m_decoder.haspending())
        ms = xword_t(std::min<ucard_t>(ms, condecoder_t::escms));
    return m_device->waitinput(ms) || m_decoder.haspending();
}

// The process's console.

namespace {

struct consoleroot_s {
    // Declared before the console that points to it, so it is built first and destroyed last: the
    // console's destructor may still write to it.
    ttydevice_t tty;
    syscon_t console{tty};
};

consoleroot_s& consoleroot()
{
    static consoleroot_s root;
    return root;
}

} // namespace

syscon_t& os_getconsole() { return consoleroot().console; }

bool os_setcondevice(condevice_t* device)
{
    consoleroot_s& root = consoleroot();
    // Changing the device while the console is held would send the restoring sequences to a
    // terminal that was never set up. A null device selects the process's own terminal.
    if (root.console.getcount() > 0)
        return false;
    root.console.setdevice(device ? *device : root.tty);
    return true;
}

bool os_createkbd() { return os_getconsole().acquire(); }

bool os_createvdu() { return os_getconsole().acquire(); }

bool os_trashkbd() { return os_getconsole().release(); }

bool os_trashvdu() { return os_getconsole().release(); }

bool os_openkbd(hdl_t owner, token_t& token, xword_t access, xword_t share)
{
    syscon_t& con = os_getconsole();
    // An open takes its own hold, beside the one from os_createkbd, and gives it back when it
    // fails.
    if (!con.acquire())
        return false;
    if (con.openinput(owner, token, access, share))
        return true;
    con.release();
    return false;
}

bool os_openvdu(hdl_t owner, token_t& token, xword_t access, xword_t share, xword_t& rows, xword_t& cols,
                const string_t& title)
{
    syscon_t& con = os_getconsole();
    if (!con.acquire())
        return false;
    if (con.openoutput(owner, token, access, share, rows, cols, title))
        return true;
    con.release();
    return false;
}

bool os_closekbd(token_t& token) { return os_getconsole().closeterm(token); }

bool os_closevdu(token_t& token) { return os_getconsole().closeterm(token); }

// Closing gives up the open's hold, trashing the one from os_createkbd.
bool os_closetrashkbd(token_t& token) { return os_closekbd(token) && os_trashkbd(); }

// As for the keyboard, two holds are given up, here those of os_openvdu and os_createvdu.
bool os_closetrashvdu(token_t& token) { return os_closevdu(token) && os_trashvdu(); }

bool os_readkbd(const token_t&, slist_t& events) { return os_getconsole().readinput(events); }

// The size plays no part: queued events and unread bytes are discarded.
bool os_resizekbd(const token_t&) { return os_getconsole().flushinput(); }

bool os_iskbdcreated() { return os_getconsole().iscreated(); }

bool os_isvducreated() { return os_getconsole().iscreated(); }

bool os_iskbddiverted(const token_t& token) { return os_isstddiverted(token); }

bool os_isvdudiverted(const token_t& token) { return os_isstddiverted(token); }

bool os_capturekbd(const token_t& token, xword_t ioclass) { return os_capturestd(token, ioclass); }

bool os_capturevdu(const token_t& token, xword_t ioclass) { return os_capturestd(token, ioclass); }

bool os_setvdutitle(const string_t& title) { return os_getconsole().settitle(title); }

bool os_showvdupage(const canvas_t& canvas, xword_t charwidth, xword_t page)
{
    return os_getconsole().showpage(canvas, page, charwidth);
}

bool os_setvducursor(xword_t row, xword_t col, bool small, bool visible)
{
    return os_getconsole().setcursor(row, col, small, visible);
}

bool os_getvducursor(xword_t& row, xword_t& col, bool& small, bool& visible)
{
    return os_getconsole().getcursor(row, col, small, visible);
}

bool os_waitkbd(xword_t ms) { return os_getconsole().waitinput(ms); }

bool os_consoleabsent() { return !os_getconsole().iscreated(); }

xword_t os_countmousebuttons() { return os_getconsole().countmousebuttons(); }

} // namespace brm
