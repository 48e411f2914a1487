// adtstm: typed value streams and their packets (see adtstm.h).
#include "brumel/io/adtstm.h"

#include "brumel/containers/adtbuf.cph.h"
#include "brumel/core/adtpkt.h"
#include "brumel/core/adtuni.h"

#include <algorithm>

namespace brm {

namespace {

// The type can travel in a packet: registered and serializable.
bool ispackable(typeid_t tid) { return curator_t::isvalid(tid) && curator_t::lookup(tid).serializable(); }

// Writing and reading both pass through this one encrypt call, so a value comes back only with a
// cipher whose encrypt undoes itself. A null cipher or an empty packet is left as it is.
void encipher(cipher_t* c, packetbuf_t& pb)
{
    if (c && pb.hasdata())
        c->encrypt(pb, false);
}

} // namespace

stream_t::stream_t(xword_t bufsize) : streak_t(bufsize) {}

stream_t::stream_t(const ioclass_t& c, xword_t bufsize) : streak_t(c, 1, bufsize) {}

stream_t::stream_t(const diskfs_t& fs, const file_t& f, xword_t bufsize) : streak_t(fs, f, 1, bufsize) {}

stream_t::stream_t(const terminal_p& term, xword_t bufsize) : streak_t(term, 1, bufsize) {}

// Constructors that take a class, file or terminal pass record size 1 themselves; a stream built
// from an existing one takes over its settings, so the result is checked.
stream_t::stream_t(const streak_t& s) : streak_t(s) { chkisflat(); }

stream_t::stream_t(const filer_t& f, xword_t bufsize) : streak_t(f, bufsize) { chkisflat(); }

const stream_t& stream_t::sample()
{
    static const stream_t s(0);
    return s;
}

// The test runs first, so a refused terminal leaves the current one in place.
bool stream_t::setterminal(const terminal_p& term) { return isflat(term) && filer_t::setterminal(term); }

// Lays out type id (4 bytes), value size (4 bytes) and value in one buffer and writes it as one
// block: a 5-byte value makes a 13-byte packet.
bool stream_t::writepacket(typeid_t tid, const packetbuf_t& pb)
{
    const xword_t size = pb.getsize();
    buffer_t packet(8 + size);
    word1_t* p = packet.getptr();
    system_t::xw2b(xword_t(tid), p, 4);
    system_t::xw2b(size, p + 4, 4);
    if (size != 0)
        buffer_t::copymem(p + 8, pb.gethdl(), size);
    // n carries the wanted count in and the written count out, so a short write is reported as
    // failure.
    ucard_t n = packet.getsize();
    return writeblk(packet, n) && n == packet.getsize();
}

// A length field is only a claim: the value's buffer grows with the bytes
// that have come, each step no longer than what is already there, so a
// header alone costs one step rather than the length it names.
bool stream_t::readdata(ucard_t n, buffer_t& data)
{
    data.deallocate();
    if (n == 0)
        return true;
    if (n <= readstep) {
        ucard_t got = n;
        if (!readblk(data, got) || got != n)
            return false;
        if (data.getsize() != n)
            data = buffer_t(data, 0, xword_t(n));
        return true;
    }
    buffer_t part;
    ucard_t have = 0;
    while (have < n) {
        // The step doubles once the data outgrows readstep: for a length of 10 times readstep the
        // steps are 1, 1, 2, 4 and 2 times readstep.
        const ucard_t step = std::min<ucard_t>(n - have, std::max<ucard_t>(readstep, have));
        ucard_t got = step;
        if (!readblk(part, got) || got != step)
            return false;
        data.append(part, 0, xword_t(step), true);
        have += step;
    }
    return true;
}

// Separates two kinds of failure: m_outofstep set means the stream no longer stands at the start
// of a packet; false with it clear covers a stream that ended between packets or a whole packet of
// a type that cannot be unpacked.
bool stream_t::readpacket(typeid_t& tid, packetbuf_t& pb)
{
    m_outofstep = false;
    buffer_t head;
    ucard_t got = 8;
    if (!readblk(head, got) || got != 8) {
        // No bytes at all is a plain end of the stream; 1 to 7 bytes mean a header was cut short.
        m_outofstep = got != 0 && got != 8;
        return false;
    }
    const xword_t id = system_t::b2xw(head.gethdl(), 4);
    const xword_t length = system_t::b2xw(head.gethdl() + 4, 4);
    buffer_t value;
    // A length over the cap is refused before its value is read, so the value's bytes are still in
    // the stream and would be taken for the next header.
    if (length > m_packetcap || !readdata(length, value)) {
        m_outofstep = true;
        return false;
    }
    tid = typeid_t(id);
    // Tested only after the value has been read, so the stream already stands at the next packet.
    // tid holds the id read even though the call fails.
    if (!ispackable(tid))
        return false;
    // The byte order must match the bo_big packets that putvalue and putunion build.
    pb = packetbuf_t(value, bo_big);
    pb.validate();
    return true;
}

bool stream_t::putvalue(cipher_t* c, const rvalue_t& v)
{
    const typeid_t tid = v.gettypeid();
    // Refused before anything is written, so the stream stays in step.
    if (tid == tid_none || !ispackable(tid))
        return false;
    packetbuf_t pb(bo_big, true);
    if (!pb.packfrom(v, true))
        return false;
    // Only the packed value is enciphered; writepacket adds the type id and size afterwards in
    // plain form, which lets readpacket find the packet's end without the cipher.
    encipher(c, pb);
    return writepacket(tid, pb);
}

bool stream_t::getform(cipher_t* c, typeid_t want, packetbuf_t& pb)
{
    typeid_t tid = tid_none;
    // A packet of another type is already consumed when this returns false, so the caller cannot
    // try it again with a different type.
    if (!readpacket(tid, pb) || tid != want)
        return false;
    encipher(c, pb);
    return true;
}

bool stream_t::getvalue(cipher_t* c, const lvalue_t& target)
{
    packetbuf_t pb;
    xword_t pos = 0;
    // getform must fill pb before unpackinto reads it from pos 0; the && also leaves the target
    // untouched when the type does not match.
    return getform(c, target.gettypeid(), pb) && pb.unpackinto(target, pos);
}

bool stream_t::putunion(cipher_t* c, const union_t& u)
{
    const typeid_t tid = u.gettypeid();
    if (tid == tid_none || !ispackable(tid))
        return false;
    packetbuf_t pb(bo_big, true);
    // The union is packed as a series of one, and the header carries the type of the value it
    // holds, which getunion needs to rebuild it.
    if (!pb.packunion(rseries_t(&u, 1), true))
        return false;
    encipher(c, pb);
    return writepacket(tid, pb);
}

bool stream_t::getunion(cipher_t* c, union_t& u)
{
    typeid_t tid = tid_none;
    packetbuf_t pb;
    if (!readpacket(tid, pb))
        return false;
    encipher(c, pb);
    // The union takes the packet's type before unpacking, so it has changed even if unpackunion
    // then fails. readpacket has already made sure the type is registered and serializable.
    u.create(tid);
    xword_t pos = 0;
    return pb.unpackunion(lseries_t(&u, 1), pos);
}

bool stream_t::writevalue(const rvalue_t& v) { return putvalue(nullptr, v); }

bool stream_t::readvalue(const lvalue_t& target) { return getvalue(nullptr, target); }

bool stream_t::writeunion(const union_t& u) { return putunion(nullptr, u); }

bool stream_t::readunion(union_t& u) { return getunion(nullptr, u); }

bool stream_t::writevalue(cipher_t& c, const rvalue_t& v) { return putvalue(&c, v); }

bool stream_t::readvalue(cipher_t& c, const lvalue_t& target) { return getvalue(&c, target); }

// Hands back the deciphered packet without unpacking it, for callers that read the value
// themselves.
bool stream_t::readform(cipher_t& c, typeid_t tid, packetbuf_t& pb) { return getform(&c, tid, pb); }

bool stream_t::writeunion(cipher_t& c, const union_t& u) { return putunion(&c, u); }

bool stream_t::readunion(cipher_t& c, union_t& u) { return getunion(&c, u); }

stream_t& stream_t::operator<<(const rvalue_t& v)
{
    // The operators return the stream for chaining and so have no result to report failure with;
    // they raise instead.
    if (!writevalue(v))
        BRM_RAISE(err::nodata);
    return *this;
}

stream_t& stream_t::operator>>(const lvalue_t& target)
{
    if (!readvalue(target))
        BRM_RAISE(err::nodata);
    return *this;
}

stream_t& stream_t::operator>>(union_t& u)
{
    if (!readunion(u))
        BRM_RAISE(err::nodata);
    return *this;
}

bool stream_t::readbyte(word1_t& b)
{
    xword_t ch = 0;
    // b is written only after a successful read, so it keeps its old value on failure.
    if (!readch(ch))
        return false;
    b = word1_t(ch);
    return true;
}

bool stream_t::writebyte(word1_t b) { return writech(xword_t(b)); }

} // namespace brm
