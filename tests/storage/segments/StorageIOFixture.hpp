#pragma once

#include "storage/platform/NativeFile.hpp"
#include "storage/segments/StorageIO.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

namespace graph::storage::testing {

// A StorageIO over a file holding a 128-byte header of 'h'. The parameter says
// whether reads go through the native read handle (true) or the stream; writes
// always go through the native write handle.
class StorageIOFixture : public ::testing::TestWithParam<bool> {
protected:
    static constexpr std::uint64_t kHeader = 128;

    void SetUp() override {
        path_ = dir_.file("io.db");
        std::ofstream(path_, std::ios::binary) << std::string(kHeader, 'h');
        stream_ = std::make_shared<platform::FileReadStream>(path_);
        write_ = platform::NativeFile::openReadWrite(path_);
        if (GetParam())
            read_ = platform::NativeFile::openReadOnly(path_);
        io_ = std::make_unique<StorageIO>(stream_, write_, read_);
    }
    void TearDown() override {
        io_.reset();
        platform::NativeFile::close(write_);
        platform::NativeFile::close(read_);
    }

    graph::testing::TempDir dir_;
    std::string path_;
    std::shared_ptr<platform::FileReadStream> stream_;
    platform::NativeHandle write_ = platform::kInvalidHandle;
    platform::NativeHandle read_ = platform::kInvalidHandle;
    std::unique_ptr<StorageIO> io_;
};

} // namespace graph::storage::testing
