// adtdbf: the hashed key file (format in adtdbf.h).
#include "brumel/db/adtdbf.h"

#include "brumel/io/adtfsy.h"
#include "brumel/platform/osio.h"

#include <algorithm>

namespace brm {

namespace {

// How long a name for the new file beside the old one is sought.
constexpr xword_t freshtimeoutms = 5000;
// As a start entry for lookup this asks for the last entry of a table. Real entry numbers are
// capped one below it, so the two can't be confused.
constexpr xword_t lastentry = 0xFFFFFFFFu;

// Stores the low n bytes of v with the highest first, filling from the end: 258 in 4 bytes becomes
// 0, 0, 1, 2.
void putbe(word1_t* p, ucard_t v, int n)
{
    for (int i = n - 1; i >= 0; --i) {
        p[i] = word1_t(v & 0xFF);
        v >>= 8;
    }
}

// a + b when it does not wrap.
bool addfits(ucard_t a, ucard_t b, ucard_t& sum)
{
    // An unsigned sum wraps round instead of overflowing, and a wrapped sum is smaller than either
    // operand, which the next line tests.
    sum = a + b;
    return sum >= a;
}

} // namespace

const dbfile_t& dbfile_t::sample()
{
    static const dbfile_t f;
    return f;
}

dbfile_t::dbfile_t() : m_temp(blocksize), m_target(blocksize) {}

dbfile_t::dbfile_t(const file_t& f) : filemem_t(f), m_temp(blocksize), m_target(blocksize) {}

// Copies only which file is meant; an open phase and the records inserted in other stay with
// other.
dbfile_t::dbfile_t(const dbfile_t& other) : filemem_t(other.getfile()), m_temp(blocksize), m_target(blocksize) {}

// Ends the phase of this object first. Pending inserts are saved under the old name, since
// writeclose takes its target from the current file; if that fails they are dropped.
dbfile_t& dbfile_t::operator=(const dbfile_t& other)
{
    if (this == &other)
        return *this;
    readclose();
    if (!writeclose())
        endphase();
    filemem_t::setfile(other.getfile());
    return *this;
}

// Destroying an object in its write phase still saves what was inserted. A failure can't be
// reported from here, so callers that need the result call writeclose themselves.
dbfile_t::~dbfile_t()
{
    if (isreadopen())
        readclose();
    else if (!writeclose())
        endphase();
}

void dbfile_t::detach()
{
    file_t::detach();
    m_fresh.detach();
}

void dbfile_t::chkisclosed() const
{
    if (isreadopen())
        BRM_RAISE(err::state);
}

void dbfile_t::chkisreadopen() const
{
    if (!isreadopen())
        BRM_RAISE(err::notopen);
}

void dbfile_t::chkiswriteopen() const
{
    if (!iswriteopen())
        BRM_RAISE(err::notopen);
}

// Refused during a write phase because writeclose reads the path and name again to place the new
// file; a change in between would send the records to another file.
void dbfile_t::setfile(const file_t& f)
{
    if (iswriteopen())
        BRM_RAISE(err::state);
    filemem_t::setfile(f);
}

void dbfile_t::bailout() { BRM_RAISE(err::failed); }

// Runs from the last byte to the first, modulo 2^32. An empty key gives 5381; the single byte 97
// gives 5381 * 33 = 177,573, xor 97 = 177,604. The result is stored in the tables and searched for
// by find, so any change here makes existing files unreadable by key.
void dbfile_t::calchash(const buffer_t& key, xword_t& hash)
{
    xword_t h = 5381;
    const xword_t n = key.getsize();
    const word1_t* p = n ? key.getaddr() : nullptr;
    for (xword_t i = n; i-- > 0;)
        h = (h * 33) ^ p[i];
    hash = h;
}

// ---- writing

void dbfile_t::clearindex()
{
    m_tags.clear();
    m_dataoff = 0;
    m_failed = false;
}

void dbfile_t::endphase()
{
    m_temp.closetrash();
    m_target.closetrash();
    clearindex();
}

// Starts a write phase with two files: m_temp collects the records, m_target becomes the new file.
// Creating m_target here makes a folder that can't take it fail before the first insert. The
// existing file isn't touched until finishnew renames over it. Calling this again in an open phase
// keeps what was inserted.
bool dbfile_t::writeopen()
{
    if (iswriteopen())
        return true;
    if (isreadopen())
        return false;
    const diskfs_t fs(getpath());
    if (!fs.hasname() || getname().isempty() || !m_temp.createtempfile())
        return false;
    m_fresh = getfile();
    if (!m_target.createuniqfile(freshtimeoutms, getname() + string_t(strhdl_t(".", 1, 0)), m_fresh)) {
        m_temp.closetrash();
        return false;
    }
    clearindex();
    m_tags.resize(ntags);
    return true;
}

// Appends one record to m_temp and notes its hash and offset in memory. A record is key length,
// key, value length, value, with lengths as 4 big-endian bytes: a 3-byte key and 5-byte value take
// 16 bytes, the value length at 7 and the value at 11. Keys aren't checked for duplicates; each
// insert adds a record.
bool dbfile_t::insert(xword_t space, const buffer_t& key, const buffer_t& value, ucard_t* offset)
{
    if (!iswriteopen() || m_failed || space >= nspaces)
        return false;
    const xword_t k = key.getsize();
    const xword_t d = value.getsize();
    // The sum is taken in 64 bits, as the 32-bit size of rec below would wrap.
    if (ucard_t(k) + d + 8 > 0xFFFFFFFFu)
        return false;
    buffer_t rec(k + d + 8);
    word1_t* p = rec.getptr();
    putbe(p, k, 4);
    if (k)
        buffer_t::copymem(p + 4, key.getaddr(), k);
    putbe(p + 4 + k, d, 4);
    if (d)
        buffer_t::copymem(p + 8 + k, value.getaddr(), d);
    if (!writebuffer(m_temp, rec)) {
        // Part of the record may have reached m_temp, so m_dataoff no longer matches its end. The
        // flag refuses further inserts and makes writeclose discard the phase.
        m_failed = true;
        return false;
    }
    xword_t hash = 0;
    calchash(key, hash);
    std::vector<pair_s>& tag = m_tags[getblkno(space, hash)];
    if (tag.empty())
        tag.reserve(10);
    tag.push_back({hash, m_dataoff});
    // Counted from the first record, not from the start of the file, because the size of the
    // tables isn't known yet. findcursor takes this form.
    if (offset)
        *offset = m_dataoff;
    m_dataoff += ucard_t(k) + d + 8;
    return true;
}

bool dbfile_t::insertd(xword_t space, const buffer_t& key, const buffer_t& value)
{
    return insert(space, key, value, nullptr);
}

bool dbfile_t::insertd(xword_t space, const buffer_t& key, const buffer_t& value, ucard_t& offset)
{
    return insert(space, key, value, &offset);
}

// The number is stored as an ordinary 8-byte big-endian value, which fetchl reads back.
bool dbfile_t::insertl(xword_t space, const buffer_t& key, ucard_t number)
{
    word1_t bytes[8];
    putbe(bytes, number, 8);
    return insert(space, key, buffer_t(bytes, 8), nullptr);
}

bool dbfile_t::insertl(xword_t space, const buffer_t& key, ucard_t number, ucard_t& offset)
{
    word1_t bytes[8];
    putbe(bytes, number, 8);
    return insert(space, key, buffer_t(bytes, 8), &offset);
}

bool dbfile_t::writeword(streak_t& s, xword_t word)
{
    word1_t bytes[4];
    putbe(bytes, word, 4);
    return writebuffer(s, buffer_t(bytes, 4));
}

bool dbfile_t::writeoffset(streak_t& s, ucard_t offset)
{
    word1_t bytes[8];
    putbe(bytes, offset, 8);
    return writebuffer(s, buffer_t(bytes, 8));
}

// A short write counts as a failure: writeblk gets the wanted count in n and leaves there what it
// wrote.
bool dbfile_t::writebuffer(streak_t& s, const buffer_t& b)
{
    const ucard_t want = b.getsize();
    if (want == 0)
        return true;
    ucard_t n = want;
    return s.writeblk(b, n) && n == want;
}

// Writes what precedes the records: format word, start of each table, start of the data, then the
// tables. The first loop only computes positions, so its sizes must match what the second loop
// writes, and hdrsize must equal the bytes put out before the first table.
bool dbfile_t::writetables(streak_t& s)
{
    if (!writeword(s, formatword))
        return false;
    ucard_t running = hdrsize;
    for (const std::vector<pair_s>& tag : m_tags) {
        if (!writeoffset(s, running))
            return false;
        // An empty table still occupies one entry, the zero pair written below.
        running += entrysize * std::max<ucard_t>(tag.size(), 1);
    }
    const ucard_t data = running;
    if (!writeoffset(s, data))
        return false;
    for (std::vector<pair_s>& tag : m_tags) {
        if (tag.empty()) {
            if (!writehash(s, 0) || !writeoffset(s, 0))
                return false;
            continue;
        }
        // Offsets differ, so the order is total.
        std::sort(tag.begin(), tag.end(), [](const pair_s& a, const pair_s& b) {
            // Hash order serves the binary search in find. Equal hashes stay in insertion order,
            // so of two records with the same key find returns the one inserted first.
            return a.hash != b.hash ? a.hash < b.hash : a.offset < b.offset;
        });
        // Offsets become absolute here, so that readers can use an entry without adding the data
        // start.
        for (const pair_s& e : tag)
            if (!writehash(s, e.hash) || !writeoffset(s, data + e.offset))
                return false;
    }
    return true;
}

// The new file, complete and synced, goes in place of the old one; the
// folder's entry is synced after it.
bool dbfile_t::finishnew(const diskfs_t& fs)
{
    const token_t& tok = m_target.getterminal().getobj().gettok();
    // The contents must be durable before the rename; otherwise a crash could leave the final name
    // on a file whose bytes never reached the disk.
    if (!m_target.flush(false) || !os_syncdatafile(tok))
        return false;
    if (!m_target.close() || !fs.rename(m_fresh, getname()))
        return false;
    // Reopened only to get a token for the folder sync. A false result from here on comes after
    // the rename, so the new file is already in place.
    streak_t placed(fs, getfile(), 1, 0);
    if (!placed.open(acc_read, 0))
        return false;
    const bool synced = os_syncfolderof(placed.getterminal().getobj().gettok());
    placed.close();
    return synced;
}

bool dbfile_t::writeclose()
{
    if (!iswriteopen())
        return true;
    const diskfs_t fs(getpath());
    if (m_failed) {
        endphase();
        return false;
    }
    // Even an empty key with an empty value takes 8 bytes, so zero means no insert succeeded.
    if (m_dataoff == 0) {
        // Nothing inserted: a missing file is made empty, an existing one
        // keeps its contents.
        const bool ok = fs.doesexist(getfile()) || finishnew(fs);
        endphase();
        return ok;
    }
    // A retry after a failure starts the new file again.
    if (!m_target.rewind() || !m_target.truncate() || !writetables(m_target))
        return false;
    // The records follow the tables directly, where writetables said the data starts. A count
    // other than m_dataoff means a partial copy. Failures up to here leave the phase open, so
    // writeclose can be called again.
    if (!m_temp.flush(false) || !m_temp.rewind() || m_temp.dumpto(m_target, blocksize) != m_dataoff)
        return false;
    // Past this call m_target may be closed or renamed, so the phase ends whatever the result.
    const bool ok = finishnew(fs);
    endphase();
    return ok;
}

// ---- reading

bool dbfile_t::readopen()
{
    if (isreadopen())
        return true;
    if (iswriteopen())
        return false;
    if (!openmap(acc_read, 0, ~ucard_t(0), string_t()))
        return false;
    // Guarantees that the format word and the whole directory lie within the file.
    if (getsize() < hdrsize) {
        closemap();
        return false;
    }
    m_view = mapview(0, 0, 0);
    if (!m_view) {
        closemap();
        return false;
    }
    xword_t format = 0;
    if (!readword(0, format) || format != formatword) {
        readclose();
        return false;
    }
    return true;
}

// Harmless when nothing is open. The view goes before the map it belongs to, and a null m_view
// makes the read functions below return false.
bool dbfile_t::readclose()
{
    if (m_view)
        unmapview(m_view);
    m_view = nullptr;
    closemap();
    return true;
}

bool dbfile_t::readword(ucard_t at, xword_t& word) const
{
    // The first comparison keeps the subtraction from wrapping. With a size of 10, reading at 7
    // fails as only 3 bytes remain.
    if (!m_view || at > getsize() || getsize() - at < 4)
        return false;
    const word1_t* p = m_view + at;
    word = (xword_t(p[0]) << 24) | (xword_t(p[1]) << 16) | (xword_t(p[2]) << 8) | p[3];
    return true;
}

bool dbfile_t::readoffset(ucard_t at, ucard_t& offset) const
{
    xword_t hi = 0, lo = 0;
    // Once the first read succeeds, at + 4 is at most the file size and can't wrap.
    if (!readword(at, hi) || !readword(at + 4, lo))
        return false;
    offset = (ucard_t(hi) << 32) | lo;
    return true;
}

bool dbfile_t::readbuffer(ucard_t at, ucard_t length, buffer_t& out) const
{
    if (!m_view || at > getsize() || getsize() - at < length || length > 0xFFFFFFFFu)
        return false;
    buffer_t got(m_view + at, xword_t(length));
    out = got;
    return true;
}

// A table ends where the next one starts; for the last table the following directory slot is the
// data start. The checks keep start to end between the header and the records, so callers may
// index entries inside it.
bool dbfile_t::tablebounds(xword_t table, ucard_t& start, ucard_t& end) const
{
    ucard_t data = 0;
    return readoffset(dirat + 8 * ucard_t(table), start) && readoffset(dirat + 8 * ucard_t(table) + 8, end) &&
           readoffset(dataoffat, data) && start >= hdrsize && start <= end && end <= data && data <= getsize();
}

// Checks a record at absolute offset r and returns its lengths. Lengths come from the file, so
// each step is tested for wrapping and the end against the file size. With klen 3 and dlen 5 the
// value length is at r + 7 and the record ends at r + 16.
bool dbfile_t::recordat(ucard_t r, xword_t& klen, xword_t& dlen) const
{
    ucard_t data = 0, at = 0, end = 0;
    if (!readoffset(dataoffat, data) || data < hdrsize || r < data || !readword(r, klen))
        return false;
    if (!addfits(r + 4, klen, at) || !readword(at, dlen))
        return false;
    return addfits(at + 4, dlen, end) && end <= getsize();
}

// A cursor from find or findcursor holds the absolute offset of the value, then key and value
// length. The record start is recovered by stepping back klen + 8, and the stored lengths must
// agree with the cursor. Cursors of the key walk are laid out differently and don't belong here.
bool dbfile_t::cursorrecord(const pospos_t& cursor, ucard_t& value, xword_t& klen, xword_t& dlen) const
{
    if (!isreadopen() || cursor.isnil())
        return false;
    value = cursor.gethi().getascard();
    klen = cursor.getlo().getsegment();
    dlen = cursor.getlo().getoffset();
    xword_t k = 0, d = 0;
    const ucard_t before = ucard_t(klen) + 8;
    return value >= before && recordat(value - before, k, d) && k == klen && d == dlen;
}

bool dbfile_t::find(xword_t space, const buffer_t& key, pospos_t& cursor) const
{
    if (!isreadopen() || space >= nspaces)
        return false;
    cursor = pospos_t();
    xword_t hash = 0;
    calchash(key, hash);
    ucard_t start = 0, end = 0;
    if (!tablebounds(getblkno(space, hash), start, end))
        return false;
    const ucard_t n = (end - start) / entrysize;
    if (n == 0)
        return false;
    // The first entry whose hash is not below the key's.
    ucard_t lo = 0, hi = n;
    // Hashes 3, 7, 7, 9 searched for 7: mid 2 sets hi to 2, mid 1 sets hi to 1, mid 0 sets lo to
    // 1, the first 7.
    while (lo < hi) {
        const ucard_t mid = lo + (hi - lo) / 2;
        xword_t h = 0;
        if (!readhash(start + mid * entrysize, h))
            return false;
        if (h < hash)
            lo = mid + 1;
        else
            hi = mid;
    }
    const xword_t klen = key.getsize();
    for (ucard_t i = lo; i < n; ++i) {
        const ucard_t entry = start + i * entrysize;
        xword_t h = 0;
        ucard_t r = 0;
        // The table is sorted, so the first different hash ends the run of candidates.
        if (!readhash(entry, h) || h != hash)
            return false;
        xword_t k = 0, d = 0;
        // Skips an entry whose record doesn't check out, which includes the zero pair of an empty
        // table when the key hashes to 0.
        if (!readoffset(entry + 4, r) || !recordat(r, k, d) || k != klen)
            continue;
        if (k != 0 && buffer_t::comparemem(m_view + r + 4, key.getaddr(), k) != 0)
            continue;
        cursor = pospos_t(pos_t(r + 8 + k), pos_t(k, d));
        return true;
    }
    return false;
}

// Turns an offset reported by insert into a cursor like the one find gives. The offset must be the
// start of a record; only the lengths read there are checked.
pospos_t dbfile_t::findcursor(ucard_t offset) const
{
    ucard_t data = 0, r = 0;
    xword_t k = 0, d = 0;
    if (!isreadopen() || !readoffset(dataoffat, data) || !addfits(data, offset, r) || !recordat(r, k, d))
        return pospos_t();
    return pospos_t(pos_t(r + 8 + k), pos_t(k, d));
}

bool dbfile_t::fetchd(const pospos_t& cursor, buffer_t& value) const
{
    ucard_t at = 0;
    xword_t k = 0, d = 0;
    return cursorrecord(cursor, at, k, d) && readbuffer(at, d, value);
}

bool dbfile_t::fetchk(const pospos_t& cursor, buffer_t& key) const
{
    ucard_t at = 0;
    xword_t k = 0, d = 0;
    // Steps back from the value over its 4-byte length and the k key bytes.
    return cursorrecord(cursor, at, k, d) && readbuffer(at - 4 - k, k, key);
}

bool dbfile_t::fetchk(const pospos_t& cursor, buffer_t& key, buffer_t& value) const
{
    return fetchd(cursor, value) && fetchk(cursor, key);
}

bool dbfile_t::fetchl(const pospos_t& cursor, ucard_t& number) const
{
    ucard_t at = 0;
    xword_t k = 0, d = 0;
    return cursorrecord(cursor, at, k, d) && d == 8 && readoffset(at, number);
}

// Finds the nearest readable entry from entry c of table b on, forwards for positive dir,
// otherwise backwards, crossing into neighbouring tables of the space. The cursor holds the space
// and the table's last entry number, then b and c. Keys come in table and hash order, not sorted
// by their bytes.
pospos_t dbfile_t::lookup(xword_t space, xword_t b, xword_t c, int dir, buffer_t& key) const
{
    if (!isreadopen() || space >= nspaces || b >= 256)
        return pospos_t();
    for (;;) {
        ucard_t start = 0, end = 0;
        // A table with bad bounds counts as empty, so the walk passes over it.
        const ucard_t n = tablebounds(space * 256 + b, start, end) ? (end - start) / entrysize : 0;
        if (c == lastentry)
            c = n == 0 ? lastentry : xword_t(std::min<ucard_t>(n - 1, lastentry - 1));
        // Going back from entry 0, c - 1 wraps to lastentry, which ends the loop; going forward it
        // ends at n.
        for (; c != lastentry && c < n; c = dir > 0 ? c + 1 : c - 1) {
            const ucard_t entry = start + ucard_t(c) * entrysize;
            xword_t h = 0, k = 0, d = 0;
            ucard_t r = 0;
            if (!readhash(entry, h) || !readoffset(entry + 4, r) || (h == 0 && r == 0) || !recordat(r, k, d))
                continue;
            if (!readbuffer(r + 4, k, key))
                continue;
            return pospos_t(pos_t(space, xword_t(std::min<ucard_t>(n - 1, lastentry - 1))), pos_t(b, c));
        }
        if (dir > 0 ? b == 255 : b == 0)
            return pospos_t();
        b = dir > 0 ? b + 1 : b - 1;
        c = dir > 0 ? 0 : lastentry;
    }
}

pospos_t dbfile_t::keyfirst(xword_t space, buffer_t& key) const { return lookup(space, 0, 0, 1, key); }

pospos_t dbfile_t::keylast(xword_t space, buffer_t& key) const { return lookup(space, 255, lastentry, -1, key); }

bool dbfile_t::keynext(pospos_t& cursor, buffer_t& key) const
{
    if (cursor.isnil())
        return false;
    const xword_t space = cursor.gethi().getsegment();
    const xword_t b = cursor.getlo().getsegment();
    const xword_t c = cursor.getlo().getoffset();
    // The stored last entry number tells whether this table has more: with 3 entries it is 2, so
    // from entry 2 the walk moves to entry 0 of table b + 1. After table 255 the cursor becomes
    // nil.
    cursor = c < cursor.gethi().getoffset() ? lookup(space, b, c + 1, 1, key)
             : b < 255                      ? lookup(space, b + 1, 0, 1, key)
                                            : pospos_t();
    return cursor.isnotnil();
}

bool dbfile_t::keyprev(pospos_t& cursor, buffer_t& key) const
{
    if (cursor.isnil())
        return false;
    const xword_t space = cursor.gethi().getsegment();
    const xword_t b = cursor.getlo().getsegment();
    const xword_t c = cursor.getlo().getoffset();
    // Before entry 0 comes the last entry of the previous table, which lastentry lets lookup work
    // out.
    cursor = c != 0 ? lookup(space, b, c - 1, -1, key) : b != 0 ? lookup(space, b - 1, lastentry, -1, key) : pospos_t();
    return cursor.isnotnil();
}

} // namespace brm
