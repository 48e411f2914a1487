// Crash injection for tests of stored files: a seam on the file layer that
// counts the writes and cuts a run at the k-th in one of three ways: the
// write fails and every later operation too; the process ends there (run in
// a forked child that calls _exit); or the power goes just after it, so that
// the disk keeps only what was synced (a durable image kept beside the file)
// and, of the writes not synced, those a disk may have written first.
#pragma once

#include "brumel/base/adtcel.h"
#include "brumel/platform/osio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace brm {

enum class cut_t { none, fail, stop, power };

// What the disk kept of the writes not yet synced when the power went: a
// disk may write them in any order, so besides none of them, either the
// boot page's alone or all but the boot page's.
enum class kept_t { none, bootonly, allbutboot };

// The seam of one run: counts the writes and cuts the run at the k-th (none:
// only counts).
struct crashseam_t {
    static constexpr ucard_t pagebytes = cellar_t::pagesz;

    struct op_t {
        detail::fileop_t kind;
        ucard_t pos;
        std::string data;
    };

    cut_t mode = cut_t::none;
    int k = 0;
    int writes = 0;
    bool dead = false;
    // Power loss: what a sync made durable, as sparse pages, and what waits.
    std::vector<op_t> pending;
    ucard_t durablelen = 0;
    std::map<ucard_t, std::string> durable;

    crashseam_t() = default;
    crashseam_t(cut_t m, int at) : mode(m), k(at) {}

    static bool see(void* ctx, detail::fileop_t op, int, ucard_t pos, const void* data, ucard_t n)
    {
        auto& s = *static_cast<crashseam_t*>(ctx);
        if (s.dead)
            return false;
        if (op == detail::fileop_t::write && ++s.writes == s.k) {
            if (s.mode == cut_t::stop)
                ::_exit(0);
            if (s.mode == cut_t::fail) {
                s.dead = true;
                return false;
            }
            // The power goes just after the write was handed to the disk.
            if (s.mode == cut_t::power) {
                s.pending.push_back({op, pos, std::string(static_cast<const char*>(data), size_t(n))});
                s.dead = true;
                return true;
            }
        }
        if (s.mode == cut_t::power) {
            if (op == detail::fileop_t::sync) {
                for (const op_t& o : s.pending)
                    s.apply(o);
                s.pending.clear();
            } else {
                s.pending.push_back({op, pos, op == detail::fileop_t::write
                                                  ? std::string(static_cast<const char*>(data), size_t(n))
                                                  : std::string()});
            }
        }
        return true;
    }

    void apply(const op_t& o)
    {
        if (o.kind == detail::fileop_t::resize) {
            durablelen = o.pos;
            for (auto it = durable.lower_bound((o.pos + pagebytes - 1) / pagebytes); it != durable.end();)
                it = durable.erase(it);
            if (o.pos % pagebytes != 0) {
                auto it = durable.find(o.pos / pagebytes);
                if (it != durable.end())
                    std::fill(it->second.begin() + std::ptrdiff_t(o.pos % pagebytes), it->second.end(), '\0');
            }
            return;
        }
        for (size_t i = 0; i < o.data.size();) {
            const ucard_t at = o.pos + i;
            std::string& pg = durable[at / pagebytes];
            if (pg.empty())
                pg.assign(size_t(pagebytes), '\0');
            const size_t in = size_t(at % pagebytes);
            const size_t n = std::min(o.data.size() - i, size_t(pagebytes) - in);
            pg.replace(in, n, o.data, i, n);
            i += n;
        }
        durablelen = std::max(durablelen, o.pos + o.data.size());
    }

    // The power goes: the writes not synced are lost but for those kept.
    void powerloss(kept_t kept)
    {
        for (const op_t& o : pending) {
            const bool boot = o.kind == detail::fileop_t::write && o.pos < pagebytes;
            if ((kept == kept_t::bootonly && boot) || (kept == kept_t::allbutboot && !boot))
                apply(o);
        }
        pending.clear();
    }

    // The file as the disk holds it after the power loss (a file a failed
    // initialisation removed comes back empty).
    bool writeimage(const std::string& name) const
    {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        bool ok = ::ftruncate(fd, off_t(durablelen)) == 0;
        for (const auto& [pg, bytes] : durable) {
            const ucard_t at = pg * pagebytes;
            if (at >= durablelen)
                continue;
            const size_t n = size_t(std::min<ucard_t>(pagebytes, durablelen - at));
            ok = ok && ::pwrite(fd, bytes.data(), n, off_t(at)) == ssize_t(n);
        }
        ::close(fd);
        return ok;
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

// Runs work under the seam, cut as the seam says. A stop runs it in a
// forked child, which must end at the cut; a power loss then leaves the
// file at path as the disk holds it, with the unsynced writes kept as kept
// says. work makes and drops every object of the file, so that a cut in
// their closing writes is reached too.
inline void cutrun(crashseam_t& seam, const std::string& path, kept_t kept, const std::function<void()>& work,
                   const std::string& what)
{
    if (seam.mode == cut_t::stop) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0) << what;
        if (child == 0) {
            seamguard_t guard(seam);
            work();
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child) << what;
        ASSERT_TRUE(WIFEXITED(status)) << what;
        ASSERT_EQ(WEXITSTATUS(status), 0) << what << ": the child did not reach the cut";
        return;
    }
    {
        seamguard_t guard(seam);
        work();
    }
    EXPECT_TRUE(seam.dead) << what << ": the run did not reach the cut";
    if (seam.mode == cut_t::power) {
        seam.powerloss(kept);
        ASSERT_TRUE(seam.writeimage(path)) << what;
    }
}

} // namespace brm
