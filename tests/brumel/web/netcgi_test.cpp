// Tests of URL-encoded text and the pair list: encoding and decoding rules,
// comparison by form, parsing query and cookie texts, trimming, writing
// back, errors of missing pairs and the byte forms of both classes.
#include "brumel/web/netcgi.h"

#include "support/common.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace brm {

namespace {


// The area is in bytes, twice the number of units. The length comes from the string object, so a
// zero unit would not end the text.
string_t wide(std::u16string s) { return string_t(strhdl_t(s.data(), 2, xword_t(2 * s.size()))); }

using pairs_t = std::vector<std::pair<std::string, std::string>>;

// The pairs as stored: names and untrimmed values, in list order.
pairs_t stored(const cgienv_t& e)
{
    pairs_t out;
    // The value is read through its base class, straight from the property, because getvalueof
    // trims: a stored " 7 " would come out as "7".
    for (pos_t p = e.getfirstpos(); p.isnotnil(); p = e.getnextpos(p))
        out.emplace_back(plain(e.getnameat(p)), plain(static_cast<const string_t&>(e.getprop(p, 0).getdata().getvalue())));
    return out;
}

} // namespace

TEST(UrlText, EncodingEscapesAllButTheSafeSet)
{
    // Plus is escaped because it means a blank in encoded text. An escape has as many digits as
    // the code needs but at least two, so 0x01 gives %01 and 0x20AC gives %20AC.
    const struct {
        string_t plain;
        std::string encoded;
        const char* why;
    } rows[] = {
        {text("a b&c=d"), "a%20b%26c%3Dd", "blank, ampersand and equals"},
        {text("Az09@./\\-_:\tq"), "Az09@./\\-_:\tq", "the safe set, tab included, is kept"},
        {text("+%;,\"<"), "%2B%25%3B%2C%22%3C", "plus and percent are escaped too"},
        {text("\x01\xE9"), "%01%E9", "two digits at least, codes above 127"},
        {wide(u"\u20ACx"), "%20ACx", "a wide code gives all its digits"},
        {text(""), "", "nothing to encode"},
    };
    for (const auto& r : rows) {
        cgitext_t t(r.plain, false);
        // getencoded returns the encoded form and leaves the object plain, whereas encode changes
        // it in place and flips its form.
        EXPECT_EQ(plain(t.getencoded()), r.encoded) << r.why;
        EXPECT_TRUE(t.isdecoded()) << r.why;
        EXPECT_EQ(plain(t.encode()), r.encoded) << r.why;
        EXPECT_TRUE(t.isencoded()) << r.why;
        EXPECT_EQ(t.getwidth(), r.plain.getwidth()) << r.why;
        // The form is what stops a second encoding; without it the percent signs would be escaped
        // again and %20 would become %2520.
        EXPECT_EQ(plain(t.encode()), r.encoded) << r.why << ": a second encode changes nothing";
    }
}

TEST(UrlText, DecodingFollowsTheEscapeRules)
{
    // An escape is a percent and exactly two characters. If the text ends before both are there,
    // the rest is dropped and what was decoded so far stays, so "ab%4" gives "ab". Characters that
    // are no digits are still reckoned into a code, not refused.
    const struct {
        std::string encoded;
        std::string plain;
        const char* why;
    } rows[] = {
        {"a+b%2Bc", "a b+c", "plus is a blank, %2B a plus"},
        {"50%", "50", "a lone percent ends the text"},
        {"ab%4", "ab", "a cut escape ends the text"},
        {"%41%4a%zz%2G", "AJS0", "digits are not checked"},
        {"%7e%7E", "~~", "either case"},
        {"x%00y", std::string("x\0y", 3), "a zero code is kept"},
        {"", "", "nothing to decode"},
    };
    for (const auto& r : rows) {
        cgitext_t t(text(r.encoded), true);
        EXPECT_EQ(plain(t.getdecoded()), r.plain) << r.why;
        EXPECT_EQ(plain(t.decode()), r.plain) << r.why;
        EXPECT_TRUE(t.isdecoded()) << r.why;
        EXPECT_EQ(plain(t.decode()), r.plain) << r.why << ": a second decode changes nothing";
    }
    // The width of the text survives decoding: %E9 becomes one two-byte unit, and the cut %4 adds
    // nothing.
    cgitext_t w(wide(u"%E9%4"), true);
    EXPECT_EQ(w.decode().getwidth(), 2u);
    EXPECT_EQ(w.getord(0), 0xE9u);
    EXPECT_EQ(w.getlength(), 1u);
}

