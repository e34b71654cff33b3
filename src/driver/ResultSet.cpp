// Result sets, the process-wide result registry, and the cursor calls.
#include "driver/ResultSet.hpp"

#include "driver/Errors.hpp"
#include "storage/data/DataManager.hpp"

#include <algorithm>
#include <atomic>
#include <climits>

namespace qob {
namespace {

// Results by id, for the value-reference checks. Weak entries: the handle
// owns its core; a lookup keeps it alive only while the lookup's caller uses it.
struct Registry {
    // Guards the two maps only; the counters are atomic and are drawn without it. It is never held
    // together with a core's mutex in this code, which keeps the two kinds of lock free of any
    // order between them.
    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::weak_ptr<ResultCore>> results;
    // The same results by handle, so a holder is found without reading a
    // handle that another thread may be freeing.
    std::unordered_map<const qob_driver_result *, std::weak_ptr<ResultCore>> handles;
    std::atomic<std::uint64_t> nextId{0};
    std::atomic<std::uint64_t> nextToken{0};
};

// The function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
Registry &registry() {
    static Registry instance;
    return instance;
}

// 1, 2, 3, ...: the counter's value 0 is skipped, so 0 never names a result.
std::uint64_t drawNumber(std::atomic<std::uint64_t> &counter) {
    std::uint64_t value = counter.fetch_add(1);
    // Two threads starting together still differ: one draws 0 and redraws 2 while the other draws
    // 1. The test also covers the counter wrapping round to 0.
    if (value == 0)
        value = counter.fetch_add(1);
    return value;
}

// Looks up each distinct token once, however many rows carry it: a thousand nodes with one label
// cost one getTokenName call. Token 0 is skipped, and cells that are neither nodes nor edges add
// nothing.
void resolveTokens(const graph::query::QueryResult &result, graph::storage::DataManager &names, TokenNames &out) {
    auto resolve = [&](std::int64_t token) {
        if (token != 0 && !out.contains(token))
            out.emplace(token, names.getTokenName(token));
    };
    for (const auto &row : result.rows)
        for (const auto &cell : row) {
            if (const auto *node = std::get_if<graph::Node>(&cell))
                for (const std::int64_t label : node->getLabels())
                    resolve(label);
            else if (const auto *edge = std::get_if<graph::Edge>(&cell))
                resolve(edge->typeTokenId);
        }
}

const std::string &tokenName(const TokenNames &names, std::int64_t token) {
    // The function returns a reference, so the empty answer for an unknown token needs an object
    // that outlives the call.
    static const std::string none;
    const auto found = names.find(token);
    return found == names.end() ? none : found->second;
}

} // namespace

// The count is capped at INT_MAX so that the cast to int cannot overflow.
int ResultSet::columnCount() const { return static_cast<int>(std::min<std::size_t>(columns.size(), INT_MAX)); }

std::string ResultSet::columnName(std::int64_t index) const {
    if (index < 0 || static_cast<std::uint64_t>(index) >= columns.size())
        return {};
    return columns[static_cast<std::size_t>(index)];
}

std::unique_ptr<ResultSet> makeResultSet(graph::query::QueryResult result, graph::storage::DataManager *names) {
    auto set = std::make_unique<ResultSet>();
    set->columns = result.columns;
    if (names) {
        set->token_names.emplace();
        // Names are resolved while result still holds its rows; the move below empties it, so it
        // has to stay last. Later cell conversions then need only this map and not the
        // DataManager.
        resolveTokens(result, *names, *set->token_names);
    }
    set->query_result = std::move(result);
    return set;
}

std::shared_ptr<Node> toDriverNode(const graph::Node &node, const std::optional<TokenNames> &names) {
    auto driverNode = std::make_shared<Node>();
    driverNode->id = node.id;
    // Without a name map the node gets no labels at all. With one, token 0 is passed over, and the
    // first remaining label also becomes the node's single label.
    if (names)
        for (const std::int64_t label : node.getLabels())
            if (label != 0)
                driverNode->labels.push_back(tokenName(*names, label));
    if (!driverNode->labels.empty())
        driverNode->label = driverNode->labels.front();
    for (const auto &[key, value] : node.getProperties())
        driverNode->properties.insert_or_assign(key, toDriverValue(value));
    return driverNode;
}

std::shared_ptr<Edge> toDriverEdge(const graph::Edge &edge, const std::optional<TokenNames> &names) {
    auto driverEdge = std::make_shared<Edge>();
    driverEdge->id = edge.id;
    driverEdge->source = edge.sourceNodeId;
    driverEdge->target = edge.targetNodeId;
    if (names)
        driverEdge->type = tokenName(*names, edge.typeTokenId);
    for (const auto &[key, value] : edge.getProperties())
        driverEdge->properties.insert_or_assign(key, toDriverValue(value));
    return driverEdge;
}

namespace {

qob_driver_value convertCell(const ResultSet &set, const graph::query::ResultValue &cell) {
    if (const auto *value = std::get_if<graph::PropertyValue>(&cell))
        return toDriverValue(*value);
    if (const auto *node = std::get_if<graph::Node>(&cell))
        return makeValue(toDriverNode(*node, set.token_names));
    return makeValue(toDriverEdge(std::get<graph::Edge>(cell), set.token_names));
}

} // namespace

const qob_driver_value &cellValue(ResultCore &core, std::int64_t column) {
    static const qob_driver_value kNoValue{};
    const ResultSet *set = core.result_set.get();
    // The empty value is returned before the first row, for a column out of range and when there
    // is no result set, so callers need no error path for these cases.
    if (!set || !set->started || column < 0 || column >= set->columnCount() ||
        set->current_row >= set->query_result.rows.size())
        return kNoValue;
    const auto &row = set->query_result.rows[set->current_row];
    const auto at = static_cast<std::size_t>(column);
    // A row may hold fewer cells than there are columns; the missing ones read as empty.
    if (at >= row.size())
        return kNoValue;
    // The cache is sized for the whole row at once, so reading another column of this row does not
    // resize it and move cells already handed out by reference.
    if (core.cells.size() < row.size())
        core.cells.resize(row.size());
    std::optional<qob_driver_value> &cached = core.cells[at];
    // A cell is converted on first access only; later getters on the same row reuse it. The cursor
    // call empties the cache, which is what keeps a value from an earlier row from being returned.
    if (!cached)
        cached = convertCell(*set, row[at]);
    return *cached;
}

const char *storeString(ResultCore &core, std::string text) {
    // Inserting a text that is already stored returns the existing entry, so equal texts share one
    // pointer. The caller must hold the core's mutex.
    return core.string_store.insert(std::move(text)).first->c_str();
}

std::uint64_t storeValue(ResultCore &core, qob_driver_value value) {
    core.value_slots.push_back(std::move(value));
    return core.value_slots.size() - 1;
}

qob_driver_value_ref makeValueRef(const ResultCore &core, std::uint64_t slot) {
    // An unregistered result has id 0, so its references come out as all zeros, which RefAccess
    // refuses as invalid.
    if (core.id == 0 || core.token == 0 || core.generation == 0)
        return {0, 0, 0, 0};
    return {core.id, core.token, core.generation, slot};
}

std::shared_ptr<ResultCore> findRegisteredResult(std::uint64_t id) {
    Registry &reg = registry();
    const std::lock_guard lock(reg.mutex);
    const auto found = reg.results.find(id);
    // The weak entry may outlive its core; lock() then gives null, the same answer as for an
    // unknown id.
    return found == reg.results.end() ? nullptr : found->second.lock();
}

std::shared_ptr<ResultCore> findRegisteredHandle(const qob_driver_result *result) {
    Registry &reg = registry();
    const std::lock_guard lock(reg.mutex);
    // The pointer serves only as a map key and is never dereferenced, so a handle already freed
    // can be passed in.
    const auto found = reg.handles.find(result);
    return found == reg.handles.end() ? nullptr : found->second.lock();
}

qob_driver_result *newResult(std::unique_ptr<ResultSet> set) {
    auto *result = new qob_driver_result();
    result->core->result_set = std::move(set);
    return result;
}

void registerResult(qob_driver_result *result) {
    if (!result)
        return;
    Registry &reg = registry();
    const std::uint64_t id = drawNumber(reg.nextId);
    const std::uint64_t token = drawNumber(reg.nextToken);
    {
        // The core gets its numbers before the registry lists it, so a lookup never finds a core
        // whose id is still 0 from before registration. The block ends the lock before the
        // registry's mutex is taken.
        const std::lock_guard lock(result->core->mutex);
        result->core->id = id;
        result->core->token = token;
        result->core->generation = 1;
    }
    const std::lock_guard lock(reg.mutex);
    reg.results[id] = result->core;
    reg.handles[result] = result->core;
}

void unregisterResult(qob_driver_result *result) {
    if (!result)
        return;
    ResultCore &core = *result->core;
    std::uint64_t id;
    {
        const std::lock_guard lock(core.mutex);
        id = core.id;
    }
    // Id 0 means never registered or already unregistered, so a second call does nothing.
    if (id == 0)
        return;
    {
        Registry &reg = registry();
        const std::lock_guard lock(reg.mutex);
        const auto found = reg.results.find(id);
        if (found != reg.results.end() && found->second.lock() == result->core)
            reg.results.erase(found);
        reg.handles.erase(result);
    }
    // The id is zeroed only after the registry entries are gone. A thread that looked the core up
    // earlier and then gets this mutex sees id 0, and RefAccess refuses it.
    const std::lock_guard lock(core.mutex);
    core.id = 0;
    core.token = 0;
    core.generation = 0;
}

bool resultSucceeded(qob_driver_result *result) {
    const std::lock_guard lock(result->core->mutex);
    return result->core->result_set && result->core->result_set->error_message.empty();
}

std::string resultErrorText(qob_driver_result *result) {
    const std::lock_guard lock(result->core->mutex);
    return result->core->result_set ? result->core->result_set->error_message : "Result not initialized";
}

} // namespace qob

