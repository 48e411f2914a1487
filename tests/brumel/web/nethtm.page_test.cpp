// A page written with the tag text makers and a document tree written by
// textify, saved as files and loaded in headless Chromium: the DOM the
// browser dumps holds the elements and attribute values that were written.
#include "brumel/web/nethtm.h"

#include "support/browser.h"
#include "support/common.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <string>

namespace brm {
namespace {

// The DOM that the browser makes of the file; empty when it does not end
// within the deadline.
std::string dumpdom(const tempdir_t& dir, const std::string& file)
{
    return domof(runbrowser(dir.at("profile"), {"--dump-dom"}, "file://" + dir.at(file)));
}

htmlelem_p pageelement(htmleid_t tag, const std::string& pcdata = std::string())
{
    htmlelem_t e(text(""), 1);
    e.reset(tag);
    e.graduate(1);
    if (!pcdata.empty())
        e.setpcdata(text(pcdata));
    return htmlelem_p(e, false);
}

// A plain attribute with a label id: a typed value of an attribute is copied
// whole, label included.
class labelled_t : public htmlprop_t {
public:
    explicit labelled_t(htmlpid_t label) { setrawid(label); }
};

TEST(HtmlInBrowser, PagesOfTheWritersLoadAsWritten)
{
    if (!hasbrowser())
        GTEST_SKIP() << "chromium is not installed (.ci/deps installs it)";
    tempdir_t dir;
    ASSERT_TRUE(dir.ok());

    const htmlinfo_t h;
    const string_t form =
        h.begin(43, h.decl(5, text("/find?a=1&b=2")) + h.decl(61, text("post")) + h.decl(50, text("f"))) +
        h.begin(47, h.decl(93, text("text")) + h.decl(63, text("q")) + h.decl(96, text("say \"hi\" & 'go'"))) +
        h.begin(50, h.decl(63, text("pick"))) + h.begin(52, h.decl(96, 1)) + text("one") + h.end(52) +
        h.begin(52, h.decl(96, -2) + h.decl(80)) + text("two") + h.end(52) + h.end(50) + h.end(43);
    const string_t table = h.begin(33, h.decl(12, text("#FFEEDD")) + h.decl(13, 0) + h.decl(101, 80, text("%"))) +
                           h.begin(40) + h.begin(41, h.decl(29, 2) + h.decl(101, 50, text("%"))) + text("cell") +
                           h.end(41) + h.end(40) + h.end(33);
    const string_t page = h.begin(1) + h.begin(2) + h.begin(9) + text("writers") + h.end(9) + h.end(2) + h.begin(3) +
                          form + table + h.end(3) + h.end(1);
    dir.write("page.html", plain(page));

    htmldoc_t doc(1, 8, pageelement(1), 0);
    const pos_t body = doc.putedown(pageelement(3), doc.getroot(), 0);
    const pos_t t = doc.putedown(pageelement(33), body, 0);
    const pos_t tr = doc.putedown(pageelement(40), t, 0);
    htmlelem_t td = doc.getelem(doc.putedown(pageelement(41, "a < b"), tr, 0), 0);
    td.addprop(htmlprop_p(htmlprop_t(labelled_t(67)), false), 0);
    doc.setelem(doc.down(tr), htmlelem_p(td, false), 0);
    doc.putedownl(pageelement(41, "second"), tr, 0);
    doc.putedownl(pageelement(58), body, 0);
    dir.write("doc.html", plain(doc.textify(poslot_t(doc.getroot(), 0), 0)));

    struct case_s {
        const char* file;
        std::vector<std::string> holds;
    };
    const case_s cases[] = {
        {"page.html",
         {"<title>writers</title>", "<form action=\"/find?a=1&amp;b=2\" method=\"post\" id=\"f\">",
          "<input type=\"text\" name=\"q\" value=\"say &quot;hi&quot; &amp; 'go'\">",
          "<select name=\"pick\"><option value=\"1\">one</option><option value=\"-2\" selected=\"\">two</option></select>",
          "<table bgcolor=\"#FFEEDD\" border=\"0\" width=\"80%\"><tbody><tr><td colspan=\"2\" width=\"50%\">cell</td>"
          "</tr></tbody></table>"}},
        {"doc.html",
         {"<body><table><tbody><tr><td nowrap=\"\">a &lt; b</td><td>second</td></tr></tbody></table><br></body>"}},
    };
    for (const case_s& c : cases) {
        const std::string dom = dumpdom(dir, c.file);
        ASSERT_FALSE(dom.empty()) << c.file << ": the browser gave no DOM in time";
        for (const std::string& want : c.holds)
            EXPECT_NE(dom.find(want), std::string::npos) << c.file << " lacks " << want << "\nDOM: " << dom;
    }
}

} // namespace
} // namespace brm
