// netweb: the HTTP servlet, its response writers, and the HTTP service that
// makes one servlet per peer.
#include "brumel/web/netweb.h"

#include "brumel/containers/adttpl.h"
#include "brumel/platform/osmem.h"
#include "brumel/sync/adtskt.h"
#include "brumel/web/netcgi.h"
#include "brumel/web/netweb.int.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

namespace brm {

using web::hangup;
using web::inms;
using web::lowbytes;
using web::nowms;
using web::readable;

// ---------------------------------------------------------------- websvr_t

const websvr_t& websvr_t::sample()
{
    static const websvr_t s;
    return s;
}

websvr_t::websvr_t(const websvr_t& other)
    : servlet_t(other), m_waitlimit(other.m_waitlimit), m_webflags(other.m_webflags)
{
}

websvr_t& websvr_t::operator=(const websvr_t& other)
{
    if (this != &other) {
        servlet_t::operator=(other);
        m_waitlimit = other.m_waitlimit;
        m_webflags.exchange(other.m_webflags.echo());
    }
    return *this;
}

void websvr_t::setflags(xword_t mask, bool on)
{
    for (;;) {
        const xword_t was = m_webflags.echo();
        if (m_webflags.test(was, on ? (was | mask) : (was & ~mask)) == was)
            return;
    }
}

void websvr_t::setflagsonoff(xword_t on, xword_t off)
{
    for (;;) {
        const xword_t was = m_webflags.echo();
        if (m_webflags.test(was, (was | on) & ~off) == was)
            return;
    }
}

server_p websvr_t::createinstance(const serverinfo_t& info) { return server_p(websvr_t(info), true); }

namespace {

// The queue's room, in wait limits: turning the connections over never
// finds it full.
constexpr xword_t queueroom = 2;
// A full queue's room for the connections that come before a pass makes
// room, in queue limits.
constexpr xword_t overroom = 2;

// The most bytes of a request turned away that are dropped before its
// close; past them the close waits on the peer.
constexpr ucard_t dropbytes = ucard_t(1) << 20;

// Bytes let go at once past which the heap is trimmed.
constexpr ucard_t trimbytes = ucard_t(1) << 20;

// The budget of every servlet's requests in progress, and what they hold.
std::atomic<ucard_t> heldbudget{websvr_t::stdheldbudget};
std::atomic<ucard_t> heldnow{0};

} // namespace

void websvr_t::setheldbudget(ucard_t bytes) { heldbudget.store(bytes); }

ucard_t websvr_t::getheldbudget() { return heldbudget.load(); }

ucard_t websvr_t::getheldbytes() { return heldnow.load(); }

bool websvr_t::hold(carry_s& c, ucard_t now)
{
    if (now <= c.held) {
        heldnow.fetch_sub(c.held - now);
        c.held = now;
        return true;
    }
    const ucard_t more = now - c.held;
    ucard_t was = heldnow.load();
    do {
        if (was + more > heldbudget.load())
            return false;
    } while (!heldnow.compare_exchange_weak(was, was + more));
    c.held = now;
    return true;
}

void websvr_t::letgo(carry_s& c)
{
    heldnow.fetch_sub(c.held);
    c.held = 0;
    // The room too, not only the bytes.
    std::string().swap(c.bytes);
    if (c.spool) {
        c.spool->close();
        c.spool.reset();
    }
    c.spooled = c.total = 0;
    c.began = c.lastbyte = c.headend = 0;
    c.continued = false;
    c.failed = we_ok;
}

bool websvr_t::spoolin(carry_s& c, size_t total)
{
    if (!c.spool) {
        auto file = std::make_shared<stream_t>(xword_t(0x1000));
        if (!file->openscratch() || !file->setcapacity(0, false) || !file->emptyfinger())
            return false;
        c.spool = std::move(file);
        c.total = total;
    }
    // Bytes past the request's end stay for the next one.
    const size_t n = std::min<size_t>(c.bytes.size(), size_t(c.total - c.spooled));
    if (n == 0)
        return true;
    ucard_t wrote = n;
    // Written through: what the request holds is in its file as it comes,
    // none of it left in the file's window.
    if (!c.spool->writeblk(buffer_t(c.bytes.data(), xword_t(n)), wrote) || wrote != n || !c.spool->flush(false))
        return false;
    c.spooled += n;
    c.bytes.erase(0, n);
    if (c.bytes.empty())
        std::string().swap(c.bytes);
    return true;
}

bool websvr_t::spoollarge(carry_s& c, const webbounds_t& bounds, xword_t limit)
{
    if (c.spool || c.bytes.empty())
        return true;
    size_t total = 0;
    bool expect = false;
    weberr_t code = we_ok;
    if (web::scanrequest(c.bytes, bounds, limit, total, expect, code) != web::scan_e::partial || total <= inlinebody)
        return true;
    return spoolin(c, total);
}

webmsg_t::now_e websvr_t::takewaiting(carry_s& c, stream_t& s)
{
    if (c.failed != we_ok || (c.spool && c.spooled >= c.total))
        return webmsg_t::now_e::none;
    // A file takes no more than its request.
    const ucard_t most = c.spool ? c.total - c.spooled : webmsg_t::takeblock;
    const webmsg_t::now_e now = webmsg_t::takenow(s, c.bytes, most);
    if (now != webmsg_t::now_e::some)
        return now;
    c.lastbyte = nowms();
    if (c.began == 0)
        c.began = c.lastbyte;
    if (c.spool && !spoolin(c, size_t(c.total)))
        c.failed = we_internal;
    else if (!hold(c, c.bytes.size() + c.spooled))
        c.failed = weberr_t(503);
    return now;
}

websvr_t::~websvr_t() noexcept(false)
{
    for (carry_s& c : m_carries)
        letgo(c);
}

void websvr_t::servertini()
{
    servlet_t::servertini();
    bool held = false;
    for (carry_s& c : m_carries) {
        held = held || c.held != 0;
        letgo(c);
    }
    std::vector<carry_s>().swap(m_carries);
    m_message.reset();
    // What the requests held returns to the system, not only to the heap.
    if (held)
        os_trimheap();
}

void websvr_t::answerbare(stream_t& s, weberr_t code)
{
    const std::string line = "HTTP/1.1 " + std::to_string(webmsg_t::geterrcode(code)) + " " +
                             lowbytes(webmsg_t::geterrtext(code)) + "\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
    ucard_t n = line.size();
    if (s.isopened() && s.writeblk(buffer_t(line.data(), xword_t(n)), n) && s.flush(false))
        dropwaiting(s);
    s.close();
}

void websvr_t::dropwaiting(stream_t& s)
{
    // What the peer sent of its request is dropped now rather than by a
    // close that waits on the peer: one holding its connection open would
    // hold the servlet's thread that long. Bytes that come after still make
    // the close wait for them.
    std::string dropped;
    ucard_t left = dropbytes;
    while (left > 0 && webmsg_t::takenow(s, dropped, std::min<ucard_t>(left, webmsg_t::takeblock)) ==
                           webmsg_t::now_e::some) {
        left -= std::min<ucard_t>(left, dropped.size());
        dropped.clear();
    }
    if (left > 0)
        markreadwhole(s);
}

void websvr_t::setwaitlimit(xword_t limit)
{
    m_waitlimit = limit;
    setqueuelimit(limit == 0 ? 0xFFFFFFFFu : limit * queueroom);
}

bool websvr_t::enqueueover(const stream_p& s) { return enqueuewithin(s, overroom); }

websvr_t::carry_s& websvr_t::carryof(const terminal_p& term)
{
    const terminal_t* t = term.getobjhdl(true);
    for (carry_s& c : m_carries)
        if (c.term.getobjhdl(true) == t)
            return c;
    carry_s& c = m_carries.emplace_back();
    c.term = term;
    c.since = nowms();
    return c;
}

namespace {

// Closes a connection whose peer ended it with nothing unasked: nothing
// more comes on it, so its close need not wait on the peer.
void closeended(stream_t& s)
{
    markreadwhole(s);
    s.close();
}

// The terminal a queued connection is known by; null for none.
const terminal_t* termof(const stream_p& s) { return s.isnil() ? nullptr : s->getterminal().getobjhdl(true); }

} // namespace

bool websvr_t::pullclient()
{
    std::vector<stream_p> queued = getqueue();
    const terminal_t* current = termof(getstrmhdl());
    // A connection that left (closed, or handed to whoever answers it)
    // takes what was gathered on it along.
    ucard_t freed = 0;
    std::erase_if(m_carries, [&](carry_s& c) {
        const terminal_t* t = c.term.getobjhdl(true);
        const bool gone = t != current && std::none_of(queued.begin(), queued.end(),
                                                       [&](const stream_p& q) { return termof(q) == t; });
        if (gone) {
            freed += c.held;
            letgo(c);
        }
        return gone;
    });
    // Much let go at once goes back to the system, not only to the heap.
    if (freed >= trimbytes)
        os_trimheap();
    // The limit counts the connections waiting beside the one served: while
    // none is being served, one of those queued is the next served. The
    // current one counts only while still connected: one answered and
    // closed goes with this pull, it is not requeued.
    const bool live = current && isconnected();
    const auto overlimit = [&] {
        const bool serving = live && std::none_of(queued.begin(), queued.end(),
                                                   [&](const stream_p& q) { return termof(q) == current; });
        const size_t room = m_waitlimit + (serving ? 0 : 1);
        return m_waitlimit != 0 && queued.size() > room ? queued.size() - room : 0;
    };
    size_t over = overlimit();
    // A client that closed a connection before asking anything on it (a
    // browser giving up a load) waits for no answer: it is closed here
    // rather than counted, or a busy browser's next page is turned away.
    if (over > 0)
        std::erase_if(queued, [&](const stream_p& q) {
            const terminal_t* t = termof(q);
            if (!t || t == current || !q->isopened())
                return false;
            // Bytes gathered already make a request in progress.
            if (std::any_of(m_carries.begin(), m_carries.end(),
                            [&](const carry_s& c) { return c.term.getobjhdl(true) == t && (!c.bytes.empty() || c.spool); }))
                return false;
            // The peek that finds the peer's end with nothing before it;
            // a stream that cannot tell stays.
            bool on = false;
            try {
                if (!const_cast<stream_p&>(q).getobjref().ioctlget(os_optconnected, on) || on)
                    return false;
            } catch (...) {
                return false;
            }
            stream_p taken;
            if (!takeout(q, taken))
                return false;
            closeended(taken.getobjref());
            return true;
        });
    over = overlimit();
    if (over > 0)
        makeroom(queued, over);
    // Only those counted above: one that came since is counted next pass.
    for (const stream_p& q : queued)
        if (q.isnotnil() && q->isopened())
            carryof(q->getterminal());
    return servlet_t::pullclient();
}

void websvr_t::makeroom(std::vector<stream_p>& queued, size_t over)
{
    const stream_p current = getstrmhdl();
    const webbounds_t bounds = m_message ? m_message->getbounds() : webbounds_t();
    const xword_t limit = m_message ? m_message->getlimit() : 0;
    // Whether a connection holds the whole of a request, or one already
    // refused: that one is served next, never turned away.
    const auto whole = [&](const carry_s& c) {
        if (c.failed != we_ok)
            return true;
        if (c.spool)
            return c.spooled >= c.total;
        size_t total = 0;
        bool expect = false;
        weberr_t code = we_ok;
        return !c.bytes.empty() && web::scanrequest(c.bytes, bounds, limit, total, expect, code) != web::scan_e::partial;
    };
    const auto peerof = [](stream_t& s) {
        const auto* sock = dynamic_cast<const asockterm_t*>(s.getterminal().getobjhdl(true));
        return sock ? sock->getpeer() : address_t();
    };
    // Every queued connection is counted, in the queue's order, with what
    // waits on it now: one that just came, holding a whole request (the
    // browser's next page), keeps its place, and so does an upload whose
    // bytes keep coming, in memory or in its scratch file. Unread bytes in
    // memory stop at the inline size, as a pass would put the rest in a file.
    const auto count = [&](stream_t& s) {
        carry_s& c = carryof(s.getterminal());
        if (!spoollarge(c, bounds, limit))
            c.failed = we_internal;
        if (c.spool || c.bytes.size() < inlinebody)
            takewaiting(c, s);
    };
    for (const stream_p& q : queued) {
        if (q.isnil() || !q->isopened() || termof(q) == termof(current))
            continue;
        count(const_cast<stream_p&>(q).getobjref());
    }
    // So is the one served now: an upload whose last bytes came since its
    // pass is still arriving, not silent since the bytes before them.
    if (current.isnotnil()) {
        stream_t* s = nullptr;
        if (lockstream(s) && s->isopened())
            count(*s);
        unlockstream();
    }
    // What was read so no longer shows on the connection: a whole request
    // goes to the front, to be served next.
    for (const stream_p& q : queued)
        if (q.isnotnil() && q->isopened() && termof(q) != termof(current) && whole(carryof(q->getterminal())))
            promote(q);
    // The connections without a whole request, the one silent longest first:
    // its last byte, or for one that sent none since it was taken or its
    // last request ended, that moment. Bytes just read may have waited a
    // while, so only one silent for the quiet time is let go as silent
    // (408). Past those, the newcomers are turned away (503): one whose
    // request keeps coming (its bytes came in more than one read, the last
    // within the quiet time: an upload) never is, however long ago it began.
    const ucard_t now = nowms();
    const auto silentsince = [](const carry_s& c) { return std::max(c.since, c.lastbyte); };
    const auto silent = [&](const carry_s& c) { return now >= silentsince(c) + quietms; };
    const auto coming = [&](const carry_s& c) { return c.began != 0 && c.lastbyte > c.began && !silent(c); };
    std::vector<size_t> order;
    for (size_t i = 0; i < m_carries.size(); ++i)
        if (!whole(m_carries[i]) && !coming(m_carries[i]))
            order.push_back(i);
    // Of two alike, the one counted first.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const ucard_t sa = silentsince(m_carries[a]), sb = silentsince(m_carries[b]);
        return sa != sb ? sa < sb : a < b;
    });
    std::vector<const terminal_t*> gone;
    for (const size_t i : order) {
        if (over == 0)
            break;
        carry_s& c = m_carries[i];
        const terminal_t* t = c.term.getobjhdl(true);
        const weberr_t code = silent(c) ? we_timeout : weberr_t(503);
        address_t peer;
        if (t == termof(current)) {
            stream_t* s = nullptr;
            if (lockstream(s) && s->isopened()) {
                peer = peerof(*s);
                answerbare(*s, code);
            }
            unlockstream();
        } else {
            const auto q = std::find_if(queued.begin(), queued.end(), [&](const stream_p& each) { return termof(each) == t; });
            if (q == queued.end())
                continue;
            stream_p taken;
            if (!takeout(*q, taken))
                continue;
            peer = peerof(taken.getobjref());
            answerbare(taken.getobjref(), code);
            queued.erase(q);
        }
        letgo(c);
        gone.push_back(t);
        trackturned(peer);
        --over;
    }
    std::erase_if(m_carries, [&](const carry_s& c) {
        return std::find(gone.begin(), gone.end(), c.term.getobjhdl(true)) != gone.end();
    });
    // None left to make room: the newest connections, never served, are
    // answered at once rather than dropped unanswered.
    const auto known = [&](const terminal_t* t) {
        return std::any_of(m_carries.begin(), m_carries.end(),
                           [&](const carry_s& c) { return c.term.getobjhdl(true) == t; });
    };
    for (auto q = queued.rbegin(); over > 0 && q != queued.rend();) {
        if (known(termof(*q))) {
            ++q;
            continue;
        }
        stream_p taken;
        if (!takeout(*q, taken))
            break;
        const address_t peer = peerof(taken.getobjref());
        answerbare(taken.getobjref(), weberr_t(503));
        trackturned(peer);
        q = decltype(q)(queued.erase(std::next(q).base()));
        --over;
    }
}

