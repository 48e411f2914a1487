// adttyp: the type table as data. One row per value type of adttyp.def, in
// registration order, with its handle's id and name derived; queries on any
// type id (value or handle); the map from a type id to its C++ type and,
// for the plain types, back, with their stored widths and twins. The
// element descriptors, typed handles, self-description and registration are
// templates over this table (see adtval.h for BRM_SELFDESC).
//
// Iterating at compile time, for example to build one descriptor per built
// type:
//
//     template <size_t... I>
//     void each(std::index_sequence<I...>) { (visit<typetable[I].id>(), ...); }
//     each(std::make_index_sequence<typecount>{});
//
// where visit<k> may read typetable[typerowof(k)], typebase(k), typetraits(k)
// and tidtype_t<k> (and the same for the handle id typetable[I].hid). The
// table has more rows than clang lets a fold nest (256): a fold goes over
// chunks of rows (as the registration in adttpl.reg.cpp does), or the pack
// expands into a list such as an array's initializer.
#pragma once

#include "brumel/core/adtobj.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace brm {

// Traits of a type as bits; the named combinations are the table's tokens.
enum trait_t : uint8_t {
    trt_none = 0,
    trt_M = 1, // memsetable
    trt_C = 2, // comparable
    trt_S = 4, // serializable
    trt_MC = trt_M | trt_C,
    trt_MS = trt_M | trt_S,
    trt_CS = trt_C | trt_S,
    trt_MCS = trt_M | trt_C | trt_S,
};

// The area that registers a type: the library's areas, then the modules of
// the application types.
enum area_t : uint8_t {
    area_plain,
    area_general,
    area_dbase,
    area_cui,
    area_tele,
    area_web,
    area_tolvane,
    area_dialer,
    area_dirdb,
};

// How a class carries its self-description members (BRM_SELFDESC).
enum form_t : char {
    form_P = 'P', // plain type: no members
    form_V = 'V', // virtual getvt and conversions, first in the virtual table
    form_N = 'N', // ordinary members, no virtual table of operations
};

// One row of the table: a value type and the handle derived from it.
struct typerow_t {
    typeid_t id;
    typeid_t hid;      // the handle's id
    const char* name;  // "string_t"
    const char* hname; // "string_p"
    typeid_t base;     // the value type's direct base, tid_none when none
    trait_t traits;    // the value type's traits
    trait_t htraits;   // the handle's traits
    form_t form;
    area_t area;
    bool built;
    xword_t width; // a plain type's stored width in bytes; 0 for a class

    constexpr bool isapp() const { return area >= area_tolvane; }
};

// The helpers in detail are internal: not exported from the shared library.
namespace detail {
#pragma GCC visibility push(hidden)
constexpr trait_t handletraits(trait_t value, bool app)
{
    if (app)
        return trt_none;
    return trait_t(trt_S | (value & trt_C));
}
#pragma GCC visibility pop
} // namespace detail

