// A fake console device for the tests of the console classes: the test
// feeds it terminal bytes and size changes, holds its clock, and reads
// what was written back as a screen (vtscreen_t), which understands the
// sequences the console writes. fakeprocess_t makes one the process's
// console while it lives.
#pragma once

#include "brumel/platform/oscon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace brm {

class fakecon_t : public condevice_t {
public:
    bool hasconsole = true; // a terminal is there
    bool canattach = true;  // one can be opened when none is
    bool saveok = true;
    bool readok = true;
    std::string input;      // bytes waiting to be read
    std::string output;     // everything written
    ucard_t now = 0;
    bool resized = false;
    xword_t rows = 25;
    xword_t cols = 80;
    int saves = 0;
    int restores = 0;
    int attaches = 0;
    int detaches = 0;
    bool raw = false;

    bool present() override { return hasconsole; }
    bool attach(bool& allocated) override
    {
        allocated = !hasconsole;
        if (hasconsole)
            return true;
        if (!canattach)
            return false;
        ++attaches;
        hasconsole = true;
        return true;
    }
    void detach() override
    {
        ++detaches;
        hasconsole = false;
    }
    bool savemodes() override
    {
        ++saves;
        return saveok;
    }
    bool restoremodes() override
    {
        ++restores;
        raw = false;
        return true;
    }
    bool rawinput() override
    {
        raw = true;
        return true;
    }
    bool getsize(xword_t& r, xword_t& c) override
    {
        r = rows;
        c = cols;
        return true;
    }
    bool write(const std::string& bytes) override
    {
        output += bytes;
        return true;
    }
    bool readavail(std::string& out) override
    {
        out += input;
        input.clear();
        return readok;
    }
    bool flush() override
    {
        input.clear();
        return true;
    }
    bool takeresize() override
    {
        const bool r = resized;
        resized = false;
        return r;
    }
    // A blocking device sleeps through a wait while nothing is typed, as a
    // real terminal does; the default answers at once.
    bool blocking = false;
    bool waitinput(xword_t ms) override
    {
        if (blocking && input.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return !input.empty();
    }
    ucard_t nowms() override { return now; }
    int32_t inhandle() const override { return 0; }
    int32_t outhandle() const override { return 1; }
};

// A screen that plays the bytes the console writes: cursor moves, colours,
// the modes it sets and resets, the title, and characters (no wrapping).
class vtscreen_t {
public:
    struct cell_s {
        xword_t ch = ' ';
        xword_t fg = 37;
        xword_t bg = 40;
    };

    vtscreen_t(xword_t rows, xword_t cols) : m_rows(rows), m_cols(cols), m_cells(rows * cols) {}

    void play(const std::string& bytes)
    {
        for (size_t i = 0; i < bytes.size();) {
            const unsigned char b = static_cast<unsigned char>(bytes[i]);
            if (b == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                size_t end = i + 2;
                while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E))
                    ++end;
                csi(bytes.substr(i + 2, end - i - 2), bytes[end]);
                i = end + 1;
            } else if (b == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == ']') {
                const size_t end = bytes.find('\x07', i);
                const std::string osc = bytes.substr(i + 2, end - i - 2);
                if (osc.rfind("2;", 0) == 0)
                    title = osc.substr(2);
                i = end + 1;
            } else if (b < 0x20 || b == 0x7F) {
                ++controls;
                ++i;
            } else {
                size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
                xword_t c = n == 1 ? b : b & (0x7F >> n);
                for (size_t k = 1; k < n; ++k)
                    c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
                put(c);
                i += n;
            }
        }
    }

    const cell_s& at(xword_t row, xword_t col) const { return m_cells[row * m_cols + col]; }
    std::string text(xword_t row) const
    {
        std::string s;
        for (xword_t c = 0; c < m_cols; ++c)
            s += at(row, c).ch < 0x80 ? char(at(row, c).ch) : '#';
        return s;
    }

    bool altscreen = false;
    bool autowrap = true;
    bool cursorshown = true;
    bool mouse = false;
    int titlepushes = 0;
    int titlepops = 0;
    int controls = 0; // control bytes outside sequences
    std::string title;
    xword_t row = 0;
    xword_t col = 0;
    std::string cursorshape;

private:
    void put(xword_t c)
    {
        if (row < m_rows && col < m_cols) {
            m_cells[row * m_cols + col] = {c, m_fg, m_bg};
            if (col + 1 < m_cols)
                ++col;
        }
    }

    void csi(const std::string& body, char final)
    {
        std::vector<xword_t> p(1, 0);
        for (const char ch : body) {
            if (ch == ';')
                p.push_back(0);
            else if (ch >= '0' && ch <= '9')
                p.back() = p.back() * 10 + xword_t(ch - '0');
        }
        const bool priv = !body.empty() && body[0] == '?';
        if (final == 'H') {
            row = (p[0] ? p[0] : 1) - 1;
            col = (p.size() > 1 && p[1] ? p[1] : 1) - 1;
        } else if (final == 'm') {
            for (const xword_t v : p) {
                if (v == 0) {
                    m_fg = 37;
                    m_bg = 40;
                } else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) {
                    m_fg = v;
                } else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) {
                    m_bg = v;
                }
            }
        } else if (final == 'J') {
            m_cells.assign(m_rows * m_cols, cell_s());
        } else if (final == 't') {
            titlepushes += p[0] == 22;
            titlepops += p[0] == 23;
        } else if (final == 'q') {
            cursorshape = body;
        } else if (priv && (final == 'h' || final == 'l')) {
            const bool on = final == 'h';
            if (p[0] == 1049)
                altscreen = on;
            else if (p[0] == 7)
                autowrap = on;
            else if (p[0] == 25)
                cursorshown = on;
            else if (p[0] == 1006)
                mouse = on;
        }
    }

    xword_t m_rows;
    xword_t m_cols;
    std::vector<cell_s> m_cells;
    xword_t m_fg = 37;
    xword_t m_bg = 40;
};

// The process's console over a fake device (of rows by cols characters)
// while it lives; every terminal must be closed by its end.
class fakeprocess_t {
public:
    fakeprocess_t(xword_t rows = 25, xword_t cols = 80)
    {
        device.rows = rows;
        device.cols = cols;
        EXPECT_TRUE(os_setcondevice(&device));
    }
    ~fakeprocess_t()
    {
        EXPECT_EQ(os_getconsole().getcount(), 0u) << "every terminal closed";
        os_setcondevice(nullptr);
    }
    fakecon_t device;
};

} // namespace brm
