// Tests of the browser session: a new session's state, its queue, id,
// cookie and idle test, its start from the settings and its end, and the
// reply writers, byte for byte over a loopback connection with the clock
// pinned: every header block with and without a cookie, head-only
// replies, redirects, the 304 rule of disk files, downloads of streams and
// archive files, and the file names a download may carry.
#include "tolvane/session.h"

#include "support/clockpin.h"
#include "support/peerproc.h"
#include "support/sessionpages.h"
#include "support/userhome.h"
#include "support/webpeer.h"
#include "support/zoneguard.h"

#include "brumel/io/adtfsy.h"
#include "brumel/sync/adtskt.h"
#include "libdirdb/dbahlp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <stdexcept>
#include <thread>

namespace tolvane {
namespace {

using namespace usertest;

// The pinned time of every test, and its HTTP date.
constexpr const char* pinneddate = "Tue, 04 Mar 2031 10:20:30 GMT";
// These three lines follow the status line in the replies that carry a full head, so the expected
// texts are built as status line + general + the rest. The date matches only while the clock stays
// pinned; a test that moves the clock has to build its own date line.
const std::string general =
    std::string("date: ") + pinneddate + "\r\nserver: Tolvane\r\naccept-ranges: none\r\n";

// One accepted connection: the session writes to server, the test reads
// what arrives at client.
struct connection_s {
    // Port 0 lets the system choose a free port, so tests that run side by side do not fight over
    // one. open() asks the socket which port it got.
    brm::socket_p sock{brm::socket_t(brm::address_t(text("0"), text("127.0.0.1"), 0, brm::as_ipv4, 0),
                                     brm::st_stream, 10),
                       true};
    // Built from sock, so it has to stay declared after it: members are initialised in the order
    // of their declaration.
    brm::stream_t server{brm::terminal_p(brm::asockterm_t(sock), true), 0};
    std::unique_ptr<brm::rawconn_t> client;

    // Opens the listening socket, connects a client to the port it was given, waits up to five
    // seconds for that connection to show, and then opens the session's end. A step that fails
    // gives false and the later ones are not tried.
    bool open()
    {
        if (!sock->open())
            return false;
        string_t port;
        if (!sock->getaddress().retrieve(brm::ai_port, port))
            return false;
        // The client has to connect before the poll, since both ends are opened on the same thread
        // and nobody else would make the connection that the poll waits for.
        client = std::make_unique<brm::rawconn_t>("127.0.0.1", std::stoi(plain(port)));
        return client->ok() && sock->poll(1, brm::period_t(5, brm::iv_second)) == 1 &&
               server.open(brm::acc_read | brm::acc_write, 0);
    }
    // Everything the session wrote, once it closed its end.
    std::string written()
    {
        // Closing first gives the client an end of data to read up to. It also means that one
        // connection serves one reply: a second one needs a new bind().
        server.close();
        bool closed = false;
        return client->recv(30000, closed);
    }
};

// A session whose filler fails, for the template writer.
class testsession_t : public session_t {
public:
    using session_t::session_t;
    // Has the shape of a filler and reports failure without writing anything, so what a test finds
    // in the reply was sent before the filler was called.
    bool failing(const string_t&, bool, const brm::rvalue_t&) { return false; }
};

// Holds one session, the connection it answers on and the request it answers. serve() makes all
// three, bind() replaces the last two under the same session, and reply() runs a writer and
// collects its bytes. serve() must come before reply(), and each further reply() needs a bind() or
// serve() before it.
class SessionFixture : public PinnedHome {
protected:
    void SetUp() override
    {
        PinnedHome::SetUp();
        // The lengths of both texts are pinned further down: "file body" is 9 bytes and the
        // archive page 19 (3 for the opening tag, 12 for the words, 4 for the closing tag).
        dir.write("base/files/a.txt", "file body");
        dir.write("web/dhtml/page.htm", "<p>archive page</p>");
        powerup();
    }
    void TearDown() override
    {
        // Tests that make their sessions on the stack leave this pointer null.
        if (session) {
            brm::asthread([&] {
                // The session holds the addresses of request and of the server stream. Both
                // members are declared after it and so would be destroyed before it, which is why
                // it is unbound and dropped here, ahead of the members' own destruction.
                session->setrequest(nullptr, nullptr, false);
                session.reset();
            });
        }
        UserFixture::TearDown();
    }

    // A session on the settings of the test, started, with the request
    // (a "host" header when host is given) bound to a fresh connection.
    void serve(bool withcookie, const std::string& host = "", bool headonly = false)
    {
        brm::asthread([&] {
            brm::config_t cfg;
            cfg.reset();
            ASSERT_TRUE(cfg.loadfrom(fileat("tolvane.cfg")));
            // When rows call serve() in a loop, the assignment destroys the previous session here.
            // Its request and connection are still alive at this point, because bind() replaces
            // them afterwards; keep that order.
            session = std::make_unique<testsession_t>(cfg);
            ASSERT_TRUE(session->startsession());
            if (withcookie)
                session->setcookie(text("00000000000000AB"));
            // The binding comes last, so the session is started and has its cookie before it gets
            // a request to answer.
            bind(host, headonly);
        });
    }
    // A new request on a new connection, on the session thread.
    void bind(const std::string& host, bool headonly)
    {
        // The connection is new for every binding, because written() closes the server end of the
        // old one. The session still points at the old stream until setrequest() below, so nothing
        // may be written in between.
        conn = std::make_unique<connection_s>();
        ASSERT_TRUE(conn->open());
        request = brm::webmsg_t();
        ASSERT_TRUE(request.createheaders());
        // An empty host leaves the header out altogether, which is how a test reaches the host and
        // port of the settings.
        if (!host.empty()) {
            ASSERT_TRUE(request.insheader(brm::wh_host, text(host), true));
        }
        ASSERT_TRUE(request.insheader(text("x-peer"), text("10.0.0.7"), true));
        // Read at binding time, so a test has to set the member before it calls serve() or bind().
        // It stays in force for later bindings until it is changed.
        if (!since.empty()) {
            ASSERT_TRUE(request.insheader(brm::wh_if_modified_since, text(since), true));
        }
        // The request is handed over once its headers are complete. headonly is given anew with
        // every binding, so a HEAD leaves no trace on the GET that follows.
        session->setrequest(&request, &conn->server, headonly);
        session->sethosthdr(text(host));
    }
    // Runs f on a framework thread and returns what the session wrote.
    std::string reply(const std::function<bool(session_t&)>& f, bool expect = true)
    {
        // Set on the framework thread and read here after asthread() has returned, so f may also
        // capture the locals of a test by reference.
        bool ok = false;
        brm::asthread([&] { ok = f(*session); });
        EXPECT_EQ(ok, expect);
        // The bytes are collected also when f failed, since several writers return false and still
        // send a complete error reply.
        return conn->written();
    }
    // The 9-byte file that SetUp() wrote. Tests also use its path to name the disk file system for
    // other files of the same folder.
    brm::file_t diskfile() const { return fileat("base/files/a.txt"); }
    // The cookie line of the session (its form is pinned by SessionState).
    std::string cookieline() const { return "set-cookie: " + plain(session->getcookie()) + "\r\n"; }

