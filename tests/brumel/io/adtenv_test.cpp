// Tests of properties and environments: names, the folder member, order by
// name, sorted insertion, the serialized form, and the process environment
// read and written through them (in child processes, so the test binary's
// own environment is never changed); profiles as trees of environments and
// their conversions to and from folder trees.
#include "brumel/io/adtenv.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>

namespace brm {

namespace {

// The text has characters of 2 bytes, the width in which the process environment is read back.
string_t wide(const char16_t* s) { return string_t(strhdl_t(s, 2, 0)); }

// The path is empty, so such properties differ by name and value alone.
property_t prop(const char* name, const char* value)
{
    property_t q(text(name), path_t());
    q.setdatav(static_cast<rvalue_t>(text(value)));
    return q;
}

// The cast to a string is unchecked, so this may be called only on a property whose data is a
// string.
std::string valueof(const property_t& q) { return plain(static_cast<const string_t&>(q.getdata().getvalue())); }

// Runs body in a child process that must exit with 0; a failing child names
// its failures on its error output.
void inchild(bool (*body)(std::string& why))
{
    // In this style the child runs the test binary anew and enters the test again instead of going
    // on from a fork in the middle of it, so threads of the parent cannot disturb it. The body is
    // a plain function pointer and so cannot capture anything from the test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit ends the child at once, without destructors or exit handlers, so nothing after the
    // body runs there. The empty pattern accepts whatever the child printed; only the exit code
    // decides, and the text in why shows up in the report when it is not 0.
    EXPECT_EXIT(
        {
            std::string why;
            const bool ok = body(why);
            std::fputs(why.c_str(), stderr);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

TEST(Properties, NamesLabelsAndOrder)
{
    const property_t q(text("a/b"), path_t(text("C:/x"), true));
    EXPECT_EQ(plain(q.getname()), "a/b") << "a name keeps its separators";
    EXPECT_EQ(plain(q.getlabel()), "a/b");
    // The value takes no part in equality, nor in the order below, where "z" against "a" would
    // give the opposite answer.
    EXPECT_TRUE(prop("N", "1") == prop("N", "2"));
    EXPECT_EQ(property_t::compare(prop("A", "z"), prop("B", "a")), bias_t(cmp_lt));
    property_t r;
    // A property drops the folder member from a set given to it, and an environment adds it to an
    // empty one. The member thus tells the two kinds apart, whatever the caller passes.
    bitset_t set;
    set.include(xword_t(ia_folder));
    set.include(xword_t(ia_marked));
    r.setattrs(set);
    EXPECT_FALSE(r.getattrs().hasmember(ia_folder));
    environ_t e;
    e.setattrs(bitset_t());
    EXPECT_TRUE(e.getattrs().hasmember(ia_folder));
}

TEST(Environments, ListsAndSortedInsertion)
{
    environ_t e(path_t(), 1);
    EXPECT_TRUE(e.graduate(1)) << "the current grade answers true";
    EXPECT_FALSE(e.graduate(0));
    // B goes in before A, and without a sort it stays first. That gives the later sort something
    // to do.
    e.addprop(prop("B", "2"), 0);
    e.addprop(prop("A", "1"), 0);
    EXPECT_EQ(plain(e.getpropat(0, 0).getname()), "B");
    // The grade is asked for again now that there is a list; keeping it must neither fail nor lose
    // the two properties.
    EXPECT_TRUE(e.graduate(1));
    EXPECT_EQ(e.getcount(), 2u);
    ASSERT_TRUE(e.sort(0));
    EXPECT_TRUE(e.issorted());
    // Once sorted, addprop looks for the place by name, so AB lands between A and B. A folder's
    // addfile appends in the same case, so the two must not be taken for alike.
    e.addprop(prop("AB", "3"), 0);
    std::string order;
    for (xword_t i = 0; i < e.getcount(); ++i)
        order += plain(e.getpropat(i, 0).getname()) + " ";
    EXPECT_EQ(order, "A AB B ") << "a sorted environment keeps its order";
    const poslot_t hit = e.findprop(text("AB"), false);
    ASSERT_TRUE(hit.isnotnil());
    EXPECT_EQ(valueof(e.getprop(hit.getpos(), hit.getslot())), "3");
    EXPECT_TRUE(e.findprop(text("C"), false).isnil());
    environ_t fresh;
    // The environment has no list yet, so adding to slot 1 creates one with the two slots it
    // needs.
    EXPECT_TRUE(fresh.addprop(prop("X", "x"), 1).isnotnil());
    EXPECT_EQ(fresh.getgrade(), 2u);
}

TEST(Environments, FindingByValueByNameAndByFullName)
{
    // A property of that name placed in that folder, its value elsewhere.
    const auto named = [](const char* name, const char* folder) {
        return property_t(text(name), path_t(text(folder), true));
    };
    // Two nodes of two slots hold the names crosswise: n0 has A in C:/x and B in C:/y, n1 has B in
    // C:/z and A in C:/w. Each name occurs twice, so the position found reveals the order of the
    // search, and each folder once, so a full name has a single match.
    environ_t e(path_t(), 2);
    const pos_t n0 = e.addprop(named("A", "C:/x"), 0);
    // addprop makes a node and fills one slot of it; the other slot is filled through the
    // reference.
    e.getpropref(n0, 1) = named("B", "C:/y");
    const pos_t n1 = e.addprop(named("B", "C:/z"), 0);
    e.getpropref(n1, 1) = named("A", "C:/w");
    const string_t fullw = e.getprop(n1, 1).getfullname(true);
    // A value matches by name alone: B in C:/q finds B in C:/y at node n0, slot 1, because all
    // slots of a node are tried before the next node. A search from n1 on no longer sees n0, so A
    // is found at slot 1 there.
    const struct {
        const char* why;
        std::function<poslot_t(const environ_t&)> find;
        poslot_t want;
    } rows[] = {
        {"a value: the first equal name, slots in order", [&](const environ_t& x) { return x.findprop(named("B", "C:/q")); },
         poslot_t(n0, 1)},
        {"a value from a node on", [&](const environ_t& x) { return x.findprop(n1, named("B", "")); }, poslot_t(n1, 0)},
        {"a value no property names", [&](const environ_t& x) { return x.findprop(named("C", "C:/x")); }, poslot_t::nil()},
        {"a name", [](const environ_t& x) { return x.findprop(text("A"), false); }, poslot_t(n0, 0)},
        {"a name from a node on", [&](const environ_t& x) { return x.findprop(n1, text("A"), false); }, poslot_t(n1, 1)},
        {"a full name", [&](const environ_t& x) { return x.findprop(fullw, true); }, poslot_t(n1, 1)},
        {"a full name from a node on", [&](const environ_t& x) { return x.findprop(n1, fullw, true); }, poslot_t(n1, 1)},
        {"a plain name is no full name", [](const environ_t& x) { return x.findprop(text("A"), true); }, poslot_t::nil()},
        {"a full name is no plain name", [&](const environ_t& x) { return x.findprop(fullw, false); }, poslot_t::nil()},
    };
    for (const auto& r : rows) {
        const poslot_t hit = r.find(e);
        EXPECT_TRUE(hit == r.want) << r.why;
        // Without a list the answer must be nil even for the searches that are handed n1, a
        // position in the list of e.
        EXPECT_TRUE(r.find(environ_t()).isnil()) << r.why << ", in an environment without a list";
    }
}

TEST(Properties, SerializedFormAndRoundTrips)
{
    property_t q(text("N"), path_t(text("C:/a"), true));
    q.setdatav(static_cast<rvalue_t>(text("v")));
    q.setlabel(text("L"));
    // The expected words are written with the high byte first, so every buffer here is made with
    // bo_big.
    packetbuf_t pb(bo_big);
    ASSERT_TRUE(q.serialize(pb, true));

    // Path, attributes and dates are written on their own and their bytes pasted into the expected
    // form. The test thus fixes the order path, data, name, label, attributes, dates without
    // repeating how those three are laid out.
    packetbuf_t path(bo_big), attrs(bo_big), dates(bo_big);
    ASSERT_TRUE(q.getpath().serialize(path, true));
    ASSERT_TRUE(q.getattrs().serialize(attrs, true));
    ASSERT_TRUE(q.getdateline().serialize(dates, true));
    bytes_t want = bytesof(path);
    // Name and label are each a width, a length and the character. The data has one more word in
    // front, so the three pieces take 13 + 9 + 9 = 31 bytes.
    const bytes_t middle = hex("00000044 00000001 00000001 76"    // data: string "v"
                               "00000001 00000001 4e"             // name "N"
                               "00000001 00000001 4c");           // label "L"
    want.insert(want.end(), middle.begin(), middle.end());
    for (const packetbuf_t* piece : {&attrs, &dates}) {
        const bytes_t b = bytesof(*piece);
        want.insert(want.end(), b.begin(), b.end());
    }
    EXPECT_EQ(bytesof(pb), want);

    property_t back;
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(bigbuf(want), pos));
    EXPECT_EQ(pos, want.size());
    // Equality looks at the name only, so label, value and path are checked one by one.
    EXPECT_TRUE(back == q);
    EXPECT_EQ(plain(back.getlabel()), "L");
    EXPECT_EQ(valueof(back), "v");
    EXPECT_EQ(plain(back.getfulltext()), "C:/a");
    // The cuts run from just after the path to one byte short of the end. The name must stay empty
    // even when the cut comes later, say within the label or the dates: a failed read does not
    // leave a name behind.
    for (size_t n = path.getsize(); n < want.size(); ++n) {
        property_t cut;
        xword_t at = 0;
        EXPECT_FALSE(cut.deserialize(bigbuf(bytes_t(want.begin(), want.begin() + n)), at)) << n;
        EXPECT_TRUE(cut.getname().isempty()) << n;
    }

    environ_t e(text("E"), path_t(), 1);
    e.addprop(q, 0);
    e.addprop(prop("M", "w"), 0);
    packetbuf_t epb(bo_big);
    ASSERT_TRUE(e.serialize(epb, true));
    environ_t eback;
    pos = 0;
    ASSERT_TRUE(eback.deserialize(epb, pos));
    // This compares the names of the environments and says nothing about their lists, hence the
    // checks of count and value that follow.
    EXPECT_TRUE(eback == e);
    ASSERT_EQ(eback.getcount(), 2u);
    EXPECT_EQ(valueof(eback.getpropat(1, 0)), "w");
    EXPECT_TRUE(eback.getattrs().hasmember(ia_folder));
    // Without appending, serialize refuses and answers false.
    EXPECT_FALSE(e.serialize(epb, false));
}

TEST(Environments, SingleVariablesOfTheProcess)
{
    // Each failed check adds a line to why instead of stopping, so one run of the child names them
    // all. The checks build on each other: q is read, written and removed in turn.
    inchild([](std::string& why) {
        ::setenv("BRM_PATHLIKE", "/bin:/usr/bin", 1);
        // Only the name is given; loadfromsys looks the variable up by it and fills in the data.
        property_t q(text("BRM_PATHLIKE"));
        if (!q.loadfromsys() || valueof(q) != "/bin:/usr/bin" || q.getdata().hastype(tid_string) == false)
            why += "read\n";
        if (static_cast<const string_t&>(q.getdata().getvalue()).getwidth() != 2)
            why += "2-byte characters\n";
        // An empty name cannot be looked up, so the call answers false, and the data already held
        // must survive.
        property_t unnamed;
        unnamed.setdatav(static_cast<rvalue_t>(text("kept")));
        if (unnamed.loadfromsys() || valueof(unnamed) != "kept")
            why += "empty name\n";
        // For a variable that is not set the answer is false too, and the property is left without
        // data rather than with an empty string.
        property_t missing(text("BRM_NOT_SET"));
        if (missing.loadfromsys() || missing.getdata().hasdata())
            why += "missing variable\n";
        // The value is written out as UTF-8: the single 2-byte character U+00E9 becomes the two
        // bytes C3 A9.
        q.setdatav(static_cast<rvalue_t>(wide(u"caf\u00e9")));
        if (!q.savetosys() || std::string(std::getenv("BRM_PATHLIKE")) != "caf\xc3\xa9")
            why += "write\n";
        // Saving an empty string takes the variable away instead of setting it to nothing, so a
        // variable with an empty value cannot be made this way. The call still answers true.
        q.setdatav(static_cast<rvalue_t>(string_t()));
        if (!q.savetosys() || std::getenv("BRM_PATHLIKE") != nullptr)
            why += "an empty string removes\n";
        // A number is not turned into text. The call answers false and no variable appears.
        property_t number(text("BRM_NUM"));
        number.setdatav(static_cast<rvalue_t>(xword_t(5)));
        if (number.savetosys() || std::getenv("BRM_NUM") != nullptr)
            why += "a number is refused\n";
        return why.empty();
    });
}

TEST(Environments, WholeProcessEnvironment)
{
    // The process environment is cleared first, so the counts below do not depend on what the
    // child inherited.
    inchild([](std::string& why) {
        ::clearenv();
        ::setenv("ONE", "1", 1);
        ::setenv("TWO", "2", 1);
        ::putenv(const_cast<char*>("=C:=C:\\data"));
        // One property a node and an empty name of its own: the count of 3 includes the entry that
        // starts with an equals sign. setenv refuses a name containing that sign, which is why
        // putenv adds it.
        const environ_t e = environ_t::getsysenv();
        if (e.getgrade() != 1 || e.getcount() != 3 || !e.getname().isempty())
            why += "shape\n";
        // The entry "=C:=C:\data" is split at its second equals sign, since the first belongs to
        // the name. Splitting at the first would give an empty name.
        const poslot_t hidden = e.findprop(text("=C:"), false);
        if (hidden.isnil() || valueof(e.getprop(hidden.getpos(), 0)) != "C:\\data")
            why += "hidden entry\n";

        ::clearenv();
        ::setenv("ONE", "1", 1);
        ::setenv("TWO", "2", 1);
        // Saving replaces the whole process environment and does not merge into it. TWO must go
        // because it is not in the list, NEW must appear, and EMPTY is left out because its value
        // is empty, so of three properties two variables remain.
        environ_t want(path_t(), 1);
        want.addprop(prop("ONE", "1"), 0);
        want.addprop(prop("NEW", "n"), 0);
        want.addprop(prop("EMPTY", ""), 0);
        if (!want.savetosys())
            why += "save\n";
        environ_t now;
        now.loadfromsys();
        if (now.getcount() != 2 || now.findprop(text("NEW"), false).isnil() || now.findprop(text("TWO"), false).isnotnil() ||
            now.findprop(text("EMPTY"), false).isnotnil())
            why += "saved environment\n";
        // By the same rule an environment without properties removes every variable and still
        // answers true.
        if (!environ_t(path_t(), 1).savetosys() || environ_t::getsysenv().getcount() != 0)
            why += "an empty environment clears the process\n";
        return why.empty();
    });
}

} // namespace brm

namespace brm {

TEST(Environments, FromAndToFolders)
{
    // The folder has two slots a node and two nodes: a.txt in slot 0 of the first, b.txt in slot 1
    // of the second. The other two slots stay empty, which matters for the counts below.
    folder_t f(path_t(text("C:/data"), true), text("docs"), 2);
    file_t a(f.getfullpath(), text("a.txt"));
    a.setinfo(union_t(static_cast<rvalue_t>(text("info"))));
    bitset_t marked;
    marked.include(xword_t(ia_marked));
    a.setattrs(marked);
    f.addfile(a, 0);
    f.addfile(file_t(f.getfullpath(), text("b.txt")), 1);

    // The same grade 2 as the folder, and one property already in the list. That one survives
    // setfromfolder, while name and path are replaced by the folder's.
    environ_t e(text("old"), path_t(), 2);
    e.addprop(prop("STALE", "x"), 0);
    e.setfromfolder(f);
    EXPECT_EQ(plain(e.getname()), "docs");
    EXPECT_EQ(plain(e.getfulltext()), "C:/data");
    EXPECT_TRUE(e.getattrs().hasmember(ia_folder));
    // Every slot of every node gives a node of its own, empty slots too;
    // the same grade keeps the nodes already there.
    ASSERT_EQ(e.getcount(), 1u + 2 * 2);
    // Number 0 is STALE. Then come the folder's slots in order: a.txt at 1, two empty ones at 2
    // and 3, b.txt at 4. Each keeps its slot number, so b.txt is read from slot 1.
    const property_t& pa = e.getpropat(1, 0);
    EXPECT_EQ(plain(pa.getname()), "a.txt");
    EXPECT_EQ(plain(pa.getlabel()), "a.txt");
    // The info of the file becomes the data of the property, and the label is filled with the
    // file's name.
    EXPECT_EQ(valueof(pa), "info");
    EXPECT_TRUE(pa.ismarked());
    EXPECT_EQ(plain(e.getpropat(4, 1).getname()), "b.txt");

    const folder_t back = e.getasfolder();
    EXPECT_EQ(back.getgrade(), 2u);
    // The way back again makes a node for each slot, so 5 nodes of 2 slots give 10 and a round
    // trip does not restore the old count. a.txt was at node 1, slot 0, and so comes to number 1 *
    // 2 + 0 = 2.
    EXPECT_EQ(back.getcount(), 5u * 2);
    EXPECT_EQ(plain(back.getfileat(2, 0).getfullname(false)), "C:/data/docs/a.txt");
    EXPECT_TRUE(back.getfileat(2, 0).ismarked());
    EXPECT_TRUE(back.inspect(ia_folder));

    // The folder has no files and another grade than the environment. Here the property already in
    // the list does not stay.
    environ_t none(text("n"), path_t(), 1);
    none.addprop(prop("X", "1"), 0);
    none.setfromfolder(folder_t(path_t(), text("empty"), 0));
    EXPECT_EQ(none.getcount(), 0u);

    // A property keeps the slash in its name, also in its full name, but the file made from it
    // obeys the file's rule and loses it.
    property_t q(text("a/b"), path_t(text("/p"), true));
    EXPECT_EQ(plain(q.getasfile().getname()), "ab") << "the file's name rule";
    EXPECT_EQ(plain(q.getfullname(false)), "/p/a/b");
    EXPECT_FALSE(q.include(ia_folder));
    // The path given here replaces the old one: its last word becomes the name and the rest the
    // track, so nothing of "a/b" or "/p" remains.
    q.decompose(path_t(text("/x/y"), true));
    EXPECT_EQ(plain(q.getname()), "y");
    EXPECT_EQ(plain(q.gettrack()), "/x");
}

} // namespace brm

namespace brm {

namespace {

// Names of a tree's folders or environments, level by level: "name@level".
template <typename T, typename F> std::set<std::string> shape(const T& tree, F nameat)
{
    // As a set the result checks names and levels but not the order of siblings, and equal names
    // on one level would merge into one.
    std::set<std::string> out;
    // Without a root there is nothing to start the walk from.
    if (tree.isempty())
        return out;
    // bfstart makes the queue, and each bfnext takes the next node from it and sets level to that
    // node's depth, 0 for the root. The last argument limits the depth; the largest 32-bit value
    // means no limit in practice.
    queue_t walk = tree.bfstart(tree.getroot());
    xword_t level = 0;
    for (pos_t p = tree.bfnext(walk, level, 0xFFFFFFFFu); p.isnotnil(); p = tree.bfnext(walk, level, 0xFFFFFFFFu))
        out.insert(nameat(tree, p) + "@" + std::to_string(level));
    return out;
}

} // namespace

TEST(Profiles, FromAndToDirectoryTrees)
{
    dir_t d(1, 10);
    const pos_t root = d.newroot(folder_t(path_t(text("/"), true), text("data"), 1), 0);
    const pos_t sub = d.putfdown(folder_t(path_t(text("/data"), true), text("sub"), 1), root, 0);
    d.putfnext(folder_t(path_t(text("/data"), true), text("other"), 0), sub, 0);
    folder_t deep(path_t(text("/data/sub"), true), text("deep"), 1);
    deep.addfile(file_t(deep.getfullpath(), text("f")), 0);
    d.putfdown(deep, sub, 0);

    const std::set<std::string> want{"data@0", "sub@1", "other@1", "deep@2"};
    const profile_t p(d);
    EXPECT_EQ(shape(p, [](const profile_t& t, const pos_t& n) { return plain(t.getenv(n, 0).getname()); }), want);
    // The tree goes from folders to environments and back, and both results must have the shape of
    // the first.
    const dir_t back = p.getasdir();
    EXPECT_EQ(shape(back, [](const dir_t& t, const pos_t& n) { return plain(t.getfolder(n, 0).getname()); }), want);
    poslot_t found;
    ASSERT_TRUE(back.findfolder(back.getroot(), text("deep"), found));
    // The file in deep must survive both conversions. With one slot a node its count stays 1
    // instead of growing by the empty slots.
    EXPECT_EQ(back.getfolder(found.getpos(), 0).getcount(), 1u);

    packetbuf_t pb(bo_big);
    ASSERT_TRUE(p.serialize(pb, true));
    profile_t read;
    xword_t pos = 0;
    ASSERT_TRUE(read.deserialize(pb, pos));
    EXPECT_EQ(shape(read, [](const profile_t& t, const pos_t& n) { return plain(t.getenv(n, 0).getname()); }), want);

    // The profile is filled first, so that an empty tree is seen to clear what was there and not
    // merely to add nothing.
    profile_t emptied(d);
    emptied.setfromdir(dir_t());
    EXPECT_TRUE(emptied.isempty());
    EXPECT_TRUE(profile_t().getasdir().isempty());
    EXPECT_TRUE(profile_t(dir_t()).isempty());
}

namespace {

// One slot a node, so converting to an environment keeps the count of files. The entries lie in
// /elsewhere, not in the folder, which later shows that rewriting paths leaves the lists alone.
folder_t folder(const char* path, const char* name, xword_t files)
{
    folder_t f(path_t(text(path), true), text(name), 1);
    for (xword_t i = 0; i < files; ++i)
        f.addfile(file_t(path_t(text("/elsewhere"), true), text("f")), 0);
    return f;
}

// data / (sub / (deep), other) as a profile of grade 1; the entries of the
// lists lie in "/elsewhere".
struct sample_profile_t {
    // The folder tree stays beside the profile made from it, so a test can ask both the same
    // question.
    dir_t d{1, 10, folder("/", "data", 1), 0};
    profile_t p;
    pos_t root, sub, other, deep;
    sample_profile_t()
    {
        // The positions made while building belong to d. Those of the profile are found by walking
        // p after the conversion: the first child of the root is sub, its sibling is other and its
        // child is deep.
        const pos_t s = d.putfdown(folder("/data", "sub", 2), d.getroot(), 0);
        d.putfnext(folder("/data", "other", 0), s, 0);
        d.putfdown(folder("/data/sub", "deep", 3), s, 0);
        p = profile_t(d);
        root = p.getroot();
        sub = p.down(root);
        other = p.next(sub);
        deep = p.down(sub);
    }
};

// The names of the subtree at pos, parents before their children in
// parentheses: "data(sub(deep),other)".
std::string outline(const profile_t& p, const pos_t& pos)
{
    // The walk goes down first and then along the siblings, one call for each node. A leaf returns
    // before any parenthesis is written, so "deep" never becomes "deep()".
    std::string s = plain(p.getenv(pos, 0).getname());
    pos_t c = p.down(pos);
    if (c.isnil())
        return s;
    s += "(";
    for (; c.isnotnil(); c = p.next(c))
        s += outline(p, c) + (p.next(c).isnil() ? ")" : ",");
    return s;
}

// getroot is asked only when there is a tree, so an emptied profile gives an empty text.
std::string outline(const profile_t& p) { return p.isempty() ? std::string() : outline(p, p.getroot()); }

// The protected conversion steps, reached from a test.
struct stepper_t : profile_t {
    using profile_t::profile_t;
    using profile_t::env2fldr;
    using profile_t::fldr2env;
    using profile_t::fldr2slt;
    using profile_t::slt2fldr;
};

} // namespace

TEST(Profiles, TreeEditsLikeFolderTrees)
{
    // The profile to graft has one slot a node like the sample, as joined trees must have the same
    // traits.
    profile_t g(1, 4, environ_t(text("x"), path_t(text("/"), true), 1), 0);
    const pos_t x = g.getroot();
    g.putedown(environ_t(text("y"), path_t(text("/x"), true), 1), x, 0);
    const environ_t z(text("z"), path_t(text("/data"), true), 1);

    struct row {
        const char* what;
        // The position returned is where atnew is checked. The edits that return no position of
        // their own hand back the node they worked on.
        std::function<pos_t(sample_profile_t&)> edit;
        const char* want;
        const char* atnew; // the subtree at the returned position
    };
    // The put methods with an environment add one node, those with a profile a whole subtree, at
    // the same five places. Up takes the place of the target and makes it the first child:
    // z(other), and x(other,y) with the source's child after it. setnode swaps the environment and
    // keeps the children, so deep becomes other while sub still holds it.
    const row rows[] = {
        {"puteup", [&](sample_profile_t& t) { return t.p.puteup(z, t.other, 0); }, "data(sub(deep),z(other))", "z(other)"},
        {"putenext", [&](sample_profile_t& t) { return t.p.putenext(z, t.sub, 0); }, "data(sub(deep),z,other)", "z"},
        {"puteprev", [&](sample_profile_t& t) { return t.p.puteprev(z, t.sub, 0); }, "data(z,sub(deep),other)", "z"},
        {"putedown", [&](sample_profile_t& t) { return t.p.putedown(z, t.sub, 0); }, "data(sub(z,deep),other)", "z"},
        {"putedownl", [&](sample_profile_t& t) { return t.p.putedownl(z, t.sub, 0); }, "data(sub(deep,z),other)", "z"},
        {"putpup", [&](sample_profile_t& t) { return t.p.putpup(g, t.other, x); }, "data(sub(deep),x(other,y))", "x(other,y)"},
        {"putpnext", [&](sample_profile_t& t) { return t.p.putpnext(g, t.sub, x); }, "data(sub(deep),x(y),other)", "x(y)"},
        {"putpprev", [&](sample_profile_t& t) { return t.p.putpprev(g, t.sub, x); }, "data(x(y),sub(deep),other)", "x(y)"},
        {"putpdown", [&](sample_profile_t& t) { return t.p.putpdown(g, t.sub, x); }, "data(sub(x(y),deep),other)", "x(y)"},
        {"putpdownl", [&](sample_profile_t& t) { return t.p.putpdownl(g, t.sub, x); }, "data(sub(deep,x(y)),other)", "x(y)"},
        {"newroot of a subtree", [&](sample_profile_t& t) { return t.p.newroot(g, x); }, "x(data(sub(deep),other),y)", nullptr},
        {"setnode", [](sample_profile_t& t) { t.p.setnode(t.deep, t.other); return t.deep; }, "data(sub(other),other)", "other"},
        {"setnode from another", [&](sample_profile_t& t) { t.p.setnode(t.root, g.down(x), g); return t.root; },
         "y(sub(deep),other)", nullptr},
        {"delchildren", [](sample_profile_t& t) { t.p.delchildren(t.sub); return t.sub; }, "data(sub,other)", "sub"},
        {"delsiblings", [](sample_profile_t& t) { t.p.delsiblings(t.sub); return t.sub; }, "data(sub(deep))", "sub(deep)"},
    };
    for (const row& r : rows) {
        sample_profile_t t;
        const pos_t got = r.edit(t);
        EXPECT_EQ(outline(t.p), r.want) << r.what;
        // Rows without atnew return the root, whose subtree is the whole tree already compared.
        if (r.atnew) {
            EXPECT_EQ(outline(t.p, got), r.atnew) << r.what;
        }
    }
    EXPECT_EQ(outline(g), "x(y)") << "the grafted profile is left as it was";

    sample_profile_t t;
    // The new root has an empty name, so the outline starts with its parenthesis. The positions
    // held in t stay good: sub can still be used below, one level deeper than before.
    EXPECT_TRUE(t.p.newroot().isnotnil());
    EXPECT_EQ(outline(t.p), "(data(sub(deep),other))");
    EXPECT_EQ(outline(t.p.subtree(t.sub)), "sub(deep)");
    EXPECT_EQ(outline(profile_t(t.p, t.sub)), "sub(deep)");
    EXPECT_EQ(t.p.subtree(t.sub).getenv(t.p.subtree(t.sub).down(), 0).getcount(), 3u);
}

TEST(Profiles, EnvironmentsByNumberAndByValue)
{
    sample_profile_t t;
    // Level order again: both children of data come before the child of sub.
    const char* const names[] = {"data", "sub", "other", "deep"};
    for (xword_t n = 0; n < 4; ++n)
        EXPECT_EQ(plain(t.p.getenvat(n, t.root, 0).getname()), names[n]) << n;
    EXPECT_EQ(plain(t.p.getenvat(1, t.sub, 0).getname()), "deep") << "numbered from the given node";
    // Four nodes have the numbers 0 to 3, so asking for number 4 throws.
    EXPECT_EQ(codeof([&] { t.p.getenvat(4, t.root, 0); }), err::nodekind);
    // The label is set through a reference into the tree. It takes no part in comparing, so the
    // searches below are not affected.
    t.p.getenvrefat(2, t.root, 0).setlabel(text("marked"));
    EXPECT_EQ(plain(t.p.getenv(t.other, 0).getlabel()), "marked");

    poslot_t found;
    // The path /elsewhere is not that of deep and yet the search succeeds; for folders a wrong
    // path means no match. The shortened "dee" right after shows that the whole name must agree.
    ASSERT_TRUE(t.p.findenv(t.root, environ_t(text("deep"), path_t(text("/elsewhere"), true), 0), found));
    EXPECT_EQ(found.getpos(), t.deep) << "environments compare by name alone";
    EXPECT_FALSE(t.p.findenv(t.root, environ_t(text("dee"), path_t(text("/data/sub"), true), 0), found));
    EXPECT_FALSE(t.p.findenv(t.sub, environ_t(text("other"), path_t(text("/data"), true), 0), found))
        << "the search starts at the given node";
}

TEST(Profiles, ConversionStepsAndOneSlotTrees)
{
    // Two slots a node: slot 0 named a*, slot 1 named b*.
    dir_t d(2, 4);
    // The put methods fill slot 0, or the slot given, of a new node, so the second folder of each
    // node is set separately. The four file counts 1, 2, 3 and 0 tell the folders apart.
    const pos_t root = d.newroot(folder("/", "a0", 1), 0);
    d.setfolder(root, folder("/", "b0", 2), 1);
    const pos_t kid = d.putfdown(folder("/a0", "a1", 3), root, 0);
    d.setfolder(kid, folder("/b0", "b1", 0), 1);

    const profile_t p(d);
    struct row {
        xword_t slot;
        const char* root;
        const char* kid;
        xword_t kidfiles;
    };
    const row rows[] = {{0, "/a0", "/a0/a1", 3}, {1, "/b0", "/b0/b1", 0}};
    for (const row& r : rows) {
        // Naming a slot takes that slot from every node and gives a tree with one slot a node, so
        // the result is always read from slot 0. The two nodes and their link stay.
        const dir_t one = p.getasdir(p.getroot(), r.slot);
        ASSERT_EQ(one.getgrade(), 1u);
        ASSERT_EQ(one.count(1, 9), 2u);
        EXPECT_EQ(plain(one.getfolder(one.getroot(), 0).getfullname(false)), r.root);
        EXPECT_EQ(plain(one.getfolder(one.down(), 0).getfullname(false)), r.kid);
        EXPECT_EQ(one.getfolder(one.down(), 0).getcount(), r.kidfiles);
    }

    // The steps work on nodes that exist already, so the target gets an empty root first. The
    // source position belongs to d and the target position to s.
    stepper_t s(2, 4);
    const pos_t at = s.newroot();
    // The first argument is the number of slots here: both folders of the root are converted, each
    // into the slot of the same number.
    s.fldr2env(2, at, root, d);
    EXPECT_EQ(plain(s.getenv(at, 0).getname()), "a0");
    EXPECT_EQ(plain(s.getenv(at, 1).getname()), "b0");
    EXPECT_EQ(s.getenv(at, 1).getcount(), 2u);
    // Here the first argument is a slot number instead: folder 1 of kid is taken. It overwrites a0
    // at slot 0, and slot 1 keeps b0 from the step before.
    s.fldr2slt(1, at, kid, d);
    EXPECT_EQ(plain(s.getenv(at, 0).getname()), "b1") << "one folder lands at slot 0";
    EXPECT_EQ(plain(s.getenv(at, 1).getname()), "b0");

    dir_t back(2, 4);
    const pos_t to = back.newroot();
    // The way back follows the same pattern, with the source node in the profile and the target
    // node in the folder tree, and it carries the list of b0 along.
    s.env2fldr(2, at, to, back);
    EXPECT_EQ(plain(back.getfolder(to, 0).getname()), "b1");
    EXPECT_EQ(plain(back.getfolder(to, 1).getname()), "b0");
    EXPECT_EQ(back.getfolder(to, 1).getcount(), 2u);
    // Slot 1 of the environment node is copied to slot 0 of the folder node, so both slots now
    // hold b0.
    s.slt2fldr(1, at, to, back);
    EXPECT_EQ(plain(back.getfolder(to, 0).getname()), "b0") << "one environment lands at slot 0";
}

TEST(Profiles, CountsPathsAndSearchesAsTheFolderTree)
{
    sample_profile_t t;
    const dir_t& d = t.d;
    // Level-order numbers name the same node in both trees.
    auto mirror = [&](const pos_t& p) { return p.isnil() ? p : d.getnodeat(t.p.getoffsetof(p)); };
    const pos_t nodes[] = {t.root, t.sub, t.other, t.deep};
    // Every node is tried with each flag alone and with all three. The limits take in 0, one step
    // and more steps than the tree has levels.
    for (const pos_t& n : nodes)
        for (xword_t flags : {1u, 2u, 4u, 7u}) {
            EXPECT_EQ(t.p.countent(n, flags), d.countent(mirror(n), flags));
            EXPECT_EQ(t.p.countsib(n, flags), d.countsib(mirror(n), flags));
            for (xword_t depth : {0u, 1u, 9u})
                EXPECT_EQ(t.p.countdesce(n, flags, depth), d.countdesce(mirror(n), flags, depth));
            for (xword_t up : {0u, 1u, 5u})
                EXPECT_EQ(t.p.countances(n, flags, up), d.countances(mirror(n), flags, up));
        }
    // The folder tree test multiplied its list nodes by a grade of 2; the lists here have one slot
    // a node, so the entries are just 1 + 2 + 0 + 3 = 6.
    EXPECT_EQ(t.p.count(2, 9), 1u + 2 + 0 + 3);
    EXPECT_EQ(t.p.countances(t.deep, 1, 5), 3u);
    EXPECT_EQ(profile_t().count(1, 9), 0u);
    EXPECT_EQ(codeof([&] { t.p.countent(pos_t::nil(), 1); }), err::nodekind);

    EXPECT_EQ(plain(t.p.getnpath(t.root, t.deep, 0).gettrack()), "/data/sub/deep/");
    EXPECT_EQ(plain(t.p.getnpath(t.sub, t.deep, 0).gettrack()), "sub/deep/");
    // Only agreement between the two trees is checked, for paths that fail as well, where both
    // give nil. The line after the loop fixes one answer outright, so the trees cannot simply both
    // be wrong about it.
    for (const char* path : {"/data/sub", "data/sub/deep", "/data/x/../other", "/date/sub", "/data/none", "/"}) {
        const path_t pp(text(path), true);
        EXPECT_EQ(mirror(t.p.getpnode(t.root, pp, 0)), d.getpnode(d.getroot(), pp, 0)) << path;
    }
    EXPECT_EQ(t.p.getpnode(t.root, path_t(text("/data/sub/deep"), true), 0), t.deep);

    struct find_t {
        const char* what;
        bool bypath;
        pos_t from;
        pos_t want; // nil: no match
    };
    // A search by name looks for the node itself, one by path for the first node lying in that
    // path: "/data/sub/" leads to deep and not to sub. From sub, its sibling other is out of
    // reach.
    const find_t finds[] = {
        {"deep", false, t.root, t.deep},    {"other", false, t.sub, pos_t::nil()},
        {"/data/", true, t.root, t.sub},    {"/data/sub/", true, t.root, t.deep},
        {"/nowhere/", true, t.root, pos_t::nil()},
    };
    for (const find_t& f : finds) {
        poslot_t got, twin;
        const bool hit = f.bypath ? t.p.findenv(f.from, path_t(text(f.what), true), got)
                                  : t.p.findenv(f.from, text(f.what), got);
        const bool dhit = f.bypath ? d.findfolder(mirror(f.from), path_t(text(f.what), true), twin)
                                   : d.findfolder(mirror(f.from), text(f.what), twin);
        EXPECT_EQ(hit, f.want.isnotnil()) << f.what;
        EXPECT_EQ(dhit, hit) << f.what;
        // The positions are compared only after a hit; what got and twin hold after a miss is not
        // relied on.
        if (hit) {
            EXPECT_EQ(got.getpos(), f.want) << f.what;
            EXPECT_EQ(mirror(got.getpos()), twin.getpos()) << f.what;
        }
    }
}

TEST(Profiles, RewritingPathsFromTheTree)
{
    struct row {
        bool fromsub;
        const char* want[4]; // data, sub, other, deep: track and name
    };
    // Starting at sub, the new paths use the names above it, so sub gets /data although data
    // itself is still stored under /old. data and other lie outside the subtree and keep /old.
    const row rows[] = {
        {false, {"/data", "/data/sub", "/data/other", "/data/sub/deep"}},
        {true, {"/old/data", "/data/sub", "/old/other", "/data/sub/deep"}},
    };
    for (const row& r : rows) {
        sample_profile_t t;
        const pos_t nodes[] = {t.root, t.sub, t.other, t.deep};
        // Every environment gets the same wrong path, written in place through the reference. The
        // lists need no change, as their entries were made in /elsewhere from the start.
        for (const pos_t& n : nodes)
            t.p.getenvref(n, 0).setpath(path_t(text("/old"), true));
        t.p.repath(r.fromsub ? t.sub : t.root, 0);
        for (int i = 0; i < 4; ++i) {
            const environ_t& e = t.p.getenv(nodes[i], 0);
            // Path and name are joined into one path here, so the check compares tracks only,
            // without a hive.
            EXPECT_EQ(plain(path_t(e.getpath(), e.getname()).gettrack()), r.want[i]) << r.fromsub << i;
        }
        EXPECT_EQ(plain(t.p.getenv(t.deep, 0).getprop(t.p.getenv(t.deep, 0).getlist().gethead(), 0).getpath().gettrack()),
                  "/elsewhere")
            << "lists are left as they are";
    }
}

} // namespace brm
