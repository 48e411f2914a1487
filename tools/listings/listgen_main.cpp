// listgen: writes the synthetic listing workspaces. Usage:
//   listgen /FOLDER SEED COUNT [--zip] [--tuples] [FAMILY ...]
// FOLDER a native absolute path; COUNT listings per family; each FAMILY
// "province/community/npa/category" (default: the six default families).
#include "lstwks.h"

#include "support/plaintext.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: listgen /FOLDER SEED COUNT [--zip] [--tuples] [province/community/npa/category ...]\n");
    return 2;
}

bool number(const char* text, unsigned long long limit, unsigned long long& value)
{
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return *text >= '0' && *text <= '9' && *end == '\0' && value <= limit;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned long long seed = 0, count = 0;
    if (argc < 4 || argv[1][0] != '/' || !number(argv[2], ~0ull, seed) || !number(argv[3], 10000000, count) ||
        count == 0)
        return usage();
    lstgen::options_t options;
    std::vector<lstgen::family_t> families;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        lstgen::family_t f;
        if (arg == "--zip")
            options.zip = true;
        else if (arg == "--tuples")
            options.tuples = true;
        else if (lstgen::parsefamily(arg, f))
            families.push_back(f);
        else
            return usage();
    }
    if (families.empty())
        families = lstgen::defaultfamilies();
    // Drive C: is the native root.
    const brm::path_t folder(brm::text(std::string("C:") + argv[1]), true);
    for (const lstgen::family_t& f : families) {
        if (!lstgen::writefamily(folder, f, seed, uint32_t(count), options)) {
            std::fprintf(stderr, "listgen: the family %s could not be written\n", f.wksname().c_str());
            return 1;
        }
    }
    return 0;
}
