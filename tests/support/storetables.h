// The names of the tables of a closed project store, read from the
// catalogue of its database "veskdb": for tests that a store operation
// leaves a table behind, or none.
#pragma once

#include "support/plaintext.h"
#include "support/threads.h"

#include "brumel/containers/adtoid.h"
#include "brumel/db/poddbs.db.h"
#include "brumel/io/adtfsy.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tolvane::usertest {

inline std::set<std::string> storetables(const brm::file_t& store, const std::string& password)
{
    std::set<std::string> names;
    brm::asthread([&] {
        brm::workspace_p ws;
        ws = brm::workspace_t(brm::diskfs_t(store.getpath()), store, 0);
        ASSERT_TRUE(ws->open(false, 3));
        brm::tableoinfo_t oi;
        oi.dbaseid = brm::workspace_t::getzdbaseid();
        oi.sharemode = 3;
        brm::dbase_p db;
        db = brm::dbase_t(ws, brm::text("veskdb"), brm::text(password));
        EXPECT_TRUE(db->open(oi));
        brm::union_t key;
        for (brm::pospos_t at = db->keyfirst(key); at.isnotnil(); db->keynext(at, key)) {
            brm::oid_t id;
            if (key.getvalue(brm::lvalue_t(id), true))
                names.insert(brm::plain(id.getname()));
        }
        db = brm::dbase_p();
        ws->close();
    });
    return names;
}

} // namespace tolvane::usertest
