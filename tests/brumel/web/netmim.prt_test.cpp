// Tests of MIME parts and part trees: the boundary of a content type,
// multipart bodies parsed into trees (fields, delimiters with trailing
// text, LF-only lines, prolog and epilog, body-less parts, folded and
// doubled headers, nested multiparts, bodies cut short), the bounds, the
// part files byte for byte, written headers and texts, searches, counts
// and paths, copies of parts, and bodies cut and mutated at random.
#include "brumel/web/netmim.h"
#include "support/common.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <random>
#include <string>
#include <vector>

// Not every system's headers declare this variable, so the program does. It stands outside the
// namespaces because inside them it would be a different variable from the C library's.
// posix_spawn() gets it, so that curl runs in the test's own environment.
extern char** environ;

namespace brm {
namespace {

// A temporary stream holding the bytes, at its start.
class input_t : public streak_t {
public:
    // Failures are reported with EXPECT because the ASSERT macros return from the function and
    // cannot stand in a constructor. The rewind at the end matters: without it a reader would
    // begin behind the bytes just written.
    explicit input_t(const std::string& bytes) : streak_t(512)
    {
        EXPECT_TRUE(setioflags(io_trash, true));
        EXPECT_TRUE(createtempfile());
        ucard_t n = bytes.size();
        // An empty input, as in the cut at 0, is a file that nothing was written to.
        if (n != 0) {
            EXPECT_TRUE(writeblk(buffer_t(bytes.data(), xword_t(n)), n));
        }
        EXPECT_TRUE(rewind());
    }
};

// What a stream holds from its position to its end.
std::string rest(streak_t& s)
{
    std::string out;
    for (;;) {
        buffer_t b;
        // n goes in as the most bytes wanted and comes back as the bytes got. A short block is not
        // taken for the end: the loop runs until a read fails or gives 0, so 10000 bytes need at
        // least three reads.
        ucard_t n = 4096;
        if (!s.readbuf(b, n) || n == 0)
            return out;
        out.append(reinterpret_cast<const char*>(b.gethdl()), size_t(n));
    }
}

std::string all(const mimepart_t& part)
{
    // Works on a copy, since reading moves the position and the part in the tree is const. After
    // the rewind the copy gives the whole part file: header lines, blank line and body.
    mimepart_t copy(part);
    EXPECT_TRUE(copy.rewind());
    return rest(copy);
}

std::string body(const mimepart_t& part)
{
    // No rewind here: the parse leaves a part standing at the first byte of its body, and a copy
    // takes over that position. Once the part itself has been moved, this would give something
    // else.
    mimepart_t copy(part);
    return rest(copy);
}

// children holds positions into tree, in the order of the body, and is of use only together with
// it. It is filled after a failed parse too, because the parts made so far stay.
struct parsed_s {
    bool ok = false;
    mime_t tree;
    std::vector<pos_t> children;
};

parsed_s parse(const std::string& contype, const std::string& bytes, const mimebounds_t& bounds = mimebounds_t())
{
    parsed_s p;
    // The input goes when this function returns, so tests that read parts afterwards also show
    // that a part does not lean on the input stream.
    input_t in(bytes);
    // The bounds have to be in place before the parse that they limit.
    p.tree.setbounds(bounds);
    p.ok = p.tree.parse(text(contype), in);
    if (!p.tree.isempty())
        for (pos_t c = p.tree.down(p.tree.getroot()); c.isnotnil(); c = p.tree.next(c))
            p.children.push_back(c);
    return p;
}

const char* const formtype = "multipart/form-data; boundary=XyZ";

std::string binaryfile()
{
    // The length is given because the literal holds zero bytes, at which a plain conversion would
    // stop. The lines are near misses of the delimiter "--XyZ": one dash short, a blank in front,
    // dashes without a boundary.
    std::string b("\x00\x01\r\n-XyZ\r\n --XyZ\r\n--\x00\xff\r\n\r\r\n", 28);
    // The content ends in a line end and two dashes, so the real delimiter follows directly on
    // something that looks like its own beginning.
    b += std::string("\r\n--", 4);
    return b;
}

std::string threefields()
{
    // The line end before a delimiter belongs to the delimiter, so the bodies to expect are "one",
    // the 32 bytes of binaryfile() and "three". The closing line is 9 bytes long, which the test
    // with cut bodies counts on.
    return "--XyZ\r\n"
           "Content-Disposition: form-data; name=\"a\"\r\n"
           "\r\n"
           "one\r\n"
           "--XyZ\r\n"
           "Content-Disposition: form-data; name=\"file\"; filename=\"x.bin\"\r\n"
           "Content-Type: application/octet-stream\r\n"
           "\r\n" +
           binaryfile() +
           "\r\n"
           "--XyZ\r\n"
           "Content-Disposition: form-data; name=\"c\"\r\n"
           "\r\n"
           "three\r\n"
           "--XyZ--\r\n";
}

TEST(MimeTrees, BoundaryOfAContentType)
{
    // The rows fix these rules: the type must begin with "multipart" in lower case; the
    // parameter's name may have capitals, but its "=" must follow at once; blanks after the "="
    // and the quotes are dropped; the first "=" splits, so "a=b" is a whole boundary. Without a
    // boundary the result is empty.
    struct row_s {
        const char* contype;
        const char* boundary;
    } rows[] = {
        {"multipart/form-data; boundary=XyZ", "XyZ"},
        {"multipart/mixed; charset=x; BOUNDARY=\"b c\"", "b c"},
        {"multipart/mixed;boundary= \"q\" ;x=1", "q"},
        {"multipart/mixed; Boundary=a=b", "a=b"},
        {"multipart/mixed; boundary =b", ""},
        {"multipart/mixed; boundary", ""},
        {"multipart/mixed", ""},
        {"Multipart/mixed; boundary=b", ""},
        {" multipart/mixed; boundary=b", ""},
        {"text/plain; boundary=b", ""},
        {"", ""},
    };
    for (const row_s& r : rows)
        EXPECT_EQ(plain(mime_t::parse(text(r.contype))), r.boundary) << r.contype;
}

TEST(MimeTrees, AFormWithThreeFields)
{
    parsed_s p = parse(formtype, threefields());
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.children.size(), 3u);
    const char* names[] = {"a", "file", "c"};
    const std::string bodies[] = {"one", binaryfile(), "three"};
    for (size_t i = 0; i < 3; ++i) {
        const mimepart_t& part = p.tree.getpart(p.children[i], 0);
        EXPECT_FALSE(part.isbad()) << i;
        EXPECT_FALSE(part.isbodyless()) << i;
        // The stored value keeps the blank that followed the colon, hence the one in front of
        // form-data.
        const std::string disposition = std::string(" form-data; name=\"") + names[i] + "\"";
        // Just the beginning is compared, because the value of the file field goes on with its
        // filename.
        EXPECT_EQ(plain(part.gethdrvalue(mh_disposition)).substr(0, disposition.size()), disposition) << i;
        EXPECT_EQ(body(part), bodies[i]) << i;
    }
    const mimepart_t& file = p.tree.getpart(p.children[1], 0);
    EXPECT_EQ(plain(file.gethdrvalue(mh_type)), " application/octet-stream");
    EXPECT_EQ(file.gethdrcount(), 2u);
    EXPECT_EQ(all(file), "Content-Disposition: form-data; name=\"file\"; filename=\"x.bin\"\r\n"
                         "Content-Type: application/octet-stream\r\n\r\n" +
                             binaryfile())
        << "the file holds the raw header lines, the blank line and the body";
    // The root has no headers of its own, since the content type came as an argument. It is where
    // text before the first and after the last delimiter is kept, and this form has neither.
    const mimepart_t& root = p.tree.getpart(p.tree.getroot(), 0);
    EXPECT_EQ(root.gethdrcount(), 0u);
    EXPECT_TRUE(root.getprolog().isempty());
    EXPECT_TRUE(root.getepilog().isempty());
}

TEST(MimeTrees, ShapesOfMultipartBodies)
{
    // Many rows rest on one rule: a line that begins with "--b" is a delimiter, whatever follows.
    // So "--bx" starts another part, and "--b--" as the very first line starts one instead of
    // closing, which then runs out of input.
    struct row_s {
        const char* why;
        std::string bytes;
        bool ok;
        // For rows that fail, the number of entries is checked but not their texts.
        std::vector<std::string> bodies;
        std::string prolog;
        std::string epilog;
    } rows[] = {
        {"a delimiter with text after the boundary", "--b  junk\r\n\r\nx\r\n--b\tmore\r\n\r\ny\r\n--b--\r\n", true,
         {"x", "y"}, "", ""},
        {"a closing delimiter with text after it", "--b\r\n\r\nx\r\n--b--trailer\r\nafter\r\n", true, {"x"}, "",
         "after\r\n"},
        {"LF-only lines keep every body byte", "--b\nH: v\n\nxyz\n--b\n\nline1\nline2\n--b--\n", true,
         {"xyz", "line1\nline2"}, "", ""},
        {"prolog and epilog", "preamble\r\nmore\r\n--b\r\n\r\nbody\r\n--b--\r\nepilogue\r\nend", true, {"body"},
         "preamble\r\nmore\r\n", "epilogue\r\nend"},
        {"an empty body right after the blank line loses nothing", "--b\r\nH: v\r\n\r\n--b--", true, {""}, "", ""},
        {"a body that ends in a lone CR keeps it", "--b\r\n\r\nab\r\r\n--b--\r\n", true, {"ab\r"}, "", ""},
        {"a line that merely begins with the delimiter is one", "--b\r\n\r\n--bx\r\n--b--\r\n", true,
         {"", ""}, "", ""},
        {"a header line without a name", "--b\r\n: v\r\n\r\nx\r\n--b--\r\n", true, {"x"}, "", ""},
        {"a continuation line with no header before it", "--b\r\n  v\r\n\r\nx\r\n--b--\r\n", true, {"x"}, "",
         ""},
        {"no delimiter at all: everything is prolog", "just text\r\n-b\r\n", true, {}, "just text\r\n-b\r\n", ""},
        {"an empty body", "", true, {}, "", ""},
        {"the closing delimiter first starts a part that fails", "--b--\r\n", false, {""}, "", ""},
        {"the input ends inside a body", "--b\r\n\r\nabc", false, {""}, "", ""},
        {"the input ends inside the headers", "--b\r\nH: v\r\n", false, {""}, "", ""},
        {"parts before a failed one stay", "--b\r\n\r\nok\r\n--b\r\n\r\ncut", false, {"ok", ""}, "", ""},
    };
    for (const row_s& r : rows) {
        parsed_s p = parse("multipart/mixed; boundary=b", r.bytes);
        EXPECT_EQ(p.ok, r.ok) << r.why;
        ASSERT_EQ(p.children.size(), r.bodies.size()) << r.why;
        for (size_t i = 0; r.ok && i < r.bodies.size(); ++i)
            EXPECT_EQ(body(p.tree.getpart(p.children[i], 0)), r.bodies[i]) << r.why << ", part " << i;
        if (!r.ok) {
            // A failed parse leaves the part it was working on as the last child, marked bad. The
            // parts before it stay in the tree.
            EXPECT_TRUE(p.tree.getpart(p.children.back(), 0).isbad()) << r.why;
            EXPECT_EQ(p.tree.getpart(p.children.back(), 0).gethdrcount(), 0u) << r.why << ": headers purged";
            continue;
        }
        const mimepart_t& root = p.tree.getpart(p.tree.getroot(), 0);
        EXPECT_EQ(plain(root.getprolog()), r.prolog) << r.why;
        EXPECT_EQ(plain(root.getepilog()), r.epilog) << r.why;
    }
}

TEST(MimeTrees, ContentTypesWithoutBoundaryLeaveTheTree)
{
    for (const char* contype : {"text/plain", "multipart/mixed; boundary =b", "multipart/mixed"}) {
        // The tree is built with a root in it, so a refused parse can be told from one that began:
        // a part added from the input would raise the count above 1.
        mime_t tree(1, 4, mime_t().makepart(), 0);
        // The input is well formed for the boundary "b", so the refusal has to come from the
        // content type.
        input_t in("--b\r\n\r\nx\r\n--b--\r\n");
        EXPECT_FALSE(tree.parse(text(contype), in)) << contype;
        EXPECT_EQ(tree.countnodes(), 1u) << contype;
    }
}

TEST(MimeTrees, BodylessPartsAndHeaders)
{
    // The first part runs into the next delimiter without a blank line, which makes it body-less
    // but not bad. The second collects the odd header forms: folded lines, a name given twice in
    // different case, a line without a colon and an empty value.
    parsed_s p = parse("multipart/mixed; boundary=b",
                       "--b\r\n"
                       "Content-ID: <one>\r\n"
                       "--b\r\n"
                       "X-Folded: first\r\n"
                       "  second\r\n"
                       "\tthird\r\n"
                       "Content-Type: text/plain;\r\n"
                       "CONTENT-TYPE: charset=x\r\n"
                       "NoColon\r\n"
                       "X-Empty:\r\n"
                       "\r\n"
                       "body\r\n"
                       "--b--\r\n");
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.children.size(), 2u);
    const mimepart_t& bare = p.tree.getpart(p.children[0], 0);
    EXPECT_TRUE(bare.isbodyless());
    EXPECT_FALSE(bare.isbad());
    EXPECT_EQ(plain(bare.getid()), " <one>");
    EXPECT_EQ(all(bare), "Content-ID: <one>") << "the line end before the delimiter is the delimiter's";

