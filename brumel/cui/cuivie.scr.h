// cuivie.scr: scroll bars and scrollers. A bar shows where a value lies in
// a range and changes it by keys, the wheel, presses on its arrows and page
// areas and by dragging its thumb; it announces each value to its owner
// with notification 17. A scroller owns a scroll offset (delta) and its
// largest value (limit), makes its bars as siblings beside itself, gives
// them their parameters with command 23 and follows what they announce.
// Bars and scrollers never call each other: they find each other by name
// and talk through the display.
#pragma once

#include "brumel/cui/cuicon.h"

namespace brm {

// Message codes of the bars.
enum : xword_t { cmd_scroll = 23, nfy_scrolled = 17 };

// A bar's parameters.
struct scbdata_t {
    xword_t min = 0;
    xword_t max = 0;
    xword_t value = 0;
    xword_t page = 1;
    xword_t step = 1;
};

// The part of a bar an input addresses.
enum scbpart_t : xword_t {
    sp_none = 0,
    sp_thumb = 1,
    sp_left = 2,
    sp_right = 3,
    sp_up = 4,
    sp_down = 5,
    sp_pageleft = 6,
    sp_pageright = 7,
    sp_pageup = 8,
    sp_pagedown = 9,
    sp_end = 10,
    sp_home = 11,
};

// What mouse tracking works on, in the bar's local coordinates.
struct scrollctx_t {
    rect_t extent;
    xword_t thumb = 0;
    xword_t last = 0;
    point_t pointer;
};

// Style bits of bars and scrollers.
enum : xword_t { sb_horz = 1, sb_vert = 2 };

class scrollbar_t : public view_t {
public:
    BRM_SELFDESC(tid_scrollbar, override)

    scrollbar_t();
    scrollbar_t(const scrollbar_t&) = default;
    // Placed beside owner by its adjustsb, with a page of the bar's length
    // and a maximum of twice that.
    scrollbar_t(const view_t& owner, xword_t style);
    scrollbar_t(const rect_t& bounds, xword_t style, const scbdata_t& params);
    ~scrollbar_t() override = default;
    scrollbar_t& operator=(const scrollbar_t&) = default;

    static const scrollbar_t& sample();
    static scbdata_t getstdparams() { return scbdata_t(); }

    xword_t getstyle() const { return m_style; }
    void setstyle(xword_t bits, bool on) { m_style = on ? m_style | bits : m_style & ~bits; }
    bool hasstyle(xword_t bits) const { return (m_style & bits) != 0; }
    bool hasallstyle(xword_t bits) const { return (m_style & bits) == bits; }
    bool isvert() const { return hasstyle(sb_vert); }
    bool ishorz() const { return hasstyle(sb_horz); }

    const scbdata_t& getparams() const { return m_params; }
    xword_t getvalue() const { return m_params.value; }
    // Stores the numbers with min and max in order; the value as it is.
    void setparams(const scbdata_t& p);

    palette_t getpalette(const paltheme_t& theme) const override;
    virtual bool onscroll(eventinfo_t& ev);

    // The length the arithmetic works on (at least 3), the thumb cell of
    // the value (within 1 to length - 2), and the value after an action.
    xword_t getthumbsize() const;
    xword_t getthumbpos() const;
    xword_t getscrollvalue(xword_t part) const;
    // The value a thumb on cell c stands for.
    xword_t getcellvalue(xword_t c) const;
    xword_t getpartcode(bool vertical, const scrollctx_t& ctx) const;
    xword_t getpartcode(bool vertical, gesture_t gesture) const;

protected:
    bool onkeydown(eventinfo_t& ev) override;
    bool onmousedown(eventinfo_t& ev) override;
    bool onmousewheelup(eventinfo_t& ev) override { return wheel(ev, true, sp_up); }
    bool onmousewheeldn(eventinfo_t& ev) override { return wheel(ev, true, sp_down); }
    bool onmousewheellt(eventinfo_t& ev) override { return wheel(ev, false, sp_left); }
    bool onmousewheelrt(eventinfo_t& ev) override { return wheel(ev, false, sp_right); }
    bool oncommandex(eventinfo_t& ev) override;
    bool ondraw(eventinfo_t& ev) override;