    // Owned here but made, used and destroyed on framework threads; the test thread reads single
    // values from it between replies.
    std::unique_ptr<testsession_t> session;
    std::unique_ptr<connection_s> conn;
    brm::webmsg_t request;
    // The text for "if-modified-since"; empty means that the request has no such header.
    std::string since;
};

using SessionState = SessionFixture;
using SessionTemplates = SessionFixture;
using SessionHelpers = SessionFixture;
using SessionReplies = SessionFixture;
using SessionDownloads = SessionFixture;

// Every header block, byte for byte, with the session cookie and without.
TEST_F(SessionReplies, HeaderBlocksByteForByte)
{
    // The cookie line has no fixed place, so the expected text is kept in two halves. In the page,
    // file and named heads it follows "connection: close"; in the 204 and the redirect it follows
    // the general lines directly. The named row's length, 0x80000000, is 2147483648, one more than
    // a signed 32-bit number holds, so a signed conversion on the way would print a negative
    // length.
    struct row_s {
        const char* what;
        std::function<bool(session_t&)> write;
        std::string head; // up to where the cookie goes
        std::string tail; // after it
    } rows[] = {
        {"page", [](session_t& s) { return s.sendpagehead(); }, "HTTP/1.1 200 OK\r\n" + general + "connection: close\r\n",
         "expires: 0\r\npragma: no-cache\r\ncache-control: no-cache\r\n\r\n"},
        {"file", [](session_t& s) { return s.sendfilehead(); }, "HTTP/1.1 200 OK\r\n" + general + "connection: close\r\n",
         "\r\n"},
        {"named", [](session_t& s) { return s.sendnamedhead(text("list.csv"), text("text/csv"), 0x80000000u); },
         "HTTP/1.1 200 OK\r\n" + general + "connection: close\r\n",
         "content-type: text/csv\r\ncontent-length: 2147483648\r\n"
         "content-disposition:  attachment; filename=\"list.csv\"\r\ncontent-transfer-encoding: binary\r\n\r\n"},
        {"no content", [](session_t& s) { return s.sendnocontent(); }, "HTTP/1.1 204 No Content\r\n" + general,
         "content-length: 0\r\nconnection: close\r\n\r\n"},
        {"redirect", [](session_t& s) { return s.sendredirect(text("index.htm")); }, "HTTP/1.1 302 Found\r\n" + general,
         "location: http://127.0.0.2:8080/quennick/documents/index.htm\r\nconnection: close\r\n\r\n"},
    };
    // Without a cookie the two halves have to meet with nothing between them, not even an empty
    // cookie line.
    for (const bool withcookie : {true, false}) {
        for (const row_s& r : rows) {
            SCOPED_TRACE(std::string(r.what) + (withcookie ? " with a cookie" : " without"));
            serve(withcookie);
            // Put together after serve(), because cookieline() asks the session just made; each
            // session has its own secret, so a cookie of the row before would not match.
            const std::string expected = r.head + (withcookie ? cookieline() : "") + r.tail;
            EXPECT_EQ(reply(r.write), expected);
        }
    }
}

// The general lines of one thread follow the clock: the same within its
// second, the next second's once it has begun, and an earlier one's when the
// clock is set back.
TEST_F(SessionReplies, TheDateLineFollowsTheClockSecondBySecond)
{
    const auto dated = [](const char* when) {
        return std::string("date: ") + when + "\r\nserver: Tolvane\r\naccept-ranges: none\r\n";
    };
    // All four calls run on one framework thread, so lines that are kept per thread would be found
    // again by the later calls.
    brm::asthread([&] {
        EXPECT_EQ(plain(session_t::makegeneral()), general);
        // 999 milliseconds still lie within 10:20:30; the single one added next completes the
        // second and the line must say 10:20:31.
        brm::clockpin_t::advance(std::chrono::milliseconds(999));
        EXPECT_EQ(plain(session_t::makegeneral()), general) << "within the second";
        brm::clockpin_t::advance(std::chrono::milliseconds(1));
        EXPECT_EQ(plain(session_t::makegeneral()), dated("Tue, 04 Mar 2031 10:20:31 GMT")) << "the next second";
        // Goes back past midnight to the day before, so weekday, day and time all have to change.
        // Lines renewed only when the clock moves forward would fail here.
        brm::clockpin_t::set(2031, 3, 3, 23, 59, 59);
        EXPECT_EQ(plain(session_t::makegeneral()), dated("Mon, 03 Mar 2031 23:59:59 GMT")) << "the clock set back";
    });
}

TEST_F(SessionReplies, RedirectsFollowTheHostTheBrowserNamed)
{
    struct row_s {
        std::string host;
        std::string location;
    } rows[] = {
        {"example.org:9090", "http://example.org:9090/quennick/documents/dhtml/progresshtm"},
        {"example.org", "http://example.org:8080/quennick/documents/dhtml/progresshtm"},
        {"", "http://127.0.0.2:8080/quennick/documents/dhtml/progresshtm"},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.host);
        serve(false, r.host);
        const std::string got = reply([](session_t& s) { return s.sendredirect(text("dhtml/progresshtm")); });
        EXPECT_NE(got.find("location: " + r.location + "\r\n"), std::string::npos) << got;
    }
}

// Compares the two ways to write a form value: sendformhtml() escapes it for a page,
// sendformvalue() sends it as it was posted. No head is written, so the reply is the plain run of
// the four pieces.
TEST_F(SessionReplies, TextAndFormValues)
{
    serve(false);
    brm::cgienv_t form;
    ASSERT_TRUE(form.includepair(text("note"), text("a<b & 'c' \"d\">")));
    const std::string got = reply([&](session_t& s) {
        // The calls are chained with &&, so the empty text must count as success; if it gave
        // false, nothing after it would be sent.
        return s.sendtext(string_t()) && s.sendformhtml(form, form.getfirstpos()) && s.sendtext(text("|")) &&
               s.sendformvalue(form, form.getfirstpos());
    });
    // Before the bar the angle brackets and both kinds of quote are replaced, while the ampersand
    // that stands between spaces stays as it is. After the bar the value is unchanged.
    EXPECT_EQ(got, "a&lt;b & &#39;c&#39; &quot;d&quot;&gt;|a<b & 'c' \"d\">");
}

// Shows how a name is made fit for the quoted header value. What stands before the last slash or
// backslash is dropped, so "../../x" gives "x"; a quote and each of CR and LF become an
// underscore, which keeps a name from ending the value or starting a new header line; an empty
// name becomes "download"; and 120 letters are cut to 100.
TEST_F(SessionReplies, FileNamesInTheDisposition)
{
    struct row_s {
        std::string given;
        std::string sent;
    } rows[] = {
        {"a\"b", "a_b"},
        {"../../x", "x"},
        {"c:\\y\\z.csv", "z.csv"},
        {"line\r\nbreak", "line__break"},
        {"", "download"},
        {std::string(120, 'n'), std::string(100, 'n')},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.given);
        serve(false);
        const std::string got =
            reply([&](session_t& s) { return s.sendnamedhead(text(r.given), text("text/csv"), 3); });
        EXPECT_NE(got.find("content-disposition:  attachment; filename=\"" + r.sent + "\"\r\n"), std::string::npos)
            << got;
    }
}

// The 304 rule: a file modified later than "if-modified-since" is sent,
// one that is not gets 304 and a warning in the log; another text is no
// date.
TEST_F(SessionDownloads, DiskFilesAndIfModifiedSince)
{
    const auto mtime = std::filesystem::last_write_time(dir.at("base/files/a.txt"));
    std::filesystem::last_write_time(dir.at("base/files/a.txt"), mtime);
    // The file's time as the session will read it, in HTTP form: whole
    // seconds, as a browser sends it back.
    std::string filedate;
    brm::asthread([&] {
        brm::date_t d;
        ASSERT_TRUE(brm::diskfs_t(diskfile().getpath()).getdate(diskfile(), brm::when_modified, d));
        // HTTP dates are in GMT, so the time read from the disk is turned into UTC before it is
        // written out.
        filedate = plain(dirdb::httpdate2str(d.makeutc()));
    });
    // The file's own time must give 304, since the rule sends only a file that is later than the
    // date, not one of equal age. 1994 lies before the file's time and 2100 after it. The empty
    // row sends no header at all and gets the file like the text that is no date.
    struct row_s {
        std::string since;
        bool full;
    } rows[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", true},
        {filedate, false},
        {"Fri, 31 Dec 2100 00:00:00 GMT", false},
        {"not a date", true},
        {"", true},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.since);
        // Done for each row, because a 304 row leaves in the log the very warning that a following
        // full row must not find.
        clearlog();
        since = r.since;
        serve(false);
        const std::string got = reply([&](session_t& s) { return s.senddiskfile(diskfile(), text("text/plain")); });
        if (r.full) {
            EXPECT_EQ(got, "HTTP/1.1 200 OK\r\n" + general +
                               "connection: close\r\ncontent-type: text/plain\r\ncontent-length: 9\r\n"
                               "last-modified: " + filedate + "\r\n"
                               "content-disposition:  attachment; filename=\"a.txt\"\r\n"
                               "content-transfer-encoding: binary\r\n\r\nfile body");
            // Other suites of the same pinned day log their own replies.
            EXPECT_EQ(daylog().find("HTTP error: Not Modified"), std::string::npos);
        } else {
            // The 304 names neither type, length of the file nor file name: after the general
            // lines come a zero length and the closing line.
            EXPECT_EQ(got, "HTTP/1.1 304 Not Modified\r\n" + general + "content-length: 0\r\nconnection: close\r\n\r\n");
            EXPECT_NE(daylog().find(" warning  %10.0.0.7   HTTP error: Not Modified\r\n"), std::string::npos)
                << daylog();
        }
        // Checked for both outcomes. A session that kept this state would never count as idle, as
        // IdleTestAndTheDownloadGuard shows.
        EXPECT_FALSE(session->teststate(session_t::st_sending));
    }
}

// HEAD gets the whole head, with the real length, and no body; the next
// GET of the same session the body.
TEST_F(SessionDownloads, HeadThenGet)
{
    serve(false, "", true);
    const std::string head = reply([&](session_t& s) { return s.senddiskfile(diskfile(), text("text/plain")); });
    // The length is that of the file although no byte of it follows.
    EXPECT_NE(head.find("content-length: 9\r\n"), std::string::npos);
    // The head ends with an empty line, so its last four characters are the end of the reply when
    // there is no body.
    EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n") << "no body";
    // Binds the same session again instead of calling serve(), since the test is about what a HEAD
    // leaves behind in it.
    brm::asthread([&] { bind("", false); });
    const std::string get = reply([&](session_t& s) { return s.senddiskfile(diskfile(), text("text/plain")); });
    // Using the HEAD reply as the expected head of the GET shows that the two are the same to the
    // byte. That includes the date line, which holds because the clock stands still.
    EXPECT_EQ(get, head + "file body");

    brm::asthread([&] { bind("", true); });
    // The same pair of requests for a file of the site archive, whose head must also give the real
    // length, 19.
    const std::string archivehead =
        reply([&](session_t& s) { return s.sendarchivefile(text("/vesk/dhtml/page.htm"), text("text/html")); });
    EXPECT_NE(archivehead.find("content-length: 19\r\n"), std::string::npos) << archivehead;
    brm::asthread([&] { bind("", false); });
    const std::string archive =
        reply([&](session_t& s) { return s.sendarchivefile(text("/vesk/dhtml/page.htm"), text("text/html")); });
    EXPECT_EQ(archive, archivehead + "<p>archive page</p>");
    brm::asthread([&] { bind("", false); });
    // The writer returns false, yet the browser has its answer: a complete 404 with a zero length.
    // A caller must not take false to mean that nothing was sent.
    EXPECT_EQ(reply([&](session_t& s) { return s.sendarchivefile(text("/vesk/dhtml/none.htm"), text("text/html")); },
                    false),
              "HTTP/1.1 404 Not Found\r\n" + general + "content-length: 0\r\nconnection: close\r\n\r\n")
        << "a missing file says so";
}

