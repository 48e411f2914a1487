// podrcs: fields, records and data rows (the forms in podrcs.h).
#include "brumel/db/podrcs.h"

#include "brumel/core/adtddt.h"
#include "brumel/core/adtpkt.h"
#include "brumel/core/adtpkt.int.h"
#include "brumel/containers/adttag.h"
#include "brumel/containers/adtvnt.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace brm {

using pkt::getword;
using pkt::putword;
using pkt::writeparts;

namespace {

// A registered type whose values compare.
bool keytype(typeid_t t) { return t != tid_none && curator_t::isvalid(t) && curator_t::lookup(t).comparable(); }

string_t onechar(char c) { return string_t(strhdl_t(&c, 1, 1)); }

// The tokens of a text, as strings.
std::vector<string_t> tokensof(const string_t& text, const string_t& sep, bool escape)
{
    // The tokens are copied out of the untyped vector so that callers can index them from 0; the
    // vector itself is read from its own lower bound.
    vector_t tokens;
    const xword_t n = text.tokenize(sep, escape, tokens);
    std::vector<string_t> out;
    out.reserve(n);
    for (xword_t k = 0; k < n; ++k)
        out.push_back(*static_cast<const string_t*>(tokens.geteltat(tokens.getlbound() + k).getdata()));
    return out;
}

// The least bytes of a field's form: two empty strings, the status and two
// empty unions, a word each.
constexpr ucard_t minfieldbytes = 5 * 4;

// Gives 0 when pos is already past the end, because the unsigned subtraction would otherwise wrap
// to a huge count.
ucard_t bytesleft(const packetbuf_t& pb, xword_t pos) { return pb.getsize() > pos ? pb.getsize() - pos : 0; }

} // namespace

// Fields

field_t::field_t(const string_t& name) : m_name(name) {}

field_t::field_t(const string_t& name, typeid_t t) : union_t(t), m_name(name) {}

field_t::field_t(const string_t& name, const rvalue_t& value) : union_t(value), m_name(name) {}

const field_t& field_t::sample()
{
    static const field_t s;
    return s;
}

// Depends on the type of the value alone, so a field can serve as a key whatever its name or
// value.
bool field_t::iskey() const { return keytype(gettypeid()); }

void field_t::chkiskey() const
{
    if (!iskey())
        BRM_RAISE(err::nofield);
}

void field_t::chknotempty() const
{
    if (isempty())
        BRM_RAISE(err::nodata);
}

// The first token is the name and the rest the value, kept as strings. With ":" as separator, "a"
// changes only the name, "a:5" stores the string "5", and "a:1:2" stores a vector of the strings
// "1" and "2" at indexes 0 and 1.
void field_t::setnvtext(const string_t& text, const string_t& sep, bool escape)
{
    const std::vector<string_t> tokens = tokensof(text, sep, escape);
    // Text without a token raises before anything in the field has changed.
    if (tokens.empty())
        BRM_RAISE(err::nodekind);
    if (tokens.size() == 2) {
        setvalue(rvalue_t(tokens[1]));
    } else if (tokens.size() > 2) {
        vector_t values(0, xword_t(tokens.size() - 2), tid_string);
        for (size_t k = 1; k < tokens.size(); ++k)
            values.seteltat(xword_t(k - 1), rvalue_t(tokens[k]));
        setvalue(rvalue_t(values));
    }
    // The name is set last, so an exception while the value is being stored leaves the old name in
    // place.
    m_name = tokens[0];
}

// The name decides first and the value only breaks a tie. Label, status and user value play no
// part, so fields that differ only in those compare as equal.
bias_t field_t::comparewith(const field_t& o) const
{
    const bias_t byname = m_name.comparewith(o.m_name);
    if (byname.ne())
        return byname;
    return union_t::comparewith(o);
}

// The order is name, label, status, user value, then the field's own value. deserialize reads the
// parts in this same order, so the two must change together.
bool field_t::serialize(packetbuf_t& pb, bool append) const
{
    return writeparts(pb, append, [&](packetbuf_t& out) {
        return out.packfrom(rvalue_t(m_name), true) && out.packfrom(rvalue_t(m_label), true) &&
               putword(out, m_status) && out.packfrom(rvalue_t(m_user), true) && union_t::serialize(out, true);
    });
}

