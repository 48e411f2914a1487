// Tests of the record page through the session's own thread: the pairs of
// a shown record, saving and adding with the stored forms of each field,
// the previous and next records with automatic saving and dialing, and
// the marks and exclusions, over templates that print each value they are
// given.
#include "tolvane/record.h"
#include "tolvane/session.h"

#include "support/sessionpages.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using namespace usertest;

// Every pair of the record page, one a line; the notes last, between "<"
// and ">", since they may hold line breaks; the selected action and call
// result by the names the seeded record holds.
const char* const recordnames[] = {
    "calldisp", "rxvol",    "txvol",    "micvol",  "spkvol",  "onhold",  "P0T",      "PET",      "key",
    "recid",    "deferid",  "defercall", "urgent", "cancall", "canedit", "fullname", "house",    "street",
    "suite",    "city",     "province", "zipcode", "phone",   "fax",     "cell",     "webpage",  "email",
    "country",  "comment",  "contact",  "actdate", "status",  "interests", "blocked", "business", "autosave",
    "autodial", "dialnext", "islongd",  "dncno",
};

// Builds the page that the tests read back: each name in recordnames becomes a line of the form
// name=[value] that fieldsof can look up. The first two lines are keyed by the option texts "Call
// back" and "NA" themselves, so they print "selected" only when the record holds exactly that
// action or call result. A record with the action "Later" therefore shows an empty action.
std::string recordtemplate()
{
    std::string page = "action=[{Call back}]\r\nresult=[{NA}]\r\n";
    for (const char* name : recordnames)
        page += std::string(name) + "=[{" + name + "}]\r\n";
    return page + "notes=<[{notes}]>\r\n";
}

// Saves and moves are answered from the record template. Marks and exclusions are answered from
// the result template, whose first line prints as "1/1" for a list that fits on one page.
const PageFixture::pairs_t recordsite = {
    {"dhtml/record.htm", recordtemplate()},
    {"dhtml/result.htm", "[{pageno}]/[{npages}]\r\n[(rows)]\r\n"},
};

// The notes of a record page.
std::string notesof(const std::string& reply)
{
    // The end is searched for from the back, so a ">" at a line end inside the notes does not cut
    // them short. This relies on the notes being the template's last line. A page without either
    // marker gives "?", which keeps it apart from a record with empty notes.
    const size_t from = reply.find("notes=<");
    const size_t to = reply.rfind(">\r\n");
    return from == std::string::npos || to == std::string::npos ? "?" : reply.substr(from + 7, to - from - 7);
}

// The whole script element is matched, so a changed wording fails the tests as well as a missing
// alert.
constexpr const char* alert = "<script>alert('Unable to save record.'); </script>";

class SessionRecord : public PageFixture {
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        site(recordsite);
    }
    // A session whose current list, found by a search, holds the keys;
    // more runs on the user after.
    void withlist(const std::vector<std::string>& keys, const std::function<void(user_t&)>& more = nullptr)
    {
        // The list goes in before the search source and before the caller's own steps, since those
        // may work on the records in it. A failed ASSERT here leaves only this lambda: the rest of
        // the seeding is skipped, but the test goes on.
        begin("ann", true, [&](user_t& user) {
            ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listsof(keys))));
            user.setsource(text("on"), text("ottawa"));
            if (more)
                more(user);
        });
    }
    // The record page after the post; empty when the reply was another.
    std::map<std::string, std::string> posted(const pairs_t& form, std::string* reply = nullptr)
    {
        const std::string r = post("saverecord", form);
        if (reply)
            *reply = r;
        // A 204 has no page to read, so the map comes back empty. Calling at() on it throws, so
        // callers check for an empty map first or expect no fields from such a reply.
        return statusof(r) == 200 ? fieldsof(r) : std::map<std::string, std::string>();
    }
};

