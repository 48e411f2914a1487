// cuivie: the geometry of the console UI in character cells (points,
// sizes and rectangles whose right and bottom edges lie outside) and the
// view, the base of every widget: its bounds, state and option words,
// modes, name and caret, and the plumbing its handlers use to reach its
// relatives through the display that holds it, to post and send messages,
// capture the mouse, run a modal loop and be moved or resized by drags.
// A view holds no pointer to another view: every call into its handlers
// carries its tree position and its display in an eventinfo_t.
#pragma once

#include "brumel/io/adtcin.h"
#include "brumel/io/adtcou.h"
#include "brumel/core/adtpos.h"
#include "brumel/containers/adtstr.h"
#include "brumel/containers/adttpl.h"
#include "brumel/core/adtuni.h"

#include <vector>

namespace brm {

class rsize_t;

// A cell position; plain 32-bit arithmetic that wraps.
class point_t {
public:
    BRM_SELFDESC(tid_point, plain)

    point_t() = default;
    point_t(const point_t&) = default;
    point_t(xint_t x, xint_t y) : m_x(x), m_y(y) {}
    // p + q, or p - q when subtract.
    point_t(const point_t& p, const point_t& q, bool subtract);
    point_t& operator=(const point_t&) = default;

    static const point_t& sample();

    xint_t getx() const { return m_x; }
    xint_t gety() const { return m_y; }
    void getxy(xint_t& x, xint_t& y) const
    {
        x = m_x;
        y = m_y;
    }
    void setx(xint_t x) { m_x = x; }
    void sety(xint_t y) { m_y = y; }
    void setxy(xint_t x, xint_t y)
    {
        m_x = x;
        m_y = y;
    }

    void offset(xint_t dx, xint_t dy);
    void offset(const point_t& p) { offset(p.m_x, p.m_y); }
    void offset(const rsize_t& s);
    point_t& operator+=(const point_t& p);
    point_t& operator+=(const rsize_t& s);
    point_t& operator-=(const point_t& p);
    point_t& operator-=(const rsize_t& s);
    point_t operator-() const;

    bool ismarginal() const { return m_x <= 0 || m_y <= 0; }
    // lo <= x < hi.
    bool hasxbtw(xint_t lo, xint_t hi) const { return lo <= m_x && m_x < hi; }
    bool hasybtw(xint_t lo, xint_t hi) const { return lo <= m_y && m_y < hi; }
    // y in the high half, x in the low half.
    ucard_t getascard() const { return (ucard_t(xword_t(m_y)) << 32) | xword_t(m_x); }
    void setascard(ucard_t v);
    // Componentwise minimum and maximum: the corner rules of rect_t.
    void unify(const point_t& p);
    void intersect(const point_t& p);
    // lo when v <= lo, else hi when v >= hi, else v.
    static xint_t range(xint_t v, xint_t lo, xint_t hi);

    // By x, then by y.
    bias_t comparewith(const point_t& o) const;
    bool operator==(const point_t& o) const { return comparewith(o).eq(); }
    bool operator!=(const point_t& o) const { return !(*this == o); }
    // Points are not carried in serialized form.
    bool serialize(packetbuf_t&, bool) const { return false; }
    bool deserialize(const packetbuf_t&, xword_t&) { return false; }

private:
    xint_t m_x = 0;
    xint_t m_y = 0;
};

// An extent in cells.
class rsize_t {
public:
    BRM_SELFDESC(tid_rsize, plain)

    rsize_t() = default;
    rsize_t(const rsize_t&) = default;
    rsize_t(xword_t width, xword_t height) : m_width(width), m_height(height) {}
    // a + b, or a - b saturating at zero when subtract.
    rsize_t(const rsize_t& a, const rsize_t& b, bool subtract);
    rsize_t& operator=(const rsize_t&) = default;

    static const rsize_t& sample();

    xword_t getwidth() const { return m_width; }
    xword_t getheight() const { return m_height; }
    xint_t getxiw() const { return xint_t(m_width); }
    xint_t getxih() const { return xint_t(m_height); }
    void getsize(xword_t& w, xword_t& h) const
    {
        w = m_width;
        h = m_height;
    }
    void setwidth(xword_t w) { m_width = w; }
    void setheight(xword_t h) { m_height = h; }
    void setsize(xword_t w, xword_t h)
    {
        m_width = w;
        m_height = h;
    }

