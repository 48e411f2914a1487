// Tests of the hashed key file: the stored bytes of a small file, the hash,
// the edge cases of writing, lookups and walks, files cut at every length
// and with their header words and table entries changed (every answer must
// agree with what the bytes left still hold), and writes cut off at every
// write of the closing (the old file or the new one stays whole).
#include "brumel/db/adtdbf.h"

#include "support/common.h"
#include "support/crashseam.h"
#include "support/diskfile.h"

#include <fcntl.h>
#include <map>
#include <string_view>
#include <unistd.h>

namespace brm {

namespace {

buffer_t buf(const std::string& s) { return buffer_t(s.data(), xword_t(s.size())); }

std::string str(const buffer_t& b)
{
    const bytes_t v = bytesof(b);
    return std::string(v.begin(), v.end());
}

xword_t hashof(const std::string& key)
{
    xword_t h = 0;
    dbfile_t::calchash(buf(key), h);
    return h;
}

// A key of the key space's table t: "k" and a counter, searched.
std::string keyintable(xword_t t)
{
    for (int i = 0;; ++i) {
        const std::string k = "k" + std::to_string(i);
        if (hashof(k) % 256 == t)
            return k;
    }
}

struct rec_s {
    xword_t space;
    std::string key;
    std::string value;
    bool number = false;
    ucard_t num = 0;
};

void putbe(std::string& s, ucard_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        s += char((v >> (8 * i)) & 0xFF);
}

class DbFileTest : public DiskFileTest {
protected:
    DbFileTest() : DiskFileTest(ramfolder()) {}

    // Writes the records in one phase; the offsets of their records.
    std::vector<ucard_t> writeall(const file_t& f, const std::vector<rec_s>& recs)
    {
        dbfile_t db(f);
        std::vector<ucard_t> offs;
        EXPECT_TRUE(db.writeopen());
        for (const rec_s& r : recs) {
            ucard_t off = 0;
            EXPECT_TRUE(r.number ? db.insertl(r.space, buf(r.key), r.num, off)
                                 : db.insertd(r.space, buf(r.key), buf(r.value), off))
                << r.key;
            offs.push_back(off);
        }
        EXPECT_TRUE(db.writeclose());
        EXPECT_TRUE(db.isclosed());
        return offs;
    }

    std::string valueof(const rec_s& r) const
    {
        if (!r.number)
            return r.value;
        std::string s;
        putbe(s, r.num, 8);
        return s;
    }
};

class DbFileFormat : public DbFileTest {};
class DbFileEdges : public DbFileTest {};
class DbFileCrash : public DbFileTest {};

} // namespace

TEST(DbFileHash, KnownKeys)
{
    const struct {
        std::string key;
        xword_t hash;
        xword_t table; // in key space 0
    } cases[] = {
        {"", 5381, 5},
        {"abc", 0x0B874B05, 5},
        {"a", 5381 * 33 ^ 0x61, (5381 * 33 ^ 0x61) % 256},
        // The last byte is taken first.
        {"ab", (5381 * 33 ^ 0x62) * 33 ^ 0x61, ((5381 * 33 ^ 0x62) * 33 ^ 0x61) % 256},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hashof(c.key), c.hash) << c.key;
        EXPECT_EQ(c.hash % 256, c.table) << c.key;
    }
    EXPECT_NE(hashof("ab"), hashof("ba")) << "the order of the bytes counts";
}

