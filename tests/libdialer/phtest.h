// What the phone line controller's tests share: a controller that notes
// what it is handed, a modem whose probe fails, the owner's event loop with
// a deadline, and a fixture with simulated modems, a home folder whose
// settings name the recordings folder, and the controller's waits shortened.
#pragma once

#include "brumel/tel/ctimod.h"
#include "libdialer/pholin.h"
#include "libdirdb/dbacfg.h"
#include "support/common.h"
#include "support/diskfile.h"
#include "support/phoneline.h"
#include "support/plaintext.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <type_traits>
#include <string>
#include <vector>

namespace brm {

constexpr typeid_t tid_noprobe = typeid_t(3461);

// A voice modem that starts like any other but whose probe finds nothing.
class noprobe_t : public vmodem_t {
public:
    static constexpr typeid_t getdt() { return tid_noprobe; }
    typeid_t getvt() const override { return tid_noprobe; }
    operator lvalue_t() override { return lvalue_t(this, tid_noprobe); }
    operator rvalue_t() const override { return rvalue_t(this, tid_noprobe); }

    noprobe_t() = default;
    noprobe_t(xword_t stacksize, xword_t devno) : vmodem_t(stacksize, devno) {}
    noprobe_t(const noprobe_t& other) = default;
    noprobe_t& operator=(const noprobe_t& other) = default;
    ~noprobe_t() noexcept(false) override = default;

    static const noprobe_t& sample()
    {
        static const noprobe_t s;
        return s;
    }
    static bool memsetable() { return false; }
    static bool comparable() { return true; }
    static bool serializable() { return false; }
    static bias_t compare(const noprobe_t& a, const noprobe_t& b) { return a.comparewith(b); }
    bool serialize(packetbuf_t&, bool) const { return false; }
    bool deserialize(const packetbuf_t&, xword_t&) { return false; }

    bool probe(linedev_p&) const override { return false; }
};

class noprobe_p;

template <>
struct tplrow<tid_noprobe> {
    using value_t = noprobe_t;
    using handle_t = noprobe_p;
    static constexpr typeid_t hid = typeid_t(tid_noprobe + tid_apphandleshift);
    static constexpr const char* name = "noprobe_t";
    static constexpr const char* hname = "noprobe_p";
    static constexpr typeid_t base = tid_vmodem;
};

class noprobe_p : public typed_p<tid_noprobe> {
public:
    using typed_p::typed_p;
    using typed_p::operator=;
};

} // namespace brm

namespace dialer {

using brm::lineevent_t;
using brm::plain;
using brm::text;

// A controller that notes the identification items of the pings answered,
// and whose scan finds modems without pauses, one with a failing probe on
// the numbers asked.
class testline_t : public pholin_t {
public:
    using pholin_t::getflags;
    using pholin_t::getrelaymask;
    using pholin_t::onrbga;
    using pholin_t::devicectl;

    bool onmsgpingok(lineevent_t& e) override
    {
        xword_t item = 0;
        if (!e.payload.isempty())
            item = *static_cast<const xword_t*>(e.payload.getvalueat(0).getas(brm::tid_xword));
        pings.push_back(item);
        return pholin_t::onmsgpingok(e);
    }

    // Each command outcome handed on: its code, state and number.
    struct outcome_s {
        brm::lineop_t code;
        brm::lcmdstate_t state;
        brm::ucard_t cmdno;
        brm::variant_t values;
    };
    bool onmsgcmd(brm::lcmdstate_t state, lineevent_t& e) override
    {
        if (e.command.cmdno > getresetcmdno())
            outcomes.push_back({e.command.code, state, e.command.cmdno, e.payload});
        return pholin_t::onmsgcmd(state, e);
    }
    // The outcome of the last command of that code in that state, if any.
    const outcome_s* outcome(brm::lineop_t code, brm::lcmdstate_t state) const
    {
        for (auto it = outcomes.rbegin(); it != outcomes.rend(); ++it)
            if (it->code == code && it->state == state)
                return &*it;
        return nullptr;
    }

    bool ondevevent(lineevent_t& e) override
    {
        devevents.push_back(e.code);
        return pholin_t::ondevevent(e);
    }

    // Shortens the device's pause after each command and its wait for the
    // answer to its dialling question, and waits until it has taken both.
    // The wait runs to the second command's end, which the device posts
    // after its success: a test that then counts outcomes must not see it.
    bool quicken()
    {
        brm::ucard_t a = 0, b = 0;
        brm::linedev_t* dev = getdevptr(false);
        const auto seen = [&](brm::lcmdstate_t state) {
            return std::any_of(outcomes.begin(), outcomes.end(),
                               [&](const outcome_s& o) { return o.cmdno == b && o.state == state; });
        };
        return dev->resetperiod(brm::lpd_cmdpause, 0, brm::lvalue_t(&a, brm::tid_ucard)) &&
               dev->resetperiod(brm::lpd_hintwait, 2000, brm::lvalue_t(&b, brm::tid_ucard)) &&
               pump([&] { return seen(brm::lcs_end); }, 5000) && seen(brm::lcs_success);
    }

