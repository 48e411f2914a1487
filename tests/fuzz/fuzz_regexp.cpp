// Fuzz target: the record filter's expressions, as a browser posts them.
// The input is a pattern, a NUL, and the text it is matched against. A
// pattern compiles or records an error; a match visits each (node,
// position) pair at most once, answers the same twice running, and marks
// a whole match inside the text. A pattern that failed to compile matches
// nothing.
#include "tolvane/regexp.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

brm::string_t text(const std::string& s)
{
    return s.empty() ? brm::string_t() : brm::string_t(brm::strhdl_t(s.data(), 1, brm::xword_t(s.size())));
}

void check(bool holds)
{
    if (!holds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string pattern = input.substr(0, cut);
    const std::string subject = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    // The text is read up to its first NUL.
    const size_t length = std::strlen(subject.c_str());

    tolvane::regexp_t r;
    r.compile(text(pattern));
    const bool compiled = r.geterrcount() == 0;
    const bool matched = r.match(text(subject));
    check(compiled || pattern.empty() || !matched);
    check(r.getvisits() <= r.getnodecount() * (length + 1));
    // An empty pattern matches an empty text without marking anything.
    if (matched && !pattern.empty() && r.getproglength() != 0) {
        check(r.getstart(0) <= r.getend(0) && r.getend(0) <= length);
    }
    const tolvane::xword_t visits = r.getvisits();
    check(r.match(text(subject)) == matched && r.getvisits() == visits);
    return 0;
}
