// Value builders: host-owned values of any shape, nested lists and maps included.
#include "driver/DriverValue.hpp"
#include "driver/Errors.hpp"

namespace qob {
namespace {

// The factory behind the create functions. Each passes a callback that produces the value, and the
// callback runs only after the out pointer has been accepted, so a null out_value is reported
// ahead of a null string argument.
template <typename Make>
int createValue(qob_driver_value **out_value, qob_driver_error **out_error, Make &&make) noexcept {
    clearError(out_error);
    // Tested before the store below it, which would otherwise write through null. From that store
    // on the caller holds null unless creation succeeds, so a failed create never leaves an old
    // pointer that looks like a new value.
    if (!out_value)
        return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT, "out_value must not be null");
    *out_value = nullptr;
    // Both make and the allocation can throw, and this function is noexcept, so an exception that
    // got out would end the process. They run inside guardedCall for that reason.
    return guardedCall(out_error, QOB_DRIVER_INTERNAL_ERROR, [&] {
        *out_value = new qob_driver_value(make());
        return QOB_DRIVER_OK;
    });
}

// A float list or string list is a list to the host but cannot grow here.
ValueList &valueListOf(qob_driver_value *list) {
    if (!list)
        invalidArgument("list must not be null");
    // get_if yields null when the value holds another kind. The second half of the test covers a
    // list slot whose pointer is empty, which the dereference at the end could not take.
    auto *holder = std::get_if<kValueList>(&list->data);
    if (!holder || !*holder)
        throw ApiError(QOB_DRIVER_TYPE_MISMATCH, "value is not a list");
    // Refers to the stored list itself, not a copy, so what appendValue pushes lands in the host's
    // value.
    return **holder;
}

// The map counterpart of valueListOf: it gives setEntry the stored map to change in place, and
// throws for a null pointer, another kind of value or an empty map pointer.
ValueMap &valueMapOf(qob_driver_value *map) {
    if (!map)
        invalidArgument("map must not be null");
    auto *holder = std::get_if<kValueMap>(&map->data);
    if (!holder || !*holder)
        throw ApiError(QOB_DRIVER_TYPE_MISMATCH, "value is not a map");
    return **holder;
}

// The element is made before the list is looked at, so a value appended to
// itself is cloned as it was.
template <typename Make>
int appendValue(qob_driver_value *list, qob_driver_error **out_error, Make &&make) noexcept {
    clearError(out_error);
    return guardedCall(out_error, QOB_DRIVER_INTERNAL_ERROR, [&] {
        // With this order a list holding 1 that is appended to itself becomes [1, [1]]. It also
        // means a bad element is reported before a bad list, and that the list is untouched when
        // make throws.
        qob_driver_value element = make();
        valueListOf(list).elements.push_back(std::move(element));
        return QOB_DRIVER_OK;
    });
}

template <typename Make>
int setEntry(qob_driver_value *map, const char *key, qob_driver_error **out_error, Make &&make) noexcept {
    clearError(out_error);
    // Tested outside the guarded part because std::string cannot be built from a null pointer. A
    // null key is therefore reported before any problem with the value or the map.
    if (!key)
        return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT, "key must not be null");
    return guardedCall(out_error, QOB_DRIVER_INTERNAL_ERROR, [&] {
        // Made before the map is looked up, as in appendValue, so a map set into itself is copied
        // without the new entry.
        qob_driver_value entry = make();
        // The key is copied up to its first zero byte, so the caller's buffer need not outlive the
        // call.
        valueMapOf(map).set(std::string(key), std::move(entry));
        return QOB_DRIVER_OK;
    });
}

// Must run inside the guarded callbacks, since it reports null by throwing. Without it a null
// pointer would reach the std::string constructor, which is undefined behaviour.
const char *requireValue(const char *value) {
    if (!value)
        invalidArgument("value must not be null");
    return value;
}

const qob_driver_value &requireValue(const qob_driver_value *value) {
    if (!value)
        invalidArgument("value must not be null");
    return *value;
}

// A value put into a list or map gains a level; the copy and every later
// walk recurse over the levels, so the bound is held here.
qob_driver_value nestedCopy(const qob_driver_value *value) {
    // The check comes before the clone because cloning is itself recursive. requireValue also
    // rules out null here, which the dereference on the next line relies on.
    checkIncoming(requireValue(value), 1, "value", false);
    return cloneValue(*value);
}

} // namespace
} // namespace qob

using namespace qob;

