// adtenv: properties and environments (see adtenv.h).
#include "brumel/io/adtenv.h"

#include "brumel/io/adtetr.h"
#include "brumel/core/adtpkt.h"
#include "brumel/platform/osenv.h"

#include <utility>
#include <vector>

namespace brm {

namespace {

// A variable's value as a string of 2-byte characters; an empty value is an
// empty string of that width.
string_t textof16(const std::string& value) { return value.empty() ? string_t(2, 0) : textofnative(value); }

} // namespace

const property_t& property_t::sample()
{
    static const property_t q;
    return q;
}

void property_t::detach()
{
    path_t::detach();
    m_data.detach();
    m_name.detach();
    m_label.detach();
    m_attrs.detach();
}

property_t::property_t(const property_t& q, const path_t& p) : property_t(q) { setpath(p); }

// Path, label, value and dates play no part: two properties named alike in different paths compare
// equal. The list sorting, the sorted insertion and the search by property in environ_t rest on
// this order.
bias_t property_t::comparewith(const property_t& q) const
{
    if (this == &q)
        return bias_t(cmp_eq);
    return m_name.string_t::comparewith(q.m_name);
}

void property_t::setattrs(const bitset_t& set)
{
    // The member is taken out of m_attrs directly because the public exclude refuses member 9. A
    // set of 1, 9 and 10 is stored as 1 and 10.
    m_attrs = set;
    m_attrs.exclude(xword_t(ia_folder));
}

void property_t::setpathname(const path_t& p, const string_t& s)
{
    setpath(p);
    setname(s);
}

void property_t::setdates(const date_t& created, const date_t& accessed, const date_t& modified)
{
    m_dates.setdates(created, accessed, modified);
}

bool property_t::include(xword_t a)
{
    // The guard keeps the kind of entry out of callers' hands. Code in the class family that must
    // set member 9 goes through attrsref instead.
    if (a == ia_folder)
        return inspect(ia_folder);
    return m_attrs.include(a);
}

bool property_t::exclude(xword_t a)
{
    if (a == ia_folder)
        return !inspect(ia_folder);
    return m_attrs.exclude(a);
}

string_t property_t::getfullname(bool canon) const
{
    if (canon)
        return getcanon(false) + m_name;
    return path_t(getpath(), m_name).getfulltext();
}

void property_t::decompose(const path_t& p)
{
    // Both pieces are taken into locals before setpathname overwrites the path, so p may be this
    // property's own path. The label keeps its old text.
    string_t trail;
    const path_t prefix = p.getprefix(trail);
    setpathname(prefix, trail);
}

void property_t::setfromfile(const file_t& f)
{
    setpath(f.getpath());
    m_name = f.getname();
    // A file entry has no label, so the name serves for both. A property named a with label b that
    // goes through getasfile and back therefore returns with label a.
    m_label = f.getname();
    m_data = f.getinfo();
    // Going through setattrs drops member 9, which matters when f is really the entry part of a
    // folder.
    setattrs(f.getattrs());
    m_dates = f.getdateline();
}

file_t property_t::getasfile() const
{
    file_t f(getpath(), m_name);
    f.setinfo(m_data);
    f.setattrs(m_attrs);
    f.setdateline(m_dates);
    return f;
}

bool property_t::loadfromsys()
{
    std::string value;
    if (m_name.isempty() || !os_getenvvar(nativeof(m_name), value))
        return false;
    // The text is converted before it replaces m_data. An empty value still becomes a string, with
    // 2-byte characters, so the data has type tid_string after every successful load.
    m_data = union_t(static_cast<rvalue_t>(textof16(value)));
    return true;
}

bool property_t::savetosys() const
{
    // The type test must come before the cast below, which is unchecked and would treat any other
    // value as a string.
    if (m_name.isempty() || !m_data.hastype(tid_string))
        return false;
    return os_setenvvar(nativeof(m_name), nativeof(static_cast<const string_t&>(m_data.getvalue())));
}

bool property_t::serialize(packetbuf_t& pb, bool append) const
{
    // A property can be written only behind what the buffer already holds; a request to start
    // afresh is refused before anything is written. The pieces then go out in a fixed order that
    // deserialize repeats, and the first failure stops the chain with the earlier pieces already
    // written.
    if (!append)
        return false;
    return path_t::serialize(pb, true) && m_data.serialize(pb, true) && m_name.serialize(pb, true) &&
           m_label.serialize(pb, true) && m_attrs.serialize(pb, true) && m_dates.serialize(pb, true);
}

bool property_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    if (!path_t::deserialize(pb, pos))
        return false;
    // These five pieces are read into locals and assigned after the last one has been read, so a
    // failure among them leaves the matching members as they were. The path is read straight into
    // the object. The reading order must stay that of serialize.
    union_t data;
    string_t name, label;
    bitset_t attrs;
    dateline_t dates;
    if (!data.deserialize(pb, pos) || !name.deserialize(pb, pos) || !label.deserialize(pb, pos) ||
        !attrs.deserialize(pb, pos) || !dates.deserialize(pb, pos))
        return false;
    m_data = data;
    m_name = name;
    m_label = label;
    setattrs(attrs);
    m_dates = dates;
    return true;
}

