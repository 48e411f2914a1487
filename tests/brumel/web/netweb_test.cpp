// Tests of the HTTP message: reading requests and responses from a real
// loopback connection (first lines, headers, content lengths, limits, the
// bounds and deadlines, carry-over to the next message), from a file, its
// file's bytes, positions and sizes, the file a thread keeps for its next
// message, headers added by callers, handing the message on, form bodies,
// multipart bodies as part trees and the name tables.
#include "brumel/web/netweb.h"

#include "brumel/text/adtdte.h"
#include "brumel/sync/adtpss.h"
#include "brumel/sync/adtskt.h"
#include "brumel/web/netcgi.h"
#include "brumel/web/netmai.h"
#include "brumel/web/netmim.h"
#include "brumel/web/netweb.int.h"
#include "support/common.h"
#include "support/diskfile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <thread>

namespace brm {

namespace {


// A failed retrieve gives the empty string, so a caller can't tell a missing item from an empty
// one.
std::string item(const address_t& a, addritem_t i)
{
    string_t v;
    return a.retrieve(i, v) ? plain(v) : "";
}

// A loopback connection: the client stream writes, the server stream is
// what the message reads.
struct conn_s {
    // Port 0 leaves the choice of a free port to the system, so tests running side by side don't
    // collide. connect() reads the chosen port back from the socket.
    socket_p sock{socket_t(address_t(text("0"), text("127.0.0.1"), 0, as_ipv4, 0), st_stream, 4), true};
    // The terminal is built on sock, so sock must stay declared before it: members are initialized
    // in the order of their declaration.
    stream_t server{terminal_p(asockterm_t(sock), true), 0};
    // Has no address yet; connect() replaces the whole stream once the port is known.
    stream_t client{terminal_p(csockterm_t(), true), 0};

