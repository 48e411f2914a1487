// Tests of the phone client thread: its settings and copies, then calls
// over a simulated modem on a pseudo-terminal, whose log shows what reached
// the modem: the sound, flash and stop requests of a call and the flag
// bits they leave, the drop and stop when the owner ends the call, how
// soon a silent call answers and how little it costs, and the sound files
// it agrees to read.
#include "tolvane/phone.h"

#include "libdialer/rphsite.h"
#include "support/plaintext.h"

#include "brumel/core/adtcbk.h"
#include "brumel/io/adtcfg.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

using brm::countof;
using brm::text;
using brm::xword_t;
using clock_t_ = std::chrono::steady_clock;

constexpr const char* number = "6132345678";
// What reaches the modem: the dial, the drop of a call, the unhold's
// speaker setting, the reset of a stopped phone.
const std::string dialled = std::string("ATD") + number + "\rAT+VLS=7\r";
const std::string dropped = "AT+VLS=0\r";
const std::string unheld = "AT+VSP=1\r";
const std::string reset = "AT+FCLASS=0; Z\r";

// A configuration with entry "ldev" holding items.
brm::config_t ldevcfg(const std::string& items)
{
    brm::config_t cfg;
    cfg.addsection(text("main"), false);
    if (!items.empty())
        cfg.addentry(text("main"), text("ldev"), text(items), true);
    return cfg;
}

// A form of the names given, each with an empty value, and the pairs.
brm::cgienv_t form(std::initializer_list<const char*> names,
                   std::initializer_list<std::pair<const char*, std::string>> pairs = {})
{
    brm::cgienv_t f;
    for (const char* n : names)
        f.includename(text(n));
    for (const auto& [n, v] : pairs)
        f.includepair(text(n), text(v));
    return f;
}

long long msince(clock_t_::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_t_::now() - t).count();
}

// A phone client whose thread tells its processor clock.
class probe_t : public phoneclient_t {
public:
    void threadproc() override
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_hasclock = pthread_getcpuclockid(pthread_self(), &m_clock) == 0;
        }
        phoneclient_t::threadproc();
    }
    // Milliseconds of processor time of the thread that runs the loop.
    double cpums()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        timespec t{};
        if (!m_hasclock || clock_gettime(m_clock, &t) != 0)
            return -1;
        return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
    }

private:
    std::mutex m_lock;
    clockid_t m_clock{};
    bool m_hasclock = false;
};

TEST(PhoneClientSettings, StepWaitComesFromEntryLdev)
{
    struct case_s {
        const char* items;
        xword_t expected;
        const char* why;
    };
    const case_s cases[] = {
        {"", phoneclient_t::defstepwait, "no entry"},
        {"ndevs=4", phoneclient_t::defstepwait, "no item"},
        {"ndevs=4&stepwait=50", 50, "as set"},
        {"stepwait=0", phoneclient_t::defstepwait, "no wait at all would spin"},
        {"stepwait=soon", phoneclient_t::defstepwait, "not a number"},
    };
    for (const case_s& c : cases) {
        brm::asthread([&] {
            phoneclient_t phone;
            EXPECT_TRUE(phone.powerup(ldevcfg(c.items))) << "whatever the phone client answers";
            EXPECT_EQ(phone.getstepwait(), c.expected) << c.why;
            phone.powerdown();
        });
    }
}

TEST(PhoneClientSettings, DemoNumbersAreTheTextsPieces)
{
    const std::pair<const char*, bool> cases[] = {{"", false}, {"6135550100", true}, {";", true}};
    for (const auto& row : cases) {
        // Named members: clang 14's lambdas cannot capture a structured binding.
        const char* const demos = row.first;
        const bool rundemo = row.second;
        brm::asthread([&] {
            phoneclient_t phone;
            phone.setdevinfo(4, text(demos));
            EXPECT_EQ(phone.getrundemo(), rundemo) << "\"" << demos << "\"";
        });
    }
}

TEST(PhoneClientSettings, CopiesTakeEveryMember)
{
    brm::asthread([] {
        brm::callback_t owner;
        phoneclient_t a;
        a.settimebias(0.25);
        a.setcallback(&owner);
        brm::variant_t command;
        const xword_t op = brm::lop_makecall;
        command.appendval(brm::rvalue_t(&op, brm::tid_xword));
        EXPECT_TRUE(a.postcommand(command));
        a.powerup(ldevcfg("stepwait=70"));
        const phoneclient_t b(a);
        phoneclient_t c;
        c = a;
        for (const phoneclient_t* p : {&b, static_cast<const phoneclient_t*>(&c)}) {
            EXPECT_EQ(p->getflags(), phoneclient_t::f_call);
            EXPECT_EQ(p->gettimebias(), 0.25);
            EXPECT_EQ(p->getstepwait(), 70u);
        }
        a.powerdown();
    });
}

