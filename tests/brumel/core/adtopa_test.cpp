// Tests of tokens and opaque handles: what a token closes and duplicates
// by its knob, copies that hold their own descriptors, the orders, the nil
// checks and the forms that write nothing.
#include "brumel/core/adtopa.h"

#include "brumel/core/adtddt.h"
#include "brumel/platform/osrun.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace brm {
namespace {

// F_GETFD only reads the descriptor's flags, so the probe changes nothing; it fails with -1 when
// the number is not open.
bool isopen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

// A fresh temporary file, opened for reading and writing, removed at once.
class TokenFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = ::testing::TempDir() + "adtopa_XXXXXX";
        // mkstemp writes the chosen name over the X's, so it needs the writable buffer from
        // data().
        m_fd = mkstemp(name.data());
        ASSERT_GE(m_fd, 0);
        // The name goes at once but the file lives until its last descriptor is closed, so nothing
        // is left behind even when a test fails.
        unlink(name.c_str());
    }
    void TearDown() override
    {
        // A token in the test may have closed m_fd already, and closing it twice could hit a
        // number that has been given out again.
        if (isopen(m_fd))
            close(m_fd);
    }

    int m_fd = -1;
    // Only its address is used, as an owner to compare; the value is never read.
    int m_owner = 0;
};

TEST(Token, DefaultIsNilAndChecksRaise)
{
    token_t t;
    EXPECT_TRUE(t.isnil());
    EXPECT_FALSE(t.isnotnil());
    EXPECT_EQ(t.getowner(), nullptr);
    EXPECT_EQ(t.getknob(), 0u);
    std::string stem;
    // codeof answers the code raised, or 0 when nothing is raised, and stores the stem of the
    // raising file in its second argument.
    EXPECT_EQ(codeof([&] { t.chkisnotnil(); }, &stem), err::tokenstate);
    EXPECT_EQ(stem, "adtopa");
    EXPECT_EQ(codeof([&] { t.chkisnil(); }), 0u);
    EXPECT_TRUE(token_t::sample().isnil());
    EXPECT_TRUE(token_t::nil().isnil());
    EXPECT_TRUE(token_t(t).isnil());
}

TEST_F(TokenFile, CopyHoldsItsOwnDescriptorOfTheSameFile)
{
    // The token takes over m_fd and closes it when destroyed; holding it by pointer lets the test
    // end its life in the middle.
    auto original = std::make_unique<token_t>(tokendata_t{&m_owner, m_fd, knob_file, 0});
    token_t copy(*original);
    ASSERT_TRUE(copy.isnotnil());
    EXPECT_NE(copy.gethandle(), m_fd);
    EXPECT_EQ(copy.getowner(), &m_owner);
    EXPECT_EQ(copy.getknob(), xword_t(knob_file));
    ASSERT_EQ(write(copy.gethandle(), "abc", 3), 3);

    original.reset();
    EXPECT_FALSE(isopen(m_fd));
    ASSERT_TRUE(isopen(copy.gethandle()));
    char got[3] = {};
    // Duplicated descriptors share one file offset, which the write moved to 3. pread names offset
    // 0 itself, so no seek is needed.
    ASSERT_EQ(pread(copy.gethandle(), got, 3, 0), 3);
    EXPECT_EQ(std::string(got, 3), "abc");

    token_t assigned;
    assigned = copy;
    EXPECT_NE(assigned.gethandle(), copy.gethandle());
    // Tokens compare by handle number, so two copies that refer to one file are unequal.
    EXPECT_TRUE(assigned != copy);
    const token_t& same = assigned;
    // Assigning a token to itself must not close its handle before duplicating it, or there would
    // be nothing left to duplicate.
    assigned = same;
    EXPECT_TRUE(isopen(assigned.gethandle()));
}