bool websvr_t::takeout(const stream_p& q, stream_p& taken)
{
    promote(q);
    if (!dequeue(true, taken))
        return false;
    if (termof(taken) == termof(q))
        return true;
    requeue(taken);
    return false;
}

bool websvr_t::pullrequest()
{
    // One message serves pass after pass, with its window and its temporary
    // file (unless dispatch handed the message on, the file with it): a pass
    // makes no message, and one that finds nothing touches none. Each parse
    // starts the message afresh.
    if (!m_message)
        m_message = std::make_unique<webmsg_t>();
    const bool response = input(*m_message);
    sendheld();
    return response;
}

bool websvr_t::serveridle()
{
    // Until every queued connection has had a pass that found nothing, the
    // next one may hold a request: go on without waiting (after a pass that
    // found a request, without even counting the queue).
    if (m_idle == 0 || m_idle <= countqueue())
        return true;
    if (isconnected())
        pollclients(readable | hangup, getidlewait());
    else
        awaitclient(getidlewait());
    return true;
}

bool websvr_t::input(webmsg_t& m)
{
    if (!servlet_t::lockmutex())
        return false;
    gather_e got = gather_e::idle;
    bool parsed = false;
    weberr_t refused = we_ok;
    try {
        stream_t* s = getstrmptr();
        if (s && s->isopened())
            got = gather(*s, m, parsed, refused);
    } catch (...) {
        servlet_t::unlockmutex();
        throw;
    }
    servlet_t::unlockmutex();
    m_idle = got == gather_e::idle ? m_idle + 1 : 0;
    if (got == gather_e::unasked)
        endunasked();
    if (got != gather_e::done)
        return false;
    if (refused != we_ok || !parsed) {
        const bool asked = refused != we_ok || m.getfault() != wf_nodata;
        if (refused != we_ok)
            refuse(refused);
        else
            refuse(m);
        if (asked)
            trackbadmsg(m);
        return false;
    }
    setdateline(true, false);
    if (m.isresponse())
        return true;
    if (!dispatch(m))
        trackbadisp(m);
    return false;
}

