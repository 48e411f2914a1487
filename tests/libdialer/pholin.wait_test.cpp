// Tests of the controller's bounded wait for a line event, made from a
// thread beside the owner's as the phone client thread makes it: it ends
// at its limit on a quiet line and soon after an event, takes and handles
// nothing, and stays safe while the owner powers the line down or scans
// it again.
#include "libdialer/phtest.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace dialer {
namespace {

using clock_t_ = std::chrono::steady_clock;

long long msbetween(clock_t_::time_point a, clock_t_::time_point b)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// One wait on a framework thread of its own; began tells when it is
// about to wait.
class waiter_t {
public:
    waiter_t(const pholin_t& lin, xword_t ms)
        : m_thread([this, &lin, ms] {
              {
                  std::lock_guard<std::mutex> hold(m_lock);
                  began = clock_t_::now();
                  m_began = true;
              }
              m_changed.notify_all();
              result = lin.waitevent(ms);
              ended = clock_t_::now();
          })
    {
        m_thread.execute();
    }
    // Until the thread is about to wait, at most ms.
    bool awaitbegin(unsigned ms)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::milliseconds(ms), [this] { return m_began; });
    }
    void join() { m_thread.join(); }

    clock_t_::time_point began;
    clock_t_::time_point ended;
    bool result = false;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_began = false;
    brm::fnthread_t m_thread;
};

// A controller that counts the device's ready reports.
class readyline_t : public testline_t {
public:
    bool onmsgready(lineevent_t& e) override
    {
        ++readies;
        return testline_t::onmsgready(e);
    }
    int readies = 0;
};

using PhoneLineWait = PhoneLineTest;

TEST_F(PhoneLineWait, WaitsForAnEventAtMostItsLimitAndTakesNone)
{
    // What the owner does once the other thread waits.
    enum meanwhile_t { mw_nothing, mw_ring, mw_powerdown };
    struct case_s {
        const char* why;
        bool device;
        xword_t wait;
        meanwhile_t meanwhile;
        bool expected;
        long long atleast; // ms from the start of the wait, or of the ring
        long long within;
        bool stepfinds; // the next step takes an event
        std::vector<xword_t> handled; // device events of the next step
    };
    // The bounds leave a loaded machine room: a wait that ends "at once" or
    // "soon after" ends well before its limit, one "to the limit" within a
    // second of it.
    const std::vector<case_s> cases = {
        {"without a device: at once", false, 3000, mw_nothing, false, 0, 1000, false, {}},
        {"a quiet line: to the limit", true, 200, mw_nothing, false, 200, 1200, false, {}},
        {"a ring 50 ms in: soon after it", true, 3000, mw_ring, true, 0, 1000, true, {brm::lde_ring}},
        // The stopped device posts nothing: the wait keeps its limit.
        {"a power-down meanwhile: to the limit", true, 300, mw_powerdown, false, 300, 1300, false, {}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.why);
        const auto run = [&](readyline_t& lin, brm::modemsim_t* sim) {
            lin.devevents.clear();
            lin.outcomes.clear();
            waiter_t w(lin, c.wait);
            ASSERT_TRUE(w.awaitbegin(5000));
            clock_t_::time_point from = w.began;
            if (c.meanwhile == mw_ring) {
                from = clock_t_::now() + std::chrono::milliseconds(50);
                sim->sendlater(50, std::string{0x10, 'R'});
            } else if (c.meanwhile == mw_powerdown) {
                EXPECT_TRUE(lin.powerdown());
            }
            w.join();
            EXPECT_EQ(w.result, c.expected);
            EXPECT_GE(msbetween(from, w.ended), c.atleast);
            EXPECT_LE(msbetween(from, w.ended), c.within);
            EXPECT_TRUE(lin.devevents.empty() && lin.outcomes.empty()) << "the wait handles nothing";
            lin.onestep(false);
            EXPECT_EQ(lin.devevents, c.handled);
            EXPECT_EQ(lin.getflags(pholin_t::f_idle), c.device && !c.stepfinds) << "what the step found";
        };
        if (!c.device) {
            brm::asthread([&] {
                readyline_t lin;
                run(lin, nullptr);
            });
            continue;
        }
        withline<readyline_t>(brm::cgienv_t(), [&](readyline_t& lin, brm::modemsim_t& sim) {
            // The set-up's last command ends, and the device reports ready
            // once its queue is empty; then the line is quiet.
            lin.readies = 0;
            ASSERT_TRUE(lin.pump([&] { return lin.readies > 0; }, 5000));
            run(lin, &sim);
        });
    }
}

// The owner powers the line down and scans it again while the other thread
// keeps waiting in short slices: each wait takes the device handle the
// owner changes, and ends.
TEST_F(PhoneLineWait, ShortWaitsGoOnBesideAPowerDownAndARescan)
{
    withline(brm::cgienv_t(), [&](testline_t& lin, brm::modemsim_t&) {
        std::atomic<bool> done{false};
        std::atomic<int> waits{0};
        brm::fnthread_t waiter([&] {
            while (!done) {
                lin.waitevent(10);
                ++waits;
            }
        });
        ASSERT_TRUE(waiter.execute());
        EXPECT_TRUE(lin.powerdown());
        EXPECT_EQ(lin.getstate().ttydevno, pholin_t::nodevice) << "the modem was let go";
        lin.setdevinfo(4, brm::vector_t());
        EXPECT_TRUE(lin.setenv(dirdb::lcadata_t(), brm::cgienv_t(), true));
        EXPECT_TRUE(lin.hassupdev()) << "the modem was taken again";
        const int before = waits;
        EXPECT_TRUE(lin.pump([&] { return waits > before + 2; }, 5000)) << "the waits go on";
        done = true;
        waiter.join();
    });
}

} // namespace
} // namespace dialer
