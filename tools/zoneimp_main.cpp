// zoneimp: imports a zone folder as a zone archive file. Usage:
//   zoneimp [--password PASSWORD] /FOLDER /ARCHIVE
// FOLDER and ARCHIVE native absolute paths; the index files are written
// into FOLDER; the password defaults to the zone database's.
#include "zoneimp.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: zoneimp [--password PASSWORD] /FOLDER /ARCHIVE\n");
    return 2;
}

brm::string_t text(const std::string& s)
{
    return brm::string_t(brm::strhdl_t(s.data(), 1, brm::xword_t(s.size())));
}

} // namespace

int main(int argc, char** argv)
{
    std::string password = brm::npazone_t::defaultpassword;
    int at = 1;
    if (argc > at && std::strcmp(argv[at], "--password") == 0) {
        if (argc == at + 1)
            return usage();
        password = argv[at + 1];
        at += 2;
    }
    if (argc != at + 2 || argv[at][0] != '/' || argv[at + 1][0] != '/')
        return usage();
    // Drive C: is the native root.
    const std::string archive = argv[at + 1];
    const size_t cut = archive.rfind('/');
    if (cut + 1 == archive.size())
        return usage();
    const brm::path_t folder(text(std::string("C:") + argv[at]), true);
    const std::string parent = cut == 0 ? "/" : archive.substr(0, cut);
    const brm::file_t file(brm::path_t(text("C:" + parent), true), text(archive.substr(cut + 1)));
    if (!brm::importzone(folder, file, text(password))) {
        std::fprintf(stderr, "zoneimp: %s could not be imported into %s\n", argv[at], archive.c_str());
        return 1;
    }
    return 0;
}
