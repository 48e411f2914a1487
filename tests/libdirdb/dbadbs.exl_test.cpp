// Tests of the engine's exclusion lists on a temporary environment folder:
// key lookups, uploads, their collection for an administrator, replacement
// of a shared list, names that are not one path component, damaged uploads
// and an upload racing a collection.
#include "support/common.h"
#include "support/diskfile.h"
#include "support/logfolder.h"
#include "support/sitedepot.h"
#include "support/threads.h"

#include "libdirdb/dbacfg.h"
#include "libdirdb/dbadbs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace dirdb {
namespace {

using brm::plain;
using brm::strid_t;
using brm::strstr_t;
using brm::text;
using brm::variant_t;

using entries_t = std::map<std::string, std::string>;

// The engine with its protected steps in reach.
class exlprobe_t : public dbadbs_t {
public:
    using dbadbs_t::getdncpath;
    using dbadbs_t::getnispath;
    using dbadbs_t::loaddata;
    using dbadbs_t::savedata;
    using dbadbs_t::updatebasket;
};

// A list of pairs of texts.
variant_t pairs(const entries_t& e)
{
    // The pairs lie flat, key before value and in key order: {A#1: a, B#2: b} becomes the four
    // elements A#1, a, B#2, b. Element counts in the tests are therefore twice the number of
    // entries, and an empty map gives a variant that nothing was appended to.
    variant_t v;
    for (const auto& [k, val] : e)
        v.appendval(rvalue_t(text(k))).appendval(rvalue_t(text(val)));
    return v;
}

// n distinct entries whose keys start with tag.
entries_t many(const std::string& tag, int n)
{
    // The index stands before the # as well as in the number, so the keys stay distinct: many("A",
    // 300) holds "A7#6135551007" with the value "v7" and makes a list of 600 elements.
    entries_t e;
    for (int i = 0; i < n; ++i)
        e[tag + std::to_string(i) + "#613555" + std::to_string(1000 + i)] = "v" + std::to_string(i);
    return e;
}

// A list of texts read back as entries; a list that is not made of text
// pairs fails the test.
entries_t entriesof(const variant_t& v)
{
    // The checks are EXPECT because gtest's ASSERT cannot be used in a function that returns a
    // value. The loop stops at i + 1, so an odd last element fails the count check but is not read
    // as a key without a value. Repeated keys collapse in the map; a test that cares about
    // duplicates must compare getcount() too.
    entries_t e;
    EXPECT_EQ(v.getcount() % 2, 0u);
    for (xword_t i = 0; i + 1 < v.getcount(); i += 2) {
        string_t k, val;
        EXPECT_TRUE(v.getvalueat(i, brm::lvalue_t(k), true));
        EXPECT_TRUE(v.getvalueat(i + 1, brm::lvalue_t(val), true));
        e[plain(k)] = plain(val);
    }
    return e;
}

// The names a do-not-call table is opened under; the tests pass the same pair when they write a
// list with updatebasket and when they read it back with listof.
const strstr_t dncnames(text("dncdb"), text("dnctb"));
const strstr_t nisnames(text("nisdb"), text("nistb"));

// Carries state from one step of a test to the next on disk only: onengine makes a new engine at
// each call, powered up from the settings file as it stands at that moment. A test that wants
// other settings must call useweb before onengine.
class DirdbExclusion : public brm::DiskFileTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first, since the steps after it already write below dir.
        brm::DiskFileTest::SetUp();
        dir.mkdir("base");
        // An ASSERT that fails in here leaves only the lambda, so SetUp still goes on to useweb;
        // the fatal failure then makes gtest skip the test body.
        brm::asthread([&] {
            const path_t home(text("C:" + dir.root()), true);
            ASSERT_TRUE(brm::makesitedepot(home, "tolvane.web", path_t(home, text("web"))));
        });
        useweb("127.0.0.1");
    }
    // The settings: the base folder, the key of the list files and the web
    // server's host (the log is written only when it is another machine).
    void useweb(const std::string& host)
    {
        dir.write("tolvane.cfg", "section main\r\n{\r\n   entry path\r\n   {\r\n      base=C:" + dir.at("base") +
                                     "&dbkey=lumpen\r\n   }\r\n   entry http\r\n   {\r\n      host=" + host +
                                     "&port=8080\r\n   }\r\n" + brm::siteentry("tolvane.web") + "}\r\n");
        brm::asthread([&] {
            initglobals();
            sethomehook(path_t(text("C:" + dir.root()), true));
        });
    }
    void TearDown() override
    {
        // The reverse of SetUp: the globals are initialised again before the base fixture takes
        // down its part.
        brm::asthread([] { initglobals(); });
        brm::DiskFileTest::TearDown();
    }
    brm::config_t config() const
    {
        // Read from the file at each call and not kept, so settings written by a later useweb
        // reach the next engine.
        brm::config_t cfg;
        cfg.reset();
        EXPECT_TRUE(cfg.loadfrom(fileat("tolvane.cfg")));
        return cfg;
    }
    // Runs f on a powered-up engine on a framework thread.
    void onengine(const std::function<void(exlprobe_t&)>& f)
    {
        // If powerup fails, f is not run and the test has a fatal failure. An ASSERT that fails
        // inside f returns from f alone, so shutdown still follows it.
        brm::asthread([&] {
            exlprobe_t e;
            ASSERT_TRUE(e.powerup(config()));
            f(e);
            e.shutdown();
        });
    }

    // Files below the environment folder.
    static std::string envi(const std::string& rel) { return "base/tolvane/" + rel; }
    // Do-not-call lists are kept by group and list name: dncdir("sales", "default") is
    // base/tolvane/grp/sales/default/dnc/. The closing slash lets callers append dnc.db,
    // dncpend.dat or users directly.
    static std::string dncdir(const std::string& group, const std::string& list)
    {
        return envi("grp/" + group + "/" + list + "/dnc/");
    }
    // The not-in-service list has one folder for the whole system, so neither group nor list name
    // is part of its path.
    static std::string nisdir() { return envi("sys/nis/"); }

    // One phase of a role; the lists are taken and handed back.
    static bool synch(exlprobe_t& e, xword_t role, const std::string& user, const std::string& group,
                      const std::string& list, xword_t phase, variant_t& nis, variant_t& dnc)
    {
        // nis and dnc work both ways: they carry the caller's entries in and the collected ones
        // out. Clear a variable before using it again, or what came back from one call is sent as
        // new entries by the next. Phase 0 exchanges the lists, and phase 1 confirms receipt by
        // removing the pending file.
        return e.synch(role, strstr_t(text(user), text(group)), strid_t(text(list), phase), nis, dnc);
    }
    bool upload(exlprobe_t& e, const std::string& user, const std::string& group, const entries_t& dncs,
                const entries_t& niss = {})
    {
        // Copies are sent because the call empties what it is given. With the empty list name the
        // do-not-call entries land in the group's "default" folder, as users/<user>.dat;
        // not-in-service entries go to the users folder below sys/nis.
        variant_t nis = pairs(niss);
        variant_t dnc = pairs(dncs);
        const bool ok = synch(e, dbadbs_t::role_member, user, group, "", 0, nis, dnc);
        EXPECT_TRUE(nis.isempty() && dnc.isempty()) << "an upload stored empties its list";
        return ok;
    }

    // Every entry of a list file, opened anew.
    entries_t listof(exlprobe_t& e, const std::string& rel, const strstr_t& names)
    {
        // Walks the table in key order, from movemin by moveup until the position is null, each
        // move filling key and value. The casts are unchecked, so this is only for lists whose
        // keys and values are all text. A table that cannot be opened fails the test and reads as
        // empty.
        entries_t out;
        table_p table;
        EXPECT_TRUE(e.getutable(fileat(rel), names, table)) << rel;
        if (table.isnil())
            return out;
        union_t key, value;
        for (pospos_t at = table->movemin(key, value); at.isnotnil(); at = table->moveup(at, key, value))
            out[plain(static_cast<const string_t&>(key.getvalue()))] =
                plain(static_cast<const string_t&>(value.getvalue()));
        return out;
    }
    // The list held in an upload or pending file.
    entries_t dataof(const std::string& rel)
    {
        // The path matters as well as the content: a file loads only under the name it was stored
        // with, so rel must not be that of a renamed copy.
        variant_t v;
        EXPECT_TRUE(exlprobe_t::loaddata(fileat(rel), v)) << rel;
        return entriesof(v);
    }
    // The files waiting in a list folder's uploads.
    std::set<std::string> uploads(const std::string& folder) const { return dir.tree(folder + "users"); }
};