    void offset(xint_t dw, xint_t dh);
    rsize_t& operator+=(const rsize_t& s);
    rsize_t& operator+=(const point_t& p);
    rsize_t& operator-=(const point_t& p);
    // Saturates at zero.
    rsize_t& operator-=(const rsize_t& s);

    bool ismarginal() const { return m_width == 0 || m_height == 0; }
    // lo <= width <= hi (both bounds inside, unlike point_t::hasxbtw).
    bool haswbtw(xword_t lo, xword_t hi) const { return lo <= m_width && m_width <= hi; }
    bool hashbtw(xword_t lo, xword_t hi) const { return lo <= m_height && m_height <= hi; }
    ucard_t getascard() const { return (ucard_t(m_height) << 32) | m_width; }
    void setascard(ucard_t v);
    void unify(const rsize_t& s);
    void intersect(const rsize_t& s);

    bias_t comparewith(const rsize_t& o) const;
    bool operator==(const rsize_t& o) const { return comparewith(o).eq(); }
    bool operator!=(const rsize_t& o) const { return !(*this == o); }
    bool serialize(packetbuf_t&, bool) const { return false; }
    bool deserialize(const packetbuf_t&, xword_t&) { return false; }

private:
    xword_t m_width = 0;
    xword_t m_height = 0;
};

point_t operator+(const point_t& a, const point_t& b);
point_t operator+(const point_t& a, const rsize_t& b);
point_t operator-(const point_t& a, const point_t& b);
point_t operator-(const point_t& a, const rsize_t& b);
rsize_t operator+(const rsize_t& a, const rsize_t& b);
rsize_t operator+(const rsize_t& a, const point_t& b);
rsize_t operator-(const rsize_t& a, const point_t& b);
rsize_t operator-(const rsize_t& a, const rsize_t& b);

// A rectangle: the top-left corner inside, the bottom-right corner one past
// the last column and row. No invariant: a crossed rectangle is empty.
class rect_t {
public:
    BRM_SELFDESC(tid_rect, plain)

    rect_t() = default;
    rect_t(const rect_t&) = default;
    rect_t(const point_t& topl, const point_t& botr) : m_topl(topl), m_botr(botr) {}
    rect_t(xint_t lx, xint_t ty, xint_t rx, xint_t by) : m_topl(lx, ty), m_botr(rx, by) {}
    // r made into a band of height along its bottom or top edge.
    rect_t(const rect_t& r, xint_t height, bool atbottom);
    rect_t& operator=(const rect_t&) = default;

    static const rect_t& sample();

    xint_t getlx() const { return m_topl.getx(); }
    xint_t getty() const { return m_topl.gety(); }
    xint_t getrx() const { return m_botr.getx(); }
    xint_t getby() const { return m_botr.gety(); }
    const point_t& gettopl() const { return m_topl; }
    const point_t& getbotr() const { return m_botr; }
    point_t& gettopl() { return m_topl; }
    point_t& getbotr() { return m_botr; }
    void getall(xint_t& lx, xint_t& ty, xint_t& rx, xint_t& by) const;
    // 0 for a crossed extent.
    xword_t getwidth() const;
    xword_t getheight() const;
    rsize_t getsize() const { return rsize_t(getwidth(), getheight()); }
    rect_t getextent() const { return rect_t(0, 0, xint_t(getwidth()), xint_t(getheight())); }

    void setlx(xint_t v) { m_topl.setx(v); }
    void setty(xint_t v) { m_topl.sety(v); }
    void setrx(xint_t v) { m_botr.setx(v); }
    void setby(xint_t v) { m_botr.sety(v); }
    void settopl(xint_t x, xint_t y) { m_topl.setxy(x, y); }
    void settopl(const point_t& p) { m_topl = p; }
    void setbotr(xint_t x, xint_t y) { m_botr.setxy(x, y); }
    void setbotr(const point_t& p) { m_botr = p; }
    void setrect(const point_t& topl, const point_t& botr);
    void setrect(xint_t lx, xint_t ty, xint_t rx, xint_t by);

