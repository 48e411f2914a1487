// The rdb test server (see rdbserver.h).
#include "support/rdbserver.h"

#include "brumel/io/adtcfg.h"
#include "brumel/text/adtsid.h"
#include "brumel/sync/adtskt.h"
#include "brumel/core/adttim.h"
#include "libdirdb/dbacfg.h"
#include "libdirdb/dbahlp.h"
#include "libdirdb/dbawrp.h"
#include "support/plaintext.h"
#include "support/sitedepot.h"
#include "support/threads.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>

namespace dirdb::rdbtest {

using brm::lvalue_t;
using brm::rvalue_t;
using brm::text;
using brm::union_t;
using brm::variant_t;

namespace {

// The deepest nesting a shape text shows.
constexpr int shapedepth = 6;

// The argument as a variant of exactly n elements.
bool params(const union_t& argument, xword_t n, variant_t& out)
{
    // The count must match exactly, so a caller may read elements 0 to n - 1 of out without
    // checking the length again.
    return argument.getvalue(lvalue_t(out), true) && out.getcount() == n;
}

// A dsetname_t of six strings from start on; the count is checked first,
// since an unwrap raises past the end.
bool dsetat(const variant_t& v, xword_t start, dsetname_t& dset)
{
    // The six strings may end the list: with start 1 and a seven-element argument, 7 >= 1 + 6
    // holds and the unwrap reads elements 1 to 6.
    return v.getcount() >= start + 6 && rdbwire_t::unwrap2(start, v, dset);
}

// A key: a union element holding a value.
bool keyat(const variant_t& v, xword_t i, union_t& key) { return brm::rpcelement(v, i, key) && key.hasdata(); }

union_t pair(const rvalue_t& a, const rvalue_t& b)
{
    variant_t v;
    v.appendval(a).appendval(b);
    return union_t(rvalue_t(v));
}

union_t keyreply(const union_t& key, const brm::pospos_t& at) { return pair(rvalue_t(key), rvalue_t(at)); }

// The flag travels as the third element, so an operation the engine refuses still gives a
// well-formed reply instead of a failed call.
union_t triplereply(const rvalue_t& a, const rvalue_t& b, bool ok)
{
    variant_t v;
    v.appendval(a).appendval(b).appendval(rvalue_t(&ok, brm::tid_bool1));
    return union_t(rvalue_t(v));
}

// The configured role of a user; a user not listed is a member.
xword_t roleof(const rdbstate_s& state, const brm::string_t& user)
{
    // The first entry that matches decides, should a name be listed twice.
    for (const auto& [name, role] : state.roles)
        if (name == user)
            return role;
    return dbadbs_t::role_member;
}

// One path component of the served folder, of one-byte characters.
bool servedname(const brm::string_t& name, std::string& out)
{
    out.clear();
    for (xword_t i = 0; i < name.getlength(); ++i) {
        // Characters above 0xFF are refused because the cast below would cut them to another
        // character: 0x12F would become 0x2F, a slash.
        const uint32_t c = uint32_t(name[i]);
        if (c == 0 || c > 0xFF || c == '/' || c == '\\')
            return false;
        out += char(c);
    }
    // An empty name or a dot would mean the folder itself and two dots its parent, so none of them
    // names a file in it.
    return !out.empty() && out != "." && out != "..";
}

// The size of a regular file (not a link) in the served folder.
bool servedsize(const std::string& folder, const brm::strid_t& id, std::string& path, brm::ucard_t& size)
{
    std::string name;
    if (!servedname(id.getname(), name))
        return false;
    path = folder + "/files/" + name;
    std::error_code ec;
    // symlink_status looks at the entry itself and does not follow it, so a link counts as a link
    // and is refused; a missing file fails the same test.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
        return false;
    // The file can vanish after the check above, so the size has its own error test. The caller
    // may use path and size only when this returns true.
    size = std::filesystem::file_size(path, ec);
    return !ec;
}

// The text of an enquiry line: printable ASCII as it is, the rest escaped.
std::string escaped(const brm::string_t& s)
{
    std::string out;
    for (xword_t i = 0; i < s.getlength(); ++i) {
        const uint32_t c = uint32_t(s[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += char(c);
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", unsigned(c));
            out += buf;
        }
    }
    return out;
}

// An int2 zero, which the faults rf_othertype and rf_otherelement put in place of a reply or of
// one of its elements.
union_t othervalue()
{
    const brm::int2_t zero = 0;
    return union_t(rvalue_t(&zero, brm::tid_int2));
}

// Declared ahead because it and shapeofvalue call each other.
void shapeinto(const union_t& u, int depth, std::string& out);

// Writes the type number, then what a container holds: a union's content in parentheses, a
// variant's elements in brackets with commas between. With V and X as the numbers of tid_variant
// and tid_xword, a variant of two xwords reads V[X,X].
void shapeofvalue(const rvalue_t& v, int depth, std::string& out)
{
    out += std::to_string(int(v.gettypeid()));
    // The number is already written here, so a container at the depth limit still shows its type,
    // only not its contents. This also bounds the recursion on deeply nested input.
    if (depth >= shapedepth)
        return;
    if (v.gettypeid() == brm::tid_union) {
        out += "(";
        shapeinto(*static_cast<const union_t*>(v.getdata()), depth + 1, out);
        out += ")";
    } else if (v.gettypeid() == brm::tid_variant) {
        const variant_t& w = *static_cast<const variant_t*>(v.getdata());
        out += "[";
        for (xword_t i = 0; i < w.getcount(); ++i) {
            if (i)
                out += ",";
            shapeofvalue(w.getvalueat(i), depth + 1, out);
        }
        out += "]";
    }
}

void shapeinto(const union_t& u, int depth, std::string& out)
{
    // An empty union reads 0, so one inside a variant shows as its type number followed by (0).
    if (!u.hasdata()) {
        out += "0";
        return;
    }
    shapeofvalue(u.getvalue(), depth, out);
}

// The framework's path of a folder of the system's.
brm::path_t systempath(const std::string& folder) { return brm::path_t(text("C:" + folder), true); }

// Runs f on a framework thread: the caller's when it is one.
void onframework(const std::function<void()>& f)
{
    // The callers' lambdas capture locals by reference, and start reads its result right
    // afterwards, so f must have finished when this returns.
    if (brm::thread_t::getcurrent())
        f();
    else
        brm::asthread(f);
}

} // namespace

std::string shapeof(const union_t& u)
{
    std::string out;
    shapeinto(u, 0, out);
    return out;
}

// Lays out the folder and the configuration that loadstate reads back; the item names and the =
// and & separators must stay the same in both.
bool writesetup(const std::string& folder, const rdbsetup_t& s)
{
    std::error_code ec;
    std::filesystem::create_directories(folder + "/dbx", ec);
    std::filesystem::create_directories(folder + "/files", ec);
    if (ec)
        return false;
    std::string svr = "port=" + std::to_string(s.port) + "&enquirycap=" + std::to_string(s.enquirycap);
    // Optional items are written only when set; loadstate puts the standard value in for a missing
    // one.
    if (s.phrase)
        svr += "&phrase=" + *s.phrase;
    if (s.version)
        svr += "&version=" + *s.version;
    if (s.enquiryreply)
        svr += "&enquiryreply=" + *s.enquiryreply;
    std::string roles;
    // The separator goes in only from the second role on, giving for example a=1&b=2.
    for (const auto& [name, role] : s.roles)
        roles += (roles.empty() ? "" : "&") + name + "=" + std::to_string(role);
    // Binary mode keeps the explicit \r\n line ends as they are on every platform.
    std::ofstream out(folder + "/rdbserver.cfg", std::ios::binary);
    out << "section main\r\n{\r\n   entry path\r\n   {\r\n      dba=C:" << s.listings << "&dbx=C:" << folder
        << "/dbx&dbkey=" << s.dbkey << "\r\n   }\r\n   entry rdbsvr\r\n   {\r\n      " << svr << "\r\n   }\r\n";
    if (!roles.empty())
        out << "   entry rdbroles\r\n   {\r\n      " << roles << "\r\n   }\r\n";
    out << brm::siteentry(rdbsitefile) << "}\r\n";
    // Flushing here lets a failed write show in the result; the stream's destructor would hide it.
    return bool(out.flush());
}

// Reads the configuration afresh at each start, so a changed file takes effect when the server is
// started again. Only an unreadable file or a missing rdbsvr entry fails here; single items have
// defaults.
bool loadstate(rdbstate_s& state, xword_t& port)
{
    brm::config_t cfg;
    cfg.reset();
    brm::map_t items;
    if (!cfg.loadfrom(brm::file_t(systempath(state.folder), text("rdbserver.cfg"))) ||
        !cfg.getentmap(text("main"), text("rdbsvr"), text("="), text("&"), false, items))
        return false;
    brm::string_t item;
    state.phrase = brm::config_t::getmapitem(text("phrase"), items, item) ? item : text(rdbstdphrase);
    state.version = brm::config_t::getmapitem(text("version"), items, item) ? item : text(rdbstdversion);
    // Without the item the cap is 0 and every enquiry is refused, since even six empty fields make
    // a line of five tabs and a newline.
    state.enquirycap = brm::config_t::getmapitem(text("enquirycap"), items, item) ? str2num(item) : 0;
    state.enquiryreply =
        brm::config_t::getmapitem(text("enquiryreply"), items, item) ? item : text(rdbenquiryreply);
    // Port 0 leaves the choice of a free port to the system; rdbserver_t::port then tells which
    // one it was.
    port = brm::config_t::getmapitem(text("port"), items, item) ? str2num(item) : 0;
    // Cleared first, or a second start would add the roles to those of the first.
    state.roles.clear();
    brm::map_t roles;
    if (cfg.getentmap(text("main"), text("rdbroles"), text("="), text("&"), false, roles)) {
        union_t name, role;
        for (brm::pospos_t at = roles.movefirst(name, role); at.isnotnil(); at = roles.movenext(at, name, role)) {
            brm::string_t user, number;
            if (name.getvalue(lvalue_t(user), true) && role.getvalue(lvalue_t(number), true))
                state.roles.emplace_back(user, str2num(number));
        }
    }
    // The engine is powered up only once the site exists, and its result decides whether the start
    // goes on.
    return makeserversite() && state.engine.powerup(cfg);
}

bool makeserversite()
{
    brm::path_t home;
    if (!gethomepath(home))
        return false;
    const brm::file_t site(home, text(rdbsitefile));
    // No operation the server answers reads the site, so it stays empty.
    return brm::diskfs_t(home).doesexist(site) || brm::makesitedepot(home, rdbsitefile, brm::path_t(home, text("rdbserver.site")));
}

// ------------------------------------------------------------------ rdbsvr_t

rdbsvr_t::rdbsvr_t(const brm::serverinfo_t& info, rdbstate_s* state) : rpcsvr_t(info), m_state(state) {}

const rdbsvr_t& rdbsvr_t::sample()
{
    static const rdbsvr_t s;
    return s;
}

// Both createinstance and the service's createserver come through here, so each server gets the
// same queue limit and the same shared state, which it points to but does not own.
brm::server_p rdbsvr_t::make(const brm::serverinfo_t& info, rdbstate_s* state)
{
    brm::server_p made(rdbsvr_t(info, state), true);
    made.getobjref().setqueuelimit(10);
    return made;
}

brm::server_p rdbsvr_t::createinstance(const brm::serverinfo_t& info) { return make(info, m_state); }

void rdbsvr_t::servertini()
{
    closestream();
    rpcsvr_t::servertini();
}

// A server whose client has gone ends, and so does one whose queue the
// stopping service closed; an idle one waits for a message in short
// slices, so that a stop is seen soon.
bool rdbsvr_t::serveridle()
{
    if (!rpcsvr_t::serveridle() || isretired())
        return false;
    // With the client gone there is nothing to poll, but the server stays until the messages
    // already queued have been handled. endpull uses the same condition.
    if (!isconnected())
        return countqueue() != 0;
    pollstream(5, brm::period_t(250, brm::iv_millisecond));
    return true;
}

bool rdbsvr_t::endpull() { return (!isconnected() && countqueue() == 0) || rpcsvr_t::endpull(); }

// A read waits only when a message has begun.
bool rdbsvr_t::pullrequest() { return pollstream(5, brm::period_t(0, brm::iv_millisecond)) != 0 && rpcsvr_t::pullrequest(); }

// Carries out one operation. False means a malformed argument, an unknown operation or a failure,
// and result is set only just before a true return. Operations 7, 8, 16 and 17 instead return true
// with a flag in the reply when the engine refuses.
bool rdbsvr_t::answer(xword_t id, const union_t& argument, union_t& result)
{
    variant_t args;
    dsetname_t dset;
    union_t key;
    switch (id) {
    case 1: {
        listid_t listid;
        if (!params(argument, 4, args) || !rdbwire_t::unwrap1(0, args, listid))
            return false;
        result = union_t(rvalue_t(m_state->engine.getlistingdate(listid)));
        return true;
    }
    case 2:
    case 4: {
        xword_t count = 0;
        if (!params(argument, 6, args) || !dsetat(args, 0, dset) || !m_state->engine.keycount(dset, count))
            return false;
        result = union_t(rvalue_t(&count, brm::tid_xword));
        return true;
    }
    case 5: {
        if (!params(argument, 6, args) || !dsetat(args, 0, dset))
            return false;
        union_t first;
        const brm::pospos_t at = m_state->engine.keymin(dset, first);
        result = keyreply(first, at);
        return true;
    }
    case 6:
    // The key comes first here, so the data set's six strings start at element 1; in operations 2,
    // 4 and 5 they start at 0.
    case 9: {
        if (!params(argument, 7, args) || !keyat(args, 0, key) || !dsetat(args, 1, dset))
            return false;
        union_t found;
        const brm::pospos_t at = id == 6 ? m_state->engine.keysucc(dset, key.getvalue(), found)
                                         : m_state->engine.searchmin(dset, key.getvalue(), found);
        result = keyreply(found, at);
        return true;
    }
    case 7: {
        xword_t count = 0;
        // Eight elements: the key, the count and the six strings of the data set.
        if (!params(argument, 8, args) || !keyat(args, 0, key) || !brm::rpcelement(args, 1, count) || !dsetat(args, 2, dset))
            return false;
        variant_t data;
        const bool ok = m_state->engine.dnldata(dset, key.getvalue(), count, data);
        result = pair(rvalue_t(data), rvalue_t(&ok, brm::tid_bool1));
        return true;
    }
    case 8: {
        union_t ikey;
        variant_t dataargs, indexargs;
        dsetname_t index;
        // The index key is element 0 and the data key element 1, while findindex takes the data
        // key first. Both data set names come as nested lists of six, whose counts are checked
        // before they are unwrapped.
        if (!params(argument, 4, args) || !keyat(args, 0, ikey) || !keyat(args, 1, key) ||
            !brm::rpcelement(args, 2, dataargs) || !brm::rpcelement(args, 3, indexargs) || dataargs.getcount() != 6 ||
            indexargs.getcount() != 6 || !dsetat(dataargs, 0, dset) || !dsetat(indexargs, 0, index))
            return false;
        union_t value;
        const bool ok = m_state->engine.findindex(dset, key.getvalue(), index, ikey.getvalue(), value);
        result = pair(rvalue_t(value), rvalue_t(&ok, brm::tid_bool1));
        return true;
    }
    case 10: {
        brm::strstr_t release;
        // The argument must convert to this type, but its value has no influence on the reply.
        if (!argument.getvalue(lvalue_t(release), true))
            return false;
        result = union_t(rvalue_t(m_state->version));
        return true;
    }
    case 16: {
        xword_t role = 0;
        brm::strstr_t usergroup;
        brm::strid_t listphase;
        variant_t first, second;
        if (!params(argument, 5, args) || !brm::rpcelement(args, 0, role) || !brm::rpcelement(args, 1, usergroup) ||
            !brm::rpcelement(args, 2, listphase) || !brm::rpcelement(args, 3, first) || !brm::rpcelement(args, 4, second))
            return false;
        // The role is compared first, so the engine is not called for a role above the user's
        // configured one. The reply then carries first and second as they were received, with a
        // false flag.
        const bool ok = role <= roleof(*m_state, usergroup.getname()) &&
                        m_state->engine.synch(role, usergroup, listphase, first, second);
        result = triplereply(rvalue_t(first), rvalue_t(second), ok);
        return true;
    }
    case 17: {
        brm::strstr_t grouplist;
        bool nis = false, dnc = false;
        if (!params(argument, 4, args) || !brm::rpcelement(args, 0, grouplist) || !keyat(args, 1, key) ||
            !brm::rpcelement(args, 2, nis) || !brm::rpcelement(args, 3, dnc))
            return false;
        // nis and dnc go in with the caller's values and are sent back in the reply after the
        // call.
        const bool ok = m_state->engine.status(grouplist, key.getvalue(), nis, dnc);
        result = triplereply(rvalue_t(&nis, brm::tid_bool1), rvalue_t(&dnc, brm::tid_bool1), ok);
        return true;
    }
    case 18: {
        brm::strid_t name;
        std::string path;
        brm::ucard_t size = 0;
        if (!argument.getvalue(lvalue_t(name), true) || !servedsize(m_state->folder, name, path, size))
            return false;
        result = union_t(rvalue_t(size));
        return true;
    }
    case 19: {
        brm::triple_t t;
        brm::strid_t name;
        xword_t block = 0, blocksize = 0;
        // The three types are checked before the parts are taken out, so the extractions below
        // rely on them.
        if (!argument.getvalue(lvalue_t(t), true) || !t.hastypes(brm::tid_strid, brm::tid_xword, brm::tid_xword))
            return false;
        t.getheadval(lvalue_t(name), true);
        t.getbodyval(lvalue_t(&block, brm::tid_xword), true);
        t.gettailval(lvalue_t(&blocksize, brm::tid_xword), true);
        std::string path;
        brm::ucard_t size = 0;
        // The block size is bounded before anything is allocated, so one request cannot ask for
        // more than rdbblockcap bytes.
        if (blocksize == 0 || blocksize > rdbblockcap || !servedsize(m_state->folder, name, path, size))
            return false;
        // The cast comes before the multiplication, so the product is formed in ucard_t, the type
        // of the file size, and not in xword_t.
        const brm::ucard_t from = brm::ucard_t(block) * blocksize;
        std::string bytes;
        // A block at or past the end gives an empty buffer, not a failure. For a file of 25 bytes
        // in blocks of 10, block 2 starts at 20 and has 5 bytes, and block 3 starts at 30 and is
        // empty.
        if (from < size) {
            bytes.resize(size_t(std::min<brm::ucard_t>(blocksize, size - from)));
            std::ifstream in(path, std::ios::binary);
            in.seekg(std::streamoff(from));
            // A file that became shorter since its size was taken gives fewer bytes than asked
            // for, which fails the call.
            if (!in.read(bytes.data(), std::streamsize(bytes.size())))
                return false;
        }
        result = union_t(rvalue_t(brm::buffer_t(bytes.data(), xword_t(bytes.size()))));
        return true;
    }
    case 21: {
        if (!params(argument, 6, args))
            return false;
        std::string line;
        for (xword_t i = 0; i < 6; ++i) {
            brm::string_t s;
            if (!brm::rpcelement(args, i, s))
                return false;
            if (i != 0)
                line.push_back('\t');
            line.append(escaped(s));
        }
        line += "\n";
        // Held from the size check to the end of the append, so two servers cannot both pass the
        // cap on the same old size or mix their lines. It is a lock of its own, so file work does
        // not hold up the call list.
        std::lock_guard<std::mutex> hold(m_state->enqlock);
        const std::string path = m_state->folder + "/enquiries.txt";
        std::error_code ec;
        const auto had = std::filesystem::exists(path, ec) ? std::filesystem::file_size(path, ec) : 0;
        // A line may fill the file exactly: with a cap of 100 and 90 bytes present, 10 more are
        // accepted and 11 are refused.
        if (ec || had + line.size() > m_state->enquirycap)
            return false;
        std::ofstream out(path, std::ios::binary | std::ios::app);
        // The flush makes a failed write show before the client is told that the enquiry was
        // taken.
        if (!(out << line).flush())
            return false;
        result = union_t(rvalue_t(m_state->enquiryreply));
        return true;
    }
    default:
        return false;
    }
}

// Takes a pending fault, computes the real answer, lets the fault alter it, then records the call.
// A late or held call therefore appears in the list only after its wait has ended.
bool rdbsvr_t::onexecute(xword_t id, const union_t& argument, union_t& result)
{
    // A copy, because the shared fault may be used up here or replaced by setfault while this call
    // is still running.
    std::optional<rdbfault_t> fault;
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        // Operation 0 matches any call. With times at 3 the fault acts on three matching calls,
        // counting down to 1 and then being removed; 0 acts once, like 1.
        if (m_state->fault && (m_state->fault->op == 0 || m_state->fault->op == id)) {
            fault = m_state->fault;
            if (m_state->fault->times > 1)
                --m_state->fault->times;
            else
                m_state->fault.reset();
        }
    }
    bool ok = false;
    // The engine and the unwrapping may raise on bad input; such an error becomes a failed call.
    // Other exceptions pass through.
    try {
        ok = answer(id, argument, result);
    } catch (const brm::error_t&) {
        ok = false;
    }
    if (!ok)
        result = union_t();
    bool closing = false;
    if (fault) {
        variant_t items;
        // The elements are changed in items and put back into result. A reply that is not a
        // variant passes through rf_otherelement and rf_shortreply unchanged.
        const bool isvariant = result.getvalue(lvalue_t(items), true);
        switch (fault->kind) {
        case rf_late: {
            std::unique_lock<std::mutex> hold(m_state->lock);
            // Waiting on the condition instead of sleeping lets stop cut the delay short.
            m_state->changed.wait_for(hold, std::chrono::milliseconds(fault->delayms), [&] { return m_state->halted; });
            break;
        }
        case rf_failed:
            ok = false;
            result = union_t();
            break;
        case rf_othertype:
            // Only the value changes: ok stays as it was, so a call that had already failed
            // remains failed.
            result = othervalue();
            break;
        case rf_otherelement:
            if (isvariant && fault->element < items.getcount()) {
                items.setitemat(fault->element, othervalue(), false);
                result = union_t(rvalue_t(items));
            }
            break;
        case rf_shortreply:
            if (isvariant && items.getcount() > 0) {
                items.removetail(1);
                result = union_t(rvalue_t(items));
            }
            break;
        case rf_close:
            // The stream is closed only after the call has been recorded below, where it counts as
            // not ok.
            closing = true;
            break;
        case rf_hold: {
            std::unique_lock<std::mutex> hold(m_state->lock);
            // Tells awaitheld that the call has arrived. The wait ends on release or stop, and
            // released is cleared afterwards so that the next hold needs a release of its own.
            m_state->holding = true;
            m_state->changed.notify_all();
            m_state->changed.wait(hold, [&] { return m_state->released || m_state->halted; });
            m_state->holding = false;
            m_state->released = false;
            break;
        }
        }
    }
    rdbcall_t call;
    call.op = id;
    call.shape = shapeof(argument);
    call.argument = argument;
    call.argument.detach();
    call.ok = ok && !closing;
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->calls.push_back(std::move(call));
    }
    // Wakes awaitcalls, which counts the list again under the lock.
    m_state->changed.notify_all();
    if (closing)
        closestream();
    return ok;
}