// ---- lookups

class DirdbExclusionStatus : public DirdbExclusion {};

// Shows that the two flags are requests on the way in and answers on the way out. With both false
// the call succeeds without touching the disk; with only dnc set, an empty group is refused before
// a file is made.
TEST_F(DirdbExclusionStatus, LookupsOpenOnlyTheListsAskedFor)
{
    onengine([&](exlprobe_t& e) {
        const auto before = dir.tree();
        bool nis = false, dnc = false;
        EXPECT_TRUE(e.status(strstr_t(text("sales"), text("")), rvalue_t(text("A#1")), nis, dnc));
        EXPECT_FALSE(nis || dnc);
        dnc = true;
        EXPECT_FALSE(e.status(strstr_t(text(""), text("calls")), rvalue_t(text("A#1")), nis, dnc))
            << "do-not-call without a group";
        EXPECT_EQ(dir.tree(), before) << "nothing opened";

        // Both lists are new and empty here, so both answers turn false while the call itself
        // succeeds. The return value says whether the lookup worked, not whether the key was
        // found.
        nis = dnc = true;
        EXPECT_TRUE(e.status(strstr_t(text("sales"), text("")), rvalue_t(text("A#1")), nis, dnc));
        EXPECT_FALSE(nis);
        EXPECT_FALSE(dnc);
        EXPECT_TRUE(std::filesystem::exists(dir.at(dncdir("sales", "default") + "dnc.db")))
            << "a lookup makes the list of an empty list name, \"default\"";
        EXPECT_TRUE(std::filesystem::exists(dir.at(nisdir() + "nis.db")));
    });
}

