// adtstm: typed value streams. stream_t writes and reads whole framework
// values, of any registered serializable type, as self-describing packets
// on a byte stream (a file, a pipe, a socket). It is the wire and file form
// of remote calls and of the enciphered user-data files. One value is one
// packet, and packets follow one another directly:
//
// | offset | size   | field   | content                                      |
// |--------|--------|---------|----------------------------------------------|
// | 0      | 4      | type id | the value's typeid_t, unsigned, big-endian   |
// | 4      | 4      | length  | bytes of the value field, unsigned, big-end. |
// | 8      | length | value   | the value packed big-endian (packetbuf_t,    |
// |        |        |         | order 1, valid mark); a union is written as  |
// |        |        |         | the value it holds, under that value's id    |
//
// Enciphered, the value field is the packed value padded with zero bytes to
// a multiple of 8 (an empty value stays empty) and enciphered with the
// cipher's key stream restarted; the length is the padded length. A
// disabled or unkeyed cipher changes nothing and adds no padding. The
// example: the int4_t value 5 is 00 00 00 04 00 00 00 04 00 00 00 05.
#pragma once

#include "brumel/io/adtfil.h"

namespace brm {

class cipher_t;
class union_t;

// A flat character stream (record size 1) that reads and writes packets.
// Its one field of its own is the packet cap: a length field above it is
// refused before anything is allocated, so a corrupt or hostile length
// cannot claim gigabytes. A packet that cannot be read into its target
// (a type that is not registered or not serializable, another type than
// the target's) is consumed whole, so the next packet still reads.
class stream_t : public streak_t {
public:
    BRM_SELFDESC(tid_stream, override)

    // The cap a new stream starts with.
    static constexpr xword_t defaultpacketcap = 64u << 20;
    // A value longer than this is read, and its buffer grown, in steps.
    static constexpr xword_t readstep = 64u << 10;

    explicit stream_t(xword_t bufsize);
    stream_t(const ioclass_t& c, xword_t bufsize);
    stream_t(const diskfs_t& fs, const file_t& f, xword_t bufsize);
    // Sets the terminal's record size to 1.
    stream_t(const terminal_p& term, xword_t bufsize);
    // 0x80000018 unless the record size is 1.
    explicit stream_t(const streak_t& s);
    stream_t(const filer_t& f, xword_t bufsize);
    stream_t(const stream_t& other) = default;
    stream_t& operator=(const stream_t& other) = default;
    ~stream_t() override = default;

    static const stream_t& sample();

    // False for a terminal whose record size is not 1, and while opened.
    bool setterminal(const terminal_p& term);

    xword_t getpacketcap() const { return m_packetcap; }
    void setpacketcap(xword_t cap) { m_packetcap = cap; }
    // The last packet read stopped inside the packet (a cut header or value,
    // or a length above the cap, whose value is left unread): what follows
    // on the stream is no longer at a packet's start.
    bool isoutofstep() const { return m_outofstep; }

    bool writevalue(const rvalue_t& v);
    bool readvalue(const lvalue_t& target);
    bool writeunion(const union_t& u);
    bool readunion(union_t& u);
    bool writevalue(cipher_t& c, const rvalue_t& v);
    bool readvalue(cipher_t& c, const lvalue_t& target);
    bool writeunion(cipher_t& c, const union_t& u);
    bool readunion(cipher_t& c, union_t& u);
    // The next packet's value bytes, deciphered and not yet read, when its
    // type is tid, for a reader that checks the form as it reads it; false
    // as readvalue is.
    bool readform(cipher_t& c, typeid_t tid, packetbuf_t& pb);

    // As writevalue, readvalue and readunion; false raises 0x80000002.
    stream_t& operator<<(const rvalue_t& v);
    stream_t& operator>>(const lvalue_t& target);
    stream_t& operator>>(union_t& u);

    // One character read or written, its low byte.
    bool readbyte(word1_t& b);
    bool writebyte(word1_t b);

    ucard_t dumpstrmo(stream_t& target, xword_t chunk) { return dumpto(target, chunk); }
    ucard_t dumpstrmi(stream_t& source, xword_t chunk) { return dumpfrom(source, chunk); }
    bool zipstrm(stream_t& target, xword_t blocksize) { return zipinto(target, blocksize); }
    bool unzipstrm(stream_t& target) { return unzipinto(target); }

protected:
    // Header and value in one looping write.
    bool writepacket(typeid_t tid, const packetbuf_t& pb);
    // The next packet: false when it is short, longer than the cap, or of a
    // type that is not registered and serializable (its value is then
    // skipped); pb then holds the value bytes, big-endian and valid.
    bool readpacket(typeid_t& tid, packetbuf_t& pb);
    bool readdata(ucard_t n, buffer_t& data);

private:
    bool putvalue(cipher_t* c, const rvalue_t& v);
    bool getform(cipher_t* c, typeid_t want, packetbuf_t& pb);
    bool getvalue(cipher_t* c, const lvalue_t& target);
    bool putunion(cipher_t* c, const union_t& u);
    bool getunion(cipher_t* c, union_t& u);

    xword_t m_packetcap = defaultpacketcap;
    bool m_outofstep = false;
};

} // namespace brm
