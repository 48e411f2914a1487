// Tests of the line application: the loops over a device's events, the
// dispatch by class and code, the handlers that keep the application's
// state, the default "no" to the device's questions, and the idle wait.
#include "brumel/tel/ctildv.h"

#include "support/common.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace brm {

// The id keys the tplrow entry below, and getdt and getvt both return it, so the static and the
// virtual type of a device agree. The handle's own id is derived from it by adding
// tid_apphandleshift.
constexpr typeid_t tid_scriptdev = typeid_t(3437);

// A line device whose events the test posts itself, and whose hints it
// reads back.
class scriptdev_t : public linedev_t {
public:
    static constexpr typeid_t getdt() { return tid_scriptdev; }
    typeid_t getvt() const override { return tid_scriptdev; }

    scriptdev_t() = default;
    scriptdev_t(const scriptdev_t& other) = default;
    scriptdev_t& operator=(const scriptdev_t& other) = default;
    // The stop and the join happen here, while the scriptdev_t part still exists, so a running
    // thread does not outlive the object it works on. noexcept(false) lets an error raised by
    // control or join leave the destructor; a plain destructor would end the program.
    ~scriptdev_t() noexcept(false) override
    {
        if (hasstarted())
            control(ctl_stop, false);
        join();
    }

    static const scriptdev_t& sample()
    {
        static const scriptdev_t s;
        return s;
    }
    static bool memsetable() { return false; }
    static bool comparable() { return true; }
    static bool serializable() { return false; }
    static bias_t compare(const scriptdev_t& a, const scriptdev_t& b) { return a.comparewith(b); }
    bool serialize(packetbuf_t&, bool) const { return false; }
    bool deserialize(const packetbuf_t&, xword_t&) { return false; }

    // An event without a command gets command number 0, any other gets number 1: push(lec_message,
    // lme_cmdbeg, lop_ping) carries linecmdi_t(1, 0, lop_ping). The result is that of postevent,
    // so tests assert it before they count on the event.
    bool push(lineevecl_t cls, xword_t code, lineop_t command = lop_none, const variant_t& payload = variant_t())
    {
        return postevent(makeevent(cls, code, linecmdi_t(command == lop_none ? 0 : 1, 0, command), payload));
    }
    bool takehint(lineevent_t& e) { return fetchhint(e, true); }
};

// Declared ahead of its definition because the tplrow specialization names it as handle_t.
class scriptdev_p;

// The row must come before scriptdev_p, whose base typed_p is instantiated with the same id. Its
// base entry has to match the C++ base class, here linedev_t.
template <>
struct tplrow<tid_scriptdev> {
    using value_t = scriptdev_t;
    using handle_t = scriptdev_p;
    static constexpr typeid_t hid = typeid_t(tid_scriptdev + tid_apphandleshift);
    static constexpr const char* name = "scriptdev_t";
    static constexpr const char* hname = "scriptdev_p";
    static constexpr typeid_t base = tid_linedev;
};

class scriptdev_p : public typed_p<tid_scriptdev> {
public:
    using typed_p::typed_p;
    using typed_p::operator=;
};

namespace {


// A new scripted device behind an aliased handle, as the application holds
// it.
linedev_p newdevice()
{
    // A function-local static is built on the first call and kept until the program ends, so the
    // descriptor exists before the first handle of this type is made, however often newdevice
    // runs.
    static typed_tt<tid_scriptdev> descriptor;
    return linedev_p(scriptdev_p(scriptdev_t(), true));
}

// Without a device getdevptr(false) raises err::nilhandle, and a device of another class makes the
// cast throw std::bad_cast. The reference belongs to the application's device, so it must not be
// used after setdevice has replaced that device.
scriptdev_t& scriptof(lineapp_t& app) { return dynamic_cast<scriptdev_t&>(*app.getdevptr(false)); }

// An application that notes the handlers it reaches.
class noteapp_t : public lineapp_t {
public:
    using lineapp_t::lineapp_t;

    // The base handler runs first, as an argument of note. Its result passes through unchanged,
    // and a handler that raises leaves no note.
    bool onring(lineevent_t& e) override { return note("ring", lineapp_t::onring(e)); }
    bool oneod(lineevent_t& e) override { return note("eod", lineapp_t::oneod(e)); }
    bool onmsgready(lineevent_t& e) override { return note("ready", lineapp_t::onmsgready(e)); }
    bool onmsgrdfail(lineevent_t& e) override { return note("rdfail", lineapp_t::onmsgrdfail(e)); }
    // The state is part of the note, so one string checks both the handler and the state it was
    // given: state 0 for a ping reads ping/0.
    bool onping(lcmdstate_t s, lineevent_t& e) override
    {
        return note("ping/" + std::to_string(int(s)), lineapp_t::onping(s, e));
    }
    bool onsync(lcmdstate_t s, lineevent_t& e) override
    {
        return note("sync/" + std::to_string(int(s)), lineapp_t::onsync(s, e));
    }
    bool onreorder(lineevent_t& e) override { return note("reorder", lineapp_t::onreorder(e)); }
    // The base call has to stay: the wait between idle steps is made there, and the idle test
    // below measures it.
    void doidle() override
    {
        ++idles;
        lineapp_t::doidle();
    }
    // Counts the passes of execute and leaves the decision to stop to the base.
    bool endexec() override
    {
        ++ends;
        return lineapp_t::endexec();
    }

