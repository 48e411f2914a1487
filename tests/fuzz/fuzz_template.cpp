// Fuzz target: the template filler's placeholders. The input is a template
// page; it is scanned whole, and again a block of whole lines at a time as
// pages are sent (the first byte, 1 to 255, cuts the blocks at every so
// many line ends, 0 at each one). Both scans give the same text and the
// same placeholders in the same order; no name keeps blanks at its ends or
// holds its own closing bracket; and a placeholder's name, filled escaped,
// holds no character that could end an attribute or start an element.
#include "tolvane/session.h"
#include "tolvane/session.pages.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

// What a scan gave: the text outside placeholders, each placeholder with
// where it stood in that text, its kind and its name, and whether one was
// still open at the end.
struct placeholder_s {
    size_t at;
    bool raw;
    std::string name;
    bool operator==(const placeholder_s& o) const { return at == o.at && raw == o.raw && name == o.name; }
};

struct scanned_s {
    std::string text;
    std::vector<placeholder_s> placeholders;
    bool open = false;
    bool operator==(const scanned_s& o) const
    {
        return text == o.text && placeholders == o.placeholders && open == o.open;
    }
};

scanned_s scan(const std::vector<std::string>& blocks)
{
    tolvane::templatescan_t scanner;
    scanned_s got;
    for (const std::string& block : blocks)
        check(scanner.feed(
            block,
            [&](const char* p, size_t n) {
                got.text.append(p, n);
                return true;
            },
            [&](const std::string& name, bool raw) {
                check(name.find(raw ? ")]" : "}]") == std::string::npos);
                for (const char c : {' ', '\t', '\r', '\n', '\xA0'})
                    check(name.empty() || (name.front() != c && name.back() != c));
                got.placeholders.push_back({got.text.size(), raw, name});
                return true;
            }));
    got.open = scanner.isopen();
    return got;
}

// The escaped filling of a name holds none of < > " '.
void escapes(const std::string& name)
{
    const brm::string_t filled = tolvane::session_t::htmlescape(
        name.empty() ? brm::string_t() : brm::string_t(brm::strhdl_t(name.data(), 1, brm::xword_t(name.size()))));
    for (brm::xword_t i = 0; i < filled.getlength(); ++i)
        check(filled[i] != '<' && filled[i] != '>' && filled[i] != '"' && filled[i] != '\'');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t every = data[0] == 0 ? 1 : data[0];
    const std::string page(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::vector<std::string> blocks;
    size_t from = 0, ends = 0;
    for (size_t at = page.find("\r\n"); at != std::string::npos; at = page.find("\r\n", at + 2))
        if (++ends % every == 0) {
            blocks.push_back(page.substr(from, at + 2 - from));
            from = at + 2;
        }
    if (from < page.size())
        blocks.push_back(page.substr(from));

    const scanned_s whole = scan({page});
    check(scan(blocks) == whole);
    size_t brackets = 0;
    for (const placeholder_s& p : whole.placeholders) {
        brackets += 4 + p.name.size();
        escapes(p.name);
    }
    check(whole.text.size() + brackets <= page.size());
    return 0;
}
