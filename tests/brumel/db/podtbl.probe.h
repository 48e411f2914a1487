// Test helpers of the table's key operations: int4 keys and values, a
// table class that can see its own tree (the node counts level by level
// and a full soundness check), and a fixture holding one database in a
// workspace file of a temporary folder. The probe keeps its registration
// (name to header spot) in a list of the test's own, so that the key
// operations are tested apart from the database's catalogue.
#pragma once

#include "support/database.h"
#include "support/plaintext.h"

#include "brumel/containers/adtvnt.h"
#include "brumel/db/poddbs.db.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brm {

inline int32_t asi4(const union_t& u)
{
    int32_t v = 0;
    u.getvalue(lvalue_t(v), false);
    return v;
}

// One stored item: a key with one of its values, or a key without values.
using probeitem_t = std::pair<int32_t, std::optional<int32_t>>;

// A union holding an int4, for the calls that take values.
inline union_t u4(int32_t v) { return union_t(rvalue_t(v)); }

// A table that can look at its own nodes.
class tableprobe_t : public table_t {
public:
    tableprobe_t(const string_t& name, const dbase_p& db) : table_t(name, db) {}

    // Registrations of every probe: name to header spot.
    static std::map<std::string, ucard_t>& registry()
    {
        static std::map<std::string, ucard_t> r;
        return r;
    }
    bool findspot(const tableoinfo_t&, ucard_t& spot) override
    {
        const auto it = registry().find(key());
        if (it == registry().end())
            return false;
        spot = it->second;
        return true;
    }
    void regist(const ucard_t& spot) override { registry()[key()] = spot; }
    void deregist() override { registry().erase(key()); }
    bool reregist(const string_t&) override { return false; }

    // Entry counts of the nodes, level by level, left to right.
    std::vector<std::vector<xword_t>> levels()
    {
        std::vector<std::vector<xword_t>> out;
        std::vector<pos_t> level{getroot().getvnode()};
        while (!level.empty()) {
            std::vector<xword_t> counts;
            std::vector<pos_t> below;
            for (const pos_t& at : level) {
                initassign();
                const tblnode_t& node = loadnode(at);
                counts.push_back(node.getct());
                if (!node.isleaf())
                    for (xword_t c = 0; c <= node.getct(); ++c)
                        below.push_back(node.getlchild(c));
            }
            out.push_back(counts);
            level = below;
        }
        return out;
    }

    // The spot of a node's cell in the current version.
    ucard_t spotof(xword_t inode) const
    {
        ucard_t spot = 0;
        getcurdir().geteltat(inode, lvalue_t(spot), false);
        return spot;
    }

    // Empty when the tree is sound: every leaf at one depth, every non-root
    // node within its fill limits, keys ordered inside nodes, against the
    // separators and along the leaf chain both ways, the statistics equal
    // to what the leaves hold, and the mapped node slots exactly the nodes
    // reached from the root. The same walk gathers the leaves' items in
    // storage order into content, when given.
    std::string unsound(std::vector<probeitem_t>* content = nullptr)
    {
        if (!isopened())
            return "closed";
        walk_s w;
        w.content = content;
        if (content)
            content->clear();
        std::string why = subtree(getroot().getvnode(), 0, nullptr, nullptr, w);
        if (!why.empty())
            return why;
        for (size_t k = 0; k < w.leaves.size(); ++k) {
            const pos_t before = k == 0 ? pos_t::nil() : w.leaves[k - 1].vnode;
            const pos_t after = k + 1 == w.leaves.size() ? pos_t::nil() : w.leaves[k + 1].vnode;
            if (w.leaves[k].prev != before || w.leaves[k].next != after)
                return "leaf chain at leaf " + std::to_string(k);
        }
        const tbldir_t& dir = getcurdir();
        std::set<xword_t> free;
        for (xword_t x = dir.getfreehead(); x != 0;) {
            if (x >= dir.getinodect() || w.met.count(x) || !free.insert(x).second)
                return "free chain";
            ucard_t link = 0;
            dir.geteltat(x, lvalue_t(link), false);
            x = xword_t(link);
        }
        if (w.met.size() + free.size() != dir.getinodect())
            return "slots: " + std::to_string(w.met.size()) + " reached, " + std::to_string(free.size()) +
                   " free, " + std::to_string(dir.getinodect()) + " mapped";
        const tableinfo_t info = getinfo();
        if (w.keys != info.getkeycount() || w.values != info.datacount)
            return "statistics";
        return {};
    }

private:
    std::string key() const { return plain(getname()); }

    static void gather(const tblnode_t& leaf, const std::vector<union_t>& keys, std::vector<probeitem_t>& out)
    {
        union_t k, v;
        for (xword_t i = 0; i < xword_t(keys.size()); ++i) {
            const xword_t nd = leaf.getndata(i);
            if (nd == 0)
                out.emplace_back(asi4(keys[i]), std::nullopt);
            for (xword_t j = 0; j < nd; ++j) {
                leaf.fetchdata(pos_t(i, j), k, v);
                out.emplace_back(asi4(keys[i]), asi4(v));
            }
        }
    }

