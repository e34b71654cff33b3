/*
 * Stores a string of bytes as a doubly linked chain of Blob records and reads, compares, replaces
 * and deletes such chains. Writing optionally compresses the data, cuts it into pieces and links
 * them by identifiers allocated up front; reading follows the next links from the head, checks
 * each piece, joins the bytes and inflates them if needed. Replacement first compares the stored
 * data with the new and rebuilds the chain only on a difference. The chain is addressed by the
 * identifier of its head.
 */
#include "storage/data/BlobChainManager.hpp"
#include "storage/DamageError.hpp"

#include "query/QueryGuard.hpp"
#include "storage/data/BlobManager.hpp"
#include "storage/data/DataManager.hpp"
#include "core/WorkMeter.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_set>

namespace graph {

namespace {

// Most pieces a chain within the payload limit can have; a longer walk is a
// damaged chain.
constexpr std::size_t kMaxPieces = (BlobChainManager::kMaxPayloadSize + Blob::DATA_SIZE - 1) / Blob::DATA_SIZE;
// zlib cannot inflate beyond about 1032:1; a declared size past this bound is
// damage, and must not drive an allocation.
constexpr std::uint64_t kMaxInflateRatio = 1032;
// Fixed allowance on top of the ratio: 10 compressed bytes may declare at most 10 * 1032 + 1024 =
// 11344 bytes.
constexpr std::uint64_t kInflateSlack = 1024;

storage::DamageError corrupted(const std::string &what) {
    return storage::DamageError("Blob chain corrupted: " + what);
}

} // namespace

BlobChainManager::BlobChainManager(std::weak_ptr<storage::DataManager> dataManager)
    : dataManager_(std::move(dataManager)) {}

// Only a weak reference is held between calls. The returned shared pointer keeps the DataManager
// alive for as long as the calling method runs.
std::shared_ptr<storage::DataManager> BlobChainManager::lockDataManager() const {
    auto dataManager = dataManager_.lock();
    if (!dataManager)
        throw std::runtime_error("Blob chain used after its database was closed");
    return dataManager;
}

std::vector<std::string> BlobChainManager::splitIntoChunks(const std::string &payload) {
    std::vector<std::string> pieces;
    // Empty data still gets one empty piece, so that every chain has a head to refer to.
    if (payload.empty()) {
        pieces.emplace_back();
        return pieces;
    }
    // Rounds up: with a chunk size of 100, 250 bytes reserve (250 + 99) / 100 = 3 pieces, holding
    // 100, 100 and 50.
    pieces.reserve((payload.size() + kChunkSize - 1) / kChunkSize);
    for (std::size_t at = 0; at < payload.size(); at += kChunkSize)
        pieces.push_back(payload.substr(at, kChunkSize));
    return pieces;
}

std::vector<Blob> BlobChainManager::createChain(std::int64_t ownerId, std::int32_t ownerType, const std::string &data,
                                                bool compress) {
    // totalSize is a 32-bit field; anything larger could not be read back.
    if (data.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::runtime_error("Blob data exceeds the 2 GiB a chain can describe");
    // Compressing a large value is the long part: the statement's limits are
    // checked as it goes, before anything is written.
    const std::string payload =
        compress ? compressData(data, [](std::size_t piece) { query::QueryGuard::workCurrent(piece); }) : data;
    // Checked on the payload after compression, and before any identifier is allocated or record
    // added, so a refusal here leaves nothing behind.
    if (payload.size() > kMaxPayloadSize)
        throw std::runtime_error(kPayloadTooLarge);

    const auto dataManager = lockDataManager();
    const auto &blobs = dataManager->getBlobManager();
    const std::vector<std::string> pieces = splitIntoChunks(payload);

    // Identifiers first, so that each piece is added once with both links set.
    std::vector<std::int64_t> ids(pieces.size());
    for (auto &id : ids)
        id = blobs->allocateId();

    std::vector<Blob> records;
    records.reserve(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        Blob blob(ids[i], pieces[i]);
        blob.ownerEntityId = ownerId;
        blob.ownerEntityType = ownerType;
        // The size before compression, repeated in each piece; readChain compares the head's copy
        // with the bytes it finally obtains.
        blob.totalSize = static_cast<std::uint32_t>(data.size());
        blob.compressed = compress ? 1 : 0;
        blob.chunkIndex = static_cast<std::uint32_t>(i);
        // Zero marks either end of the chain. With identifiers 5, 6 and 7, the middle piece gets 5
        // as previous and 7 as next.
        blob.prevChunkId = i == 0 ? 0 : ids[i - 1];
        blob.nextChunkId = i + 1 < ids.size() ? ids[i + 1] : 0;
        blob.active = 1;
        dataManager->addBlob(blob);
        records.push_back(blob);
    }
    return records;
}

// An absent or inactive head is reported as a plain std::runtime_error, whereas a fault found
// further along the chain is a DamageError.
std::string BlobChainManager::readChain(std::int64_t headId) {
    const auto dataManager = lockDataManager();
    const Blob head = dataManager->getBlob(headId);
    if (head.id == 0 || !head.active)
        throw std::runtime_error("Head blob not found: " + std::to_string(headId));

    std::string bytes;
    std::int64_t id = headId;
    for (std::uint32_t position = 0; id != 0; ++position) {
        if (position >= kMaxPieces)
            throw corrupted("more pieces than the size limit allows");
        const Blob piece = position == 0 ? head : dataManager->getBlob(id);
        if (piece.id == 0 || !piece.active)
            throw corrupted("missing blob at position " + std::to_string(position));
        // Also stops a looping chain: a third piece that links back to the head meets index 0
        // where position 3 is expected.
        if (piece.chunkIndex != position)
            throw corrupted("expected position " + std::to_string(position) + " but found " +
                            std::to_string(piece.chunkIndex));
        // Must precede the append, which would otherwise read past the end of the piece's data
        // array.
        if (piece.dataSize > Blob::DATA_SIZE)
            throw corrupted("piece at position " + std::to_string(position) + " declares " +
                            std::to_string(piece.dataSize) + " bytes");
        bytes.append(reinterpret_cast<const char *>(piece.data.data()), piece.dataSize);
        id = piece.nextChunkId;
    }

    if (!head.compressed) {
        if (bytes.size() != head.totalSize)
            throw corrupted("holds " + std::to_string(bytes.size()) + " bytes but its head declares " +
                            std::to_string(head.totalSize));
        return bytes;
    }
    // Tested before inflating because the declared size is passed to decompressData.
    if (head.totalSize > bytes.size() * kMaxInflateRatio + kInflateSlack)
        throw corrupted("declared size " + std::to_string(head.totalSize) + " cannot come from " +
                        std::to_string(bytes.size()) + " compressed bytes");
    std::string data = decompressData(bytes, head.totalSize);
    if (data.size() != head.totalSize)
        throw corrupted("inflated to " + std::to_string(data.size()) + " bytes but its head declares " +
                        std::to_string(head.totalSize));
    return data;
}

// More lenient than readChain: it checks neither indexes nor the active flag and returns what it
// reached, in chain order, so a damaged chain can still be deleted as far as its links lead.
std::vector<std::int64_t> BlobChainManager::collectChainIds(std::int64_t headId) {
    const auto dataManager = lockDataManager();
    std::vector<std::int64_t> ids;
    std::unordered_set<std::int64_t> seen;
    // A damaged chain may loop; a piece seen before ends the walk.
    for (std::int64_t id = headId; id != 0 && seen.insert(id).second;) {
        const Blob piece = dataManager->getBlob(id);
        if (piece.id == 0)
            break;
        ids.push_back(piece.id);
        id = piece.nextChunkId;
    }
    return ids;
}

void BlobChainManager::deleteChain(std::int64_t headId) {
    const auto dataManager = lockDataManager();
    if (dataManager->getBlob(headId).id == 0)
        throw std::runtime_error("Head blob not found for deletion: " + std::to_string(headId));
    // The identifiers are gathered in full before the first delete, because the walk needs the
    // next link of each piece. Each piece is then loaded again, and one that is no longer found is
    // skipped.
    for (std::int64_t id : collectChainIds(headId)) {
        Blob piece = dataManager->getBlob(id);
        if (piece.id != 0)
            dataManager->deleteBlob(piece);
    }
}

bool BlobChainManager::chainEquals(std::int64_t headId, const std::string &data) {
    try {
        return readChain(headId) == data;
    } catch (const WorkMeter::LimitError &) {
        // A reached work limit has to end the statement; counted as "not equal", it would make
        // updateChain replace the chain.
        throw;
    } catch (const std::exception &) {
        // A chain that cannot be read counts as different, which lets updateChain replace it.
        return false;
    }
}

// Equal data leaves the chain and its identifiers untouched, and compress is then ignored.
// Otherwise a new chain is created, so the caller must take the head from the first returned
// record and not go on using headId.
std::vector<Blob> BlobChainManager::updateChain(std::int64_t headId, std::int64_t ownerId, std::int32_t ownerType,
                                                const std::string &data, bool compress) {
    const auto dataManager = lockDataManager();
    if (chainEquals(headId, data)) {
        std::vector<Blob> records;
        for (std::int64_t id : collectChainIds(headId))
            records.push_back(dataManager->getBlob(id));
        return records;
    }
    const Blob head = dataManager->getBlob(headId);
    // With no live head there is nothing to delete, and deleteChain would throw for a missing one;
    // the new chain is simply created.
    if (head.id != 0 && head.active)
        deleteChain(headId);
    return createChain(ownerId, ownerType, data, compress);
}

} // namespace graph