const environ_t& environ_t::sample()
{
    static const environ_t e;
    return e;
}

void environ_t::detach()
{
    property_t::detach();
    m_list.detach();
}

// attrsref is used because include would refuse member 9 and merely report that it is absent.
environ_t::environ_t() { attrsref().include(xword_t(ia_folder)); }

environ_t::environ_t(const path_t& p, xword_t grade) : property_t(string_t(), p)
{
    attrsref().include(xword_t(ia_folder));
    // With grade 0 this does nothing and the environment starts without a list; the first addprop
    // then makes one.
    graduate(grade);
}

environ_t::environ_t(const string_t& name, const path_t& p, xword_t grade) : property_t(name, p)
{
    attrsref().include(xword_t(ia_folder));
    graduate(grade);
}

void environ_t::setattrs(const bitset_t& set)
{
    // The base version would strip member 9, so the set is written directly. Member 11 is taken
    // over as given: a set that carries it makes issorted true without any sorting, and addprop
    // acts on that.
    attrsref() = set;
    attrsref().include(xword_t(ia_folder));
}

const property_t& environ_t::getprop(const pos_t& pos, xword_t slot) const
{
    m_list.chkhastype(tid_property);
    return static_cast<const property_t&>(m_list.getelt(pos, slot));
}

// Renaming a property through this reference neither moves it in the list nor clears member 11. In
// a sorted environment, follow a rename with sort, or exclude ia_sorted, before adding more
// properties.
property_t& environ_t::getpropref(const pos_t& pos, xword_t slot)
{
    m_list.chkhastype(tid_property);
    return *static_cast<property_t*>(m_list.geteltref(pos, slot).getdata());
}

void environ_t::removeprops()
{
    if (m_list.hasdata())
        m_list.removeall();
}

bool environ_t::graduate(xword_t grade)
{
    if (grade == 0)
        return false;
    // Asking for the current grade keeps the entries; going from grade 1 to 2 discards them. The
    // result of create is not looked at, so true means the grade was acceptable, not that storage
    // exists.
    if (grade != getgrade())
        m_list.create(tid_property, grade, 25, false);
    return true;
}

pos_t environ_t::addprop(const property_t& q, xword_t slot)
{
    // The smallest grade that contains the slot is chosen: slot 2 gives grade 3. An existing list
    // is never regraded here, so slot must lie below its grade.
    if (!m_list.hasdata())
        graduate(slot + 1);
    // Tested again because graduate does not report whether the list really got storage.
    if (!m_list.hasdata())
        return pos_t::nil();
    if (issorted())
        return m_list.insert(so_ascending, static_cast<rvalue_t>(q), slot);
    return m_list.addtail(static_cast<rvalue_t>(q), slot);
}

bool environ_t::sort(xword_t slot)
{
    // Member 11 is set only after the list reports success, since from then on addprop trusts it
    // and inserts by name instead of appending.
    if (!m_list.sort(so_ascending, slot))
        return false;
    attrsref().include(xword_t(ia_sorted));
    return true;
}

