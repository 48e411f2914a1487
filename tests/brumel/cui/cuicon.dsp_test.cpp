// Tests of the display over the fake console: routing, focus and
// selection, modal loops, the view handlers, drags, geometry, the caret,
// drawing as captured screens, and the idle wait.
#include "brumel/cui/cuicon.h"

#include "support/common.h"
#include "support/cuiscreen.h"
#include "support/recview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>

namespace brm {

namespace {


// A display over a fake console of rows x cols, with a root view of the
// whole screen that logs what it gets.
struct desk_s {
    // Declared before the display because members are built in this order, and the display opens
    // on the console the fake provides.
    fakeprocess_t fake;
    display_t d;
    // Every view logs through a pointer to this list. It is destroyed before the display, so the
    // destructor empties the display while the list still exists.
    std::vector<std::string> log;
    pos_t root;
    xword_t rows, cols;

    desk_s(xword_t rows, xword_t cols, xword_t rootfill = 0)
        : fake(rows, cols), d(0, 0, 80, 0, 6, 0, text("t")), rows(rows), cols(cols)
    {
        registerrecview();
        EXPECT_TRUE(d.isopened());
        // Commands 0 to 63 start disabled, so a test that needs one of them delivered enables it
        // first.
        d.setcmdset(cmdset_t(0, 63, false));
        recview_t r(rect_t(0, 0, xint_t(cols), xint_t(rows)), "root", &log);
        r.fill = rootfill;
        r.colour = 0x07;
        root = d.addasroot(held(r));
        // Adding the root already produces messages. Clearing them lets each test begin with an
        // empty log.
        log.clear();
    }
    ~desk_s()
    {
        // The views go first, while the log and the streams they may use are still there, and then
        // the streams are closed.
        d.removeall();
        d.getcout()->close();
        d.getcin()->close();
    }