inline constexpr typerow_t typetable[] = {
#define BRM_ROW(area, id, stem, base, traits, form, built, width)                             \
    {tid_##stem, tid_##stem##_p, #stem "_t", #stem "_p", base, trt_##traits,                 \
     detail::handletraits(trt_##traits, area_##area >= area_tolvane), form_##form, area_##area, \
     (built) != 0, width},
#define BRM_TYPE(area, id, stem, base, traits, form, built) BRM_ROW(area, id, stem, base, traits, form, built, 0)
#define BRM_PLAIN(id, stem, ctype, width) BRM_ROW(plain, id, stem, tid_none, MCS, P, 1, width)
#include "brumel/core/adttyp.def"
#undef BRM_ROW
};

inline constexpr size_t typecount = sizeof typetable / sizeof typetable[0];

// Reserved ids: none, and the separators of the system and application runs.
inline constexpr typeid_t tid_reserved[] = {tid_none, typeid_t(1512), typeid_t(3024), typeid_t(3537)};

// The index in typetable of the row of a value type or of its handle; -1
// for any other id.
constexpr int32_t typerowof(typeid_t t)
{
    for (size_t i = 0; i < typecount; ++i)
        if (typetable[i].id == t || typetable[i].hid == t)
            return int32_t(i);
    return -1;
}

// True when t is a handle id of a row.
constexpr bool ishandletype(typeid_t t)
{
    const int32_t i = typerowof(t);
    return i >= 0 && typetable[i].hid == t;
}

// The direct base that getbt reports at index 0: the row's base for a value
// type, ref_t for every handle, tid_none otherwise.
constexpr typeid_t typebase(typeid_t t)
{
    const int32_t i = typerowof(t);
    if (i < 0)
        return tid_none;
    return typetable[i].hid == t ? tid_ref : typetable[i].base;
}

// The traits of a value or handle type; trt_none for an id not in the table.
constexpr trait_t typetraits(typeid_t t)
{
    const int32_t i = typerowof(t);
    if (i < 0)
        return trt_none;
    return typetable[i].hid == t ? typetable[i].htraits : typetable[i].traits;
}

// The name of a value or handle type ("string_t", "string_p"); null for an
// id not in the table.
constexpr const char* tidname(typeid_t t)
{
    const int32_t i = typerowof(t);
    if (i < 0)
        return nullptr;
    return typetable[i].hid == t ? typetable[i].hname : typetable[i].name;
}

// The form of a type's self-description: handles are always virtual.
constexpr form_t typeform(typeid_t t)
{
    const int32_t i = typerowof(t);
    if (i < 0)
        return form_P;
    return typetable[i].hid == t ? form_V : typetable[i].form;
}

// True when t's base has the virtual self-description members, which t's
// own then override (BRM_SELFDESC's form `override`).
constexpr bool selfdescoverrides(typeid_t t)
{
    const typeid_t b = typebase(t);
    return b != tid_none && typeform(b) == form_V;
}

// True when the class of t exists in the code base (a handle: its value
// type's row).
constexpr bool isbuilt(typeid_t t)
{
    const int32_t i = typerowof(t);
    return i >= 0 && typetable[i].built;
}

// Every framework class and every framework handle, declared so that code
// keyed by type id can name them before their headers exist. The plain
// types are aliases of adtobj.h; their handles are classes.
#define BRM_PLAIN(id, stem, ctype, width) class stem##_p;
#define BRM_CLASS(area, id, stem, base, traits, form, built) \
    class stem##_t;                                          \
    class stem##_p;
#include "brumel/core/adttyp.def"

// The C++ type of a framework type id: tidtype_t<tid_string> is string_t,
// tidtype_t<tid_string_p> is string_p. Application ids and unknown ids give
// void; the application's own types live in its own namespaces.
template <typeid_t k>
struct tidtype {
    using type = void;
};
#define BRM_TYPE(area, id, stem, base, traits, form, built)  \
    template <>                                              \
    struct tidtype<tid_##stem> {                             \
        using type = stem##_t;                               \
    };                                                       \
    template <>                                              \
    struct tidtype<tid_##stem##_p> {                         \
        using type = stem##_p;                               \
    };
#define BRM_APP(area, id, stem, base, traits, form, built)
#include "brumel/core/adttyp.def"

template <typeid_t k>
using tidtype_t = typename tidtype<k>::type;

} // namespace brm

// Every class and handle of the application's rows, declared in the
// namespace of the module that builds it, named by its area
// (dirdb::dbadbs_t, dialer::pholin_p, tolvane::searchengine_t).
#define BRM_APP(area, id, stem, base, traits, form, built) \
    namespace area {                                     \
    class stem##_t;                                      \
    class stem##_p;                                      \
    }
#include "brumel/core/adttyp.def"

