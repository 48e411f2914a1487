// lstwks: the writer of a family's listing workspace and the dump of one.
#include "lstwks.h"

#include "brumel/base/adtbuf.zpr.h"
#include "brumel/base/adtfsy.h"
#include "brumel/base/poddbs.db.h"
#include "libdirdb/dbahlp.h"
#include "support/plaintext.h"

#include <cstdio>
#include <memory>

namespace lstgen {

using brm::xword_t;

const std::array<index_t, 6> indexes = {{{"name", f_name},
                                         {"street", f_street},
                                         {"city", f_city},
                                         {"pcode", f_pcode},
                                         {"phone", f_phone},
                                         {"occup", f_occup}}};

namespace {

constexpr xword_t sharemode = 3;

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
            show(t.geteltat(i), out);
        }
        out += '}';
        break;
    }
    default:
        // Values of other types (the tuple's dates and record) by type id.
        out += "<" + std::to_string(unsigned(v.gettypeid())) + ">";
    }
}

bool writedbx(const brm::diskfs_t& fs, const brm::file_t& file, const family_t& family, uint64_t seed,
              uint32_t count, const options_t& options)
{
    if (fs.doesexist(file) && !fs.trash(file))
        return false;
    brm::workspace_p ws;
    ws = brm::workspace_t(fs, file, 0);
    bool fresh = false;
    if (!ws->createopen(true, sharemode, fresh) || !fresh)
        return false;
    brm::dbase_p db;
    db = brm::dbase_t(ws, brm::text("veskdb"), brm::text(options.key));
    if (db->createdbase(createinfo(0)) != brm::workspace_t::getzdbaseid() || !db->commitupdates() || !ws->commit())
        return false;

    const std::vector<std::string> names = tablenames(family);
    std::vector<std::unique_ptr<brm::table_t>> tables;
    for (size_t i = 0; i < names.size(); ++i) {
        tables.push_back(std::make_unique<brm::table_t>(brm::text(names[i]), db));
        if (!tables.back()->createtable(createinfo(i == 0 ? 0 : 2), brm::tid_none, brm::tid_none))
            return false;
    }
    const brm::string_t community = brm::text(family.community);
    rowsource_t rows(family, seed);
    for (uint32_t n = 0; n < count; ++n) {
        const listing_t l = rows.next();
        const brm::string_t key = brm::text(l.key());
        const brm::string_t text = brm::text(l.text());
        bool stored = false;
        if (options.tuples && n % 4 == 3) {
            brm::tuple_t t = dirdb::inittuple();
            text2tuple(text, community, t);
            stored = tables[0]->insert(brm::rvalue_t(&key, brm::tid_string), brm::rvalue_t(&t, brm::tid_tuple), false);
        } else {
            stored = tables[0]->insert(brm::rvalue_t(&key, brm::tid_string), brm::rvalue_t(&text, brm::tid_string), false);
        }
        if (!stored)
            return false;
        for (size_t i = 0; i < indexes.size(); ++i) {
            const std::string& value = l.fields[indexes[i].field];
            if (value.empty())
                continue;
            const brm::string_t ikey = brm::text(value);
            if (!tables[i + 1]->insert(brm::rvalue_t(&ikey, brm::tid_string), brm::rvalue_t(&key, brm::tid_string), false))
                return false;
        }
    }
    for (auto& t : tables)
        if (!t->commitupdates() || !t->closetable())
            return false;
    tables.clear();
    if (!db->commitupdates() || !db->closetable())
        return false;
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
        out += "table " + name + " keys " + std::to_string(t.getkeycount()) + "\n";
        brm::union_t k, v;
        xword_t shown = 0;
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
