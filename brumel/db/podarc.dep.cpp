// podarc.dep: the depot (the file layout in podarc.dep.h).
#include "brumel/db/podarc.dep.h"

#include "brumel/core/adtddt.h"
#include "brumel/text/adtdte.h"
#include "brumel/io/adtfsy.h"
#include "brumel/core/adtopa.h"
#include "brumel/db/poddbs.db.h"
#include "brumel/platform/osfsy.at.h"

#include <deque>
#include <vector>

namespace brm {

namespace {

// One name serves twice: prepare gives it to the directory's database and to the table inside it.
const string_t& dirname()
{
    static const string_t name = tplname("ARCHDIR");
    return name;
}

// blob_t or a registered class derived from it.
bool isblobtype(typeid_t t)
{
    // Plain blob_t is accepted outright. For other ids isvalid comes first, so the inheritance
    // test sees registered types only.
    return t == tid_blob || (curator_t::isvalid(t) && curator_t::lookup(tid_blob).isbaseof(t));
}

// A new instance of a blob type, nil for any other type.
blob_p makeblob(typeid_t t)
{
    // The id may come from an oid stored in a slot, as in fetchcached, so it is tested before
    // lookup(t) is asked to make an instance.
    if (!isblobtype(t))
        return blob_p();
    return blob_p::downcast(curator_t::lookup(t).makeinstance(true), true);
}

// The folder a chain of components leads to below root, each opened
// relative to the one before it and never through a link.
bool openchain(const token_t& root, const std::vector<std::string>& chain, bool create, token_t& out)
{
    // The chain {a, b} opens a below root, then b below a; an empty chain yields root itself. out
    // is written only on success. With create set, folders made before a failing component stay.
    token_t at = root;
    for (const std::string& name : chain) {
        token_t sub;
        if (!os_openfolderat(at, name, create, sub))
            return false;
        at = sub;
    }
    out = at;
    return true;
}

// Steps of a walk over stored edges: at most one per allocated node.
void step(archive_t& arch, xword_t& steps)
{
    // Edges that form a ring would keep a walk going forever; with 4 nodes allocated, the fifth
    // step raises err::format instead.
    if (++steps > arch.nallocdnodes())
        BRM_RAISE(err::format);
}

} // namespace

depot_t::~depot_t() { close(); }

const depot_t& depot_t::sample()
{
    static const depot_t s;
    return s;
}

bias_t depot_t::comparewith(const depot_t& o) const
{
    if (this == &o)
        return bias_t(0);
    // Two depots are equal when their workspaces are; open mode, share mode and cached objects
    // don't count.
    return m_ws.comparewith(o.m_ws);
}

void depot_t::chkisopened() const
{
    if (!isopened())
        BRM_RAISE(err::notopen);
}

void depot_t::chknotopened() const
{
    if (isopened())
        BRM_RAISE(err::already);
}

// ---------------------------------------------------------------- records

tableoinfo_t depot_t::diroinfo(xword_t dbaseid, bool writable) const
{
    // Serves the archives' databases and the blobs as well as the directory. The share mode is the
    // depot's own, so prepare must have set it before this is called.
    tableoinfo_t oi;
    oi.dbaseid = dbaseid;
    oi.bufct = openbufs;
    oi.sharemode = m_share;
    oi.writable = writable;
    return oi;
}

tablecinfo_t depot_t::makecinfo() const
{
    // Shared by the directory, the archives made by createarch and the blobs made by importfiles,
    // so a change here alters how new ones of all three are laid out.
    tablecinfo_t ci;
    ci.extrarank = extrarank;
    ci.extrabufs = extrabufs;
    ci.sharemode = m_share;
    ci.nodetid = tid_none;
    ci.sortorder = 1;
    ci.seqorder = 0;
    return ci;
}

// ---------------------------------------------------------------- the file

bool depot_t::prepare(const path_t& folder, const string_t& name, const string_t& passphrase, bool writable,
                      xword_t share)
{
    // Whatever an earlier opening left in the maps belongs to the old workspace and goes first.
    // The rest only builds objects; opening or creating the file is up to the caller.
    m_cache.clear();
    m_arcs.clear();
    m_writable = writable;
    m_share = share;
    m_ws = workspace_t(folder, name, 0);
    m_dirdb = dbase_t(m_ws, dirname(), passphrase);
    m_dir = table_t(dirname(), m_dirdb);
    return true;
}

bool depot_t::opendir(bool writable)
{
    // The directory is looked up by a fixed id, not searched for; createopen makes sure it got
    // that id. If the table doesn't open, the database is closed again, so a failure leaves
    // neither open.
    const tableoinfo_t oi = diroinfo(workspace_t::firstid, writable);
    if (!m_dirdb->open(oi))
        return false;
    if (m_dir.opentable(oi))
        return true;
    m_dirdb->close();
    return false;
}

bool depot_t::open(bool writable, xword_t share, const path_t& folder, const string_t& name,
                   const string_t& passphrase)
{
    if (isopened())
        return false;
    // A missing file is never made, so a failed open leaves nothing behind.
    const diskfs_t fs(folder);
    if (!fs.hasname() || !fs.doesexist(file_t(folder, name)))
        return false;
    prepare(folder, name, passphrase, writable, share);
    bool fresh = false;
    if (!m_ws->createopen(writable, share, fresh))
        return false;
    // A workspace that the call had to create holds no directory, so it is refused just like one
    // whose directory doesn't open.
    if (fresh || !opendir(writable)) {
        m_ws->close();
        return false;
    }
    return true;
}

bool depot_t::createopen(bool writable, xword_t share, const path_t& folder, const string_t& name,
                         const string_t& passphrase, bool& created)
{
    if (isopened())
        return false;
    prepare(folder, name, passphrase, writable, share);
    bool fresh = false;
    if (!m_ws->createopen(writable, share, fresh))
        return false;
    // In a fresh file the directory must be the first database, because opendir later finds it by
    // firstid. Any other id counts as failure.
    const bool ok = fresh ? m_dirdb->createdbase(makecinfo()) == workspace_t::firstid &&
                                m_dir.createtable(makecinfo(), tid_none, tid_none)
                          : opendir(writable);
    // Undone from the inside out: table, database, workspace. created is written on success only,
    // so callers must not read it after false.
    if (!ok) {
        m_dir.closetable();
        m_dirdb->close();
        m_ws->close();
        return false;
    }
    created = fresh;
    return true;
}

// Leaves the workspace open, because close, closetrash and clean each end it in their own way.
void depot_t::shutdown()
{
    // The archives and blobs close (a temporary one is purged) before the
    // directory does.
    m_arcs.clear();
    m_cache.clear();
    m_dir.closetable();
    if (m_dirdb.isnotnil())
        m_dirdb->close();
}

bool depot_t::close()
{
    if (!isopened())
        return true;
    // A failed commit returns with everything still open, so the caller can try close again or
    // give up through closetrash. A depot opened read-only has nothing to commit.
    if (m_writable && !m_dir.commitupdates())
        return false;
    shutdown();
    m_ws->close();
    return true;
}

bool depot_t::closetrash()
{
    // Unlike close, this doesn't commit the directory first, and it can be called on a depot that
    // isn't open.
    if (isopened())
        shutdown();
    if (m_ws.isnotnil())
        m_ws->closetrash();
    return true;
}

bool depot_t::clean()
{
    if (!isopened())
        return false;
    shutdown();
    m_ws->clean();
    return true;
}

// ---------------------------------------------------------------- archives

archive_p depot_t::getarchive(xword_t id) const
{
    // Looks only among the archives this depot has created or opened since it was prepared. One
    // that is merely listed in the directory gives nil here and a raise in getparch.
    const auto it = m_arcs.find(id);
    return it == m_arcs.end() ? archive_p() : it->second;
}

archive_t& depot_t::getparch(xword_t id)
{
    const auto it = m_arcs.find(id);
    if (it != m_arcs.end())
        return it->second.getobjref();
    // The nil handle's own refusal: 0x80000053, stem adttpl.
    archive_p nil;
    return nil.getobjref();
}

string_t depot_t::gettempname()
{
    const string_t stamp = date_t::gettimestamp();
    if (!isopened())
        return tplname("arch") + stamp;
    // The stamp alone may repeat, so the name is checked against the directory and grows with each
    // round until it is free. A closed depot has no directory to ask and returns its name
    // unchecked.
    string_t name = tplname("$$$") + stamp;
    while (m_dir.findkey(rvalue_t(name)))
        name = name + tplname("$xxx");
    return name;
}

bool depot_t::createarch(const string_t& name, const wattlecinfo_t& ci, xword_t& id)
{
    if (!isopened() || m_dir.findkey(rvalue_t(name)))
        return false;
    dbase_p db;
    // The archive's database bears the archive's name and takes the directory's key, so the
    // passphrase given for the depot covers its archives too.
    db = dbase_t(m_ws, name, m_dirdb->getcryptokey());
    archive_p arch;
    arch = archive_t(name, db);
    if (!arch->create(ci, makecinfo())) {
        db->purge();
        return false;
    }
    const xword_t dbid = arch->getdbaseid();
    arch->setautoclose(true);
    m_arcs.insert_or_assign(dbid, arch);
    // The directory maps the name to the database id, which is how openarch finds the archive
    // again. If the entry can't be made, the steps so far are undone, so no database stays behind
    // that the directory doesn't list. The local handle arch still serves for the purge after the
    // map entry is gone.
    if (!m_dir.insert(rvalue_t(name), rvalue_t(dbid), false)) {
        m_arcs.erase(dbid);
        arch->purge();
        db->purge();
        return false;
    }
    id = dbid;
    return true;
}

bool depot_t::maketemparch(const wattlecinfo_t& ci, xword_t& id)
{
    if (!createarch(gettempname(), ci, id))
        return false;
    // Set once the archive is complete; a failed createarch has already cleaned up after itself.
    getparch(id).setautopurge(true);
    return true;
}

bool depot_t::openarch(const string_t& name, const wattleoinfo_t& oi, xword_t& id)
{
    if (!isopened())
        return false;
    union_t data;
    xword_t dbid = 0;
    // The entry's data must convert to a database id; a missing name and unusable data are both
    // answered with false, and id stays as it was.
    if (m_dir.findfirst(rvalue_t(name), data).isnil() || !data.getvalue(lvalue_t(dbid), true))
        return false;
    dbase_p db;
    db = dbase_t(m_ws, name, m_dirdb->getcryptokey());
    archive_p arch;
    arch = archive_t(name, db);
    // The database opens as the workspace is (the heap takes one mode);
    // the graph as the caller asks.
    if (!db->open(diroinfo(dbid, m_writable)) || !arch->open(oi))
        return false;
    arch->setautoclose(true);
    // An entry left by closearch gives way to the archive opened again.
    m_arcs.insert_or_assign(dbid, arch);
    id = dbid;
    return true;
}

// The entry stays in m_arcs, so purgearch and renamearch still find the closed archive under its
// id.
void depot_t::closearch(xword_t id) { getparch(id).close(); }

bool depot_t::purgearch(xword_t id)
{
    archive_t& arch = getparch(id);
    // Name and database are taken before the purge, since both are needed after it: one to remove
    // the directory entry, the other to remove the database.
    const string_t name = arch.getname();
    dbase_p db = arch.getdbase();
    arch.purge();
    // The database goes too, with every stored file in it.
    for (auto it = m_cache.begin(); it != m_cache.end();)
        it = it->first.first == id ? m_cache.erase(it) : std::next(it);
    if (db.isnotnil()) {
        // The database may be closed by now, for instance after closearch. It is opened writable
        // for the purge, whatever mode the depot has.
        if (!db->isopened())
            db->open(diroinfo(id, true));
        db->purge();
    }
    // The result is kept until the map entry is gone, so a raise doesn't leave the purged archive
    // reachable by its id.
    const bool removed = m_dir.removekey(rvalue_t(name));
    m_arcs.erase(id);
    if (!removed)
        BRM_RAISE(err::failed);
    return true;
}

bool depot_t::renamearch(xword_t id, const string_t& name)
{
    archive_t& arch = getparch(id);
    // A copy, because the directory entry must still be found by the old name after renameto has
    // changed the archive's.
    const string_t old = arch.getname();
    union_t data;
    if (m_dir.findfirst(rvalue_t(old), data).isnil() || !data.hasdata())
        return false;
    // The new name must be free, so renaming an archive to its present name answers false.
    if (m_dir.findkey(rvalue_t(name)) || !arch.renameto(name))
        return false;
    // The entry is made again under the new name with the same database id. By now the archive
    // itself bears the new name, so a failure raises instead of answering false, which stands for
    // "nothing changed".
    if (!m_dir.removekey(rvalue_t(old)) || !m_dir.insert(rvalue_t(name), data.getvalue(), true))
        BRM_RAISE(err::failed);
    return true;
}

// ---------------------------------------------------------------- stored files

bool depot_t::fetch(const archnodesl_t& at, blob_p& out)
{
    archive_t& arch = getharch(at.archid);
    union_t item;
    oid_t oid;
    // A slot that is empty or holds something other than an oid ends here, with out untouched.
    if (!arch.getitem(at.node, at.slot, item) || !item.getvalue(lvalue_t(oid), true))
        return false;
    return fetchcached(at, oid, out);
}

bool depot_t::fetchcached(const archnodesl_t& at, const oid_t& oid, blob_p& out)
{
    // The key is the archive id and the oid, not the slot, so two slots with the same oid share
    // one blob object.
    const auto it = m_cache.find(blobkey_t(at.archid, oid));
    if (it != m_cache.end()) {
        out = it->second;
        if (out->isopened())
            return true;
        // A cached blob may have been closed since. If it can't be opened again its entry is
        // dropped, so the next fetch builds a new object.
        if (out->open(diroinfo(at.archid, m_writable))) {
            out->setautoclose(true);
            return true;
        }
        m_cache.erase(it);
        return false;
    }
    // The type is checked before anything is made.
    out = makeblob(oid.gettypeid());
    if (out.isnil())
        return false;
    // On failure out may already hold a blob that isn't open, so callers have to go by the result,
    // not by whether out is nil.
    if (!out->setnamedb(oid.getname(), getharch(at.archid).getdbase()) ||
        !out->open(diroinfo(at.archid, m_writable)))
        return false;
    encache(out);
    out->setautoclose(true);
    return true;
}

void depot_t::encache(const blob_p& blob)
{
    // A full cache is emptied as a whole instead of choosing one entry to drop. Blobs that were
    // dropped are opened anew by the next fetch.
    if (m_cache.size() >= cachelimit)
        m_cache.clear();
    m_cache.emplace(blobkey_t(blob->getdbaseid(), blob->getoid()), blob);
}

void depot_t::decache(const blob_p& blob)
{
    const auto it = m_cache.find(blobkey_t(blob->getdbaseid(), blob->getoid()));
    // The entry goes only if it holds this very object. emplace keeps an entry that is already
    // there, so another instance may sit under the same key.
    if (it != m_cache.end() && it->second.getobjhdl(true) == blob.getobjhdl(true))
        m_cache.erase(it);
}

bool depot_t::create(const archnodesl_t& at, const string_t& label, const tablecinfo_t& ci, blob_p& io)
{
    archive_t& arch = getparch(at.archid);
    union_t item;
    // An occupied slot is refused, so an existing item isn't overwritten.
    if (arch.getitem(at.node, at.slot, item) && item.hasdata())
        return false;
    // On entry io only tells which type to make, with nil meaning a plain blob; the object it held
    // is replaced by the new one.
    const typeid_t t = io.isnil() ? tid_blob : io->getvt();
    dbase_p db = arch.getdbase();
    if (db.isnil() || !arch.haslivedb())
        return false;
    // The name must be unique within the archive's database, because name and type are all the
    // slot will record and fetchcached finds the table by them.
    const string_t name = podcat::uniquename(*db, t);
    io = makeblob(t);
    if (io.isnil() || !io->setnamedb(name, db) || !io->create(ci))
        return false;
    io->setautoclose(true);
    io->setlabel(label);
    encache(io);
    // The slot is written last, once the table exists, so it doesn't name a blob that was never
    // made. The label is kept by the blob, not by the slot.
    return arch.setvalue(at.node, at.slot, rvalue_t(oid_t(name, t)));
}

bool depot_t::maketemp(const archnodesl_t& at, const tablecinfo_t& ci, blob_p& io)
{
    if (!create(at, date_t::gettimestamp(), ci, io) || io.isnil())
        return false;
    io->setautopurge(true);
    return true;
}

bool depot_t::purge(const archnodesl_t& at)
{
    blob_p blob;
    if (!fetch(at, blob) || blob.isnil())
        return false;
    // Taken out of the cache first, so that no later fetch is handed the purged blob. The slot is
    // then removed altogether, whereas importfiles only empties it.
    decache(blob);
    blob->purge();
    getparch(at.archid).removeslots(at.node, at.slot, 1);
    return true;
}

// Searches from start.slot on, so a search can be resumed one slot past the last hit: with labels
// x, y, x, looking for x from slot 0 gives 0 and from slot 1 gives 2. Slots without a blob that
// opens are passed over.
bool depot_t::findslot(const archnodesl_t& start, const string_t& label, archnodesl_t& out)
{
    const xword_t n = getharch(start.archid).getnslots(start.node);
    for (xword_t i = start.slot; i < n; ++i) {
        const archnodesl_t at(start.archid, start.node, i);
        blob_p blob;
        if (!fetch(at, blob) || blob.isnil())
            continue;
        if (blob->getlabel() == label) {
            out = at;
            return true;
        }
    }
    return false;
}

// start.slot counts for the start node alone; the nodes below are searched from slot 0. Level by
// level, so a match nearer to start wins over a deeper one.
bool depot_t::findnode(const archnodesl_t& start, const string_t& label, archnodesl_t& out)
{
    if (findslot(start, label, out))
        return true;
    archive_t& arch = getharch(start.archid);
    std::deque<pospos_t> queue{start.node};
    xword_t steps = 0;
    while (!queue.empty()) {
        const pospos_t node = queue.front();
        queue.pop_front();
        for (pospos_t c = arch.down(node); c.isnotnil(); c = arch.next(c)) {
            step(arch, steps);
            if (findslot(archnodesl_t(start.archid, c, 0), label, out))
                return true;
            queue.push_back(c);
        }
    }
    return false;
}

bool depot_t::maplabel(xword_t id, const path_t& folder, const string_t& label, archnodesl_t& out)
{
    const pospos_t node = getharch(id).mappath(folder);
    return node.isnotnil() && findslot(archnodesl_t(id, node, 0), label, out);
}

bool depot_t::locate(xword_t id, const path_t& folder, const string_t& label, blob_p& out)
{
    archnodesl_t at;
    // maplabel has just fetched this blob to compare its label, so the second fetch normally finds
    // it in the cache.
    return maplabel(id, folder, label, at) && fetch(at, out);
}

// ---------------------------------------------------------------- import and export

xword_t depot_t::importfiles(const token_t& folder, archive_t& arch, const archnodesl_t& at, xword_t segsize,
                             xword_t count)
{
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    os_listat(folder, files, dirs);
    if (files.empty())
        return 0;
    // The new slots go behind the existing ones in one step, and file k gets slot first + k: a
    // node with 2 slots that takes 3 files fills slots 2, 3 and 4.
    const xword_t first = arch.getnslots(at.node);
    arch.insertslots(at.node, xword_t(files.size()));
    xword_t failed = 0;
    blob_p blob;
    for (size_t k = 0; k < files.size(); ++k) {
        const archnodesl_t slot(at.archid, at.node, first + xword_t(k));
        if (!create(slot, textofnative(files[k]), makecinfo(), blob)) {
            ++failed;
            continue;
        }
        token_t file;
        ucard_t size = 0;
        const bool opened = os_openfileat(folder, files[k], false, file) && os_sizeat(file, size);
        const ucard_t loaded = opened ? blob->loadfrom(file, segsize, count) : 0;
        // A file counts as imported when all its bytes were loaded and committed. An empty file
        // therefore counts as failed.
        if (loaded != 0 && loaded == size && blob->commitupdates())
            continue;
        ++failed;
        // The slot is emptied, so that it never names a later blob that
        // takes the purged table's name.
        decache(blob);
        blob->purge();
        // Emptied, not removed, so that first + k stays right for the files still to come.
        arch.setitem(slot.node, slot.slot, union_t());
    }
    return failed;
}

xword_t depot_t::importpath(const archnodesl_t& start, const path_t& folder, xword_t segsize, xword_t count)
{
    archive_t& arch = getparch(start.archid);
    // The root is left without a name; another start node is named after the folder's last
    // component.
    if (!arch.isroot(start.node))
        arch.setnodename(start.node, folder.getnonterm().gettrail());
    const diskfs_t fs(folder);
    token_t root;
    if (!fs.hasname() || !os_openfolder(folder, fs, false, root))
        return 0;
    xword_t failed = importfiles(root, arch, start, segsize, count);
    // Folders still to descend into: the components below the root and
    // the node each became.
    std::vector<std::pair<std::vector<std::string>, pospos_t>> stack{{{}, start.node}};
    while (!stack.empty()) {
        // Copies, not references: the entry is popped at once, and pushing further entries may
        // move the stack's storage.
        const auto [chain, node] = stack.back();
        stack.pop_back();
        token_t here;
        std::vector<std::string> files;
        std::vector<std::string> dirs;
        // Waiting folders are kept as names and opened again from the root when their turn comes,
        // so no handle stays open for each of them.
        if (!openchain(root, chain, false, here) || !os_listat(here, files, dirs))
            continue;
        pospos_t made;
        for (const std::string& d : dirs) {
            token_t sub;
            if (!os_openfolderat(here, d, false, sub))
                continue;
            // The first subfolder becomes a child of node and each later one goes in behind the
            // one before, so the new nodes follow the order of the listing.
            made = made.isnil() ? arch.adddown(node, 1) : arch.addnext(made, 1);
            if (made.isnil())
                break;
            arch.setnodename(made, textofnative(d));
            // A folder's files are imported as soon as its node exists; when the folder is popped
            // later, only its subfolders are of interest.
            failed += importfiles(sub, arch, archnodesl_t(start.archid, made, 0), segsize, count);
            std::vector<std::string> below = chain;
            below.push_back(d);
            stack.emplace_back(std::move(below), made);
        }
    }
    return failed;
}

// Puts off opening the target folder until the first file is to be written, so an export that
// finds no blob creates nothing.
struct depot_t::target_t {
    diskfs_t fs;
    path_t folder;
    token_t root;
    bool tried = false;

