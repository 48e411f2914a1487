// Tests of the memory handle: nil rules, sharing and copying, growth,
// makedata and the self-description members.
#include "brumel/containers/adtmem.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace brm {
namespace {

// Every offset and run length below is built from this page size, because commits take whole
// pages: committing 4096 bytes gives a run of exactly one page.
constexpr xword_t mempage = 4096;

// Reads go through gethdl, which leaves a shared block shared. Reading through getptr would give
// the handle its own block and change the reference counts under test.
const word1_t* bytes(const memory_t& m, xword_t offset) { return static_cast<const word1_t*>(m.gethdl(offset)); }

} // namespace

TEST(Memory, NilAnswersQuietlyAndRaisesWhereDataIsNeeded)
{
    // The third argument asks for a block that is not sharable and the fourth for a growable one,
    // yet the nil memory answers the reverse below. With capacity 0 there is no block to hold the
    // flags, so the answers are fixed ones.
    memory_t nil(0, true, false, true);
    EXPECT_EQ(nil.getcapacity(), 0u);
    EXPECT_TRUE(nil.issharable());
    EXPECT_FALSE(nil.isgrowable());
    EXPECT_EQ(nil.getrefc(), 0u);
    EXPECT_EQ(nil.getcrange(), 0u);
    EXPECT_FALSE(nil.ishandle(&nil));
    EXPECT_FALSE(nil.filldata(0));
    EXPECT_FALSE(nil.reverse());
    // Comparing without data gives nd and not eq, so a caller must not take two nil memories for
    // equal bytes.
    EXPECT_TRUE(nil.comparedata(&nil, &nil, 1).nd());
    EXPECT_FALSE(nil.reserve(0, true, true));
    struct Case {
        std::function<void()> call;
        const char* why;
    };
    const std::vector<Case> raising = {
        {[&] { nil.getptr(0); }, "getptr"},
        {[&] { nil.gethdl(0); }, "gethdl"},
        {[&] { nil.getspot(&nil); }, "getspot"},
        {[&] { nil.commit(); }, "commit"},
        {[&] { nil.commit(1, false); }, "commit at the trail"},
        {[&] { nil.decommit(); }, "decommit"},
        {[&] { nil.create(0, true, true); }, "create of capacity 0 commits nothing"},
    };
    for (const Case& c : raising) {
        std::string stem;
        EXPECT_EQ(codeof(c.call, &stem), err::nodata) << c.why;
        // The stem names the module that raised. It must be the handle's own, which shows that the
        // nil case is caught before the call reaches the block code, whose stem is adtmim.
        EXPECT_EQ(stem, "adtmem") << c.why;
    }
}

TEST(Memory, CreateCommitsTheWholeCapacity)
{
    memory_t m;
    word1_t* const data = static_cast<word1_t*>(m.create(10000, true, false));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(static_cast<hdl_t>(data), m.gethdl(0));
    EXPECT_GE(m.getcrange(), 10000u);
    EXPECT_TRUE(m.iscrange(data, 10000));
    EXPECT_FALSE(m.isrange(data, 10001));
    EXPECT_EQ(m.getspot(data), 0u);
    // The byte before the data start belongs to the block's header page. It is mapped memory but
    // outside the data range, so it has no spot.
    EXPECT_EQ(codeof([&] { m.getspot(data - 1); }), err::bounds);
    // Offset 9999 lies in the third page (2 * 4096 = 8192), so this write would fault if create
    // had committed less than the whole capacity.
    data[9999] = 1;
    memory_t committed(3 * mempage, true, false, false);
    EXPECT_EQ(committed.getcrange(), 3 * mempage);
    EXPECT_FALSE(committed.issharable());
    EXPECT_TRUE(memory_t(mempage, false, true, false).decommit() == false) << "never committed";
}

