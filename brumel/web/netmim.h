// netmim: MIME transfer encodings and MIME part trees. mimetext_t is a text
// that knows its content-transfer-encoding and whether it is held plain or
// encoded, and converts between the two forms (quoted-printable, base64);
// mimepart_t is one part of a multipart body kept in a temporary file with
// its headers by name; mime_t is the tree of parts that a multipart body
// parses into. mimetokens is the table of the fixed texts they share.
//
// A parsed part's file holds exactly what was read for it:
//
// | piece        | bytes                                                    |
// |--------------|----------------------------------------------------------|
// | header lines | each as read, its line end (CR LF or LF) included        |
// | blank line   | CR LF or LF; absent in a part cut short by a delimiter    |
// | body         | every byte up to the line end in front of the delimiter   |
// |              | that ends the part (that line end belongs to the          |
// |              | delimiter and is not kept)                                |
//
// Headers are written back (writeheaders) one line a name, in ascending
// name order, as name ":" value CR LF, then CR LF.
#pragma once

#include "brumel/io/adtfil.h"
#include "brumel/containers/adtmap.h"
#include "brumel/io/adtpth.h"
#include "brumel/containers/adtstk.h"
#include "brumel/containers/adtstr.h"
#include "brumel/containers/adttre.h"

#include <string>
#include <string_view>

namespace brm {

// Content-transfer-encodings: 0 to 3 are carried unchanged (1 is the
// default), 4 quoted-printable, 5 base64; above 5 is refused.
enum mimencod_t : int32_t {
    me_default = 1,
    me_qprint = 4,
    me_base64 = 5,
};

// The fixed texts of the MIME classes by index; 13 or more gives entry 0,
// the empty text.
//
// | index | text         | index | text          |
// |-------|--------------|-------|---------------|
// | 0     | ""           | 7     | "="           |
// | 1     | CR LF        | 8     | "--"          |
// | 2     | " "          | 9     | "multipart/"  |
// | 3     | ":"          | 10    | "boundary"    |
// | 4     | TAB          | 11    | " \t\""       |
// | 5     | "%02X" (16-bit characters) | 12 | ";"   |
// | 6     | " \t"        |       |               |
const string_t& mimetokens(xword_t i);

// Internal to libbrumel: not exported from the shared library.
namespace detail {
#pragma GCC visibility push(hidden)

// The characters of s, each cut to its low 8 bits, and back: bytes as a
// string of 1-byte characters (unallocated when there are none).
std::string lowbytes(const string_t& s);
string_t bytetext(std::string_view bytes);

#pragma GCC visibility pop
} // namespace detail

// A text with its transfer encoding and a flag telling whether it is plain
// (decoded: the encoding is the one to apply) or in encoded form. Every
// conversion works on the low 8 bits of each character and leaves the
// object as plain text of the default encoding; malformed encoded text is
// never refused.
class mimetext_t : public string_t {
public:
    BRM_SELFDESC(tid_mimetext, override)

    static const mimetext_t& sample();

    mimetext_t() = default;
    mimetext_t(const mimetext_t& other) = default;
    mimetext_t(const string_t& text, mimencod_t encoding, bool decoded);
    mimetext_t& operator=(const mimetext_t& other) = default;
    ~mimetext_t() override = default;

    const string_t& gettext() const { return *this; }
    mimencod_t getencoding() const { return m_encoding; }
    bool isdecoded() const { return m_decoded; }
    bool isencoded() const { return !m_decoded; }

    void settext(const string_t& text, mimencod_t encoding, bool decoded);
    void setencoded(bool encoded) { m_decoded = !encoded; }
    // With convert, the text is first brought to plain form and then held
    // plain under the new encoding.
    void setencoding(mimencod_t encoding, bool convert);
    void reset() { m_column = 0; }

    // In place: plain to encoded, encoded to plain. A text already in the
    // target form, or empty, is returned unchanged; an encoding above 5
    // raises 0x80000005.
    const string_t& encode();
    const string_t& decode();
    // The same on a copy; this object is unchanged.
    string_t getencoded() const;
    string_t getdecoded() const;

