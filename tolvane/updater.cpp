// updater: the installer downloader's start, blocks, loop and unpacking
// (see updater.h).
#include "tolvane/updater.h"
#include "tolvane/literal.h"

#include "brumel/containers/adtmap.h"
#include "brumel/io/adtbuf.zpr.h"
#include "brumel/io/adtcfg.h"
#include "brumel/io/adtfsy.h"
#include "brumel/text/adtsid.h"
#include "libdirdb/dbacli.h"
#include "libdirdb/dbahlp.h"

namespace tolvane {

namespace {

// What unpacking may expand each record to: the compressor's block.
constexpr xword_t unpackblock = brm::zipper_t::defaultblock;
// How long a name for the unpacked file is looked for.
constexpr xword_t namewait = 5000;

brm::diskfs_t fsof(const brm::file_t& f) { return brm::diskfs_t(f.getpath()); }

// The number of records of the packed file open in, size bytes long, each a
// 4-byte big-endian length and that many bytes; false when a record is cut
// short, empty or longer than any block could be packed into.
bool countrecords(brm::stream_t& in, ucard_t size, ucard_t& records)
{
    bool ok = true;
    records = 0;
    for (ucard_t at = 0; ok && at < size; ++records) {
        brm::buffer_t head;
        ucard_t n = 4;
        ok = size - at >= 4 && in.fseek(at) && in.readblk(head, n) && n == 4;
        if (!ok)
            break;
        const auto* b = reinterpret_cast<const unsigned char*>(head.getconstdata());
        const ucard_t length = ucard_t(b[0]) << 24 | ucard_t(b[1]) << 16 | ucard_t(b[2]) << 8 | b[3];
        ok = length != 0 && length <= brm::zipper_t::recordlimit(unpackblock) && length <= size - at - 4;
        at += 4 + length;
    }
    return ok;
}

} // namespace

const updater_t& updater_t::sample()
{
    static const updater_t s;
    return s;
}

updater_t::updater_t() : pump_t(0, 0, false), m_download(0)
{
    m_download.close();
}

updater_t::updater_t(const updater_t& other)
    : pump_t(other), m_download(other.m_download), m_blockno(other.m_blockno), m_blocksize(other.m_blocksize),
      m_tempfile(other.m_tempfile), m_target(other.m_target), m_source(other.m_source), m_total(other.m_total),
      m_maxsize(other.m_maxsize), m_halt(other.m_halt), m_failed(other.m_failed), m_unanswered(other.m_unanswered),
      m_connected(other.m_connected)
{
}

updater_t& updater_t::operator=(const updater_t& other)
{
    if (this == &other)
        return *this;
    pump_t::operator=(other);
    m_download = other.m_download;
    m_blockno = other.m_blockno;
    m_blocksize = other.m_blocksize;
    m_tempfile = other.m_tempfile;
    m_target = other.m_target;
    m_source = other.m_source;
    m_total = other.m_total;
    m_maxsize = other.m_maxsize;
    m_halt = other.m_halt;
    m_failed = other.m_failed;
    m_unanswered = other.m_unanswered;
    m_connected = other.m_connected;
    return *this;
}

updater_t::~updater_t() noexcept(false)
{
    m_download.closetrash();
}

brm::string_t updater_t::getsetting(const brm::config_t& cfg, const brm::string_t& name)
{
    brm::map_t entry;
    brm::string_t value;
    if (cfg.getentmap(lit("main"), lit("update"), lit("="), lit("&"), false, entry))
        brm::config_t::getmapitem(name, entry, value);
    return value;
}

void updater_t::configure(const brm::config_t& cfg)
{
    const ucard_t bytes = dirdb::str2num(getsetting(cfg, lit("maxsize")));
    m_maxsize = bytes != 0 ? bytes : defaultmaxsize;
}

bool updater_t::start(const brm::file_t& source, const brm::file_t& target)
{
    chkhasstopped();
    dirdb::rdbclient_t& rdb = dirdb::rdbclient_t::getrdbc();
    const bool connect = !rdb.isconnected();
    if (connect)
        rdb.setlocal(false);
    ucard_t size = 0;
    bool ok = rdb.querysize(brm::strid_t(source.getname(), 0), size);
    if (ok) {
        m_blockno = 0;
        m_blocksize = blockbytes;
        m_target = target;
        m_source = source;
        m_total = size;
        ok = discard() && m_download.createtempfile(m_tempfile);
    }
    if (ok) {
        m_connected = connect;
        m_halt.setfalse();
        m_failed.setfalse();
        m_unanswered.setfalse();
        ok = control(brm::ctl_start, false);
        if (!ok)
            discard();
    }
    if (!ok && connect) {
        m_connected = false;
        rdb.setlocal(true);
    }
    return ok;
}

bool updater_t::takefailure()
{
    if (ishot() || !m_failed.testtrue())
        return false;
    m_failed.setfalse();
    return true;
}

bool updater_t::stop(bool nowait)
{
    m_halt.settrue();
    return pump_t::stop(nowait);
}

bool updater_t::kill(bool nowait)
{
    m_halt.settrue();
    return pump_t::kill(nowait);
}

bool updater_t::fetch(brm::buffer_t& bytes)
{
    dirdb::rdbclient_t& rdb = dirdb::rdbclient_t::getrdbc();
    const brm::strid_t name(m_source.getname(), 0);
    for (xword_t tries = 1;; ++tries) {
        bool ok = false;
        try {
            // A block longer than asked would shift every later one.
            ok = rdb.fetchblock(name, m_blockno, m_blocksize, bytes) && bytes.getsize() <= m_blocksize;
        } catch (...) {
            ok = false;
        }
        if (ok)
            return true;
        if (tries == blocktries || m_halt.awaittrue(brm::period_t(double(retrypause * tries), brm::iv_millisecond)))
            return false;
    }
}

bool updater_t::nextblock()
{
    if (!m_download.isopened())
        return false;
    brm::buffer_t bytes;
    bool ok = fetch(bytes);
    if (ok) {
        ucard_t n = bytes.getsize();
        ok = m_download.writeblk(bytes, n) && n == bytes.getsize();
    }
    if (!ok) {
        discard();
        return false;
    }
    const ucard_t done = ucard_t(m_blockno) * m_blocksize + bytes.getsize();
    if (done < m_total) {
        ++m_blockno;
        return true;
    }
    // The stream stays open for the unpacking: a file closed and opened
    // again could be found locked by a process started meanwhile, which
    // holds a copy of every descriptor until it runs its program.
    return false;
}

bool updater_t::discard()
{
    if (m_download.isopened())
        return m_download.closetrash();
    if (m_tempfile.getname().isempty())
        return true;
    const brm::diskfs_t fs = fsof(m_tempfile);
    return !fs.doesexist(m_tempfile) || fs.trash(m_tempfile);
}

bool updater_t::unpack()
{
    ucard_t records = 0;
    if (!m_download.isopened() || !countrecords(m_download, fsof(m_tempfile).getsizeof(m_tempfile), records) ||
        !m_download.fseek(0))
        return false;
    // Every record but the last fills a block, so a file within the limit
    // never has more records than the limit holds blocks.
    const ucard_t blocks = (m_maxsize + unpackblock - 1) / unpackblock;
    if (records > blocks)
        return false;
    const brm::diskfs_t targetfs = fsof(m_target);
    brm::file_t made(m_target);
    brm::stream_t out(0);
    if (!out.createuniqfile(namewait, m_target.getname() + lit("."), made))
        return false;
    bool ok = false;
    try {
        ok = brm::zipper_t().unzip(m_download, out, unpackblock);
    } catch (...) {
        ok = false;
    }
    ok = out.close() && ok && targetfs.getsizeof(made) <= m_maxsize;
    if (!ok || !targetfs.rename(made, m_target.getname())) {
        targetfs.trash(made);
        return false;
    }
    return true;
}

void updater_t::threadproc()
{
    bool more = true;
    bool made = false;
    while (more && loopstart()) {
        try {
            more = nextblock();
        } catch (...) {
            // Only writing can raise here: the download is lost.
            more = false;
            discard();
        }
        if (!more) {
            try {
                made = unpack();
            } catch (...) {
            }
        }
    }
    // Ended without its file, unasked: the session tells the user.
    if (!more && !made && !m_halt.testtrue()) {
        if (dirdb::rdbclient_t::getrdbc().isleftalone())
            m_unanswered.settrue();
        m_failed.settrue();
    }
    // Stopped or finished: nothing of this download is kept.
    try {
        discard();
    } catch (...) {
    }
    if (m_connected) {
        m_connected = false;
        dirdb::rdbclient_t::getrdbc().setlocal(true);
    }
    loopend();
}

} // namespace tolvane
