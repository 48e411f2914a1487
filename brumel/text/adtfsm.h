// adtfsm: nondeterministic finite automata over labels of any registered
// type. fmstate_t is a state (a name with a number), fmrule_t a labelled
// transition from a source to a sink, fmscript_t an automaton (a set of
// rules, start states, final states and a name) and fmaction_t the callback
// that states and rules call when they are entered, left or taken. An
// automaton is built rule by rule or by the constructions (single
// transition, empty word, union, concatenation, closures, product,
// completion, reversal, renumbering, pruning) and run over a sequence of
// labels at once, over labels a derived class supplies, or step by step.
// A run follows every matching rule at once. Labels match when the union
// comparison finds them equal, so an empty label matches nothing and is
// never followed.
//
// Serialized forms, inside a packetbuf_t (numbers xword_t in the packet's
// byte order; a union in the union form; a handle in the reference form):
//
// | class       | field   | form                                            |
// |-------------|---------|-------------------------------------------------|
// | fmaction_t  | extra   | what packextra writes; nothing for the base     |
// | fmstate_t   | name    | the string form                                 |
// |             | number  | 4 bytes                                         |
// |             | data    | the union form                                  |
// |             | action  | the fmaction_p handle form                      |
// | fmrule_t    | label   | the union form                                  |
// |             | data    | the union form                                  |
// |             | source  | the fmstate_t form                              |
// |             | sink    | the fmstate_t form                              |
// |             | action  | the fmaction_p handle form                      |
// | fmscript_t  | rules   | the binset_t form, elements fmrule_t            |
// |             | flags   | 4 bytes; 1 once the three sets are made         |
// |             | start   | the binset_t form, elements fmstate_t           |
// |             | final   | the binset_t form, elements fmstate_t           |
// |             | name    | the string form                                 |
//
// A reader stores the fields after the first one only when all of them were
// read.
#pragma once

#include "brumel/containers/adtbnt.h"
#include "brumel/containers/adtstr.h"
#include "brumel/containers/adttpl.h"
#include "brumel/core/adtuni.h"

#include <vector>

namespace brm {

class fmrule_t;
class fmstate_t;
class variant_t;

// A callback object without data of its own: every hook answers true and
// the extra byte form is empty. A derived action overrides the hooks and
// keeps its own data in packextra and unpackextra. States and rules share
// one action through an fmaction_p; copying an action copies nothing.
class fmaction_t {
public:
    BRM_SELFDESC(tid_fmaction, virtual)

    static const fmaction_t& sample();

    fmaction_t() = default;
    fmaction_t(const fmaction_t&) {}
    fmaction_t& operator=(const fmaction_t&) { return *this; }
    virtual ~fmaction_t() = default;

    virtual bool transit(const fmrule_t& rule);
    virtual bool enter(const fmstate_t& state);
    virtual bool leave(const fmstate_t& state);
    virtual bool packextra(packetbuf_t& pb, bool append) const;
    virtual bool unpackextra(const packetbuf_t& pb, xword_t& pos);

    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);
};

// A state: its name (the string base) and its number are its identity,
// ordered by number first; its data and action take no part.
class fmstate_t : public string_t, public ordered_t<fmstate_t> {
public:
    BRM_SELFDESC(tid_fmstate, override)

    static const fmstate_t& sample();
    // The name and the data get private blocks; the action is shared.
    void detach()
    {
        string_t::detach();
        m_data.detach();
    }

    fmstate_t() = default;
    fmstate_t(const fmstate_t&) = default;
    fmstate_t(xword_t stateno, const string_t& name) : string_t(name), m_stateno(stateno) {}
    fmstate_t& operator=(const fmstate_t& other);
    ~fmstate_t() override = default;

    bias_t comparewith(const fmstate_t& other) const;

    const string_t& getname() const { return *this; }
    void setname(const string_t& name) { string_t::assign(name); }
    xword_t getstateno() const { return m_stateno; }
    void setstateno(xword_t stateno) { m_stateno = stateno; }
    const union_t& getdata() const { return m_data; }
    void setdata(const union_t& data) { m_data = data; }
    const fmaction_p& getaction() const { return m_action; }
    void setaction(const fmaction_p& action) { m_action = action; }

