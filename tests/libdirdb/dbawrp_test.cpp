// Tests of the listing records' wire forms: each wrap read back by its
// unwrap, unwraps from a start index, a type that does not match, and a
// variant too short.
#include "support/common.h"

#include "libdirdb/dbawrp.h"

#include <gtest/gtest.h>

#include <vector>

namespace dirdb {
namespace {

using brm::plain;
using brm::text;
using brm::variant_t;

// Reads the items back as texts. An item of another type is reported with its index, and the list
// still gets an entry for it, so later items keep their places.
std::vector<std::string> strings(const variant_t& v)
{
    std::vector<std::string> out;
    for (brm::xword_t i = 0; i < v.getcount(); ++i) {
        string_t s;
        EXPECT_TRUE(v.getvalueat(i, brm::lvalue_t(s), true)) << i;
        out.push_back(plain(s));
    }
    return out;
}

TEST(DirdbWire, ListingFamiliesAndTables)
{
    const dsetname_t none;
    const variant_t six = rdbwire_t::wrap2(none);
    // Empty names still travel as items: six empty strings, not an empty variant.
    EXPECT_EQ(strings(six), std::vector<std::string>(6));
    // The target starts with six filled names, so it equals the empty one only if the unwrap
    // overwrites them with the empty strings.
    dsetname_t back(listid_t(text("a"), text("b"), text("c"), text("d")), text("e"), text("f"));
    EXPECT_TRUE(rdbwire_t::unwrap2(0, six, back));
    EXPECT_TRUE(back == none);

    const dsetname_t full(listid_t(text("QC"), text("Laval"), text("450"), text("res")), text("veskdb"),
                          text("450resdata"));
    EXPECT_EQ(strings(rdbwire_t::wrap2(full)),
              (std::vector<std::string>{"QC", "Laval", "450", "res", "veskdb", "450resdata"}));
    EXPECT_EQ(strings(rdbwire_t::wrap1(full.listid)), (std::vector<std::string>{"QC", "Laval", "450", "res"}));

    // The argument of an operation that carries a key first.
    variant_t args;
    // The key is put in a union that is itself the item's value, so item 0 has the union type and
    // the six names follow from index 1.
    args.appendval(brm::rvalue_t(brm::union_t(brm::rvalue_t(text("key")))));
    ASSERT_EQ(args.gettypeof(0), brm::tid_union);
    args.append(rdbwire_t::wrap2(full));
    dsetname_t read;
    EXPECT_TRUE(rdbwire_t::unwrap2(1, args, read));
    EXPECT_TRUE(read == full);
    dsetname_t untouched;
    // Reading from 0 meets the union where a string is due, so the call returns false before it
    // has stored a name.
    EXPECT_FALSE(rdbwire_t::unwrap2(0, args, untouched));
    EXPECT_TRUE(untouched == dsetname_t());

    // A third item of another type: the first two are read, the rest kept.
    variant_t mixed;
    // The 7 stands where the third string is due. Reading stops there, so the fourth item is not
    // taken either, although "k" is a string: the target keeps "N0" and "K0".
    const brm::xword_t seven = 7;
    mixed.appendval(brm::rvalue_t(text("p"))).appendval(brm::rvalue_t(text("c")));
    mixed.appendval(brm::rvalue_t(&seven, brm::tid_xword)).appendval(brm::rvalue_t(text("k")));
    listid_t l(text("P0"), text("C0"), text("N0"), text("K0"));
    EXPECT_FALSE(rdbwire_t::unwrap1(0, mixed, l));
    EXPECT_EQ(plain(l.province), "p");
    EXPECT_EQ(plain(l.community), "c");
    EXPECT_EQ(plain(l.npa), "N0");
    EXPECT_EQ(plain(l.category), "K0");

    // A variant too short raises from the variant.
    listid_t e;
    // Running out of items raises a code, whereas an item of the wrong type returns false. Six
    // names read from index 1 need items 1 to 6, and the variant ends at 5.
    EXPECT_EQ(brm::codeof([&] { rdbwire_t::unwrap1(0, variant_t(), e); }), 0x80000002u);
    EXPECT_EQ(brm::codeof([&] { rdbwire_t::unwrap2(1, rdbwire_t::wrap2(full), read); }), 0x80000007u);
}

TEST(DirdbWire, LocalCallingAreas)
{
    lcadata_t c;
    c.info = text("Montreal");
    c.npanxx = brm::strstr_t(text("514"), text("555"));
    c.exchange = brm::strstr_t(text("514"), text("550"));
    c.lcamap = brm::map_t(brm::so_ascending, brm::sq_single, 7);
    const brm::xword_t one = 1, two = 2;
    // The map's keys are pairs of texts and its values numbers, passed by address together with
    // their type.
    c.lcamap.insert(brm::rvalue_t(brm::strstr_t(text("514"), text("551"))), brm::rvalue_t(&one, brm::tid_xword), false);
    c.lcamap.insert(brm::rvalue_t(brm::strstr_t(text("450"), text("552"))), brm::rvalue_t(&two, brm::tid_xword), false);

    const variant_t items = rdbwire_t::wrap3(c);
    ASSERT_EQ(items.getcount(), 4u);
    EXPECT_EQ(items.gettypeof(0), brm::tid_string);
    EXPECT_EQ(items.gettypeof(1), brm::tid_strstr);
    EXPECT_EQ(items.gettypeof(2), brm::tid_strstr);
    EXPECT_EQ(items.gettypeof(3), brm::tid_map);

    lcadata_t back;
    ASSERT_TRUE(rdbwire_t::unwrap3(0, items, back));
    EXPECT_EQ(plain(back.info), "Montreal");
    EXPECT_TRUE(back.npanxx == c.npanxx);
    EXPECT_TRUE(back.exchange == c.exchange);
    EXPECT_EQ(back.lcamap.getkeycount(), 2u);
    // A key is found by both of its parts: 450 with 552 is in the map, while 450 with 553 shares
    // only the first part and is not.
    EXPECT_TRUE(back.lcamap.findkey(brm::rvalue_t(brm::strstr_t(text("450"), text("552")))));
    EXPECT_FALSE(back.lcamap.findkey(brm::rvalue_t(brm::strstr_t(text("450"), text("553")))));
    // The phone protocol's order (map first) is not this one.
    lcadata_t other;
    // From index 1 the first item met is a pair, where the text of info is due, so the read is
    // refused.
    EXPECT_FALSE(rdbwire_t::unwrap3(1, items, other));
}

TEST(DirdbWire, DepotSlotAddresses)
{
    const brm::archnodesl_t slot(7, brm::pospos_t(1, 2, 3, 4), 9);
    const variant_t items = rdbwire_t::wrap4(slot);
    ASSERT_EQ(items.getcount(), 3u);
    EXPECT_EQ(items.gettypeof(0), brm::tid_xword);
    EXPECT_EQ(items.gettypeof(1), brm::tid_pospos);
    EXPECT_EQ(items.gettypeof(2), brm::tid_xword);
    brm::xword_t archid = 0, index = 0;
    brm::pospos_t node;
    // The items are read here one by one, without the unwrap. A wrap and an unwrap that both used
    // the same wrong order would agree with each other and pass a round trip.
    ASSERT_TRUE(items.getvalueat(0, brm::lvalue_t(&archid, brm::tid_xword), true));
    ASSERT_TRUE(items.getvalueat(1, brm::lvalue_t(node), true));
    ASSERT_TRUE(items.getvalueat(2, brm::lvalue_t(&index, brm::tid_xword), true));
    EXPECT_EQ(archid, 7u);
    EXPECT_TRUE(node == brm::pospos_t(1, 2, 3, 4));
    EXPECT_EQ(index, 9u);

    // Read back from behind a leading item.
    variant_t args;
    args.appendval(brm::rvalue_t(text("key")));
    args.append(items);
    brm::archnodesl_t back;
    ASSERT_TRUE(rdbwire_t::unwrap4(1, args, back));
    EXPECT_EQ(back.archid, 7u);
    EXPECT_TRUE(back.node == slot.node);
    EXPECT_EQ(back.slot, 9u);

    // Position and slot swapped: the archive id is read, the rest kept.
    variant_t swapped;
    // The items are now 7, 9 and the position. The 7 is stored as the archive id, then the 9
    // stands where a position is due and reading stops, so the node 5, 6, 7, 8 and the slot 2
    // stay.
    swapped.appendval(brm::rvalue_t(&slot.archid, brm::tid_xword)).appendval(brm::rvalue_t(&slot.slot, brm::tid_xword));
    swapped.appendval(brm::rvalue_t(slot.node));
    brm::archnodesl_t part(1, brm::pospos_t(5, 6, 7, 8), 2);
    EXPECT_FALSE(rdbwire_t::unwrap4(0, swapped, part));
    EXPECT_EQ(part.archid, 7u);
    EXPECT_TRUE(part.node == brm::pospos_t(5, 6, 7, 8));
    EXPECT_EQ(part.slot, 2u);

    EXPECT_EQ(brm::codeof([&] { rdbwire_t::unwrap4(0, variant_t(), part); }), 0x80000002u);
    // From index 2 of three items, the last one, 9, has the type of an archive id and is accepted;
    // the position would be item 3, which is not there, so the call raises.
    EXPECT_EQ(brm::codeof([&] { rdbwire_t::unwrap4(2, items, part); }), 0x80000007u);
}

} // namespace
} // namespace dirdb
