// Tests of controlled thread loops: the control table, the state word, a
// loop that ends by itself, one that ends before its controller waits for it,
// one that ends without acknowledging, and stopping a loop that has left.
#include "brumel/sync/adtthd.h"

#include "support/common.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace brm {
namespace {

// A loop that notes its thread, and whose pass sleeps a little on a condition
// that never comes true; it ends by itself after `limit` passes (0: never).
class ticker_t : public pump_t {
public:
    explicit ticker_t(xword_t limit = 0) : pump_t(0, 1, false), m_limit(limit) {}
    ~ticker_t() noexcept(false) override { join(); }

    void threadproc() override
    {
        // A loop told to linger holds its second thread back until the test
        // has looked (or a moment has passed), so a control that answers
        // before that thread runs is seen answering early; its first thread
        // lingers before its end, which acknowledges once more, so that the
        // stop's wait has taken the last answer of the loop by then.
        const int run = m_linger.load() ? m_runs.fetch_add(1) : -1;
        if (run == 1)
            m_looked.awaittrue(ms(300));
        m_serial.store(os_getthreadserial()); // before the first acknowledgement
        m_toldstop.store(isstopping());
        while (loopstart()) {
            if (m_selfcontrol.load())
                m_selfanswer.store(control(ctl_stop, true) ? 1 : 0);
            ++m_passes;
            if (m_limit != 0 && m_passes.load() >= m_limit)
                break;
            m_never.awaittrue(ms(2));
        }
        if (run == 0)
            m_looked.awaittrue(ms(200));
        loopend();
    }

    std::atomic<xword_t> m_passes{0};
    std::atomic<xword_t> m_serial{0};
    // Whether the loop read a stop under way as it began.
    std::atomic<bool> m_toldstop{false};
    std::atomic<bool> m_selfcontrol{false};
    std::atomic<int> m_selfanswer{-1};
    std::atomic<bool> m_linger{false};
    std::atomic<int> m_runs{0};
    cond_t m_looked;

private:
    xword_t m_limit;
    cond_t m_never;
};

TEST(PumpControl, TheControlTableOnOnePump)
{
    asthread([] {
        ticker_t p;
        EXPECT_TRUE(p.hasstopped()) << "a new pump reads as stopped";
        EXPECT_EQ(p.getstate(), ctl_stop);
        struct row {
            const char* why;
            int code;
            bool answer;
            ctl_t state;
        };
        const std::vector<row> rows = {
            {"pause on a stopped pump", ctl_pause, false, ctl_stop},
            {"resume on a pump that is not paused", ctl_resume, false, ctl_stop},
            {"start", ctl_start, true, ctl_start},
            {"pause", ctl_pause, true, ctl_pause},
            {"stop on a paused pump", ctl_stop, false, ctl_pause},
            {"start on a paused pump", ctl_start, false, ctl_pause},
            {"resume", ctl_resume, true, ctl_start},
            {"a code above 6", 7, false, ctl_start},
            {"pause again", ctl_pause, true, ctl_pause},
            {"kill on a paused pump", ctl_kill, true, ctl_stop},
        };
        for (const row& r : rows) {
            EXPECT_EQ(p.control(ctl_t(r.code), false), r.answer) << r.why;
            EXPECT_EQ(p.getstate(), r.state) << r.why;
            EXPECT_EQ(p.getctlstate() & pump_t::transitions, 0u) << r.why << ": transition bits cleared";
        }
        EXPECT_TRUE(p.join()) << "the killed loop ends its thread";
        EXPECT_TRUE(p.iscold());
        EXPECT_TRUE(p.hasstopped());
    });
}

// A loop may read an old pause just before a resume clears it and act on
// it after the next pause: many quick rounds give that order its chance,
// and every answer must still come without waiting out its acknowledgement.
TEST(PumpControl, QuickPausesAndResumesAreEachAcknowledged)
{
    asthread([] {
        ticker_t p;
        ASSERT_TRUE(p.control(ctl_start, false));
        for (int round = 0; round < 100; ++round) {
            ASSERT_TRUE(p.control(ctl_pause, false)) << round;
            ASSERT_EQ(p.getstate(), ctl_pause) << round;
            ASSERT_TRUE(p.control(ctl_resume, false)) << round;
            ASSERT_EQ(p.getstate(), ctl_start) << round;
        }
        EXPECT_TRUE(p.control(ctl_kill, false)) << "the resumed loop answers a kill";
        EXPECT_TRUE(p.join());
    });
}

// A loop whose every pass waits until the test lets it through: once
// resumed it acknowledges and goes straight into a pass that lasts, so an
// acknowledgement lost on the way is never made good by a later one.
class holder_t : public pump_t {
public:
    holder_t() : pump_t(0, 1, false) {}
    // Lets a loop left in its pass by a failed check leave too.
    ~holder_t() noexcept(false) override
    {
        control(ctl_kill, true);
        m_through.setopen();
        join();
    }

