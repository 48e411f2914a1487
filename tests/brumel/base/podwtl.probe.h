// Test helpers of the page graph: a graph class that can see its current
// directory and its cache, and a fixture holding one database in a
// workspace file of a temporary folder, reopened on demand.
#pragma once

#include "support/common.h"
#include "support/diskfile.h"

#include "brumel/base/poddbs.db.h"
#include "brumel/base/podwtl.h"
#include "podtbl.probe.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace brm {

class wattleprobe_t : public wattle_t {
public:
    using wattle_t::wattle_t;

    xword_t npages() { return getcurd().getnpages(); }
    xword_t freehead() { return getcurd().getfreehead(); }
    const pos_t& availhead() { return getcurd().getavail(); }
    xword_t budget() const { return getcache().getbudget(); }
    ucard_t pagetablespot() { return getcurd().getpagespot(); }
    ucard_t pagespot(xword_t page) { return getcurd().query(watdir_t::makevpage(getcurd().getverid(), page)); }
    // No page position is held by two valid page objects of the cache (an
    // invalid one is never written nor found).
    bool cacheisunique()
    {
        watcache_t& c = const_cast<watcache_t&>(getcache());
        std::set<ucard_t> seen;
        for (pos_t at = c.gethead(); at.isnotnil(); at = c.peepnext(at, true)) {
            const watpage_t& p = c.getpageat(at);
            if (!p.isvalid())
                continue;
            if (!seen.insert(p.getvpage().getascard()).second)
                return false;
        }
        return true;
    }
};

// f raises code from the source file of stem.
template <class F>
::testing::AssertionResult raises(F f, const char* stem, xword_t code)
{
    try {
        f();
    } catch (const error_t& e) {
        if (e.geterrcode() == code && std::string(e.getfilename()) == stem)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "raised " << std::hex << e.geterrcode() << " from "
                                             << e.getfilename();
    }
    return ::testing::AssertionFailure() << "nothing raised";
}

class WattleBase : public DiskFileTest {
protected:
    void SetUp() override
    {
        DiskFileTest::SetUp();
        ws = workspace_t(fs, fileat("g.db"), 0);
        db = dbase_t(ws, text("db"), text("k"));
        ASSERT_EQ(db->createdbase(tablecinfo_t()), 10u);
    }
    // The file closed and opened again, writable or not.
    void reopen(bool writable = true)
    {
        db->closetable();
        ASSERT_TRUE(ws->close());
        ws = workspace_t(fs, fileat("g.db"), 0);
        db = dbase_t(ws, text("db"), text("k"));
        tableoinfo_t oi;
        oi.dbaseid = 10;
        oi.writable = writable;
        ASSERT_TRUE(db->open(oi));
    }
    static wattlecinfo_t cinfo(xword_t rank, xword_t extra = 0)
    {
        wattlecinfo_t ci;
        ci.rank = rank;
        ci.extrabufs = extra;
        return ci;
    }
    // The header spot the catalogue holds for a graph named name; 0 when
    // it has none.
    ucard_t entryof(const char* name)
    {
        union_t data;
        if (db->findfirst(rvalue_t(oid_t(text(name), tid_wattle)), data).isnil())
            return 0;
        ucard_t spot = 0;
        data.getvalue(lvalue_t(spot), false);
        return spot;
    }
    workspace_p ws;
    dbase_p db;
};

} // namespace brm
