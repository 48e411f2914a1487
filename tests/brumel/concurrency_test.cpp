// Tests of the core under threads: every registered type's sample copied,
// dates formatted and values written and read back from eight threads at
// once. Run under ThreadSanitizer (the tsan preset) it shows the shared
// samples, holder counts and tables built on first use free of races; in
// every build each thread's results must match one thread's alone.
#include "brumel/core/adtarr.h"
#include "brumel/core/adtddt.h"
#include "brumel/text/adtdst.h"
#include "brumel/containers/adtlst.h"
#include "brumel/containers/adtmem.h"
#include "brumel/core/adtref.h"
#include "brumel/core/adttup.h"
#include "brumel/core/adtuni.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace brm {
namespace {

// The last id of the system run of the registry: the framework's own types.
// (Ids above belong to applications; the tests register probe types there
// whose live counts are not meant for threads.)
constexpr xword_t last_tid = 3023;

// What one thread alone sees of a type: its sample's byte form, whether that
// form reads back (or the error the reader raises), and the byte form of
// what was read.
struct expect_s {
    typeid_t tid = tid_none;
    bool serializable = false;
    bytes_t written;
    bool readback = false;
    xword_t readerror = 0;
    bytes_t rewritten;
};

// The sample of d, written (big-endian); reread tells whether it read back
// into a fresh instance, and rewritten is that instance written again.
void roundtrip(const curator_t& d, expect_s& out)
{
    const ref_t made = d.makeinstance(false);
    const ref_t shared = made; // one more holder of the same block
    out.tid = d.gettypeid();
    out.serializable = d.serializable();
    if (!out.serializable)
        return;
    packetbuf_t pb(bo_big);
    d.serialize(pb, shared.getrvalue(), true);
    out.written = bytesof(pb);
    ref_t back = d.makeinstance(false);
    xword_t pos = 0;
    out.readerror = codeof([&] { out.readback = d.deserialize(pb, back.getlvalue(), pos); });
    packetbuf_t again(bo_big);
    d.serialize(again, back.getrvalue(), true);
    out.rewritten = bytesof(again);
}

// Every registered framework type whose descriptor makes instances.
std::vector<const curator_t*> instantiable()
{
    std::vector<const curator_t*> found;
    for (xword_t t = 1; t <= last_tid; ++t) {
        if (!curator_t::isvalid(typeid_t(t)))
            continue;
        const curator_t& d = curator_t::lookup(typeid_t(t));
        if (codeof([&] { d.makeinstance(false); }) == 0)
            found.push_back(&d);
    }
    return found;
}

// 2005-03-07 14:05:09.045 UTC, made from fields (so through the zone).
date_t fixeddate()
{
    date_t d(2005, 3, 7, 14, 5, 9, 45);
    d.setutcbias();
    return d;
}

std::string formatted(const char* format)
{
    datestr_t s(string_t(strhdl_t(format, 1, 0)), fixeddate());
    return plain(s.format());
}

const char* const dateforms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A %B %d %Y", "%d-%b-%Y %H:%M:%S", "%Y%m%d"};

// Values shared by every thread: each copies them and writes its copy.
struct shared_s {
    string_t text{strhdl_t("Tolvane", 1, 0)};
    buffer_t bytes{"\x01\x02\x03\xFF", 4};
};

bytes_t written(const shared_s& shared)
{
    const string_t text = shared.text;
    const buffer_t bytes = shared.bytes;
    packetbuf_t pb(bo_big);
    text.serialize(pb, true);
    bytes.serialize(pb, true);
    return bytesof(pb);
}

// What one thread saw in one round.
struct round_s {
    std::vector<expect_s> types;
    std::vector<std::string> dates;
    bytes_t values;
};

// The holder count of value's block while eight threads each hold 64 copies
// of it at once, and after they have dropped them all.
template <class T>
std::pair<xword_t, xword_t> heldcounts(const T& value)
{
    constexpr int threads = 8;
    constexpr size_t copies = 64;
    std::latch held(threads + 1);
    std::latch release(1);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            const std::vector<T> mine(copies, value);
            held.arrive_and_wait();
            release.wait();
        });
    held.arrive_and_wait();
    const xword_t during = value.getrefc();
    release.count_down();
    for (std::thread& th : pool)
        th.join();
    return {during, value.getrefc()};
}

} // namespace

