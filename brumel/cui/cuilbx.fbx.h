// cuilbx.fbx: the folder box, a list box that shows one folder at a time:
// an entry for the parent folder, the subfolders and the files, and that
// walks into a folder on Enter or a double press. The paths it keeps are
// reduced, so that walking down and back up leads to the same text. Names
// are kept as the bytes the file system gives, one cell a byte.
#pragma once

#include "brumel/io/adtent.h"
#include "brumel/cui/cuilbx.h"

namespace brm {

class folderbox_t : public listbox_t {
public:
    BRM_SELFDESC(tid_folderbox, override)

    // Style bits.
    enum : xword_t {
        fb_noparent = 1,    // never the parent entry
        fb_files = 2,       // the folder's files
        fb_baseparent = 4,  // no parent entry at the base path
        fb_nowalk = 8,      // Enter and a double press change nothing
        fb_folders = 16,    // the subfolders and the parent entry
        fb_noboxes = 32,    // list-box style 1
        fb_select = 64,     // list-box style 2
        fb_multi = 128,     // list-box style 4
        fb_columns = 256,   // list-box style 8
    };

    folderbox_t() = default;
    folderbox_t(const folderbox_t&) = default;
    folderbox_t(const rect_t& bounds, const path_t& base, xword_t style);
    ~folderbox_t() override = default;
    folderbox_t& operator=(const folderbox_t&) = default;

    static const folderbox_t& sample();

    const dir_t& getdir() const { return m_dir; }
    const path_t& getbasepath() const { return m_base; }
    const path_t& getcurrentpath() const { return m_current; }
    const folder_t& getfolder() const { return m_folder; }
    xword_t getstyle() const { return m_style; }
    bool hasstyle(xword_t bits) const { return (m_style & bits) != 0; }
    bool hasallstyle(xword_t bits) const { return (m_style & bits) == bits; }
    // The list box's styles 1, 2, 4 and 8 follow bits 32 to 256.
    void setstyle(xword_t bits, bool on);

    // Lists the folder of path, and makes it the base.
    void setbasepath(const path_t& path);
    bool isatbase() const { return m_current == m_base; }
    // The path an item leads to; false for an item that is no folder.
    bool getitempath(xword_t i, path_t& path) const;
    bool getfocuspath(path_t& path) const { return getitempath(getfocusitem(), path); }

protected:
    bool onkeydown(eventinfo_t& ev) override;
    bool onmousedblclk(eventinfo_t& ev) override;

    void changeto(const path_t& path);
    void changepath(eventinfo_t& ev);
    vector_t listitems();
    void listdir(const dir_t& dir, std::vector<stritem_t>& items) const;
    void listfolder(const folder_t& folder, std::vector<stritem_t>& items) const;
    void initfolderbox(xword_t style) { setstyle(style, true); }

private:
    dir_t m_dir;
    path_t m_base;
    path_t m_current;
    xword_t m_style = 0;
    folder_t m_folder;
};

} // namespace brm
