// Tests of the export and import pages through the session's own thread:
// the forms, the current list downloaded as CSV and as an enciphered
// records file, both uploaded again as another user's list, the refused
// uploads, and the site's sample file, over templates that print each value
// they are given.
#include "tolvane/session.h"
#include "tolvane/userfiles.h"

#include "support/sessionpages.h"

#include "brumel/core/adtpai.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using namespace usertest;

const std::string sample = "FULLNAME,PHONE\r\n\"Ann\",4165550101\r\n";

const PageFixture::pairs_t filesite = {
    {"blank.htm", "BLANK\r\n"},
    {"dhtml/message.htm", "MESSAGE\r\nmessage=[(message)]\r\n"},
    {"dhtml/export.htm", "EXPORT\r\ncanedit=[{canedit}]\r\nmaxnrecs=[{maxnrecs}]\r\n"},
    {"dhtml/import.htm", "IMPORT\r\ncanedit=[{canedit}]\r\nmaxnrecs=[{maxnrecs}]\r\n"},
    {"dhtml/result.htm", "pages=[{pageno}]/[{npages}]\r\nrows=[(rows)]\r\n"},
    {"sample.txt", sample},
};

// Records with every column a CSV line must not leave empty.
resultset_t fulllists(const std::vector<std::string>& keys)
{
    resultset_t lists = listsof(keys);
    variant_t list;
    for (const std::string& key : keys) {
        brm::tuple_t record = recordof(key.substr(0, key.find('#')), key.substr(key.find('#') + 1));
        for (const auto& [element, value] :
             std::vector<std::pair<xword_t, std::string>>{{4, "12"}, {5, "MAIN ST"}, {6, "TORONTO"}, {7, "ON"}, {8, "M5V2T6"}})
            record.seteltat(element, rvalue_t(text(value)));
        list.appendval(rvalue_t(text(key))).appendval(rvalue_t(record));
    }
    lists.current = list;
    lists.base = list;
    return lists;
}

class SessionFiles : public PageFixture {
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        site(filesite);
    }
    // Ann's session with three records in her current list.
    void beginann()
    {
        begin("ann", true, [](user_t& user) {
            const resultset_t lists = fulllists({"ANN#4165550101", "BOB#4165550102", "CY#4165550103"});
            ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(lists)));
        });
    }
    // The multipart upload of the file under the form's parts.
    std::string upload(const std::string& file, const std::vector<std::string>& parts)
    {
        std::vector<std::string> args;
        for (const std::string& part : parts)
            args.insert(args.end(), {"-F", part});
        args.insert(args.end(), {"-F", "filename=@" + dir.at(file)});
        return curl("doimport", args);
    }
    // The ids of the result page's rows.
    static int rowcount(const std::string& reply)
    {
        int rows = 0;
        for (size_t at = 0; (at = reply.find("makecall?id=", at)) != std::string::npos; at += 12)
            ++rows;
        return rows;
    }
    static std::string header(const std::string& reply, const std::string& name)
    {
        const size_t at = reply.find("\r\n" + name + ": ");
        return at == std::string::npos ? "" : reply.substr(at + name.size() + 4, reply.find("\r\n", at + 2) - at - name.size() - 4);
    }
};

// "Records at most:" shows the number of records the current list holds.
TEST_F(SessionFiles, FormsCarryTheirPairs)
{
    struct row_s {
        bool seeded;
        const char* records;
    } rows[] = {{false, "0"}, {true, "3"}};
    for (const row_s& r : rows) {
        if (r.seeded)
            beginann();
        else
            begin("bob");
        for (const char* page : {"export.htm", "import.htm"}) {
            SCOPED_TRACE(std::string(page) + (r.seeded ? ", three records" : ", no list"));
            const auto fields = fieldsof(get(page));
            EXPECT_EQ(fields.at("canedit"), "1");
            EXPECT_EQ(fields.at("maxnrecs"), r.records);
        }
    }
}

