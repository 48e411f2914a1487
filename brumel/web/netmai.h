// netmai: the SMTP message and the system's SMTP vocabulary. mailmsg_t is
// one SMTP command or reply read from a connection: its bytes, as they
// arrived, live in a temporary file that the message owns; beside them the
// first line split in two (verb and argument, or reply code and text), the
// RFC 822 headers when the caller announced a header block, and flags.
//
// The message's file:
//
//   part         bytes
//   first line   as received, up to and including its LF; for a reply of
//                several lines every line of it
//   headers      (only with the header expectation) each line as received
//   blank line   CR LF (LF alone parses, but seektobody then fails)
//   body         exactly "content-length" bytes
//
// The body is delimited by its length alone: no end-of-data line is known
// here, a line holding "." is body text. Bytes that arrived beyond the
// message are its carry-over, the first bytes of the next parse on the
// same connection through the same message object.
//
// Bounds and waits are settings (mailbounds_t): a line, the lines of one
// reply and the header lines are bounded, and a message past a bound is
// bad instead of growing without end.
#pragma once

#include "brumel/io/adtfil.h"
#include "brumel/containers/adtmap.h"
#include "brumel/io/adtstm.h"
#include "brumel/sync/adtsvc.h"

#include <string>
#include <vector>

namespace brm {

class mime_t;

// Command ids (getcmdname); 9 also stands for a reply and an unknown verb.
enum mailcmd_t : xword_t {
    mc_helo = 0,
    mc_ehlo = 1,
    mc_mail = 2,
    mc_rcpt = 3,
    mc_data = 4,
    mc_rset = 5,
    mc_vrfy = 6,
    mc_expn = 7,
    mc_help = 8,
    mc_noop = 9,
    mc_quit = 10,
    mc_auth = 11,
};

// Header ids (gethdrname) this library names; the table holds 0 to 29.
enum mailhdr_t : xword_t {
    mh_subject = 19,
    mh_contentlength = 28,
    mh_contenttype = 29,
};

// The bounds and waits of reading a message.
struct mailbounds_t {
    xword_t linebytes = 4096;  // one line, its line end included
    xword_t replylines = 100;  // the lines of one reply
    xword_t hdrlines = 100;    // header lines, continuations included
    xword_t linems = 10000;    // longest wait with no byte for a line
    xword_t bodyms = 300000;   // longest wait with no byte for the body
};

// The mail text constants, 1-byte text; an index of 8 or more gives entry
// 0, the empty text.
const string_t& mailtokens(xword_t index);

// One SMTP command or reply. A copy shares the file: delegate is the way
// to hand a message on. One thread at a time.
class mailmsg_t : public streak_t {
public:
    BRM_SELFDESC(tid_mailmsg, override)

    static constexpr xword_t flag_command = 1;
    static constexpr xword_t flag_bodyless = 2;
    static constexpr xword_t flag_bad = 4;
    // A header block and a body follow the first line.
    static constexpr xword_t xpect_headers = 0x10000;

    static const mailmsg_t& sample();

    mailmsg_t();
    mailmsg_t(const mailmsg_t& m);
    mailmsg_t& operator=(const mailmsg_t& m);
    ~mailmsg_t() override;

    bias_t comparewith(const mailmsg_t& m) const { return streak_t::comparewith(m); }
    bool operator==(const mailmsg_t& m) const { return comparewith(m).eq(); }
    bool operator!=(const mailmsg_t& m) const { return !comparewith(m).eq(); }
    streak_t& getstreak() { return *this; }

    // The tables; an id or code outside raises 0x80000005.
    virtual xword_t geterrcode(xword_t code) const;
    virtual string_t geterrtext(xword_t code) const;
    virtual string_t getcmdname(xword_t id) const;
    virtual string_t gethdrname(xword_t id) const;

    // Reads one message from the connection: true when it was read and
    // understood, with the stream at the start of the body (or after the
    // first line without the header expectation).
    bool parse(stream_t& input);
    // The body through the MIME parser, by the "content-type" header.
    bool parsebody(mime_t& target);
    // Up to count characters from the stream's position; false for a bad
    // message or nothing read.
    bool parsebody(xword_t count, string_t& out);
    bool seektohdrs();
    bool seektobody();

    bool isbad() const { return getflags(flag_bad); }
    bool iscommand() const { return getflags(flag_command); }
    bool isresponse() const { return !iscommand(); }
    bool isbodyless() const { return getflags(flag_bodyless); }
    // A reply whose code begins with 4 or 5.
    bool isnack() const;
    bool isreplyof(const mailmsg_t&) const { return true; }
    mailcmd_t getcmdtype() const;