TEST_F(DirdbExclusionStatus, KeysOfTheReplacedListsAreFound)
{
    onengine([&](exlprobe_t& e) {
        variant_t nis, dnc = pairs({{"A#1", "a"}});
        ASSERT_TRUE(synch(e, dbadbs_t::role_grpadmin, "gail", "sales", "calls", 0, nis, dnc));
        // Emptied first, because do-not-call entries from a system administrator would be taken as
        // an upload to the group sales.
        dnc = variant_t();
        nis = pairs({{"N#2", "n"}});
        ASSERT_TRUE(synch(e, dbadbs_t::role_sysadmin, "sam", "sales", "", 0, nis, dnc));
        struct case_s {
            std::string key, group, list;
            bool nis, dnc;
        };
        // N#2 is found with any group, as the not-in-service list is shared, while A#1 is found
        // only in the very list it was put in: neither the default list of sales nor the list of
        // the same name in another group has it.
        for (const case_s& c : std::vector<case_s>{{"A#1", "sales", "calls", false, true},
                                                   {"N#2", "sales", "calls", true, false},
                                                   {"A#1", "sales", "", false, false},
                                                   {"A#1", "other", "calls", false, false},
                                                   {"Z#9", "sales", "calls", false, false}}) {
            // Both flags start as true for each case, so a false answer must have been written by
            // the call.
            bool nis = true, dnc = true;
            EXPECT_TRUE(e.status(strstr_t(text(c.group), text(c.list)), rvalue_t(text(c.key)), nis, dnc));
            EXPECT_EQ(nis, c.nis) << c.key << " " << c.group << "/" << c.list;
            EXPECT_EQ(dnc, c.dnc) << c.key << " " << c.group << "/" << c.list;
        }
    });
}

