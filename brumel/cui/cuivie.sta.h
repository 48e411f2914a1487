// cuivie.sta: status bars. A row of command items (a key and an action,
// hot letters marked), each posting its command when pressed with the
// mouse or when its key arrives; disabled commands are drawn in their own
// colour and cannot be triggered. While an item of the bar's help context
// is held down, its hint shows after the items (one-row bar) or on the
// second row. The bar redraws when the enabled commands change.
#pragma once

#include "brumel/cui/cuicon.h"

namespace brm {

// Status bar messages.
enum : xword_t { cmd_helpctx = 24 };

class statusbar_t : public view_t {
public:
    BRM_SELFDESC(tid_statusbar, override)

    statusbar_t() = default;
    statusbar_t(const statusbar_t&) = default;
    // The list is taken over; a created list must hold cmditem_t.
    statusbar_t(const rect_t& bounds, const dlist_t& items);
    statusbar_t(const rect_t& bounds, const statusbar_t& other);
    ~statusbar_t() override = default;
    statusbar_t& operator=(const statusbar_t&) = default;

    static const statusbar_t& sample();

    statusbar_t& append(const cmditem_t& item);
    statusbar_t& operator+=(const cmditem_t& item) { return append(item); }
    const dlist_t& getitems() const { return m_items; }
    const pos_t& getpressed() const { return m_pressed; }

    palette_t getpalette(const paltheme_t& theme) const override;

protected:
    bool onkeydown(eventinfo_t& ev) override;
    bool onmousedown(eventinfo_t& ev) override;
    bool onnotifyex(eventinfo_t& ev) override;
    bool oncommandex(eventinfo_t& ev) override;
    bool ondraw(eventinfo_t& ev) override;

    pos_t findmitem(eventinfo_t& ev) const;
    pos_t findkitem(eventinfo_t& ev, xword_t& cmd) const;
    void drawselect(eventinfo_t& ev, const pos_t& pressed);

private:
    const cmditem_t& itemat(const pos_t& p) const;

    pos_t m_pressed;
    dlist_t m_items;
};

statusbar_t& operator+(statusbar_t& bar, const cmditem_t& item);

} // namespace brm
