// adtcfg: the sectioned configuration: sections, entries and notes, the
// item operations, the line reader and writer, and the byte form.
#include "brumel/io/adtcfg.h"
#include "brumel/io/adtent.h"
#include "brumel/io/adtfil.h"
#include "brumel/io/adtfsy.h"
#include "brumel/core/adtpkt.h"
#include "brumel/io/adttrm.h"
#include "brumel/text/adtsid.h"

#include <array>

namespace brm {

namespace {

// The values are indexes into the table in tok(). A new token needs a table entry at the same
// position, a larger array and a new upper bound in cfgtokens().
enum cfgtoken_t : xword_t {
    tk_none = 0,
    tk_open = 1,
    tk_close = 2,
    tk_crlf = 3,
    tk_note = 4,
    tk_blanks = 5,
    tk_section = 6,
    tk_entry = 7,
    tk_indent = 8,
};

// How long a save may look for a free name for its new file.
constexpr xword_t savetimeoutms = 5000;
constexpr xword_t sectionindent = 3;
constexpr xword_t entryindent = 6;

string_t text(const char* s) { return string_t(strhdl_t(s, 1, 0)); }

// Declared ahead of its definition because the helpers below already use it.
const string_t& tok(cfgtoken_t t);

string_t trimmed(const string_t& s)
{
    string_t out(s);
    out.trimin(tok(tk_blanks));
    return out;
}

// Adds a line to a multi-line text, with CR LF before it when the text
// already holds something.
void appendline(string_t& target, const string_t& line)
{
    // The joined text never gets a line end after its last line: "a" then "b" gives "a", CR LF,
    // "b". An empty line added to an empty target leaves it empty, so leading blank lines of an
    // entry's text disappear on reading.
    if (!target.isempty())
        target.append(tok(tk_crlf));
    target.append(line);
}

// The name after a keyword: the rest of the line, cut before its first
// "{", trimmed.
string_t namefrom(const string_t& line, const string_t& keyword)
{
    // For "entry port { x" with the keyword "entry " the rest is "port { x", which is cut to "port
    // " and trimmed to "port". For "section {" the name comes out empty.
    string_t rest = line.mid(keyword.getlength());
    const xword_t brace = rest.find(tok(tk_open));
    if (brace != string_t::npos)
        rest = rest.left(brace);
    return trimmed(rest);
}

bool startswith(const string_t& line, cfgtoken_t t) { return line.at(0, tok(t)); }

// The string held by a union, or false.
bool stringof(const union_t& u, string_t& out) { return u.getvalue(static_cast<lvalue_t>(out), true); }

bool fitsbyte(const string_t& s)
{
    // An empty text has no smallest or largest character, so it is answered before getminmax is
    // asked.
    if (s.isempty())
        return true;
    xword_t lo = 0, hi = 0;
    s.getminmax(lo, hi);
    // Checking the highest character is enough, since every other one is at or below it.
    return hi <= 0xFF;
}

// The text narrowed to one byte a character; false when a character does
// not fit.
bool narrowed(const string_t& s, string_t& out)
{
    if (!fitsbyte(s))
        return false;
    // The output is emptied explicitly, so a string the caller reuses does not keep its old
    // content.
    if (s.isempty()) {
        out.empty();
        return true;
    }
    return s.narrow(1, out);
}

// Items joined in order, CR LF and the separator before every item but the
// first.
string_t joinitems(const std::vector<string_t>& items, const string_t& sep)
{
    // The items "a" and "b" with the separator "," give "a", CR LF, ",b". The line break lands at
    // the end of the item before it, where the trimming in getentlist and getentmap removes it
    // again.
    string_t out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out.append(tok(tk_crlf));
            out.append(sep);
        }
        out.append(items[i]);
    }
    return out;
}