// Each part is read into a local and assigned before the next is read. On a false return the field
// therefore holds a mix: the parts read so far are new and the later ones are as before.
bool field_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    string_t name;
    if (!pb.unpackinto(lvalue_t(name), pos))
        return false;
    m_name = name;
    string_t label;
    if (!pb.unpackinto(lvalue_t(label), pos))
        return false;
    m_label = label;
    xword_t status = 0;
    if (!getword(pb, status, pos))
        return false;
    m_status = status;
    union_t user;
    if (!pb.unpackinto(lvalue_t(user), pos))
        return false;
    m_user = user;
    union_t value;
    const bool read = value.deserialize(pb, pos);
    // The qualified call assigns only the value part, so the name, label, status and user value
    // set above survive.
    union_t::operator=(value);
    return read;
}

// Records

record_t::record_t(const variant_t& items)
{
    // The first item becomes the key and leaves the numbered fields: three items give a key and
    // fields 0 and 1. With no items there is no field 0, and setkeyfield raises.
    appendfields(items);
    setkeyfield(0);
}

record_t::record_t(const string_t& text, bool escape) : record_t(text, escape, getstdfldsep(), getstdvalsep()) {}

record_t::record_t(const string_t& text, bool escape, const string_t& fieldsep, const string_t& valuesep)
{
    appendfields(text, escape, fieldsep, valuesep);
    setkeyfield(0);
}

const record_t& record_t::sample()
{
    static const record_t s;
    return s;
}

const string_t& record_t::getstdfldsep()
{
    static const string_t sep = onechar(';');
    return sep;
}

const string_t& record_t::getstdvalsep()
{
    static const string_t sep = onechar(':');
    return sep;
}

// Checks nothing against m_count. addfield, appendall and deserialize rely on this to fill slots
// that are allocated but not yet counted; other callers must check the index first.
field_t& record_t::slot(xword_t i) { return *static_cast<field_t*>(geteltref(i).getdata()); }

const field_t& record_t::slot(xword_t i) const { return *static_cast<const field_t*>(geteltat(i).getdata()); }

void record_t::chknotempty() const
{
    if (isempty())
        BRM_RAISE(err::nodata);
}

void record_t::chkhasfield(xword_t i) const
{
    if (!hasfield(i))
        BRM_RAISE(err::nofield);
}

// Tests that both ends exist but not that a comes before b.
void record_t::chkvalidrange(xword_t a, xword_t b) const
{
    if (!hasfield(a) || !hasfield(b))
        BRM_RAISE(err::bounds);
}

void record_t::setkeyfield(const field_t& field)
{
    field.chkiskey();
    m_key = field;
}

// The field is copied into m_key before it is purged, since purging shifts or drops its slot. The
// former key is overwritten, not put back among the fields.
void record_t::setkeyfield(xword_t i)
{
    chkhasfield(i);
    setkeyfield(slot(i));
    purgefield(i);
}

const field_t& record_t::getfield(xword_t i) const
{
    chkhasfield(i);
    return slot(i);
}

const field_t& record_t::getfieldnochk(xword_t i) const { return slot(i); }

field_t& record_t::getfieldref(xword_t i)
{
    chkhasfield(i);
    return slot(i);
}

field_t& record_t::getfieldref(const string_t& name) { return getfieldref(findfield(name)); }

void record_t::setfield(xword_t i, const field_t& field)
{
    chkhasfield(i);
    slot(i) = field;
}

bool record_t::getfieldvalue(xword_t i, const lvalue_t& target) const
{
    return hasfield(i) && slot(i).getvalue(target, true);
}

bool record_t::getfieldvalue(const string_t& name, const lvalue_t& target) const
{
    return getfieldvalue(findfield(name), target);
}

bool record_t::setfieldvalue(xword_t i, const rvalue_t& value)
{
    if (!hasfield(i))
        return false;
    slot(i).setvalue(value);
    return true;
}

// Only the first field of that name is changed. If there is none, add decides between appending a
// new field and returning false with the record untouched.
bool record_t::setfieldvalue(const string_t& name, const rvalue_t& value, bool add)
{
    const xword_t i = findfield(name);
    if (i != nofield)
        return setfieldvalue(i, value);
    if (!add)
        return false;
    addfield(field_t(name, value));
    return true;
}

// A linear search that stops at the first match, so a later field with the same name is reachable
// only by its index.
xword_t record_t::findfield(const string_t& name) const
{
    for (xword_t i = 0; i < m_count; ++i)
        if (slot(i).getname() == name)
            return i;
    return nofield;
}

