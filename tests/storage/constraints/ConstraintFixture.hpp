#pragma once

#include "../TransactionFixture.hpp"

#include "query/indexes/IndexManager.hpp"
#include "storage/constraints/ConstraintManager.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace graph::storage::testing {

// A database with the engine's index manager and constraint manager wired as the
// query engine wires them: index manager first, then the constraint manager,
// loaded and registered as the validator.
class ConstraintTest : public TransactionTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // withIndexes false: no index manager, so every uniqueness check scans.
    void startEngine(bool withIndexes = true);
    void stopEngine();
    // Close and open the same file, with fresh managers.
    void reopen();

    std::int64_t token(const std::string &name) { return data().getOrCreateTokenId(name); }
    // A node with one label and the map, set before the add as the query layer does.
    std::int64_t addLabelled(const std::string &label, const PropertyMap &properties);
    std::int64_t addTyped(const std::string &type, std::int64_t source, std::int64_t target,
                          const PropertyMap &properties);
    void create(const std::string &name, const std::string &entity, const std::string &type, const std::string &label,
                const std::vector<std::string> &properties, const std::string &propertyType = "");
    // Runs body inside a read-write transaction that is rolled back.
    void inRolledBackTransaction(const std::function<void()> &body);
    void inCommittedTransaction(const std::function<void()> &body);

    std::shared_ptr<query::indexes::IndexManager> indexes_;
    std::shared_ptr<constraints::ConstraintManager> constraints_;
    bool withIndexes_ = true;
};

// The message of the runtime_error body throws; "" when it throws nothing.
std::string errorOf(const std::function<void()> &body);

} // namespace graph::storage::testing
