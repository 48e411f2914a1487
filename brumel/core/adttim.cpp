// adttim: triples over the tuple block.
#include "brumel/core/adttim.h"

namespace brm {

triple_t::triple_t(typeid_t head, typeid_t body, typeid_t tail) { create(head, body, tail); }

triple_t::triple_t(const rvalue_t& head, const rvalue_t& body, const rvalue_t& tail) { create(head, body, tail); }

const triple_t& triple_t::sample()
{
    static const triple_t s;
    return s;
}

void triple_t::create(typeid_t head, typeid_t body, typeid_t tail)
{
    const typeid_t tids[] = {head, body, tail};
    makeblock(tids, 3);
}

void triple_t::create(const rvalue_t& head, const rvalue_t& body, const rvalue_t& tail)
{
    // The values may lie in this triple's own block: they are stored in a
    // fresh triple first.
    triple_t fresh(head.gettypeid(), body.gettypeid(), tail.gettypeid());
    // The constructor gave each element a default value of its type, so the setters work on live
    // elements.
    fresh.setval(head, body, tail);
    *this = fresh;
}

bool triple_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    tuple_t read;
    // The read goes into a tuple of its own, because a tuple takes other counts too and may be
    // replaced before a read fails. This triple changes only once the count is known to be 0 or 3.
    if (!read.deserialize(pb, pos) || (read.getcount() != 0 && read.getcount() != 3))
        return false;
    tuple_t::operator=(read);
    return true;
}

void triple_t::setval(const rvalue_t& head, const rvalue_t& body, const rvalue_t& tail)
{
    setheadval(head);
    setbodyval(body);
    settailval(tail);
}

bool triple_t::hastypes(typeid_t head, typeid_t body, typeid_t tail) const
{
    // The count is tested first, so an empty triple answers false and the indexes 0 to 2 are in
    // range.
    return getcount() == 3 && hastype(0, head) && hastype(1, body) && hastype(2, tail);
}

void triple_t::chkhastypes(typeid_t head, typeid_t body, typeid_t tail) const
{
    if (!hastypes(head, body, tail))
        BRM_RAISE(err::mismatch);
}

} // namespace brm
