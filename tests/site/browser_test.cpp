// The site's pages in headless Chromium, served by a browser session on the
// built depot through the stand-in service: a user's road from the session
// page through login, settings, a search, the results, a record, a basket,
// the diary and the call reports, each page loaded as the browser loads it.
// Every page is checked for placeholders left in its DOM, console messages,
// files the session could not serve, and the style sheet applied (a pixel
// of its screenshot); the screenshots stay in the build's artefacts folder.
#include "tolvane/session.h"

#include "support/browser.h"
#include "support/homeservice.h"
#include "support/webpeer.h"
#include "support/sessionpages.h"

#include "lstwks.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

using namespace usertest;
namespace fs = std::filesystem;

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The colour of one pixel of a PNG screenshot (8-bit RGB or RGBA, not
// interlaced); empty when the file is not such a PNG.
std::vector<uint8_t> pixelof(const std::string& png, uint32_t x, uint32_t y)
{
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
               uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
    };
    if (png.compare(0, 8, "\x89PNG\r\n\x1A\n") != 0)
        return {};
    uint32_t width = 0, height = 0, channels = 0;
    std::string packed;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t n = be32(at);
        const std::string type = png.substr(at + 4, 4);
        if (type == "IHDR") {
            width = be32(at + 8);
            height = be32(at + 12);
            channels = png[at + 17] == 6 ? 4 : png[at + 17] == 2 ? 3 : 0;
            if (png[at + 16] != 8 || png[at + 20] != 0)
                return {};
        } else if (type == "IDAT") {
            packed += png.substr(at + 8, n);
        }
        at += 12 + n;
    }
    if (channels == 0 || x >= width || y >= height)
        return {};
    const size_t stride = size_t(width) * channels;
    std::vector<uint8_t> raw((stride + 1) * height);
    uLongf size = uLongf(raw.size());
    if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(packed.data()), uLong(packed.size())) != Z_OK)
        return {};
    // Undo the row filters up to the row asked for.
    std::vector<uint8_t> prev(stride, 0), row(stride);
    for (uint32_t r = 0; r <= y; ++r) {
        const uint8_t* in = &raw[r * (stride + 1)];
        for (size_t i = 0; i < stride; ++i) {
            const int a = i >= channels ? row[i - channels] : 0, b = prev[i], c = i >= channels ? prev[i - channels] : 0;
            int p = 0;
            switch (in[0]) {
            case 1: p = a; break;
            case 2: p = b; break;
            case 3: p = (a + b) / 2; break;
            case 4: {
                const int e = a + b - c, pa = std::abs(e - a), pb = std::abs(e - b), pc = std::abs(e - c);
                p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default: break;
            }
            row[i] = uint8_t(in[1 + i] + p);
        }
        prev = row;
    }
    return {row[x * channels], row[x * channels + 1], row[x * channels + 2]};
}

// The slate of the title band, set by the style sheet alone.
const std::vector<uint8_t> band = {0x3B, 0x55, 0x70};

// One page of the road: what happens before it, its address, what its DOM
// must show, and whether it carries the title band.
struct page_s {
    const char* name;
    std::function<void()> before;
    std::function<std::string()> url;
    std::vector<std::string> holds;
    bool banded;
    // A timer of the page asks for a page again (the wait page, the
    // status poll), whose loads the browser's close may cut.
    bool timed = false;
};

