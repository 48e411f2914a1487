// ctinpa: the local-calling-area zone. A zone is kept as a folder of text
// files: "zone.cfg" at the top and one folder per region holding the
// exchange files, each a config_t with one section per exchange key. The
// builders here read such a folder and write its three index files into it.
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

#include "brumel/base/adtcfg.h"
#include "brumel/base/adtent.h"

namespace brm {

class npazone_t {
public:
    virtual ~npazone_t() = default;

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
};

} // namespace brm
