// Tests of the table's create, open and statistics records: their tuple
// forms, the exact element types they accept, and the orders a create
// record takes from a tuple.
#include "brumel/db/podtbn.rec.h"

#include "support/common.h"

#include <gtest/gtest.h>

namespace brm {

namespace {

// A tuple of the given types, each element filled from a small counter so
// that every field read back is told apart.
tuple_t numbered(std::vector<typeid_t> tids)
{
    // The type list fixes the tuple's shape first, and the loop then fills elements in place, so
    // the result has exactly the types passed in, wrong ones included.
    tuple_t t(rseries_t(tids.data(), xword_t(tids.size())));
    for (xword_t i = 0; i < tids.size(); ++i) {
        // Types without a case, such as the tid_xint, tid_card and tid_word1 of the refusal tests,
        // keep what the tuple's constructor gave them; those tests turn on the type alone.
        switch (tids[i]) {
        case tid_xword:
            t.seteltat(i, xword_t(100 + i));
            break;
        case tid_ucard:
            // Past 32 bits on purpose: at index 0 this is 0x100000000, which would read back as 0
            // if cut to its low half.
            t.seteltat(i, ucard_t(0x100000000ull + i));
            break;
        case tid_typeid:
            t.seteltat(i, tid_string);
            break;
        case tid_bool1:
            t.seteltat(i, true);
            break;
        default:
            break;
        }
    }
    return t;
}

std::vector<typeid_t> tidsof(const tuple_t& t)
{
    std::vector<typeid_t> out;
    for (xword_t i = 0; i < t.getcount(); ++i)
        out.push_back(t.gettypeof(i));
    return out;
}

// The refusal test swaps elements by index: 3 is the one typeid, nodetid, and the last two are the
// sort and sequence orders. A change of layout has to be followed there too.
const std::vector<typeid_t> ctypes = {tid_xword, tid_xword, tid_xword, tid_typeid, tid_xword, tid_xword};
const std::vector<typeid_t> otypes = {tid_ucard, tid_xword, tid_xword, tid_bool1};

} // namespace

TEST(TableRecords, TupleShapesAndRoundTrips)
{
    tablecinfo_t c;
    c.extrarank = 200;
    c.extrabufs = 20;
    c.sharemode = 3;
    c.nodetid = tid_tblnode;
    c.sortorder = 2;
    c.seqorder = 1;
    const tuple_t ct = c.totuple();
    EXPECT_EQ(tidsof(ct), ctypes);
    tablecinfo_t c2;
    ASSERT_TRUE(c2.fromtuple(ct));
    // The cast lets nodetid share one vector with the xword fields; 433 is the number of
    // tid_tblnode set above, so this check pins that number as well.
    EXPECT_EQ(std::vector<xword_t>({c2.extrarank, c2.extrabufs, c2.sharemode, xword_t(c2.nodetid), c2.sortorder,
                                    c2.seqorder}),
              std::vector<xword_t>({200, 20, 3, 433, 2, 1}));

    tableoinfo_t o;
    // Bit 32 is set, so an id squeezed through 32 bits would come back as 10 and fail the
    // comparison.
    o.dbaseid = 0x10000000Aull;
    o.bufct = 5;
    o.sharemode = 1;
    o.writable = true;
    const tuple_t ot = o.totuple();
    EXPECT_EQ(tidsof(ot), otypes);
    tableoinfo_t o2;
    ASSERT_TRUE(o2.fromtuple(ot));
    EXPECT_EQ(o2.dbaseid, 0x10000000Aull);
    EXPECT_EQ(o2.bufct, 5u);
    EXPECT_EQ(o2.sharemode, 1u);
    EXPECT_TRUE(o2.writable);

    tableinfo_t i;
    // Going through the member pointers gives the counters 1, 8, 15 and so on, all different, so
    // one restored into another's place is noticed.
    for (xword_t k = 0; k < tableinfo_t::ncounters; ++k)
        i.*tableinfo_t::counters[k] = 7 * k + 1;
    i.dateline.setaccessedbot();
    const tuple_t it = i.totuple();
    // Ten counters come first and the dateline last, eleven elements in all.
    std::vector<typeid_t> itypes(10, tid_xword);
    itypes.push_back(tid_dateline);
    EXPECT_EQ(tidsof(it), itypes);
    tableinfo_t i2;
    ASSERT_TRUE(i2.fromtuple(it));
    for (xword_t k = 0; k < tableinfo_t::ncounters; ++k)
        EXPECT_EQ(i2.*tableinfo_t::counters[k], 7 * k + 1) << k;
    EXPECT_TRUE(i2.dateline.getadate().isbot());
    EXPECT_EQ(i2.dateline.getcdate(), i.dateline.getcdate());
}

// A tuple that differs in one element type, or in its length, is refused and
// the record keeps every field.
TEST(TableRecords, FromTupleRefusesOtherShapes)
{
    struct shape_s {
        const char* what;
        std::vector<typeid_t> tids;
    };
    // The list is taken by value, so the shared ctypes and otypes stay intact for the following
    // rows.
    auto swapped = [](std::vector<typeid_t> v, size_t i, typeid_t t) {
        v[i] = t;
        return v;
    };
    const std::vector<shape_s> cshapes = {
        {"xint for xword", swapped(ctypes, 0, tid_xint)},
        {"xword for typeid", swapped(ctypes, 3, tid_xword)},
        {"one short", std::vector<typeid_t>(ctypes.begin(), ctypes.end() - 1)},
    };
    for (const auto& s : cshapes) {
        tablecinfo_t c;
        // Differs from the 100 that numbered() puts at index 0, so a tuple applied in part before
        // its refusal would show; likewise sortorder would turn from its initial 1 into 104.
        c.extrarank = 9;
        EXPECT_FALSE(c.fromtuple(numbered(s.tids))) << s.what;
        EXPECT_EQ(c.extrarank, 9u) << s.what;
        EXPECT_EQ(c.sortorder, 1u) << s.what;
    }
    const std::vector<shape_s> oshapes = {
        {"card for ucard", swapped(otypes, 0, tid_card)},
        {"xint for xword", swapped(otypes, 1, tid_xint)},
        {"word1 for bool", swapped(otypes, 3, tid_word1)},
    };
    for (const auto& s : oshapes) {
        tableoinfo_t o;
        o.bufct = 4;
        EXPECT_FALSE(o.fromtuple(numbered(s.tids))) << s.what;
        EXPECT_EQ(o.bufct, 4u) << s.what;
        EXPECT_EQ(o.dbaseid, 0u) << s.what;
    }
    tableinfo_t i;
    i.depth = 5;
    // Eleven is the right length, so only the last element's type, an xword in place of the
    // dateline, can cause this refusal.
    EXPECT_FALSE(i.fromtuple(numbered(std::vector<typeid_t>(11, tid_xword))));
    EXPECT_FALSE(i.fromtuple(tuple_t()));
    EXPECT_EQ(i.depth, 5u);
}

// The orders come in only as a pair of 0, 1 or 2; the four fields before
// them are taken in either case.
TEST(TableRecords, CreateRecordOrders)
{
    struct case_s {
        xword_t srt, seq;
        bool ok;
        xword_t wantsrt, wantseq;
    };
    // In the refused rows the wanted pair is the preset 1 and 2: with 3/0 even the valid 0 is not
    // taken. 0xFFFFFFFF would be -1 in a signed comparison and slip under an upper bound of 2.
    const case_s cases[] = {
        {2, 1, true, 2, 1}, {0, 2, true, 0, 2}, {3, 0, false, 1, 2}, {1, 3, false, 1, 2}, {0xFFFFFFFF, 0, false, 1, 2},
    };
    for (const auto& k : cases) {
        tablecinfo_t from;
        from.extrarank = 200;
        from.extrabufs = 20;
        from.sharemode = 3;
        from.nodetid = tid_tblnodex;
        from.sortorder = k.srt;
        from.seqorder = k.seq;
        tablecinfo_t c;
        c.sortorder = 1;
        c.seqorder = 2;
        EXPECT_EQ(c.fromtuple(from.totuple()), k.ok) << k.srt << "/" << k.seq;
        EXPECT_EQ(c.sortorder, k.wantsrt) << k.srt << "/" << k.seq;
        EXPECT_EQ(c.seqorder, k.wantseq) << k.srt << "/" << k.seq;
        // Checked for refused rows too: after bad orders a false return does not mean an untouched
        // record, unlike after a wrong shape.
        EXPECT_EQ(c.extrarank, 200u);
        EXPECT_EQ(c.extrabufs, 20u);
        EXPECT_EQ(c.sharemode, 3u);
        EXPECT_EQ(c.nodetid, tid_tblnodex);
    }
}

TEST(TableRecords, StatisticsStartAndKeyCount)
{
    tableinfo_t i;
    // Nonzero values first, so that the zeros below must come from initstats().
    for (auto c : tableinfo_t::counters)
        i.*c = 9;
    i.initstats();
    for (auto c : tableinfo_t::counters)
        EXPECT_EQ(i.*c, 0u);
    EXPECT_FALSE(i.dateline.getcdate().isbot());
    EXPECT_TRUE(i.dateline.getadate().isbot());
    EXPECT_TRUE(i.dateline.getmdate().isbot());
    // The key count is worked out from two counters, here 3 added less 1 removed.
    i.keysadded = 3;
    i.keysremoved = 1;
    EXPECT_EQ(i.getkeycount(), 2u);
}

} // namespace brm
