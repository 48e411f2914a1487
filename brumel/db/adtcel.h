// adtcel: cellar_t, the cell heap in one disk file with an atomic commit.
// Slots are named by their spot, the 64-bit byte offset of their first byte
// in the file: requests up to 32,768 bytes get cells of a power-of-two size
// (16 bytes up), many to a page; larger ones blocks of whole pages. The file
// also carries 8,158 roots for the heap's user. A save writes the header and
// the legend to fresh pages and then switches the header spot of the boot
// record; slots live at the last switch are never written, so a crash at
// any write leaves the last commit whole (it may leak slots).
//
// Pages are 65,536 bytes; page p covers bytes p * 65,536 to p * 65,536 +
// 65,535. The file is a whole number of pages. Page 0 holds the boot record,
// big-endian, the rest of the page zero:
//
// | offset | width | value                                              |
// |--------|-------|----------------------------------------------------|
// | 0      | u32   | format number, 4                                   |
// | 4      | u32   | tag, 0 in every file made here                     |
// | 8      | u64   | 1                                                  |
// | 16     | u64   | spot of the committed header page (the switch)     |
//
// The header page, 65,525 bytes used, in the order its bosa bit 2 names
// (this system writes its own, little-endian):
//
// | offset | width       | field      | value                                  |
// |--------|-------------|------------|----------------------------------------|
// | 0      | u8          | bosa       | 1: saved by a close; 2: big-endian     |
// | 1      | u32         | cellsz     | 16                                     |
// | 5      | u32         | hdrsz      | 65,525                                 |
// | 9      | u32         | lgdsz      | 536                                    |
// | 13     | u32         | attrs      | 32 attribute bits of the user          |
// | 17     | u32         | keeppages  | 0                                      |
// | 21     | u32         | keepblock  | 0                                      |
// | 25     | u32         | rover      | free block the block search starts at  |
// | 29     | u32         | npages     | pages of the file, page 0 included     |
// | 33     | u32         | watched    | head of the watched block list         |
// | 37     | u32         | lgdcap     | legend capacity in entries             |
// | 41     | u64         | lgdspot    | spot of the legend block               |
// | 49     | u64         | hdrspot    | header page this one replaced, or 0    |
// | 57     | u64         | oldlgdspot | legend block this one replaced, or 0   |
// | 65     | u32         | nclasses   | 16                                     |
// | 69     | 8,158 x u64 | roots      | roots 0 to 8,157                       |
// | 65,333 | 16 x u32    | classpages | pages of cells of 2^c bytes, per class |
// | 65,397 | 16 x u32    | freepages  | head of the pages with a free cell     |
// | 65,461 | 16 x u32    | fullpages  | head of the full pages                 |
//
// The legend, at lgdspot, is npages entries of 134 u32 words (536 bytes),
// one per page, in the header's order; its block is ceil(lgdcap * 536 /
// 65,536) pages (9 for the first 1,024 entries):
//
// | word  | field | cell page             | block in use (first page)  | free block (first page) |
// |-------|-------|-----------------------|----------------------------|-------------------------|
// | 0     | flags | 1                     | 1, 4 (header), 8 (legend)  | 0                       |
// | 1     | cls   | class 4 to 15         | 0                          | length in pages         |
// | 2     | prev  | previous in its list  | length in pages            | previous free block     |
// | 3     | next  | next in its list      | previous watched block     | next free block         |
// | 4     | nfree | free cells            | next watched block         | -                       |
// | 5     | hint  | lowest free cell      | -                          | -                       |
// | 6-133 | inuse | 4,096-bit cell map    | 0                          | 0                       |
//
// Cell i of a page is bit (i mod 32) of inuse word 127 - i / 32, so cell 0
// lives in the last word. Entry 0 anchors the ring of free blocks, kept in
// page order with no two free blocks touching. Blocks of allocate and
// header pages form the watched list. A new file has 11 pages: the boot
// page, the legend in pages 1 to 9 and the header in page 10.
#pragma once

#include "brumel/io/adtfil.h"
#include "brumel/core/adtpkt.h"
#include "brumel/core/adtpos.h"

#include <memory>
#include <set>

