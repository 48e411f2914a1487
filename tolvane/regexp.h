// regexp: the record filter expressions of the main program. The search and
// filter engine (engine.h) keeps one regexp_t per searchable field and one
// for the filter, compiles each pattern the user typed once per run and
// matches listing keys and record fields against it on its own thread.
//
// The language: alternation `|` (lowest), concatenation, and the greedy
// postfix operators `*`, `+`, `?` (highest). The metacharacters are the ten
// of "^$.[()|?+*\"; every other byte is an ordinary character. `^` and `$`
// are the start and the end of the text wherever they stand; `.` is any
// character; `[set]` and `[^set]` one character in or not in the set (a `]`
// or `-` first in the set, and a `-` last, are members; x-y a range of
// bytes; no escape inside a set); `(...)` a group, at most nine; `\c` the
// character c. A run of ordinary characters followed by an operator gives
// its last character up to the operator. An empty pattern matches only the
// empty text.
//
// The compiled program (at most progsize bytes, the marker included):
//
// | offset | size | field   | meaning                                        |
// |--------|------|---------|------------------------------------------------|
// | 0      | 1    | marker  | 0x9C                                           |
// | 1      | ...  | nodes   | one after the other, the first a BRANCH        |
//
// A node:
//
// | offset | size | field   | meaning                                        |
// |--------|------|---------|------------------------------------------------|
// | 0      | 1    | opcode  | op_t                                           |
// | 1      | 2    | next    | offset to the next node, high byte first; 0:   |
// |        |      |         | none; counted backwards for BACK               |
// | 3      | ...  | operand | EXACTLY: the run, ANYOF and ANYBUT: the set,   |
// |        |      |         | each followed by a NUL byte; no other has one  |
//
// STAR and PLUS repeat the one-character node that follows them. A failed
// compile leaves no program (the marker is gone): every match then answers
// false, an empty pattern aside.
//
// Matching walks the program depth first, the alternatives of a BRANCH in
// order and the counts of a STAR or PLUS from the longest down. Whether the
// rest of the program matches from a node at a text position does not
// depend on how the walk got there (group marks never decide success), so
// each (node, position) pair from which the rest has failed is recorded
// during one match and never tried again: a match visits each pair at most
// once, however the pattern nests its loops. The record and the walk's
// stack are the object's own and only grow; the walk keeps its choices on
// that stack, not on the thread's.
//
// An object belongs to the thread that uses it and holds no lock.
#pragma once

#include "brumel/containers/adtstr.h"

#include <cstdint>
#include <vector>

namespace tolvane {

using brm::string_t;
using brm::word1_t;
using brm::xword_t;

class regexp_t {
public:
    // The room for the program, its marker included.
    static constexpr xword_t progsize = 1024;
    // Group 0, the whole match, and groups 1 to 9.
    static constexpr xword_t groups = 10;
    // The longest error text kept.
    static constexpr xword_t errsize = 255;
    // A group mark that is not set.
    static constexpr xword_t unset = 0xFFFFFFFFu;

    static constexpr word1_t marker = 0x9C;
    enum op_t : word1_t {
        op_end = 0,
        op_bol = 1,
        op_eol = 2,
        op_any = 3,
        op_anyof = 4,
        op_anybut = 5,
        op_branch = 6,
        op_back = 7,
        op_exactly = 8,
        op_nothing = 9,
        op_star = 10,
        op_plus = 11,
        // OPEN n is op_open + n, CLOSE n op_close + n, n from 1 to 9.
        op_open = 20,
        op_close = 30,
    };

    regexp_t();
    regexp_t(const regexp_t& other) = default;
    regexp_t& operator=(const regexp_t& other) = default;

    // Narrows the pattern to one byte per character (each character's low
    // byte) and builds its program; the outcome shows only in the error
    // state.
    void compile(const string_t& pattern);
    // Whether some part of the text (each character's low byte, up to the
    // first NUL) matches.
    bool match(const string_t& text);