TEST_F(DirdbExclusionStatus, ADamagedListFileIsFalse)
{
    const std::string list = dncdir("sales", "calls") + "dnc.db";
    // The file is in place before the engine starts, so the engine meets it as an existing list
    // and not as one to create.
    dir.write(list, std::string(4096, '\x5A'));
    onengine([&](exlprobe_t& e) {
        // Only the do-not-call list is asked for, so the failure can come from the damaged file
        // alone. An unreadable list must give false, as a plain "not found" would pass for a clean
        // answer.
        bool nis = false, dnc = true;
        EXPECT_FALSE(e.status(strstr_t(text("sales"), text("calls")), rvalue_t(text("A#1")), nis, dnc));
        EXPECT_FALSE(e.updatebasket(fileat(list), dncnames, pairs({{"A#1", "a"}}), true));
    });
    // Compared after the engine has shut down, so a write delayed until then would show too. The
    // file must not be replaced by a new list.
    EXPECT_EQ(dir.read(list), std::string(4096, '\x5A'));
}

// ---- phases

class DirdbExclusionSynch : public DirdbExclusion {};

TEST_F(DirdbExclusionSynch, PhasesWithoutARoleFailAndMembersWithNothingWriteNothing)
{
    onengine([&](exlprobe_t& e) {
        const auto before = dir.tree();
        struct case_s {
            xword_t role, phase;
        };
        // Pairs of role and phase that have no meaning together, or a role that does not exist.
        // Both lists hold an entry, so a refused call that stored something all the same would
        // change the tree compared at the end.
        for (const case_s& c : std::vector<case_s>{{1, 2}, {0, 1}, {5, 0}, {5, 1}, {256, 2}, {2, 0}}) {
            variant_t nis = pairs({{"N#1", "n"}}), dnc = pairs({{"D#1", "d"}});
            EXPECT_FALSE(synch(e, c.role, "ann", "sales", "calls", c.phase, nis, dnc))
                << "role " << c.role << " phase " << c.phase;
        }
        // With both lists empty a member's call succeeds and leaves no file, not even an empty
        // upload.
        variant_t nis, dnc;
        EXPECT_TRUE(synch(e, dbadbs_t::role_member, "ann", "sales", "calls", 0, nis, dnc));
        EXPECT_TRUE(nis.isempty() && dnc.isempty());
        EXPECT_EQ(dir.tree(), before);
    });
}

TEST_F(DirdbExclusionSynch, AnAdministratorWithoutUploadsGetsAnEmptyPendingList)
{
    onengine([&](exlprobe_t& e) {
        // Phase 0 leaves a pending file even when there was nothing to collect, and phase 1
        // removes it; its presence alone marks a collection that is not yet confirmed.
        const std::string pending = dncdir("sales", "calls") + "dncpend.dat";
        variant_t nis, dnc;
        ASSERT_TRUE(synch(e, dbadbs_t::role_grpadmin, "gail", "sales", "calls", 0, nis, dnc));
        EXPECT_TRUE(dnc.isempty());
        ASSERT_TRUE(std::filesystem::exists(dir.at(pending)));
        EXPECT_TRUE(dataof(pending).empty());
        EXPECT_TRUE(synch(e, dbadbs_t::role_grpadmin, "gail", "sales", "calls", 1, nis, dnc));
        EXPECT_FALSE(std::filesystem::exists(dir.at(pending)));
    });
}

