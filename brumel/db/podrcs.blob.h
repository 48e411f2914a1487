// podrcs.blob: blob_t, one file's bytes stored in a database as a table of
// byte segments. Each entry's key is a ucard_t sequence number and its data
// a buffer_t segment; the table has no fixed key or data type. A file is
// loaded as full segments and one shorter segment (empty when the length
// is a multiple of the segment size) and saved by walking the keys.
//
// The blob's own values follow the table's in its stored header, packed in
// the database's byte order with no tag or length before them:
//
// | order | value         | type     | bytes                              |
// |-------|---------------|----------|------------------------------------|
// | 1     | status        | xword_t  | 4                                  |
// | 2     | next sequence | ucard_t  | 8                                  |
// | 3     | label         | string_t | the string's form (count, width,   |
// |       |               |          | characters)                        |
//
// Transfers count the bytes they moved; a read or write that fails part
// way stops there, so a caller holds a transfer whole only when the count
// equals the source's length (a file's size, or getdatasize on a save).
#pragma once

#include "brumel/db/podtbl.h"

namespace brm {

class program_t;
class stream_t;
class token_t;

class blob_t : public table_t {
public:
    BRM_SELFDESC(tid_blob, override)

    blob_t() = default;
    blob_t(const string_t& name, const dbase_p& db) : table_t(name, db) {}
    // In a new database of its own over a new workspace file (not opened).
    blob_t(const string_t& name, const path_t& folder, const string_t& wsname, const string_t& dbname,
           const string_t& passphrase)
        : table_t(name, folder, wsname, dbname, passphrase)
    {
    }
    blob_t(const blob_t& o) = default;
    blob_t(const blob_t& o, bool autoclose, bool autopurge);
    blob_t& operator=(const blob_t& o) = default;
    // Closes or purges as the table says while the blob's type id and own
    // values are still there for its registration and header.
    ~blob_t() override { closepurge(); }

    static const blob_t& sample();

    // Header values.
    bool getstatus(xword_t mask) const { return (m_status & mask) != 0; }
    void setstatus(xword_t mask, bool on) { m_status = on ? (m_status | mask) : (m_status & ~mask); }
    const string_t& getlabel() const { return m_label; }
    void setlabel(const string_t& label) { m_label = label; }
    // The next sequence number, then one more.
    ucard_t sequence() { return m_next++; }
    xword_t getnsegments() const { return getkeycount(); }
    // The bytes of all segments together (0 when closed).
    ucard_t getdatasize();

    // Life cycle. Every create form closes first and restarts the keys.
    bool open(const tableoinfo_t& oi) { return opentable(oi); }
    bool create(const tablecinfo_t& ci);
    // A new database from dbci first (false when it fails), then the blob.
    bool create(const tablecinfo_t& ci, const tablecinfo_t& dbci);
    bool clonefrom(blob_t& source);
    bool clonecurrent(blob_t& source);
    bool copyfrom(blob_t& source, bool replace) { return copytable(source, replace); }
    bool copycurrent(blob_t& source, bool replace) { return table_t::copycurrent(source, replace); }
    bool renameto(const string_t& name) { return renametable(name); }
    // False while open; else the blob takes the name and the database.
    bool setnamedb(const string_t& name, const dbase_p& db);
    // A new blob of this blob's database and create record under a
    // temporary name, purged when its object goes.
    bool gettemp(blob_t& out);

    // Segments.
    bool insert(ucard_t key, const buffer_t& segment, bool overwrite);
    bool preinsert(ucard_t key, bool purge) { return insertkey(rvalue_t(key), purge); }
    bool replace(const pospos_t& cursor, const buffer_t& segment) { return table_t::replace(cursor, segment); }
    bool remove(ucard_t key) { return removekey(rvalue_t(key)); }
    bool removefirst(ucard_t key) { return table_t::removefirst(rvalue_t(key)); }
    bool removelast(ucard_t key) { return table_t::removelast(rvalue_t(key)); }
    bool lookup(const pospos_t& cursor, ucard_t& key, buffer_t& segment);

    // Cursors: the outputs change only when the position is not nil.
    pospos_t movefirst(ucard_t& key, buffer_t& segment);
    pospos_t movelast(ucard_t& key, buffer_t& segment);
    pospos_t movemin(ucard_t& key, buffer_t& segment);
    pospos_t movemax(ucard_t& key, buffer_t& segment);
    pospos_t movenext(pospos_t& cursor, ucard_t& key, buffer_t& segment);
    pospos_t moveprev(pospos_t& cursor, ucard_t& key, buffer_t& segment);
    pospos_t moveup(pospos_t& cursor, ucard_t& key, buffer_t& segment);
    pospos_t movedown(pospos_t& cursor, ucard_t& key, buffer_t& segment);
    pospos_t findfirst(ucard_t key, buffer_t& segment);
    pospos_t findlast(ucard_t key, buffer_t& segment);
    pospos_t findnext(pospos_t& cursor, buffer_t& segment);
    pospos_t findprev(pospos_t& cursor, buffer_t& segment);
    // The n-th largest (smallest) key; nil for n 0 or past the count.
    pospos_t movelargest(xword_t n, ucard_t& key, buffer_t& segment);
    pospos_t movesmallest(xword_t n, ucard_t& key, buffer_t& segment);
    // The largest key not above k; the smallest not below it.
    pospos_t movemaxle(ucard_t k, ucard_t& key, buffer_t& segment);
    pospos_t moveminge(ucard_t k, ucard_t& key, buffer_t& segment);

    // Transfers: the bytes moved. A load appends at most count segments of
    // segsize bytes under the next sequence numbers; a save writes the
    // segments in key order (descending when reverse). A file is opened
    // for reading, or for writing from its start without being cut (so
    // it is made or emptied first). Nothing is committed here.
    ucard_t loadfrom(stream_t& stream, xword_t segsize, xword_t count);
    ucard_t loadfrom(const file_t& file, xword_t segsize, xword_t count);
    ucard_t recvfrom(program_t& program, xword_t segsize, xword_t count);
    ucard_t saveto(stream_t& stream, bool reverse);
    ucard_t saveto(const file_t& file, bool reverse);
    // Through a disk file's open handle (reads from where it stands; writes
    // from where it stands on).
    ucard_t loadfrom(const token_t& file, xword_t segsize, xword_t count);
    ucard_t saveto(const token_t& file, bool reverse);
    ucard_t sendto(program_t& program, bool reverse);

    bool packextra(packetbuf_t& pb, bool append) const override;
    bool unpackextra(const packetbuf_t& pb, xword_t& pos) override;

protected:
    void resetsequence(ucard_t next) { m_next = next; }

private:
    // A read of up to n bytes into a buffer made for it: false when it
    // fails, else n becomes the bytes read.
    using reader_t = bool (*)(void* source, buffer_t& into, xword_t& n);
    // A write of the buffer's n bytes: false when it fails, else n becomes
    // the bytes written.
    using writer_t = bool (*)(void* sink, const buffer_t& from, xword_t& n);
    ucard_t load(reader_t read, void* source, xword_t segsize, xword_t count);
    ucard_t save(writer_t write, void* sink, bool reverse);
    template <class F>
    pospos_t fetch(ucard_t& key, buffer_t& segment, F step);
    pospos_t nth(xword_t n, bool largest, ucard_t& key, buffer_t& segment);
    pospos_t nearest(ucard_t k, bool below, ucard_t& key, buffer_t& segment);

    xword_t m_status = 0;
    ucard_t m_next = 0;
    string_t m_label;
};

} // namespace brm
