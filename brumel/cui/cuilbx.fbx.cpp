// cuilbx.fbx: the folder box's listing of a folder, and its walks.
#include "brumel/cui/cuilbx.fbx.h"

#include "brumel/io/adtfsy.h"
#include "brumel/cui/cuilbx.dbx.h"

namespace brm {

namespace {

// The standard form of a path with its track reduced: "a/b/../" is "a/".
path_t reduced(const path_t& path)
{
    path_t p = path.getstd();
    p.settrack(p.getnorm(false));
    return p;
}

} // namespace

folderbox_t::folderbox_t(const rect_t& bounds, const path_t& base, xword_t style) : listbox_t(bounds, 0)
{
    // The style must come first: setbasepath lists the folder at once, and the listing depends on
    // the file, folder and parent bits.
    initfolderbox(style);
    setbasepath(base);
}

const folderbox_t& folderbox_t::sample()
{
    static const folderbox_t s;
    return s;
}

void folderbox_t::setstyle(xword_t bits, bool on)
{
    m_style = on ? m_style | bits : m_style & ~bits;
    // Bit b of the list box is bit b * 32 here: 1 follows 32 and 8 follows 256. Items are not
    // listed again, so a changed file or folder bit shows at the next change of path.
    for (xword_t b : {1u, 2u, 4u, 8u})
        listbox_t::setstyle(b, (m_style & (b * 32)) != 0);
}

void folderbox_t::setbasepath(const path_t& path)
{
    // The base is set before the listing because listdir compares the current path with it to
    // decide on the parent entry.
    m_base = reduced(path);
    changeto(path);
}

bool folderbox_t::getitempath(xword_t i, path_t& path) const
{
    if (!hasitem(i))
        return false;
    // listdir ends folder names with the separator and listfolder adds none, so "docs/" gives a
    // folder path and "a.txt" does not. On false the caller's path stays untouched.
    const path_t p(m_current, nameofcells(getitemtext(i)));
    if (!p.isterminal())
        return false;
    path = p;
    return true;
}

void folderbox_t::changeto(const path_t& path)
{
    m_current = reduced(path);
    // A list box takes no empty vector (it has no element type), so a path
    // without a file system leaves the items as they were.
    const vector_t items = listitems();
    if (items.hasdata())
        listbox_t::setitems(items);
    // Listed items have state 0, and changepath refuses a disabled item, so without this no folder
    // could be entered.
    enableall(true);
}

void folderbox_t::changepath(eventinfo_t& ev)
{
    if (hasstyle(fb_nowalk) || !hasitem(getfocusitem()) || !isenabled(getfocusitem()))
        return;
    path_t next;
    if (!getfocuspath(next))
        return;
    changeto(next);
    drawview(ev);
}

vector_t folderbox_t::listitems()
{
    std::vector<stritem_t> items;
    const diskfs_t fs(m_current);
    if (fs.hasname()) {
        // Files are collected apart and appended later, so folders come first. A folder or
        // directory member whose style bit is off keeps what an earlier listing left in it.
        std::vector<stritem_t> files;
        if (hasstyle(fb_files)) {
            m_folder = fs.explore(m_current);
            listfolder(m_folder, files);
        }
        if (hasstyle(fb_folders)) {
            m_dir = fs.discover(m_current, 1);
            listdir(m_dir, items);
        }
        items.insert(items.end(), files.begin(), files.end());
        // One blank item stands for a folder with nothing to list, so an empty vector is left to
        // mean that there is no file system.
        if (items.empty())
            items.push_back(stritem_t(string_t(), 0));
    }
    vector_t out;
    if (items.empty())
        return out;
    // The bounds are the first and last index; with no items the size less one would wrap around,
    // hence the return above.
    out.create(0, xword_t(items.size() - 1), tid_stritem);
    for (xword_t i = 0; i < items.size(); ++i)
        out.seteltat(i, static_cast<rvalue_t>(items[i]));
    return out;
}

void folderbox_t::listdir(const dir_t& dir, std::vector<stritem_t>& items) const
{
    const string_t& sep = m_current.getsep();
    // The parent entry comes before the test for an empty directory, so there is a way up even
    // then. With fb_baseparent it is missing at the base "a/" but present in "a/b/".
    if (!hasstyle(fb_noparent) && !(hasstyle(fb_baseparent) && isatbase()))
        items.push_back(stritem_t(cellname(m_current.getcut() + sep), 0));
    if (dir.isempty())
        return;
    for (pos_t c = dir.down(dir.getroot()); c.isnotnil(); c = dir.next(c))
        items.push_back(stritem_t(cellname(dir.getfolder(c, 0).getname() + sep), 0));
}

void folderbox_t::listfolder(const folder_t& folder, std::vector<stritem_t>& items) const
{
    const dlist_t& list = folder.getlist();
    if (!list.hasdata())
        return;
    for (pos_t f = list.gethead(); f.isnotnil(); list.movenext(f, true))
        items.push_back(stritem_t(cellname(folder.getfile(f, 0).getname()), 0));
}

bool folderbox_t::onkeydown(eventinfo_t& ev)
{
    if (listbox_t::onkeydown(ev))
        return true;
    if (!isfocused())
        return false;
    if (ev.display->gesture(gm_button, cinkey_t::of(ev.event->getdetail())) != 3)
        return false;
    // The key counts as handled even if changepath does nothing, as with a file in focus.
    changepath(ev);
    return true;
}

bool folderbox_t::onmousedblclk(eventinfo_t& ev)
{
    if (!hasmouse(ev))
        return false;
    // The walk follows the focus item, not the mouse position.
    changepath(ev);
    return true;
}

} // namespace brm