TEST_F(DirdbExclusionSynch, UploadsAreCollectedUntilAThousandElements)
{
    // Any two of these pass 1,000 elements together, so whatever order the
    // folder lists them in, two are collected and one waits.
    const std::map<std::string, entries_t> sent = {
        {"ann", many("A", 300)}, {"bob", many("B", 250)}, {"cat", many("C", 300)}};
    // The lists have 600, 500 and 600 elements. Collection goes on while the total is below the
    // limit and takes an upload whole: ann's 600 lets bob's 500 in, the total of 1,100 ends it,
    // and cat waits.
    onengine([&](exlprobe_t& e) {
        for (const auto& [user, list] : sent)
            ASSERT_TRUE(upload(e, user, "sales", list));
        const std::string folder = dncdir("sales", "default");
        EXPECT_EQ(uploads(folder), (std::set<std::string>{"ann.dat", "bob.dat", "cat.dat"}));

        variant_t nis, dnc;
        ASSERT_TRUE(synch(e, dbadbs_t::role_grpadmin, "gail", "sales", "", 0, nis, dnc));
        const std::set<std::string> left = uploads(folder);
        ASSERT_EQ(left.size(), 1u);
        // Takes the user's name from the file name, "cat.dat" giving "cat", so the users in sent
        // must have names of three letters.
        const std::string waiting = left.begin()->substr(0, 3);
        entries_t expected;
        for (const auto& [user, list] : sent)
            if (user != waiting)
                expected.insert(list.begin(), list.end());
        // The count is checked beside the entries because an entry collected twice would vanish in
        // the map. With ann and bob collected it is 2 * 550 = 1,100.
        EXPECT_EQ(dnc.getcount(), 2 * expected.size());
        EXPECT_EQ(entriesof(dnc), expected);

        variant_t again;
        ASSERT_TRUE(synch(e, dbadbs_t::role_grpadmin, "gail", "sales", "", 0, nis, again));
        EXPECT_EQ(entriesof(again), expected) << "the same pending list until phase 1";
        ASSERT_TRUE(synch(e, dbadbs_t::role_grpadmin, "gail", "sales", "", 1, nis, again));
        // Cleared so that the next phase 0 only collects: entries passed in by a group
        // administrator replace the shared list.
        again = variant_t();
        ASSERT_TRUE(synch(e, dbadbs_t::role_grpadmin, "gail", "sales", "", 0, nis, again));
        EXPECT_EQ(entriesof(again), sent.at(waiting));
        EXPECT_TRUE(uploads(folder).empty());
    });
}

TEST_F(DirdbExclusionSynch, TheSystemAdministratorCollectsNotInServiceUploads)
{
    onengine([&](exlprobe_t& e) {
        const entries_t found = {{"N#1", "n1"}, {"N#2", "n2"}};
        ASSERT_TRUE(upload(e, "ann", "sales", {}, found));
        EXPECT_EQ(uploads(nisdir()), (std::set<std::string>{"ann.dat"}));
        variant_t nis, dnc = pairs({{"D#1", "d"}});
        ASSERT_TRUE(synch(e, dbadbs_t::role_sysadmin, "sam", "sales", "", 0, nis, dnc));
        EXPECT_TRUE(dnc.isempty()) << "the administrator's own do-not-call entries are an upload";
        EXPECT_EQ(uploads(dncdir("sales", "default")), (std::set<std::string>{"sam.dat"}));
        EXPECT_EQ(entriesof(nis), found);
        EXPECT_TRUE(uploads(nisdir()).empty());
        // Confirming needs no group, since the pending not-in-service list does not belong to one.
        ASSERT_TRUE(synch(e, dbadbs_t::role_sysadmin, "sam", "", "", 1, nis, dnc));
        EXPECT_FALSE(std::filesystem::exists(dir.at(nisdir() + "nispend.dat")));
    });
}

// A system administrator's group folder takes only its own do-not-call
// entries: a logout that sends none (and names no group) still collects.
TEST_F(DirdbExclusionSynch, TheSystemAdministratorsGroupCountsOnlyWithEntriesToUpload)
{
    onengine([&](exlprobe_t& e) {
        const entries_t found = {{"N#1", "n1"}, {"N#2", "n2"}};
        ASSERT_TRUE(upload(e, "ann", "sales", {}, found));
        struct case_s {
            const char* group;
            bool entries;
            bool answer;
        };
        // The first case collects ann's upload. No phase 1 follows, so the second case gets the
        // same entries again from the pending list; adding a confirmation between them would break
        // it.
        const std::vector<case_s> cases = {{"", false, true}, {"..", false, true}, {"", true, false}, {"..", true, false}};
        for (const case_s& c : cases) {
            variant_t nis, dnc = c.entries ? pairs({{"D#1", "d"}}) : variant_t();
            EXPECT_EQ(synch(e, dbadbs_t::role_sysadmin, "sam", c.group, "", 0, nis, dnc), c.answer)
                << "group \"" << c.group << "\"" << (c.entries ? " with entries" : " without");
            if (c.answer) {
                EXPECT_EQ(entriesof(nis), found) << "group \"" << c.group << "\"";
            }
        }
    });
}

