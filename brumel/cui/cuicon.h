// cuicon: commands and the display. A command is a 32-bit number; a
// cmdset_t holds the enabled ones, a cmdtext_t is the text that stands for
// a command ("~" marks its hot letters) with the key that triggers it, and
// a cmditem_t adds a help context, a hint and an accelerator. The display
// is the desktop: a console handler tree whose every item holds a view
// handle. It keeps focus, selection and the modal view, routes events,
// sends the views its queries, notifications and commands, runs the
// (nested) modal loops on the one thread that owns it, places, shows,
// hides and draws views through one clipping row writer, and answers the
// standard resources, key gestures and colours.
#pragma once

#include "brumel/io/adtcon.h"
#include "brumel/core/adtpai.h"
#include "brumel/containers/adtset.h"
#include "brumel/containers/adtvnt.h"
#include "brumel/cui/cuivie.h"

#include <map>
#include <utility>

namespace brm {

// The enabled commands: a bit set over [0, 31] unless built wider.
class cmdset_t : public bitset_t {
public:
    BRM_SELFDESC(tid_cmdset, override)

    cmdset_t() : bitset_t(0, 31, false) {}
    explicit cmdset_t(const bitset_t& b) : bitset_t(b) {}
    cmdset_t(const cmdset_t&) = default;
    cmdset_t(xword_t low, xword_t high, bool filled);
    ~cmdset_t() override = default;
    cmdset_t& operator=(const cmdset_t&) = default;

    static const cmdset_t& sample();

    bool hascmd(xword_t cmd) const { return hasmember(cmd); }
    void enablecmd(xword_t cmd) { include(cmd); }
    void disablecmd(xword_t cmd) { exclude(cmd); }
    // The range is ordered and cut to the universe.
    void enablecmds(xword_t low, xword_t high) { setrange(low, high, true); }
    void disablecmds(xword_t low, xword_t high) { setrange(low, high, false); }
    void enablecmds(const cmdset_t& s) { include(s); }
    void disablecmds(const cmdset_t& s) { exclude(s); }
    void enableall() { include(); }
    void disableall() { exclude(); }
    cmdset_t& operator+=(xword_t cmd)
    {
        enablecmd(cmd);
        return *this;
    }
    cmdset_t& operator-=(xword_t cmd)
    {
        disablecmd(cmd);
        return *this;
    }
    cmdset_t& operator+=(const cmdset_t& s)
    {
        enablecmds(s);
        return *this;
    }
    cmdset_t& operator-=(const cmdset_t& s)
    {
        disablecmds(s);
        return *this;
    }

    bool serialize(packetbuf_t&, bool) const { return false; }
    bool deserialize(const packetbuf_t&, xword_t&) { return false; }

private:
    void setrange(xword_t low, xword_t high, bool on);
};

cmdset_t operator&(const cmdset_t& a, const cmdset_t& b);
cmdset_t operator|(const cmdset_t& a, const cmdset_t& b);

// A command's text, number and key. Command 0 makes a divider.
class cmdtext_t : public string_t {
public:
    BRM_SELFDESC(tid_cmdtext, override)

    cmdtext_t() = default;
    cmdtext_t(const cmdtext_t&) = default;
    cmdtext_t(ucard_t keysym, xword_t cmd);
    cmdtext_t(const string_t& text, ucard_t keysym, xword_t cmd);
    ~cmdtext_t() override = default;
    cmdtext_t& operator=(const cmdtext_t&) = default;

    static const cmdtext_t& sample();

    xword_t getcmd() const { return m_cmd; }
    void setcmd(xword_t cmd) { m_cmd = cmd; }
    bool isdivider() const { return m_cmd == 0; }
    const cinkey_t& getkey() const { return m_key; }
    void setkey(const cinkey_t& key) { m_key = key; }
    // Modifier state in the high half, key code in the low half.
    ucard_t getkeysym() const { return (ucard_t(m_key.modifiers) << 32) | m_key.keycode; }
    // Clears the key, then key code, modifiers and flag word 4.
    void setkeysym(ucard_t sym);
    // The characters that are not marker: the width on screen.
    xword_t getcmdlen(xword_t marker) const;

