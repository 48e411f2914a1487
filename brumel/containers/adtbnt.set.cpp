// adtbnt.set: the balanced set (see adtbnt.h): AVL insertion and removal
// with two balance bits a node, universes, ordered access, set algebra and
// comparison, and the byte form whose reader checks order and balance.
#include "brumel/containers/adtbnt.h"

#include "brumel/core/adtpkt.h"
#include "brumel/containers/adtstr.h"

#include <memory>

namespace brm {

namespace {

// Balance factors.
constexpr xword_t bf_level = 1;
constexpr xword_t bf_left = 2;  // the left subtree is one level taller
constexpr xword_t bf_right = 3; // the right subtree is one level taller

constexpr xword_t defextent = 25;
constexpr xword_t freshbits = 32;

// out holds the values of the nodes ps of s in their order, typed tid;
// with no nodes it is destroyed. The count of values.
xword_t fillvalues(vector_t& out, const binset_t& s, const std::vector<pos_t>& ps, typeid_t tid)
{
    if (ps.empty()) {
        out.destroy();
        return 0;
    }
    out.create(0, xword_t(ps.size() - 1), tid);
    for (xword_t i = 0; i < ps.size(); ++i)
        out.seteltat(i, s.getelt(ps[i], 0));
    return xword_t(ps.size());
}

} // namespace

const binset_t& binset_t::sample()
{
    static const binset_t s;
    return s;
}

binset_t::binset_t() : srchtree_t(tid_xword, 1, defextent), m_bf(freshbits, false) {}

binset_t::binset_t(typeid_t tid, xword_t extent) : srchtree_t(tid, 1, extent), m_bf(freshbits, false) {}

// The values are counted in 64 bits, so a range that ends at all ones does
// not wrap; the first page holds at most a page's worth of them.
binset_t::binset_t(xword_t first, xword_t last) : m_bf(freshbits, false)
{
    const xword_t lo = first < last ? first : last;
    const xword_t hi = first < last ? last : first;
    const ucard_t count = ucard_t(hi) - lo + 1;
    srchtree_t::create(tid_xword, 1, count > 0x10000 ? 0x10000 : xword_t(count));
    for (ucard_t v = lo; v <= hi; ++v) {
        const xword_t w = xword_t(v);
        doinsert(rvalue_t(&w, tid_xword), true);
    }
}

binset_t::binset_t(const rvalue_t& value, xword_t extent)
    : srchtree_t(value.gettypeid(), 1, extent), m_bf(freshbits, false)
{
    include(value, false);
}

binset_t::binset_t(const binset_t& s, bool complement) : srchtree_t(s), m_bf(s.m_bf)
{
    copyuniverse(s);
    if (complement)
        flip();
}

binset_t::binset_t(const rseries_t& values)
    : srchtree_t(values.gettypeid(), 1, values.getextent()), m_bf(freshbits, false)
{
    setelements(values);
}

binset_t::binset_t(const rseries_t& values, const binset_t& universe)
    : srchtree_t(values.gettypeid(), 1, values.getextent()), m_bf(freshbits, false)
{
    setelements(values, universe);
}

binset_t::binset_t(const string_t& text) : srchtree_t(tid_xword, 1, 127), m_bf(freshbits, false)
{
    const xword_t n = text.getlength();
    for (xword_t i = 0; i < n; ++i) {
        const xword_t code = text.getord(i);
        include(rvalue_t(&code, tid_xword), false);
    }
}

binset_t::binset_t(const bitset_t& bits, bool membersonly) : m_bf(freshbits, false)
{
    const xword_t capacity = bits.getcapacity();
    srchtree_t::create(tid_xword, 1, capacity == 0 || capacity > 0x10000 ? 0x10000 : capacity);
    for (ucard_t v = bits.getminval(); v <= bits.getmaxval(); ++v) {
        const xword_t w = xword_t(v);
        if (!membersonly || bits.hasmember(w))
            doinsert(rvalue_t(&w, tid_xword), true);
    }
}

binset_t::binset_t(const binset_t& a, const binset_t& b) : m_bf(freshbits, false) { unify(a, b); }

binset_t::~binset_t() { delete m_universe; }

binset_t& binset_t::operator=(const binset_t& other)
{
    if (this == &other)
        return *this;
    srchtree_t::operator=(other);
    m_bf = other.m_bf;
    copyuniverse(other);
    return *this;
}

void binset_t::create(typeid_t tid, xword_t extent)
{
    srchtree_t::create(tid, 1, extent);
    m_bf = bitstr_t(freshbits, false);
    if (m_universe && m_universe->gettypeid() != tid) {
        delete m_universe;
        m_universe = nullptr;
    }
}

// A universe is a universal set: it shares the given set's tree and bits
// and has no universe of its own.
void binset_t::copyuniverse(const binset_t& other)
{
    binset_t* u = nullptr;
    if (other.m_universe) {
        u = new binset_t();
        u->assgndata(*other.m_universe);
    }
    delete m_universe;
    m_universe = u;
}

void binset_t::assgndata(const binset_t& other)
{
    bintree_t::operator=(other);
    m_bf = other.m_bf;
}

void binset_t::unify(const binset_t& a, const binset_t& b)
{
    a.chkhastraits(b);
    auto u = std::make_unique<binset_t>(a.gettypeid(), a.getextent());
    for (const binset_t* s : {&a.getuniverse(), &b.getuniverse()})
        for (const pos_t& p : s->members())
            u->doinsert(s->getelt(p, 0), true);
    srchtree_t::create(a.gettypeid(), 1, a.getextent());
    m_bf = bitstr_t(freshbits, false);
    delete m_universe;
    m_universe = u.release();
}

// ------------------------------------------------------ membership, traits

xword_t binset_t::getcapacity() const { return m_universe ? m_universe->getsize() : 0xFFFFFFFFu; }

bool binset_t::isfull() const { return m_universe && getsize() == m_universe->getsize(); }

bool binset_t::ishosting(const rvalue_t& value) const
{
    if (!value.hastype(gettypeid()))
        return false;
    return !m_universe || m_universe->hasmember(value);
}

bool binset_t::hastraits(const binset_t& other) const { return hasdata() && list_t::hastraits(other); }

void binset_t::chkhastraits(const binset_t& other) const
{
    if (!hastraits(other))
        BRM_RAISE(err::traits);
}

std::vector<pos_t> binset_t::members() const
{
    std::vector<pos_t> out;
    if (!isempty())
        inorder(m_root, out);
    return out;
}

// ---------------------------------------------------- including, excluding

bool binset_t::include(const rvalue_t& value, bool flag)
{
    if (ishosting(value))
        return doinsert(value, flag);
    if (!flag)
        BRM_RAISE(err::bounds);
    return false;
}

xword_t binset_t::include(const binset_t& other, bool flag)
{
    if (&other == this)
        return flag ? getsize() : 0;
    xword_t count = 0;
    for (const pos_t& p : other.members())
        count += include(other.getelt(p, 0), flag);
    return count;
}

xword_t binset_t::include(const rseries_t& values, bool flag)
{
    values.chkhastype(gettypeid());
    xword_t count = 0;
    for (xword_t i = 0; i < values.getextent(); ++i)
        count += include(values.getvalueat(i), flag);
    return count;
}

void binset_t::include()
{
    if (m_universe)
        assgndata(*m_universe);
}

xword_t binset_t::exclude(const binset_t& other)
{
    if (&other == this) {
        const xword_t n = getsize();
        exclude();
        return n;
    }
    xword_t count = 0;
    for (const pos_t& p : other.members())
        count += doremovev(other.getelt(p, 0));
    return count;
}

xword_t binset_t::exclude(const rseries_t& values)
{
    values.chkhastype(gettypeid());
    xword_t count = 0;
    for (xword_t i = 0; i < values.getextent(); ++i)
        count += doremovev(values.getvalueat(i));
    return count;
}

void binset_t::exclude() { removeall(); }

bool binset_t::reinclude(const rvalue_t& value) { return exclude(value) && include(value, true); }

xword_t binset_t::reinclude(const rseries_t& values) { return exclude(values) ? include(values, true) : 0; }

xword_t binset_t::setelements(const rseries_t& values)
{
    values.chkhastype(gettypeid());
    exclude();
    return include(values, true);
}

xword_t binset_t::setelements(const rseries_t& values, const binset_t& universe)
{
    setuniverse(universe, false);
    return setelements(values);
}

bool binset_t::flip(const rvalue_t& value) { return hasmember(value) ? exclude(value) : include(value, true); }

void binset_t::flip()
{
    if (!m_universe) {
        exclude();
        return;
    }
    const binset_t& u = *m_universe;
    for (const pos_t& p : u.members())
        flip(u.getelt(p, 0));
}

bool binset_t::setuniverse(const binset_t& universe, bool fill)
{
    if (&universe == m_universe)
        return true;
    if (&universe == this) {
        delete m_universe;
        m_universe = nullptr;
        if (!fill)
            exclude();
        return true;
    }
    chkhastraits(universe);
    auto u = std::make_unique<binset_t>();
    u->assgndata(universe);
    delete m_universe;
    m_universe = u.release();
    if (fill)
        assgndata(*m_universe);
    else
        exclude();
    return true;
}

// ---------------------------------------------------------- ordered access

rvalue_t binset_t::getminm() const { return getelt(findmin(), 0); }
rvalue_t binset_t::getmaxm() const { return getelt(findmax(), 0); }
rvalue_t binset_t::getminval() const { return getuniverse().getminm(); }
rvalue_t binset_t::getmaxval() const { return getuniverse().getmaxm(); }

bool binset_t::getsmallest(xword_t n, rvalue_t& out) const
{
    if (n == 0 || n > getsize())
        return false;
    pos_t p = findmin();
    while (--n > 0)
        p = succof(p);
    out = getelt(p, 0);
    return true;
}

bool binset_t::getlargest(xword_t n, rvalue_t& out) const
{
    if (n == 0 || n > getsize())
        return false;
    pos_t p = findmax();
    while (--n > 0)
        p = predof(p);
    out = getelt(p, 0);
    return true;
}

bool binset_t::getmaxle(const rvalue_t& value, rvalue_t& out, bool members) const
{
    if (!members) {
        if (!m_universe)
            return false;
        const binset_t& u = *m_universe;
        for (pos_t p = u.floorof(value); p.isnotnil(); p = u.predof(p))
            if (!hasmember(u.getelt(p, 0))) {
                out = u.getelt(p, 0);
                return true;
            }
        return false;
    }
    if (isempty())
        return false;
    const bias_t atmin = testkey(value, findmin(), 0);
    if (atmin.nd() || atmin.lt())
        return false;
    if (atmin.eq()) {
        out = value;
        return true;
    }
    const pos_t p = floorof(value);
    if (p.isnil())
        return false;
    out = getelt(p, 0);
    return true;
}

bool binset_t::getminge(const rvalue_t& value, rvalue_t& out, bool members) const
{
    if (!members) {
        if (!m_universe)
            return false;
        const binset_t& u = *m_universe;
        for (pos_t p = u.ceilof(value); p.isnotnil(); p = u.succof(p))
            if (!hasmember(u.getelt(p, 0))) {
                out = u.getelt(p, 0);
                return true;
            }
        return false;
    }
    if (isempty())
        return false;
    const bias_t atmax = testkey(value, findmax(), 0);
    if (atmax.nd() || atmax.gt())
        return false;
    if (atmax.eq()) {
        out = value;
        return true;
    }
    const pos_t p = ceilof(value);
    if (p.isnil())
        return false;
    out = getelt(p, 0);
    return true;
}

xword_t binset_t::getmembers(vector_t& out) const { return fillvalues(out, *this, members(), gettypeid()); }

xword_t binset_t::getnonmembers(vector_t& out) const
{
    if (!m_universe) {
        out.destroy();
        return 0;
    }
    if (isempty())
        return m_universe->getmembers(out);
    std::vector<pos_t> missing;
    for (const pos_t& p : m_universe->members())
        if (!hasmember(m_universe->getelt(p, 0)))
            missing.push_back(p);
    return fillvalues(out, *m_universe, missing, gettypeid());
}

bool binset_t::incrnext(stack_t& stack, rvalue_t& out) const
{
    const pos_t p = innext(stack, nolimit);
    if (p.isnil())
        return false;
    out = getelt(p, 0);
    return true;
}

bool binset_t::decrnext(stack_t& stack, rvalue_t& out) const
{
    const pos_t p = rtlinnext(stack, nolimit);
    if (p.isnil())
        return false;
    out = getelt(p, 0);
    return true;
}

// ------------------------------------------------- comparison and algebra

void binset_t::partition(const binset_t& other, xword_t& onlythis, xword_t& both, xword_t& onlyother) const
{
    if (&other == this) {
        onlythis = onlyother = 0;
        both = getsize();
        return;
    }
    chkhastraits(other);
    both = 0;
    for (const pos_t& p : members())
        both += other.hasmember(getelt(p, 0));
    onlythis = getsize() - both;
    onlyother = other.getsize() - both;
}

void binset_t::partition(const binset_t& other, binset_t& a, binset_t& b, binset_t& c) const
{
    if (&other != this)
        chkhastraits(other);
    binset_t onlythis(*this, other);
    binset_t both(*this, other);
    binset_t onlyother(*this, other);
    for (const pos_t& p : members()) {
        const rvalue_t v = getelt(p, 0);
        (other.hasmember(v) ? both : onlythis).include(v, true);
    }
    for (const pos_t& p : other.members()) {
        const rvalue_t v = other.getelt(p, 0);
        if (!hasmember(v))
            onlyother.include(v, true);
    }
    a = onlythis;
    b = both;
    c = onlyother;
}

bias_t binset_t::comparewith(const binset_t& other) const
{
    if (&other == this)
        return cmp_eq;
    xword_t onlythis, both, onlyother;
    partition(other, onlythis, both, onlyother);
    if (onlythis == 0)
        return onlyother == 0 ? cmp_eq : cmp_lt;
    return onlyother == 0 ? cmp_gt : cmp_nd;
}

bool binset_t::isdisjoint(const binset_t& other) const
{
    if (&other == this)
        return false;
    xword_t onlythis, both, onlyother;
    partition(other, onlythis, both, onlyother);
    return both == 0;
}

bool binset_t::isloose(const binset_t& other) const
{
    if (&other == this)
        return false;
    xword_t onlythis, both, onlyother;
    partition(other, onlythis, both, onlyother);
    return both == 0 && onlythis > 0 && onlyother > 0;
}

bool binset_t::iscouple(const binset_t& other) const
{
    if (&other == this)
        return false;
    xword_t onlythis, both, onlyother;
    partition(other, onlythis, both, onlyother);
    return both > 0 && onlythis > 0 && onlyother > 0;
}

binset_t& binset_t::operator|=(const binset_t& other)
{
    if (&other == this)
        return *this;
    chkhastraits(other);
    if (other.isempty())
        return *this;
    if (isempty())
        return *this = other;
    if (isuniversal() && other.isuniversal()) {
        include(other, true);
        return *this;
    }
    binset_t r(*this, other);
    for (const pos_t& p : r.m_universe->members()) {
        const rvalue_t v = r.m_universe->getelt(p, 0);
        if (hasmember(v) || other.hasmember(v))
            r.include(v, true);
    }
    return *this = r;
}

binset_t& binset_t::operator^=(const binset_t& other)
{
    if (&other == this) {
        exclude();
        return *this;
    }
    chkhastraits(other);
    if (other.isempty())
        return *this;
    if (isempty())
        return *this = other;
    binset_t r(*this, other);
    for (const pos_t& p : r.m_universe->members()) {
        const rvalue_t v = r.m_universe->getelt(p, 0);
        if (hasmember(v) != other.hasmember(v))
            r.include(v, true);
    }
    return *this = r;
}

binset_t& binset_t::operator&=(const binset_t& other)
{
    if (&other == this)
        return *this;
    chkhastraits(other);
    if (other.isempty()) {
        exclude();
        return *this;
    }
    for (pos_t p : members())
        if (!other.hasmember(getelt(p, 0)))
            doremoven(p);
    return *this;
}

binset_t& binset_t::operator-=(const binset_t& other)
{
    if (&other == this) {
        exclude();
        return *this;
    }
    chkhastraits(other);
    if (isempty() || other.isempty())
        return *this;
    for (pos_t p : members())
        if (other.hasmember(getelt(p, 0)))
            doremoven(p);
    return *this;
}

binset_t operator|(const binset_t& a, const binset_t& b)
{
    binset_t r(a);
    r |= b;
    return r;
}

binset_t operator&(const binset_t& a, const binset_t& b)
{
    binset_t r(a);
    r &= b;
    return r;
}

binset_t operator^(const binset_t& a, const binset_t& b)
{
    binset_t r(a);
    r ^= b;
    return r;
}

binset_t operator-(const binset_t& a, const binset_t& b)
{
    binset_t r(a);
    r -= b;
    return r;
}

// ------------------------------------------------------- the AVL machinery

xword_t binset_t::readbf(const pos_t& p) const
{
    const xword_t id = getid(p);
    if (id == pos_t::nilword || ucard_t(id) * 2 + 2 > m_bf.getsize())
        return 0;
    return m_bf.getval(2 * id, 2);
}

void binset_t::writebf(const pos_t& p, xword_t f)
{
    expandbf();
    m_bf.setval(f, 2 * getid(p), 2);
}

void binset_t::expandbf()
{
    const xword_t need = 2 * list_t::getcapacity();
    if (m_bf.getsize() < need)
        m_bf.setsize(need);
}

bool binset_t::doinsert(const rvalue_t& value, bool flag)
{
    pos_t out;
    return doinsert(value, flag, out);
}

bool binset_t::doinsert(const rvalue_t& value, bool flag, pos_t& out)
{
    if (!insertv(value, out))
        return flag;
    writebf(out, bf_level);
    if (!balinsert(out))
        BRM_RAISE(err::failed);
    return true;
}

bool binset_t::doremovev(const rvalue_t& value)
{
    pos_t p = dofind(value);
    if (p.isnil())
        return false;
    return doremoven(p);
}

bool binset_t::doremoven(pos_t& p)
{
    chkisallocd(p);
    if (leftof(p).isnotnil() && rightof(p).isnotnil())
        dorelocate(p);
    const pos_t u = up(p);
    const bool leftside = isleft(p);
    shave(p);
    p.nilify();
    if (u.isnotnil() && !balremove(u, leftside))
        BRM_RAISE(err::failed);
    return true;
}

void binset_t::dorelocate(const pos_t& n)
{
    const pos_t m = getrightmost(leftof(n));
    const xword_t fn = readbf(n);
    writebf(n, readbf(m));
    writebf(m, fn);
    swap(n, m);
}

bool binset_t::lrotate1(const pos_t& p)
{
    const pos_t r = rightof(p);
    const xword_t rf = readbf(r);
    if (!rotateleft(r))
        return false;
    writebf(p, rf == bf_level ? bf_right : bf_level);
    writebf(r, rf == bf_level ? bf_left : bf_level);
    return true;
}

bool binset_t::rrotate1(const pos_t& p)
{
    const pos_t l = leftof(p);
    const xword_t lf = readbf(l);
    if (!rotateright(l))
        return false;
    writebf(p, lf == bf_level ? bf_left : bf_level);
    writebf(l, lf == bf_level ? bf_right : bf_level);
    return true;
}

bool binset_t::lrotate2(const pos_t& p)
{
    const pos_t l = leftof(p);
    const pos_t g = rightof(l);
    const xword_t gf = readbf(g);
    if (!rotateleft(g) || !rotateright(g))
        return false;
    writebf(p, gf == bf_left ? bf_right : bf_level);
    writebf(l, gf == bf_right ? bf_left : bf_level);
    writebf(g, bf_level);
    return true;
}

bool binset_t::rrotate2(const pos_t& p)
{
    const pos_t r = rightof(p);
    const pos_t g = leftof(r);
    const xword_t gf = readbf(g);
    if (!rotateright(g) || !rotateleft(g))
        return false;
    writebf(p, gf == bf_right ? bf_left : bf_level);
    writebf(r, gf == bf_left ? bf_right : bf_level);
    writebf(g, bf_level);
    return true;
}

bool binset_t::balinsert(const pos_t& n)
{
    pos_t c = n;
    while (!isroot(c)) {
        const pos_t p = up(c);
        const bool leftchild = isleft(c);
        switch (readbf(p)) {
        case bf_level:
            writebf(p, leftchild ? bf_left : bf_right);
            c = p;
            continue;
        case bf_right:
            if (leftchild) {
                writebf(p, bf_level);
                return true;
            }
            return readbf(c) == bf_left ? rrotate2(p) : lrotate1(p);
        case bf_left:
            if (!leftchild) {
                writebf(p, bf_level);
                return true;
            }
            return readbf(c) == bf_right ? lrotate2(p) : rrotate1(p);
        default:
            return true;
        }
    }
    return true;
}

// One step of the removal walk at p, one of whose subtrees has become one
// level shorter: shorter tells whether p's whole subtree has too, top is the
// node now heading it.
bool binset_t::balance(const pos_t& p, bool leftshrank, bool& shorter, pos_t& top)
{
    top = p;
    const xword_t f = readbf(p);
    if (f == bf_level) {
        writebf(p, leftshrank ? bf_right : bf_left);
        shorter = false;
        return true;
    }
    if (f == bf_left && leftshrank) {
        writebf(p, bf_level);
        shorter = true;
        return true;
    }
    if (f != bf_left && !leftshrank) {
        writebf(p, bf_level);
        shorter = true;
        return true;
    }
    bool done;
    if (f == bf_left)
        done = readbf(leftof(p)) == bf_right ? lrotate2(p) : rrotate1(p);
    else
        done = readbf(rightof(p)) == bf_left ? rrotate2(p) : lrotate1(p);
    if (!done)
        return false;
    top = up(p);
    shorter = readbf(top) != (f == bf_left ? bf_right : bf_left);
    return true;
}

bool binset_t::balremove(const pos_t& p, bool leftshrank)
{
    bool shorter = false;
    pos_t top;
    if (!balance(p, leftshrank, shorter, top))
        return false;
    return !shorter || balremoveloop(top);
}

bool binset_t::balremoveloop(pos_t n)
{
    while (!isroot(n)) {
        const pos_t p = up(n);
        bool shorter = false;
        pos_t top;
        if (!balance(p, isleft(n), shorter, top))
            return false;
        if (!shorter)
            return true;
        n = top;
    }
    return true;
}

// --------------------------------------------------------------- byte form

bool binset_t::serialize(packetbuf_t& buf, bool append) const
{
    if (!append)
        return false;
    const bool1_t universal = isuniversal();
    if (!bintree_t::serialize(buf, true) || !m_bf.serialize(buf, true) || !buf.packfrom(rvalue_t(universal), true))
        return false;
    return universal || m_universe->serialize(buf, true);
}

bool binset_t::deserialize(const packetbuf_t& buf, xword_t& pos)
{
    xword_t at = pos;
    if (!readform(buf, at, false)) {
        destroy();
        m_bf = bitstr_t(freshbits, false);
        delete m_universe;
        m_universe = nullptr;
        return false;
    }
    pos = at;
    return true;
}

// A universe is read as a set that must itself be universal, so nesting
// stops at one level.
bool binset_t::readform(const packetbuf_t& buf, xword_t& pos, bool nested)
{
    binset_t read;
    bool1_t universal = false;
    if (!read.bintree_t::deserialize(buf, pos) || !read.m_bf.deserialize(buf, pos) ||
        !buf.unpackinto(lvalue_t(universal), pos))
        return false;
    if (!read.hasdata() || read.getgrade() != 1 || !read.isordered(true) || !read.isbalanced())
        return false;
    if (!universal) {
        if (nested)
            return false;
        auto u = std::make_unique<binset_t>();
        if (!u->readform(buf, pos, true) || !read.hastraits(*u))
            return false;
        for (const pos_t& p : read.members())
            if (!u->hasmember(read.getelt(p, 0)))
                return false;
        read.m_universe = u.release();
    }
    *this = read;
    return true;
}

bool binset_t::isbalanced() const
{
    if (isempty())
        return true;
    return heightwalk(m_root, [&](const pos_t& n, xword_t lh, xword_t rh) {
               const xword_t f = readbf(n);
               return (lh == rh && f == bf_level) || (lh == rh + 1 && f == bf_left) || (rh == lh + 1 && f == bf_right);
           }) != notfound;
}

} // namespace brm
