// zonegen: a deterministic zone folder of any size, for the scale tests and
// the benchmarks. The same seed and size always give the same bytes.
//
// What a folder of size n holds (written through config_t, one-byte text):
//
// | item                  | content                                          |
// |-----------------------|--------------------------------------------------|
// | "zone.cfg"            | section "zone", entry "info": icode, iaccess,    |
// |                       | country                                          |
// | regions               | 2 + n / 64 folders (at most 13), named by        |
// |                       | province codes                                   |
// | area codes            | 1 + n / 48 per region (at most 60), unique in    |
// |                       | the zone                                         |
// | exchanges             | n, dealt to the regions in turn; each has 1 to 3 |
// |                       | NXX codes unique within its area code, a city of |
// |                       | its own and one file named after its key         |
// | "2:lca" and "3:rlca"  | the exchange's own codes, then codes of other    |
// |                       | exchanges (mostly of its region, bare file name; |
// |                       | of another region with region "/" file name)     |
#pragma once

#include "brumel/io/adtpth.h"

#include <cstdint>

namespace brm {

// Writes the zone into folder (made when missing); false when a folder or
// file cannot be written. size is the number of exchanges, 1 to 100000.
bool writezone(const path_t& folder, uint64_t seed, xword_t size);

} // namespace brm