    // A child view; configure may change it before it is added.
    pos_t add(const pos_t& parent, const rect_t& bounds, const char* name, xword_t options = 0,
              const std::function<void(recview_t&)>& configure = {})
    {
        // The view is set up completely before it is added, because adding already places it by
        // its answers and its align mode. Each new view becomes the front-most child, so the order
        // of calls is the order from back to front.
        recview_t v(bounds, name, &log);
        v.setoption(options, true);
        if (configure)
            configure(v);
        return d.addtopmost(held(v), parent);
    }
    // The cast is unchecked and holds because the views added by this fixture are recview_t. The
    // position must name a view that is still present.
    recview_t& at(const pos_t& p) { return static_cast<recview_t&>(d.viewat(p)); }
    cuiscreen_t screen() { return cuiscreen_t(fake.device, rows, cols); }
    bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
    size_t count(const std::string& line) const { return size_t(std::count(log.begin(), log.end(), line)); }
    // A failed ASSERT_TRUE leaves only this function. The test goes on without the event.
    void post(cinevent_t e) { ASSERT_TRUE(d.posttail(e)); }
};

// Sets the route and the sink by hand, so that a test can pass the event straight to routevent
// without the display first working out which view it belongs to.
cinevent_t positional(xint_t x, xint_t y, const pos_t& sink)
{
    cinevent_t e = mouseevent(x, y, mf_pressed);
    e.setroute(rte_position);
    e.setsink(sink.getascard());
    return e;
}

// Builds expected attribute rows, in which a cell takes two hex digits: rep("1E", 5) stands for
// five cells.
std::string rep(const char* s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// For tests that look at the log and not at the answer, which is dropped here.
bool routed(desk_s& k, const pos_t& from, cinevent_t e)
{
    union_t result;
    return k.d.routevent(from, e, result);
}

constexpr xword_t sel = vo_selectable;

} // namespace

TEST(CuiDisplayRouting, TheModalViewTakesInputWhileQueriesReachTheirTarget)
{
    desk_s k(10, 20);
    const pos_t f = k.add(k.root, rect_t(0, 0, 5, 5), "F", sel);
    k.d.select(f);
    ASSERT_EQ(k.d.getfocusview(), f);
    bool asked = false;
    // M has no options and so cannot be selected. It receives the keys by being modal, not by
    // having the focus.
    const pos_t m = k.add(k.root, rect_t(6, 0, 12, 5), "M", 0, [&](recview_t& v) {
        v.hook = [&, f](eventinfo_t& ev, const std::string& what) {
            if (what != "keydown")
                return;
            union_t answer;
            // The query is sent from inside the handling of a key, so it also shows that a nested
            // message finds its way while the modal loop is running.
            ev.display->sendqry(f, answer, qry_minsize);
            asked = answer.hastype(tid_rsize);
            if (cinkey_t::of(ev.event->getdetail()).keycode == 0x01)
                ev.display->endmodal(29);
        };
    });
    k.log.clear();
    // Both keys are queued before the loop starts. The first shows that input reaches M, and the
    // second, code 0x01, makes the hook end the loop with 29.
    k.post(keydown(0x25));
    k.post(keydown(0x01));
    EXPECT_EQ(k.d.showmodal(m, k.root), 29u) << "the result endmodal gave";
    EXPECT_EQ(k.count("M:keydown"), 2u);
    EXPECT_FALSE(k.logged("F:keydown")) << "the focused sibling gets no key";
    EXPECT_TRUE(k.logged("F:q1")) << "a query reaches its target";
    EXPECT_TRUE(asked) << "and its answer comes back";
    EXPECT_EQ(k.d.getfocusview(), f) << "a view that cannot be selected leaves the focus";
    EXPECT_FALSE(k.d.ismodal()) << "the modal state restored";
    // Without a parent the answer is 32, the same value a refused domodal and an empty showroot
    // give in the tests below.
    EXPECT_EQ(k.d.showmodal(m, pos_t()), 32u) << "no parent";
}

TEST(CuiDisplayRouting, PositionalEventsAndTheNotificationsAroundThem)
{
    desk_s k(10, 20);
    const pos_t p = k.add(k.root, rect_t(0, 0, 10, 5), "P");
    // C covers only the corner of P up to (2, 2), so (8, 4) lies in P but outside its children,
    // and (1, 1) hits C.
    const pos_t c = k.add(p, rect_t(0, 0, 2, 2), "C");
    k.add(k.root, rect_t(12, 0, 14, 2), "Q", vo_preevent | vo_postevent);
    // R has neither notification option, and its absence from the logs shows that siblings are
    // told only if they ask.
    k.add(k.root, rect_t(15, 0, 17, 2), "R");
    k.log.clear();
    EXPECT_TRUE(routed(k, p, positional(8, 4, p))) << "routing reports true";
    EXPECT_EQ(k.log, (std::vector<std::string>{"Q:n10", "Q:n11"})) << "nobody under the point, yet the siblings hear";
    k.log.clear();
    EXPECT_TRUE(routed(k, p, positional(1, 1, p)));
    EXPECT_EQ(k.log, (std::vector<std::string>{"Q:n10", "C:mousedown", "Q:n11"}));
    (void)c;
}

TEST(CuiDisplayRouting, ADisabledViewTakesMessagesOnly)
{
    desk_s k(10, 20);
    const pos_t p = k.add(k.root, rect_t(0, 0, 10, 5), "P");
    const pos_t x = k.add(p, rect_t(0, 0, 2, 2), "X", vo_preevent | vo_postevent);
    const pos_t dv = k.add(p, rect_t(3, 0, 6, 2), "D", vo_preevent | vo_postevent);
    // D is disabled after it was added, so it keeps its notification options and only the state
    // makes the difference.
    k.at(dv).setstate(vs_disabled, true);
    k.log.clear();
    union_t answer;
    EXPECT_TRUE(k.d.sendqry(dv, answer, qry_minsize));
    EXPECT_TRUE(k.d.sendnfy(dv, rvalue_t(xword_t(0)), 99));
    EXPECT_TRUE(k.d.sendcmd(dv, rvalue_t(xword_t(0)), cmd_idle));
    // Each message is framed by n10 and n11 at X. The idle command gives two entries at D, one for
    // the command itself and one for its idle handler, which makes ten in all.
    EXPECT_EQ(k.log, (std::vector<std::string>{"X:n10", "D:q1", "X:n11", "X:n10", "D:n99", "X:n11", "X:n10",
                                                "D:c2", "D:idle", "X:n11"}))
        << "the disabled view gets them all, its sibling hears of them";
    k.log.clear();
    // (4, 1) lies inside D, so only its state can keep the event away. The key to X would
    // otherwise give D an n10 and an n11.
    routed(k, p, positional(4, 1, p));
    routed(k, x, keydown(0x1E));
    EXPECT_EQ(k.log, (std::vector<std::string>{"X:keydown"}))
        << "no positional event and no before or after notification for D, though it asks for them";
}

TEST(CuiDisplaySelection, TopNextAndPrevious)
{
    desk_s k(10, 20);
    const pos_t a = k.add(k.root, rect_t(0, 0, 2, 2), "A", sel);
    const pos_t b = k.add(k.root, rect_t(3, 0, 5, 2), "B", sel);
    const pos_t c = k.add(k.root, rect_t(6, 0, 8, 2), "C", sel);
    // C was added last and is front-most, so hiding it makes the search for the top child go past
    // it.
    k.at(c).setstate(vs_visible, false);
    k.d.seltopchild(k.root);
    EXPECT_EQ(k.d.getselchild(k.root), b) << "the hidden front child is skipped";
    EXPECT_EQ(k.d.getfocusview(), b);
    EXPECT_TRUE(k.at(b).isselected() && k.at(b).isfocused());
    k.at(c).setstate(vs_visible, true);
    k.d.select(c);
    EXPECT_FALSE(k.at(b).isselected() || k.at(b).isfocused()) << "the old one lost both";
    // The steps build on each other, starting with C selected: next to A, next to B, back to A,
    // back to C. Changing one step changes the start of those after it.
    struct {
        bool next;
        pos_t want;
        const char* why;
    } steps[] = {
        {true, a, "next from the front-most wraps to the back-most"},
        {true, b, "next steps toward the front"},
        {false, a, "previous steps toward the back"},
        {false, c, "previous from the back-most wraps to the front-most"},
    };
    for (const auto& s : steps) {
        if (s.next)
            k.d.selnextchild(k.root);
        else
            k.d.selprevchild(k.root);
        EXPECT_EQ(k.d.getselchild(k.root), s.want) << s.why;
    }
    // With no visible candidate the selection stays where the last step left it, on C, and no view
    // gets a message.
    for (const pos_t& p : {a, b, c})
        k.at(p).setstate(vs_visible, false);
    k.log.clear();
    k.d.selnextchild(k.root);
    k.d.selprevchild(k.root);
    EXPECT_EQ(k.d.getselchild(k.root), c) << "with every child hidden nothing is selected";
    EXPECT_TRUE(k.log.empty());
}

TEST(CuiDisplaySelection, BringingToTheFront)
{
    desk_s k(6, 20);
    // A lies behind B and shares columns 2 and 3 with it. Those two cells tell on the screen which
    // of them is in front.
    const pos_t a = k.add(k.root, rect_t(0, 0, 4, 2), "A", sel | vo_tofront, [](recview_t& v) {
        v.fill = 'a';
        v.colour = 0x1E;
    });
    const pos_t b = k.add(k.root, rect_t(2, 0, 6, 2), "B", sel, [](recview_t& v) {
        v.fill = 'b';
        v.colour = 0x2F;
    });
    const pos_t c = k.add(k.root, rect_t(8, 0, 10, 2), "C", sel);
    k.d.drawview(k.root);
    EXPECT_EQ(k.screen().text()[0].substr(0, 6), "aabbbb");
    k.d.select(a);
    EXPECT_EQ(k.d.topsibof(a), a) << "option 0x40 brings it to the front";
    EXPECT_EQ(k.d.prevsibof(a), c);
    EXPECT_EQ(k.screen().text()[0].substr(0, 6), "aaaabb") << "and draws it there";
    EXPECT_TRUE(k.at(a).isvisible());
    EXPECT_EQ(k.d.getactiveview(), a);
    // Selecting A made the order B, C, A from back to front. Placing B just in front of C gives C,
    // B, A, and selecting C afterwards keeps that order.
    k.d.selecttop(b, c);
    EXPECT_EQ(k.d.nextsibof(c), b) << "one step in front of the other";
    EXPECT_EQ(k.d.getselchild(k.root), b);
    k.d.select(c);
    EXPECT_EQ(k.d.nextsibof(c), b) << "without option 0x40 the order stays";
    EXPECT_EQ(k.d.getfocusview(), c);
}

TEST(CuiDisplayTree, FindRemoveAndCommands)
{
    desk_s k(10, 20);
    const pos_t a = k.add(k.root, rect_t(0, 0, 5, 5), "root");
    // Three nested views share one name, so the result shows the search order: the innermost is
    // found first from above, and the nearest other one when going up from a1.
    const pos_t a1 = k.add(a, rect_t(0, 0, 2, 2), "root");
    EXPECT_EQ(k.d.findview(text("root")), a1) << "children first, the root last";
    EXPECT_EQ(k.d.findview(k.root, text("root"), fam_offspring), a1);
    EXPECT_EQ(k.d.findview(a1, text("root"), fam_ancestor), a);
    EXPECT_EQ(k.d.findview(tid_view, false), a1) << "a base of the dynamic type";
    EXPECT_TRUE(k.d.findview(tid_view, true).isnil()) << "no view of exactly view_t";
    // 6 is no known family and fails as such. The root's missing parent gives a different code,
    // err::nodata.
    EXPECT_EQ(codeof([&] { k.d.findview(a, text("x"), 6); }), err::failed);
    EXPECT_EQ(codeof([&] { k.d.findview(k.root, text("x"), fam_parent); }), err::nodata);

    k.d.remove(a);
    EXPECT_TRUE(k.d.findview(text("root")) == k.root) << "the subtree went with it";
    const pos_t f = k.add(k.root, rect_t(6, 0, 8, 2), "F", sel);
    k.d.select(f);
    ASSERT_EQ(k.d.getfocusview(), f);
    k.d.remove(f);
    EXPECT_TRUE(k.d.getfocusview().isnil());
    EXPECT_TRUE(k.d.getselchild(k.root).isnil());
    // The flag decides how a missing view is reported: false throws, true returns a nil position.
    EXPECT_EQ(codeof([&] { k.d.getview(f, false); }), err::nodata);
    EXPECT_TRUE(k.d.getview(f, true).isnil());

    k.log.clear();
    // Shortens the idle period so the three passes below take little time. The value is shared by
    // all displays and is put back at the end of the test.
    display_t::idlems = 1;
    // The first call changes the set. The second enables 40 again, and 41 was already disabled by
    // the fixture, so neither adds an announcement.
    k.d.enablecmd(40);
    k.d.idleloop();
    k.d.enablecmd(40);
    k.d.idleloop();
    k.d.disablecmd(41);
    k.d.idleloop();
    EXPECT_EQ(k.count("root:n6"), 1u) << "only a change of the set is announced";
    EXPECT_EQ(k.count("root:c2"), 3u) << "the idle command every pass";
    display_t::idlems = 100;
}

TEST(CuiDisplayTree, PerViewData)
{
    desk_s k(5, 10);
    const pos_t a = k.add(k.root, rect_t(0, 0, 2, 2), "A");
    const pos_t b = k.add(k.root, rect_t(3, 0, 5, 2), "B");
    // Data is stored under the view together with a number, so key 7 of A and key 7 of B are
    // separate entries.
    EXPECT_TRUE(k.d.pokedata(a, 7, rvalue_t(int32_t(70)), false));
    EXPECT_FALSE(k.d.pokedata(a, 7, rvalue_t(int32_t(71)), false)) << "no replacing unless asked";
    EXPECT_TRUE(k.d.pokedata(a, 7, rvalue_t(int32_t(72)), true));
    EXPECT_TRUE(k.d.pokedata(a, 8, rvalue_t(int32_t(80)), false));
    EXPECT_TRUE(k.d.pokedata(b, 7, rvalue_t(int32_t(90)), false));
    int32_t v = 0;
    EXPECT_TRUE(k.d.peekdata(a, 7, lvalue_t(v)));
    EXPECT_EQ(v, 72);
    EXPECT_TRUE(k.d.purgedata(a));
    EXPECT_FALSE(k.d.peekdata(a, 8, lvalue_t(v))) << "every key of the view";
    EXPECT_TRUE(k.d.peekdata(b, 7, lvalue_t(v))) << "another view's data stays";
    // The purge above already removed the key, and a purge that finds nothing reports false.
    EXPECT_FALSE(k.d.purgedata(a, 7));
    k.d.remove(b);
    EXPECT_FALSE(k.d.peekdata(b, 7, lvalue_t(v))) << "a removed view's data goes with it";
    cinevent_t last;
    // Adding and removing views sent action events, so there is a last one. No mouse event was
    // posted, and the answer for that kind is false.
    EXPECT_TRUE(k.d.getlastev(cin_action, last)) << "the messages went through the dispatch";
    EXPECT_FALSE(k.d.getlastev(cin_mouse, last));
}

TEST(CuiViewHandling, DispatchOfKindsAndCommands)
{
    desk_s k(10, 20);
    // The mask is cleared for keys on P only. P logs nothing, but the event still goes down to its
    // selected child.
    const pos_t p = k.add(k.root, rect_t(0, 0, 10, 5), "P", 0, [](recview_t& v) { v.seteventmask(cin_key, false); });
    const pos_t c = k.add(p, rect_t(0, 0, 2, 2), "C", sel, [](recview_t& v) { v.takes = true; });
    k.d.select(c);
    k.log.clear();
    routed(k, p, keydown(0x1E));
    EXPECT_EQ(k.log, (std::vector<std::string>{"C:keydown"})) << "a masked kind still reaches the children";
    k.log.clear();
    // Command 9 is disabled here and gets dropped. The same call after enablecmd is the one that
    // is counted.
    k.d.sendcmd(c, rvalue_t(xword_t(0)), 9);
    k.d.enablecmd(9);
    k.d.sendcmd(c, rvalue_t(xword_t(0)), 9);
    k.d.disablecmd(4);
    // Changing the caret state sends command 4 to the view. It arrives although the line before
    // disabled it.
    k.d.setviewstate(c, vs_caret, true);
    EXPECT_EQ(k.count("C:c9"), 1u) << "command 9 only while enabled";
    EXPECT_EQ(k.count("C:c4"), 1u) << "command 4 is never filtered";
    k.log.clear();
    // Without the pressed flag the event is a release, and kf_char adds the character call after
    // it.
    routed(k, c, keyevent(0x1E, 0, kf_char, 'a'));
    EXPECT_EQ(k.log, (std::vector<std::string>{"C:keyup", "C:char"})) << "a character on release";
    k.log.clear();
    // One event with two flags leads to two handler calls, the press before the drag.
    cinevent_t m = mouseevent(1, 1, mf_pressed | mf_dragged);
    routed(k, c, m);
    EXPECT_EQ(k.log, (std::vector<std::string>{"C:mousedown", "C:mousedrag"}));
    union_t answer;
    k.d.sendqry(k.root, answer, qry_maxsize);
    rsize_t s;
    ASSERT_TRUE(answer.getvalue(lvalue_t(s), true));
    EXPECT_EQ(s, rsize_t(20, 10)) << "the root answers its own size";
    k.d.sendqry(c, answer, qry_maxsize);
    ASSERT_TRUE(answer.getvalue(lvalue_t(s), true));
    EXPECT_EQ(s, rsize_t(10, 5)) << "a child its owner's";

    eventinfo_t ev{c, &answer, &k.d, &m};
    // postcmd reports true even when it drops the command. The two fetches below show that neither
    // call queued anything.
    EXPECT_TRUE(view_t::postcmd(ev, 0, es_self)) << "code 0";
    EXPECT_TRUE(view_t::postcmd(ev, 12, es_self)) << "a disabled command";
    cinevent_t e;
    EXPECT_FALSE(k.d.fetch(e) || k.d.fetch(e)) << "nothing queued";
    EXPECT_TRUE(view_t::gettarget(eventinfo_t{k.root, &answer, &k.d, &m}, 0) == k.root);
    // With C recorded as the sender, forwarding to C is refused before any handler runs, hence the
    // empty log.
    m.setsender(c.getascard());
    k.log.clear();
    EXPECT_FALSE(view_t::forwardevent(c, ev)) << "never back to its sender";
    EXPECT_TRUE(k.log.empty());
    EXPECT_EQ(k.at(c).domodal(k.d, c), 32u) << "not the modal view";
}

// The keys are queued in advance and the drag reads them in its own loop until Enter or Esc ends
// it. Each case gets a new desk so that no position or leftover key carries over.
TEST(CuiViewHandling, KeyboardDrags)
{
    constexpr xword_t left = 0xE04B, right = 0xE04D, up = 0xE048, down = 0xE050;
    struct {
        const char* why;
        xword_t kind;
        rsize_t min, max;
        std::vector<cinevent_t> keys;
        rect_t want;
    } cases[] = {
        {"Esc puts the view back", dk_move, {1, 1}, {20, 10},
         {keydown(right), keydown(right), keyevent(right, 0, 0), keydown(down), keydown(0x01), keyevent(0x01, 0, 0)},
         rect_t(5, 5, 9, 7)},
        {"drag mode 2 stops the top, the left goes to lx - width + 1", dk_move, {1, 1}, {20, 10},
         {keydown(up), keydown(up), keydown(up), keydown(up), keydown(up), keydown(up), keydown(left), keydown(left),
          keydown(left), keydown(left), keydown(left), keydown(left), keydown(left), keydown(left), keydown(left),
          keydown(left), keydown(0x1C), keyevent(0x1C, 0, 0)},
         rect_t(-3, 0, 1, 2)},
        {"narrower than the minimum gives the minimum", dk_resize, {3, 1}, {6, 3},
         {keydown(left, mod_shift), keydown(left, mod_shift), keydown(left, mod_shift), keydown(0x1C),
          keyevent(0x1C, 0, 0)},
         rect_t(5, 5, 8, 7)},
        {"wider than the maximum gives the maximum", dk_resize, {3, 1}, {6, 3},
         {keydown(right, mod_shift), keydown(right, mod_shift), keydown(right, mod_shift), keydown(0x1C),
          keyevent(0x1C, 0, 0)},
         rect_t(5, 5, 11, 7)},
    };
    for (const auto& c : cases) {
        desk_s k(12, 20);
        const pos_t v = k.add(k.root, rect_t(5, 5, 9, 7), "V");
        // A bare key release comes first. It must neither move the view nor end the drag, since
        // the expected bounds count only the keys of the case.
        k.post(keyevent(0x3F, mod_lctrl, 0));
        for (const auto& e : c.keys)
            k.post(e);
        union_t result;
        cinevent_t event;
        eventinfo_t ev{v, &result, &k.d, &event};
        // The last argument picks the source of the drag: true follows the keyboard, false the
        // mouse.
        EXPECT_TRUE(k.at(v).drag(ev, rect_t(0, 0, 20, 12), c.min, c.max, c.kind, true)) << c.why;
        EXPECT_EQ(k.at(v).getbounds(), c.want) << c.why;
        EXPECT_FALSE(k.at(v).getstate(vs_dragging)) << c.why;
    }
}

TEST(CuiViewHandling, MouseDrags)
{
    struct {
        const char* why;
        xword_t kind;
        std::vector<cinevent_t> events;
        rect_t want;
    } cases[] = {
        {"a move follows the mouse to the release", dk_move,
         {mouseevent(6, 5, mf_pressed | mf_dragged), mouseevent(8, 6, mf_dragged), mouseevent(10, 6, mf_dragged),
          mouseevent(12, 9, mf_released, 0)},
         rect_t(9, 6, 13, 8)},
        {"a resize moves the bottom-right corner", dk_resize,
         {mouseevent(8, 6, mf_dragged), mouseevent(10, 8, mf_dragged), mouseevent(10, 8, mf_released, 0)},
         rect_t(5, 5, 11, 9)},
        {"without a drag flag nothing happens", dk_move, {mouseevent(6, 5, mf_pressed)}, rect_t(5, 5, 9, 7)},
        {"both kinds at once do nothing with the mouse", dk_both, {mouseevent(6, 5, mf_dragged)}, rect_t(5, 5, 9, 7)},
    };
    for (const auto& c : cases) {
        desk_s k(12, 20);
        const pos_t v = k.add(k.root, rect_t(5, 5, 9, 7), "V");
        // A key press ahead of the mouse events must be passed over by a mouse drag.
        k.post(keydown(0x1E));
        for (const auto& e : c.events)
            k.post(e);
        union_t result;
        cinevent_t event;
        eventinfo_t ev{v, &result, &k.d, &event};
        EXPECT_TRUE(k.at(v).drag(ev, rect_t(0, 0, 20, 12), rsize_t(1, 1), rsize_t(20, 12), c.kind, false)) << c.why;
        EXPECT_EQ(k.at(v).getbounds(), c.want) << c.why;
    }
    desk_s k(12, 20);
    const pos_t v = k.add(k.root, rect_t(5, 5, 9, 7), "V");
    // The event has a drag flag so that the drag gets as far as looking at the kind, which then
    // throws.
    k.post(mouseevent(6, 5, mf_dragged));
    union_t result;
    cinevent_t event;
    eventinfo_t ev{v, &result, &k.d, &event};
    EXPECT_EQ(codeof([&] { k.at(v).drag(ev, rect_t(0, 0, 20, 12), rsize_t(1, 1), rsize_t(20, 12), 7, false); }),
              err::failed)
        << "an unknown kind";
    EXPECT_FALSE(k.at(v).getstate(vs_dragging)) << "the dragging state cleared on the way out";
}

TEST(CuiViewHandling, ADragWhoseWaitRunsOutPutsTheViewBack)
{
    desk_s k(12, 20);
    // An empty input now makes the reader wait, so the time limit of the drag comes into play.
    k.fake.device.blocking = true;
    const xword_t saved = view_t::dragkeyms;
    // The limit is static and shared by all views, so the old value is put back at the end. EXPECT
    // checks, unlike ASSERT, do not return early and skip that.
    view_t::dragkeyms = 50;
    const pos_t v = k.add(k.root, rect_t(5, 5, 9, 7), "V");
    k.post(keyevent(0x3F, mod_lctrl, 0));
    // One step to the right and no key that ends the drag: the wait for the next key runs out
    // after 50 ms.
    k.post(keydown(0xE04D));
    union_t result;
    cinevent_t event;
    eventinfo_t ev{v, &result, &k.d, &event};
    EXPECT_TRUE(k.at(v).drag(ev, rect_t(0, 0, 20, 12), rsize_t(1, 1), rsize_t(20, 12), dk_move, true));
    EXPECT_EQ(k.at(v).getbounds(), rect_t(5, 5, 9, 7));
    // The final bounds equal the starting bounds, so only the log can show the step out and the
    // step back.
    EXPECT_GE(k.count("V:c6"), 2u) << "it had moved";
    view_t::dragkeyms = saved;
}

TEST(CuiDisplayGeometry, PlacingViews)
{
    desk_s k(11, 40);
    const pos_t mute = k.add(k.root, rect_t(0, 0, 3, 3), "M", 0, [](recview_t& v) { v.mute = true; });
    EXPECT_EQ(k.at(mute).getsize(), rsize_t(16, 6)) << "no answers: 16 x 6";
    // The asked size of 29 x 1 is replaced by the fallback of 16 x 6, while the asked origin (1,
    // 1) is kept.
    k.d.relocate(mute, rect_t(1, 1, 30, 2));
    EXPECT_EQ(k.at(mute).getbounds(), rect_t(1, 1, 17, 7));
    k.fake.device.output.clear();
    k.log.clear();
    k.d.relocate(mute, rect_t(1, 1, 17, 7));
    EXPECT_TRUE(k.fake.device.output.empty()) << "the same bounds draw nothing";
    EXPECT_FALSE(k.logged("M:c6"));

    // Modes 8 and 16 centre on both axes: (40 - 20) / 2 = 10 and (11 - 5) / 2 = 3. A shadow adds
    // two columns and one row to the size, giving (40 - 22) / 2 = 9 and (11 - 6) / 2 = 2, rounded
    // down.
    const auto centred = [](recview_t& v) { v.setalignmode(8 | 16, true); };
    const pos_t a = k.add(k.root, rect_t(0, 0, 20, 5), "A", 0, centred);
    EXPECT_EQ(k.at(a).getbounds(), rect_t(10, 3, 30, 8));
    const pos_t s = k.add(k.root, rect_t(0, 0, 20, 5), "S", vo_shadow, centred);
    EXPECT_EQ(k.at(s).getbounds(), rect_t(9, 2, 29, 7)) << "room for the shadow";

    k.fake.device.output.clear();
    k.log.clear();
    k.d.hide(k.root);
    k.d.show(k.root);
    EXPECT_TRUE(k.log.empty() && k.fake.device.output.empty()) << "hide and show of the root do nothing";
}

TEST(CuiDisplayGeometry, StatesAreasAndGrowing)
{
    desk_s k(12, 40);
    const pos_t w = k.add(k.root, rect_t(5, 2, 25, 8), "W", 0, [](recview_t& v) {
        // W answers these queries from its table. The display takes the target bounds from the
        // view and computes none itself, which is why P, without an entry, cannot be minimized.
        v.rects[qry_maxbounds] = rect_t(0, 0, 40, 12);
        v.rects[qry_restbounds] = rect_t(5, 2, 25, 8);
        v.rects[qry_alignarea] = rect_t(2, 2, 18, 6);
    });
    const pos_t plain = k.add(k.root, rect_t(1, 1, 4, 4), "P");
    k.d.maximize(w);
    EXPECT_EQ(k.at(w).getbounds(), rect_t(0, 0, 40, 12));
    EXPECT_TRUE(k.at(w).getstate(vs_maximized));
    k.d.restore(w);
    EXPECT_EQ(k.at(w).getbounds(), rect_t(5, 2, 25, 8));
    EXPECT_FALSE(k.at(w).getstate(vs_maximized));
    k.d.minimize(plain);
    EXPECT_FALSE(k.at(plain).getstate(vs_minimized)) << "without an answer nothing changes";
    EXPECT_EQ(k.at(plain).getbounds(), rect_t(1, 1, 4, 4));

    const struct {
        xword_t mode;
        rect_t want;
    } aligns[] = {
        {0x2, rect_t(2, 4, 6, 6)},   {0x4, rect_t(2, 2, 18, 6)}, {0x40, rect_t(14, 2, 18, 4)},
        {0x42, rect_t(14, 4, 18, 6)}, {0x1 | 0x20, rect_t(2, 2, 6, 4)},
    };
    for (const auto& a : aligns) {
        const pos_t v = k.add(w, rect_t(0, 0, 4, 2), "A", 0, [&](recview_t& r) { r.setalignmode(a.mode, true); });
        EXPECT_EQ(k.at(v).getbounds(), a.want) << "align mode " << a.mode << " in the area the parent names";
        // Removed before the next mode is tried, so only one test view is in W at a time.
        k.d.remove(v);
    }

    const pos_t child = k.add(w, rect_t(2, 1, 10, 3), "C", 0, [](recview_t& r) { r.setgrowmode(0x4 | 0x8, true); });
    // W grows from 20 x 6 to 24 x 8. The child's right edge moves by 4 and its bottom by 2, while
    // its left and top stay.
    k.d.resize(w, rsize_t(24, 8));
    EXPECT_EQ(k.at(child).getbounds(), rect_t(2, 1, 14, 5)) << "its right and bottom edges follow the owner";
    k.d.move(w, point_t(1, 1));
    EXPECT_EQ(k.at(w).getbounds(), rect_t(1, 1, 25, 9));
    EXPECT_EQ(k.at(child).getbounds(), rect_t(2, 1, 14, 5)) << "a move changes no size";
}

TEST(CuiDisplayGeometry, ExposureAndCoordinates)
{
    desk_s k(10, 20);
    const pos_t p = k.add(k.root, rect_t(2, 1, 12, 7), "P");
    const pos_t v = k.add(p, rect_t(1, 1, 5, 3), "V");
    struct {
        const char* why;
        // Siblings in the order they are added, so the last one is front-most. The order decides
        // which rectangle splits V first.
        std::vector<rect_t> front;
        bool hidefront;
        bool exposed;
    } cases[] = {
        {"nothing in front", {}, false, true},
        {"wholly covered", {rect_t(0, 0, 6, 4)}, false, false},
        {"two in front with a column between them", {rect_t(0, 0, 3, 4), rect_t(4, 0, 6, 4)}, false, true},
        {"covered by two pieces", {rect_t(0, 0, 3, 4), rect_t(3, 0, 6, 4)}, false, false},
        {"covered row by row", {rect_t(1, 1, 5, 2), rect_t(1, 2, 5, 3)}, false, false},
        {"split around one in the middle, the left part covered further back",
         {rect_t(0, 0, 2, 4), rect_t(2, 0, 3, 4)}, false, true},
        {"split, with both parts covered further back", {rect_t(3, 0, 6, 4), rect_t(0, 0, 2, 4), rect_t(2, 0, 3, 4)},
         false, false},
        {"a hidden view covers nothing", {rect_t(0, 0, 6, 4)}, true, true},
    };
    for (const auto& c : cases) {
        std::vector<pos_t> added;
        for (const rect_t& r : c.front) {
            added.push_back(k.add(p, r, "F"));
            if (c.hidefront)
                k.at(added.back()).setstate(vs_visible, false);
        }
        EXPECT_EQ(k.d.isexposed(v), c.exposed) << c.why;
        // The covering views must go before the next case, since V and P are shared by all of
        // them.
        for (const pos_t& a : added)
            k.d.remove(a);
    }
    point_t g(0, 0);
    k.d.makegpoint(v, g);
    // V starts at (1, 1) in P and P at (2, 1) on the root, which adds up to (3, 2). makelpoint
    // subtracts the same origins.
    EXPECT_EQ(g, point_t(3, 2)) << "the origins of the view and its ancestors";
    k.d.makelpoint(v, g);
    EXPECT_EQ(g, point_t(0, 0));
    EXPECT_TRUE(k.d.isitempoint(v, point_t(6, 3), false));
    EXPECT_FALSE(k.d.isitempoint(v, point_t(7, 3), false)) << "the right edge lies outside";
    k.at(v).setstate(vs_visible, false);
    EXPECT_FALSE(k.d.isitempoint(v, point_t(6, 3), false));
    EXPECT_TRUE(k.d.isitempoint(v, point_t(6, 3), true)) << "any view, visible or not";
    // P spans columns 2..11 and rows 1..6 of the screen, so (11, 6) is its last cell and column 13
    // is outside.
    EXPECT_TRUE(k.d.isparentpoint(v, point_t(11, 6), false));
    EXPECT_FALSE(k.d.isparentpoint(v, point_t(13, 6), false));
    EXPECT_TRUE(k.d.isparentpoint(v, point_t(13, 6), true)) << "the root holds it";
    k.d.relocate(v, rect_t(8, 4, 12, 6));
    // P is 10 x 6, so of the view at (8, 4)-(12, 6) only two columns remain, and the result counts
    // from the view's own corner.
    EXPECT_EQ(k.d.getcliprect(v), rect_t(0, 0, 2, 2)) << "cut by the parent, local to the view";
    EXPECT_EQ(k.d.getviewatpoint(point_t(3, 2)), p);
    EXPECT_EQ(k.d.getviewatpoint(point_t(15, 9)), k.root) << "no child there";
}

TEST(CuiDisplayDrawing, RunsAroundSiblingsInFront)
{
    desk_s k(3, 12);
    const pos_t a = k.add(k.root, rect_t(1, 0, 9, 2), "A", 0, [](recview_t& v) {
        v.fill = 'a';
        v.colour = 0x1E;
    });
    k.add(k.root, rect_t(4, 0, 6, 3), "B");
    const pos_t c = k.add(k.root, rect_t(0, 1, 12, 3), "C");
    k.at(c).setstate(vs_visible, false);
    // Only A is drawn. B's two columns stay blank because A leaves them out, and the hidden C does
    // not hold anything back.
    k.d.drawview(a);
    const cuiscreen_t s = k.screen();
    EXPECT_EQ(s.text(), (std::vector<std::string>{" aaa  aaa   ", " aaa  aaa   ", "            "}));
    EXPECT_EQ(s.attributes(), (std::vector<std::string>{"001E1E1E00001E1E1E000000", "001E1E1E00001E1E1E000000",
                                                         "070707070707070707070707"}))
        << "blank cells of a shown page are black on black, a row never shown keeps the terminal's colours";
}

TEST(CuiDisplayDrawing, ShadowsKeepCharactersInTheShadowColours)
{
    desk_s k(4, 10);
    k.add(k.root, rect_t(0, 0, 10, 4), "B", 0, [](recview_t& v) {
        v.fill = '.';
        v.colour = 0x1E;
    });
    k.add(k.root, rect_t(2, 0, 6, 2), "S", vo_shadow, [](recview_t& v) {
        v.fill = 's';
        v.colour = 0x2F;
    });
    k.d.drawview(k.root);
    const cuiscreen_t s = k.screen();
    // The shadow lies two columns right of and one row below the 4 x 2 view: columns 6 and 7 of
    // row 1 and columns 4 to 7 of row 2. There the dots of B remain and only the colours turn to
    // 07.
    EXPECT_EQ(s.text(), (std::vector<std::string>{"..ssss....", "..ssss....", "..........", ".........."}));
    EXPECT_EQ(s.attributes(), (std::vector<std::string>{
                                  "1E1E2F2F2F2F1E1E1E1E",
                                  "1E1E2F2F2F2F07071E1E",
                                  "1E1E1E1E070707071E1E",
                                  "1E1E1E1E1E1E1E1E1E1E",
                              }));
}

TEST(CuiDisplayDrawing, BlockedAncestorsAndPrimitives)
{
    desk_s k(3, 40);
    const pos_t p = k.add(k.root, rect_t(0, 0, 10, 2), "P");
    const pos_t q = k.add(p, rect_t(1, 0, 4, 1), "Q", 0, [](recview_t& v) {
        v.fill = 'q';
        v.colour = 0x4F;
    });
    // The lock is on the parent and the drawing is asked of the child, so the check has to go up
    // through the ancestors.
    k.d.lockupdate(p);
    k.d.drawview(q);
    EXPECT_EQ(k.screen().text()[0], std::string(40, ' ')) << "nothing while an ancestor is blocked";
    k.d.unlockupdate(p);
    EXPECT_EQ(k.screen().text()[0], " qqq" + std::string(36, ' ')) << "unblocking draws it";

    // Foreground 0xE on background 0x1 is read back from the screen as attribute 1E.
    const coutcell_t x(rgbpair_t(display_t::maptvcolor(0xE), display_t::maptvcolor(0x1)), 'x');
    k.d.putcell(k.root, point_t(10, 1), x, 5);
    // The put calls change the page, and paint brings it to the console. The screen is compared
    // only after it.
    k.d.paint();
    EXPECT_EQ(k.screen().text()[1], std::string(10, ' ') + "xxxxx" + std::string(25, ' '));
    EXPECT_EQ(k.screen().attributes()[1], rep("00", 10) + rep("1E", 5) + rep("00", 25)) << "columns 10 to 14";
    // Nine cells from column 36 would reach 44. The view ends at 40, so four are written.
    k.d.putcell(k.root, point_t(36, 2), x, 9);
    k.d.paint();
    EXPECT_EQ(k.screen().text()[2], std::string(36, ' ') + "xxxx") << "cut at the view's width";
    k.d.puttext(k.root, point_t(0, 2), x, text("\x10\x1B\xB3"));
    k.d.putcmd(k.root, point_t(20, 2), x, cmdtext_t(text("~O~K"), 0, 30));
    k.d.paint();
    EXPECT_EQ(k.screen().text()[2], "\u25BA\u2190\u2502" + std::string(17, ' ') + "OK" + std::string(14, ' ') + "xxxx")
        << "code page 437 glyphs, the markers hidden";
    // Two digits a cell put column 20 at offset 40. The O between the markers has its own colours,
    // and the K after it is back to 1E.
    EXPECT_EQ(k.screen().attributes()[2].substr(40, 4), "941E") << "the hot letter in the marker's colours";
}

TEST(CuiDisplayCaret, PlacedOrHidden)
{
    desk_s k(6, 20);
    const pos_t v = k.add(k.root, rect_t(2, 1, 8, 4), "V", sel);
    k.d.select(v);
    k.d.showcaret(v);
    // The point is local to the view: (3, 1) in a view at (2, 1) is column 5, row 2 on the screen.
    k.d.resetcaret(v, point_t(3, 1));
    xword_t row = 0, col = 0;
    bool block = false, visible = false;
    ASSERT_TRUE(k.d.getcaret(row, col, block, visible));
    EXPECT_TRUE(visible);
    EXPECT_EQ(row, 2u);
    EXPECT_EQ(col, 5u);
    // The view is six columns wide, so its last column is 5 and x = 6 is the first outside.
    k.d.resetcaret(v, point_t(6, 0));
    ASSERT_TRUE(k.d.getcaret(row, col, block, visible));
    EXPECT_FALSE(visible) << "outside the view's size";
    k.d.resetcaret(v, point_t(3, 1));
    k.add(k.root, rect_t(4, 1, 10, 4), "W");
    // The caret has not moved, but W now covers screen columns 4 to 9. updatecaret decides again
    // with the views as they are.
    k.d.updatecaret(v);
    ASSERT_TRUE(k.d.getcaret(row, col, block, visible));
    EXPECT_FALSE(visible) << "a sibling in front covers it";
}

TEST(CuiDisplayModal, TheRootRunsItsOwnLoop)
{
    fakeprocess_t fake(5, 10);
    registerrecview();
    // Built by hand instead of through desk_s, because showroot adds and removes the root itself
    // and the fixture already has one.
    display_t d(0, 0, 80, 0, 6, 0, text("t"));
    std::vector<std::string> log;
    recview_t r(rect_t(0, 0, 10, 5), "R", &log);
    r.fill = 'r';
    r.colour = 0x1E;
    r.hook = [](eventinfo_t& ev, const std::string& what) {
        // The key code becomes the loop's result, so the 0x1C queued below is what showroot has to
        // return.
        if (what == "keydown")
            ev.display->endmodal(cinkey_t::of(ev.event->getdetail()).keycode);
    };
    ASSERT_TRUE(d.posttail(*std::make_unique<cinevent_t>(keydown(0x1C))));
    EXPECT_EQ(d.showroot(held(r)), 0x1Cu) << "the loop's result";
    EXPECT_FALSE(d.hasitems()) << "taken out again";
    EXPECT_TRUE(std::find(log.begin(), log.end(), "R:c1") != log.end()) << "drawn";
    EXPECT_FALSE(std::find(log.begin(), log.end(), "R:q5") != log.end()) << "after endmodal nobody is asked";
    EXPECT_EQ(cuiscreen_t(fake.device, 5, 10).text()[0], "rrrrrrrrrr");
    EXPECT_EQ(d.showroot(view_p()), 32u) << "no view";
    d.getcout()->close();
    d.getcin()->close();
}

TEST(CuiDisplayIdle, WaitingUsesNoProcessorAndStillIdles)
{
    desk_s k(5, 10);
    k.fake.device.blocking = true;
    std::vector<double> idles;
    const auto cpu = [] {
        timespec t{};
        // Counts processor time of the whole process, so a busy loop in any thread of the display
        // would show up.
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    const auto wall = [] {
        timespec t{};
        // The monotonic clock is used so that a change of the system time cannot shorten or
        // stretch the two seconds.
        clock_gettime(CLOCK_MONOTONIC, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    const double start = wall();
    k.at(k.root).hook = [&](eventinfo_t& ev, const std::string& what) {
        if (what != "idle")
            return;
        idles.push_back(wall() - start);
        if (idles.back() >= 2.0) {
            ev.display->endmodal(0);
            // An event is queued after endmodal, so the loop has input to fetch and does not sit
            // in its wait.
            cinevent_t wake(cinkind_t(cin_action), cindetail_t{});
            ev.display->posttail(wake);
        }
    };
    const double before = cpu();
    k.d.domodal();
    const double used = cpu() - before;
    // The loop runs for at least 2 s, so the limit allows about 5 percent of one processor.
    // Polling without a wait would use far more.
    EXPECT_LT(used, 0.1) << "processor seconds over a 2 s wait";
    ASSERT_FALSE(idles.empty());
    // A period of 100 ms gives about twenty idle commands in 2 s. Half of that is asked for, to
    // leave room on a loaded machine.
    EXPECT_GE(idles.size(), 10u) << "the idle command every idle period";
}

} // namespace brm
