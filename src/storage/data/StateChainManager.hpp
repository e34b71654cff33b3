#pragma once

#include "storage/records/State.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace graph {

namespace storage {
class DataManager;
}

// Stores a named value as a chain of State records: the head carries the key,
// the bytes follow in pieces of at most 151 bytes, or sit in a compressed blob
// chain the head points to. Created and owned by the DataManager (used by the
// StateManager); holds only a weak reference back. No lock of its own.
class StateChainManager {
public:
    static constexpr std::size_t kChunkSize = State::CHUNK_SIZE;

    explicit StateChainManager(std::weak_ptr<storage::DataManager> dataManager);

    // Adds a new head for key and its pieces; the records, head first. Throws the
    // State key-length error before anything is added.
    std::vector<State> createChain(const std::string &key, const std::string &data, bool compress);
    // The stored bytes (decompressed). Throws "Head state not found or inactive",
    // "Circular reference detected", "State chain corrupted", "Chain position
    // mismatch", or the blob chain's errors.
    std::string readChain(std::int64_t headId);
    // A missing or inactive head is no error.
    void deleteChain(std::int64_t headId);
    // Rewrites the value behind the same head identifier; equal bytes write
    // nothing. Throws "Head state not found or inactive".
    std::vector<State> updateChain(std::int64_t headId, const std::string &data, bool compress);
    // Lays data out behind head (head first in records); adds nothing.
    void writeChunks(State &head, const std::string &data, bool compress, std::vector<State> &records);
    // Identifiers of the head and its pieces in order; stops at a missing piece
    // or a loop.
    std::vector<std::int64_t> collectChainIds(std::int64_t headId);
    bool chainEquals(std::int64_t headId, const std::string &data);
    static std::vector<std::string> splitIntoChunks(const std::string &data);

private:
    std::shared_ptr<storage::DataManager> lockDataManager() const;

    std::weak_ptr<storage::DataManager> dataManager_;
};

} // namespace graph
