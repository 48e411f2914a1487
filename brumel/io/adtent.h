// adtent: file entries and folders as values, never touching a disk.
// file_t is one entry: its path (the folder that holds it), a name that
// never holds the path's separator, an attribute set, three dates and a free
// value. folder_t is an entry that is a folder and carries a list of file
// entries, grade entries per node.
//
// Members of an attribute set (itemattr_t):
//
// | member | meaning                                                     |
// |--------|-------------------------------------------------------------|
// | 0      | normal entry                                                |
// | 1      | attributes were loaded; required for saving                 |
// | 2      | read-only                                                   |
// | 3      | system                                                      |
// | 4      | hidden                                                      |
// | 5      | archive                                                     |
// | 6      | temporary                                                   |
// | 7      | encrypted                                                   |
// | 8      | compressed                                                  |
// | 9      | folder: always on a folder, never on a plain entry          |
// | 10     | marked                                                      |
// | 11     | sorted: the folder's list was sorted and not declared since |
#pragma once

#include "brumel/text/adtdte.h"
#include "brumel/io/adtpth.h"
#include "brumel/containers/adtsdl.h"
#include "brumel/containers/adtset.h"
#include "brumel/containers/adttre.h"
#include "brumel/core/adtuni.h"

namespace brm {

enum itemattr_t : xword_t {
    ia_normal = 0,
    ia_loaded = 1,
    ia_readonly = 2,
    ia_system = 3,
    ia_hidden = 4,
    ia_archive = 5,
    ia_temporary = 6,
    ia_encrypted = 7,
    ia_compressed = 8,
    ia_folder = 9,
    ia_marked = 10,
    ia_sorted = 11,
};

class file_t : public path_t, public ordered_t<file_t> {
public:
    BRM_SELFDESC(tid_file, override)

    static const file_t& sample();
    // The path, the info (through its type), the name and the attributes
    // get private blocks.
    void detach();

    file_t() = default;
    file_t(const file_t& f) = default;
    file_t(const file_t& f, const path_t& p);
    explicit file_t(const path_t& p);
    file_t(const path_t& p, const string_t& name);
    file_t& operator=(const file_t& f) = default;

    // The canonical full names compared as strings.
    bias_t comparewith(const file_t& f) const;

    const path_t& getpath() const { return *this; }
    const string_t& getname() const { return m_name; }
    const union_t& getinfo() const { return m_info; }
    union_t& getinforef() { return m_info; }
    const bitset_t& getattrs() const { return m_attrs; }
    const dateline_t& getdateline() const { return m_dates; }

    // The path part; the new separator is then removed from the name.
    void setpath(const path_t& p);
    // The name without any occurrence of the path's separator.
    void setname(const string_t& s);
    void setpathname(const path_t& p, const string_t& s);
    void setinfo(const union_t& u) { m_info = u; }
    void setdateline(const dateline_t& d) { m_dates = d; }
    void setdates(const date_t& created, const date_t& accessed, const date_t& modified);
    // Stores the set; member 9 follows the kind of entry, not the set.
    void setattrs(const bitset_t& set);

    // Member 9 cannot be changed: include(9) answers whether it is present,
    // exclude(9) whether it is absent.
    bool include(xword_t a);
    bool exclude(xword_t a);
    bool inspect(xword_t a) const { return m_attrs.hasmember(a); }
    bool ismarked() const { return inspect(ia_marked); }
    void setmarked(bool on);

    // canon: the path's canonical text (ending with the separator) and the
    // name; else the path's full text with the name appended.
    string_t getfullname(bool canon) const;
    // The last component of the path (unterminated) becomes the name.
    void decompose();
    void decompose(const path_t& p);

protected:
    bitset_t& attrsref() { return m_attrs; }

private:
    union_t m_info;
    string_t m_name;
    bitset_t m_attrs;
    dateline_t m_dates;
};

class folder_t : public file_t, public ordered_t<folder_t> {
public:
    BRM_SELFDESC(tid_folder, override)

    static const folder_t& sample();
    // The entry and the list of entries get private blocks.
    void detach();

    folder_t();
    folder_t(const folder_t& f) = default;
    folder_t(const folder_t& f, const path_t& p);
    folder_t(const path_t& p, xword_t grade);
    folder_t(const path_t& p, const string_t& name, xword_t grade);
    folder_t& operator=(const folder_t& f) = default;

