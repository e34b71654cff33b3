/*
 * Keeps the stored side of a vector index: its settings in the system state, and for each node a
 * small record naming the blob chains of its raw vector, codes and neighbours. A lookup goes from
 * the node id through the idMap_ tree to the record's head blob, and from the ids in the record to
 * the payload chains. Payloads are saved first, as this yields the ids that setNodeRecord files.
 * Methods that edit the tree work on a local root and save metadata_ when it ends up different. A
 * blob id or root of 0 means there is none.
 */
#include "vector/VectorIndexRegistry.hpp"

#include "query/indexes/IndexTreeManager.hpp"
#include "storage/data/BlobChainManager.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/format/ByteOrder.hpp"
#include "storage/records/Blob.hpp"
#include "storage/state/SystemStateManager.hpp"
#include "vector/NativeProductQuantizer.hpp"

#include <algorithm>
#include <stdexcept>

namespace graph::vector {

namespace {

constexpr std::int32_t kVectorTreeType = 6;
constexpr std::int32_t kNodeOwnerType = 0;
// Three 64-bit blob ids, at offsets 0, 8 and 16.
constexpr std::size_t kRecordSize = 24;

namespace bo = storage::byteorder;

// Declared noreturn because callers go on to read the value as the expected type right after the
// check.
[[noreturn]] void wrongType(const char *field) {
    throw std::runtime_error(std::string("Vector index metadata field '") + field + "' has the wrong type");
}

// An absent field gives the fallback, while a field of another type throws, so damaged metadata
// isn't mistaken for a default.
std::int64_t integerField(const PropertyMap &properties, const char *field, std::int64_t fallback) {
    auto found = properties.find(field);
    if (found == properties.end())
        return fallback;
    if (found->second.getType() != PropertyType::INTEGER)
        wrongType(field);
    return found->second.asInteger();
}

} // namespace

// The keys are the stored names and must match those fromProperties looks up; a key changed on one
// side only would be read back as its default.
PropertyMap VectorIndexMetadata::toProperties() const {
    PropertyMap out;
    out["dim"] = PropertyValue(static_cast<std::int64_t>(dim));
    out["metric"] = PropertyValue(static_cast<std::int64_t>(metric));
    out["pq_m"] = PropertyValue(static_cast<std::int64_t>(pqM));
    out["map_root"] = PropertyValue(mapRoot);
    out["entry"] = PropertyValue(entry);
    out["cb_key"] = PropertyValue(cbKey);
    out["trained"] = PropertyValue(trained);
    return out;
}

// Absent fields are tolerated and keep their defaults, with 0 for the integers.
VectorIndexMetadata VectorIndexMetadata::fromProperties(const PropertyMap &properties) {
    VectorIndexMetadata md;
    md.dim = static_cast<std::uint32_t>(integerField(properties, "dim", 0));
    md.metric = static_cast<std::uint32_t>(integerField(properties, "metric", 0));
    md.pqM = static_cast<std::uint32_t>(integerField(properties, "pq_m", 0));
    md.mapRoot = integerField(properties, "map_root", 0);
    md.entry = integerField(properties, "entry", 0);
    if (auto found = properties.find("cb_key"); found != properties.end()) {
        if (found->second.getType() != PropertyType::STRING)
            wrongType("cb_key");
        md.cbKey = found->second.asString();
    }
    // Accepts a boolean or an integer, where a nonzero integer means true; toProperties writes the
    // value of the trained member directly.
    if (auto found = properties.find("trained"); found != properties.end()) {
        if (found->second.getType() == PropertyType::BOOLEAN)
            md.trained = found->second.asBool();
        else if (found->second.getType() == PropertyType::INTEGER)
            md.trained = found->second.asInteger() != 0;
        else
            wrongType("trained");
    }
    return md;
}

// codebookKey_ is built from stateKey_, and that from indexName_, so the members must be declared
// in this order: C++ initialises them by declaration, not by this list. stateManager must not be
// null, as it is dereferenced here.
VectorIndexRegistry::VectorIndexRegistry(std::shared_ptr<storage::DataManager> dataManager,
                                         std::shared_ptr<storage::state::SystemStateManager> stateManager,
                                         std::string indexName)
    : dataManager_(std::move(dataManager)), stateManager_(std::move(stateManager)), indexName_(std::move(indexName)),
      stateKey_(stateKeyFor(indexName_)), codebookKey_(stateKey_ + kCodebookSuffix) {
    metadata_ = readMetadata(*stateManager_, indexName_);
    idMap_ = std::make_shared<query::indexes::IndexTreeManager>(dataManager_, kVectorTreeType, PropertyType::INTEGER);
}

VectorIndexRegistry::~VectorIndexRegistry() = default;

VectorIndexMetadata VectorIndexRegistry::readMetadata(storage::state::SystemStateManager &state,
                                                      const std::string &indexName) {
    return VectorIndexMetadata::fromProperties(state.getProperties(stateKeyFor(indexName)));
}

// Writes all seven fields from metadata_, so a caller changes the member first and then saves.
void VectorIndexRegistry::saveMetadata() {
    stateManager_->setProperties(stateKey_, metadata_.toProperties(), true, false);
}

void VectorIndexRegistry::setMetadata(const VectorIndexMetadata &metadata) {
    metadata_ = metadata;
    saveMetadata();
}

void VectorIndexRegistry::setEntryPoint(std::int64_t nodeId) {
    metadata_.entry = nodeId;
    saveMetadata();
}

// Returns the id of the first blob, which is the handle by which the chain is later read,
// rewritten or freed.
std::int64_t VectorIndexRegistry::writeChain(std::int64_t ownerId, const std::string &bytes) {
    // Vector payloads barely compress; they are stored as they are.
    const auto blobs = dataManager_->getBlobChainManager()->createChain(ownerId, kNodeOwnerType, bytes, false);
    return blobs.front().id;
}

std::string VectorIndexRegistry::readChain(std::int64_t blobId) {
    return dataManager_->getBlobChainManager()->readChain(blobId);
}

// Ignoring 0 lets callers pass the fields of a record without testing which payloads exist.
void VectorIndexRegistry::freeChain(std::int64_t blobId) {
    if (blobId != 0)
        dataManager_->getBlobChainManager()->deleteChain(blobId);
}

// An unknown node gives a default record rather than an error. If the tree holds several heads for
// the node, the first is used.
NodeRecord VectorIndexRegistry::getNodeRecord(std::int64_t nodeId) {
    const auto heads = idMap_->find(metadata_.mapRoot, PropertyValue(nodeId));
    return heads.empty() ? NodeRecord{} : recordAt(heads.front());
}

NodeRecord VectorIndexRegistry::recordAt(std::int64_t headId) {
    const std::string data = readChain(headId);
    // A chain of any other length isn't a record and gives a default one, which also keeps the
    // three loads within the data.
    if (data.size() != kRecordSize)
        return {};
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(data.data());
    return {bo::load<std::int64_t>(bytes), bo::load<std::int64_t>(bytes + 8), bo::load<std::int64_t>(bytes + 16)};
}

// Files the record under the node id in one of three ways: a new chain and tree entry for an
// unknown node, an overwrite of the existing blobs, or updateChain when the overwrite is refused.
// Payload chains named by the replaced record are not freed here, so a caller that drops one must
// free it itself.
void VectorIndexRegistry::setNodeRecord(std::int64_t nodeId, const NodeRecord &record) {
    std::string data(kRecordSize, '\0');
    auto *bytes = reinterpret_cast<std::uint8_t *>(data.data());
    bo::store(bytes, record.rawBlobId);
    bo::store(bytes + 8, record.codesBlobId);
    bo::store(bytes + 16, record.neighborsBlobId);
    const PropertyValue key(nodeId);
    const auto heads = idMap_->find(metadata_.mapRoot, key);
    std::int64_t root = metadata_.mapRoot;
    if (heads.empty()) {
        root = idMap_->insert(root, key, writeChain(nodeId, data));
    } else if (!rewriteInPlace(heads.front(), data)) {
        const auto blobs =
            dataManager_->getBlobChainManager()->updateChain(heads.front(), nodeId, kNodeOwnerType, data, false);
        // The tree maps the node to the head id, so a changed head needs its entry replaced, or
        // lookups would still go to the old one.
        if (blobs.front().id != heads.front()) {
            idMap_->remove(root, key, heads.front());
            root = idMap_->insert(root, key, blobs.front().id);
        }
    }
    // An unchanged root needs no write to the system state, which spares one on most updates that
    // keep the record's place.
    if (root != metadata_.mapRoot) {
        metadata_.mapRoot = root;
        saveMetadata();
    }
}

// Checks every blob before writing any, so a false result means nothing was changed and the caller
// can store the data another way. The new data must split into as many pieces as the chain has
// blobs.
bool VectorIndexRegistry::rewriteInPlace(std::int64_t headId, const std::string &data) {
    // Overwriting the pieces keeps every id: nothing is allocated or freed, and
    // a record keeps its id-map entry.
    auto &chains = *dataManager_->getBlobChainManager();
    const std::vector<std::int64_t> ids = chains.collectChainIds(headId);
    const std::vector<std::string> pieces = BlobChainManager::splitIntoChunks(data);
    if (ids.size() != pieces.size())
        return false;
    std::vector<Blob> blobs;
    blobs.reserve(ids.size());
    for (std::int64_t id : ids) {
        blobs.push_back(dataManager_->getBlob(id));
        // The pieces are raw bytes and the compressed flag isn't altered below, so writing them
        // into a compressed blob would leave the flag contradicting the data.
        if (blobs.back().id != id || blobs.back().compressed)
            return false;
    }
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        Blob &blob = blobs[i];
        // Clears what a longer earlier piece may have left behind the new one.
        blob.data.fill(0);
        std::copy(pieces[i].begin(), pieces[i].end(), blob.data.begin());
        blob.dataSize = static_cast<std::uint32_t>(pieces[i].size());
        // Each blob carries the size of the whole chain's data, not of its own piece, so all of
        // them need the new value.
        blob.totalSize = static_cast<std::uint32_t>(data.size());
        dataManager_->updateBlob(blob);
    }
    return true;
}