    void offslx(xint_t d) { m_topl.offset(d, 0); }
    void offsty(xint_t d) { m_topl.offset(0, d); }
    void offsrx(xint_t d) { m_botr.offset(d, 0); }
    void offsby(xint_t d) { m_botr.offset(0, d); }
    void offstopl(xint_t dx, xint_t dy) { m_topl.offset(dx, dy); }
    void offstopl(const rsize_t& s) { m_topl.offset(s); }
    void offstopl(const point_t& p) { m_topl.offset(p); }
    void offsbotr(xint_t dx, xint_t dy) { m_botr.offset(dx, dy); }
    void offsbotr(const rsize_t& s) { m_botr.offset(s); }
    void offsbotr(const point_t& p) { m_botr.offset(p); }
    void offset(xint_t dlx, xint_t dty, xint_t drx, xint_t dby);
    void offset(bool lo, bool hi, const rsize_t& delta);
    void offset(bool lo, bool hi, const point_t& delta);

    // Both corners by p when relative; else normalised, then moved so that
    // the top-left corner lands on p.
    void move(const point_t& p, bool relative);
    // Top-left to (0, 0), keeping a crossed extent crossed.
    void normalize();
    void inflate(bool lo, bool hi, const rsize_t& s);
    void deflate(bool lo, bool hi, const rsize_t& s);
    void makehorz(xint_t height, bool atbottom);

    bool isempty() const { return !(getlx() < getrx() && getty() < getby()); }
    bool haspoint(const point_t& p) const { return p.hasxbtw(getlx(), getrx()) && p.hasybtw(getty(), getby()); }
    // The bounding rectangle; empty ones take part like any other.
    void unify(const rect_t& r);
    // May leave crossed corners.
    void intersect(const rect_t& r);
    // The extent kept within [min, max]; the top-left corner never moves.
    void clipwithin(const rsize_t& min, const rsize_t& max);
    // The edges of a child after its owner grew by delta to newsize; mode
    // bits 0x1 left, 0x2 top, 0x4 right, 0x8 bottom, 0x10 proportional.
    void grow(const rsize_t& newsize, const point_t& delta, xword_t mode);
    static void growrect(xint_t& v, xint_t newextent, xint_t delta, xword_t mode);

    // Top-left corners first, then the bottom-right ones.
    bias_t comparewith(const rect_t& o) const;
    bool operator==(const rect_t& o) const { return comparewith(o).eq(); }
    bool operator!=(const rect_t& o) const { return !(*this == o); }
    bool serialize(packetbuf_t&, bool) const { return false; }
    bool deserialize(const packetbuf_t&, xword_t&) { return false; }

private:
    point_t m_topl;
    point_t m_botr;
};

class display_t;
class view_t;

// View state bits.
enum viewstate_t : xword_t {
    vs_modal = 0x1,
    vs_active = 0x2,
    vs_focused = 0x4,
    vs_exposed = 0x8,
    vs_visible = 0x10,
    vs_caret = 0x20,
    vs_caretblock = 0x40,
    vs_selected = 0x80,
    vs_dragging = 0x100,
    vs_disabled = 0x200,
    vs_maximized = 0x400,
    vs_minimized = 0x800,
};

// View option bits.
enum viewoption_t : xword_t {
    vo_framed = 0x1,
    vo_shadow = 0x2,
    vo_preevent = 0x4,
    vo_postevent = 0x8,
    vo_tileable = 0x10,
    vo_tofront = 0x40,
    vo_selectable = 0x80,
    vo_firstclick = 0x100,
};

// Event kinds as the UI names them; the action kind carries messages.
enum : xword_t { cin_attention = cin_signal, cin_screen = cin_resize, cin_action = 16 };

// The "what" of an action event.
enum actwhat_t : xword_t { act_none = 0, act_query = 1, act_notify = 2, act_command = 4 };

// How the display's renderer treats a level: 1 writes nothing there, 3
// writes only at the root.
enum drawmode_t : xword_t { dm_always = 0, dm_pass = 1, dm_rootonly = 3 };

// The target of a posted or sent message.
enum eventsink_t : xword_t { es_other = 0, es_self = 1, es_owner = 2, es_selchild = 3 };

// How a message walks a list of relatives.
enum loop_t : xword_t { lp_all = 0, lp_firsttaker = 1, lp_firstrefusal = 2 };

enum dragkind_t : xword_t { dk_none = 0, dk_move = 1, dk_resize = 2, dk_both = 3 };

enum ctrlname_t : xword_t { cn_none = 0, cn_hsb = 1, cn_vsb = 2 };

// The colour theme handed to a view's palette.
using paltheme_t = int32_t;

// The block of a view's information, in this order.
struct viewinfo_t {
    rect_t clip;
    rect_t bounds;
    point_t caret;
    xword_t state = vs_visible;
    xword_t updates = 0;
    xword_t options = 0;
    xword_t helpctx = 0;
    xword_t growmode = 0;
    xword_t dragmode = 0x2;
    xword_t alignmode = 0;
    xword_t drawmode = dm_rootonly;
    xword_t eventmask = 0xFF;
    string_t name;
};

// What every handler receives: where the view is, the value carried and
// the place of an answer, its display and the event. Nothing is owned.
struct eventinfo_t {
    pos_t pos;
    union_t* result = nullptr;
    display_t* display = nullptr;
    cinevent_t* event = nullptr;
};

// The base of every widget. Belongs to the thread of its display's loop.
class view_t {
public:
    BRM_SELFDESC(tid_view, virtual)

