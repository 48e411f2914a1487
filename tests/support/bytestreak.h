// A stream over bytes a test gives, for the readers that take a streak_t
// (MIME bodies, forms): a temporary file holding them, positioned at its
// start.
#pragma once

#include "brumel/io/adtfil.h"

#include <gtest/gtest.h>

#include <string>

namespace brm {

class bytestreak_t : public streak_t {
public:
    explicit bytestreak_t(const std::string& bytes) : streak_t(512)
    {
        EXPECT_TRUE(setioflags(io_trash, true));
        EXPECT_TRUE(createtempfile());
        ucard_t n = bytes.size();
        EXPECT_TRUE(writeblk(buffer_t(bytes.data(), xword_t(n)), n));
        EXPECT_TRUE(rewind());
    }
};

} // namespace brm
