// Tests of the table node: the golden bytes of its packet in both forms,
// readers against truncated and mutated packets, the fill limits, the
// guarded operations with their codes, and the node's edge cases.
#include "brumel/db/podtbl.probe.h"
#include "brumel/containers/adtmap_probe.h"
#include "support/common.h"

#include "brumel/containers/adtvnt.h"
#include "brumel/db/podtbn.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace brm {
namespace {

using entries_t = std::vector<std::pair<int32_t, std::vector<int32_t>>>;

// A node of rank 7 at node 0 of version 0 holding int4 keys with their
// int4 values, valid and dirty as a node about to be written.
template <class N = tblnode_t>
N makenode(bool root, bool leaf, const entries_t& entries)
{
    N node(7, pos_t(0, 0));
    node.setrootleaf(root, leaf);
    node.validate();
    for (const auto& [key, values] : entries) {
        const xword_t at = node.getct();
        node.insertat(at, i4(key));
        for (const int32_t& v : values)
            node.insertdata(at, i4(v), sq_newlast, false);
    }
    return node;
}

entries_t contents(const tblnode_t& node)
{
    entries_t out;
    for (xword_t i = 0; i < node.getct(); ++i) {
        union_t key;
        node.gettuplekey(i, key);
        std::vector<int32_t> values;
        union_t v;
        for (pos_t at = node.fetchfirst(i, v); at != pos_t::nil() && v.hasdata(); at = node.fetchnext(at, v))
            values.push_back(asi4(v));
        out.push_back({asi4(key), values});
    }
    return out;
}

bytes_t packed(const tblnode_t& node, typeid_t keytid, typeid_t datatid, byteorder_t order = bo_little)
{
    packetbuf_t pb(order);
    EXPECT_TRUE(node.packinto(keytid, datatid, pb));
    return bytesof(pb);
}

// f(bad, at, b) for each copy of bytes with the byte at `at` set to b, at
// every place and for every b of values.
template <class F>
void eachmutation(const bytes_t& bytes, std::initializer_list<word1_t> values, F f)
{
    for (size_t at = 0; at < bytes.size(); ++at)
        for (const word1_t b : values) {
            bytes_t bad = bytes;
            bad[at] = b;
            f(bad, at, b);
        }
}

// A full root leaf of ucard keys with none to two texts each, of one to
// twenty one-byte characters (some held in place, some in blocks of their
// own); with wide, the first text of key 16 has two bytes a character.
tblnode_t textleaf(bool wide)
{
    tblnode_t node(7, pos_t(0, 0));
    node.setrootleaf(false, true);
    node.validate();
    for (xword_t k = 0; k < node.getmaxct(); ++k) {
        node.insertat(k, rvalue_t(ucard_t(k * 3 + 1)));
        const std::u16string chars(1 + k % 20, char16_t(u'a' + k % 3));
        for (xword_t d = 0; d < k % 3; ++d)
            node.insertdata(k, wide && k == 5 && d == 0 ? string_t(strhdl_t(chars.data(), 2, 2 * chars.size()))
                                                        : text(std::string(1 + (k * 7 + d * 5) % 20, char('a' + d))),
                            sq_newlast, false);
    }
    return node;
}

// A full interior node of ucard keys 0, 5, 10, ... linking nodes 100 on.
tblnode_t innerpage()
{
    tblnode_t inner(7, pos_t(0, 0));
    inner.setrootleaf(false, false);
    inner.validate();
    for (xword_t k = 0; k < inner.getmaxct(); ++k) {
        inner.insertat(k, rvalue_t(ucard_t(k * 5)));
        inner.setrchild(k, pos_t(0, 100 + k));
    }
    return inner;
}

// The root leaf of key 7 with 70 and key 9 with 90 and 91.
const entries_t example = {{7, {70}}, {9, {90, 91}}};
const std::string examplehex = "02000000 0F000001 00000000 00000000"
                               " 07000000 01000000 46000000 00000000"
                               " 09000000 02000000 5A000000 5B000000 00000000";

TEST(TblNodePacket, GoldenBytesOfEachKeyAndDataType)
{
    const tblnode_t node = makenode(true, true, example);
    struct row_s {
        typeid_t keytid;
        typeid_t datatid;
        byteorder_t order;
        std::string bytes;
    };
    const row_s rows[] = {
        {tid_int4, tid_int4, bo_little, examplehex},
        {tid_none, tid_int4, bo_little,
         "02000000 0F000001 00000000 00000000"
         " 04000000 07000000 01000000 46000000 00000000"
         " 04000000 09000000 02000000 5A000000 5B000000 00000000"},
        {tid_none, tid_none, bo_little,
         "02000000 0F000001 00000000 00000000"
         " 04000000 07000000 01000000 04000000 46000000 00000000"
         " 04000000 09000000 02000000 04000000 5A000000 04000000 5B000000 00000000"},
        {tid_int4, tid_int4, bo_big,
         "00000002 0100000F 00000000 00000000"
         " 00000007 00000001 00000046 00000000"
         " 00000009 00000002 0000005A 0000005B 00000000"},
    };
    for (const row_s& row : rows) {
        SCOPED_TRACE(row.bytes);
        const bytes_t bytes = packed(node, row.keytid, row.datatid, row.order);
        EXPECT_EQ(bytes, hex(row.bytes));
        tblnode_t back(7, pos_t(0, 0));
        ASSERT_TRUE(back.unpackfrom(row.keytid, row.datatid, packetof(bytes, row.order)));
        EXPECT_EQ(contents(back), example);
        EXPECT_EQ(back.getflags(), 0x0100000Fu);
        EXPECT_EQ(back.getformat(), 1u);
        EXPECT_TRUE(back.isroot() && back.isleaf() && back.isvalid());
    }
}

// Texts and wide keys take the same packet as small plain values: each
// value is written from where the node holds it, and read back into it.
TEST(TblNodePacket, GoldenBytesOfTextValuesUnderWideKeys)
{
    using textentries_t = std::vector<std::pair<ucard_t, std::vector<std::string>>>;
    // Key 5 with "ab"; key 9 with "xyz" and the empty text.
    const textentries_t entries = {{5, {"ab"}}, {9, {"xyz", ""}}};
    tblnode_t node(7, pos_t(0, 0));
    node.setrootleaf(true, true);
    node.validate();
    for (const auto& [key, values] : entries) {
        const xword_t at = node.getct();
        node.insertat(at, rvalue_t(key));
        for (const std::string& v : values) {
            const string_t t = text(v.c_str());
            node.insertdata(at, rvalue_t(t), sq_newlast, false);
        }
    }
    const auto textsof = [](const tblnode_t& n) {
        textentries_t out;
        for (xword_t i = 0; i < n.getct(); ++i) {
            union_t key;
            n.gettuplekey(i, key);
            ucard_t k = 0;
            key.getvalue(lvalue_t(k), false);
            std::vector<std::string> values;
            union_t v;
            for (pos_t at = n.fetchfirst(i, v); at != pos_t::nil() && v.hasdata(); at = n.fetchnext(at, v)) {
                EXPECT_TRUE(v.hastype(tid_string));
                const strhdl_t h = static_cast<const string_t*>(v.getvalue().getdata())->getstrhdl();
                values.emplace_back(static_cast<const char*>(h.getptr()), h.getbytes());
            }
            out.push_back({k, values});
        }
        return out;
    };
    struct row_s {
        typeid_t keytid;
        typeid_t datatid;
        std::string bytes;
    };
    const row_s rows[] = {
        {tid_ucard, tid_string,
         "02000000 0F000001 00000000 00000000"
         " 05000000 00000000 01000000 01000000 02000000 6162 00000000"
         " 09000000 00000000 02000000 01000000 03000000 78797A 00000000 00000000"},
        {tid_none, tid_none,
         "02000000 0F000001 00000000 00000000"
         " 11000000 05000000 00000000 01000000 44000000 01000000 02000000 6162 00000000"
         " 11000000 09000000 00000000 02000000 44000000 01000000 03000000 78797A 44000000 00000000 00000000"},
    };
    for (const row_s& row : rows) {
        SCOPED_TRACE(row.bytes);
        const bytes_t bytes = packed(node, row.keytid, row.datatid);
        EXPECT_EQ(bytes, hex(row.bytes));
        tblnode_t back(7, pos_t(0, 0));
        ASSERT_TRUE(back.unpackfrom(row.keytid, row.datatid, packetof(bytes, bo_little)));
        EXPECT_EQ(textsof(back), entries);
        // A packet cut inside a text or a type id does not load.
        for (const size_t cut : {size_t(1), size_t(5)}) {
            tblnode_t part(7, pos_t(0, 0));
            EXPECT_FALSE(part.unpackfrom(row.keytid, row.datatid,
                                         packetof(bytes_t(bytes.begin(), bytes.end() - cut - 4), bo_little)));
            EXPECT_TRUE(part.isempty());
        }
    }
}

// Every plain key width, plain values and texts of one and two bytes a
// character, in both orders: the packet is the same byte for byte as each
// value's own form, and reads back to the same values.
TEST(TblNodePacket, GoldenBytesOfPlainKeysAndTextsInBothOrders)
{
    const word2_t wide[] = {0x68, 0x69};
    const string_t ab = text("ab");
    const string_t hi(strhdl_t(wide, 2, 4));
    const string_t none;
    const string_t q = text("q");
    const string_t hex16 = text("0123456789abcdef");
    const string_t hex17 = text("0123456789abcdefg");
    const word2_t eight[] = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48};
    const string_t wide16(strhdl_t(eight, 2, 16));
    const ucard_t u8 = 0x0102030405060708ull;
    const card_t c8 = -2;
    const float8_t f8 = 1.5;
    const word2_t w2 = 0x1234;
    const word2_t w2v = 0xABCD;
    const int1_t i1 = -3;
    const bool b1 = true;
    struct row_s {
        const char* name;
        rvalue_t key;
        rvalue_t value;
        byteorder_t order;
        std::string bytes;
    };
    const std::string head = "01000000 0F000001 00000000 00000000 ";
    const std::string bighead = "00000001 0100000F 00000000 00000000 ";
    const row_s rows[] = {
        {"ucard key, text", rvalue_t(u8), rvalue_t(ab), bo_little,
         head + "0807060504030201 01000000 01000000 02000000 6162 00000000"},
        {"ucard key, text, big", rvalue_t(u8), rvalue_t(ab), bo_big,
         bighead + "0102030405060708 00000001 00000001 00000002 6162 00000000"},
        {"card key, wide text", rvalue_t(c8), rvalue_t(hi), bo_little,
         head + "FEFFFFFFFFFFFFFF 01000000 02000000 04000000 68006900 00000000"},
        {"float8 key, empty text, big", rvalue_t(f8), rvalue_t(none), bo_big,
         bighead + "3FF8000000000000 00000001 00000000 00000000"},
        {"word2 key and value, big", rvalue_t(w2), rvalue_t(w2v), bo_big,
         bighead + "1234 00000001 ABCD 00000000"},
        {"int1 key, ucard value", rvalue_t(i1), rvalue_t(u8), bo_little,
         head + "FD 01000000 0807060504030201 00000000"},
        {"bool key, text", rvalue_t(b1), rvalue_t(ab), bo_big,
         bighead + "01 00000001 00000001 00000002 6162 00000000"},
        {"ucard key, one-byte text", rvalue_t(u8), rvalue_t(q), bo_little,
         head + "0807060504030201 01000000 01000000 01000000 71 00000000"},
        {"ucard key, sixteen-byte text", rvalue_t(u8), rvalue_t(hex16), bo_little,
         head + "0807060504030201 01000000 01000000 10000000 30313233343536373839616263646566 00000000"},
        {"ucard key, sixteen-byte text, big", rvalue_t(u8), rvalue_t(hex16), bo_big,
         bighead + "0102030405060708 00000001 00000001 00000010 30313233343536373839616263646566 00000000"},
        {"ucard key, seventeen-byte text", rvalue_t(u8), rvalue_t(hex17), bo_little,
         head + "0807060504030201 01000000 01000000 11000000 3031323334353637383961626364656667 00000000"},
        {"card key, wide text of sixteen bytes", rvalue_t(c8), rvalue_t(wide16), bo_little,
         head + "FEFFFFFFFFFFFFFF 01000000 02000000 10000000 41004200430044004500460047004800 00000000"},
    };
    for (const row_s& row : rows) {
        SCOPED_TRACE(row.name);
        tblnode_t node(7, pos_t(0, 0));
        node.setrootleaf(true, true);
        node.validate();
        node.insertat(0, row.key, row.value);
        const typeid_t keytid = row.key.gettypeid();
        const typeid_t datatid = row.value.gettypeid();
        const bytes_t bytes = packed(node, keytid, datatid, row.order);
        EXPECT_EQ(bytes, hex(row.bytes));
        tblnode_t back(7, pos_t(0, 0));
        ASSERT_TRUE(back.unpackfrom(keytid, datatid, packetof(bytes, row.order)));
        ASSERT_EQ(back.getct(), 1u);
        union_t key, value;
        back.fetchdata(pos_t(0, 0), key, value);
        union_t wantkey, wantvalue;
        wantkey.setvalue(row.key);
        wantvalue.setvalue(row.value);
        EXPECT_TRUE(key.hastype(keytid) && value.hastype(datatid));
        EXPECT_EQ(key.comparewith(wantkey).getcmp(), cmp_eq);
        EXPECT_EQ(value.comparewith(wantvalue).getcmp(), cmp_eq);
        EXPECT_EQ(packed(back, keytid, datatid, row.order), bytes);
    }
}

