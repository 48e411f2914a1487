// Tests of the page graph page: free places and their chain, taking and
// giving back places, per-node edges, slots and degrees, searches, checks of
// positions, and the page packet with its golden bytes and a reader that
// refuses pages that break the node rules.
#include "brumel/db/podwtd.h"
#include "brumel/db/podwtp.h"

#include "support/common.h"

#include <gtest/gtest.h>

namespace brm {

namespace {

constexpr xword_t ipage = 2;

pos_t vn(xword_t inode) { return watpage_t::makevnode(ipage, inode); }

// A page of capacity places at page index 2 of version 0, all free,
// chained onto head.
watpage_t freshpage(xword_t capacity, const pos_t& head = pos_t::nil())
{
    watpage_t p(capacity, watdir_t::makevpage(0, ipage));
    xword_t added = 0;
    p.attachall(head, added);
    return p;
}

// A page of n places, allocated, loose, with one nil edge (the places
// above them given back, so they leave the page).
watpage_t allocated(xword_t capacity, xword_t n)
{
    watpage_t p = freshpage(capacity);
    for (xword_t i = 0; i < n; ++i) {
        pos_t next;
        p.detach(vn(i), 0, 1, next);
    }
    for (xword_t i = capacity; i > n; --i) {
        pos_t top = vn(i - 1);
        EXPECT_FALSE(p.attach(top, pos_t::nil()));
    }
    EXPECT_EQ(p.getcount(), n);
    return p;
}

packetbuf_t packed(const watpage_t& p)
{
    packetbuf_t pb(bo_little);
    EXPECT_TRUE(p.packinto(pb));
    return pb;
}

// The 65-byte packet of a page holding one loose node named "a" with one
// nil edge and no slots.
const char* const onenode = "01000000 03000000 00000000"
                            " 09000000 01000000"
                            " 44000000 01000000 01000000 61"
                            " 3E000000 24000000 00000000 00000000 FFFFFFFFFFFFFFFF"
                            " 3C000000 00000000";

} // namespace

// attachall chains the new places in order onto the old head; a full page
// adds nothing.
TEST(WatPage, AttachAllChainsInOrder)
{
    const pos_t oldhead(7, 3);
    watpage_t p(4, watdir_t::makevpage(0, ipage));
    xword_t added = 99;
    EXPECT_EQ(p.attachall(oldhead, added), vn(0));
    EXPECT_EQ(added, 4u);
    EXPECT_EQ(p.getcount(), 4u);
    const pos_t want[] = {vn(1), vn(2), vn(3), oldhead};
    for (xword_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(p.isunallocd(vn(i)));
        EXPECT_EQ(p.getnedges(vn(i)), 1u);
        EXPECT_EQ(p.getnslots(vn(i)), 0u);
        pos_t next;
        watpage_t q(p);
        q.detach(vn(i), 0, 0, next);
        EXPECT_EQ(next, want[i]) << "place " << i;
    }
    EXPECT_TRUE(p.attachall(oldhead, added).isnil());
    EXPECT_EQ(added, 0u);

    // Places given back at the top are made again from the old count.
    watpage_t q = allocated(4, 4);
    pos_t last = vn(3);
    EXPECT_FALSE(q.attach(last, pos_t::nil()));
    EXPECT_EQ(q.attachall(oldhead, added), vn(3));
    EXPECT_EQ(added, 1u);
    EXPECT_TRUE(q.isunallocd(vn(3)));
}

// attach: the last place leaves the page; any other becomes the head of the
// available list, cleared; detach: loose, at least one nil edge, empty
// name, the slots asked for.
TEST(WatPage, AttachAndDetach)
{
    watpage_t p = allocated(4, 3);
    p.setname(vn(0), text("gone"));
    p.setnslots(vn(0), 2);
    p.setvalue(vn(0), 0, rvalue_t(xword_t(5)));

    pos_t last = vn(2);
    EXPECT_FALSE(p.attach(last, vn(9)));
    EXPECT_TRUE(last.isnil());
    EXPECT_EQ(p.getcount(), 2u);

    pos_t other = vn(0);
    const pos_t head(ipage, 9);
    EXPECT_TRUE(p.attach(other, head));
    EXPECT_EQ(other, vn(0));
    EXPECT_TRUE(p.isunallocd(vn(0)));
    EXPECT_EQ(p.getnedges(vn(0)), 1u);
    EXPECT_EQ(p.getnslots(vn(0)), 0u);
    EXPECT_EQ(p.getcount(), 2u);

    struct {
        xword_t nedges, nslots, wantedges;
    } const cases[] = {{0, 0, 1}, {1, 3, 1}, {4, 2, 4}};
    for (const auto& c : cases) {
        watpage_t q(p);
        pos_t next;
        ASSERT_TRUE(q.detach(vn(0), c.nslots, c.nedges, next));
        EXPECT_EQ(next, head);
        EXPECT_TRUE(q.isloose(vn(0)));
        EXPECT_EQ(q.getdegree(vn(0)), 0u);
        EXPECT_EQ(q.getnedges(vn(0)), c.wantedges) << c.nedges;
        for (xword_t e = 0; e < c.wantedges; ++e)
            EXPECT_TRUE(q.getlink(vn(0), e).isnil());
        EXPECT_EQ(q.getnslots(vn(0)), c.nslots);
        for (xword_t s = 0; s < c.nslots; ++s)
            EXPECT_FALSE(q.getitem(vn(0), s).hasdata()) << "a new slot is empty";
        EXPECT_EQ(plain(q.getname(vn(0))), "") << "a freed node's name does not come back";
    }
}

// Edges and slots are removed within bounds; the edge vector is never
// emptied, the slots may be.
TEST(WatPage, RemoveEdgesAndSlots)
{
    struct {
        xword_t first, n;
        bool edgesok, slotsok;
        xword_t edgesleft, slotsleft;
    } const cases[] = {
        {0, 3, false, true, 3, 0}, {0, 9, false, true, 3, 0}, {1, 9, true, true, 1, 1},
        {2, 1, true, true, 2, 2},  {3, 1, false, false, 3, 3}, {0, 2, true, true, 1, 1},
    };
    for (const auto& c : cases) {
        watpage_t p = allocated(4, 1);
        ASSERT_EQ(p.insertedges(vn(0), 2), 1u);
        ASSERT_EQ(p.insertslots(vn(0), 3), 0u);
        p.setlink(vn(0), 2, vn(0));
        EXPECT_EQ(p.removeedges(vn(0), c.first, c.n), c.edgesok) << c.first << "," << c.n;
        EXPECT_EQ(p.getnedges(vn(0)), c.edgesleft);
        EXPECT_EQ(p.removeslots(vn(0), c.first, c.n), c.slotsok) << c.first << "," << c.n;
        EXPECT_EQ(p.getnslots(vn(0)), c.slotsleft);
    }
    watpage_t p = allocated(4, 1);
    EXPECT_EQ(p.insertedges(vn(3), 1), watpage_t::none);
    EXPECT_EQ(p.insertslots(vn(1), 1), watpage_t::none);
    EXPECT_FALSE(p.removeedges(vn(1), 0, 1));
    EXPECT_FALSE(p.removeslots(vn(1), 0, 1));
}

// Degrees: a loose node has degree 0 and no sources or targets; link ends
// count at both nodes; a node with sources cannot be tracked.
TEST(WatPage, DegreesAndLinkEnds)
{
    watpage_t p = allocated(4, 2);
    for (xword_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(p.isloose(vn(i)));
        EXPECT_EQ(p.getdegree(vn(i)), 0u);
        EXPECT_EQ(p.getnsources(vn(i)), 0u);
        EXPECT_EQ(p.getntargets(vn(i)), 0u);
    }
    // 0 -> 1.
    p.setlink(vn(0), 0, vn(1));
    EXPECT_EQ(p.addlinkd(vn(0)), 1u) << "node 0 becomes linked";
    EXPECT_EQ(p.addlinkd(vn(1)), 1u);
    EXPECT_TRUE(p.haslink(vn(0), 0, vn(1), p));
    EXPECT_FALSE(p.haslink(vn(1), 0, vn(0), p));
    EXPECT_EQ(p.getntargets(vn(0)), 1u);
    EXPECT_EQ(p.getnsources(vn(0)), 0u);
    EXPECT_EQ(p.getntargets(vn(1)), 0u);
    EXPECT_EQ(p.getnsources(vn(1)), 1u);
    xword_t degree = 99;
    EXPECT_EQ(p.trackedges(vn(0), degree), 1u);
    EXPECT_EQ(degree, 1u);
    std::string stem;
    EXPECT_EQ(codeof([&] { p.trackedges(vn(1), degree); }, &stem), err::already);
    EXPECT_EQ(stem, "podwtp");
    // A second link end on node 1 (a loop 1 -> 1 counts at both ends).
    p.setlink(vn(1), 0, vn(1));
    EXPECT_EQ(p.addlinkd(vn(1)), 0u);
    EXPECT_EQ(p.addlinkd(vn(1)), 0u);
    EXPECT_EQ(p.getdegree(vn(1)), 3u);
    EXPECT_EQ(p.sublinkd(vn(1)), 0u);
    EXPECT_EQ(p.sublinkd(vn(1)), 0u);
    EXPECT_EQ(p.sublinkd(vn(1)), 1u) << "node 1 becomes loose";
    EXPECT_TRUE(p.isloose(vn(1)));
    EXPECT_EQ(p.getidof(vn(1)), 1u);
    p.settally(100);
    EXPECT_EQ(p.getidof(vn(1)), 101u);
}

// Bad positions: checks raise 0x80000007 with this file's stem, tests and
// searches answer without raising.
TEST(WatPage, BadPositions)
{
    watpage_t p = allocated(4, 2);
    const pos_t bad[] = {vn(2), vn(3), pos_t(ipage + 1, 0), pos_t::nil()};
    for (const pos_t& b : bad) {
        EXPECT_TRUE(p.isbad(b));
        EXPECT_TRUE(p.isunallocd(b));
        EXPECT_FALSE(p.isallocd(b));
        EXPECT_TRUE(p.isloose(b));
        EXPECT_FALSE(p.hasedge(b, 0));
        EXPECT_EQ(p.getntargets(b), 0u);
        EXPECT_TRUE(p.findallocd(b).isnil());
        EXPECT_EQ(p.findedge(b, vn(0), so_ascending), watpage_t::none);
        std::string stem;
        EXPECT_EQ(codeof([&] { p.getdegree(b); }, &stem), err::bounds);
        EXPECT_EQ(stem, "podwtp");
        EXPECT_EQ(codeof([&] { p.setname(b, text("x")); }), err::bounds);
        EXPECT_EQ(codeof([&] { p.getlink(b, 0); }), err::bounds);
    }
    EXPECT_EQ(codeof([&] { p.getvnode(2); }), err::bounds);
    EXPECT_EQ(codeof([&] { p.getlink(vn(0), 1); }), err::bounds) << "edge past the end";
    EXPECT_EQ(codeof([&] { p.getitem(vn(0), 0); }), err::bounds) << "no slots";
    EXPECT_EQ(p.getvnode(1), vn(1));
}

// Searches: the first allocated node from a place on, edges by value, and
// slots of the probe's type only.
TEST(WatPage, Searches)
{
    watpage_t p = allocated(5, 4);
    pos_t two = vn(2);
    ASSERT_TRUE(p.attach(two, pos_t::nil()));
    pos_t one = vn(1);
    ASSERT_TRUE(p.attach(one, vn(2)));
    EXPECT_EQ(p.findallocd(vn(0)), vn(0));
    EXPECT_EQ(p.findallocd(vn(1)), vn(3)) << "free places are passed over";
    EXPECT_TRUE(p.findallocd(vn(4)).isnil());

    p.insertedges(vn(0), 2);
    p.setlink(vn(0), 1, vn(3));
    EXPECT_EQ(p.findedge(vn(0), vn(3), so_ascending), 1u);
    EXPECT_EQ(p.findedge(vn(0), pos_t::nil(), so_ascending), 0u);
    EXPECT_EQ(p.findedge(vn(0), vn(1), so_ascending), watpage_t::none);

    p.setnslots(vn(3), 4);
    p.setvalue(vn(3), 0, rvalue_t(ucard_t(7)));
    p.setvalue(vn(3), 1, rvalue_t(text("7")));
    p.setvalue(vn(3), 2, rvalue_t(xword_t(7)));
    p.setitem(vn(3), 3, union_t(rvalue_t(xword_t(7))));
    EXPECT_EQ(p.findslot(vn(3), 0, rvalue_t(xword_t(7)), so_ascending), 2u) << "other types are skipped";
    EXPECT_EQ(p.findslot(vn(3), 3, rvalue_t(xword_t(7)), so_ascending), 3u);
    EXPECT_EQ(p.findslot(vn(3), 0, rvalue_t(xword_t(8)), so_ascending), watpage_t::none);
    EXPECT_EQ(p.findslot(vn(3), 4, rvalue_t(xword_t(7)), so_ascending), watpage_t::none);
    EXPECT_EQ(p.findslot(vn(1), 0, rvalue_t(xword_t(7)), so_ascending), watpage_t::none) << "free place";
}

// Slot values: an empty slot gives the target type's default; a union is
// stored as it is; items are swapped and copied between nodes and pages.
TEST(WatPage, SlotValues)
{
    watpage_t p = allocated(4, 2);
    watpage_t q = allocated(4, 1);
    p.setnslots(vn(0), 2);
    xword_t w = 77;
    p.getvalue(vn(0), 0, lvalue_t(w));
    EXPECT_EQ(w, 0u);
    p.setvalue(vn(0), 1, rvalue_t(union_t(rvalue_t(ucard_t(9)))));
    EXPECT_TRUE(p.getitem(vn(0), 1).hastype(tid_ucard)) << "a union is the item itself";
    ucard_t u = 0;
    p.getvalue(vn(0), 1, lvalue_t(u));
    EXPECT_EQ(u, 9u);
    EXPECT_EQ(codeof([&] { p.getvalue(vn(0), 1, lvalue_t(w)); }), err::mismatch);

    p.swapitems(vn(0), vn(0), q);
    EXPECT_EQ(p.getnslots(vn(0)), 0u);
    EXPECT_EQ(q.getnslots(vn(0)), 2u);
    p.copyitems(vn(1), vn(0), q);
    EXPECT_EQ(p.getnslots(vn(1)), 2u);
    EXPECT_EQ(q.getnslots(vn(0)), 2u);
    EXPECT_EQ(codeof([&] { p.swapitems(vn(0), vn(1), q); }), err::bounds) << "the other position is bad";
}

// Flags: every change marks the page dirty, validate included; invalidate
// drops the places.
TEST(WatPage, FlagsAndValidity)
{
    watpage_t p(4, pos_t::nil());
    EXPECT_FALSE(p.isdirty());
    EXPECT_TRUE(p.getvpage().isnil());
    p.validate();
    EXPECT_TRUE(p.isvalid());
    EXPECT_TRUE(p.isdirty()) << "a page marked valid is written again";
    p.makeclean();
    p.setvpage(watdir_t::makevpage(3, ipage));
    EXPECT_TRUE(p.isdirty());
    EXPECT_EQ(p.getverid(), 3u);
    EXPECT_EQ(p.getipage(), ipage);
    xword_t added = 0;
    p.attachall(pos_t::nil(), added);
    pos_t next;
    p.detach(vn(0), 0, 1, next);
    p.makeclean();
    p.setname(vn(0), text("n"));
    EXPECT_TRUE(p.isdirty());
    p.invalidate();
    EXPECT_FALSE(p.isvalid());
    EXPECT_TRUE(p.isempty());
    EXPECT_TRUE(p.isbad(vn(0)));

    EXPECT_TRUE(watpage_t(4, pos_t(1, 2)) < watpage_t(4, pos_t(1, 3)));
    EXPECT_TRUE(watpage_t(3, pos_t(1, 2)) < watpage_t(4, pos_t(1, 2)));
    EXPECT_TRUE(watpage_t(4, pos_t(1, 2)) == watpage_t(4, pos_t(1, 2)));
}

// The packet of one loose node named "a", byte for byte, and its reading.
TEST(WatPage, GoldenPacketOfOneNode)
{
    watpage_t p = allocated(16, 1);
    p.setname(vn(0), text("a"));
    p.validate();
    EXPECT_EQ(bytesof(packed(p)), hex(onenode));

    watpage_t back(16, watdir_t::makevpage(0, ipage));
    ASSERT_TRUE(back.unpackfrom(packetof(hex(onenode), bo_little)));
    EXPECT_EQ(back.getcount(), 1u);
    EXPECT_EQ(back.getflags(), 3u);
    EXPECT_EQ(plain(back.getname(vn(0))), "a");
    EXPECT_TRUE(back.isloose(vn(0)));
    EXPECT_TRUE(back.getlink(vn(0), 0).isnil());
    EXPECT_EQ(bytesof(packed(back)), hex(onenode));
}

// Pages round-trip: an empty page with its flags and tally (and stays
// clean when so stored); a page of free and linked nodes with slots.
TEST(WatPage, RoundTrip)
{
    watpage_t empty(8, watdir_t::makevpage(0, ipage));
    empty.settally(40);
    empty.validate();
    empty.makeclean();
    watpage_t e2(8, watdir_t::makevpage(0, ipage));
    ASSERT_TRUE(e2.unpackfrom(packed(empty)));
    EXPECT_TRUE(e2.isempty());
    EXPECT_EQ(e2.getflags(), watpage_t::fvalid);
    EXPECT_EQ(e2.gettally(), 40u);

    watpage_t p = allocated(4, 3);
    pos_t one = vn(1);
    p.attach(one, pos_t::nil());
    p.setlink(vn(0), 0, vn(2));
    p.addlinkd(vn(0));
    p.addlinkd(vn(2));
    p.setnslots(vn(2), 2);
    p.setvalue(vn(2), 1, rvalue_t(text("slot")));
    p.setname(vn(2), text("two"));
    watpage_t back(4, watdir_t::makevpage(0, ipage));
    ASSERT_TRUE(back.unpackfrom(packed(p)));
    EXPECT_TRUE(back.isdirty()) << "a page read with nodes is dirty until its directory cleans it";
    EXPECT_EQ(back.getcount(), 3u);
    EXPECT_TRUE(back.isunallocd(vn(1)));
    EXPECT_EQ(back.getlink(vn(0), 0), vn(2));
    EXPECT_EQ(back.getnsources(vn(2)), 1u);
    EXPECT_EQ(plain(back.getname(vn(2))), "two");
    EXPECT_EQ(plain(static_cast<const string_t&>(back.getitem(vn(2), 1).getvalue())), "slot");
    EXPECT_EQ(bytesof(packed(back)), bytesof(packed(p)));
}

// The reader refuses a count above the capacity, any element type other
// than the four, a free place that is not a bare link, more targets than
// link ends, and every truncation.
TEST(WatPage, ReaderRefusesBrokenPages)
{
    const bytes_t good = hex(onenode);
    struct {
        const char* what;
        size_t at;
        word1_t byte;
        xword_t capacity;
    } const cases[] = {
        {"count above the capacity", 0, 0x02, 1},
        {"degree of another type", 12, 0x0A, 16},
        {"name of another type", 20, 0x2A, 16},
        {"edges as a variant", 33, 0x3C, 16},
        {"slots as a vector", 57, 0x3E, 16},
        {"edges of another element type", 37, 0x09, 16},
        {"edges from index 1", 41, 0x01, 16},
    };
    for (const auto& c : cases) {
        bytes_t b = good;
        b[c.at] = c.byte;
        watpage_t p(c.capacity, watdir_t::makevpage(0, ipage));
        EXPECT_FALSE(p.unpackfrom(packetof(b, bo_little))) << c.what;
    }
    {
        bytes_t b = good; // degree 1 (no link ends) with a target
        std::fill(b.begin() + 49, b.begin() + 57, word1_t(0));
        watpage_t p(16, watdir_t::makevpage(0, ipage));
        EXPECT_FALSE(p.unpackfrom(packetof(b, bo_little)));
    }
    {
        watpage_t two = allocated(16, 1); // a free place with two edges
        two.insertedges(vn(0), 1);
        bytes_t b = bytesof(packed(two));
        b[16] = 0;
        watpage_t p(16, watdir_t::makevpage(0, ipage));
        EXPECT_FALSE(p.unpackfrom(packetof(b, bo_little)));
        b[16] = 1;
        EXPECT_TRUE(p.unpackfrom(packetof(b, bo_little))) << "the same page, allocated, reads";
    }
    for (size_t n = 0; n < good.size(); ++n) {
        watpage_t p(16, watdir_t::makevpage(0, ipage));
        EXPECT_FALSE(p.unpackfrom(packetof(bytes_t(good.begin(), good.begin() + n), bo_little))) << n;
    }
    // Any single-byte change either fails or gives a page whose nodes read.
    for (size_t i = 0; i < good.size(); ++i)
        for (word1_t v : {word1_t(0x00), word1_t(0x7F), word1_t(0xFF)}) {
            bytes_t b = good;
            b[i] = v;
            watpage_t p(16, watdir_t::makevpage(0, ipage));
            if (!p.unpackfrom(packetof(b, bo_little)))
                continue;
            for (xword_t k = 0; k < p.getcount(); ++k) {
                EXPECT_EQ(codeof([&] {
                              p.getname(vn(k));
                              p.getntargets(vn(k));
                              p.getnsources(vn(k));
                              p.getnslots(vn(k));
                          }),
                          0u)
                    << i << "=" << int(v);
            }
        }
}

} // namespace brm
