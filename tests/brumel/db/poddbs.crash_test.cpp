// Crash injection over one workspace: two databases whose versions are
// changed and committed alternately, and a table in each of two databases,
// filled, emptied and committed alternately. Each workload is cut at every
// write it makes in the seam's three ways: the write and every later one
// failing (the workload run again up to that write), the process ending
// there, the power going with only the synced writes kept (the last two
// built from the writes and syncs of one recorded run). Each database and
// each table must then reopen at its last commit or at the one that was
// being made, and every cell their stored structures name must be in use
// in the committed heap.
#include "brumel/db/poddbs.db.h"

#include "brumel/db/podtbl.probe.h"
#include "support/common.h"
#include "support/crashseam.h"
#include "support/diskfile.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <set>

namespace brm {

namespace {

// What a reopened database or table shows of its versions and its items.
struct state_t {
    xword_t verct = 0;
    xword_t verno = 0;
    xword_t lastverid = 0;
    std::vector<std::pair<int32_t, int32_t>> items;
    bool operator==(const state_t&) const = default;
};

state_t stateof(table_t& t)
{
    state_t s{t.getverct(), t.getverno(), t.getlastverid(), {}};
    if (t.getkeytid() == tid_int4) {
        union_t k, d;
        for (pospos_t c = t.movefirst(k, d); c.isnotnil(); t.movenext(c, k, d))
            s.items.emplace_back(asi4(k), asi4(d));
    }
    return s;
}

// One commit of a watched object: what it stores, and the write count
// before it began and after it returned.
struct commit_s {
    size_t who;
    state_t state;
    int from;
    int to;
};

// The commits of a whole run without a cut, in order.
using history_t = std::vector<commit_s>;

// What an object may show after a cut at write k: the last commit whose
// writes all came before k, or the one that write k belongs to.
struct expect_s {
    std::optional<state_t> done;
    std::optional<state_t> trying;
};

expect_s expected(const history_t& h, size_t who, int k)
{
    expect_s e;
    for (const commit_s& c : h) {
        if (c.who != who)
            continue;
        if (c.to < k)
            e.done = c.state;
        else if (c.from < k)
            e.trying = c.state;
    }
    return e;
}

// Records each commit of a watched object, while the seam counts the writes.
class recorder_t {
public:
    recorder_t(const crashseam_t& seam, history_t* h) : m_seam(seam), m_history(h) {}

    bool commit(size_t who, table_t& t, const std::function<bool()>& op)
    {
        const int from = m_seam.writes;
        if (!op())
            return false;
        if (m_history)
            m_history->push_back({who, stateof(t), from, m_seam.writes});
        return true;
    }

private:
    const crashseam_t& m_seam;
    history_t* m_history;
};

} // namespace

class DbaseCrashFixture : public DiskFileTest {
protected:
    DbaseCrashFixture() : DiskFileTest(ramfolder()) {}

    using workload_t = bool (DbaseCrashFixture::*)(recorder_t&);

    // Runs a workload, false at the first failure, reported or raised (a
    // header that moves while its auth record cannot be written raises).
    bool run(workload_t w, recorder_t& r)
    {
        try {
            return (this->*w)(r);
        } catch (const error_t& e) {
            return e.geterrcode() != err::failed ? throw : false;
        }
    }

    std::array<dbase_p, 2> makedbases(workspace_p& w)
    {
        w = workspace_t(fs, fileat("x.db"), 0);
        std::array<dbase_p, 2> d;
        for (dbase_p& one : d)
            one = dbase_t(w, text("db"), text(""));
        return d;
    }

public:
    // The workloads. Makes databases 10 and 11 and changes and commits them
    // in turn, each change making or deleting versions (so cells are
    // copied, replaced and given up).
    bool versions(recorder_t& r)
    {
        workspace_p w;
        std::array<dbase_p, 2> d = makedbases(w);
        for (size_t i = 0; i < 2; ++i)
            if (!r.commit(i, d[i].getobjref(),
                          [&] { return d[i]->createdbase(tablecinfo_t{}) == 10 + i && d[i]->commitupdates(); }))
                return false;
        for (xword_t round = 0; round < 6; ++round) {
            const size_t i = round % 2;
            dbase_t& t = d[i].getobjref();
            const xword_t v = t.createversion(t.getverno());
            if (v == table_t::noversion || !t.selectversion(v))
                return false;
            if (t.getverct() > 2 && !t.deleteversion(0))
                return false;
            if (!r.commit(i, t, [&] { return t.commitupdates(); }))
                return false;
        }
        return true;
    }