// The record at 2 of the list, every field set.
void fillsecond(user_t& user)
{
    // The flat list alternates key and record: 0 is A's key, 1 its record, 2 B's key, 3 its
    // record. An id is the index of a key, which is why ids are even and the second record is 2.
    resultset_t lists = listsof({"A#4165551000", "B#4165552000"});
    brm::tuple_t record = recordof("BO <B>", "4165552000");
    const std::pair<xword_t, const char*> fields[] = {
        {el_contact, "cy"},       {el_suite, "7"},          {el_house, "12"},         {el_street, "KING ST"},
        {el_city, "OTTAWA"},      {el_province, "ON"},      {el_postal, "K1A0B1"},    {el_country, "CANADA"},
        {el_fax, "4165552001"},   {el_cell, "4165552002"},  {el_webpage, "http://b"}, {el_email, "b@c"},
        {el_callresult, "NA"},    {el_occupation, "chef"},  {el_comment, "nice"},     {el_notes, "one\r\ntwo"},
        {el_action, "Call back"}, {el_interests, "golf"},
    };
    for (const auto& [at, value] : fields)
        record.seteltat(at, rvalue_t(text(value)));
    // Only the record at 3 is replaced, while the key at 2 stays "B#4165552000". The page can thus
    // be seen to take its key from the list, not from the full name "BO <B>".
    lists.current.setvalueat(3, rvalue_t(record), false);
    // The filled record was put into the current list alone, so the base list is copied from it to
    // hold the same.
    lists.base = lists.current;
    ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(lists)));
    ASSERT_TRUE(user.setconfigvalue(text("P0"), rvalue_t(text("5551234"))));
    // This exclusion is what makes "blocked" come out checked for record 2, while record 0 shows
    // it empty.
    ASSERT_TRUE(user.setexclusion(true, 2, true));
}

