// Tests of tones and of the line device: the tone setters and their order,
// the default event, the request methods and their reply modes, command
// numbers, the command and event variants, and the device thread's
// ready, begin and end messages.
#include "brumel/tel/ctildv.h"

#include "support/common.h"
#include "support/threads.h"
#include "support/variants.h"
#include "brumel/platform/osclock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace brm {
namespace {


// The tests use only differences between two readings, and their bounds are in milliseconds.
ucard_t uptime()
{
    ucard_t now = 0;
    os_getuptime(now);
    return now;
}

TEST(ToneValues, SettersKeepTheInvariantsAndTheOrderIgnoresDuration)
{
    // What first and second mean depends on the kind: two frequencies for a dual tone, one
    // frequency and 0 for a single, the character and its width for a digit, and zeros for a
    // silence.
    struct row {
        const char* why;
        tone_t tone;
        dtmf_t kind;
        xword_t first, second, duration;
    };
    const string_t digits = text("123");
    // A zero frequency is dropped and the kind follows from what is left. For example 0 and 440
    // become a single tone with 440 moved to the first place, and 0 and 0 become a silence that
    // keeps its 80 ms. Index 1 of 123 picks the character 2, which is 0x32, with width 1.
    const row rows[] = {
        {"frequency 0 for 500 ms", tone_t(0u, 500u), dtmf_silence, 0, 0, 500},
        {"frequencies 0 and 440", tone_t(0u, 440u, 80u), dtmf_single, 440, 0, 80},
        {"frequencies 350 and 0", tone_t(350u, 0u, 80u), dtmf_single, 350, 0, 80},
        {"frequencies 0 and 0", tone_t(0u, 0u, 80u), dtmf_silence, 0, 0, 80},
        {"frequencies 350 and 440", tone_t(350u, 440u, 90u), dtmf_dual, 350, 440, 90},
        {"a silence", tone_t(70u), dtmf_silence, 0, 0, 70},
        {"the digit at index 1 of 123", tone_t(digits, 1, 200), dtmf_digit, 0x32, 1, 200},
        {"a digit is stored unchecked", [] { tone_t t; t.setdigit('x', 2, 5); return t; }(), dtmf_digit, 'x', 2, 5},
    };
    for (const row& r : rows) {
        // Preset to 99 so that an expected 0 shows getparams wrote the value.
        xword_t first = 99, second = 99;
        r.tone.getparams(first, second);
        EXPECT_EQ(r.tone.getdtmf(), r.kind) << r.why;
        EXPECT_EQ(first, r.first) << r.why;
        EXPECT_EQ(second, r.second) << r.why;
        EXPECT_EQ(r.tone.getduration(), r.duration) << r.why;
        // The weights follow the order of the kinds: dtmf_dual is 0 and expects 1, digit expects
        // 2, single expects 3 and silence expects 4.
        EXPECT_EQ(r.tone.isdual() + r.tone.isdigit() * 2 + r.tone.issingle() * 3 + r.tone.issilence() * 4,
                  int(r.kind) + 1)
            << r.why << ": exactly the kind's predicate";
    }

    struct order {
        const char* why;
        tone_t a, b;
        cmp_t cmp;
    };
    // The kind decides first, then the first parameter, then the second; the duration does not
    // take part. The digit 5 at 80 ms and at 200 ms are therefore equal, and code that cares about
    // the length must compare getduration itself. In the last row both characters are 0x35, so
    // width 2 against width 1 decides.
    const order orders[] = {
        {"the digit 5 lasting 80 and 200 ms", tone_t(text("5"), 0, 80), tone_t(text("5"), 0, 200), cmp_eq},
        {"dual before digit", tone_t(941u, 1336u, 80u), tone_t(text("0"), 0, 80), cmp_lt},
        {"digit before single", tone_t(text("#"), 0, 80), tone_t(20u, 80u), cmp_lt},
        {"single before silence", tone_t(4000u, 80u), tone_t(10u), cmp_lt},
        {"silence after dual", tone_t(10u), tone_t(1u, 1u, 1u), cmp_gt},
        {"by the first frequency", tone_t(350u, 80u), tone_t(440u, 80u), cmp_lt},
        {"then by the second", tone_t(350u, 480u, 80u), tone_t(350u, 440u, 80u), cmp_gt},
        {"a digit's width counts", [] { tone_t t; t.setdigit(0x35, 2, 80); return t; }(), tone_t(text("5"), 0, 80),
         cmp_gt},
    };
    // The member, the static function and operator== must agree on each pair, so a change to one
    // of them has to be carried to the others.
    for (const order& o : orders) {
        EXPECT_EQ(o.a.comparewith(o.b).getcmp(), o.cmp) << o.why;
        EXPECT_EQ(tone_t::compare(o.a, o.b).getcmp(), o.cmp) << o.why;
        EXPECT_EQ(o.a == o.b, o.cmp == cmp_eq) << o.why;
    }
    EXPECT_TRUE(tone_t::sample().issilence());
    EXPECT_EQ(tone_t::sample().getduration(), 0u);
}

// The class is valid but no code bit is set, so a default event is only a place to fetch into: the
// application's dispatch raises err::failed when it is given one.
TEST(ToneValues, ADefaultEventIsADeviceEventWithCodeZero)
{
    const lineevent_t e;
    EXPECT_EQ(e.evclass, lec_device);
    EXPECT_EQ(e.code, 0u);
    EXPECT_TRUE(e.payload.isempty());
    EXPECT_EQ(e.command.cmdno, 0u);
    EXPECT_EQ(e.command.flags, 0u);
    EXPECT_EQ(e.command.code, lop_none);
}

// A device that answers every command with cmdsucc carrying its arguments,
// does not support selswap, and lets the tests reach the protected side.
class echodev_t : public linedev_t {
public:
    echodev_t() : linedev_t(0, 3) {}
    // The device's thread calls the virtual functions of this class. It has to be stopped and
    // joined before this destructor ends, because after that the calls would no longer reach the
    // overrides below.
    ~echodev_t() noexcept(false) override
    {
        if (hasstarted())
            control(ctl_stop, false);
        join();
    }

