// dbahlp: the shared helpers of the listings library (see dbahlp.h).
#include "libdirdb/dbahlp.h"

#include "brumel/text/adtdst.h"
#include "brumel/web/netcgi.h"
#include "brumel/web/netmim.h"

#include <array>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

namespace dirdb {

using brm::tid_date;
using brm::tid_record;
using brm::tid_string;
using brm::tid_xword;
using brm::typeid_t;

namespace {

constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The text's characters, each cut to its low byte; empty when it has none.
std::string lowbytes(const string_t& text)
{
    string_t narrow;
    std::string out;
    if (!text.narrow(1, narrow))
        return out;
    for (xword_t i = 0; i < narrow.getlength(); ++i)
        out += char(narrow.getord(i));
    return out;
}

string_t textof(const std::string& s) { return s.empty() ? string_t() : string_t(brm::strhdl_t(s.data(), 1, xword_t(s.size()))); }

// The value of the leading digits of the base in n one-byte characters,
// after the trim set.
xword_t leadingbytes(const unsigned char* s, size_t n, xword_t base)
{
    constexpr std::string_view trim("0 \t\r\n\xA0", 6);
    size_t i = 0;
    while (i < n && trim.find(char(s[i])) != std::string_view::npos)
        ++i;
    xword_t value = 0;
    for (; i < n; ++i) {
        const unsigned char c = s[i];
        xword_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = xword_t(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = xword_t(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = xword_t(c - 'A' + 10);
        else
            break;
        value = value * base + digit;
    }
    return value;
}

xword_t leading(const string_t& text, xword_t base)
{
    const std::string s = lowbytes(text);
    return leadingbytes(reinterpret_cast<const unsigned char*>(s.data()), s.size(), base);
}

// n one-byte characters at p into the tuple's string at slot. The tuple's
// own string takes them, so that a record rebuilt over and over keeps its
// blocks; with a spare, the block of a field that turns empty waits there
// for the field's next text. An element of another type raises as seteltat
// does.
void settext(brm::tuple_t& tuple, xword_t slot, const unsigned char* p, xword_t n, string_t* spare)
{
    const brm::lvalue_t held = tuple.getrefat(slot);
    if (held.gettypeid() != tid_string) {
        const string_t value = n ? string_t(brm::strhdl_t(p, 1, n)) : string_t();
        tuple.seteltat(slot, brm::rvalue_t(&value, tid_string));
        return;
    }
    string_t& value = *static_cast<string_t*>(held.getdata());
    if (n == 0) {
        if (spare && value.getrefc() == 1)
            *spare = value;
        value.empty();
        return;
    }
    if (spare && !value.hasdata() && spare->hasdata()) {
        value = *spare;
        spare->empty();
    }
    value.assign(brm::strhdl_t(p, 1, n));
}

xword_t monthof(const std::string& name)
{
    for (size_t m = 0; m < months.size(); ++m)
        if (name == months[m])
            return xword_t(m + 1);
    return 0;
}

// n decimal digits at pos (a leading blank allowed when blank), or -1.
int number(const std::string& s, size_t pos, size_t n, bool blank = false)
{
    if (pos + n > s.size())
        return -1;
    int v = 0;
    for (size_t k = 0; k < n; ++k) {
        const char c = s[pos + k];
        if (blank && k == 0 && c == ' ')
            continue;
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

bool letters(const std::string& s, size_t pos, size_t n)
{
    if (n == 0 || pos + n > s.size())
        return false;
    for (size_t k = 0; k < n; ++k)
        if (!((s[pos + k] >= 'A' && s[pos + k] <= 'Z') || (s[pos + k] >= 'a' && s[pos + k] <= 'z')))
            return false;
    return true;
}

// "HH:MM:SS" at pos into h, m, s.
bool clock(const std::string& t, size_t pos, int& h, int& m, int& s)
{
    if (pos + 8 > t.size() || t[pos + 2] != ':' || t[pos + 5] != ':')
        return false;
    h = number(t, pos, 2);
    m = number(t, pos + 3, 2);
    s = number(t, pos + 6, 2);
    return h >= 0 && h <= 23 && m >= 0 && m <= 59 && s >= 0 && s <= 59;
}

// The two-digit year of the obsolete form: the one nearest in the past,
// unless it lies more than 50 years ahead of this year.
int fullyear(int yy)
{
    const int now = int(date_t::getnow(true).getyear());
    int year = now - now % 100 + yy;
    if (year > now + 50)
        year -= 100;
    return year;
}

} // namespace

void changecase(string_t& text, bool lower)
{
    const xword_t from = lower ? 'A' : 'a';
    const xword_t shift = 'a' - 'A';
    for (xword_t i = 0; i < text.getlength(); ++i) {
        const xword_t c = text.getord(i);
        if (c >= from && c < from + 26)
            text.setord(i, lower ? c + shift : c - shift);
    }
}

string_t timespec(ucard_t seconds)
{
    const ucard_t secs = seconds % 60;
    const ucard_t mins = (seconds / 60) % 60;
    const ucard_t hrs = (seconds / 3600) % 24;
    const xword_t days = xword_t(seconds / 86400);
    std::string out;
    for (const auto& [n, unit] : {std::pair<ucard_t, const char*>{days, " days "}, {hrs, " hrs "}, {mins, " mins "}})
        if (n != 0)
            out += std::to_string(n) + unit;
    if (secs != 0 || out.empty())
        out += std::to_string(secs) + " secs ";
    return textof(out);
}

xword_t str2num(const string_t& text) { return leading(text, 10); }

xword_t str2hex(const string_t& text) { return leading(text, 16); }

bool str2date(const string_t& text, date_t& date)
{
    const std::string s = lowbytes(text);
    const size_t blank = s.find(' ');
    const size_t dash1 = s.find('-');
    const size_t dash2 = dash1 == std::string::npos ? dash1 : s.find('-', dash1 + 1);
    if (text.getlength() != 20 || blank == std::string::npos || dash2 == std::string::npos || blank < 4 ||
        dash1 < 2 || dash2 < 6) {
        date.setnow(false);
        return true;
    }
    const xword_t day = str2num(textof(s.substr(dash1 - 2, 2))) & 0xFF;
    const xword_t month = monthof(s.substr(dash2 - 3, 3));
    const xword_t year = str2num(textof(s.substr(blank - 4, 4)));
    const std::string t = s.substr(blank + 1);
    const size_t colon1 = t.find(':');
    const size_t colon2 = colon1 == std::string::npos ? colon1 : t.find(':', colon1 + 1);
    xword_t h = 0, m = 0, sec = 0;
    if (t.size() == 8 && colon2 != std::string::npos && colon1 >= 2 && colon2 >= 5) {
        h = str2num(textof(t.substr(colon1 - 2, 2)));
        m = str2num(textof(t.substr(colon2 - 2, 2)));
        sec = str2num(textof(t.substr(6, 2)));
    }
    try {
        date.setdate(brm::xint_t(year), month, day);
        date.settime(h, m, sec, 0);
    } catch (const brm::error_t&) {
        date.setnow(false);
    }
    return true;
}

string_t date2str(const date_t& date) { return brm::datestr_t().format(textof("%d-%b-%Y %H:%M:%S"), date); }

string_t httpdate2str(const date_t& date)
{
    return brm::datestr_t().format(textof("%a, %d %b %Y %H:%M:%S GMT"), date);
}

bool httpstr2date(const string_t& text, date_t& date)
{
    const std::string s = lowbytes(text);
    int day = -1, year = -1, h = 0, m = 0, sec = 0;
    xword_t month = 0;
    const size_t comma = s.find(", ");
    if (s.size() == 29 && comma == 3 && letters(s, 0, 3) && s[7] == ' ' && s[11] == ' ' && s[16] == ' ' &&
        s.compare(25, 4, " GMT") == 0 && clock(s, 17, h, m, sec)) {
        // Sun, 06 Nov 1994 08:49:37 GMT
        day = number(s, 5, 2);
        month = monthof(s.substr(8, 3));
        year = number(s, 12, 4);
    } else if (comma != std::string::npos && letters(s, 0, comma) && s.size() == comma + 2 + 22 &&
               s[comma + 4] == '-' && s[comma + 8] == '-' && s[comma + 11] == ' ' &&
               s.compare(comma + 20, 4, " GMT") == 0 && clock(s, comma + 12, h, m, sec)) {
        // Sunday, 06-Nov-94 08:49:37 GMT
        const size_t at = comma + 2;
        day = number(s, at, 2);
        month = monthof(s.substr(at + 3, 3));
        const int yy = number(s, at + 7, 2);
        year = yy < 0 ? -1 : fullyear(yy);
    } else if (s.size() == 24 && letters(s, 0, 3) && s[3] == ' ' && s[7] == ' ' && s[10] == ' ' && s[19] == ' ' &&
               clock(s, 11, h, m, sec)) {
        // Sun Nov  6 08:49:37 1994
        day = number(s, 8, 2, true);
        month = monthof(s.substr(4, 3));
        year = number(s, 20, 4);
    }
    if (day < 1 || day > 31 || month == 0 || year < 0)
        return false;
    date_t read(brm::xint_t(year), month, xword_t(day), xword_t(h), xword_t(m), xword_t(sec), 0);
    read.setutcbias();
    // A day past the month's end would have moved on.
    if (read.getdom() != xword_t(day))
        return false;
    date = read;
    return true;
}

bool getformdata(const brm::mime_t& message, const string_t& name, brm::mimepart_t& part)
{
    try {
        if (message.isempty())
            return false;
        const std::string wanted = "form-data; name=\"" + lowbytes(name) + "\"";
        const string_t header = textof("content-disposition");
        std::deque<brm::pos_t> queue{message.getroot()};
        while (!queue.empty()) {
            const brm::pos_t at = queue.front();
            queue.pop_front();
            const brm::mimepart_t& candidate = message.getpart(at, 0);
            if (lowbytes(candidate.gethdrvalue(header)).find(wanted) != std::string::npos) {
                part = candidate;
                return true;
            }
            for (brm::pos_t c = message.down(at); c.isnotnil(); c = message.next(c))
                queue.push_back(c);
        }
    } catch (const brm::error_t&) {
        return false;
    }
    return false;
}

bool getformdata(const brm::mime_t& message, const string_t& name, string_t& text)
{
    text = string_t();
    brm::mimepart_t part;
    if (!getformdata(message, name, part))
        return false;
    try {
        if (!part.seektobody())
            return false;
        std::string body;
        for (;;) {
            brm::buffer_t b;
            ucard_t n = 4096;
            if (!part.readbuf(b, n))
                return false;
            if (n == 0)
                break;
            body.append(reinterpret_cast<const char*>(b.gethdl()), size_t(n));
        }
        text = textof(body);
        return true;
    } catch (const brm::error_t&) {
        return false;
    }
}

bool getformdata(const brm::mime_t& message, const string_t& name, string_t& text, brm::cgienv_t& form)
{
    if (!getformdata(message, name, text))
        return false;
    try {
        return form.includepair(name, text);
    } catch (const brm::error_t&) {
        return false;
    }
}

brm::period_t getpolltimeo() { return brm::period_t(15, brm::iv_second); }

brm::tuple_t inittuple()
{
    std::array<typeid_t, 29> tids{};
    tids[0] = tid_xword;
    for (size_t k = 1; k < 20; ++k)
        tids[k] = tid_string;
    tids[20] = tid_date;
    for (size_t k = 21; k < 25; ++k)
        tids[k] = tid_string;
    tids[25] = tid_date;
    tids[26] = tid_string;
    tids[27] = tid_date;
    tids[28] = tid_record;
    return brm::tuple_t(brm::rseries_t(tids.data(), xword_t(tids.size())));
}

const std::array<xword_t, 17> tupleslot = {1, 4, 5, 3, 6, 8, 7, 10, 0, 11, 12, 13, 14, 2, 17, 21, 16};

void text2tuple(const string_t& text, const string_t& source, brm::tuple_t& tuple, textspare_t* spare)
{
    // The fields whose texts are read otherwise.
    constexpr size_t flagsfield = 8;
    constexpr size_t sourcefield = 15;
    // One-byte text, as listings are stored, is read in place: each field
    // is copied once, straight into its value.
    const brm::strhdl_t chars = text.getstrhdl();
    const auto* bytes = static_cast<const unsigned char*>(chars.getptr());
    const bool inplace = chars.getwidth() == 1;
    const xword_t length = text.getlength();
    xword_t start = 0;
    for (size_t field = 0; field < tupleslot.size() && start <= length; ++field) {
        const xword_t slot = tupleslot[field];
        xword_t end = start;
        if (inplace) {
            const void* nul = std::memchr(bytes + start, 0, length - start);
            end = nul ? xword_t(static_cast<const unsigned char*>(nul) - bytes) : length;
            if (field == flagsfield) {
                const xword_t flags = leadingbytes(bytes + start, end - start, 16);
                tuple.seteltat(slot, brm::rvalue_t(&flags, tid_xword));
            } else if (field == sourcefield && end == start) {
                tuple.seteltat(slot, brm::rvalue_t(&source, tid_string));
            } else {
                settext(tuple, slot, bytes + start, end - start, spare ? &(*spare)[field] : nullptr);
            }
            start = end + 1;
            continue;
        }
        while (end < length && text[end] != 0)
            ++end;
        string_t value;
        const string_t piece = text.mid(start, end - start);
        const bool narrowed = piece.getlength() == 0 || piece.narrow(1, value);
        if (narrowed && field == flagsfield) {
            const xword_t flags = str2hex(value);
            tuple.seteltat(slot, brm::rvalue_t(&flags, tid_xword));
        } else if (narrowed) {
            const string_t& stored = field == sourcefield && value.getlength() == 0 ? source : value;
            tuple.seteltat(slot, brm::rvalue_t(&stored, tid_string));
        }
        start = end + 1;
    }
}

} // namespace dirdb
