// nethtm: HTML written from the framework's own knowledge of HTML 4.01.
// htmlinfo_t holds the name tables (90 elements, 121 attributes), the rules
// of each element under the three document type definitions (DTDs) and
// the makers of start tags, end tags and attribute declarations with which
// the pages are written; htmtokens are the text constants they join.
// htmlprop_t is one attribute, an item placed like a file entry;
// htmlelem_t is an element: an attribute whose label is its tag, with a
// list of attribute handles and its character data; htmldoc_t is a tree of
// element handles with the DTD it accepts. These classes write HTML and
// validate it; none of them reads HTML text, and none escapes character
// data: text taken from a request is escaped before it reaches them.
//
// The bytes of the text makers (e an element id with name T, p an
// attribute id with label L, n a signed 32-bit number in plain decimal):
//
//   call               text
//   begin(e)           "<" T ">"
//   begin(e, attrs)    "<" T " " attrs ">"   (the blank even for no attrs)
//   end(e)             "</" T ">"
//   decl(p)            " " L
//   decl(p, text)      " " L "=" '"' text '"', each '"' in text as "&quot;"
//   decl(p, n)         decl(p, n in decimal)
//   decl(p, text, n)   decl(p, n) for an empty text, else decl(p, text n)
//   decl(p, n, text)   decl(p, n) for an empty text, else decl(p, n text)
//
// Since each decl opens with a blank and begin adds one, a start tag with
// attributes has two blanks before the first: "<TD  HEIGHT=\"16\">".
#pragma once

#include "brumel/text/adtdte.h"
#include "brumel/io/adtent.h"
#include "brumel/io/adtfil.h"
#include "brumel/core/adtpos.h"
#include "brumel/containers/adtsdl.h"
#include "brumel/containers/adtset.h"
#include "brumel/containers/adttpl.h"
#include "brumel/containers/adttre.h"
#include "brumel/core/adtuni.h"

namespace brm {

// The document type definitions; each accepts what the ones below it do.
enum htmldtd_t : xword_t {
    dtd_strict = 0,
    dtd_transitional = 1,
    dtd_frameset = 2,
};

// An element id (0 none, 1 to 90), an attribute id (0 to 120) and the unit
// code of an attribute's data, which is stored and never read.
using htmleid_t = xword_t;
using htmlpid_t = xword_t;
using htmlunit_t = xword_t;

// The HTML text constants by index; 11 or more gives entry 0.
//
//   index  text      index  text
//   0      empty     6      "</"
//   1      "="       7      ">"
//   2      '"'       8      " "
//   3      "'"       9      "%d"
//   4      "&quot;"  10     "\r\n"
//   5      "<"
const string_t& htmtokens(xword_t index);

class htmlinfo_t {
public:
    BRM_SELFDESC(tid_htmlinfo, plain)

    static constexpr htmleid_t lasteid = 90;
    static constexpr htmlpid_t lastpid = 120;

    static const htmlinfo_t& sample();

    // The frameset DTD; any other value is kept unchecked.
    htmlinfo_t() = default;
    explicit htmlinfo_t(htmldtd_t dtd) : m_dtd(dtd) {}
    htmlinfo_t(const htmlinfo_t& other) = default;
    htmlinfo_t& operator=(const htmlinfo_t& other) = default;
    virtual ~htmlinfo_t() = default;

    htmldtd_t getdtd() const { return m_dtd; }

    // Equal DTDs are equal; otherwise greater when this DTD subsumes the
    // other's, else less.
    bias_t comparewith(const htmlinfo_t& other) const;
    bool operator==(const htmlinfo_t& other) const { return comparewith(other).eq(); }
    bool operator!=(const htmlinfo_t& other) const { return comparewith(other).ne(); }

    // 0x80000005 when this DTD is none of the three.
    bool subsumes(htmldtd_t dtd) const;
    // The element rules; 0x80000005 for an id above 90. Only canhavepcd
    // depends on the DTD in force.
    bool deprecates(htmleid_t e) const;
    bool canhavectt(htmleid_t e) const;
    bool canhavepcd(htmleid_t e) const;
    htmldtd_t getedtd(htmleid_t e) const;

