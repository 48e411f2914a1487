// cuivie.scr: scroll bars and scrollers.
#include "brumel/cui/cuivie.scr.h"

#include <algorithm>

namespace brm {

namespace {

// Glyph indexes of resources 11 and 12.
enum : xword_t { gl_first = 0, gl_second = 1, gl_track = 2, gl_thumb = 3, gl_empty = 4 };

} // namespace

// Scroll bar.

scrollbar_t::scrollbar_t() { initscrollbar(); }

// Builds a bar for a view, starting from that view's bounds. The style has to be stored before
// initscrollbar, which picks the grow mode and name by direction.
scrollbar_t::scrollbar_t(const view_t& owner, xword_t style) : view_t(owner.getbounds()), m_style(style)
{
    owner.adjustsb(*this);
    // Measured only after adjustsb has had the bar, so page and range follow whatever bounds it
    // leaves. The range is two pages long until real parameters arrive.
    const xword_t n = getthumbsize();
    m_params.page = n;
    m_params.max = 2 * n;
    initscrollbar();
}

scrollbar_t::scrollbar_t(const rect_t& bounds, xword_t style, const scbdata_t& params)
    : view_t(bounds), m_style(style)
{
    setparams(params);
    initscrollbar();
}

void scrollbar_t::initscrollbar()
{
    // Clears every flag first, so that only the ones set next remain: 12 plus 1 for a vertical bar
    // or 2 for a horizontal one.
    setgrowmode(0xFFFFFFFF, false);
    setgrowmode(12 | (isvert() ? 1 : 2), true);
    setname(getctrlname(isvert() ? cn_vsb : cn_hsb));
}

const scrollbar_t& scrollbar_t::sample()
{
    static const scrollbar_t s;
    return s;
}

// Keeps min <= max, which the clamps and the unsigned subtractions elsewhere rely on; a range
// given as 10 to 3 is stored as 3 to 10. The value is stored as given, and is clamped when the
// thumb is placed or the value drawn.
void scrollbar_t::setparams(const scbdata_t& p)
{
    m_params = p;
    m_params.min = std::min(p.min, p.max);
    m_params.max = std::max(p.min, p.max);
}

palette_t scrollbar_t::getpalette(const paltheme_t&) const { return bytepalette("\x00\x04\x05\x05", 4); }

// Never below 3, two arrows and one track cell, so that the subtractions of 3 and 2 from it cannot
// wrap on a tiny bar.
xword_t scrollbar_t::getthumbsize() const { return std::max<xword_t>(3, isvert() ? getheight() : getwidth()); }

// Maps the value to a cell from 1 to size - 2, rounding to the nearest. With size 10, range 0 to
// 100 and value 50 this is (50 * 7 + 50) / 100 + 1 = 5. An empty range gives 1 and avoids dividing
// by zero.
xword_t scrollbar_t::getthumbpos() const
{
    const scbdata_t& p = m_params;
    if (p.max <= p.min)
        return 1;
    // In 64 bits and with the value kept in range, so that any stored
    // value and any range land on a track cell.
    const uint64_t range = p.max - p.min;
    const uint64_t v = std::clamp(p.value, p.min, p.max) - p.min;
    return xword_t((v * (getthumbsize() - 3) + range / 2) / range) + 1;
}

// The reverse of getthumbpos, for c from 1 up; 0 would wrap in c - 1. With size 10 and range 0 to
// 100, cell 5 gives (100 * 4 + 3) / 7 = 57, which maps back to cell 5.
xword_t scrollbar_t::getcellvalue(xword_t c) const
{
    const uint64_t track = getthumbsize() - 3;
    // A single track cell says nothing about the value, so the value stays, and the division below
    // never sees zero.
    if (track == 0)
        return m_params.value;
    const uint64_t range = m_params.max - m_params.min;
    return m_params.min + xword_t((range * (c - 1) + track / 2) / track);
}

xword_t scrollbar_t::getscrollvalue(xword_t part) const
{
    const scbdata_t& p = m_params;
    // Additions in 64 bits cannot wrap, and each subtraction takes at most the value itself, so
    // value 3 less a page of 10 stops at 0. The final clamp then brings the result into the range.
    uint64_t v = p.value;
    switch (part) {
    case sp_left:
    case sp_up: v -= std::min(p.value, p.step); break;
    case sp_right:
    case sp_down: v += p.step; break;
    case sp_pageleft:
    case sp_pageup: v -= std::min(p.value, p.page); break;
    case sp_pageright:
    case sp_pagedown: v += p.page; break;
    case sp_end: v = p.max; break;
    case sp_home: v = p.min; break;
    default: break;
    }
    return xword_t(std::clamp<uint64_t>(v, p.min, p.max));
}

xword_t scrollbar_t::getpartcode(bool vertical, const scrollctx_t& ctx) const
{
    // The order of the tests matters, as each relies on the ones before. With thumb 5 and last 9,
    // cell 0 is the first arrow, 1 to 4 page back, 5 is the thumb, 6 to 8 page forward and 9 is
    // the second arrow.
    if (!ctx.extent.haspoint(ctx.pointer))
        return sp_none;
    const xword_t p = xword_t(vertical ? ctx.pointer.gety() : ctx.pointer.getx());
    if (p == ctx.thumb)
        return sp_thumb;
    if (p == 0)
        return vertical ? sp_up : sp_left;
    if (p < ctx.thumb)
        return vertical ? sp_pageup : sp_pageleft;
    if (p < ctx.last)
        return vertical ? sp_pagedown : sp_pageright;
    return vertical ? sp_down : sp_right;
}

xword_t scrollbar_t::getpartcode(bool vertical, gesture_t gesture) const
{
    // By gesture from 0x800000 in steps of 0x10000: horizontal, vertical.
    static const xword_t parts[][2] = {
        {sp_none, sp_up},      {sp_none, sp_down},   {sp_left, sp_none},     {sp_right, sp_none},
        {sp_home, sp_home},    {sp_end, sp_end},     {sp_none, sp_pageup},   {sp_none, sp_pagedown},
        {sp_pageleft, sp_none}, {sp_pageright, sp_none},
    };
    if (gesture < 0x800000 || (gesture & 0xFFFF) != 0)
        return sp_none;
    // For example 0x860000 gives index 6, a page up on a vertical bar and nothing on a horizontal
    // one. Gestures past the table give sp_none.
    const xword_t i = (gesture - 0x800000) >> 16;
    return i < std::size(parts) ? parts[i][vertical ? 1 : 0] : xword_t(sp_none);
}

// Reads the five numbers in the order scroller_t::updatebar appends them. out is written only once
// all five have been read, so a failure leaves it untouched; further elements are ignored.
bool scrollbar_t::decode(const union_t& u, scbdata_t& out)
{
    if (!u.hastype(tid_variant))
        return false;
    const variant_t& v = *static_cast<const variant_t*>(u.getvalue().getdata());
    if (v.getcount() < 5)
        return false;
    xword_t w[5] = {};
    for (xword_t i = 0; i < 5; ++i)
        if (!sametype(v.gettypeof(i), tid_xword) || !v.getvalueat(i, lvalue_t(w[i]), true))
            return false;
    out.min = w[0];
    out.max = w[1];
    out.page = w[2];
    out.step = w[3];
    out.value = w[4];
    return true;
}

// Takes either a lone number, the new value, or a variant with the full parameters. The latter are
// stored first, so that drawvalue clamps to the new range.
bool scrollbar_t::onscroll(eventinfo_t& ev)
{
    xword_t value = 0;
    if (!ev.result->hastype(tid_xword) || !ev.result->getvalue(lvalue_t(value), true)) {
        scbdata_t p;
        if (!decode(*ev.result, p))
            return false;
        setparams(p);
        value = m_params.value;
    }
    drawvalue(ev, value);
    return true;
}

bool scrollbar_t::oncommandex(eventinfo_t& ev)
{
    return ev.event->getdetail().words[0] == cmd_scroll && onscroll(ev);
}

// The common end of key, wheel, mouse and command handling. The owner is notified even when the
// value did not change, so receivers must cope with repeats.
bool scrollbar_t::drawvalue(eventinfo_t& ev, xword_t value)
{
    m_params.value = std::clamp(value, m_params.min, m_params.max);
    drawview(ev);
    return sendnfy(ev, nfy_scrolled, rvalue_t(m_params.value), es_owner);
}

bool scrollbar_t::onkeydown(eventinfo_t& ev)
{
    const xword_t part = getpartcode(isvert(), ev.display->gesture(gm_scroll, cinkey_t::of(ev.event->getdetail())));
    if (part == sp_none)
        return false;
    drawvalue(ev, getscrollvalue(part));
    return true;
}

bool scrollbar_t::wheel(eventinfo_t& ev, bool vertical, xword_t part)
{
    if (isvert() != vertical)
        return false;
    drawvalue(ev, getscrollvalue(part));
    return true;
}

bool scrollbar_t::onmousedown(eventinfo_t& ev)
{
    scrollctx_t ctx;
    ctx.extent = getextent();
    ctx.thumb = getthumbpos();
    ctx.last = getthumbsize() - 1;
    ctx.pointer = getmousepos(ev, true, true);
    const xword_t part = getpartcode(isvert(), ctx);
    if (part == sp_none)
        return false;
    if (part == sp_thumb)
        return dragthumb(ev, ctx);
    // The thumb cell of the press decides the parts while the button is
    // held, so paging goes on past the thumb.
    do {
        // Each pass starts from the value the last one left, so holding the button keeps
        // scrolling. Moving off the pressed part pauses it and coming back resumes it.
        ctx.pointer = getmousepos(ev, true, true);
        if (getpartcode(isvert(), ctx) == part)
            drawvalue(ev, getscrollvalue(part));
    } while (capturemouse(ev, mf_dragged | mf_repeat));
    return true;
}

bool scrollbar_t::dragthumb(eventinfo_t& ev, scrollctx_t& ctx)
{
    // The last track cell; the clamp below keeps the thumb off both arrows.
    const xword_t last = getthumbsize() - 2;
    do {
        ctx.pointer = getmousepos(ev, true, true);
        // A pointer outside the bar yields the cell of the current value, so the thumb does not
        // jump back to where the drag began.
        const xword_t c =
            ctx.extent.haspoint(ctx.pointer) ? std::clamp<xword_t>(along(ctx.pointer), 1, last) : getthumbpos();
        // Acting only on a change of cell keeps a plain press from rounding the value: 50 in cell
        // 5 of the example above would otherwise become 57.
        if (c != ctx.thumb) {
            ctx.thumb = c;
            drawvalue(ev, getcellvalue(c));
        }
    } while (capturemouse(ev, mf_dragged | mf_repeat));
    return true;
}

bool scrollbar_t::ondraw(eventinfo_t& ev)
{
    drawthumb(ev, getthumbpos());
    return true;
}

void scrollbar_t::drawthumb(eventinfo_t& ev, xword_t thumb)
{
    if (hasstyle(sb_horz))
        drawhorz(ev, thumb);
    else
        drawvert(ev, thumb);
}

void scrollbar_t::drawline(eventinfo_t& ev, xword_t thumb, bool vertical)
{
    string_t glyphs;
    // All five glyph indexes are used below, so a shorter string draws nothing.
    if (!ev.display->mapres(textres_t(vertical ? 11 : 12), glyphs) || glyphs.getlength() < 5)
        return;
    const xword_t n = vertical ? getheight() : getwidth();
    if (n == 0)
        return;
    const coutcell_t track = ev.display->getcell(ev.pos, 1, ' ');
    const coutcell_t arrow = ev.display->getcell(ev.pos, 2, ' ');
    const coutcell_t thumbcell = ev.display->getcell(ev.pos, 3, ' ');
    canvas_t line(vertical ? n : 1, vertical ? 1 : n);
    // Every write stays within the bar's own cells.
    const auto put = [&](xword_t i, const coutcell_t& cell, xword_t glyph) {
        if (i < n)
            line.setcellat(0, vertical ? i : 0, vertical ? 0 : i, coutcell_t(cell, glyphs[glyph]));
    };
    // With nothing to scroll, the track gets its own glyph and no thumb or caret is placed.
    const bool empty = m_params.min == m_params.max;
    put(0, arrow, gl_first);
    for (xword_t i = 1; i < n; ++i)
        put(i, track, empty ? gl_empty : gl_track);
    if (!empty) {
        put(thumb, thumbcell, gl_thumb);
        if (isfocused())
            ev.display->resetcaret(ev.pos, vertical ? point_t(0, xint_t(thumb)) : point_t(xint_t(thumb), 0));
    }
    // Written last, so that on a bar of two cells the arrow wins over the thumb, which is also in
    // cell 1.
    put(n - 1, arrow, gl_second);
    ev.display->putcanvas(ev.pos, rect_t(0, 0, xint_t(getwidth()), xint_t(getheight())), line);
}

// Scroller.

scroller_t::scroller_t() { setoption(vo_selectable, true); }

scroller_t::scroller_t(const rect_t& bounds, xword_t style) : view_t(bounds), m_style(style)
{
    setoption(vo_selectable, true);
}

const scroller_t& scroller_t::sample()
{
    static const scroller_t s;
    return s;
}

palette_t scroller_t::getpalette(const paltheme_t&) const { return bytepalette("\x00\x06\x07", 3); }

// Adds the bars beside the scroller, under its own parent. A bar already found is not added again,
// so repeated calls do no harm.
bool scroller_t::createwidgets(eventinfo_t& ev)
{
    const pos_t owner = ev.display->parentof(ev.pos);
    if (owner.isnil())
        return false;
    if (hasstyle(sb_horz) && findhsb(ev).isnil())
        ev.display->addtopmost(view_p(scrollbar_t(*this, sb_horz), false), owner);
    if (hasstyle(sb_vert) && findvsb(ev).isnil())
        ev.display->addtopmost(view_p(scrollbar_t(*this, sb_vert), false), owner);
    return true;
}

bool scroller_t::xcalibrate(eventinfo_t&, scbdata_t& data)
{
    data = scbdata_t{0, getlx(), getdx(), getwidth(), 1};
    return true;
}

bool scroller_t::ycalibrate(eventinfo_t&, scbdata_t& data)
{
    data = scbdata_t{0, getly(), getdy(), getheight(), 1};
    return true;
}

// Sends fresh parameters to both bars, or, when all is false, only to the bar that sent the
// current event. A calibrate method returning false leaves its bar as it was.
bool scroller_t::setsbdata(eventinfo_t& ev, bool all)
{
    const ucard_t sender = ev.event->getsender();
    bool result = false;
    const pos_t h = findhsb(ev);
    scbdata_t data;
    if (h.isnotnil() && (all || sender == h.getascard()) && xcalibrate(ev, data))
        result = updatebar(ev, h, data);
    const pos_t v = findvsb(ev);
    if (v.isnotnil() && (all || sender == v.getascard()) && ycalibrate(ev, data))
        result = updatebar(ev, v, data);
    return result;
}

bool scroller_t::updatebar(eventinfo_t& ev, const pos_t& bar, xword_t value)
{
    return bar.isnotnil() && sendcmd(ev, cmd_scroll, rvalue_t(value), bar);
}

// The order of the five values must match scrollbar_t::decode.
bool scroller_t::updatebar(eventinfo_t& ev, const pos_t& bar, const scbdata_t& data)
{
    if (bar.isnil())
        return false;
    variant_t v;
    v.appendval(rvalue_t(data.min))
        .appendval(rvalue_t(data.max))
        .appendval(rvalue_t(data.page))
        .appendval(rvalue_t(data.step))
        .appendval(rvalue_t(data.value));
    return sendcmd(ev, cmd_scroll, rvalue_t(v), bar);
}

bool scroller_t::calibrate(eventinfo_t& ev)
{
    const updateblock block(*this, ev);
    rsize_t limit;
    if (!recalclimit(ev, limit))
        return false;
    // Stored before the bars are updated, so that their calibration sees the new limit. A failed
    // recalclimit keeps the old one.
    m_limit = limit;
    setsbdata(ev, true);
    return true;
}

// Does not touch m_delta itself: the bar clamps the value and reports nfy_scrolled, and onscrolled
// then stores the offset.
bool scroller_t::xscroll(eventinfo_t& ev, xword_t x) { return updatebar(ev, findhsb(ev), x); }

bool scroller_t::yscroll(eventinfo_t& ev, xword_t y) { return updatebar(ev, findvsb(ev), y); }

bool scroller_t::scroll(eventinfo_t& ev, xword_t x, xword_t y)
{
    const updateblock block(*this, ev);
    // Two separate calls, so that success on one axis does not skip the other.
    const bool h = xscroll(ev, x);
    const bool v = yscroll(ev, y);
    return h || v;
}

bool scroller_t::onscrolled(eventinfo_t& ev)
{
    const ucard_t sender = ev.event->getsender();
    const pos_t h = findhsb(ev);
    const pos_t v = findvsb(ev);
    const bool fromh = h.isnotnil() && sender == h.getascard();
    const bool fromv = v.isnotnil() && sender == v.getascard();
    xword_t value = 0;
    if ((!fromh && !fromv) || !ev.result->hastype(tid_xword) || !ev.result->getvalue(lvalue_t(value), true))
        return false;
    // The bar that sent the notice supplies its own axis; the other keeps its present offset.
    const rsize_t delta = fromh ? rsize_t(value, getdy()) : rsize_t(getdx(), value);
    if (delta != m_delta) {
        const point_t& c = getcaret();
        // Moves the caret against the scroll so that it stays on the same content: column 10 at
        // offset 5 becomes 10 + 5 - 8 = 7 at offset 8. This needs the old offset, so m_delta
        // changes only afterwards.
        ev.display->resetcaret(ev.pos, point_t(c.getx() + xint_t(getdx()) - delta.getxiw(),
                                               c.gety() + xint_t(getdy()) - delta.getxih()));
        m_delta = delta;
    }
    return true;
}

bool scroller_t::onnotifyex(eventinfo_t& ev)
{
    switch (ev.event->getdetail().words[0]) {
    case nfy_childin: {
        const ucard_t sender = ev.event->getsender();
        const pos_t h = findhsb(ev);
        const pos_t v = findvsb(ev);
        if (!(h.isnotnil() && sender == h.getascard()) && !(v.isnotnil() && sender == v.getascard()))
            return false;
        // Only the bar that sent the notice gets its parameters; other children are turned down
        // above.
        setsbdata(ev, false);
        return true;
    }
    case nfy_scrolled:
        if (!onscrolled(ev))
            return false;
        drawview(ev);
        return true;
    default: return false;
    }
}

} // namespace brm
