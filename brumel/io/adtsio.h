// adtsio: the standard streams. stdio_t gathers the process's standard
// input, output and error into one object, each a character stream on the
// standard-handle terminal of its I/O class: reading goes to input, writing
// to output and tracing to error. The standard handles themselves are never
// closed: closing only forgets them, so a later stdio_t opens them again.
#pragma once

#include "brumel/io/adtfil.h"

namespace brm {

// The three streams share one record size (1 unless given; 2 makes them
// 2-byte text streams) and each has its own window capacity (0 unless
// given). One thread uses the object at a time; every stdio_t shares the
// process's handles. Not memsetable, comparable or serializable as an
// element type.
class stdio_t {
public:
    BRM_SELFDESC(tid_stdio, virtual)

    // Record size 1, no windows, opened.
    stdio_t();
    // No windows; opened only when doopen is true.
    stdio_t(xword_t recsz, bool doopen);
    stdio_t(xword_t inbufsz, xword_t outbufsz, xword_t errbufsz, xword_t recsz);
    // Streams of the same record size and window capacities on terminals
    // of their own, so that closing a copy leaves the other's streams open;
    // a copy is then opened, an assigned object opened as the other is.
    stdio_t(const stdio_t& other);
    stdio_t& operator=(const stdio_t& other);
    virtual ~stdio_t();

    // The default object, opened on first use.
    static const stdio_t& sample();

    // Input, then output, then error: the first that is not equal decides.
    bias_t comparewith(const stdio_t& other) const;
    bool operator==(const stdio_t& other) const { return comparewith(other).eq(); }
    bool operator!=(const stdio_t& other) const { return !comparewith(other).eq(); }

    const streak_t& getstdin() const { return m_in; }
    const streak_t& getstdout() const { return m_out; }
    const streak_t& getstderr() const { return m_err; }

    bool readch(xword_t& ch) { return m_in.readch(ch); }
    bool readbuf(buffer_t& dst, ucard_t& n) { return m_in.readbuf(dst, n); }
    ucard_t readln(string_t& text, xword_t term, bool eofmark) { return m_in.readln(text, term, eofmark); }
    ucard_t readstr(string_t& text, xword_t max, bool eofmark) { return m_in.readstr(text, max, eofmark); }
    bool writech(xword_t ch) { return m_out.writech(ch); }
    bool writebuf(const buffer_t& src, ucard_t& n) { return m_out.writebuf(src, n); }
    ucard_t writeln(const string_t& text, xword_t term) { return m_out.writeln(text, term); }
    ucard_t writestr(const string_t& text, xword_t max) { return m_out.writestr(text, max); }
    ucard_t writestrnch(const string_t& text, xword_t ch) { return m_out.writestrnch(text, ch); }
    bool tracech(xword_t ch) { return m_err.writech(ch); }
    bool tracebuf(const buffer_t& src, ucard_t& n) { return m_err.writebuf(src, n); }
    ucard_t traceln(const string_t& text, xword_t term) { return m_err.writeln(text, term); }
    ucard_t tracestr(const string_t& text, xword_t max) { return m_err.writestr(text, max); }

    // On the stream of the class (1 error, 2 input, 4 output); any other
    // class raises 0x80000005.
    bool isdiverted(const ioclass_t& c) const;
    bool roll(const ioclass_t& c) { return byclass(c).roll(); }
    bool rewind(const ioclass_t& c) { return byclass(c).rewind(); }
    bool truncate(const ioclass_t& c) { return byclass(c).truncate(); }
    bool atbof(const ioclass_t& c) { return byclass(c).atbof(); }
    bool ateof(const ioclass_t& c) { return byclass(c).ateof(); }
    bool seek(const ioclass_t& c, int64_t n) { return byclass(c).seek(n); }
    bool fseek(const ioclass_t& c, ucard_t pos) { return byclass(c).fseek(pos); }
    bool rseek(const ioclass_t& c, ucard_t pos) { return byclass(c).rseek(pos); }
    bool flush(const ioclass_t& c) { return byclass(c).flush(false); }
    bool freshen(const ioclass_t& c) { return byclass(c).freshen(); }
    bool advance(const ioclass_t& c) { return byclass(c).advance(); }

protected:
    // Input with access 2, output 4, error 8, share 0, in that order;
    // stops at the first failure.
    bool open();
    // Flushes output and error (a failure closes nothing), then closes all
    // three.
    bool close();
    // Class 2 input, 4 output, any other error.
    streak_t& getstdio(const ioclass_t& c);

private:
    streak_t& byclass(const ioclass_t& c);

    streak_t m_in;
    streak_t m_out;
    streak_t m_err;
};

} // namespace brm
