// oscon: the console device, shared by the keyboard and the screen
// terminals of one process. syscon_t counts acquisitions, saves the
// terminal's state on the first and restores it on the last (and at exit),
// reads key, mouse and size input and turns it into console events, and
// writes canvas pages to the screen.
//
// The terminal is a VT/xterm-like device in raw mode with SGR (1006) mouse
// reporting, the alternate screen and autowrap off. Its bytes are decoded
// into native records shaped like a console's input records (key down and
// up with a virtual-key code, a PC set-1 scan code and the control-key
// state; mouse position, button state and event flags; new size), and the
// records then go through the translation that every console shares:
//
// | record | from the terminal                                              |
// |--------|----------------------------------------------------------------|
// | key    | a character or an escape sequence gives a key down; its key up |
// |        | follows once no repeat of it came for releasems                |
// | Esc    | a lone ESC not followed by more bytes within escms; ESC before |
// |        | a key is that key with left Alt                                |
// | mouse  | an SGR report; a second press of one button at one place       |
// |        | within doublems is a double click                              |
// | size   | SIGWINCH, then the window size                                 |
//
// The device behind it is a seam (condevice_t): the terminal on the
// standard handles, or a fake that tests feed and read.
#pragma once

#include "brumel/io/adtcin.h"

#include <string>
#include <vector>

namespace brm {

class canvas_t;
class slist_t;
class string_t;
class token_t;

// Control-key state bits of a native record.
enum conctrl_t : xword_t {
    ctl_ralt = 0x1,
    ctl_lalt = 0x2,
    ctl_rctrl = 0x4,
    ctl_lctrl = 0x8,
    ctl_shift = 0x10,
    ctl_numlock = 0x20,
    ctl_scrolllock = 0x40,
    ctl_capslock = 0x80,
    ctl_enhanced = 0x100,
};

// Native button bits: the leftmost, the rightmost, the second from the left.
enum conbutton_t : xword_t {
    btn_left = 0x1,
    btn_right = 0x2,
    btn_middle = 0x4,
};

// Native mouse event flags.
enum conmouseev_t : xword_t {
    mev_moved = 0x1,
    mev_double = 0x2,
    mev_wheeled = 0x4,
};

// One native input record.
struct conrecord_t {
    enum kind_t : xword_t { rec_key = 1, rec_mouse = 2, rec_size = 4 };

    kind_t kind = rec_key;
    // Key.
    bool down = false;
    char16_t ch = 0;
    word2_t vk = 0;
    word2_t scan = 0;
    // Key and mouse.
    xword_t ctrl = 0;
    // Mouse: the wheel delta is the signed high half of buttons.
    int32_t x = 0;
    int32_t y = 0;
    xword_t buttons = 0;
    xword_t flags = 0;
    // Size.
    xword_t rows = 0;
    xword_t cols = 0;
};

// Terminal bytes to native records. Keeps what it needs between calls: an
// unfinished escape sequence, the key whose release is due, the buttons
// held and the last press. Times are milliseconds of one clock.
class condecoder_t {
public:
    static constexpr ucard_t escms = 50;
    static constexpr ucard_t releasems = 80;
    static constexpr ucard_t doublems = 500;
    static constexpr xword_t mousebuttons = 3;

    void feed(const std::string& bytes, ucard_t now, std::vector<conrecord_t>& out);
    // Ends what timed out: a lone ESC and a due key release.
    void tick(ucard_t now, std::vector<conrecord_t>& out);
    // Something waits for a time-out.
    bool haspending() const { return !m_pending.empty() || m_held.down; }

private:
    // A complete key: ends a held key that differs, then a key down.
    void key(conrecord_t k, ucard_t now, std::vector<conrecord_t>& out);
    void release(std::vector<conrecord_t>& out);
    // Decodes from the front of m_pending; false when it needs more bytes.
    bool step(ucard_t now, bool timedout, std::vector<conrecord_t>& out);
    bool sequence(size_t& used, ucard_t now, bool final, std::vector<conrecord_t>& out);
    void mouse(xword_t code, int32_t x, int32_t y, bool press, ucard_t now, std::vector<conrecord_t>& out);

