// adtstr: shared strings. string_t is the text of the whole system: one
// character width per string (1, 2 or 4 bytes: char, char16_t, char32_t
// codes), held in a copy-on-write block of a buffer_t. strhdl_t is the
// non-owning view through which foreign and constant text enters strings.
// The Unicode forms (ustring_t) and number text (nstring_t) are built on it.
//
// The string block (native byte order; the first two words are strinfo_t):
//
//   offset     size   field       meaning
//   0          4      width       bytes per character: 1, 2 or 4
//   4          4      area        character bytes: length x width
//   8          area   characters  each `width` bytes, least significant first
//   8 + area   4      trail       always 0
//
// The block may be longer; bytes past the trail mean nothing.
//
// Serialized form, inside a packetbuf_t:
//
//   offset  size   field       meaning
//   0       4      width       xword_t, packet byte order; 0 for an empty
//                              string, and then nothing follows
//   4       4      area        xword_t, packet byte order; never 0
//   8       area   characters  the character area as bytes, never reordered
#pragma once

#include "brumel/core/adtbuf.h"

#include <cstring>

namespace brm {

class binset_t;
class bitset_t;
class dlist_t;
class string_t;
class vector_t;

// The header of a string block.
struct strinfo_t {
    xword_t width;
    xword_t area;
};

// A view of text that someone else owns: the first character, the byte
// count (0: up to the first character whose code is 0) and the character
// width. A view of width 0 or without a pointer is the empty text.
class strhdl_t {
public:
    strhdl_t() = default;
    strhdl_t(const void* p, xword_t width, xword_t bytes) : m_ptr(p), m_bytes(bytes), m_width(width) {}

    static string_t init(const void* p, xword_t width, xword_t bytes);

    const void* getptr() const { return m_ptr; }
    xword_t getbytes() const { return m_bytes; }
    xword_t getwidth() const { return m_width; }

    // The code of character i of the view, not checked against its bytes.
    xword_t codeat(xword_t i) const
    {
        return readcode(static_cast<const word1_t*>(m_ptr) + ucard_t(i) * m_width, m_width);
    }
    // The code of the one character of w bytes (1 to 4) at p, the least
    // significant byte first, as strings hold their characters.
    static xword_t readcode(const void* p, xword_t w)
    {
        const auto* b = static_cast<const word1_t*>(p);
        xword_t c = 0;
        for (xword_t k = w; k-- > 0;)
            c = (c << 8) | b[k];
        return c;
    }

private:
    const void* m_ptr = nullptr;
    xword_t m_bytes = 0;
    xword_t m_width = 0;
};

// Text of one character width in a shared block. Unallocated (no block:
// width and length read 0) or allocated; an allocated string of length 0
// arises only from string_t(w, 0) and makebuffer(w, 0), every other
// operation that leaves no characters releases the block. Copies share the
// block; every write first takes a private block. The sharing count is
// plain: a string handed to another thread is divorced first. Positions
// and lengths count characters; npos is "not found" and "to the end".
class string_t : public buffer_t, public ordered_t<string_t> {
public:
    BRM_SELFDESC(tid_string, override)

    static constexpr xword_t npos = 0xFFFFFFFFu;

    static const string_t& sample();
    bool issample() const { return this == &sample(); }

    string_t() = default;
    string_t(const string_t& s) = default;
    string_t(xword_t w, xword_t n);
    string_t(xword_t w, xword_t n, void*& p);
    string_t(xword_t w, xword_t n, xword_t c);
    string_t(const string_t& s, xword_t n);
    string_t(const string_t& a, const string_t& b);
    string_t(const string_t& s, xword_t start, xword_t count);
    string_t(const strhdl_t& h);
    string_t(const string_t& s, const strhdl_t& h);
    string_t(const buffer_t& b, xword_t w);
    string_t(const buffer_t& b, xword_t bytes, xword_t w);
    string_t(const string_t& s, const buffer_t& b, xword_t bytes, xword_t w);

