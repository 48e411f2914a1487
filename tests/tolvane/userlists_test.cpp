// Tests of the user's lists and records: the current and base lists, the
// baskets of the project store and their combinations with the list, the
// exclusion lists and their synchronisation with the listings server (the
// rdb test server) at logout, marks, saves with follow-ups, the walk that
// brings due follow-ups back (under a pinned clock) and record ids.
#include "support/clockpin.h"
#include "support/storetables.h"
#include "support/userhome.h"

#include "brumel/core/adttim.h"
#include "brumel/sync/adtrpc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using namespace usertest;

// Fixture behind three suites, which reach it through the aliases below. A test runs its session
// in asann, where the session's lists live in user_t and the baskets in ann's project store. It
// calls tablesof only after asann has returned, because the store's tables are read from the file
// once she is logged out.
class ListsFixture : public UserFixture {
protected:
    // Runs body on a framework thread with ann registered and logged in
    // to her default project, and logs her out after it.
    void asann(const std::function<void(user_t&)>& body)
    {
        // The assertions here return only from the function they stand in. A failed login skips
        // body and the logout, while a failed assertion inside body ends body alone, so the logout
        // still runs. Either way the test goes on after asann, with the failure recorded.
        brm::asthread([&] {
            user_t user;
            ASSERT_TRUE(user.login(request(true, "ann", "", "pw1")));
            body(user);
            user.logout();
        });
    }
    // The tables of ann's default store, once logged out.
    std::set<std::string> tablesof() { return storetables(fileat("base/tolvane/usr/ann/projects/default.dbs"), "pw1"); }
};

using UserLists = ListsFixture;
using UserListsStore = ListsFixture;
using UserRecords = ListsFixture;

using keys_t = std::vector<std::string>;

// The lists handed to the user as its search engine hands them over.
void give(user_t& user, const keys_t& keys)
{
    // One notification replaces the current list, the base list and the lookup together. The list
    // source is not part of it, so after loadbasket a new list can be given while the session
    // still belongs to that basket.
    ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listsof(keys))));
}

// The fetch has to succeed for a basket nobody has filled too: the unblocking test reads "Blocked
// Records" this way in its first case, before anything is blocked, and expects no keys.
keys_t basketkeys(user_t& user, const std::string& name)
{
    variant_t list;
    EXPECT_TRUE(user.fetchbasket(text(name), list)) << name;
    return keysof(list);
}

// What "baskets" lists: basket name to record count.
std::map<std::string, xword_t> counts(user_t& user)
{
    // The entries go into a map, so the expectations do not depend on the order in which
    // listbaskets returns them.
    brm::slist_t list;
    EXPECT_TRUE(user.listbaskets(list));
    std::map<std::string, xword_t> out;
    for (xword_t i = 0; i < list.getcount(); ++i) {
        // An entry carries the basket's name as its name and the record count as its id.
        const brm::strid_t& entry = *static_cast<const brm::strid_t*>(list.getvalueat(i, 0).getas(brm::tid_strid));
        out[plain(entry.getname())] = entry.getid();
    }
    return out;
}

// Lists alternate keys and records: a key at an even position, its record at the next odd one. The
// position wanted here is the record's, so for the first entry it is 1 and not 0.
xword_t flagsof(const variant_t& list, xword_t at)
{
    brm::tuple_t record;
    EXPECT_TRUE(list.getvalueat(at, lvalue_t(record), true));
    // Element 0 of a record holds its flags. The answer of the read is not checked, so the result
    // stays 0 when nothing is read.
    xword_t flags = 0;
    record.geteltat(0, lvalue_t(&flags, brm::tid_xword), false);
    return flags;
}

// The first follow-up of the basket: its due date and its action.
bool firstaction(user_t& user, const std::string& basket, brm::date_t& due, brm::triple_t& action)
{
    // The action table is keyed by due date, so its lowest key is the earliest follow-up. The
    // chain stops at the first step that fails, and then due and action must not be used.
    brm::table_p actions;
    brm::union_t key, value;
    return user.gettable(true, text("action/basket/" + basket), actions) &&
           actions->movemin(key, value).isnotnil() && key.getvalue(lvalue_t(due), true) &&
           value.getvalue(lvalue_t(action), true);
}

xword_t actioncount(user_t& user, const std::string& basket)
{
    // A nil table counts as no follow-ups, so a basket that never had one gives 0 and not a
    // failure.
    brm::table_p actions;
    EXPECT_TRUE(user.gettable(true, text("action/basket/" + basket), actions));
    return actions.isnil() ? 0 : actions->getkeycount();
}

brm::tuple_t withfollowup(brm::tuple_t record, const brm::date_t& due)
{
    // Element 20 of a record is the due date of its follow-up. Its label is element 19, which
    // stays as recordof made it unless a test sets it.
    record.seteltat(20, rvalue_t(due));
    return record;
}


// ---- the list

TEST_F(UserLists, FiveRecordsMakeAPage)
{
    // The count is rounded up: 5 records fill one page, the sixth opens a second, and 11 need
    // three. An empty list has no page at all, not one blank page.
    const std::pair<xword_t, xword_t> cases[] = {{0, 0}, {1, 1}, {5, 1}, {6, 2}, {11, 3}};
    brm::asthread([&] {
        // No login is needed here: the lists belong to the user object and not to a store.
        user_t user;
        for (const auto& [records, pages] : cases) {
            keys_t keys;
            for (xword_t i = 0; i < records; ++i)
                keys.push_back("N" + std::to_string(i) + "#" + std::to_string(i));
            give(user, keys);
            EXPECT_EQ(user.getpagecount(), pages) << records << " records";
        }
    });
}

