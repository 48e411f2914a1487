// poddbs: workspace_t, one database file: a cell heap whose roots record
// the numbered databases living in it and hand out their ids.
//
// Roots of the heap (u64 each):
//
// | root        | meaning                                                  |
// |-------------|----------------------------------------------------------|
// | 0           | magic 0x0DEED1FACADE2BAD, written with roots 1 to 3 when  |
// |             | the first id is made; 0 in a file that never had one      |
// | 1           | number of ids in use                                      |
// | 2           | the next id never handed out; 10 at first                 |
// | 3           | the most recently released id not handed out again, or 0 |
// | 4           | format id of the workspace's user, 0 unless set           |
// | 5 to 9      | not used                                                  |
// | 10 to 8,157 | per id in use: the spot of its database's record; per     |
// |             | released id: the next released id of the chain, or 0      |
//
// The auth record of a database, the slot its id's root names: one packet,
// big-endian, enciphered like every packet of the database (a 32-byte cell
// holding the 20 bytes unpadded):
//
// | offset | width | value                                      |
// |--------|-------|--------------------------------------------|
// | 0      | u64   | the workspace magic 0x0DEED1FACADE2BAD      |
// | 8      | u32   | the database id                             |
// | 12     | u64   | spot of the database's table header         |
//
// A database (dbase_t) is one numbered database of a workspace: a table
// whose own B-tree is the catalogue of the tables stored in it, an auth
// record tying its id to its table header, and a cipher keyed by a pass
// phrase through which every packet of the database passes. The cipher
// restarts from its keyed state for every packet; it is obfuscation only,
// and a wrong pass phrase shows only at the auth record.
#pragma once

#include "brumel/containers/adtbuf.cph.h"
#include "brumel/db/adtcel.h"

namespace brm {

// One thread uses a workspace at a time, as its heap.
class workspace_t : public cellar_t {
public:
    BRM_SELFDESC(tid_workspace, override)

    static constexpr ucard_t magic = 0x0DEED1FACADE2BADull;
    static constexpr xword_t firstid = 10;
    static constexpr xword_t lastid = 8157;
    static constexpr xword_t maxdbases = lastid - firstid + 1;
    static constexpr xword_t noid = 0xFFFFFFFFu;

    static const workspace_t& sample();

    workspace_t() = default;
    workspace_t(const workspace_t& other) = default;
    workspace_t(const diskfs_t& fs, const file_t& f, xword_t bufsize);
    workspace_t(const path_t& folder, const string_t& name, xword_t bufsize);
    workspace_t& operator=(const workspace_t& other) = default;
    ~workspace_t() override = default;

    // A heap whose roots 1 to 3 are out of range does not open (false,
    // closed without a save).
    bool open(bool writable, xword_t share);
    // fresh: no id was ever made in the file.
    bool createopen(bool writable, xword_t share, bool& fresh);
    // Opens the heap, then true only for a valid id of a file with ids.
    bool opendbaseid(xword_t id, bool writable, xword_t share);

    // The next id (a released one first), noid when all are in use.
    xword_t createdbaseid();
    // Takes the id back and sets it to 0; an id that is not valid or is
    // released already is left alone.
    void releasedbaseid(xword_t& id);
    bool isvalid(xword_t id) const;
    // 0x80000007 unless isvalid.
    void chkisvalid(xword_t id) const;

    xword_t getndbases() const;
    static xword_t getzdbaseid() { return firstid; }
    static ucard_t getmagic() { return magic; }
    ucard_t getformatid() const;
    void setformatid(const ucard_t& id);
    ucard_t getlocation(xword_t id) const;
    void setlocation(xword_t id, const ucard_t& spot);
    bool deallocateall(bool trim) { return deallocate(trim); }

private:
    bool hasmagic() const { return getroot(0) == magic; }
    // Roots 1 to 3 describe a possible set of ids.
    bool rootsinrange() const;
    bool isreleased(xword_t id) const;
    bool refuse();
};

// The auth record in memory; it ties a database id to its table header.
struct dbauth_t {
    static constexpr xword_t packetsz = 20;

    ucard_t magic = workspace_t::magic;
    xword_t id = 0;
    ucard_t spot = 0;

    // The record's 20 bytes, replacing what pb held; pb becomes big-endian.
    bool pack(packetbuf_t& pb) const;
    // The first 20 bytes of pb read big-endian, whatever pb's order (a
    // whole cell may follow them); false when they are not there.
    bool unpack(const packetbuf_t& pb);
    // The magic is the workspace's and the id the one asked for.
    bool istied(xword_t dbaseid) const { return magic == workspace_t::magic && id == dbaseid; }
};

} // namespace brm
