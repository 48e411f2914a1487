// The HTTP service and servlet on loopback: the writers' exact bytes, the
// base servlet's one answer, the servlet made per peer host, requests from
// curl, failed requests answered with their status and closed while
// another host is served, the queue's bounds and whom it lets go, where a
// request's bytes wait (memory, or an unnamed scratch file that becomes its
// message's), and a page in headless Chromium.
#include "brumel/web/netweb.h"

#include "support/browser.h"
#include "support/common.h"
#include "support/diskfile.h"
#include "support/fulldisk.h"
#include "support/logfolder.h"
#include "support/peerproc.h"
#include "support/tempdir.h"
#include "support/threads.h"
#include "support/webpeer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace brm {
namespace {

using std::chrono::seconds;

// A running service of the servlet type.
struct running_s {
    explicit running_s(typeid_t type) : svc(type)
    {
        started = svc.control(ctl_start, false) && svc.opened.awaittrue(period_t(10, iv_second)) && svc.ishot();
        if (started)
            port = svc.port();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    websvctest_t svc;
    bool started = false;
    int port = 0;
};

// A file of random bytes and the bytes themselves.
std::string randomfile(const tempdir_t& dir, const std::string& name, size_t size)
{
    std::mt19937 gen{unsigned(size)};
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = char(gen());
    dir.write(name, bytes);
    return bytes;
}

std::vector<std::string> curl(std::initializer_list<std::string> args)
{
    std::vector<std::string> v = {"/usr/bin/curl", "-sS", "--max-time", "30"};
    v.insert(v.end(), args.begin(), args.end());
    return v;
}

TEST(WebServlet, WritersAndTheBaseServletKeepTheirBytes)
{
    asthread([&] {
        registerpagesvr();
        running_s r(tid_pagesvr);
        ASSERT_TRUE(r.started);
        struct case_s {
            const char* path;
            std::string bytes;
        };
        const case_s cases[] = {
            {"/redirect", std::string("HTTP/1.1 302 Found\r\nlocation: /x\r\n\r\n")},
            {"/s404", std::string("HTTP/1.1 404 Not Found\r\n\r\n")},
            {"/s404v", std::string("HTTP/1.0 404 Not Found\r\n\r\n")},
            {"/nocache",
             std::string("HTTP/1.1 200 OK\r\nexpires: 0\r\npragma: no-cache\r\ncache-control: no-cache\r\n\r\n")},
            {"/euro", std::string("HTTP/1.1 204 No Content\r\nserver: \xAC\xAC\r\n\r\n")},
            {"/badcode", std::string()},
            {"/crlf", std::string()},
        };
        webprobe().raised = 0;
        const int refused = webprobe().refused.load();
        for (const case_s& c : cases) {
            rawconn_t conn("127.0.0.1", r.port);
            ASSERT_TRUE(conn.ok());
            ASSERT_TRUE(conn.send(std::string("GET ") + c.path + " HTTP/1.1\r\nhost: x\r\n\r\n"));
            bool closed = false;
            EXPECT_EQ(conn.recv(10000, closed), c.bytes) << c.path;
            EXPECT_TRUE(closed) << c.path;
        }
        EXPECT_EQ(webprobe().raised.load(), err::failed);
        EXPECT_EQ(webprobe().refused.load(), refused + 1);

        // The base servlet answers once and ends: the second request of the
        // connection gets no answer, and the connection closes.
        running_s base(tid_websvr);
        ASSERT_TRUE(base.started);
        rawconn_t conn("127.0.0.1", base.port);
        ASSERT_TRUE(conn.send("GET /anything HTTP/1.1\r\nhost: x\r\n\r\nGET /again HTTP/1.1\r\n\r\n"));
        bool closed = false;
        EXPECT_EQ(conn.recv(10000, closed), "HTTP/1.1 204 No Content\r\n\r\n");
        EXPECT_TRUE(closed);
    });
}

// A servlet of the base class whose stream the test gives, its writers
// open to the test.
class writerlet_t : public websvr_t {
public:
    using servlet_t::setstream;
    using websvr_t::sendheader;
    using websvr_t::sendheaderend;
    using websvr_t::sendstatus;
    using websvr_t::writetext;
};

class WebWriters : public DiskFileTest {};

// The status and header lines go out together with the blank line that
// ends their block; a body write or a close sends what is held first, so
// the bytes keep their order.
TEST_F(WebWriters, HeaderLinesGoOutTogetherAndBeforeAnythingElse)
{
    asthread([&] {
        const std::string head = "HTTP/1.1 200 OK\r\nserver: x\r\n";
        struct row_s {
            const char* why;
            std::function<bool(writerlet_t&)> then;
            std::string file;
        };
        const row_s rows[] = {
            {"the blank line sends the block", [](writerlet_t& w) { return w.sendheaderend(); }, head + "\r\n"},
            {"a body write sends the lines first", [&](writerlet_t& w) { return w.writetext(text("body")); },
             head + "body"},
            {"a close sends them", [](writerlet_t& w) { return w.closestream(); }, head},
        };
        for (const row_s& r : rows) {
            dir.write("s.bin", "");
            writerlet_t w;
            stream_p h(stream_t(fs, fileat("s.bin"), 0), true);
            ASSERT_TRUE(h.getobjref().createopen(acc_read | acc_write, 0)) << r.why;
            ASSERT_TRUE(w.setstream(h)) << r.why;
            ASSERT_TRUE(w.sendstatus(we_ok, string_t())) << r.why;
            ASSERT_TRUE(w.sendheader(wh_server, text("x"))) << r.why;
            ASSERT_TRUE(h.getobjref().flush(true)) << r.why;
            EXPECT_EQ(dir.read("s.bin"), "") << r.why << ": nothing went before";
            EXPECT_TRUE(r.then(w)) << r.why;
            if (h->isopened()) {
                ASSERT_TRUE(h.getobjref().flush(true)) << r.why;
            }
            EXPECT_EQ(dir.read("s.bin"), r.file) << r.why;
        }
    });
}

TEST(WebServlet, ServiceMakesServletsOfItsTypeOnly)
{
    registerpagesvr();
    serverinfo_t info;
    server_p made;
    websvc_t notaservlet(tid_string, webinfo(pm_host));
    EXPECT_FALSE(notaservlet.createserver(info, made));
    EXPECT_TRUE(made.isnil());
    websvc_t unregistered(typeid_t(3499), webinfo(pm_host));
    EXPECT_EQ(codeof([&] { unregistered.createserver(info, made); }), err::unregistered);
    websvc_t pages(tid_pagesvr, webinfo(pm_host));
    ASSERT_TRUE(pages.createserver(info, made));
    EXPECT_EQ(made->getvt(), tid_pagesvr);
}

TEST(WebServlet, CurlRequestsArriveIntact)
{
    asthread([&] {
        registerpagesvr();
        running_s r(tid_pagesvr);
        ASSERT_TRUE(r.started);
        tempdir_t dir;
        ASSERT_TRUE(dir.ok());

        const peerrun_s q = runpeer(curl({r.url("/q?a=1&b=x%20y")}), seconds(40));
        ASSERT_TRUE(q.ok);
        EXPECT_EQ(q.out, "/q?a=1&b=x%20y");

        const peerrun_s form = runpeer(curl({"--data", "who=J%C3%B6rg+%26+Co&n=42", r.url("/form")}), seconds(40));
        ASSERT_TRUE(form.ok);
        EXPECT_EQ(form.out, "who=J\xC3\xB6rg & Co\nn=42\n");

        const std::string upload = randomfile(dir, "up.bin", 4 << 20);
        const peerrun_s multi = runpeer(curl({"-o", dir.at("echo.out"), "-w", "%{http_code}", "-F",
                                              "file=@" + dir.at("up.bin"), r.url("/echo")}),
                                        seconds(40));
        ASSERT_TRUE(multi.ok);
        EXPECT_EQ(multi.out, "200");
        {
            std::lock_guard<std::mutex> g(webprobe().lock);
            const size_t at = webprobe().lastbody.find("filename=\"up.bin\"");
            ASSERT_NE(at, std::string::npos);
            const size_t start = webprobe().lastbody.find("\r\n\r\n", at) + 4;
            EXPECT_TRUE(webprobe().lastbody.compare(start, upload.size(), upload) == 0) << "the upload changed";
            EXPECT_EQ(webprobe().lastbody.compare(start + upload.size(), 4, "\r\n--"), 0);
        }

        // A 2 MiB body sent on the interim answer, which curl would
        // otherwise wait its 10 s expect time-out for.
        randomfile(dir, "two.bin", 2 << 20);
        const peerrun_s expect =
            runpeer(curl({"-v", "-o", "/dev/null", "-H", "Expect: 100-continue", "--expect100-timeout", "10", "-w",
                          "code=%{http_code}", "--data-binary", "@" + dir.at("two.bin"), r.url("/echo")}),
                    seconds(40));
        ASSERT_TRUE(expect.ok);
        EXPECT_NE(expect.out.find("< HTTP/1.1 100 continue"), std::string::npos) << expect.out;
        EXPECT_NE(expect.out.find("code=200"), std::string::npos) << expect.out;
        {
            std::lock_guard<std::mutex> g(webprobe().lock);
            EXPECT_TRUE(webprobe().lastbody == dir.read("two.bin")) << "the body changed";
        }

        // Over the 5 MiB limit: refused unread and never dispatched.
        randomfile(dir, "six.bin", 6 << 20);
        const int before = webprobe().dispatched.load();
        const peerrun_s big = runpeer(curl({"-o", "/dev/null", "-w", "%{http_code}", "--data-binary", "@" + dir.at("six.bin"),
                                            r.url("/echo")}),
                                      seconds(40));
        EXPECT_EQ(big.out.substr(0, 3), "413") << big.out;
        EXPECT_EQ(webprobe().dispatched.load(), before);
    });
}

// A request that failed, for what it sent or did not send, hears why and is
// let go at once while another host is served.
TEST(WebServlet, FailedRequestsAreAnsweredAndClosedWhileOtherHostsAreServed)
{
    asthread([&] {
        registerpagesvr();
        running_s r(tid_pagesvr);
        ASSERT_TRUE(r.started);
        struct case_s {
            const char* what;
            std::string bytes;
            const char* status;
        };
        const case_s cases[] = {
            {"a header that stalls", "GET /q1 HTTP/1.1\r\nhost: x\r\n", "HTTP/1.1 408 Request Timeout\r\n\r\n"},
            {"a body that stalls", "POST /echo HTTP/1.1\r\ncontent-length: 10\r\n\r\nabc",
             "HTTP/1.1 408 Request Timeout\r\n\r\n"},
            {"a 70 KiB header block", "GET /q2 HTTP/1.1\r\nx-big: " + std::string(70 << 10, 'b') + "\r\n\r\n",
             "HTTP/1.1 400 Bad Request\r\n\r\n"},
            {"two lengths hiding a request",
             "POST /echo HTTP/1.1\r\ncontent-length: 5\r\ncontent-length: 5\r\n\r\nhelloGET /hidden HTTP/1.1\r\n\r\n",
             "HTTP/1.1 400 Bad Request\r\n\r\n"},
            {"a single-blank request line", " \r\n\r\n", "HTTP/1.1 400 Bad Request\r\n\r\n"},
        };
        for (const case_s& c : cases) {
            rawconn_t conn("127.0.0.1", r.port);
            ASSERT_TRUE(conn.ok());
            ASSERT_TRUE(conn.send(c.bytes)) << c.what;
            // Another host is answered while this one's servlet waits.
            const peerrun_s other = runpeer(curl({"--interface", "127.0.0.2", r.url("/q-other")}), seconds(40));
            EXPECT_EQ(other.out, "/q-other") << c.what;
            bool closed = false;
            EXPECT_EQ(conn.recv(10000, closed), c.status) << c.what;
            EXPECT_TRUE(closed) << c.what;
            // Let go whole at once, its close never waiting on a peer that
            // neither reads nor closes (which would hold every other
            // connection of its host): a byte after it is answered with a
            // reset.
            EXPECT_TRUE(conn.resetafter("x", 10000)) << c.what << ": its close waited on the peer";
            const peerrun_s again = runpeer(curl({r.url("/q-again")}), seconds(40));
            EXPECT_EQ(again.out, "/q-again") << c.what;
        }
        std::lock_guard<std::mutex> g(webprobe().lock);
        EXPECT_EQ(webprobe().uris.find("/hidden"), std::string::npos);
    });
}

TEST(WebServlet, SilentConnectionsWaitWhileOthersAreServed)
{
    asthread([&] {
        registerpagesvr();
        running_s r(tid_pagesvr);
        ASSERT_TRUE(r.started);
        std::vector<std::unique_ptr<rawconn_t>> silent;
        for (int i = 0; i < 9; ++i) {
            silent.push_back(std::make_unique<rawconn_t>("127.0.0.1", r.port));
            ASSERT_TRUE(silent.back()->ok());
        }
        // Each silent connection is still open and still served in its turn.
        for (auto& c : silent) {
            ASSERT_TRUE(c->send("GET /q-late HTTP/1.1\r\nhost: x\r\n\r\n"));
            bool closed = false;
            const std::string got = c->recv(10000, closed, 60);
            EXPECT_EQ(got.substr(0, 15), "HTTP/1.1 200 OK");
            EXPECT_FALSE(closed);
        }
    });
}

// The answer of the servlet to GET of a /q path.
std::string qanswer(const std::string& uri)
{
    return "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\ncontent-length: " + std::to_string(uri.size()) + "\r\n\r\n" +
           uri;
}

TEST(WebServlet, PipelinedRequestsOfConnectionsServedInTurnAreAllAnswered)
{
    asthread([&] {
        registerpagesvr();
        running_s r(tid_pagesvr);
        ASSERT_TRUE(r.started);
        rawconn_t a("127.0.0.1", r.port), b("127.0.0.1", r.port);
        ASSERT_TRUE(a.ok() && b.ok());
        ASSERT_TRUE(a.send("GET /q-a1 HTTP/1.1\r\n\r\nGET /q-a2 HTTP/1.1\r\n\r\nGET /q-a3 HTTP/1.1\r\n\r\n"));
        ASSERT_TRUE(b.send("GET /q-b1 HTTP/1.1\r\n\r\nGET /q-b2 HTTP/1.1\r\n\r\n"));
        const std::string wanta = qanswer("/q-a1") + qanswer("/q-a2") + qanswer("/q-a3");
        const std::string wantb = qanswer("/q-b1") + qanswer("/q-b2");
        bool closed = false;
        EXPECT_EQ(a.recv(10000, closed, wanta.size()), wanta);
        EXPECT_EQ(b.recv(10000, closed, wantb.size()), wantb);
        EXPECT_FALSE(closed);
    });
}

TEST(WebServlet, ARequestOnItsWayHoldsUpNoOtherConnectionOfItsHost)
{
    // Deadlines far beyond the waits below: no answer here comes of one.
    const webbounds_t kept = webprobe().bounds;
    webprobe().bounds.hdrms = 120000;
    webprobe().bounds.stallms = 120000;
    asthread([&] {
        registerpagesvr();
        running_s r(tid_pagesvr);
        ASSERT_TRUE(r.started);
        rawconn_t header("127.0.0.1", r.port);
        rawconn_t body("127.0.0.1", r.port);
        ASSERT_TRUE(header.send("GET /q-slow HTTP/1.1\r\nhost: x\r\n"));
        ASSERT_TRUE(body.send("POST /echo HTTP/1.1\r\ncontent-length: 10\r\nexpect: 100-continue\r\n\r\n"));
        bool closed = false;
        EXPECT_EQ(body.recv(10000, closed, 25), "HTTP/1.1 100 continue\r\n\r\n") << "asked once for its body";
        ASSERT_TRUE(body.send("abc"));
        for (const std::string uri : {"/q-1", "/q-2", "/q-3"}) {
            rawconn_t other("127.0.0.1", r.port);
            ASSERT_TRUE(other.send("GET " + uri + " HTTP/1.1\r\nhost: x\r\n\r\n"));
            EXPECT_EQ(other.recv(10000, closed, qanswer(uri).size()), qanswer(uri));
            ASSERT_TRUE(header.send("x-more: 1\r\n"));
        }
        // Finished, the slow ones are served whole.
        ASSERT_TRUE(header.send("\r\n"));
        EXPECT_EQ(header.recv(10000, closed, qanswer("/q-slow").size()), qanswer("/q-slow"));
        ASSERT_TRUE(body.send("defghij"));
        EXPECT_EQ(body.recv(10000, closed, qanswer("abcdefghij").size()), qanswer("abcdefghij"));
        std::lock_guard<std::mutex> g(webprobe().lock);
        EXPECT_NE(webprobe().uris.find("/q-1\n/q-2\n/q-3\n/q-slow\n/echo\n"), std::string::npos) << webprobe().uris;
    });
    webprobe().bounds = kept;
}

// The bytes up to the first line end: the status line of an answer.
std::string statusline(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// Waits up to 10 s for the servlets' requests in progress to hold at least
// least bytes: what a client sent has been gathered.
bool heldreaches(ucard_t least)
{
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (websvr_t::getheldbytes() < least && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return websvr_t::getheldbytes() >= least;
}

TEST(WebServlet, EveryConnectionTurnedAwayHearsWhy)
{
    asthread([&] {
        registerpagesvr();
        running_s r(tid_pagesvr);
        ASSERT_TRUE(r.started);
        // One server at most: a second host finds no room.
        r.svc.setserverlimit(1);
        rawconn_t first("127.0.0.1", r.port);
        ASSERT_TRUE(first.send("GET /q-first HTTP/1.1\r\n"));
        rawconn_t second("127.0.0.2", r.port);
        ASSERT_TRUE(second.ok());
        ASSERT_TRUE(second.send("GET /q-second HTTP/1.1\r\n\r\n"));
        bool closed = false;
        const std::string reply = second.recv(10000, closed);
        EXPECT_EQ(statusline(reply), "HTTP/1.1 503 Service Unavailable") << reply;
        EXPECT_TRUE(closed);
        // The first is served once whole.
        ASSERT_TRUE(first.send("\r\n"));
        EXPECT_EQ(first.recv(10000, closed, qanswer("/q-first").size()), qanswer("/q-first"));
    });
}

TEST(WebServlet, AFullQueueMakesRoomFromTheConnectionWaitingLongestWithoutARequest)
{
    webprobe().waitlimit = 3;
    const webbounds_t kept = webprobe().bounds;
    webprobe().bounds.hdrms = 120000;
    asthread([&] {
        registerpagesvr();
        running_s r(tid_pagesvr);
        ASSERT_TRUE(r.started);
        // Four requests begun one after the other, each seen by the servlet
        // before the next (a whole request answered after it proves so):
        // the limit's three waiting and the one served.
        std::vector<std::unique_ptr<rawconn_t>> begun;
        for (int i = 0; i < 4; ++i) {
            begun.push_back(std::make_unique<rawconn_t>("127.0.0.1", r.port));
            ASSERT_TRUE(begun.back()->send("GET /q-begun" + std::to_string(i) + " HTTP/1.1\r\n"));
            if (i == 3)
                break;
            rawconn_t probe("127.0.0.1", r.port);
            const std::string uri = "/q-probe" + std::to_string(i);
            ASSERT_TRUE(probe.send("GET " + uri + " HTTP/1.1\r\nconnection: close\r\n\r\n"));
            bool closed = false;
            ASSERT_EQ(probe.recv(10000, closed, qanswer(uri).size()), qanswer(uri));
        }
        // Silent past the quiet time: bytes read just before cannot be told
        // from bytes that came just then.
        std::this_thread::sleep_for(std::chrono::milliseconds(websvr_t::quietms + 100));
        // One more, whole at once: the oldest unfinished one makes room.
        rawconn_t next("127.0.0.1", r.port);
        ASSERT_TRUE(next.send("GET /q-next HTTP/1.1\r\n\r\n"));
        bool closed = false;
        EXPECT_EQ(next.recv(10000, closed, qanswer("/q-next").size()), qanswer("/q-next")) << "not turned away";
        const std::string oldest = begun[0]->recv(10000, closed);
        EXPECT_EQ(statusline(oldest), "HTTP/1.1 408 Request Timeout") << oldest;
        EXPECT_TRUE(closed);
        // The others keep their places.
        for (int i = 1; i < 4; ++i) {
            const std::string uri = "/q-begun" + std::to_string(i);
            ASSERT_TRUE(begun[i]->send("\r\n"));
            EXPECT_EQ(begun[i]->recv(10000, closed, qanswer(uri).size()), qanswer(uri)) << i;
        }
    });
    webprobe().bounds = kept;
    webprobe().waitlimit = 0;
}

// The probe's deadlines far beyond a test's waits, for the life of the
// object: no answer of the test comes of one.
struct longbounds_s {
    longbounds_s()
    {
        webprobe().bounds.hdrms = 120000;
        webprobe().bounds.stallms = 120000;
        webprobe().bounds.bodyms = 120000;
    }
    ~longbounds_s() { webprobe().bounds = kept; }
    const webbounds_t kept = webprobe().bounds;
};

// A servlet that ends at its peer's request leaves the connections still
// queued on it to its service, which answers each: none is dropped
// unanswered.
TEST(WebServlet, TheConnectionsLeftInAnEndedServletsQueueAreAnswered)
{
    const longbounds_s bounds;
    asthread([&] {
        registerpagesvr();
        running_s r(tid_pagesvr);
        ASSERT_TRUE(r.started);
        rawconn_t first("127.0.0.1", r.port);
        ASSERT_TRUE(first.send("GET /q-first HTTP/1.1\r\n\r\n"));
        bool closed = false;
        ASSERT_EQ(first.recv(10000, closed, qanswer("/q-first").size()), qanswer("/q-first"));
        // Two more of the host, each begun, gathered before the end.
        const std::string line = "GET /q-left HTTP/1.1\r\n";
        std::vector<std::unique_ptr<rawconn_t>> left;
        for (int i = 0; i < 2; ++i) {
            left.push_back(std::make_unique<rawconn_t>("127.0.0.1", r.port));
            ASSERT_TRUE(left.back()->send(line));
        }
        ASSERT_TRUE(heldreaches(2 * line.size()));
        ASSERT_TRUE(first.send("GET /last HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(first.recv(10000, closed, qanswer("/last").size()), qanswer("/last"));
        for (auto& c : left) {
            const std::string reply = c->recv(10000, closed);
            EXPECT_EQ(statusline(reply), "HTTP/1.1 503 Service Unavailable") << reply;
            EXPECT_TRUE(closed);
        }
    });
}

// A peer whose servlet has just found its queue empty and is ending comes
// back: its connection goes to a new servlet and is served, never to the
// queue of the one ending, where it would wait for no one.
TEST(WebServlet, AConnectionThatComesAsItsServletRetiresIsServedByANewOne)
{
    webprobe().idlems = 300;
    webprobe().holdretire = true;
    asthread([&] {
        registerpagesvr();
        running_s r(tid_pagesvr);
        ASSERT_TRUE(r.started);
        {
            rawconn_t first("127.0.0.1", r.port);
            ASSERT_TRUE(first.send("GET /q-first HTTP/1.1\r\nconnection: close\r\n\r\n"));
            bool closed = false;
            ASSERT_EQ(first.recv(10000, closed, qanswer("/q-first").size()), qanswer("/q-first"));
        }
        ASSERT_TRUE(webprobe().retiring.awaittrue(period_t(30, iv_second))) << "the idle servlet ends";
        rawconn_t back("127.0.0.1", r.port);
        ASSERT_TRUE(back.send("GET /q-back HTTP/1.1\r\n\r\n"));
        ASSERT_TRUE(r.svc.awaitpasses(r.svc.passcount() + 2)) << "the service takes the connection";
        webprobe().letretire.settrue();
        bool closed = false;
        EXPECT_EQ(back.recv(10000, closed, qanswer("/q-back").size()), qanswer("/q-back")) << "served";
    });
    webprobe().holdretire = false;
    webprobe().retiring.setfalse();
    webprobe().letretire.setfalse();
    webprobe().idlems = 20000;
}

// A first line that is a response is a bad request, refused as soon as it
// shows: the servlet never reads it as a message from the connection,
// where its body (or the end of the connection it runs to) would be waited
// for, holding every other connection of its host that long.
TEST(WebServlet, AResponseLineIsABadRequestAndHoldsUpNoOtherConnection)
{
    const longbounds_s bounds;
    asthread([&] {
        registerpagesvr();
        running_s r(tid_pagesvr);
        ASSERT_TRUE(r.started);
        const char* const rows[] = {
            "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nab",
            "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nab",
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n",
            "HTTP/1.0 204 No Content\r\n",
        };
        for (const std::string held : rows) {
            rawconn_t holder("127.0.0.1", r.port);
            ASSERT_TRUE(holder.send(held)) << held;
            // Held open: another connection of the same host is served.
            rawconn_t other("127.0.0.1", r.port);
            ASSERT_TRUE(other.send("GET /q-beside HTTP/1.1\r\nhost: x\r\n\r\n"));
            bool closed = false;
            EXPECT_EQ(other.recv(10000, closed, qanswer("/q-beside").size()), qanswer("/q-beside")) << held;
            const std::string reply = holder.recv(10000, closed);
            EXPECT_EQ(statusline(reply), "HTTP/1.1 400 Bad Request") << held;
            EXPECT_TRUE(closed) << held;
        }
    });
}

// Room is made from the connection that has sent nothing for longest: a
// request that began first but is still arriving (an upload) keeps its
// place before ones begun later that have stalled.
TEST(WebServlet, AFullQueueLetsGoOfTheConnectionSilentLongestNotOneStillSending)
{
    webprobe().waitlimit = 3;
    const longbounds_s bounds;
    asthread([&] {
        registerpagesvr();
        running_s r(tid_pagesvr);
        ASSERT_TRUE(r.started);
        bool closed = false;
        // Each step seen by the servlet before the next: a whole request
        // answered after it proves so.
        int probes = 0;
        const auto seen = [&] {
            rawconn_t probe("127.0.0.1", r.port);
            const std::string uri = "/q-probe" + std::to_string(probes++);
            probe.send("GET " + uri + " HTTP/1.1\r\nconnection: close\r\n\r\n");
            bool ended = false;
            return probe.recv(10000, ended, qanswer(uri).size()) == qanswer(uri);
        };
        const std::string body(3000, 'u');
        rawconn_t upload("127.0.0.1", r.port);
        ASSERT_TRUE(upload.send("POST /echo HTTP/1.1\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                body.substr(0, 1000)));
        ASSERT_TRUE(seen());
        std::vector<std::unique_ptr<rawconn_t>> stalled;
        // Three stall, the limit's three waiting beside the one served (a
        // probe more would be one over).
        for (int i = 0; i < 3; ++i) {
            stalled.push_back(std::make_unique<rawconn_t>("127.0.0.1", r.port));
            ASSERT_TRUE(stalled.back()->send("GET /q-stalled" + std::to_string(i) + " HTTP/1.1\r\n"));
            if (i < 2) {
                ASSERT_TRUE(seen());
            }
        }
        // The upload goes on after they have been silent for the quiet time.
        std::this_thread::sleep_for(std::chrono::milliseconds(websvr_t::quietms + 100));
        ASSERT_TRUE(upload.send(body.substr(1000, 1000)));
        // One more, whole: one must make room.
        rawconn_t next("127.0.0.1", r.port);
        ASSERT_TRUE(next.send("GET /q-next HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(next.recv(10000, closed, qanswer("/q-next").size()), qanswer("/q-next")) << "not turned away";
        const std::string first = stalled[0]->recv(10000, closed);
        EXPECT_EQ(statusline(first), "HTTP/1.1 408 Request Timeout") << "the one silent longest: " << first;
        EXPECT_TRUE(closed);
        // The upload keeps its place and ends whole.
        ASSERT_TRUE(upload.send(body.substr(2000)));
        const std::string echoed = upload.recv(10000, closed, qanswer(body).size());
        EXPECT_EQ(statusline(echoed), "HTTP/1.1 200 OK") << "the upload still arriving was let go";
        EXPECT_TRUE(echoed == qanswer(body));
    });
    webprobe().waitlimit = 0;
}

TEST(WebServlet, RequestsInProgressHoldTheirBytesWithinOneBudget)
{
    const ucard_t kept = websvr_t::getheldbudget();
    constexpr size_t body = 400 << 10;
    websvr_t::setheldbudget(1 << 20);
    const webbounds_t bounds = webprobe().bounds;
    webprobe().bounds.hdrms = 120000;
    webprobe().bounds.stallms = 120000;
    webprobe().bounds.bodyms = 120000;
    asthread([&] {
        registerpagesvr();
        running_s r(tid_pagesvr);
        ASSERT_TRUE(r.started);
        std::mt19937 gen{7};
        const auto post = [&](std::string& bytes) {
            std::string b(body, '\0');
            for (char& c : b)
                c = char(gen());
            bytes = "POST /echo HTTP/1.1\r\ncontent-length: " + std::to_string(body) + "\r\n\r\n" + b;
            return b;
        };
        // Two bodies from two hosts, all but their last byte, held.
        std::string abytes, bbytes, cbytes;
        const std::string abody = post(abytes), bbody = post(bbytes);
        post(cbytes);
        rawconn_t a("127.0.0.1", r.port), b("127.0.0.2", r.port);
        ASSERT_TRUE(a.send(abytes.substr(0, abytes.size() - 1)));
        ASSERT_TRUE(b.send(bbytes.substr(0, bbytes.size() - 1)));
        const auto held = [&](ucard_t least) {
            const auto deadline = std::chrono::steady_clock::now() + seconds(10);
            while (websvr_t::getheldbytes() < least && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return websvr_t::getheldbytes();
        };
        EXPECT_GE(held(2 * (body - 1)), 2 * (body - 1)) << "both are counted as they come";
        // A third, from a third host, would pass the budget.
        rawconn_t c("127.0.0.3", r.port);
        ASSERT_TRUE(c.send(cbytes));
        bool closed = false;
        const std::string refused = c.recv(10000, closed);
        EXPECT_EQ(statusline(refused), "HTTP/1.1 503 Service Unavailable") << refused.substr(0, 100);
        EXPECT_TRUE(closed);
        EXPECT_LE(websvr_t::getheldbytes(), websvr_t::getheldbudget());
        // The two held are served whole, their bytes intact.
        ASSERT_TRUE(a.send(abytes.substr(abytes.size() - 1)));
        ASSERT_TRUE(b.send(bbytes.substr(bbytes.size() - 1)));
        EXPECT_TRUE(a.recv(10000, closed, qanswer(abody).size()) == qanswer(abody));
        EXPECT_TRUE(b.recv(10000, closed, qanswer(bbody).size()) == qanswer(bbody));
        // Served, they hold nothing.
        const auto deadline = std::chrono::steady_clock::now() + seconds(10);
        while (websvr_t::getheldbytes() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(websvr_t::getheldbytes(), 0u);
    });
    webprobe().bounds = bounds;
    websvr_t::setheldbudget(kept);
}

// The files of a folder, by name.
std::vector<std::string> filesin(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    return names;
}

// The files this process holds open below the folder that have no name left
// there and hold at least the bytes given, by their inode numbers.
std::set<ino_t> unnamedfiles(const std::string& folder, std::uintmax_t least)
{
    std::set<ino_t> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code lec;
        const std::string target = std::filesystem::read_symlink(e.path(), lec).string();
        const std::string gone = " (deleted)";
        if (lec || target.rfind(folder + "/", 0) != 0 || target.size() < gone.size() ||
            target.compare(target.size() - gone.size(), gone.size(), gone) != 0)
            continue;
        struct stat st {};
        if (::stat(e.path().c_str(), &st) == 0 && std::uintmax_t(st.st_size) >= least)
            found.insert(st.st_ino);
    }
    return found;
}

// A large request waits in a scratch file of its own, not in memory, and
// that file has no name: the raw bytes of an upload are never readable in
// the temporary folder, during the request or after it. Served, the same
// file is its message's: its bytes are written once.
TEST(WebServlet, ALargeRequestWaitsInAnUnnamedScratchFileAndLeavesNothingBehind)
{
    const longbounds_s bounds;
    tempdir_t own;
    ASSERT_TRUE(own.ok());
    const std::string scratch = own.at("tmp") + "/bsdv/tempfiles";
    {
        // The servlet's scratch files go below a folder of the test's own.
        logfolder_t folder(own.at("tmp"));
        std::set<ino_t> served;
        webprobe().ondispatch = [&](webmsg_t&) { served = unnamedfiles(scratch, 1 << 20); };
        asthread([&] {
            registerpagesvr();
            running_s r(tid_pagesvr);
            ASSERT_TRUE(r.started);
            std::mt19937 gen{11};
            std::string body(1 << 20, '\0');
            for (char& c : body)
                c = char(gen());
            const std::string bytes = "POST /echo HTTP/1.1\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            rawconn_t conn("127.0.0.1", r.port);
            // The last bytes come as a small piece of their own, as they do
            // from a client that sends slowly: they too are in the file.
            ASSERT_TRUE(conn.send(bytes.substr(0, bytes.size() - 100)));
            ASSERT_TRUE(heldreaches(bytes.size() - 100));
            ASSERT_TRUE(conn.send(bytes.substr(bytes.size() - 100, 99)));
            ASSERT_TRUE(heldreaches(bytes.size() - 1)) << "all but its last byte came";
            ASSERT_EQ(websvr_t::getheldbytes(), bytes.size() - 1);
            const std::set<ino_t> waiting = unnamedfiles(scratch, bytes.size() - 1);
            EXPECT_EQ(waiting.size(), 1u) << "its bytes wait in an unnamed scratch file";
            EXPECT_EQ(filesin(scratch), std::vector<std::string>()) << "no file of the folder holds them";
            ASSERT_TRUE(conn.send(bytes.substr(bytes.size() - 1)));
            bool closed = false;
            EXPECT_TRUE(conn.recv(10000, closed, qanswer(body).size()) == qanswer(body)) << "served whole";
            EXPECT_EQ(served, waiting) << "its message reads the file it waited in, no copy of it";
        });
    }
    webprobe().ondispatch = nullptr;
    EXPECT_EQ(filesin(scratch), std::vector<std::string>()) << "nothing is left behind";
}

// With the scratch folder full, requests small enough to be kept in memory
// are all served; only a large one, which needs a scratch file, is refused.
TEST(WebServlet, AFullScratchFolderRefusesOnlyTheLargeRequest)
{
    asthread([&] {
        registerpagesvr();
        running_s r(tid_pagesvr);
        ASSERT_TRUE(r.started);
        const std::string large(1 << 20, 'L');
        // The status line of the answer, read as far as its end, to a
        // request sent in parts, each gathered before the next is sent.
        const auto ask = [&](const std::vector<std::string>& parts) {
            rawconn_t conn("127.0.0.1", r.port);
            ucard_t sent = 0;
            for (const std::string& part : parts) {
                heldreaches(sent);
                conn.send(part);
                sent += part.size();
            }
            std::string got;
            bool closed = false;
            const auto deadline = std::chrono::steady_clock::now() + seconds(10);
            while (got.find("\r\n") == std::string::npos && !closed && std::chrono::steady_clock::now() < deadline)
                got += conn.recv(100, closed, 1);
            return statusline(got);
        };
        const std::string get = "GET /q-small HTTP/1.1\r\nconnection: close\r\n\r\n";
        const std::string form = "POST /form HTTP/1.1\r\nconnection: close\r\ncontent-length: 7\r\n\r\nwho=abc";
        // Small too, however it arrives.
        const std::string tenkib = "who=" + std::string((10 << 10) - 4, 'f');
        const std::string parted =
            "POST /form HTTP/1.1\r\nconnection: close\r\ncontent-length: " + std::to_string(tenkib.size()) + "\r\n\r\n" +
            tenkib;
        const std::string upload = "POST /echo HTTP/1.1\r\nconnection: close\r\ncontent-length: " +
                                   std::to_string(large.size()) + "\r\n\r\n" + large;
        // Told once the disk has room again: the test's own report is a
        // file too.
        std::string page, small, inparts, big;
        fulldisk_t full(0);
        const bool isfull = full.isset();
        if (isfull) {
            page = ask({get});
            small = ask({form});
            inparts = ask({parted.substr(0, 5000), parted.substr(5000)});
            big = ask({upload});
        }
        full.freed();
        ASSERT_TRUE(isfull);
        EXPECT_EQ(page, "HTTP/1.1 200 OK") << "a page";
        EXPECT_EQ(small, "HTTP/1.1 200 OK") << "a small form";
        EXPECT_EQ(inparts, "HTTP/1.1 200 OK") << "a form of 10 KiB in two writes";
        EXPECT_EQ(big, "HTTP/1.1 500 Internal Server Error") << "the upload";
        EXPECT_EQ(ask({upload}), "HTTP/1.1 200 OK") << "with room again";
    });
}

TEST(WebServlet, ABodyThatTricklesEndsAtItsOverallDeadline)
{
    const webbounds_t kept = webprobe().bounds;
    webprobe().bounds.stallms = 120000;
    webprobe().bounds.bodyms = 1500;
    asthread([&] {
        registerpagesvr();
        running_s r(tid_pagesvr);
        ASSERT_TRUE(r.started);
        rawconn_t conn("127.0.0.1", r.port);
        ASSERT_TRUE(conn.send("POST /echo HTTP/1.1\r\ncontent-length: 1000\r\n\r\na"));
        // A byte every little while, never stalling, until an answer comes.
        std::string reply;
        bool closed = false;
        const auto deadline = std::chrono::steady_clock::now() + seconds(10);
        while (reply.empty() && !closed && std::chrono::steady_clock::now() < deadline) {
            if (!conn.send("b"))
                break;
            reply = conn.recv(100, closed);
        }
        EXPECT_EQ(statusline(reply), "HTTP/1.1 408 Request Timeout") << reply;
    });
    webprobe().bounds = kept;
}

TEST(WebServlet, ABurstOfConnectionsBeyondTheBacklogIsAllServed)
{
    const xword_t count = 4 * webbacklog;
    webprobe().queuelimit = count;
    asthread([&] {
        registerpagesvr();
        running_s r(tid_pagesvr);
        ASSERT_TRUE(r.started);
        // All on their way before the first is waited for.
        std::vector<std::unique_ptr<rawconn_t>> burst;
        for (xword_t i = 0; i < count; ++i)
            burst.push_back(std::make_unique<rawconn_t>(rawconn_t::later, r.port));
        for (xword_t i = 0; i < count; ++i) {
            ASSERT_TRUE(burst[i]->connected(30000)) << i;
            ASSERT_TRUE(burst[i]->send("GET /q-" + std::to_string(i) + " HTTP/1.1\r\n\r\n")) << i;
        }
        for (xword_t i = 0; i < count; ++i) {
            const std::string want = qanswer("/q-" + std::to_string(i));
            bool closed = false;
            EXPECT_EQ(burst[i]->recv(30000, closed, want.size()), want) << i;
        }
    });
    webprobe().queuelimit = 10;
}

TEST(WebServlet, ChromiumRendersAPageAndPostsItsForms)
{
    asthread([&] {
        if (!hasbrowser())
            GTEST_SKIP() << "chromium is not installed (.ci/deps installs it)";
        registerpagesvr();
        running_s r(tid_pagesvr);
        ASSERT_TRUE(r.started);
        tempdir_t dir;
        ASSERT_TRUE(dir.ok());

        const std::string dom = domof(runbrowser(dir.at("profile"), {"--dump-dom"}, r.url("/page")));
        ASSERT_FALSE(dom.empty());
        EXPECT_NE(dom.find("Served by the test servlet"), std::string::npos) << dom;
        EXPECT_NE(dom.find("plain:200:who=J\xC3\xB6rg &amp; Co\nn=42"), std::string::npos) << dom;
        EXPECT_NE(dom.find("multi:200:"), std::string::npos) << dom;
        EXPECT_NE(dom.find("name=\"upload\"; filename=\"b.txt\""), std::string::npos) << dom;
        EXPECT_NE(dom.find("blob-bytes-0123456789"), std::string::npos) << dom;
        EXPECT_NE(dom.find("value one"), std::string::npos) << dom;

        const std::string shot = dir.at("page.png");
        const peerrun_s s = runbrowser(dir.at("profile"), {"--screenshot=" + shot, "--window-size=640,400"}, r.url("/page"));
        ASSERT_TRUE(s.ok);
        ASSERT_TRUE(std::filesystem::exists(shot));
        std::ifstream png(shot, std::ios::binary);
        std::string head(8, '\0');
        png.read(head.data(), 8);
        EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_GT(std::filesystem::file_size(shot), 2000u);
    });
}

// A servlet whose current stream the test sets, counting the connections
// it turns away.
class queuelet_t : public websvr_t {
public:
    using servlet_t::setstream;
    void trackturned(const address_t&) override { ++turned; }
    int turned = 0;
};

// The web servlet's own queue takes connections past its limit, that the
// next pass lets go of those waiting longest without a whole request rather
// than the accept turning the newest away, but only up to twice the limit.
TEST(WebServletQueue, TheQueueTakesConnectionsPastItsLimitUpToTwiceIt)
{
    asthread([] {
        queuelet_t s;
        // Three waiting beside the one served: the queue holds six.
        s.setwaitlimit(3);
        std::vector<stream_p> streams;
        for (int i = 0; i < 13; ++i)
            streams.emplace_back(stream_t(0), true);
        for (int i = 0; i < 6; ++i)
            EXPECT_TRUE(s.enqueue(streams[size_t(i)])) << i;
        EXPECT_FALSE(s.enqueue(streams[6])) << "full for a plain newcomer";
        for (int i = 6; i < 12; ++i)
            EXPECT_TRUE(s.enqueueover(streams[size_t(i)])) << i << ": taken past the limit, for the next pass to choose";
        EXPECT_FALSE(s.enqueueover(streams[12])) << "but not without bound";
        EXPECT_EQ(s.countqueue(), 12u);
    });
}

// The servlet's passes, driven here one by one on real connections: what a
// pass gathers, and what making room lets go of.
struct passes_s {
    queuelet_t servlet;
    loopends_t ends;

    // A client connection and the servlet's end of it, queued.
    struct conn_s {
        std::unique_ptr<rawconn_t> client;
        stream_p end;
    };
    conn_s connect()
    {
        conn_s c{std::make_unique<rawconn_t>("127.0.0.1", ends.port()), stream_p()};
        c.end = ends.take();
        return c;
    }
    // Passes on the current connection until the servlet holds at least
    // least bytes of requests in progress.
    bool gathered(stream_p& end, ucard_t least)
    {
        const auto deadline = std::chrono::steady_clock::now() + seconds(10);
        while (websvr_t::getheldbytes() < least && std::chrono::steady_clock::now() < deadline) {
            end->poll(1, period_t(100, iv_millisecond));
            servlet.pullrequest();
        }
        return websvr_t::getheldbytes() >= least;
    }
    // Passes over every connection until the client's answer has its status
    // line.
    std::string answered(rawconn_t& client)
    {
        std::string got;
        bool closed = false;
        const auto deadline = std::chrono::steady_clock::now() + seconds(10);
        while (got.find("\r\n") == std::string::npos && !closed && std::chrono::steady_clock::now() < deadline) {
            servlet.pullclient();
            servlet.pullrequest();
            got += client.recv(20, closed);
        }
        return statusline(got);
    }
};

// The uploads beside which room is made: small enough to wait in memory or
// large enough for a scratch file, served now or waiting in the queue.
struct upload_s {
    const char* why;
    size_t body;
    bool current;
};
const upload_s uploads[] = {
    {"a small upload waiting in the queue", 3000, false},
    {"a small upload served now", 3000, true},
    {"an upload in its scratch file waiting in the queue", 200 << 10, false},
    {"an upload in its scratch file served now", 200 << 10, true},
};

// An upload whose first thousand bytes the servlet holds, and a request
// that stalled after its first line, read, then silent past the quiet time.
struct uploadbeside_s : passes_s {
    std::string head;
    std::string body;
    const std::string line = "GET /q-stalled HTTP/1.1\r\n";
    conn_s up;
    conn_s stalled;

    // limit: how many wait beside the one served.
    void begin(const upload_s& r, xword_t limit)
    {
        ASSERT_TRUE(ends.ok());
        servlet.setwaitlimit(limit);
        head = "POST /echo HTTP/1.1\r\ncontent-length: " + std::to_string(r.body) + "\r\n\r\n";
        body = std::string(r.body, 'u');
        up = connect();
        ASSERT_TRUE(up.end.isnotnil());
        ASSERT_TRUE(up.client->send(head + body.substr(0, 1000)));
        ASSERT_TRUE(servlet.setstream(up.end));
        ASSERT_TRUE(gathered(up.end, head.size() + 1000));
        stalled = connect();
        ASSERT_TRUE(stalled.client->send(line));
        ASSERT_TRUE(servlet.enqueue(stalled.end));
        servlet.pullclient();
        ASSERT_TRUE(gathered(stalled.end, head.size() + 1000 + line.size()));
        if (r.current)
            servlet.pullclient();
        std::this_thread::sleep_for(std::chrono::milliseconds(websvr_t::quietms + 100));
    }
    // A new connection whose bytes have come, not read yet.
    void arrive(conn_s& c, const std::string& bytes)
    {
        c = connect();
        ASSERT_TRUE(c.end.isnotnil());
        ASSERT_TRUE(c.client->send(bytes));
        ASSERT_EQ(c.end->poll(1, period_t(10, iv_second)), 1u);
    }
    // The rest of the upload, whole, is served.
    void finish()
    {
        ASSERT_TRUE(up.client->send(body.substr(2000)));
        EXPECT_EQ(answered(*up.client), "HTTP/1.1 204 No Content") << "the upload was let go";
    }
};

// An upload keeps its place while its bytes keep coming, whether it waits
// in the queue or is the connection served now, and whether its bytes wait
// in memory or in its scratch file: making room reads what has come on each
// before it judges which has been silent longest, and lets go of the
// request that stalled after the upload's last bytes.
TEST(WebServletQueue, AnUploadStillArrivingKeepsItsPlaceWhereverItWaits)
{
    asthread([] {
        for (const upload_s& r : uploads) {
            SCOPED_TRACE(r.why);
            uploadbeside_s p;
            // One waits beside the one served.
            ASSERT_NO_FATAL_FAILURE(p.begin(r, 1));
            // The upload goes on after the other has been silent for the
            // quiet time, its bytes not read yet.
            ASSERT_TRUE(p.up.client->send(p.body.substr(1000, 1000)));
            ASSERT_EQ(p.up.end->poll(1, period_t(10, iv_second)), 1u);
            // One more: room must be made.
            passes_s::conn_s next;
            ASSERT_NO_FATAL_FAILURE(p.arrive(next, "GET /q-next HTTP/1.1\r\n"));
            ASSERT_TRUE(p.servlet.enqueue(next.end));
            p.servlet.pullclient();
            EXPECT_EQ(p.servlet.turned, 1);
            bool closed = false;
            const std::string cut = p.stalled.client->recv(10000, closed);
            EXPECT_EQ(statusline(cut), "HTTP/1.1 408 Request Timeout") << "the one silent longest";
            ASSERT_NO_FATAL_FAILURE(p.finish());
        }
    });
}

// A burst of connections that each send a request line and a header and
// hold comes beside an upload whose bytes keep coming and a request that
// stalled a while ago: room is made from the one that stalled (408), then
// from the newcomers (503), never from the upload, which ends whole. What
// waits unread on each when room is made reads as just come, the upload's
// bytes and the newcomers' alike: the upload, read a moment before, must
// not be taken as the one silent longest. Whether the upload is served now
// or waits in the queue, in memory or in its scratch file.
TEST(WebServletQueue, ABurstOfPartialRequestsTurnsNewcomersAwayNeverAnUploadStillArriving)
{
    asthread([] {
        constexpr int burst = 12;
        for (const upload_s& r : uploads) {
            SCOPED_TRACE(r.why);
            uploadbeside_s p;
            // As the program has it: ten wait beside the one served.
            ASSERT_NO_FATAL_FAILURE(p.begin(r, 10));
            // The burst, its bytes come and not read yet.
            std::vector<passes_s::conn_s> held(burst);
            for (int i = 0; i < burst; ++i)
                ASSERT_NO_FATAL_FAILURE(p.arrive(held[size_t(i)], "GET /q-held HTTP/1.1\r\nhost: x\r\n")) << i;
            // The upload's next bytes, read just before the burst is queued
            // when it is served now.
            ASSERT_TRUE(p.up.client->send(p.body.substr(1000, 1000)));
            if (r.current) {
                ASSERT_TRUE(p.gathered(p.up.end, p.head.size() + 2000 + p.line.size()));
            } else {
                ASSERT_EQ(p.up.end->poll(1, period_t(10, iv_second)), 1u);
            }
            for (int i = 0; i < burst; ++i)
                ASSERT_TRUE(p.servlet.enqueue(held[size_t(i)].end)) << i;
            // Thirteen wait beside the one served: three must go.
            p.servlet.pullclient();
            EXPECT_EQ(p.servlet.turned, 3);
            // Those turned away were answered before the pass returned:
            // their answers are here already.
            bool closed = false;
            EXPECT_EQ(statusline(p.stalled.client->recv(10000, closed)), "HTTP/1.1 408 Request Timeout")
                << "the one silent past the quiet time";
            int refused = 0;
            for (int i = 0; i < burst; ++i) {
                bool ended = false;
                std::string got = held[size_t(i)].client->recv(20, ended);
                if (got.empty())
                    continue;
                if (!ended)
                    got += held[size_t(i)].client->recv(10000, ended);
                ++refused;
                EXPECT_EQ(statusline(got), "HTTP/1.1 503 Service Unavailable") << i;
                EXPECT_TRUE(ended) << i;
            }
            EXPECT_EQ(refused, 2) << "newcomers turned away";
            ASSERT_NO_FATAL_FAILURE(p.finish());
        }
    });
}

class WebServletTurns : public DiskFileTest {};

// A pass that finds its connection answered and closed does not count it as
// served: the limit's connections wait beside the next one served, and none
// of them is turned away for it.
TEST_F(WebServletTurns, AConnectionAnsweredAndClosedIsNotCountedAsServed)
{
    asthread([&] {
        struct row_s {
            int queued;
            int turned;
        };
        // Two waiting beside the one served: three queued fit once the
        // current one is gone, four do not.
        const row_s rows[] = {{3, 0}, {4, 1}};
        int made = 0;
        for (const row_s& r : rows) {
            const auto opened = [&] {
                const std::string name = "s" + std::to_string(made++) + ".bin";
                dir.write(name, "");
                stream_p h(stream_t(fs, fileat(name), 0), true);
                EXPECT_TRUE(h.getobjref().createopen(acc_read | acc_write, 0));
                return std::make_pair(h, name);
            };
            queuelet_t s;
            s.setwaitlimit(2);
            auto current = opened();
            ASSERT_TRUE(s.setstream(current.first));
            // Answered and closed.
            ASSERT_TRUE(current.first.getobjref().close());
            std::vector<std::string> names;
            for (int i = 0; i < r.queued; ++i) {
                const auto q = opened();
                ASSERT_TRUE(s.enqueue(q.first));
                names.push_back(q.second);
            }
            s.pullclient();
            EXPECT_EQ(s.turned, r.turned) << r.queued << " queued";
            // All newcomers, none silent for the quiet time: the first
            // counted is turned away.
            for (int i = 0; i < r.queued; ++i)
                EXPECT_EQ(statusline(dir.read(names[size_t(i)])), i < r.turned ? "HTTP/1.1 503 Service Unavailable" : "")
                    << r.queued << " queued, " << i;
        }
    });
}

} // namespace
} // namespace brm