// Three ways out of a filter, each starting from the same filtered state. defilter copies the base
// list back to the current one, pinlist makes the filtered list the new base, and clearlist
// empties the current list but leaves the base whole. Each must also empty the lookup, since its
// positions describe a filter that no longer applies.
TEST_F(UserLists, AFilterIsUndoneOrKept)
{
    brm::asthread([&] {
        user_t user;
        resultset_t lists = listsof({"A#1", "B#2", "C#3"});
        // Only the current list is narrowed. The base keeps all three records, which is what makes
        // this a filtered list.
        lists.current = listsof({"C#3"}).current;
        ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(lists)));
        user.defilter();
        EXPECT_EQ(keysof(user.getcurrentlist()), (keys_t{"A#1", "B#2", "C#3"}));
        EXPECT_EQ(user.getlookup().getkeycount(), 0u);

        ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(lists)));
        user.pinlist();
        EXPECT_EQ(keysof(user.getbaselist()), keys_t{"C#3"});
        EXPECT_EQ(user.getlookup().getkeycount(), 0u);

        ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(lists)));
        user.clearlist();
        EXPECT_EQ(user.getcurrentlist().getcount(), 0u);
        EXPECT_EQ(keysof(user.getbaselist()), (keys_t{"A#1", "B#2", "C#3"}));
        EXPECT_EQ(user.getlookup().getkeycount(), 0u);
    });
}

// ---- baskets

TEST_F(UserListsStore, AMissingBasketIsLoadedWithTheBlankRecord)
{
    asann([&](user_t& user) {
        give(user, {"A#1"});
        // The position is set to a real record first, so that the -1 expected below shows a reset
        // and not just the starting value.
        user.setcurrent(0);
        ASSERT_TRUE(user.loadbasket(text("q1")));
        // A key is the name, a "#" and the number, so the record with neither has the key "#".
        EXPECT_EQ(keysof(user.getcurrentlist()), keys_t{"#"});
        EXPECT_EQ(keysof(user.getbaselist()), keys_t{"#"});
        brm::tuple_t blank;
        ASSERT_TRUE(user.getcurrentlist().getvalueat(1, lvalue_t(blank), true));
        // A fresh record; its last element, listing data, does not compare.
        const brm::tuple_t fresh = dirdb::inittuple();
        // The counts must agree before the loop, which indexes both records by the length of the
        // fresh one.
        ASSERT_EQ(blank.getcount(), fresh.getcount());
        for (xword_t i = 0; i + 1 < fresh.getcount(); ++i)
            EXPECT_TRUE(brm::union_t(blank.geteltat(i)).comparewith(brm::union_t(fresh.geteltat(i))).eq()) << i;
        // The element left out of the loop is checked by its type only.
        EXPECT_EQ(blank.gettypeof(28), fresh.gettypeof(28));
        // A list source is a pair. A basket has an empty first half and its name in the second,
        // while a search such as list and search fills both, and this is how the two kinds are
        // told apart here.
        EXPECT_EQ(plain(user.getbasket().getname()), "");
        EXPECT_EQ(plain(user.getbasket().getvalue()), "q1");
        EXPECT_TRUE(user.isbasketlist());
        EXPECT_EQ(user.getcurrent(), -1) << "a new source starts at no record";
        // Loading has also written the basket to the store: it is listed with a count of 1, the
        // blank record.
        EXPECT_EQ((counts(user)), (std::map<std::string, xword_t>{{"q1", 1}}));
    });
    EXPECT_TRUE(tablesof().count("basket/q1"));
}

TEST_F(UserListsStore, CrossAndDiffKeepTheRecordsTheBasketHoldsOrLacks)
{
    struct case_s {
        bool cross;
        const char* basket;
        keys_t kept;
    };
    // q1 holds B#2 and D#4. Crossing keeps what the basket holds and diffing keeps what it lacks,
    // so a missing basket acts as an empty one: the diff leaves the list whole and the cross
    // empties it.
    const case_s cases[] = {
        {true, "q1", {"B#2", "D#4"}},
        {false, "q1", {"A#1", "C#3"}},
        {false, "nope", {"A#1", "B#2", "C#3", "D#4"}},
        {true, "nope", {}},
    };
    asann([&](user_t& user) {
        give(user, {"B#2", "D#4"});
        ASSERT_TRUE(user.updatebasket(text("q1")));
        for (const case_s& c : cases) {
            // The list is given again for each case because both operations narrow the current and
            // the base list, and the next case needs all four records.
            give(user, {"A#1", "B#2", "C#3", "D#4"});
            ASSERT_TRUE(c.cross ? user.crossbasket(text(c.basket)) : user.diffbasket(text(c.basket)));
            EXPECT_EQ(keysof(user.getcurrentlist()), c.kept) << c.cross << c.basket;
            EXPECT_EQ(keysof(user.getbaselist()), c.kept) << c.cross << c.basket;
            EXPECT_EQ(user.getlookup().getkeycount(), 0u);
        }
        // With nothing to compare, both calls succeed without touching the store, which the check
        // for basket/never confirms after logout.
        give(user, {});
        EXPECT_TRUE(user.crossbasket(text("never")));
        EXPECT_TRUE(user.diffbasket(text("never")));
        EXPECT_EQ((counts(user)), (std::map<std::string, xword_t>{{"q1", 2}})) << "a missing basket was counted";
    });
    // The table names are read from the closed store because the basket listing would not show the
    // difference: basket/nope exists as a table but has no entry among the baskets.
    const std::set<std::string> tables = tablesof();
    EXPECT_TRUE(tables.count("basket/nope")) << "the missing basket leaves its empty table";
    EXPECT_FALSE(tables.count("basket/never")) << "an empty list made a table";
}

