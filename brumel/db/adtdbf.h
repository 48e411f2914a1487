// adtdbf: the write-once hashed key file. dbfile_t writes a file of keyed
// records in one phase (records stream to a temporary file, the index stays
// in memory, and closing lays out the whole file beside the old one and
// renames it over it) and afterwards reads it through one read-only mapping
// of the whole file: lookups by key within one of 16 key spaces, fetches of
// a record's key and value, and walks over a key space's index. Nothing
// read from the file is trusted: every offset and length is checked against
// the mapping before a byte is read.
//
// File format, every integer unsigned and big-endian, offsets absolute:
//
// | offset      | size       | field                                         |
// |-------------|------------|-----------------------------------------------|
// | 0           | 4          | format word, always 1                         |
// | 4           | 4096 x 8   | directory: entry n is the offset of table n   |
// | 32772       | 8          | offset of the data area (end of table 4095)   |
// | 32780       | variable   | the 4096 tables in table order, back to back  |
// | data offset | variable   | the records in insertion order, back to back  |
//
// Table n runs from its directory entry to the next one. A table entry:
//
// | offset | size | field                                               |
// |--------|------|-----------------------------------------------------|
// | 0      | 4    | hash of the record's key                            |
// | 4      | 8    | offset of the record                                |
//
// Entries are sorted by hash, then by record offset. A table that received
// no record holds one filler entry of 12 zero bytes. A record:
//
// | offset    | size | field                                            |
// |-----------|------|--------------------------------------------------|
// | 0         | 4    | key length K                                     |
// | 4         | K    | key                                              |
// | 4 + K     | 4    | value length D (8 for a number)                  |
// | 8 + K     | D    | value (a number as 8 bytes)                      |
//
// Hash of a key: h = 5381, then for each byte from the last to the first
// h = h * 33 (mod 2^32), h = h XOR byte. Table of a key: key space * 256 +
// h mod 256.
#pragma once

#include "brumel/core/adtbuf.h"
#include "brumel/io/adtfil.h"
#include "brumel/core/adtpos.h"
#include "brumel/sync/adtshm.h"

#include <vector>

namespace brm {

// A hashed key file, closed, open for writing (a writing phase) or open for
// reading (its view mapped). One thread at a time. A copy is a closed
// instance naming the same file.
//
// Cursors: a record cursor (find, findcursor) holds the absolute offset of
// the record's value in its high half and (key length, value length) in
// its low half; a walk cursor holds (key space, index of the last entry of
// its table) and (table within the key space, entry index). Nil: no record.
class dbfile_t : public filemem_t {
public:
    BRM_SELFDESC(tid_dbfile, override)

    static constexpr xword_t nspaces = 16;
    static constexpr xword_t ntags = 4096;
    static constexpr xword_t formatword = 1;
    static constexpr ucard_t dirat = 4;
    static constexpr ucard_t dataoffat = 32772;
    static constexpr ucard_t hdrsize = 32780;
    static constexpr ucard_t entrysize = 12;
    // The block of the copy from the temporary file, and the window of both
    // streams.
    static constexpr xword_t blocksize = 0x10000;

    static const dbfile_t& sample();

    dbfile_t();
    explicit dbfile_t(const file_t& f);
    dbfile_t(const dbfile_t& other);
    dbfile_t& operator=(const dbfile_t& other);
    // Unmaps a file being read; completes a file being written, and drops
    // its temporaries when that fails.
    ~dbfile_t() override;

    bias_t comparewith(const dbfile_t& other) const { return filemem_t::comparewith(other); }
    // The file's names and the new file's get private blocks.
    void detach();

    // Raises 0x8000001C while the file is open (its mapping's check, and
    // during a writing phase, whose new file is renamed to this name).
    void setfile(const file_t& f);

    bool isreadopen() const { return m_view != nullptr; }
    bool iswriteopen() const { return m_target.isopened(); }
    bool isclosed() const { return !isreadopen() && !iswriteopen(); }
    void chkisclosed() const;    // 0x8000001C
    void chkisreadopen() const;  // 0x80000015
    void chkiswriteopen() const; // 0x80000015

