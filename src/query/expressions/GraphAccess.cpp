/*
 * Forwards the evaluator's graph reads to the data manager passed in with each call, keeping no
 * state of its own. Only the direction code and token 0 are interpreted here.
 */
#include "query/expressions/GraphAccess.hpp"

#include "storage/data/DataManager.hpp"

namespace graph::query::expressions {

std::vector<Edge> GraphAccess::edgesOf(storage::DataManager &dataManager, int64_t nodeId, int32_t direction) {
    switch (direction) {
    case OUTGOING:
        return dataManager.getEdgesForNode(nodeId, "out");
    case INCOMING:
        return dataManager.getEdgesForNode(nodeId, "in");
    // Any code other than 0 and 1 lands here, so the 2 of an undirected pattern relationship reads
    // both ways.
    default:
        return dataManager.getEdgesForNode(nodeId, "both");
    }
}

Node GraphAccess::getNode(storage::DataManager &dataManager, int64_t nodeId) { return dataManager.getNode(nodeId); }

PropertyMap GraphAccess::nodeProperties(storage::DataManager &dataManager, int64_t nodeId) {
    return dataManager.getNodeProperties(nodeId);
}

PropertyMap GraphAccess::edgeProperties(storage::DataManager &dataManager, int64_t edgeId) {
    return dataManager.getEdgeProperties(edgeId);
}

std::string GraphAccess::tokenName(storage::DataManager &dataManager, int64_t tokenId) {
    // Token 0 is answered without asking the data manager.
    return tokenId == 0 ? std::string() : dataManager.getTokenName(tokenId);
}

} // namespace graph::query::expressions
