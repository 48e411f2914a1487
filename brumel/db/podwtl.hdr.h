// podwtl.hdr: the stored header of a page graph, the form the graph object
// writes into its header cell and reads back.
//
// Header cell, in the packet's byte order with nothing between values:
//
// | offset | width | field                                          |
// |--------|-------|------------------------------------------------|
// | 0      | 4     | nodes per page                                 |
// | 4      | 8     | spot of the version-table cell                 |
// | 12     | 4     | cache size (page objects)                      |
// | 16     | 4     | attributes: 1 autoclose, 2 autopurge           |
// | 20     | 4     | version count                                  |
// | 24     | 4     | current version number                         |
// | 28     | 4     | registration version id                        |
// | 32     | 4     | last version id handed out                     |
// | 36     | 4     | page type id                                   |
// | 40     | var   | user data, union_t form                        |
// | then   | var   | name, string_t form                            |
// | then   | var   | the graph class's extra fields                  |
//
// Version-table cell: the directory records of versions 0 to version
// count - 1 back to back (podwtd.h); the count is the header's.
#pragma once

#include "brumel/core/adtpkt.h"
#include "brumel/containers/adtstr.h"
#include "brumel/core/adtuni.h"

namespace brm {

// The create record: nodes per page (at least 1), cache pages beyond the
// least 8, a field the graph does not read, and the page type (0 for the
// plain page).
struct wattlecinfo_t {
    xword_t rank = 1;
    xword_t extrabufs = 0;
    xword_t reserved = 0;
    typeid_t pagetid = tid_none;
};

struct wtlhdr_t {
    static constexpr xword_t fixedsz = 40;
    static constexpr xword_t at_autoclose = 1;
    static constexpr xword_t at_autopurge = 2;
    // Bounds a stored or created graph keeps.
    static constexpr xword_t minbufs = 8;
    static constexpr xword_t maxbufs = 0x1000;
    static constexpr xword_t maxrank = 0x10000;

    xword_t rank = 0;
    ucard_t vtablespot = 0;
    xword_t bufct = 0;
    xword_t attr = 0;
    xword_t verct = 0;
    xword_t verno = 0;
    xword_t regverid = 0;
    xword_t lastverid = 0;
    typeid_t pagetid = tid_none;
    union_t userdata;
    string_t name;

    // Appends the header (the extra fields are the caller's).
    bool pack(packetbuf_t& pb) const;
    // The header at pos, pos advancing; bytes that run out give false and
    // change nothing.
    bool unpack(const packetbuf_t& pb, xword_t& pos);
    // Fields a graph cannot be opened with: nodes per page or cache size
    // out of their bounds, no version, the current one not below the count.
    bool isbad() const;
};

} // namespace brm