    // Names as stored, alive until the process ends; element 0 has the
    // empty sample string. 0x80000005 for an id outside the table.
    const string_t& gettagname(htmleid_t e) const;
    const string_t& getlabel(htmlpid_t p) const;

    // The elements that may carry an attribute and those an element may
    // nest in: one set holding every element, whatever is asked.
    const bitset_t& geteset(htmlpid_t p) const;
    const bitset_t& getcset(htmleid_t e) const;
    bool needsvalue(htmlpid_t, htmleid_t) const { return true; }
    htmlunit_t getunit(htmlpid_t, htmleid_t) const { return 0; }

    // The text makers of the table above.
    string_t begin(htmleid_t e) const;
    string_t begin(htmleid_t e, const string_t& attrs) const;
    string_t end(htmleid_t e) const;
    string_t decl(htmlpid_t p) const;
    string_t decl(htmlpid_t p, const string_t& text) const;
    string_t decl(htmlpid_t p, xint_t n) const;
    string_t decl(htmlpid_t p, const string_t& text, xint_t n) const;
    string_t decl(htmlpid_t p, xint_t n, const string_t& text) const;

private:
    htmldtd_t m_dtd = dtd_frameset;
};

class htmlelem_t;
class htmldoc_t;

// One attribute: its path (normally the full path of the element holding
// it), a label id, the data, a name, the item flags (9 marks an element and
// cannot be changed by include or exclude, 10 the mark), a unit and dates.
class htmlprop_t : public path_t, public ordered_t<htmlprop_t> {
public:
    BRM_SELFDESC(tid_htmlprop, override)

    static const htmlprop_t& sample();
    // The path, the data (through its type), the name and the flags get
    // private blocks.
    void detach();

    htmlprop_t() = default;
    htmlprop_t(const htmlprop_t& q) = default;
    explicit htmlprop_t(const string_t& name) : m_name(name) {}
    htmlprop_t(const string_t& name, const path_t& p) : path_t(p), m_name(name) {}
    htmlprop_t(const htmlprop_t& q, const path_t& p) : htmlprop_t(q) { setpath(p); }
    ~htmlprop_t() override = default;
    htmlprop_t& operator=(const htmlprop_t& q) = default;
    // A value of type 982 is copied as an attribute; any other value
    // becomes the data.
    htmlprop_t& operator=(const rvalue_t& v);

    // Names as strings, then label ids as signed numbers.
    bias_t comparewith(const htmlprop_t& q) const;

    const path_t& getpath() const { return *this; }
    const string_t& getname() const { return m_name; }
    xword_t getlabelid() const { return m_label; }
    const string_t& getlabel() const { return htmlinfo_t().getlabel(m_label); }
    const bitset_t& geteset(htmldtd_t dtd) const { return htmlinfo_t(dtd).geteset(m_label); }
    const union_t& getdata() const { return m_data; }
    union_t& getdataref() { return m_data; }
    htmlunit_t getdataunit() const { return m_unit; }
    void setdataunit(htmlunit_t unit) { m_unit = unit; }
    const bitset_t& getattrs() const { return m_attrs; }
    const dateline_t& getdateline() const { return m_dates; }
    void setdateline(const dateline_t& d) { m_dates = d; }
    void setdates(const date_t& created, const date_t& accessed, const date_t& modified);
    bool ismarked() const { return inspect(ia_marked); }
    void setmarked(bool on) { m_attrs.flop(ia_marked, on); }

    void setdata(const union_t& u) { m_data = u; }
    void setdataval(const rvalue_t& v) { m_data.setvalue(v); }
    void setpath(const path_t& p) { path_t::operator=(p); }
    void setname(const string_t& s) { m_name = s; }
    void setpathname(const path_t& p, const string_t& s);
    // Stores the set without flag 9.
    void setattrs(const bitset_t& set);

