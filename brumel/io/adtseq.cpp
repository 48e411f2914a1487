// adtseq: the sequential position model (see adtseq.h).
#include "brumel/io/adtseq.h"

#include <algorithm>

namespace brm {

// Models a position for devices that have none, using three numbers: transfers and seeks move the
// position and push the end mark up, and seeks from the end count back from that mark.
void seqterm_t::moved(ucard_t n)
{
    m_pos += n;
    m_mark = m_pos;
    m_end = std::max(m_end, m_pos);
}

bool seqterm_t::resize(ucard_t size, bool)
{
    m_end = size;
    return true;
}

bool seqterm_t::fseek(ucard_t offset, ucard_t& pos)
{
    m_pos = offset;
    m_end = std::max(m_end, offset);
    pos = offset;
    return true;
}

bool seqterm_t::rseek(ucard_t dist, ucard_t& pos)
{
    // Positions are unsigned, so this keeps the subtraction from wrapping: with the end at 100,
    // dist 30 lands on 70 and dist 101 fails.
    if (dist > m_end)
        return false;
    m_pos = m_end - dist;
    pos = m_pos;
    return true;
}

} // namespace brm
