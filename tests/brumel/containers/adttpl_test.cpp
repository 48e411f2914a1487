// Tests of the generated families: every switched-on row of the type table
// (its two registered descriptors, names, bases, traits and new instances),
// the plain value descriptors, the class and handle descriptor templates on
// the probe classes, and the handles of ref_t itself.
#include "brumel/containers/adttpl.h"

#include "brumel/core/adtref_probe.h"
#include "brumel/brumel.h"
#include "support/census.h"
#include "support/common.h"
#include "brumel/containers/adttpl_probe.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace brm {

namespace {

// The traits that a row's value class declares through its own statics;
// -1 for a row that is not switched on or a class that declares none.
template <size_t I>
int classtraits()
{
    // Held as a constant so that the branches below are chosen at compile time. The type behind
    // tidtype_t is then named just for a switched-on library row, and a row that is off costs no
    // instantiation.
    constexpr typerow_t row = typetable[I];
    if constexpr (!row.built || row.isapp()) {
        // No mask of trait bits is negative, so -1 can't be mistaken for a class that declares its
        // three traits as false, which gives 0.
        return -1;
    } else if constexpr (curator_t::isplain(row.id)) {
        // A plain type has no static members to ask, so the expected mask is given here and the
        // descriptor is held against it.
        return trt_MCS;
    } else {
        using T = tidtype_t<row.id>;
        // The three statics are asked for together: a class that lacks one of them takes the else
        // branch and gives -1 instead of failing to compile.
        if constexpr (requires { T::memsetable(); T::comparable(); T::serializable(); })
            return (T::memsetable() ? trt_M : 0) | (T::comparable() ? trt_C : 0) | (T::serializable() ? trt_S : 0);
        else
            return -1;
    }
}

template <size_t... I>
std::array<int, typecount> classtraitsof(std::index_sequence<I...>)
{
    return {classtraits<I>()...};
}

// Runs parallel to typetable: the test parameter, which is a row index and not a type id, reads
// both.
const std::array<int, typecount> declaredtraits = classtraitsof(std::make_index_sequence<typecount>{});

// The indexes of the switched-on rows of the library.
std::vector<size_t> builtrows()
{
    // Gives positions in typetable, not type ids, because the compile-time tables of this file are
    // indexed the same way.
    std::vector<size_t> rows;
    for (size_t i = 0; i < typecount; ++i)
        if (typetable[i].built && !typetable[i].isapp())
            rows.push_back(i);
    return rows;
}

// What the members that BRM_SELFDESC brings into the class of row I answer
// when called directly on the sample: compare with itself next to its
// comparewith, serialize behind 4 bytes already in a buffer, and deserialize
// from there into a copy. A class whose row is not serializable first finds
// its base's byte form in the buffer when the base is serializable, which
// its base's deserialize would accept.
struct selfdesc_s {
    // Both results start as cmp_nd, so a skipped row or a class without comparewith reports "not
    // determined" rather than an accidental equality.
    cmp_t compare = cmp_nd;
    cmp_t comparewith = cmp_nd;
    xword_t before = 0; // the buffer's size before serialize
    bool wrote = false;
    xword_t after = 0; // and after
    bool read = false;
    xword_t pos = 0;    // the read position after deserialize from 4
    xword_t raised = 0; // what deserialize raised
};

// Calls the class's own members on the sample, without a descriptor in between, and records the
// answers for ClassRow to judge. Rows that are off, belong to the application or are plain return
// the record with its defaults.
template <size_t I>
selfdesc_s selfdescof()
{
    constexpr typerow_t row = typetable[I];
    selfdesc_s a;
    if constexpr (row.built && !row.isapp() && !curator_t::isplain(row.id)) {
        using T = tidtype_t<row.id>;
        // The sample is used through a const reference and is just read; what has to be written
        // later goes into a copy of it.
        const T& s = T::sample();
        a.compare = T::compare(s, s).getcmp();
        if constexpr (requires { s.comparewith(s); })
            a.comparewith = s.comparewith(s).getcmp();
        // Four bytes go in first, so that a serialize that replaced the content instead of
        // appending, or a deserialize that ignored its start position, would show in the sizes and
        // positions.
        packetbuf_t buf(bo_big);
        buf.packfrom(rvalue_t(int32_t(1)), true);
        // The base's form is written just for a class that is itself not serializable but has a
        // serializable base. The qualified call s.B::serialize picks the base's version even where
        // T has its own, so the buffer then holds 4 bytes plus the base's form before T is asked.
        if constexpr (!(row.traits & trt_S) && row.base != tid_none) {
            using B = tidtype_t<row.base>;
            if constexpr (std::is_base_of_v<B, T> && (typetraits(row.base) & trt_S) != 0)
                s.B::serialize(buf, true);
        }
        a.before = buf.getsize();
        a.wrote = s.serialize(buf, true);
        a.after = buf.getsize();
        // The copy takes the result of reading, which keeps the shared sample unchanged for later
        // tests. If deserialize raises, the assignment to a.read isn't reached and it stays false,
        // while a.raised keeps the code; 0 means that nothing was raised.
        T back(s);
        a.pos = 4;
        a.raised = codeof([&] { a.read = back.deserialize(buf, a.pos); });
    }
    return a;
}

// Collects function addresses and calls none of them. The probing of a row thus happens inside its
// own test, where a failure is reported under that row's name.
template <size_t... I>
constexpr std::array<selfdesc_s (*)(), typecount> selfdescsof(std::index_sequence<I...>)
{
    return {&selfdescof<I>...};
}

constexpr std::array<selfdesc_s (*)(), typecount> selfdesc = selfdescsof(std::make_index_sequence<typecount>{});

// Leaves out the plain types, which have no class whose members could be called directly.
std::vector<size_t> classrows()
{
    std::vector<size_t> rows;
    for (const size_t i : builtrows())
        if (!curator_t::isplain(typetable[i].id))
            rows.push_back(i);
    return rows;
}

// Element storage for any descriptor.
struct slot_s {
    // Raw bytes without an object: ctorelt, initelt, clonelt or a placement new has to build the
    // element, and dtorelt has to end it, since the slot's own destructor knows nothing of it. A
    // type must fit into the 8192 bytes; the row tests assert this before they build.
    alignas(16) word1_t bytes[8192];
};

// What the detach test needs of a row's handle class, made from the type
// table: a new handle sharing a reference's block, and a handle element
// seen as its reference.
struct rowops_s {
    // Both pointers stay null for a row that is off or belongs to the application, so they may be
    // called just for rows from builtrows.
    void (*handle)(void* raw, const ref_t& r) = nullptr;
    const ref_t& (*asref)(const void* handle) = nullptr;
};

// Turns a row's handle class, known at compile time, into two plain function pointers that a test
// can pick by a run-time index.
template <size_t I>
rowops_s rowopsat()
{
    constexpr typerow_t row = typetable[I];
    if constexpr (!row.built || row.isapp()) {
        return {};
    } else {
        using P = tidtype_t<row.hid>;
        rowops_s ops;
        // Builds the handle in storage that the caller supplies. The caller must end it with the
        // handle descriptor's dtorelt, or the reference it holds is not given back.
        ops.handle = [](void* raw, const ref_t& r) { new (raw) P(r); };
        // The address first becomes a pointer to P, the type that was built there, and then a
        // ref_t by the ordinary conversion to the base.
        ops.asref = [](const void* h) -> const ref_t& { return *static_cast<const P*>(h); };
        return ops;
    }
}

template <size_t... I>
std::array<rowops_s, typecount> rowopsof(std::index_sequence<I...>)
{
    return {rowopsat<I>()...};
}

// Indexed like typetable, so the entry of a row is found with the same test parameter.
const std::array<rowops_s, typecount> rowops = rowopsof(std::make_index_sequence<typecount>{});


// Nested blocks put into a live value of a row's type, for the rows whose
// sample holds none; the other rows' values stay copies of their sample.
// Lists are filled up to their capacity: a copied pool chains its free
// nodes anew, which would show in the byte form.
struct filler_s {
    // Names the row by its type id. The function gets an untyped pointer and casts it to the class
    // of that id, so a wrong pairing of id and lambda would not be caught by the compiler.
    typeid_t tid;
    void (*fill)(void* value);
};

// Attaches a shared block (or shared lock) to a block of its own, with room
// for a lock's record.
string_t sharedname() { return text(("brmrow." + std::to_string(process_t::getid())).c_str()); }

// The process id in the block's name keeps two test programs that run at the same time from
// attaching to one another's block.
void attachshared(void* v)
{
    xword_t size = 12;
    static_cast<shmem_t*>(v)->allocate(sharedname(), size);
}

// The lambdas capture nothing, which lets them convert to the plain function pointer of filler_s.
// Each type id stands here once; a type without an entry is tested with its sample's content.
const filler_s fillers[] = {
    {tid_buffer, [](void* v) { static_cast<buffer_t*>(v)->loadfrom("bytes", 5); }},
    {tid_string, [](void* v) { *static_cast<string_t*>(v) = text("text"); }},
    {tid_union, [](void* v) { static_cast<union_t*>(v)->setvalue(text("held")); }},
    {tid_slist,
     [](void* v) {
         slist_t& l = *static_cast<slist_t*>(v);
         // Two elements follow, which is what fills this list; a different number of addtail calls
         // has to go with a different capacity here.
         l.create(tid_string, 1, 2, false);
         l.addtail(text("l0"), 0);
         l.addtail(text("l1"), 0);
     }},
    {tid_tuple,
     [](void* v) {
         // One element holds its text directly and the other through a union, so the detach has to
         // reach a block that lies one level deeper. The values set below must follow the order of
         // these two types.
         const typeid_t tids[] = {tid_string, tid_union};
         tuple_t& t = *static_cast<tuple_t*>(v);
         t.create(rseries_t(tids, 2));
         t.seteltat(0, text("t0"));
         t.seteltat(1, union_t(text("t1")));
     }},
    {tid_vector,
     [](void* v) {
         vector_t& w = *static_cast<vector_t*>(v);
         // The bounds 0 and 1 include both ends, so the loop below sets two elements and leaves
         // none empty.
         w.create(0, 1, tid_string);
         for (xword_t i = 0; i < 2; ++i)
             w.setelt(text(i == 0 ? "v0" : "v1"), &i);
     }},
    {tid_variant,
     [](void* v) {
         variant_t& w = *static_cast<variant_t*>(v);
         w.appendval(text("w0"));
         w.appendval(union_t(text("w1")));
     }},
    {tid_map,
     [](void* v) {
         map_t& m = *static_cast<map_t*>(v);
         m.setname(text("name"));
         // The map has to be created before the inserts. Text keys and integer keys go into the
         // same map, so keys of a class type and plain keys are both copied and compared.
         m.createmap(so_ascending, sq_newlast, 0);
         m.insert(text("key"), text("first"), false);
         m.insert(text("key"), text("second"), false);
         // Enough keys to fill pages of the node table below the root.
         for (int4_t k = 0; k < 40; ++k)
             m.insert(rvalue_t(k), text("paged"), false);
     }},
    {tid_ref, [](void* v) { *static_cast<ref_t*>(v) = string_p(text("referent"), false); }},
    {tid_cipher, [](void* v) { static_cast<cipher_t*>(v)->setseed(text("seed")); }},
    {tid_strid, [](void* v) { static_cast<strid_t*>(v)->setname(text("name")); }},
    {tid_driveinfo, [](void* v) { *static_cast<driveinfo_t*>(v) = driveinfo_t(1, 2, text("model"), text("fw"), text("sn")); }},
    {tid_strstr,
     [](void* v) {
         static_cast<strstr_t*>(v)->setname(text("name"));
         static_cast<strstr_t*>(v)->setvalue(text("value"));
     }},
    {tid_stritem,
     [](void* v) {
         static_cast<stritem_t*>(v)->setname(text("name"));
         static_cast<stritem_t*>(v)->setdata(union_t(text("data")));
     }},
    {tid_oid, [](void* v) { static_cast<oid_t*>(v)->setname(text("name")); }},
    {tid_databuf,
     [](void* v) {
         databuf_t& d = *static_cast<databuf_t*>(v);
         // The two sizes add up to 6, within the 8 bytes allocated in the next line.
         const xword_t sizes[] = {4, 2};
         d.allocate(8, true);
         d.setsizemap(rseries_t(sizes, 2));
     }},
    {tid_binset,
     [](void* v) {
         // The set of 2 and 4 is made with a second set of 1 to 5 as its superset, so the value
         // carries a set within a set.
         const xword_t all[] = {1, 2, 3, 4, 5}, some[] = {2, 4};
         *static_cast<binset_t*>(v) = binset_t(rseries_t(some, 2), binset_t(rseries_t(all, 5)));
     }},
    {tid_fmstate,
     [](void* v) {
         fmstate_t& s = *static_cast<fmstate_t*>(v);
         s.setname(text("state"));
         s.setdata(union_t(text("data")));
     }},
    {tid_fmrule,
     [](void* v) {
         fmrule_t& r = *static_cast<fmrule_t*>(v);
         r.setdetail(fmstate_t(1, text("from")), fmstate_t(2, text("to")), union_t(text("label")));
         r.setdata(union_t(text("data")));
     }},
    {tid_fmscript,
     [](void* v) {
         fmscript_t& a = *static_cast<fmscript_t*>(v);
         // The script gets its content first, so that makestarloop has something to loop over.
         a.makesingle(union_t(text("x")));
         a.makestarloop();
         a.setname(text("name"));
     }},
    {tid_config,
     [](void* v) {
         // A section without entries: the census counts the keys of a map
         // held inside a map once more for the copy it is handed.
         config_t& c = *static_cast<config_t*>(v);
         // The section comes first because the note in the next line is filed under its name.
         c.addsection(text("section"), false);
         c.addnote(text("section"), text("//note"), false);
         c.setheader(text("//header"));
     }},
    {tid_datestr,
     [](void* v) {
         datestr_t& d = *static_cast<datestr_t*>(v);
         // Passing the object's own date back in changes its text and keeps the instant it stands
         // for.
         d.format(text("%Y"), d.getdate());
     }},
    // Assigning from a shared block that is not attached is refused.
    {tid_shmem, attachshared},
    {tid_shmatom, attachshared},
    {tid_shmlock, attachshared},
    {tid_shmutex, attachshared},
    {tid_shmguard, attachshared},
    {tid_shmcond, attachshared},
    {tid_shmgate, attachshared},
    {tid_shmsema, [](void* v) { *static_cast<shmsema_t*>(v) = shmsema_t(sharedname(), false, 1, 1); }},
    {tid_shmbarr, [](void* v) { *static_cast<shmbarr_t*>(v) = shmbarr_t(sharedname(), false, 2); }},
};

// The value must already be constructed, as the fillers assign to it or call its members. For a
// type without a filler nothing happens.
void fill(typeid_t t, void* value)
{
    for (const filler_s& f : fillers)
        if (f.tid == t)
            f.fill(value);
}

// Two values of a descriptor's type are the same: by its comparison when
// that tells, else by their byte forms; a type that does neither says
// nothing.
void expectsame(const curator_t& d, const void* a, const void* b, const char* what)
{
    // A comparison that answers cmp_nd decides nothing and falls through to the byte forms; a
    // union without a value is such a case.
    if (d.comparable()) {
        const cmp_t c = d.testelts(so_ascending, a, b).getcmp();
        if (c != cmp_nd) {
            EXPECT_EQ(c, cmp_eq) << what;
            return;
        }
    }
    // Returning here checks nothing, so for these types the detach test rests on the census of
    // blocks alone.
    if (!d.serializable())
        return;
    packetbuf_t pa(bo_big), pb(bo_big);
    // The two results have to agree with one another, not to be true: a type that reports the
    // trait but writes nothing gives false twice and two empty buffers, which counts as the same.
    EXPECT_EQ(d.serialize(pa, d.geteltval(a), true), d.serialize(pb, d.geteltval(b), true)) << what;
    EXPECT_EQ(bytesof(pa), bytesof(pb)) << what;
}

// Holds the UTC clock at one instant while it lives.
class stillclock_t {
public:
    // setutcclock hands back the clock that was in force, and the destructor puts that one back.
    // Nested objects therefore undo their changes in the right order, and a test that ends early
    // through an ASSERT still restores the clock.
    stillclock_t() : m_old(date_t::setutcclock(still)) {}
    ~stillclock_t() { date_t::setutcclock(m_old); }

private:
    // Static, so that it converts to the plain function pointer that setutcclock takes. It gives
    // the same instant at each call, so values made at different moments of a test carry equal
    // times.
    static bool still(int32_t& y, word1_t& mo, word1_t& d, word1_t& h, word1_t& mi, word1_t& s, word2_t& ms)
    {
        y = 2026;
        mo = 12;
        d = 13;
        h = 15;
        mi = s = 0;
        ms = 0;
        return true;
    }