// An item text made safe for a separator: doubled with escape, refused
// (false) without it when the separator occurs.
bool escaped(string_t& item, const string_t& sep, bool escape)
{
    // An empty separator cannot clash with an item, so such items pass unchanged. With "," and
    // escape set, "a,b" becomes "a,,b".
    if (sep.isempty() || item.find(sep) == string_t::npos)
        return true;
    if (!escape)
        return false;
    item.replaceach(sep, sep + sep);
    return true;
}

const string_t& tok(cfgtoken_t t)
{
    // The table is built on the first call and lives until the program ends, so the references
    // handed out stay valid. The order must follow cfgtoken_t. The blanks entry is a set of
    // characters to trim, not a sequence, while the keywords include their trailing space, so
    // "sectional" does not open a section.
    static const std::array<string_t, 9> table = {
        string_t(), text("{"), text("}"), text("\r\n"), text("//"),
        text(" \r\n\t"), text("section "), text("entry "), text(" "),
    };
    return table[t];
}

// A name as its keyword line holds it. An empty name is written as "{",
// which the reader cuts away again: "section " alone would be trimmed to a
// keyword without its space and the block would be lost on reading.
string_t namedfor(const string_t& name) { return name.isempty() ? tok(tk_open) : name; }

// Notes of sections and of entries share one map. The pair keeps them apart, with an empty second
// part for the section's own note.
strstr_t notekey(const string_t& section, const string_t& entry) { return strstr_t(section, entry); }

map_t newmap() { return map_t(so_ascending, sq_single, 0); }

} // namespace

// The range is checked before the cast, so an index of 9 or more gives the empty string instead of
// reading past the table.
const string_t& config_t::cfgtokens(xword_t index) { return tok(index > tk_indent ? tk_none : static_cast<cfgtoken_t>(index)); }

// ---- construction and comparison

const config_t& config_t::sample()
{
    static const config_t s;
    return s;
}

config_t::config_t() : map_t(so_ascending, sq_single, 0), m_notes(newmap()) {}

config_t::config_t(const config_t& other) : map_t(other), m_notes(other.m_notes), m_header(other.m_header) {}

// The label goes to the base map, which is what comparewith compares. The notes map starts empty,
// as in the default constructor.
config_t::config_t(const string_t& label) : map_t(label, so_ascending, sq_single, 0), m_notes(newmap()) {}

config_t& config_t::operator=(const config_t& other)
{
    if (&other == this)
        return *this;
    map_t::operator=(other);
    m_notes = other.m_notes;
    m_header = other.m_header;
    return *this;
}

// ---- queries

bool config_t::hassection(const string_t& section) const { return findkey(rvalue_t(section)); }

bool config_t::hasentry(const string_t& section, const string_t& entry) const
{
    // An absent section gives false here, just like an absent entry; chkhasentry is the form that
    // raises.
    map_t entries;
    return getsection(section, entries) && entries.findkey(rvalue_t(entry));
}

void config_t::chkhassection(const string_t& section) const
{
    if (!hassection(section))
        BRM_RAISE(err::missing);
}

void config_t::chkhasentry(const string_t& section, const string_t& entry) const
{
    if (!hasentry(section, entry))
        BRM_RAISE(err::missing);
}

xword_t config_t::getnentries(const string_t& section) const
{
    map_t entries;
    // A section that is absent and one without entries both give 0; hassection tells them apart.
    return getsection(section, entries) ? entries.getkeycount() : 0;
}

namespace {

// The string keys of a map, ascending, into a list made anew.
void listkeys(const map_t& m, dlist_t& out)
{
    const xword_t n = m.getkeycount();
    // The count passed to create is at least 1, even for an empty map.
    out.create(tid_string, 1, n == 0 ? 1 : n, false);
    union_t key;
    for (pospos_t c = m.keyfirst(key); !c.isnil(); m.keynext(c, key))
        if (key.hastype(tid_string))
            out.addtail(key.getvalue(), 0);
}

} // namespace

bool config_t::listsections(dlist_t& out) const
{
    listkeys(*this, out);
    return true;
}

