// session.pages: the small helpers that the page commands of the browser
// session (tolvane/session.*.cpp) share: a page's pairs and a form's
// values; numbers, trimmed or upper-cased texts, record fields, postal
// codes and addresses as a page shows them; the site's dynamic pages, the
// request's query, and the ids of the HTML writers' elements and
// attributes (brumel/web/nethtm). Private to those files; nothing outside
// the page commands includes it.
#pragma once

#include "tolvane/literal.h"
#include "tolvane/record.h"
#include "tolvane/session.h"

#include "brumel/core/adttup.h"
#include "brumel/web/nethtm.h"
#include "libdirdb/dbahlp.h"

#include <algorithm>
#include <string>

namespace tolvane {

// What a posted form may hold at most, in bytes.
inline constexpr xword_t formlimit = 8192;

inline constexpr const char* nbsp = "&nbsp;";

// A download that cannot start, or that ended without its file.
inline constexpr const char* downloadfailure =
    "Unable to download from the server. Update will be skipped for this session.";
// The same, the listings server having stopped answering.
inline constexpr const char* downloadunanswered =
    "The listings server did not answer. Update will be skipped for this session.";
// A search that the listings server stopped answering, on its results.
inline constexpr const char* searchunanswered =
    "The listings server did not answer: the search ended with the listings found until then.";

// The element and attribute ids of the HTML writers.
inline constexpr brm::htmleid_t e_table = 33, e_tr = 40, e_td = 41, e_form = 43, e_input = 47, e_option = 52,
                                e_anchor = 54, e_img = 61;
inline constexpr brm::htmlpid_t a_action = 5, a_align = 6, a_bgcolor = 12, a_border = 13, a_cellpadding = 14,
                                a_cellspacing = 15, a_class = 21, a_colspan = 29, a_enctype = 39, a_height = 45,
                                a_href = 46, a_id = 50, a_method = 61, a_name = 63, a_src = 84, a_target = 90,
                                a_title = 92, a_type = 93, a_value = 96, a_width = 101, a_onclick = 104,
                                a_bordercolor = 120;

// An empty set of pairs as the pages and forms write them ("a=1&b=2").
inline brm::cgienv_t newpairs() { return brm::cgienv_t(brm::cgitext_t(string_t(), true), lit("="), lit("&")); }

template <typename N> string_t decimal(N n) { return lit(std::to_string(n).c_str()); }

inline void addpair(brm::cgienv_t& form, const char* name, const string_t& value)
{
    form.includepair(lit(name), value);
}

// The pair's value replaced, or the pair added when the form lacks it.
inline void setpair(brm::cgienv_t& form, const char* name, const string_t& value)
{
    if (form.hasname(lit(name)))
        form.setvalueof(lit(name), value);
    else
        form.includepair(lit(name), value);
}

inline string_t valueof(const brm::cgienv_t& form, const char* name) { return form.getvalueof(lit(name)); }

inline xword_t numberof(const brm::cgienv_t& form, const char* name) { return dirdb::str2num(valueof(form, name)); }

// The index of the first of the names that the form holds; the count of
// names when it holds none.
template <size_t N> xword_t firstof(const brm::cgienv_t& form, const char* const (&names)[N])
{
    for (xword_t i = 0; i < N; ++i)
        if (form.hasname(lit(names[i])))
            return i;
    return N;
}

// The first of the names that the form holds; empty when it holds none.
template <size_t N> std::string firstname(const brm::cgienv_t& form, const char* const (&names)[N])
{
    const xword_t i = firstof(form, names);
    return i < N ? names[i] : std::string();
}

inline bool same(const string_t& text, const char* literal) { return text.comparewith(lit(literal)).eq(); }

// The text without blanks, tabs, CR, LF and no-break spaces at its ends.
inline string_t trimmed(string_t text)
{
    text.trimin(sitetokens(20));
    return text;
}

// ASCII letters upper-cased.
inline string_t upper(string_t text)
{
    dirdb::changecase(text, false);
    return text;
}

// A text element of a record tuple; empty when it holds none.
inline string_t field(const brm::tuple_t& record, xword_t i)
{
    string_t text;
    record.geteltat(i, brm::lvalue_t(text), false);
    return text;
}

// A postal code as the pages show it, split after its third character
// ("K1A 0B1").
inline string_t splitpostal(const string_t& code)
{
    constexpr xword_t split = 3;
    if (code.getlength() <= split)
        return code;
    return code.left(split) + lit(" ") + code.mid(split);
}

// suite " - " (without an empty suite) house " " street ", " city ", "
// province " " postal: a record's address as a row shows it.
inline string_t addressof(const brm::tuple_t& record, const string_t& postal)
{
    const string_t suite = field(record, el_suite);
    return (suite.isempty() ? string_t() : suite + lit(" - ")) + field(record, el_house) + lit(" ") +
           field(record, el_street) + lit(", ") + field(record, el_city) + lit(", ") + field(record, el_province) +
           lit(" ") + postal;
}

// An empty cell's text.
inline string_t orspace(const string_t& text) { return text.isempty() ? lit(nbsp) : text; }

// The placeholders of a template page, "[(name)]" raw and "[{name}]"
// escaped, found one block of the page at a time: a placeholder may run on
// into the next block, and one still open at the page's end writes nothing.
class templatescan_t {
public:
    // Hands each run of text outside placeholders to text(const char*,
    // size_t), and each placeholder's name, without blanks, tabs, CR, LF
    // and no-break spaces at its ends, to fill(const std::string&, bool
    // raw); false as soon as either answers false.
    template <typename T, typename F> bool feed(const std::string& block, T&& text, F&& fill)
    {
        size_t p = 0;
        for (;;) {
            if (!m_open) {
                const size_t raw = block.find("[(", p), escaped = block.find("[{", p);
                const size_t q = std::min(raw, escaped);
                if (q == std::string::npos)
                    return text(block.data() + p, block.size() - p);
                if (!text(block.data() + p, q - p))
                    return false;
                m_open = true;
                m_raw = q == raw;
                m_name.clear();
                p = q + 2;
            }
            const size_t r = block.find(m_raw ? ")]" : "}]", p);
            if (r == std::string::npos) {
                m_name.append(block, p, std::string::npos);
                return true;
            }
            m_name.append(block, p, r - p);
            size_t from = 0, to = m_name.size();
            while (from < to && istrimmed(m_name[from]))
                ++from;
            while (to > from && istrimmed(m_name[to - 1]))
                --to;
            const std::string name = m_name.substr(from, to - from);
            m_open = false;
            m_name.clear();
            p = r + 2;
            if (!fill(name, m_raw))
                return false;
        }
    }
    bool isopen() const { return m_open; }

private:
    static bool istrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\xA0'; }

    bool m_open = false;
    bool m_raw = false;
    std::string m_name;
};

// A page of the site's dynamic folder, "vesk/documents/dhtml/<page>".
inline string_t dhtml(const char* page) { return session_t::sitefolder() + lit("dhtml/") + lit(page); }

inline string_t querytext(const session_t& session)
{
    string_t query;
    session.address().retrieve(brm::ai_query, query);
    return query;
}

// Whether the request's URL has a query; a command that reads one fails
// without it.
inline bool hasquery(const session_t& session) { return !querytext(session).isempty(); }

} // namespace tolvane