// A full leaf whose keys hold lists of texts of every size around what a
// value holds in place reads back value for value and packs to the same
// bytes, by the straight copy and by the value-by-value form alike.
TEST(TblNodePacket, TextListsRoundTripInBothForms)
{
    const auto textfor = [](xword_t k, xword_t d) { return text(std::string((k * 5 + d * 7) % 23, char('A' + d))); };
    tblnode_t node(7, pos_t(0, 0));
    node.setrootleaf(true, true);
    node.validate();
    const xword_t count = node.getmaxct();
    for (xword_t k = 0; k < count; ++k) {
        node.insertat(k, rvalue_t(int32_t(k * 10)));
        for (xword_t d = 0; d < 1 + k % 3; ++d)
            node.insertdata(k, textfor(k, d), sq_newlast, false);
    }
    const struct {
        const char* name;
        typeid_t keytid;
        typeid_t datatid;
    } forms[] = {{"straight copy", tid_int4, tid_string}, {"typed values", tid_none, tid_none}};
    for (const auto& form : forms) {
        for (const byteorder_t order : {bo_little, bo_big}) {
            SCOPED_TRACE(std::string(form.name) + (order == bo_big ? ", big" : ", little"));
            const bytes_t bytes = packed(node, form.keytid, form.datatid, order);
            tblnode_t back(7, pos_t(0, 0));
            ASSERT_TRUE(back.unpackfrom(form.keytid, form.datatid, packetof(bytes, order)));
            ASSERT_EQ(back.getct(), count);
            for (xword_t k = 0; k < count; ++k) {
                ASSERT_EQ(back.getndata(k), 1 + k % 3) << k;
                for (xword_t d = 0; d < 1 + k % 3; ++d) {
                    union_t key, value;
                    back.fetchdata(pos_t(k, d), key, value);
                    ASSERT_TRUE(value.hastype(tid_string));
                    const string_t& got = value.getvalue();
                    EXPECT_TRUE(got == textfor(k, d)) << k << "," << d;
                    EXPECT_EQ(got.getarea(), textfor(k, d).getarea()) << k << "," << d;
                }
            }
            EXPECT_EQ(packed(back, form.keytid, form.datatid, order), bytes);
        }
    }
}