websvr_t::gather_e websvr_t::gather(stream_t& s, webmsg_t& m, bool& parsed, weberr_t& refused)
{
    carry_s& c = carryof(s.getterminal());
    const webbounds_t& bounds = m.getbounds();
    bool came = false;
    bool ended = false;
    // Every byte of the request (or all the peer sent) is gathered.
    bool inhand = false;
    size_t total = 0;
    // A request answered before it is read: what it gathered goes.
    const auto turn = [&](weberr_t code) {
        refused = code;
        letgo(c);
        c.since = nowms();
        return gather_e::done;
    };
    // Refused while it waited: answered now.
    if (c.failed != we_ok)
        return turn(c.failed);
    for (;;) {
        bool expect = false;
        weberr_t code = we_ok;
        web::scan_e seen = web::scan_e::partial;
        if (c.spool) {
            total = size_t(c.total);
            seen = c.spooled >= c.total ? web::scan_e::whole : web::scan_e::partial;
        } else if (!c.bytes.empty())
            seen = web::scanrequest(c.bytes, bounds, m.getlimit(), total, expect, code);
        // Refused as far as it came: answered now, never read further.
        if (seen == web::scan_e::refused)
            return turn(code);
        if (total != 0 && c.headend == 0)
            c.headend = nowms();
        // A large request goes on in its own file, not in memory.
        if (seen == web::scan_e::partial && total > inlinebody && !c.spool && !spoolin(c, total))
            return turn(we_internal);
        if (seen != web::scan_e::partial || ended) {
            inhand = true;
            break;
        }
        // The client that waits for leave before its body gets it once.
        if (expect && !c.continued) {
            const std::string interim = "HTTP/1.1 100 " + lowbytes(webmsg_t::geterrtext(we_continue)) + "\r\n\r\n";
            ucard_t n = interim.size();
            if (!s.writeblk(buffer_t(interim.data(), xword_t(n)), n) || !s.flush(false))
                ended = true;
            c.continued = true;
        }
        const webmsg_t::now_e now = takewaiting(c, s);
        if (c.failed != we_ok)
            return turn(c.failed);
        if (now == webmsg_t::now_e::some) {
            came = true;
            continue;
        }
        if (now == webmsg_t::now_e::ended) {
            ended = true;
            continue;
        }
        // A stream without the read that does not wait is read by the
        // parse, as it always was.
        if (now == webmsg_t::now_e::unknown) {
            if (c.bytes.empty() && !c.spool &&
                (s.poll(readable | hangup, period_t(0, iv_millisecond)) & (readable | hangup)) == 0)
                return gather_e::idle;
            break;
        }
        // Each deadline counts per connection: the header block from its
        // first byte, the body from its last, and the whole body from the
        // end of the header block, so that a body that trickles ends too.
        const ucard_t at = nowms();
        if (c.began != 0 && (total == 0 ? at >= c.began + bounds.hdrms
                                        : at >= c.lastbyte + bounds.stallms ||
                                              (c.headend != 0 && at >= c.headend + bounds.bodyms)))
            return turn(we_timeout);
        return came ? gather_e::busy : gather_e::idle;
    }
    // A client that connects and leaves without asking is common (one
    // that opens a connection ahead of need): it needs no message.
    if (ended && c.bytes.empty() && !c.spool)
        return gather_e::unasked;
    if (c.spool) {
        // Cut before its end, it is no request.
        if (c.spooled < c.total)
            return turn(we_badrequest);
        // The file it waited in becomes its message's own: written once.
        std::shared_ptr<stream_t> file = std::move(c.spool);
        c.spooled = c.total = 0;
        parsed = m.parseheld(*file);
        if (file->isopened())
            file->close();
    } else {
        // Whole here, a small request stays in memory; one read by the parse
        // itself (a stream without the read that does not wait) is kept in a
        // file, as it always was.
        m.setinmemory(inhand);
        m.takecarry(c.bytes, c.term);
        c.bytes.clear();
        parsed = m.parse(s);
        terminal_p left;
        m.givecarry(c.bytes, left);
    }
    if (c.bytes.empty())
        std::string().swap(c.bytes);
    hold(c, c.bytes.size());
    c.began = c.lastbyte = c.bytes.empty() ? 0 : nowms();
    c.headend = 0;
    c.continued = false;
    c.since = nowms();
    return gather_e::done;
}

