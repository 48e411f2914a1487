// Tests of blobs: files loaded in segments and saved back byte for byte,
// keys that continue across loads and restart on create, refused
// transfers, the reverse save, nearest keys, golden bytes of the header
// extra and its reader against cut input, the values kept through a
// reopen, and reads and writes that fail part way (a read error and a
// full disk injected through the platform's file seams) counted short,
// and segments sent to a child program and received back from it.
#include "brumel/db/podrcs.blob.h"

#include "brumel/io/adtstm.h"
#include "brumel/db/poddbs.db.h"
#include "brumel/platform/osio.h"
#include "brumel/platform/osproc.h"
#include "support/child.h"
#include "support/common.h"
#include "support/cutseam.h"
#include "support/database.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

namespace brm {

namespace {

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 131 + i / 251) & 0xFF);
    return s;
}

buffer_t bytes(const std::string& s) { return buffer_t(s.data(), xword_t(s.size())); }

std::string textof(const buffer_t& b)
{
    return b.getsize() ? std::string(reinterpret_cast<const char*>(b.gethdl()), b.getsize()) : std::string();
}

struct segment_t {
    ucard_t key;
    xword_t size;
    bool operator==(const segment_t&) const = default;
};

std::vector<segment_t> segments(blob_t& b)
{
    std::vector<segment_t> out;
    ucard_t key = 0;
    buffer_t seg;
    for (pospos_t at = b.movefirst(key, seg); at.isnotnil(); at = b.movenext(at, key, seg))
        out.push_back({key, seg.getsize()});
    return out;
}

} // namespace

class Blobs : public DatabaseTest {
protected:
    Blobs() : DatabaseTest("b.db", "k") {}
    void make(blob_t& b, const std::string& name)
    {
        b = blob_t(text(name), db);
        ASSERT_TRUE(b.create(tablecinfo_t()));
    }
};

// A file loads as full segments and one shorter (empty when the length is
// a multiple of the segment size); saving writes the loaded bytes back.
TEST_F(Blobs, LoadInSegmentsAndSaveBack)
{
    constexpr xword_t all = 0xFFFFFFFFu;
    struct case_t {
        size_t length;
        xword_t segsize;
        xword_t count;
        std::vector<segment_t> want;
        ucard_t total;
    };
    const case_t cases[] = {
        {40000, 16384, all, {{0, 16384}, {1, 16384}, {2, 7232}}, 40000},
        {32768, 16384, all, {{0, 16384}, {1, 16384}, {2, 0}}, 32768},
        {0, 16384, all, {{0, 0}}, 0},
        {40000, 16384, 1, {{0, 16384}}, 16384},
        {5, 16384, all, {{0, 5}}, 5},
        {10, 3, all, {{0, 3}, {1, 3}, {2, 3}, {3, 1}}, 10},
    };
    int n = 0;
    for (const case_t& c : cases) {
        const std::string name = "c" + std::to_string(n++);
        const std::string data = pattern(c.length);
        dir.write(name + ".in", data);
        blob_t b;
        make(b, name);
        EXPECT_EQ(b.loadfrom(fileat(name + ".in"), c.segsize, c.count), c.total) << name;
        EXPECT_EQ(segments(b), c.want) << name;
        EXPECT_EQ(b.getnsegments(), c.want.size()) << name;
        EXPECT_EQ(b.getdatasize(), c.total) << name;
        dir.write(name + ".out", "");
        EXPECT_EQ(b.saveto(fileat(name + ".out"), false), c.total) << name;
        EXPECT_EQ(dir.read(name + ".out"), data.substr(0, size_t(c.total))) << name;
    }
}