    bias_t comparewith(const folder_t& f) const { return file_t::comparewith(f); }

    void setattrs(const bitset_t& set);

    bool hasdata() const { return m_list.hasdata(); }
    bool isempty() const { return m_list.getcount() == 0; }
    xword_t getgrade() const { return m_list.getgrade(); }
    xword_t getcount() const { return m_list.getcount(); }
    // The folder's own path: its path with its name appended.
    path_t getfullpath() const { return path_t(getpath(), getname()); }
    bool ispathof(const file_t& f) const { return f.getpath() == getfullpath(); }

    const dlist_t& getlist() const { return m_list; }
    // A list with storage must hold file entries (0x8000000D); one without
    // releases this list's storage.
    void setlist(const dlist_t& l);

    const file_t& getfile(const pos_t& pos, xword_t slot) const;
    file_t& getfileref(const pos_t& pos, xword_t slot);
    const file_t& getfileat(xword_t n, xword_t slot) const { return getfile(m_list.getnodeat(n), slot); }
    file_t& getfilerefat(xword_t n, xword_t slot) { return getfileref(m_list.getnodeat(n), slot); }
    void setfile(const pos_t& pos, const file_t& f, xword_t slot);

    // False for grade 0 or the current grade; otherwise the list is made
    // anew, empty, with that grade.
    bool graduate(xword_t grade);
    // A new node at the tail holding f at slot; a list without storage is
    // first made with grade slot + 1. Nil when no list could be made.
    pos_t addfile(const file_t& f, xword_t slot);
    bool sort(xword_t slot);
    void unsort() { attrsref().exclude(ia_sorted); }
    poslot_t findfile(const file_t& f) const;
    poslot_t findfile(const pos_t& pos, const file_t& f) const;
    // By name, or (full) by canonical full name.
    poslot_t findfile(const string_t& name, bool full) const;
    poslot_t findfile(const pos_t& pos, const string_t& name, bool full) const;
    void repath(xword_t slot) { repath(getfullpath(), slot); }
    void repath(const path_t& p, xword_t slot);
    void reset() { m_list.destroy(); }
    void removeall() { m_list.removeall(); }
    bool removenode(pos_t& pos) { return m_list.remove(pos); }

private:
    dlist_t m_list;
};

} // namespace brm

namespace brm {

// A tree of folders: every node holds grade folders, one per slot.
class dir_t : public tree_t {
public:
    BRM_SELFDESC(tid_dir, override)

    static const dir_t& sample();
    // Unlike the tree it is made of, a folder tree has no stored form.
    static constexpr bool serializable() { return false; }

    dir_t() = default;
    dir_t(const dir_t& d) = default;
    dir_t(xword_t grade, xword_t capacity) : tree_t(tid_folder, grade, capacity) {}
    dir_t(xword_t grade, xword_t capacity, const folder_t& f, xword_t slot);
    // A tree whose root is a copy of d's subtree at pos.
    dir_t(const dir_t& d, const pos_t& pos) : tree_t(d, pos) {}
    dir_t& operator=(const dir_t& d) = default;
    void create(xword_t grade, xword_t capacity) { tree_t::create(tid_folder, grade, capacity); }

    // The folder at a node and slot; a tree of anything but folders raises
    // 0x8000000D.
    const folder_t& getfolder(const pos_t& pos, xword_t slot) const;
    folder_t& getfolderef(const pos_t& pos, xword_t slot);
    void setfolder(const pos_t& pos, const folder_t& f, xword_t slot);
    // The folder at slot of the node numbered n in level order from pos.
    const folder_t& getfolderat(xword_t n, const pos_t& pos, xword_t slot) const
    {
        return getfolder(getnodeat(n, pos), slot);
    }
    folder_t& getfolderefat(xword_t n, const pos_t& pos, xword_t slot)
    {
        return getfolderef(getnodeat(n, pos), slot);
    }

