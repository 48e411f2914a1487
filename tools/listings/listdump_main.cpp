// listdump: prints every table of a listing workspace. Usage:
//   listdump /FILE [--key KEY] [--first N]
// FILE a native absolute path of a ".dbx"; KEY the database key (default
// "dunfrip"); N the entries shown per table (default all).
#include "lstwks.h"

#include "support/plaintext.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: listdump /FILE [--key KEY] [--first N]\n");
        return 2;
    }
    lstgen::options_t options;
    brm::xword_t limit = 0xFFFFFFFFu;
    for (int i = 2; i < argc; i += 2) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "listdump: %s needs a value\n", arg.c_str());
            return 2;
        }
        if (arg == "--key") {
            options.key = argv[i + 1];
        } else if (arg == "--first") {
            char* end = nullptr;
            const unsigned long n = std::strtoul(argv[i + 1], &end, 10);
            if (*argv[i + 1] == '\0' || *end != '\0' || n > 0xFFFFFFFFul) {
                std::fprintf(stderr, "listdump: --first needs a number\n");
                return 2;
            }
            limit = brm::xword_t(n);
        } else {
            std::fprintf(stderr, "listdump: unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    const std::string full = std::string("C:") + argv[1];
    const size_t cut = full.rfind('/');
    const brm::file_t file(brm::path_t(brm::text(full.substr(0, cut)), true), brm::text(full.substr(cut + 1)));
    std::string out;
    const bool ok = lstgen::dumpworkspace(file, options.key, limit, out);
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (!ok) {
        std::fprintf(stderr, "listdump: %s does not open as a listing workspace with that key\n", argv[1]);
        return 1;
    }
    return 0;
}
