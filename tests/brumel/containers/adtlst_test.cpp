// Tests of the node pool and its handle: pages and the free chain, link
// accounting and node kinds, walks in storage order, range counts, private
// and detached copies, and the byte form, whose reader must refuse every corrupt or cut
// form with false and an empty list.
#include "brumel/containers/adtlst.h"

#include "brumel/containers/adtbit.h"
#include "brumel/core/adtpkt.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace brm {
namespace {

// Reads a slot as an int4 without a null check, so the list must hold int4 elements. getelt raises
// on a free or nil position.
int4_t valueat(const list_t& l, const pos_t& a, xword_t slot = 0)
{
    return *static_cast<const int4_t*>(l.getelt(a, slot).getas(tid_int4));
}

TEST(NodePool, PagesAndTheFreeChain)
{
    // The arguments after the type are the grade (element slots per node), the dimension (link
    // courses per node) and the capacity, which also sets the size of later pages.
    list_t l(tid_int4, 2, 1, 0);
    EXPECT_EQ(l.getcapacity(), 32u) << "capacity 0 gives one page of 32";
    EXPECT_EQ(l.nfreenodes(), 32u);
    EXPECT_EQ(l.getextent(), 32u);

    const pos_t a = l.allocnode();
    const pos_t b = l.allocnode();
    EXPECT_EQ(a, pos_t(0, 0));
    EXPECT_EQ(b, pos_t(0, 1));
    // A copy is passed because freenode sets its argument to nil; a has to stay usable for the
    // comparisons.
    pos_t dead = a;
    l.freenode(dead);
    EXPECT_TRUE(dead.isnil()) << "freeing nilifies the caller's position";
    EXPECT_EQ(l.allocnode(), pos_t(0, 0)) << "the freed node is the free head again";

    // Two nodes are already taken, so 30 more fill the page and the next call has to add another.
    for (int i = 2; i < 32; ++i)
        l.allocnode();
    EXPECT_EQ(l.getcapacity(), 32u);
    EXPECT_EQ(l.nfreenodes(), 0u);
    EXPECT_EQ(l.allocnode(), pos_t(1, 0)) << "the 33rd allocation adds a page";
    EXPECT_EQ(l.getcapacity(), 64u);
    EXPECT_EQ(l.nfreenodes(), 31u);
    // Ids run through the pages in order: with pages of 32, id 32 is the first node of page 1 and
    // id 33 the second. Id 64 equals the capacity and gives nil.
    EXPECT_EQ(l.getid(pos_t(1, 0)), 32u);
    EXPECT_EQ(l.getnode(33), pos_t(1, 1));
    EXPECT_TRUE(l.getnode(64).isnil());

    // Asking for 70 needs only 6 more nodes than 64, but a whole 32 are added. The smaller request
    // below changes nothing, as the pool does not shrink.
    l.setcapacity(70);
    EXPECT_EQ(l.getcapacity(), 96u) << "growth adds at least 32 nodes";
    l.setcapacity(10);
    EXPECT_EQ(l.getcapacity(), 96u);

    const int4_t seven = 7;
    // The value goes into slot 1 alone; slot 0 keeps the default 0.
    const pos_t c = l.allocnode(rvalue_t(seven), 1);
    EXPECT_EQ(valueat(l, c, 1), 7);
    EXPECT_EQ(valueat(l, c, 0), 0);
    pos_t cc = c;
    l.freenode(cc);
    // The freed node is handed out again, so the old 7 in slot 1 would show if the free had not
    // reset it.
    const pos_t again = l.allocnode();
    EXPECT_EQ(again, c);
    EXPECT_EQ(valueat(l, again, 1), 0) << "a freed node's slots are reset";
}

TEST(NodePool, ChecksRaiseBeforeAnythingChanges)
{
    list_t l(tid_int4, 1, 2, 4);
    const pos_t a = l.allocnode();
    const pos_t b = l.allocnode();
    // This link makes both nodes linked and gives every refused operation a state to leave alone:
    // two allocated nodes, two linked nodes and a pointing to b.
    l.link(a, 0, b);
    const int4_t v = 1;
    const float8_t f = 1.5;
    // An operation that must raise, and the code expected. The last row matters for the order of
    // checks: the bad slot has to be found before a node leaves the free chain, or the allocated
    // count would rise.
    struct Case {
        std::function<void()> op;
        xword_t code;
        const char* why;
    } cases[] = {
        {[&] { pos_t x = b; l.freenode(x); }, err::already, "b is still linked from a"},
        {[&] { l.peep(pos_t(0, 3), 0); }, err::nodekind, "a free node"},
        {[&] { l.peep(pos_t(9, 0), 0); }, err::nodekind, "outside the pages"},
        {[&] { l.getelt(pos_t(), 0); }, err::nodekind, "nil"},
        {[&] { l.getelt(a, 1); }, err::bounds, "slot at the grade"},
        {[&] { l.link(a, 2, b); }, err::bounds, "course at the dimension"},
        {[&] { l.allocnode(rvalue_t(f), 0); }, err::mismatch, "a value of another type"},
        {[&] { list_t().allocnode(); }, err::nodata, "no pool"},
        {[&] { l.setelts(a, b, list_t(tid_int4, 2, 2, 0)); }, err::traits, "another grade"},
        {[&] { l.allocnode(rvalue_t(v), 3); }, err::bounds, "slot checked before a node is taken"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codeof(c.op), c.code) << c.why;
        EXPECT_EQ(l.nallocnodes(), 2u) << c.why;
        EXPECT_EQ(l.nlinkdnodes(), 2u) << c.why;
        EXPECT_EQ(l.peep(a, 0), b) << c.why;
    }
}

TEST(NodePool, LinkAccountingAndKinds)
{
    list_t l(tid_int4, 1, 2, 0);
    const pos_t a = l.allocnode();
    const pos_t b = l.allocnode();
    const pos_t c = l.allocnode();
    // An allocated node without a link in or out is loose. As soon as one exists, both its ends
    // count as linked.
    EXPECT_TRUE(l.isloose(a));
    l.link(a, 0, b);
    EXPECT_TRUE(l.issource(a));
    EXPECT_TRUE(l.issink(b));
    EXPECT_EQ(l.getdegree(a), 1u);
    EXPECT_EQ(l.getdegree(b), 1u);
    EXPECT_EQ(l.nlinkdnodes(), 2u);
    EXPECT_EQ(l.nloosenodes(), 1u);
    EXPECT_TRUE(l.querylink(a, 0, b));
    EXPECT_FALSE(l.querylink(b, 0, a));

    // Course 0 of a can hold one target, so b loses its only link and becomes loose while c takes
    // its place. The linked count stays 2.
    l.link(a, 0, c);
    EXPECT_TRUE(l.isloose(b)) << "relinking clears the old link first";
    EXPECT_EQ(l.nlinkdnodes(), 2u);
    // The four-argument form takes its target from another link: b's course 1 is set to where a's
    // course 0 points, which is c and not a.
    l.link(b, 1, a, 0);
    EXPECT_EQ(l.peep(b, 1), c) << "the target of a's course-0 link";
    EXPECT_EQ(l.nsources(c), 2u);
    EXPECT_EQ(l.ntargets(b), 1u);

    // Both remaining links end at c, so clearing the links to it frees a and b as well.
    l.loose(c);
    EXPECT_EQ(l.nlinkdnodes(), 0u) << "loose clears every link to and from c";
    EXPECT_TRUE(l.isloose(a) && l.isloose(b) && l.isloose(c));

    // One link, but it leaves a and also arrives there, so the degree rises by 2 while a is a
    // single linked node.
    l.link(a, 1, a);
    EXPECT_EQ(l.getdegree(a), 2u) << "a link to itself counts twice in the degree";
    EXPECT_EQ(l.nlinkdnodes(), 1u) << "and the node once";
    // Clears the links going out of a on every course. The only one is the link to itself, so
    // nothing stays linked.
    l.sink(a, listimpl_t::allcourses);
    EXPECT_EQ(l.nlinkdnodes(), 0u);

    pos_t x = a;
    l.link(x, 0, b);
    // Given a course, freenode can free a node that still has a link on it: the link is cleared,
    // the node freed and its target returned, which lets a caller take a chain apart from the
    // front.
    EXPECT_EQ(l.freenode(x, 0), b) << "freeing along a course answers the target";
    EXPECT_TRUE(l.isloose(b));
    EXPECT_TRUE(l.isunallocd(a));
}

TEST(NodePool, WalksAndRangeCounts)
{
    list_t l(tid_int4, 1, 1, 4);
    std::vector<pos_t> all;
    // Ten nodes in pages of four need three pages. The one freed is id 5, in the middle of the
    // second page, so the walk has to step over a gap as well as page borders.
    for (int i = 0; i < 10; ++i)
        all.push_back(l.allocnode());
    pos_t gone = all[5];
    l.freenode(gone);
    all.erase(all.begin() + 5);
    std::vector<pos_t> seen;
    for (pos_t p = l.pickfirst(); p.isnotnil(); p = l.pickafter(p))
        seen.push_back(p);
    EXPECT_EQ(seen, all) << "every allocated node of three pages, in id order";

    const pos_t a = all[0], b = all[1], c = all[2], d = all[3];
    l.link(a, 0, b);
    l.link(b, 0, c);
    // The count includes both ends, so a to c gives 3. It is 0 when the stop is met first or the
    // chain ends too early, and it is cut at the limit, which means a result equal to the limit
    // need not mean that the end was reached.
    struct Case {
        pos_t from, to, stop;
        xword_t limit, want;
        const char* why;
    } cases[] = {
        {a, a, pos_t(), 10, 1, "a node to itself"},
        {a, c, pos_t(), 10, 3, "along a chain"},
        {a, c, pos_t(), 2, 2, "cut at the limit"},
        {a, c, b, 10, 0, "the stop comes first"},
        {a, c, a, 10, 0, "stop at the start"},
        {a, d, pos_t(), 10, 0, "the chain ends before d"},
        {a, c, pos_t(), 0, 0, "limit 0"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(l.nrangenodes(k.from, 0, k.to, k.stop, k.limit), k.want) << k.why;
    // This closes the ring a, b, c. The target d is not on it, and the walk has to notice that it
    // is back at the start and not run on to the limit of 100.
    l.link(c, 0, a);
    EXPECT_EQ(l.nrangenodes(a, 0, d, pos_t(), 100), 0u) << "back at the start";
}

TEST(NodePool, CopiesShareUntilOneWrites)
{
    list_t l(tid_int4, 1, 1, 0);
    const int4_t one = 1, two = 2;
    const pos_t a = l.allocnode(rvalue_t(one), 0);
    const pos_t b = l.allocnode(rvalue_t(two), 0);
    l.link(a, 0, b);
    // Freeing a node puts position 2 at the head of the original's free chain, so the two free
    // chains can be told apart after the copy.
    pos_t spare = l.allocnode();
    l.freenode(spare);

    list_t copy(l);
    EXPECT_EQ(l.getrefc(), 2u);
    // The first write through a shared handle makes a private pool, and the original's reference
    // count drops back to 1.
    copy.setelt(a, rvalue_t(two), 0);
    EXPECT_EQ(l.getrefc(), 1u);
    EXPECT_EQ(valueat(l, a), 1) << "the original keeps its element";
    EXPECT_EQ(valueat(copy, a), 2);
    EXPECT_EQ(copy.peep(a, 0), b) << "positions and links survive the copy";
    EXPECT_EQ(copy.nlinkdnodes(), 2u);
    EXPECT_EQ(copy.nfreenodes(), l.nfreenodes());
    // The copy builds its free chain anew, so the count of free nodes matches but their order does
    // not. Two copies may hand out different positions for the next node.
    EXPECT_EQ(copy.getfreehead(), pos_t(0, 31)) << "the free node of the highest id heads the copy's chain";
}

TEST(NodePool, DetachGivesEverySlotItsOwnBlockFreeNodesIncluded)
{
    // A bit string's sample holds a block, and every slot of a new page,
    // allocated later or not, starts as a copy of it.
    const bitstr_t& sample = bitstr_t::sample();
    // All counts are taken relative to this one, as other holders of the sample may exist already.
    const xword_t before = sample.getrefc();
    ASSERT_GE(before, 1u);
    list_t l(tid_bitstr, 2, 1, 4);
    // Four nodes with two slots each make eight references to the sample's block, although no node
    // has been allocated yet.
    ASSERT_EQ(sample.getrefc(), before + 8);
    const pos_t a = l.allocnode();

    // At this point the two handles share one pool. detach has to split the pool and also give
    // each slot its own block; a plain private copy could leave the slots sharing blocks with the
    // sample.
    list_t copy(l);
    copy.detach();
    EXPECT_EQ(l.getrefc(), 1u);
    EXPECT_EQ(copy.getrefc(), 1u);
    EXPECT_EQ(sample.getrefc(), before + 8) << "no slot of the copy, free or allocated, shares the sample's block";
    for (xword_t slot = 0; slot < 2; ++slot) {
        const bitstr_t& bits = copy.getelt(a, slot);
        EXPECT_EQ(bits.getrefc(), 1u) << "slot " << slot;
        EXPECT_EQ(bytesof(bits), bytesof(sample)) << "slot " << slot;
    }
    // Destroying the original drops its eight references, and nothing else may still hold one.
    l.destroy();
    EXPECT_EQ(sample.getrefc(), before);
}

// A list with links, free nodes in a chain of its own order, and elements.
list_t sampledlist()
{
    // Seven nodes in pages of three give three pages with nine nodes, so ids 7 and 8 are free
    // without ever having been used.
    list_t l(tid_int4, 2, 2, 3);
    std::vector<pos_t> p;
    for (int4_t i = 0; i < 7; ++i)
        p.push_back(l.allocnode(rvalue_t(i), i % 2));
    l.link(p[0], 0, p[1]);
    l.link(p[1], 1, p[0]);
    l.link(p[4], 0, p[4]);
    l.link(p[6], 1, p[0]);
    // Freeing in the order 2, 5, 3 makes the free chain 3, 5, 2, 7, 8. It is deliberately not in
    // id order, so a reader that rebuilt the chain by id would be noticed.
    l.freenode(p[2]);
    l.freenode(p[5]);
    l.freenode(p[3]);
    return l;
}

TEST(NodePool, ByteFormRoundTrip)
{
    packetbuf_t empty(bo_big);
    ASSERT_TRUE(list_t().serialize(empty, true));
    EXPECT_EQ(empty.getsize(), 4u) << "an empty list is a type id of 0";

    const list_t l = sampledlist();
    for (byteorder_t order : {bo_big, bo_little}) {
        packetbuf_t buf(order);
        // Without the flag serialize refuses; the second call then has to produce the full form in
        // the same buffer.
        EXPECT_FALSE(l.serialize(buf, false));
        ASSERT_TRUE(l.serialize(buf, true));
        list_t back;
        xword_t pos = 0;
        ASSERT_TRUE(back.deserialize(buf, pos));
        // The position must end exactly behind the form, so that a reader can go on with whatever
        // follows it.
        EXPECT_EQ(pos, buf.getsize());
        EXPECT_EQ(back.getcapacity(), l.getcapacity());
        EXPECT_EQ(back.nlinkdnodes(), l.nlinkdnodes());
        EXPECT_EQ(back.nfreenodes(), l.nfreenodes());
        EXPECT_EQ(back.getfreehead(), l.getfreehead());
        // Goes over the free ids too, to compare which nodes are allocated. The remaining reads
        // are skipped for free nodes because they would raise.
        for (xword_t id = 0; id < l.getcapacity(); ++id) {
            const pos_t p = l.getnode(id);
            ASSERT_EQ(back.isallocd(p), l.isallocd(p)) << id;
            if (!l.isallocd(p))
                continue;
            EXPECT_EQ(back.getdegree(p), l.getdegree(p)) << id;
            EXPECT_EQ(valueat(back, p, 0), valueat(l, p, 0)) << id;
            EXPECT_EQ(valueat(back, p, 1), valueat(l, p, 1)) << id;
            for (xword_t c = 0; c < 2; ++c)
                EXPECT_EQ(back.peep(p, c), l.peep(p, c)) << id;
        }
        // The free chain keeps its order: the same nodes come back.
        list_t a = l, b = back;
        // Five is the number of free nodes, so the loop compares the complete chain. It works on
        // copies because allocating changes the pool.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(b.allocnode(), a.allocnode()) << i;
    }
}

TEST(NodePool, PagesOfTwoGiveAKnownForm)
{
    // Five nodes chained 0 -> 1 -> ... -> 4 in pages of two: the pool grows
    // a page at a time and keeps the sixth node free.
    list_t l(tid_int4, 1, 1, 2);
    std::vector<pos_t> p;
    for (int4_t v = 10; v < 15; ++v)
        p.push_back(l.allocnode(rvalue_t(v), 0));
    for (size_t i = 0; i + 1 < p.size(); ++i)
        l.link(p[i], 0, p[i + 1]);
    // After the page sizes come 5 linked nodes, capacity 6, 1 free node and the free head at page
    // 2, offset 1. Each node then has a state, a link as page and offset, and its element. The
    // state is 0 for a free node and otherwise the degree plus 1: the chain's ends have 2 and the
    // middle nodes 3. A nil link is written as two words of FFFFFFFF, and the values 10 to 14
    // appear as A to E.
    const bytes_t form = hex("00000004 00000001 00000001 00000003"
                             "00000002 00000002 00000002"
                             "00000005 00000006 00000001 00000002 00000001"
                             "00000002 00000000 00000001 0000000A"
                             "00000003 00000001 00000000 0000000B"
                             "00000003 00000001 00000001 0000000C"
                             "00000003 00000002 00000000 0000000D"
                             "00000002 FFFFFFFF FFFFFFFF 0000000E"
                             "00000000 FFFFFFFF FFFFFFFF 00000000");
    packetbuf_t buf(bo_big);
    ASSERT_TRUE(l.serialize(buf, true));
    EXPECT_EQ(bytesof(buf), form);

    list_t back;
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(bigbuf(form), pos));
    EXPECT_EQ(pos, xword_t(form.size()));
    packetbuf_t again(bo_big);
    ASSERT_TRUE(back.serialize(again, true));
    EXPECT_EQ(bytesof(again), form) << "the form read back is written back byte for byte";
    for (xword_t id = 0; id < 6; ++id) {
        EXPECT_EQ(back.getnode(id), pos_t(id / 2, id % 2)) << id;
        EXPECT_EQ(back.getid(pos_t(id / 2, id % 2)), id) << id;
    }
}

// Node ids against positions in pools of many pages, of even and uneven
// sizes, in the pool itself, in its private copy and in the pool read back
// from its form, which is written back byte for byte.
TEST(NodePool, PositionsAcrossManyPages)
{
    struct Case {
        const char* what;
        xword_t extent;  // size of the first page and of every page grown
        xword_t grown;   // nodes allocated before setcapacity
        xword_t reserve; // setcapacity's argument, 0 for none
        std::vector<xword_t> pages;
    };
    // In the second row three nodes make two pages of two, and raising 4 to 40 adds one page of
    // 36. In the third, four nodes make two pages of three, 38 is reached by adding 32, and later
    // growth returns to pages of three, ending at 44.
    const Case cases[] = {
        {"a thousand pages of one node", 1, 1000, 0, std::vector<xword_t>(1000, 1)},
        {"pages of two, then one of 36", 2, 3, 40, {2, 2, 36}},
        {"pages of three, one of 32, then pages of three again", 3, 4, 38, {3, 3, 32, 3, 3}},
    };
    for (const Case& c : cases) {
        // Every node is linked from the one before it, so links cross page borders wherever a
        // chain does.
        list_t l(tid_int4, 1, 1, c.extent);
        pos_t last = l.allocnode();
        for (xword_t i = 1; i < c.grown; ++i) {
            const pos_t n = l.allocnode();
            l.link(last, 0, n);
            last = n;
        }
        if (c.reserve)
            l.setcapacity(c.reserve);
        xword_t total = 0;
        for (const xword_t n : c.pages)
            total += n;
        // Allocates until the last expected page exists. In the second row the capacity is already
        // 40, so nothing is added and many nodes stay free.
        while (l.getcapacity() < total) {
            const pos_t n = l.allocnode();
            l.link(last, 0, n);
            last = n;
        }
        // Each allocated node stores its own id, so a position that resolves to the wrong node is
        // found by its value too.
        for (pos_t a = l.pickfirst(); a.isnotnil(); a = l.pickafter(a))
            l.setelt(a, rvalue_t(int4_t(l.getid(a))), 0);
        ASSERT_EQ(l.getcapacity(), total) << c.what;

        packetbuf_t form(bo_little);
        ASSERT_TRUE(l.serialize(form, true)) << c.what;
        list_t back;
        xword_t pos = 0;
        ASSERT_TRUE(back.deserialize(form, pos)) << c.what;
        packetbuf_t again(bo_little);
        ASSERT_TRUE(back.serialize(again, true)) << c.what;
        EXPECT_EQ(bytesof(again), bytesof(form)) << c.what;
        list_t copy(l);
        // Gives the copy a pool of its own; otherwise the loop below would look at the original's
        // pool a second time.
        copy.divorce();

        for (const list_t* pool : {&l, &back, &copy}) {
            xword_t id = 0;
            // id counts on across pages of different sizes, so it stays the expected id of
            // position (page, k) without any division. Free nodes are checked for id and position,
            // but their elements cannot be read.
            for (xword_t page = 0; page < c.pages.size(); ++page)
                for (xword_t k = 0; k < c.pages[page]; ++k, ++id) {
                    ASSERT_EQ(pool->getnode(id), pos_t(page, k)) << c.what << ", id " << id;
                    ASSERT_EQ(pool->getid(pos_t(page, k)), id) << c.what << ", id " << id;
                    if (pool->isallocd(pos_t(page, k))) {
                        ASSERT_EQ(valueat(*pool, pos_t(page, k)), int4_t(id)) << c.what << ", id " << id;
                    }
                }
            // id now equals the capacity, the first value that has no node.
            EXPECT_TRUE(pool->getnode(id).isnil()) << c.what;
            EXPECT_EQ(pool->nallocnodes(), l.nallocnodes()) << c.what;
            EXPECT_EQ(pool->nlinkdnodes(), l.nlinkdnodes()) << c.what;
        }
    }
}

// Overwrites the xword_t at byte offset off of a big-endian form.
packetbuf_t patched(const packetbuf_t& src, xword_t off, xword_t value)
{
    packetbuf_t out(src);
    word1_t* p = out.getptr();
    for (int i = 0; i < 4; ++i)
        p[off + i] = word1_t(value >> (24 - 8 * i));
    return out;
}

TEST(NodePool, CorruptFormsGiveFalseAndAnEmptyList)
{
    const list_t l = sampledlist();
    packetbuf_t buf(bo_big);
    ASSERT_TRUE(l.serialize(buf, true));
    // Offsets: type 0, grade 4, dimension 8, page count 12, page sizes 16
    // (3 pages of 3), linked 28, capacity 32, free count 36, free head 40,
    // nodes from 48: state, two links, two elements (28 bytes each).
    const xword_t node0 = 48, nodesz = 28;
    // Each row changes a single word, so the rest of the form stays consistent and only the named
    // check can refuse it. For the cycle, node 5 is made to point to page 1, offset 0, which is
    // node 3 and comes before it in the free chain.
    struct Case {
        xword_t off, value;
        const char* why;
    } cases[] = {
        {0, 3500, "an element type nobody registered"},
        {8, 0, "no links"},
        {8, 0x40000000, "links beyond the bytes at hand"},
        {4, 0xFFFFFFF0, "a grade beyond the bytes at hand"},
        {12, 0xFFFFFFFF, "a page count beyond the bytes at hand"},
        {12, 0, "no pages"},
        {16, 0x7FFFFFFF, "a page size beyond the bytes at hand"},
        {28, 9, "a linked count the links do not give"},
        {32, 10, "a capacity other than the pages'"},
        {36, 4, "a free count other than the free nodes'"},
        {40, 0, "a free head on an allocated node"},
        {44, 2, "a free head that leaves free nodes off its chain"},
        {node0 + 4, 1, "a link moved to another node: the state words disagree"},
        {node0 + 2 * nodesz, 1, "a free node marked allocated"},
        {node0 + 0 * nodesz, 5, "a state word the links do not give"},
        {node0 + 5 * nodesz + 4, 1, "a free node linking back up its chain: a cycle"},
        {node0 + 5 * nodesz + 8, 0, "a free node whose chain link is an allocated node"},
    };
    for (const Case& c : cases) {
        // The list starts with a pool of its own, so finding no data afterwards shows that a
        // failed read clears the old content and does not merely leave it.
        list_t back(tid_int4, 1, 1, 0);
        xword_t pos = 0;
        EXPECT_FALSE(back.deserialize(patched(buf, c.off, c.value), pos)) << c.why;
        EXPECT_FALSE(back.hasdata()) << c.why;
    }
    // Tries each prefix, from no bytes at all to one byte short, so that a cut inside every field
    // is covered.
    for (xword_t cut = 0; cut < buf.getsize(); ++cut) {
        list_t back(tid_int4, 1, 1, 0);
        xword_t pos = 0;
        EXPECT_FALSE(back.deserialize(packetbuf_t(buf, 0, cut), pos)) << "cut at " << cut;
        EXPECT_FALSE(back.hasdata()) << "cut at " << cut;
    }
}

} // namespace
} // namespace brm
