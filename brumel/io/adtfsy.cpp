// adtfsy: diskfs_t over the platform's file system and drive table (see
// adtfsy.h).
#include "brumel/io/adtfsy.h"

#include "brumel/platform/osdsk.h"
#include "brumel/platform/osfsy.h"
#include "brumel/platform/osrun.h"

#include <deque>
#include <utility>

namespace brm {

namespace {

string_t word(const char* s) { return textofnative(s); }

// Attribute sets and the platform's masks share their numbering: bit n of a
// mask is member n, for members 0 to 9.
constexpr xword_t lastsysmember = 9;

// Members 0 and 2 give 1 | 4 = 5. Members above lastsysmember are left out of the mask without an
// error.
word4_t maskof(const bitset_t& set)
{
    word4_t mask = 0;
    for (xword_t m = 0; m <= lastsysmember; ++m)
        if (set.hasmember(m))
            mask |= word4_t(1) << m;
    return mask;
}

// The qualified call picks string_t's own comparison, whatever a derived class may define.
bool samestr(const string_t& a, const string_t& b) { return a.string_t::comparewith(b).eq(); }

// The order follows epathid_t, shifted by one because ep_root has no word: id 1 is entry 0 and id
// 11 is entry 10. A new id needs its word at the matching place.
const char* const workwords[] = {"desktop",   "runmenu",   "appdata",   "progmenu",  "startmenu",  "adminmenu",
                                 "documents", "favorites", "templates", "tempfiles", "altrunmenu"};

} // namespace

const diskfs_t& diskfs_t::sample()
{
    static const diskfs_t fs;
    return fs;
}

diskfs_t::diskfs_t() { m_cpath = fspath(m_disk.getroot()); }

// The search result is built apart and taken over only when it has a name, so a drive without a
// usable disk leaves this object with its default members.
diskfs_t::diskfs_t(const path_t& p)
{
    diskfs_t found(drive_t(p), 0, 0);
    if (found.hasname())
        *this = found;
}

// m_cpath is declared before m_disk and m_name and so is initialized first. It is set in the body
// because fspath reads both of the others. The checks in fspath can raise, so this constructor can
// too.
diskfs_t::diskfs_t(const string_t& name, const disk_t& d) : m_disk(d), m_name(name)
{
    m_cpath = fspath(d.getroot());
}

diskfs_t::diskfs_t(const drive_t& drive, xword_t diskno, xword_t fsno)
{
    disk_t disk;
    if (drive.getdisk(diskno, disk) && disk.isfilesys(fsno))
        *this = diskfs_t(disk.getfsname(fsno), disk);
}

bias_t diskfs_t::comparewith(const diskfs_t& fs) const
{
    if (this == &fs)
        return bias_t(cmp_eq);
    const bias_t disks = m_disk.comparewith(fs.m_disk);
    if (!disks.eq())
        return disks;
    return m_name.string_t::comparewith(fs.m_name);
}

void diskfs_t::setdisk(const disk_t& d)
{
    // The comparison must come before m_disk is overwritten, and setcpath after it, since the new
    // root is verified against the new disk. A disk on the same drive leaves m_cpath as it was.
    const bool moved = !(d.getdrive() == m_disk.getdrive());
    m_disk = d;
    if (moved)
        setcpath(d.getroot());
}

path_t diskfs_t::getcpath() const
{
    path_t p(m_cpath);
    p.gethiveref().replaceach(p.getsep(), path_t::getstdsep());
    return p.standardize();
}

bool diskfs_t::setcpath(const path_t& p)
{
    // A relative p is taken below the present m_cpath. A path that does not belong here raises
    // instead of answering false, and m_cpath then keeps its old value because fspath runs before
    // the assignment.
    m_cpath = fspath(p);
    return true;
}

path_t diskfs_t::format(const path_t& p) const
{
    path_t copy(p);
    // The hive's separators are replaced while p still tells which one was in use; settraits then
    // gives the copy this system's words.
    copy.gethiveref().replaceach(p.getsep(), getsep());
    copy.settraits(getsep(), getdot(), getcut());
    if (copy.isrelative())
        return path_t(m_cpath, copy.gettrack());
    return copy;
}

// The order puts the state of the disk first: a missing file system or an unloaded disk is
// reported before any mismatch of the path. A path without a label is accepted for whatever disk
// is in the drive. p comes back unchanged, so the check can wrap an expression.
path_t diskfs_t::verify(const path_t& p) const
{
    m_disk.chkfilesys(m_name);
    m_disk.chkloaded();
    const disk_t named(p);
    if (!(named.getdrive() == m_disk.getdrive()))
        BRM_RAISE(err::illegal);
    if (named.haslabel() && !samestr(named.getlabel(), m_disk.getlabel()))
        BRM_RAISE(err::illegal);
    return p;
}

// format has to run first: a relative path gets its drive from m_cpath, and verify compares
// drives.
path_t diskfs_t::fspath(const path_t& p) const { return verify(format(p)); }

file_t diskfs_t::fsfile(const file_t& f) const
{
    file_t out(f);
    out.setpath(fspath(f.getpath()));
    return out;
}

// Neither converts nor checks: p must already have been through fspath, or a relative path would
// lose the m_cpath in front of it. The drive and the track are passed apart because the platform
// maps a drive to its own root.
std::string diskfs_t::sysname(const path_t& p) const
{
    std::string name;
    os_drivename(brm::nativeof(disk_t(p).getdrive().getname()), brm::nativeof(p.gettrack()), name);
    return name;
}

std::string diskfs_t::sysname(const file_t& f) const
{
    return sysname(path_t(f.getpath(), f.getname()));
}

// Here and in the short operations below, the conversion may raise before the platform is asked,
// so false is the platform's answer and not a sign of a path on the wrong disk.
bool diskfs_t::doesexist(const file_t& f) const { return os_fileexists(sysname(fsfile(f))); }
bool diskfs_t::doesexist(const path_t& p) const { return os_direxists(sysname(fspath(p))); }
bool diskfs_t::isempty(const file_t& f) const { return os_isfileempty(sysname(fsfile(f))); }
bool diskfs_t::isempty(const path_t& p) const { return os_isdirempty(sysname(fspath(p))); }
entry_t diskfs_t::getdirent(const path_t& p) const { return entry_t(os_getdirent(sysname(fspath(p)))); }
ucard_t diskfs_t::getsizeof(const file_t& f) const { return os_getfilesize(sysname(fsfile(f))); }
ucard_t diskfs_t::getsizeof(const path_t& p) const { return os_getdirsize(sysname(fspath(p))); }

namespace {

// d is written only after the stamp was read. The platform's fields are in UTC, so the bias is set
// before them and the conversion comes last: 23:30 UTC reads as 01:30 of the next day in a zone
// two hours ahead.
bool readdate(const std::string& name, when_t when, date_t& d)
{
    os_stamp_t s;
    if (!os_getentrydate(name, int(when), s))
        return false;
    date_t utc;
    utc.setutcbias();
    utc.setdatetime(s.year, s.month, s.day, s.hour, s.minute, s.second, s.millisecond);
    d = utc.aslocal();
    return true;
}

bool writedate(const std::string& name, when_t when, const date_t& d)
{
    // The date is converted as a whole before it is split, because the change of zone can also
    // move the day, month or year.
    const date_t u = d.asutc();
    os_stamp_t s;
    s.year = u.getyear();
    s.month = word1_t(u.getmonth());
    s.day = word1_t(u.getdom());
    s.hour = word1_t(u.gethour());
    s.minute = word1_t(u.getminute());
    s.second = word1_t(u.getsecond());
    s.millisecond = word2_t(u.getmisec());
    return os_setentrydate(name, int(when), s);
}

// The reverse of maskof: a mask of 5 gives members 0 and 2, and bits above 9 are ignored. When
// loading fails, set keeps its old members, since it is cleared only after the mask has arrived.
bool readattr(const std::string& name, bitset_t& set)
{
    word4_t mask = 0;
    if (!os_loadattr(name, mask))
        return false;
    set.exclude();
    for (xword_t m = 0; m <= lastsysmember; ++m)
        if (mask & (word4_t(1) << m))
            set.include(m);
    return true;
}

} // namespace

bool diskfs_t::getdate(const file_t& f, when_t when, date_t& d) const { return readdate(sysname(fsfile(f)), when, d); }
bool diskfs_t::getdate(const path_t& p, when_t when, date_t& d) const { return readdate(sysname(fspath(p)), when, d); }

bool diskfs_t::setdate(const file_t& f, when_t when, const date_t& d) const
{
    return writedate(sysname(fsfile(f)), when, d);
}

bool diskfs_t::setdate(const path_t& p, when_t when, const date_t& d) const
{
    return writedate(sysname(fspath(p)), when, d);
}

bool diskfs_t::loadattr(const file_t& f, bitset_t& set) const { return readattr(sysname(fsfile(f)), set); }
bool diskfs_t::loadattr(const path_t& p, bitset_t& set) const { return readattr(sysname(fspath(p)), set); }
bool diskfs_t::saveattr(const file_t& f, const bitset_t& set) const { return os_saveattr(sysname(fsfile(f)), maskof(set)); }
bool diskfs_t::saveattr(const path_t& p, const bitset_t& set) const { return os_saveattr(sysname(fspath(p)), maskof(set)); }
bool diskfs_t::makeexecutable(const file_t& f) const { return os_makeexecutable(sysname(fsfile(f))); }

bool diskfs_t::clean(const file_t& f) const { return os_truncatefile(sysname(fsfile(f))); }
bool diskfs_t::clean(const path_t& p) const { return os_cleardir(sysname(fspath(p))); }
bool diskfs_t::trash(const file_t& f) const { return os_deletefile(sysname(fsfile(f))); }
bool diskfs_t::trash(const path_t& p) const { return os_deletedir(sysname(fspath(p))); }

// Expects a converted path. The loop builds the path up from its root and makes one level per
// turn, outer folders first, because a folder needs its parent: for a/b it makes a, then a/b. A
// failure stops the walk and leaves the levels already made. A path without components answers
// true.
bool diskfs_t::docreatepath(const path_t& p) const
{
    stack_t parts = p.reduce(false);
    path_t at(p, true);
    for (pos_t n = parts.gettop(); n.isnotnil(); parts.descend(n)) {
        at.append(static_cast<const string_t&>(parts.inspect(n, 0)));
        if (!os_makedir(sysname(at), true))
            return false;
    }
    return true;
}

// An existing file is a success either way: overwrite empties it, otherwise its content stays. f
// must be converted and its folder must exist, which create sees to.
bool diskfs_t::docreatefile(const file_t& f, bool overwrite) const
{
    const std::string name = sysname(f);
    if (os_fileexists(name))
        return overwrite ? os_truncatefile(name) : true;
    return os_makefile(name, false);
}

bool diskfs_t::create(const file_t& f, bool overwrite) const
{
    const file_t c = fsfile(f);
    return docreatepath(c.getpath()) && docreatefile(c, overwrite);
}

bool diskfs_t::create(const path_t& p, bool clean) const
{
    const path_t c = fspath(p);
    if (os_direxists(sysname(c)))
        return clean ? os_cleardir(sysname(c)) : true;
    return docreatepath(c);
}

bool diskfs_t::createnew(const file_t& f) const
{
    const file_t c = fsfile(f);
    // The test comes before docreatepath, so a refusal leaves no new folders behind.
    if (os_fileexists(sysname(c)))
        return false;
    return docreatepath(c.getpath()) && os_makefile(sysname(c), false);
}

bool diskfs_t::createnew(const path_t& p) const
{
    const path_t c = fspath(p);
    return !os_direxists(sysname(c)) && docreatepath(c);
}

bool diskfs_t::recreate(const file_t& f) const
{
    const file_t c = fsfile(f);
    // The chain stops at the first failure: without a successful delete no file is made, but a
    // failure after it leaves the old file gone.
    return os_deletefile(sysname(c)) && docreatepath(c.getpath()) && os_makefile(sysname(c), true);
}

bool diskfs_t::recreate(const path_t& p) const
{
    const path_t c = fspath(p);
    // A folder that does not exist skips the delete and is simply made; only a failed delete ends
    // the call.
    if (os_direxists(sysname(c)) && !os_deletedir(sysname(c)))
        return false;
    return docreatepath(c);
}

// Both files must be converted, src by this object and dst by to, as each side translates names
// for its own drive. With overwrite false an existing dst is kept, and the answer tells only
// whether src exists. Parent folders are made only for a missing dst, since an existing file
// already has them.
bool diskfs_t::docopyfile(const file_t& src, const file_t& dst, const diskfs_t& to, bool overwrite) const
{
    if (os_fileexists(to.sysname(dst)) && !overwrite)
        return os_fileexists(sysname(src));
    if (!os_fileexists(to.sysname(dst)) && !to.docreatepath(dst.getpath()))
        return false;
    return os_copyfile(sysname(src), to.sysname(dst));
}

// Follows the rules of docopyfile. True therefore does not prove a move: when an existing dst is
// kept, src stays in place too.
bool diskfs_t::domovefile(const file_t& src, const file_t& dst, const diskfs_t& to, bool overwrite) const
{
    if (os_fileexists(to.sysname(dst)) && !overwrite)
        return os_fileexists(sysname(src));
    if (!os_fileexists(to.sysname(dst)) && !to.docreatepath(dst.getpath()))
        return false;
    return os_movefile(sysname(src), to.sysname(dst));
}

// An existing dst is emptied first, so the copy replaces its content instead of mixing with it; a
// missing one is made with its last component. If the copy then fails, the old content is already
// gone.
bool diskfs_t::docopypath(const path_t& src, const path_t& dst, const diskfs_t& to, bool overwrite) const
{
    if (os_direxists(to.sysname(dst))) {
        if (!overwrite)
            return os_direxists(sysname(src));
        if (!os_cleardir(to.sysname(dst)))
            return false;
    } else if (!to.docreatepath(dst)) {
        return false;
    }
    return os_copydir(sysname(src), to.sysname(dst));
}

bool diskfs_t::domovepath(const path_t& src, const path_t& dst, const diskfs_t& to, bool overwrite) const
{
    if (os_direxists(to.sysname(dst))) {
        // As with files, keeping the target leaves src where it is and still answers true if src
        // exists.
        if (!overwrite)
            return os_direxists(sysname(src));
        if (!os_cleardir(to.sysname(dst)))
            return false;
    }
    // The move renames onto a missing target or merges into an existing one;
    // its parents must exist either way.
    if (!to.docreatepath(dst.getprefix()))
        return false;
    return os_movedir(sysname(src), to.sysname(dst));
}

bool diskfs_t::copy(const file_t& f, const path_t& folder, bool overwrite) const
{
    return xcopy(f, folder, *this, overwrite);
}

// The two sides are converted by their own file systems, so a relative f lies below this object's
// current path and a relative folder below that of fs. The file keeps its name.
bool diskfs_t::xcopy(const file_t& f, const path_t& folder, const diskfs_t& fs, bool overwrite) const
{
    const file_t src = fsfile(f);
    return docopyfile(src, file_t(fs.fspath(folder), src.getname()), fs, overwrite);
}

bool diskfs_t::move(file_t& f, const path_t& folder, bool overwrite) const { return xmove(f, folder, *this, overwrite); }

bool diskfs_t::xmove(file_t& f, const path_t& folder, const diskfs_t& fs, bool overwrite) const
{
    const file_t src = fsfile(f);
    if (!domovefile(src, file_t(fs.fspath(folder), src.getname()), fs, overwrite))
        return false;
    // f changes only after success and takes folder as the caller spelled it. A relative folder
    // thus stays relative, to the current path of fs.
    f.setpath(folder);
    return true;
}

bool diskfs_t::rename(file_t& f, const string_t& name) const
{
    const file_t src = fsfile(f);
    // The new name is placed in the converted source's folder, so a rename never changes folders
    // through f; f itself keeps the caller's spelling of its path.
    if (!os_movefile(sysname(src), sysname(file_t(src.getpath(), name))))
        return false;
    f.setname(name);
    return true;
}

bool diskfs_t::copy(const path_t& p, const path_t& target, bool overwrite) const
{
    return xcopy(p, target, *this, overwrite);
}

bool diskfs_t::xcopy(const path_t& p, const path_t& target, const diskfs_t& fs, bool overwrite) const
{
    const path_t src = fspath(p);
    // The last component of the source is added to target: copying a/b into c fills c/b.
    // getnonterm comes first so that gettrail sees that component.
    return docopypath(src, path_t(fs.fspath(target), src.getnonterm().gettrail()), fs, overwrite);
}

bool diskfs_t::move(path_t& p, const path_t& target, bool overwrite) const { return xmove(p, target, *this, overwrite); }

bool diskfs_t::xmove(path_t& p, const path_t& target, const diskfs_t& fs, bool overwrite) const
{
    const path_t src = fspath(p);
    const string_t trail = src.getnonterm().gettrail();
    if (!domovepath(src, path_t(fs.fspath(target), trail), fs, overwrite))
        return false;
    // p is rewritten from the caller's target, not the converted one, and only once domovepath has
    // succeeded.
    p.settrail(target, trail);
    return true;
}

bool diskfs_t::rename(path_t& p, const string_t& name) const
{
    const path_t src = fspath(p).getnonterm();
    // Starting from a copy of src, only the last component differs, so the folder stays under the
    // same parent.
    path_t dst = src;
    dst.settrail(name);
    if (!os_renamedir(sysname(src), sysname(dst)))
        return false;
    p.settrail(name);
    return true;
}

folder_t diskfs_t::explore(const path_t& p) const
{
    const path_t c = fspath(p);
    folder_t f(c, 1);
    f.decompose(c.getnonterm());
    std::vector<std::string> names;
    os_listfiles(sysname(c), names);
    for (const std::string& n : names)
        f.addfile(file_t(c, textofnative(n)), 0);
    return f;
}

// Walks breadth first with a queue instead of recursion. The root is level 0 and its sub-folders
// level 1; a node at level depth stays in the tree but is not expanded. With depth 2, the level 1
// nodes are expanded and the level 2 nodes they add are skipped when their turn comes.
dir_t diskfs_t::discover(const path_t& p, xword_t depth) const
{
    const path_t c = fspath(p).getnonterm();
    folder_t root;
    root.decompose(c);
    dir_t tree(1, 10, root, 0);
    if (depth == 0)
        return tree;
    // Each node's sub-folders, placed below it in the system's order; the
    // positions made are handed back for the next level.
    auto expand = [&](const pos_t& node, std::vector<pos_t>& made) {
        const path_t folder = tree.getfolder(node, 0).getfullpath();
        std::vector<std::string> names;
        // A folder that cannot be listed stays in the tree as a leaf, and the walk goes on.
        if (!os_listdirs(sysname(folder), names))
            return;
        pos_t last = pos_t::nil();
        for (const std::string& n : names) {
            const folder_t sub(folder, textofnative(n), 0);
            // The first name goes below node and later ones after the sibling placed last, which
            // keeps the order: a, b, c become a below node, b after a, c after b.
            last = last.isnil() ? tree.putfdown(sub, node, 0) : tree.putfnext(sub, last, 0);
            made.push_back(last);
        }
    };
    std::deque<std::pair<pos_t, xword_t>> queue;
    std::vector<pos_t> made;
    expand(tree.getroot(), made);
    for (const pos_t& m : made)
        queue.emplace_back(m, 1);
    while (!queue.empty()) {
        // The pair is copied, not referenced, because pop_front destroys the queue's own element.
        const auto [node, level] = queue.front();
        queue.pop_front();
        if (level >= depth)
            continue;
        // made is reused between turns; left uncleared, it would queue earlier nodes again.
        made.clear();
        expand(node, made);
        for (const pos_t& m : made)
            queue.emplace_back(m, level + 1);
    }
    return tree;
}

bool diskfs_t::lock(token_t& token) const
{
    tokendata_t data;
    // Passing this makes the object the token's owner, which unlock checks by address: a copy of
    // this diskfs_t cannot unlock it. token is set only when the lock succeeds.
    if (!os_lockvolume(this, brm::nativeof(m_disk.getdrive().getname()), data))
        return false;
    token.setdata(data);
    return true;
}

bool diskfs_t::unlock(token_t& token) const
{
    if (token.getowner() != this || token.getknob() != knob_volume)
        return false;
    token.nilify();
    return true;
}

bool diskfs_t::getsyspath(xword_t id, path_t& path)
{
    std::string folder;
    std::string rootname;
    // The platform gives the folder as a path from the system's root, so putting "C:" in front is
    // right only when that drive's root is "/". On false, path is left untouched.
    if (!os_getsyspath(id, folder) || !os_getdriveroot("C:", rootname) || rootname != "/")
        return false;
    path = path_t(word("C:") + textofnative(folder), 2, path_t::getsyssep(), path_t::getsysdot(), path_t::getsyscut());
    return true;
}

bool diskfs_t::getenvpath(xword_t id, path_t& path)
{
    std::string temp;
    if (!os_gettempfolder(temp))
        return false;
    path_t root(word("C:") + textofnative(temp), 2, path_t::getsyssep(), path_t::getsysdot(), path_t::getsyscut());
    root.append(word("bsdv"));
    std::string rootname;
    os_getdriveroot("C:", rootname);
    // The folder is made under its native name while root holds the same place in the framework's
    // form; both spellings must keep the same last component.
    if (rootname != "/" || !os_makeworkdir(temp + "/bsdv"))
        return false;
    path = root;
    if (id == ep_root)
        return true;
    // ep_root has already returned, so id - 1 cannot wrap below 0, and this test keeps it at 10 or
    // less: id 10 takes entry 9, "tempfiles". The component is only added to the path; its folder
    // is not made here.
    if (id > ep_last)
        return false;
    path.append(word(workwords[id - 1]));
    return true;
}

} // namespace brm
