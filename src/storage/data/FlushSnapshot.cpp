/*
 * Hands a save's collected entries back through the lender, if one was set.
 */
#include "storage/data/FlushSnapshot.hpp"

#include "storage/data/PersistenceManager.hpp"

namespace graph::storage {

FlushSnapshot::~FlushSnapshot() {
    if (lender)
        lender->returnCollected(*this);
}

} // namespace graph::storage
