// Tests of the simulated voice modem itself, spoken to on the slave side of
// its pseudo-terminal: command lines and their verbose replies, echo, the
// personas' identification, dialling, tones, the voice modes and faults.
#include "support/modemsim.h"
#include "support/ptyline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace brm {
namespace {

// The slave side in raw mode, as the driver would hold it.
class farend_t {
public:
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process. Raw mode turns off the terminal's own echo and its translation of CR and LF, which
    // would alter the exact replies compared below.
    explicit farend_t(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        termios t{};
        tcgetattr(m_fd, &t);
        cfmakeraw(&t);
        tcsetattr(m_fd, TCSANOW, &t);
    }
    ~farend_t() { ::close(m_fd); }
    farend_t(const farend_t&) = delete;
    farend_t& operator=(const farend_t&) = delete;

    // A short write counts as a failure. ASSERT_EQ leaves only put, so the calling test goes on to
    // its next read.
    void put(const std::string& bytes) { ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    // Bytes until the text holds one of ends, or five seconds pass.
    std::string until(std::initializer_list<const char*> ends)
    {
        std::string got;
        // The deadline is fixed once for the whole call, so bytes that trickle in do not extend
        // it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            // The text is searched before each wait, and all of it is returned, including bytes
            // that came after the match. When time runs out the partial text is returned, so the
            // caller's comparison shows what did arrive.
            for (const char* e : ends)
                if (got.find(e) != std::string::npos)
                    return got;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return got;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) != 1)
                return got;
            char buf[4096];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n > 0)
                got.append(buf, size_t(n));
        }
    }

    // Adds the CR that ends a command line and waits for one of the three final codes. It stops at
    // the first, so a reply with two codes has to be read with put and until.
    std::string ask(const std::string& line)
    {
        put(line + "\r");
        return until({"OK\r\n", "ERROR\r\n", "CONNECT\r\n"});
    }

private:
    int m_fd;
};

class ModemSimulator : public ::testing::Test {
protected:
    // The members already exist when this runs; a failure here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(line.ok()); }

    // The order of declaration matters: the simulator needs the master side and the far end needs
    // the path, so the line comes first. Destruction runs the other way and closes the far end
    // before the simulator and the line go.
    ptyline_t line{0};
    modemsim_t sim{line.master()};
    farend_t far{line.path()};
};

