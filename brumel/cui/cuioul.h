// cuioul: the outline, the console toolkit's tree view. A scroller that
// shows a tree of string items as an indented outline with connecting
// lines and an expand mark per node, optional check or radio marks, and a
// focus node moved by the keyboard and the mouse. The shown lines are the
// nodes in pre-order from the root, entering a node's children only while
// it is expanded. Nodes are found and created by path. Opening and closing
// a node from the keyboard or the mouse goes through uiexpand, so that a
// derived view can load the children of a node when it opens.
#pragma once

#include "brumel/io/adtpth.h"
#include "brumel/text/adtsid.h"
#include "brumel/containers/adttre.h"
#include "brumel/cui/cuivie.scr.h"

namespace brm {

class outline_t : public scroller_t {
public:
    BRM_SELFDESC(tid_outline, override)

    // Style bits.
    enum : xword_t {
        ol_noboxes = 1,  // no check or radio marks
        ol_select = 2,   // nodes can be selected, one at a time
        ol_multi = 4,    // any number selected; check boxes
        ol_boxfirst = 8, // the mark before the text
        ol_recalc = 16,  // limits recalculated at the next draw
    };
    // Node state bits.
    enum : xword_t { on_enabled = 1, on_selected = 2, on_expanded = 4 };
    // Notifications to the owner side, carrying the focus node.
    enum : xword_t { nfy_picked = 15, nfy_pressed = 16 };

    outline_t();
    outline_t(const outline_t&) = default;
    outline_t(const rect_t& bounds, xword_t style);
    outline_t(const rect_t& bounds, const tree_t& tree, xword_t style);
    ~outline_t() override = default;
    outline_t& operator=(const outline_t&) = default;

    static const outline_t& sample();

    // Added after the scroller's, in this order. The user opens or closes
    // a node.
    virtual void uiexpand(const pos_t& node, bool on) { expanditem(node, on); }
    virtual xword_t countitems() const { return fetchitems().countnodes(); }
    virtual xword_t measurewidth() const;
    virtual const tree_t& fetchitems() const { return m_items; }
    virtual stritem_t fetchitem(const pos_t& node) const;
    virtual tree_t& accessitems() { return m_items; }
    // The tree must hold string items (0x8000000D).
    virtual void updateitems(const tree_t& tree);
    virtual stritem_t& accessitem(const pos_t& node);

    // Queries.
    bool isempty() const { return fetchitems().isempty(); }
    bool isleaf(const pos_t& node) const { return fetchitems().isleaf(node); }
    bool isenabled(const pos_t& node) const { return (getitemstate(node) & on_enabled) != 0; }
    bool isselected(const pos_t& node) const { return (getitemstate(node) & on_selected) != 0; }
    bool isexpanded(const pos_t& node) const { return (getitemstate(node) & on_expanded) != 0; }
    bool hasitem(const pos_t& node) const;
    bool hasitemdepth(const pos_t& node, xword_t n) const { return fetchitems().hasmindepth(node, n); }
    void chkhasitem(const pos_t& node) const;
    void chkisenabled(const pos_t& node) const;
    void chkisselected(const pos_t& node) const;
    void chkisexpanded(const pos_t& node) const;
    bool hassel() const { return hasstyle(ol_select | ol_multi); }
    bool hasboxes() const { return hassel() && !hasstyle(ol_noboxes); }
    xword_t getstyle() const { return m_style; }
    bool hasstyle(xword_t bits) const { return (m_style & bits) != 0; }
    bool hasallstyle(xword_t bits) const { return (m_style & bits) == bits; }

    pos_t getfocusitem() const { return m_focus; }
    const tree_t& getitems() const { return fetchitems(); }
    pos_t getrootitem() const { return fetchitems().getroot(); }
    stritem_t getitem(const pos_t& node) const { return fetchitem(node); }
    union_t getitemdata(const pos_t& node) const { return fetchitem(node).getdata(); }
    string_t getitemtext(const pos_t& node) const { return fetchitem(node).getname(); }
    xword_t getitemstate(const pos_t& node) const { return fetchitem(node).getstate(); }
    xword_t getitemcount() const { return countitems(); }
    // The shown lines: their number, the node on line n (nil past the
    // end), and the line of a node (all ones when it is not shown).
    xword_t getlinecount() const;
    pos_t getlineitem(xword_t n) const;
    xword_t getitemline(const pos_t& node) const;

    // Changes.
    void setitems(const tree_t& tree);
    void setfocusitem(const pos_t& node);
    void setstyle(xword_t bits, bool on) { m_style = on ? m_style | bits : m_style & ~bits; }
    void setitemdata(const pos_t& node, const union_t& data) { accessitem(node).setdata(data); }
    void setitemtext(const pos_t& node, const string_t& text) { accessitem(node).setname(text); }
    void enableitem(const pos_t& node, bool on) { setitemstate(node, on_enabled, on); }
    void expanditem(const pos_t& node, bool on) { setitemstate(node, on_expanded, on); }
    void selectitem(const pos_t& node, bool on);
    void enabletree(const pos_t& node, bool on);
    void selecttree(const pos_t& node, bool on);
    void expandtree(const pos_t& node, bool on);
    void enableall(bool on);
    void selectall(bool on);
    void expandall(bool on);

    // The node a path names under the root, made where missing (new nodes
    // disabled and collapsed); found only; and the path of a node, its
    // outermost name first, each name followed by the separator.
    pos_t createpath(const path_t& path);
    pos_t findpathitem(const path_t& path) const;
    path_t finditempath(const pos_t& node) const;

    palette_t getpalette(const paltheme_t& theme) const override;
    bool recalclimit(eventinfo_t& ev, rsize_t& limit) override;

protected:
    bool onkeydown(eventinfo_t& ev) override;
    bool onmousedown(eventinfo_t& ev) override;
    bool onmousedblclk(eventinfo_t& ev) override;
    bool onnotifyex(eventinfo_t& ev) override;
    bool ondraw(eventinfo_t& ev) override;
    bool onscrolled(eventinfo_t& ev) override;

    void setitemstate(const pos_t& node, xword_t bits, bool on);

    // 1 enabled and selected, 2 disabled and selected, 3 disabled, 4
    // enabled; the width of the marks (1 without them); a node's mark.
    xword_t getboxstate(const pos_t& node) const;
    xword_t getboxsize(eventinfo_t& ev) const;
    string_t getitembox(eventinfo_t& ev, const pos_t& node) const;
    // The node under a point in view coordinates, nil outside the extent.
    pos_t getitemat(eventinfo_t& ev, const point_t& p) const;

    // Pre-order walks of the shown lines: a stack of (node, level) pairs.
    stack_t loopstart() const { return loopstart(getrootitem()); }
    stack_t loopstart(const pos_t& node) const;
    pos_t loopnext(stack_t& stack, xword_t& level, xword_t maxdepth) const;
    pos_t loopnext(stack_t& stack, xword_t maxdepth) const;

    void pick(eventinfo_t& ev);
    void press(eventinfo_t& ev);
    void drawoutline(eventinfo_t& ev);

private:
    void initoutline();
    // The focus can be acted on: a node of the tree that is enabled.
    bool focusenabled() const { return hasitem(m_focus) && isenabled(m_focus); }
    // Opens or closes the focus and recalculates the limits.
    void togglefocus(eventinfo_t& ev, bool on);
    // Every node of the subtree at node, breadth first, node itself first.
    std::vector<pos_t> subtree(const pos_t& node) const;

    pos_t m_focus;
    tree_t m_items;
    xword_t m_style = 0;
};

} // namespace brm
