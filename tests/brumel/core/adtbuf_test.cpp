// Tests of the shared byte block and the byte buffer: sharing and divorce,
// zero-filled growth, the range members, ordering and the serialized form.
#include "brumel/core/adtbuf.h"

#include "brumel/core/adtpkt.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace brm {
namespace {

// Copies the vector's bytes into a new buffer that is the sole holder of its block. An empty
// vector gives a buffer with no block at all, which the tables below use for their empty rows.
buffer_t bufof(const bytes_t& b) { return buffer_t(b.data(), xword_t(b.size())); }

// Checks that an empty buffer has no block, so its count of holders is 0, not 1. A caller that
// needs an address must expect err::nodata from gethdl, while getunsafeptr answers null without
// raising.
TEST(ByteBuffer, EmptyHasNoBlockAndRefusesItsBytes)
{
    const bytes_t abc = {1, 2, 3};
    buffer_t zero(0);
    buffer_t loaded;
    EXPECT_TRUE(loaded.loadfrom(abc.data(), 0));
    // A buffer sized 0 and one loaded with 0 bytes must end in the same state, so both go through
    // the same checks.
    for (buffer_t* b : {&zero, &loaded}) {
        EXPECT_FALSE(b->hasdata());
        EXPECT_EQ(b->getsize(), 0u);
        EXPECT_EQ(b->getrefc(), 0u);
        EXPECT_EQ(b->getunsafeptr(), nullptr);
        EXPECT_EQ(codeof([&] { b->gethdl(); }), err::nodata);
        EXPECT_EQ(codeof([&] { b->fill(7); }), err::nodata);
    }
    buffer_t full = bufof(abc);
    EXPECT_EQ(codeof([&] { full.allocate(0, true); }), err::nodata);
    EXPECT_FALSE(full.hasdata()) << "allocate(0) empties before it fails";
    // A null source with a count above 0 is reported by the return value, not by a raised error.
    EXPECT_FALSE(full.loadfrom(nullptr, 3));
}

TEST(ByteBuffer, NewAndGrownBytesReadAsZero)
{
    buffer_t b(6);
    EXPECT_EQ(bytesof(b), bytes_t(6, 0));
    b.fill(0xAB);
    b.allocate(9, true);
    EXPECT_EQ(bytesof(b), (bytes_t{0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0, 0, 0}));
    // The room of 9 survives the shrink to 2, so the old 0xAB bytes could still lie behind the
    // size. Growing to 4 must give zero at positions 2 and 3, not those leftovers.
    b.allocate(2, true);
    b.allocate(4, true);
    EXPECT_EQ(bytesof(b), (bytes_t{0xAB, 0xAB, 0, 0})) << "bytes past a shrink come back as zero";
}

// The block keeps room apart from its size: growth past the room doubles
// it (or takes the size asked, when more), a shrink keeps it, and the bytes
// stay where they are while the room holds them.
TEST(ByteBuffer, RoomDoublesAndOutlivesAShrink)
{
    struct {
        xword_t size;
        xword_t capacity;
        // False on the rows where the room changes; the address is then left unchecked, since an
        // allocator may return any address.
        bool stays; // the bytes keep their address
    } const steps[] = {
        {10, 10, false}, {11, 20, false}, {20, 20, true}, {4, 20, true}, {15, 20, true},
        {50, 50, false}, {51, 100, false}, {1, 100, true}, {100, 100, true}, {201, 201, false},
    };
    // One buffer runs through the steps in order, so a row's capacity depends on the rows before
    // it. From room 10, size 11 doubles to 20; from 20, size 50 exceeds the doubled 40 and is
    // taken as asked; from 100, size 201 exceeds 200 and gives 201.
    buffer_t b;
    // Null is never compared: the first step expects a move, and the address is recorded at the
    // end of each pass.
    const word1_t* at = nullptr;
    for (const auto& s : steps) {
        const word1_t* p = b.allocate(s.size, true);
        EXPECT_EQ(b.getsize(), s.size);
        EXPECT_EQ(b.getcapacity(), s.capacity) << "size " << s.size;
        if (s.stays) {
            EXPECT_EQ(p, at) << "size " << s.size;
        }
        at = p;
    }
    // The last step left a room of 201, so 150 fits. The false here does not make the buffer take
    // a new block.
    EXPECT_EQ(b.allocate(150, false), at) << "growth within the room needs no move";

    // Growing a byte at a time moves the bytes a logarithmic number of times.
    buffer_t grown(1);
    xword_t moves = 0;
    // Writes the newest byte after each growth, so a move that lost earlier bytes shows up in the
    // check after the loop.
    for (xword_t n = 2; n <= 100000; ++n) {
        // Read through gethdl, which hands out a read-only pointer and so does not disturb the
        // block being watched.
        const word1_t* before = grown.gethdl();
        grown.allocate(n, true)[n - 1] = word1_t(n);
        moves += grown.gethdl() != before;
        ASSERT_GE(grown.getcapacity(), n);
    }
    // Room 1 doubled 17 times is 131072, the first power of two that holds 100000 bytes. The count
    // is an upper bound because a doubling that happened to keep its address would not be counted.
    EXPECT_LE(moves, 17u);
    EXPECT_EQ(grown.getcapacity(), 131072u);
    // Samples about a hundred positions. The cast keeps the low byte of n, so n = 999 must read
    // back as 231.
    for (xword_t n = 2; n <= 100000; n += 997)
        ASSERT_EQ(grown.gethdl()[n - 1], word1_t(n)) << n;

    // A copy made by a write holds the size only.
    buffer_t shared(b);
    // The block has two holders here, so asking for a writable pointer makes a private copy. That
    // copy has room for the 150 bytes in use, while the original keeps its room of 201.
    shared.getptr();
    EXPECT_EQ(shared.getsize(), 150u);
    EXPECT_EQ(shared.getcapacity(), 150u);
    EXPECT_EQ(b.getcapacity(), 201u);
    buffer_t none;
    EXPECT_EQ(none.getcapacity(), 0u);
}

// Checks the sharing rule: a copy raises the count on one block, and a request for a writable
// pointer separates the holders before anything can be written.
TEST(ByteBuffer, CopySharesAndAWriteDivorces)
{
    buffer_t a = bufof({1, 2, 3});
    buffer_t b;
    b = a;
    EXPECT_EQ(a.getrefc(), 2u);
    EXPECT_EQ(a.gethdl(), b.gethdl());
    // The divorce must happen inside getptr, before the assignment through its result; otherwise
    // the 9 would show in a as well.
    b.getptr()[0] = 9;
    EXPECT_EQ(bytesof(a), (bytes_t{1, 2, 3}));
    EXPECT_EQ(bytesof(b), (bytes_t{9, 2, 3}));
    EXPECT_EQ(a.getrefc(), 1u);
    EXPECT_EQ(b.getrefc(), 1u);

    buffer_t c(a);
    // Size 3 already satisfies the minimum of 2, so no growth is needed, yet the shared block must
    // still be copied.
    c.allocmin(2, true);
    EXPECT_EQ(a.getrefc(), 1u) << "allocmin hands out a writable pointer, so it divorces";
    EXPECT_EQ(c.getsize(), 3u);
}

TEST(ByteBuffer, RangeMembersTable)
{
    const bytes_t ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const bytes_t abc = {0x61, 0x62, 0x63};
    const bytes_t xy = {0x78, 0x79};
    struct rangecase {
        const char* why;
        bytes_t start;
        // Runs on a buffer that shares its block with a second holder, so an operation that writes
        // in place without divorcing is caught.
        std::function<void(buffer_t&)> op;
        bytes_t expect;
    };
    // The ranged calls take a source, an offset and a count, and the count is cut to what the
    // source has left. Offset 7 and count 9 on ten bytes leave 7, 8, 9. Rows where a buffer is its
    // own source check that the source bytes survive the resizing of the target.
    const std::vector<rangecase> cases = {
        {"allocmin keeps a larger size", ten, [](buffer_t& b) { b.allocmin(5, true); }, ten},
        {"allocmin grows a smaller one", abc, [](buffer_t& b) { b.allocmin(5, true); }, {0x61, 0x62, 0x63, 0, 0}},
        {"allocmax shrinks to n", ten, [](buffer_t& b) { b.allocmax(5, true); }, {0, 1, 2, 3, 4}},
        {"allocmax keeps a smaller size", abc, [](buffer_t& b) { b.allocmax(5, true); }, abc},
        {"allocmax gives an empty buffer n bytes", {}, [](buffer_t& b) { b.allocmax(2, true); }, {0, 0}},
        {"copydata cuts the count at the end", {}, [&](buffer_t& b) { b.copydata(bufof(ten), 8, 100, true); }, {8, 9}},
        {"copydata at the end empties", abc, [&](buffer_t& b) { b.copydata(bufof(ten), 10, 1, true); }, {}},
        {"copydata of a part of itself", ten, [](buffer_t& b) { b.copydata(b, 3, 2, true); }, {3, 4}},
        {"prepend puts the source in front", abc, [&](buffer_t& b) { b.prepend(bufof(xy), true); },
         {0x78, 0x79, 0x61, 0x62, 0x63}},
        {"append of itself doubles", abc, [](buffer_t& b) { b.append(b, true); },
         {0x61, 0x62, 0x63, 0x61, 0x62, 0x63}},
        {"prepend of itself doubles", xy, [](buffer_t& b) { b.prepend(b, true); }, {0x78, 0x79, 0x78, 0x79}},
        {"ranged append takes the cut range", abc, [&](buffer_t& b) { b.append(bufof(ten), 7, 9, true); },
         {0x61, 0x62, 0x63, 7, 8, 9}},
        {"ranged append past the end adds nothing", abc, [&](buffer_t& b) { b.append(bufof(ten), 10, 1, true); }, abc},
        {"ranged prepend of a part of itself", abc, [](buffer_t& b) { b.prepend(b, 1, 5, true); },
         {0x62, 0x63, 0x61, 0x62, 0x63}},
        {"ranged append into an empty buffer copies", {}, [&](buffer_t& b) { b.append(bufof(ten), 4, 2, true); },
         {4, 5}},
        {"appending an empty buffer adds nothing", abc, [](buffer_t& b) { b.append(buffer_t(), true); }, abc},
        {"reverse", abc, [](buffer_t& b) { b.reverse(); }, {0x63, 0x62, 0x61}},
        {"copyfrom makes a copy", xy, [&](buffer_t& b) { b.copyfrom(bufof(abc), true); }, abc},
        {"copyfrom an empty buffer empties", xy, [](buffer_t& b) { b.copyfrom(buffer_t(), true); }, {}},
        {"the ranged constructor", {}, [&](buffer_t& b) { b = buffer_t(bufof(ten), 2, 3); }, {2, 3, 4}},
    };
    for (const rangecase& c : cases) {
        buffer_t b = bufof(c.start);
        // Must be copied before the operation runs, so that both buffers hold the same block when
        // it starts.
        const buffer_t before(b);
        c.op(b);
        EXPECT_EQ(bytesof(b), c.expect) << c.why;
        EXPECT_EQ(bytesof(before), c.start) << c.why << ": a shared copy is left as it was";
    }
}

// With no bytes of its own to keep, the target can take a reference to the source's block instead
// of copying, which raises the count from 1 to 2. copyto differs: its target gets a separate
// block.
TEST(ByteBuffer, AppendIntoAnEmptyBufferSharesTheSource)
{
    const buffer_t src = bufof({1, 2});
    buffer_t b;
    b.append(src, true);
    EXPECT_EQ(b.gethdl(), src.gethdl());
    EXPECT_EQ(src.getrefc(), 2u);
    buffer_t copy;
    src.copyto(copy, true);
    EXPECT_NE(copy.gethdl(), src.gethdl()) << "copyto makes a private copy";
    EXPECT_EQ(bytesof(copy), (bytes_t{1, 2}));
}

TEST(ByteBuffer, SaveToCopiesAtMostTheSize)
{
    const buffer_t b = bufof({5, 6, 7});
    word1_t out[4] = {0, 0, 0, 0};
    // In and out: the room at the target on entry, the number of bytes copied on return. A room of
    // 4 for three bytes comes back as 3.
    xword_t n = 4;
    EXPECT_TRUE(b.saveto(out, n));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(out[2], 7);
    // No room is still a success that copies nothing, unlike a null target or an empty buffer,
    // which answer false.
    n = 0;
    EXPECT_TRUE(b.saveto(out, n));
    EXPECT_EQ(n, 0u);
    n = 2;
    EXPECT_FALSE(b.saveto(nullptr, n));
    EXPECT_FALSE(buffer_t().saveto(out, n));
}

TEST(ByteBuffer, OrderIsUnsignedThenShorterFirst)
{
    struct ordercase {
        bytes_t a;
        bytes_t b;
        cmp_t expect;
        const char* why;
    };
    // The row 61 63 against 61 62 63 is settled at the second byte, 0x63 over 0x62, although the
    // left side is shorter. Size counts when one side runs out with no difference found.
    const std::vector<ordercase> cases = {
        {{}, {}, cmp_eq, "two empty buffers are equal"},
        {{}, {0x61}, cmp_lt, "empty is less than any bytes"},
        {{0x61}, {}, cmp_gt, "any bytes are greater than empty"},
        {{0x61, 0x62}, {0x61, 0x62, 0x63}, cmp_lt, "a prefix is less"},
        {{0x80}, {0x7F}, cmp_gt, "bytes compare unsigned"},
        {{0x61, 0x63}, {0x61, 0x62, 0x63}, cmp_gt, "the first difference decides before the size"},
        {{1, 2, 3}, {1, 2, 3}, cmp_eq, "same bytes"},
    };
    for (const ordercase& c : cases) {
        EXPECT_EQ(buffer_t::compare(bufof(c.a), bufof(c.b)).getcmp(), c.expect) << c.why;
    }
    // Comparing a buffer with itself puts the same block on both sides and must give equal.
    const buffer_t same = bufof({4});
    EXPECT_TRUE(same.comparewith(same).eq());
}

// A buffer that counts the calls of its hook.
class trackedbuf_t : public buffer_t {
public:
    using buffer_t::buffer_t;
    int handedout = 0;
    int released = 0;

protected:
    // True reports a writable pointer handed out, false a block released. One counter goes up per
    // call, so the test can tell the two apart.
    void trackrefaddr(bool out) override { ++(out ? handedout : released); }
};

TEST(ByteBuffer, HookHearsOfWritablePointersAndReleases)
{
    trackedbuf_t b(3);
    b.gethdl();
    EXPECT_EQ(b.handedout, 0) << "a read-only pointer is not reported";
    b.getptr();
    b.allocate(5, true);
    b.fill(1);
    // One report apiece for getptr, allocate and fill; the earlier gethdl adds none.
    EXPECT_EQ(b.handedout, 3);
    // The base operator is named because the derived class's own implicit assignment hides it. The
    // virtual hook is still reached from the base code.
    b.buffer_t::operator=(bufof({1}));
    EXPECT_EQ(b.released, 1) << "assignment drops the block held";
    b.deallocate();
    // The first call releases the assigned block and brings the count to 2; this second one finds
    // no block and must not report again.
    b.deallocate();
    EXPECT_EQ(b.released, 2) << "an empty buffer has nothing to release";
}

TEST(ByteBuffer, SerializedFormIsTheSizeThenTheBytes)
{
    struct formcase {
        const char* why;
        bytes_t bytes;
        byteorder_t order;
        bytes_t form;
    };
    // The order applies to the four size bytes, so 3 is written 0 0 0 3 or 3 0 0 0 while the
    // content stays put. The native row expects the low byte first, as on a little-endian host.
    const std::vector<formcase> cases = {
        // size (xword_t, packet order) | bytes, never reordered
        {"big-endian", {0x61, 0x62, 0x63}, bo_big, {0, 0, 0, 3, /**/ 0x61, 0x62, 0x63}},
        {"little-endian", {0x61, 0x62, 0x63}, bo_little, {3, 0, 0, 0, /**/ 0x61, 0x62, 0x63}},
        {"native", {0x01, 0x02}, bo_native, {2, 0, 0, 0, /**/ 0x01, 0x02}},
        {"an empty buffer is its size alone", {}, bo_big, {0, 0, 0, 0}},
    };
    for (const formcase& c : cases) {
        // The packet carries the byte order, and the same packet is read back below, so writer and
        // reader agree on it.
        packetbuf_t pb(c.order);
        const word1_t lead = 0xEE;
        pb.loadfrom(&lead, 1);
        ASSERT_TRUE(bufof(c.bytes).serialize(pb, true)) << c.why;
        bytes_t expect = {lead};
        expect.insert(expect.end(), c.form.begin(), c.form.end());
        EXPECT_EQ(bytesof(pb), expect) << c.why << ": appended behind what the packet held";

        // Starts with five unrelated bytes, so the read has to replace the content, even when the
        // serialized buffer is empty.
        buffer_t back = bufof({9, 9, 9, 9, 9});
        // Starts behind the lead byte. For three bytes the read ends at 1 + 4 + 3 = 8, the size of
        // the packet.
        xword_t off = 1;
        ASSERT_TRUE(back.deserialize(pb, off)) << c.why;
        EXPECT_EQ(bytesof(back), c.bytes) << c.why;
        EXPECT_EQ(off, pb.getsize()) << c.why;
    }
}

TEST(ByteBuffer, SerializeOnlyAppends)
{
    packetbuf_t pb(bo_big);
    const word1_t lead = 0xEE;
    pb.loadfrom(&lead, 1);
    // With false as the second argument the call is refused and the packet keeps what it held.
    EXPECT_FALSE(bufof({1, 2}).serialize(pb, false));
    EXPECT_EQ(bytesof(pb), (bytes_t{0xEE}));
}

TEST(ByteBuffer, ReaderTakesOnlyTheBytesAtHand)
{
    struct readcase {
        const char* why;
        bytes_t packet;
        bool ok;
        bytes_t expect;
        xword_t off;
    };
    const bytes_t before = {7, 7};
    // The position advances by 4 plus the size announced, not by the bytes found: 5 announced with
    // 2 present gives 9. For 0xFFFFFFFF the sum would wrap to 3, so it stops at the largest value.
    // A packet too short for the size field leaves both buffer and position alone.
    const std::vector<readcase> cases = {
        {"a size beyond the packet takes the bytes it holds", {0, 0, 0, 5, 0x61, 0x62}, true, {0x61, 0x62}, 9},
        {"a size and no bytes at all empties", {0, 0, 0, 9}, true, {}, 13},
        {"a size of 0 empties", {0, 0, 0, 0, 0x61}, true, {}, 4},
        {"a size the packet cannot hold is refused", {0, 0, 3}, false, before, 0},
        {"a huge size allocates nothing it cannot fill", {0xFF, 0xFF, 0xFF, 0xF0, 1}, true, {1}, 0xFFFFFFF4u},
        {"the position stops at the last one instead of wrapping", {0xFF, 0xFF, 0xFF, 0xFF, 1}, true, {1}, 0xFFFFFFFFu},
    };
    for (const readcase& c : cases) {
        packetbuf_t pb(c.packet.data(), xword_t(c.packet.size()));
        // Set before the read, since the size fields in the table are written big-endian.
        pb.setorder(bo_big);
        buffer_t b = bufof(before);
        xword_t off = 0;
        EXPECT_EQ(b.deserialize(pb, off), c.ok) << c.why;
        EXPECT_EQ(bytesof(b), c.expect) << c.why;
        EXPECT_EQ(off, c.off) << c.why;
    }
}

} // namespace
} // namespace brm