// A second load appends under the keys that follow; create starts again
// at 0; the reverse save writes the segments from the largest key down.
TEST_F(Blobs, KeysContinueRestartAndReverse)
{
    dir.write("a.in", pattern(40000));
    blob_t b;
    make(b, "b");
    ASSERT_EQ(b.loadfrom(fileat("a.in"), 16384, 0xFFFFFFFFu), 40000u);
    ASSERT_EQ(b.loadfrom(fileat("a.in"), 16384, 0xFFFFFFFFu), 40000u);
    std::vector<ucard_t> keys;
    for (const segment_t& s : segments(b))
        keys.push_back(s.key);
    EXPECT_EQ(keys, (std::vector<ucard_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(b.sequence(), 6u);

    ASSERT_TRUE(b.closetable());
    ASSERT_TRUE(b.setnamedb(text("b2"), db));
    ASSERT_TRUE(b.create(tablecinfo_t()));
    EXPECT_EQ(b.getnsegments(), 0u);
    ASSERT_TRUE(b.insert(b.sequence(), bytes("ab"), true));
    ASSERT_TRUE(b.insert(b.sequence(), bytes("cd"), true));
    ASSERT_TRUE(b.insert(b.sequence(), bytes("e"), true));
    EXPECT_EQ(segments(b), (std::vector<segment_t>{{0, 2}, {1, 2}, {2, 1}}));
    dir.write("r.out", "");
    EXPECT_EQ(b.saveto(fileat("r.out"), true), 5u);
    EXPECT_EQ(dir.read("r.out"), "ecdab");
}

// Nothing moves for a segment size of 0, a closed blob, a stream that is
// not open or not readable or writable, a missing file or a file without
// a name.
TEST_F(Blobs, RefusedTransfers)
{
    dir.write("a.in", "abc");
    dir.write("a.out", "");
    blob_t b;
    make(b, "b");
    EXPECT_EQ(b.loadfrom(fileat("a.in"), 0, 5), 0u);
    EXPECT_EQ(b.loadfrom(fileat("missing"), 16, 5), 0u);
    EXPECT_EQ(b.loadfrom(file_t(), 16, 5), 0u);
    stream_t notopen(fs, fileat("a.in"), 0);
    EXPECT_EQ(b.loadfrom(notopen, 16, 5), 0u);
    stream_t writeonly(fs, fileat("a.out"), 0);
    ASSERT_TRUE(writeonly.open(acc_write, 0));
    EXPECT_EQ(b.loadfrom(writeonly, 16, 5), 0u);
    EXPECT_EQ(b.getnsegments(), 0u);
    ASSERT_TRUE(b.insert(0, bytes("xyz"), true));
    stream_t readonly(fs, fileat("a.in"), 0);
    ASSERT_TRUE(readonly.open(acc_read, 0));
    EXPECT_EQ(b.saveto(readonly, false), 0u);
    EXPECT_EQ(b.saveto(fileat("missing"), false), 0u);
    EXPECT_FALSE(dir.tree().count("missing")) << "a save makes no file";

    blob_t closed(text("c"), db);
    EXPECT_EQ(closed.loadfrom(fileat("a.in"), 16, 5), 0u);
    EXPECT_EQ(closed.saveto(fileat("a.out"), false), 0u);
    EXPECT_EQ(dir.read("a.out"), "");

    EXPECT_FALSE(b.setnamedb(text("other"), db)) << "open";
    EXPECT_EQ(plain(b.getname()), "b");
    EXPECT_TRUE(closed.setnamedb(text("renamed"), db));
    EXPECT_EQ(plain(closed.getname()), "renamed");
}

// The n-th largest and smallest keys and the nearest keys to a given one;
// the outputs keep their values on nil.
TEST_F(Blobs, NearestKeys)
{
    blob_t b;
    make(b, "b");
    ucard_t key = 99;
    buffer_t seg = bytes("old");
    EXPECT_TRUE(b.movelargest(1, key, seg).isnil()) << "empty";
    EXPECT_TRUE(b.movemaxle(5, key, seg).isnil()) << "empty";
    for (ucard_t k : {10u, 20u, 30u})
        ASSERT_TRUE(b.insert(k, bytes("s" + std::to_string(k)), true));
    struct nth_t {
        xword_t n;
        bool largest;
        ucard_t want; // 0 for nil
    };
    for (const nth_t& c : {nth_t{0, true, 0}, nth_t{1, true, 30}, nth_t{3, true, 10}, nth_t{4, true, 0},
                           nth_t{1, false, 10}, nth_t{2, false, 20}, nth_t{9, false, 0}}) {
        key = 99;
        seg = bytes("old");
        const pospos_t at = c.largest ? b.movelargest(c.n, key, seg) : b.movesmallest(c.n, key, seg);
        EXPECT_EQ(at.isnil(), c.want == 0) << c.n << c.largest;
        EXPECT_EQ(key, c.want ? c.want : 99u) << c.n << c.largest;
        EXPECT_EQ(textof(seg), c.want ? "s" + std::to_string(c.want) : "old") << c.n << c.largest;
    }
    struct near_t {
        ucard_t k;
        ucard_t maxle, minge; // 0 for nil
    };
    for (const near_t& c : {near_t{5, 0, 10}, near_t{10, 10, 10}, near_t{25, 20, 30}, near_t{30, 30, 30},
                            near_t{31, 30, 0}}) {
        key = 99;
        EXPECT_EQ(b.movemaxle(c.k, key, seg).isnil(), c.maxle == 0) << c.k;
        EXPECT_EQ(key, c.maxle ? c.maxle : 99u) << c.k;
        key = 99;
        EXPECT_EQ(b.moveminge(c.k, key, seg).isnil(), c.minge == 0) << c.k;
        EXPECT_EQ(key, c.minge ? c.minge : 99u) << c.k;
    }
}

TEST_F(Blobs, HeaderExtraGoldenBytes)
{
    blob_t b;
    make(b, "b");
    b.sequence();
    b.sequence();
    b.sequence();
    b.setlabel(text("a.cfg"));
    packetbuf_t pb(bo_big);
    ASSERT_TRUE(b.packextra(pb, true));
    const bytes_t golden = hex("00000000 0000000000000003 00000001 00000005 612E636667");
    EXPECT_EQ(bytesof(pb), golden);
    EXPECT_FALSE(b.packextra(pb, false)) << "nothing but an append";

    blob_t back;
    xword_t pos = 0;
    ASSERT_TRUE(back.unpackextra(bigbuf(golden), pos));
    EXPECT_EQ(pos, golden.size());
    EXPECT_EQ(plain(back.getlabel()), "a.cfg");
    EXPECT_EQ(back.sequence(), 3u);
    for (size_t n = 0; n < golden.size(); ++n) {
        blob_t cut;
        pos = 0;
        EXPECT_FALSE(cut.unpackextra(bigbuf(bytes_t(golden.begin(), golden.begin() + n)), pos)) << n;
        EXPECT_EQ(pos, 0u) << n;
        EXPECT_EQ(plain(cut.getlabel()), "") << n;
        EXPECT_EQ(cut.sequence(), 0u) << n;
    }
}

// Status, next sequence and label reach the file with the table's header
// and come back when the blob is opened again.
TEST_F(Blobs, ValuesKeptThroughReopen)
{
    dir.write("a.in", pattern(100));
    {
        blob_t b;
        make(b, "b");
        ASSERT_EQ(b.loadfrom(fileat("a.in"), 40, 0xFFFFFFFFu), 100u);
        b.setstatus(0x10, true);
        b.setlabel(text("a.in"));
        ASSERT_TRUE(b.commitupdates());
        ASSERT_TRUE(b.closetable());
    }
    blob_t b(text("b"), db);
    ASSERT_TRUE(b.open(tableoinfo_t()));
    EXPECT_TRUE(b.getstatus(0x10));
    EXPECT_FALSE(b.getstatus(0x01));
    EXPECT_EQ(plain(b.getlabel()), "a.in");
    EXPECT_EQ(segments(b), (std::vector<segment_t>{{0, 40}, {1, 40}, {2, 20}}));
    EXPECT_EQ(b.sequence(), 3u);
    dir.write("a.out", "");
    EXPECT_EQ(b.saveto(fileat("a.out"), false), 100u);
    EXPECT_EQ(dir.read("a.out"), pattern(100));
}

// A read error in the middle of the source and a full disk in the middle
// of the target stop the transfer there: the count falls short of the
// file's length or of the stored length, which is how a caller tells a
// whole transfer from a cut one.
TEST_F(Blobs, FailuresPartWayCountShort)
{
    const std::string data = pattern(40000);
    dir.write("a.in", data);
    blob_t b;
    make(b, "b");
    cutseam_t readcut{dir.at("a.in"), 16384};
    detail::setreadseam(&cutseam_t::see, &readcut);
    const ucard_t loaded = b.loadfrom(fileat("a.in"), 16384, 0xFFFFFFFFu);
    detail::setreadseam(nullptr, nullptr);
    EXPECT_GT(readcut.refused, 0);
    EXPECT_EQ(loaded, 16384u);
    EXPECT_EQ(segments(b), (std::vector<segment_t>{{0, 16384}}));

    blob_t whole;
    make(whole, "whole");
    ASSERT_EQ(whole.loadfrom(fileat("a.in"), 16384, 0xFFFFFFFFu), data.size());
    dir.write("a.out", "");
    cutseam_t full{dir.at("a.out"), 16384};
    detail::setfileseam(&cutseam_t::see, &full);
    const ucard_t saved = whole.saveto(fileat("a.out"), false);
    detail::setfileseam(nullptr, nullptr);
    EXPECT_GT(full.refused, 0);
    EXPECT_EQ(saved, 16384u);
    EXPECT_LT(saved, whole.getdatasize());
    EXPECT_EQ(dir.read("a.out"), data.substr(0, 16384));
}

// The segments go to a child's input in key order; the echo child's output
// comes back as new segments of what has arrived when each load runs.
TEST_F(Blobs, ProgramPipes)
{
    blob_t b;
    make(b, "b");
    ASSERT_TRUE(b.insert(0, bytes("abc"), true));
    ASSERT_TRUE(b.insert(1, buffer_t(), true));
    ASSERT_TRUE(b.insert(2, bytes("de"), true));
    program_t p(textofnative(childpath), textofnative("echo"));
    EXPECT_EQ(b.sendto(p, false), 0u) << "no pipe before the start";
    ASSERT_TRUE(p.spawn(sf_recv | sf_send));
    blob_t closed(text("c"), db);
    EXPECT_EQ(closed.sendto(p, false), 0u);
    EXPECT_EQ(b.sendto(p, false), 5u);

    blob_t back;
    make(back, "back");
    EXPECT_EQ(back.recvfrom(p, 0, 5), 0u);
    ucard_t got = 0;
    EXPECT_TRUE(waitfor([&] {
        got += back.recvfrom(p, 2, 0xFFFFFFFFu);
        return got >= 5;
    }));
    EXPECT_EQ(got, 5u);
    dir.write("back.out", "");
    EXPECT_EQ(back.saveto(fileat("back.out"), false), 5u);
    EXPECT_EQ(dir.read("back.out"), "abcde");
    EXPECT_TRUE(p.terminate());
}

} // namespace brm
