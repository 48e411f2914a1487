// Test helper for detaching: the holder count of every copy-on-write block
// reachable from a value, each named by its path from the value. It knows
// the framework's block kinds by their classes (byte buffers and the
// classes derived from them, node pools of lists and trees, arrays and
// their derived vectors and variants, tuples, unions, maps, references and
// every typed handle) and walks the values they hold: the allocated nodes
// of a pool, every element of an array's storage, a map's keys and values;
// and the members with blocks of the classes that show them through a
// getter (names, values, formats, seeds, the fields of a schedule, a set's
// universe, a data buffer's tag map).
// A map hands its keys and values out as copies in unions; the count of a
// block reached that way is taken less the hold of that copy, and a block
// that only the copy holds (a short text the map keeps without a block) is
// none of the map's.
#pragma once

#include "brumel/core/adtarr.h"
#include "brumel/containers/adtbnt.h"
#include "brumel/containers/adtbuf.cph.h"
#include "brumel/core/adtbuf.h"
#include "brumel/containers/adtcbf.h"
#include "brumel/io/adtcfg.h"
#include "brumel/text/adtdst.h"
#include "brumel/text/adtfsm.h"
#include "brumel/containers/adtlst.h"
#include "brumel/containers/adtmap.h"
#include "brumel/containers/adtoid.h"
#include "brumel/core/adtref.h"
#include "brumel/text/adtsch.h"
#include "brumel/text/adtsid.h"
#include "brumel/core/adttup.h"
#include "brumel/core/adtuni.h"

#include <string>
#include <utility>
#include <vector>

namespace brm {

using census_t = std::vector<std::pair<std::string, xword_t>>;

// True when t is the class c or derived from it.
inline bool isclassof(typeid_t t, typeid_t c) { return t == c || curator_t::lookup(c).isbaseof(t); }

inline void census(const rvalue_t& v, const std::string& path, census_t& out, xword_t less = 0);

// The members of a class that hold blocks besides those of its base.
inline void members(const rvalue_t& v, const std::string& path, census_t& out)
{
    const auto below = [&](const auto& member, const char* step) {
        census(rvalue_t(member), path + "/" + step, out);
    };
    switch (v.gettypeid()) {
    case tid_datestr:
        below(static_cast<const datestr_t*>(v.getdata())->getfmtstr(), "format");
        break;
    case tid_cipher:
        below(static_cast<const cipher_t*>(v.getdata())->getseed(), "seed");
        break;
    case tid_strid:
        below(static_cast<const strid_t*>(v.getdata())->getname(), "name");
        break;
    case tid_strstr:
        below(static_cast<const strstr_t*>(v.getdata())->getname(), "name");
        below(static_cast<const strstr_t*>(v.getdata())->getvalue(), "value");
        break;
    case tid_stritem:
        below(static_cast<const stritem_t*>(v.getdata())->getname(), "name");
        below(static_cast<const stritem_t*>(v.getdata())->getdata(), "data");
        break;
    case tid_binset: {
        const binset_t& set = *static_cast<const binset_t*>(v.getdata());
        if (!set.isuniversal())
            below(set.getuniverse(), "universe");
        break;
    }
    case tid_fmstate:
        below(static_cast<const fmstate_t*>(v.getdata())->getdata(), "data");
        break;
    case tid_fmrule: {
        const fmrule_t& r = *static_cast<const fmrule_t*>(v.getdata());
        below(r.getdata(), "data");
        below(r.getsource(), "source");
        below(r.getsink(), "sink");
        break;
    }
    case tid_fmscript: {
        const fmscript_t& a = *static_cast<const fmscript_t*>(v.getdata());
        below(a.getsstates(), "start");
        below(a.getfstates(), "final");
        below(a.getname(), "name");
        break;
    }
    case tid_config:
        below(static_cast<const config_t*>(v.getdata())->getheader(), "header");
        break;
    case tid_databuf:
        below(static_cast<const databuf_t*>(v.getdata())->getmap(), "map");
        break;
    case tid_oid:
        below(static_cast<const oid_t*>(v.getdata())->getname(), "name");
        break;
    case tid_schedule: {
        const schedule_t& s = *static_cast<const schedule_t*>(v.getdata());
        below(s.getminutes(), "minutes");
        below(s.gethours(), "hours");
        below(s.getdoms(), "doms");
        below(s.getdows(), "dows");
        below(s.getweeks(), "weeks");
        below(s.getmonths(), "months");
        below(s.getyears(), "years");
        break;
    }
    default:
        break;
    }
}

inline void census(const rvalue_t& v, const std::string& path, census_t& out, xword_t less)
{
    const typeid_t t = v.gettypeid();
    if (!curator_t::isclass(t) && !curator_t::ismanaged(t))
        return;
    members(v, path, out);
    const auto count = [&](xword_t refc) {
        if (refc > less || less == 0)
            out.emplace_back(path, refc - less);
    };
    const auto below = [&](const rvalue_t& w, const std::string& step) { census(w, path + "/" + step, out); };
    if (isclassof(t, tid_buffer)) {
        const buffer_t& b = *static_cast<const buffer_t*>(v.getdata());
        if (b.hasdata())
            count(b.getrefc());
    } else if (isclassof(t, tid_list)) {
        const list_t& l = *static_cast<const list_t*>(v.getdata());
        if (!l.hasdata())
            return;
        count(l.getrefc());
        for (pos_t a = l.pickfirst(); !a.isnil(); a = l.pickafter(a))
            for (xword_t slot = 0; slot < l.getgrade(); ++slot)
                below(l.getelt(a, slot), std::to_string(l.getid(a)) + "." + std::to_string(slot));
    } else if (isclassof(t, tid_map)) {
        const map_t& m = *static_cast<const map_t*>(v.getdata());
        below(m.getname(), "name");
        union_t key, value;
        xword_t i = 0;
        for (pospos_t c = m.movefirst(key, value); c.isnotnil(); m.movenext(c, key, value), ++i) {
            census(key.getvalue(), path + "/k" + std::to_string(i), out, 1);
            if (value.hasdata())
                census(value.getvalue(), path + "/v" + std::to_string(i), out, 1);
        }
    } else if (isclassof(t, tid_array)) {
        const array_t& a = *static_cast<const array_t*>(v.getdata());
        if (!a.hasdata())
            return;
        count(a.getrefc());
        const rseries_t all = a.getasrange();
        for (xword_t i = 0; i < all.getextent(); ++i)
            below(all.getvalueat(i), std::to_string(i));
    } else if (isclassof(t, tid_tuple)) {
        const tuple_t& u = *static_cast<const tuple_t*>(v.getdata());
        if (!u.hasdata())
            return;
        count(u.getrefc());
        for (xword_t i = 0; i < u.getcount(); ++i)
            below(u.geteltat(i), std::to_string(i));
    } else if (isclassof(t, tid_union)) {
        const union_t& u = *static_cast<const union_t*>(v.getdata());
        if (!u.hasdata())
            return;
        count(u.getrefc());
        below(u.getvalue(), "u");
    } else if (isclassof(t, tid_ref)) {
        const ref_t& r = *static_cast<const ref_t*>(v.getdata());
        if (r.isnil())
            return;
        count(r.getrefc());
        below(r.getrvalue(), "r");
    }
}

inline census_t censusof(const rvalue_t& v)
{
    census_t out;
    census(v, "", out);
    return out;
}

// Every count of a census taken as 1: what a value owning all its blocks
// shows.
inline census_t sole(census_t c)
{
    for (auto& entry : c)
        entry.second = 1;
    return c;
}

} // namespace brm
