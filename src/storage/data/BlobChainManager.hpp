#pragma once

#include "storage/format/Compression.hpp"
#include "storage/records/Blob.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace graph {

namespace storage {
class DataManager;
}

// Writes, reads, replaces and deletes byte strings stored as doubly linked
// chains of Blob records of at most 206 data bytes each. Created and owned by the
// DataManager (reached through the BlobManager); holds only a weak reference
// back, so the two do not keep each other alive. No lock: a caller touching one
// chain from several threads serializes the chain operations itself.
//
// Chain layout: piece i has chunkIndex i and dataSize bytes of the payload;
// prevChunkId / nextChunkId link its neighbours (0 at the ends). Every piece
// carries totalSize (length before compression) and the compressed flag; the
// head, piece 0, names the chain and its values are the ones read.
class BlobChainManager {
public:
    // Largest payload (compressed or not) a chain may hold: 5 MB.
    static constexpr std::size_t kMaxPayloadSize = 0x500000;
    static constexpr const char *kPayloadTooLarge = "Compressed data exceeds maximum size limit of 5MB";
    static constexpr std::size_t kChunkSize = Blob::DATA_SIZE;

    explicit BlobChainManager(std::weak_ptr<storage::DataManager> dataManager);

    // The written records, head first. Throws "Compressed data exceeds maximum
    // size limit of 5MB" for a payload above kMaxPayloadSize.
    std::vector<Blob> createChain(std::int64_t ownerId, std::int32_t ownerType, const std::string &data, bool compress);
    // The caller's data as it was before compression. Throws for a missing head,
    // a broken, looping or inconsistent chain and a failed decompression.
    std::string readChain(std::int64_t headId);
    // Throws "Head blob not found for deletion: <id>" for a missing head.
    void deleteChain(std::int64_t headId);
    // Equal content: the existing records, nothing written. Otherwise the old
    // chain is deleted (a missing head is skipped) and a new one created.
    std::vector<Blob> updateChain(std::int64_t headId, std::int64_t ownerId, std::int32_t ownerType,
                                  const std::string &data, bool compress);
    // Identifiers of the chain in order; stops at a missing piece or a loop.
    std::vector<std::int64_t> collectChainIds(std::int64_t headId);
    // False also when the chain cannot be read.
    bool chainEquals(std::int64_t headId, const std::string &data);
    // Pieces of kChunkSize bytes; an empty payload gives one empty piece.
    static std::vector<std::string> splitIntoChunks(const std::string &payload);

private:
    std::shared_ptr<storage::DataManager> lockDataManager() const;

    std::weak_ptr<storage::DataManager> dataManager_;
};

} // namespace graph