void registerrdbsvr()
{
    // Static, so the type is registered once however many test servers are constructed.
    static brm::typed_tt<tid_rdbsvr> server;
    rdbsvr_t::sample();
}

// ---------------------------------------------------------------- the service

class rdbserver_t::svc_t : public brm::rpcsvc_t {
public:
    explicit svc_t(rdbstate_s* state) : rpcsvc_t(tid_rdbsvr, info()), m_state(state) {}
    ~svc_t() noexcept(false) override
    {
        // A service still running must be stopped and joined here, while this class's overrides
        // and fields exist for its threads to use. Stopping may raise, hence noexcept(false).
        if (ishot()) {
            control(brm::ctl_stop, false);
            join();
        }
    }

    // Listens on the loopback address only, with the port and phrase that the latest start loaded.
    bool renewsocket(brm::socket_t& s, brm::string_t& phrase) override
    {
        // A server started again on its port binds at once, beside the
        // connections of the one before that the kernel still keeps.
        s = brm::socket_t(brm::address_t(text(std::to_string(m_port)), text("127.0.0.1"), m_port, brm::as_ipv4,
                                         brm::address_t::af_reuseaddr),
                          brm::st_stream, 16);
        phrase = m_state->phrase;
        return true;
    }

    bool createserver(brm::serverinfo_t& info, brm::server_p& s) override
    {
        s = rdbsvr_t::make(info, m_state);
        return s.isnotnil();
    }

