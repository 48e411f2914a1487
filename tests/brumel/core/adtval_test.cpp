// Tests of the typed value references and series (their exact-type rules
// and failures) and of the self-description members of BRM_SELFDESC.
#include "brumel/core/adtval.h"
#include "brumel/core/adtaim.h"
#include "brumel/core/adtpkt.h"
#include "brumel/containers/adtstr.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>
#include <vector>

namespace brm {
namespace {

// A class with a virtual table and one derived from it, at two application
// ids so the library's own classes stay untouched.
class sdbase_t {
public:
    // The second argument makes the member that reports the id virtual, so that a call through a
    // reference to the base reaches the derived class's answer.
    BRM_SELFDESC(tid_user, virtual)
    virtual ~sdbase_t() = default;
    int4_t payload = 7;
};

class sdderived_t : public sdbase_t {
public:
    // The derived class must state its own id here; without this line it would inherit getvt and
    // answer tid_user.
    BRM_SELFDESC(tid_session, override)
};

// Each row builds a readable and a writable reference from the same variable. Both must carry the
// expected id and point at the variable itself, not at a copy, so the variables have to outlive
// the table.
TEST(ValueReference, PlainValuesCarryTheIdOfTheirDeclaredType)
{
    bool1_t b = true;
    int1_t i1 = 1;
    int2_t i2 = 2;
    int4_t i4 = 4;
    word1_t w1 = 1;
    word2_t w2 = 2;
    word4_t w4 = 4;
    float4_t f4 = 1;
    float8_t f8 = 2;
    // h and p hold the same address but have different declared types; their ids, tid_hdl and
    // tid_ptr, show that the type decides and not the value.
    hdl_t h = &i4;
    ptr_t p = &i4;
    typeid_t t = tid_string;
    card_t c = -1;
    ucard_t u = 1;
    xint_t xi = 5;
    xword_t xw = 9;
    const struct {
        rvalue_t r;
        lvalue_t l;
        const void* at;
        typeid_t tid;
    } cases[] = {
        {b, b, &b, tid_bool1},       {i1, i1, &i1, tid_int1},     {i2, i2, &i2, tid_int2},
        {i4, i4, &i4, tid_int4},     {w1, w1, &w1, tid_word1},    {w2, w2, &w2, tid_word2},
        {w4, w4, &w4, tid_word4},    {f4, f4, &f4, tid_float4},   {f8, f8, &f8, tid_float8},
        {h, h, &h, tid_hdl},         {p, p, &p, tid_ptr},         {t, t, &t, tid_typeid},
        {c, c, &c, tid_card},        {u, u, &u, tid_ucard},
        // xint_t and xword_t are int4_t and word4_t in C++.
        {xi, xi, &xi, tid_int4},     {xw, xw, &xw, tid_word4},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(k.r.gettypeid(), k.tid);
        EXPECT_EQ(k.l.gettypeid(), k.tid);
        EXPECT_EQ(k.r.getdata(), k.at);
        EXPECT_EQ(k.l.getdata(), k.at);
        // Turning a writable reference into a readable one keeps both address and id.
        EXPECT_EQ(k.l.getrvalue().getdata(), k.at);
        EXPECT_EQ(k.l.getrvalue().gettypeid(), k.tid);
    }
}

// A read succeeds only on a matching type: no widening, no change of sign and no step from a
// derived class to its base. The two exceptions in the table are ids that name the same C++ type.
TEST(ValueReference, ReadsBackOnlyAsItsOwnType)
{
    int4_t i = 42;
    word4_t w = 9;
    bias_t bias(cmp_gt);
    sdderived_t obj;
    const rvalue_t ri(i);
    const lvalue_t li(i);
    const rvalue_t rw(w);
    // The id is passed by hand because an int4_t alone would yield tid_int4. Reading it back as
    // int4_t must still work, as xint_t is the same type in C++.
    const rvalue_t rxint(&i, tid_xint);
    const rvalue_t rxword(&w, tid_xword);
    const rvalue_t rbias = bias;
    // The id taken here is tid_session, the object's own. Asking for tid_user is a mismatch even
    // though sdbase_t is its base class.
    const rvalue_t robj = obj;
    const struct {
        const char* why;
        std::function<const void*()> read;
        const void* at; // expected address, when the read succeeds
        xword_t code;   // expected error, 0 for none
    } cases[] = {
        {"int as int", [&] { return &static_cast<const int4_t&>(ri); }, &i, 0},
        {"int as int, writable", [&] { return &static_cast<int4_t&>(li); }, &i, 0},
        {"int as short", [&] { return &static_cast<const int2_t&>(ri); }, nullptr, err::mismatch},
        {"int as unsigned", [&] { return &static_cast<const word4_t&>(ri); }, nullptr, err::mismatch},
        {"int as float", [&] { return &static_cast<const float4_t&>(ri); }, nullptr, err::mismatch},
        {"unsigned as unsigned", [&] { return &static_cast<const word4_t&>(rw); }, &w, 0},
        {"unsigned as 64-bit", [&] { return &static_cast<const ucard_t&>(rw); }, nullptr, err::mismatch},
        {"xint_t id as int4_t", [&] { return &static_cast<const int4_t&>(rxint); }, &i, 0},
        {"xword_t id as word4_t", [&] { return &static_cast<const word4_t&>(rxword); }, &w, 0},
        {"xword_t id as int", [&] { return &static_cast<const int4_t&>(rxword); }, nullptr, err::mismatch},
        {"bias as bias", [&] { return &static_cast<const bias_t&>(rbias); }, &bias, 0},
        {"bias as int", [&] { return &static_cast<const int4_t&>(rbias); }, nullptr, err::mismatch},
        {"int as bias", [&] { return &static_cast<const bias_t&>(ri); }, nullptr, err::mismatch},
        {"derived as its own id", [&] { return robj.getas(tid_session); }, &obj, 0},
        {"derived as its base's id", [&] { return robj.getas(tid_user); }, nullptr, err::mismatch},
        {"none as int", [&] { return rvalue_t().getas(tid_int4); }, nullptr, err::mismatch},
        {"none as none", [&] { return rvalue_t().getas(tid_none); }, nullptr, 0},
    };
    for (const auto& k : cases) {
        // A read that raises never assigns got, so it stays null and fits the null address in the
        // failing rows. "none as none" is null as well, but with code 0: it succeeds and has no
        // data to point at.
        const void* got = nullptr;
        EXPECT_EQ(codeof([&] { got = k.read(); }), k.code) << k.why;
        EXPECT_EQ(got, k.at) << k.why;
    }
    EXPECT_TRUE(rvalue_t().isnone());
    EXPECT_TRUE(rvalue_t().hastype(tid_none));
    EXPECT_FALSE(ri.isnone());
    EXPECT_FALSE(ri.hastype(tid_int2));
}

TEST(ValueSeries, TypeThenDataThenBoundsAreChecked)
{
    int4_t run[3] = {1, 2, 3};
    const rseries_t r(run, 3);
    const lseries_t l(run, 3);
    // The cast gives the null pointer an element type. The series therefore has type tid_int4 and
    // no data, which differs from the default series, the one for which isnone is true.
    const rseries_t empty(static_cast<const int4_t*>(nullptr), 0);
    EXPECT_EQ(r.gettypeid(), tid_int4);
    EXPECT_EQ(r.getextent(), 3u);
    EXPECT_EQ(static_cast<const int4_t*>(r), run);
    EXPECT_EQ(static_cast<int4_t*>(l), run);
    EXPECT_FALSE(empty.isnone());
    EXPECT_TRUE(rseries_t().isnone());
    // The null run asked for as word4_t gives err::mismatch, not err::nodata, so the type is
    // checked before the data. getvalueat on that run reports err::bounds, since an extent of 0
    // has no valid index; for the run of 3 the valid ones are 0 to 2.
    const struct {
        const char* why;
        std::function<void()> f;
        xword_t code;
    } cases[] = {
        {"other element type", [&] { (void)static_cast<const int2_t*>(r); }, err::mismatch},
        {"null run", [&] { (void)static_cast<const int4_t*>(empty); }, err::nodata},
        {"null run of another type", [&] { (void)static_cast<const word4_t*>(empty); }, err::mismatch},
        {"null writable run", [&] { lseries_t(static_cast<int4_t*>(nullptr), 0).chkhastype(tid_int4); }, err::nodata},
        {"index 0 of an empty run", [&] { empty.getvalueat(0); }, err::bounds},
        {"index count", [&] { r.getvalueat(3); }, err::bounds},
        {"writable index count", [&] { l.getvalueat(3); }, err::bounds},
    };
    for (const auto& k : cases)
        EXPECT_EQ(codeof(k.f), k.code) << k.why;
}

TEST(ValueReference, CopyChecksTypeBeforeLookingUpTheDescriptor)
{
    int4_t i = 3;
    float8_t d = 2.5;
    const lvalue_t ld(d);
    // An int4_t is not converted to float8_t: both copy calls refuse it, and d must still be 2.5
    // afterwards, so the refusal comes before any write.
    EXPECT_EQ(codeof([&] { ld.copyrvalue(rvalue_t(i)); }), err::mismatch);
    EXPECT_EQ(codeof([&] { ld.copylvalue(lvalue_t(i)); }), err::mismatch);
    EXPECT_EQ(d, 2.5);
    // Both sides are of type none, so the type check passes and the call fails one step later,
    // when no descriptor is found for that id.
    EXPECT_EQ(codeof([] { lvalue_t().copyrvalue(rvalue_t()); }), err::unregistered);
    EXPECT_EQ(codeof([] { lvalue_t().copylvalue(lvalue_t()); }), err::unregistered);
}

// A leak of the target's old block fails this test under LeakSanitizer.
TEST(ValueReference, CopyIntoALiveStringReplacesItsValue)
{
    // The target is a live string with a block of its own, so the copy has to assign to it;
    // constructing a new string over it would lose the old block.
    string_t target(strhdl_t("old text that owns a block", 1, 0));
    const string_t source(strhdl_t("new", 1, 0));
    lvalue_t(target).copyrvalue(rvalue_t(source));
    EXPECT_TRUE(target == source);
    // The same check for copylvalue. Its source is the target of the first copy, so "other" ends
    // up as "new" after two steps.
    string_t other(strhdl_t("another old value", 1, 0));
    lvalue_t(other).copylvalue(lvalue_t(target));
    EXPECT_TRUE(other == source);
}

TEST(SelfDescription, MembersAnswerTheMostDerivedId)
{
    // getdt gives the id of the class named, at compile time and without an object; getvt, used
    // below, asks the object. The two differ when a derived object is seen through its base.
    static_assert(sdbase_t::getdt() == tid_user && sdderived_t::getdt() == tid_session);
    static_assert(bias_t::getdt() == 51 && object_t::getdt() == 0 && system_t::getdt() == 0);
    // A value class keeps no virtual table: its members are ordinary ones.
    static_assert(!std::is_polymorphic_v<bias_t> && sizeof(bias_t) == 4);
    sdderived_t obj;
    sdbase_t& base = obj;
    EXPECT_EQ(base.getvt(), tid_session);
    // The static type is sdbase_t, yet the reference must store tid_session. An id taken from the
    // declared type would let a derived object pass as a plain base.
    const rvalue_t r = static_cast<const sdbase_t&>(base);
    const lvalue_t l = base;
    EXPECT_EQ(r.gettypeid(), tid_session);
    EXPECT_EQ(l.gettypeid(), tid_session);
    EXPECT_EQ(r.getdata(), &obj);
    EXPECT_EQ(l.getdata(), &obj);
    sdbase_t plainbase;
    EXPECT_EQ(plainbase.getvt(), tid_user);
    // bias_t has no virtual table, so its getvt can only answer for the declared type, and the
    // reference takes the same id.
    bias_t bias(cmp_lt);
    const rvalue_t rb = bias;
    EXPECT_EQ(bias.getvt(), tid_bias);
    EXPECT_EQ(rb.gettypeid(), tid_bias);
    EXPECT_EQ(rb.getdata(), &bias);
}

TEST(Bias, ValuesPredicatesAndOrder)
{
    // Only the sign of the number counts: -5 gives cmp_lt and 7 gives cmp_gt. The last entry is
    // the smallest int, which cannot be negated without overflow; it is written as a difference
    // because 2147483648 does not fit an int literal.
    const struct {
        xint_t n;
        cmp_t c;
    } ints[] = {{-5, cmp_lt}, {0, cmp_eq}, {7, cmp_gt}, {-2147483647 - 1, cmp_lt}};
    for (const auto& k : ints)
        EXPECT_EQ(bias_t(k.n).getcmp(), k.c) << k.n;
    // value: eq lt gt le ge nd ne, then ~value
    const struct {
        cmp_t c;
        bool eq, lt, gt, le, ge, nd, ne;
        cmp_t reversed;
    } preds[] = {
        {cmp_nd, false, false, false, false, false, true, true, cmp_nd},
        {cmp_lt, false, true, false, true, false, false, true, cmp_gt},
        {cmp_eq, true, false, false, true, true, false, false, cmp_eq},
        {cmp_gt, false, false, true, false, true, false, true, cmp_lt},
    };
    // cmp_nd is neither less, equal nor greater, so le and ge are false too and only nd and ne
    // hold. Hence !lt() does not imply ge(). The operator ~ swaps lt and gt and leaves eq and nd
    // alone.
    for (const auto& k : preds) {
        const bias_t b(k.c);
        EXPECT_EQ(b.eq(), k.eq) << k.c;
        EXPECT_EQ(b.lt(), k.lt) << k.c;
        EXPECT_EQ(b.gt(), k.gt) << k.c;
        EXPECT_EQ(b.le(), k.le) << k.c;
        EXPECT_EQ(b.ge(), k.ge) << k.c;
        EXPECT_EQ(b.nd(), k.nd) << k.c;
        EXPECT_EQ(b.ne(), k.ne) << k.c;
        EXPECT_EQ((~b).getcmp(), k.reversed) << k.c;
    }
    // Here the biases are themselves the values compared, in the order nd, lt, eq, gt. Two cmp_nd
    // are therefore equal to each other, although cmp_nd as a result means that no order was
    // found.
    const struct {
        cmp_t a, b, result;
    } order[] = {
        {cmp_nd, cmp_lt, cmp_lt}, {cmp_nd, cmp_gt, cmp_lt}, {cmp_gt, cmp_gt, cmp_eq},
        {cmp_eq, cmp_lt, cmp_gt}, {cmp_nd, cmp_nd, cmp_eq},
    };
    for (const auto& k : order) {
        EXPECT_EQ(bias_t(k.a).comparewith(bias_t(k.b)).getcmp(), k.result) << k.a << " with " << k.b;
        EXPECT_EQ(bias_t::compare(bias_t(k.a), bias_t(k.b)).getcmp(), k.result) << k.a << " with " << k.b;
    }
    EXPECT_EQ(bias_t::sample().getcmp(), cmp_nd);
    EXPECT_TRUE(bias_t(cmp_lt) == bias_t(-1));
    EXPECT_TRUE(bias_t(cmp_lt) != bias_t(cmp_nd));
}

TEST(Bias, SerializedFormIsOneWordInTheBufferOrder)
{
    // The word is four bytes long: cmp_gt is 3 and stands in the last byte in big order, cmp_lt is
    // 1 and stands in the first byte in little order.
    const struct {
        byteorder_t order;
        cmp_t c;
        bytes_t bytes;
    } cases[] = {
        {bo_big, cmp_gt, {0, 0, 0, 3}},
        {bo_little, cmp_lt, {1, 0, 0, 0}},
        {bo_big, cmp_nd, {0, 0, 0, 0}},
    };
    for (const auto& k : cases) {
        packetbuf_t pb(k.order);
        EXPECT_TRUE(bias_t(k.c).serialize(pb, true));
        EXPECT_EQ(bytesof(pb), k.bytes) << k.c;
        // The start value cmp_eq is in none of the rows, so a deserialize that returned true
        // without storing anything would be caught. The position must move on by the four bytes
        // read.
        bias_t back(cmp_eq);
        xword_t pos = 0;
        EXPECT_TRUE(back.deserialize(pb, pos));
        EXPECT_EQ(back.getcmp(), k.c);
        EXPECT_EQ(pos, 4u);
    }
    packetbuf_t none(bo_big);
    // With false as the second argument serialize reports false and adds nothing, so the buffer
    // stays without data.
    EXPECT_FALSE(bias_t(cmp_gt).serialize(none, false));
    EXPECT_FALSE(none.hasdata());
    // Input a reader must refuse, leaving the bias and the position alone.
    const bytes_t bad[] = {{0, 0, 0, 4}, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 2}, {}};
    // The value 4 is one above cmp_gt, the highest one written above; the next entry has all bits
    // set. The last two are too short for a word: three bytes, and none at all.
    for (const bytes_t& b : bad) {
        packetbuf_t pb(b.data(), xword_t(b.size()));
        pb.setorder(bo_big);
        // cmp_lt and position 0 are set before each attempt, so a reader that stored the value or
        // moved on before finishing its checks would fail here.
        bias_t kept(cmp_lt);
        xword_t pos = 0;
        EXPECT_FALSE(kept.deserialize(pb, pos)) << b.size();
        EXPECT_EQ(kept.getcmp(), cmp_lt);
        EXPECT_EQ(pos, 0u);
    }
}

} // namespace
} // namespace brm