    date_t::utcclock_t m_old;
};

} // namespace

// The parameter is an index into typetable, which also selects the row's entries in declaredtraits
// and rowops.
class TypeRow : public ::testing::TestWithParam<size_t> {};

TEST_P(TypeRow, DescriptorsAnswerFromTheTable)
{
    const typerow_t& row = typetable[GetParam()];
    const curator_t& value = curator_t::lookup(row.id);
    const curator_t& handle = curator_t::lookup(row.hid);
    EXPECT_EQ(value.gettypeid(), row.id);
    EXPECT_EQ(handle.gettypeid(), row.hid);
    // The two ids lie a fixed distance apart. With int4 at 4 and int4_p at 1516, the figures in
    // the ref_p test below, the shift is 1512.
    EXPECT_EQ(handle.gettypeid(), row.id + tid_handleshift);

    EXPECT_EQ(narrowtext(value.gettypename()), row.name);
    EXPECT_EQ(narrowtext(handle.gettypename()), row.hname);

    // Index 0 gives the direct base and index 1 ends the list, so a type has at most one direct
    // base; a row without a base answers tid_none at index 0 already.
    EXPECT_EQ(value.getbt(0), row.base);
    EXPECT_EQ(value.getbt(1), tid_none);
    EXPECT_EQ(handle.getbt(0), tid_ref);
    EXPECT_EQ(handle.getbt(1), tid_none);
    // Asks the relation from the side of the base, which getbt above does not touch.
    EXPECT_TRUE(curator_t::lookup(tid_ref).isbaseof(row.hid));
    if (row.base != tid_none) {
        EXPECT_TRUE(curator_t::lookup(row.base).isbaseof(row.id)) << "the base chain is registered";
    }

    // Plain rows take part here with their fixed mask; a class without the three statics gave -1
    // and is held against the table alone.
    if (declaredtraits[GetParam()] >= 0) {
        EXPECT_EQ(traitsof(value), declaredtraits[GetParam()]) << "the class's own statics";
    }
    // Together with the check above this ties three places to one another: the class, the table
    // and the descriptor. A trait changed in one of them needs the same change in the others.
    EXPECT_EQ(traitsof(value), row.traits);
    // A value row with the bits M, C and S therefore has a handle with C and S, and a row with M
    // alone has a handle with S alone.
    EXPECT_EQ(traitsof(handle), trt_S | (row.traits & trt_C)) << "never memsetable, serializable, comparable as the value";
    EXPECT_EQ(traitsof(handle), row.htraits);
    // The typed handles add no data to ref_t, so a handle element takes the same room whatever it
    // refers to.
    EXPECT_EQ(handle.geteltsz(), sizeof(ref_t));
}

