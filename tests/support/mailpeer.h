// The SMTP tests' peers: a loopback connection (a client stream and the
// server stream of the connection it made, each a side of a dialogue), a
// dialogue servlet with its service on loopback, and a client stream to a
// port.
//
// The dialogue servlet (one per connection) greets, then answers:
//
// | command      | reply                                                  |
// |--------------|--------------------------------------------------------|
// | HELO, EHLO   | 250, a new transaction                                 |
// | MAIL         | 250 after a greeting, else 503                         |
// | RCPT         | 250 after MAIL, else 503                               |
// | DATA         | 354 after RCPT, else 503; then lines up to the lone    |
// |              | ".", dot-stuffing undone, stored, 250 (554 when a line |
// |              | was bad)                                               |
// | RSET, NOOP   | 250                                                    |
// | QUIT         | 221, and the conversation ends                         |
// | TURN 0 or 1  | the servlet sends "HELO tolvane" and waits for a reply |
// |              | (1: a negative one is accepted), then tells "250", the  |
// |              | outcome 0 or 1 and the reply code it got               |
// | other        | 500                                                    |
#pragma once

#include "brumel/text/adtdte.h"
#include "brumel/sync/adtskt.h"
#include "brumel/io/adtstm.h"
#include "brumel/containers/adttpl.h"
#include "brumel/web/netmai.h"

#include "support/plaintext.h"

#include <mutex>
#include <string>
#include <vector>

namespace brm {

// A loopback connection: the client stream writes, the server stream is
// what the message reads.
struct mailconn_s {
    socket_p sock{socket_t(address_t(text("0"), text("127.0.0.1"), 0, as_ipv4, 0), st_stream, 4), true};
    stream_t server{terminal_p(asockterm_t(sock), true), 0};
    stream_t client{terminal_p(csockterm_t(), true), 0};

    bool connect()
    {
        if (!sock->open())
            return false;
        string_t port;
        if (!sock->getaddress().retrieve(ai_port, port))
            return false;
        address_t to(as_ipv4, 0);
        to.update(ai_host, text("127.0.0.1"));
        to.update(ai_port, port);
        client = stream_t(terminal_p(csockterm_t(to, st_stream), true), 0);
        return client.open(acc_read | acc_write, 0) && sock->poll(1, period_t(5, iv_second)) == 1 &&
               server.open(acc_read | acc_write, 0);
    }
    bool send(const std::string& bytes)
    {
        ucard_t n = bytes.size();
        return client.writeblk(buffer_t(bytes.data(), xword_t(bytes.size())), n) && n == bytes.size() &&
               client.flush(false);
    }
};

inline constexpr typeid_t tid_dialogsvr = typeid_t(3474);

// A message the dialogue servlet took in.
struct storedmail_s {
    std::string from;
    std::vector<std::string> to;
    std::string data;
};

// What the tests and every dialogsvr_t share.
struct mailprobe_s {
    std::mutex lock;
    std::vector<storedmail_s> stored;
};

inline mailprobe_s& mailprobe()
{
    static mailprobe_s probe;
    return probe;
}

class dialogsvr_p;

class dialogsvr_t : public mailsvr_t {
public:
    static constexpr typeid_t getdt() { return tid_dialogsvr; }
    typeid_t getvt() const override { return tid_dialogsvr; }

    dialogsvr_t() = default;
    explicit dialogsvr_t(const serverinfo_t& info) : mailsvr_t(info)
    {
        setrtimeo(period_t(1500, iv_millisecond));
        setitimeo(period_t(20, iv_second));
    }
    dialogsvr_t(const dialogsvr_t& other) = default;
    dialogsvr_t& operator=(const dialogsvr_t& other) = default;
    ~dialogsvr_t() noexcept(false) override = default;

    static const dialogsvr_t& sample()
    {
        static const dialogsvr_t s;
        return s;
    }
    static bool memsetable() { return false; }
    static bool comparable() { return false; }
    static bool serializable() { return false; }
    static bias_t compare(const dialogsvr_t&, const dialogsvr_t&) { return bias_t(cmp_nd); }
    bool serialize(packetbuf_t&, bool) const { return false; }
    bool deserialize(const packetbuf_t&, xword_t&) { return false; }

    server_p createinstance(const serverinfo_t& info) override;

    // The greeting first; in the data phase a line that reads as a reply
    // is a line of the message too.
    bool pullrequest() override
    {
        if (!m_greeted && isconnected()) {
            m_greeted = true;
            return reply(220);
        }
        mailmsg_t m;
        const bool isreply = input(m);
        if (isreply && m_indata)
            takedata(m);
        if (!isconnected())
            setdone(true);
        return isreply;
    }

    bool dispatch(mailmsg_t& m) override
    {
        if (m_indata)
            return takedata(m);
        const std::string verb = plain(m.getcommand());
        const auto is = [&](mailcmd_t c) { return verb == plain(m.getcmdname(c)); };
        if (is(mc_helo) || is(mc_ehlo)) {
            m_mail = storedmail_s();
            m_hello = true;
            m_hasfrom = false;
            return reply(250);
        }
        if (is(mc_mail)) {
            if (!m_hello)
                return reply(503);
            m_mail = storedmail_s();
            m_mail.from = afterkey(m);
            m_hasfrom = true;
            return reply(250);
        }
        if (is(mc_rcpt)) {
            if (!m_hasfrom)
                return reply(503);
            m_mail.to.push_back(afterkey(m));
            return reply(250);
        }
        if (is(mc_data)) {
            if (m_mail.to.empty())
                return reply(503);
            m_indata = true;
            m_databad = false;
            return reply(354);
        }
        if (is(mc_rset) || is(mc_noop)) {
            m_mail = storedmail_s();
            m_hasfrom = false;
            return reply(250);
        }
        if (is(mc_quit)) {
            const bool ok = reply(221);
            closestream();
            setdone(true);
            return ok;
        }
        if (verb == "TURN")
            return turn(plain(m.getargument()) == "1");
        return reply(500);
    }

