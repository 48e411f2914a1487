// ostext: the system text holder.
#include "brumel/platform/ostext.h"

#include <cstring>

namespace brm {

namespace {

// Answered whenever there is nothing to convert or the conversion fails.
constexpr char emptytext[1] = {0};

} // namespace

const char* sysstr_t::getsys()
{
    if (m_text.isempty())
        return emptytext;
    if (m_sys)
        return m_sys;
    if (!fromstring(m_text) || !setformat(utf_8))
        return emptytext;
    // The block's trail ends the text with a zero; a zero inside it would
    // name something else to the system. The conversion from UTF-32 lets
    // code points past U+10FFFF through, so the bytes are checked whole.
    const char* text = static_cast<const char*>(access());
    const xword_t n = getlength();
    if (std::memchr(text, 0, n) != nullptr || !utf::utf8str(reinterpret_cast<const word1_t*>(text), n))
        return emptytext;
    m_sys = text;
    return m_sys;
}

sysstr_t& sysstr_t::assign(const string_t& s)
{
    m_sys = nullptr;
    m_text = s;
    return *this;
}

} // namespace brm
