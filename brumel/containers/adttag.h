// adttag: tag tables, growable tables of pairs, each an item with a tag of
// two run-time types fixed per table (strings tagged with numbers, for
// example). A table can be filled by splitting a text at a separator and
// turned back into text, searched by item, by tag or by pair, sorted by
// either or both, and guards against duplicates by a policy given to each
// adding or writing call. Data buffers keep their record maps in one; the
// database layers keep their lists of names.
#pragma once

#include "brumel/core/adtpai.h"
#include "brumel/containers/adtstr.h"
#include "brumel/core/adtvec.h"

namespace brm {

// What an addition or a write does when the table already holds the item,
// tag or pair: admit it, raise 0x80000059, or (any other value) skip it.
enum dup_t : xword_t { dup_admit = 0, dup_raise = 1, dup_skip = 2 };

// A vector of pair_t (type 33) from index 0 whose capacity runs ahead of
// the pairs in use: pairs 0..count-1 are the table, the slots above are
// spare. A pair's head is its item, its tail (body) its tag. The sort state
// is a record only: every write of a pair clears both orders, of a tag the
// tag order, of an item the item order; swap and move clear both; removing
// a pair keeps them. The search mode is working state of the searches.
// Not comparable, not serializable.
class tags_t : public vector_t {
public:
    BRM_SELFDESC(tid_tags, override)

    static constexpr xword_t npos = 0xFFFFFFFFu;
    // Attribute 1: when items and tags are both sorted, the item decides
    // first.
    static constexpr xword_t stdsort = 1;

    tags_t() = default;
    tags_t(const tags_t& o) = default;
    tags_t(typeid_t item, typeid_t tag, xword_t capacity);
    tags_t(const pair_t& pair, xword_t capacity, bool add);
    tags_t(const string_t& text, const string_t& sep, bool merge, typeid_t tag, dup_t dup);
    ~tags_t() override = default;

    tags_t& operator=(const tags_t& o) = default;
    // The vectors' comparison.
    bool operator==(const tags_t& o) const { return array_t::operator==(o); }
    bool operator!=(const tags_t& o) const { return !(*this == o); }
    // The other table's pairs after this one's (0x8000000E for other
    // types); the orders are cleared.
    tags_t& operator+=(const tags_t& o);

    void create(typeid_t item, typeid_t tag, xword_t capacity);
    // Count 0, orders cleared, storage released; the types stay.
    void destroy();
    // 0 destroys; otherwise n slots, the count cut to n when above.
    void setcapacity(xword_t n);
    void setcount(xword_t n) { m_count = n; }

    xword_t getflags() const { return m_attributes; }
    void setflags(xword_t flags) { m_attributes = flags; }
    bool getstdsort() const { return (m_attributes & stdsort) != 0; }
    xword_t getcount() const { return m_count; }
    typeid_t getitemtype() const { return m_itemtype; }
    typeid_t gettagtype() const { return m_tagtype; }
    xint_t getitemorder() const { return m_itemorder; }
    xint_t gettagorder() const { return m_tagorder; }

    bool isempty() const { return m_count == 0; }
    bool issorted() const { return m_itemorder != 0 || m_tagorder != 0; }
    bool hassorted(bool items, bool tags) const;
    bool hasindex(xword_t i) const { return i < m_count; }
    bool haspair(const pair_t& pair) const { return findpair(pair, 0) != npos; }
    bool hastag(const rvalue_t& tag) const { return findtag(tag, 0) != npos; }
    bool hasitem(const rvalue_t& item) const { return finditem(item, 0) != npos; }
    bool hastagtid(typeid_t t) const { return sametype(m_tagtype, t); }
    bool hasitemtid(typeid_t t) const { return sametype(m_itemtype, t); }
    bool hastraits(const tags_t& o) const { return hasitemtid(o.m_itemtype) && hastagtid(o.m_tagtype); }

    // 0x80000007.
    void chkindex(xword_t i) const;
    void chkrange(xword_t a, xword_t b) const;
    // 0x80000008.
    void chktagtid(typeid_t t) const;
    void chkitemtid(typeid_t t) const;
    // 0x8000000E.
    void chkhastraits(const tags_t& o) const;
    // 0x8000000D.
    void chkpairtype(const pair_t& pair) const { pair.chkhastypes(m_itemtype, m_tagtype); }
    void chktagtype(const rvalue_t& v) const { v.chkhastype(m_tagtype); }
    void chkitemtype(const rvalue_t& v) const { v.chkhastype(m_itemtype); }

    const pair_t& getpair(xword_t i) const;
    bool getpair(xword_t i, pair_t& pair) const;
    rvalue_t gettag(xword_t i) const;
    rvalue_t getitem(xword_t i) const;
    bool gettag(xword_t i, const lvalue_t& target, bool check) const;
    bool getitem(xword_t i, const lvalue_t& target, bool check) const;

