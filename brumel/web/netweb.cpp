// netweb: the HTTP message: its name tables, reading it from a connection
// into its temporary file, and its positions, headers and body.
#include "brumel/web/netweb.h"

#include "brumel/text/adtdte.h"
#include "brumel/core/adtuni.h"
#include "brumel/sync/adtskt.h"
#include "brumel/web/netcgi.h"
#include "brumel/web/netmim.h"
#include "brumel/web/netweb.int.h"

#include <array>

namespace brm {

namespace {

// getreqname uses a webreq_t as the index into this table, so the order must stay that of the
// enumeration.
constexpr const char* reqnames[] = {"GET", "PUT", "HEAD", "POST", "TRACE", "DELETE", "OPTIONS", "CONNECT", "EXTENSN", "NOTAREQ"};

// Index 0 is no header.
constexpr const char* hdrnames[] = {
    "",
    "accept", "accept-charset", "accept-encoding", "accept-language", "accept-ranges", "age", "allow",
    "authorization", "cache-control", "connection", "content-encoding", "content-language", "content-length",
    "content-location", "content-md5", "content-range", "content-type", "date", "etag", "expect", "expires",
    "from", "host", "if-match", "if-modified-since", "if-none-match", "if-range", "if-unmodified-since",
    "last-modified", "location", "max-forwards", "pragma", "proxy-authenticate", "proxy-authorization", "range",
    "referer", "retry-after", "server", "te", "trailer", "transfer-encoding", "upgrade", "user-agent", "vary",
    "via", "warning", "www-authenticate", "cookie", "set-cookie", "cookie2", "set-cookie2", "content-id",
    "content-description", "mime-version", "content-transfer-encoding", "content-disposition",
};
// The highest valid header id: the empty entry at 0 is not counted, so gethdrname accepts 1 up to
// this number.
constexpr xword_t hdrcount = xword_t(std::size(hdrnames)) - 1;

struct errrow_s {
    xword_t code;
    const char* text;
};
// Searched by code, so the order is free, but a code without a row makes geterrtext and geterrcode
// raise.
constexpr errrow_s errrows[] = {
    {100, "continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
    {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
    {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
    {304, "Not Modified"}, {305, "Use Proxy"}, {306, "Unused"}, {307, "Temporary Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
    {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
    {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"}, {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
};

// Callers name these texts by position, the client with bare numbers such as 4 and 13, so a new
// text belongs at the end.
constexpr const char* httptexts[] = {
    "", " ", "\t", ":", "\r\n", "HTTP/", "no-cache", "0", "HTTP/1.1", "%d", "=", "&", " \t", "close",
};
constexpr xword_t httpcount = xword_t(std::size(httptexts));

// The indexes of the constants this file uses.
constexpr xword_t ht_blank = 1;
constexpr xword_t ht_colon = 3;
constexpr xword_t ht_crlf = 4;
constexpr xword_t ht_response = 5;
constexpr xword_t ht_nvsep = 10;
constexpr xword_t ht_pairsep = 11;


// All bits set. The size methods return it for failure, and loadbody uses it as the size of a body
// without a known end.
const ucard_t noposition = ~ucard_t(0);

string_t ascii(const char* s) { return string_t(strhdl_t(s, 1, 0)); }

// Names of the tables held as 2-byte text.
string_t wide(const char* s)
{
    string_t w;
    ascii(s).widen(2, w);
    return w;
}

// Zero is handled apart because strhdl_t is given a length of 0 in ascii for a text whose length
// is not stated, not for an empty one.
string_t bytestext(const char* p, size_t n) { return n == 0 ? string_t() : string_t(strhdl_t(p, 1, xword_t(n))); }

ucard_t nowms() { return detail::loopclock().now(); }

// A header value as plain lower-case bytes.
std::string plainlower(const string_t& value)
{
    string_t narrow;
    value.narrow(1, narrow);
    std::string word;
    for (xword_t i = 0; i < narrow.getlength(); ++i)
        word += char(narrow[i] >= 'A' && narrow[i] <= 'Z' ? narrow[i] - 'A' + 'a' : narrow[i]);
    return word;
}

} // namespace

// The table is built once and lives as long as the program, so the reference stays valid. An index
// out of range gives the empty text instead of raising.
const string_t& httptokens(xword_t index)
{
    static const std::array<string_t, httpcount> table = [] {
        std::array<string_t, httpcount> t;
        for (xword_t i = 0; i < httpcount; ++i)
            t[i] = ascii(httptexts[i]);
        return t;
    }();
    return table[index < httpcount ? index : 0];
}

// ---- name tables

string_t webmsg_t::getreqname(webreq_t id)
{
    static const std::array<string_t, std::size(reqnames)> table = [] {
        std::array<string_t, std::size(reqnames)> t;
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = wide(reqnames[i]);
        return t;
    }();
    if (id >= table.size())
        BRM_RAISE(err::failed);
    return table[id];
}

string_t webmsg_t::gethdrname(webhdr_t id)
{
    static const std::array<string_t, std::size(hdrnames)> table = [] {
        std::array<string_t, std::size(hdrnames)> t;
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = wide(hdrnames[i]);
        return t;
    }();
    if (id == 0 || id > hdrcount)
        BRM_RAISE(err::failed);
    return table[id];
}

string_t webmsg_t::geterrtext(weberr_t id)
{
    static const std::array<string_t, std::size(errrows)> table = [] {
        std::array<string_t, std::size(errrows)> t;
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = wide(errrows[i].text);
        return t;
    }();
    for (size_t i = 0; i < table.size(); ++i)
        if (errrows[i].code == id)
            return table[i];
    BRM_RAISE(err::failed);
}

xword_t webmsg_t::geterrcode(weberr_t id)
{
    // Called for its check alone: it raises on a code that has no row, so a code that comes back
    // is a known one.
    geterrtext(id);
    return id;
}

// ---- construction and ownership

const webmsg_t& webmsg_t::sample()
{
    static const webmsg_t m;
    return m;
}

webmsg_t::webmsg_t() : streak_t(0x1000) {}

webmsg_t::webmsg_t(unwindowed_t) : streak_t(0) {}

// The carried bytes and their terminal are not copied. They belong to the next message on the
// connection, and two holders would parse them twice.
webmsg_t::webmsg_t(const webmsg_t& m)
    : streak_t(m), ordered_t<webmsg_t>(), m_hdrs(m.m_hdrs), m_line{m.m_line[0], m.m_line[1], m.m_line[2]},
      m_hasline(m.m_hasline), m_flags(m.m_flags), m_limit(m.m_limit), m_bounds(m.m_bounds), m_fault(m.m_fault),
      m_tempterm(m.m_tempterm), m_tempsize(m.m_tempsize)
{
}

// As with the copy constructor, the carried bytes stay where they are: the target keeps its own,
// as it keeps its own m_inmemory and m_inplace.
webmsg_t& webmsg_t::operator=(const webmsg_t& m)
{
    if (this == &m)
        return *this;
    streak_t::operator=(m);
    m_hdrs = m.m_hdrs;
    for (xword_t i = 0; i < 3; ++i)
        m_line[i] = m.m_line[i];
    m_hasline = m.m_hasline;
    m_flags = m.m_flags;
    m_limit = m.m_limit;
    m_bounds = m.m_bounds;
    m_fault = m.m_fault;
    m_tempterm = m.m_tempterm;
    m_tempsize = m.m_tempsize;
    return *this;
}

// The file goes to the thread's keep for the next message (unless a copy
// shares it), rather than being closed.
webmsg_t::~webmsg_t()
{
    if (!ownstemp())
        return;
    // This member is a second reference to the stream's terminal. It is dropped first so that it
    // does not look like a copy sharing the file.
    m_tempterm = terminal_p();
    keepscratch();
}

webmsg_t::webmsg_t(const terminal_p& term, xword_t recsz, xword_t bufsize) : streak_t(term, recsz, bufsize) {}

webmsg_t::webmsg_t(const ioclass_t& c, xword_t recsz, xword_t bufsize) : streak_t(c, recsz, bufsize) {}

webmsg_t::webmsg_t(const diskfs_t& fs, const file_t& f, xword_t recsz, xword_t bufsize)
    : streak_t(fs, f, recsz, bufsize)
{
}

bool webmsg_t::initialize()
{
    // An empty window either way: the old one may hold the old bytes.
    // Emptying the temporary file costs a call where making one costs a
    // dozen (the work folder's checks, the create, the lock, the close).
    if (ownstemp()) {
        m_tempsize = 0;
        return setcapacity(0, false) && emptyfinger();
    }
    // A file taken from the thread's keep holds its last message.
    return opendevice() && setcapacity(0, false) && emptyfinger();
}

// Closes whatever was open and takes a new memory or scratch file, as m_inmemory says. m_tempterm
// is set only after the open has succeeded, so after a failure ownstemp does not claim a file.
bool webmsg_t::opendevice()
{
    if (isopened())
        close();
    m_tempterm = terminal_p();
    m_tempsize = 0;
    const bool opened = m_inmemory ? setterminal(terminal_p(memterm_t(), true)) && createopen(acc_read | acc_write, 0)
                                   : openscratch();
    if (!opened)
        return false;
    m_tempterm = getterminal();
    return true;
}

bool webmsg_t::reuse()
{
    // Emptying the file first would make the file system free its blocks
    // only to take them again for the next message; writing over them and
    // cutting the rest once costs nothing when messages are alike. So too
    // for a file from the thread's keep, which holds its last message: a
    // server makes a message a connection. Writes since the last parse may
    // have taken the file further, wherever they left the position: the
    // file's end says how far.
    const bool inmemory = ownstemp() && dynamic_cast<const memterm_t*>(getterminal().getobjhdl(true)) != nullptr;
    // A new device is needed when the message has none of its own, or when its kind, memory or
    // disk, is no longer the one asked for. A file read in place is kept in either case.
    if ((!ownstemp() || inmemory != m_inmemory) && !m_inplace && !opendevice())
        return false;
    ucard_t end = 0;
    // A file read in place holds the message: it is never emptied.
    if (!flush(false) || !getcapacity(end))
        return !m_inplace && initialize();
    // The old length is kept for settle to compare with. If the last message left 900 bytes and
    // the new one ends at 300, settle cuts the file to 300; if it ends at 1200, there is nothing
    // to cut.
    m_tempsize = end;
    return emptyfinger();
}

// Takes the current position as the message's end, so it must run after the last write and before
// any seek. Called after a seek back to the body, it would cut the body off.
bool webmsg_t::settle()
{
    if (!flush(false))
        return false;
    const ucard_t end = getfinger().getpos();
    if (ownstemp() && m_tempsize > end && !setcapacity(end, false))
        return false;
    m_tempsize = end;
    return true;
}

// Compares the terminals themselves, not just whether one is set: a stream since pointed at
// another terminal does not own that one as its temporary file, and it will not be reused or cut
// as such.
bool webmsg_t::ownstemp() const
{
    return isopened() && m_tempterm.isnotnil() && m_tempterm.getobjhdl(true) == getterminal().getobjhdl(true);
}

// Hands over the stream and its file only; the first line, headers and flags stay here. The target
// must be closed and the file must be this message's own, otherwise nothing changes.
bool webmsg_t::givefile(webmsg_t& target)
{
    if (&target == this || !ownstemp() || target.isopened())
        return false;
    // Buffered bytes must reach the file before the stream is copied and this side lets go of it.
    flush(false);
    static_cast<streak_t&>(target) = *this;
    target.m_tempterm = m_tempterm;
    target.m_tempsize = m_tempsize;
    handsoff();
    m_tempterm = terminal_p();
    return true;
}

// Moves the whole message, headers and first line included, and closes a file the target had open.
// Carried bytes stay with this object, since assignment does not take them.
void webmsg_t::delegate(webmsg_t& target)
{
    if (&target == this)
        return;
    if (isopened())
        flush(false);
    if (target.isopened())
        target.close();
    target = *this;
    handsoff();
    destroyheaders();
}

// Turns the fault of a failed parse into the status to answer with. Faults without a case of their
// own, such as wf_cut or wf_hdrlarge, come out as a bad request.
weberr_t webmsg_t::getfaultcode() const
{
    switch (m_fault) {
    case wf_none:
        return we_ok;
    case wf_linelong:
        return we_urilong;
    case wf_length:
        return we_toolarge;
    case wf_hdrtime:
    case wf_bodytime:
        return we_timeout;
    case wf_transfer:
        return we_notimpl;
    case wf_file:
    case wf_refused:
        return we_internal;
    default:
        return we_badrequest;
    }
}

// Whatever the caller had in bytes is dropped. The terminal goes along because parse uses carried
// bytes only on the connection they were read from.
void webmsg_t::givecarry(std::string& bytes, terminal_p& term)
{
    bytes.swap(m_carry);
    m_carry.clear();
    term = m_carryterm;
    m_carryterm = terminal_p();
}

void webmsg_t::takecarry(std::string& bytes, const terminal_p& term)
{
    m_carry.swap(bytes);
    m_carryterm = term;
}

// ---- first line and headers

string_t webmsg_t::getline(xword_t index) const { return m_hasline && index < 3 ? m_line[index] : string_t(); }

// Without effect until createheaders has run, since m_hasline is false before that.
void webmsg_t::setline(xword_t index, const string_t& text)
{
    if (m_hasline && index < 3)
        m_line[index] = text;
}

// The version is held at index 0 for both kinds of message, so a request has to be put back into
// the order method, address, version.
string_t webmsg_t::getreqline() const
{
    const string_t& blank = httptokens(ht_blank);
    if (isrequest())
        return getline(1) + blank + getline(2) + blank + getline(0);
    return getline(0) + blank + getline(1) + blank + getline(2);
}

// Relies on the ids from wr_get to wr_connect being consecutive. A request with some other method
// gives wr_extensn; a response gives wr_notareq.
webreq_t webmsg_t::getreqtype() const
{
    if (!isrequest())
        return wr_notareq;
    const string_t method = getline(1);
    for (xword_t id = wr_get; id <= wr_connect; ++id)
        if (method.comparewith(getreqname(webreq_t(id))).eq())
            return webreq_t(id);
    return wr_extensn;
}

bool webmsg_t::createheaders()
{
    for (string_t& s : m_line)
        s.empty();
    m_hasline = true;
    // The map may hold a name more than once: getxhdrvalue joins such entries and loadbody counts
    // them.
    return m_hdrs.recreatemap(so_ascending, sq_newlast, 0);
}

void webmsg_t::destroyheaders()
{
    m_hdrs.purgemap();
    for (string_t& s : m_line)
        s.empty();
    m_hasline = false;
}

string_t webmsg_t::gethdrvalue(webhdr_t id) const { return getxhdrvalue(gethdrname(id)); }

// Values stored under one name are joined with nothing between them: "a" and "b" give "ab". A
// missing header and an empty one both give an empty text, so a caller that must tell them apart
// asks the map with findkey.
string_t webmsg_t::getxhdrvalue(const string_t& name) const
{
    string_t out;
    if (!m_hdrs.hasdata() || name.isempty())
        return out;
    union_t value;
    for (pospos_t c = m_hdrs.findfirst(rvalue_t(&name, tid_string), value); !c.isnil();
         c = m_hdrs.findnext(c, value))
        out.append(static_cast<const string_t&>(value.getvalue()));
    return out;
}

bool webmsg_t::insheader(const string_t& name, const string_t& value, bool replace)
{
    // A line break would start a header line of its own once gethdrtext writes the entry out.
    if (cgitext_t::haslinebreak(name) || cgitext_t::haslinebreak(value))
        return false;
    if (!m_hdrs.hasdata() && !createheaders())
        return false;
    if (replace && m_hdrs.findkey(rvalue_t(&name, tid_string)))
        m_hdrs.removekey(rvalue_t(&name, tid_string));
    return m_hdrs.insert(rvalue_t(&name, tid_string), rvalue_t(&value, tid_string), false);
}

bool webmsg_t::insheader(webhdr_t id, const string_t& value, bool replace)
{
    return insheader(gethdrname(id), value, replace);
}

string_t webmsg_t::gethdrtext() const
{
    string_t out;
    const string_t& crlf = httptokens(ht_crlf);
    if (m_hdrs.hasdata()) {
        union_t key, value;
        // The lines come out in the map's ascending order of names, not in the order they arrived.
        for (pospos_t c = m_hdrs.movefirst(key, value); !c.isnil(); c = m_hdrs.movenext(c, key, value))
            out << static_cast<const string_t&>(key.getvalue()) << httptokens(ht_colon) << httptokens(ht_blank)
                << static_cast<const string_t&>(value.getvalue()) << crlf;
    }
    return out << crlf << crlf;
}

// ---- reading from a connection

bool webmsg_t::isconnected(stream_t& input)
{
    // Starts as false, so a stream that does not answer the option counts as not connected.
    bool connected = false;
    return input.ioctlget(os_optconnected, lvalue_t(&connected, tid_bool1)) && connected;
}

// Reads what is there without waiting. A failed call does not say why, so the connection is asked:
// if it still stands, this kind of read is taken as unavailable (unknown), otherwise as ended. An
// empty block means nothing has come yet.
webmsg_t::now_e webmsg_t::takenow(stream_t& input, std::string& in, ucard_t most)
{
    const xword_t want = xword_t(std::min<ucard_t>(most, takeblock));
    buffer_t block;
    if (!input.ioctlcall(asockterm_t::io_readnow, rvalue_t(&want, tid_xword), lvalue_t(&block, tid_buffer)))
        return isconnected(input) ? now_e::unknown : now_e::ended;
    if (block.getsize() == 0)
        return now_e::none;
    in.append(reinterpret_cast<const char*>(block.gethdl()), block.getsize());
    return now_e::some;
}

// Appends at most one block to in, and no more than the caller has room for, so bytes beyond that
// stay in the connection. Running out of time and reaching the end are reported apart.
webmsg_t::take_e webmsg_t::takein(stream_t& input, std::string& in, ucard_t deadline, ucard_t most)
{
    const xword_t want = xword_t(std::min<ucard_t>(most, takeblock));
    if (want == 0)
        return take_e::ok;
    const terminal_t* term = input.getterminal().getobjhdl(true);
    // A file or another indirect source has no connection to wait on: it is simply read, zero
    // bytes mean its end, and the deadline plays no part.
    if (!term || !term->isdirect()) {
        buffer_t block;
        ucard_t n = want;
        input.readbuf(block, n);
        if (n == 0)
            return take_e::ended;
        in.append(reinterpret_cast<const char*>(block.gethdl()), size_t(n));
        return take_e::ok;
    }
    // A read that finds nothing is followed by a wait on the connection;
    // one that would not block goes first, so a request already there costs
    // that read alone.
    for (;;) {
        const now_e now = takenow(input, in, want);
        if (now == now_e::some)
            return take_e::ok;
        if (now == now_e::ended)
            return take_e::ended;
        if (now == now_e::unknown) {
            // A connection without that read: what waits is counted first.
            xword_t waiting = 0;
            if (input.ioctlget(os_optwaiting, lvalue_t(&waiting, tid_xword)) && waiting > 0) {
                buffer_t block;
                // Asking for no more than what waits keeps the read from blocking past the
                // deadline.
                ucard_t n = std::min(waiting, want);
                const bool ok = input.readbuf(block, n);
                // This can give ok with nothing appended; nextline and loadbody then go round
                // again.
                if (n == 0)
                    return ok ? take_e::ok : take_e::ended;
                in.append(reinterpret_cast<const char*>(block.gethdl()), size_t(n));
                return take_e::ok;
            }
        }
        const ucard_t now_ms = nowms();
        if (now_ms >= deadline)
            return take_e::timeout;
        const xword_t seen = input.poll(1 | 4, period_t(double(deadline - now_ms), iv_millisecond));
        // Bit 4 is taken as the end of the connection. After anything else the loop tries the read
        // again, and the deadline check stops it when time is up.
        if (seen & 4)
            return take_e::ended;
    }
}

bool webmsg_t::putbytes(const char* p, size_t n)
{
    if (n == 0)
        return true;
    // The bytes are in the file already, where they are read from.
    if (m_inplace)
        return fseek(getfinger().getpos() + n);
    ucard_t count = n;
    return writeblk(buffer_t(p, xword_t(n)), count) && count == n;
}

// On ok, eol is the index of the line feed in in, which may also hold bytes of later lines. The
// caller removes the line itself.
webmsg_t::take_e webmsg_t::nextline(stream_t& input, std::string& in, size_t& eol, ucard_t deadline, size_t bound)
{
    size_t from = 0;
    for (;;) {
        eol = in.find('\n', from);
        // The line feed counts towards the bound: with a bound of 10, one at index 9 is accepted
        // and one at index 10 is too long.
        if (eol != std::string::npos)
            return eol < bound ? take_e::ok : take_e::toolong;
        if (in.size() >= bound)
            return take_e::toolong;
        // The next search starts at the new bytes, so a line arriving in small pieces is not
        // searched from its start each time.
        from = in.size();
        const take_e t = takein(input, in, deadline, bound - in.size());
        if (t != take_e::ok)
            return t;
    }
}

// The one way out for a failed parse: it keeps the bytes written so far, marks the message bad and
// drops its headers. It returns false so that callers can return its result directly.
bool webmsg_t::fail(webfault_t fault)
{
    if (isopened())
        settle();
    m_fault = fault;
    setflags(flag_bad, true);
    destroyheaders();
    return false;
}

bool webmsg_t::parse(stream_t& input)
{
    std::string in;
    // Bytes read past the last message are used only if this is the connection they came from;
    // otherwise they are dropped below.
    if (m_carryterm.isnotnil() && m_carryterm.getobjhdl(true) == input.getterminal().getobjhdl(true))
        in.swap(m_carry);
    m_carry.clear();
    m_carryterm = input.getterminal();
    m_fault = wf_none;
    // The message counts as bad until loadbody has finished, so leaving early, by an exception
    // too, cannot leave a half-read one looking good.
    m_flags = flag_bad;
    // A fresh message takes its file once a first line has come: a
    // connection that ends before its first byte costs none.
    const bool fresh = !ownstemp();
    if (!fresh && !reuse())
        return fail(wf_file);
    if (!createheaders())
        return fail(wf_refused);
    // One deadline covers the first line and all headers together; it does not start again with
    // each line.
    const ucard_t deadline = nowms() + m_bounds.hdrms;

    // The first line.
    size_t eol = 0;
    take_e t = nextline(input, in, eol, deadline, m_bounds.linebytes);
    // A connection that ends without a byte gives wf_nodata, one that ends within the line gives
    // wf_cut. A timeout is wf_hdrtime in both cases.
    if (t != take_e::ok)
        return fail(t == take_e::toolong ? wf_linelong
                    : t == take_e::timeout ? wf_hdrtime
                    : in.empty()           ? wf_nodata
                                           : wf_cut);
    if (fresh && !reuse())
        return fail(wf_file);
    if (!putbytes(in.data(), eol + 1))
        return fail(wf_file);
    if (!firstline(in.substr(0, eol)))
        return fail(m_fault);
    in.erase(0, eol + 1);

    // The header lines, up to the blank one.
    size_t used = 0;
    xword_t lines = 0;
    string_t last;
    for (;;) {
        // All header lines share one allowance. With hdrbytes at 8000 and 7900 used, the next line
        // may take 100 bytes, its line feed included.
        t = nextline(input, in, eol, deadline, m_bounds.hdrbytes - used);
        if (t != take_e::ok)
            return fail(t == take_e::toolong ? wf_hdrlarge : t == take_e::timeout ? wf_hdrtime : wf_cut);
        if (!putbytes(in.data(), eol + 1))
            return fail(wf_file);
        used += eol + 1;
        std::string line = in.substr(0, eol);
        in.erase(0, eol + 1);
        const size_t first = line.find_first_not_of("\r\n");
        // Strips the line end's carriage return, so "Host: a\r" becomes "Host: a". A line of
        // nothing else becomes empty and ends the headers.
        line = first == std::string::npos ? std::string() : line.substr(first, line.find_last_not_of("\r\n") - first + 1);
        if (line.empty())
            break;
        // A carriage return left inside the line, or a zero byte, could be taken for an end by
        // another reader of the text, so the message is refused.
        if (line.find('\r') != std::string::npos || line.find('\0') != std::string::npos)
            return fail(wf_hdrchar);
        if (++lines > m_bounds.hdrlines)
            return fail(wf_hdrcount);
        if (!headerline(line, last))
            return fail(wf_refused);
    }
    return loadbody(input, in);
}

// Parses a message that a file already holds, without copying it. This object takes over the
// stream, and file lets go of it at the end, whether or not the parse succeeds.
bool webmsg_t::parseheld(stream_t& file)
{
    if (isopened())
        close();
    m_tempterm = terminal_p();
    m_tempsize = 0;
    m_inmemory = false;
    bool parsed = false;
    if (file.isopened() && file.flush(false) && file.rewind()) {
        static_cast<streak_t&>(*this) = file;
        m_tempterm = getterminal();
        // Makes putbytes move the position instead of writing, and keeps reuse from opening or
        // emptying a file. It must be reset on each way out, or the next parse from a connection
        // would store nothing.
        m_inplace = true;
        try {
            parsed = parse(file);
        } catch (...) {
            m_inplace = false;
            file.handsoff();
            throw;
        }
        m_inplace = false;
    }
    // Its bytes came from the file's start: none is carried over.
    m_carry.clear();
    m_carryterm = terminal_p();
    file.handsoff();
    return parsed;
}

// Splits at the first two blanks and stores the version first. "GET /a HTTP/1.1" becomes
// "HTTP/1.1", "GET", "/a"; "HTTP/1.1 404 Not Found" becomes "HTTP/1.1", "404", "Not Found", the
// last part keeping its blank.
bool webmsg_t::firstline(const std::string& raw)
{
    const size_t a = raw.find_first_not_of("\r\n");
    const std::string line = a == std::string::npos ? std::string() : raw.substr(a, raw.find_last_not_of("\r\n") - a + 1);
    if (line.find('\r') != std::string::npos || line.find('\0') != std::string::npos) {
        m_fault = wf_hdrchar;
        return false;
    }
    const size_t b = line.find(' ');
    const size_t c = b == std::string::npos ? b : line.find(' ', b + 1);
    // Two blanks are required, with something between them: "GET /a" is refused, and so are two
    // blanks in a row after the method.
    if (c == std::string::npos || c == b + 1) {
        m_fault = wf_firstline;
        return false;
    }
    const string_t f1 = bytestext(line.data(), b);
    const string_t f2 = bytestext(line.data() + b + 1, c - b - 1);
    const string_t f3 = bytestext(line.data() + c + 1, line.size() - c - 1);
    if (f1.at(0, httptokens(ht_response))) {
        m_line[0] = f1;
        m_line[1] = f2;
        m_line[2] = f3;
        setflags(flag_request, false);
    } else {
        m_line[0] = f3;
        m_line[1] = f1;
        m_line[2] = f2;
        setflags(flag_request, true);
    }
    return true;
}

// Stores one line in the map: "Content-Length:  12 " becomes "content-length" and "12". Names are
// put in lower case to match the header table. The line must not be empty, since its first byte is
// read unchecked; parse has ended the headers by then.
bool webmsg_t::headerline(const std::string& line, string_t& last)
{
    // The value without the blanks and tabs around it, cut from
    // the line's bytes before they become text.
    const auto trimmed = [&](size_t from) {
        size_t to = line.size();
        while (from < to && (line[from] == ' ' || line[from] == '\t'))
            ++from;
        while (to > from && (line[to - 1] == ' ' || line[to - 1] == '\t'))
            --to;
        return bytestext(line.data() + from, to - from);
    };
    string_t name;
    string_t value;
    // A line that starts with a blank or tab continues the header before it. It is stored as a
    // further value under that name, and getxhdrvalue joins the two.
    if (line[0] == ' ' || line[0] == '\t') {
        name = last;
        value = trimmed(0);
    } else {
        const size_t colon = line.find(':');
        // Without a colon the whole line becomes the name, with an empty value.
        std::string lower = line.substr(0, colon);
        for (char& ch : lower)
            if (ch >= 'A' && ch <= 'Z')
                ch = char(ch - 'A' + 'a');
        name = bytestext(lower.data(), lower.size());
        if (colon != std::string::npos)
            value = trimmed(colon + 1);
        last = name;
    }
    return m_hdrs.insert(rvalue_t(&name, tid_string), rvalue_t(&value, tid_string), false);
}

bool webmsg_t::loadbody(stream_t& input, std::string& in)
{
    xword_t lengths = 0;
    // Refused even when the lengths agree: gethdrvalue joins repeated values, so two headers of
    // "12" would read as 1212.
    if (m_hdrs.finddups(static_cast<rvalue_t>(gethdrname(wh_content_length)), lengths) && lengths > 1)
        return fail(wf_duplength);
    // The body is read by its length or to the connection's end only, so a transfer encoding is
    // refused, whatever its value.
    if (m_hdrs.findkey(static_cast<rvalue_t>(gethdrname(wh_transfer_encoding))))
        return fail(wf_transfer);
    ucard_t length = 0;
    const web::length_e read = web::lengthof(gethdrvalue(wh_content_length), length);
    // A missing header leaves the length at 0; one that is there but gives no length is an error.
    if (read == web::length_e::none && m_hdrs.findkey(static_cast<rvalue_t>(gethdrname(wh_content_length))))
        return fail(wf_badlength);
    // A limit of 0 means none. Otherwise the length must stay below it: with a limit of 1000, 999
    // is the largest accepted.
    if (read == web::length_e::toolarge || (m_limit != 0 && length >= m_limit))
        return fail(wf_length);

    const ucard_t body = getfinger().getpos();
    bool toend = false;
    if (length == 0 && isresponse())
        toend = plainlower(gethdrvalue(wh_connection)) == "close";
    setflags(flag_bodyless, length == 0 && !toend);
    // A body read to the connection's end stops at the limit if that comes first.
    const ucard_t need = toend ? (m_limit != 0 ? m_limit : noposition) : length;
    // Body bytes that came along with the headers are used first. With 50 bytes in hand and a
    // length of 30, 30 go to the file and 20 are carried to the next message.
    ucard_t got = std::min<ucard_t>(need, in.size());
    if (!putbytes(in.data(), size_t(got)))
        return fail(wf_file);
    in.erase(0, size_t(got));
    // Only a connection has a client waiting for leave: a request read from
    // a file (a servlet keeps a large one in one) takes no answer there.
    const terminal_t* term = input.getterminal().getobjhdl(true);
    if (got < need && !toend && expectscontinue() && term && term->isdirect()) {
        const std::string interim = "HTTP/1.1 100 " + plainlower(geterrtext(we_continue)) + "\r\n\r\n";
        ucard_t n = interim.size();
        // The flush matters: the client holds its body back until it sees this answer, while the
        // loop below waits for that body.
        if (!input.writeblk(buffer_t(interim.data(), xword_t(n)), n) || !input.flush(false))
            return fail(wf_cut);
    }
    // A body that trickles, each byte before the stall deadline, still ends
    // at the overall one.
    ucard_t lastbyte = nowms();
    const ucard_t bodyend = lastbyte + m_bounds.bodyms;
    while (got < need) {
        std::string block;
        // The nearer deadline counts. With 10 s for a stall and 60 s overall, a byte at 55 s
        // extends the wait to 60 s, not 65 s.
        const take_e t = takein(input, block, std::min(lastbyte + m_bounds.stallms, bodyend), need - got);
        // The connection's end completes only a body without a stated length; for any other it is
        // a cut.
        if (t == take_e::ended && toend)
            break;
        if (t != take_e::ok)
            return fail(t == take_e::timeout ? wf_bodytime : wf_cut);
        if (!putbytes(block.data(), block.size()))
            return fail(wf_file);
        got += block.size();
        lastbyte = nowms();
    }
    // settle reads the message's end from the position, so it comes before the seek. The position
    // is then left at the body, where parsebody starts to read.
    if (!settle() || !fseek(body))
        return fail(wf_file);
    m_carry.swap(in);
    setflags(flag_bad, false);
    return true;
}

// The value must be exactly "100-continue", in either case of letters; a response never asks for
// leave.
bool webmsg_t::expectscontinue() const
{
    if (!isrequest())
        return false;
    const std::string value = plainlower(gethdrvalue(wh_expect));
    return value == "100-continue";
}

// ---- positions and sizes

bool webmsg_t::seektoline() { return isopened() && rewind(); }

bool webmsg_t::seektohdrs()
{
    string_t line;
    if (!seektoline())
        return false;
    const ucard_t n = readln(line, '\n', true);
    return n != noposition && n != 0;
}

bool webmsg_t::seektobody()
{
    if (!seektohdrs())
        return false;
    const string_t& crlf = httptokens(ht_crlf);
    for (;;) {
        string_t line;
        const ucard_t n = readln(line, '\n', true);
        if (n == noposition || n == 0)
            return false;
        // readln is asked to keep the line end, so the blank line after the headers compares equal
        // to the line break itself.
        if (line.comparewith(crlf).eq())
            return true;
    }
}

ucard_t webmsg_t::getlinesize() { return seektohdrs() ? getfinger().getpos() : noposition; }

// The blank line is counted: for "GET / HTTP/1.1" with the one header "Host: a", getlinesize gives
// 16 and this gives 9 + 2 = 11.
ucard_t webmsg_t::gethdrsize()
{
    const ucard_t line = getlinesize();
    if (line == noposition || !seektobody())
        return noposition;
    return getfinger().getpos() - line;
}

// Flushes first so that the capacity includes buffered bytes. It leaves the position at the start
// of the body.
ucard_t webmsg_t::getbodysize()
{
    ucard_t size = 0;
    if (!flush(false) || !seektobody() || !getcapacity(size))
        return noposition;
    return size - getfinger().getpos();
}

// Replaces the other message's body and keeps its first line and headers; a Content-Length among
// them is not adjusted. Success means that the whole body was copied.
bool webmsg_t::dumpbody(webmsg_t& other)
{
    const ucard_t size = getbodysize();
    if (size == noposition || !seektobody() || !other.seektobody() || !other.truncate())
        return false;
    return dumpto(other, 0) == size;
}

// Reads up to count from the current position, which a successful parse leaves at the body. A body
// of "a=1&b=2" is split at "&" into pairs and at "=" into name and value.
bool webmsg_t::parsebody(xword_t count, cgienv_t& pairs)
{
    if (isbad())
        return false;
    string_t text;
    const ucard_t n = readstr(text, count, false);
    if (n == 0 || n == noposition)
        return false;
    return pairs.makefrom(cgitext_t(text, true), httptokens(ht_nvsep), httptokens(ht_pairsep));
}

bool webmsg_t::parsebody(mime_t& target)
{
    if (isbad())
        return false;
    return target.parse(gethdrvalue(wh_content_type), *this);
}

} // namespace brm
