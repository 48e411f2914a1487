// updater: the session's installer downloader (updater_t, type 3031). It
// fetches a packed file from the listings server block by block in a thread
// of its own and, when the whole file has arrived, unpacks it into the
// target ("setup.pak" on the server becomes "setup.new" in the home
// folder). Every session owns one; its thread runs only while a download is
// in progress, and the pages judge a finished download by the target's
// existence.
//
// The packed file is the file compressor's form (brumel/io/adtbuf.zpr.h):
// records of a 4-byte length and one compressed block. It is moved
// unchanged into a temporary file of the work folder, 1 MiB per block, and
// unpacked from there.
//
// A block whose fetch fails or raises is asked again, at most three tries in
// all, after a pause that grows (100 ms, then 200 ms) and ends early on a
// stop; then the download fails. A failed download deletes the temporary
// file and leaves the target untouched. The session learns of a download
// that ended without its file (takefailure), and whether the listings
// server had stopped answering (wasunanswered), and tells the user. The
// listings client bounds the size's call and each block's as a whole, so a
// server that trickles ends the download as a silent one does.
//
// The temporary file stays open from its creation until it is deleted:
// unpacking reads the stream the blocks were written to.
//
// The target appears whole or not at all: the bytes are unpacked into a new
// file of the target's folder, made exclusively, and renamed onto the
// target only when unpacking completed. Before unpacking, the records are
// counted: each expands to at most one block of the compressor (16 KiB), so
// a file whose records could come to more than the limit ("maxsize" of
// entry "update", 256 MiB by default) is refused before a byte is written,
// and the unpacked size is checked against the limit exactly.
//
// The size and the blocks need a connected listings client: one that is
// local when the download starts is connected for it and put back when the
// download ends, so the session's searches stay local.
//
// Threads: the session thread calls start (the thread stopped, as start
// checks) and stop; the updater's own thread runs the download loop. Each
// writes the members only while the other leaves them alone.
#pragma once

#include "brumel/io/adtstm.h"
#include "brumel/sync/adtlck.h"
#include "brumel/sync/adtthd.h"

namespace brm {
class config_t;
}

namespace tolvane {

using brm::ucard_t;
using brm::xword_t;

class updater_t : public brm::pump_t {
public:
    BRM_SELFDESC(brm::tid_updater, override)

    // Bytes asked per block.
    static constexpr xword_t blockbytes = 0x100000;
    // Fetches of one block before the download fails.
    static constexpr xword_t blocktries = 3;
    // The pause after the first failed fetch of a block, in milliseconds;
    // each later one is longer by as much.
    static constexpr xword_t retrypause = 100;
    // The largest unpacked file unless "maxsize" of entry "update" says.
    static constexpr ucard_t defaultmaxsize = ucard_t(256) << 20;

    static const updater_t& sample();

    updater_t();
    updater_t(const updater_t& other);
    updater_t& operator=(const updater_t& other);
    // Closes the download stream and deletes its file.
    ~updater_t() noexcept(false) override;

    // Asks the server for the source's size, opens a new temporary file and
    // starts the thread. Raises unless the thread is stopped; false when
    // the size is not had or the file cannot be made.
    bool start(const brm::file_t& source, const brm::file_t& target);
    // Fetches and writes one block: true while more are to come. A failed
    // block ends the download, its temporary file deleted.
    bool nextblock();
    // The item of that name in entry "update" of the settings; empty when
    // there is none.
    static brm::string_t getsetting(const brm::config_t& cfg, const brm::string_t& name);
    // The limit of the unpacked size from item "maxsize" (bytes); the
    // default when the item is missing, 0 or not a number.
    void configure(const brm::config_t& cfg);
    void setmaxsize(ucard_t bytes) { m_maxsize = bytes; }
    ucard_t getmaxsize() const { return m_maxsize; }

    xword_t getblockno() const { return m_blockno; }
    xword_t getblocksize() const { return m_blocksize; }
    ucard_t gettotal() const { return m_total; }
    const brm::file_t& gettempfile() const { return m_tempfile; }

    // Once the thread has ended: whether the last download ended without
    // its file though no stop ended it; true only the first time asked.
    bool takefailure();
    // The last download that failed so ended because the listings server
    // stopped answering (its calls missed their deadlines).
    bool wasunanswered() { return m_unanswered.testtrue(); }

    // A stop or kill also cuts short a pause between tries.
    bool stop(bool nowait) override;
    bool kill(bool nowait) override;

    // The download loop.
    void threadproc() override;
    bool noreturn() const override { return false; }
    bool resilient() const override { return true; }

private:
    // The thread is started with the source and target only.
    using brm::pump_t::start;
    // The block into bytes, tried until it comes or the tries run out.
    bool fetch(brm::buffer_t& bytes);
    // The whole temporary file into the target, or nothing.
    bool unpack();
    // Deletes the temporary file, closing the stream first; true when none
    // is left.
    bool discard();

    brm::stream_t m_download;
    xword_t m_blockno = 0;
    xword_t m_blocksize = 0;
    brm::file_t m_tempfile;
    brm::file_t m_target;
    brm::file_t m_source;
    ucard_t m_total = 0;
    ucard_t m_maxsize = defaultmaxsize;
    // Set by a stop, so a pause between tries ends at once.
    brm::cond_t m_halt{false, false};
    // The last download ended without its file, and no stop ended it.
    brm::cond_t m_failed{false, false};
    // ... and the listings server was left alone then.
    brm::cond_t m_unanswered{false, false};
    // The listings client was connected for this download.
    bool m_connected = false;
};

} // namespace tolvane
