// adtfsm: automata: states, rules and actions, the automaton's sets, its
// constructions, checks and runs.
#include "brumel/text/adtfsm.h"
#include "brumel/core/adtpkt.int.h"
#include "brumel/containers/adtvnt.h"

#include <map>
#include <set>

namespace brm {

namespace {

using pkt::getword;
using pkt::putword;
using pkt::writeparts;

// The members of a set of T, ascending; none for a set of another type.
template <class T>
std::vector<T> elementsof(const binset_t& set)
{
    // The result holds copies, not references into the set. The callers rely on this: they add to,
    // delete from or empty the same set while they loop over the vector, which a live walk of the
    // set would not allow.
    std::vector<T> out;
    // A script whose sets were not made yet has untyped sets; for the callers it then simply has
    // no rules and no states.
    if (!set.hastype(T::getdt()))
        return out;
    stack_t walk = set.incrstart();
    rvalue_t v;
    while (set.incrnext(walk, v))
        out.push_back(*static_cast<const T*>(v.getdata()));
    return out;
}

// The action is the one object that every copy of a state or rule shares:
// it is called in place, never made private first.
fmaction_t& actionof(const fmaction_p& action) { return const_cast<fmaction_t&>(action.getobj()); }

// The state a set member refers to; 0x8000000D for a member of another
// type.
const fmstate_t& stateat(const rvalue_t& member)
{
    // The check has to come before the cast, which would otherwise read foreign data as a state.
    member.chkhastype(tid_fmstate);
    return *static_cast<const fmstate_t*>(member.getdata());
}

binset_t stateset() { return binset_t(tid_fmstate, fmscript_t::extent); }

void addstate(binset_t& set, const fmstate_t& state) { set.include(rvalue_t(state), true); }

} // namespace

// ---- fmaction_t

const fmaction_t& fmaction_t::sample()
{
    static const fmaction_t s;
    return s;
}

// The three event hooks answer true by default, which lets a run go on. An override that returns
// false stops the run at that point.
bool fmaction_t::transit(const fmrule_t&) { return true; }
bool fmaction_t::enter(const fmstate_t&) { return true; }
bool fmaction_t::leave(const fmstate_t&) { return true; }
bool fmaction_t::packextra(packetbuf_t&, bool) const { return true; }
bool fmaction_t::unpackextra(const packetbuf_t&, xword_t&) { return true; }

bool fmaction_t::serialize(packetbuf_t& pb, bool append) const
{
    if (!append)
        return false;
    // The base class writes no bytes of its own, so the byte form of an action is what packextra
    // adds. An override of packextra needs an unpackextra that reads exactly the same bytes, or
    // the parts stored after the action are misread.
    return packextra(pb, append);
}

bool fmaction_t::deserialize(const packetbuf_t& pb, xword_t& pos) { return unpackextra(pb, pos); }

// ---- fmstate_t

const fmstate_t& fmstate_t::sample()
{
    static const fmstate_t s;
    return s;
}

fmstate_t& fmstate_t::operator=(const fmstate_t& other)
{
    if (&other == this)
        return *this;
    string_t::operator=(other);
    m_stateno = other.m_stateno;
    m_data = other.m_data;
    m_action = other.m_action;
    return *this;
}

bias_t fmstate_t::comparewith(const fmstate_t& other) const
{
    if (&other == this)
        return cmp_eq;
    // The number decides first and the text only on a tie: state 1 "b" comes before state 2 "a",
    // and states 1 "a" and 1 "b" are two different states. Data and action take no part, so states
    // that differ in these alone count as the same member of a set.
    if (m_stateno != other.m_stateno)
        return m_stateno < other.m_stateno ? cmp_lt : cmp_gt;
    return string_t::comparewith(other);
}

// A state without an action consents to everything. The hook receives this very copy of the state,
// with its number, text and data.
bool fmstate_t::enter() const { return m_action.isnil() || actionof(m_action).enter(*this); }

bool fmstate_t::leave() const { return m_action.isnil() || actionof(m_action).leave(*this); }

fmstate_t& fmstate_t::pluseq(xword_t n)
{
    m_stateno += n;
    return *this;
}

fmstate_t& fmstate_t::minuseq(xword_t n)
{
    // Without this test the number would fall below zero, the lowest state number. The state is
    // unchanged when the error is raised.
    if (n > m_stateno)
        BRM_RAISE(err::illegal);
    m_stateno -= n;
    return *this;
}

bool fmstate_t::serialize(packetbuf_t& pb, bool append) const
{
    return writeparts(pb, append, [this](packetbuf_t& out) {
        // The order is text, number, data, action. deserialize reads the parts in this order, so
        // the two must change together.
        return string_t::serialize(out, true) && putword(out, m_stateno) && out.packfrom(rvalue_t(m_data), true) &&
               out.packfrom(rvalue_t(m_action), true);
    });
}

bool fmstate_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    if (!string_t::deserialize(pb, pos))
        return false;
    xword_t stateno = 0;
    union_t data;
    fmaction_p action;
    if (!getword(pb, stateno, pos) || !pb.unpackinto(static_cast<lvalue_t>(data), pos) ||
        !pb.unpackinto(static_cast<lvalue_t>(action), pos))
        return false;
    m_stateno = stateno;
    m_data = data;
    m_action = action;
    return true;
}

