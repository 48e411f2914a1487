// rdbserver: the rdb test server for manual runs against the listings
// client. "rdbserver FOLDER [LISTINGS [PORT]]" serves FOLDER's
// configuration; with LISTINGS it first writes a configuration that serves
// the listing workspaces of that folder, on PORT (0 or none: the system
// chooses). It prints the port, then serves until standard input ends; each
// line typed prints the calls served so far.
#include "support/rdbserver.h"

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: rdbserver FOLDER [LISTINGS [PORT]]\n");
        return 2;
    }
    const std::string folder = argv[1];
    if (argc >= 3) {
        dirdb::rdbtest::rdbsetup_t setup;
        setup.listings = argv[2];
        if (argc == 4)
            setup.port = brm::xword_t(std::stoul(argv[3]));
        if (!dirdb::rdbtest::writesetup(folder, setup)) {
            std::fprintf(stderr, "rdbserver: cannot write the configuration in %s\n", folder.c_str());
            return 1;
        }
    }
    dirdb::rdbtest::rdbserver_t server(folder);
    if (!server.start()) {
        std::fprintf(stderr, "rdbserver: cannot serve %s\n", folder.c_str());
        return 1;
    }
    std::printf("rdbserver: listening on 127.0.0.1:%s\n", server.port().c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line))
        for (const dirdb::rdbtest::rdbcall_t& call : server.calls())
            std::printf("%u %s %s\n", unsigned(call.op), call.shape.c_str(), call.ok ? "ok" : "failed");
    server.stop();
    return 0;
}
