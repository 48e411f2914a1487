// adtkbd: the keyboard side of the console. A key map turns the native
// scan code of a key event into a character and a key code for a US
// keyboard layout; derived key maps override its steps (a key map that
// answers false drops the key).
#pragma once

#include "brumel/base/adtcin.h"
#include "brumel/base/adtstr.h"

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

} // namespace brm
