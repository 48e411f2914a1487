// ctinpa: the local-calling-area zone. A zone is kept as a folder of text
// files: "zone.cfg" at the top and one folder per region holding the
// exchange files, each a config_t with one section per exchange key. The
// builders here read such a folder and write its three index files into it;
// npazone_t answers lookups from a zone archive, whose files lie below a
// base folder (default "root/files/") and are read through a zone store.
//
// "zone.cfg": section "zone", entry "info", items "icode", "iaccess",
// "country".
//
// Exchange file section (items are "key=value" joined by "&"):
//
// | entry     | value                                                      |
// |-----------|------------------------------------------------------------|
// | "0:info"  | items "city", "state", "country"                           |
// | "1:npa"   | items NPA = its NXX codes, separated by blanks or CR LF    |
// | "2:lca"   | lines "NPA;NXX;exchange key;file" (the local calling area) |
// | "3:rlca"  | a second calling-area list in the same form                |
//
// Index files written into the top folder:
//
// | file         | content                                                 |
// |--------------|---------------------------------------------------------|
// | "npa.cfg"    | header "//LCA 1.0", "//local calling area              |
// |              | configuration", "//"; section NPA, entry NXX, value     |
// |              | "region=" R CR LF "&file=" F CR LF "&exch=" K           |
// | "reg.cfg"    | the same header; section region, entry city, value      |
// |              | "state=" S CR LF "&file=" F CR LF "&exch=" K            |
// | "regnpa.txt" | one-byte text, no header: per region ascending, CR LF,  |
// |              | "[" region "]" CR LF, then each of its NPAs ascending   |
// |              | followed by CR LF (so the file starts with an empty     |
// |              | line)                                                   |
//
// Regions, NPAs, NXXs and cities are ordered as the framework orders
// strings. Every folder below the top folder is indexed under its own name,
// at any depth; files directly in the top folder are in no index.
#pragma once

#include "brumel/io/adtcfg.h"
#include "brumel/io/adtent.h"
#include "brumel/io/adtfil.h"
#include "brumel/text/adtsid.h"
#include "brumel/db/podarc.dep.h"

#include <memory>

namespace brm {

// Items of the zone's "info" entry.
enum npazonei_t : xword_t { nzi_icode = 0, nzi_iaccess = 1, nzi_country = 2 };
// Items of an exchange's "0:info" entry.
enum npaxchgi_t : xword_t { nxi_city = 0, nxi_state = 1, nxi_country = 2 };

// Where a zone database reads its files: the archive "arch" of a zone
// archive file. Copies of a zone database share their store.
class zonestore_t {
public:
    virtual ~zonestore_t() = default;
    // Opens the archive of the file with the password; a failure leaves the
    // store closed.
    virtual bool open(xword_t mode, const file_t& file, const string_t& password) = 0;
    // True when it was not open.
    virtual bool close() = 0;
    virtual bool isopened() const = 0;
    // The id of the open archive; 0 when closed.
    virtual xword_t getarchid() const = 0;
    // Copies the stored file name of folder into out, chunk by chunk,
    // stopping at a chunk not written whole; false when the file is missing
    // or a chunk was cut short.
    virtual bool copyfile(const path_t& folder, const string_t& name, streak_t& out) = 0;
    // Equal for the same store; otherwise as the stores order their files.
    virtual bias_t comparewith(const zonestore_t& other) const = 0;
};

// The store of a zone archive file: a depot whose archive "arch" holds the
// zone below its base folder. Closing closes the archive and the depot.
class depotstore_t : public zonestore_t {
public:
    bool open(xword_t mode, const file_t& file, const string_t& password) override;
    bool close() override;
    bool isopened() const override { return m_depot.isopened(); }
    xword_t getarchid() const override { return m_archid; }
    bool copyfile(const path_t& folder, const string_t& name, streak_t& out) override;
    // The depots, for two depot stores; a depot store follows any other.
    bias_t comparewith(const zonestore_t& other) const override;

private:
    depot_t m_depot;
    xword_t m_archid = 0;
};

// The zone database. It holds no lock: even its const lookups fill the
// cache, so its users serialise all use of one instance.
//
// Exchange numbers are strstr_t (NPA, NXX); exchange locations are
// strstr_t (region "/" file name, exchange key), the key naming the
// exchange's section in its file.
class npazone_t : public ordered_t<npazone_t> {
public:
    BRM_SELFDESC(tid_npazone, virtual)

    // The zone archive's password when the settings name none (item
    // "zonekey" of entry "path").
    static constexpr const char* defaultpassword = "quorz";

    static const npazone_t& sample();

    // Closed, base ("root", "files"), reading a zone archive file.
    npazone_t();
    // Closed, reading through store.
    explicit npazone_t(std::shared_ptr<zonestore_t> store);
    npazone_t(std::shared_ptr<zonestore_t> store, const strstr_t& base);
    // Sets the base and opens; isopened tells whether it did.
    npazone_t(std::shared_ptr<zonestore_t> store, xword_t mode, const strstr_t& base, const file_t& file,
              const string_t& password);
    npazone_t(const npazone_t& other);
    npazone_t& operator=(const npazone_t& other);
    // Closes an open zone database.
    virtual ~npazone_t();

    // The archive ids, then the stores.
    bias_t comparewith(const npazone_t& other) const;

