// Tests of the self-update pages, the installer files and the help and
// enquiry pages through the session's own thread, with the rdb test server
// as the listings server: the installer downloaded from it, the download
// started only by a logged-in user and only when it is a whole installer
// newer than this program (test installers are scripts that record their
// process id and arguments, with a payload after their end), the installer
// reaped once it ends, the installer files served and logged, and
// enquiries answered by the server's reply.
#include "tolvane/session.h"

#include "setup/setup.h"
#include "support/badrdbpeer.h"
#include "support/sessionpages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

using namespace usertest;

const PageFixture::pairs_t updatesite = {
    {"login.htm", "LOGIN\r\nprodver=[{prodver}]\r\n"},
    {"expired.htm", "EXPIRED\r\nprodver=[{prodver}]\r\nrversion=[{rversion}]\r\ntagline=[{tagline}]\r\n"},
    {"install.htm", "INSTALL\r\nprodver=[{prodver}]\r\nrversion=[{rversion}]\r\ntagline=[{tagline}]\r\n"},
    {"helpindex.htm", "HELP [{prodver}]\r\n"},
    {"inquire.htm", "INQUIRE\r\nname=[{name}]\r\nemail=[{email}]\r\n"},
    {"dhtml/message.htm", "message=[(message)]\r\n"},
    {"dhtml/installing.htm", "INSTALLING\r\nmessage=[{message}]\r\nprodver=[{prodver}]\r\n"},
};

const std::string downloadnotice =
    "Update will be downloaded from the server now but will not be installed until your next session.";
const std::string setupfailure = "Unable to run the setup program. Update will be skipped for this session.";
const std::string downloadfailure = "Unable to download from the server. Update will be skipped for this session.";
const std::string downloadunanswered =
    "The listings server did not answer. Update will be skipped for this session.";
const std::string nonewrelease = "No new release waits to be installed.";
const std::string needslogin =
    "Fetching or installing the new release needs a login. Log in, and you are taken back to the new release.";
// The page of an installer under way: it says what happens and that the
// program comes back.
const std::string installing = "INSTALLING\r\nmessage=The new release is being installed. Tolvane closes for a moment "
                               "and starts again by itself; this page takes you back to it once it is back.\r\n"
                               "prodver=" TOLVANE_PRODVER "\r\n";

std::string alerted(const std::string& text) { return "<script>alert('" + text + "'); </script>"; }

