// Tests of the site as the build makes it: every file under site/ read back
// from the built depot through the listings engine byte for byte, the pages
// the build refuses, and the rules every page keeps: one byte per character
// with its meta charset, and values from outside shown only through escaped
// placeholders, never inside script or a URL.
#include "support/common.h"
#include "support/diskfile.h"
#include "support/peerproc.h"
#include "support/sitedepot.h"
#include "support/threads.h"

#include "libdirdb/dbacfg.h"
#include "libdirdb/dbadbs.h"
#include "libdirdb/enginetest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace dirdb {
namespace {

namespace fs = std::filesystem;
using brm::text;

// The pages are read from the source tree when the test runs, so the checkout must be present
// beside the build.
const std::string sitefolder = BRM_SOURCE_DIR "/site";

// Binary mode keeps CR LF pairs and bytes above 127 as they are on every platform, which the byte
// comparison and the line-ending count rely on. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string contents(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file under site/, by its path relative to the folder.
std::map<std::string, std::string> sitefiles()
{
    std::map<std::string, std::string> files;
    // Folders are walked into but get no entry of their own. The keys have forward slashes on
    // every platform, because the depot test splits them at the last slash.
    for (const auto& e : fs::recursive_directory_iterator(sitefolder))
        if (e.is_regular_file())
            files[fs::relative(e.path(), sitefolder).generic_string()] = contents(e.path());
    return files;
}

// The length test keeps size() - 4 from wrapping below zero, and leaves out a file named just
// ".htm". The match is case-sensitive.
bool ispage(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".htm") == 0; }

class SiteDepot : public EngineFolderTest {
protected:
    void TearDown() override
    {
        // The globals are set up afresh before the base class tears down, since the depot test
        // points the home hook at its temporary folder.
        brm::asthread([] { initglobals(); });
        EngineFolderTest::TearDown();
    }
};

TEST_F(SiteDepot, TheBuiltDepotHoldsEveryFileOfTheSiteAsWritten)
{
    const auto files = sitefiles();
    // With no files read, both loops below would do nothing and the test would pass.
    ASSERT_GT(files.size(), 50u) << "the site folder is read";
    dir.mkdir("dba");
    dir.mkdir("dbx");
    fs::copy_file(BRM_SITE_DEPOT, dir.at("tolvane.web"));
    // The advert images are in the advert depot, built beside the site's.
    fs::copy_file(fs::path(BRM_SITE_DEPOT).parent_path() / "adverts.web", dir.at("adverts.web"));
    brm::asthread([&] {
        initglobals();
        sethomehook(brm::path_t(text("C:" + dir.root()), true));
    });
    // The settings name both depots by bare file name, matching the copies just made in the home
    // folder.
    dir.write("tolvane.cfg", "section main\r\n{\r\n   entry path\r\n   {\r\n      dba=C:" + dir.at("dba") +
                                 "&dbx=C:" + dir.at("dbx") + "\r\n   }\r\n" + brm::siteentry("tolvane.web") +
                                 "   entry advert\r\n   {\r\n      file=adverts.web\r\n   }\r\n}\r\n");
    std::map<std::string, std::string> stored;
    // This pass only collects. A file the engine cannot map gets no entry in stored, and the
    // comparison afterwards reports it by name.
    onengine([&](dbadbs_t& e) {
        for (const auto& [name, bytes] : files) {
            // "documents/dhtml/a.htm" splits into folder "/vesk/documents/dhtml/" and leaf
            // "a.htm"; a name without a slash gives "/vesk/" and the whole name.
            const size_t cut = name.rfind('/');
            const std::string folder = "/vesk/" + (cut == std::string::npos ? "" : name.substr(0, cut + 1));
            const std::string leaf = cut == std::string::npos ? name : name.substr(cut + 1);
            // rfind from position 0 matches only at the start, so this is a prefix test. The flag
            // picks the advert depot, and the mapping and both moves must be given the same value.
            const bool advert = name.rfind("documents/adverts/adimages/", 0) == 0;
            const brm::archnodesl_t file = e.mapresource(advert, brm::path_t(text(folder), true), text(leaf));
            if (file.node.isnil())
                continue;
            // The entry is made before the first chunk, so a file that is found but yields no
            // bytes is reported as different, not as missing.
            std::string& got = stored[name];
            brm::ucard_t key = 0;
            brm::buffer_t chunk;
            for (brm::pospos_t at = e.movefirst(advert, file, key, chunk); at.isnotnil();
                 e.movenext(advert, file, at, key, chunk))
                got.append(reinterpret_cast<const char*>(chunk.getconstdata()), chunk.getsize());
        }
    });
    for (const auto& [name, bytes] : files) {
        const auto at = stored.find(name);
        EXPECT_NE(at, stored.end()) << name << " is not in the depot";
        if (at == stored.end())
            continue;
        // Comparing inside EXPECT_TRUE keeps the bytes of whole files, images among them, out of
        // the failure message.
        EXPECT_TRUE(at->second == bytes) << name << " differs in the depot";
    }
}

