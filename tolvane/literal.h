// literal: the framework string of a C string literal, for the names,
// fields and texts of the main program.
#pragma once

#include "brumel/containers/adtstr.h"

#include <cstring>

namespace tolvane {

inline brm::string_t lit(const char* s) { return brm::string_t(brm::strhdl_t(s, 1, brm::xword_t(std::strlen(s)))); }

} // namespace tolvane
