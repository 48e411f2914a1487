// The SMTP client and servlet: sending and waiting for replies over a
// loopback connection, commands that arrive at a client, a client without
// a stream, and the service making the default servlet per peer.
#include "brumel/web/netmai.h"

#include "support/common.h"
#include "support/mailpeer.h"
#include "support/threads.h"
#include "support/webpeer.h"

#include <gtest/gtest.h>

#include <string>

namespace brm {
namespace {

// What the peer side has received: want bytes, or nothing when none
// comes within ms.
std::string received(stream_t& s, size_t want, int ms)
{
    if ((s.poll(1 | 4, period_t(ms, iv_millisecond)) & 1) == 0 || want == 0)
        return "";
    buffer_t block;
    ucard_t n = want;
    s.readbuf(block, n);
    return std::string(reinterpret_cast<const char*>(block.gethdl()), size_t(n));
}

// The peer's side writes bytes as they stand.
bool put(stream_t& s, const std::string& bytes)
{
    ucard_t n = bytes.size();
    return s.writeblk(buffer_t(bytes.data(), xword_t(n)), n) && n == bytes.size() && s.flush(false);
}

struct countingcli_s : mailcli_t {
    using mailcli_t::mailcli_t;
    int badisp = 0;
    void trackbadisp(mailmsg_t&) override { ++badisp; }
};

// A client over the connection's client side.
countingcli_s clientof(mailconn_s& c, int timeoutms)
{
    return countingcli_s(stream_p(c.client, true), period_t(timeoutms, iv_millisecond));
}

} // namespace

TEST(MailClient, SendsAndAwaitsReplies)
{
    struct row {
        std::string reply;  // waiting before the command goes
        bool accept;
        bool asmessage;     // the command as a parsed message, else as text
        bool want;
        const char* why;
    };
    const row rows[] = {
        {"250 OK\r\n", false, false, true, "a positive reply"},
        {"250-a\r\n250 b\r\n", false, true, true, "a reply of two lines to a message"},
        {"550 Mailbox Invalid\r\n", false, false, false, "a negative reply refused"},
        {"550 Mailbox Invalid\r\n", true, true, true, "a negative reply accepted"},
        {"421 busy\r\n", false, true, false, "a 4xx reply refused"},
        {"", false, false, false, "no reply within the time-out"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        mailconn_s c;
        ASSERT_TRUE(c.connect());
        countingcli_s cli = clientof(c, 400);
        ASSERT_TRUE(r.reply.empty() || put(c.server, r.reply));
        mailmsg_t reply;
        bool got = false;
        if (r.asmessage) {
            // A command message read from a connection of its own.
            mailconn_s src;
            ASSERT_TRUE(src.connect() && src.send("RCPT TO:<x@y>\r\n"));
            mailmsg_t cmd;
            // Output sends from the read position: the whole command.
            ASSERT_TRUE(cmd.parse(src.server) && cmd.rewind());
            got = cli.sendrecv(r.accept, cmd, reply);
        } else {
            got = cli.sendrecv(r.accept, text("RCPT TO:<x@y>\r\n"), reply);
        }
        EXPECT_EQ(got, r.want);
        EXPECT_EQ(received(c.server, 15, 2000), "RCPT TO:<x@y>\r\n");
        if (!r.reply.empty()) {
            EXPECT_EQ(plain(reply.getrespcode()), r.reply.substr(0, 3));
        }
    }
}

TEST(MailClient, RefusesWhatItCannotSend)
{
    mailconn_s c;
    ASSERT_TRUE(c.connect());
    countingcli_s cli = clientof(c, 300);

    // A reply given as the command goes nowhere.
    ASSERT_TRUE(c.send("250 OK\r\n"));
    mailmsg_t notacommand;
    ASSERT_TRUE(notacommand.parse(c.server));
    mailmsg_t reply;
    EXPECT_FALSE(cli.sendrecv(true, notacommand, reply));
    EXPECT_TRUE(cli.textout(string_t()));
    EXPECT_EQ(received(c.server, 1, 200), "");

    // A command arriving at the client is not handled.
    ASSERT_TRUE(put(c.server, "HELO peer\r\n"));
    EXPECT_FALSE(cli.pollrecv());
    EXPECT_EQ(cli.badisp, 1);

    // The text reply holds every byte of the reply.
    const std::string two = "250-first\r\n250 last\r\n";
    ASSERT_TRUE(put(c.server, two));
    string_t whole;
    EXPECT_TRUE(cli.sendrecv(false, text("NOOP\r\n"), whole));
    EXPECT_EQ(plain(whole), two);

    mailcli_t none;
    EXPECT_FALSE(none.isconnected());
    EXPECT_FALSE(none.connect());
    EXPECT_FALSE(none.disconnect());
    EXPECT_EQ(codeof([&] { none.chkisconn(); }), err::notopen);
    EXPECT_EQ(codeof([&] { none.chknotconn(); }), 0u);
    EXPECT_EQ(codeof([&] { none.textout(text("x")); }), err::nilhandle);
    EXPECT_EQ(codeof([&] { none.pollrecv(); }), err::nilhandle);
    EXPECT_TRUE(cli.isconnected());
    EXPECT_EQ(codeof([&] { cli.chknotconn(); }), err::already);
}

TEST(MailService, MakesMailServletsOnlyAndTheDefaultEndsAtTheFirstCommand)
{
    serverinfo_t info;
    server_p made;
    mailsvc_t notaservlet(tid_string, webinfo(pm_host));
    EXPECT_FALSE(notaservlet.createserver(info, made));
    mailsvc_t unregistered(typeid_t(3499), webinfo(pm_host));
    EXPECT_EQ(codeof([&] { unregistered.createserver(info, made); }), err::unregistered);
    mailsvc_t plainsvc(tid_mailsvr, webinfo(pm_host));
    EXPECT_TRUE(plainsvc.createserver(info, made));
    EXPECT_TRUE(made.isnotnil());

    asthread([&] {
        mailsvctest_t svc(tid_mailsvr);
        ASSERT_TRUE(svc.begin());
        rawconn_t conn("127.0.0.1", svc.port());
        ASSERT_TRUE(conn.ok());
        ASSERT_TRUE(conn.send("HELO peer\r\nMAIL FROM:<a@b>\r\n"));
        bool closed = false;
        EXPECT_EQ(conn.recv(10000, closed), "");
        EXPECT_TRUE(closed);
    });
}

} // namespace brm