// Removes the tree entries and the record's own chain, but not the payload chains it names. Their
// ids are gone afterwards, so a caller that wants to free them must read the record first.
void VectorIndexRegistry::removeNodeRecord(std::int64_t nodeId) {
    const PropertyValue key(nodeId);
    const auto heads = idMap_->find(metadata_.mapRoot, key);
    if (heads.empty())
        return;
    std::int64_t root = metadata_.mapRoot;
    // Walks a copy of the result, so removing entries from the tree doesn't disturb the loop.
    for (std::int64_t head : heads) {
        idMap_->remove(root, key, head);
        freeChain(head);
    }
    if (root != metadata_.mapRoot) {
        metadata_.mapRoot = root;
        saveMetadata();
    }
}

// Frees the payloads, the records, the tree and the stored state, in that order, because each step
// needs what the next one deletes: the tree leads to the heads, and the heads to the payloads.
void VectorIndexRegistry::dropAll() {
    if (metadata_.mapRoot != 0) {
        for (const PropertyValue &key : idMap_->scanKeys(metadata_.mapRoot, UINT64_MAX)) {
            for (const std::int64_t head : idMap_->find(metadata_.mapRoot, key)) {
                // Read before its chain is freed, as the record is the only place here that gives
                // the payload ids.
                const NodeRecord record = recordAt(head);
                freeChain(record.rawBlobId);
                freeChain(record.codesBlobId);
                freeChain(record.neighborsBlobId);
                freeChain(head);
            }
        }
        idMap_->dropTree(metadata_.mapRoot);
    }
    stateManager_->removeState(codebookKey_);
    stateManager_->removeState(stateKey_);
    // Back to defaults, so no later call follows the dropped root. Saving metadata after this
    // would create the state entry again.
    metadata_ = VectorIndexMetadata();
}

