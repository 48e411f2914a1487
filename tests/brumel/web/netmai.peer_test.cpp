// The SMTP transport with real peers on loopback: swaks and curl deliver
// a large dot-stuffed message to the dialogue servlet, the client delivers
// one to an aiosmtpd server that refuses a recipient, the servlet sends a
// command and waits for its reply, and both sides wait without using the
// processor.
#include "brumel/web/netmai.h"

#include "support/common.h"
#include "support/mailpeer.h"
#include "support/peerproc.h"
#include "support/tempdir.h"
#include "support/threads.h"
#include "support/webpeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>

namespace brm {
namespace {

using std::chrono::milliseconds;

const std::string swakspath = "/usr/bin/swaks";
const std::string curlpath = "/usr/bin/curl";
const std::string pythonpath = "/usr/bin/python3";

// About size bytes of CR LF lines, most of about longest / 2 to longest
// characters (each line is a message of its own to the servlet, so few
// lines keep the test short); a third of them begin with ".", some are
// empty or short. No line begins with a digit, and there is no lone ".",
// no "%" and no backslash, which swaks would read as its own marks.
std::string bigmessage(size_t size, size_t longest)
{
    std::mt19937 gen{20261213};
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .-";
    std::string out = "Subject: large\r\nFrom: <a@example.org>\r\n\r\n";
    for (int n = 0; out.size() < size; ++n) {
        std::string line;
        const size_t len = n % 5 == 1 ? gen() % 20 : longest / 2 + gen() % (longest / 2);
        for (size_t i = 0; i < len; ++i)
            line += alphabet[gen() % alphabet.size()];
        if (n % 3 == 0)
            line = (n % 2 ? ".." : ".") + line + "x";
        else if (n % 17 == 0)
            line.clear();
        else if (!line.empty())
            line[0] = 'L';
        out += line + "\r\n";
    }
    return out;
}

// The message as a client puts it in the DATA phase: a dot doubled at
// the start of a line, then the lone ".".
std::string stuffed(const std::string& message)
{
    std::string out;
    for (size_t at = 0; at < message.size();) {
        const size_t end = message.find('\n', at) + 1;
        if (message[at] == '.')
            out += '.';
        out += message.substr(at, end - at);
        at = end;
    }
    return out + ".\r\n";
}

// A client over a new connection to the port; the greeting read.
mailcli_t greeted(int port, int timeoutms)
{
    mailcli_t cli(mailstreamto(port), period_t(timeoutms, iv_millisecond));
    EXPECT_TRUE(cli.connect());
    mailmsg_t hello;
    EXPECT_TRUE(cli.input(hello));
    EXPECT_EQ(plain(hello.getrespcode()), "220");
    return cli;
}

// An aiosmtpd server on a port of 127.0.0.1 that stores each message's
// bytes in a file and refuses one recipient with 550; it prints its port.
const char* const smtpscript = R"(import asyncio, sys
from aiosmtpd.smtp import SMTP
out, refused = sys.argv[1], sys.argv[2]
class Handler:
    async def handle_RCPT(self, server, session, envelope, address, options):
        if address == refused:
            return '550 Mailbox Invalid'
        envelope.rcpt_tos.append(address)
        return '250 OK'
    async def handle_DATA(self, server, session, envelope):
        with open(out, 'wb') as f:
            f.write(envelope.original_content)
        return '250 OK'
loop = asyncio.new_event_loop()
asyncio.set_event_loop(loop)
srv = loop.run_until_complete(loop.create_server(lambda: SMTP(Handler()), '127.0.0.1', 0))
print('port', srv.sockets[0].getsockname()[1], 'ready', flush=True)
loop.run_forever()
)";

} // namespace