    // The order matters. The listening socket opens first, because its port exists only then. The
    // client connects next, and the server side opens last, once the poll has seen the connection
    // waiting. One thread can do all of it, since the system completes a loopback connect against
    // the listening socket before anyone accepts. The five seconds bound the wait if nothing
    // arrives.
    bool connect()
    {
        if (!sock->open())
            return false;
        address_t to(as_ipv4, 0);
        to.update(ai_host, text("127.0.0.1"));
        to.update(ai_port, text(item(sock->getaddress(), ai_port)));
        client = stream_t(terminal_p(csockterm_t(to, st_stream), true), 0);
        return client.open(acc_read | acc_write, 0) && sock->poll(1, period_t(5, iv_second)) == 1 &&
               server.open(acc_read | acc_write, 0);
    }
    // n goes in as the count wanted and is compared again after the write, so a short write counts
    // as a failure too.
    bool send(const std::string& bytes)
    {
        ucard_t n = bytes.size();
        return client.writeblk(buffer_t(bytes.data(), xword_t(bytes.size())), n) && n == bytes.size();
    }
};

// Everything in the message's file.
std::string filebytes(webmsg_t& m)
{
    string_t all;
    // The marker can't equal any message a test expects, so a missing file shows up in the failure
    // text instead of passing for an empty one. The seek also moves the stream's position: a test
    // that wants the body from where the parse left it must call bodyof first.
    if (!m.seektoline())
        return "<no file>";
    m.readstr(all, 0xFFFFFFFF, false);
    return plain(all);
}

// The body from the stream's position (a parsed part stands at its body).
std::string bodyof(streak_t& m)
{
    string_t body;
    m.readstr(body, 0xFFFFFFFF, false);
    return plain(body);
}

// Two seconds for the header block and two for a stall in the body: ample on a loopback
// connection, yet a parse that waits for bytes it should not need fails soon with a time fault.
webbounds_t quickbounds()
{
    webbounds_t b;
    b.hdrms = 2000;
    b.stallms = 2000;
    return b;
}

} // namespace

// Every row gets a connection and a message of its own. A writer thread sends the bytes and, where
// the row says so, disconnects, while the test's thread parses. A bad row is then checked for its
// fault, its status and the absence of values; a good one for its first line, headers, body, carry
// and file.
TEST(WebMessage, ParsesTheCasesOfOneConnectionEach)
{
    // Exactly 100 lines, X-0 to X-99. One row sends them as they are and must pass; another adds
    // X-100 and must fail, which pins the limit from both sides.
    const std::string lines100 = [] {
        std::string s;
        for (int i = 0; i < 100; ++i)
            s += "X-" + std::to_string(i) + ": v\r\n";
        return s;
    }();
    struct row {
        std::string bytes;
        // Whether the client disconnects after sending. Rows that expect no wait keep the
        // connection open, so a parse wanting more bytes would run into its time bound.
        bool close;
        // Goes to setlimit. With 0 a length is still held to 32 bits, as the row with 99999999999
        // and no limit shows.
        xword_t limit;
        webfault_t fault;
        // Left empty in bad rows, where it isn't compared.
        std::string reqline;
        webreq_t type;
        // Looked up by exact name. An empty value expects the lookup to find nothing or a header
        // without a value; the two look the same here.
        std::map<std::string, std::string> headers;
        std::string body;
        // Bytes read past the end of the message and kept for the next parse.
        xword_t carry;
        const char* why;
    };
    // Two rows traced: "Content-Length: 0012" before 16 bytes gives a body of 12 and a carry of 4;
    // a closing response of 1500 bytes under a limit of 1000 gives a body of 1000 and a carry of
    // 500. For a stated length the limit itself is already too much: 100 fails under 100, 99
    // passes. The NUL row passes its length of 26 explicitly, since a string built from the bare
    // literal would end at the NUL.
    const row rows[] = {
        {"GET /a HTTP/1.1\r\n\r\n", false, 0, wf_none, "GET /a HTTP/1.1", wr_get, {}, "", 0, "bodyless, no wait"},
        {"get /a HTTP/1.1\r\n\r\n", false, 0, wf_none, "get /a HTTP/1.1", wr_extensn, {}, "", 0, "methods are case-sensitive"},
        {"POST /p?q HTTP/1.0\r\n\r\n", false, 0, wf_none, "POST /p?q HTTP/1.0", wr_post, {}, "", 0, "post"},
        {"HTTP/1.1 404 Not Found\r\n\r\n", false, 0, wf_none, "HTTP/1.1 404 Not Found", wr_notareq, {}, "", 0, "a response"},
        {"GET /a\r\n\r\n", true, 0, wf_firstline, "", wr_notareq, {}, "", 0, "one blank"},
        {"GET  /a HTTP/1.1\r\n\r\n", true, 0, wf_firstline, "", wr_notareq, {}, "", 0, "an empty second field"},
        {"GET / HTTP/1.1\r\nContent-Type: text/html\r\n\r\n", false, 0, wf_none, "GET / HTTP/1.1", wr_get,
         {{"content-type", "text/html"}, {"Content-Type", ""}}, "", 0, "names lower-cased, lookups exact"},
        {"GET / HTTP/1.1\r\nX-A: one\r\n two\r\nCookie: a=1\r\nCookie: b=2\r\n\r\n", false, 0, wf_none, "GET / HTTP/1.1",
         wr_get, {{"x-a", "onetwo"}, {"cookie", "a=1b=2"}}, "", 0, "continuation and repeated names join"},
        {"GET / HTTP/1.1\r\nHost : x\r\nNoColon\r\nEmpty:\r\n\r\n", false, 0, wf_none, "GET / HTTP/1.1", wr_get,
         {{"host", ""}, {"host ", "x"}, {"nocolon", ""}, {"empty", ""}}, "", 0, "names keep their blank"},
        {"POST / HTTP/1.1\r\nContent-Length: 0012\r\n\r\n0123456789ABCDEF", false, 0, wf_none, "POST / HTTP/1.1",
         wr_post, {}, "0123456789AB", 4, "leading zeros; the rest is carried"},
        {"POST / HTTP/1.1\r\nContent-Length:  7\r\n\r\n0123456", false, 0, wf_none, "POST / HTTP/1.1", wr_post, {},
         "0123456", 0, "leading blanks"},
        {"POST / HTTP/1.1\r\nContent-Length: 0012x\r\n\r\n0123456789ABCDEF", true, 0, wf_badlength, "", wr_notareq,
         {}, "", 0, "digits and a word are no length"},
        {"POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\nxyz", true, 0, wf_badlength, "", wr_notareq, {}, "", 0,
         "a sign is no length"},
        {"POST / HTTP/1.1\r\nContent-Length: 5, 7\r\n\r\nhello", true, 0, wf_badlength, "", wr_notareq, {}, "", 0,
         "a list is no length"},
        {"POST / HTTP/1.1\r\nContent-Length:\r\n\r\nxy", true, 0, wf_badlength, "", wr_notareq, {}, "", 0,
         "an empty length is none"},
        {"POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n", true, 100, wf_length, "", wr_notareq, {}, "", 0,
         "the limit is exclusive"},
        {"POST / HTTP/1.1\r\nContent-Length: 99\r\n\r\n" + std::string(99, 'b'), false, 100, wf_none, "POST / HTTP/1.1",
         wr_post, {}, std::string(99, 'b'), 0, "just under the limit"},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", true, 0x500000, wf_length, "", wr_notareq, {}, "",
         0, "digits over 32 bits"},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", true, 0, wf_length, "", wr_notareq, {}, "", 0,
         "over 32 bits without a limit"},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n55555", true, 0, wf_duplength, "",
         wr_notareq, {}, "", 0, "two lengths"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", true, 0, wf_transfer, "",
         wr_notareq, {}, "", 0, "no chunked coding"},
        {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", true, 0, wf_hdrchar, "", wr_notareq, {}, "", 0, "a bare CR"},
        {std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26), true, 0, wf_hdrchar, "", wr_notareq, {}, "", 0, "a NUL"},
        {"GET / HTTP/1.1\r\n" + lines100 + "\r\n", false, 0, wf_none, "GET / HTTP/1.1", wr_get, {{"x-99", "v"}}, "", 0,
         "100 header lines"},
        {"GET / HTTP/1.1\r\n" + lines100 + "X-100: v\r\n\r\n", true, 0, wf_hdrcount, "", wr_notareq, {}, "", 0,
         "101 header lines"},
        {"GET / HTTP/1.1\r\nX: " + std::string(70 * 1024, 'h') + "\r\n\r\n", true, 0, wf_hdrlarge, "", wr_notareq, {},
         "", 0, "a 70 KiB header block"},
        {"GET /" + std::string(8200, 'u') + " HTTP/1.1\r\n\r\n", true, 0, wf_linelong, "", wr_notareq, {}, "", 0,
         "a request line over 8 KiB"},
        {"", true, 0, wf_nodata, "", wr_notareq, {}, "", 0, "nothing at all"},
        {"GET / HTTP/1.1\r\nHost: x\r\n", true, 0, wf_cut, "", wr_notareq, {}, "", 0, "cut in the header block"},
        {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123", true, 0, wf_cut, "", wr_notareq, {}, "", 0,
         "a body cut by a disconnect"},
        {"HTTP/1.1 200 OK\r\nConnection: Close\r\n\r\nhello", true, 0, wf_none, "HTTP/1.1 200 OK", wr_notareq, {},
         "hello", 0, "a closing response runs to the end"},
        {"HTTP/1.1 200 OK\r\nConnection: CLOSE\r\n\r\n" + std::string(1500, 'r'), true, 1000, wf_none,
         "HTTP/1.1 200 OK", wr_notareq, {}, std::string(1000, 'r'), 500, "up to the limit"},
        {"HTTP/1.1 200 OK\r\nConnection: keep, close\r\n\r\nhello", true, 0, wf_none, "HTTP/1.1 200 OK", wr_notareq,
         {}, "", 5, "close among other words is not close"},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\nhello", true, 0, wf_none, "GET / HTTP/1.1", wr_get, {}, "", 5,
         "a request without a length has no body"},
    };
    // The status that answers each fault.
    const std::map<webfault_t, weberr_t> answers{
        {wf_none, we_ok},           {wf_firstline, we_badrequest}, {wf_length, we_toolarge},
        {wf_duplength, we_badrequest}, {wf_transfer, we_notimpl},   {wf_hdrchar, we_badrequest},
        {wf_hdrcount, we_badrequest},  {wf_hdrlarge, we_badrequest}, {wf_linelong, we_urilong},
        {wf_nodata, we_badrequest},    {wf_cut, we_badrequest},     {wf_badlength, we_badrequest},
    };
    for (const row& r : rows) {
        // A new connection for each row, so bytes a bad message leaves unread can't reach the next
        // one.
        conn_s c;
        ASSERT_TRUE(c.connect()) << r.why;
        // Sent from a second thread because the long rows, such as the 70 KiB header block, might
        // fill the socket's buffers and block the sender while nobody reads.
        std::thread writer([&] {
            c.send(r.bytes);
            if (r.close)
                c.client.close();
        });
        webmsg_t m;
        m.setlimit(r.limit);
        m.setbounds(quickbounds());
        const bool ok = m.parse(c.server);
        // Joined before anything else: the thread uses c and r by reference, and destroying a
        // thread that is still joinable ends the program.
        writer.join();
        EXPECT_EQ(ok, r.fault == wf_none) << r.why;
        EXPECT_EQ(m.getfault(), r.fault) << r.why;
        EXPECT_EQ(m.isbad(), r.fault != wf_none) << r.why;
        // at() throws for a fault that isn't in the map, so a row with a new fault needs an entry
        // in answers as well.
        EXPECT_EQ(m.getfaultcode(), answers.at(r.fault)) << r.why;
        if (!ok) {
            EXPECT_FALSE(m.hasheaders()) << r.why << ": no header values";
            // The two blanks are the separators of a first line whose three fields are all empty.
            EXPECT_TRUE(m.getreqline() == text("  ")) << r.why << ": no first line";
            continue;
        }
        EXPECT_EQ(plain(m.getreqline()), r.reqline) << r.why;
        EXPECT_EQ(m.getreqtype(), r.type) << r.why;
        for (const auto& [name, value] : r.headers)
            EXPECT_EQ(plain(m.getxhdrvalue(text(name))), value) << r.why << ": " << name;
        EXPECT_EQ(m.isbodyless(), r.body.empty()) << r.why;
        // Must come before filebytes below: it reads from the position the parse left, and
        // filebytes moves that position.
        EXPECT_EQ(bodyof(m), r.body) << r.why;
        EXPECT_EQ(m.getcarrysize(), r.carry) << r.why;
        // The offset just past the blank line. For "GET /a HTTP/1.1" the search finds 15, so the
        // head ends at 19. Carried bytes are left out of the expected file.
        const size_t headend = r.bytes.find("\r\n\r\n") + 4;
        EXPECT_EQ(filebytes(m), r.bytes.substr(0, headend) + r.body) << r.why << ": the file ends at the body";
    }
}

