// Value references: checked handles to values of a result's current row.
#include "driver/Access.hpp"
#include "driver/RefAccess.hpp"

namespace qob {
namespace {

// Shared path of the getters that copy something out of a reference. outName is the whole error
// message for a null out pointer, not just a name. Getters that return text pass their holder on
// and obtain the pointer from access.store; the others pass a null holder and ignore the access
// argument.
template <typename Out, typename Read>
int readRef(qob_driver_result *holder, const qob_driver_value_ref &ref, Out *out_value, const char *outName,
            qob_driver_error **out_error, Read &&read) noexcept {
    clearError(out_error);
    if (!out_value)
        return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT, outName);
    // The out value is assigned only after read has returned, so on failure the caller's variable
    // keeps what it had. makeRef and qob_driver_result_get_value differ: they zero theirs first.
    return guardedCall(out_error, QOB_DRIVER_INTERNAL_ERROR, [&] {
        // Lives until the callback ends, so the referenced value is read, and any text stored,
        // while the access object still exists.
        const RefAccess access(ref, holder);
        *out_value = read(access, access.value());
        return QOB_DRIVER_OK;
    });
}

// Supplies the usual null message; only the map key getter, whose parameter is called out_key,
// uses the longer form directly.
template <typename Out, typename Read>
int readRef(qob_driver_result *holder, const qob_driver_value_ref &ref, Out *out_value, qob_driver_error **out_error,
            Read &&read) noexcept {
    return readRef(holder, ref, out_value, "out_value must not be null", out_error, std::forward<Read>(read));
}

// The entry under key of a referenced value map.
const qob_driver_value &mapEntry(const qob_driver_value &value, const char *key) {
    // Tested before the value's kind, so a null key on something that is no map is reported as the
    // null key.
    if (!key)
        invalidArgument("key must not be null");
    const qob_driver_value *found = requireMap(value).find(key);
    // Only an absent key ends here. A key whose entry holds null is found and returned like any
    // other, so callers can tell the two apart.
    if (found == nullptr)
        throw ApiError(QOB_DRIVER_NOT_FOUND, "map key was not found");
    // The reference points into the map, so it may be used only while the referenced value is
    // alive. The callers read or copy from it before their RefAccess goes away.
    return *found;
}

// Makes a reference to a value selected from the referenced one.
template <typename Select>
int makeRef(const qob_driver_value_ref &ref, qob_driver_value_ref *out_value, qob_driver_error **out_error,
            Select &&select) noexcept {
    clearError(out_error);
    // The out reference is zeroed right after this test, so any later failure leaves {0, 0, 0, 0}
    // rather than an older handle. The exported functions take ref by value, so a caller may pass
    // the address of the same variable as out_value: zeroing it does not touch the copy being
    // read.
    if (!out_value)
        return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT, "out_value must not be null");
    *out_value = {0, 0, 0, 0};
    return guardedCall(out_error, QOB_DRIVER_INTERNAL_ERROR, [&] {
        const RefAccess access(ref, nullptr);
        // A value of its own, not a reference into the parent, so it can be moved into refTo on
        // the next line.
        qob_driver_value selected = select(access.value());
        *out_value = access.refTo(std::move(selected));
        return QOB_DRIVER_OK;
    });
}

} // namespace
} // namespace qob

using namespace qob;

extern "C" {

// The starting point for references: it turns a cell of the current row into a handle, which the
// functions below read or descend from. It does not go through makeRef because there is no earlier
// reference to select from.
int qob_driver_result_get_value(qob_driver_result *result, uint32_t column, qob_driver_value_ref *out_value,
                                qob_driver_error **out_error) noexcept {
    clearError(out_error);
    if (!out_value)
        return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT, "out_value must not be null");
    *out_value = {0, 0, 0, 0};
    // Comes after the out reference has been zeroed, so a null result also leaves the caller with
    // a zeroed handle.
    if (!result)
        return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT, "result must not be null");
    return guardedCall(out_error, QOB_DRIVER_INTERNAL_ERROR, [&] {
        ResultCore &core = *result->core;
        // Held until the reference has been made, so that reading the cell, storing its value and
        // building the handle happen as one step for other users of this mutex.
        const std::lock_guard lock(core.mutex);
        const std::size_t index = checkedIndex(column, "column");
        // Without a result set the count is 0, so every index is refused below and cellValue is
        // not reached.
        const int columns = core.result_set ? core.result_set->columnCount() : 0;
        // Columns count from 0: with three columns, 2 is the last one accepted and 3 is out of
        // range. The count is cast so that both sides compare as unsigned.
        if (index >= static_cast<std::size_t>(columns))
            outOfRange("column index is out of range");
        *out_value = makeValueRef(core, storeValue(core, cellValue(core, static_cast<std::int64_t>(index))));
        return QOB_DRIVER_OK;
    });
}