// ---- fmrule_t

const fmrule_t& fmrule_t::sample()
{
    static const fmrule_t s;
    return s;
}

fmrule_t::fmrule_t(const fmstate_t& source, const fmstate_t& sink, const union_t& label)
    : union_t(label), m_source(source), m_sink(sink)
{
}

fmrule_t& fmrule_t::operator=(const fmrule_t& other)
{
    if (&other == this)
        return *this;
    union_t::operator=(other);
    m_data = other.m_data;
    m_source = other.m_source;
    m_sink = other.m_sink;
    m_action = other.m_action;
    return *this;
}

// By value alone, as unions compare: a rule with an empty label is not
// equal even to itself.
bias_t fmrule_t::comparewith(const fmrule_t& other) const
{
    // Source before sink before label: in a sorted set all rules of one source lie together, and
    // within them those of one sink. findrule builds on this order.
    const bias_t bysource = m_source.comparewith(other.m_source);
    if (!bysource.eq())
        return bysource;
    const bias_t bysink = m_sink.comparewith(other.m_sink);
    if (!bysink.eq())
        return bysink;
    return union_t::comparewith(other);
}

void fmrule_t::setdetail(const fmstate_t& source, const fmstate_t& sink, const union_t& label)
{
    m_source = source;
    m_sink = sink;
    setlabel(label);
}

bool fmrule_t::transit() const { return m_action.isnil() || actionof(m_action).transit(*this); }

fmrule_t& fmrule_t::reverse()
{
    // The copy is needed because the next line overwrites the source. Label, data and action stay
    // with the turned rule.
    const fmstate_t source = m_source;
    m_source = m_sink;
    m_sink = source;
    return *this;
}

fmrule_t& fmrule_t::renumber(xword_t n)
{
    // Both ends move by the same amount, so the rule keeps its shape: 0 to 1 with n = 3 becomes 3
    // to 4.
    m_source.pluseq(n);
    m_sink.pluseq(n);
    return *this;
}

bool fmrule_t::serialize(packetbuf_t& pb, bool append) const
{
    return writeparts(pb, append, [this](packetbuf_t& out) {
        return union_t::serialize(out, true) && out.packfrom(rvalue_t(m_data), true) &&
               out.packfrom(rvalue_t(m_source), true) && out.packfrom(rvalue_t(m_sink), true) &&
               out.packfrom(rvalue_t(m_action), true);
    });
}

bool fmrule_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    if (!union_t::deserialize(pb, pos))
        return false;
    union_t data;
    fmstate_t source, sink;
    fmaction_p action;
    if (!pb.unpackinto(static_cast<lvalue_t>(data), pos) || !pb.unpackinto(static_cast<lvalue_t>(source), pos) ||
        !pb.unpackinto(static_cast<lvalue_t>(sink), pos) || !pb.unpackinto(static_cast<lvalue_t>(action), pos))
        return false;
    m_data = data;
    m_source = source;
    m_sink = sink;
    m_action = action;
    return true;
}

// ---- fmscript_t: sets

const fmscript_t& fmscript_t::sample()
{
    static const fmscript_t s;
    return s;
}

fmscript_t& fmscript_t::operator=(const fmscript_t& other)
{
    if (&other == this)
        return *this;
    binset_t::operator=(other);
    m_flags = other.m_flags;
    m_sstates = other.m_sstates;
    m_fstates = other.m_fstates;
    m_name = other.m_name;
    return *this;
}

void fmscript_t::setup()
{
    // The sets are made once. Without this test every later call, and each adding method makes
    // one, would create the rule set anew and lose its members.
    if (m_flags & setsmade)
        return;
    // The rules are the base set itself, while start and final states are separate members; hence
    // the qualified binset_t calls wherever only the rules are meant.
    binset_t::create(tid_fmrule, extent);
    m_sstates = stateset();
    m_fstates = stateset();
    m_flags |= setsmade;
}

void fmscript_t::setrules(const binset_t& rules)
{
    rules.chkhastype(tid_fmrule);
    // This call has to come before the assignment. If the sets were still unmade afterwards, the
    // next addrule or addsstate would run setup and replace the rules just stored.
    setup();
    binset_t::operator=(rules);
}

void fmscript_t::setsstates(const binset_t& states)
{
    states.chkhastype(tid_fmstate);
    setup();
    m_sstates = states;
}

void fmscript_t::setfstates(const binset_t& states)
{
    states.chkhastype(tid_fmstate);
    setup();
    m_fstates = states;
}

