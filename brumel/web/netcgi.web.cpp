// netcgi.web: the CGI environment, and the URL-encoded text and pair list
// read from it or written to its standard output.
#include "brumel/web/netcgi.h"

#include "brumel/io/adtpth.h"
#include "brumel/core/adtuni.h"
#include "brumel/web/nethtm.h"

#include <array>

namespace brm {

namespace {

// The variables by key; key 0 names no variable.
constexpr const char* keynames[] = {
    "CGI_UNKNOWN", "CONTENT_LENGTH", "CONTENT_TYPE", "DOCUMENT_ROOT", "GATEWAY_INTERFACE", "HTTP_REFERER",
    "AUTH_TYPE", "HTTP_CONNECTION", "HTTP_HOST", "UNIQUE_ID", "PATH", "PATH_INFO", "HTTP_ACCEPT_ENCODING",
    "HTTP_ACCEPT_LANGUAGE", "HTTP_USER_AGENT", "QUERY_STRING", "REQUEST_METHOD", "REQUEST_URI", "HTTP_ACCEPT",
    "HTTP_COOKIE", "REMOTE_ADDR", "REMOTE_HOST", "REMOTE_PORT", "REMOTE_USER", "SCRIPT_FILENAME", "SCRIPT_NAME",
    "SERVER_ADMIN", "SERVER_NAME", "SERVER_PORT", "SERVER_ADDR", "SERVER_PROTOCOL", "SERVER_SIGNATURE",
    "SERVER_SOFTWARE", "PATH_TRANSLATED", "POST_STRING",
};
// A key is an index into keynames, so the names must stay in the order of cgikey_t (15 is
// QUERY_STRING); the count follows the table.
constexpr xword_t keycount = xword_t(std::size(keynames));

// The indexes of cgitokens this file uses.
constexpr xword_t tk_post = 1;
constexpr xword_t tk_equals = 6;
constexpr xword_t tk_semicolon = 7;
constexpr xword_t tk_percent = 18;
constexpr xword_t tk_ampersand = 28;

string_t ascii(const char* s) { return string_t(strhdl_t(s, 1, 0)); }

const std::array<string_t, keycount>& keytable()
{
    // Built on the first call and kept for the life of the program. The names are widened to
    // 2-byte characters, the width of the cgitokens texts.
    static const std::array<string_t, keycount> table = [] {
        std::array<string_t, keycount> t;
        for (xword_t i = 0; i < keycount; ++i)
            ascii(keynames[i]).widen(2, t[i]);
        return t;
    }();
    return table;
}

// Request data shown in a page: the characters that would end a text or a
// tag are written as entities.
string_t escaped(const string_t& s)
{
    string_t out;
    // Start of the text not yet copied. For a<b the loop writes "a" and the entity at index 1 and
    // sets run to 2; the final mid adds "b".
    xword_t run = 0;
    for (xword_t i = 0; i < s.getlength(); ++i) {
        const xword_t c = s[i];
        // The input is read once and the entities go only to the output, so the "&" that starts an
        // entity is not escaped again.
        const char* entity = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : nullptr;
        if (!entity)
            continue;
        out << s.mid(run, i - run) << ascii(entity);
        run = i + 1;
    }
    return out << s.mid(run);
}

// The elements and attributes of the dump (nethtm).
constexpr htmleid_t el_table = 33;
constexpr htmleid_t el_tr = 40;
constexpr htmleid_t el_td = 41;
constexpr htmlpid_t at_border = 13;
constexpr htmlpid_t at_cellpadding = 14;
constexpr htmlpid_t at_cellspacing = 15;
constexpr htmlpid_t at_width = 101;

string_t tablestart()
{
    const htmlinfo_t html;
    string_t attrs = html.decl(at_width, 100, cgitokens(tk_percent));
    attrs << html.decl(at_border, 0) << html.decl(at_cellspacing, 2) << html.decl(at_cellpadding, 2);
    return html.begin(el_table, attrs);
}

string_t tablerow(const string_t& name, const string_t& value)
{
    // Both cells are escaped because values such as QUERY_STRING are text the client chose; the
    // markup is joined on afterwards and stays as it is.
    const htmlinfo_t html;
    string_t row = html.begin(el_tr);
    return row << html.begin(el_td) << escaped(name) << html.end(el_td) << html.begin(el_td) << escaped(value)
               << html.end(el_td) << html.end(el_tr);
}

string_t tableend() { return htmlinfo_t().end(el_table); }

void addstring(environ_t& env, const string_t& name, const string_t& value)
{
    property_t q(name);
    q.setdatav(rvalue_t(&value, tid_string));
    env.addprop(q, 0);
}

} // namespace

// ---- cgitext_t and cgienv_t on a CGI environment

xword_t cgitext_t::writeto(cgiweb_t& out) const
{
    // The result counts characters of the encoded form: "a b" has 3 characters but 5 are to be
    // written, as a%20b.
    const string_t text = getencoded();
    const ucard_t written = out.writestr(text, string_t::npos);
    return written >= text.getlength() ? 0 : text.getlength() - xword_t(written);
}

xword_t cgitext_t::readfrom(cgiweb_t& in, xword_t count)
{
    string_t text;
    const ucard_t n = in.readstr(text, count, false);
    // A count above the one asked for cannot be a length, so it is treated like an empty read: the
    // text and its flag stay unchanged.
    if (n == 0 || n > count)
        return 0;
    settext(text, true);
    return xword_t(n);
}

// The result is dropped: a refused key or a missing variable leaves an empty list.
cgienv_t::cgienv_t(cgikey_t key, const cgiweb_t& web) { makefrom(key, web); }

bool cgienv_t::makefrom(cgikey_t key, const cgiweb_t& web)
{
    if (key != ck_query_string && key != ck_post_string && key != ck_http_cookie)
        return false;
    const pos_t p = web.findkey(key);
    if (p.isnil())
        return false;
    // Cookies are split at ";", the other two variables at "&". The value is passed on as encoded,
    // since the environment holds it as the client sent it.
    const string_t& pairsep = cgitokens(key == ck_http_cookie ? tk_semicolon : tk_ampersand);
    return makefrom(cgitext_t(web.getvalueat(p), true), cgitokens(tk_equals), pairsep);
}

// ---- cgiweb_t

const cgiweb_t& cgiweb_t::sample()
{
    // The first call runs the full constructor, so in a POST request it also reads the body from
    // standard input.
    static const cgiweb_t w;
    return w;
}

cgiweb_t::cgiweb_t() : stdio_t(1, true) { initenviron(); }

// The limit is set before the body runs, because initenviron reads it to cap the POST body.
cgiweb_t::cgiweb_t(xword_t postlimit, xword_t width) : stdio_t(width, true), m_postlimit(postlimit)
{
    initenviron();
}

// A key in the table wins and overwrites the name; the name is searched only when the key is 0.
// Key 15 gives QUERY_STRING, key 0 with "PATH" gives 10, and key 40 clears both, whatever the
// name.
bool cgiweb_t::lookup(cgikey_t& key, string_t& name)
{
    const auto& table = keytable();
    if (key != ck_unknown && key < keycount) {
        name = table[key];
        return true;
    }
    if (key == ck_unknown && !name.isempty())
        for (xword_t k = 1; k < keycount; ++k)
            if (table[k].comparewith(name).eq()) {
                key = cgikey_t(k);
                return true;
            }
    name.empty();
    key = ck_unknown;
    return false;
}

string_t cgiweb_t::key2name(cgikey_t key)
{
    string_t name;
    lookup(key, name);
    return name;
}

cgikey_t cgiweb_t::name2key(const string_t& name)
{
    cgikey_t key = ck_unknown;
    // lookup writes to its name argument and empties it on failure, so it works on a copy.
    string_t n = name;
    lookup(key, n);
    return key;
}

xword_t cgiweb_t::makenumber(const string_t& text)
{
    // "417" goes 4, 41, 417; an empty text gives 0, so a POST without CONTENT_LENGTH reads no
    // body.
    xword_t n = 0;
    for (xword_t i = 0; i < text.getlength(); ++i)
        n = n * 10 + (text[i] - '0');
    return n;
}

bool cgiweb_t::initenviron()
{
    // The environment must be loaded first, as the method and the length are read from it. On
    // failure neither extra variable is added, and the constructors ignore the result.
    if (!m_env.loadfromsys())
        return false;
    string_t body;
    if (getkeyval(ck_request_method).comparewith(cgitokens(tk_post)).eq()) {
        // Whatever number the client sends, the post limit caps it: with the default limit, 20000
        // becomes 16384 and the rest is left unread.
        const xword_t n = std::min(m_postlimit, makenumber(getkeyval(ck_content_length)));
        string_t text;
        const ucard_t got = n == 0 ? 0 : readstr(text, n, false);
        if (got != 0 && got <= n)
            body = text;
    }
    // Added for other methods too, with an empty value, so that findkey finds it and setkeyval,
    // which needs an existing variable, can fill it in later.
    addstring(m_env, key2name(ck_post_string), body);
    addstring(m_env, key2name(ck_unique_id), string_t());
    return true;
}

pos_t cgiweb_t::getfirstpos() const { return m_env.hasdata() ? m_env.getlist().gethead() : pos_t::nil(); }

pos_t cgiweb_t::getnextpos(const pos_t& pos) const
{
    // Nil in gives nil out, and movenext changes its argument, hence the copy below.
    if (pos.isnil() || !m_env.hasdata())
        return pos_t::nil();
    pos_t p = pos;
    m_env.getlist().movenext(p, true);
    return p;
}

pos_t cgiweb_t::findname(const string_t& name) const
{
    for (pos_t p = getfirstpos(); p.isnotnil(); p = getnextpos(p))
        if (getnameat(p).comparewith(name).eq())
            return p;
    return pos_t::nil();
}

pos_t cgiweb_t::findvalue(const string_t& value) const
{
    for (pos_t p = getfirstpos(); p.isnotnil(); p = getnextpos(p))
        if (getvalueat(p).comparewith(value).eq())
            return p;
    return pos_t::nil();
}

const string_t& cgiweb_t::getnameat(const pos_t& pos) const { return m_env.getprop(pos, 0).getname(); }

const string_t& cgiweb_t::getvalueat(const pos_t& pos) const
{
    const union_t& data = m_env.getprop(pos, 0).getdata();
    // The check has to come before the cast, which is valid only for a string.
    data.chkhastype(tid_string);
    return static_cast<const string_t&>(data.getvalue());
}

const string_t& cgiweb_t::getnameval(const string_t& name) const
{
    const pos_t p = findname(name);
    // The result is a reference, so the fallback must be an object that outlives the call. A
    // missing variable and an empty one look the same here; hasname tells them apart.
    return p.isnil() ? string_t::sample() : getvalueat(p);
}

void cgiweb_t::setnameat(const pos_t& pos, const string_t& name) { m_env.getpropref(pos, 0).setname(name); }

void cgiweb_t::setvalueat(const pos_t& pos, const string_t& value)
{
    m_env.getpropref(pos, 0).setdatav(rvalue_t(&value, tid_string));
}

path_t cgiweb_t::getdocroot() const { return path_t(getkeyval(ck_document_root), false); }

path_t cgiweb_t::getscriptpath() const { return path_t(getkeyval(ck_script_filename), false); }

string_t cgiweb_t::getdump() const
{
    cgihdr_t header;
    // retrieve gives an empty text while the block is dirty, so update has to run first; with no
    // field set it has nothing to refuse.
    header.update();
    string_t out = header.retrieve();
    out << tablestart();
    for (pos_t p = getfirstpos(); p.isnotnil(); p = getnextpos(p)) {
        const property_t& q = m_env.getprop(p, 0);
        // Testing the type here skips a variable that is no string, where getvalueat would raise.
        if (!q.getname().isempty() && q.getdata().hastype(tid_string))
            out << tablerow(q.getname(), static_cast<const string_t&>(q.getdata().getvalue()));
    }
    return out << tableend();
}

bool cgiweb_t::writedump()
{
    const auto whole = [this](const string_t& piece) { return writestr(piece, string_t::npos) == piece.getlength(); };
    cgihdr_t header;
    // writeto builds the dirty block itself. The table start is written only when the header went
    // out whole.
    bool ok = header.writeto(*this) == 0 && whole(tablestart());
    for (pos_t p = getfirstpos(); p.isnotnil(); p = getnextpos(p)) {
        const property_t& q = m_env.getprop(p, 0);
        // The row is written before ok is looked at, so later rows still go out after a failure
        // and the failure is kept; with the operands swapped, writing would stop.
        if (!q.getname().isempty() && q.getdata().hastype(tid_string))
            ok = whole(tablerow(q.getname(), static_cast<const string_t&>(q.getdata().getvalue()))) && ok;
    }
    // The same order closes the table even after an earlier piece failed.
    return whole(tableend()) && ok;
}

} // namespace brm
