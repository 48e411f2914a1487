// A seeded random run of the table's changes, searches and walks against an
// ordered model, for ranks 7 and 207, unique keys and both duplicate orders,
// ascending and descending. Every step checks the counts and the values of
// the key it drew; the tree is checked whole (one walk of its nodes
// gathering its structure and its items) every few steps, after every
// commit, reopening, begin and cancel, and at the end, since that walk
// after every step would cost most of the run. The run commits, closes and
// reopens the table, and begins and cancels update transactions, and it
// fills and empties the table in turns so that roots split and collapse
// again and again. Each rank and sort order is a suite of its own. The seed
// is printed; TABLE_SEED reruns one.
#include "podtbl.probe.h"

#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <random>

namespace brm {
namespace {

using entry_t = probeitem_t;

// Keys with their values in stored order, and the states saved by the
// update transactions still open.
class model_t {
public:
    explicit model_t(xword_t seq) : m_seq(seq) {}

    bool insert(int32_t k, int32_t v, bool overwrite)
    {
        auto it = m_keys.find(k);
        if (it == m_keys.end()) {
            m_keys[k] = {v};
            return true;
        }
        std::vector<int32_t>& vs = it->second;
        if (m_seq == 0) {
            if (!overwrite)
                return false;
            vs = {v};
        } else if (m_seq == 1) {
            vs.insert(vs.begin(), v);
        } else {
            vs.push_back(v);
        }
        return true;
    }
    void insertkey(int32_t k, bool purge)
    {
        auto it = m_keys.find(k);
        if (it == m_keys.end())
            m_keys[k] = {};
        else if (purge)
            it->second.clear();
    }
    bool removekey(int32_t k) { return m_keys.erase(k) != 0; }
    bool removeone(int32_t k, bool first)
    {
        auto it = m_keys.find(k);
        if (it == m_keys.end())
            return false;
        std::vector<int32_t>& vs = it->second;
        if (vs.size() <= 1)
            m_keys.erase(it);
        else
            vs.erase(first ? vs.begin() : std::prev(vs.end()));
        return true;
    }
    // The removal through a cursor at value index at of a present key.
    bool removeat(int32_t k, size_t at, xword_t keyopt)
    {
        std::vector<int32_t>& vs = m_keys.at(k);
        if (vs.size() >= 2) {
            vs.erase(vs.begin() + long(at));
            return true;
        }
        switch (keyopt) {
        case ko_empty:
            vs.clear();
            return true;
        case ko_remove:
            m_keys.erase(k);
            return true;
        case ko_keep:
            return true;
        default:
            return false;
        }
    }
    std::vector<int32_t>* find(int32_t k)
    {
        auto it = m_keys.find(k);
        return it == m_keys.end() ? nullptr : &it->second;
    }
    const std::vector<int32_t>* find(int32_t k) const { return const_cast<model_t*>(this)->find(k); }
    std::optional<int32_t> searchmin(int32_t q) const { return at(m_keys.lower_bound(q)); }
    std::optional<int32_t> keysucc(int32_t q) const { return at(m_keys.upper_bound(q)); }
    std::optional<int32_t> searchmax(int32_t q) const { return before(m_keys.upper_bound(q)); }
    std::optional<int32_t> keypred(int32_t q) const { return before(m_keys.lower_bound(q)); }
    // The ranged forms: the smallest or largest key within lo .. hi.
    std::optional<int32_t> searchmin(int32_t lo, int32_t hi) const
    {
        const std::optional<int32_t> k = searchmin(lo);
        return k && *k <= hi ? k : std::nullopt;
    }
    std::optional<int32_t> searchmax(int32_t lo, int32_t hi) const
    {
        const std::optional<int32_t> k = searchmax(hi);
        return k && *k >= lo ? k : std::nullopt;
    }
    // A present key near q (q itself when the model is empty).
    int32_t near(int32_t q) const
    {
        const std::optional<int32_t> k = searchmin(q);
        return k ? *k : keypred(q).value_or(q);
    }

