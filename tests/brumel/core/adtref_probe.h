// Test-only classes for the shared references and the generated families:
// three value classes at application ids from 3400 up, with their typed
// handles and registered value descriptors, so that behaviour not tied to a
// real class (derivation, a class neither comparable nor serializable,
// counting live instances) can be pinned.
//
// probe_t (3400): one number; comparable and serializable.
// probed_t (3401): derived from probe_t, one more number.
// mute_t (3402): neither comparable nor serializable.
#pragma once

#include "brumel/containers/adttpl.h"
#include "support/common.h"

#include <gtest/gtest.h>

namespace brm {

inline constexpr typeid_t tid_probe = typeid_t(3400);
inline constexpr typeid_t tid_probed = typeid_t(3401);
inline constexpr typeid_t tid_mute = typeid_t(3402);
// Registered by nothing.
inline constexpr typeid_t tid_unknown = typeid_t(3403);

class probe_t {
public:
    static constexpr typeid_t getdt() { return tid_probe; }
    virtual typeid_t getvt() const { return tid_probe; }

    probe_t() { ++live, ++made; }
    explicit probe_t(int32_t v) : value(v) { ++live, ++made; }
    probe_t(const probe_t& o) : value(o.value) { ++live, ++made; }
    probe_t& operator=(const probe_t& o) = default;
    virtual ~probe_t() { --live; }

    static const probe_t& sample()
    {
        static const probe_t s;
        return s;
    }
    static bool memsetable() { return false; }
    static bool comparable() { return true; }
    static bool serializable() { return true; }
    static bias_t compare(const probe_t& a, const probe_t& b)
    {
        return bias_t(a.value < b.value ? cmp_lt : a.value == b.value ? cmp_eq : cmp_gt);
    }
    bool serialize(packetbuf_t& buf, bool append) const { return append && buf.packfrom(rvalue_t(value), true); }
    bool deserialize(const packetbuf_t& buf, xword_t& pos) { return buf.unpackinto(lvalue_t(value), pos); }

    int32_t value = 0;
    // Objects of the three classes alive now, and made so far.
    static inline int live = 0;
    static inline int made = 0;
};

class probed_t : public probe_t {
public:
    static constexpr typeid_t getdt() { return tid_probed; }
    typeid_t getvt() const override { return tid_probed; }

    probed_t() = default;
    probed_t(int32_t v, int32_t e) : probe_t(v), extra(e) {}

    static const probed_t& sample()
    {
        static const probed_t s;
        return s;
    }
    static bias_t compare(const probed_t& a, const probed_t& b)
    {
        const bias_t first = probe_t::compare(a, b);
        if (!first.eq())
            return first;
        return bias_t(a.extra < b.extra ? cmp_lt : a.extra == b.extra ? cmp_eq : cmp_gt);
    }
    bool serialize(packetbuf_t& buf, bool append) const
    {
        return probe_t::serialize(buf, append) && buf.packfrom(rvalue_t(extra), true);
    }
    bool deserialize(const packetbuf_t& buf, xword_t& pos)
    {
        return probe_t::deserialize(buf, pos) && buf.unpackinto(lvalue_t(extra), pos);
    }

    int32_t extra = 0;
};

class mute_t {
public:
    static constexpr typeid_t getdt() { return tid_mute; }
    virtual typeid_t getvt() const { return tid_mute; }

    mute_t() { ++probe_t::live, ++probe_t::made; }
    mute_t(const mute_t&) { ++probe_t::live, ++probe_t::made; }
    mute_t& operator=(const mute_t&) = default;
    virtual ~mute_t() { --probe_t::live; }

    static const mute_t& sample()
    {
        static const mute_t s;
        return s;
    }
    static bool memsetable() { return false; }
    static bool comparable() { return false; }
    static bool serializable() { return false; }
    static bias_t compare(const mute_t&, const mute_t&) { return bias_t(cmp_nd); }
    bool serialize(packetbuf_t&, bool) const { return false; }
    bool deserialize(const packetbuf_t&, xword_t&) { return false; }
};

class probe_p;
class probed_p;
class mute_p;

template <>
struct tplrow<tid_probe> {
    using value_t = probe_t;
    using handle_t = probe_p;
    static constexpr typeid_t hid = typeid_t(tid_probe + tid_apphandleshift);
    static constexpr const char* name = "probe_t";
    static constexpr const char* hname = "probe_p";
    static constexpr typeid_t base = tid_none;
};

template <>
struct tplrow<tid_probed> {
    using value_t = probed_t;
    using handle_t = probed_p;
    static constexpr typeid_t hid = typeid_t(tid_probed + tid_apphandleshift);
    static constexpr const char* name = "probed_t";
    static constexpr const char* hname = "probed_p";
    static constexpr typeid_t base = tid_probe;
};

template <>
struct tplrow<tid_mute> {
    using value_t = mute_t;
    using handle_t = mute_p;
    static constexpr typeid_t hid = typeid_t(tid_mute + tid_apphandleshift);
    static constexpr const char* name = "mute_t";
    static constexpr const char* hname = "mute_p";
    static constexpr typeid_t base = tid_none;
};

class probe_p : public typed_p<tid_probe> {
public:
    using typed_p::typed_p;
    using typed_p::operator=;
};

class probed_p : public typed_p<tid_probed> {
public:
    using typed_p::typed_p;
    using typed_p::operator=;
};

class mute_p : public typed_p<tid_mute> {
public:
    using typed_p::typed_p;
    using typed_p::operator=;
};

// Registers the three value descriptors once for the process, and builds
// the samples, which live to the end (so counts of live objects taken
// after this see only what a test makes).
inline void registerprobes()
{
    static typed_tt<tid_probe> probe;
    static typed_tt<tid_probed> probed;
    static typed_tt<tid_mute> mute;
    probe_t::sample();
    probed_t::sample();
    mute_t::sample();
}

// Tests that need the probes registered.
class Probes : public ::testing::Test {
protected:
    void SetUp() override { registerprobes(); }
};

} // namespace brm