// Sends streams of 0, 1 and 200000 bytes. The empty one must still get a full head with
// "content-length: 0", and the long one has to arrive whole and in order, since the entire reply
// is compared.
TEST_F(SessionDownloads, StreamDownloads)
{
    struct row_s {
        std::string content;
    } rows[] = {{""}, {"x"}, {std::string(200'000, 'q')}};
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.content.size());
        dir.write("base/files/s.bin", r.content);
        serve(false);
        std::string got;
        brm::asthread([&] {
            brm::stream_t source(brm::diskfs_t(diskfile().getpath()), fileat("base/files/s.bin"), 0);
            // An ASSERT in a lambda leaves the lambda alone; the comparison after it still runs
            // and finds an empty reply.
            ASSERT_TRUE(source.open(brm::acc_read, 0));
            EXPECT_TRUE(session->sendstreamfile(text("s.bin"), text("application/x-tolvane-evt"), source));
            source.close();
        });
        got = conn->written();
        EXPECT_EQ(got, "HTTP/1.1 200 OK\r\n" + general + "connection: close\r\ncontent-type: application/x-tolvane-evt\r\n"
                           "content-length: " + std::to_string(r.content.size()) + "\r\n"
                           "content-disposition:  attachment; filename=\"s.bin\"\r\n"
                           "content-transfer-encoding: binary\r\n\r\n" + r.content);
    }
}

// A browser that goes away mid-download ends the writer with false, and
// the writer does not spin on the dead connection.
TEST_F(SessionDownloads, APeerThatStopsReadingEndsTheDownload)
{
    // 64u << 20 is 67108864 bytes. The size is meant to exceed what a connection can buffer, so
    // the writer has to notice that the other end is gone instead of finishing into the buffers.
    dir.write("base/files/big.bin", std::string(64u << 20, 'z'));
    serve(false);
    // The reading end goes away before the first byte is written, so the result does not depend on
    // how far the download had come.
    conn->client.reset();
    // The outcome travels through a promise so that the test thread can wait for it with a limit;
    // a plain join would hang along with a writer that does not end.
    std::promise<bool> done;
    std::future<bool> result = done.get_future();
    double cpu = 0;
    std::thread writer([&] {
        // Starts as true, the wrong answer, so a run in which the source could not be opened and
        // the writer was not called fails the test as well.
        bool ok = true;
        brm::asthread([&] {
            brm::stream_t source(brm::diskfs_t(diskfile().getpath()), fileat("base/files/big.bin"), 0);
            ASSERT_TRUE(source.open(brm::acc_read, 0));
            ok = session->sendstreamfile(text("big.bin"), text("application/octet-stream"), source);
            source.close();
        });
        timespec t{};
        // This clock counts the processor time of the calling thread and not the time it spends
        // blocked, which is what tells a writer that waits from one that goes round in a loop.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        cpu = double(t.tv_sec) + double(t.tv_nsec) / 1e9;
        // Comes after cpu is stored, so the measurement is complete by the time the future is
        // ready.
        done.set_value(ok);
    });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the writer never ended";
    writer.join();
    EXPECT_FALSE(result.get());
    // Copying the whole file takes far less; going round on a dead
    // connection would take the writer's whole wait.
    EXPECT_LT(cpu, 10.0) << "processor seconds of the writer";
}

// The template writer over depots stored in 1-byte and in 7-byte segments,
// so every placeholder is split over segments.
TEST_F(SessionTemplates, PlaceholdersTrailersAndFailures)
{
    using fill_f = std::function<bool(testsession_t&, const brm::cgienv_t&)>;
    // Makes the send function of a row: it sends the named page of folder t, with the pairs as the
    // source of the values and putvalue as the filler. Without a trailer argument nothing is added
    // after the page.
    const auto page = [](const char* name, session_t::trailer_t trailer = nullptr) {
        return fill_f([=](testsession_t& s, const brm::cgienv_t& pairs) {
            // A raw placeholder shows a fragment of the server's making.
            s.addfragment("message", pairs.getvalueof(text("message")));
            return s.sendtemplate(text(std::string("vesk/documents/t/") + name), &session_t::putvalue,
                                  rvalue_t(pairs), false, trailer);
        });
    };
    // One call of a writer and what must come of it. The pages show the rules of the markup:
    // "[(message)]" puts in the text as it is, "[{message}]" escapes it, and spaces or line ends
    // around the name do not count. An unknown name leaves nothing. An unclosed placeholder
    // swallows the rest of the page, but the trailer still follows; after a failing filler neither
    // the rest nor the trailer is sent.
    struct row_s {
        const char* what;
        const char* file;
        // An empty content writes no file. The head-only row relies on this to use the a.htm of
        // the first row again.
        std::string content;
        fill_f send;
        bool headonly;
        // Compared with everything after the head. In the alert the apostrophe of "it's" has
        // become a double quote, because an apostrophe would end the script's string early.
        std::string body;
        // What the writer returns. It is false for the missing pages although a reply with status
        // 404 was sent.
        bool result;
        int status = 200;
    } rows[] = {
        {"raw and escaped", "a.htm", "A [(message)] B [{ message }] C\r\nD\r\n", page("a.htm"), false,
         "A x<y B x&lt;y C\r\nD\r\n", true},
        {"over lines", "b.htm", "a [(\r\n message\r\n)] b\r\n", page("b.htm"), false, "a x<y b\r\n", true},
        {"an unknown name", "c.htm", "a[(nothing)][{nothing}]b\r\n", page("c.htm"), false, "ab\r\n", true},
        {"no final line end", "d.htm", "x\r\nend [(message)]", page("d.htm"), false, "x\r\nend x<y", true},
        {"a trailer", "e.htm", "e\r\n", page("e.htm", &session_t::putjsblock), false, "e\r\n<js>", true},
        {"an unclosed placeholder", "f.htm", "a [(message b\r\nc\r\n", page("f.htm", &session_t::putjsblock),
         false, "a <js>", true},
        {"head only", "a.htm", "", page("a.htm"), true, "", true},
        {"a missing file: the message page says so", "", "", page("none.htm"), false,
         "<p>There is no such page or file here.</p>\r\n", false, 404},
        {"a missing file, head only", "", "", page("none.htm"), true, "", false, 404},
        {"a failing filler", "g.htm", "a [(x)] b\r\nc\r\n",
         [](testsession_t& s, const brm::cgienv_t& pairs) {
             // The filler belongs to the derived class, so the cast to the base's member pointer
             // is valid only while the object is a testsession_t, which serve() sees to.
             return s.sendtemplate(text("vesk/documents/t/g.htm"),
                                   static_cast<session_t::filler_t>(&testsession_t::failing), rvalue_t(pairs), false,
                                   &session_t::putjsblock);
         },
         false, "a ", false},
        {"the alert", "", "", [](testsession_t& s, const brm::cgienv_t&) { return s.sendalert(text("it's <b>")); },
         false, "<html></html>\r\n<script>alert('it\"s <b>'); </script>", true},
        {"the message", "", "", [](testsession_t& s, const brm::cgienv_t&) { return s.sendmessage(text("a<b")); },
         false, "<p>a&lt;b</p>\r\n", true},
        {"busy", "", "", [](testsession_t& s, const brm::cgienv_t&) { return s.sendbusy(); }, false, "on|0|\r\n",
         true},
        {"busy on hold", "", "", [](testsession_t& s, const brm::cgienv_t&) { return s.sendbusyhold(1); }, false,
         "on|0|1\r\n", true},
    };
    // sendalert() sends this page first and its script after it, as the expected body of the alert
    // row shows.
    dir.write("web/documents/blank.htm", "<html></html>\r\n");
    // Used by sendmessage() and also for the 404 of a missing page. The placeholder is the
    // escaping kind, so "a<b" arrives as "a&lt;b".
    dir.write("web/documents/dhtml/message.htm", "<p>[{message}]</p>\r\n");
    // The three fields in one line tell the busy replies apart: sendbusy() leaves the last empty
    // and gives "on|0|", while sendbusyhold(1) fills it and gives "on|0|1".
    dir.write("web/documents/dhtml/busydata.htm", "[{province}]|[{isbusy}]|[{onhold}]\r\n");
    // Writes all pages before the depot is made, because the depot takes them from folder web.
    for (const row_s& r : rows)
        if (*r.file && !r.content.empty())
            dir.write(std::string("web/documents/t/") + r.file, r.content);
    brm::cgienv_t pairs;
    brm::asthread([&] {
        ASSERT_TRUE(pairs.includepair(text("message"), text("x<y")));
        // The pair that the putjsblock trailer sends; its "<js>" at the end of a body is the sign
        // that the trailer ran.
        ASSERT_TRUE(pairs.includepair(text("x-jsblock"), text("<js>")));
    });
    // With one byte to a segment every character of a placeholder stands alone. With seven,
    // "[(message)]" with its 11 characters cannot fit into one segment, and the cuts fall at other
    // places than in the first round.
    for (const xword_t segsize : {1u, 7u}) {
        // The client is shut down before the depot file is removed, so that it does not go on with
        // the old one. powerup() brings everything up again on the new depot.
        brm::asthread([&] { dirdb::rdbclient_t::getrdbc().shutdown(); });
        std::filesystem::remove(dir.at("tolvane.web"));
        brm::asthread([&] { ASSERT_TRUE(brm::makesitedepot(folder(""), "tolvane.web", folder("web"), segsize)); });
        powerup();
        for (const row_s& r : rows) {
            SCOPED_TRACE(std::string(r.what) + ", segments of " + std::to_string(segsize));
            serve(false, "", r.headonly);
            // The cast back is valid because serve() made the object as a testsession_t.
            const std::string got = reply([&](session_t& s) { return r.send(static_cast<testsession_t&>(s), pairs); },
                                          r.result);
            // The first empty line parts head and body; the body starts four characters further
            // on. The search must succeed before substr() is used with the result.
            const size_t end = got.find("\r\n\r\n");
            ASSERT_NE(end, std::string::npos) << got;
            EXPECT_EQ(got.substr(0, got.find("\r\n")), r.status == 200 ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found");
            // A page, also the one that says a file is not there; a head
            // request for that gets the status line alone.
            EXPECT_EQ(got.find("cache-control: no-cache\r\n") != std::string::npos, r.status == 200 || !r.headonly);
            EXPECT_EQ(got.substr(end + 4), r.body);
        }
    }
}

// Site files: pages with the no-cache block, images, style sheets and
// scripts with the plain file block, from either archive position.
TEST_F(SessionTemplates, SiteFiles)
{
    serve(false);
    const std::string pagereply = reply([](session_t& s) { return s.sendresource(text("vesk/dhtml/page.htm"), false); });
    EXPECT_EQ(pagereply, "HTTP/1.1 200 OK\r\n" + general +
                             "connection: close\r\nexpires: 0\r\npragma: no-cache\r\ncache-control: no-cache\r\n\r\n"
                             "<p>archive page</p>");
    brm::asthread([&] { bind("", false); });
    // The page is asked for as an image on purpose. The reply has the plain block without the
    // no-cache lines, so the choice hangs on the writer that is called and not on the file's
    // extension.
    const std::string image = reply([](session_t& s) { return s.sendimage(text("vesk/dhtml/page.htm"), false); });
    EXPECT_EQ(image, "HTTP/1.1 200 OK\r\n" + general + "connection: close\r\n\r\n<p>archive page</p>");
    brm::asthread([&] { bind("", false); });
    // A missing style sheet gets a bare 404 with no body, unlike a missing template, which gets
    // the message page.
    EXPECT_EQ(reply([](session_t& s) { return s.sendstyle(text("vesk/none.css"), false); }, false),
              "HTTP/1.1 404 Not Found\r\n" + general + "content-length: 0\r\nconnection: close\r\n\r\n")
        << "a missing file says so";
}

TEST_F(SessionHelpers, TokensCaptionsAndFixedTexts)
{
    brm::asthread([&] {
        EXPECT_EQ(plain(sitetokens(12)), "vesk/documents/");
        EXPECT_EQ(plain(sitetokens(28)), "vesk/documents/default/css/");
        EXPECT_EQ(plain(sitetokens(29)), "") << "past the table: entry 0";
        EXPECT_EQ(plain(session_t::pagefolder()), "quennick/documents/");

        // The three modes that have a text; the call with 3 below must raise instead of giving
        // some text.
        struct mode_s {
            xint_t mode;
            const char* text;
        } modes[] = {{0, "Unable to set disc search mode"},
                     {1, "Unable to set internet search mode"},
                     {2, "Unable to set hard disk search mode"}};
        for (const mode_s& m : modes)
            EXPECT_EQ(plain(session_t::modefailure(m.mode)), m.text);
        // Runs the call and gives the code of the error it raised, so a call that quietly returned
        // would not match.
        EXPECT_EQ(brm::codeof([] { session_t::modefailure(3); }), 0x80000005u);

        EXPECT_EQ(plain(session_t::advertframe()),
                  "<iframe src=\"../adverts/noadvert.htm\" width=\"100%\"\theight=\"100%\" marginwidth=\"0\" "
                  "marginheight=\"0\" frameborder=\"0\"\tscrolling = \"no\" name=\"adframe\" id=\"adframe\">\t"
                  "<p>This website requires a browser that supports inlined frames.</iframe>");
        EXPECT_EQ(plain(session_t::tagline()), "Canada's Telephone Dialer Solution");

        brm::file_t f;
        ASSERT_TRUE(homefile(text("setup.new"), f));
        EXPECT_EQ(plain(f.getname()), "setup.new");
        // The name alone does not show where the file lies, so the full name is searched for the
        // home folder of the test followed by the file name.
        const std::string full = plain(f.getfullname(false));
        EXPECT_NE(full.find(dir.root() + "/setup.new"), std::string::npos) << full;
    });
}

TEST_F(SessionHelpers, SessionCaptions)
{
    serve(false);
    brm::asthread([&] {
        session_t& s = *session;
        EXPECT_EQ(plain(s.provincename()), "Ontario (Toronto)");
        const std::string caption = plain(s.listingscaption());
        // rfind() with position 0 can only match at the very start, so this tests the beginning of
        // the caption and leaves the date after it open.
        EXPECT_EQ(caption.rfind("My Computer Listings: 0&nbsp;Date: ", 0), 0u) << caption;

        ASSERT_TRUE(s.getuser().login(usertest::request(true, "ann", "", "pw1")));
        // A user without calendars gets a single entry with an empty value, already selected,
        // whatever name was asked for.
        EXPECT_EQ(plain(s.calendaroptions(text("x"))), "<OPTION  VALUE=\"\" selected >None</OPTION>");
        ASSERT_TRUE(s.getuser().addcalendar(text("b<c")));
        ASSERT_TRUE(s.getuser().addcalendar(text("Ann's")));
        // The name to select is given in its escaped form, "b&lt;c", and it matches the calendar
        // stored as "b<c". "Ann's" is listed first although it was added second, and both names
        // are escaped in the value and in the text.
        EXPECT_EQ(plain(s.calendaroptions(text("b&lt;c"))),
                  "<OPTION  VALUE=\"Ann&#39;s\">Ann&#39;s</OPTION><OPTION  VALUE=\"b&lt;c\" selected >b&lt;c</OPTION>");

        // The caption prefers the value and falls back to the name when the value is empty, as the
        // csv row shows. A value of 12 letters is cut to 8 and gets dots, while one of exactly 8
        // is shown whole.
        struct source_s {
            const char* name;
            const char* value;
            const char* caption;
        } sources[] = {
            {"", "abcdefghijkl", " [ abcdefgh... ]"},
            {"", "abcdefgh", " [ abcdefgh ]"},
            {"csv", "", " [ csv ]"},
            {"search", "Provincial", " [ Provincial ]"},
            {"", "", " [  ]"},
        };
        for (const source_s& r : sources) {
            s.getuser().setsource(text(r.name), text(r.value));
            EXPECT_EQ(plain(s.sourcecaption()), r.caption) << r.name << "/" << r.value;
        }
        s.getuser().logout();
    });
}

TEST_F(SessionState, ANewSessionItsQueueAndItsIdentity)
{
    brm::asthread([&] {
        session_t s;
        EXPECT_TRUE(s.teststate(session_t::st_bound));
        EXPECT_FALSE(s.teststate(session_t::st_started | session_t::st_loggedin | session_t::st_seen));
        EXPECT_TRUE(s.getcookie().isempty());
        // No request is bound, so there is no address to show; the percent sign is the mark of a
        // session without an id.
        EXPECT_EQ(plain(s.clientaddr(true)), "%");

        brm::webmsg_t m;
        connection_s c;
        // postrequest() wants a stream along with the message, so a real connection is opened
        // although nothing is written to it.
        ASSERT_TRUE(c.open());
        // The queue takes ten requests. The eleventh is refused at once with false, and taking one
        // out below makes room for exactly the one that is posted next.
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE(s.postrequest(m, c.server)) << i;
        EXPECT_FALSE(s.postrequest(m, c.server)) << "the eleventh waits in no queue";
        brm::webmsg_p got;
        brm::stream_p stream;
        EXPECT_TRUE(s.nextrequest(got, stream));
        EXPECT_FALSE(got.isnil());
        EXPECT_FALSE(stream.isnil());
        EXPECT_TRUE(s.postrequest(m, c.server)) << "room again";
        s.cancelqueue();
        // Takes out whatever the cancelled queue may still hand over. No more than ten requests
        // can be in it, so the limit of eleven ends the loop in any case, and the check after it
        // finds the queue empty.
        for (int i = 0; i < 11 && s.nextrequest(got, stream); ++i) {
        }
        EXPECT_FALSE(s.nextrequest(got, stream)) << "a cancelled queue gives nothing";

        s.setcookie(text("0000000000000007"));
        char name[16];
        // The cookie's name is the identity as eight hexadecimal digits in capitals, so the buffer
        // has room to spare for them and the closing zero.
        std::snprintf(name, sizeof name, "%08X", unsigned(s.identity()));
        const std::string cookie = plain(s.getcookie());
        // The value is the 16-digit id followed directly by 32 digits of the session's own. The
        // attributes are part of the match, since regex_match() needs the whole text to fit.
        EXPECT_TRUE(std::regex_match(cookie, std::regex(std::string(name) + "=0000000000000007[0-9A-F]{32}; path=/; "
                                                                            "HttpOnly; SameSite=Strict")))
            << cookie;
        // The id comes back without the 32 digits that the cookie adds to it.
        EXPECT_EQ(plain(s.getid()), "0000000000000007");
        session_t other;
        // Gets the same id on purpose, so the difference in the cookies can come only from the
        // rest of the value.
        other.setcookie(text("0000000000000007"));
        EXPECT_NE(other.identity(), s.identity());
        // Skips the eight digits of the name and the equals sign, 9 characters, and takes 16 + 32
        // = 48 digits of value. The names differ anyway, so comparing whole cookies would prove
        // nothing about the secret.
        EXPECT_NE(plain(other.getcookie()).substr(9, 48), cookie.substr(9, 48)) << "each session its own secret";
    });
}

TEST_F(SessionState, IdleTestAndTheDownloadGuard)
{
    brm::asthread([&] {
        session_t s;
        const brm::period_t minute(60, brm::iv_second);
        // A new session counts as just used. 61 seconds later it has passed the limit of 60.
        EXPECT_FALSE(s.isidle(minute));
        brm::clockpin_t::advance(std::chrono::seconds(61));
        EXPECT_TRUE(s.isidle(minute));
        {
            // The guard sets the sending state when it is made and takes it back when it is
            // destroyed, so the braces around it decide how long the state lasts. A guard without
            // a name would be gone before the next line.
            const downloadinfo info(s, text("text/plain"), brm::date_t::getnow(true), text("a"), 1);
            EXPECT_TRUE(s.teststate(session_t::st_sending));
            EXPECT_FALSE(s.isidle(minute)) << "a session sending a file is never idle";
        }
        EXPECT_FALSE(s.teststate(session_t::st_sending));
        // Idle again at once: the guard held the session back but did not count as use. touch()
        // below does, and starts the idle time anew.
        EXPECT_TRUE(s.isidle(minute));
        s.touch(true, false);
        EXPECT_FALSE(s.isidle(minute));
    });
}

// Starts a session on settings with and without entry http and ends it again. The entry is what a
// start needs; without it startsession() gives false and the started state stays off.
TEST_F(SessionState, StartAndEnd)
{
    struct row_s {
        const char* what;
        std::string entries;
        bool starts;
    } rows[] = {
        {"no entry http", "", false},
        {"http", "   entry http\r\n   {\r\n      host=example.org&port=81\r\n   }\r\n", true},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.what);
        brm::asthread([&] {
            brm::config_t cfg;
            cfg.reset();
            dir.write("start.cfg", "section main\r\n{\r\n" + r.entries + "}\r\n");
            ASSERT_TRUE(cfg.loadfrom(fileat("start.cfg")));
            session_t s(cfg);
            // Sets the states that a start has to clear together with two that must outlast it, so
            // the checks below can tell clearing from never having been set.
            s.setstate(session_t::st_endclears | session_t::st_seen | session_t::st_newer, true);
            EXPECT_EQ(s.startsession(), r.starts);
            EXPECT_EQ(s.teststate(session_t::st_started), r.starts);
            // Holds for both rows: a start that failed leaves this mark too, and endsession() does
            // not remove it.
            EXPECT_TRUE(s.teststate(session_t::st_restarted));
            // The started state is left out of the mask, because a start that succeeds has just
            // set it again.
            EXPECT_FALSE(s.teststate(session_t::st_endclears & ~session_t::st_started));
            EXPECT_TRUE(s.teststate(session_t::st_seen)) << "the session page stays seen";
            EXPECT_TRUE(s.teststate(session_t::st_newer));
            if (r.starts) {
                // Both values come from the line "host=example.org&port=81" of the entry.
                EXPECT_EQ(plain(s.getwebhost()), "example.org");
                EXPECT_EQ(plain(s.getwebport()), "81");
            }
            s.endsession();
            EXPECT_FALSE(s.teststate(session_t::st_started));
            EXPECT_TRUE(s.teststate(session_t::st_restarted));
        });
    }
}

// A session whose settings lack entry "http" serves nothing, and says so.
TEST_F(SessionState, ASessionThatCannotStartAnswersServerError)
{
    brm::asthread([&] {
        // Made by hand from empty settings, since serve() insists that the start succeeds.
        session = std::make_unique<testsession_t>(brm::config_t());
        bind("127.0.0.1", false);
    });
    // handle() gives false because nothing was served, but the browser still gets a complete 500.
    const std::string got = reply([](session_t& s) { return s.handle(); }, false);
    EXPECT_EQ(got, "HTTP/1.1 500 Internal Server Error\r\n" + general + "content-length: 0\r\nconnection: close\r\n\r\n");
    EXPECT_FALSE(session->teststate(session_t::st_started));
}

// Reads both values straight from settings without a session. Four devices is what comes out when
// entry ldev is absent, and ndevs=2 replaces it. The phone list counts only with enable=1: with
// enable=0, or with no enable at all, it comes back empty.
TEST_F(SessionState, DeviceCountAndDemoListFromTheSettings)
{
    struct row_s {
        const char* what;
        std::string entries;
        xword_t devices;
        std::string phones;
    } rows[] = {
        {"no entries", "", 4, ""},
        {"ndevs", "   entry ldev\r\n   {\r\n      &ndevs=2\r\n   }\r\n", 2, ""},
        {"demo enabled", "   entry demo\r\n   {\r\n      enable=1&phones=5551234;5554321\r\n   }\r\n", 4,
         "5551234;5554321"},
        {"demo disabled", "   entry demo\r\n   {\r\n      enable=0&phones=5551234\r\n   }\r\n", 4, ""},
        {"demo without enable", "   entry demo\r\n   {\r\n      phones=5551234\r\n   }\r\n", 4, ""},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.what);
        brm::asthread([&] {
            brm::config_t cfg;
            cfg.reset();
            dir.write("dev.cfg", "section main\r\n{\r\n" + r.entries + "}\r\n");
            ASSERT_TRUE(cfg.loadfrom(fileat("dev.cfg")));
            xword_t devices = 0;
            // Filled beforehand, so the rows that expect an empty list show that the function
            // clears what it finds.
            string_t phones = text("stale");
            session_t::readdevinfo(cfg, devices, phones);
            EXPECT_EQ(devices, r.devices);
            EXPECT_EQ(plain(phones), r.phones);
        });
    }
}

