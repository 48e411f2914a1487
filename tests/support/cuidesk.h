// A display over the fake console for the console-UI tests: a root view of
// the whole screen that logs what it gets (its palette the identity unless
// a test gives it another), children added as recording views or as any
// widget, and the captured screen.
#pragma once

#include "brumel/base/cuicon.h"
#include "support/common.h"
#include "support/cuiscreen.h"
#include "support/recview.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace brm {

// n copies of s: a run of cells in an expected row.
inline std::string rep(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

struct desk_s {
    fakeprocess_t fake;
    display_t d;
    std::vector<std::string> log;
    pos_t root;
    xword_t rows, cols;

    desk_s(xword_t rows, xword_t cols, xword_t rootfill = 0)
        : fake(rows, cols), d(0, 0, 80, 0, 6, 0, text("t")), rows(rows), cols(cols)
    {
        registerrecview();
        EXPECT_TRUE(d.isopened());
        d.setcmdset(cmdset_t(0, 63, false));
        recview_t r(rect_t(0, 0, xint_t(cols), xint_t(rows)), "root", &log);
        r.fill = rootfill;
        r.colour = 0x07;
        root = d.addasroot(held(r));
        log.clear();
    }
    ~desk_s()
    {
        d.removeall();
        d.getcout()->close();
        d.getcin()->close();
    }

    // A child view; configure may change it before it is added.
    pos_t add(const pos_t& parent, const rect_t& bounds, const char* name, xword_t options = 0,
              const std::function<void(recview_t&)>& configure = {})
    {
        recview_t v(bounds, name, &log);
        v.setoption(options, true);
        if (configure)
            configure(v);
        return d.addtopmost(held(v), parent);
    }
    // A widget, held as a copy, in front of the root's other children.
    pos_t add(const view_t& widget) { return d.addtopmost(held(widget), root); }
    recview_t& at(const pos_t& p) { return static_cast<recview_t&>(d.viewat(p)); }
    cuiscreen_t screen() { return cuiscreen_t(fake.device, rows, cols); }
    bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
    size_t count(const std::string& line) const { return size_t(std::count(log.begin(), log.end(), line)); }
    void post(cinevent_t e) { ASSERT_TRUE(d.posttail(e)); }
};

} // namespace brm
