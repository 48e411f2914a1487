// Tests of remote calls: the message's wire form byte for byte (plain and
// enciphered), shapes, kinds and statuses that are refused, cut and mutated
// packets; calls over loopback to a remote-call service (statuses, bad
// packets, a short packet asking for heavy elements, a request from the
// server during a call, calls without a reply, replies to other calls,
// packets of another shape or type that close their connection, the packet
// budget, the server limit, connections stopped inside a packet);
// and two processes calling each other.
#include "brumel/sync/adtrpc.h"

#include "support/child.h"
#include "support/common.h"
#include "support/diskfile.h"
#include "support/rpcpeer.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace brm {

namespace {


std::string textof(const bytes_t& b) { return std::string(b.begin(), b.end()); }


// Fills the fields without checking them, so the tests can build whatever combination of kind and
// status they need.
rpcmsg_t message(xword_t kind, xword_t status, ucard_t seq, xword_t code, const union_t& arg, const union_t& res)
{
    rpcmsg_t m;
    m.kind = kind;
    m.status = status;
    m.seq = seq;
    m.code = code;
    m.argument = arg;
    m.result = res;
    return m;
}

// Execute 7 (add one) with the argument 5, sequence number 1; its reply; and
// execute 8 (refused) with the same argument and its failed reply.
const char* const plainrequest7 =
    "0000003C 00000038 00000005"
    "00000011 00000000 00000004" // status 0, kind 4
    "00000011 00000000 00000001" // sequence number 1
    "00000009 00000007"          // code 7
    "0000003B 00000004 00000005" // argument: int4_t 5
    "0000003B 00000000";         // result: empty
// The value is 0x38 = 56 bytes: 4 for the count, 12 each for status with kind and for the sequence
// number, 8 for the code, then 20 for argument and result. One of those two is empty (8 bytes) and
// the other holds an int4_t (12), so request and reply are equally long.
const char* const plainreply7 =
    "0000003C 00000038 00000005"
    "00000011 00000001 00000004" // status 1, kind 4
    "00000011 00000000 00000001"
    "00000009 00000007"
    "0000003B 00000000"          // argument: empty
    "0000003B 00000004 00000006"; // result: int4_t 6
const char* const plainrequest8 =
    "0000003C 00000038 00000005"
    "00000011 00000000 00000004"
    "00000011 00000000 00000001"
    "00000009 00000008"
    "0000003B 00000004 00000005"
    "0000003B 00000000";
const char* const plainreply8 =
    "0000003C 00000038 00000005"
    "00000011 00000002 00000004" // status 2: failed
    "00000011 00000000 00000001"
    "00000009 00000008"
    "0000003B 00000000"
    "0000003B 00000004 00000004"; // the result as the handler left it
// The same request and reply enciphered with the phrase "sesame": the
// header stays plain, the 56 value bytes (already a multiple of 8) are
// enciphered.
const char* const cipherrequest7 =
    "0000003C 00000038"
    "CDFA25B0 ACD706A3 62DBF44F C1A107B4"
    "FF453C43 057A8F9C 37035BDD 0F297F91"
    "63544165 33A9765B 9E8B80A5 8965781E"
    "35E923F9 6B62F259";
const char* const cipherreply7 =
    "0000003C 00000038"
    "CDFA25B0 ACD706A3 62DBF44E C1A107B4"
    "FF453C43 057A8F9C 37035BDD 0F297F91"
    "63544165 33A9765B 9E8B80A1 89657820"
    "35E923C6 6B62F25F";

// A client that answers the server's execute 7 with its argument plus 100.
class askedcli_t : public rpccli_t {
public:
    using rpccli_t::rpccli_t;
    // Runs while one of this client's own calls is waiting for its reply. For a code other than 7
    // it returns false and leaves the result as it was.
    bool onexecute(xword_t code, const union_t& argument, union_t& result) override
    {
        // Counted before the code is looked at, so refused requests count too.
        ++asked;
        if (code != 7)
            return false;
        // With the argument 5 the server is told 105, a value its own add-one handler would not
        // give.
        result = int4u(int4of(argument) + 100);
        return true;
    }
    int asked = 0;
};

address_t loopback(const string_t& port)
{
    address_t to(as_ipv4, 0);
    to.update(ai_host, text("127.0.0.1"));
    to.update(ai_port, port);
    return to;
}


// A raw connection whose reads give up after thirty seconds.
std::unique_ptr<stream_t> rawconnect(const address_t& to)
{
    // Gives null when the connection cannot be opened, so callers check the pointer before they
    // use it.
    auto s = std::make_unique<stream_t>(terminal_p(csockterm_t(to, st_stream), true), 0);
    if (!s->open(acc_read | acc_write, 0))
        return nullptr;
    // The time is one 64-bit number with the seconds in its upper half, hence the shift by 32.
    s->ioctlset(11, ucard_t(30) << 32);
    return s;
}

bool rawsend(stream_t& s, const bytes_t& b)
{
    // writeblk changes n to the count written; a write that stopped short counts as a failure
    // here, because half a packet would spoil a test.
    ucard_t n = b.size();
    return s.writeblk(buffer_t(b.data(), xword_t(b.size())), n) && n == b.size();
}

bytes_t rawrecv(stream_t& s, size_t count)
{
    buffer_t got;
    // readblk changes n to the count read, and the result has that length. A failed read gives no
    // bytes at all, so callers compare the whole content rather than test for success.
    ucard_t n = count;
    if (!s.readblk(got, n))
        return {};
    return bytes_t(got.gethdl(), got.gethdl() + n);
}

// The other end closed the connection, with nothing more sent, within the
// deadline of the tests' waits.
bool closedbypeer(stream_t& s)
{
    // childdeadline is a chrono duration, and the stream takes the framework's own period, so it
    // is passed on as a count of milliseconds.
    const period_t deadline(double(std::chrono::milliseconds(childdeadline).count()), iv_millisecond);
    // The poll comes first to bound the wait. A closed connection polls as readable and then gives
    // no bytes; a poll that ran out gives 0 and must not pass for a close, and a byte that does
    // arrive means the peer sent something more.
    return s.poll(1, deadline) != 0 && rawrecv(s, 1).empty();
}

// A message's whole packet, plain.
bytes_t wireof(const rpcmsg_t& m)
{
    // Big-endian, as on the wire. The buffer holds the value alone, so the packet's header is put
    // in front by hand.
    packetbuf_t pb(bo_big, true);
    EXPECT_TRUE(pb.packfrom(rvalue_t(m.tovariant()), true));
    // The header's second word is a placeholder for the length, written by the loop below with the
    // highest byte first: 56 becomes 00 00 00 38.
    bytes_t b = hex("0000003C 00000000");
    for (int k = 0; k < 4; ++k)
        b[4 + k] = word1_t(pb.getsize() >> (24 - 8 * k));
    b.insert(b.end(), pb.gethdl(), pb.gethdl() + pb.getsize());
    return b;
}

// An execute request whose argument is a buffer that makes its packet's
// value exactly length bytes.
bytes_t requestoflength(ucard_t seq, xword_t code, xword_t length)
{
    // Builds the same request around a buffer of n bytes; seq and code are the caller's, so just
    // the buffer's size varies.
    const auto request = [&](xword_t n) {
        const std::string bytes(n, 'x');
        return message(rk_execute, rs_request, seq, code, union_t(rvalue_t(buffer_t(bytes.data(), n))), union_t());
    };
    // The value's size with an empty buffer, without the 8 header bytes, is what the message costs
    // besides its payload.
    const size_t bare = wireof(request(0)).size() - 8;
    // Right as long as that cost does not change with n. The length must be at least the bare
    // size, or the unsigned subtraction wraps to a huge count.
    return wireof(request(length - xword_t(bare)));
}

class RpcMessage : public DiskFileTest {
protected:
    bytes_t written(const rpcmsg_t& m, const string_t& phrase)
    {
        // Creates the file empty, so bytes from an earlier message cannot remain behind a shorter
        // one.
        dir.write("m.bin", "");
        stream_t s(fs, fileat("m.bin"), 0);
        EXPECT_TRUE(s.open(acc_write, 0));
        cipher_t c(phrase);
        const variant_t v = m.tovariant();
        EXPECT_TRUE(s.writevalue(c, rvalue_t(v)));
        EXPECT_TRUE(s.close());
        const std::string got = dir.read("m.bin");
        return bytes_t(got.begin(), got.end());
    }
    // The message a packet holds; false when it holds none.
    bool readback(const bytes_t& b, const string_t& phrase, rpcmsg_t& m)
    {
        dir.write("m.bin", textof(b));
        stream_t s(fs, fileat("m.bin"), 0);
        EXPECT_TRUE(s.open(acc_read, 0));
        cipher_t c(phrase);
        variant_t v;
        // False has two causes: the stream holds no readable value under this phrase, or the value
        // was read but is not a message. fromvariant is not reached in the first case.
        return s.readvalue(c, lvalue_t(v)) && m.fromvariant(v);
    }
};

} // namespace