    // By command, then the key's native scan code, then the text.
    bias_t comparewith(const cmdtext_t& o) const;
    bool operator==(const cmdtext_t& o) const { return comparewith(o).eq(); }
    bool operator!=(const cmdtext_t& o) const { return !(*this == o); }
    bool serialize(packetbuf_t&, bool) const { return false; }
    bool deserialize(const packetbuf_t&, xword_t&) { return false; }

private:
    xword_t m_cmd = 0;
    cinkey_t m_key;
};

// A menu entry's or status line's command: help context, hint and
// accelerator besides the text.
class cmditem_t : public cmdtext_t {
public:
    BRM_SELFDESC(tid_cmditem, override)

    cmditem_t() = default;
    cmditem_t(const cmditem_t&) = default;
    cmditem_t(const cmdtext_t& text, xword_t helpctx) : cmdtext_t(text), m_helpctx(helpctx) {}
    cmditem_t(const cmdtext_t& text, const string_t& hint) : cmdtext_t(text), m_hint(hint) {}
    cmditem_t(const cmdtext_t& text, const cmdtext_t& accel) : cmdtext_t(text), m_accel(accel) {}
    ~cmditem_t() override = default;
    cmditem_t& operator=(const cmditem_t&) = default;

    static const cmditem_t& sample();

    xword_t gethelpctx() const { return m_helpctx; }
    void sethelpctx(xword_t ctx) { m_helpctx = ctx; }
    const string_t& gethint() const { return m_hint; }
    void sethint(const string_t& hint) { m_hint = hint; }
    bool hashint() const { return m_hint.getlength() != 0; }
    const cmdtext_t& getaccel() const { return m_accel; }
    void setaccel(const cmdtext_t& accel) { m_accel = accel; }
    bool hasaccel() const { return m_accel.getlength() != 0; }

    // The bases only.
    bias_t comparewith(const cmditem_t& o) const { return cmdtext_t::comparewith(o); }
    bool operator==(const cmditem_t& o) const { return comparewith(o).eq(); }
    bool operator!=(const cmditem_t& o) const { return !(*this == o); }
    bool serialize(packetbuf_t&, bool) const { return false; }
    bool deserialize(const packetbuf_t&, xword_t&) { return false; }

private:
    xword_t m_helpctx = 0;
    string_t m_hint;
    cmdtext_t m_accel;
};

// Resources.
enum dlgres_t : xword_t { dr_no = 1, dr_yes, dr_ok, dr_retry, dr_abort, dr_ignore, dr_cancel };
using textres_t = xword_t;
enum cellres_t : xword_t { cr_marker = 1, cr_shadow = 2, cr_submenu = 3 };
enum gestmode_t : xword_t {
    gm_button = 0,
    gm_navigate = 1,
    gm_extend = 2,
    gm_window = 3,
    gm_menu = 4,
    gm_scroll = 5,
    gm_edit = 6,
};
using gesture_t = xword_t;

// The navigation gestures the arrow and paging keys give, in key order.
enum : gesture_t {
    g_left = 0x81,
    g_right = 0x82,
    g_up = 0x83,
    g_down = 0x84,
    g_home = 0x85,
    g_end = 0x86,
    g_pgup = 0x87,
    g_pgdn = 0x88,
};


// Message codes the display sends.
enum : xword_t {
    qry_minsize = 1,
    qry_maxsize = 2,
    qry_canend = 5,
    qry_maxbounds = 6,
    qry_minbounds = 7,
    qry_restbounds = 8,
    qry_alignarea = 9,
    nfy_inserted = 1,
    nfy_removing = 2,
    nfy_stateupd = 3,
    nfy_optionupd = 4,
    nfy_boundsupd = 5,
    nfy_cmdschanged = 6,
    nfy_focusgot = 7,
    nfy_focuslost = 8,
    nfy_theme = 9,
    nfy_before = 10,
    nfy_after = 11,
    nfy_childin = 12,
    nfy_childout = 13,
    cmd_draw = 1,
    cmd_idle = 2,
    cmd_quit = 3,
    cmd_setstate = 4,
    cmd_setoption = 5,
    cmd_setbounds = 6,
};

// The desktop. Belongs to the one thread that runs its loop; takes no
// lock. A derived display may change resources, gestures and colours.
class display_t : public console_t {
public:
    BRM_SELFDESC(tid_display, override)

    // The flags word.
    enum : xword_t { df_modal = 1, df_looping = 2, df_quitting = 4, df_cmdschanged = 8 };
    // Per-view data key of a view's selected child.
    static constexpr int32_t key_selchild = 1;
    // How long an idle pass waits for console input (milliseconds).
    static inline xword_t idlems = 100;

