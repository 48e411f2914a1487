// cuivie.cap: the passive text views. A caption shows static text, one
// trimmed line a row, left aligned or centred by a leading 0x03. A label is
// a one-line title with hot letters that belongs to a sibling, its peer,
// named by the peer's view name: its key selects the peer, and it lights
// up while the peer has the focus.
#pragma once

#include "brumel/base/cuicon.h"

namespace brm {

class caption_t : public view_t {
public:
    BRM_SELFDESC(tid_caption, virtual)

    caption_t() = default;
    caption_t(const caption_t&) = default;
    caption_t(const rect_t& bounds, const string_t& text) : view_t(bounds), m_text(text) {}
    ~caption_t() override = default;
    caption_t& operator=(const caption_t&) = default;

    static const caption_t& sample();

    // The caption's tokens: 0 empty, 1 the line separator, 2 the centring
    // mark, 3 the characters trimmed from both ends of a line; any other
    // index gives the empty one.
    static string_t cuitokens(xword_t index);

    const string_t& gettext() const { return m_text; }
    void settext(const string_t& text) { m_text = text; }

    palette_t getpalette(const paltheme_t& theme) const override;

protected:
    bool ondraw(eventinfo_t& ev) override;

private:
    string_t m_text;
};

class label_t : public view_t {
public:
    BRM_SELFDESC(tid_label, virtual)

    // Flag bit: the peer has the focus.
    enum : xword_t { lf_lit = 1 };

    label_t() { initlabel(); }
    label_t(const label_t& o);
    label_t(const rect_t& bounds, const cmdtext_t& title, const string_t& peer);
    ~label_t() override = default;
    label_t& operator=(const label_t&) = default;

    static const label_t& sample();

    const cmdtext_t& getcmd() const { return m_title; }
    void setcmd(const cmdtext_t& title) { m_title = title; }
    const string_t& getpeer() const { return m_peer; }
    void setpeer(const string_t& name) { m_peer = name; }

    palette_t getpalette(const paltheme_t& theme) const override;

protected:
    bool onkeydown(eventinfo_t& ev) override;
    bool onnotifyex(eventinfo_t& ev) override;
    bool onqueryex(eventinfo_t& ev) override { return view_t::onqueryex(ev); }
    bool oncommandex(eventinfo_t& ev) override { return view_t::oncommandex(ev); }
    bool ondraw(eventinfo_t& ev) override;

    xword_t getflag() const { return m_flags; }
    void setflag(xword_t bits, bool on) { m_flags = on ? m_flags | bits : m_flags & ~bits; }
    bool trackpeer(eventinfo_t& ev);

private:
    void initlabel();
    pos_t findpeer(const eventinfo_t& ev) const;

    xword_t m_flags = 0;
    string_t m_peer;
    cmdtext_t m_title;
};

} // namespace brm
