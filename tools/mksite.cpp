// mksite: the check of a site folder before it becomes a depot.
#include "mksite.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace brm {

namespace {

// The files the browser reads as text, one byte per character.
bool istextfile(const std::filesystem::path& p)
{
    static const char* const kinds[] = {".htm", ".html", ".css", ".js", ".txt", ".xml"};
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return std::find(std::begin(kinds), std::end(kinds), ext) != std::end(kinds);
}

// Whether the bytes hold a well-formed UTF-8 sequence of two or more bytes
// (not overlong, no surrogate, at most U+10FFFF). A lone Latin-1 letter
// such as 0xE9 followed by ASCII is not one.
bool hasutf8sequence(const std::string& b)
{
    for (size_t i = 0; i < b.size(); ++i) {
        const auto c = static_cast<unsigned char>(b[i]);
        size_t n = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            n = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        } else
            continue;
        if (i + n >= b.size())
            continue;
        bool whole = true;
        for (size_t k = 1; k <= n && whole; ++k) {
            const auto d = static_cast<unsigned char>(b[i + k]);
            whole = k == 1 ? d >= lo && d <= hi : d >= 0x80 && d <= 0xBF;
        }
        if (whole)
            return true;
    }
    return false;
}

} // namespace

std::string checksitefolder(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec)))
        return folder + ": not a folder";
    // Sorted, so the same folder always names the same first fault.
    std::vector<fs::path> entries;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec))
        entries.push_back(it->path());
    if (ec)
        return folder + ": " + ec.message();
    std::sort(entries.begin(), entries.end());
    for (const fs::path& p : entries) {
        const fs::file_status st = fs::symlink_status(p, ec);
        if (fs::is_symlink(st))
            return p.string() + ": a link (the site holds files and folders only)";
        if (fs::is_directory(st))
            continue;
        if (!fs::is_regular_file(st))
            return p.string() + ": not a file";
        if (fs::file_size(p, ec) == 0)
            return p.string() + ": an empty file (the depot does not hold them)";
        if (!istextfile(p))
            continue;
        std::ifstream in(p, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof())
            return p.string() + ": unreadable";
        if (hasutf8sequence(bytes))
            return p.string() + ": holds UTF-8 text (pages are ISO-8859-1, one byte per character)";
    }
    return std::string();
}

} // namespace brm