TEST_P(TypeRow, NewInstancesOfTheValueAndOfTheHandle)
{
    const typerow_t& row = typetable[GetParam()];
    const curator_t& value = curator_t::lookup(row.id);
    const curator_t& handle = curator_t::lookup(row.hid);
    // A still clock: a default console event carries the time it was made.
    const stillclock_t still;
    // The alias flag has to come back from isaliased and must not influence the ids or the count.
    for (const bool alias : {false, true}) {
        const ref_t made = value.makeinstance(alias);
        // ASSERT rather than EXPECT, because the lines below read the instance behind the handle.
        ASSERT_TRUE(made.isnotnil());
        EXPECT_EQ(made.getsubt(), row.id);
        EXPECT_EQ(made.getsupt(), row.id);
        EXPECT_EQ(made.isaliased(), alias);
        // The new handle is the sole holder of the block: makeinstance keeps no reference of its
        // own.
        EXPECT_EQ(made.getrefc(), 1u);
        if (value.comparable()) {
            slot_s sample;
            // Checked before the element is built, since ctorelt would otherwise write past the
            // end of the slot.
            ASSERT_LE(value.geteltsz(), sizeof sample.bytes);
            value.ctorelt(sample.bytes);
            // A copy of the default value: it compares with the sample as the
            // sample does with itself (equal, or not determined for a class
            // such as union_t whose empty values have no order).
            const cmp_t self = value.testelts(so_ascending, sample.bytes, sample.bytes).getcmp();
            EXPECT_TRUE(self == cmp_eq || self == cmp_nd);
            EXPECT_EQ(value.testelts(so_ascending, made.getrvalue().getdata(), sample.bytes).getcmp(), self);
            value.dtorelt(sample.bytes);
        }

        // The handle row of ref_t is the exception: its instance is made, with ref_p as dynamic
        // type and ref_t as static type. For the other rows the same call raises err::handlecheck.
        if (row.id == tid_ref) {
            const ref_t h = handle.makeinstance(alias);
            EXPECT_EQ(h.getsubt(), tid_ref_p);
            EXPECT_EQ(h.getsupt(), tid_ref);
            EXPECT_EQ(h.isaliased(), alias);
            continue;
        }
        EXPECT_EQ(codeof([&] { handle.makeinstance(alias); }), err::handlecheck) << "alias " << alias;
    }
}