// Texts that a one-byte reader must not take: an empty area, an area past
// the end, a width no text has.
TEST(TblNodePacket, TextFormsThatDoNotLoad)
{
    const std::string head = "01000000 0F000001 00000000 00000000 0500000000000000 01000000 ";
    const char* const bad[] = {
        "01000000 00000000 00000000",          // width 1, area 0
        "01000000 03000000 6162 00000000",     // area 3, two bytes then the link
        "01000000 FFFFFFFF 6162 00000000",     // area far past the end
        "02000000 03000000 616263 00000000",   // width 2, odd area
        "05000000 01000000 61 00000000",       // width 5
        "01000000",                            // the area cut off
    };
    for (const char* tail : bad) {
        SCOPED_TRACE(tail);
        tblnode_t node(7, pos_t(0, 0));
        EXPECT_FALSE(node.unpackfrom(tid_ucard, tid_string, packetof(hex(head + tail), bo_little)));
        EXPECT_TRUE(node.isempty());
    }
}

// The one-pass reader of plain keys with plain or text values builds the
// node entry for entry: keys without values, single values and lists,
// texts held in place, in a block of their own, empty or wide, both byte
// orders, a non-root leaf with its links, read into a node that held
// other entries. What it reads packs to the same bytes in both forms;
// every cut of the packet fails and leaves the node empty.
TEST(TblNodePacket, StraightReaderBuildsEveryEntryShape)
{
    constexpr xword_t rank = 13;
    const word2_t wide[] = {0x68, 0x69};
    const string_t texts[] = {text("q"), text("0123456789abcdef"), text("0123456789abcdefg"), string_t(),
                              string_t(strhdl_t(wide, 2, 4)), text(std::string(300, 'z'))};
    struct shape_s {
        const char* name;
        typeid_t keytid;
        typeid_t datatid;
    };
    const shape_s shapes[] = {{"int4 keys, texts", tid_int4, tid_string},
                              {"ucard keys, ucard values", tid_ucard, tid_ucard},
                              {"word2 keys, int1 values", tid_word2, tid_int1},
                              {"ucard keys, texts", tid_ucard, tid_string}};
    const auto keyof = [](typeid_t t, xword_t k, union_t& u) {
        if (t == tid_int4)
            u.setvalue(rvalue_t(int32_t(k) * 3 - 7));
        else if (t == tid_ucard)
            u.setvalue(rvalue_t(ucard_t((k + 1) * 0x9E3779B97F4A7C15ull)));
        else
            u.setvalue(rvalue_t(word2_t(k * 257)));
    };
    const auto valueof = [&](typeid_t t, xword_t k, xword_t d, union_t& u) {
        if (t == tid_string)
            u.setvalue(rvalue_t(texts[(k + d) % std::size(texts)]));
        else if (t == tid_ucard)
            u.setvalue(rvalue_t(ucard_t(k * 1000 + d)));
        else
            u.setvalue(rvalue_t(int1_t(int(k) - int(d) * 40)));
    };
    for (const shape_s& shape : shapes) {
        tblnode_t src(rank, pos_t(0, 0));
        src.setrootleaf(false, true);
        src.validate();
        src.setnextn(pos_t(0, 41));
        src.setprevn(pos_t(0, 17));
        for (xword_t k = 0; k + 1 < rank; ++k) {
            union_t key;
            keyof(shape.keytid, k, key);
            src.insertat(k, key.getvalue());
            for (xword_t d = 0; d < k % 4; ++d) {
                union_t v;
                valueof(shape.datatid, k, d, v);
                src.insertdata(k, v.getvalue(), sq_newlast, false);
            }
        }
        const bytes_t typed = packed(src, tid_none, tid_none);
        tblnode_t back = makenode(true, true, {{1, {1, 2}}, {2, {}}, {3, {3}}});
        back.setrank(rank);
        back.setrootleaf(false, true);
        for (const byteorder_t order : {bo_little, bo_big}) {
            SCOPED_TRACE(std::string(shape.name) + (order == bo_big ? ", big" : ", little"));
            const bytes_t bytes = packed(src, shape.keytid, shape.datatid, order);
            ASSERT_TRUE(back.unpackfrom(shape.keytid, shape.datatid, packetof(bytes, order)));
            ASSERT_EQ(back.getct(), rank - 1);
            EXPECT_EQ(back.getnextn(), pos_t(0, 41));
            EXPECT_EQ(back.getprevn(), pos_t(0, 17));
            EXPECT_EQ(packed(back, tid_none, tid_none), typed);
            EXPECT_EQ(packed(back, shape.keytid, shape.datatid, order), bytes);
            for (size_t n = 0; n < bytes.size(); ++n) {
                tblnode_t cut = makenode(true, true, {{1, {1}}});
                cut.setrank(rank);
                cut.setrootleaf(false, true);
                EXPECT_FALSE(cut.unpackfrom(shape.keytid, shape.datatid,
                                            packetof(bytes_t(bytes.begin(), bytes.begin() + long(n)), order)))
                    << n;
                EXPECT_TRUE(cut.isempty()) << n;
            }
        }
    }
}

TEST(TblNodePacket, InteriorNodeAndLinks)
{
    // An interior node packs no data vectors; the same keys in a leaf pack
    // a value count of 0 each. Links travel as they are.
    tblnode_t inner = makenode(false, false, {{7, {}}, {9, {}}, {11, {}}});
    inner.setlchild(0, pos_t(0, 4));
    inner.setrchild(0, pos_t(0, 5));
    inner.setrchild(1, pos_t(0, 6));
    inner.setrchild(2, pos_t(0, 8));
    inner.makeclean();
    EXPECT_EQ(packed(inner, tid_int4, tid_int4),
              hex("03000000 04000001 00000000 04000000"
                  " 07000000 05000000 09000000 06000000 0B000000 08000000"));
    tblnode_t back(7, pos_t(2, 3));
    ASSERT_TRUE(back.unpackfrom(tid_int4, tid_int4, packetof(packed(inner, tid_int4, tid_int4), bo_little)));
    EXPECT_FALSE(back.isleaf());
    EXPECT_EQ(back.getlchild(0), pos_t(2, 4));
    EXPECT_EQ(back.getrchild(2), pos_t(2, 8));

    tblnode_t leaf = makenode(false, true, {{7, {}}, {9, {}}, {11, {}}});
    leaf.setnextn(pos_t(0, 12));
    leaf.setprevn(pos_t(0, 10));
    EXPECT_EQ(packed(leaf, tid_int4, tid_int4),
              hex("03000000 0D000001 0C000000 0A000000"
                  " 07000000 00000000 00000000 09000000 00000000 00000000 0B000000 00000000 00000000"));
    ASSERT_TRUE(back.unpackfrom(tid_int4, tid_int4, packetof(packed(leaf, tid_int4, tid_int4), bo_little)));
    EXPECT_EQ(back.getnextn(), pos_t(2, 12));
    EXPECT_EQ(back.getprevn(), pos_t(2, 10));
    EXPECT_EQ(contents(back), (entries_t{{7, {}}, {9, {}}, {11, {}}}));
}

