// Tests of HTML attributes and elements (nethtm.elm): their text, their
// output to a stream, their flags, lists, searches and comparisons.
#include "brumel/web/nethtm.h"

#include "support/common.h"
#include "support/diskfile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace brm {
namespace {


// An attribute type of its own: a label id of choice, and data that
// converts to the string it holds; conversion can be made to fail.
class probeprop_t : public htmlprop_t {
public:
    explicit probeprop_t(htmlpid_t label, bool converts = true) : m_converts(converts) { setrawid(label); }

protected:
    bool convert(const union_t& data, const htmlelem_t&, string_t& out) const override
    {
        // Data of another type leaves the output text untouched, but the answer is still
        // m_converts.
        if (data.hastype(tid_string))
            out = static_cast<const string_t&>(data.getvalue());
        // The text is filled in even when the answer is false, so a refusing probe shows whether
        // the caller drops text that came with a refusal.
        return m_converts;
    }

private:
    bool m_converts;
};

// A plain attribute with a label id, made by assigning a typed value of an
// attribute, which copies the attribute whole.
htmlprop_t labelled(htmlpid_t label, const std::string& name = std::string())
{
    probeprop_t probe(label);
    probe.setname(text(name));
    htmlprop_t q;
    // The result is a plain htmlprop_t: it takes the name and the label from the probe but not its
    // convert, so its text goes through the base conversion.
    q = static_cast<rvalue_t>(probe);
    return q;
}

htmlelem_t element(htmleid_t tag, const std::string& name = std::string(), xword_t grade = 1)
{
    htmlelem_t e(text(name), grade);
    // The order counts: reset releases the attribute list, and graduate then makes one of the
    // wanted grade.
    e.reset(tag);
    e.graduate(grade);
    return e;
}

// The element alone as the root of a document, written with attribute
// slot a.
std::string alone(const htmlelem_t& e, xword_t a = 0)
{
    // An element is written from its position in a document, where its children are found too; a
    // document of one node gives it a position without children.
    const htmldoc_t d(1, 8, htmlelem_p(e, false), 0);
    return plain(d.textify(poslot_t(d.getroot(), 0), a));
}

TEST(HtmlAttributes, TextOfPlainAndDerivedAttributes)
{
    const htmlelem_t td = element(41);
    htmlprop_t withdata = labelled(96);
    withdata.setdataval(static_cast<rvalue_t>(text("ignored")));
    htmlprop_t withnumber = labelled(101);
    const xword_t n = 7;
    withnumber.setdataval(rvalue_t(n));
    probeprop_t quoted(92);
    quoted.setdataval(static_cast<rvalue_t>(text("a \"b\" & <c>")));
    probeprop_t refused(92, false);
    refused.setdataval(static_cast<rvalue_t>(text("never written")));
    probeprop_t blank(92);
    blank.setdataval(static_cast<rvalue_t>(string_t()));
    const probeprop_t nodata(92);

    struct case_s {
        const char* what;
        // Held by reference so that the convert of a probe is reached; a copy of type htmlprop_t
        // would lose the override and use the base conversion.
        const htmlprop_t& q;
        std::string want;
    };
    // A value is written when the conversion returns true and gives some text; otherwise the label
    // stands alone. The base conversion yields no value for the string or for the number. Inside a
    // value the double quote is replaced, while the characters & < > pass unchanged.
    const case_s cases[] = {
        {"a default attribute", htmlprop_t::sample(), " NONE"},
        {"string data, base conversion", withdata, " VALUE"},
        {"number data, base conversion", withnumber, " WIDTH"},
        {"a converted quote", quoted, " TITLE=\"a &quot;b&quot; & <c>\""},
        {"a refused conversion", refused, " TITLE"},
        {"an empty conversion", blank, " TITLE"},
        {"no data at all", nodata, " TITLE"},
    };
    for (const case_s& c : cases)
        EXPECT_EQ(plain(c.q.textify(td)), c.want) << c.what;
    EXPECT_EQ(htmlprop_t().getlabelid(), 0u);
    EXPECT_EQ(plain(htmlprop_t().getlabel()), "NONE");
    EXPECT_TRUE(htmlprop_t().analyse(td));
}

TEST(HtmlAttributes, OrderFlagsNamesAndAssignment)
{
    struct ordercase_s {
        std::string a;
        htmlpid_t la;
        std::string b;
        htmlpid_t lb;
        cmp_t want;
    };
    // The name decides first: a with label 5 comes before b with label 1. Equal names go by label,
    // read as signed: 0x80000000 is the lowest number and 0xFFFFFFFF is -1, so both come before 1.
    const ordercase_s orders[] = {
        {"a", 5, "b", 1, cmp_lt},        {"b", 1, "a", 5, cmp_gt},          {"x", 3, "x", 3, cmp_eq},
        {"x", 3, "x", 4, cmp_lt},        {"x", 0x80000000u, "x", 1, cmp_lt}, {"x", 1, "x", 0xFFFFFFFFu, cmp_gt},
    };
    for (const ordercase_s& c : orders)
        EXPECT_EQ(labelled(c.la, c.a).comparewith(labelled(c.lb, c.b)).getcmp(), c.want)
            << c.a << "/" << c.la << " against " << c.b << "/" << c.lb << ": the labels as signed numbers";

    htmlprop_t q;
    // Flags run from 0 to 31, and a number outside gives false. Otherwise include and exclude tell
    // whether the flag is in the wanted state after the call. That is why include(9) fails on an
    // attribute, while exclude(9) succeeds with nothing to do.
    EXPECT_FALSE(q.include(40));
    EXPECT_FALSE(q.exclude(32));
    EXPECT_TRUE(q.include(31));
    EXPECT_TRUE(q.inspect(31));
    EXPECT_TRUE(q.exclude(31));
    EXPECT_FALSE(q.inspect(31));
    EXPECT_FALSE(q.include(9)) << "flag 9 cannot be set on an attribute";
    EXPECT_FALSE(q.inspect(9));
    EXPECT_TRUE(q.exclude(9)) << "it is clear";
    q.setmarked(true);
    EXPECT_TRUE(q.ismarked());
    // The mark is flag 10 of the same set that inspect reads.
    EXPECT_TRUE(q.inspect(10));
    bitset_t all(0, 31, true);
    q.setattrs(all);
    EXPECT_FALSE(q.inspect(9)) << "setattrs on an attribute clears flag 9";
    EXPECT_TRUE(q.inspect(8));

    // Flag 9 is fixed by the class: an element has it from construction on and keeps it through
    // exclude, setattrs and copying, just as an attribute does not gain it through include or
    // setattrs.
    htmlelem_t e;
    EXPECT_TRUE(e.inspect(9)) << "an element is made with flag 9";
    EXPECT_FALSE(e.exclude(9));
    EXPECT_TRUE(e.inspect(9));
    EXPECT_TRUE(e.include(9));
    e.setattrs(bitset_t());
    EXPECT_TRUE(e.inspect(9)) << "setattrs on an element sets flag 9 again";
    EXPECT_TRUE(htmlelem_t(text("n"), path_t(), 2).inspect(9));
    EXPECT_TRUE(htmlelem_t(e).inspect(9));

    // Assignment of typed values.
    htmlprop_t target = labelled(12, "old");
    const htmlprop_t source = labelled(96, "new");
    // The type of the value decides what happens. An attribute is copied whole, with its name,
    // label and data, which are empty here. A value of another type becomes the data and leaves
    // name and label alone; the element assigned further down is such a case.
    target = static_cast<rvalue_t>(source);
    EXPECT_EQ(plain(target.getname()), "new");
    EXPECT_EQ(target.getlabelid(), 96u);
    EXPECT_FALSE(target.getdata().hasdata());
    target = static_cast<rvalue_t>(text("just data"));
    EXPECT_EQ(plain(target.getname()), "new") << "another type replaces the data only";
    EXPECT_EQ(target.getlabelid(), 96u);
    ASSERT_TRUE(target.getdata().hastype(tid_string));
    EXPECT_EQ(plain(static_cast<const string_t&>(target.getdata().getvalue())), "just data");
    const htmlelem_t td = element(41, "cell");
    target = static_cast<rvalue_t>(td);
    EXPECT_EQ(plain(target.getname()), "new") << "an element is another type";
    EXPECT_TRUE(target.getdata().hastype(tid_htmlelem));

    // Names and paths.
    htmlprop_t placed(text("leaf"), path_t(text("/a/b"), true));
    EXPECT_EQ(plain(placed.getfullname(false)), "/a/b/leaf");
    EXPECT_EQ(plain(placed.getfullname(true)), "/a/b/leaf");
    placed.setpath(path_t(text("/x/y/z/"), true));
    // Moves the last component of the path into the name: /x/y/z/ becomes the path /x/y and the
    // name z, and the old name leaf is replaced.
    placed.decompose();
    EXPECT_EQ(plain(placed.getname()), "z");
    EXPECT_EQ(plain(placed.getpath().gettrack()), "/x/y");
    const htmlprop_t moved(placed, path_t(text("/q"), true));
    EXPECT_EQ(plain(moved.getpath().gettrack()), "/q");
    EXPECT_EQ(plain(moved.getname()), "z");
}

TEST(HtmlElements, TextOfElementsAlone)
{
    htmlelem_t br = element(58);
    br.addprop(htmlprop_p(labelled(21), false), 0);
    br.addprop(htmlprop_p(labelled(92), false), 0);

    htmlelem_t td = element(41);
    td.setpcdata(text("<b>5 & 6</b>"));

    htmlelem_t body = element(3);
    body.addprop(htmlprop_p(labelled(12), false), 0);

    htmlelem_t two = element(41, "", 2);
    two.addprop(htmlprop_p(labelled(6), false), 0);
    // Fills slot 1 of the node that addprop made, not a new node. The single node then holds ALIGN
    // in slot 0 and WIDTH in slot 1, and the slot asked for chooses between them.
    two.setprop(two.getlist().gethead(), htmlprop_p(labelled(101), false), 1);
    two.setpcdata(text("x"));

    struct case_s {
        const char* what;
        const htmlelem_t& e;
        xword_t slot;
        std::string want;
    };
    // Character data goes out as it stands, unlike attribute values, where quotes are replaced. An
    // attribute slot at or past the grade is no error: tags and character data are written without
    // attributes.
    const case_s cases[] = {
        {"tag 0", htmlelem_t::sample(), 0, ""},
        {"BR with attributes: no end tag", br, 0, "<BR CLASS TITLE>"},
        {"TD with character data, unescaped", td, 0, "<TD><b>5 & 6</b></TD>"},
        {"BODY with an attribute", body, 0, "<BODY BGCOLOR></BODY>"},
        {"slot 0 of two", two, 0, "<TD ALIGN>x</TD>"},
        {"slot 1 of two", two, 1, "<TD WIDTH>x</TD>"},
        {"a slot at the grade writes no attributes", two, 2, "<TD>x</TD>"},
        {"a slot far above", two, 40, "<TD>x</TD>"},
    };
    for (const case_s& c : cases)
        EXPECT_EQ(alone(c.e, c.slot), c.want) << c.what;

    EXPECT_EQ(htmlelem_t::sample().getcount(), 0u);
    const htmldoc_t d(1, 8, htmlelem_p(htmlelem_t(), false), 0);
    EXPECT_TRUE(d.analyse(poslot_t(d.getroot(), 0), 0).isnil());
}

TEST(HtmlElements, FactsAndCharacterData)
{
    struct factcase_s {
        htmleid_t tag;
        htmldtd_t dtd;
        bool deprecated, content, pcd, pure;
    };
    // In each row an element is pure exactly when it cannot hold character data. This puts BR,
    // which can have no content at all, among the pure ones.
    const factcase_s cases[] = {
        {41, dtd_strict, false, true, true, false},      {58, dtd_strict, false, false, false, true},
        {3, dtd_strict, false, true, false, true},       {90, dtd_frameset, false, true, false, true},
        {12, dtd_transitional, true, true, true, false}, {33, dtd_strict, false, true, false, true},
    };
    for (const factcase_s& c : cases) {
        const htmlelem_t e = element(c.tag);
        EXPECT_EQ(e.gettagid(), c.tag);
        EXPECT_EQ(e.getdtd(), c.dtd) << c.tag;
        EXPECT_EQ(e.isdeprecated(), c.deprecated) << c.tag;
        EXPECT_EQ(e.canhavectt(), c.content) << c.tag;
        EXPECT_EQ(e.canhavepcd(), c.pcd) << c.tag << ": asked under its own DTD";
        EXPECT_EQ(e.ispure(), c.pure) << c.tag;
        EXPECT_EQ(e.ismixed(), !c.pure) << c.tag;
        // The chk methods ask the same question as the can methods but raise 0x80000003 where
        // those return false. setpcdata and addpcdata on BODY below fail with the same code.
        EXPECT_EQ(codeof([&] { e.chkcanhavectt(); }), c.content ? 0u : 0x80000003u) << c.tag;
        EXPECT_EQ(codeof([&] { e.chkcanhavepcd(); }), c.pcd ? 0u : 0x80000003u) << c.tag;
    }

    htmlelem_t body = element(3);
    EXPECT_EQ(codeof([&] { body.setpcdata(text("text")); }), 0x80000003u);
    EXPECT_EQ(codeof([&] { body.addpcdata(text("text")); }), 0x80000003u);
    EXPECT_TRUE(body.getpcdata().isempty()) << "left unchanged";
    htmlelem_t p = element(23);
    p.setpcdata(text("one"));
    p.addpcdata(text(" two"));
    EXPECT_EQ(plain(p.getpcdata()), "one two");

    // reset accepts a tag id that names no element; the error comes from the first method that has
    // to look the tag up.
    const htmlelem_t bad = element(91);
    EXPECT_EQ(codeof([&] { bad.gettagname(); }), 0x80000005u);
    EXPECT_EQ(codeof([&] { bad.canhavepcd(); }), 0x80000005u);
    EXPECT_TRUE(element(41).canhave(labelled(12)));
    EXPECT_TRUE(element(41).cannestin(element(40)));
}

TEST(HtmlElements, ListShapeAndAttributeAccess)
{
    htmlelem_t e(text("e"), 2);
    const pos_t first = e.addprop(htmlprop_p(labelled(6, "a"), false), 0);
    e.setprop(first, htmlprop_p(labelled(12, "b"), false), 1);
    ASSERT_EQ(e.getcount(), 1u);
    // graduate also returns true when the grade is already right, and then leaves the list alone.
    // A different grade makes a new, empty list, so it has to be settled before attributes are
    // added.
    EXPECT_TRUE(e.graduate(2)) << "the same grade";
    EXPECT_EQ(e.getcount(), 1u) << "keeps the attributes";
    EXPECT_FALSE(e.graduate(0));
    EXPECT_EQ(e.getgrade(), 2u) << "0 changes nothing";
    EXPECT_EQ(e.getcount(), 1u);
    EXPECT_TRUE(e.graduate(3));
    EXPECT_EQ(e.getgrade(), 3u);
    EXPECT_EQ(e.getcount(), 0u) << "another grade drops the attributes";
    // hasdata asks for the storage of the list and isempty for its nodes: after the change of
    // grade the list exists but has no nodes.
    EXPECT_TRUE(e.hasdata());
    EXPECT_TRUE(e.isempty());

    htmlelem_t fresh;
    EXPECT_FALSE(fresh.hasdata());
    // An element without a list gets one at its first addprop, with just enough slots: slot 2
    // needs grade 3. The other slots of the node stay nil, and reading one of them through getprop
    // raises an error.
    const pos_t made = fresh.addprop(htmlprop_p(labelled(96, "v"), false), 2);
    EXPECT_TRUE(made.isnotnil());
    EXPECT_EQ(fresh.getgrade(), 3u) << "slot 2 gives grade 3";
    EXPECT_EQ(fresh.getprop(made, 2).getlabelid(), 96u);
    EXPECT_EQ(fresh.getpropat(0, 2).getlabelid(), 96u);
    EXPECT_EQ(codeof([&] { fresh.getprop(made, 0); }), 0x80000054u) << "an empty slot holds a nil handle";
    htmlelem_t wrapped;
    // In 32 bits 0xFFFFFFFF + 1 is 0, which is no usable grade, so no list is made and the
    // returned position is nil.
    EXPECT_TRUE(wrapped.addprop(htmlprop_p(labelled(1), false), 0xFFFFFFFFu).isnil()) << "slot + 1 wraps to 0";
    EXPECT_FALSE(wrapped.hasdata());

    // A list of anything but attribute handles is refused.
    const dlist_t old = fresh.getlist();
    const dlist_t strings(tid_string, 1, 4, false);
    // The item type is checked before the lists are exchanged, so a refused list costs the element
    // none of its attributes.
    EXPECT_EQ(codeof([&] { fresh.setlist(strings); }), 0x8000000Du);
    EXPECT_EQ(fresh.getcount(), 1u) << "the old list stays";
    htmlelem_t other;
    // The grade comes with the list: other never had graduate called, yet its slot 2 can be read.
    other.setlist(old);
    EXPECT_EQ(other.getprop(other.getlist().gethead(), 2).getlabelid(), 96u);
    other.setlist(dlist_t());
    EXPECT_FALSE(other.hasdata()) << "a list without storage releases it";

    // Appending another element's list, removing and resetting.
    htmlelem_t a(text("a"), 1), b(text("b"), 1);
    a.addprop(htmlprop_p(labelled(1, "one"), false), 0);
    b.addprop(htmlprop_p(labelled(2, "two"), false), 0);
    b.addprop(htmlprop_p(labelled(3, "three"), false), 0);
    // Appends the nodes of b behind those of a in their order and leaves b as it was, so the
    // labels in a are now 1, 2 and 3.
    a += b;
    ASSERT_EQ(a.getcount(), 3u);
    EXPECT_EQ(a.getpropat(2, 0).getlabelid(), 3u);
    EXPECT_EQ(b.getcount(), 2u);
    pos_t second = a.getlist().getnodeat(1);
    EXPECT_TRUE(a.removenode(second));
    EXPECT_EQ(a.getcount(), 2u);
    // The nodes behind the removed one move up, so an index taken before a removal may name
    // another attribute: label 3 was at 2 and is now at 1.
    EXPECT_EQ(a.getpropat(1, 0).getlabelid(), 3u);
    a.removeall();
    EXPECT_EQ(a.getcount(), 0u);
    EXPECT_EQ(a.getgrade(), 1u) << "removeall keeps the grade";
    a.reset(23);
    a.setpcdata(text("data"));
    // Besides setting the tag, reset drops the list and the character data, whereas removeall
    // above took out the nodes but kept the list with its grade.
    a.reset(41);
    EXPECT_FALSE(a.hasdata());
    EXPECT_TRUE(a.getpcdata().isempty());
    EXPECT_EQ(a.gettagid(), 41u);
}

TEST(HtmlElements, SearchesComparisonAndPaths)
{
    htmlelem_t e(text("form"), path_t(text("/page"), true), 2);
    // The name and the path given to the constructor survive reset, as the full path /page/form
    // shows at the end; the list does not, hence the graduate that follows.
    e.reset(54);
    e.graduate(2);
    // Node n0 holds name and value, node n1 holds value and type. The name value thus stands in
    // slot 1 of one node and in slot 0 of the other, which makes the search order visible.
    const pos_t n0 = e.addprop(htmlprop_p(labelled(63, "name"), false), 0);
    e.setprop(n0, htmlprop_p(labelled(96, "value"), false), 1);
    const pos_t n1 = e.addprop(htmlprop_p(labelled(96, "value"), false), 0);
    e.setprop(n1, htmlprop_p(labelled(93, "type"), false), 1);

    struct namecase_s {
        std::string name;
        bool full;
        pos_t node;
        xword_t slot;
    };
    // A search looks at all slots of a node before it goes to the next node: value is found in
    // slot 1 of n0, not in slot 0 of n1. Case matters, so VALUE finds nothing.
    const namecase_s names[] = {
        {"value", false, n0, 1},     {"type", false, n1, 1},  {"name", false, n0, 0},
        {"missing", false, pos_t::nil(), 0}, {"VALUE", false, pos_t::nil(), 0},
    };
    for (const namecase_s& c : names) {
        const poslot_t hit = e.findprop(text(c.name), c.full);
        EXPECT_EQ(hit.getpos(), c.node) << c.name;
        if (hit.isnotnil()) {
            EXPECT_EQ(hit.getslot(), c.slot) << c.name;
        }
    }
    // The search begins with the given node itself and does not go back to n0, so this time the
    // value in slot 0 of n1 is found.
    EXPECT_EQ(e.findprop(n1, text("value"), false).getslot(), 0u) << "from the second node";

    // Gives the attributes in slot 1 the full path of the element, /page/form, as their path. The
    // search with true further down compares full names, so it finds /page/form/type only because
    // of this step.
    e.repath(1);
    EXPECT_TRUE(e.ispathof(e.getprop(n0, 1)));
    EXPECT_FALSE(e.ispathof(e.getprop(n0, 0))) << "slot 0 kept its path";
    EXPECT_EQ(plain(e.getprop(n1, 1).getfullname(false)), "/page/form/type");
    const poslot_t full = e.findprop(text("/page/form/type"), true);
    EXPECT_EQ(full.getpos(), n1);
    EXPECT_EQ(full.getslot(), 1u);
    e.repath(path_t(text("/elsewhere"), true), 0);
    EXPECT_EQ(plain(e.getprop(n1, 0).getpath().gettrack()), "/elsewhere");

    const poslot_t same = e.findprop(e.getprop(n1, 1));
    EXPECT_EQ(same.getpos(), n1);
    EXPECT_EQ(same.getslot(), 1u);
    // Name and label have to match together: label 93 is in the list, but under the name type.
    EXPECT_TRUE(e.findprop(labelled(93, "nowhere")).isnil());
    EXPECT_TRUE(htmlelem_t().findprop(labelled(93)).isnil());

    // Elements compare by name and tag only.
    htmlelem_t twin(text("form"), 1);
    twin.reset(e.gettagid());
    twin.setpcdata(text("other"));
    EXPECT_TRUE(twin.comparewith(e).eq()) << "different attributes and data";
    EXPECT_TRUE(twin == e);
    twin.reset(43);
    EXPECT_TRUE(twin.comparewith(e).ne());
    EXPECT_EQ(plain(e.getfullpath().getfulltext()), "/page/form");

    // Copies share the list until one changes.
    htmlelem_t copy(e, path_t(text("/copy"), true));
    copy.addprop(htmlprop_p(labelled(1), false), 0);
    EXPECT_EQ(copy.getcount(), 3u);
    EXPECT_EQ(e.getcount(), 2u);
    EXPECT_EQ(plain(copy.getpath().gettrack()), "/copy");
}

TEST(HtmlElements, ADetachedCopySharesNoBlock)
{
    // Each part that copies can share gets content here, so that each has a block whose references
    // can be counted.
    htmlelem_t e(text("name"), path_t(text("/track"), true), 1);
    e.reset(23);
    e.graduate(1);
    e.setdataval(static_cast<rvalue_t>(text("data")));
    e.setpcdata(text("pcdata"));
    e.addprop(htmlprop_p(labelled(1, "attr"), false), 0);
    htmlelem_t copy(e);
    EXPECT_EQ(e.getlist().getrefc(), 2u) << "copies share until detached";
    EXPECT_EQ(e.getname().getrefc(), 2u);
    copy.detach();
    struct block_s {
        const char* what;
        xword_t original, detached;
    };
    // Both elements are still alive, so a block they shared would count 2. A 1 on each side shows
    // that the copy has a block of its own and no longer holds the one of the original.
    const block_s blocks[] = {
        {"list", e.getlist().getrefc(), copy.getlist().getrefc()},
        {"name", e.getname().getrefc(), copy.getname().getrefc()},
        {"track", e.getpath().getrefc(), copy.getpath().getrefc()},
        {"data", e.getdata().getrefc(), copy.getdata().getrefc()},
        {"character data", e.getpcdata().getrefc(), copy.getpcdata().getrefc()},
        {"flags", e.getattrs().getrefc(), copy.getattrs().getrefc()},
    };
    for (const block_s& b : blocks) {
        EXPECT_EQ(b.original, 1u) << b.what;
        EXPECT_EQ(b.detached, 1u) << b.what;
    }
    EXPECT_TRUE(copy.comparewith(e).eq());
    EXPECT_EQ(plain(copy.getpcdata()), "pcdata");
    EXPECT_EQ(copy.getprop(copy.getlist().gethead(), 0).getname(), text("attr"));
}

using HtmlOutput = DiskFileTest;

TEST_F(HtmlOutput, ShipoutWritesTheBytesOfTextifyAndCountsThem)
{
    probeprop_t quoted(96);
    quoted.setdataval(static_cast<rvalue_t>(text("say \"x\"")));
    htmlelem_t table(text("t"), 1);
    table.reset(33);
    table.graduate(1);
    table.addprop(htmlprop_p(labelled(13), false), 0);
    htmlelem_t row = element(40);
    htmlelem_t cell = element(41);
    cell.setpcdata(text("a < b"));
    htmlelem_t br = element(58);
    htmldoc_t d(1, 8, htmlelem_p(table, false), 0);
    const pos_t r = d.putedown(htmlelem_p(row, false), d.getroot(), 0);
    const pos_t c = d.putedown(htmlelem_p(cell, false), r, 0);
    d.putedownl(htmlelem_p(br, false), c, 0);

    struct case_s {
        const char* what;
        std::function<string_t()> text;
        std::function<ucard_t(streak_t&)> ship;
    };
    // Each row produces the same output twice, as a string and through a stream. The rows for tag
    // 0 and for the empty document write nothing and have to report 0; tag 0 does so even at the
    // position of a TD, because the element called decides, not the node.
    const case_s cases[] = {
        {"a converted attribute", [&] { return quoted.textify(cell); }, [&](streak_t& s) { return quoted.shipout(cell, s); }},
        {"a plain attribute", [&] { return labelled(19).textify(cell); },
         [&](streak_t& s) { return labelled(19).shipout(cell, s); }},
        {"a tree", [&] { return d.textify(poslot_t(d.getroot(), 0), 0); },
         [&](streak_t& s) { return d.shipout(poslot_t(d.getroot(), 0), 0, s); }},
        {"a subtree", [&] { return d.textify(poslot_t(c, 0), 0); },
         [&](streak_t& s) { return d.shipout(poslot_t(c, 0), 0, s); }},
        {"tag 0", [&] { return htmlelem_t().textify(poslot_t(c, 0), d, 0); },
         [&](streak_t& s) { return htmlelem_t().shipout(poslot_t(c, 0), d, 0, s); }},
        {"an empty document", [&] { return htmldoc_t().textify(poslot_t(), 0); },
         [&](streak_t& s) { return htmldoc_t().shipout(poslot_t(), 0, s); }},
    };
    int i = 0;
    for (const case_s& k : cases) {
        // Each row gets a file of its own, so no row can read bytes left by another.
        const std::string rel = "out" + std::to_string(i++) + ".html";
        dir.write(rel, "");
        streak_t s(fs, fileat(rel), 1, 0);
        ASSERT_TRUE(s.open(acc_write, 0));
        const ucard_t count = k.ship(s);
        // The stream is closed before the file is read back, so that the comparison sees the
        // finished file.
        ASSERT_TRUE(s.close());
        const std::string bytes = dir.read(rel);
        EXPECT_EQ(bytes, plain(k.text())) << k.what;
        EXPECT_EQ(count, bytes.size()) << k.what;
    }
    // The rows above only show that shipout and textify agree; these fixed texts would reveal a
    // mistake that both have in common.
    EXPECT_EQ(plain(d.textify(poslot_t(d.getroot(), 0), 0)),
              "<TABLE BORDER><TR><TD>a < b<BR></TD></TR></TABLE>");
    EXPECT_EQ(plain(quoted.textify(cell)), " VALUE=\"say &quot;x&quot;\"");
}

} // namespace
} // namespace brm
