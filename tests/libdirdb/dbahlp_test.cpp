// Tests of the listings library's shared helpers: the number readers, the
// duration text, the system's and the HTTP date texts, the case changer
// and the listing record template.
#include "support/common.h"

#include "libdirdb/dbahlp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dirdb {
namespace {

using brm::plain;
using brm::text;

TEST(DirdbHelpers, NumbersAndDurations)
{
    struct row_s {
        const char* text;
        xword_t num;
        xword_t hex;
    };
    // Leading blanks are skipped and reading stops at the first character that is no digit of the
    // base, so "007x12" gives 7 and "0x1A" gives 0. The result keeps the low 32 bits: 4294967297
    // is 2^32 + 1 and reads as 1, while the same digits taken as hexadecimal leave 0x94967297. In
    // "0 12ab" the blank after the 0 does not end the number: the results are 12 and 0x12AB.
    const row_s rows[] = {
        {"  007x12", 7, 0x7},      {"-5", 0, 0},       {"", 0, 0},       {"4294967297", 1, 0x94967297},
        {"ff", 0, 255},            {"0x1A", 0, 0},     {"\t\r\n0 12ab", 12, 0x12AB}, {"FFFFFFFFF", 0, 0xFFFFFFFF},
    };
    for (const row_s& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(str2num(text(row.text)), row.num);
        EXPECT_EQ(str2hex(text(row.text)), row.hex);
    }
    EXPECT_EQ(str2num(string_t()), 0u);
    // The byte 0xA0 is passed over like a blank. The literal is split because "\xA042" would take
    // the 4 and the 2 as further hexadecimal digits.
    EXPECT_EQ(str2num(text("\xA0" "42")), 42u);

    struct span_s {
        ucard_t seconds;
        const char* text;
    };
    // Units that come to zero are left out, except that 0 seconds still gives "0 secs ". Each unit
    // written ends in a blank and stays plural at 1: 90061 is 86400 + 3600 + 60 + 1, one of each.
    const span_s spans[] = {
        {0, "0 secs "},
        {60, "1 mins "},
        {90061, "1 days 1 hrs 1 mins 1 secs "},
        {86400 * 3 + 5, "3 days 5 secs "},
        {7200, "2 hrs "},
    };
    for (const span_s& s : spans)
        EXPECT_EQ(plain(timespec(s.seconds)), s.text) << s.seconds;

    // The signs are the neighbours of the letter ranges: "@" and "[" lie beside A and Z, "`" and
    // "{" beside a and z. A range test off by one would change one of them.
    string_t mixed = text("Abc-XYZ[`{@]");
    changecase(mixed, true);
    EXPECT_EQ(plain(mixed), "abc-xyz[`{@]");
    changecase(mixed, false);
    EXPECT_EQ(plain(mixed), "ABC-XYZ[`{@]");
}

TEST(DirdbHelpers, SystemDateText)
{
    struct row_s {
        const char* text;
        int year, month, day, hour, minute, second;
    };
    // These texts are 20 characters long, the last one by its closing blank, and keep their date
    // even when the time is malformed. The texts of the loop further down have 19, 0 and 21
    // characters, and their date is not used.
    const row_s rows[] = {
        {"06-Nov-1994 08:49:37", 1994, 11, 6, 8, 49, 37},
        {"31-Dec-2024 23:59:58", 2024, 12, 31, 23, 59, 58},
        // A malformed time of day reads as midnight.
        {"06-Nov-1994 08-49-37", 1994, 11, 6, 0, 0, 0},
        {"06-Nov-1994 8:49:37 ", 1994, 11, 6, 0, 0, 0},
    };
    for (const row_s& row : rows) {
        SCOPED_TRACE(row.text);
        date_t d;
        EXPECT_TRUE(str2date(text(row.text), d));
        EXPECT_EQ(d.getyear(), row.year);
        EXPECT_EQ(d.getmonth(), xword_t(row.month));
        EXPECT_EQ(d.getdom(), xword_t(row.day));
        EXPECT_EQ(d.gethour(), xword_t(row.hour));
        EXPECT_EQ(d.getminute(), xword_t(row.minute));
        EXPECT_EQ(d.getsecond(), xword_t(row.second));
    }
    // Any other text gives the current local time, and still true.
    for (const char* other : {"06-Nov-1994 08:49:3", "", "06-Nov-1994  08:49:37"}) {
        // The date starts in 1990, so a call that left it alone would fail the year check below.
        // That check needs a machine clock set to 2024 or later.
        date_t d(1990, 1, 1);
        EXPECT_TRUE(str2date(text(other), d));
        EXPECT_GE(d.getyear(), 2024) << other;
    }
    EXPECT_EQ(plain(date2str(date_t(1994, 11, 6, 8, 49, 37))), "06-Nov-1994 08:49:37");
}

TEST(DirdbHelpers, HttpDates)
{
    const date_t when(1994, 11, 6, 8, 49, 37);
    // The same moment in the three date forms of HTTP; the two-digit year 94 must come out as
    // 1994.
    for (const char* form : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994"}) {
        SCOPED_TRACE(form);
        date_t d(2000, 1, 1);
        ASSERT_TRUE(httpstr2date(text(form), d));
        EXPECT_TRUE(d.isutc());
        EXPECT_EQ(plain(date2str(d)), "06-Nov-1994 08:49:37");
    }
    // In turn: no zone, a zone other than GMT, a text cut short, an empty one, a day the month
    // lacks, an unknown month, hour 24, and a letter inside the year.
    for (const char* bad : {"Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 06 Nov", "",
                            "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Xyz 1994 08:49:37 GMT",
                            "Sun, 06 Nov 1994 24:49:37 GMT", "Sun Nov  6 08:49:37 19x4"}) {
        SCOPED_TRACE(bad);
        // The fields all differ from the texts' own, so a reader that stored some of them before
        // it found the error would show in the text compared below.
        date_t d(2000, 1, 2, 3, 4, 5);
        EXPECT_FALSE(httpstr2date(text(bad), d));
        EXPECT_EQ(plain(date2str(d)), "02-Jan-2000 03:04:05");
    }
    EXPECT_EQ(plain(httpdate2str(when)), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(DirdbHelpers, RecordTemplateAndPollTime)
{
    const brm::tuple_t t = inittuple();
    ASSERT_EQ(t.getcount(), 29u);
    std::vector<xword_t> tids;
    for (xword_t i = 0; i < t.getcount(); ++i)
        tids.push_back(xword_t(t.gettypeof(i)));
    // The expected type ids by element: 0 is 9, 1 to 19 are 68, 20 is 90, 21 to 24 are 68, and 25
    // to 28 are 90, 68, 90 and 439, which makes 29. A changed order or a changed id fails the
    // comparison.
    std::vector<xword_t> want = {9};
    // The count comes first and the value second: nineteen elements of type 68.
    want.insert(want.end(), 19, 68);
    want.push_back(90);
    want.insert(want.end(), 4, 68);
    want.insert(want.end(), {90, 68, 90, 439});
    EXPECT_EQ(tids, want);
    EXPECT_EQ(getpolltimeo().getvalue(), 15.0);
    EXPECT_EQ(getpolltimeo().getinterval(), brm::iv_second);
}

// The flags sit in element 0 of the record, although they are field 8 of a listing text; tupleslot
// maps the one order to the other.
constexpr xword_t dbahlpflagslot = 0;

// Every field's element of a record as a test sees it: the flags in
// decimal.
std::vector<std::string> dbahlpfields(const brm::tuple_t& t)
{
    std::vector<std::string> out;
    // The walk goes through tupleslot, so the result is in the order of the text's fields and not
    // of the record's elements.
    for (const xword_t slot : tupleslot) {
        if (slot == dbahlpflagslot) {
            xword_t flags = 0;
            // An element that cannot be read as its expected type becomes "?", which then shows as
            // a difference at its field.
            out.push_back(t.geteltat(slot, brm::lvalue_t(flags), true) ? std::to_string(flags) : "?");
        } else {
            string_t value;
            out.push_back(t.geteltat(slot, brm::lvalue_t(value), true) ? plain(value) : "?");
        }
    }
    return out;
}

// A listing text fills the record element of each field it holds; the
// rest keep what they held. Two-byte text gives the same record.
TEST(DirdbHelpers, ListingTextIntoRecord)
{
    using namespace std::string_literals;
    constexpr xword_t flagslot = dbahlpflagslot;
    auto fieldsof = dbahlpfields;
    // A record whose every field element holds a mark.
    auto marked = [] {
        brm::tuple_t t = inittuple();
        const string_t old = text("old");
        const xword_t flags = 99;
        for (const xword_t slot : tupleslot)
            t.seteltat(slot, slot == flagslot ? brm::rvalue_t(&flags, brm::tid_xword) : brm::rvalue_t(&old, brm::tid_string));
        return t;
    };
    const std::vector<std::string> old(17, "old");
    auto with = [&](std::initializer_list<std::pair<size_t, std::string>> fields) {
        std::vector<std::string> out = old;
        // Field 8 holds the flags, whose mark is the number 99 and not the text "old".
        out[8] = "99";
        for (const auto& [field, value] : fields)
            out[field] = value;
        return out;
    };
    std::vector<std::string> whole;
    std::string wholetext;
    for (size_t f = 0; f < 17; ++f) {
        // The text holds the flags in hexadecimal and the expected list in decimal: "1a" goes in
        // and "26" is expected. A zero character stands between fields but not after the last, so
        // 17 fields take 16 of them.
        whole.push_back(f == 8 ? std::to_string(0x1A) : "f" + std::to_string(f));
        wholetext += (f == 8 ? "1a"s : "f" + std::to_string(f)) + (f < 16 ? "\0"s : ""s);
    }
    // A separator at the end opens one more, empty field: "A\0\0B\0" holds A, empty, B and empty,
    // so four elements change and the rest keep their marks. The literals need the s suffix, since
    // a plain C string would end at the first zero character.
    struct row_s {
        const char* what;
        std::string text;
        std::vector<std::string> fields;
    } rows[] = {
        {"every field", wholetext, whole},
        {"fields past the seventeenth ignored", wholetext + "\0extra\0more"s, whole},
        {"two fields", "Smith\0" "12"s, with({{0, "Smith"}, {1, "12"}})},
        {"empty fields are stored empty", "A\0\0B\0"s, with({{0, "A"}, {1, ""}, {2, "B"}, {3, ""}})},
        {"an empty text empties the name alone", "", with({{0, ""}})},
        {"flags not hexadecimal read as 0", "A\0\0\0\0\0\0\0\0zz"s,
         with({{0, "A"}, {1, ""}, {2, ""}, {3, ""}, {4, ""}, {5, ""}, {6, ""}, {7, ""}, {8, "0"}})},
        {"an empty source is the given one", wholetext.substr(0, wholetext.find("f15")) + "\0occ"s,
         [&] {
             // The text is cut just before "f15" and goes on with a separator and "occ". Field 15
             // is therefore empty and takes the source passed to the call, "Oakville", while field
             // 16 reads "occ".
             std::vector<std::string> w = whole;
             w[15] = "Oakville";
             w[16] = "occ";
             return w;
         }()},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.what);
        const string_t narrow = text(r.text);
        string_t wide;
        ASSERT_TRUE(narrow.isempty() || narrow.widen(2, wide));
        // The cast gives both pointers one type, without which the list in braces would not
        // compile.
        for (const string_t* t : {&narrow, static_cast<const string_t*>(&wide)}) {
            brm::tuple_t record = marked();
            text2tuple(*t, text("Oakville"), record);
            EXPECT_EQ(fieldsof(record), r.fields) << "width " << t->getwidth();
        }
    }
}

// One record rebuilt from listing after listing, as a search does, with
// and without spare texts: each time it holds exactly the last listing's
// fields, whether they are longer or shorter than the ones before or were
// empty, and a copy of the record or of one of its texts taken in between
// keeps what it held.
TEST(DirdbHelpers, RebuiltRecordLeavesCopiesAlone)
{
    using namespace std::string_literals;
    // After "Bo", an empty field and "Main", these 16 separators add empty fields 3 to 18. The
    // flags thus become 0 and the source falls back to "Oakville"; fields 17 and 18 lie past the
    // last one and are ignored.
    const std::string empties(16, '\0');
    struct step_s {
        std::string text;
        std::vector<std::string> fields; // name, street, flags, source
        bool kept;                       // a copy of the record and of its name taken after it
    };
    // A text that ends early leaves the later elements as they were: the third step stops at field
    // 3, so flags 2 and source Kanata remain from the steps before. Literals such as "\0" "12" are
    // split because "\012" would be a single octal escape.
    const step_s steps[] = {
        {"Hollander Plumbing\0" "12\0Queen Street West\0\0\0\0\0\0" "1f\0\0\0\0\0\0\0Kanata"s,
         {"Hollander Plumbing", "Queen Street West", "31", "Kanata"}, true},
        {"Ng\0" "4\0Elm\0\0\0\0\0\0" "2\0"s, {"Ng", "Elm", "2", "Kanata"}, false},
        {"Abernathy-Castellanos Legal Services\0" "1\0\0"s, {"Abernathy-Castellanos Legal Services", "", "2", "Kanata"},
         false},
        {"Bo\0\0Main"s + empties, {"Bo", "Main", "0", "Oakville"}, true},
        {"Al\0\0Mainway\0"s, {"Al", "Mainway", "0", "Oakville"}, true},
    };
    // The fields compared, in the order of step_s: 0 the name, 2 the street, 8 the flags and 15
    // the source.
    const size_t picked[] = {0, 2, 8, 15};
    auto pick = [&](const std::vector<std::string>& all) {
        std::vector<std::string> out;
        for (const size_t f : picked)
            out.push_back(all[f]);
        return out;
    };
    for (const bool withspare : {false, true}) {
        SCOPED_TRACE(withspare ? "with spare texts" : "without");
        textspare_t spare;
        brm::tuple_t record = inittuple();
        std::vector<std::pair<brm::tuple_t, string_t>> copies;
        for (const step_s& step : steps) {
            text2tuple(text(step.text), text("Oakville"), record, withspare ? &spare : nullptr);
            EXPECT_EQ(pick(dbahlpfields(record)), step.fields) << step.fields[0];
            if (step.kept) {
                string_t name;
                ASSERT_TRUE(record.geteltat(tupleslot[0], brm::lvalue_t(name), true));
                copies.emplace_back(record, name);
            }
        }
        // Only the kept steps have a copy, so k counts apart from the steps: copies 0, 1 and 2
        // belong to steps 0, 3 and 4. The check waits until the last rebuild, so a later step that
        // wrote into a shared text would be seen.
        size_t k = 0;
        for (const step_s& step : steps) {
            if (!step.kept)
                continue;
            EXPECT_EQ(pick(dbahlpfields(copies[k].first)), step.fields) << "copy of " << step.fields[0];
            EXPECT_EQ(plain(copies[k].second), step.fields[0]);
            ++k;
        }
    }
}

} // namespace
} // namespace dirdb
