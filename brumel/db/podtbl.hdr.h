// podtbl.hdr: the stored header of a persistent table and its version
// table, the forms the table object writes and reads back.
//
// Header cell, in the packet's byte order with nothing between values:
//
// | offset         | width | field                                       |
// |----------------|-------|---------------------------------------------|
// | 0              | 4     | rank                                        |
// | 4              | 8     | spot of the version-table cell              |
// | 12             | 4     | buffer count                                |
// | 16             | 8     | root position: version id x 2^32 + node     |
// | 24             | 4     | attributes in the low 24 bits; the top 8    |
// |                |       | bits the format, written as 1               |
// | 28             | 4     | version count                               |
// | 32             | 4     | current version number                      |
// | 36             | 4     | registration version id                     |
// | 40             | 4     | last version id handed out                  |
// | 44             | 4     | node type id                                |
// | 48             | 4     | key type id (format 1 only)                 |
// | 52             | 4     | data type id (format 1 only)                |
// | 56 (48 in 0)   | var   | user data, union_t form                     |
// | then           | var   | name, string_t form                         |
// | then           | var   | the table class's extra fields              |
//
// In format 0 the key and data type ids are absent and read as 0.
//
// Version-table cell: the records of directories 0 to version count - 1
// back to back in the directory record form (podtbd.h); the count is the
// header's.
#pragma once

#include "brumel/containers/adtstr.h"
#include "brumel/db/podtbd.h"

namespace brm {

struct tblhdr_t {
    static constexpr xword_t format0 = 0;
    static constexpr xword_t format1 = 1;
    static constexpr xword_t attrmask = 0x00FFFFFF;
    static constexpr xword_t fixedsz0 = 48;
    static constexpr xword_t fixedsz1 = 56;

    xword_t rank = 0;
    ucard_t vtablespot = 0;
    xword_t bufct = 0;
    ucard_t rootvnode = 0;
    // As read back: the format stays in the top 8 bits.
    xword_t attr = 0;
    xword_t verct = 0;
    xword_t verno = 0;
    xword_t regverid = 0;
    xword_t lastverid = 0;
    typeid_t nodetid = tid_none;
    typeid_t keytid = tid_none;
    typeid_t datatid = tid_none;
    union_t userdata;
    string_t name;

    static xword_t getformat(xword_t attr) { return attr >> 24; }
    // The fixed bytes of a format.
    static xword_t calchdrsize(xword_t format) { return format == format1 ? fixedsz1 : fixedsz0; }

    // Appends the header in format 1 (the extra fields are the caller's).
    bool pack(packetbuf_t& pb) const;
    // The header at pos, pos advancing; a format other than 0 and 1, or
    // bytes that run out, give false and change nothing.
    bool unpack(const packetbuf_t& pb, xword_t& pos);
    // Fields a table cannot be opened with: rank, buffer count or version
    // count out of their bounds, the current version not below the count.
    bool isbad() const;
};

// The version table: elements 0 to verct - 1 of a vector of tbldir_t.
bool packvtable(const vector_t& dirs, xword_t verct, packetbuf_t& pb);
// Reads verct records into a new vector of verct + 1 directories (bounds 0
// to verct, as the table keeps it): false when the bytes cannot hold them,
// a record does not read or the version ids do not ascend; dirs unchanged.
bool unpackvtable(vector_t& dirs, xword_t verct, const packetbuf_t& pb, xword_t& pos);

} // namespace brm
