// regexp: compiling the record filter expressions into their node program
// and matching texts against it.
#include "tolvane/regexp.h"

#include <algorithm>
#include <cstring>

namespace tolvane {

namespace {

// The texts the object records.
constexpr const char* e_mismatched = "Mismatched () or []";
constexpr const char* e_emptyloop = "Illegal use of * or +";
constexpr const char* e_nesting = "Illegal nesting";
constexpr const char* e_range = "Illegal [] range";
constexpr const char* e_nooperand = "Illegal ?, +, or * usage";
constexpr const char* e_backslash = "Illegal backslashes";
constexpr const char* e_insufficient = "Insufficient expression";
constexpr const char* e_overload = "Parse overload";
constexpr const char* e_toobig = "Expression too big";

constexpr const char* metachars = "^$.[()|?+*\\";

bool ismeta(word1_t c) { return c != 0 && std::strchr(metachars, c) != nullptr; }
bool isloop(word1_t c) { return c == '*' || c == '+' || c == '?'; }

} // namespace

regexp_t::regexp_t()
{
    std::fill_n(m_start, groups, unset);
    std::fill_n(m_end, groups, unset);
}

void regexp_t::record(const char* text)
{
    const size_t n = std::min<size_t>(std::strlen(text), errsize);
    std::memcpy(m_lasterror, text, n);
    m_lasterror[n] = 0;
    if (m_errcount++ == 0)
        std::memcpy(m_firsterror, m_lasterror, n + 1);
}

// Compiling.

void regexp_t::compile(const string_t& pattern)
{
    if (!pattern.narrow(1, m_pattern))
        m_pattern.empty();
    m_errcount = 0;
    m_lasterror[0] = 0;
    m_firsterror[0] = 0;
    m_program[0] = 0;
    m_proglength = 0;
    m_nodecount = 0;
    m_firstch = 0;
    m_anchored = 0;
    m_must = none;
    m_mustlen = 0;
    const brm::strhdl_t chars = m_pattern.getstrhdl();
    m_pat = static_cast<const word1_t*>(chars.getptr());
    m_patlen = m_pattern.getlength();

    // Pass 1 counts the program's size, pass 2 writes it.
    int flags = 0;
    m_code = nowhere;
    m_size = 0;
    if (!parse(flags))
        return;
    if (m_size > progsize) {
        record(e_toobig);
        record(e_insufficient);
        return;
    }
    m_code = 0;
    if (!parse(flags))
        return;
    m_proglength = m_code;
    setstartinfo(flags);
    numbernodes();
}

bool regexp_t::parse(int& flags)
{
    m_parse = 0;
    m_npar = 1;
    regc(marker);
    if (reg(false, flags) != none)
        return true;
    m_program[0] = 0;
    record(e_insufficient);
    return false;
}

word1_t regexp_t::peek() const { return m_parse < m_patlen ? m_pat[m_parse] : 0; }

// An expression: its branches, each a BRANCH node chained to the next, all
// ending in END or, for a group, OPEN n in front and CLOSE n behind.
xword_t regexp_t::reg(bool paren, int& flags)
{
    flags = f_haswidth;
    xword_t ret = none;
    xword_t parno = 0;
    if (paren) {
        if (m_npar >= groups) {
            record(e_mismatched);
            return none;
        }
        parno = m_npar++;
        ret = regnode(word1_t(op_open + parno));
    }
    for (bool first = true; first || peek() == '|'; first = false) {
        if (!first)
            ++m_parse;
        int sub = 0;
        const xword_t br = regbranch(sub);
        if (br == none)
            return none;
        if (ret == none)
            ret = br;
        else
            regtail(ret, br);
        if (!(sub & f_haswidth))
            flags &= ~f_haswidth;
        flags |= sub & f_spstart;
    }
    const xword_t ender = regnode(paren ? word1_t(op_close + parno) : word1_t(op_end));
    regtail(ret, ender);
    for (xword_t br = ret; br != none; br = regnext(br))
        regoptail(br, ender);
    // A group needs its ')'; the whole expression ends only at the end of
    // the pattern, so what stops it early is a ')' without its '('.
    if (peek() != (paren ? ')' : 0)) {
        record(e_mismatched);
        return none;
    }
    if (paren)
        ++m_parse;
    return ret;
}

xword_t regexp_t::regbranch(int& flags)
{
    flags = 0;
    const xword_t ret = regnode(op_branch);
    xword_t chain = none;
    while (peek() != 0 && peek() != '|' && peek() != ')') {
        int sub = 0;
        const xword_t latest = regpiece(sub);
        if (latest == none)
            return none;
        flags |= sub & f_haswidth;
        if (chain == none)
            flags |= sub & f_spstart;
        else
            regtail(chain, latest);
        chain = latest;
    }
    if (chain == none)
        regnode(op_nothing);
    return ret;
}

xword_t regexp_t::regpiece(int& flags)
{
    int sub = 0;
    const xword_t ret = regatom(sub);
    if (ret == none)
        return none;
    const word1_t op = peek();
    if (!isloop(op)) {
        flags = sub;
        return ret;
    }
    if (!(sub & f_haswidth) && op != '?') {
        record(e_emptyloop);
        return none;
    }
    flags = op == '+' ? f_haswidth : f_spstart;
    if (op == '*' && (sub & f_simple)) {
        reginsert(op_star, ret);
    } else if (op == '*') {
        // A BRANCH in front of x whose body loops back through BACK, then a
        // BRANCH holding NOTHING.
        reginsert(op_branch, ret);
        regoptail(ret, regnode(op_back));
        regoptail(ret, ret);
        regtail(ret, regnode(op_branch));
        regtail(ret, regnode(op_nothing));
    } else if (op == '+' && (sub & f_simple)) {
        reginsert(op_plus, ret);
    } else if (op == '+') {
        // x, then a BRANCH whose body is a BACK to x, then a BRANCH holding
        // NOTHING.
        const xword_t loop = regnode(op_branch);
        regtail(ret, loop);
        regtail(regnode(op_back), ret);
        regtail(loop, regnode(op_branch));
        regtail(ret, regnode(op_nothing));
    } else {
        // A BRANCH in front of x, then a BRANCH holding NOTHING; both lead
        // on to what follows the piece.
        reginsert(op_branch, ret);
        regtail(ret, regnode(op_branch));
        const xword_t empty = regnode(op_nothing);
        regtail(ret, empty);
        regoptail(ret, empty);
    }
    ++m_parse;
    if (isloop(peek())) {
        record(e_nesting);
        return none;
    }
    return ret;
}

// Called only where an atom begins: not at the end, a '|' or a ')'.
xword_t regexp_t::regatom(int& flags)
{
    flags = 0;
    const word1_t c = peek();
    ++m_parse;
    switch (c) {
    case '^':
        return regnode(op_bol);
    case '$':
        return regnode(op_eol);
    case '.':
        flags |= f_haswidth | f_simple;
        return regnode(op_any);
    case '[':
        return regset(flags);
    case '(': {
        int sub = 0;
        const xword_t ret = reg(true, sub);
        if (ret == none)
            return none;
        flags |= sub & (f_haswidth | f_spstart);
        return ret;
    }
    case '?':
    case '+':
    case '*':
        record(e_nooperand);
        return none;
    case '\\': {
        if (peek() == 0) {
            record(e_backslash);
            return none;
        }
        const xword_t ret = regnode(op_exactly);
        regc(peek());
        ++m_parse;
        regc(0);
        flags |= f_haswidth | f_simple;
        return ret;
    }
    default:
        --m_parse;
        return regrun(flags);
    }
}

// After the '['.
xword_t regexp_t::regset(int& flags)
{
    const bool negated = peek() == '^';
    if (negated)
        ++m_parse;
    const xword_t ret = regnode(negated ? op_anybut : op_anyof);
    if (peek() == ']' || peek() == '-') {
        regc(peek());
        ++m_parse;
    }
    while (peek() != 0 && peek() != ']') {
        if (peek() != '-') {
            regc(peek());
            ++m_parse;
            continue;
        }
        ++m_parse;
        if (peek() == ']' || peek() == 0) {
            regc('-');
            continue;
        }
        // The range's first byte stands before the dash and is a member
        // already.
        xword_t from = xword_t(m_pat[m_parse - 2]) + 1;
        const xword_t to = peek();
        if (from > to + 1) {
            record(e_range);
            return none;
        }
        for (; from <= to; ++from)
            regc(word1_t(from));
        ++m_parse;
    }
    regc(0);
    if (peek() != ']') {
        record(e_mismatched);
        return none;
    }
    ++m_parse;
    flags |= f_haswidth | f_simple;
    return ret;
}

// The longest run of ordinary characters, at least one.
xword_t regexp_t::regrun(int& flags)
{
    xword_t len = 0;
    while (m_parse + len < m_patlen && m_pat[m_parse + len] != 0 && !ismeta(m_pat[m_parse + len]))
        ++len;
    // An operator after the run applies to its last character alone.
    if (len > 1 && m_parse + len < m_patlen && isloop(m_pat[m_parse + len]))
        --len;
    flags |= f_haswidth;
    if (len == 1)
        flags |= f_simple;
    const xword_t ret = regnode(op_exactly);
    for (; len > 0; --len) {
        regc(peek());
        ++m_parse;
    }
    regc(0);
    return ret;
}

xword_t regexp_t::regnode(word1_t op)
{
    if (m_code == nowhere) {
        m_size += 3;
        return nowhere;
    }
    const xword_t ret = m_code;
    m_program[m_code++] = op;
    m_program[m_code++] = 0;
    m_program[m_code++] = 0;
    return ret;
}

void regexp_t::regc(word1_t b)
{
    if (m_code == nowhere)
        ++m_size;
    else
        m_program[m_code++] = b;
}

// Moves the nodes from operand on up to make room for a node there.
void regexp_t::reginsert(word1_t op, xword_t operand)
{
    if (m_code == nowhere) {
        m_size += 3;
        return;
    }
    std::memmove(m_program + operand + 3, m_program + operand, m_code - operand);
    m_code += 3;
    m_program[operand] = op;
    m_program[operand + 1] = 0;
    m_program[operand + 2] = 0;
}

// Points the last node of the chain from p at val.
void regexp_t::regtail(xword_t p, xword_t val)
{
    if (p == nowhere)
        return;
    xword_t scan = p;
    for (xword_t next = regnext(scan); next != none; next = regnext(scan))
        scan = next;
    const xword_t offset = m_program[scan] == op_back ? scan - val : val - scan;
    m_program[scan + 1] = word1_t(offset >> 8);
    m_program[scan + 2] = word1_t(offset);
}

// regtail on the body of a BRANCH; nothing for any other node.
void regexp_t::regoptail(xword_t p, xword_t val)
{
    if (p == none || p == nowhere || m_program[p] != op_branch)
        return;
    regtail(p + 3, val);
}

xword_t regexp_t::regnext(xword_t p) const
{
    if (p == none || p == nowhere)
        return none;
    const xword_t offset = xword_t(m_program[p + 1]) << 8 | m_program[p + 2];
    if (offset == 0)
        return none;
    return m_program[p] == op_back ? p - offset : p + offset;
}

// With a single top-level branch: the byte every match begins with, the
// anchor, and, when the expression may begin with an empty loop, the
// longest run of its top-level nodes (the later of equal ones).
void regexp_t::setstartinfo(int flags)
{
    const xword_t first = 1;
    if (m_program[regnext(first)] != op_end)
        return;
    xword_t scan = first + 3;
    if (m_program[scan] == op_exactly)
        m_firstch = m_program[scan + 3];
    else if (m_program[scan] == op_bol)
        m_anchored = 1;
    if (!(flags & f_spstart))
        return;
    for (; scan != none; scan = regnext(scan)) {
        if (m_program[scan] != op_exactly)
            continue;
        const xword_t len = xword_t(std::strlen(reinterpret_cast<const char*>(m_program + scan + 3)));
        if (len >= m_mustlen) {
            m_must = scan + 3;
            m_mustlen = len;
        }
    }
}

void regexp_t::numbernodes()
{
    m_nodecount = 0;
    for (xword_t p = 1; p < m_proglength;) {
        m_nodeno[p] = uint16_t(m_nodecount++);
        const word1_t op = m_program[p];
        p += 3;
        if (op == op_exactly || op == op_anyof || op == op_anybut) {
            while (m_program[p] != 0)
                ++p;
            ++p;
        }
    }
}

// Matching.

bool regexp_t::match(const string_t& text)
{
    const brm::strhdl_t chars = text.getstrhdl();
    m_text = static_cast<const word1_t*>(chars.getptr());
    m_textwidth = std::max<xword_t>(chars.getwidth(), 1);
    const xword_t length = text.getlength();
    m_textlen = 0;
    while (m_textlen < length && m_text[m_textlen * m_textwidth] != 0)
        ++m_textlen;
    m_visits = 0;

    if (m_pattern.isempty())
        return m_textlen == 0;
    if (m_program[0] != marker) {
        record(e_overload);
        return false;
    }
    if (m_must != none && !hasrun(m_must, m_mustlen))
        return false;

    const size_t words = (size_t(m_nodecount) * (m_textlen + 1) + 63) / 64;
    if (m_failed.size() < words)
        m_failed.resize(words);
    std::fill_n(m_failed.begin(), words, 0);

    if (m_anchored)
        return tryat(0);
    if (m_firstch != 0) {
        for (xword_t pos = 0; pos < m_textlen; ++pos)
            if (at(pos) == m_firstch && tryat(pos))
                return true;
        return false;
    }
    for (xword_t pos = 0; pos <= m_textlen; ++pos)
        if (tryat(pos))
            return true;
    return false;
}

bool regexp_t::inset(xword_t operand, word1_t c) const
{
    for (xword_t i = operand; m_program[i] != 0; ++i)
        if (m_program[i] == c)
            return true;
    return false;
}

bool regexp_t::hasrun(xword_t run, xword_t length) const
{
    for (xword_t p = 0; p + length <= m_textlen; ++p) {
        xword_t k = 0;
        while (k < length && at(p + k) == m_program[run + k])
            ++k;
        if (k == length)
            return true;
    }
    return false;
}

bool regexp_t::tryat(xword_t pos)
{
    std::fill_n(m_start, groups, unset);
    std::fill_n(m_end, groups, unset);
    return walk(1, pos);
}

// The path holds every pair entered and not yet known to fail; a pair
// recorded as failed is not entered again.
bool regexp_t::walk(xword_t scan, xword_t pos)
{
    const xword_t from = pos;
    m_path.clear();
    for (;;) {
        if (scan != none) {
            if (!failedat(scan, pos)) {
                ++m_visits;
                m_path.push_back({scan, pos, none});
                if (m_program[scan] == op_end) {
                    setmarks(from, pos);
                    return true;
                }
                if (enter(m_path.back(), scan, pos))
                    continue;
            }
        }
        if (!backtrack(scan, pos))
            return false;
    }
}

bool regexp_t::enter(frame_s& f, xword_t& scan, xword_t& pos)
{
    const word1_t op = m_program[f.node];
    const xword_t operand = f.node + 3;
    const xword_t next = regnext(f.node);
    switch (op) {
    case op_bol:
        if (pos != 0)
            return false;
        break;
    case op_eol:
        if (pos != m_textlen)
            return false;
        break;
    case op_any:
        if (pos >= m_textlen)
            return false;
        ++pos;
        break;
    case op_exactly: {
        xword_t k = 0;
        for (; m_program[operand + k] != 0; ++k)
            if (at(pos + k) != m_program[operand + k])
                return false;
        pos += k;
        break;
    }
    case op_anyof:
    case op_anybut: {
        const word1_t c = at(pos);
        if (c == 0 || inset(operand, c) != (op == op_anyof))
            return false;
        ++pos;
        break;
    }
    case op_nothing:
    case op_back:
        break;
    case op_branch:
        // Several alternatives are a choice; a lone one is its body.
        if (next != none && m_program[next] == op_branch)
            f.choice = f.node;
        scan = operand;
        return true;
    case op_star:
    case op_plus:
        // A loop that failed one position back, its operand taking the
        // character there, had every count of this one to try; one that
        // failed one position on, its operand taking this character, had
        // every count of this one but the least. So the walk stays within
        // one pass over the text for each loop.
        if (pos > 0 && failedat(f.node, pos - 1) && single(operand, at(pos - 1)))
            f.choice = 0;
        else if (pos < m_textlen && failedat(f.node, pos + 1) && single(operand, at(pos)))
            f.choice = (op == op_star ? 0 : 1) + 1;
        else
            f.choice = repeat(operand, pos) + 1;
        return nextcount(f, scan, pos);
    default:
        if ((op > op_open && op < op_open + groups) || (op > op_close && op < op_close + groups))
            break;
        record(e_overload);
        return false;
    }
    scan = next;
    return true;
}

bool regexp_t::backtrack(xword_t& scan, xword_t& pos)
{
    while (!m_path.empty()) {
        frame_s& f = m_path.back();
        const word1_t op = m_program[f.node];
        if (op == op_branch && f.choice != none) {
            const xword_t alt = regnext(f.choice);
            if (alt != none && m_program[alt] == op_branch) {
                f.choice = alt;
                scan = alt + 3;
                pos = f.pos;
                return true;
            }
        } else if ((op == op_star || op == op_plus) && nextcount(f, scan, pos)) {
            return true;
        }
        const size_t i = memoindex(f.node, f.pos);
        m_failed[i / 64] |= uint64_t(1) << (i % 64);
        m_path.pop_back();
    }
    return false;
}

// The next count of a STAR or PLUS to try, down to its least; a run after
// the loop can begin only where the text goes on with its first byte.
bool regexp_t::nextcount(frame_s& f, xword_t& scan, xword_t& pos)
{
    const xword_t least = m_program[f.node] == op_star ? 0 : 1;
    const xword_t next = regnext(f.node);
    const word1_t nextch = next != none && m_program[next] == op_exactly ? m_program[next + 3] : 0;
    while (f.choice > least) {
        const xword_t count = --f.choice;
        if (nextch == 0 || at(f.pos + count) == nextch) {
            scan = next;
            pos = f.pos + count;
            return true;
        }
    }
    return false;
}

// Whether the one-character node takes the character (0: the end).
bool regexp_t::single(xword_t node, word1_t c)
{
    const word1_t op = m_program[node];
    switch (op) {
    case op_any:
        return c != 0;
    case op_exactly:
        return c == m_program[node + 3];
    case op_anyof:
    case op_anybut:
        return c != 0 && inset(node + 3, c) == (op == op_anyof);
    default:
        record(e_overload);
        return false;
    }
}

// How many characters from pos the one-character node takes in a row.
xword_t regexp_t::repeat(xword_t node, xword_t pos)
{
    xword_t n = 0;
    while (single(node, at(pos + n)))
        ++n;
    return n;
}

// On success: each group's marks are those of its last OPEN and CLOSE on
// the path, as a recursive walk sets a mark on its way back up only when
// it is still unset.
void regexp_t::setmarks(xword_t from, xword_t to)
{
    for (auto f = m_path.rbegin(); f != m_path.rend(); ++f) {
        const word1_t op = m_program[f->node];
        xword_t* mark = nullptr;
        if (op > op_open && op < op_open + groups)
            mark = &m_start[op - op_open];
        else if (op > op_close && op < op_close + groups)
            mark = &m_end[op - op_close];
        if (mark && *mark == unset)
            *mark = f->pos;
    }
    m_start[0] = from;
    m_end[0] = to;
}

} // namespace tolvane
