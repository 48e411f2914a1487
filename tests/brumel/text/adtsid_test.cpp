// Tests of the keyed string records: their orders, the text of a name-value
// pair, and their byte forms, golden and cut short.
#include "brumel/text/adtsid.h"
#include "brumel/core/adtpkt.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace brm {

TEST(KeyedRecords, OrderByTheirKeys)
{
    // The comparison runs while the table is built, and the row keeps just its result, so records
    // of three types fit in one table.
    struct row {
        bias_t got;
        cmp_t expected;
        const char* why;
    };
    // Two different data values, used to show that unequal data leaves two items equal.
    const union_t one(rvalue_t(int4_t(1))), two(rvalue_t(int4_t(2)));
    const row rows[] = {
        {strid_t::compare(strid_t(text("z"), 1), strid_t(text("a"), 2)), cmp_lt, "the number decides first"},
        {strid_t::compare(strid_t(text("a"), 5), strid_t(text("b"), 5)), cmp_lt, "then the name"},
        {strid_t::compare(strid_t(text("a"), 0x80000000u), strid_t(text("a"), 1)), cmp_gt, "numbers are unsigned"},
        {strid_t::compare(strid_t(text("a"), 5), strid_t(text("a"), 5)), cmp_eq, "equal"},
        {strstr_t::compare(strstr_t(text("a"), text("z")), strstr_t(text("b"), text("a"))), cmp_lt, "names first"},
        {strstr_t::compare(strstr_t(text("a"), text("z")), strstr_t(text("a"), text("y"))), cmp_gt, "then values"},
        {stritem_t::compare(stritem_t(text("x"), 1), stritem_t(text("x"), 2)), cmp_eq, "states take no part"},
        {stritem_t::compare(stritem_t(text("x"), one, 1), stritem_t(text("x"), two, 1)), cmp_eq,
         "data takes no part"},
        {stritem_t::compare(stritem_t(text("w"), one, 1), stritem_t(text("x"), one, 1)), cmp_lt, "the name decides"},
    };
    // The value 0x80000000 in the table would be negative as a signed number and sort below 1, so
    // that row fails if the comparison turns signed.
    for (const row& r : rows)
        EXPECT_EQ(r.got, bias_t(r.expected)) << r.why;
    // The operators must agree with compare: the lower number wins over the name, and items with
    // different states are equal.
    EXPECT_TRUE(strid_t(text("z"), 1) < strid_t(text("a"), 2));
    EXPECT_TRUE(stritem_t(text("x"), 1) == stritem_t(text("x"), 2));
}

TEST(KeyedRecords, FieldsAndText)
{
    // The flag decides whether the value starts as a copy of the name or empty.
    EXPECT_EQ(strstr_t(text("k"), true).getvalue(), text("k"));
    EXPECT_TRUE(strstr_t(text("k"), false).getvalue().isempty());
    // The text is the name followed directly by the value, with nothing in between. A separator
    // has to be part of the value, as the equals sign is here.
    EXPECT_EQ(strstr_t(text("k"), text("=v")).gettext(), text("k=v"));
    strstr_t s;
    // With one argument the name serves as the value too, hence "nn".
    s.setnameval(text("n"));
    EXPECT_EQ(s.gettext(), text("nn"));
    s.setnameval(text("a"), text("b"));
    EXPECT_EQ(s.gettext(), text("ab"));
    strid_t id;
    EXPECT_EQ(id.getid(), 0u);
    EXPECT_TRUE(id.getname().isempty());
    id.setstrid(text("q"), 9);
    EXPECT_EQ(id.getid(), 9u);
    EXPECT_EQ(id.getname(), text("q"));
    EXPECT_EQ(stritem_t::sample().getstate(), 0u);
    EXPECT_FALSE(stritem_t::sample().getdata().hasdata());
    stritem_t item(text("x"), union_t(rvalue_t(int4_t(7))), 3);
    const stritem_t copy(item);
    EXPECT_EQ(static_cast<const int4_t&>(copy.getdata().getvalue()), 7);
    EXPECT_EQ(copy.getstate(), 3u);
    // Assigning an item to itself must not lose its name. The const view makes this a copy
    // assignment.
    item = std::as_const(item);
    EXPECT_EQ(item.getname(), text("x"));
}

