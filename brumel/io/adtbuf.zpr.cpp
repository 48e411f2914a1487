// adtbuf.zpr: the file compressor over character streams (see adtbuf.zpr.h).
#include "brumel/io/adtbuf.zpr.h"

#include "brumel/io/adtfil.h"

namespace brm {

namespace {

// Opens what is not open yet and closes it again when the work ends,
// whatever the result; a failed close of the output is a failure.
class opened_t {
public:
    // The constructor only stores the references. Opening is left to open(), which can report a
    // failure as a result.
    opened_t(streak_t& in, streak_t& out) : m_in(in), m_out(out) {}
    ~opened_t() { finish(); }
    opened_t(const opened_t&) = delete;
    opened_t& operator=(const opened_t&) = delete;

    bool open()
    {
        if (!m_in.isopened()) {
            if (!m_in.open(acc_read, shr_denyread | shr_denywrite))
                return false;
            // The flags mark only streams opened here, so a stream the caller passed in open stays
            // open. If the output then fails to open, the destructor still closes the input.
            m_closein = true;
        }
        if (!m_out.isopened()) {
            if (!m_out.createopen(acc_write, shr_denyread | shr_denywrite))
                return false;
            m_closeout = true;
        }
        return m_out.clean();
    }
    // Closes what open opened; false when the output's close failed.
    bool finish()
    {
        bool ok = true;
        if (m_closeout)
            ok = m_out.close();
        if (m_closein)
            m_in.close();
        // Clearing both flags makes a second call do nothing, so the destructor can follow an
        // explicit finish().
        m_closein = m_closeout = false;
        return ok;
    }

private:
    streak_t& m_in;
    streak_t& m_out;
    bool m_closein = false;
    bool m_closeout = false;
};

bool writeall(streak_t& out, const buffer_t& b)
{
    // n goes in as the size asked for and comes back as the count written; a short write counts as
    // a failure.
    ucard_t n = b.getsize();
    return out.writeblk(b, n) && n == b.getsize();
}

// The 4-byte length of the next record: 1 read, 0 at the end, -1 for a
// stream that ends inside the field.
int readlength(streak_t& in, xword_t& length)
{
    buffer_t head;
    ucard_t n = 4;
    if (!in.readbuf(head, n) || n == 0)
        return 0;
    // The first read may return only part of the field. With 3 bytes read, one more is requested,
    // and head is cut to its 3 valid bytes before that one is appended.
    if (n < 4) {
        buffer_t rest;
        ucard_t more = 4 - n;
        if (!in.readblk(rest, more))
            return -1;
        head = buffer_t(head, 0, xword_t(n));
        head.append(rest, 0, xword_t(more), true);
    }
    length = system_t::b2xw(head.gethdl(), 4);
    return 1;
}

} // namespace

const zipper_t& zipper_t::sample()
{
    static const zipper_t z;
    return z;
}

// For the default block of 16384 this gives 33792 bytes.
xword_t zipper_t::recordlimit(xword_t blocksize) { return 2 * blocksize + 1024; }

bool zipper_t::zip(streak_t& in, streak_t& out, xword_t blocksize)
{
    opened_t streams(in, out);
    if (!streams.open())
        return false;
    const xword_t size = blocksize == 0 ? defaultblock : blocksize;
    buffer_t block;
    for (;;) {
        // readbuf overwrites n with the count it read, so the full block size must be set again
        // each round.
        ucard_t n = size;
        if (!in.readbuf(block, n) || n == 0)
            break;
        // Only the filled part is packed, because the last block is usually shorter. n is scaled
        // by the record size to get bytes.
        buffer_t packed(block, 0, xword_t(n * in.getrecsz()));
        if (!packed.compress())
            return false;
        word1_t length[4];
        system_t::xw2b(packed.getsize(), length, 4);
        if (!writeall(out, buffer_t(length, 4)) || !writeall(out, packed))
            return false;
    }
    // Finishing here rather than in the destructor lets a failed close of the output turn the
    // result into false.
    return streams.finish();
}

bool zipper_t::unzip(streak_t& in, streak_t& out, xword_t blocksize)
{
    opened_t streams(in, out);
    if (!streams.open())
        return false;
    const xword_t size = blocksize == 0 ? defaultblock : blocksize;
    buffer_t record;
    for (;;) {
        xword_t length = 0;
        const int got = readlength(in, length);
        if (got == 0)
            break;
        // The length is checked before anything of that size is read. The block size must
        // therefore be at least the one used for zipping.
        if (got < 0 || length > recordlimit(size))
            return false;
        if (length == 0) {
            streams.finish();
            BRM_RAISE(err::nodata);
        }
        ucard_t n = length;
        if (!in.readblk(record, n))
            return false;
        buffer_t plain(record, 0, length);
        if (!plain.decompress(size) || !writeall(out, plain))
            return false;
    }
    return streams.finish();
}

bool zipper_t::zip(const file_t& in, const file_t& out, xword_t blocksize)
{
    const diskfs_t infs(in.getpath()), outfs(out.getpath());
    // Both names are checked before either stream exists, so a bad path leaves the output file
    // untouched.
    if (!infs.hasname() || !outfs.hasname())
        return false;
    streak_t src(infs, in, 1, 0), dst(outfs, out, 1, 0);
    return zip(src, dst, blocksize);
}

bool zipper_t::unzip(const file_t& in, const file_t& out, xword_t blocksize)
{
    const diskfs_t infs(in.getpath()), outfs(out.getpath());
    if (!infs.hasname() || !outfs.hasname())
        return false;
    streak_t src(infs, in, 1, 0), dst(outfs, out, 1, 0);
    return unzip(src, dst, blocksize);
}

} // namespace brm
