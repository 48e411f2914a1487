// adtcbk: callbacks, the framework's way of calling back into user code with
// an operation code and, by form, an input value, an output target or both:
// perform (code), notify (code, value), query (code, target) and execute
// (code, value, target). Services, pumps and message queues take them. A
// class derives from callback_t and overrides the forms it supports;
// stdcbk_t instead holds a plain function and a user-data union per form,
// for code without a class of its own; udfcbk_t a member function of an
// owner object per form, for a class that answers through a table.
//
// Serialized form: nothing of their own; derived classes may write and read
// data of theirs through packextra and unpackextra.
#pragma once

#include "brumel/core/adtuni.h"

namespace brm {

class packetbuf_t;

// The callback interface. No data; the base forms raise 0x8000000F (an
// operation the derived class must supply). A callback runs on the calling
// thread.
class callback_t : public object_t, public system_t {
public:
    BRM_SELFDESC(tid_callback, virtual)

    callback_t() = default;
    callback_t(const callback_t&) = default;
    callback_t& operator=(const callback_t&) = default;
    virtual ~callback_t() = default;

    virtual bool perform(xword_t code);
    virtual bool notify(xword_t code, const rvalue_t& v);
    virtual bool query(xword_t code, const lvalue_t& t);
    virtual bool execute(xword_t code, const rvalue_t& v, const lvalue_t& t);
    // Hooks for derived classes' own data; the base writes and reads
    // nothing and answers true.
    virtual bool packextra(packetbuf_t& pb, bool append) const;
    virtual bool unpackextra(const packetbuf_t& pb, xword_t& pos);

    bool operator()(xword_t code) { return perform(code); }
    bool operator()(xword_t code, const rvalue_t& v) { return notify(code, v); }
    bool operator()(xword_t code, const lvalue_t& t) { return query(code, t); }
    bool operator()(xword_t code, const rvalue_t& v, const lvalue_t& t) { return execute(code, v, t); }

    // Writes nothing and answers false when append is false.
    bool serialize(packetbuf_t& pb, bool append) const { return append && packextra(pb, append); }
    bool deserialize(const packetbuf_t& pb, xword_t& pos) { return unpackextra(pb, pos); }

    // Callbacks have no order: always not determined.
    static const callback_t& sample();
};

// The standard callback: per form a plain function and its user data. A
// call hands the function a copy of the entry's user data (sharing its
// block, so changes made by the function do not persist in the entry) and
// answers the function's result; an unset entry, or a function that lets an
// error or exception escape, answers false. It never raises.
class stdcbk_t : public callback_t {
public:
    BRM_SELFDESC(tid_stdcbk, override)

    using perffn_t = bool (*)(xword_t code, union_t& data);
    using execfn_t = bool (*)(xword_t code, union_t& data, const rvalue_t& v, const lvalue_t& t);
    using queryfn_t = bool (*)(xword_t code, union_t& data, const lvalue_t& t);
    using notifyfn_t = bool (*)(xword_t code, union_t& data, const rvalue_t& v);

    struct PERFCB {
        union_t data;
        perffn_t fn = nullptr;
    };
    struct EXECCB {
        union_t data;
        execfn_t fn = nullptr;
    };
    struct QUERYCB {
        union_t data;
        queryfn_t fn = nullptr;
    };
    struct NOTIFYCB {
        union_t data;
        notifyfn_t fn = nullptr;
    };
    struct CBTABLE {
        PERFCB perf;
        EXECCB exec;
        QUERYCB query;
        NOTIFYCB notify;
    };

    stdcbk_t() = default;
    // Copies the table: a copy (in a container, say) calls the same
    // functions with the same user data.
    stdcbk_t(const stdcbk_t& o) = default;
    stdcbk_t& operator=(const stdcbk_t& o) = default;
    ~stdcbk_t() override = default;

    // Store the function (null unsets it); a non-null data makes the entry's
    // user data a copy of that union, a null one keeps the present data.
    void setonperform(perffn_t fn, const union_t* data);
    void setonexecute(execfn_t fn, const union_t* data);
    void setonquery(queryfn_t fn, const union_t* data);
    void setonnotify(notifyfn_t fn, const union_t* data);

    bool perform(xword_t code) override;
    bool notify(xword_t code, const rvalue_t& v) override;
    bool query(xword_t code, const lvalue_t& t) override;
    bool execute(xword_t code, const rvalue_t& v, const lvalue_t& t) override;

    static const stdcbk_t& sample();
    // The user data of every entry, detached through its type.
    void detach()
    {
        m_table.perf.data.detach();
        m_table.exec.data.detach();
        m_table.query.data.detach();
        m_table.notify.data.detach();
    }

private:
    CBTABLE m_table;
};

// The callback of one owner object: per form a member function of T and
// its user data, the owner being whoever the table names (so a copied
// owner re-registers itself). A call hands the function a copy of the
// entry's user data and answers the function's result; an entry without
// owner or function, or a function that lets an error or exception escape,
// answers false. It reports callback_t's type id and never raises.
template <class T>
class udfcbk_t : public callback_t {
public:
    using perffn_t = bool (T::*)(xword_t code, union_t& data);
    using execfn_t = bool (T::*)(xword_t code, union_t& data, const rvalue_t& v, const lvalue_t& t);
    using queryfn_t = bool (T::*)(xword_t code, union_t& data, const lvalue_t& t);
    using notifyfn_t = bool (T::*)(xword_t code, union_t& data, const rvalue_t& v);

    // One entry: the owner, the user data handed to the function, and the
    // function; the four have one layout.
    template <class F>
    struct CBTENTRY {
        T* owner = nullptr;
        union_t data;
        F fn = nullptr;
    };
    using PERFCBT = CBTENTRY<perffn_t>;
    using EXECCBT = CBTENTRY<execfn_t>;
    using QUERYCBT = CBTENTRY<queryfn_t>;
    using NOTIFYCBT = CBTENTRY<notifyfn_t>;
    struct CBTTABLE {
        PERFCBT perf;
        EXECCBT exec;
        QUERYCBT query;
        NOTIFYCBT notify;
    };

    udfcbk_t() = default;
    udfcbk_t(const udfcbk_t& o) = default;
    udfcbk_t& operator=(const udfcbk_t& o) = default;
    ~udfcbk_t() override = default;

    CBTTABLE& gettable() { return m_table; }
    const CBTTABLE& gettable() const { return m_table; }

    bool perform(xword_t code) override { return dispatch(m_table.perf, code); }
    bool notify(xword_t code, const rvalue_t& v) override { return dispatch(m_table.notify, code, v); }
    bool query(xword_t code, const lvalue_t& t) override { return dispatch(m_table.query, code, t); }
    bool execute(xword_t code, const rvalue_t& v, const lvalue_t& t) override
    {
        return dispatch(m_table.exec, code, v, t);
    }

private:
    template <class E, class... A>
    static bool dispatch(const E& entry, xword_t code, const A&... args)
    {
        union_t copy(entry.data);
        if (!entry.owner || !entry.fn)
            return false;
        try {
            return (entry.owner->*entry.fn)(code, copy, args...);
        } catch (...) {
            return false;
        }
    }

    CBTTABLE m_table;
};

} // namespace brm