bool config_t::listentries(const string_t& section, dlist_t& out) const
{
    map_t entries;
    if (!getsection(section, entries))
        return false;
    listkeys(entries, out);
    return true;
}

// Works on behalf of nearly every entry operation. The caller gets the section's map in out, and
// changes made there reach the configuration only through updatesection. A value that is not a map
// also gives false.
bool config_t::getsection(const string_t& section, map_t& out) const
{
    union_t value;
    if (findfirst(rvalue_t(section), value).isnil())
        return false;
    return value.getvalue(static_cast<lvalue_t>(out), true);
}

bool config_t::fetchentry(const string_t& section, const string_t& entry, string_t& out) const
{
    map_t entries;
    union_t value;
    // False covers an absent section, an absent entry and, through stringof below, a value that is
    // not a string.
    if (!getsection(section, entries) || entries.findfirst(rvalue_t(entry), value).isnil())
        return false;
    return stringof(value, out);
}

// ---- sections

bool config_t::addsection(const string_t& section, bool replace) { return addsection(section, map_t(), replace); }

bool config_t::addsection(const string_t& section, const map_t& entries, bool replace)
{
    // With replace false a name already held is refused, which is how loadline detects a section
    // that occurs twice.
    return insert(rvalue_t(section), rvalue_t(entries), replace);
}

bool config_t::updatesection(const string_t& section, const map_t& entries)
{
    return update(rvalue_t(section), rvalue_t(entries));
}

bool config_t::purgesection(const string_t& section)
{
    if (!removekey(rvalue_t(section)))
        return false;
    // The note goes only after the section was really removed. The result of delnote is ignored,
    // because a section need not have a note.
    delnote(section);
    return true;
}

void config_t::purgesections()
{
    removeall();
    m_notes.removeall();
}

void config_t::reset()
{
    purgesections();
    m_header.empty();
}

// The section itself stays and gets an empty map. The notes map is not touched, so the section's
// note and its entries' notes remain.
bool config_t::purgentries(const string_t& section) { return updatesection(section, map_t()); }

// ---- entries

bool config_t::addentry(const string_t& section, const string_t& entry, bool replace)
{
    return addentry(section, entry, string_t(), replace);
}

// The section must exist already; it is not created here. For the text to survive saving and
// loading, none of its lines may begin with "{", "}" or "//" after trimming, since parseeline
// would skip such a line, end the entry or move the line to the note.
bool config_t::addentry(const string_t& section, const string_t& entry, const string_t& text, bool replace)
{
    map_t entries;
    if (!getsection(section, entries))
        return false;
    // addsection and purgentries store a default-built map_t for a section without entries. It is
    // created here with the same ordering as the other maps before the first insert.
    if (!entries.hasdata() && !entries.createmap(so_ascending, sq_single, 0))
        return false;
    // A refused insert returns before the section is stored back, so the configuration stays as it
    // was.
    if (!entries.insert(rvalue_t(entry), rvalue_t(text), replace))
        return false;
    return updatesection(section, entries);
}

bool config_t::updatentry(const string_t& section, const string_t& entry, const string_t& text)
{
    map_t entries;
    if (!getsection(section, entries) || !entries.update(rvalue_t(entry), rvalue_t(text)))
        return false;
    return updatesection(section, entries);
}

bool config_t::purgentry(const string_t& section, const string_t& entry)
{
    map_t entries;
    // The steps run in order and stop at the first failure: fetch the map, remove the entry, store
    // the map back. The note is deleted only when all three succeeded, so a failed removal keeps
    // it.
    if (!getsection(section, entries) || !entries.removekey(rvalue_t(entry)) || !updatesection(section, entries))
        return false;
    delnote(section, entry);
    return true;
}

// ---- notes

bool config_t::fetchnote(const string_t& section, string_t& out) const { return fetchnote(section, string_t(), out); }