TEST_F(DirdbExclusionSynch, AnUploadReadsOnlyUnderItsOwnName)
{
    const entries_t sent = {{"A#1", "a"}, {"B#2", "b"}};
    onengine([&](exlprobe_t& e) { ASSERT_TRUE(upload(e, "ann", "sales", sent)); });
    const std::string folder = dncdir("sales", "default") + "users/";
    // The copy is byte for byte the same, so the name is the only thing that can make it fail to
    // load.
    dir.write(folder + "bob.dat", dir.read(folder + "ann.dat"));
    brm::asthread([&] {
        EXPECT_EQ(dataof(folder + "ann.dat"), sent);
        variant_t v;
        EXPECT_FALSE(exlprobe_t::loaddata(fileat(folder + "bob.dat"), v)) << "the key follows the file's name";
        EXPECT_TRUE(v.isempty());
    });
}

// ---- replacing a list

class DirdbExclusionReplace : public DirdbExclusion {};

TEST_F(DirdbExclusionReplace, AFailedReplacementLeavesTheListAsItWas)
{
    const entries_t old = {{"OLD#1", "o1"}, {"OLD#2", "o2"}};
    const entries_t fresh = {{"NEW#1", "n1"}, {"NEW#2", "n2"}, {"NEW#3", "n3"}};
    // Keys of a type without an order: the second cannot be placed beside
    // the first, once the old entries were removed.
    variant_t mixed = pairs({{"NEW#1", "n1"}});
    // These keys are lists themselves. The total of six elements is even, so unlike the
    // five-element case this one is not refused for its count and gets as far as changing the
    // table.
    for (const char* v : {"n2", "n3"})
        mixed.appendval(rvalue_t(pairs({{v, v}}))).appendval(rvalue_t(text(v)));
    variant_t odd = pairs(fresh);
    // Cuts the six elements to five, which leaves the last key without a value.
    odd.setcount(5);
    struct case_s {
        std::string name;
        variant_t pairs;
        bool ok;
        entries_t after;
    };
    // An empty list is a success that changes nothing, so a list cannot be cleared by replacing it
    // with an empty one.
    const std::vector<case_s> cases = {
        {"three pairs", pairs(fresh), true, fresh},
        {"five elements", odd, false, old},
        {"a key that fails after the removal", mixed, false, old},
        {"an empty list", variant_t(), true, old},
    };
    int n = 0;
    for (const case_s& c : cases) {
        // Each case has a folder of its own, lists/1 to lists/4, so no case starts from the list
        // another one left.
        const std::string rel = "lists/" + std::to_string(++n) + "/dnc.db";
        dir.mkdir("lists/" + std::to_string(n));
        onengine([&](exlprobe_t& e) {
            ASSERT_TRUE(e.updatebasket(fileat(rel), dncnames, pairs(old), true));
            EXPECT_EQ(e.updatebasket(fileat(rel), dncnames, c.pairs, true), c.ok) << c.name;
        });
        // Read by a second engine after the first has shut down, so the check sees what reached
        // the disk and not what the first engine still held in memory.
        onengine([&](exlprobe_t& e) { EXPECT_EQ(listof(e, rel, dncnames), c.after) << c.name; });
    }
}

// ---- names from the peer

class DirdbExclusionNames : public DirdbExclusion {};

