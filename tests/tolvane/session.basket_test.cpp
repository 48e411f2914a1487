// Tests of the basket page, the basket operations and the printed list
// through the session's own thread, over templates that print the values
// they are given and the result page's rows.
#include "tolvane/record.h"
#include "tolvane/session.h"

#include "support/sessionpages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using namespace usertest;

// The templates are cut down to what the tests read back. The basket page prints name=value lines
// for fieldsof, and the result page opens with its page number and page count, so its first five
// characters, such as "2/3" and the line end, can be compared directly. The print page has two
// placeholders, each on a line of its own, and tableof relies on that shape.
const PageFixture::pairs_t basketsite = {
    {"dhtml/basket.htm", "oldbaskets=[(oldbaskets)]\r\ncanedit=[{canedit}]\r\n"},
    {"dhtml/result.htm", "[{pageno}]/[{npages}]\r\n[(rows)]\r\n"},
    // The table stands for every placeholder, whatever its kind.
    {"dhtml/printlist.htm", "[(rows)]\r\n[{other}]\r\n"},
};

// The names of the result page's rows: the cells that hold upper-case
// letters alone.
std::vector<std::string> namesof(const std::string& page)
{
    std::vector<std::string> names;
    const std::string cell = "<TD>&nbsp;";
    // Here at is the cell's opening bracket, so the search for the next one starts at at + 1. With
    // at = 10, a cell prefix of 10 characters and the next bracket at 21, the text is 21 - 10 - 10
    // = 1 character, such as "A".
    for (size_t at = page.find(cell); at != std::string::npos; at = page.find(cell, at + 1)) {
        const std::string text = page.substr(at + cell.size(), page.find('<', at + 1) - at - cell.size());
        // Phone numbers and blank cells drop out here, but so would a name with digits in it.
        // Tests that read names through this helper must therefore use letters alone, such as "A",
        // and no other column may hold only capitals.
        if (!text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos)
            names.push_back(text);
    }
    return names;
}

class SessionBasket : public PageFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up before the templates are placed through it.
        PageFixture::SetUp();
        site(basketsite);
    }
    // A new user whose basket "two" holds A and D and whose current list
    // holds A, B and C; more runs on the user after.
    void withbasket(const std::string& user, const std::function<void(user_t&)>& more = nullptr)
    {
        // The order matters: updatebasket stores the list that is current at that moment, so A and
        // D must be given first and A, B and C after it. A is the one name on both sides, which
        // lets the expected result tell a union, a difference and an intersection apart.
        begin(user, true, [&](user_t& u) {
            ASSERT_TRUE(u.getcallback().notify(oc_givelists, rvalue_t(listsof({"A#4165551000", "D#4165554000"}))));
            ASSERT_TRUE(u.updatebasket(text("two")));
            ASSERT_TRUE(u.getcallback().notify(oc_givelists,
                                               rvalue_t(listsof({"A#4165551000", "B#4165552000", "C#4165553000"}))));
            if (more)
                more(u);
        });
    }
    std::string options() { return fieldsof(get("basket.htm")).at("oldbaskets"); }
};

TEST_F(SessionBasket, TheBasketPageOffersEachBasketWithItsCount)
{
    begin("ann");
    auto page = fieldsof(get("basket.htm"));
    EXPECT_EQ(page.at("oldbaskets"), "<OPTION  VALUE=\"\" selected >No Baskets</OPTION>");
    EXPECT_EQ(page.at("canedit"), "1");

    begin("bo", true, [](user_t& user) {
        ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listsof({"A#4165551000", "B#4165552000"}))));
        ASSERT_TRUE(user.updatebasket(text("plain")));
        ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listsof({"C#4165553000"}))));
        // The name holds a double quote, angle brackets and an apostrophe, so it would break both
        // the attribute and the option text if either were written unescaped.
        ASSERT_TRUE(user.updatebasket(text("q\"<x>'")));
    });
    // The first option alone is marked selected, and the counts are those of the lists current at
    // each update, 2 and then 1.
    EXPECT_EQ(options(), "<OPTION  VALUE=\"plain\" selected >plain ( 2 ) </OPTION>"
                         "<OPTION  VALUE=\"q&quot;&lt;x&gt;&#39;\">q&quot;&lt;x&gt;&#39; ( 1 ) </OPTION>");
}