// Has no error parameter, so a reference that cannot be resolved also answers
// QOB_DRIVER_TYPE_NULL. That answer alone does not prove that the value is null; the getters
// report the failure itself.
int qob_driver_value_ref_type(qob_driver_value_ref ref) noexcept {
    try {
        const RefAccess access(ref, nullptr);
        return valueTypeOf(access.value());
    } catch (...) {
        return QOB_DRIVER_TYPE_NULL;
    }
}

// The result is copied out, so no holder is needed; the same goes for the other getters that pass
// nullptr to readRef.
int qob_driver_value_ref_get_bool(qob_driver_value_ref ref, bool *out_value, qob_driver_error **out_error) noexcept {
    return readRef(nullptr, ref, out_value, out_error, [](const RefAccess &, const qob_driver_value &value) {
        return requireScalar<kBool>(value, "bool");
    });
}

int qob_driver_value_ref_get_int64(qob_driver_value_ref ref, int64_t *out_value,
                                   qob_driver_error **out_error) noexcept {
    return readRef(nullptr, ref, out_value, out_error, [](const RefAccess &, const qob_driver_value &value) {
        return requireScalar<kInt64>(value, "int64");
    });
}

int qob_driver_value_ref_get_double(qob_driver_value_ref ref, double *out_value,
                                    qob_driver_error **out_error) noexcept {
    return readRef(nullptr, ref, out_value, out_error, [](const RefAccess &, const qob_driver_value &value) {
        return requireScalar<kDouble>(value, "double");
    });
}

// The pointer given out comes from access.store, not straight from the referenced value. This is
// why the text getters take a holder and hand it to RefAccess.
int qob_driver_value_ref_get_string(qob_driver_result *holder, qob_driver_value_ref ref, const char **out_value,
                                    qob_driver_error **out_error) noexcept {
    return readRef(holder, ref, out_value, out_error, [](const RefAccess &access, const qob_driver_value &value) {
        return access.store(requireScalar<kString>(value, "string"));
    });
}

int qob_driver_value_ref_get_node_id(qob_driver_value_ref ref, int64_t *out_value,
                                     qob_driver_error **out_error) noexcept {
    return readRef(nullptr, ref, out_value, out_error,
                   [](const RefAccess &, const qob_driver_value &value) { return requireNode(value).id; });
}

int qob_driver_value_ref_get_node_label_count(qob_driver_value_ref ref, int *out_value,
                                              qob_driver_error **out_error) noexcept {
    return readRef(nullptr, ref, out_value, out_error, [](const RefAccess &, const qob_driver_value &value) {
        return static_cast<int>(nodeLabelCount(requireNode(value)));
    });
}

// The label index is resolved by labelAt after the value has been accepted as a node, so a value
// of another kind fails first whatever the index is.
int qob_driver_value_ref_get_node_label(qob_driver_result *holder, qob_driver_value_ref ref, uint32_t label_index,
                                        const char **out_value, qob_driver_error **out_error) noexcept {
    return readRef(holder, ref, out_value, out_error, [&](const RefAccess &access, const qob_driver_value &value) {
        return access.store(labelAt(requireNode(value), label_index));
    });
}

int qob_driver_value_ref_get_edge_id(qob_driver_value_ref ref, int64_t *out_value,
                                     qob_driver_error **out_error) noexcept {
    return readRef(nullptr, ref, out_value, out_error,
                   [](const RefAccess &, const qob_driver_value &value) { return requireEdge(value).id; });
}

int qob_driver_value_ref_get_edge_source_id(qob_driver_value_ref ref, int64_t *out_value,
                                            qob_driver_error **out_error) noexcept {
    return readRef(nullptr, ref, out_value, out_error,
                   [](const RefAccess &, const qob_driver_value &value) { return requireEdge(value).source; });
}

