// adtdst: the %-code formatter of dates and its word table.
#include "brumel/text/adtdst.h"
#include "brumel/containers/adtnst.h"

#include <cmath>
#include <cstring>
#include <string>

namespace brm {

namespace {

constexpr xword_t word_count = 50;

// Positions matter: 1-7 and 8-14 are the days, 15-26 and 27-38 the months, short forms before long
// ones. The xlate functions compute these indexes and the enum below names later ones, so a word
// inserted in the middle shifts them all.
const char* const words[word_count] = {
    "",
    "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat",
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday",
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
    "January", "February", "March", "April", "May", "June", "July", "August", "September",
    "October", "November", "December",
    "AM", "PM",
    " ",
    "%2d", "%02d", "%d", "%03d",
    ":", "-",
    " GMT",
    "%+02d",
};

// Indexes of the words the formatter writes itself.
enum : xword_t {
    w_am = 39,
    w_pm = 40,
    w_space = 41,
    w_pad2 = 42,
    w_zero2 = 43,
    w_plain = 44,
    w_zero3 = 45,
    w_colon = 46,
    w_gmt = 48,
};

// The text of v under a number format of the word table.
std::string number(xword_t format, xint_t v)
{
    // An empty result returns before the character pointer is touched; otherwise the text is
    // copied by its length.
    nstring_t n;
    const string_t text = n.fmti(nstrfmt_t(datestr_t::getword(format)), v);
    if (text.isempty())
        return std::string();
    return std::string(static_cast<const char*>(text.getstrhdl().getptr()), text.getlength());
}

// The offset of a zone as text: sign, hours, two-digit minutes ("-500",
// "+530"). The sign is written by hand: a zone less than an hour west of UTC
// has 0 hours and would otherwise lose its minus sign.
std::string biastext(double bias)
{
    // The bias is a fraction of a day and 1440 turns it into minutes. Rounding is needed because
    // fractions such as -5/24 are not exact in binary; that one gives -300, hours 5 and minutes
    // 00.
    const card_t m = std::llround(bias * 1440.0);
    const card_t a = m < 0 ? -m : m;
    std::string text(1, m < 0 ? '-' : '+');
    text += number(w_plain, xint_t(a / 60));
    text += number(w_zero2, xint_t(a % 60));
    return text;
}

// Appends the output of one code for date d.
void emit(std::string& out, char code, const date_t& d);

} // namespace

datestr_t::datestr_t() : m_date(0) {}

datestr_t::datestr_t(const string_t& format, const date_t& date) : m_date(date), m_format(format) {}

const datestr_t& datestr_t::sample()
{
    static const datestr_t s;
    return s;
}

const string_t& datestr_t::getword(xword_t index)
{
    // The table is built once, on the first call, and its strings have static storage, so the
    // returned references stay valid after the lambda ends.
    static const string_t* const table = [] {
        static string_t built[word_count];
        for (xword_t i = 0; i < word_count; ++i)
            built[i] = string_t(strhdl_t(words[i], 1, xword_t(strlen(words[i]))));
        return built;
    }();
    // An index past the table gets word 0, the empty one, instead of an error.
    return table[index < word_count ? index : 0];
}

// Days count from Sunday as 0, so 3 gives 4, "Wed", or 11, "Wednesday". The range check keeps a
// bad day from picking a neighbouring group of words.
xword_t datestr_t::xlate(dow_t dow, bool abbreviated)
{
    if (dow < 0 || dow > 6)
        BRM_RAISE(err::failed);
    return (abbreviated ? 1 : 8) + xword_t(dow);
}

// Months count from 1, so the bases lie one below each group: 3 gives 17, "Mar", or 29, "March".
xword_t datestr_t::xlate(xword_t month, bool abbreviated)
{
    if (month < 1 || month > 12)
        BRM_RAISE(err::failed);
    return (abbreviated ? 14 : 26) + month;
}

// This is the same text that the code z writes.
string_t datestr_t::getbias() const
{
    const std::string text = biastext(m_date.getbias());
    return string_t(strhdl_t(text.data(), 1, xword_t(text.size())));
}

// The result is kept in this object's own string_t part and returned by reference, so the next
// format call replaces it. It is emptied first, so that a format that cannot be narrowed leaves an
// empty text and not the previous one.
const string_t& datestr_t::format()
{
    string_t::empty();
    string_t narrow;
    if (!m_format.narrow(1, narrow))
        return *this;
    const xword_t n = narrow.getlength();
    // The pointer reaches into narrow, which must stay alive and unchanged until the loop ends.
    const char* f = static_cast<const char*>(static_cast<const void*>(narrow.getstrhdl().getptr()));
    if (n == 0)
        return *this;
    std::string out;
    for (xword_t i = 0; i < n; ++i) {
        if (f[i] != '%') {
            // A lone % at the end has no code after it and is written as it stands; the test also
            // keeps the read of the next character in range. For 9:05, "%H:%M%" becomes "09:05%".
            out += f[i];
        } else if (i + 1 == n) {
            out += '%';
        } else {
            emit(out, f[++i], m_date);
        }
    }
    string_t::assign(strhdl_t(out.data(), 1, xword_t(out.size())));
    return *this;
}

const string_t& datestr_t::format(const date_t& date)
{
    // The date is stored, so a later format() without arguments uses it again.
    m_date = date;
    return format();
}

const string_t& datestr_t::format(const string_t& format, const date_t& date)
{
    m_format = format;
    m_date = date;
    // The parameter hides the member function's name, hence the explicit this.
    return this->format();
}

bias_t datestr_t::comparewith(const datestr_t& other) const
{
    if (this == &other)
        return cmp_eq;
    // The date decides first and the format only breaks ties. The text last produced takes no
    // part.
    const bias_t b = m_date.comparewith(other.m_date);
    return b.eq() ? m_format.comparewith(other.m_format) : b;
}

namespace {

// Unlike getword this has no range check: the index must come from xlate or the enum above.
std::string word(xword_t index) { return words[index]; }

// The codes c, x and X are put together by calling emit again for simpler codes. The nesting ends
// because X uses only H, M and S, none of which calls further.
void emit(std::string& out, char code, const date_t& d)
{
    const std::string space = word(w_space);
    const std::string colon = word(w_colon);
    switch (code) {
    case 'a':
        out += word(datestr_t::xlate(d.getdow(), true));
        break;
    case 'A':
        out += word(datestr_t::xlate(d.getdow(), false));
        break;
    case 'b':
    case 'h':
        out += word(datestr_t::xlate(d.getmonth(), true));
        break;
    case 'B':
        out += word(datestr_t::xlate(d.getmonth(), false));
        break;
    // Gives for example "Sun Jan  5 09:07:03 2025"; the day is padded with a space, the time with
    // zeros.
    case 'c':
        emit(out, 'a', d);
        out += space;
        emit(out, 'b', d);
        out += space + number(w_pad2, xint_t(d.getdom())) + space;
        emit(out, 'X', d);
        out += space + number(w_plain, d.getyear());
        break;
    case 'd':
        out += number(w_zero2, xint_t(d.getdom()));
        break;
    case 'e':
        out += number(w_pad2, xint_t(d.getdom()));
        break;
    case 'H':
        out += number(w_zero2, xint_t(d.gethour()));
        break;
    case 'I': {
        const xword_t h = d.gethour();
        // Hour 0 becomes 12 and 13 becomes 01, while 12 stays 12. Only the code p tells midnight
        // from noon.
        out += number(w_zero2, xint_t(h == 0 ? 12 : h > 12 ? h - 12 : h));
        break;
    }
    case 'j':
        out += number(w_zero3, xint_t(d.getdayofyear()));
        break;
    case 'm':
        out += number(w_zero2, xint_t(d.getmonth()));
        break;
    case 'M':
        out += number(w_zero2, xint_t(d.getminute()));
        break;
    case 'p':
        // Noon, hour 12, counts as PM and midnight, hour 0, as AM.
        out += word(d.gethour() < 12 ? w_am : w_pm);
        break;
    case 'S':
        out += number(w_zero2, xint_t(d.getsecond()));
        break;
    case 'U':
        // Written without padding, so week 5 is a single digit.
        out += number(w_plain, xint_t(d.getweekofyear()));
        break;
    case 'w':
        out += number(w_plain, xint_t(d.getdow()));
        break;
    case 'W': {
        // The call needs a variable for the year, but only the returned row is printed.
        xint_t year = 0;
        out += number(w_plain, xint_t(d.getrow(dow_monday, year)));
        break;
    }
    // The same as c with the time left out.
    case 'x':
        emit(out, 'a', d);
        out += space;
        emit(out, 'b', d);
        out += space + number(w_pad2, xint_t(d.getdom())) + space + number(w_plain, d.getyear());
        break;
    case 'X':
        emit(out, 'H', d);
        out += colon;
        emit(out, 'M', d);
        out += colon;
        emit(out, 'S', d);
        break;
    case 'y':
        out += number(w_plain, d.getyear() % 100);
        break;
    case 'Y':
        out += number(w_plain, d.getyear());
        break;
    case 'Z':
        // The word starts with its own space, so the output is " GMT-500" for five hours west, and
        // a format that puts a space before this code gets two.
        out += word(w_gmt) + biastext(d.getbias());
        break;
    case 'z':
        out += biastext(d.getbias());
        break;
    default:
        // An unknown code is written without its percent sign, so "%q" gives "q". This is also how
        // "%%" yields a single percent sign.
        out += code;
        break;
    }
}

} // namespace

} // namespace brm
