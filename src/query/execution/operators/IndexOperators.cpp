/*
 * Turns index statements into calls on the shared IndexManager and formats what comes back as
 * rows. Each operator keeps its arguments from construction and does its work in run. The commands
 * set changed_ from the manager's answer, while the listing leaves it alone. They differ on a
 * refusal: creating a property index answers with a text row, but dropping an index or creating a
 * vector index throws, so that no row comes out.
 */
#include "query/execution/operators/IndexOperators.hpp"

#include "query/indexes/IndexManager.hpp"

#include <stdexcept>

namespace graph::query::execution::operators {

// Wraps the single property in a list of one, so run and toString handle both constructors alike.
// An empty property still counts as one entry.
CreateIndexOperator::CreateIndexOperator(std::shared_ptr<indexes::IndexManager> indexManager, std::string indexName,
                                         std::string label, std::string property)
    : indexManager_(std::move(indexManager)), indexName_(std::move(indexName)),
      label_(std::move(label)), properties_{std::move(property)} {}

CreateIndexOperator::CreateIndexOperator(std::shared_ptr<indexes::IndexManager> indexManager, std::string indexName,
                                         std::string label, std::vector<std::string> properties)
    : indexManager_(std::move(indexManager)), indexName_(std::move(indexName)), label_(std::move(label)),
      properties_(std::move(properties)) {}

CreateIndexOperator::~CreateIndexOperator() = default;

std::string CreateIndexOperator::toString() const {
    std::string text = "CreateIndex(label=" + label_ + ", props=";
    // The comma goes before every property but the first: label Person with a and b reads
    // CreateIndex(label=Person, props=a,b).
    for (size_t i = 0; i < properties_.size(); ++i)
        text += (i == 0 ? "" : ",") + properties_[i];
    return text + ")";
}

Batch CreateIndexOperator::run() {
    // The number of properties picks the call: exactly one goes to createIndex, even when it is
    // the empty string, and several go to createCompositeIndex. The list must hold at least one
    // entry, because front() is read further down.
    const bool created = properties_.size() == 1
                             ? indexManager_->createIndex(indexName_, "node", label_, properties_.front())
                             : indexManager_->createCompositeIndex(indexName_, "node", label_, properties_);
    changed_ = created;
    if (created)
        return resultRow("Index created");
    // A property or composite index serves its keys under every label: an
    // unnamed request under another label is met by it, and the answer names
    // it. (A named request that creates nothing met an index of that very
    // definition.)
    if (indexName_.empty() && !properties_.front().empty()) {
        // With index idx on :A(k), an unnamed request for :B(k) answers "Exists: index idx covers
        // k under every label". The same request for :A(k) finds its own label on the covering
        // index and falls through to the general answer.
        const indexes::IndexMetadata covering = indexManager_->coveringIndex("node", properties_);
        if (!covering.name.empty() && covering.label != label_) {
            std::string keys;
            for (const std::string &key : properties_)
                keys += (keys.empty() ? "" : ", ") + key;
            return resultRow("Exists: index " + covering.name + " covers " + keys + " under every label");
        }
    }
    return resultRow("Failed or Exists");
}

DropIndexOperator::DropIndexOperator(std::shared_ptr<indexes::IndexManager> indexManager, std::string label,
                                     std::string property)
    : indexManager_(std::move(indexManager)), label_(std::move(label)), property_(std::move(property)) {}

// Leaves label and property empty. In toString and run a non-empty name is what selects dropping
// by name; otherwise label and property are used.
DropIndexOperator::DropIndexOperator(std::shared_ptr<indexes::IndexManager> indexManager, std::string indexName)
    : indexManager_(std::move(indexManager)), indexName_(std::move(indexName)) {}

DropIndexOperator::~DropIndexOperator() = default;

std::string DropIndexOperator::toString() const {
    if (!indexName_.empty())
        return "DropIndex(name=" + indexName_ + ")";
    return "DropIndex(label=" + label_ + ", key=" + property_ + ")";
}

Batch DropIndexOperator::run() {
    const bool dropped = !indexName_.empty() ? indexManager_->dropIndexByName(indexName_)
                                             : indexManager_->dropIndexByLabel(label_, property_);
    changed_ = dropped;
    // A missing index is an error here, not an answer row: for label Person and key age it reads
    // "Index on :Person(age) does not exist".
    if (!dropped)
        throw std::runtime_error(!indexName_.empty() ? "Index '" + indexName_ + "' does not exist"
                                                     : "Index on :" + label_ + "(" + property_ + ") does not exist");
    return resultRow("Index dropped");
}

CreateVectorIndexOperator::CreateVectorIndexOperator(std::shared_ptr<indexes::IndexManager> indexManager,
                                                     std::string indexName, std::string label, std::string property,
                                                     int32_t dimension, std::string metric)
    : indexManager_(std::move(indexManager)), indexName_(std::move(indexName)), label_(std::move(label)),
      property_(std::move(property)), dimension_(dimension), metric_(std::move(metric)) {}

CreateVectorIndexOperator::~CreateVectorIndexOperator() = default;

std::string CreateVectorIndexOperator::toString() const {
    return "CreateVectorIndex(name=" + indexName_ + ", label=" + label_ + ", prop=" + property_ +
           ", dim=" + std::to_string(dimension_) + ")";
}

Batch CreateVectorIndexOperator::run() {
    // The throw comes before changed_ is set, so a refused request does not count as a change.
    // When no name was given, the message shows the default name built from label and property.
    if (!indexManager_->createVectorIndex(indexName_, label_, property_, dimension_, metric_))
        throw std::runtime_error(
            "Vector index '" +
            (indexName_.empty() ? indexes::IndexManager::defaultVectorIndexName(label_, property_) : indexName_) +
            "' already exists.");
    changed_ = true;
    return resultRow("Index created");
}

ShowIndexesOperator::ShowIndexesOperator(std::shared_ptr<indexes::IndexManager> indexManager)
    : indexManager_(std::move(indexManager)) {}

ShowIndexesOperator::~ShowIndexesOperator() = default;

std::vector<std::string> ShowIndexesOperator::getOutputVariables() const {
    return {"name", "type", "entity", "label", "properties", "covers"};
}

// What an index serves: a property, composite or label index holds its keys
// under every label (or type); a vector index only its own label's nodes.
static std::string coverageOf(const std::string &entity, const std::string &type, const std::string &label) {
    // The index type is checked before the entity, because a vector index on nodes would otherwise
    // be reported as covering every label. For label Doc it gives ":Doc".
    if (indexes::isVectorIndexType(type))
        return ":" + label;
    return entity == "node" ? "every label" : "every type";
}

Batch ShowIndexesOperator::run() {
    RecordBatch rows;
    // The names bind by position, in the order of the manager's fields, where entity comes before
    // type. Swapping the two would still compile but would put each value in the wrong column.
    for (const auto &[name, entity, type, label, properties] : indexManager_->listIndexes()) {
        Record row;
        row.setValue("name", PropertyValue(name));
        row.setValue("type", PropertyValue(type));
        // Whatever is not "node" is shown as EDGE, the same split by which coverageOf says "every
        // type".
        row.setValue("entity", PropertyValue(std::string(entity == "node" ? "NODE" : "EDGE")));
        row.setValue("label", PropertyValue(label));
        row.setValue("properties", PropertyValue(properties));
        row.setValue("covers", PropertyValue(coverageOf(entity, type, label)));
        rows.push_back(std::move(row));
    }
    // Without any index the result is the end of the stream, not an empty batch.
    if (rows.empty())
        return std::nullopt;
    return rows;
}

} // namespace graph::query::execution::operators
