// ostext: the system text holder, the fixed file-system texts and the
// hive of a system path.
#include "brumel/platform/ostext.h"

#include <cstring>
#include <iterator>

namespace brm {

namespace {

// Answered whenever there is nothing to convert or the conversion fails.
constexpr char emptytext[1] = {0};

string_t word16(const char16_t* s) { return string_t(strhdl_t(s, 2, 0)); }

} // namespace

const string_t& fstokens(xword_t index)
{
    static const string_t tokens[] = {string_t(), word16(u"*"), word16(u"\\"), word16(u"\\\\.\\")};
    return index < std::size(tokens) ? tokens[index] : tokens[0];
}

sysstr_t::sysstr_t(const drive_t& d, bool device) : m_text(d.getname())
{
    if (m_text.isempty())
        return;
    m_text = device ? fstokens(3) + m_text : m_text + fstokens(2);
}

void os_cutsyshive(path_t& path)
{
    const string_t hive = path.gethive();
    const xword_t at = hive.find(path.getsep());
    if (at == string_t::npos)
        return;
    path.sethive(at == 0 ? string_t() : hive.left(at));
}

string_t os_splitsyshive(const path_t& path, string_t& before)
{
    const string_t hive = path.gethive();
    const xword_t h = hive.getlength();
    const xword_t s = path.getsep().getlength();
    const xword_t at = hive.find(path.getsep());
    if (at == string_t::npos) {
        before = hive;
        return string_t();
    }
    if (h == s)
        return string_t();
    if (at == 0)
        return hive.right(h - s);
    before = hive.left(at);
    return hive.right(h - s - at);
}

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
