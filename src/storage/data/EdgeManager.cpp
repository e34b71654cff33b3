/*
 * Ties edge writes to adjacency upkeep: add hands the base recording to linkEdge as a callback,
 * while deleteEntity unlinks before the base deletion.
 */
#include "storage/data/EdgeManager.hpp"

#include "storage/data/RelationshipTraversal.hpp"

namespace graph::storage {

void EdgeManager::add(Edge &edge) {
    dataManager_->getRelationshipTraversal()->linkEdge(edge, [&] { BaseEntityManager<Edge>::add(edge); });
}

void EdgeManager::deleteEntity(Edge &edge) {
    dataManager_->getRelationshipTraversal()->unlinkEdge(edge);
    BaseEntityManager<Edge>::deleteEntity(edge);
}

} // namespace graph::storage
