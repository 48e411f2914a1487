// adtbnt.cch: the splay cache (see adtbnt.h): splay steps over the search
// tree's rotations, insertion, lookups and removal that splay, imports and
// derived caches.
#include "brumel/containers/adtbnt.h"

#include <algorithm>

namespace brm {

// Keeps keys in a search tree and rotates the node an operation touched up to the root, so keys in
// recent use stay near the top. Lookups do this too, which is why find and its relatives are not
// const. insertv attaches a node where bsearch ended and refuses a key already present; imports
// into a filled cache and the derived caches feed entries through it. Slot 0 holds the key, and
// the other slots are copied beside it with list_t::setelt.
const cache_t& cache_t::sample()
{
    static const cache_t s;
    return s;
}

cache_t::cache_t(typeid_t tid, xword_t grade, xword_t extent, xword_t options)
    : srchtree_t(tid, grade, extent), m_options(options)
{
}

// a's entries win: import skips keys of b that are already present.
cache_t::cache_t(const cache_t& a, const cache_t& b) : cache_t(a) { import(b); }

bool cache_t::setoption(xword_t opt, bool on)
{
    m_options = on ? (m_options | opt) : (m_options & ~opt);
    return true;
}

cache_t cache_t::emptylike() const { return cache_t(gettypeid(), getgrade(), getextent(), m_options); }

// ---------------------------------------------------------------- splaying

bool cache_t::zigzag(const pos_t& p)
{
    if (isroot(p))
        return false;
    const pos_t u = up(p);
    const bool pleft = isleft(p);
    if (isroot(u))
        return pleft ? rotateright(p) : rotateleft(p);
    // When p and its parent lie on the same side, the parent is rotated first and then p. Rotating
    // p twice would also bring it up, but without shortening the rest of a long path. On opposite
    // sides, p itself is rotated twice, once each way.
    if (pleft == isleft(u)) {
        if (!(pleft ? rotateright(u) : rotateleft(u)))
            return false;
        return pleft ? rotateright(p) : rotateleft(p);
    }
    if (!(pleft ? rotateright(p) : rotateleft(p)))
        return false;
    return pleft ? rotateleft(p) : rotateright(p);
}

pos_t cache_t::splay(const pos_t& p)
{
    while (zigzag(p)) {
    }
    return p;
}

pos_t cache_t::splaymin(const pos_t& p) { return splay(getleftmost(p)); }

pos_t cache_t::splaymax(const pos_t& p) { return splay(getrightmost(p)); }

// A hit is splayed in any case, a miss only when isoptim() holds. On a miss, n is the node where
// the search ended, so callers must test bias before using it as a match.
pos_t cache_t::splaysearch(const rvalue_t& value, xword_t slot, bias_t& bias)
{
    const pos_t n = bsearch(value, slot, bias);
    if (bias.eq() || isoptim())
        splay(n);
    return n;
}

// ------------------------------------------------------ insertion, import

bool cache_t::insertv(const rvalue_t& value, pos_t& out)
{
    if (isempty()) {
        out = makeroot(value, 0);
        return true;
    }
    chkvalue(value, 0);
    bias_t bias(cmp_nd);
    const pos_t n = bsearch(value, 0, bias);
    if (bias.eq()) {
        out = splay(n);
        return false;
    }
    // bias tells on which side of n the value belongs. The new node is splayed whatever isoptim()
    // says.
    out = splay(bias.gt() ? addvright(value, n, 0) : addvleft(value, n, 0));
    return true;
}

pos_t cache_t::insertv(const rvalue_t& value)
{
    pos_t out;
    insertv(value, out);
    return out;
}

xword_t cache_t::import(const cache_t& other)
{
    chkhastraits(other);
    if (other.isempty())
        return 0;
    if (isempty()) {
        *this = other;
        return getcount();
    }
    std::vector<poslot_t> order;
    other.levelorder(other.getroot(), nolimit, order);
    xword_t count = 0;
    for (const poslot_t& e : order) {
        pos_t n;
        // A key already present keeps its own values in the other slots; just its place in the
        // tree changes.
        if (!insertv(other.getelt(e.getpos(), 0), n))
            continue;
        ++count;
        for (xword_t s = 1; s < getgrade(); ++s)
            list_t::setelt(n, other.getelt(e.getpos(), s), s);
    }
    return count;
}

// Uses the values in the given slot of other as keys here. The grades may differ, but the types
// must match, and the new nodes' other slots are not set.
xword_t cache_t::import(const cache_t& other, xword_t slot)
{
    if (other.gettypeid() != gettypeid())
        BRM_RAISE(err::mismatch);
    if (other.isempty())
        return 0;
    std::vector<poslot_t> order;
    other.levelorder(other.getroot(), nolimit, order);
    xword_t count = 0;
    pos_t n;
    for (const poslot_t& e : order)
        count += insertv(other.getelt(e.getpos(), slot), n);
    return count;
}

// ------------------------------------------------------------------ search

pos_t cache_t::find(const rvalue_t& value)
{
    if (isempty())
        return nil();
    bias_t bias(cmp_nd);
    const pos_t n = splaysearch(value, 0, bias);
    return bias.eq() ? n : nil();
}

pos_t cache_t::findmin() { return isempty() ? nil() : splaymin(m_root); }

pos_t cache_t::findmax() { return isempty() ? nil() : splaymax(m_root); }

// value itself must be present; an absent one gives nil, not the nearest smaller key.
pos_t cache_t::findpred(const rvalue_t& value)
{
    const pos_t n = find(value);
    return n.isnil() ? n : predof(n);
}

pos_t cache_t::findsucc(const rvalue_t& value)
{
    const pos_t n = find(value);
    return n.isnil() ? n : succof(n);
}

// ----------------------------------------------------------------- removal

// p comes to the root; its left subtree takes its place with the greatest
// key splayed to the top, and the right subtree hangs below that key.
bool cache_t::extractn(pos_t& p)
{
    chkisallocd(p);
    splay(p);
    const pos_t l = leftof(p);
    const pos_t r = rightof(p);
    if (l.isnil()) {
        if (r.isnotnil()) {
            sink(p, right_c);
            setroot(r);
        } else {
            m_root.nilify();
        }
        freenode(p);
        return true;
    }
    sink(p, left_c);
    setroot(l);
    if (r.isnotnil())
        runlink(p, r);
    freenode(p);
    // After setroot(l) this splays the greatest key of the left subtree to the root, where it has
    // no right child, so r can hang there without breaking the order. Removing 3 from 1 to 5 puts
    // 2 on top with the subtree of 4 and 5 on its right.
    const pos_t top = findmax();
    if (r.isnotnil())
        rlink(top, r);
    return true;
}

bool cache_t::extractv(const rvalue_t& value)
{
    pos_t n = find(value);
    if (n.isnil())
        return false;
    return extractn(n);
}

// ---------------------------------------------------------- derived caches

cache_t cache_t::getaltcache(xword_t slot) const
{
    if (isempty() || slot == 0 || getgrade() == 1)
        return *this;
    if (slot >= getgrade())
        BRM_RAISE(err::bounds);
    cache_t alt = emptylike();
    std::vector<poslot_t> order;
    levelorder(m_root, nolimit, order);
    for (const poslot_t& e : order) {
        pos_t n;
        // Entries with equal values in the chosen slot collapse into one: the first in level order
        // is kept.
        if (!alt.insertv(getelt(e.getpos(), slot), n))
            continue;
        // The remaining slots close up behind the new key in their old order. With grade 3 and
        // slot 2, slots 0 and 1 become 1 and 2.
        xword_t to = 1;
        for (xword_t s = 0; s < getgrade(); ++s)
            if (s != slot)
                alt.list_t::setelt(n, getelt(e.getpos(), s), to++);
    }
    return alt;
}

cache_t cache_t::getlargest(xword_t n) const { return getends(n, true); }

cache_t cache_t::getsmallest(xword_t n) const { return getends(n, false); }

cache_t cache_t::getends(xword_t n, bool largest) const
{
    if (isempty())
        return *this;
    cache_t out = emptylike();
    std::vector<pos_t> order;
    inorder(m_root, order);
    if (largest)
        std::reverse(order.begin(), order.end());
    // Stops at n entries or at the end, so an n above the count copies everything and 0 gives an
    // empty cache.
    for (auto it = order.begin(); it != order.end() && out.getcount() < n; ++it) {
        const pos_t k = out.insertv(getelt(*it, 0));
        for (xword_t s = 1; s < getgrade(); ++s)
            out.list_t::setelt(k, getelt(*it, s), s);
    }
    return out;
}

} // namespace brm