    std::vector<std::string> notes;
    int idles = 0;
    int ends = 0;

private:
    bool note(const std::string& what, bool result)
    {
        notes.push_back(what);
        return result;
    }
};

using notes_t = std::vector<std::string>;

TEST(LineApplication, LoopuntilTestsClassAndCodeByBits)
{
    asthread([] {
        noteapp_t app(newdevice());
        scriptdev_t& dev = scriptof(app);
        ASSERT_TRUE(dev.push(lec_message, lme_cmdbeg, lop_ping));
        ASSERT_TRUE(dev.push(lec_device, lde_ring));
        ASSERT_TRUE(dev.push(lec_message, lme_cmdend, lop_ping));
        ASSERT_TRUE(dev.push(lec_message, lme_ready));
        // Both masks are tested by bits. The ring has class 0 and cannot match, cmdbeg has an even
        // code, and cmdend gives 3 & 1 = 1. The matching event is still dispatched before the loop
        // returns, which is why ping/1 is among the notes.
        EXPECT_TRUE(app.loopuntil(1, 1)) << "stops at the first message with an odd code";
        EXPECT_EQ(app.notes, (notes_t{"ping/0", "ring", "ping/1"})) << "cmdend (3) stops it, not only ready";
        EXPECT_TRUE(app.step(true));
        EXPECT_EQ(app.notes.back(), "ready") << "the event after the stop stays queued";

        // Device events have class 0: no class mask stops on them.
        app.notes.clear();
        ASSERT_TRUE(dev.push(lec_device, lde_eod));
        ASSERT_TRUE(dev.push(lec_device, lde_ring));
        ASSERT_TRUE(dev.push(lec_extended, lxe_reorder));
        ASSERT_TRUE(dev.push(lec_message, lme_rdfail));
        // Even with every bit set, class 0 gives 0 & 0xFFFFFFFF = 0, so eod and ring are
        // dispatched and passed by. Class 4 gives 4, and the loop ends there with rdfail still
        // queued.
        EXPECT_TRUE(app.loopuntil(0xFFFFFFFF, 0xFFFFFFFF));
        EXPECT_EQ(app.notes, (notes_t{"eod", "ring", "reorder"})) << "the extended event (class 4) stops it";
        EXPECT_TRUE(app.step(true));
        EXPECT_EQ(app.notes.back(), "rdfail");

        ASSERT_TRUE(dev.push(lec_device, lde_ring));
        lineevent_t last;
        // The limit of 50 ms is what ends this loop, so the result is false although an event was
        // dispatched. The caller's event then still holds the last one taken.
        EXPECT_FALSE(app.loopuntil(0xFFFFFFFF, 0xFFFFFFFF, period_t(50, iv_millisecond), last))
            << "only a device event: the time runs out";
        EXPECT_EQ(last.code, xword_t(lde_ring)) << "the events passed through the caller's event";
    });
}

// The rows run in order on one application, and the state columns give what it holds after the
// row, not what the row sends. A refused payload must leave everything as earlier rows set it: the
// firmware row still expects Vend and Chip.
TEST(LineApplication, HandlersKeepPingTextsRelayAndHook)
{
    noteapp_t app;
    // Appends the values one by one, so their order in the braces is the order of the payload's
    // elements. An empty list gives an empty payload.
    const auto event = [](xword_t code, std::initializer_list<rvalue_t> values) {
        variant_t payload;
        for (const rvalue_t& v : values)
            payload.appendval(v);
        return lineevent_t(lec_message, code, linecmdi_t(), payload);
    };
    // These are named variables because rvalue_t takes an address and a type id. The mask 0x5 sets
    // bits 0 and 2 and is expected back whole as relay 5.
    const xword_t vendor = lid_vendor, chipset = lid_chipset, firmware = lid_firmware, other = 4, mask = 0x5;
    const bool on = true;
    const string_t v = text("Vend"), c = text("Chip"), f = text("Firm"), x = text("X");
    struct row {
        const char* why;
        lineevent_t e;
        bool result;
        const char *vendor, *chipset, *firmware;
        xword_t relay;
        bool offhook;
    };
    // The same word serves two rows: as an item number that stores no text, and as a value of the
    // wrong type for the hook switch.
    const rvalue_t word(&other, tid_xword);
    row rows[] = {
        {"a plain ping", event(lme_pingok, {}), true, "", "", "", 0, false},
        {"the vendor", event(lme_pingok, {rvalue_t(&vendor, tid_xword), v}), true, "Vend", "", "", 0, false},
        {"the chip set", event(lme_pingok, {rvalue_t(&chipset, tid_xword), c}), true, "Vend", "Chip", "", 0, false},
        {"the firmware", event(lme_pingok, {rvalue_t(&firmware, tid_xword), f}), true, "Vend", "Chip", "Firm", 0,
         false},
        {"item 4 stores nothing", event(lme_pingok, {word, x}), true, "Vend", "Chip", "Firm", 0, false},
        {"no text", event(lme_pingok, {rvalue_t(&vendor, tid_xword)}), false, "Vend", "Chip", "Firm", 0, false},
        {"text first", event(lme_pingok, {x, rvalue_t(&vendor, tid_xword)}), false, "Vend", "Chip", "Firm", 0, false},
        {"a relay mask", event(lme_rlymodf, {rvalue_t(&mask, tid_xword)}), true, "Vend", "Chip", "Firm", 5, false},
        {"a bool for the relay", event(lme_rlymodf, {rvalue_t(&on, tid_bool1)}), false, "Vend", "Chip", "Firm", 5,
         false},
        {"off hook", event(lme_hookswt, {rvalue_t(&on, tid_bool1)}), true, "Vend", "Chip", "Firm", 5, true},
        {"a word for the hook", event(lme_hookswt, {word}), false, "Vend", "Chip", "Firm", 5, true},
        {"an empty hook switch", event(lme_hookswt, {}), false, "Vend", "Chip", "Firm", 5, true},
    };
    // The rows are not const because dispatch takes its event by plain reference.
    for (row& r : rows) {
        EXPECT_EQ(app.dispatch(r.e), r.result) << r.why;
        EXPECT_EQ(plain(app.getvendor()), r.vendor) << r.why;
        EXPECT_EQ(plain(app.getchipset()), r.chipset) << r.why;
        EXPECT_EQ(plain(app.getfirmware()), r.firmware) << r.why;
        EXPECT_EQ(app.getrelay(), r.relay) << r.why;
        EXPECT_EQ(app.isoffhook(), r.offhook) << r.why;
    }
}

TEST(LineApplication, UnknownClassesAndCodesRaise)
{
    noteapp_t app;
    struct row {
        const char* why;
        lineevent_t e;
    };
    // Classes and codes have to match exactly here, unlike in loopuntil: lde_ring | lde_busy
    // raises because no single handler fits it. The last two rows have a good message code and
    // fail on the command, one being lop_none and the other the unknown code 37.
    row rows[] = {
        {"a default event: device code 0", lineevent_t()},
        {"class 3", lineevent_t(lineevecl_t(3), lme_ready, linecmdi_t(), variant_t())},
        {"class 8", lineevent_t(lineevecl_t(8), 1, linecmdi_t(), variant_t())},
        {"two device bits at once", lineevent_t(lec_device, lde_ring | lde_busy, linecmdi_t(), variant_t())},
        {"message 16", lineevent_t(lec_message, 16, linecmdi_t(), variant_t())},
        {"request 2", lineevent_t(lec_request, 2, linecmdi_t(), variant_t())},
        {"extended 3", lineevent_t(lec_extended, 3, linecmdi_t(), variant_t())},
        {"cmdsucc of no command", lineevent_t(lec_message, lme_cmdsucc, linecmdi_t(), variant_t())},
        {"cmdbeg of code 37", lineevent_t(lec_message, lme_cmdbeg, linecmdi_t(1, 0, lineop_t(37)), variant_t())},
    };
    for (row& r : rows)
        EXPECT_EQ(codeof([&] { app.dispatch(r.e); }), err::failed) << r.why;
    // A note is written only after a base handler has returned, so an empty list shows that none
    // of the noted handlers completed.
    EXPECT_TRUE(app.notes.empty());

    // A command event reaches its command's handler with its state.
    const struct {
        xword_t code;
        const char* note;
    } states[] = {{lme_cmdbeg, "sync/0"}, {lme_cmdend, "sync/1"}, {lme_cmdfail, "sync/2"},
                  {lme_cmdsucc, "sync/3"}, {lme_cmdcanc, "sync/4"}};
    // The digit in the note is the state as a number. For example lme_cmdfail arrives as state 2,
    // so the last note must be sync/2.
    for (const auto& s : states) {
        lineevent_t e(lec_message, s.code, linecmdi_t(2, 0, lop_sync), variant_t());
        EXPECT_TRUE(app.dispatch(e));
        EXPECT_EQ(app.notes.back(), s.note);
    }
}

TEST(LineApplication, QuestionsAreAnsweredNoByDefault)
{
    asthread([] {
        noteapp_t bare;
        lineevent_t q(lec_request, lre_yesno, linecmdi_t(3, 0, lop_makecall), variant_t());
        // A missing device gives a plain false here, where an unknown class or code would raise.
        EXPECT_FALSE(bare.dispatch(q)) << "no device to answer";

        noteapp_t app(newdevice());
        EXPECT_TRUE(app.dispatch(q));
        lineevent_t hint;
        // The answer goes back to the device as a hint that repeats the question's class, code and
        // command number 3. Its payload is a single bool.
        ASSERT_TRUE(scriptof(app).takehint(hint));
        EXPECT_EQ(hint.evclass, lec_request);
        EXPECT_EQ(hint.code, lre_yesno);
        EXPECT_EQ(hint.command.cmdno, 3u);
        ASSERT_EQ(hint.payload.getcount(), 1u);
        // Starts as true so that the false below can only come from the payload.
        bool answer = true;
        ASSERT_TRUE(hint.payload.getvalueat(0, lvalue_t(&answer, tid_bool1), true));
        EXPECT_FALSE(answer);
    });
}

TEST(LineApplication, DevicesAndExecute)
{
    asthread([] {
        noteapp_t bare;
        EXPECT_FALSE(bare.execute());
        EXPECT_FALSE(bare.step(true));
        EXPECT_FALSE(bare.loopuntil(1, 1));
        // The argument tells whether a missing device is acceptable: true gives nullptr, false
        // raises. getdevptr and getdevhdl raise different codes, nilhandle and handlecheck.
        EXPECT_EQ(bare.getdevptr(true), nullptr);
        EXPECT_EQ(codeof([&] { bare.getdevptr(false); }), err::nilhandle);
        EXPECT_EQ(codeof([&] { bare.getdevhdl(false); }), err::handlecheck);

        noteapp_t app(newdevice());
        ASSERT_TRUE(app.execute());
        EXPECT_EQ(app.ends, 1) << "one pass with the default endexec";
        // Whether the started device's first event arrives in time for the single pass depends on
        // the threads. Either it is dispatched and noted or the pass idles, so the sum is 1 in
        // both cases.
        EXPECT_EQ(app.idles + int(app.notes.size()), 1) << "the pass dispatched or idled once";
        EXPECT_TRUE(app.getdevptr(false)->hasstarted()) << "execute starts the device";
        // A started device cannot be exchanged, so the stop and the join further down have to come
        // before the next setdevice.
        EXPECT_EQ(codeof([&] { app.setdevice(newdevice()); }), err::already);
        const linedev_t* running = app.getdevhdl(false);

        // The copy is compared by its device: equal to the application it shares one with, and
        // greater than one that holds none.
        const noteapp_t copy(app);
        EXPECT_EQ(copy.getdevhdl(false), running) << "a copy shares the device";
        EXPECT_TRUE(copy.comparewith(app).eq());
        EXPECT_TRUE(copy.comparewith(bare).gt()) << "nil orders first";
        ASSERT_TRUE(app.getdevptr(false)->control(ctl_stop, false));
        ASSERT_TRUE(app.getdevptr(false)->join());
        app.setdevice(newdevice());
        EXPECT_NE(app.getdevhdl(false), running) << "a stopped device can be replaced";
    });
}

// Seconds of CPU used by the calling thread alone. Time spent asleep and the work of other threads
// do not count, so a waiting loop hardly moves it. With tv_sec 1 and tv_nsec 500000000 the result
// is 1.5.
double threadcpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

TEST(LineApplication, AnIdleLoopWaitsInsteadOfSpinning)
{
    asthread([] {
        noteapp_t app(newdevice());
        const double before = threadcpu();
        // The test posts nothing, so no event can match and the loop has to run its full two
        // seconds.
        EXPECT_FALSE(app.loopuntil(1, 1, period_t(2, iv_second)));
        const double used = threadcpu() - before;
        EXPECT_LT(used, 0.2) << "seconds of CPU over a 2-second idle loop";
        EXPECT_GT(app.idles, 0);
        // Fewer than 200 steps in 2000 ms means more than 10 ms for each step on average. The
        // check above it, that at least one step idled, keeps a loop that never reaches doidle
        // from passing.
        EXPECT_LT(app.idles, 200) << "each idle step waits";
    });
}

} // namespace
} // namespace brm