namespace brm {

// The C++ type of any row's id, for the generated families: tidtype's for
// the framework's ids, the module's own class for an application id.
template <typeid_t k>
struct rowtype : tidtype<k> {};
#define BRM_APP(area, id, stem, base, traits, form, built) \
    template <>                                          \
    struct rowtype<tid_##stem> {                         \
        using type = ::area::stem##_t;                   \
    };                                                   \
    template <>                                          \
    struct rowtype<tid_##stem##_p> {                     \
        using type = ::area::stem##_p;                   \
    };
#include "brumel/core/adttyp.def"

template <typeid_t k>
using rowtype_t = typename rowtype<k>::type;

// The plain rows lead the table, ids 1 to plaincount in order, so a plain id
// indexes the tables below directly.
inline constexpr size_t plaincount = [] {
    size_t n = 0;
    while (n < typecount && typetable[n].area == area_plain && typetable[n].id == typeid_t(n + 1))
        ++n;
    return n;
}();
static_assert([] {
    for (size_t i = plaincount; i < typecount; ++i)
        if (typetable[i].area == area_plain)
            return false;
    return true;
}(), "adttyp.def: the plain rows come first, numbered from 1");

namespace detail {
#pragma GCC visibility push(hidden)
// The first plain row whose C++ type is T; tid_none when there is none.
template <class T, size_t... I>
constexpr typeid_t firstplain(std::index_sequence<I...>)
{
    typeid_t found = tid_none;
    ((found = found == tid_none && std::is_same_v<tidtype_t<typetable[I].id>, T> ? typetable[I].id : found), ...);
    return found;
}
#pragma GCC visibility pop
} // namespace detail

// The id a plain value gets from its declared C++ type: the first plain row
// of that type. Twin ids share one C++ type (xint_t is int4_t), so a value
// declared as xint_t gets int4's id; a reference carrying the twin's id is
// made with the pointer and id constructor. tid_none for any other type.
template <class T>
inline constexpr typeid_t plaintid_v = detail::firstplain<T>(std::make_index_sequence<plaincount>{});

namespace detail {
#pragma GCC visibility push(hidden)
// Per plain id (index 0 unused): its stored width and the first id of its
// C++ type.
struct plainfacts_s {
    xword_t width[plaincount + 1];
    typeid_t canon[plaincount + 1];
};
template <size_t... I>
constexpr plainfacts_s makeplainfacts(std::index_sequence<I...>)
{
    return {{0, typetable[I].width...}, {tid_none, plaintid_v<tidtype_t<typetable[I].id>>...}};
}
inline constexpr plainfacts_s plainfacts = makeplainfacts(std::make_index_sequence<plaincount>{});
#pragma GCC visibility pop
} // namespace detail

// The serialized width of a plain type id, 0 for any other id.
constexpr xword_t plainwidth(typeid_t t)
{
    return t >= 1 && size_t(t) <= plaincount ? detail::plainfacts.width[t] : 0;
}

// The id that stands for all twins of t (the ids of one C++ type on this
// platform): their values are bit-for-bit alike, so the exact-type checks
// of value references treat twins as one type. Any other id is its own.
constexpr typeid_t tidcanon(typeid_t t)
{
    return t >= 1 && size_t(t) <= plaincount ? detail::plainfacts.canon[t] : t;
}

constexpr bool sametype(typeid_t a, typeid_t b) { return tidcanon(a) == tidcanon(b); }

// The types whose making takes system resources: files and streams (the
// file engine), threads, sockets, the standard streams and a database
// file's work streams. A type derived from one of them takes them too. None
// is serializable, and no reader makes one from bytes.
inline constexpr typeid_t resourceroots[] = {tid_filer, tid_thread, tid_socket, tid_stdio, tid_dbfile};

namespace detail {
#pragma GCC visibility push(hidden)
constexpr bool reachesresource(typeid_t t)
{
    for (; t != tid_none; t = typebase(t))
        for (const typeid_t root : resourceroots)
            if (t == root)
                return true;
    return false;
}
#pragma GCC visibility pop
} // namespace detail

// Whether making a value of type t takes system resources (a handle's type
// never does: a handle is made nil).
bool makesresources(typeid_t t);

} // namespace brm