// Request dispatch over real connections: a stand-in service hands each
// request to a session whose thread answers; commands the pages of the
// program serve are probes here that answer "probe <code>" (or fail
// without a reply, for the rules that look at a handler's result).
class probesession_t : public session_t {
public:
    using session_t::session_t;
    // Looks for a probe by page code and method together and leaves the rest to the real table. A
    // code listed for one method alone is therefore still answered by the program's own rules for
    // the other.
    command_t findcommand(xword_t code, bool post) const override
    {
        // The casts to the base's member pointer hold because the probes are run on a
        // probesession_t, the type the fixture serves.
        struct probe_s {
            xword_t code;
            bool post;
            command_t command;
        } probes[] = {
            {10, false, static_cast<command_t>(&probesession_t::probe)},
            {12, false, static_cast<command_t>(&probesession_t::probe)},
            {80, false, static_cast<command_t>(&probesession_t::probe)},
            {140, false, static_cast<command_t>(&probesession_t::probe)},
            {13, false, static_cast<command_t>(&probesession_t::raise)},
            {11, true, static_cast<command_t>(&probesession_t::probe)},
            {82, true, static_cast<command_t>(&probesession_t::probe)},
            {135, true, static_cast<command_t>(&probesession_t::probe)},
            {87, true, static_cast<command_t>(&probesession_t::forms)},
            {2, true, static_cast<command_t>(&probesession_t::fail)},
            {14, true, static_cast<command_t>(&probesession_t::fail)},
            {136, true, static_cast<command_t>(&probesession_t::fail)},
        };
        for (const probe_s& p : probes)
            if (p.code == code && p.post == post)
                return p.command;
        return session_t::findcommand(code, post);
    }
    bool probe()
    {
        // Counting comes before the reply, so a test can tell whether a handler ran at all and not
        // just what the browser saw.
        ++probes;
        // The number is looked up from the path of the request, not taken from the row that was
        // matched, so the reply shows which page the session believes it is serving.
        return sendpagehead() && sendtext(text("probe " + std::to_string(pagecodes(sitepath()))));
    }
    // Sends nothing and reports failure, which leaves the choice of the status to the code that
    // called the handler.
    bool fail()
    {
        ++probes;
        return false;
    }
    // Throws where a handler would answer, to show that the session's thread outlives it and that
    // the browser gets a 500.
    bool raise() { throw std::runtime_error("page fault"); }
    // The names of the posted pairs and of the query's.
    bool forms()
    {
        brm::cgienv_t posted;
        // A body that cannot be read as a form makes the handler fail without a reply, as fail()
        // does.
        if (!postedform(posted, 8192))
            return false;
        std::string names = "posted";
        for (brm::pos_t at = posted.getfirstpos(); at.isnotnil(); at = posted.getnextpos(at))
            names += " " + plain(posted.getnameat(at));
        // The query is listed apart from the body, so a test sees what became of each of them.
        const brm::cgienv_t query = queryform();
        names += " query";
        for (brm::pos_t at = query.getfirstpos(); at.isnotnil(); at = query.getnextpos(at))
            names += " " + plain(query.getnameat(at));
        return sendpagehead() && sendtext(text(names));
    }
    // Atomic because the session's thread counts while the test thread reads.
    std::atomic<int> probes{0};
};

