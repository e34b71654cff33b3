/*
 * Keeps a byte string behind one head State record, either cut into linked State pieces or handed
 * to a blob chain whose first blob the head names. A nonzero blobHeadId on the head selects the
 * blob form. writeChunks prepares the records; createChain then adds them, while updateChain first
 * frees the old value, updates the head in place and adds the rest. Reading throws at the first
 * inconsistency, whereas collecting and deleting end quietly at a missing piece or a loop.
 */
#include "storage/data/StateChainManager.hpp"
#include "storage/DamageError.hpp"

#include "storage/data/BlobManager.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/StateManager.hpp"
#include "core/WorkMeter.hpp"

#include <stdexcept>
#include <unordered_set>

namespace graph {

namespace {

// Owner type recorded on the blobs of a compressed state value.
constexpr std::int32_t kStateOwnerType = 5;

bool live(const State &state) { return state.id != 0 && state.active; }

std::runtime_error headMissing() { return std::runtime_error("Head state not found or inactive"); }

// A compressed value whose blob chain is already gone has nothing left to free.
void dropBlobValue(storage::DataManager &dataManager, std::int64_t blobHeadId) {
    const Blob head = dataManager.getBlob(blobHeadId);
    if (head.id != 0 && head.active)
        dataManager.getBlobManager()->deleteBlobChain(blobHeadId);
}

} // namespace

StateChainManager::StateChainManager(std::weak_ptr<storage::DataManager> dataManager)
    : dataManager_(std::move(dataManager)) {}

// Callers hold the result in a local, which keeps the DataManager alive until their operation
// ends.
std::shared_ptr<storage::DataManager> StateChainManager::lockDataManager() const {
    auto dataManager = dataManager_.lock();
    if (!dataManager)
        throw std::runtime_error("State chain used after its database was closed");
    return dataManager;
}

std::vector<std::string> StateChainManager::splitIntoChunks(const std::string &data) {
    std::vector<std::string> pieces;
    // Empty data still yields one empty piece, so writeChunks can take front() without a check and
    // an empty value keeps its head.
    if (data.empty()) {
        pieces.emplace_back();
        return pieces;
    }
    // Rounds up: 400 bytes in pieces of 151 give 550 / 151 = 3, namely 151, 151 and 98 bytes.
    pieces.reserve((data.size() + kChunkSize - 1) / kChunkSize);
    for (std::size_t at = 0; at < data.size(); at += kChunkSize)
        pieces.push_back(data.substr(at, kChunkSize));
    return pieces;
}

// The head needs its identifier before this call: the blob chain is created with it as owner, and
// the second record links back to it.
void StateChainManager::writeChunks(State &head, const std::string &data, bool compress, std::vector<State> &records) {
    const auto dataManager = lockDataManager();
    // updateChain passes a head still carrying its old links. A leftover blobHeadId would make
    // readChain follow the old blobs instead of the new pieces.
    head.blobHeadId = 0;
    head.nextChunkId = 0;
    head.prevChunkId = 0;
    head.chunkIndex = 0;
    head.setData({});
    records.push_back(head);
    // An index, not a reference, because the push_back calls below may reallocate the vector.
    const std::size_t headAt = records.size() - 1;

    if (compress) {
        const auto blobs = dataManager->getBlobManager()->createBlobChain(head.id, kStateOwnerType, data);
        // With no blob returned, blobHeadId stays 0 and the head reads back as an empty value.
        if (!blobs.empty())
            head.blobHeadId = blobs.front().id;
        // The copy in records was taken before blobHeadId was known, so it is replaced.
        records[headAt] = head;
        return;
    }

    const auto &states = dataManager->getStateManager();
    const std::vector<std::string> pieces = splitIntoChunks(data);
    records[headAt].setData(pieces.front());
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        State piece;
        // The identifier is taken now so that both neighbours can be linked before any record is
        // added.
        piece.id = states->allocateId();
        piece.setData(pieces[i]);
        piece.chunkIndex = static_cast<std::uint32_t>(i);
        piece.prevChunkId = records.back().id;
        // Must come before the push_back: back() is still the preceding piece here.
        records.back().nextChunkId = piece.id;
        records.push_back(piece);
    }
    // Gives the caller's head the first piece and the link to the second, which were set only on
    // the copy in records.
    head = records[headAt];
}

std::vector<State> StateChainManager::createChain(const std::string &key, const std::string &data, bool compress) {
    // A key that could not be found again after reopening is refused up front:
    // the index is rebuilt from the stored NUL-terminated, non-empty key.
    if (key.empty())
        throw std::runtime_error("State key must not be empty");
    if (key.find('\0') != std::string::npos)
        throw std::runtime_error("State key must not contain a NUL character");
    State head(0, key, {}); // throws the key-length error before anything is added
    const auto dataManager = lockDataManager();
    head.id = dataManager->getStateManager()->allocateId();
    std::vector<State> records;
    writeChunks(head, data, compress, records);
    for (State &record : records)
        dataManager->addStateEntity(record);
    return records;
}

