// adttpl: the type names that the generated descriptors give (tplname).
// The descriptors and typed handles themselves are templates (adttpl.h);
// their registration at load, with the library's start-up and shut-down,
// is brumel/adttpl.reg.cpp, above every folder, since it sees every class.
#include "brumel/containers/adttpl.h"

#include <cstring>

namespace brm {

string_t tplname(const char* name)
{
    const xword_t n = xword_t(std::strlen(name));
    void* area = nullptr;
    string_t s(2, n, area);
    char16_t* chars = static_cast<char16_t*>(area);
    for (xword_t i = 0; i < n; ++i)
        chars[i] = char16_t(static_cast<unsigned char>(name[i]));
    return s;
}

} // namespace brm
