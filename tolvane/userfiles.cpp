// userfiles: the framing of the data files (see userfiles.h), the records
// file and the CSV file of the current list.
//
// The CSV file: one byte per character (the low byte of each), lines ended
// by CR LF; a header line of the 23 column names, then one record per
// line. Every value stands between double quotes, a quote inside it
// doubled; values are joined by commas:
//
// | # | header   | element | written as      | read as                     |
// |---|----------|---------|-----------------|-----------------------------|
// | 1 | FULLNAME | 1       | text            | upper-cased                 |
// | 2 | HOUSENO  | 4       | text            |                             |
// | 3 | STREET   | 5       | text            | upper-cased                 |
// | 4 | SUITE    | 3       | text            |                             |
// | 5 | CITY     | 6       | text            | upper-cased                 |
// | 6 | ZIPCODE  | 8       | text            | blanks out, upper-cased     |
// | 7 | PROVINCE | 7       | text            | upper-cased                 |
// | 8 | PHONENO  | 10      | text            | " +-()." out                |
// | 9 | FLAGS    | 0       | "%0.8X"         | hexadecimal                 |
// |10 | FAXNO    | 11      | text            | " +-()." out                |
// |11 | CELLNO   | 12      | text            | " +-()." out                |
// |12 | WEBPAGE  | 13      | text            |                             |
// |13 | EMAIL    | 14      | text            |                             |
// |14 | CONTACT  | 2       | text            |                             |
// |15 | COMMENT  | 17      | text            |                             |
// |16 | SOURCE   | 21      | text            |                             |
// |17 | OCCUPATN | 16      | text            |                             |
// |18 | COUNTRY  | 9       | text            |                             |
// |19 | CALLRES  | 15      | text            |                             |
// |20 | NOTES    | 18      | text            |                             |
// |21 | INTRESTS | 22      | text            |                             |
// |22 | ACTION   | 19      | text            |                             |
// |23 | ACTNDATE | 20      | "%d-%b-%Y       | empty: no follow-up; else   |
// |   |          |         | %H:%M:%S" in UTC| read as user_t::str2date    |
// |   |          |         | less the        | does, as UTC, and kept in   |
// |   |          |         | browser's offset| this machine's zone         |
//
// Every column may be empty and a postal code of any length is taken: the
// records of the listings and those the record page stores may lack any
// of them, and a file this system wrote reads back whole. What is read
// case-folded or without blanks and punctuation is stored so already.
//
// Reading takes files written so and files whose values stand unescaped
// between the quotes. A quoted value closes at a quote before a comma or
// the line's end: read doubled when that makes the value whole, else with
// its quotes as they stand. A value no quote closes on its line runs on to
// the first later line that closes it, but never past a line that starts
// a record of its own; else it is read as a value not quoted, which runs
// to the next quote and comma or to the line's end and loses the CR, LF
// and quotes at its ends. One record is carried from line to line: a
// line fills the elements of its columns, and one with fewer columns
// leaves the others as the lines before left them (a line that fails,
// the columns before the one it failed at). A line whose follow-up date
// is not a date of that form is not taken (the listings library would
// read it as the present moment), and the import counts and says so; the
// header line (a first line of column names, all 23 or the first of
// them) and lines that hold nothing are no records. Columns past the
// 23rd are ignored; elements 23 to 28 keep a fresh record's values.
#include "tolvane/userfiles.h"
#include "tolvane/literal.h"
#include "tolvane/record.h"
#include "tolvane/user.h"

#include "brumel/containers/adtbuf.cph.h"
#include "brumel/containers/adtnst.h"
#include "brumel/core/adtpai.h"
#include "brumel/io/adtstm.h"
#include "libdirdb/dbahlp.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

using brm::lvalue_t;
using brm::rvalue_t;
using brm::variant_t;
using brm::xword_t;

namespace {

// A packet stream over the caller's file, at its position. The file stays
// the caller's: the stream lets go of it without closing it.
class packets_t {
public:
    explicit packets_t(brm::streak_t& file) : m_stream(file)
    {
        // A length field beyond the bytes at hand is refused before its
        // value is allocated.
        brm::ucard_t size = 0;
        if (m_stream.getcapacity(size))
            m_stream.setpacketcap(xword_t(std::min<brm::ucard_t>(size, m_stream.getpacketcap())));
    }
    ~packets_t()
    {
        m_stream.flush(false);
        m_stream.handsoff();
    }
    packets_t(const packets_t&) = delete;
    packets_t& operator=(const packets_t&) = delete;