TEST_F(UserLists, EveryChangeOfABasketRewritesItsCount)
{
    asann([&](user_t& user) {
        give(user, {"A#1", "B#2"});
        ASSERT_TRUE(user.updatebasket(text("q1")));
        // B#2 is in both lists and is stored once, so two updates of two records make three and
        // not four.
        give(user, {"B#2", "C#3"});
        ASSERT_TRUE(user.updatebasket(text("q1")));
        EXPECT_EQ(basketkeys(user, "q1"), (keys_t{"A#1", "B#2", "C#3"}));
        EXPECT_EQ(counts(user)["q1"], 3u);

        // A count gone stale is mended by a clean that removes nothing.
        {
            // The table named baskets maps a basket's table name to its count, and the listing
            // takes its numbers from there. The braces release the table handle before the user
            // works on the store again.
            brm::table_p baskets;
            ASSERT_TRUE(user.gettable(text("baskets"), baskets));
            xword_t stale = 7;
            ASSERT_TRUE(baskets->insert(rvalue_t(text("basket/q1")), rvalue_t(&stale, brm::tid_xword), true));
        }
        EXPECT_EQ(counts(user)["q1"], 7u);
        // X#9 is not in the basket, so the clean has nothing to remove. It must still count the
        // records and write 3 over the planted 7.
        give(user, {"X#9"});
        ASSERT_TRUE(user.cleanbasket(text("q1")));
        EXPECT_EQ(basketkeys(user, "q1"), (keys_t{"A#1", "B#2", "C#3"}));
        EXPECT_EQ(counts(user)["q1"], 3u);

        // A clean removes the listed records from the basket, so only B#2, which the list lacks,
        // stays.
        give(user, {"A#1", "C#3"});
        ASSERT_TRUE(user.cleanbasket(text("q1")));
        EXPECT_EQ(basketkeys(user, "q1"), keys_t{"B#2"});
        EXPECT_EQ(counts(user)["q1"], 1u);

        // Replacing drops what was there: B#2 is gone, where an update would have kept it and
        // counted three.
        give(user, {"D#4", "E#5"});
        ASSERT_TRUE(user.replacebasket(text("q1")));
        EXPECT_EQ(basketkeys(user, "q1"), (keys_t{"D#4", "E#5"}));
        EXPECT_EQ(counts(user)["q1"], 2u);

        // The list still holds D#4 and E#5, exactly the basket's content, so this clean empties
        // it.
        ASSERT_TRUE(user.cleanbasket(text("q1")));
        EXPECT_EQ(basketkeys(user, "q1"), keys_t{});
        EXPECT_EQ((counts(user)), (std::map<std::string, xword_t>{{"q1", 0}})) << "an emptied basket stays listed";
    });
}

TEST_F(UserLists, SavedRecordsOfASearchGoToTheBasketOfTheDay)
{
    // The basket's name is made from the current date, so the clock is pinned to 9 March 2026 to
    // give a fixed 09Mar2026.
    brm::clockpin_t clock(2026, 3, 9, 12);
    asann([&](user_t& user) {
        // Preparing is enough to make the search the list source. No search is started.
        user.preparesearch(brm::strstr_t(text("list"), text("search")), text("query"), searchengine_t::nolimit,
                           brm::cgienv_t());
        EXPECT_FALSE(user.isbasketlist());
        EXPECT_EQ(plain(user.currentbasket()), "09Mar2026");
        EXPECT_EQ(plain(user.currentbaskettable()), "basket/09Mar2026");
        ASSERT_TRUE(user.loadbasket(text("q1")));
        EXPECT_EQ(plain(user.currentbasket()), "q1");
    });
}

// ---- the exclusion lists

TEST_F(UserListsStore, UnblockingTheOnlyBlockedRecordPurgesItsList)
{
    asann([&](user_t& user) {
        ASSERT_TRUE(user.setblocked(text("A#1"), recordof("A", "1"), true));
        EXPECT_TRUE(user.isexcluded(text("A#1")));
        // The bookmark is kept for the current list source, so the blocked list has to be loaded
        // before the mark is set. Otherwise the mark would belong to another source and the purge
        // would have nothing to remove.
        ASSERT_TRUE(user.loadbasket(text("Blocked Records")));
        ASSERT_TRUE(user.setbookmark(rvalue_t(text("page 1"))));
        {
            // A follow-up is written by hand so that the list has an action table. Without it the
            // check after logout would pass even if the purge left such tables alone.
            brm::table_p actions;
            ASSERT_TRUE(user.gettable(true, text("action/basket/Blocked Records"), actions));
            ASSERT_TRUE(actions->insert(rvalue_t(brm::date_t::getlocalnow()), rvalue_t(text("A#1")), false));
            ASSERT_TRUE(actions->commitupdates());
        }
        EXPECT_EQ((counts(user)), (std::map<std::string, xword_t>{{"Blocked Records", 1}}));

        // A#1 is the only record, so removing it takes the whole list with it: the entry among the
        // baskets, the bookmark and both tables. An ordinary basket that a clean empties stays
        // listed with 0.
        ASSERT_TRUE(user.setblocked(text("A#1"), recordof("A", "1"), false));
        EXPECT_TRUE(counts(user).empty());
        string_t mark;
        // The mark is looked up twice: through the current source, and under its own key, so that
        // a change of source cannot hide a mark left behind.
        EXPECT_FALSE(user.getbookmark(lvalue_t(mark))) << "the bookmark stayed";
        EXPECT_FALSE(user.getconfig(text("mark/.Blocked Records"), lvalue_t(mark)));
    });
    const std::set<std::string> tables = tablesof();
    EXPECT_FALSE(tables.count("basket/Blocked Records"));
    EXPECT_FALSE(tables.count("action/basket/Blocked Records"));
}

