// Tests of play and record against a simulated modem: the repetitions of a
// sound, the recording file in the recordings folder and what ends it (a
// stop the modem refuses among them), the names a recording may not take,
// and a disk that fills up.
#include "libdialer/phtest.h"

#include <filesystem>
#include <fstream>
#include <sys/mount.h>

namespace dialer {
namespace {

// Record parameters: the file name, then as for play.
brm::variant_t recordparams(const std::string& name)
{
    brm::variant_t v;
    v.appendval(text(name));
    // The order is fixed: the values are read by position, with the file name at index 0 and these
    // six numbers at 1 to 6.
    for (xword_t w : {xword_t(0), xword_t(8000), xword_t(0), xword_t(0), xword_t(0), xword_t(0)})
        v.appendval(brm::rvalue_t(&w, brm::tid_xword));
    return v;
}

brm::variant_t stopparams()
{
    brm::variant_t v;
    const bool abort = true;
    v.appendval(brm::rvalue_t(&abort, brm::tid_bool1));
    return v;
}

class PhoneLineSound : public PhoneLineTest {
protected:
    // This hides the withline of the base class and supplies an empty form. A test that needs
    // settings has to name PhoneLineTest::withline explicitly.
    void withline(const std::function<void(testline_t&, brm::modemsim_t&)>& f)
    {
        PhoneLineTest::withline(brm::cgienv_t(), f);
    }
};

TEST_F(PhoneLineSound, PlaySendsTheSoundOncePlusItsRepetitions)
{
    withline([&](testline_t& lin, brm::modemsim_t& sim) {
        // The two 0x10 bytes are the point of this sound. In voice data that byte introduces a
        // control code, so it has to be shielded on the way out, and the log is searched for the
        // shielded form. The length 14 counts every byte, the unprintable ones included.
        const std::string sound = std::string("\x01voice\x10\x10 data\xff", 14);
        const std::string sent = brm::modemsim_t::shield(sound);
        // Repetitions come on top of the first playing: 0 sends the sound once and 2 sends it
        // three times.
        for (xword_t repeats : {0u, 2u}) {
            sim.clearlog();
            lin.outcomes.clear();
            ASSERT_TRUE(lin.perform(brm::lop_play, playparams(sound, repeats)));
            EXPECT_TRUE(lin.pump([&] { return lin.getflags(0x10); }, 10000)) << repeats;
            // Each pass of the sound ends with a copy-out success of its own, so the successes
            // number one more than the repetitions.
            EXPECT_EQ(std::count_if(lin.outcomes.begin(), lin.outcomes.end(),
                                    [](const auto& o) { return o.code == brm::lop_copyout && o.state == brm::lcs_success; }),
                      long(repeats + 1));
            std::string want;
            for (xword_t i = 0; i <= repeats; ++i)
                want += sent;
            EXPECT_TRUE(lin.pump([&] { return count(sim.log(), sent) == repeats + 1; }, 5000))
                << repeats << ": " << sim.log();
            // The type is checked first because the next line casts the untyped pointer to a
            // number.
            EXPECT_TRUE(lin.getparams().getvalueat(7).hastype(brm::tid_xword));
            EXPECT_EQ(*static_cast<const xword_t*>(lin.getparams().getvalueat(7).getas(brm::tid_xword)), 0u)
                << "the count left";
            EXPECT_NE(sim.log().find("AT+VLS=4\r"), std::string::npos) << "on hook: the play relay";
        }
        // The last repetition leaves the modem transmitting until a stop.
        lin.outcomes.clear();
        EXPECT_TRUE(lin.perform(brm::lop_stop, stopparams()));
        EXPECT_TRUE(lin.pump([&] { return lin.outcome(brm::lop_stop, brm::lcs_success) != nullptr; }, 10000));
    });
}

TEST_F(PhoneLineSound, RecordingFillsItsFileUntilStopped)
{
    withline([&](testline_t& lin, brm::modemsim_t& sim) {
        // An older file of the same name must be replaced and not added to. The exact comparison
        // below would fail if any of these bytes were left.
        dir.write("sounds/take.raw", "old recording");
        sim.clearlog();
        ASSERT_TRUE(lin.perform(brm::lop_record, recordparams("take.raw")));
        const std::string data = brm::modemsim_t::patterndata();
        // Waiting for at least the expected size lets a file that grew too long end the wait as
        // well, so the comparison catches it.
        EXPECT_TRUE(lin.pump([&] { return dir.read("sounds/take.raw").size() >= data.size(); }, 10000));
        EXPECT_EQ(dir.read("sounds/take.raw"), data) << "exactly the voice data, shielding undone";
        const std::string log = sim.log();
        const size_t relay = log.find("AT+VLS=14\r"), codec = log.find("AT+VSM="), tone = log.find("AT+VTS="),
                     record = log.find("AT+VRX\r");
        // A text that is not found gives npos, the largest size_t. The rising chain therefore
        // fails if any of the first three is missing, and the last test covers the fourth: relay,
        // codec, tone, then record.
        EXPECT_TRUE(relay < codec && codec < tone && tone < record && record != std::string::npos) << log;
        EXPECT_NE(log.find("1000,1300"), std::string::npos) << "the two frequencies of the tone: " << log;

        sim.clearlog();
        lin.outcomes.clear();
        EXPECT_TRUE(lin.perform(brm::lop_stop, stopparams()));
        // The relay reset follows the stop, so its success means that the stop's own commands have
        // been dealt with.
        EXPECT_TRUE(lin.pump([&] { return lin.outcome(brm::lop_resetrelay, brm::lcs_success) != nullptr; }, 10000));
        EXPECT_NE(sim.log().find("AT+VLS=0\r"), std::string::npos) << "closed: the relay is reset";
        // Closing the file must neither cut the recording nor add what the modem sends around the
        // stop.
        EXPECT_EQ(dir.read("sounds/take.raw"), data);
    });
}

TEST_F(PhoneLineSound, RecordingOffHookLeavesTheRelayAlone)
{
    // The form allows long distance because 4165551234 is not in any calling area here. Without
    // dlongd the call would be refused and the line would stay on hook.
    PhoneLineTest::withline(settingsform({{"dlongd", ""}}), [&](testline_t& lin, brm::modemsim_t& sim) {
        brm::variant_t call;
        call.appendval(text("4165551234"));
        ASSERT_TRUE(lin.perform(brm::lop_makecall, call));
        ASSERT_TRUE(lin.pump([&] { return lin.outcome(brm::lop_makecall, brm::lcs_success) != nullptr; }, 10000))
            << sim.log();
        ASSERT_TRUE(lin.isoffhook());
        // Cleared after the call is up, so that a relay command sent while dialing cannot be
        // mistaken for one sent by the recording.
        sim.clearlog();
        ASSERT_TRUE(lin.perform(brm::lop_record, recordparams("call.raw")));
        EXPECT_TRUE(lin.pump([&] { return lin.outcome(brm::lop_record, brm::lcs_success) != nullptr; }, 10000));
        const std::string log = sim.log();
        EXPECT_EQ(log.find("AT+VLS="), std::string::npos) << "no relay change: " << log;
        EXPECT_NE(log.find("AT+VSM="), std::string::npos) << log;
        EXPECT_NE(log.find("AT+VRX\r"), std::string::npos) << log;
        lin.outcomes.clear();
        EXPECT_TRUE(lin.perform(brm::lop_stop, stopparams()));
        EXPECT_TRUE(lin.pump([&] { return lin.outcome(brm::lop_stop, brm::lcs_success) != nullptr; }, 10000));
    });
}

// How many descriptors of the process name the file at path.
size_t openedas(const std::string& path)
{
    // The links under /proc/self/fd hold resolved paths, so the wanted path is resolved too.
    // canonical throws if the file does not exist, so call this for a file that has been created.
    const std::filesystem::path want = std::filesystem::canonical(path);
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        // A descriptor can close between the listing and this read. The error is taken here
        // instead of thrown, and the empty path that results matches nothing.
        std::error_code lec;
        if (std::filesystem::read_symlink(e.path(), lec) == want)
            ++n;
    }
    return n;
}

TEST_F(PhoneLineSound, AStopAnsweredWithErrorStillClosesTheRecording)
{
    withline([&](testline_t& lin, brm::modemsim_t& sim) {
        const std::string file = dir.at("sounds/refused.raw");
        const std::string data = brm::modemsim_t::patterndata();
        ASSERT_TRUE(lin.perform(brm::lop_record, recordparams("refused.raw")));
        ASSERT_TRUE(lin.pump([&] { return dir.read("sounds/refused.raw").size() >= data.size(); }, 10000));
        // The count of one shows that openedas sees the recording, which gives the zero after the
        // stop its meaning.
        ASSERT_EQ(openedas(file), 1u) << "the recording holds its file";

        brm::modemsim_t::faults_t f;
        // The fault is switched on once the recording runs, so that it affects the stop and not
        // the start.
        f.stoperror = true;
        sim.setfaults(f);
        sim.clearlog();
        lin.outcomes.clear();
        EXPECT_TRUE(lin.perform(brm::lop_stop, stopparams()));
        EXPECT_EQ(openedas(file), 0u) << "closed as the stop is asked, before the modem answers";
        // The relay reset comes last of what the stop posted.
        EXPECT_TRUE(lin.pump([&] { return lin.outcome(brm::lop_resetrelay, brm::lcs_fail) ||
                                          lin.outcome(brm::lop_resetrelay, brm::lcs_success); },
                             10000))
            << sim.log();
        EXPECT_NE(lin.outcome(brm::lop_stop, brm::lcs_fail), nullptr) << "the modem refused the stop: " << sim.log();
        // Both are checked, since a refused stop must not be reported a second time as a success.
        EXPECT_EQ(lin.outcome(brm::lop_stop, brm::lcs_success), nullptr);
        // While recording, the modem is in voice mode and takes the stop as the two bytes 0x10 and
        // '!' in the data stream, not as an AT command.
        EXPECT_NE(sim.log().find(std::string{0x10, '!'}), std::string::npos) << sim.log();
        EXPECT_EQ(dir.read("sounds/refused.raw"), data) << "the bytes taken before the stop, whole";
        EXPECT_EQ(openedas(file), 0u);

        // Once the modem takes the stop, the line is back to commands.
        sim.setfaults(brm::modemsim_t::faults_t());
        lin.outcomes.clear();
        EXPECT_TRUE(lin.perform(brm::lop_stop, stopparams()));
        EXPECT_TRUE(lin.pump([&] { return lin.outcome(brm::lop_stop, brm::lcs_success) != nullptr; }, 10000));
    });
}

TEST_F(PhoneLineSound, ARecordingNameOutsideTheFolderIsRefusedBeforeAnythingIsSent)
{
    dir.write("elsewhere/target.raw", "keep me");
    // The link's own name is plain and lies in the folder, so a check of the name alone would let
    // it through. Following it would overwrite the file outside.
    std::filesystem::create_symlink(dir.at("elsewhere/target.raw"), dir.at("sounds/link.raw"));
    withline([&](testline_t& lin, brm::modemsim_t& sim) {
        // The names climb out of the folder, start at the root with or without a drive, point into
        // a subfolder, go through a link, or name no file at all. The fourth is the full path of a
        // file that exists, so a wrong acceptance would damage it and show.
        const std::string names[] = {"../x",  "/tmp/x", "C:/tmp/x", "C:" + dir.at("elsewhere/target.raw"),
                                     "sub/x", "link.raw", "..",     ""};
        brm::variant_t idle;
        const xword_t index = 0;
        idle.appendval(brm::rvalue_t(&index, brm::tid_xword));
        for (const std::string& name : names) {
            sim.clearlog();
            lin.outcomes.clear();
            EXPECT_FALSE(lin.perform(brm::lop_record, recordparams(name))) << name;
            // The modem takes commands in order: once a relay reset posted
            // after the refusal is answered, anything the refusal posted has
            // reached the modem before it.
            ASSERT_TRUE(lin.perform(brm::lop_resetrelay, idle)) << name;
            EXPECT_TRUE(lin.pump([&] { return lin.outcome(brm::lop_resetrelay, brm::lcs_success) != nullptr; }, 10000))
                << name;
            // The whole log is compared, so a single command sent by the refused recording would
            // show ahead of the reset.
            EXPECT_EQ(sim.log(), "AT+VLS=0\r") << name;
        }
        EXPECT_EQ(dir.read("elsewhere/target.raw"), "keep me");
        // The link must also survive as a link: replacing it with a fresh file would leave the
        // target intact but still accept the name.
        EXPECT_TRUE(std::filesystem::is_symlink(dir.at("sounds/link.raw")));
        // The one entry expected is the link made above.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.at("sounds")), {}), 1) << "nothing created";

        // The folder's own path before a plain name is the same file.
        EXPECT_TRUE(lin.perform(brm::lop_record, recordparams("C:" + dir.at("sounds/full.raw"))));
        // Waits for the first bytes, so that the stop meets a recording that has really started.
        EXPECT_TRUE(lin.pump([&] { return dir.read("sounds/full.raw").size() > 0; }, 10000));
        EXPECT_TRUE(lin.perform(brm::lop_stop, stopparams()));
    });
}

// A small file system mounted over a folder of the test, unmounted after.
class smallfs_t {
public:
    explicit smallfs_t(const std::string& at) : m_at(at)
    {
        // Mounting needs privileges, so a failure is recorded and not raised. The test then asks
        // ok() and skips itself.
        m_ok = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=8k") == 0;
    }
    ~smallfs_t()
    {
        // Unmounting without a successful mount could hit something else at that path. MNT_DETACH
        // takes the file system off the folder even if a file on it is still open.
        if (m_ok)
            ::umount2(m_at.c_str(), MNT_DETACH);
    }
    bool ok() const { return m_ok; }

private:
    std::string m_at;
    bool m_ok = false;
};

TEST_F(PhoneLineSound, AFullDiskEndsTheRecordingWithAWarning)
{
    // Declared before everything that uses the folder, so it is unmounted last, after the line and
    // its recording are gone.
    smallfs_t small(dir.at("sounds"));
    if (!small.ok())
        GTEST_SKIP() << "mounting a file system needs the right to";
    // Leave fewer bytes free than the recording brings.
    {
        // The inner block closes the stream, which makes sure the filler is written before the
        // recording starts. Of the 8 KiB at most 4096 bytes remain, against the 12000 the modem
        // sends.
        std::ofstream fill(dir.at("sounds/fill"), std::ios::binary);
        fill << std::string(4096, 'x');
    }
    std::string data;
    // The running alphabet makes lost or shifted bytes visible when the kept part is compared with
    // the start of the data.
    for (int i = 0; i < 12000; ++i)
        data += char('a' + i % 26);
    brm::path_t logs;
    ASSERT_TRUE(brm::diskfs_t::getenvpath(10, logs));
    // The warnings of the daily logs so far, which other runs share.
    const auto warnings = [&] {
        std::string all;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(brm::nativeof(logs), ec))
            if (e.path().extension() == ".log") {
                std::ifstream in(e.path(), std::ios::binary);
                all += std::string(std::istreambuf_iterator<char>(in), {});
            }
        return count(all, "warning  Recording stopped");
    };
    // The logs are shared, so the test compares counts from before and after and expects exactly
    // one more warning, even though data keeps coming after the failed write.
    const size_t before = warnings();
    withline([&](testline_t& lin, brm::modemsim_t& sim) {
        sim.setrecording(data);
        sim.clearlog();
        ASSERT_TRUE(lin.perform(brm::lop_record, recordparams("big.raw")));
        // No stop is asked for here. The relay reset in the log can therefore only come from the
        // controller ending the recording by itself.
        EXPECT_TRUE(lin.pump([&] { return sim.log().find("AT+VLS=0\r") != std::string::npos; }, 10000))
            << "the failed write closes the recording: " << sim.log();
        const std::string kept = dir.read("sounds/big.raw");
        // Checks that the disk really did fill up. If all 12000 bytes had fitted, the rest of the
        // test would prove nothing.
        EXPECT_LT(kept.size(), data.size());
        EXPECT_EQ(kept, data.substr(0, kept.size())) << "what was written stays";
    });
    EXPECT_EQ(warnings(), before + 1);
}

} // namespace
} // namespace dialer
