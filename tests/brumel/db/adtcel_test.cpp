// Tests of the cell heap file: the bytes of a new file, the allocator's
// edge cases, copy-on-write between commits, the saves, the data access,
// the refusal of damaged files, and many small saves of a heap kept open.
#include "brumel/db/adtcel.h"

#include "brumel/containers/adthea.h"
#include "brumel/platform/osio.h"
#include "support/diskfile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace brm {

namespace {

// Spots are byte offsets in the file, so `spot / page` is a page number and `spot % page` a place
// within that page. The expected numbers below rest on a page of 65,536 bytes: a new heap has 11
// pages, so the first slot it hands out is at 11 * 65536 = 720896.
constexpr ucard_t nil = cellar_t::nilspot;
constexpr ucard_t page = cellar_t::pagesz;

// Writes the top byte first into a string that must already be long enough; it overwrites and does
// not grow it. With v = 4 and width = 4 the shifts are 24, 16, 8 and 0, giving 00 00 00 04. The
// tests use it for the boot record, whose numbers are stored big-endian.
void putbe(std::string& s, size_t at, ucard_t v, int width)
{
    for (int i = 0; i < width; ++i)
        s[at + size_t(i)] = char(word1_t(v >> (8 * (width - 1 - i))));
}

// The mirror of putbe for the header page and the legend, which a new file stores little-endian.
// For example, v = 536 (0x218) with width 4 becomes 18 02 00 00. Bits of v above the width are
// dropped, so a caller must pick the width of the field it overwrites.
void putle(std::string& s, size_t at, ucard_t v, int width)
{
    for (int i = 0; i < width; ++i)
        s[at + size_t(i)] = char(word1_t(v >> (8 * i)));
}

// Reads back what putle wrote. The cast to word1_t comes before the widening, because a plain char
// of 0x80 or more may be negative and would otherwise spread its sign bits over the higher bytes
// of the result.
ucard_t getle(const std::string& s, size_t at, int width)
{
    ucard_t v = 0;
    for (int i = 0; i < width; ++i)
        v |= ucard_t(word1_t(s[at + size_t(i)])) << (8 * i);
    return v;
}

// The operations on disk files while it lives: their kinds, places and
// lengths.
class cellarops_t {
public:
    // The seam is handed a pointer to this object, so the object must stay where it is while it
    // lives and must not be copied or moved. Tests open a small block around one of these to limit
    // what is counted. The destructor clears the seam and restores no earlier one, so two of them,
    // or one and a savefault_t, must not overlap.
    cellarops_t() { detail::setfileseam(&seen, this); }
    ~cellarops_t() { detail::setfileseam(nullptr, nullptr); }
    struct op_s {
        detail::fileop_t kind;
        // What this holds depends on the kind: the byte offset for a write, but the new file
        // length for a resize, which is why lengths() collects this field.
        ucard_t pos;
        ucard_t n;
    };
    std::vector<op_s> ops;
    int count(detail::fileop_t kind) const
    {
        // Counts operations over the whole life of the object, on whichever disk file they
        // happened. A test that wants the figures of a single step has to create the object just
        // before that step.
        return int(std::count_if(ops.begin(), ops.end(), [&](const op_s& o) { return o.kind == kind; }));
    }
    // The lengths files were cut or extended to, in turn.
    std::vector<ucard_t> lengths() const
    {
        std::vector<ucard_t> out;
        for (const op_s& o : ops)
            if (o.kind == detail::fileop_t::resize)
                out.push_back(o.pos);
        return out;
    }
    // The bytes written.
    ucard_t written() const
    {
        // Sums lengths, not distinct places: two writes of 100 bytes to the same offset add 200.
        // That suits the save tests, which limit how much a commit sends to the file.
        ucard_t sum = 0;
        for (const op_s& o : ops)
            if (o.kind == detail::fileop_t::write)
                sum += o.n;
        return sum;
    }

private:
    static bool seen(void* ctx, detail::fileop_t op, int, ucard_t pos, const void*, ucard_t n)
    {
        // The record is made before the answer is given, and the answer is true in all cases, so
        // the operation goes ahead as if nobody watched. Returning false here would make it fail,
        // which is how savefault_t uses the same hook.
        static_cast<cellarops_t*>(ctx)->ops.push_back({op, pos, n});
        return true;
    }
};

buffer_t bytesof(const std::string& s) { return buffer_t(s.data(), xword_t(s.size())); }

} // namespace

// Fixture for the heap tests, working in a folder in memory. Its helpers join whole strings to the
// heap's count-based access, so a test can compare contents directly. CellarSaveTest below builds
// on it, and the edge cases receive it as an argument to reach filesize().
class CellarTest : public DiskFileTest {
public:
    CellarTest() : DiskFileTest(ramfolder()) {}

    // Gives a heap that is bound to the name but still closed; the test decides between
    // createopen() and open(). Two calls with one name give two independent heaps over the same
    // file, which the tests of reopening and of the single writer need.
    cellar_t heapat(const std::string& name) { return cellar_t(fs, fileat(name), 0); }
    ucard_t filesize(const std::string& name) const { return std::filesystem::file_size(dir.at(name)); }
    // Reads at most n bytes from the start of a slot. The heap lowers the count at the slot's end,
    // so the string can come back shorter than n. A refused read gives a marker text rather than
    // an empty string, so a comparison fails with a readable message instead of passing by chance.
    static std::string content(cellar_t& h, ucard_t spot, xword_t n)
    {
        buffer_t b;
        xword_t count = n;
        if (!h.readbuffer(spoff_t(spot, 0), b, count))
            return "<unreadable>";
        return std::string(reinterpret_cast<const char*>(b.gethdl()), count);
    }
    // Succeeds only if the whole string went in. The heap may accept a write and lower the count
    // to what fits, so the count is checked as well as the result. Tests also use a false result
    // to show that committed or freed slots take no data.
    static bool write(cellar_t& h, ucard_t spot, const std::string& s)
    {
        xword_t count = xword_t(s.size());
        return h.writebuffer(spoff_t(spot, 0), bytesof(s), count) && count == s.size();
    }
};

// The whole of a new file, byte for byte.
TEST_F(CellarTest, NewFileGoldenBytes)
{
    cellar_t h = heapat("new.cel");
    // Starts at the opposite of the expected answer, so the check below passes only if
    // createopen() really sets the flag.
    bool unclean = true;
    ASSERT_TRUE(h.createopen(true, 3, unclean));
    EXPECT_FALSE(unclean);

    // The expected image starts as zeros and only the bytes that differ are filled in. The later
    // comparison therefore also proves that unused legend entries, roots and list heads are zero
    // in the file.
    std::string want(11 * page, '\0');
    // Boot record.
    const word1_t boot[24] = {0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x0A, 0, 0};
    // Three big-endian numbers: 4 at offset 0, 1 at offset 8 and the header page's spot at offset
    // 16. The 0x0A in byte 21 makes the last one 0x0A0000 = 655360, which is page 10.
    std::memcpy(want.data(), boot, sizeof boot);
    // Legend entries: pages 1 to 9 the legend block, page 10 the header.
    const size_t lgd = page;
    // An entry takes 536 bytes, and entry p describes page p. The legend has room for 1,024
    // entries: 1024 * 536 = 548864 bytes, or 8.4 pages, hence the 9 pages marked with flag 8. Flag
    // 4 marks the header page.
    for (size_t p = 1; p <= 9; ++p)
        putle(want, lgd + p * 536, 8, 4);
    // The word at offset 8 of a block's first entry holds the block's length in pages: 9 for the
    // legend here and 1 for the header page below. The other legend pages keep zero there.
    putle(want, lgd + 1 * 536 + 8, 9, 4);
    putle(want, lgd + 10 * 536, 4, 4);
    putle(want, lgd + 10 * 536 + 8, 1, 4);
    // Header page.
    const size_t hp = 10 * page;
    const struct {
        size_t off;
        ucard_t v;
        int width;
    } fields[] = {
        {0, 1, 1},      {1, 16, 4},     {5, 65525, 4}, {9, 536, 4},       {29, 11, 4},
        {33, 10, 4},    {37, 1024, 4},  {41, 65536, 8}, {65, 16, 4},
    };
    // Offsets are counted from the start of the header page and are not aligned, since a one-byte
    // field comes first and the rest follow without padding. An inserted or widened field would
    // move all offsets behind it, here and in the tests that flip or damage a header.
    for (const auto& f : fields)
        putle(want, hp + f.off, f.v, f.width);

    std::ifstream in(dir.at("new.cel"), std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), {});
    // Lengths are compared first and fatally, because the loop indexes both strings by the
    // expected length. The loop then stops at the first differing byte and names its offset, which
    // is easier to trace to a field than a mismatch of two 720,896-byte strings.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(word1_t(got[i]), word1_t(want[i])) << "byte " << i;

    const cellarhdr_t* hd = h.getheader();
    ASSERT_NE(hd, nullptr);
    // These two spots are known to the open heap only. The image above leaves the header's bytes
    // at offsets 49 and 57 zero, so the values must come from opening the file and not from
    // reading those fields back.
    EXPECT_EQ(hd->hdrspot, 10 * page);
    EXPECT_EQ(hd->oldlgdspot, page);
    // The number of roots follows from the page layout: they start at offset 69 with 8 bytes each
    // and end at 69 + 8158 * 8 = 65333. Three lists of 16 four-byte heads then fill the header up
    // to its size of 65525.
    EXPECT_EQ(h.getnroots(), 8158u);
}

