// setfile: writing and deleting the files of an installation. Files are
// written under exclusive temporary names in the installation folder,
// synced, and renamed into place only when every one was written, so a
// failed run leaves what the folder held before. Deleting never follows a
// symbolic link and refuses the root, the home folder and the desktop.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace setup {

// The files of one run, staged under temporary names in folder (ending
// with "/"). What is not committed is removed when the object goes.
class staging_t {
public:
    explicit staging_t(std::string folder) : m_folder(std::move(folder)) {}
    ~staging_t() { discard(); }
    staging_t(const staging_t&) = delete;
    staging_t& operator=(const staging_t&) = delete;

    // Writes bytes to a new temporary file for name, synced, with mode.
    bool write(const std::string& name, std::string_view bytes, mode_t mode);
    // Renames every staged file onto its name and syncs the folder; on a
    // failure the files not yet renamed are removed.
    bool commit();
    void discard();

private:
    struct staged_s {
        std::string temp;
        std::string name;
    };
    std::string m_folder;
    std::vector<staged_s> m_staged;
};

// The real path of a file; empty when it has none.
std::string realpathof(const std::string& path);
// Removes a file or a symbolic link (never its target); true when it is
// gone.
bool deletepath(const std::string& path);
// Removes a folder with all it holds, never following a symbolic link;
// refuses "/", the home folder and desktop.
bool deletefolder(const std::string& folder, const std::string& desktop);

} // namespace setup
