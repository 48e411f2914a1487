// Tests of the rdb test server, called over loopback with a plain
// remote-call client from framework threads: every served operation gives
// what a local engine gives on the same listings; the served folder's
// sizes, blocks and name refusals; enquiries; arguments of another shape
// refused and logged; the phrase; and each fault mode as a client sees it.
#include "support/rdbserver.h"

#include "lstwks.h"

#include "brumel/io/adtcfg.h"
#include "brumel/text/adtsid.h"
#include "brumel/sync/adtskt.h"
#include "brumel/core/adttim.h"
#include "libdirdb/dbacfg.h"
#include "libdirdb/dbawrp.h"
#include "support/common.h"
#include "support/peerproc.h"
#include "support/sitedepot.h"
#include "support/tempdir.h"
#include "support/threads.h"
#include "support/webpeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace dirdb::rdbtest {

namespace {

using brm::bytes_t;
using brm::lvalue_t;
using brm::rvalue_t;
using brm::text;
using brm::union_t;
using brm::variant_t;

// The listings every server of these tests serves.
constexpr uint64_t seed = 4711;
constexpr uint32_t listings = 60;

bytes_t wire(const union_t& u)
{
    brm::packetbuf_t pb;
    pb.setorder(brm::bo_big);
    u.serialize(pb, false);
    return brm::bytesof(pb);
}

union_t xwordu(xword_t v) { return union_t(rvalue_t(&v, brm::tid_xword)); }
union_t stringu(const std::string& s) { return union_t(rvalue_t(text(s))); }

// A variant of the items given, in order.
variant_t items(std::initializer_list<union_t> list)
{
    variant_t v;
    for (const union_t& u : list)
        v.appenditem(u);
    return v;
}

union_t variantu(const variant_t& v) { return union_t(rvalue_t(v)); }
// A union element: a union holding the value.
union_t keyu(const union_t& held) { return union_t(rvalue_t(held)); }

variant_t joined(const variant_t& a, const variant_t& b)
{
    variant_t v = a;
    v.append(b);
    return v;
}

// A client on the server's port, calling on a framework thread.
class caller_t {
public:
    caller_t(const std::string& port, const std::string& phrase)
    {
        const brm::address_t to(text("rdb"), text("127.0.0.1"), brm::xword_t(std::stoul(port)), brm::as_ipv4, 0);
        cli = std::make_unique<brm::rpccli_t>(
            brm::stream_p(brm::stream_t(brm::terminal_p(brm::csockterm_t(to, brm::st_stream), true), 0), true),
            text(phrase));
        cli->setrtimeo(brm::ms(10000));
        brm::asthread([&] { connected = cli->connect(); });
    }
    ~caller_t()
    {
        brm::asthread([&] { cli->disconnect(); });
    }

    bool call(xword_t op, const union_t& argument, union_t& result)
    {
        bool ok = false;
        brm::asthread([&] { ok = cli->doexecute(op, argument, result); });
        return ok;
    }

    std::unique_ptr<brm::rpccli_t> cli;
    bool connected = false;
};

// A data folder whose listings are one family written afresh, a server on
// it, and the family's names.
class RdbServerSite : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lstgen::parsefamily("on/toronto/416/bus", family));
        ASSERT_TRUE(lstgen::writefamily(brm::path_t(text("C:" + dir.at("wks")), true), family, seed, listings,
                                        lstgen::options_t()));
        lstgen::rowsource_t rows(family, seed);
        for (uint32_t i = 0; i < listings; ++i)
            made.push_back(rows.next());
        listid = listid_t(text(family.province), text(family.community), text(family.npa), text(family.category));
        data = dsetname_t(listid, text("veskdb"), text(family.tablebase() + "data"));
        names = dsetname_t(listid, text("veskdb"), text(family.tablebase() + "name"));
        // The engines' site archives go to a home folder of the test's.
        dir.mkdir("home");
        brm::asthread([&] {
            initglobals();
            sethomehook(brm::path_t(text("C:" + dir.at("home")), true));
        });
    }
    void TearDown() override
    {
        server.reset();
        brm::asthread([] { initglobals(); });
    }

    rdbsetup_t setup() const
    {
        rdbsetup_t s;
        s.listings = dir.at("wks");
        return s;
    }
    void startwith(const rdbsetup_t& s)
    {
        ASSERT_TRUE(writesetup(dir.at("srv"), s));
        server = std::make_unique<rdbserver_t>(dir.at("srv"));
        ASSERT_TRUE(server->start());
    }
    std::unique_ptr<caller_t> caller(const std::string& phrase = rdbstdphrase)
    {
        auto c = std::make_unique<caller_t>(server->port(), phrase);
        EXPECT_TRUE(c->connected);
        return c;
    }
    // f on a powered-up engine of the same listings, run before the
    // server opens them (the engine opens a workspace exclusively).
    void onlocal(const std::function<void(dbadbs_t&)>& f)
    {
        ASSERT_TRUE(writesetup(dir.at("srv"), setup()));
        brm::asthread([&] {
            ASSERT_TRUE(makeserversite());
            brm::config_t cfg;
            cfg.reset();
            ASSERT_TRUE(cfg.loadfrom(brm::file_t(brm::path_t(text("C:" + dir.at("srv")), true), text("rdbserver.cfg"))));
            dbadbs_t e;
            ASSERT_TRUE(e.powerup(cfg));
            f(e);
            e.shutdown();
        });
    }

    brm::tempdir_t dir;
    lstgen::family_t family;
    std::vector<lstgen::listing_t> made;
    listid_t listid;
    dsetname_t data;
    dsetname_t names;
    std::unique_ptr<rdbserver_t> server;
};

