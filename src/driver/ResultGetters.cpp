// Typed getters over the current row of a result.
#include "driver/Access.hpp"

namespace qob {
namespace {

// The common checks of every typed getter, in order: output pointer, result,
// column; then read reads the current cell and returns the output, which is
// written only on success.
template <typename Out, typename Read>
int readCell(qob_driver_result *result, std::uint32_t column, Out *out_value, qob_driver_error **out_error,
             Read &&read) noexcept {
    // The previous error is cleared before the first check, so the two early returns below and the
    // guarded part all start from an empty out_error.
    clearError(out_error);
    if (!out_value)
        return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT, "out_value must not be null");
    if (!result)
        return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT, "result must not be null");
    return guardedCall(out_error, QOB_DRIVER_INTERNAL_ERROR, [&] {
        // The handle is read directly, without the registry lookup that RefAccess makes, so the
        // caller must keep the result alive until the getter returns.
        ResultCore &core = *result->core;
        // The lock spans both finding the cell and reading it. cellValue may fill the cell cache
        // and some readers add to the string store, and qob_driver_result_next clears both under
        // this same mutex.
        const std::lock_guard lock(core.mutex);
        const std::size_t index = checkedIndex(column, "column");
        // Without a result set the count is 0, so each column is out of range and cellValue is not
        // reached.
        const int columns = core.result_set ? core.result_set->columnCount() : 0;
        // With three columns, 0 to 2 pass and 3 is refused. A valid column before the first row
        // also passes; cellValue then answers its empty value and read decides what to do with it.
        if (index >= static_cast<std::size_t>(columns))
            outOfRange("column index is out of range");
        // The reference points into the core's cell cache or at a static empty value, so it must
        // not be used after the lock is released.
        const qob_driver_value &cell = cellValue(core, static_cast<std::int64_t>(index));
        *out_value = read(core, cell);
        return QOB_DRIVER_OK;
    });
}

} // namespace
} // namespace qob

using namespace qob;

