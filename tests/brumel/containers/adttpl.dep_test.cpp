// Tests that hold the registered descriptors of the general area to the
// design's descriptor tables: every row's names, traits and base, the types
// that compare without order, the serialization stubs of values and of the
// handles that hold them, the orders that depart from the common one, walks
// over bases, casts between typed handles, and the registered set at load.
#include "brumel/brumel.h"
#include "brumel/platform/osrun.h"
#include "support/common.h"
#include "brumel/containers/adttpl_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <vector>

namespace brm {

namespace {

// A row of the design's tables: ids, names, the value and handle
// descriptors' traits, the base that the value descriptor reports.
struct designrow_s {
    // Id of the value descriptor. Its handle's id is this plus 1512, as in 33 and 1545, and the
    // stub test below relies on that distance.
    int32_t id;
    int32_t hid;
    const char* name;
    const char* hname;
    // Flags expected of the value descriptor, compared as a whole, so an extra flag fails as much
    // as a missing one.
    int traits;
    // Flags expected of the handle descriptor. In the rows below they are the value's flags
    // without trt_M and with trt_S added: rgbcol_t has trt_M | trt_C and rgbcol_p has trt_C |
    // trt_S.
    int htraits;
    // The first base id, or 0 for none. It may be a handle's id: natom_t gives 1595, which is
    // atom_p.
    int32_t base;
};

// Rows stand in registration order, not id order, so 179 follows 83, 45 follows 84 and 177 follows
// 168. The row test looks up by id, so the order doesn't affect it. A new row also changes the
// expected row count in that test.
const designrow_s designrows[] = {
    {33, 1545, "tags_t", "tags_p", 0, trt_S, 62},
    {34, 1546, "bitstr_t", "bitstr_p", trt_C | trt_S, trt_C | trt_S, 63},
    {35, 1547, "list_t", "list_p", trt_S, trt_S, 0},
    {36, 1548, "pos_t", "pos_p", trt_C | trt_S, trt_C | trt_S, 0},
    {37, 1549, "poslot_t", "poslot_p", trt_C | trt_S, trt_C | trt_S, 0},
    {38, 1550, "dlist_t", "dlist_p", trt_S, trt_S, 46},
    {39, 1551, "pool_t", "pool_p", 0, trt_S, 38},
    {40, 1552, "heap_t", "heap_p", trt_C, trt_C | trt_S, 118},
    {41, 1553, "pair_t", "pair_p", trt_C | trt_S, trt_C | trt_S, 61},
    {42, 1554, "path_t", "path_p", trt_C | trt_S, trt_C | trt_S, 68},
    {43, 1555, "file_t", "file_p", trt_C, trt_C | trt_S, 42},
    {44, 1556, "folder_t", "folder_p", trt_C, trt_C | trt_S, 43},
    {46, 1558, "slist_t", "slist_p", trt_S, trt_S, 35},
    {47, 1559, "dir_t", "dir_p", 0, trt_S, 52},
    {48, 1560, "diskfs_t", "diskfs_p", trt_C, trt_C | trt_S, 0},
    {49, 1561, "token_t", "token_p", trt_C, trt_C | trt_S, 0},
    {50, 1562, "nstring_t", "nstring_p", trt_C, trt_C | trt_S, 68},
    {51, 1563, "bias_t", "bias_p", trt_M | trt_C | trt_S, trt_C | trt_S, 0},
    {52, 1564, "tree_t", "tree_p", trt_S, trt_S, 35},
    {53, 1565, "stack_t", "stack_p", trt_S, trt_S, 46},
    {54, 1566, "drive_t", "drive_p", trt_C, trt_C | trt_S, 0},
    {55, 1567, "disk_t", "disk_p", trt_C, trt_C | trt_S, 0},
    {56, 1568, "queue_t", "queue_p", trt_S, trt_S, 46},
    {57, 1569, "deque_t", "deque_p", trt_S, trt_S, 38},
    {58, 1570, "array_t", "array_p", 0, trt_S, 0},
    {59, 1571, "union_t", "union_p", trt_C | trt_S, trt_C | trt_S, 0},
    {60, 1572, "variant_t", "variant_p", trt_S, trt_S, 62},
    {61, 1573, "tuple_t", "tuple_p", trt_C | trt_S, trt_C | trt_S, 0},
    {62, 1574, "vector_t", "vector_p", trt_C | trt_S, trt_C | trt_S, 58},
    {63, 1575, "buffer_t", "buffer_p", trt_C | trt_S, trt_C | trt_S, 0},
    {64, 1576, "matrix_t", "matrix_p", trt_S, trt_S, 58},
    {65, 1577, "lattix_t", "lattix_p", trt_S, trt_S, 58},
    {66, 1578, "triple_t", "triple_p", trt_C | trt_S, trt_C | trt_S, 61},
    {67, 1579, "filer_t", "filer_p", trt_C, trt_C | trt_S, 0},
    {68, 1580, "string_t", "string_p", trt_C | trt_S, trt_C | trt_S, 63},
    {69, 1581, "bitset_t", "bitset_p", trt_C | trt_S, trt_C | trt_S, 34},
    {70, 1582, "finger_t", "finger_p", trt_C, trt_C | trt_S, 71},
    {71, 1583, "strmbuf_t", "strmbuf_p", trt_C, trt_C | trt_S, 63},
    {72, 1584, "srchtree_t", "srchtree_p", 0, trt_S, 73},
    {73, 1585, "bintree_t", "bintree_p", trt_S, trt_S, 35},
    {74, 1586, "cache_t", "cache_p", 0, trt_S, 72},
    {75, 1587, "binset_t", "binset_p", trt_C | trt_S, trt_C | trt_S, 72},
    {76, 1588, "property_t", "property_p", trt_C | trt_S, trt_C | trt_S, 42},
    {77, 1589, "environ_t", "environ_p", trt_C | trt_S, trt_C | trt_S, 76},
    {78, 1590, "profile_t", "profile_p", trt_S, trt_S, 52},
    {79, 1591, "stdio_t", "stdio_p", 0, trt_S, 0},
    {80, 1592, "streak_t", "streak_p", trt_C, trt_C | trt_S, 67},
    {81, 1593, "poolbuf_t", "poolbuf_p", trt_C, trt_C | trt_S, 63},
    {82, 1594, "thread_t", "thread_p", trt_C, trt_C | trt_S, 0},
    {83, 1595, "atom_t", "atom_p", trt_C, trt_C | trt_S, 0},
    {179, 1691, "spinlock_t", "spinlock_p", trt_C, trt_C | trt_S, 107},
    {84, 1596, "basiclock_t", "basiclock_p", trt_C, trt_C | trt_S, 83},
    {45, 1557, "shmlock_t", "shmlock_p", trt_C, trt_C | trt_S, 159},
    {85, 1597, "mutex_t", "mutex_p", 0, trt_S, 84},
    {86, 1598, "guard_t", "guard_p", 0, trt_S, 84},
    {87, 1599, "cond_t", "cond_p", 0, trt_S, 84},
    {88, 1600, "gate_t", "gate_p", 0, trt_S, 84},
    {89, 1601, "barr_t", "barr_p", 0, trt_S, 87},
    {90, 1602, "date_t", "date_p", trt_C | trt_S, trt_C | trt_S, 0},
    {91, 1603, "sema_t", "sema_p", 0, trt_S, 88},
    {92, 1604, "period_t", "period_p", trt_C | trt_S, trt_C | trt_S, 0},
    {93, 1605, "schedule_t", "schedule_p", 0, trt_S, 0},
    {94, 1606, "watch_t", "watch_p", trt_C, trt_C | trt_S, 84},
    {95, 1607, "ref_t", "ref_p", trt_C | trt_S, trt_C | trt_S, 0},
    {96, 1608, "natom_t", "natom_p", trt_C, trt_C | trt_S, 1595},
    {97, 1609, "nmutex_t", "nmutex_p", trt_C, trt_C | trt_S, 1597},
    {98, 1610, "nguard_t", "nguard_p", trt_C, trt_C | trt_S, 1598},
    {99, 1611, "ncond_t", "ncond_p", trt_C, trt_C | trt_S, 1599},
    {100, 1612, "ngate_t", "ngate_p", trt_C, trt_C | trt_S, 1600},
    {101, 1613, "nsema_t", "nsema_p", trt_C, trt_C | trt_S, 1603},
    {102, 1614, "nbarr_t", "nbarr_p", trt_C, trt_C | trt_S, 1601},
    {103, 1615, "nwatch_t", "nwatch_p", trt_C, trt_C | trt_S, 1606},
    {104, 1616, "task_t", "task_p", 0, trt_S, 0},
    {105, 1617, "job_t", "job_p", 0, trt_S, 82},
    {106, 1618, "csect_t", "csect_p", trt_C, trt_C | trt_S, 98},
    {107, 1619, "atomval_t", "atomval_p", trt_C, trt_C | trt_S, 0},
    {108, 1620, "atomhdl_t", "atomhdl_p", trt_C, trt_C | trt_S, 0},
    {109, 1621, "dicotree_t", "dicotree_p", trt_S, trt_S, 73},
    {110, 1622, "binmap_t", "binmap_p", trt_S, trt_S, 109},
    {111, 1623, "currency_t", "currency_p", trt_C, trt_C | trt_S, 0},
    {112, 1624, "opaque_t", "opaque_p", trt_C, trt_C | trt_S, 95},
    {113, 1625, "catalog_t", "catalog_p", 0, trt_S, 110},
    {114, 1626, "spoff_t", "spoff_p", trt_C | trt_S, trt_C | trt_S, 0},
    {115, 1627, "cellar_t", "cellar_p", trt_C, trt_C | trt_S, 80},
    {116, 1628, "ptroff_t", "ptroff_p", trt_C | trt_S, trt_C | trt_S, 0},
    {117, 1629, "hdloff_t", "hdloff_p", trt_C | trt_S, trt_C | trt_S, 0},
    {118, 1630, "memory_t", "memory_p", trt_C, trt_C | trt_S, 0},
    {119, 1631, "oid_t", "oid_p", trt_C | trt_S, trt_C | trt_S, 0},
    {120, 1632, "cellbuf_t", "cellbuf_p", trt_C, trt_C | trt_S, 63},
    {121, 1633, "databuf_t", "databuf_p", trt_C, trt_C | trt_S, 63},
    {122, 1634, "packetbuf_t", "packetbuf_p", trt_C | trt_S, trt_C | trt_S, 63},
    {123, 1635, "pospos_t", "pospos_p", trt_C | trt_S, trt_C | trt_S, 0},
    {124, 1636, "cipher_t", "cipher_p", trt_C, trt_C | trt_S, 63},
    {125, 1637, "terminal_t", "terminal_p", 0, trt_S, 0},
    {126, 1638, "fileterm_t", "fileterm_p", 0, trt_S, 125},
    {127, 1639, "vduterm_t", "vduterm_p", 0, trt_S, 125},
    {128, 1640, "kbdterm_t", "kbdterm_p", 0, trt_S, 125},
    {129, 1641, "conio_t", "conio_p", 0, trt_S, 0},
    {130, 1642, "canvas_t", "canvas_p", trt_C, trt_C | trt_S, 65},
    {131, 1643, "cinevent_t", "cinevent_p", trt_M | trt_C | trt_S, trt_C | trt_S, 0},
    {132, 1644, "coutcell_t", "coutcell_p", trt_M | trt_C | trt_S, trt_C | trt_S, 0},
    {133, 1645, "rgbcol_t", "rgbcol_p", trt_M | trt_C, trt_C | trt_S, 0},
    {134, 1646, "console_t", "console_p", 0, trt_S, 129},
    {136, 1648, "keymap_t", "keymap_p", 0, trt_S, 0},
    {137, 1649, "palette_t", "palette_p", trt_M | trt_C | trt_S, trt_C | trt_S, 68},
    {138, 1650, "ttyterm_t", "ttyterm_p", 0, trt_S, 125},
    {139, 1651, "fifoterm_t", "fifoterm_p", 0, trt_S, 125},
    {140, 1652, "address_t", "address_p", 0, trt_S, 157},
    {141, 1653, "socket_t", "socket_p", 0, trt_S, 0},
    {142, 1654, "asockterm_t", "asockterm_p", 0, trt_S, 125},
    {143, 1655, "csockterm_t", "csockterm_p", 0, trt_S, 125},
    {144, 1656, "fmstate_t", "fmstate_p", trt_C | trt_S, trt_C | trt_S, 68},
    {145, 1657, "fmrule_t", "fmrule_p", trt_C | trt_S, trt_C | trt_S, 59},
    {146, 1658, "fmscript_t", "fmscript_p", trt_C | trt_S, trt_C | trt_S, 75},
    {147, 1659, "fmaction_t", "fmaction_p", trt_S, trt_S, 0},
    {148, 1660, "process_t", "process_p", 0, trt_S, 0},
    {149, 1661, "program_t", "program_p", 0, trt_S, 0},
    {150, 1662, "stream_t", "stream_p", trt_C, trt_C | trt_S, 80},
    {151, 1663, "pipeterm_t", "pipeterm_p", 0, trt_S, 125},
    {152, 1664, "callback_t", "callback_p", trt_M | trt_S, trt_S, 0},
    {153, 1665, "stdcbk_t", "stdcbk_p", trt_M | trt_S, trt_S, 152},
    {154, 1666, "mqueue_t", "mqueue_p", trt_C, trt_C | trt_S, 56},
    {155, 1667, "pump_t", "pump_p", trt_C, trt_C | trt_S, 82},
    {156, 1668, "mapnode_t", "mapnode_p", trt_C | trt_S, trt_C | trt_S, 62},
    {157, 1669, "map_t", "map_p", trt_C | trt_S, trt_C | trt_S, 62},
    {158, 1670, "shmem_t", "shmem_p", trt_C, trt_C | trt_S, 0},
    {159, 1671, "shmatom_t", "shmatom_p", trt_C, trt_C | trt_S, 158},
    {160, 1672, "shmutex_t", "shmutex_p", 0, trt_S, 45},
    {161, 1673, "shmguard_t", "shmguard_p", 0, trt_S, 45},
    {162, 1674, "shmcond_t", "shmcond_p", 0, trt_S, 45},
    {163, 1675, "shmgate_t", "shmgate_p", 0, trt_S, 45},
    {164, 1676, "shmsema_t", "shmsema_p", 0, trt_S, 163},
    {165, 1677, "shmbarr_t", "shmbarr_p", 0, trt_S, 162},
    {166, 1678, "dateline_t", "dateline_p", trt_C | trt_S, trt_C | trt_S, 0},
    {167, 1679, "service_t", "service_p", trt_C, trt_C | trt_S, 155},
    {168, 1680, "server_t", "server_p", trt_C, trt_C | trt_S, 155},
    {177, 1689, "servlet_t", "servlet_p", trt_C, trt_C | trt_S, 168},
    {169, 1681, "rpcsvc_t", "rpcsvc_p", trt_C, trt_C | trt_S, 167},
    {170, 1682, "rpcsvr_t", "rpcsvr_p", trt_C, trt_C | trt_S, 177},
    {171, 1683, "rpccli_t", "rpccli_p", 0, trt_S, 0},
    {172, 1684, "counter_t", "counter_p", trt_C | trt_S, trt_C | trt_S, 0},
    {173, 1685, "ustring_t", "ustring_p", trt_C | trt_S, trt_C | trt_S, 68},
    {174, 1686, "datestr_t", "datestr_p", trt_C, trt_C | trt_S, 68},
    {175, 1687, "strid_t", "strid_p", trt_C | trt_S, trt_C | trt_S, 0},
    {176, 1688, "strstr_t", "strstr_p", trt_C | trt_S, trt_C | trt_S, 0},
    {178, 1690, "stritem_t", "stritem_p", trt_C | trt_S, trt_C | trt_S, 0},
    {26, 1538, "config_t", "config_p", trt_C | trt_S, trt_C | trt_S, 157},
    {27, 1539, "driveinfo_t", "driveinfo_p", trt_C | trt_S, trt_C | trt_S, 0},
    {28, 1540, "dbfile_t", "dbfile_p", trt_C, trt_C | trt_S, 29},
    {29, 1541, "filemem_t", "filemem_p", trt_C, trt_C | trt_S, 43},
    {135, 1647, "rgbpair_t", "rgbpair_p", trt_M | trt_C, trt_C | trt_S, 0},
    {30, 1542, "zipper_t", "zipper_p", trt_C, trt_C | trt_S, 63},
};

// The general rows that other parts of the code base bring (the database's
// two and the remote calls): checked once they are registered.
const std::set<int32_t> elsewhere = {28, 115, 169, 170, 171};

// Rows whose values compare without order, and rows whose serialize and
// deserialize answer false.
const int32_t unordered[] = {33,  35,  38,  39,  46,  47,  52,  53,  56,  57,  58,  60,  64,  65,  72,  73,
                             74,  78,  79,  85,  86,  87,  88,  89,  91,  93,  104, 105, 109, 110, 113, 125,
                             126, 127, 128, 129, 134, 138, 139, 140, 141, 142, 143, 147, 148, 149, 151, 152,
                             153, 160, 161, 162, 163, 164, 165, 171};
// Three of these ids, 131, 132 and 137, carry trt_S in the table above although their stubs answer
// false. The stub test has a separate branch for such types. The reverse also occurs: 72 has no
// trt_S and isn't listed here.
const int32_t stubs[] = {33,  39,  40,  43,  44,  47,  48,  49,  50,  54,  55,  58,  67,  70,  71,  74,  79,  80,
                         81,  82,  83,  179, 84,  45,  85,  86,  87,  88,  89,  91,  93,  94,  96,  97,  98,  99,
                         100, 101, 102, 103, 104, 105, 106, 107, 108, 111, 112, 113, 115, 118, 120, 121, 124, 125,
                         126, 127, 128, 129, 130, 131, 132, 133, 134, 136, 137, 138, 139, 140, 141, 142, 143, 148,
                         149, 150, 151, 154, 155, 158, 159, 160, 161, 162, 163, 164, 165, 167, 168, 177, 169, 170,
                         171, 174, 28,  29,  135, 30};

// Storage for one element of any descriptor, built and destroyed by it.
struct element_s {
    // Held by reference, so the descriptor must stay registered for as long as the element lives.
    const curator_t& d;
    // Aligned for the strictest standard type, because the element type is known only at run time.
    alignas(std::max_align_t) unsigned char bytes[4096];

