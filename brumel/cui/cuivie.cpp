// cuivie: geometry arithmetic, and the view's plumbing, dispatch chain,
// default handlers and drags.
#include "brumel/cui/cuivie.h"

#include "brumel/text/adtdte.h"
#include "brumel/cui/cuicon.h"
#include "brumel/cui/cuivie.scr.h"

#include <algorithm>
#include <vector>

namespace brm {

namespace {

// The sum is taken in unsigned xword_t and cast back, so a coordinate past the end of its range
// wraps round instead of running into undefined signed overflow.
xint_t wrapadd(xint_t a, xint_t b) { return xint_t(xword_t(a) + xword_t(b)); }
xint_t wrapsub(xint_t a, xint_t b) { return xint_t(xword_t(a) - xword_t(b)); }

// Needs only operator< from T: when neither value is less than the other, they count as equal.
template <class T>
bias_t order(const T& a, const T& b)
{
    return bias_t(a < b ? cmp_lt : b < a ? cmp_gt : cmp_eq);
}

} // namespace

// point_t

point_t::point_t(const point_t& p, const point_t& q, bool subtract)
    : m_x(subtract ? wrapsub(p.m_x, q.m_x) : wrapadd(p.m_x, q.m_x)),
      m_y(subtract ? wrapsub(p.m_y, q.m_y) : wrapadd(p.m_y, q.m_y))
{
}

// The shared object is built on the first call and lives until the program ends, so callers may
// keep the reference.
const point_t& point_t::sample()
{
    static const point_t s;
    return s;
}

void point_t::offset(xint_t dx, xint_t dy)
{
    m_x = wrapadd(m_x, dx);
    m_y = wrapadd(m_y, dy);
}

void point_t::offset(const rsize_t& s) { offset(s.getxiw(), s.getxih()); }

point_t& point_t::operator+=(const point_t& p)
{
    offset(p);
    return *this;
}

point_t& point_t::operator+=(const rsize_t& s)
{
    offset(s);
    return *this;
}

point_t& point_t::operator-=(const point_t& p)
{
    m_x = wrapsub(m_x, p.m_x);
    m_y = wrapsub(m_y, p.m_y);
    return *this;
}

point_t& point_t::operator-=(const rsize_t& s)
{
    m_x = wrapsub(m_x, s.getxiw());
    m_y = wrapsub(m_y, s.getxih());
    return *this;
}

// Negates by subtracting from zero with wrapping, so the most negative coordinate comes back
// unchanged rather than overflowing.
point_t point_t::operator-() const { return point_t(wrapsub(0, m_x), wrapsub(0, m_y)); }

// The low 32 bits become x and the next 32 become y: 0x0000000200000005 gives x = 5, y = 2. The
// casts go through xword_t so that the bits of a negative coordinate carry over as they are.
void point_t::setascard(ucard_t v)
{
    m_x = xint_t(xword_t(v));
    m_y = xint_t(xword_t(v >> 32));
}

// Takes the smaller value on each axis. That suits a top-left corner when two rectangles are
// joined; for a bottom-right corner rect_t calls intersect instead.
void point_t::unify(const point_t& p)
{
    m_x = std::min(m_x, p.m_x);
    m_y = std::min(m_y, p.m_y);
}

void point_t::intersect(const point_t& p)
{
    m_x = std::max(m_x, p.m_x);
    m_y = std::max(m_y, p.m_y);
}

// The low bound is tested first, which matters if the bounds cross: with lo = 5 and hi = 3, a
// value of 4 gives 5 and a value of 6 gives 3.
xint_t point_t::range(xint_t v, xint_t lo, xint_t hi)
{
    if (v <= lo)
        return lo;
    if (v >= hi)
        return hi;
    return v;
}

// Orders by x and looks at y only when the x values are equal. It is a sort order and says nothing
// about distance or containment.
bias_t point_t::comparewith(const point_t& o) const
{
    const bias_t b = order(m_x, o.m_x);
    return b.eq() ? order(m_y, o.m_y) : b;
}

// rsize_t

rsize_t::rsize_t(const rsize_t& a, const rsize_t& b, bool subtract) : rsize_t(a)
{
    // Subtraction goes through the size operator-=, so it stops at zero; addition wraps.
    if (subtract)
        *this -= b;
    else
        *this += b;
}

const rsize_t& rsize_t::sample()
{
    static const rsize_t s;
    return s;
}

// A negative delta works because its unsigned form wraps on addition: 5 plus xword_t(-1) is 4.
// There is no floor at zero here, unlike subtracting one size from another.
void rsize_t::offset(xint_t dw, xint_t dh)
{
    m_width += xword_t(dw);
    m_height += xword_t(dh);
}

rsize_t& rsize_t::operator+=(const rsize_t& s)
{
    m_width += s.m_width;
    m_height += s.m_height;
    return *this;
}

rsize_t& rsize_t::operator+=(const point_t& p)
{
    offset(p.getx(), p.gety());
    return *this;
}

// Subtracting a point wraps as well, and a negative coordinate makes the size larger.
rsize_t& rsize_t::operator-=(const point_t& p)
{
    m_width -= xword_t(p.getx());
    m_height -= xword_t(p.gety());
    return *this;
}

// At most the present extent is taken off each axis, so 3 minus 5 leaves 0 and not a huge unsigned
// width.
rsize_t& rsize_t::operator-=(const rsize_t& s)
{
    m_width -= std::min(m_width, s.m_width);
    m_height -= std::min(m_height, s.m_height);
    return *this;
}

// Same packing as point_t::setascard, with width in the low half and height in the high half.
void rsize_t::setascard(ucard_t v)
{
    m_width = xword_t(v);
    m_height = xword_t(v >> 32);
}

// The smaller extent wins on each axis separately, so the result may equal neither input: 10 by 2
// with 4 by 8 gives 4 by 2.
void rsize_t::unify(const rsize_t& s)
{
    m_width = std::min(m_width, s.m_width);
    m_height = std::min(m_height, s.m_height);
}

void rsize_t::intersect(const rsize_t& s)
{
    m_width = std::max(m_width, s.m_width);
    m_height = std::max(m_height, s.m_height);
}

bias_t rsize_t::comparewith(const rsize_t& o) const
{
    const bias_t b = order(m_width, o.m_width);
    return b.eq() ? order(m_height, o.m_height) : b;
}

point_t operator+(const point_t& a, const point_t& b) { return point_t(a, b, false); }
point_t operator+(const point_t& a, const rsize_t& b) { return point_t(a) += b; }
point_t operator-(const point_t& a, const point_t& b) { return point_t(a, b, true); }
point_t operator-(const point_t& a, const rsize_t& b) { return point_t(a) -= b; }
rsize_t operator+(const rsize_t& a, const rsize_t& b) { return rsize_t(a, b, false); }
rsize_t operator+(const rsize_t& a, const point_t& b) { return rsize_t(a) += b; }
rsize_t operator-(const rsize_t& a, const point_t& b) { return rsize_t(a) -= b; }
// Stops at zero on each axis, so 3 by 3 minus 5 by 1 is 0 by 2. The overload above, which takes a
// point, wraps instead.
rsize_t operator-(const rsize_t& a, const rsize_t& b) { return rsize_t(a, b, true); }

// rect_t

rect_t::rect_t(const rect_t& r, xint_t height, bool atbottom) : rect_t(r) { makehorz(height, atbottom); }

const rect_t& rect_t::sample()
{
    static const rect_t s;
    return s;
}

void rect_t::getall(xint_t& lx, xint_t& ty, xint_t& rx, xint_t& by) const
{
    lx = getlx();
    ty = getty();
    rx = getrx();
    by = getby();
}

// An inverted rectangle reads as empty: with left 10 and right 4 the span is -6 and the width is
// 0. The corners themselves stay inverted.
xword_t rect_t::getwidth() const
{
    const xint_t w = wrapsub(getrx(), getlx());
    return w < 0 ? 0 : xword_t(w);
}

xword_t rect_t::getheight() const
{
    const xint_t h = wrapsub(getby(), getty());
    return h < 0 ? 0 : xword_t(h);
}

// The corners are stored as given, with no swapping into order, so a caller can create an inverted
// rectangle.
void rect_t::setrect(const point_t& topl, const point_t& botr)
{
    m_topl = topl;
    m_botr = botr;
}

void rect_t::setrect(xint_t lx, xint_t ty, xint_t rx, xint_t by)
{
    m_topl.setxy(lx, ty);
    m_botr.setxy(rx, by);
}

void rect_t::offset(xint_t dlx, xint_t dty, xint_t drx, xint_t dby)
{
    m_topl.offset(dlx, dty);
    m_botr.offset(drx, dby);
}

// lo moves the top-left corner and hi the bottom-right one. Setting both shifts the rectangle;
// setting just one changes its size.
void rect_t::offset(bool lo, bool hi, const rsize_t& delta)
{
    if (lo)
        m_topl.offset(delta);
    if (hi)
        m_botr.offset(delta);
}

void rect_t::offset(bool lo, bool hi, const point_t& delta)
{
    if (lo)
        m_topl.offset(delta);
    if (hi)
        m_botr.offset(delta);
}

// An absolute move first brings the rectangle to the origin, so adding p puts its top-left corner
// exactly at p. A relative move adds p to where it already is. Either way the size is kept.
void rect_t::move(const point_t& p, bool relative)
{
    if (!relative)
        normalize();
    m_topl.offset(p);
    m_botr.offset(p);
}

void rect_t::normalize()
{
    // The bottom-right corner must be adjusted while m_topl still holds the old origin; clearing
    // m_topl first would lose the size. (3,4)-(10,9) becomes (0,0)-(7,5).
    m_botr -= m_topl;
    m_topl = point_t();
}

void rect_t::inflate(bool lo, bool hi, const rsize_t& s)
{
    if (lo)
        m_topl -= s;
    if (hi)
        m_botr += s;
}

void rect_t::deflate(bool lo, bool hi, const rsize_t& s)
{
    if (lo)
        m_topl += s;
    if (hi)
        m_botr -= s;
}

// Cuts the rectangle down to a strip of the given height and leaves the left and right edges
// alone. With top 2, bottom 20 and height 3, the strip is rows 17 to 20 at the bottom or 2 to 5 at
// the top.
void rect_t::makehorz(xint_t height, bool atbottom)
{
    if (atbottom)
        setty(wrapsub(getby(), height));
    else
        setby(wrapadd(getty(), height));
}

// The corners need opposite operations: the minimum for the top-left and, through
// point_t::intersect, the maximum for the bottom-right. Empty rectangles get no special treatment,
// so their corners still stretch the result.
void rect_t::unify(const rect_t& r)
{
    m_topl.unify(r.m_topl);
    m_botr.intersect(r.m_botr);
}

// Rectangles that do not overlap leave the bottom-right corner before the top-left one, which
// getwidth and getheight report as 0.
void rect_t::intersect(const rect_t& r)
{
    m_topl.intersect(r.m_topl);
    m_botr.unify(r.m_botr);
}

// The top-left corner stays put and only the bottom-right one moves. The spans are computed signed
// here rather than with getwidth, so an inverted rectangle shows up as negative and is raised to
// the minimum.
void rect_t::clipwithin(const rsize_t& min, const rsize_t& max)
{
    const xint_t w = wrapsub(getrx(), getlx());
    const xint_t h = wrapsub(getby(), getty());
    const xint_t w2 = point_t::range(w, min.getxiw(), max.getxiw());
    const xint_t h2 = point_t::range(h, min.getxih(), max.getxih());
    if (w2 != w || h2 != h)
        m_botr = point_t(wrapadd(getlx(), w2), wrapadd(getty(), h2));
}

// Bit 0x10 chooses proportional scaling; without it the edge just shifts by delta. newextent is
// the extent after the change, so the old one is newextent minus delta.
void rect_t::growrect(xint_t& v, xint_t newextent, xint_t delta, xword_t mode)
{
    if (!(mode & 0x10)) {
        v = wrapadd(v, delta);
        return;
    }
    const xint_t old = wrapsub(newextent, delta);
    // With no old extent there is no ratio to scale by, and the division below would be by zero,
    // so the edge stays where it is.
    if (old == 0)
        return;
    // The product is formed in 64 bits so that it cannot overflow, and half the divisor is added
    // to round. An edge at 10, with the extent going from 80 to 100, gives (1000 + 40) / 80 = 13.
    v = xint_t((int64_t(v) * newextent + (old >> 1)) / old);
}

// The low four mode bits pick the edges that follow the change: 0x1 left, 0x2 top, 0x4 right, 0x8
// bottom. With mode 0x4 and a delta of 5 across, the left edge stays and the view widens by 5;
// with 0x5 both edges shift and the width is kept.
void rect_t::grow(const rsize_t& newsize, const point_t& delta, xword_t mode)
{
    xint_t lx = 0, ty = 0, rx = 0, by = 0;
    getall(lx, ty, rx, by);
    if (mode & 0x1)
        growrect(lx, newsize.getxiw(), delta.getx(), mode);
    if (mode & 0x2)
        growrect(ty, newsize.getxih(), delta.gety(), mode);
    if (mode & 0x4)
        growrect(rx, newsize.getxiw(), delta.getx(), mode);
    if (mode & 0x8)
        growrect(by, newsize.getxih(), delta.gety(), mode);
    setrect(lx, ty, rx, by);
}

bias_t rect_t::comparewith(const rect_t& o) const
{
    const bias_t b = m_topl.comparewith(o.m_topl);
    return b.eq() ? m_botr.comparewith(o.m_botr) : b;
}

// view_t

view_t::view_t() { initview(rect_t(), string_t()); }

view_t::view_t(const rect_t& bounds) { initview(bounds, string_t()); }

view_t::view_t(const rect_t& bounds, const string_t& name) { initview(bounds, name); }

view_t::view_t(const rect_t& bounds, const viewinfo_t& info) : m_info(info) { initview(bounds, string_t()); }

// The state bits are or-ed in, so those supplied through viewinfo_t survive, while the update
// counter and the name are overwritten.
void view_t::initview(const rect_t& bounds, const string_t& name)
{
    m_info.updates = 0;
    m_info.name = name;
    m_info.state |= vs_exposed | vs_visible;
    setbounds(bounds);
    restoreclip();
}

const view_t& view_t::sample()
{
    static const view_t s;
    return s;
}

string_t view_t::getctrlname(xword_t n)
{
    switch (n) {
    case cn_hsb: return string_t(strhdl_t("@HORZSB", 1, 0));
    case cn_vsb: return string_t(strhdl_t("@VERTSB", 1, 0));
    default: return string_t();
    }
}

palette_t view_t::getpalette(const paltheme_t&) const { return palette_t::sample(); }

// A framed view carries its bars on the frame itself, clear of the corners; an unframed one has
// them just outside its edge. For bounds (0,0)-(20,10) the vertical bar is (19,1)-(20,9) or
// (20,0)-(21,10), and the horizontal one (2,9)-(18,10) or (0,10)-(20,11).
bool view_t::adjustsb(scrollbar_t& bar) const
{
    xint_t lx = 0, ty = 0, rx = 0, by = 0;
    getbounds().getall(lx, ty, rx, by);
    const bool framed = getoption(vo_framed);
    if (bar.isvert())
        bar.setbounds(framed ? rect_t(rx - 1, ty + 1, rx, by - 1) : rect_t(rx, ty, rx + 1, by));
    else
        bar.setbounds(framed ? rect_t(lx + 2, by - 1, rx - 2, by) : rect_t(lx, by, rx, by + 1));
    return true;
}

// Scroll bars.

pos_t view_t::findsb(const eventinfo_t& ev, const string_t& name)
{
    // Bars are looked up among the siblings of the view, not its children, which is why adjustsb
    // can place them in the same coordinates as the view's own bounds.
    return ev.display->findview(ev.pos, name, fam_sibling);
}

scrollbar_p view_t::grabsb(const eventinfo_t& ev, const string_t& name, bool nilok)
{
    const pos_t p = findsb(ev, name);
    // With nilok a missing bar ends here as an empty pointer. Otherwise the nil position goes on
    // to getview and downcast, which are both told that nil is not acceptable.
    if (p.isnil() && nilok)
        return scrollbar_p();
    return scrollbar_p::downcast(ev.display->getview(p, nilok), nilok);
}

bool view_t::showsb(eventinfo_t& ev, const string_t& name)
{
    const pos_t p = findsb(ev, name);
    if (p.isnil())
        return false;
    ev.display->show(p);
    return true;
}

bool view_t::hidesb(eventinfo_t& ev, const string_t& name)
{
    const pos_t p = findsb(ev, name);
    if (p.isnil())
        return false;
    ev.display->hide(p);
    return true;
}

bool view_t::showhsb(eventinfo_t& ev, bool on)
{
    return on ? showsb(ev, getctrlname(cn_hsb)) : hidesb(ev, getctrlname(cn_hsb));
}

bool view_t::showvsb(eventinfo_t& ev, bool on)
{
    return on ? showsb(ev, getctrlname(cn_vsb)) : hidesb(ev, getctrlname(cn_vsb));
}

bool view_t::movesb(eventinfo_t& ev, const string_t& name) const
{
    const pos_t p = findsb(ev, name);
    // A sibling that has the right name but is not a scrollbar_t gives null from the cast and is
    // treated like a missing bar.
    auto* bar = p.isnil() ? nullptr : dynamic_cast<scrollbar_t*>(ev.display->findobj(p));
    return bar && adjustsb(*bar);
}

// Blocks nest: each call with true needs a matching call with false. The count stops at zero, so a
// surplus release does not wrap it, and the return value is the number of blocks still in force.
xword_t view_t::blockupdates(bool on)
{
    if (on)
        ++m_info.updates;
    else if (m_info.updates != 0)
        --m_info.updates;
    return m_info.updates;
}

bool view_t::updatestate(eventinfo_t& ev, xword_t bits, bool on)
{
    return ev.display->setviewstate(ev.pos, bits, on);
}

bool view_t::updateoption(eventinfo_t& ev, xword_t bits, bool on)
{
    return ev.display->setviewoption(ev.pos, bits, on);
}

// Bundles the caller's objects by address, so the handlers write straight into the caller's event
// and result. The bundle itself lasts only for this call.
bool view_t::handlevent(display_t& display, const pos_t& pos, cinevent_t& event, union_t& result)
{
    eventinfo_t ev{pos, &result, &display, &event};
    return handlevent(ev);
}

bool view_t::handlevent(eventinfo_t& ev)
{
    // ev.pos must name this very object, because the handlers reach owner, children and siblings
    // through ev.pos and not through this.
    if (&ev.display->viewat(ev.pos) != this)
        return false;
    return eventproc(ev);
}

// Relatives.

bool view_t::forwardevent(const pos_t& pos, eventinfo_t& ev)
{
    // An event is not relayed to the view that sent it. makeevent stamps the sender, so this keeps
    // a message from coming back to its source during a walk.
    if (ev.event->getsender() == pos.getascard())
        return false;
    view_t* v = ev.display->findobj(pos);
    if (!v)
        return false;
    // The copy gives the receiver its own pos and leaves the caller's alone. The event, result and
    // display pointers are shared, so changes made through them remain visible to the caller.
    eventinfo_t copy = ev;
    copy.pos = pos;
    return v->eventproc(copy);
}

bool view_t::focusevent(eventinfo_t& ev) { return forwardevent(ev.display->getselchild(ev.pos), ev); }

// Mouse events go to the child under the pointer and keys to the selected child. Other kinds are
// refused here, and eventproc then offers them to the children in z-order.
bool view_t::childevent(const pos_t& pos, eventinfo_t& ev)
{
    const xword_t kind = ev.event->getkind();
    if (kind == cin_mouse) {
        xint_t x = 0, y = 0;
        ev.event->getwhere(x, y);
        return forwardevent(ev.display->getchildatpoint(pos, point_t(x, y)), ev);
    }
    if (kind == cin_key)
        return forwardevent(ev.display->getselchild(pos), ev);
    return false;
}

// lp_firsttaker stops after the first view that takes the event, lp_firstrefusal after the first
// that does not; other modes visit the whole list. The result only says whether some view took it,
// so two takers followed by a refusal still return true.
bool view_t::walk(xword_t loop, const std::vector<pos_t>& order, eventinfo_t& ev)
{
    xword_t taken = 0;
    for (const pos_t& p : order) {
        const bool took = forwardevent(p, ev);
        taken += took;
        if ((loop == lp_firsttaker && took) || (loop == lp_firstrefusal && !took))
            break;
    }
    return taken != 0;
}

bool view_t::peerevent(xword_t loop, const pos_t& pos, eventinfo_t& ev)
{
    // The positions are gathered before anything is sent, so a handler that rearranges the views
    // cannot derail the sibling traversal. forwardevent looks each one up again and skips those
    // without a view.
    std::vector<pos_t> order;
    for (pos_t p = ev.display->topsibof(pos); p.isnotnil(); p = ev.display->prevsibof(p))
        if (p != pos)
            order.push_back(p);
    return walk(loop, order, ev);
}

// Offers the event to the nearest owner first and then outward; pos itself is not in the list.
bool view_t::upcallevent(xword_t loop, const pos_t& pos, eventinfo_t& ev)
{
    std::vector<pos_t> order;
    for (pos_t p = ev.display->parentof(pos); p.isnotnil(); p = ev.display->parentof(p))
        order.push_back(p);
    return walk(loop, order, ev);
}

// Visits the children of pos, starting with the topmost.
bool view_t::zorderevent(xword_t loop, const pos_t& pos, eventinfo_t& ev)
{
    std::vector<pos_t> order;
    for (pos_t p = ev.display->topmostof(pos); p.isnotnil(); p = ev.display->prevsibof(p))
        order.push_back(p);
    return walk(loop, order, ev);
}

bool view_t::deferevent(const pos_t& pos, const string_t& name, eventinfo_t& ev)
{
    return forwardevent(ev.display->findview(pos, name, fam_child), ev);
}

// With es_owner a view without an owner yields nil, which sendwhat refuses. The default case falls
// back to the view itself instead, so a message from the root still has somewhere to go.
pos_t view_t::gettarget(const eventinfo_t& ev, xword_t sink)
{
    switch (sink) {
    case es_self: return ev.pos;
    case es_owner: return ev.display->parentof(ev.pos);
    case es_selchild: return ev.display->getselchild(ev.pos);
    default: {
        const pos_t owner = ev.display->parentof(ev.pos);
        return owner.isnil() ? ev.pos : owner;
    }
    }
}

rsize_t view_t::getparentsize(const eventinfo_t& ev) { return getparentextent(ev).getsize(); }

rect_t view_t::getparentextent(const eventinfo_t& ev)
{
    const pos_t owner = ev.display->parentof(ev.pos);
    // A view without an owner is measured against its own extent, so the root gets a usable
    // answer.
    return ev.display->viewat(owner.isnil() ? ev.pos : owner).getextent();
}

// Without local the event's coordinates are returned as they came. With it they are converted to
// those of this view, or to its owner's when ofself is false; a drag needs the latter, since the
// view's own coordinates shift as it moves.
point_t view_t::getmousepos(const eventinfo_t& ev, bool local, bool ofself)
{
    xint_t x = 0, y = 0;
    ev.event->getwhere(x, y);
    point_t p(x, y);
    if (local)
        ev.display->makelpoint(ofself ? ev.pos : ev.display->parentof(ev.pos), p);
    return p;
}

bool view_t::hasmouse(const eventinfo_t& ev) const { return haspoint(getmousepos(ev, true, true)); }

// Messages.

cinevent_t view_t::makeevent(const eventinfo_t& ev, xword_t code, xword_t what, ucard_t argument, const pos_t& target)
{
    // Word 0 carries the code that the on... handlers switch on, and words 2 and 3 carry the low
    // and high halves of the argument: 0x0000000200000005 is stored as 5 and 2.
    cindetail_t d;
    d.words[0] = code;
    d.words[2] = xword_t(argument);
    d.words[3] = xword_t(argument >> 32);
    cinevent_t e(cinkind_t(cin_action), target.getascard(), rte_none, mth_rootcast, d);
    // The sender is the view at ev.pos, not the target; forwardevent compares against it.
    e.setsender(ev.pos.getascard());
    e.setwhat(what);
    return e;
}

bool view_t::postcmd(eventinfo_t& ev, xword_t code, xword_t sink) { return postcmd(ev, code, 0, sink); }

bool view_t::postcmd(eventinfo_t& ev, xword_t code, ucard_t argument, xword_t sink)
{
    // A zero or disabled code counts as dealt with, so true does not prove that anything was
    // queued.
    if (code == 0 || !ev.display->isenabled(code))
        return true;
    cinevent_t e = makeevent(ev, code, act_command, argument, gettarget(ev, sink));
    return ev.display->posthead(e);
}

bool view_t::sendwhat(eventinfo_t& ev, xword_t code, xword_t what, union_t& result, const pos_t& target)
{
    // A target without a view gets nothing: the root must not take it.
    if (target.isnil() || !ev.display->hasitem(target))
        return false;
    cinevent_t e = makeevent(ev, code, what, 0, target);
    // Unlike postcmd, this delivers the message before returning, so the caller can read result
    // straight away.
    return ev.display->sendsync(e, result);
}

bool view_t::sendqry(eventinfo_t& ev, xword_t code, union_t& result, xword_t sink)
{
    return sendwhat(ev, code, act_query, result, gettarget(ev, sink));
}

bool view_t::sendqry(eventinfo_t& ev, xword_t code, union_t& result, const pos_t& pos)
{
    return sendwhat(ev, code, act_query, result, pos);
}

bool view_t::sendnfy(eventinfo_t& ev, xword_t code, const rvalue_t& value, xword_t sink)
{
    return sendnfy(ev, code, value, gettarget(ev, sink));
}

bool view_t::sendnfy(eventinfo_t& ev, xword_t code, const rvalue_t& value, const pos_t& pos)
{
    // The value travels in a local union, not in the event's argument words, and the receiver
    // reads it through ev.result. Anything the receiver writes back is dropped on return.
    union_t u(value);
    return sendwhat(ev, code, act_notify, u, pos);
}

bool view_t::sendcmd(eventinfo_t& ev, xword_t code, const rvalue_t& value, xword_t sink)
{
    return sendcmd(ev, code, value, gettarget(ev, sink));
}

// Does not look at whether the command is enabled, as postcmd does; applyevent makes that check on
// the receiving side.
bool view_t::sendcmd(eventinfo_t& ev, xword_t code, const rvalue_t& value, const pos_t& pos)
{
    union_t u(value);
    return sendwhat(ev, code, act_command, u, pos);
}

bool view_t::postheadevent(eventinfo_t& ev) { return ev.display->posthead(*ev.event); }

bool view_t::posttailevent(eventinfo_t& ev) { return ev.display->posttail(*ev.event); }

void view_t::enablecmd(eventinfo_t& ev, xword_t code, bool on)
{
    if (on)
        ev.display->enablecmd(code);
    else
        ev.display->disablecmd(code);
}

bool view_t::comparekeys(const cinkey_t& a, const cinkey_t& b)
{
    // The lock keys are masked out of both sides, so a shortcut still matches while Num Lock or
    // Caps Lock is on. Other modifiers must agree exactly.
    constexpr xword_t locks = mod_numlock | mod_capslock | mod_scrolllock;
    return a.keycode == b.keycode && (a.modifiers & ~locks) == (b.modifiers & ~locks);
}

bool view_t::comparekeys(const eventinfo_t& ev, const cinkey_t& key)
{
    return comparekeys(cinkey_t::of(ev.event->getdetail()), key);
}

// A disabled command never matches its key, which leaves the key free for other handlers.
bool view_t::comparekeys(xword_t code, const eventinfo_t& ev, const cinkey_t& key)
{
    return ev.display->isenabled(code) && comparekeys(ev, key);
}

// Reads the detail as a key record without checking the kind, so the caller must already know that
// this is a key event. The mouse tests below have the same precondition.
bool view_t::iskeydown(const eventinfo_t& ev) { return (cinkey_t::of(ev.event->getdetail()).keyflags & kf_down) != 0; }

bool view_t::ismousedown(const eventinfo_t& ev)
{
    return (cinmouse_t::of(ev.event->getdetail()).flags & mf_pressed) != 0;
}

bool view_t::ismouseup(const eventinfo_t& ev)
{
    return (cinmouse_t::of(ev.event->getdetail()).flags & mf_released) != 0;
}

// Blocks until a mouse event carries a release or one of the mask flags. True means the button is
// still held and false means it was released; release wins when both are set. ev.event is
// overwritten, so the caller sees the event that ended the wait.
bool view_t::capturemouse(eventinfo_t& ev, xword_t mask)
{
    for (;;) {
        // Events of other kinds that arrive during the capture are fetched and dropped, not
        // dispatched.
        if (!ev.display->fetch(*ev.event) || ev.event->getkind() != cin_mouse)
            continue;
        const xword_t flags = cinmouse_t::of(ev.event->getdetail()).flags;
        if (flags & (mf_released | mask))
            return (flags & mf_released) == 0;
    }
}

// Waits on the event's what bits. The result has the opposite sense to capturemouse: true means
// that a stop kind arrived.
bool view_t::capturewhat(eventinfo_t& ev, xword_t kinds, xword_t stopkinds)
{
    for (;;) {
        if (!ev.display->fetch(*ev.event))
            continue;
        const xword_t what = ev.event->getwhat();
        if (what & (kinds | stopkinds))
            return (what & stopkinds) != 0;
    }
}

void view_t::eatmouseup(eventinfo_t& ev)
{
    // With a full mask, any mouse event that has a flag set returns from capturemouse, and the
    // loop runs until the one that returns is a release.
    while (capturemouse(ev, 0xFFFFFFFF)) {
    }
}

// Modal loop.

bool view_t::candomodal(display_t& display, const pos_t& pos) const
{
    // The position must hold this object and already be the display's modal view; domodal does not
    // make it modal.
    return display.findobj(pos) == this && display.getmodalview() == pos;
}

xword_t view_t::domodal(display_t& display, const pos_t& pos)
{
    if (!candomodal(display, pos))
        return 32;
    union_t result;
    cinevent_t event;
    eventinfo_t ev{pos, &result, &display, &event};
    return modalevents(ev);
}

xword_t view_t::modalevents(eventinfo_t& ev) { return ev.display->domodal(); }

// True hands a key, mouse or action event to the caller. False means either that nothing was
// fetched or that the event was of another kind and has already been handled here.
bool view_t::fetchmodal(eventinfo_t& ev)
{
    if (!ev.display->fetch(*ev.event))
        return false;
    const xword_t kind = ev.event->getkind();
    if (kind == cin_key || kind == cin_mouse || kind == cin_action)
        return true;
    handlevent(ev);
    return false;
}

// Dispatch.

bool view_t::eventproc(eventinfo_t& ev)
{
    // The order sets the priority: this view first, then the child chosen by pointer or selection,
    // then the other children from the top down, and eventprocx last. The first to take the event
    // ends the chain.
    return applyevent(ev) || childevent(ev.pos, ev) || zorderevent(lp_firsttaker, ev.pos, ev) || eventprocx(ev);
}

bool view_t::applyevent(eventinfo_t& ev)
{
    if (ismasked(*ev.event))
        return false;
    switch (ev.event->getkind()) {
    case cin_attention: return onattnevent(ev);
    case cin_key: return onkeyevent(ev);
    case cin_mouse: return onmousevent(ev);
    case cin_screen: return onscreenevent(ev);
    case cin_action:
        // Only commands with codes above 7 depend on being enabled: a disabled 8 is refused while
        // 7 still gets through. Queries and notifications are not held back.
        if (ev.event->getwhat() == act_command && ev.event->getdetail().words[0] > 7 &&
            !ev.display->isenabled(ev.event->getdetail().words[0]))
            return false;
        return onactionevent(ev);
    default: BRM_RAISE(err::failed);
    }
}

bool view_t::onkeyevent(eventinfo_t& ev)
{
    const cinkey_t& k = cinkey_t::of(ev.event->getdetail());
    // Auto-repeat is tested before the down flag, so a repeated key reaches onkeyauto and not
    // onkeydown.
    if (k.repeat != 0)
        return onkeyauto(ev);
    if (k.keyflags & kf_down)
        return onkeydown(ev);
    // Both results are stored before they are combined; writing onkeyup(ev) || onchar(ev) would
    // lose the character whenever the key-up was taken.
    const bool up = onkeyup(ev);
    const bool ch = (k.keyflags & kf_char) && onchar(ev);
    return up || ch;
}

bool view_t::onmousevent(eventinfo_t& ev)
{
    // The flags are copied first because a handler may fetch new events into ev.event, as
    // nomousedown does through eatmouseup. One event can carry several flags, and |= runs the
    // handler for each of them even after an earlier one took it.
    const xword_t f = cinmouse_t::of(ev.event->getdetail()).flags;
    bool took = false;
    if (f & 0x1)
        took |= onmouseup(ev);
    if (f & 0x10)
        took |= onmouseauto(ev);
    // The view's own onmousedown runs only when no selectable child lies under the pointer.
    if (f & 0x2)
        took |= nomousedown(ev) || onmousedown(ev);
    if (f & 0x4)
        took |= onmousemove(ev);
    if (f & 0x8)
        took |= onmousedrag(ev);
    if (f & 0x20)
        took |= onmousewheelup(ev);
    if (f & 0x40)
        took |= onmousewheeldn(ev);
    if (f & 0x80)
        took |= onmousewheellt(ev);
    if (f & 0x100)
        took |= onmousewheelrt(ev);
    if (f & 0x200)
        took |= onmousedblclk(ev);
    return took;
}

// Returns true once the press belongs to a selectable child, even if that child refuses it, so the
// press never falls through to the owner's onmousedown.
bool view_t::nomousedown(eventinfo_t& ev)
{
    xint_t x = 0, y = 0;
    ev.event->getwhere(x, y);
    const pos_t child = ev.display->getchildatpoint(ev.pos, point_t(x, y));
    if (child.isnil())
        return false;
    const view_t& v = ev.display->viewat(child);
    if (!v.getoption(vo_selectable))
        return false;
    if (ev.display->getselchild(ev.pos) != child) {
        ev.display->select(child);
        // The child is looked up again, so nothing here relies on the earlier reference after
        // select. Without vo_firstclick, the click that selects a child is used up, including its
        // release, and the child does not act on it.
        if (ev.display->viewat(child).getoption(vo_firstclick))
            forwardevent(child, ev);
        else
            eatmouseup(ev);
    } else {
        forwardevent(child, ev);
    }
    return true;
}

bool view_t::onattnevent(eventinfo_t& ev)
{
    switch (ev.event->getdetail().words[0]) {
    case sig_close: return onattnquit(ev);
    case sig_interrupt: return onattncancel(ev);
    case sig_break: return onattnbreak(ev);
    case sig_logoff: return onattnlogoff(ev);
    case sig_shutdown: return onattnshutdn(ev);
    default: return onattnsignal(ev);
    }
}

bool view_t::onattnsignal(eventinfo_t& ev)
{
    const xword_t code = ev.event->getdetail().words[0];
    // Only these two codes quit; any other signal is reported as not handled.
    return (code == 8 || code == 15) && onquit(ev);
}

bool view_t::onactionevent(eventinfo_t& ev)
{
    switch (ev.event->getwhat()) {
    case act_none: return true;
    case act_query: return onquery(ev);
    case act_notify: return onnotify(ev);
    case act_command: return oncommand(ev);
    default: BRM_RAISE(err::failed);
    }
}

bool view_t::onquery(eventinfo_t& ev)
{
    // The derived class answers first, so it can replace each of the defaults below. The defaults
    // write to ev.result, which must therefore be set.
    if (onqueryex(ev))
        return true;
    switch (ev.event->getdetail().words[0]) {
    case qry_minsize: ev.result->create(rvalue_t(rsize_t(1, 1))); return true;
    case qry_maxsize: ev.result->create(rvalue_t(getparentsize(ev))); return true;
    case qry_canend: ev.result->create(rvalue_t(true)); return true;
    default: return false;
    }
}

bool view_t::onnotify(eventinfo_t& ev)
{
    if (onnotifyex(ev))
        return true;
    switch (ev.event->getdetail().words[0]) {
    case nfy_inserted:
        // The widgets are created before the owner hears of the new child, and if that fails the
        // owner is not told at all.
        if (!createwidgets(ev))
            return false;
        sendnfy(ev, nfy_childin, rvalue_t(ev.pos), es_owner);
        return true;
    case nfy_removing:
        // The reverse of insertion: the owner is told while the widgets still exist, and only then
        // are they destroyed.
        sendnfy(ev, nfy_childout, rvalue_t(ev.pos), es_owner);
        destroywidgets(ev);
        return true;
    case nfy_stateupd: return ongrpstateupd(ev);
    case nfy_optionupd: return ongrpoptionupd(ev);
    case nfy_boundsupd: return onboundsupd(ev);
    case nfy_theme: drawview(ev); return true;
    default: return false;
    }
}

bool view_t::oncommand(eventinfo_t& ev)
{
    if (oncommandex(ev))
        return true;
    switch (ev.event->getdetail().words[0]) {
    // A locked view claims the draw without painting. Returning false instead would let eventproc
    // pass the command on to the children.
    case cmd_draw: return islocked() || ondraw(ev);
    case cmd_idle: return onidle(ev);
    case cmd_quit: return onquit(ev);
    case cmd_setstate: return onupdstate(ev);
    case cmd_setoption: return onupdoption(ev);
    case cmd_setbounds: return onupdbounds(ev);
    default: return false;
    }
}

// lp_all is needed because a child that draws also takes the event; stopping at the first taker
// would leave its siblings unpainted.
bool view_t::ondraw(eventinfo_t& ev) { return zorderevent(lp_all, ev.pos, ev); }

bool view_t::onquit(eventinfo_t& ev)
{
    ev.display->quit();
    return true;
}

namespace {

// The value packs a mask in the low 32 bits and the on/off choice in the high half, where any
// nonzero value means on: 0x0000000100000004 gives bits = 4 and on = true. Returns false if there
// is no value or it cannot be read.
bool readbits(const eventinfo_t& ev, xword_t& bits, bool& on)
{
    ucard_t v = 0;
    if (!ev.result->hasdata() || !ev.result->getvalue(lvalue_t(v), true))
        return false;
    bits = xword_t(v);
    on = (v >> 32) != 0;
    return true;
}

} // namespace

bool view_t::onupdstate(eventinfo_t& ev)
{
    xword_t bits = 0;
    bool on = false;
    if (!readbits(ev, bits, on))
        return false;
    // The state changes before the notice goes out, because onvwstateupd checks that the announced
    // bits already hold. The packed value is passed on unchanged so that the receiver can unpack
    // it with readbits.
    setstate(bits, on);
    sendnfy(ev, nfy_stateupd, ev.result->getvalue(), es_self);
    return true;
}

bool view_t::onupdoption(eventinfo_t& ev)
{
    xword_t bits = 0;
    bool on = false;
    if (!readbits(ev, bits, on))
        return false;
    setoption(bits, on);
    sendnfy(ev, nfy_optionupd, ev.result->getvalue(), es_self);
    return true;
}

bool view_t::onupdbounds(eventinfo_t& ev)
{
    rect_t r;
    if (!ev.result->hasdata() || !ev.result->getvalue(lvalue_t(r), true))
        return false;
    // The old bounds are saved before the change and sent with the notice; the receiver can read
    // the new ones from the view itself.
    const rect_t old = getbounds();
    setbounds(r);
    sendnfy(ev, nfy_boundsupd, rvalue_t(old), es_self);
    return true;
}

bool view_t::ongrpstateupd(eventinfo_t& ev)
{
    if (ev.display->isleaf(ev.pos))
        return onvwstateupd(ev);
    xword_t bits = 0;
    bool on = false;
    if (!readbits(ev, bits, on))
        return false;
    // Focus alone is passed only to the selected child; its siblings keep their state.
    const pos_t sel = ev.display->getselchild(ev.pos);
    for (pos_t p = ev.display->topmostof(ev.pos); p.isnotnil(); p = ev.display->prevsibof(p)) {
        view_t* child = ev.display->findobj(p);
        if (!child)
            continue;
        if (bits & (vs_active | vs_dragging))
            child->setstate(bits, on);
        if ((bits & vs_exposed) && child->isvisible())
            child->setstate(bits, on);
        if ((bits & vs_focused) && p == sel)
            child->setstate(vs_focused, on);
    }
    drawview(ev);
    return true;
}

bool view_t::onvwstateupd(eventinfo_t& ev)
{
    xword_t bits = 0;
    bool on = false;
    if (!readbits(ev, bits, on))
        return false;
    // Visits the single bits up to vs_minimized and raises if a bit named in the notice does not
    // have the announced value, which catches a notice sent without the matching setstate.
    for (xword_t b = 1; b <= vs_minimized; b <<= 1)
        if ((bits & b) && getstate(b) != on)
            BRM_RAISE(err::failed);
    drawview(ev);
    return true;
}

// Option changes are passed on only for a view without children; a group reports them as not
// handled.
bool view_t::ongrpoptionupd(eventinfo_t& ev) { return ev.display->isleaf(ev.pos) && onvwoptionupd(ev); }

void view_t::drawview(eventinfo_t& ev)
{
    if (!islocked())
        ev.display->drawview(ev.pos);
}

// Drags.

bool view_t::dragview(eventinfo_t& ev, const rect_t& limits, const rsize_t& min, const rsize_t& max, xword_t kind,
                      bool bykeyboard)
{
    // If no suitable key or mouse event arrives in time, the drag never starts and the dragging
    // state is left untouched.
    if (!ev.display->waituntil(bykeyboard ? cin_key : cin_mouse, 0xFF00, period_t(dragstartms, iv_millisecond),
                               *ev.event))
        return false;
    ev.display->setviewstate(ev.pos, vs_dragging, true);
    try {
        // The kind of the event that arrived picks the loop. Both loops block until the drag is
        // over, and true is returned even if the user cancelled it.
        if (ev.event->getkind() == cin_key)
            keydrag(ev, limits, min, max, kind);
        else
            mousedrag(ev, limits, min, max, kind);
    } catch (...) {
        // The dragging state is cleared on this path too, so an exception does not leave the view
        // marked as being dragged.
        ev.display->setviewstate(ev.pos, vs_dragging, false);
        throw;
    }
    ev.display->setviewstate(ev.pos, vs_dragging, false);
    return true;
}

void view_t::keydrag(eventinfo_t& ev, const rect_t& limits, const rsize_t& min, const rsize_t& max, xword_t kind)
{
    // A copy of the bounds at the start, used to put the view back when the drag is cancelled or
    // no key comes in time.
    const rect_t saved = ev.display->viewat(ev.pos).getbounds();
    const bool canmove = kind == dk_move || kind == dk_both;
    const bool cansize = kind == dk_resize || kind == dk_both;
    bool ended = false;
    for (;;) {
        if (!ev.display->waituntil(cin_key, 0xFF00, period_t(dragkeyms, iv_millisecond), *ev.event)) {
            ev.display->relocate(ev.pos, saved);
            return;
        }
        const cinkey_t& key = cinkey_t::of(ev.event->getdetail());
        const bool down = (key.keyflags & kf_down) != 0;
        // After the drag is accepted or cancelled, the loop stays on until a key is released, so
        // that release is consumed here and not by whatever runs next.
        if (ended) {
            if (!down)
                return;
            continue;
        }
        if (!down)
            continue;
        // Read afresh on each pass because relocate has changed the bounds since; that is how
        // single steps add up.
        const view_t& v = ev.display->viewat(ev.pos);
        rsize_t size = v.getsize();
        point_t origin = v.getorigin();
        const xword_t mode = v.getdragmode();
        const gesture_t g = ev.display->gesture(gm_button, key);
        // Gesture 2 restores the saved bounds, while gesture 3 below ends the drag where the view
        // now stands.
        if (g == 2) {
            ev.display->relocate(ev.pos, saved);
            ended = true;
            continue;
        }
        if (g == 3) {
            ended = true;
            continue;
        }
        if (cansize) {
            switch (ev.display->gesture(gm_extend, key)) {
            case 0x200: size.offset(-1, 0); break;
            case 0x300: size.offset(1, 0); break;
            case 0x400: size.offset(0, -1); break;
            case 0x500: size.offset(0, 1); break;
            default: break;
            }
        }
        if (canmove) {
            switch (ev.display->gesture(gm_navigate, key)) {
            case g_left: origin.offset(-1, 0); break;
            case g_right: origin.offset(1, 0); break;
            case g_up: origin.offset(0, -1); break;
            case g_down: origin.offset(0, 1); break;
            case g_home: origin.setx(limits.getlx()); break;
            // Puts the right edge on the limit: with a right limit of 80 and a width of 20, x
            // becomes 60. The size already includes any resize made by this same key.
            case g_end: origin.setx(limits.getrx() - size.getxiw()); break;
            case g_pgup: origin.sety(limits.getty()); break;
            case g_pgdn: origin.sety(limits.getby() - size.getxih()); break;
            default: break;
            }
        }
        movegrow(mode, origin, size, min, max, limits, ev);
    }
}

void view_t::mousedrag(eventinfo_t& ev, const rect_t& limits, const rsize_t& min, const rsize_t& max, xword_t kind)
{
    if (kind != dk_move && kind != dk_resize && kind != dk_both)
        BRM_RAISE(err::failed);
    // A press without dragging leaves the view as it is.
    if (!(cinmouse_t::of(ev.event->getdetail()).flags & mf_dragged))
        return;
    const view_t& v = ev.display->viewat(ev.pos);
    const rsize_t size = v.getsize();
    const point_t origin = v.getorigin();
    // Measured in the owner's coordinates, the same ones the view's origin uses, so the reading
    // does not shift as the view moves.
    const point_t mouse = getmousepos(ev, true, false);
    if (kind == dk_move) {
        // Keeps the grabbed spot under the pointer: with origin 10 and mouse 14 the offset is -4,
        // so a mouse at 20 puts the origin at 16.
        const point_t offset = origin - mouse;
        do
            movegrow(ev.display->viewat(ev.pos).getdragmode(), offset + getmousepos(ev, true, false), size, min, max,
                     limits, ev);
        while (capturemouse(ev, 0x18));
    } else if (kind == dk_resize) {
        // The gap between size and pointer stays fixed: width 20 with the mouse at 30 gives -10,
        // so a mouse at 35 makes the width 25. The origin does not move.
        const point_t offset(size.getxiw() - mouse.getx(), size.getxih() - mouse.gety());
        do {
            const point_t m = offset + getmousepos(ev, true, false);
            movegrow(ev.display->viewat(ev.pos).getgrowmode(), origin, rsize_t(xword_t(m.getx()), xword_t(m.gety())),
                     min, max, limits, ev);
        } while (capturemouse(ev, 0x18));
    }
}

void view_t::movegrow(xword_t mode, const point_t& origin, const rsize_t& size, const rsize_t& min,
                      const rsize_t& max, const rect_t& limits, eventinfo_t& ev)
{
    // The minimum is applied first and the maximum last, so the maximum wins if the two conflict.
    const xword_t w = std::min(max.getwidth(), std::max(size.getwidth(), min.getwidth()));
    const xword_t h = std::min(max.getheight(), std::max(size.getheight(), min.getheight()));
    // Keeps at least one column inside the limits: for limits 0 to 80 and width 20, x may run from
    // -19 to 79. The next line does the same for rows.
    xint_t x = std::min(limits.getrx() - 1, std::max(origin.getx(), limits.getlx() - xint_t(w) + 1));
    xint_t y = std::min(limits.getby() - 1, std::max(origin.gety(), limits.getty() - xint_t(h) + 1));
    // Each mode bit holds one whole edge inside the limits: left, top, right, bottom. Right and
    // bottom come last, so they win when the view is too large: with limits 0 to 80, width 100 and
    // bits 0x1 and 0x4, x is first raised to at least 0 and then lowered to -20.
    if (mode & 0x1)
        x = std::max(x, limits.getlx());
    if (mode & 0x2)
        y = std::max(y, limits.getty());
    if (mode & 0x4)
        x = std::min(x, limits.getrx() - xint_t(w));
    if (mode & 0x8)
        y = std::min(y, limits.getby() - xint_t(h));
    ev.display->relocate(ev.pos, rect_t(x, y, x + xint_t(w), y + xint_t(h)));
}

} // namespace brm
