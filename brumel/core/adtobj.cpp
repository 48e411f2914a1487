// adtobj: the error object and the static system helpers.
#include "brumel/core/adtobj.h"
#include "brumel/platform/osclock.h"

#include <cstring>
#include <ostream>

namespace brm {

namespace {

// The stem of a source path: the last component up to its first dot, so
// ".../base/adtbuf.cpp" and "adtbuf" both give "adtbuf".
void copystem(char (&dst)[32], const char* path)
{
    const char* start = path;
    // Each slash moves the start past it, so a path ending in a slash leaves an empty stem. The
    // path must not be null; setfilename handles that case before calling.
    for (const char* p = path; *p; ++p)
        if (*p == '/')
            start = p + 1;
    size_t n = 0;
    while (start[n] && start[n] != '.' && n + 1 < sizeof dst) {
        dst[n] = start[n];
        ++n;
    }
    dst[n] = 0;
}

} // namespace

error_t::error_t(xword_t code) : m_code(code) {}

error_t::error_t(const char* filename, xword_t filectx, xword_t code, xword_t msgid)
    : m_msgid(msgid), m_code(code), m_filectx(filectx)
{
    setfilename(filename);
}

void error_t::setfilename(const char* name)
{
    if (!name) {
        m_filename[0] = 0;
        return;
    }
    copystem(m_filename, name);
}

void error_t::raise() { throw error_t(err::rerun); }

// Throws a copy of static type error_t, so anything a derived class adds to e is not carried
// along.
void error_t::raise(const error_t& e) { throw error_t(e); }

void error_t::raise(const char* filename, xword_t filectx, xword_t code, xword_t msgid)
{
    throw error_t(filename, filectx, code, msgid);
}

void system_t::raise(const char* file, xword_t line, xword_t code, xword_t msgid)
{
    error_t::raise(file, line, code, msgid);
}

xword_t system_t::getwdmask(xword_t width)
{
    // Shifting a 32-bit value by 32 is undefined, so full width is answered apart. Below it, width
    // 2 gives (1 << 16) - 1 = 0xFFFF and width 0 gives 0.
    if (width >= 4)
        return 0xFFFFFFFFu;
    return (xword_t(1) << (8 * width)) - 1;
}

bool system_t::getuptime(ucard_t& uptime) { return os_getuptime(uptime); }

bool system_t::powotxi(xint_t v)
{
    // Negating in unsigned arithmetic keeps the most negative value defined: its magnitude becomes
    // 0x80000000.
    const xword_t a = v < 0 ? xword_t(0) - xword_t(v) : xword_t(v);
    return powotxw(a);
}

xword_t system_t::abscountxi(xint_t a, xint_t b)
{
    // The subtraction runs in 64 bits because the distance between two xint_t values can exceed
    // their range. Both ends count: -2 and 3 give 6.
    return xword_t(int64_t(largerxi(a, b)) - int64_t(smallerxi(a, b)) + 1);
}

xword_t system_t::b2xw(const word1_t* bytes, xword_t n)
{
    if (!bytes || n > 4)
        BRM_RAISE(err::bounds);
    return xword_t(b2uc(bytes, n));
}

word1_t* system_t::xw2b(xword_t v, word1_t* bytes, xword_t n)
{
    if (!bytes || n > 4)
        BRM_RAISE(err::bounds);
    return uc2b(v, bytes, n);
}

ucard_t system_t::b2uc(const word1_t* bytes, xword_t n)
{
    if (!bytes || n > 8)
        BRM_RAISE(err::bounds);
    // The first byte ends up most significant: 0x12, 0x34 gives 0x1234, and n = 0 gives 0.
    ucard_t v = 0;
    for (xword_t i = 0; i < n; ++i)
        v = (v << 8) | bytes[i];
    return v;
}

word1_t* system_t::uc2b(ucard_t v, word1_t* bytes, xword_t n)
{
    if (!bytes || n > 8)
        BRM_RAISE(err::bounds);
    // Fills from the last byte backwards, taking the low byte each time. With n = 2, 0x56789A
    // stores 0x78, 0x9A; higher bytes are dropped.
    for (xword_t i = n; i-- > 0;) {
        bytes[i] = word1_t(v & 0xFF);
        v >>= 8;
    }
    return bytes;
}

std::ostream& operator<<(std::ostream& out, addrtok_t token)
{
    static const char digits[] = "0123456789abcdef";
    char text[2 + 16 + 1] = "0x";
    char* end = text + 2;
    // Starts at the top digit of 64 bits and skips leading zeros, but stops at shift 0 so that a
    // null token still prints "0x0".
    int shift = 60;
    while (shift > 0 && ((token.getbits() >> shift) & 0xF) == 0)
        shift -= 4;
    for (; shift >= 0; shift -= 4)
        *end++ = digits[(token.getbits() >> shift) & 0xF];
    *end = 0;
    return out << text;
}

} // namespace brm
