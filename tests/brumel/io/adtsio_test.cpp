// Tests of the standard streams with the process's standard output and
// error redirected to files for the test's length: writing and tracing go
// to their own handle, closed streams refuse data until a copy opens them,
// the operations by class refuse a class that is no standard one, and a
// handle redirected to a file counts as diverted.
#include "brumel/io/adtsio.h"
#include "support/common.h"
#include "support/diskfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace brm {

namespace {

// Points a standard descriptor at a file until destroyed.
struct redirect_s {
    int fd, saved;
    redirect_s(int which, const std::string& path) : fd(which), saved(::dup(which))
    {
        std::fflush(nullptr);
        const int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(f, fd);
        ::close(f);
    }
    ~redirect_s()
    {
        std::fflush(nullptr);
        ::dup2(saved, fd);
        ::close(saved);
    }
};

} // namespace

class StandardStreams : public DiskFileTest {};

TEST_F(StandardStreams, WritingAndTracingGoToTheirOwnHandles)
{
    {
        const redirect_s out(STDOUT_FILENO, dir.at("out.txt")), err(STDERR_FILENO, dir.at("err.txt"));
        stdio_t io;
        EXPECT_EQ(io.writeln(text("to out\n"), '\n'), 7u);
        EXPECT_EQ(io.traceln(text("to err\n"), '\n'), 7u);
        EXPECT_TRUE(io.tracech('!'));
        EXPECT_EQ(io.writestrnch(text("ab"), ';'), 3u);
        EXPECT_TRUE(io.isdiverted(io_output)) << "output goes to a file";
        EXPECT_TRUE(io.isdiverted(io_error));
    }
    EXPECT_EQ(dir.read("out.txt"), "to out\nab;");
    EXPECT_EQ(dir.read("err.txt"), "to err\n!");
}

TEST_F(StandardStreams, ClosedStreamsRefuseDataUntilACopyOpensThem)
{
    {
        const redirect_s out(STDOUT_FILENO, dir.at("out.txt"));
        stdio_t closed(1, false);
        EXPECT_FALSE(closed.getstdout().isopened());
        EXPECT_FALSE(closed.writech('x'));
        EXPECT_EQ(closed.writeln(text("lost"), 0), 0u);
        stdio_t copy(closed);
        EXPECT_TRUE(copy.getstdout().isopened());
        EXPECT_TRUE(copy.writech('y'));
    }
    EXPECT_EQ(dir.read("out.txt"), "y");
    {
        const redirect_s out(STDOUT_FILENO, dir.at("out.txt"));
        stdio_t buffered(0, 64, 0, 1);
        EXPECT_EQ(buffered.writeln(text("kept"), 0), 4u);
        EXPECT_EQ(dir.read("out.txt"), "") << "still in the window";
    }
    EXPECT_EQ(dir.read("out.txt"), "kept") << "written when the object closes";
}

TEST_F(StandardStreams, ACopyClosesOnlyItsOwnStreams)
{
    {
        const redirect_s out(STDOUT_FILENO, dir.at("out.txt"));
        stdio_t first(0, 0, 0, 1);
        {
            const stdio_t second(first);
            EXPECT_TRUE(second.getstdout().isopened());
            stdio_t third(1, false);
            third = first;
            EXPECT_TRUE(third.getstdout().isopened()) << "assigned from an opened object";
        }
        EXPECT_TRUE(first.getstdout().isopened());
        EXPECT_TRUE(first.writech('z'));
    }
    EXPECT_EQ(dir.read("out.txt"), "z");
}

TEST_F(StandardStreams, OnlyTheThreeClassesAreAddressed)
{
    stdio_t io(1, false);
    EXPECT_EQ(codeof([&] { io.seek(ioclass_t(3), 1); }), err::failed);
    EXPECT_EQ(codeof([&] { io.flush(ioclass_t(0)); }), err::failed);
    EXPECT_EQ(codeof([&] { io.isdiverted(ioclass_t(8)); }), err::failed);
    EXPECT_EQ(codeof([&] { io.rewind(io_output); }), 0u);
    EXPECT_FALSE(io.rewind(io_output)) << "closed";
    EXPECT_TRUE(io == stdio_t(1, false));
}

} // namespace brm
