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
// | 1 | FULLNAME | 1       | text            | upper-cased, not empty      |
// | 2 | HOUSENO  | 4       | text            | not empty                   |
// | 3 | STREET   | 5       | text            | upper-cased, not empty      |
// | 4 | SUITE    | 3       | text            |                             |
// | 5 | CITY     | 6       | text            | upper-cased, not empty      |
// | 6 | ZIPCODE  | 8       | text            | blanks out, upper-cased, 6  |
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
// |   |          |         | %H:%M:%S" in the| the browser's time, read    |
// |   |          |         | browser's time  | as user_t::str2date does    |
//
// Reading, a quoted value runs to its closing quote (one not doubled), so
// commas and line breaks inside it are its own; a value not in quotes runs
// to the next quote and comma or to the line's end and loses the CR, LF
// and quotes at its ends. A record breaking a rule is skipped, and so is
// the header line (at "ZIPCODE"). Columns past the 23rd are ignored;
// missing ones keep a fresh record's values, as elements 23 to 28 do.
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
#include <string>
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
enum rule_e { rd_text, rd_upper, rd_nonempty, rd_uppernonempty, rd_postal, rd_phone, rd_flags, rd_date };

struct column_s {
    const char* header;
    xword_t element;
    rule_e rule;
};

constexpr std::array<column_s, 23> columns = {{
    {"FULLNAME", 1, rd_uppernonempty}, {"HOUSENO", 4, rd_nonempty}, {"STREET", 5, rd_uppernonempty},
    {"SUITE", 3, rd_text},             {"CITY", 6, rd_uppernonempty}, {"ZIPCODE", 8, rd_postal},
    {"PROVINCE", 7, rd_upper},         {"PHONENO", 10, rd_phone},   {"FLAGS", 0, rd_flags},
    {"FAXNO", 11, rd_phone},           {"CELLNO", 12, rd_phone},    {"WEBPAGE", 13, rd_text},
    {"EMAIL", 14, rd_text},            {"CONTACT", 2, rd_text},     {"COMMENT", 17, rd_text},
    {"SOURCE", 21, rd_text},           {"OCCUPATN", 16, rd_text},   {"COUNTRY", 9, rd_text},
    {"CALLRES", 15, rd_text},          {"NOTES", 18, rd_text},      {"INTRESTS", 22, rd_text},
    {"ACTION", 19, rd_text},           {"ACTNDATE", 20, rd_date},
}};

constexpr xword_t postallength = 6;
constexpr const char* phonepunctuation = " +-().";
constexpr const char* flagsformat = "%0.8X";
constexpr const char* dateformat = "%d-%b-%Y %H:%M:%S";
constexpr const char* csvsource = "csv";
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

// The columns of one record, gathered from its lines.
class csvrecord_t {
public:
    // Takes the next line; true when the record is complete.
    bool feed(const string_t& line)
    {
        const xword_t length = line.getlength();
        for (xword_t i = 0; i < length; ++i) {
            const char c = char(line.getord(i) & 0xFF);
            const bool quotecomma = c == quote && i + 1 < length && line.getord(i + 1) == xword_t(comma);
            step(c, quotecomma);
            if (quotecomma && m_state == st_start)
                ++i;
        }
        if (m_state == st_quoted)
            return false;
        finish();
        return true;
    }
    // Ends the record, a quoted value left open running to the end.
    void finish()
    {
        if (m_state == st_bare || m_state == st_start)
            endbare();
        else if (m_state != st_after)
            endvalue();
        m_state = st_start;
    }
    // A quoted value runs on into the next line.
    bool isopen() const { return m_state == st_quoted; }
    std::vector<std::string> collect() { return std::exchange(m_columns, {}); }

private:
    enum state_e { st_start, st_quoted, st_quote, st_after, st_bare };

