// Fixtures for tests of terminals and streams over disk files: drive C:
// mounted at "/" (the table is restored afterwards), alone for the tests of
// the framework's own temporary files, or with a temporary folder (in the
// base a suite names, the system's temporary folder by default) and the
// framework's file entry and file system for a name in that folder.
#pragma once

#include "brumel/io/adtfsy.h"
#include "brumel/platform/osdsk.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brm {

class RootDriveTest : public ::testing::Test {
public:
    void SetUp() override { ASSERT_TRUE(os_setdrivetable({{"C:", "/", "", "", 0}})); }

protected:
    void TearDown() override { os_setdrivetable(savedtable); }

    std::vector<os_drive_t> savedtable = os_getdrivetable();
};

class DiskFileTest : public RootDriveTest {
public:
    static string_t text(const std::string& s) { return string_t(strhdl_t(s.c_str(), 1, 0)); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        RootDriveTest::SetUp();
        if (HasFatalFailure())
            return;
        fs = diskfs_t(path_t(text("C:/"), true));
        ASSERT_TRUE(fs.hasname());
    }

protected:
    DiskFileTest() = default;
    explicit DiskFileTest(const std::string& base) : dir(base) {}

    // The entry of a file below the temporary folder.
    file_t fileat(const std::string& rel) const
    {
        const std::string full = dir.at(rel);
        const size_t cut = full.rfind('/');
        return file_t(path_t(text("C:" + full.substr(0, cut)), true), text(full.substr(cut + 1)));
    }

    tempdir_t dir;
    diskfs_t fs;
};

} // namespace brm
