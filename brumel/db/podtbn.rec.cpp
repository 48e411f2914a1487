// podtbn.rec: the tuple forms of the table's create, open and statistics
// records.
#include "brumel/db/podtbn.rec.h"

namespace brm {

namespace {

// Each array serves both directions: totuple builds its tuple from it and fromtuple checks against
// it, so an entry's position must agree with the index used in both.
constexpr typeid_t ctids[] = {tid_xword, tid_xword, tid_xword, tid_typeid, tid_xword, tid_xword};
constexpr typeid_t otids[] = {tid_ucard, tid_xword, tid_xword, tid_bool1};
constexpr typeid_t itids[] = {tid_xword, tid_xword, tid_xword, tid_xword, tid_xword, tid_xword,
                              tid_xword, tid_xword, tid_xword, tid_xword, tid_dateline};

template <xword_t n>
tuple_t shaped(const typeid_t (&tids)[n])
{
    return tuple_t(rseries_t(tids, n));
}

// Exactly these element types in this order: twins of another C++ type
// (xint_t for xword_t) do not match.
template <xword_t n>
bool hasshape(const tuple_t& t, const typeid_t (&tids)[n])
{
    // The count is compared first, so the loop asks only for elements the tuple has.
    if (t.getcount() != n)
        return false;
    for (xword_t i = 0; i < n; ++i)
        if (t.gettypeof(i) != tids[i])
            return false;
    return true;
}

template <class T>
const T& at(const tuple_t& t, xword_t i)
{
    // Callers run hasshape first, so element i exists and has the type T asks for.
    return t.geteltat(i);
}

bool isorder(xword_t v) { return v <= 2; }

} // namespace

tuple_t tablecinfo_t::totuple() const
{
    tuple_t t = shaped(ctids);
    t.seteltat(0, extrarank);
    t.seteltat(1, extrabufs);
    t.seteltat(2, sharemode);
    t.seteltat(3, nodetid);
    t.seteltat(4, sortorder);
    t.seteltat(5, seqorder);
    return t;
}

bool tablecinfo_t::fromtuple(const tuple_t& t)
{
    if (!hasshape(t, ctids))
        return false;
    extrarank = at<xword_t>(t, 0);
    extrabufs = at<xword_t>(t, 1);
    sharemode = at<xword_t>(t, 2);
    nodetid = at<typeid_t>(t, 3);
    // Both orders are held in locals until both pass: 1 with 3 returns false and stores neither.
    const xword_t srt = at<xword_t>(t, 4);
    const xword_t seq = at<xword_t>(t, 5);
    if (!isorder(srt) || !isorder(seq))
        return false;
    sortorder = srt;
    seqorder = seq;
    return true;
}

tuple_t tableoinfo_t::totuple() const
{
    tuple_t t = shaped(otids);
    t.seteltat(0, dbaseid);
    t.seteltat(1, bufct);
    t.seteltat(2, sharemode);
    t.seteltat(3, writable);
    return t;
}

bool tableoinfo_t::fromtuple(const tuple_t& t)
{
    if (!hasshape(t, otids))
        return false;
    dbaseid = at<ucard_t>(t, 0);
    bufct = at<xword_t>(t, 1);
    sharemode = at<xword_t>(t, 2);
    writable = at<bool>(t, 3);
    return true;
}

void tableinfo_t::initstats()
{
    // Each entry is a pointer to member, so a counter left out of the list would be neither reset
    // here nor carried by the tuple.
    for (auto c : counters)
        this->*c = 0;
    dateline.setcreatednow();
    dateline.setaccessedbot();
    dateline.setmodifiedbot();
}

tuple_t tableinfo_t::totuple() const
{
    tuple_t t = shaped(itids);
    for (xword_t i = 0; i < ncounters; ++i)
        t.seteltat(i, this->*counters[i]);
    // The date follows the counters, at index 10.
    t.seteltat(ncounters, rvalue_t(&dateline, tid_dateline));
    return t;
}

bool tableinfo_t::fromtuple(const tuple_t& t)
{
    if (!hasshape(t, itids))
        return false;
    // The order of counters is the tuple's layout. All ten share one type, so hasshape cannot
    // notice two of them swapped.
    for (xword_t i = 0; i < ncounters; ++i)
        this->*counters[i] = at<xword_t>(t, i);
    dateline = at<dateline_t>(t, ncounters);
    return true;
}

} // namespace brm
