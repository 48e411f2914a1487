// rdbserver: the rdb test server for manual runs against the listings
// client, and for the installer's tests that run the real program against
// it. "rdbserver FOLDER [LISTINGS [PORT]] [--version LABEL] [--offer FILE]"
// serves FOLDER's configuration; with LISTINGS it first writes a
// configuration that serves the listing workspaces of that folder, on PORT
// (0 or none: the system chooses), reporting LABEL as the newest version
// (the server's default when none). With --offer, FILE is packed by the file
// compressor into the served "setup.pak", as the program's updater fetches
// an installer. It prints the port, then serves until standard input ends;
// each line typed prints the calls served so far.
#include "support/rdbserver.h"
#include "support/threads.h"

#include "brumel/io/adtbuf.zpr.h"
#include "brumel/io/adtdsk.h"
#include "libdirdb/dbacfg.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: rdbserver FOLDER [LISTINGS [PORT]] [--version LABEL] [--offer FILE]\n");
    return 2;
}

brm::string_t text(const std::string& s) { return brm::textofnative(s); }

// FILE packed into the served "setup.pak" of the data folder.
bool offer(const std::string& folder, const std::string& file)
{
    const std::filesystem::path in = std::filesystem::absolute(file);
    const std::string served = std::filesystem::absolute(folder).string() + "/files";
    std::error_code ec;
    std::filesystem::create_directories(served, ec);
    const brm::file_t source(brm::path_t(text("C:" + in.parent_path().string()), true), text(in.filename().string()));
    const brm::file_t target(brm::path_t(text("C:" + served), true), text("setup.pak"));
    return brm::zipper_t().zip(source, target, 0);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> words;
    std::optional<std::string> version, offered;
    for (int i = 1; i < argc; ++i) {
        const bool named = std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "--offer") == 0;
        if (named && i + 1 == argc)
            return usage();
        if (std::strcmp(argv[i], "--version") == 0)
            version = argv[++i];
        else if (std::strcmp(argv[i], "--offer") == 0)
            offered = argv[++i];
        else
            words.push_back(argv[i]);
    }
    if (words.empty() || words.size() > 3 || (version && words.size() < 2))
        return usage();
    const std::string folder = words[0];
    if (words.size() >= 2) {
        dirdb::rdbtest::rdbsetup_t setup;
        setup.listings = words[1];
        if (words.size() == 3)
            setup.port = brm::xword_t(std::stoul(words[2]));
        setup.version = version;
        if (!dirdb::rdbtest::writesetup(folder, setup)) {
            std::fprintf(stderr, "rdbserver: cannot write the configuration in %s\n", folder.c_str());
            return 1;
        }
    }
    if (offered && !offer(folder, *offered)) {
        std::fprintf(stderr, "rdbserver: cannot pack %s\n", offered->c_str());
        return 1;
    }
    // The server's home is the folder it serves, where its site is made:
    // in the program's own folder, servers started side by side from one
    // build would contend for one site file, and all but one fail.
    const std::string home = std::filesystem::absolute(folder).string();
    brm::asthread([&] { dirdb::sethomehook(brm::path_t(text("C:" + home), true)); });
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