    view_t();
    explicit view_t(const rect_t& bounds);
    view_t(const rect_t& bounds, const string_t& name);
    view_t(const rect_t& bounds, const viewinfo_t& info);
    view_t(const view_t&) = default;
    view_t& operator=(const view_t&) = default;
    virtual ~view_t() = default;

    static const view_t& sample();
    static viewinfo_t getstdinfo() { return viewinfo_t(); }
    // 1 "@HORZSB", 2 "@VERTSB", anything else the empty name.
    static string_t getctrlname(xword_t n);

    // By name.
    bias_t comparewith(const view_t& o) const { return m_info.name.comparewith(o.m_info.name); }
    bool serialize(packetbuf_t&, bool) const { return false; }
    bool deserialize(const packetbuf_t&, xword_t&) { return false; }

    const canvas_t& getcanvas() const { return m_canvas; }
    void setcanvas(const canvas_t& canvas) { m_canvas = canvas; }
    const viewinfo_t& getinfo() const { return m_info; }

    // Geometry.
    const rect_t& getbounds() const { return m_info.bounds; }
    const point_t& getorigin() const { return m_info.bounds.gettopl(); }
    rsize_t getsize() const { return m_info.bounds.getsize(); }
    xword_t getwidth() const { return m_info.bounds.getwidth(); }
    xword_t getheight() const { return m_info.bounds.getheight(); }
    rect_t getextent() const { return m_info.bounds.getextent(); }
    const rect_t& getcliprect() const { return m_info.clip; }
    void restoreclip() { m_info.clip = getextent(); }
    void intersectclip(const rect_t& r) { m_info.clip.intersect(r); }
    bool haspoint(const point_t& p) const { return getextent().haspoint(p); }

    const string_t& getname() const { return m_info.name; }
    void setname(const string_t& name) { m_info.name = name; }
    const point_t& getcaret() const { return m_info.caret; }
    void setcaret(const point_t& p) { m_info.caret = p; }
    void sethelpctx(xword_t n) { m_info.helpctx = n; }
    xword_t getgrowmode() const { return m_info.growmode; }
    xword_t getdragmode() const { return m_info.dragmode; }
    xword_t getalignmode() const { return m_info.alignmode; }
    xword_t getdrawmode() const { return m_info.drawmode; }
    xword_t geteventmask() const { return m_info.eventmask; }
    void setgrowmode(xword_t bits, bool on) { flip(m_info.growmode, bits, on); }
    void setdragmode(xword_t bits, bool on) { flip(m_info.dragmode, bits, on); }
    void setalignmode(xword_t bits, bool on) { flip(m_info.alignmode, bits, on); }
    void seteventmask(xword_t bits, bool on) { flip(m_info.eventmask, bits, on); }
    void setdrawmode(xword_t mode) { m_info.drawmode = mode; }

