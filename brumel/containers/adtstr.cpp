// adtstr: the string block, construction, queries, editing, slices, the
// searches, the order, width conversion, the hash and the serialized form
// (laid out in adtstr.h). Characters are read
// and written width by width, least significant byte first, so that two
// strings of different widths compare and search by code without widening.
#include "brumel/containers/adtstr.h"

#include "brumel/core/adtpkt.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace brm {

namespace {

// The two words ahead of the characters: the width at offset 0 and the area in bytes at offset 4.
constexpr xword_t headersize = 8;
// Four zero bytes follow the area, enough to end the text with a zero character at any width from
// 1 to 4.
constexpr xword_t trailsize = 4;
// The block size, area + 12, must fit 32 bits.
constexpr ucard_t arealimit = 0xFFFFFFF4u;
constexpr xword_t npos = string_t::npos;

// The header words go through memcpy, so the address needs no particular alignment. They are in
// the machine's own byte order, unlike the characters.
xword_t rdword(const word1_t* p)
{
    xword_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void wrword(word1_t* p, xword_t v) { std::memcpy(p, &v, sizeof v); }

// Writes the low w bytes of c, lowest first, and drops the rest: 0x1234 at width 2 is stored as 34
// 12, at width 1 as 34 alone.
void wrcode(word1_t* p, xword_t w, xword_t c)
{
    for (xword_t i = 0; i < w; ++i) {
        p[i] = word1_t(c & 0xFF);
        c >>= 8;
    }
}

// Characters of one width in memory.
struct text_t {
    // Borrowed, not owned: the pointer is good only while the block stays where it is, so it has
    // to be taken again after a call that may reallocate.
    const word1_t* p = nullptr;
    xword_t n = 0;
    xword_t w = 0;

    // No range check here; the searches and comparisons keep i below n themselves.
    xword_t at(xword_t i) const { return strhdl_t::readcode(p + ucard_t(i) * w, w); }
};

// The area of n characters of width w; refused before anything changes
// when the block would not fit 32 bits.
xword_t chkarea(ucard_t n, xword_t w)
{
    // The product is formed in ucard_t because it can wrap in 32 bits. An area of 0xFFFFFFF3 is
    // the largest accepted: with the 12 bytes of header and trailer it makes a block of 0xFFFFFFFF
    // bytes.
    const ucard_t area = n * w;
    if (area >= arealimit)
        BRM_RAISE(err::noroom);
    return xword_t(area);
}

// Copies count codes of src from index from to dst at width dw (dw at least
// src's width); overlapping ranges of one width move correctly.
void copycodes(word1_t* dst, xword_t dw, const text_t& src, xword_t from, xword_t count)
{
    // Equal widths need no decoding, and memmove allows dst to lie in the source text. The
    // character loop below runs forward only, so for differing widths the two ranges must be
    // separate.
    if (dw == src.w) {
        std::memmove(dst, src.p + ucard_t(from) * dw, ucard_t(count) * dw);
        return;
    }
    for (xword_t i = 0; i < count; ++i)
        wrcode(dst + ucard_t(i) * dw, dw, src.at(from + i));
}

// The caller has made sure that m characters exist from pos in t and from spos in s. Codes are
// compared, so the widths may differ; m of 0 gives true.
bool sameat(const text_t& t, xword_t pos, const text_t& s, xword_t spos, xword_t m)
{
    for (xword_t i = 0; i < m; ++i)
        if (t.at(pos + i) != s.at(spos + i))
            return false;
    return true;
}

// The first position p in [lo, hi - m + 1] at which pat occurs (hi < t.n).
// The window is compared from its last character backwards; a mismatch
// moves it on so that the nearest equal character earlier in the pattern
// lies under the mismatched text character, or past it when there is none.
// No occurrence can lie between, so none is skipped.
xword_t searchfwd(const text_t& t, xword_t lo, xword_t hi, const text_t& pat)
{
    const xword_t m = pat.n;
    if (m == 0 || hi < lo || hi - lo + 1 < m)
        return npos;
    // The last start at which the whole pattern still fits: with hi 5 and a pattern of 3 it is 3.
    // The test above has ruled out a pattern longer than the range, so this cannot wrap.
    const xword_t last = hi - m + 1;
    xword_t p = lo;
    for (;;) {
        xword_t j = m;
        while (j > 0 && t.at(p + j - 1) == pat.at(j - 1))
            --j;
        if (j == 0)
            return p;
        const xword_t miss = j - 1;
        const xword_t x = t.at(p + miss);
        // Ends with k - 1 as the index of the nearest earlier character equal to x, or with k at 0
        // when there is none. Searching "abcabd" for "abd", the first window fails at index 2 on
        // 'c', which the pattern lacks: k is 0, the shift 3, and the next window at 3 matches.
        xword_t k = miss;
        while (k > 0 && pat.at(k - 1) != x)
            --k;
        const xword_t shift = miss - k + 1;
        // Compared as a distance, since p + shift could pass the end of the range or wrap.
        if (last - p < shift)
            return npos;
        p += shift;
    }
}

// The last position p in [lo, hi - m + 1] at which pat occurs: the mirror of
// searchfwd, sliding from the end of the range towards lo.
xword_t searchbwd(const text_t& t, xword_t lo, xword_t hi, const text_t& pat)
{
    const xword_t m = pat.n;
    if (m == 0 || hi < lo || hi - lo + 1 < m)
        return npos;
    xword_t p = hi - m + 1;
    for (;;) {
        xword_t j = m;
        while (j > 0 && t.at(p + j - 1) == pat.at(j - 1))
            --j;
        if (j == 0)
            return p;
        const xword_t miss = j - 1;
        const xword_t x = t.at(p + miss);
        // Here the equal character is sought later in the pattern, because the window moves left.
        // Moving by k - miss puts pat[k] under x; when there is none, k is m and the window's last
        // character lands just before x.
        xword_t k = miss + 1;
        while (k < m && pat.at(k) != x)
            ++k;
        const xword_t shift = k - miss;
        // p must not fall below lo, and with lo at 0 the subtraction further down would wrap.
        if (p - lo < shift)
            return npos;
        p -= shift;
    }
}

// Stirs the three words so that each depends on the others. The shifts and the order of the steps
// determine the hash values, so any change here changes every hash.
void mix(xword_t& a, xword_t& b, xword_t& c)
{
    a -= b; a -= c; a ^= c >> 13;
    b -= c; b -= a; b ^= a << 8;
    c -= a; c -= b; c ^= b >> 13;
    a -= b; a -= c; a ^= c >> 12;
    b -= c; b -= a; b ^= a << 16;
    c -= a; c -= b; c ^= b >> 5;
    a -= b; a -= c; a ^= c >> 3;
    b -= c; b -= a; b ^= a << 10;
    c -= a; c -= b; c ^= b >> 15;
}

// Put together byte by byte, so the hash comes out the same whatever the byte order of the
// machine.
xword_t le32(const word1_t* k)
{
    return xword_t(k[0]) | xword_t(k[1]) << 8 | xword_t(k[2]) << 16 | xword_t(k[3]) << 24;
}

// The lookup2 hash over n bytes with the initial value seed.
xword_t lookup2(const word1_t* k, xword_t n, xword_t seed)
{
    xword_t a = 0x9E3779B9u;
    xword_t b = a;
    xword_t c = seed;
    xword_t left = n;
    // Whole groups of 12 bytes are taken here; the 0 to 11 left over are added below. 26 bytes
    // make two rounds and leave 2, which both go into a.
    while (left >= 12) {
        a += le32(k);
        b += le32(k + 4);
        c += le32(k + 8);
        mix(a, b, c);
        k += 12;
        left -= 12;
    }
    c += n;
    // The low byte of c is the length's; bytes 8 to 10 go above it.
    for (xword_t i = left; i-- > 0;) {
        const xword_t byte = k[i];
        if (i >= 8)
            c += byte << (8 * (i - 7));
        else if (i >= 4)
            b += byte << (8 * (i - 4));
        else
            a += byte << (8 * i);
    }
    // Runs even when no bytes are left, so the length and the seed are always stirred in. With n
    // at 0, k is not read and may be null.
    mix(a, b, c);
    return c;
}

text_t textof(const string_t& s, const word1_t* chars)
{
    return text_t{chars, s.getlength(), s.getwidth()};
}

} // namespace

// ---- the block ----------------------------------------------------------

const string_t& string_t::sample()
{
    static const string_t unallocated;
    return unallocated;
}

// The string must have a block: callers test the length or the width first, and gethash passes
// null for an empty string instead of calling this.
const word1_t* string_t::chars() const
{
    static_assert(headbytes == headersize, "the header read in place is the header written");
    return gethdl() + headersize;
}

// Lets 0 through, since several callers treat width 0 as a request for an empty string; reserve
// refuses it separately.
void string_t::chkwidthlim(xword_t w)
{
    if (w > 4)
        BRM_RAISE(err::bounds);
}

void string_t::chkisindex(xword_t i) const
{
    if (!isindex(i))
        BRM_RAISE(err::bounds);
}

// Makes room for n characters of width w, records width, area and trailer, and answers the start
// of the characters. The characters themselves are not written here: new ones are the caller's to
// fill. Both checks come before the allocation, so a refused request leaves the string as it was.
word1_t* string_t::reserve(xword_t w, xword_t n)
{
    // A block always has a width that holds characters.
    if (w == 0)
        BRM_RAISE(err::bounds);
    chkwidthlim(w);
    const xword_t area = chkarea(n, w);
    word1_t* p = allocmin(area + headersize + trailsize, true);
    wrword(p, w);
    wrword(p + 4, area);
    wrword(p + headersize + area, 0);
    return p + headersize;
}

void* string_t::makebuffer(xword_t w, xword_t n) { return reserve(w, n); }

// Gives the string room for n characters at width w while keeping the text it holds. At an
// unchanged width reserve does this on the block itself; otherwise the text is recoded into a new
// block, since its characters change size. Callers pass a w no smaller than the present width, as
// copycodes requires. Pointers into the old block must not be used afterwards.
word1_t* string_t::regrow(xword_t w, xword_t n)
{
    const xword_t ow = getwidth();
    if (ow == w || ow == 0)
        return reserve(w, n);
    // Refuses an oversized result before the temporary is built.
    chkarea(n, w);
    string_t wider;
    copycodes(wider.reserve(w, n), w, textof(*this, chars()), 0, std::min(n, getlength()));
    *this = wider;
    // The temporary lets go before the pointer is taken, so it no longer shares the block that the
    // caller is about to write into.
    wider.deallocate();
    return getptr() + headersize;
}

// Needs a block, and an n that fits the room already there: it only records the new area and puts
// the zero trailer behind it. Cutting 5 two-byte characters to 3 sets the area to 6 and zeroes the
// bytes at offsets 14 to 17 of the block, which keeps its size.
void string_t::setlength(xword_t n)
{
    word1_t* p = getptr();
    const xword_t area = n * rdword(p);
    wrword(p + 4, area);
    wrword(p + headersize + area, 0);
}

void* string_t::access()
{
    if (!getblock())
        BRM_RAISE(err::nodata);
    return getptr() + headersize;
}

// ---- construction and assignment ----------------------------------------

string_t strhdl_t::init(const void* p, xword_t width, xword_t bytes) { return string_t(strhdl_t(p, width, bytes)); }

string_t::string_t(xword_t w, xword_t n) { reserve(w, n); }

// p receives the start of the characters, which the caller then fills in; the header and the
// trailer are already in place.
string_t::string_t(xword_t w, xword_t n, void*& p) { p = reserve(w, n); }

string_t::string_t(xword_t w, xword_t n, xword_t c) { replicate(w, n, c); }

string_t::string_t(const string_t& s, xword_t n) { replicate(s, n); }

string_t::string_t(const string_t& a, const string_t& b) { makefrom(a, b); }

string_t::string_t(const string_t& s, xword_t start, xword_t count) { makefrom(s, start, count); }

string_t::string_t(const strhdl_t& h) { assign(h); }

string_t::string_t(const string_t& s, const strhdl_t& h) : buffer_t(s) { append(h); }

string_t::string_t(const buffer_t& b, xword_t w) { assign(b, w); }

string_t::string_t(const buffer_t& b, xword_t bytes, xword_t w) { assign(b, bytes, w); }

string_t::string_t(const string_t& s, const buffer_t& b, xword_t bytes, xword_t w) : buffer_t(s) { append(b, bytes, w); }

string_t& string_t::operator=(const string_t& s)
{
    buffer_t::operator=(s);
    return *this;
}

string_t& string_t::assign(const string_t& s) { return *this = s; }

string_t& string_t::assign(const strhdl_t& h) { return loadtext(h.getptr(), h.getwidth(), h.getbytes(), npos); }

string_t& string_t::assign(const buffer_t& b, xword_t bytes, xword_t w) { return loadbuffer(b, bytes, w); }

string_t& string_t::assign(const buffer_t& b, xword_t w) { return loadbuffer(b, b.getsize(), w); }

// The byte count is cut to what the buffer holds. A count of 0 makes loadtext look for a zero
// character instead, and passing the size as the limit keeps that scan inside the buffer.
string_t& string_t::loadbuffer(const buffer_t& b, xword_t bytes, xword_t w)
{
    chkwidthlim(w);
    if (w == 0 || !b.hasdata())
        return empty();
    const xword_t size = b.getsize();
    return loadtext(b.gethdl(), w, std::min(bytes, size), size);
}

// With bytes above 0 the text is bytes / w characters and a leftover part of one is dropped: 7
// bytes at width 2 give 3 characters. With bytes at 0 it runs up to the first zero character, or
// to limit bytes if none comes sooner. A null source, width 0 or no characters empties the string.
string_t& string_t::loadtext(const void* p, xword_t w, xword_t bytes, xword_t limit)
{
    chkwidthlim(w);
    if (w == 0 || !p)
        return empty();
    const auto* src = static_cast<const word1_t*>(p);
    xword_t n = bytes / w;
    if (bytes == 0) {
        const xword_t most = limit / w;
        while (n < most && strhdl_t::readcode(src + ucard_t(n) * w, w) != 0)
            ++n;
    }
    if (n == 0)
        return empty();
    // Written over the old text when this string alone holds its block
    // (grown when it lacks room): a record rebuilt field by field then
    // reuses its blocks. Otherwise built aside: a shared block is never
    // written, and the text may lie in this string's own block.
    if (getrefc() == 1 && !ishosting(src)) {
        std::memcpy(reserve(w, n), src, ucard_t(n) * w);
        return *this;
    }
    string_t copy;
    std::memcpy(copy.reserve(w, n), src, ucard_t(n) * w);
    return *this = copy;
}

string_t& string_t::makefrom(const string_t& a, const string_t& b)
{
    // Held before the assignment, because b may be this very string and would otherwise already
    // read as a.
    const string_t tail(b);
    *this = a;
    return append(tail);
}

// Checks nothing: s must have a width, and start and count must lie within it. Callers clip the
// count first.
string_t string_t::substr(const string_t& s, xword_t start, xword_t count)
{
    const xword_t w = s.getwidth();
    string_t out;
    std::memcpy(out.reserve(w, count), s.chars() + ucard_t(start) * w, ucard_t(count) * w);
    return out;
}

string_t& string_t::makefrom(const string_t& s, xword_t start, xword_t count)
{
    if (s.isempty() || count == 0)
        return empty();
    // An empty source or a count of 0 has already given an empty string, whatever start was. From
    // here a start past the text raises, where mid would answer an empty string; only the count is
    // clipped. The slice is complete before it is assigned, so s may be this string.
    const xword_t len = s.getlength();
    if (start >= len)
        BRM_RAISE(err::bounds);
    return *this = substr(s, start, std::min(count, len - start));
}

string_t& string_t::empty()
{
    deallocate();
    return *this;
}

// ---- queries ---------------------------------------------------------------

xword_t string_t::getord(xword_t i, xword_t w) const
{
    chkisindex(i);
    const xword_t width = getwidth();
    const xword_t c = strhdl_t::readcode(chars() + ucard_t(i) * width, width);
    // A w of 0 or one as wide as the characters asks for the full code; a smaller w cuts it with
    // the mask for that width.
    if (w == 0 || w >= width)
        return c;
    return c & getwdmask(w);
}

string_t string_t::getchat(xword_t i) const
{
    if (isempty())
        return string_t();
    chkisindex(i);
    return substr(*this, i, 1);
}

xword_t string_t::getminmax(xword_t& min, xword_t& max) const
{
    // Both are 0 for an empty string, which looks like a text of zero characters; the length
    // returned tells the two apart.
    min = max = 0;
    const xword_t n = getlength();
    if (n == 0)
        return 0;
    const text_t t = textof(*this, chars());
    min = max = t.at(0);
    for (xword_t i = 1; i < n; ++i) {
        const xword_t c = t.at(i);
        min = std::min(min, c);
        max = std::max(max, c);
    }
    return n;
}

buffer_t string_t::getdata() const
{
    if (isempty())
        return buffer_t();
    // Only the characters go into the buffer, without header or trailer, so the width is not
    // recorded there.
    return buffer_t(chars(), getarea());
}

void string_t::setord(xword_t i, xword_t c)
{
    // An index outside the text is ignored here, whereas getord raises. The width never changes:
    // at width 1 the code 0x141 is stored as 0x41.
    if (!isindex(i))
        return;
    const xword_t w = getwidth();
    wrcode(static_cast<word1_t*>(access()) + ucard_t(i) * w, w, c);
}

// ---- editing ---------------------------------------------------------------

string_t& string_t::append(const string_t& s)
{
    if (s.isempty())
        return *this;
    // An empty string takes over s together with its width; whatever width it had itself is lost.
    if (isempty())
        return *this = s;
    // Keeps the added text reachable while this block is regrown, which matters when a string is
    // appended to itself.
    const string_t tail(s);
    const xword_t len = getlength();
    const xword_t n = tail.getlength();
    const xword_t w = std::max(getwidth(), tail.getwidth());
    // The sum is checked in ucard_t first, since len + n in the next line could wrap to a small
    // number. Adding 2 characters of width 2 to 3 of width 1 gives 5 of width 2, an area of 10.
    chkarea(ucard_t(len) + n, w);
    word1_t* p = regrow(w, len + n);
    copycodes(p + ucard_t(len) * w, w, textof(tail, tail.chars()), 0, n);
    return *this;
}

string_t& string_t::append(const strhdl_t& h) { return append(string_t(h)); }

string_t& string_t::append(const buffer_t& b, xword_t w) { return append(string_t(b, w)); }

string_t& string_t::append(const buffer_t& b, xword_t bytes, xword_t w) { return append(string_t(b, bytes, w)); }

string_t& string_t::prepend(const string_t& s)
{
    insert(0, s);
    return *this;
}

string_t& string_t::prepend(const strhdl_t& h) { return prepend(string_t(h)); }

string_t& string_t::prepend(const buffer_t& b, xword_t w) { return prepend(string_t(b, w)); }

string_t& string_t::prepend(const buffer_t& b, xword_t bytes, xword_t w) { return prepend(string_t(b, bytes, w)); }

xword_t string_t::insert(xword_t pos, const string_t& s)
{
    const xword_t len = getlength();
    // Inserting at the end is an append, and that includes position 0 of an empty string; only
    // positions beyond the end raise.
    if (pos == len) {
        append(s);
        return getlength();
    }
    if (pos > len)
        BRM_RAISE(err::bounds);
    if (isempty() || s.isempty())
        return len;
    const string_t part(s);
    const xword_t n = part.getlength();
    const xword_t w = std::max(getwidth(), part.getwidth());
    chkarea(ucard_t(len) + n, w);
    word1_t* p = regrow(w, len + n);
    // Opens the gap first: with 2 characters inserted at 1 into a text of 5, the 4 from index 1
    // move to index 3. The ranges may overlap, hence memmove. It has to come after regrow, which
    // settles the width that both steps count in.
    std::memmove(p + ucard_t(pos + n) * w, p + ucard_t(pos) * w, ucard_t(len - pos) * w);
    copycodes(p + ucard_t(pos) * w, w, textof(part, part.chars()), 0, n);
    return len + n;
}

xword_t string_t::remove(xword_t pos, xword_t n)
{
    const xword_t len = getlength();
    // Nothing to remove is not an error, so pos is not checked in that case.
    if (len == 0 || n == 0)
        return len;
    if (pos >= len)
        BRM_RAISE(err::bounds);
    // Cut to the text behind pos: removing 10 from position 3 of 5 characters takes 2 and leaves
    // 3. If n still equals the whole length, pos is 0 and the block is given up rather than kept
    // with no text.
    n = std::min(n, len - pos);
    if (n == len) {
        empty();
        return 0;
    }
    const xword_t w = getwidth();
    auto* p = static_cast<word1_t*>(access());
    std::memmove(p + ucard_t(pos) * w, p + ucard_t(pos + n) * w, ucard_t(len - pos - n) * w);
    setlength(len - n);
    return len - n;
}

xword_t string_t::rtrim(xword_t n)
{
    const xword_t len = getlength();
    // Without a block there is no header for setlength to write.
    if (n == 0 || !getblock())
        return len;
    if (n >= len) {
        empty();
        return 0;
    }
    setlength(len - n);
    return len - n;
}

string_t& string_t::truncate(xword_t n)
{
    // Cutting to 0 gives up the block and with it the width; an n at or beyond the length changes
    // nothing.
    if (n == 0)
        return empty();
    if (n < getlength())
        setlength(n);
    return *this;
}

// Only ever lengthens. It needs a block because the width comes from it, and the added characters
// are left for the caller to write.
string_t& string_t::expand(xword_t n)
{
    if (!getblock())
        BRM_RAISE(err::nodata);
    if (n > getlength())
        reserve(getwidth(), n);
    return *this;
}

// Overwrites in place without changing the length, except that an empty s removes the n characters
// instead. For a replacement of another length see replacei.
string_t& string_t::replace(xword_t pos, xword_t n, const string_t& s)
{
    if (s.isempty()) {
        remove(pos, n);
        return *this;
    }
    if (isempty() || n == 0)
        return *this;
    const xword_t len = getlength();
    if (pos >= len)
        BRM_RAISE(err::bounds);
    const string_t part(s);
    // The shortest of the three counts: "abcdef" with n 5 and "xyz" at 4 overwrites min(5, 3, 2) =
    // 2 characters and gives "abcdxy".
    n = std::min({n, part.getlength(), len - pos});
    const xword_t w = std::max(getwidth(), part.getwidth());
    word1_t* p = regrow(w, len);
    copycodes(p + ucard_t(pos) * w, w, textof(part, part.chars()), 0, n);
    return *this;
}

// Removes n characters and puts s in their place, so the length may change: "abcde" with 3
// characters from 1 replaced by "xy" first becomes "ae", then "axye".
string_t& string_t::replacei(xword_t pos, xword_t n, const string_t& s)
{
    // Taken before remove, since s may be this string.
    const string_t part(s);
    remove(pos, n);
    if (isempty())
        return *this = part;
    // After a removal that reached the end, pos is the new length and the text goes behind it.
    // With n at 0 remove checks nothing, so a pos beyond the end appends too.
    if (pos < getlength())
        insert(pos, part);
    else
        append(part);
    return *this;
}

string_t& string_t::replicate(const string_t& s, xword_t n)
{
    if (n == 0)
        return empty();
    if (s.isempty() || n == 1)
        return *this = s;
    const xword_t w = s.getwidth();
    const xword_t area = s.getarea();
    // The product must be checked before the multiplication in reserve, which is done in 32 bits
    // and could wrap.
    chkarea(ucard_t(s.getlength()) * n, w);
    string_t out;
    word1_t* p = out.reserve(w, s.getlength() * n);
    for (xword_t i = 0; i < n; ++i)
        std::memcpy(p + ucard_t(i) * area, s.chars(), area);
    return *this = out;
}

string_t& string_t::replicate(xword_t w, xword_t n, xword_t c)
{
    // Width 0 or no characters means an empty string; reserve would raise on width 0.
    if (ucard_t(n) * w == 0)
        return empty();
    string_t out;
    word1_t* p = out.reserve(w, n);
    for (xword_t i = 0; i < n; ++i)
        wrcode(p + ucard_t(i) * w, w, c);
    return *this = out;
}

string_t& string_t::reverse()
{
    const xword_t len = getlength();
    if (len < 2)
        return *this;
    const xword_t w = getwidth();
    auto* p = static_cast<word1_t*>(access());
    // Swaps whole characters from both ends, keeping the bytes within each in order. Lengths below
    // 2 have returned already, so len - 1 cannot wrap.
    for (xword_t i = 0, j = len - 1; i < j; ++i, --j)
        std::swap_ranges(p + ucard_t(i) * w, p + ucard_t(i + 1) * w, p + ucard_t(j) * w);
    return *this;
}

string_t& string_t::denationalize()
{
    struct fold_t {
        string_t accented;
        string_t plain;
    };
    static const struct {
        word1_t code;
        const char* plain;
    } foldings[] = {
        {0xC6, "AE"}, {0xE6, "ae"},
        {0xC0, "A"}, {0xC1, "A"}, {0xC2, "A"}, {0xC3, "A"}, {0xC4, "A"}, {0xC5, "A"},
        {0xE0, "a"}, {0xE1, "a"}, {0xE2, "a"}, {0xE3, "a"}, {0xE4, "a"}, {0xE5, "a"},
        {0xC7, "C"}, {0xE7, "c"},
        {0xC8, "E"}, {0xC9, "E"}, {0xCA, "E"}, {0xCB, "E"},
        {0xE8, "e"}, {0xE9, "e"}, {0xEA, "e"}, {0xEB, "e"},
        {0xCC, "I"}, {0xCD, "I"}, {0xCE, "I"}, {0xCF, "I"},
        {0xEC, "i"}, {0xED, "i"}, {0xEE, "i"}, {0xEF, "i"},
        {0xB5, "u"},
        {0xD1, "N"}, {0xF1, "n"},
        {0xD2, "O"}, {0xD3, "O"}, {0xD4, "O"}, {0xD5, "O"}, {0xD6, "O"}, {0xD8, "O"},
        {0xF2, "o"}, {0xF3, "o"}, {0xF4, "o"}, {0xF5, "o"}, {0xF6, "o"}, {0xF8, "o"},
        {0xDF, "b"},
        {0xD9, "U"}, {0xDA, "U"}, {0xDB, "U"}, {0xDC, "U"},
        {0xF9, "u"}, {0xFA, "u"}, {0xFB, "u"}, {0xFC, "u"},
        {0xFF, "y"},
    };
    constexpr size_t count = sizeof foldings / sizeof foldings[0];
    // Built once as 1-byte strings and kept for the life of the process;
    // replaceach widens them to this string's width.
    static const std::vector<fold_t> table = [] {
        std::vector<fold_t> t(count);
        for (size_t i = 0; i < count; ++i) {
            t[i].accented.replicate(1, 1, foldings[i].code);
            // A byte count of 0 makes loadtext read the literal up to its terminating zero.
            t[i].plain.assign(strhdl_t(foldings[i].plain, 1, 0));
        }
        return t;
    }();
    // One pass over the text for each row. No replacement contains a code that another row looks
    // for, so the order of the rows does not matter. Matching goes by code, so strings of wider
    // characters are folded as well.
    for (size_t i = 0; i < count && !isempty(); ++i)
        replaceach(table[i].accented, table[i].plain);
    return *this;
}

// ---- slices ------------------------------------------------------------------

string_t string_t::mid(xword_t start) const
{
    const xword_t len = getlength();
    if (start >= len)
        return string_t();
    // The whole text is asked for, so no slice is built.
    if (start == 0)
        return *this;
    return substr(*this, start, len - start);
}

string_t string_t::mid(xword_t start, xword_t count) const
{
    const xword_t len = getlength();
    if (count == 0 || start >= len)
        return string_t();
    // The count is clipped to what follows start: mid(3, 10) of 5 characters gives the last 2.
    return substr(*this, start, std::min(count, len - start));
}

string_t string_t::left(xword_t n) const
{
    n = std::min(n, getlength());
    if (n == 0)
        return string_t();
    return substr(*this, 0, n);
}

string_t string_t::right(xword_t n) const
{
    const xword_t len = getlength();
    n = std::min(n, len);
    if (n == 0)
        return string_t();
    return substr(*this, len - n, n);
}

// ---- searches ----------------------------------------------------------------

xword_t string_t::find(const string_t& s, xword_t start, xword_t end) const
{
    const xword_t len = getlength();
    if (len == 0 || s.isempty() || start >= len || end < start)
        return npos;
    return searchfwd(textof(*this, chars()), start, std::min(end, len - 1), textof(s, s.chars()));
}

// start stays the lower bound and end the upper, as in find; only the direction differs. The
// result is counted from the front of the text.
xword_t string_t::rfind(const string_t& s, xword_t start, xword_t end) const
{
    const xword_t len = getlength();
    if (len == 0 || s.isempty() || start >= len || end < start)
        return npos;
    return searchbwd(textof(*this, chars()), start, std::min(end, len - 1), textof(s, s.chars()));
}

xword_t string_t::findch(xword_t c, xword_t start, xword_t end) const
{
    const xword_t len = getlength();
    if (len == 0 || start >= len || end < start)
        return npos;
    const text_t t = textof(*this, chars());
    const xword_t last = std::min(end, len - 1);
    for (xword_t i = start; i <= last; ++i)
        if (t.at(i) == c)
            return i;
    return npos;
}

xword_t string_t::rfindch(xword_t c, xword_t start, xword_t end) const
{
    const xword_t len = getlength();
    if (len == 0 || start >= len || end < start)
        return npos;
    const text_t t = textof(*this, chars());
    // Starts one past the last index because the test lowers i before the body sees it. The loop
    // therefore visits start itself and stops there without wrapping, even at 0.
    for (xword_t i = std::min(end, len - 1) + 1; i-- > start;)
        if (t.at(i) == c)
            return i;
    return npos;
}

bool string_t::at(xword_t pos, const string_t& s, xword_t spos, xword_t n) const
{
    const xword_t len = getlength();
    const xword_t slen = s.getlength();
    if (pos >= len || spos >= slen)
        return false;
    // n is cut to what s has from spos. In "abcdef" at 2 against "xcde" from 1 with n 9, 3
    // characters are compared and match. With n at 0 and both positions in range the answer is
    // true.
    const xword_t m = std::min(n, slen - spos);
    if (len - pos < m)
        return false;
    return sameat(textof(*this, chars()), pos, textof(s, s.chars()), spos, m);
}

bool string_t::atend(const string_t& s) const
{
    // An empty string ends with nothing but an empty one, while a text that has characters is not
    // taken to end with an empty string.
    if (isempty())
        return s.isempty();
    if (s.isempty())
        return false;
    const xword_t len = getlength();
    const xword_t m = s.getlength();
    return m <= len && sameat(textof(*this, chars()), len - m, textof(s, s.chars()), 0, m);
}

xword_t string_t::counteach(const string_t& s) const
{
    if (isempty() || s.isempty())
        return 0;
    const text_t t = textof(*this, chars());
    const text_t pat = textof(s, s.chars());
    xword_t count = 0;
    xword_t p = searchfwd(t, 0, t.n - 1, pat);
    while (p != npos) {
        ++count;
        // Goes on one character after the last find, so overlapping occurrences count: "aaa" holds
        // "aa" twice here, although removeach would take out only one.
        p = p + 1 < t.n ? searchfwd(t, p + 1, t.n - 1, pat) : npos;
    }
    return count;
}

xword_t string_t::removeach(const string_t& s)
{
    if (isempty() || s.isempty())
        return 0;
    // Held because s may be this string, whose block is rewritten below.
    const string_t pattern(s);
    const xword_t w = std::max(getwidth(), pattern.getwidth());
    const xword_t len = getlength();
    word1_t* p = regrow(w, len);
    const text_t t{p, len, w};
    const text_t pat = textof(pattern, pattern.chars());
    xword_t count = 0;
    xword_t src = 0;
    xword_t dst = 0;
    // Compacts in one pass: src is where unread text begins, dst where kept text ends. Since dst
    // never passes src, the part still to be searched is untouched. Removing "ab" from "xabyabz"
    // keeps x, then y, then z and leaves 3 characters. Text that closes up is not searched again,
    // so "aabb" becomes "ab".
    for (xword_t q = searchfwd(t, 0, len - 1, pat); q != npos;) {
        std::memmove(p + ucard_t(dst) * w, p + ucard_t(src) * w, ucard_t(q - src) * w);
        dst += q - src;
        src = q + pat.n;
        ++count;
        q = src < len ? searchfwd(t, src, len - 1, pat) : npos;
    }
    if (count == 0)
        return 0;
    // The text behind the last occurrence has not been moved yet.
    std::memmove(p + ucard_t(dst) * w, p + ucard_t(src) * w, ucard_t(len - src) * w);
    const xword_t left = dst + (len - src);
    if (left == 0)
        empty();
    else
        setlength(left);
    return count;
}

xword_t string_t::replaceach(const string_t& pattern, const string_t& repl)
{
    if (isempty() || pattern.isempty())
        return 0;
    if (repl.isempty())
        return removeach(pattern);
    // Either argument may be this string, so both are held before its block is changed.
    const string_t pat(pattern);
    const string_t rep(repl);
    const xword_t w = std::max({getwidth(), pat.getwidth(), rep.getwidth()});
    const xword_t len = getlength();
    const text_t pt = textof(pat, pat.chars());
    const text_t rt = textof(rep, rep.chars());
    const xword_t m = pt.n;
    const xword_t r = rt.n;
    if (r <= m) {
        // Left to right in place: the text never grows, so writing stays
        // behind reading.
        word1_t* p = regrow(w, len);
        const text_t t{p, len, w};
        xword_t count = 0;
        xword_t src = 0;
        xword_t dst = 0;
        for (xword_t q = searchfwd(t, 0, len - 1, pt); q != npos;) {
            std::memmove(p + ucard_t(dst) * w, p + ucard_t(src) * w, ucard_t(q - src) * w);
            // After each round dst has grown by the kept text plus r and src by the kept text plus
            // m, so r <= m keeps dst at or behind src.
            dst += q - src;
            copycodes(p + ucard_t(dst) * w, w, rt, 0, r);
            dst += r;
            src = q + m;
            ++count;
            q = src < len ? searchfwd(t, src, len - 1, pt) : npos;
        }
        if (count == 0)
            return 0;
        std::memmove(p + ucard_t(dst) * w, p + ucard_t(src) * w, ucard_t(len - src) * w);
        setlength(dst + (len - src));
        return count;
    }
    // The text grows: count the occurrences right to left without overlap,
    // grow the block once, then rebuild from the end, so that writing stays
    // ahead of the text still to be searched.
    const text_t old = textof(*this, chars());
    xword_t count = 0;
    // Must choose its occurrences in the same direction and with the same step as the rebuilding
    // loop below, because the new size rests on this count.
    for (xword_t q = searchbwd(old, 0, len - 1, pt); q != npos; q = q >= m ? searchbwd(old, 0, q - 1, pt) : npos)
        ++count;
    if (count == 0)
        return 0;
    const ucard_t grown = ucard_t(len) + ucard_t(count) * (r - m);
    chkarea(grown, w);
    word1_t* p = regrow(w, xword_t(grown));
    // end bounds the old text still to be searched, dst the new text still to be written; they
    // differ by r - m for each occurrence left. For "aXbX" with "X" replaced by "12" they start at
    // 4 and 6, go to 3 and 4, then to 1 and 1. When they meet, the text in front is already in
    // place.
    xword_t end = len;
    xword_t dst = xword_t(grown);
    while (end >= m) {
        // The view keeps the old length although the block is longer; the search only reaches up
        // to end - 1, where the old characters are still intact.
        const xword_t q = searchbwd(text_t{p, len, w}, 0, end - 1, pt);
        if (q == npos)
            break;
        const xword_t tail = end - (q + m);
        std::memmove(p + ucard_t(dst - tail) * w, p + ucard_t(q + m) * w, ucard_t(tail) * w);
        dst -= tail;
        copycodes(p + ucard_t(dst - r) * w, w, rt, 0, r);
        dst -= r;
        end = q;
    }
    return count;
}

// ---- order, width conversion, hash -------------------------------------------

bias_t string_t::comparewith(const string_t& s) const
{
    if (this == &s)
        return bias_t(cmp_eq);
    // Two texts of one-byte characters compare as their bytes, without the
    // width-generic reads below.
    if (getblock() && s.getblock()) {
        const word1_t* a = bufferimpl_t::getaddr(getblock());
        const word1_t* b = bufferimpl_t::getaddr(s.getblock());
        if (rdword(a) == 1 && rdword(b) == 1) {
            const xword_t na = rdword(a + 4);
            const xword_t nb = rdword(b + 4);
            // memcmp compares unsigned bytes, which is the order of the codes at this width; the
            // areas serve as lengths.
            const int c = std::memcmp(a + sizeof(strinfo_t), b + sizeof(strinfo_t), std::min(na, nb));
            if (c != 0)
                return bias_t(c < 0 ? cmp_lt : cmp_gt);
            return bias_t(na == nb ? cmp_eq : na < nb ? cmp_lt : cmp_gt);
        }
    }
    const xword_t wa = getwidth();
    const xword_t wb = s.getwidth();
    // A string without a width comes before any string that has one, even one of length 0; two
    // without a width are equal.
    if (wa == 0 || wb == 0)
        return bias_t(wa == wb ? cmp_eq : wa == 0 ? cmp_lt : cmp_gt);
    const text_t a = textof(*this, chars());
    const text_t b = textof(s, s.chars());
    const xword_t n = std::min(a.n, b.n);
    // Codes decide, not bytes, so "ab" at width 1 equals "ab" at width 2. If one text begins with
    // the other, the shorter comes first.
    for (xword_t i = 0; i < n; ++i) {
        const xword_t ca = a.at(i);
        const xword_t cb = b.at(i);
        if (ca != cb)
            return bias_t(ca < cb ? cmp_lt : cmp_gt);
    }
    if (a.n == b.n)
        return bias_t(cmp_eq);
    return bias_t(a.n < b.n ? cmp_lt : cmp_gt);
}

bool string_t::widen(xword_t w, string_t& out) const
{
    chkwidthlim(w);
    const xword_t width = getwidth();
    // A string without a width cannot be widened, and a smaller w is refused; out is left as it
    // was.
    if (width == 0 || w < width)
        return false;
    if (w == width) {
        out = *this;
        return true;
    }
    const xword_t n = getlength();
    if (n == 0) {
        out.empty();
        return true;
    }
    // Built aside, so out may be this string.
    string_t wider;
    copycodes(wider.reserve(w, n), w, textof(*this, chars()), 0, n);
    out = wider;
    return true;
}

bool string_t::narrow(xword_t w, string_t& out) const
{
    const xword_t width = getwidth();
    if (w == 0 || w > width)
        return false;
    if (w == width) {
        out = *this;
        return true;
    }
    const xword_t n = getlength();
    if (n == 0) {
        out.empty();
        return true;
    }
    const text_t t = textof(*this, chars());
    string_t narrower;
    word1_t* p = narrower.reserve(w, n);
    // Each code loses its high bytes without notice: 0x0141 narrowed to width 1 becomes 0x41.
    // getminmax can show beforehand whether the codes fit.
    for (xword_t i = 0; i < n; ++i)
        wrcode(p + ucard_t(i) * w, w, t.at(i));
    out = narrower;
    return true;
}

bool string_t::widen(xword_t from, xword_t to, xword_t& code)
{
    // A conversion in the wrong direction is refused and leaves the code alone; equal widths pass,
    // and the code is still masked.
    if (to < from)
        return false;
    code &= getwdmask(from);
    return true;
}

bool string_t::narrow(xword_t from, xword_t to, xword_t& code)
{
    if (to > from)
        return false;
    code &= getwdmask(to);
    return true;
}

// Hashes the stored characters alone, without header or trailer. An empty string passes no bytes,
// so its hash comes from the seed and the final mixing.
xword_t string_t::gethash(xword_t seed) const
{
    const xword_t area = getarea();
    return lookup2(area ? chars() : nullptr, area, seed);
}

// ---- serialized form ---------------------------------------------------------

bool string_t::serialize(packetbuf_t& pb, bool append) const
{
    // The form can only be added at the end of a packet.
    if (!append)
        return false;
    // An allocated string of length 0 goes as an unallocated one: the
    // reader refuses an area of 0.
    const xword_t w = isempty() ? 0 : getwidth();
    if (!pb.packfrom(rvalue_t(w), true))
        return false;
    if (w == 0)
        return true;
    const xword_t area = getarea();
    if (!pb.packfrom(rvalue_t(area), true))
        return false;
    // Skips the header, whose two values have just been packed, and leaves out the trailer, which
    // reserve writes again on reading.
    pb.injectbuf(getraw(), headersize, area, true);
    return true;
}

bool string_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    xword_t w = 0;
    if (!pb.unpackinto(lvalue_t(w), pos))
        return false;
    if (w == 0) {
        empty();
        return true;
    }
    xword_t area = 0;
    // Width 0 has returned above, so the remainder is defined. An area that is not a whole number
    // of characters is refused.
    if (!pb.unpackinto(lvalue_t(area), pos) || area == 0 || area % w != 0)
        return false;
    chkwidthlim(w);
    // A form that claims more characters than the packet holds is refused
    // before anything is allocated.
    const xword_t held = pb.getsize();
    // The first test keeps the subtraction from wrapping, and comparing distances avoids a sum pos
    // + area that could.
    if (pos > held || held - pos < area)
        return false;
    // Read aside and assigned last, so a refused form leaves this string as it was. pos moves past
    // the characters only once they have been copied.
    string_t read;
    std::memcpy(read.reserve(w, area / w), pb.getash(pos), area);
    pos += area;
    *this = read;
    return true;
}

string_t operator+(const string_t& a, const string_t& b) { return string_t(a, b); }

string_t& operator<<(string_t& s, const string_t& t) { return s.append(t); }

} // namespace brm
