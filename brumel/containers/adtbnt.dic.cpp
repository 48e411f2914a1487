// adtbnt.dic: the keyed search tree of records (see adtbnt.h): record
// access by node and by offset, insertion under a duplicate policy, removal
// that relinks, and the byte form whose reader checks records and order.
#include "brumel/containers/adtbnt.h"

#include "brumel/core/adtpkt.h"

namespace brm {

const dicotree_t& dicotree_t::sample()
{
    static const dicotree_t s;
    return s;
}

// One slot per node holds the whole tuple, so the pool's element type is tid_tuple whatever the
// key type; that is why the key type is kept separately in m_keytid.
dicotree_t::dicotree_t(typeid_t keytype, xword_t extent) : bintree_t(tid_tuple, 1, extent), m_keytid(keytype) {}

dicotree_t::dicotree_t(const dicotree_t& src, const pos_t& p) : bintree_t(src, p), m_keytid(src.m_keytid) {}

// Where both trees hold a key, a's record stays and b's is skipped. An empty b is never checked
// for traits, so its key type does not matter.
dicotree_t::dicotree_t(const dicotree_t& a, const dicotree_t& b) : dicotree_t(a)
{
    if (!b.isempty())
        insertt(b, b.getroot(), nolimit);
}

dicotree_t::dicotree_t(const bintree_t& tree, typeid_t keytype) : bintree_t(tree), m_keytid(keytype) {}

void dicotree_t::create(typeid_t keytype, xword_t extent)
{
    bintree_t::create(tid_tuple, 1, extent);
    m_keytid = keytype;
}

void dicotree_t::chkhaskeytid(typeid_t t) const
{
    if (!haskeytid(t))
        BRM_RAISE(err::mismatch);
}

bool dicotree_t::hastraits(const dicotree_t& other) const
{
    return m_keytid == other.m_keytid && list_t::hastraits(other);
}

void dicotree_t::chkhastraits(const dicotree_t& other) const
{
    if (!hastraits(other))
        BRM_RAISE(err::traits);
}

void dicotree_t::chkisfield(xword_t i) const
{
    if (i == 0)
        BRM_RAISE(err::nofield);
}

// ----------------------------------------------------------------- records

const tuple_t& dicotree_t::record(const pos_t& p) const
{
    return *static_cast<const tuple_t*>(list_t::getelt(p, 0).getas(tid_tuple));
}

tuple_t& dicotree_t::geteltref(const pos_t& p)
{
    return *static_cast<tuple_t*>(list_t::geteltref(p, 0).getas(tid_tuple));
}

tuple_t dicotree_t::getelt(const pos_t& p) const { return record(p); }
rvalue_t dicotree_t::getkey(const pos_t& p) const { return record(p).geteltat(0); }
rvalue_t dicotree_t::getrval(const pos_t& p, xword_t i) const { return record(p).geteltat(i); }
// Offsets count breadth-first, not in key order: with 5 at the root over 2 and 8, offsets 0, 1 and
// 2 give 5, 2 and 8.
tuple_t dicotree_t::getoffelt(xword_t k) const { return record(getnodeat(k)); }
tuple_t dicotree_t::getoffelt(xword_t k, const pos_t& p) const { return record(getnodeat(k, p)); }
rvalue_t dicotree_t::getoffkey(xword_t k) const { return getkey(getnodeat(k)); }
rvalue_t dicotree_t::getoffkey(xword_t k, const pos_t& p) const { return getkey(getnodeat(k, p)); }
rvalue_t dicotree_t::getoffrval(xword_t k, xword_t i) const { return getrval(getnodeat(k), i); }
rvalue_t dicotree_t::getoffrval(xword_t k, const pos_t& p, xword_t i) const { return getrval(getnodeat(k, p), i); }

lvalue_t dicotree_t::getlval(const pos_t& p, xword_t i)
{
    // A writable reference to field 0 would let a key change under the tree and break the order
    // that bsearch descends by.
    chkisfield(i);
    return geteltref(p).getrefat(i);
}

lvalue_t dicotree_t::getofflval(xword_t k, xword_t i) { return getlval(getnodeat(k), i); }

lvalue_t dicotree_t::getofflval(xword_t k, const pos_t& p, xword_t i) { return getlval(getnodeat(k, p), i); }

void dicotree_t::setval(const pos_t& p, const rvalue_t& value, xword_t i)
{
    chkisfield(i);
    chkisallocd(p);
    // The checks read through the const record, so a refused write raises before geteltref makes a
    // shared pool private.
    const tuple_t& r = record(p);
    // Field 0 is already refused, so a record of three fields accepts i of 1 or 2.
    if (i >= r.getcount())
        BRM_RAISE(err::bounds);
    if (!r.hastype(i, value.gettypeid()))
        BRM_RAISE(err::mismatch);
    geteltref(p).seteltat(i, value);
}

void dicotree_t::setoffval(xword_t k, const rvalue_t& value, xword_t i) { setval(getnodeat(k), value, i); }

void dicotree_t::setoffval(xword_t k, const pos_t& p, const rvalue_t& value, xword_t i)
{
    setval(getnodeat(k, p), value, i);
}

// ----------------------------------------------------------------- descent

bias_t dicotree_t::testkey(const rvalue_t& key, const pos_t& p) const
{
    // The key sought is the left operand, so a result of less means it belongs in the left subtree
    // of p.
    return testvalues(so_ascending, key, getkey(p), m_keytid);
}

pos_t dicotree_t::bsearch(const rvalue_t& key, bias_t& bias) const
{
    return descend([&](const pos_t& n) { return testkey(key, n); }, bias);
}

pos_t dicotree_t::findkey(const rvalue_t& key) const
{
    // The descent needs a root to start from.
    if (isempty())
        return nil();
    bias_t bias(cmp_nd);
    const pos_t n = bsearch(key, bias);
    // bsearch returns the last node compared even on a miss; only an equal last comparison makes
    // that node the answer.
    return bias.eq() ? n : nil();
}

// The key itself must be present: an absent key gives nil, not its nearest smaller neighbour. Nil
// also comes back when the key found is the smallest.
pos_t dicotree_t::findpred(const rvalue_t& key) const
{
    const pos_t n = findkey(key);
    return n.isnil() ? n : predof(n);
}

pos_t dicotree_t::findsucc(const rvalue_t& key) const
{
    const pos_t n = findkey(key);
    return n.isnil() ? n : succof(n);
}

// --------------------------------------------------------------- insertion

bool dicotree_t::insertrecord(const tuple_t& record, xword_t dup, pos_t& out)
{
    // The count is tested first so that field 0 exists when its type is read. An empty tree gets
    // the same check, so its first record cannot bring in a foreign key type.
    if (record.getcount() == 0 || !record.hastype(0, m_keytid))
        BRM_RAISE(err::mismatch);
    const rvalue_t value(static_cast<const tuple_t*>(&record), tid_tuple);
    // placenew needs an existing root, so the first record becomes the root here and the duplicate
    // policy plays no part.
    if (isempty()) {
        out = makeroot(value, 0);
        return true;
    }
    const rvalue_t key = record.geteltat(0);
    return placenew(value, dup, out, [&](const pos_t& n) { return testkey(key, n); });
}

bool dicotree_t::inserte(const tuple_t& record, pos_t& out) { return insertrecord(record, dup_skip, out); }

pos_t dicotree_t::inserte(const tuple_t& record)
{
    pos_t out;
    inserte(record, out);
    return out;
}

bool dicotree_t::inserta(const tuple_t& record, xword_t dup, pos_t& out) { return insertrecord(record, dup, out); }

pos_t dicotree_t::inserta(const tuple_t& record, xword_t dup)
{
    pos_t out;
    inserta(record, dup, out);
    return out;
}

// Positions are collected before anything is inserted. Breadth-first order puts parents in before
// their children, which keeps the source's shape when the target is empty and keys are unique;
// ascending order would build a chain. Only new keys count: adding 5, 2, 8 to a tree that holds 2
// returns 2.
xword_t dicotree_t::insertt(const dicotree_t& src, const pos_t& p, xword_t maxlevel)
{
    chkhastraits(src);
    std::vector<poslot_t> order;
    src.levelorder(p, maxlevel, order);
    xword_t count = 0;
    pos_t out;
    for (const poslot_t& e : order)
        count += inserte(src.record(e.getpos()), out);
    return count;
}

// ----------------------------------------------------------------- removal

void dicotree_t::shaveleaf(const pos_t& p)
{
    // A root without children is the only node, so the whole tree is emptied.
    if (isroot(p)) {
        removeall();
        return;
    }
    freedetached(p);
}

void dicotree_t::shaveleft(const pos_t& p, const pos_t& c)
{
    // The child must take over p's place before p is freed, or its subtree would be cut off from
    // the tree.
    replacein(p, c);
    pos_t gone = p;
    freenode(gone);
}

void dicotree_t::shaveright(const pos_t& p, const pos_t& c)
{
    replacein(p, c);
    pos_t gone = p;
    freenode(gone);
}

// Precondition: p has at most one child. With two, the left would take p's place and the right
// subtree would be lost, so extractn moves p first.
void dicotree_t::shave(const pos_t& p)
{
    const pos_t l = leftof(p);
    const pos_t r = rightof(p);
    if (l.isnotnil())
        shaveleft(p, l);
    else if (r.isnotnil())
        shaveright(p, r);
    else
        shaveleaf(p);
}

bool dicotree_t::extractn(pos_t& p)
{
    chkisallocd(p);
    const pos_t l = leftof(p);
    // The rightmost node of the left subtree has no right child, so after the swap p has at most
    // one child and shave applies. Removing 5 from 5 over 2 and 8, where 2 has right child 3, puts
    // 3 at the root and 5 below 2. Keys are out of order until shave takes p out.
    if (l.isnotnil() && rightof(p).isnotnil())
        swap(p, locatemax(l));
    const bool only = isodd();
    shave(p);
    if (!only)
        p.nilify();
    return true;
}

bool dicotree_t::extractk(const rvalue_t& key)
{
    pos_t n = findkey(key);
    if (n.isnil())
        return false;
    // One record goes per call, even when duplicates of the key were admitted.
    return extractn(n);
}

// --------------------------------------------------------------- byte form

bool dicotree_t::serialize(packetbuf_t& buf, bool append) const
{
    if (!append)
        return false;
    return bintree_t::serialize(buf, true) && buf.packfrom(rvalue_t(m_keytid), true);
}

bool dicotree_t::deserialize(const packetbuf_t& buf, xword_t& pos)
{
    // Reading goes into a scratch tree with its own cursor, so pos moves only when the whole form
    // is accepted. The parts are read in the order serialize packs them, and isrecords comes last
    // because it needs the key type.
    dicotree_t read;
    xword_t at = pos;
    const bool whole = read.bintree_t::deserialize(buf, at) &&
                       buf.unpackinto(lvalue_t(&read.m_keytid, tid_typeid), at) && read.isrecords(1, false);
    // The old contents go whether or not the read succeeded, so a failure leaves an empty tree
    // with key type tid_none.
    destroy();
    m_keytid = tid_none;
    if (!whole)
        return false;
    *this = read;
    pos = at;
    return true;
}

bool dicotree_t::isrecords(xword_t fields, bool unique) const
{
    if (!hasdata())
        return isempty();
    // This must precede any call to record, which takes slot 0 as a tuple.
    if (gettypeid() != tid_tuple || getgrade() != 1)
        return false;
    // Without records there is no key to compare, so the key type of an empty tree is not
    // examined.
    if (isempty())
        return true;
    if (!curator_t::isvalid(m_keytid) || !curator_t::lookup(m_keytid).comparable())
        return false;
    std::vector<pos_t> order;
    inorder(m_root, order);
    for (size_t i = 0; i < order.size(); ++i) {
        const tuple_t& r = record(order[i]);
        if (r.getcount() < fields || !r.hastype(0, m_keytid))
            return false;
        if (i == 0)
            continue;
        // Comparing neighbours in the in-order sequence is enough to prove the whole order. Keys
        // 2, 5, 5 pass when duplicates are allowed and fail at the second pair when unique is set.
        const bias_t b = testkey(getkey(order[i - 1]), order[i]);
        if (!(unique ? b.lt() : b.le()))
            return false;
    }
    return true;
}

} // namespace brm
