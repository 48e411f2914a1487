// Tests of the HTML document tree (nethtm.doc): the checks before storing,
// shape, counts, node paths, searches, re-pathing and the written text.
#include "brumel/web/nethtm.h"

#include "support/common.h"

#include <gtest/gtest.h>

#include <string>

namespace brm {
namespace {


htmlelem_p docelement(htmleid_t tag, const std::string& name, xword_t grade = 1)
{
    htmlelem_t e(text(name), grade);
    // reset sets the tag but also releases the attribute list and the character data, so the grade
    // given to the constructor has to be set again afterwards.
    e.reset(tag);
    e.graduate(grade);
    return htmlelem_p(e, false);
}

// A document of another DTD, made through the protected constructor.
class dtddoc_t : public htmldoc_t {
public:
    explicit dtddoc_t(htmldtd_t dtd, xword_t grade = 1) : htmldoc_t(tree_t(tid_htmlelem_p, grade, 8), dtd) {}
};

// Joins the names in one slot over the whole tree, breadth first, with a blank after each, so that
// the result shows the nodes and their order. The first bfnext gives the root itself; a nil
// position ends the walk.
std::string names(const htmldoc_t& d, xword_t slot)
{
    std::string out;
    queue_t walk = d.bfstart(d.getroot());
    for (pos_t p = d.bfnext(walk, tree_t::nolimit); p.isnotnil(); p = d.bfnext(walk, tree_t::nolimit))
        out += plain(d.getelem(p, slot).getname()) + " ";
    return out;
}

TEST(HtmlDocuments, ChecksBeforeAnythingIsStored)
{
    const htmlelem_p frameset = docelement(4, "fs");
    const htmlelem_p transitional = docelement(12, "center");
    const htmlelem_p strict = docelement(41, "td");
    const htmlelem_p nil;

    dtddoc_t doc(dtd_strict);
    const pos_t root = doc.newroot(strict, 0);
    struct case_s {
        const char* what;
        std::function<void()> store;
        xword_t code;
    };
    // The row that succeeds stands last, so the failing rows all run against a single root. The
    // document rows pass a tree that holds just a strict element: what is refused there is the DTD
    // of the document, not that of its content. 0x80000003 answers a DTD that does not fit,
    // 0x80000053 a nil handle.
    const case_s cases[] = {
        {"a frameset element below", [&] { doc.putedown(frameset, root, 0); }, 0x80000003},
        {"a transitional element after", [&] { doc.putenext(transitional, root, 0); }, 0x80000003},
        {"a frameset element as the root", [&] { doc.newroot(frameset, 0); }, 0x80000003},
        {"a frameset element set in place", [&] { doc.setelem(root, frameset, 0); }, 0x80000003},
        {"a nil handle", [&] { doc.putedownl(nil, root, 0); }, 0x80000053},
        {"a nil handle set in place", [&] { doc.setelem(root, nil, 0); }, 0x80000053},
        {"a frameset document", [&] { doc.putddown(htmldoc_t(1, 8, strict, 0), root, root); }, 0x80000003},
        {"a frameset document as the root", [&] { doc.newroot(htmldoc_t(1, 8, strict, 0), root); }, 0x80000003},
        {"a frameset document above a root", [&] { doc.putdup(htmldoc_t(1, 8, strict, 0), root, root); }, 0x80000003},
        {"a frameset document's node", [&] { doc.setnode(root, root, htmldoc_t(1, 8, strict, 0)); }, 0x80000003},
        {"a strict element", [&] { doc.putedown(strict, root, 0); }, 0},
    };
    for (const case_s& c : cases) {
        const xword_t before = doc.count(1, tree_t::nolimit);
        EXPECT_EQ(codeof(c.store), c.code) << c.what;
        if (c.code != 0) {
            EXPECT_EQ(doc.count(1, tree_t::nolimit), before) << c.what << ": nothing stored";
            // The count would not show a setelem or newroot that replaced the element of the root,
            // so its tag is checked too; 41 is the strict element stored first.
            EXPECT_EQ(doc.getelem(doc.getroot(), 0).gettagid(), 41u) << c.what;
        }
    }
    EXPECT_EQ(doc.count(1, tree_t::nolimit), 2u);
    EXPECT_FALSE(doc.canaccept(dtd_transitional));
    EXPECT_TRUE(doc.canaccept(dtd_strict));
    EXPECT_EQ(doc.subtree(root).getdtd(), dtd_strict) << "a subtree keeps the DTD";
    EXPECT_EQ(htmldoc_t(doc, root).getdtd(), dtd_strict) << "so does a document made from a node";

    // A default document accepts frameset, transitional and strict content alike: the root, its
    // child and the two nodes of doc, put below the root, make 4.
    htmldoc_t open(1, 8);
    open.newroot(frameset, 0);
    open.putedown(transitional, open.getroot(), 0);
    open.putddown(doc, doc.getroot(), open.getroot());
    EXPECT_EQ(open.count(1, tree_t::nolimit), 4u) << "the default document takes every DTD";
    EXPECT_EQ(codeof([] { htmldoc_t().chkcanaccept(dtd_frameset); }), 0u);

    // The constructor takes the value 5 without an error; it is raised when an element is about to
    // be stored, and the document stays empty.
    dtddoc_t broken(htmldtd_t(5));
    EXPECT_EQ(codeof([&] { broken.newroot(strict, 0); }), 0x80000005u) << "a DTD out of range, at the first check";
    EXPECT_TRUE(broken.isempty());
}

TEST(HtmlDocuments, ShapeAndCounts)
{
    htmldoc_t empty(2, 8);
    EXPECT_EQ(empty.count(1, tree_t::nolimit), 0u);
    EXPECT_EQ(empty.count(7, 0), 0u);
    EXPECT_EQ(htmldoc_t().count(1, tree_t::nolimit), 0u);

    htmlelem_t withattrs(text("root"), 3);
    withattrs.reset(1);
    withattrs.graduate(3);
    // Each addprop makes a new attribute node, whichever slot it fills, so this list has 2 nodes
    // of 3 slots each.
    withattrs.addprop(htmlprop_p(htmlprop_t(), false), 0);
    withattrs.addprop(htmlprop_p(htmlprop_t(), false), 1);
    htmldoc_t d(2, 8);
    const pos_t root = d.newroot(htmlelem_p(withattrs, false), 0);
    d.setelem(root, docelement(2, "second", 2), 1);
    const pos_t a = d.putedown(docelement(2, "a"), root, 0);
    const pos_t b = d.putedownl(docelement(3, "b"), root, 0);
    d.setelem(a, docelement(9, "a1"), 1);
    d.setelem(b, docelement(9, "b1"), 1);

    struct countcase_s {
        const char* what;
        std::function<xword_t()> count;
        xword_t want;
    };
    // The first argument adds up flags: 1 counts nodes, 4 their element slots, 2 the attribute
    // slots. The second limits the depth, 0 meaning the start node alone. So count(5, all) is 3
    // nodes plus 3 times 2 slots, which is 9, and count(2, 0) sees the root alone: 2 nodes of 3
    // slots in its first element, none in its second. Counts of ancestors, siblings and
    // descendants include the node asked about.
    const countcase_s cases[] = {
        {"count(1, all)", [&] { return d.count(1, tree_t::nolimit); }, 3},
        {"count(4, 0): the grade", [&] { return d.count(4, 0); }, 2},
        {"count(5, all)", [&] { return d.count(5, tree_t::nolimit); }, 9},
        {"count(2, 0): attribute nodes times grades", [&] { return d.count(2, 0); }, 2 * 3 + 0 * 2},
        {"countances(leaf, 1, 1)", [&] { return d.countances(b, 1, 1); }, 2},
        {"countances(leaf, 1, 0)", [&] { return d.countances(b, 1, 0); }, 1},
        {"countances(leaf, 1, 9)", [&] { return d.countances(b, 1, 9); }, 2},
        {"countsib(a, 1)", [&] { return d.countsib(a, 1); }, 2},
        {"countsib(root, 1)", [&] { return d.countsib(root, 1); }, 1},
        {"countdesce(root, 1, 1)", [&] { return d.countdesce(root, 1, 1); }, 3},
        {"countent(a, 5)", [&] { return d.countent(a, 5); }, 3},
    };
    for (const countcase_s& c : cases)
        EXPECT_EQ(c.count(), c.want) << c.what;
    EXPECT_EQ(codeof([&] { d.countent(pos_t(0, 4000), 1); }), 0x80000013u) << "a node that is not allocated";
    EXPECT_EQ(names(d, 0), "root a b ");

    // A new root over an old one; putdup at a root.
    const pos_t top = d.newroot(docelement(1, "top", 2), 1);
    EXPECT_TRUE(d.isroot(top));
    EXPECT_EQ(d.down(top), root) << "the old root is the first child";
    EXPECT_EQ(d.getelem(top, 1).getname(), text("top"));
    const htmldoc_t other(2, 8, docelement(5, "base"), 0);
    const xword_t before = d.count(1, tree_t::nolimit);
    // At a root putdup raises no error but returns nil, so a caller has to test the position
    // before using it.
    EXPECT_TRUE(d.putdup(other, other.getroot(), top).isnil());
    EXPECT_EQ(d.count(1, tree_t::nolimit), before) << "nothing inserted above a root";
    const pos_t above = d.putdup(other, other.getroot(), a);
    EXPECT_TRUE(above.isnotnil());
    EXPECT_EQ(d.down(above), a);
    d.delchildren(above);
    EXPECT_TRUE(d.isleaf(above));
    // Removes b, the other child of the root, but not the node asked about, which countsib still
    // counts as 1.
    d.delsiblings(above);
    EXPECT_EQ(d.countsib(above, 1), 1u);
}

TEST(HtmlDocuments, PathsAndSearches)
{
    htmldoc_t d(2, 8);
    const pos_t root = d.newroot(docelement(1, "r"), 0);
    d.setelem(root, docelement(2, "target"), 1);
    const pos_t a = d.putedown(docelement(2, "target"), root, 0);
    d.setelem(a, docelement(3, "a1"), 1);
    const pos_t b = d.putedownl(docelement(3, "b"), root, 0);
    d.setelem(b, docelement(3, "target"), 1);
    const pos_t bb = d.putedown(docelement(23, "r"), b, 0);
    d.setelem(bb, docelement(23, "deep"), 1);

    // getnpath joins the names in the given slot from the top node down to the target and ends
    // with a slash. A leading slash appears when the top is a root, hence b/r/ further down.
    const path_t rootpath = d.getnpath(root, root, 0);
    EXPECT_EQ(plain(rootpath.getfulltext()), "/r/");
    EXPECT_EQ(d.getpnode(root, rootpath, 0), root) << "round trip";
    EXPECT_EQ(plain(d.getnpath(root, bb, 0).getfulltext()), "/r/b/r/");
    EXPECT_EQ(plain(d.getnpath(b, bb, 0).getfulltext()), "b/r/") << "a top that is no root";

    struct nodecase_s {
        std::string path;
        pos_t from;
        pos_t want;
    };
    // The first component has to match the starting node itself, not a child: from the root, r/b
    // finds b, while /b and /target find nothing. Dots are resolved, so /r/./b/../target means
    // /r/target and gives a.
    const nodecase_s nodes[] = {
        {"/r/b/r", root, bb},      {"r/b", root, b},         {"/r/./b/../target", root, a},
        {"/b", root, pos_t::nil()}, {"/target", root, pos_t::nil()}, {"/r/none", root, pos_t::nil()},
        {"", root, pos_t::nil()},  {"b/r", b, bb},
    };
    for (const nodecase_s& c : nodes)
        EXPECT_EQ(d.getpnode(c.from, path_t(text(c.path), true), 0), c.want) << c.path;

    struct findcase_s {
        std::string name;
        pos_t from;
        pos_t node;
        xword_t slot;
    };
    // The search covers the starting node and the nodes below it, in both slots, and ends at the
    // first hit: target from the root is the root's own slot 1, although a has that name in slot
    // 0. From b, the name r gives bb, as the root lies outside.
    const findcase_s finds[] = {
        {"target", root, root, 1}, {"target", a, a, 0},   {"target", b, b, 1},
        {"r", b, bb, 0},          {"deep", root, bb, 1}, {"none", root, pos_t::nil(), 0},
    };
    for (const findcase_s& c : finds) {
        poslot_t found(pos_t(7, 7), 9);
        EXPECT_EQ(d.findelem(c.from, text(c.name), found), c.node.isnotnil()) << c.name;
        EXPECT_EQ(found.getpos(), c.node.isnil() ? pos_t(7, 7) : c.node) << c.name << ": a miss leaves it";
        EXPECT_EQ(found.getslot(), c.node.isnil() ? 9u : c.slot) << c.name;
    }
    poslot_t same;
    // By name alone the search would stop at the root, where target has tag 2; the tag 3 of this
    // element carries it past the root and a to b.
    ASSERT_TRUE(d.findelem(root, d.getelem(b, 1), same));
    EXPECT_EQ(same.getpos(), b) << "by name and tag";
    EXPECT_EQ(same.getslot(), 1u);

    // Each element in slot 0 gets the path of the nodes above it, without its own name: bb lies at
    // /r/b/r and gets /r/b.
    d.repath(root, 0);
    EXPECT_EQ(plain(d.getelem(root, 0).getpath().getfulltext()), "/");
    EXPECT_EQ(plain(d.getelem(root, 0).getname()), "r");
    EXPECT_EQ(plain(d.getelem(b, 0).getpath().getfulltext()), "/r");
    EXPECT_EQ(plain(d.getelem(bb, 0).getpath().getfulltext()), "/r/b");
    EXPECT_EQ(plain(d.getelem(bb, 1).getpath().getfulltext()), ".") << "slot 1 untouched";
    poslot_t bypath;
    // A search by path compares the paths stored in the elements, so it depends on the repath
    // above. It finds bb, which lies below b, and not b itself, whose stored path is /r.
    ASSERT_TRUE(d.findelem(root, path_t(text("/r/b"), true), bypath));
    EXPECT_EQ(bypath.getpos(), bb);
    EXPECT_EQ(bypath.getslot(), 0u);
}

TEST(HtmlDocuments, TextOfATreeAndItsValidation)
{
    htmldoc_t d(1, 8);
    const pos_t html = d.newroot(docelement(1, "html"), 0);
    const pos_t body = d.putedown(docelement(3, "body"), html, 0);
    htmlelem_t p(text("p"), 1);
    // The tag has to come before the character data, because reset clears that data.
    p.reset(23);
    p.graduate(1);
    p.setpcdata(text("hello "));
    const pos_t para = d.putedown(htmlelem_p(p, false), body, 0);
    d.putedown(docelement(82, "b"), para, 0);
    d.putedownl(docelement(58, "br"), body, 0);
    d.putedownl(docelement(0, "none"), body, 0);

    // Character data comes before the child elements, BR gets no end tag, and the element with tag
    // 0 leaves no trace in the text.
    EXPECT_EQ(plain(d.textify(poslot_t(html, 0), 0)),
              "<HTML><BODY><P>hello <B></B></P><BR></BODY></HTML>");
    EXPECT_EQ(plain(d.textify(poslot_t(para, 0), 0)), "<P>hello <B></B></P>");
    EXPECT_TRUE(d.analyse(poslot_t(html, 0), 0).isnil());
    EXPECT_TRUE(htmldoc_t().analyse(poslot_t(), 0).isnil());
    EXPECT_TRUE(htmldoc_t().textify(poslot_t(), 0).isempty());
    // With grade 1 the only element slot is 0. An element slot past the grade raises an error,
    // whereas an attribute slot past the grade just leaves the attributes out.
    EXPECT_EQ(codeof([&] { d.textify(poslot_t(html, 1), 0); }), 0x80000007u) << "an element slot outside the grade";
}

} // namespace
} // namespace brm