TEST_F(DbFileFormat, OneRecordGoldenBytes)
{
    const file_t f = fileat("one.dbf");
    writeall(f, {{0, "abc", "x"}});
    const std::string got = dir.read("one.dbf");
    ASSERT_EQ(got.size(), 81944u);
    // Spot checks of the fields, as hex.
    const struct {
        size_t at;
        std::string hex;
        const char* what;
    } fields[] = {
        {0, "00 00 00 01", "format word"},
        {4, "00 00 00 00 00 00 80 0C", "table 0 at 32780"},
        {4 + 8 * 5, "00 00 00 00 00 00 80 48", "table 5 at 32840"},
        {4 + 8 * 4095, "00 00 00 00 00 01 40 00", "table 4095 at 81920"},
        {32772, "00 00 00 00 00 01 40 0C", "data area at 81932"},
        {32780, "00 00 00 00 00 00 00 00 00 00 00 00", "table 0: the filler entry"},
        {0x8048, "0B 87 4B 05 00 00 00 00 00 01 40 0C", "table 5: abc's entry"},
        {81932, "00 00 00 03 61 62 63 00 00 00 01 78", "the record"},
    };
    for (const auto& fl : fields) {
        const bytes_t want = hex(fl.hex);
        EXPECT_EQ(bytes_t(got.begin() + std::ptrdiff_t(fl.at), got.begin() + std::ptrdiff_t(fl.at + want.size())), want)
            << fl.what;
    }
    // The whole file: every table is one 12-byte entry, all fillers but 5.
    std::string want;
    putbe(want, 1, 4);
    for (ucard_t n = 0; n <= 4096; ++n)
        putbe(want, 32780 + 12 * n, 8);
    for (int n = 0; n < 4096; ++n) {
        putbe(want, n == 5 ? 0x0B874B05 : 0, 4);
        putbe(want, n == 5 ? 81932 : 0, 8);
    }
    want += std::string("\0\0\0\3abc\0\0\0\1x", 12);
    EXPECT_EQ(got, want);
}

TEST_F(DbFileFormat, TablesSortedByHashThenInsertion)
{
    // Keys of one table with different hashes, inserted out of hash order,
    // and a duplicate key inserted between them.
    std::vector<std::string> keys;
    for (int i = 0; keys.size() < 3; ++i)
        if (hashof("k" + std::to_string(i)) % 256 == 7)
            keys.push_back("k" + std::to_string(i));
    std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) { return hashof(a) > hashof(b); });
    ASSERT_GT(hashof(keys[0]), hashof(keys[1]));
    ASSERT_GT(hashof(keys[1]), hashof(keys[2]));
    const file_t f = fileat("sorted.dbf");
    const std::vector<ucard_t> offs =
        writeall(f, {{2, keys[0], "0"}, {2, keys[1], "1"}, {2, keys[0], "again"}, {2, keys[2], "2"}});
    const std::string got = dir.read("sorted.dbf");
    const size_t dirent = 4 + 8 * (2 * 256 + 7);
    ucard_t start = 0, end = 0, data = 0;
    for (int i = 0; i < 8; ++i) {
        start = start << 8 | word1_t(got[dirent + size_t(i)]);
        end = end << 8 | word1_t(got[dirent + 8 + size_t(i)]);
        data = data << 8 | word1_t(got[32772 + size_t(i)]);
    }
    ASSERT_EQ(end - start, 4 * 12u);
    const std::pair<std::string, ucard_t> order[] = {
        {keys[2], offs[3]}, {keys[1], offs[1]}, {keys[0], offs[0]}, {keys[0], offs[2]}};
    for (size_t i = 0; i < 4; ++i) {
        std::string want;
        putbe(want, hashof(order[i].first), 4);
        putbe(want, data + order[i].second, 8);
        EXPECT_EQ(got.substr(size_t(start) + 12 * i, 12), want) << "entry " << i;
    }
}

TEST_F(DbFileEdges, PhaseWithoutInsert)
{
    {
        dbfile_t db(fileat("none.dbf"));
        ASSERT_TRUE(db.writeopen());
        EXPECT_TRUE(db.iswriteopen());
        EXPECT_TRUE(db.writeclose());
        EXPECT_FALSE(db.readopen()) << "an empty file is no hashed key file";
    }
    EXPECT_TRUE(dir.read("none.dbf").empty());
    dir.write("kept.dbf", "old bytes");
    {
        dbfile_t db(fileat("kept.dbf"));
        ASSERT_TRUE(db.writeopen());
        EXPECT_TRUE(db.writeclose());
    }
    EXPECT_EQ(dir.read("kept.dbf"), "old bytes");
    EXPECT_EQ(dir.tree(), (std::set<std::string>{"kept.dbf", "none.dbf"})) << "no temporary left beside";
}

