#pragma once

#include "values/PropertyValue.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace graph::storage {
class DataManager;
namespace state {
class SystemStateManager;
}
} // namespace graph::storage

namespace graph::query::indexes {
class IndexTreeManager;
}

namespace graph::vector {

class NativeProductQuantizer;

// A vector index's stored settings, the system-state map "sys.vector.idx.<name>":
//   field       type     content
//   "dim"       INTEGER  dimension; 0 (or no map) means no such index
//   "metric"    INTEGER  0 L2, 1 IP, 2 Cosine
//   "pq_m"      INTEGER  reserved, 0
//   "map_root"  INTEGER  root of the id-map tree; 0 before the first record
//   "entry"     INTEGER  node id where every walk starts; 0 while empty
//   "cb_key"    STRING   the codebook map's key once a codebook is stored
//   "trained"   BOOLEAN  a codebook is stored (an INTEGER reads as != 0)
struct VectorIndexMetadata {
    std::uint32_t dim = 0;
    std::uint32_t metric = 0;
    std::uint32_t pqM = 0;
    std::int64_t mapRoot = 0;
    std::int64_t entry = 0;
    std::string cbKey;
    bool trained = false;

    PropertyMap toProperties() const;
    // Absent fields keep their defaults. Throws std::runtime_error "Vector index
    // metadata field '<f>' has the wrong type" for a present field of another type.
    static VectorIndexMetadata fromProperties(const PropertyMap &properties);
};

// Per indexed node, a 24-byte blob chain owned by the node, little-endian:
//   offset  field
//        0  int64 rawBlobId        raw vector chain (bfloat16 words)
//        8  int64 codesBlobId      quantizer codes chain (one byte per subspace), 0 = none
//       16  int64 neighborsBlobId  neighbour list chain
// A node without a record is not in the index.
struct NodeRecord {
    std::int64_t rawBlobId = 0;
    std::int64_t codesBlobId = 0;
    std::int64_t neighborsBlobId = 0;
    bool operator==(const NodeRecord &) const = default;
};

// The storage side of one vector index: metadata, codebook, node records and
// their payload chains, all written through the data layer, so they commit,
// roll back, log and save with the transaction that wrote them.
//
// Payload chains (owner 0), deleted when replaced or removed:
//   raw vector:      uint16 bfloat16 words, one per component
//   codes:           one byte per subspace
//   neighbour list:  uint32 count n, then n int64 node ids, then zero padding
//                    (at least 4 + 8n bytes)
// The id map is a B+tree (index type 6, INTEGER keys): node id -> head id of
// the node's record chain. The codebook map "<state key>.codebook" holds one
// compressed STRING field "data" (layout in NativeProductQuantizer.hpp).
//
// Owned by its DiskANNIndex. Not locked: the index serializes writes, and reads
// of the data layer are safe beside each other. Construction reads only, so
// looking at a name that has no index writes nothing.
class VectorIndexRegistry {
public:
    static constexpr const char *kStatePrefix = "sys.vector.idx.";
    static constexpr const char *kCodebookSuffix = ".codebook";
    // State keys hold at most 63 characters and the codebook key is the longest.
    static constexpr std::size_t kMaxNameLength = 63 - 15 - 9;

    VectorIndexRegistry(std::shared_ptr<storage::DataManager> dataManager,
                        std::shared_ptr<storage::state::SystemStateManager> stateManager, std::string indexName);
    ~VectorIndexRegistry();

    static std::string stateKeyFor(const std::string &indexName) { return kStatePrefix + indexName; }
    // The stored settings of a name without building a registry (dim 0: none).
    static VectorIndexMetadata readMetadata(storage::state::SystemStateManager &state, const std::string &indexName);

    const std::string &indexName() const { return indexName_; }
    const std::shared_ptr<storage::DataManager> &dataManager() const { return dataManager_; }
    const VectorIndexMetadata &metadata() const { return metadata_; }
    // Replaces and saves every field.
    void setMetadata(const VectorIndexMetadata &metadata);
    void setEntryPoint(std::int64_t nodeId);

    // All zero when the node has no record.
    NodeRecord getNodeRecord(std::int64_t nodeId);
    void setNodeRecord(std::int64_t nodeId, const NodeRecord &record);
    // Deletes the node's record chain and its id-map entry (not its payloads).
    void removeNodeRecord(std::int64_t nodeId);
    // Files each (old, new) node's record under its new id; the chains stay.
    void renumberNodeRecords(const std::vector<std::pair<std::int64_t, std::int64_t>> &moves);
    // The first limit node ids with a record, ascending.
    std::vector<std::int64_t> getNodeIds(std::uint64_t limit);

    std::int64_t saveRawVector(const std::vector<std::uint16_t> &words);
    std::int64_t saveBytes(const std::vector<std::uint8_t> &bytes);
    // The list is padded to room for capacity ids, so that it can later be
    // rewritten in place while it stays within capacity.
    std::int64_t saveNeighbors(const std::vector<std::int64_t> &ids, std::size_t capacity = 0);
    // Overwrites the list's chain; false (nothing written) when the list no
    // longer fits it.
    // Overwrites a codes chain of the same length; false (nothing written) otherwise.
    bool rewriteBytes(std::int64_t blobId, const std::vector<std::uint8_t> &codes);
    bool rewriteNeighbors(std::int64_t blobId, const std::vector<std::int64_t> &ids, std::size_t capacity);
    // Blob id 0 reads as empty. readNeighbors throws std::runtime_error
    // "Vector index neighbour list is truncated" when the chain is shorter than
    // its count says.
    std::vector<std::uint16_t> readRawVector(std::int64_t blobId);
    std::vector<std::uint8_t> readBytes(std::int64_t blobId);
    std::vector<std::int64_t> readNeighbors(std::int64_t blobId);
    // Deletes a payload chain; 0 does nothing.
    void freeChain(std::int64_t blobId);

    // Frees everything the index holds: each node's record and payload chains,
    // the id map, the codebook and the settings. The name then has no index.
    void dropAll();

    // Stores the codebook and marks the index trained.
    void saveCodebook(const NativeProductQuantizer &quantizer);
    // Null while the index is untrained or no codebook is stored.
    std::unique_ptr<NativeProductQuantizer> loadCodebook();

private:
    // The record a chain holds; all zero when it is not one.
    NodeRecord recordAt(std::int64_t headId);
    std::int64_t writeChain(std::int64_t ownerId, const std::string &bytes);
    std::string readChain(std::int64_t blobId);
    // False (nothing written) when the chain is compressed or would need
    // another number of pieces.
    bool rewriteInPlace(std::int64_t headId, const std::string &data);
    void saveMetadata();

    std::shared_ptr<storage::DataManager> dataManager_;
    std::shared_ptr<storage::state::SystemStateManager> stateManager_;
    std::string indexName_;
    std::string stateKey_;
    std::string codebookKey_;
    VectorIndexMetadata metadata_;
    std::shared_ptr<query::indexes::IndexTreeManager> idMap_;
};

} // namespace graph::vector
