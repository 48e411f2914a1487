// adttpl: the three generated families over the type table, keyed by type
// id: the typed handles X_p (typed_p), the value descriptors X_tt
// (typed_tt) and the handle descriptors X_pp (typed_pp). Nothing here is
// written per type: every switched-on row of adttyp.def gets its handle
// class, its two descriptors, and (brumel/adttpl.reg.cpp) their
// registration when the library starts, in the table's order, the value
// descriptor before the handle descriptor.
//
// What a value class X_t of a row must offer: a static sample() (its
// lasting default instance), copy construction and assignment, a
// destructor, and BRM_SELFDESC, which brings getvt, the static compare of
// two values and, where its row says so, serialize and deserialize. A
// comparable row's class writes comparewith, and a serializable one
// serialize (packetbuf_t&, bool) const and deserialize (const packetbuf_t&,
// xword_t&) unless its base's form is its own. Its static traits
// memsetable, comparable and serializable are what the descriptors report;
// a class that does not declare them reports its row's traits. The plain
// types need nothing.
//
// The application's rows get the same families: the handle class in the
// module's namespace (dirdb::dbadbs_p), both descriptors, reporting the
// type name "ST", and their registration by the module (appdescs_t). Their
// handles have no trait, compare as not determined and have no byte form.
// A test class with an id from 3400 up specializes tplrow with its own
// classes, names and base, and builds its descriptors itself.
//
// A class that holds copy-on-write blocks, itself or in its members, also
// has detach(): it makes every one of them private, nested values included
// (through the descriptors' detachelt); a class without blocks needs none.
#pragma once

#include "brumel/core/adtpkt.h"
#include "brumel/core/adtref.h"
#include "brumel/containers/adtstr.h"

#include <array>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace brm {

// The type name that every descriptor of an application row reports.
inline constexpr const char* apptypename = "ST";

// What the templates know of type id k: its C++ value class, its handle
// class, the handle's id, the two type names and the direct base. The
// primary template reads the rows of the type table.
template <typeid_t k>
struct tplrow {
    static constexpr int32_t index = typerowof(k);
    static_assert(index >= 0 && typetable[index].id == k, "tplrow: not a value type id of the type table");
    static constexpr bool app = typetable[index].isapp();

    using value_t = rowtype_t<k>;
    using handle_t = rowtype_t<typetable[index].hid>;
    static constexpr typeid_t hid = typetable[index].hid;
    static constexpr const char* name = app ? apptypename : typetable[index].name;
    static constexpr const char* hname = app ? apptypename : typetable[index].hname;
    static constexpr typeid_t base = typetable[index].base;
};

// A new string of 2-byte characters holding the ASCII text name.
string_t tplname(const char* name);

// A trait of value class T of the row of k: what the class's own static
// says, or, for a plain type or a class that does not declare it, the row
// of the type table.
template <class T, trait_t bit>
constexpr bool tpltrait(typeid_t k)
{
    if constexpr (bit == trt_M && requires { T::memsetable(); })
        return T::memsetable();
    else if constexpr (bit == trt_C && requires { T::comparable(); })
        return T::comparable();
    else if constexpr (bit == trt_S && requires { T::serializable(); })
        return T::serializable();
    else
        return (typetraits(k) & bit) != 0;
}

// The typed handle of type id k: a ref_t whose instances are made with k as
// their static type id, with typed access to the instance. It adds no data.
// The dynamic type id of a new instance is what the value's getvt says (k
// for a plain value), so a handle made from an object of a derived class
// holds a whole copy of it. The self-description members give the handle's
// own id and a reference to the handle object, never to the instance.
template <typeid_t k>
class typed_p : public ref_t {
    using row = tplrow<k>;

public:
    using value_t = typename row::value_t;
    using handle_t = typename row::handle_t;
    static constexpr bool plain = curator_t::isplain(k);
    static constexpr bool framework = curator_t::issdt(k);
    // A handle of an application row of the type table.
    static constexpr bool approw = typerowof(k) >= 0 && typetable[typerowof(k)].isapp();

    static constexpr typeid_t getdt() { return row::hid; }
    typeid_t getvt() const override { return row::hid; }
    operator lvalue_t() override { return lvalue_t(this, row::hid); }
    operator rvalue_t() const override { return rvalue_t(this, row::hid); }

    // The class's nil handle, built once on first use.
    static const handle_t& sample()
    {
        static const handle_t nil;
        return nil;
    }

