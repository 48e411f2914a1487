// podwtl.node: the page graph's nodes: allocation and release, names, slots,
// edges and links, and the walks. Every operation works in the current
// version and reserves, before it starts, the pages it will touch.
#include "brumel/db/poddbs.db.h"
#include "brumel/db/podwtl.h"

namespace brm {

// Pages reserved per step.
namespace {
// Serves node requests on the page graph by finding a node's page through the current version's
// directory, loading it into the cache and letting the page do the work. Edits run inside
// changing, which refuses when the graph cannot be changed and marks the metadata dirty
// afterwards. The directory keeps the head of a list of free nodes and the counts navail, ntotal
// and nlinkd, which allocation, release and linking must keep in step. A step reserves through
// initassign as many pages as it uses together, and the longer loops reserve and load again on
// each turn.
constexpr xword_t onepage = 1;
// A cut uses two pages at once: the one with the edge and the one with its target.
constexpr xword_t cutstep = 2;
constexpr xword_t linkstep = 3;
constexpr xword_t chainstep = 4;
} // namespace

// ---------------------------------------------------------------- pages

watpage_t& wattle_t::loadpage(const pos_t& vpage, bool fresh)
{
    watdir_t& d = getcurdref();
    watpage_t& page = m_cache.assign(vpage, fresh, getdbs(), d, m_written.retired);
    // A fresh page comes back unvalidated, since nothing stored is to be read; expand validates it
    // after filling it. Otherwise the directory reads the page unless the cached copy is already
    // valid. The code after a failed read relies on bailout not returning.
    if (fresh || page.isvalid())
        return page;
    if (!d.readpage(page, getdbs()))
        bailout();
    // A page only read stays clean: it is not written again.
    page.validate();
    page.makeclean();
    return page;
}

watpage_t& wattle_t::loadnodepage(const pos_t& vnode)
{
    // No reservation is made here, so the caller's initassign must already have counted this page.
    return loadpage(watdir_t::makevpage(getverid(), watpage_t::xtipage(vnode)), false);
}

bool wattle_t::ismapped(xword_t ipage) const
{
    const watdir_t& d = getcurd();
    if (ipage >= d.getnpages())
        return false;
    // The chain is checked when read: inside the page count, no cycle.
    xword_t steps = 0;
    // Free pages form a chain through their directory elements, ended by 0. With head 5, element 5
    // holding 2 and element 2 holding 0, pages 5 and 2 are unmapped and the other pages below the
    // count are mapped. Page 0 cannot be on the chain, because 0 ends it.
    for (xword_t at = d.getfreehead(); at != 0 && steps < d.getnpages(); ++steps) {
        if (at == ipage)
            return false;
        const ucard_t& next = d.geteltat(at);
        at = xword_t(next);
    }
    return true;
}

// ---------------------------------------------------------------- checks

bool wattle_t::isallocd(const pospos_t& node)
{
    if (!isopened() || node.isnil())
        return false;
    const pos_t vpage = xtvpage(node);
    const pos_t vnode = xtvnode(node);
    // The handle carries a page position and a node position. Both must name the same page, and
    // that page must be in range and off the free chain before it is loaded, so a stale handle to
    // an unmapped page gives false instead of a read.
    if (watpage_t::xtipage(vnode) != watdir_t::xtipage(vpage) || !getcurd().isvalid(vpage) ||
        !ismapped(watdir_t::xtipage(vpage)))
        return false;
    initassign(onepage);
    return loadpage(vpage, false).isallocd(vnode);
}

void wattle_t::chkisallocd(const pospos_t& node)
{
    // isallocd makes a reservation of its own, so this check belongs before the caller's
    // initassign, not between it and the use of a loaded page.
    if (!isallocd(node))
        BRM_RAISE(err::nodekind);
}

template <class F>
bool wattle_t::changing(F f)
{
    // False means f did not run. Callers that return something else preset it for that case:
    // nocount for the inserts, false for the removals, the starting node for allocchain. True says
    // that f ran, not that it found anything to change.
    if (!canchange())
        return false;
    f();
    m_written.metadirty = true;
    return true;
}

// A page's answer about an allocated node; 0 for any other.
#define BRM_WTL_QUERY(name)                                                                                      \
    xword_t wattle_t::name(const pospos_t& node)                                                                \
    {                                                                                                            \
        if (!isallocd(node))                                                                                     \
            return 0;                                                                                            \
        initassign(onepage);                                                                                     \
        return pageof(node).name(xtvnode(node));                                                                 \
    }
// Because 0 also stands for an unallocated node, a caller that must tell it from a node with
// nothing to count has to ask isallocd. getnodecount uses the 0 to refuse an edge on such a node.
BRM_WTL_QUERY(getnedges)
BRM_WTL_QUERY(getnslots)
BRM_WTL_QUERY(getdegree)
BRM_WTL_QUERY(getntargets)
BRM_WTL_QUERY(getnsources)
#undef BRM_WTL_QUERY

bool wattle_t::isloose(const pospos_t& node)
{
    if (!isallocd(node))
        return false;
    initassign(onepage);
    return pageof(node).isloose(xtvnode(node));
}

string_t wattle_t::getnodename(const pospos_t& node)
{
    if (!isallocd(node))
        return string_t();
    initassign(onepage);
    return pageof(node).getname(xtvnode(node));
}

bool wattle_t::haslink(const pospos_t& node, xword_t edge, const pospos_t& node2)
{
    if (!isallocd(node) || !isallocd(node2))
        return false;
    initassign(onepage);
    const watpage_t& page = pageof(node);
    // hasedge comes first so that getlink is not asked for an edge the node lacks. An empty edge
    // gives false, since node2 is known to be allocated.
    return page.hasedge(xtvnode(node), edge) && page.getlink(xtvnode(node), edge) == xtvnode(node2);
}

// ---------------------------------------------------------------- node data

bool wattle_t::setnodename(const pospos_t& node, const string_t& name)
{
    chkisallocd(node);
    return changing([&] {
        initassign(onepage);
        pageof(node).setname(xtvnode(node), name);
    });
}

bool wattle_t::getitem(const pospos_t& node, xword_t slot, union_t& item)
{
    chkisallocd(node);
    initassign(onepage);
    const watpage_t& page = pageof(node);
    // A slot the node lacks gives false and leaves item as it was.
    if (!page.hasslot(xtvnode(node), slot))
        return false;
    item = page.getitem(xtvnode(node), slot);
    return true;
}

bool wattle_t::getvalue(const pospos_t& node, xword_t slot, const lvalue_t& target)
{
    chkisallocd(node);
    initassign(onepage);
    const watpage_t& page = pageof(node);
    if (!page.hasslot(xtvnode(node), slot))
        return false;
    page.getvalue(xtvnode(node), slot, target);
    return true;
}

bool wattle_t::setitem(const pospos_t& node, xword_t slot, const union_t& item)
{
    chkisallocd(node);
    return changing([&] {
        initassign(onepage);
        pageof(node).setitem(xtvnode(node), slot, item);
    });
}

bool wattle_t::setvalue(const pospos_t& node, xword_t slot, const rvalue_t& v)
{
    chkisallocd(node);
    return changing([&] {
        initassign(onepage);
        pageof(node).setvalue(xtvnode(node), slot, v);
    });
}

xword_t wattle_t::insertslots(const pospos_t& node, xword_t n)
{
    chkisallocd(node);
    xword_t old = nocount;
    changing([&] {
        initassign(onepage);
        old = pageof(node).insertslots(xtvnode(node), n);
    });
    return old;
}

xword_t wattle_t::insertedges(const pospos_t& node, xword_t n)
{
    chkisallocd(node);
    xword_t old = nocount;
    changing([&] {
        initassign(onepage);
        old = pageof(node).insertedges(xtvnode(node), n);
    });
    return old;
}

bool wattle_t::removeslots(const pospos_t& node, xword_t first, xword_t n)
{
    chkisallocd(node);
    // False covers both a graph that cannot be changed and a refusal by the page.
    bool ok = false;
    changing([&] {
        initassign(onepage);
        ok = pageof(node).removeslots(xtvnode(node), first, n);
    });
    return ok;
}

bool wattle_t::removeedges(const pospos_t& node, xword_t first, xword_t n)
{
    chkisallocd(node);
    bool ok = false;
    changing([&] {
        initassign(onepage);
        ok = pageof(node).removeedges(xtvnode(node), first, n);
    });
    return ok;
}

xword_t wattle_t::findslot(const pospos_t& node, xword_t first, const rvalue_t& probe)
{
    chkisallocd(node);
    initassign(onepage);
    return pageof(node).findslot(xtvnode(node), first, probe, so_ascending);
}

xword_t wattle_t::findedge(const pospos_t& node, const pos_t& target)
{
    chkisallocd(node);
    initassign(onepage);
    return pageof(node).findedge(xtvnode(node), target, so_ascending);
}

bool wattle_t::getlink(const pospos_t& node, xword_t edge, pos_t& target)
{
    chkisallocd(node);
    initassign(onepage);
    const watpage_t& page = pageof(node);
    // False means there is no such edge, and target is left alone. An edge that exists but is not
    // linked gives true with a nil target; freenode with an edge depends on this difference.
    if (!page.hasedge(xtvnode(node), edge))
        return false;
    target = page.getlink(xtvnode(node), edge);
    return true;
}

pospos_t wattle_t::peep(const pospos_t& node, xword_t edge)
{
    chkisallocd(node);
    initassign(onepage);
    // The edge is not tested here, so the caller must know that it exists, as getnodecount does by
    // comparing getnedges before each call. A nil link has no page to look up and is turned into
    // the nil node before addressof.
    const pos_t target = pageof(node).getlink(xtvnode(node), edge);
    return target.isnil() ? nilnode() : addressof(target);
}

xword_t wattle_t::getidofnode(const pospos_t& node)
{
    chkisallocd(node);
    initassign(onepage);
    return pageof(node).getidof(xtvnode(node));
}

pospos_t wattle_t::getnodebyid(xword_t id)
{
    if (!isopened() || id == 0xFFFFFFFFu)
        return nilnode();
    const xword_t npages = getcurd().getnpages();
    for (xword_t p = 0; p < npages; ++p) {
        if (!ismapped(p))
            continue;
        initassign(onepage);
        const watpage_t& page = loadpage(watdir_t::makevpage(getverid(), p), false);
        // Unsigned subtraction tests both ends of the page's id range at once. With tally 100 and
        // count 20, id 105 gives 5 and is node 5 of the page; id 90 wraps to 4294967286, fails the
        // test, and the search goes on.
        if (id - page.gettally() < page.getcount())
            return addressof(watpage_t::makevnode(p, id - page.gettally()));
    }
    return nilnode();
}

bool wattle_t::crossdata(const pospos_t& node, wattle_t& other, const pospos_t& node2, bool swap)
{
    chkisallocd(node);
    other.chkisallocd(node2);
    // A swap writes to both graphs, so the other must be changeable too, and it is marked dirty
    // below. A copy marks only this graph, through changing.
    if (swap && !other.canchange())
        return false;
    return changing([&] {
        // Two pages of this graph, or one in each.
        const bool same = &other == this;
        initassign(same ? 2 : 1);
        if (!same)
            other.initassign(1);
        watpage_t& page = pageof(node);
        watpage_t& page2 = other.pageof(node2);
        if (swap)
            page.swapitems(xtvnode(node), xtvnode(node2), page2);
        else
            page.copyitems(xtvnode(node), xtvnode(node2), page2);
        other.m_written.metadirty = other.m_written.metadirty || swap;
    });
}

bool wattle_t::swapdata(const pospos_t& node, wattle_t& other, const pospos_t& node2)
{
    return crossdata(node, other, node2, true);
}

bool wattle_t::copydata(const pospos_t& node, wattle_t& other, const pospos_t& node2)
{
    return crossdata(node, other, node2, false);
}

// ---------------------------------------------------------------- links

void wattle_t::disconnect(watpage_t& page, const pos_t& v, xword_t edge)
{
    // An edge with no link returns at once, so cutting twice does not lower the counts twice. The
    // target is read before the edge is cleared, because its page has to be updated as well.
    const pos_t target = page.getlink(v, edge);
    if (target.isnil())
        return;
    watpage_t& page2 = loadnodepage(target);
    // Each end reports how much the linked count falls by, and the sum leaves nlinkd. If one end
    // gives 1 and the other 0, nlinkd drops by 1.
    xword_t loosened = page.sublinkd(v);
    loosened += page2.sublinkd(target);
    getinforef().nlinkd -= loosened;
    page.setlink(v, edge, pos_t::nil());
}

void wattle_t::connect(watpage_t& page, const pos_t& v, xword_t edge, watpage_t& page2, const pos_t& target)
{
    // The old link goes first, so that its target stops being counted before the edge is
    // overwritten. With a nil target this is a plain cut.
    disconnect(page, v, edge);
    if (!target.isnil()) {
        xword_t linked = page.addlinkd(v);
        linked += page2.addlinkd(target);
        getinforef().nlinkd += linked;
    }
    page.setlink(v, edge, target);
}

bool wattle_t::link(const pospos_t& node, xword_t edge, const pospos_t& node2)
{
    chkisallocd(node);
    chkisallocd(node2);
    return changing([&] {
        // The node's page, the target's, and the old target's for the cut.
        initassign(linkstep);
        watpage_t& page = pageof(node);
        // connect does not test the edge itself, so it is tested here, before any link or count is
        // altered.
        page.chkhasedge(xtvnode(node), edge);
        connect(page, xtvnode(node), edge, pageof(node2), xtvnode(node2));
    });
}

bool wattle_t::link(const pospos_t& node, xword_t edge, const pospos_t& node2, xword_t edge2)
{
    chkisallocd(node);
    chkisallocd(node2);
    initassign(onepage);
    // The new link goes to where node2's edge points, not to node2. If that edge is unlinked, the
    // node's edge is cut to match.
    const pos_t target = pageof(node2).getlink(xtvnode(node2), edge2);
    if (target.isnil())
        return sink(node, edge);
    return link(node, edge, addressof(target));
}

bool wattle_t::sink(const pospos_t& node, xword_t edge)
{
    chkisallocd(node);
    return changing([&] {
        if (edge != alledges) {
            initassign(cutstep);
            disconnect(pageof(node), xtvnode(node), edge);
            return;
        }
        initassign(onepage);
        // Cutting clears links but removes no edges, so the count can be read once. Each target
        // may lie on a different page, hence a new reservation per edge.
        const xword_t n = pageof(node).getnedges(xtvnode(node));
        for (xword_t i = 0; i < n; ++i) {
            initassign(cutstep);
            disconnect(pageof(node), xtvnode(node), i);
        }
    });
}

bool wattle_t::source(const pospos_t& node)
{
    chkisallocd(node);
    const pos_t me = xtvnode(node);
    return changing([&] {
        // Links are found from the end that holds them, so cutting those into a node means
        // scanning the edges of each allocated node on each mapped page of the current version.
        // The cost grows with the graph, not with the number of links found.
        const xword_t npages = getcurd().getnpages();
        for (xword_t p = 0; p < npages; ++p) {
            if (!ismapped(p))
                continue;
            const pos_t vpage = watdir_t::makevpage(getverid(), p);
            initassign(onepage);
            const xword_t count = loadpage(vpage, false).getcount();
            for (xword_t i = 0; i < count; ++i) {
                const pos_t v = watpage_t::makevnode(p, i);
                initassign(onepage);
                if (!loadpage(vpage, false).isallocd(v))
                    continue;
                for (xword_t e = 0;; ++e) {
                    // The page is reserved and loaded again for each edge, because a cut also
                    // brings in the target's page.
                    initassign(cutstep);
                    watpage_t& page = loadpage(vpage, false);
                    if (e >= page.getnedges(v))
                        break;
                    if (page.getlink(v, e) == me)
                        disconnect(page, v, e);
                }
            }
        }
    });
}

bool wattle_t::loose(const pospos_t& node)
{
    // source fails when the graph cannot be changed, and sink is then not tried.
    return source(node) && sink(node, alledges);
}

// ---------------------------------------------------------------- allocation

pos_t wattle_t::allocvpage()
{
    return getcurdref().map(getdbs());
}

void wattle_t::expand()
{
    const pos_t vpage = allocvpage();
    if (vpage.isnil())
        bailout();
    watdir_t& d = getcurdref();
    watpage_t& page = loadpage(vpage, true);
    xword_t added = 0;
    // attachall is given the current free list head and returns the new one, so the page's nodes
    // are chained in front of the existing list. Head, navail and ntotal must change together.
    const pos_t head = page.attachall(d.getavail(), added);
    page.validate();
    d.setavail(head);
    d.getinforef().navail += added;
    d.getinforef().ntotal += added;
}

void wattle_t::expand(xword_t n)
{
    // Rounds up to whole pages: with 8 nodes per page, 17 nodes give 2 full pages plus 1, so 3.
    // Testing the remainder avoids the overflow that adding to n before dividing could cause.
    const xword_t pages = n / getrank() + (n % getrank() != 0 ? 1 : 0);
    for (xword_t i = 0; i < pages; ++i) {
        initassign(onepage);
        expand();
    }
}

xword_t wattle_t::compactify()
{
    xword_t total = 0;
    const xword_t npages = getcurd().getnpages();
    for (xword_t p = 0; p < npages; ++p) {
        if (!ismapped(p))
            continue;
        initassign(onepage);
        watdir_t& d = getcurdref();
        xword_t added = 0;
        // Puts back on the free list nodes that are in neither use nor the list, such as those
        // release took out of ntotal. That is why the sum is added to ntotal as well as to navail.
        const pos_t head = loadpage(watdir_t::makevpage(getverid(), p), false).attachall(d.getavail(), added);
        // When nothing was added, the stored head stays as it is.
        if (added != 0)
            d.setavail(head);
        total += added;
    }
    getinforef().navail += total;
    getinforef().ntotal += total;
    return total;
}

pos_t wattle_t::allocvnode(xword_t nedges, xword_t nslots)
{
    watpage_t* page = nullptr;
    return allocvnode(nedges, nslots, page);
}

pos_t wattle_t::allocvnode(xword_t nedges, xword_t nslots, watpage_t*& page)
{
    // An empty free list is refilled by one page first. Callers therefore reserve two pages: the
    // new one and the node's.
    if (getinfo().navail == 0)
        expand();
    watdir_t& d = getcurdref();
    const pos_t v = d.getavail();
    pos_t next;
    page = &loadnodepage(v);
    // Takes the node off the head of the list; detach hands back its successor, which becomes the
    // new head. A request for 0 edges still makes a node with 1.
    page->detach(v, nslots, std::max<xword_t>(1, nedges), next);
    d.setavail(next);
    --d.getinforef().navail;
    return v;
}

pospos_t wattle_t::allocnode(xword_t nedges, xword_t nslots)
{
    chkisopened();
    pospos_t made;
    if (nedges == 0)
        return made;
    changing([&] {
        initassign(cutstep);
        made = addressof(allocvnode(nedges, nslots));
    });
    return made;
}

pospos_t wattle_t::allocnode(const rvalue_t& value, xword_t slot, xword_t nedges, xword_t nslots)
{
    chkisopened();
    pospos_t made;
    // The slot must lie inside the new node: slot 3 needs at least 4 slots. Otherwise nothing is
    // allocated.
    if (nedges == 0 || slot >= nslots)
        return made;
    changing([&] {
        initassign(cutstep);
        watpage_t* page = nullptr;
        const pos_t v = allocvnode(nedges, nslots, page);
        page->setvalue(v, slot, value);
        made = addressof(v);
    });
    return made;
}

pospos_t wattle_t::allocnodes(const pospos_t& node, xword_t edge, xword_t count, bool backward)
{
    return allocchain(nullptr, 0, node, edge, count, backward);
}

pospos_t wattle_t::allocnodes(const rvalue_t& value, xword_t slot, const pospos_t& node, xword_t edge,
                              xword_t count, bool backward)
{
    return allocchain(&value, slot, node, edge, count, backward);
}

pospos_t wattle_t::allocchain(const rvalue_t* value, xword_t slot, const pospos_t& node, xword_t edge,
                              xword_t count, bool backward)
{
    chkisopened();
    chkisallocd(node);
    pospos_t last = node;
    changing([&] {
        initassign(onepage);
        const watpage_t& first = pageof(node);
        // New nodes copy the edge and slot counts of the starting node, so the same edge number
        // serves along the whole chain.
        const xword_t e = first.getnedges(xtvnode(node));
        const xword_t s = first.getnslots(xtvnode(node));
        pos_t prev = xtvnode(node);
        for (xword_t k = 0; k < count; ++k) {
            // A new page, the new node's, the previous node's, and the
            // old target's for the cut.
            initassign(chainstep);
            watpage_t& pprev = loadnodepage(prev);
            watpage_t* pv = nullptr;
            const pos_t v = allocvnode(e, s, pv);
            if (value != nullptr)
                pv->setvalue(v, slot, *value);
            // With count 3, forward gives node to n1 to n2 to n3, replacing the link node had on
            // that edge. Backward gives n3 to n2 to n1 to node and leaves node's own edges alone.
            // Either way n3 is returned.
            if (backward)
                connect(*pv, v, edge, pprev, prev);
            else
                connect(pprev, prev, edge, *pv, v);
            prev = v;
        }
        last = addressof(prev);
    });
    return last;
}

// ---------------------------------------------------------------- release

bool wattle_t::freevpage(const pos_t& vpage)
{
    if (!getcurdref().unmap(vpage, getdbs(), m_written.retired))
        return false;
    // The cached copy goes once the mapping is gone, so that it cannot be served for a page the
    // directory no longer maps.
    m_cache.drop(vpage);
    return true;
}

bool wattle_t::release(watpage_t& page, pos_t& v)
{
    watdir_t& d = getcurdref();
    // attach takes v by reference, so the position is kept for use as the new list head.
    const pos_t at = v;
    // If attach accepts, the node heads the free list and ntotal is unchanged. If it declines, the
    // node leaves ntotal, and a page left empty is unmapped. True is returned only when the page
    // is gone, after which the caller must not touch it.
    if (page.attach(v, d.getavail())) {
        d.setavail(at);
        ++d.getinforef().navail;
        return false;
    }
    --d.getinforef().ntotal;
    if (!page.isempty())
        return false;
    return freevpage(page.getvpage());
}

void wattle_t::freevnode(pos_t& v, bool cut)
{
    if (cut) {
        initassign(onepage);
        xword_t degree = 0;
        const xword_t nedges = loadnodepage(v).trackedges(v, degree);
        // With degree 0 there is nothing to cut, and the loop with its page loads is skipped. Only
        // the node's own edges are cut; links held by other nodes are left as they are.
        if (degree != 0)
            for (xword_t i = 0; i < nedges; ++i) {
                initassign(cutstep);
                disconnect(loadnodepage(v), v, i);
            }
    }
    initassign(onepage);
    release(loadnodepage(v), v);
    v = pos_t::nil();
}

bool wattle_t::freenode(pospos_t& node)
{
    if (node.isnil() || !canchange())
        return false;
    pos_t v = xtvnode(node);
    if (!getcurd().isvalid(xtvpage(node)) || watpage_t::xtipage(v) != watdir_t::xtipage(xtvpage(node)) ||
        !ismapped(watdir_t::xtipage(xtvpage(node))))
        BRM_RAISE(err::nodekind);
    freevnode(v, true);
    m_written.metadirty = true;
    node = nilnode();
    return true;
}

pospos_t wattle_t::freenode(pospos_t& node, xword_t edge)
{
    if (node.isnil() || !canchange())
        return nilnode();
    chkisallocd(node);
    pos_t target;
    // The target is read before the node is freed, since the cut clears it. If the edge does not
    // exist, the node is not freed and keeps its handle; if it exists unlinked, the node is freed
    // and nil is returned.
    if (!getlink(node, edge, target))
        return nilnode();
    freenode(node);
    return target.isnil() ? nilnode() : addressof(target);
}

xword_t wattle_t::freenodes(pospos_t& node, xword_t edge, xword_t count)
{
    chkisallocd(node);
    xword_t freed = 0;
    if (!canchange())
        return freed;
    pos_t cur = xtvnode(node);
    while (freed < count && !cur.isnil()) {
        initassign(onepage);
        const watpage_t& page = loadnodepage(cur);
        // The next node is read before freevnode clears the link. A node without this edge is
        // still freed and ends the chain. For A to B to C with count 2, A and B go, C stays, and 2
        // is returned.
        const pos_t next = page.hasedge(cur, edge) ? page.getlink(cur, edge) : pos_t::nil();
        freevnode(cur, true);
        ++freed;
        cur = next;
    }
    m_written.metadirty = true;
    node = nilnode();
    return freed;
}

bool wattle_t::freeall()
{
    return changing([&] {
        for (xword_t p = getcurd().getnpages(); p-- > 0;) {
            if (!ismapped(p))
                continue;
            const pos_t vpage = watdir_t::makevpage(getverid(), p);
            initassign(onepage);
            // Links are not followed here, so one reserved page is enough for all the nodes on it.
            watpage_t& page = loadpage(vpage, false);
            for (xword_t i = page.getcount(); i-- > 0;) {
                pos_t v = watpage_t::makevnode(p, i);
                // True from release means the page was unmapped and dropped from the cache, so the
                // loop must leave it at once.
                if (page.isallocd(v) && release(page, v))
                    break;
            }
        }
        // No node is left to hold a link.
        getinforef().nlinkd = 0;
    });
}

bool wattle_t::setcapacity(xword_t n, bool compact)
{
    return changing([&] {
        // Capacity only grows here; a total already at n is left alone and still counts as
        // success.
        xword_t t = getinfo().ntotal;
        if (t >= n)
            return;
        if (compact) {
            t += compactify();
            if (t >= n)
                return;
        }
        // With n 100 and a total of 60, a compactify that recovers 15 leaves 25 to add; at 8 nodes
        // per page that is 4 pages.
        expand(n - t);
    });
}

// ---------------------------------------------------------------- walks

pospos_t wattle_t::findpick(const pos_t& from)
{
    const xword_t npages = getcurd().getnpages();
    xword_t i = watpage_t::xtinode(from);
    // The starting index applies to the first page alone; later pages are searched from node 0.
    for (xword_t p = watpage_t::xtipage(from); p < npages; ++p, i = 0) {
        if (!ismapped(p))
            continue;
        initassign(onepage);
        const pos_t hit = loadpage(watdir_t::makevpage(getverid(), p), false).findallocd(watpage_t::makevnode(p, i));
        if (!hit.isnil())
            return addressof(hit);
    }
    return nilnode();
}

pospos_t wattle_t::pickfirst()
{
    return isopened() ? findpick(watpage_t::makevnode(0, 0)) : nilnode();
}

pospos_t wattle_t::pickafter(const pospos_t& node)
{
    chkisallocd(node);
    // The search starts one past the node, which must still be allocated. A caller that frees
    // nodes while walking has to fetch the next one before freeing.
    return findpick(watpage_t::nextvnode(xtvnode(node)));
}

xword_t wattle_t::getnodecount(const pospos_t& from, const pospos_t& to, const pospos_t& stop, xword_t edge,
                               xword_t count)
{
    if (count == 0 || !isallocd(from) || !isallocd(to) || getnedges(from) <= edge)
        return 0;
    if (count == 1 || from == to)
        return 1;
    // Tested after from == to, so a walk that begins at its goal counts 1 even if that node is
    // also stop.
    if (from == stop)
        return 0;
    pospos_t cur = peep(from, edge);
    xword_t n = 2;
    // isallocd and the edge test come before peep, which raises on an unallocated node. Coming
    // back to from ends a walk round a cycle.
    while (n < count && cur != from && cur != to && cur != stop && isallocd(cur) && getnedges(cur) > edge) {
        cur = peep(cur, edge);
        ++n;
    }
    // Counts both ends: A to B to C with count 10 gives 3. Reaching count ends the walk with that
    // number, whether or not to was met, so count 2 gives 2 there. Stopping earlier anywhere but
    // at to gives 0.
    return n < count && cur != to ? 0 : n;
}

} // namespace brm