    bool dragthumb(eventinfo_t& ev, scrollctx_t& ctx);
    bool drawvalue(eventinfo_t& ev, xword_t value);
    void drawthumb(eventinfo_t& ev, xword_t thumb);
    void drawhorz(eventinfo_t& ev, xword_t thumb) { drawline(ev, thumb, false); }
    void drawvert(eventinfo_t& ev, xword_t thumb) { drawline(ev, thumb, true); }
    // The parameters a command carries: a variant of five words in the
    // order min, max, page, step, value.
    static bool decode(const union_t& u, scbdata_t& out);

private:
    void initscrollbar();
    bool wheel(eventinfo_t& ev, bool vertical, xword_t part);
    void drawline(eventinfo_t& ev, xword_t thumb, bool vertical);
    // The pointer's cell along the bar.
    xword_t along(const point_t& p) const { return xword_t(isvert() ? p.gety() : p.getx()); }

    xword_t m_style = 0;
    scbdata_t m_params;
};

// Blocks a view's drawing for a scope.
class updateblock {
public:
    updateblock(view_t& view, const eventinfo_t&) : m_view(view) { m_view.blockupdates(true); }
    ~updateblock() { m_view.blockupdates(false); }
    updateblock(const updateblock&) = delete;
    updateblock& operator=(const updateblock&) = delete;

private:
    view_t& m_view;
};

class scroller_t : public view_t {
public:
    BRM_SELFDESC(tid_scroller, override)

    scroller_t();
    scroller_t(const scroller_t&) = default;
    scroller_t(const rect_t& bounds, xword_t style);
    ~scroller_t() override = default;
    scroller_t& operator=(const scroller_t&) = default;

    static const scroller_t& sample();

    xword_t getstyle() const { return m_style; }
    void setstyle(xword_t bits, bool on) { m_style = on ? m_style | bits : m_style & ~bits; }
    bool hasstyle(xword_t bits) const { return (m_style & bits) != 0; }
    bool hasallstyle(xword_t bits) const { return (m_style & bits) == bits; }

    palette_t getpalette(const paltheme_t& theme) const override;
    bool createwidgets(eventinfo_t& ev) override;
    void destroywidgets(eventinfo_t& ev) override { view_t::destroywidgets(ev); }

    virtual bool onscrolled(eventinfo_t& ev);
    virtual bool calibrate(eventinfo_t& ev);
    virtual bool xcalibrate(eventinfo_t& ev, scbdata_t& data);
    virtual bool ycalibrate(eventinfo_t& ev, scbdata_t& data);
    // The content's limit; the scroller itself has none.
    virtual bool recalclimit(eventinfo_t&, rsize_t&) { return false; }

    const rsize_t& getdelta() const { return m_delta; }
    const rsize_t& getlimit() const { return m_limit; }

    // Asks the bars for new offsets; the delta follows their answers.
    bool xscroll(eventinfo_t& ev, xword_t x);
    bool yscroll(eventinfo_t& ev, xword_t y);
    bool scroll(eventinfo_t& ev, xword_t x, xword_t y);

protected:
    bool onnotifyex(eventinfo_t& ev) override;
    bool oncommandex(eventinfo_t& ev) override { return view_t::oncommandex(ev); }
    bool onboundsupd(eventinfo_t& ev) override { return calibrate(ev); }

    xword_t getdx() const { return m_delta.getwidth(); }
    xword_t getdy() const { return m_delta.getheight(); }
    xword_t getlx() const { return m_limit.getwidth(); }
    xword_t getly() const { return m_limit.getheight(); }
    void setdx(xword_t v) { m_delta.setwidth(v); }
    void setdy(xword_t v) { m_delta.setheight(v); }
    void setlx(xword_t v) { m_limit.setwidth(v); }
    void setly(xword_t v) { m_limit.setheight(v); }
    void setdelta(xword_t x, xword_t y) { m_delta.setsize(x, y); }
    void setlimit(xword_t x, xword_t y) { m_limit.setsize(x, y); }

    // Gives the bars their parameters: both, or only the one that sent
    // the current event.
    bool setsbdata(eventinfo_t& ev, bool all);
    static bool updatebar(eventinfo_t& ev, const pos_t& bar, xword_t value);
    static bool updatebar(eventinfo_t& ev, const pos_t& bar, const scbdata_t& data);

private:
    rsize_t m_delta;
    rsize_t m_limit;
    xword_t m_style = 0;
};

} // namespace brm