TEST_F(UserLists, UnblockingARecordThatIsNotBlockedChangesNothing)
{
    // The passes share one session and nothing is removed between them, so each case must contain
    // the one before it. The case with one record matters most: a purge decided by the count alone
    // would throw away B#2 when A#1 is unblocked.
    const keys_t cases[] = {{}, {"B#2"}, {"B#2", "C#3"}};
    asann([&](user_t& user) {
        for (const keys_t& blocked : cases) {
            // The key is cut at fixed places, so this works only for names of one letter: "B#2"
            // gives the name B and the number 2.
            for (const std::string& key : blocked)
                ASSERT_TRUE(user.setblocked(text(key), recordof(key.substr(0, 1), key.substr(2)), true));
            const auto before = counts(user);
            EXPECT_FALSE(user.setblocked(text("A#1"), recordof("A", "1"), false)) << blocked.size();
            EXPECT_EQ(basketkeys(user, "Blocked Records"), blocked);
            EXPECT_EQ(counts(user), before);
            // The same holds for the invalid list, which is never filled in this test: the call
            // answers false.
            EXPECT_FALSE(user.setinvalid(text("A#1"), recordof("A", "1"), false)) << blocked.size();
        }
    });
}

// ---- synchronisation with the listings server

const lstgen::family_t listsbusiness = {"on", "ottawa", "613", "bus"};
constexpr int callwait = 30000;

// A listings server whose "rdbroles" make ann a system administrator,
// serving listings that only it has; the listings client is local.
class SynchFixture : public ListsFixture {
protected:
    void SetUp() override
    {
        ListsFixture::SetUp();
        dir.mkdir("srvwks");
        // The result is carried out of the thread and asserted here, since an assertion inside the
        // lambda would end only the lambda and let SetUp go on without listings.
        bool ok = false;
        brm::asthread([&] { ok = lstgen::writefamily(folder("srvwks"), listsbusiness, 7001, 50, lstgen::options_t()); });
        ASSERT_TRUE(ok);
        dirdb::rdbtest::rdbsetup_t setup;
        setup.listings = dir.at("srvwks");
        setup.roles = {{"ann", dirdb::dbadbs_t::role_sysadmin}};
        ASSERT_TRUE(dirdb::rdbtest::writesetup(dir.at("srv"), setup));
        // The order matters: the server reads its setup from the directory written just before,
        // its port is known only once it has started, and the settings need that port, so they are
        // written after the start and before powerup.
        server = std::make_unique<dirdb::rdbtest::rdbserver_t>(dir.at("srv"));
        ASSERT_TRUE(server->start());
        writesettings(server->port(), "127.0.0.1");
        powerup();
    }

    // Another user's upload of invalid records, as a member of a group.
    void uploadas(const std::string& user, const keys_t& keys)
    {
        brm::asthread([&] {
            dirdb::rdbclient_t& rdb = dirdb::rdbclient_t::getrdbc();
            // setlocal answers the mode the client is now in, so false means it has left local
            // mode and the upload goes to the server.
            ASSERT_FALSE(rdb.setlocal(false));
            variant_t invalid = listsof(keys).current, blocked;
            // An empty list name with id 0 is the first step of a synchronisation, the one that
            // carries records. The blocked list is left empty.
            ASSERT_TRUE(rdb.synch(dirdb::dbadbs_t::role_member, brm::strstr_t(text(user), text("sales")),
                                  brm::strid_t(string_t(), 0), invalid, blocked));
            // The client is shared by the whole process, so it is put back in local mode for the
            // sessions that follow.
            ASSERT_TRUE(rdb.setlocal(true));
        });
        // The upload's own call is dropped, so a test counts only the calls made after it.
        server->clearcalls();
    }

    // Other operations are left out and the order of arrival is kept, so the first entry is the
    // collection and the second the closing call.
    std::vector<dirdb::rdbtest::rdbcall_t> synchcalls()
    {
        std::vector<dirdb::rdbtest::rdbcall_t> out;
        for (const auto& call : server->calls())
            if (call.op == dirdb::rdb_synch)
                out.push_back(call);
        return out;
    }
};

using UserListsSynch = SynchFixture;

// The five arguments of a synchronisation call.
struct synchargs_s {
    xword_t level = 0;
    brm::strstr_t user;
    brm::strid_t list;
    variant_t invalid;
    variant_t blocked;
};

// A call that does not decode is reported with its shape, and the arguments not read keep their
// defaults. Those are mostly zero or empty, so look at this failure before the ones after it.
synchargs_s argsof(const dirdb::rdbtest::rdbcall_t& call)
{
    synchargs_s a;
    variant_t args;
    EXPECT_TRUE(call.argument.getvalue(lvalue_t(args), true));
    EXPECT_TRUE(brm::rpcelement(args, 0, a.level) && brm::rpcelement(args, 1, a.user) &&
                brm::rpcelement(args, 2, a.list) && brm::rpcelement(args, 3, a.invalid) &&
                brm::rpcelement(args, 4, a.blocked))
        << call.shape;
    return a;
}