// To visit every marked field, pass the last hit plus one as start; a start at or past m_count
// gives nofield.
xword_t record_t::findfield(xword_t mask, xword_t start) const
{
    for (xword_t i = start; i < m_count; ++i)
        if (slot(i).getstatus(mask))
            return i;
    return nofield;
}

xword_t record_t::getfieldnames(tags_t& tags) const
{
    // A record with no fields leaves tags as it was, including any old contents.
    if (m_count == 0)
        return 0;
    // Items are the indexes, tags the names.
    tags.create(tid_xword, tid_string, m_count);
    for (xword_t i = 0; i < m_count; ++i)
        tags.append(pair_t(rvalue_t(i), rvalue_t(slot(i).getname())), dup_admit);
    return m_count;
}

void record_t::setfieldnames(const rseries_t& names)
{
    // The shorter side sets the limit: surplus names are ignored and surplus fields keep their
    // names.
    const xword_t n = std::min(m_count, names.getextent());
    if (n == 0)
        return;
    const string_t* first = static_cast<const string_t*>(names.getas(tid_string));
    for (xword_t i = 0; i < n; ++i)
        slot(i).setname(first[i]);
}

// The copies go after the fields other already has. A first above last copies nothing, provided
// both fields exist.
void record_t::getslice(xword_t first, xword_t last, record_t& other) const
{
    chkvalidrange(first, last);
    for (xword_t i = first; i <= last && first <= last; ++i)
        other.addfield(slot(i));
}

// Overwrites fields first to last with other's fields from 0 on: for 2 to 4, other must have
// fields 0 to 2. Both checks come before the first copy, so a refused range changes nothing.
void record_t::setslice(xword_t first, xword_t last, const record_t& other)
{
    chkhasfield(last);
    other.chkvalidrange(0, last - first);
    for (xword_t k = 0; k <= last - first; ++k)
        slot(first + k) = other.slot(k);
}

// Slots are allocated ahead of need, so getcount() may exceed m_count, the number in use. The
// first call makes ten slots (0 to 9), and each later growth adds nine: 10, 19, 28.
void record_t::autoexpand()
{
    if (!hasdata())
        vector_t::create(0, 9, tid_field);
    else if (m_count >= getcount())
        setcount(getcount() + 9);
}

// Sets the allocated slots to exactly n, dropping any spare ones. m_count is cut to fit but never
// raised, so a caller that makes room must raise it after filling the new slots.
void record_t::mallocate(xword_t n)
{
    if (n == 0) {
        setcount(0);
        m_count = 0;
        return;
    }
    if (hasdata())
        setcount(n);
    else
        vector_t::create(0, n - 1, tid_field);
    m_count = std::min(m_count, n);
}

// Returns the new field count, so the added field's index is one less.
xword_t record_t::addfield(const field_t& field)
{
    autoexpand();
    slot(m_count) = field;
    return ++m_count;
}

void record_t::appendall(const std::vector<field_t>& fields)
{
    if (fields.empty())
        return;
    const xword_t count = m_count;
    mallocate(count + xword_t(fields.size()));
    for (size_t k = 0; k < fields.size(); ++k)
        slot(count + xword_t(k)) = fields[k];
    // Counted only once every slot is filled; an exception during the copying leaves the new
    // fields outside the record.
    m_count = count + xword_t(fields.size());
}

// Each item yields one field, so positions match. A field item is copied whole, another value
// becomes the value of an unnamed field, and an item without a type leaves an empty field.
void record_t::appendfields(const variant_t& items)
{
    std::vector<field_t> fields(items.getcount());
    for (xword_t k = 0; k < items.getcount(); ++k) {
        const typeid_t t = items.gettypeof(k);
        if (t == tid_field)
            fields[k] = *static_cast<const field_t*>(items.getvalueat(k).getdata());
        else if (t != tid_none)
            fields[k].setvalue(items.getvalueat(k));
    }
    appendall(fields);
}

void record_t::appendfields(const rseries_t& names)
{
    const xword_t n = names.getextent();
    if (n == 0)
        return;
    const string_t* first = static_cast<const string_t*>(names.getas(tid_string));
    std::vector<field_t> fields;
    fields.reserve(n);
    for (xword_t k = 0; k < n; ++k)
        fields.emplace_back(first[k]);
    appendall(fields);
}