TEST_F(SiteDepot, TheBuildRefusesAnEmptyFileOrAUtf8Page)
{
    struct row_s {
        const char* what;
        const char* file;
        // The literal for the province is split after \xA9 because a hex escape takes in every hex
        // digit that follows, and b, e and c are all hex digits.
        std::string bytes;
        const char* reason;
    } rows[] = {
        {"a page emptied", "login.htm", "", "an empty file"},
        {"a page with the province written in UTF-8", "dhtml/search.htm", "<p>Qu\xC3\xA9" "bec</p>", "UTF-8"},
        {"a script with a UTF-8 quotation mark", "scripts/tolvane.js", "var q = \"\xE2\x80\x9C\";", "UTF-8"},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string copy = dir.at(std::string("c-") + r.what);
        fs::copy(sitefolder, copy, fs::copy_options::recursive);
        // The untouched copy must pass first, so that the refusal below can only come from the one
        // file changed.
        EXPECT_EQ(brm::checksitefolder(copy), "") << "the site as committed is accepted";
        dir.write(std::string("c-") + r.what + "/" + r.file, r.bytes);
        const brm::peerrun_s run = brm::runpeer({BRM_MKSITE_PROGRAM, copy, dir.root()}, std::chrono::seconds(60));
        ASSERT_TRUE(run.ok);
        EXPECT_EQ(run.status, 1);
        // Status 1 alone could come from some other failure; the file name and the reason show
        // that the program refused this change.
        EXPECT_NE(run.out.find(r.file), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(r.reason), std::string::npos) << run.out;
        EXPECT_FALSE(fs::exists(dir.at("tolvane.web")));
    }
}

// The raw placeholders: fragments the server builds, whose texts hold markup.
const std::set<std::string> fragments = {"adframe", "diarylst", "oldbaskets", "rows", "message", "devents", "detail"};

// Where no placeholder may stand: a script element, an event-handler
// attribute, or an attribute the browser reads as a URL.
const std::regex scriptelement("<script[^>]*>[\\s\\S]*?</script>", std::regex::icase);
// The white space required before the name keeps an attribute such as data-src from counting as
// src.
const std::regex urlorhandler("\\s(on[a-z]+|href|src|action|formaction)\\s*=\\s*\"[^\"]*\"", std::regex::icase);
// Group 1 is set for the raw form and group 2 for the escaped one: "[(rows)]" gives "rows" in
// group 1, while "[{user}]" leaves group 1 unmatched.
const std::regex placeholder("\\[\\(([^)\\]]*)\\)\\]|\\[\\{([^}\\]]*)\\}\\]");

// Looks for the opening bracket alone, so a placeholder that is never closed counts too.
bool holdsplaceholder(const std::string& s) { return s.find("[{") != std::string::npos || s.find("[(") != std::string::npos; }

