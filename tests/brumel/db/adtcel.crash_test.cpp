// Crash injection over the cell heap file: one scripted workload of several
// commits is cut off at every write the heap makes, in three ways: the
// write fails and the file takes nothing more (the workload run again up to
// that write); the process ends there; or the power goes just after it, so
// that only what was synced survives (the last two built from the writes
// and syncs of one recorded run). The reopened file must hold exactly the
// last commit whose header switch was written (after a power loss, the one
// before it when that write was not synced yet), and take a further commit.
#include "brumel/db/adtcel.h"

#include "support/crashseam.h"
#include "support/diskfile.h"

#include <map>

namespace brm {

namespace {

// What a commit holds: per root the slot's spot and the bytes written to it.
using snapshot_t = std::map<xword_t, std::pair<ucard_t, std::string>>;

struct reference_t {
    std::vector<snapshot_t> commits;
    // The write count when each commit's switch was written.
    std::vector<int> switches;
    // The run's operations, the heap's closing included, and its writes.
    std::vector<fileop_s> record;
    int writes = 0;
};

std::string pattern(xword_t round, xword_t item, size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((round * 31 + item * 7 + i * 13) & 0xFF);
    return s;
}

bool put(cellar_t& h, ucard_t spot, const std::string& s)
{
    xword_t count = xword_t(s.size());
    return h.writebuffer(spoff_t(spot, 0), buffer_t(s.data(), count), count) && count == s.size();
}

// Allocates, writes, frees, moves and commits over six rounds; the third
// round adds a block that takes the file past the first legend's 1,024
// pages, the fifth frees it. Stops at the first failure.
bool workload(cellar_t& h, const crashseam_t& seam, reference_t* ref)
{
    if (!h.createopen(true, 0))
        return false;
    snapshot_t live;
    if (ref) {
        ref->commits.push_back(live);
        ref->switches.push_back(seam.writes);
    }
    const xword_t sizes[] = {1, 16, 17, 100, 1000, 5000, 32768, 32769, 70000};
    for (xword_t r = 0; r < 6; ++r) {
        for (xword_t i = 0; i < 5; ++i) {
            const xword_t root = 1 + (r * 5 + i) % 12;
            const xword_t n = sizes[(r * 5 + i) % 9];
            const ucard_t spot = h.allocate(n);
            const std::string bytes = pattern(r, i, std::min<size_t>(n, 3000));
            if (spot == cellar_t::nilspot || !put(h, spot, bytes))
                return false;
            if (live.count(root)) {
                ucard_t old = live[root].first;
                if (!h.deallocate(old))
                    return false;
            }
            h.setroot(root, spot);
            live[root] = {spot, bytes};
        }
        const xword_t moved = 1 + (r * 3) % 12;
        if (live.count(moved)) {
            ucard_t spot = live[moved].first;
            if (!h.reallocate(spot, 200 + r * 1000, true))
                return false;
            const std::string bytes = pattern(r, 99, 200);
            if (!put(h, spot, bytes))
                return false;
            h.setroot(moved, spot);
            live[moved] = {spot, bytes};
        }
        if (r == 2) {
            const ucard_t big = h.allocate(1020 * 65536);
            const std::string bytes = pattern(r, 77, 64);
            if (big == cellar_t::nilspot || !put(h, big, bytes))
                return false;
            h.setroot(20, big);
            live[20] = {big, bytes};
        }
        if (r == 4) {
            ucard_t big = live[20].first;
            if (!h.deallocate(big))
                return false;
            h.setroot(20, 0);
            live.erase(20);
        }
        if (!h.commit())
            return false;
        if (ref) {
            ref->commits.push_back(live);
            ref->switches.push_back(seam.writes);
        }
    }
    return true;
}

} // namespace

class CellarCrash : public DiskFileTest {
protected:
    CellarCrash() : DiskFileTest(ramfolder()) {}

