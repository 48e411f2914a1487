// rdbserver: the rdb test server for manual runs against the listings
// client, and for the installer's tests that run the real program against
// it. "rdbserver FOLDER [LISTINGS [PORT]] [--version LABEL] [--offer FILE]"
// serves FOLDER's configuration; with LISTINGS it first copies the listing
// workspaces of that folder into FOLDER's "listings" and writes a
// configuration that serves them, on PORT (0 or none: the system chooses),
// reporting LABEL as the newest version (the server's default when none).
// The copy is the server's own: its engine opens a workspace exclusively,
// and the folder it was given may be the one the main program searches.
// With --offer, FILE is packed by the file compressor into the served
// "setup.pak", as the program's updater fetches an installer. It prints the
// port, then serves until standard input ends or SIGTERM, SIGINT or SIGHUP
// comes; each line typed prints the calls served so far.
#include "support/rdbserver.h"
#include "support/threads.h"

#include "brumel/io/adtbuf.zpr.h"
#include "brumel/io/adtdsk.h"
#include "brumel/platform/osrun.h"
#include "libdirdb/dbacfg.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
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

// The listing workspaces of the folder given, copied into the server's own
// folder; their folder there. Listings already there are served as they lie.
bool copylistings(const std::string& from, const std::string& folder, std::string& to)
{
    to = folder + "/listings";
    std::error_code ec;
    if (std::filesystem::equivalent(from, to, ec))
        return true;
    std::filesystem::remove_all(to, ec);
    std::filesystem::create_directories(to, ec);
    if (ec)
        return false;
    for (const auto& entry : std::filesystem::directory_iterator(from, ec)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".dbx" && ext != ".dba"))
            continue;
        if (!std::filesystem::copy_file(entry.path(), to / entry.path().filename(), ec))
            return false;
    }
    return !ec;
}

// The signal events the framework posts for the console's control signals
// (kind 1, the signal's code) end the server; so does the end of standard
// input, which its reader posts as an event of its own kind.
constexpr brm::xword_t kind_signal = 1;
constexpr brm::xword_t kind_line = 0x100;
constexpr brm::xword_t kind_inputend = 0x101;

void postkind(brm::xword_t kind)
{
    brm::sigevent_t e;
    e.kind = kind;
    brm::os_postsignal(e);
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
    // Absolute: the configuration's folders are read as system paths.
    const std::string folder = std::filesystem::absolute(words[0]).string();
    if (words.size() >= 2) {
        dirdb::rdbtest::rdbsetup_t setup;
        if (!copylistings(std::filesystem::absolute(words[1]).string(), folder, setup.listings)) {
            std::fprintf(stderr, "rdbserver: cannot copy the listings of %s\n", words[1].c_str());
            return 1;
        }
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
    brm::asthread([&] { dirdb::sethomehook(brm::path_t(text("C:" + folder), true)); });
    dirdb::rdbtest::rdbserver_t server(folder);
    if (!server.start()) {
        std::fprintf(stderr, "rdbserver: cannot serve %s\n", folder.c_str());
        return 1;
    }
    // Hooked when the framework was loaded; again in case it was undone.
    brm::os_hookconsolectrl();
    std::printf("rdbserver: listening on 127.0.0.1:%s\n", server.port().c_str());
    std::fflush(stdout);
    // Standard input is read apart, each line and its end posted beside the
    // signals; the reader is left blocked in its read when a signal ends
    // the server.
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line))
            postkind(kind_line);
        postkind(kind_inputend);
    }).detach();
    for (bool serving = true; serving;) {
        const brm::ucard_t seen = brm::os_countsignals();
        brm::sigevent_t e;
        while (serving && brm::os_recvsignal(e)) {
            if (e.kind == kind_line) {
                for (const dirdb::rdbtest::rdbcall_t& call : server.calls())
                    std::printf("%u %s %s\n", unsigned(call.op), call.shape.c_str(), call.ok ? "ok" : "failed");
                std::fflush(stdout);
            } else if (e.kind == kind_inputend || e.kind == kind_signal) {
                serving = false;
            }
        }
        if (serving)
            brm::os_awaitsignals(seen, 60000);
    }
    server.stop();
    return 0;
}