// The allocator's edge cases, each on a new file.
TEST_F(CellarTest, AllocatorEdgeCases)
{
    // A case gets the fixture for file lengths and a freshly made heap. It must leave the heap fit
    // to close, because the loop at the end closes and reopens the file after the case has run.
    struct edge_t {
        const char* name;
        std::function<void(CellarTest&, cellar_t&)> run;
    };
    const edge_t cases[] = {
        {"allocate 0 gives nil", [](CellarTest&, cellar_t& h) { EXPECT_EQ(h.allocate(0), nil); }},
        {"1 and 16 bytes share the first cell page",
         [](CellarTest&, cellar_t& h) {
             // The first slot opens page 11, right behind the new file's 11 pages: 11 * 65536 =
             // 720896. Both requests fall in the 16-byte class, so the second lies 16 bytes
             // further on the same page.
             EXPECT_EQ(h.allocate(1), 720896u);
             EXPECT_EQ(h.allocate(16), 720912u);
             EXPECT_EQ(h.getsizeof(720896), 16u);
         }},
        {"32768 bytes is a cell, two to a page",
         [](CellarTest&, cellar_t& h) {
             const ucard_t a = h.allocate(32768);
             const ucard_t b = h.allocate(32768);
             EXPECT_EQ(h.getsizeof(a), 32768u);
             EXPECT_EQ(b, a + 32768);
             // Half a page is the largest cell. Its page belongs to a size class and so does not
             // head the list at `watched`; one byte more gives a block of whole pages, which does,
             // as the next case shows.
             EXPECT_NE(h.getheader()->watched, a / page);
         }},
        {"32769 bytes is a one-page watched block",
         [](CellarTest&, cellar_t& h) {
             const ucard_t a = h.allocate(32769);
             EXPECT_EQ(a % page, 0u);
             EXPECT_EQ(h.getsizeof(a), page);
             EXPECT_EQ(h.getheader()->watched, a / page);
         }},
        {"65537 bytes is two pages; the second page is no slot",
         [](CellarTest&, cellar_t& h) {
             const ucard_t a = h.allocate(65537);
             EXPECT_EQ(h.getsizeof(a), 2 * page);
             // Only a block's first page is a slot. A spot on a later page reports size 0, which
             // is how callers tell a slot's start from an address inside a block.
             EXPECT_EQ(h.getsizeof(a + page), 0u);
         }},
        {"the allocate variants",
         [](CellarTest&, cellar_t& h) {
             EXPECT_EQ(h.getsizeof(h.minallocate()), 16u);
             // 3 items of 40 bytes need 120, which rounds up to the 128-byte class. The
             // pallocate() calls below give whole pages even for 100 bytes, with either value of
             // the flag.
             EXPECT_EQ(h.getsizeof(h.uallocate(3, 40)), 128u);
             EXPECT_EQ(h.getsizeof(h.pallocate(100, true)), page);
             EXPECT_EQ(h.getsizeof(h.pallocate(65537, true)), 2 * page);
             EXPECT_EQ(h.getsizeof(h.pallocate(100, false)), page);
             EXPECT_EQ(h.getsizeof(h.pallocate(70000, false)), 2 * page);
         }},
        {"a second free of a cell fails",
         [](CellarTest&, cellar_t& h) {
             ucard_t a = h.allocate(16);
             // This second cell keeps the page in use. Without it the first free would empty the
             // page and cut it off, and the repeated free would fail because the page is gone, not
             // because the cell is already free.
             h.allocate(16);
             ucard_t b = a;
             EXPECT_TRUE(h.deallocate(a));
             // A successful free sets the caller's variable to nil, while a failed one leaves it
             // as it was. That is why a copy is kept for the second try, here and in many tests
             // below.
             EXPECT_EQ(a, nil);
             EXPECT_FALSE(h.deallocate(b));
             EXPECT_EQ(b, 720896u);
         }},
        {"nil frees; page 0, header and legend do not",
         [](CellarTest&, cellar_t& h) {
             ucard_t n = nil;
             EXPECT_TRUE(h.deallocate(n));
             // The spots cover the boot record, page 0, the start and inside of the header page,
             // and the first page, second entry and last page of the legend. Freeing one of these
             // would hand the heap's own bookkeeping to a caller, so deallocate() must refuse and
             // getsizeof() must report 0.
             for (ucard_t s : {ucard_t(16), ucard_t(0), 10 * page, 10 * page + 64, page, page + 536, 9 * page}) {
                 ucard_t t = s;
                 EXPECT_FALSE(h.deallocate(t)) << s;
                 EXPECT_EQ(t, s);
                 EXPECT_EQ(h.getsizeof(s), 0u) << s;
             }
         }},
        {"any cell boundary of a used page has the class size",
         [](CellarTest&, cellar_t& h) {
             const ucard_t a = h.allocate(16);
             // getsizeof() looks at the page's class and the alignment, not at whether the cell is
             // taken: cell 100 was not allocated here and still reports 16. A nonzero size is
             // therefore no proof that a cell is in use; isallocd() and deallocate() answer that.
             EXPECT_EQ(h.getsizeof(a + 16 * 100), 16u);
             EXPECT_EQ(h.getsizeof(a + 8), 0u);
         }},
        {"freeing the last cell of the last page shortens the file",
         [](CellarTest& t, cellar_t& h) {
             ucard_t a = h.allocate(16);
             EXPECT_EQ(t.filesize("edge.cel"), 12 * page);
             EXPECT_TRUE(h.deallocate(a));
             // This cell was not committed, so its free acts at once and the emptied last page is
             // cut off. A committed slot would keep its page until a later commit, as the test of
             // copy-on-write shows.
             EXPECT_EQ(t.filesize("edge.cel"), 11 * page);
             EXPECT_EQ(h.getheader()->npages, 11u);
         }},
        {"reallocate of cells",
         [](CellarTest&, cellar_t& h) {
             ucard_t a = h.allocate(128);
             const ucard_t was = a;
             // The last argument says whether the slot may move. 100 bytes still belong to the
             // 128-byte class, so the cell stays; 64 bytes belong to a smaller class, which fails
             // without that permission and moves with it.
             EXPECT_TRUE(h.reallocate(a, 100, false));
             EXPECT_EQ(a, was);
             EXPECT_FALSE(h.reallocate(a, 64, false));
             EXPECT_EQ(a, was);
             EXPECT_TRUE(h.reallocate(a, 64, true));
             EXPECT_NE(a, was);
             EXPECT_EQ(h.getsizeof(a), 64u);
             ucard_t s = h.allocate(16);
             const ucard_t s0 = s;
             // 8 bytes stay in place although half the size, because 16 bytes is the smallest
             // class.
             EXPECT_TRUE(h.reallocate(s, 8, false));
             EXPECT_EQ(s, s0);
             ucard_t z = h.allocate(16);
             // Size 0 acts as a free and sets the spot to nil; a reallocation from nil then acts
             // as an allocation. Neither needs permission to move, and 40 bytes land in the
             // 64-byte class.
             EXPECT_TRUE(h.reallocate(z, 0, false));
             EXPECT_EQ(z, nil);
             EXPECT_TRUE(h.reallocate(z, 40, false));
             EXPECT_EQ(h.getsizeof(z), 64u);
         }},
        {"shrinking a 3-page block keeps its spot and frees the last page",
         [](CellarTest& t, cellar_t& h) {
             ucard_t b = h.allocate(3 * 65536);
             const ucard_t was = b;
             EXPECT_EQ(t.filesize("edge.cel"), 14 * page);
             // 70000 bytes need two pages, so the third can be given up in place. As the block is
             // new and lies at the file's end, the length drops at once from 11 + 3 = 14 pages to
             // 13.
             EXPECT_TRUE(h.reallocate(b, 70000, false));
             EXPECT_EQ(b, was);
             EXPECT_EQ(h.getsizeof(b), 2 * page);
             EXPECT_EQ(t.filesize("edge.cel"), 13 * page);
         }},
        {"growing past 1,024 pages doubles the legend",
         [](CellarTest& t, cellar_t& h) {
             // 11 pages plus 1,020 make 1,031, more than the 1,024 entries the first legend holds.
             // The capacity doubles to 2,048, and the new legend needs 2048 * 536 = 1097728 bytes,
             // or 17 pages. It lies at the end of the file, so its first page plus 17 equals
             // npages.
             const ucard_t b = h.allocate(1020 * 65536);
             ASSERT_NE(b, nil);
             const cellarhdr_t& hd = *h.getheader();
             EXPECT_EQ(hd.lgdcap, 2048u);
             EXPECT_EQ(t.filesize("edge.cel"), hd.npages * page);
             const cellarleg_t* l = h.getlegend(xword_t(hd.lgdspot / page));
             ASSERT_NE(l, nullptr);
             EXPECT_EQ(l->flags, 8u);
             EXPECT_EQ(l->prev, 17u);
             EXPECT_EQ(hd.lgdspot / page + 17, hd.npages);
             EXPECT_TRUE(h.commit());
         }},
        {"freeing everything leaves the boot page, header and legend",
         [](CellarTest& t, cellar_t& h) {
             // The mix covers two cells of one class, other classes, the largest cell and two
             // blocks, so that freeing has to empty class lists as well as the list of blocks.
             for (xword_t n : {16u, 17u, 300u, 32768u, 40000u, 200000u, 16u})
                 ASSERT_NE(h.allocate(n), nil);
             EXPECT_TRUE(h.deallocate(true));
             const cellarhdr_t& hd = *h.getheader();
             EXPECT_EQ(hd.npages, 11u);
             EXPECT_EQ(t.filesize("edge.cel"), 11 * page);
             // With the blocks gone, the list head is back at page 10, the header page, as in a
             // new file. The loop below ORs three list heads per class, so one comparison shows
             // that all of them are zero.
             EXPECT_EQ(hd.watched, 10u);
             EXPECT_EQ(h.getlegend(10)->nfree, 0u);
             for (xword_t c = 0; c < 16; ++c)
                 EXPECT_EQ(hd.classpages[c] | hd.freepages[c] | hd.fullpages[c], 0u);
         }},
    };
    for (const edge_t& e : cases) {
        SCOPED_TRACE(e.name);
        // A file left from the case before would be opened instead of made anew, and fixed numbers
        // such as 720896 or 11 pages would no longer hold.
        std::filesystem::remove(dir.at("edge.cel"));
        cellar_t h = heapat("edge.cel");
        ASSERT_TRUE(h.createopen(true, 0));
        e.run(*this, h);
        EXPECT_TRUE(h.close());
        // Opening checks the header and the legend, so this shows that the case left a consistent
        // file behind and not only the right answers in memory.
        cellar_t again = heapat("edge.cel");
        EXPECT_TRUE(again.open(false, 0)) << "reopens";
    }
}

