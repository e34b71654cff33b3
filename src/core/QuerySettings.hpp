#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace graph::storage {
struct CommittedSnapshot;
}

namespace graph::config {

// The settings the engine reads, taken from "sys.config" in one read: those
// every statement needs, and those applied at open and on a change.
struct QuerySettings {
    std::int64_t timeoutMs = 30000;
    std::int64_t maxMemoryMb = 0;
    std::int64_t maxVarLengthDepth = 50;
    // Empty: LOAD CSV is off.
    std::string loadCsvFolder;
    bool slowLogEnabled = false;
    std::int64_t slowLogThresholdMs = 1000;
    std::string logLevel = "INFO";
    bool compactionEnabled = false;
    std::int64_t threadPoolSize = 1;
};

// The last QuerySettings read, kept for the statements after it while nothing
// can have changed them: the owner passes the settings record's change stamp
// (it moves when the record is written, removed or the write committed, and
// when state writes are undone) and calls invalidate when it sees a write. A
// statement in a read-only transaction reads through its snapshot: what was
// read through one snapshot holds for it and for later ones while the stamp
// stays. So a statement does not pay for reading the record, whose size grows
// with every key stored in it. Owned by SystemConfigManager; one mutex guards
// the entries, never held while reading the settings.
class QuerySettingsCache {
public:
    using Snapshot = std::shared_ptr<const storage::CommittedSnapshot>;

    // The kept settings when they were read at this change stamp, live
    // (snapshot null) or through this snapshot or an earlier one, and no
    // invalidate since; else read() and keep what it returns. committedVersion
    // is the snapshot version of the record's last committed change: what a
    // snapshot older than it reads is not kept.
    template <typename Read>
    QuerySettings get(std::uint64_t stamp, const Snapshot &snapshot, std::uint64_t committedVersion, Read &&read) {
        const std::uint64_t snapshotVersion = snapshot ? versionOf(*snapshot) : 0;
        Entry &entry = snapshot ? throughSnapshot_ : live_;
        std::uint64_t version;
        {
            const std::lock_guard lock(mutex_);
            if (entry.valid && entry.stamp == stamp && snapshotVersion >= entry.snapshotVersion)
                return entry.settings;
            version = version_;
        }
        QuerySettings settings = read();
        const std::lock_guard lock(mutex_);
        // A write that landed during the read may not be in it.
        if (version == version_ && (!snapshot || snapshotVersion >= committedVersion))
            entry = Entry{settings, stamp, snapshotVersion, true};
        return settings;
    }

    void invalidate() {
        const std::lock_guard lock(mutex_);
        ++version_;
        live_.valid = false;
        throughSnapshot_.valid = false;
    }

private:
    struct Entry {
        QuerySettings settings;
        std::uint64_t stamp = 0;
        std::uint64_t snapshotVersion = 0;
        bool valid = false;
    };
    static std::uint64_t versionOf(const storage::CommittedSnapshot &snapshot);

    std::mutex mutex_;
    Entry live_;
    Entry throughSnapshot_;
    std::uint64_t version_ = 0;
};

} // namespace graph::config
