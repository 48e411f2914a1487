// setflow: what the installer decides and does: the version check against
// the installation the shortcut names, closing the running program (the
// close request on its socket, then the lock "tolvane" it holds), and the
// fresh install, upgrade and uninstall. Each flow gives the exit status: 0
// when it ran to its end or the user ended it, 1 on a refusal or failure.
#pragma once

#include "setcon.h"
#include "setup.h"

namespace setup {

// One run of the installer.
struct run_s {
    console_t& con;
    const payload_s& payload;
    std::string self;    // the installer's own program file
    std::string desktop; // the desktop folder
    bool silent = false;
    uint32_t lockwait = setup::lockwait;
    // Fails the write of this payload file (1 to 7; 0: none). Test builds
    // only.
    uint32_t failwrite = 0;
    int32_t lock = -1; // the lock "tolvane" once held
};

// Sends the close request when the program's socket answers, then takes
// the lock within run.lockwait. False, text 106 shown, when the answer or
// the lock does not come in time.
bool closeprogram(run_s& run);

// The whole run after the payload was checked.
int setupmain(run_s& run);

} // namespace setup
