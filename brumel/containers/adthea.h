// adthea: heap_t, the cell heap over a reserved memory area. It hands out
// slots named by their 32-bit byte offset in the area, so that a slot keeps
// its name wherever the area is mapped: small requests (8 to 2,048 bytes)
// from cells of a power-of-two size, many to a page; larger ones from
// blocks of whole pages. The platform layer builds each thread's private
// heap on it. Every slot handed out reads as zeros: freed cells and blocks
// are zeroed.
//
// The area is pages of 4,096 bytes; page p covers offsets p * 4096 to
// p * 4096 + 4095. Page 0 holds the header record, 1,024 unsigned 32-bit
// words in native order:
//
// | word(s)  | field      | value                                            |
// |----------|------------|--------------------------------------------------|
// | 0        | cellsz     | 8, the smallest cell                             |
// | 1        | base       | 4,096, the offset of page 1                      |
// | 2        | lgdsz      | 88, the bytes of one legend entry                |
// | 3        | attrs      | 32 attribute bits of the heap's user             |
// | 4        | keeppages  | 0: an empty cell page goes back at once          |
// | 5        | keepblock  | 0: free pages at the end are decommitted at once |
// | 6        | maxpages   | pages of the reserved area                       |
// | 7        | npages     | pages committed and described, page 0 included   |
// | 8        | rover      | free block where the next block search starts    |
// | 9        | tainted    | first page of the list of blocks of allocate     |
// | 10       | lgdcap     | legend capacity in entries                       |
// | 11       | lgdspot    | offset of the legend                             |
// | 12       | nclasses   | 12                                               |
// | 13-24    | classpages | per class c: pages holding cells of 2^c bytes    |
// | 25-36    | freepages  | per class: first page with a free cell, or 0     |
// | 37-48    | fullpages  | per class: first full page, or 0                 |
// | 49-1023  | roots      | 975 roots of the heap's user                     |
//
// The legend has one entry per page, 22 unsigned 32-bit words (88 bytes):
//
// | word | field | cell page             | first page of a used block | first page of a free block |
// |------|-------|-----------------------|----------------------------|----------------------------|
// | 0    | flags | 1                     | 1 (8 for the legend)       | 0                          |
// | 1    | cls   | class c, 3 to 11      | 0                          | length in pages            |
// | 2    | prev  | previous in its list  | length in pages            | previous free block        |
// | 3    | next  | next in its list      | previous tainted block     | next free block            |
// | 4    | nfree | free cells            | next tainted block         | -                          |
// | 5    | hint  | index of a free cell  | -                          | -                          |
// | 6-21 | inuse | 512-bit map of cells  | 0                          | 0                          |
//
// Flag bits: 1 in use, 2 empty page kept for its class, 8 legend, 16 page
// already zeroed. Cell i of a page is bit (i mod 32) of inuse word
// 15 - i / 32. Entry 0 anchors the ring of free blocks, kept in page order
// with no two free blocks touching. A header made for size bytes takes 23
// pages (94,208 bytes): the header page and a legend of 1,024 entries in
// pages 1 to 22.
#pragma once

#include "brumel/containers/adtmem.h"
#include "brumel/core/adtpos.h"

namespace brm {

// A cell heap in memory. The area belongs to one thread at a time: a user
// that shares a heap across threads locks around every call.
class heap_t : public memory_t {
public:
    BRM_SELFDESC(tid_heap, override)

    static constexpr xword_t pagesz = 4096;
    static constexpr xword_t cellsz = 8;
    static constexpr xword_t maxcell = 2048;
    static constexpr xword_t nroots = 975;
    static constexpr xword_t nowhere = 0xFFFFFFFFu;
    // The header page and the first legend.
    static constexpr xword_t overhead = 94208;

    static const heap_t& sample();

    heap_t() = default;
    heap_t(const heap_t& other) = default;
    heap_t(xword_t size, bool sharable, bool growable);
    heap_t& operator=(const heap_t& other) = default;
    ~heap_t() override = default;

    // Reserves ceil((size + 94,208) / 4,096) pages and makes the header;
    // false for size 0, 0x8000001E raised from 0xFFFE9000 on.
    bool create(xword_t size, bool sharable, bool growable);
    bool destroy();
    // Makes the header in an empty reserved area of size bytes.
    bool initheader(xword_t size);
    bool iscreated() const { return (m_flags & made) != 0; }

    // A zeroed slot of at least n bytes; null for 0 or when no memory can
    // be committed.
    void* allocate(xword_t n);
    void* minallocate() { return allocate(cellsz); }
    void* pallocate(xword_t n, bool whole);
    void* uallocate(xword_t n, xword_t m) { return allocate(n * m); }
    // Frees the slot at p and nulls p; null is freed at once; false (p
    // kept) for anything that is not a slot in use.
    bool deallocate(void*& p);
    // Frees every slot; trim decommits the free pages at the end.
    bool deallocate(bool trim);
    // Resizes p's slot to n bytes; a slot that has to move does so only
    // when move is set, carrying min(old size, n) bytes.
    bool reallocate(void*& p, xword_t n, bool move);

    // The slot size at a slot start, else 0.
    xword_t getsize(const void* p) const;
    // True when p lies in the committed part of the area.
    bool isallocd(const void* p) const;
    // True when at names a slot start and its offset lies in the slot;
    // count is cut to the bytes from there to the slot's end.
    bool isvalid(const hdloff_t& at, xword_t& count) const;
    xword_t filldata(const ptroff_t& at, xword_t count, word1_t byte);
    xword_t copydata(const ptroff_t& to, const hdloff_t& from, xword_t count);
    bias_t comparedata(const hdloff_t& a, const hdloff_t& b, xword_t count) const;

    // 0x80000007 from 975 on.
    xword_t getroot(xword_t i) const;
    bool setroot(xword_t i, xword_t v);
    xword_t getnroots() const { return iscreated() ? nroots : 0; }
    // 0x80000007 from 32 on.
    bool getattr(xword_t n) const;
    bool setattr(xword_t n, bool on);
    xword_t getcellsz() const { return cellsz; }
    bool getextent(xword_t& bytes) const;

    void* w2p(xword_t w);
    const void* w2h(xword_t w) const;
    xword_t h2w(const void* p) const;
    // p, or 0x80000053 when it is null.
    static void* verify(void* p);

    // Zeroed room for one object of size bytes (at most 4,056) in the
    // area's own first page, before the heap's pages: an owner lays itself
    // there so that releasing the area releases it too. Null when there is
    // no area, no room, or a cloak already.
    void* cloak(xword_t size);
    // Exchanges the areas (and whether their headers are made).
    void swap(heap_t& other);

private:
    static constexpr xword_t made = 1;

    struct leg_s;
    xword_t* hdr() const;
    leg_s& leg(xword_t page) const;
    // leg as a function object, for the shared page lists.
    auto legof() const
    {
        return [this](xword_t page) -> leg_s& { return leg(page); };
    }

    xword_t takecell(xword_t c);
    xword_t takeblock(xword_t n, bool taint);
    bool grow(xword_t pages);
    bool growlegend();
    void freeblock(xword_t page, bool cut);
    bool freecell(xword_t off, xword_t page);
    void movelegend(xword_t f);
    void ringunlink(xword_t b);
    void ringinsertafter(xword_t pred, xword_t b);
    void listunlink(xword_t* head, xword_t page);
    void listpush(xword_t* head, xword_t page);
    void untaint(xword_t page);
    void setrover(xword_t b);
    void claim(xword_t b, xword_t n);
    xword_t slotsize(xword_t off) const;

    xword_t m_flags = 0;
};

} // namespace brm
