// A seeded random run of the table's changes and searches against an
// ordered model, for small and default ranks, unique keys and both
// duplicate orders, ascending and descending: the tree is checked whole
// after every batch of steps, walked both ways, committed, closed and
// reopened. The seed is printed; TABLE_SEED reruns one.
#include "podtbl.probe.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <random>

namespace brm {
namespace {

using entry_t = std::pair<int32_t, std::optional<int32_t>>;

// Keys with their values in stored order.
class model_t {
public:
    // The order code picks what a repeated key does: 0 keeps one value per key, 1 puts a new value
    // before the old ones, and any other code puts it after them.
    explicit model_t(xword_t seq) : m_seq(seq) {}

    // False comes back only for a present key under unique order without overwrite, even when that
    // key holds no value. With 5 stored under key 9, inserting 6 gives {6} under order 0 with
    // overwrite, {6, 5} under order 1 and {5, 6} under order 2.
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
    // A key may stand with no values, kept as an empty list. Inserting a present key leaves its
    // values alone unless purge is set.
    void insertkey(int32_t k, bool purge)
    {
        auto it = m_keys.find(k);
        if (it == m_keys.end())
            m_keys[k] = {};
        else if (purge)
            it->second.clear();
    }
    bool removekey(int32_t k) { return m_keys.erase(k) != 0; }
    // A key holding one value or none goes away whole, so this path never leaves a valueless key
    // behind. From {4, 7, 9}, first leaves {7, 9} and last leaves {4, 7}.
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
        // The key must be present, since map::at throws otherwise; the caller looks it up first.
        std::vector<int32_t>& vs = m_keys.at(k);
        // With two or more values keyopt has no say: only the value at the index goes and the key
        // stays.
        if (vs.size() >= 2) {
            vs.erase(vs.begin() + long(at));
            return true;
        }
        // For the last value, or a key that has none, keyopt decides: ko_empty leaves the key
        // valueless, ko_remove drops it, ko_keep reports success but keeps even the value, and the
        // rest refuse without a change.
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
    // Null means an absent key, while a present key without values gives an empty list. The test
    // writes through the pointer, which dies once the key is erased.
    std::vector<int32_t>* find(int32_t k)
    {
        auto it = m_keys.find(k);
        return it == m_keys.end() ? nullptr : &it->second;
    }
    // The four searches go by number whatever the table's sort. With keys 10 and 20 and q = 10,
    // searchmin and searchmax give 10, keysucc gives 20 and keypred gives nothing.
    std::optional<int32_t> searchmin(int32_t q) const { return at(m_keys.lower_bound(q)); }
    std::optional<int32_t> keysucc(int32_t q) const { return at(m_keys.upper_bound(q)); }
    std::optional<int32_t> searchmax(int32_t q) const { return before(m_keys.upper_bound(q)); }
    std::optional<int32_t> keypred(int32_t q) const { return before(m_keys.lower_bound(q)); }

    // Only the keys turn round for a descending table; the values of one key keep their stored
    // order. With 1 holding {5, 6} and 2 holding none, descending gives (2, none), (1, 5), (1, 6).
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
    // Valueless keys add nothing here although entries() lists each of them once, so the two
    // counts can differ.
    xword_t valuecount() const
    {
        size_t n = 0;
        for (const auto& e : m_keys)
            n += e.second.size();
        return xword_t(n);
    }

private:
    using map_t = std::map<int32_t, std::vector<int32_t>>;
    std::optional<int32_t> at(map_t::const_iterator it) const
    {
        return it == m_keys.end() ? std::nullopt : std::optional<int32_t>(it->first);
    }
    std::optional<int32_t> before(map_t::const_iterator it) const
    {
        // The first key has nothing before it, and stepping back from begin() would be undefined,
        // so it is tested first.
        return it == m_keys.begin() ? std::nullopt : std::optional<int32_t>(std::prev(it)->first);
    }

