/*
 * Puts index and constraint managers on top of the transaction fixture, so that changes made
 * through data() are checked by a registered validator. The managers are built after the storage
 * is open and released before it closes, and a reopen repeats that cycle with the same choice of
 * indexes.
 */
#include "ConstraintFixture.hpp"

#include <stdexcept>

namespace graph::storage::testing {

void ConstraintTest::SetUp() {
    TransactionTest::SetUp();
    startEngine();
}

void ConstraintTest::TearDown() {
    // The managers were built on storage_, so they are released before the base class closes it.
    stopEngine();
    TransactionTest::TearDown();
}

void ConstraintTest::startEngine(bool withIndexes) {
    // Remembered so that reopen can start the engine the same way.
    withIndexes_ = withIndexes;
    if (withIndexes) {
        indexes_ = std::make_shared<query::indexes::IndexManager>(storage_);
        indexes_->initialize();
    }
    // Takes indexes_ as it is now, so the index manager must exist beforehand; after stopEngine
    // and without indexes it is null.
    constraints_ = std::make_shared<constraints::ConstraintManager>(storage_, indexes_);
    constraints_->initialize();
    data().getEventDispatcher().registerValidator(constraints_);
}

void ConstraintTest::stopEngine() {
    constraints_.reset();
    indexes_.reset();
}

void ConstraintTest::reopen() {
    stopEngine();
    close();
    open(path_);
    startEngine(withIndexes_);
}

std::int64_t ConstraintTest::addLabelled(const std::string &label, const PropertyMap &properties) {
    Node node(0, token(label));
    // Set before addNode, so that a check made during the insert can already see the properties.
    node.setProperties(properties);
    data().addNode(node);
    if (!properties.empty())
        data().addNodeProperties(node.id, properties);
    return node.id;
}

std::int64_t ConstraintTest::addTyped(const std::string &type, std::int64_t source, std::int64_t target,
                                      const PropertyMap &properties) {
    Edge edge(0, source, target, token(type));
    edge.setProperties(properties);
    data().addEdge(edge);
    if (!properties.empty())
        data().addEdgeProperties(edge.id, properties);
    return edge.id;
}

void ConstraintTest::create(const std::string &name, const std::string &entity, const std::string &type,
                            const std::string &label, const std::vector<std::string> &properties,
                            const std::string &propertyType) {
    constraints_->createConstraint(name, entity, type, label, properties, propertyType);
}

void ConstraintTest::inRolledBackTransaction(const std::function<void()> &body) {
    // If body throws, the explicit end is skipped and the handle's destructor rolls back.
    Transaction transaction = manager_->beginTransaction();
    body();
    transaction.rollback();
}

void ConstraintTest::inCommittedTransaction(const std::function<void()> &body) {
    Transaction transaction = manager_->beginTransaction();
    body();
    transaction.commit();
}

// An empty result means that body did not throw; exceptions other than runtime_error pass through
// to the test.
std::string errorOf(const std::function<void()> &body) {
    try {
        body();
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

} // namespace graph::storage::testing
