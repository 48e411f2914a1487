// Tests of the system text holder: framework strings of every width become
// zero-terminated UTF-8 once, and text that cannot be named to the system
// becomes the empty text.
#include "brumel/platform/ostext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace brm {
namespace {

// A framework string of width w holding the codes.
string_t textof(xword_t w, const std::vector<word4_t>& codes)
{
    void* area = nullptr;
    string_t s(w, xword_t(codes.size()), area);
    for (size_t i = 0; i < codes.size(); ++i) {
        if (w == 1)
            static_cast<word1_t*>(area)[i] = word1_t(codes[i]);
        else if (w == 2)
            static_cast<word2_t*>(area)[i] = word2_t(codes[i]);
        else
            static_cast<word4_t*>(area)[i] = codes[i];
    }
    return s;
}

TEST(SystemText, EveryWidthBecomesUtf8)
{
    struct textcase {
        xword_t width;
        std::vector<word4_t> codes;
        std::string expected;
        const char* why;
    };
    const textcase cases[] = {
        {1, {'a', 'b', 'c'}, "abc", "plain bytes"},
        {1, {0xC3, 0xA9}, "\xC3\xA9", "one-byte text is taken as UTF-8"},
        {2, {'C', ':', 0xE9, 0x20AC}, "C:\xC3\xA9\xE2\x82\xAC", "two-byte units"},
        {2, {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", "a surrogate pair"},
        {4, {0x1F600, 'x'}, "\xF0\x9F\x98\x80x", "four-byte code points"},
        {1, {0xC3}, "", "a cut sequence"},
        {1, {0xFF, 'a'}, "", "a byte that starts nothing"},
        {4, {0x110000}, "", "past the last code point"},
        {1, {'a', 0, 'b'}, "", "a zero inside the name"},
        {2, {'a', 0}, "", "a zero at the end of the name"},
    };
    for (const textcase& c : cases) {
        sysstr_t s(textof(c.width, c.codes));
        EXPECT_FALSE(s.isempty()) << c.why;
        const char* sys = s.getsys();
        ASSERT_NE(sys, nullptr) << c.why;
        EXPECT_EQ(std::string(sys), c.expected) << c.why;
        EXPECT_EQ(std::strlen(sys), c.expected.size()) << c.why;
    }
}

TEST(SystemText, EmptyStringsGiveTheEmptyText)
{
    const string_t cases[] = {string_t(), string_t(1, 0), string_t(2, 0), string_t(4, 0)};
    for (const string_t& t : cases) {
        sysstr_t s(t);
        EXPECT_TRUE(s.isempty());
        ASSERT_NE(s.getsys(), nullptr);
        EXPECT_STREQ(s.getsys(), "");
    }
    sysstr_t none;
    EXPECT_TRUE(none.isempty());
    EXPECT_STREQ(none.getsys(), "");
}

TEST(SystemText, MadeOnceAndRemadeAfterAssign)
{
    const string_t name = textof(2, {'d', 'a', 't', 'a', 0xE9});
    sysstr_t s(name);
    const char* first = s.getsys();
    EXPECT_EQ(s.getsys(), first);
    EXPECT_STREQ(first, "data\xC3\xA9");
    // The holder's text is its own: the string it was made from is unchanged.
    EXPECT_EQ(name.getwidth(), 2u);
    EXPECT_EQ(name.getlength(), 5u);

    s.assign(textof(4, {'n', 'e', 'w'}));
    EXPECT_STREQ(s.getsys(), "new");
    s.assign(string_t());
    EXPECT_TRUE(s.isempty());
    EXPECT_STREQ(s.getsys(), "");
}

} // namespace
} // namespace brm