    bool enter() const;
    bool leave() const;
    fmstate_t& pluseq(xword_t n);
    // 0x80000003, the number unchanged, when n is above the number.
    fmstate_t& minuseq(xword_t n);

    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

private:
    xword_t m_stateno = 0;
    union_t m_data;
    fmaction_p m_action;
};

// A transition: its label (the union base; empty for none), source and
// sink are its identity, ordered by source, sink, then label. A rule with
// an empty label is equal to no rule, not even to a copy of itself.
class fmrule_t : public union_t, public ordered_t<fmrule_t> {
public:
    BRM_SELFDESC(tid_fmrule, override)

    static const fmrule_t& sample();
    // The label, the data and both states get private blocks.
    void detach()
    {
        union_t::detach();
        m_data.detach();
        m_source.detach();
        m_sink.detach();
    }

    fmrule_t() = default;
    fmrule_t(const fmrule_t&) = default;
    fmrule_t(const fmstate_t& source, const fmstate_t& sink) : m_source(source), m_sink(sink) {}
    fmrule_t(const fmstate_t& source, const fmstate_t& sink, const union_t& label);
    fmrule_t& operator=(const fmrule_t& other);
    ~fmrule_t() override = default;

    bias_t comparewith(const fmrule_t& other) const;
    bias_t comparelabel(const union_t& label) const { return union_t::comparewith(label); }
    bool haslabel(const union_t& label) const { return comparelabel(label).eq(); }
    bool hasemptylabel() const { return !hasdata(); }
    bool hassource(const fmstate_t& state) const { return m_source == state; }
    bool hassink(const fmstate_t& state) const { return m_sink == state; }

    union_t getlabel() const { return union_t(*this); }
    void setlabel(const union_t& label) { union_t::operator=(label); }
    const union_t& getdata() const { return m_data; }
    void setdata(const union_t& data) { m_data = data; }
    const fmstate_t& getsource() const { return m_source; }
    void setsource(const fmstate_t& state) { m_source = state; }
    const fmstate_t& getsink() const { return m_sink; }
    void setsink(const fmstate_t& state) { m_sink = state; }
    const fmaction_p& getaction() const { return m_action; }
    void setaction(const fmaction_p& action) { m_action = action; }
    void setdetail(const fmstate_t& source, const fmstate_t& sink, const union_t& label);

    bool transit() const;
    fmrule_t& reverse();
    fmrule_t& renumber(xword_t n);

    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

private:
    union_t m_data;
    fmstate_t m_source;
    fmstate_t m_sink;
    fmaction_p m_action;
};

// How select chooses rules by a state.
enum fmselect_t : xword_t { fs_sink = 0, fs_source = 1, fs_either = 2 };

// The context of a stepped run, kept by the caller between steps.
struct fmctx_t {
    static constexpr xword_t started = 1;
    xword_t flags = 0;
    binset_t finals;
    binset_t current;
};

// An automaton: its rules (the set base), start and final states and a
// name, which alone is compared. The three sets are made by the first add
// (flag 1), each with room for 25 nodes. Runs keep their current states
// locally or in an fmctx_t, so an automaton has no run state. A value of
// one thread at a time.
class fmscript_t : public binset_t, public ordered_t<fmscript_t> {
public:
    BRM_SELFDESC(tid_fmscript, override)

    static constexpr xword_t setsmade = 1;
    static constexpr xword_t extent = 25;

    static const fmscript_t& sample();
    void detach()
    {
        binset_t::detach();
        m_sstates.detach();
        m_fstates.detach();
        m_name.detach();
    }

    fmscript_t() = default;
    fmscript_t(const fmscript_t&) = default;
    explicit fmscript_t(const string_t& name) : m_name(name) {}
    fmscript_t& operator=(const fmscript_t& other);
    ~fmscript_t() override = default;

    bias_t comparewith(const fmscript_t& other) const { return m_name.comparewith(other.m_name); }

    const string_t& getname() const { return m_name; }
    void setname(const string_t& name) { m_name = name; }
    xword_t getflags() const { return m_flags; }
    const binset_t& getrules() const { return *this; }
    const binset_t& getsstates() const { return m_sstates; }
    const binset_t& getfstates() const { return m_fstates; }
    // A set of another element type raises 0x8000000D and changes nothing.
    void setrules(const binset_t& rules);
    void setsstates(const binset_t& states);
    void setfstates(const binset_t& states);
    void setstates(const binset_t& start, const binset_t& final);
    void setdetail(const binset_t& start, const binset_t& final, const binset_t& rules);

