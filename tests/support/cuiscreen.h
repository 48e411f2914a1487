// Helpers for the tests of the console UI over the fake console: the
// screen the console shows, as rows of text (UTF-8, the glyphs a cell byte
// turns into) and as rows of attributes (two hex digits a cell: background,
// then foreground; bits 1 blue, 2 green, 4 red, 8 bright), so that a test
// states the expected screen as a few string literals; and builders of the
// key and mouse records a test injects.
#pragma once

#include "brumel/io/adtcin.h"
#include "brumel/text/adtutf.h"
#include "support/fakecon.h"

#include <string>
#include <vector>

namespace brm {

// The screen that everything written to the device so far makes.
class cuiscreen_t {
public:
    cuiscreen_t(const fakecon_t& device, xword_t rows, xword_t cols) : m_screen(rows, cols), m_rows(rows), m_cols(cols)
    {
        m_screen.play(device.output);
    }

    std::vector<std::string> text() const
    {
        std::vector<std::string> out;
        for (xword_t r = 0; r < m_rows; ++r) {
            std::string s;
            for (xword_t c = 0; c < m_cols; ++c)
                utf8(s, m_screen.at(r, c).ch);
            out.push_back(s);
        }
        return out;
    }

    std::vector<std::string> attributes() const
    {
        static const char digits[] = "0123456789ABCDEF";
        std::vector<std::string> out;
        for (xword_t r = 0; r < m_rows; ++r) {
            std::string s;
            for (xword_t c = 0; c < m_cols; ++c) {
                const auto& cell = m_screen.at(r, c);
                s += digits[nibble(cell.bg, 40, 100)];
                s += digits[nibble(cell.fg, 30, 90)];
            }
            out.push_back(s);
        }
        return out;
    }

    const vtscreen_t& screen() const { return m_screen; }

private:
    // An SGR colour number back to the attribute nibble.
    static xword_t nibble(xword_t sgr, xword_t base, xword_t bright)
    {
        const bool hi = sgr >= bright;
        const xword_t ansi = sgr - (hi ? bright : base);
        return ((ansi & 1) ? 4 : 0) | ((ansi & 2) ? 2 : 0) | ((ansi & 4) ? 1 : 0) | (hi ? 8 : 0);
    }

    static void utf8(std::string& out, xword_t c)
    {
        const word4_t cp = c;
        word1_t bytes[4] = {};
        const xword_t n = utf::utf32to8(&cp, 1, bytes);
        out.append(reinterpret_cast<const char*>(bytes), n);
    }

    vtscreen_t m_screen;
    xword_t m_rows;
    xword_t m_cols;
};

// A key record: scan code (0xE0 in the second byte for extended keys),
// modifier state, key flags (kf_*), character and repeat count.
inline cinevent_t keyevent(xword_t scan, xword_t modifiers, xword_t flags, xword_t ch = 0, xword_t repeat = 0)
{
    cindetail_t d;
    cinkey_t& k = cinkey_t::of(d);
    k.ch = ch;
    k.keycode = scan;
    k.keyflags = flags | kf_code | ((scan & 0xFF00) == 0xE000 ? xword_t(kf_extended) : xword_t(0));
    k.repeat = repeat;
    k.native = scan & 0xFF;
    k.haschar = ch != 0;
    k.modifiers = modifiers;
    return cinevent_t(cin_key, d);
}

// A press (key down) of a key without a character.
inline cinevent_t keydown(xword_t scan, xword_t modifiers = 0) { return keyevent(scan, modifiers, kf_down); }

// A mouse record at (x, y) with the mouse flags (mf_*), buttons held and
// modifier state; the event carries the position as the device's do.
inline cinevent_t mouseevent(xint_t x, xint_t y, xword_t flags, xword_t buttons = 1, xword_t modifiers = 0)
{
    cindetail_t d;
    cinmouse_t& m = cinmouse_t::of(d);
    m.x = x;
    m.y = y;
    m.buttons = buttons;
    m.modifiers = modifiers;
    m.flags = flags;
    cinevent_t e(cin_mouse, d);
    e.setwhere(x, y);
    return e;
}

} // namespace brm