    std::vector<entry_t> entries(bool ascending) const
    {
        std::vector<entry_t> out;
        const auto add = [&](const std::pair<const int32_t, std::vector<int32_t>>& e) {
            if (e.second.empty())
                out.emplace_back(e.first, std::nullopt);
            for (const int32_t v : e.second)
                out.emplace_back(e.first, v);
        };
        if (ascending)
            for (const auto& e : m_keys)
                add(e);
        else
            for (auto it = m_keys.rbegin(); it != m_keys.rend(); ++it)
                add(*it);
        return out;
    }
    xword_t keycount() const { return xword_t(m_keys.size()); }
    xword_t valuecount() const
    {
        size_t n = 0;
        for (const auto& e : m_keys)
            n += e.second.size();
        return xword_t(n);
    }

    // Update transactions: begin saves the state, cancel returns to it.
    size_t depth() const { return m_saved.size(); }
    void begin() { m_saved.push_back(m_keys); }
    bool cancel()
    {
        if (m_saved.empty())
            return false;
        m_keys = std::move(m_saved.back());
        m_saved.pop_back();
        return true;
    }

private:
    using map_t = std::map<int32_t, std::vector<int32_t>>;
    std::optional<int32_t> at(map_t::const_iterator it) const
    {
        return it == m_keys.end() ? std::nullopt : std::optional<int32_t>(it->first);
    }
    std::optional<int32_t> before(map_t::const_iterator it) const
    {
        return it == m_keys.begin() ? std::nullopt : std::optional<int32_t>(std::prev(it)->first);
    }

    xword_t m_seq;
    map_t m_keys;
    std::vector<map_t> m_saved;
};

struct runcase_s {
    xword_t extra;   // the rank is extra + 7
    xword_t sort;    // 1 ascending, 2 descending
    xword_t seq;     // duplicate order
    int32_t range;   // keys 0 .. range - 1
    xword_t high;    // the run turns to emptying above this many keys
    xword_t low;     // and back to filling below this many
    xword_t extrabufs; // node buffers past the least 8
    int steps;
    // A budget of a few nodes rather than the default: misses evict, few
    // evicted nodes stay parked, and look-ups read the leaves they miss
    // where the file holds them.
    bool smallcache = false;
};

std::ostream& operator<<(std::ostream& os, const runcase_s& c)
{
    return os << "rank " << c.extra + 7 << " sort " << c.sort << " seq " << c.seq
              << (c.smallcache ? " small cache" : "");
}

std::string seqname(const ::testing::TestParamInfo<runcase_s>& p)
{
    static const char* const names[] = {"Unique", "NewestFirst", "OldestFirst"};
    return names[p.param.seq];
}

// The operations of a step, drawn by weight; the weights depend on whether
// the run is filling or emptying the table. Transactions are rare and
// short, since a cancel takes the table back to where its transaction began.
enum op_t {
    op_insert, op_insertkey, op_removekey, op_removeone, op_removeat, op_update, op_prune, op_replace,
    op_search, op_walk, op_commit, op_reopen, op_begin, op_cancel, op_count
};
constexpr int fillweights[op_count] = {300, 25, 20, 20, 20, 15, 10, 15, 40, 25, 5, 3, 1, 1};
constexpr int emptyweights[op_count] = {50, 10, 200, 60, 60, 15, 10, 15, 40, 25, 5, 3, 1, 1};

// Steps between whole checks of the tree.
constexpr int wholeevery = 32;

// Names the step that raised: a tree spoilt since the last whole check can
// make the table raise first, and the exception leaves the test body
// without saying where.
class stepguard_t {
public:
    explicit stepguard_t(const std::string& why) : m_why(why) {}
    ~stepguard_t()
    {
        if (std::uncaught_exceptions() > m_pending)
            ADD_FAILURE() << m_why << ": raised";
    }

private:
    const std::string& m_why;
    const int m_pending = std::uncaught_exceptions();
};

class TableModel : public TableFixture, public ::testing::WithParamInterface<runcase_s> {
protected:
    static std::optional<int32_t> keyof(const pospos_t& c, const union_t& u)
    {
        return c.isnil() ? std::nullopt : std::optional<int32_t>(asi4(u));
    }