    // True, with the flag set or cleared, for a flag of 0 to 31; flag 9
    // only answers whether it is set (include) or clear (exclude).
    bool include(xword_t a);
    bool exclude(xword_t a);
    bool inspect(xword_t a) const { return m_attrs.hasmember(a); }

    // canon: the canonical text of the path and the name; else the full
    // text of the path with the name as one more component.
    string_t getfullname(bool canon) const;
    // The last component of the path (without a final separator) becomes
    // the name, the rest the path.
    void decompose() { decompose(getnonterm()); }
    void decompose(const path_t& p);

    // A plain attribute accepts every element.
    virtual bool analyse(const htmlelem_t& e) const;
    // " " and the label, then, when convert gives a text, "=" and the text
    // in double quotes with each double quote as "&quot;".
    virtual string_t textify(const htmlelem_t& e) const;
    // The pieces of textify written one by one; the characters written.
    virtual ucard_t shipout(const htmlelem_t& e, streak_t& s) const;

protected:
    xword_t getrawid() const { return m_label; }
    void setrawid(xword_t id) { m_label = id; }
    bitset_t& attrsref() { return m_attrs; }

    // The data as attribute text for element e; a plain attribute has none
    // (an empty text), so it is written as its label alone.
    virtual bool convert(const union_t& data, const htmlelem_t& e, string_t& text) const;

private:
    // The pieces of textify handed to put in order.
    template <typename F> void pieces(const htmlelem_t& e, F put) const;

    xword_t m_label = 0;
    union_t m_data;
    string_t m_name;
    bitset_t m_attrs;
    htmlunit_t m_unit = 0;
    dateline_t m_dates;
};

// The receiver of an element's pieces: text, or streams (nethtm.elm.cpp).
class htmlsink_t;

// An element: an attribute whose label id is its tag id, with an ordered
// list of attribute handles (each node holds grade of them, one per slot)
// and its character data. Its children are the nodes below its place in a
// document. Its rules are asked under its own DTD (that of its tag).
class htmlelem_t : public htmlprop_t, public ordered_t<htmlelem_t> {
public:
    BRM_SELFDESC(tid_htmlelem, override)

    static constexpr xword_t listextent = 25;

    static const htmlelem_t& sample();
    // The attribute part, the list and the character data get private
    // blocks.
    void detach();

    htmlelem_t();
    htmlelem_t(const htmlelem_t& e) = default;
    htmlelem_t(const string_t& name, xword_t grade);
    htmlelem_t(const string_t& name, const path_t& p, xword_t grade);
    htmlelem_t(const htmlelem_t& e, const path_t& p) : htmlelem_t(e) { setpath(p); }
    ~htmlelem_t() override = default;
    htmlelem_t& operator=(const htmlelem_t& e) = default;

    // The attribute part's order: names, then tag ids.
    bias_t comparewith(const htmlelem_t& e) const { return htmlprop_t::comparewith(e); }

    // The element's facts from its tag id; 0x80000005 for a tag above 90.
    htmleid_t gettagid() const { return getlabelid(); }
    const string_t& gettagname() const { return htmlinfo_t().gettagname(gettagid()); }
    htmldtd_t getdtd() const { return htmlinfo_t().getedtd(gettagid()); }
    const bitset_t& getcset() const { return info().getcset(gettagid()); }
    bool isdeprecated() const { return info().deprecates(gettagid()); }
    bool canhavectt() const { return info().canhavectt(gettagid()); }
    bool canhavepcd() const { return info().canhavepcd(gettagid()); }
    bool ispure() const { return !(canhavectt() && canhavepcd()); }
    bool ismixed() const { return !ispure(); }
    // 0x80000003 when the answer is false.
    void chkcanhavectt() const;
    void chkcanhavepcd() const;
    // Whether the attribute may stand on this element, and whether this
    // element may nest in parent.
    bool canhave(const htmlprop_t& q) const { return q.geteset(getdtd()).hasmember(gettagid()); }
    bool cannestin(const htmlelem_t& parent) const { return getcset().hasmember(parent.gettagid()); }