class UpdateFixture : public PageFixture {
protected:
    // The listings server with the setup given, the site, and settings
    // naming the web host and, when given, the installer's hash.
    void serve(dirdb::rdbtest::rdbsetup_t setup, const std::string& webhost)
    {
        dir.mkdir("srvwks");
        setup.listings = dir.at("srvwks");
        if (server)
            setup.port = xword_t(std::stoi(server->port()));
        server.reset();
        ASSERT_TRUE(dirdb::rdbtest::writesetup(dir.at("srv"), setup));
        server = std::make_unique<dirdb::rdbtest::rdbserver_t>(dir.at("srv"));
        ASSERT_TRUE(server->start());
        if (powered)
            return;
        powered = true;
        settings(webhost, std::nullopt);
        site(updatesite);
    }
    void settings(const std::string& webhost, const std::optional<std::string>& sha256)
    {
        writesettings(server->port(), webhost, port);
        if (!sha256)
            return;
        for (const char* file : {"tolvane.cfg", "base/tolvane.cfg"}) {
            std::string cfg = dir.read(file);
            cfg.insert(cfg.find("   entry http"), "   entry update\r\n   {\r\n      sha256=" + *sha256 + "\r\n   }\r\n");
            dir.write(file, cfg);
        }
    }
    // A test installer labelled label: a script that writes its process id
    // and its arguments, one a line, into the record named and ends, with
    // the ending given, before its payload, which holds every file of an
    // installation.
    std::string installer(const std::string& record, const std::string& label, const std::string& ending = "exit 0")
    {
        const std::string image = "#!/bin/sh\n{ echo $$; printf '%s\\n' \"$@\"; } > " + dir.at(record) + ".part && mv " +
                                  dir.at(record) + ".part " + dir.at(record) + "\n" + ending + "\n";
        std::vector<setup::pakentry_s> entries;
        for (const setup::installfile_s& f : setup::installtable) {
            const std::string bytes = std::string(f.filename) + " of " + label;
            entries.push_back({f.resname, setup::filerestype, setup::bytes_t(bytes.begin(), bytes.end())});
        }
        entries.push_back({setup::verresname, setup::verrestype, setup::bytes_t(label.begin(), label.end())});
        const setup::bytes_t pak = setup::writepak(entries, image.size());
        return image + std::string(pak.begin(), pak.end());
    }
    // A started installer's record: its process id and its arguments.
    static std::pair<pid_t, std::string> startof(const std::string& record)
    {
        const size_t eol = record.find('\n');
        if (eol == std::string::npos)
            return {0, record};
        return {pid_t(std::stoi(record.substr(0, eol))), record.substr(eol + 1)};
    }
    // Waits up to 30 seconds until the process is gone from /proc: ended
    // and reaped, no zombie left behind.
    static bool reaped(pid_t pid)
    {
        const std::string entry = "/proc/" + std::to_string(pid);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::filesystem::exists(entry)) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    void writeprogram(const std::string& name, const std::string& content)
    {
        dir.write(name, content);
        std::filesystem::permissions(dir.at(name), std::filesystem::perms::owner_all);
    }
    std::string sha256(const std::string& file)
    {
        const brm::peerrun_s run = brm::runpeer({"/usr/bin/sha256sum", dir.at(file)}, std::chrono::seconds(30));
        EXPECT_TRUE(run.ok);
        return run.out.substr(0, 64);
    }
    // Polls the file until it exists, at most 30 seconds; its content.
    std::optional<std::string> awaitfile(const std::string& name)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!exists(dir.at(name))) {
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return dir.read(name);
    }
    // Polls the session page until it leads to the installer page: the
    // download is complete and its thread has ended.
    bool awaitinstaller()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (locationof(get("sessionhtm")).ends_with("/install.htm"))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The login page a reply leads to: a redirect to it, which then shows
    // the notice once.
    std::string loginshown(const std::string& reply)
    {
        EXPECT_EQ(statusof(reply), 302) << reply;
        EXPECT_EQ(locationof(reply), pages() + "index.htm");
        return bodyof(get("../index.htm"));
    }
    static std::string locationof(const std::string& reply)
    {
        const size_t at = reply.find("location: ");
        return at == std::string::npos ? "" : reply.substr(at + 10, reply.find("\r\n", at) - at - 10);
    }
    // Ann's session, registered the first time.
    void open()
    {
        begin("ann", !registered);
        registered = true;
    }
    int fetchcalls()
    {
        int n = 0;
        for (const auto& call : server->calls())
            n += call.op == 18 || call.op == 19;
        return n;
    }

    bool registered = false;
    // The site is written and the listings client powered up.
    bool powered = false;
};

using SessionUpdate = UpdateFixture;

// The whole road on the shipped settings: a newer version leads to the
// expired page, whose download fetches the pack into "setup.new"; the next
// session leads to the install page, whose update renames the download to
// the installer's name and starts it with "/silent". The installer, let go,
// is reaped when it ends.
TEST_F(SessionUpdate, AWholeUpdateThroughThePages)
{
    dirdb::rdbtest::rdbsetup_t setup;
    setup.version = "2099Q1A";
    serve(setup, "127.0.0.1");
    const std::string program = installer("ran.txt", "2099Q1A");
    servepack(program);
    writeprogram("setup", installer("installed.txt", TOLVANE_PRODVER));

    open();
    EXPECT_TRUE(locationof(get("sessionhtm")).ends_with("/quennick/documents/expired.htm"));
    auto page = fieldsof(get("../expired.htm"));
    EXPECT_EQ(page.at("prodver"), TOLVANE_PRODVER);
    EXPECT_EQ(page.at("rversion"), "2099Q1A");
    EXPECT_EQ(page.at("tagline"), "Canada&#39;s Telephone Dialer Solution");
    EXPECT_EQ(loginshown(post("download", {{"download", "1"}})),
              "LOGIN\r\nprodver=" TOLVANE_PRODVER "\r\n" + alerted(downloadnotice));
    ASSERT_TRUE(awaitinstaller());
    EXPECT_EQ(dir.read("setup.new"), program);

    open();
    EXPECT_TRUE(locationof(get("sessionhtm")).ends_with("/quennick/documents/install.htm"));
    page = fieldsof(get("../install.htm"));
    EXPECT_EQ(page.at("prodver"), TOLVANE_PRODVER);
    EXPECT_EQ(page.at("rversion"), "") << "the install page has no server version";
    EXPECT_EQ(bodyof(post("update", {{"update", "1"}})), installing);
    const std::optional<std::string> ran = awaitfile("ran.txt");
    ASSERT_TRUE(ran);
    const auto [pid, args] = startof(*ran);
    EXPECT_EQ(args, "/silent\n");
    EXPECT_EQ(dir.read("setup"), program) << "started under the installer's name";
    EXPECT_FALSE(exists(dir.at("setup.new")));
    EXPECT_FALSE(exists(dir.at("installed.txt")));
    EXPECT_TRUE(reaped(pid)) << "the installer left a zombie";
}