TEST_F(DbFileEdges, SizeTestAtTheHeader)
{
    const struct {
        size_t size;
        bool opens;
    } cases[] = {{32780, true}, {32779, false}, {4, false}, {0, false}};
    for (const auto& c : cases) {
        std::string bytes(c.size, '\0');
        if (c.size >= 4)
            bytes[3] = 1;
        dir.write("hdr.dbf", bytes);
        dbfile_t db(fileat("hdr.dbf"));
        EXPECT_EQ(db.readopen(), c.opens) << c.size;
        // A header of zeros names no table: nothing is found or walked.
        pospos_t cur;
        buffer_t key;
        EXPECT_FALSE(db.find(0, buf("abc"), cur)) << c.size;
        EXPECT_TRUE(db.keyfirst(0, key).isnil()) << c.size;
        EXPECT_TRUE(db.findcursor(0).isnil()) << c.size;
    }
    std::string wrongformat(32780, '\0');
    wrongformat[3] = 2;
    dir.write("hdr.dbf", wrongformat);
    dbfile_t db(fileat("hdr.dbf"));
    EXPECT_FALSE(db.readopen()) << "format word 2";
    EXPECT_TRUE(db.isclosed());
}

TEST_F(DbFileEdges, LookupsFetchesAndWalks)
{
    const std::string first = keyintable(0), last = keyintable(255);
    const std::vector<rec_s> recs = {
        {3, "dup", "first"},
        {3, first, "in table 0"},
        {3, "", "empty key"},
        {3, "dup", "second"},
        {3, last, "in table 255"},
        {3, "n8", "\1\2\3\4\5\6\7\x08"},
        {3, "n7", "1234567"},
        {3, "n9", "123456789"},
        {3, "n0", ""},
        {4, "num", "", true, 0x0102030405060708ull},
        {4, "dup", "other space"},
    };
    const file_t f = fileat("edges.dbf");
    const std::vector<ucard_t> offs = writeall(f, recs);
    dbfile_t db(f);
    ASSERT_TRUE(db.readopen());
    EXPECT_TRUE(db.readopen()) << "already open";
    EXPECT_FALSE(db.writeopen()) << "open for reading";

    // Every record but the second "dup" is found by its key, with the
    // cursor of its offset; the duplicate gives the first.
    for (size_t i = 0; i < recs.size(); ++i) {
        pospos_t cur;
        ASSERT_TRUE(db.find(recs[i].space, buf(recs[i].key), cur)) << recs[i].key;
        buffer_t k, v;
        ASSERT_TRUE(db.fetchk(cur, k, v));
        EXPECT_EQ(str(k), recs[i].key);
        if (i == 3) {
            EXPECT_EQ(str(v), "first");
            continue;
        }
        EXPECT_EQ(str(v), valueof(recs[i])) << recs[i].key;
        EXPECT_EQ(db.findcursor(offs[i]), cur) << recs[i].key;
    }
    pospos_t second = db.findcursor(offs[3]);
    buffer_t v;
    ASSERT_TRUE(db.fetchd(second, v));
    EXPECT_EQ(str(v), "second");

    // Numbers: an 8-byte value reads big-endian, other lengths do not.
    const struct {
        xword_t space;
        const char* key;
        bool ok;
        ucard_t number;
    } nums[] = {{4, "num", true, 0x0102030405060708ull},
                {3, "n8", true, 0x0102030405060708ull},
                {3, "n7", false, 0},
                {3, "n9", false, 0},
                {3, "n0", false, 0}};
    for (const auto& n : nums) {
        pospos_t cur;
        ASSERT_TRUE(db.find(n.space, buf(n.key), cur));
        ucard_t got = 0;
        EXPECT_EQ(db.fetchl(cur, got), n.ok) << n.key;
        if (n.ok) {
            EXPECT_EQ(got, n.number) << n.key;
        }
    }

    // Key space 16 is refused, the cursor left as it was.
    pospos_t kept(1, 2, 3, 4);
    EXPECT_FALSE(db.find(16, buf("dup"), kept));
    EXPECT_EQ(kept, pospos_t(1, 2, 3, 4));
    buffer_t key;
    EXPECT_TRUE(db.keyfirst(16, key).isnil());
    EXPECT_TRUE(db.keylast(16, key).isnil());
    // Missing keys, and a key of another space.
    for (const auto& [space, k] : std::vector<std::pair<xword_t, std::string>>{{3, "num"}, {0, "dup"}, {3, "dupe"}}) {
        pospos_t cur(1, 2, 3, 4);
        EXPECT_FALSE(db.find(space, buf(k), cur)) << k;
        EXPECT_TRUE(cur.isnil()) << k;
    }

    // A walk over space 3 visits each record once, fillers passed over,
    // from the first entry of table 0 to the last of table 255; back the
    // same in reverse. Both ends leave the cursor nil.
    std::vector<std::string> forward, backward;
    pospos_t cur = db.keyfirst(3, key);
    ASSERT_TRUE(cur.isnotnil());
    EXPECT_EQ(str(key), first);
    for (; cur.isnotnil(); db.keynext(cur, key))
        forward.push_back(str(key));
    cur = db.keylast(3, key);
    ASSERT_TRUE(cur.isnotnil());
    EXPECT_EQ(str(key), last);
    pospos_t end = cur;
    EXPECT_FALSE(db.keynext(end, key)) << "past the last entry of table 255";
    EXPECT_TRUE(end.isnil());
    for (; cur.isnotnil(); db.keyprev(cur, key))
        backward.push_back(str(key));
    std::multiset<std::string> want;
    for (const rec_s& r : recs)
        if (r.space == 3)
            want.insert(r.key);
    EXPECT_EQ(std::multiset<std::string>(forward.begin(), forward.end()), want);
    EXPECT_EQ(std::vector<std::string>(backward.rbegin(), backward.rend()), forward);
    pospos_t begin = db.keyfirst(3, key);
    EXPECT_FALSE(db.keyprev(begin, key)) << "before entry 0 of table 0";
    EXPECT_TRUE(begin.isnil());

    EXPECT_TRUE(db.readclose());
    pospos_t closed;
    EXPECT_FALSE(db.find(3, buf("dup"), closed));
    EXPECT_TRUE(db.findcursor(offs[0]).isnil());
}