// With no modem the wait for a line event answers at once: the loop must
// not go round on it.
TEST(PhoneClientSettings, ACallWithoutAModemEndsItsThreadByItself)
{
    brm::asthread([] {
        phoneclient_t phone;
        phone.powerup(ldevcfg(""));
        ASSERT_FALSE(phone.hassupdev());
        brm::variant_t command;
        const xword_t op = brm::lop_makecall, argument = 10;
        command.appendval(brm::rvalue_t(&op, brm::tid_xword))
            .appendval(brm::rvalue_t(text(number)))
            .appendval(brm::rvalue_t(&argument, brm::tid_xword));
        ASSERT_TRUE(phone.postcommand(command));
        ASSERT_TRUE(phone.control(brm::ctl_start, false));
        const auto end = clock_t_::now() + std::chrono::seconds(10);
        while (!phone.hasstopped() && clock_t_::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(phone.hasstopped()) << "the loop ended by itself";
        if (!phone.hasstopped())
            phone.control(brm::ctl_stop, false);
        EXPECT_TRUE(phone.join());
        EXPECT_EQ(phone.getflags(), 0u);
        phone.powerdown();
    });
}

// A site whose recordings folder is the sound folder, a simulated modem on
// port 0 that answers calls, and a phone client on it, powered up, its
// device without a real modem's pauses. Port 1 is a line a test may leave
// with nothing behind it (a simulator that never answers, no DSR).
class PhoneClientThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lines.ok());
        dialer::pholin_t::setwaits(5, 1);
        dialer::pholin_t::setdevmaker(brm::pauselessmodem);
        sim().setscenario(brm::modemsim_t::sc_answered);
    }
    void TearDown() override
    {
        dialer::pholin_t::setwaits(dialer::pholin_t::readywait, dialer::pholin_t::bcastwait);
        dialer::pholin_t::setdevmaker(nullptr);
    }

    brm::modemsim_t& sim() { return lines.sim(0); }
    std::string sounds(const std::string& name = std::string()) { return site.dir.at("sounds") + (name.empty() ? "" : "/" + name); }

    // Powers the phone client up and starts the scan of settings that dial
    // local and distant numbers; whether the settings were taken.
    static bool startscan(phoneclient_t& phone)
    {
        phone.powerup(ldevcfg(""));
        phone.setdevinfo(4, brm::string_t());
        dirdb::lcadata_t lca;
        return phone.setenv(form({"dlongd", "dlocal"}), lca, true);
    }

    // Runs f on a framework thread with a phone client that took the modem,
    // and ends any call it left running.
    void withphone(const std::function<void(probe_t&)>& f)
    {
        brm::asthread([&] {
            probe_t phone;
            ASSERT_TRUE(startscan(phone));
            // The scan goes on on the client's thread: the line is there
            // once it has ended, and the thread ends after it.
            const auto until = clock_t_::now() + std::chrono::seconds(30);
            while ((!phone.hassupdev() || phone.isscanning()) && clock_t_::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(phone.hassupdev());
            if (phone.ishot()) {
                ASSERT_TRUE(phone.join());
            }
            f(phone);
            if (phone.ishot()) {
                phone.control(brm::ctl_stop, false);
                phone.join();
            }
            phone.powerdown();
        });
    }

    // Posts a call and starts the thread; true once the call is dialled.
    bool call(phoneclient_t& phone)
    {
        sim().clearlog();
        brm::variant_t command;
        const xword_t op = brm::lop_makecall, argument = 10;
        command.appendval(brm::rvalue_t(&op, brm::tid_xword))
            .appendval(brm::rvalue_t(text(number)))
            .appendval(brm::rvalue_t(&argument, brm::tid_xword));
        return phone.postcommand(command) && phone.control(brm::ctl_start, false) && sim().awaitlog(dialled, 15000);
    }

    // The owner's hang-up: a stop, and the end of the thread.
    void hangup(phoneclient_t& phone)
    {
        EXPECT_TRUE(phone.control(brm::ctl_stop, false));
        EXPECT_TRUE(phone.join());
    }

    dialer::rphtest::site_t site{"service=rph&host=127.0.0.1&port=0"};
    brm::phonelines_t lines{0, 1};
};