    xword_t m_seq;
    map_t m_keys;
};

struct runcase_s {
    xword_t extra;   // the rank is extra + 7
    xword_t sort;    // 1 ascending, 2 descending
    xword_t seq;     // duplicate order
    int32_t range;   // keys 0 .. range - 1
    int steps;
};

std::ostream& operator<<(std::ostream& os, const runcase_s& c)
{
    return os << "rank " << c.extra + 7 << " sort " << c.sort << " seq " << c.seq;
}

class TableModel : public TableFixture, public ::testing::WithParamInterface<runcase_s> {
protected:
    // u is taken by reference, so a call that passes a search and its output union together still
    // reads the union after the search has filled it. A nil position leaves it unread.
    std::optional<int32_t> keyof(const pospos_t& c, const union_t& u)
    {
        return c.isnil() ? std::nullopt : std::optional<int32_t>(asi4(u));
    }

    std::vector<entry_t> walk(tableprobe_t& t, bool forward)
    {
        std::vector<entry_t> out;
        union_t k, d;
        for (pospos_t c = forward ? t.movefirst(k, d) : t.movelast(k, d); c.isnotnil();
             forward ? t.movenext(c, k, d) : t.moveprev(c, k, d))
            out.emplace_back(asi4(k), d.hasdata() ? std::optional<int32_t>(asi4(d)) : std::nullopt);
        return out;
    }

