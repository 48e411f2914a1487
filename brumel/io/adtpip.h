// adtpip: the pipe terminals. fifoterm_t is one end of a named pipe, as the
// server that makes it and waits for a client or as a client; pipeterm_t
// holds both ends of an anonymous pipe that its first opening makes, so that
// one end can go to another process. Both are direct terminals (the filer
// never buffers them) over the sequential position model of seqterm_t
// (brumel/io/adtseq).
// The handles are the platform's (brumel/platform/ospipe).
#pragma once

#include "brumel/io/adtseq.h"

namespace brm {

// One end of a named pipe; the device name is the pipe's name. The token
// holds the handle (kind 3) while open.
class fifoterm_t : public seqterm_t {
public:
    BRM_SELFDESC(tid_fifoterm, override)

    enum : xword_t { ff_server = 1, ff_create = 2 };

    fifoterm_t() = default;
    fifoterm_t(const string_t& name, bool server);
    fifoterm_t(const fifoterm_t& other) = default;
    fifoterm_t& operator=(const fifoterm_t& other) = default;

    static const fifoterm_t& sample();

    bool isserver() const { return getflag(ff_server); }
    bool isclient() const { return !isserver(); }
    bool getcreateonopen() const { return getflag(ff_create); }
    // The create flag follows on for a server only: a client never creates.
    void setcreateonopen(bool on) { setflag(ff_create, on && isserver()); }

    bool isdirect() const override { return true; }
    // A pipe of the name exists (one that is busy counts).
    bool iscreated() const override;
    // Another named pipe: the device names; any other terminal: bias 0.
    bias_t compareterm(const terminal_t& other) const override;

protected:
    bool getflag(xword_t mask) const { return (m_flags & mask) != 0; }
    void setflag(xword_t mask, bool on) { m_flags = on ? m_flags | mask : m_flags & ~mask; }

    // A server makes the pipe and listens (a client not there yet is fine);
    // a client connects. Any share mode but 0 is refused.
    bool open(xword_t& access, xword_t& share) override;
    bool createopen(xword_t& access, xword_t& share) override;
    bool create() override;
    bool close() override;
    bool trash() override { return true; }
    bool closetrash() override { return close(); }
    bool commit() override { return true; }
    bool read(void* data, ucard_t& n) override;
    bool write(const void* data, ucard_t& n) override;
    bool diverted() const override;
    // Bytes come or the peer gone (1), room to write (2); a server end
    // takes a waiting client first and answers for it.
    xword_t poll(xword_t mask, const period_t& wait) override;

private:
    xword_t m_flags = 0;
};

// Both ends of an anonymous pipe: the read end in its own token, the write
// end in the terminal's. Openings are counted; the first makes the pipe
// (read and write access, share 0) and fixes the modes, the last close
// closes both ends. A copy holds its own handles of the same pipe.
class pipeterm_t : public seqterm_t {
public:
    BRM_SELFDESC(tid_pipeterm, override)

    pipeterm_t() = default;
    pipeterm_t(const pipeterm_t& other);
    pipeterm_t& operator=(const pipeterm_t& other);

    static const pipeterm_t& sample();

    ucard_t getopencount() const { return m_count; }
    const token_t& getrecvtok() const { return m_recv; }

    bool isdirect() const override { return true; }
    bias_t compareterm(const terminal_t& other) const override;

protected:
    // Stored only while exactly one opening is outstanding.
    void setsharemode(xword_t share) override;
    void setaccessmode(xword_t access) override;
    bool open(xword_t& access, xword_t& share) override;
    bool createopen(xword_t& access, xword_t& share) override { return open(access, share); }
    bool close() override;
    bool closetrash() override { return close(); }
    bool read(void* data, ucard_t& n) override;
    bool write(const void* data, ucard_t& n) override;
    // The write end is not a pipe.
    bool diverted() const override;
    // The read end for input (class 2), else the write end.
    bool capture(ioclass_t c) override;

private:
    ucard_t m_count = 0;
    token_t m_recv;
};

} // namespace brm
