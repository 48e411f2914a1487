// Tests of the platform environment and the process id. Each runs in a
// child process (a death test that must exit with 0), so the test binary's
// own environment is never changed; a child reports its first mismatch on
// its error output.
#include "brumel/platform/osenv.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace brm {

namespace {

// Ends the child: 0 when every check held, else 1 with the reasons.
struct childcheck_t {
    // One line for each failed check; empty means success, and finish() takes the exit code from
    // it.
    std::string failures;
    // A failed check is noted and the body runs on, so one run can report several mismatches.
    void expect(bool ok, const std::string& what)
    {
        if (!ok)
            failures += what + "\n";
    }
    // _Exit runs no destructors or exit handlers and need not flush streams, so the text is
    // flushed first. A body that left the child without coming here would fail the exit check of
    // runinchild.
    [[noreturn]] void finish()
    {
        std::fputs(failures.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(failures.empty() ? 0 : 1);
    }
};

// The order of the environment is not part of what is tested, so entries are sorted before lists
// are compared.
std::vector<os_envvar_t> sortedenv()
{
    std::vector<os_envvar_t> e = os_loadenviron();
    std::sort(e.begin(), e.end());
    return e;
}

// The body is a plain function pointer, so the lambdas passed in cannot capture anything and
// report only through the childcheck_t. The empty pattern accepts whatever the child prints; the
// exit code alone decides.
void runinchild(void (*body)(childcheck_t&))
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            childcheck_t c;
            body(c);
            c.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

TEST(PlatformEnviron, SingleVariables)
{
    runinchild([](childcheck_t& c) {
        // A failed read must not touch the output, which is why "kept" is looked for again after
        // both failures.
        std::string v = "kept";
        c.expect(!os_getenvvar("BRM_NOT_SET_ANYWHERE", v) && v == "kept", "missing variable read");
        c.expect(!os_getenvvar("", v) && v == "kept", "empty name read");
        c.expect(os_setenvvar("BRM_A", "one two"), "set");
        c.expect(os_getenvvar("BRM_A", v) && v == "one two", "read back");
        c.expect(os_setenvvar("BRM_A", ""), "set empty");
        c.expect(std::getenv("BRM_A") == nullptr, "an empty value removes the variable");
        c.expect(!os_setenvvar("", "x"), "empty name written");
        c.expect(!os_setenvvar("A=B", "x"), "name with = written");
        // Joined carelessly, the name "A=B" and the value "x" would make "A=B=x", which sets A to
        // "B=x".
        c.expect(std::getenv("A") == nullptr, "nothing set under a bad name");
    });
}

TEST(PlatformEnviron, LoadingSplitsAtTheFirstEqualsAfterTheFirstCharacter)
{
    runinchild([](childcheck_t& c) {
        ::clearenv();
        ::putenv(const_cast<char*>("=C:=C:\\data"));
        ::putenv(const_cast<char*>("PLAIN=a=b"));
        ::putenv(const_cast<char*>("EMPTY="));
        // The search for the equals sign starts at the second character, so "=C:=C:\data" has the
        // name "=C:". "PLAIN=a=b" is split once and keeps "a=b" as its value. The wanted list is
        // in sorted order, where '=' comes before the letters.
        const std::vector<os_envvar_t> want{{"=C:", "C:\\data"}, {"EMPTY", ""}, {"PLAIN", "a=b"}};
        c.expect(sortedenv() == want, "hidden, plain and empty entries");
    });
}

TEST(PlatformEnviron, SavingReplacesTheEnvironmentByDifference)
{
    runinchild([](childcheck_t& c) {
        struct row {
            std::vector<os_envvar_t> save;
            std::vector<os_envvar_t> after;
            const char* why;
        };
        // Each row starts from KEEP=1, CHANGED=before and GONE=g. In the first row GONE is not in
        // the saved list and so disappears, while NEW is added.
        const row rows[] = {
            {{{"KEEP", "1"}, {"NEW", "n"}, {"CHANGED", "after"}},
             {{"CHANGED", "after"}, {"KEEP", "1"}, {"NEW", "n"}},
             "set, kept, changed and removed"},
            {{{"A", "1"}, {"A", "2"}}, {{"A", "2"}}, "the later of two equal names wins"},
            {{{"A", ""}, {"", "x"}, {"B", "b"}}, {{"B", "b"}}, "empty names and values are left out"},
            {{{"A", ""}}, {}, "only empty values: nothing is left"},
            {{}, {}, "an empty environment clears the process"},
        };
        for (const row& r : rows) {
            ::clearenv();
            ::setenv("KEEP", "1", 1);
            ::setenv("CHANGED", "before", 1);
            ::setenv("GONE", "g", 1);
            // The result is the number of variables that could not be set, so 0 is success.
            c.expect(os_saveenviron(r.save) == 0, std::string("failures: ") + r.why);
            c.expect(sortedenv() == r.after, r.why);
        }

        // A wanted variable that cannot be set leaves everything else in place.
        ::clearenv();
        ::setenv("KEEP", "1", 1);
        ::setenv("GONE", "g", 1);
        // Only BAD=NAME fails, which gives 1. NEW, listed after it, is still set, but GONE stays
        // because the removals are skipped.
        c.expect(os_saveenviron({{"KEEP", "1"}, {"BAD=NAME", "x"}, {"NEW", "n"}}) == 1, "one failure");
        const std::vector<os_envvar_t> untouched{{"GONE", "g"}, {"KEEP", "1"}, {"NEW", "n"}};
        c.expect(sortedenv() == untouched, "nothing removed after a failed set");
    });
}

} // namespace brm

namespace brm {

// The id is read once, so a forked child must not answer its parent's.
TEST(PlatformEnviron, TheProcessIdIsTheCallersAlsoAfterAFork)
{
    runinchild([](childcheck_t& c) {
        // This call comes before the fork on purpose: it gives the parent's id the chance to be
        // remembered and wrongly inherited.
        c.expect(os_getpid() == uint32_t(::getpid()), "the id before a fork");
        int fds[2];
        c.expect(::pipe(fds) == 0, "a pipe");
        const pid_t child = ::fork();
        if (child == 0) {
            // Both answers are sent back, so the parent can compare them with each other and with
            // what fork returned.
            const uint32_t seen[2] = {os_getpid(), uint32_t(::getpid())};
            const bool sent = ::write(fds[1], seen, sizeof seen) == ssize_t(sizeof seen);
            // The forked child must end here; otherwise it would run on through the parent's
            // checks.
            std::_Exit(sent ? 0 : 1);
        }
        // The two values start out different, so a read that fails also fails the comparison
        // below.
        uint32_t seen[2] = {0, 1};
        c.expect(child > 0 && ::read(fds[0], seen, sizeof seen) == ssize_t(sizeof seen), "the child's answer");
        int status = 0;
        ::waitpid(child, &status, 0);
        c.expect(seen[0] == seen[1], "the child's own id");
        c.expect(seen[0] == uint32_t(child), "the id its parent was given");
        c.expect(os_getpid() == uint32_t(::getpid()), "the parent's still");
    });
}

} // namespace brm
