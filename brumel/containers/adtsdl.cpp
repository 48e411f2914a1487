// adtsdl: singly and doubly linked lists (see adtsdl.h). Every link change
// goes through the virtual connect and disconnect, so the doubly linked
// list keeps its back links through every inherited operation.
#include "brumel/containers/adtsdl.h"

#include "brumel/core/adtpkt.h"

#include <vector>

namespace brm {

namespace {

// Builds, edits, copies and checks linked lists whose nodes live in a pool held by the base class
// and are named by positions. Adding methods allocate a section, a chain of one or more nodes, and
// a place method then joins it to the list and moves the head or tail. Removing and reversing open
// the ring of a circular list, work on a linear chain, set the new ends and close the ring again.
// Copying a range between lists reads from a snapshot of the source, adds nodes first and fills
// their slots afterwards. Reading the byte form ends with a walk along the links before the list
// is accepted.
constexpr xword_t nolimit = 0xFFFFFFFFu;

// Gives pushhead something to refer to when it copies nothing: it returns a reference, so the nil
// position has to outlive the call.
const pos_t& nilpos()
{
    static const pos_t n;
    return n;
}

} // namespace

// ---- singly linked lists: storage ------------------------------------------

const slist_t& slist_t::sample()
{
    static const slist_t s;
    return s;
}

slist_t::slist_t(typeid_t tid, xword_t grade, xword_t capacity, bool circular)
    : list_t(tid, grade, 1, capacity), m_circular(circular)
{
}

slist_t::slist_t(typeid_t tid, xword_t grade, xword_t courses, xword_t capacity, bool circular)
    : list_t(tid, grade, courses, capacity), m_circular(circular)
{
}

// The flag is set here because recreate leaves it alone. recreate is virtual, so a doubly linked
// list gets its two courses through this same method.
void slist_t::create(typeid_t tid, xword_t grade, xword_t capacity, bool circular)
{
    m_head.nilify();
    m_tail.nilify();
    m_circular = circular;
    recreate(tid, grade, capacity);
}

void slist_t::recreate(typeid_t tid, xword_t grade, xword_t capacity)
{
    list_t::create(tid, grade, 1, capacity);
    m_head.nilify();
    m_tail.nilify();
}

void slist_t::destroy()
{
    m_head.nilify();
    m_tail.nilify();
    list_t::destroy();
}

// The ends are copied as plain positions, which name the same nodes in the copied pool.
slist_t& slist_t::operator=(const slist_t& other)
{
    if (this == &other)
        return *this;
    list_t::operator=(other);
    m_head = other.m_head;
    m_tail = other.m_tail;
    m_circular = other.m_circular;
    return *this;
}

// ---- queries ---------------------------------------------------------------

bool slist_t::isodd(const pos_t& a) const
{
    return !isempty() && isallocd(a) && (a == m_head || a == nextof(m_head));
}

// On a list with nodes, only the link between tail and head has to change; an empty list just
// keeps the flag until placehead closes the ring.
void slist_t::setcircular(bool circular)
{
    if (circular == m_circular)
        return;
    m_circular = circular;
    if (isempty())
        return;
    if (circular)
        connect(m_tail, m_head);
    else
        disconnect(m_tail, m_head);
}

void slist_t::chknotempty() const
{
    if (isempty())
        BRM_RAISE(err::nodata);
}

bool slist_t::haslink(const pos_t& a, const pos_t& b) const { return isallocd(a) && nextof(a) == b; }

// True when a is the n-th node from the head or a later one. With n = 3, a fifth node stops the
// count at the limit 3 and passes, while a second node counts 2 and fails. With n = 0 the answer
// is true for any a.
bool slist_t::haslink(xword_t n, const pos_t& a) const { return getrangecount(m_head, a, true, n) == n; }

// Counts the nodes from first to last, both included, and returns 0 when last is not reached. In A
// B C, A to C gives 3. The count stops at limit, so a result equal to limit means "at least that
// many". With stopattail the walk does not pass from the tail to the head of a ring; without it, a
// range in a ring may wrap.
xword_t slist_t::getrangecount(const pos_t& first, const pos_t& last, bool stopattail, xword_t limit) const
{
    if (limit == 0 || !isallocd(first) || !isallocd(last))
        return 0;
    if (limit == 1 || first == last)
        return 1;
    // The tail itself has to be tested before the loop, because the loop starts at the node after
    // first.
    if (stopattail && first == m_tail)
        return 0;
    xword_t count = 2;
    for (pos_t p = nextof(first); p.isnotnil(); p = nextof(p), ++count) {
        if (p == last)
            return count;
        // Back at first means the whole ring was walked without meeting last; without this test
        // the loop would not end.
        if (p == first || (stopattail && p == m_tail))
            return 0;
        if (count == limit)
            return limit;
    }
    return 0;
}

// The count is one more than the index from zero. A node that is not found counts 0, and the
// unsigned subtraction wraps to 0xFFFFFFFF, which is npos.
xword_t slist_t::getindexof(const pos_t& a) const { return getrangecount(m_head, a, false, nolimit) - 1; }

// Past the end a linear list gives nil, but a ring wraps: in a ring of 3, index 4 is the second
// node.
pos_t slist_t::getnodeat(xword_t i) const
{
    pos_t p = m_head;
    for (xword_t k = 0; k < i && p.isnotnil(); ++k)
        p = nextof(p);
    return p;
}

rvalue_t slist_t::getvalueat(xword_t i, xword_t slot) const
{
    const pos_t p = getnodeat(i);
    if (p.isnil())
        BRM_RAISE(err::nodekind);
    return getelt(p, slot);
}

// With stop, the step from the tail gives nil even in a ring, so a loop over a circular list can
// end. Without it a ring goes on at the head.
void slist_t::movenext(pos_t& a, bool stop) const
{
    if (a.isnil())
        return;
    if (stop && a == m_tail)
        a.nilify();
    else
        a = nextof(a);
}

void slist_t::movenext(pos_t& a, xword_t n, bool stop) const
{
    for (xword_t k = 0; k < n && a.isnotnil(); ++k)
        movenext(a, stop);
}

pos_t slist_t::peepnext(const pos_t& a, bool stop) const
{
    pos_t p = a;
    movenext(p, stop);
    return p;
}

pos_t slist_t::peepnext(const pos_t& a, xword_t n, bool stop) const
{
    pos_t p = a;
    movenext(p, n, stop);
    return p;
}

// ---- links and sections ----------------------------------------------------

void slist_t::connect(const pos_t& a, const pos_t& b) { linknochks(a, 0, b); }

void slist_t::disconnect(const pos_t& a, const pos_t&) { sinknochks(a, 0); }

// stop has to be reachable from first by next links. It stays allocated, so callers that want it
// gone free it themselves.
void slist_t::deletesection(const pos_t& first, const pos_t& stop)
{
    if (first == stop)
        return;
    pos_t p = first;
    // The next node is read before the link is cut and the node freed, since neither can be relied
    // on to lead there afterwards.
    pos_t q = nextof(p);
    while (q.isnotnil()) {
        disconnect(p, q);
        pos_t dead = p;
        freenode(dead);
        if (q == stop)
            return;
        p = q;
        q = nextof(q);
    }
}

// Needs n of at least 1, as one node is allocated in any case; the callers return early on 0. The
// section is linked inside but not yet joined to the list, which is left to the place methods.
void slist_t::createsection(xword_t n, const rvalue_t& v, xword_t slot, pos_t& first, pos_t& last)
{
    first = allocnode(v, slot);
    last = n > 1 ? allocnodes(v, slot, first, 0, n - 1, false) : first;
}

void slist_t::createsection(xword_t n, pos_t& first, pos_t& last)
{
    first = allocnode();
    last = n > 1 ? allocnodes(first, 0, n - 1, false) : first;
}

// Has to run while head and tail still name the old ends. With the closing link cut, nextof the
// tail is nil and loops can end there.
void slist_t::openring()
{
    if (m_circular && !isempty())
        disconnect(m_tail, m_head);
}

// Uses the present head and tail, so both must be updated first. On a list that has become empty
// it does nothing.
void slist_t::closering()
{
    if (m_circular && !isempty())
        connect(m_tail, m_head);
}

// Joins the section before the old head. In a ring the tail is also linked to the new first node.
void slist_t::placehead(const pos_t& first, const pos_t& last)
{
    if (isempty()) {
        m_tail = last;
    } else {
        connect(last, m_head);
        if (m_circular)
            connect(m_tail, first);
    }
    m_head = first;
    // Only a section put into an empty list has its last node as the tail; here it closes the ring
    // on itself, even for a single node.
    if (m_circular && m_tail == last)
        connect(last, first);
}

void slist_t::placetail(const pos_t& first, const pos_t& last)
{
    if (isempty()) {
        placehead(first, last);
        return;
    }
    connect(m_tail, first);
    if (m_circular)
        connect(last, m_head);
    m_tail = last;
}

void slist_t::placeafter(const pos_t& a, const pos_t& first, const pos_t& last)
{
    // In a ring the node after the tail is the head, so adding after the tail links the section
    // back to the head without a special case.
    const pos_t s = nextof(a);
    if (s.isnotnil())
        connect(last, s);
    connect(a, first);
    if (a == m_tail)
        m_tail = last;
}

// ---- adding ----------------------------------------------------------------

const pos_t& slist_t::addhead()
{
    chkhasdata();
    const pos_t n = allocnode();
    placehead(n, n);
    return m_head;
}

const pos_t& slist_t::addhead(const rvalue_t& v, xword_t slot)
{
    chkhasdata();
    const pos_t n = allocnode(v, slot);
    placehead(n, n);
    return m_head;
}

const pos_t& slist_t::addhead(xword_t n)
{
    chkhasdata();
    // Adding no nodes answers with the present head, whereas addtail and addafter answer nil.
    if (n == 0)
        return m_head;
    pos_t first, last;
    createsection(n, first, last);
    placehead(first, last);
    return m_head;
}

const pos_t& slist_t::addhead(xword_t n, const rvalue_t& v, xword_t slot)
{
    chkhasdata();
    if (n == 0)
        return m_head;
    pos_t first, last;
    createsection(n, v, slot, first, last);
    placehead(first, last);
    return m_head;
}

pos_t slist_t::addtail()
{
    chkhasdata();
    const pos_t n = allocnode();
    placetail(n, n);
    return n;
}

pos_t slist_t::addtail(const rvalue_t& v, xword_t slot)
{
    chkhasdata();
    const pos_t n = allocnode(v, slot);
    placetail(n, n);
    return n;
}

pos_t slist_t::addtail(xword_t n)
{
    chkhasdata();
    if (n == 0)
        return nil();
    pos_t first, last;
    createsection(n, first, last);
    placetail(first, last);
    return first;
}

pos_t slist_t::addtail(xword_t n, const rvalue_t& v, xword_t slot)
{
    chkhasdata();
    if (n == 0)
        return nil();
    pos_t first, last;
    createsection(n, v, slot, first, last);
    placetail(first, last);
    return first;
}

pos_t slist_t::addafter(const pos_t& a) { return addafter(a, 1); }

pos_t slist_t::addafter(const pos_t& a, const rvalue_t& v, xword_t slot) { return addafter(a, 1, v, slot); }

pos_t slist_t::addafter(const pos_t& a, xword_t n)
{
    chkisallocd(a);
    if (n == 0)
        return nil();
    pos_t first, last;
    createsection(n, first, last);
    placeafter(a, first, last);
    return first;
}

pos_t slist_t::addafter(const pos_t& a, xword_t n, const rvalue_t& v, xword_t slot)
{
    chkisallocd(a);
    if (n == 0)
        return nil();
    pos_t first, last;
    createsection(n, v, slot, first, last);
    placeafter(a, first, last);
    return first;
}

// ---- copies between lists --------------------------------------------------

xword_t slist_t::rangeof(const slist_t& src, pos_t& from, pos_t& to)
{
    if (src.isempty())
        return 0;
    const bool all = from.isnil() && to.isnil();
    if (from.isnil())
        from = src.m_head;
    if (to.isnil())
        to = src.m_tail;
    return all ? src.getcount() : src.getrangecount(from, to, false, nolimit);
}

void slist_t::prepare(const slist_t& src, xword_t count, bool alwayscheck)
{
    if (hasdata() || alwayscheck) {
        chkhastraits(src);
        return;
    }
    // A list without storage takes on the source's shape. The flag goes first, so that the nodes
    // added next are closed into a ring when the source is one.
    m_circular = src.m_circular;
    recreate(src.gettypeid(), src.getgrade(), count);
}

// Follows the next links on both sides, so the nodes need not lie side by side in either pool.
// Both chains must hold at least count nodes.
void slist_t::setvalues(pos_t to, const slist_t& src, pos_t from, xword_t count)
{
    for (xword_t i = 0; i < count; ++i) {
        setelts(to, from, src);
        to = nextof(to);
        from = src.nextof(from);
    }
}

// The traits are checked before the snapshot is taken, so a mismatch changes nothing. The snapshot
// also allows src to be this list; from and to stay usable because positions carry over to the
// copy.
const pos_t& slist_t::pushhead(const slist_t& src, const pos_t& from, const pos_t& to)
{
    if (hasdata())
        chkhastraits(src);
    const slist_t s(src); // the source stays as it was while this list grows
    pos_t f = from, t = to;
    const xword_t count = rangeof(s, f, t);
    if (count == 0)
        return nilpos();
    prepare(s, count, false);
    addhead(count);
    setvalues(m_head, s, f, count);
    return m_head;
}

pos_t slist_t::pushtail(const slist_t& src, const pos_t& from, const pos_t& to)
{
    if (hasdata())
        chkhastraits(src);
    const slist_t s(src);
    pos_t f = from, t = to;
    const xword_t count = rangeof(s, f, t);
    if (count == 0)
        return nil();
    prepare(s, count, false);
    const pos_t first = addtail(count);
    setvalues(first, s, f, count);
    return first;
}

// Unlike pushhead and pushtail this checks the traits in all cases, since node a can only exist in
// a list that already has storage.
pos_t slist_t::pushafter(const pos_t& a, const slist_t& src, const pos_t& from, const pos_t& to)
{
    chkhastraits(src);
    const slist_t s(src);
    pos_t f = from, t = to;
    const xword_t count = rangeof(s, f, t);
    if (count == 0)
        return nil();
    const pos_t first = addafter(a, count);
    setvalues(first, s, f, count);
    return first;
}

// Copies the first n nodes into dst, or the whole list when n reaches the count. With n = 0 or an
// empty list dst is left as it was.
bool slist_t::duphead(xword_t n, slist_t& dst) const
{
    if (n == 0 || isempty())
        return false;
    if (n >= getcount()) {
        dst = *this;
        return true;
    }
    // dst may be this very list, and recreate drops its nodes, so the values are read from a copy.
    const slist_t s(*this);
    dst.m_circular = m_circular;
    dst.recreate(gettypeid(), getgrade(), n);
    dst.addhead(n);
    dst.setvalues(dst.m_head, s, s.m_head, n);
    return true;
}

// Copies the nodes before a, without a, and returns their number. In A B C D with a = C the count
// is 3, so A B are copied and 2 is returned. For the head or a node not found, dst is untouched.
xword_t slist_t::dupheadex(const pos_t& a, slist_t& dst) const
{
    const xword_t k = getrangecount(m_head, a, false, nolimit);
    if (k <= 1)
        return 0;
    duphead(k - 1, dst);
    return k - 1;
}

// Copies the nodes after a, without a. In A B C D with a = B the range to the tail counts 3, so
// copying starts at C and takes 2 nodes.
xword_t slist_t::duptailex(const pos_t& a, slist_t& dst) const
{
    const xword_t k = getrangecount(a, m_tail, false, nolimit);
    if (k < 2)
        return 0;
    const slist_t s(*this);
    dst.m_circular = m_circular;
    dst.recreate(gettypeid(), getgrade(), k - 1);
    dst.addhead(k - 1);
    dst.setvalues(dst.m_head, s, s.nextof(a), k - 1);
    return k - 1;
}

// A position belongs to one list's pool, so nodes cannot change lists: the values are copied in
// first and src is emptied only afterwards. Splicing a list into itself does nothing.
void slist_t::splicaft(const pos_t& a, slist_t& src)
{
    if (src.isempty() || &src == this)
        return;
    pushafter(a, src, nil(), nil());
    src.removeall();
}

void slist_t::splicaft(const pos_t& a, slist_t& src, pos_t& last)
{
    if (src.isempty() || &src == this)
        return;
    pushafter(a, src, nil(), last);
    src.removehinc(last);
}

// ---- removing --------------------------------------------------------------

void slist_t::removeall()
{
    if (isempty())
        return;
    freeall();
    m_head.nilify();
    m_tail.nilify();
}

const pos_t& slist_t::removehead()
{
    if (isempty())
        return m_head;
    // Opening first matters for a ring of one node: its next link leads to itself, and only after
    // the cut does nextof give nil and mark the list as becoming empty.
    openring();
    const pos_t s = nextof(m_head);
    if (s.isnotnil())
        disconnect(m_head, s);
    pos_t dead = m_head;
    freenode(dead);
    m_head = s;
    if (s.isnil())
        m_tail.nilify();
    else
        closering();
    return m_head;
}

void slist_t::removehead(xword_t n)
{
    if (n == 0 || isempty())
        return;
    if (n == 1) {
        removehead();
        return;
    }
    if (n >= getcount()) {
        removeall();
        return;
    }
    // n is below the count here, so this node exists. In A B C D with n = 2 it is C; A and B are
    // freed and C becomes the head.
    const pos_t newhead = getnodeat(n);
    openring();
    deletesection(m_head, newhead);
    m_head = newhead;
    closering();
}

// Removes everything from the head up to and including a, then sets a to nil. On an empty list a
// keeps its value.
void slist_t::removehinc(pos_t& a)
{
    if (isempty())
        return;
    chkisallocd(a);
    if (a == m_head) {
        removehead();
    } else if (a == m_tail) {
        removeall();
    } else {
        // a is not the tail here, so a next node exists and becomes the head. It is read before a
        // is freed.
        const pos_t s = nextof(a);
        openring();
        deletesection(m_head, a);
        disconnect(a, s);
        pos_t dead = a;
        freenode(dead);
        m_head = s;
        closering();
    }
    a.nilify();
}

// ---- order -----------------------------------------------------------------

bool slist_t::reverse()
{
    if (isempty() || isodd())
        return false;
    openring();
    const pos_t oldhead = m_head;
    pos_t p = m_head;
    pos_t q = nextof(p);
    disconnect(p, q);
    pos_t r = nextof(q);
    while (r.isnotnil()) {
        // The link to r is cut before q is pointed back. In a doubly linked list this also clears
        // r's back link, which would otherwise remain on the last node when it becomes the head.
        disconnect(q, r);
        connect(q, p);
        p = q;
        q = r;
        r = nextof(r);
    }
    connect(q, p);
    m_head = q;
    m_tail = oldhead;
    closering();
    return true;
}

// Reverses the nodes before a and leaves a and all after it in place: A B C D with a = D becomes C
// B A D. Returns false when fewer than two nodes precede a. The tail cannot change, as a stays
// behind the reversed part.
bool slist_t::reversex(const pos_t& a)
{
    if (isempty() || !isallocd(a) || a == m_head || a == nextof(m_head))
        return false;
    openring();
    const pos_t oldhead = m_head;
    pos_t p = m_head;
    pos_t q = nextof(p);
    disconnect(p, q);
    pos_t r = nextof(q);
    while (r.isnotnil() && r != a) {
        disconnect(q, r);
        connect(q, p);
        p = q;
        q = r;
        r = nextof(r);
    }
    connect(q, p);
    connect(oldhead, a);
    m_head = q;
    closering();
    return true;
}

bool slist_t::shuffle()
{
    if (isempty() || isodd())
        return false;
    // The pairs do not overlap, so each node takes part in one swap at most; with an odd count the
    // last one has no partner and is left alone.
    for (pos_t a = pickfirst(); a.isnotnil();) {
        const pos_t b = pickafter(a);
        if (b.isnil())
            break;
        swapcontent(a, b, *this);
        a = pickafter(b);
    }
    return true;
}

// Expects a list already sorted in this order. Equal elements are passed over, so the new one goes
// behind them: ascending, 3 put into 1 3 3 5 lands just before the 5.
pos_t slist_t::insert(srtorder_t order, const rvalue_t& v, xword_t slot)
{
    chkhasdata();
    pos_t prev;
    pos_t d = m_head;
    while (d.isnotnil() && testvalue(order, slotaddr(d, slot), v, gettypeid()).le()) {
        prev = d;
        // The step from the tail is nil by hand, because in a ring nextof would start again at the
        // head.
        d = d == m_tail ? nil() : nextof(d);
    }
    if (d.isnil())
        return addtail(v, slot);
    if (prev.isnil())
        return addhead(v, slot);
    return addafter(prev, v, slot);
}

// Expects both the list and the range of src to be sorted in this order. On a tie this list's
// element comes first. Merging 2 5 into 1 4 ascending passes 1, adds 2 after it, passes 4 and
// appends 5 at the end.
void slist_t::merge(srtorder_t order, xword_t slot, const slist_t& src, const pos_t& from, const pos_t& to)
{
    if (src.isempty())
        return;
    if (isempty()) {
        pushhead(src, from, to);
        return;
    }
    chkhastraits(src);
    const slist_t s(src);
    const pos_t first = from.isnil() ? s.m_head : from;
    const pos_t last = to.isnil() ? s.m_tail : to;
    const xword_t c = s.getrangecount(first, last, true, nolimit);
    if (c == 0)
        return;
    // Room for both is asked for once, before the copies are added one by one.
    setcapacity(c + getcount());
    const typeid_t tid = gettypeid();
    pos_t passed;
    pos_t d = m_head;
    pos_t x = first;
    while (d.isnotnil()) {
        if (testelts(order, slotaddr(d, slot), s.slotaddr(x, slot), tid).le()) {
            passed = d;
            d = d == m_tail ? nil() : nextof(d);
            continue;
        }
        // d stays where it is after an addition, so the next source element is compared with the
        // same node. passed moves on to the copy, which keeps copies in source order.
        const pos_t copy = passed.isnil() ? addhead() : addafter(passed);
        setelts(copy, x, s);
        passed = copy;
        if (x == last || x == s.m_tail)
            return;
        x = s.nextof(x);
    }
    // This list ran out first; what is left of the range, from x on, belongs behind its tail.
    pushtail(s, x, last);
}

poslot_t slist_t::findelt(const rvalue_t& v) const { return findelt(m_head, v); }

// Searches from a to the tail and does not wrap in a ring, so nodes before a are not looked at.
poslot_t slist_t::findelt(const pos_t& a, const rvalue_t& v) const
{
    if (a.isnil())
        return poslot_t::nil();
    chkisallocd(a);
    for (pos_t p = a;; p = nextof(p)) {
        const xword_t s = findeltnochks(p, v, so_ascending);
        if (s != npos)
            return poslot_t(p, s);
        if (p == m_tail || nextof(p).isnil())
            return poslot_t::nil();
    }
}

// ---- byte form -------------------------------------------------------------

bool slist_t::serialize(packetbuf_t& buf, bool append) const
{
    if (!append)
        return false;
    const bool1_t circular = m_circular;
    return list_t::serialize(buf, true) && m_head.serialize(buf, true) && m_tail.serialize(buf, true) &&
           buf.packfrom(rvalue_t(circular), true);
}

bool slist_t::deserialize(const packetbuf_t& buf, xword_t& pos) { return readform(buf, pos, 1); }

// The parts are read into locals and taken over only when all have been read and the pool has the
// wanted number of courses. If that or the check of the links fails, the list is destroyed, so no
// half-read state remains.
bool slist_t::readform(const packetbuf_t& buf, xword_t& pos, xword_t courses)
{
    m_head.nilify();
    m_tail.nilify();
    pos_t head, tail;
    bool1_t circular = false;
    if (!list_t::deserialize(buf, pos) || !head.deserialize(buf, pos) || !tail.deserialize(buf, pos) ||
        !buf.unpackinto(lvalue_t(circular), pos) || (hasdata() && getdimen() != courses)) {
        destroy();
        return false;
    }
    m_head = head;
    m_tail = tail;
    m_circular = circular;
    if (!checkchain(courses)) {
        destroy();
        return false;
    }
    return true;
}

bool slist_t::checkchain(xword_t courses) const
{
    // The pool's count sets the number of steps, so a chain that ends early meets nil and fails,
    // and one that loops back meets a node already seen.
    const xword_t n = getcount();
    if (m_head.isnil() || m_tail.isnil())
        return n == 0 && m_head.isnil() && m_tail.isnil();
    if (!isallocd(m_head) || !isallocd(m_tail))
        return false;
    std::vector<bool> seen(getcapacity(), false);
    // The head's back link should name the tail in a ring and nil in a linear list, so the walk
    // starts with that as the previous node.
    pos_t prev = m_circular ? m_tail : nil();
    pos_t p = m_head;
    for (xword_t k = 0; k < n; ++k) {
        if (p.isnil() || seen[getid(p)])
            return false;
        seen[getid(p)] = true;
        if (courses == 2 && peepnochks(p, 1) != prev)
            return false;
        prev = p;
        p = nextof(p);
    }
    // After n steps the walk must have left the tail, and the link from there must lead to the
    // head of a ring or to nil.
    return prev == m_tail && p == (m_circular ? m_head : nil());
}

// ---- doubly linked lists ---------------------------------------------------

const dlist_t& dlist_t::sample()
{
    static const dlist_t s;
    return s;
}

dlist_t::dlist_t(typeid_t tid, xword_t grade, xword_t capacity, bool circular)
    : slist_t(tid, grade, 2, capacity, circular)
{
}

dlist_t::dlist_t(typeid_t tid, xword_t grade, xword_t courses, xword_t capacity, bool circular)
    : slist_t(tid, grade, courses, capacity, circular)
{
}

dlist_t& dlist_t::operator=(const dlist_t& other)
{
    slist_t::operator=(other);
    return *this;
}

// Sets both directions at once. A ring of one node calls this with a equal to b, and both links
// then lead to the node itself.
void dlist_t::connect(const pos_t& a, const pos_t& b)
{
    linknochks(a, 0, b);
    linknochks(b, 1, a);
}

// b must be the node that follows a, because it is b's back link that gets cleared. A nil b is
// allowed.
void dlist_t::disconnect(const pos_t& a, const pos_t& b)
{
    sinknochks(a, 0);
    if (b.isnotnil())
        sinknochks(b, 1);
}

void dlist_t::createsection(xword_t n, const rvalue_t& v, xword_t slot, pos_t& first, pos_t& last)
{
    // The base method links the section forward only, so the back links are added in a walk. The
    // outer links of first and last are left to the place methods.
    slist_t::createsection(n, v, slot, first, last);
    for (pos_t p = first; p != last;) {
        const pos_t q = nextof(p);
        linknochks(q, 1, p);
        p = q;
    }
}

void dlist_t::createsection(xword_t n, pos_t& first, pos_t& last)
{
    slist_t::createsection(n, first, last);
    for (pos_t p = first; p != last;) {
        const pos_t q = nextof(p);
        linknochks(q, 1, p);
        p = q;
    }
}

// Differs from the base version in asking for two courses per node. It has to be virtual, as
// create, prepare and the copying methods call it through the base class.
void dlist_t::recreate(typeid_t tid, xword_t grade, xword_t capacity)
{
    list_t::create(tid, grade, 2, capacity);
    m_head.nilify();
    m_tail.nilify();
}

bool dlist_t::deserialize(const packetbuf_t& buf, xword_t& pos) { return readform(buf, pos, 2); }

// Counts from the tail, which is 0: in A B C, n = 1 gives B. Going past the head gives nil in a
// linear list and wraps in a ring.
pos_t dlist_t::getrearat(xword_t n) const
{
    pos_t p = m_tail;
    for (xword_t k = 0; k < n && p.isnotnil(); ++k)
        p = prevof(p);
    return p;
}

pos_t dlist_t::getrearat(xword_t n, pos_t& a) const
{
    a = getrearat(n);
    return a;
}

rvalue_t dlist_t::getrearat(xword_t n, xword_t slot) const
{
    const pos_t p = getrearat(n);
    if (p.isnil())
        BRM_RAISE(err::nodekind);
    return getelt(p, slot);
}

void dlist_t::moveprev(pos_t& a, bool stop) const
{
    if (a.isnil())
        return;
    if (stop && a == m_head)
        a.nilify();
    else
        a = prevof(a);
}

void dlist_t::moveprev(pos_t& a, xword_t n, bool stop) const
{
    for (xword_t k = 0; k < n && a.isnotnil(); ++k)
        moveprev(a, stop);
}

pos_t dlist_t::peepprev(const pos_t& a, bool stop) const
{
    pos_t p = a;
    moveprev(p, stop);
    return p;
}

pos_t dlist_t::peepprev(const pos_t& a, xword_t n, bool stop) const
{
    pos_t p = a;
    moveprev(p, n, stop);
    return p;
}

// The mirror of placeafter. In a ring the node before the head is the tail, so its next link is
// moved to the new first node as well.
void dlist_t::placebefore(const pos_t& a, const pos_t& first, const pos_t& last)
{
    const pos_t p = prevof(a);
    if (p.isnotnil())
        connect(p, first);
    connect(last, a);
    if (a == m_head)
        m_head = first;
}

pos_t dlist_t::addbefore(const pos_t& a) { return addbefore(a, 1); }

pos_t dlist_t::addbefore(const pos_t& a, const rvalue_t& v, xword_t slot) { return addbefore(a, 1, v, slot); }

pos_t dlist_t::addbefore(const pos_t& a, xword_t n)
{
    chkisallocd(a);
    if (n == 0)
        return nil();
    pos_t first, last;
    createsection(n, first, last);
    placebefore(a, first, last);
    return first;
}

pos_t dlist_t::addbefore(const pos_t& a, xword_t n, const rvalue_t& v, xword_t slot)
{
    chkisallocd(a);
    if (n == 0)
        return nil();
    pos_t first, last;
    createsection(n, v, slot, first, last);
    placebefore(a, first, last);
    return first;
}

pos_t dlist_t::pushbefore(const pos_t& a, const dlist_t& src, const pos_t& from, const pos_t& to)
{
    chkhastraits(src);
    const dlist_t s(src);
    pos_t f = from, t = to;
    const xword_t count = rangeof(s, f, t);
    if (count == 0)
        return nil();
    const pos_t first = addbefore(a, count);
    setvalues(first, s, f, count);
    return first;
}

const pos_t& dlist_t::removetail()
{
    if (isempty())
        return m_tail;
    // As in removehead, the ring is opened first so that a single node has no previous node, and
    // the list is then seen to become empty.
    openring();
    const pos_t p = prevof(m_tail);
    if (p.isnotnil())
        disconnect(p, m_tail);
    pos_t dead = m_tail;
    freenode(dead);
    m_tail = p;
    if (p.isnil())
        m_head.nilify();
    else
        closering();
    return m_tail;
}

const pos_t& dlist_t::removetail(xword_t n)
{
    if (n == 0 || isempty())
        return m_tail;
    if (n == 1)
        return removetail();
    if (n >= getcount()) {
        removeall();
        return m_tail;
    }
    // The node n places from the tail becomes the new tail. In A B C D with n = 2 it is B:
    // deletesection frees C but stops before D, which is then freed on its own.
    const pos_t t = getrearat(n);
    openring();
    const pos_t s = nextof(t);
    disconnect(t, s);
    deletesection(s, m_tail);
    pos_t dead = m_tail;
    freenode(dead);
    m_tail = t;
    closering();
    return m_tail;
}

const pos_t& dlist_t::removetinc(pos_t& a)
{
    // A copy of the tail is handed over because remove sets both its arguments to nil.
    pos_t last = m_tail;
    remove(a, last);
    return m_tail;
}

// Removes first to last, both included, and returns how many nodes went. A range that is not found
// in the order head to tail returns 0 and changes nothing; after a removal both arguments are nil.
xword_t dlist_t::remove(pos_t& first, pos_t& last)
{
    const pos_t f = first, l = last;
    const xword_t k = getrangecount(f, l, true, nolimit);
    if (k == 0)
        return 0;
    // Neighbours at the list's ends count as nil even in a ring. This way p and n tell whether the
    // head or the tail must move: removing B C from A B C D joins A to D, and removing all leaves
    // both ends nil.
    const pos_t n = l == m_tail ? nil() : nextof(l);
    const pos_t p = f == m_head ? nil() : prevof(f);
    openring();
    if (p.isnotnil())
        disconnect(p, f);
    if (n.isnotnil())
        disconnect(l, n);
    deletesection(f, l);
    pos_t dead = l;
    freenode(dead);
    if (p.isnil())
        m_head = n;
    if (n.isnil())
        m_tail = p;
    if (p.isnotnil() && n.isnotnil())
        connect(p, n);
    closering();
    first.nilify();
    last.nilify();
    return k;
}

bool dlist_t::remove(pos_t& a)
{
    pos_t last = a;
    const bool done = remove(a, last) != 0;
    return done;
}

// The node stays allocated and is still counted by getcount, so the caller must place it again
// before anything else uses the list.
void dlist_t::unlinknode(const pos_t& a)
{
    const pos_t p = a == m_head ? nil() : prevof(a);
    const pos_t n = a == m_tail ? nil() : nextof(a);
    if (p.isnotnil() && n.isnotnil()) {
        connect(p, n);
    } else if (p.isnotnil()) {
        disconnect(p, a);
        m_tail = p;
    } else if (n.isnotnil()) {
        disconnect(a, n);
        m_head = n;
    } else {
        m_head.nilify();
        m_tail.nilify();
    }
    // Joins the new ends of a ring, which also overwrites the links that still led to a when it
    // was an end.
    closering();
    // Clears all of a's own links, so it can be placed like a fresh section of one node.
    sinknochks(a, listimpl_t::allcourses);
}

bool dlist_t::tohead(const pos_t& a)
{
    if (isempty() || !isallocd(a))
        return false;
    if (isodd() || a == m_head)
        return true;
    unlinknode(a);
    placehead(a, a);
    return true;
}

bool dlist_t::totail(const pos_t& a)
{
    if (isempty() || !isallocd(a))
        return false;
    if (isodd() || a == m_tail)
        return true;
    unlinknode(a);
    placetail(a, a);
    return true;
}

// Swaps the places of two nodes by relinking, so positions keep naming the same elements. Returns
// false for a list of fewer than two nodes.
bool dlist_t::xchange(const pos_t& a, const pos_t& b)
{
    if (isempty() || isodd() || !isallocd(a) || !isallocd(b))
        return false;
    if (a == b)
        return true;
    // Neighbours need their own case: moving the second one before the first is the whole swap,
    // and a's previous node could otherwise be b itself.
    if (a != m_tail && nextof(a) == b) {
        unlinknode(b);
        placebefore(a, b, b);
    } else if (b != m_tail && nextof(b) == a) {
        unlinknode(a);
        placebefore(b, a, a);
    } else {
        // Remembers a's old place before a leaves it. Swapping B and D in A B C D goes through A C
        // B D and A C B to A D C B.
        const pos_t pa = a == m_head ? nil() : prevof(a);
        unlinknode(a);
        placebefore(b, a, a);
        unlinknode(b);
        if (pa.isnil())
            placehead(b, b);
        else
            placeafter(pa, b, b);
    }
    return true;
}

// Moves a directly behind or before target. In A B C D, moving A after C gives B C A D. A node
// already in the wanted place returns true with no change.
bool dlist_t::transfer(const pos_t& a, const pos_t& target, bool after)
{
    if (isempty() || isodd() || !isallocd(a) || !isallocd(target))
        return false;
    if (a == target)
        return true;
    const bool abefore = a != m_tail && nextof(a) == target;
    const bool aafter = target != m_tail && nextof(target) == a;
    if ((after && aafter) || (!after && abefore))
        return true;
    // When a is next to target but on the wrong side, swapping the two gives the wanted order.
    if (abefore || aafter)
        return xchange(a, target);
    unlinknode(a);
    if (after)
        placeafter(target, a, a);
    else
        placebefore(target, a, a);
    return true;
}

bool dlist_t::duptail(xword_t n, dlist_t& dst) const
{
    if (n == 0 || isempty())
        return false;
    if (n >= getcount()) {
        dst = *this;
        return true;
    }
    const dlist_t s(*this);
    dst.m_circular = m_circular;
    dst.recreate(gettypeid(), getgrade(), n);
    dst.addhead(n);
    // Fills the copy from the back, because the last n nodes are found quickest from the tail:
    // both sides step along their back links n times.
    pos_t d = dst.m_tail;
    pos_t x = s.m_tail;
    for (xword_t i = 0; i < n; ++i) {
        dst.setelts(d, x, s);
        d = dst.prevof(d);
        x = s.prevof(x);
    }
    return true;
}

// Copies only the nodes strictly between first and last. In A B C D E from A to D the range counts
// 4, so B C are copied and 2 is returned. Below 3 there is nothing between them and dst is
// untouched.
xword_t dlist_t::dupxrange(const pos_t& first, const pos_t& last, dlist_t& dst) const
{
    const xword_t k = getrangecount(first, last, false, nolimit);
    if (k < 3)
        return 0;
    const dlist_t s(*this);
    dst.m_circular = m_circular;
    dst.recreate(gettypeid(), getgrade(), k - 2);
    dst.addhead(k - 2);
    dst.setvalues(dst.m_head, s, s.nextof(first), k - 2);
    return k - 2;
}

void dlist_t::splicaft(const pos_t& a, dlist_t& src, pos_t& from, pos_t& to)
{
    if (src.isempty() || &src == this)
        return;
    // Nodes leave src only after they have been copied here. If nothing was copied, src, from and
    // to stay as they were.
    if (pushafter(a, src, from, to).isnotnil()) {
        pos_t f = from.isnil() ? src.m_head : from;
        pos_t t = to.isnil() ? src.m_tail : to;
        src.remove(f, t);
        from.nilify();
        to.nilify();
    }
}

// Reverses the nodes from first up to, not including, last, which must lie further on in the list.
// A B C D E with first = B and last = E becomes A D C B E. The tail stays, as last is outside the
// reversed part.
bool dlist_t::rreverse(const pos_t& first, const pos_t& last)
{
    if (isempty() || isodd() || !isallocd(first) || !isallocd(last) || last == first || last == nextof(first))
        return false;
    openring();
    const pos_t b = first == m_head ? nil() : prevof(first);
    if (b.isnotnil())
        disconnect(b, first);
    pos_t p = first;
    pos_t q = nextof(p);
    disconnect(p, q);
    pos_t r = nextof(q);
    while (r.isnotnil() && r != last) {
        disconnect(q, r);
        connect(q, p);
        p = q;
        q = r;
        r = nextof(r);
    }
    // q is now the last node of the stretch. Its link to last is cut, it is turned like the
    // others, and it takes first's old place behind b or as the head; first then leads on to last.
    disconnect(q, last);
    connect(q, p);
    if (b.isnotnil())
        connect(b, q);
    else
        m_head = q;
    connect(first, last);
    closering();
    return true;
}

} // namespace brm
