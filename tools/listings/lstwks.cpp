// lstwks: the writer of a family's listing workspace and the dump of one.
#include "lstwks.h"

#include "brumel/io/adtbuf.zpr.h"
#include "brumel/io/adtfsy.h"
#include "brumel/db/poddbs.db.h"
#include "libdirdb/dbahlp.h"
#include "support/plaintext.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace lstgen {

using brm::xword_t;

// Writes a family's generated listings into a workspace of one data table and its indexes, and
// prints such a workspace as text. Writing holds all listing texts in memory, then fills, commits
// and closes one table after another from them; zipping starts only once the workspace is closed.
// Dumping derives the same table names from the file name and walks the tables in the same order.
// Both rely on the order of this array: tablenames puts the data table first, so table i is filled
// from indexes[i - 1].
const std::array<index_t, 6> indexes = {{{"name", f_name},
                                         {"street", f_street},
                                         {"city", f_city},
                                         {"pcode", f_pcode},
                                         {"phone", f_phone},
                                         {"occup", f_occup}}};

namespace {

constexpr xword_t sharemode = 3;

// A field of a listing text.
std::string_view fieldof(std::string_view text, field_t field)
{
    // Each pass drops one field and its NUL: in "a\0b\0c", field 2 takes two passes and leaves
    // "c". A text that ends too early gives an empty view, the same as an empty field. The result
    // points into text and must not outlive it.
    for (unsigned f = 0; f < field; ++f) {
        const size_t nul = text.find('\0');
        if (nul == std::string_view::npos)
            return {};
        text.remove_prefix(nul + 1);
    }
    return text.substr(0, text.find('\0'));
}

// Builds the listing key, such as "LEE#5550100" from the name "LEE" and the phone "5550100". The
// data table's keys and the index tables' values both come from here, which is what lets an index
// entry lead to its listing.
std::string keyof(std::string_view text)
{
    const std::string_view name = fieldof(text, f_name), phone = fieldof(text, f_phone);
    std::string key;
    key.reserve(name.size() + 1 + phone.size());
    key += name;
    key += '#';
    key += phone;
    return key;
}

// Shared by the database and its tables; only seqorder differs: 0 for the database and the data
// table, 2 for the indexes, where many listings share a key.
brm::tablecinfo_t createinfo(xword_t seqorder)
{
    brm::tablecinfo_t ci;
    ci.extrarank = 200;
    ci.extrabufs = 20;
    ci.sharemode = sharemode;
    ci.nodetid = brm::tid_none;
    ci.sortorder = 1;
    ci.seqorder = seqorder;
    return ci;
}

brm::tableoinfo_t openinfo(bool writable)
{
    brm::tableoinfo_t oi;
    oi.dbaseid = brm::workspace_t::getzdbaseid();
    oi.bufct = 5;
    oi.sharemode = sharemode;
    oi.writable = writable;
    return oi;
}

void escape(const brm::string_t& s, std::string& out)
{
    for (xword_t i = 0; i < s.getlength(); ++i) {
        // A character may be wider than a byte, and %02X sets only a minimum: 0x20AC prints as
        // "\x20AC". Eight digits, the most a 32-bit value needs, still fit the buffer.
        const xword_t c = s[i];
        if (c == 0) {
            out += "\\0";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char hex[16];
            std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(c));
            out += hex;
        }
    }
}

void show(const brm::rvalue_t& v, std::string& out)
{
    switch (v.gettypeid()) {
    case brm::tid_string:
        escape(*static_cast<const brm::string_t*>(v.getdata()), out);
        break;
    case brm::tid_xword: {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%X", unsigned(*static_cast<const xword_t*>(v.getdata())));
        out += hex;
        break;
    }
    case brm::tid_tuple: {
        const brm::tuple_t& t = *static_cast<const brm::tuple_t*>(v.getdata());
        out += '{';
        for (xword_t i = 0; i < t.getcount(); ++i) {
            if (i != 0)
                out += '|';
            // Elements go through show again, so texts inside a tuple are escaped like any other
            // and a nested tuple gets its own braces.
            show(t.geteltat(i), out);
        }
        out += '}';
        break;
    }
    default:
        // Values of other types (the tuple's dates and record) by type id.
        out += '<';
        out += std::to_string(unsigned(v.gettypeid()));
        out += '>';
    }
}