TEST_F(CellarTest, RootsAndAttributes)
{
    cellar_t h = heapat("roots.cel");
    EXPECT_EQ(h.getnroots(), 0u);
    ASSERT_TRUE(h.createopen(true, 0));
    EXPECT_TRUE(h.setroot(8157, 5));
    EXPECT_FALSE(h.setroot(8158, 5));
    // Roots are unsigned 64-bit numbers and offsets wrap: 5 - 7 gives ucard_t(-2), which must also
    // survive the close and reopen below.
    h.offsetroot(8157, -7);
    EXPECT_EQ(h.getroot(8157), ucard_t(-2));
    // The first argument is the target. Root 3 becomes -2, and the swap with the still empty root
    // 4 leaves 0 in 3 and -2 in 4, so a mixed-up order of arguments would show.
    h.copyroot(3, 8157);
    h.swaproot(3, 4);
    EXPECT_EQ(h.getroot(3), 0u);
    EXPECT_EQ(h.getroot(4), ucard_t(-2));
    EXPECT_TRUE(h.setattr(31, true));
    EXPECT_FALSE(h.setattr(32, true));
    EXPECT_TRUE(h.getattr(31));
    // An index out of range is reported in two ways: setroot() and setattr() above return false,
    // while these calls throw a bounds error. The swap pairs a valid index with a bad one, so both
    // have to be checked.
    for (auto bad : std::vector<std::function<void()>>{[&] { h.getroot(8158); }, [&] { h.swaproot(0, 8158); },
                                                        [&] { h.copyroot(8158, 0); }, [&] { h.offsetroot(9000, 1); },
                                                        [&] { h.getattr(32); }}) {
        try {
            bad();
            ADD_FAILURE() << "no error";
        } catch (const error_t& e) {
            EXPECT_EQ(e.geterrcode(), err::bounds);
        }
    }
    ASSERT_TRUE(h.close());
    cellar_t again = heapat("roots.cel");
    ASSERT_TRUE(again.open(false, 0));
    EXPECT_EQ(again.getroot(4), ucard_t(-2));
    EXPECT_TRUE(again.getattr(31));
    EXPECT_THROW(cellar_t().chkisopened(), error_t);
}

TEST_F(CellarTest, UncleanAfterCommitNotAfterClose)
{
    cellar_t h = heapat("u.cel");
    ASSERT_TRUE(h.createopen(true, 0));
    h.setroot(1, 42);
    ASSERT_TRUE(h.commit());
    // A copy of the file as a crash after the commit leaves it.
    std::filesystem::copy_file(dir.at("u.cel"), dir.at("copy.cel"));
    ASSERT_TRUE(h.close());
    struct {
        const char* name;
        bool unclean;
    } rows[] = {{"copy.cel", true}, {"u.cel", false}};
    for (const auto& r : rows) {
        cellar_t o = heapat(r.name);
        // Preset to the wrong answer for the row, so that an open() that left the flag alone would
        // fail the check. Root 1 is 42 in both files: the flag tells how the file was left, not
        // whether its committed data is there.
        bool unclean = !r.unclean;
        ASSERT_TRUE(o.open(false, 0, unclean)) << r.name;
        EXPECT_EQ(unclean, r.unclean) << r.name;
        EXPECT_EQ(o.getroot(1), 42u) << r.name;
    }
}

TEST_F(CellarTest, SavesUseFreshHeaderPagesAndFreeTheOldOnes)
{
    cellar_t h = heapat("s.cel");
    ASSERT_TRUE(h.createopen(true, 0));
    const ucard_t first = h.getheader()->hdrspot;
    // Before the first commit lgdspot is also the place of the legend in the file. After a commit
    // the two differ: oldlgdspot names the legend just committed, and lgdspot the place for the
    // next one. The legend thus alternates between places and does not overwrite the one the boot
    // record leads to.
    const ucard_t firstlegend = h.getheader()->lgdspot;
    h.setroot(7, 1);
    ASSERT_TRUE(h.commit());
    const ucard_t second = h.getheader()->hdrspot;
    EXPECT_NE(second, first);
    const ucard_t committed = h.getheader()->oldlgdspot;
    EXPECT_NE(committed, firstlegend) << "the legend went to new pages";
    EXPECT_EQ(h.getlegend(xword_t(first / page))->flags, 0u) << "the first header page is free";
    // The freed first legend is where the next save writes the legend.
    EXPECT_EQ(h.getheader()->lgdspot, firstlegend);
    // Nothing changed: no save, no write.
    {
        // Watches only the flush. The inner block ends before the next change, so the writes of
        // the following commit are not counted.
        cellarops_t count;
        ASSERT_TRUE(h.flush());
        EXPECT_EQ(count.count(detail::fileop_t::write), 0);
    }
    h.setroot(7, 2);
    ASSERT_TRUE(h.commit());
    EXPECT_NE(h.getheader()->hdrspot, second);
    EXPECT_EQ(h.getlegend(xword_t(second / page))->flags, 0u);
}

// The file's length is set only when it changes: commits and slots that
// leave it as it is make no resize, while growing by a block and cutting
// that block off after it is freed each make one, to the new length.
TEST_F(CellarTest, ResizesOnlyWhenTheLengthChanges)
{
    cellar_t h = heapat("r.cel");
    ASSERT_TRUE(h.createopen(true, 0));
    // A cell page of the slots' class, and the pages the saves take turns on.
    ASSERT_TRUE(h.setroot(2, h.allocate(40)));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(h.commit());
    const ucard_t start = filesize("r.cel");
    // Runs one step and compares all lengths set during it with the wanted list; an empty list
    // also means that the file must still have its starting length. An ASSERT inside a step ends
    // only that step, after which the comparisons here still run.
    const auto expectresizes = [&](const std::function<void()>& step, const std::vector<ucard_t>& want) {
        cellarops_t seen;
        step();
        EXPECT_EQ(seen.lengths(), want);
        EXPECT_EQ(filesize("r.cel"), want.empty() ? start : want.back());
    };
    {
        SCOPED_TRACE("small slots and commits");
        expectresizes(
            [&] {
                for (xword_t i = 0; i < 5; ++i) {
                    const ucard_t spot = h.allocate(40);
                    ASSERT_NE(spot, nil);
                    ASSERT_TRUE(write(h, spot, "slot"));
                    ASSERT_TRUE(h.setroot(3, spot));
                    ASSERT_TRUE(h.commit());
                }
            },
            {});
    }
    const ucard_t blockpages = 6;
    ucard_t block = nil;
    {
        SCOPED_TRACE("a block at the end");
        cellarops_t seen;
        block = h.allocate(xword_t(blockpages * page));
        ASSERT_NE(block, nil);
        ASSERT_TRUE(h.commit());
        ASSERT_FALSE(seen.lengths().empty());
        EXPECT_EQ(seen.lengths().size(), 1u) << "one extension, no resize by the commit";
        EXPECT_EQ(filesize("r.cel"), seen.lengths().back());
        // At least the six pages of the block are added. The check is not exact, as the heap may
        // extend the file by more in the same step.
        EXPECT_GE(seen.lengths().back(), start + blockpages * page);
    }
    const ucard_t grown = filesize("r.cel");
    {
        SCOPED_TRACE("the block freed");
        cellarops_t seen;
        // The block was committed, so this free is only recorded and its pages must outlive the
        // next switch of the boot record. Cutting the file earlier would leave the last committed
        // state pointing past the end after a crash.
        ASSERT_TRUE(h.deallocate(block));
        ASSERT_TRUE(h.commit());
        ASSERT_TRUE(h.commit());
        ASSERT_EQ(seen.lengths().size(), 1u) << "one cut, after the commit that no longer counts the block";
        EXPECT_EQ(seen.lengths().back(), filesize("r.cel"));
        EXPECT_LT(seen.lengths().back(), grown);
        EXPECT_EQ(seen.lengths().back(), ucard_t(h.getheader()->npages) * page);
    }
    ASSERT_TRUE(h.close());
    cellar_t again = heapat("r.cel");
    ASSERT_TRUE(again.open(true, 0)) << "the cut file opens";
}

