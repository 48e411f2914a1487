// mkpak: appends the installer's payload to its program image. Usage:
//   mkpak IMAGE OUTPUT LABEL NAME=FILE...
// Writes OUTPUT (mode 0755): IMAGE, then one entry of type "FILERES" for
// each NAME=FILE in the order given and the entry "PRODVER" of type
// "VERRES" holding LABEL (setup/setpak.cpp has the layout). Beside it,
// OUTPUT.sha256 holds the SHA-256 of the whole OUTPUT as sha256sum prints
// it, for whoever publishes the update.
#include "setpak.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: mkpak IMAGE OUTPUT LABEL NAME=FILE...\n");
    return 2;
}

// Read in one piece: a byte at a time, the sanitized build took a minute and
// a half over its few hundred megabytes.
bool readfile(const std::string& path, setup::bytes_t& out)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    if (size < 0 || !in.seekg(0))
        return false;
    out.resize(size_t(size));
    return bool(in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size())));
}

bool writefile(const std::string& path, const setup::bytes_t& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    return !out.fail();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return usage();
    const std::string output = argv[2];
    const std::string label = argv[3];
    setup::bytes_t image;
    if (!readfile(argv[1], image)) {
        std::fprintf(stderr, "mkpak: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<setup::pakentry_s> entries;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        if (eq == std::string::npos)
            return usage();
        setup::pakentry_s e{arg.substr(0, eq), "FILERES", {}};
        if (!readfile(arg.substr(eq + 1), e.data)) {
            std::fprintf(stderr, "mkpak: cannot read %s\n", arg.c_str() + eq + 1);
            return 1;
        }
        entries.push_back(std::move(e));
    }
    entries.push_back({"PRODVER", "VERRES", setup::bytes_t(label.begin(), label.end())});
    const setup::bytes_t payload = setup::writepak(entries, image.size());
    if (payload.empty()) {
        std::fprintf(stderr, "mkpak: a name or type is out of bounds\n");
        return 1;
    }
    image.insert(image.end(), payload.begin(), payload.end());
    const std::string sum = setup::hexof(setup::sha256(image.data(), image.size())) + "  " +
                            std::filesystem::path(output).filename().string() + "\n";
    if (!writefile(output, image) || ::chmod(output.c_str(), 0755) != 0 ||
        !writefile(output + ".sha256", setup::bytes_t(sum.begin(), sum.end()))) {
        std::fprintf(stderr, "mkpak: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
