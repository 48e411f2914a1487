// Tests of the workspace: ids of databases handed out and taken back over
// the heap's roots, and the check of those roots at open.
#include "brumel/db/poddbs.h"

#include "support/diskfile.h"

#include <cstring>

namespace brm {

// Drives a workspace_t over a file on disk and checks its root slots after ids are handed out,
// released and read back. Root 0 holds the magic, root 1 the count of ids in use, root 2 the next
// new id and root 3 the head of the chain of released ids. Ids start at 10, so a new file that has
// given out one id holds magic, 1, 11, 0. The tests either let the workspace build these roots
// itself or plant them with makeroots and then open the file.
class WorkspaceTest : public DiskFileTest {
protected:
    workspace_t at(const std::string& name) { return workspace_t(fs, fileat(name), 0); }

    static std::vector<ucard_t> roots(const workspace_t& w)
    {
        return {w.getroot(0), w.getroot(1), w.getroot(2), w.getroot(3)};
    }

    // A file whose roots 0 to 3 are set as given, written by the heap alone.
    void makeroots(const std::string& name, const std::vector<ucard_t>& r)
    {
        // Going through cellar_t instead of workspace_t lets a test plant roots that a workspace
        // refuses to open.
        cellar_t h(fs, fileat(name), 0);
        ASSERT_TRUE(h.createopen(true, 0));
        for (xword_t i = 0; i < r.size(); ++i)
            h.setroot(i, r[i]);
        // No commit is called, so the cases that must be refused depend on close alone to bring
        // the roots to the file.
        ASSERT_TRUE(h.close());
    }
};

TEST_F(WorkspaceTest, FirstIdsAndFreshness)
{
    {
        workspace_t w = at("w.db");
        // Preset to the opposite of the expected answer, so the check shows that createopen set
        // it.
        bool fresh = false;
        ASSERT_TRUE(w.createopen(true, 3, fresh));
        EXPECT_TRUE(fresh);
        EXPECT_FALSE(w.isvalid(10));
        EXPECT_EQ(w.createdbaseid(), 10u);
        EXPECT_EQ(roots(w), (std::vector<ucard_t>{workspace_t::magic, 1, 11, 0}));
        EXPECT_EQ(w.createdbaseid(), 11u);
        w.setlocation(10, 720896);
        w.setformatid(5);
        ASSERT_TRUE(w.commit());
        ASSERT_TRUE(w.close());
    }
    workspace_t w = at("w.db");
    bool fresh = true;
    ASSERT_TRUE(w.createopen(false, 0, fresh));
    EXPECT_FALSE(fresh);
    EXPECT_EQ(w.getndbases(), 2u);
    EXPECT_EQ(w.getlocation(10), 720896u);
    EXPECT_EQ(w.getformatid(), 5u);
    EXPECT_EQ(workspace_t::getzdbaseid(), 10u);
    // Ids 10 and 11 are in use, so these are the id below the first, the next one to be made,
    // zero, and the one past the highest id, 8157.
    for (xword_t id : {9u, 12u, 0u, 8158u}) {
        try {
            w.getlocation(id);
            ADD_FAILURE() << id;
        } catch (const error_t& e) {
            EXPECT_EQ(e.geterrcode(), err::bounds);
            EXPECT_NE(std::strstr(e.getfilename(), "poddbs"), nullptr);
        }
        EXPECT_THROW(w.setlocation(id, 1), error_t);
    }
    EXPECT_TRUE(w.close());
    workspace_t byid = at("w.db");
    EXPECT_TRUE(byid.opendbaseid(11, false, 0));
    EXPECT_FALSE(byid.opendbaseid(12, false, 0));
    EXPECT_TRUE(byid.close());
    // The same file named by its folder and name.
    const file_t f = fileat("w.db");
    workspace_t named(f.getpath(), f.getname(), 0);
    ASSERT_TRUE(named.open(true, 0));
    EXPECT_EQ(named.getlocation(10), 720896u);
    EXPECT_TRUE(named.deallocateall(true));
    EXPECT_EQ(named.getndbases(), 2u) << "the roots stay";
}

TEST_F(WorkspaceTest, ReleaseOrders)
{
    // Each case starts with 10, 11 and 12 in use: count 3, next 13, no chain. Releasing the newest
    // id lowers next; another id in use becomes the chain's head, and the chain is used up before
    // new ids are made. For 11 then 12, 11 becomes the head, 12 takes next down to 12, and the ids
    // made afterwards are 11, 12 and 13.
    struct {
        const char* name;
        std::vector<xword_t> release;
        std::vector<ucard_t> after;
        std::vector<xword_t> next;
    } cases[] = {
        {"oldest first", {11, 12}, {workspace_t::magic, 1, 12, 11}, {11, 12, 13}},
        {"newest first", {12, 11}, {workspace_t::magic, 1, 11, 0}, {11, 12, 13}},
        {"a chain of two", {10, 11}, {workspace_t::magic, 1, 13, 11}, {11, 10, 13}},
        {"twice the same id", {11, 11}, {workspace_t::magic, 2, 13, 11}, {11, 13}},
        {"an id never made", {13, 9}, {workspace_t::magic, 3, 13, 0}, {13}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.at("r.db"));
        workspace_t w = at("r.db");
        bool fresh = false;
        ASSERT_TRUE(w.createopen(true, 0, fresh));
        for (xword_t want : {10u, 11u, 12u})
            ASSERT_EQ(w.createdbaseid(), want);
        for (xword_t id : c.release) {
            // releasedbaseid sets its argument to 0, so it gets a copy and the table stays as it
            // is.
            xword_t gone = id;
            w.releasedbaseid(gone);
        }
        EXPECT_EQ(roots(w), c.after);
        for (xword_t want : c.next)
            EXPECT_EQ(w.createdbaseid(), want);
    }
}

TEST_F(WorkspaceTest, AllIdsInUse)
{
    // Ids 10 to 8156 are in use, 8157 - 10 = 8147 of them, which leaves one to hand out.
    makeroots("full.db", {workspace_t::magic, 8147, 8157, 0});
    workspace_t w = at("full.db");
    ASSERT_TRUE(w.open(true, 0));
    EXPECT_EQ(w.createdbaseid(), 8157u);
    EXPECT_EQ(w.getndbases(), 8148u);
    EXPECT_EQ(w.createdbaseid(), workspace_t::noid);
    // The call that found no id must leave the count and next as the last good call set them.
    EXPECT_EQ(roots(w), (std::vector<ucard_t>{workspace_t::magic, 8148, 8158, 0}));
    ASSERT_TRUE(w.close());
    workspace_t again = at("full.db");
    EXPECT_TRUE(again.open(false, 0)) << "exactly 8,148 databases open";
    xword_t id = 8157;
    // 8157 is the newest id, so releasing it lowers next and the same id is made again.
    again.releasedbaseid(id);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(again.createdbaseid(), 8157u);
}

TEST_F(WorkspaceTest, OpenChecksTheIdRoots)
{
    // Without the magic the other roots are not judged. With it, next must lie in 10 to 8158, the
    // count may not exceed next - 10, and a chain head must be 0 or lie from 10 to below next.
    // With next 12 only 10 and 11 exist, so a count of 5 or a head of 12 is refused.
    struct {
        const char* name;
        std::vector<ucard_t> roots;
        bool opens;
    } cases[] = {
        {"no magic", {0, 99999, 3, 7}, true},
        {"in range", {workspace_t::magic, 2, 12, 0}, true},
        {"chain head in range", {workspace_t::magic, 1, 12, 11}, true},
        {"count above the ids", {workspace_t::magic, 8149, 8158, 0}, false},
        {"count above next", {workspace_t::magic, 5, 12, 0}, false},
        {"next below 10", {workspace_t::magic, 0, 9, 0}, false},
        {"next past the roots", {workspace_t::magic, 1, 8159, 0}, false},
        {"chain head below 10", {workspace_t::magic, 1, 12, 5}, false},
        {"chain head at next", {workspace_t::magic, 1, 12, 12}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.at("o.db"));
        makeroots("o.db", c.roots);
        const std::string before = dir.read("o.db");
        workspace_t w = at("o.db");
        EXPECT_EQ(w.open(true, 0), c.opens);
        EXPECT_EQ(w.isopened(), c.opens);
        workspace_t v = at("o.db");
        bool fresh = false;
        if (!c.opens) {
            // createopen may make a file, so it is tried as well: it must not take a refused file
            // for a new one and overwrite it.
            EXPECT_FALSE(v.createopen(true, 0, fresh));
            EXPECT_EQ(dir.read("o.db"), before) << "a refused file is not written";
        }
    }
}

} // namespace brm