    display_t() = default;
    display_t(const streak_p& cin, const streak_p& cout) : console_t(cin, cout) {}
    display_t(xword_t rows, xword_t cols, xword_t recsz, xword_t bufsize, xword_t access, xword_t share,
              const string_t& title)
        : console_t(rows, cols, recsz, bufsize, access, share, title)
    {
    }
    display_t(const display_t&) = default;
    display_t& operator=(const display_t&) = default;
    ~display_t() override = default;

    static const display_t& sample();

    // Tree. Each answers the new position, nil when nothing was added.
    pos_t addtopmost(const view_p& view, const pos_t& parent);
    pos_t addbotmost(const view_p& view, const pos_t& parent);
    pos_t addnextsib(const view_p& view, const pos_t& sibling);
    pos_t addprevsib(const view_p& view, const pos_t& sibling);
    pos_t addasparent(const view_p& view, const pos_t& child);
    // Only into an empty tree.
    pos_t addasroot(const view_p& view);
    void remove(const pos_t& pos);
    void removeall();
    xword_t showroot(const view_p& view);

    // 0x80000002 for a position without a view unless nilok.
    view_p getview(const pos_t& pos, bool nilok) const;
    view_p getparentof(const pos_t& pos, bool nilok) const;
    // The view object itself (0x80000002 when there is none).
    view_t& viewat(const pos_t& pos) const;
    view_t* findobj(const pos_t& pos) const;

    pos_t findview(const string_t& name) const;
    pos_t findview(typeid_t type, bool exact) const;
    pos_t findview(const pos_t& from, const string_t& name, xword_t family) const;
    pos_t findview(const pos_t& from, typeid_t type, bool exact, xword_t family) const;
    pos_t firsthit(const pos_t& parent, const point_t& point) const;
    pos_t firstnamed(const pos_t& parent, const string_t& name) const;
    pos_t firsttyped(const pos_t& parent, typeid_t type, bool exact) const;
    pos_t firstmatch(const pos_t& parent, xword_t statebits, xword_t optionbits) const;
    pos_t getchildatpoint(const pos_t& parent, const point_t& point) const { return firsthit(parent, point); }
    pos_t getviewatpoint(const point_t& point) const;

    // Focus and selection.
    const pos_t& getfocusview() const { return m_focus; }
    const pos_t& getactiveview() const { return m_active; }
    const pos_t& getmodalview() const { return m_modal; }
    pos_t getselchild(const pos_t& parent) const;
    void select(const pos_t& pos);
    void selecttopmost(const pos_t& pos) { selecttop(pos, topsibof(pos)); }
    void selecttop(const pos_t& pos, const pos_t& other);
    void selchild(const pos_t& parent);
    void seltopchild(const pos_t& parent);
    void selnextchild(const pos_t& parent);
    void selprevchild(const pos_t& parent);
    bool setviewstate(const pos_t& pos, xword_t bits, bool on);
    bool setviewoption(const pos_t& pos, xword_t bits, bool on);
    bool setviewbounds(const pos_t& pos, const rect_t& r);

    // Commands.
    bool isenabled(xword_t cmd) const { return m_cmds.hascmd(cmd); }
    const cmdset_t& getcmdset() const { return m_cmds; }
    void setcmdset(const cmdset_t& set);
    void enablecmd(xword_t cmd);
    void disablecmd(xword_t cmd);
    void enablecmds(const cmdset_t& set);
    void disablecmds(const cmdset_t& set);
    xword_t getcmdlen(const cmdtext_t& text);

    // Loop and modal state.
    bool idleloop() override;
    bool endloop(xword_t& result) override;
    bool startloop(xword_t& result) override;
    void quit();
    void exitloop() { m_flags &= ~df_looping; }
    void endmodal(xword_t result);
    bool ismodal() const { return (m_flags & df_modal) && m_modal.isnotnil(); }
    bool islooping() const { return (m_flags & df_looping) != 0; }
    bool isquiting() const { return (m_flags & df_quitting) != 0; }
    xword_t getflags() const { return m_flags; }
    xword_t domodal();
    bool canendmodal(xword_t result);
    xword_t showmodal(const pos_t& pos, const pos_t& parent);
    xword_t showmodal(const pos_t& pos) { return showmodal(pos, parentof(pos)); }
    xword_t showmodal(const view_p& view, const pos_t& parent);
    // Ready-made modal dialogs: a text over a row of standard buttons (bits
    // 1 No to 64 Cancel), and one line of input whose edited text is handed
    // back whatever the result.
    xword_t messagebox(const string_t& title, const string_t& text, xword_t buttons)
    {
        return messagebox(getroot(), title, text, buttons);
    }
    xword_t messagebox(const pos_t& parent, const string_t& title, const string_t& text, xword_t buttons);
    xword_t inputbox(const string_t& title, const string_t& text, xword_t flags, string_t& value)
    {
        return inputbox(getroot(), title, text, flags, value);
    }
    xword_t inputbox(const pos_t& parent, const string_t& title, const string_t& text, xword_t flags,
                     string_t& value);
    variant_t getmodalstate() const;
    void setmodalstate(const variant_t& state);

