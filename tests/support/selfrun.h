// Test helper: this test program run again for one test alone, in a
// process of its own, so that what the run leaves behind (files, segments)
// is its own and can be looked for once it has ended.
#pragma once

#include "support/peerproc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace brm {

class selfrun_t : public peerproc_t {
public:
    // env: "NAME=value" pairs set beside this process's environment.
    explicit selfrun_t(const std::string& test, const std::vector<std::string>& env = {})
        : peerproc_t(command(test, env))
    {
    }

    // Ran to its end within the limit and passed its one test.
    ::testing::AssertionResult passed(std::chrono::seconds limit = std::chrono::seconds(120))
    {
        if (!started())
            return ::testing::AssertionFailure() << "not started";
        if (!drain(limit))
            return ::testing::AssertionFailure() << "still running after " << limit.count() << " s: " << output();
        if (status() != 0 || output().find("[  PASSED  ] 1 test.") == std::string::npos)
            return ::testing::AssertionFailure() << "status " << status() << ": " << output();
        return ::testing::AssertionSuccess();
    }

private:
    static std::vector<std::string> command(const std::string& test, const std::vector<std::string>& env)
    {
        std::vector<std::string> argv{"/usr/bin/env"};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
        argv.push_back("--gtest_filter=" + test);
        return argv;
    }
};

} // namespace brm
