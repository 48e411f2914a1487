// netweb: the HTTP message and the system's HTTP vocabulary. webmsg_t is one
// HTTP/1.x request or response read from a connection: its bytes, exactly as
// they arrived, live in a temporary file (the per-user work folder, created
// exclusively, deleted with the message), or in memory for a small request
// the servlet read whole (setinmemory), beside them the parsed first line,
// the headers and a few flags. The servlet reads every request into one and
// hands it on with delegate; the client reads responses into one; the page
// commands read its headers and parse its body into form pairs (netcgi) or
// into a MIME part tree (netmim), which reads the body from the message's
// own stream (getstreak, positioned by seektobody).
//
// The message's file:
//
//   part         bytes
//   first line   as received, up to and including its LF
//   headers      each header line as received, with its line end
//   blank line   CR LF (LF alone parses, but seektobody then fails)
//   body         exactly the body: the content length, or for a response
//                with "connection: close" and no length, what came before
//                the end of the connection or the limit
//
// Reading from a connection never takes more than one block (64 KiB) past
// what the message needs; bytes that arrived beyond the message's end are
// its carry-over (getcarrysize), the first bytes of the next parse on the
// same connection through the same message object.
//
// A request that asks "expect: 100-continue" and whose body has not come
// with its header block gets the interim answer "HTTP/1.1 100 continue"
// CR LF CR LF on the connection before the body is awaited; one whose
// length is over the limit is refused before that, its body unread.
//
// The bounds and deadlines (webbounds_t) are settings of each message. A
// message that cannot be read is bad, and getfault says why; getfaultcode is
// the status that answers it (400, 408, 413, 414, 501 or 500).
#pragma once

#include "brumel/io/adtfil.h"
#include "brumel/containers/adtmap.h"
#include "brumel/io/adtstm.h"
#include "brumel/sync/adtsvc.h"

#include <memory>
#include <string>
#include <vector>

