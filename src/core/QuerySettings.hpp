#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace graph::storage {
struct CommittedSnapshot;
}

namespace graph::config {

// The settings every statement reads, taken from "sys.config" in one read.
struct QuerySettings {
    std::int64_t timeoutMs = 30000;
    std::int64_t maxMemoryMb = 0;
    std::int64_t maxVarLengthDepth = 50;
    // Empty: LOAD CSV is off.
    std::string loadCsvFolder;
    bool slowLogEnabled = false;
    std::int64_t slowLogThresholdMs = 1000;
};

// The last QuerySettings read, kept for the statements after it while nothing
// can have changed them: a stored setting written in this process (the
// owner calls invalidate), a change of the file's records (rollbacks, saves,
// another process's commits: each advances the page pool's generation), or
// a statement reading through another committed snapshot than the one it was
// read in. Owned by SystemConfigManager; one mutex guards the entry, never
// held while reading the settings.
class QuerySettingsCache {
public:
    using Snapshot = std::shared_ptr<const storage::CommittedSnapshot>;

    // The kept settings when they were read at this generation, with this
    // snapshot (null outside read-only transactions) and no invalidate since;
    // else read() and keep what it returns.
    template <typename Read>
    QuerySettings get(std::uint64_t generation, const Snapshot &snapshot, Read &&read) {
        std::uint64_t version;
        {
            const std::lock_guard lock(mutex_);
            if (valid_ && generation_ == generation && sameSnapshot(snapshot))
                return settings_;
            version = version_;
        }
        QuerySettings settings = read();
        const std::lock_guard lock(mutex_);
        // A write that landed during the read may not be in it.
        if (version == version_) {
            settings_ = settings;
            generation_ = generation;
            snapshot_ = snapshot;
            hadSnapshot_ = snapshot != nullptr;
            valid_ = true;
        }
        return settings;
    }

    void invalidate() {
        const std::lock_guard lock(mutex_);
        ++version_;
        valid_ = false;
    }

private:
    // Requires mutex_.
    bool sameSnapshot(const Snapshot &snapshot) const {
        return hadSnapshot_ ? snapshot != nullptr && snapshot_.lock() == snapshot : snapshot == nullptr;
    }

    std::mutex mutex_;
    QuerySettings settings_;
    bool valid_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t version_ = 0;
    std::weak_ptr<const storage::CommittedSnapshot> snapshot_;
    bool hadSnapshot_ = false;
};

} // namespace graph::config
