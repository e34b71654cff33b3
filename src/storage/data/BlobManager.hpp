#pragma once

#include "storage/data/BaseEntityManager.hpp"
#include "storage/records/Blob.hpp"

#include <memory>
#include <string>
#include <vector>

namespace graph {
class BlobChainManager;
}

namespace graph::storage {

// Pending changes and loads of blob chunks, and the engine's entry to blob
// chains, always written compressed. Owned by the DataManager.
class BlobManager final : public BaseEntityManager<Blob> {
public:
    BlobManager(DataManager *dataManager, std::shared_ptr<BlobChainManager> chains);

    // The written records, head first.
    std::vector<Blob> createBlobChain(std::int64_t ownerId, std::int32_t ownerType, const std::string &data);
    std::string readBlobChain(std::int64_t headId);
    void deleteBlobChain(std::int64_t headId);
    std::vector<Blob> updateBlobChain(std::int64_t headId, std::int64_t ownerId, std::int32_t ownerType,
                                      const std::string &data);
    const std::shared_ptr<BlobChainManager> &getBlobChainManager() const { return chains_; }

private:
    std::shared_ptr<BlobChainManager> chains_;
};

} // namespace graph::storage