    // Messages; false for a nil position.
    bool sendqry(const pos_t& pos, union_t& answer, xword_t code);
    bool sendnfy(const pos_t& pos, const rvalue_t& value, xword_t code);
    bool sendcmd(const pos_t& pos, const rvalue_t& value, xword_t code);

    // Per-view data.
    bool pokedata(const pos_t& pos, int32_t key, const rvalue_t& value, bool replace);
    bool peekdata(const pos_t& pos, int32_t key, union_t& value) const;
    // Also converts the value into the target.
    bool peekdata(const pos_t& pos, int32_t key, const lvalue_t& target) const;
    bool purgedata(const pos_t& pos, int32_t key);
    bool purgedata(const pos_t& pos);
    bool getlastev(xword_t kind, cinevent_t& event) const;
    paltheme_t gettheme() const { return m_theme; }
    void settheme(paltheme_t theme);

    xword_t getstyle(xword_t bits) const { return m_style & bits; }
    bool getallstyle(xword_t bits) const { return (m_style & bits) == bits; }
    void setstyle(xword_t bits, bool on) { m_style = on ? m_style | bits : m_style & ~bits; }

    // Dispatch: the modal view takes what is not sent synchronously.
    bool handledispatch(const pos_t& node, cinevent_t& event, union_t& result) override;
    // Delivery to one view: kind 0 the event, 1 before it, 2 after it.
    bool callhandlevent(xword_t kind, const pos_t& pos, cinevent_t& event, union_t& result);
    bool routevent(const pos_t& pos, cinevent_t& event, union_t& result);
    bool emitevent(xword_t kind, const pos_t& pos, const pair_t& pair);
    bool zorderevent(xword_t kind, const pos_t& pos, cinevent_t& event, union_t& result);

    // Geometry.
    const rsize_t& getshadowsize() const { return m_shadow; }
    void setshadowsize(const rsize_t& s) { m_shadow = s; }
    void show(const pos_t& pos);
    void hide(const pos_t& pos);
    void relocate(const pos_t& pos, const rect_t& r);
    void move(const pos_t& pos, const point_t& p);
    void resize(const pos_t& pos, const rsize_t& s);
    void maximize(const pos_t& pos) { tostate(pos, qry_maxbounds, vs_maximized, true); }
    void minimize(const pos_t& pos) { tostate(pos, qry_minbounds, vs_minimized, true); }
    void restore(const pos_t& pos) { tostate(pos, qry_restbounds, vs_maximized, false); }
    void calcminmax(const pos_t& pos, rsize_t& min, rsize_t& max);
    void clipbounds(const pos_t& pos, rect_t& r);
    point_t alignbounds(const pos_t& pos, rect_t& r);
    void changebounds(const pos_t& pos, const rect_t& r);
    rect_t recalcbounds(const pos_t& pos, const point_t& change);
    rect_t getcliprect(const pos_t& pos) const;
    void makelpoint(const pos_t& pos, point_t& p) const;
    void makegpoint(const pos_t& pos, point_t& p) const;
    bool isitempoint(const pos_t& pos, const point_t& p, bool any) const;
    bool isparentpoint(const pos_t& pos, const point_t& p, bool deep) const;

    // Caret.
    void showcaret(const pos_t& pos);
    void hidecaret(const pos_t& pos);
    void changecaret(const pos_t& pos, bool insert);
    void resetcaret(const pos_t& pos, const point_t& p);
    void updatecaret(const pos_t& pos);
    bool iscarethidden(const pos_t& pos, const point_t& p) const;

