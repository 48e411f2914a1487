// adtcon: the console handler tree. console_t is a console binding that
// owns a tree of event handlers (items of one type, chosen by the first
// one added; a node's children in z-order, the first lowest). Its dispatch
// delivers an event first to the handler its sink names and then, when
// that one does not take it, by the event's method: to the root, to one
// chosen handler, to every handler depth or breadth first, or to the
// members of a multicast list. What a handler does is a derived class's:
// handlediscard skips a node, handledispatch delivers to it.
#pragma once

#include "brumel/io/adtcio.h"
#include "brumel/containers/adtsdl.h"
#include "brumel/containers/adttre.h"

namespace brm {

// Belongs to one thread at a time.
class console_t : public conio_t {
public:
    BRM_SELFDESC(tid_console, override)

    console_t() = default;
    console_t(const console_t&) = default;
    console_t(const streak_p& cin, const streak_p& cout) : conio_t(cin, cout) {}
    console_t(xword_t rows, xword_t cols, xword_t recsz, xword_t bufsize, xword_t access, xword_t share,
              const string_t& title)
        : conio_t(rows, cols, recsz, bufsize, access, share, title)
    {
    }
    ~console_t() override = default;
    console_t& operator=(const console_t&) = default;

    static const console_t& sample();

    // Tree building; each answers the new node.
    pos_t addasroot(const rvalue_t& item);
    pos_t addtopmost(const rvalue_t& item, const pos_t& parent) { return m_tree.addvdownl(item, parent, 0); }
    pos_t addbotmost(const rvalue_t& item, const pos_t& parent) { return m_tree.addvdown(item, parent, 0); }
    pos_t addnextsib(const rvalue_t& item, const pos_t& node) { return m_tree.addvnext(item, node, 0); }
    pos_t addprevsib(const rvalue_t& item, const pos_t& node) { return m_tree.addvprev(item, node, 0); }
    pos_t addasparent(const rvalue_t& item, const pos_t& node) { return m_tree.addvup(item, node, 0); }
    void remove(pos_t& node) { m_tree.remove(node); }
    void prune(const pos_t& node) { m_tree.prune(node); }
    void removeall() { m_tree.removeall(); }

    // Z-order among siblings.
    pos_t topmost() const { return m_tree.downl(); }
    pos_t botmost() const { return m_tree.down(); }
    pos_t topmostof(const pos_t& node) const { return m_tree.downl(node); }
    pos_t botmostof(const pos_t& node) const { return m_tree.down(node); }
    pos_t topsibof(const pos_t& node) const { return m_tree.last(node); }
    pos_t botsibof(const pos_t& node) const { return m_tree.first(node); }
    pos_t nextsibof(const pos_t& node) const { return m_tree.next(node); }
    pos_t prevsibof(const pos_t& node) const { return m_tree.prev(node); }
    pos_t parentof(const pos_t& node) const { return m_tree.up(node); }
    pos_t ancestorof(const pos_t& node) const { return m_tree.uptop(node); }
    void movefwd(const pos_t& node) { m_tree.setfwd(node); }
    void moveback(const pos_t& node) { m_tree.setbwd(node); }
    void maketopmost(const pos_t& node) { m_tree.setlast(node); }
    void makebotmost(const pos_t& node) { m_tree.setfirst(node); }
    void makenext(const pos_t& node, const pos_t& other) { m_tree.setnext(node, other); }
    void makeprev(const pos_t& node, const pos_t& other) { m_tree.setprev(node, other); }
    bool istopmost(const pos_t& node) const { return m_tree.islast(node); }
    bool isbotmost(const pos_t& node) const { return m_tree.isdown(node); }
    bool haszorder(const pos_t& a, const pos_t& b) const { return m_tree.hassiblings(a, b); }

    // Queries.
    bool hasitems() const { return !m_tree.isempty(); }
    bool hasoneitem() const { return m_tree.isodd(); }
    bool hasitem(const pos_t& node) const { return m_tree.hasdata() && m_tree.isallocd(node); }
    bool isleaf(const pos_t& node) const { return m_tree.isleaf(node); }
    bool isroot(const pos_t& node) const { return m_tree.isroot(node); }
    xword_t countitems() const { return m_tree.hasdata() ? m_tree.countnodes() : 0; }
    const pos_t& getroot() const { return m_tree.getroot(); }
    rvalue_t getitem(const pos_t& node) const { return m_tree.getelt(node, 0); }
    const tree_t& gettree() const { return m_tree; }
    // 0x80000013 for a node that is not allocated.
    void chkhasitem(const pos_t& node) const;

    // Targets and multicast lists.
    void setuitem(const pos_t& node);
    const pos_t& getuitem() const { return m_uitem; }
    void setmlist(const pos_t& list);
    const pos_t& getmlist() const { return m_mlist; }
    bool haslist(const pos_t& list) const { return m_lists.hasdata() && m_lists.isallocd(list); }
    void chkhaslist(const pos_t& list) const;
    pos_t createlist();
    // The nodes below node, depth first down to levels, as a new list.
    pos_t createlist(const pos_t& node, bool select, xword_t levels);
    void enlist(const pos_t& node) { enlist(node, m_mlist); }
    void enlist(const pos_t& node, const pos_t& list);
    void delist(const pos_t& node) { delist(node, m_mlist); }
    void delist(const pos_t& node, const pos_t& list);
    bool removelist();
    bool removelist(pos_t& list);

    bool transform(cinevent_t& event) override;
    // The sink's handler, then by the event's method; 0x80000005 for
    // another method.
    bool dispatch(cinevent_t& event, union_t& result) override;
    virtual bool unicast(cinevent_t& event, union_t& result);
    virtual bool rootcast(cinevent_t& event, union_t& result);
    virtual bool deepcast(cinevent_t& event, union_t& result);
    virtual bool broadcast(cinevent_t& event, union_t& result);
    virtual bool multicast(cinevent_t& event, union_t& result);
    virtual bool handlediscard(const pos_t& node, cinevent_t& event, union_t& result);
    virtual bool handledispatch(const pos_t& node, cinevent_t& event, union_t& result);

protected:
    // A handler takes an event by answering true or raising 0x81000000, and
    // declines by answering false or raising 0x81000001.
    bool safecallhandler(const pos_t& node, cinevent_t& event, union_t& result);
    const dlist_t& getlist(const pos_t& list) const;
    dlist_t& getlistref(const pos_t& list);

private:
    pos_t m_uitem;
    pos_t m_mlist;
    tree_t m_tree;
    dlist_t m_lists;
};

} // namespace brm
