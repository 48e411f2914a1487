// cuivie.frm: frames and windows. A window is a movable, resizable,
// closable view with a title and a number; when it is inserted it makes
// its border, a frame, as its back-most child. The frame draws the border
// (double while the window is active, single otherwise, in the boxes'
// colour while it is dragged), the title, the number, the close and zoom
// boxes and the resize corner, outlines the framed views inside the
// window, and turns presses on them into commands posted to the window.
#pragma once

#include "brumel/cui/cuicon.h"

namespace brm {

// Frame style bits.
enum : xword_t { fs_movable = 0x1, fs_resizable = 0x2, fs_zoombox = 0x8, fs_closebox = 0x20 };

// Window commands and queries.
enum : xword_t {
    cmd_selectnum = 15,
    cmd_close = 16,
    cmd_maximize = 17,
    cmd_minimize = 18,
    cmd_restore = 19,
    cmd_drag = 20,
    qry_number = 11,
    qry_title = 12,
};

class frame_t : public view_t {
public:
    BRM_SELFDESC(tid_frame, override)

    frame_t() = default;
    frame_t(const frame_t&) = default;
    frame_t(const rect_t& bounds, xword_t style) : view_t(bounds), m_style(style) {}
    ~frame_t() override = default;
    frame_t& operator=(const frame_t&) = default;

    static const frame_t& sample();

    xword_t getstyle() const { return m_style; }
    void setstyle(xword_t bits, bool on) { m_style = on ? m_style | bits : m_style & ~bits; }
    bool hasstyle(xword_t bits) const { return (m_style & bits) != 0; }
    bool hasallstyle(xword_t bits) const { return (m_style & bits) == bits; }

    palette_t getpalette(const paltheme_t& theme) const override;

protected:
    bool onmousedown(eventinfo_t& ev) override;
    bool onmousedrag(eventinfo_t& ev) override;
    bool onmousedblclk(eventinfo_t& ev) override;
    bool ondraw(eventinfo_t& ev) override;

    void drawframe(eventinfo_t& ev);
    // One row's line codes mapped to glyphs into the canvas.
    void frameline(xint_t row, xword_t offset, const coutcell_t& cell, const string_t& pattern,
                   const string_t& glyphs, canvas_t& canvas, eventinfo_t& ev) const;
    void dragframe(eventinfo_t& ev, xword_t kind);

private:
    // The owner's active state: a frame acts only for an active window.
    static bool isowneractive(const eventinfo_t& ev);
    static bool isownermaximized(const eventinfo_t& ev);
    bool zoom(eventinfo_t& ev);

    xword_t m_style = fs_movable | fs_closebox;
};

class window_t : public view_t {
public:
    BRM_SELFDESC(tid_window, override)

    window_t();
    window_t(const window_t&) = default;
    window_t(const rect_t& bounds, const string_t& title, xword_t number);
    ~window_t() override = default;
    window_t& operator=(const window_t&) = default;

    static const window_t& sample();

    const string_t& gettitle() const { return m_title; }
    xword_t getnumber() const { return m_number; }
    const rect_t& getrestbounds() const { return m_restore; }

    palette_t getpalette(const paltheme_t& theme) const override;

    // The first child that is exactly a frame; nil when there is none.
    static frame_p getframe(const eventinfo_t& ev);
    static xword_t getdragkind(const frame_t& frame);
    frame_p createframe(const rect_t& bounds) const;

    virtual bool dragwindow(eventinfo_t& ev);
    // Ends the modal loop with result, or takes the window out of the tree.
    virtual bool closewindow(eventinfo_t& ev, xword_t result);

protected:
    bool onkeydown(eventinfo_t& ev) override;
    bool onqueryex(eventinfo_t& ev) override;
    bool onnotifyex(eventinfo_t& ev) override;
    bool oncommandex(eventinfo_t& ev) override;

    void initwindow();

private:
    bool drag(eventinfo_t& ev, xword_t kind, bool bykeyboard);

    rect_t m_restore;
    xword_t m_number = 0;
    string_t m_title;
};

} // namespace brm
