// zoneimp: makes a zone archive file from a zone folder, as the build makes
// "canada.zdb" from the shipped folder tools/zone/. The builders write
// "npa.cfg", "reg.cfg" and "regnpa.txt" into the folder they read; the
// folder's files then lie in the archive "arch" below the base folder
// "root/can/".
#pragma once

#include "brumel/tel/ctinpa.h"

namespace brm {

// The base folder of the zone archives made here: ("root", "can").
strstr_t zonebase();

// Indexes the folder and imports it into file, protected by password. A
// file that existed is replaced only when the whole import succeeded.
bool importzone(const path_t& folder, const file_t& file, const string_t& password);

} // namespace brm
