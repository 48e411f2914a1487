// mksite: makes the site depot "tolvane.web" and the advert depot
// "adverts.web" from a folder of pages.
// Usage:
//   mksite /CONTENT /FOLDER
// CONTENT and FOLDER native absolute paths; both depots are written into
// FOLDER, replacing ones made before. The advert images, CONTENT's folder
// "documents/adverts/adimages", go to the advert depot alone (empty when
// there is none), at the same place under its root; everything else goes
// to the site depot. Fails, naming the file, on anything in CONTENT the
// depot would not hold as written.
#include "mksite.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Where the browser asks for advert images, below the root of both depots.
const char* const adimages = "documents/adverts/adimages";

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

// The content of each depot, copied apart into staging folders of FOLDER:
// the pages without the advert images, and the advert images alone.
bool stage(const fs::path& content, const fs::path& pages, const fs::path& adverts)
{
    std::error_code ec;
    fs::remove_all(pages, ec);
    fs::remove_all(adverts, ec);
    fs::copy(content, pages, fs::copy_options::recursive, ec);
    if (ec)
        return false;
    fs::create_directories(adverts / adimages, ec);
    if (ec)
        return false;
    // A site without advert images gives an empty advert depot.
    const fs::path images = pages / adimages;
    std::error_code none;
    if (!fs::is_directory(images, none))
        return true;
    fs::copy(images, adverts / adimages, fs::copy_options::recursive, ec);
    if (ec)
        return false;
    fs::remove_all(images, ec);
    return !ec;
}

bool make(const std::string& folder, const char* name, const fs::path& content)
{
    const fs::path depot = fs::path(folder) / name;
    std::error_code ec;
    fs::remove(depot, ec);
    if (brm::makesitedepot(native(folder), name, native(content.string())))
        return true;
    fs::remove(depot, ec);
    std::fprintf(stderr, "mksite: %s could not be made from %s\n", depot.c_str(), content.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || argv[1][0] != '/' || argv[2][0] != '/')
        return usage();
    const std::string content = argv[1], folder = argv[2];
    const std::string fault = brm::checksitefolder(content);
    if (!fault.empty()) {
        std::fprintf(stderr, "mksite: %s\n", fault.c_str());
        return 1;
    }
    const fs::path pages = fs::path(folder) / "pages.staged", adverts = fs::path(folder) / "adverts.staged";
    bool ok = stage(content, pages, adverts);
    if (!ok)
        std::fprintf(stderr, "mksite: %s could not be copied into %s\n", content.c_str(), folder.c_str());
    ok = ok && make(folder, "tolvane.web", pages) && make(folder, "adverts.web", adverts);
    std::error_code ec;
    fs::remove_all(pages, ec);
    fs::remove_all(adverts, ec);
    return ok ? 0 : 1;
}