    const mimepart_t& part = p.tree.getpart(p.children[1], 0);
    EXPECT_FALSE(part.isbodyless());
    // A continuation line is added with its own leading blanks but without the line end: " first",
    // "  second" and a tab with "third" become one value.
    EXPECT_EQ(plain(part.gethdrvalue(text("x-folded"))), " first  second\tthird");
    // Names are put in lower case when stored, so both lines land under one name and " charset=x"
    // is added to " text/plain;".
    EXPECT_EQ(plain(part.gethdrvalue(mh_type)), " text/plain; charset=x");
    EXPECT_EQ(plain(part.gethdrvalue(text("X-Folded"))), "") << "names are matched exactly";
    // An empty value alone does not show that the name was stored; the "nocolon:" line written
    // below does.
    EXPECT_EQ(plain(part.gethdrvalue(text("nocolon"))), "");
    EXPECT_EQ(body(part), "body");

    mimepart_t out;
    ASSERT_TRUE(out.setioflags(filer_t::io_trash, true));
    ASSERT_TRUE(out.createtempfile());
    mimepart_t copy(part);
    out = copy;
    // Without going to 0 and truncating there, bytes of the old part would still be in the file
    // and would be read back with the written headers.
    ASSERT_TRUE(out.fseek(0));
    ASSERT_TRUE(out.truncate());
    // With false a blank line ends the header block. The next test passes true and gets none.
    ASSERT_TRUE(out.writeheaders(false));
    ASSERT_TRUE(out.rewind());
    EXPECT_EQ(rest(out), "content-type: text/plain; charset=x\r\n"
                         "nocolon:\r\n"
                         "x-empty:\r\n"
                         "x-folded: first  second\tthird\r\n"
                         "\r\n")
        << "ascending names, one line each, values as stored";
}

