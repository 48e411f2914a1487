// podwtp: the page graph page: node places, their tests, reads, writes and
// searches, the free places, and the page packet.
#include "brumel/db/podwtp.h"

#include "brumel/db/podwtd.h"

namespace brm {

namespace {

xword_t plainword(const rvalue_t& v)
{
    return *static_cast<const xword_t*>(v.getas(tid_xword));
}

// An edge vector of n edges, the new ones nil; n 0 drops the storage.
void resizeedges(vector_t& edges, xword_t n)
{
    // Zero needs its own branch because the upper bound n - 1 would wrap around in an unsigned
    // word.
    if (n == 0)
        edges.destroy();
    else if (!edges.hasdata())
        edges.create(0, n - 1, tid_pos);
    else
        edges.setcount(n);
}

// Grows or shrinks at the tail only, so the slots that remain keep their indexes. With 2 slots and
// n 5, three are added; an equal count changes nothing.
void resizeslots(variant_t& slots, xword_t n)
{
    const xword_t have = slots.getcount();
    if (n == 0)
        slots.destroy();
    else if (n > have)
        slots.inserttail(n - have);
    else if (n < have)
        slots.removetail(have - n);
}

} // namespace

const watpage_t& watpage_t::sample()
{
    static const watpage_t s;
    return s;
}

watpage_t::watpage_t() = default;

watpage_t::watpage_t(xword_t capacity, const pos_t& vpage) : m_rank(capacity), m_vpage(vpage) {}

bias_t watpage_t::comparewith(const watpage_t& o) const
{
    const bias_t b = m_vpage.comparewith(o.m_vpage);
    if (!b.eq())
        return b;
    // Only position and capacity take part, so two pages with different nodes, flags or tally can
    // still compare equal.
    return bias_t(m_rank < o.m_rank ? cmp_lt : m_rank > o.m_rank ? cmp_gt : cmp_eq);
}

void watpage_t::maketuple(tuple_t& t, xword_t degree, const string_t& name, const vector_t& edges,
                          const variant_t& slots)
{
    // The tuple is created anew before the values go in, so callers pass values held outside t,
    // never references into it.
    t.create(rseries_t(nodetids, nelements));
    t.seteltat(edegree, rvalue_t(degree));
    t.seteltat(ename, rvalue_t(name));
    t.seteltat(eedges, rvalue_t(edges));
    t.seteltat(eslots, rvalue_t(slots));
}

// Node places

const tuple_t& watpage_t::tupleat(xword_t inode) const
{
    return vector_t::geteltat(inode);
}

// Sets the dirty flag before handing out the writable tuple, so a writer that goes through here
// cannot forget it. Code that only reads should use tupleat, or the page becomes dirty for
// nothing.
tuple_t& watpage_t::tupleref(xword_t inode)
{
    makedirty();
    return vector_t::geteltref(inode);
}

xword_t watpage_t::degreeat(xword_t inode) const
{
    return plainword(tupleat(inode).geteltat(edegree));
}

const vector_t& watpage_t::edgesat(xword_t inode) const
{
    const rvalue_t v = tupleat(inode).geteltat(eedges);
    v.chkhastype(tid_vector);
    return v;
}

const variant_t& watpage_t::slotsat(xword_t inode) const
{
    return tupleat(inode).geteltat(eslots);
}

xword_t watpage_t::countnonnil(xword_t inode) const
{
    const vector_t& edges = edgesat(inode);
    xword_t n = 0;
    for (xword_t i = 0; i < edges.getcount(); ++i)
        if (static_cast<const pos_t&>(edges.geteltat(i)).isnotnil())
            ++n;
    return n;
}

// Tests

bool watpage_t::isbad(const pos_t& vnode) const
{
    // The bound is the count of places in use, not the capacity, so a place that attachall has not
    // yet made is bad. The version id of the page plays no part, as a node position does not carry
    // one.
    return xtipage(vnode) != getipage() || xtinode(vnode) >= m_count;
}

bool watpage_t::isunallocd(const pos_t& vnode) const
{
    // The bad test must come first, because degreeat indexes the tuples without a check of its
    // own.
    return isbad(vnode) || degreeat(xtinode(vnode)) == 0;
}

bool watpage_t::isloose(const pos_t& vnode) const
{
    // A free place has degree 0 and so is not loose.
    return isbad(vnode) || degreeat(xtinode(vnode)) == 1;
}

bool watpage_t::isavail(xword_t inode) const
{
    return degreeat(inode) == 0;
}

bool watpage_t::hasdir(const watdir_t& dir) const
{
    return getverid() == dir.getverid();
}

bool watpage_t::hasslot(const pos_t& vnode, xword_t i) const
{
    return isallocd(vnode) && i < slotsat(xtinode(vnode)).getcount();
}

bool watpage_t::hasedge(const pos_t& vnode, xword_t i) const
{
    // A free place fails this test although it holds one edge, so getlink and setlink cannot reach
    // the free chain; detach reads that edge directly.
    return isallocd(vnode) && i < edgesat(xtinode(vnode)).getcount();
}

bool watpage_t::haslink(const pos_t& vnode, xword_t i, const pos_t& target, const watpage_t& targetpage) const
{
    // The target is tested against its own page, and hasedge runs before getlink, which would
    // raise for a missing edge.
    return targetpage.isallocd(target) && hasedge(vnode, i) && getlink(vnode, i) == target;
}

void watpage_t::chknotbad(const pos_t& vnode) const
{
    if (isbad(vnode))
        BRM_RAISE(err::bounds);
}

void watpage_t::chkhasslot(const pos_t& vnode, xword_t i) const
{
    if (!hasslot(vnode, i))
        BRM_RAISE(err::bounds);
}

void watpage_t::chkhasedge(const pos_t& vnode, xword_t i) const
{
    if (!hasedge(vnode, i))
        BRM_RAISE(err::bounds);
}

void watpage_t::setvpage(const pos_t& vpage)
{
    m_vpage = vpage;
    makedirty();
}

void watpage_t::settally(xword_t n)
{
    m_tally = n;
    makedirty();
}

// Reads

xword_t watpage_t::getidof(const pos_t& vnode) const
{
    chknotbad(vnode);
    // The tally is the base for the ids of this page: with tally 100, node index 3 has id 103.
    return m_tally + xtinode(vnode);
}

xword_t watpage_t::getdegree(const pos_t& vnode) const
{
    chknotbad(vnode);
    // The stored degree is one more than the number of link ends, so a stored 3 gives 2 and a
    // loose node gives 0.
    return degreeat(xtinode(vnode)) - 1;
}

xword_t watpage_t::getnslots(const pos_t& vnode) const
{
    chknotbad(vnode);
    return slotsat(xtinode(vnode)).getcount();
}

xword_t watpage_t::getnedges(const pos_t& vnode) const
{
    chknotbad(vnode);
    return edgesat(xtinode(vnode)).getcount();
}

xword_t watpage_t::getntargets(const pos_t& vnode) const
{
    return isloose(vnode) ? 0 : countnonnil(xtinode(vnode));
}

xword_t watpage_t::getnsources(const pos_t& vnode) const
{
    if (isloose(vnode))
        return 0;
    const xword_t inode = xtinode(vnode);
    // Link ends that are not outgoing must be incoming. A stored degree of 5 means 4 link ends;
    // with 3 edges that are not nil, one source remains.
    return degreeat(inode) - 1 - countnonnil(inode);
}

string_t watpage_t::getname(const pos_t& vnode) const
{
    chknotbad(vnode);
    return static_cast<const string_t&>(tupleat(xtinode(vnode)).geteltat(ename));
}

pos_t watpage_t::getvnode(xword_t i) const
{
    if (i >= m_count)
        BRM_RAISE(err::bounds);
    return makevnode(getipage(), i);
}

pos_t watpage_t::getlink(const pos_t& vnode, xword_t i) const
{
    chkhasedge(vnode, i);
    return static_cast<const pos_t&>(edgesat(xtinode(vnode)).geteltat(i));
}

union_t watpage_t::getitem(const pos_t& vnode, xword_t i) const
{
    chkhasslot(vnode, i);
    return slotsat(xtinode(vnode))[i];
}

void watpage_t::getvalue(const pos_t& vnode, xword_t i, const lvalue_t& target) const
{
    const union_t item = getitem(vnode, i);
    // An item without data has no value to copy, so a fresh union of the target's own type
    // supplies one.
    if (item.hasdata())
        target.copyrvalue(item.getvalue());
    else
        target.copyrvalue(union_t(target.gettypeid()).getvalue());
}

// Writes

void watpage_t::setname(const pos_t& vnode, const string_t& name)
{
    chknotbad(vnode);
    tupleref(xtinode(vnode)).seteltat(ename, rvalue_t(name));
}

void watpage_t::setnslots(const pos_t& vnode, xword_t n)
{
    chknotbad(vnode);
    resizeslots(tupleref(xtinode(vnode)).getrefat(eslots), n);
}

void watpage_t::setnedges(const pos_t& vnode, xword_t n)
{
    chknotbad(vnode);
    resizeedges(tupleref(xtinode(vnode)).getrefat(eedges), n);
}

void watpage_t::setnedgex(const pos_t& vnode, xword_t nedges, xword_t nslots)
{
    setnedges(vnode, nedges);
    setnslots(vnode, nslots);
}

void watpage_t::setlink(const pos_t& vnode, xword_t i, const pos_t& target)
{
    // Checked before tupleref, so a refused call leaves the dirty flag alone. The degree is not
    // adjusted here: a new link also needs addlinkd for both of its ends. Otherwise getnsources is
    // wrong, and unpacktup refuses a node whose targets outnumber its link ends.
    chkhasedge(vnode, i);
    vector_t& edges = tupleref(xtinode(vnode)).getrefat(eedges);
    edges.seteltat(i, rvalue_t(target));
}

void watpage_t::setitem(const pos_t& vnode, xword_t i, const union_t& item)
{
    chkhasslot(vnode, i);
    variant_t& slots = tupleref(xtinode(vnode)).getrefat(eslots);
    slots.setitemat(i, item, false);
}

void watpage_t::setvalue(const pos_t& vnode, xword_t i, const rvalue_t& v)
{
    // A union is stored as the item itself; a value of another type is wrapped in one first.
    if (v.hastype(tid_union))
        setitem(vnode, i, static_cast<const union_t&>(v));
    else
        setitem(vnode, i, union_t(v));
}

xword_t watpage_t::addlinkd(const pos_t& vnode)
{
    chknotbad(vnode);
    const xword_t old = degreeat(xtinode(vnode));
    tupleref(xtinode(vnode)).seteltat(edegree, rvalue_t(xword_t(old + 1)));
    // The result lets a caller keep a count of linked nodes: going from 1 to 2 answers 1, from 2
    // to 3 answers 0.
    return old == 1 ? 1 : 0;
}

// The node must have a link end to give up, which means a stored degree of at least 2.
xword_t watpage_t::sublinkd(const pos_t& vnode)
{
    chknotbad(vnode);
    const xword_t old = degreeat(xtinode(vnode));
    tupleref(xtinode(vnode)).seteltat(edegree, rvalue_t(xword_t(old - 1)));
    return old == 2 ? 1 : 0;
}

xword_t watpage_t::insertslots(const pos_t& vnode, xword_t n)
{
    if (isbad(vnode))
        return none;
    const xword_t old = slotsat(xtinode(vnode)).getcount();
    resizeslots(tupleref(xtinode(vnode)).getrefat(eslots), old + n);
    // The old count is also the index of the first new slot: adding 3 to 2 slots returns 2, and
    // the new ones are 2 to 4.
    return old;
}

xword_t watpage_t::insertedges(const pos_t& vnode, xword_t n)
{
    if (isbad(vnode))
        return none;
    const xword_t old = edgesat(xtinode(vnode)).getcount();
    // New edges are nil, so they add no targets and the degree can stay as it is.
    resizeedges(tupleref(xtinode(vnode)).getrefat(eedges), old + n);
    return old;
}

bool watpage_t::removeslots(const pos_t& vnode, xword_t first, xword_t n)
{
    if (isbad(vnode))
        return false;
    const xword_t have = slotsat(xtinode(vnode)).getcount();
    if (first >= have)
        return false;
    // Clamps the range to the slots that exist: with 5 slots, first 3 and n 10, two are removed.
    // Comparing with have - first avoids the overflow that first + n could cause.
    const xword_t k = std::min(have - first, n);
    variant_t& slots = tupleref(xtinode(vnode)).getrefat(eslots);
    if (k == have)
        slots.destroy();
    else
        slots.removeat(first, k);
    return true;
}

bool watpage_t::removeedges(const pos_t& vnode, xword_t first, xword_t n)
{
    if (isbad(vnode))
        return false;
    const xword_t have = edgesat(xtinode(vnode)).getcount();
    if (first >= have)
        return false;
    const xword_t k = std::min(have - first, n);
    // Equality is possible only when first is 0 and n covers all the edges.
    if (k == have)
        return false;
    vector_t& edges = tupleref(xtinode(vnode)).getrefat(eedges);
    // The degree is left unchanged, so links on removed edges must be taken off with sublinkd as
    // well, or getnsources goes on counting them as sources.
    edges.removeat(first, k, false);
    return true;
}

void watpage_t::swapitems(const pos_t& vnode, const pos_t& othervnode, watpage_t& otherpage)
{
    chknotbad(vnode);
    otherpage.chknotbad(othervnode);
    // Both sides are copied before either is written, because otherpage may be this same page and
    // the first write would otherwise replace slots still to be read. Both pages become dirty.
    variant_t mine = slotsat(xtinode(vnode));
    variant_t theirs = otherpage.slotsat(xtinode(othervnode));
    otherpage.tupleref(xtinode(othervnode)).seteltat(eslots, rvalue_t(mine));
    tupleref(xtinode(vnode)).seteltat(eslots, rvalue_t(theirs));
}

void watpage_t::copyitems(const pos_t& vnode, const pos_t& othervnode, const watpage_t& otherpage)
{
    chknotbad(vnode);
    otherpage.chknotbad(othervnode);
    // Taken as a copy because source and destination may be the same node. Name, edges and degree
    // are not transferred.
    const variant_t theirs = otherpage.slotsat(xtinode(othervnode));
    tupleref(xtinode(vnode)).seteltat(eslots, rvalue_t(theirs));
}

xword_t watpage_t::trackedges(const pos_t& vnode, xword_t& degree) const
{
    // Refuses a node that other nodes still link to, so the degree handed back counts outgoing
    // links only.
    if (getnsources(vnode) != 0)
        BRM_RAISE(err::already);
    degree = getdegree(vnode);
    return edgesat(xtinode(vnode)).getcount();
}

void watpage_t::validate()
{
    m_flags |= fvalid | fdirty;
}

void watpage_t::invalidate()
{
    // Capacity, page position and tally survive, so attachall can fill the page again. The page is
    // left dirty as well as not valid.
    vector_t::destroy();
    m_count = 0;
    m_flags = (m_flags & ~fvalid) | fdirty;
}

// Searches

pos_t watpage_t::findallocd(const pos_t& vnode) const
{
    if (isbad(vnode))
        return pos_t::nil();
    // The search includes vnode itself. To continue a scan, pass nextvnode of the last answer;
    // past the last place that position is bad and the answer is nil.
    for (xword_t i = xtinode(vnode); i < m_count; ++i)
        if (!isavail(i))
            return makevnode(xtipage(vnode), i);
    return pos_t::nil();
}

xword_t watpage_t::findedge(const pos_t& vnode, const pos_t& target, xint_t order) const
{
    if (isbad(vnode))
        return none;
    const vector_t& edges = edgesat(xtinode(vnode));
    for (xword_t i = 0; i < edges.getcount(); ++i) {
        const bias_t b = testvalues(srtorder_t(order), edges.geteltat(i), rvalue_t(target), tid_pos);
        // An nd result ends the whole search instead of skipping this edge, so later edges are not
        // tried.
        if (b.nd())
            break;
        if (b.eq())
            return i;
    }
    return none;
}

xword_t watpage_t::findslot(const pos_t& vnode, xword_t first, const rvalue_t& probe, xint_t order) const
{
    if (isbad(vnode))
        return none;
    const variant_t& slots = slotsat(xtinode(vnode));
    for (xword_t i = first; i < slots.getcount(); ++i) {
        // Slots of another type are passed over, so testvalues compares only values of the probe's
        // type. A search can be resumed by passing the last answer plus one as first; a first
        // beyond the end finds nothing.
        if (slots.gettypeof(i) != probe.gettypeid())
            continue;
        const bias_t b = testvalues(srtorder_t(order), slots.getvalueat(i), probe, probe.gettypeid());
        if (b.nd())
            break;
        if (b.eq())
            return i;
    }
    return none;
}

// Place management

pos_t watpage_t::attachall(const pos_t& availhead, xword_t& added)
{
    // This also catches a page of capacity 0, for which m_rank - 1 below would wrap around.
    if (m_count >= m_rank) {
        added = 0;
        return pos_t::nil();
    }
    if (!hasdata())
        create(0, m_rank - 1, tid_tuple);
    else
        setbounds(0, m_rank - 1);
    const xword_t ipage = getipage();
    for (xword_t i = m_count; i < m_rank; ++i) {
        vector_t edges(0, 0, tid_pos);
        // Each new place links to the next and the last one to the old head. With capacity 4,
        // count 2 and old head X, place 2 links to 3 and 3 to X; the call returns place 2 with
        // added 2.
        edges.seteltat(0, rvalue_t(i + 1 == m_rank ? availhead : makevnode(ipage, i + 1)));
        maketuple(tupleref(i), 0, string_t(), edges, variant_t());
    }
    added = m_rank - m_count;
    const pos_t head = makevnode(ipage, m_count);
    // Raised last, since the loop start, added and the new head are all worked out from the old
    // count.
    m_count = m_rank;
    return head;
}

bool watpage_t::attach(pos_t& vnode, const pos_t& availhead)
{
    chknotbad(vnode);
    const xword_t inode = xtinode(vnode);
    // Lowering the count is enough to retire the last place: its position becomes bad at once, and
    // attachall rebuilds the tuple before the place is used again. The available list is not
    // involved, so availhead stays the caller's head.
    if (islast(inode)) {
        m_count = inode;
        makedirty();
        vnode = pos_t::nil();
        return false;
    }
    vector_t edges(0, 0, tid_pos);
    edges.seteltat(0, rvalue_t(availhead));
    // The place now links to the old head, so the caller must make vnode its new head when this
    // returns true.
    maketuple(tupleref(inode), 0, string_t(), edges, variant_t());
    return true;
}

bool watpage_t::detach(const pos_t& vnode, xword_t nslots, xword_t nedges, pos_t& next)
{
    chknotbad(vnode);
    const xword_t inode = xtinode(vnode);
    // Must be read before maketuple replaces the edges, or the rest of the free chain would be
    // lost. The place has to be a free one, as edge 0 is taken to be the chain link.
    next = static_cast<const pos_t&>(edgesat(inode).geteltat(0));
    // The maximum keeps the upper bound from wrapping when nedges is 0: both 0 and 1 give the
    // bounds 0 to 0.
    vector_t edges(0, std::max<xword_t>(1, nedges) - 1, tid_pos);
    variant_t slots;
    resizeslots(slots, nslots);
    maketuple(tupleref(inode), 1, string_t(), edges, slots);
    return true;
}

// The page packet

bool watpage_t::packvalue(const rvalue_t& v, packetbuf_t& pb)
{
    // The type id goes ahead of the value so that unpackvalue can check it before reading on.
    const xword_t tid = v.gettypeid();
    return pb.packfrom(rvalue_t(tid), true) && pb.packfrom(v, true);
}

bool watpage_t::packtup(xword_t inode, packetbuf_t& pb) const
{
    const tuple_t& t = tupleat(inode);
    for (xword_t e = 0; e < nelements; ++e)
        if (!packvalue(t.geteltat(e), pb))
            return false;
    return true;
}

bool watpage_t::packinto(packetbuf_t& pb) const
{
    // The order must match the header read in unpackfrom. Only places below the count follow, so a
    // tuple retired by attach is not stored.
    const rvalue_t head[] = {m_count, m_flags, m_tally};
    if (!pb.packfrom(head, xword_t(std::size(head)), true))
        return false;
    for (xword_t i = 0; i < m_count; ++i)
        if (!packtup(i, pb))
            return false;
    return true;
}

bool watpage_t::unpackvalue(typeid_t tid, const packetbuf_t& pb, xword_t& pos, union_t& v)
{
    xword_t stored = 0;
    // The stored id must match before the union is created, so bytes of one type are not read as
    // another. Each successful read moves pos on to the next value.
    if (!pb.unpackinto(lvalue_t(stored), pos) || stored != xword_t(tid))
        return false;
    v.create(tid);
    return pb.unpackinto(v.grabvalue(), pos);
}

bool watpage_t::unpacktup(xword_t inode, const packetbuf_t& pb, xword_t& pos)
{
    // All four elements are read into locals and checked first, so a refused record leaves its
    // place unwritten.
    union_t v[nelements];
    for (xword_t e = 0; e < nelements; ++e)
        if (!unpackvalue(nodetids[e], pb, pos, v[e]))
            return false;
    const xword_t degree = plainword(v[edegree].getvalue());
    const vector_t& edges = v[eedges].getvalue();
    const variant_t& slots = v[eslots].getvalue();
    // The code casts edges to pos_t and counts them from 0, so both must hold here. An empty
    // vector passes this test.
    if (edges.hasdata() && (edges.gettypeid() != tid_pos || edges.getlbound() != 0))
        return false;
    // Counts targets for the degree test below: a stored degree of 3 allows 2 link ends, so 2
    // targets pass and 3 are refused.
    xword_t targets = 0;
    for (xword_t i = 0; i < edges.getcount(); ++i)
        if (static_cast<const pos_t&>(edges.geteltat(i)).isnotnil())
            ++targets;
    // A free place holds only its link to the next; a node's link ends are
    // at least its targets.
    if (degree == 0 ? edges.getcount() != 1 || slots.getcount() != 0 : degree - 1 < targets)
        return false;
    maketuple(tupleref(inode), degree, static_cast<const string_t&>(v[ename].getvalue()), edges, slots);
    return true;
}

bool watpage_t::unpackfrom(const packetbuf_t& pb)
{
    xword_t n = 0, flags = 0, tally = 0;
    const lvalue_t head[] = {n, flags, tally};
    xword_t pos = 0;
    // The header goes into locals, so one that cannot be read or exceeds the capacity leaves the
    // page unchanged.
    if (!pb.unpackinto(head, xword_t(std::size(head)), pos, false) || n > m_rank)
        return false;
    m_flags = flags;
    m_tally = tally;
    vector_t::destroy();
    // The count stays 0 until every record has been accepted, so after a failure part way no node
    // position on this page is valid.
    m_count = 0;
    if (n != 0) {
        create(0, n - 1, tid_tuple);
        for (xword_t i = 0; i < n; ++i)
            if (!unpacktup(i, pb, pos))
                return false;
    }
    m_count = n;
    // A page with nodes ends up dirty whatever flags the packet held, until makeclean is called;
    // an empty page keeps the stored flags.
    if (n != 0)
        makedirty();
    return true;
}

} // namespace brm
