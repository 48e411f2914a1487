// setup: the installer. It carries the files of an installation as a
// payload appended to its own program file (setpak) and installs, upgrades
// and removes them in the user's folders. An installation is known only by
// its desktop shortcut "Tolvane.desktop". It links the framework statically
// and takes from it only the runtime folder, the named lock "tolvane", the
// socket path of the main program, the spawn of the program and the signal
// queue; its dialogs are prompts on standard input and output.
//
// The files: setver (command line, version labels), setlnk (desktop folder
// and shortcut), setcon (prompts, texts and Ctrl-C), setfile (writing and
// deleting files), setflow (closing the program and the flows).
#pragma once

#include "setpak.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace setup {

// One file of an installation: its payload entry, its name in the
// installation folder and its mode.
struct installfile_s {
    const char* resname;
    const char* filename;
    mode_t mode;
};

// Written and removed in this order. The advert depot comes last: every
// page's advert frame shows its images.
inline constexpr installfile_s installtable[] = {
    {"LIBBRUMEL", "libbrumel.so", 0755}, {"CANADAZDB", "canada.zdb", 0644}, {"TOLVANECFG", "tolvane.cfg", 0600},
    {"TOLVANEEXE", "tolvane", 0755},     {"TOLVANEWEB", "tolvane.web", 0644}, {"LIBDIRDB", "libdirdb.so", 0755},
    {"LIBDIALER", "libdialer.so", 0755}, {"ADVERTSWEB", "adverts.web", 0644},
};
constexpr size_t installcount = std::size(installtable);
inline constexpr const char* filerestype = "FILERES";
inline constexpr const char* verrestype = "VERRES";
inline constexpr const char* verresname = "PRODVER";

// Names shared with the main program.
inline constexpr const char* programname = "tolvane";
inline constexpr const char* configname = "tolvane.cfg";
inline constexpr const char* lockname = "tolvane";
inline constexpr const char* socketname = "tolvane";
inline constexpr uint32_t closerequest = 18;
inline constexpr const char* shortcutname = "Tolvane.desktop";
inline constexpr const char* foldername = "tolvane";
// The installer's own copy in the folder, whatever name it runs under.
inline constexpr const char* setupname = "setup";
// A downloaded installer left in the installation folder.
inline constexpr const char* downloadname = "setup.new";
// The section of the main program that holds its label.
inline constexpr const char* prodversection = ".prodver";

// Waits of closeprogram, in milliseconds.
constexpr uint32_t answerwait = 5000;
constexpr uint32_t lockwait = 60000;

// Silent exactly when the arguments are the program and "/silent".
bool issilent(int argc, const char* const* argv);

// The payload of an installer's file, checked whole: a readable payload
// whose digest holds, the files of the installation and the label, each not empty and of
// its type. The file is mapped, not read: only the payload's pages are
// touched. The installer checks its own file with it, the main program a
// downloaded installer before it runs it (both in setpak.cpp, which needs
// no framework).
struct payload_s {
    payload_s() = default;
    ~payload_s();
    payload_s(const payload_s&) = delete;
    payload_s& operator=(const payload_s&) = delete;

    std::string_view file; // the whole program file
    std::vector<pakspan_s> entries;

    std::string_view data(const char* name) const;
    std::string_view label() const { return data(verresname); }
};
bool loadpayload(const std::string& path, payload_s& out, std::string& why);

// The bytes of an ELF64 file's section of that name, every offset bounded
// by the file's size; false for anything malformed.
bool elfsection(std::string_view file, std::string_view name, std::string& bytes);

// Compares the labels, A to Z folded and each cut at a NUL (setpak.cpp): 1
// when mine orders before installed (installed newer), 2 after (installed
// older), 3 equal.
int cmplabels(std::string_view mine, std::string_view installed);
// The installed program's label against mine: 0 when file is not exactly
// "tolvane" or its label cannot be read, else as cmplabels.
int cmpprodver(const std::string& folder, const std::string& file, std::string_view mine);

// The user's desktop folder: XDG_DESKTOP_DIR of the user-dirs file, else
// $HOME/Desktop; made when missing. False without a home.
bool desktopfolder(std::string& folder);
// The first argument of a desktop entry's Exec value, by the entry's
// quoting rules; false when there is none or its quoting is broken.
bool execprogram(std::string_view exec, std::string& program);
// Reads the shortcut in the desktop folder: the installation folder (ending
// with "/") and the program file name. False when there is none.
bool findshortcut(const std::string& desktop, std::string& folder, std::string& file);
bool makeshortcut(const std::string& desktop, const std::string& folder);
// The text of a shortcut to the program in folder.
std::string shortcuttext(const std::string& folder);

} // namespace setup
