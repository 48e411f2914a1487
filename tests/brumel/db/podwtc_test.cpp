// Tests of the page cache: the assignment budget, hits that keep a page as
// it was, eviction of the least recently used page, flushing one version up
// to the cursor, releasing and dropping pages, and shared handles refused.
#include "brumel/db/poddbs.db.h"
#include "brumel/db/podwtc.h"

#include "support/common.h"
#include "support/database.h"

#include <set>

namespace brm {

class WatCacheTest : public DatabaseTest {
protected:
    WatCacheTest() : DatabaseTest("c.db", "") {}
    void SetUp() override
    {
        DatabaseTest::SetUp();
        c.populate(tid_watpage, 4, 8);
    }
    dbase_t& b() { return db.getobjref(); }
    // The page of a fresh vpage, filled with free places and valid.
    watpage_t& fresh(const pos_t& vpage, watdir_t& dir)
    {
        watpage_t& p = c.assign(vpage, true, b(), dir, retired);
        xword_t added = 0;
        p.attachall(pos_t::nil(), added);
        p.validate();
        return p;
    }
    // The page positions of the valid pages held by the cache, each once.
    void expectdistinct()
    {
        std::set<ucard_t> seen;
        pos_t at = c.gethead();
        for (xword_t i = 0; i < c.getcount(); ++i, c.movenext(at, true)) {
            const watpage_t& p = c.getpageat(at);
            const pos_t vp = p.getvpage();
            if (p.isvalid()) {
                EXPECT_TRUE(seen.insert(vp.getascard()).second) << "position held twice";
            }
        }
    }
    spotlist_t retired;
    watcache_t c;
};

// populate makes page objects of the given capacity; the budget allows n
// assignments, the next raises 0x8000001E with the cache's stem.
TEST_F(WatCacheTest, PopulateAndBudget)
{
    EXPECT_EQ(c.getcount(), 8u);
    EXPECT_EQ(c.getcursor(), c.gethead());
    EXPECT_EQ(c.getpageat(c.gethead()).getrank(), 4u);
    EXPECT_TRUE(c.getpageat(c.gethead()).getvpage().isnil());
    watdir_t dir(0, 0);
    ASSERT_TRUE(c.initassign(2));
    const pos_t a = dir.map(b());
    fresh(a, dir);
    c.assign(a, false, b(), dir, retired);
    EXPECT_EQ(c.getbudget(), 0u);
    std::string stem;
    EXPECT_EQ(codeof([&] { c.assign(a, false, b(), dir, retired); }, &stem), err::noroom);
    EXPECT_EQ(stem, "podwtc");
    c.depopulate();
    EXPECT_FALSE(c.ispopulated());
}

// A hit returns the page as it was and moves it to the head; the ninth
// distinct page evicts the least recently used one, writing it first.
TEST_F(WatCacheTest, HitsAndEviction)
{
    watdir_t dir(0, 0);
    c.initassign(20);
    std::vector<pos_t> vp;
    for (int i = 0; i < 8; ++i) {
        vp.push_back(dir.map(b()));
        watpage_t& p = fresh(vp.back(), dir);
        EXPECT_EQ(p.getvpage(), vp.back());
    }
    expectdistinct();
    // Touch page 0 so that page 1 is now the least recently used.
    watpage_t& hit = c.assign(vp[0], false, b(), dir, retired);
    EXPECT_TRUE(hit.isvalid()) << "a hit is not read again";
    EXPECT_EQ(c.getpageat(c.gethead()).getvpage(), vp[0]);
    EXPECT_EQ(dir.getinfo().nreads, 0u);
    EXPECT_EQ(dir.getinfo().nwrites, 0u);

    vp.push_back(dir.map(b()));
    watpage_t& ninth = c.assign(vp.back(), true, b(), dir, retired);
    EXPECT_FALSE(ninth.isvalid());
    EXPECT_EQ(ninth.getvpage(), vp.back());
    EXPECT_EQ(dir.getinfo().nwrites, 1u) << "the evicted page was written";
    watpage_t back(4, vp[1]);
    EXPECT_TRUE(dir.readpage(back, b())) << "page 1 was the one evicted";
    EXPECT_EQ(back.getcount(), 4u);
    watpage_t& again = c.assign(vp[0], false, b(), dir, retired);
    EXPECT_TRUE(again.isvalid()) << "page 0 is still held";
    expectdistinct();
}

// flush writes and releases the pages of one version only, walking no
// further than the cursor; discard releases without writing.
TEST_F(WatCacheTest, FlushAndDiscard)
{
    watdir_t v0(0, 0);
    watdir_t v1(1, 0);
    c.initassign(8);
    const pos_t a = v0.map(b());
    const pos_t bb = v0.map(b());
    const pos_t x = v1.map(b());
    fresh(a, v0);
    fresh(x, v1);
    fresh(bb, v0);
    ASSERT_TRUE(c.flush(v0, b(), retired));
    EXPECT_EQ(v0.getinfo().nwrites, 2u);
    EXPECT_EQ(v1.getinfo().nwrites, 0u);
    c.initassign(8);
    EXPECT_TRUE(c.assign(x, false, b(), v1, retired).isvalid()) << "the other version's page stays";
    EXPECT_FALSE(c.assign(a, false, b(), v0, retired).isvalid()) << "flushed pages are released";
    ASSERT_TRUE(c.flush(v0, b(), retired));
    EXPECT_EQ(v0.getinfo().nwrites, 2u) << "an invalid page is not written";

    c.discard(v1);
    c.initassign(8);
    EXPECT_FALSE(c.assign(x, false, b(), v1, retired).isvalid());
    EXPECT_EQ(v1.getinfo().nwrites, 0u);

    // A failed write stops the flush, the page left dirty and valid.
    watpage_t& p = fresh(v1.map(b()), v1);
    dbase_p nows;
    nows = dbase_t();
    EXPECT_FALSE(c.flush(v1, nows.getobjref(), retired));
    EXPECT_TRUE(p.isvalid());
    EXPECT_TRUE(p.isdirty());
}

// unassign releases a held page behind the cursor and refuses one that is
// not held; a handle shared by a copy of the cache is refused.
TEST_F(WatCacheTest, UnassignAndSharedHandles)
{
    watdir_t dir(0, 0);
    c.initassign(8);
    const pos_t a = dir.map(b());
    watpage_t& p = fresh(a, dir);
    watpage_t stranger(4, watdir_t::makevpage(0, 5));
    EXPECT_EQ(codeof([&] { c.unassign(stranger); }), err::bounds);
    c.unassign(p);
    EXPECT_FALSE(p.isvalid());
    EXPECT_EQ(c.getpageat(c.gettail()).getvpage(), a);

    watcache_t copy(c);
    std::string stem;
    EXPECT_EQ(codeof([&] { c.getpageat(c.gethead()); }, &stem), err::inuse);
    EXPECT_EQ(stem, "podwtc");
}

// Unmapping a page drops its object unwritten, so a page slot mapped again
// never has two page objects and the old one cannot overwrite its cell.
TEST_F(WatCacheTest, UnmappedPageIsDropped)
{
    watdir_t dir(0, 0);
    c.initassign(20);
    const pos_t a = dir.map(b());
    const pos_t gone = dir.map(b());
    const pos_t z = dir.map(b());
    fresh(a, dir);
    watpage_t& stale = fresh(gone, dir);
    fresh(z, dir);
    ASSERT_TRUE(dir.unmap(gone, b(), retired));
    c.drop(gone);
    EXPECT_TRUE(stale.getvpage().isnil());
    c.drop(gone); // nothing held: nothing happens

    const pos_t again = dir.map(b());
    ASSERT_EQ(again, gone);
    watpage_t& now = fresh(again, dir);
    pos_t next;
    now.detach(now.getvnode(0), 0, 1, next);
    now.setname(now.getvnode(0), text("new"));
    expectdistinct();
    ASSERT_TRUE(c.flush(dir, b(), retired));
    EXPECT_EQ(dir.getinfo().nwrites, 3u) << "pages a, z and the remapped one";
    watpage_t back(4, again);
    ASSERT_TRUE(dir.readpage(back, b()));
    EXPECT_EQ(plain(back.getname(back.getvnode(0))), "new");
}

} // namespace brm
