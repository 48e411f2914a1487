// Shared by the phone service and phone client tests: a base folder whose
// "tolvane.cfg" the settings cache reads, a phone service on a loopback
// port the system chooses, and the client configuration that reaches it.
#pragma once

#include "support/common.h"
#include "support/phoneline.h"
#include "support/tempdir.h"
#include "support/threads.h"

#include "brumel/platform/osdsk.h"
#include "libdialer/phocli.h"
#include "libdialer/phosvc.h"
#include "libdirdb/dbacfg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dialer::rphtest {

using brm::text;

// The settings file with entries "path" (the recordings in the folder
// sounds), "http" and "rphsvr".
inline std::string configtext(const std::string& sounds, const std::string& rphsvr, const std::string& webhost)
{
    return "section main\r\n{\r\n   entry path\r\n   {\r\n      base=&sounds=" + sounds +
           "\r\n   }\r\n   entry http\r\n   {\r\n      host=" + webhost +
           "&port=80\r\n   }\r\n   entry rphsvr\r\n   {\r\n      " + rphsvr + "\r\n   }\r\n}\r\n";
}

// A base folder holding the settings and the recordings folder; the
// settings cache reads them while the site lives.
class site_t {
public:
    explicit site_t(const std::string& rphsvr, const std::string& webhost = "127.0.0.1")
    {
        brm::os_setdrivetable({{"C:", "/", "", "", 0}});
        dir.mkdir("sounds");
        dir.write("tolvane.cfg", configtext(dir.at("sounds"), rphsvr, webhost));
        brm::asthread([&] { dirdb::sethomehook(brm::path_t(text("C:" + dir.root()), true)); });
    }
    ~site_t()
    {
        brm::asthread([] { dirdb::initglobals(); });
        brm::os_setdrivetable(saved);
    }
    site_t(const site_t&) = delete;
    site_t& operator=(const site_t&) = delete;

    brm::tempdir_t dir;

private:
    std::vector<brm::os_drive_t> saved = brm::os_getdrivetable();
};

// The phone service, telling the port it listens on.
class service_t : public rphsvc_t {
public:
    // Starts the thread; its acknowledgement comes once the socket is open.
    // Controls come from framework threads.
    bool start()
    {
        bool ok = false;
        brm::asthread([&] { ok = control(brm::ctl_start, false); });
        return ok && !port().empty();
    }
    void stop()
    {
        brm::asthread([&] {
            control(brm::ctl_stop, false);
            join();
        });
    }
    // The port between a start and the next stop; empty without a socket.
    std::string port()
    {
        brm::string_t p;
        if (getsockref().isnil() || !getsockref()->getaddress().retrieve(brm::ai_port, p))
            return std::string();
        return brm::plain(p);
    }

private:
    // The pump's own start and stop, from the caller's thread, stay out of
    // the tests' reach.
    using rphsvc_t::start;
    using rphsvc_t::stop;
};

// A configuration whose entry "rphcli" names the port on loopback.
inline brm::config_t clientcfg(const std::string& port)
{
    brm::config_t cfg;
    cfg.addsection(text("main"), false);
    cfg.addentry(text("main"), text("rphcli"), text("service=rph&host=127.0.0.1&port=" + port), true);
    return cfg;
}

} // namespace dialer::rphtest
