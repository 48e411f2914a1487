// cuivie.mnu: menus. A menu list holds menu items (a command item with a
// parameter and perhaps a sub-menu) and remembers the item last used. A
// menu view shows one list and runs it modally: the bar is one row across
// the top of its owner, the box a framed drop-down that a bar or another
// box opens beside the item whose sub-menu it shows. Keys and the mouse
// move the current item; choosing one closes every open menu of the chain
// and posts its command to the owner. Disabled commands are never chosen.
#pragma once

#include "brumel/cui/cuicon.h"

namespace brm {

// Menu messages.
enum : xword_t { cmd_menu = 26 };

class menuitem_t;

class menulist_t : public dlist_t {
public:
    BRM_SELFDESC(tid_menulist, override)

    menulist_t() = default;
    menulist_t(const menulist_t&) = default;
    // A copy of list remembering its node at index (none for 0xFFFFFFFF)
    // or the node item; a list with storage must hold menu items.
    menulist_t(const dlist_t& list, xword_t index);
    menulist_t(const dlist_t& list, const pos_t& item);
    ~menulist_t() override = default;
    menulist_t& operator=(const menulist_t&) = default;

    static const menulist_t& sample();

    pos_t append(const menuitem_t& item);
    menulist_t& operator+=(const menuitem_t& item)
    {
        append(item);
        return *this;
    }
    const menuitem_t& getitemat(const pos_t& p) const;
    menuitem_t& getitemref(const pos_t& p);

    const pos_t& getitem() const { return m_item; }
    void setitem(xword_t index);
    void setitem(const pos_t& p);

    // The box for this menu within bounds: 10 columns at least, two rows
    // of frame, moved left or up when it would pass the right or bottom.
    rect_t getrect(xword_t hotch, const rect_t& bounds) const;

private:
    pos_t m_item;
};

class menuitem_t : public cmditem_t {
public:
    BRM_SELFDESC(tid_menuitem, override)

    menuitem_t() = default;
    menuitem_t(const menuitem_t&) = default;
    explicit menuitem_t(const cmditem_t& item) : cmditem_t(item) {}
    menuitem_t(const cmditem_t& item, const menulist_t& submenu) : cmditem_t(item), m_submenu(submenu) {}
    ~menuitem_t() override = default;
    menuitem_t& operator=(const menuitem_t&) = default;

    static const menuitem_t& sample();

    bool hasparam() const { return m_param.hasdata(); }
    const union_t& getparam() const { return m_param; }
    void setparam(const rvalue_t& value) { m_param = union_t(value); }

    bool hassubmenu() const { return !m_submenu.isempty(); }
    const menulist_t& getsubmenu() const { return m_submenu; }
    void setsubmenu(const menulist_t& list) { m_submenu = list; }
    pos_t append(const menuitem_t& item) { return m_submenu.append(item); }
    menuitem_t& operator+=(const menuitem_t& item)
    {
        append(item);
        return *this;
    }

private:
    union_t m_param;
    menulist_t m_submenu;
};

menulist_t operator+(menulist_t list, const menuitem_t& item);
menuitem_t operator+(menuitem_t item, const menuitem_t& sub);

class menuview_t : public view_t {
public:
    BRM_SELFDESC(tid_menuview, override)

    menuview_t();
    menuview_t(const menuview_t&) = default;
    explicit menuview_t(const rect_t& bounds);
    menuview_t(const rect_t& bounds, const menulist_t& menu);
    menuview_t(const rect_t& bounds, const menulist_t& menu, const pos_t& elder);
    ~menuview_t() override = default;
    menuview_t& operator=(const menuview_t&) = default;

    static const menuview_t& sample();

    // A bar, or a class derived from one.
    bool ishorz() const;
    bool isvert() const { return !ishorz(); }
    // The current item is a node of the menu.
    bool hasitem() const { return m_item.isnotnil() && m_menu.isallocd(m_item); }
    const menulist_t& getmenu() const { return m_menu; }
    const menuitem_t& getmenuitem() const { return m_menu.getitemat(m_item); }
    const menuitem_t& getmenuitem(const pos_t& p) const { return m_menu.getitemat(p); }
    const pos_t& getelderpos() const { return m_elder; }
    const pos_t& getitem() const { return m_item; }

