// ostext: the system text holder, the fixed file-system texts, the hive of a
// system path and the scoped file and folder holders.
#include "brumel/platform/ostext.h"

#include "brumel/platform/osdsk.h"
#include "brumel/platform/osfsy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <iterator>

namespace brm {

namespace {

// Answered whenever there is nothing to convert or the conversion fails.
constexpr char emptytext[1] = {0};

string_t word16(const char16_t* s) { return string_t(strhdl_t(s, 2, 0)); }

// The native name of a path whose hive has been cut: the drive's mount folder
// and the track, one separator between them; empty for an unknown drive.
string_t nativename(const path_t& p)
{
    std::string name;
    if (!os_drivename(nativeof(p.gethive()), nativeof(p.gettrack()), name))
        return string_t();
    return textofnative(name);
}

path_t cuthive(const path_t& p)
{
    path_t cut(p);
    os_cutsyshive(cut);
    return cut;
}

void closename(int& handle)
{
    if (handle != -1)
        ::close(handle);
    handle = -1;
}

int openname(int& handle, const char* name, int flags, mode_t mode)
{
    closename(handle);
    handle = ::open(name, flags | O_CLOEXEC, mode);
    return handle;
}

word4_t attributesof(const char* name)
{
    word4_t attrs = 0;
    return os_loadattr(name, attrs) ? attrs : 0xFFFFFFFFu;
}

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

sysfile_t::sysfile_t(const file_t& f, const diskfs_t& fs)
    : m_file(f, cuthive(f.getpath())), m_fs(fs), m_name(nativename(path_t(m_file.getpath(), m_file.getname())))
{
}

int sysfile_t::open(int flags, mode_t mode) { return openname(m_handle, m_name.getsys(), flags, mode); }

word4_t sysfile_t::getattributes() { return attributesof(m_name.getsys()); }

void sysfile_t::close() { closename(m_handle); }

sysdir_t::sysdir_t(const path_t& p, const diskfs_t& fs)
    : m_path(cuthive(p)), m_name(nativename(m_path)), m_pattern(m_path.concat(fstokens(1))), m_fs(fs)
{
}

int sysdir_t::open(int flags, mode_t mode) { return openname(m_handle, m_name.getsys(), flags | O_DIRECTORY, mode); }

word4_t sysdir_t::getattributes() { return attributesof(m_name.getsys()); }

void sysdir_t::close() { closename(m_handle); }

} // namespace brm
