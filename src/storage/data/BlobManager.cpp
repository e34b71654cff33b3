/*
 * Forwards blob chain calls to the shared BlobChainManager, asking for compression on every write;
 * reads pass no flag, since the head record carries it.
 */
#include "storage/data/BlobManager.hpp"

#include "storage/data/BlobChainManager.hpp"

#include <stdexcept>

namespace graph::storage {

BlobManager::BlobManager(DataManager *dataManager, std::shared_ptr<BlobChainManager> chains)
    : BaseEntityManager<Blob>(dataManager), chains_(std::move(chains)) {
    // Tests the member because the parameter has been moved from and is empty here.
    if (!chains_)
        throw std::invalid_argument("BlobManager needs a blob chain manager");
}

std::vector<Blob> BlobManager::createBlobChain(std::int64_t ownerId, std::int32_t ownerType, const std::string &data) {
    return chains_->createChain(ownerId, ownerType, data, true);
}

std::string BlobManager::readBlobChain(std::int64_t headId) { return chains_->readChain(headId); }

void BlobManager::deleteBlobChain(std::int64_t headId) { chains_->deleteChain(headId); }

std::vector<Blob> BlobManager::updateBlobChain(std::int64_t headId, std::int64_t ownerId, std::int32_t ownerType,
                                               const std::string &data) {
    // Changed content gets a new chain, so the head identifier may differ from headId afterwards.
    return chains_->updateChain(headId, ownerId, ownerType, data, true);
}

} // namespace graph::storage
