// Tests of the rph wire forms of the phone client's records: the element
// order and types of each, the volume record byte for byte, every member
// back through wrap and unwrap, and the unwraps that stop at an element of
// another type or run past the end.
#include "support/common.h"

#include "libdialer/phocli.h"
#include "libdirdb/dbawrp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dialer {
namespace {

using brm::lvalue_t;
using brm::plain;
using brm::rvalue_t;
using brm::text;
using brm::typeid_t;
using brm::union_t;
using brm::variant_t;

// The type ids of a wrapped record's elements, a nested union's as its
// variant's own list after the union's id.
std::vector<std::vector<typeid_t>> layout(const union_t& u)
{
    std::vector<std::vector<typeid_t>> out;
    variant_t items;
    // Content that is no variant gives an empty list, so the comparison with a table fails with a
    // message instead of reading elements that are not there.
    if (!u.getvalue(lvalue_t(items), true))
        return out;
    for (brm::xword_t i = 0; i < items.getcount(); ++i) {
        std::vector<typeid_t> row{items.gettypeof(i)};
        union_t inner;
        variant_t nested;
        // Only an element that reads as a union with a variant inside gets more entries. The
        // calling area in a wrapped vesklca_t becomes union, string, map, strstr, strstr, while a
        // plain string stays a list of one.
        if (items.getvalueat(i, lvalue_t(inner), true) && inner.getvalue(lvalue_t(nested), true))
            for (brm::xword_t j = 0; j < nested.getcount(); ++j)
                row.push_back(nested.gettypeof(j));
        out.push_back(row);
    }
    return out;
}

// The two strstr members differ only in their second part, 234 against 230, so an exchange of the
// two on the wire shows up in samearea. The keys inserted here are the ones samearea looks up; a
// new key needs a pair there too.
dirdb::lcadata_t samplearea()
{
    dirdb::lcadata_t c;
    c.info = text("Ottawa-Hull");
    c.npanxx = brm::strstr_t(text("613"), text("234"));
    c.exchange = brm::strstr_t(text("613"), text("230"));
    c.lcamap = brm::map_t(brm::so_ascending, brm::sq_single, 7);
    const brm::xword_t one = 1, two = 2;
    c.lcamap.insert(rvalue_t(brm::strstr_t(text("613"), text("234"))), rvalue_t(&one, brm::tid_xword), false);
    c.lcamap.insert(rvalue_t(brm::strstr_t(text("819"), text("771"))), rvalue_t(&two, brm::tid_xword), false);
    return c;
}

// The four strings all differ, as do the two numbers, so a value that lands in the wrong member of
// the same type is noticed.
vesklca_t sampleenv()
{
    vesklca_t e;
    e.glprefix = text("*70,");
    e.glpostfix = text("#");
    e.ldprefix = text("1");
    e.ldpostfix = text(",9");
    e.usearea = true;
    e.ttydevno = 3;
    e.hoverelay = 7;
    e.nolongd = true;
    e.nolocal = false;
    e.lcadata = samplearea();
    return e;
}

// Each gain has its own value, which lets the byte test tell from the number alone which gain
// stands at which place.
telvol_t samplevolume()
{
    telvol_t v;
    v.onhold = true;
    v.rxgain = 10;
    v.txgain = 20;
    v.micgain = 30;
    v.spkgain = 40;
    return v;
}

// Maps are compared by key count and by what findkey returns for a fixed set of keys, so this
// serves the sample area's keys and not maps in general.
bool samearea(const dirdb::lcadata_t& a, const dirdb::lcadata_t& b)
{
    if (!(a.info == b.info) || !(a.npanxx == b.npanxx) || !(a.exchange == b.exchange) ||
        a.lcamap.getkeycount() != b.lcamap.getkeycount())
        return false;
    // The last pair is in neither sample map, so a failed lookup has to agree on both sides as
    // well.
    const char* const keys[][2] = {{"613", "234"}, {"819", "771"}, {"613", "999"}};
    for (const auto& k : keys) {
        const brm::strstr_t key(text(k[0]), text(k[1]));
        if (a.lcamap.findkey(rvalue_t(key)) != b.lcamap.findkey(rvalue_t(key)))
            return false;
    }
    return true;
}

TEST(RphWire, ElementOrderAndTypes)
{
    using brm::tid_bool1;
    using brm::tid_map;
    using brm::tid_string;
    using brm::tid_strstr;
    using brm::tid_union;
    using brm::tid_xword;
    struct row {
        const char* record;
        union_t wrapped;
        std::vector<std::vector<typeid_t>> types;
    };
    const std::vector<row> rows = {
        {"lcadata_t", rphclient_t::wrap(samplearea()), {{tid_string}, {tid_map}, {tid_strstr}, {tid_strstr}}},
        {"telvol_t", rphclient_t::wrap(samplevolume()), {{tid_xword}, {tid_bool1}, {tid_xword}, {tid_xword}, {tid_xword}}},
        {"vesklca_t",
         rphclient_t::wrap(sampleenv()),
         {{tid_string},
          {tid_string},
          {tid_xword},
          {tid_union, tid_string, tid_map, tid_strstr, tid_strstr},
          {tid_string},
          {tid_string},
          {tid_bool1},
          {tid_bool1},
          {tid_xword},
          {tid_bool1}}},
    };
    for (const row& r : rows) {
        // The outer type is checked on its own because layout returns the same empty list for
        // anything it cannot open.
        EXPECT_EQ(r.wrapped.gettypeid(), brm::tid_variant) << r.record;
        EXPECT_EQ(layout(r.wrapped), r.types) << r.record;
    }

    // The string members sit where the table puts them.
    variant_t items;
    ASSERT_TRUE(rphclient_t::wrap(sampleenv()).getvalue(lvalue_t(items), true));
    std::vector<std::string> texts;
    // The type table cannot tell one string from another, so the values decide: elements 0, 1, 4
    // and 5 are glpostfix, glprefix, ldpostfix and ldprefix.
    for (brm::xword_t i : {0u, 1u, 4u, 5u}) {
        string_t s;
        ASSERT_TRUE(items.getvalueat(i, lvalue_t(s), true));
        texts.push_back(plain(s));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"#", "*70,", ",9", "1"}));
}

