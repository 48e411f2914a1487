// Crash injection over two databases of one workspace whose tables are
// changed and committed alternately: the workload runs once for every write
// it makes, that write and every later one failing. Each database must then
// reopen at its last commit or at the one that was being made, and every
// cell its stored structures name must be in use in the committed heap.
#include "brumel/base/poddbs.db.h"

#include "brumel/platform/osio.h"
#include "support/common.h"
#include "support/diskfile.h"

#include <array>
#include <optional>

namespace brm {

namespace {

// Counts writes and fails the k-th and every operation after it.
struct failseam_t {
    int k = 0;
    int writes = 0;
    bool dead = false;

    static bool see(void* ctx, detail::fileop_t op, int, ucard_t, const void*, ucard_t)
    {
        auto& s = *static_cast<failseam_t*>(ctx);
        if (s.dead)
            return false;
        if (op == detail::fileop_t::write && ++s.writes == s.k) {
            s.dead = true;
            return false;
        }
        return true;
    }
};

class seamguard_t {
public:
    explicit seamguard_t(failseam_t& s) { detail::setfileseam(&failseam_t::see, &s); }
    ~seamguard_t() { detail::setfileseam(nullptr, nullptr); }
};

// What a reopened database shows of its versions.
struct state_t {
    xword_t verct = 0;
    xword_t verno = 0;
    xword_t lastverid = 0;
    bool operator==(const state_t&) const = default;
};

state_t stateof(const dbase_t& d)
{
    return {d.getverct(), d.getverno(), d.getlastverid()};
}

// Per database: the state of its last commit that returned, and the state
// of a commit that was being made when the run stopped.
struct history_t {
    std::optional<state_t> done;
    std::optional<state_t> trying;
};

} // namespace

class DbaseCrash : public DiskFileTest {
protected:
    // Makes databases 10 and 11 and changes and commits them in turn, each
    // change making or deleting versions (so cells are copied, replaced and
    // given up). False at the first failure, reported or raised (a header
    // that moves while its auth record cannot be written raises).
    bool workload(std::array<history_t, 2>& h)
    {
        try {
            return steps(h);
        } catch (const error_t& e) {
            return e.geterrcode() != err::failed ? throw : false;
        }
    }
    bool steps(std::array<history_t, 2>& h)
    {
        workspace_p w;
        w = workspace_t(fs, fileat("x.db"), 0);
        std::array<dbase_p, 2> d;
        for (dbase_p& one : d)
            one = dbase_t(w, text("db"), text(""));
        auto commit = [&](size_t i) {
            h[i].trying = stateof(d[i].getobj());
            if (!d[i]->commitupdates())
                return false;
            h[i].done = h[i].trying;
            h[i].trying.reset();
            return true;
        };
        for (size_t i = 0; i < 2; ++i) {
            tablecinfo_t ci;
            if (d[i]->createdbase(ci) != 10 + i || !commit(i))
                return false;
        }
        for (xword_t r = 0; r < 6; ++r) {
            const size_t i = r % 2;
            dbase_t& t = d[i].getobjref();
            const xword_t v = t.createversion(t.getverno());
            if (v == table_t::noversion || !t.selectversion(v))
                return false;
            if (t.getverct() > 2 && !t.deleteversion(0))
                return false;
            if (!commit(i))
                return false;
        }
        return true;
    }

    // Every cell the database's stored structures name is in use: the auth
    // record, the header, the version table, each version's inode table
    // and node cells.
    static void expectcells(workspace_t& w, dbase_t& d, const std::string& what)
    {
        const ucard_t auth = w.getlocation(d.getdbaseid());
        EXPECT_NE(w.getsizeof(auth), 0u) << what;
        EXPECT_NE(w.getsizeof(d.gettablespot()), 0u) << what;
        packetbuf_t hdr;
        xword_t count = w.getsizeof(d.gettablespot());
        ASSERT_TRUE(w.readpacket(spoff_t(d.gettablespot(), 0), hdr, count)) << what;
        tblhdr_t h;
        xword_t pos = 0;
        ASSERT_TRUE(h.unpack(hdr, pos)) << what;
        ASSERT_NE(w.getsizeof(h.vtablespot), 0u) << what;
        packetbuf_t vt(bo_little);
        count = w.getsizeof(h.vtablespot);
        ASSERT_TRUE(w.readpacket(spoff_t(h.vtablespot, 0), vt, count)) << what;
        vector_t dirs;
        pos = 0;
        ASSERT_TRUE(unpackvtable(dirs, h.verct, vt, pos)) << what;
        for (xword_t n = 0; n < h.verct; ++n) {
            tbldir_t& dir = dirs.geteltref(n);
            ASSERT_TRUE(dir.readinodes(d)) << what << " version " << n;
            for (xword_t i = 0; i < dir.getinodect(); ++i) {
                const ucard_t spot = *static_cast<const ucard_t*>(dir.geteltat(i).getas(tid_ucard));
                EXPECT_NE(w.getsizeof(spot), 0u) << what << " version " << n << " node " << i;
            }
        }
    }
};

TEST_F(DbaseCrash, EveryWriteFailing)
{
    std::array<history_t, 2> full;
    failseam_t count;
    {
        seamguard_t g(count);
        ASSERT_TRUE(workload(full));
    }
    const int total = count.writes;
    ASSERT_GT(total, 20);
    for (int k = 1; k <= total; ++k) {
        const std::string what = "write " + std::to_string(k);
        std::filesystem::remove(dir.at("x.db"));
        std::array<history_t, 2> h;
        failseam_t seam;
        seam.k = k;
        {
            // The last writes are the closing save's, after the workload.
            seamguard_t g(seam);
            workload(h);
        }
        workspace_p w;
        w = workspace_t(fs, fileat("x.db"), 0);
        for (size_t i = 0; i < 2; ++i) {
            dbase_p d;
            d = dbase_t(w, text("db"), text(""));
            tableoinfo_t oi;
            oi.dbaseid = 10 + i;
            if (!d->open(oi)) {
                EXPECT_FALSE(h[i].done.has_value()) << what << ": database " << 10 + i << " was committed";
                continue;
            }
            const state_t s = stateof(d.getobj());
            EXPECT_TRUE((h[i].done && s == *h[i].done) || (h[i].trying && s == *h[i].trying))
                << what << ": database " << 10 + i << " at " << s.verct << "/" << s.verno << "/" << s.lastverid;
            expectcells(w.getobjref(), d.getobjref(), what + " database " + std::to_string(10 + i));
        }
    }
}

} // namespace brm
