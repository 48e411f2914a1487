// netcgi: what a browser sends as parameters, and the view a CGI program
// has of its request. cgitext_t is a text that knows whether it is
// URL-encoded; cgienv_t is an ordered list of name/value pairs parsed from a
// query string, a form body or a cookie text and written back as one. The
// HTTP message (netweb) fills a cgienv_t from a form body; the page
// commands read their parameters from one. cgihdr_t is the header block a
// CGI program writes before its content; cgiweb_t is the program's view of
// its request (standard streams, variables, the POST body). cgitokens is
// the string table these classes share.
//
// URL encoding: a character of the safe set (cgitokens 20: "@./\-_:",
// the digits, the tab and the letters) stays as it is; any other becomes
// "%" and its code in upper-case hex of at least two digits ("%02X"), so the
// blank is %20 and a code above 0xFF gives more digits (%20AC). Decoding
// turns "+" into a blank and "%" with two characters after it into the
// code makeord gives them; a "%" with fewer after it ends the text.
//
// Serialized forms, inside a packetbuf_t:
//
//   cgitext_t
//   order  piece     form
//   1      text      string (adtstr)
//   2      encoded   bool1_t, one byte: 1 when the text is URL-encoded
//
//   cgienv_t
//   order  piece     form
//   1      pairs     environment (adtenv): the list's own name and the
//                    pairs, a property per pair holding its value string
//   2      nvsep     string (adtstr): the name/value separator last used
//   3      pairsep   string (adtstr): the pair separator last used
#pragma once

#include "brumel/io/adtenv.h"
#include "brumel/containers/adtsdl.h"
#include "brumel/io/adtsio.h"

namespace brm {

class cgiweb_t;

// The CGI string table, 29 texts of 2-byte characters by index; an index
// of 29 or more gives entry 0, the empty text. Built on first use.
const string_t& cgitokens(xword_t index);

// A text with a flag telling whether it is URL-encoded. The conversions
// keep the text's character width.
class cgitext_t : public string_t, public ordered_t<cgitext_t> {
public:
    BRM_SELFDESC(tid_cgitext, override)

    static const cgitext_t& sample();

    cgitext_t() = default;
    cgitext_t(const cgitext_t& t) = default;
    cgitext_t(const string_t& text, bool encoded) : string_t(text), m_encoded(encoded) {}
    ~cgitext_t() override = default;
    cgitext_t& operator=(const cgitext_t& t);

    const string_t& gettext() const { return *this; }
    bool isencoded() const { return m_encoded; }
    bool isdecoded() const { return !m_encoded; }
    void settext(const string_t& text, bool encoded);

    // In place; nothing when the text is already in that form.
    const string_t& encode();
    const string_t& decode();
    // The other form of a copy; this object is unchanged.
    string_t getencoded() const;
    string_t getdecoded() const;

    // An encoded text compares its encoded form with the other's; a plain
    // one its plain form.
    bias_t comparewith(const cgitext_t& t) const;

    // The code of the escape %hl kept to the low 8 x width bits; the digits
    // are not checked (%zz gives S). 0x80000005 for a width other than 1,
    // 2 or 4.
    static xword_t makeord(xword_t high, xword_t low, xword_t width);
    // Whether the text holds CR, LF or NUL: such text never reaches a
    // header line.
    static bool haslinebreak(const string_t& s);

    // The encoded form to the CGI program's standard output: the characters
    // not written. What was read from its standard input, up to count
    // characters, becomes the text, encoded; the characters read.
    xword_t writeto(cgiweb_t& out) const;
    xword_t readfrom(cgiweb_t& in, xword_t count);

    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

private:
    bool m_encoded = false;
};

// The keys of the 35 CGI variables; key2name of cgiweb_t gives the names.
enum cgikey_t : xword_t {
    ck_unknown = 0,
    ck_content_length = 1,
    ck_content_type = 2,
    ck_document_root = 3,
    ck_gateway_interface = 4,
    ck_http_referer = 5,
    ck_auth_type = 6,
    ck_http_connection = 7,
    ck_http_host = 8,
    ck_unique_id = 9,
    ck_path = 10,
    ck_path_info = 11,
    ck_http_accept_encoding = 12,
    ck_http_accept_language = 13,
    ck_http_user_agent = 14,
    ck_query_string = 15,
    ck_request_method = 16,
    ck_request_uri = 17,
    ck_http_accept = 18,
    ck_http_cookie = 19,
    ck_remote_addr = 20,
    ck_remote_host = 21,
    ck_remote_port = 22,
    ck_remote_user = 23,
    ck_script_filename = 24,
    ck_script_name = 25,
    ck_server_admin = 26,
    ck_server_name = 27,
    ck_server_port = 28,
    ck_server_addr = 29,
    ck_server_protocol = 30,
    ck_server_signature = 31,
    ck_server_software = 32,
    ck_path_translated = 33,
    ck_post_string = 34,
};

// An ordered list of name/value pairs: one property per pair, named by the
// pair's name and holding its value as a string, in insertion order, names
// repeated freely. The separators are the ones the list was last built
// with. One thread at a time.
class cgienv_t : public environ_t, public ordered_t<cgienv_t> {
public:
    BRM_SELFDESC(tid_cgienv, override)