// A download that ends without its file says so, as a failed install does:
// the session page leads to the login page with the failure, once; the
// update is skipped for the rest of the session.
TEST_F(SessionUpdate, ADownloadThatFailsSaysSo)
{
    dirdb::rdbtest::rdbsetup_t setup;
    setup.version = "2099Q1A";
    serve(setup, "127.0.0.1");
    // Two blocks of bytes that do not compress.
    std::string bytes(1'100'000, '\0');
    uint32_t seed = 3;
    for (char& c : bytes) {
        seed = seed * 1664525u + 1013904223u;
        c = char(seed >> 24);
    }
    servepack(bytes);
    open();
    EXPECT_TRUE(locationof(get("sessionhtm")).ends_with("/quennick/documents/expired.htm"));
    // The file goes while its first block is held: every fetch of the
    // second fails.
    server->setfault({dirdb::rdbtest::rf_hold, 19});
    EXPECT_EQ(loginshown(post("download", {{"download", "1"}})),
              "LOGIN\r\nprodver=" TOLVANE_PRODVER "\r\n" + alerted(downloadnotice));
    ASSERT_TRUE(server->awaitheld(30000));
    std::filesystem::remove(server->folder() + "/files/setup.pak");
    server->release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (served->getupdater().ishot() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(served->getupdater().ishot()) << "the download ended";
    EXPECT_EQ(loginshown(get("sessionhtm")),
              "LOGIN\r\nprodver=" TOLVANE_PRODVER "\r\n" + alerted(downloadfailure));
    EXPECT_EQ(loginshown(get("sessionhtm")), "LOGIN\r\nprodver=" TOLVANE_PRODVER "\r\n") << "told once";
    EXPECT_FALSE(exists(dir.at("setup.new")));
}

// Without a login neither step runs: the browser is sent to the login page,
// nothing is fetched or started, and the newer version stays pending.
TEST_F(SessionUpdate, UpdateAndDownloadNeedALogin)
{
    dirdb::rdbtest::rdbsetup_t setup;
    setup.version = "2099Q1A";
    serve(setup, "127.0.0.1");
    servepack("anything");
    const std::string download = installer("ran.txt", "2099Q1A");
    dir.write("setup.new", download);
    settings("127.0.0.1", sha256("setup.new"));
    for (const char* command : {"download", "update"}) {
        SCOPED_TRACE(command);
        ServedSession<session_t>::begin(session_t::st_seen | session_t::st_newer);
        const std::string reply = post(command, {{command, "1"}});
        EXPECT_EQ(statusof(reply), 302);
        EXPECT_EQ(locationof(reply), pages() + "index.htm");
        end();
        EXPECT_TRUE(served->teststate(session_t::st_newer));
    }
    EXPECT_EQ(fetchcalls(), 0);
    EXPECT_EQ(dir.read("setup.new"), download) << "neither renamed nor run";
}

// A step of the update asked before the login says on the login page that
// it needs one, and the login leads back to the offer it was asked from.
TEST_F(SessionUpdate, AStepAskedBeforeTheLoginLeadsBackToItsOfferAfterTheLogin)
{
    dirdb::rdbtest::rdbsetup_t setup;
    setup.version = "2099Q1A";
    serve(setup, "127.0.0.1");
    servepack(installer("ran.txt", "2099Q1A"));
    const struct {
        const char* command;
        const char* offer;
    } rows[] = {{"download", "expired.htm"}, {"update", "install.htm"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.command);
        ServedSession<session_t>::begin(session_t::st_seen | session_t::st_newer);
        EXPECT_EQ(loginshown(post(r.command, {{r.command, "1"}})),
                  "LOGIN\r\nprodver=" TOLVANE_PRODVER "\r\n" + alerted(needslogin));
        pairs_t form = {{"user", "ann"}, {"passwd", "pw1"}};
        if (!registered)
            form.emplace_back("register", "1");
        registered = true;
        EXPECT_EQ(locationof(post("dologin", form)), pages() + r.offer);
        // Led there once: a later login goes on to the settings.
        EXPECT_EQ(locationof(post("dologin", {{"user", "ann"}, {"passwd", "pw1"}})), pages() + "setup.htm");
    }
    EXPECT_EQ(fetchcalls(), 0) << "nothing fetched before it is asked again";
}

// The download runs only as a whole installer newer than this program, and
// of the configured hash when one is configured; anything else is refused
// and deleted. Without a download the installed one runs. Skipping either
// step leads to the login page.
TEST_F(SessionUpdate, UpdateStartsOnlyAWholeNewerInstaller)
{
    serve({}, "127.0.0.1");
    const std::string installed = installer("installed.txt", TOLVANE_PRODVER);
    const std::string newer = installer("ran.txt", "2099Q1A");
    dir.write("setup.new", newer);
    const std::string matching = sha256("setup.new");
    std::string changed = newer;
    changed[changed.size() - 100] ^= 1;
    const std::string script = newer.substr(0, newer.find("exit 0\n") + 7);
    struct row_s {
        const char* what;
        std::string download; // empty: none
        std::optional<std::string> sha256;
        const char* record; // the installer that runs; null: refused
    } rows[] = {
        {"a newer installer", newer, std::nullopt, "ran.txt"},
        {"of the configured hash", newer, matching, "ran.txt"},
        {"of another hash", newer, std::string(64, '0'), nullptr},
        {"the same label", installer("ran.txt", TOLVANE_PRODVER), std::nullopt, nullptr},
        {"an older label", installer("ran.txt", "2006Q4A"), std::nullopt, nullptr},
        {"a payload byte changed", changed, std::nullopt, nullptr},
        {"cut by a byte", newer.substr(0, newer.size() - 1), std::nullopt, nullptr},
        {"a script without a payload", script, std::nullopt, nullptr},
        {"no download", "", std::nullopt, "installed.txt"},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.what);
        for (const char* record : {"ran.txt", "installed.txt"})
            std::filesystem::remove(dir.at(record));
        writeprogram("setup", installed);
        std::filesystem::remove(dir.at("setup.new"));
        if (!r.download.empty())
            dir.write("setup.new", r.download);
        settings("127.0.0.1", r.sha256);
        open();
        const std::string reply = post("update", {{"update", "1"}});
        EXPECT_FALSE(exists(dir.at("setup.new"))) << "run or deleted";
        if (r.record) {
            EXPECT_EQ(statusof(reply), 200);
            EXPECT_EQ(bodyof(reply), installing);
            const std::optional<std::string> ran = awaitfile(r.record);
            ASSERT_TRUE(ran);
            EXPECT_EQ(startof(*ran).second, "/silent\n");
            EXPECT_EQ(dir.read("setup"), r.download.empty() ? installed : r.download);
        } else {
            EXPECT_EQ(loginshown(reply), "LOGIN\r\nprodver=" TOLVANE_PRODVER "\r\n" + alerted(setupfailure));
            EXPECT_EQ(dir.read("setup"), installed);
        }
    }
    for (const char* record : {"ran.txt", "installed.txt"})
        std::filesystem::remove(dir.at(record));
    settings("127.0.0.1", std::nullopt);
    dir.write("setup.new", newer);
    open();
    for (const auto& [command, skip] : {std::pair<const char*, const char*>{"update", "noupdate"},
                                        {"download", "nodownload"}}) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(locationof(post(command, {{skip, "1"}})).ends_with("/quennick/documents/index.htm"));
    }
    EXPECT_EQ(fetchcalls(), 0);
    EXPECT_EQ(dir.read("setup.new"), newer);
    EXPECT_FALSE(exists(dir.at("ran.txt")));
}

