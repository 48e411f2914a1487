// Tests of the wave devices over WAV files: opening and its format checks,
// the channel mask, the output file's bytes, playing and recording through
// queued buffers, pacing, reset and break, volumes, device counts and
// capabilities, and input files that are cut short or damaged.
#include "brumel/platform/oswav.h"

#include "support/common.h"
#include "support/tempdir.h"
#include "support/threads.h"
#include "brumel/platform/osclock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace brm {

namespace {

// The channel count is the number of positions, and the sizes follow from it: 16 bits and two
// positions give an align of 4 and 32000 bytes a second. 8 bits and one position give 1 and 8000,
// the rate that the timed recording test counts with.
waveformat_t pcm(xword_t bits, std::vector<xword_t> positions = {20})
{
    waveformat_t f;
    f.code = 1;
    f.channels = static_cast<xword_t>(positions.size());
    for (xword_t& p : positions)
        f.positions.appendval(rvalue_t(&p, tid_xword));
    f.validbits = bits;
    f.bits = bits;
    f.align = f.channels * bits / 8;
    f.rate = 8000;
    f.avgbytes = f.rate * f.align;
    return f;
}

waveid_t device(xword_t kind, xword_t devno)
{
    waveid_t id;
    id.kind = kind;
    id.devno = devno;
    return id;
}

// The id is copied here, so the device must be open before the command is made. The mark comes
// back in cmdno when the buffer is taken back and tells which record it was.
wavecmdi_t command(const waveid_t& id, word1_t mark)
{
    wavecmdi_t cmd;
    cmd.cmdno = mark;
    cmd.id = id;
    return cmd;
}

// A file that cannot be opened yields an empty result rather than an error, so the tests check the
// size before they index into the bytes.
bytes_t filebytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes_t(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writefile(const std::string& path, const bytes_t& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bytes_t le32(xword_t v)
{
    return {static_cast<word1_t>(v), static_cast<word1_t>(v >> 8), static_cast<word1_t>(v >> 16),
            static_cast<word1_t>(v >> 24)};
}

bytes_t operator+(bytes_t a, const bytes_t& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes_t text(const std::string& s)
{
    return bytes_t(s.begin(), s.end());
}

// A plain PCM file: 8-bit mono at 8 kHz, a LIST chunk before the data.
bytes_t inputfile(const bytes_t& data, xword_t datasize)
{
    const bytes_t fmt = hex("0100 0100 401F0000 401F0000 0100 0800");
    // The LIST chunk holds three bytes and a pad byte that its size leaves out, so a reader has to
    // round up to an even offset to find "data". The data size is given apart from the data, which
    // lets a test claim more bytes than there are. The format starts at offset 20, LIST at 36 and
    // the data at 56.
    const bytes_t body = text("WAVE") + text("fmt ") + le32(16) + fmt + text("LIST") + le32(3) + hex("414243 00") +
                         text("data") + le32(datasize) + data;
    return text("RIFF") + le32(static_cast<xword_t>(body.size())) + body;
}

// The device table: two outputs, two inputs (one from a file, one silent)
// and one auxiliary device; fast mode.
class PlatformWave : public ::testing::Test {
protected:
    void SetUp() override
    {
        out0 = dir.root() + "/out0.wav";
        out1 = dir.root() + "/out1.wav";
        in0 = dir.root() + "/in0.wav";
        // Device numbers count within a kind, not along the table: "Microphone" and "Silence" are
        // inputs 0 and 1, though an output stands between them. The long name, the missing path
        // and the format masks are there for the capability and opening tests.
        ASSERT_TRUE(os_setwavedevs({
            {wave_out, "Speaker", out0, 2, 0x1 | 0x4},
            {wave_in, "Microphone", in0, 1, 0x2},
            {wave_out, std::string(40, 'n'), out1, 1, 0xF0FFF},
            {wave_in, "Silence", "", 1, 0},
            {wave_aux, "CD", "", 0, 0x4},
        }));
        os_setwavefast(true);
    }

    // A table is not replaced while a device is open, so the tests close their devices before this
    // runs. The table is emptied while the directory with its files still exists, as dir is
    // destroyed later.
    void TearDown() override
    {
        os_setwavefast(false);
        os_setwavedevs({});
    }

    tempdir_t dir;
    std::string out0, out1, in0;
    // The private heap of the device's thread, which holds the records.
    heap_t heap{1 << 20, false, true};
};

} // namespace

TEST_F(PlatformWave, OpeningChecksTheFormatAndTheDevice)
{
    waveformat_t six = pcm(16);
    six.code = 6;
    waveformat_t zero = pcm(16);
    zero.code = 0;
    waveformat_t twoforone = pcm(16, {20, 48});
    twoforone.channels = 1;
    struct row_s {
        waveformat_t format;
        waveid_t id;
        xword_t flags;
        bool opens;
        const char* why;
    };
    const std::vector<row_s> rows = {
        {pcm(16), device(wave_out, 0), 0, true, "a plain format"},
        {pcm(16, {20, 48}), device(wave_out, 1), 2, true, "two channels, no conversion"},
        {six, device(wave_out, 0), 0, false, "format code 6"},
        {zero, device(wave_out, 0), 0, false, "format code 0"},
        {twoforone, device(wave_out, 0), 0, false, "two positions for one channel"},
        {pcm(16), device(wave_out, 2), 0, false, "no third output"},
        {pcm(16), device(3, 0), 0, false, "no such kind"},
        {pcm(8), device(wave_in, 1), 0, true, "an input without a file records silence"},
    };
    for (const row_s& row : rows) {
        waveid_t id = row.id;
        EXPECT_EQ(os_openwave(row.format, row.flags, id), row.opens) << row.why;
        EXPECT_EQ(id.handle >= 0, row.opens) << row.why;
        if (row.opens) {
            EXPECT_TRUE(os_closewave(id)) << row.why;
        }
        EXPECT_EQ(id.handle, -1) << row.why;
    }
}

TEST_F(PlatformWave, TestingAFormatOrOpeningAnAuxiliaryDeviceOpensNothing)
{
    std::filesystem::remove(out0);
    waveid_t id = device(wave_out, 0);
    EXPECT_TRUE(os_openwave(pcm(16), 1, id));
    EXPECT_EQ(id.handle, -1);
    EXPECT_FALSE(std::filesystem::exists(out0)) << "only the format was tested";

    waveid_t aux = device(wave_aux, 0);
    // A made-up handle that has to survive: an auxiliary device opens without being given one. Its
    // format is checked all the same, as the refusal of code 6 shows.
    aux.handle = 77;
    EXPECT_TRUE(os_openwave(pcm(16), 0, aux));
    EXPECT_EQ(aux.handle, 77);
    waveformat_t bad = pcm(16);
    bad.code = 6;
    EXPECT_FALSE(os_openwave(bad, 0, aux));
    for (const auto op : {os_startwave, os_stopwave, os_resetwave, os_breakwave})
        EXPECT_TRUE(op(aux)) << "nothing to do on an auxiliary device";
    EXPECT_TRUE(os_closewave(aux));
}

TEST_F(PlatformWave, TheChannelMaskIsMadeOfThePositions)
{
    struct row_s {
        std::vector<xword_t> positions;
        xword_t mask;
    };
    // Each known position adds one bit, so {34, 84, 112} gives the three bits of 0xE0, and the
    // first eight rows cover bits 0 to 17. An unknown position adds nothing and a repeated one
    // sets its bit once. Three positions open on a device declared with two channels, so the
    // table's count is no limit at opening.
    const std::vector<row_s> rows = {
        {{20, 48}, 0x3},     {{80}, 0x4},          {{256, 6}, 0x18},   {{34, 84, 112}, 0xE0},
        {{66, 12, 40}, 0x700}, {{65, 21, 81}, 0x3800}, {{49, 7}, 0xC000}, {{67, 35}, 0x30000},
        {{999}, 0},          {{20, 20}, 0x1},
    };
    for (const row_s& row : rows) {
        waveid_t id = device(wave_out, 0);
        ASSERT_TRUE(os_openwave(pcm(16, row.positions), 0, id));
        const bytes_t file = filebytes(out0);
        // The mask lies at offset 40: 12 bytes of RIFF head, 8 of chunk head, 18 of basic format
        // with the extension size, then 2 of valid bits. It is in the file before any buffer is
        // written.
        ASSERT_GE(file.size(), 44u);
        EXPECT_EQ(bytes_t(file.begin() + 40, file.begin() + 44), le32(row.mask)) << row.mask;
        EXPECT_TRUE(os_closewave(id));
    }
}

TEST_F(PlatformWave, TheOutputFileIsAWholeWaveFileAfterEveryBuffer)
{
    const bytes_t header = hex("52494646 48000000 57415645") // "RIFF", 60 + 12, "WAVE"
                           + hex("666D7420 28000000")        // "fmt ", 40
                           + hex("FEFF 0200 401F0000 007D0000 0400 1000") // extensible, 2 ch, 8000, 32000, 4, 16
                           + hex("1600 1000 03000000")       // 22, 16 valid bits, front left and right
                           + hex("0100 0000 0000 1000 8000 00AA 0038 9B71") // PCM sub-format
                           + hex("64617461 0C000000");       // "data", 12
    waveid_t id = device(wave_out, 0);
    ASSERT_TRUE(os_openwave(pcm(16, {20, 48}), 0, id));
    os_wavebuf_t* rec = nullptr;
    const buffer_t sound(hex("01020304").data(), 4);
    // The count is the number of passes, not of repeats: 3 writes the 4 bytes three times, and the
    // data size becomes 12.
    ASSERT_TRUE(os_writewaveout(3, command(id, 1), heap, rec, sound));
    wavecmdi_t cmd;
    buffer_t back;
    ASSERT_TRUE(os_unprepwave(heap, rec, cmd, back));
    // Compared before the close, so the sizes in the header have to be brought up to date after
    // the buffer and not only at the end.
    EXPECT_EQ(filebytes(out0), header + hex("01020304 01020304 01020304")) << "played three times";
    EXPECT_TRUE(os_closewave(id));
    EXPECT_EQ(filebytes(out0), header + hex("01020304 01020304 01020304")) << "an even size needs no pad";
}

TEST_F(PlatformWave, AnOddDataSizeIsPaddedWhenTheDeviceCloses)
{
    waveid_t id = device(wave_out, 1);
    ASSERT_TRUE(os_openwave(pcm(8), 0, id));
    os_wavebuf_t* rec = nullptr;
    // A count of 0 still plays the sound once. In fast mode the bytes are in the file when the
    // call returns.
    ASSERT_TRUE(os_writewaveout(0, command(id, 1), heap, rec, buffer_t(hex("AABBCC").data(), 3)));
    bytes_t file = filebytes(out1);
    ASSERT_EQ(file.size(), 71u);
    EXPECT_EQ(bytes_t(file.begin() + 4, file.begin() + 8), le32(63));
    EXPECT_TRUE(os_closewave(id));
    file = filebytes(out1);
    ASSERT_EQ(file.size(), 72u);
    EXPECT_EQ(bytes_t(file.begin() + 4, file.begin() + 8), le32(64)) << "the pad counts in the RIFF size";
    EXPECT_EQ(bytes_t(file.begin() + 64, file.end()), hex("03000000 AABBCC 00")) << "the data size does not";
    wavecmdi_t cmd;
    buffer_t back;
    ASSERT_TRUE(os_unprepwave(heap, rec, cmd, back)) << "the record outlives its device";
    EXPECT_EQ(bytesof(back), hex("AABBCC"));
}

TEST_F(PlatformWave, OnlyRecordsOfTheGivenHeapAreTakenBack)
{
    waveid_t id = device(wave_in, 1);
    ASSERT_TRUE(os_openwave(pcm(8), 0, id));
    os_wavebuf_t* rec = nullptr;
    ASSERT_TRUE(os_addwavein(command(id, 1), heap, rec, buffer_t(8)));
    // In fast mode the start fills the buffer at once. The record is thus ready to be taken back,
    // and the refusals below are due to the heap or the pointer alone.
    ASSERT_TRUE(os_startwave(id));
    heap_t other(1 << 20, false, true);
    wavecmdi_t cmd;
    buffer_t back;
    EXPECT_FALSE(os_unprepwave(other, rec, cmd, back)) << "not a slot of that heap";
    word1_t local[128] = {};
    os_wavebuf_t* foreign = reinterpret_cast<os_wavebuf_t*>(local);
    EXPECT_FALSE(os_unprepwave(heap, foreign, cmd, back)) << "not a slot at all";
    os_wavebuf_t* none = nullptr;
    EXPECT_FALSE(os_unprepwave(heap, none, cmd, back));
    EXPECT_NE(rec, nullptr);
    ASSERT_TRUE(os_unprepwave(heap, rec, cmd, back));
    // 8-bit PCM samples are unsigned, with their middle at 0x80.
    EXPECT_EQ(bytesof(back), bytes_t(8, 0x80)) << "silence of 8-bit samples";
    EXPECT_TRUE(os_closewave(id));
}

TEST_F(PlatformWave, PlayingAGeneratedSoundWritesItToTheDevicesFile)
{
    // The first sound rises from 128 to 226 over and over and the second falls from 255 to 56, so
    // a swapped or missing buffer shows in the file.
    bytes_t first(1000), second(600);
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<word1_t>(128 + (i % 50) * 2);
    for (size_t i = 0; i < second.size(); ++i)
        second[i] = static_cast<word1_t>(255 - i % 200);
    waveid_t id = device(wave_out, 1);
    ASSERT_TRUE(os_openwave(pcm(8), 0, id));
    os_wavebuf_t* a = nullptr;
    os_wavebuf_t* b = nullptr;
    const buffer_t one(first.data(), 1000), two(second.data(), 600);
    ASSERT_TRUE(os_writewaveout(1, command(id, 7), heap, a, one));
    ASSERT_TRUE(os_writewaveout(2, command(id, 8), heap, b, two));
    wavecmdi_t cmd;
    buffer_t back;
    ASSERT_TRUE(os_unprepwave(heap, b, cmd, back));
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(cmd.cmdno, 8u);
    EXPECT_EQ(cmd.id.handle, id.handle);
    EXPECT_EQ(bytesof(back), second);
    EXPECT_FALSE(os_unprepwave(heap, b, cmd, back)) << "taken back already";
    ASSERT_TRUE(os_unprepwave(heap, a, cmd, back));
    EXPECT_EQ(cmd.cmdno, 7u);
    wavepos_t pos;
    ASSERT_TRUE(os_getwavepos(id, pos));
    EXPECT_EQ(pos.kind, 2u);
    // Kind 2 counts in bytes here: 1000 for one pass plus 2 * 600 makes 2200. The file is these
    // bytes after a 68-byte header.
    EXPECT_EQ(pos.value, 2200u);
    ASSERT_TRUE(os_closewave(id));
    const bytes_t file = filebytes(out1);
    ASSERT_EQ(file.size(), 68u + 2200u);
    EXPECT_EQ(bytes_t(file.begin() + 68, file.end()), first + second + second);
    EXPECT_FALSE(os_writewaveout(1, command(id, 9), heap, a, one)) << "the device is closed";
}

TEST_F(PlatformWave, RecordingReadsTheWaveFileAndThenSilence)
{
    const bytes_t data = hex("10 20 30 40 50 60 70 80 90 A0");
    writefile(in0, inputfile(data, 10));
    waveid_t id = device(wave_in, 0);
    ASSERT_TRUE(os_openwave(pcm(8), 0, id));
    os_wavebuf_t* a = nullptr;
    os_wavebuf_t* b = nullptr;
    // Together the buffers ask for 14 bytes and the file has 10. The second one takes up at the
    // seventh byte and gets its last four as silence.
    const buffer_t six(6), eight(8);
    ASSERT_TRUE(os_addwavein(command(id, 1), heap, a, six));
    ASSERT_TRUE(os_addwavein(command(id, 2), heap, b, eight));
    wavecmdi_t cmd;
    buffer_t back;
    // Fast mode does not finish an input that was not started, whereas an output plays without a
    // start.
    EXPECT_FALSE(os_unprepwave(heap, a, cmd, back)) << "an input records only once started";
    ASSERT_TRUE(os_startwave(id));
    ASSERT_TRUE(os_unprepwave(heap, a, cmd, back));
    EXPECT_EQ(bytesof(back), hex("10 20 30 40 50 60"));
    ASSERT_TRUE(os_unprepwave(heap, b, cmd, back));
    EXPECT_EQ(bytesof(back), hex("70 80 90 A0 80 80 80 80")) << "8-bit silence after the data";
    EXPECT_EQ(bytesof(six), bytes_t(6, 0)) << "the caller's buffer is not written behind its back";
    EXPECT_TRUE(os_closewave(id));
}

TEST_F(PlatformWave, AResetBufferKeepsTheLengthItRecorded)
{
    waveid_t id = device(wave_in, 1);
    ASSERT_TRUE(os_openwave(pcm(8), 0, id));
    os_wavebuf_t* rec = nullptr;
    ASSERT_TRUE(os_addwavein(command(id, 1), heap, rec, buffer_t(16)));
    // The input is never started, so the reset itself completes the buffer, with a length of 0.
    // back begins with 4 bytes so that an untouched result would show.
    ASSERT_TRUE(os_resetwave(id));
    wavecmdi_t cmd;
    buffer_t back(4);
    ASSERT_TRUE(os_unprepwave(heap, rec, cmd, back));
    EXPECT_EQ(back.getsize(), 0u) << "nothing was recorded before the reset";
    EXPECT_TRUE(os_closewave(id));
}

// A recording ended by stop, reset or close while its buffer is partly
// filled hands back the bytes taken so far, in order and without stale
// bytes after them; after a stop, the next start goes on where it ended.
TEST_F(PlatformWave, ARecordingEndedPartwayHandsBackTheBytesRecorded)
{
    // Two seconds at 8000 bytes a second. The term i / 251 keeps the bytes from repeating every
    // 256, so a recording resumed 256 bytes off would still be noticed.
    bytes_t data(16000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<word1_t>(i * 7 + i / 251);
    writefile(in0, inputfile(data, static_cast<xword_t>(data.size())));
    enum class end_e { stop, reset, close };
    struct row_s {
        end_e end;
        // True where the second buffer stays queued, which only the stop does; a reset and a close
        // complete it empty.
        bool nextwaits;
        const char* why;
    };
    const row_s rows[] = {
        {end_e::stop, true, "a stop"},
        {end_e::reset, false, "a reset"},
        {end_e::close, false, "a close"},
    };
    // The wait needs a thread object.
    asthread([&] {
        for (const row_s& row : rows) {
            // Set in each turn, because the row of the stop turns fast mode on further down.
            os_setwavefast(false);
            waveid_t id = device(wave_in, 0);
            ASSERT_TRUE(os_openwave(pcm(8), 0, id)) << row.why;
            os_wavebuf_t* a = nullptr;
            os_wavebuf_t* b = nullptr;
            // 12000 bytes last 1.5 s, so the buffer is still being filled when the recording is
            // ended after about 0.2 s.
            ASSERT_TRUE(os_addwavein(command(id, 1), heap, a, buffer_t(12000))) << row.why;
            ASSERT_TRUE(os_addwavein(command(id, 2), heap, b, buffer_t(3000))) << row.why;
            // The four times enclose the run: it begins between before and started and ends
            // between ending and ended. At 8 bytes a millisecond the inner span gives the least
            // number of bytes and the outer span the most; 200 ms between started and ending call
            // for at least 200 * 8 - 8 = 1592. The 8 allows for one millisecond of rounding in the
            // clock.
            ucard_t before = 0, started = 0, ending = 0, ended = 0;
            os_getuptime(before);
            ASSERT_TRUE(os_startwave(id)) << row.why;
            os_getuptime(started);
            // The recording runs at 8000 bytes a second for at least 0.2 s.
            cond_t never;
            // Nothing signals this condition, so the wait runs its full time.
            never.awaittrue(ms(200));
            wavepos_t pos;
            os_getuptime(ending);
            switch (row.end) {
            case end_e::stop:
                ASSERT_TRUE(os_stopwave(id));
                ASSERT_TRUE(os_getwavepos(id, pos));
                break;
            case end_e::reset: ASSERT_TRUE(os_resetwave(id)); break;
            case end_e::close: ASSERT_TRUE(os_closewave(id)); break;
            }
            os_getuptime(ended);
            wavecmdi_t cmd;
            buffer_t back;
            ASSERT_TRUE(os_unprepwave(heap, a, cmd, back)) << row.why << " is done with the buffer being filled";
            EXPECT_EQ(cmd.cmdno, 1u) << row.why;
            const bytes_t got = bytesof(back);
            EXPECT_GE(got.size(), (ending - started) * 8 - 8) << row.why << ": the bytes of the time it ran";
            EXPECT_LE(got.size(), (ended - before) * 8 + 8) << row.why << ": no more than the time allowed";
            EXPECT_LT(got.size(), 12000u) << row.why;
            EXPECT_EQ(got, bytes_t(data.begin(), data.begin() + std::ptrdiff_t(got.size()))) << row.why;
            if (row.end == end_e::stop) {
                EXPECT_EQ(pos.value, got.size()) << "the position is the bytes recorded";
            }
            if (row.nextwaits) {
                EXPECT_FALSE(os_unprepwave(heap, b, cmd, back)) << "an empty buffer waits for the next start";
                os_setwavefast(true);
                ASSERT_TRUE(os_startwave(id));
                ASSERT_TRUE(os_unprepwave(heap, b, cmd, back));
                // If the stop came after 1600 bytes, this buffer must hold bytes 1600 to 4599: the
                // unfilled rest of the first buffer is not skipped. The first holds at most 12000,
                // so the range ends by 15000 and stays inside data.
                EXPECT_EQ(bytesof(back), bytes_t(data.begin() + std::ptrdiff_t(got.size()),
                                                 data.begin() + std::ptrdiff_t(got.size() + 3000)))
                    << "the recording goes on where it stopped";
            } else {
                ASSERT_TRUE(os_unprepwave(heap, b, cmd, back)) << row.why;
                EXPECT_FALSE(back.hasdata()) << row.why << ": nothing was recorded into the second buffer";
            }
            if (row.end != end_e::close) {
                EXPECT_TRUE(os_closewave(id)) << row.why;
            }
        }
    });
}

TEST_F(PlatformWave, DamagedInputFilesAreRefusedOrReadWithinTheirBytes)
{
    const bytes_t data = hex("11 22 33 44");
    const bytes_t good = inputfile(data, 4);
    // The changes rest on the offsets of inputfile: the format chunk's size at 16, its channel
    // count at 22, and the LIST chunk at 12 + 8 + 16 = 36 with its size at 40.
    bytes_t shortfmt = good;
    shortfmt[16] = 8; // a format chunk of 8 bytes
    bytes_t notriff = good;
    notriff[0] = 'X';
    bytes_t hugechunk = good;
    const size_t list = 12 + 8 + 16;
    hugechunk[list + 4] = hugechunk[list + 5] = hugechunk[list + 6] = hugechunk[list + 7] = 0xFF;
    bytes_t stereo = good;
    stereo[22] = 2;
    struct row_s {
        bytes_t file;
        bool opens;
        bytes_t recorded;
        const char* why;
    };
    // good has 60 bytes. The first 11 miss the last byte of "WAVE", 30 end inside the format at 20
    // to 35, and leaving off 6 removes the four data bytes and half of the data size.
    const std::vector<row_s> rows = {
        {good, true, hex("11 22 33 44 80 80"), "a whole file"},
        {inputfile(data, 1000), true, hex("11 22 33 44 80 80"), "a data size beyond the file is cut to it"},
        {bytes_t(good.begin(), good.begin() + 11), false, {}, "shorter than a RIFF head"},
        {bytes_t(good.begin(), good.begin() + 30), false, {}, "cut inside the format chunk"},
        {bytes_t(good.begin(), good.end() - 6), false, {}, "cut before the data chunk"},
        {shortfmt, false, {}, "a format chunk too short"},
        {notriff, false, {}, "not a RIFF file"},
        {hugechunk, false, {}, "a chunk size past the end"},
        {stereo, false, {}, "another channel count than the one opened"},
    };
    for (const row_s& row : rows) {
        writefile(in0, row.file);
        waveid_t id = device(wave_in, 0);
        ASSERT_EQ(os_openwave(pcm(8), 0, id), row.opens) << row.why;
        if (!row.opens)
            continue;
        os_wavebuf_t* rec = nullptr;
        ASSERT_TRUE(os_addwavein(command(id, 1), heap, rec, buffer_t(6)));
        ASSERT_TRUE(os_startwave(id));
        wavecmdi_t cmd;
        buffer_t back;
        ASSERT_TRUE(os_unprepwave(heap, rec, cmd, back)) << row.why;
        EXPECT_EQ(bytesof(back), row.recorded) << row.why;
        EXPECT_TRUE(os_closewave(id));
    }
}

TEST_F(PlatformWave, BuffersArePacedByTheByteRateUnlessFast)
{
    os_setwavefast(false);
    waveid_t id = device(wave_out, 1);
    ASSERT_TRUE(os_openwave(pcm(16), 0, id));
    os_wavebuf_t* rec = nullptr;
    // 16-bit mono at 8000 samples takes 16000 bytes a second, so this buffer lasts 60 s.
    ASSERT_TRUE(os_writewaveout(0, command(id, 1), heap, rec, buffer_t(16000 * 60)));
    wavecmdi_t cmd;
    buffer_t back;
    EXPECT_FALSE(os_unprepwave(heap, rec, cmd, back)) << "a minute of sound is not done at once";
    EXPECT_NE(rec, nullptr);
    ASSERT_TRUE(os_resetwave(id));
    EXPECT_TRUE(os_unprepwave(heap, rec, cmd, back)) << "a reset ends it";
    EXPECT_EQ(filebytes(out1).size(), 68u) << "nothing of it was played";

    ASSERT_TRUE(os_writewaveout(100000, command(id, 2), heap, rec, buffer_t(hex("0102").data(), 2)));
    // The break comes before fast mode is turned on. The other way round, all 100000 passes could
    // be written before it took effect; now the file grows by one pass of 2 bytes, from 68 to 70.
    ASSERT_TRUE(os_breakwave(id));
    os_setwavefast(true);
    ASSERT_TRUE(os_unprepwave(heap, rec, cmd, back));
    EXPECT_EQ(filebytes(out1).size(), 70u) << "the break left one pass";
    EXPECT_TRUE(os_closewave(id));
}

TEST_F(PlatformWave, AStoppedOutputHoldsItsBuffersUntilStartedAgain)
{
    waveid_t id = device(wave_out, 1);
    ASSERT_TRUE(os_openwave(pcm(8), 0, id));
    ASSERT_TRUE(os_stopwave(id));
    os_wavebuf_t* rec = nullptr;
    ASSERT_TRUE(os_writewaveout(0, command(id, 1), heap, rec, buffer_t(hex("55").data(), 1)));
    wavecmdi_t cmd;
    buffer_t back;
    EXPECT_FALSE(os_unprepwave(heap, rec, cmd, back));
    ASSERT_TRUE(os_startwave(id));
    EXPECT_TRUE(os_unprepwave(heap, rec, cmd, back));
    EXPECT_TRUE(os_closewave(id));
}

TEST_F(PlatformWave, EachChannelsVolumeIsSetWithoutTheOther)
{
    waveid_t out = device(wave_out, 0);
    ASSERT_TRUE(os_openwave(pcm(16), 0, out));
    waveid_t in = device(wave_in, 1);
    ASSERT_TRUE(os_openwave(pcm(8), 0, in));
    // The same checks run on an open output and on an auxiliary device that was never opened,
    // whose volume works without an opening.
    for (const waveid_t& id : {out, device(wave_aux, 0)}) {
        xword_t v = 0;
        // Channel 32 is the right one and 4 the left. The right is set first, so the left is still
        // seen at its initial 0xFFFF.
        ASSERT_TRUE(os_setwavevol(id, 32, 0x1234));
        ASSERT_TRUE(os_getwavevol(id, 4, v));
        EXPECT_EQ(v, 0xFFFFu) << "the left channel kept its value";
        ASSERT_TRUE(os_getwavevol(id, 32, v));
        EXPECT_EQ(v, 0x1234u);
        ASSERT_TRUE(os_setwavevol(id, 4, 0x10101));
        ASSERT_TRUE(os_getwavevol(id, 4, v));
        EXPECT_EQ(v, 0x0101u) << "a value is one channel's half";
        ASSERT_TRUE(os_getwavevol(id, 32, v));
        EXPECT_EQ(v, 0x1234u) << "the right channel kept its value";
        EXPECT_FALSE(os_getwavevol(id, 8, v)) << "no such channel";
        EXPECT_FALSE(os_setwavevol(id, 0, 1)) << "no such channel";
    }
    xword_t v = 0;
    // The input was opened first, so that its kind and not a missing handle is the reason for the
    // refusal.
    EXPECT_FALSE(os_getwavevol(in, 4, v)) << "an input has no volume";
    EXPECT_FALSE(os_getwavepitch(out, v));
    EXPECT_FALSE(os_setwaverate(out, 0x10000));
    EXPECT_TRUE(os_closewave(out));
    EXPECT_TRUE(os_closewave(in));
}

TEST_F(PlatformWave, DevicesAreCountedAndDescribedByKind)
{
    const xword_t counts[] = {2, 2, 1};
    for (xword_t kind = 0; kind < 3; ++kind) {
        xword_t n = 99;
        ASSERT_TRUE(os_countwavedevs(kind, n));
        EXPECT_EQ(n, counts[kind]) << kind;
    }
    xword_t n = 0;
    EXPECT_FALSE(os_countwavedevs(3, n));

    struct row_s {
        waveid_t id;
        std::string name;
        xword_t support, channels, formats;
    };
    // The name of 40 letters comes back cut to 31. The formats are not the table's mask passed
    // through: 0x5 is reported as 0x1 and 0xF0FFF as 0xBFFF, and the auxiliary device reports
    // none.
    const std::vector<row_s> rows = {
        {device(wave_out, 0), "Speaker", 0xE0, 2, 0x1},
        {device(wave_out, 1), std::string(31, 'n'), 0xE0, 1, 0xBFFF},
        {device(wave_in, 0), "Microphone", 0, 1, 0x2},
        {device(wave_aux, 0), "CD", 0xC4, 0, 0},
    };
    for (const row_s& row : rows) {
        wavecap_t caps;
        ASSERT_TRUE(os_getwavecaps(row.id, caps)) << row.name;
        EXPECT_EQ(caps.name, row.name);
        EXPECT_EQ(caps.support, row.support) << row.name;
        EXPECT_EQ(caps.channels, row.channels) << row.name;
        EXPECT_EQ(caps.formats, row.formats) << row.name;
        EXPECT_EQ(caps.id.kind, row.id.kind) << row.name;
        EXPECT_EQ(caps.id.devno, row.id.devno) << row.name;
    }
    wavecap_t caps;
    EXPECT_FALSE(os_getwavecaps(device(wave_in, 2), caps));
    EXPECT_FALSE(os_getwavecaps(device(3, 0), caps));
}

TEST_F(PlatformWave, TheTableIsNotReplacedWhileADeviceIsOpen)
{
    waveid_t id = device(wave_out, 0);
    ASSERT_TRUE(os_openwave(pcm(8), 0, id));
    EXPECT_FALSE(os_setwavedevs({}));
    EXPECT_TRUE(os_closewave(id));
    EXPECT_FALSE(os_setwavedevs({{wave_out, "No file", "", 1, 0}})) << "an output needs a file";
    EXPECT_FALSE(os_setwavedevs({{3, "Other", "", 1, 0}}));
    xword_t n = 0;
    // Three tables were refused by now, one for the open device and two for a bad row. The count
    // also shows that no part of them was taken.
    ASSERT_TRUE(os_countwavedevs(wave_out, n));
    EXPECT_EQ(n, 2u) << "refused tables leave the old one";
}

} // namespace brm
