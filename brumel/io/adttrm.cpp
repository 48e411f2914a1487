// adttrm: the standard-handle and disk-file terminals over the platform's
// handle operations (see adttrm.h).
#include "brumel/io/adttrm.h"

#include "brumel/platform/osio.h"
#include "brumel/platform/osrun.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace brm {

namespace {

// The I/O class an access mode of the standard-handle terminal opens.
xword_t classofaccess(xword_t access)
{
    // The match is on the whole word, not on single bits, so a combined mode such as read and
    // write (2 + 4 = 6) opens no standard handle and gives 0.
    switch (access) {
    case acc_read:
        return io_input;
    case acc_write:
        return io_output;
    case acc_error:
        return io_error;
    default:
        return 0;
    }
}

// Compared, not subtracted: the difference of two unsigned words wraps, and 2 - 4 would come out
// as a huge positive number.
bias_t unsignedorder(xword_t a, xword_t b) { return bias_t(a < b ? cmp_lt : a > b ? cmp_gt : cmp_eq); }

} // namespace

terminal_t::terminal_t(ioclass_t c) { setiocmode(c); }

// The token is left out of the initialiser list because it can't be copied as it stands: its owner
// has to be this terminal, and its handle usually a duplicate.
terminal_t::terminal_t(const terminal_t& other)
    : m_recsz(other.m_recsz), m_share(other.m_share), m_access(other.m_access), m_device(other.m_device)
{
    copytoken(other);
}

terminal_t& terminal_t::operator=(const terminal_t& other)
{
    // Assigning a terminal to itself must stop here, or copytoken would replace its own handle
    // with a duplicate of it.
    if (this == &other)
        return *this;
    m_recsz = other.m_recsz;
    m_share = other.m_share;
    m_access = other.m_access;
    m_device = other.m_device;
    copytoken(other);
    return *this;
}

void terminal_t::copytoken(const terminal_t& other)
{
    const token_t& src = other.m_token;
    if (src.isnil()) {
        m_token.nilify();
        return;
    }
    // A standard handle is never closed, so it is shared as it stands.
    const int32_t handle =
        src.getknob() == knob_std ? src.gethandle() : os_duphandle(src.getowner(), src.gethandle(), src.getknob());
    // A failed duplicate raises nothing: the copy has the source's modes and device name but is
    // closed, so a caller who needs it open has to ask isopened.
    if (handle < 0) {
        m_token.nilify();
        return;
    }
    m_token.setdata(tokendata_t{static_cast<hdl_t>(this), handle, src.getknob(), src.getthread()});
}

const terminal_t& terminal_t::sample()
{
    static const terminal_t t;
    return t;
}

void terminal_t::setiocmode(ioclass_t c)
{
    switch (c) {
    case io_error:
        m_access = acc_error;
        break;
    case io_input:
        m_access = acc_read;
        break;
    case io_output:
        m_access = acc_write;
        break;
    default:
        m_access = 0;
    }
}

void terminal_t::chkisopened() const
{
    if (!isopened())
        BRM_RAISE(err::notopen);
}

void terminal_t::chknotopened() const
{
    if (isopened())
        BRM_RAISE(err::already);
}

bias_t terminal_t::comparedev(const terminal_t& other) const
{
    return m_device.string_t::comparewith(other.m_device);
}

bias_t terminal_t::compareterm(const terminal_t& other) const
{
    // The access mode only breaks a tie between equal device names; input (2) then sorts before
    // output (4).
    const bias_t dev = comparedev(other);
    if (!dev.eq())
        return dev;
    return unsignedorder(m_access, other.m_access);
}

bias_t terminal_t::comparewith(const terminal_t& other) const
{
    const bias_t tok = comparetok(other);
    if (!tok.eq())
        return tok;
    return compareterm(other);
}

// Takes any size, 0 included; the result is there for an override that refuses one.
bool terminal_t::setrecsz(xword_t recsz)
{
    m_recsz = recsz;
    return true;
}

bool terminal_t::close() { return os_closestd(*this, m_token); }