TEST(KeyedRecords, ByteFormsAreExactAndSurviveCuts)
{
    // Fourteen bytes: four for the number, eight for the string header and two characters. The
    // golden forms are in big-endian order.
    const std::vector<word1_t> idform{
        0x00, 0x00, 0x00, 0x05, // id
        0x00, 0x00, 0x00, 0x01, // name: width 1
        0x00, 0x00, 0x00, 0x02, // area 2
        0x61, 0x62,             // "ab"
    };
    // An empty string is written as a zero width alone, with no area after it, so the value takes
    // four bytes.
    const std::vector<word1_t> pairform{
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x6B, // name "k"
        0x00, 0x00, 0x00, 0x00,                               // empty value
    };
    // The order differs from the constructor's: state first, then data, and the name last.
    const std::vector<word1_t> itemform{
        0x00, 0x00, 0x00, 0x07,                         // state
        0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x09, // data: int4_t 9
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x78, // name "x"
    };
    // The closures hide the record type, so one loop can write, read and cut all three forms.
    struct row {
        std::function<bool(packetbuf_t&)> write;
        std::function<bool(const packetbuf_t&, xword_t&)> read;
        std::vector<word1_t> bytes;
        const char* why;
    };
    const strid_t id(text("ab"), 5);
    const strstr_t pair(text("k"), false);
    const stritem_t item(text("x"), union_t(rvalue_t(int4_t(9))), 7);
    strid_t idback;
    strstr_t pairback;
    stritem_t itemback(0);
    const row rows[] = {
        {[&](packetbuf_t& b) { return id.serialize(b, true); },
         [&](const packetbuf_t& b, xword_t& p) { return idback.deserialize(b, p); }, idform, "strid_t"},
        {[&](packetbuf_t& b) { return pair.serialize(b, true); },
         [&](const packetbuf_t& b, xword_t& p) { return pairback.deserialize(b, p); }, pairform, "strstr_t"},
        {[&](packetbuf_t& b) { return item.serialize(b, true); },
         [&](const packetbuf_t& b, xword_t& p) { return itemback.deserialize(b, p); }, itemform, "stritem_t"},
    };
    for (const row& r : rows) {
        packetbuf_t buf(bo_big);
        ASSERT_TRUE(r.write(buf)) << r.why;
        EXPECT_EQ(bytesof(buf), r.bytes) << r.why;
        xword_t pos = 0;
        ASSERT_TRUE(r.read(buf, pos)) << r.why;
        // The position must end exactly behind the record, since a following record would be read
        // from there.
        EXPECT_EQ(pos, r.bytes.size()) << r.why;
        // Tries each proper prefix, from no bytes to all but the last. For the 14 bytes of idform
        // that is 14 cuts, and every one must be refused.
        for (size_t n = 0; n < r.bytes.size(); ++n) {
            xword_t at = 0;
            EXPECT_FALSE(r.read(bigprefix(r.bytes, n), at)) << r.why << " cut at " << n;
        }
    }
    // These checks run after the cut reads into the same records. A cut read either stores the
    // same values again or leaves a field as it was, so the full result must still stand.
    EXPECT_EQ(idback.getid(), 5u);
    EXPECT_EQ(idback.getname(), text("ab"));
    EXPECT_EQ(pairback.getname(), text("k"));
    EXPECT_TRUE(pairback.getvalue().isempty());
    EXPECT_EQ(itemback.getstate(), 7u);
    EXPECT_EQ(itemback.getname(), text("x"));
    // The type is asserted first, because the cast below is valid only for an int4_t.
    ASSERT_TRUE(itemback.getdata().hastype(tid_int4));
    EXPECT_EQ(static_cast<const int4_t&>(itemback.getdata().getvalue()), 9);

    // The parts read before a cut stay in the record.
    strid_t part(text("old"), 1);
    xword_t pos = 0;
    // Six bytes hold the whole number but only half of the name's width. The number is therefore
    // replaced by 5, while the old name stays.
    EXPECT_FALSE(part.deserialize(bigprefix(idform, 6), pos));
    EXPECT_EQ(part.getid(), 5u);
    EXPECT_EQ(part.getname(), text("old"));

    packetbuf_t little(bo_little);
    ASSERT_TRUE(id.serialize(little, true));
    // The low byte comes first in little-endian order. In idform the first byte is 0.
    EXPECT_EQ(bytesof(little)[0], 0x05) << "numbers follow the buffer's order";
    pos = 0;
    strid_t back;
    ASSERT_TRUE(back.deserialize(little, pos));
    EXPECT_EQ(back, id);
    packetbuf_t none(bo_big);
    // With false as the second argument the records report failure and write nothing, so the
    // buffer stays empty after all three.
    EXPECT_FALSE(id.serialize(none, false));
    EXPECT_FALSE(pair.serialize(none, false));
    EXPECT_FALSE(item.serialize(none, false));
    EXPECT_FALSE(none.hasdata());
}

} // namespace brm
