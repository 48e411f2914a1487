// Tests of the wave device: the request methods and their commands, the
// conversions of positions, capabilities and formats to their variants,
// postcommand's checks, and a bare device thread's ready, begun and end.
#include "brumel/tel/ctiwav.h"

#include "support/common.h"
#include "support/threads.h"
#include "support/variants.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace brm {
namespace {

// A wave device that does not support querypitch and lets the tests read
// its command queue.
class peekdev_t : public wavedev_t {
public:
    // Stopping and joining here ends the thread while this class's overrides are still in place;
    // once a base destructor runs, virtual calls no longer reach them.
    ~peekdev_t() noexcept(false) override
    {
        // The request tests never start their device, so the stop is sent only to a thread that
        // was started, while the join is made either way.
        if (hasstarted())
            control(ctl_stop, false);
        join();
    }
    // The refusal depends on the operation alone; the second argument is ignored, so every device
    // kind gets the same answer.
    bool wavedevcheck(waveop_t code, xword_t) override { return code != wop_querypitch; }

    using wavedev_t::fetchcommand;
    using wavedev_t::parsecommand;
};

// Each element is tagged tid_xword whatever it stands for, which also lets the tests build records
// whose element types are wrong on purpose.
variant_t words(std::initializer_list<xword_t> l)
{
    variant_t v;
    for (const xword_t w : l)
        v.appendval(rvalue_t(&w, tid_xword));
    return v;
}

// The numbers agree with each other: 2 channels of 16 bits make an align of 4 bytes, and a rate of
// 8000 times 4 gives the 32000 of avgbytes.
waveformat_t stereo16()
{
    waveformat_t f;
    f.code = 1;
    f.channels = 2;
    f.positions = words({0x14, 0x30});
    f.validbits = 16;
    f.bits = 16;
    f.avgbytes = 32000;
    f.rate = 8000;
    f.align = 4;
    return f;
}

waveid_t device(int32_t handle, xword_t devno, xword_t kind)
{
    waveid_t id;
    id.handle = handle;
    id.devno = devno;
    id.kind = kind;
    return id;
}

// Positions are compared by content through wordsof. A field added to waveformat_t has to be added
// here as well, or a conversion that loses it would still pass.
bool sameformat(const waveformat_t& a, const waveformat_t& b)
{
    return a.code == b.code && a.channels == b.channels && wordsof(a.positions) == wordsof(b.positions) &&
           a.validbits == b.validbits &&
           a.bits == b.bits && a.avgbytes == b.avgbytes && a.rate == b.rate && a.align == b.align;
}

TEST(WaveRequests, CommandsCarryTheirCodeDeviceAndArguments)
{
    asthread([] {
        // This device is never started, so no thread of its own takes the commands; they wait in
        // the queue and are fetched below in the order they were posted.
        peekdev_t d;
        const waveid_t out = device(7, 1, wt_output);
        ucard_t number = 0;
        ASSERT_TRUE(d.open(out, wave_direct, stereo16(), number));
        ASSERT_TRUE(d.querydevices(wt_output, number));
        ASSERT_TRUE(d.ping(42, number));
        buffer_t data;
        data.loadfrom("abcd", 4);
        ASSERT_TRUE(d.copyout(out, 3, data, number));
        // Each posted request takes the next number: open 1, querydevices 2, ping 3, copyout 4.
        EXPECT_EQ(number, 4u);

        variant_t command;
        waveop_t code = wop_none;
        // Starting from 9 makes the later check for 0 prove that parsecommand writes the flags.
        xword_t flags = 9;
        waveid_t dev;
        variant_t args;
        ASSERT_TRUE(d.fetchcommand(command, true));
        // A command is its number, code, flags, a variant for the device and a variant for the
        // arguments; parsecommand returns the first and spreads the other four over its output
        // parameters.
        EXPECT_EQ(typesof(command), canon({tid_ucard, tid_xword, tid_xword, tid_variant, tid_variant}));
        EXPECT_EQ(d.parsecommand(command, code, flags, dev, args), 1u);
        EXPECT_EQ(code, wop_open);
        EXPECT_EQ(flags, 0u);
        EXPECT_EQ(dev.handle, 7);
        EXPECT_EQ(dev.devno, 1u);
        EXPECT_EQ(dev.kind, 1u);
        EXPECT_EQ(typesof(args), canon({tid_xword, tid_variant}));
        xword_t openflags = 0;
        variant_t fmt;
        ASSERT_TRUE(args.getvalueat(0, lvalue_t(&openflags, tid_xword), true));
        ASSERT_TRUE(args.getvalueat(1, lvalue_t(&fmt, tid_variant), true));
        // The flags given to open travel as its first argument; the flags element of the command
        // itself stays 0.
        EXPECT_EQ(openflags, wave_direct);
        waveformat_t back;
        // The format is a variant nested inside the arguments, so it takes a second conversion to
        // get the fields back.
        ASSERT_TRUE(wavedev_t::vnt2fmt(fmt, back));
        EXPECT_TRUE(sameformat(back, stereo16()));

        ASSERT_TRUE(d.fetchcommand(command, true));
        EXPECT_EQ(d.parsecommand(command, code, flags, dev, args), 2u);
        EXPECT_EQ(code, wop_querydevices);
        EXPECT_EQ(dev.kind, 1u);
        // dev still held handle 7 and devno 1 from the open command, so these zeros also show that
        // parsecommand overwrites what an earlier command left.
        EXPECT_EQ(dev.handle, 0) << "only the kind";
        EXPECT_EQ(dev.devno, 0u);
        EXPECT_TRUE(args.isempty());

        ASSERT_TRUE(d.fetchcommand(command, true));
        d.parsecommand(command, code, flags, dev, args);
        EXPECT_EQ(code, wop_ping);
        EXPECT_EQ(wordsof(args), (std::vector<xword_t>{42}));

        ASSERT_TRUE(d.fetchcommand(command, true));
        d.parsecommand(command, code, flags, dev, args);
        EXPECT_EQ(code, wop_copyout);
        EXPECT_EQ(typesof(args), canon({tid_xword, tid_buffer}));
        buffer_t carried;
        ASSERT_TRUE(args.getvalueat(1, lvalue_t(&carried, tid_buffer), true));
        EXPECT_EQ(bytesof(carried), bytesof(data));
    });
}

// The type of the reply argument picks the mode: a bool asks whether the operation is supported, a
// ucard_t receives the number of a posted command, and a variant receives the finished command for
// a later postcommand.
TEST(WaveRequests, ReplyModesNumbersAndPostcommand)
{
    asthread([] {
        peekdev_t d;
        const waveid_t aux = device(0, 0, wt_auxiliary);
        bool supported = true;
        // The call succeeds although the answer is no: the return value says that the question was
        // answered, and the bool carries the answer.
        ASSERT_TRUE(d.querypitch(aux, supported));
        EXPECT_FALSE(supported);
        ASSERT_TRUE(d.queryvol(aux, wave_left, supported));
        EXPECT_TRUE(supported);
        ucard_t number = 0;
        // With a number as the reply the same refusal makes the request itself fail, and it uses
        // up no number, as the 2 given to sync below shows.
        EXPECT_FALSE(d.querypitch(aux, number));
        variant_t made;
        ASSERT_TRUE(d.updatevol(aux, wave_right, 0x1234, lvalue_t(&made, tid_variant)));
        ASSERT_TRUE(d.sync(1, 2, number));
        EXPECT_EQ(number, 2u) << "the variant-mode request took number 1, the checks none";
        waveformat_t bad = stereo16();
        bad.positions.setcount(0);
        ASSERT_TRUE(d.open(aux, 0, bad, number)) << "the platform, not the request, checks the positions";

        const ucard_t one = 1;
        const xword_t ping = wop_ping, zero = 0, code22 = 22;
        const variant_t empty;
        // Each part keeps its own type tag, so a row can put a wrong type at one chosen place.
        const auto build = [](std::initializer_list<rvalue_t> parts) {
            variant_t v;
            for (const rvalue_t& p : parts)
                v.appendval(p);
            return v;
        };
        // The letters follow the order of a command: number, code, flags, and an empty variant for
        // both device and arguments. The word f doubles as the wrong type in the rows that need
        // one.
        const rvalue_t n(&one, tid_ucard), c(&ping, tid_xword), f(&zero, tid_xword), e(&empty, tid_variant);
        struct row {
            const char* why;
            variant_t command;
            bool posted;
        };
        // Each refused row departs from the last, good row in one respect: the count, the code, or
        // the type of the fourth or fifth element. The good row has empty variants there, so
        // postcommand does not demand contents.
        const row rows[] = {
            {"four elements", build({n, c, f, e}), false},
            {"code 22", build({n, rvalue_t(&code22, tid_xword), f, e, e}), false},
            {"a word for the device", build({n, c, f, f, e}), false},
            {"a word for the arguments", build({n, c, f, e, f}), false},
            {"the variant made earlier", made, true},
            {"five good elements", build({n, c, f, e, e}), true},
        };
        for (const row& r : rows) {
            ucard_t got = 99;
            EXPECT_EQ(d.postcommand(r.command, got), r.posted) << r.why;
            // A refused command leaves the 99 in place. A posted one reports the number in its own
            // first element, here 1, not a fresh one, which would have to lie beyond the 2 that
            // sync took.
            EXPECT_EQ(got, r.posted ? 1u : 99u) << r.why;
        }
    });
}

TEST(WaveRecords, PositionsCapabilitiesAndFormatsAsVariants)
{
    wavepos_t smpte;
    smpte.kind = 3;
    smpte.hour = 1;
    smpte.minute = 2;
    smpte.second = 3;
    smpte.frame = 4;
    smpte.fps = 30;
    variant_t v;
    ASSERT_TRUE(wavedev_t::pos2vnt(smpte, v));
    // The kind is a full word, but each part of the time is a single byte, so a reader must ask
    // for the matching types.
    EXPECT_EQ(typesof(v), canon({tid_xword, tid_word1, tid_word1, tid_word1, tid_word1, tid_word1}));
    std::vector<xword_t> parts;
    for (xword_t i = 0; i < v.getcount(); ++i) {
        if (i == 0) {
            xword_t k = 0;
            v.getvalueat(0, lvalue_t(&k, tid_xword), true);
            parts.push_back(k);
        } else {
            word1_t b = 0;
            v.getvalueat(i, lvalue_t(&b, tid_word1), true);
            parts.push_back(b);
        }
    }
    EXPECT_EQ(parts, (std::vector<xword_t>{3, 1, 2, 3, 4, 30}));
    // The five values differ from one another, so two parts swapped in either direction would
    // show.
    wavepos_t back;
    ASSERT_TRUE(wavedev_t::vnt2pos(v, back));
    EXPECT_EQ(back.kind, 3u);
    EXPECT_EQ((std::vector<int>{back.hour, back.minute, back.second, back.frame, back.fps}),
              (std::vector<int>{1, 2, 3, 4, 30}));

    wavepos_t bytes;
    bytes.kind = 2;
    bytes.value = 123456;
    ASSERT_TRUE(wavedev_t::pos2vnt(bytes, v));
    // v held the six SMPTE elements before this call; finding just two shows that pos2vnt replaces
    // old contents instead of appending.
    EXPECT_EQ(wordsof(v), (std::vector<xword_t>{2, 123456}));
    ASSERT_TRUE(wavedev_t::vnt2pos(v, back));
    EXPECT_EQ(back.value, 123456u);

    wavepos_t seventh;
    seventh.kind = 7;
    // An unknown kind raises err::failed in both directions, while a known kind with the wrong
    // elements merely returns false, so callers have to be ready for both.
    EXPECT_EQ(codeof([&] { wavedev_t::pos2vnt(seventh, v); }), err::failed);
    EXPECT_EQ(codeof([&] { wavedev_t::vnt2pos(words({7, 1}), back); }), err::failed);
    EXPECT_FALSE(wavedev_t::vnt2pos(words({3, 1, 2}), back)) << "words for the SMPTE bytes";

    struct caprow {
        const char* why;
        xword_t kind;
        xword_t count;
    };
    // The auxiliary record is two elements shorter than the others, and the channel count is among
    // the values it leaves out.
    const caprow caprows[] = {{"input", wt_input, 8}, {"output", wt_output, 8}, {"auxiliary", wt_auxiliary, 6}};
    for (const caprow& r : caprows) {
        wavecap_t caps;
        caps.manufacturer = 1;
        caps.product = 2;
        caps.version = 0x0100;
        caps.support = 0xC0;
        caps.id = device(5, 1, r.kind);
        caps.name = "speaker";
        caps.channels = 2;
        caps.formats = 0x8;
        ASSERT_TRUE(wavedev_t::cap2vnt(caps, v)) << r.why;
        EXPECT_EQ(v.getcount(), r.count) << r.why;
        // A fresh record for each row keeps the 2 channels read for the output device from hiding
        // their absence in the auxiliary one.
        wavecap_t read;
        ASSERT_TRUE(wavedev_t::vnt2cap(v, read)) << r.why;
        EXPECT_EQ(read.name, "speaker") << r.why;
        EXPECT_EQ(read.support, 0xC0u) << r.why;
        EXPECT_EQ(read.id.handle, 5) << r.why;
        EXPECT_EQ(read.id.kind, r.kind) << r.why;
        EXPECT_EQ(read.channels, r.kind == wt_auxiliary ? 0u : 2u) << r.why;
    }
    wavecap_t strange;
    strange.id = device(0, 0, 3);
    EXPECT_EQ(codeof([&] { wavedev_t::cap2vnt(strange, v); }), err::failed);

    const waveformat_t f = stereo16();
    ASSERT_TRUE(wavedev_t::fmt2vnt(f, v));
    // Element 2 is the nested list of positions; the other seven are plain words.
    EXPECT_EQ(typesof(v), canon({tid_xword, tid_xword, tid_variant, tid_xword, tid_xword, tid_xword, tid_xword,
                                 tid_xword}));
    waveformat_t read;
    ASSERT_TRUE(wavedev_t::vnt2fmt(v, read));
    EXPECT_TRUE(sameformat(read, f));
    const string_t two(strhdl_t("2", 1, 1));
    // The text spells a number, yet it is refused: vnt2fmt wants a word there and does not
    // convert.
    v.setvalueat(1, two, false);
    // Starting from a good copy shows that a refused variant leaves the target as it was.
    waveformat_t untouched = read;
    EXPECT_FALSE(wavedev_t::vnt2fmt(v, untouched)) << "a string in element 1";
    EXPECT_TRUE(sameformat(untouched, f));
    v.setcount(7);
    EXPECT_FALSE(wavedev_t::vnt2fmt(v, untouched)) << "seven elements";
}

TEST(WaveDevice, ABareDevicePostsReadyThenBeginsAndEndsItsLoop)
{
    asthread([] {
        wavedev_t d;
        ASSERT_TRUE(d.control(ctl_start, false));
        waveevent_t e;
        ASSERT_TRUE(nextevent(d, e));
        EXPECT_EQ(e.code, xword_t(wme_ready));
        // Ready belongs to no command, hence number 0; the numbers of requests start at 1.
        EXPECT_EQ(e.command.cmdno, 0u);
        EXPECT_EQ(e.evclass, wec_message);
        ucard_t number = 0;
        ASSERT_TRUE(d.ping(7, number));
        ASSERT_TRUE(nextevent(d, e));
        EXPECT_EQ(e.code, xword_t(wme_begun));
        EXPECT_EQ(e.command.cmdno, number);
        EXPECT_EQ(e.command.code, xword_t(wop_ping));
        // No ctl_stop is sent, so this join returns only because the loop ended by itself after
        // the ping.
        ASSERT_TRUE(d.join()) << "the default wavedevproc ends the loop";
        // The thread is gone by now, so no event can still be on its way and an empty queue is
        // final.
        EXPECT_FALSE(d.fetchevent(e, true)) << "no command-ended event";
    });
}

TEST(WaveDevice, AStopReachesTheIdleWait)
{
    asthread([] {
        peekdev_t d;
        ASSERT_TRUE(d.control(ctl_start, false));
        waveevent_t e;
        // Waiting for ready proves the thread is up before the stop is sent; no command was
        // posted, so the stop alone has to wake it.
        ASSERT_TRUE(nextevent(d, e));
        EXPECT_EQ(e.code, xword_t(wme_ready));
        EXPECT_TRUE(d.control(ctl_stop, false));
        // The first run has to be over before the same object is started again.
        EXPECT_TRUE(d.join());
        ASSERT_TRUE(d.control(ctl_start, false)) << "and it starts again";
        ASSERT_TRUE(nextevent(d, e));
        EXPECT_EQ(e.code, xword_t(wme_ready));
        // This second run is joined by the destructor of peekdev_t.
        EXPECT_TRUE(d.control(ctl_stop, false));
    });
}

} // namespace
} // namespace brm