    bool ispathof(const htmlprop_t& q) const { return q.getpath() == getfullpath(); }
    path_t getfullpath() const { return path_t(getpath(), getname()); }

    const dlist_t& getlist() const { return m_list; }
    xword_t getgrade() const { return m_list.getgrade(); }
    xword_t getcount() const { return m_list.getcount(); }
    bool isempty() const { return m_list.getcount() == 0; }
    bool hasdata() const { return m_list.hasdata(); }
    // False for 0; another grade makes the list anew, empty; true otherwise.
    bool graduate(xword_t grade);
    // A list of attribute handles is taken (0x8000000D for any other, the
    // old list kept); one without storage releases this element's list.
    void setlist(const dlist_t& list);

    // A new last node holding q at slot; a list without storage is first
    // given the grade slot + 1; nil when it cannot be.
    pos_t addprop(const htmlprop_p& q, xword_t slot);
    void setprop(const pos_t& pos, const htmlprop_p& q, xword_t slot);
    // The attribute at a node, or at the node numbered n from the head;
    // 0x8000000D when the list does not hold attribute handles.
    const htmlprop_t& getprop(const pos_t& pos, xword_t slot) const;
    const htmlprop_t& getpropat(xword_t n, xword_t slot) const { return getprop(m_list.getnodeat(n), slot); }

    // The first slot, from the head or from pos, whose handle equals q.
    poslot_t findprop(const htmlprop_t& q) const;
    poslot_t findprop(const pos_t& pos, const htmlprop_t& q) const;
    // Nodes in order, slots upward: the first attribute whose full name
    // (full) or plain name equals name exactly.
    poslot_t findprop(const string_t& name, bool full) const;
    poslot_t findprop(const pos_t& pos, const string_t& name, bool full) const;

    bool removenode(pos_t& pos) { return m_list.remove(pos); }
    void removeall();
    // The list released, the character data emptied, the tag id set.
    void reset(htmleid_t tag);
    // Every node of e's list appended after the last.
    htmlelem_t& operator+=(const htmlelem_t& e);

    // Stores the set with flag 9.
    void setattrs(const bitset_t& set);

    const string_t& getpcdata() const { return m_pcdata; }
    // 0x80000003, the text unchanged, when the element holds no character
    // data.
    void setpcdata(const string_t& text);
    void addpcdata(const string_t& text);

    // The attributes in slot of every node take path p, or this element's
    // full path.
    void repath(const path_t& p, xword_t slot);
    void repath(xword_t slot) { repath(getfullpath(), slot); }

    using htmlprop_t::analyse;
    using htmlprop_t::shipout;
    using htmlprop_t::textify;
    // This element at place in doc, with the attributes of slot a: the
    // first refused attribute (high this node, low its node) or nested
    // child (high its node), else the first fault below a child, else nil.
    virtual pospos_t analyse(const poslot_t& place, const htmldoc_t& doc, xword_t a) const;
    // The start tag with the accepted attributes of slot a, the character
    // data unescaped, the children that may nest here and the end tag; tag
    // 0 gives nothing. shipout writes the same pieces and counts them.
    virtual string_t textify(const poslot_t& place, const htmldoc_t& doc, xword_t a) const;
    virtual ucard_t shipout(const poslot_t& place, const htmldoc_t& doc, xword_t a, streak_t& s) const;

protected:
    const htmlprop_p& getpropref(const pos_t& pos, xword_t slot) const;
    htmlprop_p& getpropref(const pos_t& pos, xword_t slot);
    htmlprop_p& getproprefat(xword_t n, xword_t slot) { return getpropref(m_list.getnodeat(n), slot); }

private:
    htmlinfo_t info() const { return htmlinfo_t(getdtd()); }
    // The pieces of the element's text handed to sink in order.
    void emit(const poslot_t& place, const htmldoc_t& doc, xword_t a, htmlsink_t& sink) const;