bool terminal_t::closetrash()
{
    // Two separate statements, so that trash runs even when close failed; joined by && it would be
    // skipped. The close comes first, so a file is no longer held by this terminal when it is
    // deleted.
    const bool closed = close();
    const bool trashed = trash();
    return closed && trashed;
}

bool terminal_t::open(xword_t& access, xword_t& share)
{
    // The access has to equal the terminal's own mode exactly: an input terminal (2) asked for
    // read and write (6) fails before the platform is called.
    if (access != m_access)
        return false;
    return os_openstd(*this, m_token, share, classofaccess(access));
}

bool terminal_t::createopen(xword_t& access, xword_t& share) { return create() && open(access, share); }

bool terminal_t::commit() { return os_commitstd(m_token); }

bool terminal_t::read(void* data, ucard_t& n) { return os_readfile(m_token, data, n); }

bool terminal_t::write(const void* data, ucard_t& n) { return os_writefile(m_token, data, n); }

bool terminal_t::readat(ucard_t pos, void* data, ucard_t& n, bool there)
{
    ucard_t at = 0;
    // The seek is skipped when the device already stands at pos. Otherwise it must land exactly on
    // pos, or nothing is transferred. Either way the transfer moves the device's position.
    return (there || (fseek(pos, at) && at == pos)) && read(data, n);
}

bool terminal_t::writeat(ucard_t pos, const void* data, ucard_t& n, bool there)
{
    ucard_t at = 0;
    return (there || (fseek(pos, at) && at == pos)) && write(data, n);
}

bool terminal_t::viewat(ucard_t, ucard_t, const word1_t*& p)
{
    // True with a null p means there is no view to offer, not that the read failed.
    p = nullptr;
    return true;
}

bool terminal_t::resize(ucard_t size, bool) { return os_resizestd(m_token, size); }

bool terminal_t::fseek(ucard_t offset, ucard_t& pos) { return os_seekstd(m_token, offset, pos); }

bool terminal_t::rseek(ucard_t dist, ucard_t& pos) { return os_rseekstd(m_token, dist, pos); }

bool terminal_t::lock(ucard_t pos, ucard_t len, xword_t& mode, bool check)
{
    return os_lockfile(m_token, pos, len, mode, check);
}

bool terminal_t::unlock(ucard_t pos, ucard_t len, xword_t& mode, bool check)
{
    return os_unlockfile(m_token, pos, len, mode, check);
}

bool terminal_t::diverted() const { return os_isstddiverted(m_token); }

bool terminal_t::capture(ioclass_t c) { return os_capturestd(m_token, c); }

// The base terminal knows no control codes and refuses them all; a device with controls overrides
// these four, as the serial terminal does.
bool terminal_t::ioctlset(xword_t, const rvalue_t&) { return false; }

bool terminal_t::ioctlget(xword_t, const lvalue_t&) { return false; }

bool terminal_t::ioctldo(xword_t) { return false; }

bool terminal_t::ioctlcall(xword_t, const rvalue_t&, const lvalue_t&) { return false; }

// Returns at once without waiting, and reports no events whatever the mask.
xword_t terminal_t::poll(xword_t, const period_t&) { return 0; }

const fileterm_t& fileterm_t::sample()
{
    static const fileterm_t t;
    return t;
}

// The copy and this terminal hold one file: either could shrink it under
// the other's mapping, so neither maps it.
fileterm_t::fileterm_t(const fileterm_t& other) : terminal_t(other), m_file(other.m_file), m_fs(other.m_fs)
{
    // The copy's own view isn't in the initialiser list and so starts out empty. The source is
    // const, which is why m_view is mutable.
    os_dropview(other.m_view);
}

fileterm_t& fileterm_t::operator=(const fileterm_t& other)
{
    if (this != &other) {
        // Both views go before the base assignment changes the token. A view kept past that point
        // would still show the file held before.
        os_dropview(m_view);
        os_dropview(other.m_view);
        terminal_t::operator=(other);
        m_file = other.m_file;
        m_fs = other.m_fs;
    }
    return *this;
}

bool fileterm_t::iscreated() const { return m_fs.doesexist(m_file); }

