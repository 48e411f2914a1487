// adtmap: the read side of the paged ordered map: keyed and ranged
// searches, cursors, and the walks over keys and over entries. Searches
// descend from the root without rebalancing; cursors are plain positions
// (leaf vnode, (tuple, value index)) and the walks follow the leaf chain.
// Bulk transfer moves entries between a map and the unions of a variant.
#include "brumel/containers/adtmap.h"

#include "brumel/containers/adtvnt.h"

#include <climits>
#include <cstdint>

namespace brm {

// The leaf guide

// Level 0 holds an entry per leaf, in groups of sixteen: a line of the
// leaves' first keys, then a line of their node indexes. Each level above
// holds every sixteenth key of the one below, sixteen to a line, up to a
// level of one line. Keys are held as u (below), so that they rise along
// the chain in either sort order; a line's unused places hold INT32_MAX.
class map_t::leafindex_s {
public:
    // Sixteen int4 keys are 64 bytes, the alignment m_words is allocated with, so a line never
    // straddles two 64-byte blocks. countatmost takes four keys at a time, so this must stay a
    // multiple of four.
    static constexpr xword_t fan = 16;
    // Fewer leaves than this are left to the descent, which is as short.
    static constexpr xword_t minleaves = 4 * fan;

    // The guide over first, the chain's first leaf; empty (serving no key)
    // when a key is not int4 or the chain is short or broken.
    leafindex_s(const map_t& map, const mapnode_t* first)
    {
        // Keys and nodes are gathered first because the level sizes depend on the leaf count. Each
        // early return below leaves m_levels empty, which is what serves() tests.
        std::vector<int32_t> keys;
        std::vector<uint32_t> nodes;
        const bool down = !map.isincr();
        const mapnode_t* last = nullptr;
        for (const mapnode_t* leaf = first; leaf; leaf = map.nextleaf(*leaf)) {
            // A chain longer than the pages would be a loop.
            if (keys.size() >= map.m_hdr.nodecount || leaf->isempty() ||
                leaf->gettuple(0).key.gettypeid() != tid_int4)
                return;
            keys.push_back(u(*static_cast<const int4_t*>(leaf->gettuple(0).key.getdata()), down));
            nodes.push_back(uint32_t(mapnode_t::xtinode(leaf->getvnode())));
            last = leaf;
        }
        // Keys order by type before value, so the last key tells of all
        // that lie between.
        if (!last || last->gettuple(last->getct() - 1).key.gettypeid() != tid_int4 || keys.size() < minleaves)
            return;
        // Each count is the one below divided by sixteen, rounded up: 1000 leaves give counts of
        // 1000, 63 and 4, and the loop stops once a level fits one line.
        m_counts.push_back(keys.size());
        while (m_counts.back() > fan)
            m_counts.push_back((m_counts.back() + fan - 1) / fan);
        // Level 0 takes two lines a group, keys and nodes, the others one. For 1000 leaves that is
        // 2 * 63 * 16 = 2016 words, then 4 * 16 = 64, then 16: 2096 in all.
        size_t words = 2 * groups(0) * fan;
        for (size_t l = 1; l < m_counts.size(); ++l)
            words += groups(l) * fan;
        m_words.reset(new (std::align_val_t(64)) int32_t[words]);
        // The filling keeps a short line rising to its end, so that for any x below INT32_MAX
        // countatmost counts real keys only.
        std::fill_n(m_words.get(), words, INT32_MAX);
        int32_t* at = m_words.get();
        for (size_t k = 0; k < keys.size(); ++k) {
            // Leaf 20, for example, is place 4 of group 1: its key goes to word 32 + 4 = 36 and
            // its node to word 32 + 16 + 4 = 52.
            at[2 * fan * (k / fan) + k % fan] = keys[k];
            at[2 * fan * (k / fan) + fan + k % fan] = int32_t(nodes[k]);
        }
        // A level must be in m_levels before the next one is filled, since keyat reads the level
        // below through it.
        m_levels.push_back(at);
        at += 2 * groups(0) * fan;
        for (size_t l = 1; l < m_counts.size(); ++l) {
            // k * fan stays inside the level below because the counts round up: with 1000 keys
            // below, the last k is 62 and reads key 992.
            for (size_t k = 0; k < m_counts[l]; ++k)
                at[k] = keyat(l - 1, k * fan);
            m_levels.push_back(at);
            at += groups(l) * fan;
        }
    }