TEST_F(RpcMessage, TheWireFormByteForByte)
{
    // The body runs on a framework thread. An ASSERT that fails in the lambda leaves the lambda
    // alone, not the test function around it.
    asthread([&] {
        struct row {
            const char* why;
            rpcmsg_t m;
            const char* phrase;
            const char* bytes;
        };
        // The last row's sequence number and code have a different value in each byte, so a
        // swapped byte or half would show. Both its unions are empty, which makes the value 0x34 =
        // 52 bytes: 4 + 12 + 12 + 8 + 8 + 8.
        const std::vector<row> rows = {
            {"a request", message(rk_execute, rs_request, 1, 7, int4u(5), union_t()), "", plainrequest7},
            {"its reply", message(rk_execute, rs_replyok, 1, 7, union_t(), int4u(6)), "", plainreply7},
            {"a failed reply", message(rk_execute, rs_replyfailed, 1, 8, union_t(), int4u(4)), "", plainreply8},
            {"an enciphered request", message(rk_execute, rs_request, 1, 7, int4u(5), union_t()), "sesame", cipherrequest7},
            {"an enciphered reply", message(rk_execute, rs_replyok, 1, 7, union_t(), int4u(6)), "sesame", cipherreply7},
            {"a perform request, high sequence number and code",
             message(rk_perform, rs_request, 0x0102030405060708ull, 0xA0B0C0D0u, union_t(), union_t()), "",
             "0000003C 00000034 00000005"
             "00000011 00000000 00000003"
             "00000011 01020304 05060708"
             "00000009 A0B0C0D0"
             "0000003B 00000000"
             "0000003B 00000000"},
        };
        for (const row& r : rows) {
            // The same packet is checked in both directions: first its bytes against the row, then
            // the message that reads back from them.
            const bytes_t b = written(r.m, text(r.phrase));
            EXPECT_EQ(b, hex(r.bytes)) << r.why;
            rpcmsg_t back;
            ASSERT_TRUE(readback(b, text(r.phrase), back)) << r.why;
            EXPECT_EQ(back.kind, r.m.kind) << r.why;
            EXPECT_EQ(back.status, r.m.status) << r.why;
            EXPECT_EQ(back.seq, r.m.seq) << r.why;
            EXPECT_EQ(back.code, r.m.code) << r.why;
            // For argument and result the types are enough here; their values were already
            // compared as bytes above.
            EXPECT_EQ(back.argument.gettypeid(), r.m.argument.gettypeid()) << r.why;
            EXPECT_EQ(back.result.gettypeid(), r.m.result.gettypeid()) << r.why;
        }
        rpcmsg_t wrongkey;
        EXPECT_FALSE(readback(hex(cipherrequest7), text("other"), wrongkey)) << "another phrase reads no message";
    });
}