// ------------------------------------------------------------ the answers

class RdbServerAnswers : public RdbServerSite {};

// Each operation of the engine, its argument and the local engine's answer
// in the reply's form: the server's reply is the same, byte for byte.
TEST_F(RdbServerAnswers, EngineOperationsAnswerAsTheLocalEngine)
{
    struct case_t {
        const char* what;
        xword_t op;
        union_t argument;
        union_t expected;
    };
    std::vector<case_t> cases;
    const lstgen::listing_t& some = made[7];
    const union_t somekey = stringu(some.key());
    const union_t prefix = stringu(some.fields[lstgen::f_name].substr(0, 2));
    const variant_t dsetitems = rdbwire_t::wrap2(data);
    onlocal([&](dbadbs_t& e) {
        const auto pairu = [](const rvalue_t& a, const rvalue_t& b) { return variantu(items({union_t(a), union_t(b)})); };
        xword_t count = 0;
        ASSERT_TRUE(e.keycount(data, count));
        EXPECT_EQ(count, listings);
        cases.push_back({"listing date", 1, variantu(rdbwire_t::wrap1(listid)), union_t(rvalue_t(e.getlistingdate(listid)))});
        cases.push_back({"listings of the family", 2, variantu(dsetitems), xwordu(count)});
        cases.push_back({"key count", 4, variantu(dsetitems), xwordu(count)});
        union_t first;
        const brm::pospos_t firstat = e.keymin(data, first);
        ASSERT_TRUE(firstat.isnotnil());
        cases.push_back({"first key", 5, variantu(dsetitems), pairu(rvalue_t(first), rvalue_t(firstat))});
        union_t next;
        const brm::pospos_t nextat = e.keysucc(data, somekey.getvalue(), next);
        ASSERT_TRUE(nextat.isnotnil());
        cases.push_back({"next key", 6, variantu(joined(items({keyu(somekey)}), dsetitems)),
                         pairu(rvalue_t(next), rvalue_t(nextat))});
        union_t found;
        const brm::pospos_t foundat = e.searchmin(data, prefix.getvalue(), found);
        ASSERT_TRUE(foundat.isnotnil());
        cases.push_back({"search from a prefix", 9, variantu(joined(items({keyu(prefix)}), dsetitems)),
                         pairu(rvalue_t(found), rvalue_t(foundat))});
        variant_t values;
        const bool had = e.dnldata(data, somekey.getvalue(), 1, values);
        ASSERT_TRUE(had);
        cases.push_back({"data of a key", 7, variantu(joined(items({keyu(somekey), xwordu(1)}), dsetitems)),
                         pairu(rvalue_t(values), rvalue_t(&had, brm::tid_bool1))});
        const union_t ikey = stringu(some.fields[lstgen::f_name]);
        union_t value;
        const bool indexed = e.findindex(data, somekey.getvalue(), names, ikey.getvalue(), value);
        ASSERT_TRUE(indexed);
        cases.push_back({"index lookup",
                         8,
                         variantu(items({keyu(ikey), keyu(somekey), variantu(dsetitems), variantu(rdbwire_t::wrap2(names))})),
                         pairu(rvalue_t(value), rvalue_t(&indexed, brm::tid_bool1))});
    });
    startwith(setup());
    auto c = caller();
    for (const case_t& k : cases) {
        union_t result;
        ASSERT_TRUE(c->call(k.op, k.argument, result)) << k.what;
        EXPECT_EQ(wire(result), wire(k.expected)) << k.what;
    }
    const std::vector<rdbcall_t> log = server->calls();
    ASSERT_EQ(log.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(log[i].op, cases[i].op);
        EXPECT_TRUE(log[i].ok) << cases[i].what;
        EXPECT_EQ(wire(log[i].argument), wire(cases[i].argument)) << cases[i].what;
    }
    EXPECT_EQ(log[7].shape, "60[59(68),59(68),60[68,68,68,68,68,68],60[68,68,68,68,68,68]]");
}