TEST(MimeTrees, WrittenHeadersAndTexts)
{
    mimepart_t part;
    ASSERT_TRUE(part.setioflags(filer_t::io_trash, true));
    ASSERT_TRUE(part.createtempfile());
    // The caller supplies the blank in front: writeheaders() puts the value straight after the
    // colon, so without it the line would read "content-type:text/plain".
    EXPECT_TRUE(part.sethdrvalue(mh_type, text(" text/plain"), false));
    EXPECT_TRUE(part.sethdrvalue(mh_encoding, text(" base64"), false));
    EXPECT_TRUE(part.sethdrvalue(mh_id, text(" <a>"), false));
    EXPECT_TRUE(part.sethdrvalue(mh_id, text("<b>"), true));
    EXPECT_EQ(plain(part.getid()), " <a><b>") << "values under one name are joined in order";
    EXPECT_TRUE(part.removehdr(mh_encoding));
    // The result tells whether there was something to remove; no version was set.
    EXPECT_FALSE(part.removehdr(mh_version));
    ASSERT_TRUE(part.writeheaders(true));
    // With true the text is encoded on writing: the five bytes of "Hi!" and CR LF become the eight
    // characters SGkhDQo= and a line end.
    ASSERT_TRUE(part.writetext(mimetext_t(text("Hi!\r\n"), me_base64, true)));
    // With false the text counts as encoded already and goes out unchanged. The next call does
    // encode and turns even the printable "A" into =41, so both writes leave the same three
    // characters.
    ASSERT_TRUE(part.writetext(mimetext_t(text("=41"), me_qprint, false)));
    ASSERT_TRUE(part.writetext(mimetext_t(text("A"), me_qprint, true)));
    ASSERT_TRUE(part.rewind());
    EXPECT_EQ(rest(part), "content-id: <a><b>\r\n"
                          "content-type: text/plain\r\n"
                          "SGkhDQo=\r\n"
                          "=41=41");
    ASSERT_TRUE(part.seektobody() == false) << "no line is exactly CR LF";
    EXPECT_TRUE(part.removehdrs());
    EXPECT_EQ(part.gethdrcount(), 0u);

    // Valid ids run from 1 to 6. Both neighbours throw, and so does a look-up through a part with
    // 9.
    EXPECT_EQ(codeof([] { mimepart_t::gethdrname(0); }), 0x80000005u);
    EXPECT_EQ(codeof([] { mimepart_t::gethdrname(7); }), 0x80000005u);
    EXPECT_EQ(codeof([&] { part.gethdrvalue(xword_t(9)); }), 0x80000005u);
    const char* names[] = {"content-id",   "content-description", "mime-version",
                           "content-type", "content-disposition", "content-transfer-encoding"};
    for (xword_t id = 1; id <= 6; ++id) {
        EXPECT_EQ(plain(mimepart_t::gethdrname(id)), names[id - 1]);
        EXPECT_EQ(mimepart_t::gethdrname(id).getwidth(), 2u);
    }
}

