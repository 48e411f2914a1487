// Tests of commands (sets, texts, items) and of the display's standard
// resources, key gestures and colour mapping.
#include "brumel/cui/cuicon.h"

#include "support/common.h"
#include "support/recview.h"

#include <gtest/gtest.h>

namespace brm {

namespace {


// Each byte becomes two upper-case digits with one space between bytes and none at the ends, so
// bytes 5B 5D give "5B 5D" and an empty string gives "". Both nibbles are masked after the shift,
// which keeps the index within the 16 digits even if the element type is signed.
std::string hexof(const string_t& s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (xword_t i = 0; i < s.getlength(); ++i) {
        if (i)
            out += ' ';
        out += digits[(s[i] >> 4) & 0xF];
        out += digits[s[i] & 0xF];
    }
    return out;
}

// Sets just the scan code and the modifiers, the two inputs the gesture table varies; the other
// fields stay as the constructor of cinkey_t leaves them.
cinkey_t key(xword_t scan, xword_t mods)
{
    cinkey_t k;
    k.keycode = scan;
    k.modifiers = mods;
    return k;
}

} // namespace

TEST(CuiCommands, SetsAndTheirUniverse)
{
    cmdset_t s;
    EXPECT_TRUE(s.isempty());
    EXPECT_EQ(s.getminval(), 0u);
    EXPECT_EQ(s.getmaxval(), 31u);
    // A command outside the universe is dropped without an error, and the universe does not grow
    // to take it in.
    s.enablecmd(32);
    EXPECT_TRUE(s.isempty()) << "32 lies outside the default universe";
    EXPECT_FALSE(s.hascmd(32));
    // Two rules meet here: the ends may come in either order, and the range is cut to the
    // universe. 40 and 5 therefore enable 5 to 31, and the loop runs on to 39 to show that nothing
    // above 31 got in.
    s.enablecmds(40, 5);
    for (xword_t c = 0; c < 40; ++c)
        EXPECT_EQ(s.hascmd(c), c >= 5 && c <= 31) << c;
    // Reversed ends again, this time for disabling: 7 lies between 6 and 8 and goes, while 9 lies
    // just outside and stays.
    s.disablecmds(8, 6);
    EXPECT_FALSE(s.hascmd(7));
    EXPECT_TRUE(s.hascmd(9));
    // The third argument starts the set with its whole universe enabled, which is why 35 is
    // present without any enabling call.
    const cmdset_t wide(63, 0, true);
    EXPECT_EQ(wide.getmaxval(), 63u) << "ends given in the wrong order";
    EXPECT_TRUE(wide.hascmd(35));
    cmdset_t narrow;
    // Adding a set keeps the universe of the left side. Of the 64 commands in wide, narrow takes 0
    // to 31 and drops the rest.
    narrow += wide;
    EXPECT_TRUE(narrow.hascmd(31));
    EXPECT_FALSE(narrow.hascmd(32)) << "only what lies in this universe";
}

TEST(CuiCommands, TextsAndItems)
{
    // The length leaves out every marker character, paired or not: "~C~ancel" has 8 characters, 2
    // of them markers, which gives 6, and "~~~" gives 0.
    struct {
        const char* text;
        xword_t len;
    } lens[] = {{"~C~ancel", 6}, {"", 0}, {"Plain", 5}, {"~~~", 0}};
    for (const auto& l : lens)
        EXPECT_EQ(cmdtext_t(text(l.text), 0, 1).getcmdlen('~'), l.len) << l.text;

    // A default text counts as a divider, and giving it a command is enough to end that, even
    // while its text is still empty.
    cmdtext_t t;
    EXPECT_TRUE(t.isdivider());
    t.setcmd(4);
    EXPECT_FALSE(t.isdivider());
    // A key symbol packs two values into 64 bits: the scan code 0x15 in the low half and a 1 in
    // the high half. getkey() must unpack it, with the high half coming back as key flags 4 and no
    // character.
    const ucard_t alty = (ucard_t(1) << 32) | 0x15;
    t.setkeysym(alty);
    EXPECT_EQ(t.getkeysym(), alty);
    EXPECT_EQ(t.getkey().keyflags, 4u);
    EXPECT_EQ(t.getkey().ch, 0u);

    // Both items are built from the same base, so text, key symbol and command are equal, and the
    // hint and the help context are all that can tell them apart.
    const cmdtext_t base(text("~S~ave"), alty, 9);
    const cmditem_t a(base, text("one hint"));
    cmditem_t b(base, text("another"));
    b.sethelpctx(12);
    EXPECT_TRUE(a == b) << "hint and help context take no part";
    EXPECT_TRUE(a.hashint());
    // The key symbol that came with base does not count as an accelerator.
    EXPECT_FALSE(a.hasaccel());
    // The two pairs separate the sort keys. With commands 3 and 4 the order is "less" although "b"
    // sorts after "a"; with 3 on both sides the text decides and the order turns round.
    EXPECT_TRUE(cmdtext_t(text("b"), 0, 3).comparewith(cmdtext_t(text("a"), 0, 4)).getcmp() == cmp_lt)
        << "the command first";
    EXPECT_TRUE(cmdtext_t(text("b"), 0, 3).comparewith(cmdtext_t(text("a"), 0, 3)).getcmp() == cmp_gt)
        << "then the text";
}

TEST(CuiCommands, NotCarriedInSerializedForm)
{
    // The buffer starts with known bytes so that the last check can show that a refused call
    // neither adds to it nor takes from it.
    const bytes_t before = hex("01 02");
    packetbuf_t pb = bigbuf(before);
    EXPECT_FALSE(cmdset_t(0, 63, true).serialize(pb, true));
    EXPECT_FALSE(cmdtext_t(text("x"), 0, 2).serialize(pb, true));
    EXPECT_FALSE(cmditem_t().serialize(pb, false));
    // The same refusal has to hold when the set is reached through its registered type id instead
    // of a direct call.
    EXPECT_FALSE(curator_t::lookup(tid_cmdset).serialize(pb, rvalue_t(cmdset_t()), true));
    EXPECT_EQ(bytesof(pb), before);
}

TEST(CuiResources, GlyphsButtonsAndCells)
{
    display_t d;
    // Row r - 1 belongs to text resource r. The strings are compared as hex because they hold
    // control bytes, and row 5 even holds a 00, at which a plain C string would end.
    const char* glyphs[] = {
        "5B 7E 18 7E 5D",
        "5B 7E FE 7E 5D",
        "5B 7E 12 7E 5D",
        "7E C4 D9 7E",
        "06 0A 0C 05 00 05 03 0A 09 16 1A 1C 15 00 15 13 1A 19",
        "20 20 20 C0 20 B3 DA C3 20 D9 C4 C1 BF B4 C2 C5 20 20 20 C8 20 BA C9 C7 20 BC CD CF BB B6 D1 20",
        "20 DA C4 BF 20 20 C0 C4 D9 20 20 B3 20 B3 20 20 C3 C4 B4 20",
        "5B 5D",
        "DC DB DF",
        "AF AE 1A 1B 20 20",
        "1E 1F B1 FE B2",
        "11 10 B1 FE B2",
        "11 10",
        "20 B3 C3 C0 C4 2B 2D 04",
        "20 5B 58 5D 20",
        "20 5B 58 5D 20",
        "20 5B 20 5D 20",
        "20 5B 20 5D 20",
        "20 28 07 29 20",
        "20 28 07 29 20",
        "20 28 20 29 20",
        "20 28 20 29 20",
    };
    // The bound has to match the number of rows in the table. A new text resource needs a row
    // here, a higher bound, and a new first invalid number in place of 23 below.
    for (xword_t r = 1; r <= 22; ++r) {
        string_t s;
        ASSERT_TRUE(d.mapres(r, s)) << r;
        EXPECT_EQ(hexof(s), glyphs[r - 1]) << "text resource " << r;
    }
    // The valid numbers start at 1, so 0 fails just as 23 does. A failed lookup must leave the
    // caller's string as it was.
    string_t untouched = text("keep");
    EXPECT_FALSE(d.mapres(23, untouched));
    EXPECT_FALSE(d.mapres(0, untouched));
    EXPECT_EQ(plain(untouched), "keep");

    // Rows follow the resource numbers and the commands run on without a gap from 28 to 34:
    // resource 2 is "~Y~es" with scan code 0x15 and command 29.
    struct {
        const char* text;
        xword_t scan;
        xword_t cmd;
    } buttons[] = {{"~N~o", 0x31, 28},    {"~Y~es", 0x15, 29},    {"~O~K", 0x18, 30},     {"~R~etry", 0x13, 31},
                   {"~A~bort", 0x1E, 32}, {"~I~gnore", 0x17, 33}, {"~C~ancel", 0x2E, 34}};
    for (xword_t r = 1; r <= 7; ++r) {
        cmdtext_t t;
        ASSERT_TRUE(d.mapres(dlgres_t(r), t)) << r;
        EXPECT_EQ(plain(t), buttons[r - 1].text);
        EXPECT_EQ(t.getkeysym(), (ucard_t(1) << 32) | buttons[r - 1].scan) << r;
        EXPECT_EQ(t.getcmd(), buttons[r - 1].cmd) << r;
    }
    // Starts with command 5, which no button uses, so a lookup that failed but still wrote its
    // output would show.
    cmdtext_t none(text("keep"), 0, 5);
    EXPECT_FALSE(d.mapres(dlgres_t(0), none));
    EXPECT_FALSE(d.mapres(dlgres_t(8), none));
    EXPECT_EQ(none.getcmd(), 5u);

    struct {
        xword_t ch, fg, bg;
    } cells[] = {{'~', 1, 10}, {' ', 7, 0}, {0x10, 0, 7}};
    for (xword_t r = 1; r <= 3; ++r) {
        coutcell_t c;
        ASSERT_TRUE(d.mapres(cellres_t(r), c)) << r;
        EXPECT_EQ(c.getch(), cells[r - 1].ch) << r;
        EXPECT_EQ(c.getfg().getmask(), cells[r - 1].fg) << r;
        EXPECT_EQ(c.getbg().getmask(), cells[r - 1].bg) << r;
    }
    coutcell_t c;
    EXPECT_FALSE(d.mapres(cellres_t(4), c));
    EXPECT_EQ(d.getcmdlen(cmdtext_t(text("~C~ancel"), 0, 34)), 6u) << "with the marker of cell resource 1";
}

TEST(CuiResources, GesturesOfEveryMode)
{
    display_t d;
    // The high byte E0 is the prefix of the extended keys, which keeps these apart from the
    // numeric keypad keys that share the low byte.
    constexpr xword_t left = 0xE04B, right = 0xE04D, up = 0xE048, down = 0xE050, home = 0xE047, end = 0xE04F,
                      pgup = 0xE049, pgdn = 0xE051;
    struct {
        xword_t mode, scan, mods;
        // 0 means that the mode has no gesture for the key. The same key may mean something else
        // in each mode: up gives 0x83 in mode 1, 0x10000 in mode 4 and 0x800000 in mode 5.
        gesture_t want;
    } cases[] = {
        {0, 0x01, 0, 2},         {0, 0x1C, 0, 3},          {0, 0x39, 0, 1},          {0, 0x1C, 4, 0},
        {1, left, 0, 0x81},      {1, right, 0, 0x82},      {1, up, 0, 0x83},         {1, down, 0, 0x84},
        {1, home, 0, 0x85},      {1, end, 0, 0x86},        {1, pgup, 0, 0x87},       {1, pgdn, 0, 0x88},
        {1, left, 16, 0},        {2, left, 16, 0x200},     {2, right, 32, 0x300},    {2, up, 16, 0x400},
        {2, down, 32, 0x500},    {2, home, 16, 0x600},     {2, end, 16, 0x700},      {2, pgup, 32, 0x800},
        {2, pgdn, 16, 0x900},    {2, left, 48, 0},         {3, 0x3F, 0, 0x8200},     {3, 0x08, 2, 0x8100},
        {3, 0x0B, 1, 0x8100},    {3, 0x02, 2, 0x8100},     {3, 0x3E, 1, 0x8000},     {3, 0x3E, 2, 0x8000},
        {3, 0x3F, 4, 0x8400},    {3, 0x3F, 8, 0x8400},     {3, 0x0F, 0, 0x8500},     {3, 0x0F, 16, 0x8600},
        {3, 0x0F, 32, 0x8600},   {3, 0x08, 3, 0},          {4, up, 0, 0x10000},      {4, down, 0, 0x20000},
        {4, left, 0, 0x30000},   {4, right, 0, 0x40000},   {4, home, 0, 0x50000},    {4, end, 0, 0x60000},
        {4, 0x1C, 0, 0x70000},   {4, 0x01, 0, 0x80000},    {4, 0xE05D, 16, 0x90000}, {4, 0xE05D, 0, 0},
        {5, up, 0, 0x800000},    {5, down, 0, 0x810000},   {5, left, 0, 0x820000},   {5, right, 0, 0x830000},
        {5, home, 0, 0x840000},  {5, end, 0, 0x850000},    {5, pgup, 0, 0x860000},   {5, pgdn, 0, 0x870000},
        {5, left, 4, 0x880000},  {5, right, 8, 0x890000},  {6, 0x0E, 0, 0x1000},     {6, 0xE053, 0, 0x1100},
        {6, 0xE052, 0, 0x1200},  {6, 0x1C, 0, 3},          {6, 0x01, 0, 2},          {6, 0x0F, 0, 0x1300},
        {6, 0x2D, 4, 0x1400},    {6, 0x2E, 8, 0x1500},     {6, 0x2F, 4, 0x1600},     {6, 0x2C, 8, 0x1700},
        {7, 0x1C, 0, 0},         {0, 0x1C, 0x80, 3},       {0, 0x1C, 0x40, 3},       {1, left, 16 | 0x80, 0},
        {2, left, 16 | 0x100, 0x200},
    };
    // The message switches to hex after the mode, so modifiers 16 are printed as 10.
    for (const auto& c : cases)
        EXPECT_EQ(d.gesture(gestmode_t(c.mode), key(c.scan, c.mods)), c.want)
            << "mode " << c.mode << " scan " << std::hex << c.scan << " modifiers " << c.mods;
}

TEST(CuiResources, ColoursThroughPalettes)
{
    display_t d;
    // The low four bits give the foreground and the high four the background, and the colour bits
    // change places on the way: 1 becomes 2, 2 becomes 4, 4 becomes 1, and 8 stays. So 0xE = 8 + 4
    // + 2 turns into 8 + 1 + 4 = 0x0D.
    const rgbpair_t p = d.mapcolor(0x1E, 0x1E);
    EXPECT_EQ(p.getfg().getmask(), 0x0Du) << "bright yellow";
    EXPECT_EQ(p.getbg().getmask(), 2u) << "blue";
    EXPECT_EQ(display_t::maptvcolor(0xF4).getmask(), 1u) << "only the low four bits";

    registerrecview();
    recview_t root(rect_t(0, 0, 20, 5), "root");
    recview_t mid(rect_t(0, 0, 10, 5), "mid");
    recview_t leaf(rect_t(0, 0, 5, 5), "leaf");
    // An index picks the byte at that position, so byte 0 is a filler and index 1 of the leaf
    // gives 3. The lengths are passed explicitly because each string starts with a zero byte and
    // would otherwise come out empty.
    leaf.palette = std::string("\x00\x03\x04\x05", 4);
    mid.palette = std::string("\x00\x00\x00\x01\x02\x07", 6);
    root.palette = std::string("\x00\x1E\x2A\x00\x00\x00\x00\x47", 8);
    // Parents go in first, since each later call needs the position of the view above. The chain
    // from leaf to mid to root is the path a colour index climbs.
    const pos_t r = d.addasroot(held(root));
    const pos_t m = d.addtopmost(held(mid), r);
    const pos_t l = d.addtopmost(held(leaf), m);
    struct {
        xword_t a, b;
        xword_t fg, bg;
        const char* why;
    } cases[] = {
        {1, 1, 0x0D, 2, "1 -> 3 -> 1 -> 0x1E for both"},
        {1, 2, 0x0C, 2, "a: 1 -> 0x1E gives the background, b: 2 -> 4 -> 2 -> 0x2A the foreground"},
        {3, 3, 0x07, 1, "3 -> 5 -> 7 -> 0x47"},
        {9, 9, 0, 0, "an index past a palette gives 0"},
    };
    for (const auto& c : cases) {
        const rgbpair_t q = d.mapcolor(l, c.a, c.b);
        EXPECT_EQ(q.getfg().getmask(), c.fg) << c.why;
        EXPECT_EQ(q.getbg().getmask(), c.bg) << c.why;
    }
    // A cell takes a single index for both halves: 1 ends at 0x1E, hence foreground 0x0D as in the
    // first case.
    const coutcell_t cell = d.getcell(l, 1, 'z');
    EXPECT_EQ(cell.getch(), xword_t('z'));
    EXPECT_EQ(cell.getfg().getmask(), 0x0Du);
    // The three views are declared after d and so are destroyed before it; the display is emptied
    // while they still exist.
    d.removeall();
}

} // namespace brm