    bool getxpectation(xword_t mask) const { return (m_flags & mask & 0xFFFF0000u) != 0; }
    void setxpectation(xword_t mask, bool on) { setflags(mask & 0xFFFF0000u, on); }

    string_t getcommand() const { return getline(0); }
    string_t getrespcode() const { return getline(0); }
    string_t getargument() const { return getline(1); }
    string_t getresptext() const { return getline(1); }
    // Every value stored under the header's name (without a trailing
    // colon), joined with no separator.
    string_t gethdrvalue(xword_t id) const;

    xword_t getlimit() const { return m_limit; }
    // The body length limit, exclusive; 0 for none.
    void setlimit(xword_t limit) { m_limit = limit; }
    const mailbounds_t& getbounds() const { return m_bounds; }
    void setbounds(const mailbounds_t& bounds) { m_bounds = bounds; }
    // Bytes taken from the connection beyond the last message.
    xword_t getcarrysize() const { return xword_t(m_carry.size()); }

    // Hands the carry-over and its connection out (this message keeps
    // none), or takes them in, for a reader that makes a message a parse.
    void givecarry(std::string& bytes, terminal_p& term);
    void takecarry(std::string& bytes, const terminal_p& term);

    // This message into target; this one keeps no file, headers or lines.
    void delegate(mailmsg_t& target);

protected:
    mailmsg_t(const terminal_p& term, xword_t recsz, xword_t bufsize);
    mailmsg_t(const ioclass_t& c, xword_t recsz, xword_t bufsize);
    mailmsg_t(const diskfs_t& fs, const file_t& f, xword_t recsz, xword_t bufsize);

    bool getflags(xword_t mask) const { return (m_flags & mask) != 0; }
    void setflags(xword_t mask, bool on) { m_flags = on ? (m_flags | mask) : (m_flags & ~mask); }
    string_t getline(xword_t index) const;
    void setline(xword_t index, const string_t& text);
    const map_t& gethdrs() const { return m_hdrs; }
    bool createheaders();
    bool insheader(const string_t& name, const string_t& value);
    void destroy();

private:
    bool fail();
    bool putbytes(const char* p, size_t n);
    // The next line of the connection (without its line end) into line,
    // its bytes appended to the file; false when none came in time.
    bool readinput(stream_t& input, std::string& in, std::string& line);
    bool parseinfo(stream_t& input, std::string& in, const std::string& first);
    bool parsehdrs(stream_t& input, std::string& in);
    bool loadbody(stream_t& input, std::string& in);

    map_t m_hdrs;
    string_t m_line[2];
    bool m_hasline = false;
    xword_t m_flags = 0;
    xword_t m_limit = 0;
    mailbounds_t m_bounds;
    std::string m_carry;
    terminal_p m_carryterm;
};

// The SMTP servlet: the transport of a dialogue that a derived servlet
// supplies. It reads one message a pass over its queued connections and
// hands each command to dispatch; the default dispatch sends nothing and
// ends the conversation. The flags word is for derived servlets.
class mailsvr_t : public servlet_t {
public:
    BRM_SELFDESC(tid_mailsvr, override)

    static const mailsvr_t& sample();

    mailsvr_t() = default;
    explicit mailsvr_t(const serverinfo_t& info) : servlet_t(info) {}
    mailsvr_t(const mailsvr_t& other);
    mailsvr_t& operator=(const mailsvr_t& other);
    ~mailsvr_t() noexcept(false) override = default;

    bias_t comparewith(const mailsvr_t& other) const { return servlet_t::comparewith(other); }
    bool operator==(const mailsvr_t& other) const { return comparewith(other).eq(); }
    bool operator!=(const mailsvr_t& other) const { return !comparewith(other).eq(); }

    // A new servlet of the derived type, built from the record.
    virtual server_p createinstance(const serverinfo_t& info);
    bool pullrequest() override;
    // Once a round of the connections found nothing to read, waits a short
    // while on all of them at once (the first to be ready is served next),
    // or for a client.
    bool serveridle() override;
    // True only when a reply was read; a command goes to dispatch.
    virtual bool input(mailmsg_t& m);
    // The message's bytes from its read position on; true when any went.
    virtual bool output(mailmsg_t& m);
    // Marks the servlet done and sends nothing.
    virtual bool dispatch(mailmsg_t& m);
    virtual void trackbadisp(mailmsg_t&) {}
    virtual void trackbadmsg(mailmsg_t&) {}

