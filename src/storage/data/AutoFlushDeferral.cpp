/*
 * Defines the per-thread nesting count, zero while no deferral is alive.
 */
#include "storage/data/AutoFlushDeferral.hpp"

namespace graph::storage {

thread_local int AutoFlushDeferral::depth_ = 0;

} // namespace graph::storage
