// Error objects, their fallbacks, and the version calls.
#include "driver/Errors.hpp"

#include <array>
#include <mutex>

namespace qob {
namespace {

struct FixedText {
    int code;
    const char *text;
};

// The 900 entry must stay last, because fixedIndex falls back to the last position for a code it
// does not find. The array's size also sets the number of slots and once flags in
// staticErrorForCode.
constexpr std::array<FixedText, 13> kFixedTexts{{{0, ""},
                                                 {100, "invalid argument"},
                                                 {101, "not found"},
                                                 {102, "open failed"},
                                                 {200, "parse error"},
                                                 {201, "execution error"},
                                                 {300, "transaction error"},
                                                 {301, "read-only violation"},
                                                 {400, "type mismatch"},
                                                 {401, "out of range"},
                                                 {500, "I/O error"},
                                                 {600, "out of memory"},
                                                 {900, "internal error"}}};

// Maps a code to its place in kFixedTexts: 401 gives 9, an unlisted 999 gives 12, the internal
// error. Codes 1 and 2 share the entry of 0, with its empty text.
std::size_t fixedIndex(int code) {
    if (code == 1 || code == 2)
        code = 0;
    for (std::size_t i = 0; i < kFixedTexts.size(); ++i)
        if (kFixedTexts[i].code == code)
            return i;
    return kFixedTexts.size() - 1;
}

} // namespace

qob_driver_error *staticErrorForCode(int code) noexcept {
    // Built in place on first use and never destroyed, so a host may hold one
    // until the library unloads.
    alignas(qob_driver_error) static unsigned char storage[kFixedTexts.size()][sizeof(qob_driver_error)];
    static std::once_flag once[kFixedTexts.size()];
    const std::size_t index = fixedIndex(code);
    auto *error = reinterpret_cast<qob_driver_error *>(storage[index]);
    // Each slot has its own flag, so threads asking for the same code first wait for one
    // construction. An empty string and a pointer to a literal need no heap memory, which lets
    // this work after an allocation has failed.
    std::call_once(once[index], [&] {
        new (error) qob_driver_error{kFixedTexts[index].code, std::string(), kFixedTexts[index].text, true};
    });
    return error;
}

void clearError(qob_driver_error **out_error) noexcept {
    if (out_error)
        *out_error = nullptr;
}

// The returned status is the given code whether or not the object could be allocated. A null
// message becomes an empty one.
int makeError(qob_driver_error **out_error, int code, const char *message) noexcept {
    if (!out_error)
        return code;
    try {
        *out_error = new qob_driver_error{code, message ? std::string(message) : std::string(), nullptr, false};
    } catch (...) {
        *out_error = staticErrorForCode(code);
    }
    return code;
}

int makeErrorFromString(qob_driver_error **out_error, int code, std::string &&text) noexcept {
    if (!out_error) {
        // Takes the text over even when nobody wants the error, so its buffer is freed here and
        // the caller's string is left moved-from on this path too.
        std::string released(std::move(text));
        return code;
    }
    try {
        *out_error = new qob_driver_error{code, std::move(text), nullptr, false};
    } catch (...) {
        *out_error = staticErrorForCode(code);
    }
    return code;
}

ExceptionStatus currentExceptionStatus(int failureCode, int (*codeOf)(std::string_view text)) noexcept {
    try {
        // Rethrows the exception being handled to sort it by type; with none in flight this would
        // end the process. ApiError and bad_alloc must be caught before std::exception, their
        // base, or they would lose their own codes.
        throw;
    } catch (const ApiError &error) {
        return {error.code(), error.what()};
    } catch (const std::bad_alloc &) {
        // Whatever layer it passed through, an allocation that failed is the
        // host's out-of-memory status, never a statement's error.
        return {QOB_DRIVER_OUT_OF_MEMORY, "out of memory"};
    } catch (const std::exception &error) {
        // codeOf must not throw: an exception leaving this noexcept function terminates the
        // process.
        return {codeOf != nullptr ? codeOf(error.what()) : failureCode, error.what()};
    } catch (...) {
        return {QOB_DRIVER_INTERNAL_ERROR, "unknown error"};
    }
}

int currentExceptionToError(qob_driver_error **out_error) noexcept {
    const ExceptionStatus status = currentExceptionStatus(QOB_DRIVER_INTERNAL_ERROR);
    // makeError copies the text while the caller's handler still keeps the exception alive.
    return makeError(out_error, status.code, status.text);
}

} // namespace qob

extern "C" {

int qob_driver_error_code(const qob_driver_error *error) noexcept { return error ? error->code : 0; }

// The pointer belongs to the error and is valid until it is freed. Fallback errors have an empty
// message, so fixed_text is looked at first.
const char *qob_driver_error_message(const qob_driver_error *error) noexcept {
    if (!error)
        return "";
    return error->fixed_text ? error->fixed_text : error->message.c_str();
}

// Fallback errors are shared by all callers given that code and were not allocated with new, so
// they are left alone. Null is accepted.
void qob_driver_error_free(qob_driver_error *error) noexcept {
    if (error && !error->is_static)
        delete error;
}

int qob_driver_abi_version_major(void) noexcept { return 1; }
int qob_driver_abi_version_minor(void) noexcept { return 0; }
int qob_driver_abi_version_patch(void) noexcept { return 0; }
const char *qob_driver_runtime_version(void) noexcept { return "0.1.27"; }

} // extern "C"