bool config_t::fetchnote(const string_t& section, const string_t& entry, string_t& out) const
{
    union_t value;
    if (m_notes.findfirst(rvalue_t(notekey(section, entry)), value).isnil())
        return false;
    return stringof(value, out);
}

bool config_t::addnote(const string_t& section, const string_t& text, bool append)
{
    return addnote(section, string_t(), text, append);
}

// The text is stored as given, but each of its lines should begin with "//". The writer adds no
// marks, and on reading an unmarked line is ignored in a section or taken as entry text in an
// entry.
bool config_t::addnote(const string_t& section, const string_t& entry, const string_t& text, bool append)
{
    // The empty entry name keys the section's own note.
    if (entry.isempty() ? !hassection(section) : !hasentry(section, entry))
        return false;
    string_t note = text;
    string_t old;
    // Old and new text are joined with nothing between them, so a caller adding a new line must
    // start the text with CR LF. With no old note, append stores the text alone.
    if (append && fetchnote(section, entry, old))
        note = old + text;
    // Replacing is always allowed here, since the appended form already contains the old note.
    return m_notes.insert(rvalue_t(notekey(section, entry)), rvalue_t(note), true);
}

bool config_t::delnote(const string_t& section) { return delnote(section, string_t()); }

bool config_t::delnote(const string_t& section, const string_t& entry)
{
    return m_notes.removekey(rvalue_t(notekey(section, entry)));
}

// ---- items

bool config_t::getentlist(const string_t& section, const string_t& entry, const string_t& sep, bool unescape,
                          dlist_t& out) const
{
    string_t text;
    if (!fetchentry(section, entry, text))
        return false;
    const dlist_t tokens = text.tokenize(sep, unescape);
    out.create(tid_string, 1, tokens.getcount() == 0 ? 1 : tokens.getcount(), false);
    for (pos_t p = tokens.gethead(); p.isnotnil(); p = tokens.peepnext(p, true)) {
        string_t item;
        tokens.getelt(p, 0, static_cast<lvalue_t>(item), true);
        // Trimming takes off the line breaks that joinitems puts between items, so a list written
        // by getlisttext reads back without them. Items left empty are still added, unlike the
        // empty ones getentmap skips.
        const string_t clean = trimmed(item);
        out.addtail(rvalue_t(clean), 0);
    }
    return true;
}

bool config_t::getentmap(const string_t& section, const string_t& entry, const string_t& keysep,
                         const string_t& itemsep, bool unescape, map_t& out) const
{
    string_t text;
    // The output map is made anew only after the entry was found, so an absent entry leaves the
    // caller's map unchanged.
    if (!fetchentry(section, entry, text) || !out.recreatemap(so_ascending, sq_newlast, 0))
        return false;
    const dlist_t tokens = text.tokenize(itemsep, unescape);
    for (pos_t p = tokens.gethead(); p.isnotnil(); p = tokens.peepnext(p, true)) {
        string_t item;
        tokens.getelt(p, 0, static_cast<lvalue_t>(item), true);
        if (item.isempty())
            continue;
        // With "=" as the key separator, "port = 80" gives the key "port" and the value "80", and
        // "a=b=c" gives "a" and "b=c". An item without the separator, or an empty separator, makes
        // the whole item the key with an empty value.
        const xword_t at = keysep.isempty() ? string_t::npos : item.find(keysep);
        const string_t key = trimmed(at == string_t::npos ? item : item.left(at));
        const string_t value = at == string_t::npos ? string_t() : trimmed(item.mid(at + keysep.getlength()));
        out.insert(rvalue_t(key), rvalue_t(value), false);
    }
    return true;
}

// Looks up one item in a map such as getentmap fills. Keys there are trimmed, so the key asked for
// must carry no blanks at its ends.
bool config_t::getmapitem(const string_t& key, const map_t& items, string_t& out)
{
    union_t value;
    if (items.findfirst(rvalue_t(key), value).isnil())
        return false;
    return stringof(value, out);
}

