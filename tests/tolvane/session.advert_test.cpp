// Tests of the advert frame's pages through the session's own thread: the
// advert pages in turn, the page without an advert, and the user's stored
// settings among their values.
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

} // namespace
} // namespace tolvane
