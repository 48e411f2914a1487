// Headless Chromium for page tests: one run with its own profile folder,
// its output gathered by the blocking drain of peerproc.h.
#pragma once

#include "support/peerproc.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace brm {

inline const std::string browserpath = "/usr/bin/chromium";

inline bool hasbrowser() { return std::filesystem::exists(browserpath); }

// Runs the browser headless on the URL with the extra switches (such as
// --dump-dom or --screenshot=FILE); not ok when it did not end in time.
inline peerrun_s runbrowser(const std::string& profile, const std::vector<std::string>& switches, const std::string& url)
{
    std::vector<std::string> argv = {browserpath, "--headless", "--no-sandbox", "--disable-gpu",
                                     "--user-data-dir=" + profile};
    argv.insert(argv.end(), switches.begin(), switches.end());
    argv.push_back(url);
    return runpeer(argv, std::chrono::seconds(120));
}

// The document element of a --dump-dom run; empty when there is none.
inline std::string domof(const peerrun_s& r)
{
    const size_t from = r.out.find("<html"), to = r.out.rfind("</html>");
    return !r.ok || from == std::string::npos || to == std::string::npos ? std::string()
                                                                         : r.out.substr(from, to + 7 - from);
}

} // namespace brm
