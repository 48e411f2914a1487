// Tests of the CGI header block and the CGI environment: the blocks the
// fields make, cookies, refused line breaks, the variable table, and the
// test CGI program run directly with a chosen environment and standard
// input and under a real CGI host (python3's http.server fed by curl).
#include "brumel/web/netcgi.h"

#include "brumel/sync/adtpss.h"
#include "brumel/sync/adtskt.h"
#include "brumel/platform/osproc.h"
#include "support/child.h"
#include "support/common.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace brm {

namespace {


using vars_t = std::vector<std::pair<std::string, std::string>>;

// The test CGI program's output, run with exactly these variables and
// this standard input.
std::string runcgi(const vars_t& vars, const std::string& input, const std::string& arg = "")
{
    // The environment has to be given before spawn, which starts the child with it. Both streams
    // are asked for, even when there is no input to send.
    program_t p(text(BRM_CGI_PROGRAM), text(arg));
    p.setenv(envof(vars));
    if (!p.spawn(sf_recv | sf_send))
        return "<no start>";
    if (!input.empty()) {
        xword_t n = xword_t(input.size());
        // The count sent is not checked, because some rows offer more than the program reads:
        // 100000 characters where it stops at 16384.
        p.sendbuf(buffer_t(input.data(), n), n);
    }
    // The output is read before the exit is awaited. In the other order, a child with more output
    // than its pipe holds would wait for a reader while this function waits for the child.
    std::string out = drain(p);
    p.awaitexit();
    return out;
}

// A program found on the search path, or empty.
std::string onpath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin";
    // Each turn takes the piece up to the next colon or the end. With "/bin:/usr/bin", 13
    // characters long, the pieces start at 0 and 5; the last one ends at 13, start becomes 14 and
    // the loop stops. The first executable match wins, as in a shell.
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string full = folders.substr(start, end - start) + "/" + name;
        if (::access(full.c_str(), X_OK) == 0)
            return full;
        start = end + 1;
    }
    return "";
}

const std::string htmlhead = "Content-Type: text/html\r\n\r\n";
const std::string tablehead = "<TABLE  WIDTH=\"100%\" BORDER=\"0\" CELLSPACING=\"2\" CELLPADDING=\"2\">";

// Nothing is escaped here, so callers must pass the name and value already in their HTML form.
std::string row(const std::string& name, const std::string& value)
{
    return "<TR><TD>" + name + "</TD><TD>" + value + "</TD></TR>";
}

} // namespace

TEST(CgiHeader, BlocksTheFieldsMake)
{
    cookie_t a;
    a.name = text("a");
    a.value = text("1");
    const struct {
        std::function<void(cgihdr_t&)> set;
        std::string block;
        const char* why;
    } rows[] = {
        {[](cgihdr_t&) {}, "Content-Type: text/html\r\n\r\n", "the default block"},
        {[&](cgihdr_t& h) {
             h.setpragma(text("no-cache"));
             h.setexpires(text("0"));
             h.setcode(404);
             h.setmimetype(text("text/plain"));
             h.addcookie(a);
         },
         "Pragma: no-cache\r\nExpires: 0\r\nStatus: 404\r\nContent-Type: text/plain\r\nSet-Cookie: a=1\r\n\r\n",
         "every line in its order"},
        {[&](cgihdr_t& h) {
             h.setpragma(text("no-cache"));
             h.setcode(200);
             h.setmimetype(text("text/plain"));
             h.addcookie(a);
             h.setlocation(text("/next?x=1"));
         },
         "Location: /next?x=1\r\nStatus: 301\r\n\r\n", "a location drops every other line"},
        {[](cgihdr_t& h) { h.setresponse(text("302 Found")); }, "Status: 302 Found\r\nContent-Type: text/html\r\n\r\n",
         "a response as given"},
    };
    for (const auto& r : rows) {
        cgihdr_t h;
        r.set(h);
        // A new header starts out dirty. Setters only record fields; update builds the text and
        // clears the mark, and retrieve returns the text last built, which is empty before the
        // first update.
        EXPECT_TRUE(h.isdirty()) << r.why;
        EXPECT_TRUE(h.retrieve().isempty()) << r.why << ": retrieve does not rebuild";
        ASSERT_TRUE(h.update()) << r.why;
        EXPECT_FALSE(h.isdirty()) << r.why;
        EXPECT_EQ(plain(h.retrieve()), r.block) << r.why;
    }
}