TEST_F(RpcMessage, OtherShapesKindsAndStatusesAreRefused)
{
    asthread([&] {
        // Builds a variant of a message's shape with sequence number 9 and code 3. The head
        // carries the status in its upper 32 bits and the kind in its lower 32, so a head of 4 is
        // an execute request.
        auto five = [](ucard_t head) {
            variant_t v;
            const xword_t code = 3;
            v.appendval(rvalue_t(head));
            v.appendval(rvalue_t(ucard_t(9)));
            // Given by address together with its type id, so that the element is stored as an
            // xword_t and not as whatever type a plain number would become.
            v.appendval(rvalue_t(&code, tid_xword));
            v.appendval(rvalue_t(union_t()));
            v.appendval(rvalue_t(union_t()));
            return v;
        };
        variant_t four = five(4);
        four.removetail(1);
        variant_t wrongtype = five(4);
        const int4_t code4 = 3;
        // Index 2 is the third element, the code. The value stays 3 and the type alone changes, so
        // a refusal must come from the type.
        wrongtype.setitemat(2, union_t(rvalue_t(&code4, tid_int4)), false);
        variant_t six = five(4);
        six.appendval(rvalue_t(union_t()));
        struct row {
            const char* why;
            variant_t v;
            bool ok;
        };
        // A head of 2 << 32 is status 2 with kind 0 and is accepted. Kinds above 4 and statuses
        // above 2 are refused, and a status of 0xFFFFFFFF must fail as well, though read as signed
        // it would be -1 and lie below the limit.
        const std::vector<row> rows = {
            {"execute request", five(4), true},
            {"control reply failed", five(ucard_t(2) << 32), true},
            {"kind 5", five(5), false},
            {"status 3", five(ucard_t(3) << 32 | 4), false},
            {"a negative status", five(ucard_t(0xFFFFFFFFu) << 32 | 4), false},
            {"four elements", four, false},
            {"six elements", six, false},
            {"the code as int4_t", wrongtype, false},
            {"no elements", variant_t(), false},
        };
        for (const row& r : rows) {
            // Filled with a sequence number and kind that no row carries, so a refused variant
            // that had overwritten part of the message would be noticed.
            rpcmsg_t m = message(rk_query, rs_replyok, 77, 66, int4u(1), union_t());
            EXPECT_EQ(m.fromvariant(r.v), r.ok) << r.why;
            if (r.ok) {
                EXPECT_EQ(m.seq, 9u) << r.why;
                EXPECT_EQ(m.code, 3u) << r.why;
            } else {
                EXPECT_EQ(m.seq, 77u) << r.why << ": the message is left as it was";
                EXPECT_EQ(m.kind, xword_t(rk_query)) << r.why;
            }
        }
    });
}

TEST_F(RpcMessage, APacketOfAnotherShapeIsRefusedBeforeItsValuesAreRead)
{
    asthread([] {
        // The last column tells how far the reading got. With 3, status with kind, sequence number
        // and code were taken and the argument was refused; with 0, the count or the first element
        // already did not fit. A refused element must not be built first and rejected afterwards,
        // since building it is the cost.
        const struct {
            const char* why;
            const char* variant; // the packet's value bytes
            bool ok;
            xword_t read; // elements read before the shape was found wrong
        } rows[] = {
            {"a request", "00000005 00000011 00000000 00000004 00000011 00000000 00000001"
                          "00000009 00000007 0000003B 00000004 00000005 0000003B 00000000",
             true, 5},
            {"one element: 65,536 database files", "00000001 0000003E 0000001C 00000000 0000FFFF", false, 0},
            {"five elements, the first 65,536 database files",
             "00000005 0000003E 0000001C 00000000 0000FFFF 00000011 00000000 00000001 00000009 00000007"
             "0000003B 00000000 0000003B 00000000",
             false, 0},
            {"the argument as a vector of 65,536 callbacks",
             "00000005 00000011 00000000 00000004 00000011 00000000 00000001 00000009 00000007"
             "0000003E 00000098 00000000 0000FFFF 0000003B 00000000",
             false, 3},
            {"the argument as a variant of 0xFFFFFFFF unions in 8 bytes",
             "00000005 00000011 00000000 00000004 00000011 00000000 00000001 00000009 00000007"
             "0000003B 0000003C FFFFFFFF 00000000 00000000 0000003B 00000000",
             false, 3},
            // Refused on its count alone: its unions would take gigabytes.
            {"the argument as a variant of 0x7FFFFFFF unions in 8 bytes",
             "00000005 00000011 00000000 00000004 00000011 00000000 00000001 00000009 00000007"
             "0000003B 0000003C 7FFFFFFF 00000000 00000000 0000003B 00000000",
             false, 3},
        };
        for (const auto& r : rows) {
            const bytes_t b = hex(r.variant);
            rpcmsg_t m;
            variant_t v;
            // frompacket is given the value bytes without the packet's header, and v is filled
            // element by element, so its count afterwards is how many were read.
            EXPECT_EQ(m.frompacket(bigbuf(b), v), r.ok) << r.why;
            EXPECT_EQ(v.getcount(), r.read) << r.why;
        }
    });
}

TEST_F(RpcMessage, CutAndMutatedPacketsAreRefusedWithoutHarm)
{
    asthread([&] {
        const bytes_t whole = hex(plainrequest7);
        // Tries each shorter length of the 64-byte packet, from no bytes at all to 63, so the cut
        // falls once inside or beside every field.
        for (size_t cut = 0; cut < whole.size(); ++cut) {
            rpcmsg_t m;
            EXPECT_FALSE(readback(bytes_t(whole.begin(), whole.begin() + cut), string_t(), m)) << cut;
        }
        int read = 0;
        // 64 positions with three changes each make 192 packets: the lowest bit, the highest bit
        // and all bits of a byte.
        for (size_t at = 0; at < whole.size(); ++at)
            for (word1_t flip : {word1_t(0x01), word1_t(0x80), word1_t(0xFF)}) {
                bytes_t b = whole;
                b[at] ^= flip;
                rpcmsg_t m;
                // Some changes still give a proper message. Byte 19 is the low byte of the status,
                // and flipping its lowest bit makes 1, a valid status; the same flip at byte 23
                // makes kind 5, which is refused. What is accepted must lie within the ranges
                // checked here.
                if (readback(b, string_t(), m)) {
                    ++read;
                    EXPECT_LE(m.kind, xword_t(rk_execute)) << at;
                    EXPECT_LE(m.status, xword_t(rs_replyfailed)) << at;
                }
            }
        EXPECT_GT(read, 0) << "changes to the numbers still read as messages";
    });
}

