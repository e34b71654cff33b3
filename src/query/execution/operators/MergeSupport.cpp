/*
 * Decides which stored nodes and relationships agree with a MERGE key. mergeNodeCandidates()
 * narrows the ids with one index at most and may return too many, so its callers pass each id to
 * matchingNode(), which tests the stored node itself. Both the node and the relationship search
 * compare properties through keyMatches().
 */
#include "query/execution/operators/MergeSupport.hpp"

#include "query/GraphReader.hpp"
#include "query/execution/operators/RowPredicates.hpp"
#include "query/indexes/IndexManager.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace graph::query::execution::operators {

void refuseNullKey(const PropertyMap &key, const char *what) {
    for (const auto &[name, value] : key)
        if (value.isNull())
            throw std::runtime_error(std::string("Cannot merge ") + what + " using null property value for '" + name +
                                     "'");
}

bool keyMatches(const PropertyMap &stored, const PropertyMap &key) {
    // An empty key matches everything, and extra stored properties do no harm: key {a: 1} matches
    // stored {a: 1, b: 2} but not {b: 2}.
    return std::all_of(key.begin(), key.end(), [&](const auto &entry) {
        const auto found = stored.find(entry.first);
        return found != stored.end() && propertyMatches(found->second, entry.second);
    });
}

std::vector<int64_t> mergeNodeCandidates(storage::DataManager &data, indexes::IndexManager *indexes,
                                         const std::vector<std::string> &labels, const PropertyMap &key) {
    const GraphReader reader(data, indexes);
    std::vector<int64_t> ids;
    bool looked = false;
    if (indexes) {
        // Keys in name order, so the index chosen does not depend on hashing.
        const std::map<std::string, PropertyValue> ordered(key.begin(), key.end());
        for (const auto &[name, value] : ordered) {
            if (!indexes->hasPropertyIndex("node", name))
                continue;
            for (const PropertyValue &form : numericForms(value)) {
                const std::vector<int64_t> found = reader.nodeIdsByProperty(name, form);
                ids.insert(ids.end(), found.begin(), found.end());
            }
            // Set even if the index returned nothing: an empty answer is final and must not lead
            // to a scan. Further keys are left to matchingNode().
            looked = true;
            break;
        }
        if (!looked && !labels.empty() && indexes->hasLabelIndex("node")) {
            ids = reader.nodeIdsByLabel(labels.front());
            looked = true;
        }
    }
    if (!looked)
        return reader.nodeScanIds();
    // unique() drops only neighbouring duplicates, which two numeric forms can produce, so the
    // sort comes first.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::optional<Node> matchingNode(const GraphReader &reader, int64_t id, const std::vector<int64_t> &labelIds,
                                 const PropertyMap &key) {
    Node node = reader.node(id);
    // Id 0 means that no node was read.
    if (node.id == 0 || !node.active)
        return std::nullopt;
    if (!std::all_of(labelIds.begin(), labelIds.end(), [&](int64_t label) { return node.hasLabel(label); }))
        return std::nullopt;
    // Properties are loaded only after the cheaper state and label tests have passed.
    PropertyMap properties = reader.nodeProperties(id);
    if (!keyMatches(properties, key))
        return std::nullopt;
    node.setProperties(std::move(properties));
    return node;
}

} // namespace graph::query::execution::operators
