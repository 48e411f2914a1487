// cuivie.btn: the button, a view that shows a title with hot letters on a
// raised face with a shadow and triggers its command when it is pressed:
// by the mouse, by Space while focused, by Enter as the default button, by
// Esc as the cancel button, or by its title's key. It draws itself
// disabled, and ignores input, while its command is disabled.
#pragma once

#include "brumel/cui/cuicon.h"

namespace brm {

class button_t : public view_t {
public:
    BRM_SELFDESC(tid_button, override)

    // Style bits.
    enum : xword_t { bs_default = 1, bs_cancel = 2, bs_sendsync = 4, bs_left = 8, bs_right = 16 };
    // Flag bits: drawn pressed; in a display.
    enum : xword_t { bf_pressed = 1, bf_attached = 2 };

    button_t() { initbutton(); }
    button_t(const button_t&) = default;
    button_t(const rect_t& bounds, const cmdtext_t& title, xword_t style);
    ~button_t() override = default;
    button_t& operator=(const button_t&) = default;

    static const button_t& sample();

    xword_t getstyle() const { return m_style; }
    void setstyle(xword_t style) { m_style = style; }
    bool hasstyle(xword_t bits) const { return (m_style & bits) != 0; }
    bool hasallstyle(xword_t bits) const { return (m_style & bits) == bits; }
    const cmdtext_t& getcmd() const { return m_title; }
    void setcmd(const cmdtext_t& title) { m_title = title; }

    palette_t getpalette(const paltheme_t& theme) const override;

protected:
    bool onkeydown(eventinfo_t& ev) override;
    bool onmousedown(eventinfo_t& ev) override;
    bool onnotifyex(eventinfo_t& ev) override;
    bool oncommandex(eventinfo_t& ev) override { return view_t::oncommandex(ev); }
    bool ondraw(eventinfo_t& ev) override;

    xword_t getflag() const { return m_flags; }
    void setflag(xword_t bits, bool on) { m_flags = on ? m_flags | bits : m_flags & ~bits; }
    bool iscmdactive(const eventinfo_t& ev) const { return ev.display->isenabled(m_title.getcmd()); }
    bool press(eventinfo_t& ev);
    void drawbtn(eventinfo_t& ev, bool pressed);
    void drawstate(eventinfo_t& ev, bool pressed);
    void drawtitle(eventinfo_t& ev, canvas_t& row, const coutcell_t& face, const coutcell_t& hot, bool pressed);
    void updatebtnui(eventinfo_t& ev);

private:
    void initbutton();

    xword_t m_style = 0;
    xword_t m_flags = 0;
    cmdtext_t m_title;
};

} // namespace brm