namespace {

class RpcLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Makes the test's server type known before a service is asked to create servers of it.
        registerrpcpeer();
        // The probe is shared by the tests of this process, so counts and conditions left by the
        // previous test are cleared before the next.
        rpcprobe().badpackets = 0;
        rpcprobe().requests = 0;
        // A condition changes only on a framework thread.
        asthread([] {
            rpcprobe().release.setfalse();
            rpcprobe().stopflood.setfalse();
        });
        // The servers' read time-out in milliseconds. A test that needs a longer one sets it
        // before it starts its service.
        rpcprobe().rtimeoms = 200;
    }
};

} // namespace

TEST_F(RpcLoopback, CallsOfEveryKindAndTheirStatus)
{
    asthread([] {
        // Braces, because with parentheses around string_t() this line would declare a function
        // instead of a service.
        rpcpeersvc_t svc{string_t()};
        ASSERT_TRUE(svc.control(ctl_start, false));
        askedcli_t cli(connectstream(loopback(svc.port())), string_t());
        cli.setrtimeo(period_t(30, iv_second));
        EXPECT_FALSE(cli.isconnected()) << "the first call connects";
        union_t result;
        EXPECT_TRUE(cli.doexecute(7, int4u(41), result));
        EXPECT_EQ(int4of(result), 42);
        EXPECT_TRUE(cli.isconnected());
        // Holds a value the handler would not produce, which makes an overwritten result visible.
        union_t kept = int4u(1234);
        EXPECT_FALSE(cli.doexecute(8, int4u(41), kept)) << "the handler answered false";
        EXPECT_EQ(int4of(kept), 1234) << "a failed call leaves the result alone";
        EXPECT_TRUE(cli.doperform(1));
        // doquery takes its argument and gives its result in the same union, so the 5 is gone
        // afterwards.
        union_t q = int4u(5);
        EXPECT_TRUE(cli.doquery(2, q));
        EXPECT_EQ(q.gettypeid(), tid_none) << "the base query handler leaves its result empty";
        EXPECT_TRUE(cli.donotify(3, int4u(9)));
        // -1 plus one is 0. A reply left unread by one of the calls before would be met here, so
        // this call checks the order on the connection.
        EXPECT_TRUE(cli.doexecute(7, int4u(-1), result)) << "still in step";
        EXPECT_EQ(int4of(result), 0);
        EXPECT_EQ(cli.asked, 0);
        EXPECT_TRUE(cli.disconnect());
        EXPECT_FALSE(cli.isconnected());
        EXPECT_TRUE(cli.doexecute(7, int4u(1), result)) << "a call after a disconnect connects again";
        EXPECT_EQ(int4of(result), 2);
        // Stopping asks the service to end and join waits until it has; svc is a local object, so
        // the wait has to come before its scope closes.
        ASSERT_TRUE(svc.control(ctl_stop, false));
        EXPECT_TRUE(svc.join());
    });
}

TEST_F(RpcLoopback, RepliesAndBadPacketsOnTheWire)
{
    asthread([] {
        rpcpeersvc_t svc{string_t()};
        ASSERT_TRUE(svc.control(ctl_start, false));
        auto raw = rawconnect(loopback(svc.port()));
        ASSERT_TRUE(raw);
        struct row {
            const char* why;
            const char* request;
            const char* reply;
        };
        const std::vector<row> rows = {
            {"a handler that answers true", plainrequest7, plainreply7},
            {"a handler that answers false", plainrequest8, plainreply8},
        };
        // The rows share one connection, so a reply with a byte too many or too few would also
        // upset the row after it.
        for (const row& r : rows) {
            ASSERT_TRUE(rawsend(*raw, hex(r.request))) << r.why;
            EXPECT_EQ(rawrecv(*raw, hex(r.reply).size()), hex(r.reply)) << r.why;
        }
        // Kind 5, then status 3: reported, not answered; the next request's
        // reply is the next thing on the wire.
        bytes_t kind5 = hex(plainrequest7);
        // Byte 23 is the low byte of the kind: 8 header bytes, 4 for the count, 4 for the type and
        // 4 for the status come before the kind's four. The status ends in byte 19 in the same
        // way.
        kind5[23] = 5;
        bytes_t status3 = hex(plainrequest7);
        status3[19] = 3;
        ASSERT_TRUE(rawsend(*raw, kind5));
        ASSERT_TRUE(rawsend(*raw, status3));
        ASSERT_TRUE(rawsend(*raw, hex(plainrequest8)));
        // Had either bad packet been answered, its reply would stand here in place of this one.
        EXPECT_EQ(rawrecv(*raw, hex(plainreply8).size()), hex(plainreply8));
        EXPECT_EQ(rpcprobe().badpackets.load(), 2);
        // A reply that no call waits for is read and ignored.
        ASSERT_TRUE(rawsend(*raw, hex(plainreply7)));
        ASSERT_TRUE(rawsend(*raw, hex(plainrequest7)));
        EXPECT_EQ(rawrecv(*raw, hex(plainreply7).size()), hex(plainreply7));
        EXPECT_EQ(rpcprobe().badpackets.load(), 2);
        ASSERT_TRUE(svc.control(ctl_stop, false));
        EXPECT_TRUE(svc.join());
    });
}