TEST_F(TokenFile, DuplicateInheritsExactlyWhenTheSourceDoes)
{
    for (const bool inheritable : {true, false}) {
        // Clearing the flags lets the descriptor survive exec. The duplicate has to repeat either
        // state; dup alone always clears FD_CLOEXEC and would fail the second round.
        ASSERT_EQ(fcntl(m_fd, F_SETFD, inheritable ? 0 : FD_CLOEXEC), 0);
        const int dup = os_duphandle(&m_owner, m_fd, knob_file);
        ASSERT_GE(dup, 0) << inheritable;
        EXPECT_EQ((fcntl(dup, F_GETFD) & FD_CLOEXEC) == 0, inheritable);
        close(dup);
    }
}

TEST(Token, ReleaseAndDuplicateFollowTheKnob)
{
    struct knobcase {
        xword_t knob;
        bool closes;     // destroying the token closes the descriptor
        bool duplicates; // a copy gets a descriptor of its own
    };
    const knobcase cases[] = {
        {knob_std, false, true},   {knob_serial, true, true}, {knob_file, true, true},
        {knob_pipe, true, true},   {knob_socket, true, true}, {knob_module, false, false},
        {knob_lockevent, true, true},
    };
    for (const knobcase& c : cases) {
        int ends[2];
        // Every knob labels the same kind of descriptor, a socket, so a difference between rounds
        // can only come from the knob.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        {
            // t and copy both end with this block, before isopen looks at ends[0].
            token_t t(tokendata_t{nullptr, ends[0], c.knob, 0});
            token_t copy(t);
            // A knob that is not duplicated gives a nil copy, which still carries the knob.
            EXPECT_EQ(copy.isnotnil(), c.duplicates) << c.knob;
            EXPECT_EQ(copy.getknob(), c.knob) << c.knob;
        }
        EXPECT_EQ(isopen(ends[0]), !c.closes) << c.knob;
        // knob_std and knob_module leave the descriptor open, so the test has to close it.
        if (isopen(ends[0]))
            close(ends[0]);
        close(ends[1]);
    }
}

TEST_F(TokenFile, SetdataClosesTheHandleHeldFirst)
{
    int other[2];
    ASSERT_EQ(pipe2(other, O_CLOEXEC), 0);
    token_t t(tokendata_t{&m_owner, m_fd, knob_file, 0});
    // Taking new data releases the old handle, which would leak otherwise; nilify does the same
    // and leaves the token nil.
    t.setdata(tokendata_t{nullptr, other[0], knob_pipe, 0});
    EXPECT_FALSE(isopen(m_fd));
    EXPECT_EQ(t.gethandle(), other[0]);
    EXPECT_EQ(t.getowner(), nullptr);
    t.nilify();
    EXPECT_TRUE(t.isnil());
    EXPECT_FALSE(isopen(other[0]));
    // The write end was never given to the token.
    close(other[1]);
}

TEST(Token, OrderIsHandleThenOwnerThenKnob)
{
    // Handles beyond any descriptor the process can hold: closing them
    // touches nothing.
    constexpr int32_t h3 = 1 << 30, h4 = (1 << 30) + 1;
    // Elements of one array have a defined address order, so &owners[0] is less than &owners[1].
    int owners[2];
    struct ordercase {
        tokendata_t a, b;
        xint_t expected; // 1 less, 2 equal, 3 greater
    };
    // The first four rows set the deciding field against the later ones: in the first, h3 < h4
    // gives 1 although owner and knob are greater. With handle, owner and knob equal, the fourth
    // field decides, 7 over 6.
    const ordercase cases[] = {
        {{&owners[1], h3, 9, 0}, {&owners[0], h4, 0, 0}, 1},
        {{&owners[0], h4, 0, 0}, {&owners[1], h3, 9, 0}, 3},
        {{&owners[0], h4, 9, 0}, {&owners[1], h4, 0, 0}, 1},
        {{&owners[1], h4, 0, 0}, {&owners[0], h4, 9, 0}, 3},
        {{&owners[0], h4, 1, 0}, {&owners[0], h4, 2, 0}, 1},
        {{&owners[0], h4, 2, 7}, {&owners[0], h4, 2, 6}, 3},
        {{&owners[0], h4, 2, 6}, {&owners[0], h4, 2, 6}, 2},
    };
    for (const ordercase& c : cases) {
        token_t a(c.a), b(c.b);
        const bias_t r = a.comparewith(b);
        EXPECT_EQ(r.getcmp(), cmp_t(c.expected)) << c.a.handle << " " << c.b.handle;
        EXPECT_EQ(token_t::compare(a, b).getcmp(), r.getcmp());
        EXPECT_EQ(a == b, c.expected == 2);
        EXPECT_EQ(a != b, c.expected != 2);
    }
}