// The switched-on rows of the library's classes (no plain type).
class ClassRow : public ::testing::TestWithParam<size_t> {};

TEST_P(ClassRow, MembersThatTheRowsTraitsGive)
{
    const typerow_t& row = typetable[GetParam()];
    // The probing runs here, inside the test, through the function pointer of the row.
    const selfdesc_s a = selfdesc[GetParam()]();
    // Two undetermined results also count as equal here, so a comparable class whose sample has no
    // order with itself passes.
    if (row.traits & trt_C)
        EXPECT_EQ(a.compare, a.comparewith) << "compare is comparewith";
    else if (row.id == tid_keymap)
        EXPECT_EQ(a.compare, a.comparewith) << "key maps keep the order of their names, although not comparable";
    else
        EXPECT_EQ(a.compare, cmp_nd) << "not comparable, whatever comparewith says";

    // The order of these branches matters. The search tree would otherwise land in the last one,
    // which expects nothing to be written, and the types that report the trait but write nothing
    // would land in the branch for trt_S.
    if (row.id == tid_srchtree) {
        // Not serializable through its descriptor, yet a search tree keeps
        // its binary tree's byte form for its own callers: the buffer holds
        // that form twice, and the read takes the first.
        EXPECT_TRUE(a.wrote);
        // With a form of n bytes the buffer has 4 + n bytes before and 4 + 2n after, so both
        // differences are n. For n = 20 that is 24 before, 44 after, and 20 on either side.
        EXPECT_EQ(a.after - a.before, a.before - 4);
        EXPECT_TRUE(a.read);
        EXPECT_EQ(a.pos, a.before);
    } else if (row.id == tid_cinevent || row.id == tid_coutcell || row.id == tid_palette || row.id == tid_point ||
               row.id == tid_rect || row.id == tid_rsize || row.id == tid_cmdset || row.id == tid_view ||
               row.id == tid_cmdtext || row.id == tid_cmditem) {
        // Raw records, palettes and the console UI's values report the
        // trait, yet they are never carried in a typed form: it writes and
        // reads nothing.
        EXPECT_FALSE(a.wrote);
        EXPECT_EQ(a.after, a.before);
        EXPECT_FALSE(a.read);
        EXPECT_EQ(a.raised, 0u);
        EXPECT_EQ(a.pos, 4u);
    } else if (row.traits & trt_S) {
        EXPECT_TRUE(a.wrote);
        // Not strictly greater, so a class may have an empty form and still succeed.
        EXPECT_GE(a.after, a.before);
        if (row.id == tid_binmap) {
            // Its empty colour string has no byte form of its own: reading
            // it back raises as a bit string of no bits does.
            EXPECT_EQ(a.raised, err::bounds);
        } else {
            EXPECT_EQ(a.raised, 0u);
            EXPECT_TRUE(a.read) << "its own form reads back";
            // No base form was put in for a serializable row, so its own form starts at 4 and runs
            // to the end of the buffer; a reader that left bytes over or took too few would stop
            // elsewhere.
            EXPECT_EQ(a.pos, a.after);
        }
    } else {
        EXPECT_FALSE(a.wrote);
        EXPECT_EQ(a.after, a.before) << "writes nothing";
        // Where the base is serializable, the bytes at position 4 are a complete form of it. A
        // class that merely inherited deserialize would accept them and answer true.
        EXPECT_FALSE(a.read) << "not even its base's form";
        EXPECT_EQ(a.raised, 0u);
        EXPECT_EQ(a.pos, 4u);
    }
}

INSTANTIATE_TEST_SUITE_P(SwitchedOn, ClassRow, ::testing::ValuesIn(classrows()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // GoogleTest takes letters, digits and underscores in such a name and
                             // wants the names distinct, so a row's name in the table has to meet
                             // both conditions.
                             return std::string(typetable[info.param].name);
                         });

// Takes the plain rows as well, unlike the suite above.
INSTANTIATE_TEST_SUITE_P(SwitchedOn, TypeRow, ::testing::ValuesIn(builtrows()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(typetable[info.param].name);
                         });

