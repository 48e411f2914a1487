// Tests of the SMTP message: commands, replies, header blocks and bodies
// read from a real loopback connection, the bounds, the carry-over of
// pipelined bytes, and the vocabulary tables.
#include "brumel/web/netmai.h"

#include "brumel/text/adtdte.h"
#include "support/common.h"
#include "support/mailpeer.h"
#include "support/plaintext.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace brm {

namespace {

// Short waits, for the rows that end on a missing byte.
mailbounds_t quick()
{
    mailbounds_t b;
    // Only the two waits change. The line and header bounds keep the defaults that the rows of
    // 4095 and 4096 bytes and of 100 and 101 header lines count on.
    b.linems = 1500;
    b.bodyms = 1500;
    return b;
}

// A message whose header id 0 names any header, and that tells whether
// a name is stored at all (an empty value and no header look alike).
struct probemsg_s : mailmsg_t {
    // Set before a look-up by id 0, so that the override below can reach a header that has no id
    // of its own.
    std::string xname;
    string_t gethdrname(xword_t id) const override { return id == 0 ? text(xname) : mailmsg_t::gethdrname(id); }
    bool has(const std::string& name) const
    {
        // The key is a named local because the look-up takes its address. hasdata() goes first, so
        // that a table without entries is not searched.
        const string_t key = text(name);
        return gethdrs().hasdata() && gethdrs().findkey(rvalue_t(&key, tid_string));
    }
};

std::string restof(mailmsg_t& m)
{
    // The length asked for is the largest 32-bit count, so it is the end of the stream that stops
    // the read.
    string_t rest;
    m.readstr(rest, 0xFFFFFFFF, false);
    return plain(rest);
}

} // namespace