bool config_t::getlisttext(const string_t& sep, bool escape, const dlist_t& items, string_t& out)
{
    if (!items.hastype(tid_string))
        return false;
    std::vector<string_t> pieces;
    for (pos_t p = items.gethead(); p.isnotnil(); p = items.peepnext(p, true)) {
        string_t item;
        items.getelt(p, 0, static_cast<lvalue_t>(item), true);
        if (!escaped(item, sep, escape))
            return false;
        // Pieces are collected first and out is assigned only after the loop, so a refused item
        // leaves out unchanged.
        pieces.push_back(item);
    }
    out = joinitems(pieces, sep);
    return true;
}

bool config_t::getmaptext(const string_t& keysep, const string_t& itemsep, bool escape, const map_t& items,
                          string_t& out)
{
    std::vector<string_t> pieces;
    union_t k, v;
    for (pospos_t c = items.movefirst(k, v); !c.isnil(); items.movenext(c, k, v)) {
        string_t key, value;
        // A pair whose key or value is not a string is skipped and does not make the call fail.
        if (!stringof(k, key) || !stringof(v, value))
            continue;
        // Both separators are escaped in both parts, because either one inside a key or value
        // would split the item in the wrong place when read back. Without escape the first clash
        // ends the call.
        if (!escaped(key, itemsep, escape) || !escaped(key, keysep, escape) || !escaped(value, itemsep, escape) ||
            !escaped(value, keysep, escape))
            return false;
        pieces.push_back(key + keysep + value);
    }
    // With "=" and ";" the pairs a, 1 and b, 2 give "a=1", CR LF, ";b=2".
    out = joinitems(pieces, itemsep);
    return true;
}

// ---- reading

bool config_t::parseeline(const string_t& line, string_t& text, string_t& note)
{
    // The whole line is dropped when it begins with a brace, including anything after the brace.
    if (startswith(line, tk_open))
        return true;
    if (startswith(line, tk_close))
        return false;
    appendline(startswith(line, tk_note) ? note : text, line);
    return true;
}

bool config_t::loadline(loadctx_t& ctx, const string_t& raw)
{
    // The state in ctx decides what a line means: outside, in a section, or in an entry. Keyword
    // lines move it inward and "}" moves it one step out, so the same "//" line can end up in the
    // header, a section's note or an entry's note.
    const string_t line = trimmed(raw);
    switch (ctx.state) {
    case loadctx_t::outside:
        if (startswith(line, tk_section)) {
            ctx.section = namefrom(line, tok(tk_section));
            // The section is stored as soon as its keyword line is read, because the addentry and
            // addnote calls that follow require it to exist.
            if (!addsection(ctx.section, false))
                return false;
            ctx.state = loadctx_t::insection;
        } else if (startswith(line, tk_note)) {
            // Header lines are appended to the header already held, so loading a second text
            // extends it.
            appendline(m_header, line);
        }
        return true;
    case loadctx_t::insection:
        if (startswith(line, tk_note)) {
            appendline(ctx.sectionnote, line);
        } else if (startswith(line, tk_entry)) {
            ctx.entry = namefrom(line, tok(tk_entry));
            // Nothing is stored yet. The text and note gather in ctx, and the entry is added only
            // when its closing line arrives.
            ctx.state = loadctx_t::inentry;
        } else if (startswith(line, tk_close)) {
            if (!ctx.sectionnote.isempty() && !addnote(ctx.section, ctx.sectionnote, false))
                return false;
            // A fresh context returns the state to outside and clears the section's name and note,
            // so nothing carries over into the next section.
            ctx = loadctx_t();
        }
        return true;
    case loadctx_t::inentry:
        if (parseeline(line, ctx.entrytext, ctx.entrynote))
            return true;
        // The entry must be added before its note, since addnote refuses a note for an entry that
        // is not held.
        if (!addentry(ctx.section, ctx.entry, ctx.entrytext, false))
            return false;
        if (!ctx.entrynote.isempty() && !addnote(ctx.section, ctx.entry, ctx.entrynote, false))
            return false;
        // Only the entry's fields are cleared. The section's name and the note gathered so far are
        // still needed until the section closes.
        ctx.entry.empty();
        ctx.entrytext.empty();
        ctx.entrynote.empty();
        ctx.state = loadctx_t::insection;
        return true;
    }
    return false;
}