    void step(char c, bool quotecomma)
    {
        switch (m_state) {
        case st_start:
            if (c == quote) {
                m_state = st_quoted;
                return;
            }
            m_state = st_bare;
            [[fallthrough]];
        case st_bare:
            if (quotecomma) {
                endbare();
                m_state = st_start;
            } else {
                m_value.push_back(c);
            }
            return;
        case st_quoted:
            if (c == quote)
                m_state = st_quote;
            else
                m_value.push_back(c);
            return;
        case st_quote:
            if (c == quote) {
                m_value.push_back(c);
                m_state = st_quoted;
                return;
            }
            endvalue();
            m_state = st_after;
            [[fallthrough]];
        case st_after:
            if (c == comma)
                m_state = st_start;
            return;
        }
    }
    void endvalue() { m_columns.push_back(std::exchange(m_value, {})); }
    // As the first files were read: CR, LF and quotes off both ends.
    void endbare()
    {
        const size_t first = m_value.find_first_not_of("\r\n\"");
        const size_t last = m_value.find_last_not_of("\r\n\"");
        m_value = first == std::string::npos ? std::string() : m_value.substr(first, last - first + 1);
        endvalue();
    }

    state_e m_state = st_start;
    std::string m_value;
    std::vector<std::string> m_columns;
};

std::string removed(const std::string& value, const char* chars)
{
    std::string kept;
    for (char c : value) {
        if (!std::strchr(chars, c))
            kept.push_back(c);
    }
    return kept;
}

// The record's elements from its columns: false at the first column that
// breaks its rule.
bool readrecord(const user_t& user, const std::vector<std::string>& values, brm::tuple_t& record)
{
    for (size_t i = 0; i < values.size() && i < columns.size(); ++i) {
        const column_s& column = columns[i];
        string_t value = bytetext(values[i]);
        switch (column.rule) {
        case rd_upper:
        case rd_uppernonempty:
            dirdb::changecase(value, false);
            break;
        case rd_postal:
            value = bytetext(removed(values[i], " "));
            dirdb::changecase(value, false);
            if (value.getlength() != postallength)
                return false;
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
            if (!value.isempty() && !user.str2date(value, date))
                return false;
            record.seteltat(column.element, rvalue_t(date));
            continue;
        }
        case rd_text:
        case rd_nonempty:
            break;
        }
        if ((column.rule == rd_nonempty || column.rule == rd_uppernonempty) && value.isempty())
            return false;
        record.seteltat(column.element, rvalue_t(value));
    }
    return true;
}

// Appends the record of the columns, with its listing key, when it reads.
void addrecord(const user_t& user, const std::vector<std::string>& values, variant_t& list)
{
    brm::tuple_t record = dirdb::inittuple();
    if (!readrecord(user, values, record))
        return;
    string_t name, phone;
    record.geteltat(el_name, lvalue_t(name), false);
    record.geteltat(el_phone, lvalue_t(phone), false);
    list.appendval(rvalue_t(name + lit("#") + phone));
    list.appendval(rvalue_t(record));
}

// Pairs of a listing key and a record tuple.
bool isrecordlist(const variant_t& list)
{
    if (list.getcount() % 2 != 0)
        return false;
    for (xword_t i = 0; i < list.getcount(); i += 2) {
        brm::tuple_t record;
        if (list.gettypeof(i) != brm::tid_string || list.gettypeof(i + 1) != brm::tid_tuple ||
            !list.getvalueat(i + 1, lvalue_t(record), true) || !isrecordtuple(record))
            return false;
    }
    return true;
}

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
        brm::tuple_t record;
        m_currentlist.getvalueat(i + 1, lvalue_t(record), false);
        putline(file, recordline(*this, record));
    }
    return true;
}

bool user_t::importcsv(bool csv, const string_t& passphrase, brm::streak_t& file, string_t& message)
{
    variant_t list;
    brm::strstr_t source(lit(csvsource), string_t());
    if (csv) {
        csvrecord_t record;
        string_t line;
        while (file.readln(line, '\n', false) != 0) {
            if (record.feed(line))
                addrecord(*this, record.collect(), list);
        }
        if (record.isopen()) {
            record.finish();
            addrecord(*this, record.collect(), list);
        }
        // A new source: the list starts at no record.
        m_current = -1;
    } else {
        brm::pair_t data;
        if (!readdatafile(file, passphrase, {lvalue_t(data)}, message))
            return false;
        if (!data.hastypes(brm::tid_variant, brm::tid_strstr) || !data.getheadval(lvalue_t(list), true) ||
            !data.gettailval(lvalue_t(source), true) || !isrecordlist(list)) {
            message = lit(msg_read);
            return false;
        }
    }
    m_currentlist = list;
    m_baselist = list;
    m_source = source;
    return true;
}

} // namespace tolvane