namespace brm {

class cgienv_t;
class mailmsg_t;
class mime_t;

// Request methods (getreqname): the method's id, 8 for any other method and
// 9 for a response.
enum webreq_t : xword_t {
    wr_get = 0,
    wr_put = 1,
    wr_head = 2,
    wr_post = 3,
    wr_trace = 4,
    wr_delete = 5,
    wr_options = 6,
    wr_connect = 7,
    wr_extensn = 8,
    wr_notareq = 9,
};

// Header ids (gethdrname): 1 to 47 the HTTP/1.1 fields in alphabetical
// order, 48 to 51 the cookie headers, 52 to 56 MIME headers.
enum webhdr_t : xword_t {
    wh_accept = 1,
    wh_accept_charset = 2,
    wh_accept_encoding = 3,
    wh_accept_language = 4,
    wh_accept_ranges = 5,
    wh_age = 6,
    wh_allow = 7,
    wh_authorization = 8,
    wh_cache_control = 9,
    wh_connection = 10,
    wh_content_encoding = 11,
    wh_content_language = 12,
    wh_content_length = 13,
    wh_content_location = 14,
    wh_content_md5 = 15,
    wh_content_range = 16,
    wh_content_type = 17,
    wh_date = 18,
    wh_etag = 19,
    wh_expect = 20,
    wh_expires = 21,
    wh_from = 22,
    wh_host = 23,
    wh_if_match = 24,
    wh_if_modified_since = 25,
    wh_if_none_match = 26,
    wh_if_range = 27,
    wh_if_unmodified_since = 28,
    wh_last_modified = 29,
    wh_location = 30,
    wh_max_forwards = 31,
    wh_pragma = 32,
    wh_proxy_authenticate = 33,
    wh_proxy_authorization = 34,
    wh_range = 35,
    wh_referer = 36,
    wh_retry_after = 37,
    wh_server = 38,
    wh_te = 39,
    wh_trailer = 40,
    wh_transfer_encoding = 41,
    wh_upgrade = 42,
    wh_user_agent = 43,
    wh_vary = 44,
    wh_via = 45,
    wh_warning = 46,
    wh_www_authenticate = 47,
    wh_cookie = 48,
    wh_set_cookie = 49,
    wh_cookie2 = 50,
    wh_set_cookie2 = 51,
    wh_content_id = 52,
    wh_content_description = 53,
    wh_mime_version = 54,
    wh_content_transfer_encoding = 55,
    wh_content_disposition = 56,
};

// Status codes (geterrtext): each value is the code itself. The codes
// that answer a bad message are named; every code of the table is valid.
enum weberr_t : xword_t {
    we_continue = 100,
    we_ok = 200,
    we_badrequest = 400,
    we_timeout = 408,
    we_toolarge = 413,
    we_urilong = 414,
    we_internal = 500,
    we_notimpl = 501,
};

// Why a message is bad.
enum webfault_t : xword_t {
    wf_none = 0,       // not bad
    wf_file = 1,       // no temporary file, or it could not be written or positioned (500)
    wf_nodata = 2,     // the connection ended before the first byte (400)
    wf_firstline = 3,  // the first line lacks two blanks or its second field (400)
    wf_linelong = 4,   // the first line is over its bound (414)
    wf_hdrlarge = 5,   // the header block is over its bound (400)
    wf_hdrcount = 6,   // more header lines than the bound (400)
    wf_hdrchar = 7,    // a line holds a bare CR or a NUL (400)
    wf_duplength = 8,  // more than one content-length header (400)
    wf_transfer = 9,   // a transfer-encoding header: no body length (501)
    wf_length = 10,    // the content length reaches the limit or 32 bits (413)
    wf_hdrtime = 11,   // the header block did not come before its deadline (408)
    wf_bodytime = 12,  // no body byte came for the stall deadline (408)
    wf_cut = 13,       // the connection ended inside the header block or body (400)
    wf_refused = 14,   // the header map refused a header (500)
    wf_badlength = 15, // a content length that is not digits alone (400)
};

// The bounds and deadlines of reading a message.
struct webbounds_t {
    xword_t linebytes = 8192;     // the first line, its line end included
    xword_t hdrbytes = 65536;     // the header lines and the blank line
    xword_t hdrlines = 100;       // header lines, continuations included
    xword_t hdrms = 10000;        // from the start of parse to the blank line
    xword_t stallms = 300000;     // longest wait for the next body byte
    xword_t bodyms = 300000;      // from the blank line to the body's last byte
};

// The HTTP text constants, 1-byte text; an index of 14 or more gives entry
// 0, the empty text.
const string_t& httptokens(xword_t index);

// One HTTP message. The stream part is the temporary file; the headers map
// each name to its values in arrival order; the first line is three texts
// (version, method, URI for a request; version, code, text for a
// response). A copy shares the file, and destroying either deletes it:
// delegate is the way to hand a message on. One thread at a time.
class webmsg_t : public streak_t, public ordered_t<webmsg_t> {
public:
    BRM_SELFDESC(tid_webmsg, override)

    static constexpr xword_t flag_request = 1;
    static constexpr xword_t flag_bodyless = 2;
    static constexpr xword_t flag_bad = 4;
    // The largest block taken from a connection at once.
    static constexpr xword_t takeblock = 0x10000;

    static const webmsg_t& sample();

    webmsg_t();
    // A message without a window, for one that takes another's whole at
    // once (delegate, givefile): it allocates nothing.
    struct unwindowed_t {};
    explicit webmsg_t(unwindowed_t);
    webmsg_t(const webmsg_t& m);
    webmsg_t& operator=(const webmsg_t& m);
    ~webmsg_t() override;

    // Empties the temporary file that an earlier initialize made, or closes
    // the file the message has (deleting it) and makes a fresh temporary
    // one.
    bool initialize();
    // This message into target, whose own file is closed first; this one
    // keeps no file and no headers, but its carry-over.
    void delegate(webmsg_t& target);
    // Moves this message's temporary file, and nothing else, to target,
    // whose next initialize empties it instead of making one. False, with
    // nothing moved, when this message has no temporary file of its own
    // open or target has a file open.
    bool givefile(webmsg_t& target);