// An installer that ends with a failure (as the installer run silently
// where nothing is installed does) installs nothing: the user is told, and
// the home folder keeps its installer and the download as they were.
TEST_F(SessionUpdate, AnInstallerThatFailsLeavesTheFilesAndSaysSo)
{
    serve({}, "127.0.0.1");
    const std::string installed = installer("installed.txt", TOLVANE_PRODVER);
    const struct {
        const char* what;
        const char* ending;
    } rows[] = {
        {"a failure status", "echo 'nothing is installed here' >&2; exit 1"},
        {"ended by a signal", "kill -9 $$"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(dir.at("ran.txt"));
        writeprogram("setup", installed);
        const std::string download = installer("ran.txt", "2099Q1A", r.ending);
        dir.write("setup.new", download);
        open();
        EXPECT_EQ(loginshown(post("update", {{"update", "1"}})),
                  "LOGIN\r\nprodver=" TOLVANE_PRODVER "\r\n" + alerted(setupfailure));
        const std::optional<std::string> ran = awaitfile("ran.txt");
        ASSERT_TRUE(ran) << "the download was run";
        EXPECT_EQ(startof(*ran).second, "/silent\n");
        EXPECT_TRUE(reaped(startof(*ran).first)) << "the installer left a zombie";
        EXPECT_EQ(dir.read("setup"), installed) << "the installer is the one before";
        EXPECT_EQ(dir.read("setup.new"), download) << "the download stays";
        for (const std::string& name : listing(dir.at("")))
            EXPECT_TRUE(name == "setup" || name == "setup.new" || !name.starts_with("setup")) << name << " left behind";
    }
}

// A download posted while the last one still runs stops that one first; the
// home folder ends with one complete "setup.new".
TEST_F(SessionUpdate, ASecondDownloadWhileTheFirstRuns)
{
    serve({}, "127.0.0.1");
    std::string bytes;
    for (int i = 0; i < 1'200'000; ++i)
        bytes += char('a' + (unsigned(i) * 7919u) % 26);
    servepack(bytes);
    open();
    server->setfault({dirdb::rdbtest::rf_hold, 19});
    EXPECT_EQ(loginshown(post("download", {{"download", "1"}})),
              "LOGIN\r\nprodver=" TOLVANE_PRODVER "\r\n" + alerted(downloadnotice));
    ASSERT_TRUE(server->awaitheld(30000));
    std::string second;
    std::thread poster([&] { second = post("download", {{"download", "1"}}); });
    server->release();
    poster.join();
    EXPECT_EQ(loginshown(second), "LOGIN\r\nprodver=" TOLVANE_PRODVER "\r\n" + alerted(downloadnotice));
    ASSERT_TRUE(awaitinstaller());
    EXPECT_TRUE(dir.read("setup.new") == bytes);
    for (const std::string& name : listing(dir.at("")))
        EXPECT_FALSE(name.starts_with("setup.new.")) << name << " left behind";
}

// The session's thread, ending (its server let it go, or the program
// stops), ends its download first, even one whose block the listings server
// holds: the session's object, and the download's with it, may go as soon
// as the thread has ended.
TEST_F(SessionUpdate, ASessionEndsItsDownloadBeforeItsThreadEnds)
{
    serve({}, "127.0.0.1");
    // The block held, the call gives up after a few seconds of its own; set
    // before any session's thread calls.
    brm::asthread([] { dirdb::rdbclient_t::getrdbc().setrtimeo(brm::ms(3000)); });
    servepack(std::string(1'200'000, 'p'));
    open();
    server->setfault({dirdb::rdbtest::rf_hold, 19});
    EXPECT_EQ(statusof(post("download", {{"download", "1"}})), 302);
    ASSERT_TRUE(server->awaitheld(30000));
    ASSERT_TRUE(served->getupdater().ishot());
    end();
    EXPECT_TRUE(served->getupdater().iscold()) << "the download ended with the thread";
    // Whatever the outcome, nothing runs when the session goes.
    server->release();
    brm::asthread([&] { served->stopupdater(); });
}

// From another machine neither step runs.
TEST_F(SessionUpdate, AnotherMachineCannotUpdate)
{
    serve({}, "127.0.0.2");
    servepack("anything");
    const std::string download = installer("ran.txt", "2099Q1A");
    dir.write("setup.new", download);
    open();
    for (const char* command : {"download", "update"})
        EXPECT_EQ(statusof(post(command, {{command, "1"}})), 204) << command;
    EXPECT_EQ(fetchcalls(), 0);
    EXPECT_EQ(dir.read("setup.new"), download);
    EXPECT_FALSE(exists(dir.at("ran.txt")));
}

// With no newer release known the expired page has no release to name: it
// leads to the login page. Once the server names one, the page shows it.
TEST_F(SessionUpdate, TheExpiredPageWithoutANewerReleaseLeadsToTheLoginPage)
{
    dirdb::rdbtest::rdbsetup_t setup;
    setup.version = TOLVANE_PRODVER;
    serve(setup, "127.0.0.1");
    open();
    EXPECT_TRUE(locationof(get("sessionhtm")).ends_with("/quennick/documents/index.htm"));
    const std::string reply = get("../expired.htm");
    EXPECT_EQ(statusof(reply), 302) << reply;
    EXPECT_EQ(locationof(reply), pages() + "index.htm");

    setup.version = "2099Q1A";
    serve(setup, "127.0.0.1");
    open();
    EXPECT_TRUE(locationof(get("sessionhtm")).ends_with("/quennick/documents/expired.htm"));
    EXPECT_EQ(fieldsof(get("../expired.htm")).at("rversion"), "2099Q1A");
}

// With nothing fetched the install page has no release to offer: it leads
// to the login page, which says that none waits, logged in or not. Once a
// download waits, the page offers it.
TEST_F(SessionUpdate, TheInstallPageWithNothingFetchedSaysThatNoReleaseWaits)
{
    serve({}, "127.0.0.1");
    for (const bool loggedin : {false, true}) {
        SCOPED_TRACE(loggedin ? "logged in" : "before the login");
        if (loggedin)
            open();
        else
            ServedSession<session_t>::begin(session_t::st_seen);
        EXPECT_EQ(loginshown(get("../install.htm")), "LOGIN\r\nprodver=" TOLVANE_PRODVER "\r\n" + alerted(nonewrelease));
    }
    dir.write("setup.new", installer("ran.txt", "2099Q1A"));
    const std::string offer = get("../install.htm");
    EXPECT_EQ(statusof(offer), 200) << offer;
    EXPECT_EQ(fieldsof(offer).at("prodver"), TOLVANE_PRODVER);
}

// The installer files go to any browser; each whole GET is logged in
// "downloads.txt" beside the day's log, a HEAD or a ranged request is not.
TEST_F(SessionUpdate, InstallerFilesAreServedAndLogged)
{
    serve({}, "127.0.0.2");
    // Beside the day's log.
    const std::string downloads = tempfile("downloads.txt");
    const std::string daylog = daylogpath();
    std::filesystem::remove(downloads);
    std::filesystem::remove(daylog);
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    dir.write("setup", "INSTALLER");
    dir.write("setup.zip", "ARCHIVE");
    open();
    struct row_s {
        std::vector<std::string> args;
        std::string path;
        int status;
        std::string type;
        std::string body;
        std::string logged;
    } rows[] = {
        {{"-H", "Range: bytes=0-3"}, "setup.exe", 416, "", "", ""},
        {{"-I"}, "setup.zip", 200, "application/x-zip", "", ""},
        {{}, "setup.zip", 200, "application/x-zip", "ARCHIVE", "GET /quennick/documents/setup.zip (0 minutes)\r\n"},
        {{}, "setup.exe", 200, "application/x-winexe", "INSTALLER", "GET /quennick/documents/setup.exe (0 minutes)\r\n"},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.path + (r.args.empty() ? "" : " " + r.args[0]));
        const std::string before = read(downloads);
        const std::string reply = curl("../" + r.path, r.args);
        EXPECT_EQ(statusof(reply), r.status);
        EXPECT_EQ(bodyof(reply), r.body);
        if (!r.type.empty()) {
            EXPECT_NE(reply.find("content-type: " + r.type + "\r\n"), std::string::npos) << reply;
        }
        // The line follows the reply; the session serves one request at a
        // time, so once the next is answered it is written.
        get("../helpindex.htm");
        const std::string added = read(downloads).substr(before.size());
        if (r.logged.empty()) {
            EXPECT_EQ(added, "");
        } else {
            EXPECT_TRUE(added.ends_with(" info     %127.0.0.1   " + r.logged)) << added;
        }
    }
    std::filesystem::remove(dir.at("setup.zip"));
    EXPECT_EQ(statusof(curl("../setup.zip")), 404) << "a missing file says so";
    get("../helpindex.htm");
    EXPECT_NE(read(daylog).find("Download failed for: /quennick/documents/setup.zip\r\n"), std::string::npos);
}

