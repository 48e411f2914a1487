// Tests of the basket page and the basket operations through the
// session's own thread, over templates that print the values they are
// given and the result page's rows.
#include "tolvane/session.h"

#include "support/pagesession.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using namespace usertest;

const PageFixture::pairs_t basketsite = {
    {"dhtml/basket.htm", "oldbaskets=[(oldbaskets)]\r\ncanedit=[{canedit}]\r\n"},
    {"dhtml/result.htm", "[(pageno)]/[(npages)]\r\n[(rows)]\r\n"},
};

// The names of the result page's rows: the cells that hold upper-case
// letters alone.
std::vector<std::string> namesof(const std::string& page)
{
    std::vector<std::string> names;
    const std::string cell = "<TD>&nbsp;";
    for (size_t at = page.find(cell); at != std::string::npos; at = page.find(cell, at + 1)) {
        const std::string text = page.substr(at + cell.size(), page.find('<', at + 1) - at - cell.size());
        if (!text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos)
            names.push_back(text);
    }
    return names;
}

class SessionBasket : public PageFixture {
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        site(basketsite);
    }
    // A new user whose basket "two" holds A and D and whose current list
    // holds A, B and C; more runs on the user after.
    void withbasket(const std::string& user, const std::function<void(user_t&)>& more = nullptr)
    {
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
        ASSERT_TRUE(user.updatebasket(text("q\"<x>'")));
    });
    EXPECT_EQ(options(), "<OPTION  VALUE=\"plain\" selected >plain ( 2 ) </OPTION>"
                         "<OPTION  VALUE=\"q&quot;&lt;x&gt;&#39;\">q&quot;&lt;x&gt;&#39; ( 1 ) </OPTION>");
}

TEST_F(SessionBasket, EachOperationOnTheCurrentListAndTheBasket)
{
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
        withbasket("u" + std::to_string(n++));
        const std::string reply = curl("dobasket", {"--data-raw", c.form});
        ASSERT_EQ(statusof(reply), 200);
        EXPECT_EQ(namesof(bodyof(reply)), c.list);
        EXPECT_EQ(reply.find("<script>"), std::string::npos) << "no alert";
        const std::string offered = options();
        if (*c.basket)
            EXPECT_NE(offered.find(std::string(">") + c.basket + "</OPTION>"), std::string::npos) << offered;
        else
            EXPECT_EQ(offered.find("two"), std::string::npos) << offered;
    }
    EXPECT_EQ(statusof(curl("dobasket", {"--data-raw", "basket=two&other=1"})), 204);
}

TEST_F(SessionBasket, ALoadedBasketStartsAtPageOneWithNothingHighlighted)
{
    std::vector<std::string> keys;
    for (int i = 0; i < 12; ++i)
        keys.push_back("R" + std::to_string(100 + i) + "#41655501" + std::to_string(10 + i));
    begin("ann", true, [&](user_t& user) {
        ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listsof(keys))));
        ASSERT_TRUE(user.updatebasket(text("all")));
        ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listsof(keys, 14))));
    });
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
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.form);
        const std::string reply = curl("dobasket", {"--data-raw", std::string(c.form) + "&basket=two"});
        ASSERT_EQ(statusof(reply), 200);
        EXPECT_NE(reply.find(std::string("<script>alert('") + c.alert + "'); </script>"), std::string::npos)
            << reply;
        EXPECT_EQ(namesof(bodyof(reply)), (std::vector<std::string>{"A", "B", "C"})) << "the list as it was";
    }
}

} // namespace
} // namespace tolvane
