// Direct creation of nodes and edges, each in a read-write transaction of its
// own, with the same validation, undo, logging and observers as a Cypher CREATE.
#include "driver/Errors.hpp"
#include "driver/HandleRegistry.hpp"
#include "driver/Handles.hpp"

#include "query/execution/EntityCreation.hpp"
#include "storage/FileStorage.hpp"
#include "storage/data/DataManager.hpp"
#include "values/Utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qob {
namespace {

// Refused as a statement refuses n.``: no statement could name the property.
graph::PropertyMap engineProperties(const qob_driver_params *props) {
    graph::PropertyMap map;
    if (props)
        for (const auto &[name, value] : props->values) {
            if (name.empty())
                throw ApiError(QOB_DRIVER_INVALID_ARGUMENT, "property names must not be empty");
            map.insert_or_assign(name, toEngineValue(value));
        }
    return map;
}

// Runs write in a read-write transaction of its own, committed on success and
// rolled back on failure; joins the handle's write transaction when another
// thread opened it since the caller's check. Another handle's transaction is
// waited for, never joined.
template <typename Write>
std::int64_t inWriteTransaction(qob_driver_db &db, Write &&write) {
    graph::Database &database = *db.database;
    database.open();
    {
        std::lock_guard lock(db.statementMutex);
        if (db.sharedWriteOpen())
            return write(*database.getStorage()->getDataManager());
    }
    graph::storage::Transaction transaction = database.beginTransaction();
    const std::int64_t id = write(*database.getStorage()->getDataManager());
    transaction.commit();
    return id;
}

// Names become tokens stored for good; parameter values were checked when set.
void requireUtf8Name(const std::string &name, const char *what) {
    if (!graph::isValidUtf8(name))
        throw ApiError(QOB_DRIVER_INVALID_ARGUMENT, std::string(what) + " is not valid UTF-8");
}

// Refused as a CREATE statement refuses them, before anything is stored (a
// token included): an empty name, and more distinct labels than a node holds.
// Repeats count once.
std::vector<std::string> distinctLabels(const std::vector<std::string> &labels) {
    std::vector<std::string> distinct;
    for (const std::string &label : labels) {
        if (label.empty())
            throw ApiError(QOB_DRIVER_INVALID_ARGUMENT, "labels must not contain empty names");
        requireUtf8Name(label, "label");
        if (std::find(distinct.begin(), distinct.end(), label) == distinct.end())
            distinct.push_back(label);
    }
    if (distinct.size() > graph::Node::MAX_LABELS)
        throw ApiError(QOB_DRIVER_INVALID_ARGUMENT,
                       "Cannot create a node with more than " + std::to_string(graph::Node::MAX_LABELS) + " labels");
    return distinct;
}

std::int64_t createNode(qob_driver_db &db, const std::vector<std::string> &labels, const qob_driver_params *props) {
    const std::vector<std::string> names = distinctLabels(labels);
    const graph::PropertyMap properties = engineProperties(props);
    return inWriteTransaction(db, [&](graph::storage::DataManager &data) {
        std::vector<std::int64_t> tokens;
        for (const std::string &name : names)
            tokens.push_back(data.getOrCreateTokenId(name));
        return graph::query::execution::createNode(data, tokens, properties).id;
    });
}

// An end node the edge would join must exist now.
void requireLiveNode(graph::storage::DataManager &data, std::int64_t id, const char *role) {
    const graph::Node node = data.getNode(id);
    if (id <= 0 || node.id != id || node.active == 0)
        throw ApiError(QOB_DRIVER_INVALID_ARGUMENT,
                       std::string(role) + " node " + std::to_string(id) + " does not exist");
}

std::int64_t createEdge(qob_driver_db &db, std::int64_t source, std::int64_t target, const std::string &type,
                        const qob_driver_params *props) {
    if (type.empty())
        throw ApiError(QOB_DRIVER_INVALID_ARGUMENT, "edge_type must not be empty");
    requireUtf8Name(type, "edge_type");
    const graph::PropertyMap properties = engineProperties(props);
    return inWriteTransaction(db, [&](graph::storage::DataManager &data) {
        requireLiveNode(data, source, "source");
        requireLiveNode(data, target, "target");
        return graph::query::execution::createEdge(data, source, target, data.getOrCreateTokenId(type), properties).id;
    });
}

// Engine ids are signed; a larger host id would wrap to a negative one.
bool fitsEngineId(std::uint64_t id) { return id <= static_cast<std::uint64_t>(INT64_MAX); }

} // namespace
} // namespace qob

