// Parameter sets: the named values a statement reads as $name.
#include "driver/DriverValue.hpp"
#include "driver/Errors.hpp"
#include "values/Utf8.hpp"

namespace qob {
namespace {

// What a parameter brings in is checked here, once, so the engine never
// holds text that is not UTF-8 (NUL cannot arrive through C strings) nor a
// value nested past the bound its recursive walks are sized for.
std::string checkedName(const char *key) {
    // The key is non-null here because both callers test it first. isValidUtf8 must pass before
    // the name is copied, so a bad key never reaches the map.
    if (!graph::isValidUtf8(key))
        invalidArgument("parameter name is not valid UTF-8");
    return key;
}

// The walk starts at depth 0, the value itself, and the quoted name becomes the subject of the
// error text, for example parameter 'ids'.
void checkParam(const std::string &name, const qob_driver_value &value) {
    checkIncoming(value, 0, "parameter '" + name + "'");
}

// The set calls report a non-allocation failure while storing as an argument
// error, unlike the other calls.
template <typename Make>
int setParam(qob_driver_params *params, const char *key, qob_driver_error **out_error, Make &&make) noexcept {
    clearError(out_error);
    return guardedCall(out_error, QOB_DRIVER_INVALID_ARGUMENT, [&] {
        // The checks run in a fixed order: set, key, name, then the value that make builds. With
        // both key and value null, the key is the one reported. invalidArgument does not return,
        // so the lines below may dereference freely.
        if (!params)
            invalidArgument("params must not be null");
        if (!key)
            invalidArgument("key must not be null");
        std::string name = checkedName(key);
        qob_driver_value value = make();
        checkParam(name, value);
        // Storing comes last, so a refused call leaves an earlier value of the same name in place.
        // A second set of one name replaces the first.
        params->values.insert_or_assign(std::move(name), std::move(value));
        return QOB_DRIVER_OK;
    });
}

} // namespace
} // namespace qob

using namespace qob;

extern "C" {

int qob_driver_params_create(qob_driver_params **out_params, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    if (!out_params)
        return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT, "out_params must not be null");
    *out_params = nullptr;
    // The output was nulled above, so a failed allocation leaves the caller with a null pointer
    // and an error code.
    return guardedCall(out_error, QOB_DRIVER_INTERNAL_ERROR, [&] {
        *out_params = new qob_driver_params();
        return QOB_DRIVER_OK;
    });
}

// Deleting a null pointer does nothing, so a null set is accepted.
void qob_driver_params_free(qob_driver_params *params) noexcept { delete params; }

int qob_driver_params_set_null(qob_driver_params *params, const char *key, qob_driver_error **out_error) noexcept {
    return setParam(params, key, out_error, [] { return qob_driver_value{}; });
}

int qob_driver_params_set_bool(qob_driver_params *params, const char *key, bool value,
                               qob_driver_error **out_error) noexcept {
    return setParam(params, key, out_error, [&] { return makeValue(value); });
}

int qob_driver_params_set_int64(qob_driver_params *params, const char *key, int64_t value,
                                qob_driver_error **out_error) noexcept {
    return setParam(params, key, out_error, [&] { return makeValue(std::int64_t{value}); });
}

int qob_driver_params_set_double(qob_driver_params *params, const char *key, double value,
                                 qob_driver_error **out_error) noexcept {
    return setParam(params, key, out_error, [&] { return makeValue(value); });
}

int qob_driver_params_set_string(qob_driver_params *params, const char *key, const char *value,
                                 qob_driver_error **out_error) noexcept {
    return setParam(params, key, out_error, [&] {
        if (!value)
            invalidArgument("value must not be null");
        // The text is copied up to its first NUL, so the caller may reuse its buffer once the call
        // returns.
        return makeValue(std::string(value));
    });
}

int qob_driver_params_set_float_list(qob_driver_params *params, const char *key, const float *values, uint32_t count,
                                     qob_driver_error **out_error) noexcept {
    return setParam(params, key, out_error, [&] {
        // A null array is accepted only with count 0, which stores an empty list and not a null
        // value; null with count 3 is refused.
        if (!values && count != 0)
            invalidArgument("values must not be null when count is non-zero");
        return makeValue(count == 0 ? std::vector<float>() : std::vector<float>(values, values + count));
    });
}

int qob_driver_params_set_string_list(qob_driver_params *params, const char *key, const char *const *values,
                                      uint32_t count, qob_driver_error **out_error) noexcept {
    return setParam(params, key, out_error, [&] {
        if (!values && count != 0)
            invalidArgument("values must not be null when count is non-zero");
        std::vector<std::string> texts;
        texts.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            // One null element refuses the whole list: the texts gathered so far are dropped and
            // the parameter set stays unchanged.
            if (!values[i])
                invalidArgument("string list values must not be null");
            texts.emplace_back(values[i]);
        }
        return makeValue(std::move(texts));
    });
}

int qob_driver_params_set_value(qob_driver_params *params, const char *key, const qob_driver_value *value,
                                qob_driver_error **out_error) noexcept {
    clearError(out_error);
    // This call does not go through setParam because its fallback code differs: an unexpected
    // failure here is reported as an internal error, while the argument checks below keep their
    // own texts.
    return guardedCall(out_error, QOB_DRIVER_INTERNAL_ERROR, [&] {
        if (!params)
            invalidArgument("params must not be null");
        if (!key)
            invalidArgument("key must not be null");
        if (!value)
            invalidArgument("value must not be null");
        std::string name = checkedName(key);
        // The check runs on the caller's value, so a refused one is never cloned.
        checkParam(name, *value);
        // The set keeps its own clone and the caller still owns value. std::move only casts the
        // name; it is consumed inside insert_or_assign, after cloneValue has succeeded.
        params->values.insert_or_assign(std::move(name), cloneValue(*value));
        return QOB_DRIVER_OK;
    });
}

} // extern "C"