class DispatchFixture : public ServedSession<probesession_t> {
protected:
    void SetUp() override
    {
        ServedSession<probesession_t>::SetUp();
        const std::pair<const char*, const char*> files[] = {
            {"documents/default/images/a.gif", "GIF-A"},  {"documents/default/css/a.css", "CSS-DEFAULT"},
            {"documents/default/x.txt", "DEFAULT-TEXT"},  {"documents/default/robots.txt", "ROBOTS"},
            {"documents/default/tolvanepad.xml", "PAD"}, {"documents/default/images/tolvaneicon.gif", "ICON"},
            {"documents/default/images/tolvaneshot1.png", "SHOT1"}, {"documents/images/favicon.ico", "FAVICON"},
            {"documents/images/logo.gif", "LOGO"},        {"documents/css/a.css", "CSS-A"},
            {"documents/scripts/a.js", "JS-A"},           {"documents/dhtml/busydata.htm", "[{province}]|[{isbusy}]\r\n"},
            {"documents/privacy.htm", "PRIVACY"},         {"documents/dblank.htm", "DBLANK"},
            {"documents/other.htm", "OTHER"},
        };
        for (const auto& [file, content] : files)
            dir.write(std::string("web/") + file, content);
        // Comes after the files are written, so that the site has them when the requests arrive.
        powerup();
    }
};

