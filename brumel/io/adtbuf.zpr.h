// adtbuf.zpr: the file compressor, zipper_t. It cuts a byte stream into
// blocks, compresses each with the block compressor (adtbuf.zip) and frames
// it with its length; unzip reverses it. Compressed listings workspaces
// are read with it. The zipped form is a sequence of records with nothing
// before, between or after them:
//
// | offset | size   | field  | meaning                                        |
// |--------|--------|--------|------------------------------------------------|
// | 0      | 4      | length | size of the compressed block, big-endian       |
// | 4      | length | block  | one compressed block of up to block-size bytes |
//
// The end of the stream after a whole record is the end of the data. Every
// block but the last holds exactly block-size input bytes (16384 when given
// as 0) when the input is a file.
#pragma once

#include "brumel/core/adtbuf.h"

namespace brm {

class file_t;
class streak_t;

// The compressor holds nothing of its own: any two compare equal; not
// serializable.
class zipper_t : public buffer_t {
public:
    BRM_SELFDESC(tid_zipper, override)

    static constexpr xword_t defaultblock = 16384;

    zipper_t() = default;
    zipper_t(const zipper_t& other) = default;
    zipper_t& operator=(const zipper_t& other) = default;
    ~zipper_t() override = default;

    static const zipper_t& sample();
    bias_t comparewith(const zipper_t&) const { return bias_t(cmp_eq); }

    // Streams that are not open are opened (in for reading, out created for
    // writing, both denying others) and closed again at the end; out is
    // emptied first. False at the first failed step; what was written
    // before stays.
    bool zip(streak_t& in, streak_t& out, xword_t blocksize);
    // blocksize bounds what each record may expand to (0: 16384), so a
    // hostile length or block cannot claim more memory; a record of length
    // 0 raises 0x80000002 (after the streams opened here are closed).
    bool unzip(streak_t& in, streak_t& out, xword_t blocksize = 0);
    // Over unbuffered byte streams of the two files; false when either path
    // names no file system.
    bool zip(const file_t& in, const file_t& out, xword_t blocksize);
    bool unzip(const file_t& in, const file_t& out, xword_t blocksize = 0);

    // The largest compressed block unzip reads for a block size: room for a
    // block that did not compress.
    static xword_t recordlimit(xword_t blocksize);
};

} // namespace brm
