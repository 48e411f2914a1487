// dbadbs.exl: the server side of the exclusion lists (see dbadbs.h): key
// lookups in the do-not-call and not-in-service lists, users' uploads,
// their collection into a pending list for an administrator, and the
// administrator's replacement of a shared list.
//
// Files under the environment folder:
//
// | file                                        | content                     |
// |---------------------------------------------|-----------------------------|
// | sys/nis/nis.db                              | not-in-service list (user   |
// |                                             | workspace, "nisdb"/"nistb") |
// | grp/<group>/<list>/dnc/dnc.db               | do-not-call list of a group |
// |                                             | ("dncdb"/"dnctb")           |
// | <list folder>/users/<user>.dat              | one user's upload           |
// | <list folder>/nispend.dat, dncpend.dat      | the pending list            |
//
// An upload or pending file is one typed value of a stream: a variant of
// pairs (key, value, key, value...), enciphered with the file's own name.
//
// Locks: a lookup or a change of a list file runs inside the critical
// section named by the file, the database and the table; an upload, a
// collection and the deletion of a pending file inside the one named by
// the list folder, so that two synchronisations of one list lose nothing.
#include "libdirdb/dbacfg.h"
#include "libdirdb/dbadbs.h"
#include "libdirdb/dbalog.h"

#include "brumel/containers/adtbuf.cph.h"
#include "brumel/io/adtstm.h"
#include "brumel/sync/adtsyc.h"

#include <string>
#include <vector>