// A commit that saves is durable with the save's last sync, which follows
// the switch of the boot record: it syncs nothing after that. A commit that
// has nothing to save still makes the file's own commit.
TEST_F(CellarTest, CommitSyncsOnceAfterTheSwitch)
{
    cellar_t h = heapat("c.cel");
    ASSERT_TRUE(h.createopen(true, 0));
    const ucard_t slot = h.allocate(64);
    ASSERT_NE(slot, nil);
    ASSERT_TRUE(h.setroot(1, slot));
    ASSERT_TRUE(h.commit());
    // Offset of the header's spot in the boot record. A write there is the switch: before it a
    // reopened file leads to the old header page, after it to the new one.
    constexpr ucard_t bootspot = 16;
    {
        SCOPED_TRACE("a commit that saves");
        cellarops_t seen;
        ASSERT_TRUE(h.setroot(2, 5));
        ASSERT_TRUE(h.commit());
        using op_s = cellarops_t::op_s;
        const auto is = [](detail::fileop_t kind) { return [kind](const op_s& o) { return o.kind == kind; }; };
        const auto sw = std::find_if(seen.ops.begin(), seen.ops.end(), [&](const op_s& o) {
            return o.kind == detail::fileop_t::write && o.pos == bootspot;
        });
        ASSERT_NE(sw, seen.ops.end()) << "the save switched the boot record";
        // Order is what matters here. If the switch could reach the disk before the pages it
        // points to, a power loss would leave a boot record that names an incomplete header or
        // legend. The search range ends at the switch, so later syncs cannot satisfy this check.
        EXPECT_GE(std::count_if(seen.ops.begin(), sw, [](const op_s& o) { return o.kind == detail::fileop_t::sync && o.pos == 0; }), 1)
            << "the saved pages are synced before the switch";
        EXPECT_EQ(std::count_if(sw + 1, seen.ops.end(), is(detail::fileop_t::sync)), 1) << "one sync after the switch";
        EXPECT_EQ(std::count_if(sw + 1, seen.ops.end(), is(detail::fileop_t::write)), 0);
    }
    {
        SCOPED_TRACE("a commit with nothing to save");
        cellarops_t seen;
        ASSERT_TRUE(h.commit());
        EXPECT_EQ(seen.count(detail::fileop_t::write), 0) << "no save";
        EXPECT_EQ(seen.count(detail::fileop_t::sync), 1) << "the file's own commit";
    }
    ASSERT_TRUE(h.close());
    cellar_t again = heapat("c.cel");
    ASSERT_TRUE(again.open(false, 0));
    EXPECT_EQ(again.getroot(2), 5u);
    EXPECT_EQ(again.getroot(1), slot);
}

TEST_F(CellarTest, CopyOnWriteBetweenCommits)
{
    cellar_t h = heapat("cow.cel");
    ASSERT_TRUE(h.createopen(true, 0));
    ucard_t a = h.allocate(100);
    // The test follows one cell and one block, since the two are kept in different ways: 100 bytes
    // become a 128-byte cell on a shared page, and 70000 bytes become two pages of their own.
    ucard_t b = h.allocate(70000);
    ASSERT_TRUE(write(h, a, "alpha"));
    ASSERT_TRUE(write(h, b, "beta"));
    h.setroot(1, a);
    h.setroot(2, b);
    ASSERT_TRUE(h.commit());
    EXPECT_FALSE(h.isfresh(a));
    // Committed slots take no writes.
    EXPECT_FALSE(write(h, a, "x"));
    // Refused by filling nothing, unlike the write above, which returns false. A caller of
    // filldata() has to look at the count to notice that the slot is committed.
    EXPECT_EQ(h.filldata(spoff_t(b, 0), 4, 'z'), 0u);
    // A committed slot always moves, even when it would fit.
    ucard_t moved = a;
    EXPECT_FALSE(h.reallocate(moved, 100, false));
    // The move leaves the old cell recorded as free, so the test does not free `a` itself. The new
    // cell is fresh and can be written at once.
    EXPECT_TRUE(h.reallocate(moved, 100, true));
    EXPECT_NE(moved, a);
    EXPECT_TRUE(write(h, moved, "gamma"));
    // Its old place stays in use, unchanged, until the next commit.
    EXPECT_EQ(h.getsizeof(a), 128u);
    EXPECT_EQ(content(h, a, 5), "alpha");
    ucard_t freed = b;
    EXPECT_TRUE(h.deallocate(freed));
    ucard_t again = b;
    EXPECT_FALSE(h.deallocate(again)) << "recorded once";
    EXPECT_EQ(h.getsizeof(b), 2 * page);
    // The same size as the freed block, so the old pages would fit exactly. Reusing them before
    // the commit would overwrite data that the last committed state still refers to.
    const ucard_t other = h.allocate(70000);
    EXPECT_NE(other, b) << "a recorded free is not handed out";
    h.setroot(1, moved);
    h.setroot(2, 0);
    ASSERT_TRUE(h.commit());
    EXPECT_EQ(h.getsizeof(a), 128u) << "other cells of the page are still a class page";
    EXPECT_EQ(h.getsizeof(b), 0u) << "freed after the commit";
    ucard_t na = a;
    // getsizeof() cannot show the cell's release, because the page still serves its class for the
    // moved slot. The refused free shows it: the commit has already given the cell back.
    EXPECT_FALSE(h.deallocate(na)) << "the old cell is free now";
}

TEST_F(CellarTest, DataAccess)
{
    cellar_t h = heapat("d.cel");
    ASSERT_TRUE(h.createopen(true, 0));
    const ucard_t a = h.allocate(16);
    const ucard_t b = h.allocate(16);
    const ucard_t c = h.allocate(32);
    ASSERT_TRUE(write(h, a, "0123456789abcdef"));
    ASSERT_TRUE(write(h, b, "0123456789abcdef"));
    ASSERT_TRUE(write(h, c, std::string("0123456789abcdef") + std::string(16, 'q')));

    buffer_t got;
    xword_t count = 100;
    ASSERT_TRUE(h.readbuffer(spoff_t(a, 10), got, count));
    // The count is an upper limit going in and the real number coming out. From offset 10 of a
    // 16-byte slot, 6 bytes are left of the 100 asked for. An offset equal to the slot's size is
    // refused and does not give an empty read.
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.gethdl()), 6), "abcdef");
    count = 1;
    EXPECT_FALSE(h.readbuffer(spoff_t(a, 16), got, count)) << "offset past the slot";
    count = 4;
    EXPECT_FALSE(h.readbuffer(spoff_t(a + 8, 0), got, count)) << "not a slot start";

    // Slot c begins with the 16 bytes of a and goes on with q's. Comparing 32 bytes therefore runs
    // off the end of a, and the shorter slot ranks lower. With offset 1, "1234" is greater than
    // "0123". A nil spot gives cmp_nd, not an order.
    struct {
        spoff_t x, y;
        xword_t n;
        cmp_t want;
    } rows[] = {
        {spoff_t(a, 0), spoff_t(b, 0), 16, cmp_eq},
        {spoff_t(a, 0), spoff_t(c, 0), 32, cmp_lt},
        {spoff_t(c, 0), spoff_t(a, 0), 32, cmp_gt},
        {spoff_t(a, 1), spoff_t(b, 0), 4, cmp_gt},
        {spoff_t(a, 0), spoff_t(nil, 0), 4, cmp_nd},
    };
    for (const auto& r : rows)
        EXPECT_EQ(h.comparedata(r.x, r.y, r.n).getcmp(), r.want);

    // Only 4 bytes remain from offset 12, so 4 of the 10 are filled and the neighbouring cell is
    // not touched.
    EXPECT_EQ(h.filldata(spoff_t(b, 12), 10, 'F'), 4u);
    EXPECT_EQ(content(h, b, 16), "0123456789abFFFF");
    // The target comes first, then the source. Of the two counts the smaller one, 3, decides here:
    // three q's replace "012" and the rest of a stays.
    EXPECT_TRUE(h.copydata(spoff_t(a, 0), spoff_t(c, 16), 16, 3));
    EXPECT_EQ(content(h, a, 16), "qqq3456789abcdef");

    packetbuf_t pk(bytesof("packet!"), bo_little);
    // A count above the packet's size is lowered to the 7 bytes the packet holds. Reading back
    // asks for exactly 7, since the slot is larger and still has older bytes behind them.
    count = 100;
    ASSERT_TRUE(h.writepacket(spoff_t(c, 0), pk, count));
    EXPECT_EQ(count, 7u);
    packetbuf_t back(bo_little);
    count = 7;
    ASSERT_TRUE(h.readpacket(spoff_t(c, 0), back, count));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.gethdl()), back.getsize()), "packet!");

    const ucard_t v = h.allocate(32);
    const ucard_t small = h.allocate(16);
    const ucard_t number = 0x0102030405060708ull;
    const string_t text = DiskFileTest::text("eighteen chars....");
    for (byteorder_t order : {bo_big, bo_little}) {
        ASSERT_TRUE(h.writevalue(spoff_t(v, 0), rvalue_t(number), order));
        // The first stored byte tells the orders apart: 1 is the top byte of the number and 8 its
        // lowest. The number reads back the same either way, provided that the same order is
        // passed to readvalue().
        EXPECT_EQ(word1_t(content(h, v, 8)[0]), order == bo_big ? 1 : 8);
        ucard_t back = 0;
        EXPECT_FALSE(h.readvalue(spoff_t(v, 1), lvalue_t(back), order)) << "offset 1";
        ASSERT_TRUE(h.readvalue(spoff_t(v, 0), lvalue_t(back), order));
        EXPECT_EQ(back, number);
    }
    // The text alone has 18 characters, more than the 16 bytes of the slot. The value is refused
    // as a whole, whereas the byte writes above are content to store less.
    EXPECT_FALSE(h.writevalue(spoff_t(small, 0), rvalue_t(&text, tid_string), bo_little)) << "does not fit";

    ucard_t dead = h.allocate(16);
    const ucard_t deadspot = dead;
    ASSERT_TRUE(h.deallocate(dead));
    EXPECT_FALSE(write(h, deadspot, "x")) << "a cell not in use takes no data";

    const ucard_t copy = h.clonecate(c);
    ASSERT_NE(copy, nil);
    EXPECT_EQ(content(h, copy, 7), "packet!");
}