TEST(MimeTrees, SeekingToTheBody)
{
    // seektobody() looks for a line of exactly CR LF and stops behind it, here after 6 + 2 = 8
    // bytes. The second input has the same content with bare line feeds.
    parsed_s crlf = parse("multipart/mixed; boundary=b", "--b\r\nA: 1\r\n\r\nxy\r\n--b--\r\n");
    parsed_s lf = parse("multipart/mixed; boundary=b", "--b\nA: 1\n\nxy\n--b--\n");
    ASSERT_TRUE(crlf.ok && lf.ok);
    mimepart_t a(crlf.tree.getpart(crlf.children[0], 0));
    ASSERT_TRUE(a.seektobody());
    EXPECT_EQ(rest(a), "xy");
    // The read before this went to the end; the seek leads back to the first header line.
    ASSERT_TRUE(a.seektohdrs());
    EXPECT_EQ(rest(a), "A: 1\r\n\r\nxy");
    mimepart_t b(lf.tree.getpart(lf.children[0], 0));
    EXPECT_FALSE(b.seektobody()) << "LF-only lines have no line that is exactly CR LF";
    // The body can still be read, since body() uses the position left by the parse and searches
    // for no blank line.
    EXPECT_EQ(body(lf.tree.getpart(lf.children[0], 0)), "xy");
}

TEST(MimeTrees, NestedMultiparts)
{
    // The nested content type has no blank after its colon. A value is stored with that blank, and
    // a type that begins with one gives no boundary, so with it the holder would be taken for a
    // plain part, as the end of this test shows.
    const std::string nested = "--out\r\n"
                               "Content-ID: <a>\r\n\r\n"
                               "A\r\n"
                               "--out\r\n"
                               "Content-ID: <n>\r\n"
                               "Content-Type:multipart/mixed; boundary=in\r\n\r\n"
                               "inner prolog\r\n"
                               "--in\r\n"
                               "Content-ID: <x>\r\n\r\n"
                               "X\r\n"
                               "--in\r\n"
                               "Content-ID: <y>\r\n\r\n"
                               "Y\r\n"
                               "--in--\r\n"
                               "inner epilog\r\n"
                               "--out\r\n"
                               "Content-ID: <c>\r\n\r\n"
                               "C\r\n"
                               "--out--\r\n";
    parsed_s p = parse("multipart/mixed; boundary=out", nested);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.children.size(), 3u);
    const pos_t n = p.children[1];
    const mimepart_t& holder = p.tree.getpart(n, 0);
    // Text around the inner parts is kept with the part that holds them, not with the root.
    EXPECT_EQ(plain(holder.getprolog()), "inner prolog\r\n");
    EXPECT_EQ(plain(holder.getepilog()), "inner epilog\r\n");
    // What came in the holder's body went to its prolog, its children and its epilog, so it has no
    // bytes of its own to read.
    EXPECT_EQ(body(holder), "");
    // countdown() includes the part it starts from: the holder and its two children make 3.
    ASSERT_EQ(p.tree.countdown(n, 1), 3u);
    EXPECT_EQ(body(p.tree.getpart(p.tree.down(n), 0)), "X");
    // down() gives the first child and downl() the last.
    EXPECT_EQ(body(p.tree.getpart(p.tree.downl(n), 0)), "Y");
    EXPECT_EQ(body(p.tree.getpart(p.children[2], 0)), "C");

    // A search by id compares the whole stored value, so "<c>" without the blank finds nothing
    // while " <c>" finds the part.
    struct find_s {
        const char* id;
        pos_t want;
    } finds[] = {
        {" <y>", p.tree.downl(n)}, {" <c>", p.children[2]}, {"<c>", pos_t::nil()}, {" <z>", pos_t::nil()}};
    for (const find_s& f : finds) {
        poslot_t found;
        EXPECT_EQ(p.tree.findpart(p.tree.getroot(), text(f.id), found), f.want.isnotnil()) << f.id;
        if (f.want.isnotnil()) {
            EXPECT_EQ(found.getpos(), f.want) << f.id;
        }
    }

    // An inner boundary that begins with the outer one: the innermost
    // delimiter is tried first.
    parsed_s prefix = parse("multipart/mixed; boundary=o",
                            "--o\r\nContent-Type:multipart/mixed; boundary=oo\r\n\r\n"
                            "--oo\r\n\r\nX\r\n--oo--\r\n--o--\r\n");
    ASSERT_TRUE(prefix.ok);
    ASSERT_EQ(prefix.children.size(), 1u);
    // The holder and its one inner part. With the outer delimiter tried first, the line "--oo"
    // would have matched "--o" and ended the holder.
    ASSERT_EQ(prefix.tree.countdown(prefix.children[0], 1), 2u);
    EXPECT_EQ(body(prefix.tree.getpart(prefix.tree.down(prefix.children[0]), 0)), "X");

    // With the usual blank after the colon the nested body is read as a
    // leaf holding the inner delimiters.
    std::string leaf = nested;
    // The 13 characters of "Content-Type:" are replaced by the same text and a blank, so nothing
    // else differs from the body above.
    leaf.replace(leaf.find("Content-Type:multipart"), 13, "Content-Type: ");
    parsed_s q = parse("multipart/mixed; boundary=out", leaf);
    ASSERT_TRUE(q.ok);
    ASSERT_EQ(q.children.size(), 3u);
    EXPECT_TRUE(q.tree.isleaf(q.children[1]));
    EXPECT_EQ(body(q.tree.getpart(q.children[1], 0)).substr(0, 20), "inner prolog\r\n--in\r\n");
}

