// adtbnt.map: the balanced map (see adtbnt.h): red-black insertion and
// removal over the keyed tree, entries by key and by node, walks over the
// keys, partitions, and the byte form whose reader checks every colour.
#include "brumel/containers/adtbnt.h"

#include "brumel/core/adtpkt.h"

#include <utility>

namespace brm {

const binmap_t& binmap_t::sample()
{
    static const binmap_t s;
    return s;
}

binmap_t::binmap_t(typeid_t keytype, typeid_t valuetype) : dicotree_t(keytype, extent), m_dtype(valuetype) {}

binmap_t::binmap_t(const pair_t& entry) : binmap_t(entry.getheadtype(), entry.getbodytype()) { include(entry); }

binmap_t::binmap_t(const rvalue_t& key, const rvalue_t& value) : binmap_t(key.gettypeid(), value.gettypeid())
{
    include(key, value);
}

binmap_t& binmap_t::operator=(const binmap_t& other)
{
    if (this == &other)
        return *this;
    dicotree_t::operator=(other);
    m_cl = other.m_cl;
    m_dtype = other.m_dtype;
    return *this;
}

void binmap_t::create(typeid_t keytype, typeid_t valuetype)
{
    dicotree_t::create(keytype, extent);
    m_cl = bitstr_t();
    m_dtype = valuetype;
}

void binmap_t::chkhasktype(typeid_t t) const
{
    if (!hasktype(t))
        BRM_RAISE(err::mismatch);
}

void binmap_t::chkhasdtype(typeid_t t) const
{
    if (!hasdtype(t))
        BRM_RAISE(err::mismatch);
}

bool binmap_t::hastraits(const binmap_t& other) const
{
    return m_dtype == other.m_dtype && dicotree_t::hastraits(other);
}

void binmap_t::chkhastraits(const binmap_t& other) const
{
    if (!hastraits(other))
        BRM_RAISE(err::traits);
}

// ----------------------------------------------------------------- records

bool binmap_t::maketuple(const rvalue_t& key, tuple_t& record) const
{
    if (!key.hastype(m_keytid) || m_keytid == tid_none || m_dtype == tid_none)
        return false;
    const typeid_t types[] = {m_keytid, m_dtype};
    record.create(rseries_t(types, 2));
    record.seteltat(0, key);
    return true;
}

bool binmap_t::maketuple(const rvalue_t& key, const rvalue_t& value, tuple_t& record) const
{
    if (!value.hastype(m_dtype) || !maketuple(key, record))
        return false;
    record.seteltat(1, value);
    return true;
}

// --------------------------------------------------------------- colours

void binmap_t::expandcl()
{
    const xword_t need = list_t::getcapacity();
    if (m_cl.getsize() < need)
        m_cl.setsize(need);
}

bool binmap_t::readcl(const pos_t& p) const
{
    if (p.isnil())
        return false;
    const xword_t id = getid(p);
    return id < m_cl.getsize() && m_cl.getbit(id);
}

void binmap_t::writecl(const pos_t& p, bool red)
{
    if (p.isnil())
        return;
    expandcl();
    m_cl.setbit(red, getid(p), 1);
}

// --------------------------------------------------------------- insertion

bool binmap_t::doinsert(const tuple_t& record)
{
    pos_t p;
    return doinsert(record, p);
}

bool binmap_t::doinsert(const tuple_t& record, pos_t& p)
{
    if (!inserte(record, p))
        return true;
    writecl(p, true);
    if (!balinsert(p))
        BRM_RAISE(err::failed);
    return true;
}

// leftside: the parent is a left child and the uncle the grandparent's
// right child; the other side mirrors every link and rotation.
bool binmap_t::balinsstep(pos_t& x, bool leftside)
{
    const auto away = [&](const pos_t& p) { return leftside ? rightof(p) : leftof(p); };
    const auto liftaway = [&](const pos_t& p) { return leftside ? rotateleft(p) : rotateright(p); };
    const auto lifttoward = [&](const pos_t& p) { return leftside ? rotateright(p) : rotateleft(p); };
    pos_t parent = up(x);
    const pos_t grand = up(parent);
    const pos_t uncle = away(grand);
    if (readcl(uncle)) {
        writecl(parent, false);
        writecl(uncle, false);
        writecl(grand, true);
        x = grand;
        return false;
    }
    if (leftside ? isright(x) : isleft(x)) {
        if (!liftaway(x))
            BRM_RAISE(err::failed);
        std::swap(x, parent);
    }
    writecl(parent, false);
    writecl(grand, true);
    if (!lifttoward(parent))
        BRM_RAISE(err::failed);
    return true;
}

bool binmap_t::balinsert(pos_t x)
{
    while (!isroot(x) && readcl(up(x))) {
        const bool finished = balinsstep(x, isleft(up(x)));
        if (finished)
            break;
    }
    writecl(m_root, false);
    return true;
}

// ----------------------------------------------------------------- removal

void binmap_t::balreloc(const pos_t& z)
{
    const pos_t m = getrightmost(leftof(z));
    const bool zred = readcl(z);
    writecl(z, readcl(m));
    writecl(m, zred);
    swap(z, m);
}

bool binmap_t::doremoven(pos_t& z)
{
    chkisallocd(z);
    if (leftof(z).isnotnil() && rightof(z).isnotnil())
        balreloc(z);
    const pos_t parent = up(z);
    const bool leftside = isleft(z);
    const bool red = readcl(z);
    const pos_t l = leftof(z);
    const pos_t x = l.isnotnil() ? l : rightof(z);
    shave(z);
    z.nilify();
    if (red)
        return true;
    if (parent.isnil()) {
        writecl(x, false);
        return true;
    }
    if (!balremove(parent, x, leftside))
        BRM_RAISE(err::failed);
    return true;
}

// leftside: x is the left child and its sibling w the right one; the
// other side mirrors every link and rotation.
bool binmap_t::balremstep(pos_t& parent, pos_t& x, bool leftside)
{
    const auto away = [&](const pos_t& p) { return leftside ? rightof(p) : leftof(p); };
    const auto toward = [&](const pos_t& p) { return leftside ? leftof(p) : rightof(p); };
    const auto liftaway = [&](const pos_t& p) { return leftside ? rotateleft(p) : rotateright(p); };
    const auto lifttoward = [&](const pos_t& p) { return leftside ? rotateright(p) : rotateleft(p); };
    pos_t w = away(parent);
    if (w.isnil())
        return false;
    if (readcl(w)) {
        writecl(parent, true);
        writecl(w, false);
        if (!liftaway(w))
            return false;
        w = away(parent);
        if (w.isnil())
            return false;
    }
    const bool parentred = readcl(parent);
    const pos_t near = toward(w);
    if (!readcl(near) && !readcl(away(w))) {
        writecl(w, true);
        if (parentred) {
            writecl(parent, false);
            x.nilify();
        } else {
            x = parent;
            parent = up(x);
        }
        return true;
    }
    if (readcl(near)) {
        writecl(near, false);
        writecl(w, true);
        if (!lifttoward(near))
            return false;
        w = near;
    }
    writecl(w, parentred);
    writecl(parent, false);
    writecl(away(w), false);
    if (!liftaway(w))
        return false;
    x.nilify();
    return true;
}

// x, maybe nil, heads a subtree one black node short, on the given side of
// parent. A finished step leaves x nil.
bool binmap_t::balremove(pos_t parent, pos_t x, bool leftside)
{
    if (readcl(x)) {
        writecl(x, false);
        return true;
    }
    for (;;) {
        if (!balremstep(parent, x, leftside))
            return false;
        if (x.isnil() || isroot(x))
            break;
        leftside = isleft(x);
    }
    writecl(m_root, false);
    return true;
}

// ----------------------------------------------------------------- entries

bool binmap_t::include(const rvalue_t& key, const rvalue_t& value)
{
    tuple_t record;
    if (!maketuple(key, value, record))
        return false;
    return doinsert(record);
}

bool binmap_t::include(const pair_t& entry) { return include(entry.getheadval(), entry.getbodyval()); }

xword_t binmap_t::include(const binmap_t& other)
{
    if (&other == this)
        return countnodes();
    chkhastraits(other);
    std::vector<pos_t> order;
    if (!other.isempty())
        other.inorder(other.getroot(), order);
    xword_t count = 0;
    for (const pos_t& p : order)
        count += include(other.getkey(p), other.lookup(p));
    return count;
}

bool binmap_t::exclude(const rvalue_t& key)
{
    pos_t p = findkey(key);
    return p.isnotnil() && doremoven(p);
}

bool binmap_t::exclude(const pair_t& entry) { return exclude(entry.getheadval()); }

bool binmap_t::exclude(pos_t& p) { return doremoven(p); }

xword_t binmap_t::exclude(const binmap_t& other)
{
    if (&other == this) {
        const xword_t n = countnodes();
        removeall();
        return n;
    }
    chkhastraits(other);
    std::vector<pos_t> order;
    if (!other.isempty())
        other.inorder(other.getroot(), order);
    xword_t count = 0;
    for (const pos_t& p : order)
        count += exclude(other.getkey(p));
    return count;
}

void binmap_t::replace(const pos_t& p, const rvalue_t& value) { setval(p, value, 1); }

pos_t binmap_t::findkeyex(const rvalue_t& key, bool create)
{
    const pos_t p = findkey(key);
    if (p.isnotnil() || !create)
        return p;
    tuple_t record;
    if (!maketuple(key, record))
        BRM_RAISE(err::failed);
    pos_t made;
    doinsert(record, made);
    return made;
}

lvalue_t binmap_t::locate(const pos_t& p) { return geteltref(p).getrefat(1); }

bool binmap_t::locate(const rvalue_t& key, lvalue_t& out)
{
    const pos_t p = findkey(key);
    if (p.isnil())
        return false;
    out = locate(p);
    return true;
}

rvalue_t binmap_t::lookup(const pos_t& p) const { return getrval(p, 1); }

bool binmap_t::lookup(const rvalue_t& key, rvalue_t& out) const
{
    const pos_t p = findkey(key);
    if (p.isnil())
        return false;
    out = lookup(p);
    return true;
}

bool binmap_t::incrnext(stack_t& stack, rvalue_t& key) const
{
    const pos_t p = innext(stack, nolimit);
    if (p.isnil())
        return false;
    key = getkey(p);
    return true;
}

bool binmap_t::decrnext(stack_t& stack, rvalue_t& key) const
{
    const pos_t p = rtlinnext(stack, nolimit);
    if (p.isnil())
        return false;
    key = getkey(p);
    return true;
}

// ------------------------------------------------------------- partitions

// A key held by both maps is met from both sides; it counts once.
void binmap_t::partition(const binmap_t& other, xword_t& onlythis, xword_t& both, xword_t& onlyother) const
{
    chkhastraits(other);
    onlythis = both = onlyother = 0;
    std::vector<pos_t> order;
    if (!isempty())
        inorder(m_root, order);
    for (const pos_t& p : order)
        ++(other.findkey(getkey(p)).isnotnil() ? both : onlythis);
    if (!other.isempty())
        other.inorder(other.getroot(), order);
    else
        order.clear();
    for (const pos_t& p : order)
        onlyother += findkey(other.getkey(p)).isnil();
}

void binmap_t::partition(const binmap_t& other, binmap_t& a, binmap_t& b, binmap_t& c) const
{
    chkhastraits(other);
    binmap_t onlythis(m_keytid, m_dtype);
    binmap_t both(m_keytid, m_dtype);
    binmap_t onlyother(m_keytid, m_dtype);
    std::vector<pos_t> order;
    if (!isempty())
        inorder(m_root, order);
    for (const pos_t& p : order)
        (other.findkey(getkey(p)).isnotnil() ? both : onlythis).include(getkey(p), lookup(p));
    if (!other.isempty())
        other.inorder(other.getroot(), order);
    else
        order.clear();
    for (const pos_t& p : order)
        if (findkey(other.getkey(p)).isnil())
            onlyother.include(other.getkey(p), other.lookup(p));
    a = onlythis;
    b = both;
    c = onlyother;
}

// --------------------------------------------------------------- byte form

bool binmap_t::serialize(packetbuf_t& buf, bool append) const
{
    if (!append)
        return false;
    return dicotree_t::serialize(buf, true) && m_cl.serialize(buf, true) && buf.packfrom(rvalue_t(m_dtype), true);
}

bool binmap_t::deserialize(const packetbuf_t& buf, xword_t& pos)
{
    binmap_t read;
    xword_t at = pos;
    const bool whole = read.dicotree_t::deserialize(buf, at) && read.m_cl.deserialize(buf, at) &&
                       buf.unpackinto(lvalue_t(&read.m_dtype, tid_typeid), at) && read.isrecords(2, true) &&
                       read.isredblack();
    destroy();
    m_keytid = tid_none;
    m_cl = bitstr_t();
    m_dtype = tid_none;
    if (!whole)
        return false;
    *this = read;
    pos = at;
    return true;
}

// Every record holds a value of the value type, the root is black, no red
// node has a red child and every path down meets as many black nodes.
bool binmap_t::isredblack() const
{
    if (isempty())
        return true;
    if (readcl(m_root))
        return false;
    std::vector<pos_t> order;
    inorder(m_root, order);
    for (const pos_t& p : order) {
        const tuple_t& r = record(p);
        if (r.getcount() != 2 || !r.hastype(1, m_dtype))
            return false;
        if (readcl(p) && (readcl(leftof(p)) || readcl(rightof(p))))
            return false;
    }
    // The black height of every missing child, counted upward.
    xword_t height = 0xFFFFFFFFu;
    for (const pos_t& p : order) {
        if (leftof(p).isnotnil() && rightof(p).isnotnil())
            continue;
        xword_t blacks = 0;
        for (pos_t n = p; n.isnotnil(); n = up(n))
            blacks += !readcl(n);
        if (height == 0xFFFFFFFFu)
            height = blacks;
        else if (blacks != height)
            return false;
    }
    return true;
}

} // namespace brm
