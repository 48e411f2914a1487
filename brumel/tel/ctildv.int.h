// ctildv.int: what the line device and the wave device share and keep to
// themselves: their queues, building and reading the variants their
// commands and events travel in, the reply modes of their request methods,
// and their thread procedure's frame. Not part of the public interface.
#pragma once

#include "brumel/sync/adtmqu.h"
#include "brumel/sync/adtpss.h"
#include "brumel/sync/adtthd.h"
#include "brumel/containers/adtvnt.h"

namespace brm::cti {

// Internal to libbrumel: not exported from the shared library.
#pragma GCC visibility push(hidden)

// The lock of a device's command counter and its three queues of
// variants: commands, events, hints. Held apart from the device object,
// which stays small enough for the generic slots of its descriptors.
struct queues_t {
    mutex_t lock;
    mqueue_t commands{tid_variant, string_t()};
    mqueue_t events{tid_variant, string_t()};
    mqueue_t hints{tid_variant, string_t()};

    // Steps counter under the lock into number; false when the lock cannot
    // be taken.
    bool nextnumber(ucard_t& counter, ucard_t& number)
    {
        if (!lock.awaitlock())
            return false;
        number = ++counter;
        lock.unlock();
        return true;
    }

    // Without waiting: no post of a device waits.
    static bool put(mqueue_t& q, const variant_t& v) { return q.enqueue(rvalue_t(&v, tid_variant), true); }
    static bool take(mqueue_t& q, variant_t& v, bool nowait) { return q.dequeue(lvalue_t(&v, tid_variant), nowait); }

    // A stop or pause must reach a device thread that waits on its command
    // queue: an empty variant there wakes it, and the loop passes over it.
    // now: the acknowledgement is about to be awaited.
    void wakefor(const pump_t& device, bool now)
    {
        if (now && device.isbreaking() && !device.iscurrent()) {
            const variant_t none;
            put(commands, none);
        }
    }
};

// Appends values of the types the wire tables name.
class args_t {
public:
    args_t& word(xword_t w)
    {
        m_v.appendval(rvalue_t(&w, tid_xword));
        return *this;
    }
    args_t& flag(bool b)
    {
        m_v.appendval(rvalue_t(&b, tid_bool1));
        return *this;
    }
    args_t& card(ucard_t c)
    {
        m_v.appendval(rvalue_t(&c, tid_ucard));
        return *this;
    }
    args_t& value(const rvalue_t& v)
    {
        m_v.appendval(v);
        return *this;
    }
    const variant_t& get() const { return m_v; }

private:
    variant_t m_v;
};

// Element i as T of type t, raising the variant's type error when it holds
// another type.
template <class T>
T itemat(const variant_t& v, xword_t i, typeid_t t)
{
    T x{};
    v.getvalueat(i, lvalue_t(&x, t), false);
    return x;
}

// Element i into x when it exists and holds type t.
template <class T>
bool readat(const variant_t& v, xword_t i, typeid_t t, T& x)
{
    return i < v.getcount() && v.getvalueat(i, lvalue_t(&x, t), true);
}

// The body of a request method. The reply's type picks the mode: a bool
// receives capable; otherwise nothing happens unless capable, and make
// builds the command (taking its number) for a variant reply to receive,
// or for post when the reply is a ucard, which receives the number first.
template <class Make, class Post>
bool answer(const lvalue_t& reply, bool capable, Make make, Post post)
{
    const typeid_t t = reply.gettypeid();
    if (sametype(t, tid_bool1)) {
        *static_cast<bool*>(reply.getdata()) = capable;
        return true;
    }
    if (!capable)
        return false;
    ucard_t number = 0;
    const variant_t command = make(number);
    if (t == tid_variant) {
        *static_cast<variant_t*>(reply.getdata()) = command;
        return true;
    }
    if (sametype(t, tid_ucard)) {
        *static_cast<ucard_t*>(reply.getdata()) = number;
        return post(command);
    }
    return false;
}

// The pause before a device thread runs its procedure again after an
// exception: 10 ms, doubling up to a second.
inline xword_t nextbackoff(xword_t now) { return now == 0 ? 10 : now >= 500 ? 1000 : now * 2; }

// The thread procedure of a device: the pause after a run that an
// exception ended, the start (false ends at once), the loop, and the end
// (the loop's end and the release), which also follows an exception out of
// the loop.
template <class Init, class Loop, class End>
void runprocedure(xword_t& backoff, Init init, Loop loop, End end)
{
    if (backoff != 0)
        process_t::sleep(backoff);
    try {
        if (!init())
            return;
    } catch (...) {
        backoff = nextbackoff(backoff);
        throw;
    }
    try {
        loop();
    } catch (...) {
        end();
        backoff = nextbackoff(backoff);
        throw;
    }
    end();
}

#pragma GCC visibility pop

} // namespace brm::cti