TEST(MailMessage, ParsesTheCasesOfOneConnectionEach)
{
    // Exactly 100 lines, X-0 to X-99. One row sends them as they are and passes, the next adds
    // X-100 and must fail, which pins the bound.
    const std::string hdrs100 = [] {
        std::string s;
        for (int i = 0; i < 100; ++i)
            s += "X-" + std::to_string(i) + ": v\r\n";
        return s;
    }();
    struct row {
        std::string bytes;
        bool headers;
        // A body length that reaches the limit is refused: with 100, a length of 99 passes and 100
        // fails. The rows with 0 still take a body of 12 bytes.
        xword_t limit;
        bool ok;
        // For a command, the verb and its argument; for a reply, the code and its text. Both are
        // expected empty after a failed parse.
        std::string line0, line1;
        mailcmd_t type;
        bool nack;
        std::map<std::string, std::string> values;  // by lower-case name, what the table gives
        std::string rest;                          // from the stream's position after the parse
        // Bytes already taken from the connection beyond this message, held for the next parse. Of
        // the 16 bytes after the blank line in the 0012 row, 12 are the body and 4 are carried.
        xword_t carry;
        const char* why;
    };
    // Without the header expectation a parse ends at the command line, so in the HELO row
    // "Subject: s", its line end and the blank line stay behind: 10 + 2 + 2 = 14 bytes.
    const row rows[] = {
        {"MAIL FROM:<a@b>\r\n", false, 0, true, "MAIL", "FROM:<a@b>", mc_mail, false, {}, "", 0, "verb and argument"},
        {"QUIT\r\n", false, 0, true, "QUIT", "QUIT", mc_quit, false, {}, "", 0, "a verb alone is also its argument"},
        {"mail FROM:<a@b>\r\n", false, 0, true, "mail", "FROM:<a@b>", mc_noop, false, {}, "", 0, "verbs are case-sensitive"},
        {"XYZZ now\r\n", false, 0, true, "XYZZ", "now", mc_noop, false, {}, "", 0, "an unknown verb"},
        {"250-first\r\n250 last\r\n", false, 0, true, "250", "first\r\nlast", mc_noop, false, {}, "", 0, "a reply of two lines"},
        {"1abc\r\n", false, 0, true, "1abc", "", mc_noop, false, {}, "", 0, "a leading digit makes a reply"},
        {"250-first\r\n250\r\n", false, 0, true, "250", "", mc_noop, false, {}, "", 0, "a bare code empties the text"},
        {"550 Mailbox Invalid\r\n", false, 0, true, "550", "Mailbox Invalid", mc_noop, true, {}, "", 0, "a 5xx reply is a nack"},
        {"421 busy\r\n", false, 0, true, "421", "busy", mc_noop, true, {}, "", 0, "a 4xx reply is a nack"},
        {"250 OK\r\n", false, 0, true, "250", "OK", mc_noop, false, {}, "", 0, "a 2xx reply is not"},
        {"HELO x\r\nSubject: s\r\n\r\n", false, 0, true, "HELO", "x", mc_helo, false, {}, "", 14,
         "without the expectation the rest waits for the next parse"},
        {"DATA\r\nSubject:  Hello  \r\nX-Flag\r\n\r\n", true, 0, true, "DATA", "DATA", mc_data, false,
         {{"subject", "Hello"}, {"x-flag", ""}}, "", 0, "header names lower-cased, values trimmed"},
        {"DATA\r\nContent-Type: text/plain\r\n charset=x\r\n\r\n", true, 0, true, "DATA", "DATA", mc_data, false,
         {{"content-type", "text/plaincharset=x"}}, "", 0, "a continuation adds a value"},
        {"DATA\r\ncontent-length: 0012\r\n\r\n0123456789ABCDEF", true, 0, true, "DATA", "DATA", mc_data, false, {},
         "0123456789AB", 4, "leading zeros; the bytes past the body are carried"},
        {"DATA\r\ncontent-length:   12abc\r\n\r\n0123456789AB", true, 0, true, "DATA", "DATA", mc_data, false, {},
         "0123456789AB", 0, "digits up to the first other character"},
        {"DATA\r\ncontent-length: abc\r\n\r\nQUIT\r\n", true, 0, true, "DATA", "DATA", mc_data, false, {}, "", 6,
         "a length of no digits is 0"},
        {"DATA\r\n\r\nQUIT\r\n", true, 0, true, "DATA", "DATA", mc_data, false, {}, "", 6, "no length is 0"},
        {"DATA\r\ncontent-length: 99\r\n\r\n" + std::string(99, 'b'), true, 100, true, "DATA", "DATA", mc_data, false, {},
         std::string(99, 'b'), 0, "below the limit"},
        {"DATA\r\ncontent-length: 100\r\n\r\n" + std::string(100, 'b'), true, 100, false, "", "", mc_noop, false, {}, "", 0,
         "at the limit"},
        {"DATA\r\ncontent-length: 99999999999\r\n\r\n", true, 0, false, "", "", mc_noop, false, {}, "", 0,
         "digits past 32 bits are over any limit"},
        {"DATA\r\ncontent-length: 10\r\n\r\nshort", true, 0, false, "", "", mc_noop, false, {}, "", 0, "a cut body"},
        {"DATA\r\nSubject: s\r\n", true, 0, false, "", "", mc_noop, false, {}, "", 0, "a cut header block"},
        {"DATA\r\n" + hdrs100 + "\r\n", true, 0, true, "DATA", "DATA", mc_data, false, {{"x-99", "v"}}, "", 0,
         "100 header lines"},
        {"DATA\r\n" + hdrs100 + "X-100: v\r\n\r\n", true, 0, false, "", "", mc_noop, false, {}, "", 0, "101 header lines"},
        {std::string(4095, 'A') + "\n", false, 0, true, std::string(4095, 'A'), std::string(4095, 'A'), mc_noop, false, {},
         "", 0, "a line of the bound"},
        {std::string(4096, 'A') + "\n", false, 0, false, "", "", mc_noop, false, {}, "", 0, "a line past the bound"},
        {[] {
             // 100 continuation lines and a proper last line make 101. The reply does end well, so
             // the row fails on how much is sent and not on a missing end.
             std::string s;
             for (int i = 0; i < 100; ++i)
                 s += "250-x\r\n";
             return s + "250 end\r\n";
         }(),
         false, 0, false, "", "", mc_noop, false, {}, "", 0, "a reply of endless continuation lines"},
        {"", false, 0, false, "", "", mc_noop, false, {}, "", 0, "nothing came"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        mailconn_s c;
        ASSERT_TRUE(c.connect());
        ASSERT_TRUE(r.bytes.empty() || c.send(r.bytes));
        // Closing the sending side first lets the parse read what was sent and then meet the end
        // of the connection, which is how a cut header block or body shows.
        c.client.close();
        probemsg_s m;
        // Bounds, limit and expectation steer the parse, so they are set before it.
        m.setbounds(quick());
        m.setlimit(r.limit);
        m.setxpectation(mailmsg_t::xpect_headers, r.headers);
        EXPECT_EQ(m.parse(c.server), r.ok);
        EXPECT_EQ(m.isbad(), !r.ok);
        EXPECT_EQ(plain(m.getcommand()), r.line0);
        EXPECT_EQ(plain(m.getargument()), r.line1);
        EXPECT_EQ(m.getcmdtype(), r.type);
        EXPECT_EQ(m.isnack(), r.nack);
        EXPECT_TRUE(m.isreplyof(mailmsg_t::sample()));
        for (const auto& [name, value] : r.values) {
            m.xname = name;
            EXPECT_TRUE(m.has(name)) << name;
            EXPECT_EQ(plain(m.gethdrvalue(0)), value) << name;
        }
        // The fixed id must lead to the same entry as the name did.
        if (r.values.count("subject")) {
            EXPECT_EQ(plain(m.gethdrvalue(mh_subject)), r.values.at("subject"));
        }
        // Where a failed parse leaves the position is not laid down here.
        if (r.ok) {
            EXPECT_EQ(restof(m), r.rest);
        }
        // Checked after the body was read: the carried bytes are kept apart from the message's
        // stream, and reading to its end does not use them up.
        EXPECT_EQ(m.getcarrysize(), r.carry);
    }
}

TEST(MailMessage, ReadsADataBlockThatCameWithItsCommandLineByLine)
{
    // No line here is special to the parse: the doubled dot is kept, the lone dot is a line like
    // the others, and the empty line gives an empty verb and argument.
    const std::vector<std::string> lines = {"DATA", "Subject: x", "", "..leading dot", ".", "QUIT"};
    std::string bytes;
    for (const std::string& l : lines)
        bytes += l + "\r\n";
    mailconn_s c;
    ASSERT_TRUE(c.connect());
    ASSERT_TRUE(c.send(bytes));
    // One message serves for the whole block, because the carried bytes live in it. A new one per
    // line would lose what was read together with DATA.
    mailmsg_t m;
    m.setbounds(quick());
    for (const std::string& l : lines) {
        SCOPED_TRACE(l);
        ASSERT_TRUE(m.parse(c.server));
        // For a line without a blank, find() gives npos and substr() takes the whole line.
        // "..leading dot" splits into "..leading" and "dot", while "QUIT" is both verb and
        // argument.
        const std::string verb = l.substr(0, l.find(' '));
        EXPECT_EQ(plain(m.getcommand()), verb);
        EXPECT_EQ(plain(m.getargument()), l.find(' ') == std::string::npos ? l : l.substr(l.find(' ') + 1));
    }
    EXPECT_EQ(m.getcmdtype(), mc_quit);
    EXPECT_EQ(m.getcarrysize(), 0u);
    c.client.close();
    // Nothing is carried and the peer has gone, so this parse has no bytes to work on and must
    // fail.
    EXPECT_FALSE(m.parse(c.server));
    EXPECT_TRUE(m.isbad());
}

TEST(MailMessage, PositionsHandOverAndBody)
{
    mailconn_s c;
    ASSERT_TRUE(c.connect());
    ASSERT_TRUE(c.send("DATA\r\nContent-Length: 5\r\nsubject: hi\r\n\r\nhello"));
    mailmsg_t m;
    m.setxpectation(mailmsg_t::xpect_headers, true);
    // The flag shows under a mask of the upper sixteen bits and not under the lower sixteen, so it
    // is kept in the upper half.
    EXPECT_TRUE(m.getxpectation(0xFFFF0000u));
    EXPECT_FALSE(m.getxpectation(0xFFFFu));
    ASSERT_TRUE(m.parse(c.server));
    EXPECT_FALSE(m.isbodyless());
    string_t body;
    // Asks for fewer bytes than the body has: 3 of the 5 give "hel".
    EXPECT_TRUE(m.parsebody(3, body));
    EXPECT_EQ(plain(body), "hel");
    // Having read from the body does not bar the way back. The header lines come as they were
    // sent, with capitals and line end.
    EXPECT_TRUE(m.seektohdrs());
    string_t line;
    m.readln(line, '\n', true);
    EXPECT_EQ(plain(line), "Content-Length: 5\r\n");
    // Puts the position at the body before the hand-over; other is then read from there without a
    // seek of its own.
    ASSERT_TRUE(m.seektobody());
    mailmsg_t other;
    // Moves the parsed state out: m is left with neither command nor subject, and other answers
    // for them.
    m.delegate(other);
    EXPECT_TRUE(m.getcommand().isempty());
    EXPECT_TRUE(m.gethdrvalue(mh_subject).isempty());
    EXPECT_EQ(plain(other.gethdrvalue(mh_subject)), "hi");
    EXPECT_EQ(restof(other), "hello");

    // Without a blank line there is no body to find.
    ASSERT_TRUE(c.send("QUIT\r\n"));
    mailmsg_t quit;
    ASSERT_TRUE(quit.parse(c.server));
    EXPECT_TRUE(quit.seektohdrs());
    EXPECT_FALSE(quit.seektobody());

    // A message never parsed has no lines and no body to give.
    mailmsg_t fresh;
    EXPECT_TRUE(fresh.getrespcode().isempty());
    EXPECT_FALSE(fresh.isnack());
}

TEST(MailMessage, TablesAndConstants)
{
    const mailmsg_t& m = mailmsg_t::sample();
    struct row {
        std::string got;
        std::string want;
    };
    const row rows[] = {
        {plain(m.getcmdname(0)), "HELO"},
        {plain(m.getcmdname(11)), "AUTH"},
        {plain(m.geterrtext(251)), "Nonlocal User [Will Foward]"},
        {plain(m.geterrtext(211)), "System Status"},
        {plain(m.geterrtext(554)), "Action Failed"},
        {plain(m.gethdrname(0)), "unknown:"},
        {plain(m.gethdrname(19)), "subject:"},
        {plain(m.gethdrname(22)), "received:"},
        {plain(m.gethdrname(23)), "content-id"},
        {plain(m.gethdrname(29)), "content-type"},
        {plain(mailtokens(4)), "\r\n"},
        {plain(mailtokens(6)), " \t"},
        {plain(mailtokens(7)), "-"},
        {plain(mailtokens(8)), ""},
        {plain(mailtokens(100)), ""},
    };
    for (const row& r : rows)
        EXPECT_EQ(r.got, r.want);
    EXPECT_EQ(m.getcmdname(3).getwidth(), 2u);
    // An unknown code comes back unchanged, whereas geterrtext() throws for one, as with 200
    // below.
    EXPECT_EQ(m.geterrcode(777), 777u);
    // Ids 12 and 30 are one past the last that work above, 11 for commands and 29 for headers.
    const std::function<void()> outside[] = {[&] { m.getcmdname(12); }, [&] { m.gethdrname(30); },
                                             [&] { m.geterrtext(200); }, [&] { m.gethdrvalue(30); }};
    for (const auto& f : outside) {
        // The stem is compared as well, so an error of the same code raised under another name
        // does not pass.
        std::string stem;
        EXPECT_EQ(codeof(f, &stem), err::failed);
        EXPECT_EQ(stem, "netmai");
    }
}

} // namespace brm
