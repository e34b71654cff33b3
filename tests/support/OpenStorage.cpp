#include "support/OpenStorage.hpp"

namespace graph::testing {

std::unique_ptr<storage::FileStorage> openStorage(const std::string &path, std::int32_t mode) {
    auto storage = std::make_unique<storage::FileStorage>(path, 10000, mode);
    storage->open();
    return storage;
}

} // namespace graph::testing
