// Tests of console events: the raw record's bytes, the flag bytes, the
// constructors' defaults, stamps and the order of events.
#include "brumel/io/adtcin.h"

#include "brumel/text/adtdte.h"

#include "support/common.h"

#include <gtest/gtest.h>

#include <cstring>

namespace brm {

namespace {

// Holds the UTC clock at 2026-12-13 15:00:00 plus an offset in ms.
class clockat_t {
public:
    // The setter hands back the clock it replaces, and the destructor puts that one back. A test
    // therefore has to keep its instance in scope for as long as it stamps events or reads their
    // age.
    explicit clockat_t(xword_t ms) : m_old(date_t::setutcclock(tick))
    {
        offset() = ms;
    }
    ~clockat_t() { date_t::setutcclock(m_old); }
    static void set(xword_t ms) { offset() = ms; }

private:
    // The clock callback is a plain static function with no object to read from, so the offset
    // lives in a static local. All instances share it, which is how set() moves the time while the
    // test's instance stays const.
    static xword_t& offset()
    {
        static xword_t ms = 0;
        return ms;
    }
    static bool tick(int32_t& y, word1_t& mo, word1_t& d, word1_t& h, word1_t& mi, word1_t& s, word2_t& ms)
    {
        const xword_t t = offset();
        y = 2026;
        mo = 12;
        d = 13;
        h = 15;
        // An offset of 61000 gives minute 1, second 1 and 0 ms. Minutes are not carried into the
        // hour, so an offset has to stay below 3600000 to name a real time.
        mi = word1_t(t / 60000);
        s = word1_t(t / 1000 % 60);
        ms = word2_t(t % 1000);
        return true;
    }

    date_t::utcclock_t m_old;
};

bytes_t rawof(const cinevent_t& e)
{
    // Copies the object's memory as it stands, padding included, so a comparison of the result
    // also requires the padding bytes to be zero.
    bytes_t b(cinevent_t::recsize);
    std::memcpy(b.data(), &e, b.size());
    return b;
}

} // namespace

TEST(ConsoleEvent, RecordBytesFollowTheLayout)
{
    const clockat_t clock(0);
    cindetail_t d;
    cinkey_t::of(d).ch = 0x41;
    cinkey_t::of(d).modifiers = 0x10;
    cinevent_t e(cin_key, 0x0000000200000003ull, rte_zorder, mth_deepcast, d);
    e.setwhat(0x11223344);
    e.setwhere(-1, 5);
    e.setsender(0x0102030405060708ull);
    const double jd = e.getwhen();
    // The stamp's eight bytes are taken from the event itself, because the bit pattern of a Julian
    // day is awkward to write by hand. The last check ties its value to the held clock.
    bytes_t want(8);
    std::memcpy(want.data(), &jd, 8);
    // Words are listed low byte first, so the sink 0x0000000200000003 appears as 3 and then 2, and
    // the flags word 0x01040102 as 02 01 04 01. With the stamp in front, the record comes to 80
    // bytes.
    const bytes_t rest = hex("03000000 02000000"   // sink: offset 3, segment 2
                             "44332211 00000000"   // what, padding
                             "ffffffff 05000000"   // where: x -1, y 5
                             "02010401 00000000"   // flags: kind 2, device, deepcast, z-order; padding
                             "08070605 04030201"   // sender
                             "41000000 00000000 00000000 00000000" // char, key code, flags, repeat
                             "00000000 00000000 10000000 00000000"); // native, has char, modifiers
    want.insert(want.end(), rest.begin(), rest.end());
    EXPECT_EQ(rawof(e), want);
    EXPECT_DOUBLE_EQ(jd, date_t(2026, 12, 13, 15).getjdno());
}

TEST(ConsoleEvent, ConstructorsSetTheirDefaults)
{
    const clockat_t clock(0);
    const cindetail_t none;
    // The flags word holds, from the low byte up, kind, source, method and route. 0x02080101 thus
    // reads as signal 1, device 1, broadcast 8 and position 2.
    struct {
        cinevent_t e;
        ucard_t sink;
        xword_t flags;
        const char* why;
    } cases[] = {
        {cinevent_t(), 0, 0x00010100, "default: sink 0, kind 0 from the device by rootcast"},
        {cinevent_t(cin_mouse, none), cinevent_t::nosink, 0x00010104, "kind and detail: no sink"},
        {cinevent_t(cin_signal, 7, rte_position, mth_broadcast, none), 7, 0x02080101, "all given"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.e.getsink(), c.sink) << c.why;
        EXPECT_EQ(c.e.getflags(), c.flags) << c.why;
        EXPECT_EQ(c.e.getsender(), cinevent_t::nosender) << c.why;
        EXPECT_EQ(c.e.getwhat(), 0u) << c.why;
        // Starting at 1 proves that getwhere writes both coordinates, as untouched variables would
        // fail the checks for 0.
        xint_t x = 1, y = 1;
        c.e.getwhere(x, y);
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 0);
    }
    EXPECT_NE(cases[0].e, cases[1].e) << "the sink alone tells them apart";
}