using namespace qob;

extern "C" {

int qob_driver_result_column_count(qob_driver_result *result) noexcept {
    if (!result)
        return 0;
    const std::lock_guard lock(result->core->mutex);
    return result->core->result_set ? result->core->result_set->columnCount() : 0;
}

const char *qob_driver_result_column_name(qob_driver_result *result, uint32_t index) noexcept {
    if (!result)
        return nullptr;
    const std::lock_guard lock(result->core->mutex);
    ResultCore &core = *result->core;
    // The index is tested here so that an unknown column gives null, whereas a failure to store
    // the name gives an empty string. The name lives in the string store, so moving to the next
    // row ends its pointer.
    if (!core.result_set || index >= static_cast<std::uint32_t>(core.result_set->columnCount()))
        return nullptr;
    try {
        return storeString(core, core.result_set->columnName(index));
    } catch (...) {
        return "";
    }
}

int qob_driver_result_next(qob_driver_result *result, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    if (!result)
        return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT, "result must not be null");
    const std::lock_guard lock(result->core->mutex);
    ResultCore &core = *result->core;
    // Everything handed out for the previous row ends here, even when the call then answers done:
    // stored strings, value slots and cached cells.
    core.string_store.clear();
    core.value_slots.clear();
    core.cells.clear();
    // The new generation makes older references stale. It skips 0 on wrapping because 0 marks a
    // reference as invalid.
    if (++core.generation == 0)
        core.generation = 1;
    ResultSet *set = core.result_set.get();
    if (!set)
        return QOB_DRIVER_DONE;
    const std::size_t rows = set->query_result.rows.size();
    // The first call moves onto row 0 without advancing. With two rows, the calls answer row, row,
    // done, and current_row ends at 1.
    if (!set->started) {
        if (rows == 0)
            return QOB_DRIVER_DONE;
        set->started = true;
        set->current_row = 0;
        return QOB_DRIVER_ROW;
    }
    // At the end the position stays on the last row, so further calls keep answering done and the
    // getters still read that row.
    if (set->current_row + 1 >= rows)
        return QOB_DRIVER_DONE;
    ++set->current_row;
    return QOB_DRIVER_ROW;
}

void qob_driver_result_free(qob_driver_result *result) noexcept {
    if (!result)
        return;
    // Unregistering comes first, so no new lookup can find the result while its contents are being
    // cleared.
    unregisterResult(result);
    {
        // A reference call on another thread may still hold the core; it finds
        // the result unregistered and empty, never freed.
        const std::lock_guard lock(result->core->mutex);
        result->core->value_slots.clear();
        result->core->string_store.clear();
        result->core->cells.clear();
        result->core->result_set.reset();
    }
    // The lock's block has ended by now, which matters because deleting the handle may release the
    // last owner of the core and with it the mutex.
    delete result;
}

} // extern "C"