void websvr_t::refuse(const webmsg_t& m)
{
    if (m.getfault() == wf_nodata) {
        endunasked();
        return;
    }
    refuse(m.getfaultcode());
}

void websvr_t::endunasked()
{
    // Its close need not wait on the peer.
    stream_t* s = nullptr;
    if (lockstream(s))
        markreadwhole(*s);
    unlockstream();
    closestream();
}

void websvr_t::refuse(weberr_t code)
{
    if (sendstatus(code, string_t()) && sendheaderend()) {
        stream_t* s = nullptr;
        if (lockstream(s) && s->isopened())
            dropwaiting(*s);
        unlockstream();
    }
    closestream();
}

bool websvr_t::dispatch(webmsg_t&)
{
    sendnocontent();
    setdone(true);
    return true;
}

bool websvr_t::output(webmsg_t& m) { return m.flush(false) && dumpfrom(m, 0) != 0; }

bool websvr_t::sendrecv(bool, webmsg_t& request, webmsg_t& response)
{
    if (request.isresponse() || !output(request))
        return false;
    const ucard_t deadline = nowms() + inms(getrtimeo());
    for (;;) {
        if (input(response))
            return true;
        if (!isconnected())
            return false;
        const ucard_t now = nowms();
        if (now >= deadline)
            return false;
        pollstream(readable | hangup, period_t(double(deadline - now), iv_millisecond));
    }
}

