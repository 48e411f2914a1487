// Tests of address_t: the default address, the examples of parsing and
// printing as one table, the setters that change nothing on failure,
// flags, spaces, order and copies.
#include "brumel/sync/adtadr.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <array>

namespace brm {

namespace {


// A path over the standard words whose first hivelen characters are the hive.
path_t urlpath(const char* s, xword_t hivelen)
{
    return path_t(text(s), hivelen, path_t::getstdsep(), path_t::getstddot(), path_t::getstdcut());
}

// The expected arrays throughout these tests are written by position in this order. Moving a code
// here means moving its column in every one of them.
constexpr std::array<addritem_t, 8> allcodes = {ai_port, ai_path,  ai_query,    ai_hive,
                                                 ai_host, ai_user, ai_password, ai_fragment};

// The items of an address in the order of allcodes; "-" marks an absent one.
std::array<std::string, 8> itemsof(const address_t& a)
{
    // A false answer from retrieve becomes "-", which keeps an absent item apart from one stored
    // as empty text: "//" gives a host of "", "/index.html" a host of "-".
    std::array<std::string, 8> out;
    for (size_t k = 0; k < allcodes.size(); ++k) {
        string_t v;
        out[k] = a.retrieve(allcodes[k], v) ? plain(v) : "-";
    }
    return out;
}

std::string full(const address_t& a, xword_t mask) { return plain(a.getpath(mask).getfulltext()); }

} // namespace

// The flag value 3 is af_anyaddr and af_anyport together. The items are compared with those of
// sample() instead of being spelled out, so this test follows a change of the sample.
TEST(Addresses, DefaultAddressIsTheWildcardWithASystemPort)
{
    const address_t a;
    EXPECT_FALSE(a.hasdata());
    EXPECT_EQ(a.getspace(), as_ipv4);
    EXPECT_EQ(a.getflags(), 3u);
    EXPECT_TRUE(a.getflag(address_t::af_anyaddr));
    EXPECT_TRUE(a.getflag(address_t::af_anyport));
    EXPECT_EQ(full(a, address_t::allitems), "");
    EXPECT_TRUE(a.getpath(address_t::allitems).gethive().isempty());
    EXPECT_EQ(itemsof(a), itemsof(address_t::sample()));
}

// Parsing a path and printing it back: every item stored and the full text
// with all items selected.
TEST(Addresses, ParseAndPrintTable)
{
    // The hive column is "" and not "-" in rows without a hive, because setpath stores the hive
    // even when it is empty. The path column has no leading separator; printing puts it back, so
    // "/a" is stored as "a".
    struct row {
        const char* from;
        xword_t hivelen;
        // port, path, query, hive, host, user, password, fragment
        std::array<std::string, 8> items;
        const char* printed;
        const char* why;
    };
    const row rows[] = {
        {"http://joe:pw@example.com:8080/a/b?x=1#top", 5,
         {"8080", "a/b", "x=1", "http:", "example.com", "joe", "pw", "top"},
         "http://joe:pw@example.com:8080/a/b?x=1#top", "every item; the hive keeps its one colon"},
        {"//host:8080", 0, {"8080", "-", "-", "", "host", "-", "-", "-"}, "//host:8080", "host and port, no path"},
        {"/index.html", 0, {"-", "index.html", "-", "", "-", "-", "-", "-"}, "/index.html", "a path, no host"},
        {"index.html", 0, {"-", "-", "-", "", "-", "-", "-", "-"}, "", "a relative text stores only the hive"},
        {"//h", 0, {"-", "-", "-", "", "h", "-", "-", "-"}, "//h", "host alone"},
        {"//", 0, {"-", "-", "-", "", "", "-", "-", "-"}, "//", "an empty host is stored"},
        {"/", 0, {"-", "", "-", "", "-", "-", "-", "-"}, "/", "an empty path prints as the separator"},
        {"//u@h", 0, {"-", "-", "-", "", "h", "u", "-", "-"}, "//u@h", "user without password"},
        {"//:pw@h", 0, {"-", "-", "-", "", "h", "-", "-", "-"}, "//h", "a password without a user is dropped"},
        {"//h:/p", 0, {"-", "p", "-", "", "h", "-", "-", "-"}, "//h/p", "an empty port is not stored"},
        {"//example.com/users/@me", 0, {"-", "users/@me", "-", "", "example.com", "-", "-", "-"},
         "//example.com/users/@me", "a @ in the path is not user information"},
        {"/a?q", 0, {"-", "a", "q", "", "-", "-", "-", "-"}, "/a?q", "query"},
        {"/a#f", 0, {"-", "a", "-", "", "-", "-", "-", "f"}, "/a#f", "fragment"},
        {"/a#f?x", 0, {"-", "a", "-", "", "-", "-", "-", "f?x"}, "/a#f?x", "a ? after the # is in the fragment"},
        {"/a?q#f?g", 0, {"-", "a", "q", "", "-", "-", "-", "f?g"}, "/a?q#f?g", "query then fragment"},
        {"ftp:rest", 4, {"-", "-", "-", "ftp:", "-", "-", "-", "-"}, "ftp:", "a hive with a relative text"},
    };
    for (const row& r : rows) {
        // Each row needs a fresh address, since setpath keeps items that the new text does not
        // mention and a query from one row would show up in the next. The flags start at 0 to show
        // that setpath leaves them alone.
        address_t a(as_ipv4, 0);
        ASSERT_TRUE(a.setpath(urlpath(r.from, r.hivelen), as_ipv4)) << r.why;
        EXPECT_EQ(itemsof(a), r.items) << r.why;
        EXPECT_EQ(full(a, address_t::allitems), r.printed) << r.why;
        EXPECT_EQ(a.getspace(), as_ipv4) << r.why;
        EXPECT_EQ(a.getflags(), 0u) << r.why;
    }
}

// The address of a service name, a host and a port, printed by mask.
TEST(Addresses, DetailPrintsTheSelectedItems)
{
    // The service name is stored as the bare hive "http", while a parsed hive is stored with its
    // colon as "http:". Both print with exactly one colon.
    const address_t a(text("http"), text("127.0.0.1"), 80, as_ipv4, 0);
    EXPECT_EQ(itemsof(a), (std::array<std::string, 8>{"80", "-", "-", "http", "127.0.0.1", "-", "-", "-"}));
    struct row {
        xword_t mask;
        const char* printed;
    };
    // A mask selects items, but some print only in company: the port needs the host, so ai_port
    // alone gives an empty text. The "//" comes with the host, and so ai_hive alone stops at
    // "http:".
    const row rows[] = {
        {address_t::allitems, "http://127.0.0.1:80"},
        {ai_host | ai_port, "//127.0.0.1:80"},
        {ai_host, "//127.0.0.1"},
        {ai_port, ""},
        {ai_hive, "http:"},
        {ai_hive | ai_host, "http://127.0.0.1"},
    };
    for (const row& r : rows)
        EXPECT_EQ(full(a, r.mask), r.printed) << r.mask;
    // The separator passed in replaces both slashes before the host, while the colon before the
    // port stays. The C++ literal stands for two backslashes.
    EXPECT_EQ(plain(a.getpath(text("\\"), ai_host | ai_port).getfulltext()), "\\\\127.0.0.1:80");

    address_t b;
    ASSERT_TRUE(b.setpath(urlpath("//u:p@h/x?q#f", 0), as_ipv4));
    // The password depends on the user in the same way: ai_host | ai_password prints "//h", with
    // no trace of "p". Path, query and fragment print without a host.
    const row masks[] = {
        {ai_host, "//h"},
        {ai_host | ai_user, "//u@h"},
        {ai_host | ai_user | ai_password, "//u:p@h"},
        {ai_host | ai_password, "//h"},
        {ai_path | ai_fragment, "/x#f"},
        {ai_query, "?q"},
    };
    for (const row& r : masks)
        EXPECT_EQ(full(b, r.mask), r.printed) << r.mask;
}

TEST(Addresses, PortIsSignedDecimalText)
{
    // The port word is turned into text as a signed 32-bit number. 0x7FFFFFFF is the largest that
    // stays positive, and 0xFFFFFFFF comes out as "-1". A port of 0 is stored as "0" and so
    // differs from an absent port.
    const struct {
        xword_t port;
        const char* text;
    } rows[] = {{0, "0"}, {8080, "8080"}, {0x7FFFFFFF, "2147483647"}, {0xFFFFFFFF, "-1"}};
    for (const auto& r : rows) {
        const address_t a(text("s"), text("h"), r.port, as_ipv6, 5);
        string_t port;
        ASSERT_TRUE(a.retrieve(ai_port, port));
        EXPECT_EQ(plain(port), r.text);
        EXPECT_EQ(a.getspace(), as_ipv6);
        EXPECT_EQ(a.getflags(), 5u);
    }
}

TEST(Addresses, FailedSettersChangeNothing)
{
    // The values are chosen so that a partial change would show: the refused text has another
    // host, another port and a path, and the call names another space than the one held.
    address_t a(text("http"), text("h"), 1, as_ipv4, 4);
    const auto before = itemsof(a);
    EXPECT_FALSE(a.setpath(urlpath("//other:2/p", 0), as_ipv6));
    EXPECT_EQ(itemsof(a), before);
    EXPECT_EQ(a.getspace(), as_ipv4);
    EXPECT_EQ(a.getflags(), 4u);

    // A constructor whose text does not parse leaves no items.
    const address_t p(urlpath("//h:1/p", 0), as_ipv6, 9);
    EXPECT_FALSE(p.hasdata());
    EXPECT_EQ(p.getspace(), as_ipv6);
    EXPECT_EQ(p.getflags(), 9u);
    // The same text parses under as_ipv4, which shows that the space, not the text, made the
    // address above come out without items.
    const address_t q(urlpath("//h:1/p", 0), as_ipv4, 9);
    EXPECT_EQ(itemsof(q), (std::array<std::string, 8>{"1", "p", "-", "", "h", "-", "-", "-"}));
}

TEST(Addresses, SetpathKeepsItemsTheTextDoesNotMentionAndSetdetailReplacesAll)
{
    // The second text names a host and a path, so "old" gives way to "new" while "q" and "frag"
    // survive from the first. A caller who wants only the new text must start from an address
    // without items.
    address_t a;
    ASSERT_TRUE(a.setpath(urlpath("/old?q#frag", 0), as_ipv4));
    ASSERT_TRUE(a.setpath(urlpath("//h/new", 0), as_ipv4));
    EXPECT_EQ(itemsof(a), (std::array<std::string, 8>{"-", "new", "q", "", "h", "-", "-", "frag"}));

    // In contrast to setpath, nothing survives here: path, query and fragment are gone, and space
    // and flags are replaced along with the items.
    ASSERT_TRUE(a.setdetail(text("svc"), text("host"), 7, as_ipv6, 8));
    EXPECT_EQ(itemsof(a), (std::array<std::string, 8>{"7", "-", "-", "svc", "host", "-", "-", "-"}));
    EXPECT_EQ(a.getspace(), as_ipv6);
    EXPECT_EQ(a.getflags(), 8u);
}

TEST(Addresses, ItemsFlagsAndSpace)
{
    address_t a;
    // A failed retrieve leaves its output as it was, so the text put in beforehand must come back
    // unchanged.
    string_t v = text("untouched");
    EXPECT_FALSE(a.retrieve(ai_host, v));
    EXPECT_EQ(plain(v), "untouched");
    // The second update of the same code replaces the first value instead of adding an entry,
    // which the key count of 1 confirms.
    ASSERT_TRUE(a.update(ai_host, text("one")));
    ASSERT_TRUE(a.update(ai_host, text("two")));
    ASSERT_TRUE(a.retrieve(ai_host, v));
    EXPECT_EQ(plain(v), "two");
    EXPECT_EQ(a.getkeycount(), 1u);

    // The default flags 3 gain the bits 4 and 8 to make 15; clearing 1 and 8 then leaves 6.
    a.setflag(address_t::af_reuseaddr | address_t::af_reuseport, true);
    EXPECT_EQ(a.getflags(), 15u);
    a.setflag(address_t::af_anyaddr | address_t::af_reuseport, false);
    EXPECT_EQ(a.getflags(), 6u);
    EXPECT_FALSE(a.getflag(address_t::af_anyaddr));
    // Asked about several bits, getflag is true when at least one is set: the flags 6 hold
    // af_anyport but not af_anyaddr.
    EXPECT_TRUE(a.getflag(address_t::af_anyaddr | address_t::af_anyport));

    // Only the items go; the flags keep the value 6 from the steps above.
    a.reset();
    EXPECT_FALSE(a.retrieve(ai_host, v));
    EXPECT_EQ(a.getflags(), 6u);
    a.setspace(as_ipv6);
    EXPECT_TRUE(a.hasspace(as_ipv6));
    std::string stem;
    // The check fails because the space was just set to as_ipv6. codeof answers 0 for the checks
    // below that pass.
    EXPECT_EQ(codeof([&] { a.chkhasspace(as_ipv4); }, &stem), 0x8000000Eu);
    EXPECT_EQ(stem, "adtadr");
    EXPECT_EQ(codeof([&] { a.chkhasspace(as_ipv6); }), 0u);
    EXPECT_EQ(codeof([&] { a.chkislegal(); }), 0u);
}

TEST(Addresses, OrderBySpaceThenPrintedPath)
{
    // Service name and port are the same in the first three, so the printed texts differ only in
    // the host, and "a" against "b" decides within one space.
    const address_t v4b(text("s"), text("b"), 1, as_ipv4, 0);
    const address_t v4a(text("s"), text("a"), 1, as_ipv4, 0);
    const address_t v6a(text("s"), text("a"), 1, as_ipv6, 0);
    const address_t local(text("z"), text("z"), 9, as_local, 0);
    EXPECT_TRUE(v4a.comparewith(v4b).lt());
    EXPECT_TRUE(v4b.comparewith(v4a).gt());
    EXPECT_TRUE(v4b.comparewith(v6a).lt()) << "the space decides before the text";
    // The text of local would sort last, yet it comes first, so as_local is ordered before
    // as_ipv4.
    EXPECT_TRUE(local.comparewith(v4a).lt());
    EXPECT_TRUE(v4a == address_t(v4a));
    EXPECT_TRUE(v4a != v4b);
    // Flags take no part in the order.
    const address_t flagged(text("s"), text("a"), 1, as_ipv4, 15);
    EXPECT_TRUE(flagged == v4a);
    EXPECT_TRUE(address_t::compare(v4a, v4b).nd());
}

TEST(Addresses, CopiesAreIndependent)
{
    // Space and flags differ from the defaults, so that c, which starts as a default address, must
    // receive them by assignment. The update of a comes after both copies; shared items would show
    // "changed" in b or c.
    address_t a(text("s"), text("h"), 1, as_ipv6, 12);
    address_t b(a);
    address_t c;
    c = a;
    ASSERT_TRUE(a.update(ai_host, text("changed")));
    for (const address_t* x : {&b, &c}) {
        string_t host;
        ASSERT_TRUE(x->retrieve(ai_host, host));
        EXPECT_EQ(plain(host), "h");
        EXPECT_EQ(x->getspace(), as_ipv6);
        EXPECT_EQ(x->getflags(), 12u);
    }
    // The reference names c itself, so both sides of the assignment are one object. An assignment
    // that cleared its target before copying would lose the items here.
    const address_t& same = c;
    c = same;
    EXPECT_EQ(itemsof(c), itemsof(b)) << "assignment to itself changes nothing";
}

} // namespace brm