bias_t fileterm_t::compareterm(const terminal_t& other) const
{
    // Device names and access modes, which the base compares, play no part here: one file opened
    // once to read and once to write gives equal terminals.
    const auto* f = dynamic_cast<const fileterm_t*>(&other);
    if (!f)
        return bias_t(cmp_nd);
    const bias_t files = m_file.comparewith(f->m_file);
    if (!files.eq())
        return files;
    return m_fs.comparewith(f->m_fs);
}

bool fileterm_t::setfile(const file_t& f)
{
    // trash and iscreated work by m_file, so a change while opened would have them act on another
    // file than the one the token holds.
    if (isopened())
        return false;
    m_file = f;
    return true;
}

bool fileterm_t::setfilesys(const diskfs_t& fs)
{
    if (isopened())
        return false;
    m_fs = fs;
    return true;
}

bool fileterm_t::setfileinfo(const diskfs_t& fs, const file_t& f)
{
    // One check ahead of both assignments: either both change or neither does.
    if (isopened())
        return false;
    m_fs = fs;
    m_file = f;
    return true;
}

bool fileterm_t::close()
{
    // The view is let go before the handle, and also when closing the handle then fails.
    os_dropview(m_view);
    return os_closefile(*this, gettokref());
}

// A file without a name went when it was closed.
bool fileterm_t::trash() { return m_file.getname().isempty() || m_fs.trash(m_file); }

// An existing file passes with its content untouched; the file system is asked to create only a
// missing one.
bool fileterm_t::create() { return m_fs.doesexist(m_file) || m_fs.create(m_file, false); }

bool fileterm_t::open(xword_t& access, xword_t& share)
{
    if (!os_openfile(*this, gettokref(), access, share))
        return false;
    // Comes after the opening because it goes by the share mode as os_openfile left it. Its
    // outcome doesn't affect the result: the terminal is open with or without a view.
    os_openview(m_view, share);
    return true;
}

bool fileterm_t::createopen(xword_t& access, xword_t& share)
{
    // Makes and opens through one platform call, instead of the base's create followed by open.
    if (!os_openmakefile(*this, gettokref(), access, share))
        return false;
    os_openview(m_view, share);
    return true;
}

bool fileterm_t::commit() { return os_commitfile(gettok()); }

bool fileterm_t::read(void* data, ucard_t& n) { return os_readfile(gettok(), data, n); }

bool fileterm_t::write(const void* data, ucard_t& n) { return os_writefile(gettok(), data, n); }

bool fileterm_t::readat(ucard_t pos, void* data, ucard_t& n, bool)
{
    // The last flag is ignored: pos goes with each call, so it doesn't matter where the device
    // stands.
    return os_readfileat(gettok(), m_view, pos, data, n);
}

bool fileterm_t::viewat(ucard_t pos, ucard_t n, const word1_t*& p)
{
    return os_viewfileat(gettok(), m_view, pos, n, p);
}

bool fileterm_t::writeat(ucard_t pos, const void* data, ucard_t& n, bool)
{
    return os_writefileat(gettok(), m_view, pos, data, n);
}

// The view goes along because a new size would otherwise leave a mapping of the old length.
bool fileterm_t::resize(ucard_t size, bool) { return os_resizefile(gettok(), m_view, size); }

bool fileterm_t::fseek(ucard_t offset, ucard_t& pos) { return os_seekfile(gettok(), offset, pos); }

bool fileterm_t::rseek(ucard_t dist, ucard_t& pos) { return os_rseekfile(gettok(), dist, pos); }

bool fileterm_t::lock(ucard_t pos, ucard_t len, xword_t& mode, bool check)
{
    return os_lockfile(gettok(), pos, len, mode, check);
}

bool fileterm_t::unlock(ucard_t pos, ucard_t len, xword_t& mode, bool check)
{
    return os_unlockfile(gettok(), pos, len, mode, check);
}

bool fileterm_t::diverted() const { return os_isfilediverted(gettok()); }

// The standard handle becomes another holder of the file.
bool fileterm_t::capture(ioclass_t c)
{
    // From here the file can also change through the standard handle, so the view is given up
    // first.
    os_dropview(m_view);
    return os_capturefile(gettok(), c);
}