// Takes pairs of old and new id and moves only the keys; the heads and the payloads keep their
// blob ids. metadata_.entry also holds a node id and isn't changed here.
void VectorIndexRegistry::renumberNodeRecords(const std::vector<std::pair<std::int64_t, std::int64_t>> &moves) {
    // Every old key goes before any new one is filed: an old id may be
    // another node's new one.
    std::int64_t root = metadata_.mapRoot;
    // Holds the heads between the two loops. With moves 5 to 3 and 3 to 2, filing node 5 under 3
    // at once would make the second move find both heads under 3 and carry both to 2.
    std::vector<std::pair<std::int64_t, std::int64_t>> filed;
    for (const auto &[oldId, newId] : moves) {
        const PropertyValue key(oldId);
        // Searches from the local root, since metadata_.mapRoot isn't updated until the end. An
        // old id without an entry is skipped.
        for (std::int64_t head : idMap_->find(root, key)) {
            idMap_->remove(root, key, head);
            filed.emplace_back(newId, head);
        }
    }
    for (const auto &[newId, head] : filed) {
        root = idMap_->insert(root, PropertyValue(newId), head);
        // The chain's owner names the node as well.
        Blob blob = dataManager_->getBlob(head);
        // Writes only when the blob read is really the head and its owner differs, which avoids
        // needless updates.
        if (blob.id == head && blob.ownerEntityId != newId) {
            blob.ownerEntityId = newId;
            dataManager_->updateBlob(blob);
        }
    }
    if (root != metadata_.mapRoot) {
        metadata_.mapRoot = root;
        saveMetadata();
    }
}

