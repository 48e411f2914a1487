// adtcin: console input events. One event is a key stroke, a mouse action,
// a change of the screen size, a console control signal or an event that
// the program posts itself. The platform's console input makes them, the
// keyboard terminal queues them and hands them out as raw 80-byte records,
// the console binding fetches, posts and dispatches them and the handler
// tree routes them by their method and sink.
//
// The record crosses terminals and streams as raw bytes, in machine
// (little-endian) order, never as a typed value:
//
// | offset | size | field  | meaning                                          |
// |--------|------|--------|--------------------------------------------------|
// | 0      | 8    | when   | Julian day number of the UTC stamp (double)      |
// | 8      | 8    | sink   | target handler, a pos_t as 64 bits; all ones none |
// | 16     | 4    | what   | command or message number, free for the program  |
// | 20     | 4    | -      | padding                                          |
// | 24     | 8    | where  | x (column) low 32 bits, y (row) high 32 bits     |
// | 32     | 4    | flags  | kind 0-7, source 8-15, method 16-23, route 24-31 |
// | 36     | 4    | -      | padding                                          |
// | 40     | 8    | sender | identity of the sender; all ones by default      |
// | 48     | 32   | detail | eight 32-bit words, laid out by kind (below)     |
//
// Key detail (cinkey_t), word by word: 0 char (UTF-16 unit; 0 none),
// 1 key code, 2 key flags (1 down, 2 makes a char, 4 has a key code,
// 8 0xE0-prefixed key), 3 repeat, 4 native PC set-1 scan code, 5 has-char,
// 6 modifiers. Mouse detail: 0 x, 1 y, 3 buttons from the left, 4 modifiers,
// 5 mouse flags. Resize detail: 0 rows. Signal detail: 0 signal code.
#pragma once

#include "brumel/core/adtaim.h"

#include <cstdint>

namespace brm {

// Kinds: single bits, so that a wait can take a mask of them.
enum cinkind_t : xword_t {
    cin_none = 0,
    cin_signal = 1,
    cin_key = 2,
    cin_mouse = 4,
    cin_resize = 8,
};

// Where an event came from (bits 8-15); 0 marks a record that is no event.
enum cinsource_t : xword_t {
    src_none = 0,
    src_device = 0x100,
    src_head = 0x200,
    src_tail = 0x400,
    src_sync = 0x800,
};

// How the handler tree delivers an event its sink does not take.
enum cinmethod_t : xword_t {
    mth_rootcast = 0x10000,
    mth_unicast = 0x20000,
    mth_deepcast = 0x40000,
    mth_broadcast = 0x80000,
    mth_multicast = 0x100000,
};

// Routes (bits 24-31), set and read by the console UI; stored only.
enum cinroute_t : xword_t {
    rte_none = 0,
    rte_zorder = 0x1000000,
    rte_position = 0x2000000,
};

// Console control signal codes (detail word 0 of a signal event).
enum cinsignal_t : xword_t {
    sig_close = 1,
    sig_interrupt = 2,
    sig_break = 3,
    sig_logoff = 4,
    sig_shutdown = 5,
};

// Modifier bits of key and mouse details.
enum cinmod_t : xword_t {
    mod_lalt = 0x1,
    mod_ralt = 0x2,
    mod_lctrl = 0x4,
    mod_rctrl = 0x8,
    mod_shift = 0x10,
    mod_numlock = 0x40,
    mod_capslock = 0x80,
    mod_scrolllock = 0x100,
};

// Key flags of cinkey_t.
enum cinkeyflag_t : xword_t {
    kf_down = 0x1,
    kf_char = 0x2,
    kf_code = 0x4,
    kf_extended = 0x8,
};

// Mouse flags of the mouse detail.
enum cinmouseflag_t : xword_t {
    mf_released = 0x1,
    mf_pressed = 0x2,
    mf_moved = 0x4,
    mf_dragged = 0x8,
    mf_repeat = 0x10,
    mf_wheelfwd = 0x20,
    mf_wheelback = 0x40,
    mf_double = 0x200,
};

// The 32 bytes of detail as eight words; the kind says what they mean.
struct cindetail_t {
    xword_t words[8] = {};
};

// The key detail, word for word over cindetail_t.
struct cinkey_t {
    xword_t ch = 0;
    xword_t keycode = 0;
    xword_t keyflags = 0;
    xword_t repeat = 0;
    xword_t native = 0;
    xword_t haschar = 0;
    xword_t modifiers = 0;
    xword_t unused = 0;

