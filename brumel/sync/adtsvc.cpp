// adtsvc: listening services, servers and servlets.
#include "brumel/sync/adtsvc.h"

#include "brumel/core/adtuni.h"
#include "brumel/platform/ossock.h"
#include "brumel/sync/adtdln.int.h"

#include <algorithm>

namespace brm {

namespace {

// A private copy of a text that leaves one thread for another.
string_t privy(const string_t& s)
{
    string_t copy(s);
    copy.divorce();
    return copy;
}

// How long the service's idle step waits for a pending connection: the
// loop sees a stop at least this often.
const period_t idlewait(100, iv_millisecond);

} // namespace

// ---------------------------------------------------------------- server_t

const server_t& server_t::sample()
{
    // Built at the first call; the language has it made once even when several threads call
    // together.
    static const server_t s;
    return s;
}

server_t::server_t() : pump_t(0, 0, false)
{
    // All three dates start at now, so isquiescent measures the quiet from the making of the
    // server and not from an unset date.
    m_s->dateline.setdates(date_t::getnow(true), date_t::getnow(true), date_t::getnow(true));
}

server_t::server_t(const serverinfo_t& info)
    : pump_t(info.stacksize, info.threadno, false)
{
    m_s->peerid = privy(info.peerid);
    m_s->peer = info.peer;
    const date_t now = date_t::getnow(true);
    m_s->dateline.setdates(now, now, now);
    // A connection given here goes through the queue like later ones, though a servlet also holds
    // it as its current stream from the start; setstream allows for that double hold.
    if (info.stream.isnotnil())
        enqueue(info.stream);
}

// A copy takes the queued connections (the handles, not the streams), the
// peer, the key and the time-outs; its locks and its thread are its own.
server_t::server_t(const server_t& other) : pump_t(other)
{
    *this = other;
}

server_t& server_t::operator=(const server_t& other)
{
    if (this == &other)
        return *this;
    pump_t::operator=(other);
    // Taking the source's queue lock changes its state, hence the cast away from const.
    server_t& src = const_cast<server_t&>(other);
    src.m_s->qlock.awaitlock();
    m_s->clients = src.m_s->clients;
    m_s->qlimit = src.m_s->qlimit;
    m_s->qcancelled = src.m_s->qcancelled;
    src.m_s->qlock.unlock();
    // Connections copied in raised no event on this object; without this a wait in awaitclient
    // would sit beside a queue that is not empty.
    if (!m_s->clients.empty())
        m_s->hasdata.settrue();
    m_s->cipher = other.m_s->cipher;
    m_flags.exchange(other.m_flags.echo());
    m_s->peerid = privy(other.m_s->peerid);
    m_s->peer = other.m_s->peer;
    m_s->rtimeo = other.m_s->rtimeo;
    m_s->itimeo = other.m_s->itimeo;
    m_s->dateline = other.m_s->dateline;
    return *this;
}

// A thread that still runs uses this object's queue and locks, so its end is awaited here. With
// noexcept(false) an exception from join reaches the caller instead of terminating the program.
server_t::~server_t() noexcept(false)
{
    if (ishot())
        join();
}

bool server_t::enqueue(const stream_p& s) { return queue(s, true); }

// True means the stream is now queued. False means it was not taken (no lock, queue closed or
// queue full) and the caller must still deal with it. The limit is scaled by times: with a limit
// of 5 and times 2 a tenth connection gets in and an eleventh does not; unbounded skips the limit
// but not the closed test.
bool server_t::queue(const stream_p& s, bool wake, xword_t times)
{
    if (!m_s->qlock.awaitlock())
        return false;
    const bool room = !m_s->qcancelled &&
                      (times == unbounded || ucard_t(m_s->clients.size()) < ucard_t(m_s->qlimit) * times);
    if (room) {
        m_s->clients.push_back(s);
        // Set under the same lock under which dequeue clears it. Outside the lock, a set could
        // fall between dequeue's empty test and its clear, and the new connection would lie
        // unnoticed.
        m_s->hasdata.settrue();
    }
    m_s->qlock.unlock();
    // The event does not reach a thread that waits in a socket poll, so that one is woken through
    // the waker, after the lock is free again for it to take.
    if (room && wake)
        os_wake(m_s->waker);
    return room;
}

// Closes the queue to new connections but leaves in it those already there; takeleftovers fetches
// them later. The event is cancelled as well, for a thread that may be waiting on it.
bool server_t::cancelqueue()
{
    if (m_s->qlock.awaitlock()) {
        m_s->qcancelled = true;
        m_s->qlock.unlock();
    }
    m_s->hasdata.cancel();
    return true;
}

// A lower limit drops nothing already queued; it only counts when the next connection is offered.
void server_t::setqueuelimit(xword_t limit)
{
    if (m_s->qlock.awaitlock()) {
        m_s->qlimit = limit;
        m_s->qlock.unlock();
    }
}

// A snapshot that may be out of date once the lock is released; 0 also stands for a lock that was
// not had.
xword_t server_t::countqueue()
{
    if (!m_s->qlock.awaitlock())
        return 0;
    const xword_t n = xword_t(m_s->clients.size());
    m_s->qlock.unlock();
    return n;
}

// The empty test and the closing happen under one hold of the lock, so no connection can be queued
// between them and be stranded. False means one came in time and the server must go on. The hook
// onretired runs outside the lock.
bool server_t::retire()
{
    if (!m_s->qlock.awaitlock())
        return false;
    const bool empty = m_s->clients.empty();
    if (empty)
        m_s->qcancelled = true;
    m_s->qlock.unlock();
    if (empty) {
        m_s->hasdata.cancel();
        onretired();
    }
    return empty;
}

// Tells a closed queue from a merely full one after enqueue has failed; it is also true after
// cancelqueue, not just after retire.
bool server_t::isretired()
{
    if (!m_s->qlock.awaitlock())
        return false;
    const bool closed = m_s->qcancelled;
    m_s->qlock.unlock();
    return closed;
}

// Moves the queued handles out and leaves the queue empty, so the caller becomes the one who must
// answer those connections.
void server_t::takeleftovers(std::vector<stream_p>& left)
{
    left.clear();
    if (!m_s->qlock.awaitlock())
        return;
    left.assign(m_s->clients.begin(), m_s->clients.end());
    m_s->clients.clear();
    m_s->qlock.unlock();
}

bool server_t::awaitclient(const period_t& p) { return m_s->hasdata.awaittrue(p); }

bool server_t::dequeue(bool nowait, stream_p& s)
{
    // The result of the wait is not needed: whether it ended by a client, a time-out or a cancel,
    // the queue itself is looked at under the lock below.
    if (!nowait)
        awaitclient(m_s->itimeo);
    if (!m_s->qlock.awaitlock())
        return false;
    const bool got = !m_s->clients.empty();
    if (got) {
        s = m_s->clients.front();
        m_s->clients.pop_front();
        // Cleared only when the last connection leaves, since the event stands for a queue that is
        // not empty. Once the queue is closed the event is left as cancelqueue put it.
        if (m_s->clients.empty() && !m_s->qcancelled)
            m_s->hasdata.setfalse();
    }
    m_s->qlock.unlock();
    return got;
}

std::vector<stream_p> server_t::getqueue()
{
    std::vector<stream_p> queued;
    getqueue(queued);
    return queued;
}

// Gives a snapshot of the handles and leaves the queue as it is, so a caller can wait on them
// without holding the queue lock.
void server_t::getqueue(std::vector<stream_p>& queued)
{
    queued.clear();
    if (!m_s->qlock.awaitlock())
        return;
    queued.assign(m_s->clients.begin(), m_s->clients.end());
    m_s->qlock.unlock();
}

// Finds the connection by the identity of its object and moves it to the front; one that has left
// the queue meanwhile changes nothing.
void server_t::promote(const stream_p& s)
{
    if (!m_s->qlock.awaitlock())
        return;
    std::deque<stream_p>& q = m_s->clients;
    for (auto c = q.begin(); c != q.end(); ++c)
        if (c->getobjhdl(true) == s.getobjhdl(true)) {
            // The handle is copied before erase destroys the element, and the loop must end after
            // the move because erase and push_front invalidate its iterators.
            stream_p front = *c;
            q.erase(c);
            q.push_front(front);
            break;
        }
    m_s->qlock.unlock();
}

string_t server_t::getphrase()
{
    if (!lockmutex())
        return string_t();
    // Copied while the mutex is held, as setphrase may replace the seed from another thread.
    const string_t phrase = privy(m_s->cipher.getseed());
    unlockmutex();
    return phrase;
}

void server_t::setphrase(const string_t& phrase)
{
    const string_t copy = privy(phrase);
    if (!lockmutex())
        return;
    m_s->cipher.setseed(copy);
    unlockmutex();
}

string_t server_t::getpeerid()
{
    if (!lockmutex())
        return string_t();
    const string_t id = privy(m_s->peerid);
    unlockmutex();
    return id;
}

dateline_t server_t::getdateline()
{
    if (!lockmutex())
        return dateline_t();
    const dateline_t d = m_s->dateline;
    unlockmutex();
    return d;
}

path_t server_t::getpeerad(xword_t mask)
{
    if (!lockmutex())
        return path_t();
    path_t p = m_s->peer.getpath(mask);
    unlockmutex();
    p.divorce();
    return p;
}

// A compare-and-swap loop: test stores the new word only if the flags still equal was, and returns
// what it found. If another thread changed them in between, the loop starts over from the new
// value, so no change of other bits is lost.
void server_t::setflags(xword_t mask, bool on)
{
    for (;;) {
        const xword_t was = m_flags.echo();
        if (m_flags.test(was, on ? (was | mask) : (was & ~mask)) == was)
            return;
    }
}

// Clears and sets in one exchange, so no thread sees a state between the two. A bit in both masks
// ends up set: flags 0110 with on 0001 and off 0011 become 0100 and then 0101.
void server_t::setflagsonoff(xword_t on, xword_t off)
{
    for (;;) {
        const xword_t was = m_flags.echo();
        if (m_flags.test(was, (was & ~off) | on) == was)
            return;
    }
}

// Takes no lock itself; traffic calls it with the mutex held, the one under which isquiescent
// reads the dates.
void server_t::setdateline(bool accessed, bool modified)
{
    const date_t now = date_t::getnow(true);
    if (accessed)
        m_s->dateline.setadate(now);
    if (modified)
        m_s->dateline.setmdate(now);
}

// Quiet is counted from the later of the last read and the last write. With a read at 12:00:00, a
// write at 12:00:05 and a period of 10 seconds it turns true at 12:00:15. A failed lock counts as
// not quiet.
bool server_t::isquiescent(const period_t& p)
{
    if (!lockmutex())
        return false;
    const date_t& a = m_s->dateline.getadate();
    // A copy and not a reference, because it is used after the mutex is released.
    const date_t latest = a.comparewith(m_s->dateline.getmdate()).lt() ? m_s->dateline.getmdate() : a;
    unlockmutex();
    return !date_t(latest, p).comparewith(date_t::getnow(true)).gt();
}

// cleanup runs on both ways out of the loop, and an exception is passed on after it. When
// serverinit returns false, neither loopend nor servertini is called, so a serverinit that fails
// must undo its own work.
void server_t::threadproc()
{
    if (!serverinit())
        return;
    try {
        while (loopstart())
            if (getdone() || !serveridle() || !pull())
                break;
    } catch (...) {
        cleanup();
        throw;
    }
    cleanup();
}

void server_t::cleanup()
{
    // Whatever ended the loop, nothing more is queued here: the service
    // gives the peer's next connection to a new server.
    cancelqueue();
    loopend();
    servertini();
}

bool server_t::pull()
{
    // Quiet that long, it ends whatever waits: what is left queued the
    // service answers.
    if (isquiescent(m_s->itimeo))
        return false;
    // Both calls are made on each pass and their results kept; joining the calls with || would
    // skip the request whenever a client was taken.
    const bool client = pullclient();
    const bool request = pullrequest();
    if (client || request)
        return true;
    return !endpull();
}

bool server_t::endpull()
{
    // A pass that ended the server (a peer's last request asked it to) ends
    // the loop now, not after a wait for a client that would not be served.
    if (getdone())
        return true;
    // With no current connection it waits up to itimeo for a queued one. If none comes the server
    // retires, unless retire finds one that arrived after the wait ended; then the loop goes on
    // and serves it.
    if (isconnected() || awaitclient(m_s->itimeo))
        return false;
    return retire();
}

bool server_t::pullclient() { BRM_RAISE(err::abstract); }

bool server_t::pullrequest() { BRM_RAISE(err::abstract); }

// ---------------------------------------------------------------- servlet_t

const servlet_t& servlet_t::sample()
{
    static const servlet_t s;
    return s;
}

// The stream is set here without setstream, so the read time-out has to be applied separately.
servlet_t::servlet_t(const serverinfo_t& info) : server_t(info), m_stream(info.stream) { applytimeout(); }

// Bytes gathered by holdbytes stay with the original, so they are not sent twice.
servlet_t::servlet_t(const servlet_t& other) : server_t(other), m_stream(other.m_stream) {}

servlet_t& servlet_t::operator=(const servlet_t& other)
{
    if (this != &other) {
        server_t::operator=(other);
        m_stream = other.m_stream;
    }
    return *this;
}

// Expects the mutex to be held. A stream whose device cannot answer, or raises, counts as not
// connected.
bool servlet_t::connected()
{
    if (m_stream.isnil())
        return false;
    try {
        bool on = false;
        return m_stream.getobjref().ioctlget(os_optconnected, on) && on;
    } catch (...) {
        return false;
    }
}

void servlet_t::applytimeout()
{
    if (m_stream.isnil() || !m_stream->isopened())
        return;
    // The time-out is packed into one word, whole seconds in the upper 32 bits and the remaining
    // microseconds in the lower. 2500 ms gives 2500000 us, so 2 above and 500000 below.
    const double us = getrtimeo().getvalueas(iv_millisecond) * 1000.0;
    const ucard_t whole = ucard_t(us / 1e6);
    const ucard_t word = whole << 32 | ucard_t(us - double(whole) * 1e6);
    try {
        m_stream.getobjref().ioctlset(11, word);
    } catch (...) {
        // A stream that takes no time-out reads as its device does.
    }
}

bool servlet_t::isconnected()
{
    if (!lockmutex())
        return false;
    const bool on = connected();
    unlockmutex();
    return on;
}

// Never waits: the waiting for a client is done in endpull, and a wait here would hold up the
// requests of the current connection.
bool servlet_t::pullclient()
{
    stream_p s;
    if (!dequeue(true, s))
        return false;
    setstream(s);
    return true;
}

bool servlet_t::setstream(const stream_p& s)
{
    if (!lockmutex())
        return false;
    // Held bytes belong to the connection served so far; left until after the change they would go
    // to the next peer.
    sendheldto(getstrmptr());
    // The one served goes back to the queue, unless it is the one set: a
    // servlet made with its first connection holds it current and queued
    // at once, and one connection queued twice is served twice as often
    // and counted twice against the wait limit.
    if (connected() && m_stream.getobjhdl(true) != s.getobjhdl(true)) {
        requeue(m_stream);
        m_stream = stream_p();
    }
    m_stream = s;
    applytimeout();
    unlockmutex();
    return true;
}

// On true the mutex stays locked, and the caller must call unlockstream when done; the pointer is
// good only until then. An exception is turned into false with the mutex released.
bool servlet_t::lockstream(stream_t*& s)
{
    if (!lockmutex())
        return false;
    try {
        s = getstrmptr();
    } catch (...) {
        s = nullptr;
        unlockmutex();
        return false;
    }
    return s != nullptr;
}

bool servlet_t::closestream()
{
    stream_t* s = nullptr;
    const bool got = lockstream(s);
    try {
        if (got) {
            // What is still held must go out before the close, as afterwards there is no stream to
            // carry it.
            sendheldto(s);
            s->close();
        }
    } catch (...) {
        unlockstream();
        throw;
    }
    unlockstream();
    return got;
}

// Hands the connection over to target and leaves this servlet without one. Held bytes are sent
// first, so they precede whatever the new holder writes. An exception is reported as false.
bool servlet_t::deferstream(stream_t& target)
{
    stream_t* s = nullptr;
    bool got = lockstream(s);
    try {
        if (got) {
            sendheldto(s);
            target = *s;
            if (!s->handsoff())
                target.handsoff();
            m_stream = stream_p();
        }
    } catch (...) {
        got = false;
    }
    unlockstream();
    return got;
}

// 0 can mean nothing ready, no stream, no lock or an exception; the caller cannot tell them apart.
// The mutex is held for the whole wait.
xword_t servlet_t::pollstream(xword_t mask, const period_t& p)
{
    if (!lockmutex())
        return 0;
    xword_t bits = 0;
    try {
        if (m_stream.isnotnil())
            bits = m_stream.getobjref().poll(mask, p);
    } catch (...) {
        bits = 0;
    }
    unlockmutex();
    return bits;
}

xword_t servlet_t::pollclients(xword_t mask, const period_t& p)
{
    if (!lockmutex())
        return 0;
    xword_t bits = 0;
    try {
        // The poll runs on a snapshot, so the service can go on queueing meanwhile. The buffers in
        // m_wait are reused from call to call and are guarded by the mutex held here.
        getqueue(m_wait.queued);
        bits = pollall(m_wait.queued, mask, p);
    } catch (...) {
        bits = 0;
    }
    // The wait holds no connection beyond itself.
    m_wait.queued.clear();
    unlockmutex();
    return bits;
}

// Waits on the current connection and the queued ones together and returns the union of the bits
// seen. It also moves the first queued connection with an event to the front, so that the next
// pullclient takes that one.
xword_t servlet_t::pollall(const std::vector<stream_p>& queued, xword_t mask, const period_t& p)
{
    // Entry 0 is the current connection, the rest the queue's in order.
    std::vector<os_pollset_s>& set = m_wait.set;
    set.resize(queued.size() + 1);
    // Gives a token only for an open stream on a socket; anything else gets null and is later
    // replaced by the empty token, which keeps entry i + 1 matched to queue place i.
    const auto tokenof = [](const stream_p& s) -> const token_t* {
        const terminal_t* t = s.isnil() || !s->isopened() ? nullptr : s->getterminal().getobjhdl(true);
        return t && os_issocket(t->gettok()) ? &t->gettok() : nullptr;
    };
    const token_t none;
    const token_t* current = tokenof(m_stream);
    // An open stream that is not a socket cannot join a socket poll, so it is polled alone and the
    // queue is not watched in that call.
    if (!current && m_stream.isnotnil() && m_stream->isopened())
        return m_stream.getobjref().poll(mask, p);
    set[0] = os_pollset_s{current ? current : &none, mask, 0};
    bool any = current != nullptr;
    for (size_t i = 0; i < queued.size(); ++i) {
        const token_t* t = tokenof(queued[i]);
        set[i + 1] = os_pollset_s{t ? t : &none, mask, 0};
        any = any || t;
    }
    // Nothing to wait on answers at once, as pollstream does without a stream.
    if (!any)
        return 0;
    const double ms = p.getvalueas(iv_millisecond);
    // A negative period becomes 0, and a very long one is capped at 4e9 ms, which still fits a
    // 32-bit word. The waker lets a connection queued during the wait end it early.
    os_pollsocks(set.data(), xword_t(set.size()), ms <= 0 ? 0 : xword_t(std::min(ms, 4e9)), &getwaker(),
                 &m_wait.fds);
    xword_t bits = set[0].seen;
    bool promoted = false;
    for (size_t i = 0; i < queued.size(); ++i) {
        bits |= set[i + 1].seen;
        // Only the first is promoted; promoting a second would put it ahead of one that has waited
        // longer. With A, B, C queued and events on B and C the order becomes B, A, C.
        if (set[i + 1].seen != 0 && !promoted) {
            promote(queued[i]);
            promoted = true;
        }
    }
    return bits;
}

template <class F>
bool servlet_t::traffic(bool write, F op, bool unlessheld)
{
    // The common path of reads and writes: under the mutex it sends held bytes before a write,
    // runs op on the current stream and notes the date. If the held bytes fail, op is not run. No
    // stream, a failed op and an exception all give false.
    if (!lockmutex())
        return false;
    bool ok = false;
    try {
        // With unlessheld and nothing held it succeeds without touching the stream or the dates,
        // so sendheld is true even when there is no connection.
        if (unlessheld && m_held.empty()) {
            ok = true;
        } else if (m_stream.isnotnil()) {
            ok = (!write || sendheldto(getstrmptr())) && op(m_stream.getobjref());
            // Only traffic that succeeded renews the dates, so failing calls do not put off the
            // end of a quiet server.
            if (ok)
                setdateline(!write, write);
        }
    } catch (...) {
        ok = false;
    }
    unlockmutex();
    return ok;
}

// Sends nothing: the bytes are appended in order and go out ahead of the next write, or with
// sendheld, or before the stream is changed, closed or handed over.
bool servlet_t::holdbytes(const std::string& bytes)
{
    if (!lockmutex())
        return false;
    m_held += bytes;
    unlockmutex();
    return true;
}

bool servlet_t::sendheld()
{
    // Traffic sends what is held before its own write, which is empty.
    return traffic(true, [](stream_t&) { return true; }, true);
}

// Expects the mutex to be held. Without a stream the bytes are dropped and the result is false.
bool servlet_t::sendheldto(stream_t* s)
{
    if (m_held.empty())
        return true;
    // The bytes go whatever the write does; the text keeps its room for
    // the next header block.
    struct drop_s {
        std::string& held;
        ~drop_s() { held.clear(); }
    } drop{m_held};
    ucard_t n = m_held.size();
    // n comes back as the count written, and a short write is a failure. The comparison is
    // evaluated before drop's destructor clears the text, so it still sees the full size.
    return s && s->writebuf(buffer_t(m_held.data(), xword_t(m_held.size())), n) && n == m_held.size();
}

bool servlet_t::readbyte(word1_t& b)
{
    return traffic(false, [&](stream_t& s) { return s.readbyte(b); });
}

bool servlet_t::writebyte(word1_t b)
{
    return traffic(true, [&](stream_t& s) { return s.writebyte(b); });
}

bool servlet_t::readbuf(buffer_t& dst, ucard_t& n)
{
    return traffic(false, [&](stream_t& s) { return s.readbuf(dst, n); });
}

bool servlet_t::writebuf(const buffer_t& src, ucard_t& n)
{
    return traffic(true, [&](stream_t& s) { return s.writebuf(src, n); });
}

bool servlet_t::readtext(string_t& text)
{
    text.empty();
    buffer_t got;
    ucard_t n = textchunk;
    // n goes in as the most to read and comes back as the bytes read, which become characters of
    // one byte each.
    if (!readbuf(got, n))
        return false;
    text = strhdl_t::init(got.gethdl(), 1, xword_t(n));
    return true;
}

bool servlet_t::writetext(const string_t& text)
{
    // An empty text succeeds at once without going through traffic, so it does not push out held
    // bytes either.
    const xword_t len = text.getlength();
    if (len == 0)
        return true;
    // Each character must fit in one byte; one above 0xFF fails the whole text before anything is
    // written, so a peer gets no partial text.
    for (xword_t i = 0; i < len; ++i)
        if (text[i] > 0xFF)
            return false;
    string_t narrow;
    if (!text.narrow(1, narrow))
        return false;
    const strhdl_t h = narrow.getstrhdl();
    ucard_t n = h.getbytes();
    // n counts bytes and len counts characters; they can be compared because the narrowed text has
    // one byte per character.
    return traffic(true, [&](stream_t& s) { return s.writeblk(buffer_t(h.getptr(), h.getbytes()), n); }) && n == len;
}

// The result is 1 or 0 for success, not the amount moved.
xword_t servlet_t::dumpto(streak_t& other, xword_t chunk)
{
    return traffic(false, [&](stream_t& s) { return s.dumpto(other, chunk) != 0; }) ? 1 : 0;
}

xword_t servlet_t::dumpfrom(streak_t& other, xword_t chunk)
{
    return traffic(true, [&](stream_t& s) { return s.dumpfrom(other, chunk) != 0; }) ? 1 : 0;
}

bool servlet_t::readvalue(const lvalue_t& target)
{
    // getcipher is called inside the lambda and so under the mutex that setphrase also takes; the
    // seed cannot change in the middle of a value. The other value, form and union calls do the
    // same.
    return traffic(false, [&](stream_t& s) { return s.readvalue(getcipher(), target); });
}

bool servlet_t::readform(typeid_t tid, packetbuf_t& pb)
{
    return traffic(false, [&](stream_t& s) { return s.readform(getcipher(), tid, pb); });
}

bool servlet_t::writevalue(const rvalue_t& v)
{
    return traffic(true, [&](stream_t& s) { return s.writevalue(getcipher(), v); });
}

bool servlet_t::readunion(union_t& u)
{
    return traffic(false, [&](stream_t& s) { return s.readunion(getcipher(), u); });
}

bool servlet_t::writeunion(const union_t& u)
{
    return traffic(true, [&](stream_t& s) { return s.writeunion(getcipher(), u); });
}

// ---------------------------------------------------------------- service_t

const service_t& service_t::sample()
{
    static const service_t s;
    return s;
}

// m_trim is initialized from m_servers, so m_servers must stay declared before it in the class.
service_t::service_t() : pump_t(0, 0, false), m_trim(m_servers.end()) {}

service_t::service_t(const serviceinfo_t& info)
    : pump_t(info.stacksize, info.threadno, false), m_trim(m_servers.end()), m_phrase(privy(info.phrase)),
      m_socket(info.socket, true), m_peermode(info.peermode)
{
}

// A copy takes the socket, the phrase and the mode; the servers belong to
// the thread of the original.
service_t::service_t(const service_t& other)
    : pump_t(other), m_trim(m_servers.end()), m_count(other.m_count), m_phrase(privy(other.m_phrase)),
      m_socket(other.m_socket), m_peermode(other.m_peermode), m_limit(other.m_limit.load())
{
}

// The server list and the waiting connections of both objects stay where they are.
service_t& service_t::operator=(const service_t& other)
{
    if (this == &other)
        return *this;
    pump_t::operator=(other);
    m_count = other.m_count;
    m_phrase = privy(other.m_phrase);
    m_socket = other.m_socket;
    m_peermode = other.m_peermode;
    m_limit.store(other.m_limit.load());
    return *this;
}

service_t::~service_t() noexcept(false)
{
    if (ishot())
        join();
}

string_t service_t::getphrase()
{
    if (!lockmutex())
        return string_t();
    const string_t phrase = privy(m_phrase);
    unlockmutex();
    return phrase;
}

void service_t::setphrase(const string_t& phrase)
{
    const string_t copy = privy(phrase);
    if (!lockmutex())
        return;
    m_phrase = copy;
    unlockmutex();
}

xword_t service_t::pollsocket(xword_t mask, const period_t& p)
{
    return m_socket.isnil() || m_socket->isclosed() ? 0 : m_socket->poll(mask, p);
}

// Waits a little for a pending connection, so that the loop does not spin.
bool service_t::serviceidle()
{
    if (isstopping())
        return false;
    pollsocket(1, idlewait);
    // Asked again because a stop may have come during the wait.
    return !isstopping();
}

bool service_t::createserver(serverinfo_t&, server_p&) { BRM_RAISE(err::abstract); }

// The default answer is just to close. It serves both refused connections and those still waiting
// when the service ends.
void service_t::turnaway(stream_t& s, const address_t&) { s.close(); }

string_t service_t::getpeerid(const address_t& peer, xword_t mask) { return peer.getpath(mask); }

socket_t service_t::loopbackunlessnamed(const socket_t& s)
{
    address_t at = s.getaddress();
    string_t host;
    if (!at.retrieve(ai_host, host) || host.isempty())
        at.update(ai_host, string_t(strhdl_t("127.0.0.1", 1, 0)));
    return socket_t(at, s.getsocktype(), s.getbacklog());
}

// The map holds iterators into m_servers, so an entry must be removed before its server is erased
// from the list; delist does both.
bool service_t::lookup(const string_t& peerid, list_t::iterator& at)
{
    const auto found = m_peers.find(peerid);
    if (found == m_peers.end())
        return false;
    at = found->second;
    return true;
}

bool service_t::findserver(const string_t& peerid, server_p& s)
{
    list_t::iterator at;
    if (!lookup(peerid, at) || (*at)->getpeerid().comparewith(peerid).ne())
        return false;
    s = *at;
    return true;
}

bool service_t::findserver(xword_t svrid, server_p& s)
{
    for (const server_p& each : m_servers)
        if (each->getsvrid() == svrid) {
            s = each;
            return true;
        }
    return false;
}

// Appends at the back, which startserver relies on to find it again. An id already in the map is
// redirected to the new server.
bool service_t::enlist(const server_p& s)
{
    m_servers.push_back(s);
    if (m_peermode != pm_none)
        m_peers[m_servers.back().getobjref().getpeerid()] = std::prev(m_servers.end());
    return true;
}

void service_t::delist(list_t::iterator at)
{
    // Searched by iterator and not by id: route may already have given the same id to a newer
    // server, whose entry must stay.
    for (auto p = m_peers.begin(); p != m_peers.end(); ++p)
        if (p->second == at) {
            m_peers.erase(p);
            break;
        }
    // The trim position is moved on first, since erasing the element it points to would leave it
    // invalid.
    if (m_trimset && m_trim == at) {
        ++m_trim;
        m_trimset = m_trim != m_servers.end();
    }
    m_servers.erase(at);
}

// Looks at one server per pass, so a long list does not slow the loop. With A, B, C successive
// passes look at A, B, C and then A again. The position is advanced before dropended, which may
// erase the current element.
void service_t::trimlist()
{
    if (m_servers.empty())
        return;
    const auto at = m_trimset ? m_trim : m_servers.begin();
    m_trim = std::next(at);
    m_trimset = m_trim != m_servers.end();
    dropended(at);
}

bool service_t::dropended(list_t::iterator at)
{
    // This handle keeps the server alive after delist has erased the one in the list.
    server_p s = *at;
    if (trackstatus(s) && !s->iscold())
        return false;
    // A cold server's thread may still be finishing: wait for it to let go
    // of the object before the last handle frees it.
    s.getobjref().join();
    delist(at);
    serverdelisted(s->getsvrid(), s);
    // A server stopped or ended by its peer's request may leave some
    // queued: they are told so rather than dropped unanswered.
    std::vector<stream_p> left;
    // Taken after join, when the server's own thread can no longer dequeue any of them.
    s.getobjref().takeleftovers(left);
    for (stream_p& each : left)
        if (each.isnotnil() && each->isopened())
            refuse(each.getobjref(), static_cast<const asockterm_t&>(*each->getterminal()).getpeer());
    return true;
}

bool service_t::hasroom()
{
    // The whole list is swept for ended servers only when the limit is reached; otherwise
    // trimlist's one per pass is enough. The next position is taken before dropended can erase the
    // current one. A limit of 0 never has room.
    const xword_t limit = m_limit.load();
    if (m_servers.size() < limit)
        return true;
    for (auto at = m_servers.begin(); at != m_servers.end();) {
        const auto next = std::next(at);
        dropended(at);
        at = next;
    }
    return m_servers.size() < limit;
}

bool service_t::opensocket()
{
    socket_t sock;
    string_t phrase;
    if (!renewsocket(sock, phrase))
        return false;
    setphrase(phrase);
    m_socket = socket_p(sock, true);
    return m_socket.getobjref().open();
}

void service_t::closesocket()
{
    if (m_socket.isnotnil() && m_socket->isopened())
        m_socket.getobjref().close();
}

void service_t::refuse(stream_t& s, const address_t& peer)
{
    turnaway(s, peer);
    trackdenied(peer);
}

// taken separates the two kinds of false: not taken means no connection was pending, while taken
// means one was accepted but then refused, left waiting or given no server.
bool service_t::acceptconn(asockterm_t& term, server_p& s, bool& created, bool& taken)
{
    created = false;
    taken = false;
    stream_p h(stream_t(terminal_p(term, true), 0), true);
    stream_t& strm = h.getobjref();
    if (!strm.open(acc_read | acc_write, 0))
        return false;
    taken = true;
    return route(h, static_cast<const asockterm_t&>(*strm.getterminal()).getpeer(), s, created);
}

// Gives the connection to its peer's listed server or to a new one, which the caller must then
// start. False means it was refused, put among the waiting or got no server. since is 0 for a new
// arrival; for one that waited it is the time it first came, so its wait is not restarted.
bool service_t::route(const stream_p& h, const address_t& peer, server_p& s, bool& created, ucard_t since)
{
    created = false;
    stream_t& strm = const_cast<stream_p&>(h).getobjref();
    static const xword_t masks[] = {0, 16, 1, 17};
    const string_t id = m_peermode == pm_none || m_peermode > pm_hostport ? string_t() : getpeerid(peer, masks[m_peermode]);
    list_t::iterator at;
    if (m_peermode != pm_none && lookup(id, at) && (*at)->getpeerid().comparewith(id).eq()) {
        server_t& found = at->getobjref();
        if (found.enqueue(h) || found.enqueueover(h)) {
            s = *at;
            return true;
        }
        // The server is still open, so its queue is just full: the peer is refused rather than
        // given a second server.
        if (!found.isretired()) {
            refuse(strm, peer);
            return false;
        }
        // Its server has ended or is ending: the peer gets a new one now.
        // The ended one stays listed, off the peer map, until its thread is
        // cold; one already cold goes at once.
        m_peers.erase(id);
        // May erase the list element, so neither at nor found may be used after this.
        dropended(at);
    }
    if (!hasroom()) {
        // Room may come for this one too: it waits for it.
        const xword_t waiting = xword_t(m_waiting.size());
        // makeroom is asked for one place more than are waiting: with 2 waiting it must return at
        // least 3 for this one to join them.
        if (makeroom(waiting + 1) > waiting) {
            m_waiting.push_back(waiting_s{h, peer, since != 0 ? since : dln::uptime()});
            return false;
        }
        refuse(strm, peer);
        return false;
    }
    // Set before createserver can fail, so callers look at created only when the result is true.
    created = true;
    serverinfo_t info;
    info.threadno = ++m_count;
    info.peerid = id;
    info.stream = h;
    info.peer = peer;
    server_p made;
    if (!createserver(info, made) || made.isnil())
        return false;
    // The phrase is in place before startserver starts the thread that will use it.
    made.getobjref().setphrase(getphrase());
    servermade(made.getobjref());
    s = made;
    return true;
}

bool service_t::stopall()
{
    // Every queue is closed first: a server that ends once its queue is
    // closed (a remote-call server lets its connection go) ends side by
    // side with the others, not after the stops of those before it.
    xword_t failed = 0;
    for (const server_p& each : m_servers)
        if (each.isnotnil() && !const_cast<server_p&>(each).getobjref().cancelqueue())
            ++failed;
    // A failure is counted but does not end the loop, so the remaining servers are still stopped
    // and joined. A cold one needs no stop, only the join.
    for (const server_p& each : m_servers) {
        if (each.isnil())
            continue;
        server_t& s = const_cast<server_p&>(each).getobjref();
        if (!((s.iscold() || s.control(ctl_stop, false)) && s.join()))
            ++failed;
    }
    return failed == 0;
}

void service_t::cleanup()
{
    // The servers are stopped first, so none is still running when servicetini is called.
    stopall();
    // Nothing will serve those still waiting for room.
    for (waiting_s& w : m_waiting)
        if (w.stream.isnotnil() && w.stream->isopened())
            turnaway(w.stream.getobjref(), w.peer);
    m_waiting.clear();
    loopend();
    servicetini();
}

bool service_t::servewaiting()
{
    std::deque<waiting_s> waiting;
    // Swapped out because route may put a connection back into m_waiting; looping over that same
    // queue might then never end.
    waiting.swap(m_waiting);
    const ucard_t now = dln::uptime();
    while (!waiting.empty()) {
        waiting_s w = waiting.front();
        waiting.pop_front();
        if (w.stream.isnil() || !w.stream->isopened())
            continue;
        // Even past its time a connection is refused only if there is still no room; a place that
        // has just come free is used.
        if (now >= w.since + roomwaitms && !hasroom()) {
            refuse(w.stream.getobjref(), w.peer);
            continue;
        }
        // Served when room has come; else it waits again, from when it came.
        server_p s;
        bool created = false;
        if (route(w.stream, w.peer, s, created, w.since) && created && !startserver(s)) {
            // The service ends after this false, and those not yet looked at go back so that
            // cleanup can turn them away.
            m_waiting.insert(m_waiting.end(), waiting.begin(), waiting.end());
            return false;
        }
    }
    return true;
}

// Takes connections until none is pending. False comes only from a server that did not start and
// for which trackbotched did not let the service go on.
bool service_t::acceptall(asockterm_t& term)
{
    while (!isstopping()) {
        server_p s;
        bool created = false;
        bool taken = false;
        if (!acceptconn(term, s, created, taken)) {
            if (!taken)
                return true;
            continue;
        }
        if (created && !startserver(s))
            return false;
    }
    return true;
}

bool service_t::startserver(const server_p& s)
{
    // Listed before its thread starts. If the start fails it is stopped, joined and taken off
    // again, and trackbotched decides whether the service continues.
    if (!enlist(s))
        return trackbotched(s);
    server_t& made = const_cast<server_p&>(s).getobjref();
    if (made.control(ctl_start, false)) {
        serverlisted(made.getsvrid(), s);
        return true;
    }
    made.control(ctl_stop, false);
    made.join();
    // The last element is the one enlist has just appended; nothing else was added in between.
    delist(std::prev(m_servers.end()));
    return trackbotched(s);
}

void service_t::threadproc()
{
    if (!serviceinit())
        return;
    // Made after serviceinit, so that a socket set there is the one used.
    asockterm_t term(m_socket);
    try {
        while (loopstart()) {
            if (!serviceidle())
                break;
            // The order matters: trimming may free a place, those already waiting get it first,
            // and only then are new connections accepted.
            trimlist();
            if (!servewaiting() || !acceptall(term))
                break;
        }
    } catch (...) {
        cleanup();
        throw;
    }
    cleanup();
}

} // namespace brm
