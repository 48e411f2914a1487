// Tests of the keyboard terminal over a fake console: reading maps keys
// and counts what it hands out, seeking and writing post records before
// or after the queued ones, commit and resize drop the queue.
#include "brumel/io/adtkbd.h"

#include "support/fakecon.h"

#include <gtest/gtest.h>

#include <cstring>

namespace brm {

namespace {

// The terminal's device operations, open to the tests.
class openkbd_t : public kbdterm_t {
public:
    using kbdterm_t::kbdterm_t;
    using kbdterm_t::close;
    using kbdterm_t::commit;
    using kbdterm_t::fseek;
    using kbdterm_t::open;
    using kbdterm_t::read;
    using kbdterm_t::resize;
    using kbdterm_t::rseek;
    using kbdterm_t::setrecsz;
    using kbdterm_t::write;
};

// A terminal that drops the keys of the digit row.
class termnodigits_t : public openkbd_t {
public:
    // Both edges of a digit key are refused: clearing bit 0x80 turns the release code 0x82 into
    // 0x02, which falls in the refused range just like the press. The test comes first, so the
    // base map does not see these keys.
    bool mapkey(cinkey_t& key) override
    {
        const xword_t code = key.native & ~0x80u;
        return (code < 0x02 || code > 0x0B) && openkbd_t::mapkey(key);
    }
};

// readwhats reports getwhat for a record that is not a key, so the number given here is what a
// read shows.
cinevent_t posted(xword_t what)
{
    cinevent_t e(cin_signal, cindetail_t());
    e.setsource(src_head);
    e.setwhat(what);
    return e;
}

// Reads up to n records; the whats and the key characters of what came.
std::vector<xword_t> readwhats(openkbd_t& k, xword_t n, ucard_t* bytes = nullptr)
{
    std::vector<cinevent_t> out(n);
    // count goes in as the room in bytes and comes back as the bytes delivered; dividing it by
    // recsize gives the number of records that arrived.
    ucard_t count = ucard_t(n) * cinevent_t::recsize;
    EXPECT_TRUE(k.read(out.data(), count));
    if (bytes)
        *bytes = count;
    std::vector<xword_t> whats;
    for (ucard_t i = 0; i < count / cinevent_t::recsize; ++i)
        whats.push_back(out[i].getkind() == cin_key ? out[i].getdetail().words[0] : out[i].getwhat());
    return whats;
}

} // namespace

TEST(KeyboardTerminal, ReadsMappedKeysAndDropsWhatTheMapRefuses)
{
    fakeprocess_t fake;
    termnodigits_t k;
    xword_t access = 2, share = 0;
    ASSERT_TRUE(k.open(access, share));
    EXPECT_EQ(fake.device.output.find("\x1b[?1006h") != std::string::npos, true) << "mouse reports asked for";
    EXPECT_EQ(os_getconsole().getcount(), 1u);
    fake.device.input = "a1B";
    EXPECT_TRUE(readwhats(k, 4).empty()) << "the first read gathers only";
    // The fake clock has to move between the two reads: the first one came back empty though three
    // characters were waiting.
    fake.device.now = 1000;
    // a down, a up, 1 down, 1 up, B down (its release is still due).
    const std::vector<xword_t> got = readwhats(k, 4);
    EXPECT_EQ(got, (std::vector<xword_t>{'a', 'a', 'B'})) << "the digit's records are dropped";
    // Five records left the queue, but the two of the digit are not counted, so this is 3 and not
    // 5.
    EXPECT_EQ(k.getconsumed(), 3u);
    EXPECT_EQ(k.getqueued(), 0u) << "dropped records are removed too";
    ASSERT_TRUE(k.close());
    EXPECT_EQ(os_getconsole().getcount(), 0u);
    EXPECT_EQ(fake.device.restores, 1);
}

TEST(KeyboardTerminal, ShortReadsWriteNothing)
{
    fakeprocess_t fake;
    openkbd_t k;
    xword_t access = 2, share = 0;
    ASSERT_TRUE(k.open(access, share));
    ucard_t pos = 0;
    ASSERT_TRUE(k.rseek(0, pos));
    const cinevent_t e = posted(7);
    ucard_t n = cinevent_t::recsize;
    ASSERT_TRUE(k.write(&e, n));
    // Forty bytes do not hold a whole record. The 0xAB fill makes a partly copied one visible.
    word1_t small[40];
    std::memset(small, 0xAB, sizeof small);
    ucard_t count = sizeof small;
    EXPECT_TRUE(k.read(small, count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(small[0], 0xAB) << "not one byte of a record";
    EXPECT_EQ(k.getqueued(), 1u) << "the record stays queued";
    EXPECT_EQ(readwhats(k, 1), (std::vector<xword_t>{7}));
    EXPECT_TRUE(k.close());
}

TEST(KeyboardTerminal, PostingAtTheHeadAndAtTheTail)
{
    fakeprocess_t fake;
    openkbd_t k;
    xword_t access = 2, share = 0;
    ASSERT_TRUE(k.open(access, share));
    // A post is a seek followed by a write, since the seek picks the end of the queue that the
    // record joins. A failing ASSERT leaves just this lambda, and the test goes on after it.
    const auto post = [&](ucard_t at, bool fromend, xword_t what) {
        ucard_t pos = 0;
        ASSERT_TRUE(fromend ? k.rseek(at, pos) : k.fseek(at, pos));
        const cinevent_t e = posted(what);
        ucard_t n = cinevent_t::recsize;
        ASSERT_TRUE(k.write(&e, n));
        EXPECT_EQ(n, cinevent_t::recsize);
    };
    post(0, true, 1);
    post(0, true, 2);
    EXPECT_EQ(readwhats(k, 1), (std::vector<xword_t>{1}));
    EXPECT_EQ(k.getconsumed(), 1u);
    post(0, false, 3) ; // one record back from the read point
    post(0, true, 4);
    // With record 1 gone the queue is 2; the head post makes it 3, 2 and the tail post 3, 2, 4.
    EXPECT_EQ(readwhats(k, 5), (std::vector<xword_t>{3, 2, 4})) << "head first, tail last";
    // Posting at place 0 took the count back from 1 to 0, and the three records read since then
    // bring it to 3.
    EXPECT_EQ(k.getconsumed(), 3u);

    ucard_t pos = 0;
    // Three records are consumed and the queue is empty, so four records back from the end would
    // be place -1.
    EXPECT_FALSE(k.rseek(ucard_t(4) * cinevent_t::recsize, pos)) << "before the start of the stream";
    EXPECT_EQ(k.getqueued(), 0u) << "and the queue unchanged";
    // The place asked for gets a blank record too, so places 3, 4 and 5 are filled: 5 + 1 - 3 = 3
    // records.
    EXPECT_TRUE(k.fseek(ucard_t(5) * cinevent_t::recsize, pos));
    EXPECT_EQ(k.getqueued(), 3u) << "blank records up to the place";
    EXPECT_EQ(readwhats(k, 3), (std::vector<xword_t>{0})) << "from the last blank record, which is no event";
    EXPECT_EQ(k.getqueued(), 2u) << "the ones before it stay";
    EXPECT_TRUE(k.close());
}

TEST(KeyboardTerminal, CommitAndResizeDropTheQueue)
{
    fakeprocess_t fake;
    openkbd_t k;
    xword_t access = 2, share = 0;
    ASSERT_TRUE(k.open(access, share));
    EXPECT_FALSE(k.setrecsz(1));
    EXPECT_TRUE(k.setrecsz(80));
    EXPECT_EQ(k.getrecsz(), 80u);
    ucard_t pos = 0;
    ASSERT_TRUE(k.fseek(ucard_t(2) * cinevent_t::recsize, pos));
    EXPECT_EQ(k.getqueued(), 3u);
    EXPECT_TRUE(k.commit());
    ucard_t bytes = 1;
    EXPECT_TRUE(readwhats(k, 2, &bytes).empty());
    EXPECT_EQ(bytes, 0u);

    ASSERT_TRUE(k.fseek(ucard_t(1) * cinevent_t::recsize, pos));
    // A size above 0 leaves the queued records in place, while the size of 0 further down empties
    // both the queue and the device's input.
    EXPECT_TRUE(k.resize(ucard_t(8) * cinevent_t::recsize, false));
    EXPECT_EQ(k.getqueued(), 2u) << "room only";
    fake.device.input = "zz";
    EXPECT_TRUE(k.resize(0, false));
    EXPECT_EQ(k.getqueued(), 0u);
    EXPECT_TRUE(fake.device.input.empty()) << "the input waiting is dropped";
    EXPECT_TRUE(k.close());
}

} // namespace brm