    // A framework handle is serializable, and comparable as its value type
    // is; an application's handle has no trait.
    static constexpr bool memsetable() { return false; }
    static constexpr bool serializable() { return framework; }
    static constexpr bool comparable()
    {
        if constexpr (!framework)
            return false;
        else
            return tpltrait<value_t, trt_C>(k);
    }
    static bias_t compare(const typed_p& a, const typed_p& b)
    {
        if constexpr (approw)
            return bias_t(cmp_nd);
        else
            return a.comparewith(b);
    }

    // A handle sharing src's block when k is the block's static type id (or
    // with downcast its dynamic one) or a base of it; otherwise nil with
    // nothrow, else 0x8000000D.
    static handle_t upcast(const ref_t& src, bool nothrow) { return castfrom(src, true, nothrow); }
    static handle_t downcast(const ref_t& src, bool nothrow) { return castfrom(src, false, nothrow); }

    typed_p() = default;
    // A new block holding a copy of value; flags 1 when alias.
    typed_p(const value_t& value, bool alias) : ref_t(&value, dynof(value), k, alias) {}
    // Shares src's block; 0x8000000D (and no share) unless k is its static
    // type id or a base of it. A nil src raises too.
    explicit typed_p(const ref_t& src) : ref_t(src) { chkhasbase(k, true); }
    typed_p(const typed_p& other) = default;
    ~typed_p() override = default;

    // Assigns in place on a sole holder of a block of the same ids, else a
    // new block with a copy; the alias state stays (nil counts as aliased).
    const handle_t& operator=(const value_t& value)
    {
        create(&value, dynof(value), k, isaliased());
        return self();
    }
    typed_p& operator=(const typed_p& other) = default;

    // Holds a copy of the value class's default instance (zero for a plain
    // type).
    void init()
    {
        if constexpr (plain)
            *this = value_t{};
        else
            *this = value_t::sample();
    }
    // Becomes nil; a plain-type handle keeps its value.
    void deinit()
    {
        if constexpr (!plain)
            destroy();
    }
    ref_t asref() const { return ref_t(*this); }

    bool serialize(packetbuf_t& buf, bool append) const
    {
        if constexpr (approw)
            return false;
        else
            return ref_t::serialize(buf, append);
    }
    // As ref_t's, and refuses (nil, 0x8000000D) an instance that is not a
    // value_t: its dynamic type must be k or derived from k.
    bool deserialize(const packetbuf_t& buf, xword_t& pos)
    {
        if constexpr (approw)
            return false;
        if (!ref_t::deserialize(buf, pos))
            return false;
        chkdescends(k);
        return true;
    }

    // The instance for writing (a shared block that is not aliased is made
    // private first) and for reading. Nil: null with nothrow, else
    // 0x80000053 for writing and 0x80000054 for reading.
    value_t* getobjptr(bool nothrow)
    {
        if (isnil()) {
            if (nothrow)
                return nullptr;
            BRM_RAISE(err::nilhandle);
        }
        return static_cast<value_t*>(getptr());
    }
    const value_t* getobjhdl(bool nothrow) const
    {
        if (isnil()) {
            if (nothrow)
                return nullptr;
            BRM_RAISE(err::handlecheck);
        }
        return static_cast<const value_t*>(gethdl());
    }
    value_t& getobjref() { return *getobjptr(false); }
    const value_t& getobj() const { return *getobjhdl(false); }

    // Conversions to the instance; a handle whose value class is one of its
    // own bases (ref_p) reaches its instance through getobj and getobjref.
    operator value_t*()
        requires(!std::is_base_of_v<value_t, typed_p>)
    {
        return getobjptr(false);
    }
    operator value_t&()
        requires(!std::is_base_of_v<value_t, typed_p>)
    {
        return getobjref();
    }
    operator const value_t*() const
        requires(!std::is_base_of_v<value_t, typed_p>)
    {
        return getobjhdl(false);
    }
    operator const value_t&() const
        requires(!std::is_base_of_v<value_t, typed_p>)
    {
        return getobj();
    }

    value_t* operator->()
        requires(!plain)
    {
        return getobjptr(false);
    }
    const value_t* operator->() const
        requires(!plain)
    {
        return getobjhdl(false);
    }
    value_t& operator*()
        requires(!plain)
    {
        return getobjref();
    }
    const value_t& operator*() const
        requires(!plain)
    {
        return getobj();
    }

private:
    static typeid_t dynof(const value_t& value)
    {
        if constexpr (plain)
            return k;
        else
            return value.getvt();
    }

