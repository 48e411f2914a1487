// adtkbd: the US key map.
#include "brumel/base/adtkbd.h"

namespace brm {

namespace {

// Keys that give one character whatever the shift state.
struct fixed_s {
    // Compared with the native code after bit 0x80 is cleared, so an entry with that bit set would
    // never match.
    xword_t code;
    xword_t ch;
};

constexpr fixed_s fixedkeys[] = {{0x01, 27}, {0x0E, 8}, {0x0F, 9}, {0x1C, 13}, {0x39, 32}};

// The synthetic codes of control characters: a run of codes from first on
// gives the characters from ch on.
struct controlrun_s {
    xword_t first;
    xword_t last;
    xword_t ch;
};

// The runs leave out 8, 9, 13 and 27, which fixedkeys gives.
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

constexpr xword_t deletecode = 0xEE1D;

// Keys with a key code and no character: shift, lock and function keys,
// the navigation block and the system keys.
struct coderange_s {
    xword_t first;
    xword_t last;
};

// The keypad codes 0x37 and 0x47 to 0x53 must stay out of these ranges: this table is searched
// before pad and would hide them.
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
    // The 5 key names its own code here, so with Num Lock off it gives a key code but no
    // character.
    xword_t navigation;
};

constexpr pad_s pad[] = {
    {0x37, '*', 0},      {0x47, '7', 0xE047}, {0x48, '8', 0xE048}, {0x49, '9', 0xE049}, {0x4A, '-', 0},
    {0x4B, '4', 0xE04B}, {0x4C, '5', 0x4C},   {0x4D, '6', 0xE04D}, {0x4E, '+', 0},      {0x4F, '1', 0xE04F},
    {0x50, '2', 0xE050}, {0x51, '3', 0xE051}, {0x52, '0', 0xE052}, {0x53, '.', 0xE053}, {0xE01C, '\r', 0},
    {0xE035, '/', 0},
};

// Leaves keycode alone, so the caller must have set it; other flag bits are kept.
void givechar(cinkey_t& key, xword_t ch)
{
    key.ch = ch;
    key.keyflags |= kf_char | kf_code;
}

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

// Tries character keys, then code-only keys, then the keypad, each step handing on what it doesn't
// find.
bool keymap_t::mapkey(cinkey_t& key)
{
    if (!mapavkey(key))
        return false;
    // Taken from the flag and not from ch, because code 0xEE00 gives the valid character 0.
    key.haschar = (key.keyflags & kf_char) ? 1 : 0;
    return true;
}

bool keymap_t::mapavkey(cinkey_t& key)
{
    const bool unshifted = (key.modifiers & 0x30) == 0;
    // Shift and Caps Lock don't cancel out: with both on, letters are still capitals.
    const bool lower = unshifted && (key.modifiers & mod_capslock) == 0;
    // Clearing bit 0x80 leaves it free to mark the shifted form in keycode.
    const xword_t code = key.native & ~0x80u;
    key.keycode = code;
    for (const fixed_s& f : fixedkeys)
        if (f.code == code) {
            givechar(key, f.ch);
            return true;
        }
    for (const controlrun_s& r : controlruns)
        if (code >= r.first && code <= r.last) {
            // For example, 0xEE0A lies in the run from 0xEE09, so it gives 10 + 1 = 11.
            givechar(key, r.ch + (code - r.first));
            return true;
        }
    for (const shiftable_s& s : shiftables)
        if (s.code == code) {
            // Caps Lock has no effect here: code 0x02 gives '1' with keycode 0x02, or with Shift
            // '!' with keycode 0x82.
            key.keycode = unshifted ? code : code + 0x80;
            givechar(key, xword_t(static_cast<unsigned char>(unshifted ? s.plain : s.shifted)));
            return true;
        }
    for (const letter_s& l : letters)
        if (l.code == code) {
            // Code 0x1E gives 'a' with keycode 0x1E, or 'A' with keycode 0x9E.
            key.keycode = lower ? code : code + 0x80;
            givechar(key, xword_t(lower ? l.lower : l.lower - 'a' + 'A'));
            return true;
        }
    if (code == deletecode) {
        // The character is 127 either way; only the keycode follows the letters' rule, Caps Lock
        // included.
        key.keycode = lower ? code : code + 0x80;
        givechar(key, 127);
        return true;
    }
    return mapevkey(key);
}

bool keymap_t::mapevkey(cinkey_t& key)
{
    key.ch = 0;
    // Must run on the unmasked native code: clearing bit 0x80 would turn 0xE0B7 into 0xE037, which
    // matches nothing.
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
        // Code 0x47 gives keycode 0xE047 and no character with Num Lock off, but '7' with it on;
        // '*' gives its character either way.
        if (navigation && p.navigation != 0) {
            key.keycode = p.navigation;
            givecodeonly(key);
        } else {
            givechar(key, xword_t(p.ch));
        }
        return true;
    }
    // An unknown key still returns true, with its masked code in keycode, ch 0 and both flags
    // cleared, so mapkey sets haschar to 0.
    key.keyflags &= ~xword_t(kf_char | kf_code);
    return true;
}

} // namespace brm