namespace brm {

class heap_t;

// The header page in memory, the fields of the table above.
struct cellarhdr_t {
    word1_t bosa = 0;
    xword_t cellsz = 0, hdrsz = 0, lgdsz = 0, attrs = 0, keeppages = 0, keepblock = 0;
    xword_t rover = 0, npages = 0, watched = 0, lgdcap = 0;
    ucard_t lgdspot = 0, hdrspot = 0, oldlgdspot = 0;
    xword_t nclasses = 0;
    xword_t classpages[16] = {}, freepages[16] = {}, fullpages[16] = {};
    ucard_t roots[8158] = {};
};

// One legend entry, the words of the table above.
struct cellarleg_t {
    xword_t flags = 0, cls = 0, prev = 0, next = 0, nfree = 0, hint = 0;
    xword_t inuse[128] = {};
};

// A heap over one file. One thread uses it at a time. A writable open
// denies other writers, so one file has one writer.
class cellar_t : public streak_t {
public:
    BRM_SELFDESC(tid_cellar, override)

    static constexpr xword_t pagesz = 65536;
    static constexpr xword_t cellsz = 16;
    static constexpr xword_t maxcell = 32768;
    static constexpr xword_t nroots = 8158;
    static constexpr xword_t nclasses = 16;
    static constexpr xword_t hdrsz = 65525;
    static constexpr xword_t lgdsz = 536;
    static constexpr xword_t firstcap = 1024;
    static constexpr ucard_t nilspot = ~ucard_t(0);

    static const cellar_t& sample();

    cellar_t();
    cellar_t(const diskfs_t& fs, const file_t& f, xword_t bufsize);
    cellar_t(const cellar_t& other);
    cellar_t& operator=(const cellar_t& other);
    // Closes (a failed save still drops the heap).
    ~cellar_t() override;

    xword_t getcellsz() const { return cellsz; }
    xword_t getpagesz() const { return pagesz; }
    xword_t getnroots() const { return isopened() ? nroots : 0; }
    xword_t gettag() const { return m_tag; }

    // Opening, creating, closing. A writable open denies other writers
    // whatever share says. unclean: the last save was not a close.
    bool open(bool writable, xword_t share);
    bool open(bool writable, xword_t share, bool& unclean);
    bool createopen(bool writable, xword_t share);
    bool createopen(bool writable, xword_t share, bool& unclean);
    bool close();
    // Saves, closes and deletes; the file goes even when the save fails,
    // since nothing in it is kept: true when it is gone.
    bool closetrash();
    bool clean();
    bool reload();
    // Drops every change made since the last commit and loads that commit
    // again from the open file (its pages added since are cut), so that
    // what a failed commit left in memory is neither read nor saved by a
    // later commit or the close. A load that fails closes the file.
    bool revert();
    bool isopened() const;
    void chkisopened() const;

    // Saving: flush saves when anything changed; commit also makes the
    // file's bytes durable; commitdata only the latter.
    bool flush();
    bool commit();
    bool commitdata();
    byteorder_t getinputbo() const;
    byteorder_t getoutputbo() const { return bo_little; }

    // Roots and attributes (0x80000007 beyond their range).
    ucard_t getroot(xword_t i) const;
    bool setroot(xword_t i, const ucard_t& v);
    void swaproot(xword_t i, xword_t j);
    void copyroot(xword_t i, xword_t j);
    void offsetroot(xword_t i, const int32_t& delta);
    bool getattr(xword_t n) const;
    bool setattr(xword_t n, bool on);

    // Allocation; nilspot on failure. allocate opens a closed heap
    // (createopen writable, share 0) first. A slot made since the last
    // commit is fresh: only fresh slots take data writes, and a slot that
    // is not fresh is freed only after the next commit.
    ucard_t allocate(xword_t n);
    ucard_t minallocate() { return allocate(cellsz); }
    ucard_t pallocate(xword_t n, bool whole);
    ucard_t uallocate(xword_t n, xword_t m) { return allocate(n * m); }
    ucard_t clonecate(const ucard_t& spot);
    bool deallocate(ucard_t& spot);
    bool deallocate(bool trim);
    // A slot that is not fresh always moves (when move is set).
    bool reallocate(ucard_t& spot, xword_t n, bool move);
    xword_t getsizeof(const ucard_t& spot) const;
    bool isallocd(const ucard_t& spot) const { return getsizeof(spot) != 0; }
    void chkisallocd(const ucard_t& spot) const;
    bool isfresh(const ucard_t& spot) const;
    // Slots in use: the blocks of allocate in their list's order, then the
    // cells class by class. The cursor's spot holds the page in its high
    // word and 0 (block) or the class in its low word, its offset the cell.
    // Nil at the end, or when the cursor names no page of its kind.
    ucard_t firstalloc(spoff_t& cursor) const;
    ucard_t nextalloc(spoff_t& cursor) const;

