// adtadr: the endpoint address: items, the text form and its parser.
#include "brumel/sync/adtadr.h"

#include <cstdio>

namespace brm {

namespace {

// Builds, parses and prints endpoint addresses whose parts sit as text items in the inherited map.
// The setters that take a whole address run on a local candidate, which is assigned to the object
// only after its last step succeeds, so a parse that stops halfway is never seen by the caller.
// Parsing goes from setpath through setpathinfo to sethostinfo, which takes the authority off the
// front and hands the remaining text back. Printing puts the items together again in getpath, and
// comparison works on that printed form.
string_t textof(const char* s) { return string_t(strhdl_t(s, 1, 0)); }

const string_t& colon()
{
    static const string_t s = textof(":");
    return s;
}

} // namespace

const address_t& address_t::sample()
{
    static const address_t a;
    return a;
}

address_t::address_t(const path_t& path, addrspace_t space, xword_t flags) : m_flags(flags), m_space(space)
{
    // The result is dropped, so after a failed parse the given space and flags stay. During
    // construction the virtual call runs this class's own setpath.
    setpath(path, space);
}

address_t::address_t(const string_t& service, const string_t& host, xword_t port, addrspace_t space, xword_t flags)
    : m_flags(0)
{
    setdetail(service, host, port, space, flags);
}

address_t& address_t::operator=(const address_t& a)
{
    if (this != &a) {
        map_t::operator=(a);
        m_flags = a.m_flags;
        m_space = a.m_space;
    }
    return *this;
}

void address_t::chkislegal() const
{
    // islegal is virtual and true in this class, so this raises only for a derived class that
    // overrides it.
    if (!islegal())
        BRM_RAISE(err::illegal);
}

void address_t::chkhasspace(addrspace_t space) const
{
    if (!hasspace(space))
        BRM_RAISE(err::traits);
}

void address_t::setflag(xword_t bits, bool on)
{
    if (on)
        m_flags |= bits;
    else
        m_flags &= ~bits;
}

bool address_t::update(addritem_t item, const string_t& value)
{
    // The map is made by the first item stored, in ascending key order with one value for each
    // key.
    if (!hasdata() && !createmap(so_ascending, sq_single, 0))
        return false;
    const int4_t key = item;
    return insert(rvalue_t(&key, tid_int4), rvalue_t(&value, tid_string), true);
}

bool address_t::retrieve(addritem_t item, string_t& value) const
{
    if (!hasdata())
        return false;
    const int4_t key = item;
    union_t found;
    if (findfirst(rvalue_t(&key, tid_int4), found).isnil())
        return false;
    return found.getvalue(lvalue_t(&value, tid_string), true);
}

void address_t::reset() { purgemap(); }

bool address_t::setdetail(const string_t& service, const string_t& host, xword_t port, addrspace_t space,
                          xword_t flags)
{
    // Unlike setpath, this starts without items, so a user or path held before is not carried
    // over.
    address_t candidate(space, flags);
    if (!candidate.setservice(service, host, port))
        return false;
    *this = candidate;
    return true;
}

bool address_t::setpath(const path_t& path, addrspace_t space)
{
    // Being a copy, the candidate keeps earlier items that the new text does not name, such as an
    // old port.
    address_t candidate(*this);
    if (!candidate.setpathinfo(path, space))
        return false;
    *this = candidate;
    return true;
}

bool address_t::setservice(const string_t& service, const string_t& host, xword_t port)
{
    // The longest 32-bit decimal has 11 characters with its sign, so 16 leave room for the
    // terminator.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", int(int4_t(port)));
    return update(ai_host, host) && update(ai_port, textof(digits)) && update(ai_hive, service);
}

bool address_t::sethostinfo(const path_t& path, string_t& rest)
{
    const string_t& sep = path.getsep();
    const string_t twice = sep + sep;
    const string_t text = path.gettrack();
    rest = text;
    if (sep.isempty() || !text.at(0, twice))
        return true;
    // The authority ends at the first separator after the two; a "@" of the
    // path that follows belongs to the path, not to the user information.
    string_t authority = text.mid(twice.getlength());
    const xword_t cut = authority.find(sep);
    if (cut != string_t::npos) {
        // The rest keeps its leading separator, which setpathinfo tests for before it reads a
        // path.
        rest = authority.mid(cut);
        authority.truncate(cut);
    } else {
        rest.empty();
    }
    string_t userinfo;
    // With "bob:pw@host:80" the "@" is at 6, leaving "bob:pw" as user information and "host:80" as
    // authority.
    const xword_t at = authority.findch('@');
    if (at != string_t::npos) {
        userinfo = authority.left(at);
        authority.ltrim(at + 1);
    }
    string_t user = userinfo;
    string_t password;
    const xword_t ucolon = userinfo.findch(':');
    if (ucolon != string_t::npos) {
        user = userinfo.left(ucolon);
        // Only the first colon divides, so "a:b:c" gives user "a" and password "b:c".
        password = userinfo.mid(ucolon + 1);
    }
    string_t host = authority;
    string_t port;
    const xword_t hcolon = authority.findch(':');
    if (hcolon != string_t::npos) {
        host = authority.left(hcolon);
        port = authority.mid(hcolon + 1);
    }
    // The host is stored even when empty, so "///x" with separator "/" prints its three separators
    // again.
    if (!update(ai_host, host))
        return false;
    if (!port.isempty() && !update(ai_port, port))
        return false;
    // A password without a user is not stored.
    if (user.isempty())
        return true;
    if (!update(ai_user, user))
        return false;
    return password.isempty() || update(ai_password, password);
}

bool address_t::setpathinfo(const path_t& path, addrspace_t space)
{
    if (space != as_ipv4)
        return false;
    if (!update(ai_hive, path.gethive()))
        return false;
    string_t rest;
    if (!sethostinfo(path, rest))
        return false;
    const string_t& sep = path.getsep();
    if (sep.isempty() || !rest.at(0, sep)) {
        m_space = as_ipv4;
        return true;
    }
    // The fragment starts at the first "#"; a "?" after it is part of it.
    const xword_t hash = rest.findch('#', sep.getlength());
    const xword_t query = rest.findch('?', sep.getlength(), hash);
    if (hash != string_t::npos) {
        if (!update(ai_fragment, rest.mid(hash + 1)))
            return false;
        rest.truncate(hash);
    }
    // The fragment is cut first, so the query runs to the end of the rest. With separator "/",
    // "/a?b#c" has its marks at 2 and 4 and yields fragment "c", query "b" and path "a".
    if (query != string_t::npos) {
        if (!update(ai_query, rest.mid(query + 1)))
            return false;
        rest.truncate(query);
    }
    if (!update(ai_path, rest.mid(sep.getlength())))
        return false;
    m_space = as_ipv4;
    return true;
}

path_t address_t::getpath(const string_t& sep, xword_t mask) const
{
    string_t hive;
    string_t item;
    // A parsed hive keeps its colon and a text without one stores an empty
    // hive: neither gains a second or a lone colon in print.
    if ((mask & ai_hive) && retrieve(ai_hive, item) && !item.isempty())
        hive = item.atend(colon()) ? item : item + colon();
    string_t text;
    string_t host;
    // User, password and port are printed only inside this branch, so selecting them without a
    // stored and selected host yields nothing.
    if ((mask & ai_host) && retrieve(ai_host, host)) {
        string_t userinfo;
        if ((mask & ai_user) && retrieve(ai_user, userinfo)) {
            if ((mask & ai_password) && retrieve(ai_password, item))
                userinfo += colon() + item;
        }
        if (!userinfo.isempty())
            userinfo += textof("@");
        text += sep + sep + userinfo + host;
        if ((mask & ai_port) && retrieve(ai_port, item))
            text += colon() + item;
    }
    if ((mask & ai_path) && retrieve(ai_path, item)) {
        if (!item.at(0, sep))
            text += sep;
        text += item;
    }
    if ((mask & ai_query) && retrieve(ai_query, item))
        text += textof("?") + item;
    if ((mask & ai_fragment) && retrieve(ai_fragment, item))
        text += textof("#") + item;
    return path_t(hive, text, sep, path_t::getstddot(), path_t::getstdcut());
}

bias_t address_t::comparewith(const address_t& a) const
{
    if (m_space != a.m_space)
        return bias_t(m_space < a.m_space ? cmp_lt : cmp_gt);
    // Flags take no part, so addresses that differ only in flags compare equal.
    return getpath(allitems).comparewith(a.getpath(allitems));
}

} // namespace brm
