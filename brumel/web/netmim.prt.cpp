// netmim.prt: MIME parts and part trees: reading a multipart body from a
// stream into a tree of parts, each in a temporary file of its own, and the
// searches, counts and paths over such a tree.
#include "brumel/io/adtetr.h"
#include "brumel/containers/adtsdl.h"
#include "brumel/core/adtuni.h"
#include "brumel/containers/adtvnt.h"
#include "brumel/web/netmim.h"

#include <algorithm>
#include <cstring>

namespace brm {

namespace {

// True when line begins with every code of prefix.
bool beginswith(std::string_view line, const string_t& prefix)
{
    // Only the start of the line is compared, so the prefix "--b" also accepts the closing line
    // "--b--"; mime_t::parse tells the two apart afterwards. The cast to word1_t keeps bytes above
    // 127 from turning negative in the comparison.
    const xword_t n = prefix.getlength();
    if (line.size() < n)
        return false;
    for (xword_t i = 0; i < n; ++i)
        if (prefix.getord(i) != word1_t(line[i]))
            return false;
    return true;
}

// A to Z lowered, every other character kept.
string_t lowered(const string_t& s)
{
    string_t out(s);
    for (xword_t i = 0; i < out.getlength(); ++i) {
        const xword_t c = out.getord(i);
        if (c >= 'A' && c <= 'Z')
            out.setord(i, c + 0x20);
    }
    return out;
}

// The cast relies on the stack being created for tid_string, as mime_t::parse does.
const string_t& stackentry(const stack_t& s, const pos_t& p) { return static_cast<const string_t&>(s.inspect(p, 0)); }

// The part at a node and slot as the entry walks see it; a nil handle is a
// part without headers or id.
class partview_s {
public:
    explicit partview_s(const mimepart_t* part) : m_part(part) {}
    const mimepart_t* get() const { return m_part; }
    string_t getname() const { return m_part ? m_part->getid() : string_t(); }
    xword_t getcount() const { return m_part ? m_part->gethdrcount() : 0; }
    xword_t getgrade() const { return 1; }

private:
    // Borrowed from a handle in the tree, so a view must not outlive that handle.
    const mimepart_t* m_part;
};

} // namespace

// ---- the parse context

bool mimectx_t::readpiece(streak_t& input, std::string& piece, bool& firstpiece)
{
    for (;;) {
        const size_t avail = ahead.size() - used;
        const char* at = ahead.data() + used;
        const size_t window = std::min<size_t>(avail, piecebytes);
        size_t take = 0;
        if (const void* lf = std::memchr(at, '\n', window))
            take = size_t(static_cast<const char*>(lf) - at) + 1;
        else if (avail >= piecebytes || (ended && avail != 0))
            take = window;
        // Nothing can be handed out yet: the bytes held have no LF and are fewer than piecebytes.
        // Either the input is over or another block is needed.
        if (take == 0) {
            if (ended)
                return false;
            // The bytes handed out are dropped here, once a block, and not after each line. The
            // append below may move the buffer, so the loop starts over and works out its pointer
            // again.
            ahead.erase(0, used);
            used = 0;
            buffer_t block;
            ucard_t n = piecebytes / std::max<xword_t>(input.getrecsz(), 1);
            // n goes in as the records wanted and comes back as the records read. A failed read
            // counts as the end of the input, and what is still held is then handed out as a last
            // piece without an LF.
            if (!input.readbuf(block, n) || n == 0) {
                ended = true;
            } else {
                const size_t bytes = size_t(n * input.getrecsz());
                ahead.append(reinterpret_cast<const char*>(block.gethdl()), bytes);
            }
            continue;
        }
        // Taken before linestart is set for the piece that follows. A line of 70000 bytes comes as
        // 65536 bytes with firstpiece true, then the rest with firstpiece false.
        firstpiece = linestart;
        piece.assign(at, take);
        used += xword_t(take);
        linestart = piece.back() == '\n';
        // Pieces are swallowed up to and including the one that ends the line, so the next piece
        // handed out begins a line again.
        if (skiprest) {
            skiprest = !linestart;
            continue;
        }
        return true;
    }
}

// When the last piece already ended in an LF there is no rest, and skipping would lose the next
// line.
void mimectx_t::dropline() { skiprest = !linestart; }

pos_t mimectx_t::matchdelim(std::string_view line, const pos_t& from) const
{
    // Going down from the top makes the innermost open multipart win when several delimiters fit
    // the line.
    for (pos_t p = from; p.isnotnil(); p = delimiters.beneath(p))
        if (beginswith(line, stackentry(delimiters, p)))
            return p;
    return pos_t::nil();
}

// ---- mimepart_t

const mimepart_t& mimepart_t::sample()
{
    static const mimepart_t s;
    return s;
}

mimepart_t::mimepart_t() : streak_t(bufsize) {}

mimepart_t::mimepart_t(const terminal_p& term, xword_t recsz, xword_t size) : streak_t(term, recsz, size) {}

mimepart_t::mimepart_t(const ioclass_t& c, xword_t recsz, xword_t size) : streak_t(c, recsz, size) {}

mimepart_t::mimepart_t(const diskfs_t& fs, const file_t& f, xword_t recsz, xword_t size) : streak_t(fs, f, recsz, size)
{
}

mimepart_t::mimepart_t(const mimepart_t& other)
    : streak_t(other), m_hdrs(other.m_hdrs), m_flags(other.m_flags), m_prolog(other.m_prolog),
      m_epilog(other.m_epilog)
{
    // The parsing fields (m_end, m_floor, m_tail, m_lost) start at their defaults in a copy, but
    // its reading position is taken from the source.
    if (isopened())
        fseek(other.getfinger().getpos());
}

mimepart_t& mimepart_t::operator=(const mimepart_t& other)
{
    // Without this test letgo would give up the very file that is about to be taken over.
    if (this == &other)
        return *this;
    letgo();
    streak_t::operator=(other);
    m_hdrs = other.m_hdrs;
    m_flags = other.m_flags;
    m_prolog = other.m_prolog;
    m_epilog = other.m_epilog;
    return *this;
}

mimepart_t::~mimepart_t() { letgo(); }

void mimepart_t::letgo()
{
    if (!hasterminal())
        return;
    // Other holders still need the file, so this one writes out what it has buffered and steps
    // back. With no other holder the close ends the file's life.
    if (getterminal().getrefc() > 1) {
        if (isopened())
            flush(false);
        handsoff();
    } else {
        close();
    }
}

void mimepart_t::detach()
{
    // Covers the headers, prolog and epilog; the temporary file stays shared.
    m_hdrs.detach();
    m_prolog.detach();
    m_epilog.detach();
}

const string_t& mimepart_t::gethdrname(xword_t id)
{
    // The order must follow mimehdr_t, since an id is looked up as names[id - 1]. The names are
    // lower-case because parsehdrs files headers under lowered names.
    static const string_t names[] = {
        string_t(strhdl_t(u"content-id", 2, 0)),
        string_t(strhdl_t(u"content-description", 2, 0)),
        string_t(strhdl_t(u"mime-version", 2, 0)),
        string_t(strhdl_t(u"content-type", 2, 0)),
        string_t(strhdl_t(u"content-disposition", 2, 0)),
        string_t(strhdl_t(u"content-transfer-encoding", 2, 0)),
    };
    if (id < mh_id || id > mh_encoding)
        BRM_RAISE(err::failed);
    return names[id - 1];
}

map_t& mimepart_t::gethdrs()
{
    // The map is made on first use, so the methods that read or remove headers ask hasdata first.
    // Its order settings are what writeheaders and gethdrvalue rely on: names ascending, values of
    // one name in the order added.
    if (!m_hdrs.hasdata())
        m_hdrs.createmap(so_ascending, sq_newlast, 0);
    return m_hdrs;
}

xword_t mimepart_t::gethdrcount() const { return m_hdrs.hasdata() ? m_hdrs.getkeycount() : 0; }

string_t mimepart_t::gethdrvalue(const string_t& name) const
{
    string_t value;
    variant_t items;
    if (!m_hdrs.hasdata() || !m_hdrs.dnldata(rvalue_t(name), false, map_t::allitems, items))
        return value;
    // The values are joined with nothing between them. A folded header is stored as one value a
    // line with its leading blank kept, so "a;" and " b" read as "a; b".
    for (xword_t i = 0; i < items.getcount(); ++i)
        if (items.gettypeof(i) == tid_string)
            value.append(static_cast<const string_t&>(items.getvalueat(i)));
    return value;
}

bool mimepart_t::inserthdr(const string_t& name, const string_t& value, bool)
{
    return gethdrs().insert(rvalue_t(name), rvalue_t(value), false);
}

bool mimepart_t::removehdr(xword_t id) { return m_hdrs.hasdata() && m_hdrs.removekey(rvalue_t(gethdrname(id))); }

bool mimepart_t::removehdrs()
{
    if (m_hdrs.hasdata())
        m_hdrs.purgemap();
    return true;
}

bool mimepart_t::seektobody()
{
    if (!rewind())
        return false;
    string_t line;
    const string_t& crlf = mimetokens(1);
    for (;;) {
        if (readln(line, '\n', true) == ~ucard_t(0))
            return false;
        if (line.string_t::comparewith(crlf).eq())
            return true;
    }
}

// Gives the bytes written, 0 when the write fails: name "a" with value "b" writes "a:b" CR LF and
// gives 5.
ucard_t mimepart_t::writeheader(const string_t& name, const string_t& value)
{
    string_t line(name);
    line.append(mimetokens(3)).append(value).append(mimetokens(1));
    const std::string bytes = detail::lowbytes(line);
    return append(bytes, false) ? bytes.size() : 0;
}

bool mimepart_t::writeheaders(bool noblank)
{
    union_t key;
    for (pospos_t c = m_hdrs.hasdata() ? m_hdrs.keyfirst(key) : pospos_t(); !c.isnil(); m_hdrs.keynext(c, key))
        if (key.hastype(tid_string)) {
            const string_t& name = static_cast<const string_t&>(key.getvalue());
            // gethdrvalue joins the values under the name, so a header that was folded or repeated
            // when read comes out as a single line.
            writeheader(name, gethdrvalue(name));
        }
    if (!noblank)
        append(detail::lowbytes(mimetokens(1)), false);
    return true;
}

bool mimepart_t::writetext(const mimetext_t& text) { return append(detail::lowbytes(text.getencoded()), false); }

bias_t mimepart_t::comparewith(const mimepart_t& other) const { return getid().comparewith(other.getid()); }

bool mimepart_t::append(std::string_view bytes, bool parsing)
{
    if (bytes.empty())
        return true;
    ucard_t n = bytes.size();
    // writeblk reports through n how much it wrote, and a short write counts as a failure.
    if (!writeblk(buffer_t(bytes.data(), xword_t(n)), n) || n != bytes.size())
        return false;
    if (!parsing)
        return true;
    m_end += n;
    // findbdry needs the last two bytes of the file, not of the piece. When a long line is split
    // between its CR and LF, the one-byte piece moves the CR down, and the pair is still seen.
    if (bytes.size() >= 2) {
        m_tail[0] = word1_t(bytes[bytes.size() - 2]);
        m_tail[1] = word1_t(bytes.back());
    } else {
        m_tail[0] = m_tail[1];
        m_tail[1] = word1_t(bytes.back());
    }
    return true;
}

bool mimepart_t::parse(mimectx_t& ctx, mime_t& tree, streak_t& input)
{
    letgo();
    // The flag is set before the file is created, so that the file goes away with its last holder
    // even if the parse fails.
    if (!setioflags(io_trash, true) || !createtempfile())
        return false;
    m_end = 0;
    m_floor = 0;
    m_tail[0] = m_tail[1] = 0;
    m_lost = false;
    // Copies taken from the tree read the file, not this window.
    const bool parsed = parsehdrs(ctx, tree, input);
    return flush(false) && parsed;
}

bool mimepart_t::parsehdrs(mimectx_t& ctx, mime_t& tree, streak_t& input)
{
    // The part counts as bad until one of the two successful exits below clears the flag, so a
    // break needs no marking of its own.
    setflags(fl_bad, true);
    if (!rewind())
        return false;
    string_t lastname;
    xword_t lines = 0;
    std::string piece;
    bool first = true;
    while (readinput(ctx, input, piece, first)) {
        // findbdry has also written the piece to the file when it returns false, so the trimming
        // below affects the stored headers and not the file. A delimiter among the headers is a
        // valid end: the part is body-less.
        if (findbdry(piece, first, ctx)) {
            setflags(fl_bad, false);
            setflags(fl_bodyless, true);
            return true;
        }
        // A header line ends within one piece, and the end of the input
        // inside the headers fails at the next read anyway.
        if (m_lost || !first || piece.back() != '\n')
            break;
        std::string_view line(piece);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == '\r' || line.front() == '\n'))
            line.remove_prefix(1);
        // The blank line ends the headers. loadbody reads all that belongs to the part, so nothing
        // is left to do here but clear the flag.
        if (line.empty()) {
            if (!loadbody(ctx, tree, input))
                break;
            setflags(fl_bad, false);
            return true;
        }
        // Continuation lines count as well; with the default of 100 the 101st line fails the part.
        if (++lines > ctx.bounds.hdrlines)
            break;
        string_t name, value;
        // A folded line goes under the name of the header before it, as a further value. Its
        // leading blank stays, because gethdrvalue puts nothing between values.
        if (line.front() == '\t' || line.front() == ' ') {
            name = lastname;
            value = detail::bytetext(line);
        } else {
            // A line without a colon is kept as a name with an empty value; substr then takes the
            // whole line.
            const size_t colon = line.find(':');
            name = lowered(detail::bytetext(line.substr(0, colon)));
            if (colon != std::string_view::npos)
                value = detail::bytetext(line.substr(colon + 1));
            lastname = name;
        }
        if (!inserthdr(name, value, false))
            break;
    }
    // A failed part keeps no headers, while its file still holds what was read.
    removehdrs();
    return false;
}

