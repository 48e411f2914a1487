// adtsyc: the samples of the named handles and the critical section.
#include "brumel/sync/adtsyc.h"

namespace brm {

// Each sample is built on its first call, so it does not depend on the order in which other files'
// statics are initialised.
#define BRM_NAMED_SAMPLE(X)        \
    const X& X::sample()           \
    {                              \
        static const X s;          \
        return s;                  \
    }
BRM_NAMED_SAMPLE(natom_t)
BRM_NAMED_SAMPLE(nmutex_t)
BRM_NAMED_SAMPLE(nguard_t)
BRM_NAMED_SAMPLE(ncond_t)
BRM_NAMED_SAMPLE(ngate_t)
BRM_NAMED_SAMPLE(nsema_t)
BRM_NAMED_SAMPLE(nbarr_t)
BRM_NAMED_SAMPLE(nwatch_t)
BRM_NAMED_SAMPLE(csect_t)
#undef BRM_NAMED_SAMPLE

csect_t::csect_t() : nguard_t(string_t(), guard_t(false)) {}

csect_t::csect_t(const string_t& name, bool mayfail) : nguard_t(name, guard_t(false)), m_mayfail(mayfail)
{
    m_locked = awaitup();
    // The destructor does not run after this raise, and no level was taken that it would have to
    // give back.
    if (!m_locked && !m_mayfail)
        BRM_RAISE(err::access);
}

csect_t::csect_t(const csect_t& other) : nguard_t(other), ordered_t<csect_t>(other), m_mayfail(other.m_mayfail) {}

csect_t& csect_t::operator=(const csect_t& other)
{
    // Self-assignment keeps the level held; the steps below would release it.
    if (this == &other)
        return *this;
    // Must precede the base assignment: once the handle names other's guard, down() would act on
    // that one.
    if (m_locked)
        down();
    nguard_t::operator=(other);
    m_locked = false;
    m_mayfail = other.m_mayfail;
    return *this;
}

csect_t::~csect_t()
{
    if (m_locked)
        down();
}

} // namespace brm
