// adttim: triples, tuples of three elements: head (0), body (1) and tail
// (2). The serialized form is the tuple's (adttup.h).
#pragma once

#include "brumel/core/adttup.h"

namespace brm {

// A tuple of exactly three elements (or empty); no data of its own.
class triple_t : public tuple_t {
public:
    BRM_SELFDESC(tid_triple, override)

    triple_t() = default;
    triple_t(const triple_t& o) = default;
    // Default values of the three types.
    triple_t(typeid_t head, typeid_t body, typeid_t tail);
    triple_t(const rvalue_t& head, const rvalue_t& body, const rvalue_t& tail);
    ~triple_t() override = default;

    triple_t& operator=(const triple_t& o) = default;

    void create(typeid_t head, typeid_t body, typeid_t tail);
    void create(const rvalue_t& head, const rvalue_t& body, const rvalue_t& tail);

    lvalue_t getheadref() { return getrefat(0); }
    lvalue_t getbodyref() { return getrefat(1); }
    lvalue_t gettailref() { return getrefat(2); }
    rvalue_t getheadval() const { return geteltat(0); }
    rvalue_t getbodyval() const { return geteltat(1); }
    rvalue_t gettailval() const { return geteltat(2); }
    bool getheadval(const lvalue_t& t, bool nothrow) const { return geteltat(0, t, nothrow); }
    bool getbodyval(const lvalue_t& t, bool nothrow) const { return geteltat(1, t, nothrow); }
    bool gettailval(const lvalue_t& t, bool nothrow) const { return geteltat(2, t, nothrow); }
    typeid_t getheadtype() const { return gettypeof(0); }
    typeid_t getbodytype() const { return gettypeof(1); }
    typeid_t gettailtype() const { return gettypeof(2); }
    void setheadval(const rvalue_t& v) { seteltat(0, v); }
    void setbodyval(const rvalue_t& v) { seteltat(1, v); }
    void settailval(const rvalue_t& v) { seteltat(2, v); }
    void setval(const rvalue_t& head, const rvalue_t& body, const rvalue_t& tail);

    // Three elements of exactly these types.
    bool hastypes(typeid_t head, typeid_t body, typeid_t tail) const;
    // 0x8000000D unless hastypes.
    void chkhastypes(typeid_t head, typeid_t body, typeid_t tail) const;
    // Exchange head and body, head and tail, body and tail.
    void shwbody() { exchange(0, 1); }
    void shwtail() { exchange(0, 2); }
    void sbwtail() { exchange(1, 2); }

    // The tuple's form; a count other than 0 or 3 is refused with false
    // and the triple unchanged.
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

    static const triple_t& sample();
};

} // namespace brm
