// Tests of the date formatter: every %-code, the formats the system writes,
// zone offsets, formats without codes, wide formats and the order.
#include "brumel/text/adtdst.h"
#include "support/common.h"
#include "support/zoneguard.h"

#include <gtest/gtest.h>

#include <string>

namespace brm {
namespace {


// The constructor takes the fields in the zone in force, and setutcbias then re-labels them as UTC
// without moving them. That way the expected texts hold on a machine in any zone, though these
// tests set no zone guard.
date_t at(xint_t y, xword_t mo, xword_t d, xword_t h = 0, xword_t mi = 0, xword_t s = 0)
{
    date_t t(y, mo, d, h, mi, s, 0);
    t.setutcbias();
    return t;
}

} // namespace

TEST(DateText, CodesWriteTheFieldsOfTheDate)
{
    const date_t march = at(2005, 3, 7, 14, 5, 9);
    struct row {
        date_t date;
        const char* format;
        const char* expected;
        const char* why;
    };
    // Some rows rest on calendar rules. 1 January 2005 is a Saturday in a week whose Thursday
    // falls in 2004, so %W gives 53; 29 December 2008 shares its week with Thursday 1 January
    // 2009, so %W gives 1. %U counts blocks of seven days from 1 January, which puts the 8th in
    // block 2.
    const row rows[] = {
        {march, "%a, %d %b %Y %H:%M:%S GMT", "Mon, 07 Mar 2005 14:05:09 GMT", "HTTP date"},
        {march, "%d%b%Y@%H:%M", "07Mar2005@14:05", "log line"},
        {march, "%Y%m%d", "20050307", "log file name"},
        {march, "%d-%b-%Y %H:%M:%S", "07-Mar-2005 14:05:09", "list date"},
        {march, "%A %B %h %w %X", "Monday March Mar 1 14:05:09", "full names, weekday number, time"},
        {at(2000, 1, 1), "%c", "Sat Jan  1 00:00:00 2000", "%c pads the day with a blank"},
        {at(2000, 1, 1), "%x", "Sat Jan  1 2000", "%x"},
        {at(2005, 3, 7, 0, 30), "%I", "12", "half past midnight"},
        {at(2005, 3, 7, 12, 30), "%I", "12", "half past noon"},
        {at(2005, 3, 7, 13, 30), "%I", "01", "afternoon"},
        {at(2005, 3, 7, 11, 59), "%p", "AM", "before noon"},
        {at(2005, 3, 7, 12, 0), "%p", "PM", "noon"},
        {at(2005, 3, 5), "%e", " 5", "space-filled day"},
        {at(2005, 1, 5), "%j", "005", "day of the year"},
        {at(2005, 1, 1), "%W", "53", "row 53 of the previous row-year"},
        {at(2008, 12, 29), "%W", "1", "row 1 of the next row-year"},
        {at(2005, 1, 8), "%U", "2", "month-week of the year"},
        {at(2005, 6, 1), "%y", "5", "two-digit year without a zero"},
        {at(2010, 6, 1), "%y", "10", "two-digit year"},
        {at(-1, 6, 1), "%y %Y", "-1 -1", "years before year 0"},
        {march, "abc", "abc", "no code"},
        {march, "abc%", "abc%", "a lone % at the end"},
        {march, "100%%", "100%", "%% is %"},
        {march, "%Q%", "Q%", "an unknown code writes its character"},
        {march, "", "", "an empty format"},
    };
    for (const row& r : rows) {
        datestr_t d(text(r.format), r.date);
        EXPECT_EQ(plain(d.format()), r.expected) << r.why;
        // Once format() has run, gettext() must hand out the same text.
        EXPECT_EQ(plain(d.gettext()), r.expected) << r.why;
    }
}

TEST(DateText, ZoneOffsetsKeepTheirSign)
{
    struct row {
        double minutes;
        const char* expected;
        const char* why;
    };
    // %Z writes a blank, GMT and the offset, while %z writes the offset alone. Hours are not
    // padded but minutes take two digits: 330 is 5 * 60 + 30 and gives +530. For -30 the hour is
    // 0, which has no sign of its own, so the minus must come from the whole bias.
    const row rows[] = {
        {-300, " GMT-500 -500", "five hours west"},
        {330, " GMT+530 +530", "a half-hour zone"},
        {600, " GMT+1000 +1000", "ten hours east"},
        {0, " GMT+000 +000", "UTC"},
        {-30, " GMT-030 -030", "less than an hour west keeps the minus sign"},
        {-570, " GMT-930 -930", "nine and a half hours west"},
    };
    for (const row& r : rows) {
        date_t d = at(2005, 3, 7);
        // A bias is a fraction of a day and a day has 1440 minutes, so -300 becomes -5/24.
        d.setbias(r.minutes / 1440.0);
        datestr_t s(text("%Z %z"), d);
        EXPECT_EQ(plain(s.format()), r.expected) << r.why;
    }
}

TEST(DateText, FormatsAreNarrowedToOneByte)
{
    const char16_t wide[] = u"%Y-%m";
    datestr_t d(string_t(strhdl_t(wide, 2, 0)), at(2005, 3, 7));
    EXPECT_EQ(plain(d.format()), "2005-03");
    EXPECT_EQ(d.getwidth(), 1u);
    // The object still holds 2005-03 here, so the empty format has to clear the old text.
    d.format(string_t(), at(2005, 3, 7));
    EXPECT_TRUE(d.isempty()) << "a format without characters gives no text";
}

TEST(DateText, StoredDateAndFormatAndOrder)
{
    datestr_t d;
    EXPECT_TRUE(d.isempty());
    EXPECT_TRUE(d.getfmtstr().isempty());
    EXPECT_EQ(d.getdate().getyear(), 0);
    d(text("%Y"), at(2005, 3, 7));
    EXPECT_EQ(plain(d()), "2005");
    // Only the date is replaced; the format %Y stored by the call above stays in use.
    d.format(at(2006, 1, 1));
    EXPECT_EQ(plain(d), "2006");
    const date_t back = d;
    EXPECT_EQ(back.getyear(), 2006);

    const datestr_t a(text("%Y"), at(2005, 3, 7)), b(text("%m"), at(2005, 3, 7)), c(text("%Y"), at(2005, 3, 8));
    // The date is compared first and the format only breaks ties, which is why a and b differ
    // although both hold 7 March.
    EXPECT_EQ(a.comparewith(b), text("%Y").comparewith(text("%m"))) << "equal dates: the formats decide";
    EXPECT_TRUE(a < c);
    EXPECT_TRUE(a == a);
    EXPECT_TRUE(a == datestr_t(text("%Y"), at(2005, 3, 7)));
    EXPECT_TRUE(a != b);

    EXPECT_EQ(plain(datestr_t::getword(datestr_t::xlate(dow_saturday, false))), "Saturday");
    EXPECT_EQ(plain(datestr_t::getword(datestr_t::xlate(12, true))), "Dec");
    EXPECT_EQ(plain(datestr_t::getword(49)), "%+02d");
    EXPECT_TRUE(datestr_t::getword(50).isempty());
    // The argument type picks the overload: a dow_t asks for a weekday name, a plain number for a
    // month name. Months run from 1 to 12, so both 0 and 13 fail.
    EXPECT_EQ(codeof([] { datestr_t::xlate(dow_t(7), true); }), err::failed);
    EXPECT_EQ(codeof([] { datestr_t::xlate(xword_t(0), true); }), err::failed);
    EXPECT_EQ(codeof([] { datestr_t::xlate(xword_t(13), false); }), err::failed);
}

} // namespace brm