TEST_F(SessionRecord, ThePageShowsTheRecordAndSetsTheBookmark)
{
    begin("ann", true, fillsecond);
    const std::string reply = get("recordhtm?id=2");
    const auto page = fieldsof(reply);
    // Values are expected as they stand in the HTML, so the angle brackets of the full name come
    // out as entities. P0T shows the "P0" setting made by fillsecond, and PET, which was not set
    // there, is empty.
    const std::map<std::string, std::string> expected = {
        {"action", "selected"},  {"result", "selected"},    {"calldisp", "NA"},       {"onhold", "0"},
        {"P0T", "5551234"},      {"PET", ""},               {"key", "B#4165552000"},  {"recid", "2"},
        {"deferid", "2"},        {"defercall", "0"},        {"urgent", "0"},          {"cancall", "1"},
        {"canedit", "1"},        {"fullname", "BO &lt;B&gt;"}, {"house", "12"},       {"street", "KING ST"},
        {"suite", "7"},          {"city", "OTTAWA"},        {"province", "ON"},       {"zipcode", "K1A0B1"},
        {"phone", "4165552000"}, {"fax", "4165552001"},     {"cell", "4165552002"},   {"webpage", "http://b"},
        {"email", "b@c"},        {"country", "CANADA"},     {"comment", "nice"},      {"contact", "cy"},
        {"actdate", ""},         {"status", "chef"},        {"interests", "golf"},    {"blocked", "checked"},
        {"business", "checked"}, {"autosave", ""},          {"autodial", ""},         {"dialnext", ""},
        {"islongd", "Call/LD"},  {"dncno", "ann//00000001"},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(page.at(name), value) << name;
    // The notes are compared apart from the other pairs because they span two lines, and the line
    // break must survive.
    EXPECT_EQ(notesof(reply), "one\r\ntwo");
    EXPECT_EQ(reply.find("<script>"), std::string::npos) << "no alert";

    // The current record without a query; each showing a fresh record id.
    const auto again = fieldsof(get("recordhtm"));
    EXPECT_EQ(again.at("recid"), "2");
    EXPECT_EQ(again.at("dncno"), "ann//00000002");
    const auto first = fieldsof(get("recordhtm?id=0"));
    EXPECT_EQ(first.at("key"), "A#4165551000");
    EXPECT_EQ(first.at("blocked"), "") << "in neither list";
    EXPECT_EQ(first.at("action"), "") << "no action chosen";
    // With two records the valid ids are 0 and 2: 1 is the slot of a record rather than of a key,
    // and 4 is one past the end.
    for (const char* query : {"recordhtm?id=1", "recordhtm?id=4"})
        EXPECT_EQ(statusof(get(query)), 204) << query;
    stop();
    std::string mark;
    // The requests for ids 1 and 4 came after the one for id 0, yet the stored mark is still A's
    // key, so a refused showing does not move the bookmark.
    EXPECT_TRUE(readstore("base/tolvane/usr/ann/projects/default.dbs", "pw1", "mark/.", &mark));
    EXPECT_EQ(mark, "A#4165551000") << "the key of the record shown last";
}

TEST_F(SessionRecord, SavedFieldsInTheirStoredForms)
{
    // The cases all save over record 0 in turn, so their order matters: the third expects the
    // follow-up date that the second stored, and the fourth replaces it. The key follows the
    // stored forms, not the typed ones: " ann lee" with "(416) 555-9999" gives "ANN
    // LEE#4165559999". House and suite are trimmed but keep their case, as "12b" shows.
    struct case_s {
        const char* why;
        pairs_t form;
        std::map<std::string, std::string> shown;
        std::string notes;
    } cases[] = {
        {"texts trimmed and upper-cased, numbers dialable, a residential record",
         {{"fullname", " ann lee\t"},
          {"street", " main st "},
          {"city", "toronto"},
          {"province", "on"},
          {"country", "canada"},
          {"house", " 12b "},
          {"suite", " 4 "},
          {"phone", " (416) 555-9999 "},
          {"fax", "416.555.9998"},
          {"cell", "+1 416 555 9997"},
          {"zipcode", " m5v-2t6 "},
          {"webpage", ""},
          {"email", " a@b "},
          {"action", "Call back"},
          {"callresult", " NA "},
          {"status", " chef "},
          {"comment", " c "},
          {"contact", " d "},
          {"interests", " e "},
          {"notes", " line one\r\nline two "}},
         {{"fullname", "ANN LEE"},
          {"street", "MAIN ST"},
          {"city", "TORONTO"},
          {"province", "ON"},
          {"country", "CANADA"},
          {"house", "12b"},
          {"suite", "4"},
          {"phone", "4165559999"},
          {"fax", "4165559998"},
          {"cell", "14165559997"},
          {"zipcode", "M5V2T6"},
          {"webpage", "http://"},
          {"email", "a@b"},
          {"calldisp", "NA"},
          {"result", "selected"},
          {"action", "selected"},
          {"status", "chef"},
          {"comment", "c"},
          {"contact", "d"},
          {"interests", "e"},
          {"key", "ANN LEE#4165559999"},
          {"business", ""}},
         "line one\r\nline two"},
        {"a web page with a scheme kept, one without given one, a business, a follow-up",
         {{"fullname", "x"},
          {"phone", "1"},
          {"webpage", "ftp://h"},
          {"business", "on"},
          {"action", "Later"},
          {"actdate", "07-Apr-2032 10:00:00"},
          {"zipcode", "(k1a) 0b1."}},
         {{"webpage", "ftp://h"}, {"business", "checked"}, {"action", ""},
          {"actdate", "07-Apr-2032 10:00:00"}, {"zipcode", "K1A0B1"}, {"key", "X#1"}},
         ""},
        {"no date keeps the stored one",
         {{"fullname", "x"}, {"phone", "1"}, {"webpage", "h.ca"}, {"actdate", " "}},
         {{"webpage", "http://h.ca"}, {"actdate", "07-Apr-2032 10:00:00"}},
         ""},
        {"a date that does not read is now", {{"fullname", "x"}, {"phone", "1"}, {"actdate", "soon"}},
         {{"actdate", "05-Mar-2031 10:20:30"}}, ""},
    };
    withlist({"A#4165551000", "B#4165552000"});
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.why);
        pairs_t form = c.form;
        // The case's form is copied first because the record id and the save action are added to
        // it here, the same for each case.
        form.insert(form.begin(), {{"recid", "0"}, {"saverec", "Save"}});
        std::string reply;
        const auto page = posted(form, &reply);
        ASSERT_FALSE(page.empty()) << reply;
        EXPECT_EQ(reply.find("<script>"), std::string::npos) << "saved";
        EXPECT_EQ(page.at("recid"), "0");
        for (const auto& [name, value] : c.shown)
            EXPECT_EQ(page.at(name), value) << name;
        EXPECT_EQ(notesof(reply), c.notes);
        // The list holds it: shown the same again, with a fresh record id.
        const std::string later = get("recordhtm?id=0");
        auto again = fieldsof(later);
        auto before = page;
        // The record id in "dncno" is new at each showing, so it is checked to differ and then
        // taken out. The rest of the two pages must match entirely, which would catch a value
        // echoed from the form but not kept in the list.
        EXPECT_NE(again.at("dncno"), before.at("dncno"));
        again.erase("dncno");
        before.erase("dncno");
        EXPECT_EQ(again, before);
        EXPECT_EQ(notesof(later), c.notes);
    }
    // Added as a new record: the list grows, the page stays on the record.
    const auto added = posted({{"recid", "2"}, {"addrec", "Add"}, {"fullname", "new"}, {"phone", "4165553000"}});
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(added.at("key"), "B#4165552000");
    // Two records fill indexes 0 to 3, so the added one has its key at 4.
    EXPECT_EQ(fieldsof(get("recordhtm?id=4")).at("key"), "NEW#4165553000");
    EXPECT_EQ(fieldsof(get("recordhtm?id=2")).at("key"), "B#4165552000") << "the record itself unchanged";
}

