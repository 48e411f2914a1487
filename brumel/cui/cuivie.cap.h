// cuivie.cap: the passive text views. A caption shows static text, one
// trimmed line a row, left aligned or centred by a leading 0x03. A label is
// a one-line title with hot letters that belongs to a sibling, its peer,
// named by the peer's view name: its key selects the peer, and it lights
// up while the peer has the focus. A notice is a scroller over a text of
// many lines; a shell view a scroller that keeps a ring of line positions.
#pragma once

#include "brumel/core/adtvec.h"
#include "brumel/cui/cuicon.h"
#include "brumel/cui/cuivie.scr.h"

namespace brm {

class caption_t : public view_t {
public:
    BRM_SELFDESC(tid_caption, override)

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
    BRM_SELFDESC(tid_label, override)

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

// A scroller over a multi-line text: the horizontal range is the longest
// line, the vertical one the number of lines.
class notice_t : public scroller_t {
public:
    BRM_SELFDESC(tid_notice, override)

    notice_t() { initnotice(); }
    notice_t(const notice_t&) = default;
    notice_t(const rect_t& bounds, const string_t& text);
    ~notice_t() override = default;
    notice_t& operator=(const notice_t&) = default;

    static const notice_t& sample();

    const string_t& gettext() const { return m_text; }
    // The scroll ranges follow at the next calibration.
    void settext(const string_t& text);

    bool recalclimit(eventinfo_t& ev, rsize_t& limit) override;

protected:
    bool ondraw(eventinfo_t& ev) override;

private:
    void initnotice();

    xword_t m_width = 0;
    vector_t m_lines;
    string_t m_text;
};

// A scroller that keeps a ring of line positions over a text buffer of a
// fixed capacity; one slot of the ring always stays free. Its output and
// drawing do nothing yet.
class shellview_t : public scroller_t {
public:
    BRM_SELFDESC(tid_shellview, override)

    shellview_t() { initshellview(); }
    shellview_t(const shellview_t&) = default;
    shellview_t(const rect_t& bounds, xword_t capacity);
    ~shellview_t() override = default;
    shellview_t& operator=(const shellview_t&) = default;

    static const shellview_t& sample();

protected:
    bool ondraw(eventinfo_t&) override { return true; }
    bool oncommandex(eventinfo_t& ev) override { return scroller_t::oncommandex(ev); }

    bool isempty() const { return m_head == m_tail; }
    bool hasroom(xword_t count) const;
    void bufinc(xword_t& index) const;
    void bufdec(xword_t& index) const;
    xword_t nextline(xword_t index) const { return index; }
    xword_t prevlines(xword_t, xword_t) const { return m_tail; }
    xword_t dosputn(const string_t&, xword_t count) { return count; }

private:
    void initshellview();

    xword_t m_head = 0;
    xword_t m_tail = 0;
    xword_t m_capacity = 0;
    string_t m_text;
};

} // namespace brm
