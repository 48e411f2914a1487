// adtjar: the element operations of the container base, each one lookup of
// the element descriptor and one forwarded call.
#include "brumel/core/adtjar.h"

namespace brm {

const curator_t& jar_t::getcurator(typeid_t tid) const { return curator_t::lookup(tid); }

xword_t jar_t::geteltsz(typeid_t tid) const { return getcurator(tid).geteltsz(); }

lvalue_t jar_t::geteltref(void* elt, typeid_t tid) const { return getcurator(tid).geteltref(elt); }

rvalue_t jar_t::geteltval(const void* elt, typeid_t tid) const { return getcurator(tid).geteltval(elt); }

void jar_t::seteltval(void* elt, const rvalue_t& v, typeid_t tid) const { getcurator(tid).seteltval(elt, v); }

void jar_t::zeroelt(void* elt, typeid_t tid) const { getcurator(tid).zeroelt(elt); }

void jar_t::ctorelt(void* raw, typeid_t tid) const { getcurator(tid).ctorelt(raw); }

void jar_t::dtorelt(void* elt, typeid_t tid) const { getcurator(tid).dtorelt(elt); }

void jar_t::asgnelt(void* dst, const void* src, typeid_t tid) const { getcurator(tid).asgnelt(dst, src); }

void jar_t::clonelt(void* dst, const void* src, typeid_t tid) const { getcurator(tid).clonelt(dst, src); }

void jar_t::clonval(const lvalue_t& dst, const void* src, typeid_t tid) const
{
    dst.chkhastype(tid);
    // A value reference always refers to a live object: assigning releases
    // what it held, where constructing over it would leak it.
    getcurator(tid).asgnelt(dst.getdata(), src);
}

void jar_t::swapelts(void* a, void* b, typeid_t tid) const { getcurator(tid).swapelts(a, b); }

bias_t jar_t::testelts(srtorder_t order, const void* a, const void* b, typeid_t tid) const
{
    return getcurator(tid).testelts(order, a, b);
}

bias_t jar_t::testvalue(srtorder_t order, const void* elt, const rvalue_t& v, typeid_t tid) const
{
    return getcurator(tid).testvalue(order, elt, v);
}

bias_t jar_t::testvalues(srtorder_t order, const rvalue_t& a, const rvalue_t& b, typeid_t tid) const
{
    return getcurator(tid).testvalues(order, a, b);
}

} // namespace brm