TEST_F(CellarTest, OpenModesAndReadOnlyClose)
{
    {
        cellar_t h = heapat("m.cel");
        ASSERT_TRUE(h.createopen(true, 0));
        // Neither commit() nor close() is called: the heap's destructor at the end of this block
        // has to save the root, which the reader below finds as 9.
        h.setroot(2, 9);
    }
    const std::string before = dir.read("m.cel");
    {
        cellarops_t count;
        cellar_t r = heapat("m.cel");
        ASSERT_TRUE(r.open(false, 0));
        EXPECT_EQ(r.getroot(2), 9u);
        // On a heap that is already open, open() changes nothing. It succeeds only if both the
        // mode and the share value match those in force, so a caller cannot come to believe it has
        // gained write access.
        EXPECT_TRUE(r.open(false, 0)) << "same mode";
        EXPECT_FALSE(r.open(true, 0)) << "another mode";
        EXPECT_FALSE(r.open(false, 3)) << "another share";
        // A heap open for reading hands out no slots, and its close writes nothing. The comparison
        // of the whole file below confirms that not even the unclean mark was touched.
        EXPECT_EQ(r.allocate(16), nil);
        EXPECT_TRUE(r.close());
        EXPECT_EQ(count.count(detail::fileop_t::write), 0);
    }
    EXPECT_EQ(dir.read("m.cel"), before);
    cellar_t w = heapat("m.cel");
    ASSERT_TRUE(w.open(true, 0));
    cellar_t second = heapat("m.cel");
    EXPECT_FALSE(second.open(true, 0)) << "one writer per file";
    EXPECT_FALSE(second.isopened());
}

TEST_F(CellarTest, CrashDuringInitialisationIsRedone)
{
    // A boot record that never got its header spot.
    std::string half(page, '\0');
    // The two fixed numbers of a boot record are in place, but the spot at offset 16 is still 0.
    // Together with a page of only zeros, this covers both states in which the file holds no heap
    // yet.
    putbe(half, 0, 4, 4);
    putbe(half, 8, 1, 8);
    for (const std::string& body : {half, std::string(page, '\0')}) {
        dir.write("i.cel", body);
        cellar_t h = heapat("i.cel");
        // Plain open() refuses such a file, so it is not taken for an empty heap; only
        // createopen() may make it anew. The call that follows uses the same object, so a failed
        // open must leave it usable.
        EXPECT_FALSE(h.open(true, 0));
        ASSERT_TRUE(h.createopen(true, 0));
        EXPECT_EQ(h.getheader()->npages, 11u);
        ASSERT_TRUE(h.close());
        cellar_t again = heapat("i.cel");
        ASSERT_TRUE(again.open(false, 0));
        EXPECT_EQ(filesize("i.cel"), again.getheader()->npages * page);
    }
}

TEST_F(CellarTest, EnumeratesSlotsInUse)
{
    cellar_t h = heapat("e.cel");
    ASSERT_TRUE(h.createopen(true, 0));
    spoff_t cur;
    EXPECT_EQ(h.firstalloc(cur), nil) << "a new heap has none";
    std::vector<ucard_t> blocks;
    std::set<ucard_t> cells;
    // Two pages and one page. The blocks are made before the cells and are expected in reverse
    // order at the front of the walk.
    for (xword_t n : {70000u, 40000u})
        blocks.push_back(h.allocate(n));
    // The three sizes fall in the 16, 128 and 32768-byte classes. The many cells need several
    // pages in the larger two, so the walk has to cross cells, pages and classes.
    for (int i = 0; i < 5000; ++i)
        cells.insert(h.allocate(i % 3 == 0 ? 16 : i % 3 == 1 ? 100 : 20000));
    ucard_t gone = *std::next(cells.begin(), 7);
    ASSERT_TRUE(h.deallocate(gone));
    // The position is looked up again because deallocate() has set `gone` to nil. The set itself
    // has not changed yet, so step 7 still leads to the freed spot.
    cells.erase(*std::next(cells.begin(), 7));

    std::vector<ucard_t> seen;
    for (ucard_t s = h.firstalloc(cur); s != nil; s = h.nextalloc(cur))
        seen.push_back(s);
    ASSERT_GE(seen.size(), 2u);
    // The newest block heads the list.
    EXPECT_EQ(seen[0], blocks[1]);
    EXPECT_EQ(seen[1], blocks[0]);
    EXPECT_EQ(std::set<ucard_t>(seen.begin() + 2, seen.end()), cells);
    // The set comparison ignores order but would also hide a slot returned twice; comparing the
    // counts rules that out.
    EXPECT_EQ(seen.size(), cells.size() + 2) << "each once";

    // A cursor on a page that is no longer of its class ends the walk.
    ASSERT_NE(h.firstalloc(cur), nil);
    ASSERT_NE(h.nextalloc(cur), nil);
    // The third step leaves the two blocks and reaches the first cell, whose page is then emptied
    // below. Cells on other pages are still in use, yet the walk ends: a cursor whose page has
    // gone cannot be carried on, so callers should not free slots they are walking over.
    const ucard_t at = h.nextalloc(cur);
    ASSERT_NE(at, nil);
    for (ucard_t s : std::vector<ucard_t>(cells.begin(), cells.end())) {
        ucard_t t = s;
        if (s / page == at / page) {
            ASSERT_TRUE(h.deallocate(t));
        }
    }
    EXPECT_EQ(h.nextalloc(cur), nil);
}

// The steps of a save that a test makes fail: the k-th write, or the
// first sync, after it is armed.
struct savefault_t {
    // Zero fails no write, because the count is raised before it is compared and starts at 1. The
    // counter belongs to the object and goes on across commits, so a fresh object is needed to
    // count from the start of a save.
    int failwrite = 0;
    bool failsync = false;
    int writes = 0;
    static bool see(void* ctx, detail::fileop_t op, int, ucard_t, const void*, ucard_t)
    {
        auto& f = *static_cast<savefault_t*>(ctx);
        if (op == detail::fileop_t::write && ++f.writes == f.failwrite)
            return false;
        if (op == detail::fileop_t::sync && f.failsync) {
            // Cleared at once, so only the first sync fails. Whatever goes wrong after that comes
            // from how the heap reacts, not from a second injected error.
            f.failsync = false;
            return false;
        }
        return true;
    }
};