TEST_F(DbFileEdges, SameHashKeysToldApartByTheirBytes)
{
    // Two two-byte keys of one hash.
    std::map<xword_t, std::string> seen;
    std::string a, b;
    for (int i = 0; i < 65536 && a.empty(); ++i) {
        const std::string k{char(i >> 8), char(i & 0xFF)};
        auto [it, fresh] = seen.emplace(hashof(k), k);
        if (!fresh) {
            a = it->second;
            b = k;
        }
    }
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(hashof(a), hashof(b));
    const file_t f = fileat("same.dbf");
    writeall(f, {{0, a, "A"}, {0, b, "B"}, {1, a, "only A"}});
    dbfile_t db(f);
    ASSERT_TRUE(db.readopen());
    const struct {
        xword_t space;
        std::string key;
        bool found;
        const char* value;
    } cases[] = {{0, a, true, "A"}, {0, b, true, "B"}, {1, a, true, "only A"}, {1, b, false, ""}};
    for (const auto& c : cases) {
        pospos_t cur;
        buffer_t v;
        EXPECT_EQ(db.find(c.space, buf(c.key), cur), c.found) << c.space;
        if (c.found) {
            ASSERT_TRUE(db.fetchd(cur, v));
            EXPECT_EQ(str(v), c.value);
        }
    }
}

