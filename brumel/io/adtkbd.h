// adtkbd: the keyboard side of the console. A key map turns the native
// scan code of a key event into a character and a key code for a US
// keyboard layout; derived key maps override its steps (a key map that
// answers false drops the key). The keyboard terminal queues the events
// the console device delivers and hands them out as 80-byte records; the
// program can put records back anywhere in the queue by seeking first.
//
// Stream positions, in records of 80 bytes: the queue's first event is at
// record `consumed` (the events handed out so far), the one at queue index
// k at consumed + k, the end at consumed + the events queued.
#pragma once

#include "brumel/io/adtcin.h"
#include "brumel/containers/adtsdl.h"
#include "brumel/containers/adtstr.h"
#include "brumel/containers/adttpl.h"
#include "brumel/io/adttrm.h"

namespace brm {

// A key map: a name and the steps of the mapping. Belongs to one thread at
// a time.
class keymap_t {
public:
    BRM_SELFDESC(tid_keymap, virtual)

    keymap_t() = default;
    keymap_t(const keymap_t&) = default;
    explicit keymap_t(const string_t& name) : m_name(name) {}
    virtual ~keymap_t() = default;
    keymap_t& operator=(const keymap_t&) = default;

    const string_t& getname() const { return m_name; }

    // Maps the key; false drops it. The has-char word becomes 1 when the
    // key makes a character, else 0.
    virtual bool mapkey(cinkey_t& key);

    bias_t comparewith(const keymap_t& o) const { return m_name.comparewith(o.m_name); }
    // Key maps are ordered by their names, although their row does not call
    // them comparable.
    static bias_t compare(const keymap_t& a, const keymap_t& b) { return a.comparewith(b); }
    bool operator==(const keymap_t& o) const { return comparewith(o).eq(); }
    bool operator!=(const keymap_t& o) const { return !(*this == o); }
    static const keymap_t& sample();

protected:
    // Keys with a character of the main block.
    virtual bool mapavkey(cinkey_t& key);
    // Keys without a character (shift keys, function keys, navigation).
    virtual bool mapevkey(cinkey_t& key);
    // The numeric keypad.
    virtual bool mapnvkey(cinkey_t& key);

private:
    string_t m_name;
};

// The keyboard terminal: the mark where the next read or write starts (nil:
// the head), the queue of events, the events handed out so far and the key
// map (nil: the default one, taken on the first key). A blank event added
// by a seek is all zeros, no event until written. Belongs to one thread at
// a time.
class kbdterm_t : public terminal_t {
public:
    BRM_SELFDESC(tid_kbdterm, override)

    static constexpr xword_t recsize = cinevent_t::recsize;

    kbdterm_t() = default;
    kbdterm_t(const kbdterm_t&) = default;
    explicit kbdterm_t(const keymap_p& keymap) : m_keymap(keymap) {}
    ~kbdterm_t() override = default;
    kbdterm_t& operator=(const kbdterm_t&) = default;

    static const kbdterm_t& sample();

    bool isdirect() const override { return true; }
    bool iscreated() const override;
    xword_t getrecsz() const override { return recsize; }
    bias_t compareterm(const terminal_t& other) const override;

    const keymap_p& getkeymap() const { return m_keymap; }
    void setkeymap(const keymap_p& keymap) { m_keymap = keymap; }
    xword_t getconsumed() const { return m_consumed; }
    xword_t getqueued() const { return m_queue.hasdata() ? m_queue.getcount() : 0; }

    // Through the key map (the default one when none is set); false drops
    // the key.
    virtual bool mapkey(cinkey_t& key);

protected:
    bool setrecsz(xword_t recsz) override { return recsz == recsize; }
    bool close() override;
    bool trash() override;
    bool closetrash() override;
    bool create() override;
    bool open(xword_t& access, xword_t& share) override;
    // Drops every queued event.
    bool commit() override;
    bool read(void* data, ucard_t& n) override;
    bool write(const void* data, ucard_t& n) override;
    // Room for size / 80 events; 0 drops the queue and the input waiting.
    bool resize(ucard_t size, bool flag) override;
    bool fseek(ucard_t offset, ucard_t& pos) override;
    bool rseek(ucard_t dist, ucard_t& pos) override;
    bool lock(ucard_t, ucard_t, xword_t&, bool) override { return false; }
    bool unlock(ucard_t, ucard_t, xword_t&, bool) override { return false; }
    bool diverted() const override;
    bool capture(ioclass_t c) override;
    bool ioctlset(xword_t, const rvalue_t&) override { return false; }
    bool ioctlget(xword_t, const lvalue_t&) override { return false; }
    bool ioctldo(xword_t) override { return false; }
    bool ioctlcall(xword_t, const rvalue_t&, const lvalue_t&) override { return false; }
    xword_t poll(xword_t, const period_t&) override { return 0; }

private:
    pos_t startpos() const { return m_mark.isnil() ? m_queue.gethead() : m_mark; }

    pos_t m_mark;
    dlist_t m_queue;
    xword_t m_consumed = 0;
    keymap_p m_keymap;
};

} // namespace brm
