// nethtm.elm: HTML attributes and elements (see nethtm.h). An element's
// text and its output to a stream are one walk over the same pieces,
// handed to a sink that either joins them or writes them.
#include "brumel/web/nethtm.h"

namespace brm {

const htmlprop_t& htmlprop_t::sample()
{
    static const htmlprop_t q;
    return q;
}

void htmlprop_t::detach()
{
    path_t::detach();
    m_data.detach();
    m_name.detach();
    m_attrs.detach();
}

// The type id decides what is assigned. Another property replaces this one whole; any other value
// goes into the data alone, and the name, label and attributes stay.
htmlprop_t& htmlprop_t::operator=(const rvalue_t& v)
{
    if (v.gettypeid() == tid_htmlprop)
        return *this = static_cast<const htmlprop_t&>(v);
    m_data.setvalue(v);
    return *this;
}

// Orders by name first and by label second. The data is not looked at, so two properties with the
// same name and label compare equal even when their values differ.
bias_t htmlprop_t::comparewith(const htmlprop_t& q) const
{
    if (this == &q)
        return bias_t(cmp_eq);
    const bias_t names = m_name.string_t::comparewith(q.m_name);
    if (names.ne())
        return names;
    const auto a = int32_t(m_label), b = int32_t(q.m_label);
    return bias_t(a < b ? cmp_lt : a > b ? cmp_gt : cmp_eq);
}

void htmlprop_t::setdates(const date_t& created, const date_t& accessed, const date_t& modified)
{
    m_dates.setdates(created, accessed, modified);
}

void htmlprop_t::setpathname(const path_t& p, const string_t& s)
{
    setpath(p);
    setname(s);
}

// The folder bit marks elements and not plain properties, so it is taken out whatever the given
// set says. htmlelem_t does the reverse and puts it back in.
void htmlprop_t::setattrs(const bitset_t& set)
{
    m_attrs = set;
    m_attrs.exclude(xword_t(ia_folder));
}

// The folder bit cannot be changed here. Asking to include it only reports whether it is already
// set, and exclude reports whether it is already clear.
bool htmlprop_t::include(xword_t a)
{
    if (a == ia_folder)
        return inspect(ia_folder);
    // Attributes run from 0 to 31; a higher number is refused with false before the set is
    // touched.
    return a <= 31 && m_attrs.include(a);
}

bool htmlprop_t::exclude(xword_t a)
{
    if (a == ia_folder)
        return !inspect(ia_folder);
    return a <= 31 && m_attrs.exclude(a);
}

string_t htmlprop_t::getfullname(bool canon) const
{
    if (canon)
        return getcanon(false) + m_name;
    return path_t(getpath(), m_name).getfulltext();
}

void htmlprop_t::decompose(const path_t& p)
{
    // Filled in by getprefix with the last part of the path, which becomes the name, while the
    // returned prefix becomes the path.
    string_t trail;
    const path_t prefix = p.getprefix(trail);
    setpathname(prefix, trail);
}

bool htmlprop_t::analyse(const htmlelem_t&) const { return true; }

// This version yields an empty text and reports success, so pieces stops after the label and
// writes the attribute without a value, even if there is data.
bool htmlprop_t::convert(const union_t&, const htmlelem_t&, string_t& text) const
{
    text.empty();
    return true;
}

// Hands the attribute to put piece by piece: a space, the label, and then the quoted value if
// there is one. textify and shipout both run through here, so the text and the streamed output
// cannot drift apart.
template <typename F> void htmlprop_t::pieces(const htmlelem_t& e, F put) const
{
    put(htmtokens(8));
    put(getlabel());
    string_t text;
    // The order matters: convert is asked only when there is data. No data, a failed conversion
    // and an empty text all end the same way, with the bare label.
    if (!m_data.hasdata() || !convert(m_data, e, text) || text.isempty())
        return;
    // Double quotes in the value must become entities before the surrounding quotes are put, or
    // the value would end early.
    text.replaceach(htmtokens(2), htmtokens(4));
    put(htmtokens(1));
    put(htmtokens(2));
    put(text);
    put(htmtokens(2));
}

string_t htmlprop_t::textify(const htmlelem_t& e) const
{
    string_t out;
    pieces(e, [&](const string_t& s) { out.append(s); });
    return out;
}

ucard_t htmlprop_t::shipout(const htmlelem_t& e, streak_t& s) const
{
    ucard_t n = 0;
    pieces(e, [&](const string_t& piece) { n += s.writestr(piece, string_t::npos); });
    return n;
}

// Where an element's pieces go: its own texts, its attributes and its
// children, each of the last two through their own virtual writer.
class htmlsink_t {
public:
    // The three put forms share a name and are told apart by their arguments, so emit can hand
    // over any piece without knowing where the output goes.
    virtual ~htmlsink_t() = default;
    virtual void put(const string_t& text) = 0;
    virtual void put(const htmlprop_t& q, const htmlelem_t& e) = 0;
    virtual void put(const htmlelem_t& child, const poslot_t& place, const htmldoc_t& doc, xword_t a) = 0;
};

namespace {

class textsink_t final : public htmlsink_t {
public:
    void put(const string_t& text) override { m_text.append(text); }
    void put(const htmlprop_t& q, const htmlelem_t& e) override { m_text.append(q.textify(e)); }
    void put(const htmlelem_t& child, const poslot_t& place, const htmldoc_t& doc, xword_t a) override
    {
        m_text.append(child.textify(place, doc, a));
    }
    const string_t& gettext() const { return m_text; }

private:
    string_t m_text;
};

class streamsink_t final : public htmlsink_t {
public:
    // Only a reference to the stream is kept, so the stream must outlive the sink; shipout makes
    // the sink as a local for one walk.
    explicit streamsink_t(streak_t& s) : m_stream(s) {}
    void put(const string_t& text) override { m_count += m_stream.writestr(text, string_t::npos); }
    void put(const htmlprop_t& q, const htmlelem_t& e) override { m_count += q.shipout(e, m_stream); }
    void put(const htmlelem_t& child, const poslot_t& place, const htmldoc_t& doc, xword_t a) override
    {
        // The child makes its own sink on the same stream and returns its total, which is added
        // here once.
        m_count += child.shipout(place, doc, a, m_stream);
    }
    ucard_t getcount() const { return m_count; }

private:
    streak_t& m_stream;
    ucard_t m_count = 0;
};

} // namespace

const htmlelem_t& htmlelem_t::sample()
{
    static const htmlelem_t e;
    return e;
}

void htmlelem_t::detach()
{
    htmlprop_t::detach();
    m_list.detach();
    m_pcdata.detach();
}

// Each constructor sets the folder bit through attrsref, because the include method of the
// property refuses to change that bit.
htmlelem_t::htmlelem_t() { attrsref().include(xword_t(ia_folder)); }

htmlelem_t::htmlelem_t(const string_t& name, xword_t grade) : htmlprop_t(name)
{
    attrsref().include(xword_t(ia_folder));
    graduate(grade);
}

htmlelem_t::htmlelem_t(const string_t& name, const path_t& p, xword_t grade) : htmlprop_t(name, p)
{
    attrsref().include(xword_t(ia_folder));
    graduate(grade);
}

void htmlelem_t::chkcanhavectt() const
{
    if (!canhavectt())
        BRM_RAISE(err::illegal);
}

void htmlelem_t::chkcanhavepcd() const
{
    if (!canhavepcd())
        BRM_RAISE(err::illegal);
}

// Gives the element a property list with the wanted number of slots. Grade 0 is refused with
// false; a grade it already has leaves the list alone and returns true.
bool htmlelem_t::graduate(xword_t grade)
{
    if (grade == 0)
        return false;
    if (grade != getgrade())
        m_list.create(tid_htmlprop_p, grade, listextent, false);
    return true;
}

void htmlelem_t::setlist(const dlist_t& list)
{
    // A list without data clears the element's own and is not type checked.
    if (!list.hasdata()) {
        m_list.destroy();
        return;
    }
    // The type is checked before the list is taken over, because getpropref casts the items to
    // property handles.
    list.chkhastype(tid_htmlprop_p);
    m_list = list;
}

pos_t htmlelem_t::addprop(const htmlprop_p& q, xword_t slot)
{
    // The first property creates the list, just wide enough for its slot: slot 2 makes a list of
    // grade 3. A list that already exists is not widened, so later slots must fit the grade it
    // has.
    if (!m_list.hasdata() && !graduate(slot + 1))
        return pos_t::nil();
    return m_list.addtail(static_cast<rvalue_t>(q), slot);
}

void htmlelem_t::setprop(const pos_t& pos, const htmlprop_p& q, xword_t slot)
{
    m_list.chkhastype(tid_htmlprop_p);
    m_list.setelt(pos, static_cast<rvalue_t>(q), slot);
}

const htmlprop_p& htmlelem_t::getpropref(const pos_t& pos, xword_t slot) const
{
    m_list.chkhastype(tid_htmlprop_p);
    return static_cast<const htmlprop_p&>(m_list.getelt(pos, slot));
}

htmlprop_p& htmlelem_t::getpropref(const pos_t& pos, xword_t slot)
{
    m_list.chkhastype(tid_htmlprop_p);
    return static_cast<htmlprop_p&>(m_list.geteltref(pos, slot));
}

const htmlprop_t& htmlelem_t::getprop(const pos_t& pos, xword_t slot) const { return getpropref(pos, slot).getobj(); }

poslot_t htmlelem_t::findprop(const htmlprop_t& q) const
{
    return m_list.hasdata() ? m_list.findelt(static_cast<rvalue_t>(htmlprop_p(q, false))) : poslot_t::nil();
}

// Unlike the form without a position, this one does not ask whether there is a list; a caller that
// holds a position in it already has one.
poslot_t htmlelem_t::findprop(const pos_t& pos, const htmlprop_t& q) const
{
    return m_list.findelt(pos, static_cast<rvalue_t>(htmlprop_p(q, false)));
}

poslot_t htmlelem_t::findprop(const string_t& name, bool full) const
{
    return m_list.hasdata() ? findprop(m_list.gethead(), name, full) : poslot_t::nil();
}

// Compares each property's name, or its canonical full name when full is set, with the text given,
// starting from pos. The canonical form is the path with the name appended, so the text must be
// written in that form too.
poslot_t htmlelem_t::findprop(const pos_t& pos, const string_t& name, bool full) const
{
    return m_list.findslot(pos, [&](const pos_t& p, xword_t slot) {
        const htmlprop_t& q = getprop(p, slot);
        return (full ? q.getfullname(true) : q.getname()).string_t::comparewith(name).eq();
    });
}

void htmlelem_t::removeall()
{
    if (m_list.hasdata())
        m_list.removeall();
}

// Properties and text go before the new tag is set, so nothing that belonged to the old tag
// carries over. The name, path and attribute bits stay.
void htmlelem_t::reset(htmleid_t tag)
{
    m_list.destroy();
    m_pcdata.empty();
    setrawid(tag);
}

// Appends only the properties of e; its character data and its tag are not taken over. A missing
// or empty list in e leaves this element unchanged.
htmlelem_t& htmlelem_t::operator+=(const htmlelem_t& e)
{
    if (e.m_list.hasdata() && !e.m_list.isempty())
        m_list.pushtail(e.m_list, pos_t::nil(), pos_t::nil());
    return *this;
}

void htmlelem_t::setattrs(const bitset_t& set)
{
    attrsref() = set;
    attrsref().include(xword_t(ia_folder));
}

// Raises before anything is stored if the element may not hold character data, so a refused call
// keeps the old text.
void htmlelem_t::setpcdata(const string_t& text)
{
    chkcanhavepcd();
    m_pcdata = text;
}

void htmlelem_t::addpcdata(const string_t& text)
{
    chkcanhavepcd();
    m_pcdata.append(text);
}

// Sets the path on the properties in the given slot of each node. Child elements are not reached
// from here, since they live in the document's tree.
void htmlelem_t::repath(const path_t& p, xword_t slot)
{
    if (!m_list.hasdata())
        return;
    for (pos_t node = m_list.gethead(); node.isnotnil(); m_list.movenext(node, true))
        getpropref(node, slot)->setpath(p);
}

// Walks the element in output order: begin tag with the attributes of slot a, character data,
// children, end tag. A P with the text x and a child B gives the P tag, x, all of B, and then the
// P end tag. Each child is written through the sink and comes back here by its own textify or
// shipout, so the recursion is as deep as the tree.
void htmlelem_t::emit(const poslot_t& place, const htmldoc_t& doc, xword_t a, htmlsink_t& sink) const
{
    // An element with tag id 0 writes nothing, and its children are dropped with it.
    if (gettagid() == 0)
        return;
    sink.put(htmtokens(5));
    sink.put(gettagname());
    // A slot at or past the grade means no attributes rather than an error.
    if (a < getgrade())
        for (pos_t node = m_list.gethead(); node.isnotnil(); m_list.movenext(node, true)) {
            const htmlprop_t& q = getprop(node, a);
            // An attribute that the element cannot have, or that refuses it, is left out silently.
            // analyse applies the same two tests but reports the place.
            if (canhave(q) && q.analyse(*this))
                sink.put(q, *this);
        }
    sink.put(htmtokens(7));
    if (canhavepcd())
        sink.put(m_pcdata);
    // Children come after the whole of the text, since the element keeps its text as one string
    // and not between its children. They are read from the slot of place, while a goes on choosing
    // the attribute slot.
    for (pos_t child = doc.down(place.getpos()); child.isnotnil(); child = doc.next(child)) {
        const htmlelem_t& c = doc.getelem(child, place.getslot());
        // A child that cannot nest here is skipped together with everything below it.
        if (c.cannestin(*this))
            sink.put(c, poslot_t(child, place.getslot()), doc, a);
    }
    // An element without content, such as BR, gets no end tag.
    if (canhavectt()) {
        sink.put(htmtokens(6));
        sink.put(gettagname());
        sink.put(htmtokens(7));
    }
}

string_t htmlelem_t::textify(const poslot_t& place, const htmldoc_t& doc, xword_t a) const
{
    textsink_t sink;
    emit(place, doc, a, sink);
    return sink.gettext();
}

ucard_t htmlelem_t::shipout(const poslot_t& place, const htmldoc_t& doc, xword_t a, streak_t& s) const
{
    streamsink_t sink(s);
    emit(place, doc, a, sink);
    return sink.getcount();
}

// Follows the same path as emit but writes nothing and stops at the first refusal, depth first. A
// refused attribute gives the element's position and the node in its list; a child that cannot
// nest gives the child's position and nil; an empty pair means that nothing was refused.
pospos_t htmlelem_t::analyse(const poslot_t& place, const htmldoc_t& doc, xword_t a) const
{
    if (gettagid() == 0)
        return pospos_t();
    if (a < getgrade())
        for (pos_t node = m_list.gethead(); node.isnotnil(); m_list.movenext(node, true)) {
            const htmlprop_t& q = getprop(node, a);
            if (!canhave(q) || !q.analyse(*this))
                return pospos_t(place.getpos(), node);
        }
    for (pos_t child = doc.down(place.getpos()); child.isnotnil(); child = doc.next(child)) {
        const htmlelem_t& c = doc.getelem(child, place.getslot());
        if (!c.cannestin(*this))
            return pospos_t(child, pos_t::nil());
        const pospos_t below = c.analyse(poslot_t(child, place.getslot()), doc, a);
        // A find further down is passed up unchanged, so the caller sees the position where it
        // arose and the later children are not visited.
        if (!below.isnil())
            return below;
    }
    return pospos_t();
}

} // namespace brm
