// netcgi.hdr: the CGI response header block and its cookies.
#include "brumel/web/netcgi.h"

#include "brumel/containers/adtnst.h"

namespace brm {

namespace {

// The indexes of cgitokens this file uses.
constexpr xword_t tk_expires = 2;
constexpr xword_t tk_path = 3;
constexpr xword_t tk_domain = 4;
constexpr xword_t tk_secure = 5;
constexpr xword_t tk_equals = 6;
constexpr xword_t tk_semicolon = 7;
constexpr xword_t tk_location = 8;
constexpr xword_t tk_moved = 9;
constexpr xword_t tk_pragma = 10;
constexpr xword_t tk_expiresline = 11;
constexpr xword_t tk_status = 12;
constexpr xword_t tk_contenttype = 13;
constexpr xword_t tk_texthtml = 14;
constexpr xword_t tk_setcookie = 15;
constexpr xword_t tk_crlf = 16;
constexpr xword_t tk_decimal = 17;

// The value is stored as tid_string, the type getckenvtext asks for before it writes a pair.
void addstring(environ_t& env, const string_t& name, const string_t& value)
{
    property_t q(name);
    q.setdatav(rvalue_t(&value, tid_string));
    env.addprop(q, 0);
}

} // namespace

const cgihdr_t& cgihdr_t::sample()
{
    static const cgihdr_t h;
    return h;
}

void cgihdr_t::setcode(xword_t code)
{
    // Going through setresponse makes the block dirty, so the next writeto carries the new status.
    setresponse(nstring_t().fmti(nstrfmt_t(cgitokens(tk_decimal)), int32_t(code)));
}

// The block is filled to its end even when a field is refused: the test comes last, update then
// drops the text and writeto takes its length.
bool cgihdr_t::build(string_t& block) const
{
    const string_t& crlf = cgitokens(tk_crlf);
    block.empty();
    // A redirection leaves out the other fields and the cookies; its status is the fixed token,
    // not m_response.
    if (!m_location.isempty()) {
        block << cgitokens(tk_location) << m_location << crlf << cgitokens(tk_moved) << crlf << crlf;
        return !cgitext_t::haslinebreak(m_location);
    }
    if (!m_pragma.isempty())
        block << cgitokens(tk_pragma) << m_pragma << crlf;
    if (!m_expires.isempty())
        block << cgitokens(tk_expiresline) << m_expires << crlf;
    if (!m_response.isempty())
        block << cgitokens(tk_status) << m_response << crlf;
    // The default token is written without the tk_contenttype prefix, so it has to hold the whole
    // header line.
    if (m_mimetype.isempty())
        block << cgitokens(tk_texthtml) << crlf;
    else
        block << cgitokens(tk_contenttype) << m_mimetype << crlf;
    if (m_cookies.hasdata())
        for (pos_t p = m_cookies.gethead(); p.isnotnil(); m_cookies.movenext(p, true)) {
            const string_t& text = m_cookies.getelt(p, 0);
            if (!text.isempty())
                block << cgitokens(tk_setcookie) << text << crlf;
        }
    block << crlf;
    // The cookies are not tested here: addcookienv alone adds them, and getckenvtext has
    // URL-encoded their names and values, a CR becoming %0D.
    return !cgitext_t::haslinebreak(m_pragma) && !cgitext_t::haslinebreak(m_expires) &&
           !cgitext_t::haslinebreak(m_response) && !cgitext_t::haslinebreak(m_mimetype);
}

bool cgihdr_t::update()
{
    string_t block;
    if (!build(block)) {
        makedirty();
        return false;
    }
    // An accepted block holds at least one line and the closing break, so it cannot be mistaken
    // for the empty, dirty state.
    string_t::operator=(block);
    return true;
}

xword_t cgihdr_t::writeto(cgiweb_t& web)
{
    if (isdirty() && !update()) {
        string_t refused;
        // The object is empty after the refusal, so the block is built again just to count its
        // characters; a result above 0 tells the caller of the failure.
        build(refused);
        return refused.getlength();
    }
    const ucard_t written = web.writestr(*this, string_t::npos);
    const xword_t length = getlength();
    // With 120 characters and 100 written the result is 20; comparing first keeps the subtraction
    // from wrapping below zero.
    return written >= length ? 0 : length - xword_t(written);
}

xword_t cgihdr_t::writecode(xword_t code, cgiweb_t& web)
{
    setcode(code);
    return writeto(web);
}

environ_t cgihdr_t::getcookienv(const cookie_t& cookie)
{
    environ_t env;
    property_t first(cookie.name);
    first.setdatav(rvalue_t(&cookie.value, tid_string));
    // If the cookie's own pair is not added, no attribute may follow, as it would then stand
    // first, in the place of the cookie's name.
    if (env.addprop(first, 0).isnil())
        return env;
    if (!cookie.expires.isempty())
        addstring(env, cgitokens(tk_expires), cookie.expires);
    if (!cookie.path.isempty())
        addstring(env, cgitokens(tk_path), cookie.path);
    if (!cookie.domain.isempty())
        addstring(env, cgitokens(tk_domain), cookie.domain);
    if (cookie.secure)
        addstring(env, cgitokens(tk_secure), string_t());
    return env;
}

// Pairs keep their list order: id holding "a b" and flag holding nothing give id=a%20b;flag.
string_t cgihdr_t::getckenvtext(const environ_t& env)
{
    string_t out;
    if (!env.hasdata())
        return out;
    const dlist_t& list = env.getlist();
    for (pos_t p = list.gethead(); p.isnotnil(); list.movenext(p, true)) {
        const property_t& q = env.getprop(p, 0);
        // The type test also makes the cast below valid.
        if (q.getname().isempty() || !q.getdata().hastype(tid_string))
            continue;
        // Encoding turns "=" into %3D and ";" into %3B, so the separators written below stay
        // unambiguous.
        const string_t name = cgitext_t(q.getname(), false).getencoded();
        const string_t value =
            cgitext_t(static_cast<const string_t&>(q.getdata().getvalue()), false).getencoded();
        // Testing the output instead of the position means a skipped pair leaves no stray
        // separator.
        if (!out.isempty())
            out << cgitokens(tk_semicolon);
        out << name;
        if (!value.isempty())
            out << cgitokens(tk_equals) << value;
    }
    return out;
}

pos_t cgihdr_t::addcookienv(const environ_t& env)
{
    const string_t text = getckenvtext(env);
    if (text.isempty())
        return pos_t::nil();
    if (!m_cookies.hasdata())
        m_cookies = dlist_t(tid_string, 1, 8, false);
    const pos_t p = m_cookies.addtail(static_cast<rvalue_t>(text), 0);
    if (p.isnotnil())
        makedirty();
    return p;
}

bool cgihdr_t::delcookie(const pos_t& pos)
{
    if (!m_cookies.hasdata() || pos.isnil() || !m_cookies.isallocd(pos))
        return false;
    // remove takes a position it may change, so it gets a copy.
    pos_t p = pos;
    if (!m_cookies.remove(p))
        return false;
    makedirty();
    return true;
}

} // namespace brm
