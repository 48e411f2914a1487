// podlru: lrulist_t, what the table's node cache and the page graph's page
// cache share: a list of object handles in most-recently-used order with
// an eviction cursor and a budget of assignments per operation.
//
// List entries before the cursor hold objects in use, the most recently
// used first from the head; entries after it hold free objects. Once the
// cursor reaches the tail it stays there, on the least recently used
// object, until a released object is moved behind it. Each entry's handle
// is the only holder of its object. An index from key to entry spares a
// hit the walk from the head, so that a list of thousands of objects costs
// no more per assignment than one of eight.
//
// keys_t gives, for the cached class obj_t:
//   static const pos_t& keyof(const obj_t&)     the position it holds
//   static void setkey(obj_t&, const pos_t&)   gives it a position
//   static void raise(xword_t code)            raises with the cache's stem
// and obj_t has isvalid, invalidate and getverid.
#pragma once

#include "brumel/containers/adtsdl.h"

#include <vector>

namespace brm {

// lruindex_t: from a key (a position as a card) to a list entry, by open
// addressing with linear probing: no allocation per key, and a look-up
// mostly reads one slot. Kept at most half full; it grows by doubling.
class lruindex_t {
public:
    // Room for n keys without growing.
    void reserve(size_t n)
    {
        if (2 * n > m_slots.size())
            rehash(n);
    }
    void clear()
    {
        m_slots.clear();
        m_count = 0;
        m_shift = 64;
    }
    // The entry of key, nil when none.
    pos_t find(ucard_t key) const
    {
        if (m_count == 0)
            return pos_t::nil();
        for (size_t i = home(key);; i = next(i)) {
            const slot_s& s = m_slots[i];
            if (s.at.isnil() || s.key == key)
                return s.at;
        }
    }
    // key's entry is at from now on.
    void set(ucard_t key, const pos_t& at)
    {
        reserve(m_count + 1);
        size_t i = home(key);
        for (; m_slots[i].at.isnotnil(); i = next(i)) {
            if (m_slots[i].key == key) {
                m_slots[i].at = at;
                return;
            }
        }
        m_slots[i] = slot_s{key, at};
        ++m_count;
    }
    // Drops key when its entry is at.
    void erase(ucard_t key, const pos_t& at)
    {
        if (m_count == 0)
            return;
        size_t i = home(key);
        for (; m_slots[i].key != key; i = next(i))
            if (m_slots[i].at.isnil())
                return;
        if (m_slots[i].at != at)
            return;
        // The keys after the hole that may not pass it move back into it,
        // so that no probe run is broken.
        for (size_t j = next(i);; j = next(j)) {
            const slot_s& s = m_slots[j];
            if (s.at.isnil())
                break;
            const size_t h = home(s.key);
            if (((j - h) & mask()) >= ((j - i) & mask())) {
                m_slots[i] = s;
                i = j;
            }
        }
        m_slots[i] = slot_s();
        --m_count;
    }

private:
    struct slot_s {
        ucard_t key = 0;
        pos_t at; // nil: an empty slot
    };

    size_t mask() const { return m_slots.size() - 1; }
    size_t next(size_t i) const { return (i + 1) & mask(); }
    // Fibonacci hashing: positions of one version differ in the low word
    // only, which the multiplication spreads over the top bits taken.
    size_t home(ucard_t key) const { return size_t((key * 0x9E3779B97F4A7C15ull) >> m_shift); }
    void rehash(size_t n)
    {
        size_t size = 16;
        int bits = 4;
        while (size < 2 * n) {
            size *= 2;
            ++bits;
        }
        std::vector<slot_s> old(size);
        old.swap(m_slots);
        m_shift = 64 - bits;
        m_count = 0;
        for (const slot_s& s : old)
            if (s.at.isnotnil())
                set(s.key, s.at);
    }

    std::vector<slot_s> m_slots;
    size_t m_count = 0;
    int m_shift = 64;
};

template <class obj_t, class handle_t, class keys_t>
class lrulist_t : public dlist_t {
public:
    // The budget of assignments for one operation.
    bool initassign(xword_t n)
    {
        m_budget = int32_t(n);
        return true;
    }
    xword_t getbudget() const { return xword_t(m_budget); }
    const pos_t& getcursor() const { return m_cursor; }

protected:
    lrulist_t(typeid_t handletid) : dlist_t(handletid, 1, 0, false) {}
    lrulist_t(const lrulist_t& o) = default;
    lrulist_t& operator=(const lrulist_t& o) = default;
    ~lrulist_t() override = default;