    // The refusal of lop_selswap gives the tests one unsupported command; the second argument has
    // no influence on the answer.
    bool linedevcap(lineop_t code, xword_t) override { return code != lop_selswap; }
    // The arguments come back as the payload of cmdsucc, so a test can read in the event what it
    // passed to the request. The default linedevproc ends the device's loop instead, as the bare
    // device below shows.
    bool linedevproc(const linecmdi_t& command, const variant_t& args) override
    {
        return postevent(makeevent(lec_message, lme_cmdsucc, command, args));
    }

    using linedev_t::eve2vnt;
    using linedev_t::fetchcommand;
    using linedev_t::fetchhint;
    using linedev_t::makecommand;
    using linedev_t::parsecommand;
    using linedev_t::postevent;
    using linedev_t::vnt2eve;
};

// The device is never started here. Each request writes its command into a variant, which is then
// taken apart with parsecommand, so nothing has to be posted or answered.
TEST(LineRequests, EachMethodMakesItsCodeWithItsArgumentsInOrder)
{
    asthread([] {
        echodev_t d;
        const string_t number = text("5551234");
        dlist_t tones(tid_tone, 1, 4, false);
        // The request is a function of the place for the reply, so the loop can run methods with
        // quite different parameters in the same way.
        struct row {
            const char* why;
            std::function<bool(const lvalue_t&)> request;
            lineop_t code;
            std::vector<typeid_t> args;
        };
        // The last column lists the types of the arguments in their order; a command without
        // arguments, such as querycodec, must give an empty list.
        const row rows[] = {
            {"ping", [&](const lvalue_t& r) { return d.ping(lid_vendor, r); }, lop_ping, canon({tid_xword})},
            {"sync", [&](const lvalue_t& r) { return d.sync(1, 2, r); }, lop_sync, canon({tid_xword, tid_xword})},
            {"resetfeature", [&](const lvalue_t& r) { return d.resetfeature(lft_callerid, true, r); },
             lop_resetfeature, canon({tid_xword, tid_bool1})},
            {"resetgain", [&](const lvalue_t& r) { return d.resetgain(lvl_output, 50, true, r); }, lop_resetgain,
             canon({tid_xword, tid_xword, tid_bool1})},
            {"resetcodec", [&](const lvalue_t& r) { return d.resetcodec(lcd_format2, 8000, 0, 0, r); },
             lop_resetcodec, canon({tid_xword, tid_xword, tid_xword, tid_xword})},
            {"querycodec", [&](const lvalue_t& r) { return d.querycodec(r); }, lop_querycodec, {}},
            {"unhold", [&](const lvalue_t& r) { return d.unhold(false, r); }, lop_unhold, canon({tid_bool1})},
            {"makecall", [&](const lvalue_t& r) { return d.makecall(1, 2, 3, number, r); }, lop_makecall,
             canon({tid_xword, tid_xword, tid_xword, tid_string})},
            {"dialcall", [&](const lvalue_t& r) { return d.dialcall(1, 2, 3, number, r); }, lop_dialcall,
             canon({tid_xword, tid_xword, tid_xword, tid_string})},
            {"copyout", [&](const lvalue_t& r) { return d.copyout(number, r); }, lop_copyout, canon({tid_string})},
            {"sendtone", [&](const lvalue_t& r) { return d.sendtone(tone_t(440u, 80u), r); }, lop_sendtone,
             canon({tid_tone})},
            {"sendtones", [&](const lvalue_t& r) { return d.sendtones(tones, r); }, lop_sendtones, canon({tid_dlist})},
            {"stop", [&](const lvalue_t& r) { return d.stop(true, r); }, lop_stop, canon({tid_bool1})},
            {"select", [&](const lvalue_t& r) { return d.select(7, r); }, lop_select, canon({tid_ucard})},
            {"resetreg", [&](const lvalue_t& r) { return d.resetreg(9, 1, r); }, lop_resetreg,
             canon({tid_xword, tid_xword})},
            {"flashcall", [&](const lvalue_t& r) { return d.flashcall(500, r); }, lop_flashcall, canon({tid_xword})},
        };
        for (const row& r : rows) {
            variant_t command;
            // A reply of type tid_variant asks for the command itself. It has four elements: the
            // number, the code, the flags and a nested variant with the arguments.
            ASSERT_TRUE(r.request(lvalue_t(&command, tid_variant))) << r.why;
            EXPECT_EQ(typesof(command), canon({tid_ucard, tid_xword, tid_xword, tid_variant})) << r.why;
            lineop_t code = lop_none;
            // Starts at 9 so that the expected 0 must have been written by parsecommand.
            xword_t flags = 9;
            variant_t args;
            d.parsecommand(command, code, flags, args);
            EXPECT_EQ(code, r.code) << r.why;
            EXPECT_EQ(flags, 0u) << r.why;
            EXPECT_EQ(typesof(args), r.args) << r.why;
        }
        // The rows above compare only types, and three of makecall's arguments are words. This
        // call checks values as well: 4 must be the first argument and the number string the
        // fourth.
        variant_t call;
        ASSERT_TRUE(d.makecall(4, 5, 6, number, lvalue_t(&call, tid_variant)));
        lineop_t code = lop_none;
        xword_t flags = 0;
        variant_t args;
        d.parsecommand(call, code, flags, args);
        xword_t dialmask = 0;
        string_t dialled;
        ASSERT_TRUE(args.getvalueat(0, lvalue_t(&dialmask, tid_xword), true));
        ASSERT_TRUE(args.getvalueat(3, lvalue_t(&dialled, tid_string), true));
        EXPECT_EQ(dialmask, 4u);
        EXPECT_EQ(plain(dialled), "5551234");
    });
}

// The type of the reply selects the mode. A bool asks whether the command is supported, a ucard
// posts the command and receives its number, and a variant receives the command unposted. Any
// other type gets false, though the command has by then used up a number.
TEST(LineRequests, ReplyModesAndCommandNumbers)
{
    asthread([] {
        echodev_t d;
        bool supported = false;
        ASSERT_TRUE(d.ping(lid_none, supported)) << "a capability check answers true";
        EXPECT_TRUE(supported);
        // Set to true again so that the false expected below is really an answer.
        supported = true;
        ASSERT_TRUE(d.selswap(1, supported)) << "true also for an unsupported command";
        EXPECT_FALSE(supported) << "the bool holds the answer";

        ucard_t number = 0;
        ASSERT_TRUE(d.ping(lid_none, number));
        EXPECT_EQ(number, 1u) << "the first command is number 1";
        ASSERT_TRUE(d.queryrelay(supported));
        ASSERT_TRUE(d.queryrelay(number));
        EXPECT_EQ(number, 2u) << "a capability check does not advance the counter";
        variant_t made;
        ASSERT_TRUE(d.queryevmask(lvalue_t(&made, tid_variant)));
        ucard_t inmade = 0;
        ASSERT_TRUE(made.getvalueat(0, lvalue_t(&inmade, tid_ucard), true));
        EXPECT_EQ(inmade, 3u) << "a variant-mode request takes a number";
        ucard_t untouched = 77;
        // A refused command takes no number and leaves the reply alone. Had it taken 4, the last
        // dropcall would get 6 and not 5.
        EXPECT_FALSE(d.selswap(1, untouched)) << "unsupported";
        EXPECT_EQ(untouched, 77u);
        xword_t other = 0;
        EXPECT_FALSE(d.dropcall(other)) << "a reply of another type: made and dropped";
        ASSERT_TRUE(d.dropcall(number));
        EXPECT_EQ(number, 5u) << "the dropped command used number 4";

        // Only the posted commands are on the queue, in order.
        std::vector<ucard_t> queued;
        // Empties the queue until fetchcommand finds nothing more; parsecommand returns the
        // command's number. Number 3 is absent because it only went into a variant, and 4 because
        // its command was dropped.
        variant_t command;
        while (d.fetchcommand(command, true)) {
            lineop_t code = lop_none;
            xword_t flags = 0;
            variant_t args;
            queued.push_back(d.parsecommand(command, code, flags, args));
        }
        EXPECT_EQ(queued, (std::vector<ucard_t>{1, 2, 5}));

        // The variant made earlier posts as it is.
        ASSERT_TRUE(d.postcommand(made, number));
        EXPECT_EQ(number, 3u);
    });
}

TEST(LineRequests, PostcommandAndPosthintRefuseWhatIsMalformed)
{
    asthread([] {
        echodev_t d;
        const variant_t args;
        const ucard_t one = 1;
        // The value past is the smallest code beyond the valid range, so it tests the upper bound
        // exactly.
        const xword_t ping = lop_ping, zero = 0, past = lop_last + 1;
        struct row {
            const char* why;
            variant_t command;
            bool posted;
        };
        // Appends the parts in the given order without checking them, so a row can have too few
        // elements or one of the wrong type.
        const auto build = [&](std::initializer_list<rvalue_t> parts) {
            variant_t v;
            for (const rvalue_t& p : parts)
                v.appendval(p);
            return v;
        };
        const rvalue_t n(&one, tid_ucard), code(&ping, tid_xword), flags(&zero, tid_xword),
            a(&args, tid_variant);
        // A command must be a ucard number, a word for the code, a word for the flags and a
        // variant for the arguments. Each refused row breaks one of these demands and keeps the
        // rest. The good row shows that an empty argument variant is accepted.
        const row rows[] = {
            {"two elements", build({n, code}), false},
            {"three elements", build({n, code, flags}), false},
            {"a word for the number", build({flags, code, flags, a}), false},
            {"a code past the last", build({n, rvalue_t(&past, tid_xword), flags, a}), false},
            {"a word for the arguments", build({n, code, flags, flags}), false},
            {"four good elements", build({n, code, flags, a}), true},
        };
        for (const row& r : rows) {
            ucard_t number = 99;
            EXPECT_EQ(d.postcommand(r.command, number), r.posted) << r.why;
            // A refused command must leave the caller's number at 99. An accepted one reports the
            // number it carries, 1, and not a fresh one.
            EXPECT_EQ(number, r.posted ? 1u : 99u) << r.why;
        }

        const lineevecl_t refused[] = {lec_device, lec_message, lec_extended};
        // These classes are turned away with false and without raising. The fetch that follows
        // shows that none of them got onto the queue all the same.
        for (const lineevecl_t cls : refused)
            EXPECT_FALSE(d.posthint(lineevent_t(cls, 1, linecmdi_t(), variant_t()))) << cls;
        lineevent_t hint;
        EXPECT_FALSE(d.fetchhint(hint, true)) << "nothing was posted";
        variant_t answer;
        const bool yes = true;
        answer.appendval(rvalue_t(&yes, tid_bool1));
        // An answer names the command it belongs to, here number 4, and carries its yes as a
        // single bool.
        ASSERT_TRUE(d.posthint(lineevent_t(lec_request, lre_yesno, linecmdi_t(4, 0, lop_makecall), answer)));
        ASSERT_TRUE(d.fetchhint(hint, true));
        EXPECT_EQ(hint.evclass, lec_request);
        EXPECT_EQ(hint.command.cmdno, 4u);
        EXPECT_EQ(hint.command.code, lop_makecall);
        // Starts as false, so a true can only have come from the hint.
        bool got = false;
        ASSERT_TRUE(hint.payload.getvalueat(0, lvalue_t(&got, tid_bool1), true));
        EXPECT_TRUE(got);
    });
}

TEST(LineRequests, AnEventCrossesAsSixElementsAndBack)
{
    asthread([] {
        echodev_t d;
        variant_t payload;
        const xword_t mask = 0x30;
        payload.appendval(rvalue_t(&mask, tid_xword));
        // The command number needs more than 32 bits, so a crossing that cut it to a 32-bit word
        // would be noticed. The flags, the code and the payload have values of their own as well,
        // so none can pass for another.
        const lineevent_t e(lec_extended, lxe_pktctl, linecmdi_t(0x1234567890ull, 6, lop_hold), payload);
        variant_t v;
        ASSERT_TRUE(d.eve2vnt(e, v));
        // The order is part of the format shared by eve2vnt and vnt2eve: the payload is at index
        // 1, the command number at index 2 and the class at index 5. A change in one function
        // needs the same change in the other.
        EXPECT_EQ(typesof(v), canon({tid_xword, tid_variant, tid_ucard, tid_xword, tid_xword, tid_xword}));
        xword_t cls = 0;
        ASSERT_TRUE(v.getvalueat(5, lvalue_t(&cls, tid_xword), true));
        EXPECT_EQ(cls, 4u);
        lineevent_t back;
        ASSERT_TRUE(d.vnt2eve(v, back));
        EXPECT_EQ(back.evclass, lec_extended);
        EXPECT_EQ(back.code, xword_t(lxe_pktctl));
        EXPECT_EQ(back.command.cmdno, 0x1234567890ull);
        EXPECT_EQ(back.command.flags, 6u);
        EXPECT_EQ(back.command.code, lop_hold);
        xword_t carried = 0;
        ASSERT_EQ(back.payload.getcount(), 1u);
        ASSERT_TRUE(back.payload.getvalueat(0, lvalue_t(&carried, tid_xword), true));
        EXPECT_EQ(carried, mask);
        variant_t shortone;
        shortone.appendval(rvalue_t(&mask, tid_xword));
        // A wrong shape raises here, where postcommand answers a malformed command with false.
        EXPECT_NE(codeof([&] { d.vnt2eve(shortone, back); }), 0u) << "a variant of another shape raises";
    });
}

// Checks the class, the message code and the command number. The command's own code is not
// compared, so tests that depend on it check it separately.
void expectmsg(const lineevent_t& e, linemsgevent_t code, ucard_t cmdno, const char* why)
{
    EXPECT_EQ(e.evclass, lec_message) << why;
    EXPECT_EQ(e.code, xword_t(code)) << why;
    EXPECT_EQ(e.command.cmdno, cmdno) << why;
}

TEST(LineDevice, ABareDevicePostsReadyOnceThenBeginsAndEndsItsLoop)
{
    asthread([] {
        linedev_t d;
        ASSERT_TRUE(d.control(ctl_start, false));
        lineevent_t e;
        ASSERT_TRUE(nextevent(d, e));
        expectmsg(e, lme_ready, 0, "ready after the start");
        EXPECT_EQ(e.command.code, lop_none);
        ucard_t number = 0;
        // The number is filled in when the command is posted, and the begin message must carry the
        // same one.
        ASSERT_TRUE(d.sync(1, 0, number));
        ASSERT_TRUE(nextevent(d, e));
        expectmsg(e, lme_cmdbeg, number, "the command begins");
        EXPECT_EQ(e.command.code, lop_sync);
        // No stop is sent: the loop has to end by itself after the first command, or this join
        // would not return.
        ASSERT_TRUE(d.join()) << "the default linedevproc ends the loop";
        // Fetched after the join, when the thread can post nothing more, so an empty queue is
        // final.
        EXPECT_FALSE(d.fetchevent(e, true)) << "no cmdend and no second ready";
    });
}

// One command to a running device gives cmdbeg, the device's own answer, cmdend and then ready, in
// this order. The test fetches them one at a time, so an extra event between them would fail the
// next check.
TEST(LineDevice, ReadyCarriesTheLastCommandAndIdleCommandsBeginAtOnce)
{
    asthread([] {
        echodev_t d;
        ASSERT_TRUE(d.control(ctl_start, false));
        lineevent_t e;
        ASSERT_TRUE(nextevent(d, e));
        expectmsg(e, lme_ready, 0, "ready with zeros before any command");

        ucard_t number = 0;
        // Read before the ping, so the measured span covers the posting, the waking of the thread
        // and the begin message.
        const ucard_t before = uptime();
        ASSERT_TRUE(d.ping(lid_chipset, number));
        ASSERT_TRUE(nextevent(d, e));
        const ucard_t after = uptime();
        expectmsg(e, lme_cmdbeg, number, "begun");
        EXPECT_LT(after - before, 5000u) << "taken as it arrived, not after the 10-second idle wait (a bound loose enough for a loaded machine)";
        ASSERT_TRUE(nextevent(d, e));
        expectmsg(e, lme_cmdsucc, number, "the device's answer");
        xword_t item = 0;
        // The payload is the argument of ping, handed back by linedevproc.
        ASSERT_TRUE(e.payload.getvalueat(0, lvalue_t(&item, tid_xword), true));
        EXPECT_EQ(item, xword_t(lid_chipset));
        ASSERT_TRUE(nextevent(d, e));
        expectmsg(e, lme_cmdend, number, "ended");
        ASSERT_TRUE(nextevent(d, e));
        expectmsg(e, lme_ready, number, "ready carries the last command");
        EXPECT_EQ(e.command.code, lop_ping);

        // A stop reaches the thread in its idle wait.
        EXPECT_TRUE(d.control(ctl_stop, false));
        EXPECT_TRUE(d.join());
    });
}

// A device whose start fails by an exception a few times, then ends.
class faultydev_t : public linedev_t {
public:
    // No stop is needed, since the fifth start ends the thread by itself; the join keeps starts
    // alive until the thread has finished with it.
    ~faultydev_t() noexcept(false) override { join(); }
    // The time is noted before the decision, so the failing starts are recorded too. Calls one to
    // four raise and cause a restart; the fifth finds five entries, returns false and ends the
    // device.
    bool linedevinit() override
    {
        starts.push_back(uptime());
        if (starts.size() > 4)
            return false;
        BRM_RAISE(err::failed);
    }
    // Written by the device's thread and read by the test only after join, so it needs no lock.
    std::vector<ucard_t> starts;
};

TEST(LineDevice, ARestartAfterAnExceptionWaitsAGrowingDelay)
{
    asthread([] {
        faultydev_t d;
        ASSERT_TRUE(d.control(ctl_start, true));
        ASSERT_TRUE(d.join());
        ASSERT_EQ(d.starts.size(), 5u);
        // Five starts leave four gaps, and the least delay doubles from one to the next, 150 ms in
        // all. Only lower bounds are checked, because a loaded machine may take longer.
        const ucard_t least[] = {10, 20, 40, 80};
        for (size_t i = 0; i < 4; ++i)
            EXPECT_GE(d.starts[i + 1] - d.starts[i], least[i]) << "restart " << i + 1;
    });
}

} // namespace
} // namespace brm