void record_t::appendfields(const string_t& text, bool escape)
{
    appendfields(text, escape, getstdfldsep(), getstdvalsep());
}

// All tokens are parsed into a separate list first, so one that setnvtext refuses raises before
// the record gains any field.
void record_t::appendfields(const string_t& text, bool escape, const string_t& fieldsep, const string_t& valuesep)
{
    const std::vector<string_t> tokens = tokensof(text, fieldsep, escape);
    std::vector<field_t> fields(tokens.size());
    for (size_t k = 0; k < tokens.size(); ++k)
        fields[k].setnvtext(tokens[k], valuesep, escape);
    appendall(fields);
}

void record_t::setempty() { mallocate(0); }

void record_t::purgefield(xword_t i)
{
    chkhasfield(i);
    // Removing the last field needs no shift and trims the storage too. Otherwise the fields above
    // i move down one, and the freed slot stays allocated as a spare.
    if (i + 1 == m_count) {
        mallocate(m_count - 1);
        return;
    }
    shiftleft(i + 1, 1);
    --m_count;
}

void record_t::purgefields(xword_t mask, bool keep)
{
    if (m_count == 0)
        return;
    // Marked fields are swapped behind the kept ones, from the end down.
    xword_t kept = m_count;
    // Slots from kept up to m_count hold marked fields, and those between i and kept have been
    // tested and are unmarked, so a swap never brings an untested field to i. The order may
    // change: of fields 0 to 3 with only 0 marked, 3, 1, 2 remain.
    for (xword_t i = m_count; i-- > 0;) {
        if (!slot(i).getstatus(mask))
            continue;
        if (i != kept - 1)
            swap(i, kept - 1);
        --kept;
    }
    if (kept == m_count)
        return;
    if (!keep) {
        mallocate(kept);
        return;
    }
    // The slots stay allocated for reuse, so they are reset to drop the purged names and values.
    for (xword_t k = kept; k < m_count; ++k)
        slot(k) = field_t();
    m_count = kept;
}

// Only the keys count, by name and then value; records with quite different fields are equal when
// their keys are.
bias_t record_t::comparewith(const record_t& o) const { return m_key.comparewith(o.m_key); }

bool record_t::serialize(packetbuf_t& pb, bool append) const
{
    return writeparts(pb, append, [&](packetbuf_t& out) {
        if (!putword(out, m_count) || !putword(out, m_status) || !out.packfrom(rvalue_t(m_user), true) ||
            !out.packfrom(rvalue_t(m_key), true))
            return false;
        for (xword_t i = 0; i < m_count; ++i)
            if (!out.packfrom(rvalue_t(slot(i)), true))
                return false;
        return true;
    });
}

// Reads into a separate record. Unlike a field, a record that fails part way ends up empty, not
// partly filled; pos is not put back.
bool record_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    record_t read;
    xword_t count = 0;
    const bool whole = [&] {
        // Bounds the count before any storage is made for it. A field takes at least 20 bytes, so
        // 100 bytes left admit at most 5 fields. The bytes of status, user value and key are still
        // included here, so a count that passes can yet fail in the reads below.
        if (!getword(pb, count, pos) || count > bytesleft(pb, pos) / minfieldbytes)
            return false;
        if (!getword(pb, read.m_status, pos) || !pb.unpackinto(lvalue_t(read.m_user), pos) ||
            !pb.unpackinto(lvalue_t(read.m_key), pos))
            return false;
        read.mallocate(count);
        for (xword_t i = 0; i < count; ++i)
            if (!pb.unpackinto(lvalue_t(read.slot(i)), pos))
                return false;
        read.m_count = count;
        return true;
    }();
    *this = whole ? read : record_t();
    return whole;
}

// Data rows

datarow_t::datarow_t(xword_t keycol, const vector_t& tids) { create(keycol, tids); }

datarow_t::datarow_t(xword_t keycol, const rseries_t& tids) { create(keycol, tids); }

datarow_t::datarow_t(xword_t keycol, xword_t count, typeid_t t) { create(keycol, count, t); }

datarow_t::datarow_t(xword_t keycol, const variant_t& items) { create(keycol, items); }

datarow_t::datarow_t(xword_t keycol, const string_t& text, bool escape) { create(keycol, text, escape); }

