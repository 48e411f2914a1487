// adtenv: named values modelled on file entries. property_t is a named value
// placed like a file entry: a path, a name (any text, separators included),
// a label, an attribute set, three dates and the value itself. environ_t is a
// property holding a list of properties, as a folder holds file entries; the
// process environment is read into and written from one, a property per
// variable.
//
// Serialized form of a property, inside a packetbuf_t, one piece after
// another with nothing around them:
//
//   order  piece  form
//   1      path   the path's form (adtpth)
//   2      data   the union's form: its type id, then its value (adtuni)
//   3      name   string (adtstr)
//   4      label  string (adtstr)
//   5      attrs  bit set (adtset)
//   6      dates  date line (adtdte)
//
// An environment writes the property form, then its list's form (adtsdl).
#pragma once

#include "brumel/io/adtent.h"
#include "brumel/containers/adttre.h"

namespace brm {

class property_t : public path_t, public ordered_t<property_t> {
public:
    BRM_SELFDESC(tid_property, override)

    static const property_t& sample();
    // The path, the data (through its type), the names and the attributes
    // get private blocks.
    void detach();

    property_t() = default;
    property_t(const property_t& q) = default;
    explicit property_t(const string_t& name) : m_name(name) {}
    explicit property_t(const file_t& f) { setfromfile(f); }
    // Path p; name and label both name.
    property_t(const string_t& name, const path_t& p) : path_t(p), m_name(name), m_label(name) {}
    property_t(const property_t& q, const path_t& p);
    property_t& operator=(const property_t& q) = default;

    // The names only, as strings.
    bias_t comparewith(const property_t& q) const;

    const path_t& getpath() const { return *this; }
    const string_t& getname() const { return m_name; }
    const string_t& getlabel() const { return m_label; }
    const union_t& getdata() const { return m_data; }
    union_t& getdataref() { return m_data; }
    const bitset_t& getattrs() const { return m_attrs; }
    const dateline_t& getdateline() const { return m_dates; }
    void setpath(const path_t& p) { path_t::operator=(p); }
    void setname(const string_t& s) { m_name = s; }
    void setlabel(const string_t& s) { m_label = s; }
    void setdata(const union_t& u) { m_data = u; }
    void setdatav(const rvalue_t& v) { m_data.setvalue(v); }
    void setdateline(const dateline_t& d) { m_dates = d; }
    // Stores the set without member 9.
    void setattrs(const bitset_t& set);
    void setpathname(const path_t& p, const string_t& s);
    void setdates(const date_t& created, const date_t& accessed, const date_t& modified);
    // As for a file entry: member 9 cannot be changed, member 10 is the mark.
    bool include(xword_t a);
    bool exclude(xword_t a);
    bool inspect(xword_t a) const { return m_attrs.hasmember(a); }
    bool ismarked() const { return inspect(ia_marked); }
    void setmarked(bool on) { m_attrs.flop(ia_marked, on); }
    // canon: the canonical path text and the name; else the full text of
    // the path with the name appended.
    string_t getfullname(bool canon) const;
    // The last component of the (unterminated) path becomes the name.
    void decompose() { decompose(getnonterm()); }
    void decompose(const path_t& p);

    // Path, name (and label), data, attributes and dates from a file entry
    // and back; a file's name rule drops separators.
    void setfromfile(const file_t& f);
    file_t getasfile() const;

    // The process variable named by the name into the data, as a string of
    // 2-byte characters; false (data unchanged) for an empty name or an unset
    // variable.
    bool loadfromsys();
    // The data, which must hold a string, into the variable; an empty string
    // removes it.
    bool savetosys() const;

    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

protected:
    bitset_t& attrsref() { return m_attrs; }

private:
    union_t m_data;
    string_t m_name;
    string_t m_label;
    bitset_t m_attrs;
    dateline_t m_dates;
};

class environ_t : public property_t, public ordered_t<environ_t> {
public:
    BRM_SELFDESC(tid_environ, override)

    static const environ_t& sample();
    // The property and the list get private blocks.
    void detach();

    environ_t();
    environ_t(const environ_t& e) = default;
    environ_t(const path_t& p, xword_t grade);
    environ_t(const string_t& name, const path_t& p, xword_t grade);
    environ_t& operator=(const environ_t& e) = default;

    bias_t comparewith(const environ_t& e) const { return property_t::comparewith(e); }

    // Stores the set with member 9.
    void setattrs(const bitset_t& set);
    bool issorted() const { return getattrs().hasmember(ia_sorted); }
    bool hasdata() const { return m_list.hasdata(); }
    bool isempty() const { return m_list.getcount() == 0; }
    xword_t getgrade() const { return m_list.getgrade(); }
    xword_t getcount() const { return m_list.getcount(); }
    const dlist_t& getlist() const { return m_list; }