bool writedbx(const brm::diskfs_t& fs, const brm::file_t& file, const family_t& family, uint64_t seed,
              uint32_t count, const options_t& options)
{
    // An older file has to go first, since createopen below must report a fresh workspace or the
    // write is given up.
    if (fs.doesexist(file) && !fs.trash(file))
        return false;
    brm::workspace_p ws;
    ws = brm::workspace_t(fs, file, 0);
    bool fresh = false;
    if (!ws->createopen(true, sharemode, fresh) || !fresh)
        return false;
    brm::dbase_p db;
    db = brm::dbase_t(ws, brm::text("veskdb"), brm::text(options.key));
    // The database must receive this very id, because openinfo later asks for it when a dump opens
    // the workspace.
    if (db->createdbase(createinfo(0)) != brm::workspace_t::getzdbaseid() || !db->commitupdates() || !ws->commit())
        return false;

    // Generated once, so that a number n means the same listing in every table.
    std::vector<std::string> texts;
    texts.reserve(count);
    rowsource_t rows(family, seed);
    for (uint32_t n = 0; n < count; ++n)
        texts.push_back(rows.next().text());

    // Each table is filled in key order, values of one key in generation
    // order: an insertion then stays on the last leaves, which the node
    // cache holds, where random order would read and write back a node
    // for almost every insertion.
    const std::vector<std::string> names = tablenames(family);
    const brm::string_t community = brm::text(family.community);
    std::vector<uint32_t> order;
    for (size_t i = 0; i < names.size(); ++i) {
        const bool isdata = i == 0;
        const field_t field = isdata ? f_name : indexes[i - 1].field;
        order.clear();
        // The data table takes every listing; an index skips those whose field is empty.
        for (uint32_t n = 0; n < count; ++n)
            if (isdata || !fieldof(texts[n], field).empty())
                order.push_back(n);
        // The numbers start ascending and the sort is stable, so listings 2 and 5 of one city stay
        // in that order. The data table compares whole keys, '#' included: "LEE ANN#" comes before
        // "LEE#", as a space (0x20) is below '#' (0x23).
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return isdata ? keyof(texts[a]) < keyof(texts[b]) : fieldof(texts[a], field) < fieldof(texts[b], field);
        });
        brm::table_t table(brm::text(names[i]), db);
        if (!table.createtable(createinfo(isdata ? 0 : 2), brm::tid_none, brm::tid_none))
            return false;
        for (uint32_t n : order) {
            const brm::string_t key = brm::text(keyof(texts[n]));
            const brm::rvalue_t k(&key, brm::tid_string);
            bool stored = false;
            if (!isdata) {
                const brm::string_t ikey = brm::text(std::string(fieldof(texts[n], field)));
                stored = table.insert(brm::rvalue_t(&ikey, brm::tid_string), k, false);
            } else if (options.tuples && n % 4 == 3) {
                brm::tuple_t t = dirdb::inittuple();
                text2tuple(brm::text(texts[n]), community, t);
                stored = table.insert(k, brm::rvalue_t(&t, brm::tid_tuple), false);
            } else {
                const brm::string_t text = brm::text(texts[n]);
                stored = table.insert(k, brm::rvalue_t(&text, brm::tid_string), false);
            }
            if (!stored)
                return false;
        }
        if (!table.commitupdates() || !table.closetable())
            return false;
    }
    if (!db->commitupdates() || !db->closetable())
        return false;
    // The database handle is let go before the workspace it was made on is closed.
    db = brm::dbase_p();
    return ws->close();
}

} // namespace

std::vector<std::string> tablenames(const family_t& family)
{
    std::vector<std::string> out{family.tablebase() + "data"};
    for (const index_t& i : indexes)
        out.push_back(family.tablebase() + i.suffix);
    return out;
}

bool writefamily(const brm::path_t& folder, const family_t& family, uint64_t seed, uint32_t count,
                 const options_t& options)
{
    const brm::diskfs_t fs(folder);
    if (!fs.hasname() || !fs.create(folder, false))
        return false;
    const std::string name = family.wksname();
    const brm::file_t dbx(folder, brm::text(name + ".dbx"));
    if (!writedbx(fs, dbx, family, seed, count, options))
        return false;
    if (!options.zip)
        return true;
    // The zipped form stands alone: a copy beside it would be opened in
    // its place.
    const brm::file_t dba(folder, brm::text(name + ".dba"));
    brm::zipper_t zipper;
    // The plain file is removed only after zipping succeeded; when zipping fails it stays and the
    // result is false.
    return zipper.zip(dbx, dba, 0) && fs.trash(dbx);
}

bool dumpworkspace(const brm::file_t& file, const std::string& key, xword_t limit, std::string& out)
{
    const brm::diskfs_t fs(file.getpath());
    if (!fs.hasname())
        return false;
    // The table base is the workspace name's last six characters: the
    // area code and the category.
    const std::string wks = brm::plain(file.getname());
    const size_t dot = wks.rfind('.');
    // With fewer than six characters before the last dot, the unsigned subtractions below would
    // wrap. For "ab905bus.dbx" the dot is at 8, giving "905" from 2 and "bus" from 5.
    if (dot == std::string::npos || dot < 6)
        return false;
    family_t family;
    family.npa = wks.substr(dot - 6, 3);
    family.category = wks.substr(dot - 3, 3);

    brm::workspace_p ws;
    ws = brm::workspace_t(fs, file, 0);
    if (!ws->open(false, sharemode))
        return false;
    brm::dbase_p db;
    db = brm::dbase_t(ws, brm::text("veskdb"), brm::text(key));
    if (!db->open(openinfo(false)))
        return false;
    for (const std::string& name : tablenames(family)) {
        brm::table_t t(brm::text(name), db);
        if (!t.opentable(openinfo(false)))
            return false;
        // The count is the table's own and is not cut by limit.
        out += "table " + name + " keys " + std::to_string(t.getkeycount()) + "\n";
        brm::union_t k, v;
        xword_t shown = 0;
        // movenext refills k and v before the condition is tested again, so each pass prints the
        // entry just reached. A limit of 0 leaves only the heading line.
        for (brm::pospos_t at = t.movefirst(k, v); at.isnotnil() && shown < limit; at = t.movenext(at, k, v), ++shown) {
            show(k.getvalue(), out);
            out += '\t';
            show(v.getvalue(), out);
            out += '\n';
        }
        t.closetable();
    }
    db->closetable();
    db = brm::dbase_p();
    return ws->close();
}

} // namespace lstgen
