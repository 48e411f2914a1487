// podarc: paths of node names: the path of a node, the node of a path, and
// making the nodes a path names.
#include "brumel/db/podarc.h"

namespace brm {

namespace {

bool samename(const string_t& a, const string_t& b)
{
    return a.string_t::comparewith(b).eq();
}

} // namespace

bool archive_t::isnodename(const string_t& name)
{
    return !name.isempty() && !samename(name, path_t::getstddot()) && !samename(name, path_t::getstdcut()) &&
           name.find(path_t::getstdsep()) == string_t::npos && name.findch(0) == string_t::npos;
}

path_t archive_t::mapnode(const pospos_t& node, const pospos_t& upto)
{
    const string_t& sep = path_t::getstdsep();
    string_t text;
    bool met = false;
    xword_t steps = 0;
    for (pospos_t x = node; x.isnotnil(); x = up(x)) {
        text = getnodename(x) + sep + text;
        if (x == upto) {
            met = true;
            break;
        }
        step(steps);
    }
    if (!met)
        BRM_RAISE(err::nodekind);
    if (isroot(upto))
        text = sep + text;
    return path_t(string_t(), text, sep, path_t::getstddot(), path_t::getstdcut());
}

path_t archive_t::mapnode(const pospos_t& node)
{
    return mapnode(node, getroot());
}

bool archive_t::startpath(const path_t& path, const pospos_t& start, std::vector<string_t>& parts)
{
    path_t p(path);
    if (!p.isrelative()) {
        if (!isroot(start))
            return false;
        p.relativize();
    }
    const stack_t reduced = p.reduce(false);
    for (pos_t at = reduced.gethead(); at.isnotnil(); reduced.movenext(at, true))
        parts.push_back(static_cast<const string_t&>(reduced.getelt(at, 0)));
    // An empty archive's start is nil, whose name is empty and names nothing.
    return !parts.empty() && samename(parts.front(), getnodename(start));
}

pospos_t archive_t::findchild(const pospos_t& node, const string_t& name)
{
    xword_t steps = 0;
    for (pospos_t c = down(node); c.isnotnil(); c = next(c)) {
        if (samename(getnodename(c), name))
            return c;
        step(steps);
    }
    return nilnode();
}

pospos_t archive_t::mappath(const path_t& path, const pospos_t& start)
{
    std::vector<string_t> parts;
    if (!startpath(path, start, parts))
        return nilnode();
    pospos_t x = start;
    for (size_t i = 1; i < parts.size() && x.isnotnil(); ++i)
        x = findchild(x, parts[i]);
    return x;
}

pospos_t archive_t::mappath(const path_t& path)
{
    return mappath(path, getroot());
}

pospos_t archive_t::createpath(const path_t& path, const pospos_t& start)
{
    std::vector<string_t> parts;
    if (!startpath(path, start, parts))
        return nilnode();
    // A cut left by reduction, or a name holding another separator, would
    // become a node that a file path cannot hold.
    for (size_t i = 1; i < parts.size(); ++i)
        if (!isnodename(parts[i]))
            return nilnode();
    pospos_t x = start;
    for (size_t i = 1; i < parts.size(); ++i) {
        pospos_t c = findchild(x, parts[i]);
        if (c.isnil()) {
            c = adddownl(x, 1);
            if (c.isnil() || !setnodename(c, parts[i]))
                return nilnode();
        }
        x = c;
    }
    return x;
}

pospos_t archive_t::createpath(const path_t& path)
{
    return createpath(path, getroot());
}

} // namespace brm
