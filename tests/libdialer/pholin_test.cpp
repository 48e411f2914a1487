// Tests of the phone line controller that need no modem: its registration
// with the type registry, its state after construction and the relay masks.
#include "libdialer/pholin.h"

#include <gtest/gtest.h>

#include <string>

namespace dialer {
namespace {

// Each character goes through its ordinal into one char, so this suits only plain text such as the
// type and device names compared here.
std::string narrow(const string_t& s)
{
    std::string out;
    for (xword_t i = 0; i < s.getlength(); ++i)
        out += char(s.getord(i));
    return out;
}

TEST(PhoneLineRegistration, BothDescriptorsAreRegisteredWithTheirTraits)
{
    struct row {
        brm::typeid_t id;
        brm::typeid_t base;
        bool comparable;
    };
    const row rows[] = {
        {brm::tid_pholin, brm::tid_lineapp, true},
        {brm::tid_pholin_p, brm::tid_ref, false},
    };
    for (const row& r : rows) {
        // An unregistered id ends the test here, before the lookup that relies on it.
        ASSERT_TRUE(brm::curator_t::isvalid(r.id)) << r.id;
        const brm::curator_t& d = brm::curator_t::lookup(r.id);
        EXPECT_EQ(narrow(d.gettypename()), "ST") << r.id;
        EXPECT_EQ(d.getbt(0), r.base) << r.id;
        EXPECT_EQ(d.comparable(), r.comparable) << r.id;
        EXPECT_FALSE(d.serializable()) << r.id;
        EXPECT_FALSE(d.memsetable()) << r.id;
    }
    // The handle's id stands a fixed 256 above the value's id.
    EXPECT_EQ(brm::tid_pholin_p, brm::tid_pholin + 256);
}

TEST(PhoneLineController, StartsWithoutDeviceAndRefusesEveryOperation)
{
    pholin_t lin;
    const vesklca_t& s = lin.getstate();
    EXPECT_TRUE(s.usearea);
    EXPECT_EQ(s.hoverelay, 7u);
    EXPECT_EQ(s.ttydevno, pholin_t::nodevice);
    EXPECT_FALSE(s.nolongd);
    EXPECT_FALSE(s.nolocal);
    EXPECT_EQ(lin.getcallid(), pholin_t::nocall);
    EXPECT_EQ(narrow(lin.getdevname()), "NO LINE");
    EXPECT_FALSE(lin.hassupdev());
    EXPECT_FALSE(lin.isready());
    EXPECT_FALSE(lin.perform(brm::lop_dropcall)) << "not scanned";
    string_t number = brm::string_t(brm::strhdl_t("5551234", 1, 7));
    EXPECT_FALSE(lin.sendbcast(true, number, brm::variant_t()));
    // Powering down succeeds even without a device and may be repeated, so callers need not track
    // whether it was done.
    EXPECT_TRUE(lin.powerdown());
    EXPECT_TRUE(lin.powerdown()) << "twice";

    // A bare record starts with usearea false and both numbers 0, while the controller reports
    // true, 7 and nodevice. The controller must therefore set these itself and not lean on the
    // record's defaults.
    const vesklca_t record;
    EXPECT_FALSE(record.usearea) << "the record's own defaults";
    EXPECT_EQ(record.ttydevno, 0u);
    EXPECT_EQ(record.hoverelay, 0u);
}

TEST(PhoneLineController, RelayMasksByIndex)
{
    const xword_t masks[] = {0x100,   0x400080, 0x8000,   0x400180, 0x40100, 0x400880, 0x10100, 0x400A80, 0x80100,
                             0x401080, 0x401280, 0x20100, 0x400C80, 0x401480, 0x100100, 0x402080, 0x602080};
    // The table has 17 masks, so the valid indexes run from 0 to 16.
    for (xword_t i = 0; i < std::size(masks); ++i)
        EXPECT_EQ(pholin_t::getrelaymask(i), masks[i]) << i;
    // Index 17 is the first past the table and 0xFFFFFFFF the far end. Both must give 0, so an
    // index out of range selects no relay bits.
    for (xword_t i : {17u, 18u, 0xFFFFFFFFu})
        EXPECT_EQ(pholin_t::getrelaymask(i), 0u) << i;
}

} // namespace
} // namespace dialer
