// Tests of the sectioned configuration: sections, entries and notes, the
// item operations, the text reader and writer line by line (the worked
// example byte for byte, malformed text, text that cannot be written),
// loading and saving files and streams (a save cut short at every byte
// leaves the old file) and the byte form.
#include "brumel/io/adtcfg.h"
#include "brumel/io/adtfil.h"
#include "brumel/core/adtpkt.h"
#include "brumel/text/adtsid.h"
#include "support/common.h"
#include "support/diskfile.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace brm {
namespace {


// The reader and writer fed and drained line by line, as a stream would.
class cfgprobe_t : public config_t {
public:
    cfgprobe_t() = default;
    explicit cfgprobe_t(const config_t& c) : config_t(c) {}

    // Lines up to and including each line feed; false where the reader
    // stopped.
    bool load(const std::string& all)
    {
        // The context carries the reader's place, such as the section or entry it is in, from line
        // to line. It is local, so a later load starts outside any section while the configuration
        // itself keeps what it holds.
        loadctx_t ctx;
        size_t from = 0;
        while (from < all.size()) {
            const size_t lf = all.find('\n', from);
            // For the three characters a, line feed, b the pieces end at 2 and at 3, as the last
            // line may lack its line feed. Empty input skips the loop and counts as loaded.
            const size_t end = lf == std::string::npos ? all.size() : lf + 1;
            if (!loadline(ctx, text(all.substr(from, end - from))))
                return false;
            from = end;
        }
        return true;
    }

    bool save(std::string& out) const
    {
        out.clear();
        return writeto([&](const string_t& piece) {
            // Pieces must have at most one byte per character before plain turns them into bytes.
            // An EXPECT is used since the ASSERT macros return void and cannot stand in a lambda
            // that returns bool.
            EXPECT_EQ(piece.getwidth() <= 1, true);
            out += plain(piece);
            return true;
        });
    }

    // A failed save is recorded as a test failure here, but the text gathered so far is still
    // returned, so tests that expect the failure call save instead.
    std::string saved() const
    {
        std::string out;
        EXPECT_TRUE(save(out));
        return out;
    }

    static const string_t& token(xword_t i) { return cfgtokens(i); }
};

// The cast is unchecked, so the list must hold strings. An empty list has a nil head and gives an
// empty vector.
std::vector<std::string> listed(const dlist_t& l)
{
    std::vector<std::string> out;
    for (pos_t p = l.gethead(); p.isnotnil(); p = l.peepnext(p, true))
        out.push_back(plain(*static_cast<const string_t*>(l.getelt(p, 0).getdata())));
    return out;
}

std::vector<std::string> sections(const config_t& c)
{
    dlist_t l;
    c.listsections(l);
    return listed(l);
}

// The result of listentries is dropped, so a missing section reads the same here as one without
// entries.
std::vector<std::string> entries(const config_t& c, const char* section)
{
    dlist_t l;
    c.listentries(text(section), l);
    return listed(l);
}

// The marker keeps a missing entry apart from one whose text is empty, which gives an empty
// string.
std::string entry(const config_t& c, const char* section, const char* name)
{
    string_t s;
    return c.fetchentry(text(section), text(name), s) ? plain(s) : "<none>";
}

// An empty entry name, the default, asks fetchnote for the note of the section itself.
std::string note(const config_t& c, const char* section, const char* name = "")
{
    string_t s;
    return c.fetchnote(text(section), text(name), s) ? plain(s) : "<none>";
}

// Every (key, value) of a map of strings in map order.
std::vector<std::pair<std::string, std::string>> pairs(const map_t& m)
{
    std::vector<std::pair<std::string, std::string>> out;
    union_t k, v;
    for (pospos_t c = m.movefirst(k, v); !c.isnil(); m.movenext(c, k, v))
        out.emplace_back(plain(*static_cast<const string_t*>(k.getvalue().getdata())),
                         plain(*static_cast<const string_t*>(v.getvalue().getdata())));
    return out;
}

// The layout is uneven: indents of tabs and spaces, an opening brace on a line of its own or
// behind the name, blanks after the host, and http ahead of demo. Loading and saving must even all
// of this out.
const std::string example = "//demo settings\r\n"
                            "\r\n"
                            "section main\r\n"
                            "{\r\n"
                            "\t// main block\r\n"
                            "  entry http\r\n"
                            "  {\r\n"
                            "\t  port=80\r\n"
                            "    &host=127.0.0.1  \r\n"
                            "  }\r\n"
                            "  entry demo {\r\n"
                            "enable=0\r\n"
                            "}\r\n"
                            "}\r\n";

// The writer's own layout: three spaces per level, braces on their own lines, an empty line ahead
// of a section, and ahead of an entry a line holding just the indent. Entries come in name order,
// so demo precedes http.
const std::string examplesaved = "//demo settings\r\n"
                                 "\r\n"
                                 "section main\r\n"
                                 "{\r\n"
                                 "   // main block\r\n"
                                 "   \r\n"
                                 "   entry demo\r\n"
                                 "   {\r\n"
                                 "      enable=0\r\n"
                                 "   }\r\n"
                                 "   \r\n"
                                 "   entry http\r\n"
                                 "   {\r\n"
                                 "      port=80\r\n"
                                 "      &host=127.0.0.1\r\n"
                                 "   }\r\n"
                                 "}\r\n";

} // namespace