TEST_F(ModemSimulator, AnswersCommandLinesWithVerboseCodesAndQueriesInTheirForms)
{
    // The reply is the echoed line with its CR, followed by the framed OK.
    EXPECT_EQ(far.ask("ATE0"), "ATE0\r\r\nOK\r\n") << "the line is echoed until E0 has run";
    EXPECT_FALSE(sim.echo());
    struct row {
        const char* line;
        const char* reply;
    };
    // The rows share one modem and build on each other. A refused value must not be stored: 17
    // fails for +VLS, then 5 is accepted and the query returns 5. A query's text comes in its own
    // CR LF frame before the OK.
    const row rows[] = {
        {"AT+FCLASS=8; +FLO=2; +VIT=0", "\r\nOK\r\n"},
        {"AT&F E0 L2 M2 N1 Q0 V1 W3 X4 Y0", "\r\nOK\r\n"},
        {"AT+VLS=17", "\r\nERROR\r\n"},
        {"AT+VLS=5", "\r\nOK\r\n"},
        {"AT+VLS?", "\r\n5\r\n\r\nOK\r\n"},
        {"AT+VEM=10001000", "\r\nOK\r\n"},
        {"AT+VEM?", "\r\n10001000\r\n\r\nOK\r\n"},
        {"AT+VEM=1000G", "\r\nERROR\r\n"},
        {"AT+VGS=120", "\r\nERROR\r\n"},
        {"AT+VGS=132", "\r\nERROR\r\n"},
        {"AT+VGR=131", "\r\nOK\r\n"},
        {"AT+VGR?", "\r\n131\r\n\r\nOK\r\n"},
        {"AT+VSM=141,8000,0,0", "\r\nOK\r\n"},
        {"AT+VSM?", "\r\n141,8000,0,0\r\n\r\nOK\r\n"},
        {"AT+VSM=128,8000", "\r\nERROR\r\n"},
        {"AT+VDR=1,20", "\r\nOK\r\n"},
        {"AT+VDR?", "\r\n1,20\r\n\r\nOK\r\n"},
        {"AT#VSPS=1", "\r\nOK\r\n"},
        {"AT#VCSD?", "\r\n0\r\n\r\nOK\r\n"},
        {"ATS7=45", "\r\nOK\r\n"},
        {"ATS7?", "\r\n45\r\n\r\nOK\r\n"},
        {"AT+VTS={5,10}, [350,440,100], [1000], [ , ,50], [350,440], [1000, ,20], 7", "\r\nOK\r\n"},
        {"AT+VTS=[1000", "\r\nERROR\r\n"},
        {"AT+VTS={Z,10}", "\r\nERROR\r\n"},
        {"AT+VTS=[a,b,c]", "\r\nERROR\r\n"},
        {"AT+XYZ?", "\r\nERROR\r\n"},
        {"ATD5551234;", "\r\nOK\r\n"},
        {"ATDT!", "\r\nOK\r\n"},
    };
    for (const row& r : rows)
        EXPECT_EQ(far.ask(r.line), r.reply) << r.line;
    EXPECT_EQ(sim.setting("S7"), "45");
    // The line arrives while echo is still off, so the reply has no echo although Z turns it on. Z
    // also takes +VLS from 5 back to 0.
    EXPECT_EQ(far.ask("AT+FCLASS=0; Z"), "\r\nOK\r\n");
    EXPECT_TRUE(sim.echo()) << "Z restores the profile";
    EXPECT_EQ(sim.setting("+VLS"), "0");
    EXPECT_TRUE(sim.awaitlog("AT+FCLASS=0; Z\r", 1000)) << "every byte is logged";
}

TEST_F(ModemSimulator, EachPersonaIdentifiesItselfToItsQueries)
{
    struct row {
        modemsim_t::persona_t persona;
        const char* query;
        const char* reply;
    };
    const row rows[] = {
        {modemsim_t::ps_generic, "AT+GMI?", "\r\nGeneric Voice Modems\r\n\r\nOK\r\n"},
        {modemsim_t::ps_cirrus, "ATI22", "\r\nCirrus Logic, Inc. (modem division)\r\n\r\nOK\r\n"},
        {modemsim_t::ps_cirrus, "AT+GMM?", "\r\nCL-MD56xx V.90 voice\r\n\r\nOK\r\n"},
        {modemsim_t::ps_intel, "ATI2", "\r\nIntel Corporation\r\n\r\nOK\r\n"},
        {modemsim_t::ps_intel, "ATI3", "\r\n536EP V.92 data fax voice\r\n\r\nOK\r\n"},
        {modemsim_t::ps_intellower, "ATI2", "\r\nintel corporation\r\n\r\nOK\r\n"},
        {modemsim_t::ps_intelother, "ATI3", "\r\n537EP V.92 data fax\r\n\r\nOK\r\n"},
        {modemsim_t::ps_novendor, "AT+GMI?", "\r\nOK\r\n"},
        {modemsim_t::ps_novendor, "ATI1", "\r\n1.00\r\n\r\nOK\r\n"},
    };
    ASSERT_EQ(far.ask("ATE0"), "ATE0\r\r\nOK\r\n");
    // Changing the persona leaves the echo setting alone, so one ATE0 serves all rows. The persona
    // without a vendor answers +GMI? with a bare OK.
    for (const row& r : rows) {
        sim.setpersona(r.persona);
        EXPECT_EQ(far.ask(r.query), r.reply) << r.persona << " " << r.query;
    }
}

