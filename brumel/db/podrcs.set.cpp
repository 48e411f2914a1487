// podrcs.set: record sets and data sets (the forms in podrcs.set.h).
#include "brumel/db/podrcs.set.h"

#include "brumel/core/adtpkt.h"
#include "brumel/db/poddbs.db.h"

namespace brm {

namespace {

// An open set and another object over the same stored table: making a
// result in one would purge the other's entries.
bool sharestable(const table_t& set, const table_t& operand)
{
    // The same object passes here, because issetcompat has already refused it in each operation
    // that asks. A set that is not open passes too, as discard would have no table to purge.
    return set.isopened() && &set != &operand && set.table_t::comparewith(operand).eq();
}

} // namespace

// ---------------------------------------------------------------- the body

template <class S, class E, class Shape>
keyset_t<S, E, Shape>::keyset_t(const keyset_t& o, bool autoclose, bool autopurge) : keyset_t(o)
{
    setautoclose(autoclose);
    setautopurge(autopurge);
}

template <class S, class E, class Shape>
bias_t keyset_t<S, E, Shape>::comparewith(const S& o) const
{
    // This test comes before the traits: a data set whose template has a column that is not a
    // field fails hastraits even against itself, and would otherwise come out as not determined
    // with itself.
    if (this == &o)
        return bias_t(cmp_eq);
    if (!self().hastraits(o))
        return bias_t(cmp_nd);
    return table_t::comparewith(o);
}

template <class S, class E, class Shape>
void keyset_t<S, E, Shape>::chknotempty() const
{
    if (isempty())
        BRM_RAISE(err::nodata);
}

template <class S, class E, class Shape>
void keyset_t<S, E, Shape>::chkhastraits(const S& o) const
{
    if (!self().hastraits(o))
        BRM_RAISE(err::traits);
}

template <class S, class E, class Shape>
bool keyset_t<S, E, Shape>::create(const Shape& shape, const tablecinfo_t& ci)
{
    // The old table is closed while m_shape still describes it, and the new shape is in place
    // before createtable, because packextra takes the header's shape from the member.
    close();
    m_shape = shape;
    // Neither key nor data type is fixed in the table, so the type rule for entries rests on the
    // chkentry calls of this class.
    return createtable(ci, tid_none, tid_none);
}

template <class S, class E, class Shape>
bool keyset_t<S, E, Shape>::createfrom(S& o)
{
    // The shape is taken over rather than compared, so no traits are checked; copyfrom keeps this
    // set's shape and therefore raises on other traits. When the clone fails, the set still has
    // the shape of o.
    close();
    m_shape = o.m_shape;
    return clonetable(o);
}

template <class S, class E, class Shape>
bool keyset_t<S, E, Shape>::createcurrent(S& o)
{
    close();
    m_shape = o.m_shape;
    return clonecurrent(o);
}

template <class S, class E, class Shape>
bool keyset_t<S, E, Shape>::copyfrom(S& o, bool replace)
{
    chkhastraits(o);
    return copytable(o, replace);
}

template <class S, class E, class Shape>
bool keyset_t<S, E, Shape>::copycurrent(S& o, bool replace)
{
    chkhastraits(o);
    return table_t::copycurrent(o, replace);
}

template <class S, class E, class Shape>
bool keyset_t<S, E, Shape>::gettemp(S& out)
{
    // Whatever out stood for is replaced before the table is made. Shape and create record are
    // handed on, while status and user data start from their defaults.
    out = S(gettempname(), getdbase());
    if (!out.create(m_shape, getcreateinfo()))
        return false;
    // Set only once the table exists, so a failed create does not leave out marked for purging.
    out.setautopurge(true);
    return true;
}

template <class S, class E, class Shape>
bool keyset_t<S, E, Shape>::insert(const E& e, bool overwrite)
{
    // A bad entry raises here and is not reported as false. The key is then derived from the same
    // entry that is stored, so the two agree on insertion.
    self().chkentry(e);
    return table_t::insert(self().keyof(e), rvalue_t(e), overwrite);
}

template <class S, class E, class Shape>
xword_t keyset_t<S, E, Shape>::insert(const rseries_t& entries, bool overwrite)
{
    // The elements are read below through a plain pointer to E, so the series must really hold E;
    // another element type would make the indexing step through memory wrongly.
    entries.chkhastype(E::getdt());
    const E* first = entries;
    xword_t missed = 0;
    // Entries go in one by one with no rollback: if the third of five raises in its check, the
    // first two stay in the set.
    for (xword_t i = 0; i < entries.getextent(); ++i)
        if (!insert(first[i], overwrite))
            ++missed;
    return missed;
}

template <class S, class E, class Shape>
bool keyset_t<S, E, Shape>::removeall(const E& e)
{
    // Removal goes by key alone. The rest of e must fit the shape but is not compared with what is
    // stored, which also holds for removefirst and removelast.
    self().chkentry(e);
    return removekey(self().keyof(e));
}

template <class S, class E, class Shape>
bool keyset_t<S, E, Shape>::removefirst(const E& e)
{
    self().chkentry(e);
    return table_t::removefirst(self().keyof(e));
}

template <class S, class E, class Shape>
bool keyset_t<S, E, Shape>::removelast(const E& e)
{
    self().chkentry(e);
    return table_t::removelast(self().keyof(e));
}

// The key goes with its last entry: a key left without entries would be a
// member without a record.
template <class S, class E, class Shape>
bool keyset_t<S, E, Shape>::removeat(pospos_t& cursor)
{
    return table_t::removeat(cursor, ko_remove);
}

template <class S, class E, class Shape>
bool keyset_t<S, E, Shape>::lookup(const pospos_t& cursor, E& e)
{
    // The table hands out key and data together; the key is dropped, since the entry carries its
    // own. When nothing is found, e is left untouched.
    union_t key;
    union_t data;
    if (!table_t::lookup(cursor, key, data))
        return false;
    data.getvalue(lvalue_t(e), false);
    return true;
}

template <class S, class E, class Shape>
bool keyset_t<S, E, Shape>::replace(const pospos_t& cursor, const E& e)
{
    self().chkentry(e);
    return table_t::replace(cursor, rvalue_t(e));
}

template <class S, class E, class Shape>
template <class F>
pospos_t keyset_t<S, E, Shape>::walk(E& e, F step)
{
    // Shared by the cursor moves and finds: step performs one table move and fills these two
    // scratch values. Only a position that is not nil is unpacked into e, so a caller's entry
    // survives a move off the end.
    union_t key;
    union_t data;
    const pospos_t at = step(key, data);
    if (at.isnotnil())
        data.getvalue(lvalue_t(e), false);
    return at;
}

template <class S, class E, class Shape>
pospos_t keyset_t<S, E, Shape>::movefirst(E& e)
{
    return walk(e, [&](union_t& k, union_t& d) { return table_t::movefirst(k, d); });
}

template <class S, class E, class Shape>
pospos_t keyset_t<S, E, Shape>::movelast(E& e)
{
    return walk(e, [&](union_t& k, union_t& d) { return table_t::movelast(k, d); });
}

template <class S, class E, class Shape>
pospos_t keyset_t<S, E, Shape>::movemin(E& e)
{
    return walk(e, [&](union_t& k, union_t& d) { return table_t::movemin(k, d); });
}

template <class S, class E, class Shape>
pospos_t keyset_t<S, E, Shape>::movemax(E& e)
{
    return walk(e, [&](union_t& k, union_t& d) { return table_t::movemax(k, d); });
}

template <class S, class E, class Shape>
pospos_t keyset_t<S, E, Shape>::movenext(pospos_t& c, E& e)
{
    return walk(e, [&](union_t& k, union_t& d) { return table_t::movenext(c, k, d); });
}

template <class S, class E, class Shape>
pospos_t keyset_t<S, E, Shape>::moveprev(pospos_t& c, E& e)
{
    return walk(e, [&](union_t& k, union_t& d) { return table_t::moveprev(c, k, d); });
}

template <class S, class E, class Shape>
pospos_t keyset_t<S, E, Shape>::moveup(pospos_t& c, E& e)
{
    return walk(e, [&](union_t& k, union_t& d) { return table_t::moveup(c, k, d); });
}

template <class S, class E, class Shape>
pospos_t keyset_t<S, E, Shape>::movedown(pospos_t& c, E& e)
{
    return walk(e, [&](union_t& k, union_t& d) { return table_t::movedown(c, k, d); });
}

template <class S, class E, class Shape>
pospos_t keyset_t<S, E, Shape>::findfirst(const rvalue_t& key, E& e)
{
    return walk(e, [&](union_t&, union_t& d) { return table_t::findfirst(key, d); });
}

template <class S, class E, class Shape>
pospos_t keyset_t<S, E, Shape>::findlast(const rvalue_t& key, E& e)
{
    return walk(e, [&](union_t&, union_t& d) { return table_t::findlast(key, d); });
}

template <class S, class E, class Shape>
pospos_t keyset_t<S, E, Shape>::findnext(pospos_t& c, E& e)
{
    return walk(e, [&](union_t&, union_t& d) { return table_t::findnext(c, d); });
}

template <class S, class E, class Shape>
pospos_t keyset_t<S, E, Shape>::findprev(pospos_t& c, E& e)
{
    return walk(e, [&](union_t&, union_t& d) { return table_t::findprev(c, d); });
}

template <class S, class E, class Shape>
pospos_t keyset_t<S, E, Shape>::nth(xword_t n, bool largest, E& e)
{
    // Takes n - 1 steps from the chosen end, so the cost grows with n. For n 3 and largest,
    // movemax gives the first and k = 1 and 2 each move down once. Past the count the position
    // turns nil, the loop stops and e keeps its value.
    if (n == 0 || isempty())
        return pospos_t();
    E found;
    pospos_t at = largest ? movemax(found) : movemin(found);
    for (xword_t k = 1; k < n && at.isnotnil(); ++k)
        at = largest ? movedown(at, found) : moveup(at, found);
    if (at.isnotnil())
        e = found;
    return at;
}

template <class S, class E, class Shape>
pospos_t keyset_t<S, E, Shape>::nearest(const E& given, bool below, E& e)
{
    self().chkentry(given);
    if (isempty())
        return pospos_t();
    // The entry at the far end decides whether any entry can qualify.
    E edge;
    // With keys 10, 20, 30 and below: given 5, the smallest entry 10 is already above it, so the
    // answer is nil without a walk. For the other direction the largest entry is tested the same
    // way, with the operands swapped.
    const pospos_t end = below ? movemin(edge) : movemax(edge);
    const bias_t b = below ? E::compare(edge, given) : E::compare(given, edge);
    if (end.isnil() || b.nd() || b.gt())
        return pospos_t();
    if (b.eq()) {
        e = edge;
        return end;
    }
    E found;
    // The walk starts at the end opposite to edge, so the first entry that qualifies is the
    // closest one. With keys 10, 20, 30 and given 25, below goes 30, 20 and answers 20; the other
    // direction goes 10, 20, 30 and answers 30.
    for (pospos_t at = below ? movemax(found) : movemin(found); at.isnotnil();
         at = below ? movedown(at, found) : moveup(at, found)) {
        const bias_t c = E::compare(found, given);
        if (below ? c.le() : c.ge()) {
            e = found;
            return at;
        }
    }
    return pospos_t();
}

template <class S, class E, class Shape>
bool keyset_t<S, E, Shape>::haskeyof(const E& e)
{
    // haskey goes first so that keyof and the search run only for an entry with a key; for a data
    // row this means the key column is a real column before its value is read.
    return self().haskey(e) && findkey(self().keyof(e));
}

template <class S, class E, class Shape>
void keyset_t<S, E, Shape>::partition(S& o, xword_t& p, xword_t& q, xword_t& r)
{
    chkhastraits(o);
    // For keys 1, 2, 3 here and 2, 3, 4 in o, the first walk gives p 1 and q 2, the second raises
    // q to 4 and gives r 1. The predicates in this class test the counts only against zero, so
    // counting q from both sides does them no harm.
    p = q = r = 0;
    E e;
    for (pospos_t at = movefirst(e); at.isnotnil(); at = movenext(at, e))
        ++(o.haskeyof(e) ? q : p);
    for (pospos_t at = o.movefirst(e); at.isnotnil(); at = o.movenext(at, e))
        ++(haskeyof(e) ? q : r);
}

template <class S, class E, class Shape>
bool keyset_t<S, E, Shape>::partition(S& o, S& onlythis, S& both, S& onlyother, bool overwrite)
{
    chkhastraits(o);
    // An output that is also an operand would be changed while it is being walked or searched, so
    // it is refused before anything is inserted. The outputs' own shapes are not compared here;
    // insert raises on an entry that does not fit.
    const S* outs[] = {&onlythis, &both, &onlyother};
    for (const S* out : outs)
        if (out == this || out == &o)
            return false;
    if (this == &o || (!onlythis.isopened() && !both.isopened() && !onlyother.isopened()))
        return false;
    // This set is walked only when one of its two outputs is open, which saves a search in o per
    // entry when just onlyother is wanted.
    if (onlythis.isopened() || both.isopened()) {
        E e;
        for (pospos_t at = movefirst(e); at.isnotnil(); at = movenext(at, e)) {
            S& to = o.haskeyof(e) ? both : onlythis;
            if (to.isopened())
                to.insert(e, overwrite);
        }
    }
    if (onlyother.isopened())
        onlyother.insertall(o, &self(), false, overwrite);
    return true;
}

template <class S, class E, class Shape>
bias_t keyset_t<S, E, Shape>::versus(S& o)
{
    if (this == &o)
        return bias_t(cmp_eq);
    // Answered here because partition would raise on different traits.
    if (!self().hastraits(o))
        return bias_t(cmp_nd);
    xword_t p = 0, q = 0, r = 0;
    partition(o, p, q, r);
    // An empty p means every key here is in o: keys 1, 2 against 1, 2, 3 give p 0 and r 1, so
    // less, a proper subset. When both sides have entries of their own, neither contains the other
    // and the answer is not determined.
    if (p == 0)
        return bias_t(r == 0 ? cmp_eq : cmp_lt);
    return bias_t(r == 0 ? cmp_gt : cmp_nd);
}

template <class S, class E, class Shape>
bool keyset_t<S, E, Shape>::issetcompat(const S& a, const S& b) const
{
    // The test is not symmetric: b may be empty, a may not. a and b may be one object, a case the
    // operations handle through sameoperands.
    return this != &a && this != &b && !a.isempty() && b.isopened();
}

template <class S, class E, class Shape>
void keyset_t<S, E, Shape>::insertall(S& from, S* other, bool held, bool overwrite)
{
    E e;
    // Without other, every entry is taken. Otherwise held picks the side: true keeps the shared
    // keys for intersect, false keeps the unshared ones for symdiff and partition.
    for (pospos_t at = from.movefirst(e); at.isnotnil(); at = from.movenext(at, e))
        if (!other || other->haskeyof(e) == held)
            insert(e, overwrite);
}

// The result replaces what the set held: its stored table goes first, as
// the table is never made over a name that is taken.
template <class S, class E, class Shape>
void keyset_t<S, E, Shape>::discard()
{
    if (isopened())
        purgetable();
}

template <class S, class E, class Shape>
bool keyset_t<S, E, Shape>::subtract(S& a, S& b)
{
    a.chkhastraits(b);
    if (!issetcompat(a, b) || sharestable(*this, a) || sharestable(*this, b))
        return false;
    const bool same = sameoperands(a, b);
    // The point of no return: refusals must come before it, as the old table is purged here. A
    // create that fails afterwards returns false with the old contents gone.
    discard();
    // A set minus itself is empty, so a new table of the same shape is enough.
    if (same)
        return createlike(a);
    if (!createcurrent(a))
        return false;
    E e;
    // Works on a copy of a and takes out the keys of b: 1, 2, 3 minus 2, 4 leaves 1, 3. A key that
    // a lacks, such as 4, removes nothing and is no failure.
    for (pospos_t at = b.movefirst(e); at.isnotnil(); at = b.movenext(at, e))
        removeall(e);
    return true;
}

template <class S, class E, class Shape>
bool keyset_t<S, E, Shape>::intersect(S& a, S& b)
{
    a.chkhastraits(b);
    if (!issetcompat(a, b) || sharestable(*this, a) || sharestable(*this, b))
        return false;
    const bool same = sameoperands(a, b);
    discard();
    if (same)
        return createcurrent(a);
    if (!createlike(a))
        return false;
    // The entries come from a, with b only searched for their keys; where the two hold different
    // data under one key, the result has that of a.
    insertall(a, &b, true, false);
    return true;
}

template <class S, class E, class Shape>
bool keyset_t<S, E, Shape>::unify(S& a, S& b, bool overwrite)
{
    a.chkhastraits(b);
    if (!issetcompat(a, b) || sharestable(*this, a) || sharestable(*this, b))
        return false;
    discard();
    if (!createcurrent(a))
        return false;
    // When both operands are the same table, the copy of a is already the union.
    if (!sameoperands(a, b))
        insertall(b, nullptr, false, overwrite);
    return true;
}

template <class S, class E, class Shape>
bool keyset_t<S, E, Shape>::symdiff(S& a, S& b, bool overwrite)
{
    a.chkhastraits(b);
    if (!issetcompat(a, b) || sharestable(*this, a) || sharestable(*this, b))
        return false;
    const bool same = sameoperands(a, b);
    discard();
    if (!createlike(a))
        return false;
    // Identical operands leave the new table empty. Otherwise the two passes insert keys that the
    // other operand lacks, so they cannot collide with each other.
    if (!same) {
        insertall(a, &b, false, overwrite);
        insertall(b, &a, false, overwrite);
    }
    return true;
}

template <class S, class E, class Shape>
bool keyset_t<S, E, Shape>::packextra(packetbuf_t& pb, bool append) const
{
    // These values follow the table's own in one buffer, so a call that does not append is refused
    // before anything is written.
    if (!append || !table_t::packextra(pb, append))
        return false;
    // The order must stay the same as that of the targets in unpackextra, and changing it changes
    // the stored header.
    const rvalue_t values[] = {rvalue_t(m_status), rvalue_t(m_shape), rvalue_t(m_user)};
    return pb.packfrom(values, xword_t(std::size(values)), true);
}

template <class S, class E, class Shape>
bool keyset_t<S, E, Shape>::unpackextra(const packetbuf_t& pb, xword_t& pos)
{
    if (!table_t::unpackextra(pb, pos))
        return false;
    xword_t status = 0;
    Shape shape{};
    union_t user;
    // Reading goes into locals with a separate position. Members and pos take the new values only
    // when all three have been read, so a short header cannot leave a mix of old and new. On
    // failure pos stays where the table's part ended.
    xword_t at = pos;
    const lvalue_t targets[] = {lvalue_t(status), lvalue_t(shape), lvalue_t(user)};
    if (!pb.unpackinto(targets, xword_t(std::size(targets)), at, false))
        return false;
    m_status = status;
    m_shape = shape;
    m_user = user;
    pos = at;
    return true;
}

// The bodies above are defined in this source file, so other sources link against these two
// instantiations. A further kind of set needs its own line here.
template class keyset_t<recordset_t, record_t, typeid_t>;
template class keyset_t<dataset_t, datarow_t, datarow_t>;

// ---------------------------------------------------------------- record sets

const recordset_t& recordset_t::sample()
{
    static const recordset_t s;
    return s;
}

void recordset_t::chkkeytid(const record_t& r) const
{
    // An empty key field reports type 0, so such a record is refused by any set whose key type is
    // not 0.
    if (r.getkeytid() != getkeytid())
        BRM_RAISE(err::traits);
}

bool recordset_t::hasrecord(const record_t& r) { return haskeyof(r); }

void recordset_t::chkhasrecord(const record_t& r)
{
    if (!hasrecord(r))
        BRM_RAISE(err::norow);
}

bool recordset_t::create(typeid_t keytid, const tablecinfo_t& ci, const tablecinfo_t& dbci)
{
    // On failure here the set has been neither closed nor given the new key type, since both
    // happen in the create call below.
    if (getdbase().isnil() || getdbs().createdbase(dbci) == workspace_t::noid)
        return false;
    return create(keytid, ci);
}

pospos_t recordset_t::findrecord(xword_t mask, record_t& r)
{
    record_t found;
    // Follows the table's entry order, not key order. A mask of 0 matches no record, so it walks
    // the whole set and answers nil. r is written only on a match.
    for (pospos_t at = movefirst(found); at.isnotnil(); at = movenext(at, found))
        if (found.getstatus(mask)) {
            r = found;
            return at;
        }
    return pospos_t();
}

pospos_t recordset_t::findrecord(xword_t mask, const record_t& key, record_t& r, bool backward)
{
    record_t found;
    // Only the key field of key is used. The search includes the entry found under that key and
    // then goes on by value; with no such entry it ends at once with nil.
    for (pospos_t at = findfirst(keyof(key), found); at.isnotnil();
         at = backward ? movedown(at, found) : moveup(at, found))
        if (found.getstatus(mask)) {
            r = found;
            return at;
        }
    return pospos_t();
}

// ---------------------------------------------------------------- data sets

const dataset_t& dataset_t::sample()
{
    static const dataset_t s;
    return s;
}

typeid_t dataset_t::fieldtid(xword_t i) const
{
    // The template's column is itself a field, so the type wanted is that of the value inside it;
    // gettypeof on the column would just give tid_field.
    const field_t& f = getshape().getvalueat(i);
    return f.gettypeid();
}

bool dataset_t::isbadfields(const datarow_t& fields)
{
    if (fields.getcolcount() == 0)
        return true;
    for (xword_t i = 0; i < fields.getcolcount(); ++i)
        if (fields.gettypeof(i) != tid_field)
            return true;
    return false;
}

bool dataset_t::hasfields(const datarow_t& fields) const
{
    // Ruling out columns that are not fields first lets the loop below bind each column to a field
    // reference without raising.
    if (isbadfields(fields) || fields.getcolcount() != getshape().getcolcount())
        return false;
    for (xword_t i = 0; i < fields.getcolcount(); ++i) {
        const field_t& f = fields.getvalueat(i);
        if (f.gettypeid() != fieldtid(i))
            return false;
    }
    return true;
}

bool dataset_t::hastraits(const dataset_t& o) const
{
    const datarow_t& mine = getshape();
    const datarow_t& theirs = o.getshape();
    if (mine.getkeycol() != theirs.getkeycol())
        return false;
    // hasfields refuses a template without columns, so two empty templates need their own answer;
    // without it, two sets not yet given a template would not be alike.
    if (mine.getcolcount() == 0 && theirs.getcolcount() == 0)
        return true;
    return hasfields(theirs);
}

bool dataset_t::hasrowtype(const datarow_t& row) const
{
    const datarow_t& fields = getshape();
    if (row.getkeycol() != fields.getkeycol() || row.getcolcount() != fields.getcolcount())
        return false;
    // The row's column types are held against the types inside the template's fields: a template
    // of a number field and a string field takes a number and a string in that order, not the
    // reverse.
    for (xword_t i = 0; i < row.getcolcount(); ++i)
        if (row.gettypeof(i) != fieldtid(i))
            return false;
    return true;
}

void dataset_t::chkrowtype(const datarow_t& row) const
{
    if (!hasrowtype(row))
        BRM_RAISE(err::norow);
}

// Goes by the key column's value alone; the row is not checked against the template, and its other
// columns are not compared.
bool dataset_t::hasrow(const datarow_t& row) { return haskeyof(row); }

void dataset_t::chkhasrow(const datarow_t& row)
{
    if (!hasrow(row))
        BRM_RAISE(err::norow);
}

bool dataset_t::create(const datarow_t& fields, const tablecinfo_t& ci, const tablecinfo_t& dbci)
{
    // Unlike the record set's version, this closes the set and takes the template first, so both
    // changes remain when the database cannot be made.
    close();
    setshape(fields);
    if (getdbase().isnil() || getdbs().createdbase(dbci) == workspace_t::noid)
        return false;
    return create(fields, ci);
}

} // namespace brm