// The servlet's look at a request before it is whole and the message's
// parse read a content length by one rule: digits alone, within 32 bits.
TEST(WebMessage, OneLengthRuleForTheServletAndTheParse)
{
    struct row {
        const char* value;
        web::length_e verdict;
        // Compared only where the verdict is a number.
        ucard_t length;
    };
    // 4294967295 is the largest value 32 bits hold, and one more turns the verdict to toolarge.
    // The last literal is split in two because a hex escape takes in every hex digit that follows,
    // so "\xA05" would be a single escape.
    const row rows[] = {
        {"0", web::length_e::number, 0},
        {"12", web::length_e::number, 12},
        {"0012", web::length_e::number, 12},
        {"4294967295", web::length_e::number, 0xFFFFFFFFu},
        {"4294967296", web::length_e::toolarge, 0},
        {"99999999999999999999999", web::length_e::toolarge, 0},
        {"", web::length_e::none, 0},
        {"-5", web::length_e::none, 0},
        {"+5", web::length_e::none, 0},
        {"5, 7", web::length_e::none, 0},
        {"0012x", web::length_e::none, 0},
        {"0x10", web::length_e::none, 0},
        {"\xA0" "5", web::length_e::none, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("\"") + r.value + "\"");
        // A start value no row expects, so a number that was never stored is noticed.
        ucard_t length = 99;
        EXPECT_EQ(web::lengthof(r.value, length), r.verdict);
        if (r.verdict == web::length_e::number) {
            EXPECT_EQ(length, r.length);
        }
        // The servlet's look refuses at once what the parse refuses, with the
        // same status.
        const std::string head = std::string("POST / HTTP/1.1\r\ncontent-length:") + r.value + "\r\n\r\n";
        size_t total = 0;
        bool expect = false;
        weberr_t code = we_ok;
        // The look gets the head alone, without a body. That is why only a length of 0 makes the
        // request whole already; 12 is neither whole nor refused.
        const web::scan_e seen = web::scanrequest(head, webbounds_t(), 0x500000, total, expect, code);
        if (r.verdict == web::length_e::number && r.length == 0) {
            EXPECT_EQ(seen, web::scan_e::whole);
        }
        // The parse of the same bytes.
        conn_s c;
        ASSERT_TRUE(c.connect());
        // A body is sent only when the parse is due to read it. 4294967295 is a valid number but
        // over the limit of 0x500000, so nothing that large is ever built.
        const bool fits = r.verdict == web::length_e::number && r.length < 0x500000;
        ASSERT_TRUE(c.send(head + (fits ? std::string(size_t(r.length), 'b') : "")));
        webmsg_t m;
        m.setlimit(0x500000);
        m.setbounds(quickbounds());
        const bool ok = m.parse(c.server);
        // Both ways of being too large end in one fault: "4294967296" because it doesn't fit 32
        // bits, "4294967295" because it reaches the limit. Text that isn't a number at all is
        // wf_badlength.
        const webfault_t want = r.verdict == web::length_e::none                             ? wf_badlength
                                : r.verdict == web::length_e::toolarge || r.length >= 0x500000 ? wf_length
                                                                                                : wf_none;
        EXPECT_EQ(ok, want == wf_none);
        EXPECT_EQ(m.getfault(), want);
        EXPECT_EQ(seen == web::scan_e::refused, want != wf_none);
        // code was set to we_ok before the look and must still hold that when the request isn't
        // refused.
        EXPECT_EQ(code, want != wf_none ? m.getfaultcode() : we_ok);
    }
}