TEST(UrlText, MakeordKeepsTheLowBitsOfTheWidth)
{
    // The expected codes fit letters counted on past F without regard to case, A as 10 and Z as
    // 35. For "zz" that is 35 * 16 + 35 = 595 = 0x253, and a width of 1 keeps the low byte 0x53. G
    // counts as 16, so "2G" is 32 + 16 = 0x30.
    const struct {
        char high, low;
        xword_t width, code;
    } rows[] = {
        {'4', '1', 1, 0x41}, {'4', 'a', 1, 0x4A}, {'z', 'z', 1, 0x53}, {'z', 'z', 2, 0x253},
        {'2', 'G', 1, 0x30}, {'F', 'F', 4, 0xFF}, {'~', '~', 1, 0x97},
    };
    for (const auto& r : rows)
        EXPECT_EQ(cgitext_t::makeord(xword_t(r.high), xword_t(r.low), r.width), r.code) << r.high << r.low;
    // A width of 3 bytes is no character width and raises an error, while odd digits do not.
    EXPECT_EQ(codeof([] { cgitext_t::makeord('4', '1', 3); }), err::failed);
}

TEST(UrlText, ComparisonUsesTheFormOfTheLeftText)
{
    const cgitext_t enc(text("a%20b"), true);
    const cgitext_t pln(text("a b"), false);
    EXPECT_TRUE(enc == pln) << "the plain text's encoded form";
    EXPECT_TRUE(pln == enc) << "the encoded text's decoded form";
    // The left side is encoded, so the plain text is turned into "a%20b" and compared with "a+b"
    // as written. Two encodings of one text can thus differ, and the result can depend on which
    // side stands left; decode both to compare meanings.
    EXPECT_FALSE(cgitext_t(text("a+b"), true) == pln) << "an encoded text as written: a+b is not a%20b";
    EXPECT_FALSE(cgitext_t(text("a+b"), true) == cgitext_t(text("a%20b"), true)) << "both encoded: as written";
    EXPECT_TRUE(cgitext_t(text("a"), false) < cgitext_t(text("b"), false));
    cgitext_t copy;
    // Assignment takes over the form together with the text, and settext replaces both.
    copy = enc;
    EXPECT_TRUE(copy.isencoded());
    EXPECT_EQ(plain(copy.gettext()), "a%20b");
    copy.settext(text("z"), false);
    EXPECT_TRUE(copy.isdecoded());
    EXPECT_EQ(plain(copy), "z");
}