    void setport(xword_t port) { m_port = port; }
    // The port of the open socket; empty without one.
    std::string port()
    {
        // Asks the socket and not m_port, which is still 0 when the system chose the port.
        brm::string_t p;
        if (getsockref().isnil() || !getsockref()->getaddress().retrieve(brm::ai_port, p))
            return std::string();
        return brm::plain(p);
    }

private:
    // Static because it is called for the base class's constructor argument, before this object's
    // own members exist.
    static brm::serviceinfo_t info()
    {
        brm::serviceinfo_t i;
        i.peermode = brm::pm_none;
        return i;
    }

    rdbstate_s* m_state;
    xword_t m_port = 0;
};

// Only prepares the state and the service; the configuration is read and the port opened in start.
rdbserver_t::rdbserver_t(const std::string& folder) : m_state(std::make_unique<rdbstate_s>())
{
    registerrdbsvr();
    m_state->folder = folder;
    m_service = std::make_unique<svc_t>(m_state.get());
}

rdbserver_t::~rdbserver_t() { stop(); }

bool rdbserver_t::start()
{
    bool ok = false;
    onframework([&] {
        xword_t wanted = 0;
        // A configuration that does not load leaves the service unstarted and ok false.
        if (!loadstate(*m_state, wanted))
            return;
        m_service->setport(wanted);
        {
            std::lock_guard<std::mutex> hold(m_state->lock);
            // Cleared before the service starts; left set by an earlier stop, it would end late
            // and hold faults at once.
            m_state->halted = false;
        }
        ok = m_service->control(brm::ctl_start, false) && !port().empty();
    });
    return ok;
}

