// Test helper: points the framework's folder for temporary files, where the
// daily log goes, below a folder of the test's own for the life of the
// object, and puts TMPDIR back afterwards. Set it while no other thread of
// the process reads the environment.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace brm {

class logfolder_t {
public:
    // The framework takes only a folder of the user's alone for its own;
    // made = false leaves that folder to the code under test.
    explicit logfolder_t(const std::string& folder, bool made = true)
    {
        if (made) {
            std::filesystem::create_directories(folder + "/bsdv/tempfiles");
            std::filesystem::permissions(folder + "/bsdv", std::filesystem::perms::owner_all);
        } else {
            std::filesystem::create_directories(folder);
        }
        if (const char* was = std::getenv("TMPDIR"))
            m_was = was;
        m_had = std::getenv("TMPDIR") != nullptr;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    logfolder_t(const logfolder_t&) = delete;
    logfolder_t& operator=(const logfolder_t&) = delete;
    ~logfolder_t()
    {
        if (m_had)
            ::setenv("TMPDIR", m_was.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    bool m_had = false;
    std::string m_was;
};

} // namespace brm