TEST_F(RpcLoopback, AMessageLongerThanTheBoundIsNotTakenIn)
{
    asthread([] {
        rpcpeersvc_t svc{string_t()};
        ASSERT_TRUE(svc.control(ctl_start, false));
        auto raw = rawconnect(loopback(svc.port()));
        ASSERT_TRUE(raw);
        // A variant packet whose length says one byte more than the bound,
        // followed by a whole request: the server does not read on from
        // inside the refused packet, it closes the connection.
        bytes_t huge = hex("0000003C");
        const xword_t length = rpcpacketcap + 1;
        // Appends the length with its highest byte first, at shifts 24, 16, 8 and 0, as the header
        // wants it.
        for (int shift = 24; shift >= 0; shift -= 8)
            huge.push_back(word1_t(length >> shift));
        const bytes_t request = hex(plainrequest7);
        huge.insert(huge.end(), request.begin(), request.end());
        ASSERT_TRUE(rawsend(*raw, huge));
        EXPECT_TRUE(rawrecv(*raw, 1).empty()) << "no reply: the connection is closed";
        // The request inside the refused packet did not reach a handler either.
        EXPECT_EQ(rpcprobe().requests.load(), 0);
        // A second connection is needed, because the first one does not come back after its
        // refusal.
        auto other = rawconnect(loopback(svc.port()));
        ASSERT_TRUE(other);
        ASSERT_TRUE(rawsend(*other, hex(plainrequest7)));
        EXPECT_EQ(rawrecv(*other, hex(plainreply7).size()), hex(plainreply7)) << "the service goes on";
        ASSERT_TRUE(svc.control(ctl_stop, false));
        EXPECT_TRUE(svc.join());
    });
}

TEST_F(RpcLoopback, AShortPacketAskingForHeavyElementsHoldsUpNoCall)
{
    asthread([&] {
        rpcpeersvc_t svc{string_t()};
        ASSERT_TRUE(svc.control(ctl_start, false));
        auto raw = rawconnect(loopback(svc.port()));
        ASSERT_TRUE(raw);
        // 28 bytes from a peer that needs no phrase: a variant of one union
        // holding a vector of 65,536 database files, each of which would
        // make its work streams.
        const bytes_t packet = hex("0000003C 00000014"
                                   "00000001"
                                   "0000003E 0000001C 00000000 0000FFFF");
        // 8 header bytes and 0x14 = 20 bytes of value.
        ASSERT_EQ(packet.size(), 28u);
        ASSERT_TRUE(rawsend(*raw, packet));

        // The client calls without waiting for the bad packet to be dealt with, so a server busy
        // building its elements could delay the call.
        askedcli_t cli(connectstream(loopback(svc.port())), string_t());
        cli.setrtimeo(period_t(30, iv_second));
        union_t result;
        EXPECT_TRUE(cli.doexecute(7, int4u(41), result)) << "a call on another connection meanwhile";
        EXPECT_EQ(int4of(result), 42);
        EXPECT_TRUE(waitfor([] { return rpcprobe().badpackets.load() == 1; })) << "read and reported as no message";
        ASSERT_TRUE(rawsend(*raw, hex(plainrequest7)));
        EXPECT_TRUE(rawrecv(*raw, 1).empty()) << "the packet was answered with nothing, and its connection closed";
        ASSERT_TRUE(svc.control(ctl_stop, false));
        EXPECT_TRUE(svc.join());
    });
}

TEST_F(RpcLoopback, APacketOfAnotherShapeOrTypeClosesItsConnectionAtOnce)
{
    asthread([] {
        // The servers wait long for a packet's bytes: a connection is closed
        // by what it sent, not by a read that gave up.
        rpcprobe().rtimeoms = 60000;
        rpcpeersvc_t svc{string_t()};
        ASSERT_TRUE(svc.control(ctl_start, false));
        bytes_t kind5 = hex(plainrequest7);
        kind5[23] = 5;
        struct row {
            const char* why;
            bytes_t packet;
            bool closed;
            bool reported;
        };
        // A packet that is a variant but not of a message's shape is reported and closes its
        // connection; one of another type closes it without a report. Kind 5 in the right shape is
        // reported too, but leaves the connection open, because the end of that packet is known
        // and the next one can be read.
        const std::vector<row> rows = {
            {"a variant of no elements", hex("0000003C 00000004 00000000"), true, true},
            {"a variant of two sequence numbers",
             hex("0000003C 0000001C 00000002 00000011 00000000 00000004 00000011 00000000 00000001"), true, true},
            {"five elements, the code an int4_t",
             hex("0000003C 00000038 00000005 00000011 00000000 00000004 00000011 00000000 00000001"
                 "00000004 00000007 0000003B 00000004 00000005 0000003B 00000000"),
             true, true},
            // Callbacks write no bytes: only the elements a shape's bytes may
            // make refuse them.
            {"the argument a vector of 65,536 callbacks",
             hex("0000003C 00000040 00000005 00000011 00000000 00000004 00000011 00000000 00000001"
                 "00000009 00000007 0000003B 0000003E 00000098 00000000 0000FFFF 0000003B 00000000"),
             true, true},
            {"an int4_t packet", hex("00000004 00000004 00000007"), true, false},
            {"a packet of an unregistered type", hex("00000DAC 00000004 00000000"), true, false},
            // The request after the header would be read as its value.
            {"an int4_t packet's header claiming a megabyte", hex("00000004 00100000"), true, false},
            {"the right shape with kind 5", kind5, false, true},
        };
        for (const row& r : rows) {
            // The count runs on through the rows, so each row compares against its own starting
            // point.
            const int before = rpcprobe().badpackets.load();
            auto raw = rawconnect(loopback(svc.port()));
            ASSERT_TRUE(raw) << r.why;
            // The packet and a good request in one send: the request is
            // answered only on a connection left open.
            bytes_t both = r.packet;
            const bytes_t request = hex(plainrequest7);
            both.insert(both.end(), request.begin(), request.end());
            // Sent as one block so that the request is already there when the packet is refused,
            // and a server that read on would answer it.
            ASSERT_TRUE(rawsend(*raw, both)) << r.why;
            if (r.closed)
                EXPECT_TRUE(closedbypeer(*raw)) << r.why << ": closed at the packet, the request unanswered";
            else
                EXPECT_EQ(rawrecv(*raw, hex(plainreply7).size()), hex(plainreply7)) << r.why;
            const int reported = before + (r.reported ? 1 : 0);
            // The report may come a little after the close is seen, so the count is waited for
            // before it is compared.
            EXPECT_TRUE(waitfor([&] { return rpcprobe().badpackets.load() == reported; })) << r.why;
            EXPECT_EQ(rpcprobe().badpackets.load(), reported) << r.why << ": a packet of another type is not reported";
        }
        ASSERT_TRUE(svc.control(ctl_stop, false));
        EXPECT_TRUE(svc.join());
    });
}

