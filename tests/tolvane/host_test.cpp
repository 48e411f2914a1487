// Tests of the main program's host, running the real program as a child
// from a folder of its own (the program reads "tolvane.cfg" beside itself)
// with a runtime folder of its own (the lock and the socket "tolvane"):
// one copy at a time, the close request and other messages on the socket,
// the exit status of a start-up that fails, the bound on sessions and the
// phone service on the modem the settings name, all over the wire.
#include "support/modemsim.h"
#include "support/userhome.h"
#include "support/peerproc.h"
#include "support/webpeer.h"

#include "libdialer/phocli.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using namespace usertest;
using namespace std::chrono_literals;

// A client of the socket "tolvane" in a runtime folder.
class msgclient_t {
public:
    explicit msgclient_t(const std::string& runtime)
    {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string path = runtime + "/pipes/tolvane";
        path.copy(a.sun_path, sizeof a.sun_path - 1);
        // The host makes a new server end after each client: wait for it,
        // with a fresh socket for each attempt.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ||
                std::chrono::steady_clock::now() >= deadline)
                break;
            ::close(m_fd);
            std::this_thread::sleep_for(20ms);
        }
    }
    ~msgclient_t() { ::close(m_fd); }

    bool sendraw(const std::string& bytes) { return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()); }
    // The message's 8 bytes, wParam then lParam, each little-endian.
    bool send(uint32_t wparam, uint32_t lparam)
    {
        std::string m;
        for (const uint32_t v : {wparam, lparam})
            for (int i = 0; i < 4; ++i)
                m += char((v >> (8 * i)) & 0xFF);
        return sendraw(m);
    }
    // The answer's bytes, or what came before the socket closed or 10 s
    // passed; closed tells whether it closed.
    std::string recv(size_t want, bool& closed)
    {
        std::string got;
        closed = false;
        while (got.size() < want) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                break;
            char buf[64];
            const ssize_t n = ::recv(m_fd, buf, std::min(sizeof buf, want - got.size()), 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            got.append(buf, size_t(n));
        }
        return got;
    }

private:
    int m_fd = -1;
};

class HostProgram : public UserFixture {
protected:
    void SetUp() override
    {
        UserFixture::SetUp();
        // The main page, which a logged-in session answers (a page the site
        // lacks answers 404).
        dir.write("web/documents/dhtml/main.htm", "MAIN\r\n");
        dir.write("web/documents/dhtml/wait.htm", "WAIT\r\n");
        powerup();
        dir.mkdir("prog");
        dir.mkdir("run");
        std::filesystem::permissions(dir.at("run"), std::filesystem::perms::owner_all);
        const std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
        std::filesystem::copy_file(bin / "tolvane", dir.at("prog/tolvane"));
        for (const char* lib : {"libbrumel.so", "libdirdb.so", "libdialer.so"})
            std::filesystem::create_symlink(bin / lib, dir.at("prog/") + lib);
        std::filesystem::copy_file(dir.at("tolvane.web"), dir.at("prog/tolvane.web"));
        port = brm::freeport();
        writeconfig("   entry http\r\n   {\r\n      host=127.0.0.2&port=" + std::to_string(port) + "\r\n   }\r\n");
    }

    // The program's settings with the entries given, beside it and in its
    // base folder, which is the test's own: the users' stores are there,
    // in reach of the test's own user objects.
    void writeconfig(const std::string& entries)
    {
        const std::string text = "section main\r\n{\r\n   entry path\r\n   {\r\n      base=C:" + dir.at("base") +
                                 "&dba=C:" + dir.at("dba") + "&dbx=C:" + dir.at("dbx") +
                                 "\r\n   }\r\n   entry rdbcli\r\n   {\r\n      service=rdb&host=127.0.0.1&port=0\r\n   }\r\n" +
                                 entries + brm::siteentry("tolvane.web") + "}\r\n";
        dir.write("prog/tolvane.cfg", text);
        dir.write("base/tolvane.cfg", text);
    }