TEST(FormPairs, ParsingKeepsOrderDuplicatesAndSkipsEmptyPieces)
{
    // A piece with no name, such as "=3", is dropped, and one with no separator gets an empty
    // value. In "d=4=5" the value ends at the second equals sign and the 5 is lost. Splitting
    // comes before decoding, so the %26 in "a+b%26c" turns into an ampersand inside the value and
    // does not start a new pair.
    const struct {
        std::string text;
        std::string nvsep, pairsep;
        bool encoded;
        pairs_t pairs;
        const char* why;
    } rows[] = {
        {"a=1&&b=2&=3&c&d=4=5&", "=", "&", true, {{"a", "1"}, {"b", "2"}, {"c", ""}, {"d", "4"}}, "empty and nameless pieces"},
        {"x=1&x=2", "=", "&", true, {{"x", "1"}, {"x", "2"}}, "a repeated name"},
        {"a=1; b=2", "=", ";", true, {{"a", "1"}, {" b", "2"}}, "cookie names keep their blank"},
        {"n=a+b%26c&m=%3D", "=", "&", true, {{"n", "a b&c"}, {"m", "="}}, "names and values decoded"},
        {"n=a+b%26c", "=", "&", false, {{"n", "a+b%26c"}}, "plain input is taken as it is"},
        {"k= 7 ", "=", "&", true, {{"k", " 7 "}}, "blanks stored"},
        {"", "=", "&", true, {}, "no pieces"},
        {"a::1||b::2", "::", "||", true, {{"a", "1"}, {"b", "2"}}, "separators of two characters"},
    };
    for (const auto& r : rows) {
        cgienv_t e(cgitext_t(text(r.text), r.encoded), text(r.nvsep), text(r.pairsep));
        EXPECT_EQ(stored(e), r.pairs) << r.why;
        EXPECT_EQ(e.getcount(), r.pairs.size()) << r.why;
        EXPECT_EQ(plain(e.getnvsep()), r.nvsep) << r.why;
        EXPECT_EQ(plain(e.getpairsep()), r.pairsep) << r.why;
    }
}

TEST(FormPairs, LookupsFindTheFirstPairAndTrimOnlyWhenReading)
{
    // The value of k decodes to a blank, 7, tab, return, line feed and 0xA0. It is stored like
    // that; getvalueof strips both ends and gives "7", while hasvalue compares with the stored
    // text.
    cgienv_t e(cgitext_t(text("x=1&x=2&k=+7%09%0D%0A%A0&c"), true), text("="), text("&"));
    EXPECT_EQ(plain(e.getvalueof(text("x"))), "1");
    EXPECT_EQ(plain(e.getvalueof(text("k"))), "7");
    // A missing name and a name with no value, like c here, both read as empty; only hasname tells
    // them apart.
    EXPECT_TRUE(e.getvalueof(text("nope")).isempty());
    EXPECT_TRUE(e.hasname(text("c")));
    EXPECT_FALSE(e.hasname(text("X"))) << "names are case-sensitive";
    EXPECT_FALSE(e.hasvalue(text("7"))) << "values are searched untrimmed";
    EXPECT_TRUE(e.hasvalue(text(" 7\t\r\n\xA0")));
    EXPECT_EQ(e.findname(text("x")), e.getfirstpos());

    cgienv_t cookies(cgitext_t(text("a=1; b=2"), true), text("="), text(";"));
    // Names are not trimmed even when read, so a cookie after "; " must be asked for with its
    // blank.
    EXPECT_TRUE(cookies.findname(text("b")).isnil());
    EXPECT_EQ(plain(cookies.getvalueof(text(" b"))), "2");
}