    // Reads one message from the connection: true when it is complete,
    // with the stream at the first byte of the body. False when no
    // temporary file could be made, or with the message bad.
    bool parse(stream_t& input);
    // Whether the next parses keep the message's bytes in memory rather
    // than in a temporary file: for a request its reader holds whole and
    // small, which a full disk then never stops.
    void setinmemory(bool on) { m_inmemory = on; }
    bool isinmemory() const { return m_inmemory; }
    // Parses the message that file holds whole from its start (a request a
    // servlet gathered into a scratch file of its own) and takes that file
    // as its own temporary file: its bytes are read, never copied. The
    // stream file lets go of the file either way.
    bool parseheld(stream_t& file);
    xword_t getlimit() const { return m_limit; }
    // The body length limit, exclusive; 0 for none.
    void setlimit(xword_t limit) { m_limit = limit; }
    const webbounds_t& getbounds() const { return m_bounds; }
    void setbounds(const webbounds_t& bounds) { m_bounds = bounds; }
    webfault_t getfault() const { return m_fault; }
    // The status answering the fault; 200 when the message is not bad.
    weberr_t getfaultcode() const;
    // Bytes taken from the connection beyond the last message.
    xword_t getcarrysize() const { return xword_t(m_carry.size()); }
    // Hands the carry-over and its connection out (this message keeps
    // none), or takes them in: a reader that makes a fresh message for each
    // parse, or serves several connections in turn, loses no byte.
    void givecarry(std::string& bytes, terminal_p& term);
    void takecarry(std::string& bytes, const terminal_p& term);
    // One read of what the connection holds now, at most most bytes (and a
    // block), appended to in without waiting: some bytes, none waiting, the
    // peer gone, or a stream that cannot be read so.
    enum class now_e { some, none, ended, unknown };
    static now_e takenow(stream_t& input, std::string& in, ucard_t most);

    bool isbad() const { return getflags(flag_bad); }
    bool isrequest() const { return getflags(flag_request); }
    bool isresponse() const { return !isrequest(); }
    bool isbodyless() const { return getflags(flag_bodyless); }

    string_t getversn() const { return getline(0); }
    string_t getreqmethod() const { return getline(1); }
    string_t getrespcode() const { return getline(1); }
    string_t getrequri() const { return getline(2); }
    string_t getresptext() const { return getline(2); }
    string_t getreqline() const;
    webreq_t getreqtype() const;

    // Every value stored under the name, joined with no separator.
    string_t gethdrvalue(webhdr_t id) const;
    string_t getxhdrvalue(const string_t& name) const;
    bool hasheaders() const { return m_hdrs.hasdata(); }
    bool createheaders();
    void destroyheaders();
    // Refused (false) for a name or value holding CR, LF or NUL.
    bool insheader(const string_t& name, const string_t& value, bool replace);
    bool insheader(webhdr_t id, const string_t& value, bool replace);
    // One "name: value" CR LF line per stored value, then CR LF twice.
    string_t gethdrtext() const;
    streak_t& getstreak() { return *this; }

    bool seektoline();
    bool seektohdrs();
    bool seektobody();
    // All ones on failure.
    ucard_t getlinesize();
    ucard_t gethdrsize();
    ucard_t getbodysize();
    bool dumpbody(webmsg_t& other);

    // Up to count characters of the body from the stream's position as
    // encoded pairs with "=" and "&"; false for a bad message or nothing
    // read.
    bool parsebody(xword_t count, cgienv_t& pairs);
    // The body from the stream's position as a tree of MIME parts, by the
    // "content-type" header; false for a bad message or a body that is not
    // multipart (the tree is then left as it was).
    bool parsebody(mime_t& target);

    // The texts of the tables; an id outside raises 0x80000005.
    static string_t getreqname(webreq_t id);
    static string_t gethdrname(webhdr_t id);
    static string_t geterrtext(weberr_t id);
    static xword_t geterrcode(weberr_t id);