    // Flags.
    xword_t getstateword() const { return m_info.state; }
    xword_t getoptionword() const { return m_info.options; }
    bool getstate(xword_t bits) const { return (m_info.state & bits) != 0; }
    bool getallstate(xword_t bits) const { return (m_info.state & bits) == bits; }
    bool getoption(xword_t bits) const { return (m_info.options & bits) != 0; }
    bool getalloption(xword_t bits) const { return (m_info.options & bits) == bits; }
    // Through the display, so that the change is announced and drawn.
    static bool updatestate(eventinfo_t& ev, xword_t bits, bool on);
    static bool updateoption(eventinfo_t& ev, xword_t bits, bool on);
    bool isactive() const { return getstate(vs_active); }
    bool isfocused() const { return getstate(vs_focused); }
    bool isexposed() const { return getstate(vs_exposed); }
    bool isvisible() const { return getstate(vs_visible); }
    bool isselected() const { return getstate(vs_selected); }
    bool isdisabled() const { return getstate(vs_disabled); }
    bool isrestored() const { return !getstate(vs_maximized | vs_minimized); }
    bool istileable() const { return getoption(vo_tileable) && isvisible(); }
    bool hasshadow() const { return getoption(vo_shadow) && isrestored(); }
    bool ismasked(const cinevent_t& e) const { return (e.getkind() & m_info.eventmask) == 0; }

    // Update blocking: the count after the change.
    xword_t blockupdates(bool on);
    xword_t countupdates() const { return m_info.updates; }
    bool islocked() const { return m_info.updates != 0; }

    // The display's way into a view.
    bool handlevent(display_t& display, const pos_t& pos, cinevent_t& event, union_t& result);
    bool handlevent(eventinfo_t& ev);

    // Messages; a code of 0 or a disabled command is not posted (true).
    static bool postcmd(eventinfo_t& ev, xword_t code, xword_t sink);
    static bool postcmd(eventinfo_t& ev, xword_t code, ucard_t argument, xword_t sink);
    static bool sendqry(eventinfo_t& ev, xword_t code, union_t& result, xword_t sink);
    static bool sendqry(eventinfo_t& ev, xword_t code, union_t& result, const pos_t& pos);
    static bool sendnfy(eventinfo_t& ev, xword_t code, const rvalue_t& value, xword_t sink);
    static bool sendnfy(eventinfo_t& ev, xword_t code, const rvalue_t& value, const pos_t& pos);
    static bool sendcmd(eventinfo_t& ev, xword_t code, const rvalue_t& value, xword_t sink);
    static bool sendcmd(eventinfo_t& ev, xword_t code, const rvalue_t& value, const pos_t& pos);
    static cinevent_t makeevent(const eventinfo_t& ev, xword_t code, xword_t what, ucard_t argument,
                                const pos_t& target);
    static bool postheadevent(eventinfo_t& ev);
    static bool posttailevent(eventinfo_t& ev);
    static void enablecmd(eventinfo_t& ev, xword_t code) { enablecmd(ev, code, true); }
    static void disablecmd(eventinfo_t& ev, xword_t code) { enablecmd(ev, code, false); }
    static void enablecmd(eventinfo_t& ev, xword_t code, bool on);
    // The same key: equal key codes and modifier states, lock bits aside.
    static bool comparekeys(const cinkey_t& a, const cinkey_t& b);
    static bool comparekeys(const eventinfo_t& ev, const cinkey_t& key);
    static bool comparekeys(xword_t code, const eventinfo_t& ev, const cinkey_t& key);

    static bool iskeydown(const eventinfo_t& ev);
    static bool iskeyup(const eventinfo_t& ev) { return !iskeydown(ev); }
    static bool ismousedown(const eventinfo_t& ev);
    static bool ismouseup(const eventinfo_t& ev);
    static bool issinkof(const eventinfo_t& ev) { return ev.event->getsink() == ev.pos.getascard(); }
    static bool issenderof(const eventinfo_t& ev) { return ev.event->getsender() == ev.pos.getascard(); }
    bool hasmouse(const eventinfo_t& ev) const;
    static bool capturemouse(eventinfo_t& ev, xword_t mask);
    static bool capturewhat(eventinfo_t& ev, xword_t kinds, xword_t stopkinds);
    static void eatmouseup(eventinfo_t& ev);