TEST_F(ModemSimulator, VoiceModesUndoTheShieldingAndEndOnTheirCodes)
{
    ASSERT_EQ(far.ask("ATE0"), "ATE0\r\r\nOK\r\n");
    EXPECT_EQ(far.ask("AT+VTX"), "\r\nCONNECT\r\n");
    far.put(std::string("lost") + DLE + char(0x18));
    // A doubled DLE stands for one DLE in the data and DLE SUB, 0x1A, stands for two. These bytes
    // therefore arrive as a, DLE, b, DLE, DLE, c.
    far.put(std::string("a") + DLE + DLE + "b" + DLE + char(0x1A) + "c");
    // DLE ETX, 0x03, ends the voice data and brings the modem back to its OK.
    far.put(std::string("d") + DLE + char(0x03));
    EXPECT_EQ(far.until({"OK\r\n"}), "\r\nOK\r\n");
    EXPECT_EQ(sim.voice(), std::string("a") + DLE + "b" + DLE + DLE + "cd") << "DLE CAN discards what came before it";

    // Shielding turns the pair of DLEs into DLE SUB and the single one at the end into DLE DLE,
    // which is the form expected below.
    sim.setrecording(modemsim_t::shield(std::string("x") + DLE + DLE + "y" + DLE), "tail");
    far.put("AT+VRX\r");
    EXPECT_EQ(far.until({"y\x10\x10"}), std::string("\r\nCONNECT\r\nx") + DLE + char(0x1A) + "y" + DLE + DLE);
    // Built from a list of characters because a string literal would end at the NUL.
    far.put(std::string{DLE, 0});
    far.put(std::string{DLE, '!'});
    EXPECT_EQ(far.until({"OK\r\n"}), std::string("tail") + DLE + char(0x03) + "\r\nOK\r\n");
    EXPECT_EQ(far.ask("AT"), "\r\nOK\r\n") << "back in command mode";
}

TEST_F(ModemSimulator, ScenariosAndFaultsShapeWhatComesBack)
{
    ASSERT_EQ(far.ask("ATE0"), "ATE0\r\r\nOK\r\n");
    sim.setscenario(modemsim_t::sc_answered, 2, 10);
    // The semicolon marks a piece of a longer number, so no ringback may follow it; the next line
    // has none and starts the scenario.
    EXPECT_EQ(far.ask("ATD555;"), "\r\nOK\r\n");
    EXPECT_EQ(far.ask("ATD1234"), "\r\nOK\r\n");
    EXPECT_EQ(far.until({"\x10r\x10r"}), "\x10r\x10r") << "ringbacks follow the last piece only";
    sim.setscenario(modemsim_t::sc_busy, 0, 10);
    EXPECT_EQ(far.ask("ATD1"), "\r\nOK\r\n");
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_EQ(far.until({"\x10" "b"}), "\x10" "b");

    modemsim_t::faults_t f;
    f.errorfor = "+VGS";
    f.bothfor = "+VGM";
    f.bytewise = true;
    sim.setfaults(f);
    EXPECT_EQ(far.ask("AT+VGS=128"), "\r\nERROR\r\n");
    // Sent with put because ask would return at ERROR and could leave the OK for the next read.
    far.put("AT+VGM=128\r");
    EXPECT_EQ(far.until({"OK\r\n"}), "\r\nERROR\r\n\r\nOK\r\n");
    EXPECT_EQ(far.ask("AT+VGT?"), "\r\n128\r\n\r\nOK\r\n") << "one byte at a time, the same bytes";

    sim.incoming("0613", 10);
    // The caller's digits stand between DLE X and DLE period, with a ring before and after them.
    EXPECT_EQ(far.until({"\x10" "R\x10X0613\x10.\x10R"}), "\x10" "R\x10X0613\x10.\x10R");
    sim.dtmf("51", 2);
    // Each digit is reported twice, as the 2 asks, between one DLE slash and one DLE tilde.
    EXPECT_EQ(far.until({"~"}), "\x10/\x10" "5\x10" "5\x10" "1\x10" "1\x10~");
}

} // namespace
} // namespace brm
