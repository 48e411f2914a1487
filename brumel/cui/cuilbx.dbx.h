// cuilbx.dbx: the directory box, an outline of folder trees. Under a
// caption root it holds the folder trees of the paths added to it, and it
// reads the folders below a node, two levels deep, when the user opens
// one that does not know its grandchildren yet, so that every shown folder
// already knows whether it has subfolders. Names are kept as the bytes the
// file system gives, so that each byte is one cell on the screen.
#pragma once

#include "brumel/io/adtent.h"
#include "brumel/cui/cuioul.h"

namespace brm {

// A file-system name as a string of its native bytes, one character a
// byte, and back.
string_t cellname(const string_t& name);
string_t nameofcells(const string_t& cells);

class dirbox_t : public outline_t {
public:
    BRM_SELFDESC(tid_dirbox, override)

    dirbox_t();
    dirbox_t(const dirbox_t&) = default;
    dirbox_t(const rect_t& bounds, const string_t& roottext, xword_t style);
    ~dirbox_t() override = default;
    dirbox_t& operator=(const dirbox_t&) = default;

    static const dirbox_t& sample();

    // Bits 1, 2, 4 and 8 are the outline's of the same values.
    xword_t getstyle() const { return m_style; }
    bool hasstyle(xword_t bits) const { return (m_style & bits) != 0; }
    bool hasallstyle(xword_t bits) const { return (m_style & bits) == bits; }
    void setstyle(xword_t bits, bool on);

    string_t getroottext() const { return getitemtext(getrootitem()); }
    void setroottext(const string_t& text) { setitemtext(getrootitem(), text); }

    // The folder tree of a path, two levels deep, below the root, enabled;
    // nil when its file system cannot be found.
    pos_t addpath(const path_t& path);

    void uiexpand(const pos_t& node, bool on) override;

protected:
    // The folders below path, two levels deep; empty without a file system.
    static dir_t readdir(const path_t& path);
    // String items shaped as the directory: its root named by its full
    // path, the others by their folder names, all in state 0.
    static tree_t makeitems(const dir_t& dir);
    void initdirbox(const string_t& text, xword_t style);
    // Reads the folder of a node again, replacing its children.
    void uiupdate(const pos_t& node);

private:
    xword_t m_style = 0;
};

} // namespace brm