TEST(ConfigText, TheWorkedExampleLoadsAndSavesBackByteForByte)
{
    cfgprobe_t c;
    ASSERT_TRUE(c.load(example));
    EXPECT_EQ(plain(c.getheader()), "//demo settings");
    EXPECT_EQ(sections(c), (std::vector<std::string>{"main"}));
    EXPECT_EQ(entries(c, "main"), (std::vector<std::string>{"demo", "http"}));
    EXPECT_EQ(note(c, "main"), "// main block");
    EXPECT_EQ(entry(c, "main", "http"), "port=80\r\n&host=127.0.0.1");
    EXPECT_EQ(entry(c, "main", "demo"), "enable=0");

    map_t items;
    // The text is cut at & and each piece at =. The CRLF before &host belongs to the first piece
    // and is trimmed, so port gives 80 and not 80 with a line end.
    ASSERT_TRUE(c.getentmap(text("main"), text("http"), text("="), text("&"), false, items));
    EXPECT_EQ(pairs(items), (std::vector<std::pair<std::string, std::string>>{{"host", "127.0.0.1"}, {"port", "80"}}));
    string_t port;
    EXPECT_TRUE(config_t::getmapitem(text("port"), items, port));
    EXPECT_EQ(plain(port), "80");

    EXPECT_EQ(c.saved(), examplesaved);
    cfgprobe_t again;
    ASSERT_TRUE(again.load(examplesaved));
    EXPECT_EQ(again.saved(), examplesaved) << "a saved file reads back and saves the same bytes";
}