TEST_F(DirdbExclusionNames, NamesThatAreNotOnePathComponentTouchNoFile)
{
    // The absolute name lies in the test's own folder: a broken check makes
    // its files there, where the tree below sees them.
    const std::vector<std::string> bad = {"..", "../x", "a/b", dir.at("escape"), "", ".", std::string(300, 'n')};
    // Taken before the first engine starts, so files made by powering up or shutting down count as
    // well.
    const auto before = dir.tree();
    onengine([&](exlprobe_t& e) {
        // Each name is tried as user, as group and, unless it is empty, as list. The one of 300
        // letters has no forbidden character but is longer than the 255 that common file systems
        // allow for a component.
        for (const std::string& name : bad) {
            // (user, group, list) with the bad name in one place; an empty
            // list name is "default", a good one.
            std::vector<std::vector<std::string>> places = {{name, "sales", "calls"}, {"ann", name, "calls"}};
            if (!name.empty())
                places.push_back({"ann", "sales", name});
            for (const auto& p : places) {
                const std::string what = "(" + p[0] + ", " + p[1] + ", " + p[2] + ")";
                // A lookup takes no user, so status is only tried when the bad name is the group
                // or the list.
                const bool userbad = p[0] == name;
                if (!userbad) {
                    bool nis = false, dnc = true;
                    EXPECT_FALSE(e.status(strstr_t(text(p[1]), text(p[2])), rvalue_t(text("A#1")), nis, dnc))
                        << what;
                }
                struct phase_s {
                    xword_t role, phase;
                };
                for (const phase_s& ph : std::vector<phase_s>{{0, 0}, {1, 0}, {1, 1}, {256, 0}}) {
                    // Confirming with a bad user name is left out; the test makes no claim about
                    // its result.
                    if (userbad && ph.phase == 1)
                        continue;
                    // The entries are needed for the refusal: without any, a member's call has
                    // nothing to write, and a system administrator's group name is not even looked
                    // at.
                    variant_t nis = pairs({{"N#1", "n"}}), dnc = pairs({{"D#1", "d"}});
                    EXPECT_FALSE(synch(e, ph.role, p[0], p[1], p[2], ph.phase, nis, dnc))
                        << what << " role " << ph.role << " phase " << ph.phase;
                }
            }
        }
    });
    EXPECT_EQ(dir.tree(), before);
}

// ---- collecting

class DirdbExclusionCollection : public DirdbExclusion {};

TEST_F(DirdbExclusionCollection, ADamagedUploadStaysWhileTheGoodOnesAreCollected)
{
    const entries_t ann = {{"A#1", "a"}}, bob = {{"B#2", "b"}, {"B#3", "b"}};
    const std::string folder = dncdir("sales", "default");
    const brm::logfolder_t logs(dir.at("log"));
    // Another machine as the web server's host turns the log on; this must come before the first
    // engine, which powers up from these settings.
    useweb("10.255.255.1");
    onengine([&](exlprobe_t& e) {
        ASSERT_TRUE(upload(e, "ann", "sales", ann));
        ASSERT_TRUE(upload(e, "bob", "sales", bob));
    });
    // Read before the collection, which removes ann's upload. The damaged file is this one without
    // its last three bytes.
    const std::string whole = dir.read(folder + "users/ann.dat");
    dir.write(folder + "users/cut.dat", whole.substr(0, whole.size() - 3));
    onengine([&](exlprobe_t& e) {
        variant_t nis, dnc;
        ASSERT_TRUE(synch(e, dbadbs_t::role_grpadmin, "gail", "sales", "", 0, nis, dnc));
        entries_t both = ann;
        both.insert(bob.begin(), bob.end());
        EXPECT_EQ(entriesof(dnc), both);
    });
    // The damaged upload neither fails the call nor stops the others, and it is kept, not deleted,
    // so its data is still there to be examined.
    EXPECT_EQ(uploads(folder), (std::set<std::string>{"cut.dat"}));
    std::string logged;
    // The tree lists folders with a closing slash, and these are skipped. All log files are
    // joined, so the test does not depend on how they are named.
    for (const std::string& f : dir.tree("log"))
        if (f.back() != '/')
            logged += dir.read("log/" + f);
    EXPECT_NE(logged.find(dir.at(folder + "users/cut.dat")), std::string::npos) << logged;
    EXPECT_EQ(logged.find("ann.dat"), std::string::npos) << logged;
}

TEST_F(DirdbExclusionCollection, AnUnreadablePendingListBlocksCollection)
{
    const std::string folder = dncdir("sales", "default");
    onengine([&](exlprobe_t& e) { ASSERT_TRUE(upload(e, "ann", "sales", {{"A#1", "a"}})); });
    // Stands in for a pending list from an earlier collection that was never confirmed.
    dir.write(folder + "dncpend.dat", "damaged");
    onengine([&](exlprobe_t& e) {
        variant_t nis, dnc;
        // The call still succeeds, but the answer has a single element and so cannot be a list of
        // pairs; entriesof would fail on it. Collecting in spite of this would overwrite the
        // pending file, so ann's upload has to stay where it is.
        ASSERT_TRUE(synch(e, dbadbs_t::role_grpadmin, "gail", "sales", "", 0, nis, dnc));
        EXPECT_EQ(dnc.getcount(), 1u);
    });
    EXPECT_EQ(uploads(folder), (std::set<std::string>{"ann.dat"}));
}