    void trackbadmsg(mailmsg_t&) override
    {
        if (m_indata)
            m_databad = true;
    }

private:
    bool reply(xword_t code)
    {
        return textout(text(std::to_string(code) + " " + plain(mailmsg_t::sample().geterrtext(code)) + "\r\n"));
    }

    // The path of "FROM:<path>" or "TO:<path>".
    static std::string afterkey(const mailmsg_t& m)
    {
        const std::string arg = plain(m.getargument());
        const size_t colon = arg.find(':');
        return colon == std::string::npos ? arg : arg.substr(colon + 1);
    }

    // The lines a parse took, as they arrived, up to the lone ".". They
    // are read in one block: a read by characters costs a system call each.
    bool takedata(mailmsg_t& m)
    {
        ucard_t n = 0;
        buffer_t block;
        if (!m.getcapacity(n) || !m.rewind() || !m.readblk(block, n))
            return false;
        const std::string all(reinterpret_cast<const char*>(block.getaddr()), size_t(n));
        for (size_t at = 0; at < all.size();) {
            const size_t eol = all.find('\n', at);
            const size_t end = eol == std::string::npos ? all.size() : eol + 1;
            const std::string line = all.substr(at, end - at);
            at = end;
            if (line == ".\r\n" || line == ".\n")
                return enddata();
            m_mail.data += line[0] == '.' ? line.substr(1) : line;
        }
        return true;
    }

    bool enddata()
    {
        m_indata = false;
        if (m_databad)
            return reply(554);
        {
            std::lock_guard<std::mutex> g(mailprobe().lock);
            mailprobe().stored.push_back(m_mail);
        }
        m_mail = storedmail_s();
        m_hasfrom = false;
        return reply(250);
    }

    // The servlet as the sender of a command.
    bool turn(bool acceptfailure)
    {
        mailmsg_t answer;
        const bool ok = sendrecv(acceptfailure, text("HELO tolvane\r\n"), answer);
        return textout(text("250 " + std::string(ok ? "1 " : "0 ") + plain(answer.getrespcode()) + "\r\n"));
    }

    bool m_greeted = false;
    bool m_hello = false;
    bool m_hasfrom = false;
    bool m_indata = false;
    bool m_databad = false;
    storedmail_s m_mail;
};

template <>
struct tplrow<tid_dialogsvr> {
    using value_t = dialogsvr_t;
    using handle_t = dialogsvr_p;
    static constexpr typeid_t hid = typeid_t(tid_dialogsvr + tid_apphandleshift);
    static constexpr const char* name = "dialogsvr_t";
    static constexpr const char* hname = "dialogsvr_p";
    static constexpr typeid_t base = tid_mailsvr;
};

class dialogsvr_p : public typed_p<tid_dialogsvr> {
public:
    using typed_p::typed_p;
    using typed_p::operator=;
};

inline server_p dialogsvr_t::createinstance(const serverinfo_t& info) { return server_p(dialogsvr_t(info), true); }

inline void registerdialogsvr()
{
    static typed_tt<tid_dialogsvr> peer;
    dialogsvr_t::sample();
}

// The mail service of a servlet type on 127.0.0.1, one servlet per
// connection; open once opened is true.
class mailsvctest_t : public mailsvc_t {
public:
    explicit mailsvctest_t(typeid_t type) : mailsvc_t(type, info()) {}
    ~mailsvctest_t() noexcept(false) override
    {
        if (ishot()) {
            control(ctl_stop, false);
            join();
        }
    }

    bool renewsocket(socket_t& sock, string_t& phrase) override
    {
        sock = socket_t(address_t(text("0"), text("127.0.0.1"), 0, as_ipv4, 0), st_stream, 16);
        phrase = getphrase();
        return true;
    }
    bool serviceinit() override
    {
        const bool ok = mailsvc_t::serviceinit();
        opened.settrue();
        return ok;
    }
    // Starts the service and waits until it listens.
    bool begin() { return control(ctl_start, false) && opened.awaittrue(period_t(10, iv_second)) && ishot(); }
    // Valid between a start and the next stop.
    int port()
    {
        string_t p;
        getsockref()->getaddress().retrieve(ai_port, p);
        return std::stoi(plain(p));
    }

    cond_t opened{false, false};

private:
    static serviceinfo_t info()
    {
        serviceinfo_t i;
        i.peermode = pm_hostport;
        return i;
    }
};

// A stream to a port of 127.0.0.1, not yet opened.
inline stream_p mailstreamto(int port)
{
    address_t to(as_ipv4, 0);
    to.update(ai_host, text("127.0.0.1"));
    to.update(ai_port, text(std::to_string(port)));
    return stream_p(stream_t(terminal_p(csockterm_t(to, st_stream), true), 0), true);
}

} // namespace brm