    static handle_t castfrom(const ref_t& src, bool supt, bool nothrow)
    {
        handle_t result;
        if (src.hasbase(k, supt))
            static_cast<ref_t&>(result) = src;
        else if (!nothrow)
            src.chkhasbase(k, supt);
        return result;
    }

    handle_t& self() { return static_cast<handle_t&>(*this); }
};

// The value descriptor of type id k, registered under k. Plain types work
// on the value's bytes and compare by their natural order (a NaN operand
// gives greater); classes go through their own members.
template <typeid_t k>
class typed_tt final : public curator_t {
    using row = tplrow<k>;
    using T = typename row::value_t;
    static constexpr bool plain = curator_t::isplain(k);

public:
    typed_tt() : curator_t(k) { regist(*this); }
    ~typed_tt() override { revoke(k); }

    bool memsetable() const override { return tpltrait<T, trt_M>(k); }
    bool comparable() const override { return tpltrait<T, trt_C>(k); }
    bool serializable() const override { return tpltrait<T, trt_S>(k); }
    xword_t geteltsz() const override { return sizeof(T); }
    lvalue_t geteltref(void* p) const override { return tolvalue(p, k); }
    rvalue_t geteltval(const void* p) const override { return torvalue(p, k); }
    void seteltval(void* p, const rvalue_t& v) const override
    {
        v.chkhastype(k);
        *static_cast<T*>(p) = *static_cast<const T*>(v.getdata());
    }
    void zeroelt(void* p) const override
    {
        if constexpr (plain)
            *static_cast<T*>(p) = T{};
        else
            asgnelt(p, &T::sample());
    }
    void dtorelt(void* p) const override
    {
        if constexpr (plain)
            *static_cast<T*>(p) = T{};
        else
            static_cast<T*>(p)->T::~T(); // the element is a T, nothing derived
    }
    void ctorelt(void* p) const override
    {
        if constexpr (plain)
            new (p) T{};
        else
            clonelt(p, &T::sample());
    }
    void asgnelt(void* a, const void* b) const override { *static_cast<T*>(a) = *static_cast<const T*>(b); }
    void clonelt(void* a, const void* b) const override
    {
        if (a)
            new (a) T(*static_cast<const T*>(b));
    }
    void initelt(void* p, const rvalue_t& v) const override
    {
        v.chkhastype(k);
        clonelt(p, v.getdata());
    }
    // Through the class's own detach; a class that holds no block has none.
    void detachelt(void* p) const override
    {
        if constexpr (requires(T& x) { x.detach(); })
            static_cast<T*>(p)->detach();
    }
    void swapelts(void* a, void* b) const override
    {
        T& x = *static_cast<T*>(a);
        T& y = *static_cast<T*>(b);
        T tmp(x);
        x = y;
        y = tmp;
    }
    bias_t testelts(srtorder_t order, const void* a, const void* b) const override
    {
        const T& x = *static_cast<const T*>(a);
        const T& y = *static_cast<const T*>(b);
        return order == so_descending ? compare(y, x) : compare(x, y);
    }
    bias_t testvalue(srtorder_t order, const void* a, const rvalue_t& w) const override
    {
        w.chkhastype(k);
        return testelts(order, a, w.getdata());
    }
    bias_t testvalues(srtorder_t order, const rvalue_t& v, const rvalue_t& w) const override
    {
        v.chkhastype(k);
        w.chkhastype(k);
        return testelts(order, v.getdata(), w.getdata());
    }
    string_t gettypename() const override { return tplname(row::name); }
    typeid_t getbt(xword_t i) const override { return i == 0 ? row::base : tid_none; }
    // A new reference on a copy of the default value, both ids k.
    ref_t makeinstance(bool alias) const override
    {
        if constexpr (plain) {
            const typename row::handle_t h(T{}, alias);
            return h.asref();
        } else {
            const typename row::handle_t h(T::sample(), alias);
            return h.asref();
        }
    }
    bool serialize(packetbuf_t& buf, const rvalue_t& v, bool append) const override
    {
        if constexpr (plain) {
            return buf.packfrom(v, append);
        } else {
            v.chkhastype(k);
            return static_cast<const T*>(v.getdata())->serialize(buf, append);
        }
    }
    bool deserialize(const packetbuf_t& buf, const lvalue_t& v, xword_t& pos) const override
    {
        if constexpr (plain) {
            return buf.unpackinto(v, pos);
        } else {
            v.chkhastype(k);
            return static_cast<T*>(v.getdata())->deserialize(buf, pos);
        }
    }

protected:
    static bias_t compare(const T& a, const T& b)
    {
        if constexpr (std::is_floating_point_v<T>) {
            if (b < a || a != a || b != b)
                return bias_t(cmp_gt);
            return bias_t(a < b ? cmp_lt : cmp_eq);
        } else if constexpr (std::is_pointer_v<T>) {
            const uintptr_t x = reinterpret_cast<uintptr_t>(a);
            const uintptr_t y = reinterpret_cast<uintptr_t>(b);
            return bias_t(x < y ? cmp_lt : y < x ? cmp_gt : cmp_eq);
        } else if constexpr (plain) {
            return bias_t(a < b ? cmp_lt : b < a ? cmp_gt : cmp_eq);
        } else {
            return T::compare(a, b);
        }
    }
};