// A family that is not there counts as a failure, and a walk past the
// last key gives a nil position with status ok, as the engine answers.
TEST_F(RdbServerAnswers, MissingFamilyFailsAndTheLastKeyHasNoSuccessor)
{
    std::string last;
    for (const lstgen::listing_t& l : made)
        last = std::max(last, l.key());
    startwith(setup());
    auto c = caller();
    dsetname_t none = data;
    none.listid.npa = text("999");
    union_t result;
    EXPECT_FALSE(c->call(4, variantu(rdbwire_t::wrap2(none)), result));
    ASSERT_TRUE(c->call(6, variantu(joined(items({keyu(stringu(last))}), rdbwire_t::wrap2(data))), result));
    variant_t reply;
    ASSERT_TRUE(result.getvalue(lvalue_t(reply), true));
    ASSERT_EQ(reply.getcount(), 2u);
    brm::pospos_t at;
    ASSERT_TRUE(reply.getvalueat(1, lvalue_t(at), true));
    EXPECT_TRUE(at.isnil());
}

// The version is the configured text, "2007Q1F" when none is configured.
TEST_F(RdbServerAnswers, VersionIsTheConfiguredText)
{
    for (const char* version : {"", "2031Q4X"}) {
        rdbsetup_t s = setup();
        if (*version)
            s.version = version;
        startwith(s);
        auto c = caller();
        union_t result;
        ASSERT_TRUE(c->call(10, union_t(rvalue_t(brm::strstr_t(text("install"), text("2007Q1F")))), result));
        brm::string_t answer;
        ASSERT_TRUE(result.getvalue(lvalue_t(answer), true));
        EXPECT_EQ(brm::plain(answer), *version ? version : rdbstdversion);
        c.reset();
        server.reset();
    }
}

// ------------------------------------------------------ the served folder

class RdbServerFiles : public RdbServerSite {
protected:
    void SetUp() override
    {
        RdbServerSite::SetUp();
        startwith(setup());
        for (size_t i = 0; i < 100000; ++i)
            content += char((i * 7 + i / 251) & 0xFF);
        dir.write("srv/files/big.bin", content);
        dir.write("srv/secret.txt", "outside");
        c = caller();
    }
    void TearDown() override
    {
        c.reset();
        RdbServerSite::TearDown();
    }
    static union_t blockarg(const std::string& name, xword_t block, xword_t size)
    {
        return union_t(rvalue_t(brm::triple_t(rvalue_t(brm::strid_t(text(name), 0)), rvalue_t(&block, brm::tid_xword),
                                              rvalue_t(&size, brm::tid_xword))));
    }

    std::string content;
    std::unique_ptr<caller_t> c;
};

// Blocks 0 to 6 at 16,384 are the file's bytes, the last one shorter; the
// block after it is empty; the size is the file's.
TEST_F(RdbServerFiles, BlocksCoverTheFile)
{
    union_t result;
    ASSERT_TRUE(c->call(18, union_t(rvalue_t(brm::strid_t(text("big.bin"), 0))), result));
    brm::ucard_t size = 0;
    ASSERT_TRUE(result.getvalue(lvalue_t(size), true));
    EXPECT_EQ(size, 100000u);
    std::string joinedbytes;
    for (xword_t b = 0; b < 8; ++b) {
        ASSERT_TRUE(c->call(19, blockarg("big.bin", b, 16384), result)) << b;
        brm::buffer_t buf;
        ASSERT_TRUE(result.getvalue(lvalue_t(buf), true)) << b;
        const size_t expected = b < 6 ? 16384 : b == 6 ? 100000 - 6 * 16384 : 0;
        EXPECT_EQ(buf.getsize(), expected) << b;
        const bytes_t got = brm::bytesof(buf);
        joinedbytes.append(got.begin(), got.end());
    }
    EXPECT_EQ(joinedbytes, content);
    // The offset is worked out in 64 bits: block 0x10000 of 1 MiB lies at
    // 64 GiB, far past the end, not at a wrapped offset inside the file.
    ASSERT_TRUE(c->call(19, blockarg("big.bin", 0x10000, rdbblockcap), result));
    brm::buffer_t far;
    ASSERT_TRUE(result.getvalue(lvalue_t(far), true));
    EXPECT_EQ(far.getsize(), 0u);
}

// A name that is not one component of the served folder, a missing file
// and a block size of 0 or above 1 MiB are refused.
TEST_F(RdbServerFiles, NamesAndSizesOutsideTheRulesAreRefused)
{
    dir.mkdir("srv/files/sub");
    const std::string nul("a\0b", 3);
    for (const std::string& name : {std::string("../x"), std::string("a/b"), std::string(""), std::string(".."),
                                    std::string("."), std::string("..\\secret.txt"), std::string("../secret.txt"), nul,
                                    std::string("missing"), std::string("sub")}) {
        union_t result;
        EXPECT_FALSE(c->call(18, union_t(rvalue_t(brm::strid_t(text(name), 0))), result)) << name;
        EXPECT_FALSE(c->call(19, blockarg(name, 0, 16), result)) << name;
    }
    union_t result;
    EXPECT_FALSE(c->call(19, blockarg("big.bin", 0, 0), result));
    EXPECT_FALSE(c->call(19, blockarg("big.bin", 0, rdbblockcap + 1), result));
    EXPECT_TRUE(c->call(19, blockarg("big.bin", 0, rdbblockcap), result));
}