void fmscript_t::setstates(const binset_t& start, const binset_t& final)
{
    // Both arguments are checked before either is stored, so a wrong type raises with the
    // automaton unchanged.
    start.chkhastype(tid_fmstate);
    final.chkhastype(tid_fmstate);
    setup();
    m_sstates = start;
    m_fstates = final;
}

void fmscript_t::setdetail(const binset_t& start, const binset_t& final, const binset_t& rules)
{
    // The rules are checked ahead of setstates, or a wrong type would be noticed only after the
    // states had been replaced.
    rules.chkhastype(tid_fmrule);
    setstates(start, final);
    binset_t::operator=(rules);
}

pos_t fmscript_t::findrule(const fmrule_t& rule) const
{
    if (!hastype(tid_fmrule))
        return nil();
    // A rule with a label can be found by value. One with an empty label does not compare equal
    // even to itself, so the search below tests source, sink and emptiness by hand.
    if (!rule.hasemptylabel())
        return dofind(rvalue_t(rule));
    // A walk in rule order: the rules of one source and sink lie together,
    // the empty label first among them.
    stack_t walk = incrstart();
    for (pos_t p = innext(walk, nolimit); p.isnotnil(); p = innext(walk, nolimit)) {
        const fmrule_t& held = *static_cast<const fmrule_t*>(getelt(p, 0).getdata());
        if (held.hasemptylabel() && held.getsource() == rule.getsource() && held.getsink() == rule.getsink())
            return p;
    }
    return nil();
}

bool fmscript_t::addrule(const fmrule_t& rule)
{
    setup();
    if (!hastype(rule.getvt()))
        return false;
    // Finding the rule first keeps an empty-label rule from being stored twice, since include
    // compares by value and would not recognise it. A rule already held counts as success, but the
    // held one stays: data and action of the new one are not taken over.
    if (findrule(rule).isnotnil())
        return true;
    return include(rvalue_t(rule), true);
}

bool fmscript_t::addsstate(const fmstate_t& state)
{
    setup();
    return m_sstates.include(rvalue_t(state), true);
}

bool fmscript_t::addfstate(const fmstate_t& state)
{
    setup();
    return m_fstates.include(rvalue_t(state), true);
}

bool fmscript_t::addrules(const binset_t& rules)
{
    setup();
    // Adding nothing succeeds. Otherwise the result is true when at least one rule was accepted,
    // so true does not mean that all were. A set of another type that has members yields no rules
    // and gives false.
    if (rules.isempty())
        return true;
    bool any = false;
    for (const fmrule_t& r : elementsof<fmrule_t>(rules))
        any = addrule(r) || any;
    return any;
}

bool fmscript_t::addsstates(const binset_t& states)
{
    setup();
    if (states.isempty())
        return true;
    bool any = false;
    for (const fmstate_t& s : elementsof<fmstate_t>(states))
        any = addsstate(s) || any;
    return any;
}

bool fmscript_t::addfstates(const binset_t& states)
{
    setup();
    if (states.isempty())
        return true;
    bool any = false;
    for (const fmstate_t& s : elementsof<fmstate_t>(states))
        any = addfstate(s) || any;
    return any;
}

bool fmscript_t::delrule(const fmrule_t& rule)
{
    // The position comes from findrule, so a rule with an empty label can be deleted too; an
    // exclusion by value would not match it.
    pos_t p = findrule(rule);
    return p.isnotnil() && doremoven(p);
}

bool fmscript_t::delsstate(const fmstate_t& state)
{
    // Deleting does not call setup, so the state set may still be untyped; then there is nothing
    // to delete and the answer is false.
    return m_sstates.hastype(tid_fmstate) && m_sstates.exclude(rvalue_t(state));
}

bool fmscript_t::delfstate(const fmstate_t& state)
{
    return m_fstates.hastype(tid_fmstate) && m_fstates.exclude(rvalue_t(state));
}

bool fmscript_t::delrules(const binset_t& rules)
{
    if (rules.isempty())
        return true;
    bool any = false;
    for (const fmrule_t& r : elementsof<fmrule_t>(rules))
        any = delrule(r) || any;
    return any;
}

bool fmscript_t::delsstates(const binset_t& states)
{
    if (states.isempty())
        return true;
    bool any = false;
    for (const fmstate_t& s : elementsof<fmstate_t>(states))
        any = delsstate(s) || any;
    return any;
}

bool fmscript_t::delfstates(const binset_t& states)
{
    if (states.isempty())
        return true;
    bool any = false;
    for (const fmstate_t& s : elementsof<fmstate_t>(states))
        any = delfstate(s) || any;
    return any;
}

void fmscript_t::reset()
{
    // Members go, but the name and the setsmade flag stay, so a later setup does nothing and the
    // emptied sets are used again.
    binset_t::exclude();
    m_sstates.exclude();
    m_fstates.exclude();
}

// ---- fmscript_t: queries