// The start tags of the page that hold a placeholder outside quotes, where
// it could end the attribute and start another: escaping covers only a
// quoted value.
std::vector<std::string> unquotedplaceholders(const std::string& page)
{
    static const std::regex tag("<[A-Za-z][^<>]*>");
    // Each quoted value is emptied before the search, so only what stands outside quotes remains:
    // <p title='[{t}]'> becomes <p title=""> and passes, while <td class=[{c}]> is unchanged and
    // is reported whole.
    static const std::regex quoted("\"[^\"]*\"|'[^']*'");
    std::vector<std::string> found;
    for (std::sregex_iterator it(page.begin(), page.end(), tag), end; it != end; ++it)
        if (holdsplaceholder(std::regex_replace(it->str(), quoted, "\"\"")))
            found.push_back(it->str());
    return found;
}

TEST(SitePages, KeepThePlaceholderDisciplineAndTheirCharacterSet)
{
    int pages = 0;
    for (const auto& [name, bytes] : sitefiles()) {
        if (!ispage(name))
            continue;
        SCOPED_TRACE(name);
        ++pages;
        EXPECT_NE(bytes.find("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">"),
                  std::string::npos);
        // Counts line feeds and those that follow a carriage return: "a\r\nb\n" gives 2 lines but
        // 1 CR LF, and fails. The test of at covers a page that starts with a line feed.
        size_t lines = 0, crlf = 0;
        for (size_t at = 0; (at = bytes.find('\n', at)) != std::string::npos; ++at, ++lines)
            crlf += at > 0 && bytes[at - 1] == '\r';
        EXPECT_EQ(crlf, lines) << "every line ends in CR LF";
        for (const std::regex* where : {&scriptelement, &urlorhandler})
            for (std::sregex_iterator it(bytes.begin(), bytes.end(), *where), end; it != end; ++it)
                EXPECT_FALSE(holdsplaceholder(it->str())) << it->str();
        for (std::sregex_iterator it(bytes.begin(), bytes.end(), placeholder), end; it != end; ++it)
            if ((*it)[1].matched) {
                // Raw text reaches the page unescaped, so its name must be in the list of
                // fragments; a new raw placeholder fails here until it is added there.
                EXPECT_EQ(fragments.count((*it)[1].str()), 1u) << "raw placeholder " << it->str();
            }
        for (const std::string& tag : unquotedplaceholders(bytes))
            ADD_FAILURE() << "a placeholder outside quotes: " << tag;
    }
    // Guards against a pass in which few or no files were taken for pages and so hardly anything
    // was checked.
    EXPECT_GT(pages, 40);
}

// The regular expressions above find what they are meant to: a page that
// breaks each rule is caught.
TEST(SitePages, TheCheckCatchesEachBreach)
{
    struct row_s {
        const char* what;
        std::string page;
        const std::regex* where;
    } rows[] = {
        {"in a script", "<script>var u = '[{user}]';</script>", &scriptelement},
        {"in a handler", "<body onload=\"go('[{busyurl}]')\">", &urlorhandler},
        {"in a link", "<a href=\"newdevent?[{query}]\">", &urlorhandler},
        {"in a form's action", "<form action=\"[(donehtm)]\">", &urlorhandler},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.what);
        std::smatch m;
        // Stops the test on no match, as m would then hold nothing to look at.
        ASSERT_TRUE(std::regex_search(r.page, m, *r.where));
        EXPECT_TRUE(holdsplaceholder(m.str()));
    }
    const struct {
        const char* page;
        // The number of tags reported, not of placeholders. In the second row only the cell
        // counts, for its unquoted class: the text between tags is not looked at, and both values
        // of the paragraph are quoted.
        size_t found;
    } tags[] = {
        {"<option value=\"1\" [{1}]>Name</option>", 1},
        {"<td class=[{c}]>[{c}]</td><p title='[{t}]' id=\"[{i}]\">", 1},
        {"<input type=\"checkbox\" data-mark=\"[{box}]\">[{box}] <b>", 0},
    };
    for (const auto& t : tags)
        EXPECT_EQ(unquotedplaceholders(t.page).size(), t.found) << t.page;
    std::smatch m;
    // A named string, because the match results point into it and it must outlive them.
    const std::string raw = "<p>[(user)]</p>";
    ASSERT_TRUE(std::regex_search(raw, m, placeholder));
    EXPECT_EQ(fragments.count(m[1].str()), 0u);
}

} // namespace
} // namespace dirdb