// Just the name of q is used; a match may differ from q in path, label and value.
poslot_t environ_t::findprop(const property_t& q) const { return findprop(q.getname(), false); }

poslot_t environ_t::findprop(const pos_t& pos, const property_t& q) const { return findprop(pos, q.getname(), false); }

poslot_t environ_t::findprop(const string_t& name, bool full) const { return findprop(m_list.gethead(), name, full); }

poslot_t environ_t::findprop(const pos_t& pos, const string_t& name, bool full) const
{
    if (!m_list.hasdata())
        return poslot_t::nil();
    // The list gets nothing but a yes-or-no test, so this is a linear search even in a sorted
    // environment. With full set, a full name is built for every property visited, which makes
    // that form the costlier one.
    return m_list.findslot(pos, [&](const pos_t& p, xword_t slot) {
        const property_t& q = getprop(p, slot);
        return (full ? q.getfullname(true) : q.getname()).string_t::comparewith(name).eq();
    });
}

void environ_t::setfromfolder(const folder_t& f)
{
    setpath(f.getpath());
    setname(f.getname());
    setdata(f.getinfo());
    // The attributes must be in place before the entries are added: a sorted folder hands over
    // member 11, and addprop then places each entry by name rather than at the tail.
    setattrs(f.getattrs());
    setdateline(f.getdateline());
    const xword_t grade = f.getgrade();
    if (grade == 0) {
        if (m_list.hasdata())
            m_list.removeall();
        return;
    }
    graduate(grade);
    const dlist_t& files = f.getlist();
    // Every addprop call makes a node of its own, so a folder of 3 nodes and grade 2 adds 6 nodes
    // here, each filled at one slot.
    for (pos_t p = files.gethead(); p.isnotnil(); files.movenext(p, true))
        for (xword_t slot = 0; slot < grade; ++slot)
            addprop(property_t(f.getfile(p, slot)), slot);
}

folder_t environ_t::getasfolder() const
{
    folder_t f(getpath(), getname(), getgrade());
    f.setinfo(getdata());
    f.setattrs(getattrs());
    f.setdateline(getdateline());
    // As in the other direction, each slot of each node becomes a separate node: 3 nodes of grade
    // 2 give a folder list of 6. Labels are lost, as a file entry has no place for them.
    if (m_list.hasdata())
        for (pos_t p = m_list.gethead(); p.isnotnil(); m_list.movenext(p, true))
            for (xword_t slot = 0; slot < getgrade(); ++slot)
                f.addfile(getprop(p, slot).getasfile(), slot);
    return f;
}

environ_t environ_t::getsysenv()
{
    // The new environment is not marked sorted, so addprop appends and the variables keep the
    // order in which the system listed them.
    environ_t e(path_t(), 1);
    for (const os_envvar_t& v : os_loadenviron()) {
        property_t q(textofnative(v.first), path_t());
        q.setdatav(static_cast<rvalue_t>(textof16(v.second)));
        e.addprop(q, 0);
    }
    return e;
}

// The attributes are replaced too, leaving just member 9, so an earlier sorted mark is gone. The
// result is true even when no variable was read.
bool environ_t::loadfromsys()
{
    *this = getsysenv();
    return true;
}

bool environ_t::savetosys() const
{
    // An environment without a list still passes an empty set on, which asks for a process
    // environment with no variables, not for no change.
    std::vector<os_envvar_t> wanted;
    if (m_list.hasdata()) {
        for (pos_t p = m_list.gethead(); p.isnotnil(); m_list.movenext(p, true)) {
            const property_t& q = getprop(p, 0);
            // Such properties are skipped without making the result false. The type test also
            // guards the unchecked cast below.
            if (q.getname().isempty() || !q.getdata().hastype(tid_string))
                continue;
            wanted.emplace_back(nativeof(q.getname()), nativeof(static_cast<const string_t&>(q.getdata().getvalue())));
        }
    }
    return os_saveenviron(wanted) == 0;
}

bool environ_t::serialize(packetbuf_t& pb, bool append) const
{
    // The property part refuses when append is false, so the list is not reached in that case and
    // can be written with a plain true.
    return property_t::serialize(pb, append) && m_list.serialize(pb, true);
}