binset_t fmscript_t::getsources() const
{
    binset_t out = stateset();
    for (const fmrule_t& r : elementsof<fmrule_t>(*this))
        addstate(out, r.getsource());
    return out;
}

binset_t fmscript_t::getsinks() const
{
    binset_t out = stateset();
    for (const fmrule_t& r : elementsof<fmrule_t>(*this))
        addstate(out, r.getsink());
    return out;
}

binset_t fmscript_t::getlabels() const
{
    binset_t out(tid_union, extent);
    // Two empty labels compare as not determined: the set takes one only.
    bool hasempty = false;
    for (const fmrule_t& r : elementsof<fmrule_t>(*this)) {
        if (r.hasemptylabel()) {
            if (hasempty)
                continue;
            hasempty = true;
        }
        const union_t label = r.getlabel();
        out.include(rvalue_t(label), true);
    }
    return out;
}

binset_t fmscript_t::getallstates() const
{
    // There is no separate list of states: a state exists because it is a start, a final or an end
    // of some rule. A state that loses its last mention is gone.
    binset_t out = stateset();
    for (const fmstate_t& s : elementsof<fmstate_t>(m_sstates))
        addstate(out, s);
    for (const fmstate_t& s : elementsof<fmstate_t>(m_fstates))
        addstate(out, s);
    for (const fmrule_t& r : elementsof<fmrule_t>(*this)) {
        addstate(out, r.getsource());
        addstate(out, r.getsink());
    }
    return out;
}

binset_t fmscript_t::getreachables() const
{
    // A breadth-first search from the start states, which count as reached even without rules.
    // Hooks and labels play no part; every rule can be followed.
    binset_t reached = stateset();
    std::vector<fmstate_t> frontier = elementsof<fmstate_t>(m_sstates);
    for (const fmstate_t& s : frontier)
        addstate(reached, s);
    const std::vector<fmrule_t> rules = elementsof<fmrule_t>(*this);
    while (!frontier.empty()) {
        std::vector<fmstate_t> next;
        for (const fmstate_t& s : frontier)
            for (const fmrule_t& r : rules)
                if (r.hassource(s) && reached.include(rvalue_t(r.getsink()), false))
                    next.push_back(r.getsink());
        frontier.swap(next);
    }
    return reached;
}

fmstate_t fmscript_t::getmaxstate() const
{
    // The search opens with one member of the start set and one of the final set, so the automaton
    // needs both. States compare by number first, hence the result carries the highest number in
    // use, from which fresh numbers can be derived.
    fmstate_t best = stateat(m_sstates.getmaxm());
    const fmstate_t final = stateat(m_fstates.getmaxm());
    if (final > best)
        best = final;
    for (const fmrule_t& r : elementsof<fmrule_t>(*this)) {
        if (r.getsource() > best)
            best = r.getsource();
        if (r.getsink() > best)
            best = r.getsink();
    }
    return best;
}

fmstate_t fmscript_t::getminstate() const
{
    fmstate_t best = stateat(m_sstates.getminm());
    const fmstate_t final = stateat(m_fstates.getminm());
    if (final < best)
        best = final;
    for (const fmrule_t& r : elementsof<fmrule_t>(*this)) {
        if (r.getsource() < best)
            best = r.getsource();
        if (r.getsink() < best)
            best = r.getsink();
    }
    return best;
}

// A state that is both start and final means that the automaton accepts the empty sequence;
// makecatn asks for exactly this.
bool fmscript_t::hasjointstates() const { return hasfinal(m_sstates, m_fstates); }

bool fmscript_t::hasfinal(const binset_t& states, const binset_t& finals)
{
    if (!finals.hastype(tid_fmstate))
        return false;
    for (const fmstate_t& s : elementsof<fmstate_t>(states))
        if (finals.hasmember(rvalue_t(s)))
            return true;
    return false;
}

// ---- fmscript_t: selections

fmscript_t fmscript_t::select(const union_t& label) const
{
    fmscript_t out(*this);
    // Only the base set is emptied. reset would also drop the start and final states, which a
    // selection keeps along with the name.
    out.binset_t::exclude();
    for (const fmrule_t& r : elementsof<fmrule_t>(*this))
        if (r.haslabel(label))
            out.needrule(r);
    return out;
}

fmscript_t fmscript_t::select(fmselect_t how, const fmstate_t& state) const
{
    fmscript_t out(*this);
    out.binset_t::exclude();
    for (const fmrule_t& r : elementsof<fmrule_t>(*this)) {
        bool chosen = false;
        switch (how) {
        case fs_sink:
            chosen = r.hassink(state);
            break;
        case fs_source:
            chosen = r.hassource(state);
            break;
        case fs_either:
            chosen = r.hassource(state) || r.hassink(state);
            break;
        default:
            BRM_RAISE(err::failed);
        }
        if (chosen)
            out.needrule(r);
    }
    return out;
}

