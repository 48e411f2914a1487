// Test helpers for the variants that commands and events travel in: the
// types of their elements, their elements read as words, and the next
// event of a device's queue taken within a deadline.
#pragma once

#include "brumel/base/adtdte.h"
#include "brumel/base/adtpss.h"
#include "brumel/base/adtvnt.h"

#include <initializer_list>
#include <vector>

namespace brm {

// The canonical type of each element.
inline std::vector<typeid_t> typesof(const variant_t& v)
{
    std::vector<typeid_t> out;
    for (xword_t i = 0; i < v.getcount(); ++i)
        out.push_back(tidcanon(v.gettypeof(i)));
    return out;
}

inline std::vector<typeid_t> canon(std::initializer_list<typeid_t> l)
{
    std::vector<typeid_t> out;
    for (const typeid_t t : l)
        out.push_back(tidcanon(t));
    return out;
}

// Each element as a word; 0xDEAD for one of another type.
inline std::vector<xword_t> wordsof(const variant_t& v)
{
    std::vector<xword_t> out;
    for (xword_t i = 0; i < v.getcount(); ++i) {
        xword_t w = 0xDEAD;
        v.getvalueat(i, lvalue_t(&w, tid_xword), true);
        out.push_back(w);
    }
    return out;
}

// The next event of a line or wave device, polled for at most 10 seconds.
template <class D, class E>
bool nextevent(D& device, E& event)
{
    const date_t since = date_t::getnow(true);
    while (!device.fetchevent(event, true)) {
        if (since.haselapsed(period_t(10, iv_second)))
            return false;
        process_t::sleep(1);
    }
    return true;
}

} // namespace brm
