// Tests of the installer's prompts on their own: the folder prompt fed
// through a pipe, what it says and the folder it gives, in a temporary
// folder of the test's own.
#include "setcon.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace setup {
namespace {

namespace fs = std::filesystem;

// What the console says and gives for the input, read to its end.
struct answered_s {
    bool chosen;
    std::string folder;
    std::string said;
};

answered_s folderprompt(const std::string& input)
{
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // The input fits the pipe's buffer: written whole, then its end.
    EXPECT_EQ(::write(fds[1], input.data(), input.size()), ssize_t(input.size()));
    ::close(fds[1]);
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = ::open_memstream(&text, &size);
    answered_s a{};
    {
        console_t console(fds[0], out);
        a.chosen = console.folder(a.folder);
    }
    std::fclose(out);
    a.said.assign(text, size);
    std::free(text);
    ::close(fds[0]);
    return a;
}

// A folder that is not there yet is offered to be made; the program's own
// folder "tolvane" inside the one chosen is said before the first answer.
// A folder refused, one that cannot be made, a file and a path that is not
// whole are asked again; the end of the input cancels.
TEST(SetupConsole, TheFolderPromptOffersToMakeAFolderThatIsNotThereYet)
{
    brm::tempdir_t tmp;
    const std::string root = tmp.root();
    fs::create_directories(root + "/have");
    std::ofstream(root + "/file") << "a file";
    const std::string have = root + "/have/tolvane/";
    struct row_s {
        const char* why;
        std::string input;
        bool chosen;
        std::string folder;
        std::vector<std::string> said;
        std::vector<std::string> made;
        std::vector<std::string> notmade;
    };
    const row_s rows[] = {
        {"an existing folder", root + "/have\n", true, have, {}, {}, {}},
        {"a folder not there, made", root + "/new/sub\ny\n", true, root + "/new/sub/tolvane/",
         {root + "/new/sub does not exist yet. Make it [Y/n] "}, {root + "/new/sub"}, {}},
        {"a folder not there, made at an empty answer", root + "/new2\n\n", true, root + "/new2/tolvane/",
         {"Make it [Y/n] "}, {root + "/new2"}, {}},
        {"a folder not there, not made, then an existing one", root + "/no\nn\n" + root + "/have\n", true, have,
         {root + "/no does not exist yet."}, {}, {root + "/no"}},
        {"a folder that cannot be made", root + "/file/sub\ny\n" + root + "/have\n", true, have,
         {root + "/file/sub could not be made: "}, {}, {root + "/file/sub"}},
        {"a file", root + "/file\n" + root + "/have\n", true, have, {root + "/file is not a folder."}, {}, {}},
        {"a path that is not whole", "have\n" + root + "/have\n", true, have,
         {"have is not a full path: give one that starts with /."}, {}, {}},
        {"the end of the input at the offer", root + "/gone\n", false, "", {"Make it [Y/n] "}, {}, {root + "/gone"}},
        {"the end of the input", "", false, "", {}, {}, {}},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.why);
        const answered_s a = folderprompt(r.input);
        EXPECT_EQ(a.chosen, r.chosen) << a.said;
        EXPECT_EQ(a.folder, r.folder) << a.said;
        EXPECT_NE(a.said.find("Please select the installation folder:"), std::string::npos) << a.said;
        EXPECT_NE(a.said.find("Tolvane goes into a folder of its own, \"tolvane\", inside the folder you choose."),
                  std::string::npos)
            << a.said;
        for (const std::string& s : r.said)
            EXPECT_NE(a.said.find(s), std::string::npos) << s << " not in:\n" << a.said;
        for (const std::string& m : r.made)
            EXPECT_TRUE(fs::is_directory(m)) << m;
        for (const std::string& m : r.notmade)
            EXPECT_FALSE(fs::exists(m)) << m;
    }
}

} // namespace
} // namespace setup