fmscript_t fmscript_t::select(fmselect_t how, const fmstate_t& state, const union_t& label) const
{
    fmscript_t out = select(how, state);
    // The loop runs over a copy of the rules, so deleting from out does not disturb it.
    for (const fmrule_t& r : elementsof<fmrule_t>(out))
        if (!r.haslabel(label))
            out.delrule(r);
    return out;
}

// ---- fmscript_t: constructions

void fmscript_t::needrule(const fmrule_t& rule)
{
    // The constructions use the three need methods rather than the add methods: a refused member
    // raises instead of silently leaving an automaton with a gap.
    if (!addrule(rule))
        BRM_RAISE(err::failed);
}

void fmscript_t::needsstate(const fmstate_t& state)
{
    if (!addsstate(state))
        BRM_RAISE(err::failed);
}

void fmscript_t::needfstate(const fmstate_t& state)
{
    if (!addfstate(state))
        BRM_RAISE(err::failed);
}

void fmscript_t::makedummy()
{
    reset();
    // The same default state is start and final and there are no rules, so only the empty sequence
    // is accepted.
    needsstate(fmstate_t());
    needfstate(fmstate_t());
}

void fmscript_t::makesingle(const union_t& label)
{
    reset();
    // Two states and one rule, 0 to 1, accept exactly the one-label sequence.
    const fmstate_t start(0, string_t()), final(1, string_t());
    needsstate(start);
    needfstate(final);
    needrule(fmrule_t(start, final, label));
}

void fmscript_t::makeunion(const fmscript_t& other)
{
    // The copy makes a union with itself work: the loops below add to this automaton, and other
    // may be the same object.
    const fmscript_t b(other);
    // Shifting by one more than the highest number keeps the two sides apart. If this one uses 0
    // to 2, states 0 and 1 of the other become 3 and 4. A run then starts in the start states of
    // both, with no joining rule needed.
    const xword_t n = getmaxstateno() + 1;
    for (fmrule_t r : elementsof<fmrule_t>(b))
        needrule(r.renumber(n));
    for (fmstate_t s : elementsof<fmstate_t>(b.m_sstates))
        needsstate(s.pluseq(n));
    for (fmstate_t s : elementsof<fmstate_t>(b.m_fstates))
        needfstate(s.pluseq(n));
}

void fmscript_t::makecatn(const fmscript_t& other)
{
    fmscript_t c(other);
    // The second automaton is moved clear of this one's numbers. For 0 -a-> 1 followed by 0 -b-> 1
    // it becomes 2 -b-> 3; the bridge 1 -b-> 3 is added below, and 3 ends as the only final state.
    c.renumber(getmaxstateno() + 1);
    // Taken now because the final states may be cleared further down, while the bridges have to
    // leave from the original ones.
    const std::vector<fmstate_t> finals = elementsof<fmstate_t>(m_fstates);
    const std::vector<fmrule_t> rules = elementsof<fmrule_t>(c);
    for (const fmstate_t& s : elementsof<fmstate_t>(c.m_sstates))
        for (const fmrule_t& r : rules)
            if (r.hassource(s))
                for (const fmstate_t& f : finals) {
                    // A bridge copies a rule that leaves a start state of the second automaton and
                    // lets it leave a final state of the first. No empty-label rule is needed, and
                    // the second one's start states do not become starts here.
                    fmrule_t bridge(r);
                    bridge.setsource(f);
                    needrule(bridge);
                }
    for (const fmrule_t& r : rules)
        needrule(r);
    // The old final states stay final only if the second automaton accepts the empty sequence,
    // since then the first part alone is already a whole match.
    if (!other.hasjointstates())
        m_fstates.exclude();
    for (const fmstate_t& f : elementsof<fmstate_t>(c.m_fstates))
        needfstate(f);
}

void fmscript_t::makeplusloop()
{
    const std::vector<fmstate_t> starts = elementsof<fmstate_t>(m_sstates);
    // The rules are fixed before any is added, so the new back rules are not themselves used as
    // patterns.
    const std::vector<fmrule_t> rules = elementsof<fmrule_t>(*this);
    for (const fmstate_t& f : elementsof<fmstate_t>(m_fstates))
        for (const fmrule_t& r : rules)
            if (r.hassink(f))
                for (const fmstate_t& s : starts) {
                    // Each rule that leads into a final state gets a twin that leads to a start
                    // state instead. From 0 -a-> 1 comes 0 -a-> 0, so after any a the run is both
                    // finished and ready for another a.
                    fmrule_t back(r);
                    back.setsink(s);
                    needrule(back);
                }
}