    // The object of list entry at; 0x80000017 when its handle is shared.
    obj_t& getobjat(const pos_t& at) { return ownobj(geteltref(at, 0)); }
    // The object of an entry's handle h, the same way.
    static obj_t& ownobj(handle_t& h)
    {
        if (h.getrefc() != 1)
            keys_t::raise(err::inuse);
        return h.getobjref();
    }

    // n objects made by make, each added at the head; the cursor on the head.
    template <class make_f>
    void fill(typeid_t handletid, xword_t n, make_f make)
    {
        dlist_t::operator=(dlist_t(handletid, 1, n, false));
        for (xword_t i = 0; i < n; ++i)
            addhead(make(), 0);
        m_cursor = gethead();
        m_budget = 0;
        m_taken = 0;
        m_at.clear();
        m_at.reserve(n);
    }
    void clear()
    {
        removeall();
        m_cursor = pos_t::nil();
        m_budget = 0;
        m_taken = 0;
        m_at.clear();
    }

    // The object holding key: a hit as it was (found through the index,
    // also among the free objects, which are invalid); a miss the object at
    // the cursor, evicted (evict(obj) when valid; false raises 0x80000005),
    // invalidated and given key. evict may put another object into the
    // cursor's entry (gethandleat), which is then the one given key. fresh
    // starts at the cursor. A budget of 0 raises 0x8000001E.
    template <class evict_f>
    obj_t& take(const pos_t& key, bool fresh, evict_f evict)
    {
        spend();
        // A hit is found with one look-up of its entry: the head again (a
        // walk takes the same object again and again), else the entry the
        // index names (the cursor's for fresh).
        pos_t at = fresh ? m_cursor : gethead();
        obj_t* hit = holding(at, key);
        if (hit == nullptr && !fresh) {
            at = m_at.find(key.getascard());
            hit = holding(at, key);
        }
        if (hit == nullptr) {
            at = m_cursor;
            obj_t& victim = getobjat(at);
            const ucard_t old = keys_t::keyof(victim).getascard();
            if (victim.isvalid() && !evict(victim))
                keys_t::raise(err::failed);
            // The key stays unique in the list: a stale holder (invalid,
            // left behind by a release) gives it up.
            const pos_t prior = m_at.find(key.getascard());
            if (prior.isnotnil() && prior != at && keys_t::keyof(getobjat(prior)) == key)
                keys_t::setkey(getobjat(prior), pos_t());
            obj_t& n = getobjat(at);
            n.invalidate();
            keys_t::setkey(n, key);
            m_at.erase(old, at);
            m_at.set(key.getascard(), at);
            hit = &n;
        }
        return taken(at, *hit);
    }
    // take (key, false) when the head holds key, without the index; null,
    // nothing spent, when it does not.
    obj_t* takehead(const pos_t& key)
    {
        const pos_t at = gethead();
        obj_t* hit = holding(at, key);
        if (hit == nullptr)
            return nullptr;
        spend();
        return &taken(at, *hit);
    }
    // Whether take (key, fresh) would evict a valid object.
    bool wouldevict(const pos_t& key, bool fresh)
    {
        return !(!fresh && isathead(key)) && holderof(key, fresh).isnil() && getobjat(m_cursor).isvalid();
    }
    // Whether the head, the object taken last, holds key: a walk takes the
    // same object again and again.
    bool isathead(const pos_t& key)
    {
        return !isempty() && holds(gethead(), key);
    }
    // One more object, added at the tail as the next to be taken.
    void grow(const handle_t& h)
    {
        m_cursor = addtail(h, 0);
        m_at.reserve(getcount());
    }

    // Drops the least recently used entry, the tail (the cursor's, or a
    // free object behind it), its object evicted first when valid
    // (evict(obj); false raises 0x80000005).
    template <class evict_f>
    void droptail(evict_f evict)
    {
        const pos_t at = gettail();
        obj_t& n = getobjat(at);
        if (n.isvalid() && !evict(n))
            keys_t::raise(err::failed);
        m_at.erase(keys_t::keyof(n).getascard(), at);
        if (at == m_cursor)
            m_cursor = peepprev(at, true);
        removetail();
        if (m_cursor.isnil())
            m_cursor = gettail();
    }