bool environ_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    dlist_t list;
    if (!property_t::deserialize(pb, pos) || !list.deserialize(pb, pos))
        return false;
    // The type is checked on the local list before it replaces m_list, so a list of foreign
    // elements never gets in. A list without storage has no elements to check and is accepted.
    if (list.hasdata() && !list.hastype(tid_property))
        BRM_RAISE(err::mismatch);
    m_list = list;
    // Reading the property part stored the attributes without member 9, so it has to be put back.
    attrsref().include(xword_t(ia_folder));
    return true;
}

} // namespace brm

namespace brm {

const profile_t& profile_t::sample()
{
    static const profile_t p;
    return p;
}

profile_t::profile_t(xword_t grade, xword_t capacity, const environ_t& e, xword_t slot)
    : profile_t(grade, capacity)
{
    // The delegated constructor has already made the tree for environments, so the root has a
    // place to go; slot must lie below grade.
    newroot(e, slot);
}

const environ_t& profile_t::getenv(const pos_t& pos, xword_t slot) const
{
    chkhastype(tid_environ);
    return static_cast<const environ_t&>(getelt(pos, slot));
}

environ_t& profile_t::getenvref(const pos_t& pos, xword_t slot)
{
    chkhastype(tid_environ);
    return static_cast<environ_t&>(geteltref(pos, slot));
}

void profile_t::setenv(const pos_t& pos, const environ_t& e, xword_t slot)
{
    chkhastype(tid_environ);
    setelt(pos, static_cast<rvalue_t>(e), slot);
}

namespace {

// Gives the entrytree functions their access to the environments. The written return type is
// needed, as a deduced one would copy an environment on each call. The profile is captured by
// reference, so the result must not outlive it.
auto environs(const profile_t& p)
{
    return [&p](const pos_t& pos, xword_t slot) -> const environ_t& { return p.getenv(pos, slot); };
}

} // namespace

xword_t profile_t::countent(const pos_t& pos, xword_t flags) const
{
    return entrytree::countent(*this, environs(*this), pos, flags);
}

xword_t profile_t::countsib(const pos_t& pos, xword_t flags) const
{
    return entrytree::countsib(*this, environs(*this), pos, flags);
}

xword_t profile_t::countdesce(const pos_t& pos, xword_t flags, xword_t depth) const
{
    return entrytree::countdesce(*this, environs(*this), pos, flags, depth);
}

xword_t profile_t::countances(const pos_t& pos, xword_t flags, xword_t n) const
{
    return entrytree::countances(*this, environs(*this), pos, flags, n);
}

xword_t profile_t::count(xword_t flags, xword_t depth) const
{
    // An empty tree has no root to start from, hence the test first.
    return isempty() ? 0 : countdesce(getroot(), flags, depth);
}

path_t profile_t::getnpath(const pos_t& top, const pos_t& pos, xword_t slot) const
{
    return entrytree::getnpath(*this, environs(*this), top, pos, slot);
}

pos_t profile_t::getpnode(const pos_t& pos, const path_t& path, xword_t slot) const
{
    return entrytree::getpnode(*this, environs(*this), pos, path, slot);
}

void profile_t::repath(const pos_t& pos, xword_t slot)
{
    // The walk changes entries, so it gets a writable accessor instead of environs. Without the
    // reference return type it would change copies and the tree would stay as it was.
    entrytree::repath(*this, [this](const pos_t& p, xword_t s) -> environ_t& { return getenvref(p, s); }, pos, slot);
}

bool profile_t::findenv(const pos_t& pos, const path_t& path, poslot_t& found) const
{
    return entrytree::findbypath(*this, environs(*this), pos, path, found);
}

bool profile_t::findenv(const pos_t& pos, const string_t& name, poslot_t& found) const
{
    return entrytree::findbyname(*this, environs(*this), pos, name, found);
}

void profile_t::setfromdir(const dir_t& d)
{
    if (d.isempty()) {
        if (hasdata())
            removeall();
        return;
    }
    setfromdir(d.getroot(), d);
}

void profile_t::setfromdir(const pos_t& pos, const dir_t& d)
{
    // Both trees need the same grade because fldr2env fills slots 0 up to grade - 1 of each new
    // node. With equal grades the present nodes stay and end up beneath the new root.
    if (!hasdata() || getgrade() != d.getgrade())
        create(d.getgrade(), d.getcapacity());
    const xword_t grade = d.getgrade();
    const pos_t root = makeroot();
    fldr2env(grade, root, pos, d);
    // Depth first over (source, target) pairs.
    std::vector<std::pair<pos_t, pos_t>> stack{{pos, root}};
    while (!stack.empty()) {
        // The pair is copied, not referenced, because pop_back destroys the stack's element.
        // Siblings are visited last to first, yet the copy keeps their order, since all children
        // of a node are linked before any of them is visited.
        const auto [src, dst] = stack.back();
        stack.pop_back();
        pos_t made = pos_t::nil();
        for (pos_t child = d.down(src); child.isnotnil(); child = d.next(child)) {
            made = made.isnil() ? adddown(dst) : addnext(made);
            fldr2env(grade, made, child, d);
            stack.emplace_back(child, made);
        }
    }
}

// Each target node exists before fill is called for it, so fill can write its slots at once. An
// explicit stack keeps deep trees from using up the call stack.
template <typename F> void profile_t::copyshape(const pos_t& pos, dir_t& d, F fill) const
{
    const pos_t root = d.makeroot();
    fill(pos, root);
    std::vector<std::pair<pos_t, pos_t>> stack{{pos, root}};
    while (!stack.empty()) {
        const auto [src, dst] = stack.back();
        stack.pop_back();
        pos_t made = pos_t::nil();
        for (pos_t child = down(src); child.isnotnil(); child = next(child)) {
            // The first child goes below the parent and each later one after its predecessor;
            // adding them all with adddown would reverse their order.
            made = made.isnil() ? d.adddown(dst) : d.addnext(made);
            fill(child, made);
            stack.emplace_back(child, made);
        }
    }
}

dir_t profile_t::getasdir() const { return isempty() ? dir_t() : getasdir(getroot()); }

dir_t profile_t::getasdir(const pos_t& pos) const
{
    dir_t d(getgrade(), getcapacity());
    copyshape(pos, d, [&](const pos_t& from, const pos_t& to) { env2fldr(getgrade(), from, to, d); });
    return d;
}

dir_t profile_t::getasdir(const pos_t& pos, xword_t slot) const
{
    // One slot is taken from each node, so grade 1 is enough: slot 2 of a profile of grade 3 lands
    // in slot 0.
    dir_t d(1, getcapacity());
    copyshape(pos, d, [&](const pos_t& from, const pos_t& to) { slt2fldr(slot, from, to, d); });
    return d;
}

namespace {

// Starting from a fresh environment ensures that the result holds nothing but what f supplies.
environ_t asenviron(const folder_t& f)
{
    environ_t e;
    e.setfromfolder(f);
    return e;
}

} // namespace

// count must not exceed the grade of either tree, as the same index is used on both sides.
void profile_t::fldr2env(xword_t count, const pos_t& pos, const pos_t& srcpos, const dir_t& d)
{
    for (xword_t i = 0; i < count; ++i)
        setenv(pos, asenviron(d.getfolder(srcpos, i)), i);
}

void profile_t::env2fldr(xword_t count, const pos_t& pos, const pos_t& dstpos, dir_t& d) const
{
    for (xword_t i = 0; i < count; ++i)
        d.setfolder(dstpos, getenv(pos, i).getasfolder(), i);
}

void profile_t::slt2fldr(xword_t slot, const pos_t& pos, const pos_t& dstpos, dir_t& d) const
{
    d.setfolder(dstpos, getenv(pos, slot).getasfolder(), 0);
}

// As in slt2fldr, slot selects on the source side, here the folder in d, and the target is slot 0.
void profile_t::fldr2slt(xword_t slot, const pos_t& pos, const pos_t& srcpos, const dir_t& d)
{
    setenv(pos, asenviron(d.getfolder(srcpos, slot)), 0);
}

} // namespace brm