int qob_driver_value_ref_get_edge_target_id(qob_driver_value_ref ref, int64_t *out_value,
                                            qob_driver_error **out_error) noexcept {
    return readRef(nullptr, ref, out_value, out_error,
                   [](const RefAccess &, const qob_driver_value &value) { return requireEdge(value).target; });
}

int qob_driver_value_ref_get_edge_type(qob_driver_result *holder, qob_driver_value_ref ref, const char **out_value,
                                       qob_driver_error **out_error) noexcept {
    return readRef(holder, ref, out_value, out_error, [](const RefAccess &access, const qob_driver_value &value) {
        return access.store(requireEdge(value).type);
    });
}

// The value goes to entityProperties as it is, without requireNode or requireEdge in front. The
// JSON text is built anew on every call and exists only within this expression, so it has to be
// stored before a pointer to it can be returned.
int qob_driver_value_ref_get_entity_properties_json(qob_driver_result *holder, qob_driver_value_ref ref,
                                                    const char **out_value, qob_driver_error **out_error) noexcept {
    return readRef(holder, ref, out_value, out_error, [](const RefAccess &access, const qob_driver_value &value) {
        return access.store(propertiesToJson(entityProperties(value)));
    });
}

// The size passes through countAsInt because the interface reports counts as int, which is
// narrower than a container size.
int qob_driver_value_ref_list_count(qob_driver_value_ref ref, int *out_value, qob_driver_error **out_error) noexcept {
    return readRef(nullptr, ref, out_value, out_error, [](const RefAccess &, const qob_driver_value &value) {
        return countAsInt(listSize(value), "list count");
    });
}

// Lists come in three forms. Float lists and string lists hold bare elements, with no
// qob_driver_value to point at, so one is made for the chosen element; a general list already has
// such values.
int qob_driver_value_ref_list_get(qob_driver_value_ref ref, uint32_t index, qob_driver_value_ref *out_value,
                                  qob_driver_error **out_error) noexcept {
    return makeRef(ref, out_value, out_error, [&](const qob_driver_value &value) {
        if (holds(value, kFloatList)) {
            // The index must be checked first, because the subscript on the next line does no
            // checking of its own.
            checkListIndex(payload<kFloatList>(value).size(), index);
            // The cast makes the new value a double, so a reference to an element of a float list
            // can be read with qob_driver_value_ref_get_double.
            return makeValue(static_cast<double>(payload<kFloatList>(value)[index]));
        }
        if (holds(value, kStringList)) {
            checkListIndex(payload<kStringList>(value).size(), index);
            return makeValue(std::string(payload<kStringList>(value)[index]));
        }
        // Whatever is not a float list or string list arrives here, values that are no list
        // included, so rejecting those is left to valueListElement.
        return valueListElement(value, index);
    });
}

// Has no branch for float lists or string lists, as neither can contain a bool; all values go
// straight to valueListElement.
int qob_driver_value_ref_list_get_bool(qob_driver_value_ref ref, uint32_t index, bool *out_value,
                                       qob_driver_error **out_error) noexcept {
    return readRef(nullptr, ref, out_value, out_error, [&](const RefAccess &, const qob_driver_value &value) {
        return requireScalar<kBool>(valueListElement(value, index), "bool");
    });
}

int qob_driver_value_ref_list_get_int64(qob_driver_value_ref ref, uint32_t index, int64_t *out_value,
                                        qob_driver_error **out_error) noexcept {
    return readRef(nullptr, ref, out_value, out_error, [&](const RefAccess &, const qob_driver_value &value) {
        return requireScalar<kInt64>(valueListElement(value, index), "int64");
    });
}

// Unlike the result getter, an int64 element is a mismatch here.
int qob_driver_value_ref_list_get_double(qob_driver_value_ref ref, uint32_t index, double *out_value,
                                         qob_driver_error **out_error) noexcept {
    return readRef(nullptr, ref, out_value, out_error, [&](const RefAccess &, const qob_driver_value &value) {
        // Read directly from the float list, so no temporary value is built as in
        // qob_driver_value_ref_list_get.
        if (holds(value, kFloatList)) {
            checkListIndex(payload<kFloatList>(value).size(), index);
            return static_cast<double>(payload<kFloatList>(value)[index]);
        }
        return requireScalar<kDouble>(valueListElement(value, index), "double");
    });
}