void fmscript_t::makestarloop()
{
    // The work is done on a copy that replaces this automaton at the end, so an error on the way
    // leaves this one as it was.
    fmscript_t copy(*this);
    copy.makeplusloop();
    // A new start state is made final, rather than an old one, because rules may lead back into an
    // old start. With 0 -b-> 0 and 0 -a-> 1, a final 0 would wrongly accept b alone.
    const fmstate_t fresh(copy.getmaxstateno() + 1, string_t());
    const std::vector<fmrule_t> rules = elementsof<fmrule_t>(copy);
    for (const fmstate_t& s : elementsof<fmstate_t>(copy.m_sstates))
        for (const fmrule_t& r : rules)
            if (r.hassource(s)) {
                // The new state gets the moves of every old start state. For 0 -a-> 1 with the
                // loop 0 -a-> 0, the new state 2 gets 2 -a-> 1 and 2 -a-> 0, and the final states
                // are 1 and 2.
                fmrule_t out(r);
                out.setsource(fresh);
                copy.needrule(out);
            }
    copy.needrule(fmrule_t(fresh, fresh));
    copy.needfstate(fresh);
    copy.m_sstates.exclude();
    copy.needsstate(fresh);
    *this = copy;
}

void fmscript_t::makeproduct(const fmscript_t& other)
{
    const fmscript_t a(*this), b(other);
    const xword_t m = a.getmaxstateno() + 1;
    const auto pair = [m](const fmstate_t& x, const fmstate_t& y) {
        fmstate_t p(x);
        // Numbers of the first automaton are below m, so each pair of numbers gets its own result:
        // with m = 3, (2, 1) gives 5 and (1, 2) gives 7. Text, data and action come from x.
        p.setstateno(x.getstateno() + m * y.getstateno());
        return p;
    };
    fmscript_t out;
    // The sets have to exist even if no two rules match, so that the result is an empty but usable
    // automaton.
    out.setup();
    const std::vector<fmrule_t> brules = elementsof<fmrule_t>(b);
    for (const fmrule_t& ra : elementsof<fmrule_t>(a))
        for (const fmrule_t& rb : brules)
            if (ra.haslabel(rb))
                out.needrule(fmrule_t(pair(ra.getsource(), rb.getsource()), pair(ra.getsink(), rb.getsink()), ra));
    const std::vector<fmstate_t> bstarts = elementsof<fmstate_t>(b.m_sstates);
    for (const fmstate_t& x : elementsof<fmstate_t>(a.m_sstates))
        for (const fmstate_t& y : bstarts)
            out.needsstate(pair(x, y));
    const std::vector<fmstate_t> bfinals = elementsof<fmstate_t>(b.m_fstates);
    for (const fmstate_t& x : elementsof<fmstate_t>(a.m_fstates))
        for (const fmstate_t& y : bfinals)
            out.needfstate(pair(x, y));
    *this = out;
}

namespace {

// Some rule of rules leaves state with label.
bool hasmove(const std::vector<fmrule_t>& rules, const fmstate_t& state, const union_t& label)
{
    for (const fmrule_t& r : rules)
        if (r.hassource(state) && r.haslabel(label))
            return true;
    return false;
}

} // namespace

void fmscript_t::complete()
{
    // The labels in use are the whole alphabet. Without one there is nothing to complete, and no
    // extra state is made.
    const std::vector<union_t> labels = elementsof<union_t>(getlabels());
    if (labels.empty())
        return;
    // The extra state is not final and has no way out, so the accepted sequences stay the same.
    // For 0 -a-> 1 the state is 2, and the rules 1 -a-> 2 and 2 -a-> 2 are added.
    const fmstate_t sink(getmaxstateno() + 1, string_t());
    const std::vector<fmrule_t> rules = elementsof<fmrule_t>(*this);
    for (const fmstate_t& s : elementsof<fmstate_t>(getallstates()))
        for (const union_t& l : labels)
            if (!hasmove(rules, s, l))
                needrule(fmrule_t(s, sink, l));
    for (const union_t& l : labels)
        needrule(fmrule_t(sink, sink, l));
}

void fmscript_t::reverse()
{
    const std::vector<fmrule_t> rules = elementsof<fmrule_t>(*this);
    // The old rules have to go before the turned ones come in, or both directions would remain.
    // The rules were copied above and the state sets are not touched.
    binset_t::exclude();
    for (fmrule_t r : rules)
        needrule(r.reverse());
    // Start and final states change places, so the automaton now accepts each sequence read
    // backwards.
    const binset_t start = m_sstates;
    m_sstates = m_fstates;
    m_fstates = start;
}

void fmscript_t::renumber(xword_t n)
{
    const std::vector<fmrule_t> rules = elementsof<fmrule_t>(*this);
    const std::vector<fmstate_t> starts = elementsof<fmstate_t>(m_sstates);
    const std::vector<fmstate_t> finals = elementsof<fmstate_t>(m_fstates);
    // The sets are emptied before the shifted members are added. Shifting in place could collide:
    // with n = 1, state 0 would become 1 while the old 1 is still there.
    reset();
    for (fmrule_t r : rules)
        needrule(r.renumber(n));
    for (fmstate_t s : starts)
        needsstate(s.pluseq(n));
    for (fmstate_t s : finals)
        needfstate(s.pluseq(n));
}

