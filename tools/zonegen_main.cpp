// zonegen: writes a deterministic zone folder. Usage: zonegen FOLDER SEED
// SIZE, FOLDER a native absolute path.
#include "zonegen.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: zonegen /FOLDER SEED SIZE\n");
        return 2;
    }
    char* end = nullptr;
    const unsigned long long seed = std::strtoull(argv[2], &end, 10);
    const bool seedok = *argv[2] != '\0' && *end == '\0';
    const unsigned long size = std::strtoul(argv[3], &end, 10);
    if (!seedok || *argv[3] == '\0' || *end != '\0' || size == 0 || size > 100000) {
        std::fprintf(stderr, "zonegen: SEED must be a number and SIZE a number from 1 to 100000\n");
        return 2;
    }
    // Drive C: is the native root.
    const std::string folder = std::string("C:") + argv[1];
    const brm::path_t path(brm::string_t(brm::strhdl_t(folder.data(), 1, brm::xword_t(folder.size()))), true);
    if (!brm::writezone(path, seed, brm::xword_t(size))) {
        std::fprintf(stderr, "zonegen: the zone could not be written\n");
        return 1;
    }
    return 0;
}
