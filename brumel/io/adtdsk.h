// adtdsk: drives and disks. drive_t names one logical drive ("C:") and asks
// the platform's drive table whether a medium is ready, what kind of drive it
// is, the label of its medium, and moves its tray. disk_t names one volume by
// its label together with the drive it is expected in, finds the drive that
// holds it and reads its serial, space and file system. Both are plain
// values: no system resource is held between calls. A drive has exactly one
// bay, 0.
#pragma once

#include "brumel/io/adtpth.h"
#include "brumel/containers/adtsdl.h"

namespace brm {

class disk_t;
class diskfs_t;

// Kinds of drive.
enum media_t : xword_t {
    md_none = 0,
    md_fixed = 1,
    md_cdrom = 2,
    md_ramdisk = 3,
    md_remote = 4,
    md_removable = 5,
};

// Flags of a drive: what its destruction undoes.
enum drvflag_t : xword_t {
    df_closeondestroy = 1, // load the medium (close the tray)
    df_unjamondestroy = 2, // release the medium lock
};

// The bay that holds nothing.
constexpr xword_t nobay = 0xFFFFFFFFu;

class drive_t : public ordered_t<drive_t> {
public:
    BRM_SELFDESC(tid_drive, virtual)

    static const drive_t& sample();
    void detach() { m_name.detach(); }

    drive_t() = default;
    explicit drive_t(const string_t& name) : m_name(name) {}
    explicit drive_t(const path_t& p) { setfrom(p); }
    drive_t(const drive_t& d) = default;
    drive_t& operator=(const drive_t& d) = default;
    // Undoes what the flags ask: loads the medium, releases the lock.
    virtual ~drive_t();

    // The same object is equal; otherwise the names as strings.
    bias_t comparewith(const drive_t& d) const;

    const string_t& getname() const { return m_name; }
    bool getflag(xword_t bit) const { return (m_flags & bit) != 0; }
    void setflag(xword_t bit, bool on) { m_flags = on ? m_flags | bit : m_flags & ~bit; }

    xword_t nbays() const { return 1; }
    bool isvalid(xword_t bay) const { return bay < nbays(); }
    // Raises 0x80000007 for a bay that is not valid.
    void chkvalid(xword_t bay) const;
    bool isready(xword_t bay) const;
    // Every bay is ready.
    bool isready() const;
    // Raises 0x80000015 when the bay is not ready.
    void chkready(xword_t bay) const;
    xword_t ndisks() const;
    media_t getmedia(xword_t bay) const;
    bool getlabel(xword_t bay, string_t& label) const;
    // The first bay whose label equals the disk's, nobay when none.
    xword_t getbay(const disk_t& disk) const;
    bool getdisk(xword_t bay, disk_t& disk) const;

    static drive_t getcurrent();
    // Every drive of the drive table, in its order.
    static dlist_t getlist();
    // The drive named by the path's hive.
    void setfrom(const path_t& p);

    bool open(bool closeondestroy);
    bool close();
    bool jam(bool unjamondestroy);
    bool unjam();
    bool makecurrent();

private:
    word4_t m_flags = 0;
    string_t m_name;
};

class disk_t : public ordered_t<disk_t> {
public:
    BRM_SELFDESC(tid_disk, virtual)

    static const disk_t& sample();
    void detach()
    {
        m_drive.detach();
        m_label.detach();
    }

    disk_t() = default;
    explicit disk_t(const drive_t& d) : m_drive(d) {}
    explicit disk_t(const string_t& label) : m_label(label) {}
    disk_t(const string_t& label, const drive_t& d) : m_drive(d), m_label(label) {}
    explicit disk_t(const path_t& p) { setfrom(p); }
    disk_t(const string_t& label, const path_t& p);
    disk_t(const disk_t& d) = default;
    disk_t& operator=(const disk_t& d) = default;

    // The labels as strings.
    bias_t comparewith(const disk_t& d) const;
    // The capacities: this minus other.
    bias_t comparesize(const disk_t& d) const;

