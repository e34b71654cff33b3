#include "TransactionFixture.hpp"

#include "AdjacencyCheck.hpp"

#include "storage/platform/NativeFile.hpp"
#include "storage/wal/WALRecovery.hpp"

#include <filesystem>
#include <limits>
#include <set>

namespace graph::storage::testing {

namespace {

constexpr std::int64_t kAll = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kNoLimit = 1u << 24;

std::map<std::string, std::string> render(const PropertyMap &properties) {
    std::map<std::string, std::string> out;
    for (const auto &[key, value] : properties)
        out[key] = valueToString(value);
    return out;
}

} // namespace

void TransactionTest::TearDown() {
    platform::NativeFile::failWritesForTesting(0, 0);
    platform::NativeFile::failSyncsForTesting(0);
    close();
}

void TransactionTest::open(const std::string &path) {
    storage_ = std::make_shared<FileStorage>(path, 1000, FileStorage::OpenOrCreate);
    storage_->open();
    log_ = wal::WALRecovery::openAndRecover(*storage_);
    manager_ = std::make_unique<TransactionManager>(storage_, log_);
}

void TransactionTest::close() {
    manager_.reset();
    if (storage_)
        storage_->close();
    storage_.reset();
    log_.reset();
}

void TransactionTest::abandon() {
    manager_.reset();
    // Dropping the log without close keeps its file; the storage's destructor
    // would save and close, so it must not see the log any more.
    storage_->setWriteAheadLog(nullptr);
    log_.reset();
    crashCopy(dir_.file("abandoned.db"));
    storage_.reset();
    std::filesystem::remove(path_);
    std::filesystem::remove(path_ + "-wal");
    std::filesystem::rename(dir_.file("abandoned.db"), path_);
    if (std::filesystem::exists(dir_.file("abandoned.db-wal")))
        std::filesystem::rename(dir_.file("abandoned.db-wal"), path_ + "-wal");
}

void TransactionTest::crashCopy(const std::string &to) const {
    const auto options = std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy_file(storage_->getPath(), to, options);
    if (std::filesystem::exists(storage_->getPath() + "-wal"))
        std::filesystem::copy_file(storage_->getPath() + "-wal", to + "-wal", options);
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

GraphDump TransactionTest::dump() {
    GraphDump out;
    for (const Node &node : data().getNodesInRange(1, kAll, kNoLimit)) {
        EntityDump &entry = out.nodes[node.id];
        entry.fields = {node.firstOutEdgeId, node.firstInEdgeId, node.labelCount};
        entry.properties = render(data().getNodeProperties(node.id));
    }
    for (const Edge &edge : data().getEdgesInRange(1, kAll, kNoLimit)) {
        EntityDump &entry = out.edges[edge.id];
        entry.fields = {edge.sourceNodeId, edge.targetNodeId, edge.nextOutEdgeId, edge.prevOutEdgeId,
                        edge.nextInEdgeId, edge.prevInEdgeId, edge.typeTokenId};
        entry.properties = render(data().getEdgeProperties(edge.id));
    }
    return out;
}

void TransactionTest::expectAdjacencyConsistent() { testing::expectAdjacencyConsistent(data()); }

} // namespace graph::storage::testing
