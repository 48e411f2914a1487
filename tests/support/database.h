// A fixture for tests of the database classes: one database (id 10) made in
// a workspace file of a temporary folder, with its pass phrase, and the
// file closed and opened again on demand.
#pragma once

#include "brumel/db/poddbs.db.h"
#include "support/diskfile.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace brm {

class DatabaseTest : public DiskFileTest {
protected:
    // The workspace file's name in the temporary folder and the database's
    // pass phrase.
    DatabaseTest(std::string file, std::string phrase) : m_file(std::move(file)), m_phrase(std::move(phrase)) {}

    void SetUp() override
    {
        DiskFileTest::SetUp();
        connect();
        ASSERT_EQ(db->createdbase(tablecinfo_t()), 10u);
    }

    // A new workspace and database object on the file, not opened.
    void connect()
    {
        ws = workspace_t(fs, fileat(m_file), 0);
        db = dbase_t(ws, text("db"), text(m_phrase));
    }

    // The database opened on a new workspace of the closed file.
    void openagain(bool writable)
    {
        connect();
        tableoinfo_t oi;
        oi.dbaseid = 10;
        oi.writable = writable;
        ASSERT_TRUE(db->open(oi));
    }

    // The file closed and the database opened again, writable or not.
    void reopen(bool writable = true)
    {
        db->closetable();
        ASSERT_TRUE(ws->close());
        openagain(writable);
    }

    workspace_p ws;
    dbase_p db;

private:
    std::string m_file;
    std::string m_phrase;
};

} // namespace brm
