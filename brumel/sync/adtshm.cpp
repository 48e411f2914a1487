// adtshm: shared-memory blocks and mapped files over the platform's shared
// memory (brumel/platform/osshm).
#include "brumel/sync/adtshm.h"

#include "brumel/io/adtfsy.h"
#include "brumel/sync/adtpss.h"
#include "brumel/sync/adtthd.h"
#include "brumel/platform/osshm.h"
#include "brumel/platform/osthr.h"
#include "brumel/platform/ostext.h"

#include <algorithm>
#include <cstring>

namespace brm {

namespace {

// The calling thread's identity in every process: its serial number and the
// process id; nil (both 0) for a thread that runs no thread object.
struct identity_s {
    xword_t serial;
    xword_t pid;
};

identity_s me()
{
    if (!thread_t::getcurrent())
        return identity_s{0, 0};
    return identity_s{os_getthreadserial(), process_t::getid()};
}

} // namespace

const shmem_t& shmem_t::sample()
{
    static const shmem_t s;
    return s;
}

// m_name is set here first because attach stores the name only on success; after a failure the
// object still knows which block allocate(size) should try for.
shmem_t::shmem_t(const string_t& name) : m_name(name) { attach(name, 0, nullptr); }

shmem_t::shmem_t(const string_t& name, xword_t& size) : m_name(name) { attach(name, size, nullptr); }

shmem_t::shmem_t(const string_t& name, xword_t& size, word1_t*& data) : m_name(name)
{
    data = attach(name, size, nullptr);
}

// A copy attaches to other's block by name, asking for other's size; no bytes are copied here. An
// other without a block asks for size 0.
shmem_t::shmem_t(const shmem_t& other) : m_name(other.m_name) { attach(other.m_name, other.getsize(), nullptr); }

shmem_t& shmem_t::operator=(const shmem_t& other)
{
    if (this != &other)
        allocdata(other, other.m_data, other.getsize());
    return *this;
}

// The new block is obtained before the old one is left, and the members change only after that, so
// a failure returns null with the object still on its old block. With a lock pointer, the caller
// learns through it whether the system-wide mutex is still held.
word1_t* shmem_t::attach(const string_t& name, xword_t size, int32_t* lock)
{
    if (name.isempty())
        return nullptr;
    tokendata_t token;
    int32_t held = -1;
    word1_t* data = os_allocshm(this, nativeof(name), size, token, lock ? &held : nullptr);
    if (!data)
        return nullptr;
    // The block held before is left; the creator of the new one holds the
    // system-wide mutex already.
    if (m_data && m_token.getowner() == this && m_token.getknob() == knob_shmem)
        os_freeshm(nativeof(m_name), m_data, held >= 0);
    m_data = data;
    m_token.setdata(token);
    // Replaced only now: leaving the old block above needs the old name.
    m_name = name;
    if (lock)
        *lock = held;
    return m_data;
}

word1_t* shmem_t::allocate(xword_t& size) { return attach(m_name, size, nullptr); }

word1_t* shmem_t::allocate(const string_t& name, xword_t& size) { return attach(name, size, nullptr); }

word1_t* shmem_t::startalloc(xword_t& size, int32_t& lock)
{
    // Set first, since attach leaves lock untouched when it fails.
    lock = -1;
    return attach(m_name, size, &lock);
}

void shmem_t::endalloc(int32_t lock) { os_releasesysmutex(lock); }

// p must lie in other's block, or getroom raises err::bounds before anything changes. A length
// past the end of that block is cut to what is there.
word1_t* shmem_t::allocdata(const shmem_t& other, const word1_t* p, xword_t length)
{
    length = std::min(length, other.getroom(p));
    // The bytes are taken before the attachment can move this object's own.
    std::vector<word1_t> bytes(p, p + length);
    if (!attach(other.m_name, length, nullptr))
        return nullptr;
    // Clipped again, because getsize reads the size recorded in the block now attached, which need
    // not be the length asked for.
    std::memmove(m_data, bytes.data(), std::min(length, getsize()));
    return m_data;
}

void shmem_t::deallocate()
{
    if (!m_data || m_token.getowner() != this || m_token.getknob() != knob_shmem)
        return;
    // A block that could not be freed keeps its pointer and token, so the call can be repeated. On
    // success the name stays, and allocate(size) can attach under it again.
    if (!os_freeshm(nativeof(m_name), m_data, false))
        return;
    m_data = nullptr;
    m_token.nilify();
}

void shmem_t::setname(const string_t& name)
{
    // The block is freed by m_name, so the name must not change while one is attached.
    if (hasdata())
        BRM_RAISE(err::illegal);
    m_name = name;
}

// Ownership goes by process, not by object: each shmem_t attached to the block in the creating
// process answers true.
bool shmem_t::isowner() const { return hasdata() && os_getshmword(m_data, sw_creator) == process_t::getid(); }

// Read from the block on each call, not cached. It is 0 without a block, which makes getptr and
// gethdl raise for any offset, 0 included.
xword_t shmem_t::getsize() const { return hasdata() ? os_getshmword(m_data, sw_size) : 0; }

bool shmem_t::hashandle(const void* p) const
{
    const auto* at = static_cast<const word1_t*>(p);
    return hasdata() && at >= m_data && at < m_data + getsize();
}

bool shmem_t::hasroom(const void* p, xword_t length) const
{
    // An empty range still needs p inside the block; the end itself does not count.
    if (length == 0)
        return hashandle(p);
    const auto* at = static_cast<const word1_t*>(p);
    // The length is compared with the bytes left, not added to p, so a huge length cannot overflow
    // the pointer. In a block of 100 bytes with p at offset 90, length 10 fits and 11 does not.
    return hasdata() && at >= m_data && at <= m_data + getsize() &&
           length <= static_cast<xword_t>(m_data + getsize() - at);
}

// At least 1 when it returns, as a p at the end or outside raises.
xword_t shmem_t::getroom(const void* p) const
{
    if (!hashandle(p))
        BRM_RAISE(err::bounds);
    return static_cast<xword_t>(m_data + getsize() - static_cast<const word1_t*>(p));
}

xword_t shmem_t::getoffset(const void* p) const
{
    if (!hashandle(p))
        BRM_RAISE(err::bounds);
    return static_cast<xword_t>(static_cast<const word1_t*>(p) - m_data);
}

word1_t* shmem_t::getptr(xword_t offset)
{
    if (offset >= getsize())
        BRM_RAISE(err::bounds);
    return m_data + offset;
}

const word1_t* shmem_t::gethdl(xword_t offset) const
{
    if (offset >= getsize())
        BRM_RAISE(err::bounds);
    return m_data + offset;
}

void shmem_t::chkhasdata() const
{
    if (!hasdata())
        BRM_RAISE(err::nodata);
}

void shmem_t::chkisowner() const
{
    if (!hasdata())
        BRM_RAISE(err::illegal);
}

void shmem_t::chknotowner() const
{
    if (!hasdata())
        BRM_RAISE(err::illegal);
}

void shmem_t::chkhashandle(const void* p) const
{
    if (!hashandle(p))
        BRM_RAISE(err::handlecheck);
}

// A missing block and a refused access end alike: null with nothrow, otherwise err::access. Access
// is taken under the calling thread's identity, so unaccess must run on the same thread to present
// the same one.
word1_t* shmem_t::accessp(bool nothrow, xword_t ms)
{
    const identity_s id = me();
    if (hasdata() && os_accessshm(m_data, id.serial, id.pid, ms))
        return m_data;
    if (!nothrow)
        BRM_RAISE(err::access);
    return nullptr;
}

const word1_t* shmem_t::accessh(bool nothrow, xword_t ms) const
{
    // The cast only reaches the shared body; accessp changes no member of this object.
    return const_cast<shmem_t*>(this)->accessp(nothrow, ms);
}

bool shmem_t::unaccess() const
{
    const identity_s id = me();
    return hasdata() && os_unaccessshm(m_data, id.serial, id.pid);
}

void shmem_t::filldata(word1_t byte)
{
    chkhasdata();
    std::memset(m_data, byte, getsize());
}

void shmem_t::filldata(word1_t* p, xword_t length, word1_t byte)
{
    // Checked first so that a missing block raises err::nodata, not the err::bounds getroom would
    // give.
    chkhasdata();
    std::memset(p, byte, std::min(length, getroom(p)));
}

// The length both sides can supply: with length 50, 10 bytes left after p and 30 after q, it is
// 10. A p outside this block raises err::handlecheck, a q outside other's err::bounds. Callers get
// no sign that the length was cut.
xword_t shmem_t::span(const void* p, const shmem_t& other, const void* q, xword_t length) const
{
    chkhashandle(p);
    return std::min({length, getroom(p), other.getroom(q)});
}

void shmem_t::copydata(word1_t* dst, const word1_t* src, xword_t length) { copydata(dst, *this, src, length); }

void shmem_t::copydata(word1_t* dst, const shmem_t& other, const word1_t* src, xword_t length)
{
    // memmove, because source and destination may overlap within one block.
    std::memmove(dst, src, span(dst, other, src, length));
}

bias_t shmem_t::comparedata(const word1_t* a, const word1_t* b, xword_t length) const
{
    return comparedata(a, *this, b, length);
}

bias_t shmem_t::comparedata(const word1_t* a, const shmem_t& other, const word1_t* b, xword_t length) const
{
    // Only the common span is compared, so ranges that differ beyond it come out equal.
    const xword_t n = span(a, other, b, length);
    const int c = n == 0 ? 0 : std::memcmp(a, b, n);
    return bias_t(c < 0 ? cmp_lt : c > 0 ? cmp_gt : cmp_eq);
}

void shmem_t::reverse()
{
    // Does nothing without a block, whereas the overloads taking a pointer raise through getroom.
    if (hasdata())
        std::reverse(m_data, m_data + getsize());
}

void shmem_t::reverse(word1_t* p) { std::reverse(p, p + getroom(p)); }

void shmem_t::reverse(word1_t* p, xword_t length) { std::reverse(p, p + std::min(length, getroom(p))); }

// Reverses the bytes within each element of n bytes, as for a change of byte order; the elements
// keep their places. A block of 10 bytes with n 4 has 2 elements, and its last 2 bytes stay as
// they are.
bool shmem_t::flip(xword_t n) { return n != 0 && hasdata() && flip(m_data, n, getsize() / n); }

// The count is taken from the whole block and cut to p's room in the next overload: in 16 bytes
// with n 4 and p at offset 8, 4 elements are asked for and 2 flipped.
bool shmem_t::flip(word1_t* p, xword_t n) { return n != 0 && flip(p, n, getsize() / n); }

bool shmem_t::flip(word1_t* p, xword_t n, xword_t count)
{
    if (count == 0)
        return true;
    if (n == 0)
        return false;
    // Multiplied in 64 bits, as 65536 elements of 65536 bytes would wrap to 0 in 32.
    const ucard_t wanted = static_cast<ucard_t>(n) * count;
    const xword_t k = static_cast<xword_t>(std::min<ucard_t>(wanted, getroom(p)) / n);
    for (xword_t i = 0; i < k; ++i)
        std::reverse(p + i * n, p + (i + 1) * n);
    return true;
}

const filemem_t& filemem_t::sample()
{
    static const filemem_t f;
    return f;
}

void filemem_t::chkisopened() const
{
    if (!isopened())
        BRM_RAISE(err::notopen);
}

void filemem_t::chknotopened() const
{
    if (isopened())
        BRM_RAISE(err::state);
}

void filemem_t::setfile(const file_t& f)
{
    // open takes its path from the file_t base, so the base may not change under an open map.
    chknotopened();
    file_t::operator=(f);
}

bool filemem_t::open(xword_t access, xword_t share, ucard_t size, const string_t& name, bool create)
{
    if (isopened())
        return false;
    const diskfs_t fs(getpath());
    if (!fs.hasname())
        return false;
    sysfile_t named(*this, fs);
    // The token is a local until the map is open, so a failed open leaves the members as they
    // were.
    tokendata_t token;
    if (!os_openfilemap(this, named.getname(), access, create, size, token))
        return false;
    m_token.setdata(token);
    m_access = access;
    m_share = share;
    m_size = size;
    m_id = name;
    return true;
}

bool filemem_t::openmap(xword_t access, xword_t share, ucard_t size, const string_t& name)
{
    return open(access, share, size, name, false);
}

bool filemem_t::createopenmap(xword_t access, xword_t share, ucard_t size, const string_t& name)
{
    return open(access, share, size, name, true);
}

word1_t* filemem_t::mapview(xword_t flags, ucard_t offset, ucard_t length)
{
    return mapview(flags, offset, length, nullptr);
}

word1_t* filemem_t::mapview(xword_t flags, ucard_t offset, ucard_t length, void* base)
{
    if (!isopened())
        return nullptr;
    return os_mapview(m_token.gethandle(), m_access, m_size, flags, offset, static_cast<xword_t>(length), base);
}

// Works only while the map is open, as flushview does, so views must be unmapped before closemap.
bool filemem_t::unmapview(word1_t*& view) { return isopened() && os_unmapview(view); }

bool filemem_t::flushview(const word1_t* view, ucard_t length)
{
    return isopened() && os_flushview(view, static_cast<xword_t>(length));
}

bool filemem_t::closemap()
{
    if (!isopened())
        return true;
    // A token that is not this object's own file map is left alone, and the map stays open.
    if (m_token.getowner() != this || m_token.getknob() != knob_filemap)
        return false;
    m_token.nilify();
    return true;
}

} // namespace brm