TEST(WebMessage, FirstLineFieldsAndHeaderIds)
{
    conn_s c;
    ASSERT_TRUE(c.connect());
    // The response has neither a length nor "Connection: close", so it ends at its blank line and
    // the request behind it belongs to the next message.
    ASSERT_TRUE(c.send("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nHost: h\r\n\r\n"
                       "GET /x?a=1 HTTP/1.0\r\n\r\n"));
    webmsg_t m;
    ASSERT_TRUE(m.parse(c.server));
    EXPECT_TRUE(m.isresponse());
    EXPECT_EQ(plain(m.getversn()), "HTTP/1.1");
    EXPECT_EQ(plain(m.getrespcode()), "404");
    EXPECT_EQ(plain(m.getresptext()), "Not Found");
    EXPECT_EQ(plain(m.gethdrvalue(wh_content_type)), "text/html");
    EXPECT_EQ(plain(m.gethdrvalue(wh_host)), "h");
    EXPECT_GT(m.getcarrysize(), 0u) << "the request that came in the same write";
    EXPECT_EQ(filebytes(m), "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nHost: h\r\n\r\n");
    // The carried bytes are held by the message and not by the stream, so the second parse has to
    // use the same m.
    ASSERT_TRUE(m.parse(c.server)) << "the carried request";
    EXPECT_EQ(filebytes(m), "GET /x?a=1 HTTP/1.0\r\n\r\n") << "nothing of the first message's file";
    EXPECT_TRUE(m.isrequest());
    EXPECT_EQ(plain(m.getreqmethod()), "GET");
    EXPECT_EQ(plain(m.getrequri()), "/x?a=1");
    EXPECT_EQ(plain(m.getversn()), "HTTP/1.0");
    EXPECT_EQ(m.getcarrysize(), 0u);
    EXPECT_TRUE(m.gethdrvalue(wh_host).isempty()) << "nothing of the first message";
}

// The length of 3 is all that separates "abc" from the "GET" that follows it directly.
TEST(WebMessage, TwoRequestsInOneWriteParseAsTwoMessages)
{
    conn_s c;
    ASSERT_TRUE(c.connect());
    ASSERT_TRUE(c.send("POST /1 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /2 HTTP/1.1\r\nX: 2\r\n\r\n"));
    webmsg_t m;
    ASSERT_TRUE(m.parse(c.server));
    EXPECT_EQ(plain(m.getrequri()), "/1");
    EXPECT_EQ(bodyof(m), "abc");
    webmsg_t first;
    // Hands on the file but must leave the carry with m: the client sends nothing more, so the
    // parse below has only the carried bytes to read.
    m.delegate(first);
    ASSERT_TRUE(m.parse(c.server));
    EXPECT_EQ(plain(m.getrequri()), "/2");
    EXPECT_EQ(plain(m.getxhdrvalue(text("x"))), "2");
    EXPECT_TRUE(m.isbodyless());
    EXPECT_EQ(filebytes(first), "POST /1 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc") << "the handed-on message keeps its file";
}

// A message parsed again keeps its temporary file, emptied first; givefile
// moves that file, and nothing else, to a message that has none, whose
// next parse empties it in turn.
TEST(WebMessage, AnotherParseEmptiesTheTemporaryFileAndGiveFileMovesIt)
{
    conn_s c;
    ASSERT_TRUE(c.connect());
    ASSERT_TRUE(c.send("POST /1 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /2 HTTP/1.1\r\n\r\n"));
    webmsg_t m;
    ASSERT_TRUE(m.parse(c.server));
    // The terminal's address serves as the identity of the file; comparing it later tells a kept
    // file from a newly made one.
    const terminal_t* file = m.getterminal().getobjhdl(true);
    ASSERT_TRUE(m.parse(c.server));
    EXPECT_EQ(m.getterminal().getobjhdl(true), file) << "the same file";
    EXPECT_EQ(filebytes(m), "GET /2 HTTP/1.1\r\n\r\n") << "emptied before the second message";

    webmsg_t next;
    // An odd value that m doesn't have, to show below that giving the file doesn't bring the
    // giver's limit along.
    next.setlimit(7);
    // Asked the wrong way round on purpose: the giver has no file, so the call must report false.
    EXPECT_FALSE(next.givefile(m)) << "next has no file";
    ASSERT_TRUE(m.givefile(next));
    EXPECT_FALSE(m.isopened());
    EXPECT_FALSE(m.givefile(next)) << "nothing left to give";
    EXPECT_EQ(next.getlimit(), 7u) << "only the file moves";
    EXPECT_FALSE(next.hasheaders());
    ASSERT_TRUE(c.send("GET /3 HTTP/1.1\r\n\r\n"));
    // The limit of 7 doesn't stop this 19-byte request, since the limit applies to the body and it
    // has none.
    ASSERT_TRUE(next.parse(c.server));
    EXPECT_EQ(next.getterminal().getobjhdl(true), file);
    EXPECT_EQ(filebytes(next), "GET /3 HTTP/1.1\r\n\r\n");
}

