// Tests of fields, records and data rows: golden bytes of the three forms
// and their readers against cut and oversized input, the text forms with
// and without escapes, the list operations and the comparisons.
#include "support/common.h"

#include "brumel/containers/adttag.h"
#include "brumel/containers/adtvnt.h"
#include "brumel/db/podrcs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brm {

namespace {

constexpr xword_t nofield = record_t::nofield;

// A number shows only as "?", so tests that care about a numeric value must read it into a typed
// variable. An empty string gives an empty text while a missing value gives "-", which keeps "x="
// and "x=-" apart in the expected lists.
std::string valuetext(const union_t& u)
{
    if (u.gettypeid() == tid_string)
        return plain(*static_cast<const string_t*>(u.getvalue().getdata()));
    if (u.gettypeid() == tid_vector) {
        const vector_t& v = *static_cast<const vector_t*>(u.getvalue().getdata());
        std::string out = "[";
        // The index is offset by the lower bound because a vector need not start at zero. Elements
        // are cast to strings without a type check, so this may be used only on vectors of
        // strings.
        for (xword_t k = 0; k < v.getcount(); ++k)
            out += (k ? "," : "") + plain(*static_cast<const string_t*>(v.geteltat(v.getlbound() + k).getdata()));
        return out + "]";
    }
    return u.hasdata() ? "?" : "-";
}

// "name=value" of each field of the list.
std::vector<std::string> fieldsof(const record_t& r)
{
    // The key field is kept apart from the list and does not appear here: "id:7;city:Paris" gives
    // just "city=Paris". Use keyof for the key.
    std::vector<std::string> out;
    for (xword_t i = 0; i < r.getfieldcount(); ++i)
        out.push_back(plain(r.getfield(i).getname()) + "=" + valuetext(r.getfield(i)));
    return out;
}

std::string keyof(const record_t& r) { return plain(r.getkeyfield().getname()) + "=" + valuetext(r.getkeyfield()); }

// Writes big-endian, the order the golden bytes are spelled in. A refused write is recorded as a
// test failure, but the bytes gathered so far are still returned.
template <class T>
bytes_t formof(const T& v)
{
    packetbuf_t pb(bo_big);
    EXPECT_TRUE(v.serialize(pb, true));
    return bytesof(pb);
}

TEST(RecordForms, GoldenBytesReadBackEqual)
{
    const xword_t five = 5;
    // The words are the name (1, length 1, 6E), an empty label as a single zero, status, user
    // data, the type 9 for tid_xword and the value 5.
    const field_t field(text("n"), rvalue_t(&five, tid_xword));
    EXPECT_EQ(formof(field), hex("00000001 00000001 6E 00000000 00000000 00000000 00000009 00000005"));

    const record_t record(text("id:7;city:Paris"), false);
    // The leading count is 1, not 2, because it covers list fields only; the key field id follows
    // the header without being counted, and city comes after it.
    EXPECT_EQ(formof(record), hex("00000001 00000000 00000000"
                                  " 00000001 00000002 6964 00000000 00000000 00000000"
                                  " 00000044 00000001 00000001 37"
                                  " 00000001 00000004 63697479 00000000 00000000 00000000"
                                  " 00000044 00000001 00000005 5061726973"));

    const datarow_t row(1, text("a;b"), false);
    // Key column 1, two columns, then both column types before either value. A reader therefore
    // knows the types of the whole row before it meets the first string.
    EXPECT_EQ(formof(row), hex("00000001 00000002 00000044 00000044 00000001 00000001 61 00000001 00000001 62"));

    field_t f2;
    // The readers take their start from pos, so it has to go back to 0 before each new buffer.
    xword_t pos = 0;
    ASSERT_TRUE(f2.deserialize(bigbuf(formof(field)), pos));
    EXPECT_TRUE(f2.comparewith(field).eq());
    xword_t got = 0;
    EXPECT_TRUE(f2.getvalue(lvalue_t(got), true));
    EXPECT_EQ(got, 5u);

    record_t r2;
    pos = 0;
    ASSERT_TRUE(r2.deserialize(bigbuf(formof(record)), pos));
    // Records compare by key alone, so comparewith would miss a damaged city field. Comparing the
    // written forms covers the list too.
    EXPECT_EQ(formof(r2), formof(record));
    EXPECT_EQ(keyof(r2), "id=7");

    datarow_t row2;
    pos = 0;
    ASSERT_TRUE(row2.deserialize(bigbuf(formof(row)), pos));
    EXPECT_EQ(row2.getkeycol(), 1u);
    EXPECT_TRUE(row2.comparewith(row).eq());
    // The comparison above sees only the key column; the bytes also prove column 0.
    EXPECT_EQ(formof(row2), formof(row));

    // A false flag writes nothing.
    packetbuf_t pb(bo_big);
    EXPECT_FALSE(field.serialize(pb, false));
    EXPECT_FALSE(record.serialize(pb, false));
    EXPECT_FALSE(row.serialize(pb, false));
    EXPECT_EQ(pb.getsize(), 0u);
}

// The two readers fail differently. A record that cannot be read ends up empty, its former key and
// fields gone, while a data row keeps the columns and key it had before the call.
TEST(RecordForms, CutAndOversizedInputLeavesWholeValues)
{
    const record_t record(text("id:7;city:Paris;zip:75"), false);
    const bytes_t bytes = formof(record);
    // Every proper prefix is tried, from no bytes to one short of the full form.
    for (size_t n = 0; n < bytes.size(); ++n) {
        record_t r(text("k:1;a:2"), false);
        xword_t pos = 0;
        EXPECT_FALSE(r.deserialize(bigbuf(bytes_t(bytes.begin(), bytes.begin() + n)), pos)) << n;
        EXPECT_TRUE(r.isempty()) << n;
        EXPECT_FALSE(r.getkeyfield().hasdata()) << n;
        // Still usable.
        EXPECT_EQ(r.addfield(field_t(text("x"))), 1u);
        EXPECT_EQ(fieldsof(r), std::vector<std::string>{"x=-"});
    }
    const datarow_t row(0, text("a;b;c"), false);
    const bytes_t rowbytes = formof(row);
    for (size_t n = 0; n < rowbytes.size(); ++n) {
        datarow_t r(1, text("x;y"), false);
        xword_t pos = 0;
        EXPECT_FALSE(r.deserialize(bigbuf(bytes_t(rowbytes.begin(), rowbytes.begin() + n)), pos)) << n;
        // The input describes three columns keyed by 0 and the target has two keyed by 1, so a
        // partly applied read would show in either number.
        EXPECT_EQ(r.getcolcount(), 2u) << n;
        EXPECT_EQ(r.getkeycol(), 1u) << n;
    }
    // A count of 0xFFFFFFFF with 10 bytes behind it.
    record_t big;
    xword_t pos = 0;
    EXPECT_FALSE(big.deserialize(bigbuf(hex("FFFFFFFF 00000000 00000000 0000")), pos));
    EXPECT_TRUE(big.isempty());
    // Not only is the list empty, no slots remain allocated for the count that was claimed.
    EXPECT_FALSE(big.hasdata());
    // A key column that names no column, or a column that is not a key.
    datarow_t r;
    pos = 0;
    // Key column 2 is out of range for a row of one column.
    EXPECT_FALSE(r.deserialize(bigbuf(hex("00000002 00000001 00000044 00000001 00000001 61")), pos));
    pos = 0;
    EXPECT_FALSE(r.deserialize(bigbuf(hex("00000000 00000001 0000003C 00000000")), pos));
    EXPECT_EQ(r.getcolcount(), 0u);
    pos = 0;
    // The same column as in the refused input, now with the nokey value in front. It reads well,
    // which shows that the refusal came from the key choice and not from the column type.
    EXPECT_TRUE(r.deserialize(bigbuf(hex("FFFFFFFF 00000001 0000003C 00000000")), pos));
    EXPECT_EQ(r.getkeycol(), datarow_t::nokey);
}

TEST(RecordText, FieldsFromText)
{
    const record_t r(text("id:7;city:Paris"), false);
    EXPECT_EQ(keyof(r), "id=7");
    EXPECT_EQ(fieldsof(r), std::vector<std::string>{"city=Paris"});
    // The first field of the text became the key, and searches by name cover only the list, so
    // "id" is not found.
    EXPECT_EQ(r.findfield(text("id")), nofield);
    EXPECT_EQ(r.findfield(text("city")), 0u);

    struct row_s {
        const char* text;
        bool escape;
        std::string result;
    };
    // Every row starts from a field holding "old". Two separators make a vector; a text without
    // one changes the name and keeps the old value. A doubled separator is one literal ":" with
    // escapes on, and an empty middle element with them off. "x:" sets an empty string, which is
    // still a value.
    const row_s rows[] = {
        {"a:b:c", false, "a=[b,c]"},
        {"a", false, "a=old"},
        {"a:b::c", true, "a=b:c"},
        {"a:b::c", false, "a=[b,,c]"},
        {"x:", false, "x="},
    };
    for (const row_s& row : rows) {
        SCOPED_TRACE(row.text);
        field_t f(text("before"), rvalue_t(text("old")));
        f.setlabel(text("label"));
        f.setstatus(4, true);
        f.setnvtext(text(row.text), record_t::getstdvalsep(), row.escape);
        EXPECT_EQ(plain(f.getname()) + "=" + valuetext(f), row.result);
        EXPECT_EQ(plain(f.getlabel()), "label");
        EXPECT_TRUE(f.getstatus(4));
    }
    field_t f;
    // A field may not be given an empty text; this is the same code that an empty piece inside a
    // record text raises below.
    EXPECT_EQ(codeof([&] { f.setnvtext(text(""), record_t::getstdvalsep(), false); }), 0x80000013u);

    record_t k;
    // With escapes on, ";;" is a literal ";" and does not split, so one field results. Appending
    // never picks a key: the field goes to the list although the record has none.
    k.appendfields(text("k:1;;2"), true);
    EXPECT_EQ(fieldsof(k), std::vector<std::string>{"k=1;2"});

    struct bad_s {
        const char* text;
        xword_t code;
    };
    // A separator at either end leaves an empty piece, code 0x80000013. An empty text, or a first
    // field without a value as in "id;x:1", cannot supply a key and gives 0x80000055.
    const bad_s bad[] = {{"id:7;", 0x80000013}, {"", 0x80000055}, {"id;x:1", 0x80000055}, {";id:7", 0x80000013}};
    for (const bad_s& b : bad) {
        SCOPED_TRACE(b.text);
        std::string stem;
        EXPECT_EQ(codeof([&] { record_t r2(text(b.text), false); }, &stem), b.code);
        EXPECT_EQ(stem, "podrcs");
    }
    // A failed text appends nothing.
    record_t kept(text("id:7;a:1"), false);
    // The piece "b:2" is valid and comes before the empty one, yet it is not added either: the
    // text is taken whole or not at all.
    EXPECT_EQ(codeof([&] { kept.appendfields(text("b:2;;c:3"), false); }), 0x80000013u);
    EXPECT_EQ(fieldsof(kept), std::vector<std::string>{"a=1"});
}

TEST(RecordList, AddPurgeAndSlices)
{
    record_t r;
    EXPECT_EQ(r.addfield(field_t(text("A"))), 1u);
    // getcount tells the slots allocated, getfieldcount the fields in use. The first add makes 10
    // slots, and the eleventh field raises them to 19.
    EXPECT_EQ(r.getcount(), 10u);
    for (const char* name : {"B", "C", "D", "E", "F", "G", "H", "I", "J"})
        r.addfield(field_t(text(name)));
    EXPECT_EQ(r.getcount(), 10u);
    EXPECT_EQ(r.addfield(field_t(text("K"))), 11u);
    EXPECT_EQ(r.getcount(), 19u);

    // purgefields swaps marked fields behind the kept ones.
    struct row_s {
        std::vector<bool> marked;
        bool keep;
        std::vector<std::string> left;
        xword_t slots;
    };
    // The order of the kept fields may change: with A marked, the last field C moves into its
    // place, giving C, B. With keep set the three slots stay allocated; without it they shrink to
    // the fields left.
    const row_s rows[] = {
        {{true, false, false}, false, {"C=-", "B=-"}, 2},
        {{true, false, false}, true, {"C=-", "B=-"}, 3},
        {{false, true, false}, false, {"A=-", "C=-"}, 2},
        {{false, false, false}, false, {"A=-", "B=-", "C=-"}, 3},
        {{true, true, true}, false, {}, 0},
    };
    for (const row_s& row : rows) {
        record_t abc;
        abc.appendfields(text("A;B;C"), false);
        for (xword_t i = 0; i < 3; ++i)
            if (row.marked[i]) {
                // The status is changed on a copy, so the field must be stored back with setfield.
                field_t f = abc.getfield(i);
                f.setstatus(2, true);
                abc.setfield(i, f);
            }
        abc.purgefields(2, row.keep);
        EXPECT_EQ(fieldsof(abc), row.left);
        EXPECT_EQ(abc.getcount(), row.slots);
        // Spare slots hold empty fields.
        for (xword_t i = abc.getfieldcount(); i < abc.getcount(); ++i)
            EXPECT_TRUE(static_cast<const field_t*>(abc.geteltat(i).getdata())->getname().isempty());
    }

    record_t abc;
    abc.appendfields(text("A:1;B:2;C:3"), false);
    // Unlike purgefields, removing one field by index keeps the order of the rest. Removing the
    // last one also releases the slots.
    abc.purgefield(0);
    EXPECT_EQ(fieldsof(abc), (std::vector<std::string>{"B=2", "C=3"}));
    abc.purgefield(1);
    abc.purgefield(0);
    EXPECT_TRUE(abc.isempty());
    EXPECT_FALSE(abc.hasdata());

    record_t three;
    three.appendfields(text("A:1;B:2;C:3"), false);
    record_t target(text("k:0;Z:9"), false);
    // A slice is appended to the target, whose Z=9 stays in front.
    three.getslice(1, 2, target);
    EXPECT_EQ(fieldsof(target), (std::vector<std::string>{"Z=9", "B=2", "C=3"}));
    // For getslice a reversed range is an empty slice and does nothing; setslice refuses the same
    // range below.
    three.getslice(2, 1, target);
    EXPECT_EQ(target.getfieldcount(), 3u);
    EXPECT_EQ(codeof([&] { three.getslice(1, 3, target); }), 0x80000007u);
    EXPECT_EQ(codeof([&] { three.setslice(2, 1, target); }), 0x80000007u);
    // Slots 1 and 2 take the target's fields from its start, Z and B; its third field C is left
    // out.
    three.setslice(1, 2, target);
    EXPECT_EQ(fieldsof(three), (std::vector<std::string>{"A=1", "Z=9", "B=2"}));

    // Checks before any change.
    struct chk_s {
        const char* what;
        std::function<void()> f;
        xword_t code;
    };
    // The record has three fields, so index 3 is the first one out of range.
    const chk_s chks[] = {
        {"getfield", [&] { three.getfield(3); }, 0x80000055},
        {"setfield", [&] { three.setfield(3, field_t()); }, 0x80000055},
        {"purgefield", [&] { three.purgefield(3); }, 0x80000055},
        {"setkeyfield of a bad index", [&] { three.setkeyfield(3); }, 0x80000055},
        {"setkeyfield of an empty field", [&] { three.setkeyfield(field_t(text("e"))); }, 0x80000055},
        {"chknotempty", [&] { record_t().chknotempty(); }, 0x80000002},
        {"field chknotempty", [&] { field_t().chknotempty(); }, 0x80000002},
    };
    for (const chk_s& c : chks) {
        SCOPED_TRACE(c.what);
        std::string stem;
        EXPECT_EQ(codeof(c.f, &stem), c.code);
        EXPECT_EQ(stem, "podrcs");
    }
    EXPECT_EQ(fieldsof(three), (std::vector<std::string>{"A=1", "Z=9", "B=2"}));
}

TEST(RecordList, NamesValuesAndSearches)
{
    record_t r(text("id:1;a:x;b:y;a:z"), false);
    tags_t tags(tid_int4, tid_int4, 1);
    // The key is not counted, and both fields named "a" are kept, the later one with its list
    // index 2. The tags were made for int4 and are retyped to hold names and indexes.
    EXPECT_EQ(r.getfieldnames(tags), 3u);
    ASSERT_EQ(tags.getcount(), 3u);
    EXPECT_EQ(plain(*static_cast<const string_t*>(tags.gettag(2).getdata())), "a");
    EXPECT_EQ(*static_cast<const xword_t*>(tags.getitem(2).getdata()), 2u);
    tags_t untouched(tid_int4, tid_int4, 1);
    // An empty record returns before touching the tags, so their item type is still int4.
    EXPECT_EQ(record_t().getfieldnames(untouched), 0u);
    EXPECT_EQ(untouched.getitemtype(), tid_int4);

    EXPECT_EQ(r.findfield(text("a")), 0u);
    EXPECT_EQ(r.findfield(text("q")), nofield);
    string_t got;
    EXPECT_TRUE(r.getfieldvalue(text("b"), lvalue_t(got)));
    EXPECT_EQ(plain(got), "y");
    int32_t wrong = 0;
    // A value of another type is reported by false, not by an exception as in data rows.
    EXPECT_FALSE(r.getfieldvalue(1, lvalue_t(wrong)));
    EXPECT_FALSE(r.getfieldvalue(9, lvalue_t(got)));
    const int32_t seven = 7;
    // The last argument decides whether a missing field is added. The form that takes an index
    // cannot add one: index 4 of four fields fails.
    EXPECT_FALSE(r.setfieldvalue(text("q"), rvalue_t(seven), false));
    EXPECT_TRUE(r.setfieldvalue(text("q"), rvalue_t(seven), true));
    EXPECT_EQ(r.getfieldcount(), 4u);
    EXPECT_TRUE(r.getfieldvalue(3, lvalue_t(wrong)));
    EXPECT_EQ(wrong, 7);
    EXPECT_FALSE(r.setfieldvalue(4, rvalue_t(seven)));

    field_t marked = r.getfield(2);
    marked.setstatus(8, true);
    r.setfield(2, marked);
    // The arguments are a status mask and the index to start from. A start beyond the end, such as
    // 9, simply finds nothing.
    EXPECT_EQ(r.findfield(8, 0), 2u);
    EXPECT_EQ(r.findfield(8, 3), nofield);
    EXPECT_EQ(r.findfield(8, 9), nofield);

    const string_t names[] = {text("p"), text("q")};
    // Two names for four fields rename the first two and leave the others alone.
    r.setfieldnames(rseries_t(names, 2));
    EXPECT_EQ(plain(r.getfield(1).getname()), "q");
    EXPECT_EQ(plain(r.getfield(2).getname()), "a");

    variant_t items;
    // The first item becomes the key, so it must be a field with a value. A later item that is not
    // a field is wrapped in one with an empty name.
    items.appenditem(union_t(rvalue_t(field_t(text("key"), rvalue_t(seven)))));
    items.appenditem(union_t(rvalue_t(text("plain"))));
    const record_t fromitems(items);
    EXPECT_EQ(plain(fromitems.getkeyfield().getname()), "key");
    EXPECT_EQ(fieldsof(fromitems), std::vector<std::string>{"=plain"});
    EXPECT_EQ(codeof([] { record_t none{variant_t()}; }), 0x80000055u);
}

TEST(RecordCompare, FieldsRecordsAndRows)
{
    const int32_t one = 1, two = 2;
    struct row_s {
        field_t a, b;
        cmp_t cmp;
    };
    // Two fields without values are not comparable even under equal names. Otherwise the name
    // decides first, so a=2 is below b=1, and the value only breaks a tie. Values of different
    // types are still ordered, here int32 before string.
    const row_s rows[] = {
        {field_t(text("n")), field_t(text("n")), cmp_nd},
        {field_t(text("a"), rvalue_t(two)), field_t(text("b"), rvalue_t(one)), cmp_lt},
        {field_t(text("n"), rvalue_t(two)), field_t(text("n"), rvalue_t(one)), cmp_gt},
        {field_t(text("n"), rvalue_t(one)), field_t(text("n"), rvalue_t(text("1"))), cmp_lt},
    };
    for (const row_s& row : rows)
        EXPECT_EQ(field_t::compare(row.a, row.b).getcmp(), row.cmp);

    // Records compare by their key fields only.
    EXPECT_TRUE(record_t::compare(record_t(text("id:1;a:9"), false), record_t(text("id:1;b:0;c:0"), false)).eq());
    EXPECT_TRUE(record_t::compare(record_t(text("id:1"), false), record_t(text("id:2"), false)).lt());

    const datarow_t none;
    const datarow_t ab(1, text("a;b"), false);
    const datarow_t ac(1, text("x;c"), false);
    // Rows without columns equal each other and are not comparable with any filled row. A filled
    // row without a key column is a different case and throws, on whichever side it stands.
    EXPECT_TRUE(datarow_t::compare(none, datarow_t()).eq());
    EXPECT_TRUE(datarow_t::compare(none, ab).nd());
    EXPECT_TRUE(datarow_t::compare(ab, none).nd());
    EXPECT_TRUE(datarow_t::compare(ab, ac).lt());
    const datarow_t nokey(datarow_t::nokey, text("a;b"), false);
    EXPECT_EQ(codeof([&] { datarow_t::compare(nokey, ab); }), 0x80000007u);
    EXPECT_EQ(codeof([&] { datarow_t::compare(ab, nokey); }), 0x80000007u);
}

TEST(RecordRows, BuildingRows)
{
    const datarow_t ab(1, text("a;b"), false);
    EXPECT_EQ(ab.getcolcount(), 2u);
    EXPECT_EQ(ab.getkeytid(), tid_string);
    EXPECT_EQ(plain(*static_cast<const string_t*>(ab.getkeyval().getdata())), "b");
    EXPECT_EQ(codeof([] { datarow_t r(2, text("a;b"), false); }), 0x80000007u);
    // Key column 5 is accepted because an empty text makes no columns; the row ends up with no key
    // at all.
    const datarow_t empty(5, text(""), false);
    EXPECT_EQ(empty.getcolcount(), 0u);
    EXPECT_EQ(empty.getkeycol(), datarow_t::nokey);

    // A column that does not compare cannot be the key; the new columns
    // stay and the key column is the former one.
    datarow_t row(0, 2, tid_int4);
    std::string stem;
    EXPECT_EQ(codeof([&] { row.create(0, 3, tid_variant); }, &stem), 0x80000056u);
    EXPECT_EQ(stem, "podrcs");
    EXPECT_EQ(row.getcolcount(), 3u);
    EXPECT_EQ(row.getkeycol(), 0u);

    variant_t items;
    const int32_t seven = 7;
    items.appenditem(union_t(rvalue_t(seven)));
    items.appenditem(union_t(rvalue_t(text("s"))));
    datarow_t fromitems(0, items);
    EXPECT_EQ(fromitems.gettypeof(1), tid_string);
    int32_t got = 0;
    fromitems.getvalue(0, lvalue_t(got));
    EXPECT_EQ(got, 7);
    string_t wrong;
    EXPECT_EQ(codeof([&] { fromitems.getvalue(0, lvalue_t(wrong)); }), 0x8000000Du);
    // Creating from an empty variant leaves the two existing columns in place.
    fromitems.create(1, variant_t());
    EXPECT_EQ(fromitems.getcolcount(), 2u);

    // Traits are the column types and the key column; the values play no part.
    EXPECT_TRUE(ab.hastraits(datarow_t(1, text("x;y"), false)));
    EXPECT_FALSE(ab.hastraits(datarow_t(0, text("x;y"), false)));
    EXPECT_EQ(codeof([&] { ab.chkhastraits(fromitems); }), 0x8000000Eu);
}

} // namespace
} // namespace brm