TEST(TblNodePacket, HeadersAndCountsThatDoNotLoad)
{
    struct row_s {
        const char* what;
        xword_t rank;
        std::string bytes;
        bool loads;
        xword_t count;
    };
    const row_s rows[] = {
        {"format 0: the child link with its type id", 7,
         "01000000 0F000000 00000000 00000000 07000000 01000000 46000000 09000000 00000000", true, 1},
        {"format 2 without entries", 7, "00000000 0D000002 00000000 00000000", true, 0},
        {"format 2 with an entry", 7,
         "01000000 0F000002 00000000 00000000 07000000 01000000 46000000 00000000", false, 0},
        {"below a non-root minimum", 7,
         "02000000 0D000001 00000000 00000000"
         " 07000000 00000000 00000000 09000000 00000000 00000000",
         false, 0},
        {"above a root maximum", 2,
         "04000000 0F000001 00000000 00000000"
         " 01000000 00000000 00000000 02000000 00000000 00000000"
         " 03000000 00000000 00000000 04000000 00000000 00000000",
         false, 0},
        {"rank 0 with an entry", 0, "01000000 0F000001 00000000 00000000 07000000 00000000 00000000", false, 0},
        {"a value count past the bytes", 7,
         "01000000 0F000001 00000000 00000000 07000000 FFFFFFFF 46000000 00000000", false, 0},
        {"a count past the bytes", 0x40000000,
         "FFFFFF0F 0F000001 00000000 00000000 07000000 00000000 00000000", false, 0},
        {"bytes left after the entries are not read", 7,
         "01000000 0F000001 00000000 00000000 07000000 00000000 00000000 FF", true, 1},
    };
    for (const row_s& row : rows) {
        SCOPED_TRACE(row.what);
        tblnode_t node = makenode(false, true, {{1, {2}}});
        node.setrank(row.rank);
        EXPECT_EQ(node.unpackfrom(tid_int4, tid_int4, packetof(hex(row.bytes), bo_little)), row.loads);
        EXPECT_EQ(node.getct(), row.count);
    }
    // With key type 0 the stored type id must name a registered type, and a
    // key type must match the key read.
    tblnode_t node(7, pos_t(0, 0));
    EXPECT_FALSE(node.unpackfrom(
        tid_none, tid_int4,
        packetof(hex("01000000 0F000001 00000000 00000000 B80B0000 07000000 00000000 00000000"), bo_little)));
    EXPECT_TRUE(node.isempty());
    EXPECT_FALSE(node.unpackfrom(
        tid_none, tid_int4,
        packetof(hex("01000000 0F000001 00000000 00000000 00000000 07000000 00000000 00000000"), bo_little)));
}

TEST(TblNodePacket, ReaderSurvivesTruncatedAndMutatedPackets)
{
    const tblnode_t node = makenode(true, true, example);
    for (const auto& types : {std::pair{tid_int4, tid_int4}, std::pair{tid_none, tid_none}}) {
        // Named members: clang 14's lambdas cannot capture a structured binding.
        const typeid_t keytid = types.first, datatid = types.second;
        const bytes_t bytes = packed(node, keytid, datatid);
        for (size_t n = 0; n < bytes.size(); ++n) {
            tblnode_t back = makenode(true, true, {{1, {1}}});
            EXPECT_FALSE(back.unpackfrom(keytid, datatid, packetof(bytes_t(bytes.begin(), bytes.begin() + n), bo_little)))
                << n;
            EXPECT_TRUE(back.isempty()) << n;
        }
        eachmutation(bytes, {0x00, 0x01, 0x80, 0xFF}, [&](const bytes_t& bad, size_t, word1_t) {
            tblnode_t back(7, pos_t(0, 0));
            if (back.unpackfrom(keytid, datatid, packetof(bad, bo_little)))
                EXPECT_LE(back.getct(), back.getmaxct());
            else
                EXPECT_TRUE(back.isempty());
        });
    }
}

// A leaf of texts held in place, texts in blocks of their own and lists of
// them, each byte changed in turn, in both orders: the straight reader
// either refuses the packet, leaving the node empty, or reads a node
// within its limits whose packet reads back to the same bytes.
TEST(TblNodePacket, StraightReaderSurvivesMutatedTextLeaves)
{
    const tblnode_t src = textleaf(false);
    for (const byteorder_t order : {bo_little, bo_big}) {
        SCOPED_TRACE(order == bo_big ? "big" : "little");
        const bytes_t bytes = packed(src, tid_ucard, tid_string, order);
        eachmutation(bytes, {0x00, 0x01, 0x11, 0x80, 0xFF}, [&](const bytes_t& bad, size_t at, word1_t b) {
            tblnode_t back(7, pos_t(0, 0));
            if (!back.unpackfrom(tid_ucard, tid_string, packetof(bad, order))) {
                EXPECT_TRUE(back.isempty()) << at << ": " << int(b);
                return;
            }
            EXPECT_LE(back.getct(), back.getmaxct()) << at << ": " << int(b);
            const bytes_t again = packed(back, tid_ucard, tid_string, order);
            tblnode_t twice(7, pos_t(0, 0));
            ASSERT_TRUE(twice.unpackfrom(tid_ucard, tid_string, packetof(again, order))) << at << ": " << int(b);
            EXPECT_EQ(packed(twice, tid_ucard, tid_string, order), again) << at << ": " << int(b);
        });
    }
}

// Reading a node where its bytes lie gives the node the packet reader
// gives, in both orders, for inner pages and leaves; it declines what only
// the packet reader reads (texts of two bytes a character, compressed
// nodes) and every cut or changed packet the packet reader refuses,
// leaving the node empty; a changed packet it reads, the packet reader
// reads alike.
TEST(TblNodePacket, ReadingInPlaceMatchesThePacketReaderOrDeclines)
{
    const tblnode_t inner = innerpage();
    struct row_s {
        const char* what;
        tblnode_t node;
        byteorder_t order;
        bool inplace;
    };
    const row_s rows[] = {
        {"a leaf of one-byte texts", textleaf(false), bo_little, true},
        {"the same in the other order", textleaf(false), bo_big, true},
        {"an inner page", inner, bo_little, true},
        {"an inner page in the other order", inner, bo_big, true},
        {"a leaf with a text of two bytes a character", textleaf(true), bo_little, false},
    };
    for (const row_s& row : rows) {
        SCOPED_TRACE(row.what);
        const bytes_t bytes = packed(row.node, tid_ucard, tid_string, row.order);
        const bool swap = row.order != system_t::getbyteorder();
        tblnode_t viewed(7, pos_t(0, 0));
        EXPECT_EQ(viewed.unpackview(tid_ucard, tid_string, bytes.data(), xword_t(bytes.size()), swap), row.inplace);
        if (!row.inplace) {
            EXPECT_TRUE(viewed.isempty());
            continue;
        }
        EXPECT_EQ(packed(viewed, tid_ucard, tid_string, row.order), bytes);
        for (size_t n = 0; n < bytes.size(); ++n) {
            const bytes_t cut(bytes.begin(), bytes.begin() + n);
            tblnode_t back(7, pos_t(0, 0));
            EXPECT_FALSE(back.unpackview(tid_ucard, tid_string, cut.data(), xword_t(n), swap)) << n;
            EXPECT_TRUE(back.isempty()) << n;
        }
        eachmutation(bytes, {0x00, 0x01, 0x80, 0xFF}, [&](const bytes_t& bad, size_t at, word1_t b) {
            tblnode_t back(7, pos_t(0, 0));
            if (!back.unpackview(tid_ucard, tid_string, bad.data(), xword_t(bad.size()), swap)) {
                EXPECT_TRUE(back.isempty()) << at << ": " << int(b);
                return;
            }
            tblnode_t read(7, pos_t(0, 0));
            ASSERT_TRUE(read.unpackfrom(tid_ucard, tid_string, packetof(bad, row.order))) << at << ": " << int(b);
            EXPECT_EQ(packed(back, tid_ucard, tid_string, row.order), packed(read, tid_ucard, tid_string, row.order))
                << at << ": " << int(b);
        });
    }
    // A compressed node's bytes are never read in place.
    const tblnodex_t zipped = makenode<tblnodex_t>(true, true, example);
    packetbuf_t pb(bo_little);
    ASSERT_TRUE(zipped.packinto(tid_int4, tid_int4, pb));
    const bytes_t zbytes = bytesof(pb);
    tblnodex_t back(7, pos_t(0, 0));
    EXPECT_FALSE(back.unpackview(tid_int4, tid_int4, zbytes.data(), xword_t(zbytes.size()), false));
    EXPECT_TRUE(back.isempty());
}

// What a look-up gives, as text: the place and the value (texts as they
// are, other values as int4), or "-" for nil.
std::string answerof(const pos_t& at, const union_t& v)
{
    if (at == pos_t::nil())
        return "-";
    std::string out = std::to_string(at.getsegment()) + "/" + std::to_string(at.getoffset()) + " ";
    if (!v.hasdata())
        return out + "(none)";
    if (v.hastype(tid_string)) {
        string_t s;
        v.getvalue(lvalue_t(s), false);
        return out + plain(s);
    }
    return out + std::to_string(asi4(v));
}