// The kept file is written over from its start: whatever came before, a
// longer message, one as long, a bad one, or bytes written past the end of
// the last, none of it outlives the next message.
TEST(WebMessage, AKeptFileHoldsEachNewMessageAlone)
{
    const std::string longpost = "POST /1 HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789";
    // The order of the rows is part of the test, as each finds the file the way the row before
    // left it. The bad row expects "BAD" with one line end only: the parse gives up at the first
    // line, and the blank line sent after it must show up neither in that file nor in the next.
    const struct {
        std::string bytes;
        bool ok;
        const char* after; // written at the stream's position after the parse
        bool rewind;       // the position moved back to the start after that write
        std::string file;  // the file after the parse, before that write
        const char* why;
    } rows[] = {
        {longpost, true, "", false, longpost, "the first message"},
        {"GET /22 HTTP/1.1\r\n\r\n", true, "", false, "GET /22 HTTP/1.1\r\n\r\n", "a shorter one"},
        {"GET /33 HTTP/1.1\r\n\r\n", true, "", false, "GET /33 HTTP/1.1\r\n\r\n", "one as long"},
        {"GET /4 HTTP/1.1\r\n\r\n", true, "written after the parse, longer than the next message", false,
         "GET /4 HTTP/1.1\r\n\r\n", "one a caller writes past"},
        {"GET /5 HTTP/1.1\r\n\r\n", true, "", false, "GET /5 HTTP/1.1\r\n\r\n", "after the caller's bytes"},
        {"GET /7 HTTP/1.1\r\n\r\n", true, "written, then read again from the start", true,
         "GET /7 HTTP/1.1\r\n\r\n", "one a caller writes past and reads back"},
        {"GET /8 HTTP/1.1\r\n\r\n", true, "", false, "GET /8 HTTP/1.1\r\n\r\n", "after the bytes read back"},
        {longpost, true, "", false, longpost, "a longer one again"},
        {"BAD\r\n\r\n", false, "", false, "BAD\r\n", "a bad one keeps only its own bytes"},
        {"GET /6 HTTP/1.1\r\n\r\n", true, "", false, "GET /6 HTTP/1.1\r\n\r\n", "a good one after the bad"},
    };
    conn_s c;
    ASSERT_TRUE(c.connect());
    // One message and one connection serve all rows, so the file is the same throughout.
    webmsg_t m;
    m.setbounds(quickbounds());
    const terminal_t* file = nullptr;
    for (const auto& r : rows) {
        ASSERT_TRUE(c.send(r.bytes)) << r.why;
        EXPECT_EQ(m.parse(c.server), r.ok) << r.why;
        // Taken after the first parse, because only then does the message have a file.
        if (file == nullptr)
            file = m.getterminal().getobjhdl(true);
        EXPECT_EQ(m.getterminal().getobjhdl(true), file) << r.why << ": the same file";
        EXPECT_EQ(filebytes(m), r.file) << r.why;
        // An empty text means that the row writes nothing after its parse.
        if (*r.after != 0) {
            ucard_t size = 0;
            // The capacity is the file's size, so the seek puts the extra bytes directly behind
            // the message wherever the position stood before.
            ASSERT_TRUE(m.getcapacity(size)) << r.why;
            ASSERT_TRUE(m.fseek(size)) << r.why;
            const std::string extra = r.after;
            ucard_t n = extra.size();
            ASSERT_TRUE(m.writeblk(buffer_t(extra.data(), xword_t(n)), n)) << r.why;
            ASSERT_TRUE(m.flush(false)) << r.why;
            EXPECT_EQ(filebytes(m), r.file + extra) << r.why;
            // With the position back at 0 the next parse can't judge by the position how much old
            // content there is. A parse that did so would leave the tail of the longer text in
            // place.
            if (r.rewind) {
                ASSERT_TRUE(m.fseek(0)) << r.why;
            }
        }
    }
}

namespace {

// What tells one message file from another, even after their messages are
// gone: the terminal and the file's inode.
struct msgfileid_s {
    // Only compared, never followed, since the message it came from may be gone by then.
    const terminal_t* term = nullptr;
    ino_t ino = 0;
    // Compares both members, so a new terminal that happens to land on an old address still
    // differs if its file is another one.
    bool operator==(const msgfileid_s&) const = default;
};

// Without a terminal, or when fstat fails, the inode stays 0.
msgfileid_s msgfileid(const streak_t& m)
{
    msgfileid_s id;
    id.term = m.getterminal().getobjhdl(true);
    struct stat st {};
    if (id.term && ::fstat(id.term->gettok().gethandle(), &st) == 0)
        id.ino = st.st_ino;
    return id;
}

} // namespace

