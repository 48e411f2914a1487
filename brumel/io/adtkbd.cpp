// adtkbd: the US key map.
#include "brumel/io/adtkbd.h"

#include "brumel/platform/oscon.h"

#include <cstring>

namespace brm {

namespace {

// Keys that give one character whatever the shift state.
struct fixed_s {
    // Compared with the native code after its 0x80 bit is cleared, so an entry with that bit set
    // would never match.
    xword_t code;
    xword_t ch;
};

constexpr fixed_s fixedkeys[] = {{0x01, 27}, {0x0E, 8}, {0x0F, 9}, {0x1C, 13}, {0x39, 32}};

// The synthetic codes of control characters: a run of codes from first on
// gives the characters from ch on.
struct controlrun_s {
    // Both first and last belong to the run, and a code k places after first gives the character
    // ch + k.
    xword_t first;
    xword_t last;
    xword_t ch;
};

// The characters 8, 9, 13 and 27 are left out of the runs because fixedkeys gives them.
constexpr controlrun_s controlruns[] = {
    {0xEE00, 0xEE06, 0}, {0xEE08, 0xEE08, 7}, {0xEE09, 0xEE0B, 10}, {0xEE0C, 0xEE18, 14}, {0xEE19, 0xEE1C, 28},
};

// Keys whose character depends on Shift.
struct shiftable_s {
    xword_t code;
    char plain;
    char shifted;
};

constexpr shiftable_s shiftables[] = {
    {0x02, '1', '!'}, {0x03, '2', '@'}, {0x04, '3', '#'},  {0x05, '4', '$'},  {0x06, '5', '%'},
    {0x07, '6', '^'}, {0x08, '7', '&'}, {0x09, '8', '*'},  {0x0A, '9', '('},  {0x0B, '0', ')'},
    {0x0C, '-', '_'}, {0x0D, '=', '+'}, {0x1A, '[', '{'},  {0x1B, ']', '}'},  {0x27, ';', ':'},
    {0x28, '\'', '"'}, {0x29, '`', '~'}, {0x2B, '\\', '|'}, {0x33, ',', '<'}, {0x34, '.', '>'},
    {0x35, '/', '?'},
};

// Letters by their code.
struct letter_s {
    xword_t code;
    char lower;
};

constexpr letter_s letters[] = {
    {0x10, 'q'}, {0x11, 'w'}, {0x12, 'e'}, {0x13, 'r'}, {0x14, 't'}, {0x15, 'y'}, {0x16, 'u'},
    {0x17, 'i'}, {0x18, 'o'}, {0x19, 'p'}, {0x1E, 'a'}, {0x1F, 's'}, {0x20, 'd'}, {0x21, 'f'},
    {0x22, 'g'}, {0x23, 'h'}, {0x24, 'j'}, {0x25, 'k'}, {0x26, 'l'}, {0x2C, 'z'}, {0x2D, 'x'},
    {0x2E, 'c'}, {0x2F, 'v'}, {0x30, 'b'}, {0x31, 'n'}, {0x32, 'm'},
};

// Gives character 127, but its key code follows the rule for letters: Shift or Caps Lock adds
// 0x80.
constexpr xword_t deletecode = 0xEE1D;

// Keys with a key code and no character: shift, lock and function keys,
// the navigation block and the system keys.
struct coderange_s {
    xword_t first;
    xword_t last;
};

constexpr coderange_s codekeys[] = {
    {0x1D, 0x1D},     {0x2A, 0x2A},     {0x36, 0x36},     {0x38, 0x38},     {0x3A, 0x46},
    {0x54, 0x54},     {0x57, 0x58},     {0xE01D, 0xE01D}, {0xE038, 0xE038}, {0xE046, 0xE049},
    {0xE04B, 0xE04B}, {0xE04D, 0xE04D}, {0xE04F, 0xE053}, {0xE05B, 0xE05D},
};

// Print Screen and Pause keep their whole native code.
constexpr xword_t wholecodes[] = {0xE0B7, 0xE11D45};

// The keypad: the character with Num Lock on (0: none) and the key code
// with Num Lock off (0: the character).
struct pad_s {
    xword_t code;
    char ch;
    xword_t navigation;
};

// With navigation 0 the Num Lock state makes no difference, as for '*'. The key 0x4C has its own
// code there, so without Num Lock it loses its character but keeps its key code.
constexpr pad_s pad[] = {
    {0x37, '*', 0},      {0x47, '7', 0xE047}, {0x48, '8', 0xE048}, {0x49, '9', 0xE049}, {0x4A, '-', 0},
    {0x4B, '4', 0xE04B}, {0x4C, '5', 0x4C},   {0x4D, '6', 0xE04D}, {0x4E, '+', 0},      {0x4F, '1', 0xE04F},
    {0x50, '2', 0xE050}, {0x51, '3', 0xE051}, {0x52, '0', 0xE052}, {0x53, '.', 0xE053}, {0xE01C, '\r', 0},
    {0xE035, '/', 0},
};

void givechar(cinkey_t& key, xword_t ch)
{
    key.ch = ch;
    key.keyflags |= kf_char | kf_code;
}

// kf_char is cleared, not just left alone, because mapkey derives haschar from it afterwards and a
// flag already set in the event would report a character.
void givecodeonly(cinkey_t& key)
{
    key.ch = 0;
    key.keyflags = (key.keyflags & ~xword_t(kf_char)) | kf_code;
}

} // namespace

const keymap_t& keymap_t::sample()
{
    static const keymap_t s;
    return s;
}

// The steps form a chain: mapavkey passes what it doesn't know to mapevkey, and that one to
// mapnvkey. The steps here all answer true, so a drop can only come from an override, and then
// haschar stays as it was.
bool keymap_t::mapkey(cinkey_t& key)
{
    if (!mapavkey(key))
        return false;
    key.haschar = (key.keyflags & kf_char) ? 1 : 0;
    return true;
}

bool keymap_t::mapavkey(cinkey_t& key)
{
    const bool unshifted = (key.modifiers & 0x30) == 0;
    // Letters and the delete code need both Shift and Caps Lock off to count as lower, while the
    // digits and signs look at Shift alone.
    const bool lower = unshifted && (key.modifiers & mod_capslock) == 0;
    // Codes that differ only in bit 0x80 find the same entry: 0x9E and 0x1E both become 0x1E, the
    // letter a.
    const xword_t code = key.native & ~0x80u;
    key.keycode = code;
    for (const fixed_s& f : fixedkeys)
        if (f.code == code) {
            givechar(key, f.ch);
            return true;
        }
    for (const controlrun_s& r : controlruns)
        if (code >= r.first && code <= r.last) {
            // For 0xEE0A the run starts at 0xEE09 with 10, so the character is 10 + 1 = 11.
            givechar(key, r.ch + (code - r.first));
            return true;
        }
    for (const shiftable_s& s : shiftables)
        if (s.code == code) {
            // Shift moves the key code up by 0x80, so 0x02 becomes 0x82 along with '!'. The bit
            // was cleared above, so the addition cannot carry into the higher bits.
            key.keycode = unshifted ? code : code + 0x80;
            givechar(key, xword_t(static_cast<unsigned char>(unshifted ? s.plain : s.shifted)));
            return true;
        }
    for (const letter_s& l : letters)
        if (l.code == code) {
            key.keycode = lower ? code : code + 0x80;
            // The capital is found by its distance from 'a', so 'q' gives 113 - 97 + 65 = 81,
            // which is 'Q'.
            givechar(key, xword_t(lower ? l.lower : l.lower - 'a' + 'A'));
            return true;
        }
    if (code == deletecode) {
        key.keycode = lower ? code : code + 0x80;
        givechar(key, 127);
        return true;
    }
    return mapevkey(key);
}

bool keymap_t::mapevkey(cinkey_t& key)
{
    key.ch = 0;
    // These must be compared before bit 0x80 is cleared: 0xE0B7 would turn into 0xE037, which
    // stands in none of the tables.
    for (const xword_t w : wholecodes)
        if (key.native == w) {
            key.keycode = key.native;
            givecodeonly(key);
            return true;
        }
    const xword_t code = key.native & ~0x80u;
    for (const coderange_s& r : codekeys)
        if (code >= r.first && code <= r.last) {
            key.keycode = code;
            givecodeonly(key);
            return true;
        }
    return mapnvkey(key);
}

bool keymap_t::mapnvkey(cinkey_t& key)
{
    key.ch = 0;
    const xword_t code = key.native & ~0x80u;
    key.keycode = code;
    const bool navigation = (key.modifiers & mod_numlock) == 0;
    for (const pad_s& p : pad) {
        if (p.code != code)
            continue;
        // With Num Lock off, 0x47 becomes key code 0xE047 without a character; with it on, the key
        // code stays 0x47 and the character is '7'.
        if (navigation && p.navigation != 0) {
            key.keycode = p.navigation;
            givecodeonly(key);
        } else {
            givechar(key, xword_t(p.ch));
        }
        return true;
    }
    // A key found in no table is still delivered, since the answer is true. It carries its masked
    // code as key code, but neither flag, so mapkey sets haschar to 0.
    key.keyflags &= ~xword_t(kf_char | kf_code);
    return true;
}

// kbdterm_t

namespace {

// An event of all zeros: source 0, no event.
cinevent_t blankevent()
{
    cinevent_t e;
    // Clears the whole object, padding included, whatever the constructor has set.
    std::memset(static_cast<void*>(&e), 0, sizeof e);
    return e;
}

} // namespace

const kbdterm_t& kbdterm_t::sample()
{
    static const kbdterm_t s;
    return s;
}

bool kbdterm_t::iscreated() const { return os_iskbdcreated(); }

bias_t kbdterm_t::compareterm(const terminal_t& other) const
{
    if (dynamic_cast<const kbdterm_t*>(&other) == nullptr)
        return bias_t(cmp_nd);
    return comparedev(other);
}

bool kbdterm_t::mapkey(cinkey_t& key)
{
    // The default map is fetched on the first key and then kept, so getkeymap answers nil until a
    // key has been mapped or a map has been set.
    if (m_keymap.isnil())
        m_keymap = keymap_p(keymap_t::sample(), false);
    return m_keymap->mapkey(key);
}

bool kbdterm_t::close()
{
    const bool closed = os_closekbd(gettokref());
    // The queue goes even when the platform call fails. The mark is a position in that queue, so
    // it must be made nil with it.
    m_queue.destroy();
    m_mark.nilify();
    return closed;
}

bool kbdterm_t::trash() { return os_trashkbd(); }

bool kbdterm_t::closetrash()
{
    const bool closed = os_closetrashkbd(gettokref());
    m_queue.destroy();
    m_mark.nilify();
    return closed;
}

bool kbdterm_t::create() { return os_createkbd(); }

bool kbdterm_t::open(xword_t& access, xword_t& share)
{
    // The queue is made only after the platform has opened the keyboard, so a refused open changes
    // neither the modes nor the queue.
    if (!os_openkbd(this, gettokref(), access, share))
        return false;
    setaccessmode(access);
    setsharemode(share);
    m_queue.create(tid_cinevent, 1, 10, false);
    m_mark.nilify();
    return true;
}

bool kbdterm_t::commit()
{
    // Events dropped here are not added to m_consumed: the head's record number stays the same and
    // the end moves back to it.
    if (m_queue.hasdata() && !m_queue.isempty())
        m_queue.removehead(m_queue.getcount());
    m_mark.nilify();
    return true;
}

bool kbdterm_t::read(void* data, ucard_t& n)
{
    // Only whole records count: a buffer of 200 bytes takes 200 / 80 = 2 events, and one under 80
    // bytes takes none.
    const ucard_t wanted = n / recsize;
    n = 0;
    if (!m_queue.hasdata())
        return true;
    os_readkbd(gettok(), m_queue);
    // Taken after os_readkbd, because with a nil mark the start is the queue's head and that call
    // may have just filled an empty queue.
    const pos_t start = startpos();
    m_mark.nilify();
    if (wanted == 0 || start.isnil())
        return true;
    cinevent_t* out = static_cast<cinevent_t*>(data);
    ucard_t delivered = 0;
    pos_t last = start;
    for (pos_t p = start; p.isnotnil() && delivered < wanted; p = m_queue.peepnext(p, true)) {
        last = p;
        const cinevent_t& queued = m_queue.getelt(p, 0);
        cinevent_t e = queued;
        // Only key events from the device go through the key map; others pass unchanged. The
        // mapping works on the copy e, not on the queued record.
        if (e.getsource() == src_device && e.getkind() == cin_key && !mapkey(cinkey_t::of(e.getdetailref())))
            continue;
        out[delivered++] = e;
    }
    pos_t first = start;
    // Removes everything from the start to the last event looked at, including keys the map
    // dropped. Events before a mark set by a seek stay queued.
    m_queue.remove(first, last);
    if (delivered > 0)
        m_consumed += xword_t(delivered);
    n = delivered * recsize;
    return true;
}

bool kbdterm_t::write(const void* data, ucard_t& n)
{
    const ucard_t wanted = n / recsize;
    const cinevent_t* in = static_cast<const cinevent_t*>(data);
    ucard_t written = 0;
    // Overwrites queued events from the mark on and never lengthens the queue, so n comes back
    // smaller when the queue ends first. Room past the end comes from fseek, which adds blank
    // events.
    if (m_queue.hasdata())
        for (pos_t p = startpos(); p.isnotnil() && written < wanted; p = m_queue.peepnext(p, true))
            m_queue.setelt(p, rvalue_t(&in[written++], tid_cinevent), 0);
    m_mark.nilify();
    n = written * recsize;
    return true;
}

bool kbdterm_t::resize(ucard_t size, bool)
{
    if (size / recsize > 0)
        return true;
    const bool flushed = os_resizekbd(gettok());
    commit();
    return flushed;
}

bool kbdterm_t::fseek(ucard_t offset, ucard_t& pos)
{
    if (!m_queue.hasdata())
        return false;
    const ucard_t b = offset / recsize;
    const cinevent_t blank = blankevent();
    if (b < m_consumed) {
        // Blanks at the head let m_consumed go back without renumbering the events already queued.
        // With 5 consumed and a seek to record 3, two blanks are added, and the old head is still
        // record 5.
        for (ucard_t k = b; k < m_consumed; ++k)
            m_queue.addhead(rvalue_t(&blank, tid_cinevent), 0);
        m_mark = m_queue.gethead();
        m_consumed = xword_t(b);
    } else {
        const ucard_t index = b - m_consumed;
        // The target itself must exist for the mark to point at it: with 2 events queued, index 4
        // adds three blanks and makes the count 5.
        while (m_queue.getcount() <= index)
            m_queue.addtail(rvalue_t(&blank, tid_cinevent), 0);
        m_mark = m_queue.getnodeat(xword_t(index));
    }
    pos = offset;
    return true;
}

bool kbdterm_t::rseek(ucard_t dist, ucard_t& pos)
{
    // The end is the consumed plus the queued events. With 5 consumed, 3 queued and a distance of
    // 160 bytes, the target is record 8 - 2 = 6, at queue index 1.
    const ucard_t total = ucard_t(m_consumed) + getqueued();
    const ucard_t b = dist / recsize;
    if (b > total)
        return false;
    return fseek((total - b) * recsize, pos);
}

bool kbdterm_t::diverted() const { return os_iskbddiverted(gettok()); }

bool kbdterm_t::capture(ioclass_t c) { return os_capturekbd(gettok(), c); }

} // namespace brm