    // Writes answer false when the policy skipped a duplicate.
    bool setpair(xword_t i, const pair_t& pair, dup_t dup);
    bool settag(xword_t i, const rvalue_t& tag, dup_t dup);
    bool setitem(xword_t i, const rvalue_t& item, dup_t dup);
    bool append(const pair_t& pair, dup_t dup);
    bool appendt(const rvalue_t& tag, dup_t dup);
    bool appendi(const rvalue_t& item, dup_t dup);
    // The appends, answering count - 1.
    xword_t place(const pair_t& pair, dup_t dup);
    xword_t placet(const rvalue_t& tag, dup_t dup);
    xword_t placei(const rvalue_t& item, dup_t dup);
    // Before the existing pair i (0x80000007 unless i is an index).
    bool insert(xword_t i, const pair_t& pair, dup_t dup);
    bool insertt(xword_t i, const rvalue_t& tag, dup_t dup);
    bool inserti(xword_t i, const rvalue_t& item, dup_t dup);
    void remove(xword_t i);
    void swap(xword_t a, xword_t b);
    // The pair at from is taken out and put at to; the pairs between shift
    // by one towards from.
    void move(xword_t from, xword_t to);

    // The index found from `from` on, npos when none (or for an empty table
    // or a start not below the count). Halving when the searched part is
    // sorted, else sequential.
    xword_t findtag(const rvalue_t& tag, xword_t from) const;
    xword_t finditem(const rvalue_t& item, xword_t from) const;
    // Items must be strings (0x80000008).
    xword_t findtext(const string_t& text, xword_t from) const;
    xword_t findpair(const pair_t& pair, xword_t from) const;

    // Records the orders (0: that part unsorted) and the standard-sort
    // attribute and sorts the pairs; false, with both orders cleared, when
    // nothing is sorted.
    bool sort(xint_t itemorder, xint_t tagorder, bool standard);

    // Makes the table anew with string items and tags of type tag from the
    // fields of text between separators; with merge a doubled separator
    // stands for one inside an item.
    void settext(const string_t& text, const string_t& sep, bool merge, typeid_t tag, dup_t dup);
    // The items (strings, else 0x80000008) joined by sep; all false leaves
    // empty items out.
    string_t gettext(const string_t& sep, bool all) const;
    void gettext(string_t& out, const string_t& sep, bool all) const;

    static constexpr bool memsetable() { return false; }
    static constexpr bool comparable() { return false; }
    static constexpr bool serializable() { return false; }

    static const tags_t& sample();

protected:
    // Pairs by the sort effect, each part in its own order.
    bias_t testelts(srtorder_t order, const void* a, const void* b, typeid_t tid) const override;
    // A pair against the searched value, by the search mode.
    bias_t testvalue(srtorder_t order, const void* elt, const rvalue_t& v, typeid_t tid) const override;

    const pair_t& getpairat(xword_t i) const;
    pair_t& getrefpairat(xword_t i);
    void unsorttags();
    void unsortitems();
    void unsortpairs();
    // Sets the sort effect from the orders; true when anything is sorted.
    bool calcsorteffect();
    // Room for one more pair: 11 slots at first, then 10 more when fewer
    // than 2 are spare (fewer than 3 slots while empty).
    void autoallocate();

private:
    enum mode_t : xword_t { mode_none, mode_tag, mode_item, mode_pairseq, mode_text, mode_itemtag, mode_tagitem };
    enum effect_t : xword_t { effect_none = 0, effect_tag = 1, effect_item = 2, effect_itemtag = 5, effect_tagitem = 6 };

    // False (and nothing found) when the policy admits the value; otherwise
    // raises 0x80000059 for dup_raise, or answers true (skip).
    bool skipdup(bool present, dup_t dup) const;
    xword_t lookfor(mode_t mode, const rvalue_t& v, xint_t order, xword_t from) const;
    bias_t testtags(const pair_t& a, const rvalue_t& tag) const;
    bias_t testitems(const pair_t& a, const rvalue_t& item) const;
    xword_t slots() const { return vector_t::getcount(); }
    // Appends or inserts a pair already checked.
    void putpair(xword_t i, const pair_t& pair);

    xword_t m_attributes = stdsort;
    xword_t m_count = 0;
    xword_t m_effect = effect_none;
    mutable xword_t m_mode = mode_none;
    typeid_t m_tagtype = tid_none;
    typeid_t m_itemtype = tid_none;
    xint_t m_itemorder = 0;
    xint_t m_tagorder = 0;
};

} // namespace brm