TEST(Memory, AppendGrowsInPlacePageByPage)
{
    memory_t m;
    // This reserves 16 pages of address space without committing them, and that is what lets later
    // appends grow the run without moving it.
    ASSERT_TRUE(m.reserve(65536, true, true));
    EXPECT_TRUE(m.isgrowable());
    hdl_t const data = m.gethdl(0);
    ASSERT_EQ(m.commit(mempage, false), data);
    EXPECT_EQ(m.getcrange(), mempage);
    memory_t other(mempage, true, true, false);
    ASSERT_TRUE(other.filldata(0xAA));
    ASSERT_TRUE(m.append(other));
    EXPECT_EQ(m.getcrange(), 2 * mempage);
    EXPECT_EQ(m.gethdl(0), data);
    EXPECT_EQ(bytes(m, 0)[0], 0);
    EXPECT_EQ(bytes(m, mempage)[0], 0xAA);
    EXPECT_EQ(bytes(m, 2 * mempage - 1)[0], 0xAA);
    // The run of two pages moves up by one byte, so the first 0xAA byte goes from offset 4096 to
    // 4097 and byte 0 takes the new one. The data start stays where it was.
    ASSERT_TRUE(m.prepend(other, other.gethdl(0), 1));
    EXPECT_EQ(bytes(m, 0)[0], 0xAA);
    EXPECT_EQ(bytes(m, mempage + 1)[0], 0xAA) << "the run moved up by one byte";
    EXPECT_EQ(m.gethdl(0), data);
}

TEST(Memory, AppendAndPrependWithNilSides)
{
    memory_t src(mempage, true, false, false);
    ASSERT_TRUE(src.filldata(0x5C));
    memory_t nil;
    memory_t m(2 * mempage, false, true, false);
    EXPECT_TRUE(m.append(nil));
    EXPECT_TRUE(m.prepend(nil));
    EXPECT_EQ(m.getcrange(), 0u);
    // Given an explicit range, the source must own that range. Only the form without a range
    // treats a nil source as nothing to do.
    EXPECT_FALSE(m.append(nil, src.gethdl(0), 1)) << "no source range in a nil memory";
    // Appending or prepending a whole memory to a nil one acts like a copy: the target gets a
    // block of its own here, because src is not sharable.
    memory_t a, p;
    EXPECT_TRUE(a.append(src));
    EXPECT_TRUE(p.prepend(src));
    EXPECT_EQ(a.getrefc(), 1u) << "a block that is not sharable is copied";
    // comparewith looks at block identity, so equal contents in two blocks do not compare equal.
    // comparedata below looks at the bytes.
    EXPECT_NE(a.comparewith(src).getcmp(), cmp_eq);
    EXPECT_TRUE(a.comparedata(a.gethdl(0), src, src.gethdl(0), mempage).eq());
    EXPECT_TRUE(p.comparedata(p.gethdl(0), src, src.gethdl(0), mempage).eq());
    EXPECT_FALSE(memory_t().append(src, src.gethdl(0), 1)) << "a nil memory has no room";
}

TEST(Memory, CopiesShareSharableBlocksAndCloneTheOthers)
{
    memory_t s(2 * mempage, true, true, false);
    ASSERT_TRUE(s.filldata(0x10));
    memory_t t(s);
    EXPECT_EQ(s.getrefc(), 2u);
    EXPECT_TRUE(s.comparewith(t).eq());
    EXPECT_TRUE(memory_t::compare(s, t).eq());
    // A write through one handle gives it its own block.
    *static_cast<word1_t*>(t.getptr(5)) = 0x20;
    EXPECT_EQ(s.getrefc(), 1u);
    EXPECT_FALSE(s.comparewith(t).eq());
    EXPECT_EQ(bytes(s, 5)[0], 0x10);
    EXPECT_EQ(bytes(t, 5)[0], 0x20);

    memory_t n(2 * mempage, true, false, false);
    ASSERT_TRUE(n.filldata(0x30));
    memory_t c;
    c = n;
    EXPECT_EQ(n.getrefc(), 1u);
    EXPECT_EQ(c.getrefc(), 1u);
    EXPECT_FALSE(c.comparewith(n).eq());
    EXPECT_TRUE(c.comparedata(c.gethdl(0), n, n.gethdl(0), 2 * mempage).eq());
    // Self-assignment must keep the block. This handle holds the sole reference, so letting go of
    // the old block before taking the source would leave nothing to copy.
    c = std::as_const(c);
    EXPECT_EQ(c.getcapacity(), 2 * mempage);
    // Assignment lets go of the block held before.
    memory_t u(s);
    EXPECT_EQ(s.getrefc(), 2u);
    // The source is not sharable, so u gets a clone of it, and the count of s falls from 2 to 1 as
    // u lets go.
    u = n;
    EXPECT_EQ(s.getrefc(), 1u);
}