    bool serves() const { return !m_levels.empty(); }

    // The key as held: its value, or its complement in a descending map,
    // so that the order along the chain is always rising.
    static int32_t u(int4_t key, bool down) { return down ? ~key : key; }

    // The node index of the leaf whose first key is the last at or below
    // x, or 0 when x lies below them all.
    xword_t find(int32_t x) const
    {
        size_t e = 0;
        for (size_t l = m_levels.size(); l-- > 0;) {
            const int32_t* line = m_levels[l] + e * (l == 0 ? 2 * fan : fan);
            const xword_t c = countatmost(line, x);
            // This can happen only in the top line: further down, a line starts with the very key
            // just chosen above, which is at most x.
            if (c == 0)
                return 0;
            // A key of INT32_MAX also counts the places past the level's end.
            e = std::min<size_t>(e * fan + c - 1, m_counts[l] - 1);
            // The group to read next is now known, so both its lines are asked for together: the
            // keys, which are compared, and the nodes, of which one is returned.
            if (l == 1) {
                const int32_t* group = m_levels[0] + e * 2 * fan;
                __builtin_prefetch(group);
                __builtin_prefetch(group + fan);
            }
        }
        // The node sits one line, fan words, after its key in the same group.
        return xword_t(uint32_t(m_levels[0][2 * fan * (e / fan) + fan + e % fan]));
    }

private:
    // Memory from the aligned new[] must go back through the aligned delete[]; the default deleter
    // of unique_ptr would call the plain form.
    struct release_s {
        void operator()(int32_t* p) const { ::operator delete[](p, std::align_val_t(64)); }
    };

    // The lines needed for a level's keys, the last perhaps part full: 63 keys take 4.
    size_t groups(size_t l) const { return (m_counts[l] + fan - 1) / fan; }
    // Level 0 needs its own formula because lines of nodes lie between its lines of keys; the
    // upper levels are plain runs of keys.
    int32_t keyat(size_t l, size_t k) const
    {
        return l == 0 ? m_levels[0][2 * fan * (k / fan) + k % fan] : m_levels[l][k];
    }
    // How many of a line's sixteen keys are at most x: the keys rise, so
    // it is where x goes; compared all at once, without a branch.
    static xword_t countatmost(const int32_t* line, int32_t x)
    {
        using lanes4_t = int32_t __attribute__((vector_size(16)));
        const lanes4_t xs = {x, x, x, x};
        lanes4_t sum = {};
        for (xword_t k = 0; k < fan; k += 4) {
            lanes4_t v;
            std::memcpy(&v, line + k, sizeof v);
            // A lane comparison yields -1 where it holds and 0 elsewhere, so the sums count
            // downwards and the return negates them. For x = 25, lanes 10, 20, 30, 40 add -1, -1,
            // 0, 0, a count of 2.
            sum += v <= xs;
        }
        return xword_t(-(sum[0] + sum[1] + sum[2] + sum[3]));
    }

