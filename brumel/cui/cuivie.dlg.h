// cuivie.dlg: dialogs, backgrounds and desk views. A dialog is a window
// whose standard buttons close it with a result and whose Tab keys walk
// its controls. A background repeats one cell over its area. The desk is
// the view an application's windows live under: it makes the optional
// bars and background as its first children, keeps the area between the
// bars, tiles and cascades its windows, selects one by Alt and its digit,
// and holds the palettes at the top of the colour chain.
#pragma once

#include "brumel/cui/cuivie.frm.h"
#include "brumel/cui/cuivie.mnu.h"
#include "brumel/cui/cuivie.sta.h"

namespace brm {

// Desk commands.
enum : xword_t {
    cmd_background = 13,
    cmd_selnext = 9,
    cmd_selprev = 10,
    cmd_cascade = 11,
    cmd_tile = 12,
    cmd_endwith = 35,
};

// Desk style bits.
enum : xword_t { ds_background = 0x1, ds_menubar = 0x2, ds_statusbar = 0x4, ds_widetile = 0x8 };

class dialog_t : public window_t {
public:
    BRM_SELFDESC(tid_dialog, override)

    dialog_t() = default;
    dialog_t(const dialog_t&) = default;
    dialog_t(const rect_t& bounds, const string_t& title, xword_t number) : window_t(bounds, title, number) {}
    ~dialog_t() override = default;
    dialog_t& operator=(const dialog_t&) = default;

    static const dialog_t& sample();

    palette_t getpalette(const paltheme_t& theme) const override;

protected:
    bool onkeydown(eventinfo_t& ev) override;
    bool oncommandex(eventinfo_t& ev) override;
};

class background_t : public view_t {
public:
    BRM_SELFDESC(tid_background, override)

    background_t();
    background_t(const background_t&) = default;
    background_t(const rect_t& bounds, const coutcell_t& pattern);
    ~background_t() override = default;
    background_t& operator=(const background_t&) = default;

    static const background_t& sample();

    const coutcell_t& getpattern() const { return m_pattern; }

    palette_t getpalette(const paltheme_t& theme) const override;

protected:
    bool ondraw(eventinfo_t& ev) override;
    bool oncommandex(eventinfo_t& ev) override;

private:
    void initbackground();

    coutcell_t m_pattern;
};

class deskview_t : public view_t {
public:
    BRM_SELFDESC(tid_deskview, override)

    deskview_t() = default;
    deskview_t(const deskview_t&) = default;
    deskview_t(const rect_t& bounds, xword_t style);
    ~deskview_t() override = default;
    deskview_t& operator=(const deskview_t&) = default;

    static const deskview_t& sample();

    const rect_t& getdeskarea() const { return m_area; }
    xword_t getstyle() const { return m_style; }
    bool hasstyle(xword_t bits) const { return (m_style & bits) != 0; }
    void setstyle(xword_t bits, bool on) { m_style = on ? m_style | bits : m_style & ~bits; }

    palette_t getpalette(const paltheme_t& theme) const override;
    bool createwidgets(eventinfo_t& ev) override;

    // The bars are made only by a derived desk.
    virtual menubar_p createmenubar(const rect_t& r);
    virtual statusbar_p createstatusbar(const rect_t& r);
    virtual background_p createbackground(const rect_t& r);

    struct tilectx_t {
        view_p last;
        xword_t columns = 0;
        xword_t rows = 0;
        xword_t index = 0;
        xword_t count = 0;
        xword_t remainder = 0;
    };

protected:
    static xword_t isqr(xword_t a);
    static void mosteqdiv(xword_t n, xword_t& smaller, xword_t& larger);
    static xint_t dividerloc(xint_t low, xint_t high, xword_t parts, xword_t k);
    static rect_t calctilerect(xword_t index, const rect_t& area, const tilectx_t& ctx);

    xword_t getntileable(eventinfo_t& ev, tilectx_t& ctx) const;
    void tilewnd(eventinfo_t& ev);
    void cascadewnd(eventinfo_t& ev);
    void dotile(eventinfo_t& ev, tilectx_t& ctx, const rect_t& area);
    void docascade(eventinfo_t& ev, tilectx_t& ctx, const rect_t& area);

    bool onkeydown(eventinfo_t& ev) override;
    bool onqueryex(eventinfo_t& ev) override;
    bool oncommandex(eventinfo_t& ev) override;
    bool onidle(eventinfo_t& ev) override;

private:
    // Puts the area in the event's result.
    bool answerarea(eventinfo_t& ev) const;

    rect_t m_area;
    xword_t m_style = 0;
};

} // namespace brm
