// podtbn.rec: the three plain records of a persistent table: the create
// record (tablecinfo_t), the open record (tableoinfo_t) and the statistics
// of one table version (tableinfo_t). Each travels as a tuple_t whose
// element types are fixed, in field order:
//
// | record       | elements                                               |
// |--------------|--------------------------------------------------------|
// | tableinfo_t  | ten xword_t (the counters), then dateline_t            |
// | tableoinfo_t | ucard_t dbaseid, xword_t bufct, xword_t sharemode,      |
// |              | bool1_t writable                                       |
// | tablecinfo_t | xword_t extrarank, xword_t extrabufs, xword_t sharemode,|
// |              | typeid_t nodetid, xword_t sortorder, xword_t seqorder   |
#pragma once

#include "brumel/text/adtdte.h"
#include "brumel/core/adttup.h"

namespace brm {

// How a table is made. The node rank is extrarank + 7, the cache holds
// extrabufs + 8 buffers; nodetid 0 names the plain table node.
struct tablecinfo_t {
    static constexpr xword_t minrank = 7;
    static constexpr xword_t minbufs = 8;
    // The largest rank and buffer count a table is made or opened with: the
    // gather buffer holds three times the rank, and every buffer is a node
    // object made at each opening.
    static constexpr xword_t maxrank = 0x10000;
    static constexpr xword_t maxbufs = 0x1000;

    xword_t extrarank = 0;
    xword_t extrabufs = 0;
    xword_t sharemode = 0;
    typeid_t nodetid = tid_none;
    xword_t sortorder = 1;
    xword_t seqorder = 0;

    tuple_t totuple() const;
    // Element types must match exactly, else false and nothing changes. The
    // orders are taken only when both are 0, 1 or 2; otherwise false, the
    // orders keep their values and the first four fields the new ones.
    bool fromtuple(const tuple_t& t);
};

// How a table or a database is opened. bufct 0 keeps the stored buffer
// count; any other value replaces it by max(8, bufct).
struct tableoinfo_t {
    ucard_t dbaseid = 0;
    xword_t bufct = 0;
    xword_t sharemode = 0;
    bool writable = false;

    tuple_t totuple() const;
    // Element types must match exactly, else false and nothing changes.
    bool fromtuple(const tuple_t& t);
};

// Counters and dates of one table version.
struct tableinfo_t {
    static constexpr xword_t ncounters = 10;

    xword_t depth = 0;
    xword_t maxdepth = 0;
    xword_t nodesadded = 0;
    xword_t nodesremoved = 0;
    xword_t keysadded = 0;
    xword_t keysremoved = 0;
    xword_t dataupdates = 0;
    xword_t datacount = 0;
    xword_t nodereads = 0;
    xword_t nodewrites = 0;
    dateline_t dateline;

    // The counters in field order, for the forms that list them.
    static constexpr xword_t tableinfo_t::*counters[ncounters] = {
        &tableinfo_t::depth,      &tableinfo_t::maxdepth,    &tableinfo_t::nodesadded,
        &tableinfo_t::nodesremoved, &tableinfo_t::keysadded, &tableinfo_t::keysremoved,
        &tableinfo_t::dataupdates, &tableinfo_t::datacount,  &tableinfo_t::nodereads,
        &tableinfo_t::nodewrites};
    xword_t getkeycount() const { return keysadded - keysremoved; }
    // Counters 0; created now, accessed and modified the earliest date.
    void initstats();

    tuple_t totuple() const;
    // Element types must match exactly, else false and nothing changes.
    bool fromtuple(const tuple_t& t);
};

} // namespace brm
