// Fuzz target: the SMTP message read from a loopback connection. The first
// byte's low bit chooses whether a header block and body are expected; the
// rest is sent and the connection closed; messages are parsed from it one
// after another, each with short waits, until one fails or none is left.
// Every complete message's file must be exactly the next bytes of the
// input, so together they are a prefix of it.
#include "brumel/sync/adtskt.h"
#include "brumel/web/netmai.h"
#include "support/plaintext.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using brm::plain;
using brm::text;

brm::socket_p& listener()
{
    static brm::socket_p sock = [] {
        brm::socket_p s(brm::socket_t(brm::address_t(text("0"), text("127.0.0.1"), 0, brm::as_ipv4, 0),
                                      brm::st_stream, 4),
                        true);
        if (!s->open())
            std::abort();
        return s;
    }();
    return sock;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool headers = (data[0] & 1) != 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    brm::socket_p& sock = listener();
    brm::address_t to(brm::as_ipv4, 0);
    brm::string_t port;
    sock->getaddress().retrieve(brm::ai_port, port);
    to.update(brm::ai_host, text("127.0.0.1"));
    to.update(brm::ai_port, port);
    brm::stream_t client(brm::terminal_p(brm::csockterm_t(to, brm::st_stream), true), 0);
    brm::stream_t server(brm::terminal_p(brm::asockterm_t(sock), true), 0);
    if (!client.open(brm::acc_read | brm::acc_write, 0) || sock->poll(1, brm::period_t(5, brm::iv_second)) != 1 ||
        !server.open(brm::acc_read | brm::acc_write, 0))
        std::abort();
    std::thread writer([&] {
        brm::ucard_t n = input.size();
        if (n != 0)
            client.writeblk(brm::buffer_t(input.data(), brm::xword_t(n)), n);
        client.close();
    });
    brm::mailmsg_t m;
    brm::mailbounds_t bounds;
    bounds.linems = 2000;
    bounds.bodyms = 2000;
    m.setbounds(bounds);
    m.setlimit(0x10000);
    m.setxpectation(brm::mailmsg_t::xpect_headers, headers);
    std::string consumed;
    while (m.parse(server)) {
        brm::string_t all;
        if (!m.rewind())
            std::abort();
        m.readstr(all, 0xFFFFFFFF, false);
        consumed += plain(all);
        if (consumed.size() > input.size() || input.compare(0, consumed.size(), consumed) != 0)
            std::abort();
    }
    // The writer's close waits for the peer's end of the connection: the
    // server side closes first, or every input would wait out that close.
    server.close();
    writer.join();
    return 0;
}