TEST(Token, FormsWriteNothing)
{
    packetbuf_t pb = bigbuf({});
    EXPECT_FALSE(token_t().serialize(pb, true));
    EXPECT_FALSE(opaque_t().serialize(pb, true));
    EXPECT_TRUE(bytesof(pb).empty());
    const curator_t& d = curator_t::lookup(tid_token);
    // The descriptor must say the same as serialize, which answers false and leaves the buffer
    // empty.
    EXPECT_FALSE(d.serializable());
    EXPECT_TRUE(d.comparable());
    EXPECT_FALSE(d.memsetable());
}

TEST(Opaque, OrderIsReferenceThenOwnerThenKnob)
{
    // Two separate instances: the last row expects handles on them to be equal, so references are
    // compared by what their instances hold and not by address.
    const ref_t value = curator_t::lookup(tid_string).makeinstance(false);
    const ref_t other = curator_t::lookup(tid_string).makeinstance(false);
    int owners[2];
    struct ordercase {
        opaque_t a, b;
        xint_t expected;
        const char* why;
    };
    const ordercase cases[] = {
        {opaque_t(), opaque_t(), 2, "two nil handles"},
        {opaque_t(ref_t(), &owners[1], 5), opaque_t(value, &owners[0], 0), 1, "nil before non-nil"},
        {opaque_t(value, &owners[0], 1), opaque_t(value, &owners[0], 2), 1, "knobs decide"},
        {opaque_t(value, &owners[1], 1), opaque_t(value, &owners[0], 2), 3, "owners before knobs"},
        {opaque_t(value, &owners[0], 2), opaque_t(value, &owners[0], 2), 2, "all equal"},
        {opaque_t(value, &owners[0], 2), opaque_t(other, &owners[0], 2), 2, "equal instances"},
    };
    for (const ordercase& c : cases) {
        EXPECT_EQ(c.a.comparewith(c.b).getcmp(), cmp_t(c.expected)) << c.why;
        EXPECT_EQ(c.a == c.b, c.expected == 2) << c.why;
    }
}

TEST(Opaque, SettersAndNilChecks)
{
    const ref_t value = curator_t::lookup(tid_string).makeinstance(false);
    int owner = 0, next = 0;
    opaque_t o;
    EXPECT_TRUE(o.isnil());
    EXPECT_EQ(codeof([&] { o.chkisnotnil(); }), err::tokenstate);
    o.setdata(value, &owner, 4);
    EXPECT_EQ(codeof([&] { o.chkisnil(); }), err::tokenstate);
    EXPECT_EQ(o.getowner(), &owner);
    EXPECT_EQ(o.getknob(), 4u);
    EXPECT_EQ(o.gethandle().comparewith(value).getcmp(), cmp_eq);
    // sethandle replaces the reference and the knob but not the owner, so a nil handle can still
    // have one.
    o.sethandle(ref_t(), 9);
    EXPECT_TRUE(o.isnil());
    EXPECT_EQ(o.getowner(), &owner);
    EXPECT_EQ(o.getknob(), 9u);
    o.setowner(&next);
    EXPECT_EQ(o.getowner(), &next);
    EXPECT_EQ(o.getvt(), tid_opaque);
    EXPECT_TRUE(opaque_t::sample().isnil());
}

} // namespace
} // namespace brm
