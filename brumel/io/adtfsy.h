// adtfsy: diskfs_t, one file system on one disk, and the only way the
// framework touches files and folders by name. Every operation first turns
// the caller's path or file into this file system's form (a relative path is
// taken below the current path, cpath) and checks that it lies on this file
// system's disk; then one platform call does the work. Folder operations see
// one level, except that a folder move carries the whole tree.
#pragma once

#include "brumel/io/adtdsk.h"
#include "brumel/io/adtent.h"
#include "brumel/core/adtopa.h"

namespace brm {

// Kinds of entry (getdirent).
enum entry_t : xword_t { ent_none = 0, ent_file = 2, ent_folder = 4 };

// The work folders below the system's temporary folder: 0 the work root
// "bsdv" itself, 1 to 11 one more component.
//
// | id | component  | id | component  |
// |----|------------|----|------------|
// | 1  | desktop    | 7  | documents  |
// | 2  | runmenu    | 8  | favorites  |
// | 3  | appdata    | 9  | templates  |
// | 4  | progmenu   | 10 | tempfiles  |
// | 5  | startmenu  | 11 | altrunmenu |
// | 6  | adminmenu  |    |            |
enum epathid_t : xword_t { ep_root = 0, ep_tempfiles = 10, ep_last = 11 };

class diskfs_t : public ordered_t<diskfs_t> {
public:
    BRM_SELFDESC(tid_diskfs, virtual)

    static const diskfs_t& sample();
    void detach()
    {
        m_cpath.detach();
        m_disk.detach();
        m_name.detach();
    }

    diskfs_t();
    diskfs_t(const diskfs_t& fs) = default;
    // The first file system of the first disk of the drive of p's hive;
    // the default fields when it has none.
    explicit diskfs_t(const path_t& p);
    diskfs_t(const string_t& name, const disk_t& d);
    diskfs_t(const drive_t& drive, xword_t diskno, xword_t fsno);
    diskfs_t& operator=(const diskfs_t& fs) = default;

    // The disks, then the names; cpath takes no part.
    bias_t comparewith(const diskfs_t& fs) const;
    bool hasname() const { return !m_name.isempty(); }

    const disk_t& getdisk() const { return m_disk; }
    const string_t& getname() const { return m_name; }
    void setname(const string_t& s) { m_name = s; }
    // A disk on another drive moves cpath to its root.
    void setdisk(const disk_t& d);
    // cpath in standard form.
    path_t getcpath() const;
    bool setcpath(const path_t& p);
    string_t getsep() const { return path_t::getsyssep(); }
    string_t getdot() const { return path_t::getsysdot(); }
    string_t getcut() const { return path_t::getsyscut(); }

    // This file system's form of a path or file: its words, and a relative
    // path below cpath.
    path_t format(const path_t& p) const;
    // format, then the checks of verify: raise 0x80000011 when the disk has
    // no such file system or is not loaded, 0x80000003 when the path lies on
    // another drive or another labelled disk.
    path_t fspath(const path_t& p) const;
    file_t fsfile(const file_t& f) const;

    bool doesexist(const file_t& f) const;
    bool doesexist(const path_t& p) const;
    bool isempty(const file_t& f) const;
    bool isempty(const path_t& p) const;
    entry_t getdirent(const path_t& p) const;
    ucard_t getsizeof(const file_t& f) const;
    ucard_t getsizeof(const path_t& p) const;
    // The stamp in the local zone; false when the entry is missing or the
    // stamp is not kept.
    bool getdate(const file_t& f, when_t when, date_t& d) const;
    bool getdate(const path_t& p, when_t when, date_t& d) const;
    bool setdate(const file_t& f, when_t when, const date_t& d) const;
    bool setdate(const path_t& p, when_t when, const date_t& d) const;
    disk_t getdiskof(const path_t& p) const { return disk_t(p); }
    // Attribute sets as adtent tables them; saving needs member 1 and keeps
    // member 2 in the sense loading gives it (read-only).
    bool loadattr(const file_t& f, bitset_t& set) const;
    bool loadattr(const path_t& p, bitset_t& set) const;
    bool saveattr(const file_t& f, const bitset_t& set) const;
    bool saveattr(const path_t& p, const bitset_t& set) const;
    // A plain file made a program that whoever may read it may run.
    bool makeexecutable(const file_t& f) const;

    bool clean(const file_t& f) const;
    bool clean(const path_t& p) const;
    bool trash(const file_t& f) const;
    bool trash(const path_t& p) const;
    // Missing parent folders are made first.
    bool create(const file_t& f, bool overwrite) const;
    bool create(const path_t& p, bool clean) const;
    bool createnew(const file_t& f) const;
    bool createnew(const path_t& p) const;
    bool recreate(const file_t& f) const;
    bool recreate(const path_t& p) const;

    bool copy(const file_t& f, const path_t& folder, bool overwrite) const;
    bool xcopy(const file_t& f, const path_t& folder, const diskfs_t& fs, bool overwrite) const;
    bool move(file_t& f, const path_t& folder, bool overwrite) const;
    bool xmove(file_t& f, const path_t& folder, const diskfs_t& fs, bool overwrite) const;
    bool rename(file_t& f, const string_t& name) const;
    // Folders go into target under their last component.
    bool copy(const path_t& p, const path_t& target, bool overwrite) const;
    bool xcopy(const path_t& p, const path_t& target, const diskfs_t& fs, bool overwrite) const;
    bool move(path_t& p, const path_t& target, bool overwrite) const;
    bool xmove(path_t& p, const path_t& target, const diskfs_t& fs, bool overwrite) const;
    bool rename(path_t& p, const string_t& name) const;

    // The files of one folder, grade 1, in the system's order.
    folder_t explore(const path_t& p) const;
    // The folder and its sub-folders down to depth levels, no files.
    dir_t discover(const path_t& p, xword_t depth) const;

    // The volume of this file system's drive locked for exclusive use while
    // token (owned by this object, a locked volume) stays open; unlock
    // closes such a token and refuses any other.
    bool lock(token_t& token) const;
    bool unlock(token_t& token) const;

    // A work folder: the system's temporary folder, "bsdv", and for ids 1
    // to 11 one more component, with the system words and the drive as hive.
    // The work root is made private to the user (mode 0700) when missing,
    // and refused when it exists otherwise. An id above 11 answers false
    // with path already set to the work root.
    static bool getenvpath(xword_t id, path_t& path);
    // Only system id 2 is answered (the system's own folder, on drive C:);
    // there are no user path ids, so getusrpath is always false.
    static bool getsyspath(xword_t id, path_t& path);
    static bool getusrpath(xword_t id, path_t& path) { return false; }

protected:
    path_t verify(const path_t& p) const;
    // The native name of a converted path or file.
    std::string sysname(const path_t& p) const;
    std::string sysname(const file_t& f) const;
    bool docreatepath(const path_t& p) const;
    bool docreatefile(const file_t& f, bool overwrite) const;
    bool docopyfile(const file_t& src, const file_t& dst, const diskfs_t& to, bool overwrite) const;
    bool domovefile(const file_t& src, const file_t& dst, const diskfs_t& to, bool overwrite) const;
    bool docopypath(const path_t& src, const path_t& dst, const diskfs_t& to, bool overwrite) const;
    bool domovepath(const path_t& src, const path_t& dst, const diskfs_t& to, bool overwrite) const;

private:
    path_t m_cpath;
    disk_t m_disk;
    string_t m_name;
};

} // namespace brm