TEST(CgiHeader, CookieTextsAreEncodedPairs)
{
    const auto cookie = [](const char* name, const char* value, const char* path, const char* domain,
                           const char* expires, bool secure) {
        cookie_t c;
        c.name = text(name);
        c.value = text(value);
        c.path = text(path);
        c.domain = text(domain);
        c.expires = text(expires);
        c.secure = secure;
        return c;
    };
    // The attributes come out as expires, path, domain and secure, whatever the order they were
    // set in, and empty ones are left out. An empty value drops the equals sign too, so k stands
    // alone. In values, blank, semicolon and comma become %20, %3B and %2C, so they cannot end a
    // field early.
    const struct {
        cookie_t cookie;
        std::string line;
    } rows[] = {
        {cookie("id", "42", "/", "", "", true), "Set-Cookie: id=42;path=/;secure\r\n"},
        {cookie("k", "", "", "", "", false), "Set-Cookie: k\r\n"},
        {cookie("s", "a b;c", "", "example.org", "Thu, 01 Jan 1970", false),
         "Set-Cookie: s=a%20b%3Bc;expires=Thu%2C%2001%20Jan%201970;domain=example.org\r\n"},
    };
    for (const auto& r : rows) {
        cgihdr_t h;
        EXPECT_TRUE(h.addcookie(r.cookie).isnotnil());
        ASSERT_TRUE(h.update());
        EXPECT_EQ(plain(h.retrieve()), "Content-Type: text/html\r\n" + r.line + "\r\n");
    }
    // All the fields are filled in here so that each one yields an entry. The first entry bears
    // the cookie's own name, the others the attribute names, and their order is the order in which
    // the text is written.
    const environ_t env = cgihdr_t::getcookienv(cookie("id", "42", "/", "d", "e", true));
    std::vector<std::string> names;
    for (pos_t p = env.getlist().gethead(); p.isnotnil(); env.getlist().movenext(p, true))
        names.push_back(plain(env.getprop(p, 0).getname()));
    EXPECT_EQ(names, (std::vector<std::string>{"id", "expires", "path", "domain", "secure"}));
    cgihdr_t none;
    // An empty environment gives no cookie text, so nothing is added and the position returned is
    // nil.
    EXPECT_TRUE(none.addcookienv(environ_t()).isnil()) << "no text, no cookie";
    EXPECT_TRUE(none.isdirty());
}

TEST(CgiHeader, DeletingACookieLeavesTheOthers)
{
    cgihdr_t h;
    cookie_t first, second;
    first.name = text("first");
    second.name = text("second");
    second.value = text("2");
    // The position returned by addcookie is the handle for deletion. It is good for one delcookie;
    // a second try with it, or a nil position, gives false and raises nothing.
    const pos_t one = h.addcookie(first);
    h.addcookie(second);
    ASSERT_TRUE(h.update());
    EXPECT_TRUE(h.delcookie(one));
    EXPECT_TRUE(h.isdirty());
    EXPECT_FALSE(h.delcookie(one)) << "gone already";
    EXPECT_FALSE(h.delcookie(pos_t::nil()));
    // The deletion only marks the block dirty, so the old text would still be retrieved without
    // this second update.
    ASSERT_TRUE(h.update());
    EXPECT_EQ(plain(h.retrieve()), "Content-Type: text/html\r\nSet-Cookie: second=2\r\n\r\n");
}

TEST(CgiHeader, EverySetterMakesTheBlockDirty)
{
    const std::function<void(cgihdr_t&)> setters[] = {
        [](cgihdr_t& h) { h.setexpires(text("0")); },   [](cgihdr_t& h) { h.setlocation(text("/")); },
        [](cgihdr_t& h) { h.setresponse(text("200")); }, [](cgihdr_t& h) { h.setmimetype(text("a/b")); },
        [](cgihdr_t& h) { h.setpragma(text("p")); },     [](cgihdr_t& h) { h.setcode(500); },
    };
    for (const auto& set : setters) {
        cgihdr_t h;
        // A new header is dirty already, so it must be built first for the setter's effect to be
        // visible. The copy taken next keeps the built state to compare with.
        ASSERT_TRUE(h.update());
        const cgihdr_t built = h;
        set(h);
        EXPECT_TRUE(h.isdirty());
        EXPECT_FALSE(h == built) << "a dirty block is not the built one";
        // Equality does not look at the fields while both blocks are dirty: this header has a
        // changed field and the new one has none, yet they are equal. To compare contents, both
        // must be updated first.
        EXPECT_TRUE(h == cgihdr_t()) << "two dirty blocks compare equal";
    }
    cgihdr_t h;
    h.setcode(404);
    // setcode stores its number as the response text, so getresponse returns it without a reason
    // phrase.
    EXPECT_EQ(plain(h.getresponse()), "404");
}