TEST(MimeTrees, AnOpenNestedMultipartEndsAtItsParentsDelimiter)
{
    // In these rows the outer delimiter comes while the nested multipart is still open: inside a
    // part, before its first delimiter, or after its closing one. It then ends the nested level
    // and counts for the parent, and the parse succeeds.
    const struct row_s {
        const char* why;
        std::string bytes;
        std::vector<std::string> inner;
        std::vector<std::string> outer;
    } rows[] = {
        {"inside a part",
         "--out\r\nContent-Type:multipart/mixed; boundary=in\r\n\r\n--in\r\n\r\nX\r\n--out\r\n\r\nC\r\n--out--\r\n",
         {"X"},
         {"", "C"}},
        {"in the nested prolog",
         "--out\r\nContent-Type:multipart/mixed; boundary=in\r\n\r\nno parts\r\n--out\r\n\r\nC\r\n--out--\r\n",
         {},
         {"", "C"}},
        {"in the nested epilog",
         "--out\r\nContent-Type:multipart/mixed; boundary=in\r\n\r\n--in\r\n\r\nX\r\n--in--\r\n--out--\r\n",
         {"X"},
         {""}},
    };
    for (const row_s& r : rows) {
        parsed_s p = parse("multipart/mixed; boundary=out", r.bytes);
        ASSERT_TRUE(p.ok) << r.why;
        ASSERT_EQ(p.children.size(), r.outer.size()) << r.why;
        // Starts at 1, because the first outer part is the holder, which is checked through its
        // children below.
        for (size_t i = 1; i < r.outer.size(); ++i)
            EXPECT_EQ(body(p.tree.getpart(p.children[i], 0)), r.outer[i]) << r.why;
        const pos_t n = p.children[0];
        // One is taken off for the holder, which countdown() includes.
        ASSERT_EQ(p.tree.countdown(n, 1) - 1, r.inner.size()) << r.why;
        size_t i = 0;
        for (pos_t c = p.tree.down(n); c.isnotnil(); c = p.tree.next(c), ++i)
            EXPECT_EQ(body(p.tree.getpart(c, 0)), r.inner[i]) << r.why;
    }
}

std::string manyparts(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += "--b\r\n\r\n" + std::to_string(i) + "\r\n";
    return s + "--b--\r\n";
}

std::string nestedlevels(size_t levels)
{
    std::string open, close;
    // Each round opens a part whose type names the next boundary. Closing lines go in front of
    // those already there, so that the innermost closes first: three levels end in --l3--, --l2--,
    // --l1--.
    for (size_t i = 1; i < levels; ++i) {
        open += "--l" + std::to_string(i) + "\r\nContent-Type:multipart/mixed; boundary=l" + std::to_string(i + 1) +
                "\r\n\r\n";
        close = "--l" + std::to_string(i) + "--\r\n" + close;
    }
    return open + "--l" + std::to_string(levels) + "\r\n\r\nleaf\r\n--l" + std::to_string(levels) + "--\r\n" + close;
}

std::string headerlines(size_t n)
{
    // n is the number of header lines proper; the delimiter and the blank line do not count
    // towards the bound, since 100 of these lines pass.
    std::string s = "--b\r\n";
    for (size_t i = 0; i < n; ++i)
        s += "X-" + std::to_string(i) + ": v\r\n";
    return s + "\r\nbody\r\n--b--\r\n";
}

TEST(MimeTrees, BoundsMakeTheParseFail)
{
    // Limits far below the defaults show that the parse goes by the bounds it is given. A bound is
    // the largest number allowed: 3 parts of 3 pass and 4 fail, and likewise for levels and header
    // lines.
    mimebounds_t small;
    small.parts = 3;
    small.depth = 2;
    small.hdrlines = 4;
    struct row_s {
        const char* why;
        std::string contype;
        std::string bytes;
        mimebounds_t bounds;
        bool ok;
    } rows[] = {
        {"1000 parts", "multipart/mixed; boundary=b", manyparts(1000), mimebounds_t(), true},
        {"1001 parts", "multipart/mixed; boundary=b", manyparts(1001), mimebounds_t(), false},
        {"3 parts of 3", "multipart/mixed; boundary=b", manyparts(3), small, true},
        {"4 parts of 3", "multipart/mixed; boundary=b", manyparts(4), small, false},
        {"8 levels", "multipart/mixed; boundary=l1", nestedlevels(8), mimebounds_t(), true},
        {"9 levels", "multipart/mixed; boundary=l1", nestedlevels(9), mimebounds_t(), false},
        {"2 levels of 2", "multipart/mixed; boundary=l1", nestedlevels(2), small, true},
        {"3 levels of 2", "multipart/mixed; boundary=l1", nestedlevels(3), small, false},
        {"100 header lines", "multipart/mixed; boundary=b", headerlines(100), mimebounds_t(), true},
        {"101 header lines", "multipart/mixed; boundary=b", headerlines(101), mimebounds_t(), false},
        {"4 header lines of 4", "multipart/mixed; boundary=b", headerlines(4), small, true},
        {"5 header lines of 4", "multipart/mixed; boundary=b", headerlines(5), small, false},
        {"a header line longer than a piece", "multipart/mixed; boundary=b",
         "--b\r\nX: " + std::string(mimectx_t::piecebytes, 'v') + "\r\n\r\nx\r\n--b--\r\n", mimebounds_t(), false},
    };
    // The row with the long header line fails because a header line has to fit into one piece,
    // whereas body lines may be longer, as the next test shows.
    for (const row_s& r : rows) {
        parsed_s p = parse(r.contype, r.bytes, r.bounds);
        EXPECT_EQ(p.ok, r.ok) << r.why;
    }
    // Eight boundaries make the root, seven nested holders and a leaf below the last: eight steps
    // down from the root.
    parsed_s deep = parse("multipart/mixed; boundary=l1", nestedlevels(8));
    EXPECT_EQ(deep.tree.getdepth(), 8u);
}