    brm::linedev_p newdevice(xword_t devno) const override
    {
        static brm::typed_tt<brm::tid_noprobe> descriptor;
        if (noprobe.count(devno))
            return brm::linedev_p(brm::noprobe_p(brm::noprobe_t(brm::quick_t<brm::noprobe_t>(devno)), true));
        return brm::linedev_p(brm::vmodem_p(brm::vmodem_t(brm::quick_t<brm::vmodem_t>(devno)), true));
    }

    // Takes the device's events until pred holds; false at the deadline of
    // ms. pred may watch the simulator or a file, which post no event, so
    // each wait for an event is cut to a short slice.
    bool pump(const std::function<bool()>& pred, unsigned ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!pred()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            brm::linedev_t* dev = getdevptr(true);
            if (left <= 0 || !dev)
                return false;
            if (dev->awaitevent(brm::ms(double(std::min<long long>(left, 20)))))
                onestep(false);
        }
        return true;
    }

    std::vector<xword_t> pings;
    std::vector<outcome_s> outcomes;
    std::vector<xword_t> devevents;
    std::set<xword_t> noprobe;
};

// Play parameters: the sound, codec 0 at 8000, no silence detection, the
// repeat count.
inline brm::variant_t playparams(const std::string& sound, xword_t repeats)
{
    brm::variant_t v;
    v.appendval(brm::buffer_t(sound.data(), xword_t(sound.size())));
    for (xword_t w : {xword_t(0), xword_t(8000), xword_t(0), xword_t(0), xword_t(0), xword_t(0), repeats})
        v.appendval(brm::rvalue_t(&w, brm::tid_xword));
    return v;
}

// Two demo numbers, (416) 555-0001 and (416) 555-0002.
inline brm::vector_t demonumbers()
{
    brm::vector_t demo(0, 1, brm::tid_string);
    demo.geteltref(0).copyrvalue(text("(416) 555-0001"));
    demo.geteltref(1).copyrvalue(text("(416) 555-0002"));
    return demo;
}

// How many times piece stands in text, without overlaps.
inline size_t count(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++n;
    return n;
}

// A form of settings fields, each "name=value" or a bare name.
inline brm::cgienv_t settingsform(std::initializer_list<std::pair<const char*, const char*>> fields)
{
    brm::cgienv_t form;
    for (const auto& [name, value] : fields)
        form.includepair(text(name), text(value));
    return form;
}

// Ports 0 to 3 as the test asks, drive C: and a home folder whose settings
// name the recordings folder "sounds" in it and a web server elsewhere (so
// the daily log is written). The library runs on a framework thread.
class PhoneLineTest : public brm::DiskFileTest {
protected:
    void SetUp() override
    {
        brm::DiskFileTest::SetUp();
        dir.mkdir("sounds");
        dir.write("tolvane.cfg", "section main\r\n{\r\n   entry path\r\n   {\r\n      base=&sounds=C:" + dir.at("sounds") +
                                     "\r\n   }\r\n   entry http\r\n   {\r\n      host=example.invalid&port=80\r\n   }\r\n}\r\n");
        brm::asthread([&] { dirdb::sethomehook(brm::path_t(text("C:" + dir.root()), true)); });
        pholin_t::setwaits(10, 10);
    }
    void TearDown() override
    {
        pholin_t::setwaits(pholin_t::readywait, pholin_t::bcastwait);
        brm::asthread([] { dirdb::initglobals(); });
        brm::DiskFileTest::TearDown();
    }

    // Runs f on a framework thread with a controller of class L scanned on
    // the modem of port 0 with the form, (613, 234) its local calling area,
    // and its modem quickened.
    template <class L = testline_t>
    void withline(const brm::cgienv_t& form,
                  const std::type_identity_t<std::function<void(L&, brm::modemsim_t&)>>& f)
    {
        brm::phonelines_t lines({0});
        ASSERT_TRUE(lines.ok());
        brm::asthread([&] {
            L lin;
            dirdb::lcadata_t lca;
            const xword_t one = 1;
            lca.lcamap = brm::map_t(brm::so_ascending, brm::sq_single, 7);
            lca.lcamap.insert(brm::rvalue_t(brm::strstr_t(text("613"), text("234"))),
                              brm::rvalue_t(&one, brm::tid_xword), false);
            lin.setdevinfo(4, brm::vector_t());
            lin.setenv(lca, form, true);
            ASSERT_TRUE(lin.hassupdev());
            ASSERT_TRUE(lin.quicken());
            lin.outcomes.clear();
            f(lin, lines.sim(0));
            lin.powerdown();
        });
    }

    // A controller scanned with devcount devices and the form.
    static void scan(testline_t& lin, xword_t devcount, const brm::cgienv_t& form = brm::cgienv_t(), bool doscan = true)
    {
        lin.setdevinfo(devcount, brm::vector_t());
        lin.setenv(dirdb::lcadata_t(), form, doscan);
    }
};

} // namespace dialer