TEST_F(RpcLoopback, PacketsInProgressHoldNoMoreThanTheServiceBudget)
{
    asthread([] {
        // 1,048,576 bytes; the two requests below take 524,288 each and fill it exactly.
        const ucard_t budget = 1u << 20;
        rpcpeersvc_t svc{string_t()};
        EXPECT_EQ(svc.getpacketbudget(), rpcpacketbudget) << "the default";
        // Set before the start, so it applies from the first connection on.
        svc.setpacketbudget(budget);
        ASSERT_TRUE(svc.control(ctl_start, false));
        // Two requests of half the budget each, held by their handler
        // (code 10) until released: served, so still in progress.
        std::vector<std::unique_ptr<stream_t>> held;
        for (ucard_t seq = 1; seq <= 2; ++seq) {
            held.push_back(rawconnect(loopback(svc.port())));
            ASSERT_TRUE(held.back());
            ASSERT_TRUE(rawsend(*held.back(), requestoflength(seq, 10, xword_t(budget / 2))));
        }
        // Both handlers must have begun before the third packet is sent, or that one could still
        // find room and be served.
        ASSERT_TRUE(waitfor([] { return rpcprobe().requests.load() == 2; }));
        EXPECT_EQ(svc.getpacketheld(), budget) << "the two hold all of it";

        auto past = rawconnect(loopback(svc.port()));
        ASSERT_TRUE(past);
        // An ordinary small request: its 56 bytes are too many when nothing is left of the budget.
        ASSERT_TRUE(rawsend(*past, hex(plainrequest7)));
        EXPECT_TRUE(closedbypeer(*past)) << "a packet with no room left closes its connection";
        EXPECT_EQ(rpcprobe().requests.load(), 2) << "unserved";

        rpcprobe().release.settrue();
        for (ucard_t seq = 1; seq <= 2; ++seq) {
            // The reply the handler for code 10 gives once released: successful, with an empty
            // result and the request's own sequence number.
            const bytes_t reply = wireof(message(rk_execute, rs_replyok, seq, 10, union_t(), union_t()));
            EXPECT_EQ(rawrecv(*held[seq - 1], reply.size()), reply) << seq;
        }
        // Waited for, since the reply can reach this side before the server has handed back the
        // packet's share.
        EXPECT_TRUE(waitfor([&] { return svc.getpacketheld() == 0; })) << "given back once served";
        auto after = rawconnect(loopback(svc.port()));
        ASSERT_TRUE(after);
        ASSERT_TRUE(rawsend(*after, hex(plainrequest7)));
        EXPECT_EQ(rawrecv(*after, hex(plainreply7).size()), hex(plainreply7)) << "room again";
        ASSERT_TRUE(svc.control(ctl_stop, false));
        EXPECT_TRUE(svc.join());
    });
}

TEST_F(RpcLoopback, ConnectionsPastTheServerLimitAreClosed)
{
    asthread([] {
        EXPECT_EQ(rpcpeersvc_t(string_t()).getserverlimit(), rpcserverlimit) << "the default";
        rpcpeersvc_t svc{string_t()};
        svc.setserverlimit(2);
        // SetUp does not clear this count, so the test does it itself.
        rpcprobe().denied = 0;
        ASSERT_TRUE(svc.control(ctl_start, false));
        std::vector<std::unique_ptr<stream_t>> held;
        for (int k = 0; k < 2; ++k) {
            held.push_back(rawconnect(loopback(svc.port())));
            ASSERT_TRUE(held.back());
            // A finished call shows that the connection has its server. Merely connected ones
            // might still be waiting to be taken in when the third arrives, and the wrong one
            // could be turned away.
            ASSERT_TRUE(rawsend(*held.back(), hex(plainrequest7)));
            EXPECT_EQ(rawrecv(*held.back(), hex(plainreply7).size()), hex(plainreply7)) << k;
        }
        auto third = rawconnect(loopback(svc.port()));
        ASSERT_TRUE(third);
        ASSERT_TRUE(rawsend(*third, hex(plainrequest7)));
        EXPECT_TRUE(rawrecv(*third, 1).empty()) << "one connection past the limit is closed unanswered";
        EXPECT_TRUE(waitfor([] { return rpcprobe().denied.load() == 1; })) << "and reported as denied";
        // Both earlier connections must still answer, which shows that the limit turns away the
        // newcomer and does not replace a served one.
        for (auto& h : held) {
            ASSERT_TRUE(rawsend(*h, hex(plainrequest7)));
            EXPECT_EQ(rawrecv(*h, hex(plainreply7).size()), hex(plainreply7)) << "the held ones are still served";
        }
        ASSERT_TRUE(svc.control(ctl_stop, false));
        EXPECT_TRUE(svc.join());
    });
}