// The CSV download carries the list under the posted name, made safe, and
// comes back in as another user's list with no alert.
TEST_F(SessionFiles, CsvExportThenImport)
{
    beginann();
    const std::string reply = post("doexport", {{"csvformat", "on"}, {"filename", "../../x\"y.csv"}, {"passphrase", ""}});
    ASSERT_EQ(statusof(reply), 200) << reply;
    EXPECT_EQ(header(reply, "content-type"), "application/x-tolvane-data");
    EXPECT_EQ(header(reply, "content-disposition"), " attachment; filename=\"x_y.csv\"");
    const std::string csv = bodyof(reply);
    EXPECT_EQ(header(reply, "content-length"), std::to_string(csv.size()));
    for (const char* name : {"ANN", "BOB", "CY"})
        EXPECT_NE(csv.find(name), std::string::npos) << name << " in\n" << csv;
    dir.write("list.csv", csv);

    begin("bob", true);
    const std::string imported = upload("list.csv", {"csvformat=on", "passphrase="});
    EXPECT_EQ(statusof(imported), 200);
    EXPECT_EQ(imported.find("<script>"), std::string::npos) << imported;
    EXPECT_EQ(fieldsof(imported).at("pages"), "1/1");
    EXPECT_EQ(rowcount(imported), 3);
}

// A CSV file with lines that cannot be taken comes in with the others, and
// the result page says how many were not taken.
TEST_F(SessionFiles, ACsvImportSaysHowManyLinesItDidNotTake)
{
    beginann();
    const std::string reply = post("doexport", {{"csvformat", "on"}, {"filename", "list.csv"}, {"passphrase", ""}});
    ASSERT_EQ(statusof(reply), 200) << reply;
    std::string csv = bodyof(reply);
    // Two lines more, the same record with a follow-up date that is none.
    const size_t second = csv.find("\r\n") + 2;
    const std::string line = csv.substr(second, csv.find("\r\n", second) + 2 - second);
    const std::string bad = line.substr(0, line.rfind(",\"")) + ",\"someday\"\r\n";
    dir.write("list.csv", csv + bad + bad);

    begin("bob", true);
    const std::string imported = upload("list.csv", {"csvformat=on", "passphrase="});
    EXPECT_EQ(statusof(imported), 200);
    EXPECT_NE(imported.find("<script>alert('Unable to import records completely ! 2 lines of the file were not "
                            "taken.'); </script>"),
              std::string::npos)
        << imported;
    EXPECT_EQ(rowcount(imported), 3);
}

// A records file is enciphered with the posted pass phrase's bytes; only
// that phrase brings it back in.
TEST_F(SessionFiles, DataFileExportThenImport)
{
    beginann();
    const std::string phrase = "p\xC3\xA9";
    const std::string reply = post("doexport", {{"filename", "list.dat"}, {"passphrase", phrase}});
    ASSERT_EQ(statusof(reply), 200) << reply;
    EXPECT_EQ(header(reply, "content-type"), "application/x-tolvane-data");
    dir.write("list.dat", bodyof(reply));
    struct row_s {
        std::string phrase;
        bool readable;
    } rows[] = {{phrase, true}, {"p", false}, {"pe", false}};
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.phrase);
        brm::asthread([&] {
            brm::streak_t file(fs, fileat("list.dat"), 1, 64);
            ASSERT_TRUE(file.open(brm::acc_read, 0));
            brm::pair_t data;
            string_t message;
            const bool read = readdatafile(file, text(r.phrase), {lvalue_t(data)}, message);
            EXPECT_EQ(read, r.readable);
            brm::variant_t list;
            if (read) {
                ASSERT_TRUE(data.getheadval(lvalue_t(list), true));
                EXPECT_EQ(keysof(list), (std::vector<std::string>{"ANN#4165550101", "BOB#4165550102", "CY#4165550103"}));
            }
            file.close();
        });
    }

    begin("bob", true);
    std::string imported = upload("list.dat", {"passphrase=wrong"});
    EXPECT_EQ(statusof(imported), 200);
    EXPECT_NE(imported.find("<script>alert('Unable to read from file !'); </script>"), std::string::npos) << imported;
    EXPECT_EQ(rowcount(imported), 0) << "a refused import leaves the list";
    imported = upload("list.dat", {"passphrase=" + phrase});
    EXPECT_EQ(imported.find("<script>"), std::string::npos) << imported;
    EXPECT_EQ(rowcount(imported), 3);
}