// ------------------------------------------------------------- enquiries

class RdbServerEnquiries : public RdbServerSite {};

// An enquiry is one escaped line of the enquiry file and answers the fixed
// text; one that would take the file past its cap is refused and not
// written.
TEST_F(RdbServerEnquiries, AppendsEscapedLinesUpToTheCap)
{
    const std::string first = "id1\tAnn Lee\t4165550101\ta@b.ca\tHi\\u{9}there\t\n";
    const std::string second = "id1\tAnn Lee\t4165550101\ta@b.ca\tHi\\u{9}there\tline\\u{d}\\u{a}break\\u{5c}\n";
    rdbsetup_t s = setup();
    // Room for the two enquiries exactly.
    s.enquirycap = xword_t(first.size() + second.size());
    startwith(s);
    auto c = caller();
    const auto enquiry = [](const std::string& comment) {
        return variantu(items({stringu("id1"), stringu("Ann Lee"), stringu("4165550101"), stringu("a@b.ca"),
                               stringu("Hi\tthere"), stringu(comment)}));
    };
    union_t result;
    ASSERT_TRUE(c->call(21, enquiry(""), result));
    brm::string_t answer;
    ASSERT_TRUE(result.getvalue(lvalue_t(answer), true));
    EXPECT_EQ(brm::plain(answer), rdbenquiryreply);
    ASSERT_TRUE(c->call(21, enquiry("line\r\nbreak\\"), result));
    EXPECT_EQ(dir.read("srv/enquiries.txt"), first + second);
    EXPECT_FALSE(c->call(21, enquiry("one too many"), result));
    EXPECT_EQ(dir.read("srv/enquiries.txt"), first + second);
}

// ------------------------------------------------------------- refusals

class RdbServerShapes : public RdbServerSite {};

// Every argument not of its operation's shape, and every operation not
// served, answers status failed; the log holds each with its shape.
TEST_F(RdbServerShapes, ArgumentsOfAnotherShapeAreRefused)
{
    startwith(setup());
    auto c = caller();
    const variant_t dset = rdbwire_t::wrap2(data);
    variant_t five = dset;
    five.removetail(1);
    variant_t numbered = dset;
    numbered.setitemat(3, xwordu(416), false);
    const union_t key = keyu(stringu(made[0].key()));
    const brm::int4_t four = 1;
    const xword_t one = 1;
    const bool yes = true;
    struct case_t {
        const char* what;
        xword_t op;
        union_t argument;
        std::string shape;
    };
    const std::vector<case_t> cases = {
        {"date: six strings", 1, variantu(dset), "60[68,68,68,68,68,68]"},
        {"count: five strings", 4, variantu(five), "60[68,68,68,68,68]"},
        {"count: a number among the strings", 4, variantu(numbered), "60[68,68,68,9,68,68]"},
        {"count: no variant", 4, stringu("x"), "68"},
        {"count: nothing", 2, union_t(), "0"},
        {"first key: seven elements", 5, variantu(joined(items({key}), dset)), "60[59(68),68,68,68,68,68,68]"},
        {"next key: the key not in a union", 6, variantu(joined(items({stringu("k")}), dset)),
         "60[68,68,68,68,68,68,68]"},
        {"next key: an empty union", 6, variantu(joined(items({keyu(union_t())}), dset)), "60[59(0),68,68,68,68,68,68]"},
        {"search: six elements", 9, variantu(joined(items({key}), five)), "60[59(68),68,68,68,68,68]"},
        {"data: the count an int4_t", 7,
         variantu(joined(items({key, union_t(rvalue_t(&four, brm::tid_int4))}), dset)),
         "60[59(68),4,68,68,68,68,68,68]"},
        {"index: an inner variant of five", 8, variantu(items({key, key, variantu(dset), variantu(five)})),
         "60[59(68),59(68),60[68,68,68,68,68,68],60[68,68,68,68,68]]"},
        {"index: the sets flattened", 8, variantu(joined(items({key, key}), dset)), "60[59(68),59(68),68,68,68,68,68,68]"},
        {"version: a string", 10, stringu("2007Q1F"), "68"},
        {"size: a string", 18, stringu("big.bin"), "68"},
        {"block: a pair of numbers", 19, variantu(items({xwordu(0), xwordu(16)})), "60[9,9]"},
        {"block: the size an int4_t", 19,
         union_t(rvalue_t(brm::triple_t(rvalue_t(brm::strid_t(text("f"), 0)), rvalue_t(&one, brm::tid_xword),
                                        rvalue_t(&four, brm::tid_int4)))),
         std::to_string(int(brm::tid_triple))},
        {"enquiry: five strings", 21, variantu(five), "60[68,68,68,68,68]"},
        {"enquiry: a number", 21, variantu(numbered), "60[68,68,68,9,68,68]"},
        {"synch: four elements", 16,
         variantu(items({xwordu(0), union_t(rvalue_t(brm::strstr_t(text("ann"), text("g1")))),
                         union_t(rvalue_t(brm::strid_t(text(""), 0))), variantu(five)})),
         "60[9,176,175,60[68,68,68,68,68]]"},
        {"synch: the role a string", 16,
         variantu(items({stringu("0"), union_t(rvalue_t(brm::strstr_t(text("ann"), text("g1")))),
                         union_t(rvalue_t(brm::strid_t(text(""), 0))), variantu(five), variantu(five)})),
         "60[68,176,175,60[68,68,68,68,68],60[68,68,68,68,68]]"},
        {"status: the key not in a union", 17,
         variantu(items({union_t(rvalue_t(brm::strstr_t(text("g1"), text("")))), stringu("k"), union_t(rvalue_t(&yes, brm::tid_bool1)),
                         union_t(rvalue_t(&yes, brm::tid_bool1))})),
         "60[176,68,1,1]"},
        {"an operation not served", 3, variantu(dset), "60[68,68,68,68,68,68]"},
        {"another not served", 20, variantu(dset), "60[68,68,68,68,68,68]"},
        {"past the last", 22, variantu(dset), "60[68,68,68,68,68,68]"},
    };
    for (const case_t& k : cases) {
        union_t result;
        EXPECT_FALSE(c->call(k.op, k.argument, result)) << k.what;
    }
    const std::vector<rdbcall_t> log = server->calls();
    ASSERT_EQ(log.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(log[i].op, cases[i].op) << cases[i].what;
        EXPECT_FALSE(log[i].ok) << cases[i].what;
        EXPECT_EQ(log[i].shape, cases[i].shape) << cases[i].what;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.at("srv/enquiries.txt")));
}

