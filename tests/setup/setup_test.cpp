// The installer run as a program: the test build's image carrying payloads
// packed here, in a temporary home, desktop and runtime folder, answering
// its prompts on standard input. The main program is the stand-in
// (tests/child/setup_standin), which logs each start and close request,
// and, for the build's own installer, the real program, which updates
// itself from the rdb test server (tools/rdbserver) through its pages.
#include "setcon.h"
#include "setfile.h"
#include "setup.h"

#include "support/browser.h"
#include "support/peerproc.h"
#include "support/tempdir.h"
#include "support/webpeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using clock_s = std::chrono::steady_clock;

constexpr auto deadline = std::chrono::seconds(60);
constexpr const char* standinplaceholder = "STANDINLABEL0000";

using brm::wholefile;

void writefile(const std::string& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// Polls done every 10 ms until it holds or the deadline passes.
template <typename F>
bool waitfor(F done, clock_s::duration within = deadline)
{
    const auto end = clock_s::now() + within;
    while (!done()) {
        if (clock_s::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Alive and not a zombie. A file of /proc has no size, so it is read by line.
bool running(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// The processes whose program file lies below folder.
std::vector<pid_t> runningfrom(const std::string& folder)
{
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const fs::path exe = fs::read_symlink(e.path() / "exe", ec);
        if (!ec && exe.string().starts_with(folder + "/"))
            out.push_back(pid_t(std::stoi(name)));
    }
    return out;
}

// The content of each payload file of an installer labelled label.
std::string wholefile(const setup::installfile_s& f, const std::string& label)
{
    return std::string(f.resname) + " of " + label + "\n";
}

struct result_s {
    int status = -1;
    std::string out;
};

class SetupRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.ok());
        for (const char* d : {"home", "config", "runtime", "bin"})
            tmp.mkdir(d);
        ::chmod(tmp.at("runtime").c_str(), 0700);
        home = tmp.at("home");
        desktop = home + "/Desktop";
        folder = home + "/tolvane/";
        log = tmp.at("standin.log");
    }

    void TearDown() override
    {
        for (pid_t pid : pids("start "))
            if (running(pid))
                ::kill(pid, SIGKILL);
        for (pid_t pid : started) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        started.clear();
        // A program an installer started (an upgrade starts the new one)
        // is no child of this test's, and runs on from the test's folder
        // when the test stops early: every process whose program lies
        // there goes.
        for (pid_t pid : runningfrom(tmp.root()))
            ::kill(pid, SIGKILL);
    }

    // The stand-in carrying label, as its installed bytes.
    static std::string standin(const std::string& label)
    {
        static const std::string built = wholefile(SETUP_STANDIN);
        std::string bytes = built;
        const size_t at = bytes.find(standinplaceholder);
        std::string padded = label;
        padded.resize(16, '\0');
        bytes.replace(at, 16, padded);
        return bytes;
    }

    // An installer labelled label whose program is the stand-in carrying
    // the same label, written as bin/name.
    std::string pack(const std::string& name, const std::string& label)
    {
        return pack(name, label, [&](const setup::installfile_s& f) {
            return std::string(f.resname) == "TOLVANEEXE" ? standin(label) : wholefile(f, label);
        });
    }

    // The payload of the build's installer, loaded (and its digest checked)
    // once for every case: it runs to hundreds of megabytes.
    static const setup::payload_s& builtpayload()
    {
        static setup::payload_s built;
        static const bool loaded = [] {
            std::string why;
            const bool ok = setup::loadpayload(SETUP_PACKED, built, why);
            EXPECT_TRUE(ok) << why;
            return ok;
        }();
        EXPECT_TRUE(loaded);
        return built;
    }

    // An installer labelled label carrying the files the build packed.
    std::string packbuilt(const std::string& name, const std::string& label)
    {
        return pack(name, label,
                    [&](const setup::installfile_s& f) { return std::string(builtpayload().data(f.resname)); });
    }

    // The build's files in the folder as its installer writes them, and,
    // unless told otherwise, the shortcut to them, without running the
    // installer.
    void installbuilt(bool shortcut = true)
    {
        fs::create_directories(folder);
        for (const setup::installfile_s& f : setup::installtable) {
            writefile(folder + f.filename, builtpayload().data(f.resname));
            ::chmod((folder + f.filename).c_str(), f.mode);
        }
        fs::create_directories(desktop);
        if (shortcut) {
            ASSERT_TRUE(setup::makeshortcut(desktop, folder));
        }
    }

    // An installer labelled label whose files' bytes bytesof gives.
    template <typename F>
    std::string pack(const std::string& name, const std::string& label, F bytesof)
    {
        std::vector<setup::pakentry_s> entries;
        for (const setup::installfile_s& f : setup::installtable) {
            const std::string bytes = bytesof(f);
            // Copied as a block: a copy by element crawls through a build's
            // payload in an unoptimised build.
            setup::bytes_t data(bytes.size());
            std::memcpy(data.data(), bytes.data(), bytes.size());
            entries.push_back({f.resname, "FILERES", std::move(data)});
        }
        entries.push_back({"PRODVER", "VERRES", setup::bytes_t(label.begin(), label.end())});
        // The image is read once and written out as it stands: a copy of it
        // for each installer costs more than the installer's run.
        static const std::string image = wholefile(SETUP_IMAGE);
        const setup::bytes_t pak = setup::writepak(entries, image.size());
        const std::string path = tmp.at("bin/" + name);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(image.data(), std::streamsize(image.size()))
            .write(reinterpret_cast<const char*>(pak.data()), std::streamsize(pak.size()));
        ::chmod(path.c_str(), 0755);
        return path;
    }

    // Runs the installer with args, input as its standard input and the
    // test's folders as its environment, to its end.
    result_s run(const std::string& path, const std::vector<std::string>& args, const std::string& input,
                 const std::vector<std::string>& extra = {})
    {
        writefile(tmp.at("input"), input);
        return finish(launch(path, args, tmp.at("input"), extra));
    }

    // Starts the installer with args, its standard input read from the
    // path in, and the test's folders as its environment.
    pid_t launch(const std::string& path, const std::vector<std::string>& args, const std::string& in,
                 const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> env = {"HOME=" + home, "XDG_CONFIG_HOME=" + tmp.at("config"),
                                        "XDG_RUNTIME_DIR=" + tmp.at("runtime"), "STANDIN_LOG=" + log,
                                        "PATH=/usr/bin:/bin"};
        env.insert(env.end(), extra.begin(), extra.end());
        std::vector<std::string> argv = {path};
        argv.insert(argv.end(), args.begin(), args.end());
        return spawn(argv, env, in, tmp.at("output"));
    }

    // The launched installer's end: its status and what it wrote.
    result_s finish(pid_t pid)
    {
        result_s r;
        if (pid < 0)
            return r;
        r.status = reap(pid);
        r.out = wholefile(tmp.at("output"));
        return r;
    }

    // Starts the installed program as a user would, and waits until it
    // serves its socket. A program killed by an earlier case leaves its
    // socket behind, which would be taken for the new one's.
    pid_t startprogram(const std::vector<std::string>& extra = {})
    {
        fs::remove(socketpath());
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + tmp.at("runtime"), "STANDIN_LOG=" + log};
        env.insert(env.end(), extra.begin(), extra.end());
        const pid_t pid = spawn({folder + "tolvane"}, env, "/dev/null", "/dev/null");
        started.push_back(pid);
        EXPECT_TRUE(waitfor([&] { return fs::exists(socketpath()); }));
        return pid;
    }

    std::string socketpath() const { return tmp.at("runtime") + "/pipes/tolvane"; }

    // The stand-ins' process ids on the log lines beginning with what.
    std::vector<pid_t> pids(const std::string& what) const
    {
        std::vector<pid_t> out;
        std::istringstream in(wholefile(log));
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, what.size(), what) == 0)
                out.push_back(pid_t(std::stoi(line.substr(what.size()))));
        return out;
    }

    // Every file below folder with its bytes.
    std::map<std::string, std::string> snapshot(const std::string& dir) const
    {
        std::map<std::string, std::string> out;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(dir, ec))
            out[e.path().string()] = e.is_symlink() ? "link" : e.is_directory() ? "dir" : wholefile(e.path());
        return out;
    }

    // A fresh install of an installer labelled label, its program not
    // started.
    void install(const std::string& label)
    {
        const result_s r = run(pack("setup", label), {}, home + "\nn\n");
        ASSERT_EQ(r.status, 0) << r.out;
    }

    brm::tempdir_t tmp{brm::ramfolder()};
    std::string home, desktop, folder, log;
    std::vector<pid_t> started; // the programs this test started itself

    static pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& in, const std::string& out)
    {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        std::vector<char*> a, e;
        for (const std::string& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        for (const std::string& s : env)
            e.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        e.push_back(nullptr);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data());
        posix_spawn_file_actions_destroy(&fa);
        return rc == 0 ? pid : -1;
    }

