// cuidemo: a small program that shows the console toolkit on a real
// terminal. A desk with a background, a menu bar (File: Order..., Exit;
// Help: About) and a status bar; Order... opens a dialog asking for a name
// and a province and shows what was ordered in a message box; Open... a
// dialog with a folder box on the folder given on the command line (the
// current folder without one). Alt+X, the
// Exit item, a close, an interrupt or a termination signal end it, and the
// terminal is given back as it was on every way out.
#include "brumel/brumel.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iterator>
#include <string>

namespace brm {

// The desk's own row, so that the display holds it whole: the last
// application id, which the type table leaves to programs like this one.
inline constexpr typeid_t tid_demodesk = typeid_t(3280);

namespace {

// The demo's commands; 3 is the display's quit.
enum : xword_t { dc_file = 40, dc_help = 41, dc_order = 42, dc_about = 43, dc_open = 44 };

// The folder the Open dialog starts in.
path_t openfolder;

constexpr ucard_t altsym(xword_t scan) { return (ucard_t(mod_lalt) << 32) | scan; }

string_t text(const std::string& s) { return string_t(strhdl_t(s.c_str(), 1, xword_t(s.size()))); }

std::string plain(const string_t& s)
{
    std::string out;
    for (xword_t i = 0; i < s.getlength(); ++i)
        out += char(s[i]);
    return out;
}

menuitem_t item(const char* t, xword_t cmd, ucard_t keysym = 0)
{
    return menuitem_t(cmditem_t(cmdtext_t(text(t), keysym, cmd), 0));
}

const char* const provinces[] = {"Arlen", "Brevoc", "Calder", "Dunmere", "Eskby"};

// Asks for a name and a province; OK shows what was ordered.
void order(display_t& d, const pos_t& desk)
{
    const xint_t w = 52, h = 14;
    const xint_t x = (xint_t(d.tellncols()) - w) / 2, y = (xint_t(d.tellnrows()) - h) / 2;
    const pos_t dlg = d.addtopmost(view_p(dialog_t(rect_t(x, y, x + w, y + h), text("Order"), 0), false), desk);
    if (dlg.isnil())
        return;
    d.addtopmost(view_p(label_t(rect_t(3, 2, 13, 3), cmdtext_t(text("~N~ame:"), altsym(0x31), 0), text("name")),
                        false),
                 dlg);
    textbox_t namebox(rect_t(13, 2, 48, 3), text(""));
    namebox.setname(text("name"));
    const pos_t name = d.addtopmost(view_p(namebox, false), dlg);
    d.addtopmost(view_p(label_t(rect_t(3, 4, 13, 5), cmdtext_t(text("~P~rovince:"), altsym(0x19), 0),
                                text("province")),
                        false),
                 dlg);
    vector_t names(0, std::size(provinces) - 1, tid_stritem);
    for (xword_t i = 0; i < std::size(provinces); ++i)
        names.seteltat(i, rvalue_t(stritem_t(text(provinces[i]), listbox_t::is_enabled)));
    listbox_t provincebox(rect_t(13, 4, 48, 9), names, listbox_t::ls_select);
    provincebox.setname(text("province"));
    const pos_t province = d.addtopmost(view_p(provincebox, false), dlg);
    d.addtopmost(view_p(button_t(rect_t(14, 11, 24, 13), cmdtext_t(text("~O~K"), altsym(0x18), 30),
                                 button_t::bs_default),
                        false),
                 dlg);
    d.addtopmost(view_p(button_t(rect_t(28, 11, 38, 13), cmdtext_t(text("~C~ancel"), altsym(0x2E), 34),
                                 button_t::bs_cancel),
                        false),
                 dlg);
    d.select(name);
    const xword_t result = d.showmodal(dlg);
    const string_t typed = static_cast<const textbox_t&>(d.viewat(name)).gettext();
    const listbox_t& chosen = static_cast<const listbox_t&>(d.viewat(province));
    std::string where = "none";
    for (xword_t i = 0; i < chosen.getitemcount(); ++i)
        if (chosen.isselected(i))
            where = plain(chosen.getitemtext(i));
    d.remove(dlg);
    if (result == 4)
        d.messagebox(text("Ordered"), text("Name: " + plain(typed) + "\nProvince: " + where), 4);
}

// A folder box on the open folder; Enter and a double press walk, Esc or
// Close end the dialog.
void open(display_t& d, const pos_t& desk)
{
    const xint_t w = 44, h = 16;
    const xint_t x = (xint_t(d.tellncols()) - w) / 2, y = (xint_t(d.tellnrows()) - h) / 2;
    const pos_t dlg = d.addtopmost(view_p(dialog_t(rect_t(x, y, x + w, y + h), text("Open"), 0), false), desk);
    if (dlg.isnil())
        return;
    const pos_t box = d.addtopmost(
        view_p(folderbox_t(rect_t(2, 2, w - 4, h - 4), openfolder, folderbox_t::fb_files | folderbox_t::fb_folders),
               false),
        dlg);
    d.addtopmost(view_p(button_t(rect_t(17, h - 3, 27, h - 1), cmdtext_t(text("~C~lose"), altsym(0x2E), 34),
                                 button_t::bs_cancel),
                        false),
                 dlg);
    d.select(box);
    d.showmodal(dlg);
    d.remove(dlg);
}

} // namespace

// The display ends the demo on an interrupt or a termination signal too,
// whichever view runs at the time; a close ends it through the views.
class demodisplay_t : public display_t {
public:
    using display_t::display_t;

