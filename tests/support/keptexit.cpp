// Test helper, linked into each test program of the main program's code:
// the end of such a program, as the program's own, waits for the sessions
// that a stop kept (httpserver_t::endkept) before main returns and any
// static is destroyed under their threads. It comes once GoogleTest has
// printed its summary; a thread still running after the wait ends the
// program at once with a failing status, whatever its cases did.
#include "tolvane/service.h"

#include <gtest/gtest.h>

namespace {

class keptexitlistener_t : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest&) override { tolvane::httpserver_t::endkept(); }
};

[[maybe_unused]] const bool keptexitlistening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new keptexitlistener_t);
    return true;
}();

} // namespace
