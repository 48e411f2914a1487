// Tests of the process facade and child programs: exit codes, search
// folders, the child's own environment (the parent's untouched), pipes in
// both directions, a full pipe, a child that has gone, ending and letting
// go of a child, the search paths and interpreter from the environment,
// commands run to completion, and modules. The children are the test
// helper program brumel_child (tests/child).
#include "brumel/sync/adtpss.h"
#include "brumel/platform/osenv.h"
#include "brumel/platform/osproc.h"
#include "support/child.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

namespace brm {

namespace {

// Splits at the last slash: "/a/b/prog" gives "/a/b" here and "prog" from childname. A path
// without a slash comes back whole from both, since rfind then gives npos, and npos + 1 wraps to
// 0.
std::string childfolder() { return childpath.substr(0, childpath.rfind('/')); }
std::string childname() { return childpath.substr(childpath.rfind('/') + 1); }

program_t child(const std::string& param) { return program_t(textofnative(childpath), textofnative(param)); }

// Everything the child writes until it has written want bytes.
std::string receive(program_t& p, size_t want)
{
    // The text can be longer than want, because a read takes up to 4096 bytes, whatever has come.
    // When the wait runs out, what came so far is returned, and the caller's comparison shows the
    // shortfall.
    std::string got;
    waitfor([&] {
        buffer_t b;
        // Set inside the loop because recvbuf replaces it with the number of bytes read; kept
        // outside, a short read would shrink the next one.
        xword_t n = 4096;
        if (p.recvbuf(b, n))
            got.append(reinterpret_cast<const char*>(b.getaddr()), n);
        return got.size() >= want;
    });
    return got;
}

// A set, so neither the order of the lines nor a repeated line counts in a comparison. The newline
// that ends the text adds no empty line.
std::set<std::string> linesof(const std::string& s)
{
    std::set<std::string> lines;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);)
        lines.insert(line);
    return lines;
}

// The paths keep the order of names, which the folder search depends on: an earlier folder is
// tried first.
dlist_t folders(const std::vector<std::string>& names)
{
    dlist_t list(tid_path, 1, 25, false);
    for (const std::string& n : names)
        list.addtail(static_cast<rvalue_t>(path_t(textofnative(n), true)), 0);
    return list;
}

// Sets a variable for one test and puts the old value back.
class envguard_t {
public:
    // The old value has to be read before the new one is set, or the destructor would put back the
    // test's own value.
    envguard_t(const std::string& name, const std::string& value) : m_name(name)
    {
        m_had = os_getenvvar(name, m_old);
        os_setenvvar(name, value);
    }
    // A variable that was not there before is set to an empty string.
    ~envguard_t() { os_setenvvar(m_name, m_had ? m_old : std::string()); }

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

} // namespace

