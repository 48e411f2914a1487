// adtval: typed value references and series, and the self-description
// members of every framework class (BRM_SELFDESC).
//
// rvalue_t (read) and lvalue_t (write) are the pair {address, type id} through
// which every typed operation of the framework passes a value; rseries_t and
// lseries_t are a run of contiguous elements of one type. None of them owns,
// locks or counts what it points at. Reading the data back as a C++ type is
// checked against the exact type id (no base-class matching); the ids that
// share one C++ type on this platform count as one (see tidcanon).
#pragma once

#include "brumel/core/adttyp.h"

#include <concepts>
#include <cstdint>
#include <type_traits>

namespace brm {

// A plain type: a value reference can be built straight from it.
template <class T>
concept plaintype = plaintid_v<T> != tid_none;

// A framework class or handle with its own self-description: its getdt names
// a row of the type table whose C++ type is T itself (so a class that merely
// inherits another's getdt does not qualify), and the id is not an
// application id.
template <class T>
concept describedtype = requires {
    { T::getdt() } -> std::same_as<typeid_t>;
    typename tidtype<T::getdt()>::type;
} && std::is_same_v<typename tidtype<T::getdt()>::type, T>;

// The types a reference can be read back as, and a series built from.
template <class T>
concept listedtype = plaintype<T> || describedtype<T>;

class bias_t;
class packetbuf_t;

// The compare of every class that BRM_SELFDESC describes, by its row's
// traits (defined in adtaim.h).
template <typeid_t k, class T>
bias_t rowcompare(const T& a, const T& b);

// True when the row of k is serializable: a class of any other row gets the
// serialize and deserialize that answer false from BRM_SELFDESC.
constexpr bool rowserializes(typeid_t k) { return (typetraits(k) & trt_S) != 0; }
constexpr bool rowcomparable(typeid_t k) { return (typetraits(k) & trt_C) != 0; }

template <listedtype T>
constexpr typeid_t tidof()
{
    if constexpr (plaintype<T>)
        return plaintid_v<T>;
    else
        return T::getdt();
}

// A read-only value: {address, type id}. None when the id is 0.
class rvalue_t : public system_t {
public:
    rvalue_t() = default;
    rvalue_t(const void* data, typeid_t tid) : m_data(data), m_tid(tid) {}
    template <plaintype T>
    rvalue_t(const T& v) : m_data(&v), m_tid(plaintid_v<T>) {}

    bool isnone() const { return m_tid == tid_none; }
    typeid_t gettypeid() const { return m_tid; }
    const void* getdata() const { return m_data; }
    bool hastype(typeid_t t) const { return sametype(m_tid, t); }
    // Raises 0x8000000D when the id differs from t.
    void chkhastype(typeid_t t) const;
    const void* getas(typeid_t t) const;

    template <listedtype T>
    operator const T&() const { return *static_cast<const T*>(getas(tidof<T>())); }

private:
    const void* m_data = nullptr;
    typeid_t m_tid = tid_none;
};

// A writable value: {address, type id}. None when the id is 0.
class lvalue_t : public system_t {
public:
    lvalue_t() = default;
    lvalue_t(void* data, typeid_t tid) : m_data(data), m_tid(tid) {}
    template <plaintype T>
    lvalue_t(T& v) : m_data(&v), m_tid(plaintid_v<T>) {}

    bool isnone() const { return m_tid == tid_none; }
    typeid_t gettypeid() const { return m_tid; }
    void* getdata() const { return m_data; }
    bool hastype(typeid_t t) const { return sametype(m_tid, t); }
    void chkhastype(typeid_t t) const;
    void* getas(typeid_t t) const;
    rvalue_t getrvalue() const { return rvalue_t(m_data, m_tid); }

    // Copy the source's value into the referenced object through the
    // descriptor of this type: 0x8000000D when the types differ, 0x80000004
    // when the type has no descriptor.
    void copyrvalue(const rvalue_t& src) const;
    void copylvalue(const lvalue_t& src) const;

    template <listedtype T>
    operator T&() const { return *static_cast<T*>(getas(tidof<T>())); }

private:
    void* m_data = nullptr;
    typeid_t m_tid = tid_none;
};

// A read-only run of count contiguous elements of one type.
class rseries_t : public system_t {
public:
    rseries_t() = default;
    template <listedtype T>
    rseries_t(const T* first, xword_t count) : m_first(first), m_count(count), m_tid(tidof<T>()) {}

    bool isnone() const { return m_tid == tid_none; }
    typeid_t gettypeid() const { return m_tid; }
    const void* getdata() const { return m_first; }
    xword_t getextent() const { return m_count; }
    bool hastype(typeid_t t) const { return sametype(m_tid, t); }
    // Raises 0x8000000D when the id differs from t, then 0x80000002 when the
    // run has no first element.
    void chkhastype(typeid_t t) const;
    const void* getas(typeid_t t) const;
    // The element at index i: 0x80000007 unless i < count, 0x80000004 when
    // the type has no descriptor.
    rvalue_t getvalueat(xword_t i) const;

    template <listedtype T>
    operator const T*() const { return static_cast<const T*>(getas(tidof<T>())); }

protected:
    rseries_t(typeid_t tid, const void* first, xword_t count) : m_first(first), m_count(count), m_tid(tid) {}

private:
    const void* m_first = nullptr;
    xword_t m_count = 0;
    typeid_t m_tid = tid_none;
};

// A writable run of count contiguous elements of one type.
class lseries_t : public system_t {
public:
    lseries_t() = default;
    template <listedtype T>
    lseries_t(T* first, xword_t count) : m_first(first), m_count(count), m_tid(tidof<T>()) {}