// The limit goes to the key scan, so at most that many keys are asked for.
std::vector<std::int64_t> VectorIndexRegistry::getNodeIds(std::uint64_t limit) {
    std::vector<std::int64_t> ids;
    if (metadata_.mapRoot == 0)
        return ids;
    for (const PropertyValue &key : idMap_->scanKeys(metadata_.mapRoot, limit)) {
        if (key.getType() == PropertyType::INTEGER)
            ids.push_back(key.asInteger());
    }
    return ids;
}

// Two bytes per word, so 3 words make 6 bytes. Owner 0 is used because the payload isn't tied to a
// node id; the node's record names it instead.
std::int64_t VectorIndexRegistry::saveRawVector(const std::vector<std::uint16_t> &words) {
    std::string bytes(words.size() * 2, '\0');
    auto *out = reinterpret_cast<std::uint8_t *>(bytes.data());
    for (std::size_t i = 0; i < words.size(); ++i)
        bo::store(out + 2 * i, words[i]);
    return writeChain(0, bytes);
}

std::int64_t VectorIndexRegistry::saveBytes(const std::vector<std::uint8_t> &codes) {
    return writeChain(0, std::string(codes.begin(), codes.end()));
}

namespace {

// The count, the ids, then zero padding up to room for capacity ids.
std::string neighborBytes(const std::vector<std::int64_t> &ids, std::size_t capacity) {
    // Padding to capacity keeps the length constant while a list grows: 2 or 4 ids with capacity 4
    // both take 4 + 8 * 4 = 36 bytes, so rewriteInPlace finds the same number of pieces. A list
    // above capacity takes more, 44 bytes for 5 ids.
    std::string bytes(4 + 8 * std::max(ids.size(), capacity), '\0');
    auto *out = reinterpret_cast<std::uint8_t *>(bytes.data());
    bo::store(out, static_cast<std::uint32_t>(ids.size()));
    for (std::size_t i = 0; i < ids.size(); ++i)
        bo::store(out + 4 + 8 * i, ids[i]);
    return bytes;
}

} // namespace