extern "C" {

int qob_driver_value_null_create(qob_driver_value **out_value, qob_driver_error **out_error) noexcept {
    return createValue(out_value, out_error, [] { return qob_driver_value{}; });
}

int qob_driver_value_bool_create(bool value, qob_driver_value **out_value, qob_driver_error **out_error) noexcept {
    return createValue(out_value, out_error, [&] { return makeValue(value); });
}

int qob_driver_value_int64_create(int64_t value, qob_driver_value **out_value, qob_driver_error **out_error) noexcept {
    return createValue(out_value, out_error, [&] { return makeValue(std::int64_t{value}); });
}

int qob_driver_value_double_create(double value, qob_driver_value **out_value, qob_driver_error **out_error) noexcept {
    return createValue(out_value, out_error, [&] { return makeValue(value); });
}

// The text ends at its first zero byte and is copied into the value, so the caller keeps its
// buffer.
int qob_driver_value_string_create(const char *value, qob_driver_value **out_value,
                                   qob_driver_error **out_error) noexcept {
    return createValue(out_value, out_error, [&] { return makeValue(std::string(requireValue(value))); });
}

// Each call allocates its own empty ValueList. The pointer in the value is thus set from the
// start, as valueListOf demands before anything can be appended.
int qob_driver_value_list_create(qob_driver_value **out_value, qob_driver_error **out_error) noexcept {
    return createValue(out_value, out_error, [] { return makeValue(std::make_shared<ValueList>()); });
}

int qob_driver_value_map_create(qob_driver_value **out_value, qob_driver_error **out_error) noexcept {
    return createValue(out_value, out_error, [] { return makeValue(std::make_shared<ValueMap>()); });
}

int qob_driver_value_list_append_null(qob_driver_value *list, qob_driver_error **out_error) noexcept {
    return appendValue(list, out_error, [] { return qob_driver_value{}; });
}

int qob_driver_value_list_append_bool(qob_driver_value *list, bool value, qob_driver_error **out_error) noexcept {
    return appendValue(list, out_error, [&] { return makeValue(value); });
}

int qob_driver_value_list_append_int64(qob_driver_value *list, int64_t value, qob_driver_error **out_error) noexcept {
    return appendValue(list, out_error, [&] { return makeValue(std::int64_t{value}); });
}

int qob_driver_value_list_append_double(qob_driver_value *list, double value, qob_driver_error **out_error) noexcept {
    return appendValue(list, out_error, [&] { return makeValue(value); });
}

int qob_driver_value_list_append_string(qob_driver_value *list, const char *value,
                                        qob_driver_error **out_error) noexcept {
    return appendValue(list, out_error, [&] { return makeValue(std::string(requireValue(value))); });
}

// Stores a copy: the host still owns value and has to free it itself, and later changes to it
// through these functions do not go through this list.
int qob_driver_value_list_append_value(qob_driver_value *list, const qob_driver_value *value,
                                       qob_driver_error **out_error) noexcept {
    return appendValue(list, out_error, [&] { return nestedCopy(value); });
}

int qob_driver_value_map_set_null(qob_driver_value *map, const char *key, qob_driver_error **out_error) noexcept {
    return setEntry(map, key, out_error, [] { return qob_driver_value{}; });
}

int qob_driver_value_map_set_bool(qob_driver_value *map, const char *key, bool value,
                                  qob_driver_error **out_error) noexcept {
    return setEntry(map, key, out_error, [&] { return makeValue(value); });
}

int qob_driver_value_map_set_int64(qob_driver_value *map, const char *key, int64_t value,
                                   qob_driver_error **out_error) noexcept {
    return setEntry(map, key, out_error, [&] { return makeValue(std::int64_t{value}); });
}

int qob_driver_value_map_set_double(qob_driver_value *map, const char *key, double value,
                                    qob_driver_error **out_error) noexcept {
    return setEntry(map, key, out_error, [&] { return makeValue(value); });
}

// When key and value are both null, the key is the one reported, because setEntry tests it before
// the callback runs.
int qob_driver_value_map_set_string(qob_driver_value *map, const char *key, const char *value,
                                    qob_driver_error **out_error) noexcept {
    return setEntry(map, key, out_error, [&] { return makeValue(std::string(requireValue(value))); });
}

// Like the list variant, this takes a bounded copy and leaves value with the host.
int qob_driver_value_map_set_value(qob_driver_value *map, const char *key, const qob_driver_value *value,
                                   qob_driver_error **out_error) noexcept {
    return setEntry(map, key, out_error, [&] { return nestedCopy(value); });
}

// Pairs with the new in createValue, so it may be given only pointers from the create functions,
// and each of them once. A null pointer is accepted, as delete ignores it.
void qob_driver_value_free(qob_driver_value *value, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    delete value;
}

} // extern "C"