TEST(CommandLineWords, SpacesSeparateAndQuotesGroup)
{
    // Quotes group characters but do not end a word, so x"y z"w is the one word "xy zw". A pair of
    // quotes with nothing between them makes an empty word, while blanks alone make none. The
    // semicolon is a character like others, as no shell reads the line.
    struct {
        std::string line;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"a", {"a"}},
        {"  a  b\tc ", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"x\"y z\"w", {"xy zw"}},
        {"\"\"", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {"; rm -rf /", {";", "rm", "-rf", "/"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(os_splitcmdline(c.line), c.words) << "line: " << c.line;
}

TEST(ProgramSpawn, AwaitExitReportsTheChildsCode)
{
    // 255 is the largest code that fits the eight bits a POSIX wait reports for an exit.
    for (xword_t code : {0u, 3u, 7u, 255u}) {
        program_t p = child("exit " + std::to_string(code));
        ASSERT_TRUE(p.spawn(0));
        EXPECT_TRUE(p.isspawned());
        EXPECT_EQ(p.getexitcode(), 0u);
        EXPECT_TRUE(p.awaitexit());
        EXPECT_EQ(p.getexitcode(), code);
        EXPECT_FALSE(p.isspawned()) << "awaitexit detaches";
        EXPECT_TRUE(p.awaitexit()) << "a program not spawned has nothing to wait for";
    }
}

TEST(ProgramSpawn, SecondSpawnAndChangesWhileSpawnedAreRefused)
{
    // A sleeping child keeps the program spawned while the refusals below are tried; one that
    // ended early could blur what is being refused.
    program_t p = child("sleep");
    ASSERT_TRUE(p.spawn(0));
    EXPECT_FALSE(p.spawn(0));
    std::string stem;
    // codeof gives the code of the error raised, or 0 when nothing was raised; the last check of
    // this test relies on that 0.
    EXPECT_EQ(codeof([&] { p.setparam(textofnative("exit 1")); }, &stem), err::state);
    EXPECT_EQ(stem, "adtpss");
    EXPECT_EQ(codeof([&] { p.setname(textofnative("x")); }), err::state);
    EXPECT_EQ(codeof([&] { p.setenv(environ_t()); }), err::state);
    EXPECT_EQ(codeof([&] { p.chknotactive(); }), err::state);
    EXPECT_TRUE(p.terminate());
    // terminate also detaches the program, so the same change that was refused above is now taken.
    EXPECT_EQ(codeof([&] { p.setparam(textofnative("exit 1")); }), 0u);
}

TEST(ProgramSpawn, NamesAreFoundInTheSearchFoldersOnly)
{
    const std::string bare = childname();
    const std::string missing = childfolder() + "/no-such-folder";
    // The two rows for a bare name with the missing folder differ in what follows it: with the
    // child's folder behind it the search goes on and succeeds, alone it fails. The empty name
    // fails even though its folder exists.
    struct {
        std::string name;
        std::vector<std::string> folders;
        bool spawns;
        const char* why;
    } cases[] = {
        {childpath, {}, true, "a full name runs as it is"},
        {bare, {}, false, "a bare name is never looked up in the current folder"},
        {bare, {childfolder()}, true, "a bare name runs from the folder given"},
        {bare, {missing, childfolder()}, true, "a folder without it sends the start to the next"},
        {bare, {missing}, false, "no folder has it"},
        {"", {childfolder()}, false, "no name"},
    };
    for (const auto& c : cases) {
        program_t p(textofnative(c.name), textofnative("exit 5"));
        EXPECT_EQ(p.spawn(folders(c.folders), 0), c.spawns) << c.why;
        // A row that did not spawn has no child, so there is neither an end to wait for nor a code
        // to compare.
        if (c.spawns) {
            EXPECT_TRUE(p.awaitexit());
            EXPECT_EQ(p.getexitcode(), 5u) << c.why;
        }
    }
    // This overload takes a single path instead of a list. The code 6 differs from the loop's 5,
    // so the result belongs to this child.
    program_t one(textofnative(bare), textofnative("exit 6"));
    ASSERT_TRUE(one.spawn(path_t(textofnative(childfolder()), true), 0)) << "the one-folder form";
    EXPECT_TRUE(one.awaitexit());
    EXPECT_EQ(one.getexitcode(), 6u);
}

TEST(ProgramSpawn, TheChildGetsExactlyItsOwnEnvironment)
{
    // Taken before the first spawn, so a variable that leaked into the parent while a child was
    // started would show in the comparison at the end.
    const std::vector<os_envvar_t> before = os_loadenviron();
    // With no variables the child prints nothing, so it inherits none from the parent. EMPTY has
    // an empty value and does not reach the child. The value of C contains an equals sign itself,
    // and the first one alone separates name from value.
    struct {
        std::vector<std::pair<std::string, std::string>> vars;
        std::set<std::string> seen;
    } cases[] = {
        {{}, {}},
        {{{"A", "1"}, {"B", "two words"}}, {"A=1", "B=two words"}},
        {{{"EMPTY", ""}, {"C", "x=y"}}, {"C=x=y"}},
    };
    for (const auto& c : cases) {
        program_t p = child("env");
        p.setenv(envof(c.vars));
        ASSERT_TRUE(p.spawn(sf_recv));
        // The output is read to its end before the wait for the exit: a child that writes more
        // than its pipe holds blocks until someone reads.
        EXPECT_EQ(linesof(drain(p)), c.seen);
        EXPECT_TRUE(p.awaitexit());
    }
    EXPECT_EQ(os_loadenviron(), before) << "the parent's environment is never changed";
}

TEST(ProgramSpawn, ParametersBecomeTheChildsArguments)
{
    // The quotes hold "two three" together as one argument, and the semicolon stays part of its
    // word.
    program_t p = child("args one \"two three\" ;four");
    ASSERT_TRUE(p.spawn(sf_recv));
    EXPECT_EQ(drain(p), "one\ntwo three\n;four\n") << "words, not a shell";
    EXPECT_TRUE(p.awaitexit());
}

TEST(ProgramSpawn, TerminateStoresARealExitCode)
{
    program_t running = child("sleep");
    ASSERT_TRUE(running.spawn(0));
    EXPECT_TRUE(running.isactive());
    EXPECT_TRUE(running.terminate());
    // 137, the shell's convention of 128 plus the signal number, here 9 for SIGKILL.
    EXPECT_EQ(running.getexitcode(), 128u + 9u) << "a killed child does not report 0";
    EXPECT_FALSE(running.isspawned());

    program_t ended = child("exit 4");
    ASSERT_TRUE(ended.spawn(0));
    // isactive notices the end without collecting the child, which leaves its code 4 for terminate
    // to find; a child still running at that call would give 137 instead.
    ASSERT_TRUE(waitfor([&] { return !ended.isactive(); }));
    EXPECT_TRUE(ended.isspawned()) << "an ended child stays spawned until waited for";
    EXPECT_TRUE(ended.terminate());
    EXPECT_EQ(ended.getexitcode(), 4u) << "terminating an ended child gives its own code";
    EXPECT_TRUE(program_t().terminate());
}

TEST(ProgramSpawn, DetachLetsTheChildRunOn)
{
    // Declared outside the block so that it outlives p, whose destructor runs at the block's end.
    program_t keeper;
    {
        program_t p = child("sleep");
        ASSERT_TRUE(p.spawn(0));
        // Copied before detach, since afterwards p has no child left to share.
        keeper = p;
        EXPECT_TRUE(p.detach());
        EXPECT_FALSE(p.isspawned());
    }
    ASSERT_TRUE(keeper.isspawned()) << "a copy holds its own handle of the child";
    EXPECT_TRUE(keeper.isactive()) << "the detached program's end did not end the child";
    // The child sleeps on by itself, so the copy has to end it or it would outlive the test.
    EXPECT_TRUE(keeper.terminate());
    EXPECT_EQ(keeper.getexitcode(), 128u + 9u);
}

TEST(ProgramPipes, EchoedBytesComeBack)
{
    program_t p = child("echo");
    ASSERT_TRUE(p.spawn(sf_recv | sf_send));
    EXPECT_TRUE(p.hasrecvpipe());
    EXPECT_TRUE(p.hassendpipe());
    std::string sent;
    // 3000 bytes against a count of 5000: the send is limited by the buffer, not by the count
    // asked for.
    for (int i = 0; i < 3000; ++i)
        sent += static_cast<char>('a' + i % 26);
    buffer_t b(sent.data(), xword_t(sent.size()));
    xword_t n = 5000;
    EXPECT_TRUE(p.sendbuf(b, n));
    EXPECT_EQ(n, 3000u) << "the count is cut to the buffer";
    // The 3001st byte shows that a single byte travels in order behind a buffer.
    EXPECT_TRUE(p.sendbyte('!'));
    EXPECT_EQ(receive(p, 3001), sent + "!");
    word1_t byte = 0;
    EXPECT_FALSE(p.recvbyte(byte)) << "nothing more has been written";
    EXPECT_TRUE(p.terminate());
}

// The wait for a child's output or end returns at the first of them and
// not before: a silent running child holds it to its limit.
TEST(ProgramWait, AWaitEndsWhenTheChildWritesOrEnds)
{
    // With an hour as the limit, a wait that did not return at once would plainly hang the test.
    program_t idle;
    EXPECT_FALSE(idle.awaitoutput(period_t(1, iv_hour))) << "nothing spawned: false at once";

    program_t echo = child("echo");
    ASSERT_TRUE(echo.spawn(sf_recv | sf_send));
    // This must come before the byte is sent: the echo child writes nothing until it has been
    // given something.
    EXPECT_FALSE(echo.awaitoutput(period_t(100, iv_millisecond))) << "silent and running";
    EXPECT_TRUE(echo.sendbyte('x'));
    ASSERT_TRUE(echo.awaitoutput(period_t(20, iv_second))) << "the echoed byte wakes it";
    word1_t byte = 0;
    EXPECT_TRUE(echo.recvbyte(byte));
    EXPECT_EQ(byte, 'x');
    EXPECT_TRUE(echo.terminate());

    program_t quiet = child("exit 3");
    // Spawned without pipes, so nothing but the child's end can wake the wait.
    ASSERT_TRUE(quiet.spawn(0));
    ASSERT_TRUE(quiet.awaitoutput(period_t(20, iv_second))) << "the end wakes it without a pipe";
    // The wait leaves the ended child spawned; awaitexit still has to collect its code.
    EXPECT_FALSE(quiet.isactive());
    EXPECT_TRUE(quiet.awaitexit());
    EXPECT_EQ(quiet.getexitcode(), 3u);
}

TEST(ProgramPipes, TransfersWithoutAPipeOrACountFail)
{
    program_t none = child("exit 0");
    // No flags, no pipes: the four transfers below fail for that reason and not for their count,
    // as 16 fits the buffer.
    ASSERT_TRUE(none.spawn(0));
    buffer_t b(16);
    word1_t byte = 0;
    xword_t n = 16;
    EXPECT_FALSE(none.recvbuf(b, n));
    EXPECT_FALSE(none.recvbyte(byte));
    EXPECT_FALSE(none.sendbuf(b, n));
    EXPECT_FALSE(none.sendbyte(1));
    EXPECT_TRUE(none.awaitexit());

    program_t p = child("sleep");
    ASSERT_TRUE(p.spawn(sf_recv | sf_send));
    // Receiving refuses a count of 0 and one of all ones, whereas sending 0 bytes further down
    // succeeds.
    for (xword_t bad : {0u, 0xFFFFFFFFu}) {
        n = bad;
        EXPECT_FALSE(p.recvbuf(b, n)) << bad;
    }
    n = 16;
    EXPECT_FALSE(p.recvbuf(b, n)) << "nothing written yet: false at once";
    EXPECT_FALSE(p.recvbyte(byte));
    n = 0;
    EXPECT_TRUE(p.sendbuf(b, n)) << "a count of 0 sends nothing";
    EXPECT_TRUE(p.terminate());
}

TEST(ProgramPipes, AFullPipeGivesUpWithWhatWasSent)
{
    program_t p = child("sleep");
    ASSERT_TRUE(p.spawn(sf_send));
    // 8 MiB, far beyond the 64 KiB a Linux pipe holds by default, so the child's missing reads
    // must stop the send part way.
    const xword_t size = 8u << 20;
    buffer_t b(size);
    b.fill(0x5A);
    xword_t n = size;
    // True does not mean that everything went: a caller has to compare the count that comes back
    // with the one it gave.
    EXPECT_TRUE(p.sendbuf(b, n)) << "what fitted was sent";
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, size) << "a child that never reads takes only what the pipe holds";
    EXPECT_TRUE(p.terminate());
}

TEST(ProgramPipes, SendingToAChildThatHasGoneFails)
{
    program_t p = child("exit 0");
    ASSERT_TRUE(p.spawn(sf_send));
    // Without this wait the child might still hold the reading end, and the byte would go into the
    // pipe and count as sent.
    ASSERT_TRUE(waitfor([&] { return !p.isactive(); }));
    // On POSIX, writing to a pipe without a reader raises SIGPIPE, whose default action ends the
    // process.
    EXPECT_FALSE(p.sendbyte(1)) << "fails without a signal ending the parent";
    EXPECT_TRUE(p.awaitexit());
}

TEST(ProcessFacade, SearchPathsFromTheEnvironment)
{
    // Empty pieces, as between two colons or behind the last, are left out, and the slash that
    // ends "/opt/x/" is kept.
    struct {
        std::string value;
        std::vector<std::string> paths;
    } cases[] = {
        {"/usr/bin::/opt/x/:", {"/usr/bin", "/opt/x/"}},
        {"/tools", {"/tools"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        // Made anew for each row, so PATH has its old value back before the next row changes it.
        envguard_t guard("PATH", c.value);
        slist_t list;
        // The result is false for an empty variable, and the list then stays empty.
        ASSERT_EQ(process_t::getsearchpaths(list), !c.value.empty()) << c.value;
        std::vector<std::string> got;
        for (pos_t p = list.gethead(); p.isnotnil(); list.movenext(p, true))
            got.push_back(nativeof(static_cast<const path_t&>(list.getelt(p, 0)).getfulltext()));
        EXPECT_EQ(got, c.paths) << c.value;
    }
}

TEST(ProcessFacade, SettingSearchPathsJoinsThemAndAnEmptyListSetsNothing)
{
    // A value that no row of the lists below produces, so a change made by the empty list would be
    // seen.
    envguard_t guard("PATH", "/keep");
    slist_t empty(tid_path, 1, 25, false);
    EXPECT_TRUE(process_t::setsearchpaths(empty));
    std::string value;
    ASSERT_TRUE(os_getenvvar("PATH", value));
    EXPECT_EQ(value, "/keep");
    slist_t list(tid_path, 1, 25, false);
    list.addtail(static_cast<rvalue_t>(path_t(textofnative("/a"), true)), 0);
    list.addtail(static_cast<rvalue_t>(path_t(textofnative("/b/c"), true)), 0);
    EXPECT_TRUE(process_t::setsearchpaths(list));
    ASSERT_TRUE(os_getenvvar("PATH", value));
    EXPECT_EQ(value, "/a:/b/c");
}

TEST(ProcessFacade, CommandInterpreterAndExecutableAreSplitAtTheLastSeparator)
{
    // The separator goes to neither part, except for "/sh", where the folder is the root itself.
    // Without a separator the whole value becomes the folder and the name is empty.
    struct {
        std::string value;
        std::string folder;
        std::string name;
    } cases[] = {
        {"/bin/bash", "/bin", "bash"},
        {"/sh", "/", "sh"},
        {"bash", "bash", ""},
    };
    for (const auto& c : cases) {
        envguard_t guard("SHELL", c.value);
        path_t folder;
        string_t name;
        ASSERT_TRUE(process_t::getcmdshell(folder, name));
        EXPECT_EQ(nativeof(folder.getfulltext()), c.folder) << c.value;
        EXPECT_EQ(nativeof(name), c.name) << c.value;
    }
    {
        // An empty variable names no interpreter, so the call reports false instead of giving
        // empty parts.
        envguard_t guard("SHELL", "");
        path_t folder;
        string_t name;
        EXPECT_FALSE(process_t::getcmdshell(folder, name));
    }
    path_t folder;
    string_t name;
    ASSERT_TRUE(process_t::getexecutable(folder, name));
    EXPECT_EQ(nativeof(name), "brumel_tests");
    EXPECT_EQ(nativeof(folder.getfulltext()), childfolder()) << "the tests and the child are built side by side";
    EXPECT_NE(nativeof(process_t::getcmdline()).find("brumel_tests"), std::string::npos);
}

TEST(ProcessFacade, CommandsRunToTheirEnd)
{
    // The program to run comes from this file; the line's first word is just the name it is given.
    // A line of that word alone therefore passes no command, and the child answers with 100.
    const file_t f(path_t(textofnative(childfolder()), true), textofnative(childname()));
    const path_t here(textofnative("/"), true);
    struct {
        std::string line;
        xword_t code;
    } cases[] = {{"brumel_child exit 3", 3}, {"brumel_child exit 0", 0}, {"brumel_child", 100}};
    for (const auto& c : cases) {
        // Not among the expected codes, so a call that returned true without storing a code is
        // caught. It is set again before docmdwl for the same reason.
        xword_t code = 0xFFFF;
        EXPECT_TRUE(process_t::docmd(f, textofnative(c.line), here, code)) << c.line;
        EXPECT_EQ(code, c.code) << c.line;
        code = 0xFFFF;
        EXPECT_TRUE(process_t::docmdwl(f, textofnative(c.line), here, code)) << c.line;
        EXPECT_EQ(code, c.code) << c.line;
    }
    xword_t code = 0;
    const file_t missing(path_t(textofnative(childfolder()), true), textofnative("no-such-program"));
    EXPECT_FALSE(process_t::docmd(missing, textofnative("x"), here, code));
    EXPECT_FALSE(process_t::docmd(f, textofnative("brumel_child exit 0"), path_t(textofnative("/no/such/folder"), true), code))
        << "a working folder that does not exist fails the start";
}

TEST(ProcessFacade, ModulesAndTheirSymbols)
{
    // The token starts out nil and must stay so after a failed load.
    token_t module;
    EXPECT_FALSE(process_t::loadmodule(textofnative("no-such-library.so"), module));
    EXPECT_TRUE(module.isnil());
    ASSERT_TRUE(process_t::loadmodule(textofnative("libm.so.6"), module));
    EXPECT_EQ(module.getknob(), xword_t(knob_module));
    // loadsymbol gives an untyped address, so the cast has to match the C library's double
    // cos(double); calling through another type is undefined.
    auto* cosine = reinterpret_cast<double (*)(double)>(process_t::loadsymbol(module, textofnative("cos")));
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(process_t::loadsymbol(module, textofnative("no_such_symbol")), nullptr);
    // U+0100 is 256, one more than a byte can hold; cut to its low byte it would be 0 and end the
    // name early.
    EXPECT_EQ(process_t::loadsymbol(module, string_t(strhdl_t(u"co\u0100s", 2, 0))), nullptr)
        << "a name with a character outside one byte";
    // The address in cosine must not be called from here on, since the library's code may be
    // unmapped.
    EXPECT_TRUE(process_t::unloadmodule(module));
    EXPECT_FALSE(process_t::unloadmodule(module)) << "unloaded once only";
    EXPECT_EQ(process_t::loadsymbol(module, textofnative("cos")), nullptr);
}

} // namespace brm