// The connection is keyed with the configured phrase, "tiber@vosk" when
// none is configured; an empty phrase serves plain connections; a client
// with another phrase gets no answer.
TEST_F(RdbServerShapes, PhraseKeysTheConnection)
{
    struct case_t {
        std::optional<std::string> configured;
        std::string client;
        bool answers;
    };
    const case_t cases[] = {
        {std::nullopt, "tiber@vosk", true},
        {std::nullopt, "", false},
        {std::string(""), "", true},
        {std::string(""), "tiber@vosk", false},
        {std::string("open sesame"), "open sesame", true},
        {std::string("open sesame"), "tiber@vosk", false},
    };
    for (const case_t& k : cases) {
        SCOPED_TRACE(k.configured.value_or("(default)") + " / " + k.client);
        rdbsetup_t s = setup();
        s.phrase = k.configured;
        startwith(s);
        caller_t c(server->port(), k.client);
        ASSERT_TRUE(c.connected);
        c.cli->setrtimeo(brm::ms(k.answers ? 10000 : 300));
        union_t result;
        EXPECT_EQ(c.call(10, union_t(rvalue_t(brm::strstr_t(text("i"), text("2007Q1F")))), result), k.answers);
        server.reset();
    }
}

// ----------------------------------------------------------- exclusion lists

// The server's engine keeps its exclusion lists under the environment
// folder of the settings, here "tolvane" in a home folder of the test's.
class RdbServerSynch : public RdbServerSite {
protected:
    void SetUp() override
    {
        RdbServerSite::SetUp();
        dir.write("home/tolvane.cfg", "section main\r\n{\r\n   entry path\r\n   {\r\n      base=\r\n   }\r\n}\r\n");
        brm::asthread([&] {
            initglobals();
            sethomehook(brm::path_t(text("C:" + dir.at("home")), true));
        });
        rdbsetup_t s = setup();
        s.roles = {{"ann", dbadbs_t::role_member}, {"gus", dbadbs_t::role_grpadmin}};
        startwith(s);
        c = caller();
    }
    void TearDown() override
    {
        c.reset();
        RdbServerSite::TearDown();
    }
    static union_t syncharg(xword_t role, const std::string& user, const variant_t& nis, const variant_t& dnc)
    {
        return variantu(items({xwordu(role), union_t(rvalue_t(brm::strstr_t(text(user), text("g1")))),
                               union_t(rvalue_t(brm::strid_t(text(""), 0))), variantu(nis), variantu(dnc)}));
    }
    // The files under the environment folder.
    std::vector<std::string> envfiles() const
    {
        std::vector<std::string> out;
        for (const std::string& e : dir.tree("home"))
            if (e.rfind("tolvane/", 0) == 0 && e.back() != '/')
                out.push_back(e);
        return out;
    }

    std::unique_ptr<caller_t> c;
};