// The handle descriptor of type id k, registered under k's handle id: its
// elements are handles of the type, copied, compared and written as ref_t.
// makeinstance asks the nil sample for its instance and so raises
// 0x80000054; only ref_p, whose nil sample is itself a ref_t, gives one.
template <typeid_t k>
class typed_pp final : public curator_t {
    using row = tplrow<k>;
    using P = typename row::handle_t;

public:
    typed_pp() : curator_t(row::hid) { regist(*this); }
    ~typed_pp() override { revoke(row::hid); }

    bool memsetable() const override { return P::memsetable(); }
    bool comparable() const override { return P::comparable(); }
    bool serializable() const override { return P::serializable(); }
    xword_t geteltsz() const override { return sizeof(P); }
    lvalue_t geteltref(void* p) const override { return tolvalue(p, row::hid); }
    rvalue_t geteltval(const void* p) const override { return torvalue(p, row::hid); }
    void seteltval(void* p, const rvalue_t& v) const override
    {
        v.chkhastype(row::hid);
        *static_cast<P*>(p) = *static_cast<const P*>(v.getdata());
    }
    void zeroelt(void* p) const override { asgnelt(p, &P::sample()); }
    void dtorelt(void* p) const override { static_cast<P*>(p)->~P(); }
    void ctorelt(void* p) const override { clonelt(p, &P::sample()); }
    void asgnelt(void* a, const void* b) const override { *static_cast<P*>(a) = *static_cast<const P*>(b); }
    void clonelt(void* a, const void* b) const override
    {
        if (a)
            new (a) P(*static_cast<const P*>(b));
    }
    void initelt(void* p, const rvalue_t& v) const override
    {
        v.chkhastype(row::hid);
        clonelt(p, v.getdata());
    }
    // A handle of its own on a private instance (ref_t::detach).
    void detachelt(void* p) const override { static_cast<P*>(p)->detach(); }
    void swapelts(void* a, void* b) const override
    {
        P& x = *static_cast<P*>(a);
        P& y = *static_cast<P*>(b);
        P tmp(x);
        x = y;
        y = tmp;
    }
    bias_t testelts(srtorder_t order, const void* a, const void* b) const override
    {
        const P& x = *static_cast<const P*>(a);
        const P& y = *static_cast<const P*>(b);
        return order == so_descending ? compare(y, x) : compare(x, y);
    }
    bias_t testvalue(srtorder_t order, const void* a, const rvalue_t& w) const override
    {
        w.chkhastype(row::hid);
        return testelts(order, a, w.getdata());
    }
    bias_t testvalues(srtorder_t order, const rvalue_t& v, const rvalue_t& w) const override
    {
        v.chkhastype(row::hid);
        w.chkhastype(row::hid);
        return testelts(order, v.getdata(), w.getdata());
    }
    string_t gettypename() const override { return tplname(row::hname); }
    typeid_t getbt(xword_t i) const override { return i == 0 ? tid_ref : tid_none; }
    ref_t makeinstance(bool alias) const override
    {
        if constexpr (k == tid_ref) {
            const P h(static_cast<const ref_t&>(P::sample()), alias);
            return h.asref();
        } else {
            const P h(P::sample().getobj(), alias);
            return h.asref();
        }
    }
    bool serialize(packetbuf_t& buf, const rvalue_t& v, bool append) const override
    {
        v.chkhastype(row::hid);
        return static_cast<const P*>(v.getdata())->serialize(buf, append);
    }
    bool deserialize(const packetbuf_t& buf, const lvalue_t& v, xword_t& pos) const override
    {
        v.chkhastype(row::hid);
        return static_cast<P*>(v.getdata())->deserialize(buf, pos);
    }

protected:
    static bias_t compare(const P& a, const P& b) { return P::compare(a, b); }
};