    // The text narrowed to bytes, as it stands; an empty text succeeds.
    bool textout(const string_t& text);
    // Sends a command and waits, on the connection, up to the read
    // time-out for a reply: true for a reply, but for a negative one only
    // with acceptfailure.
    bool sendrecv(bool acceptfailure, mailmsg_t& command, mailmsg_t& reply);
    bool sendrecv(bool acceptfailure, const string_t& command, mailmsg_t& reply);
    // The reply's whole bytes, line ends included, into reply.
    bool sendrecv(bool acceptfailure, const string_t& command, string_t& reply);

    static period_t getidlewait() { return period_t(50, iv_millisecond); }

protected:
    xword_t getflags() const { return m_mailflags.echo(); }
    bool getflags(xword_t mask) const { return (m_mailflags.echo() & mask) != 0; }
    void setflags(xword_t mask, bool on) { setflagsonoff(on ? mask : 0, on ? 0 : mask); }
    void setflagsonoff(xword_t on, xword_t off);

private:
    bool awaitreply(bool acceptfailure, const mailmsg_t* command, mailmsg_t& reply);

    // The bytes read beyond a message on each connection that has them.
    struct carry_s {
        terminal_p term;
        std::string bytes;
    };
    std::vector<carry_s> m_carries;
    atomval_t m_mailflags;
    // Passes in a row that found nothing to read.
    xword_t m_idle = 0;
};

// The SMTP service: one servlet of the registered servlet type per peer.
class mailsvc_t : public service_t {
public:
    BRM_SELFDESC(tid_mailsvc, override)

    static const mailsvc_t& sample();

    mailsvc_t() = default;
    mailsvc_t(typeid_t servlettype, const serviceinfo_t& info) : service_t(info), m_servlettype(servlettype) {}
    mailsvc_t(const mailsvc_t& other) = default;
    mailsvc_t& operator=(const mailsvc_t& other) = default;
    ~mailsvc_t() noexcept(false) override = default;

    bias_t comparewith(const mailsvc_t& other) const { return service_t::comparewith(other); }
    bool operator==(const mailsvc_t& other) const { return comparewith(other).eq(); }
    bool operator!=(const mailsvc_t& other) const { return !comparewith(other).eq(); }

    typeid_t getservlettype() const { return m_servlettype; }
    // False when the type is not a mail servlet; an unregistered type
    // raises 0x80000004.
    bool createserver(serverinfo_t& info, server_p& s) override;

private:
    typeid_t m_servlettype = tid_none;
};

// The SMTP client over one connection's stream; it sends exactly what it
// is given.
class mailcli_t {
public:
    BRM_SELFDESC(tid_mailcli, virtual)

    static const mailcli_t& sample();

    mailcli_t() = default;
    mailcli_t(const stream_p& stream, const period_t& rtimeo) : m_rtimeo(rtimeo), m_stream(stream) {}
    mailcli_t(const mailcli_t& other) = default;
    mailcli_t& operator=(const mailcli_t& other) = default;
    virtual ~mailcli_t() = default;

    // By stream handle.
    bias_t comparewith(const mailcli_t& other) const { return m_stream.comparewith(other.m_stream); }
    bool operator==(const mailcli_t& other) const { return comparewith(other).eq(); }
    bool operator!=(const mailcli_t& other) const { return !comparewith(other).eq(); }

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
    // True only when a reply was read; a command goes to dispatch.
    virtual bool input(mailmsg_t& m);
    virtual void trackbadisp(mailmsg_t&) {}
    virtual void trackbadmsg(mailmsg_t&) {}
    // Waits up to the period for bytes on the connection; true when any came.
    virtual bool onidle(const period_t& p);
    // A command at the client is not handled.
    virtual bool dispatch(mailmsg_t&) { return false; }

    bool output(mailmsg_t& m);
    bool textout(const string_t& text);
    bool pollrecv();
    bool sendrecv(bool acceptfailure, mailmsg_t& command, mailmsg_t& reply);
    bool sendrecv(bool acceptfailure, const string_t& command, mailmsg_t& reply);
    bool sendrecv(bool acceptfailure, const string_t& command, string_t& reply);

protected:
    const stream_p& getstrmref() const { return m_stream; }
    stream_t* getstrmptr(bool nothrow);
    stream_t& getstrmhdl() { return m_stream.getobjref(); }

private:
    bool awaitreply(bool acceptfailure, const mailmsg_t* command, mailmsg_t& reply);

    period_t m_rtimeo = getstdrtimeo();
    stream_p m_stream;
    // Bytes read beyond the last message on the stream.
    std::string m_carry;
    terminal_p m_carryterm;
};

} // namespace brm
