// adttag: tag tables over a vector of pairs: writing under a duplicate
// policy, the searches and the sort through the table's own comparisons,
// and the text split and join.
#include "brumel/containers/adttag.h"

namespace brm {

tags_t::tags_t(typeid_t item, typeid_t tag, xword_t capacity) { create(item, tag, capacity); }

// The pair fixes the item and tag types of the table; its values are stored only when add is true.
// So with add false it serves as a pattern for an empty table.
tags_t::tags_t(const pair_t& pair, xword_t capacity, bool add)
{
    create(pair.getheadtype(), pair.gettailtype(), capacity);
    if (add)
        append(pair, dup_admit);
}

tags_t::tags_t(const string_t& text, const string_t& sep, bool merge, typeid_t tag, dup_t dup)
{
    settext(text, sep, merge, tag, dup);
}

// The static is built on the first call, so the initialisers of other static objects can already
// use it.
const tags_t& tags_t::sample()
{
    static const tags_t s;
    return s;
}

tags_t& tags_t::operator+=(const tags_t& o)
{
    chkhastraits(o);
    // The copy is taken before this table is resized, so that o may be the table itself: t += t
    // doubles the pairs.
    const tags_t other(o);
    // Spare slots are cut off first, because the array append works on slots and not on pairs.
    // With 3 pairs in 11 slots, the first added pair would otherwise land at index 11 instead of
    // 3.
    setcapacity(m_count);
    array_t::append(other);
    m_count += other.m_count;
    unsortpairs();
    return *this;
}

void tags_t::create(typeid_t item, typeid_t tag, xword_t capacity)
{
    // This comes first because it resets the count and the sort state along with the storage; the
    // table then starts anew with the given types.
    destroy();
    m_itemtype = item;
    m_tagtype = tag;
    // Capacity 0 leaves the table without storage; capacity - 1 would wrap to the largest index.
    // The first append then allocates through autoallocate.
    if (capacity != 0)
        vector_t::create(0, capacity - 1, tid_pair);
}

void tags_t::destroy()
{
    array_t::destroy();
    m_count = 0;
    unsortpairs();
}

// Sets the number of slots, not of pairs. Fewer slots than pairs drops pairs from the end, which
// cannot disturb the order of the rest, so the sort state stands. Only n == 0 clears it, by way of
// destroy.
void tags_t::setcapacity(xword_t n)
{
    if (n == 0) {
        destroy();
        return;
    }
    if (hasdata())
        vector_t::setbounds(0, n - 1);
    else
        vector_t::create(0, n - 1, tid_pair);
    if (m_count > n)
        m_count = n;
}

bool tags_t::hassorted(bool items, bool tags) const
{
    // Asked for both, both keys must be sorted; asked for neither, the answer is false.
    if (items && tags)
        return m_itemorder != 0 && m_tagorder != 0;
    if (items)
        return m_itemorder != 0;
    if (tags)
        return m_tagorder != 0;
    return false;
}

// Checks

void tags_t::chkindex(xword_t i) const
{
    if (!hasindex(i))
        BRM_RAISE(err::bounds);
}

void tags_t::chkrange(xword_t a, xword_t b) const
{
    if (!hasindex(a) || !hasindex(b))
        BRM_RAISE(err::bounds);
}

void tags_t::chktagtid(typeid_t t) const
{
    if (!hastagtid(t))
        BRM_RAISE(err::format);
}

void tags_t::chkitemtid(typeid_t t) const
{
    if (!hasitemtid(t))
        BRM_RAISE(err::format);
}

void tags_t::chkhastraits(const tags_t& o) const
{
    if (!hastraits(o))
        BRM_RAISE(err::traits);
}

// Reading

const pair_t& tags_t::getpairat(xword_t i) const { return *static_cast<const pair_t*>(vector_t::getaddrof(i)); }

// Unchecked write access that leaves the sort state as it is: the caller checks the index and
// afterwards drops the orders its change may break.
pair_t& tags_t::getrefpairat(xword_t i) { return *static_cast<pair_t*>(vector_t::getrefaddrof(i)); }

const pair_t& tags_t::getpair(xword_t i) const
{
    chkindex(i);
    return getpairat(i);
}

bool tags_t::getpair(xword_t i, pair_t& pair) const
{
    if (!hasindex(i))
        return false;
    pair = getpairat(i);
    return true;
}

rvalue_t tags_t::gettag(xword_t i) const { return getpair(i).gettailval(); }

rvalue_t tags_t::getitem(xword_t i) const { return getpair(i).getheadval(); }

bool tags_t::gettag(xword_t i, const lvalue_t& target, bool check) const
{
    return getpair(i).gettailval(target, check);
}

bool tags_t::getitem(xword_t i, const lvalue_t& target, bool check) const
{
    return getpair(i).getheadval(target, check);
}

// Writing

bool tags_t::skipdup(bool present, dup_t dup) const
{
    if (!present)
        return false;
    if (dup == dup_raise)
        BRM_RAISE(err::duplicate);
    return true;
}

bool tags_t::setpair(xword_t i, const pair_t& pair, dup_t dup)
{
    chkindex(i);
    chkpairtype(pair);
    if (dup != dup_admit && skipdup(haspair(pair), dup))
        return false;
    // pair may be a reference that getpair gave into this very table, so its value is secured
    // before write access is taken.
    const pair_t keep(pair);
    getrefpairat(i) = keep;
    unsortpairs();
    return true;
}

bool tags_t::settag(xword_t i, const rvalue_t& tag, dup_t dup)
{
    chkindex(i);
    chktagtype(tag);
    if (dup != dup_admit && skipdup(hastag(tag), dup))
        return false;
    getrefpairat(i).settailval(tag);
    unsorttags();
    return true;
}

bool tags_t::setitem(xword_t i, const rvalue_t& item, dup_t dup)
{
    chkindex(i);
    chkitemtype(item);
    if (dup != dup_admit && skipdup(hasitem(item), dup))
        return false;
    getrefpairat(i).setheadval(item);
    unsortitems();
    return true;
}

// Makes room ahead of an insertion, so that at least two slots are free afterwards. A table
// without storage gets 11 slots (0 to 10). Later growth adds ten at a time: with 10 pairs in 11
// slots only one is spare, so the bounds become 0 to 20, which is 21 slots.
void tags_t::autoallocate()
{
    if (!hasdata()) {
        vector_t::create(0, 10, tid_pair);
        return;
    }
    const xword_t n = slots();
    const xword_t spare = n > m_count ? n - m_count : 0;
    if ((m_count != 0 && spare < 2) || (m_count == 0 && n < 3))
        vector_t::setbounds(0, n + 9);
}

// The common end of every append and insert; index and duplicate checks are done by the callers. i
// == m_count appends, a smaller i first moves the pairs from i on up by one.
void tags_t::putpair(xword_t i, const pair_t& pair)
{
    // Copied before autoallocate and the shift, since either may move or overwrite the slot that
    // pair refers to.
    const pair_t keep(pair);
    autoallocate();
    if (i != m_count)
        vector_t::shiftright(i, 1);
    getrefpairat(i) = keep;
    ++m_count;
    unsortpairs();
}

bool tags_t::append(const pair_t& pair, dup_t dup)
{
    chkpairtype(pair);
    if (dup != dup_admit && skipdup(haspair(pair), dup))
        return false;
    putpair(m_count, pair);
    return true;
}

bool tags_t::appendt(const rvalue_t& tag, dup_t dup)
{
    chktagtype(tag);
    if (dup != dup_admit && skipdup(hastag(tag), dup))
        return false;
    // Only the tag has a value here; the item side is given as a bare type, so that the pair still
    // fits the table.
    putpair(m_count, pair_t(m_itemtype, tag));
    return true;
}

bool tags_t::appendi(const rvalue_t& item, dup_t dup)
{
    chkitemtype(item);
    if (dup != dup_admit && skipdup(hasitem(item), dup))
        return false;
    putpair(m_count, pair_t(item, m_tagtype));
    return true;
}

xword_t tags_t::place(const pair_t& pair, dup_t dup)
{
    append(pair, dup);
    return m_count - 1;
}

xword_t tags_t::placet(const rvalue_t& tag, dup_t dup)
{
    appendt(tag, dup);
    return m_count - 1;
}

xword_t tags_t::placei(const rvalue_t& item, dup_t dup)
{
    appendi(item, dup);
    return m_count - 1;
}

bool tags_t::insert(xword_t i, const pair_t& pair, dup_t dup)
{
    chkindex(i);
    chkpairtype(pair);
    if (dup != dup_admit && skipdup(haspair(pair), dup))
        return false;
    putpair(i, pair);
    return true;
}

bool tags_t::insertt(xword_t i, const rvalue_t& tag, dup_t dup)
{
    chkindex(i);
    chktagtype(tag);
    if (dup != dup_admit && skipdup(hastag(tag), dup))
        return false;
    putpair(i, pair_t(m_itemtype, tag));
    return true;
}

bool tags_t::inserti(xword_t i, const rvalue_t& item, dup_t dup)
{
    chkindex(i);
    chkitemtype(item);
    if (dup != dup_admit && skipdup(hasitem(item), dup))
        return false;
    putpair(i, pair_t(item, m_tagtype));
    return true;
}

void tags_t::remove(xword_t i)
{
    chkindex(i);
    if (i == m_count - 1) {
        // The orders are saved because removing the only pair makes setcapacity(0) destroy the
        // table, which clears them. Losing the last pair breaks no order, so they are put back and
        // the effect is worked out again.
        const xint_t itemorder = m_itemorder;
        const xint_t tagorder = m_tagorder;
        setcapacity(m_count - 1);
        m_itemorder = itemorder;
        m_tagorder = tagorder;
        calcsorteffect();
        return;
    }
    // Closes the gap: remove(1) of 4 pairs moves those at 2 and 3 to 1 and 2. The rest keep their
    // sequence, so the sort state stays. The freed slot remains as a spare.
    vector_t::shiftleft(i + 1, 1);
    --m_count;
}

void tags_t::swap(xword_t a, xword_t b)
{
    if (a == b)
        return;
    chkrange(a, b);
    unsortpairs();
    vector_t::swap(a, b);
}

void tags_t::move(xword_t from, xword_t to)
{
    chkrange(from, to);
    if (from == to)
        return;
    unsortpairs();
    array_t::move(1, to, from, 1);
}

// Sort state

void tags_t::unsorttags()
{
    m_tagorder = 0;
    calcsorteffect();
}

void tags_t::unsortitems()
{
    m_itemorder = 0;
    calcsorteffect();
}

void tags_t::unsortpairs()
{
    m_itemorder = 0;
    m_tagorder = 0;
    calcsorteffect();
}

// Derives from the two orders which keys testelts compares and which comes first; it must run
// after every change to an order. The stdsort attribute matters only when both keys are sorted:
// set, the item leads, otherwise the tag.
bool tags_t::calcsorteffect()
{
    if (m_itemorder != 0 && m_tagorder != 0)
        m_effect = getstdsort() ? effect_itemtag : effect_tagitem;
    else if (m_itemorder != 0)
        m_effect = effect_item;
    else if (m_tagorder != 0)
        m_effect = effect_tag;
    else
        m_effect = effect_none;
    return m_effect != effect_none;
}

bool tags_t::sort(xint_t itemorder, xint_t tagorder, bool standard)
{
    // The orders are stored before sorting because the comparisons read them from the members, not
    // from arguments.
    m_itemorder = itemorder;
    m_tagorder = tagorder;
    m_attributes = standard ? (m_attributes | stdsort) : (m_attributes & ~stdsort);
    // Without a key or without pairs there is nothing to sort, and the table is marked unsorted. A
    // single pair does count as sorted: it keeps the orders and returns true without a heapsort.
    if (!calcsorteffect() || m_count == 0) {
        unsortpairs();
        return false;
    }
    if (m_count >= 2)
        heapsort(so_ascending, 0, m_count - 1);
    return true;
}

// Comparisons

bias_t tags_t::testtags(const pair_t& a, const rvalue_t& tag) const
{
    return curator_t::lookup(m_tagtype).testvalues(srtorder_t(m_tagorder), a.gettailval(), tag);
}

bias_t tags_t::testitems(const pair_t& a, const rvalue_t& item) const
{
    return curator_t::lookup(m_itemtype).testvalues(srtorder_t(m_itemorder), a.getheadval(), item);
}

// Compares two stored pairs by the current effect. The second key is consulted only when the first
// ties, so (5, 2) and (5, 9) sorted by item then tag are decided by 2 against 9.
bias_t tags_t::testelts(srtorder_t, const void* a, const void* b, typeid_t) const
{
    if (a == b)
        return bias_t(cmp_eq);
    const pair_t& x = *static_cast<const pair_t*>(a);
    const pair_t& y = *static_cast<const pair_t*>(b);
    switch (m_effect) {
    case effect_tag:
        return testtags(x, y.gettailval());
    case effect_item:
        return testitems(x, y.getheadval());
    case effect_itemtag: {
        const bias_t r = testitems(x, y.getheadval());
        return r.eq() ? testtags(x, y.gettailval()) : r;
    }
    case effect_tagitem: {
        const bias_t r = testtags(x, y.gettailval());
        return r.eq() ? testitems(x, y.getheadval()) : r;
    }
    default:
        return bias_t(cmp_nd);
    }
}

// Compares a stored pair with the value sought. m_mode, set by lookfor, tells what v is: a tag, an
// item, or a whole pair for the last three modes. mode_pairseq compares just as mode_itemtag does;
// they differ only in the order findpair passes.
bias_t tags_t::testvalue(srtorder_t, const void* elt, const rvalue_t& v, typeid_t) const
{
    const pair_t& x = *static_cast<const pair_t*>(elt);
    switch (m_mode) {
    case mode_tag:
        return testtags(x, v);
    case mode_item:
    case mode_text:
        return testitems(x, v);
    case mode_pairseq:
    case mode_itemtag: {
        const pair_t& y = *static_cast<const pair_t*>(v.getas(tid_pair));
        const bias_t r = testitems(x, y.getheadval());
        return r.eq() ? testtags(x, y.gettailval()) : r;
    }
    case mode_tagitem: {
        const pair_t& y = *static_cast<const pair_t*>(v.getas(tid_pair));
        const bias_t r = testtags(x, y.gettailval());
        return r.eq() ? testitems(x, y.getheadval()) : r;
    }
    default:
        return bias_t(cmp_nd);
    }
}

// Searching

xword_t tags_t::lookfor(mode_t mode, const rvalue_t& v, xint_t order, xword_t from) const
{
    if (m_count == 0 || from >= m_count)
        return npos;
    // The mode is a member changed even by const searches, so one search on a table must end
    // before another begins.
    m_mode = mode;
    xword_t first = from;
    // The search is bounded by the pairs, not the slots, so spare slots are never compared. first
    // goes in as the starting index and comes back as the index found.
    const xword_t last = m_count - 1;
    if (!array_t::search(v, order, &first, &last))
        return npos;
    return first;
}

xword_t tags_t::findtag(const rvalue_t& tag, xword_t from) const { return lookfor(mode_tag, tag, m_tagorder, from); }

xword_t tags_t::finditem(const rvalue_t& item, xword_t from) const
{
    return lookfor(mode_item, item, m_itemorder, from);
}

xword_t tags_t::findtext(const string_t& text, xword_t from) const
{
    chkitemtid(tid_string);
    return lookfor(mode_text, rvalue_t(&text, tid_string), m_itemorder, from);
}

xword_t tags_t::findpair(const pair_t& pair, xword_t from) const
{
    const rvalue_t v(&pair, tid_pair);
    // Unless both keys are sorted, no order covers the whole pair, so the search is told order 0.
    // Otherwise the mode must follow the same key precedence as the sort, and the order passed is
    // that of the leading key.
    if (m_itemorder == 0 || m_tagorder == 0)
        return lookfor(mode_pairseq, v, 0, from);
    if (getstdsort())
        return lookfor(mode_itemtag, v, m_itemorder, from);
    return lookfor(mode_tagitem, v, m_tagorder, from);
}

// Text

void tags_t::settext(const string_t& text, const string_t& sep, bool merge, typeid_t tag, dup_t dup)
{
    const bool split = !sep.isempty();
    // One slot more than there are separators is enough for every field; merging may leave some
    // unused. An empty separator makes the whole text one item, and an empty text leaves a table
    // with no pairs.
    create(tid_string, tag, (split ? text.counteach(sep) : 0) + 1);
    if (text.isempty())
        return;
    const xword_t length = text.getlength();
    const xword_t seplength = sep.getlength();
    bool continued = false;
    for (xword_t start = 0;;) {
        const xword_t at = split ? text.find(sep, start) : string_t::npos;
        const xword_t end = at == string_t::npos ? length : at;
        const string_t field = start < end ? text.mid(start, end - start) : string_t();
        if (continued) {
            const string_t& last = getitem(m_count - 1);
            const string_t joined(last, field);
            setitem(m_count - 1, rvalue_t(&joined, tid_string), dup);
            // With ";", merge and dup_admit, "a;;b" first stores "a". The empty field between the
            // separators turns it into "a;", and the next field completes it to "a;b". Without
            // merge the items are "a", "" and "b". A doubled separator that ends the text is not
            // merged, as no field follows to continue the item: "a;;" gives "a", "" and "".
            continued = false;
        } else if (merge && m_count != 0 && field.isempty() && at != string_t::npos && at + seplength < length) {
            // A doubled separator: one separator inside the last item, which
            // the next field continues.
            const string_t& last = getitem(m_count - 1);
            const string_t joined(last, sep);
            setitem(m_count - 1, rvalue_t(&joined, tid_string), dup);
            continued = true;
        } else {
            appendi(rvalue_t(&field, tid_string), dup);
        }
        if (at == string_t::npos)
            break;
        start = at + seplength;
    }
}

string_t tags_t::gettext(const string_t& sep, bool all) const
{
    string_t out;
    gettext(out, sep, all);
    return out;
}

void tags_t::gettext(string_t& out, const string_t& sep, bool all) const
{
    chkitemtid(tid_string);
    // Built apart and assigned at the end, so sep may be the same string as out.
    string_t text;
    // Records whether an item has been written, which an empty text cannot tell: with all set, ""
    // and "b" must give ";b". Without all, empty items vanish together with their separators, so
    // "a", "" and "b" give "a;b" instead of "a;;b".
    bool first = true;
    for (xword_t i = 0; i < m_count; ++i) {
        const string_t& item = getitem(i);
        if (!all && item.isempty())
            continue;
        if (!first)
            text.append(sep);
        text.append(item);
        first = false;
    }
    out = text;
}

} // namespace brm
