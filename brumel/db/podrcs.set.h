// podrcs.set: record sets and data sets, persistent keyed sets of records
// (podrcs.h) or data rows in a database. Each is a table (podtbl.h) with no
// fixed key or data type:
//
// | set        | table key of an entry             | table data of an entry |
// |------------|-----------------------------------|------------------------|
// | record set | the record's key field (field_t)  | the whole record       |
// | data set   | the value of the row's key column | the whole row          |
//
// A record set keeps the type every record's key field holds (the record
// key type); a data set keeps a template row, one field per column whose
// value type is the column's type. Their own values follow the table's in
// its stored header, each packed in the database's byte order with no tag:
//
// | set        | extra header values, in order                              |
// |------------|------------------------------------------------------------|
// | record set | status (u32), record key type (u32 type id), user data     |
// |            | (union form)                                               |
// | data set   | status (u32), template row (row form, podrcs.h), user data |
// |            | (union form)                                               |
//
// Both share one body, keyset_t; the set algebra writes its result into the
// set it is called on from two operand sets of the same traits.
#pragma once

#include "brumel/db/podrcs.h"
#include "brumel/db/podtbl.h"

namespace brm {

// The body of a set of class S whose entries are of class E and whose
// shape (what an entry must fit) is of type Shape.
template <class S, class E, class Shape>
class keyset_t : public table_t {
public:
    keyset_t() = default;
    keyset_t(const string_t& name, const dbase_p& db) : table_t(name, db) {}
    keyset_t(const string_t& name, const path_t& folder, const string_t& wsname, const string_t& dbname,
             const string_t& passphrase)
        : table_t(name, folder, wsname, dbname, passphrase)
    {
    }
    keyset_t(const keyset_t& o) = default;
    keyset_t(const keyset_t& o, bool autoclose, bool autopurge);
    keyset_t& operator=(const keyset_t& o) = default;
    ~keyset_t() override = default;

    // The same object is equal; sets without the same traits are not
    // determined; else the tables' order (the same stored table is equal).
    bias_t comparewith(const S& o) const;

    const union_t& getuserdata() const { return m_user; }
    void setuserdata(const union_t& user) { m_user = user; }
    bool getstatus(xword_t mask) const { return (m_status & mask) != 0; }
    void setstatus(xword_t mask, bool on) { m_status = on ? (m_status | mask) : (m_status & ~mask); }

    bool isempty() const { return getkeycount() == 0; }
    // 0x80000002 when empty.
    void chknotempty() const;
    // 0x8000000E unless the sets have the same traits.
    void chkhastraits(const S& o) const;

    bool open(const tableoinfo_t& oi) { return opentable(oi); }
    bool renameto(const string_t& name) { return renametable(name); }
    // Closes, takes the shape, then makes the table.
    bool create(const Shape& shape, const tablecinfo_t& ci);
    bool createfrom(S& o);
    bool createcurrent(S& o);
    bool copyfrom(S& o, bool replace);
    bool copycurrent(S& o, bool replace);
    // A new set of this set's database, shape and create record under a
    // temporary name, purged when its object goes.
    bool gettemp(S& out);

    // Entry changes; all but removeat check the entry against the shape.
    bool insert(const E& e, bool overwrite);
    // The entries of a series of E in order: how many did not go in.
    xword_t insert(const rseries_t& entries, bool overwrite);
    bool removeall(const E& e);
    bool removefirst(const E& e);
    bool removelast(const E& e);
    // The entry at the cursor, its key with it; the cursor is left nil.
    bool removeat(pospos_t& cursor);
    bool lookup(const pospos_t& cursor, E& e);
    // The data at the cursor; the key stored there stays.
    bool replace(const pospos_t& cursor, const E& e);

    // Cursors: the entry reached is copied into e only when the position
    // is not nil; stored data of another class raises 0x8000000D.
    pospos_t movefirst(E& e);
    pospos_t movelast(E& e);
    pospos_t movemin(E& e);
    pospos_t movemax(E& e);
    pospos_t movenext(pospos_t& c, E& e);
    pospos_t moveprev(pospos_t& c, E& e);
    pospos_t moveup(pospos_t& c, E& e);
    pospos_t movedown(pospos_t& c, E& e);
    pospos_t findfirst(const rvalue_t& key, E& e);
    pospos_t findlast(const rvalue_t& key, E& e);
    pospos_t findnext(pospos_t& c, E& e);
    pospos_t findprev(pospos_t& c, E& e);
    // The n-th largest (smallest) entry; nil for n 0 or past the count.
    pospos_t movelargest(xword_t n, E& e) { return nth(n, true, e); }
    pospos_t movesmallest(xword_t n, E& e) { return nth(n, false, e); }
    // The largest entry not above the given one, the smallest not below
    // it, by the entry class's order.
    pospos_t movemaxle(const E& given, E& e) { return nearest(given, true, e); }
    pospos_t moveminge(const E& given, E& e) { return nearest(given, false, e); }