    void threadproc() override
    {
        while (loopstart())
            m_through.awaitopen();
        loopend();
    }

    gate_t m_through{false, false};
};

TEST(PumpControl, AResumedLoopThatGoesStraightIntoALongPassHasAcknowledged)
{
    asthread([] {
        holder_t p;
        ASSERT_TRUE(p.control(ctl_start, false));
        for (int round = 0; round < 300; ++round) {
            ASSERT_TRUE(p.control(ctl_pause, true)) << round;
            p.m_through.setopen();
            ASSERT_TRUE(p.awaitack(ms(10000))) << round << ": the loop came to its pause";
            ASSERT_TRUE(p.control(ctl_resume, false)) << round;
            ASSERT_EQ(p.getstate(), ctl_start) << round;
        }
        EXPECT_TRUE(p.control(ctl_kill, true));
        p.m_through.setopen();
        EXPECT_TRUE(p.join());
        EXPECT_TRUE(p.hasstopped());
    });
}

// A loop held in its pause that is resumed and paused again at once, both
// without waiting, wakes to find itself paused still: it never saw the
// resume, and the new pause's control closed the answer it gave as it
// held. It must answer that pause all the same, or its controller waits
// out the acknowledgement.
TEST(PumpControl, APauseAskedAgainBeforeAHeldLoopSawItsResumeIsAnswered)
{
    asthread([] {
        ticker_t p;
        // A failed check leaves the loop held: it is killed all the same.
        struct killer_s {
            ticker_t& p;
            ~killer_s() { p.control(ctl_kill, true); }
        } killer{p};
        ASSERT_TRUE(p.control(ctl_start, false));
        for (int round = 0; round < 20; ++round) {
            ASSERT_TRUE(p.control(ctl_pause, false)) << round << ": held";
            ASSERT_TRUE(p.control(ctl_resume, true)) << round;
            ASSERT_TRUE(p.control(ctl_pause, true)) << round;
            ASSERT_TRUE(p.awaitack(ms(10000))) << round << ": the pause asked again was answered";
            ASSERT_EQ(p.getstate(), ctl_pause) << round;
            ASSERT_TRUE(p.control(ctl_resume, false)) << round;
        }
        EXPECT_TRUE(p.control(ctl_kill, false));
        EXPECT_TRUE(p.join());
    });
}

TEST(PumpControl, RestartAndWakeRunTheLoopOnANewThread)
{
    asthread([] {
        ticker_t p;
        p.m_linger.store(true);
        ASSERT_TRUE(p.control(ctl_start, false));
        const xword_t first = p.m_serial.load();
        EXPECT_NE(first, 0u) << "the loop's thread ran before the start was acknowledged";
        ASSERT_TRUE(p.control(ctl_restart, false));
        EXPECT_TRUE(p.hasstarted());
        const xword_t second = p.m_serial.load();
        p.m_looked.settrue();
        EXPECT_NE(second, first) << "the old thread ended and a new one runs before the restart answers";
        EXPECT_FALSE(p.m_toldstop.load()) << "the restart's stop is over before the new loop begins";
        ASSERT_TRUE(p.control(ctl_stop, false));
        EXPECT_TRUE(p.join());
        EXPECT_TRUE(p.control(ctl_wake, false)) << "wake starts a cold pump";
        EXPECT_TRUE(p.hasstarted());
        EXPECT_NE(p.m_serial.load(), second);
        EXPECT_TRUE(p.control(ctl_stop, false));
    });
}

TEST(PumpControl, WithoutWaitingStartAnswersOnceTheThreadRuns)
{
    asthread([] {
        ticker_t p;
        EXPECT_TRUE(p.control(ctl_start, true));
        EXPECT_TRUE(p.ishot());
        EXPECT_TRUE(p.hasstarted());
        EXPECT_TRUE(p.control(ctl_stop, false));
        EXPECT_TRUE(p.join());
    });
}

TEST(PumpControl, TheLoopCannotControlItselfAndMayEndByItself)
{
    asthread([] {
        ticker_t p(3);
        p.m_selfcontrol.store(true);
        // Without waiting: the loop may end before it could acknowledge.
        ASSERT_TRUE(p.control(ctl_start, true));
        EXPECT_TRUE(p.join());
        EXPECT_EQ(p.m_selfanswer.load(), 0) << "control from the pump's own thread";
        EXPECT_EQ(p.m_passes.load(), 3u);
        EXPECT_TRUE(p.hasstopped()) << "no control call was needed";
        EXPECT_EQ(p.getstate(), ctl_stop);
    });
    ticker_t cold;
    EXPECT_FALSE(cold.control(ctl_start, false)) << "a caller without a thread object";
    EXPECT_TRUE(cold.iscold());
}

// A loop that leaves on seeing the stopping bit, as a service's idle step
// does, without coming back to loopstart; or by itself when told to. Its
// thread then lingers until released. Every acknowledgement it is asked
// for is waited on with a short limit, and one that never came is counted.
class leaver_t : public pump_t {
public:
    leaver_t() : pump_t(0, 2, false) {}
    ~leaver_t() noexcept(false) override
    {
        m_release.settrue();
        join();
    }