    // Encodings first (signed), then the texts in this object's form.
    bias_t comparewith(const mimetext_t& other) const;
    bool operator==(const mimetext_t& other) const { return comparewith(other).eq(); }
    bool operator!=(const mimetext_t& other) const { return !comparewith(other).eq(); }

protected:
    const string_t& encodeqp();
    const string_t& decodeqp();
    const string_t& encodeb64();
    const string_t& decodeb64();
    // The next base64 result from pos: 0 to 63, padmark for "=", endmark at
    // the end; characters of neither kind are skipped.
    static constexpr xword_t padmark = 64;
    static constexpr xword_t endmark = 0xFFFFFFFFu;
    static xword_t b64fetch(const word1_t* chars, xword_t count, xword_t& pos);

private:
    // The step that the encoding gives, from plain (encode) or from
    // encoded text (decode).
    const string_t& convert(bool fromplain);
    // The object becomes the plain text result of encoding 1.
    const string_t& conclude(const std::string& result);

    bool m_decoded = true;
    xword_t m_column = 0;
    mimencod_t m_encoding = me_default;
};

// The header ids of a part and their names.
enum mimehdr_t : xword_t {
    mh_id = 1,           // content-id
    mh_description = 2,  // content-description
    mh_version = 3,      // mime-version
    mh_type = 4,         // content-type
    mh_disposition = 5,  // content-disposition
    mh_encoding = 6,     // content-transfer-encoding
};

// The bounds of one parse: parts in the whole tree, multiparts open at once
// and header lines of one part. A parse that would pass one fails.
struct mimebounds_t {
    xword_t parts = 1000;
    xword_t depth = 8;
    xword_t hdrlines = 100;
};

class mime_t;
class mimepart_t;

// The state of one parse, handed from level to level and part to part.
// Besides the designed fields it holds the bounds with the parts made so
// far, and the input read ahead: the input is taken in blocks, and a line
// longer than a block comes in pieces, of which only the first can be a
// delimiter.
struct mimectx_t {
    // The longest piece of a line handed out at once.
    static constexpr xword_t piecebytes = 0x10000;

    pos_t matched;          // delimiter stack entry of the last part's delimiter
    stack_t delimiters;     // "--" + boundary of the open multiparts, innermost on top
    poslot_t place;         // where parts are added; moved to each part while parsed
    string_t contype;       // content type of the multipart being parsed
    string_t lastdelim;     // the delimiter line that ended the last part, as read

    mimebounds_t bounds;
    xword_t parts = 0;

    std::string ahead;      // read from the input, not yet handed out
    xword_t used = 0;       // bytes of ahead handed out
    bool linestart = true;  // the next piece begins a line
    bool skiprest = false;  // the rest of the current line is dropped
    bool ended = false;     // the input has no more bytes

    // The next piece of the input: up to and including its LF, or
    // piecebytes, or what is left; false when nothing is left. firstpiece
    // tells whether it begins a line.
    bool readpiece(streak_t& input, std::string& piece, bool& firstpiece);
    // The rest of the line whose first piece was the last one read is
    // skipped (a delimiter line is taken by its first piece).
    void dropline();
    // The delimiter stack entry that the line begins with, trying from and
    // every entry beneath it; nil when none.
    pos_t matchdelim(std::string_view line, const pos_t& from) const;
};

// One MIME part: a character stream over its temporary file, its headers by
// lower-case name (several values under a name are read as one text, in
// the order added), flags (1 body-less, 2 bad), and the prolog and epilog
// of the multipart whose parts are its children. Copies share the file;
// the last holder deletes it.
class mimepart_t : public streak_t {
public:
    BRM_SELFDESC(tid_mimepart, override)

    static constexpr xword_t fl_bodyless = 1;
    static constexpr xword_t fl_bad = 2;
    static constexpr xword_t bufsize = 4096;

    static const mimepart_t& sample();

    mimepart_t();
    mimepart_t(const mimepart_t& other);
    mimepart_t& operator=(const mimepart_t& other);
    // The file is closed, and deleted, by its last holder only.
    ~mimepart_t() override;
    void detach();

    // A header id's name; 0x80000005 outside 1 to 6.
    static const string_t& gethdrname(xword_t id);

    bool isbad() const { return getflags(fl_bad); }
    bool isbodyless() const { return getflags(fl_bodyless); }

    string_t getid() const { return gethdrvalue(mh_id); }
    xword_t gethdrcount() const;
    string_t gethdrvalue(xword_t id) const { return gethdrvalue(gethdrname(id)); }
    string_t gethdrvalue(const string_t& name) const;
    bool sethdrvalue(xword_t id, const string_t& value, bool overwrite)
    {
        return inserthdr(gethdrname(id), value, overwrite);
    }
    bool inserthdr(const string_t& name, const string_t& value, bool overwrite);
    bool removehdr(xword_t id);
    bool removehdrs();