TEST_F(PhoneClientThread, SoundRequestsOfACallAndItsEnd)
{
    withphone([&](probe_t& phone) {
        EXPECT_FALSE(phone.startsound(form({"hold"}))) << "no call runs";
        EXPECT_FALSE(phone.stopsound(false)) << "no call runs";
        EXPECT_FALSE(phone.flashcall(100)) << "no call runs";
        EXPECT_EQ(phone.getflags(), 0u);

        ASSERT_TRUE(call(phone)) << sim().log();
        EXPECT_EQ(phone.getflags(), phoneclient_t::f_call);
        sim().clearlog();
        EXPECT_FALSE(phone.startsound(form({"play"}, {{"audiofile", "missing.wav"}})));
        EXPECT_EQ(phone.getflags(), phoneclient_t::f_call | phoneclient_t::f_play) << "the bit stays all the same";
        EXPECT_FALSE(phone.startsound(form({"sound"}, {{"audiofile", "missing.wav"}})));
        EXPECT_NE(phone.getflags() & phoneclient_t::f_nosound, 0u);

        // Hold without a sound: the relay of a hold with nothing to play,
        // and nothing issued before it by the requests above.
        EXPECT_TRUE(phone.startsound(form({"hold"}, {{"audiofile", "missing.wav"}})));
        EXPECT_TRUE(sim().awaitlog("AT+VLS=1\r", 10000));
        EXPECT_EQ(sim().log(), "AT+VLS?\rAT#VSPS=0\rAT+VSP=0\rAT+VLS=1\r");
        EXPECT_TRUE(sim().voice().empty());

        for (int k = 1; k <= 2; ++k) {
            SCOPED_TRACE(k);
            sim().clearlog();
            EXPECT_TRUE(phone.stopsound(false));
            EXPECT_TRUE(sim().awaitlog(unheld, 10000)) << "each stop unholds while bit 16 stays: " << sim().log();
        }
        EXPECT_TRUE(phone.flashcall(100));
        EXPECT_EQ(phone.getflags(),
                  phoneclient_t::f_call | phoneclient_t::f_nosound | phoneclient_t::f_play | phoneclient_t::f_hold);

        sim().clearlog();
        hangup(phone);
        EXPECT_EQ(phone.getflags(), 0u);
        const std::string log = sim().log();
        EXPECT_EQ(countof(log, dropped), 1u) << log;
        const size_t drop = log.find(dropped);
        EXPECT_NE(drop, std::string::npos);
        EXPECT_NE(log.find(reset, drop), std::string::npos) << "the phone stopped after the drop: " << log;
    });
}

TEST_F(PhoneClientThread, ASilentCallAnswersSoonAndCostsNextToNothing)
{
    withphone([&](probe_t& phone) {
        ASSERT_TRUE(call(phone)) << sim().log();
        // The ringbacks come and go; then nothing reaches the line.
        const double before = phone.cpums();
        ASSERT_GE(before, 0);
        // The window of the measure, not a wait for anything.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_LT(phone.cpums() - before, 100.0) << "milliseconds of processor time in two seconds of silence";

        const std::vector<std::pair<const char*, std::function<bool()>>> requests = {
            {"stopsound", [&] { return phone.stopsound(false); }},
            {"flashcall", [&] { return phone.flashcall(100); }},
            {"setgain", [&] { return phone.setgain(brm::lvl_receive, 40, true); }},
            {"hangup", [&] { return phone.control(brm::ctl_stop, false); }},
        };
        for (const auto& [what, request] : requests) {
            const auto start = clock_t_::now();
            EXPECT_TRUE(request()) << what;
            EXPECT_LT(msince(start), 1000) << what;
        }
        EXPECT_TRUE(phone.join());
    });
}

// The voice modem on port devno with a real one's pause around its DTR
// pulse and shorter ones after each command: its start takes seconds, well
// short of the wait of a call for its line.
brm::linedev_p pacedmodem(xword_t devno)
{
    return brm::linedev_p(brm::vmodem_p(brm::vmodem_t(brm::quick_t<brm::vmodem_t>(devno, 300, 200)), true));
}

// A call asked for while the scan of the settings still runs waits for that
// scan, as long as a modem's start takes, and is placed on the line found.
TEST_F(PhoneClientThread, ACallAskedDuringTheScanWaitsForItsLine)
{
    dialer::pholin_t::setdevmaker(pacedmodem);
    brm::asthread([&] {
        phoneclient_t phone;
        ASSERT_TRUE(startscan(phone));
        ASSERT_TRUE(phone.isscanning()) << "the modem's start outlasts the moment the settings wait";
        const auto start = clock_t_::now();
        const bool found = phone.seekline();
        const long long waited = msince(start);
        EXPECT_TRUE(found) << "after " << waited << " ms";
        EXPECT_TRUE(phone.hassupdev());
        EXPECT_FALSE(phone.isscanning());
        if (phone.ishot()) {
            ASSERT_TRUE(phone.join());
        }
        if (found) {
            EXPECT_TRUE(call(phone)) << sim().log();
            hangup(phone);
        }
        phone.powerdown();
    });
}

