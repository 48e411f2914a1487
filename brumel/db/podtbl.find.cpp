// podtbl.find: the read side of a persistent table: keyed and bounded
// searches, the walks over keys and over data values along the leaf chain,
// the look-ups through a cursor, and the searches of the version list and
// of the database's catalogue. Nothing here changes the tree; every node is
// reached through the table's node cache, one step's budget at a time.
#include "brumel/db/podtbl.h"

#include "brumel/text/adtdte.h"
#include "brumel/containers/adtoid.h"
#include "brumel/db/poddbs.h"

namespace brm {

// Keyed searches

tblnode_t* table_t::findleaf(const rvalue_t& key, bias_t& bias, xword_t& i, leafpeek_s* peek)
{
    // Both outputs get a defined value before the early return, so a caller that gets null back
    // never reads a stale bias or index.
    bias = bias_t(cmp_nd);
    i = 0;
    if (!isopened() || key.isnone() || getrootref().isempty())
        return nullptr;
    tblnode_t* node = &getrootref();
    // The root is level 0, so a leaf may lie at most maxlevels (64) steps down. The bound also
    // ends a descent whose child links form a loop.
    for (xword_t level = 0; !node->isleaf(); ++level) {
        if (level == maxlevels)
            unreadable();
        // Each level is a step of its own, with a fresh budget of stepassigns node assignments.
        // Without this call a deep tree would charge its whole descent to one budget.
        initassign();
        const pos_t child = childof(*node, key, bias, i);
        // Null here means "answered", not "absent". A caller that passes peek must therefore test
        // peek.told before it looks at the returned leaf.
        if (peek && peekleaf(child, key, *peek))
            return nullptr;
        node = &loadnode(child);
    }
    // This replaces the bias and index left by the inner nodes. Callers see only the leaf's
    // answer: eq when entry i is the key, otherwise the side of entry i on which the key belongs.
    bias = node->bsearch(getsortorder(), key, i);
    return node;
}

bool table_t::peekleaf(const pos_t& vnode, const rvalue_t& key, leafpeek_s& peek)
{
    // A leaf in the cache may be newer than its cell. One that is not,
    // when reading it would evict another node, is looked up where the
    // file holds it: that spares building the whole leaf for one key, and
    // the cache keeps the nodes it holds.
    tbldir_t& dir = getcurdiref();
    if (!tblnode_t::canpeek(m_keytid, m_datatid, key) || !dir.isvalid(vnode) || !m_cache.missevicts(vnode))
        return false;
    pos_t at;
    const tblnode_t::peek_e told = dir.peeknode(m_keytid, m_datatid, m_cache.peeknode(vnode), getdbs(), key,
                                                peek.first, at, *peek.value);
    // An unread cell leaves peek.told false, and findleaf then loads the node in the normal way.
    if (told == tblnode_t::peek_unread)
        return false;
    peek.told = true;
    // An absent key is an answer too: told is true and found is nil. The in-leaf position is used
    // only when the key was found.
    peek.found = told == tblnode_t::peek_found ? pospos_t(vnode, at) : nilcursor();
    return true;
}

bool table_t::findkey(const rvalue_t& key)
{
    bias_t bias(cmp_nd);
    xword_t i = 0;
    // A scratch value. peekleaf dereferences peek.value without testing it, so even a plain
    // existence test has to supply a target.
    union_t value;
    leafpeek_s peek;
    peek.value = &value;
    const tblnode_t* leaf = findleaf(key, bias, i, &peek);
    return peek.told ? peek.found.isnotnil() : leaf && bias.eq();
}

bool table_t::finddups(const rvalue_t& key, xword_t& count)
{
    bias_t bias(cmp_nd);
    xword_t i = 0;
    // No peek is passed, because the count is read from the leaf itself. On a miss count keeps its
    // old value.
    const tblnode_t* leaf = findleaf(key, bias, i);
    if (!leaf || !bias.eq())
        return false;
    count = leaf->getndata(i);
    return true;
}

bool table_t::locate(const rvalue_t& key, bool first, pospos_t& cursor)
{
    bias_t bias(cmp_nd);
    xword_t i = 0;
    union_t value;
    leafpeek_s peek;
    peek.first = first;
    peek.value = &value;
    const tblnode_t* leaf = findleaf(key, bias, i, &peek);
    if (peek.told) {
        if (peek.found.isnil())
            return false;
        cursor = peek.found;
        return true;
    }
    if (!leaf || !bias.eq())
        return false;
    cursor.sethilo(leaf->getvnode(), first ? leaf->getfirstd(i) : leaf->getlastd(i));
    return true;
}

pospos_t table_t::findedge(const rvalue_t& key, bool first, union_t& data)
{
    bias_t bias(cmp_nd);
    xword_t i = 0;
    leafpeek_s peek;
    peek.first = first;
    // The caller's data is the peek's target, so a look-up answered in place needs no further
    // fetch. Otherwise fetchfirst or fetchlast fills it from the loaded leaf.
    peek.value = &data;
    const tblnode_t* leaf = findleaf(key, bias, i, &peek);
    if (peek.told)
        return peek.found;
    if (!leaf || !bias.eq()) {
        data.destroy();
        return nilcursor();
    }
    return pospos_t(leaf->getvnode(), first ? leaf->fetchfirst(i, data) : leaf->fetchlast(i, data));
}

pospos_t table_t::findfirst(const rvalue_t& key, union_t& data) { return findedge(key, true, data); }

pospos_t table_t::findlast(const rvalue_t& key, union_t& data) { return findedge(key, false, data); }

// Bound searches. The leaf's answer is taken in value order, so that an
// ascending and a descending table give the same keys; a miss steps to the
// neighbouring key toward the larger value (up) or the smaller one.

pospos_t table_t::searchnear(const rvalue_t& key, bool (*hit)(const bias_t&), bool up, union_t& found)
{
    bias_t bias(cmp_nd);
    xword_t i = 0;
    const tblnode_t* leaf = findleaf(key, bias, i);
    // A bias still undetermined after the search means there is no order between the key and the
    // stored ones, so no neighbour can be named and the answer is nil.
    if (!leaf || bias.nd()) {
        found.destroy();
        return nilcursor();
    }
    // The leaf compares in storage order, so a descending table's bias is reversed to speak of
    // values. With keys stored 30, 20, 10 and a search for 15 that lands on 20, the key lies after
    // the entry in storage, which by value is "less than".
    const bias_t byvalue = isincr() ? bias : ~bias;
    if (hit(byvalue))
        return pospos_t(leaf->getvnode(), leaf->gettuplekey(i, found));
    // Larger keys lie to the right only in an ascending table, hence up == isincr(). With keys 30,
    // 20, 10, searchmin(15) landing on 10 is a miss; up is true and isincr() false, so the step
    // goes left and finds 20.
    return stepleaf(*leaf, i, up == isincr(), found);
}

pospos_t table_t::stepleaf(const tblnode_t& leaf, xword_t i, bool right, union_t& found)
{
    if (right && !leaf.isbad(i + 1))
        return pospos_t(leaf.getvnode(), leaf.gettuplekey(i + 1, found));
    if (!right && i > 0)
        return pospos_t(leaf.getvnode(), leaf.gettuplekey(i - 1, found));
    // The neighbour's position is taken before the new step begins; the old leaf is not touched
    // after that.
    const pos_t next = right ? leaf.getnextn() : leaf.getprevn();
    if (next.isnil()) {
        found.destroy();
        return nilcursor();
    }
    initassign();
    const tblnode_t& other = loadleaf(next);
    const pos_t at = right ? other.keyfirst(found) : other.keylast(found);
    if (at == pos_t::nil()) {
        found.destroy();
        return nilcursor();
    }
    return pospos_t(other.getvnode(), at);
}

pospos_t table_t::searchmin(const rvalue_t& key, union_t& found)
{
    return searchnear(key, [](const bias_t& b) { return b.le(); }, true, found);
}

pospos_t table_t::searchmax(const rvalue_t& key, union_t& found)
{
    return searchnear(key, [](const bias_t& b) { return b.ge(); }, false, found);
}

pospos_t table_t::keysucc(const rvalue_t& key, union_t& found)
{
    // The test is strict, so an exact match counts as a miss and moves on: with keys 10, 20, 30,
    // keysucc(20) steps from 20 to 30.
    return searchnear(key, [](const bias_t& b) { return b.lt(); }, true, found);
}

pospos_t table_t::keypred(const rvalue_t& key, union_t& found)
{
    return searchnear(key, [](const bias_t& b) { return b.gt(); }, false, found);
}

pospos_t table_t::searchmin(const rvalue_t& lo, const rvalue_t& hi, union_t& found)
{
    const pospos_t c = searchmin(lo, found);
    // The bounds are values, so the comparison is ascending whatever the table's own order. With
    // keys 10 and 20, the range 15 to 18 first finds 20, which fails against 18 and gives nil. A
    // range with lo above hi gives nil in the same way.
    if (c.isnotnil() && !tblnode_t::bcompare(so_ascending, found.getvalue(), hi).le()) {
        found.destroy();
        return nilcursor();
    }
    return c;
}

pospos_t table_t::searchmax(const rvalue_t& lo, const rvalue_t& hi, union_t& found)
{
    const pospos_t c = searchmax(hi, found);
    // The mirror case: the search starts from hi, and a key that falls below lo is dropped.
    if (c.isnotnil() && !tblnode_t::bcompare(so_ascending, found.getvalue(), lo).ge()) {
        found.destroy();
        return nilcursor();
    }
    return c;
}

// Cursors

const tblnode_t* table_t::cursorleaf(const pospos_t& cursor)
{
    if (!isopened() || cursor.isnil())
        return nullptr;
    initassign();
    return &loadnode(cursor.gethi());
}

pospos_t table_t::fetchstep(pospos_t& cursor, bool next, union_t& data)
{
    const pospos_t from = cursor;
    // The cursor is cleared before anything can raise and is set again only on success. Stepping
    // past the key's last or first value therefore leaves it nil, and the caller must look the key
    // up again to go on.
    cursor.nilify();
    const tblnode_t* leaf = cursorleaf(from);
    if (!leaf) {
        data.destroy();
        return cursor;
    }
    pos_t pos = from.getlo();
    if ((next ? leaf->fetchnext(pos, data) : leaf->fetchprev(pos, data)) != pos_t::nil())
        cursor.sethilo(from.gethi(), pos);
    return cursor;
}

pospos_t table_t::findnext(pospos_t& cursor, union_t& data) { return fetchstep(cursor, true, data); }

pospos_t table_t::findprev(pospos_t& cursor, union_t& data) { return fetchstep(cursor, false, data); }

bool table_t::findcursor(const pospos_t& cursor)
{
    // loadnode raises on a position outside the version, so the directory is asked first. These
    // tests also cover the cases in which cursorleaf returns null, so the leaf needs no check
    // below.
    if (!isopened() || cursor.isnil() || !getcurdir().isvalid(cursor.gethi()))
        return false;
    const tblnode_t* leaf = cursorleaf(cursor);
    return leaf->hascursor(cursor.getlo());
}

bool table_t::lookup(const pospos_t& cursor, union_t& key, union_t& data)
{
    const tblnode_t* leaf = cursorleaf(cursor);
    if (!leaf)
        return false;
    leaf->fetchdata(cursor.getlo(), key, data);
    return true;
}

bool table_t::lkpkey(const pospos_t& cursor, union_t& key)
{
    union_t data;
    return lookup(cursor, key, data);
}

bool table_t::lkpdata(const pospos_t& cursor, union_t& data)
{
    union_t key;
    return lookup(cursor, key, data);
}

// Walks

const tblnode_t* table_t::edgeleaf(bool first)
{
    if (!isopened() || getrootref().isempty())
        return nullptr;
    const tblnode_t* node = &getrootref();
    for (xword_t level = 0; !node->isleaf(); ++level) {
        if (level == maxlevels)
            unreadable();
        initassign();
        // Only the outermost child is followed at each level, so no key is compared and the sort
        // order plays no part: first means first in storage.
        node = &loadnode(first ? node->getlchild(0) : node->getrchild(node->getct() - 1));
    }
    return node;
}

tblnode_t& table_t::loadleaf(const pos_t& vnode)
{
    tblnode_t& node = loadnode(vnode);
    // Leaf links and walks must lead to leaves; an inner node met here is treated as a damaged
    // tree.
    if (!node.isleaf())
        unreadable();
    return node;
}

// Shared by the key and value walks. step moves pos within the current leaf and edge enters a
// neighbouring one; both write the caller's key and data through their captures, and both signal
// "nothing here" with a nil pos. The cursor is nil from the start until a stop is found, so it
// stays nil at the chain's end or after an error.
template <class Step, class Edge>
pospos_t table_t::walkchain(pospos_t& cursor, bool forward, Step step, Edge edge)
{
    const pospos_t from = cursor;
    cursor.nilify();
    const tblnode_t* leaf = cursorleaf(from);
    if (!leaf)
        return cursor;
    pos_t pos = from.getlo();
    step(*leaf, pos);
    // Empty leaves are passed over; a chain longer than the nodes there are
    // is a damaged one.
    for (xword_t steps = 0; pos == pos_t::nil(); ++steps) {
        const pos_t next = forward ? leaf->getnextn() : leaf->getprevn();
        if (next.isnil())
            return cursor;
        if (steps > getcurdir().getinodect())
            unreadable();
        initassign();
        leaf = &loadleaf(next);
        pos = edge(*leaf);
    }
    // leaf is the one that supplied pos, which may lie several links away from where the cursor
    // began.
    cursor.sethilo(leaf->getvnode(), pos);
    return cursor;
}

pospos_t table_t::keyfirst(union_t& key)
{
    const tblnode_t* leaf = edgeleaf(true);
    if (!leaf) {
        key.destroy();
        return nilcursor();
    }
    return pospos_t(leaf->getvnode(), leaf->keyfirst(key));
}

pospos_t table_t::keylast(union_t& key)
{
    const tblnode_t* leaf = edgeleaf(false);
    if (!leaf) {
        key.destroy();
        return nilcursor();
    }
    return pospos_t(leaf->getvnode(), leaf->keylast(key));
}

pospos_t table_t::keynext(pospos_t& cursor, union_t& key)
{
    return walkchain(
        cursor, true, [&](const tblnode_t& leaf, pos_t& pos) { leaf.keynext(pos, key); },
        [&](const tblnode_t& leaf) { return leaf.keyfirst(key); });
}

pospos_t table_t::keyprev(pospos_t& cursor, union_t& key)
{
    return walkchain(
        cursor, false, [&](const tblnode_t& leaf, pos_t& pos) { leaf.keyprev(pos, key); },
        [&](const tblnode_t& leaf) { return leaf.keylast(key); });
}

// In a table stored 30, 20, 10 the smallest key is the last one, so min and max swap ends with the
// sort order.
pospos_t table_t::keymin(union_t& key) { return isincr() ? keyfirst(key) : keylast(key); }

pospos_t table_t::keymax(union_t& key) { return isincr() ? keylast(key) : keyfirst(key); }

pospos_t table_t::movefirst(union_t& key, union_t& data)
{
    const tblnode_t* leaf = edgeleaf(true);
    if (!leaf) {
        key.destroy();
        data.destroy();
        return nilcursor();
    }
    return pospos_t(leaf->getvnode(), leaf->movefirst(key, data));
}

pospos_t table_t::movelast(union_t& key, union_t& data)
{
    const tblnode_t* leaf = edgeleaf(false);
    if (!leaf) {
        key.destroy();
        data.destroy();
        return nilcursor();
    }
    return pospos_t(leaf->getvnode(), leaf->movelast(key, data));
}

pospos_t table_t::movenext(pospos_t& cursor, union_t& key, union_t& data)
{
    return walkchain(
        cursor, true, [&](const tblnode_t& leaf, pos_t& pos) { leaf.movenext(pos, key, data); },
        [&](const tblnode_t& leaf) { return leaf.movefirst(key, data); });
}

pospos_t table_t::moveprev(pospos_t& cursor, union_t& key, union_t& data)
{
    return walkchain(
        cursor, false, [&](const tblnode_t& leaf, pos_t& pos) { leaf.moveprev(pos, key, data); },
        [&](const tblnode_t& leaf) { return leaf.movelast(key, data); });
}

pospos_t table_t::movemin(union_t& key, union_t& data) { return isincr() ? movefirst(key, data) : movelast(key, data); }

pospos_t table_t::movemax(union_t& key, union_t& data) { return isincr() ? movelast(key, data) : movefirst(key, data); }

pospos_t table_t::moveup(pospos_t& cursor, union_t& key, union_t& data)
{
    // In a descending table larger keys lie toward the start of the chain, so going up walks
    // backwards. The values of a duplicate key are then visited from last to first as well, which
    // matches movemin starting at movelast.
    return isincr() ? movenext(cursor, key, data) : moveprev(cursor, key, data);
}

pospos_t table_t::movedown(pospos_t& cursor, union_t& key, union_t& data)
{
    return isincr() ? moveprev(cursor, key, data) : movenext(cursor, key, data);
}

} // namespace brm