datarow_t::datarow_t(xword_t keycol, const string_t& text, bool escape, const string_t& colsep)
{
    create(keycol, text, escape, colsep);
}

const datarow_t& datarow_t::sample()
{
    static const datarow_t s;
    return s;
}

const string_t& datarow_t::getstdcolsep()
{
    static const string_t sep = onechar(';');
    return sep;
}

void datarow_t::create(xword_t keycol, const vector_t& tids)
{
    // The columns must exist before the key is set, because setkeycol checks the type of the
    // column it is given.
    tuple_t::create(tids);
    setkeycol(keycol);
}

void datarow_t::create(xword_t keycol, const rseries_t& tids)
{
    tuple_t::create(tids);
    setkeycol(keycol);
}

void datarow_t::create(xword_t keycol, xword_t count, typeid_t t)
{
    tuple_t::create(count, t);
    setkeycol(keycol);
}

// Column types are taken from the items, then the values are stored. An empty list returns at once
// and leaves the row as it was, with keycol ignored.
void datarow_t::create(xword_t keycol, const variant_t& items)
{
    const xword_t n = items.getcount();
    if (n == 0)
        return;
    std::vector<typeid_t> tids(n);
    for (xword_t k = 0; k < n; ++k)
        tids[k] = items.gettypeof(k);
    tuple_t::create(rseries_t(tids.data(), n));
    setkeycol(keycol);
    for (xword_t k = 0; k < n; ++k)
        seteltat(k, items.getvalueat(k));
}

void datarow_t::create(xword_t keycol, const string_t& text, bool escape)
{
    create(keycol, text, escape, getstdcolsep());
}

// Every column is a string: "a;b;c" with ";" and key column 1 gives three string columns keyed by
// "b". Text without tokens leaves the row unchanged.
void datarow_t::create(xword_t keycol, const string_t& text, bool escape, const string_t& colsep)
{
    const std::vector<string_t> tokens = tokensof(text, colsep, escape);
    if (tokens.empty())
        return;
    tuple_t::create(xword_t(tokens.size()), tid_string);
    setkeycol(keycol);
    for (size_t k = 0; k < tokens.size(); ++k)
        seteltat(xword_t(k), rvalue_t(tokens[k]));
}

bool datarow_t::iskey(xword_t i) const { return keytype(gettypeof(i)); }

void datarow_t::chkiskey(xword_t i) const
{
    if (!iskey(i))
        BRM_RAISE(err::norow);
}

// nokey is accepted unchecked and makes a row without a key; any other column must have a
// registered, comparable type.
void datarow_t::setkeycol(xword_t i)
{
    if (i != nokey)
        chkiskey(i);
    m_keycol = i;
}

bool datarow_t::hastraits(const datarow_t& o) const { return m_keycol == o.m_keycol && tuple_t::hastraits(o); }

void datarow_t::chkhastraits(const datarow_t& o) const
{
    if (!hastraits(o))
        BRM_RAISE(err::traits);
}

// Rows compare by key value alone. Different key types give cmp_nd, while two rows that both lack
// a key type are equal whatever their columns hold.
bias_t datarow_t::comparewith(const datarow_t& o) const
{
    const typeid_t t = getkeytid();
    if (!o.haskeytid(t))
        return bias_t(cmp_nd);
    if (t == tid_none)
        return bias_t(cmp_eq);
    if (!keytype(t))
        return bias_t(cmp_nd);
    return curator_t::lookup(t).testvalues(so_ascending, getkeyval(), o.getkeyval());
}

bool datarow_t::serialize(packetbuf_t& pb, bool append) const
{
    return writeparts(pb, append,
                      [&](packetbuf_t& out) { return putword(out, m_keycol) && tuple_t::serialize(out, true); });
}

// The row is replaced only after everything has been read and checked, so a false return leaves it
// as it was.
bool datarow_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    xword_t keycol = nokey;
    datarow_t read;
    if (!getword(pb, keycol, pos) || !read.tuple_t::deserialize(pb, pos))
        return false;
    // Applies setkeycol's rule to the column read, but returns false where setkeycol would raise.
    // iscolumn goes first so that iskey is asked only about a column that exists.
    if (keycol != nokey && (!read.iscolumn(keycol) || !read.iskey(keycol)))
        return false;
    read.m_keycol = keycol;
    *this = read;
    return true;
}

} // namespace brm