private:
    // The exit status, waiting on the process's descriptor up to the
    // deadline; a run past it is killed and fails.
    static int reap(pid_t pid)
    {
        const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
        pollfd p{pidfd, POLLIN, 0};
        const bool ended = ::poll(&p, 1, int(std::chrono::milliseconds(deadline).count())) == 1;
        ::close(pidfd);
        if (!ended)
            ::kill(pid, SIGKILL);
        int st = 0;
        ::waitpid(pid, &st, 0);
        return ended && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};

// Suites of their own, so that each ctest entry keeps well within its time:
// upgrades over an installation, the removal and the prompts answered by
// signals and by files gone meanwhile, the build's own installer and
// program, and the program's update through its pages.
using SetupUpgrade = SetupRun;
using SetupPrompts = SetupRun;
using SetupBuilt = SetupRun;
using SetupSelfUpdate = SetupRun;

TEST_F(SetupRun, FreshInstallWritesEveryFileAndTheShortcut)
{
    const struct {
        std::string answer;
        size_t starts;
    } cases[] = {{"n\n", 0}, {"\n", 1}};
    for (const auto& c : cases) {
        fs::remove_all(folder);
        fs::remove_all(desktop);
        writefile(log, "");
        fs::create_directories(folder);
        writefile(folder + "setup.new", "a downloaded installer");
        const std::string installer = pack("setup.new", TOLVANE_PRODVER);
        const result_s r = run(installer, {}, home + "\n" + c.answer);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("Launch Tolvane [Y/n]"), std::string::npos);
        for (const setup::installfile_s& f : setup::installtable) {
            const std::string path = folder + f.filename;
            const std::string want =
                std::string(f.resname) == "TOLVANEEXE" ? standin(TOLVANE_PRODVER) : wholefile(f, TOLVANE_PRODVER);
            EXPECT_EQ(wholefile(path), want) << f.filename;
            struct stat st;
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, f.mode) << f.filename;
        }
        EXPECT_EQ(wholefile(folder + "setup"), wholefile(installer)) << "the copy is named setup";
        EXPECT_FALSE(fs::exists(folder + "setup.new")) << "the download is removed";
        std::string gotfolder, gotfile;
        ASSERT_TRUE(setup::findshortcut(desktop, gotfolder, gotfile));
        EXPECT_EQ(gotfolder + gotfile, folder + "tolvane");
        if (c.starts > 0) {
            EXPECT_TRUE(waitfor([&] { return pids("start ").size() == c.starts; }));
        }
        EXPECT_EQ(pids("start ").size(), c.starts) << c.answer;
    }
}