    // An item's cells in view coordinates; a plain menu view has none.
    virtual rect_t getitemrect(eventinfo_t& ev, const pos_t& item) const;

    xword_t gethelpctx() const override;
    palette_t getpalette(const paltheme_t& theme) const override;
    xword_t modalevents(eventinfo_t& ev) override { return doexecute(ev); }

    // The character that marks hot letters, 0 when the display has none.
    static xword_t getcmdch(eventinfo_t& ev);

protected:
    bool onnotifyex(eventinfo_t& ev) override;
    bool oncommandex(eventinfo_t& ev) override;
    bool onmousedown(eventinfo_t& ev) override;
    bool onkeydown(eventinfo_t& ev) override;

    // The chain of open menus.
    bool haselder(eventinfo_t& ev) const;
    bool hasparent(eventinfo_t& ev) const;
    static menuview_p getmenuview(eventinfo_t& ev, const pos_t& pos);
    static pos_t getelderpos(eventinfo_t& ev, const pos_t& pos);
    menuview_p geteldermenu(eventinfo_t& ev, bool nilok) const;
    menuview_p gettopmenu(eventinfo_t& ev, bool nilok) const;
    bool mouseinelder(eventinfo_t& ev) const;
    bool mouseinmenus(eventinfo_t& ev) const;
    static bool ismenukey(eventinfo_t& ev);

    void setitem(const pos_t& p) { m_item = p; }
    void setmenu(const menulist_t& list) { m_menu = list; }

    pos_t findmouse(eventinfo_t& ev) const;
    pos_t findkey(eventinfo_t& ev, xword_t& cmd) const;
    static pos_t findhotkey(eventinfo_t& ev, const menulist_t& menu, xword_t& cmd);
    pos_t findhotkey(eventinfo_t& ev, xword_t& cmd) const { return findhotkey(ev, m_menu, cmd); }
    void trackkey(eventinfo_t& ev, bool forward);
    xword_t showsubmenu(eventinfo_t& ev);
    void redrawmenu(eventinfo_t& ev);
    void docommand(eventinfo_t& ev, const pos_t& item);
    xword_t doexecute(eventinfo_t& ev);
    bool nextevent(eventinfo_t& ev, bool& open, xword_t& cmd, xword_t& state);
    bool selectmenu(eventinfo_t& ev, bool& open, xword_t& cmd, xword_t& state);
    xword_t handlemouse(eventinfo_t& ev);
    xword_t handlekeybd(eventinfo_t& ev, bool& open, xword_t& cmd);

    // Whether the item can be chosen: it has text and its command is on.
    static bool isenabled(eventinfo_t& ev, const menuitem_t& item);
    // Draws text with its hot letters in a row from col.
    static void putitem(eventinfo_t& ev, canvas_t& row, xword_t col, const cmdtext_t& text, const coutcell_t& cell,
                        const coutcell_t& hot);
    // The cells of colour numbers 1 to 6, blank.
    static void getcells(eventinfo_t& ev, coutcell_t (&cells)[7]);

private:
    pos_t m_elder;
    pos_t m_item;
    menulist_t m_menu;
};

class menubar_t : public menuview_t {
public:
    BRM_SELFDESC(tid_menubar, override)

    menubar_t() = default;
    menubar_t(const menubar_t&) = default;
    menubar_t(const rect_t& bounds, const menulist_t& menu) : menuview_t(bounds, menu) {}
    ~menubar_t() override = default;
    menubar_t& operator=(const menubar_t&) = default;

    static const menubar_t& sample();

    rect_t getitemrect(eventinfo_t& ev, const pos_t& item) const override;

protected:
    bool ondraw(eventinfo_t& ev) override;
};

class menubox_t : public menuview_t {
public:
    BRM_SELFDESC(tid_menubox, override)

    menubox_t() { initbox(); }
    menubox_t(const menubox_t&) = default;
    // bounds is first cut to the box the menu needs (menulist_t::getrect).
    menubox_t(const rect_t& bounds, const menulist_t& menu, xword_t hotch, const pos_t& elder);
    ~menubox_t() override = default;
    menubox_t& operator=(const menubox_t&) = default;

    static const menubox_t& sample();

    rect_t getitemrect(eventinfo_t& ev, const pos_t& item) const override;

protected:
    bool ondraw(eventinfo_t& ev) override;

private:
    void initbox();
};

} // namespace brm
