#pragma once

#include "storage/FileStorage.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace graph::testing {

// A bare FileStorage on `path` with the page cache TestDatabase uses, already
// opened, for tests of the storage itself (open modes, damaged files). The
// caller owns it and closes it; fixtures that reopen use TestDatabase.
std::unique_ptr<storage::FileStorage> openStorage(const std::string &path,
                                                  std::int32_t mode = storage::FileStorage::OpenOrCreate);

} // namespace graph::testing