bool mimepart_t::findbdry(std::string_view piece, bool firstpiece, mimectx_t& ctx)
{
    const pos_t matched = firstpiece ? ctx.matchdelim(piece, ctx.delimiters.gettop()) : pos_t::nil();
    if (matched.isnil()) {
        // False already means that no delimiter was found, so a failed write is noted in m_lost,
        // which the reading loops test.
        if (!append(piece, true))
            m_lost = true;
        return false;
    }
    ctx.lastdelim = detail::bytetext(piece);
    ctx.matched = matched;
    ctx.dropline();
    ucard_t cut = 0;
    if (m_tail[1] == '\n')
        cut = m_tail[0] == '\r' ? 2 : 1;
    // m_floor is 0 while headers are read and the body's start afterwards. With 40 bytes of
    // headers and an empty body, m_end and m_floor are both 40, cut becomes 0 and the blank line
    // survives. In a body-less part the line end of the last header is cut.
    cut = std::min(cut, m_end - m_floor);
    if (cut != 0 && fseek(m_end - cut) && truncate())
        m_end -= cut;
    return true;
}

bool mimepart_t::loadbody(mimectx_t& ctx, mime_t& tree, streak_t& input)
{
    const string_t contype = gethdrvalue(mh_type);
    const string_t boundary = mime_t::parse(contype);
    // From here findbdry cannot cut into the headers. The same value is where the stream is placed
    // on success, ready to read the body.
    m_floor = m_end;
    if (boundary.isempty()) {
        std::string piece;
        bool first = true;
        while (readinput(ctx, input, piece, first) && !m_lost)
            if (findbdry(piece, first, ctx))
                return fseek(m_floor);
        return false;
    }
    // The count includes the outermost multipart: with a depth of 8 and eight delimiters on the
    // stack, a ninth multipart is refused.
    if (ctx.delimiters.getcount() >= ctx.bounds.depth)
        return false;
    // Pushed here but popped by mime_t::parse when it finishes the level. Its lines go to the
    // prolog, the epilog or the child parts, so this part's own file ends after the blank line.
    ctx.delimiters.push(rvalue_t(string_t(mimetokens(8), boundary)), 0);
    ctx.contype = contype;
    return tree.parse(ctx, input) && fseek(m_floor);
}