// Belongs to the instantiation above although it is defined after it, as GoogleTest joins
// parameterized tests and their instantiations when it registers the tests and not in source
// order.
TEST_P(TypeRow, ADetachedCopyEqualsTheOriginalAndSharesNoBlock)
{
    const typerow_t& row = typetable[GetParam()];
    const rowops_s& ops = rowops[GetParam()];
    const curator_t& d = curator_t::lookup(row.id);
    // Views an element in raw storage as a value of the row's type, so that the census can walk it
    // without knowing the class.
    const auto blocks = [&](const void* v) { return censusof(rvalue_t(v, row.id)); };
    slot_s original, copy;
    ASSERT_LE(d.geteltsz(), sizeof original.bytes);
    d.ctorelt(original.bytes);
    fill(row.id, original.bytes);
    // Taken while no copy exists yet; the later counts are all measured against it.
    const census_t alone = blocks(original.bytes);

    // The clone may share blocks with the original, and detachelt has to replace these with blocks
    // of its own. Without the second call the census of the copy would still show the sharing.
    d.clonelt(copy.bytes, original.bytes);
    d.detachelt(copy.bytes);
    expectsame(d, original.bytes, copy.bytes, "the detached copy");
    EXPECT_EQ(blocks(copy.bytes), sole(alone)) << "every block of the copy is its own";
    EXPECT_EQ(blocks(original.bytes), alone) << "the original no longer shares with the copy";

    {
        // The value inside a union, and that union shared by a second one.
        const union_t held(rvalue_t(original.bytes, row.id));
        // The second union starts on the block of the first, so the detach has to bring the count
        // from 2 to 1 and give the twin a block of its own.
        union_t twin(held);
        twin.detach();
        EXPECT_EQ(held.getrefc(), 1u);
        EXPECT_EQ(twin.getrefc(), 1u);
        // Different addresses show that the held value itself was copied, not merely the outer
        // union.
        EXPECT_NE(twin.getvalue().getdata(), held.getvalue().getdata());
        expectsame(d, original.bytes, twin.getvalue().getdata(), "detached through a union");
        EXPECT_EQ(blocks(twin.getvalue().getdata()), sole(alone));
    }

    {
        // An instance of the row behind a handle, and a second handle on the
        // same block detached through the handle descriptor.
        const curator_t& hd = curator_t::lookup(row.hid);
        ref_t made = d.makeinstance(false);
        // Overwrites the default instance with the filled value, so that the nested blocks are
        // there to be detached behind the handle too.
        made.getlvalue().copyrvalue(rvalue_t(original.bytes, row.id));
        slot_s one, two;
        ops.handle(one.bytes, made);
        hd.clonelt(two.bytes, one.bytes);
        // The three are made, the handle in slot one and its clone in slot two.
        EXPECT_EQ(made.getrefc(), 3u) << "the handles share the block";
        hd.detachelt(two.bytes);
        const ref_t& detached = ops.asref(two.bytes);
        // The detached handle gave up its reference, which takes the count from 3 to 2, and holds
        // a new block with a count of 1.
        EXPECT_EQ(made.getrefc(), 2u);
        EXPECT_EQ(detached.getrefc(), 1u);
        EXPECT_EQ(detached.getsubt(), row.id);
        EXPECT_NE(detached.getrvalue().getdata(), made.getrvalue().getdata());
        expectsame(d, original.bytes, detached.getrvalue().getdata(), "detached through a handle");
        EXPECT_EQ(blocks(detached.getrvalue().getdata()), sole(alone));
        // Both handles live in raw slots, so they are ended by hand through the handle descriptor,
        // which built one of them and knows the type of both.
        hd.dtorelt(two.bytes);
        hd.dtorelt(one.bytes);
    }
    d.dtorelt(copy.bytes);
    d.dtorelt(original.bytes);
}

TEST(Registration, EveryRowOnIsRegisteredAndASecondDescriptorIsRefused)
{
    for (const typerow_t& row : typetable) {
        if (row.isapp())
            continue;
        // Compares with row.built instead of expecting true, so a row that is switched off must
        // have no descriptor under either of its ids.
        EXPECT_EQ(curator_t::isvalid(row.id), row.built) << row.name;
        EXPECT_EQ(curator_t::isvalid(row.hid), row.built) << row.hname;
    }
    // Constructing a descriptor is what registers it, so a second one for the same id raises, and
    // the lookups below must still find the first.
    EXPECT_EQ(codeof([] { typed_tt<tid_int4> again; }), err::already);
    EXPECT_EQ(codeof([] { typed_pp<tid_int4> again; }), err::already);
    EXPECT_EQ(&curator_t::lookup(tid_int4), &curator_t::lookup(tid_int4));
    EXPECT_EQ(curator_t::lookup(tid_int4).gettypeid(), tid_int4) << "the first stays registered";
}

// One plain comparison: a and b as the bits of the row's type.
struct plaincase_s {
    const char* why;
    typeid_t tid;
    // Both operands are bit patterns in the low bytes, whatever the type: 0xFF is -1 for int1 and
    // 255 for word1, and a float4 takes up the low four bytes.
    ucard_t a;
    ucard_t b;
    cmp_t ascending;
};

TEST(PlainDescriptors, CompareByTheTypesOrder)
{
    // bit_cast wants operands of equal size, so a float goes through the 4-byte word and is then
    // widened with zeros.
    const ucard_t nan4 = std::bit_cast<word4_t>(std::numeric_limits<float>::quiet_NaN());
    const ucard_t nan8 = std::bit_cast<ucard_t>(std::numeric_limits<double>::quiet_NaN());
    const ucard_t one4 = std::bit_cast<word4_t>(1.0f);
    const ucard_t one8 = std::bit_cast<ucard_t>(1.0);
    const ucard_t two8 = std::bit_cast<ucard_t>(2.0);
    const ucard_t zero8 = std::bit_cast<ucard_t>(0.0);
    const ucard_t minuszero8 = std::bit_cast<ucard_t>(-0.0);
    const plaincase_s cases[] = {
        {"false before true", tid_bool1, 0, 1, cmp_lt},
        {"int1 -1 below 1", tid_int1, 0xFF, 1, cmp_lt},
        {"word1 255 above 1", tid_word1, 0xFF, 1, cmp_gt},
        {"int2 -1 below 1", tid_int2, 0xFFFF, 1, cmp_lt},
        {"word2 65535 above 1", tid_word2, 0xFFFF, 1, cmp_gt},
        {"int4 signed", tid_int4, 0xFFFFFFFF, 1, cmp_lt},
        {"xint signed", tid_xint, 0xFFFFFFFF, 1, cmp_lt},
        {"word4 unsigned", tid_word4, 0xFFFFFFFF, 1, cmp_gt},
        {"xword unsigned", tid_xword, 0xFFFFFFFF, 1, cmp_gt},
        {"typeid signed", tid_typeid, 0xFFFFFFFF, 1, cmp_lt},
        {"card -1 below 0", tid_card, ~0ull, 0, cmp_lt},
        {"ucard all ones above 0", tid_ucard, ~0ull, 0, cmp_gt},
        {"card by the high half first", tid_card, 0x100000000ull, 0xFFFFFFFFull, cmp_gt},
        {"addresses unsigned", tid_hdl, 0x8000000000000000ull, 0x10, cmp_gt},
        {"pointers unsigned", tid_ptr, 0x10, 0x20, cmp_lt},
        {"equal words", tid_word4, 7, 7, cmp_eq},
        {"float4 NaN first", tid_float4, nan4, one4, cmp_gt},
        {"float4 NaN second", tid_float4, one4, nan4, cmp_gt},
        {"float8 NaN both", tid_float8, nan8, nan8, cmp_gt},
        {"float8 +0 and -0", tid_float8, zero8, minuszero8, cmp_eq},
        {"xfloat as float8", tid_xfloat, one8, two8, cmp_lt},
    };
    for (const plaincase_s& c : cases) {
        const curator_t& d = curator_t::lookup(c.tid);
        const xword_t n = d.geteltsz();
        // Keeps the two copies below within the 8 bytes of a and b.
        ASSERT_LE(n, 8u) << c.why;
        ucard_t a = 0, b = 0;
        std::memcpy(&a, &c.a, n); // this machine is little-endian: the low bytes
        std::memcpy(&b, &c.b, n);
        EXPECT_EQ(d.testelts(so_ascending, &a, &b).getcmp(), c.ascending) << c.why;
        // Values of the order other than so_descending count as ascending; 0 and 7 stand for those
        // outside the two named ones.
        EXPECT_EQ(d.testelts(srtorder_t(0), &a, &b).getcmp(), c.ascending) << c.why << ": order 0 ascends";
        EXPECT_EQ(d.testelts(srtorder_t(7), &a, &b).getcmp(), c.ascending) << c.why << ": order 7 ascends";
        // Descending swaps the operands and does not negate the result, and NaN tells the two
        // apart. For NaN and 1, the swapped call compares NaN with 1 and gives cmp_gt; negating
        // the comparison of 1 with NaN, which is cmp_gt as well, would give cmp_lt.
        EXPECT_EQ(d.testelts(so_descending, &b, &a).getcmp(), c.ascending) << c.why << ": order 2 swaps";
        EXPECT_EQ(d.testvalues(so_ascending, rvalue_t(&a, c.tid), rvalue_t(&b, c.tid)).getcmp(), c.ascending)
            << c.why;
    }
}

