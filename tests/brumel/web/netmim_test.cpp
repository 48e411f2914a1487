// Tests of the MIME transfer encodings: quoted-printable and base64
// encoding byte for byte (line lengths, soft breaks, padding), decoding of
// good and malformed text, texts encoded by another implementation, the
// flag and encoding rules of the text object, the fixed texts, random
// round trips and decoders fed truncated and mutated text.
#include "brumel/web/netmim.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace brm {
namespace {

// An empty string becomes a default string_t, with no handle built for it. Otherwise the length is
// passed explicitly, so a zero byte inside the data is kept and does not end the text.
string_t bytes1(const std::string& s)
{
    return s.empty() ? string_t() : string_t(strhdl_t(s.data(), 1, xword_t(s.size())));
}

std::string fromhex(const std::string& h)
{
    const bytes_t b = hex(h);
    return std::string(b.begin(), b.end());
}

// The pattern behind the long base64 rows: byte i is (37 i + 11) mod 256.
std::string pattern(size_t n)
{
    // Each byte depends only on its index, so a shorter pattern is a prefix of a longer one. The
    // shared base64 line and the cut-text test below rely on that. The first bytes are 11, 48 and
    // 85, or 0B 30 55 in hex, which base64 writes as CzBV.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 37 + 11) % 256);
    return s;
}

std::string encoded(const std::string& plaintext, mimencod_t e)
{
    // The flag true marks the text as plain. With false, encode() would take it as already encoded
    // and hand it back unchanged.
    mimetext_t t(bytes1(plaintext), e, true);
    return plain(t.encode());
}

std::string decoded(const std::string& text, mimencod_t e)
{
    // The flag false marks the text as encoded, which decode() needs before it converts anything.
    mimetext_t t(bytes1(text), e, false);
    return plain(t.decode());
}

TEST(MimeText, QuotedPrintableEncodingEscapesEveryByte)
{
    const std::string az = "abcdefghijklmnopqrstuvwxyz";
    // Holds the escapes of a to y: 'a' is 0x61 and gives =61. The 25 escapes take 75 characters,
    // so the equals sign of a soft break brings the line to 76.
    std::string first25;
    for (char c = 'a'; c < 'z'; ++c)
        first25 += "=" + std::string(1, "0123456789ABCDEF"[c >> 4]) + std::string(1, "0123456789ABCDEF"[c & 15]);
    // The soft break is written only when another byte follows a full line: 26 bytes get one after
    // the 25th, and 50 bytes get one in the middle but none at the end. The last row gives its
    // length as 6 because its final byte is zero.
    struct row_s {
        const char* why;
        std::string in;
        std::string out;
    } rows[] = {
        {"three letters", "abc", "=61=62=63"},
        {"26 bytes: 25 escapes, a soft break, one escape", az, first25 + "=\r\n=7A"},
        {"50 bytes: two full lines, no break after the last", az.substr(0, 25) + az.substr(0, 25),
         first25.substr(0, 75) + "=\r\n" + first25.substr(0, 75)},
        {"line ends, blanks and high bytes are escaped", std::string("A \r\n\xff\x00", 6), "=41=20=0D=0A=FF=00"},
    };
    for (const row_s& r : rows)
        EXPECT_EQ(encoded(r.in, me_qprint), r.out) << r.why;
}

TEST(MimeText, QuotedPrintableDecoding)
{
    // Line endings are judged on the raw text, before escapes are resolved. In a=3D\r\n the line
    // ends in D, so the break is hard and stays, although the decoded line ends in an equals sign.
    // An equals sign at the very end of the input counts as a soft break too.
    struct row_s {
        const char* why;
        std::string in;
        // The odd digit rows agree with plain arithmetic cut to its low byte. G counts as 16, so
        // =G1 is 16 * 16 + 1 = 257, or 01. A z counts as 35, so =zz is 595, or 0x53, the letter S.
        // An exclamation mark counts as 33 - 48 = -15, so the pair is -255, or 01.
        std::string out;
    } rows[] = {
        {"hard breaks stay", "a\r\n\r\nb", "a\r\n\r\nb"},
        {"no break added at the end", "abc", "abc"},
        {"a soft break joins", "a=\r\nb", "ab"},
        {"an escaped equals sign before a break", "a=3D\r\n", "a=\r\n"},
        {"trailing blanks go", "abc   \r\ndef", "abc\r\ndef"},
        {"the blank before a soft break stays", "x =", "x "},
        {"a cut pair counts the missing digit as 0", "=4", "\x40"},
        {"lower-case digits", "=3d", "="},
        {"pairs are not validated", "=G1", "\x01"},
        {"letters past F", "=zz", "S"},
        {"characters below the digits wrap", "=!!", "\x01"},
        {"every trailing equals sign of a soft break goes", "a==\r\nb", "ab"},
        {"blanks after a soft break go first", "a= \t\r\nb", "ab"},
        {"a lone CR or LF is data", "a\rb\nc", "a\rb\nc"},
        {"an empty last line adds nothing", "a\r\n", "a\r\n"},
    };
    for (const row_s& r : rows)
        EXPECT_EQ(decoded(r.in, me_qprint), r.out) << r.why;
}

TEST(MimeText, Base64EncodingLinesAndPadding)
{
    // The encoding of pattern(57): 57 bytes are 19 groups of three, which give 76 characters, a
    // full line.
    const std::string line76 = "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao+02f4j";
    // A line end follows a full line or a padded group and nothing else, so 3 or 54 bytes end
    // without one. Byte 57 of the pattern is 0x48, which alone gives SA== and together with 6D 92
    // gives SG2S.
    struct row_s {
        const char* why;
        std::string in;
        std::string out;
    } rows[] = {
        {"one byte", "M", "TQ==\r\n"},
        {"two bytes", "Ma", "TWE=\r\n"},
        {"three bytes, no line end", "Man", "TWFu"},
        {"57 bytes: one full line and its end", pattern(57), line76 + "\r\n"},
        {"54 bytes: 72 characters, no line end", pattern(54), line76.substr(0, 72)},
        {"58 bytes: a full line, then the padded group", pattern(58), line76 + "\r\nSA==\r\n"},
        {"60 bytes: the twentieth group opens a line", pattern(60), line76 + "\r\nSG2S"},
    };
    for (const row_s& r : rows)
        EXPECT_EQ(encoded(r.in, me_base64), r.out) << r.why;
}

TEST(MimeText, Base64Decoding)
{
    // Characters are gathered into groups of four, with blanks and line ends left out of the
    // count. A valid padded group such as TQ== ends the decoding, so the TWFu after it is ignored.
    // T=== is no valid group: it yields nothing and reading goes on with the next four.
    struct row_s {
        const char* why;
        std::string in;
        std::string out;
    } rows[] = {
        {"three characters give nothing", "TWF", ""},
        {"a short group without pads is dropped", "TWFuTW", "Man"},
        {"a blank inside a group is skipped", "TW Fu", "Man"},
        {"one pad", "TWE=", "Ma"},
        {"two pads", "TQ==", "M"},
        {"line ends are skipped", "TWFu\r\nTWFu", "ManMan"},
        {"a padded group ends the text", "TQ==TWFu", "M"},
        {"a group starting with a pad gives nothing", "=TWF", ""},
        {"a pad before a value gives nothing", "TW=u", ""},
        {"a pad in second place gives nothing", "A===", ""},
        {"a bad group is skipped, the next is read", "T===TWFu", "Man"},
        {"a cut text ends where the groups do", "TWFuTWE", "Man"},
    };
    for (const row_s& r : rows)
        EXPECT_EQ(decoded(r.in, me_base64), r.out) << r.why;
}

// Encoded by another implementation (line ends made CR LF), with the bytes
// it decodes them to.
TEST(MimeText, DecodesWhatAnotherEncoderWrote)
{
    // The three columns are hex digits, so the CR LF line ends and the high bytes of the data can
    // stand in plain literals.
    struct row_s {
        const char* qp;
        const char* b64;
        const char* bytes;
    } rows[] = {
        {"3d44463d39313d44443d45453d433979753d38343d44433d393832313d43463d38357b3d41333d39463d4344313d3141744f263d31393d"
         "38423d44313d45353d42333d41343d30423d39413d0d0a3d4644673d4638753d41393d42463d39463d41382a3d41313d30333d44363d38"
         "393d31323d31313d3039323d45333f3d39423d30373d43397855723d39393d4439343d38363d33443d41353d0d0a4d3d38313d30313d41"
         "423d3137773d4139496a3d38463d46303d44393d31373d423743523d43343c3d38354b3d30373d31333d39323d43363d3144",
         "3335486437736c35645954636d4449787a3456376f352f4e4d5270305479595a6939486c7336514c6d76316e2b48577076352b6f4b7145"
         "44316f6b5345516b79347a2b6242386c3456584b5a0d0a325453475061564e675147724633657053577150384e6b5874304e5378447946"
         "537763546b7359640d0a",
         "df91ddeec9797584dc983231cf857ba39fcd311a744f26198bd1e5b3a40b9afd67f875a9bf9fa82aa103d68912110932e33f9b07c97855"
         "7299d934863da54d8101ab1777a9496a8ff0d917b74352c43c854b071392c61d"},
        {"3d31443d44414c643d31333d46373d30343d44413d42313d303038373d45463d45423d30467a623d46433d4237676d3d31343d39323d41"
         "33343d43393d414547583d313851573d30333d0d0a3d46386a3d43343d45453d323024413d42363d31423d30323d3131793d43457e2f3d"
         "42303d393132743d3834323d46453d42443d4336236d3d4136643d3146676d3d4646383d3030473d0d0a3d44463d46413d46423d43463d"
         "39394f3d45343d30353731663d44433d3943",
         "4864704d5a425033424e717841446733372b7350656d4c3874326474464a4b6a4e4d6d7552316759555663442b4772453769416b516259"
         "62416846357a6e3476734a4579644951792f7233470d0a4932326d5a42396e62663834414566662b7676506d552f6b425463785a747963"
         "0d0a",
         "1dda4c6413f704dab1003837efeb0f7a62fcb7676d1492a334c9ae475818515703f86ac4ee202441b61b021179ce7e2fb09132748432fe"
         "bdc6236da6641f676dff380047dffafbcf994fe405373166dc9c"},
        {"3d31423d30423d4646273873443d30323d43373d3945563d44364d643d31343d31353d3139373d39373d4134403d30333d394260613d41"
         "3176223d46373d39387d3d44373d3935243d44463d0d0a64303d413229513d45413c3d44333d3945413d4242322a3d42463d41333d4632"
         "3d3846343d42313d4635653d45337d3d39433d31366d3d30453d31433d31443d30393d38353d4638433f3d0d0a3d42463d423666436d3d"
         "44343d45393d39413d37464d3d38372e3d45463d42413d46433d3133223c7c3d39313d41393d44433d39463d39463d313449383d45433d"
         "4543363d43313d30343d0d0a3d313346",
         "4777762f4a7a687a52414c486e6c62575457515546526b336c365241413574675961463249766559666465564a4e396b4d4b497055656f"
         "3830353542757a4971763650796a7a53783957586a0d0a665a77576251346348516d462b454d2f76375a6d51323355365a702f54596375"
         "3737723845794938664a4770334a2b6646456b34374f77327751515452673d3d0d0a",
         "1b0bff2738734402c79e56d64d641415193797a440039b6061a17622f7987dd79524df6430a22951ea3cd39e41bb322abfa3f28f34b1f5"
         "65e37d9c166d0e1c1d0985f8433fbfb666436dd4e99a7f4d872eefbafc13223c7c91a9dc9f9f144938ecec36c1041346"},
    };
    for (const row_s& r : rows) {
        // Both encodings of a row must give the same bytes. The rows have no description, so the
        // hex text itself names the one that failed.
        EXPECT_EQ(decoded(fromhex(r.qp), me_qprint), fromhex(r.bytes)) << r.qp;
        EXPECT_EQ(decoded(fromhex(r.b64), me_base64), fromhex(r.bytes)) << r.b64;
    }
}

TEST(MimeText, FlagsAndEncodingRules)
{
    mimetext_t fresh;
    EXPECT_EQ(fresh.getencoding(), me_default);
    EXPECT_TRUE(fresh.isdecoded());
    EXPECT_TRUE(fresh.gettext().isempty());

    // The order of the checks matters. getencoded() leaves the object alone, while encode()
    // replaces the text with TWFu, marks it as plain and resets the encoding to me_default. The
    // later encode() and decode() calls therefore find nothing to convert.
    mimetext_t t(bytes1("Man"), me_base64, true);
    EXPECT_EQ(plain(t.getencoded()), "TWFu");
    EXPECT_EQ(t.getencoding(), me_base64) << "getencoded leaves the object as it was";
    EXPECT_TRUE(t.isdecoded());
    EXPECT_EQ(plain(t.gettext()), "Man");
    EXPECT_EQ(plain(t.encode()), "TWFu");
    EXPECT_FALSE(t.isencoded()) << "after a conversion the text reads as plain";
    EXPECT_EQ(t.getencoding(), me_default);
    EXPECT_EQ(plain(t.encode()), "TWFu") << "a second encode changes nothing";
    EXPECT_EQ(plain(t.decode()), "TWFu");

    // The encoding is a plain number here so that a row can hold 9, a value refused when a
    // conversion is really needed. The flag and the empty text are looked at first, so neither row
    // with 9 raises an error.
    struct pass_s {
        const char* why;
        int32_t encoding;
        bool decoded;
        const char* text;
    } passes[] = {
        {"an encoded text is not encoded again, whatever its encoding", 9, false, "x"},
        {"an empty text is never converted", 9, true, ""},
        {"encodings 0 to 3 carry the text", 0, true, "a=b"},
        {"encodings 0 to 3 carry the text", 3, true, "a=b"},
    };
    for (const pass_s& p : passes) {
        mimetext_t m(bytes1(p.text), mimencod_t(p.encoding), p.decoded);
        EXPECT_EQ(codeof([&] { EXPECT_EQ(plain(m.encode()), p.text) << p.why; }), 0u) << p.why;
        // A real conversion would have reset the encoding to me_default, as shown above for
        // base64.
        EXPECT_EQ(m.getencoding(), p.encoding) << p.why << ": nothing converted, nothing changed";
    }
    // To reach the check of the encoding, the text must be non-empty and its flag must call for
    // work: plain for encode(), encoded for decode(). The value -1 covers the lower bound.
    mimetext_t bad(bytes1("x"), mimencod_t(6), true);
    EXPECT_EQ(codeof([&] { bad.encode(); }), 0x80000005u);
    mimetext_t badenc(bytes1("x"), mimencod_t(6), false);
    EXPECT_EQ(codeof([&] { badenc.decode(); }), 0x80000005u);
    mimetext_t negative(bytes1("x"), mimencod_t(-1), true);
    EXPECT_EQ(codeof([&] { negative.encode(); }), 0x80000005u);

    // With convert set, =41=42 is first decoded to AB and then labelled base64. Its encoding QUI=
    // carries a pad and so ends in a line end.
    mimetext_t qp(bytes1("=41=42"), me_qprint, false);
    qp.setencoding(me_base64, true);
    EXPECT_EQ(plain(qp.gettext()), "AB") << "converting decodes first";
    EXPECT_TRUE(qp.isdecoded());
    EXPECT_EQ(qp.getencoding(), me_base64);
    EXPECT_EQ(plain(qp.getencoded()), "QUI=\r\n");
    qp.setencoding(me_qprint, false);
    EXPECT_EQ(plain(qp.gettext()), "AB") << "without convert only the encoding changes";
    // Only the flag changes. The text stays AB although it now counts as encoded.
    qp.setencoded(true);
    EXPECT_TRUE(qp.isencoded());
    EXPECT_EQ(plain(qp.gettext()), "AB");
    qp.settext(bytes1("=43"), me_qprint, false);
    EXPECT_EQ(plain(qp.getdecoded()), "C");
}

TEST(MimeText, WideCharactersKeepTheirLowByte)
{
    // The low bytes are 41, AC and 7A. The length is passed as 0, and the closing zero ends the
    // text after three characters.
    const char16_t wide[] = {0x141, 0x20AC, u'z', 0};
    mimetext_t t(string_t(strhdl_t(wide, 2, 0)), me_qprint, true);
    EXPECT_EQ(plain(t.getencoded()), "=41=AC=7A");
    // The text is still plain, since getencoded() did not change the object, so a change of label
    // is enough. The same three bytes give Qax6.
    t.setencoding(me_base64, false);
    EXPECT_EQ(plain(t.getencoded()), "Qax6");
}

TEST(MimeText, ComparisonByEncodingThenTextInTheSameForm)
{
    // The first two objects mean the same text in different forms. The third has the text of the
    // first but another encoding, so only the encoding can decide between them.
    const mimetext_t plainab(bytes1("AB"), me_qprint, true);
    const mimetext_t encab(bytes1("=41=42"), me_qprint, false);
    const mimetext_t b64ab(bytes1("AB"), me_base64, true);
    struct row_s {
        const char* why;
        const mimetext_t& a;
        const mimetext_t& b;
        cmp_t want;
    } rows[] = {
        {"plain against encoded: the other is decoded", plainab, encab, cmp_eq},
        {"encoded against plain: the other is encoded", encab, plainab, cmp_eq},
        {"a smaller encoding is less", plainab, b64ab, cmp_lt},
        {"a greater encoding is greater", b64ab, plainab, cmp_gt},
    };
    // The second operand is brought to the form of the first, so the equal pair is tried in both
    // orders: once AB is compared with AB, once =41=42 with =41=42.
    for (const row_s& r : rows)
        EXPECT_EQ(mimetext_t::compare(r.a, r.b).getcmp(), r.want) << r.why;
    EXPECT_TRUE(plainab == encab);
    EXPECT_TRUE(plainab != b64ab);
    EXPECT_TRUE(mimetext_t(bytes1("AC"), me_qprint, true) != plainab);
}

TEST(MimeText, FixedTexts)
{
    // The position in this list is the index given to mimetokens(), so the order is part of what
    // is tested. Index 0 is a valid entry that happens to be empty.
    const char* want[] = {"", "\r\n", " ", ":", "\t", "%02X", " \t", "=", "--", "multipart/", "boundary", " \t\"", ";"};
    for (xword_t i = 0; i < 13; ++i)
        EXPECT_EQ(plain(mimetokens(i)), want[i]) << i;
    // The comparison above goes through plain() and does not check the character width, so the
    // width of this entry is checked on its own.
    EXPECT_EQ(mimetokens(5).getwidth(), 2u);
    // The first index past the list and the largest 32-bit index both give an empty text.
    EXPECT_TRUE(mimetokens(13).isempty());
    EXPECT_TRUE(mimetokens(0xFFFFFFFFu).isempty());
}

TEST(MimeText, RandomBytesRoundTrip)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(1234);
    // Lengths 0 to 8 are tried one by one, then the step grows with n: 8, 10, 12, 14, 16, 19 and
    // so on.
    for (size_t n = 0; n < 400; n += 1 + n / 8) {
        std::string s(n, '\0');
        for (char& c : s)
            c = char(rng() & 0xFF);
        for (mimencod_t e : {me_qprint, me_base64}) {
            mimetext_t t(bytes1(s), e, true);
            const string_t text = t.getencoded();
            EXPECT_EQ(decoded(plain(text), e), s) << n << " bytes, encoding " << e;
        }
    }
}

