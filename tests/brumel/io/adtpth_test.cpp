// Tests of path_t: construction and parsing, words and their conversion,
// shaping the track, reducing and normal text, prefix and trail, relative
// paths, comparison and matching, and the serialized form (golden bytes,
// truncated and mutated input).
#include "brumel/io/adtpth.h"
#include "support/common.h"

#include <gtest/gtest.h>

namespace brm {

namespace {


// A path over the standard words, parsed from text.

std::vector<std::string> items(const stack_t& st)
{
    // The walk starts at the top of the stack, which holds the first component, so "a/b" comes out
    // as a, b. The cast relies on the stack holding nothing but string_t items.
    std::vector<std::string> out;
    for (pos_t p = st.gettop(); p.isnotnil(); st.descend(p))
        out.push_back(plain(static_cast<const string_t&>(st.inspect(p, 0))));
    return out;
}

} // namespace

TEST(Paths, ConstructionAndParsing)
{
    const path_t d;
    EXPECT_TRUE(d.isrelative());
    EXPECT_TRUE(d.isdot());
    EXPECT_TRUE(d.isstd());
    EXPECT_EQ(plain(d.getfulltext()), ".");
    // The normal text of a path ends in a separator, so the lone dot becomes "./".
    EXPECT_EQ(plain(d.getnorm(false)), "./");

    struct row {
        const char* from;
        bool std;
        const char* hive;
        const char* track;
        const char* sep;
        bool relative;
    };
    // A hive is one letter and a colon, so "ab:c" stays whole in the track. Whether a path is
    // relative depends on its separator word, which is "/" in each row: "C:\data" gets its hive
    // split off but counts as relative, because its track does not begin with "/".
    const row rows[] = {
        {"C:/data/x.txt", false, "C:", "/data/x.txt", "/", false},
        {"C:\\data", true, "C:", "\\data", "/", true},
        {"//server/share", false, "", "//server/share", "/", false},
        {"a:", true, "a:", "", "/", true},
        {"ab:c", true, "", "ab:c", "/", true},
        {"", true, "", "", "/", true},
    };
    for (const row& r : rows) {
        const path_t p(text(r.from), r.std);
        EXPECT_EQ(plain(p.gethive()), r.hive) << r.from;
        EXPECT_EQ(plain(p.gettrack()), r.track) << r.from;
        EXPECT_EQ(plain(p.getsep()), r.sep) << r.from;
        EXPECT_EQ(p.isrelative(), r.relative) << r.from;
        // Hive and track joined give back the input unchanged, with nothing normalized while
        // parsing.
        EXPECT_EQ(plain(p.getfulltext()), r.from) << r.from;
    }
    EXPECT_EQ(plain(path_t::getsyssep()), "/");
    EXPECT_EQ(plain(path_t::getsysdot()), ".");
    EXPECT_EQ(plain(path_t::getsyscut()), "..");

    struct split {
        const char* textin;
        xword_t hivelen;
        const char* hive;
        const char* track;
    };
    // Here the caller's length decides the hive, and no drive letter is looked for. A length of 9
    // over the three characters of "C:x" takes them all, 0 leaves even "C:" in the track, and 3
    // cuts "abc/d" before the separator.
    const split splits[] = {{"C:", 2, "C:", ""}, {"C:x", 9, "C:x", ""}, {"C:x", 0, "", "C:x"}, {"abc/d", 3, "abc", "/d"}};
    for (const split& s : splits) {
        path_t p(text(s.textin), s.hivelen, path_t::getstdsep(), path_t::getstddot(), path_t::getstdcut());
        EXPECT_EQ(plain(p.gethive()), s.hive) << s.textin << s.hivelen;
        EXPECT_EQ(plain(p.gettrack()), s.track) << s.textin << s.hivelen;
    }

    const path_t ab = sp("C:/a/b");
    // The flag keeps the root alone. An absolute path comes down to its hive and separator, a
    // relative one to the dot.
    EXPECT_EQ(plain(path_t(ab, true).getfulltext()), "C:/");
    EXPECT_EQ(plain(path_t(sp("a/b"), true).getfulltext()), ".");
    EXPECT_EQ(plain(path_t(ab, text("c")).getfulltext()), "C:/a/b/c");
    EXPECT_EQ(plain(path_t::rootof(text("D:")).getfulltext()), "D:/");
    // The arguments are hive, track, separator, dot and cut. The full text joins the first two
    // without adding a separator, and the unusual words make isstd false.
    const path_t whole(text("H"), text("t\\u"), text("\\"), text(","), text(";"));
    EXPECT_EQ(plain(whole.getfulltext()), "Ht\\u");
    EXPECT_FALSE(whole.isstd());
}

TEST(Paths, WordsConvertTheTrack)
{
    path_t p = sp("a/b/c");
    // Setting a word rewrites the track that is already there, so the old separators turn into the
    // new one and the path keeps its components.
    p.setsep(text("\\"));
    EXPECT_EQ(plain(p.gettrack()), "a\\b\\c");
    p.setsep(text("\\"));
    EXPECT_EQ(plain(p.gettrack()), "a\\b\\c") << "the current word again changes nothing";
    EXPECT_FALSE(p.isstd());
    EXPECT_FALSE(p.hastraits(sp("x")));
    p.standardize();
    EXPECT_EQ(plain(p.gettrack()), "a/b/c");
    EXPECT_TRUE(p.isstd());
    // The hive plays no part in this comparison, which looks at the three words.
    EXPECT_TRUE(p.hastraits(sp("C:x")));

    path_t q = sp("C:/x/y/");
    const path_t w(q, text("|"), text("~"), text("^"));
    EXPECT_EQ(plain(w.getfulltext()), "C:|x|y|") << "the hive is not converted";
    EXPECT_EQ(plain(w.getstd().getfulltext()), "C:/x/y/");
    // q takes over the words of w and converts its own track to them, just as the constructor
    // above did for a copy.
    q.settraits(w);
    EXPECT_EQ(plain(q.gettrack()), "|x|y|");
    path_t up = sp("../a");
    // The cut word is replaced where it forms a whole component; the separator and the name stay.
    up.setcut(text("^"));
    EXPECT_EQ(plain(up.gettrack()), "^/a");
}

TEST(Paths, ShapingTheTrack)
{
    struct row {
        const char* from;
        path_t& (path_t::*op)();
        const char* to;
    };
    // The edge rows guard the root. terminate adds nothing after a separator that is already there
    // and turns an empty track into "/", unterminate does not strip the "/" that is the whole
    // track, and relativize removes all leading separators, so "//a" gives "a" and "/" gives the
    // dot instead of an empty track.
    const row rows[] = {
        {"/", &path_t::terminate, "/"},       {"a", &path_t::terminate, "a/"},
        {"a/", &path_t::terminate, "a/"},     {"", &path_t::terminate, "/"},
        {"/", &path_t::unterminate, "/"},     {"a/b/", &path_t::unterminate, "a/b"},
        {"a", &path_t::unterminate, "a"},     {"//a", &path_t::relativize, "a"},
        {"/", &path_t::relativize, "."},      {"a", &path_t::relativize, "a"},
        {"a", &path_t::unrelativize, "/a"},   {"/a", &path_t::unrelativize, "/a"},
    };
    for (const row& r : rows) {
        path_t p = sp(r.from);
        // The parentheses around p.*r.op are needed, because a call binds tighter than the .*
        // operator.
        EXPECT_EQ(plain((p.*r.op)().gettrack()), r.to) << r.from;
    }
    struct app {
        const char* from;
        const char* name;
        const char* to;
    };
    // A separator goes in unless the track already ends in one. An empty track therefore gives
    // "/x", which is absolute, while "a/" and "/" do not get a second separator.
    for (const app& a : {app{".", "a", "./a"}, app{"", "x", "/x"}, app{"a/", "b", "a/b"}, app{"/", "b", "/b"}}) {
        path_t p = sp(a.from);
        EXPECT_EQ(plain(p.append(text(a.name)).gettrack()), a.to) << a.from;
    }
    EXPECT_EQ(plain(sp("a").getterm().gettrack()), "a/");
    EXPECT_EQ(plain(sp("a/").getnonterm().gettrack()), "a");
    EXPECT_EQ(plain(sp("C:a").getfulltext(true)), "C:a/");
    EXPECT_EQ(plain(sp("C:a/").getfulltext(false)), "C:a");
    EXPECT_EQ(plain(sp("C:/a").concat(text("b"))), "C:/a/b");
    // With two arguments concat joins those two and leaves the path it is called on out of the
    // result: "C:/a" does not appear.
    EXPECT_EQ(plain(sp("C:/a").concat(text("x/y"), text("b"))), "x/y/b");

    struct trail {
        const char* from;
        const char* name;
        const char* to;
    };
    // What follows the last separator is replaced. In "a/b/" that part is empty, so the name is
    // simply added, and "abc" has no separator, so its prefix is the dot and the result "./z".
    for (const trail& t : {trail{"a/b/c", "z", "a/b/z"}, trail{"a/b/", "z", "a/b/z"}, trail{"abc", "z", "./z"}}) {
        path_t p = sp(t.from);
        EXPECT_EQ(plain(p.settrail(text(t.name)).gettrack()), t.to) << t.from;
    }
    path_t p;
    // This form takes its prefix from another path, hive included, and the former content of p is
    // gone.
    EXPECT_EQ(plain(p.settrail(sp("C:/q"), text("r")).getfulltext()), "C:/q/r");
}

TEST(Paths, ReducingAndNormalText)
{
    struct row {
        const char* track;
        bool escape;
        std::vector<std::string> dumped, reduced;
        const char* norm;
    };
    // dump lists the components as written, with an empty first one for a leading separator;
    // reduce drops empty ones and dots and lets ".." cancel the name before it. A ".." with no
    // name before it stays, even after the root, so "/.." gives "/../". With escape set, a doubled
    // separator stands for one inside a name, so "a//b" is the single component "a/b"; without it
    // an empty component lies between a and b. The normal text puts the leading separator back.
    const row rows[] = {
        {"a/./b/../c", false, {"a", ".", "b", "..", "c"}, {"a", "c"}, "a/c/"},
        {"../../x", false, {"..", "..", "x"}, {"..", "..", "x"}, "../../x/"},
        {"/..", false, {"", ".."}, {".."}, "/../"},
        {"a//b", true, {"a/b"}, {"a/b"}, "a/b/"},
        {"a//b", false, {"a", "", "b"}, {"a", "b"}, "a/b/"},
        {"/a/../b", false, {"", "a", "..", "b"}, {"b"}, "/b/"},
        {"a/b", false, {"a", "b"}, {"a", "b"}, "a/b/"},
        {".", false, {"."}, {}, "./"},
        {"/", false, {"", ""}, {}, "/"},
    };
    for (const row& r : rows) {
        const path_t p = sp(r.track);
        EXPECT_EQ(items(p.dump(r.escape)), r.dumped) << r.track;
        EXPECT_EQ(items(p.reduce(r.escape)), r.reduced) << r.track;
        EXPECT_EQ(plain(p.getnorm(r.escape)), r.norm) << r.track;
    }
    // The canonical text is the normal text with the hive in front, where getnorm leaves the hive
    // out.
    EXPECT_EQ(plain(sp("C:/a/../b").getcanon(false)), "C:/b/");
    path_t n = sp("x/./y/");
    EXPECT_EQ(plain(n.normalize(false).gettrack()), "x/y/");
}

TEST(Paths, PrefixAndTrail)
{
    struct row {
        const char* from;
        const char* prefix;
        const char* trail;
    };
    // The prefix loses the separator that joined it to the trail, except where that separator is
    // the root: "/a" gives "/" and "a". A track that ends in a separator has an empty trail, and
    // one without separators has the dot as its prefix.
    const row rows[] = {{".", ".", ""},      {"abc", ".", "abc"}, {"/", "/", ""},
                        {"/a", "/", "a"},    {"a/b/", "a/b", ""}, {"a/b/c", "a/b", "c"},
                        {"C:/x/y", "/x", "y"}};
    for (const row& r : rows) {
        // The old text shows that getprefix writes the trail even when there is none: for "/" it
        // must come back empty.
        string_t trail = text("stale");
        const path_t prefix = sp(r.from).getprefix(trail);
        EXPECT_EQ(plain(prefix.gettrack()), r.prefix) << r.from;
        EXPECT_EQ(plain(trail), r.trail) << r.from;
        EXPECT_EQ(plain(sp(r.from).gettrail()), r.trail) << r.from;
        EXPECT_EQ(prefix.gethive().comparewith(sp(r.from).gethive()), bias_t(cmp_eq)) << r.from;
    }
}

TEST(Paths, RelativePaths)
{
    struct row {
        const char* self;
        const char* base;
        const char* to;
    };
    // The result leads from the path itself to the base. For "/a/b" and "/a/c/d" the common part
    // is "/a", the remaining b costs one "..", and c/d follows. Both sides are reduced first, so
    // "/a/./b/.." counts as "/a" and needs no step up. The two rows that change nothing also gain
    // no closing separator.
    const row rows[] = {
        {"/a/b", "/a/c/d", "../c/d/"},
        {"/a", "/a", "./"},
        {"/a/b/c", "/a", "../../"},
        {"a/x", "a/y/z", "../y/z/"},
        {"/a/./b/..", "/a/c", "c/"},
        // Nothing changes across kinds or hives.
        {"a/b", "/a/c", "a/b"},
        {"C:/a", "D:/b", "/a"},
    };
    for (const row& r : rows) {
        path_t p = sp(r.self);
        EXPECT_EQ(plain(p.makewrt(sp(r.base)).gettrack()), r.to) << r.self << " to " << r.base;
        // getwrt gives the same answer as makewrt but is called on a temporary here, so it does
        // not depend on the change just made to p.
        EXPECT_EQ(plain(sp(r.self).getwrt(sp(r.base)).gettrack()), r.to) << r.self;
    }
}

TEST(Paths, ComparisonAndMatching)
{
    struct row {
        const char* a;
        const char* b;
        cmp_t want;
    };
    // Reduced components are compared, so dots, cancelled names and a closing separator make no
    // difference. Case counts, with 'A' before 'a' as in their codes 0x41 and 0x61. An absolute
    // path sorts before a relative one, and differing hives decide "C:a" against "D:a".
    const row rows[] = {
        {"a/b", "a/b/", cmp_eq}, {"a/b", "a/./b", cmp_eq}, {"a/b", "a/c/../b", cmp_eq},
        {"A/b", "a/b", cmp_lt},  {"/a", "a", cmp_lt},      {"C:a", "D:a", cmp_lt},
        {"a/c", "a/b", cmp_gt},
    };
    for (const row& r : rows) {
        EXPECT_EQ(sp(r.a).comparewith(sp(r.b)), bias_t(r.want)) << r.a << " " << r.b;
        EXPECT_EQ(path_t::compare(sp(r.a), sp(r.b)), bias_t(r.want)) << r.a << " " << r.b;
        EXPECT_EQ(sp(r.a) == sp(r.b), r.want == cmp_eq) << r.a << " " << r.b;
    }
    // This path has the components a and b like "a/b" but another separator word. comparewith
    // tells the two apart, while match looks past the words and finds them equal from either side.
    const path_t sys(text(""), text("a\\b"), text("\\"), text("."), text(".."));
    EXPECT_NE(sys.comparewith(sp("a/b")), bias_t(cmp_eq));
    EXPECT_EQ(sys.match(sp("a/b")), bias_t(cmp_eq));
    EXPECT_EQ(sp("a/b").match(sys), bias_t(cmp_eq));
    const path_t self = sp("x");
    EXPECT_EQ(self.comparewith(self), bias_t(cmp_eq));
}

TEST(Paths, NativeNamesAreWholeTextOrNothing)
{
    const char16_t wide[] = u"/d\u00e9j\u00e0";
    // These two arrays have no closing zero, so the rows below pass their sizes. For this one the
    // size also carries the text past its inner zero.
    const char withzero[] = {'/', 'a', 0, '/', 'b'};
    // 0xC3 opens a two-byte UTF-8 sequence, and 'x' is not a byte that can continue it.
    const char badutf8[] = {'/', char(0xC3), 'x'};
    struct row {
        string_t in;
        std::string want;
        const char* why;
    };
    const std::vector<row> rows{
        {text("/tmp/x"), "/tmp/x", "one-byte text is UTF-8 already"},
        {string_t(strhdl_t(wide, 2, 0)), "/d\xc3\xa9j\xc3\xa0", "two-byte text converts"},
        {string_t(strhdl_t(withzero, 1, sizeof withzero)), "", "a zero would cut the name short at the system"},
        {string_t(strhdl_t(badutf8, 1, sizeof badutf8)), "", "bytes that are not UTF-8"},
        {string_t(), "", "empty"},
    };
    for (const row& r : rows)
        EXPECT_EQ(nativeof(r.in), r.want) << r.why;
}

TEST(Paths, SerializedFormIsPinned)
{
    const path_t p = sp("C:/a");
    packetbuf_t pb(bo_big);
    ASSERT_TRUE(p.serialize(pb, true));
    // Each string is a word with the character width, a word with the length in bytes, and then
    // the bytes. The cut has two characters of two bytes and so a length of 4. The packet's words
    // are big-endian, but the two-byte characters keep their low byte first. The whole form is 10
    // + 10 + 12 + 10 + 10 = 52 bytes.
    const bytes_t golden = hex("00000001 00000002 2f61"         // track "/a", 1-byte characters
                               "00000002 00000002 2e00"         // dot
                               "00000002 00000004 2e002e00"     // cut
                               "00000002 00000002 2f00"         // sep
                               "00000001 00000002 433a");       // hive "C:"
    EXPECT_EQ(bytesof(pb), golden);
    packetbuf_t refused(bo_big);
    // Without the flag the call is refused before a single byte goes into the packet.
    EXPECT_FALSE(p.serialize(refused, false));
    EXPECT_EQ(refused.getsize(), 0u);

    const packetbuf_t in = bigbuf(golden);
    // Each part differs from the stored one, so a string that the reading leaves untouched shows
    // up in the checks below.
    path_t back(text("x"), text("y"), text("|"), text("~"), text("^"));
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(in, pos));
    EXPECT_EQ(pos, golden.size());
    EXPECT_EQ(plain(back.getfulltext()), "C:/a");
    EXPECT_TRUE(back.hastraits(p));
    EXPECT_EQ(back.comparewith(p), bias_t(cmp_eq));

