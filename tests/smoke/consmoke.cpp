// consmoke: a small console program for the smoke test in a real terminal.
// It opens the keyboard and the screen terminals at the window's size,
// draws a canvas, and then shows each key and mouse action it reads until
// "q" (or a console control signal) ends it; closing both terminals gives
// the terminal back as it was. It waits for input without spinning.
#include "brumel/brumel.h"
#include "brumel/platform/oscon.h"

#include <cstdio>
#include <string>

namespace {

using namespace brm;

// The terminals' device operations, which the streams above them use.
class screen_t : public vduterm_t {
public:
    using vduterm_t::vduterm_t;
    using vduterm_t::close;
    using vduterm_t::commit;
    using vduterm_t::open;
};

class keyboard_t : public kbdterm_t {
public:
    using kbdterm_t::close;
    using kbdterm_t::open;
    using kbdterm_t::read;
};

string_t text(const std::string& t) { return string_t(strhdl_t(t.c_str(), 1, 0)); }

const rgbpair_t colours(rgbcol_t(0x7), rgbcol_t(0x2)); // white on blue
const rgbpair_t highlight(rgbcol_t(0xD), rgbcol_t(0x2)); // bright yellow on blue

void putline(canvas_t& c, xword_t row, const std::string& line, const rgbpair_t& pair)
{
    if (row >= c.getrowcount())
        return;
    c.selectcell(0, row, 0);
    c.putcell(coutcell_t(pair, ' '), c.getcolcount());
    c.selectcol(2);
    c.puttext(coutcell_t(pair, ' '), text(line.substr(0, c.getcolcount() > 4 ? c.getcolcount() - 4 : 0)));
}

std::string hex(xword_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%X", v);
    return b;
}

// What an event says, as one line; empty for events not shown.
std::string describe(const cinevent_t& e)
{
    const cindetail_t& d = e.getdetail();
    if (e.getkind() == cin_key) {
        const cinkey_t& k = cinkey_t::of(d);
        const std::string ch = k.ch >= 0x20 && k.ch < 0x7F ? std::string(1, char(k.ch)) : "-";
        return std::string("key ") + ch + " scan " + hex(k.native) + ((k.keyflags & kf_down) ? " down" : " up") +
               " repeat " + std::to_string(k.repeat) + " mods " + hex(k.modifiers);
    }
    if (e.getkind() == cin_mouse) {
        const cinmouse_t& m = cinmouse_t::of(d);
        return "mouse " + std::to_string(m.x) + "," + std::to_string(m.y) + " buttons " + hex(m.buttons) + " flags " +
               hex(m.flags);
    }
    if (e.getkind() == cin_resize)
        return "rows " + std::to_string(d.words[0]);
    return {};
}

} // namespace

int main()
{
    keyboard_t kbd;
    screen_t screen(0, 0, text("consmoke"));
    xword_t access = 2, share = 0;
    if (!kbd.open(access, share)) {
        std::fprintf(stderr, "consmoke: no console\n");
        return 1;
    }
    access = 4;
    if (!screen.open(access, share)) {
        kbd.close();
        std::fprintf(stderr, "consmoke: no screen\n");
        return 1;
    }
    canvas_t& c = screen.getcanvasref();
    c.selectpage(0);
    c.fillall(coutcell_t(colours, ' '));
    putline(c, 1, "Tolvane console", highlight);
    putline(c, 2, std::to_string(c.getrowcount()) + " rows, " + std::to_string(c.getcolcount()) + " columns", colours);
    putline(c, 3, "press q to end", colours);
    screen.commit();

    xword_t line = 5;
    bool done = false;
    while (!done) {
        os_waitkbd(1000);
        cinevent_t events[8];
        ucard_t n = sizeof events;
        kbd.read(events, n);
        for (ucard_t i = 0; i < n / cinevent_t::recsize; ++i) {
            const cinevent_t& e = events[i];
            if (e.getkind() == cin_signal || (e.getkind() == cin_key && cinkey_t::of(e.getdetail()).ch == 'q'))
                done = true;
            const std::string what = describe(e);
            if (what.empty())
                continue;
            putline(c, line, what, colours);
            line = line + 1 < c.getrowcount() ? line + 1 : 5;
        }
        screen.commit();
    }
    screen.close();
    kbd.close();
    std::printf("consmoke: done\n");
    return 0;
}