    const string_t& getlabel() const { return m_label; }
    void setlabel(const string_t& s) { m_label = s; }
    const drive_t& getdrive() const { return m_drive; }
    void setdrive(const drive_t& d) { m_drive = d; }
    // The disk of the path's hive: split at its first doubled separator into
    // the drive name before and the label after; without one the whole hive
    // names the drive and the label is empty.
    void setfrom(const path_t& p);
    path_t getroot() const { return path_t::rootof(m_drive.getname()); }

    bool haslabel() const { return !m_label.isempty(); }
    // An empty label matches every label.
    bool haslabelmatch(const string_t& label) const;
    bool isloaded() const;
    bool isloadedat(xword_t bay) const;
    // Raise 0x80000011 when not loaded.
    void chkloaded() const;
    void chkloadedat(xword_t bay) const;
    xword_t nfilesys() const { return isloaded() ? 1 : 0; }
    bool isfilesys(xword_t index) const { return index < nfilesys(); }
    // An empty name: is there any file system.
    bool isfilesys(const string_t& name) const;
    // Raise 0x80000007 (index) and 0x80000011 (name).
    void chkfilesys(xword_t index) const;
    void chkfilesys(const string_t& name) const;
    // The name of file system index (at most 14 characters); empty when
    // there is none.
    string_t getfsname(xword_t index) const;
    // fs becomes file system index of this disk; false, fs untouched, when
    // there is no such file system.
    bool getfilesys(xword_t index, diskfs_t& fs) const;

    // 64 KiB units, 0 on failure.
    ucard_t getspace() const;
    ucard_t getcapacity() const;
    ucard_t getserial() const;
    // Bytes per sector, 0 (outputs untouched) without geometry.
    xword_t geometry(ucard_t& cylinders, xword_t& heads, xword_t& sectors) const;
    ucard_t cylind(ucard_t s, xword_t& head, xword_t& sector) const;
    ucard_t offset(ucard_t c, xword_t h, xword_t s) const;

    bool bind(xword_t bay) { return bind(drive_t(m_drive), bay); }
    bool bind(const drive_t& d, xword_t bay);
    xword_t find(drive_t& d) const;
    xword_t findwithin(const drive_t& d) const { return d.getbay(*this); }
    bool clearlabel() { return changelabel(string_t()); }
    bool changelabel(const string_t& label);

private:
    drive_t m_drive;
    string_t m_label;
};

// The description of one drive: the ids of its controller and of the drive
// on it, and the texts its device reports.
//
// Serialized form, inside a packetbuf_t (numbers xword_t in the packet's
// byte order; texts in the string form):
//
// | offset | size | field      | meaning                               |
// |--------|------|------------|---------------------------------------|
// | 0      | 4    | controller | the controller's id                   |
// | 4      | 4    | drive      | the drive's id on its controller      |
// | 8      | var  | model      | the model text                        |
// | var    | var  | firmware   | the firmware text                     |
// | var    | var  | serial     | the serial number text                |
//
// A reader fills the fields in that order and stops with false at the first
// part it cannot read; the parts read before stay.
class driveinfo_t : public ordered_t<driveinfo_t> {
public:
    BRM_SELFDESC(tid_driveinfo, virtual)

    static const driveinfo_t& sample();
    // The texts get private blocks.
    void detach();

    driveinfo_t() = default;
    driveinfo_t(xword_t controller, xword_t drive, const string_t& model, const string_t& firmware,
                const string_t& serial);
    driveinfo_t(const driveinfo_t&) = default;
    driveinfo_t& operator=(const driveinfo_t&) = default;
    virtual ~driveinfo_t() = default;

    xword_t getcontroller() const { return m_controller; }
    xword_t getdrive() const { return m_drive; }
    const string_t& getmodel() const { return m_model; }
    const string_t& getfirmware() const { return m_firmware; }
    const string_t& getserial() const { return m_serial; }

    // Equal for the same object; else the controllers, the drives
    // (unsigned), then the models, serial numbers and firmware texts.
    bias_t comparewith(const driveinfo_t& other) const;

    bool serialize(packetbuf_t& buf, bool append) const;
    bool deserialize(const packetbuf_t& buf, xword_t& pos);

private:
    xword_t m_controller = 0;
    xword_t m_drive = 0;
    string_t m_model;
    string_t m_firmware;
    string_t m_serial;
};

} // namespace brm