namespace dirdb {

using brm::diskfs_t;
using brm::strid_t;
using brm::strstr_t;
using brm::variant_t;

namespace {

string_t lit(const char* s) { return string_t(brm::strhdl_t(s, 1, xword_t(std::char_traits<char>::length(s)))); }

// The list name of a request: "default" when none is given.
string_t listname(const string_t& name) { return name.isempty() ? lit("default") : name; }

// A list (or a result) cut to its first element: the step failed.
void failedlist(variant_t& list)
{
    if (list.isempty())
        list.appendnil();
    else
        list.setcount(1);
}

// The critical section of a list folder: named by its uploads folder, a
// name no list file's section has.
string_t foldersection(const path_t& folder) { return file_t(folder, lit("users")).getfullname(true); }

} // namespace

const dbadbs_t::listkind_s dbadbs_t::dnckind = {"dnc.db", "dncdb", "dnctb", "dncpend.dat"};
const dbadbs_t::listkind_s dbadbs_t::niskind = {"nis.db", "nisdb", "nistb", "nispend.dat"};

file_t dbadbs_t::listkind_s::file(const path_t& folder) const { return file_t(folder, lit(list)); }

strstr_t dbadbs_t::listkind_s::names() const { return strstr_t(lit(dbase), lit(table)); }

bool dbadbs_t::isnamepart(const string_t& name)
{
    if (name.isempty() || name.getlength() > maxnamelen || name == lit(".") || name == lit(".."))
        return false;
    return name.findch(xword_t('/')) == string_t::npos && name.findch(xword_t(0)) == string_t::npos;
}

bool dbadbs_t::isnormuser(xword_t role) { return role == role_member; }
bool dbadbs_t::isgrpadmin(xword_t role) { return role == role_grpadmin; }
bool dbadbs_t::issysadmin(xword_t role) { return role == role_sysadmin; }

bool dbadbs_t::getnispath(path_t& folder)
{
    path_t envi;
    if (!getenvipath(envi))
        return false;
    folder = path_t(path_t(envi, lit("sys")), lit("nis"));
    return true;
}

bool dbadbs_t::getdncpath(const string_t& group, const string_t& list, path_t& folder)
{
    path_t envi;
    if (!isnamepart(group) || !isnamepart(list) || !getenvipath(envi))
        return false;
    folder = path_t(path_t(path_t(path_t(envi, lit("grp")), group), list), lit("dnc"));
    return true;
}

// ---- lookups and changes of a list

bool dbadbs_t::inspectbasket(const file_t& file, const strstr_t& names, const rvalue_t& key, bool& found)
{
    const brm::csect_t lock(listsection(file, names), true);
    if (!lock)
        return false;
    // A damaged list file raises as it is read.
    try {
        table_p table;
        if (!getutable(file, names, table))
            return false;
        found = table->findkey(key);
        return true;
    } catch (const brm::error_t&) {
        return false;
    }
}

bool dbadbs_t::updatebasket(const file_t& file, const strstr_t& names, const variant_t& pairs, bool replace)
{
    if (pairs.isempty())
        return true;
    if (pairs.getcount() % 2 != 0)
        return false;
    const brm::csect_t lock(listsection(file, names), true);
    if (!lock)
        return false;
    table_p table;
    bool ok = true;
    try {
        if (!getutable(file, names, table))
            return false;
        ok = !replace || table->removeall();
        for (xword_t i = 0; ok && i < pairs.getcount(); i += 2) {
            const union_t key = pairs[i];
            const union_t value = pairs[i + 1];
            if (!key.hasdata() || !value.hasdata())
                continue;
            ok = table->insert(key.getvalue(), value.getvalue(), true);
        }
        ok = ok && table->commitupdates();
    } catch (const brm::error_t&) {
        ok = false;
    }
    // A change that failed half way is dropped unwritten: closing would
    // commit it, and the list must stay as it was.
    if (!ok && table.isnotnil())
        table->setautoclose(false);
    return ok;
}

string_t dbadbs_t::listsection(const file_t& file, const strstr_t& names)
{
    return string_t(file.getfullname(true)).append(names.getname()).append(names.getvalue());
}

// ---- uploads and pending files

bool dbadbs_t::loaddata(const file_t& file, variant_t& list)
{
    const diskfs_t fs(file.getpath());
    if (!fs.hasname() || !fs.doesexist(file))
        return false;
    brm::stream_t stream(fs, file, 0);
    if (!stream.open(brm::acc_read, sharemode))
        return false;
    brm::cipher_t cipher(file.getname());
    variant_t read;
    if (!stream.readvalue(cipher, read))
        return false;
    list = read;
    return true;
}

bool dbadbs_t::savedata(const file_t& file, const variant_t& list)
{
    const diskfs_t fs(file.getpath());
    if (!fs.hasname() || !fs.create(file.getpath(), false))
        return false;
    brm::stream_t stream(fs, file, 0);
    if (!stream.createopen(brm::acc_write, sharemode) || !stream.clean())
        return false;
    brm::cipher_t cipher(file.getname());
    const bool written = stream.writevalue(cipher, list);
    return stream.close() && written;
}

bool dbadbs_t::makedata(const file_t& pending, const path_t& uploads, variant_t& list)
{
    const diskfs_t fs(pending.getpath());
    if (!fs.hasname())
        return false;
    if (loaddata(pending, list))
        return true;
    if (fs.doesexist(pending))
        return false;
    variant_t collected;
    std::vector<file_t> taken;
    if (fs.doesexist(uploads)) {
        const brm::folder_t folder = fs.explore(uploads);
        for (xword_t n = 0; n < folder.getcount() && collected.getcount() < collectmax; ++n) {
            const file_t& upload = folder.getfileat(n, 0);
            variant_t one;
            if (!loaddata(upload, one)) {
                writelog(2, lit("an exclusion-list upload that cannot be read is kept: ")
                                .append(upload.getfullname(true)));
                continue;
            }
            collected.append(one);
            taken.push_back(upload);
        }
    }
    if (!savedata(pending, collected))
        return false;
    for (const file_t& upload : taken)
        fs.trash(upload);
    list = collected;
    return true;
}

// ---- synchronisation

bool dbadbs_t::status(const strstr_t& grouplist, const rvalue_t& key, bool& nis, bool& dnc)
{
    const string_t list = listname(grouplist.getvalue());
    if (dnc) {
        path_t folder;
        if (grouplist.getname().isempty() || !getdncpath(grouplist.getname(), list, folder))
            return false;
        if (!inspectbasket(dnckind.file(folder), dnckind.names(), key, dnc))
            return false;
    }
    if (nis) {
        path_t folder;
        if (!getnispath(folder) ||
            !inspectbasket(niskind.file(folder), niskind.names(), key, nis))
            return false;
    }
    return true;
}

bool dbadbs_t::synch(xword_t role, const strstr_t& usergroup, const strid_t& listphase, variant_t& nis,
                     variant_t& dnc)
{
    const string_t list = listname(listphase.getname());
    const xword_t phase = listphase.getid();
    if (isnormuser(role))
        return phase == 0 && synchuser(usergroup, list, nis, dnc);
    if (isgrpadmin(role)) {
        if (phase == 0)
            return synchga0(usergroup, list, nis, dnc);
        return phase == 1 && synchga1(usergroup, list, nis, dnc);
    }
    if (issysadmin(role)) {
        if (phase == 0)
            return synchsa0(usergroup, list, nis, dnc);
        return phase == 1 && synchsa1(usergroup, list, nis, dnc);
    }
    return false;
}

bool dbadbs_t::upload(const path_t& folder, const string_t& user, variant_t& list)
{
    if (list.isempty())
        return true;
    const brm::csect_t lock(foldersection(folder), true);
    const file_t file(path_t(folder, lit("users")), string_t(user).append(lit(".dat")));
    if (lock && savedata(file, list))
        list = variant_t();
    else
        failedlist(list);
    return true;
}

bool dbadbs_t::phase0folders(const strstr_t& usergroup, const string_t& list, path_t& nisfolder, path_t& dncfolder)
{
    return isnamepart(usergroup.getname()) && getdncpath(usergroup.getvalue(), list, dncfolder) &&
           getnispath(nisfolder);
}

bool dbadbs_t::collect(const path_t& folder, const listkind_s& kind, variant_t& list)
{
    const brm::csect_t lock(foldersection(folder), true);
    if (!lock || !updatebasket(kind.file(folder), kind.names(), list, true))
        return false;
    if (!makedata(file_t(folder, lit(kind.pending)), path_t(folder, lit("users")), list))
        failedlist(list);
    return true;
}

bool dbadbs_t::dropdata(const path_t& folder, const listkind_s& kind)
{
    const brm::csect_t lock(foldersection(folder), true);
    const diskfs_t fs(folder);
    return lock && fs.hasname() && fs.trash(file_t(folder, lit(kind.pending)));
}

bool dbadbs_t::synchuser(const strstr_t& usergroup, const string_t& list, variant_t& nis, variant_t& dnc)
{
    path_t nisfolder, dncfolder;
    if (!phase0folders(usergroup, list, nisfolder, dncfolder))
        return false;
    upload(nisfolder, usergroup.getname(), nis);
    upload(dncfolder, usergroup.getname(), dnc);
    return true;
}

bool dbadbs_t::synchga0(const strstr_t& usergroup, const string_t& list, variant_t& nis, variant_t& dnc)
{
    path_t nisfolder, dncfolder;
    return phase0folders(usergroup, list, nisfolder, dncfolder) && upload(nisfolder, usergroup.getname(), nis) &&
           collect(dncfolder, dnckind, dnc);
}

bool dbadbs_t::synchga1(const strstr_t& usergroup, const string_t& list, variant_t&, variant_t&)
{
    path_t folder;
    return getdncpath(usergroup.getvalue(), list, folder) && dropdata(folder, dnckind);
}

bool dbadbs_t::synchsa0(const strstr_t& usergroup, const string_t& list, variant_t& nis, variant_t& dnc)
{
    // The group's folder takes only the administrator's own do-not-call
    // entries: with none to upload, no group (the empty one of a logout
    // included) is needed.
    if (dnc.isempty()) {
        path_t nisfolder;
        return isnamepart(usergroup.getname()) && getnispath(nisfolder) && collect(nisfolder, niskind, nis);
    }
    path_t nisfolder, dncfolder;
    return phase0folders(usergroup, list, nisfolder, dncfolder) && upload(dncfolder, usergroup.getname(), dnc) &&
           collect(nisfolder, niskind, nis);
}

bool dbadbs_t::synchsa1(const strstr_t&, const string_t&, variant_t&, variant_t&)
{
    path_t folder;
    return getnispath(folder) && dropdata(folder, niskind);
}

} // namespace dirdb
