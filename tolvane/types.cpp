// types: the descriptors of the main program's classes, made from the type
// table and registered while the program is loaded. One file sees every
// class of the program, as the descriptors need them complete.
#include "tolvane/engine.h"
#include "tolvane/phone.h"
#include "tolvane/service.h"
#include "tolvane/session.h"
#include "tolvane/updater.h"
#include "tolvane/user.h"

namespace tolvane {
namespace {

brm::appdescs_t<brm::area_tolvane> descriptors;

} // namespace
} // namespace tolvane
