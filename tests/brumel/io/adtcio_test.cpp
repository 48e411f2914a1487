// Tests of the console binding over a fake console: the order of posted
// events, the waits and their deadlines, presses, the loop, the screen's
// control answers, the caret and the copies of canvas cells.
#include "brumel/io/adtcio.h"

#include "brumel/text/adtdte.h"
#include "support/common.h"
#include "support/fakecon.h"

#include <gtest/gtest.h>

namespace brm {

namespace {


// A binding that counts what it dispatches and runs its loop.
class counting_t : public conio_t {
public:
    using conio_t::conio_t;
    using conio_t::loop;
    // loop() hands this code back to its caller, which is where the 7 expected in the loop test
    // comes from.
    bool startloop(xword_t& code) override
    {
        code = 7;
        return true;
    }
    // Answering true reports the event as taken. The value is recorded first, so the list shows
    // how many events the loop let through.
    bool dispatch(cinevent_t& event, union_t&) override
    {
        whats.push_back(event.getwhat());
        return true;
    }
    bool idleloop() override
    {
        ++idles;
        return true;
    }
    std::vector<xword_t> whats;
    int idles = 0;
};

// The next event, trying a few reads (the first read only gathers).
bool next(conio_t& con, cinevent_t& e)
{
    // A false answer means four fetches in a row came back empty, which the tests take as a
    // drained queue. On a counting_t these empty fetches also add to the idle count.
    for (int i = 0; i < 4; ++i)
        if (con.fetch(e))
            return true;
    return false;
}

void closeall(conio_t& con)
{
    // Each test calls this at its end, while its fake process is still alive: the fake is declared
    // before the binding and so is destroyed after it.
    con.getcout()->close();
    con.getcin()->close();
}

} // namespace

TEST(ConsoleBinding, HeadAndTailPostingOrder)
{
    fakeprocess_t fake(4, 5);
    conio_t con(0, 0, 80, 0, 6, 0, text("t"));
    ASSERT_TRUE(con.isopened());
    fake.device.input = "ab";
    cinevent_t e;
    // This takes the press of 'a'. The 'a' that turns up again in the list below is its release,
    // which the arrival of 'b' brings about, and 'b' itself has no later key to end it.
    ASSERT_TRUE(next(con, e));
    EXPECT_EQ(cinkey_t::of(e.getdetail()).ch, xword_t('a'));
    cinevent_t tail(cin_signal, cindetail_t());
    tail.setwhat(2);
    ASSERT_TRUE(con.posttail(tail));
    cinevent_t head(cin_signal, cindetail_t());
    // Posted after the tail event yet expected first: a head post goes in front of what already
    // waits, whatever the order of the calls.
    head.setwhat(1);
    ASSERT_TRUE(con.posthead(head));
    std::vector<std::pair<xword_t, xword_t>> got; // source, what or char
    while (next(con, e))
        got.push_back({e.getsource(), e.getkind() == cin_key ? cinkey_t::of(e.getdetail()).ch : e.getwhat()});
    EXPECT_EQ(got, (std::vector<std::pair<xword_t, xword_t>>{
                       {src_head, 1}, {src_device, 'a'}, {src_device, 'b'}, {src_tail, 2}}))
        << "the head post first, the tail post after the queued events";
    closeall(con);
}

TEST(ConsoleBinding, WaitsGiveUpAtTheirDeadline)
{
    fakeprocess_t fake(4, 5);
    conio_t con(0, 0, 80, 0, 6, 0, text("t"));
    ASSERT_TRUE(con.isopened());
    fake.device.input = "x";
    // With a period of zero the deadline has passed at once, so the call gives up before it reads
    // the device and the input keeps its "x".
    EXPECT_FALSE(con.pumpuntil(cin_key, src_device, period_t(0, iv_millisecond)));
    EXPECT_EQ(fake.device.input, "x") << "nothing fetched";
    cinevent_t e;
    union_t result;
    // The five seconds are an upper limit. The wait returns as soon as the key arrives.
    EXPECT_TRUE(con.pumpuntil(cin_key, src_device, period_t(5, iv_second), e, result));
    EXPECT_EQ(cinkey_t::of(e.getdetail()).ch, xword_t('x'));
    // Nothing is left that could produce a mouse event, so this call does run through its 20 ms
    // before it answers false.
    EXPECT_FALSE(con.waituntil(cin_mouse, src_device, period_t(20, iv_millisecond))) << "no mouse comes";
    closeall(con);
}

TEST(ConsoleBinding, AButtonPressCompletesOnItsRelease)
{
    fakeprocess_t fake(4, 5);
    conio_t con(0, 0, 80, 0, 6, 0, text("t"));
    ASSERT_TRUE(con.isopened());
    // These are SGR mouse reports: button, column and row, with M for a press and m for a release.
    // The order is left down, right down, right up, left up, so the first release comes while the
    // left button is still held.
    fake.device.input = "\x1b[<0;1;1M\x1b[<2;1;1M\x1b[<2;1;1m\x1b[<0;1;1m";
    cinevent_t e;
    ASSERT_TRUE(con.awaitbpress(e, period_t(5, iv_second), false));
    EXPECT_EQ(cinmouse_t::of(e.getdetail()).buttons, 1u) << "the release of the right button, the left held";
    // Both start at 9 so that a position left unwritten would show. The report counts columns from
    // 1 and the event from 0, so column 1 becomes x 0.
    xint_t x = 9, y = 9;
    e.getwhere(x, y);
    EXPECT_EQ(x, 0) << "a device mouse event takes its position";
    // The last report, the release of the left button, is still to be fetched and leaves no button
    // held.
    ASSERT_TRUE(next(con, e));
    EXPECT_EQ(cinmouse_t::of(e.getdetail()).buttons, 0u);
    fake.device.input = "kj";
    EXPECT_TRUE(con.awaitkpress(e, period_t(5, iv_second), false)) << "a key down, then its up (the next key ends it)";
    EXPECT_EQ(cinkey_t::of(e.getdetail()).keyflags & kf_down, 0u);
    closeall(con);
}

TEST(ConsoleBinding, TheLoopEndsAfterOneDispatchedEvent)
{
    fakeprocess_t fake(4, 5);
    counting_t con(0, 0, 80, 0, 6, 0, text("t"));
    ASSERT_TRUE(con.isopened());
    cinevent_t e;
    // The first read only gathers, so it is done here and its result ignored, before anything is
    // posted.
    next(con, e);
    cinevent_t posted(cin_signal, cindetail_t());
    posted.setwhat(5);
    ASSERT_TRUE(con.posttail(posted));
    // The same event is posted twice, yet a single 5 is recorded: the loop ends once one event is
    // dispatched and leaves the second behind.
    ASSERT_TRUE(con.posttail(posted));
    EXPECT_EQ(con.loop(), 7u);
    EXPECT_EQ(con.whats, (std::vector<xword_t>{5}));
    closeall(con);
}

TEST(ConsoleBinding, EveryEmptyFetchRunsOneIdlePass)
{
    fakeprocess_t fake(4, 5);
    counting_t con(0, 0, 80, 0, 6, 0, text("t"));
    ASSERT_TRUE(con.isopened());
    cinevent_t e;
    for (int i = 1; i <= 3; ++i) {
        EXPECT_FALSE(con.fetch(e));
        EXPECT_EQ(con.idles, i) << "fetch " << i;
    }
    cinevent_t posted(cin_signal, cindetail_t());
    ASSERT_TRUE(con.posttail(posted));
    EXPECT_TRUE(next(con, e));
    // next() may have gone through empty fetches of its own before it delivered the event, so the
    // count is read afresh here instead of being assumed to be 3.
    const int before = con.idles;
    EXPECT_FALSE(con.fetch(e));
    EXPECT_EQ(con.idles, before + 1) << "after the queue ran empty";
    closeall(con);
}

TEST(ConsoleBinding, ScreenControlsCaretAndCopies)
{
    fakeprocess_t fake(4, 5);
    conio_t con(0, 0, 80, 0, 6, 0, text("t"));
    ASSERT_TRUE(con.isopened());
    EXPECT_EQ(con.tellncols(), 5u);
    EXPECT_EQ(con.tellnrows(), 4u);
    // A page has 4 x 5 = 20 cells, so page 1, row 2, column 3 is 20 + 10 + 3 = 33. tellpage undoes
    // this below: 33 splits into one page, two rows of five and column 3.
    EXPECT_EQ(con.tellcell(1, 2, 3), 20u + 10 + 3);
    xword_t row = 0, col = 0;
    EXPECT_EQ(con.tellpage(33, row, col), 1u);
    EXPECT_EQ(row, 2u);
    EXPECT_EQ(col, 3u);

    ASSERT_TRUE(con.setcaret(2, 3, true, true));
    bool small = false, visible = false;
    ASSERT_TRUE(con.getcaret(row, col, small, visible));
    EXPECT_EQ((std::vector<xword_t>{row, col, small, visible}), (std::vector<xword_t>{2, 3, 1, 1}));

    canvas_t art(2, 3);
    art.puttext(coutcell_t('.'), text("abcdef"));
    // The last six numbers are two cells, each as page, row and column. Here they are (0, 1, 0)
    // and (0, 0, 4), that is cells 5 and 4, so the region runs backwards and is refused.
    EXPECT_FALSE(con.bltregion(art, 0, 1, 0, 0, 0, 4)) << "the second cell before the first";
    // Cells (0, 1, 1) to (0, 1, 3) take three characters, the first row of the source.
    ASSERT_TRUE(con.bltregion(art, 0, 1, 1, 0, 1, 3));
    ASSERT_TRUE(con.paint());
    vtscreen_t screen(4, 5);
    screen.play(fake.device.output);
    EXPECT_EQ(screen.text(1).substr(1, 3), "abc");
    // Six cells from row 3, column 0 cover cells 15 to 20. The first page ends at cell 19, so 'f'
    // lands on page 1 and the selection moves on to cell 21, which is page 1, row 0, column 1.
    ASSERT_TRUE(con.bltpoint(art, 0, 3, 0, 6));
    ASSERT_TRUE(con.paint());
    screen.play(fake.device.output);
    EXPECT_EQ(screen.text(3).substr(0, 5), "abcde");
    xword_t page = 9;
    ASSERT_TRUE(con.seekget(page, row, col));
    EXPECT_EQ((std::vector<xword_t>{page, row, col}), (std::vector<xword_t>{1, 0, 1})) << "after the six cells";
    closeall(con);

    // Both ends are given io_error streaks. The size queries then answer 0 and tellpage answers
    // none, so a caller has to check the counts before dividing by them.
    conio_t refusing(streak_p(streak_t(io_error, 1, 0), false), streak_p(streak_t(io_error, 1, 0), false));
    EXPECT_EQ(refusing.tellncols(), 0u);
    EXPECT_EQ(refusing.tellnrows(), 0u);
    EXPECT_EQ(refusing.tellpage(5, row, col), canvas_t::none);
}

} // namespace brm