using SessionDispatch = DispatchFixture;

// The three stages a session goes through. A fresh one is sent to the session page, one that has
// seen it is sent to the index for pages that need a login, and a logged-in one reaches the
// handlers. The last contains the seen bit, because the session gate is asked before the login
// gate.
constexpr xword_t fresh = 0;
constexpr xword_t seen = session_t::st_seen;
constexpr xword_t loggedin = session_t::st_seen | session_t::st_loggedin;

// Follows the rules through one page: "dhtml/resulthtm" sends a fresh session to sessionhtm, a
// seen one to index.htm, and answers "probe 10" when logged in. The site folders are served in the
// fresh state, so they must be decided before the gates. Unknown names give 404 in each state
// tried and not a redirect.
TEST_F(SessionDispatch, RulesOfEveryMethodInTheirOrder)
{
    // Redirects name the host of the request, so the expected addresses use the loopback address
    // and port that the requests are sent to.
    const std::string pages = "http://127.0.0.1:" + port + "/quennick/documents/";
    struct row_s {
        const char* method;
        const char* path;
        xword_t state;
        int status;
        std::string has;   // in the reply
        std::string lacks; // not in it
    } rows[] = {
        // In every state.
        {"GET", "/quennick/documents/setup.exe", fresh, 200, "probe 140", ""},
        {"GET", "/quennick/documents/dhtml/clearbot", fresh, 204, "", ""},
        // Site folders before any session check: cacheable or not.
        {"GET", "/quennick/documents/default/images/a.gif", fresh, 200, "GIF-A", "no-cache"},
        {"GET", "/quennick/documents/default/css/a.css", fresh, 200, "CSS-DEFAULT", "no-cache"},
        {"GET", "/quennick/documents/default/x.txt", fresh, 200, "pragma: no-cache", ""},
        {"GET", "/quennick/documents/images/logo.gif", fresh, 200, "LOGO", "no-cache"},
        {"GET", "/quennick/documents/css/a.css", fresh, 200, "CSS-A", "no-cache"},
        {"GET", "/quennick/documents/scripts/a.js", fresh, 200, "JS-A", "no-cache"},
        // The session gate.
        {"GET", "/quennick/documents/dhtml/resulthtm", fresh, 302, "location: " + pages + "sessionhtm\r\n", ""},
        {"GET", "/quennick/documents/dhtml/emailhtm", fresh, 302, "location: " + pages + "sessionhtm\r\n", ""},
        {"GET", "/quennick/documents/sessionhtm", fresh, 302, "location: " + pages + "index.htm\r\n", ""},
        {"GET", "/quennick/documents/privacy.htm", seen, 200, "PRIVACY", ""},
        // The login gate.
        {"GET", "/quennick/documents/dhtml/resulthtm", seen, 302, "location: " + pages + "index.htm\r\n", ""},
        {"GET", "/quennick/documents/mainindex.htm", seen, 200, "probe 84", ""},
        // Handlers, then files.
        {"GET", "/quennick/documents/dhtml/resulthtm", loggedin, 200, "probe 10", ""},
        {"GET", "/quennick/documents/dblank.htm", loggedin, 200, "DBLANK", ""},
        {"GET", "/quennick/documents/dhtml/busydhtm", loggedin, 200, "on|0", ""},
        {"GET", "/quennick/documents/dhtml/search", loggedin, 204, "", "probe"},
        // A name that is no page command and no file of the site, in every
        // state; a name the table has but GET does not, 204 as before.
        {"GET", "/quennick/documents/dhtml/nosuch", loggedin, 404, "", ""},
        {"GET", "/quennick/documents/dhtml/nosuch", seen, 404, "", "location"},
        {"GET", "/quennick/documents/nosuch.htm", fresh, 404, "", "location"},
        {"GET", "/quennick/documents/other.htm", loggedin, 200, "OTHER", ""},
        {"GET", "/quennick/documents/missing.htm", loggedin, 404, "content-length: 0\r\nconnection: close\r\n\r\n",
         "no-cache"},
        {"HEAD", "/quennick/documents/other.htm", loggedin, 200, "expires: 0", "OTHER"},
        // POST.
        {"POST", "/quennick/documents/dhtml/dologin", fresh, 302, "location: " + pages + "index.htm\r\n", ""},
        {"POST", "/quennick/documents/dhtml/dologin", seen, 200, "probe 82", ""},
        {"POST", "/quennick/documents/dhtml/download", seen, 302, "location: " + pages + "index.htm\r\n", "probe"},
        {"POST", "/quennick/documents/dhtml/update", seen, 302, "location: " + pages + "index.htm\r\n", ""},
        {"POST", "/quennick/documents/dhtml/download", loggedin, 200, "probe 135", ""},
        // A handler that fails without a reply: the request's fault.
        {"POST", "/quennick/documents/dhtml/update", loggedin, 400, "content-length: 0\r\nconnection: close\r\n\r\n", ""},
        {"POST", "/quennick/documents/dhtml/browsectl", seen, 302, "location: " + pages + "index.htm\r\n", ""},
        {"POST", "/quennick/documents/dhtml/search", loggedin, 204, "", ""},
        {"POST", "/quennick/documents/dhtml/browsectl", loggedin, 200, "probe 11", ""},
        {"POST", "/quennick/documents/dhtml/findreport", loggedin, 400, "", "probe"},
        {"POST", "/quennick/documents/dhtml/resulthtm", loggedin, 204, "", ""},
        // Other methods.
        {"PUT", "/quennick/documents/other.htm", loggedin, 501, "", ""},
        {"DELETE", "/quennick/documents/other.htm", loggedin, 501, "", ""},
        {"OPTIONS", "/quennick/documents/other.htm", loggedin, 501, "", ""},
        {"PATCH", "/quennick/documents/other.htm", loggedin, 501, "", ""},
        // Bare URLs.
        {"GET", "/", fresh, 302, "location: " + pages + "index.htm\r\n", ""},
        {"GET", "/favicon.ico", fresh, 200, "FAVICON", "no-cache"},
        {"GET", "/robots.txt", fresh, 200, "ROBOTS", ""},
        {"GET", "/tolvanepad.xml", fresh, 200, "PAD", ""},
        {"GET", "/tolvaneicon.gif", fresh, 200, "ICON", "no-cache"},
        {"GET", "/tolvaneshot1.png", fresh, 200, "SHOT1", "no-cache"},
        {"GET", "/index.htm", loggedin, 404, "content-length: 0\r\nconnection: close\r\n\r\n", ""},
        {"GET", "/tolvaneshot9.png", fresh, 404, "", ""},
        {"HEAD", "/nothing", fresh, 404, "", ""},
        {"POST", "/", loggedin, 501, "", ""},
        {"HEAD", "/robots.txt", fresh, 200, "expires: 0", "ROBOTS"},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(std::string(r.method) + " " + r.path + " state " + std::to_string(r.state));
        // A new session for every row, because requests change the state: the session gate alone
        // would turn a fresh session into a seen one for the next row.
        begin(r.state);
        const std::string reply = curl(r.method, r.path);
        EXPECT_EQ(statusof(reply), r.status) << reply;
        // An empty text means there is nothing to look for; searching for it would succeed in any
        // reply.
        if (!r.has.empty()) {
            EXPECT_NE(reply.find(r.has), std::string::npos) << reply;
        }
        if (!r.lacks.empty()) {
            EXPECT_EQ(reply.find(r.lacks), std::string::npos) << reply;
        }
    }
}