    // Set algebra. Partition counts: p entries only here, q held by both
    // (counted from each side), r only in o.
    void partition(S& o, xword_t& p, xword_t& q, xword_t& r);
    // Every entry here into both (its key in o) or onlythis, then every
    // entry of o whose key is not here into onlyother; outputs that are
    // not open are skipped. False when the sets clash or none is open.
    bool partition(S& o, S& onlythis, S& both, S& onlyother, bool overwrite);
    bias_t versus(S& o);
    bool isequal(S& o) { return versus(o).eq(); }
    bool issubset(S& o) { return versus(o).lt(); }
    bool issuperset(S& o) { return versus(o).gt(); }
    bool issubseq(S& o) { return bycounts(o, true, [](const counts_t& c) { return c.p == 0; }); }
    bool issuperseq(S& o) { return bycounts(o, true, [](const counts_t& c) { return c.r == 0; }); }
    bool isdisjoint(S& o) { return bycounts(o, false, [](const counts_t& c) { return c.q == 0; }); }
    bool isjoint(S& o) { return !isdisjoint(o); }
    bool isloose(S& o) { return bycounts(o, false, [](const counts_t& c) { return c.p > 0 && c.r > 0 && c.q == 0; }); }
    bool iscouple(S& o) { return bycounts(o, false, [](const counts_t& c) { return c.p > 0 && c.r > 0 && c.q > 0; }); }
    // This set is neither operand, a holds an entry and b is open.
    bool issetcompat(const S& a, const S& b) const;
    // The four operations replace an open set's stored table by the
    // result; a refused operation leaves the set as it was.
    bool subtract(S& a, S& b);
    bool intersect(S& a, S& b);
    bool unify(S& a, S& b, bool overwrite);
    bool symdiff(S& a, S& b, bool overwrite);

    bool packextra(packetbuf_t& pb, bool append) const override;
    bool unpackextra(const packetbuf_t& pb, xword_t& pos) override;

protected:
    const Shape& getshape() const { return m_shape; }
    void setshape(const Shape& shape) { m_shape = shape; }
    S& self() { return static_cast<S&>(*this); }
    const S& self() const { return static_cast<const S&>(*this); }
    // Whether the set holds the entry's key.
    bool haskeyof(const E& e);

private:
    struct counts_t {
        xword_t p = 0, q = 0, r = 0;
    };
    // The answer for the set itself, else the predicate on the partition
    // counts against o.
    template <class P>
    bool bycounts(S& o, bool itself, P pred)
    {
        if (this == &o)
            return itself;
        counts_t c;
        partition(o, c.p, c.q, c.r);
        return pred(c);
    }
    template <class F>
    pospos_t walk(E& e, F step);
    pospos_t nth(xword_t n, bool largest, E& e);
    pospos_t nearest(const E& given, bool below, E& e);
    bool createlike(const S& a) { return create(a.m_shape, a.getcreateinfo()); }
    bool sameoperands(const S& a, const S& b) const { return &a == &b || a.comparewith(b).eq(); }
    // Every entry of from into this set, or only those whose key other
    // holds (when held) or lacks (when not held).
    void insertall(S& from, S* other, bool held, bool overwrite);
    // An open set's stored table purged, before a result is made.
    void discard();

    xword_t m_status = 0;
    union_t m_user;
    Shape m_shape{};
};

// Records keyed by their key field; every record's key field holds a value
// of the record key type.
class recordset_t : public keyset_t<recordset_t, record_t, typeid_t>, public ordered_t<recordset_t> {
    using body_t = keyset_t<recordset_t, record_t, typeid_t>;

public:
    BRM_SELFDESC(tid_recordset, override)