TEST_F(SessionBasket, EachOperationOnTheCurrentListAndTheBasket)
{
    // The expected values follow from the basket {A, D} and the list {A, B, C}. Update makes the
    // basket their union, 4 names; replace makes it the list, 3; clean takes the list's names out
    // and leaves D, 1. Load, diff and cross change the list instead: to the basket, to what the
    // basket lacks (B, C) and to what both hold (A), while the basket keeps its 2.
    struct case_s {
        const char* form;
        std::vector<std::string> list; // the result page's names after
        const char* basket;            // the option of "two" after; empty when gone
    } cases[] = {
        {"update=1&basket=two", {"A", "B", "C"}, "two ( 4 ) "},
        {"replace=1&basket=two", {"A", "B", "C"}, "two ( 3 ) "},
        {"clean=1&basket=two", {"A", "B", "C"}, "two ( 1 ) "},
        {"purge=1&basket=two", {"A", "B", "C"}, ""},
        {"load=1&basket=two", {"A", "D"}, "two ( 2 ) "},
        {"diff=1&basket=two", {"B", "C"}, "two ( 2 ) "},
        {"cross=1&basket=two", {"A"}, "two ( 2 ) "},
        // The first name of the order wins, wherever the form has it.
        {"load=1&update=1&basket=two", {"A", "B", "C"}, "two ( 4 ) "},
        {"cross=1&diff=1&basket=two", {"B", "C"}, "two ( 2 ) "},
    };
    int n = 0;
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.form);
        // A new user for each case keeps one operation's changes out of the next case's starting
        // basket and list.
        withbasket("u" + std::to_string(n++));
        // The form is sent as raw text so that its fields arrive in the order written, which the
        // cases with two operations depend on.
        const std::string reply = curl("dobasket", {"--data-raw", c.form});
        ASSERT_EQ(statusof(reply), 200);
        EXPECT_EQ(namesof(bodyof(reply)), c.list);
        EXPECT_EQ(reply.find("<script>"), std::string::npos) << "no alert";
        const std::string offered = options();
        // An empty string marks the purge case, where the name must be gone from the options.
        // Otherwise the match starts at the bracket that closes the tag, so it holds whether or
        // not the option is selected.
        if (*c.basket)
            EXPECT_NE(offered.find(std::string(">") + c.basket + "</OPTION>"), std::string::npos) << offered;
        else
            EXPECT_EQ(offered.find("two"), std::string::npos) << offered;
    }
    // A form that names a basket but no known operation gets an empty reply, status 204, instead
    // of a result page.
    EXPECT_EQ(statusof(curl("dobasket", {"--data-raw", "basket=two&other=1"})), 204);
}

TEST_F(SessionBasket, ALoadedBasketStartsAtPageOneWithNothingHighlighted)
{
    std::vector<std::string> keys;
    // Both counters start where their width stays fixed, R100 to R111 and 10 to 21, so the keys
    // sort as text in the order of i.
    for (int i = 0; i < 12; ++i)
        keys.push_back("R" + std::to_string(100 + i) + "#41655501" + std::to_string(10 + i));
    begin("ann", true, [&](user_t& user) {
        ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listsof(keys))));
        ASSERT_TRUE(user.updatebasket(text("all")));
        ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listsof(keys, 14))));
    });
    // These checks establish the starting state: the list stands on page 2 with a highlighted row.
    // Without them the checks after the load could pass on a list that had been at page 1 all
    // along.
    const std::string located = bodyof(get("locatehtm"));
    ASSERT_EQ(located.substr(0, 5), "2/3\r\n");
    ASSERT_NE(located.find("BGCOLOR"), std::string::npos);
    const std::string loaded = bodyof(post("dobasket", {{"basket", "all"}, {"load", "Load"}}));
    EXPECT_EQ(loaded.substr(0, 5), "1/3\r\n");
    EXPECT_EQ(loaded.find("BGCOLOR"), std::string::npos) << loaded;
}