// As many connections as the server limit, each stopped inside a packet,
// with the read time-out of a listings server: a new client is served
// within a few seconds, one of them let go for it, and a stop ends the rest
// at once rather than after their read time-out. The new client's request
// is whole; its connection then stays open and idle through the stop.
TEST_F(RpcLoopback, ConnectionsStoppedInsideAPacketHoldNoClientOutNorTheStop)
{
    asthread([] {
        // Ten times the three seconds the new client is given, so a server freed by its read
        // time-out would come too late to pass.
        rpcprobe().rtimeoms = 30000;
        rpcpeersvc_t svc{string_t()};
        ASSERT_TRUE(svc.control(ctl_start, false));
        std::vector<std::unique_ptr<stream_t>> stopped;
        for (xword_t k = 0; k < rpcserverlimit; ++k) {
            stopped.push_back(rawconnect(loopback(svc.port())));
            ASSERT_TRUE(stopped.back());
            // One byte begins a packet and leaves its header unfinished, so the server is reading
            // a packet and not waiting idly for one.
            ASSERT_TRUE(rawsend(*stopped.back(), hex("00"))) << k;
        }
        // Without this wait the new client might meet servers that have not yet read their byte
        // and are merely idle.
        ASSERT_TRUE(waitfor([&] { return svc.getpacketsbegun() == rpcserverlimit; })) << svc.getpacketsbegun();

        auto client = rawconnect(loopback(svc.port()));
        ASSERT_TRUE(client);
        ASSERT_TRUE(rawsend(*client, hex(plainrequest7)));
        // Polling first gives the reply its own short limit; the read alone would wait up to the
        // thirty seconds set by rawconnect.
        EXPECT_NE(client->poll(1, period_t(3, iv_second)), 0u) << "no reply within the deadline";
        EXPECT_EQ(rawrecv(*client, hex(plainreply7).size()), hex(plainreply7)) << "the new client served";
        // The new client's packet came in whole and is no longer counted, so the count falls by
        // exactly the one connection that was let go.
        EXPECT_EQ(svc.getpacketsbegun(), rpcserverlimit - 1) << "one let go for it, the others held";

        std::promise<void> ended;
        // The stop runs on a thread of its own so that this one can time it; called directly, a
        // slow stop would just block the test. The inner asthread is there because svc is driven
        // from framework threads.
        std::thread stopper([&] {
            asthread([&] {
                svc.control(ctl_stop, false);
                svc.join();
            });
            ended.set_value();
        });
        // Two seconds against a read time-out of thirty: a stop that waited for the held reads
        // could not be ready by then.
        EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(2)), std::future_status::ready)
            << "the stop waited on the held connections";
        // Needed even when the time ran out, since the thread uses svc and ended by reference and
        // a std::thread destroyed unjoined ends the process.
        stopper.join();
        EXPECT_EQ(svc.getpacketsbegun(), 0u);
        for (auto& each : stopped)
            EXPECT_TRUE(closedbypeer(*each));
    });
}

TEST_F(RpcLoopback, ARequestFromTheServerDuringACallIsAnswered)
{
    asthread([] {
        // Both ends are given the same phrase, so the server's request in the middle of the call
        // is enciphered as well.
        rpcpeersvc_t svc(text("sesame"));
        ASSERT_TRUE(svc.control(ctl_start, false));
        askedcli_t cli(connectstream(loopback(svc.port())), text("sesame"));
        cli.setrtimeo(period_t(30, iv_second));
        union_t result;
        // The server answers code 9 by calling execute 7 back on the same connection. The client's
        // handler adds 100 to the 5, and the server returns that as the result of the first call.
        EXPECT_TRUE(cli.doexecute(9, int4u(5), result));
        EXPECT_EQ(int4of(result), 105) << "the server answered what the client answered it";
        EXPECT_EQ(cli.asked, 1);
        ASSERT_TRUE(svc.control(ctl_stop, false));
        EXPECT_TRUE(svc.join());
    });
}

TEST_F(RpcLoopback, ACallWithoutItsReplyGivesUpAtItsDeadline)
{
    asthread([] {
        rpcpeersvc_t svc{string_t()};
        ASSERT_TRUE(svc.control(ctl_start, false));
        askedcli_t cli(connectstream(loopback(svc.port())), string_t());
        // Short, because the handler for code 10 does not answer until it is released and the call
        // has to run into this limit.
        cli.setrtimeo(period_t(300, iv_millisecond));
        union_t result = int4u(77);
        EXPECT_FALSE(cli.doexecute(10, int4u(1), result)) << "the handler holds";
        EXPECT_EQ(int4of(result), 77);
        // Releasing first lets the old reply go out ahead of the new one, so the client meets a
        // reply with an earlier sequence number and must pass over it.
        rpcprobe().release.settrue();
        cli.setrtimeo(period_t(30, iv_second));
        EXPECT_TRUE(cli.doexecute(7, int4u(1), result)) << "the late reply is not taken for this one";
        EXPECT_EQ(int4of(result), 2);

        // Long enough for the server to begin its flood on a loaded
        // machine, far shorter than the flood.
        cli.setrtimeo(period_t(3, iv_second));
        // The limit counts for the whole call. If each reply read started it afresh, the stream of
        // replies to other calls would keep this call waiting for as long as it lasted.
        EXPECT_FALSE(cli.doexecute(11, int4u(1), result)) << "replies to other calls";
        EXPECT_TRUE(rpcprobe().flooding.load()) << "the call gave up while other replies kept coming";
        // Ends the flooding handler before the stop, so that it does not hold up the join.
        rpcprobe().stopflood.settrue();
        ASSERT_TRUE(svc.control(ctl_stop, false));
        EXPECT_TRUE(svc.join());
    });
}