    // Makes databases 10 and 11 with a table of rank 7 in each, then fills,
    // empties and commits the tables in turn: nodes split and merge, so
    // node cells are written anew and given up; one table begins an update
    // transaction (a copy of every node) and cancels it later.
    bool tables(recorder_t& r)
    {
        workspace_p w;
        std::array<dbase_p, 2> d = makedbases(w);
        for (size_t i = 0; i < 2; ++i)
            if (d[i]->createdbase(tablecinfo_t{}) != 10 + i || !d[i]->commitupdates())
                return false;
        std::array<std::unique_ptr<table_t>, 2> t;
        for (size_t i = 0; i < 2; ++i) {
            t[i] = std::make_unique<table_t>(text("t"), d[i]);
            // Nothing but the commits writes the table back.
            t[i]->setautoclose(false);
            if (!r.commit(2 + i, *t[i], [&] {
                    return t[i]->createtable(tablecinfo_t{}, tid_int4, tid_int4) && t[i]->commitupdates();
                }))
                return false;
        }
        for (int32_t round = 0; round < 6; ++round) {
            const size_t i = size_t(round) % 2;
            table_t& one = *t[i];
            if (round == 2 && !r.commit(2 + i, one, [&] { return one.beginupdates(); }))
                return false;
            for (int32_t k = 0; k < 40; ++k) {
                const int32_t key = (k * 17 + round * 5) % 60;
                const bool ok = round < 4 ? one.insert(rvalue_t(key), rvalue_t(round * 100 + k), true)
                                          : one.removekey(rvalue_t(key)) || !one.findkey(rvalue_t(key));
                if (!ok)
                    return false;
            }
            if (round == 4 && !one.cancelupdates())
                return false;
            if (!r.commit(2 + i, one, [&] { return one.commitupdates(); }))
                return false;
        }
        return true;
    }

protected:
    // Every cell the stored structures of a table (a database's too) name
    // is in use: the header, the version table, each version's inode table
    // and the cells of its mapped nodes (slots on the free chain name none).
    static void expectcells(workspace_t& w, dbase_t& d, const table_t& t, const std::string& what)
    {
        ASSERT_NE(w.getsizeof(t.gettablespot()), 0u) << what;
        packetbuf_t hdr;
        xword_t count = w.getsizeof(t.gettablespot());
        ASSERT_TRUE(w.readpacket(spoff_t(t.gettablespot(), 0), hdr, count)) << what;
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
            std::set<xword_t> free;
            for (xword_t x = dir.getfreehead(); x != 0 && x < dir.getinodect() && free.insert(x).second;)
                x = xword_t(*static_cast<const ucard_t*>(dir.geteltat(x).getas(tid_ucard)));
            for (xword_t i = 0; i < dir.getinodect(); ++i) {
                if (free.count(i))
                    continue;
                const ucard_t spot = *static_cast<const ucard_t*>(dir.geteltat(i).getas(tid_ucard));
                EXPECT_NE(w.getsizeof(spot), 0u) << what << " version " << n << " node " << i;
            }
        }
    }

    static void expectstate(const expect_s& e, const state_t& s, const std::string& what)
    {
        EXPECT_TRUE((e.done && s == *e.done) || (e.trying && s == *e.trying))
            << what << " at " << s.verct << "/" << s.verno << "/" << s.lastverid << " with " << s.items.size()
            << " items";
    }

    // After a cut at write k: each database, and each table when the
    // workload has them, opens at an allowed commit, or is missing when
    // none was made; their stored structures name only cells in use.
    void expectreopened(const history_t& h, int k, bool withtables, const std::string& what)
    {
        workspace_p w;
        w = workspace_t(fs, fileat("x.db"), 0);
        for (size_t i = 0; i < 2; ++i) {
            const std::string db = what + " database " + std::to_string(10 + i);
            dbase_p d;
            d = dbase_t(w, text("db"), text(""));
            tableoinfo_t oi;
            oi.dbaseid = 10 + i;
            const expect_s e = expected(h, withtables ? 2 + i : i, k);
            if (!d->open(oi)) {
                EXPECT_FALSE(e.done.has_value()) << db << " was committed";
                continue;
            }
            if (!withtables) {
                expectstate(e, stateof(d.getobjref()), db);
                ASSERT_NO_FATAL_FAILURE(expectcells(w.getobjref(), d.getobjref(), d.getobj(), db));
                EXPECT_NE(w->getsizeof(w->getlocation(d->getdbaseid())), 0u) << db << " auth record";
                continue;
            }
            table_t t(text("t"), d);
            if (!t.opentable(oi)) {
                EXPECT_FALSE(e.done.has_value()) << db << ": its table was committed";
                continue;
            }
            expectstate(e, stateof(t), db + " table");
            ASSERT_NO_FATAL_FAILURE(expectcells(w.getobjref(), d.getobjref(), d.getobj(), db));
            ASSERT_NO_FATAL_FAILURE(expectcells(w.getobjref(), d.getobjref(), t, db + " table"));
            t.closetable();
        }
    }

