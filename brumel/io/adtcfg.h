// adtcfg: the sectioned configuration. config_t holds named sections of
// named entries whose values are free text, with notes and a file header,
// and reads and writes them as a line-oriented text file: the system's
// "tolvane.cfg" and the telephony zone files. Static item operations turn
// an entry's text into a list or a map of key/value items and back.
//
// Text form (every line ended by CR LF when written; on reading each line
// is trimmed of space, CR, LF and tab, and keywords are case-sensitive):
//
// | line                 | meaning                                         |
// |----------------------|-------------------------------------------------|
// | "//" text            | outside a section: a header line; in a section: |
// |                      | a line of the section's note; in an entry: a    |
// |                      | line of the entry's note                        |
// | "section " name      | opens a section (name cut before a "{")         |
// | "entry " name        | in a section: opens an entry (cut before "{")   |
// | "{"                  | ignored; skipped inside an entry                |
// | "}"                  | closes the open entry, else the open section    |
// | anything else        | in an entry: a line of its text; else ignored   |
//
// Written layout: the header, then per section (ascending by name) an empty
// line, "section " name, "{", the note indented by 3, per entry (ascending)
// a line of 3 spaces, "entry " name and "{" indented by 3, the entry's note
// and text indented by 6, "}" indented by 3, and the closing "}". An
// empty name is written as "{", so that its keyword line keeps its space.
//
// Serialized form, inside a packetbuf_t:
//
// | field    | form                                                        |
// |----------|-------------------------------------------------------------|
// | sections | the map_t form: string keys, map_t values (the entries)     |
// | notes    | the map_t form: strstr_t keys (section, entry or empty),    |
// |          | string values                                               |
// | header   | the string form                                             |
#pragma once

#include "brumel/containers/adtmap.h"
#include "brumel/containers/adtsdl.h"
#include "brumel/containers/adtstr.h"

#include <functional>

namespace brm {

class file_t;
class streak_t;

// A configuration: the sections map (the base, keyed by section name, each
// value the section's map of entry name to entry text), the notes map and
// the header. Sections and entries are held, listed and written in
// ascending order of name. Every change of an entry works on a copy of its
// section's map stored back whole. Two configurations compare by the
// sections map's label alone. One thread at a time; no lock inside.
class config_t : public map_t, public ordered_t<config_t> {
public:
    BRM_SELFDESC(tid_config, override)

    static const config_t& sample();
    void detach()
    {
        map_t::detach();
        m_notes.detach();
        m_header.detach();
    }

    config_t();
    config_t(const config_t& other);
    // The label takes part in comparison only.
    explicit config_t(const string_t& label);
    config_t& operator=(const config_t& other);
    ~config_t() override = default;

    bias_t comparewith(const config_t& other) const { return map_t::comparewith(other); }

    // Queries.
    bool hassection(const string_t& section) const;
    bool hasentry(const string_t& section, const string_t& entry) const;
    // 0x80000011 when absent.
    void chkhassection(const string_t& section) const;
    void chkhasentry(const string_t& section, const string_t& entry) const;
    xword_t getnsections() const { return getkeycount(); }
    xword_t getnentries(const string_t& section) const;
    const string_t& getheader() const { return m_header; }
    void setheader(const string_t& header) { m_header = header; }
    // The list re-created as a list of strings holding the names.
    bool listsections(dlist_t& out) const;
    bool listentries(const string_t& section, dlist_t& out) const;
    bool fetchsection(const string_t& section, map_t& out) const { return getsection(section, out); }
    bool fetchentry(const string_t& section, const string_t& entry, string_t& out) const;

    // Sections.
    bool addsection(const string_t& section, bool replace);
    bool addsection(const string_t& section, const map_t& entries, bool replace);
    bool updatesection(const string_t& section, const map_t& entries);
    // Removes the section and its own note; its entries' notes stay.
    bool purgesection(const string_t& section);
    // Every section and every note; the header stays.
    void purgesections();
    void reset();
    bool purgentries(const string_t& section);

    // Entries.
    bool addentry(const string_t& section, const string_t& entry, bool replace);
    bool addentry(const string_t& section, const string_t& entry, const string_t& text, bool replace);
    bool updatentry(const string_t& section, const string_t& entry, const string_t& text);
    bool purgentry(const string_t& section, const string_t& entry);

    // Notes of a section (no entry) or of an entry.
    bool fetchnote(const string_t& section, string_t& out) const;
    bool fetchnote(const string_t& section, const string_t& entry, string_t& out) const;
    bool addnote(const string_t& section, const string_t& text, bool append);
    bool addnote(const string_t& section, const string_t& entry, const string_t& text, bool append);
    bool delnote(const string_t& section);
    bool delnote(const string_t& section, const string_t& entry);

    // An entry's text as items.
    bool getentlist(const string_t& section, const string_t& entry, const string_t& sep, bool unescape,
                    dlist_t& out) const;
    bool getentmap(const string_t& section, const string_t& entry, const string_t& keysep, const string_t& itemsep,
                   bool unescape, map_t& out) const;
    static bool getmapitem(const string_t& key, const map_t& items, string_t& out);
    static bool getlisttext(const string_t& sep, bool escape, const dlist_t& items, string_t& out);
    static bool getmaptext(const string_t& keysep, const string_t& itemsep, bool escape, const map_t& items,
                           string_t& out);

    // Files and streams. Loading adds what the text holds to what is held;
    // false when the file's system is unknown, the stream cannot be opened
    // or a name read is already held (what was stored before stays). A
    // closed stream is opened and closed again; an open one is read or
    // written from where it stands and left open.
    bool loadfrom(const file_t& file);
    bool loadfrom(streak_t& stream);
    // Saving a file writes a new file beside it and renames that over the
    // old one only when every line was written, so a failed save leaves the
    // old file as it was. False on any failure: the stream or file cannot
    // be opened, a piece of text does not fit in a byte, a write fails.
    bool saveto(const file_t& file) const;
    bool saveto(streak_t& stream) const;

    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

protected:
    // Opens a closed stream for reading, or rewinds an open one.
    static bool openistreak(streak_t& stream);
    // Opens a closed stream for writing, then empties it (clean) or moves
    // to its end; a closed stream whose second step fails is closed again.
    static bool openostreak(bool clean, streak_t& stream);

    // Receives each piece of written text, already narrowed to one byte a
    // character; false stops the writing.
    using linesink_t = std::function<bool(const string_t&)>;

    // Where the reader stands between lines.
    struct loadctx_t {
        enum state_t { outside, insection, inentry };
        state_t state = outside;
        string_t section, sectionnote, entry, entrytext, entrynote;
    };

    // The fixed texts of reading and writing, by index (above 8: entry 0).
    static const string_t& cfgtokens(xword_t index);

    bool getsection(const string_t& section, map_t& out) const;
    // One line of the reader; false ends the load.
    bool loadline(loadctx_t& ctx, const string_t& raw);
    // One trimmed line inside an entry: false when it ends the entry.
    static bool parseeline(const string_t& line, string_t& text, string_t& note);
    // The whole layout; false at the first piece that cannot be written.
    bool writeto(const linesink_t& put) const;
    // The text narrowed to one byte a character, unchanged; false for a
    // character above 255.
    static bool writeline(const linesink_t& put, const string_t& text);
    // Each line of the text trimmed, indented by n spaces and ended by CR
    // LF; nothing when a character does not fit in a byte.
    static bool writelines(const linesink_t& put, const string_t& text, xword_t indent);

private:
    map_t m_notes;
    string_t m_header;
};

} // namespace brm