// The answer of a node read whole for key: fetchfirst or fetchlast of the
// key's entry, "-" when it is absent.
std::string readanswer(const tblnode_t& node, const rvalue_t& key, bool first)
{
    xword_t i = 0;
    union_t v;
    if (!node.bsearch(so_ascending, key, i).eq())
        return "-";
    const pos_t at = first ? node.fetchfirst(i, v) : node.fetchlast(i, v);
    return answerof(at, v);
}

// The answer of a look-up in bytes, "unread" when it leaves them to the
// node reader.
std::string peekanswer(const bytes_t& bytes, typeid_t keytid, typeid_t datatid, bool swap, const rvalue_t& key,
                       bool first)
{
    tblnode_t scratch(7, pos_t(0, 0));
    pos_t at;
    union_t v(rvalue_t(int32_t(-1)));
    switch (scratch.peekview(keytid, datatid, bytes.data(), xword_t(bytes.size()), swap, key, first, at, v)) {
    case tblnode_t::peek_absent:
        return v.hasdata() ? "absent, a value left" : "-";
    case tblnode_t::peek_found:
        return answerof(at, v);
    default:
        return "unread";
    }
}

// Whether the keys of a node read whole rise strictly: only then must a
// walk and a halving search agree on where a key is.
bool risesstrictly(const tblnode_t& node)
{
    for (xword_t i = 1; i < node.getct(); ++i) {
        union_t a, b;
        node.gettuplekey(i - 1, a);
        node.gettuplekey(i, b);
        if (!tblnode_t::bcompare(so_ascending, a.getvalue(), b.getvalue()).lt())
            return false;
    }
    return true;
}

// A look-up in a leaf's stored bytes gives what the leaf read whole gives
// (the key's place and its first or last value, or nothing), for every key
// stored and the keys between them, in both byte orders. It declines
// interior nodes, keys of another type, entries the one-pass reader does
// not read (but answers a key found before them) and compressed nodes. On
// cut or changed bytes it never reads past them and, where the node reader
// reads them, it agrees with it or declines.
TEST(TblNodePacket, LookingUpInPlaceAnswersAsTheNodeReadWhole)
{
    const tblnode_t shortlists = makenode(true, true, {{3, {}}, {7, {70}}, {9, {90, 91, 92}}});
    struct row_s {
        const char* what;
        tblnode_t node;
        typeid_t keytid, datatid;
        byteorder_t order;
        // Entries from this one on are left to the node reader.
        xword_t unreadfrom;
    };
    const row_s rows[] = {
        {"a leaf of one-byte texts", textleaf(false), tid_ucard, tid_string, bo_little, xword_t(-1)},
        {"the same in the other order", textleaf(false), tid_ucard, tid_string, bo_big, xword_t(-1)},
        {"int4 values, a key without any", shortlists, tid_int4, tid_int4, bo_little, xword_t(-1)},
        {"the same in the other order", shortlists, tid_int4, tid_int4, bo_big, xword_t(-1)},
        {"a text of two bytes a character at entry 5", textleaf(true), tid_ucard, tid_string, bo_little, 5},
        {"an interior node", innerpage(), tid_ucard, tid_string, bo_little, 0},
    };
    for (const row_s& row : rows) {
        SCOPED_TRACE(row.what);
        const bytes_t bytes = packed(row.node, row.keytid, row.datatid, row.order);
        const bool swap = row.order != system_t::getbyteorder();
        tblnode_t read(7, pos_t(0, 0));
        ASSERT_TRUE(read.unpackfrom(row.keytid, row.datatid, packetof(bytes, row.order)));
        // Every stored key, each neighbour that is not stored, and one
        // past the end.
        std::vector<ucard_t> keys;
        for (xword_t i = 0; i < read.getct(); ++i) {
            union_t k;
            read.gettuplekey(i, k);
            const ucard_t at = k.hastype(tid_int4) ? ucard_t(asi4(k)) : *static_cast<const ucard_t*>(k.getvalue().getdata());
            keys.insert(keys.end(), {at, at + 1});
        }
        keys.push_back(1000);
        const auto keyof = [&](ucard_t k) {
            return row.keytid == tid_int4 ? union_t(rvalue_t(int32_t(k))) : union_t(rvalue_t(k));
        };
        for (const ucard_t k : keys)
            for (const bool first : {true, false}) {
                SCOPED_TRACE(std::to_string(k) + (first ? " first" : " last"));
                const union_t held = keyof(k);
                const rvalue_t key = held.getvalue();
                xword_t i = 0;
                const bool found = read.bsearch(so_ascending, key, i).eq();
                const bool reached = !read.isleaf() || (found ? i >= row.unreadfrom : row.unreadfrom != xword_t(-1));
                EXPECT_EQ(peekanswer(bytes, row.keytid, row.datatid, swap, key, first),
                          reached ? "unread" : readanswer(read, key, first));
            }
        if (!read.isleaf())
            continue;
        // A key of another type is left to the node reader.
        const string_t textkey = text("7");
        EXPECT_EQ(peekanswer(bytes, row.keytid, row.datatid, swap, rvalue_t(textkey), true), "unread");
        // So are values of any type, each with its type id.
        EXPECT_EQ(peekanswer(bytes, row.keytid, tid_none, swap, keyof(keys[0]).getvalue(), true), "unread");
        const std::vector<ucard_t> probes = {keys.front(), keys[keys.size() / 2], keys[keys.size() - 3], 1000};
        for (size_t n = 0; n < bytes.size(); ++n)
            for (const ucard_t k : probes) {
                const std::string got = peekanswer(bytes_t(bytes.begin(), bytes.begin() + long(n)), row.keytid,
                                                   row.datatid, swap, keyof(k).getvalue(), true);
                if (got != "unread") {
                    EXPECT_EQ(got, readanswer(read, keyof(k).getvalue(), true)) << "cut at " << n << ", key " << k;
                }
            }
        eachmutation(bytes, {0x00, 0x01, 0x80, 0xFF}, [&](const bytes_t& bad, size_t at, word1_t b) {
            tblnode_t back(7, pos_t(0, 0));
            const bool reads = back.unpackfrom(row.keytid, row.datatid, packetof(bad, row.order)) && risesstrictly(back);
            for (const ucard_t k : probes)
                for (const bool first : {true, false}) {
                    const std::string got = peekanswer(bad, row.keytid, row.datatid, swap, keyof(k).getvalue(), first);
                    if (reads && got != "unread") {
                        EXPECT_EQ(got, readanswer(back, keyof(k).getvalue(), first)) << at << ": " << int(b) << ", key " << k;
                    }
                }
        });
    }
    // A compressed node's bytes are never looked into.
    const tblnodex_t zipped = makenode<tblnodex_t>(true, true, example);
    packetbuf_t pb(bo_little);
    ASSERT_TRUE(zipped.packinto(tid_int4, tid_int4, pb));
    const bytes_t zbytes = bytesof(pb);
    tblnodex_t scratch(7, pos_t(0, 0));
    pos_t at;
    union_t v;
    EXPECT_EQ(scratch.peekview(tid_int4, tid_int4, zbytes.data(), xword_t(zbytes.size()), false, i4(7), true, at, v),
              tblnode_t::peek_unread);
}

TEST(TblNodePacket, PackingRefusesKeysAndValuesOfAnotherType)
{
    const tblnode_t node = makenode(true, true, example);
    packetbuf_t pb(bo_little);
    pb.packfrom(i4(5), true);
    EXPECT_FALSE(node.packinto(tid_string, tid_int4, pb));
    EXPECT_FALSE(node.packinto(tid_int4, tid_ucard, pb));
    EXPECT_EQ(bytesof(pb), hex("05000000"));
    // An interior node writes no values, so the data type does not matter.
    EXPECT_TRUE(makenode(false, false, {{1, {}}, {2, {}}, {3, {}}}).packinto(tid_int4, tid_ucard, pb));
}

