// adtcio: the console binding's events, waits, caret, geometry and copies.
#include "brumel/io/adtcio.h"

#include "brumel/text/adtdte.h"
#include "brumel/io/adtkbd.h"
#include "brumel/io/adtvdu.h"
#include "brumel/containers/adtvnt.h"
#include "brumel/platform/oscon.h"

#include <cstring>

namespace brm {

namespace {

// Moves events from a console's input stream into virtual hooks, and canvas cells to its output
// stream. The waits and loops rest on fetch, which reads one record, idles when there is none and
// lets transform veto device events; pump and loop then hand the event to dispatch. The screen
// calls turn page, row and column into a linear cell number using the current geometry, and blt
// seeks and writes there. Event and screen calls use the streams without a nil check, so the
// streams must be bound first.
constexpr xword_t ctl_cursor = 0;
constexpr xword_t ctl_cols = 1;
constexpr xword_t ctl_rows = 2;

buffer_t recordof(const cinevent_t& e)
{
    buffer_t b;
    b.loadfrom(&e, cinevent_t::recsize);
    return b;
}

} // namespace

conio_t::conio_t(xword_t rows, xword_t cols, xword_t recsz, xword_t bufsize, xword_t access, xword_t share,
                 const string_t& title)
{
    const terminal_p kbd(kbdterm_p(kbdterm_t(), false));
    const terminal_p vdu(vduterm_p(vduterm_t(rows, cols, title), false));
    streak_p in(streak_t(kbd, recsz, bufsize), false);
    streak_p out(streak_t(vdu, recsz, bufsize), false);
    out->setioflags(2, true);
    // The streams are bound only after both have opened, so a failure here or below leaves the
    // handles nil and isopened false. If the input is refused, the output opened first is closed
    // again.
    if (!out->createopen(access, share))
        return;
    if (!in->open(access, share)) {
        out->close();
        return;
    }
    setcinout(in, out);
}

const conio_t& conio_t::sample()
{
    static const conio_t s;
    return s;
}

// The nil tests must come first, since the later terms dereference the handles.
bool conio_t::isopened() const { return hascin() && hascout() && m_cin->isopened() && m_cout->isopened(); }

void conio_t::chkisopened() const
{
    if (!isopened())
        BRM_RAISE(err::notopen);
}

bool conio_t::idleloop() { return os_waitkbd(idlems); }

// By default loop ends after the first event it dispatches.
bool conio_t::endloop(xword_t&) { return true; }

// The base refuses to start, so loop returns code 0 without fetching unless a derived class
// overrides this.
bool conio_t::startloop(xword_t&) { return false; }

bool conio_t::transform(cinevent_t&) { return true; }

bool conio_t::dispatch(cinevent_t&, union_t&) { return true; }

// False means either that no event was waiting or that transform turned a device event down. In
// the second case the record has been read and event overwritten, so callers simply fetch again.
bool conio_t::fetch(cinevent_t& event)
{
    buffer_t buf;
    ucard_t n = 1;
    if (!m_cin->readbuf(buf, n) || n != 1 || buf.getsize() < cinevent_t::recsize) {
        idleloop();
        return false;
    }
    std::memcpy(static_cast<void*>(&event), buf.gethdl(), cinevent_t::recsize);
    // An empty read can hand out a blank record: nothing is waiting.
    if (event.getsource() == src_none) {
        idleloop();
        return false;
    }
    // Posted events skip the mouse position and transform, so they keep the where value their
    // poster set.
    if (event.getsource() != src_device)
        return true;
    if (event.getkind() == cin_mouse) {
        const cinmouse_t& m = cinmouse_t::of(event.getdetail());
        event.setwhere(m.x, m.y);
    }
    return transform(event);
}

bool conio_t::posthead(cinevent_t& event)
{
    // This changes the caller's event too. The new source is how fetch tells a posted event from
    // device input.
    event.setsource(src_head);
    ucard_t n = 1;
    return m_cin->rewritebuf(-1, -1, recordof(event), n) && n == 1;
}

bool conio_t::posttail(cinevent_t& event)
{
    event.setsource(src_tail);
    // Appending moves the stream position, so the reading position is saved here and put back
    // after the write.
    const finger_t saved = m_cin->getfinger();
    ucard_t n = 1;
    const bool wrote = m_cin->rseek(0) && m_cin->writebuf(recordof(event), n) && n == 1;
    // setfinger stands left of the && so that the position is restored even when the write failed.
    return m_cin->setfinger(saved) && wrote;
}

// Bypasses the input stream: dispatch has run by the time this returns. Unlike pump, it does not
// clear result first.
bool conio_t::sendsync(cinevent_t& event, union_t& result)
{
    event.setsource(src_sync);
    return dispatch(event, result);
}

bool conio_t::pump()
{
    cinevent_t event;
    union_t result;
    return pump(event, result);
}

bool conio_t::pump(cinevent_t& event, union_t& result)
{
    if (!fetch(event))
        return false;
    result = union_t();
    return dispatch(event, result);
}

// Fetches until an event matches both masks; kinds 6 with sources 0x100 accepts a key or mouse
// event from the device. With a result, each fetched event is dispatched, the matching one
// included; with null, events that do not match are read and dropped. A null limit waits without
// end.
bool conio_t::until(xword_t kinds, xword_t sources, const period_t* limit, cinevent_t& event, union_t* result)
{
    const date_t start = date_t::getnow(true);
    // A limit that has already run out returns before any event is consumed.
    if (limit && start.haselapsed(*limit))
        return false;
    for (;;) {
        if (fetch(event)) {
            if (result) {
                *result = union_t();
                dispatch(event, *result);
            }
            if ((event.getsource() & sources) && (event.getkind() & kinds))
                return true;
        }
        // Time is checked only between fetches, so an idle wait in fetch can carry the call past
        // its limit.
        if (limit && start.haselapsed(*limit))
            return false;
    }
}

bool conio_t::pumpuntil(xword_t kinds, xword_t sources)
{
    cinevent_t event;
    union_t result;
    return until(kinds, sources, nullptr, event, &result);
}

bool conio_t::pumpuntil(xword_t kinds, xword_t sources, const period_t& limit)
{
    cinevent_t event;
    union_t result;
    return until(kinds, sources, &limit, event, &result);
}

bool conio_t::pumpuntil(xword_t kinds, xword_t sources, const period_t& limit, cinevent_t& event, union_t& result)
{
    return until(kinds, sources, &limit, event, &result);
}

bool conio_t::waituntil(xword_t kinds, xword_t sources)
{
    cinevent_t event;
    return until(kinds, sources, nullptr, event, nullptr);
}

bool conio_t::waituntil(xword_t kinds, xword_t sources, const period_t& limit)
{
    cinevent_t event;
    return until(kinds, sources, &limit, event, nullptr);
}

bool conio_t::waituntil(xword_t kinds, xword_t sources, const period_t& limit, cinevent_t& event)
{
    return until(kinds, sources, &limit, event, nullptr);
}

// Waits for a full press, meaning down and then up, and returns with the releasing event in event.
// Both states start empty, so letting go of a key or button held since before the call does not
// end the wait.
bool conio_t::awaitany(presskind_t what, cinevent_t& event, const period_t* limit, bool dispatchothers)
{
    const date_t start = date_t::getnow(true);
    if (limit && start.haselapsed(*limit))
        return false;
    xword_t seen = 0;
    bool keydown = false;
    for (;;) {
        if (fetch(event)) {
            const bool device = event.getsource() == src_device;
            const bool mouse = event.getkind() == cin_mouse;
            const bool key = event.getkind() == cin_key;
            const bool looked = !dispatchothers || (device && (what == press_any     ? mouse || key
                                                               : what == press_button ? mouse
                                                                                      : key));
            // With dispatchothers, posted events and device events of kinds not waited for go to
            // dispatch, and their result is discarded.
            if (!looked) {
                union_t result;
                dispatch(event, result);
            } else if (what == press_button || (what == press_any && mouse)) {
                const xword_t c = cinmouse_t::of(event.getdetail()).buttons;
                if (c != seen) {
                    // True when a button held before is now up. Going from 1 to 3 adds a button
                    // and waits on; 3 to 2 gives 3 & ~2 = 1 and ends the wait.
                    if (seen & ~c)
                        return true;
                    seen = c;
                }
            } else if (cinkey_t::of(event.getdetail()).keyflags & kf_down) {
                // Only the fact that some key went down is kept, so the release that ends the wait
                // may belong to another key.
                keydown = true;
            } else if (keydown) {
                return true;
            }
        }
        if (limit && start.haselapsed(*limit))
            return false;
    }
}

bool conio_t::awaitpress(bool dispatchothers)
{
    cinevent_t event;
    return awaitany(press_any, event, nullptr, dispatchothers);
}

bool conio_t::awaitpress(cinevent_t& event, bool dispatchothers)
{
    return awaitany(press_any, event, nullptr, dispatchothers);
}

bool conio_t::awaitpress(cinevent_t& event, const period_t& limit, bool dispatchothers)
{
    return awaitany(press_any, event, &limit, dispatchothers);
}

bool conio_t::awaitbpress(bool dispatchothers)
{
    cinevent_t event;
    return awaitany(press_button, event, nullptr, dispatchothers);
}

bool conio_t::awaitbpress(cinevent_t& event, bool dispatchothers)
{
    return awaitany(press_button, event, nullptr, dispatchothers);
}

bool conio_t::awaitbpress(cinevent_t& event, const period_t& limit, bool dispatchothers)
{
    return awaitany(press_button, event, &limit, dispatchothers);
}

bool conio_t::awaitkpress(bool dispatchothers)
{
    cinevent_t event;
    return awaitany(press_key, event, nullptr, dispatchothers);
}

bool conio_t::awaitkpress(cinevent_t& event, bool dispatchothers)
{
    return awaitany(press_key, event, nullptr, dispatchothers);
}

bool conio_t::awaitkpress(cinevent_t& event, const period_t& limit, bool dispatchothers)
{
    return awaitany(press_key, event, &limit, dispatchothers);
}

// The control yields a list of row, column, small and visible; setcaret must append them in this
// same order. On failure some of the outputs may already be set.
bool conio_t::getcaret(xword_t& row, xword_t& col, bool& small, bool& visible)
{
    variant_t v;
    if (!m_cout->ioctlget(ctl_cursor, lvalue_t(&v, tid_variant)))
        return false;
    return v.getcount() >= 4 && v.getvalueat(0, lvalue_t(row), true) && v.getvalueat(1, lvalue_t(col), true) &&
           v.getvalueat(2, lvalue_t(small), true) && v.getvalueat(3, lvalue_t(visible), true);
}

bool conio_t::setcaret(xword_t row, xword_t col, bool small, bool visible)
{
    variant_t v;
    v.appendval(rvalue_t(row)).appendval(rvalue_t(col)).appendval(rvalue_t(small)).appendval(rvalue_t(visible));
    return m_cout->ioctlset(ctl_cursor, rvalue_t(&v, tid_variant));
}

// Asks the output on each call instead of caching, so positions follow the current geometry. A
// refusal gives 0.
xword_t conio_t::tellncols()
{
    xword_t n = 0;
    return m_cout->ioctlget(ctl_cols, lvalue_t(n)) ? n : 0;
}

xword_t conio_t::tellnrows()
{
    xword_t n = 0;
    return m_cout->ioctlget(ctl_rows, lvalue_t(n)) ? n : 0;
}

// Cells are numbered along rows, then pages. On 80 columns by 25 rows, page 1, row 2, column 5 is
// 5 + 80 * (2 + 25) = 2165.
ucard_t conio_t::tellcell(xword_t page, xword_t row, xword_t col)
{
    return col + ucard_t(tellncols()) * (row + ucard_t(page) * tellnrows());
}

// The inverse of tellcell: with 2000 cells a page, 2165 gives page 1 and remainder 165, hence row
// 2, column 5.
xword_t conio_t::tellpage(ucard_t cell, xword_t& row, xword_t& col)
{
    const xword_t cols = tellncols();
    const ucard_t n = ucard_t(tellnrows()) * cols;
    // Guards the divisions below when the geometry is refused; row and col are then left
    // untouched.
    if (n == 0)
        return canvas_t::none;
    row = xword_t(cell % n / cols);
    col = xword_t(cell % n % cols);
    return xword_t(cell / n);
}

bool conio_t::seekset(ucard_t cell) { return m_cout->fseek(cell); }

bool conio_t::seekget(xword_t& cell)
{
    // The stream position counts bytes, while seekset takes cells, hence the division by the cell
    // size.
    const ucard_t c = m_cout->getfinger().getpos() / coutcell_t::cellsize;
    if (c > 0xFFFFFFFFull)
        return false;
    cell = xword_t(c);
    return true;
}

bool conio_t::seekget(xword_t& page, xword_t& row, xword_t& col)
{
    xword_t cell = 0;
    if (!seekget(cell))
        return false;
    page = tellpage(cell, row, col);
    return page != canvas_t::none;
}

bool conio_t::paint() { return m_cout->flush(true); }

// Copies one unbroken run of cells, with no notion of a rectangle. It succeeds only if the whole
// count was written, and it moves the output position.
bool conio_t::blt(const canvas_t& canvas, ucard_t from, ucard_t count, ucard_t to)
{
    buffer_t buf;
    std::vector<coutcell_t> cells;
    cells.reserve(size_t(count));
    // The high half of from goes into the first part of the position and the low half into the
    // second.
    pos_t pos(xword_t(from >> 32), xword_t(from));
    for (ucard_t k = 0; k < count; ++k)
        cells.push_back(canvas.getcellat(pos, true));
    buf.loadfrom(cells.data(), xword_t(cells.size() * coutcell_t::cellsize));
    ucard_t n = count;
    return seekset(to) && m_cout->writebuf(buf, n) && n == count;
}

// The run is linear, so rows line up only if canvas and screen have equal widths; a 40-column
// canvas puts two of its rows on each 80-column screen row.
bool conio_t::bltcanvas(const canvas_t& canvas)
{
    return blt(canvas, 0, ucard_t(canvas.getpagecount()) * canvas.getrowcount() * canvas.getcolcount(), 0);
}

// Reads from the first cell of the canvas's selected page, whatever row and column are selected;
// page is the target on the screen.
bool conio_t::bltpage(const canvas_t& canvas, xword_t page, xword_t npages)
{
    const ucard_t n = ucard_t(npages) * canvas.getrowcount() * canvas.getcolcount();
    return blt(canvas, canvas.tellcell(canvas.getselpage(), 0, 0), n, tellcell(page, 0, 0));
}

// Reads from column 0 of the selected row, and the count uses the canvas's width, not the
// screen's.
bool conio_t::blthline(const canvas_t& canvas, xword_t page, xword_t row, xword_t nrows)
{
    const ucard_t n = ucard_t(nrows) * canvas.getcolcount();
    return blt(canvas, canvas.tellcell(canvas.getselpage(), canvas.getselrow(), 0), n, tellcell(page, row, 0));
}

bool conio_t::bltpoint(const canvas_t& canvas, xword_t page, xword_t row, xword_t col, xword_t n)
{
    return blt(canvas, canvas.tell(), n, tellcell(page, row, col));
}

bool conio_t::bltvline(const canvas_t& canvas, xword_t page, xword_t col, xword_t n)
{
    for (xword_t r = 0; r < canvas.getrowcount(); ++r)
        if (!blt(canvas, canvas.tell(), n, tellcell(page, r, col)))
            return false;
    return true;
}

// Both corners are included and everything between them in cell order is written, not a box. On 80
// columns, row 1 column 2 to row 2 column 3 of page 0 is cells 82 to 163, so 82 cells.
bool conio_t::bltregion(const canvas_t& canvas, xword_t page1, xword_t row1, xword_t col1, xword_t page2, xword_t row2,
                        xword_t col2)
{
    const ucard_t g = tellcell(page1, row1, col1);
    const ucard_t h = tellcell(page2, row2, col2);
    // Must come before the unsigned subtraction below, which would wrap if the end lay before the
    // start.
    if (h < g)
        return false;
    return blt(canvas, canvas.tell(), h - g + 1, g);
}

// Runs a derived class's event loop; startloop and endloop can each set the code it returns.
xword_t conio_t::loop()
{
    xword_t code = 0;
    if (!startloop(code))
        return code;
    cinevent_t event;
    for (;;) {
        if (!fetch(event))
            continue;
        union_t result;
        dispatch(event, result);
        // Asked only after a dispatch, so endloop cannot stop the loop while no events arrive.
        if (endloop(code))
            return code;
    }
}

bias_t conio_t::comparewith(const conio_t& o) const
{
    const bias_t b = m_cin.comparewith(o.m_cin);
    return b.eq() ? m_cout.comparewith(o.m_cout) : b;
}

} // namespace brm