    explicit element_s(const curator_t& desc) : d(desc)
    {
        // The size check must come before ctorelt, which would otherwise write past the array.
        // Throwing from the constructor also means that the destructor doesn't run, so dtorelt
        // never sees bytes that hold no element.
        if (d.geteltsz() > sizeof bytes)
            throw std::length_error("an element larger than the test's storage");
        d.ctorelt(bytes);
    }
    ~element_s() { d.dtorelt(bytes); }
};

// The registered rows among ids.
template <size_t N>
std::vector<typeid_t> registered(const int32_t (&ids)[N])
{
    std::vector<typeid_t> out;
    for (int32_t id : ids) {
        // An absent id is left out of the result, so callers can look up each id they get. It
        // counts as a failure unless the id is in elsewhere.
        if (curator_t::isvalid(typeid_t(id)))
            out.push_back(typeid_t(id));
        else
            EXPECT_TRUE(elsewhere.count(id)) << id << " is not registered";
    }
    return out;
}

} // namespace

TEST(DescriptorTables, EveryRowAnswersWithItsNamesTraitsAndBase)
{
    // 33 to 179 is 147 ids and 26 to 30 is 5 more, 152 together. The count catches a row lost from
    // the table, which the loop below could not notice.
    ASSERT_EQ(std::size(designrows), 152u) << "ids 33 to 179 and 26 to 30";
    for (const designrow_s& r : designrows) {
        const typeid_t id = typeid_t(r.id), hid = typeid_t(r.hid);
        // Such a row is passed over only while it is absent; once registered, it is held to the
        // table like the others.
        if (elsewhere.count(r.id) && !curator_t::isvalid(id))
            continue;
        // These two are assertions because the lookups below need registered ids; the first
        // missing one ends the test.
        ASSERT_TRUE(curator_t::isvalid(id)) << r.name;
        ASSERT_TRUE(curator_t::isvalid(hid)) << r.hname;
        const curator_t& v = curator_t::lookup(id);
        const curator_t& h = curator_t::lookup(hid);
        EXPECT_EQ(narrowtext(v.gettypename()), r.name);
        EXPECT_EQ(narrowtext(h.gettypename()), r.hname);
        EXPECT_EQ(traitsof(v), r.traits) << r.name;
        EXPECT_EQ(traitsof(h), r.htraits) << r.hname;
        EXPECT_EQ(v.getbt(0), typeid_t(r.base)) << r.name;
        // A value descriptor reports one base at most, so the bases form a simple chain that can
        // be walked through getbt(0).
        EXPECT_EQ(v.getbt(1), tid_none) << r.name;
        // A handle's base is ref_t whatever its value derives from, so the link between servlet_t
        // and server_t shows in the value descriptors and not in those of servlet_p and server_p.
        EXPECT_EQ(h.getbt(0), tid_ref) << r.hname;
        EXPECT_EQ(h.getbt(1), tid_none) << r.hname;
    }
}

TEST(DescriptorTables, TypesWithoutOrderAnswerNotDeterminedBothWays)
{
    // In the table above, the rows without trt_C are these ids and 136, keymap_t. That one is left
    // out because its descriptor does order its values, as a later test shows.
    for (const typeid_t id : registered(unordered)) {
        const curator_t& d = curator_t::lookup(id);
        // Two elements built alike, which a type with an order would most likely call equal; here
        // the answer must still be cmp_nd.
        element_s a(d), b(d);
        EXPECT_EQ(d.testelts(so_ascending, a.bytes, b.bytes).getcmp(), cmp_nd) << id;
        // Descending order turns less into greater, but an undetermined answer has to pass through
        // unchanged.
        EXPECT_EQ(d.testelts(so_descending, a.bytes, b.bytes).getcmp(), cmp_nd) << id;
        // Both sides are the same address, so a shortcut that calls an element equal to itself
        // would fail here.
        EXPECT_EQ(d.testelts(so_ascending, a.bytes, a.bytes).getcmp(), cmp_nd) << id << " with itself";
    }
}

TEST(DescriptorTables, StubsAnswerFalseWhileAHandleOnANonSerializableValueRaises)
{
    for (const typeid_t id : registered(stubs)) {
        const curator_t& d = curator_t::lookup(id);
        element_s value(d);
        packetbuf_t buf(bo_big);
        // The buffer starts with one known int32_t of four bytes. A stub that wrote would push the
        // size past 4, and a stub that read would find bytes to take and move pos away from 0.
        const int32_t lead = 7;
        buf.packfrom(rvalue_t(lead), true);
        EXPECT_FALSE(d.serialize(buf, rvalue_t(value.bytes, id), true)) << id;
        EXPECT_EQ(buf.getsize(), 4u) << id << ": nothing written";
        xword_t pos = 0;
        EXPECT_FALSE(d.deserialize(buf, lvalue_t(value.bytes, id), pos)) << id;
        EXPECT_EQ(pos, 0u) << id << ": nothing read";

        // A handle on such a value: a nil one writes its nil form; one that
        // holds a value raises unless the value's type is serializable.
        const curator_t& h = curator_t::lookup(typeid_t(id + 1512));
        // A handle just built by its descriptor is nil, so it can be serialized before it is given
        // a value.
        element_s handle(h);
        packetbuf_t nilform(bo_big);
        EXPECT_TRUE(h.serialize(nilform, rvalue_t(handle.bytes, h.gettypeid()), true)) << id;
        *static_cast<ref_t*>(static_cast<void*>(handle.bytes)) = d.makeinstance(false);
        // A new buffer keeps the nil form written above out of this attempt.
        packetbuf_t held(bo_big);
        // Starts as true so that a false can come only from serialize having returned it. If
        // serialize raises, the assignment never happens and wrote stays true.
        bool wrote = true;
        const xword_t raised = codeof([&] { wrote = h.serialize(held, rvalue_t(handle.bytes, h.gettypeid()), true); });
        // Two outcomes are possible for a filled handle. With a serializable value type the handle
        // passes the call on, and the stub's false comes back without an error. Otherwise the
        // handle raises err::notserial.
        if (d.serializable()) {
            EXPECT_EQ(raised, 0u) << id;
            EXPECT_FALSE(wrote) << id << ": the value's stub answers";
        } else {
            EXPECT_EQ(raised, err::notserial) << id;
        }
        // Packing the bare value follows the same split: err::notserial without the trait, and no
        // error with it, even though the stub answers false.
        EXPECT_EQ(codeof([&] { buf.packfrom(rvalue_t(value.bytes, id), true); }),
                  d.serializable() ? 0u : err::notserial)
            << id << ": the buffer checks the trait first";
    }
}

TEST(DescriptorTables, OrdersThatDepartFromTheCommonOne)
{
    const auto text = [](const char* s) { return string_t(strhdl_t(s, 1, 0)); };
    const keymap_t ka(text("a")), kb(text("b"));
    // Names and numbers pull in opposite directions: 3 goes with "z" and 5 with "a", so an order
    // by name would give cmp_gt instead of the expected cmp_lt.
    const fmstate_t s3(3, text("z")), s5(5, text("a"));
    // As above, and 2 against 10 also tells a numeric order from a textual one, in which "10"
    // comes before "2".
    const strid_t id2(text("z"), 2), id10(text("a"), 10);
    const date_t d1(2020, 1, 1), d2(2021, 1, 1), d3(2022, 1, 1);
    // Only the first date differs, d1 against d2, so the result shows that this date takes part in
    // the order at all.
    const dateline_t olderbirth(d1, d3, d3), laterbirth(d2, d3, d3);
    // The first two dates are later in oldermodified, d3 against d1, and only the third is
    // earlier, d1 against d2. The expected cmp_lt comes out only if the third date is compared
    // first.
    const dateline_t oldermodified(d3, d3, d1), latermodified(d1, d1, d2);
    const zipper_t z1, z2(z1);
    // The values are passed as untyped pointers, so tid must name the real type of both; nothing
    // here checks it.
    struct case_s {
        const char* why;
        typeid_t tid;
        const void* a;
        const void* b;
        cmp_t ascending;
    };
    const case_s cases[] = {
        {"key maps by their texts, although not comparable", tid_keymap, &ka, &kb, cmp_lt},
        {"states by their numbers, whatever their names", tid_fmstate, &s3, &s5, cmp_lt},
        {"records by their numbers, whatever their names", tid_strid, &id2, &id10, cmp_lt},
        {"date lines that differ in their created dates alone", tid_dateline, &olderbirth, &laterbirth, cmp_lt},
        {"date lines by their modified dates first", tid_dateline, &oldermodified, &latermodified, cmp_lt},
        {"every pair of compressors is equal", tid_zipper, &z1, &z2, cmp_eq},
    };
    for (const case_s& c : cases) {
        const curator_t& d = curator_t::lookup(c.tid);
        EXPECT_EQ(d.testelts(so_ascending, c.a, c.b).getcmp(), c.ascending) << c.why;
        // Only cmp_lt is turned round, to cmp_gt, and equality stays as it is. Rows therefore put
        // the smaller value first; a row expecting cmp_gt would not be flipped.
        const cmp_t flipped = c.ascending == cmp_lt ? cmp_gt : c.ascending;
        EXPECT_EQ(d.testelts(so_descending, c.a, c.b).getcmp(), flipped) << c.why;
    }
    // The trait and the order are separate matters: the descriptor says that key maps are not
    // comparable, yet testelts ordered ka before kb above.
    EXPECT_FALSE(curator_t::lookup(tid_keymap).comparable());
    EXPECT_FALSE(curator_t::lookup(tid_keymap_p).comparable());
}

TEST(DescriptorTables, WalksOverBasesFollowTheChains)
{
    // Each chain starts with a type and lists its bases from the nearest to the root. A chain of
    // one entry states that the type has no base.
    const std::vector<std::vector<typeid_t>> chains = {
        {tid_servlet, tid_server, tid_pump, tid_thread},
        {tid_rpcsvr, tid_servlet, tid_server, tid_pump, tid_thread},
        {tid_rpcsvc, tid_service, tid_pump, tid_thread},
        {tid_rpccli},
        {tid_service, tid_pump, tid_thread},
        {tid_shmsema, tid_shmgate, tid_shmlock, tid_shmatom, tid_shmem},
        {tid_shmbarr, tid_shmcond, tid_shmlock, tid_shmatom, tid_shmem},
        {tid_config, tid_map, tid_vector, tid_array},
        {tid_filemem, tid_file, tid_path, tid_string, tid_buffer},
        {tid_zipper, tid_buffer},
        {tid_console, tid_conio},
        {tid_vduterm, tid_terminal},
        {tid_stdcbk, tid_callback},
        {tid_driveinfo},
        {tid_dateline},
    };
    for (const std::vector<typeid_t>& chain : chains) {
        std::vector<typeid_t> walked{chain.front()};
        // The limit of 20 ends the walk if the bases ever formed a circle; the comparison below
        // then fails instead of the test hanging.
        for (typeid_t t = curator_t::lookup(chain.front()).getbt(0); t != tid_none && walked.size() < 20;
             t = curator_t::lookup(t).getbt(0))
            walked.push_back(t);
        // Whole chains are compared, so a base too many at the end fails as well as one that is
        // missing.
        EXPECT_EQ(walked, chain) << chain.front();
        // Starts at 1 because entry 0 is the type itself. isbaseof has to see through several
        // steps: tid_thread is four steps away from tid_rpcsvr.
        for (size_t i = 1; i < chain.size(); ++i)
            EXPECT_TRUE(curator_t::lookup(chain[i]).isbaseof(chain.front())) << chain[i] << " of " << chain.front();
    }
}

TEST(DescriptorTables, HandlesCastAlongTheBases)
{
    const servlet_p let(servlet_t::sample(), false);
    const server_p up = server_p::upcast(let, false);
    ASSERT_TRUE(up.isnotnil()) << "a servlet is a server";
    // getsubt answers the type of the value held, so it stays tid_servlet although the handle is a
    // server_p.
    EXPECT_EQ(up.getsubt(), tid_servlet);
    // This climbs two steps at once, past tid_server to tid_pump.
    EXPECT_EQ(pump_p::upcast(let, false).getsubt(), tid_servlet);
    // The downcast works because the handle really holds a servlet; the static type server_p alone
    // would not be enough.
    EXPECT_TRUE(servlet_p::downcast(up, false).isnotnil()) << "back to what it holds";

    const rpcsvr_p rpc(rpcsvr_t::sample(), false);
    // tid_rpcsvr reaches tid_server only through tid_servlet, so this upcast depends on the whole
    // chain.
    EXPECT_EQ(server_p::upcast(rpc, false).getsubt(), tid_rpcsvr) << "a remote-call server is a server";
    EXPECT_EQ(servlet_p::upcast(rpc, false).getsubt(), tid_rpcsvr);
    EXPECT_TRUE(rpcsvr_p::downcast(server_p::upcast(rpc, false), false).isnotnil());

    // A service and a server both have pump_t as their base, but neither is a base of the other,
    // so casts between them have to fail.
    const service_p svc(service_t::sample(), false);
    // The second argument chooses how a failed cast ends: true gives a nil handle, and false, in
    // the next check, raises err::mismatch.
    EXPECT_TRUE(server_p::upcast(svc, true).isnil()) << "a service is no server";
    EXPECT_EQ(codeof([&] { server_p::upcast(svc, false); }), err::mismatch);
    EXPECT_EQ(codeof([&] {
        // A converting construction has no flag to ask for nil, so a mismatch raises. The object
        // is named and then discarded through a void cast to avoid an unused variable warning.
        const server_p wrong(svc);
        (void)wrong;
    }),
              err::mismatch);
}

TEST(DescriptorTables, TheLoadRegistersThePlainTypesAndTheGeneralRowsInTheirOrder)
{
    // The general area: ids 33 to 178 with spinlock_t after atom_t,
    // shmlock_t after basiclock_t, servlet_t after server_t, stritem_t after
    // strstr_t and rgbpair_t taken out; then 26 to 29, 135, 30 and 180.
    std::vector<int32_t> general;
    // Builds the expected order from the plain id sequence and a few exceptions. Around the first
    // of them the result runs 82, 83, 179, 84, 45, 85.
    for (int32_t id = 33; id <= 178; ++id) {
        // These four ids lie inside the range but are registered at other places, so they are
        // dropped here and added where they belong. 179 needs no such skip, as the loop ends at
        // 178.
        if (id == 45 || id == 135 || id == 177 || id == 178)
            continue;
        general.push_back(id);
        if (id == 83)
            general.push_back(179);
        if (id == 84)
            general.push_back(45);
        if (id == 168)
            general.push_back(177);
        if (id == 176)
            general.push_back(178);
    }
    // The closing ids don't run in numeric order: 135 stands between 29 and 30. The last one, 180,
    // has no row in designrows, so only its place in the order is checked.
    for (int32_t id : {26, 27, 28, 29, 135, 30, 180})
        general.push_back(id);
    // This list must be finished before the withdrawal below, because it asks isvalid which of the
    // optional ids are registered at present.
    std::vector<typeid_t> designed;
    for (int32_t id = 1; id <= 17; ++id)
        designed.push_back(typeid_t(id));
    for (int32_t id : general)
        if (!elsewhere.count(id) || curator_t::isvalid(typeid_t(id)))
            designed.push_back(typeid_t(id));

    // The ids the load registers, in order, seen as they are revoked.
    std::vector<typeid_t> revoked;
    // The callback has no captures, so it can be passed as a plain function pointer; the vector
    // travels through the untyped second argument and is cast back inside.
    detail::libwithdraw([](typeid_t t, void* seen) { static_cast<std::vector<typeid_t>*>(seen)->push_back(t); },
                        &revoked);
    // Registers the descriptors again, since later tests in the same process look them up. The
    // order checked below comes from the revoked ids, not from this second load.
    ASSERT_TRUE(libentry(entry_processattach));
    std::vector<typeid_t> loaded;
    // Revoking runs backwards through the registrations, so reading the list from its end restores
    // the load order. Ids from 1512 to 3024 are handles: each must follow its own value at once,
    // as 1545 follows 33, and is then left out of loaded. A handle with nothing before it is
    // compared with tid_none and fails.
    for (auto t = revoked.rbegin(); t != revoked.rend(); ++t)
        if (*t < 1512 || *t >= 3025)
            loaded.push_back(*t);
        else
            EXPECT_EQ(loaded.empty() ? tid_none : typeid_t(loaded.back() + 1512), *t) << "a handle after its value";
    // The shorter length bounds the copy, so a load with too few ids still gives a valid range and
    // then fails in the comparison.
    const std::vector<typeid_t> head(loaded.begin(), loaded.begin() + std::min(loaded.size(), designed.size()));
    EXPECT_EQ(head, designed);
    // What remains after the expected ids belongs to other areas, whose number isn't fixed here;
    // only the lower limit of 400 is checked.
    for (size_t i = designed.size(); i < loaded.size(); ++i)
        EXPECT_GE(loaded[i], typeid_t(400)) << "only other areas' rows come after the general area";
}

} // namespace brm