    brm::stream_t& operator*() { return m_stream; }

private:
    brm::stream_t m_stream;
};

// How a column is read.
enum rule_e { rd_text, rd_upper, rd_postal, rd_phone, rd_flags, rd_date };

struct column_s {
    const char* header;
    xword_t element;
    rule_e rule;
};

constexpr std::array<column_s, 23> columns = {{
    {"FULLNAME", 1, rd_upper},         {"HOUSENO", 4, rd_text},     {"STREET", 5, rd_upper},
    {"SUITE", 3, rd_text},             {"CITY", 6, rd_upper},       {"ZIPCODE", 8, rd_postal},
    {"PROVINCE", 7, rd_upper},         {"PHONENO", 10, rd_phone},   {"FLAGS", 0, rd_flags},
    {"FAXNO", 11, rd_phone},           {"CELLNO", 12, rd_phone},    {"WEBPAGE", 13, rd_text},
    {"EMAIL", 14, rd_text},            {"CONTACT", 2, rd_text},     {"COMMENT", 17, rd_text},
    {"SOURCE", 21, rd_text},           {"OCCUPATN", 16, rd_text},   {"COUNTRY", 9, rd_text},
    {"CALLRES", 15, rd_text},          {"NOTES", 18, rd_text},      {"INTRESTS", 22, rd_text},
    {"ACTION", 19, rd_text},           {"ACTNDATE", 20, rd_date},
}};

constexpr const char* phonepunctuation = " +-().";
constexpr const char* flagsformat = "%0.8X";
constexpr const char* dateformat = "%d-%b-%Y %H:%M:%S";
constexpr const char* csvsource = "csv";
// A quote and the comma that follows it end a value; the characters a
// value not quoted loses at its ends.
constexpr const char* csvseparator = "\",";
constexpr const char* csvtrim = "\r\n\"";
constexpr char quote = '"';
constexpr char comma = ',';

// A text of one-byte characters from bytes.
string_t bytetext(const std::string& bytes) { return string_t(brm::strhdl_t(bytes.data(), 1, xword_t(bytes.size()))); }

// ---- export

// The value between quotes, each character's low byte, a quote doubled.
void putvalue(std::string& line, const string_t& value)
{
    line.push_back(quote);
    for (xword_t i = 0; i < value.getlength(); ++i) {
        const char c = char(value.getord(i) & 0xFF);
        if (c == quote)
            line.push_back(quote);
        line.push_back(c);
    }
    line.push_back(quote);
}

void putline(brm::streak_t& file, const std::vector<string_t>& values)
{
    std::string line;
    for (const string_t& value : values) {
        if (!line.empty())
            line.push_back(comma);
        putvalue(line, value);
    }
    line.append("\r\n");
    brm::ucard_t n = line.size();
    file.writebuf(brm::buffer_t(reinterpret_cast<const brm::word1_t*>(line.data()), xword_t(line.size())), n);
}

std::vector<string_t> recordline(const user_t& user, const brm::tuple_t& record)
{
    std::vector<string_t> values;
    for (const column_s& column : columns) {
        if (column.rule == rd_flags) {
            xword_t flags = 0;
            record.geteltat(column.element, lvalue_t(&flags, brm::tid_xword), false);
            values.push_back(brm::nstring_t(brm::nstrfmt_t(lit(flagsformat)), brm::xint_t(flags)));
        } else if (column.rule == rd_date) {
            brm::date_t date;
            record.geteltat(column.element, lvalue_t(date), false);
            values.push_back(date.isepoch(false) ? string_t() : user.date2str(date.asutc(), lit(dateformat)));
        } else {
            string_t value;
            record.geteltat(column.element, lvalue_t(value), false);
            values.push_back(value);
        }
    }
    return values;
}

// ---- import

// How a line's values are told apart: a value starting with the quote is
// quoted; the delimiter follows a quoted value; a value not quoted runs to
// the next separator (the quote and the delimiter) and loses the trim
// characters at its ends.
struct syntax_s {
    char quote;
    char delimiter;
    std::string separator;
    std::string trim;
};

// Bytes from text: each character's low byte.
std::string bytesof(const string_t& text)
{
    std::string bytes(text.getlength(), '\0');
    for (xword_t i = 0; i < text.getlength(); ++i)
        bytes[i] = char(text.getord(i) & 0xFF);
    return bytes;
}

// A line ends at LF, CR LF or the end of the text.
bool islineend(std::string_view text, size_t at)
{
    return at == text.size() || text[at] == '\n' || (text[at] == '\r' && (at + 1 == text.size() || text[at + 1] == '\n'));
}

bool endsvalue(std::string_view text, size_t at, const syntax_s& syntax)
{
    return islineend(text, at) || text[at] == syntax.delimiter;
}

// A quoted value read as this system writes it, from inside its quotes:
// a doubled quote is one, a quote before the delimiter or a line's end
// closes it, any other quote breaks the form.
enum outcome_e { oc_open, oc_closed, oc_broken };

struct strict_s {
    outcome_e outcome;
    size_t close;
    std::string value;
};

strict_s readdoubled(std::string_view text, size_t from, const syntax_s& syntax)
{
    std::string value;
    for (size_t at = from; at < text.size(); ++at) {
        if (text[at] != syntax.quote) {
            value.push_back(text[at]);
        } else if (at + 1 < text.size() && text[at + 1] == syntax.quote) {
            value.push_back(syntax.quote);
            ++at;
        } else if (endsvalue(text, at + 1, syntax)) {
            return {oc_closed, at, value};
        } else {
            return {oc_broken, at, {}};
        }
    }
    return {oc_open, text.size(), {}};
}

// A quoted value whose quotes stand as they are: the first quote before
// the delimiter or a line's end closes it; npos when none does.
size_t findclose(std::string_view text, size_t from, const syntax_s& syntax)
{
    for (size_t at = text.find(syntax.quote, from); at != std::string_view::npos;
         at = text.find(syntax.quote, at + 1)) {
        if (endsvalue(text, at + 1, syntax))
            return at;
    }
    return std::string_view::npos;
}

std::string trimmed(std::string_view value, const std::string& trim)
{
    const size_t first = value.find_first_not_of(trim);
    if (first == std::string_view::npos)
        return {};
    return std::string(value.substr(first, value.find_last_not_of(trim) - first + 1));
}

// The columns of a line. A quoted value ends at its closing quote, read
// as this system writes it or else with its quotes as they stand; one
// that no quote closes is read as a value not quoted, to the next
// separator. The line ends at the first line end after a column. When a
// quoted value reaches the text's end open, more(doubled) may append the
// lines up to one that closes it, read either way; false when none may.
template <class More>
std::vector<std::string> splitcolumns(std::string& text, const syntax_s& syntax, More&& more)
{
    std::vector<std::string> columns;
    size_t at = 0;
    for (;;) {
        if (syntax.quote != '\0' && at < text.size() && text[at] == syntax.quote) {
            strict_s doubled = readdoubled(text, at + 1, syntax);
            if (doubled.outcome == oc_open && more(true))
                doubled = readdoubled(text, at + 1, syntax);
            size_t close = doubled.close;
            if (doubled.outcome != oc_closed) {
                close = findclose(text, at + 1, syntax);
                if (close == std::string::npos && more(false))
                    close = findclose(text, at + 1, syntax);
                if (close != std::string::npos)
                    doubled.value = text.substr(at + 1, close - at - 1);
            }
            if (close != std::string::npos) {
                columns.push_back(std::move(doubled.value));
                at = close + 1;
                if (islineend(text, at))
                    return columns;
                ++at;
                continue;
            }
        }
        const size_t next = syntax.separator.empty() ? std::string::npos : text.find(syntax.separator, at);
        if (next == std::string::npos) {
            columns.push_back(trimmed(std::string_view(text).substr(at), syntax.trim));
            return columns;
        }
        columns.push_back(trimmed(std::string_view(text).substr(at, next - at), syntax.trim));
        at = next + syntax.separator.size();
    }
}

syntax_s syntaxof(const string_t& separator, const string_t& trim)
{
    const std::string bytes = bytesof(separator);
    return {bytes.size() > 1 ? bytes.front() : '\0', bytes.empty() ? '\0' : bytes.back(), bytes, bytesof(trim)};
}

std::string removed(const std::string& value, const char* chars)
{
    std::string kept;
    for (char c : value) {
        if (!std::strchr(chars, c))
            kept.push_back(c);
    }
    return kept;
}

std::string lowered(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// A date as the export writes it: read, it is written back the same,
// but for the case of the month's name.
bool isdate(const std::string& text)
{
    brm::date_t date;
    return dirdb::str2date(bytetext(text), date) && lowered(bytesof(dirdb::date2str(date))) == lowered(text);
}

// The header line: the column names, all or the first of them.
bool isheader(std::string line, const syntax_s& syntax)
{
    const std::vector<std::string> values = splitcolumns(line, syntax, [](bool) { return false; });
    if (values.empty() || values.size() > columns.size())
        return false;
    for (size_t i = 0; i < values.size(); ++i)
        if (lowered(values[i]) != lowered(columns[i].header))
            return false;
    return true;
}

// The columns a listing always fills, as far as the line has them: the
// name, house number, street and city, and a postal code of six
// characters. A line's own columns are taken without them; a line that
// holds them is told from one a value runs on into.
bool islisting(const std::vector<std::string>& values)
{
    for (size_t i = 0; i < values.size() && i < columns.size(); ++i) {
        const xword_t element = columns[i].element;
        if ((element == el_name || element == el_house || element == el_street || element == el_city) &&
            values[i].empty())
            return false;
        if (element == el_postal && removed(values[i], " ").size() != 6)
            return false;
    }
    return true;
}

// A line that holds nothing but its end.
bool holdsnothing(const std::string& line) { return line.find_first_not_of("\r\n") == std::string::npos; }

// The record's elements from its columns: false at the first column that
// breaks its rule.
bool readrecord(const user_t& user, const std::vector<std::string>& values, brm::tuple_t& record)
{
    for (size_t i = 0; i < values.size() && i < columns.size(); ++i) {
        const column_s& column = columns[i];
        string_t value = bytetext(values[i]);
        switch (column.rule) {
        case rd_upper:
            dirdb::changecase(value, false);
            break;
        case rd_postal:
            value = bytetext(removed(values[i], " "));
            dirdb::changecase(value, false);
            break;
        case rd_phone:
            value = bytetext(removed(values[i], phonepunctuation));
            break;
        case rd_flags: {
            const xword_t flags = dirdb::str2hex(value);
            record.seteltat(column.element, rvalue_t(&flags, brm::tid_xword));
            continue;
        }
        case rd_date: {
            brm::date_t date;
            if (!value.isempty()) {
                // The export writes the follow-up in UTC: read so, it is
                // kept in this machine's zone as the record page keeps it.
                date.setutcbias();
                if (!isdate(values[i]) || !user.str2date(value, date))
                    return false;
                date.makelocal();
            }
            record.seteltat(column.element, rvalue_t(date));
            continue;
        }
        case rd_text:
            break;
        }
        record.seteltat(column.element, rvalue_t(value));
    }
    return true;
}

// Appends the record with its listing key.
void addrecord(const brm::tuple_t& record, variant_t& list)
{
    string_t name, phone;
    record.geteltat(el_name, lvalue_t(name), false);
    record.geteltat(el_phone, lvalue_t(phone), false);
    list.appendval(rvalue_t(name + lit("#") + phone));
    list.appendval(rvalue_t(record));
}

// The lines of a CSV file, each with the later lines that a quoted value
// opened on it runs on into: up to the first later line that closes it,
// never past a line that starts a record of its own. Lines are read ahead
// as far as that takes; what is known of the lines ahead is kept, so a
// run of lines that close nothing is looked through once.
class csvlines_t {
public:
    csvlines_t(brm::streak_t& file, const user_t& user, const syntax_s& syntax)
        : m_file(file), m_user(user), m_syntax(syntax)
    {
    }

    // The next line with those it runs on into; false at the file's end.
    bool next(std::string& text)
    {
        if (!fetch(m_first))
            return false;
        text = m_lines.front().text;
        size_t last = m_first;
        splitcolumns(text, m_syntax, [&](bool doubled) {
            const size_t stop = findstop(last + 1, doubled);
            if (stop == npos || startsrecord(stop) || (doubled && outcome(stop) != oc_closed))
                return false;
            while (last < stop)
                text += line(++last).text;
            return true;
        });
        while (m_first <= last) {
            m_lines.pop_front();
            ++m_first;
        }
        return true;
    }

private:
    static constexpr size_t npos = std::string::npos;

    // A line and what is known of it, read as the continuation of a value.
    struct line_s {
        std::string text;
        int8_t starts = -1;
        int8_t outcome = -1;
        int8_t closes = -1;
    };
    // The lines from one before from up to stop hold no stop; npos: none to
    // the file's end.
    struct stops_s {
        size_t from = npos;
        size_t stop = npos;
    };

    // Line index is read ahead; false past the file's end.
    bool fetch(size_t index)
    {
        while (m_first + m_lines.size() <= index) {
            string_t text;
            if (m_ended || m_file.readln(text, '\n', false) == 0) {
                m_ended = true;
                return false;
            }
            m_lines.push_back({bytesof(text)});
        }
        return true;
    }
    line_s& line(size_t index) { return m_lines[index - m_first]; }

    // It opens with a quote and a value's first character, and read alone
    // it gives a record that holds what a listing always does. Lines this
    // system wrote in a value never do: they open with a character of the
    // value, a doubled quote, or the closing quote before the delimiter or
    // the line's end.
    bool startsrecord(size_t index)
    {
        line_s& l = line(index);
        if (l.starts < 0) {
            const std::string& t = l.text;
            if (t.size() > 1 && t[0] == m_syntax.quote && t[1] != m_syntax.quote && !endsvalue(t, 1, m_syntax)) {
                const std::vector<std::string> values = columnsof(l.text);
                l.starts = islisting(values) && readrecord(m_user, values, m_scratch);
            } else {
                l.starts = 0;
            }
        }
        return l.starts > 0;
    }
    std::vector<std::string> columnsof(std::string text)
    {
        return splitcolumns(text, m_syntax, [](bool) { return false; });
    }
    // The line read as the continuation of a value this system wrote.
    outcome_e outcome(size_t index)
    {
        line_s& l = line(index);
        if (l.outcome < 0)
            l.outcome = int8_t(readdoubled(l.text, 0, m_syntax).outcome);
        return outcome_e(l.outcome);
    }
    bool closes(size_t index)
    {
        line_s& l = line(index);
        if (l.closes < 0)
            l.closes = findclose(l.text, 0, m_syntax) != npos;
        return l.closes > 0;
    }

    // The first line from `from` on where a value open at the line before
    // ends, read doubled or as it stands: one that starts a record or one
    // that closes or breaks the value; npos when none does to the file's end.
    size_t findstop(size_t from, bool doubled)
    {
        stops_s& known = doubled ? m_doubledstops : m_plainstops;
        if (known.from != npos && known.from <= from && (known.stop == npos || from <= known.stop))
            return known.stop;
        size_t at = from;
        while (fetch(at) && !startsrecord(at) && (doubled ? outcome(at) == oc_open : !closes(at)))
            ++at;
        known = {from, fetch(at) ? at : npos};
        return known.stop;
    }

    brm::streak_t& m_file;
    const user_t& m_user;
    const syntax_s m_syntax;
    // Lines read ahead, the first of them at index m_first.
    std::deque<line_s> m_lines;
    size_t m_first = 0;
    bool m_ended = false;
    stops_s m_doubledstops;
    stops_s m_plainstops;
    // The record a line read alone is parsed into.
    brm::tuple_t m_scratch = dirdb::inittuple();
};

} // namespace

bool cleandatafile(brm::streak_t& file, string_t& message)
{
    if (file.clean())
        return true;
    message = lit(msg_clean);
    return false;
}

bool writedatafile(brm::streak_t& file, const string_t& passphrase, std::initializer_list<brm::rvalue_t> values,
                   string_t& message)
{
    packets_t packets(file);
    brm::cipher_t cipher(passphrase);
    for (const brm::rvalue_t& value : values) {
        if (!(*packets).writevalue(cipher, value)) {
            message = lit(msg_write);
            return false;
        }
    }
    if ((*packets).flush(false))
        return true;
    message = lit(msg_write);
    return false;
}

bool readdatafile(brm::streak_t& file, const string_t& passphrase, std::initializer_list<brm::lvalue_t> targets,
                  string_t& message)
{
    packets_t packets(file);
    brm::cipher_t cipher(passphrase);
    for (const brm::lvalue_t& target : targets) {
        if (!(*packets).readvalue(cipher, target)) {
            message = lit(msg_read);
            return false;
        }
    }
    return true;
}

bool isrecordtuple(const brm::tuple_t& record)
{
    static const brm::tuple_t shape = dirdb::inittuple();
    if (record.getcount() != shape.getcount())
        return false;
    for (xword_t i = 0; i < shape.getcount(); ++i) {
        if (record.gettypeof(i) != shape.gettypeof(i))
            return false;
    }
    return true;
}

// ---- the current list's files

bool user_t::parsecsvline(const string_t& line, const string_t& separator, const string_t& trim,
                          brm::tuple_t& record) const
{
    std::string text = bytesof(line);
    return readrecord(*this, splitcolumns(text, syntaxof(separator, trim), [](bool) { return false; }), record);
}

bool user_t::exportcsv(bool csv, const string_t& passphrase, brm::streak_t& file, string_t& message)
{
    if (!cleandatafile(file, message))
        return false;
    if (!csv)
        return writedatafile(file, passphrase, {rvalue_t(brm::pair_t(rvalue_t(m_currentlist), rvalue_t(m_source)))},
                             message);
    std::vector<string_t> header;
    for (const column_s& column : columns)
        header.push_back(lit(column.header));
    putline(file, header);
    for (xword_t i = 0; i + 1 < m_currentlist.getcount(); i += 2) {
        // A records file may have brought entries of any type.
        brm::tuple_t record;
        if (m_currentlist.gettypeof(i + 1) != brm::tid_tuple || !m_currentlist.getvalueat(i + 1, lvalue_t(record), true) ||
            !isrecordtuple(record))
            BRM_RAISE(brm::err::mismatch);
        putline(file, recordline(*this, record));
    }
    return true;
}

bool user_t::importcsv(bool csv, const string_t& passphrase, brm::streak_t& file, string_t& message)
{
    variant_t list;
    brm::strstr_t source(lit(csvsource), string_t());
    xword_t notread = 0;
    if (csv) {
        // One record from line to line: a short line keeps the columns it
        // lacks as the lines before left them.
        const string_t separator = lit(csvseparator), trim = lit(csvtrim);
        brm::tuple_t record = dirdb::inittuple();
        const syntax_s syntax = syntaxof(separator, trim);
        csvlines_t lines(file, *this, syntax);
        std::string text;
        bool first = true;
        while (lines.next(text)) {
            if (holdsnothing(text))
                continue;
            const bool header = first && isheader(text, syntax);
            first = false;
            if (header)
                continue;
            if (parsecsvline(bytetext(text), separator, trim, record))
                addrecord(record, list);
            else
                ++notread;
        }
        // What was read stands, as for a diary file read in part.
        if (notread == 1)
            message = lit(msg_notall) + lit(" 1 line of the file was not taken.");
        else if (notread > 1)
            message = lit(msg_notall) + lit(" ") + lit(std::to_string(notread).c_str()) +
                      lit(" lines of the file were not taken.");
        // A new source: the list starts at no record.
        m_current = -1;
    } else {
        brm::pair_t data;
        if (!readdatafile(file, passphrase, {lvalue_t(data)}, message))
            return false;
        if (!data.hastypes(brm::tid_variant, brm::tid_strstr) || !data.getheadval(lvalue_t(list), true) ||
            !data.gettailval(lvalue_t(source), true)) {
            message = lit(msg_read);
            return false;
        }
    }
    m_currentlist = list;
    m_baselist = list;
    m_source = source;
    return notread == 0;
}

} // namespace tolvane