TEST(CgiHeader, LineBreaksInAFieldWriteNothing)
{
    cgiweb_t web;
    // A line break in a field would begin a header line of its own, as the first row shows with a
    // second Set-Cookie. The whole block is refused, not just the field. The zero code in the last
    // row is refused in the same way.
    const struct {
        std::function<void(cgihdr_t&)> set;
        std::string wouldbe;
    } rows[] = {
        {[](cgihdr_t& h) { h.setlocation(text("/x\r\nSet-Cookie: evil=1")); },
         "Location: /x\r\nSet-Cookie: evil=1\r\nStatus: 301\r\n\r\n"},
        {[](cgihdr_t& h) { h.setpragma(text("a\nb")); }, "Pragma: a\nb\r\nContent-Type: text/html\r\n\r\n"},
        {[](cgihdr_t& h) { h.setmimetype(string_t(strhdl_t("t\0x", 1, 3))); },
         std::string("Content-Type: t\0x\r\n\r\n", 21)},
    };
    for (const auto& r : rows) {
        cgihdr_t h;
        r.set(h);
        EXPECT_FALSE(h.update());
        EXPECT_TRUE(h.isdirty());
        // writeto returns how many characters were left unwritten, so the full length of the block
        // means that nothing went out.
        EXPECT_EQ(h.writeto(web), r.wouldbe.size()) << "every character unwritten";
        EXPECT_TRUE(h.isdirty());
    }
}

TEST(CgiEnvironment, VariableNamesByKey)
{
    // The key 35 lies past the names and gives the same empty, unallocated text as ck_unknown, so
    // neither can be told from the other by name. The way back is therefore checked only for keys
    // that have a name.
    const struct {
        cgikey_t key;
        std::string name;
    } rows[] = {
        {ck_unknown, ""}, {ck_content_length, "CONTENT_LENGTH"}, {ck_query_string, "QUERY_STRING"},
        {ck_http_cookie, "HTTP_COOKIE"}, {ck_post_string, "POST_STRING"}, {cgikey_t(35), ""},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(plain(cgiweb_t::key2name(r.key)), r.name) << r.key;
        EXPECT_EQ(cgiweb_t::key2name(r.key).getwidth(), r.name.empty() ? 0u : 2u) << r.key;
        if (!r.name.empty()) {
            EXPECT_EQ(cgiweb_t::name2key(text(r.name)), r.key) << r.name;
        }
    }
    // Names that are not in the table give ck_unknown and raise nothing. The match is exact, so a
    // lower-case query_string is as unknown as an empty name.
    EXPECT_EQ(cgiweb_t::name2key(text("CGI_UNKNOWN")), ck_unknown);
    EXPECT_EQ(cgiweb_t::name2key(text("query_string")), ck_unknown);
    EXPECT_EQ(cgiweb_t::name2key(text("")), ck_unknown);
}

TEST(CgiEnvironment, VariablesAreReadAndChangedInPlace)
{
    ::setenv("DOCUMENT_ROOT", "/srv/www", 1);
    ::setenv("SCRIPT_FILENAME", "/srv/cgi/probe", 1);
    // The object takes its copy of the environment when it is made. The two variables are removed
    // straight afterwards, so the values read below can only come from that copy, and later tests
    // do not see them.
    cgiweb_t web;
    ::unsetenv("DOCUMENT_ROOT");
    ::unsetenv("SCRIPT_FILENAME");
    EXPECT_EQ(web.getpostlimit(), 16384u);
    EXPECT_EQ(plain(web.getdocroot()), "/srv/www");
    EXPECT_EQ(plain(web.getscriptpath()), "/srv/cgi/probe");
    EXPECT_TRUE(web.haskey(ck_post_string));
    EXPECT_TRUE(web.getkeyval(ck_post_string).isempty()) << "not a POST";
    EXPECT_TRUE(web.haskey(ck_unique_id));
    EXPECT_TRUE(web.getnameval(text("BRM_NO_SUCH_VARIABLE")).isempty());
    EXPECT_TRUE(web.findname(text("BRM_NO_SUCH_VARIABLE")).isnil());
    web.setkeyval(ck_unique_id, text("u-1"));
    EXPECT_EQ(plain(web.getkeyval(ck_unique_id)), "u-1");
    EXPECT_EQ(web.findvalue(text("u-1")), web.findkey(ck_unique_id));
    // A key is looked up by its variable name. Renaming the entry keeps its value and position,
    // but ck_unique_id no longer finds it.
    web.setnameat(web.findkey(ck_unique_id), text("RENAMED"));
    EXPECT_TRUE(web.hasname(text("RENAMED")));
    EXPECT_FALSE(web.haskey(ck_unique_id));
    // setnameval changes an existing variable and does not add one; a missing name raises an
    // error.
    EXPECT_NE(codeof([&] { web.setnameval(text("BRM_NO_SUCH_VARIABLE"), text("v")); }), 0u);
    cgiweb_t copy(web);
    EXPECT_TRUE(copy.hasname(text("RENAMED"))) << "a copy keeps the environment";
}

