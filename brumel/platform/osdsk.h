// osdsk: drives and volumes for the framework's drive and disk values. Linux
// has no drive letters: a drive table, filled from the settings, names each
// drive ("C:") with the folder it is mounted at, its volume label and, where
// one exists, the device that moves its tray. "C:" is "/" until the settings
// say otherwise. Queries read the mounted file system (statfs, statvfs);
// nothing raises and every failure answers false, 0 or an empty text.
#pragma once

#include "brumel/core/adtobj.h"
#include "brumel/core/adtopa.h"

#include <string>
#include <vector>

namespace brm {

// Kinds of drive, as the framework numbers them.
enum : int {
    os_medianone = 0,
    os_mediafixed = 1,
    os_mediaoptical = 2,
    os_mediaram = 3,
    os_mediaremote = 4,
    os_mediaremovable = 5,
};

// One row of the drive table.
//
// | field  | meaning                                                     |
// |--------|-------------------------------------------------------------|
// | name   | a letter and a colon, "C:"                                  |
// | mount  | the folder the drive's volume is mounted at                 |
// | label  | the volume's label (at most 14 characters are reported)     |
// | device | the block device that ejects, loads and locks; may be empty |
// | media  | the kind of drive; os_medianone asks the mounted file system|
struct os_drive_t {
    std::string name, mount, label, device;
    int media = os_medianone;
};

// Replaces the drive table; rows with a name that is not a letter and a
// colon are refused (false, table unchanged). Rows are kept in name order.
bool os_setdrivetable(const std::vector<os_drive_t>& rows);
std::vector<os_drive_t> os_getdrivetable();

// The drive names in table order.
std::vector<std::string> os_listdrives();

// The drive whose mount folder holds the current folder (the longest match);
// "C:" when none does.
std::string os_getcurdrive();

// The drive's mount folder; false for a drive not in the table.
bool os_getdriveroot(const std::string& drive, std::string& root);

// The native name of a track on a drive: the drive's mount folder and the
// track with one separator between them; an empty drive leaves the track as
// it stands. False, and an empty name, for a drive not in the table, so that
// nothing is ever named under "/" by accident.
bool os_drivename(const std::string& drive, const std::string& track, std::string& name);

// The drive's mount folder can be read.
bool os_isdriveready(const std::string& drive);

// The kind of drive: the table's when given, else from the file system's
// type (RAM file systems 3, network ones 4, disc formats 2, others 1); 0 for
// a drive not in the table or not mounted.
int os_getdrivemedia(const std::string& drive);

// The label of the table cut to 14 characters, empty for an unknown drive;
// always true.
bool os_getvolumelabel(const std::string& drive, std::string& label);

// Makes the drive's mount folder the current folder.
bool os_setcurdir(const std::string& drive);

// Tray and removal lock through the drive's device; false without one.
bool os_ejectmedia(const std::string& drive);
bool os_loadmedia(const std::string& drive);
bool os_lockmedia(const std::string& drive, bool prevent);

// Opens the drive's mount folder and takes the exclusive lock of its volume
// without waiting; the lock lasts while the descriptor (or a duplicate) is
// open. On success out holds the descriptor as a locked volume (knob 9)
// made by owner.
bool os_lockvolume(hdl_t owner, const std::string& drive, tokendata_t& out);

// The file system's id kept to 32 bits; 0 on failure.
ucard_t os_getvolumeserial(const std::string& drive);

// Free bytes for the caller (capacity false) or total bytes (capacity true),
// shifted right by 16 and kept to 32 bits; 0 on failure.
ucard_t os_getdiskspace(const std::string& drive, bool capacity);

// The mounted file system's type name, at most 14 characters; empty on
// failure.
std::string os_getfsname(const std::string& drive);

// Mounted volumes report no geometry: 0, outputs untouched.
word4_t os_getdiskgeometry(const std::string& drive, ucard_t& cylinders, word4_t& heads, word4_t& sectors);

// Volume labels belong to the settings, not to this layer: always false.
bool os_setvolumelabel(const std::string& drive, const std::string& label);

} // namespace brm