TEST(MimeTrees, LongLinesComeInPieces)
{
    // 17 bytes more than three pieces, so the text runs into a fourth piece and the "--b" put
    // behind it does not fall on the start of one.
    const std::string longline(3 * mimectx_t::piecebytes + 17, 'x');
    // To get this right the parser must know which pieces begin a line; a later piece taken for a
    // line of its own could yield a false delimiter.
    const std::string inner = longline + "--b\r\n" + longline;
    parsed_s p = parse("multipart/mixed; boundary=b",
                       "--b" + longline + "\r\n\r\n" + inner + "\r\n--b\r\n\r\nshort\r\n--b--" + longline + "\r\n");
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.children.size(), 2u);
    EXPECT_EQ(body(p.tree.getpart(p.children[0], 0)), inner)
        << "a delimiter inside a long line is no delimiter; the rest of a long delimiter line is dropped";
    EXPECT_EQ(body(p.tree.getpart(p.children[1], 0)), "short");
}

TEST(MimeTrees, FindingFormFields)
{
    const auto field = [](const char* name, const char* value) {
        return std::string("--XyZ\r\nContent-Disposition: form-data; name=\"") + name + "\"\r\n\r\n" + value + "\r\n";
    };
    // The near misses file2 and myfile come before the two fields named file, so a search content
    // with part of a name would give "two" or "mine". Of the two equal names the first in the body
    // must win.
    parsed_s p = parse(formtype, field("file2", "two") + field("myfile", "mine") + field("file", "first") +
                                     field("file", "second") + "--XyZ--\r\n");
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.children.size(), 4u);
    struct row_s {
        const char* name;
        bool found;
        const char* value;
    } rows[] = {{"file", true, "first"}, {"file2", true, "two"}, {"myfile", true, "mine"}, {"fil", false, ""}};
    for (const row_s& r : rows) {
        poslot_t at;
        // The text is looked for inside the value, which has a blank in front. The closing quote
        // keeps "file" from matching "file2", and the text up to the opening quote keeps it from
        // matching "myfile".
        const string_t wanted = text(std::string("form-data; name=\"") + r.name + "\"");
        ASSERT_EQ(p.tree.findpart(p.tree.getroot(), xword_t(mh_disposition), wanted, at), r.found) << r.name;
        if (r.found) {
            // Assigning from the tree brings the part's position along, so the read starts at the
            // body without a seek.
            mimepart_t copy;
            copy = p.tree.getpart(at.getpos(), at.getslot());
            EXPECT_EQ(rest(copy), r.value) << r.name;
        }
    }
    parsed_s q = parse(formtype, field("file2", "two") + field("myfile", "mine") + "--XyZ--\r\n");
    poslot_t at;
    EXPECT_FALSE(q.tree.findpart(q.tree.getroot(), xword_t(mh_disposition), text("form-data; name=\"file\""), at));
    EXPECT_FALSE(q.tree.findpart(q.tree.getroot(), text("content-disposition"), text("Form-Data"), at))
        << "case-sensitive";
    // Header ids start at 1, so 0 is an error and not a search without a result.
    EXPECT_EQ(codeof([&] { q.tree.findpart(q.tree.getroot(), xword_t(0), text("x"), at); }), 0x80000005u);

    const mimepart_t& mine = q.tree.getpart(q.children[1], 0);
    ASSERT_TRUE(q.tree.findpart(q.tree.getroot(), mine, at)) << "an element equal to the part";
    EXPECT_EQ(at.getpos(), q.tree.getroot()) << "parts compare by id: the root's empty id comes first";
}

TEST(MimeTrees, CountsAndPaths)
{
    // The ids have no blank after the colon, so that "a", "n", "x" and "c" can serve as names in
    // paths. The headers are 2 for a, 2 for n, 1 for x and 1 for c, 6 together.
    parsed_s p = parse("multipart/mixed; boundary=out",
                       "--out\r\nContent-ID:a\r\nX: 1\r\n\r\nA\r\n"
                       "--out\r\nContent-ID:n\r\nContent-Type:multipart/mixed; boundary=in\r\n\r\n"
                       "--in\r\nContent-ID:x\r\n\r\nX\r\n--in--\r\n"
                       "--out\r\nContent-ID:c\r\n\r\nC\r\n--out--\r\n");
    ASSERT_TRUE(p.ok);
    const pos_t root = p.tree.getroot(), a = p.children[0], n = p.children[1], c = p.children[2];
    const pos_t x = p.tree.down(n);
    // The selector's values add up: 1 counts nodes, 2 headers, 4 slots, so 3 gives 5 + 6 = 11. The
    // starting node is included: n with its two headers and x with its one make 3 + 2 = 5, and
    // from x upwards x, n and the root make 3.
    struct row_s {
        const char* why;
        xword_t got;
        xword_t want;
    } rows[] = {
        {"nodes", p.tree.count(1, tree_t::nolimit), 5},
        {"slots", p.tree.count(4, tree_t::nolimit), 5},
        {"headers", p.tree.count(2, tree_t::nolimit), 6},
        {"nodes and headers", p.tree.count(3, tree_t::nolimit), 11},
        {"down to one level", p.tree.count(1, 1), 4},
        {"one node", p.tree.countent(a, 3), 3},
        {"siblings", p.tree.countsib(n, 1), 3},
        {"descendants", p.tree.countdesce(n, 3, tree_t::nolimit), 5},
        {"ancestors", p.tree.countances(x, 1, 5), 3},
        {"no ancestors", p.tree.countances(x, 2, 0), 1},
        {"an empty tree", mime_t().count(1, tree_t::nolimit), 0},
    };
    for (const row_s& r : rows)
        EXPECT_EQ(r.got, r.want) << r.why;
    // A position that is not in the tree throws; it does not count as 0.
    EXPECT_NE(codeof([&] { p.tree.countent(pos_t(77, 77), 1); }), 0u);

    const std::string sep = plain(path_t::getstdsep());
    EXPECT_EQ(plain(p.tree.getnpath(n, x, 0).gettrack()), "n" + sep + "x");
    EXPECT_EQ(plain(p.tree.getnpath(root, x, 0).gettrack()), sep + sep + "n" + sep + "x")
        << "the root's id is empty, and a path from the root has a separator in front";
    EXPECT_EQ(plain(p.tree.getnpath(c, c, 0).gettrack()), "c");
    // A path begins with the name of the node it starts from: from n, "n/x" leads to x and "n" to
    // n itself. Starting from a, whose name is not n, gives nil.
    struct walk_s {
        pos_t top;
        const char* path;
        pos_t want;
    } walks[] = {
        {n, "n/x", x}, {n, "n", n}, {root, "/n/x", pos_t::nil()}, {a, "n/x", pos_t::nil()}, {n, "n/y", pos_t::nil()},
    };
    for (const walk_s& w : walks)
        EXPECT_EQ(p.tree.getpnode(w.top, path_t(text(w.path), true), 0), w.want) << w.path;
}