// Help and enquiries.

// The server's reply, or the fixed texts, on the message page: a reply is
// text, never markup.
TEST_F(SessionUpdate, EnquiriesShowTheServersAnswer)
{
    struct row_s {
        std::optional<std::string> reply;
        bool fails;
        std::string message;
    } rows[] = {
        {std::nullopt, false, "Thank you. Your enquiry has been received."},
        {"", false,
         "Thank you for your question or suggestion.<br> We will review it and if necessary contact you by phone or "
         "email as soon as we can."},
        {"<script>alert(1)</script> \"ok\"", false, "&lt;script&gt;alert(1)&lt;/script&gt; &quot;ok&quot;"},
        {std::nullopt, true,
         "We are not able to process your submission.<br> Please check that the information you provided is complete "
         "and try submitting the message again later."},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.message);
        dirdb::rdbtest::rdbsetup_t setup;
        setup.enquiryreply = r.reply;
        serve(setup, "127.0.0.2");
        open();
        if (r.fails)
            server->setfault({dirdb::rdbtest::rf_failed, 21});
        const std::string reply = post("enquiry", {{"name", "Ann"},
                                                   {"phone", "4165550101"},
                                                   {"email", "ann@x.ca"},
                                                   {"subject", "lists"},
                                                   {"comment", "more please"}});
        EXPECT_EQ(statusof(reply), 200);
        EXPECT_EQ(bodyof(reply), "message=" + r.message + "\r\n");
    }
    const std::string taken = dir.read("srv/enquiries.txt");
    EXPECT_NE(taken.find("\tAnn\t4165550101\tann@x.ca\tlists\tmore please\n"), std::string::npos) << taken;
}

