// Tests of the form-field readers over a multipart form body: each name
// finds its own part, whole bodies are read, and the pair joins the form
// values.
#include "support/bytestreak.h"
#include "support/common.h"
#include "support/threads.h"

#include "brumel/web/netcgi.h"
#include "brumel/web/netmim.h"
#include "libdirdb/dbahlp.h"

#include <gtest/gtest.h>

#include <string>

namespace dirdb {
namespace {

using brm::plain;
using brm::text;

// Each header block ends at an empty line, and the CRLF before a delimiter belongs to the
// delimiter, so the last part reads "first line\r\nnext line" with no line end after it. The parts
// "ab" and "A" stand before "a": a lookup that matched by prefix or ignored case would stop at one
// of them and give the wrong body.
const std::string formbody = "--XyZ\r\nContent-Disposition: form-data; name=\"ab\"\r\n\r\nsecond\r\n"
                             "--XyZ\r\nContent-Disposition: form-data; name=\"A\"\r\n\r\nupper\r\n"
                             "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nfirst line\r\nnext line\r\n"
                             "--XyZ--\r\n";

TEST(DirdbForms, EachNameFindsItsOwnPart)
{
    brm::asthread([] {
        brm::mime_t message;
        brm::bytestreak_t in(formbody);
        ASSERT_TRUE(message.parse(text("multipart/form-data; boundary=XyZ"), in));
        struct row_s {
            const char* name;
            bool found;
            const char* body;
        };
        const row_s rows[] = {
            {"a", true, "first line\r\nnext line"},
            {"ab", true, "second"},
            {"A", true, "upper"},
            {"b", false, ""},
            {"", false, ""},
        };
        for (const row_s& row : rows) {
            SCOPED_TRACE(row.name);
            // The body starts as "old", so the rows that find nothing also show that the call
            // empties it.
            string_t body = text("old");
            brm::cgienv_t form;
            EXPECT_EQ(getformdata(message, text(row.name), body, form), row.found);
            EXPECT_EQ(plain(body), row.body);
            EXPECT_EQ(form.hasname(text(row.name)), row.found);
            if (row.found) {
                EXPECT_EQ(plain(form.getvalueof(text(row.name))), row.body);
            }
        }
        // Here the message was never parsed and no form is passed; the text must still come back
        // empty.
        string_t none = text("x");
        EXPECT_FALSE(getformdata(brm::mime_t(), text("a"), none));
        EXPECT_TRUE(none.isempty());
    });
}

} // namespace
} // namespace dirdb