    static entry_t itemof(const union_t& k, const union_t& d)
    {
        return {asi4(k), d.hasdata() ? std::optional<int32_t>(asi4(d)) : std::nullopt};
    }

    std::vector<entry_t> walk(tableprobe_t& t, bool forward)
    {
        std::vector<entry_t> out;
        union_t k, d;
        for (pospos_t c = forward ? t.movefirst(k, d) : t.movelast(k, d); c.isnotnil();
             forward ? t.movenext(c, k, d) : t.moveprev(c, k, d))
            out.push_back(itemof(k, d));
        return out;
    }

    // The whole tree in one walk of its nodes, against the model.
    void check(tableprobe_t& t, const model_t& m, const std::string& why)
    {
        std::vector<entry_t> items;
        ASSERT_EQ(t.unsound(&items), "") << why;
        ASSERT_EQ(t.getkeycount(), m.keycount()) << why;
        ASSERT_EQ(t.getinfo().datacount, m.valuecount()) << why;
        ASSERT_EQ(items, m.entries(t.isincr())) << why;
    }

    // The counts, and the values of key k in stored order.
    void checkkey(tableprobe_t& t, const model_t& m, int32_t k, const std::string& why)
    {
        ASSERT_EQ(t.getkeycount(), m.keycount()) << why;
        ASSERT_EQ(t.getinfo().datacount, m.valuecount()) << why;
        const std::vector<int32_t>* want = m.find(k);
        union_t v;
        pospos_t c = t.findfirst(rvalue_t(k), v);
        ASSERT_EQ(c.isnotnil(), want != nullptr) << why << " key " << k;
        std::vector<int32_t> values;
        for (; c.isnotnil() && v.hasdata(); t.findnext(c, v))
            values.push_back(asi4(v));
        if (want) {
            ASSERT_EQ(values, *want) << why << " key " << k;
        }
    }

    // The cursor walks over the whole table, both ways, and the key walk.
    void checkwalks(tableprobe_t& t, const model_t& m, const std::string& why)
    {
        const std::vector<entry_t> want = m.entries(t.isincr());
        ASSERT_EQ(walk(t, true), want) << why;
        ASSERT_EQ(walk(t, false), std::vector<entry_t>(want.rbegin(), want.rend())) << why;
        std::vector<int32_t> keys;
        union_t k;
        for (pospos_t c = t.keylast(k); c.isnotnil(); t.keyprev(c, k))
            keys.push_back(asi4(k));
        ASSERT_EQ(keys.size(), m.keycount()) << why;
    }

    // Committed, closed and opened again; with its database and the
    // workspace file too.
    void reopen(tableprobe_t& t, bool file)
    {
        ASSERT_TRUE(t.commitupdates());
        ASSERT_TRUE(t.closetable());
        if (file) {
            ASSERT_TRUE(db->closetable());
            ASSERT_TRUE(ws->close());
            ASSERT_TRUE(db->open(openinfo(10)));
        }
        ASSERT_TRUE(t.opentable(openinfo(10)));
    }

