// Tests of the US key map: characters and key codes by native code and
// modifiers, the has-char word, and a derived map that drops keys.
#include "brumel/io/adtkbd.h"

#include <gtest/gtest.h>

namespace brm {

namespace {

// The result fields start with values that no case expects (haschar 2, ch 0x1234, keycode 0x99),
// so a field the map forgets to set fails the comparison. The 6 in keyflags likewise presets the
// character and key code bits, which the map has to clear where they do not apply.
cinkey_t keyof(xword_t native, xword_t modifiers, bool down = true)
{
    cinkey_t k;
    k.native = native;
    k.modifiers = modifiers;
    k.keyflags = 6 | (down ? xword_t(kf_down) : 0u);
    k.haschar = 2;
    k.ch = 0x1234;
    k.keycode = 0x99;
    return k;
}

// Drops every key of the digit row.
class nodigits_t : public keymap_t {
protected:
    // mapkey reaches this hook, so refusing here makes mapkey return false. Clearing bit 0x80
    // makes the press 0x03 and the release 0x83 fall in the same refused range.
    bool mapavkey(cinkey_t& key) override
    {
        const xword_t code = key.native & ~0x80u;
        return (code < 0x02 || code > 0x0B) && keymap_t::mapavkey(key);
    }
};

} // namespace

TEST(KeyMap, CharactersAndKeyCodesOfTheUsLayout)
{
    constexpr xword_t none = 0;
    constexpr xword_t shift = mod_shift;
    constexpr xword_t caps = mod_capslock;
    constexpr xword_t num = mod_numlock;
    // In the rows with a character, the key code gains 0x80 when a modifier changes that
    // character: 0x1E gives 0x1E for 'a' and 0x9E for 'A'. Esc and space yield the same character
    // under Shift and keep their plain code. A release such as 0x9E loses its 0x80 first, so it
    // reports 0x1E like the press, with the down bit missing from its flags.
    struct {
        xword_t native, modifiers;
        xword_t ch, keycode, flags;
        const char* why;
    } cases[] = {
        {0x03, shift, '@', 0x83, 7, "Shift+2"},
        {0x03, none, '2', 0x03, 7, "2"},
        {0x1E, shift | caps, 'A', 0x9E, 7, "Shift and Caps Lock still give capitals"},
        {0x1E, caps, 'A', 0x9E, 7, "Caps Lock alone"},
        {0x1E, none, 'a', 0x1E, 7, "a"},
        {0x9E, none, 'a', 0x1E, 6, "the release of A"},
        {0x28, shift, '"', 0xA8, 7, "Shift+apostrophe"},
        {0x29, caps, '`', 0x29, 7, "Caps Lock leaves the other keys alone"},
        {0x01, shift, 27, 0x01, 7, "Esc whatever the shift"},
        {0x1C, none, 13, 0x1C, 7, "Enter"},
        {0x39, shift, 32, 0x39, 7, "space"},
        {0xEE05, none, 5, 0xEE05, 7, "a control character"},
        {0xEE08, none, 7, 0xEE08, 7, "the bell"},
        {0xEE0C, none, 14, 0xEE0C, 7, "after the gap"},
        {0xEE1C, none, 31, 0xEE1C, 7, "the last control run"},
        {0xEE1D, none, 127, 0xEE1D, 7, "delete"},
        {0xEE07, none, 0, 0xEE07, 1, "no entry: neither character nor key code"},
        {0x3B, none, 0, 0x3B, 5, "F1"},
        {0x2A, none, 0, 0x2A, 5, "left Shift"},
        {0xE048, none, 0, 0xE048, 5 | 8, "up arrow"},
        {0xE0C8, none, 0, 0xE048, 4 | 8, "its release"},
        {0xE11D45, none, 0, 0xE11D45, 5, "Pause keeps its whole code"},
        {0xE0B7, none, 0, 0xE0B7, 5 | 8, "Print Screen"},
        {0x48, num, '8', 0x48, 7, "keypad 8 with Num Lock"},
        {0x48, none, 0, 0xE048, 5, "keypad 8 without: up"},
        {0x4C, none, 0, 0x4C, 5, "keypad 5 without Num Lock: nothing"},
        {0x37, none, '*', 0x37, 7, "keypad star either way"},
        {0xE01C, none, 13, 0xE01C, 7 | 8, "keypad Enter"},
        {0x60, none, 0, 0x60, 1, "an unknown code"},
    };
    keymap_t map;
    for (const auto& c : cases) {
        // The device's flags: the map keeps the down and extended bits.
        cinkey_t k = keyof(c.native, c.modifiers);
        // Just the down and extended bits are taken from the expected flags; the rest has to be
        // the map's work. For 0xEE07 the flags go in as 7 and must come out as 1, for F1 they go
        // from 7 to 5.
        k.keyflags = 6 | (c.flags & (kf_down | kf_extended));
        ASSERT_TRUE(map.mapkey(k)) << c.why;
        EXPECT_EQ(k.ch, c.ch) << c.why;
        EXPECT_EQ(k.keycode, c.keycode) << c.why;
        EXPECT_EQ(k.keyflags, c.flags) << c.why;
        EXPECT_EQ(k.haschar, (c.flags & kf_char) ? 1u : 0u) << c.why;
        EXPECT_EQ(k.modifiers, c.modifiers) << c.why << ": modifiers stay";
    }
}

TEST(KeyMap, ADerivedMapDropsKeys)
{
    nodigits_t map;
    cinkey_t digit = keyof(0x03, 0);
    EXPECT_FALSE(map.mapkey(digit));
    // The refusal comes before the base map runs, so the preset 2 from keyof survives.
    EXPECT_EQ(digit.haschar, 2u) << "a dropped key is left as it came";
    cinkey_t letter = keyof(0x1E, 0);
    EXPECT_TRUE(map.mapkey(letter));
    EXPECT_EQ(letter.ch, xword_t('a'));
    EXPECT_TRUE(keymap_t(string_t(strhdl_t("us", 1, 0))) != keymap_t()) << "maps compare by name";
}

} // namespace brm
