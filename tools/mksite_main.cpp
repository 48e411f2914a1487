// mksite: makes the site depot "tolvane.web" from a folder of pages.
// Usage:
//   mksite /CONTENT /FOLDER
// CONTENT and FOLDER native absolute paths; the depot is written into
// FOLDER, replacing one made before. Fails, naming the file, on anything in
// CONTENT the depot would not hold as written.
#include "mksite.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: mksite /CONTENT /FOLDER\n");
    return 2;
}

brm::path_t native(const std::string& folder)
{
    // Drive C: is the native root.
    const std::string p = "C:" + folder;
    return brm::path_t(brm::string_t(brm::strhdl_t(p.data(), 1, brm::xword_t(p.size()))), true);
}

} // namespace

int main(int argc, char** argv)
{
    static const char name[] = "tolvane.web";
    if (argc != 3 || argv[1][0] != '/' || argv[2][0] != '/')
        return usage();
    const std::string content = argv[1], folder = argv[2];
    const std::string fault = brm::checksitefolder(content);
    if (!fault.empty()) {
        std::fprintf(stderr, "mksite: %s\n", fault.c_str());
        return 1;
    }
    const std::filesystem::path depot = std::filesystem::path(folder) / name;
    std::error_code ec;
    std::filesystem::remove(depot, ec);
    if (!brm::makesitedepot(native(folder), name, native(content))) {
        std::filesystem::remove(depot, ec);
        std::fprintf(stderr, "mksite: %s could not be made from %s\n", depot.c_str(), content.c_str());
        return 1;
    }
    return 0;
}