int qob_driver_value_ref_list_get_string(qob_driver_result *holder, qob_driver_value_ref ref, uint32_t index,
                                         const char **out_value, qob_driver_error **out_error) noexcept {
    return readRef(holder, ref, out_value, out_error, [&](const RefAccess &access, const qob_driver_value &value) {
        // A string list holds the text itself, so there is no scalar kind to check, only the
        // index. In a general list the element's own kind must be checked too, as below.
        if (holds(value, kStringList)) {
            checkListIndex(payload<kStringList>(value).size(), index);
            return access.store(payload<kStringList>(value)[index]);
        }
        return access.store(requireScalar<kString>(valueListElement(value, index), "string"));
    });
}

int qob_driver_value_ref_map_count(qob_driver_value_ref ref, int *out_value, qob_driver_error **out_error) noexcept {
    return readRef(nullptr, ref, out_value, out_error, [](const RefAccess &, const qob_driver_value &value) {
        return countAsInt(requireMap(value).size(), "map count");
    });
}

// A null key is found only inside mapEntry, after the reference has been resolved. A bad reference
// is therefore reported first, and out_value is already zeroed in both cases.
int qob_driver_value_ref_map_get(qob_driver_value_ref ref, const char *key, qob_driver_value_ref *out_value,
                                 qob_driver_error **out_error) noexcept {
    return makeRef(ref, out_value, out_error, [&](const qob_driver_value &value) { return mapEntry(value, key); });
}

// The typed map getters look up and read in one call, without creating a reference for the entry.
// An absent key and an entry of the wrong kind both fail and leave out_value as it was.
int qob_driver_value_ref_map_get_bool(qob_driver_value_ref ref, const char *key, bool *out_value,
                                      qob_driver_error **out_error) noexcept {
    return readRef(nullptr, ref, out_value, out_error, [&](const RefAccess &, const qob_driver_value &value) {
        return requireScalar<kBool>(mapEntry(value, key), "bool");
    });
}

int qob_driver_value_ref_map_get_int64(qob_driver_value_ref ref, const char *key, int64_t *out_value,
                                       qob_driver_error **out_error) noexcept {
    return readRef(nullptr, ref, out_value, out_error, [&](const RefAccess &, const qob_driver_value &value) {
        return requireScalar<kInt64>(mapEntry(value, key), "int64");
    });
}

int qob_driver_value_ref_map_get_double(qob_driver_value_ref ref, const char *key, double *out_value,
                                        qob_driver_error **out_error) noexcept {
    return readRef(nullptr, ref, out_value, out_error, [&](const RefAccess &, const qob_driver_value &value) {
        return requireScalar<kDouble>(mapEntry(value, key), "double");
    });
}

// Takes a holder, unlike the other typed map getters, because its result is a pointer to stored
// text and not a copied number or bool.
int qob_driver_value_ref_map_get_string(qob_driver_result *holder, qob_driver_value_ref ref, const char *key,
                                        const char **out_value, qob_driver_error **out_error) noexcept {
    return readRef(holder, ref, out_value, out_error, [&](const RefAccess &access, const qob_driver_value &value) {
        return access.store(requireScalar<kString>(mapEntry(value, key), "string"));
    });
}

// Gives access to keys by position, so a host can walk a map whose keys it does not know. The
// position follows the order of entries(), and the key returned can then be passed to the map
// getters.
int qob_driver_value_ref_map_key(qob_driver_result *holder, qob_driver_value_ref ref, uint32_t index,
                                 const char **out_key, qob_driver_error **out_error) noexcept {
    return readRef(holder, ref, out_key, "out_key must not be null", out_error,
                   [&](const RefAccess &access, const qob_driver_value &value) {
                       const auto &entries = requireMap(value).entries();
                       const std::size_t position = checkedIndex(index, "index");
                       // With two entries, positions 0 and 1 are accepted and 2 is refused; an
                       // empty map refuses every position. The subscript below depends on this
                       // test.
                       if (position >= entries.size())
                           outOfRange("map key index is out of range");
                       return access.store(entries[position].first);
                   });
}

} // extern "C"