    // One allocation holds all the levels; m_levels points into it, so the two must live and die
    // together.
    std::unique_ptr<int32_t[], release_s> m_words;
    std::vector<const int32_t*> m_levels; // each level's first line
    std::vector<size_t> m_counts;         // each level's keys
};

// Gives the guide, or null when the caller must descend instead. Building walks the whole leaf
// chain, so it waits until there have been as many searches as the map has nodes: with 500 nodes,
// 499 searches descend and the 500th builds.
const map_t::leafindex_s* map_t::leafindex() const
{
    const leafindex_s* index = m_index.load(std::memory_order_acquire);
    if (!index) {
        // Too few pages for the leaves it needs: nothing to count or build.
        if (m_hdr.nodecount < leafindex_s::minleaves || m_root.isleaf())
            return nullptr;
        // The load and the store are separate, so readers running together may lose counts. That
        // only puts the building off, and spares each search an atomic addition.
        const xword_t searches = m_searches.load(std::memory_order_relaxed) + 1;
        if (searches < m_hdr.nodecount) {
            m_searches.store(searches, std::memory_order_relaxed);
            return nullptr;
        }
        auto made = std::make_unique<leafindex_s>(*this, edgeleaf(true));
        // Another reader may have built it first: theirs is kept.
        if (m_index.compare_exchange_strong(index, made.get(), std::memory_order_acq_rel, std::memory_order_acquire))
            index = made.release();
    }
    // A guide that serves no key is kept all the same: its presence stops later searches from
    // counting and walking the chain again until dropindex.
    return index->serves() ? index : nullptr;
}

// leafindex hands out the bare pointer, so no search may be running when this deletes it. The
// guide holds copies of first keys and node indexes and does not follow changes to the leaves; the
// count starts again from zero for the next one.
void map_t::dropindex()
{
    delete m_index.exchange(nullptr, std::memory_order_acquire);
    m_searches.store(0, std::memory_order_relaxed);
}

// Finds the leaf that would hold the key, with the bias and tuple index of the search in it. For
// exact searches only: through the guide, a key below the first leaf gives null, where searchnear
// needs a neighbour to step from and so calls findleaf.
const mapnode_t* map_t::findexact(const rvalue_t& key, bias_t& bias, xword_t& i) const
{
    if (key.gettypeid() != tid_int4 || !hasdata())
        return findleaf(key, bias, i);
    const leafindex_s* index = leafindex();
    if (!index)
        return findleaf(key, bias, i);
    // Set before the null return below, so that a caller then sees an undetermined bias, not one
    // left from before.
    i = 0;
    bias = bias_t(cmp_nd);
    const xword_t node = index->find(leafindex_s::u(*static_cast<const int4_t*>(key.getdata()), !isincr()));
    m_table.prefetch(node);
    const mapnode_t* leaf = node != 0 ? m_table.get(node) : nullptr;
    if (!leaf)
        return nullptr;
    // The guide names the last leaf that starts at or below the key, so if the key is in the map
    // it is in this leaf, and searching it alone is enough.
    bias = leaf->bsearch(getsortorder(), key, i);
    return leaf;
}

// Keyed searches

bool map_t::findkey(const rvalue_t& key) const
{
    bias_t bias(cmp_nd);
    xword_t i = 0;
    return findexact(key, bias, i) && bias.eq();
}

bool map_t::finddups(const rvalue_t& key, xword_t& n) const
{
    bias_t bias(cmp_nd);
    xword_t i = 0;
    // Cleared first, so that a miss leaves 0 and not the caller's old count.
    n = 0;
    const mapnode_t* leaf = findexact(key, bias, i);
    if (!leaf || !bias.eq())
        return false;
    n = leaf->getndata(i);
    return true;
}

bool map_t::locate(const rvalue_t& key, bool first, pospos_t& cursor) const
{
    bias_t bias(cmp_nd);
    xword_t i = 0;
    const mapnode_t* leaf = findexact(key, bias, i);
    // On a miss the cursor keeps its old value; only the answer tells, unlike findfirst and
    // findlast, which return a nil cursor.
    if (!leaf || !bias.eq())
        return false;
    cursor.sethilo(leaf->getvnode(), first ? leaf->getfirstd(i) : leaf->getlastd(i));
    return true;
}

pospos_t map_t::findfirst(const rvalue_t& key, union_t& value) const
{
    bias_t bias(cmp_nd);
    xword_t i = 0;
    const mapnode_t* leaf = findexact(key, bias, i);
    if (!leaf || !bias.eq()) {
        // The value is emptied on a miss, so that nothing from an earlier search is taken for a
        // result.
        value.destroy();
        return nilcursor();
    }
    return pospos_t(leaf->getvnode(), leaf->fetchfirst(i, value));
}

pospos_t map_t::findlast(const rvalue_t& key, union_t& value) const
{
    bias_t bias(cmp_nd);
    xword_t i = 0;
    const mapnode_t* leaf = findexact(key, bias, i);
    if (!leaf || !bias.eq()) {
        value.destroy();
        return nilcursor();
    }
    return pospos_t(leaf->getvnode(), leaf->fetchlast(i, value));
}

// Lands beside the key, then takes that tuple if hit accepts it, or else its neighbour in the
// wanted direction. The bias is of the searched key against the tuple's, in value order, so one
// hit serves both sort orders. With keys 10, 20, 30, searchmin(20) accepts 20 itself, while
// keysucc(20) rejects the equal key and steps up to 30.
pospos_t map_t::searchnear(const rvalue_t& key, bool (*hit)(const bias_t&), bool up, union_t& found) const
{
    bias_t bias(cmp_nd);
    xword_t i = 0;
    const mapnode_t* leaf = findleaf(key, bias, i);
    if (!leaf || bias.nd()) {
        found.destroy();
        return nilcursor();
    }
    if (hit(valueorder(bias)))
        return pospos_t(leaf->getvnode(), leaf->gettuplekey(i, found));
    return up ? searchup(*leaf, i, found) : searchdown(*leaf, i, found);
}

pospos_t map_t::searchmin(const rvalue_t& key, union_t& found) const
{
    // "At most" reads from the searched key: it is at or below the tuple's, so the result is the
    // least key at or above it.
    return searchnear(key, [](const bias_t& b) { return b.le(); }, true, found);
}

pospos_t map_t::searchmax(const rvalue_t& key, union_t& found) const
{
    return searchnear(key, [](const bias_t& b) { return b.ge(); }, false, found);
}

pospos_t map_t::searchmin(const rvalue_t& lo, const rvalue_t& hi, union_t& found) const
{
    const pospos_t c = searchmin(lo, found);
    // The least key from lo upwards decides alone: if it lies above hi, so do the rest. With keys
    // 10, 20, 30, the range 12 to 18 finds 20 and answers nil. The comparison is by value, hence
    // so_ascending even in a descending map.
    if (c.isnotnil() && !mapnode_t::bcompare(so_ascending, found.getvalue(), hi).le()) {
        found.destroy();
        return nilcursor();
    }
    return c;
}

pospos_t map_t::searchmax(const rvalue_t& lo, const rvalue_t& hi, union_t& found) const
{
    const pospos_t c = searchmax(hi, found);
    if (c.isnotnil() && !mapnode_t::bcompare(so_ascending, found.getvalue(), lo).ge()) {
        found.destroy();
        return nilcursor();
    }
    return c;
}

pospos_t map_t::keysucc(const rvalue_t& key, union_t& found) const
{
    // Strictly less, so an equal key is passed over; the searched key itself need not be in the
    // map, which fetchfrom relies on after removing it.
    return searchnear(key, [](const bias_t& b) { return b.lt(); }, true, found);
}

pospos_t map_t::keypred(const rvalue_t& key, union_t& found) const
{
    return searchnear(key, [](const bias_t& b) { return b.gt(); }, false, found);
}

// Moves one tuple along the chain, whatever the sort order, going over to the neighbour's nearest
// key at a leaf's edge. At the end of the chain it empties found and returns nil.
pospos_t map_t::stepleaf(const mapnode_t& leaf, xword_t i, bool right, union_t& found) const
{
    if (right) {
        if (!leaf.isbad(i + 1))
            return pospos_t(leaf.getvnode(), leaf.gettuplekey(i + 1, found));
        const mapnode_t* next = nextleaf(leaf);
        if (!next) {
            found.destroy();
            return nilcursor();
        }
        return pospos_t(next->getvnode(), next->keyfirst(found));
    }
    if (i > 0)
        return pospos_t(leaf.getvnode(), leaf.gettuplekey(i - 1, found));
    const mapnode_t* prev = prevleaf(leaf);
    if (!prev) {
        found.destroy();
        return nilcursor();
    }
    return pospos_t(prev->getvnode(), prev->keylast(found));
}

pospos_t map_t::searchup(const mapnode_t& leaf, xword_t i, union_t& found) const
{
    // Larger keys lie to the right in an ascending map and to the left in a descending one;
    // searchdown is the mirror image.
    return stepleaf(leaf, i, isincr(), found);
}

pospos_t map_t::searchdown(const mapnode_t& leaf, xword_t i, union_t& found) const
{
    return stepleaf(leaf, i, !isincr(), found);
}

// The leaf chain

const mapnode_t* map_t::nextleaf(const mapnode_t& leaf) const
{
    const pos_t vnode = leaf.getnextn();
    // The link is tested before assign turns it into a page, and the page before it is used as a
    // leaf. A bad link therefore looks like the end of the chain.
    if (vnode.isnil() || isbadvn(vnode))
        return nullptr;
    const mapnode_t& page = assign(vnode);
    return page.isvalid() && page.isleaf() ? &page : nullptr;
}

// Keeps a walk ahead of itself: on reaching leaf A it asks for the keys of B and the page of C, so
// that C can be read for its own link when the walk reaches B. It only hints, and no result
// depends on it.
void map_t::prefetchwalk(const mapnode_t& leaf, bool forward) const
{
    // The leaf after this one was asked for when this one was reached.
    const mapnode_t* after = m_table.get(forward ? leaf.getnextw() : leaf.getprevw());
    if (!after)
        return;
    after->prefetchkeys();
    m_table.prefetch(forward ? after->getnextw() : after->getprevw());
}

const mapnode_t* map_t::prevleaf(const mapnode_t& leaf) const
{
    const pos_t vnode = leaf.getprevn();
    if (vnode.isnil() || isbadvn(vnode))
        return nullptr;
    const mapnode_t& page = assign(vnode);
    return page.isvalid() && page.isleaf() ? &page : nullptr;
}

// Cursors

const mapnode_t* map_t::cursorpage(const pospos_t& cursor) const
{
    if (!hasdata() || isbadvn(cursor.gethi()))
        return nullptr;
    return &loadnode(cursor.gethi());
}

// Steps among the positions of the cursor's own page and never goes on to the next leaf, as
// walkchain does. The cursor is made nil first and set again only if the step succeeds, so a
// failed step ends a loop such as dnldata's.
pospos_t map_t::fetchstep(pospos_t& cursor, bool next, union_t& value) const
{
    const pospos_t from = cursor;
    cursor.nilify();
    const mapnode_t* page = cursorpage(from);
    if (!page) {
        value.destroy();
        return cursor;
    }
    pos_t pos = from.getlo();
    if ((next ? page->fetchnext(pos, value) : page->fetchprev(pos, value)) != pos_t::nil())
        cursor.sethilo(from.gethi(), pos);
    return cursor;
}

pospos_t map_t::findnext(pospos_t& cursor, union_t& value) const { return fetchstep(cursor, true, value); }

pospos_t map_t::findprev(pospos_t& cursor, union_t& value) const { return fetchstep(cursor, false, value); }

bool map_t::findcursor(const pospos_t& cursor) const
{
    if (!hasdata() || isbadvn(cursor.gethi()))
        return false;
    // Tests both halves of the cursor, the page above and the position here, without fetching
    // anything.
    return assign(cursor.gethi()).hascursor(cursor.getlo());
}

bool map_t::lkpkey(const pospos_t& cursor, union_t& key) const
{
    union_t value;
    return lookup(cursor, key, value);
}

bool map_t::lkpdata(const pospos_t& cursor, union_t& value) const
{
    union_t key;
    return lookup(cursor, key, value);
}

bool map_t::lookup(const pospos_t& cursor, union_t& key, union_t& value) const
{
    const mapnode_t* page = cursorpage(cursor);
    if (!page)
        return false;
    page->fetchdata(cursor.getlo(), key, value);
    return true;
}

// Walks

const mapnode_t* map_t::edgeleaf(bool first) const
{
    // An empty root has no first or last tuple whose child could be followed, so it is turned away
    // before the descent.
    if (!hasdata() || m_root.isempty())
        return nullptr;
    const mapnode_t* page = &m_root;
    while (!page->isleaf())
        page = &loadnode(first ? page->getlchild(0) : page->getrchild(page->getct() - 1));
    return page;
}

// The common walk behind keynext, keyprev, movenext and moveprev. step moves pos within the
// cursor's page and fills the outputs; when it runs off the page, edge enters the neighbour leaf
// at its near end; clear empties the outputs when the chain ends. The cursor is updated in place
// as well as returned.
template <class Step, class Edge, class Clear>
pospos_t map_t::walkchain(pospos_t& cursor, bool forward, Step step, Edge edge, Clear clear) const
{
    const pospos_t from = cursor;
    cursor.nilify();
    const mapnode_t* page = cursorpage(from);
    pos_t pos = from.getlo();
    if (page)
        step(*page, pos);
    // A stale cursor may stand on a freed page: the walk is bounded.
    for (xword_t steps = m_hdr.nodecount; page && pos == pos_t::nil() && steps > 0; --steps) {
        page = forward ? nextleaf(*page) : prevleaf(*page);
        if (page) {
            prefetchwalk(*page, forward);
            // A leaf that yields no position leaves pos nil, and the loop goes on to the one after
            // it.
            pos = edge(*page);
        }
    }
    if (!page || pos == pos_t::nil()) {
        clear();
        return cursor;
    }
    cursor.sethilo(page->getvnode(), pos);
    return cursor;
}

pospos_t map_t::keyfirst(union_t& key) const
{
    const mapnode_t* page = edgeleaf(true);
    if (!page) {
        key.destroy();
        return nilcursor();
    }
    return pospos_t(page->getvnode(), page->keyfirst(key));
}

pospos_t map_t::keylast(union_t& key) const
{
    const mapnode_t* page = edgeleaf(false);
    if (!page) {
        key.destroy();
        return nilcursor();
    }
    return pospos_t(page->getvnode(), page->keylast(key));
}

pospos_t map_t::keynext(pospos_t& cursor, union_t& key) const
{
    return walkchain(
        cursor, true, [&](const mapnode_t& page, pos_t& pos) { page.keynext(pos, key); },
        [&](const mapnode_t& page) { return page.keyfirst(key); }, [&] { key.destroy(); });
}

pospos_t map_t::keyprev(pospos_t& cursor, union_t& key) const
{
    return walkchain(
        cursor, false, [&](const mapnode_t& page, pos_t& pos) { page.keyprev(pos, key); },
        [&](const mapnode_t& page) { return page.keylast(key); }, [&] { key.destroy(); });
}

pospos_t map_t::movefirst(union_t& key, union_t& value) const
{
    const mapnode_t* page = edgeleaf(true);
    if (!page) {
        key.destroy();
        value.destroy();
        return nilcursor();
    }
    return pospos_t(page->getvnode(), page->movefirst(key, value));
}

pospos_t map_t::movelast(union_t& key, union_t& value) const
{
    const mapnode_t* page = edgeleaf(false);
    if (!page) {
        key.destroy();
        value.destroy();
        return nilcursor();
    }
    return pospos_t(page->getvnode(), page->movelast(key, value));
}

pospos_t map_t::movenext(pospos_t& cursor, union_t& key, union_t& value) const
{
    return walkchain(
        cursor, true, [&](const mapnode_t& page, pos_t& pos) { page.movenext(pos, key, value); },
        [&](const mapnode_t& page) { return page.movefirst(key, value); },
        [&] {
            key.destroy();
            value.destroy();
        });
}

pospos_t map_t::moveprev(pospos_t& cursor, union_t& key, union_t& value) const
{
    return walkchain(
        cursor, false, [&](const mapnode_t& page, pos_t& pos) { page.moveprev(pos, key, value); },
        [&](const mapnode_t& page) { return page.movelast(key, value); },
        [&] {
            key.destroy();
            value.destroy();
        });
}

pospos_t map_t::movemin(union_t& key, union_t& value) const
{
    // movefirst and movelast go by the chain, these by value: in a descending map the least key is
    // the last in the chain.
    return isincr() ? movefirst(key, value) : movelast(key, value);
}

pospos_t map_t::movemax(union_t& key, union_t& value) const
{
    return isincr() ? movelast(key, value) : movefirst(key, value);
}

pospos_t map_t::moveup(pospos_t& cursor, union_t& key, union_t& value) const
{
    return isincr() ? movenext(cursor, key, value) : moveprev(cursor, key, value);
}

pospos_t map_t::movedown(pospos_t& cursor, union_t& key, union_t& value) const
{
    return isincr() ? moveprev(cursor, key, value) : movenext(cursor, key, value);
}

// Bulk transfer

bool map_t::dnldata(const rvalue_t& key, bool withkey, xword_t max, variant_t& items) const
{
    items.destroy();
    if (!hasdata() || max == 0)
        return false;
    union_t value;
    pospos_t c = findfirst(key, value);
    for (xword_t taken = 0; c.isnotnil() && taken < max; ++taken) {
        if (withkey)
            items.appendval(key);
        items.appenditem(value);
        findnext(c, value);
    }
    return !items.isempty();
}

// Inserts each item as a value of key, an item without data as the key alone. True means that the
// items were tried, not that all went in: those refused are left in items, which ends up empty
// when none were.
bool map_t::upldata(const rvalue_t& key, variant_t& items, bool overwrite)
{
    if (!hasdata() || items.isempty())
        return false;
    variant_t failed;
    for (xword_t i = 0; i < items.getcount(); ++i) {
        const union_t item = items[i];
        if (!(item.hasdata() ? insert(key, item.getvalue(), overwrite) : insertkey(key, overwrite)))
            failed.appenditem(item);
    }
    items = failed;
    return true;
}

bool map_t::upload(variant_t& items, bool overwrite)
{
    if (!hasdata() || items.isempty())
        return false;
    variant_t failed;
    const xword_t n = items.getcount();
    for (xword_t i = 0; i < n; i += 2) {
        const union_t key = items[i];
        // An odd count leaves a last key with no value: of five items, 0 to 3 make two pairs and
        // item 4 goes in as a key alone.
        if (i + 1 == n) {
            if (!key.hasdata() || !insertkey(key.getvalue(), overwrite))
                failed.appenditem(key);
            break;
        }
        const union_t value = items[i + 1];
        bool done = false;
        if (key.hasdata())
            done = value.hasdata() ? insert(key.getvalue(), value.getvalue(), overwrite)
                                   : insertkey(key.getvalue(), overwrite);
        if (!done) {
            // Both halves are kept, even when only the key was at fault, so that the refused items
            // are still pairs and can be uploaded again.
            failed.appenditem(key);
            failed.appenditem(value);
        }
    }
    items = failed;
    return true;
}

// Moves entries out of the map, least or greatest key first. Here max counts items, keys and
// values alike, and a key's entries are never split: with max 3, a first key with two values
// yields all four items. Each round starts again from the edge, since removal has taken the key
// found before.
bool map_t::download(bool ascending, xword_t max, variant_t& items)
{
    items.destroy();
    if (!hasdata() || max == 0)
        return false;
    union_t key, value;
    while (!isempty()) {
        if ((ascending ? movemin(key, value) : movemax(key, value)).isnil())
            break;
        variant_t batch;
        // Copied before it is removed, and appended only when both succeed: if the removal fails,
        // the batch is dropped.
        if (!dnldata(key.getvalue(), true, allitems, batch) || !removekey(key.getvalue()))
            break;
        items.append(batch);
        if (batch.getcount() >= max)
            break;
        // The test above has stopped any batch that reaches max, so what remains is at least 1.
        max -= batch.getcount();
    }
    return !items.isempty();
}

bool map_t::fetchnext(bool up, bool remove, xword_t max, const rvalue_t& key, variant_t& items)
{
    items.destroy();
    if (!hasdata() || max == 0)
        return false;
    union_t found;
    // The given key itself is excluded, so passing the last key received carries on from there
    // without repeating it.
    if ((up ? keysucc(key, found) : keypred(key, found)).isnil())
        return false;
    return fetchfrom(up, remove, max, found, items);
}

bool map_t::fetchfirst(bool up, bool remove, xword_t max, variant_t& items)
{
    items.destroy();
    if (!hasdata() || max == 0)
        return false;
    union_t found;
    if ((up ? keymin(found) : keymax(found)).isnil() || !found.hasdata())
        return false;
    return fetchfrom(up, remove, max, found, items);
}

// Gathers whole keys starting with found, going up or down, under the same item limit as download;
// found is overwritten as it goes.
bool map_t::fetchfrom(bool up, bool remove, xword_t max, union_t& found, variant_t& items)
{
    for (;;) {
        variant_t batch;
        if (!dnldata(found.getvalue(), true, allitems, batch) || (remove && !removekey(found.getvalue())))
            break;
        items.append(batch);
        if (batch.getcount() >= max)
            break;
        max -= batch.getcount();
        // The search reads the key it starts from; the result goes into a
        // union of its own.
        const union_t last = found;
        // The next key is searched by value, not by cursor, so the step still works when the key
        // it starts from has just been removed.
        if ((up ? keysucc(last.getvalue(), found) : keypred(last.getvalue(), found)).isnil())
            break;
    }
    return !items.isempty();
}

} // namespace brm