    const string_t& getprolog() const { return m_prolog; }
    const string_t& getepilog() const { return m_epilog; }
    void setprolog(const string_t& text) { m_prolog = text; }
    void setepilog(const string_t& text) { m_epilog = text; }

    bool seektohdrs() { return rewind(); }
    // After the first line that is exactly CR LF; false when none.
    bool seektobody();
    // Each name once, ascending, then CR LF unless noblank.
    bool writeheaders(bool noblank);
    // The text's encoded form.
    bool writetext(const mimetext_t& text);

    // By getid.
    bias_t comparewith(const mimepart_t& other) const;

    // Reads this part from the input into a new temporary file: headers,
    // then the body up to a delimiter of the context, or the parts of a
    // nested multipart into the tree. False when the input ends first, a
    // bound is passed or the file fails.
    virtual bool parse(mimectx_t& ctx, mime_t& tree, streak_t& input);

protected:
    mimepart_t(const terminal_p& term, xword_t recsz, xword_t bufsize);
    mimepart_t(const ioclass_t& c, xword_t recsz, xword_t bufsize);
    mimepart_t(const diskfs_t& fs, const file_t& f, xword_t recsz, xword_t bufsize);

    bool getflags(xword_t mask) const { return (m_flags & mask) != 0; }
    void setflags(xword_t mask, bool on) { m_flags = on ? (m_flags | mask) : (m_flags & ~mask); }
    map_t& gethdrs();
    ucard_t writeheader(const string_t& name, const string_t& value);

    bool parsehdrs(mimectx_t& ctx, mime_t& tree, streak_t& input);
    // A piece that begins a line and begins with a delimiter ends the
    // part: the line end in front of it is cut from the file (only one
    // that is there, and never into the headers once the body has begun);
    // any other piece is appended to the file.
    bool findbdry(std::string_view piece, bool firstpiece, mimectx_t& ctx);
    bool readinput(mimectx_t& ctx, streak_t& input, std::string& piece, bool& firstpiece)
    {
        return ctx.readpiece(input, piece, firstpiece);
    }
    bool loadbody(mimectx_t& ctx, mime_t& tree, streak_t& input);

private:
    // Drops this holder's claim on the file: the last holder closes and
    // deletes it, any other leaves it to the rest.
    void letgo();
    // Writes the bytes at the stream's position; while parsing, at the end
    // of the file, whose length and last bytes are kept.
    bool append(std::string_view bytes, bool parsing);

    map_t m_hdrs;
    xword_t m_flags = 0;
    string_t m_prolog;
    string_t m_epilog;
    // While parsing: bytes in the file, where the body begins (nothing
    // before it is cut), and the file's last two bytes.
    ucard_t m_end = 0;
    ucard_t m_floor = 0;
    word1_t m_tail[2] = {0, 0};
    // A write to the file failed: the part cannot be whole.
    bool m_lost = false;
};

// A tree of part handles, one part a node when parsed: the root holds the
// multipart container (its prolog and epilog), its children the parts in
// input order, a nested multipart's parts below its own part.
class mime_t : public tree_t {
public:
    BRM_SELFDESC(tid_mime, override)

    static const mime_t& sample();
    // Unlike the tree it is made of, a part tree has no stored form.
    static constexpr bool serializable() { return false; }

    mime_t() = default;
    mime_t(const mime_t& other) = default;
    mime_t(xword_t grade, xword_t capacity);
    mime_t(xword_t grade, xword_t capacity, const mimepart_p& root, xword_t slot);
    mime_t(const mime_t& other, const pos_t& pos);
    mime_t& operator=(const mime_t& other) = default;
    ~mime_t() override = default;

    void create(xword_t grade, xword_t capacity) { tree_t::create(tid_mimepart_p, grade, capacity); }

    const mimebounds_t& getbounds() const { return m_bounds; }
    void setbounds(const mimebounds_t& bounds) { m_bounds = bounds; }

    // The boundary of a multipart content type; empty for any other.
    static string_t parse(const string_t& contype);
    // The tree made anew from a multipart body; false, the tree unchanged,
    // when the content type names no boundary.
    bool parse(const string_t& contype, streak_t& input);
    // One multipart level below the context's place.
    bool parse(mimectx_t& ctx, streak_t& input);

    virtual mimepart_p makepart();
    virtual mimepart_p makerootpart() { return makepart(); }

