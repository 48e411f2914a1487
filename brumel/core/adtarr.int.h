// adtarr.int: helpers shared by the array sources (adtarr.cpp,
// adtarr.ops.cpp, adtarr.hdl.cpp); not part of the public interface.
#pragma once

#include "brumel/core/adtarr.h"

#include <vector>

namespace brm::arr {

// Internal to libbrumel: not exported from the shared library.
#pragma GCC visibility push(hidden)

// A series over an array's storage.
class arrayseries_t : public rseries_t {
public:
    arrayseries_t(typeid_t tid, const void* first, xword_t count) : rseries_t(tid, first, count) {}
};

// The rows {lbound, ubound} of a shape array.
std::vector<arrayinfo_t> shaperows(const arrayimpl_t* shape);
// A new shape array of n rows (n = 0: the empty shape [0, 0xFFFFFFFF] x [0, 1]).
arrayimpl_t* makeshape(xword_t n, const arrayinfo_t* rows);
// New dimensions given by a caller: at least one (0x80000007), each with
// ubound >= lbound (0x80000050), none of 2^32 positions and their product
// within 32 bits (0x8000001E).
void chkrows(xword_t n, const arrayinfo_t* rows);
// The ubound of a dimension of that lbound and scope: 0x80000050 when it
// would pass 0xFFFFFFFF.
xword_t upperof(xword_t lbound, ucard_t scope);
// Resizes the storage of a private block keeping elements at their linear
// offsets: surplus ones destroyed, new ones default.
void resize(arrayimpl_t* b, xword_t newcap);
// [first, first + count - 1] lies within dimension k and count >= 1, else
// 0x80000050.
void chkposrange(const arrayimpl_t* b, xword_t k, xword_t first, xword_t count);

// Holds a reference to a second operand while the first one is divorced and
// changed, so that an operation of an array with itself reads the old
// content.
class holdref_t {
public:
    explicit holdref_t(const arrayimpl_t* b) : m_block(arrayimpl_t::reference(const_cast<arrayimpl_t*>(b))) {}
    ~holdref_t() { arrayimpl_t::freearray(m_block); }
    holdref_t(const holdref_t&) = delete;
    holdref_t& operator=(const holdref_t&) = delete;
    const arrayimpl_t* get() const { return m_block; }

private:
    arrayimpl_t* m_block;
};

// True for the array and every class derived from it (vectors, variants,
// tag tables, matrices, ...): a value of such a type is an array_t object.
bool isarrayfamily(typeid_t t);

// The value to store into an array: a copy made through its descriptor
// when it is itself an array object, taken before the target is made
// private. An array stored into itself then holds its old content instead
// of containing itself; other values are passed through.
class valuecopy_t {
public:
    explicit valuecopy_t(const rvalue_t& v);
    ~valuecopy_t();
    valuecopy_t(const valuecopy_t&) = delete;
    valuecopy_t& operator=(const valuecopy_t&) = delete;
    const rvalue_t& get() const { return m_value; }

private:
    void* m_copy = nullptr;
    rvalue_t m_value;
};

#pragma GCC visibility pop

} // namespace brm::arr