TEST(ConfigText, ReadingMalformedText)
{
    // loaded is false where the reader stopped; saved is what the configuration holds at that
    // point, so the rows also show that a refused block does not undo those before it.
    struct row {
        const char* what;
        std::string input;
        bool loaded;
        std::string saved;
    };
    // In the row with the missing brace, the one } after 1 closes entry x and leaves section a
    // open. The line "section b" is then ignored inside a, entry y is added to a, and the last }
    // closes a. In the file that ends early, the entry is lost because its closing brace never
    // comes, while its section is already held.
    const row rows[] = {
        {"nothing at all", "", true, ""},
        {"a capital keyword opens no section", "Section main\r\n{\r\nentry a\r\n{\r\nx\r\n}\r\n}\r\n", true, ""},
        {"a section line without a name is ignored", "section\r\n{\r\n}\r\n", true, ""},
        {"a section with an empty name", "section {\r\n}\r\n", true, "\r\nsection {\r\n{\r\n}\r\n"},
        {"a second block of one name: the first stays",
         "section a\r\nentry x\r\n1\r\n}\r\n}\r\nsection a\r\nentry y\r\n2\r\n}\r\n}\r\n",
         false,
         "\r\nsection a\r\n{\r\n   \r\n   entry x\r\n   {\r\n      1\r\n   }\r\n}\r\n"},
        {"a second entry of one name",
         "section a\r\nentry x\r\n1\r\n}\r\nentry x\r\n2\r\n}\r\n}\r\n",
         false,
         "\r\nsection a\r\n{\r\n   \r\n   entry x\r\n   {\r\n      1\r\n   }\r\n}\r\n"},
        {"entry lines that end it, make its note and are lost",
         "section a\r\nentry x\r\n{\r\n{lost\r\n//seen\r\nkept\r\n}tail\r\n}\r\n",
         true,
         "\r\nsection a\r\n{\r\n   \r\n   entry x\r\n   {\r\n      //seen\r\n      kept\r\n   }\r\n}\r\n"},
        {"a file that ends inside an entry keeps the section only", "section a\r\nentry x\r\n{\r\nbody\r\n", true,
         "\r\nsection a\r\n{\r\n}\r\n"},
        {"without an entry's brace the section's closes it and later sections join",
         "section a\r\nentry x\r\n1\r\n}\r\nsection b\r\nentry y\r\n2\r\n}\r\n}\r\n",
         true,
         "\r\nsection a\r\n{\r\n   \r\n   entry x\r\n   {\r\n      1\r\n   }\r\n   \r\n   entry y\r\n   {\r\n"
         "      2\r\n   }\r\n}\r\n"},
        {"entries in byte order of their names", "section s\r\nentry b\r\n}\r\nentry B\r\n}\r\nentry a\r\n}\r\n}\r\n",
         true,
         "\r\nsection s\r\n{\r\n   \r\n   entry B\r\n   {\r\n   }\r\n   \r\n   entry a\r\n   {\r\n   }\r\n"
         "   \r\n   entry b\r\n   {\r\n   }\r\n}\r\n"},
        {"empty lines: none before the text, kept inside it",
         "section s\r\nentry e\r\n{\r\n\r\n\r\na\r\n\r\nb\r\n}\r\n}\r\n",
         true,
         "\r\nsection s\r\n{\r\n   \r\n   entry e\r\n   {\r\n      a\r\n      \r\n      b\r\n   }\r\n}\r\n"},
        {"header lines from anywhere outside sections, a last line without LF",
         "//one\r\nsection s\r\n}\r\n//two\r\ntext\r\n//three",
         true,
         "//one\r\n//two\r\n//three\r\n\r\nsection s\r\n{\r\n}\r\n"},
        {"notes of a section and an entry",
         "section s\r\n// s1\r\n{\r\n// s2\r\nentry e\r\n// e1\r\nv\r\n}\r\n}\r\n",
         true,
         "\r\nsection s\r\n{\r\n   // s1\r\n   // s2\r\n   \r\n   entry e\r\n   {\r\n      // e1\r\n      v\r\n   }\r\n}\r\n"},
    };
    for (const row& r : rows) {
        cfgprobe_t c;
        EXPECT_EQ(c.load(r.input), r.loaded) << r.what;
        EXPECT_EQ(c.saved(), r.saved) << r.what;
    }
}

TEST(ConfigText, EmptyNamesReadBackAsTheyWereSaved)
{
    cfgprobe_t c;
    ASSERT_TRUE(c.addsection(string_t(), false));
    ASSERT_TRUE(c.addentry(string_t(), string_t(), text("nameless"), false));
    ASSERT_TRUE(c.addentry(string_t(), text("b"), text("after it"), false));
    const std::string saved = c.saved();
    // The writer puts { where a name is empty, and the reader takes it as an empty name. A bare
    // section line would be ignored on reading, and the whole block with it.
    EXPECT_EQ(saved, "\r\nsection {\r\n{\r\n   \r\n   entry {\r\n   {\r\n      nameless\r\n   }\r\n   \r\n"
                     "   entry b\r\n   {\r\n      after it\r\n   }\r\n}\r\n");
    cfgprobe_t back;
    ASSERT_TRUE(back.load(saved));
    EXPECT_EQ(entry(back, "", ""), "nameless");
    EXPECT_EQ(entry(back, "", "b"), "after it");
    EXPECT_EQ(back.saved(), saved);
}

