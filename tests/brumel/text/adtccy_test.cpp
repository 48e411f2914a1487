// Tests of currency amounts: exact sums over different scales, products and
// quotients by whole numbers, the status word and trapping, and the order.
#include "brumel/text/adtccy.h"
#include "brumel/core/adtpkt.h"
#include "support/common.h"

#include <gtest/gtest.h>

namespace brm {
namespace {

// An amount as its three fields.
struct money {
    // The value is amount divided by ten to the power of scale: 1234 at scale 2 is 12.34.
    card_t amount;
    xword_t scale;
    // Rows that leave the status out therefore demand a clear one.
    xword_t status = 0;
    bool operator==(const money&) const = default;
};

// The tests compare these fields because == on currency_t looks at the value: it holds 2.50 and
// 2.5 equal, and also any two amounts that are not valid.
money fieldsof(const currency_t& c) { return {c.getamount(), c.getscale(), c.getstatus()}; }

// GoogleTest prints a failed comparison through this operator; 175 at scale 2 appears as 175e-2
// status 0.
std::ostream& operator<<(std::ostream& o, const money& m)
{
    return o << m.amount << "e-" << m.scale << " status " << m.status;
}

// The status is dropped, so operands built from a row start out valid and without trapping.
currency_t of(const money& m) { return currency_t(m.amount, m.scale); }

} // namespace

TEST(Currency, BuildsFromWholeAndFraction)
{
    EXPECT_EQ(fieldsof(currency_t()), (money{0, 4}));
    // The whole part is shifted by the scale before the fraction is added: 12 * 100 + 34 = 1234.
    EXPECT_EQ(fieldsof(currency_t(12, 34, 2)), (money{1234, 2}));
    EXPECT_EQ(fieldsof(currency_t(12, 34, 25)), (money{0, 19, currency_t::st_overflow}))
        << "a scale over 19 is cut to 19, leaving no room for 12";
    // Shifted by four places the amount is 9999999999999990000, above the 64-bit limit of
    // 9223372036854775807.
    EXPECT_EQ(fieldsof(currency_t(999999999999999, 0, 4)), (money{0, 4, currency_t::st_overflow}))
        << "19 digits that do not fit in 64 bits";
    // This constructor takes the amount as it stands, so cutting the scale from 30 to 19 raises no
    // flag.
    EXPECT_EQ(fieldsof(currency_t(5, 30)), (money{5, 19}));
    // 17 is the range of 19 digits less the 2 taken by the scale.
    EXPECT_EQ(currency_t(5, 2).getprecision(), 17u);
    EXPECT_EQ(currency_t::getrange(), 19u);
    EXPECT_DOUBLE_EQ(currency_t(-12345, 2).getasfloat(), -123.45);

    currency_t c(1, 2);
    c.settrapping(true);
    c.setdata(7, 3);
    EXPECT_EQ(fieldsof(c), (money{7, 3})) << "setdata clears the status, trapping included";

    // Amounts have no byte form.
    packetbuf_t buf(bo_big);
    EXPECT_FALSE(c.serialize(buf, true));
    EXPECT_FALSE(buf.hasdata());
    xword_t pos = 0;
    EXPECT_FALSE(c.deserialize(buf, pos));
}

TEST(Currency, SumsAndDifferencesAreExactAtTheLargerScale)
{
    struct row {
        money a, b;
        bool subtract;
        money result;
        const char* why;
    };
    const xword_t ovf = currency_t::st_overflow;
    // The operand with the smaller scale is brought up to the larger: 15 at scale 1 becomes 150 at
    // scale 2, and 150 + 25 = 175. A zero on the right is the exception and leaves the scale
    // alone. On overflow the left operand keeps its amount and scale and gains just the flag. At
    // scale 19, 0.9 still fits as 9000000000000000000, but 0.99 would need 9900000000000000000.
    const row rows[] = {
        {{15, 1}, {25, 2}, false, {175, 2}, "1.5 + 0.25"},
        {{0, 4}, {250, 2}, false, {25000, 4}, "0 + 2.50 takes the larger scale"},
        {{250, 2}, {0, 4}, false, {250, 2}, "adding zero changes nothing"},
        {{15, 1}, {25, 2}, true, {125, 2}, "1.5 - 0.25"},
        {{0, 1}, {25, 1}, true, {-25, 1}, "subtracting from zero negates"},
        {{-15, 1}, {25, 2}, false, {-125, 2}, "-1.5 + 0.25"},
        {{15, 1}, {-175, 2}, false, {-25, 2}, "1.5 - 1.75 crosses zero"},
        {{6, 1}, {6, 1}, false, {12, 1}, "fractions carry into the whole part"},
        {{5000000000000000000, 4}, {5000000000000000000, 4}, false, {5000000000000000000, 4, ovf},
         "16 whole digits at scale 4 overflow and leave the amount"},
        {{-5000000000000000000, 0}, {5000000000000000000, 0}, true, {-5000000000000000000, 0, ovf},
         "a difference beyond 64 bits"},
        {{1, 19}, {1, 0}, false, {1, 19, ovf}, "no room for a whole part at scale 19"},
        {{9, 1}, {1, 19}, false, {9000000000000000001, 19}, "a fraction brought to scale 19"},
        {{99, 2}, {1, 19}, false, {99, 2, ovf}, "0.99 at scale 19 does not fit in 64 bits"},
    };
    for (const row& r : rows) {
        currency_t c = of(r.a);
        if (r.subtract)
            c -= of(r.b);
        else
            c += of(r.b);
        EXPECT_EQ(fieldsof(c), r.result) << r.why;
        // The binary operators start from fresh operands and have to match the compound ones in
        // all three fields.
        EXPECT_EQ(fieldsof(r.subtract ? of(r.a) - of(r.b) : of(r.a) + of(r.b)), r.result) << r.why;
    }
}

TEST(Currency, TrappingRaisesAfterFlagging)
{
    currency_t c(5000000000000000000, 4);
    c.settrapping(true);
    EXPECT_EQ(codeof([&] { c += currency_t(5000000000000000000, 4); }), err::illegal);
    // The amount is unchanged after the exception, so a caller that catches it still has the old
    // value, now flagged.
    EXPECT_EQ(c.getamount(), 5000000000000000000);
    EXPECT_TRUE(c.hasoverfd());
    EXPECT_TRUE(c.istrapping());
    EXPECT_FALSE(c.isvalid());

    // An operand that is not valid passes its status on, trapping included.
    currency_t sum(1, 2);
    // sum was not trapping before this call; it takes both the flag and the mode from c and then
    // raises, without adding anything.
    EXPECT_EQ(codeof([&] { sum += c; }), err::illegal);
    EXPECT_TRUE(sum.hasoverfd());
    EXPECT_TRUE(sum.istrapping());
    EXPECT_EQ(sum.getamount(), 1);
    currency_t bad(1, 2);
    // Dividing by zero without trapping is the short way to an amount that is not valid: it sets
    // the overflow flag and raises nothing.
    bad /= 0;
    currency_t quiet(3, 2);
    quiet -= bad;
    EXPECT_EQ(fieldsof(quiet), (money{3, 2, currency_t::st_overflow}));
    currency_t trap(3, 2);
    trap.settrapping(true);
    // The flag comes from the right operand and the trapping mode from the left; the two together
    // are enough to raise.
    EXPECT_EQ(codeof([&] { trap -= bad; }), err::illegal);

    // The trapping mode lives in the same status word as the flags, so clearing one clears the
    // other.
    c.resetstatus();
    EXPECT_FALSE(c.istrapping());
    EXPECT_TRUE(c.isvalid());
    EXPECT_FALSE(c.hasunderfd());
}

TEST(Currency, ProductsByWholeNumbers)
{
    struct row {
        money a;
        card_t n;
        money result;
        const char* why;
    };
    const xword_t ovf = currency_t::st_overflow;
    // Counting digits is not enough to find an overflow: 9900000000 * 990000000 is
    // 9801000000000000000, which has 19 digits like the 64-bit limit but lies above it.
    const row rows[] = {
        {{250, 2}, 0, {0, 0}, "times zero is zero at scale 0"},
        {{250, 2}, -3, {-750, 2}, "2.50 times -3"},
        {{250, 2}, 1, {250, 2}, "times one"},
        {{-125, 2}, 4, {-500, 2}, "negative amount"},
        {{1000000000, 2}, 10000000000, {1000000000, 2, ovf}, "too many digits"},
        {{9900000000, 0}, 990000000, {9900000000, 0, ovf}, "19 digits beyond 64 bits"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(fieldsof(of(r.a) * r.n), r.result) << r.why;
        EXPECT_EQ(fieldsof(r.n * of(r.a)), r.result) << r.why;
    }
    currency_t t(250, 2);
    t.settrapping(true);
    // Zero is the case to try, because it resets both amount and scale to 0 and could easily take
    // the mode with them.
    t *= 0;
    EXPECT_TRUE(t.istrapping()) << "the trapping mode outlives a product";
}

TEST(Currency, QuotientsAreExactOrFlagged)
{
    struct row {
        money a;
        card_t n;
        money result;
        const char* why;
    };
    // A quotient without remainder keeps its scale. Otherwise it moves to the largest scale, up to
    // 19, at which it fits: 5.005 is 5005000000000000000 at scale 18, and scale 19 would need ten
    // times that. If a remainder is still left, the amount stays as it was and truncation is
    // flagged.
    const row rows[] = {
        {{1000, 2}, 4, {250, 2}, "10.00 / 4 keeps its scale"},
        {{-750, 2}, 3, {-250, 2}, "-7.50 / 3"},
        {{1000, 2}, -4, {-250, 2}, "a negative divisor"},
        {{100, 2}, 8, {1250000000000000000, 19}, "1.00 / 8 is 0.125 at the largest scale that fits"},
        {{1001, 2}, 2, {5005000000000000000, 18}, "10.01 / 2 is 5.005, no overflow"},
        {{-1001, 2}, 2, {-5005000000000000000, 18}, "-10.01 / 2"},
        {{1000, 2}, 3, {1000, 2, currency_t::st_truncation}, "10.00 / 3 does not end"},
        {{500, 2}, 0, {500, 2, currency_t::st_overflow}, "dividing by zero"},
        {{1, 19}, 2, {1, 19, currency_t::st_truncation}, "no digit left for the half"},
        {{9000000000000000000, 0}, 7, {9000000000000000000, 0, currency_t::st_truncation}, "no room at all"},
    };
    for (const row& r : rows)
        EXPECT_EQ(fieldsof(of(r.a) / r.n), r.result) << r.why;
    EXPECT_DOUBLE_EQ((currency_t(100, 2) / 8).getasfloat(), 0.125);

    currency_t t(1001, 2);
    t.settrapping(true);
    t /= 2;
    EXPECT_TRUE(t.istrapping()) << "a quotient with a remainder keeps the trapping mode";
    EXPECT_TRUE(t.isvalid());
    // t is now 5005000000000000000 at scale 18, which 3 does not divide, so the truncation is
    // flagged and raised.
    EXPECT_EQ(codeof([&] { t /= 3; }), err::illegal);
    EXPECT_TRUE(t.hastruncd());
}

TEST(Currency, StepsSignsAndRatios)
{
    currency_t c(10000, 4);
    // A step is one unit in the last place, not one whole: at scale 4 it adds 0.0001.
    EXPECT_EQ(fieldsof(++c), (money{10001, 4}));
    EXPECT_EQ(fieldsof(c--), (money{10001, 4}));
    EXPECT_EQ(fieldsof(c), (money{10000, 4}));
    EXPECT_EQ(fieldsof(-c), (money{-10000, 4}));
    EXPECT_EQ(fieldsof(+c), (money{10000, 4}));
    EXPECT_EQ(fieldsof(currency_t(-250, 2).getabs()), (money{250, 2}));
    // The smallest 64-bit number has no positive counterpart, so the result is 0 with the overflow
    // flag.
    EXPECT_EQ(fieldsof(currency_t(INT64_MIN, 0).getabs()), (money{0, 0, currency_t::st_overflow}));

    EXPECT_DOUBLE_EQ(currency_t(100, 2) / currency_t(25, 2), 4.0);
    // The scales count in a ratio: 1.5 / 0.25 is 6, while the bare amounts 15 and 25 would give
    // 0.6.
    EXPECT_DOUBLE_EQ(currency_t(15, 1) / currency_t(25, 2), 6.0);
    // The result is a plain double with no status word to flag, so a zero divisor raises even
    // without trapping.
    EXPECT_EQ(codeof([] { (void)(currency_t(1, 2) / currency_t(0, 2)); }), err::failed);
    currency_t bad(1, 2);
    bad /= 0;
    EXPECT_EQ(codeof([&] { (void)(bad / currency_t(1, 2)); }), err::failed);
    EXPECT_EQ(codeof([&] { (void)(currency_t(1, 2) / bad); }), err::failed);
}

TEST(Currency, OrderByValidityThenSignThenValue)
{
    currency_t bad(1, 2);
    bad /= 0;
    // The amount differs from that of bad, so the row that finds them equal shows that amounts are
    // ignored once neither is valid.
    currency_t worse(-7, 0);
    worse /= 0;
    struct row {
        currency_t a, b;
        cmp_t order;
        const char* why;
    };
    // Several rows would come out wrong if the bare amounts were compared: 15 is less than 125,
    // yet 1.5 is more than 1.25, and 199 is more than 2, yet 1.99 is less than 2.
    const row rows[] = {
        {currency_t(15, 1), currency_t(125, 2), cmp_gt, "1.5 > 1.25"},
        {currency_t(-1, 2), currency_t(0, 0), cmp_lt, "-0.01 < 0"},
        {currency_t(-15, 1), currency_t(-125, 2), cmp_lt, "-1.5 < -1.25"},
        {currency_t(250, 2), currency_t(25, 1), cmp_eq, "2.50 = 2.5"},
        {currency_t(199, 2), currency_t(2, 0), cmp_lt, "whole parts first"},
        {currency_t(3, 0), currency_t(2999, 3), cmp_gt, "3 > 2.999"},
        {bad, currency_t(-100, 0), cmp_lt, "not valid is less than any valid amount"},
        {bad, worse, cmp_eq, "two amounts that are not valid are equal"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(currency_t::compare(r.a, r.b), bias_t(r.order)) << r.why;
        // The operands change places here, so the expected order is reversed with ~; the equal
        // rows have to stay equal.
        EXPECT_EQ(r.b.comparewith(r.a), ~bias_t(r.order)) << r.why;
    }
    EXPECT_TRUE(currency_t(15, 1) > currency_t(125, 2));
    EXPECT_TRUE(currency_t(250, 2) == currency_t(25, 1));
    EXPECT_TRUE(currency_t(250, 2) <= currency_t(25, 1));
}

} // namespace brm
