// adtcio: the console binding. conio_t binds a console's input stream,
// which carries 80-byte event records from a keyboard terminal, and its
// output stream, which carries 8-byte cells to a screen terminal. It
// fetches and posts events, pumps them into a virtual dispatch, waits for
// kinds of events or for presses, moves the caret, copies canvas regions
// to the screen and runs the event loop of a derived class. It keeps no
// thread and no lock; an empty read waits briefly for console input.
#pragma once

#include "brumel/io/adtcin.h"
#include "brumel/io/adtcou.h"
#include "brumel/io/adtfil.h"
#include "brumel/core/adtuni.h"

namespace brm {

class period_t;

// Belongs to one thread at a time; copies share the two streams.
class conio_t {
public:
    BRM_SELFDESC(tid_conio, virtual)

    // How long an empty read waits for console input before polling again.
    static constexpr xword_t idlems = 50;

    conio_t() = default;
    conio_t(const conio_t&) = default;
    conio_t(const streak_p& cin, const streak_p& cout) : m_cin(cin), m_cout(cout) {}
    // Its own keyboard and screen terminals and streams over them; a
    // console that cannot be opened leaves the binding unopened.
    conio_t(xword_t rows, xword_t cols, xword_t recsz, xword_t bufsize, xword_t access, xword_t share,
            const string_t& title);
    virtual ~conio_t() = default;
    conio_t& operator=(const conio_t&) = default;

    static const conio_t& sample();

    bool hascin() const { return m_cin.isnotnil(); }
    bool hascout() const { return m_cout.isnotnil(); }
    bool isopened() const;
    // 0x80000015 unless opened.
    void chkisopened() const;
    streak_p getcin() const { return m_cin; }
    streak_p getcout() const { return m_cout; }
    void setcin(const streak_p& cin) { m_cin = cin; }
    void setcout(const streak_p& cout) { m_cout = cout; }
    void setcinout(const streak_p& cin, const streak_p& cout)
    {
        m_cin = cin;
        m_cout = cout;
    }

    // Events.
    bool fetch(cinevent_t& event);
    bool posthead(cinevent_t& event);
    bool posttail(cinevent_t& event);
    bool unfetch(cinevent_t& event, bool head) { return head ? posthead(event) : posttail(event); }
    bool sendsync(cinevent_t& event, union_t& result);
    bool pump();
    bool pump(cinevent_t& event, union_t& result);
    bool pumpuntil(xword_t kinds, xword_t sources);
    bool pumpuntil(xword_t kinds, xword_t sources, const period_t& limit);
    bool pumpuntil(xword_t kinds, xword_t sources, const period_t& limit, cinevent_t& event, union_t& result);
    bool waituntil(xword_t kinds, xword_t sources);
    bool waituntil(xword_t kinds, xword_t sources, const period_t& limit);
    bool waituntil(xword_t kinds, xword_t sources, const period_t& limit, cinevent_t& event);
    bool awaitpress(bool dispatchothers);
    bool awaitpress(cinevent_t& event, bool dispatchothers);
    bool awaitpress(cinevent_t& event, const period_t& limit, bool dispatchothers);
    bool awaitbpress(bool dispatchothers);
    bool awaitbpress(cinevent_t& event, bool dispatchothers);
    bool awaitbpress(cinevent_t& event, const period_t& limit, bool dispatchothers);
    bool awaitkpress(bool dispatchothers);
    bool awaitkpress(cinevent_t& event, bool dispatchothers);
    bool awaitkpress(cinevent_t& event, const period_t& limit, bool dispatchothers);

    // The caret through the output's control 0.
    bool getcaret(xword_t& row, xword_t& col, bool& small, bool& visible);
    bool setcaret(xword_t row, xword_t col, bool small, bool visible);

    // Screen geometry, from the output's controls 1 and 2 (0 when refused).
    xword_t tellncols();
    xword_t tellnrows();
    ucard_t tellcell(xword_t page, xword_t row, xword_t col);
    // none when the output reports no rows or no columns.
    xword_t tellpage(ucard_t cell, xword_t& row, xword_t& col);
    bool seekset(ucard_t cell);
    bool seekset(xword_t page, xword_t row, xword_t col) { return seekset(tellcell(page, row, col)); }
    bool seekget(xword_t& cell);
    bool seekget(xword_t& page, xword_t& row, xword_t& col);
    // Flushes the output, which shows the screen terminal's page.
    bool paint();

    // Canvas cells to the output, read from the canvas's selected cell on.
    bool bltcanvas(const canvas_t& canvas);
    bool bltpage(const canvas_t& canvas, xword_t page, xword_t npages);
    bool blthline(const canvas_t& canvas, xword_t page, xword_t row, xword_t nrows);
    bool bltpoint(const canvas_t& canvas, xword_t page, xword_t row, xword_t col, xword_t n);
    bool bltvline(const canvas_t& canvas, xword_t page, xword_t col, xword_t n);
    bool bltregion(const canvas_t& canvas, xword_t page1, xword_t row1, xword_t col1, xword_t page2, xword_t row2,
                   xword_t col2);

    virtual bool idleloop();
    virtual bool endloop(xword_t& code);
    virtual bool startloop(xword_t& code);
    virtual bool transform(cinevent_t& event);
    virtual bool dispatch(cinevent_t& event, union_t& result);

    // The input handles, then the output handles.
    bias_t comparewith(const conio_t& o) const;

protected:
    xword_t loop();

private:
    enum presskind_t { press_any, press_button, press_key };
    bool awaitany(presskind_t what, cinevent_t& event, const period_t* limit, bool dispatchothers);
    bool until(xword_t kinds, xword_t sources, const period_t* limit, cinevent_t& event, union_t* result);
    bool blt(const canvas_t& canvas, ucard_t from, ucard_t count, ucard_t to);

    streak_p m_cin;
    streak_p m_cout;
};

} // namespace brm