    void threadproc() override
    {
        while (loopstart()) {
            m_inside.settrue();
            while (!isstopping() && !m_leave.testtrue())
                m_never.awaittrue(ms(2));
            break;
        }
        loopend();
        m_ended.settrue();
        m_release.awaittrue(period_t(20, iv_second));
    }

    bool awaitack(const period_t&) override
    {
        const bool got = pump_t::awaitack(period_t(3, iv_second));
        if (!got)
            ++m_waitedout;
        return got;
    }

    cond_t m_inside{false, false};
    cond_t m_leave{false, false};
    cond_t m_ended{false, false};
    cond_t m_release{false, false};
    std::atomic<int> m_waitedout{0};

private:
    cond_t m_never;
};

TEST(PumpControl, StoppingALoopThatEndsWithoutComingBackDoesNotWaitOut)
{
    struct row {
        const char* why;
        ctl_t code;
        bool endsfirst;
    };
    const std::vector<row> rows = {
        {"stop during the last pass", ctl_stop, false},
        {"kill during the last pass", ctl_kill, false},
        {"stop after the loop ended", ctl_stop, true},
        {"kill after the loop ended", ctl_kill, true},
    };
    for (const row& r : rows)
        asthread([&] {
            leaver_t p;
            ASSERT_TRUE(p.control(ctl_start, false)) << r.why;
            ASSERT_TRUE(p.m_inside.awaittrue(period_t(10, iv_second))) << r.why;
            if (r.endsfirst) {
                p.m_leave.settrue();
                ASSERT_TRUE(p.m_ended.awaittrue(period_t(10, iv_second))) << r.why;
                EXPECT_TRUE(p.ishot()) << r.why << ": the thread lingers";
            }
            EXPECT_TRUE(p.control(r.code, false)) << r.why;
            EXPECT_EQ(p.m_waitedout.load(), 0) << r.why << ": no acknowledgement was waited out";
            EXPECT_TRUE(p.hasstopped()) << r.why;
            EXPECT_EQ(p.getctlstate() & pump_t::transitions, 0u) << r.why;
            p.m_release.settrue();
            EXPECT_TRUE(p.join()) << r.why;
        });
}

// A loop that ends after its first acknowledgement, and whose controller
// comes to wait for that acknowledgement only once the thread has gone: the
// order a loaded machine may choose.
class sprinter_t : public pump_t {
public:
    sprinter_t() : pump_t(0, 3, false) {}
    ~sprinter_t() noexcept(false) override { join(); }

