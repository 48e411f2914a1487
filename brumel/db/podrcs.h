// podrcs: the values that keyed sets store. A field is a named, typed value
// with a label, status bits and user data; a record is an ordered list of
// fields with one key field held apart from the list; a data row is a tuple
// of typed columns, one of which may be the key column. Records and rows
// are also made from text with standard separators.
//
// Serialized forms; "packed" items are written as typed values of the type
// named, which for a class is its own form inline:
//
// | class  | items, in order                                                  |
// |--------|------------------------------------------------------------------|
// | field  | name (string), label (string), status (u32), user data (union),  |
// |        | the value (the union form of the field itself)                   |
// | record | field count (u32), status (u32), user data (union), key field,   |
// |        | then each field of the list in order                             |
// | row    | key column (u32, 0xFFFFFFFF for none), then the tuple's form     |
//
// Readers trust nothing: a field count is held to the bytes at hand before
// anything is sized, and a record or row that does not read whole is left
// as a whole value (a record empty, a row as it was).
#pragma once

#include "brumel/containers/adtstr.h"
#include "brumel/core/adttup.h"
#include "brumel/core/adtuni.h"
#include "brumel/core/adtvec.h"

#include <vector>

namespace brm {

class packetbuf_t;
class tags_t;
class variant_t;

// A named value. The union base is the value; the name, a label, status
// bits and user data travel with it.
class field_t : public union_t {
public:
    BRM_SELFDESC(tid_field, override)

    field_t() = default;
    explicit field_t(const string_t& name);
    field_t(const string_t& name, typeid_t t);
    field_t(const string_t& name, const rvalue_t& value);
    field_t(const field_t& o) = default;
    ~field_t() override = default;
    field_t& operator=(const field_t& o) = default;

    static const field_t& sample();

    const string_t& getname() const { return m_name; }
    void setname(const string_t& name) { m_name = name; }
    const string_t& getlabel() const { return m_label; }
    void setlabel(const string_t& label) { m_label = label; }
    const union_t& getuserdata() const { return m_user; }
    void setuserdata(const union_t& user) { m_user = user; }
    // True when any bit of mask is set.
    bool getstatus(xword_t mask) const { return (m_status & mask) != 0; }
    void setstatus(xword_t mask, bool on) { m_status = on ? (m_status | mask) : (m_status & ~mask); }

    bool isempty() const { return !hasdata(); }
    void setempty() { destroy(); }
    using union_t::setvalue;
    // A value of a registered, comparable type.
    bool iskey() const;
    // 0x80000055 unless iskey.
    void chkiskey() const;
    // 0x80000002 when empty.
    void chknotempty() const;

    // Name and value from "name", "name<sep>value" or
    // "name<sep>v1<sep>v2...": one token renames only, two give a string
    // value, more a vector of strings. 0x80000013 for an empty text.
    void setnvtext(const string_t& text, const string_t& sep, bool escape);

    // By name, then by value (union order); label, status and user data
    // take no part.
    bias_t comparewith(const field_t& o) const;

    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

private:
    xword_t m_status = 0;
    union_t m_user;
    string_t m_name;
    string_t m_label;
};

// An ordered list of fields in the vector slots 0 .. count - 1 (the slots
// after them are spare, each an empty field) and a key field apart from
// the list. The searches answer nofield when there is no such field.
class record_t : public vector_t {
public:
    BRM_SELFDESC(tid_record, override)

    static constexpr xword_t nofield = 0xFFFFFFFFu;

    record_t() = default;
    record_t(const record_t& o) = default;
    // The fields of the variant or the text; the first becomes the key
    // field (0x80000055 when there is none or it is not a key).
    explicit record_t(const variant_t& items);
    record_t(const string_t& text, bool escape);
    record_t(const string_t& text, bool escape, const string_t& fieldsep, const string_t& valuesep);
    ~record_t() override = default;
    record_t& operator=(const record_t& o) = default;

    static const record_t& sample();
    static const string_t& getstdfldsep();
    static const string_t& getstdvalsep();

    bool isempty() const { return m_count == 0; }
    bool hasfield(xword_t i) const { return i < m_count; }
    xword_t getfieldcount() const { return m_count; }
    // 0x80000002 without fields; 0x80000055 for a bad index; 0x80000007
    // unless both ends are fields.
    void chknotempty() const;
    void chkhasfield(xword_t i) const;
    void chkvalidrange(xword_t a, xword_t b) const;

    const field_t& getkeyfield() const { return m_key; }
    // The key field's value type, 0 when it is empty.
    typeid_t getkeytid() const { return m_key.gettypeid(); }
    // 0x80000055 unless the field is a key.
    void setkeyfield(const field_t& field);
    // Field i becomes the key field and leaves the list.
    void setkeyfield(xword_t i);

    const field_t& getfield(xword_t i) const;
    void setfield(xword_t i, const field_t& field);
    // False when the field is missing or empty or its value is of another
    // type than the target's.
    bool getfieldvalue(xword_t i, const lvalue_t& target) const;
    bool getfieldvalue(const string_t& name, const lvalue_t& target) const;
    bool setfieldvalue(xword_t i, const rvalue_t& value);
    // A missing field is appended when add, else the answer is false.
    bool setfieldvalue(const string_t& name, const rvalue_t& value, bool add);

    // The first field of that name; the first at or after start with any
    // bit of mask in its status.
    xword_t findfield(const string_t& name) const;
    xword_t findfield(xword_t mask, xword_t start) const;