TEST(ConfigText, LoadingAddsToWhatIsHeld)
{
    cfgprobe_t c;
    ASSERT_TRUE(c.load("section a\r\n}\r\n"));
    EXPECT_TRUE(c.load("section b\r\n}\r\n"));
    EXPECT_EQ(sections(c), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(c.load("section c\r\n}\r\nsection a\r\n}\r\n")) << "a held name";
    EXPECT_EQ(sections(c), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ConfigText, TextThatDoesNotFitInABytePerCharacterIsRefused)
{
    // A character above 255 cannot be written: the writer reports it
    // instead of leaving the line out.
    string_t wide = text("// note ");
    string_t w2;
    // 0x263A is 9786 and needs two bytes, so the note is widened to two bytes a character before
    // that character is appended.
    wide.widen(2, w2);
    w2.append(string_t(2, 1, 0x263A));
    struct row {
        const char* what;
        std::function<void(config_t&)> spoil;
    };
    const row rows[] = {
        {"the header", [&](config_t& c) { c.setheader(w2); }},
        {"a section note", [&](config_t& c) { c.addnote(text("s"), w2, false); }},
        {"an entry note", [&](config_t& c) { c.addnote(text("s"), text("e"), w2, false); }},
        {"an entry text", [&](config_t& c) { c.updatentry(text("s"), text("e"), w2); }},
        {"an entry name", [&](config_t& c) { c.addentry(text("s"), w2, false); }},
    };
    for (const row& r : rows) {
        cfgprobe_t c;
        ASSERT_TRUE(c.load("section s\r\nentry e\r\nv\r\n}\r\n}\r\n"));
        std::string out;
        // The save before the spoiling shows that the text can be written, so the failure
        // afterwards comes from the row's change.
        ASSERT_TRUE(c.save(out));
        r.spoil(c);
        EXPECT_FALSE(c.save(out)) << r.what;
    }
    string_t wideonly;
    // Refusal depends on the character values, not on the storage width: these take four bytes
    // each but all stay below 256.
    text("//plain").widen(4, wideonly);
    cfgprobe_t c;
    c.setheader(wideonly);
    EXPECT_EQ(c.saved(), "//plain\r\n") << "wide text whose characters fit is narrowed";
}

TEST(ConfigText, TheFixedTexts)
{
    const char* expected[] = {"", "{", "}", "\r\n", "//", " \r\n\t", "section ", "entry ", " "};
    for (xword_t i = 0; i < 9; ++i) {
        EXPECT_EQ(plain(cfgprobe_t::token(i)), expected[i]) << i;
        EXPECT_LE(cfgprobe_t::token(i).getwidth(), 1u) << i;
    }
    EXPECT_TRUE(cfgprobe_t::token(9).isempty());
}

TEST(ConfigModel, SectionsAndEntries)
{
    config_t c;
    struct row {
        const char* what;
        std::function<bool()> call;
        bool result;
    };
    // The calls share c and run in table order, when the loop below reaches them, so a row relies
    // on those above it. Entry e becomes one, keeps it when two is refused without the replace
    // flag, and ends as three.
    const row rows[] = {
        {"a new section", [&] { return c.addsection(text("s"), false); }, true},
        {"an entry in it", [&] { return c.addentry(text("s"), text("e"), text("one"), false); }, true},
        {"the same entry again", [&] { return c.addentry(text("s"), text("e"), text("two"), false); }, false},
        {"replaced", [&] { return c.addentry(text("s"), text("e"), text("three"), true); }, true},
        {"an entry of a missing section", [&] { return c.addentry(text("x"), text("e"), false); }, false},
        {"an empty entry", [&] { return c.addentry(text("s"), text("f"), false); }, true},
        {"update of a missing entry", [&] { return c.updatentry(text("s"), text("g"), text("v")); }, false},
        {"update of a held entry", [&] { return c.updatentry(text("s"), text("f"), text("four")); }, true},
        {"the same section again", [&] { return c.addsection(text("s"), false); }, false},
        {"update of a missing section", [&] { return c.updatesection(text("x"), map_t()); }, false},
        {"a second section", [&] { return c.addsection(text("r"), false); }, true},
    };
    for (const row& r : rows)
        EXPECT_EQ(r.call(), r.result) << r.what;
    EXPECT_EQ(sections(c), (std::vector<std::string>{"r", "s"}));
    EXPECT_EQ(entries(c, "s"), (std::vector<std::string>{"e", "f"}));
    EXPECT_EQ(entry(c, "s", "e"), "three");
    EXPECT_EQ(entry(c, "s", "f"), "four");
    EXPECT_EQ(c.getnsections(), 2u);
    EXPECT_EQ(c.getnentries(text("s")), 2u);
    EXPECT_EQ(c.getnentries(text("x")), 0u);
    EXPECT_TRUE(c.hasentry(text("s"), text("e")));
    EXPECT_FALSE(c.hasentry(text("r"), text("e")));
    EXPECT_EQ(codeof([&] { c.chkhassection(text("x")); }), err::missing);
    EXPECT_EQ(codeof([&] { c.chkhasentry(text("r"), text("e")); }), err::missing);
    EXPECT_EQ(codeof([&] { c.chkhasentry(text("s"), text("e")); }), 0u);

    // The list is filled beforehand to show that listentries leaves its output alone when the
    // section is missing.
    dlist_t untouched;
    untouched.create(tid_string, 1, 1, false);
    untouched.addtail(rvalue_t(text("kept")), 0);
    EXPECT_FALSE(c.listentries(text("x"), untouched));
    EXPECT_EQ(listed(untouched), (std::vector<std::string>{"kept"}));

    map_t held;
    // held is fetched before the section is emptied and still has both entries afterwards, so it
    // can restore them: it does not follow changes of the configuration.
    ASSERT_TRUE(c.fetchsection(text("s"), held));
    EXPECT_EQ(held.getkeycount(), 2u);
    EXPECT_TRUE(c.addsection(text("s"), true)) << "replace empties it";
    EXPECT_EQ(c.getnentries(text("s")), 0u);
    EXPECT_TRUE(c.addsection(text("s"), held, true));
    EXPECT_EQ(entry(c, "s", "e"), "three");
    // Purging the entries keeps the section itself, as the last list of sections shows;
    // purgesection removes the name as well.
    EXPECT_TRUE(c.purgentries(text("s")));
    EXPECT_EQ(c.getnentries(text("s")), 0u);
    EXPECT_FALSE(c.purgentries(text("x")));
    EXPECT_TRUE(c.purgesection(text("r")));
    EXPECT_FALSE(c.purgesection(text("r")));
    EXPECT_EQ(sections(c), (std::vector<std::string>{"s"}));
}

TEST(ConfigModel, NotesOutliveTheirEntriesAndSections)
{
    config_t c;
    ASSERT_TRUE(c.addsection(text("s"), false));
    ASSERT_TRUE(c.addentry(text("s"), text("e"), text("v"), false));
    EXPECT_FALSE(c.addnote(text("x"), text("n"), false)) << "no such section";
    EXPECT_FALSE(c.addnote(text("s"), text("x"), text("n"), false)) << "no such entry";
    EXPECT_TRUE(c.addnote(text("s"), text("//a"), false));
    EXPECT_TRUE(c.addnote(text("s"), text("//b"), true));
    EXPECT_EQ(note(c, "s"), "//a//b") << "appended with no separator";
    EXPECT_TRUE(c.addnote(text("s"), text("//c"), false));
    EXPECT_EQ(note(c, "s"), "//c") << "replaced";
    EXPECT_TRUE(c.addnote(text("s"), text("e"), text("//e"), true)) << "append to nothing stores";
    EXPECT_EQ(note(c, "s", "e"), "//e");

    // The note of an entry outlasts the purge of its section: the one of e shows again once a
    // section and an entry of those names exist.
    EXPECT_TRUE(c.purgesection(text("s")));
    EXPECT_EQ(note(c, "s"), "<none>") << "the section's own note goes with it";
    ASSERT_TRUE(c.addsection(text("s"), false));
    ASSERT_TRUE(c.addentry(text("s"), text("e"), false));
    EXPECT_EQ(note(c, "s", "e"), "//e") << "the entry's note was kept";

    // Purging the entry by name does drop its note, unlike purging the section around it.
    EXPECT_TRUE(c.purgentry(text("s"), text("e")));
    EXPECT_EQ(note(c, "s", "e"), "<none>");
    EXPECT_FALSE(c.purgentry(text("s"), text("e")));
    EXPECT_FALSE(c.delnote(text("s"), text("e")));
    ASSERT_TRUE(c.addnote(text("s"), text("//s"), false));
    EXPECT_TRUE(c.delnote(text("s")));
    EXPECT_FALSE(c.delnote(text("s")));

    c.setheader(text("//h"));
    ASSERT_TRUE(c.addnote(text("s"), text("//s"), false));
    // purgesections drops the notes with the sections but keeps the header; reset, further down,
    // clears the header too. The section is added again so that a leftover note would have a place
    // to show.
    c.purgesections();
    EXPECT_EQ(c.getnsections(), 0u);
    EXPECT_EQ(plain(c.getheader()), "//h");
    ASSERT_TRUE(c.addsection(text("s"), false));
    EXPECT_EQ(note(c, "s"), "<none>") << "every note went";
    c.reset();
    EXPECT_TRUE(c.getheader().isempty());
    EXPECT_EQ(c.getnsections(), 0u);
}

TEST(ConfigItems, EntryTextAsAListOrAMap)
{
    config_t c;
    ASSERT_TRUE(c.addsection(text("s"), false));
    // Cut at &, this gives a=1, b, a blank-padded =2, a=3 and two empty pieces. The padding is
    // trimmed, =2 gets an empty key, b gets an empty value, and the empty pieces are left out of
    // the map.
    ASSERT_TRUE(c.addentry(text("s"), text("map"), text("a=1&b& =2 &a=3&&"), false));
    ASSERT_TRUE(c.addentry(text("s"), text("list"), text("x&&y"), false));
    ASSERT_TRUE(c.addentry(text("s"), text("empty"), false));

    map_t items;
    ASSERT_TRUE(c.getentmap(text("s"), text("map"), text("="), text("&"), false, items));
    EXPECT_EQ(pairs(items),
              (std::vector<std::pair<std::string, std::string>>{{"", "2"}, {"a", "1"}, {"a", "3"}, {"b", ""}}));
    string_t got = text("unchanged");
    EXPECT_TRUE(config_t::getmapitem(text("a"), items, got));
    EXPECT_EQ(plain(got), "1") << "the first value of the key";
    got = text("unchanged");
    EXPECT_FALSE(config_t::getmapitem(text("z"), items, got));
    EXPECT_EQ(plain(got), "unchanged");
    // With an empty key separator whole pieces become keys with empty values; =2 comes first
    // because the byte of = sorts before the letters.
    ASSERT_TRUE(c.getentmap(text("s"), text("map"), string_t(), text("&"), false, items));
    EXPECT_EQ(pairs(items).front(), (std::pair<std::string, std::string>{"=2", ""})) << "no key separator: all key";
    EXPECT_FALSE(c.getentmap(text("s"), text("none"), text("="), text("&"), false, items));

    struct row {
        const char* entry;
        bool unescape;
        std::vector<std::string> items;
    };
    // Unlike the map, the list keeps the empty item between the two separators of x&&y. With
    // unescape the doubled separator is a literal &, so one item x&y remains. An empty text gives
    // no items, not one empty item.
    const row rows[] = {
        {"list", false, {"x", "", "y"}},
        {"list", true, {"x&y"}},
        {"empty", false, {}},
    };
    for (const row& r : rows) {
        dlist_t l;
        ASSERT_TRUE(c.getentlist(text("s"), text(r.entry), text("&"), r.unescape, l)) << r.entry;
        EXPECT_EQ(listed(l), r.items) << r.entry << " " << r.unescape;
    }
    dlist_t l;
    EXPECT_FALSE(c.getentlist(text("s"), text("none"), text("&"), false, l));
}

TEST(ConfigItems, ItemsBackToText)
{
    const auto list = [](const std::vector<std::string>& items) {
        dlist_t l(tid_string, 1, 4, false);
        for (const std::string& s : items)
            l.addtail(rvalue_t(text(s)), 0);
        return l;
    };
    struct row {
        std::vector<std::string> items;
        bool escape, ok;
        std::string out;
    };
    // Items are joined by CRLF and the separator. An item that contains the separator would be
    // split on reading, so without escape the call is refused and out keeps its value; with escape
    // the & is doubled. An empty list succeeds and replaces out by an empty text.
    const row rows[] = {
        {{"a", "b"}, false, true, "a\r\n&b"},
        {{"a&", "b"}, false, false, "unchanged"},
        {{"a&", "b"}, true, true, "a&&\r\n&b"},
        {{}, false, true, ""},
    };
    for (const row& r : rows) {
        string_t out = text("unchanged");
        EXPECT_EQ(config_t::getlisttext(text("&"), r.escape, list(r.items), out), r.ok) << r.out;
        EXPECT_EQ(plain(out), r.out);
    }
    string_t out = text("unchanged");
    // The list is empty, so the refusal comes from its element type and not from an element.
    EXPECT_FALSE(config_t::getlisttext(text("&"), false, dlist_t(tid_int4, 1, 1, false), out)) << "not strings";

    // With sq_newlast a later pair of an equal key goes behind the earlier ones, hence a=1 ahead
    // of a=0 in the text.
    map_t m(so_ascending, sq_newlast, 0);
    m.insert(rvalue_t(text("b")), rvalue_t(text("2")), false);
    m.insert(rvalue_t(text("a")), rvalue_t(text("1")), false);
    m.insert(rvalue_t(text("a")), rvalue_t(text("0")), false);
    // A pair whose key is not a string is passed over; the call still succeeds.
    m.insert(rvalue_t(int4_t(5)), rvalue_t(text("skipped")), false);
    ASSERT_TRUE(config_t::getmaptext(text("="), text("&"), false, m, out));
    EXPECT_EQ(plain(out), "a=1\r\n&a=0\r\n&b=2");
    // The value holds both separators: it is refused unescaped, and written as x==&&y with both
    // doubled when escape is set.
    m.insert(rvalue_t(text("c")), rvalue_t(text("x=&y")), false);
    out = text("unchanged");
    EXPECT_FALSE(config_t::getmaptext(text("="), text("&"), false, m, out));
    EXPECT_EQ(plain(out), "unchanged");
    ASSERT_TRUE(config_t::getmaptext(text("="), text("&"), true, m, out));
    EXPECT_EQ(plain(out), "a=1\r\n&a=0\r\n&b=2\r\n&c=x==&&y");
}

TEST(ConfigCompare, ByTheLabelAlone)
{
    config_t a, b;
    ASSERT_TRUE(a.addsection(text("only in a"), false));
    EXPECT_TRUE(a == b) << "no labels";
    const config_t la(text("a")), lb(text("b"));
    EXPECT_TRUE(la < lb);
    EXPECT_FALSE(la == lb);
}

TEST(ConfigBytes, RoundTripAndCutForms)
{
    cfgprobe_t c;
    ASSERT_TRUE(c.load(example));
    packetbuf_t pb(bo_big);
    ASSERT_TRUE(c.serialize(pb, true));
    cfgprobe_t back;
    // pos is moved past what was read, and its end at the packet's size shows that reading takes
    // in all that was written.
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(pb, pos));
    EXPECT_EQ(pos, pb.getsize());
    EXPECT_EQ(back.saved(), examplesaved);

    const bytes_t all = bytesof(pb);
    // Tries prefixes of 0, 7, 14 and so on bytes, all shorter than the whole form. The target
    // already holds a section, so a read that changed it before noticing the cut would show.
    for (size_t n = 0; n < all.size(); n += 7) {
        cfgprobe_t target;
        ASSERT_TRUE(target.load("section kept\r\n}\r\n"));
        xword_t at = 0;
        EXPECT_FALSE(target.deserialize(bigbuf(bytes_t(all.begin(), all.begin() + n)), at)) << n;
        EXPECT_EQ(sections(target), (std::vector<std::string>{"kept"})) << n;
    }
    packetbuf_t none(bo_big);
    EXPECT_FALSE(c.serialize(none, false));
    EXPECT_EQ(none.getsize(), 0u);
}

class ConfigFiles : public DiskFileTest {};

TEST_F(ConfigFiles, TheWorkedExampleFileLoadsAndSavesBackByteForByte)
{
    dir.write("tolvane.cfg", example);
    cfgprobe_t c;
    ASSERT_TRUE(c.loadfrom(fileat("tolvane.cfg")));
    EXPECT_EQ(c.saved(), examplesaved);
    ASSERT_TRUE(c.saveto(fileat("tolvane.cfg")));
    EXPECT_EQ(dir.read("tolvane.cfg"), examplesaved);
    EXPECT_EQ(dir.tree(), (std::set<std::string>{"tolvane.cfg"})) << "no new file is left beside it";

    config_t again;
    ASSERT_TRUE(again.loadfrom(fileat("tolvane.cfg")));
    ASSERT_TRUE(again.saveto(fileat("copy.cfg")));
    EXPECT_EQ(dir.read("copy.cfg"), examplesaved) << "a file that did not exist is made";
}

TEST_F(ConfigFiles, LoadingFailures)
{
    struct row {
        const char* what;
        std::string text;
        bool loaded;
        std::vector<std::string> sections;
    };
    // The lines of the second row end in a bare LF, which the reader takes as well as CRLF. There
    // b is still added before the repeated a stops the load.
    const row rows[] = {
        {"an empty file", "", true, {}},
        {"a second section of one name", "section a\n}\nsection b\n}\nsection a\n}\n", false, {"a", "b"}},
    };
    for (const row& r : rows) {
        dir.write("in.cfg", r.text);
        config_t c;
        EXPECT_EQ(c.loadfrom(fileat("in.cfg")), r.loaded) << r.what;
        EXPECT_EQ(sections(c), r.sections) << r.what;
    }
    config_t c;
    EXPECT_FALSE(c.loadfrom(fileat("missing.cfg")));
    const file_t nowhere(path_t(text("Q:/cfg"), true), text("x.cfg"));
    EXPECT_FALSE(c.loadfrom(nowhere)) << "no file system for drive Q:";
    EXPECT_FALSE(c.saveto(nowhere));
}

TEST_F(ConfigFiles, StreamsOpenOrStayOpen)
{
    dir.write("s.cfg", "section a\n}\n");
    streak_t closed(fs, fileat("s.cfg"), 1, 0);
    config_t c;
    ASSERT_TRUE(c.loadfrom(closed));
    EXPECT_FALSE(closed.isopened()) << "opened and closed again";
    EXPECT_EQ(sections(c), (std::vector<std::string>{"a"}));

    dir.write("t.cfg", "//skipped\nsection b\n}\n");
    streak_t open(fs, fileat("t.cfg"), 1, 16);
    ASSERT_TRUE(open.open(acc_read, 0));
    string_t first;
    // Takes the header line off the stream, nine characters and the line feed, so the load begins
    // at the section line.
    ASSERT_EQ(open.readln(first, 10, true), 10u);
    config_t d;
    ASSERT_TRUE(d.loadfrom(open));
    EXPECT_TRUE(open.isopened()) << "left open";
    EXPECT_EQ(sections(d), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(d.getheader().isempty()) << "read from where it stood";

    // The old text has 30 bytes and the new one 19, so a tail of the old would remain if the file
    // were merely written over.
    dir.write("out.cfg", "old text that is emptied first");
    streak_t target(fs, fileat("out.cfg"), 1, 8);
    ASSERT_TRUE(d.saveto(target));
    EXPECT_FALSE(target.isopened());
    EXPECT_EQ(dir.read("out.cfg"), "\r\nsection b\r\n{\r\n}\r\n");

    ASSERT_TRUE(target.open(acc_write, 0));
    // roll moves to the end of the file, so the save into the open stream is added behind section
    // b.
    ASSERT_TRUE(target.roll());
    ASSERT_TRUE(c.saveto(target));
    EXPECT_TRUE(target.isopened()) << "written where it stood and left open";
    EXPECT_EQ(dir.read("out.cfg"), "\r\nsection b\r\n{\r\n}\r\n\r\nsection a\r\n{\r\n}\r\n");
}

TEST_F(ConfigFiles, AFailedSaveLeavesTheOldFile)
{
    dir.write("keep.cfg", "section old\n}\n");
    cfgprobe_t c;
    ASSERT_TRUE(c.load(example));
    string_t wide;
    text("//wide ").widen(2, wide);
    wide.append(string_t(2, 1, 0x263A));
    // The wide note sits in entry http, behind the header, the section and entry demo in the text,
    // so the save fails although its earlier parts can all be written.
    c.addnote(text("main"), text("http"), wide, false);
    EXPECT_FALSE(c.saveto(fileat("keep.cfg")));
    EXPECT_EQ(dir.read("keep.cfg"), "section old\n}\n");
    EXPECT_EQ(dir.tree(), (std::set<std::string>{"keep.cfg"})) << "the new file was removed";
}

TEST_F(ConfigFiles, ASaveCutShortAtAnyByteLeavesTheOldFile)
{
    // Writes past a file-size limit fail (the signal they raise is
    // ignored): for every limit below the new text's size the save must
    // fail and leave the old file and nothing beside it. The limits are set
    // in a child process, which reports the first limit that went wrong.
    const std::string old = "section old\n}\n";
    dir.write("cut.cfg", old);
    cfgprobe_t c;
    ASSERT_TRUE(c.load(example));
    const file_t target = fileat("cut.cfg");
    const auto child = [&] {
        // By default SIGXFSZ ends the process; when it is ignored, the write fails with an error
        // that saveto can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // Lowering the soft limit alone leaves the hard one in place, so the process may raise it
        // again after each try.
        const rlim_t hard = limit.rlim_max;
        for (size_t n = 0; n < examplesaved.size(); ++n) {
            limit.rlim_cur = n;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const bool saved = c.saveto(target);
            limit.rlim_cur = hard;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            if (saved || dir.read("cut.cfg") != old || dir.tree().size() != 1) {
                std::fprintf(stderr, "limit %zu: saved %d\n", n, int(saved));
                // _Exit ends the child without exit handlers or destructors, so no clean-up of the
                // test program runs there. Code 1 marks a limit that went wrong, 2 a final save
                // that did.
                std::_Exit(1);
            }
        }
        // With the limit lifted the same save must succeed, which ties the failures above to the
        // limits.
        std::_Exit(c.saveto(target) && dir.read("cut.cfg") == examplesaved ? 0 : 2);
    };
    // The body runs in a process of its own, so the ignored signal and the limits do not reach the
    // test program, but it works on the same files on disk.
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

} // namespace brm