TEST(RphWire, VolumeByteForByte)
{
    brm::packetbuf_t pb(brm::bo_big, true);
    ASSERT_TRUE(rphclient_t::wrap(samplevolume()).serialize(pb, true));
    // The second word, 5, is the element count. Each element is its type id followed by its value:
    // 1E is micgain 30, the single byte 01 is onhold, then 0A is rxgain 10, 28 is spkgain 40 and
    // 14 is txgain 20.
    EXPECT_EQ(brm::bytesof(pb), brm::hex("0000003C 00000005"
                                         "00000009 0000001E"
                                         "00000001 01"
                                         "00000009 0000000A"
                                         "00000009 00000028"
                                         "00000009 00000014"));
}

TEST(RphWire, EveryMemberComesBack)
{
    const vesklca_t sent = sampleenv();
    vesklca_t got;
    // A value that was never sent, so that the 3 expected below proves the member was overwritten.
    got.ttydevno = 99;
    ASSERT_TRUE(rphclient_t::unwrap(rphclient_t::wrap(sent), got));
    EXPECT_EQ(plain(got.glprefix), "*70,");
    EXPECT_EQ(plain(got.glpostfix), "#");
    EXPECT_EQ(plain(got.ldprefix), "1");
    EXPECT_EQ(plain(got.ldpostfix), ",9");
    EXPECT_TRUE(got.usearea);
    EXPECT_EQ(got.ttydevno, 3u);
    EXPECT_EQ(got.hoverelay, 7u);
    EXPECT_TRUE(got.nolongd);
    EXPECT_FALSE(got.nolocal);
    EXPECT_TRUE(samearea(got.lcadata, sent.lcadata));
    // samearea would also accept two empty maps; the fixed count rules that out.
    EXPECT_EQ(got.lcadata.lcamap.getkeycount(), 2u);

    telvol_t vol;
    ASSERT_TRUE(rphclient_t::unwrap(rphclient_t::wrap(samplevolume()), vol));
    EXPECT_TRUE(vol == samplevolume());

    // Through a serialized form, as the wire carries it.
    brm::packetbuf_t pb(brm::bo_big, true);
    ASSERT_TRUE(rphclient_t::wrap(sent).serialize(pb, true));
    union_t read;
    brm::xword_t pos = 0;
    ASSERT_TRUE(read.deserialize(pb, pos));
    vesklca_t again;
    ASSERT_TRUE(rphclient_t::unwrap(read, again));
    EXPECT_TRUE(samearea(again.lcadata, sent.lcadata));
    EXPECT_EQ(plain(again.ldpostfix), ",9");
}