TEST_F(SessionRecord, PreviousAndNextWithTheOptionsTheyKeep)
{
    withlist({"A#4165551000", "B#4165552000", "C#4165553000"});
    // Each move starts from the posted "recid", not from the record shown last: the urgent step
    // posts 0 after record 4 was shown and gets 2. Ids go up or down by 2, so with three records
    // there is nothing before 0 or after 4, and both answer 204.
    struct step_s {
        const char* why;
        pairs_t form;
        int status;
        std::map<std::string, std::string> shown;
    } steps[] = {
        {"before the first record", {{"recid", "0"}, {"goprev", "1"}}, 204, {}},
        {"no action named", {{"recid", "0"}, {"other", "1"}}, 204, {}},
        {"next", {{"recid", "0"}, {"gonext", "1"}}, 200,
         {{"recid", "2"}, {"defercall", "0"}, {"autosave", ""}, {"autodial", ""}, {"dialnext", ""}}},
        {"next with automatic dialing asks for the call", {{"recid", "2"}, {"gonext", "1"}, {"dialnext", "1"}}, 200,
         {{"recid", "4"}, {"defercall", "1"}, {"autodial", "checked"}, {"dialnext", "1"}, {"urgent", "0"}}},
        {"an urgent record is not called later",
         {{"recid", "0"}, {"gonext", "1"}, {"dialnext", "1"}, {"urgent", "1"}},
         200,
         {{"recid", "2"}, {"defercall", "0"}, {"urgent", "1"}}},
        {"previous keeps the options posted", {{"recid", "4"}, {"goprev", "1"}, {"autosave", "1"}}, 200,
         {{"recid", "2"}, {"autosave", "checked"}, {"autodial", ""}, {"defercall", "0"}}},
        {"past the last record", {{"recid", "4"}, {"gonext", "1"}}, 204, {}},
    };
    for (const step_s& s : steps) {
        SCOPED_TRACE(s.why);
        std::string reply;
        const auto page = posted(s.form, &reply);
        EXPECT_EQ(statusof(reply), s.status);
        // Steps that expect 204 list no fields, so at() is not called on their empty map.
        for (const auto& [name, value] : s.shown)
            EXPECT_EQ(page.at(name), value) << name;
    }
    // The options of the last page asked for stay for the next showing,
    // even when it named no record.
    struct kept_s {
        // Each post replaces both options, and one left out is switched off: the third row clears
        // what the second set. The last row asks for a record before the first, which answers 204,
        // and its dialing option is kept all the same.
        pairs_t form;
        const char* autosave;
        const char* autodial;
    } kept[] = {
        {{{"recid", "2"}, {"goprev", "1"}, {"autosave", "1"}}, "checked", ""},
        {{{"recid", "2"}, {"goprev", "1"}, {"autosave", "1"}, {"dialnext", "1"}}, "checked", "checked"},
        {{{"recid", "2"}, {"goprev", "1"}}, "", ""},
        {{{"recid", "0"}, {"goprev", "1"}, {"dialnext", "1"}}, "", "checked"},
    };
    for (const kept_s& k : kept) {
        SCOPED_TRACE(encode(k.form));
        post("saverecord", k.form);
        // Asking without an id shows the current record and posts no options, so what appears here
        // can only be what the session kept.
        const auto page = fieldsof(get("recordhtm"));
        EXPECT_EQ(page.at("autosave"), k.autosave);
        EXPECT_EQ(page.at("autodial"), k.autodial);
    }
}