class SiteBrowser : public ServedSession<session_t> {
protected:
    void SetUp() override
    {
        if (!brm::hasbrowser())
            GTEST_SKIP() << "chromium is not installed (.ci/deps installs it)";
        ServedSession<session_t>::SetUp();
        // The day's log in a temporary folder of the test's own: other
        // programs on the machine write theirs to the shared one.
        const char* tmp = std::getenv("TMPDIR");
        savedtmp = tmp ? tmp : "";
        dir.mkdir("tmp");
        setenv("TMPDIR", dir.at("tmp").c_str(), 1);
        fs::copy_file(BRM_SITE_DEPOT, dir.at("tolvane.web"));
        // The advert frame's images come from the advert depot built beside
        // the site's.
        fs::copy_file(fs::path(BRM_SITE_DEPOT).parent_path() / "adverts.web", dir.at("adverts.web"));
        withadverts();
        std::error_code ec;
        fs::create_directories(BRM_ARTEFACTS_DIR, ec);
    }
    void TearDown() override
    {
        ServedSession<session_t>::TearDown();
        if (savedtmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", savedtmp.c_str(), 1);
    }
    // The copies of the settings given entry "advert", which names that
    // depot; writesettings leaves it out.
    void withadverts(std::initializer_list<const char*> copies = {"tolvane.cfg"})
    {
        for (const char* copy : copies) {
            const std::string settings = dir.read(copy);
            dir.write(copy, settings.substr(0, settings.rfind('}')) +
                                "   entry advert\r\n   {\r\n      file=adverts.web\r\n   }\r\n}\r\n");
        }
    }
    // A new session with "ann" registered and logged in.
    void loggedin()
    {
        powerup();
        begin(session_t::st_seen);
        ASSERT_EQ(location(post("dhtml/dologin", "user=ann&passwd=pw&project=&register=1")), pages() + "setup.htm");
    }
    // The address of a page of the site.
    std::function<std::string()> at(const std::string& page)
    {
        return [this, page] { return pages() + page; };
    }
    static void none() {}
    std::string post(const std::string& page, const std::string& body)
    {
        return curl("POST", "/quennick/documents/" + page, {}, body);
    }
    std::string get(const std::string& page) { return curl("GET", "/quennick/documents/" + page); }
    // Polls the status page until the run is over.
    bool awaitdone()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // A pause between polls leaves the processor to the run it waits on.
        while (std::chrono::steady_clock::now() < deadline) {
            if (bodyof(get("dhtml/statusdata")).find("data-done=\"1\"") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Loads each page in a browser of its own and checks what it shows.
    void walk(const std::vector<page_s>& road)
    {
        clearlog();
        bool aftertimed = false;
        for (const page_s& p : road) {
            SCOPED_TRACE(p.name);
            p.before();
            if (HasFatalFailure())
                return;
            const std::string shot = std::string(BRM_ARTEFACTS_DIR) + "/" + p.name + ".png";
            const brm::peerrun_s run = brm::runbrowser(dir.at(std::string("profile-") + p.name),
                                                       {"--dump-dom", "--screenshot=" + shot, "--window-size=1024,768",
                                                        "--enable-logging=stderr", "--v=0"},
                                                       p.url());
            const std::string dom = brm::domof(run);
            ASSERT_FALSE(dom.empty()) << run.out;
            for (const char* bracket : {"[(", ")]", "[{", "}]"})
                EXPECT_EQ(dom.find(bracket), std::string::npos) << bracket << " left in " << shot;
            for (const std::string& h : p.holds)
                EXPECT_NE(dom.find(h), std::string::npos) << h << " is not shown; see " << shot << "\n" << dom;
            EXPECT_EQ(run.out.find("CONSOLE"), std::string::npos) << run.out;
            if (p.banded) {
                EXPECT_EQ(pixelof(contents(shot), 4, 4), band) << "the style sheet is not applied; see " << shot;
            }
            // A cut request may be logged once the next page has begun.
            EXPECT_EQ(failedrequests(p.timed || aftertimed), "") << "see " << shot;
            aftertimed = p.timed;
            clearlog();
        }
    }
    // The lines of the day's log naming a request that failed, but for the
    // requests the browser drops when it closes straight after the page:
    // its own request of the icon, the main frame's ask for the line while it
    // shows none (made as soon as a page loads), and, after a timed page, what its timer
    // asks again (the progress page's poll of the status, the wait page's
    // request of the main frame) with the style sheet and script that page
    // loads. Each is checked on its own.
    std::string failedrequests(bool timed)
    {
        static const char* const dropped[] = {"Failed Request: GET /favicon.ico",
                                              "Failed Request: GET /quennick/documents/dhtml/busydhtm"};
        static const char* const repeated[] = {"Failed Request: GET /quennick/documents/dhtml/statusdata",
                                               "Failed Request: GET /quennick/documents/dhtml/mainhtm",
                                               "Failed Request: GET /quennick/documents/css/tolvane.css",
                                               "Failed Request: GET /quennick/documents/scripts/tolvane.js"};
        const auto names = [](const std::string& line, const auto& list) {
            return std::any_of(std::begin(list), std::end(list),
                               [&](const char* d) { return line.find(d) != std::string::npos; });
        };
        std::string failed, line;
        std::istringstream in(daylog());
        while (std::getline(in, line))
            if (line.find("Failed Request") != std::string::npos && !names(line, dropped) &&
                !(timed && names(line, repeated)))
                failed += line + "\n";
        return failed;
    }

    const lstgen::family_t family{"on", "on", "905", "bus"};
    std::string savedtmp;
};

TEST_F(SiteBrowser, TheRoadFromLoginToTheResults)
{
    bool written = false;
    brm::asthread([&] { written = lstgen::writefamily(folder("dba"), family, 7001, 4000, lstgen::options_t()); });
    ASSERT_TRUE(written);
    powerup();
    begin(0);
    walk({
        {"login", none, [this] { return "http://127.0.0.1:" + port + "/"; }, {"name=\"passwd\"", "Log in"}, true},
        {"settings",
         [&] { ASSERT_EQ(statusof(post("dhtml/dologin", "user=ann&passwd=pw&project=&register=1")), 302); },
         at("setup.htm"), {"value=\"tzest\"", "checked"}, true},
        {"wait",
         [&] {
             ASSERT_EQ(statusof(post("dhtml/startup", "firstname=Ann&lastname=Lee&npanxx=905555&timezone=tzest&"
                                                      "dlocal=on&dlongd=on&bias=0")),
                       302);
         },
         at("dhtml/mainhtm"), {"Starting your session"}, true, true},
        {"main", none, at("mainindex.htm"), {"dhtml/mainhtm"}, true, true},
        {"frame", none, at("dhtml/mainhtm"), {"Modem:", "name=\"content\""}, true},
        {"search", none, at("dhtml/searchhtm0"), {"Qu\xC3\xA9" "bec", "value=\".*\"", "Ontario (Toronto)"}, true},
        {"listings", none, at("dhtml/countlist"), {"Listings: 4000"}, false},
        {"progress",
         [&] {
             ASSERT_EQ(statusof(post("dhtml/search", "name=.*&limit=5000")), 302);
             ASSERT_EQ(statusof(post("dhtml/searchctl", "pause=1")), 302);
         },
         at("dhtml/pausehtm"), {"The search is <b>", "records found so far", "name=\"resume\""}, true, true},
        {"status", none, at("dhtml/statusdata"), {"data-done=\"0\"", "data-next=\"resulthtm\""}, false, true},
        {"result",
         [&] {
             ASSERT_EQ(statusof(post("dhtml/searchctl", "resume=1")), 302);
             ASSERT_TRUE(awaitdone());
         },
         at("dhtml/resulthtm"), {"Page 1 of ", "click to mark", "../images/phone.gif"}, true},
    });
}

// The diary and the reports, for a user logged in.
class SiteBrowserPages : public SiteBrowser {};

TEST_F(SiteBrowserPages, TheDiaryAndTheReports)
{
    loggedin();
    walk({
        {"calendar", none, at("dhtml/calendar.htm"), {"name=\"year\""}, true},
        {"newevent", none, at("dhtml/newdevent?diary=&day=5&month=3&year=2031"), {"05-Mar-2031 00:00:00"}, false},
        {"diary",
         [&] {
             ASSERT_EQ(statusof(post("dhtml/adddevent", "dname=&etime=05-Mar-2031+09%3A30%3A00&elabel=Call+%3Cback%3E"
                                                        "&etext=%22%3E%3Cscript%3Ex%3C%2Fscript%3E")),
                       200);
         },
         at("dhtml/diaryhtm"), {"<th class=\"month\">Mar</th>", "class=\"busy\""}, false},
        {"dayevents", none, at("dhtml/eventshtm?diary=ann&day=5&month=3&year=2031"),
         {"Call &lt;back&gt;", "\"&gt;&lt;script&gt;x&lt;/script&gt;"}, false},
        {"event", none, at("dhtml/eventhtm"), {"name=\"period\""}, true},
        {"report", none, at("dhtml/reporthtm"), {"Time cards of ann"}, true},
    });
}

// The menu, the filter form, the pages that are files of the site, and
// the fixed addresses outside its folder.
class SiteBrowserPlain : public SiteBrowser {};

TEST_F(SiteBrowserPlain, TheMenuFilterPlainPagesAndFixedAddresses)
{
    loggedin();
    walk({
        {"menubar", none, at("menubar.htm"), {"dhtml/searchhtm0"}, false},
        {"filter", none, at("dhtml/filter.htm"), {"name=\"mismatch\""}, true},
        {"help", none, at("helpindex.htm"), {"Working through the results"}, true},
        {"broadcast", none, at("broadcast.htm"), {"name=\"audiofile\""}, true},
        {"eexport", none, at("eexport.htm"), {"name=\"passphrase\""}, true},
        {"eimport", none, at("eimport.htm"), {"name=\"filename\""}, true},
        {"rexport", none, at("rexport.htm"), {"name=\"passphrase\""}, true},
        {"rimport", none, at("rimport.htm"), {"name=\"filename\""}, true},
        {"privacy", none, at("privacy.htm"), {"stay in your project"}, true},
        {"partners", none, at("partners.htm"), {"partners"}, true},
        {"gopage", none, at("gopage.htm"), {"Choose where to go"}, false},
    });
    // The fixed addresses outside the site folder answer their files.
    const struct {
        const char* uri;
        const char* file;
    } bare[] = {
        {"/favicon.ico", "images/favicon.ico"},
        {"/robots.txt", "default/robots.txt"},
        {"/tolvanepad.xml", "default/tolvanepad.xml"},
        {"/tolvaneicon.gif", "default/images/tolvaneicon.gif"},
    };
    for (const auto& b : bare) {
        const std::string reply = curl("GET", b.uri);
        EXPECT_EQ(statusof(reply), 200) << b.uri;
        EXPECT_TRUE(bodyof(reply) == contents(BRM_SOURCE_DIR "/site/documents/" + std::string(b.file))) << b.uri;
    }
}

// The update pages in the browser, and the login page that a failed
// download or update leads to: at its own address, where its style sheet
// and script resolve, with the notice. (That page's alert would hold a
// headless browser's load, so it is read as the browser gets it.) The
// listings server names a newer release but serves no download, so the
// download cannot start; the install page is shown while a download
// waits; with no installer in the home folder the update cannot run, and
// the install page leads to the login page, which says so.
TEST_F(SiteBrowserPlain, TheUpdatePagesAndTheirNotices)
{
    startserver("2099Q1A");
    // The update runs only for a browser on the program's own machine.
    writesettings(server->port(), "127.0.0.1", port + "&hosts=tolvane.lan");
    withadverts();
    loggedin();
    walk({
        {"expired", none, at("expired.htm"), {"name=\"nodownload\"", "release 2099Q1A is available"}, true},
        {"install", [&] { dir.write("setup.new", "a download"); }, at("install.htm"), {"name=\"noupdate\""}, true},
    });
    fs::remove(dir.at("setup.new"));
    const struct {
        const char* command;
        const char* notice;
    } failed[] = {
        {"download", "Unable to download from the server. Update will be skipped for this session."},
        {"update", "Unable to run the setup program. Update will be skipped for this session."},
        {"install.htm", "No new release waits to be installed."},
    };
    for (const auto& f : failed) {
        SCOPED_TRACE(f.command);
        const std::string command = f.command;
        const bool offer = command.ends_with(".htm");
        ASSERT_EQ(location(offer ? get(command) : post("dhtml/" + command, command + "=1")), pages() + "index.htm");
        const std::string page = bodyof(get("index.htm"));
        EXPECT_NE(page.find(f.notice), std::string::npos) << page;
        EXPECT_NE(page.find("name=\"passwd\""), std::string::npos) << page;
    }
}

// A browser left in the application while its session ends: its user
// logs in from another browser of the machine, or the session is let go
// idle. The next click in the old window lands on the login page, which
// fills the whole window and says why, and a login there starts the
// application in the whole window, not inside the old one.
class SiteBrowserEnded : public SiteBrowser {
protected:
    // The real service of the home on its own port, its web host 127.0.0.2.
    void startservice(machineservice_t& service)
    {
        writesettings("0", "127.0.0.2", service.port());
        // The service reads the base folder's copy.
        withadverts({"tolvane.cfg", "base/tolvane.cfg"});
        powerup();
        service.start(folder(""));
    }
};

TEST_F(SiteBrowserEnded, TheNextClickLandsOnAWholeWindowLoginPageThatSaysWhy)
{
    machineservice_t service;
    startservice(service);
    const std::string documents = machineservice_t::documents;
    // How the session ends, by requests of other browsers of its machine.
    struct row_s {
        const char* what;
        std::function<void(const std::string& user)> end;
        std::string said;
    } rows[] = {
        {"a login from another browser",
         [&](const std::string& user) {
             EXPECT_EQ(location(service.login("user=" + user + "&passwd=pw&project=")), service.site("setup.htm"));
         },
         "Your session ended: your account was logged in from another browser of this machine."},
        {"let go idle",
         [&](const std::string&) { EXPECT_EQ(statusof(service.letgoidle()), 302) << "another browser's first request"; },
         "Your session ended: it had been idle too long."},
    };
    int n = 0;
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string user = "fay" + std::to_string(++n);
        brm::peerproc_t browser({"/usr/bin/python3", BRM_SOURCE_DIR "/tests/site/framed.py",
                                 "http://127.0.0.2:" + service.port() + "/",
                                 dir.at("profile-ended" + std::to_string(n)), user, "pw"},
                                true);
        ASSERT_TRUE(browser.started());
        const bool ready = browser.awaitoutput("READY\n", std::chrono::seconds(240));
        EXPECT_TRUE(ready) << browser.output();
        if (ready)
            r.end(user);
        browser.closeinput();
        EXPECT_TRUE(browser.drain(std::chrono::seconds(120))) << browser.output();
        EXPECT_EQ(browser.status(), 0) << browser.output();
        const std::string out = browser.output();
        for (const std::string& line : {"top " + documents + "index.htm\n", std::string("frames 0\n"),
                                        "said " + r.said + "\n", "after " + documents + "setup.htm 0\n"})
            EXPECT_NE(out.find(line), std::string::npos) << line << "is not what the browser saw:\n" << out;
        EXPECT_EQ(out.find("console"), std::string::npos) << out;
    }
    EXPECT_TRUE(service.stop());
}

// A browser whose requests crossed a restart can hold the cookies of two
// live sessions of the program: holding its own and another's, it logs in
// through the form at the first try, each of three times, and is left with
// one cookie of the program.
TEST_F(SiteBrowserEnded, ABrowserHoldingTwoLiveSessionsCookiesLogsInAtTheFirstTry)
{
    machineservice_t service;
    startservice(service);
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        brm::peerproc_t browser({"/usr/bin/python3", BRM_SOURCE_DIR "/tests/site/cookies.py", "two",
                                 "http://127.0.0.2:" + service.port() + "/", dir.at("profile-two" + std::to_string(run)),
                                 "gil" + std::to_string(run), "pw"});
        ASSERT_TRUE(browser.started());
        EXPECT_TRUE(browser.drain(std::chrono::seconds(240))) << browser.output();
        EXPECT_EQ(browser.status(), 0) << browser.output();
        const std::string out = browser.output();
        for (const std::string& line : {std::string("held 2\n"), "landed " + std::string(machineservice_t::documents) + "setup.htm\n",
                                       std::string("kept 1\n")})
            EXPECT_NE(out.find(line), std::string::npos) << line << "is not what the browser saw:\n" << out;
        EXPECT_EQ(out.find("console"), std::string::npos) << out;
    }
    EXPECT_TRUE(service.stop());
}

// A browser left open while the program is started again three times logs
// in at the first try after each start, and holds one cookie of the
// program in the end, not one of each start.
TEST_F(SiteBrowserEnded, ABrowserLeftOpenOverRestartsHoldsOneCookieOfTheProgram)
{
    machineservice_t service;
    startservice(service);
    constexpr int restarts = 3;
    brm::peerproc_t browser({"/usr/bin/python3", BRM_SOURCE_DIR "/tests/site/cookies.py", "restarts",
                             "http://127.0.0.2:" + service.port() + "/", dir.at("profile-restarts"), "hed", "pw",
                             std::to_string(restarts)},
                            true);
    ASSERT_TRUE(browser.started());
    for (int n = 1; n <= restarts; ++n) {
        const bool ready = browser.awaitoutput("READY " + std::to_string(n) + "\n", std::chrono::seconds(240));
        ASSERT_TRUE(ready) << browser.output();
        EXPECT_TRUE(service.stop());
        service.start(folder(""));
        ASSERT_TRUE(browser.sendinput("go\n"));
    }
    browser.closeinput();
    EXPECT_TRUE(browser.drain(std::chrono::seconds(240))) << browser.output();
    EXPECT_EQ(browser.status(), 0) << browser.output();
    const std::string out = browser.output();
    for (int n = 1; n <= restarts; ++n) {
        const std::string line = "login " + std::to_string(n) + " " + machineservice_t::documents + "setup.htm\n";
        EXPECT_NE(out.find(line), std::string::npos) << line << "is not what the browser saw:\n" << out;
    }
    EXPECT_NE(out.find("kept 1\n"), std::string::npos) << out;
    EXPECT_TRUE(service.stop());
}

} // namespace
} // namespace tolvane