    // Data access: the position must name a slot start and an offset in
    // the slot; counts are cut to the slot's end and say what was done.
    // Writes go to fresh slots in use only.
    bool readbuffer(const spoff_t& at, buffer_t& buf, xword_t& count);
    // The count bytes at `at` in place (streak_t::viewblock): p, or p null
    // where the file is not held in memory. False: not a slot's bytes, or
    // a refused read.
    bool viewbuffer(const spoff_t& at, xword_t count, const word1_t*& p);
    bool writebuffer(const spoff_t& at, const buffer_t& buf, xword_t& count);
    bool readpacket(const spoff_t& at, packetbuf_t& packet, xword_t& count);
    bool writepacket(const spoff_t& at, const packetbuf_t& packet, xword_t& count);
    // The whole slot (offset 0 only) unpacked in the order; the packed
    // value, true only when all of it was written.
    bool readvalue(const spoff_t& at, const lvalue_t& value, byteorder_t order);
    bool writevalue(const spoff_t& at, const rvalue_t& value, byteorder_t order);
    bool readheap(const spoff_t& at, heap_t& heap, const ptroff_t& to, xword_t& count);
    bool writeheap(const spoff_t& at, const heap_t& heap, const hdloff_t& from, xword_t& count);
    xword_t filldata(const spoff_t& at, xword_t count, word1_t byte);
    bool copydata(const spoff_t& to, const spoff_t& from, xword_t count, xword_t most);
    bias_t comparedata(const spoff_t& a, const spoff_t& b, xword_t count);
    bool lock(const spoff_t& at, xword_t count, xword_t& result, bool flag);
    bool unlock(const spoff_t& at, xword_t count, xword_t& result, bool flag);

    // A stamp that changes with every change of the heap in memory (an
    // allocation, a free, a root, a data write) and with every open, unique
    // in the process: what was read from the slots still holds while it
    // stays the same. 0 when closed.
    ucard_t getstamp() const;

    // The header in memory (null when closed), for inspection.
    const cellarhdr_t* getheader() const;
    const cellarleg_t* getlegend(xword_t page) const;

protected:
    // Drops the heap and closes the file without a save.
    void abandon();

private:
    struct core_s;

    bool openheap(bool writable, xword_t share, bool create, bool& unclean);
    bool load();
    bool validate() const;
    bool initialise();
    bool save(bool closed);
    // flush; saved tells whether a save ran (and ended with its sync).
    bool flushsaved(bool& saved);
    bool settle(ucard_t h);
    void drop();
    cellarhdr_t& hdr();
    const cellarhdr_t& hdr() const;
    cellarleg_t& leg(xword_t page);
    const cellarleg_t& leg(xword_t page) const;
    auto legof()
    {
        return [this](xword_t page) -> cellarleg_t& { return leg(page); };
    }
    void touch();

    ucard_t takecell(xword_t c);
    ucard_t cellfrom(xword_t c, xword_t page, xword_t cell, spoff_t& cursor) const;
    ucard_t blockfrom(xword_t page, spoff_t& cursor) const;
    xword_t takeblock(xword_t n, bool watch);
    xword_t grow(xword_t pages);
    bool growlegend();
    bool setlength(xword_t pages);
    // The file cut or extended to bytes; nothing when the heap last read
    // or set that length itself.
    bool resizefile(ucard_t bytes);
    void claim(xword_t b, xword_t n, xword_t flags);
    void freeblock(xword_t page, bool watched, bool cut);
    bool freecell(ucard_t spot, xword_t page);
    bool freeslot(ucard_t spot);
    void movelegend(xword_t f);
    void dropoldlegend(xword_t page, xword_t len);
    void ringunlink(xword_t b);
    void ringinsertafter(xword_t pred, xword_t b);
    void listunlink(xword_t* head, xword_t page);
    void listpush(xword_t* head, xword_t page);
    void unwatch(xword_t page);
    void watch(xword_t page);
    void setrover(xword_t b);
    bool checkpos(const spoff_t& at, xword_t& count) const;
    bool checkwrite(const spoff_t& at, xword_t& count) const;
    bool readat(ucard_t pos, buffer_t& buf, xword_t count);
    bool writeat(ucard_t pos, const void* p, xword_t count);
    // n bytes at pos, a block of the kind (legend or header) the save fills
    // whole: only the 4 KiB runs that may differ from what the heap last
    // wrote there, when it knows that.
    bool writeimage(size_t kind, ucard_t pos, const word1_t* p, xword_t n);
    // Forgets what was written over bytes first to first + n - 1, but for
    // the blocks of kind keep that start at first.
    void dropimages(ucard_t first, ucard_t n, size_t keep);
    bool syncdata();

    xword_t m_tag = 0;
    std::unique_ptr<core_s> m_core;
};

} // namespace brm