    // Opens the store on the file and loads the three index files.
    bool open(xword_t mode, const file_t& file, const string_t& password);
    // Closes the store, empties the index files and the cache; every step
    // runs, and true only when all succeeded (so always for a closed one).
    bool close();
    bool isopened() const;
    // Raises err::notopen when closed.
    void chkisopened() const;

    const strstr_t& getrbase() const { return m_base; }
    // Refused while open.
    bool setrbase(const strstr_t& base);

    // Index queries.
    bool hasnpa(const string_t& npa) const { return m_npaindex.hassection(npa); }
    bool hasnxx(const string_t& npa, const string_t& nxx) const { return m_npaindex.hasentry(npa, nxx); }
    bool hasregion(const string_t& region) const { return m_regindex.hassection(region); }
    bool hascity(const string_t& region, const string_t& city) const { return m_regindex.hasentry(region, city); }
    // Raise err::missing where the plain forms answer false.
    void chkhasnpa(const string_t& npa) const;
    void chkhasnxx(const string_t& npa, const string_t& nxx) const;
    void chkhasregion(const string_t& region) const;
    void chkhascity(const string_t& region, const string_t& city) const;
    xword_t countnpas() const { return m_npaindex.getnsections(); }
    xword_t countregions() const { return m_regindex.getnsections(); }
    xword_t countnxxs(const string_t& npa) const { return m_npaindex.getnentries(npa); }
    xword_t countcities(const string_t& region) const { return m_regindex.getnentries(region); }
    bool findnpas(dlist_t& out) const { return m_npaindex.listsections(out); }
    bool findregions(dlist_t& out) const { return m_regindex.listsections(out); }
    bool findnxxs(const string_t& npa, dlist_t& out) const { return m_npaindex.listentries(npa, out); }
    bool findcities(const string_t& region, dlist_t& out) const { return m_regindex.listentries(region, out); }

    // Exchange lookups. byregion false: key is an exchange number, looked
    // up in "npa.cfg"; true: key is (region, city), looked up in "reg.cfg".
    bool findxchg(bool byregion, const strstr_t& key, strstr_t& location) const;
    bool getnpatext(const strstr_t& location, string_t& out) const;
    bool getlcatext(const strstr_t& location, string_t& out) const;
    bool getrlcatext(const strstr_t& location, string_t& out) const;
    // The "1:npa" items: NPA to its NXX list.
    bool getnpamap(const strstr_t& location, map_t& out) const;
    // The calling-area list as exchange number to exchange location, made
    // anew ascending with repeated keys kept. A bare file name is taken in
    // the location's region.
    bool getlcamap(const strstr_t& location, map_t& out) const;
    bool getrlcamap(const strstr_t& location, map_t& out) const;
    // local: the list holds "NPA;NXX;" of number anywhere in its text.
    bool findlca(const strstr_t& location, const strstr_t& number, bool& local) const;
    bool findrlca(const strstr_t& location, const strstr_t& number, bool& local) const;
    // An unknown kind raises err::failed.
    bool getzoneinfo(npazonei_t kind, string_t& out) const;
    bool getxchginfo(npaxchgi_t kind, const strstr_t& location, string_t& out) const;

    // Indexes the zone folder and stores it as a new zone archive file
    // protected by the password: archive "arch", root named by the base's
    // name, the folder's files and folders below the base folder. The
    // archive is built in a new file beside the target and renamed over it
    // only when the whole import succeeded, so a failed import leaves an
    // existing file as it was.
    bool importpath(const path_t& folder, const file_t& file, const string_t& password) const;
    // Writes every file of a zone archive file to the folder, the folders
    // below the archive's root as folders below it. Some files may be
    // written when it fails.
    static bool exportpath(const file_t& file, const string_t& password, const path_t& folder);

protected:
    // Builds "npa.cfg", "reg.cfg" and "regnpa.txt" in the folder from the
    // exchange files below it. A file that cannot be indexed, or only
    // partly, does not stop the build. False when the folder's file system
    // is unknown or an index cannot be written; the two configuration
    // files are then removed.
    static bool reindex(const path_t& folder);
    // Adds the NXX codes of the exchange's "1:npa" entry to the NPA index.
    // A code already indexed ends the indexing of this file: false, with
    // the codes before it kept.
    static bool updnpaindex(config_t& index, const string_t& region, const string_t& key, const file_t& file,
                            const config_t& xchg);
    // Adds the exchange's city to the region index; the first exchange file
    // of a city keeps its entry.
    static bool updregindex(config_t& index, const string_t& region, const string_t& key, const file_t& file,
                            const config_t& xchg);
    // Writes "regnpa.txt" into the folder from the NPA index.
    static bool crossindex(const path_t& folder, const config_t& npaindex);

    // The base as text, name "/" value "/", and as a path.
    string_t getbasetext() const;
    path_t getbasepath() const;
    // Loads the file name (relative to the base) into out, from the cache
    // when it is there; a parsed file goes into the cache when cache.
    bool loadfile(const string_t& name, bool cache, config_t& out) const;
    // The entry of the location's section in its file.
    bool fetchxchg(const strstr_t& location, const string_t& entry, string_t& out) const;
    bool getlistmap(const strstr_t& location, const string_t& entry, map_t& out) const;
    bool findlist(const strstr_t& location, const string_t& entry, const strstr_t& number, bool& local) const;

private:
    mutable map_t m_cache;
    std::shared_ptr<zonestore_t> m_store;
    strstr_t m_base;
    config_t m_npaindex;
    config_t m_regindex;
    config_t m_zone;
};

} // namespace brm