TEST(TblNodePacket, CompressedNodeRoundTrips)
{
    entries_t many;
    for (int32_t k = 0; k < 18; ++k)
        many.push_back({k * 10, {k, k + 1, k + 2}});
    const tblnodex_t node = makenode<tblnodex_t>(true, true, many);
    EXPECT_EQ(node.getvt(), tid_tblnodex);
    const bytes_t plain = packed(makenode(true, true, many), tid_int4, tid_int4);
    packetbuf_t pb(bo_little);
    ASSERT_TRUE(node.packinto(tid_int4, tid_int4, pb));
    EXPECT_NE(bytesof(pb), plain);
    EXPECT_LT(pb.getsize(), plain.size());
    packetbuf_t unzipped(pb);
    ASSERT_TRUE(unzipped.decompress());
    EXPECT_EQ(bytesof(unzipped), plain);

    tblnodex_t back(7, pos_t(0, 0));
    ASSERT_TRUE(back.unpackfrom(tid_int4, tid_int4, pb));
    EXPECT_EQ(contents(back), many);
    // A plain packet is not a compressed one; a compressed packet cut short
    // does not load either.
    EXPECT_FALSE(back.unpackfrom(tid_int4, tid_int4, packetof(plain, bo_little)));
    EXPECT_TRUE(back.isempty());
    const bytes_t zipped = bytesof(pb);
    EXPECT_FALSE(back.unpackfrom(tid_int4, tid_int4,
                                 packetof(bytes_t(zipped.begin(), zipped.end() - 1), bo_little)));
    EXPECT_TRUE(back.isempty());
}

TEST(TblNodeLimits, FillLimitsFollowTheRank)
{
    struct row_s {
        xword_t rank;
        bool root;
        xword_t minct, maxct, ct50, ct75;
    };
    const row_s rows[] = {
        {207, false, 103, 206, 154, 180}, {207, true, 0, 618, 309, 463}, {7, false, 3, 6, 4, 5},
        {7, true, 0, 18, 9, 13},          {0, false, 0, 0, 0, 0},       {0, true, 0, 0, 0, 0},
    };
    for (const row_s& row : rows) {
        SCOPED_TRACE(testing::Message() << row.rank << (row.root ? " root" : ""));
        tblnode_t node(row.rank, pos_t(0, 1));
        node.setrootleaf(row.root, true);
        EXPECT_EQ(node.getminct(), row.minct);
        EXPECT_EQ(node.getmaxct(), row.maxct);
        EXPECT_EQ(node.getct50(), row.ct50);
        EXPECT_EQ(node.getct75(), row.ct75);
        EXPECT_EQ(node.getroom(), row.maxct);
        EXPECT_EQ(node.isfull(), row.maxct == 0);
    }
    tblnode_t node(207, pos_t(0, 1));
    node.setleaf(true);
    for (int32_t k = 0; k < 154; ++k)
        node.insertat(xword_t(k), i4(k));
    EXPECT_TRUE(node.issparse());
    node.insertat(154, i4(154));
    EXPECT_FALSE(node.issparse());
    EXPECT_TRUE(node.hasroom(51));
    EXPECT_FALSE(node.hasroom(52));
}

TEST(TblNodeChecks, BrokenPreconditionsRaiseWithTheirCodes)
{
    tblnode_t leaf = makenode(false, true, {{1, {10}}, {2, {}}, {3, {30, 31}}});
    tblnode_t inner = makenode(false, false, {{1, {}}, {2, {}}, {3, {}}});
    tblnode_t full = makenode(false, true, {{1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}, {6, {}}});
    union_t key, value;
    bool a = false, b = false, c = false;
    xword_t n = 0;
    struct row_s {
        const char* what;
        std::function<void()> f;
        xword_t code;
    };
    const row_s rows[] = {
        {"chkisleaf", [&] { inner.chkisleaf(); }, 0x80000013},
        {"chkisnotleaf", [&] { leaf.chkisnotleaf(); }, 0x80000013},
        {"chkinsertat", [&] { leaf.chkinsertat(4); }, 0x80000007},
        {"chkisnotbad", [&] { leaf.chkisnotbad(3); }, 0x80000007},
        {"chkhasroom", [&] { leaf.chkhasroom(4); }, 0x8000001E},
        {"insertat past the count", [&] { leaf.insertat(4, i4(9)); }, 0x80000007},
        {"insertat into a full node", [&] { full.insertat(0, i4(0), i4(0)); }, 0x8000001E},
        {"insertat of slots without room", [&] { leaf.insertat(0, xword_t(4)); }, 0x8000001E},
        {"remove", [&] { leaf.remove(3, 1); }, 0x80000007},
        {"release", [&] { leaf.release(3, n); }, 0x80000007},
        {"release of a value past the count", [&] { inner.release(5, true, a, n); }, 0x80000007},
        {"setlchild", [&] { inner.setlchild(3, pos_t(0, 2)); }, 0x80000007},
        {"setrchild", [&] { inner.setrchild(3, pos_t(0, 2)); }, 0x80000007},
        {"updatekey in a leaf", [&] { leaf.updatekey(0, i4(0)); }, 0x80000013},
        {"updatekey past the count", [&] { inner.updatekey(3, i4(0)); }, 0x80000007},
        {"updatekey from a bad entry", [&] { inner.updatekey(0, inner, 3); }, 0x80000007},
        {"update past this node", [&] { inner.update(2, inner, 0, 2); }, 0x80000007},
        {"update past the other node", [&] { inner.update(0, leaf, 2, 2); }, 0x80000007},
        {"insertdata in an interior node", [&] { inner.insertdata(0, i4(1), sq_newlast, true); }, 0x80000013},
        {"insertdata past the count", [&] { leaf.insertdata(3, i4(1), sq_newlast, true); }, 0x80000007},
        {"updatedata", [&] { inner.updatedata(0, i4(1), n); }, 0x80000013},
        {"purgedata", [&] { leaf.purgedata(7, n); }, 0x80000007},
        {"replacedata", [&] { inner.replacedata(pos_t(0, 0), i4(1)); }, 0x80000013},
        {"fetchdata", [&] { leaf.fetchdata(pos_t(5, 0), key, value); }, 0x80000007},
        {"gettupleid", [&] { inner.gettupleid(pos_t(0, onkey)); }, 0x80000013},
        {"querypurge", [&] { leaf.querypurge(pos_t(3, 0), ko_remove, key); }, 0x80000007},
        {"deletedata with key option 1", [&] { leaf.deletedata(pos_t(0, 0), ko_remove, a, b, c); }, 0x80000005},
        {"deletedata with key option 2", [&] { leaf.deletedata(pos_t(1, onkey), ko_refuse, a, b, c); }, 0x80000003},
        {"deletedata with key option 5", [&] { leaf.deletedata(pos_t(0, 0), 5, a, b, c); }, 0x80000005},
    };
    for (const row_s& row : rows) {
        SCOPED_TRACE(row.what);
        std::string stem;
        EXPECT_EQ(codeof(row.f, &stem), row.code);
        EXPECT_EQ(stem, "podtbn");
    }
    // None of them changed anything.
    EXPECT_EQ(contents(leaf), (entries_t{{1, {10}}, {2, {}}, {3, {30, 31}}}));
    EXPECT_EQ(inner.getct(), 3u);
    // An offset that does not fit the values raises from the values.
    EXPECT_EQ(codeof([&] { leaf.fetchdata(pos_t(0, onkey), key, value); }), 0x80000003u);
    EXPECT_EQ(codeof([&] { leaf.fetchdata(pos_t(2, 2), key, value); }), 0x80000007u);
}