TEST(PlainDescriptors, SizesNamesAndElementOperations)
{
    const struct {
        typeid_t tid;
        xword_t size;
    } sizes[] = {{tid_bool1, 1}, {tid_int1, 1}, {tid_int2, 2},  {tid_int4, 4},   {tid_xint, 4},   {tid_word1, 1},
                 {tid_word2, 2}, {tid_word4, 4}, {tid_xword, 4}, {tid_float4, 4}, {tid_float8, 8}, {tid_xfloat, 8},
                 {tid_hdl, 8},   {tid_ptr, 8},   {tid_typeid, 4}, {tid_card, 8},   {tid_ucard, 8}};
    for (const auto& s : sizes)
        EXPECT_EQ(curator_t::lookup(s.tid).geteltsz(), s.size) << typetable[typerowof(s.tid)].name;

    const curator_t& d = curator_t::lookup(tid_int4);
    int32_t a = 5, b = 9;
    d.swapelts(&a, &b);
    EXPECT_EQ(a, 9);
    EXPECT_EQ(b, 5);
    d.clonelt(nullptr, &a); // nothing happens, nothing is read
    // After the swap b holds 5, so a goes from 9 to 5.
    d.seteltval(&a, rvalue_t(b));
    EXPECT_EQ(a, 5);
    d.dtorelt(&a);
    EXPECT_EQ(a, 0) << "a plain element is left zero";
    b = 3;
    // ctorelt overwrites the 3 without reading it, as it expects raw storage.
    d.ctorelt(&b);
    EXPECT_EQ(b, 0);
    const word4_t w = 1;
    // The width is no excuse: the calls that take a typed value compare the type ids, and word4 is
    // not int4.
    EXPECT_EQ(codeof([&] { d.testvalue(so_descending, &a, rvalue_t(w)); }), err::mismatch)
        << "another type of the same width";
    EXPECT_EQ(codeof([&] { d.initelt(&a, rvalue_t(w)); }), err::mismatch);
    // Without a type id the bytes are read as the descriptor's own type: a is still 0 after
    // dtorelt, w reads as 1, and 0 is below 1.
    EXPECT_EQ(d.testelts(so_ascending, &a, &w).getcmp(), cmp_lt) << "raw elements are trusted";
    EXPECT_EQ(narrowtext(curator_t::lookup(tid_bool1_p).gettypename()), "bool1_p");
    EXPECT_EQ(narrowtext(curator_t::lookup(tid_xfloat).gettypename()), "xfloat_t");
}

