// Tests of the error object and the static system helpers.
#include "brumel/core/adtobj.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

// Inside brm: glibc's own error_t would clash with a using-directive.
namespace brm {

TEST(ErrorObject, ArgumentLessRaiseAsksForARerun)
{
    try {
        error_t::raise();
        FAIL() << "raise returned";
    } catch (const error_t& e) {
        EXPECT_EQ(e.geterrcode(), 0x81000001u);
        EXPECT_EQ(e.getmsgid(), 0u);
        EXPECT_EQ(e.getfilectx(), 0u);
        // With no arguments the file name is an empty string, not null; EXPECT_STREQ tells the two
        // apart.
        EXPECT_STREQ(e.getfilename(), "");
    }
}

TEST(ErrorObject, RaiseMacroCarriesStemLineAndCode)
{
    // The + 2 reaches the line of BRM_RAISE below; adding or removing a line between the two
    // breaks the comparison.
    const xword_t line = __LINE__ + 2;
    try {
        BRM_RAISE(err::mismatch);
    } catch (const error_t& e) {
        EXPECT_EQ(e.geterrcode(), 0x8000000Du);
        EXPECT_EQ(e.getfilectx(), line);
        // The macro keeps the stem alone: the directory and the .cpp are cut off.
        EXPECT_STREQ(e.getfilename(), "adtobj_test");
        EXPECT_EQ(e.getmsgid(), 0u);
    }
}

TEST(ErrorObject, CopiesAllFourFieldsAndIsCaughtAsItsBases)
{
    error_t e("adtref", 42, err::nilhandle, 7);
    error_t c(e);
    EXPECT_EQ(c.geterrcode(), err::nilhandle);
    EXPECT_EQ(c.getfilectx(), 42u);
    EXPECT_EQ(c.getmsgid(), 7u);
    EXPECT_STREQ(c.getfilename(), "adtref");
    bool caught = false;
    try {
        // The static raise throws the error given to it, and the handler names a base class, so
        // this holds only while error_t derives publicly from system_t.
        error_t::raise(e);
    } catch (const system_t&) {
        caught = true;
    }
    EXPECT_TRUE(caught);
}

TEST(SystemHelpers, BytePackingIsBigEndian)
{
    const word1_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const ucard_t v = system_t::b2uc(in, 8);
    EXPECT_EQ(v, 0x0102030405060708ull);
    word1_t out[8] = {};
    system_t::uc2b(v, out, 8);
    EXPECT_EQ(0, memcmp(in, out, 8));
    word1_t three[3] = {};
    // Asking for fewer bytes than the value has keeps its low end: of 0x0102030405060708 three
    // bytes are 6, 7 and 8, and the high five are dropped without an error.
    system_t::uc2b(v, three, 3);
    EXPECT_EQ(three[0], 6);
    EXPECT_EQ(three[1], 7);
    EXPECT_EQ(three[2], 8);
    // Zero bytes are allowed and make 0.
    EXPECT_EQ(system_t::b2xw(in, 0), 0u);
    EXPECT_EQ(system_t::b2xw(in, 3), 0x010203u);
    word1_t four[4] = {};
    system_t::xw2b(0xDEADBEEF, four, 4);
    EXPECT_EQ(four[0], 0xDE);
    EXPECT_EQ(four[3], 0xEF);
}

TEST(SystemHelpers, BytePackingBoundsRaise)
{
    word1_t b[9] = {};
    // An xword_t takes up to 4 bytes and a ucard_t up to 8, so 5 and 9 are the first lengths
    // refused. b has room for 9, so the refusal is due to the length and not to the array. A null
    // pointer raises the same code.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"b2xw of 5 bytes", [&] { system_t::b2xw(b, 5); }},
        {"b2uc of 9 bytes", [&] { system_t::b2uc(b, 9); }},
        {"xw2b of 5 bytes", [&] { system_t::xw2b(1, b, 5); }},
        {"uc2b of 9 bytes", [&] { system_t::uc2b(1, b, 9); }},
        {"b2xw of null", [&] { system_t::b2xw(nullptr, 1); }},
        {"b2uc of null", [&] { system_t::b2uc(nullptr, 1); }},
        {"xw2b of null", [&] { system_t::xw2b(1, nullptr, 1); }},
        {"uc2b of null", [&] { system_t::uc2b(1, nullptr, 1); }},
    };
    for (const auto& [why, f] : cases)
        EXPECT_EQ(codeof(f), 0x80000007u) << why;
}

TEST(SystemHelpers, ArithmeticHelpers)
{
    // The argument counts bytes: n sets the low 8 * n bits. 4 must give all 32, where a plain
    // 32-bit shift by 32 would be undefined.
    EXPECT_EQ(system_t::getwdmask(0), 0u);
    EXPECT_EQ(system_t::getwdmask(1), 0xFFu);
    EXPECT_EQ(system_t::getwdmask(2), 0xFFFFu);
    EXPECT_EQ(system_t::getwdmask(3), 0xFFFFFFu);
    EXPECT_EQ(system_t::getwdmask(4), 0xFFFFFFFFu);
    // Both ends are counted, in either order: |7 - 3| + 1 = 5, and from -2 to 2 it is also 5.
    EXPECT_EQ(system_t::abscountxw(7, 3), 5u);
    EXPECT_EQ(system_t::abscountxw(3, 7), 5u);
    EXPECT_EQ(system_t::abscountxi(-2, 2), 5u);
    EXPECT_EQ(system_t::abscountcard(10, 1), 10u);
    // 0 passes as a power of two, and the signed form ignores the sign, so -8 passes like 8.
    EXPECT_TRUE(system_t::powotxw(0));
    EXPECT_FALSE(system_t::powotxw(6));
    EXPECT_TRUE(system_t::powotxi(-8));
    EXPECT_FALSE(system_t::powotxi(-6));
    EXPECT_TRUE(system_t::powotcard(1ull << 32));
    EXPECT_FALSE(system_t::powotcard((1ull << 32) + 1));
    // 0xFFFFFFFF itself already counts as huge; 0xFFFFFFFE is the largest value that does not.
    EXPECT_TRUE(system_t::hugecard(0xFFFFFFFFull));
    EXPECT_TRUE(system_t::hugecard(1ull << 32));
    EXPECT_FALSE(system_t::hugecard(0xFFFFFFFEull));
    // Holds on little-endian machines only.
    EXPECT_EQ(system_t::getbyteorder(), bo_little);
    // Each pair from here on takes the last number accepted and the first one refused, so an
    // enumerator added at the end means moving both.
    EXPECT_TRUE(system_t::isbyteo(2));
    EXPECT_FALSE(system_t::isbyteo(3));
    EXPECT_TRUE(system_t::iscmp(3));
    EXPECT_FALSE(system_t::iscmp(4));
    EXPECT_TRUE(system_t::isupa(20));
    EXPECT_FALSE(system_t::isupa(21));
    EXPECT_TRUE(system_t::isepa(11));
    EXPECT_FALSE(system_t::isepa(12));
    EXPECT_TRUE(system_t::isspa(6));
    EXPECT_FALSE(system_t::isspa(7));
}

} // namespace brm
