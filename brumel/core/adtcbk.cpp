// adtcbk: the callback interface and the standard callback.
#include "brumel/core/adtcbk.h"

namespace brm {

namespace {

// Calls fn with a copy of the user data; false when unset or when anything
// escapes it.
template <class F, class... A>
bool callwith(F fn, const union_t& data, xword_t code, const A&... args)
{
    // The setters store null to unset a form, so an unset function ends the call here, before its
    // user data is copied.
    if (!fn)
        return false;
    // data refers to the table entry itself. The copy keeps the argument of fn apart from it, even
    // if fn sets its own entry anew while it runs.
    union_t copy(data);
    try {
        return fn(code, copy, args...);
    } catch (...) {
        return false;
    }
}

// E is one of the four entry structs of CBTABLE. A function of another form's signature fails to
// compile at the assignment to entry.fn.
template <class E, class F>
void setentry(E& entry, F fn, const union_t* data)
{
    entry.fn = fn;
    // Unsetting with two nulls leaves the data stored, so a later setter call with a function and
    // null data runs that function with the old data.
    if (data)
        entry.data = *data;
}

} // namespace

bool callback_t::perform(xword_t) { BRM_RAISE(err::abstract); }

bool callback_t::notify(xword_t, const rvalue_t&) { BRM_RAISE(err::abstract); }

bool callback_t::query(xword_t, const lvalue_t&) { BRM_RAISE(err::abstract); }

bool callback_t::execute(xword_t, const rvalue_t&, const lvalue_t&) { BRM_RAISE(err::abstract); }

// True matters here: serialize answers append && packextra, so a class without data of its own
// still reports success.
bool callback_t::packextra(packetbuf_t&, bool) const { return true; }

// pos stays where it was, matching the nothing that packextra wrote.
bool callback_t::unpackextra(const packetbuf_t&, xword_t&) { return true; }

const callback_t& callback_t::sample()
{
    static const callback_t s;
    return s;
}

void stdcbk_t::setonperform(perffn_t fn, const union_t* data) { setentry(m_table.perf, fn, data); }

void stdcbk_t::setonexecute(execfn_t fn, const union_t* data) { setentry(m_table.exec, fn, data); }

void stdcbk_t::setonquery(queryfn_t fn, const union_t* data) { setentry(m_table.query, fn, data); }

void stdcbk_t::setonnotify(notifyfn_t fn, const union_t* data) { setentry(m_table.notify, fn, data); }

bool stdcbk_t::perform(xword_t code) { return callwith(m_table.perf.fn, m_table.perf.data, code); }

bool stdcbk_t::notify(xword_t code, const rvalue_t& v) { return callwith(m_table.notify.fn, m_table.notify.data, code, v); }

bool stdcbk_t::query(xword_t code, const lvalue_t& t) { return callwith(m_table.query.fn, m_table.query.data, code, t); }

bool stdcbk_t::execute(xword_t code, const rvalue_t& v, const lvalue_t& t)
{
    return callwith(m_table.exec.fn, m_table.exec.data, code, v, t);
}

const stdcbk_t& stdcbk_t::sample()
{
    static const stdcbk_t s;
    return s;
}

} // namespace brm