// A call cut by another thread gives up at once, long before its own wait:
// the server holding the request, the server sending replies to other
// calls, and the server trickling the reply, the call in the middle of
// it. Once no longer cut, the client calls again.
TEST_F(RpcLoopback, ACallCutByAnotherThreadGivesUpAtOnce)
{
    asthread([] {
        rpcpeersvc_t svc{string_t()};
        ASSERT_TRUE(svc.control(ctl_start, false));
        askedcli_t cli(connectstream(loopback(svc.port())), string_t());
        // Code 10 holds the request, 11 floods with replies to other calls and 12 sends its reply
        // in small pieces.
        for (const xword_t code : {xword_t(10), xword_t(11), xword_t(12)}) {
            SCOPED_TRACE(code);
            cli.setrtimeo(period_t(40, iv_second));
            // Read before the cutter starts, because the cutter waits for the count to rise above
            // it; that places the cut after the server has got the request.
            const int asked = rpcprobe().requests.load();
            // Twelve bytes are the 8 of the header and the first 4 of the value. If a wait in here
            // runs out, nothing is cut and the checks below fail.
            std::thread cutter([&] {
                // The trickled reply cut once its header and a few of its
                // bytes went: the call is reading the message by then.
                if (waitfor([&] { return rpcprobe().requests.load() > asked; }) &&
                    (code != 12 || waitfor([] { return rpcprobe().trickled.load() >= 12; })))
                    cli.cutcalls(true);
            });
            union_t result = int4u(77);
            const auto began = std::chrono::steady_clock::now();
            EXPECT_FALSE(cli.doexecute(code, int4u(1), result));
            // Joined before iscut is read, so the cut has been made by then.
            cutter.join();
            EXPECT_TRUE(cli.iscut());
            // The call's own limit is 40 seconds, so less than 30 means that the cut ended it and
            // not its deadline.
            EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30))
                << "the call waited out its own time";
            EXPECT_EQ(int4of(result), 77);
            // Both are set whatever the code was, so the handler still at work is let go in each
            // round.
            rpcprobe().release.settrue();
            rpcprobe().stopflood.settrue();
            // A cut lasts until it is taken back, and it also stops calls that begin after it.
            EXPECT_FALSE(cli.doexecute(7, int4u(1), result)) << "a call while cut";
            cli.cutcalls(false);
            cli.setrtimeo(period_t(30, iv_second));
            EXPECT_TRUE(cli.doexecute(7, int4u(1), result)) << "the client calls again";
            EXPECT_EQ(int4of(result), 2);
            // Set back for the next round, where code 11 must find its flood allowed to run.
            rpcprobe().release.setfalse();
            rpcprobe().stopflood.setfalse();
            // The flood's stray replies are taken in and dropped by the call
            // above; the next flood starts on a connection in step.
            const auto calm = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (rpcprobe().flooding.load() && std::chrono::steady_clock::now() < calm)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(svc.control(ctl_stop, false));
        EXPECT_TRUE(svc.join());
    });
}

TEST(RpcClient, WithoutAStreamCallsFailAndChecksRaise)
{
    asthread([] {
        // Made without a stream, so there is nothing to connect: the calls report false, and
        // chkisconn alone raises.
        rpccli_t cli;
        union_t result;
        EXPECT_FALSE(cli.doexecute(7, int4u(1), result));
        EXPECT_FALSE(cli.doperform(1));
        EXPECT_FALSE(cli.connect());
        EXPECT_FALSE(cli.disconnect());
        EXPECT_FALSE(cli.isconnected());
        EXPECT_EQ(codeof([&] { cli.chkisconn(); }), 0x80000015u);
        EXPECT_EQ(codeof([&] { cli.chknotconn(); }), 0u);
        EXPECT_EQ(cli.getrtimeo().getvalueas(iv_second), 30.0);
        cli.setphrase(text("key"));
        EXPECT_EQ(plain(cli.getphrase()), "key");
        // Nothing listens on this port: the call fails without raising.
        rpccli_t nowhere(connectstream(loopback(text("1"))), string_t());
        EXPECT_FALSE(nowhere.doexecute(7, int4u(1), result));
    });
}

TEST(RpcService, ServerTypesThatMakeNoRemoteCallServer)
{
    asthread([] {
        registerrpcpeer();
        serverinfo_t info;
        server_p made;
        rpcsvc_t good(tid_rpcpeer, serviceinfo_t());
        EXPECT_TRUE(good.createserver(info, made));
        EXPECT_EQ(made.getobjref().getvt(), tid_rpcpeer) << "the derived type's own createinstance";
        rpcsvc_t notaserver(tid_int4, serviceinfo_t());
        // A type that exists but is no server gives false, whereas an unregistered type id raises.
        EXPECT_FALSE(notaserver.createserver(info, made));
        rpcsvc_t unregistered(typeid_t(3500), serviceinfo_t());
        EXPECT_EQ(codeof([&] { unregistered.createserver(info, made); }), 0x80000004u);
    });
}

TEST(RpcTwoProcesses, AnExecuteCallPlainAndWithAPassPhrase)
{
    struct row {
        const char* phrase;
        const char* request;
        const char* reply;
    };
    const std::vector<row> rows = {{"", plainrequest7, plainreply7}, {"sesame", cipherrequest7, cipherreply7}};
    // Each phrase has its own asthread, so a failed ASSERT ends the run for that phrase and the
    // other one is still tried.
    for (const row& r : rows)
        asthread([&] {
            program_t child(textofnative(childpath), textofnative(std::string("rpcserve ") + r.phrase));
            // Asks for pipes in both directions: the child's port line is read through one, and
            // the byte that ends it is sent through the other.
            ASSERT_TRUE(child.spawn(2 | 4)) << r.phrase;
            std::string line;
            // The inner loop takes what is there and returns false when the pipe is empty, so
            // waitfor tries again. The line is kept outside and grows over the tries until its
            // newline comes, which is itself left out.
            ASSERT_TRUE(waitfor([&] {
                word1_t b = 0;
                while (child.recvbyte(b)) {
                    if (b == '\n')
                        return true;
                    line += char(b);
                }
                return false;
            })) << r.phrase;
            // rfind from position 0 tests for the beginning of the text and searches no further.
            // The five characters of "port " are then skipped, leaving the number as text.
            ASSERT_EQ(line.rfind("port ", 0), 0u) << line;
            const address_t to = loopback(textofnative(line.substr(5)));

            // The raw connection checks the bytes that cross between the processes, and the client
            // after it checks the same call through the class.
            auto raw = rawconnect(to);
            ASSERT_TRUE(raw) << r.phrase;
            ASSERT_TRUE(rawsend(*raw, hex(r.request))) << r.phrase;
            EXPECT_EQ(rawrecv(*raw, hex(r.reply).size()), hex(r.reply)) << r.phrase;
            raw->close();

            rpccli_t cli(connectstream(to), text(r.phrase));
            cli.setrtimeo(period_t(30, iv_second));
            union_t result;
            EXPECT_TRUE(cli.doexecute(7, int4u(99), result)) << r.phrase;
            EXPECT_EQ(int4of(result), 100) << r.phrase;
            cli.disconnect();

            // One byte on its input is the child's sign to finish; without it, awaitexit would
            // wait for a child that goes on serving.
            EXPECT_TRUE(child.sendbyte('x'));
            ASSERT_TRUE(child.awaitexit());
            EXPECT_EQ(child.getexitcode(), 0u) << r.phrase;
        });
}

} // namespace brm
