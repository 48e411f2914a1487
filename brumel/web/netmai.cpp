// netmai: the SMTP message: its name tables, reading it from a connection
// into its temporary file, and its lines, headers and body.
#include "brumel/web/netmai.h"

#include "brumel/web/netmim.h"
#include "brumel/web/netweb.int.h"

#include <array>

namespace brm {

namespace {

// Takes one SMTP command or reply from a stream, copies its raw bytes to the message's own file
// and splits it into a two-part line, a header map and a body. parse prepares the file and calls
// parseinfo for the opening line, then, when headers are expected, parsehdrs, which ends in
// loadbody; each gets its lines from readinput. Bytes received past the end of the message wait in
// m_carry for the next parse on the same terminal. The message is marked bad before reading starts
// and the mark is cleared at the successful ends, so the parsebody methods refuse a half-read
// message.
constexpr const char* cmdnames[] = {"HELO", "EHLO", "MAIL", "RCPT", "DATA", "RSET",
                                    "VRFY", "EXPN", "HELP", "NOOP", "QUIT", "AUTH"};

struct errrow_s {
    xword_t code;
    const char* text;
};
// geterrtext pairs these rows with its table of wide texts by index, so the rows need no order by
// code.
constexpr errrow_s errrows[] = {
    {211, "System Status"}, {214, "Help Message"}, {220, "Service Ready"}, {221, "Closing Channel"},
    {235, "OK Authenticated"}, {250, "Mail Action Completed"}, {251, "Nonlocal User [Will Foward]"},
    {252, "Nonvrfy User [Will Deliver]"}, {334, "Send Auth Data"}, {354, "Send Mail Data"},
    {421, "Service Overloaded"}, {432, "Password Transition Needed"}, {450, "Mailbox Overloaded"},
    {451, "Action Aborted"}, {452, "Storage Exhausted"}, {454, "Temporary Auth Failure"},
    {500, "Bad Command Syntax"}, {501, "Bad Argument Syntax"}, {502, "Command Not Implemented"},
    {503, "Bad Command Sequence"}, {504, "Argument Not Implemented"}, {530, "Auth Required"},
    {534, "Auth Mechanism Too Weak"}, {535, "Auth Failed"}, {538, "Auth Mechanism Needs Encryption"},
    {550, "Mailbox Invalid"}, {551, "Try Different Destination"}, {552, "Limit Exceeded"},
    {553, "Mailbox Blocked"}, {554, "Action Failed"},
};

// Rows 0 to 22 keep their colon, as the table stands; lookups drop it.
constexpr const char* hdrnames[] = {
    "unknown:", "return-path:", "resent-date:", "resent-from:", "resent-sender:", "resent-to:",
    "resent-cc:", "resent-bcc:", "resent-message-id:", "date:", "from:", "sender:", "reply-to:", "to:",
    "cc:", "bcc:", "message-id:", "in-reply-to:", "references:", "subject:", "comments:", "keywords:",
    "received:", "content-id", "content-description", "mime-version", "content-transfer-encoding",
    "content-disposition", "content-length", "content-type",
};

// Entry 0 is also the answer for an index out of range, and the mt_ constants below are positions
// in this list, so a new text belongs at the end.
constexpr const char* mailtexts[] = {"", " ", "\t", ":", "\r\n", "%d", " \t", "-"};
constexpr xword_t mailcount = xword_t(std::size(mailtexts));

// The indexes of the constants this file uses.
constexpr xword_t mt_colon = 3;
constexpr xword_t mt_crlf = 4;
constexpr xword_t mt_trim = 6;

// The readln and readstr results are tested against this value as well as against 0, and either
// one counts as nothing read.
const ucard_t noposition = ~ucard_t(0);

string_t ascii(const char* s) { return string_t(strhdl_t(s, 1, 0)); }

string_t wide(const char* s)
{
    string_t w;
    ascii(s).widen(2, w);
    return w;
}

// An empty string is answered before a handle is built, because a length of 0 is what ascii passes
// for a string whose length it does not give.
string_t bytestext(const std::string& s) { return s.empty() ? string_t() : string_t(strhdl_t(s.data(), 1, xword_t(s.size()))); }

// The text without carriage returns and line feeds at either end.
std::string trimeol(const std::string& raw)
{
    // Nothing found means the text is empty or all line ends, and both give an empty string;
    // parsehdrs recognises the end of the headers by that. For "ab\r\n" the first kept index is 0
    // and the last 1, so two characters remain.
    const size_t a = raw.find_first_not_of("\r\n");
    return a == std::string::npos ? std::string() : raw.substr(a, raw.find_last_not_of("\r\n") - a + 1);
}

// The names of a table as 2-byte text, built on first use.
template <size_t N>
const std::array<string_t, N>& widetable(const char* const (&names)[N])
{
    // The static table belongs to the template instance, which N alone selects. The 12 commands
    // and 30 headers therefore have a table each, but a further name list of 12 or 30 entries
    // would get the text of whichever was built first.
    static const std::array<string_t, N> table = [&names] {
        std::array<string_t, N> t;
        for (size_t i = 0; i < N; ++i)
            t[i] = wide(names[i]);
        return t;
    }();
    return table;
}

// A mail message's content length, read leniently as it always was:
// leading zeros and blanks skipped, digits up to the first other
// character. False when the digits do not fit 32 bits.
bool looselength(const string_t& value, ucard_t& length)
{
    // Cleared first, so a value that cannot be narrowed, or has no digits, reads as length 0 and
    // still succeeds.
    length = 0;
    string_t text;
    if (!value.narrow(1, text))
        return true;
    xword_t i = 0;
    for (; i < text.getlength(); ++i) {
        const xword_t c = text[i];
        // Zeros and blanks may be mixed here: "0 12x" skips two characters, reads 12 and stops at
        // the x.
        if (c != '0' && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != 0xA0)
            break;
    }
    for (; i < text.getlength() && text[i] >= '0' && text[i] <= '9'; ++i) {
        length = length * 10 + (text[i] - '0');
        // Tested after each digit, so the value never grows beyond ten times the 32-bit range
        // before it is refused: 4294967295 passes, 4294967296 does not.
        if (length > 0xFFFFFFFFu)
            return false;
    }
    return true;
}

} // namespace

const string_t& mailtokens(xword_t index)
{
    static const std::array<string_t, mailcount> table = [] {
        std::array<string_t, mailcount> t;
        for (xword_t i = 0; i < mailcount; ++i)
            t[i] = ascii(mailtexts[i]);
        return t;
    }();
    return table[index < mailcount ? index : 0];
}

// ---- name tables

xword_t mailmsg_t::geterrcode(xword_t code) const { return code; }

// Raises err::failed for a code that has no row, so a caller with a code from the network must
// expect that.
string_t mailmsg_t::geterrtext(xword_t code) const
{
    static const std::array<string_t, std::size(errrows)> table = [] {
        std::array<string_t, std::size(errrows)> t;
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = wide(errrows[i].text);
        return t;
    }();
    for (size_t i = 0; i < table.size(); ++i)
        if (errrows[i].code == code)
            return table[i];
    BRM_RAISE(err::failed);
}

string_t mailmsg_t::getcmdname(xword_t id) const
{
    const auto& table = widetable(cmdnames);
    if (id >= table.size())
        BRM_RAISE(err::failed);
    return table[id];
}

// The name comes back as stored, with the colon on rows 0 to 22; gethdrvalue strips it before
// searching.
string_t mailmsg_t::gethdrname(xword_t id) const
{
    const auto& table = widetable(hdrnames);
    if (id >= table.size())
        BRM_RAISE(err::failed);
    return table[id];
}

// ---- construction and ownership

const mailmsg_t& mailmsg_t::sample()
{
    static const mailmsg_t m;
    return m;
}

mailmsg_t::mailmsg_t() : streak_t(xword_t(0)) {}

// The carried bytes and their terminal are left out, here and in the assignment: unread input
// stays with one message, or two would parse the same bytes.
mailmsg_t::mailmsg_t(const mailmsg_t& m)
    : streak_t(m), m_hdrs(m.m_hdrs), m_line{m.m_line[0], m.m_line[1]}, m_hasline(m.m_hasline), m_flags(m.m_flags),
      m_limit(m.m_limit), m_bounds(m.m_bounds)
{
}

mailmsg_t& mailmsg_t::operator=(const mailmsg_t& m)
{
    if (this == &m)
        return *this;
    streak_t::operator=(m);
    m_hdrs = m.m_hdrs;
    m_line[0] = m.m_line[0];
    m_line[1] = m.m_line[1];
    m_hasline = m.m_hasline;
    m_flags = m.m_flags;
    m_limit = m.m_limit;
    m_bounds = m.m_bounds;
    return *this;
}

// The file goes to the thread's keep for the next message (unless a copy
// shares it), rather than being closed.
mailmsg_t::~mailmsg_t() { keepscratch(); }

mailmsg_t::mailmsg_t(const terminal_p& term, xword_t recsz, xword_t bufsize) : streak_t(term, recsz, bufsize) {}

mailmsg_t::mailmsg_t(const ioclass_t& c, xword_t recsz, xword_t bufsize) : streak_t(c, recsz, bufsize) {}

mailmsg_t::mailmsg_t(const diskfs_t& fs, const file_t& f, xword_t recsz, xword_t bufsize)
    : streak_t(fs, f, recsz, bufsize)
{
}

// Whatever the caller's string held is dropped, and this message keeps neither bytes nor terminal.
void mailmsg_t::givecarry(std::string& bytes, terminal_p& term)
{
    bytes.swap(m_carry);
    m_carry.clear();
    term = m_carryterm;
    m_carryterm = terminal_p();
}

// The swap hands the previous carry back in bytes. The terminal must be the one the bytes came
// from, since parse discards a carry whose terminal differs from its input's.
void mailmsg_t::takecarry(std::string& bytes, const terminal_p& term)
{
    m_carry.swap(bytes);
    m_carryterm = term;
}

void mailmsg_t::delegate(mailmsg_t& target)
{
    if (&target == this)
        return;
    // Flushed before the assignment below, so that buffered output is written before the target
    // takes over the stream.
    if (isopened())
        flush(false);
    if (target.isopened())
        target.close();
    // The assignment does not move the carry; givecarry and takecarry do that.
    target = *this;
    handsoff();
    destroy();
}

// ---- lines and headers

string_t mailmsg_t::getline(xword_t index) const { return m_hasline && index < 2 ? m_line[index] : string_t(); }

void mailmsg_t::setline(xword_t index, const string_t& text)
{
    // Ignored without notice until createheaders has run, and again after destroy.
    if (m_hasline && index < 2)
        m_line[index] = text;
}

bool mailmsg_t::createheaders()
{
    m_line[0].empty();
    m_line[1].empty();
    // Set before the map is made, so it stays set if that fails; parse then goes through fail,
    // whose destroy clears it.
    m_hasline = true;
    return m_hdrs.recreatemap(so_ascending, sq_newlast, 0);
}

bool mailmsg_t::insheader(const string_t& name, const string_t& value)
{
    // The map has to accept equal names: parsehdrs inserts a folded line under the name of the
    // header before it and gives up the message when this returns false.
    return m_hdrs.insert(rvalue_t(&name, tid_string), rvalue_t(&value, tid_string), false);
}

void mailmsg_t::destroy()
{
    m_hdrs.purgemap();
    m_line[0].empty();
    m_line[1].empty();
    m_hasline = false;
}

string_t mailmsg_t::gethdrvalue(xword_t id) const
{
    string_t name = gethdrname(id);
    // parsehdrs stores names without the colon and in lower case, so "from:" must become "from" to
    // match.
    name.rtrimin(mailtokens(mt_colon));
    string_t out;
    if (!m_hdrs.hasdata() || name.isempty())
        return out;
    union_t value;
    // The values of all entries with this name are joined in map order with nothing between them,
    // folded lines and repeated headers alike.
    for (pospos_t c = m_hdrs.findfirst(rvalue_t(&name, tid_string), value); !c.isnil(); c = m_hdrs.findnext(c, value))
        out.append(static_cast<const string_t&>(value.getvalue()));
    return out;
}

bool mailmsg_t::isnack() const
{
    // A command is never a refusal, and the empty test must precede the look at the first
    // character. "451" gives true, "250" false.
    if (iscommand() || !m_hasline || m_line[0].isempty())
        return false;
    const xword_t first = m_line[0][0];
    return first == '4' || first == '5';
}

mailcmd_t mailmsg_t::getcmdtype() const
{
    if (!iscommand())
        return mc_noop;
    const string_t verb = getline(0);
    // The ids from mc_helo to mc_auth are used as rows of cmdnames, so enum and table must keep
    // the same order. mc_noop also stands for a reply and for an unknown verb.
    for (xword_t id = mc_helo; id <= mc_auth; ++id)
        if (verb.comparewith(getcmdname(id)).eq())
            return mailcmd_t(id);
    return mc_noop;
}

// ---- reading from a connection

bool mailmsg_t::fail()
{
    // Returns false so that callers can return its result directly. parse has emptied m_carry by
    // the time reading starts, so a failed message leaves no unread bytes behind.
    setflags(flag_bad, true);
    destroy();
    return false;
}

bool mailmsg_t::putbytes(const char* p, size_t n)
{
    if (n == 0)
        return true;
    ucard_t count = n;
    // count goes in as the size wanted and is compared afterwards, so a short write is a failure
    // too.
    return writeblk(buffer_t(p, xword_t(n)), count) && count == n;
}

bool mailmsg_t::readinput(stream_t& input, std::string& in, std::string& line)
{
    const size_t bound = m_bounds.linebytes;
    size_t from = 0;
    size_t take = 0;
    for (ucard_t deadline = web::nowms() + m_bounds.linems;;) {
        const size_t eol = in.find('\n', from);
        if (eol != std::string::npos) {
            // The input may start with carried bytes longer than the bound, so a found line is
            // measured as well. With a bound of 1000 the line feed may stand at index 999 at most,
            // making 1000 bytes with it.
            if (eol >= bound)
                return false;
            take = eol + 1;
            break;
        }
        if (in.size() >= bound)
            return false;
        // The next search starts at the new bytes, as the old ones hold no line feed.
        from = in.size();
        const webmsg_t::take_e t = webmsg_t::takein(input, in, deadline, bound - in.size());
        if (t == webmsg_t::take_e::ok) {
            // Renewed after each successful read: linems limits the silence between reads, not the
            // time for the whole line.
            deadline = web::nowms() + m_bounds.linems;
            continue;
        }
        // A connection that ended after part of a line gives that part.
        if (t != webmsg_t::take_e::ended || in.empty())
            return false;
        take = in.size();
        break;
    }
    // The bytes are stored with their line end, before trimming, because seektobody later looks
    // for a bare CR LF line in the file.
    if (!putbytes(in.data(), take))
        return false;
    line = trimeol(in.substr(0, take));
    in.erase(0, take);
    return true;
}

bool mailmsg_t::parse(stream_t& input)
{
    std::string in;
    // Carried bytes are used when they came from this same terminal object and are dropped
    // otherwise, so one connection's input cannot open another's message.
    if (m_carryterm.isnotnil() && m_carryterm.getobjhdl(true) == input.getterminal().getobjhdl(true))
        in.swap(m_carry);
    m_carry.clear();
    m_carryterm = input.getterminal();
    // The file of the last parse, or the thread's kept one, emptied, and a
    // fresh window: the old one may still hold the old bytes.
    if ((!isscratch() && !openscratch()) || !setcapacity(0, false) ||
        !emptyfinger())
        return fail();
    // Set ahead of the reading, so any way out other than the two successful ends leaves the
    // message bad.
    setflags(flag_bad, true);
    if (!createheaders())
        return fail();
    std::string first;
    if (!readinput(input, in, first) || !parseinfo(input, in, first))
        return fail();
    if (!getxpectation(xpect_headers)) {
        if (!flush(false))
            return fail();
        // Without expected headers the message ends at its opening line, and the rest of the input
        // is kept for the next parse.
        m_carry.swap(in);
        setflags(flag_bad, false);
        return true;
    }
    return parsehdrs(input, in);
}

bool mailmsg_t::parseinfo(stream_t& input, std::string& in, const std::string& first)
{
    // A leading digit makes a reply; anything else, an empty line included, is a command.
    const bool command = first.empty() || first[0] < '0' || first[0] > '9';
    setflags(flag_command, command);
    if (command) {
        const size_t blank = first.find(' ');
        // "HELO host" splits into "HELO" and "host"; a line without a blank, such as "QUIT", goes
        // whole into both parts.
        m_line[0] = bytestext(blank == std::string::npos ? first : first.substr(0, blank));
        m_line[1] = bytestext(blank == std::string::npos ? first : first.substr(blank + 1));
        return true;
    }
    std::string line = first;
    std::string code;
    std::string text;
    for (xword_t lines = 1;; ++lines) {
        // A position not found counts as past any found one.
        const size_t blank = line.find(' ');
        const size_t dash = line.find('-');
        if (blank == std::string::npos && dash == std::string::npos) {
            code = line;
            text.clear();
            break;
        }
        // Whichever comes first decides: "250 a-b" has its blank at 3 and its dash at 5, so it is
        // the last line, while "250-one" announces another. "250-one" and then "250 two" give code
        // 250 and the text "one", CR LF, "two".
        if (blank < dash) {
            code = line.substr(0, blank);
            text += line.substr(blank + 1);
            break;
        }
        code = line.substr(0, dash);
        text += line.substr(dash + 1) + "\r\n";
        // With a limit of 3 the third line may still end the reply, but not announce a fourth.
        if (lines >= m_bounds.replylines)
            return false;
        // A failed read ends the reply with the code and text gathered so far.
        if (!readinput(input, in, line))
            break;
    }
    m_line[0] = bytestext(code);
    m_line[1] = bytestext(text);
    return true;
}

bool mailmsg_t::parsehdrs(stream_t& input, std::string& in)
{
    string_t last;
    for (xword_t lines = 0;; ++lines) {
        std::string line;
        if (!readinput(input, in, line))
            return fail();
        if (line.empty())
            return loadbody(input, in);
        // Tested after the empty line, which is therefore not counted; folded lines are.
        if (lines >= m_bounds.hdrlines)
            return fail();
        string_t name;
        string_t value;
        if (line[0] == ' ' || line[0] == '\t') {
            // last is left unchanged, so several folded lines in a row all join the same header.
            name = last;
            value = bytestext(line);
        } else {
            const size_t colon = line.find(':');
            // Without a colon the whole line becomes the name and the value stays empty.
            std::string lower = line.substr(0, colon);
            for (char& ch : lower)
                if (ch >= 'A' && ch <= 'Z')
                    ch = char(ch - 'A' + 'a');
            name = bytestext(lower);
            if (colon != std::string::npos)
                value = bytestext(line.substr(colon + 1));
            last = name;
        }
        value.trimin(mailtokens(mt_trim));
        if (!insheader(name, value))
            return fail();
    }
}

bool mailmsg_t::loadbody(stream_t& input, std::string& in)
{
    ucard_t length = 0;
    // A limit of 0 means none; otherwise the length must stay below it, so a limit of 100 admits
    // 99. A missing header counts as length 0.
    if (!looselength(gethdrvalue(mh_contentlength), length) || (m_limit != 0 && length >= m_limit))
        return fail();
    // Tells whether bytes after the headers were already at hand, not whether a body is still to
    // come.
    setflags(flag_bodyless, in.empty());
    // The blank line has just been written, so this is where the body starts in the file; the
    // final fseek returns here for the reader.
    const ucard_t body = getfinger().getpos();
    // Of 14 bytes at hand and a length of 10, 10 are stored and 4 stay in the input for the carry.
    ucard_t got = std::min<ucard_t>(length, in.size());
    if (!putbytes(in.data(), size_t(got)))
        return fail();
    in.erase(0, size_t(got));
    ucard_t lastbyte = web::nowms();
    while (got < length) {
        std::string block;
        // Asking for no more than the missing bytes keeps the next message out of this body.
        // Unlike a line, a body cut short by the end of the connection fails.
        if (webmsg_t::takein(input, block, lastbyte + m_bounds.bodyms, length - got) != webmsg_t::take_e::ok)
            return fail();
        if (!putbytes(block.data(), block.size()))
            return fail();
        got += block.size();
        lastbyte = web::nowms();
    }
    if (!flush(false) || !fseek(body))
        return fail();
    m_carry.swap(in);
    setflags(flag_bad, false);
    return true;
}

// ---- positions and body

bool mailmsg_t::seektohdrs()
{
    string_t line;
    if (!isopened() || !rewind())
        return false;
    // Reads past the opening line, which leaves the position at the second line of the file.
    const ucard_t n = readln(line, '\n', true);
    return n != noposition && n != 0;
}

bool mailmsg_t::seektobody()
{
    if (!seektohdrs())
        return false;
    const string_t& crlf = mailtokens(mt_crlf);
    for (;;) {
        string_t line;
        const ucard_t n = readln(line, '\n', true);
        if (n == noposition || n == 0)
            return false;
        // The line is compared with its ending still on, and the position is left just behind the
        // blank line.
        if (line.comparewith(crlf).eq())
            return true;
    }
}

bool mailmsg_t::parsebody(mime_t& target)
{
    if (isbad())
        return false;
    // After a successful parse with headers the position already stands at the body; a caller that
    // has moved it can return with seektobody.
    return target.parse(gethdrvalue(mh_contenttype), *this);
}

bool mailmsg_t::parsebody(xword_t count, string_t& out)
{
    if (isbad())
        return false;
    const ucard_t n = readstr(out, count, false);
    // Reading nothing gives false, so an empty body and a bad message look alike to the caller.
    return n != 0 && n != noposition;
}

} // namespace brm