    // Every cut short form is refused and keeps the hive and words.
    for (size_t n = 0; n < golden.size(); ++n) {
        path_t q(text("H:"), text("t"), text("|"), text("~"), text("^"));
        xword_t at = 0;
        EXPECT_FALSE(q.deserialize(bigbuf(bytes_t(golden.begin(), golden.begin() + n)), at)) << n;
        // The hive comes last in the form, so a cut near the end lets the dot, cut and separator
        // be read whole. They still must not be taken over until the hive has been read too.
        EXPECT_EQ(plain(q.gethive()), "H:") << n;
        EXPECT_EQ(plain(q.getsep()), "|") << n;
    }
    // A mutated form is read or refused, never read past its end.
    for (size_t i = 0; i < golden.size(); ++i) {
        // Each of the 52 bytes takes the three values in turn, so widths, lengths and characters
        // are all hit. An 0xFF in the top byte of a length turns 2 into 0xFF000002, far beyond the
        // data.
        for (word1_t v : {word1_t(0x00), word1_t(0x05), word1_t(0xFF)}) {
            bytes_t m = golden;
            m[i] = v;
            path_t q;
            xword_t at = 0;
            bool read = false;
            // codeof gives 0 when nothing was thrown, so a changed form may be accepted, refused
            // or answered with a bounds error, and another error code fails the test.
            const xword_t code = codeof([&] { read = q.deserialize(bigbuf(m), at); });
            EXPECT_TRUE(code == 0 || code == err::bounds) << i;
            if (read) {
                // A reading that succeeds may stop early, but its position must not pass the end
                // of the data.
                EXPECT_LE(at, m.size()) << i;
            }
        }
    }
}

} // namespace brm