TEST_F(SessionBasket, AFailedOperationAlertsOnTheResultPage)
{
    struct case_s {
        const char* form;
        const char* alert;
    } cases[] = {
        {"update=1", "Unable to update basket !"}, {"replace=1", "Unable to replace basket !"},
        {"clean=1", "Unable to clean basket !"},   {"purge=1", "Unable to purge basket !"},
        {"load=1", "Unable to load records !"},    {"diff=1", "Unable to diff records !"},
        {"cross=1", "Unable to match records !"},
    };
    // The store closed by a login whose password does not open it: no
    // basket can be had, while the lists are in hand.
    begin("ann", true, [](user_t& user) {
        ASSERT_FALSE(user.login(request(false, "ann", "", "wrong")));
        ASSERT_TRUE(user.getcallback().notify(oc_givelists,
                                              rvalue_t(listsof({"A#4165551000", "B#4165552000", "C#4165553000"}))));
    });
    // The cases share one session, so each pass also shows that the failures before it left the
    // list alone. A failure still answers 200, with the alert written into the normal result page.
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.form);
        const std::string reply = curl("dobasket", {"--data-raw", std::string(c.form) + "&basket=two"});
        ASSERT_EQ(statusof(reply), 200);
        EXPECT_NE(reply.find(std::string("<script>alert('") + c.alert + "'); </script>"), std::string::npos)
            << reply;
        EXPECT_EQ(namesof(bodyof(reply)), (std::vector<std::string>{"A", "B", "C"})) << "the list as it was";
    }
}

// The printed list.

const std::string localimage = "<img src=\"../images/local.gif\" width=\"20\"\theight=\"15\" border=\"0\" "
                               "align=\"absmiddle\" title=\"local number\">";
const std::string longdimage = "<img src=\"../images/longd2.gif\" width=\"20\"\theight=\"15\" border=\"0\" "
                               "align=\"absmiddle\" title=\"long distance number\">";

// The footer spans six columns: the image cell and the five data cells that row is given below.
std::string footer(const std::string& text)
{
    return "<TR  HEIGHT=\"*\"><TD  HEIGHT=\"16\" COLSPAN=\"6\" ALIGN=\"right\">" + text + "</TD></TR>";
}

std::string row(const std::vector<std::string>& cells, const std::string& image = longdimage)
{
    // Each data cell gets a leading "&nbsp;" of its own, so a blank field, passed as "&nbsp;",
    // comes out doubled.
    std::string out = "<TR  HEIGHT=\"16\"><TD  WIDTH=\"22\">" + image + "</TD>";
    for (const std::string& cell : cells)
        out += "<TD  CLASS=\"tbldata\">&nbsp;" + cell + "</TD>";
    return out + "</TR>";
}

using SessionPrint = SessionBasket;

// The printed table of a reply's body (the template holds it twice).
std::string tableof(const std::string& body)
{
    // The body is the table and a line end, twice. A table of 100 characters gives a body of 204,
    // a half of 102 and, less the two characters of the line end, the 100 wanted. If the halves
    // differ, the text returned matches no expected table, so the caller's comparison fails.
    const size_t half = body.size() / 2;
    return body.substr(0, half) == body.substr(half) ? body.substr(0, half - 2) : "two different tables";
}

// The name in the first row of a printed table.
std::string firstname(const std::string& table)
{
    // The image cell carries no class, so the first match is the name cell of the first row. A
    // table with only a footer gives an empty name.
    const std::string cell = "<TD  CLASS=\"tbldata\">&nbsp;";
    const size_t at = table.find(cell);
    return at == std::string::npos ? "" : table.substr(at + cell.size(), table.find('<', at + 1) - at - cell.size());
}

int tablerows(const std::string& table)
{
    int n = 0;
    // The footer is not counted: its row has height "*", and the 16 is on its cell.
    for (size_t at = table.find("<TR  HEIGHT=\"16\">"); at != std::string::npos;
         at = table.find("<TR  HEIGHT=\"16\">", at + 1))
        ++n;
    return n;
}

