// Tests of the sound device on WAV-file devices: the events of each
// command, the operations that do not apply to a kind, volumes and
// capabilities, queued buffers and their succeeded events, the release at
// the end of the loop, the idle wait; and sound made and checked by real
// peers (sox and soxi make and read WAV files, espeak-ng makes speech).
#include "brumel/tel/ctiwav.h"

#include "support/common.h"
#include "support/tempdir.h"
#include "support/threads.h"
#include "support/variants.h"
#include "brumel/platform/osclock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves the declaration of environ to the program. runargv passes it on, so a peer runs
// with the environment of the test.
extern char** environ;

namespace brm {
namespace {

// Runs a peer program with an explicit argument vector; out receives its
// standard output. The exit code, -1 when it could not start.
int runargv(const std::vector<std::string>& args, std::string* out = nullptr)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the write end of the pipe and standard error is
    // dropped, so out holds nothing but the peer's real output.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which outlive the spawn. The cast is needed
    // because posix_spawnp takes char* elements, though it does not change the text.
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns an error number instead of setting errno, so anything but 0 means there
    // is no child. No shell is involved, and file names need no quoting.
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end before reading; otherwise the read below would not see
    // the end of the output and would block after the peer exits.
    close(fds[1]);
    std::string text;
    char chunk[4096];
    // The output is drained before waitpid, because a peer that fills the pipe would block and not
    // exit. The loop is skipped when nothing was started.
    for (ssize_t n; started == 0 && (n = read(fds[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, size_t(n));
    close(fds[0]);
    if (started != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (out)
        *out = text;
    // A peer ended by a signal also gives -1, so a test that expects 0 fails in that case too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ucard_t uptime()
{
    ucard_t now = 0;
    os_getuptime(now);
    return now;
}

// Builds a PCM format whose derived fields agree with each other. For 8000 Hz, 16 bits and 2
// channels, align is 2 * 16 / 8 = 4 bytes and avgbytes is 8000 * 4 = 32000. For whole bytes,
// channels * bits must be a multiple of 8.
waveformat_t pcm(xword_t rate, xword_t bits, xword_t channels = 1)
{
    waveformat_t f;
    f.code = 1;
    f.channels = channels;
    const xword_t front = 0x50;
    // One position is added for each channel, since a format with fewer positions than channels
    // does not open. All channels get the same value.
    for (xword_t i = 0; i < channels; ++i)
        f.positions.appendval(rvalue_t(&front, tid_xword));
    f.bits = f.validbits = bits;
    f.rate = rate;
    f.align = channels * bits / 8;
    f.avgbytes = rate * f.align;
    return f;
}

// The handle of 0 stands for a device that is not open. That is enough for capability queries and
// auxiliary devices; inputs and outputs get their real handle from rig_t::open.
waveid_t deviceof(xword_t kind, xword_t devno = 0)
{
    waveid_t id;
    id.handle = 0;
    id.devno = devno;
    id.kind = kind;
    return id;
}

buffer_t bufferof(const std::string& bytes)
{
    buffer_t b;
    b.loadfrom(bytes.data(), xword_t(bytes.size()));
    return b;
}

std::string textof(const buffer_t& b)
{
    const bytes_t bytes = bytesof(b);
    return std::string(bytes.begin(), bytes.end());
}

// A sound device whose device variants the tests read.
class opensound_t : public sounddev_t {
public:
    using wavedev_t::vnt2dev;
};

// A sound device over a table of one input (recording from infile, or
// silence), one output writing out.wav and one auxiliary device, started
// and stopped with the rig. Every wait has a deadline.
class rig_t {
public:
    explicit rig_t(bool fast, const std::string& infile = std::string())
    {
        // The speed setting and the device table are outside the rig and must be in place before
        // the device starts. With fast off, the devices run in real time, which the timing tests
        // depend on.
        os_setwavefast(fast);
        table_ok = os_setwavedevs({{wave_in, "mic", infile, 1, 0x4},
                                   {wave_out, "speaker", dir.at("out.wav"), 2, 0x8},
                                   {wave_aux, "line", "", 0, 0}});
        // A gtest ASSERT cannot be used in a constructor, so both results are kept in fields for
        // the test to check first.
        started = dev.control(ctl_start, false);
    }
    // Destructors are noexcept by default; noexcept(false) lets an exception from these calls
    // propagate instead of ending the whole test program.
    ~rig_t() noexcept(false)
    {
        // A test may already have stopped the device itself, so stop is sent only while it is
        // started.
        if (dev.hasstarted())
            dev.control(ctl_stop, false);
        dev.join();
        // Handles are closed after the join, when the device thread no longer runs. Devices a test
        // closed by command must have been dropped with forget, or they would be closed a second
        // time here.
        for (waveid_t& id : opened)
            os_closewave(id);
        // The setting outlives the rig, so it is put back for the next one.
        os_setwavefast(false);
    }

    // The next event other than ready; the deadline is only patience, long
    // enough for a loaded machine.
    waveevent_t next()
    {
        waveevent_t e;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            // The queue is tried first and waited on only when it is empty, so events that are
            // already there cost no waiting.
            if (dev.fetchevent(e, true)) {
                if (e.code != wme_ready)
                    return e;
                continue;
            }
            // The remaining time is worked out again on each round, so a stream of ready events
            // cannot extend the 30 seconds.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !dev.awaitevent(ms(double(left.count())))) {
                ADD_FAILURE() << "no event within 30 s";
                // The callers take an event with code 0 as the sign that nothing came, and stop.
                return waveevent_t();
            }
        }
    }

    // The events of one command up to its ended event, as (code, payload).
    std::vector<std::pair<xword_t, std::vector<xword_t>>> run(ucard_t number)
    {
        std::vector<std::pair<xword_t, std::vector<xword_t>>> out;
        for (;;) {
            const waveevent_t e = next();
            // The events so far are returned, without an ended event, so the caller's comparison
            // fails instead of hanging.
            if (e.code == 0)
                return out;
            // An event of another command here is an error. The succeeded event of a queued buffer
            // is expected after the ended event of its command, and takebuffers fetches it.
            EXPECT_EQ(e.command.cmdno, number) << "event " << e.code;
            out.emplace_back(e.code, wordsof(e.payload));
            if (e.code == wme_ended)
                return out;
        }
    }

    // Opens a device; its handle comes back in the succeeded event.
    waveid_t open(xword_t kind, const waveformat_t& format, bool* ok = nullptr)
    {
        ucard_t number = 0;
        EXPECT_TRUE(dev.open(deviceof(kind), 0, format, number));
        waveid_t id = deviceof(kind);
        bool succeeded = false;
        for (;;) {
            const waveevent_t e = next();
            // The succeeded event carries the whole device id, and vnt2dev writes it into id. If
            // the open fails, id keeps the handle 0.
            if (e.code == wme_succeeded)
                succeeded = opensound_t::vnt2dev(e.payload, id);
            // The loop reads up to the ended event even after success, so that no event of the
            // open is left for the next command.
            if (e.code == 0 || e.code == wme_ended)
                break;
        }
        if (ok)
            *ok = succeeded;
        // An opened device is remembered for the destructor, which covers tests that end early on
        // a failed ASSERT.
        if (succeeded)
            opened.push_back(id);
        return id;
    }

    void forget(const waveid_t& id)
    {
        // Handle and kind are both compared, so an input and an output with equal handle values
        // would still be told apart.
        for (auto it = opened.begin(); it != opened.end(); ++it)
            if (it->handle == id.handle && it->kind == id.kind) {
                // erase invalidates the iterator, so the loop must be left at once.
                opened.erase(it);
                return;
            }
    }

    // Members are built in this order and destroyed in reverse, so the folder exists before the
    // device and is removed after it.
    tempdir_t dir;
    opensound_t dev;
    bool table_ok = false;
    bool started = false;
    std::vector<waveid_t> opened;
};

using events_t = std::vector<std::pair<xword_t, std::vector<xword_t>>>;

TEST(SoundDevice, EachCommandAnswersWithItsEvents)
{
    // A failed ASSERT leaves just this lambda, and the destructor of the rig still stops and joins
    // the device.
    asthread([] {
        rig_t rig(true);
        ASSERT_TRUE(rig.table_ok);
        ASSERT_TRUE(rig.started);
        const auto raw = [&](xword_t code) {
            variant_t command;
            // This form of ping fills a variant instead of posting, which gives a well-formed
            // command to alter.
            EXPECT_TRUE(rig.dev.ping(0, lvalue_t(&command, tid_variant)));
            // Item 1 of a command is its code. Overwriting it lets the test post codes that no
            // method would send.
            command.setvalueat(1, rvalue_t(&code, tid_xword), true);
            ucard_t number = 0;
            EXPECT_TRUE(rig.dev.postcommand(command, number));
            return number;
        };
        struct row {
            const char* why;
            std::function<ucard_t()> post;
            events_t events;
        };
        // The commands are wrapped in functions so that each is posted when its row runs. Code 0
        // begins and ends without a result, while 11 and 12 are answered as unsupported.
        const row rows[] = {
            {"code 0", [&] { return raw(0); }, {{wme_begun, {}}, {wme_ended, {}}}},
            {"code 11", [&] { return raw(11); }, {{wme_begun, {}}, {wme_unsupported, {}}, {wme_ended, {}}}},
            {"code 12", [&] { return raw(12); }, {{wme_begun, {}}, {wme_unsupported, {}}, {wme_ended, {}}}},
            {"ping 7",
             [&] {
                 ucard_t n = 0;
                 rig.dev.ping(7, n);
                 return n;
             },
             {{wme_begun, {}}, {wme_ping, {7}}, {wme_succeeded, {}}, {wme_ended, {}}}},
            {"sync 5 without delay",
             [&] {
                 ucard_t n = 0;
                 rig.dev.sync(5, 0, n);
                 return n;
             },
             {{wme_begun, {}}, {wme_sync, {5, 0}}, {wme_succeeded, {}}, {wme_ended, {}}}},
            {"the devices of each kind",
             [&] {
                 ucard_t n = 0;
                 // The payload of 1 is the number of outputs in the rig's table.
                 rig.dev.querydevices(wt_output, n);
                 return n;
             },
             {{wme_begun, {}}, {wme_succeeded, {1}}, {wme_ended, {}}}},
        };
        for (const row& r : rows) {
            const ucard_t number = r.post();
            // run reads through the ended event, so the next row starts with none of this
            // command's events in the queue.
            EXPECT_EQ(rig.run(number), r.events) << r.why;
        }
    });
}

TEST(SoundDevice, OperationsFailWhereTheyDoNotApply)
{
    asthread([] {
        rig_t rig(true);
        ASSERT_TRUE(rig.started);
        const waveid_t in = rig.open(wt_input, pcm(8000, 8));
        const waveid_t out = rig.open(wt_output, pcm(8000, 8));
        // The auxiliary device is used without being opened, with handle 0.
        const waveid_t aux = deviceof(wt_auxiliary);
        const events_t failed = {{wme_begun, {}}, {wme_failed, {}}, {wme_ended, {}}};
        struct row {
            const char* why;
            std::function<bool(ucard_t&)> request;
            events_t events;
        };
        // The order of the volume rows matters: left is set to 0x8000, right must still read
        // 0xFFFF, and then left must read back 0x8000.
        const row rows[] = {
            {"queryvol on an input", [&](ucard_t& n) { return rig.dev.queryvol(in, wave_left, n); }, failed},
            {"querypitch on an auxiliary device", [&](ucard_t& n) { return rig.dev.querypitch(aux, n); }, failed},
            {"copyin on an output", [&](ucard_t& n) { return rig.dev.copyin(out, 64, n); }, failed},
            {"copyout on an input",
             [&](ucard_t& n) { return rig.dev.copyout(in, 1, bufferof("abc"), n); }, failed},
            {"a selector of neither channel", [&](ucard_t& n) { return rig.dev.queryvol(out, 0x10, n); }, failed},
            {"a playback rate", [&](ucard_t& n) { return rig.dev.updaterate(out, 2, n); }, failed},
            {"the volume of the left channel", [&](ucard_t& n) { return rig.dev.updatevol(out, wave_left, 0x8000, n); },
             {{wme_begun, {}}, {wme_succeeded, {wave_left, 0x8000}}, {wme_ended, {}}}},
            {"leaves the right one", [&](ucard_t& n) { return rig.dev.queryvol(out, wave_right, n); },
             {{wme_begun, {}}, {wme_succeeded, {0xFFFF}}, {wme_ended, {}}}},
            {"and reads back", [&](ucard_t& n) { return rig.dev.queryvol(out, wave_left, n); },
             {{wme_begun, {}}, {wme_succeeded, {0x8000}}, {wme_ended, {}}}},
            {"an auxiliary volume", [&](ucard_t& n) { return rig.dev.queryvol(aux, wave_right, n); },
             {{wme_begun, {}}, {wme_succeeded, {0xFFFF}}, {wme_ended, {}}}},
            {"the position of the output", [&](ucard_t& n) { return rig.dev.querypos(out, n); },
             {{wme_begun, {}}, {wme_succeeded, {2, 0}}, {wme_ended, {}}}},
            {"the position of an auxiliary device", [&](ucard_t& n) { return rig.dev.querypos(aux, n); }, failed},
        };
        for (const row& r : rows) {
            ucard_t number = 0;
            // True means just that the command was accepted, even in the rows that fail. The
            // outcome of the operation comes later as a succeeded or failed event.
            ASSERT_TRUE(r.request(number)) << r.why;
            EXPECT_EQ(rig.run(number), r.events) << r.why;
        }
    });
}

TEST(SoundDevice, CapabilitiesAndOpenChecks)
{
    asthread([] {
        rig_t rig(true);
        ASSERT_TRUE(rig.started);
        struct row {
            const char* why;
            xword_t kind;
            xword_t count;
            const char* name;
        };
        const row rows[] = {{"auxiliary", wt_auxiliary, 6, "line"}, {"output", wt_output, 8, "speaker"}};
        for (const row& r : rows) {
            ucard_t number = 0;
            ASSERT_TRUE(rig.dev.querycap(deviceof(r.kind), number));
            waveevent_t e;
            // Skips the begun event. Stopping on code 0 as well keeps a missing answer from
            // looping, and the ASSERT below then reports it.
            do
                e = rig.next();
            while (e.code != wme_succeeded && e.code != wme_failed && e.code != 0);
            ASSERT_EQ(e.code, xword_t(wme_succeeded)) << r.why;
            // The number of payload items depends on the kind: an output reports two more than an
            // auxiliary device, and vnt2cap must read both forms.
            EXPECT_EQ(e.payload.getcount(), r.count) << r.why;
            wavecap_t caps;
            ASSERT_TRUE(wavedev_t::vnt2cap(e.payload, caps)) << r.why;
            EXPECT_EQ(caps.name, r.name) << r.why;
            // Takes the ended event, so that the next row does not find it in its own answer.
            EXPECT_EQ(rig.next().code, xword_t(wme_ended)) << r.why;
        }

        waveformat_t shortlist = pcm(8000, 16, 2);
        // Everything else in the format stays valid, so the missing second position is the one
        // reason to refuse it.
        shortlist.positions.setcount(1);
        // Starts as true, so the check after the open proves that the refusal was reported.
        bool ok = true;
        rig.open(wt_output, shortlist, &ok);
        EXPECT_FALSE(ok) << "fewer positions than channels";
        // The same format with both positions opens, which shows that stereo itself was not the
        // cause.
        rig.open(wt_output, pcm(8000, 16, 2), &ok);
        EXPECT_TRUE(ok);
    });
}

// Takes the succeeded events of queued buffers: command number to buffer.
std::vector<std::pair<ucard_t, std::string>> takebuffers(rig_t& rig, size_t count)
{
    std::vector<std::pair<ucard_t, std::string>> out;
    // Expects nothing but succeeded events, so the events of the commands must have been read with
    // run first. When events stop coming the list is short, and callers compare its size or
    // contents.
    while (out.size() < count) {
        const waveevent_t e = rig.next();
        if (e.code == 0)
            break;
        EXPECT_EQ(e.code, xword_t(wme_succeeded));
        buffer_t b;
        EXPECT_TRUE(e.payload.getvalueat(0, lvalue_t(&b, tid_buffer), true));
        out.emplace_back(e.command.cmdno, textof(b));
    }
    return out;
}

TEST(SoundDevice, QueuedBuffersSucceedLaterEachWithItsOwnIdAndBuffer)
{
    asthread([] {
        // Real time is needed: at full speed the buffers could finish before the test looks at
        // what was still pending.
        rig_t rig(false);
        ASSERT_TRUE(rig.started);
        // 8000 bytes a second: each buffer takes half a second to play.
        waveid_t out = rig.open(wt_output, pcm(8000, 8));
        const std::string one(4000, 'a'), two(4000, 'b');
        ucard_t first = 0, second = 0;
        ASSERT_TRUE(rig.dev.copyout(out, 1, bufferof(one), first));
        ASSERT_TRUE(rig.dev.copyout(out, 1, bufferof(two), second));
        // copyout ends as soon as the buffer is queued, without a result. The succeeded event
        // follows once the buffer has been played, under the same command number.
        EXPECT_EQ(rig.run(first), (events_t{{wme_begun, {}}, {wme_ended, {}}})) << "nothing yet for the buffer";
        EXPECT_EQ(rig.run(second), (events_t{{wme_begun, {}}, {wme_ended, {}}}));
        EXPECT_EQ(takebuffers(rig, 2), (std::vector<std::pair<ucard_t, std::string>>{{first, one}, {second, two}}));

        // A reset gives back a buffer that is still playing.
        ucard_t longone = 0, reset = 0;
        // 80000 bytes at 8000 a second last ten seconds, so the reset surely comes while this
        // buffer is playing.
        ASSERT_TRUE(rig.dev.copyout(out, 1, bufferof(std::string(80000, 'c')), longone));
        EXPECT_EQ(rig.run(longone), (events_t{{wme_begun, {}}, {wme_ended, {}}}));
        ASSERT_TRUE(rig.dev.resetio(out, reset));
        // The events of the reset are complete before the buffer comes back; a buffer event in
        // between would break this comparison.
        EXPECT_EQ(rig.run(reset), (events_t{{wme_begun, {}}, {wme_succeeded, {}}, {wme_ended, {}}}));
        const auto back = takebuffers(rig, 1);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].first, longone);
        // The returned buffer has its full size, unlike a stopped recording, which is cut to the
        // bytes taken.
        EXPECT_EQ(back[0].second.size(), 80000u);

        ucard_t closed = 0;
        ASSERT_TRUE(rig.dev.close(out, closed));
        EXPECT_EQ(rig.run(closed), (events_t{{wme_begun, {}}, {wme_succeeded, {}}, {wme_ended, {}}}));
        // The device was closed by command, so the rig must not close its handle again.
        rig.forget(out);
        const std::string file = rig.dir.read("out.wav");
        // The samples start at byte 68 of the file, and the two played buffers add 4000 bytes
        // each. The file is read after the close, when the output has finished with it.
        ASSERT_EQ(file.size(), 68u + 8000u) << "the two played buffers, not the one reset";
        EXPECT_EQ(file.substr(68), one + two);
    });
}

TEST(SoundDevice, EndingWithANeverStartedRecordingAndIdling)
{
    asthread([] {
        rig_t rig(false);
        ASSERT_TRUE(rig.started);
        // Idle: the device thread sleeps on its command queue.
        cond_t never;
        const double before = processcpu();
        // Nothing signals this condition, so the wait lasts the full two seconds while the
        // processor time is measured.
        never.awaittrue(period_t(2, iv_second));
        EXPECT_LT(processcpu() - before, 0.2) << "seconds of CPU over 2 idle seconds";

        // The recording is queued but startio is not called, so its buffer can never fill. A
        // release that waited for it would not end.
        const waveid_t in = rig.open(wt_input, pcm(8000, 8));
        ucard_t number = 0;
        ASSERT_TRUE(rig.dev.copyin(in, 4000, number));
        EXPECT_EQ(rig.run(number), (events_t{{wme_begun, {}}, {wme_ended, {}}}));
        const ucard_t since = uptime();
        ASSERT_TRUE(rig.dev.control(ctl_stop, false));
        // The events are checked after the join, when the device thread can add no more.
        ASSERT_TRUE(rig.dev.join());
        EXPECT_LT(uptime() - since, 1000u) << "the release resets the input instead of waiting for it";
        waveevent_t e;
        while (rig.dev.fetchevent(e, true))
            EXPECT_EQ(e.code, xword_t(wme_ready)) << "the release posts nothing";
    });
}

TEST(SoundPeers, AFileMadeBySoxPlaysBackWithTheSameFormatAndSamples)
{
    asthread([] {
        rig_t rig(true);
        ASSERT_TRUE(rig.started);
        const std::string made = rig.dir.at("tone.wav"), raw = rig.dir.at("tone.raw");
        // Makes a quarter second of tone: 0.25 * 8000 samples of 2 bytes are the 4000 bytes
        // checked below.
        ASSERT_EQ(runargv({"sox", "-n", "-r", "8000", "-b", "16", "-c", "1", "-e", "signed-integer", made, "synth",
                           "0.25", "sine", "440"}),
                  0);
        // The raw copy holds the samples without a header, so it can be cut up and compared byte
        // for byte.
        ASSERT_EQ(runargv({"sox", made, "-t", "raw", raw}), 0);
        const std::string samples = rig.dir.read("tone.raw");
        ASSERT_EQ(samples.size(), 4000u) << "a quarter second of 16-bit samples at 8 kHz";

        // The format is the one sox was told to use; the samples are passed on as raw bytes and
        // carry no format themselves.
        const waveid_t out = rig.open(wt_output, pcm(8000, 16));
        ucard_t played = 0, closed = 0;
        // Two halves, the second played twice.
        const std::string half = samples.substr(0, 2000), rest = samples.substr(2000);
        ASSERT_TRUE(rig.dev.copyout(out, 1, bufferof(half), played));
        rig.run(played);
        ASSERT_EQ(takebuffers(rig, 1).size(), 1u);
        // The loop count of 2 writes the samples twice but gives a single succeeded event, after
        // the last pass.
        ASSERT_TRUE(rig.dev.copyout(out, 2, bufferof(rest), played));
        rig.run(played);
        ASSERT_EQ(takebuffers(rig, 1).size(), 1u);
        // The output has to be closed before soxi and sox read its file.
        ASSERT_TRUE(rig.dev.close(out, closed));
        rig.run(closed);
        rig.forget(out);

        const std::string file = rig.dir.at("out.wav"), back = rig.dir.at("back.raw");
        std::string rate, channels, bits;
        ASSERT_EQ(runargv({"soxi", "-r", file}, &rate), 0);
        ASSERT_EQ(runargv({"soxi", "-c", file}, &channels), 0);
        ASSERT_EQ(runargv({"soxi", "-b", file}, &bits), 0);
        EXPECT_EQ(rate, "8000\n");
        EXPECT_EQ(channels, "1\n");
        EXPECT_EQ(bits, "16\n");
        ASSERT_EQ(runargv({"sox", file, "-t", "raw", back}), 0);
        // 2000 bytes of the first half and twice 2000 of the second must come back, 6000 in all.
        EXPECT_EQ(rig.dir.read("back.raw"), half + rest + rest);
    });
}

TEST(SoundPeers, RecordingSpeechGivesItsSamplesInOrder)
{
    asthread([] {
        // The speech file must exist before the rig is built, because the rig takes its name in
        // the constructor, so it cannot live in the rig's own folder.
        tempdir_t speechdir;
        const std::string speech = speechdir.at("speech.wav"), raw = speechdir.at("speech.raw");
        ASSERT_EQ(runargv({"espeak-ng", "-w", speech, "the line is ready"}), 0);
        ASSERT_EQ(runargv({"sox", speech, "-t", "raw", raw}), 0);
        std::string rate;
        // The rate is read from the file rather than assumed, and the input is opened with it.
        // std::stoul stops at the newline soxi prints.
        ASSERT_EQ(runargv({"soxi", "-r", speech}, &rate), 0);
        const std::string samples = speechdir.read("speech.raw");
        ASSERT_GT(samples.size(), 1000u);

        rig_t rig(true, speech);
        ASSERT_TRUE(rig.started);
        const waveid_t in = rig.open(wt_input, pcm(xword_t(std::stoul(rate)), 16));
        const xword_t size = 8192;
        // One extra buffer takes the incomplete last part and one more is pure silence. For 20000
        // bytes, 20000 / 8192 is 2, so 4 buffers with 32768 bytes are queued.
        const size_t count = samples.size() / size + 2;
        std::vector<ucard_t> numbers;
        for (size_t i = 0; i < count; ++i) {
            ucard_t n = 0;
            ASSERT_TRUE(rig.dev.copyin(in, size, n));
            numbers.push_back(n);
        }
        // All the buffers are queued and their command events read before the recording starts, so
        // takebuffers later finds only the filled buffers.
        for (const ucard_t n : numbers)
            rig.run(n);
        ucard_t started = 0;
        ASSERT_TRUE(rig.dev.startio(in, started));
        EXPECT_EQ(rig.run(started), (events_t{{wme_begun, {}}, {wme_succeeded, {}}, {wme_ended, {}}}));
        const auto buffers = takebuffers(rig, count);
        ASSERT_EQ(buffers.size(), count);
        std::string recorded;
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(buffers[i].first, numbers[i]) << "in the order they were queued";
            EXPECT_EQ(buffers[i].second.size(), size);
            recorded += buffers[i].second;
        }
        // The filled buffers joined together must give the speech without a gap or repeat; past
        // its end the input delivers zero bytes.
        EXPECT_EQ(recorded.substr(0, samples.size()), samples);
        EXPECT_EQ(recorded.substr(samples.size()), std::string(recorded.size() - samples.size(), '\0'))
            << "then silence";
    });
}

// Stopped, reset or closed a while into its second buffer, a recording
// hands back that buffer cut to the bytes taken: at least those of the time
// it ran, fewer than the buffer holds, and the speech's next samples.
TEST(SoundPeers, AStoppedRecordingHandsBackOnlyWhatWasRecorded)
{
    asthread([] {
        tempdir_t speechdir;
        const std::string speech = speechdir.at("speech.wav"), raw = speechdir.at("speech.raw");
        ASSERT_EQ(runargv({"espeak-ng", "-w", speech, "hold the line please"}), 0);
        ASSERT_EQ(runargv({"sox", speech, "-t", "raw", raw}), 0);
        std::string rate;
        ASSERT_EQ(runargv({"soxi", "-r", speech}, &rate), 0);
        const std::string samples = speechdir.read("speech.raw");
        const xword_t hz = xword_t(std::stoul(rate));
        // A tenth of a second, then ten seconds; the second runs 0.3 s.
        const xword_t shortsize = hz / 10 * 2, longsize = hz * 10 * 2;
        const ucard_t runms = 300;
        // The speech must cover the 100 ms of the first buffer and the 300 ms of the second, with
        // a short buffer to spare. At 22050 Hz that is more than 4410 + 17640 = 22050 bytes.
        ASSERT_GT(samples.size(), shortsize + (runms + 100) * hz * 2 / 1000) << "speech for all of it";
        // On a slow machine the recording may run past the speech; the added zeros keep the
        // comparison at the end valid.
        const std::string input = samples + std::string(longsize, '\0'); // then silence

        struct row_s {
            const char* why;
            std::function<bool(rig_t&, const waveid_t&, ucard_t&)> end;
        };
        const row_s rows[] = {
            {"stopio", [](rig_t& rig, const waveid_t& in, ucard_t& n) { return rig.dev.stopio(in, n); }},
            {"resetio", [](rig_t& rig, const waveid_t& in, ucard_t& n) { return rig.dev.resetio(in, n); }},
            {"close",
             [](rig_t& rig, const waveid_t& in, ucard_t& n) {
                 // Forgotten before the close is posted, so the destructor does not close the
                 // handle again.
                 rig.forget(in);
                 return rig.dev.close(in, n);
             }},
        };
        for (const row_s& row : rows) {
            // Each way of ending gets a fresh rig, so the input starts again at the beginning of
            // the speech. Real time is needed for the second buffer to be partly filled.
            rig_t rig(false, speech);
            ASSERT_TRUE(rig.started);
            const waveid_t in = rig.open(wt_input, pcm(hz, 16));
            ucard_t first = 0, second = 0, started = 0, ended = 0;
            ASSERT_TRUE(rig.dev.copyin(in, shortsize, first));
            // Both buffers are queued before the start, so the second one carries on directly
            // where the first is full.
            ASSERT_TRUE(rig.dev.copyin(in, longsize, second));
            rig.run(first);
            rig.run(second);
            ASSERT_TRUE(rig.dev.startio(in, started));
            rig.run(started);
            // Returns when the first buffer is full, so the wait below is time spent in the second
            // one.
            const auto early = takebuffers(rig, 1);
            ASSERT_EQ(early.size(), 1u) << row.why;
            EXPECT_EQ(early[0].first, first) << row.why;
            EXPECT_EQ(early[0].second, samples.substr(0, shortsize)) << row.why;
            // The first buffer was full at 0.1 s; the second fills from then on.
            cond_t never;
            never.awaittrue(period_t(double(runms), iv_millisecond));
            ASSERT_TRUE(row.end(rig, in, ended)) << row.why;
            rig.run(ended);
            const auto late = takebuffers(rig, 1);
            ASSERT_EQ(late.size(), 1u) << row.why;
            EXPECT_EQ(late[0].first, second) << row.why;
            // Ten milliseconds are allowed for timing differences. At 22050 Hz the lower bound is
            // 290 * 22050 * 2 / 1000 = 12789 bytes.
            EXPECT_GE(late[0].second.size(), (runms - 10) * hz * 2 / 1000) << row.why << ": the bytes of the time it ran";
            EXPECT_LT(late[0].second.size(), longsize) << row.why << ": not the whole buffer with stale bytes";
            // The returned length depends on timing, so exactly that many bytes are compared,
            // starting where the first buffer ended.
            EXPECT_EQ(late[0].second, input.substr(shortsize, late[0].second.size())) << row.why;
        }
    });
}

} // namespace
} // namespace brm