TEST(CgiEnvironment, TheProgramReadsItsRequest)
{
    const std::string big(100000, 'q');
    // In the GET row, "&&" loses its empty piece when the query is parsed and written back, and
    // the second cookie keeps the blank before its name. The POST limit cuts 100000 characters to
    // 16384, still one pair as there is no separator in them. The method is compared with case, so
    // "post" reads no input.
    const struct {
        vars_t vars;
        std::string input;
        std::vector<std::string> lines;
        const char* why;
    } rows[] = {
        {{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "a=1&&b=x%20y&c"}, {"HTTP_COOKIE", "a=1; b=2"}},
         "",
         {"post 0", "method GET", "query a=1&b=x%20y&c", "cookie [a]=1", "cookie [ b]=2", "postpairs 0"},
         "a GET: empty POST_STRING, query and cookie pairs"},
        {{{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "100000"}}, big, {"post 16384", "postpairs 1"},
         "a long POST reads the limit"},
        {{{"REQUEST_METHOD", "post"}, {"CONTENT_LENGTH", "5"}}, "x=1&y", {"post 0", "postpairs 0"},
         "a lower-case post reads nothing"},
        {{{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "5"}}, "x=1&y", {"post 5", "postpairs 2"},
         "the POST pairs"},
    };
    const std::string head = "Content-Type: text/plain\r\nSet-Cookie: id=42;path=/;secure\r\n\r\n";
    for (const auto& r : rows) {
        const std::string out = runcgi(r.vars, r.input);
        ASSERT_EQ(out.substr(0, head.size()), head) << r.why << "\n" << out;
        // Each line is sought with a break on both sides, so "post 5" cannot match the start of a
        // longer number. The break that ends the header serves the first line.
        for (const auto& line : r.lines)
            EXPECT_NE(out.find("\n" + line + "\n"), std::string::npos) << r.why << ": " << line << "\n" << out;
    }
}

TEST(CgiEnvironment, TheDumpIsAnEscapedTable)
{
    // The child gets only the variables of the row, yet its table ends with these two, both empty:
    // the environment object adds them when they are not given.
    const std::string extra = row("POST_STRING", "") + row("UNIQUE_ID", "");
    const struct {
        vars_t vars;
        std::string table;
    } rows[] = {
        {{{"A", "1"}}, row("A", "1")},
        {{{"A", "<b>"}}, row("A", "&lt;b&gt;")},
        {{{"Q", "\"x\" & y"}, {"<n>", "v"}}, row("Q", "&quot;x&quot; &amp; y") + row("&lt;n&gt;", "v")},
    };
    for (const auto& r : rows) {
        // Both ways of making the dump, written directly or returned as text, must give the same
        // characters, header included.
        const std::string want = htmlhead + tablehead + r.table + extra + "</TABLE>";
        EXPECT_EQ(runcgi(r.vars, "", "dump"), want);
        EXPECT_EQ(runcgi(r.vars, "", "getdump"), want);
    }
}