    std::string m_pending;
    ucard_t m_pendingsince = 0;
    conrecord_t m_held;  // the last key down, .down while its release is due
    ucard_t m_heldat = 0;
    xword_t m_buttons = 0;
    xword_t m_lastpress = 0; // native button of the last press, 0 after a double click
    int32_t m_pressx = 0;
    int32_t m_pressy = 0;
    ucard_t m_pressat = 0;
};

// Where the console's bytes come from and go to.
class condevice_t {
public:
    virtual ~condevice_t() = default;
    // A terminal is there.
    virtual bool present() = 0;
    // Makes sure one is: allocated tells whether it had to be opened.
    virtual bool attach(bool& allocated) = 0;
    virtual void detach() = 0;
    virtual bool savemodes() = 0;
    virtual bool restoremodes() = 0;
    // Raw input: no echo, no line editing, no signals from keys.
    virtual bool rawinput() = 0;
    virtual bool getsize(xword_t& rows, xword_t& cols) = 0;
    virtual bool write(const std::string& bytes) = 0;
    // The bytes waiting, without waiting for any.
    virtual bool readavail(std::string& out) = 0;
    // Drops the bytes waiting.
    virtual bool flush() = 0;
    // True once after the window's size changed.
    virtual bool takeresize() = 0;
    // Sleeps until input waits or ms pass; true when input waits.
    virtual bool waitinput(xword_t ms) = 0;
    virtual ucard_t nowms() = 0;
    virtual int32_t inhandle() const = 0;
    virtual int32_t outhandle() const = 0;
};

// The terminal on two descriptors (by default standard input and output);
// when they are not a terminal, attach opens the controlling terminal.
class ttydevice_t : public condevice_t {
public:
    ttydevice_t(int32_t in = 0, int32_t out = 1);
    ~ttydevice_t() override;

    bool present() override;
    bool attach(bool& allocated) override;
    void detach() override;
    bool savemodes() override;
    bool restoremodes() override;
    bool rawinput() override;
    bool getsize(xword_t& rows, xword_t& cols) override;
    bool write(const std::string& bytes) override;
    bool readavail(std::string& out) override;
    bool flush() override;
    bool takeresize() override;
    bool waitinput(xword_t ms) override;
    ucard_t nowms() override;
    int32_t inhandle() const override { return m_in; }
    int32_t outhandle() const override { return m_out; }

private:
    int32_t m_in;
    int32_t m_out;
    int32_t m_opened = -1; // the controlling terminal attach opened
    bool m_saved = false;
    bool m_hooked = false;
    alignas(8) unsigned char m_termios[64];   // the saved modes (struct termios)
    alignas(8) unsigned char m_oldwinch[160]; // the size signal's action before (struct sigaction)
};

// The console of the process. No lock: acquisitions, reads and writes come
// from one thread at a time.
class syscon_t {
public:
    // Flags.
    static constexpr xword_t flag_allocated = 1;
    static constexpr xword_t flag_readfailed = 4;
    // A held button repeats at most this often.
    static constexpr ucard_t heldms = 250;

    explicit syscon_t(condevice_t& device);
    // Restores the saved state when acquisitions are still open.
    ~syscon_t();
    syscon_t(const syscon_t&) = delete;
    syscon_t& operator=(const syscon_t&) = delete;

    // The device to use from the next acquisition on.
    void setdevice(condevice_t& device);
    bool acquire();
    bool release();
    xword_t getcount() const { return m_count; }
    xword_t getflags() const { return m_flags; }
    bool iscreated() { return m_device->present(); }
    // The buttons of the mouse: the terminal reports three, none without one.
    xword_t countmousebuttons() { return iscreated() ? condecoder_t::mousebuttons : 0; }

    bool openinput(hdl_t owner, token_t& token, xword_t access, xword_t share);
    // rows x cols 0 takes the window's size, written back.
    bool openoutput(hdl_t owner, token_t& token, xword_t access, xword_t share, xword_t& rows, xword_t& cols,
                    const string_t& title);
    bool closeterm(token_t& token);
    bool settitle(const string_t& title);

