#include "query/expressions/GraphAccess.hpp"

#include <stdexcept>

namespace graph::query::expressions {

// The data layer is not part of the engine yet. Until it is, every read of the
// stored graph fails loudly instead of pretending the graph is empty.
namespace {

[[noreturn]] void notAvailable(const char *operation) {
    throw std::logic_error(std::string("Graph access is not available yet: ") + operation);
}

} // namespace

std::vector<Edge> GraphAccess::edgesOf(storage::DataManager &, int64_t, int32_t) { notAvailable("edgesOf"); }

Node GraphAccess::getNode(storage::DataManager &, int64_t) { notAvailable("getNode"); }

PropertyMap GraphAccess::nodeProperties(storage::DataManager &, int64_t) { notAvailable("nodeProperties"); }

PropertyMap GraphAccess::edgeProperties(storage::DataManager &, int64_t) { notAvailable("edgeProperties"); }

std::string GraphAccess::tokenName(storage::DataManager &, int64_t tokenId) {
    if (tokenId == 0)
        return std::string();
    notAvailable("tokenName");
}

} // namespace graph::query::expressions