bool websvr_t::writetext(const string_t& text)
{
    if (text.getlength() == 0)
        return true;
    const std::string bytes = lowbytes(text);
    ucard_t n = bytes.size();
    return writebuf(buffer_t(bytes.data(), xword_t(bytes.size())), n) && n == bytes.size();
}

bool websvr_t::holdtext(const string_t& text) { return holdbytes(lowbytes(text)); }

bool websvr_t::sendstatus(weberr_t code, const string_t& version)
{
    const string_t reason = webmsg_t::geterrtext(code);
    if (cgitext_t::haslinebreak(version))
        return false;
    const string_t& blank = httptokens(1);
    const std::string number = std::to_string(webmsg_t::geterrcode(code));
    return holdtext((version.isempty() ? httptokens(8) : version) + blank +
                     string_t(strhdl_t(number.data(), 1, xword_t(number.size()))) + blank + reason + httptokens(4));
}

bool websvr_t::sendheader(webhdr_t id, const string_t& value)
{
    string_t line;
    return web::headerline(id, value, line) && holdtext(line);
}

bool websvr_t::sendheaderend() { return holdtext(httptokens(4)) && sendheld(); }

bool websvr_t::sendnocontent() { return sendstatus(weberr_t(204), string_t()) && sendheaderend(); }