TEST(FormPairs, EditingAppendsReplacesAndRaisesForMissingPairs)
{
    cgienv_t e;
    // The error depends on the list's past: nodata as long as it never held a pair, nodekind once
    // it has, even if it was emptied since. Callers that test for one code must allow for the
    // other.
    EXPECT_EQ(codeof([&] { e.setvalueof(text("a"), text("1")); }), err::nodata) << "never held a pair";
    EXPECT_EQ(codeof([&] { e.setnameat(pos_t::nil(), text("a")); }), err::nodata);
    EXPECT_TRUE(e.includepair(text("a"), text("1")));
    // includename appends without looking for an equal name, so there are now two pairs called a.
    // The setvalueof below changes the first of them only.
    EXPECT_TRUE(e.includename(text("a")));
    EXPECT_EQ(stored(e), (pairs_t{{"a", "1"}, {"a", ""}}));
    EXPECT_EQ(codeof([&] { e.setvalueof(text("b"), text("1")); }), err::nodekind);
    EXPECT_EQ(codeof([&] { e.setvalueat(pos_t::nil(), text("1")); }), err::nodekind);
    e.setvalueof(text("a"), text("9"));
    e.setnameat(e.getnextpos(e.getfirstpos()), text("b"));
    EXPECT_EQ(stored(e), (pairs_t{{"a", "9"}, {"b", ""}}));

    cgienv_t more(cgitext_t(text("c=3"), true), text("="), text("&"));
    more += e;
    EXPECT_EQ(stored(more), (pairs_t{{"c", "3"}, {"a", "9"}, {"b", ""}}));
    // The text is split with the separators the list already holds and its pairs go to the end:
    // three pairs and two more make five. makefrom, in contrast, empties the list first and takes
    // new separators.
    EXPECT_TRUE(more.includehtml(cgitext_t(text("d=4&e"), true)));
    EXPECT_EQ(stored(more).size(), 5u);
    EXPECT_TRUE(more.makefrom(cgitext_t(text("z:1"), true), text(":"), text("&")));
    EXPECT_EQ(stored(more), (pairs_t{{"z", "1"}}));
    EXPECT_EQ(codeof([&] { more.setvalueof(text("q"), text("1")); }), err::nodekind) << "emptied, not new";

    cgienv_t copy(more);
    copy.setcaption(text("query"));
    EXPECT_EQ(plain(copy.getcaption()), "query");
    EXPECT_EQ(stored(copy), stored(more));
}

TEST(FormPairs, WritingBackEncodesTrimsAndStopsAtASeparator)
{
    cgienv_t e;
    e.includepair(text("a"), text("1"));
    e.includename(text("b"));
    e.includepair(text("c"), text(" x y "));
    // A value is trimmed and then encoded, so " x y " gives "x%20y". A pair with an empty value is
    // written as its name alone.
    EXPECT_EQ(plain(e.getastext(text("="), text("&"))), "a=1&b&c=x%20y");
    EXPECT_TRUE(e.getastext(text("="), text("&")).isencoded());
    EXPECT_EQ(plain(e.getastext(text("="), text("-"))), "a=1-b-c=x%20y");
    e.includepair(text("d-e"), text("2"));
    e.includepair(text("f"), text("3"));
    // The hyphen is in the safe set, so encoding leaves the one in "d-e" as it is, where it would
    // read as a separator. Writing stops before that pair, and f after it is lost too. With an
    // ampersand as separator this does not arise, as it is escaped inside names, and all five
    // pairs come out below.
    EXPECT_EQ(plain(e.getastext(text("="), text("-"))), "a=1-b-c=x%20y") << "a safe separator inside a name ends it";
    EXPECT_EQ(plain(e.getastext(text("."), text("&"))), "a.1&b&c.x%20y&d-e.2&f.3");

    cgienv_t parsed(cgitext_t(text("k=v&w"), true), text("="), text("&"));
    EXPECT_EQ(plain(parsed.getastext()), "k=v&w") << "the stored separators";
    EXPECT_TRUE(cgienv_t().getastext().isempty());
}

TEST(FormPairs, ComparisonIsTheEnvironmentsNames)
{
    cgienv_t a, b;
    a.setcaption(text("a"));
    b.setcaption(text("b"));
    a.includepair(text("z"), text("1"));
    // Only the captions are compared, so two lists with different pairs count as equal when their
    // captions match.
    EXPECT_TRUE(a < b);
    b.setcaption(text("a"));
    EXPECT_TRUE(a == b) << "pairs take no part";
}