TEST_F(CellarTest, FailedSaves)
{
    struct {
        const char* name;
        savefault_t fault;
        bool retried;  // a later commit succeeds
        ucard_t root;  // root 1 after reopening
    } cases[] = {
        {"legend write fails", {1, false}, true, 2},
        {"header write fails", {2, false}, true, 2},
        {"switch write fails", {3, false}, false, 1},
        {"first sync fails", {0, true}, false, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.at("f.cel"));
        {
            cellar_t h = heapat("f.cel");
            ASSERT_TRUE(h.createopen(true, 0));
            h.setroot(1, 1);
            ASSERT_TRUE(h.commit());
            h.setroot(1, 2);
            {
                detail::setfileseam(&savefault_t::see, &c.fault);
                EXPECT_FALSE(h.commit());
                // The hook comes off before the second commit. For the last two rows that commit
                // must fail by the heap's own decision, with no fault injected.
                detail::setfileseam(nullptr, nullptr);
            }
            // Counts pages marked with flag 4. Two would mean that the failed save kept the header
            // page it had taken, and repeated failures would then use up pages.
            xword_t headers = 0;
            for (xword_t p = 1; p < h.getheader()->npages; ++p)
                headers += (h.getlegend(p)->flags & 4) != 0;
            if (c.retried) {
                EXPECT_EQ(headers, 1u) << "the new header page went back";
            }
            EXPECT_EQ(h.commit(), c.retried);
            // In the refused cases close() reports the failure but still closes the heap, so the
            // file is released and can be opened again below.
            EXPECT_EQ(h.close(), c.retried);
            EXPECT_FALSE(h.isopened());
        }
        cellar_t again = heapat("f.cel");
        ASSERT_TRUE(again.open(false, 0));
        EXPECT_EQ(again.getroot(1), c.root);
    }
}

// A heap thrown away is deleted even when the save before the delete
// fails (a full disk): a file left behind may hold no heap at all, and
// whatever is made at that name next would find it in the way.
TEST_F(CellarTest, ATrashedHeapIsDeletedWhenItsSaveFails)
{
    struct {
        const char* name;
        savefault_t fault;
    } cases[] = {
        {"legend write fails", {1, false}},
        {"header write fails", {2, false}},
        {"first sync fails", {0, true}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        cellar_t h = heapat("t.cel");
        ASSERT_TRUE(h.createopen(true, 0));
        h.setroot(1, h.allocate(16));
        // The fault is armed only now, so making the heap and its first slot goes through. The
        // hook is removed before the checks, so a failed check cannot leave it pointing at this
        // function's array.
        detail::setfileseam(&savefault_t::see, &c.fault);
        const bool trashed = h.closetrash();
        detail::setfileseam(nullptr, nullptr);
        // The lost save does not count as a failure, because the file is being removed anyway. The
        // next row relies on that: its createopen() has to find the name free.
        EXPECT_TRUE(trashed);
        EXPECT_FALSE(h.isopened());
        EXPECT_FALSE(std::filesystem::exists(dir.at("t.cel"))) << "the file was left behind";
    }
}

// A revert drops what changed since the last commit, a failed save's
// leftovers included: the close saves the committed state, the slots made
// since are gone and the pages grown since are cut off.
TEST_F(CellarTest, RevertKeepsOnlyTheLastCommit)
{
    struct {
        const char* name;
        savefault_t fault;  // on the commit before the revert
    } cases[] = {
        {"no commit tried", {0, false}},
        {"legend write fails", {1, false}},
        {"header write fails", {2, false}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.at("v.cel"));
        ucard_t kept = nil;
        {
            cellar_t h = heapat("v.cel");
            EXPECT_FALSE(h.revert()) << "not open";
            ASSERT_TRUE(h.createopen(true, 0));
            kept = h.allocate(100);
            ASSERT_TRUE(write(h, kept, "kept"));
            h.setroot(1, kept);
            ASSERT_TRUE(h.commit());
            // Measured after the commit and before the growth. The revert must bring the file back
            // to this length, which lets the check detect pages that stay behind.
            const ucard_t length = filesize("v.cel");
            const ucard_t made = h.allocate(3 * page);
            ASSERT_NE(made, nil);
            ASSERT_TRUE(write(h, made, "made"));
            h.setroot(1, made);
            ASSERT_GT(filesize("v.cel"), length) << "the file grew";
            // In the first row no commit is tried, and the revert meets plain uncommitted changes.
            // In the others it also has to undo what the broken save has already taken, such as
            // its header page.
            if (c.fault.failwrite != 0) {
                detail::setfileseam(&savefault_t::see, &c.fault);
                EXPECT_FALSE(h.commit());
                detail::setfileseam(nullptr, nullptr);
            }
            // Run with the hook removed. The root must come back together with the allocation
            // state: if only the root returned, the three pages of `made` would stay in use with
            // nothing leading to them.
            ASSERT_TRUE(h.revert());
            EXPECT_EQ(h.getroot(1), kept);
            EXPECT_FALSE(h.isallocd(made));
            EXPECT_EQ(filesize("v.cel"), length) << "the pages grown since are cut";
            EXPECT_EQ(content(h, kept, 4), "kept");
            EXPECT_TRUE(h.close());
        }
        cellar_t again = heapat("v.cel");
        ASSERT_TRUE(again.open(false, 0));
        EXPECT_EQ(again.getroot(1), kept);
        EXPECT_EQ(content(again, kept, 4), "kept");
    }
}

TEST_F(CellarTest, CleanReloadAndTrash)
{
    cellar_t h = heapat("c.cel");
    EXPECT_FALSE(h.reload()) << "no file open";
    const ucard_t a = h.allocate(16);
    EXPECT_EQ(a, 720896u) << "allocate opens a closed heap";
    // The root is set and committed first so that clean() has something committed to remove. A
    // check on a heap with only fresh slots would not show that the root table is emptied as well.
    h.setroot(5, a);
    ASSERT_TRUE(h.commit());
    EXPECT_TRUE(h.reload());
    EXPECT_TRUE(h.clean());
    EXPECT_EQ(h.getroot(5), 0u);
    EXPECT_EQ(h.getheader()->npages, 11u);
    EXPECT_EQ(filesize("c.cel"), 11 * page);
    EXPECT_TRUE(h.closetrash());
    EXPECT_FALSE(std::filesystem::exists(dir.at("c.cel")));
    // With the file deleted, plain open() has nothing to open and does not create it; only the
    // creating calls do.
    EXPECT_FALSE(h.open(false, 0));
}

TEST_F(CellarTest, RangeLocksAndHeapTransfers)
{
    cellar_t h = heapat("l.cel");
    ASSERT_TRUE(h.createopen(true, 0));
    const ucard_t a = h.allocate(64);
    xword_t result = 0;
    // The range may run past the slot's end, 1,000 bytes from offset 8 of a 64-byte slot, as long
    // as it starts inside. An offset equal to the slot's size is refused, the same rule as for
    // reads. The unlock repeats the same range.
    EXPECT_TRUE(h.lock(spoff_t(a, 8), 1000, result, false));
    EXPECT_TRUE(h.unlock(spoff_t(a, 8), 1000, result, false));
    EXPECT_FALSE(h.lock(spoff_t(a, 64), 1, result, false)) << "past the slot";

    heap_t mem(1u << 20, false, true);
    word1_t* cell = static_cast<word1_t*>(mem.allocate(32));
    ASSERT_NE(cell, nullptr);
    // The text has 31 characters, so the copy of 32 bytes takes its closing zero along and fills
    // the memory cell exactly.
    std::memcpy(cell, "from the heap in memory, 32 b..", 32);
    xword_t count = 32;
    ASSERT_TRUE(h.writeheap(spoff_t(a, 0), mem, hdloff_t(addrtok_t(cell), 0), count));
    EXPECT_EQ(count, 32u);
    EXPECT_EQ(content(h, a, 24), "from the heap in memory,");
    word1_t* back = static_cast<word1_t*>(mem.allocate(16));
    ASSERT_NE(back, nullptr);
    // Here the memory cell sets the limit. From offset 5 the slot still has 59 bytes, but the
    // target cell holds only 16, so 16 are copied and nothing beyond it is overwritten.
    count = 100;
    ASSERT_TRUE(h.readheap(spoff_t(a, 5), mem, ptroff_t(addrtok_t(back), 0), count));
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(std::memcmp(back, "the heap in memo", 16), 0);
}

// A file written big-endian is read, never rewritten.
TEST_F(CellarTest, BigEndianFileOpensReadOnly)
{
    ucard_t cell = 0;
    {
        cellar_t h = heapat("le.cel");
        ASSERT_TRUE(h.createopen(true, 0));
        cell = h.allocate(100);
        ASSERT_TRUE(write(h, cell, "payload"));
        h.setroot(0, 0x1122334455667788ull);
        h.setroot(8157, cell);
        h.setattr(3, true);
        ASSERT_TRUE(h.close());
    }
    std::string f = dir.read("le.cel");
    ucard_t at = 0;
    // The boot record is big-endian whatever the order of the rest, so its spot is read this way
    // and its bytes are not flipped below. L and np must also be read before the flips, while
    // getle() still fits the header.
    for (int i = 0; i < 8; ++i)
        at = (at << 8) | word1_t(f[16 + size_t(i)]);
    const size_t H = size_t(at);
    const size_t L = size_t(getle(f, H + 41, 8));
    const size_t np = size_t(getle(f, H + 29, 4));
    auto flip = [&](size_t off, size_t width) { std::reverse(f.begin() + long(off), f.begin() + long(off + width)); };
    // Four-byte header fields; the list after it has the three 8-byte ones. A field added to the
    // header has to be added here too, or the converted file keeps it in the wrong order.
    const size_t words[] = {1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 65};
    for (size_t off : words)
        flip(H + off, 4);
    for (size_t off : {41, 49, 57})
        flip(H + off, 8);
    // The roots run from offset 69 to 69 + 8158 * 8 = 65333, where the 48 list heads of 4 bytes
    // begin. Slot contents are plain bytes and stay as they are, so "payload" is readable in both
    // files.
    for (size_t i = 0; i < 8158; ++i)
        flip(H + 69 + 8 * i, 8);
    for (size_t i = 0; i < 48; ++i)
        flip(H + 65333 + 4 * i, 4);
    // 134 words of 4 bytes make up one 536-byte legend entry. Only the entries of the np pages in
    // the file are turned; those beyond are not needed.
    for (size_t i = 0; i < np * 134; ++i)
        flip(L + 4 * i, 4);
    // Bit 2 in the header's first byte marks the big-endian order. It has to agree with the
    // flipped fields, or the reader would take the numbers the wrong way round.
    f[H] = char(f[H] | 2);
    dir.write("be.cel", f);

    cellar_t w = heapat("be.cel");
    EXPECT_FALSE(w.open(true, 0)) << "not for writing";
    cellar_t r = heapat("be.cel");
    ASSERT_TRUE(r.open(false, 0));
    EXPECT_EQ(r.getinputbo(), bo_big);
    EXPECT_EQ(r.getoutputbo(), bo_little);
    EXPECT_EQ(r.getroot(0), 0x1122334455667788ull);
    EXPECT_EQ(r.getroot(8157), cell);
    EXPECT_TRUE(r.getattr(3));
    EXPECT_EQ(r.getsizeof(cell), 128u);
    EXPECT_EQ(content(r, cell, 7), "payload");
    EXPECT_TRUE(r.close());
    EXPECT_EQ(dir.read("be.cel"), f);
}

// A header or legend that names anything outside the file does not load.
TEST_F(CellarTest, LoadRefusesDamagedFiles)
{
    {
        cellar_t h = heapat("good.cel");
        ASSERT_TRUE(h.createopen(true, 0));
        // The cell comes first and so gets page 11, the first page of a new heap to be handed out.
        // The legend cases below damage entry 11 and count on its being a page in use.
        const ucard_t a = h.allocate(100);
        ASSERT_TRUE(write(h, a, "data"));
        h.allocate(70000);
        h.setroot(1, a);
        ASSERT_TRUE(h.close());
    }
    const std::string good = dir.read("good.cel");
    ucard_t hs = 0;
    for (int i = 0; i < 8; ++i)
        hs = (hs << 8) | word1_t(good[16 + size_t(i)]);
    const size_t H = size_t(hs);
    const size_t L = size_t(getle(good, H + 41, 8));
    const xword_t np = xword_t(getle(good, H + 29, 4));
    // The cases build values just past the end from np, such as np + 1 pages or the spot np *
    // page. They are out of range only if the file is exactly np pages long.
    ASSERT_EQ(good.size(), size_t(np) * page);

    struct {
        const char* name;
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"format", [](std::string& s) { putbe(s, 0, 5, 4); }},
        {"one", [](std::string& s) { putbe(s, 8, 2, 8); }},
        {"spot not aligned", [](std::string& s) { putbe(s, 16, 655361, 8); }},
        {"spot in page 0", [](std::string& s) { putbe(s, 16, 0, 8); }},
        {"spot past the file", [&](std::string& s) { putbe(s, 16, ucard_t(np) * page, 8); }},
        {"bosa", [&](std::string& s) { s[H] = char(5); }},
        {"cellsz", [&](std::string& s) { putle(s, H + 1, 32, 4); }},
        {"hdrsz", [&](std::string& s) { putle(s, H + 5, 65536, 4); }},
        {"lgdsz", [&](std::string& s) { putle(s, H + 9, 535, 4); }},
        {"keeppages", [&](std::string& s) { putle(s, H + 17, 1, 4); }},
        {"rover", [&](std::string& s) { putle(s, H + 25, np, 4); }},
        {"npages 0", [&](std::string& s) { putle(s, H + 29, 0, 4); }},
        {"npages past the file", [&](std::string& s) { putle(s, H + 29, np + 1, 4); }},
        {"npages huge", [&](std::string& s) { putle(s, H + 29, 0xFFFFFFFFu, 4); }},
        {"watched", [&](std::string& s) { putle(s, H + 33, np + 3, 4); }},
        {"lgdcap below npages", [&](std::string& s) { putle(s, H + 37, np - 1, 4); }},
        {"lgdcap huge", [&](std::string& s) { putle(s, H + 37, 0xFFFFFFF0u, 4); }},
        {"lgdspot outside", [&](std::string& s) { putle(s, H + 41, ucard_t(np) * page, 8); }},
        {"lgdspot unaligned", [&](std::string& s) { putle(s, H + 41, L + 8, 8); }},
        {"hdrspot outside", [&](std::string& s) { putle(s, H + 49, ucard_t(np + 1) * page, 8); }},
        {"oldlgdspot outside", [&](std::string& s) { putle(s, H + 57, ucard_t(np + 9) * page, 8); }},
        {"nclasses", [&](std::string& s) { putle(s, H + 65, 15, 4); }},
        {"free list head", [&](std::string& s) { putle(s, H + 65397 + 4 * 7, np + 1, 4); }},
        {"full list head", [&](std::string& s) { putle(s, H + 65461 + 4 * 4, 0x7FFFFFFF, 4); }},
        {"legend flags", [&](std::string& s) { putle(s, L + 11 * 536, 64, 4); }},
        {"legend link", [&](std::string& s) { putle(s, L + 11 * 536 + 12, np + 100, 4); }},
        {"legend anchor", [&](std::string& s) { putle(s, L + 8, np, 4); }},
        {"cut short by a page", [](std::string& s) { s.resize(s.size() - page); }},
        {"cut short inside the header", [&](std::string& s) { s.resize(H + 1000); }},
        {"cut to the boot record", [](std::string& s) { s.resize(20); }},
    };
    for (const auto& c : cases) {
        // A new copy for each row, so that damages do not add up and hide which check refused the
        // file.
        std::string bad = good;
        c.damage(bad);
        dir.write("bad.cel", bad);
        // Tried for reading and for writing, because a writer might repair or mark the file on its
        // way. The comparison after both shows that a refusal comes before the first write.
        for (bool writable : {false, true}) {
            cellar_t h = heapat("bad.cel");
            EXPECT_FALSE(h.open(writable, 0)) << c.name;
            EXPECT_FALSE(h.isopened()) << c.name;
        }
        EXPECT_EQ(dir.read("bad.cel"), bad) << c.name << ": a refused load changes nothing";
    }

    // Random bytes over the header and over the legend.
    std::mt19937 rng(2718);
    for (int round = 0; round < 40; ++round) {
        std::string bad = good;
        const size_t base = round % 2 ? H : L;
        const size_t span = round % 2 ? 65525 : size_t(np) * 536;
        for (size_t i = 0; i < span; ++i)
            bad[base + i] = char(rng());
        dir.write("bad.cel", bad);
        cellar_t h = heapat("bad.cel");
        EXPECT_FALSE(h.open(false, 0)) << "round " << round;
    }

    // Control run under the same name and folder: the refusals above come from the damage, not
    // from the way the copies are made.
    dir.write("bad.cel", good);
    cellar_t h = heapat("bad.cel");
    EXPECT_TRUE(h.open(true, 0)) << "the undamaged copy opens";
}

