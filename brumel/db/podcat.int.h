// podcat.int: what the table and the page graph share in their stored
// headers and in deleting a version. Not part of the public interface.
#pragma once

#include "brumel/db/podcat.h"

namespace brm {

class dbase_t;

namespace podcat {

// Internal to libbrumel: not exported from the shared library.
#pragma GCC visibility push(hidden)

// A header packet: the n fixed values, which must come to fixedsz bytes,
// then the user data and the name; appended to pb whole or not at all.
bool packheader(packetbuf_t& pb, const rvalue_t* fixed, xword_t n, xword_t fixedsz, const union_t& userdata,
                const string_t& name);
// The user data and the name that end a header packet, read at at.
bool unpacktail(const packetbuf_t& pb, xword_t& at, union_t& userdata, string_t& name);

// Deletes version n, which must be another than the current one: its
// directory's cells are given up and the directory dropped; false when n
// is no such version or its cells cannot be given up.
template <class Dir>
bool deleteversion(vector_t& dirs, dbase_t& db, xword_t n, xword_t& verno, xword_t& verct, written_t& written)
{
    if (n >= verct || n == verno)
        return false;
    Dir& d = dirs.geteltref(n);
    if (!d.purgefrom(db, written.retired))
        return false;
    dropversion<Dir>(dirs, n, verno, verct, written);
    return true;
}

#pragma GCC visibility pop

} // namespace podcat

} // namespace brm
