// A test view for the console-UI tests: it writes the handlers it gets to
// a log ("name:handler" lines), may answer the size queries, draws its
// extent in one character and colour number, and has a palette of its own.
// The display holds views as copies made by the descriptor of their
// dynamic type, so the class registers its own row at an application id.
#pragma once

#include "brumel/cui/cuicon.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brm {

inline constexpr typeid_t tid_recview = typeid_t(3350);

class recview_t : public view_t {
public:
    static constexpr typeid_t getdt() { return tid_recview; }
    typeid_t getvt() const override { return tid_recview; }

    recview_t() = default;
    recview_t(const rect_t& bounds, const char* name, std::vector<std::string>* log = nullptr)
        : view_t(bounds, string_t(strhdl_t(name, 1, 0))), log(log)
    {
    }
    recview_t(const recview_t&) = default;
    recview_t& operator=(const recview_t&) = default;

    static const recview_t& sample()
    {
        static const recview_t s;
        return s;
    }
    static bool memsetable() { return false; }
    static bool comparable() { return false; }
    static bool serializable() { return false; }
    static bias_t compare(const recview_t&, const recview_t&) { return bias_t(cmp_nd); }

    // Where the lines go (none: nowhere).
    std::vector<std::string>* log = nullptr;
    // Answers to queries 1 and 2; none: the base's answers.
    std::optional<rsize_t> minsize;
    std::optional<rsize_t> maxsize;
    // Whether to answer query 5 with false.
    bool refuseend = false;
    // Drawn in this character and colour number; 0: draws nothing itself.
    xword_t fill = 0;
    xword_t colour = 0;
    // Rectangles it answers to queries 6 to 9, by query code.
    std::map<xword_t, rect_t> rects;
    // Whether the key and mouse handlers take what they get.
    bool takes = false;
    // Whether queries 1 and 2 are taken without an answer.
    bool mute = false;
    // Its palette's entries; the identity by default, so that a colour
    // number is the attribute.
    std::string palette = identity();
    // Called with every line, before the handler answers.
    std::function<void(eventinfo_t&, const std::string&)> hook;

    static std::string identity()
    {
        std::string s;
        for (int i = 0; i < 256; ++i)
            s += char(i);
        return s;
    }

    palette_t getpalette(const paltheme_t&) const override
    {
        return palette_t(palformat_t(0), string_t(strhdl_t(palette.data(), 1, xword_t(palette.size()))));
    }

    // Runs a drag from a test.
    bool drag(eventinfo_t& ev, const rect_t& limits, const rsize_t& min, const rsize_t& max, xword_t kind,
              bool bykeyboard)
    {
        return dragview(ev, limits, min, max, kind, bykeyboard);
    }

protected:
    bool onkeydown(eventinfo_t& ev) override { return note(ev, "keydown") || takes; }
    bool onkeyup(eventinfo_t& ev) override { return note(ev, "keyup") || takes; }
    bool onchar(eventinfo_t& ev) override { return note(ev, "char") || takes; }
    bool onmousedown(eventinfo_t& ev) override { return note(ev, "mousedown") || takes; }
    bool onmouseup(eventinfo_t& ev) override { return note(ev, "mouseup") || takes; }
    bool onmousedrag(eventinfo_t& ev) override { return note(ev, "mousedrag") || takes; }
    bool onmousemove(eventinfo_t& ev) override { return note(ev, "mousemove") || takes; }
    bool onidle(eventinfo_t& ev) override { return note(ev, "idle"); }
    bool onqueryex(eventinfo_t& ev) override
    {
        const xword_t code = ev.event->getdetail().words[0];
        note(ev, "q" + std::to_string(code));
        if ((code == qry_minsize || code == qry_maxsize) && mute)
            return true;
        if (code == qry_minsize && minsize) {
            ev.result->create(rvalue_t(*minsize));
            return true;
        }
        if (code == qry_maxsize && maxsize) {
            ev.result->create(rvalue_t(*maxsize));
            return true;
        }
        if (rects.count(code)) {
            ev.result->create(rvalue_t(rects.at(code)));
            return true;
        }
        if (code == qry_canend && refuseend) {
            ev.result->create(rvalue_t(false));
            return true;
        }
        return false;
    }
    bool onnotifyex(eventinfo_t& ev) override
    {
        note(ev, "n" + std::to_string(ev.event->getdetail().words[0]));
        return false;
    }
    bool oncommandex(eventinfo_t& ev) override
    {
        const xword_t code = ev.event->getdetail().words[0];
        note(ev, "c" + std::to_string(code));
        if (code == cmd_draw && !islocked() && fill != 0)
            ev.display->putrect(ev.pos, getextent(), ev.display->getcell(ev.pos, colour, fill));
        return false;
    }

private:
    bool note(eventinfo_t& ev, const std::string& what)
    {
        if (log)
            log->push_back(plainname() + ":" + what);
        if (hook)
            hook(ev, what);
        return false;
    }
    std::string plainname() const
    {
        std::string s;
        for (xword_t i = 0; i < getname().getlength(); ++i)
            s += char(getname()[i]);
        return s;
    }
};

class recview_p;

template <>
struct tplrow<tid_recview> {
    using value_t = recview_t;
    using handle_t = recview_p;
    static constexpr typeid_t hid = typeid_t(tid_recview + tid_apphandleshift);
    static constexpr const char* name = "recview_t";
    static constexpr const char* hname = "recview_p";
    static constexpr typeid_t base = tid_view;
};

class recview_p : public typed_p<tid_recview> {
public:
    using typed_p::typed_p;
    using typed_p::operator=;
};

// Registers the value descriptor once for the process.
inline void registerrecview()
{
    static typed_tt<tid_recview> descriptor;
    recview_t::sample();
}

// A handle holding a copy of the view, ready for the display.
inline view_p held(const view_t& v) { return view_p(v, false); }

} // namespace brm