// The order matters: halted is set and announced first, so that calls waiting in a late or hold
// fault wake up and join can finish. The engine is shut down last, when no server thread can still
// be using it.
void rdbserver_t::stop()
{
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->halted = true;
    }
    m_state->changed.notify_all();
    onframework([&] {
        // Skipped when the service is not running, so the destructor may call stop after a test
        // already has.
        if (m_service->ishot()) {
            m_service->control(brm::ctl_stop, false);
            m_service->join();
        }
        m_state->engine.shutdown();
    });
}

std::string rdbserver_t::port() { return m_service->port(); }

xword_t rdbserver_t::packetsbegun() { return m_service->getpacketsbegun(); }

std::vector<rdbcall_t> rdbserver_t::calls()
{
    std::lock_guard<std::mutex> hold(m_state->lock);
    // Copied under the lock, so the test can look through the list while servers go on adding to
    // it.
    std::vector<rdbcall_t> out = m_state->calls;
    for (rdbcall_t& c : out)
        c.argument.detach();
    return out;
}

void rdbserver_t::clearcalls()
{
    std::lock_guard<std::mutex> hold(m_state->lock);
    m_state->calls.clear();
}

// n is the length of the whole list since the last clearcalls, not a number of new calls; if it is
// already reached, this returns true at once. False means the time ran out.
bool rdbserver_t::awaitcalls(size_t n, int ms)
{
    std::unique_lock<std::mutex> hold(m_state->lock);
    return m_state->changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_state->calls.size() >= n; });
}

void rdbserver_t::setfault(const rdbfault_t& fault)
{
    std::lock_guard<std::mutex> hold(m_state->lock);
    // Replaces a fault still pending, along with its remaining count.
    m_state->fault = fault;
}

bool rdbserver_t::awaitheld(int ms)
{
    std::unique_lock<std::mutex> hold(m_state->lock);
    return m_state->changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_state->holding; });
}

void rdbserver_t::release()
{
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        // Stays set until a held call consumes it, so a release given early lets the next hold
        // pass at once.
        m_state->released = true;
    }
    m_state->changed.notify_all();
}

} // namespace dirdb::rdbtest
