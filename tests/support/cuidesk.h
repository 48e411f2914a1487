// A desk for the widget tests: a display over the fake console with a
// recording root view over the whole screen (identity palette, so a
// widget's colour number ends as the attribute its palette gives), the
// command universe 0 to 63, and the event record a handler call needs.
#pragma once

#include "support/common.h"
#include "support/cuiscreen.h"
#include "support/recview.h"

#include <string>
#include <vector>

namespace brm {

// The scan codes of the keys the widget tests press.
enum : xword_t { k_left = 0xE04B, k_right = 0xE04D, k_up = 0xE048, k_down = 0xE050, k_home = 0xE047,
                 k_end = 0xE04F, k_pgup = 0xE049, k_pgdn = 0xE051, k_enter = 0x1C, k_esc = 0x01, k_space = 0x39 };

// n copies of s: a run of cells in an expected row.
inline std::string rep(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

struct cuidesk_t {
    fakeprocess_t fake;
    display_t d;
    std::vector<std::string> log;
    pos_t root;
    xword_t rows, cols;
    union_t result;
    cinevent_t event;

    cuidesk_t(xword_t rows, xword_t cols) : fake(rows, cols), d(0, 0, 80, 0, 6, 0, text("t")), rows(rows), cols(cols)
    {
        registerrecview();
        d.setcmdset(cmdset_t(0, 63, false));
        recview_t r(rect_t(0, 0, xint_t(cols), xint_t(rows)), "root", &log);
        r.fill = '.';
        r.colour = 0x07;
        root = d.addasroot(held(r));
        log.clear();
    }
    ~cuidesk_t()
    {
        d.removeall();
        d.getcout()->close();
        d.getcin()->close();
    }

    recview_t& at(const pos_t& p) { return static_cast<recview_t&>(d.viewat(p)); }
    cuiscreen_t screen() { return cuiscreen_t(fake.device, rows, cols); }
    // A widget, held as a copy, in front of the root's other children.
    pos_t add(const view_t& widget) { return d.addtopmost(held(widget), root); }
    eventinfo_t info(const pos_t& p) { return eventinfo_t{p, &result, &d, &event}; }
    // Hands the event to the view at p as the display would.
    bool deliver(const pos_t& p, cinevent_t e)
    {
        union_t r;
        return d.viewat(p).handlevent(d, p, e, r);
    }
    void post(cinevent_t e) { ASSERT_TRUE(d.posttail(e)); }
};

} // namespace brm
