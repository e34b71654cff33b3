#include "query/StackRoom.hpp"

#include <cstddef>

#include "query/QueryExceptions.hpp"
#include "query/QueryLimits.hpp"
#include "storage/platform/ThreadStack.hpp"

namespace graph::query {

namespace {

// Room kept for what runs between two checks (storage access below an
// operator, the parser's prediction, throwing the error itself). Sanitizer
// builds use several times the stack per frame.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kReserveBytes = std::size_t{128} << 10;
#else
constexpr std::size_t kReserveBytes = std::size_t{64} << 10;
#endif

} // namespace

void requireStackRoom() {
    if (storage::platform::ThreadStack::bytesLeft() < kReserveBytes)
        throw QueryNestingException::stackShort(kMaxNestingDepth);
}

} // namespace graph::query
