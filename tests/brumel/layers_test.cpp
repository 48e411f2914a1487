// Tests that hold libbrumel's folders to their order. A file of a folder
// includes only headers of its own folder and of the folders below it; the
// order is the one table below, and docs/architecture.md states the same.
// brumel/platform/ stands beside the order (every folder calls it, and its
// operations take the framework's types); the files directly in brumel/ (the
// umbrella header, the registration of every row) stand above it.
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The folders of libbrumel, lowest first.
const std::vector<std::string> layers = {"core", "containers", "text", "io", "sync", "db", "web", "tel", "cui"};

// Where a path under brumel/ stands: the index of its folder in layers, or
// one of these.
constexpr int beside = -1;   // brumel/platform/
constexpr int unplaced = -2; // a folder that is not in the table
const int above = int(layers.size());

int rankof(const std::string& path)
{
    const std::string rest = path.substr(path.find('/') + 1);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return above;
    const std::string folder = rest.substr(0, slash);
    if (folder == "platform")
        return beside;
    for (size_t i = 0; i < layers.size(); ++i)
        if (layers[i] == folder)
            return int(i);
    return unplaced;
}

// The framework paths a source text includes: #include "brumel/...", with
// the blanks the preprocessor allows around the '#'.
std::vector<std::string> includesof(const std::string& text)
{
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line[at] != '#')
            continue;
        at = line.find_first_not_of(" \t", at + 1);
        if (at == std::string::npos || line.compare(at, 7, "include") != 0)
            continue;
        at = line.find_first_not_of(" \t", at + 7);
        if (at == std::string::npos || line.compare(at, 8, "\"brumel/") != 0)
            continue;
        found.push_back(line.substr(at + 1, line.find('"', at + 1) - at - 1));
    }
    return found;
}

// The includes of file (a path under brumel/) that break the order, each
// with the reason.
std::vector<std::string> breaches(const std::string& file, const std::string& text)
{
    std::vector<std::string> found;
    const int own = rankof(file);
    for (const std::string& inc : includesof(text)) {
        const int to = rankof(inc);
        if (own == unplaced || to == unplaced)
            found.push_back(file + " -> " + inc + ": a folder that is not in the order");
        else if (own >= 0 && own < above && to > own)
            found.push_back(file + " -> " + inc + ": above " + layers[size_t(own)]);
    }
    return found;
}

std::string textof(const std::filesystem::path& p) { return brm::wholefile(p.string()); }

TEST(Layers, TheCheckFindsEveryKindOfBreach)
{
    struct check {
        const char* file;
        const char* text;
        size_t breaches;
        const char* why;
    };
    const check cases[] = {
        {"brumel/core/a.cpp", "#include \"brumel/core/b.h\"\n", 0, "its own folder"},
        {"brumel/cui/a.h", "#include \"brumel/db/b.h\"\n#include \"brumel/core/c.h\"\n", 0, "folders below"},
        {"brumel/core/a.cpp", "#include \"brumel/platform/osmem.h\"\n", 0, "the platform beside"},
        {"brumel/platform/osrun.h", "#include \"brumel/sync/adtlck.h\"\n", 0, "the platform takes the framework's types"},
        {"brumel/brumel.h", "#include \"brumel/cui/a.h\"\n", 0, "the umbrella above every folder"},
        {"brumel/core/a.h", "#include \"brumel/containers/b.h\"\n", 1, "the next folder up"},
        {"brumel/db/a.cpp", "#include \"brumel/cui/b.h\"\n", 1, "the top folder from the middle"},
        {"brumel/io/a.cpp", "#include \"brumel/brumel.h\"\n", 1, "the umbrella from a folder"},
        {"brumel/text/a.cpp", "  #  include \"brumel/sync/b.h\"\n", 1, "blanks around the '#'"},
        {"brumel/text/a.cpp", "#include\"brumel/sync/b.h\"\n", 1, "no blank before the path"},
        {"brumel/core/a.h", "#include \"brumel/base/b.h\"\n", 1, "a folder not in the order"},
        {"brumel/more/a.h", "#include \"brumel/core/b.h\"\n", 1, "a file of a folder not in the order"},
        {"brumel/core/a.h", "// #include \"brumel/cui/b.h\"\n#include <vector>\n", 0, "a comment and a system header"},
        {"brumel/io/a.h", "#include \"brumel/web/b.h\"\n#include \"brumel/tel/c.h\"\n", 2, "each breach counts"},
    };
    for (const check& c : cases)
        EXPECT_EQ(breaches(c.file, c.text).size(), c.breaches) << c.why;
}

TEST(Layers, NoFrameworkFileIncludesAFolderAboveItsOwn)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(BRM_SOURCE_DIR) / "brumel";
    std::set<std::string> folders;
    size_t files = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = "brumel/" + fs::relative(e.path(), root).generic_string();
        if (e.is_directory()) {
            folders.insert(rel);
            EXPECT_NE(rankof(rel + "/x"), unplaced) << rel << " is not in the order of the folders";
            continue;
        }
        const std::string ext = e.path().extension().string();
        if (ext != ".h" && ext != ".cpp" && ext != ".def")
            continue;
        ++files;
        for (const std::string& b : breaches(rel, textof(e.path())))
            ADD_FAILURE() << b;
    }
    for (const std::string& layer : layers)
        EXPECT_TRUE(folders.count("brumel/" + layer)) << "no folder brumel/" << layer << " under " << root;
    EXPECT_GT(files, 300u) << "the framework's sources were not found under " << root;
}

TEST(Layers, ArchitectureStatesTheSameOrder)
{
    const std::string doc = textof(std::filesystem::path(BRM_SOURCE_DIR) / "docs/architecture.md");
    const std::string lead = "The order, lowest first: ";
    const size_t at = doc.find(lead);
    ASSERT_NE(at, std::string::npos) << "docs/architecture.md states no order of the folders";
    const std::string line = doc.substr(at + lead.size(), doc.find('\n', at) - at - lead.size());
    std::vector<std::string> stated;
    std::istringstream parts(line);
    std::string part;
    for (size_t i = 0; std::getline(parts, part, '`'); ++i)
        if (i % 2 == 1)
            stated.push_back(part);
    EXPECT_EQ(stated, layers);
}

} // namespace
