/*
 * Destroying a snapshot returns what it collected to its lender, if one is set.
 */
#include "storage/FlushSnapshot.hpp"

#include "storage/PersistenceManager.hpp"

namespace graph::storage {

FlushSnapshot::~FlushSnapshot() {
    if (lender)
        lender->returnCollected(*this);
}

} // namespace graph::storage