TEST_F(SessionDispatch, GatesAndStateBits)
{
    begin(fresh);
    curl("GET", "/quennick/documents/dhtml/resulthtm");
    EXPECT_TRUE(served->teststate(session_t::st_seen)) << "the gate marks the session page seen";
    // The same request as before, now stopped by the second gate, because the first one let it
    // pass after marking the page seen.
    EXPECT_EQ(statusof(curl("GET", "/quennick/documents/dhtml/resulthtm")), 302) << "then the login gate";

    begin(loggedin | session_t::st_newer);
    // The probe succeeds, which counts as a download that started; the update below goes to the
    // probe that fails, so the state must stay.
    EXPECT_EQ(curl("POST", "/quennick/documents/dhtml/download").find("probe 135") != std::string::npos, true);
    EXPECT_FALSE(served->teststate(session_t::st_newer)) << "a download that started leaves no newer version pending";
    begin(loggedin | session_t::st_newer);
    curl("POST", "/quennick/documents/dhtml/update");
    EXPECT_TRUE(served->teststate(session_t::st_newer)) << "a failed update changes nothing";

    // A HEAD gives the head alone; the next GET of the session the body.
    begin(loggedin);
    EXPECT_EQ(curl("HEAD", "/quennick/documents/other.htm").find("OTHER"), std::string::npos);
    EXPECT_NE(curl("GET", "/quennick/documents/other.htm").find("OTHER"), std::string::npos);
}

// Pins that the rules see the resolved path. "images/../dhtml/resulthtm" meets the login gate and
// is not served as an image, and "%63ss" is read as "css". Encoded dots, slashes, backslashes and
// control characters are refused with 400, as is "%zz", which is no number. "/a/../robots.txt" is
// resolved, while stepping out of "/quennick" is refused.
TEST_F(SessionDispatch, PathsAreNormalisedBeforeAnyRule)
{
    struct row_s {
        std::string uri;
        xword_t state;
        int status;
        std::string has;
    } rows[] = {
        {"/quennick/documents/images/../dhtml/resulthtm", seen, 302, "/quennick/documents/index.htm\r\n"},
        {"/quennick/documents/./css/a.css", fresh, 200, "CSS-A"},
        {"/quennick//documents/css/a.css", fresh, 200, "CSS-A"},
        {"/quennick/documents/%63ss/a.css", fresh, 200, "CSS-A"},
        {"/quennick/%2e%2e/quennick/documents/css/a.css", fresh, 400, ""},
        {"/%2e%2e/quennick/documents/css/a.css", fresh, 400, ""},
        {"/quennick/documents/css%2Fa.css", fresh, 400, ""},
        {"/quennick/documents/..%5ccss/a.css", fresh, 400, ""},
        {"/quennick/documents/css/a%00.css", fresh, 400, ""},
        {"/quennick/documents/css/a%0D%0A.css", fresh, 400, ""},
        {"/quennick/documents/css/a%zz.css", fresh, 400, ""},
        {"/quennick/../x", fresh, 400, ""},
        {"/a/../robots.txt", fresh, 200, "ROBOTS"},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.uri);
        begin(r.state);
        // Sent as raw bytes because curl resolves dot segments itself before it sends a request,
        // and the session would not see them.
        const std::string reply = raw("GET " + r.uri + " HTTP/1.1\r\nhost: 127.0.0.1:" + port + "\r\n\r\n");
        EXPECT_EQ(statusof(reply), r.status) << reply;
        if (!r.has.empty()) {
            EXPECT_NE(reply.find(r.has), std::string::npos) << reply;
        }
    }
}

TEST_F(SessionDispatch, HostAndOriginChecks)
{
    // A style sheet needs neither the session page nor a login, so the status depends on the host
    // check alone.
    const std::string css = "/quennick/documents/css/a.css";
    // Loopback names have to carry the port of the service, and their case does not matter.
    // "tolvane.lan" is accepted without a port and with another one. Any other name, and a request
    // without a host header, gets 400.
    struct host_s {
        std::string host; // "-": none
        int status;
    } hosts[] = {
        {"127.0.0.2:" + port, 200}, {"127.0.0.1:" + port, 200}, {"localhost:" + port, 200},
        {"LOCALHOST:" + port, 200}, {"tolvane.lan", 200},       {"tolvane.lan:99", 200},
        {"example.com", 400},       {"127.0.0.1:1", 400},       {"127.0.0.1", 400},
        {"evil.lan", 400},          {"-", 400},
    };
    for (const host_s& h : hosts) {
        SCOPED_TRACE(h.host);
        begin(fresh);
        const std::string head = h.host == "-" ? "" : "host: " + h.host + "\r\n";
        EXPECT_EQ(statusof(raw("GET " + css + " HTTP/1.1\r\n" + head + "\r\n")), h.status);
    }

    const std::string own = "http://127.0.0.1:" + port;
    // The headers of one request and whether it may run. A POST is refused when Origin, Referer or
    // Sec-Fetch-Site names another site, and so is a GET of makecall, while a GET of resulthtm is
    // let through with the same headers. The address followed by ".evil.example" shows that a
    // matching beginning is not enough. A request with none of the headers is accepted.
    struct origin_s {
        const char* method;
        const char* path;
        std::vector<std::string> headers;
        int status;
    } origins[] = {
        {"POST", "/quennick/documents/dhtml/browsectl", {"Origin: http://evil.example"}, 403},
        {"POST", "/quennick/documents/dhtml/browsectl", {"Origin: null"}, 403},
        {"POST", "/quennick/documents/dhtml/browsectl", {"Referer: http://evil.example/x"}, 403},
        {"POST", "/quennick/documents/dhtml/browsectl", {"Referer: " + own + ".evil.example/"}, 403},
        {"POST", "/quennick/documents/dhtml/browsectl", {"Sec-Fetch-Site: same-site"}, 403},
        {"GET", "/quennick/documents/dhtml/makecall", {"Sec-Fetch-Site: cross-site"}, 403},
        {"GET", "/quennick/documents/dhtml/makecall", {"Origin: http://evil.example"}, 403},
        {"POST", "/quennick/documents/dhtml/browsectl", {"Origin: " + own}, 200},
        {"POST", "/quennick/documents/dhtml/browsectl", {"Referer: " + own + "/quennick/documents/mainhtm"}, 200},
        {"POST", "/quennick/documents/dhtml/browsectl", {"Sec-Fetch-Site: same-origin", "Origin: " + own}, 200},
        {"POST", "/quennick/documents/dhtml/browsectl", {}, 200},
        {"GET", "/quennick/documents/dhtml/makecall", {"Sec-Fetch-Site: same-origin"}, 200},
        {"GET", "/quennick/documents/dhtml/resulthtm", {"Origin: http://evil.example", "Sec-Fetch-Site: cross-site"},
         200},
    };
    for (const origin_s& o : origins) {
        SCOPED_TRACE(std::string(o.method) + " " + o.path + " " + (o.headers.empty() ? "" : o.headers[0]));
        // A new session starts its probe count at zero, which the check of one or no call needs.
        begin(loggedin);
        EXPECT_EQ(statusof(curl(o.method, o.path, o.headers)), o.status);
        EXPECT_EQ(served->probes.load(), o.status == 403 ? 0 : 1) << "a refused request runs nothing";
    }
}

