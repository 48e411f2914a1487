// adtoid: object ids, the identity of a named persistent object: a name and
// a type id, ordered by type and then by name. Database tables and their
// storage objects report themselves by it.
//
// Serialized form of an oid (in the buffer's byte order):
//
// | offset | size     | field   | meaning                             |
// |--------|----------|---------|-------------------------------------|
// | 0      | 4        | type id | typeid_t                            |
// | 4      | variable | name    | the name's serialized string_t form |
#pragma once

#include "brumel/core/adtaim.h"
#include "brumel/containers/adtstr.h"

namespace brm {

class packetbuf_t;

// A name and a type id. Not memsetable: the name holds a shared block.
class oid_t : public ordered_t<oid_t> {
public:
    BRM_SELFDESC(tid_oid, virtual)
    virtual ~oid_t() = default;

    oid_t() = default;
    oid_t(const string_t& name, typeid_t t) : m_name(name), m_tid(t) {}
    oid_t(const oid_t&) = default;
    oid_t& operator=(const oid_t&) = default;

    const string_t& getname() const { return m_name; }
    typeid_t gettypeid() const { return m_tid; }
    void setname(const string_t& name) { m_name = name; }
    void settypeid(typeid_t t) { m_tid = t; }
    void setnametid(const string_t& name, typeid_t t)
    {
        m_name = name;
        m_tid = t;
    }

    // The type ids first, as signed numbers; equal ids compare the names.
    bias_t comparewith(const oid_t& o) const;

    bool serialize(packetbuf_t& buf, bool append) const;
    bool deserialize(const packetbuf_t& buf, xword_t& pos);

    // An empty name and type id 0.
    static const oid_t& sample();
    // The name gets a private block.
    void detach() { m_name.detach(); }

private:
    string_t m_name;
    typeid_t m_tid = tid_none;
};

} // namespace brm