TEST(MailPeers, SwaksAndCurlDeliverALargeStuffedMessageToTheDialogue)
{
    if (!std::filesystem::exists(swakspath) || !std::filesystem::exists(curlpath))
        GTEST_SKIP() << "swaks or curl is not installed (.ci/deps installs them)";
    asthread([] {
        registerdialogsvr();
        mailsvctest_t svc(tid_dialogsvr);
        ASSERT_TRUE(svc.begin());
        const std::string port = std::to_string(svc.port());
        tempdir_t dir;
        // Lines within the servlet's bound of 4 KiB, CR LF included.
        const std::string message = bigmessage(1 << 20, 4000);
        ASSERT_GE(message.size(), size_t(1) << 20);
        dir.write("message.txt", message);
        // swaks ends what it sends with CR LF itself.
        dir.write("unended.txt", message.substr(0, message.size() - 2));
        struct peer_s {
            const char* name;
            std::vector<std::string> argv;
        };
        const peer_s peers[] = {
            {"swaks",
             {swakspath, "--server", "127.0.0.1", "--port", port, "--from", "a@example.org", "--to", "b@example.org",
              "--data", "@" + dir.at("unended.txt"), "--silent", "2", "--timeout", "240"}},
            {"curl",
             {curlpath, "-sS", "--max-time", "240", "--url", "smtp://127.0.0.1:" + port, "--mail-from", "a@example.org",
              "--mail-rcpt", "b@example.org", "--upload-file", dir.at("message.txt")}},
        };
        for (const peer_s& p : peers) {
            SCOPED_TRACE(p.name);
            {
                std::lock_guard<std::mutex> g(mailprobe().lock);
                mailprobe().stored.clear();
            }
            const peerrun_s run = runpeer(p.argv, milliseconds(250000));
            ASSERT_TRUE(run.ok) << run.out;
            EXPECT_EQ(run.status, 0) << run.out;
            // The peer saw the 250 after its "." only once the message was
            // stored.
            std::lock_guard<std::mutex> g(mailprobe().lock);
            ASSERT_EQ(mailprobe().stored.size(), 1u);
            const storedmail_s& got = mailprobe().stored.front();
            EXPECT_EQ(got.from, "<a@example.org>");
            EXPECT_EQ(got.to, std::vector<std::string>{"<b@example.org>"});
            EXPECT_EQ(got.data.size(), message.size());
            EXPECT_TRUE(got.data == message) << "the stored message differs from the one sent";
        }
    });
}

TEST(MailPeers, TheClientDeliversToAiosmtpdAndARefusedRecipientFails)
{
    if (!std::filesystem::exists(pythonpath) ||
        runpeer({pythonpath, "-c", "import aiosmtpd"}, milliseconds(20000)).status != 0)
        GTEST_SKIP() << "python3-aiosmtpd is not installed (.ci/deps installs it)";
    tempdir_t dir;
    dir.write("server.py", smtpscript);
    peerproc_t server({pythonpath, dir.at("server.py"), dir.at("stored.eml"), "nobody@example.org"});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.awaitoutput(" ready", milliseconds(20000))) << server.output();
    const std::string said = server.output();
    const int port = std::stoi(said.substr(said.rfind("port ") + 5));

    mailcli_t cli = greeted(port, 10000);
    // Lines within aiosmtpd's bound of 1001 bytes.
    const std::string message = bigmessage(256 << 10, 995);
    struct step_s {
        std::string command;
        bool accept;
        bool want;
        const char* code;
    };
    const step_s steps[] = {
        {"EHLO tolvane\r\n", false, true, "250"},
        {"MAIL FROM:<a@example.org>\r\n", false, true, "250"},
        {"RCPT TO:<nobody@example.org>\r\n", false, false, "550"},
        {"RCPT TO:<nobody@example.org>\r\n", true, true, "550"},
        {"RCPT TO:<b@example.org>\r\n", false, true, "250"},
        {"DATA\r\n", false, true, "354"},
        {stuffed(message), false, true, "250"},
        {"QUIT\r\n", false, true, "221"},
    };
    for (const step_s& s : steps) {
        SCOPED_TRACE(s.command.substr(0, 30));
        mailmsg_t reply;
        EXPECT_EQ(cli.sendrecv(s.accept, text(s.command), reply), s.want);
        EXPECT_EQ(plain(reply.getrespcode()), s.code);
    }
    EXPECT_TRUE(dir.read("stored.eml") == message) << "aiosmtpd stored other bytes";
    server.quit(milliseconds(5000));
}