    xword_t geterrcount() const { return m_errcount; }
    const char* getlasterror() const { return m_lasterror; }
    // The first error since the last compile began: the one that stopped
    // a failed compile.
    const char* getfirsterror() const { return m_firsterror; }
    // Where group n began and ended in the last successful match.
    xword_t getstart(xword_t n) const { return m_start[n]; }
    xword_t getend(xword_t n) const { return m_end[n]; }
    // The program's bytes in use: none after a failed compile.
    const word1_t* getprogram() const { return m_program; }
    xword_t getproglength() const { return m_program[0] == marker ? m_proglength : 0; }
    // The program's nodes, and the nodes the last match visited.
    xword_t getnodecount() const { return m_nodecount; }
    xword_t getvisits() const { return m_visits; }

private:
    // Flags of a parsed item.
    static constexpr int f_haswidth = 1; // matches no empty text
    static constexpr int f_simple = 2;   // exactly one character wide
    static constexpr int f_spstart = 4;  // starts with * or ?

    // A node position of the program; none is no node (0 holds the
    // marker), nowhere the position of pass 1, which writes nothing.
    static constexpr xword_t none = 0;
    static constexpr xword_t nowhere = 0xFFFFFFFFu;

    // One (node, position) pair on the walk's path, with what is left of
    // its choices: for a BRANCH of several alternatives the one being
    // tried, for a STAR or PLUS one above the count being tried.
    struct frame_s {
        xword_t node;
        xword_t pos;
        xword_t choice;
    };

    void record(const char* text);
    bool parse(int& flags);

    // The parser: each answers its first node, none on an error.
    xword_t reg(bool paren, int& flags);
    xword_t regbranch(int& flags);
    xword_t regpiece(int& flags);
    xword_t regatom(int& flags);
    xword_t regset(int& flags);
    xword_t regrun(int& flags);
    word1_t peek() const;

    // The emitter.
    xword_t regnode(word1_t op);
    void regc(word1_t b);
    void reginsert(word1_t op, xword_t operand);
    void regtail(xword_t p, xword_t val);
    void regoptail(xword_t p, xword_t val);
    xword_t regnext(xword_t p) const;

    void setstartinfo(int flags);
    void numbernodes();

    // The matcher.
    word1_t at(xword_t pos) const { return pos < m_textlen ? m_text[pos * m_textwidth] : 0; }
    bool inset(xword_t operand, word1_t c) const;
    bool hasrun(xword_t run, xword_t length) const;
    bool tryat(xword_t pos);
    bool walk(xword_t scan, xword_t pos);
    // Enters the pair on top of the path; false when it fails there,
    // otherwise scan and pos name the next pair (scan none: the end).
    bool enter(frame_s& f, xword_t& scan, xword_t& pos);
    // Pops failed pairs down to the newest choice left and takes it.
    bool backtrack(xword_t& scan, xword_t& pos);
    bool nextcount(frame_s& f, xword_t& scan, xword_t& pos);
    bool single(xword_t node, word1_t c);
    xword_t repeat(xword_t node, xword_t pos);
    void setmarks(xword_t from, xword_t to);
    size_t memoindex(xword_t node, xword_t pos) const { return size_t(m_nodeno[node]) * (m_textlen + 1) + pos; }
    bool failedat(xword_t node, xword_t pos) const
    {
        const size_t i = memoindex(node, pos);
        return (m_failed[i / 64] >> (i % 64) & 1) != 0;
    }

    xword_t m_errcount = 0;
    char m_lasterror[errsize + 1] = {};
    char m_firsterror[errsize + 1] = {};
    string_t m_pattern;
    xword_t m_start[groups];
    xword_t m_end[groups];
    word1_t m_firstch = 0;
    word1_t m_anchored = 0;
    xword_t m_must = none;
    xword_t m_mustlen = 0;
    word1_t m_program[progsize] = {};
    xword_t m_proglength = 0;
    // Parse and emission cursors: the pattern's bytes, the parse position,
    // the next group number, the emission position and the size counted.
    const word1_t* m_pat = nullptr;
    xword_t m_patlen = 0;
    xword_t m_parse = 0;
    xword_t m_npar = 0;
    xword_t m_code = 0;
    xword_t m_size = 0;
    // Match cursors: the text's first byte, its character width and its
    // length up to the first NUL.
    const word1_t* m_text = nullptr;
    xword_t m_textwidth = 1;
    xword_t m_textlen = 0;

    // The node number of each node position.
    uint16_t m_nodeno[progsize] = {};
    xword_t m_nodecount = 0;
    xword_t m_visits = 0;
    // One bit per (node, position) pair from which the rest has failed
    // during the current match.
    std::vector<uint64_t> m_failed;
    std::vector<frame_s> m_path;
};

} // namespace tolvane
