#pragma once

#include "storage/FileStorage.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace graph::testing {

// A FileStorage on `path` with the page cache the tests use (10000 pages),
// already opened. The caller owns it and closes it; closing and calling this
// again with FileStorage::Open is how fixtures reopen a database.
std::unique_ptr<storage::FileStorage> openStorage(const std::string &path,
                                                  std::int32_t mode = storage::FileStorage::OpenOrCreate);

} // namespace graph::testing