    bool isnack() const { return false; }
    bool isreplyof(const webmsg_t&) const { return true; }
    bias_t comparewith(const webmsg_t& m) const { return filer_t::comparewith(m); }

protected:
    webmsg_t(const terminal_p& term, xword_t recsz, xword_t bufsize);
    webmsg_t(const ioclass_t& c, xword_t recsz, xword_t bufsize);
    webmsg_t(const diskfs_t& fs, const file_t& f, xword_t recsz, xword_t bufsize);

    // The connection's answer to whether it is still connected; false when
    // it cannot answer.
    static bool isconnected(stream_t& input);
    bool getflags(xword_t mask) const { return (m_flags & mask) != 0; }
    void setflags(xword_t mask, bool on) { m_flags = on ? (m_flags | mask) : (m_flags & ~mask); }
    string_t getline(xword_t index) const;
    void setline(xword_t index, const string_t& text);
    const map_t& gethdrs() const { return m_hdrs; }

private:
    // The SMTP message reads its connection through the same waits.
    friend class mailmsg_t;
    enum class take_e { ok, timeout, ended, toolong };

    // Appends to in what the input gives now, at most most bytes and one
    // block, waiting on the connection until the deadline when nothing has
    // come; a stream that is not a connection is read a block at a time.
    static take_e takein(stream_t& input, std::string& in, ucard_t deadline, ucard_t most);
    // Takes in until in holds a line end (its index in eol) before bound.
    static take_e nextline(stream_t& input, std::string& in, size_t& eol, ucard_t deadline, size_t bound);
    bool putbytes(const char* p, size_t n);
    bool fail(webfault_t fault);
    bool firstline(const std::string& raw);
    bool headerline(const std::string& line, string_t& last);
    bool loadbody(stream_t& input, std::string& in);
    bool expectscontinue() const;
    // The file open is the temporary file initialize made.
    bool ownstemp() const;
    // The start of a parse: the message's temporary file, else the one the
    // thread keeps, is written over from its start, or a fresh one made;
    // settle cuts what the old bytes left beyond the new ones.
    bool reuse();
    bool settle();
    // Closes what is open, then opens a fresh device of the kind the next
    // parse keeps its bytes in: memory, or the thread's scratch file.
    bool opendevice();

    map_t m_hdrs;
    string_t m_line[3];
    bool m_hasline = false;
    xword_t m_flags = 0;
    xword_t m_limit = 0;
    webbounds_t m_bounds;
    webfault_t m_fault = wf_none;
    // Bytes of the connection beyond the last message, and that connection.
    std::string m_carry;
    terminal_p m_carryterm;
    // The terminal of the temporary file initialize made, while the message
    // may still have it open.
    terminal_p m_tempterm;
    // No byte of that file lies at or beyond this offset.
    ucard_t m_tempsize = 0;
    bool m_inmemory = false;
    // The parse reads the message's own file: its bytes are there already.
    bool m_inplace = false;
};

// The HTTP servlet: serves its peer's queued connections in turn, one
// request a pass. A pass on a connection where no byte waits moves on; a
// request that began and failed is answered with the bare status of its
// fault and its connection closed; a complete request goes to dispatch.
// The writers narrow every character to its low byte and refuse (false,
// nothing written) a text holding CR, LF or NUL. The status and header
// lines are held back and go out in one send with the blank line that ends
// the block (or before any other write, a close or the end of the pass),
// so a failed send shows in the writer that sends. The flags word is for
// derived servlets; this class defines no bit of it.
class websvr_t : public servlet_t {
public:
    BRM_SELFDESC(tid_websvr, override)

    static const websvr_t& sample();

    websvr_t() = default;
    explicit websvr_t(const serverinfo_t& info) : servlet_t(info) {}
    websvr_t(const websvr_t& other);
    websvr_t& operator=(const websvr_t& other);
    // What its connections held goes back to the budget.
    ~websvr_t() noexcept(false) override;