std::string StateChainManager::readChain(std::int64_t headId) {
    const auto dataManager = lockDataManager();
    const State head = dataManager->getStateEntity(headId);
    if (!live(head))
        throw headMissing();
    // The blob pointer is tested first, since a head in blob form has no data of its own.
    if (head.blobHeadId != 0)
        return dataManager->getBlobManager()->readBlobChain(head.blobHeadId);

    std::string bytes;
    std::unordered_set<std::int64_t> visited;
    std::int64_t id = headId;
    for (std::uint32_t position = 0; id != 0; ++position) {
        // Tested before the position check, so a second piece linking back to the head is reported
        // as a circle at position 2, not as a mismatch.
        if (!visited.insert(id).second)
            throw std::runtime_error("Circular reference detected in state chain " + std::to_string(headId));
        const State piece = position == 0 ? head : dataManager->getStateEntity(id);
        if (!live(piece))
            throw storage::DamageError("State chain corrupted: missing piece at position " + std::to_string(position));
        // Catches links that skip a piece or lead into another chain: a piece numbered 3 reached
        // at position 2 fails here.
        if (piece.chunkIndex != position)
            throw std::runtime_error("Chain position mismatch: expected " + std::to_string(position) + " but found " +
                                     std::to_string(piece.chunkIndex));
        // Checked before getData, so a size larger than a piece can hold is reported as damage
        // first.
        if (piece.dataSize > State::CHUNK_SIZE)
            throw storage::DamageError("State chain corrupted: piece at position " + std::to_string(position) +
                                       " declares " + std::to_string(piece.dataSize) + " bytes");
        bytes += piece.getData();
        id = piece.nextChunkId;
    }
    return bytes;
}

std::vector<std::int64_t> StateChainManager::collectChainIds(std::int64_t headId) {
    const auto dataManager = lockDataManager();
    const State head = dataManager->getStateEntity(headId);
    if (head.id == 0)
        return {};
    // A blob value occupies a single state record, the head; its blobs are not listed.
    if (head.blobHeadId != 0)
        return head.active ? std::vector<std::int64_t>{headId} : std::vector<std::int64_t>{};
    std::vector<std::int64_t> ids;
    std::unordered_set<std::int64_t> seen;
    // A damaged chain may loop; a piece seen before ends the walk.
    for (std::int64_t id = headId; id != 0 && seen.insert(id).second;) {
        const State piece = id == headId ? head : dataManager->getStateEntity(id);
        if (!live(piece))
            break;
        ids.push_back(id);
        id = piece.nextChunkId;
    }
    return ids;
}

void StateChainManager::deleteChain(std::int64_t headId) {
    const auto dataManager = lockDataManager();
    State head = dataManager->getStateEntity(headId);
    if (!live(head))
        return;
    if (head.blobHeadId != 0) {
        // Blobs go first: if dropping them throws, the head record has not been deleted yet.
        dropBlobValue(*dataManager, head.blobHeadId);
        dataManager->deleteStateEntity(head);
        return;
    }
    // The identifiers are gathered before the first deletion, because the walk stops at an
    // inactive piece and needs the links intact.
    for (std::int64_t id : collectChainIds(headId)) {
        State piece = dataManager->getStateEntity(id);
        dataManager->deleteStateEntity(piece);
    }
}

bool StateChainManager::chainEquals(std::int64_t headId, const std::string &data) {
    try {
        return readChain(headId) == data;
    } catch (const WorkMeter::LimitError &) {
        // A work limit says nothing about the stored bytes, so it must reach the caller instead of
        // passing for a difference.
        throw;
    } catch (const std::exception &) {
        // An unreadable chain counts as different, which lets updateChain replace a damaged value;
        // for a missing head, updateChain then throws its own error.
        return false;
    }
}

std::vector<State> StateChainManager::updateChain(std::int64_t headId, const std::string &data, bool compress) {
    const auto dataManager = lockDataManager();
    std::vector<State> records;
    // Only the decompressed bytes are compared, so a call that changes nothing but compress leaves
    // the stored form as it is.
    if (chainEquals(headId, data)) {
        for (std::int64_t id : collectChainIds(headId))
            records.push_back(dataManager->getStateEntity(id));
        return records;
    }
    State head = dataManager->getStateEntity(headId);
    if (!live(head))
        throw headMissing();

    if (head.blobHeadId != 0) {
        // Has to happen before writeChunks resets blobHeadId, the head's only link to the old
        // blobs.
        dropBlobValue(*dataManager, head.blobHeadId);
    } else {
        // Seeded with the head, so a chain that loops back to it ends the walk instead of deleting
        // the record about to be reused.
        std::unordered_set<std::int64_t> seen{headId};
        for (std::int64_t id = head.nextChunkId; id != 0 && seen.insert(id).second;) {
            State piece = dataManager->getStateEntity(id);
            if (!live(piece))
                break;
            id = piece.nextChunkId;
            dataManager->deleteStateEntity(piece);
        }
    }

    writeChunks(head, data, compress, records);
    // records was empty before writeChunks, so its first entry is the existing head, with key and
    // identifier unchanged; the others have new identifiers and must be added.
    dataManager->updateStateEntity(records.front());
    for (std::size_t i = 1; i < records.size(); ++i)
        dataManager->addStateEntity(records[i]);
    return records;
}

} // namespace graph