    const property_t& getprop(const pos_t& pos, xword_t slot) const;
    const property_t& getpropat(xword_t n, xword_t slot) const { return getprop(m_list.getnodeat(n), slot); }
    // The property at pos and slot, writable (its node made private first).
    property_t& getpropref(const pos_t& pos, xword_t slot);
    // Every node removed; the list and its grade stay.
    void removeprops();

    // False for grade 0; a grade other than the current one makes the list
    // anew, empty; true otherwise.
    bool graduate(xword_t grade);
    // A new node holding q at slot: in name order in a sorted environment,
    // at the tail otherwise; nil when no list could be made.
    pos_t addprop(const property_t& q, xword_t slot);
    bool sort(xword_t slot);
    // From the head, or from pos, nodes in order and slots upward: the first
    // property whose name equals q's (properties are ordered by name), or
    // equals name, or whose canonical full name does (full); nil when none.
    poslot_t findprop(const property_t& q) const;
    poslot_t findprop(const pos_t& pos, const property_t& q) const;
    poslot_t findprop(const string_t& name, bool full) const;
    poslot_t findprop(const pos_t& pos, const string_t& name, bool full) const;

    // The folder's entry part, then one node a file entry, each at its slot;
    // a folder of grade 0 empties the list.
    void setfromfolder(const folder_t& f);
    folder_t getasfolder() const;

    // The whole object becomes the process environment: grade 1, an empty
    // name, one property per variable in the system's order.
    bool loadfromsys();
    // Makes the process environment this one: properties at slot 0 with a
    // name and a non-empty string; true when every change was made. Applied
    // as a difference, so a failure never leaves the process half cleared.
    bool savetosys() const;
    static environ_t getsysenv();

    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

private:
    dlist_t m_list;
};

// A tree of environments, the twin of a folder tree: every node holds grade
// environments, one per slot. Its stored form is the tree's (adttre).
class profile_t : public tree_t {
public:
    BRM_SELFDESC(tid_profile, override)

    static const profile_t& sample();

    profile_t() = default;
    profile_t(const profile_t& p) = default;
    profile_t(xword_t grade, xword_t capacity) : tree_t(tid_environ, grade, capacity) {}
    profile_t(xword_t grade, xword_t capacity, const environ_t& e, xword_t slot);
    explicit profile_t(const dir_t& d) { setfromdir(d); }
    // A profile whose root is a copy of p's subtree at pos.
    profile_t(const profile_t& p, const pos_t& pos) : tree_t(p, pos) {}
    profile_t& operator=(const profile_t& p) = default;
    void create(xword_t grade, xword_t capacity) { tree_t::create(tid_environ, grade, capacity); }

    // The environment at a node and slot; a tree of anything else raises
    // 0x8000000D.
    const environ_t& getenv(const pos_t& pos, xword_t slot) const;
    environ_t& getenvref(const pos_t& pos, xword_t slot);
    void setenv(const pos_t& pos, const environ_t& e, xword_t slot);
    // The environment at slot of the node numbered n in level order from pos.
    const environ_t& getenvat(xword_t n, const pos_t& pos, xword_t slot) const
    {
        return getenv(getnodeat(n, pos), slot);
    }
    environ_t& getenvrefat(xword_t n, const pos_t& pos, xword_t slot) { return getenvref(getnodeat(n, pos), slot); }

    // A new root holding e, an empty one, or a copy of p's subtree at pos;
    // the old root becomes its first child.
    pos_t newroot(const environ_t& e, xword_t slot) { return makeroot(static_cast<rvalue_t>(e), slot); }
    pos_t newroot() { return makeroot(); }
    pos_t newroot(const profile_t& p, const pos_t& pos) { return makeroot(p, pos); }
    // A node holding e above, after, before, as the first or as the last
    // child of pos.
    pos_t puteup(const environ_t& e, const pos_t& pos, xword_t slot)
    {
        return addvup(static_cast<rvalue_t>(e), pos, slot);
    }
    pos_t putenext(const environ_t& e, const pos_t& pos, xword_t slot)
    {
        return addvnext(static_cast<rvalue_t>(e), pos, slot);
    }
    pos_t puteprev(const environ_t& e, const pos_t& pos, xword_t slot)
    {
        return addvprev(static_cast<rvalue_t>(e), pos, slot);
    }
    pos_t putedown(const environ_t& e, const pos_t& pos, xword_t slot)
    {
        return addvdown(static_cast<rvalue_t>(e), pos, slot);
    }
    pos_t putedownl(const environ_t& e, const pos_t& pos, xword_t slot)
    {
        return addvdownl(static_cast<rvalue_t>(e), pos, slot);
    }
    // A copy of p's subtree at srcpos grafted in the same five places.
    pos_t putpup(const profile_t& p, const pos_t& pos, const pos_t& srcpos) { return addsup(p, srcpos, pos); }
    pos_t putpnext(const profile_t& p, const pos_t& pos, const pos_t& srcpos) { return addsnext(p, srcpos, pos); }
    pos_t putpprev(const profile_t& p, const pos_t& pos, const pos_t& srcpos) { return addsprev(p, srcpos, pos); }
    pos_t putpdown(const profile_t& p, const pos_t& pos, const pos_t& srcpos) { return addsdown(p, srcpos, pos); }
    pos_t putpdownl(const profile_t& p, const pos_t& pos, const pos_t& srcpos)
    {
        return addsdownl(p, srcpos, pos);
    }

