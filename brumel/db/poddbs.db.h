// poddbs.db: dbase_t, one numbered database inside a workspace. It is a
// table (podtbl.h) whose entries are the registrations of the tables stored
// in it: object id (type id, then name) to the spot of the table's header.
// Its auth record (poddbs.h) lies in a cell of its own named by the root of
// its id; it is always written to a new cell.
//
// Cells that a committed structure may still name are handed to the heap
// only when the database's catalogue, header and auth record have been
// written; the heap frees them after its next switch.
#pragma once

#include "brumel/db/poddbs.h"
#include "brumel/db/podtbl.h"

namespace brm {

class dbase_t : public table_t {
public:
    BRM_SELFDESC(tid_dbase, override)

    static const dbase_t& sample();

    dbase_t();
    dbase_t(const workspace_p& ws, const string_t& name, const string_t& passphrase);
    // Over a new workspace bound to file in folder, not yet opened.
    dbase_t(const path_t& folder, const string_t& file, const string_t& name, const string_t& passphrase);
    dbase_t(const dbase_t& o) = default;
    dbase_t& operator=(const dbase_t& o) = default;
    // Closes or purges as its table (autoclose, autopurge).
    ~dbase_t() override;
    void detach();

    // No workspace first; then by workspace, then by id.
    bias_t comparewith(const dbase_t& o) const;

    bool haslivedb() const override;
    const dbase_t& getdbsref() const override { return *this; }
    dbase_t& getdbs() override { return *this; }
    void close() override;
    void purge() override;
    bool findspot(const tableoinfo_t& oi, ucard_t& spot) override;
    bool docommit() override;
    void deregist() override {}
    void regist(const ucard_t& spot) override;
    bool reregist(const string_t&) override { return true; }

    // Opens the database whose id is oi's dbaseid.
    bool open(const tableoinfo_t& oi);
    // A new database in the workspace: its id, or workspace_t::noid.
    xword_t createdbase(const tablecinfo_t& ci);
    xword_t clonedbase(dbase_t& from);
    xword_t clonecurrent(dbase_t& from);
    bool copydbase(dbase_t& to, bool replace);
    bool copycurrent(dbase_t& to, bool replace);
    // A dbaseid with any of its high 32 bits set.
    static bool isbadoi(const tableoinfo_t& oi) { return (oi.dbaseid >> 32) != 0; }
    xword_t getdbaseid() const { return m_id; }
    const workspace_p& getworkspace() const { return m_ws; }
    // The workspace is there, and writable when asked.
    bool hasworkspace(bool writable) const;

    const string_t& getcryptokey() const { return m_cipher.getseed(); }
    // 0x80000001 while open.
    void setcryptokey(const string_t& passphrase);

    // Space and packets for every table of the database.
    ucard_t minallocate();
    ucard_t allocate(xword_t n);
    bool deallocate(ucard_t& spot);
    ucard_t clonecate(const ucard_t& spot);
    bool reallocate(ucard_t& spot, xword_t n, bool move);
    xword_t getsizeof(const ucard_t& spot) const;
    // The workspace's change stamp (cellar_t::getstamp); 0 without one.
    ucard_t getstamp() const;
    bool isfresh(const ucard_t& spot) const;
    // The size of the slot an allocation of n bytes gets.
    static xword_t roomfor(xword_t n);
    // Deciphered in place after the read.
    bool readpacket(const spoff_t& at, packetbuf_t& packet, xword_t& count);
    // The count bytes at `at` in place, where the workspace's file is held
    // in memory and the database is not enciphered: p, readable until the
    // workspace's next operation; else p null. False: the read failed.
    bool viewpacket(const spoff_t& at, xword_t count, const word1_t*& p);
    // Enciphered in place, written, and emptied whatever the result.
    bool writepacket(const spoff_t& at, packetbuf_t& packet, xword_t& count);
    byteorder_t getinputbo() const;
    byteorder_t getoutputbo() const;

    // Cells a table gave up, freed once this database's catalogue, header
    // and auth record have been written.
    void handover(spotlist_t& spots);

private:
    workspace_t& ws();
    const workspace_t& ws() const;
    // A new auth record cell for the current header spot; root id names it.
    bool writeauth(const ucard_t& spot);
    // Hands every cell given up so far to the heap.
    void releasepending();
    // An id and an auth record for the table just made; without them the
    // table is purged and the result is noid.
    xword_t takeid();
    // A new database whose table is a clone of from's (all versions or the
    // current one).
    xword_t makefrom(dbase_t& from, bool all);
    // Purges every table and graph registered in the catalogue.
    void purgeregistered();

    xword_t m_id = 0;
    cipher_t m_cipher;
    workspace_p m_ws;
    spotlist_t m_pending;
};

} // namespace brm