    string_t& operator=(const string_t& s);
    string_t& assign(const string_t& s);
    string_t& assign(const strhdl_t& h);
    string_t& assign(const buffer_t& b, xword_t bytes, xword_t w);
    string_t& assign(const buffer_t& b, xword_t w);
    string_t& makefrom(const string_t& a, const string_t& b);
    string_t& makefrom(const string_t& s, xword_t start, xword_t count);
    string_t& empty();

    // Queries.
    // The header words are read where they lie: these are asked on every
    // step of a search and must not cost a call each.
    bool isempty() const { return getarea() == 0; }
    xword_t getlength() const
    {
        const bufferimpl_t* b = getblock();
        if (!b)
            return 0;
        const xword_t w = headword(b, 0), area = headword(b, 4);
        // One-byte text, the usual kind, needs no division.
        return w == 1 ? area : w != 0 ? area / w : 0;
    }
    xword_t getarea() const { return getblock() ? headword(getblock(), 4) : 0; }
    xword_t getwidth() const { return getblock() ? headword(getblock(), 0) : 0; }
    bool hasulen() const { return getlength() == 1; }
    bool isindex(xword_t i) const { return i < getlength(); }
    void chkisindex(xword_t i) const;
    static void chkwidthlim(xword_t w);
    xword_t getord(xword_t i, xword_t w = 0) const;
    xword_t operator[](xword_t i) const { return getord(i, 0); }
    string_t getchat(xword_t i) const;
    xword_t getminmax(xword_t& min, xword_t& max) const;
    buffer_t getdata() const;
    strhdl_t getstrhdl() const
    {
        static constexpr xword_t nochars = 0;
        const bufferimpl_t* b = getblock();
        const xword_t area = b ? headword(b, 4) : 0;
        if (area == 0)
            return strhdl_t(&nochars, 1, 0);
        return strhdl_t(bufferimpl_t::getaddr(b) + headbytes, headword(b, 0), area);
    }
    operator strhdl_t() const { return getstrhdl(); }
    void* access();
    void* makebuffer(xword_t w, xword_t n);
    const buffer_t& getraw() const { return *this; }

    // Character writes.
    void setord(xword_t i, xword_t c);
    string_t& setchat(xword_t i, const string_t& s) { return replace(i, 1, s); }

    // Editing.
    string_t& append(const string_t& s);
    string_t& append(const strhdl_t& h);
    string_t& append(const buffer_t& b, xword_t w);
    string_t& append(const buffer_t& b, xword_t bytes, xword_t w);
    string_t& operator+=(const string_t& s) { return append(s); }
    string_t& prepend(const string_t& s);
    string_t& prepend(const strhdl_t& h);
    string_t& prepend(const buffer_t& b, xword_t w);
    string_t& prepend(const buffer_t& b, xword_t bytes, xword_t w);
    xword_t insert(xword_t pos, const string_t& s);
    xword_t remove(xword_t pos, xword_t n);
    xword_t ltrim(xword_t n) { return remove(0, n); }
    xword_t rtrim(xword_t n);
    string_t& truncate(xword_t n);
    string_t& expand(xword_t n);
    string_t& replace(xword_t pos, xword_t n, const string_t& s);
    string_t& replacei(xword_t pos, xword_t n, const string_t& s);
    string_t& replicate(const string_t& s, xword_t n);
    string_t& replicate(xword_t w, xword_t n, xword_t c);
    string_t& reverse();
    string_t& denationalize();

    // Slices.
    string_t mid(xword_t start) const;
    string_t mid(xword_t start, xword_t count) const;
    string_t operator()(xword_t start, xword_t count) const { return mid(start, count); }
    string_t left(xword_t n) const;
    string_t right(xword_t n) const;

    // Searches.
    xword_t find(const string_t& s, xword_t start = 0, xword_t end = npos) const;
    xword_t rfind(const string_t& s, xword_t start = 0, xword_t end = npos) const;
    xword_t findch(xword_t c, xword_t start = 0, xword_t end = npos) const;
    xword_t rfindch(xword_t c, xword_t start = 0, xword_t end = npos) const;
    bool at(xword_t pos, const string_t& s, xword_t spos = 0, xword_t n = npos) const;
    bool atend(const string_t& s) const;
    xword_t counteach(const string_t& s) const;
    xword_t removeach(const string_t& s);
    xword_t replaceach(const string_t& pattern, const string_t& repl);