void fmscript_t::prune()
{
    // Reachability is worked out once, before anything is deleted. The deletions cannot change it,
    // because no rule that leaves a reached state is removed. Start states are always reached and
    // so stay.
    const binset_t reached = getreachables();
    const std::vector<fmrule_t> rules = elementsof<fmrule_t>(*this);
    const std::vector<fmstate_t> finals = elementsof<fmstate_t>(m_fstates);
    for (const fmstate_t& f : finals)
        if (!reached.hasmember(rvalue_t(f)))
            delfstate(f);
    for (const fmrule_t& r : rules)
        if (!reached.hasmember(rvalue_t(r.getsource())) && !reached.hasmember(rvalue_t(r.getsink())))
            delrule(r);
}

// ---- fmscript_t: checks

bool fmscript_t::isfinite() const
{
    // For each state number, the states met before it on some path.
    std::map<xword_t, std::set<xword_t>> before;
    const std::vector<fmrule_t> rules = elementsof<fmrule_t>(*this);
    std::vector<fmstate_t> frontier = elementsof<fmstate_t>(m_sstates);
    // Each round follows all rules out of the frontier. Without a cycle the frontier runs empty
    // after the longest path; with one, some state is finally met among its own predecessors. A
    // cycle counts even if no final state can follow it.
    while (!frontier.empty()) {
        binset_t next = stateset();
        for (const fmstate_t& s : frontier)
            for (const fmrule_t& r : rules) {
                if (!r.hassource(s))
                    continue;
                if (r.hassink(s))
                    return false;
                const xword_t from = s.getstateno(), to = r.getsink().getstateno();
                // The target inherits the source and all that came before it. For 0 to 1, 1 to 2,
                // 2 to 1: first 1 has {0}, then 2 has {0, 1}, then 1 receives 2 and {0, 1}, finds
                // itself and ends the search.
                std::set<xword_t>& seen = before[to];
                seen.insert(from);
                const auto it = before.find(from);
                if (it != before.end())
                    seen.insert(it->second.begin(), it->second.end());
                if (seen.count(to) != 0)
                    return false;
                addstate(next, r.getsink());
            }
        frontier = elementsof<fmstate_t>(next);
    }
    return true;
}

bool fmscript_t::iscomplete() const
{
    const std::vector<union_t> labels = elementsof<union_t>(getlabels());
    const std::vector<fmrule_t> rules = elementsof<fmrule_t>(*this);
    for (const fmstate_t& s : elementsof<fmstate_t>(getallstates()))
        for (const union_t& l : labels)
            if (!hasmove(rules, s, l))
                return false;
    return true;
}

bool fmscript_t::isambiguous() const
{
    const std::vector<fmrule_t> rules = elementsof<fmrule_t>(*this);
    for (size_t i = 0; i < rules.size(); ++i)
        for (size_t j = i + 1; j < rules.size(); ++j)
            if (rules[i].getsource() == rules[j].getsource() && rules[i].haslabel(rules[j]))
                return true;
    return false;
}

bool fmscript_t::isuniversal() const
{
    // Completeness comes first: it ensures that no label in use can leave a run without a move. If
    // every reachable state is also final, any sequence of these labels ends accepted.
    if (!iscomplete())
        return false;
    for (const fmstate_t& s : elementsof<fmstate_t>(getreachables()))
        if (!m_fstates.hastype(tid_fmstate) || !m_fstates.hasmember(rvalue_t(s)))
            return false;
    return true;
}

// ---- fmscript_t: runs

bool fmscript_t::enterstates(const binset_t& states)
{
    // The first refusal ends the loop; the states before it have had their hook called and nothing
    // takes that back.
    for (const fmstate_t& s : elementsof<fmstate_t>(states))
        if (!s.enter())
            return false;
    return true;
}

bool fmscript_t::leavestates(const binset_t& states)
{
    for (const fmstate_t& s : elementsof<fmstate_t>(states))
        if (!s.leave())
            return false;
    return true;
}

bool fmscript_t::transitrules(const fmscript_t& candidates)
{
    const std::vector<fmrule_t> rules = elementsof<fmrule_t>(candidates);
    // All rules give their consent before any sink is entered, so a refusing rule stops the move
    // before the first enter call.
    for (const fmrule_t& r : rules)
        if (!r.transit())
            return false;
    for (const fmrule_t& r : rules)
        if (!r.getsink().enter())
            return false;
    return true;
}

bool fmscript_t::transit(const binset_t& current, const fmscript_t& candidates)
{
    return leavestates(current) && transitrules(candidates);
}

bool fmscript_t::prepare(const fmscript_t&, const binset_t&) { return true; }

// By default there is no input, so execute ends at once and succeeds only if a start state is also
// final and no hook refuses. A derived class supplies the labels.
bool fmscript_t::nextlabel(union_t&) { return false; }

