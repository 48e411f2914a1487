// cuilbx: the list box, a scroller over a vector of keyed string items shown
// in one column or in several columns side by side, with an optional check
// box or radio mark before each item. Items carry an enabled and a selected
// flag; the box keeps a focus item that keys and presses move and tells its
// owner of focus moves (notification 15) and presses (16). Every item read
// and write goes through six virtual operations, so a derived box may keep
// its items elsewhere. Enter and Esc are left to its owner.
#pragma once

#include "brumel/text/adtsid.h"
#include "brumel/core/adtvec.h"
#include "brumel/cui/cuivie.scr.h"

namespace brm {

// Notifications a list box sends its owner, carrying its focus index.
enum : xword_t { nfy_itempicked = 15, nfy_itempressed = 16 };

class listbox_t : public scroller_t {
public:
    BRM_SELFDESC(tid_listbox, override)

    // Style bits.
    enum : xword_t {
        ls_noboxes = 1,  // no marks even when items can be selected
        ls_select = 2,   // single selection
        ls_multisel = 4, // multiple selection, check boxes instead of radio marks
        ls_multicol = 8, // columns side by side
        ls_recalc = 16,  // scroll limits recalculated at the next draw
    };
    // Item state bits.
    enum : xword_t { is_enabled = 1, is_selected = 2 };
    // Box states of getboxstate.
    enum : xword_t { bs_onsel = 1, bs_offsel = 2, bs_off = 3, bs_on = 4 };
    // Not an item.
    static constexpr xword_t noitem = 0xFFFFFFFF;

    listbox_t() { initlistbox(); }
    listbox_t(const listbox_t&) = default;
    listbox_t(const rect_t& bounds, xword_t style);
    listbox_t(const rect_t& bounds, const vector_t& items, xword_t style);
    ~listbox_t() override = default;
    listbox_t& operator=(const listbox_t&) = default;

    static const listbox_t& sample();

    // Item storage; a derived box may supply its items elsewhere.
    virtual xword_t countitems() const { return m_items.getcount(); }
    virtual xword_t measurewidth() const;
    virtual const vector_t& fetchitems() const { return m_items; }
    virtual stritem_t fetchitem(xword_t i) const;
    virtual stritem_t& accessitem(xword_t i);
    virtual void updateitems(const vector_t& items);

    // Queries.
    using view_t::isselected;
    bool isenabled(xword_t i) const { return (getitemstate(i) & is_enabled) != 0; }
    bool isselected(xword_t i) const { return (getitemstate(i) & is_selected) != 0; }
    bool hasitem(xword_t i) const { return i < countitems(); }
    xword_t getitemcount() const { return countitems(); }
    xword_t getstyle() const { return m_style; }
    bool hasstyle(xword_t bits) const { return (m_style & bits) != 0; }
    bool hasallstyle(xword_t bits) const { return (m_style & bits) == bits; }
    bool hassel() const { return hasstyle(ls_select | ls_multisel); }
    bool hasboxes() const { return hassel() && !hasstyle(ls_noboxes); }
    void chkhasitem(xword_t i) const;
    void chkisenabled(xword_t i) const;
    void chkisselected(xword_t i) const;
    const vector_t& getitems() const { return fetchitems(); }
    stritem_t getitem(xword_t i) const { return fetchitem(i); }
    union_t getitemdata(xword_t i) const { return fetchitem(i).getdata(); }
    string_t getitemtext(xword_t i) const { return fetchitem(i).getname(); }
    xword_t getitemstate(xword_t i) const { return fetchitem(i).getstate(); }
    xword_t getfocusitem() const { return m_focus; }
    xword_t getrowcount() const;
    xword_t getcolcount() const;

    // Changes.
    void setitems(const vector_t& items);
    void setfocusitem(xword_t i);
    void setstyle(xword_t bits, bool on) { m_style = on ? m_style | bits : m_style & ~bits; }
    void setitemdata(xword_t i, const union_t& data) { accessitem(i).setdata(data); }
    void setitemtext(xword_t i, const string_t& text) { accessitem(i).setname(text); }
    void enableitem(xword_t i, bool on) { changeitem(i, on, isselected(i)); }
    void selectitem(xword_t i, bool on) { changeitem(i, isenabled(i), on); }
    void enableall(bool on);
    void selectall(bool on);
    void changeitem(xword_t i, bool enabled, bool selected);

    palette_t getpalette(const paltheme_t& theme) const override;
    bool recalclimit(eventinfo_t& ev, rsize_t& size) override;
    bool onscrolled(eventinfo_t& ev) override;

protected:
    bool onkeydown(eventinfo_t& ev) override;
    bool onmousedown(eventinfo_t& ev) override;
    bool onnotifyex(eventinfo_t& ev) override;
    bool ondraw(eventinfo_t& ev) override;

    xword_t getrow(xword_t i) const;
    xword_t getcol(xword_t i, xword_t boxwidth) const;
    xword_t getboxstate(xword_t i) const;
    xword_t getboxsize(eventinfo_t& ev) const;
    string_t getitembox(eventinfo_t& ev, xword_t i) const;
    xword_t getitemat(eventinfo_t& ev, const point_t& p) const;
    void setitemstate(xword_t i, xword_t bits, bool on);

    void pick(eventinfo_t& ev);
    void press(eventinfo_t& ev);
    void drawlist(eventinfo_t& ev);
    // The box and text cells of a column hidden left of the horizontal
    // offset, of which consumed cells are hidden already; whether some are
    // still to hide after this column.
    bool skipcol(xword_t boxwidth, xword_t colwidth, xword_t& consumed, xword_t& boxskip, xword_t& textskip) const;
    // A focus index left past the last item by a change of the items comes
    // back to the last item.
    void clampfocus();

private:
    void initlistbox();
    // A box of height 0 has no rows: it shows nothing and takes no key or
    // press.
    bool hasrows() const { return getheight() != 0; }

    xword_t m_first = 0;
    xword_t m_focus = 0;
    xword_t m_style = 0;
    vector_t m_items;
};

} // namespace brm