bool websvr_t::sendredirect(const string_t& location)
{
    if (cgitext_t::haslinebreak(location))
        return false;
    return sendstatus(weberr_t(302), string_t()) && sendheader(wh_location, location) && sendheaderend();
}

bool websvr_t::sendnocacheheaders()
{
    return sendstatus(we_ok, string_t()) && sendheader(wh_expires, httptokens(7)) &&
           sendheader(wh_pragma, httptokens(6)) && sendheader(wh_cache_control, httptokens(6));
}

// ---------------------------------------------------------------- websvc_t

const websvc_t& websvc_t::sample()
{
    static const websvc_t s;
    return s;
}

websvc_t::websvc_t(typeid_t servlettype, const serviceinfo_t& info)
    : service_t(info), m_servlettype(servlettype),
      m_listen(info.socket.getaddress(), info.socket.getsocktype(), info.socket.getbacklog())
{
}

bool websvc_t::renewsocket(socket_t& s, string_t& phrase)
{
    s = loopbackunlessnamed(m_listen);
    phrase = getphrase();
    return true;
}

void websvc_t::turnaway(stream_t& s, const address_t&) { websvr_t::answerbare(s, weberr_t(503)); }

bool websvc_t::createserver(serverinfo_t& info, server_p& s)
{
    const ref_t made = curator_t::lookup(m_servlettype).makeinstance(true);
    websvr_p maker = websvr_p::downcast(made, true);
    if (maker.isnil())
        return false;
    s = maker.getobjref().createinstance(info);
    return s.isnotnil();
}

} // namespace brm
