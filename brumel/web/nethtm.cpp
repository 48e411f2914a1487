// nethtm: the HTML name tables, the element rules and the text makers (see
// nethtm.h). The tables are built whole under the language's once-only
// guard of a function-local static, so threads may ask their first
// question at the same time, and the strings handed out live until exit.
#include "brumel/web/nethtm.h"

#include "brumel/containers/adtnst.h"

#include <array>
#include <initializer_list>
#include <iterator>

namespace brm {

namespace {

// When an element may hold character data.
enum pcdrule_t : word1_t {
    // Content and character data are separate questions: TABLE and UL have content set to true yet
    // never hold text of their own, only child elements.
    pcd_never,
    pcd_always,
    pcd_notstrict, // under any DTD but strict
    pcd_transonly, // under the transitional DTD alone
};

// One element: its name, its DTD, whether it is deprecated, whether it may
// have content, and when it may hold character data. Row k is element k.
struct elemrow_s {
    // The name is upper case and is copied as it stands into both tags of the element.
    const char16_t* name;
    // The DTD the element belongs to, which getedtd hands back. It is fixed per element and is not
    // the DTD that a given htmlinfo_t works under.
    htmldtd_t dtd;
    bool deprecated;
    bool content;
    // A rule rather than a flag, because the answer for BODY, BLOCKQUOTE, FORM and NOFRAMES
    // depends on the DTD in force. canhavepcd turns it into yes or no.
    pcdrule_t pcd;
};

constexpr htmldtd_t S = dtd_strict;
constexpr htmldtd_t T = dtd_transitional;
constexpr htmldtd_t F = dtd_frameset;

// clang-format off
constexpr elemrow_s elemrows[] = {
    {u"",           S, false, false, pcd_never},     // 0 none
    {u"HTML",       S, false, true,  pcd_never},     // 1
    {u"HEAD",       S, false, true,  pcd_never},     // 2
    {u"BODY",       S, false, true,  pcd_notstrict}, // 3
    {u"FRAMESET",   F, false, true,  pcd_never},     // 4
    {u"BASE",       S, false, false, pcd_never},     // 5
    {u"LINK",       S, false, false, pcd_never},     // 6
    {u"META",       S, false, false, pcd_never},     // 7
    {u"STYLE",      S, false, true,  pcd_never},     // 8
    {u"TITLE",      S, false, true,  pcd_always},    // 9
    {u"ADDRESS",    S, false, true,  pcd_always},    // 10
    {u"BLOCKQUOTE", S, false, true,  pcd_notstrict}, // 11
    {u"CENTER",     T, true,  true,  pcd_always},    // 12
    {u"DIV",        S, false, true,  pcd_always},    // 13
    {u"H1",         S, false, true,  pcd_always},    // 14
    {u"H2",         S, false, true,  pcd_always},    // 15
    {u"H3",         S, false, true,  pcd_always},    // 16
    {u"H4",         S, false, true,  pcd_always},    // 17
    {u"H5",         S, false, true,  pcd_always},    // 18
    {u"H6",         S, false, true,  pcd_always},    // 19
    {u"HR",         S, false, false, pcd_never},     // 20
    {u"SCRIPT",     S, false, true,  pcd_always},    // 21
    {u"NOSCRIPT",   S, false, true,  pcd_always},    // 22
    {u"P",          S, false, true,  pcd_always},    // 23
    {u"PRE",        S, false, true,  pcd_always},    // 24
    {u"DL",         S, false, true,  pcd_never},     // 25
    {u"DT",         S, false, true,  pcd_always},    // 26
    {u"DD",         S, false, true,  pcd_always},    // 27
    {u"LI",         S, false, true,  pcd_always},    // 28
    {u"OL",         S, false, true,  pcd_never},     // 29
    {u"UL",         S, false, true,  pcd_never},     // 30
    {u"MENU",       T, true,  true,  pcd_never},     // 31
    {u"DIR",        T, true,  true,  pcd_never},     // 32
    {u"TABLE",      S, false, true,  pcd_never},     // 33
    {u"CAPTION",    S, false, true,  pcd_always},    // 34
    {u"COLGROUP",   S, false, true,  pcd_never},     // 35
    {u"COL",        S, false, false, pcd_never},     // 36
    {u"THEAD",      S, false, true,  pcd_never},     // 37
    {u"TFOOT",      S, false, true,  pcd_never},     // 38
    {u"TBODY",      S, false, true,  pcd_never},     // 39
    {u"TR",         S, false, true,  pcd_never},     // 40
    {u"TD",         S, false, true,  pcd_always},    // 41
    {u"TH",         S, false, true,  pcd_always},    // 42
    {u"FORM",       S, false, true,  pcd_notstrict}, // 43
    {u"BUTTON",     S, false, true,  pcd_always},    // 44
    {u"FIELDSET",   S, false, true,  pcd_always},    // 45
    {u"LEGEND",     S, false, true,  pcd_always},    // 46
    {u"INPUT",      S, false, false, pcd_never},     // 47
    {u"ISINDEX",    T, true,  false, pcd_never},     // 48
    {u"LABEL",      S, false, true,  pcd_always},    // 49
    {u"SELECT",     S, false, true,  pcd_never},     // 50
    {u"OPTGROUP",   S, false, true,  pcd_never},     // 51
    {u"OPTION",     S, false, true,  pcd_always},    // 52
    {u"TEXTAREA",   S, false, true,  pcd_always},    // 53
    {u"A",          S, false, true,  pcd_always},    // 54
    {u"APPLET",     T, true,  true,  pcd_always},    // 55
    {u"BASEFONT",   T, true,  false, pcd_never},     // 56
    {u"BDO",        S, false, true,  pcd_always},    // 57
    {u"BR",         S, false, false, pcd_never},     // 58
    {u"FONT",       T, true,  true,  pcd_always},    // 59
    {u"IFRAME",     T, false, true,  pcd_always},    // 60
    {u"IMG",        S, false, false, pcd_never},     // 61
    {u"MAP",        S, false, true,  pcd_never},     // 62
    {u"AREA",       S, false, false, pcd_never},     // 63
    {u"OBJECT",     S, false, true,  pcd_always},    // 64
    {u"PARAM",      S, false, false, pcd_never},     // 65
    {u"Q",          S, false, true,  pcd_always},    // 66
    {u"SPAN",       S, false, true,  pcd_always},    // 67
    {u"SUB",        S, false, true,  pcd_always},    // 68
    {u"SUP",        S, false, true,  pcd_always},    // 69
    {u"ABBR",       S, false, true,  pcd_always},    // 70
    {u"ACRONYM",    S, false, true,  pcd_always},    // 71
    {u"CITE",       S, false, true,  pcd_always},    // 72
    {u"CODE",       S, false, true,  pcd_always},    // 73
    {u"DEL",        S, false, true,  pcd_always},    // 74
    {u"DFN",        S, false, true,  pcd_always},    // 75
    {u"EM",         S, false, true,  pcd_always},    // 76
    {u"INS",        S, false, true,  pcd_always},    // 77
    {u"KBD",        S, false, true,  pcd_always},    // 78
    {u"SAMP",       S, false, true,  pcd_always},    // 79
    {u"STRONG",     S, false, true,  pcd_always},    // 80
    {u"VAR",        S, false, true,  pcd_always},    // 81
    {u"B",          S, false, true,  pcd_always},    // 82
    {u"BIG",        S, false, true,  pcd_always},    // 83
    {u"I",          S, false, true,  pcd_always},    // 84
    {u"STRIKE",     T, true,  true,  pcd_always},    // 85
    {u"SMALL",      S, false, true,  pcd_always},    // 86
    {u"TT",         S, false, true,  pcd_always},    // 87
    {u"U",          T, true,  true,  pcd_always},    // 88
    {u"FRAME",      F, false, false, pcd_never},     // 89
    {u"NOFRAMES",   F, false, true,  pcd_transonly}, // 90
};
// clang-format on
static_assert(std::size(elemrows) == htmlinfo_t::lasteid + 1);

// Label k is attribute k; the ids, not the order of the texts, are fixed.
constexpr const char16_t* labels[] = {
    u"NONE",         u"ABBR",        u"ACCEPT-CHARSET", u"ACCEPT",     u"ACCESSKEY",   u"ACTION",
    u"ALIGN",        u"ALINK",       u"ALT",            u"ARCHIVE",    u"AXIS",        u"BACKGROUND",
    u"BGCOLOR",      u"BORDER",      u"CELLPADDING",    u"CELLSPACING", u"CHAR",       u"CHAROFF",
    u"CHARSET",      u"CHECKED",     u"CITE",           u"CLASS",      u"CLASSID",     u"CLEAR",
    u"CODE",         u"CODEBASE",    u"CODETYPE",       u"COLOR",      u"COLS",        u"COLSPAN",
    u"COMPACT",      u"CONTENT",     u"COORDS",         u"DATA",       u"DATETIME",    u"DECLARE",
    u"DEFER",        u"DIR",         u"DISABLED",       u"ENCTYPE",    u"FACE",        u"FOR",
    u"FRAME",        u"FRAMEBORDER", u"HEADERS",        u"HEIGHT",     u"HREF",        u"HREFLANG",
    u"HSPACE",       u"HTTP-EQUIV",  u"ID",             u"ISMAP",      u"LABEL",       u"LANG",
    u"LANGUAGE",     u"LINK",        u"LONGDESC",       u"MARGINHEIGHT", u"MARGINWIDTH", u"MAXLENGTH",
    u"MEDIA",        u"METHOD",      u"MULTIPLE",       u"NAME",       u"NOHREF",      u"NORESIZE",
    u"NOSHADE",      u"NOWRAP",      u"OBJECT",         u"PROFILE",    u"PROMPT",      u"READONLY",
    u"REL",          u"REV",         u"ROWS",           u"ROWSPAN",    u"RULES",       u"SCHEME",
    u"SCOPE",        u"SCROLLING",   u"SELECTED",       u"SHAPE",      u"SIZE",        u"SPAN",
    u"SRC",          u"STANDBY",     u"START",          u"STYLE",      u"SUMMARY",     u"TABINDEX",
    u"TARGET",       u"TEXT",        u"TITLE",          u"TYPE",       u"USEMAP",      u"VALIGN",
    u"VALUE",        u"VALUETYPE",   u"VERSION",        u"VLINK",      u"VSPACE",      u"WIDTH",
    u"ONBLUR",       u"ONCHANGE",    u"ONCLICK",        u"ONDBLCLICk", u"ONFOCUS",     u"ONKEYDOWN",
    u"ONKEYPRESS",   u"ONKEYUP",     u"ONLOAD",         u"ONMOUSEDOWN", u"ONMOUSEMOVE", u"ONMOUSEOUT",
    u"ONMOUSEOVER",  u"ONMOUSEUP",   u"ONRESET",        u"ONSELECT",   u"ONSUBMIT",    u"ONUNLOAD",
    u"BORDERCOLOR",
};
// This checks the number of labels only. Swapping two entries, or adding one in the middle and
// raising lastpid, still compiles but gives every shifted id another attribute's label.
static_assert(std::size(labels) == htmlinfo_t::lastpid + 1);

// The punctuation that tags and attributes are built from, picked by position: 1 is the equals
// sign, 2 the double quote, 4 its entity, 5 and 6 open a begin and an end tag, 7 closes either, 8
// is the space and 9 the number format. These indexes are written out as plain numbers in the
// makers below and in the element writer, so a new token belongs at the end.
constexpr const char16_t* tokentexts[] = {u"", u"=", u"\"", u"'", u"&quot;", u"<", u"</", u">", u" ", u"%d", u"\r\n"};

// The texts passed in are literals with static storage, so the pointer given to the handle stays
// valid for the whole run.
string_t word16(const char16_t* s) { return string_t(strhdl_t(s, 2, 0)); }

// The array is taken by reference so that n is deduced from it; the table made can therefore never
// be longer or shorter than its source.
template <size_t n> std::array<string_t, n> texts(const char16_t* const (&from)[n])
{
    std::array<string_t, n> made;
    for (size_t i = 0; i < n; ++i)
        made[i] = word16(from[i]);
    return made;
}

// The caller must check the id first, as getlabel does, because indexing a std::array does not
// test the range.
const std::array<string_t, std::size(labels)>& labeltable()
{
    static const std::array<string_t, std::size(labels)> table = texts(labels);
    return table;
}

const std::array<string_t, std::size(elemrows)>& nametable()
{
    // The initializer is a lambda called on the spot, so the names can be filled in by a loop
    // while the finished table is const.
    static const std::array<string_t, std::size(elemrows)> table = [] {
        std::array<string_t, std::size(elemrows)> made;
        // The loop starts at 1 and leaves entry 0 as a default string. gettagname answers id 0
        // without looking in this table.
        for (size_t i = 1; i < made.size(); ++i)
            made[i] = word16(elemrows[i].name);
        return made;
    }();
    return table;
}

// The one gate to the element rows. The rule questions and gettagname go through it, so an id past
// lasteid raises instead of reading beyond the array. Id 0 passes and finds a row that has no
// content and no text.
const elemrow_s& elemrow(htmleid_t e)
{
    if (e > htmlinfo_t::lasteid)
        BRM_RAISE(err::failed);
    return elemrows[e];
}

// The pieces appended in order to one string, so that a tag is made in one
// growing block rather than through a temporary per join.
string_t join(std::initializer_list<const string_t*> pieces)
{
    // The pieces come as pointers because an initializer_list holds copies of its elements, and
    // copying pointers is cheaper than copying strings. Each string pointed to must live until the
    // call ends.
    string_t out;
    for (const string_t* piece : pieces)
        out.append(*piece);
    return out;
}

// n in the "%d" format: signed decimal, no padding.
string_t decimal(xint_t n) { return nstring_t().fmti(nstrfmt_t(htmtokens(9)), n); }

} // namespace

// An index past the table is not an error: htmtokens(11) gives the empty text of entry 0, since
// the entries run from 0 to 10. A mistyped index therefore drops a piece of output silently rather
// than raising.
const string_t& htmtokens(xword_t index)
{
    static const std::array<string_t, std::size(tokentexts)> table = texts(tokentexts);
    return index < table.size() ? table[index] : table[0];
}

const htmlinfo_t& htmlinfo_t::sample()
{
    static const htmlinfo_t info;
    return info;
}

// Orders two infos by their DTD alone. Equal DTDs are settled before subsumes is asked, so its
// range check is reached only when the two differ; otherwise this one is greater if it subsumes
// the other and less if not.
bias_t htmlinfo_t::comparewith(const htmlinfo_t& other) const
{
    if (m_dtd == other.m_dtd)
        return bias_t(cmp_eq);
    return bias_t(subsumes(other.m_dtd) ? cmp_gt : cmp_lt);
}

// Tells whether this DTD takes in the given one: any that is not above it in the enumeration, and
// for frameset whatever is asked. Only this object's own DTD is range checked, and the argument is
// not.
bool htmlinfo_t::subsumes(htmldtd_t dtd) const
{
    if (m_dtd > dtd_frameset)
        BRM_RAISE(err::failed);
    return dtd <= m_dtd || m_dtd == dtd_frameset;
}

// The flag comes from the element's row and ignores the DTD of this object, so CENTER is reported
// as deprecated under every one of them.
bool htmlinfo_t::deprecates(htmleid_t e) const { return elemrow(e).deprecated; }

bool htmlinfo_t::canhavectt(htmleid_t e) const { return elemrow(e).content; }

// Combines the element's rule with this object's DTD. BODY gives false under strict and true under
// the others; NOFRAMES gives true under transitional but false under strict and under frameset,
// although frameset is the DTD in its own row.
bool htmlinfo_t::canhavepcd(htmleid_t e) const
{
    switch (elemrow(e).pcd) {
    case pcd_always:
        return true;
    case pcd_notstrict:
        return m_dtd != dtd_strict;
    case pcd_transonly:
        return m_dtd == dtd_transitional;
    // Named without a default label, so that a compiler can warn when a rule is added to the
    // enumeration and not handled here.
    case pcd_never:
        break;
    }
    return false;
}

htmldtd_t htmlinfo_t::getedtd(htmleid_t e) const { return elemrow(e).dtd; }

const string_t& htmlinfo_t::gettagname(htmleid_t e) const
{
    // Called for its range check alone; the row is not needed. Without it an id past lasteid would
    // index beyond the name table.
    elemrow(e);
    return e == 0 ? string_t::sample() : nametable()[e];
}

// Label 0 is the word NONE and not an empty text, so an attribute whose id was left at 0 still
// shows up in the output. An id past lastpid raises.
const string_t& htmlinfo_t::getlabel(htmlpid_t p) const
{
    if (p > lastpid)
        BRM_RAISE(err::failed);
    return labeltable()[p];
}

// The attribute id plays no part: the answer is the same set that getcset gives, and the 0 passed
// on is ignored there too.
const bitset_t& htmlinfo_t::geteset(htmlpid_t) const { return getcset(0); }

const bitset_t& htmlinfo_t::getcset(htmleid_t) const
{
    // One set over the ids 0 to lasteid serves every element and caller. As it is shared and
    // returned by reference, an answer that depends on the id would need a set of its own.
    static const bitset_t every(0, lasteid, true);
    return every;
}

string_t htmlinfo_t::begin(htmleid_t e) const { return join({&htmtokens(5), &gettagname(e), &htmtokens(7)}); }

// The attribute text goes in as it stands after one space, so its quoting must already be done. An
// empty text still leaves that space before the closing bracket.
string_t htmlinfo_t::begin(htmleid_t e, const string_t& attrs) const
{
    return join({&htmtokens(5), &gettagname(e), &htmtokens(8), &attrs, &htmtokens(7)});
}

// An end tag is made for any valid id, even for BR, which has no content; whether one belongs
// there is for the caller to ask through canhavectt.
string_t htmlinfo_t::end(htmleid_t e) const { return join({&htmtokens(6), &gettagname(e), &htmtokens(7)}); }

// Makes an attribute without a value. The leading space belongs to the text, so that several of
// these can be appended one after another behind a tag name.
string_t htmlinfo_t::decl(htmlpid_t p) const { return join({&htmtokens(8), &getlabel(p)}); }

// The value is always put in double quotes, and double quotes inside it become the entity. With
// ALT and a text of 5" the value part reads 5&quot; between its quotes. Other characters, such as
// the ampersand, are passed on unchanged.
string_t htmlinfo_t::decl(htmlpid_t p, const string_t& text) const
{
    string_t value = text;
    // The replacement works on the bare value before the outer quotes are joined on; done
    // afterwards it would turn those into entities as well.
    value.replaceach(htmtokens(2), htmtokens(4));
    return join({&htmtokens(8), &getlabel(p), &htmtokens(1), &htmtokens(2), &value, &htmtokens(2)});
}

string_t htmlinfo_t::decl(htmlpid_t p, xint_t n) const { return decl(p, decimal(n)); }

// The text stands before the number: a text of # and 5 give the value #5. An empty text takes the
// plain number form, which saves a join.
string_t htmlinfo_t::decl(htmlpid_t p, const string_t& text, xint_t n) const
{
    return text.isempty() ? decl(p, n) : decl(p, text + decimal(n));
}

// The number comes first here, so 50 and a percent sign give 50%. The argument order alone tells
// this overload from the one above.
string_t htmlinfo_t::decl(htmlpid_t p, xint_t n, const string_t& text) const
{
    return text.isempty() ? decl(p, n) : decl(p, decimal(n) + text);
}

} // namespace brm