TEST_F(SessionRecord, NextWithAFailingAutomaticSaveAlertsOnTheNextRecord)
{
    // Filling the basket from the list is what makes the save fail. The posted "b" and 4165552000
    // become the key "B#4165552000", which the basket already holds for the other record.
    withlist({"A#4165551000", "B#4165552000", "C#4165553000"},
             [](user_t& user) { ASSERT_TRUE(user.updatebasket(user.currentbasket())); });
    // The basket holds B already: A may not take its key.
    std::string reply;
    const auto page = posted({{"recid", "0"},
                              {"gonext", "1"},
                              {"autosave", "1"},
                              {"fullname", "b"},
                              {"phone", "4165552000"}},
                             &reply);
    ASSERT_FALSE(page.empty()) << reply;
    // The failed save does not hold back the move: the next record is shown, with automatic saving
    // still on, and the alert about record 0 appears on the page of record 2.
    EXPECT_EQ(page.at("recid"), "2");
    EXPECT_EQ(page.at("key"), "B#4165552000");
    EXPECT_EQ(page.at("autosave"), "checked");
    EXPECT_NE(reply.find(alert), std::string::npos) << reply;
    EXPECT_EQ(fieldsof(get("recordhtm?id=0")).at("key"), "A#4165551000") << "the list unchanged";
    // The same save alone shows its own record with the alert.
    std::string again;
    const auto same = posted({{"recid", "0"}, {"saverec", "1"}, {"fullname", "b"}, {"phone", "4165552000"}}, &again);
    ASSERT_FALSE(same.empty());
    // Without a move the page stays on record 0, so the user sees the alert beside the record it
    // is about.
    EXPECT_EQ(same.at("recid"), "0");
    EXPECT_NE(again.find(alert), std::string::npos);
}

TEST_F(SessionRecord, MarksAndExclusionsAnswerTheResultPage)
{
    withlist({"A#4165551000", "B#4165552000"});
    // The steps run in order on one session, each "un" command undoing the one before it. Either
    // kind of exclusion checks "blocked", while a mark leaves it empty. Ids 3 and 8 name no record
    // of a two-record list, and a command without an id is refused too.
    struct step_s {
        const char* command;
        int status;
        const char* link; // the link the result page then offers for record 2
        const char* blocked; // the record page's "blocked" after
    } steps[] = {
        {"unmarkhtm", 204, nullptr, nullptr},         {"markhtm?id=3", 204, nullptr, nullptr},
        {"markhtm?id=2", 200, "unmarkhtm?id=2", ""},  {"unmarkhtm?id=2", 200, "\"markhtm?id=2", ""},
        {"blockhtm?id=2", 200, "unblockhtm?id=2", "checked"}, {"unblockhtm?id=2", 200, "\"blockhtm?id=2", ""},
        {"nishtm?id=2", 200, "unnishtm?id=2", "checked"},     {"unnishtm?id=2", 200, "\"nishtm?id=2", ""},
        {"blockhtm?id=8", 204, nullptr, nullptr},
    };
    for (const step_s& s : steps) {
        SCOPED_TRACE(s.command);
        const std::string reply = get(s.command);
        ASSERT_EQ(statusof(reply), s.status);
        // A null link stands for a 204 reply, which has no page to look at. Its "blocked" is null
        // as well and must not reach the comparison below.
        if (!s.link)
            continue;
        const std::string body = bodyof(reply);
        EXPECT_EQ(body.substr(0, 5), "1/1\r\n");
        EXPECT_NE(body.find(s.link), std::string::npos) << body;
        // The record page is fetched afresh after each command, so the state is read back from the
        // session and not only from the result page's links.
        EXPECT_EQ(fieldsof(get("recordhtm?id=2")).at("blocked"), s.blocked);
    }
}

} // namespace
} // namespace tolvane
