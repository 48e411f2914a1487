// netmim: the fixed MIME texts and mimetext_t, the quoted-printable and
// base64 transfer encodings of RFC 2045 over the low 8 bits of each
// character.
#include "brumel/web/netmim.h"

namespace brm {

namespace {

// Converts a mimetext_t between its plain form and quoted-printable or base64. encode and decode
// meet in convert, which returns a text that is empty or already in the wanted form as it is, and
// otherwise picks a coder by m_encoding. A coder takes the text as bytes through lowbytes,
// collects its result in a std::string and ends in conclude, which stores it and sets encoding,
// form and column back to their defaults. getencoded and getdecoded run the same path on a copy.
string_t text1(const char* s) { return string_t(strhdl_t(s, 1, 0)); }

const char hexdigits[] = "0123456789ABCDEF";
const char b64alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of an alphabet character, 0xFF for any other byte.
struct b64table_s {
    word1_t value[256];
    b64table_s()
    {
        for (word1_t& v : value)
            v = 0xFF;
        // Stopping at 64 leaves out the zero that ends the literal. "=" gets no value either,
        // which is why b64fetch tests for it before the table.
        for (xword_t i = 0; i < 64; ++i)
            value[word1_t(b64alphabet[i])] = word1_t(i);
    }
};

const b64table_s& b64table()
{
    static const b64table_s table;
    return table;
}

// A hex digit as the decoder counts it: below "A" its code minus 48, else
// its code without bit 5 minus 55. Not validated.
xword_t qpnibble(word1_t c) { return c < 'A' ? xword_t(c) - 48 : (xword_t(c) & ~xword_t(0x20)) - 55; }

} // namespace

std::string detail::lowbytes(const string_t& s)
{
    const xword_t n = s.getlength();
    std::string out(n, '\0');
    for (xword_t i = 0; i < n; ++i)
        out[i] = char(s.getord(i) & 0xFF);
    return out;
}

string_t detail::bytetext(std::string_view bytes)
{
    // Empty input is taken apart because a length of 0 is what text1 passes for zero-terminated
    // literals, and a view need not end in a zero.
    return bytes.empty() ? string_t() : string_t(strhdl_t(bytes.data(), 1, xword_t(bytes.size())));
}

const string_t& mimetokens(xword_t i)
{
    static const string_t table[] = {
        string_t(),
        text1("\r\n"),
        text1(" "),
        text1(":"),
        text1("\t"),
        string_t(strhdl_t(u"%02X", 2, 0)),
        text1(" \t"),
        text1("="),
        text1("--"),
        text1("multipart/"),
        text1("boundary"),
        text1(" \t\""),
        text1(";"),
    };
    constexpr xword_t count = sizeof(table) / sizeof(table[0]);
    return table[i < count ? i : 0];
}

const mimetext_t& mimetext_t::sample()
{
    static const mimetext_t s;
    return s;
}

mimetext_t::mimetext_t(const string_t& text, mimencod_t encoding, bool decoded)
    : string_t(text), m_decoded(decoded), m_encoding(encoding)
{
}

void mimetext_t::settext(const string_t& text, mimencod_t encoding, bool decoded)
{
    string_t::operator=(text);
    m_encoding = encoding;
    m_decoded = decoded;
}

void mimetext_t::setencoding(mimencod_t encoding, bool convert)
{
    // getdecoded still works under the old encoding, so it must run before settext: an encoded
    // me_qprint text "=41" becomes the plain "A". If it raises, the object is unchanged.
    if (convert)
        settext(getdecoded(), encoding, true);
    else
        m_encoding = encoding;
}

const string_t& mimetext_t::encode() { return convert(true); }

const string_t& mimetext_t::decode() { return convert(false); }

const string_t& mimetext_t::convert(bool fromplain)
{
    if (m_decoded != fromplain || isempty())
        return *this;
    if (m_encoding == me_qprint)
        return fromplain ? encodeqp() : decodeqp();
    if (m_encoding == me_base64)
        return fromplain ? encodeb64() : decodeb64();
    // Checked after the early return, so an empty text of a refused encoding does not raise. For 0
    // to 3 neither the text nor m_decoded changes.
    if (m_encoding < 0 || m_encoding > me_base64)
        BRM_RAISE(err::failed);
    return *this;
}

string_t mimetext_t::getencoded() const
{
    mimetext_t copy(*this);
    return copy.encode();
}

string_t mimetext_t::getdecoded() const
{
    mimetext_t copy(*this);
    return copy.decode();
}

bias_t mimetext_t::comparewith(const mimetext_t& other) const
{
    if (m_encoding != other.m_encoding)
        return bias_t(m_encoding < other.m_encoding ? cmp_lt : cmp_gt);
    // Both encodings are equal here, so other can be brought to this form: an encoded "=41" equals
    // a plain "A" when both are me_qprint.
    return string_t::comparewith(m_decoded ? other.getdecoded() : other.getencoded());
}

const string_t& mimetext_t::conclude(const std::string& result)
{
    string_t::operator=(detail::bytetext(result));
    // The result counts as plain text of an encoding that changes nothing, so a second encode does
    // not encode twice and a decode does not undo the first.
    m_encoding = me_default;
    m_decoded = true;
    m_column = 0;
    return *this;
}

const string_t& mimetext_t::encodeqp()
{
    const std::string in = detail::lowbytes(*this);
    std::string out;
    out.reserve(in.size() * 3 + in.size() / 25 * 3);
    for (const char ch : in) {
        // A byte takes three characters, so the column meets 75 exactly after 25 bytes, and the
        // "=" of the soft break makes 76. Testing before the byte keeps a break off the end: 25
        // bytes get none, 26 get one.
        if (m_column == 75) {
            out += "=\r\n";
            m_column = 0;
        }
        const word1_t b = word1_t(ch);
        out += '=';
        out += hexdigits[b >> 4];
        out += hexdigits[b & 15];
        m_column += 3;
    }
    return conclude(out);
}

const string_t& mimetext_t::decodeqp()
{
    const std::string in = detail::lowbytes(*this);
    std::string out;
    out.reserve(in.size());
    size_t from = 0;
    for (;;) {
        const size_t at = in.find("\r\n", from);
        const bool last = at == std::string::npos;
        size_t end = last ? in.size() : at;
        // Trailing blanks go before the "=" is looked for, so a line "a= " still counts as a soft
        // break.
        while (end > from && (in[end - 1] == ' ' || in[end - 1] == '\t'))
            --end;
        const bool soft = end > from && in[end - 1] == '=';
        while (end > from && in[end - 1] == '=')
            --end;
        for (size_t i = from; i < end; ++i) {
            if (in[i] != '=') {
                out += in[i];
                continue;
            }
            // A digit missing at the line's end counts as 0: "=4" there gives 0x40.
            const word1_t hi = i + 1 < end ? word1_t(in[i + 1]) : word1_t('0');
            const word1_t lo = i + 2 < end ? word1_t(in[i + 2]) : word1_t('0');
            out += char((qpnibble(hi) * 16 + qpnibble(lo)) & 0xFF);
            i += 2;
        }
        if (last)
            break;
        if (!soft)
            out += "\r\n";
        from = at + 2;
    }
    return conclude(out);
}

const string_t& mimetext_t::encodeb64()
{
    const std::string in = detail::lowbytes(*this);
    std::string out;
    out.reserve(in.size() / 3 * 4 + in.size() / 57 * 2 + 8);
    const auto group = [&](xword_t bits, xword_t chars) {
        for (xword_t i = 0; i < chars; ++i)
            out += b64alphabet[(bits >> (18 - 6 * i)) & 63];
    };
    const size_t whole = in.size() / 3 * 3;
    for (size_t i = 0; i < whole; i += 3) {
        // 19 groups, made from 57 bytes, fill a line to 76 characters. The same test after the
        // loop closes a full last line, so that leftover bytes start a new one.
        if (m_column > 72) {
            out += "\r\n";
            m_column = 0;
        }
        group(xword_t(word1_t(in[i])) << 16 | xword_t(word1_t(in[i + 1])) << 8 | word1_t(in[i + 2]), 4);
        m_column += 4;
    }
    if (m_column > 72)
        out += "\r\n";
    const size_t left = in.size() - whole;
    // One byte needs two characters, the low four bits of the second being zero: "M" (0x4D) gives
    // "TQ==".
    if (left == 1) {
        group(xword_t(word1_t(in[whole])) << 16, 2);
        out += "==\r\n";
    } else if (left == 2) {
        group(xword_t(word1_t(in[whole])) << 16 | xword_t(word1_t(in[whole + 1])) << 8, 3);
        out += "=\r\n";
    }
    return conclude(out);
}

xword_t mimetext_t::b64fetch(const word1_t* chars, xword_t count, xword_t& pos)
{
    const b64table_s& table = b64table();
    while (pos < count) {
        const word1_t c = chars[pos++];
        if (c == '=')
            return padmark;
        if (table.value[c] != 0xFF)
            return table.value[c];
    }
    return endmark;
}

const string_t& mimetext_t::decodeb64()
{
    const std::string in = detail::lowbytes(*this);
    const word1_t* chars = reinterpret_cast<const word1_t*>(in.data());
    const xword_t count = xword_t(in.size());
    std::string out;
    out.reserve(count / 4 * 3);
    if (count >= 4) {
        xword_t pos = 0;
        do {
            const xword_t a = b64fetch(chars, count, pos);
            const xword_t b = b64fetch(chars, count, pos);
            const xword_t c = b64fetch(chars, count, pos);
            const xword_t d = b64fetch(chars, count, pos);
            if (a >= 64 || b >= 64)
                continue;
            // "TWFu" has the values 19, 22, 5 and 46 and gives 77, 97 and 110, "Man". The masks
            // keep padmark and endmark out of the sums; the branches below write just the bytes
            // whose digits are all there.
            const char b0 = char(a << 2 | b >> 4);
            const char b1 = char((b & 15) << 4 | (c & 63) >> 2);
            const char b2 = char((c & 3) << 6 | (d & 63));
            if (c < 64 && d < 64) {
                out += b0;
                out += b1;
                out += b2;
            } else if (c < 64 && d == padmark) {
                out += b0;
                out += b1;
                break;
            } else if (c == padmark && d == padmark) {
                out += b0;
                break;
            }
        } while (pos + 3 < count);
    }
    return conclude(out);
}

} // namespace brm