// Each message is made fresh, as a reader that makes one a request does:
// the thread's first makes its file and each next one, web or mail, takes
// it back, holding its own bytes alone however long the one before was.
// Two threads at once each keep a file of their own.
TEST(WebMessage, FreshMessagesOfAThreadReuseItsFileAndHoldOnlyTheirOwnBytes)
{
    const std::string longpost = "POST /1 HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789";
    const std::string shortget = "GET /2 HTTP/1.1\r\n\r\n";
    const std::string mailcmd = "NOOP\r\n";
    // Appends one identity a message, three a round and nine in all. A failed ASSERT leaves only
    // this lambda and not the test, so the sizes of the lists are checked after both runs.
    const auto run = [&](conn_s& c, std::vector<msgfileid_s>& ids) {
        mailbounds_t mb;
        mb.linems = 2000;
        mb.bodyms = 2000;
        for (int round = 0; round < 3; ++round) {
            for (const std::string& bytes : {longpost, shortget}) {
                // Declared inside the loop so that it is destroyed before the next message is
                // made; only then can the next one take the file back.
                webmsg_t m;
                m.setbounds(quickbounds());
                ASSERT_TRUE(c.send(bytes));
                ASSERT_TRUE(m.parse(c.server));
                ids.push_back(msgfileid(m));
                EXPECT_EQ(filebytes(m), bytes) << "nothing of the message before";
                ucard_t size = 0;
                EXPECT_TRUE(m.getcapacity(size));
                // The size is checked besides the bytes: the short request follows a longer
                // message on the same file, which must have shrunk to fit.
                EXPECT_EQ(size, bytes.size());
            }
            // In the next round a web message follows this one, so the file changes hands in both
            // directions.
            mailmsg_t m;
            m.setbounds(mb);
            ASSERT_TRUE(c.send(mailcmd));
            ASSERT_TRUE(m.parse(c.server));
            ids.push_back(msgfileid(m));
            ASSERT_TRUE(m.rewind());
            string_t all;
            m.readstr(all, 0xFFFFFFFF, false);
            EXPECT_EQ(plain(all), mailcmd) << "a mail message after web ones";
        }
    };
    conn_s a, b;
    ASSERT_TRUE(a.connect());
    ASSERT_TRUE(b.connect());
    std::vector<msgfileid_s> here, there;
    // Each thread has its own connection and its own list, so nothing they write is shared and no
    // lock is needed.
    std::thread other([&] { run(b, there); });
    run(a, here);
    other.join();
    ASSERT_EQ(here.size(), 9u);
    ASSERT_EQ(there.size(), 9u);
    for (size_t i = 1; i < here.size(); ++i) {
        EXPECT_EQ(here[i], here[0]) << "message " << i << " on the thread's file";
        EXPECT_EQ(there[i], there[0]) << "message " << i << " on the other thread's file";
    }
    // Compares the inodes alone: whole identities would already differ by their terminals, even
    // with one file beneath both.
    EXPECT_NE(here[0].ino, there[0].ino) << "a file per thread";
}

TEST(WebMessage, AHeaderLineInTwoPiecesIsOneLine)
{
    conn_s c;
    ASSERT_TRUE(c.connect());
    std::thread writer([&] {
        c.send("GET / HTTP/1.1\r\nX-A: o");
        // The pause lets the parse meet "X-A: o" without a line end. It must keep that piece until
        // "ne" arrives, rather than take it for a finished line.
        process_t::sleep(100);
        c.send("ne\r\n\r\n");
    });
    webmsg_t m;
    m.setbounds(quickbounds());
    const bool ok = m.parse(c.server);
    // Comes before the ASSERT below, which would otherwise return with the thread still joinable
    // and end the program.
    writer.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(plain(m.getxhdrvalue(text("x-a"))), "one");
}

TEST(WebMessage, ABodySentLaterIsWaitedForAndReadWhole)
{
    conn_s c;
    ASSERT_TRUE(c.connect());
    const std::string body(5000, 'z');
    std::thread writer([&] {
        c.send("POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\n");
        // The head arrives alone, so the parse has to learn the length from it and then wait for
        // 5000 bytes of which none has come yet.
        process_t::sleep(300);
        c.send(body);
    });
    webmsg_t m;
    m.setbounds(quickbounds());
    const bool ok = m.parse(c.server);
    writer.join();
    ASSERT_TRUE(ok);
    EXPECT_FALSE(m.isbodyless());
    EXPECT_EQ(bodyof(m), body);
    EXPECT_EQ(m.getbodysize(), 5000u);
}

