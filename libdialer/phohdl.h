// phohdl: the typed handle of the phone library's remote-call classes. As
// for every application type, the handle has no traits: two handles
// compare as not determined and a handle has no serialized form.
#pragma once

#include "brumel/containers/adttpl.h"

namespace dialer {

template <brm::typeid_t k>
class apphandle_t : public brm::typed_p<k> {
public:
    using brm::typed_p<k>::typed_p;
    using brm::typed_p<k>::operator=;

    static brm::bias_t compare(const apphandle_t&, const apphandle_t&) { return brm::bias_t(brm::cmp_nd); }
    bool serialize(brm::packetbuf_t&, bool) const { return false; }
    bool deserialize(const brm::packetbuf_t&, brm::xword_t&) { return false; }
};

} // namespace dialer
