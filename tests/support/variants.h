// Test helpers for the variants that commands and events travel in: the
// types of their elements, their elements read as words, and the next
// event of a device's queue taken within a deadline.
#pragma once

#include "brumel/text/adtdte.h"
#include "brumel/containers/adtvnt.h"

#include <chrono>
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

// The next event of a line or wave device, waited for at most 10 seconds.
template <class D, class E>
bool nextevent(D& device, E& event)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!device.fetchevent(event, true)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !device.awaitevent(period_t(double(left.count()), iv_millisecond)))
            return false;
    }
    return true;
}

} // namespace brm