// The client stays connected throughout, so only a deadline can end the parse; a disconnect would
// give wf_cut instead. The fault tells whether the head or the body stalled, while the status is
// the same for both.
TEST(WebMessage, DeadlinesMakeAStalledMessageBad)
{
    const struct {
        std::string bytes;
        webfault_t fault;
        const char* why;
    } rows[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n", wf_hdrtime, "a header block that stalls"},
        {"", wf_hdrtime, "nothing arrives"},
        {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123", wf_bodytime, "a body that stalls"},
    };
    for (const auto& r : rows) {
        conn_s c;
        ASSERT_TRUE(c.connect()) << r.why;
        ASSERT_TRUE(c.send(r.bytes)) << r.why;
        webmsg_t m;
        webbounds_t b;
        b.hdrms = 300;
        b.stallms = 300;
        m.setbounds(b);
        // Read before the parse starts, so the measured time can't come out shorter than the wait
        // itself. There is no upper check, so a slow machine doesn't fail the test.
        const ucard_t start = detail::loopclock().now();
        EXPECT_FALSE(m.parse(c.server)) << r.why;
        EXPECT_GE(detail::loopclock().now() - start, 300u) << r.why << ": not before the deadline";
        EXPECT_EQ(m.getfault(), r.fault) << r.why;
        EXPECT_EQ(m.getfaultcode(), we_timeout) << r.why;
    }
}

class WebMessageFile : public DiskFileTest {};

TEST_F(WebMessageFile, ParsesFromAFileAndMeasuresItsParts)
{
    const std::string bytes = "POST /f HTTP/1.1\r\nContent-Length: 11\r\nX: y\r\n\r\na=1&b=x%20y";
    dir.write("req", bytes);
    stream_t input(fs, fileat("req"), 0);
    ASSERT_TRUE(input.open(acc_read, 0));
    webmsg_t m;
    ASSERT_TRUE(m.parse(input));
    EXPECT_EQ(filebytes(m), bytes);
    // 16 characters of first line and its CRLF make 18. The header block of 28 is 20 for the
    // length line, 6 for "X: y" and 2 for the blank line. The body "a=1&b=x%20y" has 11.
    EXPECT_EQ(m.getlinesize(), 18u);
    EXPECT_EQ(m.gethdrsize(), 28u);
    EXPECT_EQ(m.getbodysize(), 11u);
    // Needed because filebytes read the file to its end, and parsebody reads from the current
    // position. The second parsebody fails for the same reason: the first one used up the body.
    ASSERT_TRUE(m.seektobody());
    cgienv_t pairs;
    ASSERT_TRUE(m.parsebody(8192, pairs));
    EXPECT_EQ(pairs.getcount(), 2u);
    EXPECT_EQ(plain(pairs.getvalueof(text("b"))), "x y");
    EXPECT_FALSE(m.parsebody(8192, pairs)) << "nothing left to read";

    webmsg_t copy;
    ASSERT_TRUE(copy.initialize());
    // 19 bytes of head and 8 of old body.
    ASSERT_EQ(copy.writestr(text("HTTP/1.1 200 OK\r\n\r\nold body"), 0xFFFFFFFF), 27u);
    // Keeps the target's own head and puts the new body in place of "old body". The source stands
    // at its end by now, so dumpbody has to find the start of the body itself.
    ASSERT_TRUE(m.dumpbody(copy));
    EXPECT_EQ(filebytes(copy), "HTTP/1.1 200 OK\r\n\r\na=1&b=x%20y");
}

TEST(WebMessage, LineFeedOnlyMessagesParseButHaveNoBodyPosition)
{
    conn_s c;
    ASSERT_TRUE(c.connect());
    ASSERT_TRUE(c.send("GET / HTTP/1.1\nHost: x\n\n"));
    webmsg_t m;
    ASSERT_TRUE(m.parse(c.server));
    EXPECT_EQ(plain(m.gethdrvalue(wh_host)), "x");
    // The lines parse, but the body's position can't be found without CRLF line ends. The body
    // size is then all bits set, a value callers must test for before they use it as a length. The
    // first line is 15 long: 14 characters and a single line feed.
    EXPECT_FALSE(m.seektobody());
    EXPECT_EQ(m.getbodysize(), ~ucard_t(0));
    EXPECT_EQ(m.getlinesize(), 15u);
}

TEST(WebMessage, CallersHeadersAreCheckedAndWrittenBack)
{
    webmsg_t m;
    EXPECT_FALSE(m.hasheaders());
    EXPECT_TRUE(m.insheader(text("x-peer"), text("127.0.0.1"), false));
    EXPECT_TRUE(m.hasheaders());
    EXPECT_TRUE(m.insheader(wh_cookie, text("a=1"), false));
    // With false a repeated name is appended to the value already there, without a separator; with
    // true, as below, the new value replaces it.
    EXPECT_TRUE(m.insheader(wh_cookie, text("b=2"), false));
    EXPECT_EQ(plain(m.gethdrvalue(wh_cookie)), "a=1b=2");
    EXPECT_TRUE(m.insheader(wh_cookie, text("c=3"), true));
    EXPECT_EQ(plain(m.gethdrvalue(wh_cookie)), "c=3");
    EXPECT_TRUE(m.insheader(text("X-Case"), text("v"), false));
    EXPECT_EQ(plain(m.getxhdrvalue(text("X-Case"))), "v") << "stored as given";
    // A CR or LF in a name or value would end the line early and let the rest pass for a header of
    // its own.
    const char* refused[][2] = {{"x", "a\r\nSet-Cookie: s=1"}, {"x\ny", "v"}, {"x", "a\rb"}};
    for (const auto& r : refused)
        EXPECT_FALSE(m.insheader(text(r[0]), text(r[1]), false)) << r[0] << r[1];
    // The count of 3 is given explicitly, so the NUL is really part of the value.
    EXPECT_FALSE(m.insheader(text("n"), string_t(strhdl_t("a\0b", 1, 3)), false));
    // Sorted by name in byte order, which puts the capital of "X-Case" before the lower-case
    // names. None of the refused pairs left anything behind.
    EXPECT_EQ(plain(m.gethdrtext()), "X-Case: v\r\ncookie: c=3\r\nx-peer: 127.0.0.1\r\n\r\n\r\n");
    EXPECT_EQ(codeof([&] { m.insheader(webhdr_t(57), text("v"), false); }), err::failed);
    m.destroyheaders();
    EXPECT_FALSE(m.hasheaders());
}

TEST(WebMessage, DelegateMovesFileHeadersAndFlags)
{
    conn_s c;
    ASSERT_TRUE(c.connect());
    ASSERT_TRUE(c.send("POST /d HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody"));
    webmsg_t m;
    m.setlimit(100);
    ASSERT_TRUE(m.parse(c.server));
    webmsg_t target;
    // Gives the target a file of its own first, so the delegate has something to replace.
    ASSERT_TRUE(target.initialize());
    // Handing a message to itself must change nothing.
    target.delegate(target);
    m.delegate(target);
    EXPECT_FALSE(m.isopened());
    EXPECT_FALSE(m.hasheaders());
    EXPECT_TRUE(m.getrequri().isempty());
    EXPECT_EQ(plain(target.getrequri()), "/d");
    // Here the limit moves along, unlike with givefile.
    EXPECT_EQ(target.getlimit(), 100u);
    EXPECT_TRUE(target.isrequest());
    // Read without a seek, so the position at the start of the body must have moved with the file.
    EXPECT_EQ(bodyof(target), "body");
    EXPECT_EQ(filebytes(target), "POST /d HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody");
}

TEST(WebMessage, AMultipartRequestBecomesATreeOfItsParts)
{
    // Content chosen to mislead a search for the delimiter: a line starting with "--xy", a NUL and
    // a byte of 0xFF, and a last CR directly before the CRLF that belongs to the delimiter. The
    // part must keep its own CR and lose only that CRLF. The length of 4 keeps the NUL inside the
    // string.
    const std::string file = std::string("id,name\r\n7,\"Tr\xe9panier\"\r\n--xy not a delimiter\r\n") +
                             std::string("\0\x10\xff\r", 4);
    const std::string body = "--xyz\r\n"
                             "Content-Disposition: form-data; name=\"user\"\r\n\r\n"
                             "alice\r\n"
                             "--xyz\r\n"
                             "Content-Disposition: form-data; name=\"project\"\r\n\r\n"
                             "north shore\r\n"
                             "--xyz\r\n"
                             "Content-Disposition: form-data; name=\"list\"; filename=\"calls.csv\"\r\n"
                             "Content-Type: text/csv\r\n\r\n" +
                             file + "\r\n--xyz--\r\n";
    conn_s c;
    ASSERT_TRUE(c.connect());
    // The length is computed from the body, because the second request follows it directly and one
    // byte too many or too few would spoil both messages.
    ASSERT_TRUE(c.send("POST /import HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=xyz\r\n"
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
                       "POST /form HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                       "Content-Length: 3\r\n\r\na=1"));
    webmsg_t m;
    ASSERT_TRUE(m.parse(c.server));
    mime_t tree;
    ASSERT_TRUE(m.parsebody(tree));
    EXPECT_EQ(tree.count(1, 1), 4u) << "the container and its three parts";
    const std::pair<const char*, std::string> fields[] = {{"user", "alice"}, {"project", "north shore"}, {"list", file}};
    for (const auto& [name, value] : fields) {
        poslot_t at;
        // The text looked for is only the beginning of the header in the "list" part, which goes
        // on with a filename, so findpart has to accept a value that continues.
        ASSERT_TRUE(tree.findpart(tree.getroot(), xword_t(mh_disposition),
                                  text(std::string("form-data; name=\"") + name + "\""), at))
            << name;
        mimepart_t part(tree.getpart(at.getpos(), at.getslot()));
        // Compared inside EXPECT_TRUE, so a failure prints the field's name and not the binary
        // content.
        EXPECT_TRUE(bodyof(part) == value) << name << ": byte for byte";
    }

    ASSERT_TRUE(m.parse(c.server)) << "the form that came in the same write";
    EXPECT_FALSE(m.parsebody(tree)) << "a body that is not multipart";
    EXPECT_EQ(tree.count(1, 1), 4u) << "leaves the tree as it was";
}

// A bad message must refuse both kinds of body parsing by itself, and the tree handed in must stay
// empty.
TEST(WebMessage, BadMessagesGiveNoFormPairsAndNoPartTree)
{
    conn_s c;
    ASSERT_TRUE(c.connect());
    std::thread writer([&] {
        c.send("GET /a\r\n\r\n");
        c.client.close();
    });
    webmsg_t m;
    EXPECT_FALSE(m.parse(c.server));
    writer.join();
    cgienv_t pairs;
    EXPECT_FALSE(m.parsebody(8192, pairs));
    mime_t tree;
    EXPECT_FALSE(m.parsebody(tree));
    EXPECT_TRUE(tree.isempty());
}

TEST(WebMessage, NameTablesAndTheirLimits)
{
    EXPECT_EQ(plain(webmsg_t::getreqname(wr_get)), "GET");
    EXPECT_EQ(plain(webmsg_t::getreqname(wr_notareq)), "NOTAREQ");
    EXPECT_EQ(plain(webmsg_t::gethdrname(wh_accept)), "accept");
    EXPECT_EQ(plain(webmsg_t::gethdrname(wh_content_length)), "content-length");
    EXPECT_EQ(plain(webmsg_t::gethdrname(wh_content_disposition)), "content-disposition");
    // The names are held in characters of two bytes, so code that takes their raw bytes must not
    // treat them as plain chars.
    EXPECT_EQ(webmsg_t::gethdrname(wh_accept).getwidth(), 2u);
    EXPECT_EQ(plain(webmsg_t::geterrtext(we_continue)), "continue");
    EXPECT_EQ(plain(webmsg_t::geterrtext(weberr_t(505))), "HTTP Version Not Supported");
    EXPECT_EQ(plain(webmsg_t::geterrtext(weberr_t(414))), "Request-URI Too Long");
    EXPECT_EQ(webmsg_t::geterrcode(weberr_t(404)), 404u);
    // Values outside the tables, made by casts: 0 and 57 for the headers, 10 for the methods, 418,
    // 431 for the statuses. Each call must raise an error rather than read past its table.
    const std::function<void()> raising[] = {
        [] { webmsg_t::gethdrname(webhdr_t(0)); },   [] { webmsg_t::gethdrname(webhdr_t(57)); },
        [] { webmsg_t::getreqname(webreq_t(10)); },  [] { webmsg_t::geterrtext(weberr_t(418)); },
        [] { webmsg_t::geterrcode(weberr_t(431)); }, [] { webmsg_t().gethdrvalue(webhdr_t(57)); },
    };
    for (const auto& f : raising)
        EXPECT_EQ(codeof(f), err::failed);
    EXPECT_EQ(plain(httptokens(5)), "HTTP/");
    EXPECT_EQ(plain(httptokens(13)), "close");
    // Past its last token this function returns an empty string instead of raising, unlike the
    // tables above.
    EXPECT_TRUE(httptokens(14).isempty());
}

TEST(WebMessage, ConnectionCountsTheBytesWaiting)
{
    conn_s c;
    ASSERT_TRUE(c.connect());
    // A start value that neither check expects, so a call that succeeds without storing a count is
    // noticed.
    xword_t waiting = 99;
    ASSERT_TRUE(c.server.ioctlget(16, lvalue_t(&waiting, tid_xword)));
    EXPECT_EQ(waiting, 0u);
    ASSERT_TRUE(c.send("12345"));
    // Waits until the bytes have reached the server's side; asked straight after the send, the
    // count could still be 0. The poll itself takes nothing out of the stream, so all 5 are still
    // there.
    ASSERT_EQ(c.server.poll(1, period_t(5, iv_second)), 1u);
    ASSERT_TRUE(c.server.ioctlget(16, lvalue_t(&waiting, tid_xword)));
    EXPECT_EQ(waiting, 5u);
}

} // namespace brm