    // True when the element is held afterwards; false for an element of
    // another type.
    bool addrule(const fmrule_t& rule);
    bool addsstate(const fmstate_t& state);
    bool addfstate(const fmstate_t& state);
    // True for an empty set, else when at least one element is held after.
    bool addrules(const binset_t& rules);
    bool addsstates(const binset_t& states);
    bool addfstates(const binset_t& states);
    bool delrule(const fmrule_t& rule);
    bool delsstate(const fmstate_t& state);
    bool delfstate(const fmstate_t& state);
    // True for an empty set, else when at least one element was removed.
    bool delrules(const binset_t& rules);
    bool delsstates(const binset_t& states);
    bool delfstates(const binset_t& states);
    // Empties the three sets; flags and name stay.
    void reset();

    xword_t countrules() const { return getsize(); }
    xword_t countsstates() const { return m_sstates.getsize(); }
    xword_t countfstates() const { return m_fstates.getsize(); }
    xword_t countlabels() const { return getlabels().getsize(); }
    xword_t countallstates() const { return getallstates().getsize(); }

    binset_t getsources() const;
    binset_t getsinks() const;
    // A set of union_t; the empty label is one of them when a rule has it.
    binset_t getlabels() const;
    binset_t getallstates() const;
    binset_t getreachables() const;
    // Over the rules' states and the greatest (least) start and final
    // state: an empty start or final set raises the set's error.
    fmstate_t getmaxstate() const;
    xword_t getmaxstateno() const { return getmaxstate().getstateno(); }
    fmstate_t getminstate() const;
    xword_t getminstateno() const { return getminstate().getstateno(); }
    bool hasjointstates() const;

    // Copies (name, flags, start and final states) holding only the rules
    // chosen; a selector above 2 raises 0x80000005 at the first rule.
    fmscript_t select(const union_t& label) const;
    fmscript_t select(fmselect_t how, const fmstate_t& state) const;
    fmscript_t select(fmselect_t how, const fmstate_t& state, const union_t& label) const;

    // Constructions in place; a rule or state that cannot be added raises
    // 0x80000005.
    void makedummy();
    void makesingle(const union_t& label);
    void makeunion(const fmscript_t& other);
    void makecatn(const fmscript_t& other);
    void makeplusloop();
    void makestarloop();
    void makeproduct(const fmscript_t& other);
    void complete();
    void reverse();
    void renumber(xword_t n);
    void prune();

    bool isfinite() const;
    bool iscomplete() const;
    bool isambiguous() const;
    bool isuniversal() const;

    virtual bool execute();
    virtual bool run(const variant_t& labels);
    virtual bool stepstart(bool prepare, fmctx_t& ctx);
    // stuck is false after a move that succeeded; a label holding no value
    // ends the input. A move never answers true.
    virtual bool step(const union_t& label, fmctx_t& ctx, bool& stuck);
    // The next label of execute; the base has none.
    virtual bool nextlabel(union_t& label);
    virtual bool enterstates(const binset_t& states);
    virtual bool leavestates(const binset_t& states);
    // Takes every candidate rule, then enters every candidate's sink.
    virtual bool transitrules(const fmscript_t& candidates);
    // One move's hook: leaves the current states, then takes the rules.
    virtual bool transit(const binset_t& current, const fmscript_t& candidates);
    // Sees the rules that leave the start states of a stepped run.
    virtual bool prepare(const fmscript_t& rules, const binset_t& current);

    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

private:
    // Makes the three sets when flag 1 is not yet set.
    void setup();
    // Where the rule is held, nil when absent. Rules with empty labels
    // compare as not determined, so they are found by their states.
    pos_t findrule(const fmrule_t& rule) const;
    // Adds or raises 0x80000005.
    void needrule(const fmrule_t& rule);
    void needsstate(const fmstate_t& state);
    void needfstate(const fmstate_t& state);
    // One move of a run over label: current becomes the candidates' sinks
    // when the move succeeds.
    bool move(binset_t& current, const union_t& label);
    // Some state of states is in finals.
    static bool hasfinal(const binset_t& states, const binset_t& finals);

    xword_t m_flags = 0;
    binset_t m_sstates;
    binset_t m_fstates;
    string_t m_name;
};

} // namespace brm
