// adtent: file entries and folders (see adtent.h).
#include "brumel/io/adtent.h"

#include "brumel/io/adtetr.h"

namespace brm {

// Implements file entries, which join a path with a bare name, dates and attributes; folders,
// which are entries with a list of files; and a tree whose elements are folders. The setters strip
// the path's separator from the name, so the path has to be in place first. Replacing the
// attributes drops the folder bit from a file and restores it on a folder. The tree leaves its
// walking, counting and searching to the entrytree helpers and lends them an accessor to its
// folders.
const file_t& file_t::sample()
{
    static const file_t f;
    return f;
}

void file_t::detach()
{
    path_t::detach();
    m_info.detach();
    m_name.detach();
    m_attrs.detach();
}

file_t::file_t(const file_t& f, const path_t& p) : file_t(f) { setpath(p); }

file_t::file_t(const path_t& p) : path_t(p) {}

file_t::file_t(const path_t& p, const string_t& name) : path_t(p) { setname(name); }

bias_t file_t::comparewith(const file_t& f) const
{
    if (this == &f)
        return bias_t(cmp_eq);
    return getfullname(true).string_t::comparewith(f.getfullname(true));
}

// The name is stripped again because the new path may bring another separator. getsep() must
// answer for that path, so the assignment comes first.
void file_t::setpath(const path_t& p)
{
    path_t::operator=(p);
    m_name.removeach(getsep());
}

void file_t::setname(const string_t& s)
{
    m_name = s;
    m_name.removeach(getsep());
}

void file_t::setpathname(const path_t& p, const string_t& s)
{
    // Path before name, so that s loses the new path's separator: with '/', "a/b" is stored as
    // "ab".
    setpath(p);
    setname(s);
}

void file_t::setdates(const date_t& created, const date_t& accessed, const date_t& modified)
{
    m_dates.setdates(created, accessed, modified);
}

void file_t::setattrs(const bitset_t& set)
{
    m_attrs = set;
    m_attrs.exclude(xword_t(ia_folder));
}

// ia_folder cannot be changed here: the set stays as it is, and the result tells whether the entry
// already is a folder. exclude() mirrors this.
bool file_t::include(xword_t a)
{
    if (a == ia_folder)
        return inspect(ia_folder);
    return m_attrs.include(a);
}

bool file_t::exclude(xword_t a)
{
    if (a == ia_folder)
        return !inspect(ia_folder);
    return m_attrs.exclude(a);
}

void file_t::setmarked(bool on) { m_attrs.flop(ia_marked, on); }

string_t file_t::getfullname(bool canon) const
{
    if (canon)
        return getcanon(false) + m_name;
    return path_t(getpath(), m_name).getfulltext();
}

void file_t::decompose() { decompose(getnonterm()); }

void file_t::decompose(const path_t& p)
{
    // Both parts are computed into locals before this entry is overwritten, so p may be the entry
    // itself.
    string_t trail;
    const path_t prefix = p.getprefix(trail);
    setpathname(prefix, trail);
}

const folder_t& folder_t::sample()
{
    static const folder_t f;
    return f;
}

void folder_t::detach()
{
    file_t::detach();
    m_list.detach();
}

// Set through attrsref(), since file_t::include() treats ia_folder as a query and would leave it
// unset.
folder_t::folder_t() { attrsref().include(xword_t(ia_folder)); }

folder_t::folder_t(const folder_t& f, const path_t& p) : folder_t(f) { setpath(p); }

folder_t::folder_t(const path_t& p, xword_t grade) : file_t(p)
{
    attrsref().include(xword_t(ia_folder));
    graduate(grade);
}

folder_t::folder_t(const path_t& p, const string_t& name, xword_t grade) : file_t(p, name)
{
    attrsref().include(xword_t(ia_folder));
    graduate(grade);
}

void folder_t::setattrs(const bitset_t& set)
{
    attrsref() = set;
    attrsref().include(xword_t(ia_folder));
}

void folder_t::setlist(const dlist_t& l)
{
    // A list without data drops the folder's own list and needs no type check; otherwise the type
    // is tested before m_list changes.
    if (!l.hasdata()) {
        m_list.destroy();
        return;
    }
    if (!l.hastype(tid_file))
        BRM_RAISE(err::mismatch);
    m_list = l;
}

const file_t& folder_t::getfile(const pos_t& pos, xword_t slot) const
{
    // The static_cast below checks nothing at run time, so the list's element type is confirmed
    // first.
    m_list.chkhastype(tid_file);
    return static_cast<const file_t&>(m_list.getelt(pos, slot));
}

file_t& folder_t::getfileref(const pos_t& pos, xword_t slot)
{
    m_list.chkhastype(tid_file);
    return static_cast<file_t&>(m_list.geteltref(pos, slot));
}

void folder_t::setfile(const pos_t& pos, const file_t& f, xword_t slot)
{
    m_list.setelt(pos, static_cast<rvalue_t>(f), slot);
}

bool folder_t::graduate(xword_t grade)
{
    // Grade 0 and the present grade return false and leave the list alone.
    if (grade == 0 || grade == getgrade())
        return false;
    m_list.create(tid_file, grade, 25, false);
    return true;
}

pos_t folder_t::addfile(const file_t& f, xword_t slot)
{
    // Without a list, the first file fixes the grade: slot 2 asks for 3 slots per node, 0 to 2.
    // Later files need a slot below that grade. Slot 0xFFFFFFFF wraps to grade 0, which graduate()
    // refuses, so nil comes back.
    if (!m_list.hasdata())
        graduate(slot + 1);
    if (!m_list.hasdata())
        return pos_t::nil();
    const pos_t p = m_list.addtail();
    m_list.setelt(p, static_cast<rvalue_t>(f), slot);
    return p;
}

bool folder_t::sort(xword_t slot)
{
    if (!m_list.sort(so_ascending, slot))
        return false;
    attrsref().include(xword_t(ia_sorted));
    return true;
}

poslot_t folder_t::findfile(const file_t& f) const { return m_list.findelt(static_cast<rvalue_t>(f)); }

poslot_t folder_t::findfile(const pos_t& pos, const file_t& f) const
{
    return m_list.findelt(pos, static_cast<rvalue_t>(f));
}

poslot_t folder_t::findfile(const string_t& name, bool full) const { return findfile(m_list.gethead(), name, full); }

poslot_t folder_t::findfile(const pos_t& pos, const string_t& name, bool full) const
{
    if (!m_list.hasdata())
        return poslot_t::nil();
    return m_list.findslot(pos, [&](const pos_t& p, xword_t slot) {
        const file_t& f = getfile(p, slot);
        // With full set, name must hold the canonical path and the name together; otherwise only
        // the bare name is compared.
        return (full ? f.getfullname(true) : f.getname()).string_t::comparewith(name).eq();
    });
}

// Changes one slot in each node; files in other slots keep their paths. setpath() also strips the
// new path's separator from the names.
void folder_t::repath(const path_t& p, xword_t slot)
{
    if (!m_list.hasdata())
        return;
    for (pos_t n = m_list.gethead(); n.isnotnil(); m_list.movenext(n, true))
        getfileref(n, slot).setpath(p);
}

} // namespace brm