TEST(PlainDescriptors, PackTheValuesBytesInTheBuffersOrder)
{
    // Four different bytes, so a wrong order can't give the expected result by chance.
    const int32_t i4 = 0x01020304;
    const bool flag = true;
    // In IEEE 754 form 1.0 has the sign 0, the biased exponent 1023 and a zero fraction, which
    // gives 3F F0 and six zero bytes.
    const double f8 = 1.0;
    const struct {
        const char* why;
        rvalue_t value;
        byteorder_t order;
        bytes_t bytes;
    } cases[] = {
        {"int4 big-endian", rvalue_t(i4), bo_big, {0x01, 0x02, 0x03, 0x04}},
        {"int4 little-endian", rvalue_t(i4), bo_little, {0x04, 0x03, 0x02, 0x01}},
        {"int4 native", rvalue_t(i4), bo_native, {0x04, 0x03, 0x02, 0x01}},
        {"bool one byte", rvalue_t(flag), bo_big, {0x01}},
        {"float8 eight bytes", rvalue_t(f8), bo_big, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const curator_t& d = curator_t::lookup(c.value.gettypeid());
        packetbuf_t buf(c.order);
        ASSERT_TRUE(d.serialize(buf, c.value, true)) << c.why;
        EXPECT_EQ(bytesof(buf), c.bytes) << c.why;
        // The buffer already holds the value; appending would double its size, while append false
        // leaves one copy.
        ASSERT_TRUE(d.serialize(buf, c.value, false)) << c.why;
        EXPECT_EQ(bytesof(buf), c.bytes) << c.why << ": append false replaces";
        // Eight zero bytes are enough for the types listed, and the comparison below covers just
        // the element's own size.
        ucard_t back = 0;
        xword_t pos = 0;
        ASSERT_TRUE(d.deserialize(buf, lvalue_t(&back, c.value.gettypeid()), pos)) << c.why;
        EXPECT_EQ(pos, c.bytes.size()) << c.why;
        EXPECT_EQ(std::memcmp(&back, c.value.getdata(), d.geteltsz()), 0) << c.why;
    }
    // One byte where word2 needs two: the read has to fail without moving the position or touching
    // the target, so a caller can go on from the same state.
    const packetbuf_t one(buffer_t("\x07", 1), bo_big);
    word2_t w2 = 5;
    xword_t pos = 0;
    EXPECT_FALSE(curator_t::lookup(tid_word2).deserialize(one, lvalue_t(w2), pos));
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(w2, 5);
}

TEST(PlainHandles, InitHoldsZeroAndDeinitKeepsIt)
{
    // Starts out nil, so init has to make the instance first and not just set a value.
    float8_p f;
    f.init();
    ASSERT_TRUE(f.isnotnil());
    EXPECT_TRUE(f.isaliased()) << "assigned to a nil handle";
    EXPECT_EQ(f.getobj(), 0.0);
    EXPECT_EQ(f.getsubt(), tid_float8);
    // For a plain type deinit has nothing to shut down, and it doesn't drop the reference either.
    f.deinit();
    EXPECT_TRUE(f.isnotnil());
    EXPECT_EQ(float8_p::getdt(), tid_float8_p);
    EXPECT_EQ(f.getvt(), tid_float8_p);
    const rvalue_t r = f;
    EXPECT_EQ(r.gettypeid(), tid_float8_p);
    EXPECT_EQ(r.getdata(), &f) << "a reference to the handle, never to the instance";

    const xint_p x(xint_t(-4), false);
    EXPECT_EQ(x.getsubt(), tid_xint) << "the row's own id, though xint_t is int4_t";
    EXPECT_EQ(x.getsupt(), tid_xint);
}

// The six operators of an ordered class (ordered_t) on a pair whose order is
// known: what each must answer for a less, equal or greater pair.
struct sixanswers_s {
    // The order of the fields is fixed by sixof and by the three expected records, which fill them
    // by position.
    bool eq, ne, lt, gt, le, ge;
};

template <class T>
sixanswers_s sixof(const T& a, const T& b)
{
    return {a == b, a != b, a < b, a > b, a <= b, a >= b};
}

TEST(OrderedClasses, TheSixOperatorsFollowTheOrder)
{
    // Written out by hand instead of being computed, so that an operator derived wrongly from
    // another one is noticed.
    const sixanswers_s less{false, true, true, false, true, false};
    const sixanswers_s equal{true, false, false, false, true, true};
    const sixanswers_s greater{false, true, false, true, false, true};
    // The two packets differ in their last byte alone, so a comparison of sizes or of first bytes
    // would call them equal.
    const word1_t ab[] = {'a', 'b'}, ac[] = {'a', 'c'};
    struct row {
        sixanswers_s got;
        sixanswers_s expected;
        const char* why;
    };
    // Several pairs are picked to make a wrong rule fail. In the last one the texts alone would
    // give less, since a comes before b, but the numbers 2 and 1 give greater.
    const row cases[] = {
        {sixof(tplname("abc"), tplname("abd")), less, "strings, code by code"},
        {sixof(tplname("abc"), tplname("abc")), equal, "equal strings"},
        {sixof(tplname("abcd"), tplname("abc")), greater, "the shorter string first"},
        {sixof(currency_t(150, 2), currency_t(-1, 0)), greater, "currency by sign, then value"},
        {sixof(date_t(2020, 1, 1), date_t(2020, 1, 2)), less, "dates"},
        {sixof(nstring_t(2.5, 0, 0, 1, nsm_int4, nso_d), nstring_t(xint_t(2), 0, 0, 0, nsm_int4, nso_d)), greater,
         "number texts by value"},
        {sixof(cellbuf_t(7, false, true), cellbuf_t(7, true, false)), equal, "cells by spot alone"},
        {sixof(packetbuf_t(ab, 2), packetbuf_t(ac, 2)), less, "packets by the bytes"},
        {sixof(strid_t(tplname("a"), 2), strid_t(tplname("b"), 1)), greater, "the number decides first"},
    };
    for (const row& c : cases) {
        EXPECT_EQ(c.got.eq, c.expected.eq) << c.why << ": ==";
        EXPECT_EQ(c.got.ne, c.expected.ne) << c.why << ": !=";
        EXPECT_EQ(c.got.lt, c.expected.lt) << c.why << ": <";
        EXPECT_EQ(c.got.gt, c.expected.gt) << c.why << ": >";
        EXPECT_EQ(c.got.le, c.expected.le) << c.why << ": <=";
        EXPECT_EQ(c.got.ge, c.expected.ge) << c.why << ": >=";
    }
}

using ClassDescriptors = Probes;

TEST_F(ClassDescriptors, ElementOperationsGoThroughTheClass)
{
    const curator_t& d = curator_t::lookup(tid_probe);
    // The sample and other probes may be alive already, so the test compares with the count at its
    // start instead of with zero.
    const int live = probe_t::live;
    {
        slot_s a, b;
        d.ctorelt(a.bytes);
        probe_t& x = *reinterpret_cast<probe_t*>(a.bytes);
        EXPECT_EQ(x.value, 0) << "a copy of the sample";
        const probe_t seven(7);
        // Builds straight into raw storage: slot b had no ctorelt before, and a second
        // construction there would leave an object that is not destroyed.
        d.initelt(b.bytes, rvalue_t(&seven, tid_probe));
        probe_t& y = *reinterpret_cast<probe_t*>(b.bytes);
        // The contents change places and the elements stay where they are, so x still names slot a
        // and now reads 7.
        d.swapelts(a.bytes, b.bytes);
        EXPECT_EQ(x.value, 7);
        EXPECT_EQ(y.value, 0);
        EXPECT_EQ(d.testelts(so_ascending, a.bytes, b.bytes).getcmp(), cmp_gt);
        EXPECT_EQ(d.testelts(so_descending, a.bytes, b.bytes).getcmp(), cmp_lt);
        d.zeroelt(a.bytes);
        EXPECT_EQ(x.value, 0);
        const probed_t derived(1, 1);
        EXPECT_EQ(codeof([&] { d.seteltval(a.bytes, rvalue_t(&derived, tid_probed)); }), err::mismatch)
            << "exact type only";
        // The reference points at the element in place, so writing through it changes the element.
        EXPECT_EQ(d.geteltref(a.bytes).getdata(), a.bytes);
        EXPECT_EQ(d.geteltval(a.bytes).gettypeid(), tid_probe);
        d.dtorelt(a.bytes);
        d.dtorelt(b.bytes);
    }
    // The inner block has ended the local probes as well as the two elements, so a difference here
    // means a construction without its destruction.
    EXPECT_EQ(probe_t::live, live);

    const ref_t made = d.makeinstance(false);
    // The typed handle shares the instance that makeinstance gave, so the next line writes into
    // that instance.
    probe_p typed = probe_p::upcast(made, false);
    typed->value = 3;
    EXPECT_EQ(probe_t::sample().value, 0) << "a change of the new instance leaves the sample alone";

    const curator_t& mute = curator_t::lookup(tid_mute);
    const mute_t m1, m2;
    // Neither two objects nor one object with itself gives an answer, in either order.
    EXPECT_EQ(mute.testelts(so_ascending, &m1, &m2).getcmp(), cmp_nd);
    EXPECT_EQ(mute.testelts(so_descending, &m1, &m1).getcmp(), cmp_nd);
    packetbuf_t buf(bo_big);
    ASSERT_TRUE(buf.packfrom(rvalue_t(int32_t(1)), true));
    EXPECT_FALSE(mute.serialize(buf, rvalue_t(&m1, tid_mute), true));
    EXPECT_EQ(buf.getsize(), 4u) << "a class that is not serializable writes nothing";
    EXPECT_EQ(curator_t::lookup(tid_probed).getbt(0), tid_probe);
    EXPECT_TRUE(curator_t::lookup(tid_probe).isbaseof(tid_probed));
}

TEST_F(ClassDescriptors, HandleElementsShareReleaseAndSwap)
{
    const curator_t& d = curator_t::lookup(tid_counter_p);
    const counter_p one(counter_t(1), false);
    slot_s a, b;
    d.ctorelt(a.bytes);
    counter_p& x = *reinterpret_cast<counter_p*>(a.bytes);
    EXPECT_TRUE(x.isnil()) << "a new handle element is nil";
    // Initializing the element from a handle adds a reference to the block and copies no counter,
    // so the count goes to 2.
    d.initelt(b.bytes, one);
    counter_p& y = *reinterpret_cast<counter_p*>(b.bytes);
    EXPECT_EQ(one.getrefc(), 2u);
    // The two handles trade places without taking or releasing a reference, so the count stays at
    // 2.
    d.swapelts(a.bytes, b.bytes);
    EXPECT_TRUE(x.hashandle(one.getobjhdl(false)));
    EXPECT_TRUE(y.isnil());
    EXPECT_EQ(one.getrefc(), 2u);
    // After the swap slot b holds the nil handle; it comes before a handle that refers to
    // something.
    EXPECT_EQ(d.testelts(so_ascending, b.bytes, a.bytes).getcmp(), cmp_lt) << "nil first";
    EXPECT_EQ(d.testelts(so_descending, b.bytes, a.bytes).getcmp(), cmp_gt);
    d.zeroelt(a.bytes);
    EXPECT_TRUE(x.isnil());
    EXPECT_EQ(one.getrefc(), 1u) << "reset releases the reference";
    d.seteltval(a.bytes, one);
    EXPECT_EQ(one.getrefc(), 2u);
    d.dtorelt(a.bytes);
    d.dtorelt(b.bytes);
    EXPECT_EQ(one.getrefc(), 1u) << "destruction releases the reference";
    EXPECT_EQ(codeof([&] { d.seteltval(a.bytes, counter_t(1)); }), err::mismatch);

    packetbuf_t buf(bo_big);
    ASSERT_TRUE(buf.packfrom(rvalue_t(int32_t(1)), true));
    // Handles can be appended but can't replace a buffer's content; the 4 bytes put in before must
    // survive the refused call.
    EXPECT_FALSE(d.serialize(buf, one, false));
    EXPECT_EQ(buf.getsize(), 4u) << "a handle with append false writes nothing";
}

TEST(ReferenceHandles, ARefpHoldsAHandleOfAnotherType)
{
    const int4_p number(int4_t(12), false);
    // The instance behind wrapped is itself a handle, a copy of number, which is why the count of
    // number's block rises to 2.
    const ref_p wrapped(number, false);
    EXPECT_EQ(wrapped.getsubt(), tid_int4_p) << "the dynamic id the handle reports";
    EXPECT_EQ(wrapped.getsupt(), tid_ref);
    EXPECT_EQ(number.getrefc(), 2u) << "the instance shares the number's block";
    EXPECT_TRUE(wrapped.getobj().hashandle(number.getobjhdl(false)));

    const ref_p plain(ref_t::sample(), true);
    EXPECT_EQ(plain.getsubt(), tid_ref);

    const string_p text(tplname("abc"), false);
    const ref_p aroundtext(text, false);
    EXPECT_EQ(aroundtext.getsubt(), tid_string_p);
    // The string row's id 68 plus the shift of 1512 between a value and its handle.
    EXPECT_EQ(aroundtext.getsubt(), 1580);
    EXPECT_EQ(text.getrefc(), 2u);
    EXPECT_EQ(string_p::upcast(aroundtext.getobj(), false)->getlength(), 3u);

    packetbuf_t buf(bo_big);
    ASSERT_TRUE(wrapped.serialize(buf, true));
    // Seven words of 4 bytes, high byte first, 28 in all. The outer ref_p writes its two ids and
    // its flags, then the inner handle writes the same three words for the number, followed by the
    // value. 0x05EC is 1516 and 0x5F is 95.
    const bytes_t form = {
        0x00, 0x00, 0x05, 0xEC, // dynamic type id 1516, int4_p
        0x00, 0x00, 0x00, 0x5F, // static type id 95, ref_t
        0x00, 0x00, 0x00, 0x00, // flags
        0x00, 0x00, 0x00, 0x04, // the int4_p: dynamic type id 4
        0x00, 0x00, 0x00, 0x04, // static type id 4
        0x00, 0x00, 0x00, 0x00, // flags
        0x00, 0x00, 0x00, 0x0C, // 12
    };
    EXPECT_EQ(bytesof(buf), form);
    // Starts out nil, so the type of what it holds afterwards can come from the ids in the buffer
    // alone.
    ref_p back;
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(buf, pos));
    EXPECT_EQ(back.getsubt(), tid_int4_p);
    EXPECT_EQ(int4_p::upcast(back.getobj(), false).getobj(), 12);
}