// ---- mime_t

const mime_t& mime_t::sample()
{
    static const mime_t s;
    return s;
}

mime_t::mime_t(xword_t grade, xword_t capacity) : tree_t(tid_mimepart_p, grade, capacity) {}

mime_t::mime_t(xword_t grade, xword_t capacity, const mimepart_p& root, xword_t slot) : mime_t(grade, capacity)
{
    newroot(root, slot);
}

mime_t::mime_t(const mime_t& other, const pos_t& pos) : tree_t(other, pos), m_bounds(other.m_bounds) {}

const mimepart_p& mime_t::getpartref(const pos_t& pos, xword_t slot) const
{
    // The type check is what makes the cast below valid.
    chkhastype(tid_mimepart_p);
    return static_cast<const mimepart_p&>(getelt(pos, slot));
}

mimepart_p& mime_t::getpartref(const pos_t& pos, xword_t slot)
{
    chkhastype(tid_mimepart_p);
    return static_cast<mimepart_p&>(geteltref(pos, slot));
}

// An override can supply parts of a derived class. A nil handle from it makes the parse fail.
mimepart_p mime_t::makepart()
{
    mimepart_p part;
    part.init();
    return part;
}

string_t mime_t::parse(const string_t& contype)
{
    if (!contype.at(0, mimetokens(9)))
        return string_t();
    const dlist_t pieces = contype.tokenize(mimetokens(12), false);
    // The first piece is the type itself and is skipped; the parameters follow it.
    pos_t p = pieces.gethead();
    if (p.isnotnil())
        p = pieces.peepnext(p, true);
    for (; p.isnotnil(); p = pieces.peepnext(p, true)) {
        string_t piece = static_cast<const string_t&>(pieces.getelt(p, 0));
        piece.trimin(mimetokens(11));
        const xword_t eq = piece.find(mimetokens(7));
        if (eq == string_t::npos || !lowered(piece.left(eq)).string_t::comparewith(mimetokens(10)).eq())
            continue;
        // The split is at the first "=", so later ones stay part of the boundary. The second trim
        // takes off the opening quote, which the first could not reach behind the "=".
        string_t boundary = piece.mid(eq + 1);
        boundary.trimin(mimetokens(11));
        return boundary;
    }
    return string_t();
}