    dlist_t m_list;
    string_t m_pcdata;
};

// A document: a tree whose every node holds grade element handles, one per
// element slot, and the DTD it accepts (frameset unless taken from another
// document). Every handle stored is checked first: not nil (0x80000053)
// and of an element whose own DTD the document accepts (0x80000003); every
// document taken from is checked the same way. Nothing is stored when a
// check fails.
class htmldoc_t : public tree_t {
public:
    BRM_SELFDESC(tid_htmldoc, override)

    // Unlike the tree it is made of, a document has no stored form.
    static constexpr bool serializable() { return false; }

    static const htmldoc_t& sample();

    htmldoc_t() = default;
    htmldoc_t(const htmldoc_t& d) = default;
    htmldoc_t(xword_t grade, xword_t extent) : tree_t(tid_htmlelem_p, grade, extent) {}
    htmldoc_t(xword_t grade, xword_t extent, const htmlelem_p& e, xword_t slot);
    // A document whose root is a copy of d's subtree at pos, with d's DTD.
    htmldoc_t(const htmldoc_t& d, const pos_t& pos) : tree_t(d, pos), m_dtd(d.m_dtd) {}
    ~htmldoc_t() override = default;
    htmldoc_t& operator=(const htmldoc_t& d) = default;
    // The tree made anew, empty; the DTD stays.
    void create(xword_t grade, xword_t extent) { tree_t::create(tid_htmlelem_p, grade, extent); }

    htmldtd_t getdtd() const { return m_dtd; }
    bool canaccept(htmldtd_t dtd) const { return htmlinfo_t(m_dtd).subsumes(dtd); }
    // 0x80000003 when canaccept is false.
    void chkcanaccept(htmldtd_t dtd) const;

    // The element at a node and slot, or at the node numbered n in level
    // order from pos; 0x8000000D for a tree of anything else.
    const htmlelem_t& getelem(const pos_t& pos, xword_t slot) const;
    const htmlelem_t& getelemat(xword_t n, const pos_t& pos, xword_t slot) const
    {
        return getelem(getnodeat(n, pos), slot);
    }
    void setelem(const pos_t& pos, const htmlelem_p& e, xword_t slot);
    // Every slot of node from (of d) copied into node to.
    void setnode(const pos_t& to, const pos_t& from) { setelts(to, from); }
    void setnode(const pos_t& to, const pos_t& from, const htmldoc_t& d);

    // A new root, empty, holding e, or a copy of d's subtree at pos; the old
    // root becomes its first child.
    pos_t newroot() { return makeroot(); }
    pos_t newroot(const htmlelem_p& e, xword_t slot);
    pos_t newroot(const htmldoc_t& d, const pos_t& pos);
    // A node holding e above, after, before, as the first or as the last
    // child of pos.
    pos_t puteup(const htmlelem_p& e, const pos_t& pos, xword_t slot) { return putelem(&tree_t::addvup, e, pos, slot); }
    pos_t putenext(const htmlelem_p& e, const pos_t& pos, xword_t slot)
    {
        return putelem(&tree_t::addvnext, e, pos, slot);
    }
    pos_t puteprev(const htmlelem_p& e, const pos_t& pos, xword_t slot)
    {
        return putelem(&tree_t::addvprev, e, pos, slot);
    }
    pos_t putedown(const htmlelem_p& e, const pos_t& pos, xword_t slot)
    {
        return putelem(&tree_t::addvdown, e, pos, slot);
    }
    pos_t putedownl(const htmlelem_p& e, const pos_t& pos, xword_t slot)
    {
        return putelem(&tree_t::addvdownl, e, pos, slot);
    }
    // A copy of d's subtree at srcpos in the same five places; nothing goes
    // above a root (nil).
    pos_t putdup(const htmldoc_t& d, const pos_t& srcpos, const pos_t& pos);
    pos_t putdnext(const htmldoc_t& d, const pos_t& srcpos, const pos_t& pos)
    {
        return putdoc(&tree_t::addsnext, d, srcpos, pos);
    }
    pos_t putdprev(const htmldoc_t& d, const pos_t& srcpos, const pos_t& pos)
    {
        return putdoc(&tree_t::addsprev, d, srcpos, pos);
    }
    pos_t putddown(const htmldoc_t& d, const pos_t& srcpos, const pos_t& pos)
    {
        return putdoc(&tree_t::addsdown, d, srcpos, pos);
    }
    pos_t putddownl(const htmldoc_t& d, const pos_t& srcpos, const pos_t& pos)
    {
        return putdoc(&tree_t::addsdownl, d, srcpos, pos);
    }