TEST(ReferenceHandles, NewInstancesOfRefAndRefp)
{
    const ref_t fromvalue = curator_t::lookup(tid_ref).makeinstance(true);
    EXPECT_EQ(fromvalue.getsubt(), tid_ref);
    EXPECT_EQ(fromvalue.getsupt(), tid_ref);
    EXPECT_TRUE(fromvalue.isaliased());
    EXPECT_TRUE(ref_p::upcast(fromvalue, false).getobj().isnil()) << "a copy of the nil sample";

    // The handle row's instance keeps ref_t as its static type and reports ref_p as its dynamic
    // one, whereas the value row above gives ref_t for both.
    const ref_t fromhandle = curator_t::lookup(tid_ref_p).makeinstance(false);
    EXPECT_EQ(fromhandle.getsubt(), tid_ref_p);
    EXPECT_EQ(fromhandle.getsupt(), tid_ref);
    EXPECT_FALSE(fromhandle.isaliased());
    // The cast relies on the dynamic id checked above: the block really holds a ref_p, which is
    // itself nil.
    const ref_p& inner = *static_cast<const ref_p*>(fromhandle.getrvalue().getdata());
    EXPECT_TRUE(inner.isnil());
    EXPECT_EQ(inner.getvt(), tid_ref_p);

    const ref_t nil, some = fromvalue;
    const curator_t& d = curator_t::lookup(tid_ref);
    // A nil reference sorts before one that is not nil, descending reverses this, and two nil
    // references are equal in either order.
    EXPECT_EQ(d.testelts(so_ascending, &nil, &some).getcmp(), cmp_lt);
    EXPECT_EQ(d.testelts(so_descending, &nil, &some).getcmp(), cmp_gt);
    EXPECT_EQ(d.testelts(so_descending, &nil, &nil).getcmp(), cmp_eq);
}

} // namespace brm
