// Tests of the drive description: its order and its byte form, golden and
// cut short.
#include "brumel/io/adtdsk.h"
#include "brumel/core/adtpkt.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <vector>

namespace brm {

namespace {


// The texts come in the order model, firmware, serial, which is also the order of the byte form.
// The comparison looks at the serial before the firmware, so the last two arguments are easily
// mixed up when a row is added.
driveinfo_t info(xword_t controller, xword_t drive, const char* model, const char* firmware, const char* serial)
{
    return driveinfo_t(controller, drive, text(model), text(firmware), text(serial));
}

} // namespace

TEST(DriveInfo, OrderByIdsThenModelSerialAndFirmware)
{
    struct row {
        driveinfo_t a, b;
        cmp_t expected;
        const char* why;
    };
    // In the first four rows every field after the deciding one points the other way, so a
    // comparison that looked at them too early would give the opposite answer. In the second row
    // 0x80000000 as a signed number would be below 1, so cmp_gt holds only for an unsigned
    // comparison.
    const row rows[] = {
        {info(1, 9, "z", "z", "z"), info(2, 0, "a", "a", "a"), cmp_lt, "the controller decides first"},
        {info(1, 0x80000000u, "a", "a", "a"), info(1, 1, "z", "z", "z"), cmp_gt, "then the drive, unsigned"},
        {info(1, 1, "a", "z", "z"), info(1, 1, "b", "a", "a"), cmp_lt, "then the model"},
        {info(1, 1, "m", "a", "y"), info(1, 1, "m", "z", "x"), cmp_gt, "then the serial, before the firmware"},
        {info(1, 1, "m", "b", "s"), info(1, 1, "m", "a", "s"), cmp_gt, "then the firmware"},
        {info(1, 1, "m", "f", "s"), info(1, 1, "m", "f", "s"), cmp_eq, "equal"},
    };
    for (const row& r : rows)
        EXPECT_EQ(driveinfo_t::compare(r.a, r.b), bias_t(r.expected)) << r.why;
    const driveinfo_t same = info(3, 4, "m", "f", "s");
    EXPECT_EQ(same.comparewith(same), bias_t(cmp_eq));
}

TEST(DriveInfo, ByteFormIsExactAndSurvivesCuts)
{
    // A text that is not empty is a width word, a length word and the characters; an empty one is
    // a single zero word with no length. That makes 4 + 4 + 10 + 9 + 4 = 31 bytes.
    const std::vector<word1_t> form{
        0x00, 0x00, 0x00, 0x02,                                     // controller
        0x00, 0x00, 0x00, 0x05,                                     // drive
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x4D, 0x31, // model: width 1, length 2, "M1"
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x46,       // firmware "F"
        0x00, 0x00, 0x00, 0x00,                                     // serial: empty
    };
    const driveinfo_t d = info(2, 5, "M1", "F", "");
    packetbuf_t buf(bo_big);
    ASSERT_TRUE(d.serialize(buf, true));
    EXPECT_EQ(bytesof(buf), form);
    EXPECT_FALSE(d.serialize(buf, false)) << "nothing but appending";
    EXPECT_EQ(bytesof(buf), form) << "and nothing written";

    driveinfo_t back;
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(buf, pos));
    EXPECT_EQ(pos, form.size());
    EXPECT_EQ(back.getcontroller(), 2u);
    EXPECT_EQ(back.getdrive(), 5u);
    EXPECT_EQ(back.getmodel(), text("M1"));
    EXPECT_EQ(back.getfirmware(), text("F"));
    EXPECT_TRUE(back.getserial().isempty());
    // Each proper prefix from 0 to 30 bytes must fail. The last four cuts lose only part of the
    // zero word of the empty serial, which still has to be read.
    for (size_t n = 0; n < form.size(); ++n) {
        packetbuf_t cut(form.data(), xword_t(n));
        // The words in form have their high byte first, so the order must be set before reading;
        // this constructor call is given none.
        cut.setorder(bo_big);
        driveinfo_t part = info(9, 9, "old", "old", "old");
        xword_t at = 0;
        EXPECT_FALSE(part.deserialize(cut, at)) << "cut at " << n;
    }
    driveinfo_t part = info(9, 9, "old", "old", "old");
    // Ten bytes hold both ids and half of the model's width word, so reading stops inside the
    // model.
    packetbuf_t cut(form.data(), 10);
    cut.setorder(bo_big);
    pos = 0;
    EXPECT_FALSE(part.deserialize(cut, pos));
    EXPECT_EQ(part.getcontroller(), 2u) << "the parts read before the cut stay";
    EXPECT_EQ(part.getdrive(), 5u);
    EXPECT_EQ(part.getmodel(), text("old"));
}

} // namespace brm