TEST_F(UserListsSynch, ALogoutSendsTheInvalidRecordsAndStoresWhatComesBack)
{
    asann([&](user_t& user) {
        // An empty collection counts as success, but it must not create a basket for the answer.
        EXPECT_TRUE(user.trysynch()) << "nothing to collect";
        EXPECT_EQ(counts(user).count("New Invalid Records"), 0u) << "an empty answer was stored";
        ASSERT_TRUE(user.setinvalid(text("A#1"), recordof("A", "1"), true));
        ASSERT_TRUE(user.setinvalid(text("B#2"), recordof("B", "2"), true));
        ASSERT_TRUE(user.setblocked(text("C#3"), recordof("C", "3"), true));
    });
    uploadas("bob", {"Bob#6135550001", "Bea#6135550002"});

    brm::asthread([&] {
        user_t user;
        ASSERT_TRUE(user.login(request(false, "ann", "", "pw1")));
        // The logout does the synchronising. ann's invalid records were already there at her
        // previous logout and are sent again here, so sending them does not remove them from her
        // list.
        user.logout();
        const auto calls = synchcalls();
        ASSERT_EQ(calls.size(), 2u) << "the collection and the closing call";
        const synchargs_s collect = argsof(calls[0]);
        EXPECT_EQ(collect.level, 256u);
        EXPECT_EQ(plain(collect.user.getname()), "ann");
        EXPECT_EQ(plain(collect.user.getvalue()), "");
        EXPECT_EQ(plain(collect.list.getname()), "");
        EXPECT_EQ(collect.list.getid(), 0u);
        EXPECT_EQ(keysof(collect.invalid), (keys_t{"A#1", "B#2"}));
        EXPECT_EQ(collect.blocked.getcount(), 0u) << "the blocked records were sent";
        EXPECT_TRUE(calls[0].ok);
        const synchargs_s done = argsof(calls[1]);
        EXPECT_EQ(done.level, 256u);
        // The id tells the steps apart: 0 asks for the collection, 1 closes it. The closing call
        // carries no records.
        EXPECT_EQ(done.list.getid(), 1u);
        EXPECT_EQ(done.invalid.getcount() + done.blocked.getcount(), 0u);

        // The answer was stored while the session was closing, so a new login is needed to see it.
        ASSERT_TRUE(user.login(request(false, "ann", "", "pw1")));
        // Only bob's records come back, in key order although he gave Bob first. ann's own A#1 and
        // B#2 are not among them.
        EXPECT_EQ(basketkeys(user, "New Invalid Records"), (keys_t{"Bea#6135550002", "Bob#6135550001"}));
        EXPECT_EQ(counts(user)["New Invalid Records"], 2u);
        EXPECT_EQ(basketkeys(user, "Blocked Records"), keys_t{"C#3"}) << "the blocked list is kept here";
        server->clearcalls();
        user.logout();
    });
}

// A pending list that the server cannot read fails its step: the server
// answers one element, and the closing call is not made.
TEST_F(UserListsSynch, TheClosingCallIsMadeOnlyWhenBothAnswersAreGood)
{
    dir.mkdir("base/tolvane/sys/nis");
    dir.write("base/tolvane/sys/nis/nispend.dat", "not a list");
    asann([&](user_t& user) {
        ASSERT_TRUE(user.setinvalid(text("A#1"), recordof("A", "1"), true));
        // Calls made before this point are dropped, so the one call counted below comes from
        // trysynch.
        server->clearcalls();
        EXPECT_FALSE(user.trysynch());
        const auto calls = synchcalls();
        // The single call is the collection, id 0. A second one would tell the server that an
        // answer had arrived which was in fact not usable.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(argsof(calls[0]).list.getid(), 0u);
        EXPECT_EQ(counts(user).count("New Invalid Records"), 0u);
    });
}

// The listings client is the process's: a logout leaves it as it found
// it, so another session's search stays with the local engine.
TEST_F(UserListsSynch, ALogoutLeavesTheListingsClientInItsMode)
{
    // The local case last: the search follows its logout.
    for (const bool connected : {true, false}) {
        server->clearcalls();
        brm::asthread([&] {
            dirdb::rdbclient_t& rdb = dirdb::rdbclient_t::getrdbc();
            ASSERT_EQ(rdb.setlocal(!connected), !connected);
            user_t user;
            // The flag does two jobs: it selects the client's mode and it registers ann. She is
            // registered in the first, connected pass and only logs in during the second, so the
            // passes cannot simply be swapped.
            ASSERT_TRUE(user.login(request(connected, "ann", "", "pw1")));
            ASSERT_TRUE(user.setinvalid(text("A#1"), recordof("A", "1"), true));
            user.logout();
            // Both calls reach the server in the local pass too, so the logout has to connect for
            // the synchronisation and then return to local mode, as the next two checks confirm.
            EXPECT_EQ(synchcalls().size(), 2u) << connected;
            EXPECT_EQ(rdb.isconnected(), connected);
            EXPECT_EQ(rdb.searchlocaldb(), !connected);
        });
    }
    server->clearcalls();

    brm::asthread([&] {
        user_t other;
        ASSERT_TRUE(other.login(request(true, "bob", "", "pw2")));
        // The search names the listings that only the server has. A local search therefore finds
        // nothing, and a search that went to the server would show up as records.
        other.setlistid(false, text(listsbusiness.province), text(listsbusiness.community), text(listsbusiness.npa),
                        text(listsbusiness.category));
        brm::cgienv_t form;
        form.includepair(text("name"), text("."));
        other.preparesearch(brm::strstr_t(text("list"), text("search")), text("query"), searchengine_t::nolimit,
                            form);
        ASSERT_TRUE(other.startsearch(true));
        // The search runs on its own, so the test waits for it to end before looking at the list.
        // getengine gives a const reference, hence the cast.
        ASSERT_TRUE(const_cast<searchengine_t&>(other.getengine()).join());
        EXPECT_EQ(other.getcurrentlist().getcount(), 0u) << "the listings came from the server";
        // Operations numbered above rdb_searchmin are not searches, so other calls to the server
        // do not fail the test.
        for (const auto& call : server->calls())
            EXPECT_GT(call.op, xword_t(dirdb::rdb_searchmin)) << "a search operation reached the server";
        other.logout();
    });
}

// ---- records

TEST_F(UserRecords, MarkingTakesAnEvenPositionInsideTheList)
{
    struct case_s {
        xint_t position;
        bool answer;
    };
    // Two records take positions 0 to 3, with keys at 0 and 2. The refused cases cover a negative
    // position, the two odd ones that point at records, and even positions at and past the end.
    const case_s cases[] = {{-2, false}, {1, false}, {3, false}, {4, false}, {6, false}, {0, true}, {2, true}};
    brm::asthread([&] {
        user_t user;
        for (const case_s& c : cases) {
            // Each pass starts from unmarked records, so a mark from an earlier case cannot be
            // taken for this one's.
            give(user, {"A#1", "B#2"});
            EXPECT_EQ(user.markrecord(c.position, true), c.answer) << c.position;
            for (const xword_t at : {1u, 3u}) {
                // A position names the key, and the mark goes into the record right after it.
                // Marking 2 sets the flag in the record at 3, in both lists.
                const bool marked = c.answer && at == xword_t(c.position) + 1;
                EXPECT_EQ(flagsof(user.getcurrentlist(), at), marked ? 0x10000u : 0u) << c.position;
                EXPECT_EQ(flagsof(user.getbaselist(), at), marked ? 0x10000u : 0u) << c.position;
            }
        }
        give(user, {});
        EXPECT_FALSE(user.markrecord(0, true)) << "an empty list";
    });
}