TEST(TblNodeEdges, EntriesTruncateAndSearch)
{
    tblnode_t node = makenode(false, true, {{1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}});
    EXPECT_EQ(node.truncate(3), 2u);
    EXPECT_EQ(contents(node), (entries_t{{1, {}}, {2, {}}}));
    EXPECT_EQ(node.truncate(9), 0u);
    EXPECT_TRUE(node.isempty());

    xword_t i = 7;
    EXPECT_TRUE(node.bsearch(so_ascending, i4(3), i).nd());
    EXPECT_EQ(i, 0u);
    node.insertat(0, i4(3));
    variant_t odd;
    i = 7;
    EXPECT_TRUE(node.bsearch(so_ascending, rvalue_t(odd), i).nd());
    EXPECT_EQ(i, 0u);

    // Keys of type 4 sort before keys of type 68 in either order.
    for (const srtorder_t order : {so_ascending, so_descending}) {
        SCOPED_TRACE(order);
        tblnode_t mixed(7, pos_t(0, 1));
        mixed.setleaf(true);
        const int32_t low = order == so_ascending ? 1 : 9;
        const int32_t high = order == so_ascending ? 9 : 1;
        const string_t s = text("a");
        mixed.insertat(0, i4(low));
        mixed.insertat(1, i4(high));
        mixed.insertat(2, rvalue_t(s));
        EXPECT_TRUE(tblnode_t::bcompare(order, i4(9), rvalue_t(s)).lt());
        EXPECT_TRUE(tblnode_t::bcompare(order, rvalue_t(s), i4(1)).gt());
        EXPECT_TRUE(tblnode_t::bcompare(order, i4(low), i4(high)).lt());
        EXPECT_TRUE(mixed.bsearch(order, rvalue_t(s), i).eq());
        EXPECT_EQ(i, 2u);
        EXPECT_TRUE(mixed.bsearch(order, i4(high), i).eq());
        EXPECT_EQ(i, 1u);
        // "z" sorts after "a" ascending, before it descending.
        const string_t z = text("z");
        EXPECT_EQ(mixed.bsearch(order, rvalue_t(z), i).getcmp(), order == so_ascending ? cmp_gt : cmp_lt);
        EXPECT_EQ(i, 2u);
    }
}

TEST(TblNodeEdges, ValuesOfOneKey)
{
    // A key without values.
    tblnode_t node = makenode(false, true, {{4, {}}, {6, {60}}});
    union_t key, value(i4(99));
    EXPECT_EQ(node.keyfirst(key), pos_t(0, onkey));
    EXPECT_EQ(asi4(key), 4);
    EXPECT_EQ(node.fetchfirst(0, value), pos_t(0, onkey));
    EXPECT_FALSE(value.hasdata());

    // Duplicate orders.
    EXPECT_FALSE(node.insertdata(1, i4(61), sq_single, false));
    EXPECT_EQ(contents(node)[1].second, std::vector<int32_t>({60}));
    EXPECT_TRUE(node.insertdata(1, i4(62), sq_single, true));
    EXPECT_EQ(contents(node)[1].second, std::vector<int32_t>({62}));
    EXPECT_TRUE(node.insertdata(1, i4(63), sq_newfirst, false));
    EXPECT_TRUE(node.insertdata(1, i4(64), sq_newfirst, false));
    EXPECT_EQ(contents(node)[1].second, std::vector<int32_t>({64, 63, 62}));
    EXPECT_TRUE(node.insertdata(0, i4(41), sq_newlast, false));
    EXPECT_TRUE(node.insertdata(0, i4(42), sq_newlast, false));
    EXPECT_EQ(contents(node)[0].second, std::vector<int32_t>({41, 42}));

    // Removing one value by position and key option.
    bool changed = false, keyremoved = false, dataremoved = false;
    EXPECT_TRUE(node.deletedata(pos_t(1, 1), ko_fail, changed, keyremoved, dataremoved));
    EXPECT_TRUE(changed && dataremoved && !keyremoved);
    EXPECT_EQ(contents(node)[1].second, std::vector<int32_t>({64, 62}));
    struct row_s {
        xword_t keyopt;
        bool result;
        bool changed;
        std::vector<int32_t> left;
    };
    const row_s rows[] = {
        {ko_empty, true, true, {}},
        {ko_keep, true, false, {70}},
        {ko_fail, false, false, {70}},
    };
    for (const row_s& row : rows) {
        SCOPED_TRACE(row.keyopt);
        tblnode_t one = makenode(false, true, {{7, {70}}});
        // An offset past a single value is not the key's last.
        EXPECT_FALSE(one.deletedata(pos_t(0, 1), row.keyopt, changed, keyremoved, dataremoved));
        EXPECT_EQ(one.deletedata(pos_t(0, 0), row.keyopt, changed, keyremoved, dataremoved), row.result);
        EXPECT_EQ(changed, row.changed);
        EXPECT_EQ(dataremoved, row.changed);
        EXPECT_FALSE(keyremoved);
        EXPECT_EQ(contents(one), (entries_t{{7, row.left}}));
    }

    // Releasing the first of four values.
    tblnode_t four = makenode(false, true, {{5, {1, 2, 3, 4}}});
    bool last = true;
    xword_t n = 0;
    four.release(0, true, last, n);
    EXPECT_FALSE(last);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(contents(four), (entries_t{{5, {2, 3, 4}}}));
    four.release(0, false, last, n);
    EXPECT_EQ(contents(four), (entries_t{{5, {2, 3}}}));

    // querypurge: only key option 1, only for a key's last value.
    tblnode_t q = makenode(false, true, {{1, {10}}, {2, {}}, {3, {30, 31}}});
    EXPECT_FALSE(q.querypurge(pos_t(0, 0), ko_empty, key));
    EXPECT_FALSE(q.querypurge(pos_t(2, 0), ko_remove, key));
    EXPECT_TRUE(q.querypurge(pos_t(0, 0), ko_remove, key));
    EXPECT_EQ(asi4(key), 1);
    EXPECT_TRUE(q.querypurge(pos_t(1, onkey), ko_remove, key));
    EXPECT_EQ(asi4(key), 2);
    EXPECT_TRUE(q.querypurge(pos_t(0, 1), ko_remove, key));
    EXPECT_FALSE(key.hasdata());
}

TEST(TblNodeEdges, TraitsAndIdentity)
{
    const tblnode_t& s = tblnode_t::sample();
    EXPECT_EQ(s.getvt(), tid_tblnode);
    EXPECT_TRUE(s.isempty());
    EXPECT_EQ(s.getrank(), 0u);
    EXPECT_TRUE(s.getvnode().isnil());
    EXPECT_EQ(s.getflags(), 0u);
    EXPECT_EQ(tblnodex_t::sample().getvt(), tid_tblnodex);
    EXPECT_TRUE(curator_t::lookup(tid_tblnode).comparable());
    EXPECT_FALSE(curator_t::lookup(tid_tblnode).serializable());
    packetbuf_t pb(bo_little);
    EXPECT_FALSE(makenode(true, true, example).serialize(pb, true));
    EXPECT_EQ(pb.getsize(), 0u);
    // Ordered by position, then by rank.
    const tblnode_t a(7, pos_t(0, 3)), b(9, pos_t(0, 3)), c(2, pos_t(0, 4));
    EXPECT_TRUE(tblnode_t::compare(a, b).lt());
    EXPECT_TRUE(tblnode_t::compare(c, b).gt());
    EXPECT_TRUE(tblnode_t::compare(a, tblnode_t(a)).eq());
    // A copy holds its own entries.
    tblnode_t copy = makenode(true, true, example);
    tblnode_t other = copy;
    other.insertdata(0, i4(71), sq_newlast, false);
    EXPECT_EQ(contents(copy), example);
    EXPECT_EQ(contents(other)[0].second, std::vector<int32_t>({70, 71}));
    // Flags: each change marks the node dirty; makeclean and setnilinks do
    // not.
    tblnode_t node(7, pos_t(0, 1));
    EXPECT_FALSE(node.isdirty());
    node.setnilinks();
    EXPECT_FALSE(node.isdirty());
    node.validate();
    EXPECT_TRUE(node.isdirty());
    node.makeclean();
    node.setnextn(pos_t(0, 2));
    EXPECT_TRUE(node.isdirty());
    EXPECT_EQ(node.getflags(), 0x0Cu);
}

// Entry transfers that rebalancing uses: moving all of a node's entries
// behind another's, moving a node's last entries into another, copying
// ranges (also inside one node, overlapping) and appending a node's own
// entry. Keys and values are texts too long to be held in place, so that
// an entry moved and also dropped, or copied without its own block, shows
// under the address sanitizer, and every value list of two or more values
// is a list of its own.


// An entry: its key and its values, as texts.
using textentry_t = std::pair<std::string, std::vector<std::string>>;
using textentries_t = std::vector<textentry_t>;

// A key text long enough to be held in a block of its own.
std::string movekey(int k) { return "key-held-in-a-block-" + std::to_string(1000 + k); }