// A listings server that answers wrongly or never: the download and an
// enquiry are answered as when no server can be reached, once the listings
// client gives up on it, and the session serves on. One that let the
// download's deadline pass is left alone: the enquiry does not ask it.
TEST_F(SessionUpdate, ABadListingsServerIsAnsweredAsAnUnreachableOne)
{
    const auto walk = [&](const std::string& rdbport) {
        writesettings(rdbport, "127.0.0.1", port);
        site(updatesite);
        brm::asthread([] { dirdb::rdbclient_t::getrdbc().setrtimeo(brm::ms(1000)); });
        open();
        std::vector<std::string> replies = {
            post("download", {{"download", "1"}}),
            post("enquiry", {{"name", "Ann"}, {"email", "ann@x.ca"}, {"subject", "lists"}, {"comment", "more"}}),
            get("../helpindex.htm"),
        };
        end();
        return replies;
    };
    const std::vector<std::string> unreachable = walk(std::to_string(brm::freeport()));
    ASSERT_EQ(unreachable.size(), 3u);
    EXPECT_EQ(statusof(unreachable[0]), 302) << unreachable[0];
    EXPECT_NE(unreachable[1].find("We are not able to process your submission."), std::string::npos) << unreachable[1];
    EXPECT_EQ(statusof(unreachable[2]), 200) << unreachable[2];
    for (const brm::badrdb_e kind : brm::badrdbkinds) {
        SCOPED_TRACE(brm::nameof(kind));
        const bool leftalone = brm::outlastsdeadline(kind);
        brm::badrdbpeer_t peer(kind);
        ASSERT_TRUE(peer.ok());
        EXPECT_EQ(walk(peer.port()), unreachable);
        if (leftalone) {
            EXPECT_EQ(peer.requests(), 1) << "the download asked it, the enquiry did not";
        } else {
            EXPECT_GE(peer.requests(), 2) << "the download and the enquiry asked it";
        }
        EXPECT_FALSE(std::filesystem::exists(dir.at("setup.new"))) << "nothing downloaded";
    }
}