// Another user logs in while the first one's call holds the modem: the
// scan of the second one's settings cannot have the modem, and its answer
// must not wait on port 1, a line with nothing behind it, which a modem's
// start gave up on only after its reply waits. A line without DSR is passed
// over unprobed; one that shows DSR gets the probe alone.
TEST_F(PhoneClientThread, ASecondUsersScanAnswersAtOnceWhileACallHoldsTheModem)
{
    struct row {
        const char* why;
        xword_t lines;   // port 1's input lines
        std::string log; // what reached port 1
        std::chrono::milliseconds bound;
        // The line the second one's client shows then: once its scan has
        // ended it says who has the modem, before that that it is looked
        // for.
        std::string name;
    };
    const std::string held = "NO LINE - in use by another session: it is asked for again at your next call";
    const std::string looking = "NO LINE - still being looked for: calls can be placed once it is found";
    const row rows[] = {
        {"no DSR", 0, "", std::chrono::milliseconds(200), held},
        {"DSR on, nothing answers, still probed", brm::tty_cts | brm::tty_dsr, "AT\r", std::chrono::milliseconds(1000),
         looking},
    };
    brm::modemsim_t::faults_t silent;
    silent.mute = true;
    lines.sim(1).setfaults(silent);
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        lines.sim(1).clearlog();
        lines.setlines(1, r.lines);
        withphone([&](probe_t& phone) {
            ASSERT_TRUE(call(phone)) << sim().log();
            std::mutex lock;
            std::condition_variable done;
            bool answered = false, hasdevice = true;
            std::string name;
            const auto start = clock_t_::now();
            std::thread second([&] {
                brm::asthread([&] {
                    phoneclient_t other;
                    startscan(other);
                    const bool has = other.hassupdev();
                    const std::string line = brm::plain(other.getdevname());
                    {
                        std::lock_guard<std::mutex> hold(lock);
                        answered = true;
                        hasdevice = has;
                        name = line;
                    }
                    done.notify_all();
                    other.powerdown();
                });
            });
            {
                std::unique_lock<std::mutex> hold(lock);
                EXPECT_TRUE(done.wait_until(hold, start + r.bound, [&] { return answered; }))
                    << "the second user's scan waited on the line";
            }
            second.join();
            EXPECT_FALSE(hasdevice) << "the modem stays the first user's";
            EXPECT_EQ(name, r.name);
            EXPECT_EQ(lines.sim(1).log(), r.log) << "what was sent to the silent line";
            EXPECT_EQ(phone.getflags(), phoneclient_t::f_call) << "the call goes on";
            hangup(phone);
        });
    }
}

// Writes bytes to the file at path, its folders made first.
void writefile(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A small WAV file: its header, then samples that differ from file to file.
std::string wavfile(char seed)
{
    std::string samples(200, seed);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = char(seed + i);
    const auto le = [](uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += char((v >> (8 * i)) & 0xFF);
        return s;
    };
    return "RIFF" + le(36 + uint32_t(samples.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) +
           le(8000, 4) + le(1, 2) + le(8, 2) + "data" + le(uint32_t(samples.size()), 4) + samples;
}

TEST_F(PhoneClientThread, SoundFilesAreNamedInTheSoundFolderAlone)
{
    const std::string elsewhere = site.dir.at("elsewhere/x.wav");
    writefile(site.dir.at("x.wav"), wavfile('a'));
    writefile(elsewhere, wavfile('b'));
    writefile(sounds("a/b.wav"), wavfile('c'));
    std::filesystem::create_symlink(elsewhere, sounds("link.wav"));
    const std::string good = wavfile('d');
    writefile(sounds("tone.wav"), good);

    withphone([&](probe_t& phone) {
        ASSERT_TRUE(call(phone)) << sim().log();
        for (const std::string& name : {std::string("../x.wav"), elsewhere, std::string("a/b.wav"), std::string("link.wav")}) {
            SCOPED_TRACE(name);
            sim().clearlog();
            EXPECT_FALSE(phone.startsound(form({"play"}, {{"audiofile", name}}))) << "as a missing file";
            EXPECT_EQ(sim().log(), "") << "nothing issued";
        }
        EXPECT_FALSE(phone.startsound(form({"recd"}, {{"audiofile", "../rec.wav"}})));
        EXPECT_FALSE(std::filesystem::exists(site.dir.at("rec.wav")));
        EXPECT_TRUE(sim().voice().empty());

        EXPECT_TRUE(phone.startsound(form({"play"}, {{"audiofile", "tone.wav"}, {"bitrate", "8000"}})));
        EXPECT_TRUE(sim().awaitvoice(good.size(), 15000)) << sim().log();
        EXPECT_EQ(sim().voice(), good) << "the file's exact bytes";
        hangup(phone);
    });
}

} // namespace
} // namespace tolvane
