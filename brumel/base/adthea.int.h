// adthea.int.h: the page lists that both cell heaps (heap_t in memory,
// cellar_t in a file) keep in their legends, over any entry with the words
// prev, next and nfree. leg(page) gives a page's entry; a list head is a
// page number, 0 for none.
//
// | list                     | links of a page            | ends           |
// |--------------------------|----------------------------|----------------|
// | ring of free blocks      | prev, next                 | entry 0 anchor |
// | pages of a class         | prev, next                 | 0              |
// | blocks of allocate       | next (before), nfree (after) | 0            |
#pragma once

#include "brumel/base/adtobj.h"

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
