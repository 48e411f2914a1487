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

#include <unordered_map>

namespace brm {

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
        if (m_budget <= 0)
            keys_t::raise(err::noroom);
        --m_budget;
        if (m_taken != 0xFFFFFFFFu)
            ++m_taken;
        // A hit is found with one look-up of its entry: the head again (a
        // walk takes the same object again and again), else the entry the
        // index names (the cursor's for fresh).
        pos_t at = fresh ? m_cursor : gethead();
        obj_t* hit = nullptr;
        if (at.isnotnil()) {
            handle_t& h = gethandleat(at);
            if (keys_t::keyof(h.getobj()) == key)
                hit = &ownobj(h);
        }
        if (hit == nullptr && !fresh) {
            at = indexed(key);
            if (at.isnotnil()) {
                handle_t& h = gethandleat(at);
                if (keys_t::keyof(h.getobj()) == key)
                    hit = &ownobj(h);
            }
        }
        if (hit == nullptr) {
            at = m_cursor;
            const ucard_t old = keys_t::keyof(getobjat(at)).getascard();
            if (getobjat(at).isvalid() && !evict(getobjat(at)))
                keys_t::raise(err::failed);
            // The key stays unique in the list: a stale holder (invalid,
            // left behind by a release) gives it up.
            const pos_t prior = indexed(key);
            if (prior.isnotnil() && prior != at && keys_t::keyof(getobjat(prior)) == key)
                keys_t::setkey(getobjat(prior), pos_t());
            obj_t& n = getobjat(at);
            n.invalidate();
            keys_t::setkey(n, key);
            const auto it = m_at.find(old);
            if (it != m_at.end() && it->second == at)
                m_at.erase(it);
            m_at[key.getascard()] = at;
            hit = &n;
        }
        if (at == m_cursor)
            m_cursor = at == gettail() ? peepprev(at, true) : peepnext(at, true);
        if (m_cursor.isnil())
            m_cursor = at;
        movehead(at);
        return *hit;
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
        return !isempty() && keys_t::keyof(gethandleat(gethead()).getobj()) == key;
    }
    // One more object, added at the tail as the next to be taken.
    void grow(const handle_t& h)
    {
        m_cursor = addtail(h, 0);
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
        const auto it = m_at.find(keys_t::keyof(n).getascard());
        if (it != m_at.end() && it->second == at)
            m_at.erase(it);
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
    // The entry a take (key, fresh) hits, nil for a miss.
    pos_t holderof(const pos_t& key, bool fresh)
    {
        const pos_t at = fresh ? m_cursor : indexed(key);
        return at.isnotnil() && keys_t::keyof(getobjat(at)) == key ? at : pos_t::nil();
    }
    // The entry that take last gave key, nil when none; its object may
    // hold another key since (a stale entry), which the caller checks.
    pos_t indexed(const pos_t& key) const
    {
        const auto it = m_at.find(key.getascard());
        return it == m_at.end() ? pos_t::nil() : it->second;
    }

    pos_t m_cursor;
    int32_t m_budget = 0;
    // Takes since the last whole walk of releaseall.
    xword_t m_taken = 0;
    std::unordered_map<ucard_t, pos_t> m_at;
};

} // namespace brm
