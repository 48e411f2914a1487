// adttty: the serial terminal, the terminal of one serial port. The
// modem driver of the telephony layer talks to its modem through it. It is
// a direct terminal (the filer never buffers it) that counts positions
// sequentially, and adds what a modem needs: drain, break, purge, the line
// status, waiting for line events and the modem control lines. Every
// system call goes through the platform layer (brumel/platform/ostty).
#pragma once

#include "brumel/io/adtseq.h"
#include "brumel/platform/ostty.h"

namespace brm {

// The terminal of serial port devno ("COM" and devno + 1), opened with the
// line settings it holds. The settings and the port number change only
// while it is closed. The status is the one the last querystatus read (zero
// at construction and after resetstat). Positions follow the sequential
// model of seqterm_t. A terminal belongs to one thread at a time. Not memsetable,
// comparable or serializable as an element type.
class ttyterm_t : public seqterm_t {
public:
    BRM_SELFDESC(tid_ttyterm, override)

    ttyterm_t() = default;
    ttyterm_t(xword_t devno, const ttyinfo_t& info) : m_devno(devno), m_info(info) {}
    ttyterm_t(const ttyterm_t& other) = default;
    ttyterm_t& operator=(const ttyterm_t& other) = default;
    ~ttyterm_t() override = default;

    static const ttyterm_t& sample();
    // The default settings: 8 data bits, queues of 1024 bytes, XON 0x11,
    // XOFF 0x13, CTS output flow control, DTR raised, RTS handshake, no
    // parity, one stop bit, 9600 baud.
    static const ttyinfo_t& getstdinfo();

    const ttyinfo_t& getinfo() const { return m_info; }
    xword_t getdevno() const { return m_devno; }
    const ttystat_t& getstatus() const { return m_stat; }
    // Any of bits set in the flow-control word of the settings.
    bool hasflowctl(xword_t bits) const { return (m_info.flowctl & bits) != 0; }

    // Each raises 0x80000001 while the terminal is opened.
    void setdevno(xword_t devno);
    void setinfo(const ttyinfo_t& info);
    void setdata(xword_t devno, const ttyinfo_t& info);

    // Each is false on a closed terminal.
    // Waits until what was written has gone out.
    bool drain();
    bool sendbreak(xword_t milliseconds);
    // Neither flag: true, nothing discarded.
    bool purge(bool input, bool output);
    // Reads the lines, the errors since the last reading and the queue
    // counts, keeps a copy and hands it out.
    bool querystatus(ttystat_t& status);
    bool awaitevents(xword_t mask, xword_t& events);
    // Waits up to milliseconds for a received byte; false on a closed
    // terminal or when none came.
    bool awaitinput(xword_t milliseconds);

    bool isdirect() const override { return true; }
    // Opened, or the port exists.
    bool iscreated() const override;
    // Against another serial terminal the port names; bias 0 against any
    // other terminal.
    bias_t compareterm(const terminal_t& other) const override;

protected:
    void resetstat() { m_stat = ttystat_t(); }

    // Nothing is created or deleted: a port exists or not.
    bool create() override { return iscreated(); }
    bool trash() override { return true; }
    bool closetrash() override { return close(); }
    // The share mode must be os_ttyshare: the port is always exclusive.
    bool open(xword_t& access, xword_t& share) override;
    bool createopen(xword_t& access, xword_t& share) override { return open(access, share); }
    // Refused unless the token is this terminal's serial token; the output
    // is flushed first.
    bool close() override;
    bool commit() override;
    bool read(void* data, ucard_t& n) override;
    bool write(const void* data, ucard_t& n) override;
    bool diverted() const override;
    bool capture(ioclass_t c) override;
    bool ioctlset(xword_t code, const rvalue_t& value) override;
    // Code 12: a bool1_t, true when CTS and DSR are not both high.
    bool ioctlget(xword_t code, const lvalue_t& target) override;
    // The modem control codes 3 to 10 (brumel/platform/ostty.h).
    bool ioctldo(xword_t code) override;
    // Code 11: awaitevents with two xword_t values (0x8000000D otherwise).
    bool ioctlcall(xword_t code, const rvalue_t& value, const lvalue_t& target) override;

private:
    xword_t m_devno = 0;
    ttystat_t m_stat;
    ttyinfo_t m_info;
};

} // namespace brm