// A listings server whose replies trickle, a byte every half second, never
// lets a call's deadline pass by silence: the download's size and each of
// its blocks are bounded as a whole by the version query's ten seconds,
// not the read time-out of two minutes. The download, asked when the
// server turns so or while its first block comes, then ends, says that the
// server did not answer, and the server is left alone.
TEST_F(SessionUpdate, ADownloadThroughATricklingServerEndsAtItsBound)
{
    for (const bool midway : {false, true}) {
        SCOPED_TRACE(midway ? "turned while the first block comes" : "turned before the download");
        serve({}, "127.0.0.1");
        brm::rdbrelay_t relay(server->port());
        ASSERT_TRUE(relay.ok());
        writesettings(relay.port(), "127.0.0.1", port);
        site(updatesite);
        brm::asthread([] { dirdb::rdbclient_t::getrdbc().setrtimeo(brm::ms(120000)); });
        servepack(std::string(1'200'000, 'p'));
        open();
        if (midway)
            server->setfault({dirdb::rdbtest::rf_hold, 19});
        else
            relay.turn(brm::badrdb_e::slow);
        auto began = std::chrono::steady_clock::now();
        const std::string reply = post("download", {{"download", "1"}});
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(12)) << "the download page";
        if (midway) {
            EXPECT_EQ(loginshown(reply), "LOGIN\r\nprodver=" TOLVANE_PRODVER "\r\n" + alerted(downloadnotice));
            ASSERT_TRUE(server->awaitheld(30000)) << "the first block";
            relay.turn(brm::badrdb_e::slow);
            server->release();
            began = std::chrono::steady_clock::now();
            const auto deadline = began + std::chrono::seconds(30);
            while (served->getupdater().ishot() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15)) << "the block's call";
            ASSERT_FALSE(served->getupdater().ishot()) << "the download ended";
            EXPECT_EQ(loginshown(get("sessionhtm")),
                      "LOGIN\r\nprodver=" TOLVANE_PRODVER "\r\n" + alerted(downloadunanswered));
        } else {
            EXPECT_EQ(loginshown(reply), "LOGIN\r\nprodver=" TOLVANE_PRODVER "\r\n" + alerted(downloadunanswered));
        }
        const int asked = relay.requests();
        const std::string enquiry =
            post("enquiry", {{"name", "Ann"}, {"email", "ann@x.ca"}, {"subject", "lists"}, {"comment", "more"}});
        EXPECT_NE(enquiry.find("We are not able to process your submission."), std::string::npos) << enquiry;
        EXPECT_EQ(relay.requests(), asked) << "the server left alone was asked";
        EXPECT_FALSE(exists(dir.at("setup.new"))) << "nothing downloaded";
        end();
        server.reset();
        powered = false;
    }
}

TEST_F(SessionUpdate, HelpAndEnquiryForms)
{
    serve({}, "127.0.0.2");
    open();
    EXPECT_EQ(bodyof(get("../helpindex.htm")), "HELP [{prodver}]\r\n") << "sent as it is";
    EXPECT_EQ(bodyof(get("../inquire.htm")), "INQUIRE\r\nname=\r\nemail=\r\n") << "no stored settings";
    begin("ann", false, [](user_t& user) {
        brm::cgienv_t settings;
        settings.includepair(text("name"), text("Ann <Lee>"));
        ASSERT_TRUE(user.applysettings(settings));
    });
    EXPECT_EQ(bodyof(get("../inquire.htm")), "INQUIRE\r\nname=Ann &lt;Lee&gt;\r\nemail=\r\n");
}

} // namespace
} // namespace tolvane
