// cuivie.msg: the display's message and input boxes, built from a dialog,
// a caption, buttons and a text box and run modally.
#include "brumel/cui/cuivie.btn.h"
#include "brumel/cui/cuivie.cap.h"
#include "brumel/cui/cuivie.dlg.h"
#include "brumel/cui/cuivie.txt.h"

#include <algorithm>

namespace brm {

namespace {

constexpr xword_t msgwidth = 40;
constexpr xword_t inputwidth = 50;
constexpr xword_t maxheight = 12;
constexpr xword_t buttonwidth = 10;
constexpr xword_t buttonstep = 12;
constexpr xword_t standardbuttons = 7;

xword_t countlines(const string_t& text)
{
    xword_t n = 0;
    for (xword_t i = 0; i < text.getlength(); ++i)
        n += text[i] == '\n';
    return n;
}

// No and Cancel cancel, Yes and OK are defaults, the others plain.
xword_t buttonkind(xword_t res)
{
    switch (res) {
    case dr_no:
    case dr_cancel: return button_t::bs_cancel;
    case dr_yes:
    case dr_ok: return button_t::bs_default;
    default: return 0;
    }
}

// A dialog of the given size centred on the console, in front of parent.
pos_t adddialog(display_t& d, const pos_t& parent, const string_t& title, xword_t width, xword_t height)
{
    const xword_t cols = d.tellncols(), rows = d.tellnrows();
    const xint_t x = cols > width ? xint_t((cols - width) / 2) : 0;
    const xint_t y = rows > height ? xint_t((rows - height) / 2) : 0;
    dialog_t dlg(rect_t(x, y, x + xint_t(width), y + xint_t(height)), title, 0);
    dlg.setgrowmode(31, false);
    return d.addtopmost(view_p(dlg, false), parent);
}

pos_t addbutton(display_t& d, const pos_t& dlg, xword_t res, const rect_t& r)
{
    cmdtext_t title;
    if (!d.mapres(dlgres_t(res), title))
        return pos_t();
    return d.addtopmost(view_p(button_t(r, title, buttonkind(res)), false), dlg);
}

} // namespace

xword_t display_t::messagebox(const pos_t& parent, const string_t& title, const string_t& text, xword_t buttons)
{
    xword_t count = 0;
    for (xword_t k = 0; k < standardbuttons; ++k)
        count += (buttons >> k) & 1;
    // A row that does not fit widens the box up to the console's width and
    // then closes up its buttons, so that every button lies inside the box.
    const xword_t cols = std::max(tellncols(), msgwidth);
    const xword_t width = std::clamp(buttonstep * count + 4, msgwidth, cols);
    xword_t step = buttonstep;
    if (count > 1 && buttonstep * (count - 1) + buttonwidth > width)
        step = (width - buttonwidth) / (count - 1);
    const xword_t row = count == 0 ? 0 : step * (count - 1) + buttonwidth;
    const xword_t height = std::min(maxheight, countlines(text) + 7);
    const pos_t dlg = adddialog(*this, parent, title, width, height);
    if (dlg.isnil())
        return 32;
    const xint_t w = xint_t(width), h = xint_t(height);
    addtopmost(view_p(caption_t(rect_t(2, 2, w - 2, h - 3), text), false), dlg);
    xint_t x = step == buttonstep ? xint_t((width - std::min(width, buttonstep * count)) / 2)
                                  : xint_t((width - row) / 2);
    for (xword_t k = 0; k < standardbuttons; ++k)
        if ((buttons >> k) & 1)
            if (addbutton(*this, dlg, k + 1, rect_t(x, h - 3, x + xint_t(buttonwidth), h - 1)).isnotnil())
                x += xint_t(step);
    seltopchild(dlg);
    const xword_t result = showmodal(dlg);
    remove(dlg);
    return result;
}

xword_t display_t::inputbox(const pos_t& parent, const string_t& title, const string_t& text, xword_t,
                            string_t& value)
{
    const xword_t height = std::min(maxheight, countlines(text) + 8);
    const pos_t dlg = adddialog(*this, parent, title, inputwidth, height);
    if (dlg.isnil())
        return 32;
    const xint_t w = xint_t(inputwidth), h = xint_t(height);
    addtopmost(view_p(caption_t(rect_t(2, 2, w - 2, h - 5), text), false), dlg);
    const pos_t box = addtopmost(view_p(textbox_t(rect_t(2, h - 5, w - 2, h - 4), value), false), dlg);
    addbutton(*this, dlg, dr_ok, rect_t(w - 24, h - 3, w - 14, h - 1));
    addbutton(*this, dlg, dr_cancel, rect_t(w - 12, h - 3, w - 2, h - 1));
    select(box);
    const xword_t result = showmodal(dlg);
    value = static_cast<const textbox_t&>(viewat(box)).gettext();
    remove(dlg);
    return result;
}

} // namespace brm