using namespace qob;

extern "C" {

int qob_driver_db_create_node(qob_driver_db *db, const char *label, const qob_driver_params *props,
                              uint64_t *out_node_id, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    const HandleCall call(db);
    if (!call.admitted())
        return call.refuse(out_error);
    if (!label)
        return argumentError(out_error, "label must not be null");
    if (!out_node_id)
        return argumentError(out_error, "out_node_id must not be null");
    if (const int status = checkNoActiveTransactions(db, out_error); status != QOB_DRIVER_OK)
        return status;
    return guardedCall(out_error, QOB_DRIVER_EXECUTION_ERROR, [&]() -> int {
        // The empty label is no label: this call's way to a node without labels.
        const std::vector<std::string> names = *label == '\0' ? std::vector<std::string>{} : std::vector<std::string>{label};
        const std::int64_t id = createNode(*db, names, props);
        *out_node_id = static_cast<std::uint64_t>(id);
        return QOB_DRIVER_OK;
    });
}

int qob_driver_db_create_node_with_labels(qob_driver_db *db, const char *const *labels, uint32_t label_count,
                                          const qob_driver_params *props, uint64_t *out_node_id,
                                          qob_driver_error **out_error) noexcept {
    clearError(out_error);
    const HandleCall call(db);
    if (!call.admitted())
        return call.refuse(out_error);
    if (!labels)
        return argumentError(out_error, "labels must not be null");
    if (label_count == 0)
        return argumentError(out_error, "label_count must be greater than zero");
    if (!out_node_id)
        return argumentError(out_error, "out_node_id must not be null");
    if (const int status = checkNoActiveTransactions(db, out_error); status != QOB_DRIVER_OK)
        return status;
    return guardedCall(out_error, QOB_DRIVER_EXECUTION_ERROR, [&]() -> int {
        std::vector<std::string> names;
        names.reserve(label_count);
        for (uint32_t i = 0; i < label_count; ++i) {
            if (!labels[i])
                return argumentError(out_error, "labels must not contain null values");
            names.emplace_back(labels[i]);
        }
        const std::int64_t id = createNode(*db, names, props);
        *out_node_id = static_cast<std::uint64_t>(id);
        return QOB_DRIVER_OK;
    });
}

int qob_driver_db_create_edge(qob_driver_db *db, uint64_t source_id, uint64_t target_id, const char *edge_type,
                              const qob_driver_params *props, uint64_t *out_edge_id,
                              qob_driver_error **out_error) noexcept {
    clearError(out_error);
    const HandleCall call(db);
    if (!call.admitted())
        return call.refuse(out_error);
    if (!edge_type)
        return argumentError(out_error, "edge_type must not be null");
    if (!out_edge_id)
        return argumentError(out_error, "out_edge_id must not be null");
    if (!fitsEngineId(source_id))
        return argumentError(out_error, "source_id is out of range");
    if (!fitsEngineId(target_id))
        return argumentError(out_error, "target_id is out of range");
    if (const int status = checkNoActiveTransactions(db, out_error); status != QOB_DRIVER_OK)
        return status;
    return guardedCall(out_error, QOB_DRIVER_EXECUTION_ERROR, [&]() -> int {
        const std::int64_t id = createEdge(*db, static_cast<std::int64_t>(source_id),
                                           static_cast<std::int64_t>(target_id), edge_type, props);
        *out_edge_id = static_cast<std::uint64_t>(id);
        return QOB_DRIVER_OK;
    });
}

} // extern "C"