std::int64_t VectorIndexRegistry::saveNeighbors(const std::vector<std::int64_t> &ids, std::size_t capacity) {
    return writeChain(0, neighborBytes(ids, capacity));
}

// False means that the chain was not changed, either because there is none or because the new
// bytes don't fit its blobs; the caller then has to save a new one.
bool VectorIndexRegistry::rewriteBytes(std::int64_t blobId, const std::vector<std::uint8_t> &codes) {
    return blobId != 0 && rewriteInPlace(blobId, std::string(codes.begin(), codes.end()));
}

// Pass the capacity used when saving, otherwise the length can differ and the overwrite may be
// refused.
bool VectorIndexRegistry::rewriteNeighbors(std::int64_t blobId, const std::vector<std::int64_t> &ids,
                                           std::size_t capacity) {
    return blobId != 0 && rewriteInPlace(blobId, neighborBytes(ids, capacity));
}

std::vector<std::uint16_t> VectorIndexRegistry::readRawVector(std::int64_t blobId) {
    if (blobId == 0)
        return {};
    const std::string bytes = readChain(blobId);
    const auto *in = reinterpret_cast<const std::uint8_t *>(bytes.data());
    // Rounds down, so an odd last byte is left out instead of being read past the end.
    std::vector<std::uint16_t> words(bytes.size() / 2);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = bo::load<std::uint16_t>(in + 2 * i);
    return words;
}

std::vector<std::uint8_t> VectorIndexRegistry::readBytes(std::int64_t blobId) {
    if (blobId == 0)
        return {};
    const std::string bytes = readChain(blobId);
    return {bytes.begin(), bytes.end()};
}

std::vector<std::int64_t> VectorIndexRegistry::readNeighbors(std::int64_t blobId) {
    if (blobId == 0)
        return {};
    const std::string bytes = readChain(blobId);
    // Too short to hold the count; without this test the subtraction below would wrap around.
    if (bytes.size() < 4)
        return {};
    const auto *in = reinterpret_cast<const std::uint8_t *>(bytes.data());
    const std::uint32_t count = bo::load<std::uint32_t>(in);
    // Only too few ids is an error, as padding may leave room for more. In 36 bytes there is room
    // for 4, so a count of 2 passes and 5 throws. Dividing the size avoids a multiplication by the
    // stored count.
    if ((bytes.size() - 4) / 8 < count)
        throw std::runtime_error("Vector index neighbour list is truncated");
    std::vector<std::int64_t> ids(count);
    // The cast makes the offset 64-bit where size_t is, as 8 * i in 32 bits would wrap from 2^29
    // ids on.
    for (std::uint32_t i = 0; i < count; ++i)
        ids[i] = bo::load<std::int64_t>(in + 4 + 8 * static_cast<std::size_t>(i));
    return ids;
}

// The codebook is stored before the metadata that announces it, so if storing it throws, metadata_
// still describes the earlier state.
void VectorIndexRegistry::saveCodebook(const NativeProductQuantizer &quantizer) {
    stateManager_->setString(codebookKey_, "data", quantizer.serialize(), true);
    metadata_.trained = true;
    metadata_.cbKey = codebookKey_;
    saveMetadata();
}

// Returns null when the metadata says untrained or the stored bytes come back empty, so callers
// must test the result. Malformed bytes throw from deserialize instead.
std::unique_ptr<NativeProductQuantizer> VectorIndexRegistry::loadCodebook() {
    if (!metadata_.trained)
        return nullptr;
    const std::string bytes = stateManager_->getString(codebookKey_, "data", "");
    if (bytes.empty())
        return nullptr;
    return NativeProductQuantizer::deserialize(bytes);
}

} // namespace graph::vector