TEST_F(DbFileEdges, StatesCopiesAndChecks)
{
    const file_t f = fileat("state.dbf");
    dbfile_t db(f);
    EXPECT_TRUE(db.isclosed());
    EXPECT_TRUE(db.writeclose()) << "not open for writing";
    EXPECT_FALSE(db.insertd(0, buf("k"), buf("v"))) << "not open for writing";
    EXPECT_EQ(codeof([&] { db.chkiswriteopen(); }), err::notopen);
    EXPECT_EQ(codeof([&] { db.chkisreadopen(); }), err::notopen);
    ASSERT_TRUE(db.writeopen());
    EXPECT_TRUE(db.writeopen()) << "already open";
    EXPECT_FALSE(db.readopen()) << "open for writing";
    EXPECT_FALSE(db.insertd(16, buf("k"), buf("v")));
    EXPECT_FALSE(db.insertl(16, buf("k"), 1));
    ucard_t off = 7;
    ASSERT_TRUE(db.insertd(0, buf("k"), buf("vv"), off));
    EXPECT_EQ(off, 0u);
    ASSERT_TRUE(db.insertl(0, buf("n"), 5, off));
    EXPECT_EQ(off, 1 + 2 + 8u);
    ASSERT_TRUE(db.insertd(0, buf("z"), buf(""), off));
    EXPECT_EQ(off, 11 + 1 + 16u);
    EXPECT_EQ(codeof([&] { db.setfile(fileat("other.dbf")); }), err::state);
    {
        // A copy of an open instance is closed and names the same file.
        const dbfile_t copy(db);
        EXPECT_TRUE(copy.isclosed());
        EXPECT_TRUE(copy == db);
    }
    ASSERT_TRUE(db.writeclose());
    ASSERT_TRUE(db.readopen());
    std::string stem;
    EXPECT_EQ(codeof([&] { db.chkisclosed(); }, &stem), err::state);
    EXPECT_EQ(stem, "adtdbf");
    EXPECT_EQ(codeof([&] { db.setfile(fileat("other.dbf")); }), err::state);
    dbfile_t assigned(fileat("other.dbf"));
    assigned = db;
    EXPECT_TRUE(assigned.isclosed());
    ASSERT_TRUE(assigned.readopen());
    pospos_t a, b;
    ASSERT_TRUE(db.find(0, buf("n"), a));
    ASSERT_TRUE(assigned.find(0, buf("n"), b));
    EXPECT_EQ(a, b);
    EXPECT_TRUE(db.readclose());
    pospos_t cur;
    EXPECT_TRUE(assigned.find(0, buf("z"), cur)) << "the copy's view is its own";
    EXPECT_TRUE(dbfile_t(fileat("other.dbf")) < dbfile_t(fileat("state.dbf")));
}

TEST_F(DbFileEdges, DestructionCompletesAWritingPhase)
{
    {
        dbfile_t db(fileat("dtor.dbf"));
        ASSERT_TRUE(db.writeopen());
        ASSERT_TRUE(db.insertd(5, buf("key"), buf("value")));
    }
    dbfile_t db(fileat("dtor.dbf"));
    ASSERT_TRUE(db.readopen());
    pospos_t cur;
    buffer_t v;
    ASSERT_TRUE(db.find(5, buf("key"), cur));
    ASSERT_TRUE(db.fetchd(cur, v));
    EXPECT_EQ(str(v), "value");
    EXPECT_EQ(dir.tree(), std::set<std::string>{"dtor.dbf"});
}

namespace {

// A valid file of a few records, and what it may still answer once cut or
// changed: a record is found, fetched or walked only with its own key and
// a value stored under that key.
class DbFileDamage : public DbFileTest {
protected:
    void SetUp() override
    {
        DbFileTest::SetUp();
        recs = {{0, "abc", "x"},          {0, "abc", "twice"}, {0, "", "empty"},
                {1, keyintable(0), "t0"}, {1, keyintable(255), std::string(300, 'v')},
                {1, "num", "", true, 42}, {15, "last space", "z"}};
        file = fileat("damage.dbf");
        offs = writeall(file, recs);
        bytes = dir.read("damage.dbf");
        for (int i = 0; i < 8; ++i)
            data = data << 8 | word1_t(bytes[32772 + size_t(i)]);
    }

    ucard_t endof(size_t i) const { return data + offs[i] + 8 + recs[i].key.size() + valueof(recs[i]).size(); }

    // The first record of the key's space and key.
    size_t firstof(size_t i) const
    {
        size_t j = 0;
        while (recs[j].space != recs[i].space || recs[j].key != recs[i].key)
            ++j;
        return j;
    }

    bool storedunder(xword_t space, const std::string& key, const std::string& value) const
    {
        for (const rec_s& r : recs)
            if (r.space == space && r.key == key && valueof(r) == value)
                return true;
        return false;
    }

