// adtseq: the sequential position model shared by the terminals of devices
// without positions (pipes, serial ports), which lets the filer's positioned
// operations run on them.
#pragma once

#include "brumel/io/adttrm.h"

namespace brm {

// The sequential position model: the position (bytes moved so far, or the
// last position sought), the transfer mark (the position after the last
// transfer) and the end mark (the highest position reached, or the size
// last set). All start at 0; copies take them as they are. A seek lands
// where it is asked; locks are refused.
class seqterm_t : public terminal_t {
public:
    seqterm_t() = default;
    seqterm_t(const seqterm_t& other) = default;
    seqterm_t& operator=(const seqterm_t& other) = default;

    ucard_t getposition() const { return m_pos; }
    ucard_t gettransfermark() const { return m_mark; }
    ucard_t getendmark() const { return m_end; }

protected:
    // After a transfer of n bytes.
    void moved(ucard_t n);
    bool resize(ucard_t size, bool flag) override;
    bool fseek(ucard_t offset, ucard_t& pos) override;
    // Back dist bytes from the end mark; false past its start.
    bool rseek(ucard_t dist, ucard_t& pos) override;
    bool lock(ucard_t pos, ucard_t len, xword_t& mode, bool check) override { return false; }
    bool unlock(ucard_t pos, ucard_t len, xword_t& mode, bool check) override { return false; }

private:
    ucard_t m_pos = 0;
    ucard_t m_mark = 0;
    ucard_t m_end = 0;
};

} // namespace brm