    // Modal loop.
    bool candomodal(display_t& display, const pos_t& pos) const;
    xword_t domodal(display_t& display, const pos_t& pos);

    // The owner's handle (nil at the root), the target of a sink, the
    // owner's size and extent (the view's own at the root), and the mouse
    // position of the event, local to the view or its owner when local.
    static pos_t gettarget(const eventinfo_t& ev, xword_t sink);
    static rsize_t getparentsize(const eventinfo_t& ev);
    static rect_t getparentextent(const eventinfo_t& ev);
    static point_t getmousepos(const eventinfo_t& ev, bool local, bool ofself);

    // The handlers, in this order; each answers whether it took the event.
    virtual xword_t gethelpctx() const { return m_info.helpctx; }
    virtual palette_t getpalette(const paltheme_t& theme) const;
    // Places a scroll bar beside the view: a vertical one right of it (on
    // its right border when framed), a horizontal one below it (on its
    // bottom border when framed).
    virtual bool adjustsb(scrollbar_t& bar) const;
    virtual bool fetchmodal(eventinfo_t& ev);
    virtual xword_t modalevents(eventinfo_t& ev);
    virtual bool eventproc(eventinfo_t& ev);
    virtual bool eventprocx(eventinfo_t&) { return false; }
    virtual void destroywidgets(eventinfo_t&) {}
    virtual bool createwidgets(eventinfo_t&) { return true; }
    virtual bool onkeyevent(eventinfo_t& ev);
    virtual bool onmousevent(eventinfo_t& ev);
    virtual bool onattnevent(eventinfo_t& ev);
    virtual bool onscreenevent(eventinfo_t&) { return false; }
    virtual bool onactionevent(eventinfo_t& ev);
    virtual bool onchar(eventinfo_t&) { return false; }
    virtual bool onkeyup(eventinfo_t&) { return false; }
    virtual bool onkeydown(eventinfo_t&) { return false; }
    virtual bool onkeyauto(eventinfo_t& ev) { return onkeydown(ev); }
    virtual bool onmouseup(eventinfo_t&) { return false; }
    virtual bool onmousedown(eventinfo_t&) { return false; }
    virtual bool onmousedrag(eventinfo_t&) { return false; }
    virtual bool onmouseauto(eventinfo_t& ev) { return onmousedown(ev); }
    virtual bool onmousemove(eventinfo_t&) { return false; }
    virtual bool onmousedblclk(eventinfo_t&) { return false; }
    virtual bool onmousewheelup(eventinfo_t&) { return false; }
    virtual bool onmousewheeldn(eventinfo_t&) { return false; }
    virtual bool onmousewheellt(eventinfo_t&) { return false; }
    virtual bool onmousewheelrt(eventinfo_t&) { return false; }
    virtual bool onattnquit(eventinfo_t& ev) { return onquit(ev); }
    virtual bool onattncancel(eventinfo_t&) { return false; }
    virtual bool onattnbreak(eventinfo_t&) { return false; }
    virtual bool onattnlogoff(eventinfo_t&) { return false; }
    virtual bool onattnshutdn(eventinfo_t&) { return false; }
    virtual bool onattnsignal(eventinfo_t& ev);
    virtual bool onquery(eventinfo_t& ev);
    virtual bool onnotify(eventinfo_t& ev);
    virtual bool oncommand(eventinfo_t& ev);
    virtual bool onqueryex(eventinfo_t&) { return false; }
    virtual bool onnotifyex(eventinfo_t&) { return false; }
    virtual bool oncommandex(eventinfo_t&) { return false; }
    virtual bool ondraw(eventinfo_t& ev);
    virtual bool onidle(eventinfo_t&) { return false; }
    virtual bool onquit(eventinfo_t& ev);
    virtual bool onupdstate(eventinfo_t& ev);
    virtual bool onupdoption(eventinfo_t& ev);
    virtual bool onupdbounds(eventinfo_t& ev);
    virtual bool onboundsupd(eventinfo_t&) { return false; }
    virtual bool onvwstateupd(eventinfo_t& ev);
    virtual bool ongrpstateupd(eventinfo_t& ev);
    virtual bool onvwoptionupd(eventinfo_t&) { return false; }
    virtual bool ongrpoptionupd(eventinfo_t& ev);

