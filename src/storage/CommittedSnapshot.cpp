/*
 * Defines two thread-local variables, so each thread has its own pair.
 */
#include "storage/CommittedSnapshot.hpp"

namespace graph::storage {

thread_local bool tlsReadOnlyTransaction = false;
thread_local std::shared_ptr<const CommittedSnapshot> tlsReadSnapshot;

} // namespace graph::storage