TEST(Memory, CompareWithIsByIdentity)
{
    memory_t nil1, nil2, a(mempage, false, true, false), b(mempage, false, true, false);
    // The system chooses where each block is placed, so the expected order of a and b is worked
    // out at run time.
    const bool alow = a.gethdl(0) < b.gethdl(0);
    struct Case {
        const memory_t &x, &y;
        cmp_t want;
        const char* why;
    };
    const std::vector<Case> cases = {
        {nil1, nil2, cmp_eq, "two nil memories"},
        {nil1, a, cmp_lt, "nil first"},
        {a, nil1, cmp_gt, "nil first, the other way"},
        {a, a, cmp_eq, "the same handle"},
        {a, b, alow ? cmp_lt : cmp_gt, "by data address"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.x.comparewith(c.y).getcmp(), c.want) << c.why;
}

TEST(Memory, MakeDataCopiesTheCommittedBytesAtAnAddress)
{
    memory_t src(4 * mempage, false, false, true);
    // Only the first of four reserved pages is committed, so the offsets from 4096 on are valid
    // addresses without data behind them.
    ASSERT_NE(src.commit(mempage, false), nullptr);
    std::memcpy(src.getptr(0), "0123456789", 10);
    // The new block takes its capacity from the length and its flags from the source: not
    // sharable, but growable. Offset 3 of the digits gives "3456".
    memory_t m(src, src.gethdl(3), 4);
    EXPECT_EQ(m.getcapacity(), 4u);
    EXPECT_FALSE(m.issharable());
    EXPECT_TRUE(m.isgrowable());
    EXPECT_EQ(0, std::memcmp(m.gethdl(0), "3456", 4));
    // Longer than the committed run: the block holds the run but the copy
    // fails.
    EXPECT_FALSE(m.makedata(src, src.gethdl(mempage - 2), 8));
    EXPECT_EQ(m.getcapacity(), 2u);
    // Nothing committed there: raises and leaves the memory as it was.
    EXPECT_EQ(codeof([&] { m.makedata(src, src.gethdl(mempage), 8); }), err::nodata);
    EXPECT_EQ(m.getcapacity(), 2u);
    // The source may be the memory itself.
    ASSERT_TRUE(src.makedata(src, src.gethdl(5), 3));
    EXPECT_EQ(src.getcapacity(), 3u);
    EXPECT_EQ(0, std::memcmp(src.gethdl(0), "567", 3));
}

TEST(Memory, DescribesItselfAsType118)
{
    memory_t m(mempage, false, true, false);
    EXPECT_EQ(memory_t::getdt(), typeid_t(118));
    EXPECT_EQ(m.getvt(), typeid_t(118));
    const rvalue_t r = m;
    EXPECT_EQ(r.gettypeid(), typeid_t(118));
    // The rvalue points at the handle itself and not at its block, so the handle must outlive it.
    EXPECT_EQ(r.getdata(), &m);
    const lvalue_t l = m;
    EXPECT_EQ(l.gettypeid(), typeid_t(118));
    EXPECT_EQ(memory_t::sample().getcapacity(), 0u);
    EXPECT_EQ(&memory_t::sample(), &memory_t::sample());
}

} // namespace brm