    // The reopened file holds exactly one of the commits and takes another.
    void expectcommit(const std::string& name, const std::vector<const snapshot_t*>& allowed,
                      const std::string& what)
    {
        const snapshot_t* found = nullptr;
        {
            cellar_t h(fs, fileat(name), 0);
            ASSERT_TRUE(h.createopen(true, 0)) << what;
            for (const snapshot_t* c : allowed)
                if (!found && sameroots(h, *c))
                    found = c;
            ASSERT_NE(found, nullptr) << what << ": the roots are of no allowed commit";
            const snapshot_t& want = *found;
            expectroots(h, want, what);
            ASSERT_TRUE(h.setroot(30, 77)) << what;
            const ucard_t s = h.allocate(40);
            ASSERT_NE(s, cellar_t::nilspot) << what;
            ASSERT_TRUE(put(h, s, "after the crash")) << what;
            h.setroot(31, s);
            ASSERT_TRUE(h.commit()) << what;
            ASSERT_TRUE(h.close()) << what;
        }
        cellar_t h(fs, fileat(name), 0);
        ASSERT_TRUE(h.open(false, 0)) << what;
        EXPECT_EQ(h.getroot(30), 77u) << what;
        expectroots(h, *found, what);
        buffer_t b;
        xword_t n = 15;
        ASSERT_TRUE(h.readbuffer(spoff_t(h.getroot(31), 0), b, n)) << what;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.gethdl()), n), "after the crash") << what;
    }

    static bool sameroots(cellar_t& h, const snapshot_t& c)
    {
        for (xword_t root = 1; root <= 20; ++root) {
            const auto it = c.find(root);
            if (h.getroot(root) != (it == c.end() ? 0 : it->second.first))
                return false;
        }
        return true;
    }

    static void expectroots(cellar_t& h, const snapshot_t& want, const std::string& what)
    {
        for (xword_t root = 1; root <= 20; ++root) {
            const auto it = want.find(root);
            if (it == want.end()) {
                EXPECT_EQ(h.getroot(root), 0u) << what << " root " << root;
                continue;
            }
            ASSERT_EQ(h.getroot(root), it->second.first) << what << " root " << root;
            buffer_t b;
            xword_t n = xword_t(it->second.second.size());
            ASSERT_TRUE(h.readbuffer(spoff_t(it->second.first, 0), b, n)) << what << " root " << root;
            ASSERT_EQ(std::string(reinterpret_cast<const char*>(b.gethdl()), n), it->second.second)
                << what << " root " << root;
        }
    }

    reference_t reference()
    {
        reference_t ref;
        crashseam_t seam;
        std::filesystem::remove(dir.at("heap.cel"));
        {
            seamguard_t guard(seam);
            cellar_t h(fs, fileat("heap.cel"), 0);
            EXPECT_TRUE(workload(h, seam, &ref));
            EXPECT_TRUE(h.close());
        }
        ref.record = std::move(seam.ops);
        ref.writes = seam.writes;
        return ref;
    }

    // The commit in force after a cut at write k: the last whose switch
    // was written before it (none: the file is made anew, with no roots).
    static const snapshot_t& expected(const reference_t& ref, int k)
    {
        size_t done = 0;
        while (done < ref.switches.size() && ref.switches[done] < k)
            ++done;
        return ref.commits[done == 0 ? 0 : done - 1];
    }

    // Cuts at every write: a failing write in a run of its own up to the
    // last commit, the other ways over the whole recorded run.
    void runcut(cut_t mode, kept_t kept = kept_t::none)
    {
        const reference_t ref = reference();
        ASSERT_EQ(ref.commits.size(), 7u);
        const int total = ref.switches.back();
        ASSERT_GT(total, 40);
        const auto check = [&](int k) {
            // A power loss just after the switch's write may keep it or not.
            std::vector<const snapshot_t*> allowed{&expected(ref, k)};
            if (mode == cut_t::power)
                allowed.push_back(&expected(ref, k + 1));
            expectcommit("heap.cel", allowed, "cut at write " + std::to_string(k));
        };
        if (mode != cut_t::fail) {
            int cuts = 0;
            replaycuts(ref.record, dir.at("heap.cel"), mode, kept, [&](int k) {
                ++cuts;
                check(k);
            });
            EXPECT_EQ(cuts, ref.writes);
            return;
        }
        for (int k = 1; k <= total; ++k) {
            const std::string what = "cut at write " + std::to_string(k);
            std::filesystem::remove(dir.at("heap.cel"));
            crashseam_t seam(k);
            failrun(seam, [&] {
                cellar_t h(fs, fileat("heap.cel"), 0);
                EXPECT_FALSE(workload(h, seam, nullptr)) << what;
            }, what);
            EXPECT_TRUE(seam.follows(ref.record)) << what;
            ASSERT_NO_FATAL_FAILURE(check(k));
        }
    }
};

TEST_F(CellarCrash, WriteFailsAndTheFileTakesNothingMore) { runcut(cut_t::fail); }

TEST_F(CellarCrash, ProcessEndsAtTheWrite) { runcut(cut_t::stop); }

TEST_F(CellarCrash, PowerLossKeepsOnlySyncedWrites)
{
    for (kept_t kept : {kept_t::none, kept_t::bootonly, kept_t::allbutboot}) {
        SCOPED_TRACE(int(kept));
        runcut(cut_t::power, kept);
    }
}

} // namespace brm