    profile_t subtree(const pos_t& pos) const { return profile_t(tree_t::subtree(pos)); }
    // Every slot of node from (of p) copied into node to.
    void setnode(const pos_t& to, const pos_t& from) { setelts(to, from); }
    void setnode(const pos_t& to, const pos_t& from, const profile_t& p) { setelts(to, from, p); }
    // Every descendant of pos, or every sibling of pos with its subtree.
    void delchildren(const pos_t& pos) { prune(pos); }
    void delsiblings(const pos_t& pos) { isolate(pos); }
    // Counts over a set of nodes, by flag bits: 1 the nodes, 4 their slots,
    // 2 each environment's list nodes times its grade. The node alone; it
    // and its siblings; it and its descendants down to depth levels; it and
    // up to n ancestors; the whole tree (0 when empty).
    xword_t countent(const pos_t& pos, xword_t flags) const;
    xword_t countsib(const pos_t& pos, xword_t flags) const;
    xword_t countdesce(const pos_t& pos, xword_t flags, xword_t depth) const;
    xword_t countances(const pos_t& pos, xword_t flags, xword_t n) const;
    xword_t count(xword_t flags, xword_t depth) const;

    // The path from the node top down to pos, in the words and hive of the
    // environment at pos; one more separator in front when top is the root.
    path_t getnpath(const pos_t& top, const pos_t& pos, xword_t slot) const;
    // The node reached from pos by the reduced components of path, the first
    // naming pos's own environment; nil when a component is missing.
    pos_t getpnode(const pos_t& pos, const path_t& path, xword_t slot) const;
    // The environment at pos takes its path and name from the tree's names
    // down to it; each one below takes its parent's path and name as its
    // track, keeping its hive and words. Lists are left as they are.
    void repath(const pos_t& pos, xword_t slot);
    // Breadth first from pos: the first environment whose path part equals
    // path, or whose name equals name.
    bool findenv(const pos_t& pos, const path_t& path, poslot_t& found) const;
    bool findenv(const pos_t& pos, const string_t& name, poslot_t& found) const;
    // From pos in level order: the first slot holding an environment equal
    // to e.
    bool findenv(const pos_t& pos, const environ_t& e, poslot_t& found) const
    {
        return findelt(pos, static_cast<rvalue_t>(e), found);
    }

    // The directory tree's shape with every folder turned into an
    // environment: an empty tree empties the profile; otherwise the subtree
    // at pos becomes a new root (the old root its first child).
    void setfromdir(const dir_t& d);
    void setfromdir(const pos_t& pos, const dir_t& d);
    // The subtree at pos (the whole profile) as a directory tree of the same
    // grade and capacity.
    dir_t getasdir() const;
    dir_t getasdir(const pos_t& pos) const;
    // The same from the environments at slot only, into a tree of grade 1.
    dir_t getasdir(const pos_t& pos, xword_t slot) const;

protected:
    explicit profile_t(const tree_t& t) : tree_t(t) {}

    // One node's conversion: count slots of d's srcpos into pos, or of pos
    // into d's dstpos; or the one slot of pos (srcpos) to or from slot 0 of
    // d's dstpos (pos).
    void fldr2env(xword_t count, const pos_t& pos, const pos_t& srcpos, const dir_t& d);
    void env2fldr(xword_t count, const pos_t& pos, const pos_t& dstpos, dir_t& d) const;
    void slt2fldr(xword_t slot, const pos_t& pos, const pos_t& dstpos, dir_t& d) const;
    void fldr2slt(xword_t slot, const pos_t& pos, const pos_t& srcpos, const dir_t& d);

private:
    // The subtree at pos copied into d's empty tree, each node filled by
    // fill(profile node, dir node).
    template <typename F> void copyshape(const pos_t& pos, dir_t& d, F fill) const;
};

} // namespace brm
