// Crash injection for tests of stored files. A seam on the file layer
// records one run of a workload: every write, resize and sync of a disk
// file, in order, with the file's path. A run cut at its k-th write is then
// judged by the file that cut leaves, built from the record without running
// the workload again: the process ends there (all that was handed to the
// system before write k stays), or the power goes just after write k (only
// what a sync made durable stays, and of the writes not synced those a disk
// may have written first). A cut where write k fails, and every operation
// after it, is run live, since what the workload does then is tested too;
// such a run must do what the record says up to its cut, which shows that
// the record stands for every run.
#pragma once

#include "brumel/db/adtcel.h"
#include "brumel/platform/osio.h"
#include "support/cutseam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace brm {

enum class cut_t { fail, stop, power };

// What the disk kept of the writes not yet synced when the power went: a
// disk may write them in any order, so besides none of them, either the
// boot page's alone or all but the boot page's.
enum class kept_t { none, bootonly, allbutboot };

// One operation a run made on a disk file.
struct fileop_s {
    detail::fileop_t kind;
    std::string path;
    // A write's position, or a resize's new length.
    ucard_t pos;
    std::string data;
};

// The seam of one run: records what it lets through, and fails the failat-th
// write and every operation after it (0: none).
struct crashseam_t {
    int failat = 0;
    int writes = 0;
    bool dead = false;
    std::vector<fileop_s> ops;
    // Called before each write is made, with its count: the disk is then as
    // a process that ended at that write leaves it.
    std::function<void(int)> atwrite;

    crashseam_t() = default;
    explicit crashseam_t(int at) : failat(at) {}

    static bool see(void* ctx, detail::fileop_t op, int fd, ucard_t pos, const void* data, ucard_t n)
    {
        auto& s = *static_cast<crashseam_t*>(ctx);
        if (s.dead)
            return false;
        const bool write = op == detail::fileop_t::write;
        if (write && ++s.writes == s.failat) {
            s.dead = true;
            return false;
        }
        if (write && s.atwrite)
            s.atwrite(s.writes);
        s.ops.push_back({op, fdpath(fd), pos, write ? std::string(static_cast<const char*>(data), size_t(n)) : ""});
        return true;
    }

    // Whether what this run did is where the record begins: the same
    // operations on the same files, places and lengths (the bytes may
    // differ where a run writes the time).
    bool follows(const std::vector<fileop_s>& record) const
    {
        const auto same = [](const fileop_s& a, const fileop_s& b) {
            return a.kind == b.kind && a.path == b.path && a.pos == b.pos && a.data.size() == b.data.size();
        };
        return ops.size() <= record.size() && std::equal(ops.begin(), ops.end(), record.begin(), same);
    }
};

// The seam in force for a scope.
class seamguard_t {
public:
    explicit seamguard_t(crashseam_t& s) { detail::setfileseam(&crashseam_t::see, &s); }
    ~seamguard_t() { detail::setfileseam(nullptr, nullptr); }
    seamguard_t(const seamguard_t&) = delete;
    seamguard_t& operator=(const seamguard_t&) = delete;
};

// The bytes of a file as sparse pages; a page never written reads as zeros.
class fileimage_t {
public:
    void apply(const fileop_s& o)
    {
        if (o.kind == detail::fileop_t::resize) {
            length = o.pos;
            pages.erase(pages.lower_bound((o.pos + pagebytes - 1) / pagebytes), pages.end());
            const auto it = pages.find(o.pos / pagebytes);
            if (it != pages.end())
                std::fill(it->second.begin() + std::ptrdiff_t(o.pos % pagebytes), it->second.end(), '\0');
            return;
        }
        if (o.kind != detail::fileop_t::write)
            return;
        for (size_t i = 0; i < o.data.size();) {
            const ucard_t at = o.pos + i;
            std::string& pg = pages[at / pagebytes];
            if (pg.empty())
                pg.assign(pagebytes, '\0');
            const size_t in = size_t(at % pagebytes);
            const size_t n = std::min(o.data.size() - i, pagebytes - in);
            pg.replace(in, n, o.data, i, n);
            i += n;
        }
        length = std::max(length, o.pos + o.data.size());
    }

    // Writes the image to the file name, replacing what it held, and then
    // the operations after.
    bool save(const std::string& name, const std::vector<const fileop_s*>& after = {}) const
    {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        bool ok = ::ftruncate(fd, off_t(length)) == 0;
        for (const auto& [pg, bytes] : pages) {
            const ucard_t at = pg * pagebytes;
            const size_t n = size_t(std::min<ucard_t>(pagebytes, length - at));
            ok = ok && ::pwrite(fd, bytes.data(), n, off_t(at)) == ssize_t(n);
        }
        for (const fileop_s* o : after) {
            if (o->kind == detail::fileop_t::resize)
                ok = ok && ::ftruncate(fd, off_t(o->pos)) == 0;
            else if (o->kind == detail::fileop_t::write)
                ok = ok && ::pwrite(fd, o->data.data(), o->data.size(), off_t(o->pos)) == ssize_t(o->data.size());
        }
        ::close(fd);
        return ok;
    }

private:
    static constexpr size_t pagebytes = 4096;
    std::map<ucard_t, std::string> pages;
    ucard_t length = 0;
};

// Whether the disk wrote an operation not yet synced before the power went.
inline bool keptby(kept_t kept, const fileop_s& o)
{
    const bool boot = o.kind == detail::fileop_t::write && o.pos < cellar_t::pagesz;
    return (kept == kept_t::bootonly && boot) || (kept == kept_t::allbutboot && !boot);
}

// For every write k of a recorded run, writes to path the file a cut at k
// leaves (mode stop or power; kept: what a power loss kept of the writes
// not synced, write k's included) and calls check(k). A file the run made
// starts empty; one a power loss would have lost comes back empty.
inline void replaycuts(const std::vector<fileop_s>& record, const std::string& path, cut_t mode, kept_t kept,
                       const std::function<void(int)>& check)
{
    // What reached the system (stop) or what syncs made durable (power),
    // and the operations since the last sync.
    fileimage_t now;
    std::vector<const fileop_s*> pending;
    // The record names files as the system resolves them.
    const std::string file = std::filesystem::weakly_canonical(path).string();
    int k = 0;
    for (const fileop_s& o : record) {
        const bool mine = o.path == file;
        if (o.kind == detail::fileop_t::write) {
            ++k;
            std::vector<const fileop_s*> written;
            if (mode == cut_t::power) {
                std::copy_if(pending.begin(), pending.end(), std::back_inserter(written),
                             [&](const fileop_s* p) { return keptby(kept, *p); });
                if (mine && keptby(kept, o))
                    written.push_back(&o);
            }
            ASSERT_TRUE(now.save(path, written)) << path;
            check(k);
            if (::testing::Test::HasFatalFailure())
                return;
        }
        if (!mine)
            continue;
        if (mode == cut_t::stop)
            now.apply(o);
        else if (o.kind != detail::fileop_t::sync)
            pending.push_back(&o);
        else {
            for (const fileop_s* p : pending)
                now.apply(*p);
            pending.clear();
        }
    }
}

// Runs work under a seam that fails one of its writes: the run must reach
// that write.
inline void failrun(crashseam_t& seam, const std::function<void()>& work, const std::string& what)
{
    {
        seamguard_t guard(seam);
        work();
    }
    EXPECT_TRUE(seam.dead) << what << ": the run did not reach the cut";
}

} // namespace brm
