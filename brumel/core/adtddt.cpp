// adtddt: the element descriptor base and the process registry of
// descriptors.
#include "brumel/core/adtddt.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace brm {

namespace {

// Whether each id of the table, value or handle, makes system resources.
constexpr auto resourceids = [] {
    // The braces set every element to false, so an id below the array's size but without a row in
    // typetable answers false. A row id past the end would stop the compilation.
    std::array<bool, tid_reserved[3] + 1> m{};
    for (const typerow_t& row : typetable)
        m[row.id] = detail::reachesresource(row.id);
    return m;
}();

constexpr bool noneserializable()
{
    for (const typerow_t& row : typetable)
        if (detail::reachesresource(row.id) && (row.traits & trt_S))
            return false;
    return true;
}
static_assert(noneserializable(), "a reader that met a serializable type making system resources would make it");

} // namespace

// The size test comes first and is unsigned: a negative id turns into a huge number and answers
// false instead of indexing outside the array.
bool makesresources(typeid_t t) { return xword_t(t) < resourceids.size() && resourceids[t]; }

curator_t::~curator_t()
{
    // A destructor cannot raise: a descriptor still in the registry would
    // leave a dangling slot, so the program stops here.
    if (m_uses != 0) {
        std::fprintf(stderr, "brumel: the element descriptor of type id %d was destroyed while registered\n",
                     int(m_tid));
        std::abort();
    }
}

void curator_t::detachelt(void*) const {}

vault_t& curator_t::getvault()
{
    // Built on first use, so a descriptor registered during static initialization finds it ready.
    // Its destructor unlocks what is still registered, so those descriptors must be alive at that
    // point.
    static vault_t vault;
    return vault;
}

const curator_t& curator_t::lookup(typeid_t t) { return getvault().lookup(t); }

bool curator_t::isvalid(typeid_t t) { return getvault().isvalid(t); }

void curator_t::regist(curator_t& d) { getvault().regist(d); }

void curator_t::revoke(typeid_t t) { getvault().revoke(t); }

// Walks up from t through the base lists, each ended by tid_none, with pending as a stack: for
// bases A and B, B's own bases are looked at before A's. Only bases are compared, so a type does
// not count as its own base. Visited ids are not remembered, so the base lists must form no cycle.
// lookup raises if the walk reaches an unregistered type before it finds the target.
bool curator_t::isbaseof(typeid_t t) const
{
    const typeid_t target = m_tid;
    std::vector<typeid_t> pending;
    typeid_t current = t;
    for (;;) {
        const curator_t& d = lookup(current);
        for (xword_t i = 0;; ++i) {
            const typeid_t b = d.getbt(i);
            if (b == target)
                return true;
            if (b == tid_none)
                break;
            pending.push_back(b);
        }
        if (pending.empty())
            return false;
        current = pending.back();
        pending.pop_back();
    }
}

bool curator_t::isdescof(typeid_t t) const { return lookup(t).isbaseof(m_tid); }

void curator_t::chkserializable() const
{
    if (!serializable())
        BRM_RAISE(err::notserial);
}

vault_t::vault_t() { initialize(); }

vault_t::vault_t(const vault_t& o)
{
    for (xword_t i = 0; i < slots; ++i)
        m_table[i] = o.m_table[i];
}

vault_t::~vault_t() { finalize(); }

// Maps an id to its index in m_table, or -1 for an id without a slot. Ids up to 3023 are their own
// index; 3025 goes to sysslots + 1 and 3536 to sysslots + 512, so the table needs more than
// sysslots + 512 slots.
int32_t vault_t::slotof(typeid_t t)
{
    if (t >= 1 && t <= 3023 && t != 1512)
        return t;
    if (t >= 3025 && t <= 3536)
        return int32_t(sysslots) + (t - 3024);
    return -1;
}

// Answers the slot by reference so that regist and revoke can write through it. Only an id without
// a slot raises; an empty slot comes back as null for the caller to judge.
curator_t*& vault_t::findcurator(typeid_t t)
{
    const int32_t s = slotof(t);
    if (s < 0)
        BRM_RAISE(err::unregistered);
    return m_table[s];
}

curator_t* const& vault_t::findcurator(typeid_t t) const
{
    const int32_t s = slotof(t);
    if (s < 0)
        BRM_RAISE(err::unregistered);
    return m_table[s];
}

void vault_t::initialize()
{
    for (curator_t*& p : m_table)
        p = nullptr;
}

void vault_t::finalize()
{
    // The vault does not own its descriptors: it gives up its hold on them and deletes none. The
    // slots from sysslots up go first.
    for (xword_t i = sysslots; i < slots; ++i)
        if (m_table[i])
            m_table[i]->unlock();
    for (xword_t i = 0; i < sysslots; ++i)
        if (m_table[i])
            m_table[i]->unlock();
}

bool vault_t::isvalid(typeid_t t) const
{
    const int32_t s = slotof(t);
    // The sign test must precede the indexing, as slotof answers -1 for an id without a slot.
    return s >= 0 && m_table[s] != nullptr;
}

void vault_t::regist(curator_t& d)
{
    const typeid_t t = d.gettypeid();
    if (isreserved(t))
        BRM_RAISE(err::illegal);
    curator_t*& slot = findcurator(t);
    // An occupied slot raises even for the same descriptor; revoke the id before registering it
    // again.
    if (slot)
        BRM_RAISE(err::already);
    d.lock();
    slot = &d;
}

void vault_t::revoke(typeid_t t)
{
    if (isreserved(t))
        BRM_RAISE(err::illegal);
    curator_t*& slot = findcurator(t);
    // Revoking an id whose slot is empty does nothing.
    if (slot)
        slot->unlock();
    // Cleared so that finalize does not unlock the descriptor a second time.
    slot = nullptr;
}

curator_t& vault_t::lookup(typeid_t t) const
{
    curator_t* d = findcurator(t);
    // An empty slot raises the same error as an id without a slot; isvalid tests both without
    // raising.
    if (!d)
        BRM_RAISE(err::unregistered);
    return *d;
}

} // namespace brm
