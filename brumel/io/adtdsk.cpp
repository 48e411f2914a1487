// adtdsk: drives and disks over the platform's drive table (see adtdsk.h).
#include "brumel/io/adtdsk.h"

#include "brumel/io/adtfsy.h"
#include "brumel/core/adtpkt.int.h"

#include "brumel/platform/osdsk.h"

namespace brm {

namespace {

// Answers questions about drives and volumes by passing a drive's name, as native text, to the
// platform when asked, so objects keep little more than name, label and flags. Bay numbers are
// checked here because the platform calls take only the name. A disk compares its label with the
// one read from its drive to decide whether it is loaded, and the file system queries depend on
// that answer. The drive description at the end stands apart as a plain record that can be ordered
// and packed.
std::string nameof(const drive_t& d) { return nativeof(d.getname()); }

bool samestr(const string_t& a, const string_t& b) { return a.string_t::comparewith(b).eq(); }

} // namespace

const drive_t& drive_t::sample()
{
    static const drive_t d;
    return d;
}

drive_t::~drive_t()
{
    // Flags start at 0, so a drive undoes only what open(true), jam(true) or setflag() asked for.
    // Copying a drive copies its flags, and each copy acts on its own destruction.
    if (getflag(df_closeondestroy))
        close();
    if (getflag(df_unjamondestroy))
        unjam();
}

bias_t drive_t::comparewith(const drive_t& d) const
{
    if (this == &d)
        return bias_t(cmp_eq);
    return m_name.string_t::comparewith(d.m_name);
}

void drive_t::chkvalid(xword_t bay) const
{
    if (!isvalid(bay))
        BRM_RAISE(err::bounds);
}

bool drive_t::isready(xword_t bay) const { return isvalid(bay) && os_isdriveready(nameof(*this)); }

bool drive_t::isready() const
{
    for (xword_t b = 0; b < nbays(); ++b)
        if (!isready(b))
            return false;
    return true;
}

void drive_t::chkready(xword_t bay) const
{
    if (!isready(bay))
        BRM_RAISE(err::notopen);
}

xword_t drive_t::ndisks() const
{
    xword_t n = 0;
    for (xword_t b = 0; b < nbays(); ++b)
        n += isready(b) ? 1 : 0;
    return n;
}

media_t drive_t::getmedia(xword_t bay) const
{
    return isvalid(bay) ? media_t(os_getdrivemedia(nameof(*this))) : md_none;
}

bool drive_t::getlabel(xword_t bay, string_t& label) const
{
    if (!isvalid(bay))
        return false;
    std::string l;
    os_getvolumelabel(nameof(*this), l);
    label = textofnative(l);
    return true;
}

// Compares for exact equality, unlike disk_t::haslabelmatch(): a disk with an empty label finds
// only a bay whose label is empty too.
xword_t drive_t::getbay(const disk_t& disk) const
{
    for (xword_t b = 0; b < nbays(); ++b) {
        string_t label;
        getlabel(b, label);
        if (samestr(label, disk.getlabel()))
            return b;
    }
    return nobay;
}

bool drive_t::getdisk(xword_t bay, disk_t& disk) const
{
    string_t label;
    if (!getlabel(bay, label))
        return false;
    // Building the drive from its name alone leaves the flags at 0, so destroying the disk moves
    // no tray and releases no lock.
    disk = disk_t(label, drive_t(m_name));
    return true;
}

drive_t drive_t::getcurrent() { return drive_t(textofnative(os_getcurdrive())); }

dlist_t drive_t::getlist()
{
    dlist_t list(tid_drive, 1, 12, false);
    for (const std::string& n : os_listdrives())
        list.addtail(static_cast<rvalue_t>(drive_t(textofnative(n))), 0);
    return list;
}

void drive_t::setfrom(const path_t& p) { m_name = disk_t(p).getdrive().getname(); }

bool drive_t::open(bool closeondestroy)
{
    // The flag is stored whatever the eject returns, and open(false) withdraws an earlier request
    // to close on destruction.
    setflag(df_closeondestroy, closeondestroy);
    return os_ejectmedia(nameof(*this));
}

bool drive_t::close() { return os_loadmedia(nameof(*this)); }

bool drive_t::jam(bool unjamondestroy)
{
    setflag(df_unjamondestroy, unjamondestroy);
    return os_lockmedia(nameof(*this), true);
}

bool drive_t::unjam() { return os_lockmedia(nameof(*this), false); }

bool drive_t::makecurrent() { return os_setcurdir(nameof(*this)); }

const disk_t& disk_t::sample()
{
    static const disk_t d;
    return d;
}

disk_t::disk_t(const string_t& label, const path_t& p)
{
    // setfrom() overwrites m_label with what the path holds, so the given label has to be stored
    // after it.
    setfrom(p);
    m_label = label;
}

bias_t disk_t::comparewith(const disk_t& d) const
{
    if (this == &d)
        return bias_t(cmp_eq);
    return m_label.string_t::comparewith(d.m_label);
}

bias_t disk_t::comparesize(const disk_t& d) const
{
    // The capacities are made signed before the subtraction: 10 against 30 units gives -20 and so
    // cmp_lt. A capacity that cannot be read counts as 0.
    const card_t diff = card_t(getcapacity()) - card_t(d.getcapacity());
    return bias_t(cmp_t(diff < 0 ? cmp_lt : diff == 0 ? cmp_eq : cmp_gt));
}

void disk_t::setfrom(const path_t& p)
{
    const string_t& hive = p.gethive();
    const string_t twice = p.getsep() + p.getsep();
    const xword_t at = twice.isempty() ? string_t::npos : hive.find(twice);
    if (at == string_t::npos) {
        m_drive = drive_t(hive);
        m_label.empty();
    } else {
        m_drive = drive_t(hive.left(at));
        m_label = hive.mid(at + twice.getlength());
    }
}

bool disk_t::haslabelmatch(const string_t& label) const { return m_label.isempty() || samestr(m_label, label); }

bool disk_t::isloaded() const
{
    for (xword_t b = 0; b < m_drive.nbays(); ++b)
        if (isloadedat(b))
            return true;
    return false;
}

bool disk_t::isloadedat(xword_t bay) const
{
    string_t label;
    return m_drive.getlabel(bay, label) && haslabelmatch(label);
}

void disk_t::chkloaded() const
{
    if (!isloaded())
        BRM_RAISE(err::missing);
}

void disk_t::chkloadedat(xword_t bay) const
{
    if (!isloadedat(bay))
        BRM_RAISE(err::missing);
}

bool disk_t::getfilesys(xword_t index, diskfs_t& fs) const
{
    if (!isfilesys(index))
        return false;
    fs = diskfs_t(getfsname(index), *this);
    return true;
}

string_t disk_t::getfsname(xword_t index) const
{
    return isfilesys(index) ? textofnative(os_getfsname(nameof(m_drive))) : string_t();
}

bool disk_t::isfilesys(const string_t& name) const
{
    if (name.isempty())
        return nfilesys() > 0;
    for (xword_t i = 0; i < nfilesys(); ++i)
        if (samestr(getfsname(i), name))
            return true;
    return false;
}

void disk_t::chkfilesys(xword_t index) const
{
    if (!isfilesys(index))
        BRM_RAISE(err::bounds);
}

void disk_t::chkfilesys(const string_t& name) const
{
    if (!isfilesys(name))
        BRM_RAISE(err::missing);
}

ucard_t disk_t::getspace() const { return os_getdiskspace(nameof(m_drive), false); }
ucard_t disk_t::getcapacity() const { return os_getdiskspace(nameof(m_drive), true); }
ucard_t disk_t::getserial() const { return os_getvolumeserial(nameof(m_drive)); }

xword_t disk_t::geometry(ucard_t& cylinders, xword_t& heads, xword_t& sectors) const
{
    return os_getdiskgeometry(nameof(m_drive), cylinders, heads, sectors);
}

// Splits a sector number counted from 0. With 63 sectors and 255 heads, 20000 gives sector 29,
// head 317 % 255 = 62 and cylinder 1. Without a usable geometry it returns 0 and leaves head and
// sector untouched.
ucard_t disk_t::cylind(ucard_t s, xword_t& head, xword_t& sector) const
{
    ucard_t cylinders = 0;
    xword_t heads = 0, sectors = 0;
    if (geometry(cylinders, heads, sectors) == 0 || heads == 0 || sectors == 0)
        return 0;
    sector = xword_t(s % sectors);
    head = xword_t((s / sectors) % heads);
    return (s / sectors) / heads;
}

// The inverse of cylind(): cylinder 1, head 62, sector 29 gives (255 + 62) * 63 + 29 = 20000 in
// the same geometry. Coordinates out of range give 0, which is also the first sector's number.
ucard_t disk_t::offset(ucard_t c, xword_t h, xword_t s) const
{
    ucard_t cylinders = 0;
    xword_t heads = 0, sectors = 0;
    if (geometry(cylinders, heads, sectors) == 0 || c >= cylinders || h >= heads || s >= sectors)
        return 0;
    return (c * heads + h) * sectors + s;
}

bool disk_t::bind(const drive_t& d, xword_t bay)
{
    string_t label;
    if (!d.getlabel(bay, label))
        return false;
    // Reached only once the label was read, so a failed bind leaves the disk as it was. The new
    // drive takes d's name without its flags.
    m_label = label;
    m_drive = drive_t(d.getname());
    return true;
}

// Takes the first drive in list order whose label equals this disk's, so of two volumes labelled
// alike the earlier wins. d is written only on a hit.
xword_t disk_t::find(drive_t& d) const
{
    const dlist_t drives = drive_t::getlist();
    for (pos_t p = drives.gethead(); p.isnotnil(); drives.movenext(p, true)) {
        const drive_t& candidate = static_cast<const drive_t&>(drives.getelt(p, 0));
        const xword_t bay = findwithin(candidate);
        if (bay != nobay) {
            d = drive_t(candidate.getname());
            return bay;
        }
    }
    return nobay;
}

bool disk_t::changelabel(const string_t& label)
{
    if (!os_setvolumelabel(nameof(m_drive), nativeof(label)))
        return false;
    m_label = label;
    return true;
}

// ---- driveinfo_t

const driveinfo_t& driveinfo_t::sample()
{
    static const driveinfo_t s;
    return s;
}

driveinfo_t::driveinfo_t(xword_t controller, xword_t drive, const string_t& model, const string_t& firmware,
                         const string_t& serial)
    : m_controller(controller), m_drive(drive), m_model(model), m_firmware(firmware), m_serial(serial)
{
}

void driveinfo_t::detach()
{
    m_model.detach();
    m_firmware.detach();
    m_serial.detach();
}

bias_t driveinfo_t::comparewith(const driveinfo_t& other) const
{
    if (this == &other)
        return bias_t(cmp_eq);
    if (m_controller != other.m_controller)
        return bias_t(m_controller < other.m_controller ? cmp_lt : cmp_gt);
    if (m_drive != other.m_drive)
        return bias_t(m_drive < other.m_drive ? cmp_lt : cmp_gt);
    // The first unequal text decides. Serial goes before firmware here, unlike in the packet.
    for (const auto text : {&driveinfo_t::m_model, &driveinfo_t::m_serial, &driveinfo_t::m_firmware}) {
        const bias_t b = (this->*text).comparewith(other.*text);
        if (!b.eq())
            return b;
    }
    return bias_t(cmp_eq);
}

bool driveinfo_t::serialize(packetbuf_t& buf, bool append) const
{
    return pkt::writeparts(buf, append, [this](packetbuf_t& out) {
        // Each text is appended behind the parts already written; the caller's append goes only to
        // writeparts(). The order must match deserialize(), and && stops at the first part that
        // fails.
        return pkt::putword(out, m_controller) && pkt::putword(out, m_drive) && m_model.serialize(out, true) &&
               m_firmware.serialize(out, true) && m_serial.serialize(out, true);
    });
}

bool driveinfo_t::deserialize(const packetbuf_t& buf, xword_t& pos)
{
    return pkt::getword(buf, m_controller, pos) && pkt::getword(buf, m_drive, pos) && m_model.deserialize(buf, pos) &&
           m_firmware.deserialize(buf, pos) && m_serial.deserialize(buf, pos);
}

} // namespace brm