TEST_F(UserRecords, UnmarkingKeepsTheOtherFlags)
{
    brm::asthread([&] {
        user_t user;
        resultset_t lists = listsof({"A#1"});
        brm::tuple_t record = recordof("A", "1");
        // The record starts with another flag, 1, already set. Marking must add 0x10000 to it,
        // giving 0x10001, and unmarking must take away that bit alone and leave 1.
        xword_t residential = 1;
        record.seteltat(0, rvalue_t(&residential, brm::tid_xword));
        lists.current.setvalueat(1, rvalue_t(record), false);
        // The base list is copied after the change, so both lists start with the same flags.
        lists.base = lists.current;
        ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(lists)));
        ASSERT_TRUE(user.markrecord(0, true));
        EXPECT_EQ(flagsof(user.getcurrentlist(), 1), 0x10001u);
        ASSERT_TRUE(user.markrecord(0, false));
        EXPECT_EQ(flagsof(user.getcurrentlist(), 1), 1u);
        EXPECT_EQ(flagsof(user.getbaselist(), 1), 1u);
    });
}

// A filtered list is written through the lookup map into its base list.
TEST_F(UserRecords, AFilteredListChangesItsBaseThroughTheLookup)
{
    brm::asthread([&] {
        user_t user;
        resultset_t lists = listsof({"A#1", "B#2", "C#3"});
        lists.current = listsof({"C#3"}).current;
        ASSERT_TRUE(lists.lookup.removeall());
        // The lookup maps a key position in the current list to one in the base. C#3 stands at 0
        // in the filtered list and at 4 in the base, so marking 0 must reach the base record at 5.
        // Using 0 directly would mark A#1, whose record is at 1.
        xword_t at = 0, baseat = 4;
        ASSERT_TRUE(lists.lookup.insert(rvalue_t(&at, brm::tid_xword), rvalue_t(&baseat, brm::tid_xword), false));
        ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(lists)));
        ASSERT_TRUE(user.markrecord(0, true));
        EXPECT_EQ(flagsof(user.getbaselist(), 5), 0x10000u);
        EXPECT_EQ(flagsof(user.getbaselist(), 1), 0u);

        // The new record is added to the end of both lists: at 2 in the current one and at 6 in
        // the base. The lookup has to gain the pair 2 to 6, or the mark below would not find base
        // record 7.
        ASSERT_TRUE(user.updatelistentry(0, text("D#4"), recordof("D", "4"), true));
        EXPECT_EQ(keysof(user.getcurrentlist()), (keys_t{"C#3", "D#4"}));
        EXPECT_EQ(keysof(user.getbaselist()), (keys_t{"A#1", "B#2", "C#3", "D#4"}));
        ASSERT_TRUE(user.markrecord(2, true));
        EXPECT_EQ(flagsof(user.getbaselist(), 7), 0x10000u) << "the appended record's base position";
        // The current list now has keys at 0 and 2, so 4 is just past the end and cannot be
        // changed.
        EXPECT_FALSE(user.updatelistentry(4, text("E#5"), recordof("E", "5"), false)) << "no such position";
    });
}

TEST_F(UserRecords, ACallResultPutsTheRecordInItsExclusionList)
{
    struct case_s {
        const char* code;
        const char* list;
    };
    const case_s cases[] = {{"NIS", "Invalid Records"}, {"WNU", "Invalid Records"}, {"DNC", "Blocked Records"},
                            {"COR", "Blocked Records"}, {"", nullptr},              {"NA", nullptr}};
    asann([&](user_t& user) {
        // q1 does not exist yet, so loading it creates it with the blank record. That is the extra
        // one in the count of seven at the end.
        ASSERT_TRUE(user.loadbasket(text("q1")));
        xword_t n = 0;
        for (const case_s& c : cases) {
            const std::string name = "N" + std::to_string(n++);
            brm::tuple_t record = recordof(name, "1");
            // Element 15 holds the result of the call. The save reads it and files the record in
            // the matching exclusion list, or in neither.
            record.seteltat(15, rvalue_t(text(c.code)));
            ASSERT_TRUE(user.saverecord(0, text(name + "#1"), record, true)) << c.code;
            const auto baskets = counts(user);
            for (const char* list : {"Invalid Records", "Blocked Records"}) {
                // An exclusion list that no record has reached yet is not among the baskets and
                // counts as empty.
                const keys_t held = baskets.count(list) ? basketkeys(user, list) : keys_t{};
                const bool in = std::find(held.begin(), held.end(), name + "#1") != held.end();
                EXPECT_EQ(in, c.list && std::string(c.list) == list) << c.code << " in " << list;
            }
            // The exclusion comes on top of the save: the record goes into the current basket
            // whatever its result.
            const keys_t saved = basketkeys(user, "q1");
            EXPECT_NE(std::find(saved.begin(), saved.end(), name + "#1"), saved.end()) << c.code;
        }
        EXPECT_EQ(counts(user)["q1"], 7u) << "the blank record and the six";
        EXPECT_EQ(keysof(user.getcurrentlist()).size(), 7u);
    });
}