    // Pairs (name, index) of every field into tags made anew; the count.
    // An empty record leaves tags as they are.
    xword_t getfieldnames(tags_t& tags) const;
    // The strings name the first fields, as many as both have.
    void setfieldnames(const rseries_t& names);

    // Fields first .. last appended to other (nothing when first > last).
    void getslice(xword_t first, xword_t last, record_t& other) const;
    // Fields first .. last replaced by other's fields 0 .. last - first.
    void setslice(xword_t first, xword_t last, const record_t& other);

    // The new field count.
    xword_t addfield(const field_t& field);
    // Each item: a field as it is, any other value as an unnamed field's.
    void appendfields(const variant_t& items);
    // Unnamed, empty fields named by the strings.
    void appendfields(const rseries_t& names);
    // One field per token of the text (field separator), each set by
    // setnvtext (value separator). A failure appends nothing.
    void appendfields(const string_t& text, bool escape);
    void appendfields(const string_t& text, bool escape, const string_t& fieldsep, const string_t& valuesep);

    // No field left; the storage released.
    void setempty();
    void purgefield(xword_t i);
    // Every field with any bit of mask leaves; keep holds the storage's
    // size.
    void purgefields(xword_t mask, bool keep);

    const union_t& getuserdata() const { return m_user; }
    void setuserdata(const union_t& user) { m_user = user; }
    bool getstatus(xword_t mask) const { return (m_status & mask) != 0; }
    void setstatus(xword_t mask, bool on) { m_status = on ? (m_status | mask) : (m_status & ~mask); }

    // By key field only.
    bias_t comparewith(const record_t& o) const;

    bool serialize(packetbuf_t& pb, bool append) const;
    // A record that does not read whole is left empty.
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

protected:
    const field_t& getfieldnochk(xword_t i) const;
    field_t& getfieldref(xword_t i);
    // 0x80000055 when no field has the name.
    field_t& getfieldref(const string_t& name);
    // Room for one more field: 10 slots at first, 9 more when full.
    void autoexpand();
    // Exactly n slots (0: none); the count is cut to n.
    void mallocate(xword_t n);
    void setfieldcount(xword_t n) { m_count = n; }

private:
    field_t& slot(xword_t i);
    const field_t& slot(xword_t i) const;
    // The fields appended behind the list, all of them or none.
    void appendall(const std::vector<field_t>& fields);

    xword_t m_count = 0;
    xword_t m_status = 0;
    union_t m_user;
    field_t m_key;
};

// A fixed row of typed columns with an optional key column.
class datarow_t : public tuple_t {
public:
    BRM_SELFDESC(tid_datarow, override)

    static constexpr xword_t nokey = 0xFFFFFFFFu;

    datarow_t() = default;
    datarow_t(const datarow_t& o) = default;
    datarow_t(xword_t keycol, const vector_t& tids);
    datarow_t(xword_t keycol, const rseries_t& tids);
    datarow_t(xword_t keycol, xword_t count, typeid_t t);
    datarow_t(xword_t keycol, const variant_t& items);
    datarow_t(xword_t keycol, const string_t& text, bool escape);
    datarow_t(xword_t keycol, const string_t& text, bool escape, const string_t& colsep);
    ~datarow_t() override = default;
    datarow_t& operator=(const datarow_t& o) = default;

    static const datarow_t& sample();
    static const string_t& getstdcolsep();

    // The columns rebuilt with default values, then the key column set.
    void create(xword_t keycol, const vector_t& tids);
    void create(xword_t keycol, const rseries_t& tids);
    void create(xword_t keycol, xword_t count, typeid_t t);
    // One column per item, typed and valued as it; no item changes nothing.
    void create(xword_t keycol, const variant_t& items);
    // One string column per token; no token changes nothing.
    void create(xword_t keycol, const string_t& text, bool escape);
    void create(xword_t keycol, const string_t& text, bool escape, const string_t& colsep);

    xword_t getcolcount() const { return getcount(); }
    bool iscolumn(xword_t i) const { return i < getcount(); }
    rvalue_t getvalueat(xword_t i) const { return geteltat(i); }
    lvalue_t getrefvalat(xword_t i) { return getrefat(i); }
    // 0x8000000D for a target of another type.
    void getvalue(xword_t i, const lvalue_t& target) const { geteltat(i, target, false); }
    void setvalue(xword_t i, const rvalue_t& v) { seteltat(i, v); }

    xword_t getkeycol() const { return m_keycol; }
    typeid_t getkeytid() const { return gettypeof(m_keycol); }
    rvalue_t getkeyval() const { return getvalueat(m_keycol); }
    bool haskeytid(typeid_t t) const { return hastype(m_keycol, t); }
    // Column i's type is registered and comparable.
    bool iskey(xword_t i) const;
    // 0x80000056 unless iskey(i).
    void chkiskey(xword_t i) const;
    // The same key column and tuple traits.
    bool hastraits(const datarow_t& o) const;
    // 0x8000000E unless hastraits.
    void chkhastraits(const datarow_t& o) const;

    // By the key columns' values; not determined when their types differ.
    bias_t comparewith(const datarow_t& o) const;

    bool serialize(packetbuf_t& pb, bool append) const;
    // A row whose key column is not a key column of the columns read is
    // refused, the row as it was.
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

protected:
    // Checks (unless nokey), then stores.
    void setkeycol(xword_t i);

private:
    xword_t m_keycol = nokey;
};

} // namespace brm
