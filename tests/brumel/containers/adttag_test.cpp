// Tests of tag tables: the text split and join, the duplicate policies,
// growth, editing, sorting by items, tags or both, and the searches that
// halve once a part is sorted.
#include "brumel/containers/adttag.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace brm {
namespace {

using texts_t = std::vector<std::string>;


// Only pairs held are visited, since getcount stops at the count and not at the slots. The result
// compares as one vector, so order and length are checked together.
texts_t itemsof(const tags_t& t)
{
    texts_t out;
    for (xword_t i = 0; i < t.getcount(); ++i)
        out.push_back(plain(t.getitem(i)));
    return out;
}

// The cast to int4_t is unchecked, so the table must have been made with tid_int4 tags.
std::vector<int4_t> tagsof(const tags_t& t)
{
    std::vector<int4_t> out;
    for (xword_t i = 0; i < t.getcount(); ++i)
        out.push_back(*static_cast<const int4_t*>(t.gettag(i).getdata()));
    return out;
}

// A table of string items tagged with int4 values.
tags_t table(const texts_t& items, const std::vector<int4_t>& tags)
{
    // Starting from no slots makes the first append create the storage, so each table built here
    // goes through growth too.
    tags_t t(tid_string, tid_int4, 0);
    // The loop runs over items alone, so tags must be at least as long as items; tags[i] has no
    // bounds check.
    for (size_t i = 0; i < items.size(); ++i) {
        // rvalue_t is given the address of s, so the string needs a name and must live until
        // append returns.
        const string_t s = text(items[i]);
        t.append(pair_t(rvalue_t(&s, tid_string), rvalue_t(tags[i])), dup_admit);
    }
    return t;
}

// The cast picks the base's getcount, which counts slots, where the table's own getcount counts
// the pairs held. After one append the first answers 11 and the second 1.
xword_t slotsof(const tags_t& t) { return static_cast<const vector_t&>(t).getcount(); }

TEST(TagTables, SettextSplitsAtTheSeparator)
{
    struct splitcase_t {
        const char* text;
        const char* sep;
        bool merge;
        texts_t items;
    };
    // With merge on, two separators in a row stand for one literal separator inside the field. In
    // "a,,,b" the first two commas become the "," of "a," and the third splits. A separator at
    // either end leaves an empty field there, while an empty text gives no field at all.
    const std::vector<splitcase_t> cases = {
        {"a,b,c", ",", false, {"a", "b", "c"}},
        {"a,,b,c", ",", true, {"a,b", "c"}},
        {"a,,b,c", ",", false, {"a", "", "b", "c"}},
        {"a,", ",", false, {"a", ""}},
        {"a,", ",", true, {"a", ""}},
        {",a", ",", false, {"", "a"}},
        {"a,,,,b", ",", true, {"a,,b"}},
        {"a,,,b", ",", true, {"a,", "b"}},
        {"x::y::z", "::", false, {"x", "y", "z"}},
        {"abc", ",", false, {"abc"}},
        {"", ",", false, {}},
    };
    for (const splitcase_t& c : cases) {
        const tags_t t(text(c.text), text(c.sep), c.merge, tid_int4, dup_admit);
        EXPECT_EQ(itemsof(t), c.items) << '"' << c.text << "\" merge " << c.merge;
        EXPECT_EQ(t.getitemtype(), tid_string);
        EXPECT_EQ(t.gettagtype(), tid_int4);
        // A split supplies items only, so the tags have to come out as the tag type's default, 0
        // for int4_t.
        for (xword_t i = 0; i < t.getcount(); ++i)
            EXPECT_EQ(*static_cast<const int4_t*>(t.gettag(i).getdata()), 0) << "a default tag";
    }
    const tags_t unique(text("a,b,a"), text(","), false, tid_int4, dup_skip);
    EXPECT_EQ(itemsof(unique), (texts_t{"a", "b"})) << "the policy applies to every field";
    // The constructor itself raises here, at the second "a", so the table is declared inside the
    // lambda for codeof to catch the error.
    EXPECT_EQ(codeof([] { tags_t t(text("a,b,a"), text(","), false, tid_int4, dup_raise); }), err::duplicate);
}

TEST(TagTables, GettextJoinsTheItems)
{
    // The empty item sits in the middle so that the flag shows: false drops it with its separator,
    // true keeps it as two separators in a row.
    const tags_t t = table({"a", "", "b"}, {1, 2, 3});
    EXPECT_EQ(plain(t.gettext(text(";"), false)), "a;b") << "empty items and their separators left out";
    EXPECT_EQ(plain(t.gettext(text(";"), true)), "a;;b");
    // Four slots are reserved but no pair is held. Joining slots instead of pairs would give
    // ";;;".
    EXPECT_EQ(plain(tags_t(tid_string, tid_int4, 4).gettext(text(";"), true)), "");
    // The old content must be gone afterwards: this overload replaces the target and doesn't
    // append to it.
    string_t out = text("old");
    t.gettext(out, text(", "), true);
    EXPECT_EQ(plain(out), "a, , b");
    // This table has no pair, yet both calls raise, so the check is on the item type and not on
    // the items met.
    const tags_t numbers(tid_int4, tid_int4, 1);
    EXPECT_EQ(codeof([&] { numbers.gettext(text(";"), true); }), err::format);
    EXPECT_EQ(codeof([&] { numbers.findtext(text("a"), 0); }), err::format);
}

TEST(TagTables, DuplicatePolicies)
{
    const string_t a = text("a");
    // Each op runs on a fresh table of ("a", 1) and ("b", 2). A code of 0 means nothing was
    // raised, and items is compared even after an error, which shows that a refused change leaves
    // the items as they were.
    struct dupcase_t {
        const char* why;
        std::function<void(tags_t&)> op;
        texts_t items;
        xword_t code;
    };
    // What counts as a duplicate depends on the call: appendi looks at the item alone, appendt at
    // the tag alone, and append at the whole pair.
    const std::vector<dupcase_t> cases = {
        {"admit an item", [&](tags_t& t) { EXPECT_TRUE(t.appendi(rvalue_t(&a, tid_string), dup_admit)); },
         {"a", "b", "a"}, 0},
        {"raise on an item", [&](tags_t& t) { t.appendi(rvalue_t(&a, tid_string), dup_raise); }, {"a", "b"},
         err::duplicate},
        {"skip an item", [&](tags_t& t) { EXPECT_FALSE(t.appendi(rvalue_t(&a, tid_string), dup_skip)); },
         {"a", "b"}, 0},
        {"placei answers the last index", [&](tags_t& t) { EXPECT_EQ(t.placei(rvalue_t(&a, tid_string), dup_skip), 1u); },
         {"a", "b"}, 0},
        {"any other value skips", [&](tags_t& t) { t.appendi(rvalue_t(&a, tid_string), dup_t(7)); }, {"a", "b"}, 0},
        {"raise on a tag", [](tags_t& t) { t.appendt(int4_t(2), dup_raise); }, {"a", "b"}, err::duplicate},
        {"a new tag", [](tags_t& t) { t.appendt(int4_t(3), dup_raise); }, {"a", "b", ""}, 0},
        {"raise on a pair", [&](tags_t& t) { t.append(pair_t(rvalue_t(&a, tid_string), rvalue_t(int4_t(1))), dup_raise); },
         {"a", "b"}, err::duplicate},
        {"the same item with another tag", [&](tags_t& t) {
             // The table holds ("a", 1), so tag 9 makes a new pair and even dup_raise lets it in.
             // The same item through appendi would raise.
             t.append(pair_t(rvalue_t(&a, tid_string), rvalue_t(int4_t(9))), dup_raise);
         },
         {"a", "b", "a"}, 0},
        {"rewrite to a held item", [&](tags_t& t) { EXPECT_FALSE(t.setitem(1, rvalue_t(&a, tid_string), dup_skip)); },
         {"a", "b"}, 0},
        {"insert a held item", [&](tags_t& t) { t.inserti(0, rvalue_t(&a, tid_string), dup_raise); }, {"a", "b"},
         err::duplicate},
    };
    for (const dupcase_t& c : cases) {
        tags_t t = table({"a", "b"}, {1, 2});
        EXPECT_EQ(codeof([&] { c.op(t); }), c.code) << c.why;
        EXPECT_EQ(itemsof(t), c.items) << c.why;
    }
}

TEST(TagTables, GrowthAndEditing)
{
    tags_t t(tid_string, tid_int4, 0);
    EXPECT_FALSE(t.hasdata());
    const string_t x = text("x");
    t.appendi(rvalue_t(&x, tid_string), dup_admit);
    EXPECT_EQ(slotsof(t), 11u) << "the first append";
    // Eight more appends bring the count from 1 to 9.
    for (int i = 1; i < 9; ++i)
        t.appendi(rvalue_t(&x, tid_string), dup_admit);
    EXPECT_EQ(t.getcount(), 9u);
    // The count goes from 9 to 10 in 11 slots, which leaves one slot free.
    t.appendi(rvalue_t(&x, tid_string), dup_admit);
    EXPECT_EQ(slotsof(t), 11u) << "9 pairs in 11 slots: no growth";
    // With 10 pairs held, a single free slot is not enough and the table grows before it appends.
    // Both growths seen here end at the old count plus 11: 0 gives 11 and 10 gives 21.
    t.appendi(rvalue_t(&x, tid_string), dup_admit);
    EXPECT_EQ(slotsof(t), 21u) << "10 pairs in 11 slots: growth first";

    const auto abcd = [] { return table({"A", "B", "C", "D"}, {1, 2, 3, 4}); };
    struct editcase_t {
        const char* why;
        std::function<void(tags_t&)> op;
        texts_t items;
        xword_t code;
    };
    // A move takes the pair out and shifts those between: move(0, 3) brings B, C and D down by one
    // and puts A at index 3. The count itself, 4 here, is out of bounds for a move target and for
    // an insert alike. A pair inserted by its tag gets an empty item.
    const std::vector<editcase_t> cases = {
        {"move to the end", [](tags_t& t) { t.move(0, 3); }, {"B", "C", "D", "A"}, 0},
        {"move to the front", [](tags_t& t) { t.move(3, 0); }, {"D", "A", "B", "C"}, 0},
        {"move outside", [](tags_t& t) { t.move(0, 4); }, {"A", "B", "C", "D"}, err::bounds},
        {"swap", [](tags_t& t) { t.swap(1, 2); }, {"A", "C", "B", "D"}, 0},
        {"remove in the middle", [](tags_t& t) { t.remove(1); }, {"A", "C", "D"}, 0},
        {"remove the last", [](tags_t& t) { t.remove(3); }, {"A", "B", "C"}, 0},
        {"insert before the first", [](tags_t& t) { t.insertt(0, int4_t(0), dup_admit); }, {"", "A", "B", "C", "D"}, 0},
        {"insert at the count", [](tags_t& t) { t.insertt(4, int4_t(0), dup_admit); }, {"A", "B", "C", "D"},
         err::bounds},
        {"a tag of another type", [](tags_t& t) { t.appendt(float8_t(1), dup_admit); }, {"A", "B", "C", "D"},
         err::mismatch},
        {"a pair of other types", [](tags_t& t) { t.append(pair_t(tid_int4, tid_int4), dup_admit); },
         {"A", "B", "C", "D"}, err::mismatch},
        {"setcapacity cuts the count", [](tags_t& t) { t.setcapacity(2); }, {"A", "B"}, 0},
    };
    for (const editcase_t& c : cases) {
        tags_t t4 = abcd();
        EXPECT_EQ(codeof([&] { c.op(t4); }), c.code) << c.why;
        EXPECT_EQ(itemsof(t4), c.items) << c.why;
    }
    tags_t one = table({"only"}, {1});
    one.remove(0);
    EXPECT_FALSE(one.hasdata()) << "removing the only pair leaves no storage";
    EXPECT_EQ(one.getcount(), 0u);
    EXPECT_EQ(one.getitemtype(), tid_string) << "the types stay";

    tags_t a = table({"a"}, {1});
    a += table({"b", "c"}, {2, 3});
    EXPECT_EQ(itemsof(a), (texts_t{"a", "b", "c"}));
    EXPECT_EQ(tagsof(a), (std::vector<int4_t>{1, 2, 3}));
    // The other table's types must match even when it holds no pair. The error is err::traits
    // here, while a single pair of wrong types raises err::mismatch.
    EXPECT_EQ(codeof([&] { a += tags_t(tid_int4, tid_int4, 1); }), err::traits);
    EXPECT_EQ(codeof([&] { a.chkitemtid(tid_int4); }), err::format);
    EXPECT_EQ(codeof([&] { a.chktagtid(tid_string); }), err::format);
    // Three pairs are held, so 3 is the first index outside. The form that returns the pair
    // raises, and the form that fills p answers false instead.
    EXPECT_EQ(codeof([&] { a.getpair(3); }), err::bounds);
    pair_t p;
    EXPECT_FALSE(a.getpair(3, p));
    EXPECT_TRUE(a.getpair(2, p));
    EXPECT_EQ(*static_cast<const int4_t*>(p.gettailval().getdata()), 3);
}

TEST(TagTables, SortOrders)
{
    // An order of 1 is ascending, 2 descending, and 0 leaves that part out. With standard true the
    // items are the leading key and tags break ties; false swaps the two.
    struct sortcase_t {
        const char* why;
        xint_t itemorder, tagorder;
        bool standard;
        texts_t items;
        std::vector<int4_t> tags;
    };
    // The five pairs b1, a2, b2, a1 and c0 are all different, so each full sort has exactly one
    // right result, and a search for a pair has one right index.
    const texts_t items = {"b", "a", "b", "a", "c"};
    const std::vector<int4_t> tags = {1, 2, 2, 1, 0};
    const std::vector<sortcase_t> cases = {
        {"items then tags", 1, 1, true, {"a", "a", "b", "b", "c"}, {1, 2, 1, 2, 0}},
        {"items up, tags down", 1, 2, true, {"a", "a", "b", "b", "c"}, {2, 1, 2, 1, 0}},
        {"tags then items", 1, 1, false, {"c", "a", "b", "a", "b"}, {0, 1, 1, 2, 2}},
        {"items down, tags up", 2, 1, true, {"c", "b", "b", "a", "a"}, {0, 1, 2, 1, 2}},
        {"tags down then items", 1, 2, false, {"a", "b", "a", "b", "c"}, {2, 2, 1, 1, 0}},
    };
    for (const sortcase_t& c : cases) {
        tags_t t = table(items, tags);
        EXPECT_TRUE(t.sort(c.itemorder, c.tagorder, c.standard)) << c.why;
        EXPECT_EQ(itemsof(t), c.items) << c.why;
        EXPECT_EQ(tagsof(t), c.tags) << c.why;
        EXPECT_TRUE(t.hassorted(true, true)) << c.why;
        for (xword_t i = 0; i < t.getcount(); ++i)
            EXPECT_EQ(t.findpair(t.getpair(i), 0), i) << c.why << ": pair " << i << " by halving";
        // No item is "z", so both searches must fail. Tag 0 is held by "c", so where tags lead,
        // the search meets an equal tag and must still tell the items apart.
        const string_t z = text("z");
        EXPECT_EQ(t.findpair(pair_t(rvalue_t(&z, tid_string), rvalue_t(int4_t(9))), 0), tags_t::npos) << c.why;
        EXPECT_EQ(t.findpair(pair_t(rvalue_t(&z, tid_string), rvalue_t(int4_t(0))), 0), tags_t::npos) << c.why;
    }
    tags_t t = table(items, tags);
    EXPECT_FALSE(t.sort(0, 0, true)) << "nothing to sort";
    EXPECT_FALSE(t.issorted());
    // Only the tags are sorted. Tags 1 and 2 occur twice each, so the order of their items is left
    // open and the tags alone are compared.
    EXPECT_TRUE(t.sort(0, 1, true));
    EXPECT_EQ(tagsof(t), (std::vector<int4_t>{0, 1, 1, 2, 2}));
    EXPECT_TRUE(t.hassorted(false, true));
    EXPECT_FALSE(t.hassorted(true, false));
    // A repeated tag may be found at either of its places, so the check is on the tag at the
    // answered index, not on the index.
    for (const int4_t tag : {0, 1, 2})
        EXPECT_EQ(*static_cast<const int4_t*>(t.gettag(t.findtag(tag, 0)).getdata()), tag);
    EXPECT_EQ(t.findtag(int4_t(3), 0), tags_t::npos);
    t.settag(0, int4_t(5), dup_admit);
    EXPECT_FALSE(t.issorted()) << "a written tag clears the tag order";
}

TEST(TagTables, SearchesHalveOnlyOnceSorted)
{
    // Equal items reveal which search ran: a sequential one stops at index 0, while halving over 0
    // to 4 probes index 2 first and finds a match there.
    const texts_t same = {"k", "k", "k", "k", "k"};
    tags_t t = table(same, {0, 1, 2, 3, 4});
    const string_t k = text("k");
    EXPECT_EQ(t.finditem(rvalue_t(&k, tid_string), 0), 0u) << "sequential: the first";
    t.sort(1, 0, true);
    EXPECT_EQ(t.finditem(rvalue_t(&k, tid_string), 0), 2u) << "halving: the middle";
    // Another "k" would keep the items in order, yet the sorted state is dropped without a
    // comparison, and the next search is sequential again and answers 0.
    t.appendi(rvalue_t(&k, tid_string), dup_admit);
    EXPECT_FALSE(t.issorted()) << "any append unsorts";
    EXPECT_EQ(t.finditem(rvalue_t(&k, tid_string), 0), 0u);
    // Six pairs are held now, so 6 is the first start outside; the answer is npos and not an
    // error.
    EXPECT_EQ(t.finditem(rvalue_t(&k, tid_string), 6), tags_t::npos) << "a start past the count";
    EXPECT_EQ(tags_t().finditem(rvalue_t(&k, tid_string), 0), tags_t::npos);

    tags_t words = table({"pear", "apple", "fig", "kiwi", "date", "lime", "plum"}, {1, 2, 3, 4, 5, 6, 7});
    words.sort(1, 0, true);
    for (const char* w : {"pear", "apple", "fig", "kiwi", "date", "lime", "plum"})
        EXPECT_EQ(plain(words.getitem(words.findtext(text(w), 0))), w);
    // "grape" would fall between "fig" and "kiwi", so the halving has to run out in the middle of
    // the table rather than at an end.
    EXPECT_EQ(words.findtext(text("grape"), 0), tags_t::npos);
    // The start index limits a halving search as well: "apple" is at 0, and a search from 1 must
    // not reach it.
    EXPECT_EQ(words.findtext(text("apple"), 1), tags_t::npos) << "apple sorts first";
    // The halving has to follow the direction of the sort; one that assumed ascending order would
    // turn the wrong way here.
    words.sort(2, 0, true);
    EXPECT_EQ(plain(words.getitem(0)), "plum");
    for (const char* w : {"pear", "apple", "fig", "kiwi", "date", "lime", "plum"})
        EXPECT_EQ(plain(words.getitem(words.findtext(text(w), 0))), w) << "descending";
    // "k" begins "kiwi", but items are compared whole.
    EXPECT_FALSE(words.hasitem(rvalue_t(&k, tid_string)));
}

} // namespace
} // namespace brm
