// Tests of the dialing rules: how a typed number becomes what the modem
// dials under the user's settings and local calling area, the local-number
// test and the rotation of demo numbers.
#include "libdialer/phtest.h"

namespace dialer {
namespace {

// A controller with the settings of the form, the local calling area
// holding (613, 234), and, when supdev, a supported device as far as the
// rules can tell.
class ruleline_t : public testline_t {
public:
    using pholin_t::getdemophone;
    using pholin_t::setflags;

    // The settings go in through setenv without a scan, so no modem is opened and f_supdev would
    // stay off. Setting the flag by hand afterwards lets a row try the rules that depend on a
    // device with no hardware simulated.
    ruleline_t(const brm::cgienv_t& form, bool supdev)
    {
        dirdb::lcadata_t lca;
        const xword_t one = 1;
        lca.lcamap = brm::map_t(brm::so_ascending, brm::sq_single, 7);
        lca.lcamap.insert(brm::rvalue_t(brm::strstr_t(text("613"), text("234"))), brm::rvalue_t(&one, brm::tid_xword),
                          false);
        setenv(lca, form, false);
        setflags(f_supdev, supdev);
    }
};

TEST(PhoneLineRules, NumbersAsDialled)
{
    using fields_t = std::initializer_list<std::pair<const char*, const char*>>;
    // The allowing fields dlongd and dlocal carry empty values because their presence is what
    // counts. A form that leaves one out refuses that kind of call.
    const fields_t both = {{"dlongd", ""}, {"dlocal", ""}, {"ldprefix", "1"}};
    const fields_t area = {{"dlongd", ""}, {"dlocal", ""}, {"usearea", ""}};
    // With a supported device, (416) 555-1234 becomes 4165551234, then 14165551234* with the long
    // distance prefix and postfix, then 914165551234*# with the general ones. The access number
    // and two commas go in front of all that.
    const fields_t buddy = {{"dlongd", ""}, {"dlocal", ""}, {"ldprefix", "1"}, {"ldpostfix", "*"},
                            {"glprefix", "9"}, {"glpostfix", "#"}, {"usebuddy", ""}, {"accessno", "18005550000"}};
    // The same form with a PIN, which goes after the access number and is followed by two commas
    // of its own: 18005550000,,99,,914165551234*#.
    const fields_t pin = {{"dlongd", ""}, {"dlocal", ""}, {"ldprefix", "1"}, {"ldpostfix", "*"}, {"glprefix", "9"},
                          {"glpostfix", "#"}, {"usebuddy", ""}, {"accessno", "18005550000"}, {"pincode", "99"}};
    // Without dlocal a local call is refused, and the number is left as its bare digits:
    // 6132345678 keeps its area code and gets no prefix.
    const fields_t nolocal = {{"dlongd", ""}, {"ldprefix", "1"}};
    const fields_t nolongd = {{"dlocal", ""}, {"ldprefix", "1"}};
    struct row {
        const char* why;
        fields_t form;
        bool supdev;
        const char* number;
        // When false, letters are still turned into digits and punctuation is dropped, but no
        // prefix, postfix or calling area is applied: FLOWERS gives 3569377.
        bool rules;
        bool ok;
        const char* out;
    };
    // Whether a call is local is decided on the stripped digits. (613) 234-5678 becomes
    // 6132345678, which falls in the calling area, so the area code goes and 2345678 is left,
    // unless usearea is present. A local call takes the general prefix and postfix but not the
    // long distance ones, hence 92345678#.
    const row rows[] = {
        {"long distance, no supported device", both, false, "(613) 555-1234", true, true, "16135551234"},
        {"local without the area code", both, false, "(613) 234-5678", true, true, "2345678"},
        {"local with the area code", area, false, "(613) 234-5678", true, true, "6132345678"},
        {"letters without rules", both, false, "1-800-FLOWERS", false, true, "18003569377"},
        {"lower-case letters", both, false, "1-800-flowers", false, true, "18003569377"},
        {"a leading plus sign turns the rules off", both, false, "+44 20 7946 0000", true, true, "442079460000"},
        {"five characters: no lookup", both, false, "555-12", true, true, "55512"},
        {"blanks and tabs at the ends", both, false, " \t(613) 234-5678\r\n", true, true, "2345678"},
        {"access number without PIN", buddy, true, "(416) 555-1234", true, true, "18005550000,,914165551234*#"},
        {"access number with PIN", pin, true, "(416) 555-1234", true, true, "18005550000,,99,,914165551234*#"},
        {"no access number for a local call", buddy, true, "(613) 234-5678", true, true, "92345678#"},
        {"no device: no general prefix nor access number", buddy, false, "(416) 555-1234", true, true,
         "14165551234*"},
        {"local calls not allowed", nolocal, false, "(613) 234-5678", true, false, "6132345678"},
        {"long distance not allowed", nolongd, true, "(416) 555-1234", true, false, "4165551234"},
        {"other characters stay", both, false, "555*1234#", false, true, "555*1234#"},
    };
    brm::asthread([&] {
        for (const row& r : rows) {
            // A new controller for each row, so that no setting or device flag carries over from
            // the row before.
            ruleline_t lin(settingsform(r.form), r.supdev);
            string_t number = text(r.number);
            // doxform rewrites the number in place, so the text is compared for refused numbers
            // too.
            EXPECT_EQ(lin.doxform(number, r.rules), r.ok) << r.why;
            EXPECT_EQ(plain(number), r.out) << r.why;
        }
    });
}

TEST(PhoneLineRules, LocalNumbersAndTheSettingsKept)
{
    brm::asthread([&] {
        // The form leaves out dlongd and dlocal, which is why both nolongd and nolocal are
        // expected to be set below.
        ruleline_t lin(settingsform({{"glprefix", " 9 "}, {"ldpostfix", "#"}, {"usearea", "0"}}), false);
        struct row {
            const char* number;
            bool local;
        };
        // The short numbers 911 and 55512 count as local although the calling area does not hold
        // them. 6135551234 has the right area code but the wrong exchange. The last row is not
        // local because islocalno takes the text as it stands, while doxform strips the
        // punctuation before it asks.
        const row rows[] = {{"911", true}, {"55512", true}, {"6132345678", true}, {"613234", true},
                            {"6135551234", false}, {"(613) 234-5678", false}};
        for (const row& r : rows)
            EXPECT_EQ(lin.islocalno(text(r.number)), r.local) << r.number;
        const vesklca_t& s = lin.getstate();
        EXPECT_EQ(plain(s.glprefix), "9") << "form values are trimmed";
        EXPECT_EQ(plain(s.ldpostfix), "#");
        EXPECT_EQ(plain(s.ldprefix), "");
        EXPECT_TRUE(s.usearea) << "present, whatever its value";
        EXPECT_TRUE(s.nolongd);
        EXPECT_TRUE(s.nolocal);
        // No field of this form concerns the relay, so 7 is what the controller uses by default.
        EXPECT_EQ(s.hoverelay, 7u);
        EXPECT_EQ(s.lcadata.lcamap.getkeycount(), 1u);
        EXPECT_TRUE(lin.getflags(0x40000)) << "scanned, with scan false";
    });
}

TEST(PhoneLineRules, DemoNumbersRotateThroughTheList)
{
    brm::asthread([&] {
        // The two numbers are the lowest and highest index, so this vector has three elements.
        brm::vector_t demo(0, 2, brm::tid_string);
        const char* numbers[] = {"A", "B", "C"};
        for (xword_t i = 0; i < 3; ++i)
            demo.geteltref(i).copyrvalue(text(numbers[i]));
        ruleline_t lin(brm::cgienv_t(), false);
        EXPECT_FALSE(lin.getrundemo());
        lin.setdevinfo(4, demo);
        EXPECT_TRUE(lin.getrundemo());
        // The counter belongs to the process: the rotation goes on from
        // wherever earlier controllers left it.
        const std::string first = plain(lin.getdemophone());
        // The list is written twice so that the expected letters can be read on from any starting
        // point. If the first number is C, at is 2 and the next three are A, B and C at 3, 4 and
        // 5, the last place in the string.
        const std::string order = "ABCABC";
        const size_t at = order.find(first);
        ASSERT_NE(at, std::string::npos);
        ruleline_t other(brm::cgienv_t(), false);
        other.setdevinfo(4, demo);
        EXPECT_EQ(plain(other.getdemophone()), order.substr(at + 1, 1)) << "shared by every controller";
        EXPECT_EQ(plain(lin.getdemophone()), order.substr(at + 2, 1));
        EXPECT_EQ(plain(lin.getdemophone()), order.substr(at + 3, 1));

        // A single element, so the rotation lands on it wherever the shared counter stands.
        brm::vector_t words(0, 0, brm::tid_xword);
        lin.setdevinfo(4, words);
        EXPECT_EQ(brm::codeof([&] { lin.getdemophone(); }), 0x8000000Du) << "an element that is not a text";
    });
}

} // namespace
} // namespace dialer
