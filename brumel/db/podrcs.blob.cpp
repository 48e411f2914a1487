// podrcs.blob: blobs, files stored as byte segments (the forms in
// podrcs.blob.h).
#include "brumel/db/podrcs.blob.h"

#include "brumel/core/adtpkt.h"
#include "brumel/sync/adtpss.h"
#include "brumel/io/adtstm.h"
#include "brumel/db/poddbs.db.h"
#include "brumel/platform/osio.h"

namespace brm {

// Keeps a file as a run of byte segments in a table under number keys, and moves whole files in
// and out of that table. Data comes in through load, which asks a reader callback for one segment
// at a time and inserts it under the next sequence() key; it goes out through save, which walks
// the keys in order and hands each segment to a writer callback. Small adapters give streams,
// pipes and file handles that callback shape. The cursor moves share fetch, which turns the
// table's untyped results into a key and a buffer. Transfers need an open blob and otherwise
// return 0.
blob_t::blob_t(const blob_t& o, bool autoclose, bool autopurge) : blob_t(o)
{
    setautoclose(autoclose);
    setautopurge(autopurge);
}

const blob_t& blob_t::sample()
{
    static const blob_t s;
    return s;
}

// Adds up the sizes by walking all segments, each read into the buffer on the way, so the cost
// grows with the data and not just with the number of segments. Segments of 4096, 4096 and 100
// bytes give 8292.
ucard_t blob_t::getdatasize()
{
    ucard_t total = 0;
    ucard_t key = 0;
    buffer_t segment;
    for (pospos_t at = movefirst(key, segment); at.isnotnil(); at = movenext(at, key, segment))
        total += segment.getsize();
    return total;
}

// ---------------------------------------------------------------- life cycle

bool blob_t::create(const tablecinfo_t& ci)
{
    close();
    m_next = 0;
    return createtable(ci, tid_none, tid_none);
}

bool blob_t::create(const tablecinfo_t& ci, const tablecinfo_t& dbci)
{
    close();
    m_next = 0;
    // The database comes first because the table is made inside it; when no id is handed out the
    // blob stays closed, with m_next already back at 0.
    if (getdbase().isnil() || getdbs().createdbase(dbci) == workspace_t::noid)
        return false;
    return createtable(ci, tid_none, tid_none);
}

bool blob_t::clonefrom(blob_t& source)
{
    close();
    // m_next belongs to the blob and not to its table_t base, so it is carried over here, before
    // the base clones the table.
    m_next = source.m_next;
    return clonetable(source);
}

bool blob_t::clonecurrent(blob_t& source)
{
    close();
    m_next = source.m_next;
    return table_t::clonecurrent(source);
}

bool blob_t::setnamedb(const string_t& name, const dbase_p& db)
{
    // An open blob is refused, since the assignment below replaces the whole table part, with
    // whatever it has open.
    if (isopened())
        return false;
    // The fresh table_t brings its own attributes, so the old ones are saved and put back. The
    // blob's own status, counter and label lie outside the base and keep their values.
    const xword_t attr = getattribute();
    table_t::operator=(table_t(name, db));
    setattribute(attr);
    return true;
}

bool blob_t::gettemp(blob_t& out)
{
    // The temporary blob shares this one's database and creation settings, but no segments are
    // copied into it.
    out = blob_t(gettempname(), getdbase());
    if (!out.createtable(getcreateinfo(), tid_none, tid_none))
        return false;
    out.setautopurge(true);
    return true;
}

// ---------------------------------------------------------------- segments

bool blob_t::insert(ucard_t key, const buffer_t& segment, bool overwrite)
{
    return table_t::insert(rvalue_t(key), segment, overwrite);
}

// The outputs are written only when the table has an entry at the cursor; on false both keep their
// old values.
bool blob_t::lookup(const pospos_t& cursor, ucard_t& key, buffer_t& segment)
{
    union_t k;
    union_t d;
    if (!table_t::lookup(cursor, k, d))
        return false;
    k.getvalue(lvalue_t(key), false);
    d.getvalue(lvalue_t(segment), false);
    return true;
}

template <class F>
pospos_t blob_t::fetch(ucard_t& key, buffer_t& segment, F step)
{
    union_t k;
    union_t d;
    const pospos_t at = step(k, d);
    if (at.isnotnil()) {
        // The find functions leave k empty, because their caller already knows the key; only a
        // step that filled k changes the caller's key.
        if (k.hasdata())
            k.getvalue(lvalue_t(key), false);
        d.getvalue(lvalue_t(segment), false);
    }
    return at;
}

pospos_t blob_t::movefirst(ucard_t& key, buffer_t& segment)
{
    return fetch(key, segment, [&](union_t& k, union_t& d) { return table_t::movefirst(k, d); });
}

pospos_t blob_t::movelast(ucard_t& key, buffer_t& segment)
{
    return fetch(key, segment, [&](union_t& k, union_t& d) { return table_t::movelast(k, d); });
}

pospos_t blob_t::movemin(ucard_t& key, buffer_t& segment)
{
    return fetch(key, segment, [&](union_t& k, union_t& d) { return table_t::movemin(k, d); });
}

pospos_t blob_t::movemax(ucard_t& key, buffer_t& segment)
{
    return fetch(key, segment, [&](union_t& k, union_t& d) { return table_t::movemax(k, d); });
}

pospos_t blob_t::movenext(pospos_t& cursor, ucard_t& key, buffer_t& segment)
{
    return fetch(key, segment, [&](union_t& k, union_t& d) { return table_t::movenext(cursor, k, d); });
}

pospos_t blob_t::moveprev(pospos_t& cursor, ucard_t& key, buffer_t& segment)
{
    return fetch(key, segment, [&](union_t& k, union_t& d) { return table_t::moveprev(cursor, k, d); });
}

pospos_t blob_t::moveup(pospos_t& cursor, ucard_t& key, buffer_t& segment)
{
    return fetch(key, segment, [&](union_t& k, union_t& d) { return table_t::moveup(cursor, k, d); });
}

pospos_t blob_t::movedown(pospos_t& cursor, ucard_t& key, buffer_t& segment)
{
    return fetch(key, segment, [&](union_t& k, union_t& d) { return table_t::movedown(cursor, k, d); });
}

pospos_t blob_t::findfirst(ucard_t key, buffer_t& segment)
{
    // Only fills fetch's key parameter; the step never sets k, so it stays 0.
    ucard_t unused = 0;
    return fetch(unused, segment, [&](union_t&, union_t& d) { return table_t::findfirst(rvalue_t(key), d); });
}

pospos_t blob_t::findlast(ucard_t key, buffer_t& segment)
{
    ucard_t unused = 0;
    return fetch(unused, segment, [&](union_t&, union_t& d) { return table_t::findlast(rvalue_t(key), d); });
}

pospos_t blob_t::findnext(pospos_t& cursor, buffer_t& segment)
{
    ucard_t unused = 0;
    return fetch(unused, segment, [&](union_t&, union_t& d) { return table_t::findnext(cursor, d); });
}

pospos_t blob_t::findprev(pospos_t& cursor, buffer_t& segment)
{
    ucard_t unused = 0;
    return fetch(unused, segment, [&](union_t&, union_t& d) { return table_t::findprev(cursor, d); });
}

pospos_t blob_t::nth(xword_t n, bool largest, ucard_t& key, buffer_t& segment)
{
    // n counts from 1, so 0 finds nothing. With keys 10, 20, 30 and 40, n = 3 and largest set, the
    // walk starts at 40 and steps down to 30 and then 20.
    if (n == 0 || getnsegments() == 0)
        return pospos_t();
    // The walk works on locals, so an n beyond the last segment returns nil with the caller's key
    // and segment untouched.
    ucard_t k = 0;
    buffer_t s;
    pospos_t at = largest ? movemax(k, s) : movemin(k, s);
    for (xword_t i = 1; i < n && at.isnotnil(); ++i)
        at = largest ? movedown(at, k, s) : moveup(at, k, s);
    if (at.isnotnil()) {
        key = k;
        segment = s;
    }
    return at;
}

pospos_t blob_t::movelargest(xword_t n, ucard_t& key, buffer_t& segment) { return nth(n, true, key, segment); }

pospos_t blob_t::movesmallest(xword_t n, ucard_t& key, buffer_t& segment) { return nth(n, false, key, segment); }

// The key at the far end decides whether any key can qualify; then a walk
// from the other end finds the nearest.
pospos_t blob_t::nearest(ucard_t k, bool below, ucard_t& key, buffer_t& segment)
{
    if (getnsegments() == 0)
        return pospos_t();
    ucard_t edge = 0;
    buffer_t s;
    const pospos_t end = below ? movemin(edge, s) : movemax(edge, s);
    // For below, the smallest key is the edge: with keys 10, 20 and 30 and k = 5, 10 is already
    // too large and no walk is made.
    if (end.isnil() || (below ? edge > k : edge < k))
        return pospos_t();
    if (edge == k) {
        key = edge;
        segment = s;
        return end;
    }
    ucard_t found = 0;
    // Starting from the opposite end makes the first key that qualifies the nearest one. For below
    // with keys 10, 20 and 30 and k = 25, 30 is passed over and 20 is taken. Each segment passed
    // is read too, so a k far from the starting end costs more.
    for (pospos_t at = below ? movemax(found, s) : movemin(found, s); at.isnotnil();
         at = below ? movedown(at, found, s) : moveup(at, found, s))
        if (below ? found <= k : found >= k) {
            key = found;
            segment = s;
            return at;
        }
    return pospos_t();
}

pospos_t blob_t::movemaxle(ucard_t k, ucard_t& key, buffer_t& segment) { return nearest(k, true, key, segment); }

pospos_t blob_t::moveminge(ucard_t k, ucard_t& key, buffer_t& segment) { return nearest(k, false, key, segment); }

// ---------------------------------------------------------------- transfers

ucard_t blob_t::load(reader_t read, void* source, xword_t segsize, xword_t count)
{
    // A short read marks the end of the source. With segsize 4096, 10000 bytes become segments of
    // 4096, 4096 and 1808. At 8192 bytes a third read that succeeds with 0 bytes stores an empty
    // segment and then stops. A count of 2 would stop after two segments in either case.
    ucard_t total = 0;
    for (xword_t round = 0; round < count; ++round) {
        buffer_t segment;
        // Goes in as the size wanted and comes back as the size read.
        xword_t got = segsize;
        if (!read(source, segment, got))
            break;
        total += got;
        // The buffer is cut to what was read, as a reader may have allocated the full segsize
        // (handleread does). save writes getsize() bytes, so an uncut tail would end up in the
        // output.
        if (got == 0)
            segment.deallocate();
        else if (got < segsize)
            segment.allocmax(got, true);
        if (!insert(sequence(), segment, true) || got != segsize)
            break;
    }
    return total;
}

// reverse turns round the order of the segments, not the bytes in them: segments "ab" and "cd" are
// written as "cdab". The result is the number of bytes the writer reports.
ucard_t blob_t::save(writer_t write, void* sink, bool reverse)
{
    ucard_t total = 0;
    ucard_t key = 0;
    buffer_t segment;
    for (pospos_t at = reverse ? movemax(key, segment) : movemin(key, segment); at.isnotnil();
         at = reverse ? movedown(at, key, segment) : moveup(at, key, segment)) {
        const xword_t size = segment.getsize();
        xword_t put = size;
        // An empty segment never reaches the writer; put equals size at 0, so the walk goes on.
        if (size != 0 && !write(sink, segment, put))
            break;
        total += put;
        // A partial write ends the transfer, with the bytes that did get out already counted.
        if (put < size)
            break;
    }
    return total;
}

namespace {

bool streamread(void* source, buffer_t& into, xword_t& n)
{
    ucard_t want = n;
    if (!static_cast<stream_t*>(source)->readbuf(into, want))
        return false;
    n = xword_t(want);
    return true;
}

bool streamwrite(void* sink, const buffer_t& from, xword_t& n)
{
    ucard_t put = n;
    if (!static_cast<stream_t*>(sink)->writebuf(from, put))
        return false;
    n = xword_t(put);
    return true;
}

bool piperead(void* source, buffer_t& into, xword_t& n)
{
    // The pipe refuses a read of nothing; an empty segment reads nothing.
    if (n == 0) {
        into.deallocate();
        return true;
    }
    return static_cast<program_t*>(source)->recvbuf(into, n);
}

bool pipewrite(void* sink, const buffer_t& from, xword_t& n) { return static_cast<program_t*>(sink)->sendbuf(from, n); }

// A handle read moves what one call gives; the segment is filled up to the
// end of the file.
bool handleread(void* source, buffer_t& into, xword_t& n)
{
    const token_t& tok = *static_cast<const token_t*>(source);
    into = buffer_t(n);
    xword_t got = 0;
    // One call may give fewer bytes than asked before the end of the file. Without the loop, load
    // would take such a short count for the end and drop the rest.
    while (got < n) {
        ucard_t step = n - got;
        if (!os_readfile(tok, into.getptr() + got, step))
            return false;
        if (step == 0)
            break;
        got += xword_t(step);
    }
    n = got;
    return true;
}

bool handlewrite(void* sink, const buffer_t& from, xword_t& n)
{
    const token_t& tok = *static_cast<const token_t*>(sink);
    xword_t put = 0;
    while (put < n) {
        ucard_t step = n - put;
        // A failed write still returns true, with n cut to what was written, so that save counts
        // those bytes and then stops on the short count. The test for 0 keeps a write that makes
        // no progress from looping forever.
        if (!os_writefile(tok, from.gethdl() + put, step) || step == 0)
            break;
        put += xword_t(step);
    }
    n = put;
    return true;
}

} // namespace

ucard_t blob_t::loadfrom(stream_t& stream, xword_t segsize, xword_t count)
{
    // With a segsize of 0 every read would match the size asked for, so load would see no short
    // read and go on inserting empty segments up to count.
    if (segsize == 0 || !isopened() || !stream.isopened() || !stream.isreadable())
        return 0;
    return load(&streamread, &stream, segsize, count);
}

ucard_t blob_t::loadfrom(const file_t& file, xword_t segsize, xword_t count)
{
    const diskfs_t fs(file.getpath());
    if (!fs.hasname())
        return 0;
    stream_t stream(fs, file, 0);
    if (!stream.open(acc_read, 0))
        return 0;
    // The stream form checks that the blob is open; its 0 comes back here and the stream is closed
    // all the same.
    const ucard_t total = loadfrom(stream, segsize, count);
    stream.close();
    return total;
}

ucard_t blob_t::recvfrom(program_t& program, xword_t segsize, xword_t count)
{
    if (segsize == 0 || !isopened() || !program.hasrecvpipe())
        return 0;
    return load(&piperead, &program, segsize, count);
}

ucard_t blob_t::saveto(stream_t& stream, bool reverse)
{
    // A 0 can mean a refusal here or simply nothing written; callers cannot tell them apart by the
    // result.
    if (!isopened() || !stream.isopened() || !stream.iswritable())
        return 0;
    return save(&streamwrite, &stream, reverse);
}

ucard_t blob_t::saveto(const file_t& file, bool reverse)
{
    const diskfs_t fs(file.getpath());
    if (!fs.hasname())
        return 0;
    stream_t stream(fs, file, 0);
    if (!stream.open(acc_write, 0))
        return 0;
    const ucard_t total = saveto(stream, reverse);
    stream.close();
    return total;
}

ucard_t blob_t::loadfrom(const token_t& file, xword_t segsize, xword_t count)
{
    if (segsize == 0 || !isopened() || file.isnil())
        return 0;
    // The cast only fits the token to load's void pointer; handleread takes it back as const and
    // does not change it.
    return load(&handleread, const_cast<token_t*>(&file), segsize, count);
}

ucard_t blob_t::saveto(const token_t& file, bool reverse)
{
    if (!isopened() || file.isnil())
        return 0;
    return save(&handlewrite, const_cast<token_t*>(&file), reverse);
}

ucard_t blob_t::sendto(program_t& program, bool reverse)
{
    if (!isopened() || !program.hassendpipe())
        return 0;
    return save(&pipewrite, &program, reverse);
}

// ---------------------------------------------------------------- header

bool blob_t::packextra(packetbuf_t& pb, bool append) const
{
    // The blob's values follow the table's own in the packet, so a call that does not append is
    // refused.
    if (!append || !table_t::packextra(pb, append))
        return false;
    // This order is the stored form, and unpackextra reads the same three in the same order; a
    // change to one needs the same change in the other, and headers already written would no
    // longer match.
    const rvalue_t values[] = {rvalue_t(m_status), rvalue_t(m_next), rvalue_t(m_label)};
    return pb.packfrom(values, xword_t(std::size(values)), true);
}

bool blob_t::unpackextra(const packetbuf_t& pb, xword_t& pos)
{
    if (!table_t::unpackextra(pb, pos))
        return false;
    // Unpacked into locals first, so a header that breaks off midway leaves status, counter and
    // label as they were, and pos where the table's part ended.
    xword_t status = 0;
    ucard_t next = 0;
    string_t label;
    xword_t at = pos;
    const lvalue_t targets[] = {lvalue_t(status), lvalue_t(next), lvalue_t(label)};
    if (!pb.unpackinto(targets, xword_t(std::size(targets)), at, false))
        return false;
    m_status = status;
    m_next = next;
    m_label = label;
    pos = at;
    return true;
}

} // namespace brm
