// adtpai: pairs over the tuple block.
#include "brumel/core/adtpai.h"

namespace brm {

pair_t::pair_t(typeid_t head, typeid_t tail) { create(head, tail); }

pair_t::pair_t(const rvalue_t& head, typeid_t tail) { create(head, tail); }

pair_t::pair_t(typeid_t head, const rvalue_t& tail) { create(head, tail); }

pair_t::pair_t(const rvalue_t& head, const rvalue_t& tail) { create(head, tail); }

const pair_t& pair_t::sample()
{
    static const pair_t s;
    return s;
}

void pair_t::create(typeid_t head, typeid_t tail)
{
    const typeid_t tids[] = {head, tail};
    makeblock(tids, 2);
}

// The values are stored in a fresh pair before it replaces this one, since
// they may lie in this pair's own block.

void pair_t::create(const rvalue_t& head, typeid_t tail)
{
    // The constructor used here takes two type ids and ends in the create() that only builds a
    // block, so there is no recursion. The value's own type id gives setheadval() an element of
    // matching type.
    pair_t fresh(head.gettypeid(), tail);
    fresh.setheadval(head);
    *this = fresh;
}

void pair_t::create(typeid_t head, const rvalue_t& tail)
{
    pair_t fresh(head, tail.gettypeid());
    fresh.settailval(tail);
    *this = fresh;
}

void pair_t::create(const rvalue_t& head, const rvalue_t& tail)
{
    pair_t fresh(head.gettypeid(), tail.gettypeid());
    fresh.setval(head, tail);
    *this = fresh;
}

bool pair_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    tuple_t read;
    // The form is read into a separate tuple, so a refusal, for example of a count of 3, leaves
    // this pair as it was; pos is not put back.
    if (!read.deserialize(pb, pos) || (read.getcount() != 0 && read.getcount() != 2))
        return false;
    tuple_t::operator=(read);
    return true;
}

void pair_t::setval(const rvalue_t& head, const rvalue_t& tail)
{
    // The head goes in first, so a tail value that refers to this pair's own head element may be
    // read after that element has changed.
    setheadval(head);
    settailval(tail);
}

bool pair_t::hastypes(typeid_t head, typeid_t tail) const
{
    // The count is tested first, so an empty pair gives false before any element is asked for its
    // type.
    return getcount() == 2 && hastype(0, head) && hastype(1, tail);
}

void pair_t::chkhastypes(typeid_t head, typeid_t tail) const
{
    if (!hastypes(head, tail))
        BRM_RAISE(err::mismatch);
}

} // namespace brm