TEST(MimeTrees, CopiesOfPartsOutliveTheTree)
{
    // Declared outside the block so that it outlives the tree, the tree's copy and the subtree,
    // which all go at the closing brace.
    mimepart_t kept;
    {
        parsed_s p = parse(formtype, threefields());
        ASSERT_TRUE(p.ok);
        kept = p.tree.getpart(p.children[1], 0);
        // Nothing is read from this copy. It is there to be made and destroyed, which must not
        // take the part files from those still using them.
        mime_t copy(p.tree);
        mime_t sub = p.tree.subtree(p.children[2]);
        EXPECT_EQ(sub.countnodes(), 1u);
        EXPECT_EQ(body(sub.getpart(sub.getroot(), 0)), "three");
    }
    EXPECT_EQ(rest(kept), binaryfile()) << "the copy stands at the body and still reads the file";
    EXPECT_TRUE(kept.rewind());
    EXPECT_EQ(rest(kept).substr(0, 21), "Content-Disposition: ");
}

TEST(MimeTrees, APartThatCannotBeWrittenFailsTheParse)
{
    // Runs in the child process of EXPECT_EXIT, so the ignored signal and the lowered limit do not
    // reach the other tests. The exit code tells what went wrong: 1 when the large body parsed, 2
    // when the small one did not.
    const auto child = [] {
        // By default this signal ends the process when a write passes the file size limit. With it
        // ignored the write fails with an error, which parse() has to report as its own failure.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // Despite its name this keeps the soft limit found at the start. The hard one is left
        // alone, because a process may raise its soft limit again only up to that.
        const rlim_t hard = limit.rlim_cur;
        int code = 0;
        {
            // Scoped, so that the files go before the child ends.
            input_t bigin("--b\r\n\r\n" + std::string(20000, 'x') + "\r\n--b--\r\n");
            // Both inputs are written before the limit falls, since the large one has over 20000
            // bytes itself and would not fit under it.
            input_t smallin("--b\r\n\r\nxy\r\n--b--\r\n");
            // 1000 bytes lie between the two bodies: one of 20000 does not fit into a part file,
            // one of 2 does.
            limit.rlim_cur = 1000;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            mime_t a, b;
            const bool bigok = a.parse(text("multipart/mixed; boundary=b"), bigin);
            const bool smallok = b.parse(text("multipart/mixed; boundary=b"), smallin);
            limit.rlim_cur = hard;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            code = bigok ? 1 : !smallok ? 2 : 0;
        }
        // _Exit() runs no destructors, so the streams have to end with the block above.
        std::_Exit(code);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST(MimeTrees, ANilPartFromTheFactoryFailsTheParse)
{
    class nilparts_t : public mime_t {
    public:
        // parse() gets its parts from this method. A nil one must end the parse and not enter the
        // tree, where the root alone is then counted.
        mimepart_p makepart() override { return mimepart_p(); }
    };
    nilparts_t tree;
    input_t in(threefields());
    EXPECT_FALSE(tree.parse(text(formtype), in));
    EXPECT_EQ(tree.countnodes(), 1u);
}

TEST(MimeTrees, CutAndMutatedBodiesAreSurvived)
{
    const std::string whole = threefields();
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        parsed_s p = parse(formtype, whole.substr(0, cut));
        if (cut < whole.size() - 9) {
            // A cut below this length loses the whole closing line of 9 bytes, so the third field
            // cannot be complete. The test of the child count comes first because it guards the
            // index 2. For longer cuts it is enough that the parse returns.
            EXPECT_FALSE(p.ok && p.children.size() == 3 && !p.tree.getpart(p.children[2], 0).isbad() &&
                         body(p.tree.getpart(p.children[2], 0)) == "three")
                << "cut at " << cut;
        }
    }
    // A fixed seed gives the same 300 bodies on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    // Characters that delimiters and header lines are made of. About half the changes draw on
    // them, since random bytes alone would seldom build new structure. rng() % 7 leaves out the
    // terminating zero.
    const char alphabet[] = "-\r\n:X \t";
    for (int round = 0; round < 300; ++round) {
        std::string m = whole;
        for (int k = 0; k < 6; ++k)
            m[rng() % m.size()] = rng() % 2 ? alphabet[rng() % 7] : char(rng() & 0xFF);
        // No result is demanded of the parse, because a changed body can still be a proper one.
        // What must hold is that no part has more bytes than the input.
        parsed_s p = parse(formtype, m);
        for (const pos_t& c : p.children)
            EXPECT_LE(all(p.tree.getpart(c, 0)).size(), m.size());
    }
}

// One HTTP request taken from a client on a loopback port: its header
// block and its body, read up to the body's length, each wait bounded by a
// deadline; the client gets an empty answer.
class catcher_t {
public:
    // The zeroed address asks for port 0, which lets the system choose a free one, and
    // getsockname() reads it back. If a step fails, m_port stays 0, which the test checks for.
    catcher_t()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (m_listener >= 0 && ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
            ::listen(m_listener, 1) == 0 && ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~catcher_t()
    {
        if (m_listener >= 0)
            ::close(m_listener);
    }
    int port() const { return m_port; }

    bool take(std::string& head, std::string& body)
    {
        // One deadline covers all the waits together: poll() gets what is left of the 20 seconds,
        // so a slow client cannot gain time with each chunk.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const auto ready = [&](int fd) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            // A negative time-out would make poll() wait without end, so having no time left is
            // dealt with before the call.
            return left.count() > 0 && ::poll(&p, 1, int(left.count())) == 1;
        };
        if (!ready(m_listener))
            return false;
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0)
            return false;
        std::string got;
        // npos means that the header block is not complete yet; after that, want is the size of
        // the whole request.
        size_t want = std::string::npos;
        while (want == std::string::npos || got.size() < want) {
            char chunk[8192];
            if (!ready(fd))
                break;
            const ssize_t n = ::read(fd, chunk, sizeof(chunk));
            if (n <= 0)
                break;
            got.append(chunk, size_t(n));
            const size_t end = got.find("\r\n\r\n");
            if (want == std::string::npos && end != std::string::npos) {
                const size_t at = got.find("Content-Length: ");
                // 16 is the length of "Content-Length: ". With the header block ending at 200 and
                // a length of 3500, want is 200 + 4 + 3500 = 3704. If the field is missing, at is
                // npos, which is not below end, and the body counts as empty.
                want = end + 4 + (at < end ? std::stoul(got.substr(at + 16)) : 0);
            }
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        // Sent before the request is judged, so the client gets its answer after a short request
        // as well.
        const bool sent = ::write(fd, answer.data(), answer.size()) == ssize_t(answer.size());
        ::close(fd);
        if (want == std::string::npos || got.size() != want || !sent)
            return false;
        const size_t end = got.find("\r\n\r\n");
        // Keeps the line end of the last header line, by which headervalue() finds where that
        // value stops.
        head = got.substr(0, end + 2);
        body = got.substr(end + 4);
        return true;
    }

private:
    int m_listener = -1;
    int m_port = 0;
};

// A header's value in an HTTP header block, without the blank after the
// colon.
std::string headervalue(const std::string& head, const std::string& name)
{
    // The line end in front ties the name to the start of a line, so "Type" does not match inside
    // "Content-Type".
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return std::string();
    // 4 stands for the line end before the name and the colon and blank behind it.
    const size_t from = at + name.size() + 4;
    return head.substr(from, head.find("\r\n", from) - from);
}

TEST(MimeUploads, AFormSentByCurlParsesIntoItsFields)
{
    if (::access("/usr/bin/curl", X_OK) != 0)
        GTEST_SKIP() << "curl is not installed (.ci/deps installs it)";
    tempdir_t dir;
    ASSERT_TRUE(dir.ok());
    // The 18 is given because of the zero bytes. The loop then adds 3000 bytes that run through
    // all 256 values, since 7 and 256 have no common factor.
    std::string file("\x00\r\n--\r\n--x\x00\xff\r\n\n\r--", 18);
    for (int i = 0; i < 3000; ++i)
        file += char(i * 7 % 256);
    dir.write("up.bin", file);
    catcher_t catcher;
    ASSERT_NE(catcher.port(), 0);

    const std::string url = "http://127.0.0.1:" + std::to_string(catcher.port()) + "/upload";
    const std::string upload = "file=@" + dir.at("up.bin") + ";type=application/octet-stream";
    // "Expect:" without a value takes that header out of curl's request; with it, curl could wait
    // for an interim answer that catcher_t does not send. The value of second ends like the
    // beginning of a delimiter.
    std::vector<std::string> args = {"curl", "-s", "-m", "20", "-H", "Expect:", "-F", "first=one value",
                                     "-F", "second=2\r\n--", "-F", upload, "-o", "/dev/null", url};
    // posix_spawn() wants writable char pointers with a null one at the end. They point into args,
    // which must not change until the call is done.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, "/usr/bin/curl", nullptr, nullptr, argv.data(), environ), 0);
    std::string head, sent;
    // curl may connect before this call: the socket has been listening since catcher was made, so
    // the connection waits there.
    const bool taken = catcher.take(head, sent);
    // The child is waited for before taken is checked, so that a failed check does not leave it
    // behind.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    mime_t tree;
    input_t in(sent);
    // headervalue() drops the blank after the colon; with it, parse() would find no boundary.
    ASSERT_TRUE(tree.parse(text(headervalue(head, "Content-Type")), in)) << head;
    // The root and the three fields make 4.
    ASSERT_EQ(tree.countdown(tree.getroot(), 1), 4u);
    struct field_s {
        const char* name;
        std::string value;
    } fields[] = {{"first", "one value"}, {"second", "2\r\n--"}, {"file", file}};
    for (const field_s& f : fields) {
        poslot_t at;
        ASSERT_TRUE(tree.findpart(tree.getroot(), xword_t(mh_disposition),
                                  text(std::string("form-data; name=\"") + f.name + "\""), at))
            << f.name;
        mimepart_t part;
        part = tree.getpart(at.getpos(), at.getslot());
        EXPECT_EQ(rest(part), f.value) << f.name;
    }
    poslot_t at;
    // A piece from the middle of the value is enough to find the part.
    ASSERT_TRUE(tree.findpart(tree.getroot(), xword_t(mh_disposition), text("name=\"file\""), at));
    EXPECT_NE(plain(tree.getpart(at.getpos(), 0).gethdrvalue(mh_disposition)).find("filename=\"up.bin\""),
              std::string::npos);
}

} // namespace
} // namespace brm
