// adtsid: keyed string records, small values that pair a string with a key or
// a payload so that sorted containers, configuration entries and remote calls
// can hold, order and serialize them like any framework value. strid_t is a
// name with a number (ordered by the number, then the name), strstr_t a name
// with a value text (by name, then value), stritem_t a name with a state word
// and a value of any registered type (by name alone).
//
// Serialized forms, inside a packetbuf_t (numbers xword_t in the packet's
// byte order; strings in the string form; the payload in the union form):
//
//   strid_t    [id 4][name]
//   strstr_t   [name][value]
//   stritem_t  [state 4][data][name]
//
// A reader fills the fields in that order and stops with false at the first
// part it cannot read; the parts read before stay.
#pragma once

#include "brumel/containers/adtstr.h"
#include "brumel/core/adtuni.h"

namespace brm {

// A name with a 32-bit number.
class strid_t : public ordered_t<strid_t> {
public:
    BRM_SELFDESC(tid_strid, virtual)

    static const strid_t& sample();
    // The name gets a private block.
    void detach() { m_name.detach(); }

    strid_t() = default;
    strid_t(const string_t& name, xword_t id) : m_id(id), m_name(name) {}
    strid_t(const strid_t&) = default;
    strid_t& operator=(const strid_t&) = default;
    virtual ~strid_t() = default;

    xword_t getid() const { return m_id; }
    void setid(xword_t id) { m_id = id; }
    const string_t& getname() const { return m_name; }
    void setname(const string_t& name) { m_name = name; }
    void setstrid(const string_t& name, xword_t id);

    // The numbers (unsigned), then the names.
    bias_t comparewith(const strid_t& other) const;

    bool serialize(packetbuf_t& buf, bool append) const;
    bool deserialize(const packetbuf_t& buf, xword_t& pos);

private:
    xword_t m_id = 0;
    string_t m_name;
};

// A name with a value text.
class strstr_t : public ordered_t<strstr_t> {
public:
    BRM_SELFDESC(tid_strstr, virtual)

    static const strstr_t& sample();
    // The name and the value each get a private block.
    void detach()
    {
        m_name.detach();
        m_value.detach();
    }

    strstr_t() = default;
    strstr_t(const string_t& name, const string_t& value) : m_name(name), m_value(value) {}
    // Name s; value s as well when both is true, else empty.
    strstr_t(const string_t& s, bool both);
    strstr_t(const strstr_t&) = default;
    strstr_t& operator=(const strstr_t&) = default;
    virtual ~strstr_t() = default;

    const string_t& getname() const { return m_name; }
    const string_t& getvalue() const { return m_value; }
    void setname(const string_t& s) { m_name = s; }
    void setvalue(const string_t& s) { m_value = s; }
    void setnameval(const string_t& s);
    void setnameval(const string_t& name, const string_t& value);
    // The name followed directly by the value.
    string_t gettext() const { return m_name + m_value; }

    // The names, then the values.
    bias_t comparewith(const strstr_t& other) const;

    bool serialize(packetbuf_t& buf, bool append) const;
    bool deserialize(const packetbuf_t& buf, xword_t& pos);

private:
    string_t m_name;
    string_t m_value;
};

// A name with a state word and one value of any registered type (or none).
// Copies share the value's block.
class stritem_t : public ordered_t<stritem_t> {
public:
    BRM_SELFDESC(tid_stritem, virtual)

    // State 0, no data, empty name.
    static const stritem_t& sample();
    // The data, detached through its type, and the name get private blocks.
    void detach()
    {
        m_data.detach();
        m_name.detach();
    }

    explicit stritem_t(xword_t state) : m_state(state) {}
    stritem_t(const string_t& name, xword_t state) : m_state(state), m_name(name) {}
    stritem_t(const string_t& name, const union_t& data, xword_t state) : m_state(state), m_data(data), m_name(name) {}
    stritem_t(const stritem_t&) = default;
    stritem_t& operator=(const stritem_t&) = default;
    virtual ~stritem_t() = default;

    xword_t getstate() const { return m_state; }
    void setstate(xword_t w) { m_state = w; }
    const union_t& getdata() const { return m_data; }
    void setdata(const union_t& u) { m_data = u; }
    const string_t& getname() const { return m_name; }
    void setname(const string_t& s) { m_name = s; }

    // The names alone: state and data take no part.
    bias_t comparewith(const stritem_t& other) const { return m_name.comparewith(other.m_name); }

    bool serialize(packetbuf_t& buf, bool append) const;
    bool deserialize(const packetbuf_t& buf, xword_t& pos);

private:
    xword_t m_state = 0;
    union_t m_data;
    string_t m_name;
};

} // namespace brm
