// The start of a child in a session of its own: it leads a new session and
// reads /dev/null, while an ordinary child stays in ours with our input.
#include "brumel/platform/osproc.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace brm {
namespace {

// The session id of a process: the sixth field of its stat line.
pid_t sessionof(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string state;
    pid_t ppid = 0, group = 0, session = 0;
    rest >> state >> ppid >> group >> session;
    return session;
}

std::string inputof(pid_t pid)
{
    char buffer[256] = {};
    const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

TEST(OsSpawn, NewSessionLeadsItsOwnWithNoInput)
{
    for (bool newsession : {true, false}) {
        os_spawnreq_t req;
        req.name = "/bin/sleep";
        req.argv = {"sleep", "30"};
        req.newsession = newsession;
        tokendata_t proc, recv, send;
        ASSERT_TRUE(os_spawnprocess(nullptr, req, proc, recv, send));
        pid_t pid = 0;
        {
            std::ifstream in("/proc/self/fdinfo/" + std::to_string(proc.handle));
            for (std::string line; std::getline(in, line);)
                if (line.compare(0, 4, "Pid:") == 0)
                    pid = pid_t(std::stoi(line.substr(4)));
        }
        ASSERT_GT(pid, 0);
        if (newsession) {
            EXPECT_EQ(sessionof(pid), pid);
            EXPECT_EQ(inputof(pid), "/dev/null");
        } else {
            EXPECT_EQ(sessionof(pid), ::getsid(0));
            EXPECT_EQ(inputof(pid), inputof(::getpid()));
        }
        xword_t code = 0;
        EXPECT_TRUE(os_killprocess(proc.handle, code));
        ::close(proc.handle);
    }
}

} // namespace
} // namespace brm