    static cinkey_t& of(cindetail_t& d) { return *reinterpret_cast<cinkey_t*>(&d); }
    static const cinkey_t& of(const cindetail_t& d) { return *reinterpret_cast<const cinkey_t*>(&d); }
};

// The mouse detail, word for word over cindetail_t.
struct cinmouse_t {
    int32_t x = 0;
    int32_t y = 0;
    xword_t zero = 0;
    xword_t buttons = 0;
    xword_t modifiers = 0;
    xword_t flags = 0;
    xword_t unused[2] = {};

    static cinmouse_t& of(cindetail_t& d) { return *reinterpret_cast<cinmouse_t*>(&d); }
    static const cinmouse_t& of(const cindetail_t& d) { return *reinterpret_cast<const cinmouse_t*>(&d); }
};

// One console event: a plain 80-byte value, copied byte for byte. Belongs to
// one thread at a time.
class cinevent_t {
public:
    BRM_SELFDESC(tid_cinevent, plain)

    static constexpr xword_t recsize = 80;
    static constexpr ucard_t nosink = ~ucard_t(0);
    static constexpr ucard_t nosender = ~ucard_t(0);

    // Now, sink 0, sender all ones, kind 0 from the device by rootcast.
    cinevent_t();
    cinevent_t(const cinevent_t& o) = default;
    // Now, no sink: kind from the device by rootcast.
    cinevent_t(cinkind_t kind, const cindetail_t& detail);
    cinevent_t(cinkind_t kind, ucard_t sink, cinroute_t route, cinmethod_t method, const cindetail_t& detail);
    cinevent_t& operator=(const cinevent_t& o) = default;

    // The Julian day number of the current UTC time.
    static double getnow();

    double getwhen() const { return m_when; }
    ucard_t getsink() const { return m_sink; }
    ucard_t getsender() const { return m_sender; }
    xword_t getwhat() const { return m_what; }
    xword_t getkind() const { return m_flags & 0x000000FFu; }
    xword_t getsource() const { return m_flags & 0x0000FF00u; }
    xword_t getmethod() const { return m_flags & 0x00FF0000u; }
    xword_t getroute() const { return m_flags & 0xFF000000u; }
    xword_t getflags() const { return m_flags; }
    const cindetail_t& getdetail() const { return m_detail; }
    cindetail_t& getdetailref() { return m_detail; }
    void getwhere(xint_t& x, xint_t& y) const;
    // Milliseconds from the stamp to now; 0 for a stamp ahead of the clock.
    ucard_t getmillisec() const;

    void setwhen() { m_when = getnow(); }
    void setwhen(double jd) { m_when = jd; }
    void setkind(xword_t kind) { setbyte(0x000000FFu, kind); }
    void setsource(xword_t source) { setbyte(0x0000FF00u, source); }
    void setmethod(xword_t method) { setbyte(0x00FF0000u, method); }
    void setroute(xword_t route) { setbyte(0xFF000000u, route); }
    void setsink(ucard_t sink) { m_sink = sink; }
    void setsender(ucard_t sender) { m_sender = sender; }
    void setwhat(const xword_t& what) { m_what = what; }
    void setdetail(const cindetail_t& detail) { m_detail = detail; }
    void setwhere(xint_t x, xint_t y);

    // Now, sink 0, what 0, where 0, flags 0x00010100, no detail; the sender
    // stays.
    void reset();

    // By sink, what, when, where and the flags word, in that order; the
    // sender and the detail take no part.
    bias_t comparewith(const cinevent_t& o) const;
    bool operator==(const cinevent_t& o) const { return comparewith(o).eq(); }
    bool operator!=(const cinevent_t& o) const { return !(*this == o); }

    static const cinevent_t& sample();
    // Events travel as raw records only: these write and read nothing.
    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

private:
    void setbyte(xword_t mask, xword_t value) { m_flags = (m_flags & ~mask) | (value & mask); }

    double m_when = 0;
    ucard_t m_sink = 0;
    xword_t m_what = 0;
    [[maybe_unused]] xword_t m_pad1 = 0;
    ucard_t m_where = 0;
    xword_t m_flags = 0;
    [[maybe_unused]] xword_t m_pad2 = 0;
    ucard_t m_sender = nosender;
    cindetail_t m_detail;
};

static_assert(sizeof(cinevent_t) == cinevent_t::recsize, "one event is one 80-byte record");
static_assert(sizeof(cindetail_t) == 32 && sizeof(cinkey_t) == 32 && sizeof(cinmouse_t) == 32);

} // namespace brm