    // Runs every reader over the open file, whose bytes are now. exact:
    // the bytes below cut are the file's own, so a record is found,
    // reached by its offset and walked exactly when it lies whole below
    // cut. Otherwise whatever is found or fetched must be the bytes the
    // file holds where the cursor says. Walks run over the given spaces.
    void probe(const dbfile_t& db, bool exact, ucard_t cut, std::string_view now, const std::set<xword_t>& spaces,
               const std::string& what)
    {
        const auto held = [&](const pospos_t& cur, const buffer_t& k, const buffer_t& v) {
            const ucard_t at = cur.gethi().getascard();
            const ucard_t klen = cur.getlo().getsegment(), dlen = cur.getlo().getoffset();
            return at >= klen + 8 && at + dlen <= now.size() && str(v) == now.substr(size_t(at), size_t(dlen)) &&
                   str(k) == now.substr(size_t(at - 4 - klen), size_t(klen));
        };
        for (size_t i = 0; i < recs.size(); ++i) {
            const rec_s& r = recs[i];
            pospos_t cur;
            buffer_t k, v;
            const bool found = db.find(r.space, buf(r.key), cur);
            if (exact) {
                ASSERT_EQ(found, cut >= endof(firstof(i))) << what << ": " << r.key;
            }
            if (found) {
                ASSERT_TRUE(db.fetchk(cur, k, v)) << what;
                ASSERT_EQ(str(k), r.key) << what;
                ASSERT_TRUE(held(cur, k, v)) << what << ": " << r.key;
                if (exact) {
                    ASSERT_EQ(str(v), valueof(recs[firstof(i)])) << what;
                }
            }
            const pospos_t at = db.findcursor(offs[i]);
            if (exact) {
                ASSERT_EQ(at.isnotnil(), cut >= endof(i)) << what << ": " << r.key;
            }
            if (at.isnotnil()) {
                ASSERT_TRUE(db.fetchk(at, k, v)) << what;
                ASSERT_TRUE(held(at, k, v)) << what << ": " << r.key;
                if (exact) {
                    ASSERT_EQ(str(k), r.key) << what;
                    ASSERT_EQ(str(v), valueof(r)) << what;
                }
            }
            ucard_t n = 0;
            if (db.fetchl(at, n)) {
                ASSERT_EQ(at.getlo().getoffset(), 8u) << what;
            }
        }
        // Walks end; over a file that is its own they yield exactly the
        // whole records.
        const size_t bound = recs.size() + 4096;
        for (const xword_t space : spaces) {
            buffer_t key;
            std::multiset<std::string> walked, want;
            size_t steps = 0;
            for (pospos_t cur = db.keyfirst(space, key); cur.isnotnil() && steps < bound; db.keynext(cur, key), ++steps)
                walked.insert(str(key));
            ASSERT_LT(steps, bound) << what;
            steps = 0;
            for (pospos_t cur = db.keylast(space, key); cur.isnotnil() && steps < bound; db.keyprev(cur, key))
                ++steps;
            ASSERT_LT(steps, bound) << what;
            for (size_t i = 0; i < recs.size(); ++i)
                if (recs[i].space == space && cut >= endof(i))
                    want.insert(recs[i].key);
            if (exact) {
                ASSERT_EQ(walked, want) << what << ": space " << space;
                ASSERT_EQ(steps, want.size()) << what << ": space " << space;
            }
        }
    }

    // The key spaces that hold records.
    std::set<xword_t> spaces() const
    {
        std::set<xword_t> out;
        for (const rec_s& r : recs)
            out.insert(r.space);
        return out;
    }

    // The tables that received records.
    std::set<xword_t> livetables() const
    {
        std::set<xword_t> out;
        for (const rec_s& r : recs)
            out.insert(r.space * 256 + hashof(r.key) % 256);
        return out;
    }

    std::vector<rec_s> recs;
    std::vector<ucard_t> offs;
    ucard_t data = 0; // the data area's offset
    file_t file;
    std::string bytes;
};

} // namespace