// ---- an upload racing a collection

class DirdbExclusionThreads : public DirdbExclusion {};

TEST_F(DirdbExclusionThreads, AnUploadDuringACollectionIsNeverLost)
{
    const std::string folder = dncdir("sales", "default");
    // One engine serves both racing threads, which is why this test does not use onengine. It must
    // outlive them, so shutdown comes after both joins.
    exlprobe_t e;
    // A member and an administrator, started once: for each run they meet
    // the checking thread at the barrier, race, and meet it again for the
    // check. Two framework threads started per run cost more than the race.
    entries_t sent;
    // These variables have no lock. The barrier orders access to them: between the first and
    // second meeting of a run they belong to the two racing threads, and outside that span to the
    // checking thread.
    variant_t collected;
    bool uploaded = false, gathered = false, over = false;
    std::barrier meet(3);
    brm::fnthread_t member([&] {
        // The checking thread sets over between runs: read after each meeting.
        for (;;) {
            meet.arrive_and_wait();
            if (over)
                break;
            variant_t nis, dnc = pairs(sent);
            // Success also requires the list to come back empty, the sign that the upload was
            // stored.
            uploaded = synch(e, dbadbs_t::role_member, "ann", "sales", "", 0, nis, dnc) && dnc.isempty();
            meet.arrive_and_wait();
        }
    });
    brm::fnthread_t admin([&] {
        for (;;) {
            meet.arrive_and_wait();
            if (over)
                break;
            variant_t nis;
            // Phase 1 runs only if phase 0 succeeded, so a failed collection is not confirmed.
            // collected must be empty on entry, or its entries would replace the shared list; the
            // checking thread resets it for each run.
            gathered = synch(e, dbadbs_t::role_grpadmin, "gail", "sales", "", 0, nis, collected) &&
                       synch(e, dbadbs_t::role_grpadmin, "gail", "sales", "", 1, nis, nis);
            meet.arrive_and_wait();
        }
    });
    brm::asthread([&] {
        ASSERT_TRUE(e.powerup(config()));
        ASSERT_TRUE(member.execute());
        ASSERT_TRUE(admin.execute());
        // Stops at the first failing run, since the runs after it would start from files in an
        // unknown state.
        for (int run = 0; run < 1000 && !HasFailure(); ++run) {
            // The run number is part of the keys, "R3-0#6135551000" in run 3, so entries left from
            // an earlier run cannot be taken for this run's.
            sent = many("R" + std::to_string(run) + "-", 2);
            collected = variant_t();
            // The first meeting starts the race and the second returns when both threads are done,
            // so the checks below read settled results.
            meet.arrive_and_wait();
            meet.arrive_and_wait();
            EXPECT_TRUE(uploaded && gathered) << "run " << run;
            const entries_t got = entriesof(collected);
            const bool incollection = got.count(sent.begin()->first) != 0;
            // The file is looked for before it is loaded, because a missing one is a normal
            // outcome here and dataof would report it as a failure.
            const bool waiting = std::filesystem::exists(dir.at(folder + "users/ann.dat")) &&
                                 dataof(folder + "users/ann.dat") == sent;
            // Exactly one may hold: neither means the upload was lost, and both mean that it would
            // be collected again.
            EXPECT_TRUE(incollection != waiting) << "run " << run << ": the upload is lost or taken twice";
            if (incollection) {
                // Inclusion and not equality, because an upload that waited in one run can be
                // collected in the next: run 4 may return the entries of run 3 as well.
                EXPECT_TRUE(std::includes(got.begin(), got.end(), sent.begin(), sent.end())) << "run " << run;
            }
        }
        // Set while both threads wait at the top of their loops, so the next meeting lets them see
        // it and leave. They skip the second meeting then, and so does this thread.
        over = true;
        meet.arrive_and_wait();
        EXPECT_TRUE(member.join());
        EXPECT_TRUE(admin.join());
        e.shutdown();
    });
}

} // namespace
} // namespace dirdb
