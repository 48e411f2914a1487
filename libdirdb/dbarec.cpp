// dbarec: the special members of the listing records, exported so that the
// main program and the phone library make and copy them through the
// library.
#include "libdirdb/dbarec.h"

namespace dirdb {

listid_t::listid_t() = default;

listid_t::listid_t(const string_t& province, const string_t& community, const string_t& npa, const string_t& category)
    : province(province), community(community), npa(npa), category(category)
{
}

listid_t::listid_t(const listid_t& o) = default;

listid_t& listid_t::operator=(const listid_t& o) = default;

listid_t::~listid_t() = default;

dsetname_t::dsetname_t() = default;

dsetname_t::dsetname_t(const listid_t& listid, const string_t& dbase, const string_t& table)
    : listid(listid), dbase(dbase), table(table)
{
}

dsetname_t::dsetname_t(const dsetname_t& o) = default;

dsetname_t& dsetname_t::operator=(const dsetname_t& o) = default;

dsetname_t::~dsetname_t() = default;

lcadata_t::lcadata_t() = default;

lcadata_t::lcadata_t(const lcadata_t& o) = default;

lcadata_t& lcadata_t::operator=(const lcadata_t& o) = default;

lcadata_t::~lcadata_t() = default;

} // namespace dirdb
