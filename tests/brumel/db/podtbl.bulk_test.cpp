// Tests of the table's bulk transfer: uploads that keep what did not go
// in, the entries of one key, paging through a table with fetchfirst and
// fetchnext, moving keys out from either end, and a round trip of a whole
// table through one variant.
#include "podtbl.probe.h"

#include <optional>

namespace brm {
namespace {

using item_t = std::optional<int32_t>;
using items_t = std::vector<item_t>;

// An element without data becomes an empty optional, which keeps a nil distinct from the number 0
// when lists are compared.
items_t itemsof(const variant_t& v)
{
    items_t out;
    for (xword_t i = 0; i < v.getcount(); ++i) {
        const union_t u = v[i];
        out.push_back(u.hasdata() ? item_t(asi4(u)) : std::nullopt);
    }
    return out;
}

// The inverse of itemsof: an empty optional is appended as nil, so it still takes up its place in
// the key and value sequence.
variant_t variantof(const items_t& items)
{
    variant_t v;
    for (const item_t& i : items) {
        if (i)
            v.appendval(rvalue_t(*i));
        else
            v.appendnil();
    }
    return v;
}

class TableBulk : public TableFixture {
protected:
    // A table of keys 1 to 4, key k with the value 10 k.
    void fourkeys(tableprobe_t& t, xword_t seq)
    {
        make(t, 0, 1, seq);
        // The fatal assertions return from the function they stand in and need it to be void, so
        // the table is filled through a reference and not returned.
        for (int32_t k = 1; k <= 4; ++k)
            ASSERT_TRUE(t.insert(rvalue_t(k), rvalue_t(10 * k), false));
    }
};

TEST_F(TableBulk, UploadKeepsWhatDidNotGoIn)
{
    const item_t none;
    tableprobe_t t(text("up"), db);
    make(t, 0, 1, 0);
    // The list alternates keys and values. Key 2 has a nil value and key 3 ends the list with no
    // partner; both go in as keys without a value and read back with nil.
    variant_t v = variantof({1, 10, 2, none, 3});
    ASSERT_TRUE(t.upload(v, false));
    EXPECT_EQ(v.getcount(), 0u);
    variant_t all;
    ASSERT_TRUE(t.fetchfirst(true, false, table_t::allitems, all));
    EXPECT_EQ(itemsof(all), (items_t{1, 10, 2, none, 3, none}));

    // A nil can't be a key, so the pair stays in the list, yet upload still returns true. The
    // caller learns what was left out from the list, not from the result.
    v = variantof({none, 11});
    ASSERT_TRUE(t.upload(v, false));
    EXPECT_EQ(itemsof(v), (items_t{none, 11}));
    // Key 1 is already there with 10, so its pair stays behind while 4 and 40 go in and leave the
    // list.
    v = variantof({1, 12, 4, 40});
    ASSERT_TRUE(t.upload(v, false));
    EXPECT_EQ(itemsof(v), (items_t{1, 12}));
    // With true the pair that stayed behind replaces the old value, and key 1 reads back as 12.
    ASSERT_TRUE(t.upload(v, true));
    EXPECT_EQ(v.getcount(), 0u);
    ASSERT_TRUE(t.dnldata(rvalue_t(int32_t(1)), false, 5, v));
    EXPECT_EQ(itemsof(v), (items_t{12}));
    v.destroy();
    EXPECT_FALSE(t.upload(v, false));

    tableprobe_t d(text("updata"), db);
    make(d, 0, 1, 2);
    // All values go under the one key 7. The nil is taken from the list but makes no entry, so
    // only 5 and 6 come back.
    v = variantof({5, none, 6});
    ASSERT_TRUE(d.upldata(rvalue_t(int32_t(7)), v, false));
    EXPECT_EQ(v.getcount(), 0u);
    ASSERT_TRUE(d.dnldata(rvalue_t(int32_t(7)), true, 10, v));
    EXPECT_EQ(itemsof(v), (items_t{7, 5, 7, 6}));
}

TEST_F(TableBulk, EntriesOfOneKey)
{
    tableprobe_t t(text("dnl"), db);
    make(t, 0, 1, 2);
    for (int32_t v : {1, 2, 3})
        ASSERT_TRUE(t.insert(rvalue_t(int32_t(5)), rvalue_t(v), false));
    variant_t v;
    // The maximum counts values, not list items: 2 gives two items without keys and four with
    // them.
    ASSERT_TRUE(t.dnldata(rvalue_t(int32_t(5)), false, 2, v));
    EXPECT_EQ(itemsof(v), (items_t{1, 2}));
    ASSERT_TRUE(t.dnldata(rvalue_t(int32_t(5)), true, 2, v));
    EXPECT_EQ(itemsof(v), (items_t{5, 1, 5, 2}));
    // An absent key returns false and also empties the list, so the entries of the download before
    // can't be mistaken for its own.
    EXPECT_FALSE(t.dnldata(rvalue_t(int32_t(6)), true, 2, v));
    EXPECT_EQ(v.getcount(), 0u);
    EXPECT_FALSE(t.dnldata(rvalue_t(int32_t(5)), true, 0, v));
}

// One list downloaded into again and again, as a search does page after
// page: each download holds exactly the key's values, texts short enough
// to lie in the node and longer ones alike, while a copy of the list and a
// value taken out of it before the download keep what they held.
TEST_F(TableBulk, OneListDownloadedIntoAgainAndAgain)
{
    using texts_t = std::vector<std::optional<std::string>>;
    const auto textsof = [](const variant_t& v) {
        texts_t out;
        for (xword_t i = 0; i < v.getcount(); ++i) {
            const union_t u = v[i];
            if (!u.hasdata()) {
                out.push_back(std::nullopt);
                continue;
            }
            const string_t& value = u.getvalue();
            out.push_back(plain(value));
        }
        return out;
    };
    const std::string longer = "a value too long to lie in the node itself";
    tableprobe_t t(text("again"), db);
    tablecinfo_t ci;
    ci.sortorder = 1;
    ci.seqorder = 2;
    ASSERT_TRUE(t.createtable(ci, tid_string, tid_string));
    const std::vector<std::pair<std::string, std::vector<std::string>>> keys = {
        {"a", {"one", longer + " 1", "x"}},
        {"b", {longer + " 2"}},
        {"c", {"c1", "c2", longer + " 3", "c4"}},
    };
    for (const auto& [key, values] : keys)
        for (const std::string& value : values)
            ASSERT_TRUE(t.insert(rvalue_t(text(key)), rvalue_t(text(value)), false));
    // A key without values still counts as found: its download returns true with a single nil,
    // unlike the absent key "zz", which returns false with an empty list.
    ASSERT_TRUE(t.insertkey(rvalue_t(text("d")), false));

    struct case_s {
        std::string key;
        bool withkeys;
        xword_t maximum;
        texts_t want;
    };
    // The order makes the list grow, shrink, pass through a nil and two empty results and then
    // fill again, so leftovers of a longer download would show in a shorter one.
    const std::vector<case_s> cases = {
        {"a", false, table_t::allitems, {"one", longer + " 1", "x"}},
        {"c", false, table_t::allitems, {"c1", "c2", longer + " 3", "c4"}},
        {"b", false, table_t::allitems, {longer + " 2"}},
        {"a", true, 2, {"a", "one", "a", longer + " 1"}},
        {"d", false, table_t::allitems, {std::nullopt}},
        {"zz", false, table_t::allitems, {}},
        {"c", false, 0, {}},
        {"c", false, 3, {"c1", "c2", longer + " 3"}},
        {"a", false, table_t::allitems, {"one", longer + " 1", "x"}},
    };
    // The list is declared outside the loop because each download has to meet what the one before
    // left in it.
    variant_t v;
    xword_t slots = 0;
    for (size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(n);
        const case_s& c = cases[n];
        // The copy and the first value are taken before the download and compared with held, which
        // is plain strings and shares nothing with the list. Overwriting a text in place while
        // either still refers to it would show here.
        const variant_t before = v;
        const texts_t held = textsof(v);
        const union_t first = v.isempty() ? union_t() : v[0];
        EXPECT_EQ(t.dnldata(rvalue_t(text(c.key)), c.withkeys, c.maximum, v), !c.want.empty());
        EXPECT_EQ(textsof(v), c.want);
        EXPECT_EQ(textsof(before), held) << "a copy taken before";
        if (!held.empty() && held[0]) {
            const string_t& kept = first.getvalue();
            EXPECT_EQ(plain(kept), *held[0]) << "a value taken out before";
        }
        // Capacity may grow but must not drop, even after a download that finds nothing.
        EXPECT_GE(v.getcapacity(), slots) << "the slots are kept";
        slots = v.getcapacity();
    }
}

// The limits count items and stop only after a whole key.
TEST_F(TableBulk, PagingAndMovingOut)
{
    struct case_s {
        bool forward;
        xword_t maximum;
        std::optional<int32_t> after; // fetchnext after this key, else fetchfirst
        items_t want;
    };
    // A limit of 3 is reached within key 2, whose value still follows, so four items come back.
    // The key to start after need not exist: after 0 comes key 1. An empty page still returns
    // true.
    const std::vector<case_s> cases = {
        {true, 3, std::nullopt, {1, 10, 2, 20}},
        {true, 100, 2, {3, 30, 4, 40}},
        {true, 100, 4, {}},
        {false, 1, std::nullopt, {4, 40}},
        {false, 3, 3, {2, 20, 1, 10}},
        {true, 0, std::nullopt, {}},
        {true, 2, 0, {1, 10}},
    };
    tableprobe_t t(text("page"), db);
    fourkeys(t, 0);
    for (size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(n);
        const case_s& c = cases[n];
        // The 99 shows that a fetch replaces the list, also when the page is empty.
        variant_t v = variantof({99});
        ASSERT_TRUE(c.after ? t.fetchnext(c.forward, false, c.maximum, rvalue_t(*c.after), v)
                            : t.fetchfirst(c.forward, false, c.maximum, v));
        EXPECT_EQ(itemsof(v), c.want);
    }
    EXPECT_EQ(t.getkeycount(), 4u);

    variant_t v;
    // Unlike the fetches above, download removes what it returns. Going backward with a limit of 1
    // it takes key 4 whole.
    ASSERT_TRUE(t.download(false, 1, v));
    EXPECT_EQ(itemsof(v), (items_t{4, 40}));
    EXPECT_FALSE(t.findkey(rvalue_t(int32_t(4))));
    // With true as its second argument fetchfirst moves the entries out as well, which leaves the
    // table empty and makes the next download return false.
    ASSERT_TRUE(t.fetchfirst(false, true, table_t::allitems, v));
    EXPECT_EQ(itemsof(v), (items_t{3, 30, 2, 20, 1, 10}));
    EXPECT_EQ(t.getkeycount(), 0u);
    EXPECT_FALSE(t.download(true, 5, v));
    EXPECT_EQ(t.unsound(), "");

    ASSERT_TRUE(t.closetable());
    // On a closed table the calls return false, and the failed fetch leaves the list as it was.
    v = variantof({7});
    EXPECT_FALSE(t.fetchfirst(true, false, 5, v));
    EXPECT_EQ(itemsof(v), (items_t{7}));
    EXPECT_FALSE(t.upload(v, false));
    EXPECT_FALSE(t.dnldata(rvalue_t(int32_t(1)), true, 5, v));
}

// A whole table of many keys, duplicates and keys without values moves
// out into one variant and back into an empty table unchanged.
TEST_F(TableBulk, RoundTripThroughAVariant)
{
    tableprobe_t a(text("from"), db);
    make(a, 0, 2, 2);
    // The remainders mix the cases: key 28 goes in without a value, key 7 first without one and
    // then with 7000 to 7002, and key 4 not at all. No value occurs twice, so one that ended up
    // under another key would be noticed.
    for (int32_t k = 0; k < 300; ++k) {
        if (k % 7 == 0) {
            ASSERT_TRUE(a.insertkey(rvalue_t(k), false));
        }
        for (int32_t j = 0; j < k % 4; ++j)
            ASSERT_TRUE(a.insert(rvalue_t(k), rvalue_t(1000 * k + j), false));
    }
    variant_t all;
    ASSERT_TRUE(a.fetchfirst(true, false, table_t::allitems, all));
    const items_t sent = itemsof(all);
    tableprobe_t b(text("to"), db);
    make(b, 0, 2, 2);
    // Upload takes the items out of the list it is given, so it works on a copy.
    variant_t copy = all;
    ASSERT_TRUE(b.upload(copy, false));
    EXPECT_EQ(copy.getcount(), 0u);
    EXPECT_EQ(b.unsound(), "");
    EXPECT_EQ(b.getinfo().datacount, a.getinfo().datacount);
    variant_t back;
    // Moving everything out gives the list to compare with the one sent, and it also checks that
    // emptying a table of many keys leaves it sound.
    ASSERT_TRUE(b.download(true, table_t::allitems, back));
    EXPECT_EQ(itemsof(back), sent);
    EXPECT_EQ(b.getkeycount(), 0u);
    EXPECT_EQ(b.unsound(), "");
}

} // namespace
} // namespace brm