    // Without a display the browser is not opened; with one, a recording
    // "xdg-open" comes first on PATH.
    std::unique_ptr<brm::peerproc_t> start(bool display = false)
    {
        std::vector<std::string> argv{"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                      "XDG_RUNTIME_DIR=" + dir.at("run")};
        if (display) {
            dir.mkdir("opener");
            dir.write("opener/xdg-open", "#!/bin/sh\necho \"$@\" >> " + dir.at("opened") + "\n");
            std::filesystem::permissions(dir.at("opener/xdg-open"), std::filesystem::perms::owner_all);
            argv.push_back("DISPLAY=:99");
            argv.push_back("PATH=" + dir.at("opener") + ":/usr/bin:/bin");
        }
        argv.push_back(dir.at("prog/tolvane"));
        return std::make_unique<brm::peerproc_t>(argv);
    }
    std::string opened() const
    {
        std::ifstream in(dir.at("opened"));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Waits up to 30 s for the recording opener to have been called n times.
    bool awaitopened(size_t n)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (std::string got = opened(); std::count(got.begin(), got.end(), '\n') < std::ptrdiff_t(n);
             got = opened()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    std::string url() const { return "http://127.0.0.2:" + std::to_string(port) + "/"; }
    std::string address() const { return "Tolvane is at " + url(); }

    // The menu's quit on the socket; true once the program has ended with
    // status 0.
    bool quit(brm::peerproc_t& prog)
    {
        msgclient_t client(dir.at("run"));
        return client.send(40007, 0x204) && prog.drain(60s) && prog.status() == 0;
    }
    // One request from 127.0.0.1 on a connection of its own, with the
    // cookie when one is given; the reply up to the close.
    std::string ask(const std::string& method, const std::string& path, const std::string& cookie = "",
                    const std::string& body = "")
    {
        return brm::askprogram(port, method, path, cookie, body);
    }
    // A new session's cookie ("name=value"), empty when the reply set none.
    std::string newsession()
    {
        std::smatch found;
        const std::string reply = ask("GET", "/");
        return std::regex_search(reply, found, std::regex("\r\nset-cookie: ([0-9A-F]{8}=[0-9A-F]{48});", std::regex::icase))
                   ? found[1].str()
                   : std::string();
    }
    // The session's user registered and logged in, the way a browser comes
    // to the login; the login's reply. The cookie becomes the one the login
    // renewed.
    std::string login(std::string& cookie, const std::string& user)
    {
        ask("GET", "/quennick/documents/sessionhtm", cookie);
        const std::string reply = ask("POST", "/quennick/documents/dhtml/dologin", cookie,
                                      "user=" + user + "&passwd=pw1&project=&register=on");
        std::smatch found;
        if (std::regex_search(reply, found, std::regex("\r\nset-cookie: ([0-9A-F]{8}=[0-9A-F]{48});", std::regex::icase)))
            cookie = found[1].str();
        return reply;
    }
    // Whether the reply sends the browser on to the page.
    static bool sendsto(const std::string& reply, const std::string& page)
    {
        return std::regex_search(reply, std::regex("\r\nlocation: [^\r]*/" + page + "\r\n", std::regex::icase));
    }

    int port = 0;
};

TEST_F(HostProgram, OneCopyAtATimeAndTheCloseRequestEndsIt)
{
    auto first = start();
    ASSERT_TRUE(first->awaitoutput(address(), 60s)) << first->output();

    auto second = start();
    ASSERT_TRUE(second->drain(30s));
    EXPECT_EQ(second->status(), 0);
    EXPECT_EQ(second->output(), "") << "a second copy says nothing";

    msgclient_t client(dir.at("run"));
    ASSERT_TRUE(client.send(0, 18));
    bool closed = false;
    EXPECT_EQ(client.recv(4, closed), std::string(4, '\0'));
    ASSERT_TRUE(first->drain(60s));
    EXPECT_EQ(first->status(), 0);

    auto third = start();
    EXPECT_TRUE(third->awaitoutput(address(), 60s)) << "the lock is free again";
    EXPECT_TRUE(quit(*third)) << third->output();
}

TEST_F(HostProgram, MessagesThatAskNothingChangeNothing)
{
    auto prog = start();
    ASSERT_TRUE(prog->awaitoutput(address(), 60s)) << prog->output();
    {
        msgclient_t partial(dir.at("run"));
        ASSERT_TRUE(partial.sendraw(std::string(5, '\x12')));
        bool closed = false;
        EXPECT_EQ(partial.recv(4, closed), "");
        EXPECT_TRUE(closed) << "an incomplete message ends its connection";
    }
    msgclient_t client(dir.at("run"));
    ASSERT_TRUE(client.send(0, 17));
    bool closed = false;
    EXPECT_EQ(client.recv(4, closed), std::string(4, '\0'));
    brm::rawconn_t web("127.0.0.1", port, "127.0.0.2");
    EXPECT_TRUE(web.ok()) << "still listening";
    EXPECT_FALSE(prog->drain(100ms)) << "still running";
    ASSERT_TRUE(client.send(0, 18));
    EXPECT_EQ(client.recv(4, closed), std::string(4, '\0'));
    ASSERT_TRUE(prog->drain(60s));
    EXPECT_EQ(prog->status(), 0);
}

TEST_F(HostProgram, AHangUpOrTheMenusRestartStartsAgainOnTheSettingsReadAgain)
{
    struct case_s {
        bool bysignal;
        const char* why;
    };
    const case_s cases[] = {
        {true, "SIGHUP"},
        {false, "the menu's restart on the socket"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.why);
        std::error_code ec;
        std::filesystem::remove(dir.at("opened"), ec);
        const int rph = brm::freeport();
        const auto settings = [&](int rphsvr) {
            writeconfig("   entry http\r\n   {\r\n      host=127.0.0.2&port=" + std::to_string(port) +
                        "&rphsvr=" + std::to_string(rphsvr) + "\r\n   }\r\n   entry rphsvr\r\n   {\r\n      port=" +
                        std::to_string(rph) + "&service=rph&host=127.0.0.1\r\n   }\r\n");
        };
        settings(1);
        auto prog = start(true);
        ASSERT_TRUE(prog->awaitoutput(address(), 60s)) << prog->output();
        ASSERT_TRUE(awaitopened(1));
        EXPECT_EQ(opened(), url() + "\n");
        EXPECT_TRUE(brm::rawconn_t("127.0.0.1", rph).ok()) << "the phone service listens";
        // A restart reads the settings again: the new port is served, and
        // the phone service is off.
        const int first = port;
        port = brm::freeport();
        settings(0);
        if (c.bysignal) {
            ASSERT_EQ(::kill(prog->pid(), SIGHUP), 0);
        } else {
            msgclient_t client(dir.at("run"));
            ASSERT_TRUE(client.send(40005, 0x204));
            bool closed = false;
            EXPECT_EQ(client.recv(4, closed), std::string(4, '\0')) << "answered once restarted";
        }
        EXPECT_TRUE(prog->awaitoutput(address(), 60s)) << prog->output();
        ASSERT_TRUE(awaitopened(2));
        EXPECT_EQ(opened(), "http://127.0.0.2:" + std::to_string(first) + "/\n" + url() + "\n");
        EXPECT_FALSE(brm::rawconn_t("127.0.0.1", rph).ok()) << "the phone service stopped";
        EXPECT_FALSE(prog->drain(100ms)) << "still running";
        ASSERT_EQ(::kill(prog->pid(), SIGQUIT), 0);
        ASSERT_TRUE(prog->drain(60s));
        EXPECT_EQ(prog->status(), 0) << "SIGQUIT ends it in order";
    }
}

// Whoever started the program may stop reading what it prints (the
// installer that launched it has ended): a restart, which prints the
// address again, still serves the new port, and the program quits in
// order.
TEST_F(HostProgram, ARestartGoesOnWhenNoOneReadsWhatItPrints)
{
    auto prog = start();
    ASSERT_TRUE(prog->awaitoutput(address(), 60s)) << prog->output();
    prog->closeoutput();
    port = brm::freeport();
    writeconfig("   entry http\r\n   {\r\n      host=127.0.0.2&port=" + std::to_string(port) + "\r\n   }\r\n");
    ASSERT_EQ(::kill(prog->pid(), SIGHUP), 0);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!brm::rawconn_t("127.0.0.1", port, "127.0.0.2").ok() && !prog->drain(20ms) &&
           std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_TRUE(brm::rawconn_t("127.0.0.1", port, "127.0.0.2").ok()) << "the new port is served";
    // The host prints the new address before it takes the next message.
    EXPECT_TRUE(quit(*prog)) << "ended with status " << prog->status();
}

TEST_F(HostProgram, AStartThatFailsEndsWithStatusOne)
{
    struct case_s {
        bool porttaken;
        bool withhttp;
        const char* why;
    };
    const case_s cases[] = {
        {true, true, "the port is in use"},
        {false, false, "no entry http"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.why);
        if (!c.withhttp)
            writeconfig("");
        const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
        if (c.porttaken) {
            ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            ASSERT_EQ(::listen(holder, 1), 0);
        }
        auto prog = start();
        ASSERT_TRUE(prog->drain(60s));
        ::close(holder);
        EXPECT_EQ(prog->status(), 1);
        EXPECT_NE(prog->output().find("Tolvane: Unable to start the program."), std::string::npos) << prog->output();
    }
}

TEST_F(HostProgram, TheCloseRequestEndsALoggedInSessionThatSavesItsFilterForm)
{
    auto prog = start();
    ASSERT_TRUE(prog->awaitoutput(address(), 60s)) << prog->output();
    std::string cookie = newsession();
    ASSERT_NE(cookie, "");
    const std::string in = login(cookie, "ann");
    ASSERT_TRUE(sendsto(in, "setup.htm")) << in;
    const std::string filtered =
        ask("POST", "/quennick/documents/dhtml/dofilter", cookie, "field=1&value=Tremblay&regexp=1");
    ASSERT_EQ(filtered.rfind("HTTP/1.1 302 ", 0), 0u) << filtered;

    msgclient_t client(dir.at("run"));
    ASSERT_TRUE(client.send(0, 18));
    bool closed = false;
    EXPECT_EQ(client.recv(4, closed), std::string(4, '\0'));
    ASSERT_TRUE(prog->drain(60s));
    EXPECT_EQ(prog->status(), 0);
    // Only the logout of the shut-down writes the form to the user's store.
    brm::asthread([&] {
        user_t user;
        ASSERT_TRUE(user.login(request(false, "ann", "", "pw1")));
        brm::cgienv_t form;
        ASSERT_TRUE(user.getfilterform(form));
        EXPECT_EQ(plain(form.getvalueof(text("field"))), "1");
        EXPECT_EQ(plain(form.getvalueof(text("value"))), "Tremblay");
        EXPECT_TRUE(form.hasname(text("regexp")));
        user.logout();
    });
}

TEST_F(HostProgram, TwoSessionsAtMostAndNoneTakenFromALoggedInUser)
{
    writeconfig("   entry http\r\n   {\r\n      host=127.0.0.2&port=" + std::to_string(port) + "&sessions=2\r\n   }\r\n");
    auto prog = start();
    ASSERT_TRUE(prog->awaitoutput(address(), 60s)) << prog->output();
    const std::string tasks = "/proc/" + std::to_string(prog->pid()) + "/task";
    const auto threads = [&] {
        const std::filesystem::directory_iterator all(tasks);
        return std::distance(std::filesystem::begin(all), std::filesystem::end(all));
    };
    std::vector<std::string> cookies;
    std::ptrdiff_t withtwo = 0;
    for (int i = 0; i < 40; ++i) {
        cookies.push_back(newsession());
        ASSERT_NE(cookies.back(), "") << i;
        if (i == 1)
            withtwo = threads();
    }
    EXPECT_LE(threads(), withtwo) << "no more session threads than two sessions have";

    for (const auto& [i, user] : {std::pair{38, "ann"}, std::pair{39, "bob"}}) {
        const std::string in = login(cookies[size_t(i)], user);
        ASSERT_TRUE(sendsto(in, "setup.htm")) << in;
    }
    const std::string refused = ask("GET", "/");
    EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << "every session has a user: " << refused;
    for (const int i : {38, 39}) {
        const std::string reply = ask("GET", "/quennick/documents/dhtml/mainhtm", cookies[size_t(i)]);
        EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << "still logged in: " << reply;
    }
    EXPECT_TRUE(quit(*prog)) << prog->output();
}

TEST_F(HostProgram, ThePhoneServiceFindsTheModemThatCom1Names)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string line = ::ptsname(master);
    {
        brm::modemsim_t sim(master);
        struct case_s {
            bool named;
            const char* why;
        };
        const case_s cases[] = {
            {true, "com1 names the modem's line"},
            {false, "no entry ports"},
        };
        for (const case_s& c : cases) {
            SCOPED_TRACE(c.why);
            sim.clearlog();
            const int rph = brm::freeport();
            writeconfig("   entry http\r\n   {\r\n      host=127.0.0.2&port=" + std::to_string(port) +
                        "&rphsvr=1\r\n   }\r\n   entry rphsvr\r\n   {\r\n      port=" + std::to_string(rph) +
                        "&service=rph&host=127.0.0.1\r\n   }\r\n" +
                        (c.named ? "   entry ports\r\n   {\r\n      com1=" + line + "\r\n   }\r\n" : ""));
            auto prog = start();
            ASSERT_TRUE(prog->awaitoutput(address(), 60s)) << prog->output();
            brm::asthread([&] {
                brm::config_t cfg;
                cfg.addsection(text("main"), false);
                cfg.addentry(text("main"), text("rphcli"), text("service=rph&host=127.0.0.1&port=" + std::to_string(rph)),
                             true);
                dialer::rphclient_t phone;
                ASSERT_TRUE(phone.powerup(cfg));
                ASSERT_TRUE(phone.setlocal(false)) << "the program's phone service answers";
                phone.setdevinfo(1, brm::vector_t());
                EXPECT_TRUE(phone.setenv(dirdb::lcadata_t(), brm::cgienv_t(), true));
                EXPECT_EQ(phone.hassupdev(), c.named);
                EXPECT_EQ(plain(phone.getdevname()).rfind("LINE #0", 0) == 0, c.named) << plain(phone.getdevname());
                phone.powerdown();
            });
            EXPECT_EQ(sim.log().find("AT") != std::string::npos, c.named) << "the program speaks to the modem";
            EXPECT_TRUE(quit(*prog)) << prog->output();
        }
    }
    ::close(master);
}

// The shipped settings: the installer's layout byte for byte (CR LF, tabs,
// the entries and their items in order), the serial ports of a Linux
// machine after them, and read back into the same entries.
TEST(HostShippedSettings, TheLayoutIsByteExactAndReadsBack)
{
    struct entry_s {
        std::string name;
        std::vector<std::string> items;
    };
    const entry_s entries[] = {
        {"ldev", {"&ndevs=4"}},
        {"site", {"file=tolvane.web"}},
        {"advert", {"file=adverts.web"}},
        {"http", {"port=8080", "&service=http", "&host=127.0.0.1", "&rdbsvr=0", "&rphsvr=0", "&servers=48", "&heldmb=64"}},
        {"rdbsvr", {"port=2005", "&service=rdb", "&host=127.0.0.1"}},
        {"rphsvr", {"port=2006", "&service=rph", "&host=127.0.0.1"}},
        {"rdbcli", {"port=2005", "&service=rdb", "&host=127.0.0.1"}},
        {"rphcli", {"port=2006", "&service=rph", "&host=127.0.0.1"}},
        {"demo", {"enable=0", "&phones="}},
        {"path", {"base=", "&dba=", "&dbx="}},
        {"ports", {"com1=/dev/ttyACM0", "&com2=/dev/ttyS0"}},
    };
    const std::string file = std::string(BRM_SOURCE_DIR) + "/tolvane/tolvane.cfg";
    std::ifstream in(file, std::ios::binary);
    const std::string got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string first = "//quennick webserver config\r\n";
    ASSERT_EQ(got.substr(0, first.size()), first);
    const size_t second = got.find("\r\n", first.size());
    ASSERT_NE(second, std::string::npos);
    ASSERT_EQ(got.substr(first.size(), 2), "//") << "the second line is a comment too";
    std::string want = got.substr(0, second + 2) + "\r\nsection main\r\n{\r\n";
    for (const entry_s& e : entries) {
        if (&e != entries)
            want += "\r\n";
        want += "\tentry " + e.name + "\r\n\t{\r\n";
        for (const std::string& item : e.items)
            want += "\t\t" + item + "\r\n";
        want += "\t}\r\n";
    }
    want += "}\r\n\r\n";
    EXPECT_EQ(got, want);

    brm::asthread([&] {
        brm::config_t cfg;
        cfg.reset();
        ASSERT_TRUE(cfg.loadfrom(brm::file_t(brm::path_t(text("C:" BRM_SOURCE_DIR "/tolvane"), true), text("tolvane.cfg"))));
        EXPECT_EQ(cfg.getnentries(text("main")), std::size(entries));
        for (const entry_s& e : entries) {
            SCOPED_TRACE(e.name);
            brm::map_t items;
            ASSERT_TRUE(cfg.getentmap(text("main"), text(e.name), text("="), text("&"), false, items));
            EXPECT_EQ(items.getkeycount(), e.items.size());
            for (const std::string& item : e.items) {
                const size_t from = item[0] == '&' ? 1 : 0, eq = item.find('=');
                brm::string_t value;
                EXPECT_TRUE(brm::config_t::getmapitem(text(item.substr(from, eq - from)), items, value)) << item;
                EXPECT_EQ(plain(value), item.substr(eq + 1)) << item;
            }
        }
    });
}

} // namespace
} // namespace tolvane