bool mime_t::parse(const string_t& contype, streak_t& input)
{
    const string_t boundary = parse(contype);
    if (boundary.isempty())
        return false;
    // From here the old content is gone: a parse that fails later leaves the new tree with the
    // parts made so far.
    create(1, 25);
    const pos_t root = newroot(makerootpart(), 0);
    mimectx_t ctx;
    ctx.place = poslot_t(root, 0);
    ctx.contype = contype;
    ctx.bounds = m_bounds;
    ctx.delimiters.create(tid_string, 1, 8);
    // The outermost delimiter lies at the bottom of the stack; loadbody pushes those of nested
    // multiparts above it.
    ctx.delimiters.push(rvalue_t(string_t(mimetokens(8), boundary)), 0);
    return parse(ctx, input);
}

bool mime_t::parse(mimectx_t& ctx, streak_t& input)
{
    // Kept aside because ctx.place moves to each part while that part is parsed.
    const poslot_t container = ctx.place;
    const pos_t mine = ctx.delimiters.gettop();
    if (!hastype(tid_mimepart_p) || !isallocd(container.getpos()) || mine.isnil() ||
        getpartref(container.getpos(), container.getslot()).isnil())
        return false;
    // Delimiters of the enclosing multiparts end this level wherever they
    // appear, so a nested multipart left open cannot swallow its parent.
    const pos_t outer = ctx.delimiters.beneath(mine);
    const string_t delim = stackentry(ctx.delimiters, mine);
    const string_t closing(delim, mimetokens(8));
    std::string prolog, epilog;
    // startnext tells that the delimiter ending one part was read already and opens the next.
    // popped keeps finish from popping a second time after the closing delimiter.
    bool inepilog = false, startnext = false, popped = false;
    // Leaving the level takes its delimiter off the stack.
    const auto finish = [&](const pos_t& matched) {
        if (!popped)
            ctx.delimiters.pop();
        mimepart_t& part = getpartref(container.getpos(), container.getslot()).getobjref();
        part.setprolog(detail::bytetext(prolog));
        part.setepilog(detail::bytetext(epilog));
        ctx.place = container;
        ctx.matched = matched;
        return true;
    };
    for (;;) {
        if (!startnext) {
            std::string piece;
            bool first = true;
            // Input that ends between parts is no failure. The nil match reaches the enclosing
            // levels, which differ from it and finish in turn.
            if (!ctx.readpiece(input, piece, first))
                return finish(pos_t::nil());
            // The stack is tried from the top, as a part's lines are: this
            // level's own delimiter (while its parts are open), then those
            // of the enclosing levels.
            const bool opens = first && !inepilog && beginswith(piece, delim);
            const pos_t up = first && !opens ? ctx.matchdelim(piece, outer) : pos_t::nil();
            if (up.isnotnil()) {
                ctx.lastdelim = detail::bytetext(piece);
                ctx.dropline();
                return finish(up);
            }
            if (!opens) {
                (inepilog ? epilog : prolog) += piece;
                continue;
            }
            ctx.lastdelim = detail::bytetext(piece);
            ctx.matched = mine;
            ctx.dropline();
        }
        // The counter lives in the context, so nested parts count towards the same bound.
        if (++ctx.parts > ctx.bounds.parts)
            return false;
        pos_t node;
        {
            const mimepart_p made = makepart();
            if (made.isnil())
                return false;
            node = putedownl(made, container.getpos(), container.getslot());
        }
        // A nested multipart finds its container through this place. It is set back after the
        // parse so that the next part becomes a sibling.
        ctx.place = poslot_t(node, container.getslot());
        const bool parsed = getpartref(node, container.getslot()).getobjref().parse(ctx, *this, input);
        ctx.place = container;
        if (!parsed)
            return false;
        // An enclosing multipart's delimiter, or the end of the input, closed the part. With "--a"
        // around "--b", a line "--a" finishes the inner level, and the outer one finds its own
        // entry in ctx.matched and goes on to its next part.
        if (ctx.matched != mine)
            return finish(ctx.matched);
        // For the boundary "b" a line "--b" starts another part, while "--b--" turns to the
        // epilog.
        startnext = !ctx.lastdelim.at(0, closing);
        if (!startnext) {
            ctx.delimiters.pop();
            popped = true;
            inepilog = true;
        }
    }
}