    bias_t comparewith(const websvr_t& other) const { return servlet_t::comparewith(other); }
    bool operator==(const websvr_t& other) const { return comparewith(other).eq(); }
    bool operator!=(const websvr_t& other) const { return !comparewith(other).eq(); }

    // A new servlet of the derived type, built from the record.
    virtual server_p createinstance(const serverinfo_t& info);
    // Turns away the newest queued connections over the wait limit, then
    // serves the next one.
    bool pullclient() override;
    bool pullrequest() override;
    // Lets go of what its connections gathered: a server that ends holds
    // no memory for them.
    void servertini() override;
    // Once a round of the connections found nothing to read, waits a short
    // while on all of them at once (the first to be ready is served next),
    // or for a client.
    bool serveridle() override;
    // True only when a response was read.
    virtual bool input(webmsg_t& m);
    // Answers 204 and marks the servlet done.
    virtual bool dispatch(webmsg_t& m);
    virtual void trackbadisp(webmsg_t&) {}
    virtual void trackbadmsg(webmsg_t&) {}
    // A connection over the wait limit was turned away, answered 408 (silent
    // for the quiet time) or 503 (a newcomer), and closed.
    virtual void trackturned(const address_t&) {}
    // The message's bytes from its read position on; true when any went.
    bool output(webmsg_t& m);
    // Sends a request and waits, on the connection, up to the read
    // time-out for a response.
    bool sendrecv(bool acceptfailure, webmsg_t& request, webmsg_t& response);

    // How long an idle step waits at most.
    static period_t getidlewait() { return period_t(50, iv_millisecond); }
    // The bytes that the requests in progress of every servlet of the
    // process hold together (in memory and in their scratch files) at most;
    // a request whose next bytes would pass it is answered 503 and closed.
    static constexpr ucard_t stdheldbudget = ucard_t(64) << 20;
    static void setheldbudget(ucard_t bytes);
    static ucard_t getheldbudget();
    // What they hold now.
    static ucard_t getheldbytes();
    // A request in progress larger than this, its body included, keeps its
    // bytes in a scratch file of its own rather than in memory.
    static constexpr xword_t inlinebody = 0x10000;
    // Connections that wait beside the one served, at most (0: no bound).
    // Over it, room is made from the connections that have sent nothing for
    // quietms or longer, the one silent longest first, each answered 408 and
    // closed; when those are not enough, from the newcomers (those neither
    // silent so long nor with a request that keeps coming), each answered
    // 503. A request whose bytes keep coming, or one that is whole, is never
    // let go. The queue itself gets room for as many again, so that turning
    // the connections over never finds it full.
    void setwaitlimit(xword_t limit);
    // How long a connection without a whole request must have sent nothing
    // before making room counts it as silent, in milliseconds. Bytes that
    // wait unread when room is made cannot tell when they came: shorter
    // silences are not told apart from them.
    static constexpr ucard_t quietms = 1000;
    // A full queue takes a connection beyond its limit (up to overroom times
    // it), so that the next pass lets go of those that waited longest
    // without a whole request rather than the accept turning the newest
    // away: that one may carry the browser's next page.
    bool enqueueover(const stream_p& s) override;
    // The bare status line of a connection turned away, a zero length and
    // "connection: close", then the close.
    static void answerbare(stream_t& s, weberr_t code);

protected:
    xword_t getflags() const { return m_webflags.echo(); }
    bool getflags(xword_t mask) const { return (m_webflags.echo() & mask) != 0; }
    void setflags(xword_t mask, bool on);
    void setflagsonoff(xword_t on, xword_t off);

