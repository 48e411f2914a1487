// adtopa: tokens and opaque handles. A token owns one native handle of the
// operating system (a file descriptor on this platform) together with the
// object that made it and the handle's kind (its knob); only the platform
// layer makes tokens and reads their handles. A token closes its handle
// when it is destroyed and duplicates it when it is copied, so it behaves
// as a value. An opaque handle is a shared reference with an owner and a
// knob: a handle that a service gives out and later recognises.
#pragma once

#include "brumel/core/adtaim.h"
#include "brumel/core/adtref.h"

namespace brm {

// The words of a token. The thread id has a field of its own: the knob
// always tells the kind, whatever value a thread id takes.
struct tokendata_t {
    // The handle of a nil token; every descriptor is 0 or more.
    static constexpr int32_t nullhandle = -1;

    hdl_t owner = nullptr;        // the creating object, read only
    int32_t handle = nullhandle;  // the native handle
    xword_t knob = 0;             // the handle's kind (brumel/platform/osrun.h)
    xword_t thread = 0;           // a thread handle's thread id, else 0
};

// Owner of one native handle, or nil (handle null, and owner, knob and
// thread 0). Not memsetable, not serializable; no virtual table. A token
// belongs to the thread that uses its object; copies hold duplicates, which
// may go to other threads.
class token_t {
public:
    BRM_SELFDESC(tid_token, plain)

    token_t() = default;
    // Takes the words as they are: the token becomes responsible for the
    // handle, nothing is duplicated.
    explicit token_t(const tokendata_t& data) : m_data(data) {}
    token_t(const token_t& other) { duplicate(other); }
    token_t& operator=(const token_t& other);
    ~token_t() { release(); }

    // Releases, then takes the words as they are.
    void setdata(const tokendata_t& data);
    void nilify() { release(); }

    hdl_t getowner() const { return m_data.owner; }
    int32_t gethandle() const { return m_data.handle; }
    xword_t getknob() const { return m_data.knob; }
    xword_t getthread() const { return m_data.thread; }

    bool isnil() const { return m_data.handle == tokendata_t::nullhandle; }
    bool isnotnil() const { return !isnil(); }
    // 0x80000016 unless nil / when nil.
    void chkisnil() const;
    void chkisnotnil() const;

    // Handles first, then owners, then knobs, then thread ids, each as
    // unsigned numbers.
    bias_t comparewith(const token_t& other) const;
    bool operator==(const token_t& other) const { return comparewith(other).eq(); }
    bool operator!=(const token_t& other) const { return comparewith(other).ne(); }

    static const token_t& nil();
    static const token_t& sample();

private:
    // Closes the handle by its knob (nothing for a nil token) and clears
    // every word; the outcome of the close is not reported.
    void release();
    // Releases, then takes other's owner, knob and thread and a duplicate of
    // its handle; a failed duplicate leaves the handle null.
    void duplicate(const token_t& other);

    tokendata_t m_data;
};

// A shared reference with an owner and a knob; nil when its reference is.
class opaque_t : public ref_t {
public:
    BRM_SELFDESC(tid_opaque, override)

    opaque_t() = default;
    opaque_t(const ref_t& ref, hdl_t owner, xword_t knob) : ref_t(ref), m_owner(owner), m_knob(knob) {}
    opaque_t(const opaque_t&) = default;
    opaque_t& operator=(const opaque_t&) = default;
    ~opaque_t() override = default;

    static constexpr bool memsetable() { return false; }
    static constexpr bool comparable() { return true; }
    static constexpr bool serializable() { return false; }

    void setdata(const ref_t& ref, hdl_t owner, xword_t knob);
    // The reference and the knob; the owner stays.
    void sethandle(const ref_t& ref, xword_t knob);
    void setowner(hdl_t owner) { m_owner = owner; }

    ref_t gethandle() const { return ref_t(*this); }
    ref_t clone() const { return ref_t(*this); }
    hdl_t getowner() const { return m_owner; }
    xword_t getknob() const { return m_knob; }

    // 0x80000016 unless nil / when nil.
    void chkisnil() const;
    void chkisnotnil() const;

    // The references first (a result other than equal is returned as it
    // is); then the owners and the knobs as unsigned numbers.
    bias_t comparewith(const opaque_t& other) const;
    bool operator==(const opaque_t& other) const { return comparewith(other).eq(); }
    bool operator!=(const opaque_t& other) const { return comparewith(other).ne(); }

    static const opaque_t& sample();

private:
    hdl_t m_owner = nullptr;
    xword_t m_knob = 0;
};

} // namespace brm