    // Both trees under a new empty root.
    pos_t supertree(const htmldoc_t& d);
    htmldoc_t subtree(const pos_t& pos) const { return htmldoc_t(tree_t::subtree(pos), m_dtd); }
    void plant(const pos_t& pos, const pos_t& srcpos, const htmldoc_t& d, bool keep);
    void delchildren(const pos_t& pos) { prune(pos); }
    void delsiblings(const pos_t& pos) { isolate(pos); }

    // The counts of the trees of entries (adtetr), an element's attribute
    // list standing for an entry's list: the node alone; it and its
    // siblings; it and its descendants down to depth levels; it and up to n
    // ancestors; the whole tree (0 when empty).
    xword_t countent(const pos_t& pos, xword_t flags) const;
    xword_t countsib(const pos_t& pos, xword_t flags) const;
    xword_t countdesce(const pos_t& pos, xword_t flags, xword_t depth) const;
    xword_t countances(const pos_t& pos, xword_t flags, xword_t n) const;
    xword_t count(xword_t flags, xword_t depth) const;

    // The names from top down to pos, each followed by the separator of the
    // element at pos, one more in front when top is the root.
    path_t getnpath(const pos_t& top, const pos_t& pos, xword_t slot) const;
    // The node reached from pos by the reduced components of path, the first
    // naming pos's own element; nil when a component is missing.
    pos_t getpnode(const pos_t& pos, const path_t& path, xword_t slot) const;
    // Breadth first from pos, slots upward: the first element whose path
    // equals path, whose name equals name, or equal to e.
    bool findelem(const pos_t& pos, const path_t& path, poslot_t& found) const;
    bool findelem(const pos_t& pos, const string_t& name, poslot_t& found) const;
    bool findelem(const pos_t& pos, const htmlelem_t& e, poslot_t& found) const;
    // The element at pos takes its path and name from the names down to it;
    // each one below takes its parent's full path. Attributes keep theirs.
    void repath(const pos_t& pos, xword_t slot);

    // The element at place with its subtree, attributes of slot a; nil, an
    // empty text and 0 for an empty document.
    virtual pospos_t analyse(const poslot_t& place, xword_t a) const;
    virtual string_t textify(const poslot_t& place, xword_t a) const;
    virtual ucard_t shipout(const poslot_t& place, xword_t a, streak_t& s) const;

protected:
    // A DTD outside the three is refused (0x80000005) at the first check.
    htmldoc_t(const tree_t& t, htmldtd_t dtd) : tree_t(t), m_dtd(dtd) {}

    htmlelem_p& getelemref(const pos_t& pos, xword_t slot);
    htmlelem_p& getelemrefat(xword_t n, const pos_t& pos, xword_t slot)
    {
        return getelemref(getnodeat(n, pos), slot);
    }

private:
    // The checks before a handle is stored or a document taken from.
    void chkelem(const htmlelem_p& e) const;
    void chkdoc(const htmldoc_t& d) const { chkcanaccept(d.m_dtd); }
    // A checked element or document placed by one of the tree's adders.
    pos_t putelem(pos_t (tree_t::*add)(const rvalue_t&, const pos_t&, xword_t), const htmlelem_p& e,
                  const pos_t& pos, xword_t slot);
    pos_t putdoc(pos_t (tree_t::*add)(const tree_t&, const pos_t&, const pos_t&), const htmldoc_t& d,
                 const pos_t& srcpos, const pos_t& pos);

    htmldtd_t m_dtd = dtd_frameset;
};

} // namespace brm