// A list imported is shown from its first page, whatever page the list
// before it was left at: emptied by "Clear list", longer than the one
// imported, or as long. The result page and the menu's Results both show its records.
TEST_F(SessionFiles, AnImportedListIsShownFromItsFirstPage)
{
    const std::vector<std::string> seven = {"ANN#4165550101", "BOB#4165550102", "CY#4165550103", "DI#4165550104",
                                            "ED#4165550105",  "FAY#4165550106", "GUS#4165550107"};
    const auto seed = [&](user_t& user) {
        ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(fulllists(seven))));
    };
    // The files of three records, made from Ann's list, and of seven.
    beginann();
    dir.write("list.csv", bodyof(post("doexport", {{"csvformat", "on"}, {"filename", "list.csv"}, {"passphrase", ""}})));
    dir.write("list.dat", bodyof(post("doexport", {{"filename", "list.dat"}, {"passphrase", "pp"}})));
    begin("bob", true, seed);
    dir.write("seven.csv", bodyof(post("doexport", {{"csvformat", "on"}, {"filename", "x.csv"}, {"passphrase", ""}})));
    dir.write("seven.dat", bodyof(post("doexport", {{"filename", "x.dat"}, {"passphrase", "pp"}})));
    struct row_s {
        const char* what;
        const char* action;
        std::string before; // the page the list was left at
        const char* file;   // the file imported, without its suffix
        std::string after;  // the pages of the list imported
        int rows;
    } rows[] = {
        {"after Clear list", "clearlist", "0/0", "list", "1/1", 3},
        {"from page 2 of a longer list", "gotolast", "2/2", "list", "1/1", 3},
        {"from page 2 of a list as long", "gotolast", "2/2", "seven", "1/2", 5},
    };
    for (const row_s& r : rows) {
        for (const bool csv : {true, false}) {
            SCOPED_TRACE(std::string(r.what) + (csv ? ", CSV" : ", locked file"));
            begin("bob", false, seed);
            EXPECT_EQ(fieldsof(post("browsectl", {{r.action, "1"}})).at("pages"), r.before);
            const std::string file = r.file;
            const std::string imported = csv ? upload(file + ".csv", {"csvformat=on", "passphrase="})
                                             : upload(file + ".dat", {"passphrase=pp"});
            EXPECT_EQ(imported.find("<script>"), std::string::npos) << imported;
            EXPECT_EQ(fieldsof(imported).at("pages"), r.after);
            EXPECT_EQ(rowcount(imported), r.rows);
            const std::string results = get("resulthtm");
            EXPECT_EQ(fieldsof(results).at("pages"), r.after);
            EXPECT_EQ(rowcount(results), r.rows);
        }
    }
}

// An upload without its pass phrase or its file, and a records export
// without one, are refused as bad requests: a status line, no body, and the
// list as it was.
TEST_F(SessionFiles, IncompleteFormsAreBadRequests)
{
    beginann();
    dir.write("list.csv", sample);
    struct row_s {
        const char* what;
        std::function<std::string()> send;
    } rows[] = {
        {"no pass phrase", [&] { return upload("list.csv", {"csvformat=on"}); }},
        {"no file", [&] { return curl("doimport", {"-F", "passphrase=", "-F", "csvformat=on"}); }},
        {"not multipart", [&] { return post("doimport", {{"passphrase", ""}}); }},
        {"no pass phrase to export", [&] { return post("doexport", {{"filename", "list.dat"}}); }},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string reply = r.send();
        EXPECT_EQ(statusof(reply), 400) << reply;
        EXPECT_EQ(bodyof(reply), "");
        EXPECT_NE(reply.find("\r\ncontent-length: 0\r\n"), std::string::npos) << reply;
    }
    EXPECT_EQ(fieldsof(get("export.htm")).at("maxnrecs"), "3") << "the list is left as it was";
}