// ---- searches, counts and paths

namespace {

auto partsof(const mime_t& tree)
{
    // The tree is captured by reference, so the function must not outlive it.
    return [&tree](const pos_t& pos, xword_t slot) {
        const mimepart_p& h = static_cast<const mimepart_p&>(tree.getelt(pos, slot));
        return partview_s(h.getobjhdl(true));
    };
}

} // namespace

bool mime_t::findpart(const pos_t& pos, const mimepart_t& part, poslot_t& found) const
{
    const mimepart_p wanted(part, false);
    return findelt(pos, static_cast<rvalue_t>(wanted), found);
}

bool mime_t::findpart(const pos_t& pos, const string_t& id, poslot_t& found) const
{
    return entrytree::findin(*this, partsof(*this), pos, found, [&](const partview_s& v) {
        // The null test comes first, so a nil handle does not match even when the id sought is
        // empty.
        return v.get() && v.get()->getid().string_t::comparewith(id).eq();
    });
}

bool mime_t::findpart(const pos_t& pos, const string_t& name, const string_t& text, poslot_t& found) const
{
    return entrytree::findin(*this, partsof(*this), pos, found, [&](const partview_s& v) {
        // The text may stand anywhere in the joined values: "plain" finds "text/plain". The name
        // is passed on as given, whereas parsed headers are filed in lower case.
        return v.get() && v.get()->gethdrvalue(name).find(text) != string_t::npos;
    });
}

