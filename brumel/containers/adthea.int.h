// adthea.int.h: the page lists that both cell heaps (heap_t in memory,
// cellar_t in a file) keep in their legends, over any entry with the words
// prev, next, nfree and cls, and the block search and the freeing with
// merges over their ring of free blocks. leg(page) gives a page's entry; a
// list head is a page number, 0 for none.
//
// | list                     | links of a page            | ends           |
// |--------------------------|----------------------------|----------------|
// | ring of free blocks      | prev, next                 | entry 0 anchor |
// | pages of a class         | prev, next                 | 0              |
// | blocks of allocate       | next (before), nfree (after) | 0            |
#pragma once

#include "brumel/core/adtobj.h"

namespace brm::detail {
#pragma GCC visibility push(hidden)

template <typename Leg>
void ringunlink(Leg&& leg, xword_t b)
{
    auto& e = leg(b);
    leg(e.prev).next = e.next;
    leg(e.next).prev = e.prev;
}

template <typename Leg>
void ringinsertafter(Leg&& leg, xword_t pred, xword_t b)
{
    auto& p = leg(pred);
    auto& e = leg(b);
    e.prev = pred;
    e.next = p.next;
    leg(p.next).prev = b;
    p.next = b;
}

// The rover once block b leaves the ring: its predecessor, or its
// successor when that is the anchor.
template <typename Leg>
xword_t roverafter(Leg&& leg, xword_t b)
{
    const auto& e = leg(b);
    return e.prev != 0 ? e.prev : e.next;
}

// Takes the first n pages of the free block b (n at most its length) out
// of the ring: the rest, if any, takes b's place and becomes the rover.
template <typename Leg>
void takefront(Leg&& leg, xword_t& rover, xword_t b, xword_t n)
{
    const xword_t m = leg(b).cls;
    if (m == n) {
        rover = roverafter(leg, b);
        ringunlink(leg, b);
        return;
    }
    auto& r = leg(b + n);
    r.flags = 0;
    r.cls = m - n;
    ringinsertafter(leg, leg(b).prev, b + n);
    ringunlink(leg, b);
    rover = b + n;
}

// The block that a take of n pages uses: the first free block of at least
// n pages, going round the ring from the rover; else the last free block,
// when it ends the area at npages and the growth stays within the legend's
// capacity lgdcap and grow(extra) adds the pages after it (it then spans n
// pages). 0 for none. A walk longer than npages steps is a broken ring:
// raises 0x80000007.
template <typename Leg, typename Grow>
xword_t ringfit(Leg&& leg, xword_t rover, xword_t n, xword_t npages, xword_t lgdcap, Grow&& grow)
{
    if (rover == 0)
        return 0;
    xword_t b = rover;
    xword_t steps = 0;
    do {
        if (b != 0 && leg(b).cls >= n)
            return b;
        b = leg(b).next;
        if (++steps > npages)
            BRM_RAISE(err::bounds);
    } while (b != rover);
    const xword_t last = leg(0).prev;
    const xword_t len = last ? leg(last).cls : 0;
    if (last != 0 && last + len == npages && npages + (n - len) <= lgdcap && grow(n - len)) {
        leg(last).cls = n;
        return last;
    }
    return 0;
}

// Puts the freed block page (its entries cleared, cls its length) into the
// ring in address order and merges it with the free blocks just below and
// above it; retire(p) clears the entry of a block start that a merge took
// in. The merged block becomes the rover and is returned. A walk longer
// than npages steps raises 0x80000007.
template <typename Leg, typename Retire>
xword_t ringfree(Leg&& leg, xword_t& rover, xword_t page, xword_t npages, Retire&& retire)
{
    // The predecessor in the ring: the last free block below page.
    xword_t pred = rover;
    xword_t steps = 0;
    if (rover != 0 && rover < page) {
        while (leg(pred).next != 0 && leg(pred).next < page) {
            pred = leg(pred).next;
            if (++steps > npages)
                BRM_RAISE(err::bounds);
        }
    } else {
        pred = leg(0).prev;
        while (pred != 0 && pred > page) {
            pred = leg(pred).prev;
            if (++steps > npages)
                BRM_RAISE(err::bounds);
        }
    }
    xword_t f = page;
    ringinsertafter(leg, pred, page);
    if (pred != 0 && pred + leg(pred).cls == page) {
        leg(pred).cls += leg(page).cls;
        ringunlink(leg, page);
        retire(page);
        f = pred;
    }
    const xword_t after = leg(f).next;
    if (after != 0 && f + leg(f).cls == after) {
        leg(f).cls += leg(after).cls;
        ringunlink(leg, after);
        retire(after);
    }
    rover = f;
    return f;
}

template <typename Leg>
void listunlink(Leg&& leg, xword_t& head, xword_t page)
{
    auto& e = leg(page);
    if (e.prev == 0)
        head = e.next;
    else
        leg(e.prev).next = e.next;
    if (e.next != 0)
        leg(e.next).prev = e.prev;
    e.prev = e.next = 0;
}

template <typename Leg>
void listpush(Leg&& leg, xword_t& head, xword_t page)
{
    auto& e = leg(page);
    e.prev = 0;
    e.next = head;
    if (head != 0)
        leg(head).prev = page;
    head = page;
}

template <typename Leg>
void blockunlink(Leg&& leg, xword_t& head, xword_t page)
{
    auto& e = leg(page);
    const xword_t before = e.next;
    const xword_t after = e.nfree;
    if (before == 0)
        head = after;
    else
        leg(before).nfree = after;
    if (after != 0)
        leg(after).next = before;
    e.next = e.nfree = 0;
}

template <typename Leg>
void blockpush(Leg&& leg, xword_t& head, xword_t page)
{
    auto& e = leg(page);
    e.next = 0;
    e.nfree = head;
    if (head != 0)
        leg(head).next = page;
    head = page;
}

#pragma GCC visibility pop
} // namespace brm::detail