TEST_F(SessionDispatch, RouteLogLines)
{
    clearlog();
    begin(loggedin);
    curl("GET", "/quennick/documents/missing.htm");
    curl("GET", "/quennick/documents/other.htm");
    // The literal is split before the "b", since the letter is a hexadecimal digit and would be
    // read as part of the escape.
    raw("GET /quennick/documents/a\x01\x7f" "b HTTP/1.1\r\nhost: 127.0.0.1:" + port + "\r\n\r\n");
    // A lone carriage return inside the address, which must not be able to break a log line in
    // two.
    raw("GET /quennick/documents/c\rd HTTP/1.1\r\nhost: 127.0.0.1:" + port + "\r\n\r\n");
    // The service is stopped before the log is read, so that its last lines are in it.
    stop();
    const std::string log = daylog();
    EXPECT_NE(log.find("%127.0.0.1"), std::string::npos) << "the peer, marked while the session has no id:\n" << log;
    EXPECT_NE(log.find("GET /quennick/documents/missing.htm"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed Request: GET /quennick/documents/missing.htm"), std::string::npos) << log;
    // The counterpart of the check before: a request that was served has its own line but none
    // that calls it failed.
    EXPECT_EQ(log.find("Failed Request: GET /quennick/documents/other.htm"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /quennick/documents/a\\x01\\x7Fb"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x01'), std::string::npos) << "control characters never reach the log";
    // Whatever a request held, every line is one of the log's own.
    std::istringstream lines(log);
    // Every line has to begin with the stamp of the pinned minute. A line that a request had
    // smuggled in would begin with the request's own text.
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("04Mar2031@10:20 ", 0), 0u) << line;
}

TEST_F(SessionDispatch, AHandlerThatRaisesEndsOnlyItsRequest)
{
    begin(loggedin);
    // The page whose probe throws. The reply is a complete 500 with a zero length, so the browser
    // does not wait for more.
    const std::string raised = curl("GET", "/quennick/documents/dhtml/reporthtm");
    EXPECT_EQ(statusof(raised), 500) << raised;
    EXPECT_NE(raised.find("content-length: 0\r\nconnection: close\r\n\r\n"), std::string::npos) << raised;
    // Requests that wait in the queue while one is served are each served.
    std::vector<std::future<std::string>> replies;
    // Three requests are sent at the same time to the one session, which answers them on its
    // single thread.
    for (int i = 0; i < 3; ++i)
        replies.push_back(std::async(std::launch::async, [&] { return curl("GET", "/quennick/documents/other.htm"); }));
    for (auto& r : replies)
        EXPECT_NE(r.get().find("OTHER"), std::string::npos);
    // The session itself is still in use after the exception, not merely able to finish what was
    // queued.
    EXPECT_TRUE(served->teststate(session_t::st_bound));
}

// Pins that pairs named like the script trailers do not reach a handler, neither from the body nor
// from the query. What is left of the request is name and city from the body and a from the query.
TEST_F(SessionDispatch, PostedFormsLoseScriptPairs)
{
    begin(loggedin);
    // Holds the reserved names in three disguises: plain with an encoded value, in capitals, and
    // with the hyphen written as %2D. All are dropped, so names must be compared after decoding
    // and without regard to case.
    const std::string body = "name=ann&x-alert=%3Cscript%3Ealert(1)%3C/script%3E&X-JSBLOCK=evil&x%2Dalert=2&city=x";
    const std::string reply =
        raw("POST /quennick/documents/dhtml/dobasket?x-alert=q&a=1 HTTP/1.1\r\nhost: 127.0.0.1:" + port +
            "\r\ncontent-type: application/x-www-form-urlencoded\r\ncontent-length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body);
    EXPECT_NE(reply.find("\r\n\r\nposted name city query a"), std::string::npos) << reply;
}

// The real page commands of a logged-in session, over a site that holds
// only the pages a test writes and a home without the installer's files.
class SessionCommands : public PageFixture {
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        // The page deventnew.htm shows one name, adframe, through both kinds of placeholder, each
        // on a line "name=value" of its own, so that a test can read the lines apart with
        // fieldsof().
        site({{"blank.htm", "BLANK\r\n"},
              {"dhtml/calendar.htm", "CALENDAR\r\n"},
              {"dhtml/deventnew.htm", "frame=[(adframe)]\r\nshown=[{adframe}]\r\nlabel=[{elabel}]\r\n"}});
    }
    // A new session of ann, registered the first time.
    void beginann()
    {
        // A user can be registered once in a home, so later sessions of the same test just log in.
        begin("ann", !m_registered);
        m_registered = true;
    }

private:
    bool m_registered = false;
};

// Every name of the command table, under "dhtml/", by GET and by POST with
// bodies a page never sends: each request is answered with a status line,
// a refused one without a reply the request's fault or the server's;
// files that are not there answer 404 and an export whose pass phrase is
// left empty asks for one.
TEST_F(SessionCommands, EveryPageCommandAnswersWithAStatusLine)
{
    // A copy of the table by hand: a page added to or taken from the program has to be changed
    // here too, or the count below stops the test.
    const char* const names[] = {
        "dblank.htm", "menubar.htm", "gopage.htm", "partners.htm", "rexport.htm", "rimport.htm", "eexport.htm",
        "eimport.htm", "search", "statusdata", "progresshtm", "searchctl", "searchhtm0", "searchhtm1",
        "searchhtm2", "searchhtm3", "resulthtm", "browsectl", "makecall", "reporthtm", "findreport", "callreport",
        "sessionhtm", "bcast", "bcasthtm", "advert", "gotopage", "quit", "mainhtm", "index.htm", "dologin",
        "mainindex.htm", "changecomm", "countlist", "dobasket", "pausehtm", "doexport", "doimport", "dofilter",
        "startup", "recordhtm", "pinhtm", "saverecord", "blockhtm", "unblockhtm", "locatehtm", "filter.htm",
        "printlist", "basket.htm", "playrecd", "qdial", "playhold", "rexport", "rimport", "helpindex.htm",
        "busydhtm", "calldrop", "calendar.htm", "diaryhtm", "seteyear", "newdevent", "adddevent", "eventshtm",
        "deldevent", "setup.htm", "export.htm", "import.htm", "sample.txt", "nishtm", "unnishtm", "zoomhtm",
        "defercall", "markhtm", "unmarkhtm", "email", "emailhtm", "inquire.htm", "expired.htm", "install.htm",
        "download", "update", "makelabel", "label.htm", "privacy.htm", "setup.exe", "setup.zip", "enquiry",
        "eventhtm", "findevent", "eexport", "eimport", "impexevent", "clearbot", "noadvert.htm",
    };
    // The walk covers the table: as many names, each of them in it.
    ASSERT_EQ(std::size(names), size_t(session_t::pagecount()));
    // Code 0 means that a name is unknown, so a misspelt entry is named here and does not pass as
    // a page that answers 404.
    for (const char* name : names)
        ASSERT_NE(session_t::pagecodes(text(name)), 0u) << name;

    // A way to send the request, given as extra arguments for curl, whose data options turn the
    // GET into a POST. The multipart body stops without its closing boundary.
    struct form_s {
        const char* what;
        std::vector<std::string> args;
    } forms[] = {
        {"GET", {}},
        {"an empty body", {"--data-raw", ""}},
        {"fields left empty", {"--data-raw", "filename=&passphrase=&id=&dname=&etime=&elabel=&period=&diary="}},
        {"pairs that do not decode", {"--data-raw", "%zz=%&&=%1&\x01=\x7f"}},
        {"form data cut short",
         {"-H", "Content-Type: multipart/form-data; boundary=cut", "--data-binary",
          "--cut\r\ncontent-disposition: form-data; name=\"passphrase\"\r\n\r\nx"}},
    };
    // Where the status is settled; every other reply needs a status line.
    struct pinned_s {
        std::string name;
        std::string form;
        int status;
        // Left empty where the status is enough; the search for an empty text succeeds in any
        // body.
        std::string says = {};
    };
    const std::string askphrase = "<script>alert('Please give a pass phrase !'); </script>";
    const std::vector<pinned_s> pinned = {
        {"setup.exe", "GET", 404},
        {"setup.zip", "GET", 404},
        {"sample.txt", "GET", 404},
        {"eexport", "fields left empty", 200, askphrase},
        {"rexport", "fields left empty", 200, askphrase},
        {"doexport", "fields left empty", 200, askphrase},
        {"doimport", "form data cut short", 400},
    };
    for (const char* name : names) {
        // A new login for each name and not for each form, since a page such as quit can end the
        // session for the names after it.
        beginann();
        for (const form_s& f : forms) {
            SCOPED_TRACE(std::string(name) + ", " + f.what);
            const std::string reply = curl(name, f.args);
            // Cuts out the first line with its line end. If the reply has none, npos + 2 wraps
            // round to 1, and a single character cannot match the pattern.
            EXPECT_TRUE(std::regex_search(reply.substr(0, reply.find("\r\n") + 2),
                                          std::regex("^HTTP/1\\.1 [1-5][0-9][0-9] [A-Za-z][A-Za-z ]*\r\n$")))
                << "no status line: \"" << reply.substr(0, 200) << "\"";
            // Page and form have to match together, so the same page may answer the other forms
            // with any status line.
            for (const pinned_s& p : pinned)
                if (p.name == name && p.form == f.what) {
                    EXPECT_EQ(statusof(reply), p.status) << reply.substr(0, 200);
                    EXPECT_NE(bodyof(reply).find(p.says), std::string::npos) << bodyof(reply);
                }
        }
    }
}

// A raw placeholder shows only markup of the server's making: a posted pair
// of its name, kept as the new-event form, fills the escaped placeholder
// and leaves the raw one empty.
TEST_F(SessionCommands, APostedPairNeverFillsARawPlaceholder)
{
    beginann();
    const std::string markup = "<script>alert(1)</script>";
    // The pair adframe has the name of a placeholder on the page. The form is kept with the event,
    // and the page asked for next fills its values from it.
    const std::string added = post("adddevent", {{"dname", "ann"}, {"etime", "05/03/2031 09:00"},
                                                 {"elabel", "call"}, {"adframe", markup}});
    ASSERT_EQ(statusof(added), 200) << added;
    const std::string page = get("newdevent?diary=ann&day=5&month=3&year=2031");
    ASSERT_EQ(statusof(page), 200) << page;
    const auto fields = fieldsof(page);
    // Makes sure that the posted form really was used; without this the empty frame below would
    // prove nothing.
    EXPECT_EQ(fields.at("label"), "call") << "the posted form is the page's values";
    EXPECT_EQ(fields.at("shown"), "&lt;script&gt;alert(1)&lt;/script&gt;");
    EXPECT_EQ(fields.at("frame"), "");
    // Searches the whole page, so the markup may not turn up outside the three fields either.
    EXPECT_EQ(page.find(markup), std::string::npos) << page;
}

TEST(SessionPages, TheCommandTable)
{
    // The same number of names that EveryPageCommandAnswersWithAStatusLine walks through.
    EXPECT_EQ(session_t::pagecount(), 94u);
    // The code hangs on what follows the last slash: "x/eimport" gives 149 from any folder, and a
    // path that ends in a slash gives 0. Capitals count, so "Search" is unknown. Several pages
    // share code 1, so a code does not always lead back to one name.
    struct row_s {
        const char* path;
        xword_t code;
    } rows[] = {
        {"vesk/documents/dhtml/searchhtm0", 6}, {"vesk/documents/menubar.htm", 1}, {"eimport.htm", 1},
        {"x/eimport", 149},                     {"vesk/documents/dhtml/Search", 0}, {"vesk/search/", 0},
        {"noadvert.htm", 154},                  {"", 0},                            {"vesk/documents/dhtml/label.htm", 138},
    };
    for (const row_s& r : rows)
        EXPECT_EQ(session_t::pagecodes(text(r.path)), r.code) << r.path;
}

} // namespace
} // namespace tolvane