    bool transform(cinevent_t& event) override
    {
        if (event.getkind() == cin_signal) {
            const xword_t code = event.getdetail().words[0];
            if (code == sig_interrupt || code == sig_shutdown)
                quit();
        }
        return display_t::transform(event);
    }
};

class demodesk_t : public deskview_t {
public:
    static constexpr typeid_t getdt() { return tid_demodesk; }
    typeid_t getvt() const override { return tid_demodesk; }

    demodesk_t() = default;
    explicit demodesk_t(const rect_t& bounds) : deskview_t(bounds, ds_background | ds_menubar | ds_statusbar) {}
    demodesk_t(const demodesk_t&) = default;
    demodesk_t& operator=(const demodesk_t&) = default;

    static const demodesk_t& sample()
    {
        static const demodesk_t s;
        return s;
    }
    static bool memsetable() { return false; }
    static bool comparable() { return false; }
    static bool serializable() { return false; }
    static bias_t compare(const demodesk_t&, const demodesk_t&) { return bias_t(cmp_nd); }

    menubar_p createmenubar(const rect_t& r) override
    {
        const menuitem_t file = item("~F~ile", dc_file, altsym(0x21)) + item("~O~rder...", dc_order) +
                                item("O~p~en...", dc_open) + item("", 0) +
                                menuitem_t(cmditem_t(cmdtext_t(text("E~x~it"), 0, cmd_quit),
                                                     cmdtext_t(text("Alt+X"), altsym(0x2D), cmd_quit)));
        const menuitem_t help = item("~H~elp", dc_help, altsym(0x23)) + item("~A~bout", dc_about);
        return menubar_p(menubar_t(rect_t(r, 1, false), menulist_t() + file + help), false);
    }

    statusbar_p createstatusbar(const rect_t& r) override
    {
        statusbar_t bar(rect_t(r, 1, true), dlist_t());
        bar += cmditem_t(cmdtext_t(text("~Alt+X~ Exit"), altsym(0x2D), cmd_quit), 0);
        return statusbar_p(bar, false);
    }

protected:
    bool oncommandex(eventinfo_t& ev) override
    {
        switch (ev.event->getdetail().words[0]) {
        case dc_order: order(*ev.display, ev.pos); return true;
        case dc_open: open(*ev.display, ev.pos); return true;
        case dc_about:
            ev.display->messagebox(text("About"), text("Console toolkit demo"), 4);
            return true;
        default: return deskview_t::oncommandex(ev);
        }
    }
};

class demodesk_p;

template <>
struct tplrow<tid_demodesk> {
    using value_t = demodesk_t;
    using handle_t = demodesk_p;
    static constexpr typeid_t hid = typeid_t(tid_demodesk + tid_apphandleshift);
    static constexpr const char* name = "demodesk_t";
    static constexpr const char* hname = "demodesk_p";
    static constexpr typeid_t base = tid_deskview;
};

class demodesk_p : public typed_p<tid_demodesk> {
public:
    using typed_p::typed_p;
    using typed_p::operator=;
};

} // namespace brm

int main(int argc, char** argv)
{
    using namespace brm;
    // An absolute folder of the system, on the current drive.
    openfolder = path_t(textofnative(std::filesystem::absolute(argc > 1 ? argv[1] : ".").string()), false);
    openfolder.sethive(drive_t::getcurrent().getname());
    static typed_tt<tid_demodesk> descriptor;
    demodesk_t::sample();
    demodisplay_t d(0, 0, 80, 0, 6, 0, text("cuidemo"));
    if (!d.isopened()) {
        std::fprintf(stderr, "cuidemo: no console\n");
        return 1;
    }
    // Closing both streams gives the terminal back, whatever ended the demo.
    struct restore_t {
        display_t& d;
        ~restore_t()
        {
            d.removeall();
            d.getcout()->close();
            d.getcin()->close();
        }
    };
    // What ended the demo is told once the terminal is back.
    std::string failure;
    {
        restore_t restore{d};
        try {
            d.setcmdset(cmdset_t(0, 63, true));
            const rect_t screen(0, 0, xint_t(d.tellncols()), xint_t(d.tellnrows()));
            d.showroot(view_p(demodesk_t(screen), false));
        } catch (const brm::error_t& e) {
            failure = "error " + std::to_string(e.geterrcode()) + " at " + e.getfilename() + ":" +
                      std::to_string(e.getfilectx());
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    if (!failure.empty())
        std::fprintf(stderr, "cuidemo: %s\n", failure.c_str());
    const int status = failure.empty() ? 0 : 1;
    return status;
}