    // Walks the objects in use up to the cursor: each valid object of the
    // version is kept (false stops the walk with false), then, with drop,
    // invalidated and moved behind the cursor. Without drop the walk stops
    // after the objects taken since the last whole walk: every take moves
    // its object to the head, and the others were kept then.
    template <class keep_f>
    bool releaseall(xword_t verid, keep_f keep, bool drop = true)
    {
        if (isempty())
            return true;
        pos_t at = gethead();
        for (xword_t left = drop ? 0xFFFFFFFFu : m_taken; left != 0; --left) {
            const pos_t next = peepnext(at, true);
            obj_t& n = getobjat(at);
            const bool iscursor = at == m_cursor;
            if (n.isvalid() && n.getverid() == verid) {
                if (!keep(n))
                    return false;
                if (drop) {
                    n.invalidate();
                    if (!iscursor)
                        movetail(at);
                }
            }
            if (iscursor || next.isnil())
                break;
            at = next;
        }
        m_taken = 0;
        return true;
    }

    // Releases the object holding key: 0x80000007 when it is not found up
    // to the cursor.
    void release(const pos_t& key)
    {
        if (isempty())
            keys_t::raise(err::bounds);
        pos_t at = gethead();
        while (keys_t::keyof(getobjat(at)) != key) {
            if (at == m_cursor)
                keys_t::raise(err::bounds);
            movenext(at, true);
        }
        if (at == m_cursor && at != gettail())
            m_cursor = peepnext(at, true);
        movetail(at);
        getobjat(at).invalidate();
    }

    // The entry holding key among those in use, nil when none.
    pos_t findinuse(const pos_t& key)
    {
        if (isempty())
            return pos_t::nil();
        for (pos_t at = gethead();; movenext(at, true)) {
            if (keys_t::keyof(getobjat(at)) == key)
                return at;
            if (at == m_cursor)
                return pos_t::nil();
        }
    }

    // The handle of list entry at, for exchanging the object it holds.
    handle_t& gethandleat(const pos_t& at) { return geteltref(at, 0); }

    // Moves entry at to the head or the tail (0x80000005 on failure).
    void movehead(const pos_t& at)
    {
        if (at != gethead() && !tohead(at))
            keys_t::raise(err::failed);
    }
    void movetail(const pos_t& at)
    {
        if (at != gettail() && !totail(at))
            keys_t::raise(err::failed);
    }

private:
    // One assignment of the budget (0x8000001E when none is left).
    void spend()
    {
        if (m_budget <= 0)
            keys_t::raise(err::noroom);
        --m_budget;
        if (m_taken != 0xFFFFFFFFu)
            ++m_taken;
    }
    // The object taken from entry at, which goes to the head; the cursor
    // passes it.
    obj_t& taken(const pos_t& at, obj_t& obj)
    {
        if (at == m_cursor)
            m_cursor = at == gettail() ? peepprev(at, true) : peepnext(at, true);
        if (m_cursor.isnil())
            m_cursor = at;
        movehead(at);
        return obj;
    }
    // The entry a take (key, fresh) hits, nil for a miss.
    pos_t holderof(const pos_t& key, bool fresh)
    {
        const pos_t at = fresh ? m_cursor : m_at.find(key.getascard());
        return holding(at, key) ? at : pos_t::nil();
    }
    // The object of entry at (nil: none) when it holds key, else null.
    obj_t* holding(const pos_t& at, const pos_t& key)
    {
        handle_t* h = holder(at, key);
        return h ? &ownobj(*h) : nullptr;
    }
    // Whether entry at (nil: none) holds key, its object only read.
    bool holds(const pos_t& at, const pos_t& key) { return holder(at, key) != nullptr; }
    // The handle of entry at (nil: none) when its object holds key, else
    // null: one look-up of the entry serves the test and the take.
    handle_t* holder(const pos_t& at, const pos_t& key)
    {
        if (at.isnil())
            return nullptr;
        handle_t& h = gethandleat(at);
        return keys_t::keyof(h.getobj()) == key ? &h : nullptr;
    }

    pos_t m_cursor;
    int32_t m_budget = 0;
    // Takes since the last whole walk of releaseall.
    xword_t m_taken = 0;
    // From each key to the entry that take last gave it; that entry's
    // object may hold another key since (a stale entry): callers check.
    lruindex_t m_at;
};

} // namespace brm