TEST_F(DbFileDamage, CutAtEveryLength)
{
    // Cutting from the end down, one byte at a time, on the file itself.
    const std::string path = dir.at("damage.dbf");
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // One reader opens each cut afresh: making one would allocate its
    // write buffers every time.
    dbfile_t db(file);
    for (ucard_t cut = bytes.size(); cut-- > 0;) {
        ASSERT_EQ(::ftruncate(fd, off_t(cut)), 0);
        // The directory's region is cut at a stride; the tables and the
        // records at every byte.
        if (cut > 64 && cut + 64 < dbfile_t::hdrsize && cut % 61 != 0)
            continue;
        if (cut >= dbfile_t::hdrsize && cut + 64 < data && cut % 12 != 0 && cut % 12 != 11)
            continue;
        if (!db.readopen()) {
            ASSERT_LT(cut, dbfile_t::hdrsize);
            continue;
        }
        probe(db, true, cut, std::string_view(bytes).substr(0, size_t(cut)), spaces(), "cut at " + std::to_string(cut));
        db.readclose();
        if (HasFatalFailure())
            break;
    }
    ::close(fd);
}

TEST_F(DbFileDamage, ChangedHeaderWordsAndTableEntries)
{
    const std::string path = dir.at("damage.dbf");
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const ucard_t size = bytes.size();
    const ucard_t hostile[] = {0, 1, 12, dbfile_t::hdrsize - 1, data - 1, data, size - 4, size - 1, size, size + 1,
                               ~ucard_t(0) - 3, ~ucard_t(0)};
    const size_t nhostile = sizeof hostile / sizeof hostile[0];
    // A field: offset, width, whether it is changed every way (else one
    // way, taken in turn), and the key space its walk covers.
    struct field_s {
        ucard_t at;
        int width;
        bool everyway;
        xword_t space;
    };
    const std::set<xword_t> live = livetables();
    const auto nearlive = [&](xword_t t) { return live.count(t) || (t > 0 && live.count(t - 1)) || t < 2 || t > 4093; };
    std::vector<field_s> fields{{0, 4, true, 0}, {dbfile_t::dataoffat, 8, true, 15}};
    for (xword_t t = 0; t < 4096; ++t)
        fields.push_back({dbfile_t::dirat + 8 * ucard_t(t), 8, nearlive(t), t / 256});
    // Every table entry's hash and offset; the tables are read from the
    // file as written.
    for (xword_t t = 0; t < 4096; ++t) {
        ucard_t start = 0, end = 0;
        for (int i = 0; i < 8; ++i) {
            start = start << 8 | word1_t(bytes[dbfile_t::dirat + 8 * t + size_t(i)]);
            end = end << 8 | word1_t(bytes[dbfile_t::dirat + 8 * t + 8 + size_t(i)]);
        }
        for (ucard_t at = start; at < end; at += 12) {
            fields.push_back({at, 4, live.count(t) != 0, t / 256});
            fields.push_back({at + 4, 8, live.count(t) != 0, t / 256});
        }
    }
    // Every record's two lengths.
    for (size_t i = 0; i < recs.size(); ++i) {
        const ucard_t r = data + offs[i];
        fields.push_back({r, 4, true, recs[i].space});
        fields.push_back({r + 4 + recs[i].key.size(), 4, true, recs[i].space});
    }
    size_t runs = 0;
    // The bytes the file holds, changed and restored with it.
    std::string now = bytes;
    // One reader, whose view is shared with the file: opening looks at the
    // size and the format word only, and every other word is read through
    // the view as the file holds it now. So a changed format word opens
    // afresh, and other changes are read through the open view (unmapping
    // a view at each change would cost most of the run).
    dbfile_t db(file);
    for (size_t f = 0; f < fields.size(); ++f) {
        const field_s& fl = fields[f];
        const bool format = fl.at < 4;
        for (size_t h = 0; h < nhostile; ++h) {
            if (!fl.everyway && h != f % nhostile)
                continue;
            std::string field;
            putbe(field, hostile[h], fl.width);
            ASSERT_EQ(::pwrite(fd, field.data(), field.size(), off_t(fl.at)), ssize_t(field.size()));
            now.replace(size_t(fl.at), field.size(), field);
            if (format)
                db.readclose();
            if (db.readopen()) {
                probe(db, false, size, now, {fl.space},
                      "field at " + std::to_string(fl.at) + " = " + std::to_string(hostile[h]));
            }
            ASSERT_EQ(::pwrite(fd, bytes.data() + fl.at, size_t(fl.width), off_t(fl.at)), fl.width);
            now.replace(size_t(fl.at), size_t(fl.width), bytes, size_t(fl.at), size_t(fl.width));
            if (format)
                db.readclose();
            ++runs;
            if (HasFatalFailure())
                break;
        }
        if (HasFatalFailure())
            break;
    }
    ::close(fd);
    EXPECT_GT(runs, fields.size());
}

