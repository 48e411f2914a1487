// nethtm.doc: the HTML document tree (see nethtm.h). Counts, node paths,
// searches and re-pathing are the walks shared with the other trees of
// entries (adtetr), over the elements behind the handles.
#include "brumel/io/adtetr.h"
#include "brumel/web/nethtm.h"

namespace brm {

namespace {

// Makes the accessor that the shared walks use to reach an element by position and slot. It keeps
// a reference to d, so it must not outlive the document. The return type is spelled out because a
// lambda would otherwise deduce a plain htmlelem_t and copy the element at each step.
auto elements(const htmldoc_t& d)
{
    return [&d](const pos_t& pos, xword_t slot) -> const htmlelem_t& { return d.getelem(pos, slot); };
}

} // namespace

const htmldoc_t& htmldoc_t::sample()
{
    static const htmldoc_t d;
    return d;
}

// The tree is set up first by the delegated constructor, and only then does newroot check the
// element. If that check raises, the document already counts as constructed, so its destructor
// runs.
htmldoc_t::htmldoc_t(xword_t grade, xword_t extent, const htmlelem_p& e, xword_t slot) : htmldoc_t(grade, extent)
{
    newroot(e, slot);
}

void htmldoc_t::chkcanaccept(htmldtd_t dtd) const
{
    if (!canaccept(dtd))
        BRM_RAISE(err::illegal);
}

// The nil test has to come first, since the DTD is read through the handle. The two refusals
// differ: nilhandle for no element, illegal for an element whose DTD this document does not
// accept.
void htmldoc_t::chkelem(const htmlelem_p& e) const
{
    if (e.isnil())
        BRM_RAISE(err::nilhandle);
    chkcanaccept(e->getdtd());
}

const htmlelem_t& htmldoc_t::getelem(const pos_t& pos, xword_t slot) const
{
    // The tree stores its items untyped, and the cast below holds only if they are element
    // handles, which this check establishes first.
    chkhastype(tid_htmlelem_p);
    return static_cast<const htmlelem_p&>(getelt(pos, slot)).getobj();
}

// Gives the stored handle itself for writing, where getelem gives the object behind it for
// reading. What is assigned through this reference does not pass chkelem.
htmlelem_p& htmldoc_t::getelemref(const pos_t& pos, xword_t slot)
{
    chkhastype(tid_htmlelem_p);
    return static_cast<htmlelem_p&>(geteltref(pos, slot));
}

// The check comes before the store, so a refused element leaves the tree as it was.
void htmldoc_t::setelem(const pos_t& pos, const htmlelem_p& e, xword_t slot)
{
    chkelem(e);
    setelt(pos, static_cast<rvalue_t>(e), slot);
}

void htmldoc_t::setnode(const pos_t& to, const pos_t& from, const htmldoc_t& d)
{
    chkdoc(d);
    setelts(to, from, d);
}

pos_t htmldoc_t::newroot(const htmlelem_p& e, xword_t slot)
{
    chkelem(e);
    return makeroot(static_cast<rvalue_t>(e), slot);
}

pos_t htmldoc_t::newroot(const htmldoc_t& d, const pos_t& pos)
{
    chkdoc(d);
    return makeroot(d, pos);
}

// The adding method of the tree comes in as a member pointer, so that one body can put the element
// check in front of any adder with this signature.
pos_t htmldoc_t::putelem(pos_t (tree_t::*add)(const rvalue_t&, const pos_t&, xword_t), const htmlelem_p& e,
                         const pos_t& pos, xword_t slot)
{
    chkelem(e);
    return (this->*add)(static_cast<rvalue_t>(e), pos, slot);
}

// The same for adders that take from another document. Both positions have the same type, so
// swapping them would compile: srcpos lies in d and pos in this tree.
pos_t htmldoc_t::putdoc(pos_t (tree_t::*add)(const tree_t&, const pos_t&, const pos_t&), const htmldoc_t& d,
                        const pos_t& srcpos, const pos_t& pos)
{
    chkdoc(d);
    return (this->*add)(d, srcpos, pos);
}

// Adds d through addsup unless pos is the root, in which case nothing is added and nil comes back.
// The document is checked first, so an unacceptable one raises even at the root.
pos_t htmldoc_t::putdup(const htmldoc_t& d, const pos_t& srcpos, const pos_t& pos)
{
    chkdoc(d);
    return isroot(pos) ? pos_t::nil() : addsup(d, srcpos, pos);
}

pos_t htmldoc_t::supertree(const htmldoc_t& d)
{
    chkdoc(d);
    // The qualifier is needed: the bare name would find this method again and recurse without end.
    return tree_t::supertree(d);
}

void htmldoc_t::plant(const pos_t& pos, const pos_t& srcpos, const htmldoc_t& d, bool keep)
{
    chkdoc(d);
    tree_t::plant(pos, srcpos, d, keep);
}

xword_t htmldoc_t::countent(const pos_t& pos, xword_t flags) const
{
    return entrytree::countent(*this, elements(*this), pos, flags);
}

xword_t htmldoc_t::countsib(const pos_t& pos, xword_t flags) const
{
    return entrytree::countsib(*this, elements(*this), pos, flags);
}

xword_t htmldoc_t::countdesce(const pos_t& pos, xword_t flags, xword_t depth) const
{
    return entrytree::countdesce(*this, elements(*this), pos, flags, depth);
}

xword_t htmldoc_t::countances(const pos_t& pos, xword_t flags, xword_t n) const
{
    return entrytree::countances(*this, elements(*this), pos, flags, n);
}

xword_t htmldoc_t::count(xword_t flags, xword_t depth) const
{
    // An empty document has no root to start from, so it is answered here without a walk.
    return isempty() ? 0 : countdesce(getroot(), flags, depth);
}

path_t htmldoc_t::getnpath(const pos_t& top, const pos_t& pos, xword_t slot) const
{
    return entrytree::getnpath(*this, elements(*this), top, pos, slot);
}

pos_t htmldoc_t::getpnode(const pos_t& pos, const path_t& path, xword_t slot) const
{
    return entrytree::getpnode(*this, elements(*this), pos, path, slot);
}

bool htmldoc_t::findelem(const pos_t& pos, const path_t& path, poslot_t& found) const
{
    return entrytree::findbypath(*this, elements(*this), pos, path, found);
}

bool htmldoc_t::findelem(const pos_t& pos, const string_t& name, poslot_t& found) const
{
    return entrytree::findbyname(*this, elements(*this), pos, name, found);
}

bool htmldoc_t::findelem(const pos_t& pos, const htmlelem_t& e, poslot_t& found) const
{
    // The tree holds handles and not elements, so the element sought is put behind a temporary
    // handle for the length of the search.
    return findelt(pos, static_cast<rvalue_t>(htmlelem_p(e, false)), found);
}

void htmldoc_t::repath(const pos_t& pos, xword_t slot)
{
    // This walk changes elements, so it gets its own accessor that returns a writable reference,
    // in place of the read-only one from elements.
    entrytree::repath(
        *this, [this](const pos_t& p, xword_t s) -> htmlelem_t& { return getelemref(p, s).getobjref(); }, pos, slot);
}

// Checks the element at place and what lies below it, and returns where the first refusal was met.
// An empty pair means that none was found, which is also the answer for an empty document.
pospos_t htmldoc_t::analyse(const poslot_t& place, xword_t a) const
{
    if (isempty())
        return pospos_t();
    return getelem(place.getpos(), place.getslot()).analyse(place, *this, a);
}

string_t htmldoc_t::textify(const poslot_t& place, xword_t a) const
{
    if (isempty())
        return string_t();
    return getelem(place.getpos(), place.getslot()).textify(place, *this, a);
}

// The element writes itself and its children to s and returns the sum of what the stream reported
// for each piece. The document goes along because an element reaches its children only through the
// tree.
ucard_t htmldoc_t::shipout(const poslot_t& place, xword_t a, streak_t& s) const
{
    if (isempty())
        return 0;
    return getelem(place.getpos(), place.getslot()).shipout(place, *this, a, s);
}

} // namespace brm