    // A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the run as well.
    void check(tableprobe_t& t, const model_t& m, const std::string& why)
    {
        ASSERT_EQ(t.unsound(), "") << why;
        ASSERT_EQ(t.getkeycount(), m.keycount()) << why;
        ASSERT_EQ(t.getinfo().datacount, m.valuecount()) << why;
        const std::vector<entry_t> want = m.entries(t.isincr());
        ASSERT_EQ(walk(t, true), want) << why;
        // The backward walk must be the exact reverse, values within a key included, unlike a
        // table of the opposite sort.
        ASSERT_EQ(walk(t, false), std::vector<entry_t>(want.rbegin(), want.rend())) << why;
        std::vector<int32_t> keys;
        union_t k;
        // The walk by keys stops once at each key however many values it has, so its length is
        // held against the key count and not the entry count.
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
};

// Table and model take the same step and must return the same result. Changing the number or order
// of the draws makes an old seed replay a different run.
TEST_P(TableModel, RandomStepsAgainstAnOrderedModel)
{
    const runcase_s& c = GetParam();
    const char* given = std::getenv("TABLE_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::printf("TableModel %u:%u:%u seed %u\n", c.extra + 7, c.sort, c.seq, seed);
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);
    // n must be above zero, as it is the divisor. The standard fixes the output of mt19937, so a
    // seed gives the same draws with any library.
    const auto pick = [&](int n) { return int(rng() % unsigned(n)); };

    tableprobe_t t(text("model"), db);
    make(t, c.extra, c.sort, c.seq);
    model_t m(c.seq);
    // The first third mostly grows the table, the rest mixes evenly.
    for (int step = 0; step < c.steps; ++step) {
        const std::string why = "step " + std::to_string(step) + " seed " + std::to_string(seed);
        const int32_t k = pick(c.range);
        const int32_t v = pick(1000000);
        // At 60 the branches up to removeat fill all 100 draws, so update, prune, replace and the
        // searches start after the first third. At 35 the searches get the 13 draws from 87 to 99.
        const int growth = step < c.steps / 3 ? 60 : 35;
        const int op = pick(100);
        if (op < growth) {
            const bool overwrite = pick(2) == 0;
            ASSERT_EQ(t.insert(rvalue_t(k), rvalue_t(v), overwrite), m.insert(k, v, overwrite)) << why;
        } else if (op < growth + 5) {
            const bool purge = pick(2) == 0;
            ASSERT_TRUE(t.insertkey(rvalue_t(k), purge)) << why;
            m.insertkey(k, purge);
        } else if (op < growth + 20) {
            ASSERT_EQ(t.removekey(rvalue_t(k)), m.removekey(k)) << why;
        } else if (op < growth + 30) {
            const bool first = pick(2) == 0;
            ASSERT_EQ(first ? t.removefirst(rvalue_t(k)) : t.removelast(rvalue_t(k)), m.removeone(k, first))
                << why;
        } else if (op < growth + 40) {
            pospos_t cursor;
            const std::vector<int32_t>* vs = m.find(k);
            ASSERT_EQ(t.locate(rvalue_t(k), true, cursor), vs != nullptr) << why;
            // This also skips the periodic check, commit and reopen below when they fall on this
            // step.
            if (!vs)
                continue;
            // A valueless key takes index 0 without a draw, because pick(0) would divide by zero.
            const size_t at = vs->empty() ? 0 : size_t(pick(int(vs->size())));
            if (!vs->empty())
                cursor.setlo(cursor.getlo().getsegment(), xword_t(at));
            const xword_t keyopt = std::vector<xword_t>{ko_empty, ko_remove, ko_keep, ko_fail}[pick(4)];
            // The model may erase the key here, so vs must not be used afterwards.
            ASSERT_EQ(t.removeat(cursor, keyopt), m.removeat(k, at, keyopt)) << why;
        } else if (op < growth + 45) {
            // An update puts one value in place of all the key had, so {3, 8} becomes {v}; a
            // valueless key gains one.
            std::vector<int32_t>* vs = m.find(k);
            ASSERT_EQ(t.update(rvalue_t(k), rvalue_t(v)), vs != nullptr) << why;
            if (vs)
                *vs = {v};
        } else if (op < growth + 48) {
            std::vector<int32_t>* vs = m.find(k);
            ASSERT_EQ(t.prune(rvalue_t(k)), vs != nullptr) << why;
            if (vs)
                vs->clear();
        } else if (op < growth + 52) {
            std::vector<int32_t>* vs = m.find(k);
            pospos_t cursor;
            if (!t.locate(rvalue_t(k), false, cursor))
                continue;
            ASSERT_NE(vs, nullptr) << why;
            // A located key without values has nothing to replace, so the call must return false.
            // Otherwise the cursor from this locate stands on the last value, which alone changes.
            ASSERT_EQ(t.replace(cursor, rvalue_t(v)), !vs->empty()) << why;
            if (!vs->empty())
                vs->back() = v;
        } else {
            union_t f[4];
            ASSERT_EQ(keyof(t.searchmin(rvalue_t(k), f[0]), f[0]), m.searchmin(k)) << why;
            ASSERT_EQ(keyof(t.searchmax(rvalue_t(k), f[1]), f[1]), m.searchmax(k)) << why;
            ASSERT_EQ(keyof(t.keysucc(rvalue_t(k), f[2]), f[2]), m.keysucc(k)) << why;
            ASSERT_EQ(keyof(t.keypred(rvalue_t(k), f[3]), f[3]), m.keypred(k)) << why;
        }
        // The three periods are different primes whose products exceed 12000, so after step 0 no
        // two of these actions share a step.
        if (step % 97 == 0) {
            ASSERT_NO_FATAL_FAILURE(check(t, m, why));
        }
        if (step % 701 == 0) {
            ASSERT_TRUE(t.commitupdates()) << why;
        }
        if (step % 1499 == 0) {
            ASSERT_NO_FATAL_FAILURE(reopen(t, false));
        }
    }
    ASSERT_NO_FATAL_FAILURE(check(t, m, "end"));
    // Committed, the table and its file opened again.
    ASSERT_NO_FATAL_FAILURE(reopen(t, true));
    ASSERT_NO_FATAL_FAILURE(check(t, m, "reopened"));
    // Emptied through the removals, the tree ends as a single empty root.
    ASSERT_TRUE(t.removeall());
    EXPECT_EQ(t.levels(), (std::vector<std::vector<xword_t>>{{0}}));
    EXPECT_EQ(t.unsound(), "");
}

// The ranks are 7 and 207. The key ranges are far smaller than the step counts, so keys repeat and
// the duplicate orders get used.
INSTANTIATE_TEST_SUITE_P(Shapes, TableModel,
                         ::testing::Values(runcase_s{0, 1, 0, 400, 12000}, runcase_s{0, 2, 1, 300, 12000},
                                           runcase_s{0, 1, 2, 300, 12000}, runcase_s{0, 2, 0, 400, 8000},
                                           runcase_s{200, 1, 1, 3000, 8000},
                                           runcase_s{200, 2, 2, 3000, 8000}));

} // namespace
} // namespace brm