extern "C" {

// There is no error output here, so a null result, a column out of range, a cursor not yet on a
// row and a failed conversion all answer the null type, just as a real null does.
int qob_driver_result_value_type(qob_driver_result *result, uint32_t column) noexcept {
    if (!result || column > static_cast<std::uint32_t>(INT32_MAX))
        return QOB_DRIVER_TYPE_NULL;
    try {
        const std::lock_guard lock(result->core->mutex);
        // cellValue does its own bounds check, so a column past the last one yields the empty
        // value and needs no separate test.
        return valueTypeOf(cellValue(*result->core, column));
    } catch (...) {
        return QOB_DRIVER_TYPE_NULL;
    }
}

int qob_driver_result_get_bool(qob_driver_result *result, uint32_t column, bool *out_value,
                               qob_driver_error **out_error) noexcept {
    return readCell(result, column, out_value, out_error,
                    [](ResultCore &, const qob_driver_value &cell) { return requireScalar<kBool>(cell, "bool"); });
}

int qob_driver_result_get_int64(qob_driver_result *result, uint32_t column, int64_t *out_value,
                                qob_driver_error **out_error) noexcept {
    return readCell(result, column, out_value, out_error,
                    [](ResultCore &, const qob_driver_value &cell) { return requireScalar<kInt64>(cell, "int64"); });
}

int qob_driver_result_get_double(qob_driver_result *result, uint32_t column, double *out_value,
                                 qob_driver_error **out_error) noexcept {
    return readCell(result, column, out_value, out_error,
                    [](ResultCore &, const qob_driver_value &cell) { return requireScalar<kDouble>(cell, "double"); });
}

int qob_driver_result_get_string(qob_driver_result *result, uint32_t column, const char **out_value,
                                 qob_driver_error **out_error) noexcept {
    return readCell(result, column, out_value, out_error, [](ResultCore &core, const qob_driver_value &cell) {
        // The returned pointer belongs to the result, not the caller. It is good until the next
        // call of qob_driver_result_next or until the result is freed, so a caller that needs the
        // text longer must copy it.
        return storeString(core, requireScalar<kString>(cell, "string"));
    });
}

int qob_driver_result_get_node_id(qob_driver_result *result, uint32_t column, int64_t *out_value,
                                  qob_driver_error **out_error) noexcept {
    return readCell(result, column, out_value, out_error,
                    [](ResultCore &, const qob_driver_value &cell) { return requireNode(cell).id; });
}

int qob_driver_result_get_node_label_count(qob_driver_result *result, uint32_t column, int *out_value,
                                           qob_driver_error **out_error) noexcept {
    return readCell(result, column, out_value, out_error, [](ResultCore &, const qob_driver_value &cell) {
        return static_cast<int>(nodeLabelCount(requireNode(cell)));
    });
}

int qob_driver_result_get_node_label(qob_driver_result *result, uint32_t column, uint32_t label_index,
                                     const char **out_value, qob_driver_error **out_error) noexcept {
    return readCell(result, column, out_value, out_error, [&](ResultCore &core, const qob_driver_value &cell) {
        // The label is copied into the string store, so the pointer follows the same lifetime as
        // the other text getters: it ends with the current row.
        return storeString(core, labelAt(requireNode(cell), label_index));
    });
}

int qob_driver_result_get_edge_id(qob_driver_result *result, uint32_t column, int64_t *out_value,
                                  qob_driver_error **out_error) noexcept {
    return readCell(result, column, out_value, out_error,
                    [](ResultCore &, const qob_driver_value &cell) { return requireEdge(cell).id; });
}

int qob_driver_result_get_edge_source_id(qob_driver_result *result, uint32_t column, int64_t *out_value,
                                         qob_driver_error **out_error) noexcept {
    return readCell(result, column, out_value, out_error,
                    [](ResultCore &, const qob_driver_value &cell) { return requireEdge(cell).source; });
}

int qob_driver_result_get_edge_target_id(qob_driver_result *result, uint32_t column, int64_t *out_value,
                                         qob_driver_error **out_error) noexcept {
    return readCell(result, column, out_value, out_error,
                    [](ResultCore &, const qob_driver_value &cell) { return requireEdge(cell).target; });
}

int qob_driver_result_get_edge_type(qob_driver_result *result, uint32_t column, const char **out_value,
                                    qob_driver_error **out_error) noexcept {
    return readCell(result, column, out_value, out_error, [](ResultCore &core, const qob_driver_value &cell) {
        return storeString(core, requireEdge(cell).type);
    });
}

int qob_driver_result_get_entity_properties_json(qob_driver_result *result, uint32_t column, const char **out_value,
                                                 qob_driver_error **out_error) noexcept {
    return readCell(result, column, out_value, out_error, [](ResultCore &core, const qob_driver_value &cell) {
        // The JSON text is built anew on each call, but the store keeps equal texts once, so
        // repeated calls on one row do not pile up copies.
        return storeString(core, propertiesToJson(entityProperties(cell)));
    });
}

int qob_driver_result_get_list_count(qob_driver_result *result, uint32_t column, int *out_value,
                                     qob_driver_error **out_error) noexcept {
    return readCell(result, column, out_value, out_error, [](ResultCore &, const qob_driver_value &cell) {
        // The size is narrowed through countAsInt because the C output is an int while the list
        // size is not.
        return countAsInt(listSize(cell), "list count");
    });
}

int qob_driver_result_get_list_value_type(qob_driver_result *result, uint32_t column, uint32_t index) noexcept {
    // Like qob_driver_result_value_type, this has no error output, and the null type stands for
    // both a null element and any failure.
    if (!result || column > static_cast<std::uint32_t>(INT32_MAX))
        return QOB_DRIVER_TYPE_NULL;
    try {
        const std::lock_guard lock(result->core->mutex);
        const qob_driver_value &cell = cellValue(*result->core, column);
        // A float list holds bare floats with no value objects to ask, so the type comes from the
        // list kind and only the index is tested. For a list of 2, indexes 0 and 1 answer double
        // and 2 answers null.
        if (holds(cell, kFloatList))
            return index < payload<kFloatList>(cell).size() ? QOB_DRIVER_TYPE_DOUBLE : QOB_DRIVER_TYPE_NULL;
        if (holds(cell, kStringList))
            return index < payload<kStringList>(cell).size() ? QOB_DRIVER_TYPE_STRING : QOB_DRIVER_TYPE_NULL;
        // The payload of a value list is a pointer and may be null, so it is tested before its
        // elements are read; a null one falls through to the null type.
        if (holds(cell, kValueList) && payload<kValueList>(cell)) {
            const auto &elements = payload<kValueList>(cell)->elements;
            return index < elements.size() ? valueTypeOf(elements[index]) : QOB_DRIVER_TYPE_NULL;
        }
    } catch (...) {
    }
    // Reached for cells that are not lists and after a swallowed exception, which must not leave a
    // noexcept function.
    return QOB_DRIVER_TYPE_NULL;
}

int qob_driver_result_get_list_bool(qob_driver_result *result, uint32_t column, uint32_t index, bool *out_value,
                                    qob_driver_error **out_error) noexcept {
    return readCell(result, column, out_value, out_error, [&](ResultCore &, const qob_driver_value &cell) {
        // Two things can refuse here: fetching the element and the type requirement on it. Either
        // leaves out_value untouched, since readCell assigns only after this returns.
        return requireScalar<kBool>(valueListElement(cell, index), "bool");
    });
}

int qob_driver_result_get_list_int64(qob_driver_result *result, uint32_t column, uint32_t index, int64_t *out_value,
                                     qob_driver_error **out_error) noexcept {
    return readCell(result, column, out_value, out_error, [&](ResultCore &, const qob_driver_value &cell) {
        return requireScalar<kInt64>(valueListElement(cell, index), "int64");
    });
}

// On the result side an int64 element reads as the nearest double.
int qob_driver_result_get_list_double(qob_driver_result *result, uint32_t column, uint32_t index, double *out_value,
                                      qob_driver_error **out_error) noexcept {
    return readCell(result, column, out_value, out_error, [&](ResultCore &, const qob_driver_value &cell) {
        if (holds(cell, kFloatList)) {
            // The index must be checked before the subscript below, which does no check of its
            // own.
            checkListIndex(payload<kFloatList>(cell).size(), index);
            // Widening is exact, but it shows the float's own rounding: an element stored from
            // 0.1f reads as about 0.100000001490116, not 0.1.
            return static_cast<double>(payload<kFloatList>(cell)[index]);
        }
        const qob_driver_value &element = valueListElement(cell, index);
        // Large integers lose precision: 9007199254740993, which is 2^53 + 1, reads as
        // 9007199254740992. The int64 list getter returns such values exactly.
        if (holds(element, kInt64))
            return static_cast<double>(payload<kInt64>(element));
        return requireScalar<kDouble>(element, "double");
    });
}

int qob_driver_result_get_list_string(qob_driver_result *result, uint32_t column, uint32_t index,
                                      const char **out_value, qob_driver_error **out_error) noexcept {
    return readCell(result, column, out_value, out_error, [&](ResultCore &core, const qob_driver_value &cell) {
        // Text can arrive in two shapes, a plain string list or a value list with string elements.
        // The first is indexed directly; the second must also pass the string check on the chosen
        // element.
        if (holds(cell, kStringList)) {
            checkListIndex(payload<kStringList>(cell).size(), index);
            return storeString(core, payload<kStringList>(cell)[index]);
        }
        return storeString(core, requireScalar<kString>(valueListElement(cell, index), "string"));
    });
}

} // extern "C"
