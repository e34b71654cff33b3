/*
 * Checks the version calls and the life of an error object: how it is read when null, the fixed
 * objects kept per code, the owned ones made by makeError and makeErrorFromString, and how a
 * thrown exception becomes a code and a message. The exception tests go through outcomeOf, so they
 * also check that an error left in the slot earlier is cleared.
 */
#include "DriverTestSupport.hpp"

#include "driver/Errors.hpp"

#include <cstring>
#include <stdexcept>

namespace qob::testing {
namespace {

// The values are pinned exactly, so a version change has to be made here as well.
TEST(DriverVersionTest, ReportsAbiAndRuntimeVersions) {
    EXPECT_EQ(qob_driver_abi_version_major(), 1);
    EXPECT_EQ(qob_driver_abi_version_minor(), 0);
    EXPECT_EQ(qob_driver_abi_version_patch(), 0);
    EXPECT_STREQ(qob_driver_runtime_version(), "0.1.27");
}

TEST(DriverErrorTest, NullErrorReadsAsSuccessAndFreesAsNothing) {
    EXPECT_EQ(qob_driver_error_code(nullptr), 0);
    // outcomeOf builds a std::string from this message even when a call stored no error, so the
    // pointer must not be null.
    ASSERT_NE(qob_driver_error_message(nullptr), nullptr);
    EXPECT_STREQ(qob_driver_error_message(nullptr), "");
    qob_driver_error_free(nullptr);
}

// Codes 0, 1 and 2 all read as 0 with no text, while a code outside the table's known ones, such
// as 777 or -1, falls back to 900.
TEST(DriverErrorTest, FallbackObjectsCarryTheFixedTextOfTheirCode) {
    struct Case {
        int requested;
        int code;
        const char *text;
    };
    const Case cases[] = {
        {0, 0, ""},
        {1, 0, ""},
        {2, 0, ""},
        {100, 100, "invalid argument"},
        {101, 101, "not found"},
        {102, 102, "open failed"},
        {200, 200, "parse error"},
        {201, 201, "execution error"},
        {300, 300, "transaction error"},
        {301, 301, "read-only violation"},
        {400, 400, "type mismatch"},
        {401, 401, "out of range"},
        {500, 500, "I/O error"},
        {600, 600, "out of memory"},
        {900, 900, "internal error"},
        {777, 900, "internal error"},
        {-1, 900, "internal error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.requested);
        qob_driver_error *error = staticErrorForCode(c.requested);
        // Asking twice gives the same object, so it is shared and no caller owns it.
        EXPECT_EQ(error, staticErrorForCode(c.requested));
        EXPECT_TRUE(error->is_static);
        // The stored message is empty although the getter returns a text: the text follows from
        // the code.
        EXPECT_TRUE(error->message.empty());
        EXPECT_EQ(qob_driver_error_code(error), c.code);
        EXPECT_STREQ(qob_driver_error_message(error), c.text);
        qob_driver_error_free(error); // a no-op: the object stays readable
        EXPECT_STREQ(qob_driver_error_message(error), c.text);
    }
}

TEST(DriverErrorTest, MakeErrorStoresAnOwnedObjectOrOnlyReturnsTheCode) {
    // Without a slot there is nowhere to store an object, but the code still comes back for the
    // caller to return.
    EXPECT_EQ(makeError(nullptr, 201, "boom"), 201);
    EXPECT_EQ(makeErrorFromString(nullptr, 300, std::string(100, 'x')), 300);

    qob_driver_error *error = nullptr;
    // A null text is accepted and reads back as an empty message.
    EXPECT_EQ(makeError(&error, 401, nullptr), 401);
    ASSERT_NE(error, nullptr);
    EXPECT_FALSE(error->is_static);
    EXPECT_EQ(qob_driver_error_code(error), 401);
    EXPECT_STREQ(qob_driver_error_message(error), "");
    qob_driver_error_free(error);

    // The slot still holds the address freed just above, so the call has to overwrite it without
    // touching the old object.
    EXPECT_EQ(makeErrorFromString(&error, 301, "moved text"), 301);
    EXPECT_STREQ(qob_driver_error_message(error), "moved text");
    qob_driver_error_free(error);
}

// The failure code given to guardedCall applies to ordinary standard exceptions alone:
// runtime_error becomes 201, while ApiError keeps its own 401, bad_alloc gives 600 and a thrown
// int gives 900. bad_alloc is a standard exception too, so it has to be told apart before the
// general case.
TEST(DriverErrorTest, ExceptionsMapToCodesAndMessages) {
    struct Case {
        const char *name;
        void (*raise)();
        int failureCode;
        Outcome expected;
    };
    const Case cases[] = {
        {"api error keeps its code", [] { throw ApiError(401, "list index is out of range"); }, 201,
         failed(401, "list index is out of range")},
        {"bad_alloc", [] { throw std::bad_alloc(); }, 201, failed(600, "out of memory")},
        {"standard exception", [] { throw std::runtime_error("disk on fire"); }, 201, failed(201, "disk on fire")},
        {"anything else", [] { throw 42; }, 201, failed(900, "unknown error")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcomeOf([&](qob_driver_error **out) {
                      // outcomeOf passes a slot that is already filled. It must be emptied here
                      // but not freed, since outcomeOf frees that older error itself.
                      clearError(out);
                      return guardedCall(out, c.failureCode, [&]() -> int {
                          c.raise();
                          return 0;
                      });
                  }),
                  c.expected);
    }
    // The catch-all conversion reports standard exceptions as internal errors.
    const Case internal[] = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, 0, failed(600, "out of memory")},
        {"standard exception", [] { throw std::logic_error("bug"); }, 0, failed(900, "bug")},
        {"anything else", [] { throw 42; }, 0, failed(900, "unknown error")},
    };
    for (const Case &c : internal) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcomeOf([&](qob_driver_error **out) {
                      clearError(out);
                      try {
                          c.raise();
                      } catch (...) {
                          // Takes no exception argument, so it has to be called inside the
                          // handler, while the exception is still current.
                          return currentExceptionToError(out);
                      }
                      // Reached only if raise did not throw; the status 0 then fails the
                      // comparison.
                      return 0;
                  }),
                  c.expected);
    }
}

} // namespace
} // namespace qob::testing