    static const cgienv_t& sample();
    void detach();

    cgienv_t() = default;
    cgienv_t(const cgienv_t& e) = default;
    cgienv_t(const cgitext_t& text, const string_t& nvsep, const string_t& pairsep);
    cgienv_t(cgikey_t key, const cgiweb_t& web);
    ~cgienv_t() override = default;
    cgienv_t& operator=(const cgienv_t& e) = default;
    cgienv_t& operator+=(const cgienv_t& e);

    // The pairs of the text replace the list; always true.
    bool makefrom(const cgitext_t& text, const string_t& nvsep, const string_t& pairsep);
    // The variable QUERY_STRING or POST_STRING (with "=" and "&") or
    // HTTP_COOKIE (with "=" and ";") of the environment, as encoded text;
    // false, the list unchanged, for another key or a variable it lacks.
    bool makefrom(cgikey_t key, const cgiweb_t& web);
    // The pairs of the text appended, with the stored separators.
    bool includehtml(const cgitext_t& text);
    bool includepair(const string_t& name, const string_t& value);
    bool includename(const string_t& name) { return includepair(name, string_t()); }

    xword_t getcount() const { return environ_t::getcount(); }
    pos_t getfirstpos() const;
    pos_t getnextpos(const pos_t& pos) const;
    const string_t& getnameat(const pos_t& pos) const;
    // Without blanks, tabs, CR, LF and 0xA0 at either end.
    string_t getvalueat(const pos_t& pos) const;
    // The first pair, in list order, whose name (value, untrimmed) is
    // exactly that text; nil when none.
    pos_t findname(const string_t& name) const;
    pos_t findvalue(const string_t& value) const;
    bool hasname(const string_t& name) const { return findname(name).isnotnil(); }
    bool hasvalue(const string_t& value) const { return findvalue(value).isnotnil(); }
    // The trimmed value of the first pair of that name; empty when none.
    string_t getvalueof(const string_t& name) const;

    // A nil position, or a name no pair has, raises 0x80000002 while the
    // list never held a pair and 0x80000013 after.
    void setnameat(const pos_t& pos, const string_t& name);
    void setvalueat(const pos_t& pos, const string_t& value);
    void setvalueof(const string_t& name, const string_t& value);

    // The pairs as one URL-encoded text; a pair whose encoded name or value
    // holds a separator ends the text before it.
    cgitext_t getastext() const { return getastext(m_nvsep, m_pairsep); }
    cgitext_t getastext(const string_t& nvsep, const string_t& pairsep) const;

    const string_t& getcaption() const { return getname(); }
    void setcaption(const string_t& name) { setname(name); }
    const string_t& getnvsep() const { return m_nvsep; }
    const string_t& getpairsep() const { return m_pairsep; }

    bias_t comparewith(const cgienv_t& e) const { return environ_t::comparewith(e); }

    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

protected:
    // Appends the pairs of the text; always true.
    bool parse(const cgitext_t& text, const string_t& nvsep, const string_t& pairsep);

private:
    property_t& pairat(const pos_t& pos);
    void chkpos(const pos_t& pos) const;

    string_t m_nvsep;
    string_t m_pairsep;
};

// One cookie to set: its name and value and the attributes written after
// them when not empty (secure when set).
struct cookie_t {
    string_t name;
    string_t value;
    string_t path;
    string_t domain;
    string_t expires;
    bool secure = false;
};

// The header block a CGI program writes before its content. The string
// value is the finished block, or empty ("dirty") until update rebuilds it
// from the fields: a redirection ("Location: ", then "Status: 301") or, in
// this order, "Pragma: ", "Expires: ", "Status: " when set, the content
// type ("text/html" when none) and a "Set-Cookie: " line per cookie; each
// line ends in CR LF and the block in one more. A field holding CR, LF or
// NUL is refused by update: the block stays dirty and writeto writes
// nothing. One thread at a time.
class cgihdr_t : public string_t, public ordered_t<cgihdr_t> {
public:
    BRM_SELFDESC(tid_cgihdr, override)

    static const cgihdr_t& sample();

    cgihdr_t() = default;
    cgihdr_t(const cgihdr_t& h) = default;
    ~cgihdr_t() override = default;
    cgihdr_t& operator=(const cgihdr_t& h) = default;

    bool isdirty() const { return string_t::isempty(); }
    const string_t& retrieve() const { return *this; }