// ---------------------------------------------------------------- memterm_t

const memterm_t& memterm_t::sample()
{
    static const memterm_t t;
    return t;
}

bool memterm_t::open(xword_t&, xword_t&)
{
    // A second opening is refused instead of rewinding. The access and share modes are neither
    // checked nor kept.
    if (m_open)
        return false;
    m_open = true;
    m_pos = 0;
    return true;
}

bool memterm_t::close()
{
    // Swapping with an empty temporary gives the memory back; clear would keep the capacity.
    // Closing a closed terminal succeeds too.
    std::vector<char>().swap(m_bytes);
    m_pos = 0;
    m_open = false;
    return true;
}

bool memterm_t::read(void* data, ucard_t& n)
{
    // The position advances by the bytes really moved: at 8 of 10 bytes, a read of 4 moves 2 and
    // leaves it at 10, and the next read gives 0. A failed read leaves it where it was.
    if (!readat(m_pos, data, n, true))
        return false;
    m_pos += n;
    return true;
}

bool memterm_t::write(const void* data, ucard_t& n)
{
    if (!writeat(m_pos, data, n, true))
        return false;
    m_pos += n;
    return true;
}

bool memterm_t::readat(ucard_t pos, void* data, ucard_t& n, bool)
{
    // On refusal n is zeroed, so that a caller adding up n counts nothing.
    if (!m_open || n >= 0xFFFFFFFFu) {
        n = 0;
        return false;
    }
    // Reading at or past the end succeeds with n 0. That test comes first because size - pos would
    // wrap for a pos beyond the end.
    n = pos >= m_bytes.size() ? 0 : std::min<ucard_t>(n, m_bytes.size() - pos);
    // memcpy requires valid pointers even for a length of 0, and an empty vector's data may be
    // null.
    if (n != 0)
        std::memcpy(data, m_bytes.data() + pos, size_t(n));
    return true;
}

bool memterm_t::writeat(ucard_t pos, const void* data, ucard_t& n, bool)
{
    if (!m_open || n >= 0xFFFFFFFFu) {
        n = 0;
        return false;
    }
    try {
        // A write past the end fills the gap with zeros: with 10 bytes held, 4 bytes at 12 make
        // the size 16, and bytes 10 and 11 are 0.
        if (pos + n > m_bytes.size())
            m_bytes.resize(size_t(pos + n));
    } catch (const std::bad_alloc&) {
        // Out of memory, the write fails as a whole: the old bytes stay as they were, and write
        // doesn't move the position.
        n = 0;
        return false;
    }
    if (n != 0)
        std::memcpy(m_bytes.data() + pos, data, size_t(n));
    return true;
}

bool memterm_t::viewat(ucard_t pos, ucard_t n, const word1_t*& p)
{
    p = nullptr;
    if (!m_open)
        return false;
    // The whole range or nothing: with 10 bytes held, 4 at 8 give a null p, though readat would
    // deliver 2. Written as a subtraction guarded by the first test, it can't overflow as pos + n
    // could.
    if (pos <= m_bytes.size() && n <= m_bytes.size() - pos)
        p = reinterpret_cast<const word1_t*>(m_bytes.data() + pos);
    return true;
}

bool memterm_t::resize(ucard_t size, bool)
{
    if (!m_open)
        return false;
    try {
        // Growth is filled with zeros. The position isn't moved, so after a cut it may lie past
        // the end, where reads give 0 bytes.
        m_bytes.resize(size_t(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool memterm_t::fseek(ucard_t offset, ucard_t& pos)
{
    if (!m_open)
        return false;
    // Any offset is taken, even past the end; the bytes grow only when something is written there.
    pos = m_pos = offset;
    return true;
}

bool memterm_t::rseek(ucard_t dist, ucard_t& pos)
{
    // A distance longer than the content is refused, as the subtraction below would wrap. Of 10
    // bytes, distance 4 gives position 6, and 0 gives the end.
    if (!m_open || dist > m_bytes.size())
        return false;
    pos = m_pos = m_bytes.size() - dist;
    return true;
}

} // namespace brm