TEST(ConsoleEvent, EachSetterReplacesItsOwnByte)
{
    cinevent_t e(cin_key, 0, rte_none, mth_deepcast, cindetail_t());
    e.setsource(src_head);
    EXPECT_EQ(e.getkind(), xword_t(cin_key));
    EXPECT_EQ(e.getmethod(), xword_t(mth_deepcast));
    EXPECT_EQ(e.getsource(), xword_t(src_head));
    e.setroute(rte_position);
    e.setkind(cin_mouse);
    e.setmethod(mth_unicast);
    // From the high byte down: route position 2, method unicast 2, source head 2, kind mouse 4.
    // Setting the source to 0 afterwards clears the second lowest byte and leaves the other three.
    EXPECT_EQ(e.getflags(), 0x02020204u);
    e.setsource(0);
    EXPECT_EQ(e.getflags(), 0x02020004u);
}

TEST(ConsoleEvent, ResetKeepsTheSender)
{
    // The fields checked below start with values other than their defaults, so a field that
    // reset() skipped would show. The sink returns to 0, as in the default constructor, and not to
    // nosink.
    cinevent_t e(cin_key, 9, rte_zorder, mth_multicast, cindetail_t{{1, 2, 3}});
    e.setsender(42);
    e.setwhat(3);
    e.reset();
    EXPECT_EQ(e.getsender(), 42u);
    EXPECT_EQ(e.getsink(), 0u);
    EXPECT_EQ(e.getwhat(), 0u);
    EXPECT_EQ(e.getflags(), 0x00010100u);
    EXPECT_EQ(e.getdetail().words[0], 0u);
}

TEST(ConsoleEvent, MillisecondsSinceTheStamp)
{
    // The event is stamped at 1000, so at 1250 its age is 250. With the clock put back to 500 the
    // age stops at 0; the new stamp taken there makes it 61000 - 500 = 60500, across a minute
    // boundary.
    const clockat_t clock(1000);
    cinevent_t e;
    clockat_t::set(1250);
    EXPECT_EQ(e.getmillisec(), 250u);
    clockat_t::set(500);
    EXPECT_EQ(e.getmillisec(), 0u) << "a stamp ahead of the clock";
    e.setwhen();
    clockat_t::set(61000);
    EXPECT_EQ(e.getmillisec(), 60500u);
}

TEST(ConsoleEvent, OrderBySinkWhatWhenWhereAndFlags)
{
    const clockat_t clock(0);
    const cinevent_t base;
    struct {
        void (*change)(cinevent_t&);
        cmp_t want;
        const char* why;
    } cases[] = {
        {[](cinevent_t& e) { e.setsink(1); }, cmp_gt, "sink first"},
        {[](cinevent_t& e) { e.setwhat(1); }, cmp_gt, "then what"},
        {[](cinevent_t& e) { e.setwhen(e.getwhen() - 1); }, cmp_lt, "then when: earlier is less"},
        {[](cinevent_t& e) { e.setwhere(5, 0); }, cmp_gt, "then where"},
        {[](cinevent_t& e) { e.setkind(cin_key); }, cmp_gt, "then the flags word"},
        {[](cinevent_t& e) { e.setsender(1); }, cmp_eq, "the sender takes no part"},
        {[](cinevent_t& e) { e.getdetailref().words[3] = 9; }, cmp_eq, "nor the detail"},
        {[](cinevent_t& e) { e.setsink(1); e.setwhat(0); e.setwhere(0, 9); }, cmp_gt, "sink before where"},
    };
    for (const auto& c : cases) {
        cinevent_t e(base);
        c.change(e);
        EXPECT_EQ(e.comparewith(base).getcmp(), c.want) << c.why;
        // Swapping the operands has to invert the answer: greater becomes less, while equal stays
        // equal.
        EXPECT_EQ(cinevent_t::compare(base, e).getcmp(), (~bias_t(c.want)).getcmp()) << c.why;
    }
    // Position (0, 1) ranks above (100, 0) because y is compared before x.
    cinevent_t row(base), col(base);
    row.setwhere(0, 1);
    col.setwhere(100, 0);
    EXPECT_TRUE(row.comparewith(col).gt()) << "by row first, then by column";
}

TEST(ConsoleEvent, TypedFormWritesNothing)
{
    packetbuf_t pb(bo_big);
    EXPECT_FALSE(cinevent_t().serialize(pb, true));
    EXPECT_EQ(pb.getsize(), 0u);
    xword_t pos = 0;
    cinevent_t e;
    EXPECT_FALSE(e.deserialize(pb, pos));
}

} // namespace brm
