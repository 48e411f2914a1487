// adtpai: pairs, tuples of two elements, head (0) and tail (1). The tail is
// also reached by the body names, which some callers use for a pair's second
// element. Keyed containers and socket addresses hold their entries as pairs.
// The serialized form is the tuple's (adttup.h).
#pragma once

#include "brumel/core/adttup.h"

namespace brm {

// A tuple of exactly two elements (or empty); no data of its own.
class pair_t : public tuple_t {
public:
    BRM_SELFDESC(tid_pair, override)

    pair_t() = default;
    pair_t(const pair_t& o) = default;
    // Default values of the two types.
    pair_t(typeid_t head, typeid_t tail);
    // The head takes the value, the tail a default value of its type.
    pair_t(const rvalue_t& head, typeid_t tail);
    pair_t(typeid_t head, const rvalue_t& tail);
    pair_t(const rvalue_t& head, const rvalue_t& tail);
    ~pair_t() override = default;

    pair_t& operator=(const pair_t& o) = default;

    void create(typeid_t head, typeid_t tail);
    void create(const rvalue_t& head, typeid_t tail);
    void create(typeid_t head, const rvalue_t& tail);
    void create(const rvalue_t& head, const rvalue_t& tail);

    lvalue_t getheadref() { return getrefat(0); }
    lvalue_t gettailref() { return getrefat(1); }
    lvalue_t getbodyref() { return getrefat(1); }
    rvalue_t getheadval() const { return geteltat(0); }
    rvalue_t gettailval() const { return geteltat(1); }
    rvalue_t getbodyval() const { return geteltat(1); }
    bool getheadval(const lvalue_t& t, bool nothrow) const { return geteltat(0, t, nothrow); }
    bool gettailval(const lvalue_t& t, bool nothrow) const { return geteltat(1, t, nothrow); }
    bool getbodyval(const lvalue_t& t, bool nothrow) const { return geteltat(1, t, nothrow); }
    typeid_t getheadtype() const { return gettypeof(0); }
    typeid_t gettailtype() const { return gettypeof(1); }
    typeid_t getbodytype() const { return gettypeof(1); }
    void setheadval(const rvalue_t& v) { seteltat(0, v); }
    void settailval(const rvalue_t& v) { seteltat(1, v); }
    void setbodyval(const rvalue_t& v) { seteltat(1, v); }
    void setval(const rvalue_t& head, const rvalue_t& tail);

    // Two elements of exactly these types.
    bool hastypes(typeid_t head, typeid_t tail) const;
    // 0x8000000D unless hastypes.
    void chkhastypes(typeid_t head, typeid_t tail) const;
    // Exchanges head and tail.
    void swap() { exchange(0, 1); }

    // The tuple's form; a count other than 0 or 2 is refused with false
    // and the pair unchanged.
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

    static const pair_t& sample();
};

} // namespace brm
