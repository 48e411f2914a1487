// adtbnt.srt: the binary search tree on slot 0 (see adtbnt.h): descent,
// insertion under a duplicate policy, removal that relinks instead of
// copying, alternate-slot trees and the ordered reading of its byte form.
#include "brumel/containers/adtbnt.h"

#include "brumel/core/adtpkt.h"

namespace brm {

// Keeps the nodes of a binary tree ordered by the value in slot 0, with the other slots carried
// along as data. Lookups and insertions compare through testkey, the given value on the left and
// the node's on the right, and the result picks the way down from the root. The slot writers
// refuse slot 0, because a key changed in place would leave its node in the wrong position. Bulk
// copies collect positions in level order first and then work from that list, while loaded bytes
// are accepted only after an in-order check of the keys.
const srchtree_t& srchtree_t::sample()
{
    static const srchtree_t s;
    return s;
}

srchtree_t::srchtree_t(const srchtree_t& a, const srchtree_t& b) : bintree_t(a)
{
    // Keys that a already holds are skipped, so on a clash a's node and its data slots win over
    // b's.
    if (!b.isempty())
        insertt(b, b.getroot());
}

// ------------------------------------------------------------- slot access

void srchtree_t::chkaltslot(xword_t slot) const
{
    if (slot == 0)
        BRM_RAISE(err::altslot);
}

lvalue_t srchtree_t::geteltref(const pos_t& p, xword_t slot)
{
    chkaltslot(slot);
    return list_t::geteltref(p, slot);
}

lvalue_t srchtree_t::getofflval(xword_t k, xword_t slot)
{
    chkaltslot(slot);
    return bintree_t::getofflval(k, slot);
}

lvalue_t srchtree_t::getofflval(xword_t k, const pos_t& p, xword_t slot)
{
    chkaltslot(slot);
    return bintree_t::getofflval(k, p, slot);
}

void srchtree_t::setelt(const pos_t& p, const rvalue_t& value, xword_t slot)
{
    chkaltslot(slot);
    list_t::setelt(p, value, slot);
}

void srchtree_t::setoffval(xword_t k, const rvalue_t& value, xword_t slot)
{
    chkaltslot(slot);
    list_t::setelt(getnodeat(k), value, slot);
}

void srchtree_t::setaltdata(const pos_t& p, xword_t dst, xword_t src, bool all)
{
    // Only the destination is barred from slot 0; src may be 0, which copies the keys out into a
    // data slot.
    chkaltslot(dst);
    chkisallocd(p);
    if (src >= getgrade() || dst >= getgrade())
        BRM_RAISE(err::bounds);
    std::vector<poslot_t> order;
    levelorder(p, all ? nolimit : 0, order);
    for (const poslot_t& e : order)
        list_t::setelt(e.getpos(), getelt(e.getpos(), src), dst);
}

srchtree_t srchtree_t::getalttree(xword_t slot) const
{
    // These cases return before the range check, so a tree of grade 1 gives back itself for any
    // slot number.
    if (isempty() || slot == 0 || getgrade() == 1)
        return *this;
    if (slot >= getgrade())
        BRM_RAISE(err::bounds);
    srchtree_t alt(gettypeid(), getgrade(), getextent());
    std::vector<poslot_t> order;
    levelorder(m_root, nolimit, order);
    for (const poslot_t& e : order) {
        pos_t n;
        if (!alt.insertv(getelt(e.getpos(), slot), n))
            continue;
        // The new key has taken slot 0 and the rest follow in their old order. With grade 3 and
        // slot 1, old slots 1, 0, 2 become 0, 1, 2.
        xword_t to = 1;
        for (xword_t s = 0; s < getgrade(); ++s)
            if (s != slot)
                alt.list_t::setelt(n, getelt(e.getpos(), s), to++);
    }
    return alt;
}

// ----------------------------------------------------------------- descent

bias_t srchtree_t::testkey(const rvalue_t& value, const pos_t& p, xword_t slot) const
{
    return testvalues(so_ascending, value, getelt(p, slot), gettypeid());
}

pos_t srchtree_t::bsearch(const rvalue_t& value, xword_t slot, bias_t& bias) const
{
    return descend([&](const pos_t& n) { return testkey(value, n, slot); }, bias);
}

pos_t srchtree_t::find(const rvalue_t& value) const
{
    if (isempty())
        return nil();
    // The descent yields a node even without a match, so the bias it leaves decides whether that
    // node counts.
    bias_t bias(cmp_nd);
    const pos_t n = bsearch(value, 0, bias);
    return bias.eq() ? n : nil();
}

pos_t srchtree_t::findpred(const rvalue_t& value) const
{
    // The key itself must be present: with keys 10 and 20, findpred of 15 is nil, while floorof
    // gives 10.
    const pos_t n = find(value);
    return n.isnil() ? n : predof(n);
}

pos_t srchtree_t::findsucc(const rvalue_t& value) const
{
    const pos_t n = find(value);
    return n.isnil() ? n : succof(n);
}

pos_t srchtree_t::floorof(const rvalue_t& value) const
{
    // Holds the largest key passed so far that is below value. With 20 at the root and 10 and 30
    // under it, 25 records 20, goes right to 30, then left to nil, and 20 is returned.
    pos_t best;
    for (pos_t n = m_root; n.isnotnil();) {
        const bias_t b = testkey(value, n, 0);
        if (b.nd())
            return nil();
        if (b.eq())
            return n;
        if (b.gt()) {
            best = n;
            n = rightof(n);
        } else {
            n = leftof(n);
        }
    }
    return best;
}

pos_t srchtree_t::ceilof(const rvalue_t& value) const
{
    pos_t best;
    for (pos_t n = m_root; n.isnotnil();) {
        const bias_t b = testkey(value, n, 0);
        // A value that cannot be compared gives nil, even if a candidate was already recorded.
        if (b.nd())
            return nil();
        if (b.eq())
            return n;
        if (b.lt()) {
            best = n;
            n = leftof(n);
        } else {
            n = rightof(n);
        }
    }
    return best;
}

// --------------------------------------------------------------- insertion

bool srchtree_t::insertkey(const rvalue_t& value, xword_t dup, pos_t& out)
{
    // An empty tree has no node to compare with, so the duplicate policy plays no part here.
    if (isempty()) {
        out = makeroot(value, 0);
        return true;
    }
    chkvalue(value, 0);
    return placenew(value, dup, out, [&](const pos_t& n) { return testkey(value, n, 0); });
}

bool srchtree_t::insertv(const rvalue_t& value, pos_t& out) { return insertkey(value, dup_skip, out); }

pos_t srchtree_t::insertv(const rvalue_t& value)
{
    pos_t out;
    insertv(value, out);
    return out;
}

bool srchtree_t::inserta(const rvalue_t& value, xword_t dup, pos_t& out) { return insertkey(value, dup, out); }

pos_t srchtree_t::inserta(const rvalue_t& value, xword_t dup)
{
    pos_t out;
    inserta(value, dup, out);
    return out;
}

xword_t srchtree_t::insertt(const srchtree_t& src, const pos_t& p)
{
    chkhastraits(src);
    std::vector<poslot_t> order;
    src.levelorder(p, nolimit, order);
    xword_t count = 0;
    // Level order puts a parent before its children. Data slots are copied only for nodes newly
    // made here, so existing entries keep theirs.
    for (const poslot_t& e : order) {
        pos_t n;
        if (!insertv(src.getelt(e.getpos(), 0), n))
            continue;
        ++count;
        for (xword_t s = 1; s < getgrade(); ++s)
            list_t::setelt(n, src.getelt(e.getpos(), s), s);
    }
    return count;
}

xword_t srchtree_t::insertt(const srchtree_t& src, const pos_t& p, xword_t slot, xword_t maxlevel)
{
    src.chkisallocd(p);
    std::vector<poslot_t> order;
    src.levelorder(p, maxlevel, order);
    xword_t count = 0;
    pos_t n;
    // Only the key comes from the chosen slot; unlike the overload above, no other slots are
    // copied.
    for (const poslot_t& e : order)
        count += insertv(src.getelt(e.getpos(), slot), n);
    return count;
}

// ----------------------------------------------------------------- removal

void srchtree_t::shave(const pos_t& p)
{
    // Expects p to have at most one child: with two, the left one would take its place and the
    // right subtree would be left out.
    const pos_t l = leftof(p);
    const pos_t c = l.isnotnil() ? l : rightof(p);
    if (isroot(p) && c.isnil()) {
        removeall();
        return;
    }
    replacein(p, c);
    pos_t gone = p;
    freenode(gone);
}

bool srchtree_t::extractn(pos_t& p)
{
    chkisallocd(p);
    // A node with two children first trades places with its in-order predecessor, the rightmost
    // node of its left subtree. That place has no right child, so shave's condition then holds.
    const pos_t l = leftof(p);
    if (l.isnotnil() && rightof(p).isnotnil())
        swap(p, getrightmost(l));
    const bool only = isodd();
    shave(p);
    if (!only)
        p.nilify();
    return true;
}

bool srchtree_t::extractv(const rvalue_t& value)
{
    pos_t n = find(value);
    if (n.isnil())
        return false;
    return extractn(n);
}

// --------------------------------------------------------------- byte form

bool srchtree_t::isordered(bool unique) const
{
    if (isempty())
        return true;
    // Nodes without any slot have no key to compare, so such a tree cannot pass.
    if (getgrade() == 0)
        return false;
    std::vector<pos_t> order;
    inorder(m_root, order);
    // Comparing neighbours is enough, as order carries over from pair to pair. Keys 3, 7, 7 pass
    // unless unique is set.
    for (size_t i = 1; i < order.size(); ++i) {
        const bias_t b = testkey(getelt(order[i - 1], 0), order[i], 0);
        if (!(unique ? b.lt() : b.le()))
            return false;
    }
    return true;
}

bool srchtree_t::deserialize(const packetbuf_t& buf, xword_t& pos)
{
    // Reading advances a local copy, so on failure the caller's pos stays where it was and the
    // tree is destroyed. The order check runs only once the base class has read the nodes.
    xword_t at = pos;
    if (!bintree_t::deserialize(buf, at) || !isordered(false)) {
        destroy();
        return false;
    }
    pos = at;
    return true;
}

} // namespace brm
