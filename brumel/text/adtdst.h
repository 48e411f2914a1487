// adtdst: dates as text. datestr_t formats a date under a format of %-codes
// with fixed English day and month names; the formatted text is the object's
// own string content, so a formatted date goes wherever text goes (log file
// names "%Y%m%d", log lines "%d%b%Y@%H:%M", HTTP dates
// "%a, %d %b %Y %H:%M:%S GMT", list dates "%d-%b-%Y %H:%M:%S").
#pragma once

#include "brumel/text/adtdte.h"
#include "brumel/containers/adtstr.h"

namespace brm {

// A date, a format and the text last formatted (1-byte characters). The
// text changes only in format(); the date and the format only through the
// format() forms that take them and through assignment.
class datestr_t : public string_t, public ordered_t<datestr_t> {
public:
    BRM_SELFDESC(tid_datestr, override)

    static const datestr_t& sample();
    // The text and the format each get a private block.
    void detach()
    {
        string_t::detach();
        m_format.detach();
    }

    datestr_t();
    datestr_t(const string_t& format, const date_t& date);
    datestr_t(const datestr_t& other) = default;
    datestr_t& operator=(const datestr_t& other) = default;

    // Formats the stored date under the stored format; returns the text.
    const string_t& format();
    const string_t& format(const date_t& date);
    const string_t& format(const string_t& format, const date_t& date);
    const string_t& operator()(const string_t& format, const date_t& date) { return this->format(format, date); }

    const string_t& gettext() const { return *this; }
    const string_t& operator()() const { return *this; }
    using string_t::operator();
    const date_t& getdate() const { return m_date; }
    const string_t& getfmtstr() const { return m_format; }
    operator date_t() const { return m_date; }

    // The same object is equal; else the dates, then the formats decide.
    bias_t comparewith(const datestr_t& other) const;

    // The word table: names, number formats and separators; an index of 50
    // or more reads entry 0 (the empty text).
    static const string_t& getword(xword_t index);
    // Word-table index of a weekday or month name; 0x80000005 outside 0-6
    // or 1-12.
    static xword_t xlate(dow_t dow, bool abbreviated);
    static xword_t xlate(xword_t month, bool abbreviated);

protected:
    // The stored date's offset as text: sign, hours, two-digit minutes.
    string_t getbias() const;

private:
    date_t m_date;
    string_t m_format;
};

} // namespace brm