    // A new root holding f, an empty one, or a copy of d's subtree at pos;
    // the old root becomes its first child.
    pos_t newroot(const folder_t& f, xword_t slot) { return makeroot(static_cast<rvalue_t>(f), slot); }
    pos_t newroot() { return makeroot(); }
    pos_t newroot(const dir_t& d, const pos_t& pos) { return makeroot(d, pos); }
    // A node holding f as the first child, or after, pos.
    pos_t putfdown(const folder_t& f, const pos_t& pos, xword_t slot)
    {
        return addvdown(static_cast<rvalue_t>(f), pos, slot);
    }
    pos_t putfnext(const folder_t& f, const pos_t& pos, xword_t slot)
    {
        return addvnext(static_cast<rvalue_t>(f), pos, slot);
    }
    pos_t putfup(const folder_t& f, const pos_t& pos, xword_t slot)
    {
        return addvup(static_cast<rvalue_t>(f), pos, slot);
    }
    pos_t putfprev(const folder_t& f, const pos_t& pos, xword_t slot)
    {
        return addvprev(static_cast<rvalue_t>(f), pos, slot);
    }
    pos_t putfdownl(const folder_t& f, const pos_t& pos, xword_t slot)
    {
        return addvdownl(static_cast<rvalue_t>(f), pos, slot);
    }
    // A copy of d's subtree at srcpos grafted above, after, before, as the
    // first or as the last child of pos.
    pos_t putdup(const dir_t& d, const pos_t& pos, const pos_t& srcpos) { return addsup(d, srcpos, pos); }
    pos_t putdnext(const dir_t& d, const pos_t& pos, const pos_t& srcpos) { return addsnext(d, srcpos, pos); }
    pos_t putdprev(const dir_t& d, const pos_t& pos, const pos_t& srcpos) { return addsprev(d, srcpos, pos); }
    pos_t putddown(const dir_t& d, const pos_t& pos, const pos_t& srcpos) { return addsdown(d, srcpos, pos); }
    pos_t putddownl(const dir_t& d, const pos_t& pos, const pos_t& srcpos) { return addsdownl(d, srcpos, pos); }

    dir_t subtree(const pos_t& pos) const { return dir_t(tree_t::subtree(pos)); }
    // Every slot of node from (of d) copied into node to.
    void setnode(const pos_t& to, const pos_t& from) { setelts(to, from); }
    void setnode(const pos_t& to, const pos_t& from, const dir_t& d) { setelts(to, from, d); }
    // Every descendant of pos, or every sibling of pos with its subtree.
    void delchildren(const pos_t& pos) { prune(pos); }
    void delsiblings(const pos_t& pos) { isolate(pos); }

    // Counts over a set of nodes, by flag bits: 1 the nodes, 4 their slots
    // (grade a node), 2 their file entries (each folder's list nodes times
    // its grade). The node alone; it and its siblings; it and its
    // descendants down to depth levels; it and up to n ancestors; the whole
    // tree (0 when empty).
    xword_t countent(const pos_t& pos, xword_t flags) const;
    xword_t countsib(const pos_t& pos, xword_t flags) const;
    xword_t countdesce(const pos_t& pos, xword_t flags, xword_t depth) const;
    xword_t countances(const pos_t& pos, xword_t flags, xword_t n) const;
    xword_t count(xword_t flags, xword_t depth) const;

    // The path from the node top down to pos, in the words and hive of the
    // folder at pos; one more separator in front when top is the root.
    path_t getnpath(const pos_t& top, const pos_t& pos, xword_t slot) const;
    // The node reached from pos by the reduced components of path, the first
    // naming pos's own folder; nil when a component is missing.
    pos_t getpnode(const pos_t& pos, const path_t& path, xword_t slot) const;
    // Breadth first from pos: the first folder whose path part equals path,
    // or whose name equals name.
    bool findfolder(const pos_t& pos, const path_t& path, poslot_t& found) const;
    bool findfolder(const pos_t& pos, const string_t& name, poslot_t& found) const;
    // From pos in level order: the first slot holding a folder equal to f.
    bool findfolder(const pos_t& pos, const folder_t& f, poslot_t& found) const
    {
        return findelt(pos, static_cast<rvalue_t>(f), found);
    }
    // The folder at pos takes its path and name from the tree's names down
    // to it; each folder below takes its parent's full path as its track,
    // keeping its hive and words. File lists are left as they are.
    void repath(const pos_t& pos, xword_t slot);

protected:
    explicit dir_t(const tree_t& t) : tree_t(t) {}
};

} // namespace brm