    // Appends the signal events, a held-button repeat and the events the
    // last call read, then reads what waits now for the next call.
    bool readinput(slist_t& list);
    bool flushinput();

    // Writes the changed rows of page (or all its rows) of canvas.
    bool showpage(const canvas_t& canvas, xword_t page, xword_t charwidth);
    bool setcursor(xword_t row, xword_t col, bool small, bool visible);
    bool getcursor(xword_t& row, xword_t& col, bool& small, bool& visible);

    // Sleeps until input waits or ms pass (a time-out of the decoder
    // shortens it); true when input or a due time-out waits.
    bool waitinput(xword_t ms);

    // The translation steps.
    static xword_t mapkeyscan(const conrecord_t& r);
    static xword_t mapkeyflags(const conrecord_t& r);
    static xword_t mapmodifiers(xword_t ctrl);
    static xword_t mapbuttons(xword_t state, xword_t count);
    xword_t countrepeat(xword_t scan, xword_t modifiers);
    xword_t mapmouseflags(const conrecord_t& r);
    void trackbuttons(cinevent_t& e);

private:
    bool savestate();
    bool restorestate();
    bool pollinput();
    void drainevents(slist_t& list);
    bool heldrepeat(cinevent_t& repeat);
    cinevent_t translate(const conrecord_t& r);
    bool placecursor();

    condevice_t* m_device;
    xword_t m_count = 0;
    xword_t m_flags = 0;
    std::vector<cinevent_t> m_queue;
    condecoder_t m_decoder;
    // Key repeat state.
    xword_t m_lastscan = 0;
    xword_t m_lastmods = 0;
    xword_t m_repeat = 0;
    // Mouse state.
    xword_t m_pending = 0;
    xword_t m_lastbuttons = 0;
    xword_t m_dblbuttons = 0;
    cinevent_t m_lastmouse;
    // Saved and current screen state.
    bool m_outputset = false;
    bool m_inputset = false;
    xword_t m_rows = 0;
    xword_t m_cols = 0;
    xword_t m_currow = 0;
    xword_t m_curcol = 0;
    bool m_cursmall = false;
    bool m_curvisible = true;
};

// The process's console, made on first use over the installed device.
syscon_t& os_getconsole();

// The operations of the keyboard and screen terminals, each a thin entry
// into the process's console. owner is the terminal that owns the token.
bool os_createkbd();
bool os_createvdu();
bool os_trashkbd();
bool os_trashvdu();
// Acquires and opens; an opening that fails releases again.
bool os_openkbd(hdl_t owner, token_t& token, xword_t access, xword_t share);
bool os_openvdu(hdl_t owner, token_t& token, xword_t access, xword_t share, xword_t& rows, xword_t& cols,
                const string_t& title);
bool os_closekbd(token_t& token);
bool os_closevdu(token_t& token);
// Close, then release once more.
bool os_closetrashkbd(token_t& token);
bool os_closetrashvdu(token_t& token);
bool os_readkbd(const token_t& token, slist_t& events);
// Drops the input waiting at the terminal.
bool os_resizekbd(const token_t& token);
bool os_iskbdcreated();
bool os_isvducreated();
bool os_iskbddiverted(const token_t& token);
bool os_isvdudiverted(const token_t& token);
bool os_capturekbd(const token_t& token, xword_t ioclass);
bool os_capturevdu(const token_t& token, xword_t ioclass);
bool os_setvdutitle(const string_t& title);
bool os_showvdupage(const canvas_t& canvas, xword_t charwidth, xword_t page);
bool os_setvducursor(xword_t row, xword_t col, bool small, bool visible);
bool os_getvducursor(xword_t& row, xword_t& col, bool& small, bool& visible);
// Sleeps until console input waits or ms pass.
bool os_waitkbd(xword_t ms);
// Installs the device the process's console uses (null: the terminal on
// the standard handles); refused while the console is acquired.
bool os_setcondevice(condevice_t* device);
// The standard input is not a terminal.
bool os_consoleabsent();
xword_t os_countmousebuttons();

} // namespace brm
