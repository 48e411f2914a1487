// A loopback connection for the SMTP tests: a client stream and the
// server stream of the connection it made, each a side of a dialogue.
#pragma once

#include "brumel/base/adtdte.h"
#include "brumel/base/adtskt.h"
#include "brumel/base/adtstm.h"

#include "support/plaintext.h"

#include <string>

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

} // namespace brm