// A claim above the user's configured role is false, hands both lists back
// as they came and writes nothing; the same upload at the user's own role
// (a user not listed being a member) changes the lists.
TEST_F(RdbServerSynch, ClaimAboveTheConfiguredRoleIsFalse)
{
    const variant_t nis = items({stringu("A#4165550101"), stringu("x")});
    const variant_t dnc = items({stringu("B#4165550102"), stringu("y")});
    struct case_t {
        xword_t role;
        const char* user;
        bool ok;
    };
    const case_t cases[] = {
        {dbadbs_t::role_sysadmin, "ann", false},
        {dbadbs_t::role_grpadmin, "ann", false},
        {dbadbs_t::role_sysadmin, "gus", false},
        {dbadbs_t::role_grpadmin, "zed", false},
        {dbadbs_t::role_member, "ann", true},
        {dbadbs_t::role_member, "zed", true},
    };
    for (const case_t& k : cases) {
        SCOPED_TRACE(std::string(k.user) + " claims " + std::to_string(k.role));
        const std::vector<std::string> before = envfiles();
        union_t result;
        ASSERT_TRUE(c->call(16, syncharg(k.role, k.user, nis, dnc), result));
        variant_t reply;
        ASSERT_TRUE(result.getvalue(lvalue_t(reply), true));
        ASSERT_EQ(reply.getcount(), 3u);
        bool ok = !k.ok;
        ASSERT_TRUE(reply.getvalueat(2, lvalue_t(&ok, brm::tid_bool1), true));
        EXPECT_EQ(ok, k.ok);
        variant_t first, second;
        ASSERT_TRUE(reply.getvalueat(0, lvalue_t(first), true));
        ASSERT_TRUE(reply.getvalueat(1, lvalue_t(second), true));
        // An upload taken empties the list it took.
        EXPECT_EQ(first.getcount(), k.ok ? 0u : 2u);
        EXPECT_EQ(second.getcount(), k.ok ? 0u : 2u);
        const std::vector<std::string> after = envfiles();
        if (k.ok) {
            const std::string upload = std::string(k.user) + ".dat";
            EXPECT_EQ(std::count_if(after.begin(), after.end(),
                                    [&](const std::string& e) { return e.ends_with("/users/" + upload); }),
                      2);
        } else {
            EXPECT_EQ(after, before) << "no list changes";
        }
    }
}

// A status lookup answers the engine's flags and result: a lookup in a
// group's new list finds nothing, and a lookup without a group fails.
TEST_F(RdbServerSynch, StatusAnswersTheLookups)
{
    const auto statusarg = [](const std::string& group, bool nis, bool dnc) {
        return variantu(items({union_t(rvalue_t(brm::strstr_t(text(group), text("")))), keyu(stringu("A#1")),
                               union_t(rvalue_t(&nis, brm::tid_bool1)), union_t(rvalue_t(&dnc, brm::tid_bool1))}));
    };
    struct case_t {
        const char* group;
        bool nis, dnc;
        std::vector<bool> reply;
    };
    const case_t cases[] = {
        {"g1", false, true, {false, false, true}},
        {"g1", true, true, {false, false, true}},
        {"", false, true, {false, true, false}},
        {"", false, false, {false, false, true}},
    };
    for (const case_t& k : cases) {
        SCOPED_TRACE(std::string(k.group) + (k.nis ? " nis" : "") + (k.dnc ? " dnc" : ""));
        union_t result;
        ASSERT_TRUE(c->call(17, statusarg(k.group, k.nis, k.dnc), result));
        variant_t reply;
        ASSERT_TRUE(result.getvalue(lvalue_t(reply), true));
        ASSERT_EQ(reply.getcount(), 3u);
        std::vector<bool> got;
        for (xword_t i = 0; i < 3; ++i) {
            bool b = false;
            ASSERT_TRUE(reply.getvalueat(i, lvalue_t(&b, brm::tid_bool1), true)) << i;
            got.push_back(b);
        }
        EXPECT_EQ(got, k.reply);
    }
}

// ---------------------------------------------------------------- faults

class RdbServerFaults : public RdbServerSite {
protected:
    void SetUp() override
    {
        RdbServerSite::SetUp();
        startwith(setup());
        c = caller();
        countarg = variantu(rdbwire_t::wrap2(data));
        firstarg = countarg;
    }
    void TearDown() override
    {
        c.reset();
        RdbServerSite::TearDown();
    }
    // The key count answered plainly.
    void expectcount()
    {
        union_t result;
        ASSERT_TRUE(c->call(4, countarg, result));
        xword_t count = 0;
        EXPECT_TRUE(result.getvalue(lvalue_t(&count, brm::tid_xword), true));
        EXPECT_EQ(count, listings);
    }

    std::unique_ptr<caller_t> c;
    union_t countarg;
    union_t firstarg;
};