    struct leaf_s {
        pos_t vnode, prev, next;
    };
    struct walk_s {
        std::set<xword_t> met;
        std::vector<leaf_s> leaves;
        xword_t leafdepth = 0xFFFFFFFFu;
        xword_t keys = 0;
        xword_t values = 0;
        std::vector<probeitem_t>* content = nullptr;
    };

    std::string subtree(const pos_t& at, xword_t depth, const union_t* lo, const union_t* hi, walk_s& w)
    {
        const std::string where = "node " + std::to_string(at.getoffset()) + ": ";
        if (!w.met.insert(at.getoffset()).second)
            return where + "reached twice";
        initassign();
        const tblnode_t& node = loadnode(at);
        const bool leaf = node.isleaf();
        const xword_t n = node.getct();
        const bool root = depth == 0;
        if (node.isroot() != root || n > node.getmaxct() || (!root && n < node.getminct()) || (!leaf && n == 0))
            return where + "fill " + std::to_string(n);
        std::vector<union_t> keys(n);
        std::vector<pos_t> children;
        for (xword_t i = 0; i < n; ++i) {
            node.gettuplekey(i, keys[i]);
            if (leaf)
                w.values += node.getndata(i);
            else if (node.getndata(i) != 0)
                return where + "separator with values";
        }
        if (!leaf)
            for (xword_t c = 0; c <= n; ++c)
                children.push_back(node.getlchild(c));
        const leaf_s links{at, node.getprevn(), node.getnextn()};
        const srtorder_t order = getsortorder();
        for (xword_t i = 0; i < n; ++i) {
            const union_t* before = i == 0 ? lo : &keys[i - 1];
            if (before) {
                const bias_t b = tblnode_t::bcompare(order, before->getvalue(), keys[i].getvalue());
                if (i == 0 ? !b.le() : !b.lt())
                    return where + "order at " + std::to_string(i);
            }
            if (hi && !tblnode_t::bcompare(order, keys[i].getvalue(), hi->getvalue()).lt())
                return where + "above its bound at " + std::to_string(i);
        }
        if (leaf) {
            if (w.leafdepth == 0xFFFFFFFFu)
                w.leafdepth = depth;
            if (depth != w.leafdepth)
                return where + "leaf depth";
            w.keys += n;
            w.leaves.push_back(links);
            if (w.content)
                gather(node, keys, *w.content);
            return {};
        }
        for (xword_t c = 0; c <= n; ++c) {
            const std::string why =
                subtree(children[c], depth + 1, c == 0 ? lo : &keys[c - 1], c == n ? hi : &keys[c], w);
            if (!why.empty())
                return why;
        }
        return {};
    }
};

// The common database fixture, with no table probe registered yet.
class TableFixture : public DatabaseTest {
protected:
    TableFixture() : DatabaseTest("t.db", "") {}
    void SetUp() override
    {
        tableprobe_t::registry().clear();
        DatabaseTest::SetUp();
    }

    // A new open table of rank extra + 7 with int4 keys and values, and
    // extrabufs node buffers more than the least.
    void make(tableprobe_t& t, xword_t extra, xword_t sortorder, xword_t seqorder, xword_t extrabufs = 0)
    {
        tablecinfo_t ci;
        ci.extrarank = extra;
        ci.extrabufs = extrabufs;
        ci.sortorder = sortorder;
        ci.seqorder = seqorder;
        ASSERT_TRUE(t.createtable(ci, tid_int4, tid_int4));
    }

    static tableoinfo_t openinfo(xword_t id)
    {
        tableoinfo_t oi;
        oi.dbaseid = id;
        oi.writable = true;
        return oi;
    }
};

// A database whose leaves are written to cells of their own and loaded
// through a node cache one step at a time, read from their cells on a miss
// as the table does: for the cache's tests.
class TableLeafTest : public DatabaseTest {
protected:
    TableLeafTest(const char* file, const char* key) : DatabaseTest(file, key) {}

    // A root leaf of rank with count entries: keys first, first + 1, ...,
    // each with its key times factor, all of type K.
    template <class K>
    pos_t storeleaf(xword_t rank, K first, xword_t count, K factor)
    {
        const pos_t at = dir.map(db.getobjref());
        tblnode_t n(rank, at);
        n.setrootleaf(true, true);
        for (xword_t k = 0; k < count; ++k)
            n.insertat(k, rvalue_t(K(first + k)), rvalue_t(K((first + k) * factor)));
        n.validate();
        n.makedirty();
        EXPECT_TRUE(dir.writenode(tid_none, tid_none, n, db.getobjref(), retired));
        return at;
    }

    tblnode_t& loadleaf(tblcache_t& c, const pos_t& at)
    {
        c.initassign(8);
        tblnode_t& n = c.assign(at, false, db.getobjref(), dir, retired);
        if (!n.isvalid()) {
            EXPECT_TRUE(dir.readnode(tid_none, tid_none, n, db.getobjref()));
            n.validate();
            n.makeclean();
        }
        return n;
    }

    tbldir_t dir{0, 0};
    spotlist_t retired;
};

} // namespace brm