    const string_t& getexpires() const { return m_expires; }
    const string_t& getlocation() const { return m_location; }
    const string_t& getresponse() const { return m_response; }
    const string_t& getmimetype() const { return m_mimetype; }
    const string_t& getpragma() const { return m_pragma; }
    void setexpires(const string_t& s) { m_expires = s; makedirty(); }
    void setlocation(const string_t& s) { m_location = s; makedirty(); }
    void setresponse(const string_t& s) { m_response = s; makedirty(); }
    void setmimetype(const string_t& s) { m_mimetype = s; makedirty(); }
    void setpragma(const string_t& s) { m_pragma = s; makedirty(); }
    // The response as the code in decimal.
    void setcode(xword_t code);

    // Rebuilds the block; false, the block dirty, when a field holds a
    // line break or NUL.
    bool update();
    // The block (rebuilt when dirty) to the standard output: the characters
    // not written, all of them when the block cannot be built.
    xword_t writeto(cgiweb_t& web);
    xword_t writecode(xword_t code, cgiweb_t& web);

    // The cookie as properties: its name holding its value, then expires,
    // path, domain when not empty and secure when set.
    static environ_t getcookienv(const cookie_t& cookie);
    // The cookie text of such a list added to the block: nil, nothing
    // changed, when the text is empty.
    pos_t addcookienv(const environ_t& env);
    pos_t addcookie(const cookie_t& cookie) { return addcookienv(getcookienv(cookie)); }
    // False when pos is no entry of the cookie list.
    bool delcookie(const pos_t& pos);

    // The finished blocks as strings.
    bias_t comparewith(const cgihdr_t& h) const { return string_t::comparewith(h); }

protected:
    void makedirty() { string_t::empty(); }
    // name=value pairs URL-encoded, joined by ";", a value left out when
    // empty.
    static string_t getckenvtext(const environ_t& env);

private:
    // The block the fields make; false when a field is refused.
    bool build(string_t& block) const;

    dlist_t m_cookies;
    string_t m_expires;
    string_t m_location;
    string_t m_response;
    string_t m_mimetype;
    string_t m_pragma;
};

// A program's view of the CGI request that started it: the standard
// streams and the environment variables, a property per variable holding
// its value as a string, completed at construction by POST_STRING (the
// body of a POST read from standard input, at most the post limit) and an
// empty UNIQUE_ID. One thread at a time.
class cgiweb_t : public stdio_t {
public:
    BRM_SELFDESC(tid_cgiweb, override)

    static constexpr xword_t defpostlimit = 0x4000;

    static const cgiweb_t& sample();

    cgiweb_t();
    cgiweb_t(xword_t postlimit, xword_t width);
    cgiweb_t(const cgiweb_t& w) = default;
    ~cgiweb_t() override = default;
    cgiweb_t& operator=(const cgiweb_t& w) = default;

    xword_t getpostlimit() const { return m_postlimit; }
    const environ_t& getenviron() const { return m_env; }

    // Empty for key 0 and keys outside the table; 0 for names outside it
    // (exact case).
    static string_t key2name(cgikey_t key);
    static cgikey_t name2key(const string_t& name);

    pos_t findkey(cgikey_t key) const { return findname(key2name(key)); }
    pos_t findname(const string_t& name) const;
    // 0x8000000D for a variable whose value is no string.
    pos_t findvalue(const string_t& value) const;
    bool haskey(cgikey_t key) const { return findkey(key).isnotnil(); }
    bool hasname(const string_t& name) const { return findname(name).isnotnil(); }
    bool hasvalue(const string_t& value) const { return findvalue(value).isnotnil(); }
    pos_t getfirstpos() const;
    pos_t getnextpos(const pos_t& pos) const;

    const string_t& getnameat(const pos_t& pos) const;
    const string_t& getvalueat(const pos_t& pos) const;
    // The first variable's value; the shared empty string when none.
    const string_t& getkeyval(cgikey_t key) const { return getnameval(key2name(key)); }
    const string_t& getnameval(const string_t& name) const;

    // The variable must exist: a nil position raises.
    void setnameat(const pos_t& pos, const string_t& name);
    void setvalueat(const pos_t& pos, const string_t& value);
    void setkeyval(cgikey_t key, const string_t& value) { setvalueat(findkey(key), value); }
    void setnameval(const string_t& name, const string_t& value) { setvalueat(findname(name), value); }

    path_t getdocroot() const;
    path_t getscriptpath() const;

    // The default header block, then the variables as an HTML table, names
    // and values with "&", "<", ">" and the double quote escaped.
    string_t getdump() const;
    // The same to standard output: false when a piece was not written whole.
    bool writedump();

protected:
    bool initenviron();
    // Decimal digits, unchecked, in 32-bit arithmetic.
    static xword_t makenumber(const string_t& text);
    // Fills the missing one of key and name; false, with key 0 and an empty
    // name, when nothing is found.
    static bool lookup(cgikey_t& key, string_t& name);

private:
    xword_t m_postlimit = defpostlimit;
    environ_t m_env;
};

} // namespace brm