    // Exposure and drawing.
    bool isexposed(const pos_t& pos) const;
    bool exposed0(const pos_t& pos, xint_t x1, xint_t x2, xint_t y) const;
    void drawview(const pos_t& pos);
    void drawshow(const pos_t& pos, const pos_t& stop);
    void drawhide(const pos_t& pos, const pos_t& stop);
    void drawshadow(const pos_t& pos, const pos_t& stop, bool withshadow);
    void drawbounds(const pos_t& pos, const pos_t& stop, const rect_t& area);
    void drawsibls(const pos_t& from, const pos_t& stop);
    void lockupdate(const pos_t& pos);
    void unlockupdate(const pos_t& pos);
    void putcell(const pos_t& pos, const point_t& p, const coutcell_t& cell, xword_t count);
    void puttext(const pos_t& pos, const point_t& p, const coutcell_t& cell, const string_t& text);
    void putcmd(const pos_t& pos, const point_t& p, const coutcell_t& cell, const cmdtext_t& text);
    void putrect(const pos_t& pos, const rect_t& r, const coutcell_t& cell);
    void putcanvas(const pos_t& pos, const rect_t& r, const canvas_t& canvas);

    // Resources, gestures and colours.
    virtual bool mapres(cellres_t res, coutcell_t& cell);
    virtual bool mapres(textres_t res, string_t& text);
    virtual bool mapres(dlgres_t res, cmdtext_t& text);
    virtual gesture_t gesture(gestmode_t mode, const cinkey_t& key);
    virtual rgbpair_t mapcolor(const pos_t& pos, xword_t a, xword_t b);
    virtual rgbpair_t mapcolor(xword_t a, xword_t b);
    static rgbcol_t maptvcolor(xword_t n);
    rgbpair_t getcolor(const pos_t& pos, xword_t n) { return mapcolor(pos, n, n); }
    rgbpair_t getcolor(const pos_t& pos, xword_t a, xword_t b) { return mapcolor(pos, a, b); }
    coutcell_t getcell(const pos_t& pos, xword_t n, xword_t ch) { return coutcell_t(getcolor(pos, n), ch); }
    coutcell_t getcell(const pos_t& pos, xword_t a, xword_t b, xword_t ch)
    {
        return coutcell_t(getcolor(pos, a, b), ch);
    }

private:
    struct drawctx_t;

    pos_t added(const view_p& view, pos_t pos);
    pos_t insert(const view_p& view, const pos_t& at, int how);
    bool detach(const pos_t& pos);
    void selectfocus(const pos_t& pos);
    void setactive(const pos_t& pos);
    void setfocus(const pos_t& pos);
    void storeselchild(const pos_t& parent, const pos_t& child);
    void setmodal(const pos_t& pos);
    void bringbefore(const pos_t& pos, const pos_t& other);
    void selstep(const pos_t& parent, bool forward);
    bool qualifies(const pos_t& pos) const;
    bool sendwhat(const pos_t& pos, union_t& value, xword_t code, xword_t what);
    void tostate(const pos_t& pos, xword_t query, xword_t bit, bool on);
    void children(const pos_t& parent, std::vector<pos_t>& out) const;
    bool exposed1(const pos_t& start, const pos_t& target, xint_t x1, xint_t x2, xint_t y) const;
    int exposed2(const pos_t& sib, const pos_t& target, xint_t& x1, xint_t& x2, xint_t y) const;
    void putrow(const pos_t& pos, const point_t& p, const canvas_t& row, xword_t ncells);
    void putview0(const pos_t& pos, xint_t start, xint_t end, xint_t buftop, xint_t row, const canvas_t& canvas);
    bool stepup(drawctx_t& c);
    void walklevel(drawctx_t c, pos_t s);
    bool render(drawctx_t& c);
    bool matches(const pos_t& p, const string_t* name, typeid_t type, bool exact) const;
    pos_t findin(const pos_t& from, const string_t* name, typeid_t type, bool exact, xword_t family) const;

    std::map<std::pair<ucard_t, int32_t>, union_t> m_data;
    pos_t m_focus;
    pos_t m_modal;
    pos_t m_active;
    rsize_t m_shadow{2, 1};
    xword_t m_flags = 0;
    xword_t m_result = 0;
    xword_t m_style = 0;
    cmdset_t m_cmds;
    std::map<xword_t, cinevent_t> m_lastevs;
    paltheme_t m_theme = 3;
};

} // namespace brm
