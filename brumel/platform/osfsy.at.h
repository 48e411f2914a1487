// osfsy.at: files and folders reached through an open folder, never
// through a symbolic link. A copy into or out of a tree whose names come
// from stored data walks it one component at a time: each folder is
// opened relative to its parent and each file relative to its folder, so
// a link met on the way (planted before or during the walk) is refused
// instead of followed, and a listing passes links over. Handles are
// tokens of knob 2 (closed when the token goes); file handles serve
// osio's os_readfile and os_writefile, and so pass its test seams.
#pragma once

#include "brumel/core/adtobj.h"

#include <string>
#include <vector>

namespace brm {

class diskfs_t;
class path_t;
class token_t;

// The folder p names on fs, opened for walking; with create a missing one
// is made first, parents included. Links in p itself are followed: p is
// the caller's own choice.
bool os_openfolder(const path_t& p, const diskfs_t& fs, bool create, token_t& folder);
// The folder name inside parent; with create a missing one is made first.
// name must be one component; a link or any other kind of entry is refused.
bool os_openfolderat(const token_t& parent, const std::string& name, bool create, token_t& folder);
// The regular files and the folders directly inside folder, in the
// system's order; links and every other kind of entry are left out.
bool os_listat(const token_t& folder, std::vector<std::string>& files, std::vector<std::string>& dirs);
// The regular file name inside folder, opened for reading, or for writing
// after it is made or emptied; a link is refused.
bool os_openfileat(const token_t& folder, const std::string& name, bool write, token_t& file);
// The size of an open file.
bool os_sizeat(const token_t& file, ucard_t& size);
// Deletes the file (or link) name inside folder; a missing one counts.
bool os_deletefileat(const token_t& folder, const std::string& name);

} // namespace brm
