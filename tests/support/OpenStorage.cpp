/*
 * Builds a FileStorage with the default page count of TestDatabase::Options, opens it and hands
 * over ownership.
 */
#include "support/OpenStorage.hpp"

#include "support/TestDatabase.hpp"

namespace graph::testing {

std::unique_ptr<storage::FileStorage> openStorage(const std::string &path, std::int32_t mode) {
    auto storage = std::make_unique<storage::FileStorage>(path, TestDatabase::Options{}.pages, mode);
    storage->open();
    return storage;
}

} // namespace graph::testing