TEST_F(SessionPrint, RowsAndTheFooterByteForByte)
{
    begin("ann");
    EXPECT_EQ(tableof(bodyof(get("printlist"))), footer("&nbsp;")) << "an empty list: the footer alone";

    const auto record = [](const char* name, const char* phone, const std::vector<std::pair<xword_t, const char*>>& fields) {
        brm::tuple_t r = recordof(name, phone);
        for (const auto& [at, value] : fields)
            r.seteltat(at, rvalue_t(text(value)));
        return r;
    };
    // The first record has outer spaces to trim, markup to escape and a suite, printed as "4 -
    // 12". The second has no suite and an ampersand in its comment. The third is blank throughout.
    // Province and postal code are expected in the case they were stored in.
    const brm::tuple_t records[] = {
        record(" ann <lee> ", " 4165551234 ",
               {{el_suite, "4"}, {el_house, "12"}, {el_street, "main st"}, {el_city, "toronto"},
                {el_province, "on"}, {el_postal, "m5v2t6"}, {el_contact, "cy"}}),
        record("bo", "4165552000",
               {{el_house, "9"}, {el_street, "king"}, {el_city, "ottawa"}, {el_province, "ON"},
                {el_postal, "K1A 0B1"}, {el_comment, "a&b"}}),
        record("", "", {}),
    };
    begin("bo", true, [&](user_t& user) {
        // The list alternates keys and records, so the record of key i sits at 2 * i + 1:
        // positions 1, 3 and 5 here. The base list is then set to the same content as the current
        // one.
        resultset_t lists = listsof({"K1#1", "K2#2", "K3#3"});
        for (xword_t i = 0; i < 3; ++i)
            lists.current.setvalueat(2 * i + 1, rvalue_t(records[i]), false);
        lists.base = lists.current;
        ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(lists)));
    });
    EXPECT_EQ(tableof(bodyof(get("printlist"))),
              row({"ann &lt;lee&gt;", "4 - 12 main st, toronto, on m5v2t6", "4165551234", "cy", "&nbsp;"}) +
                  row({"bo", "9 king, ottawa, ON K1A 0B1", "4165552000", "&nbsp;", "a&b"}) +
                  row({"&nbsp;", "&nbsp;", "&nbsp;", "&nbsp;", "&nbsp;"}, localimage) + footer("1 of 1"))
        << "no number dials as a local one";
}

TEST_F(SessionPrint, PagesOfFifteenAndTheirNavigation)
{
    std::vector<std::string> keys;
    // With 15 rows to a page, 31 records make pages of 15, 15 and 1, starting at P100, P115 and
    // P130.
    for (int i = 0; i < 31; ++i)
        keys.push_back("P" + std::to_string(100 + i) + "#4165550" + std::to_string(100 + i));
    begin("ann", true, [&](user_t& user) {
        ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listsof({keys[0], keys[1], keys[2]}))));
        ASSERT_TRUE(user.updatebasket(text("few")));
        ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listsof(keys))));
    });
    const std::string first = tableof(bodyof(get("printlist")));
    EXPECT_EQ(tablerows(first), 15);
    EXPECT_NE(first.find(footer("1 of 3")), std::string::npos);
    // Each step starts from the page the one before it left. A move back from page 1 or on from
    // page 3 stays put, and the last step leaves the print position on page 3 for the shrinking
    // check below.
    struct step_s {
        const char* move;
        int rows;
        const char* page;
        const char* firstname; // the name of the page's first row
    } steps[] = {
        {"prevscrn", 15, "1 of 3", "P100"}, {"nextscrn", 15, "2 of 3", "P115"}, {"nextscrn", 1, "3 of 3", "P130"},
        {"nextscrn", 1, "3 of 3", "P130"},  {"firstscrn", 15, "1 of 3", "P100"}, {"lastscrn", 1, "3 of 3", "P130"},
    };
    for (const step_s& s : steps) {
        SCOPED_TRACE(s.move);
        const std::string table = tableof(bodyof(post("printlist", {{s.move, "1"}})));
        EXPECT_EQ(tablerows(table), s.rows);
        EXPECT_NE(table.find(footer(s.page)), std::string::npos) << table;
        EXPECT_EQ(firstname(table), s.firstname);
    }
    EXPECT_EQ(statusof(post("printlist", {{"other", "1"}})), 204);
    // The list shrinks to one page below the print page: a move starts there.
    ASSERT_EQ(statusof(post("dobasket", {{"basket", "few"}, {"cross", "1"}})), 200);
    // Crossing the 31 records with the basket of three leaves 3 rows, so the old position, page 3,
    // no longer exists and the next move has nowhere further to go than page 1 of 1.
    const std::string shrunk = tableof(bodyof(post("printlist", {{"nextscrn", "1"}})));
    EXPECT_EQ(tablerows(shrunk), 3);
    EXPECT_NE(shrunk.find(footer("1 of 1")), std::string::npos) << shrunk;
}

} // namespace
} // namespace tolvane