    // The folder of a chain below the target, made with its parents when
    // missing; the target itself is opened once.
    bool open(const std::vector<std::string>& chain, token_t& out)
    {
        if (!tried) {
            // Set before the attempt, so a failure is final: root stays nil and later calls answer
            // false without trying again.
            tried = true;
            if (!fs.hasname() || !os_openfolder(folder, fs, true, root))
                root.nilify();
        }
        return root.isnotnil() && openchain(root, chain, true, out);
    }
};

xword_t depot_t::exportfiles(archive_t& arch, const archnodesl_t& at, target_t& target,
                             const std::vector<std::string>& chain, bool reverse)
{
    xword_t failed = 0;
    token_t folder;
    bool opened = false;
    const xword_t n = arch.getnslots(at.node);
    for (xword_t i = 0; i < n; ++i) {
        blob_p blob;
        if (!fetch(archnodesl_t(at.archid, at.node, i), blob) || blob.isnil())
            continue;
        // A folder is made only for a node that has a file to write.
        if (!opened && !target.open(chain, folder)) {
            // With its folder out of reach, each blob of the node counts as one failure.
            ++failed;
            continue;
        }
        opened = true;
        const string_t& label = blob->getlabel();
        // A label serves as a file name only if it passes isnodename; otherwise the name stays
        // empty and the blob counts as failed.
        const std::string name = archive_t::isnodename(label) ? nativeof(label) : std::string();
        token_t file;
        if (name.empty() || !os_openfileat(folder, name, true, file)) {
            ++failed;
            continue;
        }
        const ucard_t saved = blob->saveto(file, reverse);
        // The file is let go before it may be deleted below; some platforms don't delete a file
        // that is still open.
        file.nilify();
        // A file that is incomplete is deleted rather than left looking like a good copy. A blob
        // that yields no bytes counts as failed too.
        if (saved == 0 || saved != blob->getdatasize()) {
            ++failed;
            os_deletefileat(folder, name);
        }
    }
    return failed;
}

xword_t depot_t::exportpath(const archnodesl_t& start, const path_t& folder, bool reverse)
{
    archive_t& arch = getparch(start.archid);
    target_t target;
    target.fs = diskfs_t(folder);
    target.folder = folder;
    // The start node's own files go straight into the target; its name isn't used. With a child a
    // and a grandchild b, their files go to a and a/b below the target.
    xword_t failed = exportfiles(arch, start, target, {}, reverse);
    // Nodes still to descend into, with the components their folders have
    // below the target. A name that is not one component makes every file
    // below it fail, since its folder never opens.
    std::vector<std::pair<pospos_t, std::vector<std::string>>> stack{{start.node, {}}};
    // Counted over the whole export, not per node, so edges leading back to an earlier level are
    // caught as well.
    xword_t steps = 0;
    while (!stack.empty()) {
        const auto [node, chain] = stack.back();
        stack.pop_back();
        for (pospos_t c = arch.down(node); c.isnotnil(); c = arch.next(c)) {
            step(arch, steps);
            std::vector<std::string> below = chain;
            const string_t name = arch.getnodename(c);
            // An empty component never opens.
            below.push_back(archive_t::isnodename(name) ? nativeof(name) : std::string());
            // Must come before the push, which moves below into the stack and leaves nothing to
            // rely on.
            failed += exportfiles(arch, archnodesl_t(start.archid, c, 0), target, below, reverse);
            stack.emplace_back(c, std::move(below));
        }
    }
    return failed;
}

} // namespace brm