TEST(MimeText, DecodersSurviveCutAndMutatedText)
{
    std::mt19937 rng(99);
    const std::string qp = encoded(pattern(120), me_qprint), b64 = encoded(pattern(120), me_base64);
    for (const auto& sample : {std::pair{qp, me_qprint}, std::pair{b64, me_base64}}) {
        const std::string& text = sample.first;
        const mimencod_t e = sample.second;
        // The cut runs from the empty text up to and including the whole one.
        for (size_t cut = 0; cut <= text.size(); ++cut) {
            // A quoted-printable escape cut after its first digit still
            // gives a byte, and not the one it was: only the bytes before
            // it are the text's.
            std::string out = decoded(text.substr(0, cut), e);
            // Escapes and soft breaks are both three characters long, so a remainder of 2 means
            // the cut fell after the second character of one. Cut at 8, the text =0B=30=5 decodes
            // to 0B 30 50, where the pattern has 55. Dropping the last byte leaves a true prefix
            // even if the cut unit gave no byte.
            if (e == me_qprint && cut % 3 == 2 && !out.empty())
                out.pop_back();
            ASSERT_LE(out.size(), 120u) << cut;
            EXPECT_EQ(out, pattern(120).substr(0, out.size())) << "a cut text decodes to a prefix, cut at " << cut;
        }
        // Up to four characters are overwritten with random bytes, as a position may be drawn
        // twice. The result has no known decoding, so only the absence of an error is checked.
        for (int round = 0; round < 200; ++round) {
            std::string m = text;
            for (int k = 0; k < 4; ++k)
                m[rng() % m.size()] = char(rng() & 0xFF);
            EXPECT_EQ(codeof([&] { decoded(m, e); }), 0u);
        }
    }
}

} // namespace
} // namespace brm
