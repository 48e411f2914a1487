// cuivie.dlg: dialogs, backgrounds and desk views.
#include "brumel/cui/cuivie.dlg.h"

#include <algorithm>

namespace brm {

namespace {

// The desk's palettes by theme; theme 3 and any unknown theme use the first.
const char deskpal3[] = "\x00\x71\x70\x78\x74\x20\x28\x24\x17\x1F\x1A\x31\x31\x1E\x71\x00"
                        "\x37\x3F\x3A\x13\x13\x3E\x21\x00\x70\x7F\x7A\x13\x13\x70\x7F\x00"
                        "\x70\x7F\x7A\x13\x13\x70\x70\x7F\x7E\x20\x2B\x2F\x78\x2E\x70\x3F"
                        "\x3E\x37\x1F\x2F\x1A\x3F\x2F\x37\x21\x3F\x2F\x37\x21\x13\x38\x00";
// Each palette has 64 entries, so that the dialog colours, which reach up to entry 63, find a
// value in all three.
const char deskpal4[] = "\x00\x70\x70\x78\x7F\x07\x07\x0F\x07\x0F\x07\x70\x70\x07\x70\x00"
                        "\x07\x0F\x07\x70\x70\x07\x70\x00\x70\x7F\x7F\x70\x07\x70\x07\x00"
                        "\x70\x7F\x7F\x70\x07\x70\x70\x7F\x7F\x07\x0F\x0F\x78\x0F\x78\x07"
                        "\x0F\x07\x0F\x70\x0F\x07\x70\x70\x70\x0F\xF0\x07\x70\x07\x07\x00";
const char deskpal5[] = "\x00\x70\x07\x07\x0F\x70\x70\x70\x07\x0F\x07\x70\x70\x07\x70\x00"
                        "\x07\x0F\x07\x70\x70\x07\x70\x00\x70\x70\x70\x07\x07\x70\x07\x00"
                        "\x70\x70\x70\x07\x07\x70\x70\x70\x0F\x07\x07\x0F\x70\x0F\x70\x07"
                        "\x0F\x07\x07\x70\x07\x07\x70\x07\x07\x0F\xF0\x07\x70\x07\x07\x00";
// The length is passed on explicitly because the entries include zero bytes, which would end a C
// string early, and because each literal carries a terminator past its 64 entries.
constexpr xword_t deskpalsize = 64;

// The light shade of code page 437.
constexpr xword_t lightshade = 0xB0;

// Alt with a digit key, in the window gestures.
constexpr gesture_t altdigit = 0x8100;

// Results of the standard buttons' commands, from command 28 on.
constexpr xword_t firstresultcmd = 28;
// Command 28 + i gives buttonresults[i], so 28 gives 1, 30 gives 4 and 34 gives 64. The next code,
// 35, is cmd_endwith; an eighth entry here would take that command over, since the table is tested
// first.
constexpr xword_t buttonresults[] = {1, 2, 4, 8, 16, 32, 64};

} // namespace

// Dialog.

const dialog_t& dialog_t::sample()
{
    static const dialog_t s;
    return s;
}

palette_t dialog_t::getpalette(const paltheme_t&) const
{
    // Colour k of a dialog is entry 31 + k of the desk's palette.
    static const palette_t p = [] {
        char entries[33] = {};
        // k = 1 maps to entry 32 and k = 32 to entry 63, the last of the desk's 64. Windows use
        // entries 8 to 31, so the two ranges don't meet. Entry 0 stays zero.
        for (xword_t k = 1; k < 33; ++k)
            entries[k] = char(31 + k);
        return bytepalette(entries, 33);
    }();
    return p;
}

// Handles the two gestures that walk the controls and leaves the others to window_t, which looks
// the key up again for closing, zooming and dragging.
bool dialog_t::onkeydown(eventinfo_t& ev)
{
    switch (ev.display->gesture(gm_window, cinkey_t::of(ev.event->getdetail()))) {
    case 0x8500: ev.display->selnextchild(ev.pos); return true;
    case 0x8600: ev.display->selprevchild(ev.pos); return true;
    default: return window_t::onkeydown(ev);
    }
}

bool dialog_t::oncommandex(eventinfo_t& ev)
{
    const cindetail_t& d = ev.event->getdetail();
    const xword_t code = d.words[0];
    // The lower bound is tested first, so the subtraction below can't wrap for codes under 28.
    if (code >= firstresultcmd && code < firstresultcmd + std::size(buttonresults))
        return closewindow(ev, buttonresults[code - firstresultcmd]);
    // Here the sender chooses the result: it travels in words[2], where window_t also finds the
    // arguments of its own commands.
    if (code == cmd_endwith)
        return closewindow(ev, d.words[2]);
    return window_t::oncommandex(ev);
}

// Background.

background_t::background_t() { initbackground(); }

background_t::background_t(const rect_t& bounds, const coutcell_t& pattern) : view_t(bounds), m_pattern(pattern)
{
    initbackground();
}

void background_t::initbackground()
{
    setstate(vs_exposed | vs_visible, true);
    // The right and bottom edges follow the owner's growth while the top-left corner stays, so the
    // background keeps filling a desk that is resized.
    setgrowmode(0x4 | 0x8, true);
}

const background_t& background_t::sample()
{
    static const background_t s;
    return s;
}

// Colour 1 of the background is entry 1 of its owner's palette. The length must be given, as the
// first byte is zero.
palette_t background_t::getpalette(const paltheme_t&) const { return bytepalette("\x00\x01", 2); }

bool background_t::ondraw(eventinfo_t& ev)
{
    // The colour is looked up again at each draw and just the character is kept, so a changed
    // palette shows at the next draw and the colour given to the constructor has no lasting
    // effect.
    m_pattern = coutcell_t(ev.display->getcolor(ev.pos, 1), m_pattern.getch());
    canvas_t c(getheight(), getwidth());
    c.fillall(m_pattern);
    ev.display->putcanvas(ev.pos, getextent(), c);
    return true;
}

bool background_t::oncommandex(eventinfo_t& ev)
{
    if (ev.event->getdetail().words[0] != cmd_background)
        return false;
    // The value is read into a local cell, so a result of another type or a failed read leaves
    // m_pattern unchanged. The command still counts as taken.
    coutcell_t cell;
    if (!ev.result->hastype(tid_coutcell) || !ev.result->getvalue(lvalue_t(cell), true))
        return true;
    m_pattern = cell;
    // Drawing replaces the cell's colour with the palette's, so a new pattern changes the
    // character alone.
    return ondraw(ev);
}

// Desk view.

deskview_t::deskview_t(const rect_t& bounds, xword_t style) : view_t(bounds), m_area(bounds), m_style(style)
{
    // Clears every option bit, so the desk is neither framed, selectable nor tileable itself.
    setoption(0xFFFFFFFF, false);
    setgrowmode(0x4 | 0x8, true);
    setstate(vs_selected | vs_focused, true);
}

const deskview_t& deskview_t::sample()
{
    static const deskview_t s;
    return s;
}

palette_t deskview_t::getpalette(const paltheme_t& theme) const
{
    // All three palettes are built at the first call, whatever the theme, and copied out
    // afterwards.
    static const palette_t p3 = bytepalette(deskpal3, deskpalsize);
    static const palette_t p4 = bytepalette(deskpal4, deskpalsize);
    static const palette_t p5 = bytepalette(deskpal5, deskpalsize);
    return theme == 4 ? p4 : theme == 5 ? p5 : p3;
}

// A nil bar means none: createwidgets then adds nothing and takes no rows from the area.
menubar_p deskview_t::createmenubar(const rect_t&) { return menubar_p(); }

statusbar_p deskview_t::createstatusbar(const rect_t&) { return statusbar_p(); }

background_p deskview_t::createbackground(const rect_t& r)
{
    return background_p(background_t(r, coutcell_t(lightshade)), false);
}

bool deskview_t::createwidgets(eventinfo_t& ev)
{
    // The area is in the desk's own coordinates and shrinks as bars are added. On a desk of 25
    // rows with two bars one row high, it goes from rows 0..25 to 1..25 and then 1..24, the end
    // being outside.
    m_area = getextent();
    if (hasstyle(ds_menubar)) {
        const menubar_p bar = createmenubar(m_area);
        if (bar.isnotnil()) {
            ev.display->addtopmost(view_p::upcast(bar, false), ev.pos);
            m_area.offsty(xint_t(bar->getheight()));
        }
    }
    if (hasstyle(ds_statusbar)) {
        const statusbar_p bar = createstatusbar(m_area);
        if (bar.isnotnil()) {
            ev.display->addtopmost(view_p::upcast(bar, false), ev.pos);
            m_area.offsby(-xint_t(bar->getheight()));
        }
    }
    // Comes last because it needs the area both bars have left. It is added in front of them, and
    // with the full extent it would cover them.
    if (hasstyle(ds_background)) {
        const background_p bg = createbackground(m_area);
        if (bg.isnotnil())
            ev.display->addtopmost(view_p::upcast(bg, false), ev.pos);
    }
    return true;
}

bool deskview_t::onkeydown(eventinfo_t& ev)
{
    const cinkey_t& key = cinkey_t::of(ev.event->getdetail());
    if (ev.display->gesture(gm_window, key) != altdigit)
        return false;
    // Character 0x33 gives 3. The digit is taken out before the event that holds the key is
    // replaced below.
    xword_t digit = key.ch - 0x30;
    ev.result->create(rvalue_t(&digit, tid_xword));
    *ev.event = makeevent(ev, cmd_selectnum, act_command, digit, pos_t());
    // The keystroke now travels as a command to the children, and each window compares the digit
    // with its own number.
    zorderevent(lp_all, ev.pos, ev);
    return true;
}

bool deskview_t::answerarea(eventinfo_t& ev) const
{
    ev.result->create(rvalue_t(m_area));
    return true;
}

// Windows pass qry_maxbounds on to their owner, so it ends here with the area between the bars,
// not the full extent.
bool deskview_t::onqueryex(eventinfo_t& ev)
{
    switch (ev.event->getdetail().words[0]) {
    case qry_maxbounds:
    case qry_alignarea: return answerarea(ev);
    default: return false;
    }
}

bool deskview_t::oncommandex(eventinfo_t& ev)
{
    switch (ev.event->getdetail().words[0]) {
    case cmd_selnext: ev.display->selnextchild(ev.pos); return true;
    case cmd_selprev: ev.display->selprevchild(ev.pos); return true;
    case cmd_cascade: cascadewnd(ev); return true;
    case cmd_tile: tilewnd(ev); return true;
    default: return false;
    }
}

bool deskview_t::onidle(eventinfo_t& ev) { return zorderevent(lp_all, ev.pos, ev); }

xword_t deskview_t::getntileable(eventinfo_t& ev, tilectx_t& ctx) const
{
    xword_t n = 0;
    // Walks from the topmost child to the back. dotile and docascade repeat this walk with the
    // same test, and their indexes rely on finding as many views as are counted here.
    for (pos_t p = ev.display->topmostof(ev.pos); p.isnotnil(); p = ev.display->prevsibof(p))
        if (ev.display->viewat(p).istileable()) {
            ++n;
            ctx.last = ev.display->getview(p, false);
        }
    return n;
}

// Integer square root by averaging: c moves halfway to b, and b becomes a / c, until they differ
// by at most 1. For 16 the pair (b, c) goes (8, 2), (3, 5), (4, 4). The difference is taken larger
// minus smaller because the words are unsigned.
xword_t deskview_t::isqr(xword_t a)
{
    xword_t b = a >> 1, c = 2;
    while ((c > b ? c - b : b - c) > 1) {
        c = (b + c) >> 1;
        b = a / c;
    }
    return std::min(c, b);
}

// Splits n into a nearly square grid: 12 gives 3 and 4, 7 gives 2 and 3 with one left over for
// calctilerect to place. n must not be 0, as isqr would return 0 and the division fail; tilewnd
// returns before that.
void deskview_t::mosteqdiv(xword_t n, xword_t& smaller, xword_t& larger)
{
    xword_t b = isqr(n);
    if (n % b != 0 && n % (b + 1) == 0)
        ++b;
    b = std::max(b, n / b);
    smaller = n / b;
    larger = b;
}

xint_t deskview_t::dividerloc(xint_t low, xint_t high, xword_t parts, xword_t k)
{
    // Multiplying before dividing spreads the rounding: 80 columns in 3 parts divide at 0, 26, 53
    // and 80. Neighbouring tiles compute the same divider, so they meet without gap or overlap.
    return low + xint_t((high - low) * xint_t(k) / xint_t(parts));
}

rect_t deskview_t::calctilerect(xword_t i, const rect_t& area, const tilectx_t& ctx)
{
    // The last remainder columns hold one tile more than the others. With 7 tiles, 2 columns, 3
    // rows and remainder 1, full is 3: tiles 0 to 2 fill column 0 and tiles 3 to 6 share column 1.
    // On an 80 by 24 area, tile 5 has j = 2, so column 1, row 2 of 4, and becomes (40, 12, 80,
    // 18).
    const xword_t full = (ctx.columns - ctx.remainder) * ctx.rows;
    xword_t column, row, tiles;
    if (i < full) {
        column = i / ctx.rows;
        row = i % ctx.rows;
        tiles = ctx.rows;
    } else {
        const xword_t j = i - full;
        column = ctx.columns - ctx.remainder + j / (ctx.rows + 1);
        row = j % (ctx.rows + 1);
        tiles = ctx.rows + 1;
    }
    return rect_t(dividerloc(area.getlx(), area.getrx(), ctx.columns, column),
                  dividerloc(area.getty(), area.getby(), tiles, row),
                  dividerloc(area.getlx(), area.getrx(), ctx.columns, column + 1),
                  dividerloc(area.getty(), area.getby(), tiles, row + 1));
}

void deskview_t::tilewnd(eventinfo_t& ev)
{
    tilectx_t ctx;
    ctx.count = getntileable(ev, ctx);
    if (ctx.count == 0)
        return;
    mosteqdiv(ctx.count, ctx.columns, ctx.rows);
    // 12 windows then stand in 4 columns of 3 instead of 3 columns of 4. The swap must come before
    // the remainder is taken by columns.
    if (hasstyle(ds_widetile))
        std::swap(ctx.columns, ctx.rows);
    const rect_t area = getextent();
    if (area.getwidth() < ctx.columns || area.getheight() < ctx.rows)
        return;
    ctx.index = ctx.count - 1;
    ctx.remainder = ctx.count % ctx.columns;
    dotile(ev, ctx, area);
}

void deskview_t::dotile(eventinfo_t& ev, tilectx_t& ctx, const rect_t& area)
{
    // Blocking is counted, so each call with true needs its call with false on the way out.
    blockupdates(true);
    for (pos_t p = ev.display->topmostof(ev.pos); p.isnotnil(); p = ev.display->prevsibof(p))
        if (ev.display->viewat(p).istileable())
            ev.display->relocate(p, calctilerect(ctx.index--, area, ctx));
    blockupdates(false);
}

void deskview_t::cascadewnd(eventinfo_t& ev)
{
    tilectx_t ctx;
    ctx.count = getntileable(ev, ctx);
    const rect_t area = getextent();
    // With at least as many columns and rows as windows, the largest offset, count - 1, still
    // leaves a cell of the area.
    if (ctx.count == 0 || area.getwidth() < ctx.count || area.getheight() < ctx.count)
        return;
    ctx.index = ctx.count - 1;
    docascade(ev, ctx, area);
}

void deskview_t::docascade(eventinfo_t& ev, tilectx_t& ctx, const rect_t& area)
{
    blockupdates(true);
    for (pos_t p = ev.display->topmostof(ev.pos); p.isnotnil(); p = ev.display->prevsibof(p))
        if (ev.display->viewat(p).istileable()) {
            rect_t r = area;
            // Just the top-left corner moves. Of three windows the topmost starts at (2, 2), the
            // next at (1, 1) and the back-most at (0, 0), so the top row and left column of each
            // stay uncovered by those in front.
            r.offstopl(xint_t(ctx.index), xint_t(ctx.index));
            ev.display->relocate(p, r);
            --ctx.index;
        }
    blockupdates(false);
}

} // namespace brm
