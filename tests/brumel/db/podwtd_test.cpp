// Tests of the page graph version directory: page slots and the free-slot
// chain (page 0 never joins it), pages and page tables written to and read
// from cells, the golden bytes of the page table and the record's layout,
// readers that refuse what does not hold together, cloning and purging.
#include "brumel/db/poddbs.db.h"
#include "brumel/db/podwtd.h"
#include "brumel/db/podwtp.h"

#include "support/common.h"
#include "support/database.h"

namespace brm {

namespace {

// The directory's slot table, for layouts a test lays down.
class probedir_t : public watdir_t {
public:
    using watdir_t::setslot;
    using watdir_t::watdir_t;
};

ucard_t spotat(const watdir_t& d, xword_t i)
{
    return *static_cast<const ucard_t*>(d.geteltat(i).getas(tid_ucard));
}

} // namespace

class WatDirTest : public DatabaseTest {
protected:
    WatDirTest() : DatabaseTest("d.db", "") {}
    dbase_t& b() { return db.getobjref(); }
    // A page at vpage with n loose nodes, valid and dirty.
    static watpage_t pageof(const pos_t& vpage, xword_t n)
    {
        watpage_t p(8, vpage);
        xword_t added = 0;
        p.attachall(pos_t::nil(), added);
        for (xword_t i = 0; i < n; ++i) {
            pos_t next;
            p.detach(p.getvnode(i), 0, 1, next);
        }
        p.validate();
        return p;
    }
    spotlist_t retired;
};

// The first map makes a page table of 32 elements; 20 elements with 16
// pages grow to 41; unmapping the last page shrinks the count, another
// joins the chain and is mapped again first.
TEST_F(WatDirTest, MapAndUnmap)
{
    watdir_t d(3, 0);
    EXPECT_FALSE(d.isloaded());
    EXPECT_EQ(d.map(b()), watdir_t::makevpage(3, 0));
    EXPECT_EQ(d.getcount(), 32u);
    for (xword_t i = 1; i < 16; ++i)
        EXPECT_EQ(d.map(b()), watdir_t::makevpage(3, i));
    d.setbounds(0, 19);
    EXPECT_EQ(d.map(b()), watdir_t::makevpage(3, 16));
    EXPECT_EQ(d.getcount(), 41u);
    EXPECT_EQ(d.getnpages(), 17u);

    EXPECT_TRUE(d.unmap(watdir_t::makevpage(3, 16), b(), retired));
    EXPECT_EQ(d.getnpages(), 16u);
    EXPECT_EQ(d.getfreehead(), 0u);
    EXPECT_TRUE(d.unmap(watdir_t::makevpage(3, 4), b(), retired));
    EXPECT_TRUE(d.unmap(watdir_t::makevpage(3, 9), b(), retired));
    EXPECT_EQ(d.getnpages(), 16u);
    EXPECT_EQ(d.getfreehead(), 9u);
    EXPECT_EQ(retired.size(), 3u);
    EXPECT_EQ(d.map(b()), watdir_t::makevpage(3, 9));
    EXPECT_EQ(d.map(b()), watdir_t::makevpage(3, 4));
    EXPECT_EQ(d.map(b()), watdir_t::makevpage(3, 16));

    std::string stem;
    for (const pos_t& bad : {watdir_t::makevpage(3, 17), watdir_t::makevpage(2, 0)}) {
        EXPECT_FALSE(d.isvalid(bad));
        EXPECT_EQ(codeof([&] { d.unmap(bad, b(), retired); }, &stem), err::nodekind);
        EXPECT_EQ(stem, "podwtd");
        EXPECT_EQ(codeof([&] { d.query(bad); }), err::nodekind);
    }
}

// Page 0 while other pages follow stays mapped: the chain keeps its head
// and every slot on it; as the last page it goes.
TEST_F(WatDirTest, PageZeroNeverJoinsTheChain)
{
    watdir_t d(0, 0);
    for (int i = 0; i < 3; ++i)
        d.map(b());
    ASSERT_TRUE(d.unmap(watdir_t::makevpage(0, 1), b(), retired));
    const ucard_t spot0 = d.query(watdir_t::makevpage(0, 0));
    EXPECT_FALSE(d.unmap(watdir_t::makevpage(0, 0), b(), retired));
    EXPECT_EQ(d.getfreehead(), 1u) << "the chain is not lost";
    EXPECT_EQ(d.query(watdir_t::makevpage(0, 0)), spot0);
    EXPECT_EQ(retired.size(), 1u);

    // Purging and cloning still find every cell.
    ASSERT_TRUE(d.writepages(b(), retired));
    watdir_t copy;
    ASSERT_TRUE(copy.clonefrom(d, b(), 1));
    EXPECT_EQ(copy.getfreehead(), 1u);
    retired.clear();
    ASSERT_TRUE(d.purgefrom(b(), retired));
    EXPECT_EQ(retired.size(), 3u) << "pages 0 and 2 and the page table";

    watdir_t last(0, 0);
    last.map(b());
    EXPECT_TRUE(last.unmap(watdir_t::makevpage(0, 0), b(), retired));
    EXPECT_EQ(last.getnpages(), 0u);
}

// A dirty page is written, counted and read back clean; a clean page
// writes nothing; a database that cannot be written refuses and the page
// stays dirty.
TEST_F(WatDirTest, WriteAndReadPage)
{
    watdir_t d(0, 0);
    const pos_t vp = d.map(b());
    watpage_t p = pageof(vp, 2);
    p.setname(p.getvnode(1), text("b"));
    ASSERT_TRUE(d.writepage(p, b(), retired));
    EXPECT_FALSE(p.isdirty());
    EXPECT_EQ(d.getinfo().nwrites, 1u);
    EXPECT_FALSE(d.getinfo().dateline.getmdate().isbot());
    ASSERT_TRUE(d.writepage(p, b(), retired));
    EXPECT_EQ(d.getinfo().nwrites, 1u) << "a clean page writes nothing";

    watpage_t back(8, vp);
    ASSERT_TRUE(d.readpage(back, b()));
    EXPECT_FALSE(back.isdirty());
    EXPECT_EQ(back.getcount(), 8u);
    EXPECT_EQ(plain(back.getname(back.getvnode(1))), "b");
    EXPECT_EQ(d.getinfo().nreads, 1u);

    dbase_p nows;
    nows = dbase_t();
    p.makedirty();
    EXPECT_FALSE(d.writepage(p, nows.getobjref(), retired));
    EXPECT_TRUE(p.isdirty());

    // A page whose edge names a page past the page count does not read.
    p.setlink(p.getvnode(0), 0, watpage_t::makevnode(1, 0));
    p.addlinkd(p.getvnode(0));
    ASSERT_TRUE(d.writepage(p, b(), retired));
    EXPECT_FALSE(d.readpage(back, b()));
    d.map(b());
    EXPECT_TRUE(d.readpage(back, b())) << "with page 1 mapped it does";
}

// The page table of two pages, byte for byte; a count that differs from
// the page count, a short table or a chain out of bounds is refused.
TEST_F(WatDirTest, PageTablePacket)
{
    probedir_t d(0, 0);
    d.map(b());
    d.map(b());
    d.setslot(0, ucard_t(0x1122334455667788ull));
    d.setslot(1, ucard_t(0x40));
    packetbuf_t pb(bo_little);
    ASSERT_TRUE(d.packpages(pb));
    EXPECT_EQ(bytesof(pb), hex("02000000 8877665544332211 4000000000000000"));

    probedir_t back(0, 0);
    back.map(b());
    back.map(b());
    ASSERT_TRUE(back.unpackpages(packetof(bytesof(pb), bo_little)));
    EXPECT_EQ(spotat(back, 0), 0x1122334455667788ull);
    EXPECT_EQ(spotat(back, 1), 0x40u);

    const char* const refused[] = {
        "03000000 8877665544332211 4000000000000000 4000000000000000", // count 3
        "02000000 8877665544332211 40000000",                          // short
        "02000000",                                                    // no values
    };
    for (const char* r : refused)
        EXPECT_FALSE(back.unpackpages(packetof(hex(r), bo_little))) << r;

    // Through the database: a page table of 3 does not read as 2 pages.
    watdir_t w(0, 0);
    for (int i = 0; i < 3; ++i)
        w.map(b());
    ASSERT_TRUE(w.writepages(b(), retired));
    watdir_t fewer(w);
    ASSERT_TRUE(fewer.unmap(watdir_t::makevpage(0, 2), b(), retired));
    EXPECT_FALSE(fewer.readpages(b()));
    watdir_t same(w);
    EXPECT_TRUE(same.readpages(b()));
}

// The record's fixed fields in order, a round trip, and the refusals: a
// free-slot head not below the page count and every truncation.
TEST_F(WatDirTest, DirectoryRecord)
{
    watdir_t d(4, 3);
    d.setavail(watpage_t::makevnode(1, 6));
    d.setattr(0x10);
    for (int i = 0; i < 3; ++i)
        d.map(b());
    d.unmap(watdir_t::makevpage(4, 1), b(), retired);
    d.setdlsvalue(0, rvalue_t(xword_t(42)));
    d.getinforef().nlinkd = 5;
    d.getinforef().ntotal = 16;
    packetbuf_t pb(bo_little);
    ASSERT_TRUE(d.packinto(pb));
    const bytes_t got = bytesof(pb);
    const bytes_t head = hex("01000000 06000000 04000000 10000000 03000000 01000000 03000000 0000000000000000");
    ASSERT_GE(got.size(), head.size() + 20);
    EXPECT_EQ(bytes_t(got.begin(), got.begin() + xword_t(head.size())), head);
    EXPECT_EQ(bytes_t(got.end() - 20, got.end()), hex("00000000 00000000 05000000 00000000 10000000"));

    watdir_t back;
    xword_t pos = 0;
    ASSERT_TRUE(back.unpackfrom(pb, pos));
    EXPECT_EQ(pos, got.size());
    EXPECT_EQ(back.getavail(), watpage_t::makevnode(1, 6));
    EXPECT_EQ(back.getverid(), 4u);
    EXPECT_EQ(back.getparent(), 3u);
    EXPECT_EQ(back.getattr(), 0x10u);
    EXPECT_EQ(back.getfreehead(), 1u);
    EXPECT_EQ(back.getnpages(), 3u);
    EXPECT_FALSE(back.isloaded()) << "the page table is read apart";
    EXPECT_EQ(back.getinfo().nlinkd, 5u);
    xword_t item = 0;
    EXPECT_TRUE(back.getdlsvalue(0, lvalue_t(item)));
    EXPECT_EQ(item, 42u);

    for (size_t n = 0; n < got.size(); ++n) {
        watdir_t t(9, 9);
        xword_t at = 0;
        EXPECT_FALSE(t.unpackfrom(packetof(bytes_t(got.begin(), got.begin() + n), bo_little), at)) << n;
        EXPECT_EQ(at, 0u);
        EXPECT_EQ(t.getverid(), 9u) << "nothing changes";
    }
    bytes_t badhead = got;
    badhead[20] = 3; // free-slot head 3 with 3 pages
    xword_t at = 0;
    EXPECT_FALSE(back.unpackfrom(packetof(badhead, bo_little), at));
}

// Items: 6 in a new directory; an empty one gives the default, one of
// another type is refused.
TEST_F(WatDirTest, ItemsAndInfo)
{
    watdir_t d;
    EXPECT_TRUE(d.hasdls(5));
    EXPECT_FALSE(d.hasdls(6));
    ucard_t u = 3;
    EXPECT_TRUE(d.getdlsvalue(2, lvalue_t(u)));
    EXPECT_EQ(u, 0u);
    d.setdlsvalue(2, rvalue_t(xword_t(8)));
    EXPECT_FALSE(d.getdlsvalue(2, lvalue_t(u)));
    d.makedls(1);
    EXPECT_FALSE(d.hasdls(4));
    EXPECT_TRUE(d.getinfo().dateline.getadate().isbot());
    EXPECT_FALSE(d.getinfo().dateline.getcdate().isbot());
    d.getinforef().nreads = 4;
    d.initinfo();
    EXPECT_EQ(d.getinfo().nreads, 0u);
    EXPECT_TRUE(watdir_t(1, 0) < watdir_t(2, 0));
}

// Cloning keeps the chain's slots as links and copies only pages in use;
// purging gives up every page cell and the page table.
TEST_F(WatDirTest, CloneAndPurge)
{
    watdir_t src(0, 0);
    std::vector<pos_t> p;
    for (int i = 0; i < 4; ++i)
        p.push_back(src.map(b()));
    ASSERT_TRUE(src.unmap(p[2], b(), retired));
    watpage_t page = pageof(p[1], 1);
    ASSERT_TRUE(src.writepage(page, b(), retired));
    ASSERT_TRUE(src.writepages(b(), retired));

    watdir_t reread(src);
    reread.vector_t::destroy();
    watdir_t copy;
    ASSERT_TRUE(copy.clonefrom(reread, b(), 7)) << "the source's page table is read first";
    EXPECT_EQ(copy.getverid(), 7u);
    EXPECT_EQ(copy.getparent(), 0u);
    EXPECT_EQ(copy.getnpages(), 4u);
    EXPECT_EQ(copy.getfreehead(), 2u);
    EXPECT_EQ(copy.getpagespot(), 0u);
    EXPECT_EQ(spotat(copy, 2), spotat(src, 2)) << "a chain slot keeps its link";
    for (xword_t i : {0u, 1u, 3u}) {
        EXPECT_NE(spotat(copy, i), spotat(src, i));
        EXPECT_NE(b().getsizeof(spotat(copy, i)), 0u);
    }
    watpage_t back(8, watdir_t::makevpage(7, 1));
    ASSERT_TRUE(copy.readpage(back, b()));
    EXPECT_EQ(back.getcount(), 8u);
    EXPECT_EQ(copy.map(b()), watdir_t::makevpage(7, 2));

    retired.clear();
    watdir_t cold(src);
    cold.vector_t::destroy();
    ASSERT_TRUE(cold.purgefrom(b(), retired));
    EXPECT_EQ(retired.size(), 4u) << "three pages and the page table";
    EXPECT_EQ(cold.getnpages(), 0u);
    EXPECT_FALSE(cold.isloaded());
}

} // namespace brm