xword_t mime_t::countent(const pos_t& pos, xword_t flags) const
{
    return entrytree::countent(*this, partsof(*this), pos, flags);
}

xword_t mime_t::countsib(const pos_t& pos, xword_t flags) const
{
    return entrytree::countsib(*this, partsof(*this), pos, flags);
}

xword_t mime_t::countdesce(const pos_t& pos, xword_t flags, xword_t depth) const
{
    return entrytree::countdesce(*this, partsof(*this), pos, flags, depth);
}

xword_t mime_t::countances(const pos_t& pos, xword_t flags, xword_t n) const
{
    return entrytree::countances(*this, partsof(*this), pos, flags, n);
}

xword_t mime_t::count(xword_t flags, xword_t depth) const
{
    // An empty tree is answered here, before a root is asked for.
    return isempty() ? 0 : countdesce(getroot(), flags, depth);
}

path_t mime_t::getnpath(const pos_t& top, const pos_t& pos, xword_t slot) const
{
    const auto parts = partsof(*this);
    const string_t& sep = path_t::getstdsep();
    string_t track = parts(pos, slot).getname();
    // Ids are put in front on the way up, that of top included. With ids r, a, b from the root
    // down and "/" for the separator, top r gives "/r/a/b" and top a gives "a/b". A top that is
    // not above pos lets the walk end at the root.
    for (pos_t p = pos; p != top && !isroot(p);) {
        p = up(p);
        track = parts(p, slot).getname() + sep + track;
    }
    if (isroot(top))
        track = sep + track;
    return path_t(string_t(), track, sep, path_t::getstddot(), path_t::getstdcut());
}

pos_t mime_t::getpnode(const pos_t& top, const path_t& path, xword_t slot) const
{
    return entrytree::getpnode(*this, partsof(*this), top, path, slot);
}

} // namespace brm