TEST_F(SetupRun, FailedFreshInstallLeavesTheFolderAsItWas)
{
    const std::string installer = pack("setup", TOLVANE_PRODVER);
    for (bool existing : {true, false}) {
        fs::remove_all(folder);
        if (existing) {
            fs::create_directories(folder);
            writefile(folder + "notes.txt", "mine");
        }
        const result_s r = run(installer, {}, home + "\n", {"SETUP_FAILWRITE=4"});
        EXPECT_EQ(r.status, 1) << r.out;
        if (existing) {
            EXPECT_EQ(snapshot(folder), (std::map<std::string, std::string>{{folder + "notes.txt", "mine"}}));
        } else {
            EXPECT_FALSE(fs::exists(folder));
        }
        EXPECT_FALSE(fs::exists(desktop + "/Tolvane.desktop"));
    }
}

// The installed label (or shortcut) against an installer labelled 2007Q1F;
// nothing is answered, so every prompt takes its end-of-input answer.
TEST_F(SetupRun, InstalledVersionDecidesTheFlow)
{
    const std::string installer = pack("setup", "2007Q1F");
    const std::string same(setup::textof(103).substr(0, 40));
    const std::string newer(setup::textof(102));
    const std::string older = "an older version of this program";
    const std::string foldertext = "Please select the installation folder:";
    const struct {
        std::string program; // installed bytes, empty for no installation
        std::string file;    // the shortcut's program name
        bool silent;
        std::string shown; // empty: nothing at all
        int status;
    } cases[] = {
        {standin("2007q1f"), "tolvane", false, same, 0},
        {standin("2007q1f"), "tolvane", true, same, 0},
        {standin("2006Q4A"), "tolvane", false, older, 0},
        {standin("2007Q2A"), "tolvane", false, newer, 1},
        {standin("2007Q2A"), "tolvane", true, newer, 1},
        {standin("2007Q1"), "tolvane", false, older, 0},
        {standin("2007Q1F"), "Tolvane", false, "", 1},
        {standin("2007Q1F").substr(0, 3000), "tolvane", false, "", 1},
        {"garbage", "tolvane", true, "", 1},
        {"", "", false, foldertext, 0},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder);
        fs::remove_all(desktop);
        fs::create_directories(desktop);
        if (!c.program.empty()) {
            fs::create_directories(folder);
            writefile(folder + c.file, c.program);
            writefile(desktop + "/Tolvane.desktop",
                      "[Desktop Entry]\nType=Application\nExec=\"" + folder + c.file + "\"\n");
        }
        const auto before = snapshot(home);
        const result_s r = run(installer, c.silent ? std::vector<std::string>{"/silent"} : std::vector<std::string>{}, "");
        EXPECT_EQ(r.status, c.status) << c.shown << "\n" << r.out;
        if (c.shown.empty())
            EXPECT_EQ(r.out, "");
        else
            EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
        EXPECT_EQ(snapshot(home), before) << "nothing changes: " << c.shown;
    }
}