    // A code outside the status table raises 0x80000005 before any byte.
    bool sendstatus(weberr_t code, const string_t& version);
    bool sendheader(webhdr_t id, const string_t& value);
    bool sendheaderend();
    bool sendnocontent();
    bool sendredirect(const string_t& location);
    bool sendnocacheheaders();
    bool writetext(const string_t& text);
    bool writebuf(const buffer_t& src, ucard_t& n) { return servlet_t::writebuf(src, n); }
    xword_t dumpfrom(streak_t& source, xword_t chunk) { return servlet_t::dumpfrom(source, chunk); }

private:
    // Drops what waits unread on a connection answered and turned away, so
    // that its close does not wait on the peer.
    static void dropwaiting(stream_t& s);
    // The bare status of a request that failed, then the close.
    void refuse(const webmsg_t& m);
    void refuse(weberr_t code);
    // The close of a connection that ended before a byte came: it asked
    // nothing, and nothing more comes on it.
    void endunasked();
    bool holdtext(const string_t& text);
    struct carry_s;
    carry_s& carryof(const terminal_p& term);
    // Over the wait limit by over: turns away up to that many of the queued
    // connections (the current one among them), those silent for quietms or
    // longer without a whole request first (408), then the newcomers (503);
    // fewer when the rest are whole or still arriving.
    void makeroom(std::vector<stream_p>& queued, size_t over);
    // Takes q out of the queue into taken; false, the queue as it was,
    // when q is not the first there once put in front.
    bool takeout(const stream_p& q, stream_p& taken);
    // The bytes a connection holds now, counted against the budget: false,
    // nothing taken, when they would pass it.
    static bool hold(carry_s& c, ucard_t now);
    // Lets go of what a connection gathered, its scratch file too.
    static void letgo(carry_s& c);
    // Moves the gathered bytes of a request of total bytes that passes the
    // inline size to its scratch file (made on the first call), up to the
    // request's end; false when the file fails.
    static bool spoolin(carry_s& c, size_t total);
    // Spools the gathered bytes of a request whose header block shows it
    // passes the inline size; false when the file fails.
    static bool spoollarge(carry_s& c, const webbounds_t& bounds, xword_t limit);
    // Reads what waits on a connection into what it gathered (its scratch
    // file's request takes no more than its end), and renews its last
    // byte's time when some came: nothing is read once it failed or is
    // whole in its file. A failing file or the budget sets its failure.
    static webmsg_t::now_e takewaiting(carry_s& c, stream_t& s);
    // The bytes of the current connection that wait now, gathered until a
    // request is whole, so that a client sending slowly holds no other
    // connection up: nothing came, bytes came, or a message was parsed or
    // refused (refused then holds the status that answers it; 200 leaves
    // the answer to the parse's fault).
    // unasked: the connection ended before a byte of a request came.
    enum class gather_e { idle, busy, done, unasked };
    gather_e gather(stream_t& s, webmsg_t& m, bool& parsed, weberr_t& refused);

    // The message each pass reads into.
    std::unique_ptr<webmsg_t> m_message;
    // The bytes read beyond a message on each connection that has them,
    // by the connection's terminal.
    // Every connection the servlet has taken has one, bytes or not; its
    // deadlines run from the first byte of the request it gathers.
    struct carry_s {
        terminal_p term;
        std::string bytes;
        ucard_t began = 0;
        ucard_t lastbyte = 0;
        bool continued = false;
        // Since when it has waited without a whole request: taken, or its
        // last request finished.
        ucard_t since = 0;
        // When its header block was whole (0: not yet).
        ucard_t headend = 0;
        // The request's bytes past the inline size: the first spooled bytes
        // of it are in the file, the rest (none) in bytes.
        std::shared_ptr<stream_t> spool;
        ucard_t spooled = 0;
        ucard_t total = 0;
        // What it counts against the budget.
        ucard_t held = 0;
        // The status a request refused while it waited is answered with at
        // its pass (200: none).
        weberr_t failed = we_ok;
    };
    std::vector<carry_s> m_carries;
    xword_t m_waitlimit = 0;
    atomval_t m_webflags;
    // Passes in a row that found nothing to read.
    xword_t m_idle = 0;
};

// The HTTP service: one servlet of the registered servlet type per peer
// that no listed servlet serves. It listens on the socket of its record,
// on loopback when that names no host.
class websvc_t : public service_t {
public:
    BRM_SELFDESC(tid_websvc, override)

