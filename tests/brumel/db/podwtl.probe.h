// Test helpers of the page graph: a graph class that can see its current
// directory and its cache, and the fixture of the graph tests over the
// common database fixture.
#pragma once

#include "support/common.h"
#include "support/database.h"

#include "brumel/db/poddbs.db.h"
#include "brumel/db/podwtl.h"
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

class WattleBase : public DatabaseTest {
protected:
    WattleBase() : DatabaseTest("g.db", "k") {}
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
};

} // namespace brm