// Run silently where nothing is installed (a program started from its
// build's folder updating itself), the installer asks nothing and installs
// nothing: it ends at once with a failure and says why on its standard
// error, whatever its input holds.
TEST_F(SetupRun, SilentRunWithNothingInstalledFailsWithoutAPrompt)
{
    const std::string installer = pack("setup", TOLVANE_PRODVER);
    writefile(tmp.at("input"), home + "\n\n");
    fs::create_directories(desktop);
    const auto before = snapshot(home);
    std::vector<std::string> env = {"HOME=" + home, "XDG_CONFIG_HOME=" + tmp.at("config"),
                                    "XDG_RUNTIME_DIR=" + tmp.at("runtime"), "PATH=/usr/bin:/bin"};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, tmp.at("input").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, tmp.at("output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, tmp.at("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv = {const_cast<char*>(installer.c_str()), const_cast<char*>("/silent"), nullptr};
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, installer.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    const result_s r = finish(pid);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "") << "no prompt, no progress";
    const std::string errors = wholefile(tmp.at("errors"));
    EXPECT_NE(errors.find("Tolvane Setup: "), std::string::npos) << errors;
    EXPECT_NE(errors.find("installed"), std::string::npos) << errors;
    EXPECT_EQ(snapshot(home), before) << "nothing installed";
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(SetupUpgrade, SilentUpgradeKeepsTheUsersFiles)
{
    install("2006Q4A");
    writefile(folder + "tolvane.cfg", "edited by the user");
    writefile(folder + "notes.txt", "mine");
    writefile(folder + "2026-12-15.log", "a log");
    const auto before = snapshot(folder);
    const std::string installer = pack("setup", "2007Q1F");

    // A write failure first: the old installation stays whole.
    const pid_t old = startprogram();
    result_s r = run(installer, {"/silent"}, "", {"SETUP_FAILWRITE=4"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(snapshot(folder), before);
    EXPECT_EQ(pids("close ").size(), 1u);
    EXPECT_TRUE(waitfor([&] { return !running(old); }));

    startprogram();
    r = run(installer, {"/silent"}, "");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(pids("close ").size(), 2u) << "the running program was asked to close";
    for (const setup::installfile_s& f : setup::installtable) {
        const std::string path = folder + f.filename;
        if (std::string(f.filename) == "tolvane.cfg")
            EXPECT_EQ(wholefile(path), "edited by the user");
        else if (std::string(f.resname) == "TOLVANEEXE")
            EXPECT_EQ(wholefile(path), standin("2007Q1F"));
        else
            EXPECT_EQ(wholefile(path), wholefile(f, "2007Q1F")) << f.filename;
    }
    EXPECT_EQ(wholefile(folder + "notes.txt"), "mine");
    EXPECT_EQ(wholefile(folder + "2026-12-15.log"), "a log");
    ASSERT_TRUE(waitfor([&] { return pids("start ").size() == 3; })) << "the new program starts";
    // The old programs took their sockets away before letting the lock go:
    // a socket now is the new program's, which names it only once it holds
    // the lock; turned away, it logs "held" and ends.
    const pid_t fresh = pids("start ").back();
    EXPECT_TRUE(waitfor([&] { return fs::exists(socketpath()) || !pids("held ").empty(); }));
    EXPECT_TRUE(pids("held ").empty()) << "the new program was turned away by the installer's lock";
    EXPECT_TRUE(running(fresh));
}

TEST_F(SetupUpgrade, DamagedInstallerChangesNothing)
{
    install("2006Q4A");
    const std::string whole = pack("setup", "2007Q1F");
    const std::uintmax_t size = fs::file_size(whole);
    startprogram();
    const auto before = snapshot(home);
    // Each a copy of the whole installer, damaged in place: its bytes run to
    // hundreds of megabytes.
    const struct {
        std::uintmax_t cut;  // bytes cut from its end
        std::uintmax_t flip; // the byte this far before its end changed, or none
        const char* why;
    } cases[] = {{1, 0, "cut by a byte"}, {1000, 0, "cut by 1000 bytes"}, {0, 100, "a payload byte changed"}};
    for (const auto& c : cases) {
        const std::string path = tmp.at("bin/damaged");
        ASSERT_TRUE(fs::copy_file(whole, path, fs::copy_options::overwrite_existing));
        fs::resize_file(path, size - c.cut);
        if (c.flip > 0) {
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            f.seekg(std::streamoff(size - c.flip));
            const char changed = char(f.get() ^ 1);
            f.seekp(std::streamoff(size - c.flip));
            ASSERT_TRUE(f.put(changed).flush()) << c.why;
        }
        ::chmod(path.c_str(), 0755);
        const result_s r = run(path, {"/silent"}, "");
        EXPECT_EQ(r.status, 1) << c.why;
        EXPECT_TRUE(pids("close ").empty()) << c.why;
        EXPECT_EQ(snapshot(home), before) << c.why;
    }
}

TEST_F(SetupPrompts, UninstallAsksTwiceThenRemovesEverything)
{
    const std::string installer = pack("setup", TOLVANE_PRODVER);
    writefile(tmp.at("kept"), "target");
    const struct {
        std::string answers;
        bool removed;
    } cases[] = {{"\n", false}, {"y\nn\n", false}, {"y\ny\n\n", true}};
    for (const auto& c : cases) {
        writefile(log, "");
        install(TOLVANE_PRODVER);
        fs::create_symlink(tmp.at("kept"), folder + "link");
        startprogram();
        const auto before = snapshot(home);
        const result_s r = run(installer, {}, c.answers);
        EXPECT_EQ(r.status, 0) << r.out;
        if (c.removed) {
            EXPECT_EQ(pids("close ").size(), 1u);
            EXPECT_FALSE(fs::exists(folder));
            EXPECT_FALSE(fs::exists(desktop + "/Tolvane.desktop"));
            EXPECT_NE(r.out.find(setup::textof(104)), std::string::npos);
        } else {
            EXPECT_TRUE(pids("close ").empty()) << c.answers;
            EXPECT_EQ(snapshot(home), before) << c.answers;
            fs::remove_all(folder);
            fs::remove_all(desktop);
        }
        EXPECT_EQ(wholefile(tmp.at("kept")), "target");
        TearDown();
    }
}

// The shortcut is what tells the installation apart: gone once the program
// has closed, the removal stops there and deletes none of the folder.
TEST_F(SetupPrompts, UninstallStopsWhenTheShortcutWentAfterTheStart)
{
    const std::string installer = pack("setup", TOLVANE_PRODVER);
    install(TOLVANE_PRODVER);
    const std::string shortcut = desktop + "/Tolvane.desktop";
    ASSERT_TRUE(fs::exists(shortcut));
    startprogram({"STANDIN_UNLINK=" + shortcut});
    const auto before = snapshot(folder);

    const result_s r = run(installer, {}, "y\ny\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(pids("close ").size(), 1u);
    EXPECT_FALSE(fs::exists(shortcut));
    EXPECT_EQ(snapshot(folder), before);
    EXPECT_EQ(r.out.find(setup::textof(104)), std::string::npos) << r.out;
}

// Ctrl-C at a prompt answers Cancel: the installer ends at once, closes
// nothing and leaves the home as it was.
TEST_F(SetupPrompts, InterruptAtAPromptCancels)
{
    const struct {
        const char* installed; // the label installed first, or none
        const char* prompt;
    } cases[] = {{nullptr, "Folder: "}, {"2006Q4A", "[U/i/c] "}, {TOLVANE_PRODVER, "[y/N] "}};
    const std::string input = tmp.at("prompt.fifo");
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        if (c.installed)
            install(c.installed);
        const std::string installer = pack("next", TOLVANE_PRODVER);
        fs::create_directories(desktop); // made by every start of the installer
        const auto before = snapshot(home);
        // Held open for writing and never written: the installer waits.
        const int writer = ::open(input.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        const pid_t pid = launch(installer, {}, input);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(waitfor([&] { return wholefile(tmp.at("output")).find(c.prompt) != std::string::npos; }));
        ::kill(pid, SIGINT);
        const result_s r = finish(pid);
        ::close(writer);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(pids("close ").empty());
        EXPECT_EQ(snapshot(home), before);
        fs::remove_all(folder);
        fs::remove_all(desktop);
    }
}

// The installer a user downloads needs none of the project's libraries: a
// copy alone in an empty folder runs without LD_LIBRARY_PATH (the test's
// environment has none) up to its first prompt.
TEST_F(SetupBuilt, ThePackedInstallerRunsAloneInAnEmptyFolder)
{
    std::string needed;
    if (std::FILE* p = ::popen(("readelf -d '" + std::string(SETUP_PACKED) + "'").c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            needed.append(buf, n);
        ::pclose(p);
    }
    ASSERT_FALSE(needed.empty()) << "readelf gave nothing";
    for (const char* lib : {"libbrumel", "libdirdb", "libdialer"})
        EXPECT_EQ(needed.find(lib), std::string::npos) << lib;

    // Beside the build's own file, so that a link stands for the copy.
    brm::tempdir_t alone(fs::path(SETUP_PACKED).parent_path().string());
    ASSERT_TRUE(alone.ok());
    const std::string copy = alone.at("setup");
    std::error_code ec;
    fs::create_hard_link(SETUP_PACKED, copy, ec);
    if (ec) {
        ASSERT_TRUE(fs::copy_file(SETUP_PACKED, copy));
    }
    const result_s r = run(copy, {}, "");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Folder: "), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(folder));
}

// Every from in settings becomes to; how many there were.
size_t replaceall(std::string& settings, const std::string& from, const std::string& to)
{
    size_t n = 0;
    for (size_t at = settings.find(from); at != std::string::npos; at = settings.find(from, at + to.size()), ++n)
        settings.replace(at, from.size(), to);
    return n;
}

// The first line of the answer to "GET /" on the port; empty when none.
std::string statusline(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    const std::string request = "GET / HTTP/1.0\r\nhost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buf[512];
        for (ssize_t n; answer.find("\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            answer.append(buf, size_t(n));
    }
    ::close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

// The build's program, installed by the build's installer and running on
// its kept settings, ends through its own shut-down when a newer installer
// upgrades silently; the program that installer starts, without a library
// path, answers on the same port.
TEST_F(SetupBuilt, TheRealProgramIsUpgradedWhileRunning)
{
    ASSERT_EQ(run(SETUP_PACKED, {}, home + "\nn\n").status, 0);
    const std::string cfg = folder + "tolvane.cfg";
    std::string settings = wholefile(cfg);
    const int port = brm::freeport();
    ASSERT_EQ(replaceall(settings, "port=8080", "port=" + std::to_string(port)), 1u);
    // The listings and phone clients on ports this test holds, where no
    // server listens: one on the shipped ports changes nothing here.
    ASSERT_GT(replaceall(settings, "port=2005", "port=" + std::to_string(brm::freeport())), 0u);
    ASSERT_GT(replaceall(settings, "port=2006", "port=" + std::to_string(brm::freeport())), 0u);
    writefile(cfg, settings);
    const std::vector<std::string> env = {"HOME=" + home, "LD_LIBRARY_PATH=", "PATH=/usr/bin:/bin"};
    const pid_t first = startprogram(env);
    EXPECT_TRUE(waitfor([&] { return statusline(port).find(" 302 ") != std::string::npos; }));
    // Every page's advert frame shows this image: the installer carries it.
    const std::string image = "http://127.0.0.1:" + std::to_string(port) + "/quennick/documents/adverts/adimages/noadvert.gif";
    EXPECT_EQ(brm::runpeer({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", image},
                           std::chrono::seconds(30))
                  .out,
              "200");
    // The installed copy as a user's browser meets it: its first page, the
    // login form, and the advert image decoded (an image the browser cannot
    // show leaves no document).
    if (brm::hasbrowser()) {
        const struct {
            std::string url, shows;
        } pages[] = {{"http://127.0.0.1:" + std::to_string(port) + "/", "<form class=\"fields\" name=\"login\""},
                     {image, "<title>noadvert.gif (48\u00D748)</title>"}};
        for (const auto& p : pages) {
            const std::string dom = brm::domof(brm::runbrowser(home + "/profile", {"--dump-dom"}, p.url));
            EXPECT_NE(dom.find(p.shows), std::string::npos) << p.url << "\n" << dom;
        }
    }

    const result_s r = run(packbuilt("newer", "2099Q1A"), {"/silent"}, "");
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(waitfor([&] { return !running(first); })) << "the first program still runs";
    int status = -1;
    EXPECT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first program's own shut-down";
    started.clear();
    EXPECT_EQ(wholefile(cfg), settings) << "the settings kept";
    EXPECT_TRUE(waitfor([&] { return statusline(port).find(" 302 ") != std::string::npos; }));

    // The new program is asked to close as the installer asks it. Its web
    // server may answer before its pipe takes clients, and the old
    // program's pipe may still be named there: connect once it listens.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socketpath().copy(addr.sun_path, sizeof addr.sun_path - 1);
    int fd = -1;
    ASSERT_TRUE(waitfor([&] {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            return true;
        ::close(fd);
        return false;
    })) << "the new program's pipe";
    const uint8_t close[8] = {0, 0, 0, 0, 18, 0, 0, 0};
    uint8_t answer[4] = {1, 1, 1, 1};
    EXPECT_EQ(::send(fd, close, sizeof close, MSG_NOSIGNAL), ssize_t(sizeof close));
    EXPECT_EQ(::recv(fd, answer, sizeof answer, MSG_WAITALL), ssize_t(sizeof answer));
    ::close(fd);
    EXPECT_TRUE(waitfor([&] { return statusline(port).empty(); })) << "the new program ended";
}

// curl's output (headers and body) for the path of the program on port, as
// the browser whose cookies the jar keeps; with a form, a POST of it.
std::string browse(int port, const std::string& jar, const std::string& path, const std::string& form = "")
{
    std::vector<std::string> argv{"/usr/bin/curl", "-s", "-i", "--max-time", "20", "-b", jar, "-c", jar};
    if (!form.empty())
        argv.insert(argv.end(), {"--data-raw", form});
    argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    return brm::runpeer(argv, std::chrono::seconds(30)).out;
}

// The "location" of a redirect; empty for another reply.
std::string locationof(const std::string& reply)
{
    const size_t at = reply.find("location: ");
    return at == std::string::npos ? "" : reply.substr(at + 10, reply.find("\r\n", at) - at - 10);
}

// The pages' road of the update (tests/site/update.py) in headless Chromium
// on the program at the port, as a new browser of a user registered there:
// "fetch" or "install"; its last line, "ok" when the road was taken.
std::string pagesalone(int port, const std::string& profile, const std::string& user, const char* phase)
{
    const brm::peerrun_s r =
        brm::runpeer({"/usr/bin/python3", BRM_SOURCE_DIR "/tests/site/update.py",
                      "http://127.0.0.1:" + std::to_string(port) + "/", profile, user, "pw-" + user, phase},
                     std::chrono::minutes(5));
    return r.out;
}

// The build's program, installed as the build's installer installs it and
// running on its kept settings, updates itself: the listings server (the rdb test
// server) reports a newer release and offers its installer; the session
// page leads to the expired page, whose download fetches it; the next
// session leads to the install page, whose update starts it; it closes the
// program through its own shut-down and installs over it, keeping the
// settings; the program it starts reports the new release. Before the
// shortcut is made the same folder is a program run from its build, with
// the build's installer beside it: there the update cannot install, the
// user is told so, and the program runs on with its files as they were. The newer
// installer is the test build's installer carrying the stand-in: the
// build's own payload would take minutes through the file compressor.
// The users register in the environment folder beside the program's file.
TEST_F(SetupSelfUpdate, TheRealProgramUpdatesItselfWhileRunning)
{
    // The build's files as its installer writes them, the build's installer
    // beside them, and no shortcut yet: a copy run from its build.
    ASSERT_NO_FATAL_FAILURE(installbuilt(false));
    ASSERT_TRUE(fs::copy_file(SETUP_PACKED, folder + "setup"));
    const std::string label = "2099Q1A";
    const std::string newer = pack("newer", label);
    // Zipping and fetching the installer's image runs for a while in a
    // sanitized build.
    constexpr auto packing = std::chrono::minutes(5);

    // The listings server, serving until its standard input ends.
    for (const char* d : {"rdb", "rdb/listings", "rdbruntime", "rdbtmp"})
        tmp.mkdir(d);
    ::chmod(tmp.at("rdbruntime").c_str(), 0700);
    const std::string input = tmp.at("rdb.fifo");
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
    const int feeding = ::open(input.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feeding, 0);
    const int rdbport = brm::freeport();
    const pid_t rdb = spawn({RDBSERVER_PROGRAM, tmp.at("rdb"), tmp.at("rdb/listings"), std::to_string(rdbport),
                             "--version", label, "--offer", newer},
                            {"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + tmp.at("rdbruntime"), "TMPDIR=" + tmp.at("rdbtmp")},
                            input, tmp.at("rdb.out"));
    ASSERT_GT(rdb, 0);
    started.push_back(rdb);

    const std::string cfg = folder + "tolvane.cfg";
    std::string settings = wholefile(cfg);
    const int port = brm::freeport();
    ASSERT_EQ(replaceall(settings, "port=8080", "port=" + std::to_string(port)), 1u);
    ASSERT_GT(replaceall(settings, "port=2005", "port=" + std::to_string(rdbport)), 0u);
    // A login powers the user's phone client up: the program's own phone
    // service answers it.
    ASSERT_GT(replaceall(settings, "port=2006", "port=" + std::to_string(brm::freeport())), 0u);
    ASSERT_EQ(replaceall(settings, "&rphsvr=0", "&rphsvr=1"), 1u);
    writefile(cfg, settings);
    ASSERT_TRUE(waitfor([&] { return wholefile(tmp.at("rdb.out")).find("listening") != std::string::npos; }, packing))
        << wholefile(tmp.at("rdb.out"));
    const std::vector<std::string> env = {"HOME=" + home, "LD_LIBRARY_PATH=", "PATH=/usr/bin:/bin"};
    const pid_t first = startprogram(env);
    EXPECT_TRUE(waitfor([&] { return statusline(port).find(" 302 ") != std::string::npos; }));

    // A newer release is known: the download, by a logged-in user.
    const std::string ann = tmp.at("ann.jar"), bob = tmp.at("bob.jar");
    const std::string pages = "http://127.0.0.1:" + std::to_string(port) + "/quennick/documents/";
    EXPECT_EQ(locationof(browse(port, ann, "/")), pages + "expired.htm");
    const std::string expired = browse(port, ann, "/quennick/documents/expired.htm");
    EXPECT_NE(expired.find("You are running release " TOLVANE_PRODVER "; release " + label + " is available"),
              std::string::npos)
        << expired;
    if (brm::hasbrowser()) {
        // Through the pages alone: the offer's Fetch before the login asks
        // for one, and the login leads back to the offer.
        const std::string walked = pagesalone(port, tmp.at("dan.profile"), "dan", "fetch");
        EXPECT_NE(walked.find("ok\n"), std::string::npos) << walked;
    } else {
        const std::string login =
            browse(port, ann, "/quennick/documents/dhtml/dologin", "user=ann&passwd=pw1&register=1");
        ASSERT_EQ(locationof(login), pages + "setup.htm") << login;
        EXPECT_EQ(locationof(browse(port, ann, "/quennick/documents/dhtml/download", "download=1")),
                  pages + "index.htm");
        EXPECT_NE(browse(port, ann, "/quennick/documents/index.htm").find("Update will be downloaded"),
                  std::string::npos);
    }
    // Whole once its payload's digest holds.
    ASSERT_TRUE(waitfor(
        [&] {
            setup::payload_s payload;
            std::string why;
            return setup::loadpayload(folder + "setup.new", payload, why);
        },
        packing))
        << "the download";
    EXPECT_EQ(wholefile(folder + "setup.new"), wholefile(newer));

    // The next session, where nothing is installed: the update fails and
    // says so on the login page, and nothing changes.
    EXPECT_EQ(locationof(browse(port, bob, "/")), pages + "install.htm");
    EXPECT_EQ(locationof(browse(port, bob, "/quennick/documents/dhtml/dologin", "user=bob&passwd=pw2&register=1")),
              pages + "setup.htm");
    EXPECT_EQ(locationof(browse(port, bob, "/quennick/documents/dhtml/update", "update=1")), pages + "index.htm");
    const std::string told = browse(port, bob, "/quennick/documents/index.htm");
    EXPECT_NE(told.find("Unable to run the setup program. Update will be skipped for this session."),
              std::string::npos)
        << told;
    EXPECT_EQ(wholefile(folder + "setup"), wholefile(SETUP_PACKED)) << "the build's own installer";
    EXPECT_EQ(wholefile(folder + "setup.new"), wholefile(newer)) << "the download kept";
    EXPECT_TRUE(running(first));

    // Installed: the next session's update ends the program.
    ASSERT_TRUE(setup::makeshortcut(desktop, folder));
    const std::string carl = tmp.at("carl.jar");
    EXPECT_EQ(locationof(browse(port, carl, "/")), pages + "install.htm");
    if (brm::hasbrowser()) {
        // Through the pages alone, "Install now" before the login as well:
        // the page says what happens while the program is replaced.
        const std::string walked = pagesalone(port, tmp.at("erin.profile"), "erin", "install");
        EXPECT_NE(walked.find("ok\n"), std::string::npos) << walked;
    } else {
        EXPECT_EQ(
            locationof(browse(port, carl, "/quennick/documents/dhtml/dologin", "user=carl&passwd=pw3&register=1")),
            pages + "setup.htm");
        const std::string updating = browse(port, carl, "/quennick/documents/dhtml/update", "update=1");
        EXPECT_EQ(updating.substr(0, 12), "HTTP/1.1 200") << updating;
        EXPECT_NE(updating.find("The new release is being installed. Tolvane closes for a moment and starts again "
                                "by itself"),
                  std::string::npos)
            << updating;
    }
    ASSERT_TRUE(waitfor([&] { return !running(first); })) << "the first program still runs";
    int status = -1;
    EXPECT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first program's own shut-down";
    std::erase(started, first);

    // Installed over it: the new program runs and carries the new release.
    ASSERT_TRUE(waitfor([&] { return pids("start ").size() == 1; })) << "the new program starts";
    EXPECT_TRUE(running(pids("start ").front()));
    EXPECT_EQ(setup::cmpprodver(folder, "tolvane", label), 3) << "the installed program's release";
    EXPECT_EQ(wholefile(cfg), settings) << "the settings kept";
    EXPECT_EQ(wholefile(folder + "setup"), wholefile(newer)) << "the download became the installer";
    EXPECT_FALSE(fs::exists(folder + "setup.new"));
    ::close(feeding);
}

// However a test ends, no program runs on from its folder: one that an
// installer started (the new program of an upgrade) is no child of the
// test's, and ends with the test all the same.
TEST_F(SetupRun, TheEndOfATestEndsEveryProgramRunFromItsFolder)
{
    const std::string program = tmp.at("bin/tolvane");
    fs::copy_file("/bin/sleep", program);
    // Started by a shell that ends at once, as an installer starts one.
    const pid_t shell = spawn({"/bin/sh", "-c", program + " 300 & echo $! > " + tmp.at("started")}, {}, "/dev/null",
                              "/dev/null");
    ASSERT_GT(shell, 0);
    ASSERT_EQ(::waitpid(shell, nullptr, 0), shell);
    const pid_t orphan = pid_t(std::stoi(wholefile(tmp.at("started"))));
    // Ended here too, however this test ends.
    struct ender_s {
        pid_t pid;
        ~ender_s() { ::kill(pid, SIGKILL); }
    } ender{orphan};
    // The shell that started it may end before its child runs the program:
    // until then the child is the shell's program, not one of the folder's.
    const std::string exe = "/proc/" + std::to_string(orphan) + "/exe";
    ASSERT_TRUE(waitfor([&] {
        std::error_code ec;
        return fs::read_symlink(exe, ec) == fs::path(program);
    })) << "the program runs";
    ASSERT_TRUE(running(orphan));
    TearDown();
    EXPECT_TRUE(waitfor([&] { return !running(orphan); })) << "the program started from the folder still runs";
}

TEST_F(SetupUpgrade, ProgramThatStaysRunningStopsTheUpgrade)
{
    install("2006Q4A");
    const std::string installer = pack("setup", "2007Q1F");
    const pid_t pid = startprogram({"STANDIN_IGNORE=1"});
    const auto before = snapshot(home);

    const result_s r = run(installer, {"/silent"}, "", {"SETUP_LOCKWAIT=300"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(setup::textof(106)), std::string::npos) << r.out;
    EXPECT_EQ(pids("close ").size(), 1u);
    EXPECT_EQ(snapshot(home), before);
    EXPECT_TRUE(running(pid));
}

// A socket file left by a program that died: nothing is sent, the lock is
// free and the upgrade goes on.
TEST_F(SetupUpgrade, SocketWithoutListenerIsPassedBy)
{
    install("2006Q4A");
    fs::create_directories(tmp.at("runtime/pipes"));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = socketpath();
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    const result_s r = run(pack("setup", "2007Q1F"), {"/silent"}, "", {"SETUP_LOCKWAIT=0"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(wholefile(folder + "tolvane"), standin("2007Q1F"));
    EXPECT_TRUE(waitfor([&] { return pids("start ").size() == 1; })) << "the new program starts";
}

} // namespace
