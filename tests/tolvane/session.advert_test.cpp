// Tests of the advert frame's pages through the session's own thread: the
// advert pages in turn, the page without an advert, the user's stored
// settings among their values, the pages asked for by name, and the advert
// images from the advert depot.
#include "tolvane/session.h"

#include "support/sessionpages.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvane {
namespace {

using namespace usertest;

const std::string values = "[{resource}]|[{tagline}]|[{ldprefix}]|[{pincode}]\r\n";
const PageFixture::pairs_t advertsite = {
    {"adverts/advert1.htm", "one|" + values},
    {"adverts/advert2.htm", "two|" + values},
    {"adverts/noadvert.htm", "none|" + values},
};

using SessionAdverts = PageFixture;

TEST_F(SessionAdverts, PagesInTurnFilledFromTheSettings)
{
    site(advertsite);
    begin("ann", true, [](user_t& user) {
        brm::cgienv_t settings;
        settings.includepair(text("ldprefix"), text("1"));
        settings.includepair(text("pincode"), text("<7>"));
        ASSERT_TRUE(user.applysettings(settings));
    });
    const std::string tail = "|Canada&#39;s Telephone Dialer Solution|1|&lt;7&gt;\r\n";
    struct step_s {
        const char* path;
        std::string page;
    } steps[] = {
        {"../adverts/advert", "one|vesk/documents/adverts/advert1.htm" + tail},
        {"../adverts/advert", "two|vesk/documents/adverts/advert2.htm" + tail},
        {"../adverts/noadvert.htm", "none|vesk/documents/adverts/noadvert.htm" + tail},
        {"../adverts/advert", "one|vesk/documents/adverts/advert1.htm" + tail},
        {"../adverts/advert", "two|vesk/documents/adverts/advert2.htm" + tail},
    };
    for (const step_s& s : steps) {
        SCOPED_TRACE(s.path);
        const std::string reply = get(s.path);
        EXPECT_EQ(statusof(reply), 200);
        EXPECT_EQ(bodyof(reply), s.page) << reply;
    }
}

// An advert page asked for by its own name comes filled as the frame's
// pages do: no placeholder reaches the browser.
TEST_F(SessionAdverts, PagesAskedByNameAreFilled)
{
    site(advertsite);
    begin();
    for (const char* page : {"advert1.htm", "advert2.htm", "noadvert.htm"}) {
        SCOPED_TRACE(page);
        const std::string reply = get(std::string("../adverts/") + page);
        EXPECT_EQ(statusof(reply), 200);
        const std::string body = bodyof(reply);
        EXPECT_NE(body.find(std::string("|vesk/documents/adverts/") + page + "|Canada&#39;s Telephone Dialer Solution|"),
                  std::string::npos)
            << body;
        EXPECT_EQ(body.find("[("), std::string::npos) << body;
        EXPECT_EQ(body.find("[{"), std::string::npos) << body;
    }
}

// Advert images come from the advert depot that entry "advert" names, byte
// for byte; while the file is not there the program still powers up and
// the images are not found.
TEST_F(SessionAdverts, ImagesComeFromTheAdvertDepot)
{
    std::string gif = "GIF89a\x01\x00\x01\x00";
    for (int i = 0; i < 600; ++i)
        gif += char(i * 37);
    dir.write("ads/documents/adverts/adimages/advert1.gif", gif);
    const std::string settings = dir.read("tolvane.cfg");
    ASSERT_EQ(settings.substr(settings.size() - 3), "}\r\n");
    dir.write("tolvane.cfg", settings.substr(0, settings.size() - 3) +
                                 "   entry advert\r\n   {\r\n      file=adverts.web\r\n   }\r\n}\r\n");
    const std::string image = "../adverts/adimages/advert1.gif";

    site(advertsite);
    begin();
    EXPECT_EQ(statusof(get(image)), 404) << "no advert depot yet";
    EXPECT_EQ(statusof(get("../adverts/advert")), 200) << "the pages are served without it";

    brm::asthread([&] {
        dirdb::rdbclient_t::getrdbc().shutdown();
        ASSERT_TRUE(brm::makesitedepot(folder(""), "adverts.web", folder("ads")));
    });
    powerup();
    const std::string reply = get(image);
    EXPECT_EQ(statusof(reply), 200);
    EXPECT_EQ(reply.find("no-cache"), std::string::npos) << "images are cacheable";
    EXPECT_TRUE(bodyof(reply) == gif) << "the image's bytes";
    EXPECT_EQ(statusof(get("../adverts/adimages/none.gif")), 404);
}

} // namespace
} // namespace tolvane
