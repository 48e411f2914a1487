// cuivie.txt: the text box, a one-line editor over a string of any length:
// a caret, a selection, insert and overwrite modes, horizontal scrolling
// with a mark at each end that has more text, and editing by keyboard and
// mouse. Enter and Esc are left to its owner; every other key that reaches
// it while focused is its own. It has no clipboard and no undo.
#pragma once

#include "brumel/cui/cuicon.h"

namespace brm {

class textbox_t : public view_t {
public:
    BRM_SELFDESC(tid_textbox, override)

    // Scroll directions.
    enum : xword_t { sd_none = 0, sd_left = 1, sd_right = 2 };
    // The state adjustments of update.
    enum : xword_t { up_selectall = 1, up_delsel = 2, up_caretinview = 3, up_caretwithin = 4 };

    textbox_t() { inittextbox(); }
    textbox_t(const textbox_t&) = default;
    textbox_t(const rect_t& bounds, const string_t& text);
    ~textbox_t() override = default;
    textbox_t& operator=(const textbox_t&) = default;

    static const textbox_t& sample();

    const string_t& gettext() const { return m_text; }
    // Caret, first and selection are brought within the new text and the
    // anchor is cleared, so that no later edit reads past its end.
    void settext(const string_t& text);

    int32_t getanchor() const { return m_anchor; }
    xword_t getcaretpos() const { return m_caret; }
    xword_t getfirst() const { return m_first; }
    xword_t getselstart() const { return m_selstart; }
    xword_t getselend() const { return m_selend; }
    bool hasselection() const { return m_selstart < m_selend; }
    bool canscroll(xword_t direction) const;
    static int32_t getdelta(xword_t direction);
    xword_t getdirection(const eventinfo_t& ev) const;
    xword_t getoffset(const eventinfo_t& ev) const;
    void update(xword_t kind);

    palette_t getpalette(const paltheme_t& theme) const override;

protected:
    bool ondraw(eventinfo_t& ev) override;
    bool onnotifyex(eventinfo_t& ev) override;
    bool onkeydown(eventinfo_t& ev) override;
    bool onmousedown(eventinfo_t& ev) override;
    bool onmousedrag(eventinfo_t& ev) override;
    bool onmousedblclk(eventinfo_t& ev) override;
    bool oncommandex(eventinfo_t& ev) override { return view_t::oncommandex(ev); }

    bool movecaret(eventinfo_t& ev);
    bool extendsel(eventinfo_t& ev);
    bool editinput(eventinfo_t& ev);
    void drawbox(eventinfo_t& ev);

private:
    void inittextbox();
    void select(xword_t from, xword_t to);
    void scrollby(xword_t direction);

    int32_t m_anchor = -1;
    xword_t m_caret = 0;
    xword_t m_first = 0;
    xword_t m_selstart = 0;
    xword_t m_selend = 0;
    string_t m_text;
};

} // namespace brm