namespace brm {

const dir_t& dir_t::sample()
{
    static const dir_t d;
    return d;
}

dir_t::dir_t(xword_t grade, xword_t capacity, const folder_t& f, xword_t slot) : dir_t(grade, capacity)
{
    newroot(f, slot);
}

const folder_t& dir_t::getfolder(const pos_t& pos, xword_t slot) const
{
    chkhastype(tid_folder);
    return static_cast<const folder_t&>(getelt(pos, slot));
}

folder_t& dir_t::getfolderef(const pos_t& pos, xword_t slot)
{
    chkhastype(tid_folder);
    return static_cast<folder_t&>(geteltref(pos, slot));
}

void dir_t::setfolder(const pos_t& pos, const folder_t& f, xword_t slot)
{
    chkhastype(tid_folder);
    setelt(pos, static_cast<rvalue_t>(f), slot);
}

} // namespace brm

namespace brm {

namespace {

auto folders(const dir_t& d)
{
    // The explicit return type matters: plain deduction would return a copy of the folder at each
    // access. d is captured by reference, so the accessor must not outlive the tree.
    return [&d](const pos_t& pos, xword_t slot) -> const folder_t& { return d.getfolder(pos, slot); };
}

} // namespace

xword_t dir_t::countent(const pos_t& pos, xword_t flags) const
{
    return entrytree::countent(*this, folders(*this), pos, flags);
}

xword_t dir_t::countsib(const pos_t& pos, xword_t flags) const
{
    return entrytree::countsib(*this, folders(*this), pos, flags);
}

xword_t dir_t::countdesce(const pos_t& pos, xword_t flags, xword_t depth) const
{
    return entrytree::countdesce(*this, folders(*this), pos, flags, depth);
}

xword_t dir_t::countances(const pos_t& pos, xword_t flags, xword_t n) const
{
    return entrytree::countances(*this, folders(*this), pos, flags, n);
}

xword_t dir_t::count(xword_t flags, xword_t depth) const
{
    // An empty tree has no root to start from, so it is answered here.
    return isempty() ? 0 : countdesce(getroot(), flags, depth);
}

path_t dir_t::getnpath(const pos_t& top, const pos_t& pos, xword_t slot) const
{
    return entrytree::getnpath(*this, folders(*this), top, pos, slot);
}

pos_t dir_t::getpnode(const pos_t& pos, const path_t& path, xword_t slot) const
{
    return entrytree::getpnode(*this, folders(*this), pos, path, slot);
}

void dir_t::repath(const pos_t& pos, xword_t slot)
{
    // Unlike folders(), this accessor gives writable references; returning by value would repath
    // copies and leave the tree unchanged.
    entrytree::repath(*this, [this](const pos_t& p, xword_t s) -> folder_t& { return getfolderef(p, s); }, pos, slot);
}

bool dir_t::findfolder(const pos_t& pos, const path_t& path, poslot_t& found) const
{
    return entrytree::findbypath(*this, folders(*this), pos, path, found);
}

bool dir_t::findfolder(const pos_t& pos, const string_t& name, poslot_t& found) const
{
    return entrytree::findbyname(*this, folders(*this), pos, name, found);
}

} // namespace brm