// The handle classes and descriptor names of every switched-on row of the
// library: class string_p, string_tt and string_pp, and so on.
#define BRM_TPL_ROW_0(stem)
#define BRM_TPL_ROW_1(stem)                          \
    class stem##_p : public typed_p<tid_##stem> {   \
    public:                                          \
        using typed_p::typed_p;                      \
        using typed_p::operator=;                    \
    };                                               \
    using stem##_tt = typed_tt<tid_##stem>;          \
    using stem##_pp = typed_pp<tid_##stem>;
#define BRM_PLAIN(id, stem, ctype, width) BRM_TPL_ROW_1(stem)
#define BRM_CLASS(area, id, stem, base, traits, form, built) BRM_TPL_ROW_##built(stem)
#include "brumel/core/adttyp.def"
#undef BRM_TPL_ROW_0
#undef BRM_TPL_ROW_1

namespace detail {
#pragma GCC visibility push(hidden)
// The two descriptors of each id of K, in order, and their revocation in
// reverse as the members go.
template <typeid_t... K>
struct rowdescs_s {};
template <typeid_t K, typeid_t... R>
struct rowdescs_s<K, R...> {
    typed_tt<K> value;
    typed_pp<K> handle;
    rowdescs_s<R...> rest;
};

// The switched-on rows of area a, in the table's order.
constexpr size_t arearows(area_t a)
{
    size_t n = 0;
    for (const typerow_t& r : typetable)
        n += r.area == a && r.built ? 1 : 0;
    return n;
}
template <area_t a>
constexpr std::array<typeid_t, arearows(a)> areaids()
{
    std::array<typeid_t, arearows(a)> ids{};
    size_t n = 0;
    for (const typerow_t& r : typetable)
        if (r.area == a && r.built)
            ids[n++] = r.id;
    return ids;
}
template <area_t a, size_t... I>
rowdescs_s<areaids<a>()[I]...> areadescs(std::index_sequence<I...>);
#pragma GCC visibility pop
} // namespace detail

// The descriptors of an application module's switched-on rows (area a):
// made, each registering its id, in the table's order, value descriptor
// before handle descriptor, and revoked in reverse when the object goes.
// A module holds one, a static of a file that sees all its classes.
template <area_t a>
using appdescs_t = decltype(detail::areadescs<a>(std::make_index_sequence<detail::arearows(a)>{}));

// Library start-up and shut-down (brumel/adttpl.reg.cpp), called only by the
// library entry (brumel/platform/osrun). Internal to libbrumel: not exported.
namespace detail {
#pragma GCC visibility push(hidden)

// Checks the page size (4096), hooks the console control signals, then
// builds each descriptor of the library's switched-on rows that is not yet
// built, in the table's order (value descriptor, then handle descriptor),
// each registering its id, and enters their destruction in the process
// exit list. False, with nothing built, when a check or the hook fails.
bool libstartup();
// Unhooks the console control signals; the descriptors stay registered
// until the exit list destroys them.
bool libshutdown();

// Runs the exit list's step now: destroys the built descriptors from the
// last built to the first, each revoking its id, and calls revoked (when
// given) after each with the id just revoked. A later libstartup builds
// them again at the same addresses, so descriptors looked up before stay
// valid.
void libwithdraw(void (*revoked)(typeid_t, void*) = nullptr, void* context = nullptr);

#pragma GCC visibility pop
} // namespace detail

} // namespace brm

// The handle classes of the application's switched-on rows, each in its
// module's namespace: dirdb::dbadbs_p, and so on.
#define BRM_TPL_APP_0(area, stem)
#define BRM_TPL_APP_1(area, stem)                                 \
    namespace area {                                              \
    class stem##_p : public ::brm::typed_p<::brm::tid_##stem> {  \
    public:                                                       \
        using typed_p::typed_p;                                   \
        using typed_p::operator=;                                 \
    };                                                            \
    }
#define BRM_APP(area, id, stem, base, traits, form, built) BRM_TPL_APP_##built(area, stem)
#include "brumel/core/adttyp.def"
#undef BRM_TPL_APP_0
#undef BRM_TPL_APP_1