// A pass phrase field left empty for a records file is asked for on a page,
// never a blank one: the export shows its form again, the import the result
// page it answers when a file is refused. Nothing is downloaded, and the
// list stays as it was.
TEST_F(SessionFiles, AnEmptyPassPhraseIsAskedForOnThePageTheUserCameFrom)
{
    beginann();
    dir.write("list.dat", "a records file");
    const std::string alert = "<script>alert('Please give a pass phrase !'); </script>";
    struct row_s {
        const char* what;
        std::function<std::string()> send;
        std::string page;
    } rows[] = {
        {"export", [&] { return post("doexport", {{"filename", "list.dat"}, {"passphrase", ""}}); }, "EXPORT\r\n"},
        {"import", [&] { return upload("list.dat", {"passphrase="}); }, "pages=1/1\r\n"},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string reply = r.send();
        EXPECT_EQ(statusof(reply), 200) << reply;
        EXPECT_EQ(header(reply, "content-disposition"), "") << "no download";
        const std::string body = bodyof(reply);
        EXPECT_EQ(body.substr(0, r.page.size()), r.page) << body;
        EXPECT_NE(body.find(alert), std::string::npos) << body;
    }
    EXPECT_EQ(rowcount(get("resulthtm")), 3) << "the list is left as it was";
    EXPECT_EQ(fieldsof(get("export.htm")).at("maxnrecs"), "3") << "the list is left as it was";
}

TEST_F(SessionFiles, SampleFileIsAPlainAttachment)
{
    begin();
    const std::string whole = get("../sample.txt");
    EXPECT_EQ(statusof(whole), 200);
    EXPECT_EQ(header(whole, "content-type"), "text/plain");
    EXPECT_EQ(header(whole, "content-disposition"), " attachment; filename=\"sample.txt\"");
    EXPECT_EQ(header(whole, "content-length"), std::to_string(sample.size()));
    EXPECT_EQ(bodyof(whole), sample);
    const std::string head = curl("../sample.txt", {"-I"});
    EXPECT_EQ(statusof(head), 200);
    EXPECT_EQ(header(head, "content-length"), std::to_string(sample.size()));
    EXPECT_EQ(bodyof(head), "") << "headers only";
}

// A file the site does not hold answers 404 with the site's message page,
// which says so, for a page as for an image, a name under "dhtml/" that no
// command has and an address outside the site's folder, logged in or not,
// and for the sample download once logged in (before, that command's name
// leads to the login page); a head-only request gets the status line alone.
// A file that is there comes whole.
TEST_F(SessionFiles, MissingFilesAnswerNotFoundWithAPageThatSaysSo)
{
    const std::string notfound = "MESSAGE\r\nmessage=There is no such page or file here.\r\n";
    struct row_s {
        const char* path;
        std::vector<std::string> args;
        int status;
        std::string body;
        // A page of its own or a command's, answered only once logged in.
        bool loggedin = false;
    } rows[] = {
        {"/quennick/documents/blank.htm", {}, 200, "BLANK\r\n", true},
        {"/quennick/documents/none.htm", {}, 404, notfound},
        {"/quennick/documents/none.htm", {"-I"}, 404, ""},
        {"/quennick/documents/images/none.gif", {}, 404, notfound},
        {"/quennick/documents/css/none.css", {}, 404, notfound},
        {"/quennick/documents/dhtml/nosuch.htm", {}, 404, notfound},
        {"/quennick/documents/dhtml/css/tolvane.css", {}, 404, notfound},
        {"/quennick/documents/dhtml/sample.txt", {}, 404, notfound, true},
        {"/quennick/documents/dhtml/sample.txt", {"-I"}, 404, "", true},
        {"/nosuch.htm", {}, 404, notfound},
    };
    const struct {
        const char* who;
        std::function<void()> start;
    } sessions[] = {
        {"logged in", [&] { begin(); }},
        {"logged out", [&] { ServedSession<session_t>::begin(session_t::st_seen); }},
        {"new", [&] { ServedSession<session_t>::begin(0); }},
    };
    for (const auto& s : sessions) {
        s.start();
        for (const row_s& r : rows) {
            SCOPED_TRACE(std::string(s.who) + ", " + r.path + (r.args.empty() ? "" : " " + r.args[0]));
            if (r.loggedin && std::string(s.who) != "logged in")
                continue;
            const std::string reply = curlpath(r.path, r.args);
            EXPECT_EQ(statusof(reply), r.status) << reply;
            EXPECT_EQ(bodyof(reply), r.body);
            if (r.status == 404 && r.args.empty()) {
                EXPECT_NE(reply.find("\r\ncache-control: no-cache\r\n"), std::string::npos) << reply;
            }
        }
    }
}

} // namespace
} // namespace tolvane