TEST(UrlTextForm, GoldenBytesAndCuts)
{
    const bytes_t form{
        0x00, 0x00, 0x00, 0x01, // text: width 1
        0x00, 0x00, 0x00, 0x03, // area 3
        0x61, 0x25, 0x34,       // "a%4"
        0x01,                   // encoded
    };
    const cgitext_t t(text("a%4"), true);
    packetbuf_t buf(bo_big);
    ASSERT_TRUE(t.serialize(buf, true));
    EXPECT_EQ(bytesof(buf), form);
    cgitext_t back;
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(buf, pos));
    EXPECT_EQ(pos, form.size());
    EXPECT_TRUE(back.isencoded());
    EXPECT_EQ(plain(back), "a%4");
    // Every shorter prefix is tried, 0 to 11 of the 12 bytes. At 11 the text is complete and only
    // the form byte is missing, yet the old text and position must stay, so the object may change
    // only after everything has been read.
    for (size_t n = 0; n < form.size(); ++n) {
        cgitext_t cut(text("keep"), false);
        xword_t at = 0;
        EXPECT_FALSE(cut.deserialize(bigprefix(form, n), at)) << n;
        EXPECT_EQ(plain(cut), "keep") << "a failed read leaves the text";
        EXPECT_EQ(at, 0u);
    }
    packetbuf_t none(bo_big);
    EXPECT_FALSE(t.serialize(none, false));
    EXPECT_EQ(none.getsize(), 0u);
}

TEST(UrlTextForm, PairListIsTheEnvironmentThenBothSeparators)
{
    const cgienv_t e(cgitext_t(text("a=1;b"), true), text("="), text(";"));
    packetbuf_t envform(bo_big);
    ASSERT_TRUE(e.environ_t::serialize(envform, true));
    // The environment's part is taken from its own serialize and not spelled out, so this test
    // fixes only what the pair list adds: the 18 bytes of the two separators, each with width,
    // area and one character.
    bytes_t form = bytesof(envform);
    const bytes_t tail{
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x3D, // "="
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x3B, // ";"
    };
    form.insert(form.end(), tail.begin(), tail.end());
    packetbuf_t buf(bo_big);
    ASSERT_TRUE(e.serialize(buf, true));
    EXPECT_EQ(bytesof(buf), form);

    cgienv_t back;
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(buf, pos));
    EXPECT_EQ(pos, form.size());
    EXPECT_EQ(stored(back), (pairs_t{{"a", "1"}, {"b", ""}}));
    // The separators were read back as well, since getastext without arguments uses the stored
    // ones.
    EXPECT_EQ(plain(back.getastext()), "a=1;b");
    // The cuts begin right where the environment's part ends, so that part can be read in full and
    // only the separators fail. The pairs already read must not replace the old list in that case.
    for (size_t n = form.size() - tail.size(); n < form.size(); ++n) {
        cgienv_t cut(cgitext_t(text("k=v"), true), text("="), text("&"));
        xword_t at = 0;
        EXPECT_FALSE(cut.deserialize(bigprefix(form, n), at)) << n;
        EXPECT_EQ(stored(cut), (pairs_t{{"k", "v"}})) << "a failed read leaves the list";
    }
}

TEST(CgiTokens, TableTextsAndOutOfRange)
{
    // The indexes 29 and 1000 give an empty text and raise nothing, so a wrong index goes
    // unnoticed by the caller. The entries that hold text are two bytes wide, though plain
    // compares them as narrow strings.
    const struct {
        xword_t index;
        std::string text;
    } rows[] = {
        {0, ""}, {1, "POST"}, {9, "Status: 301"}, {14, "Content-Type: text/html"}, {16, "\r\n"},
        {19, "%02X"}, {27, " \t\r\n\xA0"}, {28, "&"}, {29, ""}, {1000, ""},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(plain(cgitokens(r.index)), r.text) << r.index;
        EXPECT_TRUE(r.text.empty() || cgitokens(r.index).getwidth() == 2) << r.index;
    }
    // The length is pinned because this table holds characters such as tabs that are easily lost
    // in editing: 17 + 2 + 52 = 71.
    EXPECT_EQ(cgitokens(20).getlength(), 71u) << "17 signs and digits, two tabs, 52 letters";
}

} // namespace brm