TEST_F(UserRecords, AChangedKeyThatAnotherRecordHoldsIsRefused)
{
    asann([&](user_t& user) {
        give(user, {"A#1", "B#2"});
        ASSERT_TRUE(user.updatebasket(text("q1")));
        ASSERT_TRUE(user.loadbasket(text("q1")));

        // The record at 0 is A#1, and this save would rename it to a key that B#2 holds. A refusal
        // must come before anything is written, so the stored basket, the current list and the
        // base list are all compared.
        EXPECT_FALSE(user.saverecord(0, text("B#2"), recordof("B", "2"), false));
        EXPECT_EQ(basketkeys(user, "q1"), (keys_t{"A#1", "B#2"}));
        EXPECT_EQ(keysof(user.getcurrentlist()), (keys_t{"A#1", "B#2"}));
        EXPECT_EQ(keysof(user.getbaselist()), (keys_t{"A#1", "B#2"}));

        // Renaming to a free key replaces the old entry: A#1 is gone, Ann#1 stands in its place,
        // and the count stays 2.
        ASSERT_TRUE(user.saverecord(0, text("Ann#1"), recordof("Ann", "1"), false));
        EXPECT_EQ(basketkeys(user, "q1"), (keys_t{"Ann#1", "B#2"}));
        EXPECT_EQ(keysof(user.getcurrentlist()), (keys_t{"Ann#1", "B#2"}));
        EXPECT_EQ(counts(user)["q1"], 2u);

        EXPECT_FALSE(user.saverecord(0, text("B#2"), recordof("B", "2"), true)) << "a held key saved as new";
    });
}

TEST_F(UserRecords, OnlyAFutureFollowUpIsScheduled)
{
    brm::clockpin_t clock(2026, 3, 9, 12);
    asann([&](user_t& user) {
        ASSERT_TRUE(user.loadbasket(text("q1")));
        const brm::date_t now = brm::date_t::getlocalnow();
        const brm::date_t past(now, -1, brm::iv_minute);
        const brm::date_t future(now, 1, brm::iv_day);
        // Reads the whole diary of ann again at each call, over the full range of dates, so a
        // follow-up written under a wrong date would be counted too.
        const auto events = [&] {
            variant_t list;
            EXPECT_TRUE(user.findevents(text("ann"), brm::date_t::getbot(), brm::date_t::geteot(), false, list));
            return list;
        };
        ASSERT_TRUE(user.saverecord(0, text("A#1"), withfollowup(recordof("A", "1"), past), true));
        EXPECT_EQ(actioncount(user, "q1"), 0u) << "a past follow-up was scheduled";
        EXPECT_EQ(events().getcount(), 0u) << "a past follow-up went to the diary";

        brm::tuple_t record = withfollowup(recordof("B", "2"), future);
        record.seteltat(19, rvalue_t(text("Call back")));
        ASSERT_TRUE(user.saverecord(0, text("B#2"), record, true));
        EXPECT_EQ(actioncount(user, "q1"), 1u);
        variant_t diary = events();
        // Events come as pairs, the date and then the event, so a count of 2 is one event.
        ASSERT_EQ(diary.getcount(), 2u) << "one event";
        brm::date_t when;
        brm::tuple_t event;
        ASSERT_TRUE(diary.getvalueat(0, lvalue_t(when), true));
        ASSERT_TRUE(diary.getvalueat(1, lvalue_t(event), true));
        EXPECT_TRUE(when.comparewith(future).eq());
        bool isprivate = false;
        string_t label;
        ASSERT_TRUE(event.geteltat(0, lvalue_t(&isprivate, brm::tid_bool1), true));
        ASSERT_TRUE(event.geteltat(1, lvalue_t(label), true));
        EXPECT_TRUE(isprivate);
        EXPECT_EQ(plain(label), "Call back");

        // The blank record is at 0, A#1 at 2 and B#2 at 4. Saving B#2 again with the same date
        // must not add a second event.
        ASSERT_TRUE(user.saverecord(4, text("B#2"), record, false)) << "saved again with its follow-up";
        EXPECT_EQ(events().getcount(), 2u) << "the diary holds the follow-up once";
        brm::date_t due;
        brm::triple_t action;
        ASSERT_TRUE(firstaction(user, "q1", due, action));
        EXPECT_TRUE(due.comparewith(future).eq());
        string_t table, listingkey;
        // The action's head names the basket's table and its body the listing's key, enough to
        // find the record again when it is due.
        ASSERT_TRUE(action.getheadval(lvalue_t(table), true));
        ASSERT_TRUE(action.getbodyval(lvalue_t(listingkey), true));
        EXPECT_EQ(plain(table), "basket/q1");
        EXPECT_EQ(plain(listingkey), "B#2");
    });
}

// ---- the walk

TEST_F(UserRecords, TheWalkSkipsExcludedRecordsOnlyWithFollowUps)
{
    struct case_s {
        bool followups;
        xint_t from;
        xint_t next;
    };
    // A#1 and C#3 are excluded, one list each.
    const case_s cases[] = {{false, 0, 2}, {false, 2, 4}, {false, 6, 8}, {true, -2, 2},
                            {true, 0, 2},  {true, 2, 6},  {true, 4, 6},  {true, 6, 8}};
    asann([&](user_t& user) {
        give(user, {"A#1", "B#2", "C#3", "D#4"});
        EXPECT_FALSE(user.setexclusion(false, 1, true)) << "an odd position";
        // The first argument picks the list: false files the record as invalid, true as blocked.
        // Either one makes it undialable.
        ASSERT_TRUE(user.setexclusion(false, 0, true));
        ASSERT_TRUE(user.setexclusion(true, 4, true));
        EXPECT_EQ(basketkeys(user, "Invalid Records"), keys_t{"A#1"});
        EXPECT_EQ(basketkeys(user, "Blocked Records"), keys_t{"C#3"});
        EXPECT_FALSE(user.isdialable(recordof("A", "1")));
        EXPECT_TRUE(user.isdialable(recordof("B", "2")));
        EXPECT_FALSE(user.isdialable(recordof("C", "3")));
        for (const case_s& c : cases)
            EXPECT_EQ(user.nextrecord(c.followups, c.from), c.next) << c.followups << " from " << c.from;
    });
}