    static const websvc_t& sample();

    websvc_t() = default;
    websvc_t(typeid_t servlettype, const serviceinfo_t& info);
    websvc_t(const websvc_t& other) = default;
    websvc_t& operator=(const websvc_t& other) = default;
    ~websvc_t() noexcept(false) override = default;

    bias_t comparewith(const websvc_t& other) const { return service_t::comparewith(other); }
    bool operator==(const websvc_t& other) const { return comparewith(other).eq(); }
    bool operator!=(const websvc_t& other) const { return !comparewith(other).eq(); }

    typeid_t getservlettype() const { return m_servlettype; }
    bool renewsocket(socket_t& s, string_t& phrase) override;
    // Answered 503 before the close.
    void turnaway(stream_t& s, const address_t& peer) override;
    // False when the type is not a servlet of this family; an unregistered
    // type raises 0x80000004.
    bool createserver(serverinfo_t& info, server_p& s) override;

private:
    typeid_t m_servlettype = tid_none;
    socket_t m_listen;
};

// The HTTP client over one connection's stream.
class webcli_t {
public:
    BRM_SELFDESC(tid_webcli, virtual)

    static const webcli_t& sample();

    webcli_t() = default;
    webcli_t(const stream_p& stream, const period_t& rtimeo) : m_rtimeo(rtimeo), m_stream(stream) {}
    webcli_t(const webcli_t& other) = default;
    webcli_t& operator=(const webcli_t& other) = default;
    virtual ~webcli_t() = default;

    // By stream handle.
    bias_t comparewith(const webcli_t& other) const { return m_stream.comparewith(other.m_stream); }
    bool operator==(const webcli_t& other) const { return comparewith(other).eq(); }
    bool operator!=(const webcli_t& other) const { return !comparewith(other).eq(); }

    static period_t getstdrtimeo() { return period_t(30, iv_second); }
    const stream_p& getstream() const { return m_stream; }
    void setstream(const stream_p& s) { m_stream = s; }
    const period_t& getrtimeo() const { return m_rtimeo; }
    void setrtimeo(const period_t& p) { m_rtimeo = p; }

    bool isconnected();
    // 0x80000015 when not connected; 0x80000001 when connected.
    void chkisconn();
    void chknotconn();

    virtual bool connect();
    virtual bool disconnect();
    // True only when a response was read; a request goes to dispatch.
    virtual bool input(webmsg_t& m);
    virtual void trackbadisp(webmsg_t&) {}
    virtual void trackbadmsg(webmsg_t&) {}
    // Waits up to the period for bytes on the connection; true when any came.
    virtual bool onidle(const period_t& p);
    virtual bool dispatch(webmsg_t&) { return false; }

    bool output(webmsg_t& m);
    bool textout(const string_t& text);
    // Each refuses (false, nothing written) a text holding CR, LF or NUL.
    bool sendrequest(webreq_t method, const string_t& uri, const string_t& version);
    bool sendheader(webhdr_t id, const string_t& value);
    bool sendheaderend();
    bool pollrecv();
    bool sendrecv(bool acceptfailure, webmsg_t& request, webmsg_t& response);

    // A GET of uri over a fresh connection to host:port, HTTP/1.0 with
    // "connection: close"; true when a response came within the time-out.
    static bool fetch(const string_t& uri, const period_t& timeout, const string_t& host, xword_t port,
                      webmsg_t& response);

protected:
    const stream_p& getstrmref() const { return m_stream; }
    stream_t* getstrmptr(bool nothrow);
    stream_t& getstrmhdl() { return m_stream.getobjref(); }

private:
    // Reads until a response, waiting on the connection, until the deadline.
    bool awaitresponse(webmsg_t& response, ucard_t deadline);

    period_t m_rtimeo = getstdrtimeo();
    stream_p m_stream;
};

} // namespace brm