// Status failed, a result of another type, another type at a chosen
// element and a reply one element short, each on the next call of its
// operation only.
TEST_F(RdbServerFaults, RepliesAreSpoiledOnce)
{
    struct case_t {
        const char* what;
        rdbfault_t fault;
        xword_t op;
        bool ok;
        // The types of the reply: the result's, then a variant's elements.
        std::vector<brm::typeid_t> types;
    };
    const std::vector<case_t> cases = {
        {"failed", {rf_failed, 4, 0, 0}, 4, false, {brm::tid_none}},
        {"another type", {rf_othertype, 4, 0, 0}, 4, true, {brm::tid_int2}},
        {"another type at element 1", {rf_otherelement, 5, 1, 0}, 5, true,
         {brm::tid_variant, brm::tid_union, brm::tid_int2}},
        {"another type at element 0", {rf_otherelement, 0, 0, 0}, 5, true,
         {brm::tid_variant, brm::tid_int2, brm::tid_pospos}},
        {"one element short", {rf_shortreply, 5, 0, 0}, 5, true, {brm::tid_variant, brm::tid_union}},
    };
    for (const case_t& k : cases) {
        SCOPED_TRACE(k.what);
        server->setfault(k.fault);
        // A call of another operation leaves a fault for its own alone.
        if (k.fault.op == 5)
            expectcount();
        union_t result;
        EXPECT_EQ(c->call(k.op, k.op == 4 ? countarg : firstarg, result), k.ok);
        std::vector<brm::typeid_t> types = {result.gettypeid()};
        variant_t reply;
        if (result.getvalue(lvalue_t(reply), true))
            for (xword_t i = 0; i < reply.getcount(); ++i)
                types.push_back(reply.gettypeof(i));
        EXPECT_EQ(types, k.types);
        expectcount();
        union_t again;
        ASSERT_TRUE(c->call(5, firstarg, again));
        variant_t whole;
        ASSERT_TRUE(again.getvalue(lvalue_t(whole), true));
        EXPECT_EQ(whole.getcount(), 2u);
    }
}

// A late reply comes after the client's time-out: the call fails, the
// server logs the call once it has answered, and the next call gets its
// own reply.
TEST_F(RdbServerFaults, LateReplyMissesTheTimeout)
{
    server->setfault({rf_late, 4, 0, 3000});
    c->cli->setrtimeo(brm::ms(200));
    union_t result;
    EXPECT_FALSE(c->call(4, countarg, result));
    EXPECT_TRUE(server->calls().empty()) << "the reply is still held";
    ASSERT_TRUE(server->awaitcalls(1, 20000));
    EXPECT_TRUE(server->calls()[0].ok);
    c->cli->setrtimeo(brm::ms(10000));
    expectcount();
}

// A held reply waits for its release: the call is under way and not yet
// logged until then, and gets its whole reply after.
TEST_F(RdbServerFaults, HeldReplyWaitsForItsRelease)
{
    server->setfault({rf_hold, 4, 0, 0});
    bool ok = false;
    union_t result;
    std::thread caller([&] { ok = c->call(4, countarg, result); });
    const bool held = server->awaitheld(20000);
    EXPECT_TRUE(server->calls().empty()) << "the reply is still held";
    server->release();
    caller.join();
    ASSERT_TRUE(held);
    EXPECT_TRUE(ok);
    EXPECT_EQ(result.gettypeid(), brm::tid_xword);
    ASSERT_EQ(server->calls().size(), 1u);
    EXPECT_TRUE(server->calls()[0].ok);
    expectcount();
}

// Closing the connection answers nothing: the call fails at once, the
// client is disconnected, and a new connection is served.
TEST_F(RdbServerFaults, CloseEndsTheConnection)
{
    server->setfault({rf_close, 0, 0, 0});
    union_t result;
    EXPECT_FALSE(c->call(4, countarg, result));
    bool connected = true;
    brm::asthread([&] { connected = c->cli->isconnected(); });
    EXPECT_FALSE(connected);
    ASSERT_EQ(server->calls().size(), 1u);
    EXPECT_FALSE(server->calls()[0].ok);
    c = caller();
    expectcount();
}

// Connections that each stopped inside a packet, as many as the server
// holds beside the idle client: a new client is served within its
// deadline, and a stop ends every connection at once, the idle one among
// them, rather than after the servers' read time-out.
TEST_F(RdbServerFaults, ConnectionsStoppedInsideAPacketHoldNoClientOutNorTheStop)
{
    const int port = std::stoi(server->port());
    std::vector<std::unique_ptr<brm::rawconn_t>> stopped;
    for (xword_t k = 1; k < brm::rpcserverlimit; ++k) {
        stopped.push_back(std::make_unique<brm::rawconn_t>("127.0.0.1", port));
        ASSERT_TRUE(stopped.back()->ok() && stopped.back()->send(std::string(1, '\0'))) << k;
    }
    const auto held = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server->packetsbegun() != brm::rpcserverlimit - 1 && std::chrono::steady_clock::now() < held)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server->packetsbegun(), brm::rpcserverlimit - 1) << "the servers inside a packet";

    auto fresh = caller();
    fresh->cli->setrtimeo(brm::ms(3000));
    union_t result;
    EXPECT_TRUE(fresh->call(4, countarg, result)) << "the new client was not served within its deadline";

    std::promise<void> ended;
    std::thread stopper([&] {
        server->stop();
        ended.set_value();
    });
    EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(2)), std::future_status::ready)
        << "the stop waited on the held connections";
    stopper.join();
    for (auto& each : stopped) {
        bool closed = false;
        each->recv(2000, closed);
        EXPECT_TRUE(closed);
    }
}