    const mimepart_t& getpart(const pos_t& pos, xword_t slot) const { return getpartref(pos, slot).getobj(); }
    const mimepart_t& getpartat(xword_t n, const pos_t& pos, xword_t slot) const
    {
        return getpart(getnodeat(n, pos), slot);
    }
    void setpart(const pos_t& pos, const mimepart_p& part, xword_t slot)
    {
        setelt(pos, static_cast<rvalue_t>(part), slot);
    }

    pos_t newroot(const mimepart_p& part, xword_t slot) { return makeroot(static_cast<rvalue_t>(part), slot); }
    pos_t newroot() { return makeroot(); }
    pos_t newroot(const mime_t& other, const pos_t& pos) { return makeroot(other, pos); }
    pos_t puteup(const mimepart_p& part, const pos_t& pos, xword_t slot)
    {
        return addvup(static_cast<rvalue_t>(part), pos, slot);
    }
    pos_t putenext(const mimepart_p& part, const pos_t& pos, xword_t slot)
    {
        return addvnext(static_cast<rvalue_t>(part), pos, slot);
    }
    pos_t puteprev(const mimepart_p& part, const pos_t& pos, xword_t slot)
    {
        return addvprev(static_cast<rvalue_t>(part), pos, slot);
    }
    pos_t putedown(const mimepart_p& part, const pos_t& pos, xword_t slot)
    {
        return addvdown(static_cast<rvalue_t>(part), pos, slot);
    }
    pos_t putedownl(const mimepart_p& part, const pos_t& pos, xword_t slot)
    {
        return addvdownl(static_cast<rvalue_t>(part), pos, slot);
    }
    pos_t putmup(const mime_t& other, const pos_t& pos, const pos_t& src) { return addsup(other, src, pos); }
    pos_t putmnext(const mime_t& other, const pos_t& pos, const pos_t& src) { return addsnext(other, src, pos); }
    pos_t putmprev(const mime_t& other, const pos_t& pos, const pos_t& src) { return addsprev(other, src, pos); }
    pos_t putmdown(const mime_t& other, const pos_t& pos, const pos_t& src) { return addsdown(other, src, pos); }
    pos_t putmdownl(const mime_t& other, const pos_t& pos, const pos_t& src) { return addsdownl(other, src, pos); }

    mime_t subtree(const pos_t& pos) const { return mime_t(*this, pos); }
    void setnode(const pos_t& to, const pos_t& from) { setelts(to, from); }
    void setnode(const pos_t& to, const pos_t& from, const mime_t& other) { setelts(to, from, other); }
    void delchildren(const pos_t& pos) { prune(pos); }
    void delsiblings(const pos_t& pos) { isolate(pos); }
    bool hastraits(const mime_t& other) const { return list_t::hastraits(other); }
    void chkhastraits(const mime_t& other) const { list_t::chkhastraits(other); }

    // Breadth first from pos, every slot of every node.
    bool findpart(const pos_t& pos, const mimepart_t& part, poslot_t& found) const;
    bool findpart(const pos_t& pos, const string_t& id, poslot_t& found) const;
    bool findpart(const pos_t& pos, const string_t& name, const string_t& text, poslot_t& found) const;
    bool findpart(const pos_t& pos, xword_t id, const string_t& text, poslot_t& found) const
    {
        return findpart(pos, mimepart_t::gethdrname(id), text, found);
    }

    // Sums by flag bits: 1 nodes, 4 slots, 2 the header counts of the parts.
    xword_t countent(const pos_t& pos, xword_t flags) const;
    xword_t countsib(const pos_t& pos, xword_t flags) const;
    xword_t countdesce(const pos_t& pos, xword_t flags, xword_t depth) const;
    xword_t countances(const pos_t& pos, xword_t flags, xword_t n) const;
    xword_t count(xword_t flags, xword_t depth) const;

    // The ids from top down to pos joined by the path separator, with one
    // in front when top is the root; and back from such a path.
    path_t getnpath(const pos_t& top, const pos_t& pos, xword_t slot) const;
    pos_t getpnode(const pos_t& top, const path_t& path, xword_t slot) const;

protected:
    mime_t(const tree_t& tree, const mime_t& other) : tree_t(tree), m_bounds(other.m_bounds) {}
    const mimepart_p& getpartref(const pos_t& pos, xword_t slot) const;
    mimepart_p& getpartref(const pos_t& pos, xword_t slot);
    mimepart_p& getpartrefat(xword_t n, const pos_t& pos, xword_t slot)
    {
        return getpartref(getnodeat(n, pos), slot);
    }

private:
    mimebounds_t m_bounds;
};

} // namespace brm
