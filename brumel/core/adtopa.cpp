// adtopa: tokens and opaque handles; the platform runtime closes and
// duplicates the handles.
#include "brumel/core/adtopa.h"

#include "brumel/platform/osrun.h"

#include <cstdint>

namespace brm {

namespace {

// Unsigned order of two words: 1 below, 2 equal, 3 above.
template <class W>
bias_t unsignedorder(W a, W b)
{
    return bias_t(xint_t(a < b ? -1 : a == b ? 0 : 1));
}

uintptr_t wordof(hdl_t p) { return reinterpret_cast<uintptr_t>(p); }

} // namespace

token_t& token_t::operator=(const token_t& other)
{
    // duplicate() begins by releasing this token's own handle, so without this test assigning a
    // token to itself would close the handle and leave the token nil.
    if (this != &other)
        duplicate(other);
    return *this;
}

void token_t::setdata(const tokendata_t& data)
{
    // The old handle is closed before the new words go in, so data must not name the handle this
    // token already holds.
    release();
    m_data = data;
}

void token_t::chkisnil() const
{
    if (!isnil())
        BRM_RAISE(err::tokenstate);
}

void token_t::chkisnotnil() const
{
    if (isnil())
        BRM_RAISE(err::tokenstate);
}

bias_t token_t::comparewith(const token_t& other) const
{
    // A nil token's handle, -1, becomes 0xFFFFFFFF as an unsigned number, so nil tokens sort after
    // every open descriptor.
    bias_t b = unsignedorder(xword_t(m_data.handle), xword_t(other.m_data.handle));
    if (b.eq())
        b = unsignedorder(wordof(m_data.owner), wordof(other.m_data.owner));
    if (b.eq())
        b = unsignedorder(m_data.knob, other.m_data.knob);
    if (b.eq())
        b = unsignedorder(m_data.thread, other.m_data.thread);
    return b;
}

const token_t& token_t::nil()
{
    static const token_t n;
    return n;
}

const token_t& token_t::sample()
{
    static const token_t s;
    return s;
}

void token_t::release()
{
    if (!isnil())
        os_closehandle(m_data.owner, m_data.handle, m_data.knob);
    // Clearing the words makes a second release do nothing, such as the destructor's after
    // nilify().
    m_data = tokendata_t();
}

void token_t::duplicate(const token_t& other)
{
    release();
    if (other.isnil())
        return;
    m_data.owner = other.m_data.owner;
    m_data.knob = other.m_data.knob;
    m_data.thread = other.m_data.thread;
    // The knob must already be stored, as it is passed on here. When the duplicate fails, owner,
    // knob and thread stay set beside the null handle, so the token is nil and can still compare
    // unequal to nil().
    m_data.handle = os_duphandle(other.m_data.owner, other.m_data.handle, m_data.knob);
}

void opaque_t::setdata(const ref_t& ref, hdl_t owner, xword_t knob)
{
    ref_t::operator=(ref);
    m_owner = owner;
    m_knob = knob;
}

void opaque_t::sethandle(const ref_t& ref, xword_t knob)
{
    ref_t::operator=(ref);
    m_knob = knob;
}

void opaque_t::chkisnil() const
{
    if (!isnil())
        BRM_RAISE(err::tokenstate);
}

void opaque_t::chkisnotnil() const
{
    if (isnil())
        BRM_RAISE(err::tokenstate);
}

bias_t opaque_t::comparewith(const opaque_t& other) const
{
    bias_t b = ref_t::comparewith(other);
    if (!b.eq())
        return b;
    // Reached only for equal references: the same object given out under two knobs makes two
    // unequal handles.
    b = unsignedorder(wordof(m_owner), wordof(other.m_owner));
    if (b.eq())
        b = unsignedorder(m_knob, other.m_knob);
    return b;
}

const opaque_t& opaque_t::sample()
{
    static const opaque_t s;
    return s;
}

} // namespace brm
