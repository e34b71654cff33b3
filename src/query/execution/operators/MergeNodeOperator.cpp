#include "query/execution/operators/MergeNodeOperator.hpp"

#include "query/GraphReader.hpp"
#include "query/execution/EntityCreation.hpp"
#include "query/execution/operators/OperatorSupport.hpp"
#include "query/execution/operators/RowPredicates.hpp"
#include "query/indexes/IndexManager.hpp"
#include "storage/data/DataManager.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace graph::query::execution::operators {

MergeNodeOperator::MergeNodeOperator(std::shared_ptr<storage::DataManager> dataManager,
                                     std::shared_ptr<indexes::IndexManager> indexManager, std::string variable,
                                     std::vector<std::string> labels, PatternProperties key,
                                     std::vector<logical::SetItem> onCreate, std::vector<logical::SetItem> onMatch)
    : dataManager_(std::move(dataManager)), indexManager_(std::move(indexManager)), variable_(std::move(variable)),
      labels_(std::move(labels)), key_(std::move(key)), onCreate_(std::move(onCreate)), onMatch_(std::move(onMatch)) {}

MergeNodeOperator::~MergeNodeOperator() = default;

std::vector<std::string> MergeNodeOperator::getOutputVariables() const {
    std::vector<std::string> names = WriteOperator::getOutputVariables();
    if (std::find(names.begin(), names.end(), variable_) == names.end())
        names.push_back(variable_);
    return names;
}

std::string MergeNodeOperator::toString() const {
    std::string text = "MergeNode(" + variable_ + ":";
    for (size_t i = 0; i < labels_.size(); ++i)
        text += (i == 0 ? "" : ":") + labels_[i];
    return text + ")";
}

void MergeNodeOperator::begin() {
    labelIds_.clear();
    for (const std::string &label : labels_)
        labelIds_.push_back(dataManager_->getOrCreateTokenId(label));
}

void MergeNodeOperator::consume(RecordBatch rows) {
    RecordBatch out;
    out.reserve(rows.size());
    for (Record &row : rows)
        merge(std::move(row), out);
    emit(std::move(out));
}

std::vector<int64_t> MergeNodeOperator::candidates(const PropertyMap &key) const {
    const GraphReader reader(*dataManager_, indexManager_.get());
    std::vector<int64_t> ids;
    bool looked = false;
    if (indexManager_) {
        // Keys in name order, so the index chosen does not depend on hashing.
        const std::map<std::string, PropertyValue> ordered(key.begin(), key.end());
        for (const auto &[name, value] : ordered) {
            if (!indexManager_->hasPropertyIndex("node", name))
                continue;
            for (const PropertyValue &form : numericForms(value)) {
                const std::vector<int64_t> found = reader.nodeIdsByProperty(name, form);
                ids.insert(ids.end(), found.begin(), found.end());
            }
            looked = true;
            break;
        }
        if (!looked && !labels_.empty() && indexManager_->hasLabelIndex("node")) {
            ids = reader.nodeIdsByLabel(labels_.front());
            looked = true;
        }
    }
    if (!looked)
        return reader.nodeScanIds();
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

void MergeNodeOperator::merge(Record row, RecordBatch &out) {
    // A name bound to a value (null from OPTIONAL MATCH) is no node to merge:
    // the relationship that names it refuses it.
    if (row.nodes().contains(variable_) || row.values().contains(variable_)) {
        out.push_back(std::move(row));
        return;
    }
    const PropertyMap key = key_.evaluate(row, dataManager_.get(), executionContext, variable_);
    for (const auto &[name, value] : key)
        if (value.isNull())
            throw std::runtime_error("Cannot merge node using null property value for '" + name + "'");

    const GraphReader reader(*dataManager_, indexManager_.get());
    const size_t before = out.size();
    for (const int64_t id : candidates(key)) {
        tick(executionContext);
        Node node = reader.node(id);
        if (node.id == 0 || !node.active)
            continue;
        if (!std::all_of(labelIds_.begin(), labelIds_.end(), [&](int64_t label) { return node.hasLabel(label); }))
            continue;
        PropertyMap properties = reader.nodeProperties(id);
        const bool matches = std::all_of(key.begin(), key.end(), [&](const auto &entry) {
            const auto stored = properties.find(entry.first);
            return stored != properties.end() && propertyMatches(stored->second, entry.second);
        });
        if (!matches)
            continue;
        node.setProperties(std::move(properties));
        Record matched = row;
        matched.setNode(variable_, node);
        out.push_back(std::move(matched));
    }
    // Items run once every match is known, so an ON MATCH change never makes
    // or breaks a later candidate's match.
    if (out.size() > before) {
        for (size_t i = before; i < out.size(); ++i)
            applySetItems(onMatch_, out[i], *dataManager_, executionContext);
        return;
    }
    row.setNode(variable_, createNode(*dataManager_, labelIds_, key));
    applySetItems(onCreate_, row, *dataManager_, executionContext);
    out.push_back(std::move(row));
}

} // namespace graph::query::execution::operators