TEST(MailDialogue, TheServletSendsACommandAndWaitsForItsReply)
{
    asthread([] {
        registerdialogsvr();
        mailsvctest_t svc(tid_dialogsvr);
        ASSERT_TRUE(svc.begin());
        struct row {
            const char* turn;
            std::string answer;  // empty: none
            std::string told;
            const char* why;
        };
        const row rows[] = {
            {"TURN 0\r\n", "250 fine\r\n", "250 1 250\r\n", "a positive reply"},
            {"TURN 0\r\n", "550 no\r\n", "250 0 550\r\n", "a negative reply refused"},
            {"TURN 1\r\n", "550 no\r\n", "250 1 550\r\n", "a negative reply accepted"},
            {"TURN 0\r\n", "250-one\r\n250 two\r\n", "250 1 250\r\n", "a reply of two lines"},
            {"TURN 0\r\n", "", "250 0 \r\n", "no reply within the servlet's read time-out"},
        };
        for (const row& r : rows) {
            SCOPED_TRACE(r.why);
            rawconn_t conn("127.0.0.1", svc.port());
            ASSERT_TRUE(conn.ok());
            bool closed = false;
            const std::string greeting = "220 Service Ready\r\n";
            ASSERT_EQ(conn.recv(10000, closed, greeting.size()), greeting);
            ASSERT_TRUE(conn.send(r.turn));
            const std::string helo = "HELO tolvane\r\n";
            ASSERT_EQ(conn.recv(10000, closed, helo.size()), helo);
            const double before = processcpu();
            if (!r.answer.empty()) {
                ASSERT_TRUE(conn.send(r.answer));
            }
            EXPECT_EQ(conn.recv(10000, closed, r.told.size()), r.told);
            if (r.answer.empty()) {
                EXPECT_LT(processcpu() - before, 0.15) << "seconds of processor time while the servlet waited";
            }
            ASSERT_TRUE(conn.send("QUIT\r\n"));
            EXPECT_EQ(conn.recv(10000, closed), "221 Closing Channel\r\n");
            EXPECT_TRUE(closed);
        }
    });
}

TEST(MailDialogue, WaitingSidesUseNoProcessor)
{
    asthread([] {
        registerdialogsvr();
        mailsvctest_t svc(tid_dialogsvr);
        ASSERT_TRUE(svc.begin());
        mailcli_t cli = greeted(svc.port(), 1500);
        // Nothing is sent: the servlet waits for a command while the client
        // waits for a reply, for the client's whole time-out.
        const double before = processcpu();
        mailmsg_t reply;
        EXPECT_FALSE(cli.sendrecv(false, string_t(), reply));
        EXPECT_LT(processcpu() - before, 0.15) << "seconds of processor time over 1.5 idle seconds";
        // Both are still there: the conversation goes on.
        EXPECT_TRUE(cli.sendrecv(false, text("NOOP\r\n"), reply));
        EXPECT_EQ(plain(reply.getrespcode()), "250");
    });
}

TEST(MailDialogue, RepliesFollowTheOrderOfTheCommands)
{
    asthread([] {
        registerdialogsvr();
        mailsvctest_t svc(tid_dialogsvr);
        ASSERT_TRUE(svc.begin());
        mailcli_t cli = greeted(svc.port(), 5000);
        struct step_s {
            std::string command;
            const char* code;
        };
        const step_s steps[] = {
            {"MAIL FROM:<a@b>\r\n", "503"},  {"HELO peer\r\n", "250"},     {"RCPT TO:<c@d>\r\n", "503"},
            {"MAIL FROM:<a@b>\r\n", "250"},  {"DATA\r\n", "503"},          {"RCPT TO:<c@d>\r\n", "250"},
            {"VERIFY x\r\n", "500"},         {"RCPT TO:<e@f>\r\n", "250"}, {"DATA\r\n", "354"},
            {"250-x\r\n..a\r\n\r\n.\r\n", "250"}, {"QUIT\r\n", "221"},
        };
        for (const step_s& s : steps) {
            SCOPED_TRACE(s.command);
            mailmsg_t reply;
            const bool negative = s.code[0] == '5';
            EXPECT_EQ(cli.sendrecv(false, text(s.command), reply), !negative);
            EXPECT_EQ(plain(reply.getrespcode()), s.code);
        }
        std::lock_guard<std::mutex> g(mailprobe().lock);
        ASSERT_FALSE(mailprobe().stored.empty());
        const storedmail_s& got = mailprobe().stored.back();
        EXPECT_EQ(got.to, (std::vector<std::string>{"<c@d>", "<e@f>"}));
        EXPECT_EQ(got.data, "250-x\r\n.a\r\n\r\n") << "a line that reads as a reply is message text too";
    });
}

} // namespace brm
