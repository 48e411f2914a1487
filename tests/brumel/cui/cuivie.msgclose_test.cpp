// Tests that a closed message or input box leaves nothing of itself on the
// screen: what lay under it, frame and shadow included, is drawn again,
// even where no sibling behind the box covers that part of its parent.
#include "brumel/cui/cuivie.dlg.h"

#include "support/cuidesk.h"
#include "support/plaintext.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace brm {

TEST(CuiBoxClosing, LeavesTheScreenAsBefore)
{
    struct {
        const char* why;
        std::function<xword_t(cuidesk_t&)> open;
        xword_t result;
    } cases[] = {
        {"a message box", [](cuidesk_t& k) { return k.d.messagebox(k.root, text("Title"), text("Hello"), 4 | 64); },
         4},
        {"an input box",
         [](cuidesk_t& k) {
             string_t value = text("x");
             return k.d.inputbox(k.root, text("Title"), text("Name:"), 0, value);
         },
         4},
    };
    for (const auto& c : cases) {
        cuidesk_t k(25, 80);
        for (xword_t cmd = 28; cmd <= 34; ++cmd)
            k.d.enablecmd(cmd);
        cinevent_t e;
        EXPECT_FALSE(k.d.fetch(e)) << "the display reads once";
        // A small view behind the box that covers only a part of it.
        recview_t behind(rect_t(30, 10, 34, 12), "behind");
        behind.fill = '#';
        behind.colour = 0x1F;
        k.add(behind);
        k.d.drawview(k.root);
        const std::vector<std::string> text = k.screen().text();
        const std::vector<std::string> colours = k.screen().attributes();
        ASSERT_EQ(text[10].substr(30, 4), "####");
        k.post(keydown(0x1C));
        EXPECT_EQ(c.open(k), c.result) << c.why;
        EXPECT_EQ(k.screen().text(), text) << c.why;
        EXPECT_EQ(k.screen().attributes(), colours) << c.why;
    }
}

} // namespace brm