    void threadproc() override
    {
        while (loopstart()) {
            ++m_passes;
            break;
        }
        loopend();
    }

    bool awaitack(const period_t& limit) override
    {
        join();
        return pump_t::awaitack(limit);
    }

    std::atomic<int> m_passes{0};
};

TEST(PumpControl, ALoopThatEndedBeforeItsControllerWaitedHasAcknowledged)
{
    struct row {
        const char* why;
        ctl_t code;
    };
    const std::vector<row> rows = {{"start", ctl_start}, {"wake", ctl_wake}};
    for (const row& r : rows)
        asthread([&] {
            sprinter_t p;
            for (int round = 1; round <= 3; ++round) {
                EXPECT_TRUE(p.control(r.code, false)) << r.why << " " << round;
                EXPECT_EQ(p.m_passes.load(), round) << r.why;
                EXPECT_TRUE(p.iscold()) << r.why;
                EXPECT_TRUE(p.hasstopped()) << r.why;
                EXPECT_EQ(p.getctlstate() & pump_t::transitions, 0u) << r.why;
            }
        });
}

// A loop whose set-up fails: its thread ends without ever acknowledging,
// just after its controller has begun to wait, and notes how long that
// wait took.
class failer_t : public pump_t {
public:
    failer_t() : pump_t(0, 4, false) {}
    ~failer_t() noexcept(false) override { join(); }

    void threadproc() override { m_waiting.awaittrue(period_t(20, iv_second)); }

    bool awaitack(const period_t& limit) override
    {
        const auto start = std::chrono::steady_clock::now();
        m_waiting.settrue();
        const bool got = pump_t::awaitack(limit);
        m_took = std::chrono::steady_clock::now() - start;
        return got;
    }

    cond_t m_waiting{false, false};
    std::chrono::steady_clock::duration m_took{};
};

TEST(PumpControl, AStartWhoseLoopEndsUnacknowledgedAnswersOnceTheThreadHasGone)
{
    struct row {
        const char* why;
        ctl_t code;
    };
    const std::vector<row> rows = {{"start", ctl_start}, {"wake", ctl_wake}};
    for (const row& r : rows)
        asthread([&] {
            failer_t p;
            EXPECT_FALSE(p.control(r.code, false)) << r.why;
            EXPECT_LT(p.m_took, std::chrono::milliseconds(pump_t::acktimeout / 2))
                << r.why << ": the acknowledgement was waited out";
            EXPECT_TRUE(p.join()) << r.why;
            EXPECT_TRUE(p.hasstopped()) << r.why;
            EXPECT_EQ(p.getctlstate() & pump_t::transitions, 0u) << r.why;
        });
}

TEST(PumpControl, StateChecksRaiseTheirCodes)
{
    const ticker_t p;
    struct row {
        const char* why;
        std::function<void()> check;
        xword_t code;
    };
    const std::vector<row> rows = {
        {"has started", [&] { p.chkhasstarted(); }, 0x80000015},
        {"has paused", [&] { p.chkhaspaused(); }, 0x80000015},
        {"has stopped", [&] { p.chkhasstopped(); }, 0},
        {"not started", [&] { p.chknotstarted(); }, 0},
        {"not paused", [&] { p.chknotpaused(); }, 0},
        {"not stopped", [&] { p.chknotstopped(); }, 0x8000001C},
    };
    for (const row& r : rows)
        EXPECT_EQ(codeof(r.check), r.code) << r.why;
    EXPECT_FALSE(p.isbreaking());
    EXPECT_TRUE(p.hasbroken());
}

} // namespace
} // namespace brm