    // The workload once without a cut, recorded; then cut at each of its
    // writes, a failing write in a run of its own.
    void runcuts(workload_t work, bool withtables, cut_t mode, kept_t kept = kept_t::none)
    {
        history_t h;
        crashseam_t record;
        std::filesystem::remove(dir.at("x.db"));
        {
            seamguard_t g(record);
            recorder_t r(record, &h);
            ASSERT_TRUE(run(work, r));
        }
        const int total = record.writes;
        ASSERT_GT(total, 20);
        ASSERT_GE(h.size(), 8u);
        // The tables' commits hold items, so that a reopened table's are
        // compared with something.
        ASSERT_EQ(std::count_if(h.begin(), h.end(), [](const commit_s& c) { return !c.state.items.empty(); }),
                  withtables ? 7 : 0);
        if (mode != cut_t::fail) {
            int cuts = 0;
            replaycuts(record.ops, dir.at("x.db"), mode, kept, [&](int k) {
                ++cuts;
                expectreopened(h, k, withtables, "write " + std::to_string(k));
            });
            EXPECT_EQ(cuts, total);
            return;
        }
        for (int k = 1; k <= total; ++k) {
            const std::string what = "write " + std::to_string(k);
            std::filesystem::remove(dir.at("x.db"));
            crashseam_t seam(k);
            // The last writes are the closing save's, after the workload.
            failrun(seam, [&] {
                recorder_t r(seam, nullptr);
                run(work, r);
            }, what);
            EXPECT_TRUE(seam.follows(record.ops)) << what;
            ASSERT_NO_FATAL_FAILURE(expectreopened(h, k, withtables, what));
        }
    }
};

struct crashcase_s {
    const char* name;
    cut_t mode;
    kept_t kept;
};

std::ostream& operator<<(std::ostream& os, const crashcase_s& c) { return os << c.name; }

// The databases' versions, and the tables, each cut every way.
class DbaseCrash : public DbaseCrashFixture, public ::testing::WithParamInterface<crashcase_s> {};
class TableCrash : public DbaseCrashFixture, public ::testing::WithParamInterface<crashcase_s> {};

std::string crashname(const ::testing::TestParamInfo<crashcase_s>& p) { return p.param.name; }

TEST_P(DbaseCrash, VersionsReopenAtACommit)
{
    runcuts(&DbaseCrashFixture::versions, false, GetParam().mode, GetParam().kept);
}

TEST_P(TableCrash, TablesReopenAtACommit)
{
    runcuts(&DbaseCrashFixture::tables, true, GetParam().mode, GetParam().kept);
}

crashcase_s cuts[] = {{"WriteFails", cut_t::fail, kept_t::none},
                      {"ProcessEnds", cut_t::stop, kept_t::none},
                      {"PowerLossKeepsNone", cut_t::power, kept_t::none},
                      {"PowerLossKeepsBootPage", cut_t::power, kept_t::bootonly},
                      {"PowerLossKeepsAllButBoot", cut_t::power, kept_t::allbutboot}};

// The databases' versions take a few seconds a way; the tables' workload
// makes many more writes, so each of its ways is a suite of its own.
INSTANTIATE_TEST_SUITE_P(Cut, DbaseCrash, ::testing::ValuesIn(cuts), crashname);
INSTANTIATE_TEST_SUITE_P(WriteFails, TableCrash, ::testing::Values(cuts[0]), crashname);
INSTANTIATE_TEST_SUITE_P(ProcessEnds, TableCrash, ::testing::Values(cuts[1]), crashname);
INSTANTIATE_TEST_SUITE_P(PowerLossKeepsNone, TableCrash, ::testing::Values(cuts[2]), crashname);
INSTANTIATE_TEST_SUITE_P(PowerLossKeepsBootPage, TableCrash, ::testing::Values(cuts[3]), crashname);
INSTANTIATE_TEST_SUITE_P(PowerLossKeepsAllButBoot, TableCrash, ::testing::Values(cuts[4]), crashname);

} // namespace brm