TEST_F(DbFileCrash, CutAtEveryWriteKeepsOneWholeFile)
{
    // The old file, then a phase that replaces it, cut at each of its
    // writes: the process ends there (the file as the phase's run finds it
    // just before that write), or the write fails, and every later one.
    const std::vector<rec_s> oldrecs = {{0, "old", "old value"}};
    std::vector<rec_s> newrecs;
    for (int i = 0; i < 40; ++i)
        newrecs.push_back({xword_t(i % 16), "key" + std::to_string(i), std::string(size_t(i) * 97 % 5000, char('a' + i % 26))});
    const file_t f = fileat("crash.dbf");
    writeall(f, oldrecs);
    const std::string oldbytes = dir.read("crash.dbf");
    const auto phase = [&] {
        dbfile_t db(f);
        if (!db.writeopen())
            return;
        for (const rec_s& r : newrecs)
            if (!db.insertd(r.space, buf(r.key), buf(r.value)))
                break;
        db.writeclose();
    };
    crashseam_t counter;
    std::vector<std::string> stopped;
    counter.atwrite = [&](int) { stopped.push_back(dir.read("crash.dbf")); };
    {
        seamguard_t guard(counter);
        phase();
    }
    const std::string newbytes = dir.read("crash.dbf");
    ASSERT_NE(newbytes, oldbytes);
    ASSERT_GT(counter.writes, 3);
    ASSERT_EQ(stopped.size(), size_t(counter.writes));
    for (int k = 1; k <= counter.writes; ++k) {
        const std::string& now = stopped[size_t(k) - 1];
        ASSERT_TRUE(now == oldbytes || now == newbytes) << "stop at write " << k;
    }
    dir.write("crash.dbf", oldbytes);
    for (int k = 1; k <= counter.writes; ++k) {
        const std::string what = "fail at write " + std::to_string(k);
        crashseam_t seam(k);
        failrun(seam, phase, what);
        const std::string now = dir.read("crash.dbf");
        ASSERT_TRUE(now == oldbytes || now == newbytes) << what;
        dir.write("crash.dbf", oldbytes);
        // A failed phase leaves nothing beside the file.
        EXPECT_EQ(dir.tree(), std::set<std::string>{"crash.dbf"}) << what;
    }
}

TEST_F(DbFileCrash, FailedRecordWriteFailsThePhase)
{
    dir.write("phase.dbf", "previous");
    const file_t f = fileat("phase.dbf");
    // A record larger than the stream's window goes to the disk at once.
    const std::string big(3 * dbfile_t::blocksize, 'b');
    crashseam_t seam(1);
    dbfile_t db(f);
    ASSERT_TRUE(db.writeopen());
    {
        seamguard_t guard(seam);
        EXPECT_FALSE(db.insertd(0, buf("big"), buf(big)));
    }
    EXPECT_FALSE(db.insertd(0, buf("small"), buf("s"))) << "the phase has failed";
    EXPECT_FALSE(db.writeclose());
    EXPECT_TRUE(db.isclosed());
    EXPECT_EQ(dir.read("phase.dbf"), "previous");
    EXPECT_EQ(dir.tree(), std::set<std::string>{"phase.dbf"});
    // A new phase starts afresh.
    ASSERT_TRUE(db.writeopen());
    ASSERT_TRUE(db.insertd(0, buf("small"), buf("s")));
    ASSERT_TRUE(db.writeclose());
    ASSERT_TRUE(db.readopen());
    pospos_t cur;
    EXPECT_TRUE(db.find(0, buf("small"), cur));
    EXPECT_FALSE(db.find(0, buf("big"), cur));
}

} // namespace brm
