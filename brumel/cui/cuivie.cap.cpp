// cuivie.cap: drawing of captions and labels, the label's key and its
// following of the peer's focus; the notice's lines, range and drawing; the
// shell view's ring arithmetic.
#include "brumel/cui/cuivie.cap.h"

#include <algorithm>

namespace brm {

namespace {

string_t bytes(const char* p, xword_t n) { return string_t(strhdl_t(p, 1, n)); }

// Display resource of the marker characters in marker mode.
constexpr textres_t tr_markers = 10;

} // namespace

// caption_t

const caption_t& caption_t::sample()
{
    static const caption_t s;
    return s;
}

string_t caption_t::cuitokens(xword_t index)
{
    switch (index) {
    case 1: return bytes("\n", 1);
    case 2: return bytes("\x03", 1);
    case 3: return bytes(" \r\n\t", 4);
    default: return string_t();
    }
}

palette_t caption_t::getpalette(const paltheme_t&) const
{
    static const char entries[] = {0, 6};
    return bytepalette(entries, sizeof entries);
}

bool caption_t::ondraw(eventinfo_t& ev)
{
    const xword_t w = getwidth(), h = getheight();
    if (w == 0)
        return true;
    const coutcell_t blank = ev.display->getcell(ev.pos, 1, ' ');
    vector_t lines;
    // The text is split again at each draw, with line i going to row i. Lines beyond the height
    // are not drawn, and rows beyond the last line stay blank.
    const xword_t count = m_text.tokenize(cuitokens(1), false, lines);
    const string_t centre = cuitokens(2);
    canvas_t row(1, w);
    for (xword_t i = 0; i < h; ++i) {
        row.fillall(blank);
        string_t line;
        if (i < count && lines.geteltat(lines.getlbound() + i, lvalue_t(line), true) && line.getlength() != 0) {
            // Trimming comes first, so the centring mark is recognised even after leading blanks.
            // A line of blanks only is empty by then, hence the length test before line[0].
            line.trimin(cuitokens(3));
            const bool centred = line.getlength() != 0 && line[0] == centre[0];
            if (centred)
                line.ltrimin(centre);
            // Cutting the line to the width first keeps the unsigned w - length from wrapping. A
            // centred line of 5 characters in 12 columns starts at column 3.
            if (line.getlength() > w)
                line = string_t(line, 0, w);
            row.puttextcol(centred ? (w - line.getlength()) / 2 : 0, blank, line);
        }
        ev.display->putcanvas(ev.pos, rect_t(0, xint_t(i), xint_t(w), xint_t(i + 1)), row);
    }
    return true;
}

// label_t

label_t::label_t(const label_t& o) : view_t(o), m_flags(o.m_flags), m_peer(o.m_peer), m_title(o.m_title)
{
    initlabel();
}

label_t::label_t(const rect_t& bounds, const cmdtext_t& title, const string_t& peer)
    : view_t(bounds), m_peer(peer), m_title(title)
{
    initlabel();
}

void label_t::initlabel()
{
    // The label itself is not selectable; its key passes the selection on to the peer.
    setoption(vo_postevent, true);
    setoption(vo_selectable, false);
}

const label_t& label_t::sample()
{
    static const label_t s;
    return s;
}

palette_t label_t::getpalette(const paltheme_t&) const
{
    static const char entries[] = {0, 7, 8, 9, 9};
    return bytepalette(entries, sizeof entries);
}

// The peer is looked up by name at each use and no position is stored, so a name changed by
// setpeer counts from the next event. Both callers handle nil, the result when no sibling is
// found.
pos_t label_t::findpeer(const eventinfo_t& ev) const { return ev.display->findview(ev.pos, m_peer, fam_sibling); }

bool label_t::onkeydown(eventinfo_t& ev)
{
    if (!comparekeys(ev, m_title.getkey()))
        return false;
    const pos_t peer = findpeer(ev);
    if (peer.isnil())
        return false;
    // The key is consumed only if the peer can take the selection. For a disabled or unselectable
    // peer it is reported as not handled.
    const view_t& v = ev.display->viewat(peer);
    if (v.isdisabled() || !v.getoption(vo_selectable))
        return false;
    ev.display->select(peer);
    return true;
}

bool label_t::onnotifyex(eventinfo_t& ev)
{
    // Only nfy_after reaches trackpeer; other notifications are left unhandled.
    return ev.event->getdetail().words[0] == nfy_after && trackpeer(ev);
}

bool label_t::trackpeer(eventinfo_t& ev)
{
    const pos_t peer = findpeer(ev);
    // The sender is compared as a number with the peer's position, so events of other siblings are
    // ignored.
    if (peer.isnil() || ev.event->getsender() != peer.getascard())
        return false;
    pair_t pair;
    cinevent_t routed;
    // The event the peer received is the head of a pair in the result. Each step must succeed
    // before the next, or the notification is left unhandled.
    if (!ev.result->hasdata() || !ev.result->getvalue(lvalue_t(pair), true) ||
        !pair.getheadval(lvalue_t(routed), true))
        return false;
    if (routed.getkind() == cin_action) {
        const xword_t code = routed.getdetail().words[0];
        if (code == nfy_focusgot || code == nfy_focuslost) {
            // The flag must change before the redraw, since ondraw picks its colours and marker
            // from it. Other events of the peer leave the label as it is.
            setflag(lf_lit, code == nfy_focusgot);
            drawview(ev);
        }
    }
    return true;
}

bool label_t::ondraw(eventinfo_t& ev)
{
    const xword_t w = getwidth();
    if (w == 0 || getheight() == 0)
        return true;
    display_t& d = *ev.display;
    const bool lit = (m_flags & lf_lit) != 0;
    const coutcell_t cell = d.getcell(ev.pos, lit ? 2 : 1, ' ');
    const coutcell_t hot = d.getcell(ev.pos, lit ? 4 : 3, ' ');
    canvas_t row(1, w);
    row.fillall(cell);
    coutcell_t marker;
    if (m_title.getlength() != 0 && d.mapres(cr_marker, marker))
        row.putaltcol(0, cell, m_title, coutcell_t(hot, marker.getch()), w);
    string_t markers;
    if (d.getstyle(1) && d.mapres(tr_markers, markers)) {
        // The marker replaces whatever the title put in column 0, and is left out when the
        // resource is too short.
        const xword_t i = lit ? 0 : 4;
        if (markers.isindex(i))
            row.putchcol(0, markers[i], 1);
    }
    d.putcanvas(ev.pos, rect_t(0, 0, xint_t(w), 1), row);
    return true;
}

// notice_t

notice_t::notice_t(const rect_t& bounds, const string_t& text) : scroller_t(bounds, 0)
{
    initnotice();
    settext(text);
}

void notice_t::initnotice()
{
    setdelta(0, 0);
    setgrowmode(12, true);
}

const notice_t& notice_t::sample()
{
    static const notice_t s;
    return s;
}

// Lines are split and measured once here, for ondraw and recalclimit to share. Unlike a caption's,
// they are not trimmed, so blanks count towards the width: the lines " ab" and "abcd" give a range
// of 4 by 2.
void notice_t::settext(const string_t& text)
{
    m_text = text;
    m_lines = vector_t();
    text.tokenize(caption_t::cuitokens(1), false, m_lines);
    // Starting again from 0 lets the range shrink when the new text is narrower.
    m_width = 0;
    string_t line;
    for (xword_t i = 0; i < m_lines.getcount(); ++i)
        if (m_lines.geteltat(m_lines.getlbound() + i, lvalue_t(line), true))
            m_width = std::max(m_width, line.getlength());
}

bool notice_t::recalclimit(eventinfo_t&, rsize_t& limit)
{
    limit = rsize_t(m_width, m_lines.getcount());
    return true;
}

bool notice_t::ondraw(eventinfo_t& ev)
{
    const xword_t w = getwidth(), h = getheight();
    if (w == 0)
        return true;
    const coutcell_t blank = ev.display->getcell(ev.pos, 1, ' ');
    const xword_t dx = getdx(), dy = getdy();
    canvas_t row(1, w);
    string_t line;
    for (xword_t i = 0; i < h; ++i) {
        row.fillall(blank);
        // The line number is narrowed to xword_t only after it has been found to be below the line
        // count.
        const ucard_t n = ucard_t(dy) + i;
        // Testing dx against the length keeps the subtraction from wrapping. With dx = 5 and w =
        // 10, a line of 12 characters shows 7, one of 8 shows 3, and one of 5 leaves the row
        // blank.
        if (n < m_lines.getcount() && m_lines.geteltat(m_lines.getlbound() + xword_t(n), lvalue_t(line), true) &&
            dx < line.getlength())
            row.puttextcol(0, blank, string_t(line, dx, std::min(w, line.getlength() - dx)));
        ev.display->putcanvas(ev.pos, rect_t(0, xint_t(i), xint_t(w), xint_t(i + 1)), row);
    }
    return true;
}

// shellview_t

shellview_t::shellview_t(const rect_t& bounds, xword_t capacity) : scroller_t(bounds, 0), m_capacity(capacity)
{
    initshellview();
}

void shellview_t::initshellview()
{
    setstate(vs_caret, true);
    setgrowmode(12, true);
    setlimit(0, 1);
    setcaret(point_t(0, 0));
}

const shellview_t& shellview_t::sample()
{
    static const shellview_t s;
    return s;
}

bool shellview_t::hasroom(xword_t count) const
{
    // With a capacity of 8, head 6 and tail 2 use 4 slots and leave 4; once wrapped, head 1 and
    // tail 5 also leave 4. The strict comparison then admits 3 but not 4, because a completely
    // full ring would have head equal to tail and look empty.
    const xword_t free = m_head >= m_tail ? m_capacity - (m_head - m_tail) : m_tail - m_head;
    return count < free;
}

// With a capacity of 8, index 7 is followed by 0.
void shellview_t::bufinc(xword_t& index) const { index = index + 1 >= m_capacity ? 0 : index + 1; }

// The reverse step: with a capacity of 8, index 0 goes back to 7.
void shellview_t::bufdec(xword_t& index) const { index = index == 0 ? m_capacity - 1 : index - 1; }

} // namespace brm