    // Writing. A record write that fails fails the phase: later inserts and
    // writeclose answer false and the file is left as it was.
    bool writeopen();
    bool insertd(xword_t space, const buffer_t& key, const buffer_t& value);
    bool insertd(xword_t space, const buffer_t& key, const buffer_t& value, ucard_t& offset);
    bool insertl(xword_t space, const buffer_t& key, ucard_t number);
    bool insertl(xword_t space, const buffer_t& key, ucard_t number, ucard_t& offset);
    // The new file is written beside the old one, synced and renamed over
    // it. A failure before the new file is complete keeps the phase open
    // (a later writeclose starts the new file again); any later failure, or
    // a failed phase, ends the phase with the old file in place.
    bool writeclose();

    // Reading.
    bool readopen();
    bool readclose();
    bool find(xword_t space, const buffer_t& key, pospos_t& cursor) const;
    pospos_t findcursor(ucard_t offset) const;
    bool fetchd(const pospos_t& cursor, buffer_t& value) const;
    bool fetchk(const pospos_t& cursor, buffer_t& key) const;
    bool fetchk(const pospos_t& cursor, buffer_t& key, buffer_t& value) const;
    bool fetchl(const pospos_t& cursor, ucard_t& number) const;
    // Walks: table by table, within a table in its order; filler entries
    // and entries that name no record are passed over. True when the
    // cursor landed on a record, else the cursor is nil.
    pospos_t keyfirst(xword_t space, buffer_t& key) const;
    pospos_t keylast(xword_t space, buffer_t& key) const;
    bool keynext(pospos_t& cursor, buffer_t& key) const;
    bool keyprev(pospos_t& cursor, buffer_t& key) const;

    static void calchash(const buffer_t& key, xword_t& hash);

protected:
    static xword_t getntags() { return ntags; }
    static ucard_t gethdrsize() { return hdrsize; }
    static xword_t getblkno(xword_t space, xword_t hash) { return space * 256 + hash % 256; }
    static ucard_t getblkoffset(xword_t space, xword_t hash) { return dirat + 8 * ucard_t(getblkno(space, hash)); }

    // Reads from the view: false when the bytes do not lie inside it.
    bool readword(ucard_t at, xword_t& word) const;
    bool readhash(ucard_t at, xword_t& hash) const { return readword(at, hash); }
    bool readoffset(ucard_t at, ucard_t& offset) const;
    bool readbuffer(ucard_t at, ucard_t length, buffer_t& out) const;

    // True only when the stream took all the bytes.
    static bool writeword(streak_t& s, xword_t word);
    static bool writehash(streak_t& s, xword_t hash) { return writeword(s, hash); }
    static bool writeoffset(streak_t& s, ucard_t offset);
    static bool writebuffer(streak_t& s, const buffer_t& b);
    bool writetables(streak_t& s);

    // The walk step: the first record from entry c of table b of the key
    // space on (dir 1) or back (dir -1), c 0xFFFFFFFF the table's last.
    pospos_t lookup(xword_t space, xword_t b, xword_t c, int dir, buffer_t& key) const;

    [[noreturn]] static void bailout(); // 0x80000005

private:
    struct pair_s {
        xword_t hash;
        ucard_t offset;
    };

    bool insert(xword_t space, const buffer_t& key, const buffer_t& value, ucard_t* offset);
    // The table's bounds when they lie in the file and beside their
    // neighbours.
    bool tablebounds(xword_t table, ucard_t& start, ucard_t& end) const;
    // The record at absolute offset r when it lies whole in the data area.
    bool recordat(ucard_t r, xword_t& klen, xword_t& dlen) const;
    bool cursorrecord(const pospos_t& cursor, ucard_t& value, xword_t& klen, xword_t& dlen) const;
    bool finishnew(const diskfs_t& fs);
    void endphase();
    void clearindex();

    word1_t* m_view = nullptr;
    ucard_t m_dataoff = 0;
    bool m_failed = false; // a record write failed in this phase
    streak_t m_temp;       // the records of the phase
    streak_t m_target;     // the new file beside the old one
    file_t m_fresh;        // its name
    std::vector<std::vector<pair_s>> m_tags; // ntags tables while writing
};

} // namespace brm