    // A stretch of a cursor walk from where the search for the smallest key
    // at or above k stands, forwards or backwards, against the model's
    // items. The search stands on the key's first value, or on its last
    // when it found the key at the end of the leaf before.
    void walkfrom(tableprobe_t& t, const model_t& m, int32_t k, bool forward, int length, const std::string& why)
    {
        union_t found, key, data;
        pospos_t c = t.searchmin(rvalue_t(k), found);
        const std::optional<int32_t> start = m.searchmin(k);
        ASSERT_EQ(keyof(c, found), start) << why;
        if (!start)
            return;
        const std::vector<entry_t> want = m.entries(t.isincr());
        size_t at = 0;
        while (want[at].first != *start)
            ++at;
        const xword_t offset = c.getlo().getoffset();
        if (offset != 0xFFFFFFFFu && offset != 0) {
            ASSERT_EQ(size_t(offset) + 1, m.find(*start)->size()) << why;
            at += offset;
        }
        for (int n = 0; n < length; ++n) {
            ASSERT_TRUE(t.lookup(c, key, data)) << why << " walked " << n;
            ASSERT_EQ(itemof(key, data), want[at]) << why << " walked " << n;
            forward ? t.movenext(c, key, data) : t.moveprev(c, key, data);
            const bool end = forward ? at + 1 == want.size() : at == 0;
            ASSERT_EQ(c.isnil(), end) << why << " walked " << n;
            if (end)
                return;
            at = forward ? at + 1 : at - 1;
        }
    }
};

TEST_P(TableModel, RandomStepsAgainstAnOrderedModel)
{
    const runcase_s& c = GetParam();
    const char* given = std::getenv("TABLE_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::printf("TableModel %u:%u:%u seed %u\n", c.extra + 7, c.sort, c.seq, seed);
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);
    const auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    const auto draw = [&](const int (&weights)[op_count]) {
        int total = 0;
        for (const int w : weights)
            total += w;
        int r = pick(total);
        int op = 0;
        while (r >= weights[op])
            r -= weights[op++];
        return op_t(op);
    };

    tableprobe_t t(text("model"), db);
    if (c.smallcache)
        t.setcachebytes(8 << 10);
    make(t, c.extra, c.sort, c.seq, c.extrabufs);
    model_t m(c.seq);
    bool filling = true;
    xword_t peakdepth = 0;
    xword_t troughdepth = 0xFFFFFFFFu;
    int turns = 0;
    std::vector<int> ends;
    int sound = 0; // the last step after which the whole tree was sound
    for (int step = 0; step < c.steps; ++step) {
        const std::string why = "step " + std::to_string(step) + " seed " + std::to_string(seed);
        const stepguard_t guard(why);
        if (filling != (m.keycount() < (filling ? c.high : c.low))) {
            const xword_t depth = xword_t(t.levels().size());
            if (filling)
                peakdepth = std::max(peakdepth, depth);
            else
                troughdepth = std::min(troughdepth, depth);
            filling = !filling;
            ++turns;
        }
        // A transaction ends by a cancel at the step chosen when it began.
        const bool due = !ends.empty() && ends.back() <= step;
        const op_t op = due ? op_cancel : draw(filling ? fillweights : emptyweights);
        // Changes other than insertions mostly aim at present keys.
        const int32_t drawn = pick(c.range);
        const int32_t k = op != op_insert && op != op_insertkey && pick(4) != 0 ? m.near(drawn) : drawn;
        const int32_t v = pick(1000000);
        switch (op) {
        case op_insert: {
            const bool overwrite = pick(2) == 0;
            ASSERT_EQ(t.insert(rvalue_t(k), rvalue_t(v), overwrite), m.insert(k, v, overwrite)) << why;
            break;
        }
        case op_insertkey: {
            const bool purge = pick(2) == 0;
            ASSERT_TRUE(t.insertkey(rvalue_t(k), purge)) << why;
            m.insertkey(k, purge);
            break;
        }
        case op_removekey:
            ASSERT_EQ(t.removekey(rvalue_t(k)), m.removekey(k)) << why;
            break;
        case op_removeone: {
            const bool first = pick(2) == 0;
            ASSERT_EQ(first ? t.removefirst(rvalue_t(k)) : t.removelast(rvalue_t(k)), m.removeone(k, first))
                << why;
            break;
        }
        case op_removeat: {
            pospos_t cursor;
            const std::vector<int32_t>* vs = m.find(k);
            ASSERT_EQ(t.locate(rvalue_t(k), true, cursor), vs != nullptr) << why;
            if (!vs)
                break;
            const size_t at = vs->empty() ? 0 : size_t(pick(int(vs->size())));
            if (!vs->empty())
                cursor.setlo(cursor.getlo().getsegment(), xword_t(at));
            const xword_t keyopt = std::vector<xword_t>{ko_empty, ko_remove, ko_keep, ko_fail}[pick(4)];
            ASSERT_EQ(t.removeat(cursor, keyopt), m.removeat(k, at, keyopt)) << why;
            break;
        }
        case op_update: {
            std::vector<int32_t>* vs = m.find(k);
            ASSERT_EQ(t.update(rvalue_t(k), rvalue_t(v)), vs != nullptr) << why;
            if (vs)
                *vs = {v};
            break;
        }
        case op_prune: {
            std::vector<int32_t>* vs = m.find(k);
            ASSERT_EQ(t.prune(rvalue_t(k)), vs != nullptr) << why;
            if (vs)
                vs->clear();
            break;
        }
        case op_replace: {
            std::vector<int32_t>* vs = m.find(k);
            pospos_t cursor;
            ASSERT_EQ(t.locate(rvalue_t(k), false, cursor), vs != nullptr) << why;
            if (!vs)
                break;
            ASSERT_EQ(t.replace(cursor, rvalue_t(v)), !vs->empty()) << why;
            if (!vs->empty())
                vs->back() = v;
            break;
        }
        case op_search: {
            // First look-ups of the key and of its first and last values,
            // before the searches bring its leaf into the cache: with a small
            // cache the leaf is then mostly read where the file holds it.
            const std::vector<int32_t>* vs = m.find(k);
            ASSERT_EQ(t.findkey(rvalue_t(k)), vs != nullptr) << why;
            for (const bool first : {true, false}) {
                union_t v;
                const pospos_t at = first ? t.findfirst(rvalue_t(k), v) : t.findlast(rvalue_t(k), v);
                ASSERT_EQ(at.isnotnil(), vs != nullptr) << why;
                ASSERT_EQ(v.hasdata(), vs && !vs->empty()) << why;
                if (v.hasdata()) {
                    ASSERT_EQ(asi4(v), first ? vs->front() : vs->back()) << why;
                }
            }
            const int32_t hi = k + pick(c.range / 8 + 1);
            union_t f[6];
            ASSERT_EQ(keyof(t.searchmin(rvalue_t(k), f[0]), f[0]), m.searchmin(k)) << why;
            ASSERT_EQ(keyof(t.searchmax(rvalue_t(k), f[1]), f[1]), m.searchmax(k)) << why;
            ASSERT_EQ(keyof(t.keysucc(rvalue_t(k), f[2]), f[2]), m.keysucc(k)) << why;
            ASSERT_EQ(keyof(t.keypred(rvalue_t(k), f[3]), f[3]), m.keypred(k)) << why;
            ASSERT_EQ(keyof(t.searchmin(rvalue_t(k), rvalue_t(hi), f[4]), f[4]), m.searchmin(k, hi)) << why;
            ASSERT_EQ(keyof(t.searchmax(rvalue_t(k), rvalue_t(hi), f[5]), f[5]), m.searchmax(k, hi)) << why;
            break;
        }
        case op_walk:
            ASSERT_NO_FATAL_FAILURE(walkfrom(t, m, drawn, pick(2) == 0, 1 + pick(24), why));
            break;
        case op_commit:
            ASSERT_TRUE(t.commitupdates()) << why;
            break;
        case op_reopen:
            ASSERT_NO_FATAL_FAILURE(reopen(t, pick(4) == 0)) << why;
            break;
        case op_begin:
            // At most two transactions open, each for up to 100 steps and an
            // inner one ending before the outer one, so versions stay few.
            if (m.depth() == 2 || (!ends.empty() && ends.back() <= step + 2))
                break;
            ASSERT_TRUE(t.beginupdates()) << why;
            m.begin();
            ASSERT_EQ(t.getverno(), t.getverct() - 1) << why;
            ends.push_back(std::min(step + 1 + pick(100), ends.empty() ? c.steps : ends.back() - 1));
            break;
        case op_cancel:
            ASSERT_EQ(t.cancelupdates(), m.cancel()) << why;
            ASSERT_EQ(t.getverct(), m.depth() + 1) << why;
            if (!ends.empty())
                ends.pop_back();
            break;
        case op_count:
            break;
        }
        ASSERT_NO_FATAL_FAILURE(checkkey(t, m, k, why));
        const bool versions = op == op_commit || op == op_reopen || op == op_begin || op == op_cancel;
        if (step % wholeevery == 0 || versions || step + 1 == c.steps) {
            ASSERT_NO_FATAL_FAILURE(check(t, m, why + ", sound at step " + std::to_string(sound)));
            sound = step;
        }
        if (step % 97 == 0) {
            ASSERT_NO_FATAL_FAILURE(checkwalks(t, m, why));
        }
    }
    // The run filled and emptied the table more than once, its root split
    // and collapsed back into a single leaf.
    EXPECT_GE(turns, 3) << "seed " << seed;
    EXPECT_GE(peakdepth, c.extra == 0 ? 3u : 2u) << "seed " << seed;
    EXPECT_EQ(troughdepth, 1u) << "seed " << seed;
    // Committed, the table and its file opened again.
    ASSERT_NO_FATAL_FAILURE(reopen(t, true));
    ASSERT_NO_FATAL_FAILURE(check(t, m, "reopened"));
    ASSERT_NO_FATAL_FAILURE(checkwalks(t, m, "reopened"));
    // Emptied through the removals, the tree ends as a single empty root.
    ASSERT_TRUE(t.removeall());
    EXPECT_EQ(t.levels(), (std::vector<std::vector<xword_t>>{{0}}));
    EXPECT_EQ(t.unsound(), "");
}

// Rank 7 over 125 keys reaches three levels (its root holds up to 18 keys,
// so 19 leaves); its 28 node buffers hold the tree but near its peak, where
// nodes are evicted (and a whole check of a tree larger than the cache
// would read every node from the file). Rank 207 splits its root past 618
// keys. The same rank 7 runs in 8 KiB of cache evict all the time, so most
// look-ups read leaves where the file holds them. 14 runs of 8,400 steps,
// each a suite of its own so that they run side by side.
constexpr int steps = 8400;
runcase_s small(xword_t sort, xword_t seq) { return {0, sort, seq, 170, 125, 6, 20, steps}; }
runcase_s large(xword_t sort, xword_t seq) { return {200, sort, seq, 1000, 700, 150, 0, steps}; }
runcase_s smallcache(xword_t sort, xword_t seq) { return {0, sort, seq, 170, 125, 6, 0, steps, true}; }

INSTANTIATE_TEST_SUITE_P(Rank7AscendingUnique, TableModel, ::testing::Values(small(1, 0)), seqname);
INSTANTIATE_TEST_SUITE_P(Rank7AscendingNewestFirst, TableModel, ::testing::Values(small(1, 1)), seqname);
INSTANTIATE_TEST_SUITE_P(Rank7AscendingOldestFirst, TableModel, ::testing::Values(small(1, 2)), seqname);
INSTANTIATE_TEST_SUITE_P(Rank7DescendingUnique, TableModel, ::testing::Values(small(2, 0)), seqname);
INSTANTIATE_TEST_SUITE_P(Rank7DescendingNewestFirst, TableModel, ::testing::Values(small(2, 1)), seqname);
INSTANTIATE_TEST_SUITE_P(Rank7DescendingOldestFirst, TableModel, ::testing::Values(small(2, 2)), seqname);
INSTANTIATE_TEST_SUITE_P(Rank207AscendingUnique, TableModel, ::testing::Values(large(1, 0)), seqname);
INSTANTIATE_TEST_SUITE_P(Rank207AscendingNewestFirst, TableModel, ::testing::Values(large(1, 1)), seqname);
INSTANTIATE_TEST_SUITE_P(Rank207AscendingOldestFirst, TableModel, ::testing::Values(large(1, 2)), seqname);
INSTANTIATE_TEST_SUITE_P(Rank207DescendingUnique, TableModel, ::testing::Values(large(2, 0)), seqname);
INSTANTIATE_TEST_SUITE_P(Rank207DescendingNewestFirst, TableModel, ::testing::Values(large(2, 1)), seqname);
INSTANTIATE_TEST_SUITE_P(Rank207DescendingOldestFirst, TableModel, ::testing::Values(large(2, 2)), seqname);
INSTANTIATE_TEST_SUITE_P(Rank7AscendingOldestFirstSmallCache, TableModel, ::testing::Values(smallcache(1, 2)), seqname);
INSTANTIATE_TEST_SUITE_P(Rank7DescendingUniqueSmallCache, TableModel, ::testing::Values(smallcache(2, 0)), seqname);

} // namespace
} // namespace brm
