// A fixture for the listings engine's tests: the settings file
// "tolvane.cfg" in the temporary folder, read as a configuration, and an
// engine powered up on it for a block of a test.
#pragma once

#include "support/diskfile.h"
#include "support/threads.h"

#include "brumel/io/adtcfg.h"
#include "libdirdb/dbadbs.h"

#include <gtest/gtest.h>

#include <functional>

namespace dirdb {

class EngineFolderTest : public brm::DiskFileTest {
protected:
    brm::config_t config() const
    {
        brm::config_t cfg;
        cfg.reset();
        EXPECT_TRUE(cfg.loadfrom(fileat("tolvane.cfg")));
        return cfg;
    }
    // Runs f on a powered-up engine on a framework thread, then shuts it
    // down.
    void onengine(const std::function<void(dbadbs_t&)>& f)
    {
        brm::asthread([&] {
            dbadbs_t e;
            ASSERT_TRUE(e.powerup(config()));
            f(e);
            e.shutdown();
        });
    }
};

} // namespace dirdb