TEST(RphWire, UnwrapStopsAtAnotherType)
{
    // The listings protocol's order of the calling area at element 3: the
    // elements before it are read, the rest kept.
    variant_t items;
    ASSERT_TRUE(rphclient_t::wrap(sampleenv()).getvalue(lvalue_t(items), true));
    items.setvalueat(3, rvalue_t(union_t(rvalue_t(dirdb::rdbwire_t::wrap3(samplearea())))), false);
    vesklca_t env;
    // ldprefix is element 5, behind the foreign element 3, so it must survive. Elements 0 and 2,
    // glpostfix and hoverelay, are already stored by then: unwrap writes straight into the target
    // and a false return undoes nothing.
    env.ldprefix = text("kept");
    EXPECT_FALSE(rphclient_t::unwrap(union_t(rvalue_t(items)), env));
    EXPECT_EQ(plain(env.glpostfix), "#");
    EXPECT_EQ(env.hoverelay, 7u);
    EXPECT_EQ(plain(env.ldprefix), "kept");
    dirdb::lcadata_t area;
    // Both orders begin with the info string, so that one is read; the next element is not the map
    // that unwrap expects, and lcamap stays empty.
    EXPECT_FALSE(rphclient_t::unwrap(union_t(rvalue_t(dirdb::rdbwire_t::wrap3(samplearea()))), area));
    EXPECT_EQ(plain(area.info), "Ottawa-Hull");
    EXPECT_EQ(area.lcamap.getkeycount(), 0u);

    struct row {
        const char* why;
        union_t wrapped;
        telvol_t expect;
    };
    // micgain is the first element of the record, so it is the one member set before the wrong
    // type at the second element stops the unwrap.
    telvol_t micread;
    micread.micgain = 30;
    variant_t swapped;
    const brm::xword_t thirty = 30, one = 1;
    // The number 1 is not taken as true: the element's type must match. The mismatch at element 1
    // also comes before the missing third element, so the result is false and not a raise.
    swapped.appendval(rvalue_t(&thirty, brm::tid_xword)).appendval(rvalue_t(&one, brm::tid_xword));
    const std::vector<row> rows = {
        {"not a variant", union_t(rvalue_t(&thirty, brm::tid_xword)), telvol_t()},
        {"empty", union_t(), telvol_t()},
        {"the hold state as a number", union_t(rvalue_t(swapped)), micread},
    };
    for (const row& r : rows) {
        telvol_t v;
        EXPECT_FALSE(rphclient_t::unwrap(r.wrapped, v)) << r.why;
        EXPECT_TRUE(v == r.expect) << r.why;
    }
}

TEST(RphWire, ShortVariantsRaise)
{
    variant_t two;
    const brm::xword_t zero = 0;
    const bool no = false;
    // Both elements have the right types, so unwrap goes on to a third that does not exist. That
    // raises, unlike a wrong type, which returns false; codeof turns the raise into a nonzero
    // number.
    two.appendval(rvalue_t(&zero, brm::tid_xword)).appendval(rvalue_t(&no, brm::tid_bool1));
    telvol_t v;
    EXPECT_NE(brm::codeof([&] { rphclient_t::unwrap(union_t(rvalue_t(two)), v); }), 0u);
    EXPECT_EQ(v.micgain, 0u);

    variant_t items;
    ASSERT_TRUE(rphclient_t::wrap(sampleenv()).getvalue(lvalue_t(items), true));
    items.removetail(3);
    vesklca_t env;
    EXPECT_NE(brm::codeof([&] { rphclient_t::unwrap(union_t(rvalue_t(items)), env); }), 0u);
    EXPECT_TRUE(env.nolongd);
    // The sample carries 3 here, so 0 shows that the raise came before this member was stored.
    EXPECT_EQ(env.ttydevno, 0u);
}

} // namespace
} // namespace dialer
