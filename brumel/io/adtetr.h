// adtetr: the walks shared by trees of entries that hold lists (folder trees
// and profiles): counts over sets of nodes, node paths, nodes by path,
// searches by path or name and rewriting paths from the tree. Each takes the
// tree and a function giving the entry at a node and slot; an entry offers
// getpath, getname, getcount, getgrade, setpath and decompose.
#pragma once

#include "brumel/core/adtobj.h"
#include "brumel/io/adtpth.h"
#include "brumel/containers/adttre.h"

namespace brm::entrytree {

// Bits of flags: 1 the nodes, 4 their slots, 2 their entries' list nodes
// times those lists' grades.
template <typename At> xword_t countent(const tree_t& t, At at, const pos_t& pos, xword_t flags)
{
    if (!t.hasdata() || !t.isallocd(pos))
        BRM_RAISE(err::nodekind);
    xword_t n = 0;
    if (flags & 1)
        n += 1;
    if (flags & 4)
        n += t.getgrade();
    if (flags & 2)
        for (xword_t slot = 0; slot < t.getgrade(); ++slot) {
            const auto& e = at(pos, slot);
            n += e.getcount() * e.getgrade();
        }
    return n;
}

template <typename At> xword_t countsib(const tree_t& t, At at, const pos_t& pos, xword_t flags)
{
    xword_t n = 0;
    for (pos_t p = t.first(pos); p.isnotnil(); p = t.next(p))
        n += countent(t, at, p, flags);
    return n;
}

template <typename At> xword_t countdesce(const tree_t& t, At at, const pos_t& pos, xword_t flags, xword_t depth)
{
    if (depth == 0)
        return countent(t, at, pos, flags);
    xword_t n = 0;
    queue_t walk = t.bfstart(pos);
    for (pos_t p = t.bfnext(walk, depth); p.isnotnil(); p = t.bfnext(walk, depth))
        n += countent(t, at, p, flags);
    return n;
}

template <typename At> xword_t countances(const tree_t& t, At at, const pos_t& pos, xword_t flags, xword_t n)
{
    xword_t total = countent(t, at, pos, flags);
    pos_t p = pos;
    for (xword_t step = 0; step < n; ++step) {
        p = t.up(p);
        if (p.isnil())
            break;
        total += countent(t, at, p, flags);
    }
    return total;
}

template <typename At> path_t getnpath(const tree_t& t, At at, const pos_t& top, const pos_t& pos, xword_t slot)
{
    const auto& e = at(pos, slot);
    const string_t sep = e.getsep();
    string_t track;
    pos_t p = pos;
    for (;;) {
        track = at(p, slot).getname() + sep + track;
        if (p == top || t.isroot(p))
            break;
        p = t.up(p);
    }
    if (t.isroot(top))
        track = sep + track;
    return path_t(e.gethive(), track, sep, path_t::getstddot(), path_t::getstdcut());
}

template <typename At> pos_t getpnode(const tree_t& t, At at, const pos_t& pos, const path_t& path, xword_t slot)
{
    stack_t parts = path.reduce(false);
    pos_t part = parts.gettop();
    if (part.isnil())
        return pos_t::nil();
    auto named = [&](const pos_t& node, const pos_t& p) {
        return at(node, slot).getname().string_t::comparewith(static_cast<const string_t&>(parts.inspect(p, 0))).eq();
    };
    if (!named(pos, part))
        return pos_t::nil();
    pos_t node = pos;
    for (parts.descend(part); part.isnotnil(); parts.descend(part)) {
        pos_t child = t.down(node);
        while (child.isnotnil() && !named(child, part))
            child = t.next(child);
        if (child.isnil())
            return pos_t::nil();
        node = child;
    }
    return node;
}

// Breadth first from pos, each node's slots in order: the first entry that
// match accepts.
template <typename At, typename F> bool findin(const tree_t& t, At at, const pos_t& pos, poslot_t& found, F match)
{
    queue_t walk = t.bfstart(pos);
    for (pos_t p = t.bfnext(walk, tree_t::nolimit); p.isnotnil(); p = t.bfnext(walk, tree_t::nolimit))
        for (xword_t slot = 0; slot < t.getgrade(); ++slot)
            if (match(at(p, slot))) {
                found = poslot_t(p, slot);
                return true;
            }
    return false;
}

template <typename At> bool findbypath(const tree_t& t, At at, const pos_t& pos, const path_t& path, poslot_t& found)
{
    return findin(t, at, pos, found, [&](const auto& e) { return e.getpath() == path; });
}

template <typename At> bool findbyname(const tree_t& t, At at, const pos_t& pos, const string_t& name, poslot_t& found)
{
    return findin(t, at, pos, found, [&](const auto& e) { return e.getname().string_t::comparewith(name).eq(); });
}

// The entry at pos takes its path and name from the names down to it; each
// entry below takes its parent's path with the parent's name as its track,
// keeping its hive and words. at gives a writable entry.
template <typename At> void repath(const tree_t& t, At at, const pos_t& pos, xword_t slot)
{
    at(pos, slot).decompose(getnpath(t, at, t.getroot(), pos, slot).getnonterm());
    queue_t walk = t.bfstart(pos);
    t.bfnext(walk, tree_t::nolimit);
    for (pos_t p = t.bfnext(walk, tree_t::nolimit); p.isnotnil(); p = t.bfnext(walk, tree_t::nolimit)) {
        const string_t track = path_t(at(t.up(p), slot).getpath(), at(t.up(p), slot).getname()).gettrack();
        path_t moved = at(p, slot).getpath();
        moved.settrack(track);
        at(p, slot).setpath(moved);
    }
}

} // namespace brm::entrytree