    // How long drags wait: for the first event, and for each key of a
    // keyboard drag (milliseconds).
    static inline xword_t dragstartms = 30000;
    static inline xword_t dragkeyms = 120000;

    // Changes the word without telling anyone; the display's commands use it.
    void setstate(xword_t bits, bool on) { flip(m_info.state, bits, on); }
    void setoption(xword_t bits, bool on) { flip(m_info.options, bits, on); }
    void setbounds(const rect_t& r)
    {
        m_info.bounds = r;
        m_info.clip = r.getextent();
    }

    // A view's scroll bars are the siblings named by getctrlname 1 and 2
    // (the view itself counts among its siblings).
    static pos_t findsb(const eventinfo_t& ev, const string_t& name);
    static pos_t findhsb(const eventinfo_t& ev) { return findsb(ev, getctrlname(cn_hsb)); }
    static pos_t findvsb(const eventinfo_t& ev) { return findsb(ev, getctrlname(cn_vsb)); }
    static scrollbar_p grabsb(const eventinfo_t& ev, const string_t& name, bool nilok);
    static scrollbar_p grabhsb(const eventinfo_t& ev) { return grabsb(ev, getctrlname(cn_hsb), true); }
    static scrollbar_p grabvsb(const eventinfo_t& ev) { return grabsb(ev, getctrlname(cn_vsb), true); }
    static bool showsb(eventinfo_t& ev, const string_t& name);
    static bool hidesb(eventinfo_t& ev, const string_t& name);
    static bool showhsb(eventinfo_t& ev, bool on);
    static bool showvsb(eventinfo_t& ev, bool on);
    bool movesb(eventinfo_t& ev, const string_t& name) const;

    // Relatives; the event goes on unchanged.
    static bool forwardevent(const pos_t& pos, eventinfo_t& ev);
    static bool focusevent(eventinfo_t& ev);
    static bool childevent(const pos_t& pos, eventinfo_t& ev);
    static bool peerevent(xword_t loop, const pos_t& pos, eventinfo_t& ev);
    static bool upcallevent(xword_t loop, const pos_t& pos, eventinfo_t& ev);
    static bool zorderevent(xword_t loop, const pos_t& pos, eventinfo_t& ev);
    static bool deferevent(const pos_t& pos, const string_t& name, eventinfo_t& ev);

protected:
    void initview(const rect_t& bounds, const string_t& name);

    bool applyevent(eventinfo_t& ev);
    bool nomousedown(eventinfo_t& ev);
    void drawview(eventinfo_t& ev);
    bool dragview(eventinfo_t& ev, const rect_t& limits, const rsize_t& min, const rsize_t& max, xword_t kind,
                  bool bykeyboard);
    void keydrag(eventinfo_t& ev, const rect_t& limits, const rsize_t& min, const rsize_t& max, xword_t kind);
    void mousedrag(eventinfo_t& ev, const rect_t& limits, const rsize_t& min, const rsize_t& max, xword_t kind);
    void movegrow(xword_t mode, const point_t& origin, const rsize_t& size, const rsize_t& min, const rsize_t& max,
                  const rect_t& limits, eventinfo_t& ev);

private:
    static void flip(xword_t& word, xword_t bits, bool on) { word = on ? word | bits : word & ~bits; }
    static bool walk(xword_t loop, const std::vector<pos_t>& order, eventinfo_t& ev);
    static bool sendwhat(eventinfo_t& ev, xword_t code, xword_t what, union_t& result, const pos_t& target);

    canvas_t m_canvas;
    viewinfo_t m_info;
};

// A widget's palette from its entry bytes (entry 0 first).
inline palette_t bytepalette(const char* entries, xword_t n)
{
    return palette_t(pal_plain, string_t(strhdl_t(entries, 1, n)));
}

} // namespace brm