TEST(CgiEnvironment, TextIsReadFromInputAndWrittenEncoded)
{
    // The first number printed counts the characters read, before decoding: the last row reads 10
    // and decodes to the 4 of "AS0;". In the first row the plus decodes to a blank and is encoded
    // again as %20, so the output need not repeat the input. CONTENT_LENGTH is the bound: 64 of 70
    // are read.
    const struct {
        std::string input;
        std::string count;
        std::string out;
    } rows[] = {
        {"a%20b+c&d", "9", "9 a b c&d\na%20b%20c%26d"},
        {std::string(70, 'x'), "64", "64 " + std::string(64, 'x') + "\n" + std::string(64, 'x')},
        {"%41%zz%2G;", "10", "10 AS0;\nAS0%3B"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(runcgi({{"CONTENT_LENGTH", r.count}}, r.input, "echo"), r.out) << r.input;
}

TEST(CgiHost, CurlThroughAPythonCgiServer)
{
    const std::string python = onpath("python3");
    const std::string curl = onpath("curl");
    ASSERT_FALSE(python.empty()) << "python3 is needed (.ci/deps)";
    ASSERT_FALSE(curl.empty()) << "curl is needed (.ci/deps)";
    // A server started as root runs its scripts as nobody, who must reach
    // them: its folder is then made in the machine's shared one, which every
    // user may enter, not beside the build, whose parents may be closed to
    // others (a clone in a folder of mode 700).
    tempdir_t dir(::geteuid() == 0 ? "/tmp" : "");
    ASSERT_TRUE(dir.ok());
    dir.mkdir("cgi-bin");
    std::filesystem::copy_file(BRM_CGI_PROGRAM, dir.at("cgi-bin/probe"));
    // The folders need the execute right to be entered and the program needs it to be run, so
    // owner, group and others all get it on the root, cgi-bin and the program. Leaving out one
    // level would block a server that runs scripts as another user.
    const auto open = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                      std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                      std::filesystem::perms::others_exec;
    for (const std::string& f : {dir.root(), dir.at("cgi-bin"), dir.at("cgi-bin/probe")})
        std::filesystem::permissions(f, open);
    dir.write("big", std::string(100000, 'p'));

    // A free loopback port, then the server on it.
    std::string port;
    {
        // Port 0 makes the system choose a free one, which is known only once the socket is open.
        // The socket is closed again so that the server can bind the same number.
        socket_t s(address_t(text("0"), text("127.0.0.1"), 0, as_ipv4, 0), st_stream, 1);
        ASSERT_TRUE(s.open());
        string_t v;
        ASSERT_TRUE(s.getaddress().retrieve(ai_port, v));
        port = plain(v);
        s.close();
    }
    program_t server(text(python), text("-m http.server --cgi --bind 127.0.0.1 --directory " + dir.root() + " " + port));
    server.setenv(environ_t::getsysenv());
    // Its log goes where this process's output goes; it is ended however
    // the test ends.
    ASSERT_TRUE(server.spawn(0));
    // A failed ASSERT returns from the test at once, so a plain terminate call at the end would be
    // skipped. The destructor runs on that path too, and before server itself is destroyed, as
    // ender is declared after it.
    struct ender_s {
        program_t& p;
        ~ender_s() { p.terminate(); }
    } ender{server};
    const std::string base = "http://127.0.0.1:" + port + "/cgi-bin/probe";
    // The -i switch puts the response header into the output, where the cookie line is looked for,
    // and the time limit keeps one stuck request from holding up the test.
    const auto fetch = [&](const std::string& args) {
        program_t c(text(curl), text("-s -i --max-time 10 " + args));
        c.setenv(environ_t::getsysenv());
        if (!c.spawn(sf_recv))
            return std::string("<no curl>");
        std::string out = drain(c);
        c.awaitexit();
        return out;
    };
    // spawn returns before the server is listening, so requests are repeated until one reaches the
    // program and shows its method.
    ASSERT_TRUE(waitfor([&] { return fetch(base).find("method GET") != std::string::npos; }))
        << "the server starts: " << fetch(base);

    // The quotes keep the blank inside the cookie argument; without them curl would take "b=2" as
    // another address.
    const std::string get = fetch("-b \"a=1; b=2\" \"" + base + "?a=1&b=x%20y\"");
    for (const char* line : {"Set-Cookie: id=42;path=/;secure", "post 0", "query a=1&b=x%20y", "cookie [ b]=2"})
        EXPECT_NE(get.find(line), std::string::npos) << line << "\n" << get;
    // The file is posted unchanged and its length reaches the program as CONTENT_LENGTH, so the
    // read limit of 16384 is tested through a real host as well.
    const std::string post = fetch("--data-binary @" + dir.at("big") + " " + base);
    EXPECT_NE(post.find("post 16384"), std::string::npos) << post;
    EXPECT_NE(post.find("method POST"), std::string::npos) << post;
}

} // namespace brm