// ---- writing

bool config_t::writeline(const linesink_t& put, const string_t& text)
{
    string_t narrow;
    // When narrowing fails, put is not called, so the sink never sees part of a piece.
    return narrowed(text, narrow) && put(narrow);
}

bool config_t::writelines(const linesink_t& put, const string_t& text, xword_t indent)
{
    // The whole text is narrowed before the first line goes out, so an unfit character in a later
    // line stops the earlier ones too.
    string_t narrow;
    if (!narrowed(text, narrow))
        return false;
    // An empty text writes no line at all, not even the indentation, and counts as success.
    if (narrow.isempty())
        return true;
    string_t lead;
    lead.replicate(tok(tk_indent), indent);
    xword_t from = 0;
    const xword_t n = narrow.getlength();
    // Lines are split at LF and the trimming below removes the CR before it, so each written line
    // ends in exactly one CR LF. For "a", CR LF, "b" the first LF is at 2, giving "a", and the
    // next round starts at 3 and gives "b". The bound includes n, so a text ending in LF yields
    // one more line holding only the indentation.
    while (from <= n) {
        const xword_t lf = narrow.findch(xword_t('\n'), from);
        const xword_t end = lf == string_t::npos ? n : lf;
        if (!put(lead + trimmed(narrow.mid(from, end - from)) + tok(tk_crlf)))
            return false;
        if (lf == string_t::npos)
            break;
        from = lf + 1;
    }
    return true;
}

bool config_t::writeto(const linesink_t& put) const
{
    const string_t& crlf = tok(tk_crlf);
    // The header is written as it stands, without trimming or indenting its lines; only the final
    // line end is added.
    if (!m_header.isempty() && !writeline(put, m_header + crlf))
        return false;
    union_t name, value;
    for (pospos_t c = movefirst(name, value); !c.isnil(); movenext(c, name, value)) {
        string_t section, note;
        map_t entries;
        // Anything placed in the base map that is not a string key with a map value is passed
        // over, not reported.
        if (!stringof(name, section) || !value.getvalue(static_cast<lvalue_t>(entries), true))
            continue;
        if (!writeline(put, crlf + tok(tk_section) + namedfor(section) + crlf + tok(tk_open) + crlf))
            return false;
        if (fetchnote(section, note) && !note.isempty() && !writelines(put, note, sectionindent))
            return false;
        union_t ename, etext;
        for (pospos_t e = entries.movefirst(ename, etext); !e.isnil(); entries.movenext(e, ename, etext)) {
            string_t entry, body, enote;
            if (!stringof(ename, entry) || !stringof(etext, body))
                continue;
            // The leading CR LF makes writelines see an empty first line, which comes out as the
            // indentation alone and separates the entry from what precedes it.
            if (!writelines(put, crlf + tok(tk_entry) + namedfor(entry) + crlf + tok(tk_open), sectionindent))
                return false;
            if (fetchnote(section, entry, enote) && !enote.isempty() && !writelines(put, enote, entryindent))
                return false;
            // The closing brace is a separate call because it uses the section's indentation,
            // while the text lines are indented as entry content.
            if (!writelines(put, body, entryindent) || !writelines(put, tok(tk_close), sectionindent))
                return false;
        }
        if (!writeline(put, tok(tk_close) + crlf))
            return false;
    }
    return true;
}

// ---- files and streams

bool config_t::openistreak(streak_t& stream)
{
    if (stream.isopened())
        return stream.rewind();
    return stream.open(acc_read, shr_denyread | shr_denywrite);
}