// Entry k of a node: a long key with k % 3 values, long and short ones.
textentry_t moveentry(int k)
{
    std::vector<std::string> values;
    for (int v = 0; v < k % 3; ++v)
        values.push_back(v == 0 ? "value-held-in-a-block-" + std::to_string(k) : "v" + std::to_string(k));
    return {movekey(k), values};
}

// Entries first .. first + n - 1.
textentries_t moverange(int first, int n)
{
    textentries_t out;
    for (int k = first; k < first + n; ++k)
        out.push_back(moveentry(k));
    return out;
}

// A valid, clean leaf of rank 7 (root when asked: room for 18) holding
// entries, with child links 100 + i so that links travel with the entries.
tblnode_t movenode(const textentries_t& entries, bool root = false)
{
    tblnode_t node(7, pos_t(0, 1));
    node.setrootleaf(root, true);
    node.validate();
    for (const auto& [key, values] : entries) {
        const xword_t at = node.getct();
        node.insertat(at, rvalue_t(text(key)));
        for (const std::string& v : values)
            node.insertdata(at, rvalue_t(text(v)), sq_newlast, false);
        node.setrchild(at, pos_t(0, 100 + at));
    }
    node.makeclean();
    return node;
}

std::string plainof(const union_t& u)
{
    string_t s;
    u.getvalue(lvalue_t(s), false);
    return plain(s);
}

textentries_t moved(const tblnode_t& node)
{
    textentries_t out;
    for (xword_t i = 0; i < node.getct(); ++i) {
        union_t key;
        node.gettuplekey(i, key);
        std::vector<std::string> values;
        union_t v;
        for (pos_t at = node.fetchfirst(i, v); at != pos_t::nil() && v.hasdata(); at = node.fetchnext(at, v))
            values.push_back(plainof(v));
        out.push_back({plainof(key), values});
    }
    return out;
}

// The child links of a node's entries.
std::vector<xword_t> linksof(const tblnode_t& node)
{
    std::vector<xword_t> out;
    for (xword_t i = 0; i < node.getct(); ++i)
        out.push_back(node.getrchild(i).getoffset());
    return out;
}

std::vector<xword_t> movelinks(xword_t first, xword_t n)
{
    std::vector<xword_t> out;
    for (xword_t k = first; k < first + n; ++k)
        out.push_back(100 + k);
    return out;
}

textentries_t joined(textentries_t a, const textentries_t& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// takeentries moves every entry, values and links included, behind the
// own ones and empties the other node; without room it moves nothing.
TEST(TblNodeMoves, TakeEntriesMovesAllOrNothing)
{
    struct case_s {
        const char* what;
        int own, other;
        xword_t result;
    };
    const case_s cases[] = {
        {"into an empty node", 0, 3, 0},
        {"behind two entries", 2, 3, 2},
        {"exactly to the maximum", 3, 3, 3},
        {"an empty node", 4, 0, 4},
        {"one too many", 4, 3, tblnode_t::noroom},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        const textentries_t own = moverange(0, c.own);
        const textentries_t other = moverange(10, c.other);
        tblnode_t node = movenode(own);
        tblnode_t from = movenode(other);
        ASSERT_EQ(node.takeentries(from), c.result);
        if (c.result == tblnode_t::noroom) {
            EXPECT_EQ(moved(node), own);
            EXPECT_EQ(moved(from), other);
            EXPECT_FALSE(node.isdirty());
            EXPECT_FALSE(from.isdirty());
            continue;
        }
        EXPECT_EQ(moved(node), joined(own, other));
        std::vector<xword_t> links = movelinks(0, xword_t(c.own));
        const std::vector<xword_t> more = movelinks(0, xword_t(c.other));
        links.insert(links.end(), more.begin(), more.end());
        EXPECT_EQ(linksof(node), links);
        EXPECT_TRUE(from.isempty());
        EXPECT_TRUE(node.isdirty());
        EXPECT_TRUE(from.isdirty());
    }
    tblnode_t node = movenode(moverange(0, 2));
    EXPECT_EQ(codeof([&] { node.takeentries(node); }), 0x80000005u);
    EXPECT_EQ(moved(node), moverange(0, 2));
}

// taketail replaces the own entries by the other node's last n, which
// leave it; more than it holds raises and changes nothing.
TEST(TblNodeMoves, TakeTailMovesTheLastEntries)
{
    for (const xword_t n : {0u, 1u, 3u, 5u}) {
        SCOPED_TRACE(n);
        const textentries_t all = moverange(0, 5);
        tblnode_t node = movenode(moverange(20, 2));
        tblnode_t from = movenode(all, true);
        node.taketail(from, n);
        EXPECT_EQ(moved(node), textentries_t(all.end() - n, all.end()));
        EXPECT_EQ(linksof(node), movelinks(5 - n, n));
        EXPECT_EQ(moved(from), textentries_t(all.begin(), all.end() - n));
        EXPECT_EQ(linksof(from), movelinks(0, 5 - n));
        EXPECT_TRUE(node.isdirty());
        EXPECT_TRUE(from.isdirty());
    }
    tblnode_t node = movenode(moverange(20, 2));
    tblnode_t from = movenode(moverange(0, 5));
    std::string stem;
    EXPECT_EQ(codeof([&] { node.taketail(from, 6); }, &stem), 0x80000007u);
    EXPECT_EQ(stem, "podtbn");
    EXPECT_EQ(codeof([&] { from.taketail(from, 1); }), 0x80000005u);
    EXPECT_EQ(moved(node), moverange(20, 2));
    EXPECT_EQ(moved(from), moverange(0, 5));
}

// update copies a range of entries over another: from another node, and
// inside one node in either direction over ranges that overlap, each
// target entry ending as the source entry was before the call.
TEST(TblNodeMoves, UpdateCopiesRangesThatOverlap)
{
    struct case_s {
        xword_t i, j, n;
    };
    const case_s cases[] = {{0, 2, 4}, {2, 0, 4}, {1, 2, 3}, {3, 1, 3}, {0, 0, 6}, {2, 2, 3}, {5, 0, 1}, {0, 5, 1}};
    const textentries_t start = moverange(0, 6);
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::to_string(c.i) + " " + std::to_string(c.j) + " " + std::to_string(c.n));
        textentries_t want = start;
        std::vector<xword_t> links = movelinks(0, 6);
        for (xword_t k = 0; k < c.n; ++k) {
            want[c.i + k] = start[c.j + k];
            links[c.i + k] = 100 + c.j + k;
        }
        tblnode_t node = movenode(start);
        ASSERT_TRUE(node.update(c.i, node, c.j, c.n));
        EXPECT_EQ(moved(node), want);
        EXPECT_EQ(linksof(node), links);
        EXPECT_TRUE(node.isdirty());

        // The same from another node leaves that node as it was.
        const textentries_t other = moverange(30, 6);
        const tblnode_t from = movenode(other);
        tblnode_t into = movenode(start);
        want = start;
        for (xword_t k = 0; k < c.n; ++k)
            want[c.i + k] = other[c.j + k];
        ASSERT_TRUE(into.update(c.i, from, c.j, c.n));
        EXPECT_EQ(moved(into), want);
        EXPECT_EQ(moved(from), other);
    }
}

// Appending a node's own entry, again and again past the room its entries
// had, copies the entry as it was.
TEST(TblNodeMoves, AppendOfAnOwnEntry)
{
    textentries_t want = moverange(0, 3);
    tblnode_t node = movenode(want, true);
    for (const xword_t j : {0u, 2u, 1u, 4u, 3u, 0u, 7u, 8u}) {
        SCOPED_TRACE(j);
        const xword_t at = node.getct();
        ASSERT_EQ(node.append(node, j), at);
        want.push_back(want[j]);
        EXPECT_EQ(moved(node), want);
        EXPECT_EQ(node.getrchild(at), node.getrchild(j));
    }
    EXPECT_EQ(node.append(node, node.getct()), tblnode_t::noroom);
    EXPECT_EQ(moved(node), want);
}

} // namespace
} // namespace brm