    // Character sets and tokens (adtstr.tok.cpp). A set string stands for
    // the set of its character codes; an empty set holds none. A string
    // changed by a wider set takes the wider width; a result of length 0
    // leaves the string unallocated; an empty string is never changed.
    xword_t findch(const string_t& set, xword_t start = 0, xword_t end = npos) const;
    xword_t rfindch(const string_t& set, xword_t start = 0, xword_t end = npos) const;
    xword_t removeachars(const string_t& set);
    // Trims drop the leading (l), trailing (r) or both runs of characters in
    // (in) or not in (ex) the set; spans keep only those runs.
    string_t& ltrimin(const string_t& set);
    string_t& ltrimex(const string_t& set);
    string_t& rtrimin(const string_t& set);
    string_t& rtrimex(const string_t& set);
    string_t& trimin(const string_t& set);
    string_t& trimex(const string_t& set);
    string_t& lspanin(const string_t& set);
    string_t& lspanex(const string_t& set);
    string_t& rspanin(const string_t& set);
    string_t& rspanex(const string_t& set);
    string_t& spanin(const string_t& set);
    string_t& spanex(const string_t& set);
    // The universe [smallest, largest code] holding every code; false for an
    // empty string.
    bool shatter(bitset_t& set) const;
    // The set re-created over xword_t codes holding every code; false for an
    // empty string.
    bool shatter(binset_t& set) const;
    // The tokens between occurrences of sep. With escape, two separators
    // back to back are one separator kept as text in the token.
    dlist_t tokenize(const string_t& sep, bool escape) const;
    // The same tokens at indexes 0, 1, 2 ... of a vector of strings made
    // anew with bounds 0 to the number of separators; returns how many.
    xword_t tokenize(const string_t& sep, bool escape, vector_t& tokens) const;

    // Order: unallocated first, then code by code (unsigned), shorter first.
    bias_t comparewith(const string_t& s) const;

    // Width conversion.
    bool widen(xword_t w, string_t& out) const;
    bool narrow(xword_t w, string_t& out) const;
    static bool widen(xword_t from, xword_t to, xword_t& code);
    static bool narrow(xword_t from, xword_t to, xword_t& code);
    static xword_t todigit(xword_t c, xword_t) { return c - 0x30; }
    static xword_t tochar(xword_t d, xword_t) { return d + 0x30; }

    xword_t gethash(xword_t seed) const;

    // Writes the form behind what pb holds; false when append is false or
    // a write fails.
    bool serialize(packetbuf_t& pb, bool append) const;
    // Reads the form at pos; false (string unchanged) for a bad area or one
    // the packet does not hold, 0x80000007 for a width above 4.
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

private:
    // A block begins with the width and the area, each a native 32-bit
    // word; the characters follow.
    static constexpr xword_t headbytes = 8;
    static xword_t headword(const bufferimpl_t* b, xword_t at)
    {
        xword_t v;
        std::memcpy(&v, bufferimpl_t::getaddr(b) + at, sizeof v);
        return v;
    }
    // The characters of an allocated block, read-only.
    const word1_t* chars() const;
    // A private block of width w (1 to 4) and n characters, the block's
    // bytes kept; the header and the trail are written.
    word1_t* reserve(xword_t w, xword_t n);
    // A private block of width w (at least the current width) and n
    // characters whose first codes are the current ones.
    word1_t* regrow(xword_t w, xword_t n);
    // Sets the length of a private block that has room for it (n >= 1).
    void setlength(xword_t n);
    // Replaces the text by a copy of foreign text: the byte count 0 reads up
    // to the first zero character, but never more than limit bytes.
    string_t& loadtext(const void* p, xword_t w, xword_t bytes, xword_t limit);
    string_t& loadbuffer(const buffer_t& b, xword_t bytes, xword_t w);
    static string_t substr(const string_t& s, xword_t start, xword_t count);
};

string_t operator+(const string_t& a, const string_t& b);
string_t& operator<<(string_t& s, const string_t& t);

} // namespace brm
