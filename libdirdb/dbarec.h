// dbarec: the plain records that cross the listings library's boundary by
// value: the listing family, a table of it, the local calling area of a
// number, an enquiry to the listings server, and the search mode. None has
// a type id; on the wire they travel only as variants (dbawrp).
#pragma once

#include "brumel/containers/adtmap.h"
#include "brumel/text/adtsid.h"
#include "brumel/containers/adtstr.h"

namespace dirdb {

using brm::string_t;

// One listing family: one listings workspace and its tables.
struct listid_t {
    listid_t();
    listid_t(const string_t& province, const string_t& community, const string_t& npa, const string_t& category);
    listid_t(const listid_t& o);
    listid_t& operator=(const listid_t& o);
    ~listid_t();

    bool operator==(const listid_t& o) const = default;

    string_t province;
    string_t community;
    string_t npa;
    string_t category;
};

// One table of a listing family.
struct dsetname_t {
    dsetname_t();
    dsetname_t(const listid_t& listid, const string_t& dbase, const string_t& table);
    dsetname_t(const dsetname_t& o);
    dsetname_t& operator=(const dsetname_t& o);
    ~dsetname_t();

    bool operator==(const dsetname_t& o) const = default;

    listid_t listid;
    string_t dbase;
    string_t table;
};

// The local calling area of one phone number: the exchanges local to its
// own, keyed by (NPA, NXX) pairs; the key of its exchange; its NPA and NXX;
// the exchange's information text.
struct lcadata_t {
    lcadata_t();
    lcadata_t(const lcadata_t& o);
    lcadata_t& operator=(const lcadata_t& o);
    ~lcadata_t();

    brm::map_t lcamap;
    brm::strstr_t exchange;
    brm::strstr_t npanxx;
    string_t info;
};

// An enquiry to the listings server; reply is the server's answer.
struct inquiry_t {
    string_t name;
    string_t phone;
    string_t email;
    string_t subject;
    string_t comment;
    string_t reply;
};

// Where the listings are searched: a listings disc, the listings server or
// the local workspaces.
enum searchmod_t : brm::xword_t { sm_disc = 0, sm_remote = 1, sm_harddisk = 2 };

} // namespace dirdb