TEST(Concurrency, HolderCountsOfEveryBlockKindKeepEveryCopyOfManyThreads)
{
    const int4_t numbers[] = {1, 2, 3, 4};
    const typeid_t pair[] = {tid_int4, tid_string};
    struct row {
        const char* kind;
        std::function<std::pair<xword_t, xword_t>()> run;
    };
    const row rows[] = {
        {"byte buffer", [] { return heldcounts(buffer_t("abc", 3)); }},
        {"node pool", [] { return heldcounts(list_t(tid_int4, 1, 1, 0)); }},
        {"memory block", [] { return heldcounts(memory_t(4096, true, true, false)); }},
        {"array", [&] { return heldcounts(array_t(rseries_t(numbers, 4))); }},
        {"tuple", [&] { return heldcounts(tuple_t(rseries_t(pair, 2))); }},
        {"union", [] { return heldcounts(union_t(rvalue_t(int4_t(5)))); }},
        {"reference", [] { return heldcounts(curator_t::lookup(tid_string).makeinstance(false)); }},
    };
    for (const row& r : rows) {
        const auto [during, after] = r.run();
        EXPECT_EQ(during, 1u + 8 * 64) << r.kind;
        EXPECT_EQ(after, 1u) << r.kind;
    }
}

TEST(Concurrency, EightThreadsCopySamplesFormatDatesAndSerializeAsOneDoes)
{
    constexpr int threads = 8;
    constexpr int rounds = 3;
    const std::vector<const curator_t*> types = instantiable();
    ASSERT_GT(types.size(), 50u) << "the built types are registered";

    // The threads go first, so samples and tables built on first use are
    // built while they race; one thread's results are taken afterwards.
    const shared_s shared;
    std::latch start(threads);
    std::vector<std::vector<round_s>> seen(threads, std::vector<round_s>(rounds));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            for (round_s& r : seen[t]) {
                r.types.resize(types.size());
                for (size_t i = 0; i < types.size(); ++i)
                    roundtrip(*types[i], r.types[i]);
                for (const char* f : dateforms)
                    r.dates.push_back(formatted(f));
                r.values = written(shared);
            }
        });
    for (std::thread& th : pool)
        th.join();

    std::vector<expect_s> expected(types.size());
    for (size_t i = 0; i < types.size(); ++i)
        roundtrip(*types[i], expected[i]);
    EXPECT_EQ(formatted(dateforms[0]), "Mon, 07 Mar 2005 14:05:09 GMT");
    EXPECT_EQ(shared.text.getrefc(), 1u) << "every copy let go of the shared text";
    EXPECT_EQ(shared.bytes.getrefc(), 1u) << "every copy let go of the shared bytes";
    for (int t = 0; t < threads; ++t)
        for (const round_s& r : seen[t]) {
            for (size_t i = 0; i < types.size(); ++i) {
                const expect_s& e = expected[i];
                const expect_s& got = r.types[i];
                EXPECT_EQ(got.written, e.written) << "thread " << t << ", type " << e.tid;
                EXPECT_EQ(got.readback, e.readback) << "thread " << t << ", type " << e.tid;
                EXPECT_EQ(got.readerror, e.readerror) << "thread " << t << ", type " << e.tid;
                EXPECT_EQ(got.rewritten, e.rewritten) << "thread " << t << ", type " << e.tid;
            }
            EXPECT_EQ(r.values, written(shared)) << "thread " << t;
            for (size_t f = 0; f < std::size(dateforms); ++f)
                EXPECT_EQ(r.dates[f], formatted(dateforms[f])) << "thread " << t << ", form " << dateforms[f];
        }
}

} // namespace brm
