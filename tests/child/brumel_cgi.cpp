// brumel_cgi: the CGI program of the CGI tests. Run by a web server (or
// directly, with a chosen environment and standard input), it answers with
// a header block of content type text/plain and one cookie, then a line per
// thing it read: the length of the POST body, the request method, the query
// pairs written back, the cookie pairs (names in brackets, as stored) and
// the number of pairs in the POST body. With the argument "dump" it writes
// the environment's dump instead, with "getdump" the dump's text; with
// "echo" it reads as many characters of URL-encoded text from standard
// input as CONTENT_LENGTH says and writes their count, their plain form and
// that form encoded.
#include "brumel/web/netcgi.h"
#include "support/plaintext.h"

#include <string>

using brm::plain;
using brm::text;

int main(int argc, char** argv)
{
    brm::cgiweb_t web;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "dump")
        return web.writedump() ? 0 : 1;
    if (mode == "getdump")
        return web.writestr(web.getdump(), brm::string_t::npos) == web.getdump().getlength() ? 0 : 1;
    if (mode == "echo") {
        brm::cgitext_t in;
        const std::string length = plain(web.getkeyval(brm::ck_content_length));
        const brm::xword_t n = in.readfrom(web, brm::xword_t(std::stoul(length)));
        const brm::cgitext_t plaintext(in.getdecoded(), false);
        const std::string head = std::to_string(n) + " " + plain(plaintext) + "\n";
        if (web.writestr(text(head), brm::string_t::npos) != head.size())
            return 1;
        return plaintext.writeto(web) == 0 ? 0 : 1;
    }

    brm::cgihdr_t header;
    header.setmimetype(text("text/plain"));
    brm::cookie_t id;
    id.name = text("id");
    id.value = text("42");
    id.path = text("/");
    id.secure = true;
    header.addcookie(id);
    if (header.writeto(web) != 0)
        return 1;

    const brm::cgienv_t query(brm::ck_query_string, web);
    const brm::cgienv_t cookies(brm::ck_http_cookie, web);
    const brm::cgienv_t post(brm::ck_post_string, web);
    std::string body = "post " + std::to_string(web.getkeyval(brm::ck_post_string).getlength()) + "\n";
    body += "method " + plain(web.getkeyval(brm::ck_request_method)) + "\n";
    body += "query " + plain(query.getastext(text("="), text("&"))) + "\n";
    for (brm::pos_t p = cookies.getfirstpos(); p.isnotnil(); p = cookies.getnextpos(p))
        body += "cookie [" + plain(cookies.getnameat(p)) + "]=" + plain(cookies.getvalueat(p)) + "\n";
    body += "postpairs " + std::to_string(post.getcount()) + "\n";
    return web.writestr(text(body), brm::string_t::npos) == body.size() ? 0 : 1;
}
