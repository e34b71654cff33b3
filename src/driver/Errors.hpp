#pragma once

#include "qob_driver.h"

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>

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
// What the exception being handled means to a host: its status and the
// message's text (valid while the handler runs).
struct ExceptionStatus {
    int code;
    const char *text;
};

// Inside a catch handler, the one mapping of every C API entry point: an
// ApiError keeps its own code, bad_alloc is 600 "out of memory", another
// standard exception gets codeOf(its text) (failureCode when codeOf is null),
// anything else is 900 "unknown error".
ExceptionStatus currentExceptionStatus(int failureCode, int (*codeOf)(std::string_view text) = nullptr) noexcept;

// Inside a catch handler: currentExceptionStatus with 900 for a standard
// exception, stored through out_error.
int currentExceptionToError(qob_driver_error **out_error) noexcept;

// Runs body (which returns a status code) and maps what it throws as
// currentExceptionStatus does. The handlers are typed here instead of calling
// it: its rethrow unwinds a second time, which more than doubles the cost of a
// refused getter, and hosts read cells of unknown kind by trying getters.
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
