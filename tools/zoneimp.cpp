// zoneimp: the import of a zone folder as a zone archive file (zoneimp.h).
#include "zoneimp.h"

#include <memory>

namespace brm {

strstr_t zonebase() { return strstr_t(string_t(strhdl_t("root", 1, 0)), string_t(strhdl_t("can", 1, 0))); }

bool importzone(const path_t& folder, const file_t& file, const string_t& password)
{
    return npazone_t(std::make_shared<depotstore_t>(), zonebase()).importpath(folder, file, password);
}

} // namespace brm