// ------------------------------------------------------------ the program

// The program given the build's listings, as a manual run starts it beside
// the main program, whose engine holds them open (a workspace is opened
// exclusively): its own configuration serves them, SIGTERM ends it, and a
// new one binds the same port at once, although the connection the old one
// had was still open as it ended.
class RdbServerProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const lstgen::family_t& f : lstgen::defaultfamilies()) {
            const listid_t l(text(f.province), text(f.community), text(f.npa), text(f.category));
            datasets.emplace_back(f.wksname(), dsetname_t(l, text("veskdb"), text(f.tablebase() + "data")));
        }
        ASSERT_FALSE(datasets.empty());
        // The main program's engine on the listings, reading only (its web
        // server on this machine), each family's table opened.
        dir.mkdir("home");
        dir.mkdir("home/dbx");
        dir.write("home/tolvane.cfg", "section main\r\n{\r\n   entry path\r\n   {\r\n      dba=C:" +
                                          std::string(BRM_LISTINGS_DIR) + "&dbx=C:" + dir.at("home/dbx") +
                                          "\r\n   }\r\n   entry http\r\n   {\r\n      host=127.0.0.1&port=8080\r\n   }\r\n" +
                                          brm::siteentry("tolvane.web") + "}\r\n");
        brm::asthread([&] {
            initglobals();
            const brm::path_t home(text("C:" + dir.at("home")), true);
            sethomehook(home);
            ASSERT_TRUE(brm::makesitedepot(home, "tolvane.web", brm::path_t(home, text("site"))));
            brm::config_t cfg;
            cfg.reset();
            ASSERT_TRUE(cfg.loadfrom(brm::file_t(home, text("tolvane.cfg"))));
            ASSERT_TRUE(engine.powerup(cfg));
            ASSERT_FALSE(engine.permitwrite());
            for (const auto& [name, data] : datasets) {
                xword_t count = 0;
                EXPECT_TRUE(engine.keycount(data, count)) << name;
            }
        });
    }
    void TearDown() override
    {
        brm::asthread([&] {
            engine.shutdown();
            initglobals();
        });
    }

    // The program serving the listings on port (0: the system chooses);
    // its port once it listens, empty when it did not.
    std::string start(std::unique_ptr<brm::peerproc_t>& p, const std::string& port)
    {
        p = std::make_unique<brm::peerproc_t>(
            std::vector<std::string>{BRM_RDBSERVER_PROGRAM, dir.at("srv"), BRM_LISTINGS_DIR, port}, true);
        const std::string mark = "listening on 127.0.0.1:";
        if (!p->started() || !p->awaitoutput(mark, std::chrono::seconds(20)))
            return std::string();
        const std::string& out = p->output();
        const size_t at = out.find(mark) + mark.size();
        const size_t end = out.find('\n', at);
        return end == std::string::npos ? std::string() : out.substr(at, end - at);
    }

    brm::tempdir_t dir;
    std::vector<std::pair<std::string, dsetname_t>> datasets;
    dbadbs_t engine;
};

TEST_F(RdbServerProgram, ServesTheBuildsListingsEndsOnTermAndRebindsAtOnce)
{
    std::unique_ptr<brm::peerproc_t> first;
    const std::string port = start(first, "0");
    ASSERT_FALSE(port.empty()) << first->output();
    {
        caller_t c(port, rdbstdphrase);
        ASSERT_TRUE(c.connected);
        for (const auto& [name, data] : datasets) {
            for (const xword_t op : {2u, 4u}) {
                union_t result;
                EXPECT_TRUE(c.call(op, variantu(rdbwire_t::wrap2(data)), result)) << name << " op " << op;
                xword_t count = 0;
                EXPECT_TRUE(result.getvalue(lvalue_t(&count, brm::tid_xword), true)) << name;
                EXPECT_EQ(count, xword_t(BRM_LISTINGS_SMALL)) << name << " op " << op;
            }
        }
        // Ended while the connection is open: the port the server closed
        // first is left waiting in the kernel.
        ::kill(first->pid(), SIGTERM);
        EXPECT_TRUE(first->drain(std::chrono::seconds(20))) << "SIGTERM did not end it";
        EXPECT_EQ(first->status(), 0) << first->output();
    }
    first.reset();
    std::unique_ptr<brm::peerproc_t> second;
    EXPECT_EQ(start(second, port), port) << second->output();
    second->closeinput();
    EXPECT_TRUE(second->drain(std::chrono::seconds(20)));
    EXPECT_EQ(second->status(), 0) << second->output();
}

} // namespace

} // namespace dirdb::rdbtest
