#pragma once

#include "qob_driver.h"

#include <cstdint>
#include <exception>
#include <new>
#include <string>

// An error object handed to the host. Allocated ones carry their message and
// are freed by the host; fallback ones (one per code, made on first use and
// never freed) carry only the code's fixed text and are what the host gets
// when even the allocation of an error fails.
struct qob_driver_error {
    std::int32_t code = 0;
    std::string message;
    const char *fixed_text = nullptr;
    bool is_static = false;
};

namespace qob {

// A failure with its own status code, thrown inside an export's body and
// turned into an error object by guardedCall.
class ApiError : public std::exception {
public:
    ApiError(int code, std::string message) : code_(code), message_(std::move(message)) {}
    int code() const noexcept { return code_; }
    const char *what() const noexcept override { return message_.c_str(); }

private:
    int code_;
    std::string message_;
};

[[noreturn]] inline void invalidArgument(const char *message) { throw ApiError(QOB_DRIVER_INVALID_ARGUMENT, message); }
[[noreturn]] inline void outOfRange(const char *message) { throw ApiError(QOB_DRIVER_OUT_OF_RANGE, message); }

void clearError(qob_driver_error **out_error) noexcept;
// Stores a new error object through out_error (when given) and returns code.
int makeError(qob_driver_error **out_error, int code, const char *message) noexcept;
int makeErrorFromString(qob_driver_error **out_error, int code, std::string &&text) noexcept;
qob_driver_error *staticErrorForCode(int code) noexcept;
// Inside a catch handler: 600 for bad_alloc, else 900 with the text.
int currentExceptionToError(qob_driver_error **out_error) noexcept;

// Runs body (which returns a status code) and maps what it throws: ApiError
// to its own code, bad_alloc to 600, another standard exception to
// failureCode with its text, anything else to 900 "unknown error".
template <typename Body>
int guardedCall(qob_driver_error **out_error, int failureCode, Body &&body) noexcept {
    try {
        return body();
    } catch (const ApiError &error) {
        return makeError(out_error, error.code(), error.what());
    } catch (const std::bad_alloc &) {
        return makeError(out_error, QOB_DRIVER_OUT_OF_MEMORY, "out of memory");
    } catch (const std::exception &error) {
        return makeError(out_error, failureCode, error.what());
    } catch (...) {
        return makeError(out_error, QOB_DRIVER_INTERNAL_ERROR, "unknown error");
    }
}

} // namespace qob
