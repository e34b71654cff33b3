#include "DriverDatabase.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace qob::testing {
namespace {

// A host may close its database from a destructor that runs while its thread
// or the process ends (a thread-local or static holder), after the engine's
// own per-thread objects on that thread are gone. The close still flushes
// (index state, property maps) and must not touch them.
TEST(CApiThreadExitTest, DatabaseClosedByAThreadLocalHolderAfterWrites) {
    std::thread([] {
        // Made before the engine's per-thread objects, so destroyed after them;
        // the database is opened only then.
        thread_local std::unique_ptr<DriverDatabase> holder;
        holder = std::make_unique<DriverDatabase>();
        DriverDatabase &db = *holder;
        EXPECT_EQ(db.run("CREATE INDEX ON :Person(id)").outcome, ok());
        EXPECT_EQ(db.run("CREATE (:Person {id: 1, name: 'Ada'})-[:KNOWS {w: 1.5}]->(:Person {id: 2})").outcome,
                  ok());
        EXPECT_EQ(db.run("MATCH (p:Person {id: 2}) SET p.name = 'Ben'").outcome, ok());
    }).join();
}

} // namespace
} // namespace qob::testing