    bool isnone() const { return m_tid == tid_none; }
    typeid_t gettypeid() const { return m_tid; }
    void* getdata() const { return m_first; }
    xword_t getextent() const { return m_count; }
    bool hastype(typeid_t t) const { return sametype(m_tid, t); }
    void chkhastype(typeid_t t) const;
    void* getas(typeid_t t) const;
    lvalue_t getvalueat(xword_t i) const;

    template <listedtype T>
    operator T*() const { return static_cast<T*>(getas(tidof<T>())); }

protected:
    lseries_t(typeid_t tid, void* first, xword_t count) : m_first(first), m_count(count), m_tid(tid) {}

private:
    void* m_first = nullptr;
    xword_t m_count = 0;
    typeid_t m_tid = tid_none;
};

} // namespace brm

// The self-description members of a framework class, handle or application
// type with id `id`, written as the first line of the class body:
//
//     class string_t : public buffer_t {
//     public:
//         BRM_SELFDESC(tid_string, override)
//         ...
//
// form is `virtual` for a class with a table of virtual operations (getvt,
// the conversion to lvalue_t and the one to rvalue_t become its first three
// slots, or the first after its bases' slots), `override` for a class below
// one whose row's base has them (the three members override its base's) and
// `plain` for the value classes without one. The type table's form column,
// and its base for the choice of `virtual` or `override`, are checked at
// compile time. The members: static getdt and getvt give id; the conversions give
// {this object, id}, for a handle the handle object itself.
//
// The members its row's traits decide come with them, so no class writes
// them out: a static compare (a, b) that is a.comparewith(b) for a
// comparable row and undetermined otherwise (rowcompare, adtaim.h);
// serialize and deserialize that answer false and touch nothing for a row
// that is not serializable, and that are the base class's for a
// serializable row with a base (the form of a class that writes nothing
// of its own). They are templates, so a class's own member of the same
// form is the one chosen.
#define BRM_SELFDESC(id, form)                                                                  \
    static_assert(::brm::typeform(id) == ::brm::BRM_SELFDESC_FORM_##form,                      \
                  "BRM_SELFDESC: the form differs from the type table");                       \
    static_assert(::brm::BRM_SELFDESC_FORM_##form == ::brm::form_N ||                          \
                      ::brm::selfdescoverrides(id) == BRM_SELFDESC_OVER_##form,                \
                  "BRM_SELFDESC: override below a virtual base, virtual elsewhere");           \
    static constexpr ::brm::typeid_t getdt() { return (id); }                                  \
    BRM_SELFDESC_KW_##form ::brm::typeid_t getvt() const BRM_SELFDESC_END_##form { return (id); } \
    BRM_SELFDESC_KW_##form operator ::brm::lvalue_t() BRM_SELFDESC_END_##form                  \
    {                                                                                          \
        return ::brm::lvalue_t(this, (id));                                                    \
    }                                                                                          \
    BRM_SELFDESC_KW_##form operator ::brm::rvalue_t() const BRM_SELFDESC_END_##form            \
    {                                                                                          \
        return ::brm::rvalue_t(this, (id));                                                    \
    }                                                                                          \
    template <class brm_self_t = ::brm::rowtype_t<(id)>>                                       \
    static ::brm::bias_t compare(const ::std::type_identity_t<brm_self_t>& a,                  \
                                 const ::std::type_identity_t<brm_self_t>& b)                  \
    {                                                                                          \
        return ::brm::rowcompare<(id)>(a, b);                                                  \
    }                                                                                          \
    template <class brm_base_t = ::brm::tidtype_t<::brm::typebase(id)>>                        \
        requires(!::brm::rowserializes(id) || ::std::is_class_v<brm_base_t>)                   \
    bool serialize([[maybe_unused]] ::brm::packetbuf_t& pb, [[maybe_unused]] bool append) const \
    {                                                                                          \
        if constexpr (::brm::rowserializes(id))                                                \
            return brm_base_t::serialize(pb, append);                                          \
        else                                                                                   \
            return false;                                                                      \
    }                                                                                          \
    template <class brm_base_t = ::brm::tidtype_t<::brm::typebase(id)>>                        \
        requires(!::brm::rowserializes(id) || ::std::is_class_v<brm_base_t>)                   \
    bool deserialize([[maybe_unused]] const ::brm::packetbuf_t& pb, [[maybe_unused]] ::brm::xword_t& pos) \
    {                                                                                          \
        if constexpr (::brm::rowserializes(id))                                                \
            return brm_base_t::deserialize(pb, pos);                                           \
        else                                                                                   \
            return false;                                                                      \
    }

#define BRM_SELFDESC_FORM_virtual form_V
#define BRM_SELFDESC_FORM_override form_V
#define BRM_SELFDESC_FORM_plain form_N
#define BRM_SELFDESC_KW_virtual virtual
#define BRM_SELFDESC_KW_override
#define BRM_SELFDESC_KW_plain
#define BRM_SELFDESC_END_virtual
#define BRM_SELFDESC_END_override override
#define BRM_SELFDESC_END_plain
#define BRM_SELFDESC_OVER_virtual false
#define BRM_SELFDESC_OVER_override true
#define BRM_SELFDESC_OVER_plain false