TEST_F(UserRecords, ADueFollowUpIsShownAndTheWalkResumes)
{
    brm::clockpin_t clock(2026, 3, 9, 12);
    asann([&](user_t& user) {
        give(user, {"A#1", "B#2", "C#3", "D#4"});
        ASSERT_TRUE(user.updatebasket(text("q1")));
        ASSERT_TRUE(user.loadbasket(text("q1")));
        // The follow-up is due at 12:01, one minute after the session began, so it is already due
        // when the two minute wait still holds it back.
        const brm::date_t due(brm::date_t::getlocalnow(), 1, brm::iv_minute);
        ASSERT_TRUE(user.saverecord(4, text("C#3"), withfollowup(recordof("C", "3"), due), false));

        xint_t next = -1;
        brm::clockpin_t::advance(std::chrono::seconds(119));
        EXPECT_FALSE(user.findnextrecord(false, 0, next)) << "without follow-ups";
        EXPECT_EQ(next, 2);
        EXPECT_FALSE(user.findnextrecord(true, 0, next)) << "due, but within 2 minutes of the session's start";
        EXPECT_EQ(next, 2);
        // This makes exactly 120 seconds since the start, so the limit itself is enough and
        // nothing more has to pass.
        brm::clockpin_t::advance(std::chrono::seconds(1));
        EXPECT_TRUE(user.findnextrecord(true, 0, next));
        // From 0 the walk was heading for 2. The due record at 4 is shown instead, and 2 is kept
        // as the place to resume.
        EXPECT_EQ(next, 4);
        EXPECT_EQ(user.getresume(), 2);
        // Without the resume position the step from 4 would lead to 6 and B#2 would be missed.
        // Using the position clears it, so it takes effect once.
        EXPECT_EQ(user.nextrecord(true, 4), 2) << "back to where the walk was going";
        EXPECT_EQ(user.getresume(), -1);
        EXPECT_EQ(actioncount(user, "q1"), 0u) << "the follow-up shown is still there";

        brm::clockpin_t::advance(std::chrono::minutes(5));
        EXPECT_FALSE(user.findnextrecord(true, 2, next)) << "nothing left";
        EXPECT_EQ(next, 4);
        user.resetresume();
    });
}

TEST_F(UserRecords, ADueFollowUpOfAnotherListIsPutOffTenMinutes)
{
    brm::clockpin_t clock(2026, 3, 9, 12);
    asann([&](user_t& user) {
        give(user, {"A#1", "B#2"});
        ASSERT_TRUE(user.updatebasket(text("q1")));
        ASSERT_TRUE(user.loadbasket(text("q1")));
        const brm::date_t due(brm::date_t::getlocalnow(), 1, brm::iv_minute);
        ASSERT_TRUE(user.saverecord(2, text("B#2"), withfollowup(recordof("B", "2"), due), false));
        // The new list does not hold B#2, while the follow-up still belongs to q1, so there is no
        // position at which to show the record.
        give(user, {"X#7", "Y#8", "Z#9"});

        brm::clockpin_t::advance(std::chrono::minutes(3));
        xint_t next = -1;
        EXPECT_FALSE(user.findnextrecord(true, 0, next));
        EXPECT_EQ(next, 2) << "the walk goes on";
        EXPECT_EQ(user.getresume(), -1);
        EXPECT_EQ(actioncount(user, "q1"), 1u);
        brm::date_t later;
        brm::triple_t action;
        ASSERT_TRUE(firstaction(user, "q1", later, action));
        // The ten minutes are added to the old due date and not to the present time: 12:01 becomes
        // 12:11, although the clock stands at 12:03.
        EXPECT_TRUE(later.comparewith(brm::date_t(due, 10, brm::iv_minute)).eq());
    });
}

// ---- ids and bookmarks

TEST_F(UserRecords, RecordIdsCountPerProject)
{
    brm::asthread([&] {
        user_t user;
        ASSERT_TRUE(user.login(request(true, "ann", "", "pw1")));
        EXPECT_EQ(plain(user.newrecordid()), "ann//00000001");
        EXPECT_EQ(plain(user.newrecordid()), "ann//00000002");
        // The counter is stored as hexadecimal text under ndnc and holds the last number given, so
        // 0000FFFF is followed by 00010000.
        ASSERT_TRUE(user.putconfig(true, text("ndnc"), rvalue_t(text("0000FFFF"))));
        EXPECT_EQ(plain(user.newrecordid()), "ann//00010000");
        ASSERT_TRUE(user.login(request(false, "ann", "q3", "pw1")));
        // The id is made of the user, the project and the number, with the project empty for the
        // default one. The counter lives in the project's store, so q3 starts again at 1.
        EXPECT_EQ(plain(user.newrecordid()), "ann/q3/00000001");
        user.logout();
        // After the logout there is no counter to advance, and a fixed text is returned in place
        // of an id.
        EXPECT_EQ(plain(user.newrecordid()), "<improvise>") << "no store";
    });
}

TEST_F(UserRecords, ABookmarkBelongsToTheListSource)
{
    brm::asthread([&] {
        user_t user;
        ASSERT_TRUE(user.login(request(true, "ann", "", "pw1")));
        user.setsource(text("list"), text("search"));
        ASSERT_TRUE(user.setbookmark(rvalue_t(text("page 3"))));
        // The key joins both halves of the source with a dot, so another search of the same kind
        // has its own mark.
        EXPECT_EQ(plain(user.getconfigstr(text("mark/list.search"))), "page 3");
        user.setsource(text("list"), text("other"));
        string_t mark;
        EXPECT_FALSE(user.getbookmark(lvalue_t(mark)));
        // Going back to the first source finds its mark again: a change of source hides a bookmark
        // but does not delete it.
        user.setsource(text("list"), text("search"));
        ASSERT_TRUE(user.getbookmark(lvalue_t(mark)));
        EXPECT_EQ(plain(mark), "page 3");
        user.logout();
    });
}

} // namespace
} // namespace tolvane
