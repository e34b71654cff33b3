/*
 * Backs a test fixture that can lose a database as a killed process would and look at what
 * recovery makes of it. Tests change the graph through the helpers, then either close cleanly or
 * call abandon, and reopen to compare dumps.
 */
#include "TransactionFixture.hpp"

#include "storage/platform/NativeFile.hpp"
#include "support/AdjacencyCheck.hpp"

#include <filesystem>

namespace graph::storage::testing {

void TransactionTest::TearDown() {
    // The failure switches are static, so they are cleared before close, whose own writes and
    // syncs would otherwise fail.
    platform::NativeFile::failWritesForTesting(0, 0);
    platform::NativeFile::failSyncsForTesting(0);
    close();
}

void TransactionTest::abandon() {
    manager_.reset();
    // Dropping the log without close keeps its file; the storage's destructor
    // would save and close, so it must not see the log any more.
    storage_->setWriteAheadLog(nullptr);
    log_.reset();
    // Copied before the storage is destroyed, because its destructor saves into path_; the copy
    // then replaces the original, so that save is lost.
    crashCopy(dir_.file("abandoned.db"));
    storage_.reset();
    std::filesystem::remove(path_);
    std::filesystem::remove(path_ + "-wal");
    std::filesystem::rename(dir_.file("abandoned.db"), path_);
    // rename throws on a missing source, and there may be no log.
    if (std::filesystem::exists(dir_.file("abandoned.db-wal")))
        std::filesystem::rename(dir_.file("abandoned.db-wal"), path_ + "-wal");
}

GraphDump TransactionTest::reopenCopy(const std::string &copy) {
    close();
    open(copy);
    expectAdjacencyConsistent();
    return dump();
}

std::int64_t TransactionTest::addNode(const PropertyMap &properties) {
    Node node(0, 1);
    data().addNode(node);
    if (!properties.empty())
        data().addNodeProperties(node.id, properties);
    return node.id;
}

std::int64_t TransactionTest::addEdge(std::int64_t source, std::int64_t target, const PropertyMap &properties) {
    Edge edge(0, source, target, 2);
    data().addEdge(edge);
    if (!properties.empty())
        data().addEdgeProperties(edge.id, properties);
    return edge.id;
}

void TransactionTest::expectAdjacencyConsistent() { graph::testing::expectAdjacencyConsistent(data()); }

} // namespace graph::storage::testing
