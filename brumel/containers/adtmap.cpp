// adtmap: paged ordered maps: creation, the node table and its free list,
// insertion and removal with their rebalancing on the way down, whole-map
// copies, the structure check and the map's serialized form (see the
// tables in adtmap.h). The searches, cursors and walks are in
// adtmap.srch.cpp.
#include "brumel/containers/adtmap.h"

#include "brumel/core/adtpkt.h"

#include <algorithm>
#include <utility>

namespace brm {

namespace {

// Keeps an ordered map as a tree of pages: the root is a member, the pages below it sit in
// m_table, and a vnode's offset is the table index. A change by key goes down from the root in one
// pass, dividing full children or refilling sparse ones before stepping into them, so the leaf
// step need not climb back. Rebalancing collects three sibling pages, or the root alone, in the
// scratch page m_gb, works out how many pages the tuples need and deals them out again. The
// context carried down remembers the separator that stands for the leaf's first key. Leaves are
// chained through their prev and next words, and freed table slots reuse the next word for the
// free list.
bool putword(packetbuf_t& pb, xword_t w) { return pb.packfrom(rvalue_t(w), true); }

bool getword(const packetbuf_t& pb, xword_t& pos, xword_t& w) { return pb.unpackinto(lvalue_t(w), pos); }

// The smallest page form: vnode and five words.
constexpr ucard_t minpage = 28;

// No sound map is deeper: every page below the root has at least four
// children, so 2^32 node indexes give well under this many levels.
constexpr xword_t maxlevels = 48;

// The most pages one redistribution fills.
constexpr xword_t maxgather = 4;

} // namespace

// Construction and whole-map operations

map_t::map_t(const map_t& o)
    : vector_t(o), m_table(o.m_table), m_hdr(o.m_hdr), m_name(o.m_name), m_root(o.m_root), m_gb(o.m_gb)
{
}

map_t::map_t(srtorder_t srtorder, seqorder_t seqorder, xword_t order)
{
    // Fails for an order outside defrank to maxrank or a zero sort order; an order of 0 is taken
    // as defrank.
    if (!createmap(srtorder, seqorder, order))
        BRM_RAISE(err::failed);
}

map_t::map_t(const string_t& name, srtorder_t srtorder, seqorder_t seqorder, xword_t order) : m_name(name)
{
    if (!createmap(srtorder, seqorder, order))
        BRM_RAISE(err::failed);
}

map_t::~map_t() { dropindex(); }

map_t& map_t::operator=(const map_t& o)
{
    if (this == &o)
        return *this;
    // The index is dropped before the pages are replaced, as in the other members that restructure
    // the map; the new one is not copied from o.
    dropindex();
    m_table = o.m_table;
    m_hdr = o.m_hdr;
    m_name = o.m_name;
    m_root = o.m_root;
    m_gb = o.m_gb;
    return *this;
}

const map_t& map_t::sample()
{
    static const map_t s;
    return s;
}

// The name alone decides: maps with different entries but one name compare equal, which is also
// why clonemap and copymap refuse a source of the same name.
bias_t map_t::comparewith(const map_t& o) const { return m_name.comparewith(o.m_name); }

seqorder_t map_t::getseqorder() const
{
    // The two attribute bits are exclusive; with neither set a key holds a single value.
    if (getattribute(at_newfirst))
        return sq_newfirst;
    return getattribute(at_newlast) ? sq_newlast : sq_single;
}

void map_t::setattribute(xword_t mask, bool on)
{
    m_hdr.attributes = on ? (m_hdr.attributes | mask) : (m_hdr.attributes & ~mask);
}

bool map_t::createmap(srtorder_t srtorder, seqorder_t seqorder, xword_t order)
{
    if (order == 0)
        order = defrank;
    // A map that already has data is refused, so recreatemap has to purge first.
    if (order < defrank || order > maxrank || srtorder == 0 || hasdata())
        return false;
    m_hdr.attributes = 0;
    setattribute(at_ascending, srtorder != so_descending);
    setattribute(at_newfirst, seqorder == sq_newfirst);
    // Any sequence order other than sq_single and sq_newfirst is stored as newest last.
    setattribute(at_newlast, seqorder != sq_single && seqorder != sq_newfirst);
    m_table.clear();
    m_table.resize(tableslots);
    m_root.setrank(order);
    m_root.setrootleaf(true, true);
    // Index 0 belongs to the root, which lives outside the table. That is why nodecount starts at
    // 1 and why a link word of 0 can mean no neighbour.
    m_root.setvnode(mapnode_t::makevnode(0, 0));
    m_root.validate();
    // The scratch page gets one rank more than the others and the root flag; chkpages insists on
    // both.
    m_gb.setrank(order + 1);
    m_gb.setroot(true);
    m_hdr.nodecount = 1;
    m_hdr.order = order;
    return true;
}

bool map_t::recreatemap(srtorder_t srtorder, seqorder_t seqorder, xword_t order)
{
    // The purge comes before the order is looked at, so a refused order leaves the map purged.
    if (hasdata())
        purgemap();
    return createmap(srtorder, seqorder, order);
}

void map_t::resetstate()
{
    dropindex();
    // The name is not touched: a map reset after a failed read keeps it.
    m_hdr = maphdr_t();
    m_root.invalidate();
    m_table.clear();
}

bool map_t::clonemap(const map_t& other)
{
    if (&other == this || !other.hasdata() || m_name.comparewith(other.m_name).eq())
        return false;
    // Fails when this map already has data, so cloning needs an empty target.
    if (!createmap(other.getsortorder(), other.getseqorder(), other.getrank()))
        return false;
    return copydata(other, other.getseqorder() == sq_single);
}

bool map_t::copymap(const map_t& other, bool overwrite)
{
    if (&other == this || !hasdata() || !other.hasdata() || m_name.comparewith(other.m_name).eq())
        return false;
    return copydata(other, overwrite);
}

bool map_t::copydata(const map_t& other, bool overwrite)
{
    // A map whose newest value comes first lists its values newest first:
    // they are taken from the back, so that they go in as they once did.
    const bool backwards = other.getseqorder() == sq_newfirst;
    bool whole = true;
    union_t key, value;
    // The cursor's high half is the leaf's vnode, and the segment of its low half is the tuple's
    // index in that leaf.
    for (pospos_t c = other.keyfirst(key); c.isnotnil(); other.keynext(c, key)) {
        const mapnode_t& leaf = other.loadnode(c.gethi());
        const xword_t i = c.getlo().getsegment();
        if (leaf.getndata(i) == 0) {
            // The insertion stands left of the && so that it still runs after an earlier refusal;
            // the other way round, one failure would skip the remaining entries. Keys without
            // values go in by themselves, or they would be lost.
            whole = insertkey(key.getvalue(), overwrite) && whole;
            continue;
        }
        // Values listed as 3, 2, 1 in a newest-first map are inserted as 1, 2, 3, and a
        // newest-first target lists them as 3, 2, 1 again.
        pos_t p = backwards ? leaf.fetchlast(i, value) : leaf.fetchfirst(i, value);
        while (p != pos_t::nil()) {
            whole = insert(key.getvalue(), value.getvalue(), overwrite) && whole;
            if (backwards)
                leaf.fetchprev(p, value);
            else
                leaf.fetchnext(p, value);
        }
    }
    return whole;
}

// Changing entries

bool map_t::insertkey(const rvalue_t& key, bool overwrite)
{
    if (key.isnone() || !preinsert())
        return false;
    mapsctx_t ctx;
    pos_t current = mapnode_t::makevnode(0, 0);
    for (;;) {
        mapnode_t& page = loadnode(current);
        if (page.isleaf())
            return insertleaf(page, key, ctx, overwrite);
        current = insertwalk(page, key, ctx);
        // Nil means that a full child could not be gathered; the key is then not added.
        if (current.isnil())
            return false;
    }
}

bool map_t::insert(const rvalue_t& key, const rvalue_t& value, bool overwrite)
{
    if (key.isnone() || value.isnone() || !preinsert())
        return false;
    mapsctx_t ctx;
    pos_t current = mapnode_t::makevnode(0, 0);
    for (;;) {
        mapnode_t& page = loadnode(current);
        if (page.isleaf())
            return insertleaf(page, key, value, ctx, overwrite);
        current = insertwalk(page, key, ctx);
        if (current.isnil())
            return false;
    }
}

bool map_t::preinsert()
{
    if (!hasdata())
        return false;
    dropindex();
    // Keeps at least seven slots in hand beyond nodecount. With 10 nodes and 16 slots, 16 is below
    // 17 and the table grows to 33.
    if (m_table.size() < ucard_t(m_hdr.nodecount) + 7)
        growtable(xword_t(2 * m_table.size() + 1));
    // A full root is divided before the descent, because a split below adds a separator to its
    // parent and needs room for it.
    if (m_root.isfull()) {
        mapgctx_t gctx;
        gctx.mode = 1;
        if (!gatherroot(gctx))
            return false;
        // The root was emptied by gatherroot and gets the new pages' separators here, which makes
        // the tree one level deeper.
        scatter(m_root, 0, gctx);
        ++m_hdr.info.lastdepth;
        ++m_hdr.info.maxdepth;
    }
    return true;
}

pos_t map_t::insertwalk(mapnode_t& parent, const rvalue_t& key, mapsctx_t& ctx)
{
    bias_t bias(cmp_nd);
    xword_t i = 0;
    mapnode_t* child = &loadchildof(parent, key, bias, i);
    // Divided before it is entered, so the page about to become the parent has room for one more
    // separator. Three gathered pages become four at most, so one is enough.
    if (child->isfull()) {
        mapgctx_t gctx;
        gctx.mode = 1;
        if (!gather(parent, gctx, i))
            return pos_t::nil();
        scatter(parent, i, gctx);
        // The split moved keys and separators, so the child chosen before may no longer be the
        // right one.
        child = &loadchildof(parent, key, bias, i);
    }
    updatesctx(ctx, parent.getvnode(), i, bias);
    return child->getvnode();
}

bool map_t::insertleaf(mapnode_t& leaf, const rvalue_t& key, mapsctx_t& ctx, bool overwrite)
{
    return placeleaf(leaf, key, nullptr, ctx, overwrite);
}

bool map_t::insertleaf(mapnode_t& leaf, const rvalue_t& key, const rvalue_t& value, mapsctx_t& ctx,
                       bool overwrite)
{
    return placeleaf(leaf, key, &value, ctx, overwrite);
}

bool map_t::placeleaf(mapnode_t& leaf, const rvalue_t& key, const rvalue_t* value, mapsctx_t& ctx,
                      bool overwrite)
{
    mapinfo_t& info = m_hdr.info;
    // The depth counts the steps down from the root; a map that is a single leaf gives 0.
    info.lastdepth = ctx.depth;
    info.maxdepth = std::max(info.maxdepth, ctx.depth);
    xword_t at = 0;
    if (!leaf.isempty()) {
        xword_t i = 0;
        const bias_t bias = leaf.bsearch(getsortorder(), key, i);
        // A key that cannot be ordered against those present has no place in the leaf and is
        // refused.
        if (bias.nd())
            return false;
        if (bias.eq()) {
            // Inserting a bare key that exists succeeds without change unless overwrite is set,
            // which strips its values and keeps the key.
            if (!value) {
                xword_t n = 0;
                if (overwrite && leaf.purgedata(i, n) && n != 0) {
                    info.datavalues -= n;
                    ++info.datachanges;
                }
                return true;
            }
            const xword_t before = leaf.getndata(i);
            if (!leaf.insertdata(i, *value, getseqorder(), overwrite))
                return false;
            ++info.datachanges;
            // With single values, a key that had none gains one (1 - 0) and a key that had one
            // stays level (1 - 1); otherwise the new value adds one.
            info.datavalues += getseqorder() == sq_single ? 1 - before : 1;
            return true;
        }
        // bsearch may stop on either neighbour. For 25 among 10, 20, 30, index 1 with greater and
        // index 2 with less both give position 2.
        at = bias.gt() ? i + 1 : i;
    }
    if (value)
        leaf.insertat(at, key, *value);
    else
        leaf.insertat(at, key);
    // The leaf was reached through a leftmost child, so the separator standing for its first key
    // is higher up than its parent. A new first key has to be copied there, or searches for it
    // would turn off to the left.
    if (ctx.deep && at == 0)
        loadnode(ctx.sepvnode).updatekey(ctx.sepindex, key);
    ++info.keysadded;
    if (value)
        ++info.datavalues;
    return true;
}

bool map_t::removeleaf(const rvalue_t& key, xword_t mode)
{
    if (!hasdata() || m_root.isempty() || key.isnone())
        return false;
    dropindex();
    mapsctx_t ctx;
    pos_t current = mapnode_t::makevnode(0, 0);
    for (;;) {
        mapnode_t& page = loadnode(current);
        if (!page.isleaf()) {
            // This can be the root's own vnode again, when the root has just taken in its
            // children; the loop then reloads it, possibly as a leaf.
            current = removewalk(page, key, ctx);
            if (current.isnil())
                return false;
            continue;
        }
        xword_t i = 0;
        // A missing key and an undetermined comparison both end here; any rebalancing done on the
        // way down stays, as it changes no entries.
        if (!page.bsearch(getsortorder(), key, i).eq())
            return false;
        bool gone = true;
        xword_t n = 0;
        xword_t dropped = 0;
        // Mode 3 drops the key with its values: three values lower the count by 3. In the other
        // modes release reports whether the key went; if it stayed, a single value was taken.
        if (mode == 3) {
            page.release(i, n);
            dropped = n;
        } else {
            page.release(i, mode == 1, gone, n);
            dropped = gone ? n : 1;
        }
        // The leaf's old first key is gone, so the separator recorded higher up takes the next
        // one. An empty leaf has no key to offer.
        if (gone && ctx.deep && i == 0 && !page.isempty())
            loadnode(ctx.sepvnode).updatekey(ctx.sepindex, page, 0);
        if (gone)
            ++m_hdr.info.keysremoved;
        m_hdr.info.datavalues -= dropped;
        return true;
    }
}

pos_t map_t::removewalk(mapnode_t& parent, const rvalue_t& key, mapsctx_t& ctx)
{
    bias_t bias(cmp_nd);
    xword_t i = 0;
    mapnode_t* child = &loadchildof(parent, key, bias, i);
    // Most pages a removal passes are sparse enough to be gathered: their
    // siblings are asked for now, alongside the child.
    prefetchgather(parent, i);
    // A page that is not sparse can lose an entry as it is, so the descent goes on without
    // touching its siblings.
    if (!child->issparse()) {
        updatesctx(ctx, parent.getvnode(), i, bias);
        return child->getvnode();
    }
    // The cheap way: when dealing the tuples out again would give the sizes the pages already
    // have, nothing is moved.
    if (settle(parent, i)) {
        // Separators over leaves were copied again from the first keys and
        // may send the key another way; those over inner pages stand.
        if (child->isleaf())
            child = &loadchildof(parent, key, bias, i);
        updatesctx(ctx, parent.getvnode(), i, bias);
        return child->getvnode();
    }
    mapgctx_t gctx;
    gctx.mode = 0;
    if (!gather(parent, gctx, i))
        return pos_t::nil();
    // Three children whose tuples fit in the root are folded into it. With a maximum of 8 the
    // limit is 3 * 8 / 4 + 2 = 8, so up to 7 gathered tuples collapse.
    if (parent.isroot() && parent.getct() == 2 && m_gb.getct() < (3 * parent.getmaxct()) / 4 + 2) {
        if (!scatterroot(gctx))
            return pos_t::nil();
        --m_hdr.info.lastdepth;
        m_hdr.info.pagesfreed += 3;
        // Sends the caller back to the root to search it again. The context is left alone because
        // no level was passed.
        return parent.getvnode();
    }
    scatter(parent, i, gctx);
    // The tuples were dealt out anew and gather may have shifted i, so the child is looked up
    // again.
    child = &loadchildof(parent, key, bias, i);
    updatesctx(ctx, parent.getvnode(), i, bias);
    return child->getvnode();
}

void map_t::updatesctx(mapsctx_t& ctx, const pos_t& parent, xword_t i, const bias_t& bias)
{
    ++ctx.depth;
    // Finds the separator just left of the chosen child. With separators 20 and 40, key 30
    // stopping at index 1 with less records index 0, that is 20. Key 10 takes the leftmost child,
    // which has no separator in this page.
    if (bias.ge() || i != 0) {
        ctx.recorded = 1;
        ctx.deep = 0;
        ctx.sepvnode = parent;
        ctx.sepindex = bias.ge() ? i : i - 1;
    } else if (ctx.recorded) {
        // A leftmost step keeps the separator recorded higher up and marks it as standing for a
        // page further down. On the tree's left edge nothing is recorded, and there is no
        // separator to keep in step.
        ctx.deep = 1;
    }
}

bool map_t::removeat(pospos_t& cursor, xword_t keyopt)
{
    const pos_t vnode = cursor.gethi();
    const pos_t pos = cursor.getlo();
    // Both halves were copied out first; the caller's cursor ends up nil whether or not the
    // removal succeeds.
    cursor.nilify();
    if (!hasdata() || isbadvn(vnode))
        return false;
    dropindex();
    mapnode_t& page = loadnode(vnode);
    union_t key;
    // When querypurge says so, the entry is removed by its key through removekey; the in-place
    // deletion below does no rebalancing.
    if (page.querypurge(pos, keyopt, key))
        return key.hasdata() && removekey(key.getvalue());
    bool changed = false, keygone = false, taken = false;
    if (!page.deletedata(pos, keyopt, changed, keygone, taken))
        return false;
    mapinfo_t& info = m_hdr.info;
    if (changed)
        ++info.datachanges;
    if (keygone)
        ++info.keysremoved;
    if (taken)
        --info.datavalues;
    return true;
}

bool map_t::prune(const rvalue_t& key)
{
    bias_t bias(cmp_nd);
    xword_t i = 0;
    // findleaf is shared with the read-only searches; casting const away is legitimate because
    // this member runs on a non-const map.
    mapnode_t* leaf = const_cast<mapnode_t*>(findleaf(key, bias, i));
    if (!leaf || !bias.eq())
        return false;
    xword_t n = 0;
    // The key stays in the leaf without values, so neither the key counters nor the separators
    // change.
    leaf->purgedata(i, n);
    m_hdr.info.datavalues -= n;
    ++m_hdr.info.datachanges;
    return true;
}

bool map_t::update(const rvalue_t& key, const rvalue_t& value)
{
    bias_t bias(cmp_nd);
    xword_t i = 0;
    mapnode_t* leaf = const_cast<mapnode_t*>(findleaf(key, bias, i));
    if (!leaf || !bias.eq() || value.isnone())
        return false;
    xword_t n = 0;
    leaf->updatedata(i, value, n);
    // One value takes the place of n. The unsigned difference may wrap, but the sum comes out
    // right: 10 values with n = 3 become 8.
    m_hdr.info.datavalues += 1 - n;
    ++m_hdr.info.datachanges;
    return true;
}

bool map_t::replace(const pospos_t& cursor, const rvalue_t& value)
{
    if (!hasdata() || isbadvn(cursor.gethi()) || value.isnone())
        return false;
    if (!loadnode(cursor.gethi()).replacedata(cursor.getlo(), value))
        return false;
    // One value replaces another, so datavalues stays as it is.
    ++m_hdr.info.datachanges;
    return true;
}

bool map_t::removeall()
{
    union_t key;
    for (;;) {
        // Starts from the first key again on each round, because a removal can move tuples between
        // pages and leave an older cursor pointing elsewhere.
        if (keyfirst(key).isnil())
            return true;
        if (!removekey(key.getvalue()))
            return false;
    }
}

// Pages and the node table

map_t::pagetable_s::pagetable_s(const pagetable_s& o) : m_size(o.m_size)
{
    m_runs.resize(o.m_runs.size());
    for (size_t r = 0; r < o.m_runs.size(); ++r) {
        // Runs that were not made yet stay null in the copy as well.
        if (!o.m_runs[r])
            continue;
        // Each page copied beside its own room.
        m_runs[r].reset(new mapnode_t::held_s[chunkpages]{});
        for (size_t k = 0; k < chunkpages; ++k)
            m_runs[r][k].page = o.m_runs[r][k].page;
    }
}

map_t::pagetable_s& map_t::pagetable_s::operator=(const pagetable_s& o)
{
    if (this != &o) {
        // Copied in full before the old runs are let go, so a failed allocation leaves this table
        // unchanged.
        pagetable_s copy(o);
        *this = std::move(copy);
    }
    return *this;
}

void map_t::pagetable_s::resize(size_t n)
{
    // Rounds up to whole runs: chunkpages + 1 pages take two. Growing moves the pointers to the
    // runs and not the pages, so page references held during a descent survive it.
    m_runs.resize((n + chunkpages - 1) / chunkpages);
    m_size = n;
}

void map_t::pagetable_s::clear()
{
    m_runs.clear();
    m_size = 0;
}

mapnode_t& map_t::pagetable_s::make(size_t k)
{
    // The run is created on first touch, with its neighbouring pages. The index is not checked, so
    // the table has to be resized beyond k beforehand.
    std::unique_ptr<mapnode_t::held_s[]>& run = m_runs[k / chunkpages];
    if (!run)
        run = std::make_unique<mapnode_t::held_s[]>(chunkpages);
    return run[k % chunkpages].page;
}

void map_t::growtable(xword_t n)
{
    // Growth is at least double plus one, which keeps resizing rare: 16 slots asked for 17 become
    // 33. The table does not shrink here.
    if (m_table.size() < n)
        m_table.resize(std::max<size_t>(n, 2 * m_table.size() + 1));
}

mapnode_t& map_t::slotpage(xword_t index)
{
    return m_table.make(index);
}

bool map_t::isbadvn(const pos_t& vnode) const
{
    // Both limits are needed: the table usually has more slots than nodes in use, and a node count
    // taken alone says nothing about the table's size.
    return vnode.getsegment() != 0 || vnode.getoffset() >= m_hdr.nodecount || vnode.getoffset() >= m_table.size();
}

void map_t::chkisvalid(const pos_t& vnode) const
{
    if (isbadvn(vnode))
        BRM_RAISE(err::nodekind);
}

void map_t::bailout() { BRM_RAISE(err::failed); }

const mapnode_t& map_t::assign(const pos_t& vnode) const
{
    chkisvalid(vnode);
    // The root is a member and its slot in the table is not consulted.
    if (isroot(vnode))
        return m_root;
    const mapnode_t* page = m_table.get(vnode.getoffset());
    if (!page)
        bailout();
    return *page;
}

mapnode_t& map_t::assign(const pos_t& vnode)
{
    mapnode_t& page = const_cast<mapnode_t&>(static_cast<const map_t*>(this)->assign(vnode));
    // A page taken from a fresh slot may not carry its own vnode yet; the links written later are
    // read from the page, so it is set here.
    if (page.getvnode() != vnode)
        page.setvnode(vnode);
    return page;
}

const mapnode_t& map_t::loadnode(const pos_t& vnode) const
{
    const mapnode_t& page = assign(vnode);
    // assign finds the page and this adds the test of its valid flag, so a page caught half
    // rebuilt raises instead of being read.
    if (!page.isvalid())
        bailout();
    return page;
}

mapnode_t& map_t::loadnode(const pos_t& vnode)
{
    mapnode_t& page = assign(vnode);
    if (!page.isvalid())
        bailout();
    return page;
}

const mapnode_t& map_t::loadchildof(const mapnode_t& page, const rvalue_t& key, bias_t& bias, xword_t& i) const
{
    bias = page.bsearch(getsortorder(), key, i);
    // An equal key goes right, because a separator repeats the first key of the page on its right.
    // With separators 20 and 40, key 20 enters the middle child.
    const pos_t child = bias.ge() ? page.getrchild(i) : page.getlchild(i);
    // Asked for before loadnode reads the page, so that the memory access is already under way.
    m_table.prefetch(child.getoffset());
    return loadnode(child);
}

// Beside the descent's steps, so that they are inlined into its loop.
const mapnode_t* map_t::findleaf(const rvalue_t& key, bias_t& bias, xword_t& i) const
{
    // Reset first, so a null return leaves an undetermined bias that no caller can mistake for a
    // match.
    bias = bias_t(cmp_nd);
    i = 0;
    if (!hasdata() || m_root.isempty() || key.isnone())
        return nullptr;
    const mapnode_t* page = &m_root;
    while (!page->isleaf())
        page = &loadchildof(*page, key, bias, i);
    // The leaf is returned even when the key is not in it; the bias tells, and i is then the index
    // where the search stopped.
    bias = page->bsearch(getsortorder(), key, i);
    return page;
}

mapnode_t& map_t::loadchildof(const mapnode_t& page, const rvalue_t& key, bias_t& bias, xword_t& i)
{
    bias = page.bsearch(getsortorder(), key, i);
    const pos_t child = bias.ge() ? page.getrchild(i) : page.getlchild(i);
    m_table.prefetch(child.getoffset());
    return loadnode(child);
}

pos_t map_t::allocvnode()
{
    xword_t index = 0;
    if (m_hdr.freehead != nofree) {
        index = m_hdr.freehead;
        // The successor is read before setnilinks below clears it. With 5 at the head and 9 in its
        // next word, 5 is handed out and 9 becomes the head.
        m_hdr.freehead = slotpage(index).getnextw();
    } else {
        growtable(m_hdr.nodecount + 1);
        index = m_hdr.nodecount++;
    }
    mapnode_t& page = slotpage(index);
    const pos_t vnode = mapnode_t::makevnode(0, index);
    page.setrank(m_hdr.order);
    page.setvnode(vnode);
    page.setnilinks();
    page.validate();
    return vnode;
}

void map_t::deallocvnode(const pos_t& vnode)
{
    chkisvalid(vnode);
    const xword_t index = vnode.getoffset();
    // The highest index is given back by lowering the count, without entering the free list.
    // Listed indexes therefore stay below nodecount, as chkpages demands.
    if (index + 1 == m_hdr.nodecount) {
        --m_hdr.nodecount;
        return;
    }
    mapnode_t& page = assign(vnode);
    page.setnilinks();
    page.setnextw(m_hdr.freehead);
    m_hdr.freehead = index;
}

// Rebalancing

bool map_t::gatherroot(mapgctx_t& gctx)
{
    m_gb.removeall();
    // Tested before takeall, which empties the root.
    if (!m_gb.hasroom(m_root.getct()))
        return false;
    m_gb.takeall(m_root);
    // A tuple carries the child on its right; the leftmost child belongs to no tuple and has to be
    // passed on separately.
    if (!m_root.isleaf())
        m_gb.setlchild(0, m_root.getlchild(0));
    m_gb.setleaf(m_root.isleaf());
    // No old page takes part, so assignbufs makes each page it needs.
    gctx.count = 0;
    return true;
}

bool map_t::gather(mapnode_t& parent, mapgctx_t& gctx, xword_t& i)
{
    prefetchgather(parent, i);
    // Steps back so that separators i and i + 1 both exist, which takes a parent with at least
    // two. In a parent with three separators, index 2 becomes 1 and children 1, 2 and 3 are
    // gathered; the child the caller chose is among them.
    if (parent.islast(i))
        --i;
    mapnode_t& p0 = loadnode(parent.getlchild(i));
    mapnode_t& p1 = loadnode(parent.getrchild(i));
    mapnode_t& p2 = loadnode(parent.getrchild(i + 1));
    const bool inner = !p0.isleaf();
    m_gb.removeall();
    // The pages' tuples are moved, not copied: everything must fit first.
    const ucard_t total = ucard_t(p0.getct()) + p1.getct() + p2.getct() + (inner ? 2 : 0);
    if (total > m_gb.getroom())
        return false;
    if (inner)
        m_gb.setlchild(0, p0.getlchild(0));
    // Sizes and starting points are noted before takeall empties the pages; restorepage uses them
    // to find a page's old tuples in the scratch page.
    gctx.size[0] = p0.getct();
    m_gb.takeall(p0);
    m_gb.setleaf(!inner);
    gctx.pages[0] = &p0;
    gctx.count = 3;
    gctx.held = 3;
    mapnode_t* const siblings[2] = {&p1, &p2};
    for (xword_t k = 0; k < 2; ++k) {
        mapnode_t& page = *siblings[k];
        gctx.pages[k + 1] = &page;
        if (inner) {
            // The separator comes down between its two pages, and its right child becomes the
            // leftmost child of the page that follows. Leaf separators merely repeat a key and are
            // left out.
            const xword_t j = m_gb.append(parent, i + k);
            m_gb.setrchild(j, page.getlchild(0));
        }
        gctx.first[k + 1] = m_gb.getct();
        gctx.size[k + 1] = page.getct();
        m_gb.takeall(page);
    }
    return true;
}

inline void map_t::prefetchgather(const mapnode_t& parent, xword_t i) const
{
    // Has to pick the same three children as gather and settle.
    const xword_t first = parent.islast(i) ? i - 1 : i;
    for (xword_t k = 0; k < 3; ++k)
        m_table.prefetch(parent.getlchild(first + k).getoffset());
}

map_t::fillrule_s map_t::fillrule(bool leaf, bool ins) const
{
    const xword_t m = m_hdr.order;
    // In inner pages each page after the first is counted together with the separator before it,
    // hence one more than in leaves.
    const xword_t big = leaf ? m : m + 1;
    fillrule_s rule;
    // For leaves with m = 8, an insertion gives a = 4, u = 6, x = 6, y = 4 and a removal gives 5,
    // 7, 7, 5. Here a and u are the lower and upper counts for later pages, y and x those for the
    // first. Insertions thus leave pages more room, and removals keep them fuller.
    rule.a = big / 2 + (ins ? 0 : 1);
    rule.u = big - (ins ? 2 : 1);
    rule.x = m - (ins ? 2 : 1);
    rule.y = m / 2 + (ins ? 0 : 1);
    return rule;
}

// With u = 6 and x = 6, three pages hold up to 2 * 6 + 6 = 18 tuples; the 19th calls for a fourth.
// No pages at all means that the first must be made.
bool map_t::fillrule_s::grows(ucard_t t, xword_t n) const { return n == 0 || t > (n - 1) * u + x; }

// With a = 5 and y = 5, three pages need at least 15 tuples; 14 go into two.
bool map_t::fillrule_s::shrinks(ucard_t t, xword_t n) const { return n > 1 && t < (n - 1) * a + y; }

xword_t map_t::fillrule_s::share(ucard_t t, xword_t n, xword_t k)
{
    // The remainder goes one each to the pages after the first: 14 over three pages gives 4, 5 and
    // 5.
    return xword_t(t / n) + (k >= 1 && k <= t % n ? 1 : 0);
}

bool map_t::settle(mapnode_t& parent, xword_t i)
{
    const xword_t first = parent.islast(i) ? i - 1 : i;
    mapnode_t* pages[3] = {};
    for (xword_t k = 0; k < 3; ++k)
        pages[k] = &loadnode(parent.getlchild(first + k));
    const bool inner = !pages[0]->isleaf();
    const ucard_t t = ucard_t(pages[0]->getct()) + pages[1]->getct() + pages[2]->getct() + (inner ? 2 : 0);
    // The same limit as in gather, so the caller's gather meets the refusal itself.
    if (t > m_gb.getroom())
        return false;
    // A root left with two separators over few tuples collapses instead.
    if (parent.isroot() && parent.getct() == 2 && t < (3 * parent.getmaxct()) / 4 + 2)
        return false;
    const fillrule_s rule = fillrule(!inner, false);
    // A different number of pages means real moves. Three leaves of 5 with m = 8 pass: 15 is
    // neither above 21 nor below 15, and the shares are 5, 5 and 5.
    if (rule.grows(t, 3) || rule.shrinks(t, 3))
        return false;
    // Each page k > 0 of an inner gathering gives one tuple to the separator
    // before it.
    for (xword_t k = 0; k < 3; ++k)
        if (pages[k]->getct() + (inner && k > 0 ? 1 : 0) != fillrule_s::share(t, 3, k))
            return false;
    // What the gathering and the scattering leave behind besides the tuples:
    // the scratch page's flags and link, the flags of the pages, and a
    // leaf's separators copied again from the first keys.
    m_gb.removeall();
    if (inner)
        m_gb.setlchild(0, pages[0]->getlchild(0));
    m_gb.setleaf(!inner);
    m_gb.invalidate();
    for (xword_t k = 0; k < 3; ++k) {
        mapnode_t& page = *pages[k];
        if (!inner && k > 0) {
            mapnode_t::tuple_s& sep = parent.gettupleref(first + k - 1);
            // As in scatterleaf, the separator gets the key alone; its child link already names
            // this page and stays.
            sep.copykey(page.m_tuples[0]);
            sep.data.clear();
        }
        page.setleaf(!inner);
        page.validate();
    }
    parent.setleaf(false);
    parent.validate();
    return true;
}

xword_t map_t::assignbufs(mapgctx_t& gctx, bool leaf)
{
    // Mode 1 marks an insertion and mode 0 a removal; they differ in how full the pages are left.
    const fillrule_s rule = fillrule(leaf, gctx.mode != 0);
    const ucard_t t = m_gb.getct();
    xword_t n = gctx.count;
    for (;;) {
        if (rule.grows(t, n)) {
            if (n == maxgather)
                bailout();
            const pos_t vnode = allocvnode();
            mapnode_t& page = assign(vnode);
            if (leaf && n > 0) {
                // The new leaf goes in behind the last gathered one and takes over its next link.
                // The prev link of the leaf that follows is put right once, in scatterleaf.
                mapnode_t& before = *gctx.pages[n - 1];
                page.setprevn(before.getvnode());
                page.setnextw(before.getnextw());
                before.setnextn(vnode);
            }
            gctx.pages[n++] = &page;
            ++m_hdr.info.pagesmade;
            continue;
        }
        if (!rule.shrinks(t, n))
            break;
        mapnode_t& last = *gctx.pages[n - 1];
        // The page gets copies of its old tuples before it is given back; the originals stay in
        // the scratch page to be dealt out.
        restorepage(gctx, n - 1);
        if (leaf)
            gctx.pages[n - 2]->setnextw(last.getnextw());
        deallocvnode(last.getvnode());
        ++m_hdr.info.pagesfreed;
        gctx.pages[--n] = nullptr;
    }
    // Computed after the loop, when the number of pages is final.
    for (xword_t k = 0; k < n; ++k)
        gctx.fill[k] = fillrule_s::share(t, n, k);
    gctx.count = n;
    return n;
}

void map_t::restorepage(const mapgctx_t& gctx, xword_t k)
{
    // Pages made during this rebalancing held nothing before and are skipped.
    if (k < gctx.held)
        gctx.pages[k]->copyrun(m_gb, gctx.first[k], gctx.size[k]);
}

void map_t::scatter(mapnode_t& parent, xword_t i, mapgctx_t& gctx)
{
    if (m_gb.isleaf())
        scatterleaf(parent, i, gctx);
    else
        scatternode(parent, i, gctx);
    // Every tuple of the scratch page went to a page or a separator.
    m_gb.m_tuples.forget();
    m_gb.invalidate();
}

void map_t::scatterleaf(mapnode_t& parent, xword_t i, mapgctx_t& gctx)
{
    // Noted now because the insertions below fill the parent; an empty parent is a root being
    // divided.
    const bool e = parent.isempty();
    const xword_t c = gctx.count;
    const xword_t n = assignbufs(gctx, true);
    if (n != c) {
        const mapnode_t& last = *gctx.pages[n - 1];
        // The leaf after the group still names the old last page as its predecessor. A next word
        // of 0 ends the chain.
        if (last.getnextw() != 0)
            loadnode(last.getnextn()).setprevn(last.getvnode());
        // Brings the separators in line with the pages: going from three to two removes one at i,
        // and from three to four inserts one.
        if (n < c)
            parent.remove(i, c - n);
        else
            parent.insertat(i, n - c);
        if (e)
            parent.truncate(1);
    }
    xword_t s = 0;
    for (xword_t k = 0; k < n; ++k) {
        mapnode_t& page = *gctx.pages[k];
        const xword_t size = gctx.fill[k];
        if (k == 0) {
            // The first page hangs left of separator i. For i above 0 that is the right child of
            // the separator before it, whose key needs no change.
            parent.setlchild(i, page.getvnode());
        } else {
            // A separator is the page's first key; the values stay in the leaf.
            mapnode_t::tuple_s& sep = parent.gettupleref(i);
            // Copied before takerun moves the tuple into the leaf. With fills of 4, 5 and 5 the
            // separators repeat the keys of tuples 4 and 9.
            sep.copykey(m_gb.m_tuples[s]);
            sep.data.clear();
            sep.settail(page.getvnode().getoffset());
            ++i;
        }
        page.takerun(m_gb, s, size);
        page.setleaf(true);
        s += size;
    }
    for (xword_t k = 0; k < n; ++k)
        gctx.pages[k]->validate();
    parent.setleaf(false);
    parent.validate();
}

void map_t::scatternode(mapnode_t& parent, xword_t i, mapgctx_t& gctx)
{
    const bool e = parent.isempty();
    const xword_t c = gctx.count;
    const xword_t n = assignbufs(gctx, false);
    if (n != c) {
        if (n < c)
            parent.remove(i, c - n);
        else
            parent.insertat(i, n - c);
        if (e)
            parent.truncate(1);
    }
    xword_t s = 0;
    for (xword_t k = 0; k < n; ++k) {
        mapnode_t& page = *gctx.pages[k];
        if (k == 0) {
            page.setlchild(0, m_gb.getlchild(0));
            parent.setlchild(i, page.getvnode());
        } else {
            // Read before the tuple is moved up: the child right of the separator becomes the
            // leftmost child of the new page.
            page.setlchild(0, m_gb.getrchild(s));
            mapnode_t::tuple_s& sep = parent.gettupleref(i);
            // Unlike in leaves the tuple itself goes up and stays in no page below.
            sep = std::move(m_gb.m_tuples[s]);
            sep.settail(page.getvnode().getoffset());
            ++i;
            ++s;
        }
        // The share includes the separator. With 15 tuples and shares of 5, page 0 gets 0 to 4,
        // tuple 5 goes up, page 1 gets 6 to 9, tuple 10 goes up and page 2 gets 11 to 14.
        const xword_t size = gctx.fill[k] - (k == 0 ? 0 : 1);
        page.takerun(m_gb, s, size);
        page.setleaf(false);
        s += size;
    }
    for (xword_t k = 0; k < n; ++k)
        gctx.pages[k]->validate();
    parent.setleaf(false);
    parent.validate();
}

bool map_t::scatterroot(mapgctx_t& gctx)
{
    m_root.removeall();
    if (!m_root.hasroom(m_gb.getct()))
        return false;
    // Copies the old tuples back out of the scratch page, so it has to run before takeall empties
    // it.
    for (xword_t k = 0; k < gctx.count; ++k)
        restorepage(gctx, k);
    m_root.takeall(m_gb);
    // A root that becomes a leaf ends the leaf chain at both sides; its prev
    // link still named its leftmost child, a page now given back.
    if (m_gb.isleaf())
        m_root.setnilinks();
    else
        m_root.setlchild(0, m_gb.getlchild(0));
    m_root.setleaf(m_gb.isleaf());
    m_gb.removeall();
    // The former children are given back last, after the root has taken over their tuples.
    for (xword_t k = 0; k < gctx.count; ++k)
        deallocvnode(gctx.pages[k]->getvnode());
    return true;
}

// The structure check

struct map_t::walk_s {
    std::vector<bool> met; // node indexes reached
    std::vector<const mapnode_t*> leaves;
    // Stays at the largest value until the first leaf sets it.
    xword_t leafdepth = 0xFFFFFFFFu;
    ucard_t pages = 0; // pages below the root
    ucard_t keys = 0;
    ucard_t values = 0;
};

bool map_t::chkpages() const
{
    const maphdr_t& h = m_hdr;
    const mapinfo_t& f = h.info;
    if (!hasdata()) {
        // Combined with or, the counters give zero just when each of them is zero.
        const xword_t counters = f.lastdepth | f.maxdepth | f.pagesmade | f.pagesfreed | f.keysadded |
                                 f.keysremoved | f.datachanges | f.datavalues;
        return h.attributes == 0 && h.nodecount == 0 && h.freehead == nofree && h.order == 0 && counters == 0 &&
               m_root.isempty();
    }
    const xword_t m = h.order;
    if (m < defrank || m > maxrank || h.nodecount == 0 || h.nodecount > m_table.size() ||
        (h.attributes & ~xword_t(at_newfirst | at_newlast | at_ascending)) != 0 ||
        (getattribute(at_newfirst) && getattribute(at_newlast)))
        return false;
    if (!m_root.isroot() || m_root.getvnode() != mapnode_t::makevnode(0, 0) || m_gb.getrank() != m + 1 ||
        !m_gb.isroot())
        return false;
    // Gathering takes three siblings, so an inner root needs at least two separators.
    if (!m_root.isleaf() && m_root.getct() < 2)
        return false;
    walk_s walk;
    walk.met.assign(h.nodecount, false);
    // Marking the root beforehand makes a child link or a free list entry of 0 count as a repeat.
    walk.met[0] = true;
    if (!checksubtree(m_root, 0, nullptr, nullptr, walk))
        return false;
    // The walk collected the leaves in key order, so the prev and next words must name exactly the
    // neighbours in this list, with 0 at both ends.
    for (size_t k = 0; k < walk.leaves.size(); ++k) {
        const xword_t before = k == 0 ? 0 : walk.leaves[k - 1]->getvnode().getoffset();
        const xword_t after = k + 1 == walk.leaves.size() ? 0 : walk.leaves[k + 1]->getvnode().getoffset();
        if (walk.leaves[k]->getprevw() != before || walk.leaves[k]->getnextw() != after)
            return false;
    }
    ucard_t free = 0;
    for (xword_t x = h.freehead; x != nofree; ++free) {
        // Refuses an index met before, so a chain that loops or names a page in use ends the check
        // instead of running on.
        if (x == 0 || x >= h.nodecount || walk.met[x] || !m_table.get(x))
            return false;
        walk.met[x] = true;
        x = m_table.get(x)->getnextw();
    }
    // Accounts for every index: 6 pages, 2 free slots and the root make a nodecount of 9.
    return walk.pages + free + 1 == h.nodecount && walk.keys == getkeycount() && walk.values == f.datavalues;
}

bool map_t::checksubtree(const mapnode_t& page, xword_t depth, const mapnode_t::item_s* lo,
                         const mapnode_t::item_s* hi, walk_s& walk) const
{
    const xword_t n = page.getct();
    // The depth limit ends the recursion before anything else in the page is looked at.
    if (depth > maxlevels || page.getrank() != m_hdr.order || !page.isvalid() || n > page.getmaxct())
        return false;
    // Under an even order a merge of its children can leave an inner page
    // one below minct until the next descent through it refills it.
    const xword_t slack = !page.isleaf() && m_hdr.order % 2 == 0 ? 1 : 0;
    if (&page != &m_root && (page.isroot() || n + slack < page.getminct()))
        return false;
    const srtorder_t order = getsortorder();
    for (xword_t i = 0; i < n; ++i) {
        const mapnode_t::item_s& key = page.m_tuples[i].key;
        if (key.isempty() || !curator_t::isvalid(key.gettypeid()))
            return false;
        // The first key is held against the bound handed down from above, later ones against their
        // left neighbour.
        const mapnode_t::item_s* before = i == 0 ? lo : &page.m_tuples[i - 1].key;
        if (before) {
            const bias_t b = before->withvalue([&](const rvalue_t& a) {
                return key.withvalue([&](const rvalue_t& k) { return mapnode_t::bcompare(order, a, k); });
            });
            // A first key may equal its lower bound, as separators repeat leaf keys, or lie above
            // it after that key's removal. Inside a page the keys must strictly rise.
            if (i == 0 ? !b.le() : !b.lt())
                return false;
        }
        // The upper bound is strict because a key equal to a separator belongs to its right.
        if (hi && !key.withvalue([&](const rvalue_t& k) {
                return hi->withvalue([&](const rvalue_t& h) { return mapnode_t::bcompare(order, k, h); });
            }).lt())
            return false;
    }
    if (page.isleaf()) {
        // The first leaf reached fixes the depth at which the others must lie.
        if (walk.leafdepth == 0xFFFFFFFFu)
            walk.leafdepth = depth;
        if (depth != walk.leafdepth)
            return false;
        for (xword_t i = 0; i < n; ++i) {
            const mapnode_t::tuple_s& t = page.m_tuples[i];
            // A leaf tuple has no child, so its link word must be 0.
            if (t.gettail() != 0)
                return false;
            for (size_t k = 0; k < t.data.size(); ++k)
                if (t.data[k].isempty() || !curator_t::isvalid(t.data[k].gettypeid()))
                    return false;
            walk.values += t.data.size();
        }
        walk.keys += n;
        walk.leaves.push_back(&page);
        return true;
    }
    // Stops at an inner page on the leaf level or below, whose children would lie too deep.
    if (n == 0 || depth + 1 > walk.leafdepth)
        return false;
    for (xword_t c = 0; c <= n; ++c) {
        const xword_t x = page.getlchild(c).getoffset();
        if (x == 0 || x >= m_hdr.nodecount || walk.met[x] || !m_table.get(x))
            return false;
        // Marked before the recursion, so a page linked twice or linked back to from below is
        // refused.
        walk.met[x] = true;
        ++walk.pages;
        const mapnode_t& child = *m_table.get(x);
        if (child.getvnode() != mapnode_t::makevnode(0, x))
            return false;
        // Under separators 20 and 40, child 1 is checked for keys from 20 up to but not including
        // 40; the outer children take over the bounds of this page.
        const mapnode_t::item_s* clo = c == 0 ? lo : &page.m_tuples[c - 1].key;
        const mapnode_t::item_s* chi = c == n ? hi : &page.m_tuples[c].key;
        if (!checksubtree(child, depth + 1, clo, chi, walk))
            return false;
    }
    return true;
}

// Serialized form

bool map_t::serialize(packetbuf_t& pb, bool append) const
{
    if (!append)
        return false;
    // Written into a packet of its own in the same byte order, so a failure halfway leaves pb as
    // it was.
    packetbuf_t out(pb.getorder(), pb.isvalid());
    if (!m_name.serialize(out, true) || !m_root.serialize(out, true) || !m_gb.serialize(out, true))
        return false;
    const mapinfo_t& f = m_hdr.info;
    // deserialize reads these words in the same sequence, so the two lists have to change
    // together.
    for (const xword_t w : {m_hdr.attributes, m_hdr.nodecount, m_hdr.freehead, m_hdr.order, f.lastdepth,
                            f.maxdepth, f.pagesmade, f.pagesfreed, f.keysadded, f.keysremoved, f.datachanges,
                            f.datavalues})
        putword(out, w);
    for (xword_t k = 0; k < m_hdr.nodecount; ++k) {
        const mapnode_t* page = m_table.get(k);
        // A slot without a page is written as the sample to keep the positions in step: the k-th
        // form read back has to land at index k.
        if (!(page ? *page : mapnode_t::sample()).serialize(out, true))
            return false;
    }
    pb.injectbuf(out, true);
    return true;
}

bool map_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    // Everything is read into a separate map and taken over after chkpages has accepted it. Up to
    // the header words a failure leaves this map unchanged; from the node count on it is reset.
    map_t read;
    maphdr_t& h = read.m_hdr;
    mapinfo_t& f = h.info;
    if (!read.m_name.deserialize(pb, pos) || !read.m_root.deserialize(pb, pos) || !read.m_gb.deserialize(pb, pos))
        return false;
    for (xword_t* w : {&h.attributes, &h.nodecount, &h.freehead, &h.order, &f.lastdepth, &f.maxdepth, &f.pagesmade,
                       &f.pagesfreed, &f.keysadded, &f.keysremoved, &f.datachanges, &f.datavalues})
        if (!getword(pb, pos, *w))
            return false;
    if (h.nodecount != 0) {
        const ucard_t left = pb.getsize() > pos ? pb.getsize() - pos : 0;
        // Keeps the table from being sized beyond what the packet can fill: with 280 bytes left,
        // at most 10 nodes of 28 bytes are accepted.
        if (h.nodecount > left / minpage) {
            resetstate();
            return false;
        }
        read.m_table.resize(ucard_t(h.nodecount) + 1);
        for (xword_t k = 0; k < h.nodecount; ++k) {
            if (!read.m_table.make(k).deserialize(pb, pos)) {
                resetstate();
                return false;
            }
        }
    }
    // Links, counts and key order come from the packet and are walked once here, since later
    // descents follow them without such checks.
    if (!read.chkpages()) {
        resetstate();
        return false;
    }
    dropindex();
    if (h.nodecount != 0)
        m_table = std::move(read.m_table);
    m_hdr = h;
    m_name = read.m_name;
    m_root = std::move(read.m_root);
    m_gb = std::move(read.m_gb);
    return true;
}

void map_t::detach()
{
    vector_t::detach();
    m_name.detach();
    m_root.detach();
    m_gb.detach();
    for (size_t k = 0; k < m_table.size(); ++k)
        if (m_table.get(k))
            m_table.make(k).detach();
}

} // namespace brm