// ---- many small saves of a heap kept open
class CellarSaveTest : public CellarTest {
public:
    // Gives bytes that depend on round, item and position, so a slot overwritten by another one is
    // noticed. For round 1, item 2, position 3 the sum is 29 + 22 + 21 = 72. The values repeat
    // after 256 positions.
    static std::string fillof(xword_t round, xword_t item, size_t n)
    {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i)
            s[i] = char((round * 29 + item * 11 + i * 7) & 0xFF);
        return s;
    }
};

// Forty commits of a few slots each, most replacing earlier ones, one that
// fills blocks over pages the saves have used and one that frees them, one
// that adds a block of many pages and one that frees it. Once the file stops
// growing, a save writes less than a quarter of its legend and header page;
// after each commit a reader finds every root as set and every live slot
// allocated with its bytes; at the end a writer that reopens the file fills
// many new slots without touching a live one.
TEST_F(CellarSaveTest, SmallSavesKeepTheWholeCommittedState)
{
    struct live_s {
        ucard_t spot;
        std::string bytes;
    };
    // The test's own model of the heap: for a root, the slot it should name and the bytes at its
    // start. It is changed along with the heap in each step, and both the reader and the final
    // check are measured against it.
    std::map<xword_t, live_s> live;
    const xword_t sizes[] = {16, 24, 100, 700, 3000, 16, 5000};
    constexpr xword_t rounds = 40;
    {
        cellar_t w = heapat("s.cel");
        ASSERT_TRUE(w.createopen(true, 0));
        for (xword_t r = 0; r < rounds; ++r) {
            SCOPED_TRACE(r);
            for (xword_t i = 0; i < 3; ++i) {
                // Three roots per round, going round 1 to 17. From round 5 on, where 5 * 3 + 2
                // reaches 17, earlier slots are replaced, which brings committed slots to be
                // freed. The numbers stay clear of root 30 and roots 40 to 51 used below.
                const xword_t root = 1 + (r * 3 + i) % 17;
                const xword_t n = sizes[(r + i) % std::size(sizes)];
                const ucard_t spot = w.allocate(n);
                ASSERT_NE(spot, cellar_t::nilspot);
                // Only the first 500 bytes of larger slots are filled and compared, which keeps
                // the forty full checks short.
                const std::string bytes = fillof(r, i, std::min<xword_t>(n, 500));
                ASSERT_TRUE(write(w, spot, bytes));
                if (live.count(root) != 0) {
                    ucard_t old = live[root].spot;
                    ASSERT_TRUE(w.deallocate(old));
                }
                ASSERT_TRUE(w.setroot(root, spot));
                live[root] = {spot, bytes};
            }
            // Blocks over the pages the last saves wrote their headers and
            // legends to, filled with data: freed at once (the next save may
            // take their pages), or two rounds later.
            if (r == 11) {
                for (xword_t b = 0; b < 12; ++b) {
                    ucard_t spot = w.allocate(60000);
                    ASSERT_NE(spot, cellar_t::nilspot);
                    ASSERT_TRUE(write(w, spot, fillof(r, 40 + b, 60000)));
                    // Freed without a commit in between, so the pages are free at once but still
                    // full of data. A save that takes one of them and writes only what it believes
                    // has changed would leave those old bytes in the header or legend.
                    ASSERT_TRUE(w.deallocate(spot));
                }
            }
            if (r == 12) {
                // The same blocks, this time kept under roots 40 to 51 and committed, so a save
                // that wrote to a page now in use would show as changed bytes in the reader.
                for (xword_t b = 0; b < 12; ++b) {
                    const ucard_t spot = w.allocate(60000);
                    ASSERT_NE(spot, cellar_t::nilspot);
                    const std::string bytes = fillof(r, 40 + b, 60000);
                    ASSERT_TRUE(write(w, spot, bytes));
                    ASSERT_TRUE(w.setroot(40 + b, spot));
                    live[40 + b] = {spot, bytes};
                }
            }
            if (r == 14) {
                for (xword_t b = 0; b < 12; ++b) {
                    ucard_t spot = live[40 + b].spot;
                    ASSERT_TRUE(w.deallocate(spot));
                    ASSERT_TRUE(w.setroot(40 + b, 0));
                    live.erase(40 + b);
                }
            }
            if (r == 20) {
                const ucard_t big = w.allocate(40 * cellar_t::pagesz);
                ASSERT_NE(big, cellar_t::nilspot);
                ASSERT_TRUE(write(w, big, fillof(r, 9, 64)));
                ASSERT_TRUE(w.setroot(30, big));
                live[30] = {big, fillof(r, 9, 64)};
            }
            if (r == 30) {
                ucard_t big = live[30].spot;
                ASSERT_TRUE(w.deallocate(big));
                ASSERT_TRUE(w.setroot(30, 0));
                live.erase(30);
            }
            // The cost of a complete rewrite: one legend entry per page plus the header. At 20
            // pages that is 20 * 536 + 65525 = 76245 bytes, so a settled save may write at most
            // 19061. It is taken before the commit, while npages still describes what is to be
            // saved.
            const ucard_t whole = ucard_t(w.getheader()->npages) * cellar_t::lgdsz + cellar_t::hdrsz;
            // Created right before the commit, so the slot data written above is not part of the
            // sum.
            cellarops_t written;
            ASSERT_TRUE(w.commit());
            // The file's blocks change in the first rounds and at rounds 11,
            // 12, 14, 20 and 30; six rounds later the saves have settled.
            const bool settled = (r >= 6 && r < 11) || (r >= 26 && r < 30) || r >= 36;
            if (settled) {
                EXPECT_LT(written.written() * 4, whole) << "a small save rewrote its legend and header";
            }

            // The writer holds the file: the reader opens a copy of it.
            std::filesystem::copy_file(dir.at("s.cel"), dir.at("r.cel"),
                                       std::filesystem::copy_options::overwrite_existing);
            cellar_t reader = heapat("r.cel");
            ASSERT_TRUE(reader.open(false, 0));
            // Equal roots are counted and checked once, so a wholly wrong header gives one failure
            // rather than thousands. Roots outside the model are covered too, which would reveal
            // stale values in parts of the header page that a save skipped.
            xword_t sameroots = 0;
            for (xword_t i = 0; i < cellar_t::nroots; ++i)
                sameroots += reader.getroot(i) == w.getroot(i) ? 1 : 0;
            EXPECT_EQ(sameroots, cellar_t::nroots) << "every root as the writer has it";
            for (const auto& [root, slot] : live) {
                EXPECT_EQ(reader.getroot(root), slot.spot) << "root " << root;
                EXPECT_EQ(reader.getsizeof(slot.spot), w.getsizeof(slot.spot)) << "root " << root;
                EXPECT_EQ(content(reader, slot.spot, xword_t(slot.bytes.size())), slot.bytes) << "root " << root;
            }
            ASSERT_TRUE(reader.close());
        }
        ASSERT_TRUE(w.close());
    }
    cellar_t again = heapat("s.cel");
    ASSERT_TRUE(again.open(true, 0));
    // Sizes run from 16 to 556 bytes, and many small slots fill the free cells left on pages in
    // use. If a save had lost the mark of a live cell, one of these would be placed on it, and its
    // 0xEE bytes would show in the comparison below.
    for (xword_t i = 0; i < 3000; ++i) {
        const ucard_t spot = again.allocate(16 + (i % 7) * 90);
        ASSERT_NE(spot, cellar_t::nilspot);
        ASSERT_TRUE(write(again, spot, std::string(16, char(0xEE))));
    }
    for (const auto& [root, slot] : live)
        EXPECT_EQ(content(again, slot.spot, xword_t(slot.bytes.size())), slot.bytes) << "root " << root;
    ASSERT_TRUE(again.close());
}

