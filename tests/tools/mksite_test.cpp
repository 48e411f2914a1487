// Tests of the site tool: a fixture folder made into a depot by the program
// and read back through the listings engine byte for byte, and the folders
// it refuses, naming the file.
#include "support/common.h"
#include "support/diskfile.h"
#include "support/peerproc.h"
#include "support/sitedepot.h"
#include "support/threads.h"

#include "libdirdb/dbacfg.h"
#include "libdirdb/dbadbs.h"
#include "libdirdb/enginetest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace dirdb {
namespace {

using brm::text;

// Bytes of every value, so a lost or reordered segment shows.
std::string allbytes(size_t n)
{
    // The factor 7 is odd, so each run of 256 bytes holds every value once, and i / 256 shifts the
    // next run by one: byte 0 is 0, byte 1 is 7, and byte 256 is 1 rather than 0 again. Two
    // neighbouring blocks of 256 therefore never look alike.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 7 + i / 256) & 0xFF);
    return s;
}

brm::peerrun_s mksite(const std::string& content, const std::string& folder)
{
    // The tool runs as a process of its own with a limit of 60 seconds, so the tests judge it by
    // its exit status and its output.
    return brm::runpeer({BRM_MKSITE_PROGRAM, content, folder}, std::chrono::seconds(60));
}

class ToolMksite : public EngineFolderTest {
protected:
    void TearDown() override
    {
        // readback leaves the home hook pointing at this test's folder, so the globals are set up
        // afresh before the base class tears down.
        brm::asthread([] { initglobals(); });
        EngineFolderTest::TearDown();
    }
    // The file's bytes as the engine reads them from the site depot (or
    // the advert depot) in the home folder; "?" when it is not there.
    std::string readback(const std::string& folder, const std::string& name, bool advert = false)
    {
        // The mark stays unless the file is found, which keeps a missing file apart from one that
        // gives no bytes.
        std::string got = "?";
        brm::asthread([&] {
            initglobals();
            sethomehook(brm::path_t(text("C:" + dir.root()), true));
        });
        // The engine takes its database folders and both depot names from this configuration, so
        // it must be on disk before onengine runs. Each call writes the same text again, which
        // lets a test call readback many times.
        dir.write("tolvane.cfg", "section main\r\n{\r\n   entry path\r\n   {\r\n      dba=C:" + dir.at("dba") +
                                     "&dbx=C:" + dir.at("dbx") + "\r\n   }\r\n" + brm::siteentry("tolvane.web") +
                                     "   entry advert\r\n   {\r\n      file=adverts.web\r\n   }\r\n}\r\n");
        onengine([&](dbadbs_t& e) {
            const brm::archnodesl_t file = e.mapresource(advert, brm::path_t(text(folder), true), text(name));
            if (file.node.isnil())
                return;
            // Dropping the mark here, after the nil check, leaves nothing but the file's own bytes
            // in the result.
            got.clear();
            brm::ucard_t key = 0;
            brm::buffer_t bytes;
            // The segments are joined in the order the engine steps through them, until the
            // position becomes nil. A segment lost or out of place therefore changes the result.
            for (brm::pospos_t at = e.movefirst(advert, file, key, bytes); at.isnotnil();
                 e.movenext(advert, file, at, key, bytes))
                got.append(reinterpret_cast<const char*>(bytes.getconstdata()), bytes.getsize());
        });
        return got;
    }
};

TEST_F(ToolMksite, TheEngineReadsBackEveryFileAsWritten)
{
    dir.mkdir("dba");
    dir.mkdir("dbx");
    // Folders are written as the engine names them, below /vesk/. The literal with \xE9 is split
    // because the letters b, e and c after it are hex digits and would be read as part of the
    // escape.
    struct file_s {
        const char* folder;
        const char* name;
        std::string bytes;
    } files[] = {
        {"/vesk/", "index.htm", "<html>Qu\xE9" "bec</html>\r\n"},
        {"/vesk/dhtml/", "resulthtm.htm", "<p>{message}</p>"},
        {"/vesk/images/", "logo.gif", allbytes(40000)},
        {"/vesk/css/", "a.css", "body { color: black }"},
    };
    // The source folder has no /vesk level, so substr(5) cuts it off: "/vesk/css/" becomes "/css/"
    // and the file lands in site/css/a.css.
    for (const file_s& f : files)
        dir.write("site" + std::string(f.folder).substr(5) + f.name, f.bytes);
    // A second run replaces the first depot.
    for (int run = 0; run < 2; ++run) {
        // The depot goes to the root of the test folder, the same place readback makes the home
        // folder.
        const brm::peerrun_s r = mksite(dir.at("site"), dir.root());
        ASSERT_TRUE(r.ok) << r.out;
        ASSERT_EQ(r.status, 0) << r.out;
    }
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 40000 raw bytes; the file's name
    // is printed instead.
    for (const file_s& f : files)
        EXPECT_TRUE(readback(f.folder, f.name) == f.bytes) << f.folder << f.name;
    EXPECT_EQ(readback("/vesk/", "missing.htm"), "?");
}

// The advert images of the site folder go to the advert depot, at the same
// place, and not to the site depot; a site without them gets an empty
// advert depot.
TEST_F(ToolMksite, AdvertImagesGoToTheAdvertDepotAlone)
{
    dir.mkdir("dba");
    dir.mkdir("dbx");
    const std::string gif = allbytes(3000);
    dir.write("site/documents/index.htm", "<html></html>");
    dir.write("site/documents/adverts/advert1.htm", "<p>advert</p>");
    dir.write("site/documents/adverts/adimages/advert1.gif", gif);
    const brm::peerrun_s r = mksite(dir.at("site"), dir.root());
    ASSERT_TRUE(r.ok) << r.out;
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(readback("/vesk/documents/adverts/adimages/", "advert1.gif", true) == gif);
    EXPECT_EQ(readback("/vesk/documents/adverts/adimages/", "advert1.gif"), "?") << "not in the site depot";
    // A page right beside the adimages folder still belongs to the site depot; being below adverts
    // is not enough to move it.
    EXPECT_EQ(readback("/vesk/documents/adverts/", "advert1.htm"), "<p>advert</p>");
    EXPECT_EQ(readback("/vesk/documents/", "index.htm", true), "?") << "pages stay in the site depot";
    EXPECT_TRUE(std::filesystem::exists(dir.at("site/documents/adverts/adimages/advert1.gif"))) << "the source stays";

    // With the images gone, a second run must not leave the first run's advert depot in force, or
    // advert1.gif would still be found there.
    std::filesystem::remove_all(dir.at("site/documents/adverts/adimages"));
    const brm::peerrun_s again = mksite(dir.at("site"), dir.root());
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(readback("/vesk/documents/adverts/adimages/", "advert1.gif", true), "?");
    EXPECT_EQ(readback("/vesk/documents/", "index.htm"), "<html></html>");
}

TEST_F(ToolMksite, RefusesWhatTheDepotWouldNotHoldNamingTheFile)
{
    // The accepted rows mark the edges of the UTF-8 rule: \xE9 followed by a space lacks its
    // continuation bytes, \xC0\xAF is an overlong form that UTF-8 forbids, and an image may hold
    // any byte pair.
    struct row_s {
        const char* what;
        const char* file;
        std::string bytes;
        const char* reason; // empty: accepted
    } rows[] = {
        {"an empty file", "pages/empty.htm", "", "an empty file"},
        {"a page with UTF-8", "pages/utf8.htm", "caf\xC3\xA9", "UTF-8"},
        {"a script with a 3-byte sequence", "js/a.js", "x=\"\xE2\x82\xAC\"", "UTF-8"},
        {"a Latin-1 page", "pages/latin.htm", "caf\xE9 ", ""},
        {"UTF-8 bytes in an image", "images/a.gif", "\xC3\xA9", ""},
        {"an overlong form is not UTF-8", "pages/over.htm", "\xC0\xAF", ""},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.what);
        // The row's description is part of the folder name, so no row sees another row's files.
        const std::string content = dir.at(std::string("c-") + r.what);
        // A sound index page beside the file under test leaves that file as the one possible cause
        // of a fault.
        dir.write(std::string("c-") + r.what + "/index.htm", "<html></html>");
        dir.write(std::string("c-") + r.what + "/" + r.file, r.bytes);
        const std::string fault = brm::checksitefolder(content);
        // Accepted rows end here without running the program, so no depot is written that would
        // upset the check for tolvane.web in a refused row.
        if (*r.reason == 0) {
            EXPECT_EQ(fault, "");
            continue;
        }
        // The check is first called directly and must give the full path and the reason; the
        // program must then fail with status 1 and name the file too.
        EXPECT_NE(fault.find(content + "/" + r.file), std::string::npos) << fault;
        EXPECT_NE(fault.find(r.reason), std::string::npos) << fault;
        const brm::peerrun_s run = mksite(content, dir.root());
        ASSERT_TRUE(run.ok);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.out.find(r.file), std::string::npos) << run.out;
        // A refusal must leave no site depot behind, not even a partial one.
        EXPECT_FALSE(std::filesystem::exists(dir.at("tolvane.web")));
    }
}

TEST_F(ToolMksite, ALinkIsNamedAndNeverFollowed)
{
    // The target lies beside the site folder, so its page can be reached from there through the
    // link alone.
    dir.write("outside/secret.htm", "secret");
    dir.write("site/index.htm", "<html></html>");
    std::filesystem::create_directory_symlink(dir.at("outside"), dir.at("site/linked"));
    const std::string fault = brm::checksitefolder(dir.at("site"));
    // The fault names the link itself, not a file behind it, which shows that the walk stopped at
    // the link.
    EXPECT_NE(fault.find(dir.at("site/linked") + ": a link"), std::string::npos) << fault;
    const brm::peerrun_s run = mksite(dir.at("site"), dir.root());
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.at("tolvane.web")));
}

} // namespace
} // namespace dirdb