bool config_t::openostreak(bool clean, streak_t& stream)
{
    const bool opened = !stream.isopened();
    if (opened && !stream.open(acc_write, shr_denyread | shr_denywrite))
        return false;
    // Emptying suits a full save, and rolling to the end suits adding to what the stream already
    // holds.
    if (clean ? stream.clean() : stream.roll())
        return true;
    if (opened)
        stream.close();
    return false;
}

bool config_t::loadfrom(const file_t& file)
{
    const diskfs_t fs(file.getpath());
    if (!fs.hasname())
        return false;
    streak_t stream(fs, file, 1, 0);
    return loadfrom(stream);
}

bool config_t::loadfrom(streak_t& stream)
{
    const bool opened = !stream.isopened();
    if (opened && !openistreak(stream))
        return false;
    // The context belongs to this one call, so every load starts outside any section, even on a
    // stream that was read partly before.
    loadctx_t ctx;
    bool ok = true;
    string_t line;
    for (;;) {
        const ucard_t n = stream.readln(line, xword_t('\n'), true);
        if (n == 0 || n == ~ucard_t(0))
            break;
        // A refused line leaves the loop instead of returning, so that a stream opened here is
        // still closed below.
        if (!loadline(ctx, line)) {
            ok = false;
            break;
        }
    }
    if (opened)
        stream.close();
    return ok;
}

bool config_t::saveto(streak_t& stream) const
{
    const bool opened = !stream.isopened();
    if (opened && !openostreak(true, stream))
        return false;
    const bool written = writeto([&](const string_t& piece) {
        // The returned count is compared with the piece's length, which works because pieces
        // arrive narrowed to one byte a character. A short write stops writeto.
        return stream.writestr(piece, string_t::npos) == piece.getlength();
    });
    // The close comes first in the expression so that it also runs when writing failed; the flush
    // below is placed first for the same reason.
    if (opened)
        return stream.close() && written;
    return stream.flush(false) && written;
}

bool config_t::saveto(const file_t& file) const
{
    const diskfs_t fs(file.getpath());
    if (!fs.hasname())
        return false;
    // The new file lies beside the old one, so that the rename that puts it
    // in place stays on one file system and replaces the old file at once.
    streak_t stream(0);
    file_t fresh(file);
    // The name given for the new file is the old name followed by a dot, and fresh then names the
    // created file for the rename or removal below.
    if (!stream.createuniqfile(savetimeoutms, file.getname() + text("."), fresh))
        return false;
    // The stream is already open here, so the inner saveto only flushes it. It must be closed,
    // with that close succeeding, before the rename puts the file in place.
    if (!saveto(stream) || !stream.close()) {
        stream.closetrash();
        return false;
    }
    if (fs.rename(fresh, file.getname()))
        return true;
    // After a failed rename the new file is removed, so no leftover stays beside the old one.
    fs.trash(fresh);
    return false;
}

// ---- byte form

bool config_t::serialize(packetbuf_t& pb, bool append) const
{
    if (!append)
        return false;
    // The parts are packed into a buffer of their own with the same byte order and injected only
    // when all three succeeded, so a failure leaves pb without a partial configuration.
    packetbuf_t out(pb.getorder(), pb.isvalid());
    if (!map_t::serialize(out, append) || !out.packfrom(rvalue_t(m_notes), append) ||
        !out.packfrom(rvalue_t(m_header), append))
        return false;
    pb.injectbuf(out, true);
    return true;
}

bool config_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    // Everything is read into locals, in the order serialize packs it, and assigned only when all
    // three parts were read. A failed read therefore leaves the configuration held here unchanged.
    map_t sections, notes;
    string_t header;
    if (!sections.deserialize(pb, pos) || !pb.unpackinto(static_cast<lvalue_t>(notes), pos) ||
        !pb.unpackinto(static_cast<lvalue_t>(header), pos))
        return false;
    map_t::operator=(sections);
    m_notes = notes;
    m_header = header;
    return true;
}

} // namespace brm