// The block a save writes its header page or legend to was last written two
// saves back, and missed what the save between changed: those runs go
// there too, even where they match what the last save wrote. Each root
// below lies in another 4 KiB run of the header page and changes in some
// saves only; blocks taken and freed change legend entries the same way.
// A reader of the file after each commit opens it (its legend checked
// whole) and finds every root and live block as the writer has them.
TEST_F(CellarSaveTest, ASaveCatchesUpOnWhatTheSaveBetweenChanged)
{
    // With 8 bytes per root from offset 69, these lie at 77, 8069, 24069 and 64069 in the header
    // page, that is in its 4 KiB runs 0, 1, 5 and 15.
    const xword_t roots[] = {1, 1000, 3000, 8000};
    // Indexes into `roots`, one per save. Take the first three, 0, 1, 0: the third save goes to
    // the block last written by the first, which lacks the second's change of root 1000. Writing
    // only its own change of root 1 would bring back the old value. Repeated entries such as 1, 1
    // cover the same run changing twice in a row.
    const xword_t changes[] = {0, 1, 0, 2, 0, 1, 1, 3, 2, 2, 0, 3, 0, 1, 0};
    cellar_t w = heapat("o.cel");
    ASSERT_TRUE(w.createopen(true, 0));
    std::vector<ucard_t> blocks;
    for (size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(w.setroot(roots[changes[i]], 100 + i));
        // Blocks are taken in saves 0, 3, 6, 9 and 12 and freed in 5, 8, 11 and 14. Save 2 frees
        // none, because one block has to remain for the reader's check.
        if (i % 3 == 0) {
            const ucard_t spot = w.allocate(3 * cellar_t::pagesz);
            ASSERT_NE(spot, cellar_t::nilspot);
            blocks.push_back(spot);
        } else if (i % 3 == 2 && blocks.size() > 1) {
            // deallocate() sets the vector's first element to nil, so it is erased right away;
            // otherwise the loop below would ask the reader for the size of nil.
            ASSERT_TRUE(w.deallocate(blocks.front()));
            blocks.erase(blocks.begin());
        }
        ASSERT_TRUE(w.commit());
        std::filesystem::copy_file(dir.at("o.cel"), dir.at("or.cel"),
                                   std::filesystem::copy_options::overwrite_existing);
        cellar_t reader = heapat("or.cel");
        ASSERT_TRUE(reader.open(false, 0));
        for (const xword_t r : roots)
            EXPECT_EQ(reader.getroot(r), w.getroot(r)) << "root " << r;
        // The blocks were allocated in different saves, so their legend entries were written at
        // different times. A size of three pages for all of them shows that the older entries
        // reached this copy of the legend too.
        for (const ucard_t b : blocks)
            EXPECT_EQ(reader.getsizeof(b), 3 * cellar_t::pagesz) << "the block at " << b;
        ASSERT_TRUE(reader.close());
    }
    ASSERT_TRUE(w.close());
}

} // namespace brm