bool fmscript_t::move(binset_t& current, const union_t& label)
{
    // The rules that match are gathered in a script of their own, so that transit sees the
    // complete move. Several may match at once: with 0 -a-> 0 and 0 -a-> 1, label a takes {0} to
    // {0, 1}.
    fmscript_t candidates;
    const std::vector<fmrule_t> rules = elementsof<fmrule_t>(*this);
    for (const fmstate_t& s : elementsof<fmstate_t>(current))
        for (const fmrule_t& r : rules)
            if (r.hassource(s) && r.haslabel(label))
                candidates.needrule(r);
    // transit runs before the count is tested, so the leave hooks of the current states are called
    // even when no rule matches. current is replaced only after both tests pass.
    if (!transit(current, candidates) || candidates.countrules() == 0)
        return false;
    current = candidates.getsinks();
    return true;
}

bool fmscript_t::run(const variant_t& labels)
{
    binset_t current = m_sstates;
    if (!enterstates(current))
        return false;
    for (xword_t i = 0; i < labels.getcount(); ++i)
        if (!move(current, labels[i]))
            return false;
    // The leave hooks run before the result is judged, so they are called for a sequence that ends
    // outside the final states as well.
    return leavestates(current) && hasfinal(current, m_fstates);
}

bool fmscript_t::execute()
{
    binset_t current = m_sstates;
    if (!enterstates(current))
        return false;
    union_t label;
    while (nextlabel(label) && label.hasdata()) {
        if (!move(current, label))
            return false;
        // The label is emptied before the next request, so a nextlabel that returns true without
        // setting anything ends the loop instead of repeating the last label.
        label.destroy();
    }
    return leavestates(current) && hasfinal(current, m_fstates);
}

bool fmscript_t::stepstart(bool prepared, fmctx_t& ctx)
{
    // A context can be started once. The flag is set before the enter hooks run, so after a
    // refusal the same context cannot be started again.
    if (ctx.flags & fmctx_t::started)
        return false;
    ctx.flags |= fmctx_t::started;
    // The final states are copied into the context, and step judges the end by this copy. The
    // rules are not copied: step reads them from the script each time.
    ctx.finals = m_fstates;
    ctx.current = m_sstates;
    if (!enterstates(ctx.current))
        return false;
    if (!prepared)
        return true;
    // prepare gets this script's states and name but only the rules that leave a start state, that
    // is, the moves possible for the first label.
    fmscript_t leaving(*this);
    leaving.binset_t::exclude();
    const std::vector<fmrule_t> rules = elementsof<fmrule_t>(*this);
    for (const fmstate_t& s : elementsof<fmstate_t>(ctx.current))
        for (const fmrule_t& r : rules)
            if (r.hassource(s))
                leaving.needrule(r);
    return prepare(leaving, ctx.current);
}

bool fmscript_t::step(const union_t& label, fmctx_t& ctx, bool& stuck)
{
    // The return value alone does not tell the cases apart: a successful move returns false with
    // stuck false, and a failed one returns false with stuck true. True comes only from an empty
    // label, which ends the run in a final state.
    stuck = true;
    if (!(ctx.flags & fmctx_t::started))
        return false;
    if (!label.hasdata())
        return leavestates(ctx.current) && hasfinal(ctx.current, ctx.finals);
    binset_t current = ctx.current;
    if (!move(current, label))
        return false;
    ctx.current = current;
    stuck = false;
    return false;
}

// ---- fmscript_t: byte form

bool fmscript_t::serialize(packetbuf_t& pb, bool append) const
{
    return writeparts(pb, append, [this](packetbuf_t& out) {
        // deserialize reads the same order: rules, flags, start states, final states, name.
        return binset_t::serialize(out, true) && putword(out, m_flags) && out.packfrom(rvalue_t(m_sstates), true) &&
               out.packfrom(rvalue_t(m_fstates), true) && out.packfrom(rvalue_t(m_name), true);
    });
}

bool fmscript_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    // Everything is read into locals and checked first, so a short buffer or a wrong set type
    // leaves the automaton as it was.
    binset_t rules, start, final;
    xword_t flags = 0;
    string_t name;
    if (!rules.deserialize(pb, pos) || !getword(pb, flags, pos) ||
        !pb.unpackinto(static_cast<lvalue_t>(start), pos) || !pb.unpackinto(static_cast<lvalue_t>(final), pos) ||
        !pb.unpackinto(static_cast<lvalue_t>(name), pos))
        return false;
    // Made sets hold rules and states; every reader of the sets counts on it.
    if ((flags & setsmade) &&
        (!rules.hastype(tid_fmrule) || !start.hastype(tid_fmstate) || !final.hastype(tid_fmstate)))
        return false;
    binset_t::operator=(rules);
    m_flags = flags;
    m_sstates = start;
    m_fstates = final;
    m_name = name;
    return true;
}

} // namespace brm