    recordset_t() = default;
    recordset_t(const string_t& name, const dbase_p& db) : body_t(name, db) {}
    recordset_t(const string_t& name, const path_t& folder, const string_t& wsname, const string_t& dbname,
                const string_t& passphrase)
        : body_t(name, folder, wsname, dbname, passphrase)
    {
    }
    recordset_t(const recordset_t& o) = default;
    recordset_t(const recordset_t& o, bool autoclose, bool autopurge) : body_t(o, autoclose, autopurge) {}
    recordset_t& operator=(const recordset_t& o) = default;
    // Closes or purges as the table says while the set's type id and own
    // values are still there for its registration and header.
    ~recordset_t() override { closepurge(); }

    static const recordset_t& sample();

    xword_t getrecordcount() const { return getkeycount(); }
    typeid_t getkeytid() const { return getshape(); }
    bool haskeytid(typeid_t t) const { return getshape() == t; }
    bool hastraits(const recordset_t& o) const { return getshape() == o.getshape(); }
    // 0x8000000E unless the record's key type is the record key type.
    void chkkeytid(const record_t& r) const;
    // False without a search when the key field holds no key.
    bool hasrecord(const record_t& r);
    // 0x80000056 when absent.
    void chkhasrecord(const record_t& r);

    using body_t::create;
    // A new database from dbci first (false when it fails), then the set.
    bool create(typeid_t keytid, const tablecinfo_t& ci, const tablecinfo_t& dbci);

    // The first record, from the first entry on, with any bit of mask in
    // its status; from the key record's entry on, up or down by value.
    pospos_t findrecord(xword_t mask, record_t& r);
    pospos_t findrecord(xword_t mask, const record_t& key, record_t& r, bool backward);

private:
    friend body_t;
    rvalue_t keyof(const record_t& r) const { return r.getkeyfield(); }
    bool haskey(const record_t& r) const { return r.getkeyfield().iskey(); }
    void chkentry(const record_t& r) const { chkkeytid(r); }
};

// Data rows keyed by the value of their key column; every row fits the
// template row (the same key column and column count, and each column of
// the type of the template's field there).
class dataset_t : public keyset_t<dataset_t, datarow_t, datarow_t>, public ordered_t<dataset_t> {
    using body_t = keyset_t<dataset_t, datarow_t, datarow_t>;

public:
    BRM_SELFDESC(tid_dataset, override)

    dataset_t() = default;
    dataset_t(const string_t& name, const dbase_p& db) : body_t(name, db) {}
    dataset_t(const string_t& name, const path_t& folder, const string_t& wsname, const string_t& dbname,
              const string_t& passphrase)
        : body_t(name, folder, wsname, dbname, passphrase)
    {
    }
    dataset_t(const dataset_t& o) = default;
    dataset_t(const dataset_t& o, bool autoclose, bool autopurge) : body_t(o, autoclose, autopurge) {}
    dataset_t& operator=(const dataset_t& o) = default;
    // Closes or purges as the table says while the set's type id and own
    // values are still there for its registration and header.
    ~dataset_t() override { closepurge(); }

    static const dataset_t& sample();

    xword_t getrowcount() const { return getkeycount(); }
    const datarow_t& getfields() const { return getshape(); }
    // The template's key column type.
    typeid_t getkeytid() const { return getshape().getkeytid(); }
    bool haskeytid(typeid_t t) const { return getkeytid() == t; }
    // The same key column and template fields of the same value types;
    // two templates without columns are alike.
    bool hastraits(const dataset_t& o) const;
    bool hasrow(const datarow_t& row);
    // 0x80000056 when absent.
    void chkhasrow(const datarow_t& row);
    // 0x80000056 unless the row fits the template.
    void chkrowtype(const datarow_t& row) const;

    using body_t::create;
    // Takes the template, then a new database from dbci (false when it
    // fails), then the set.
    bool create(const datarow_t& fields, const tablecinfo_t& ci, const tablecinfo_t& dbci);

protected:
    bool hasrowtype(const datarow_t& row) const;
    // The other template is well formed, as wide as this one, and its
    // fields hold the value types of this one's.
    bool hasfields(const datarow_t& fields) const;
    // No column, or a column that is not a field.
    static bool isbadfields(const datarow_t& fields);

private:
    friend body_t;
    rvalue_t keyof(const datarow_t& row) const { return row.getkeyval(); }
    bool haskey(const datarow_t& row) const { return row.iscolumn(row.getkeycol()); }
    void chkentry(const datarow_t& row) const { chkrowtype(row); }
    // The value type of the template's field in column i (0x8000000D when
    // the column is not a field).
    typeid_t fieldtid(xword_t i) const;
};

} // namespace brm
