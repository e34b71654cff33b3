#pragma once

#include "core/QuerySettings.hpp"
#include "storage/data/IEntityObserver.hpp"
#include "values/PropertyValue.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace graph::storage {
class FileStorage;
}
namespace graph::storage::state {
class SystemStateManager;
}

namespace graph::config {

// The typed front of the engine's settings, which live as fields of the system
// state "sys.config". A key outside the table lives apart, in a state of its
// own (stateKeyOf), so no read or write of the engine's settings ever touches
// one; a file written before they lived apart holds them in "sys.config",
// where they are read as stored and moved out by the next setConfig. Getters
// read the settings kept from the last read of the state, read again once the
// state may have changed (QuerySettingsCache), so a change holds from the next
// query on; the log level and the compaction switch are applied at
// open and again whenever "sys.config" is written (this object is a registered
// entity observer). Made and owned by graph::Database; holds the storage
// weakly. No lock of its own besides the cache's: reads go through the state
// manager, and the observer hook touches only process-wide atomics and the
// console.
class SystemConfigManager : public IEntityObserver {
public:
    static constexpr const char *kStateKey = "sys.config";
    // Begins the state key of every key outside the table.
    static constexpr const char *kOtherKeyPrefix = "sys.config.key.";

    static constexpr const char *kCompactionEnabled = "storage.compaction.enabled";
    static constexpr const char *kLogLevel = "log.level";
    static constexpr const char *kMaxMemoryMb = "query.max_memory_mb";
    static constexpr const char *kMaxVarLengthDepth = "query.max_var_length_depth";
    static constexpr const char *kTimeoutMs = "query.timeout_ms";
    static constexpr const char *kSlowLogThresholdMs = "query.slow_log.threshold_ms";
    static constexpr const char *kSlowLogEnabled = "query.slow_log.enabled";
    static constexpr const char *kThreadPoolSize = "thread.pool.size";
    static constexpr const char *kLoadCsvFolder = "query.load_csv.folder";

    // The value kinds a known key takes; what a getter would ignore is refused
    // by setConfig.
    enum class KeyType { Boolean, Integer, String };
    struct KeyInfo {
        const char *name;
        KeyType type;
        PropertyValue defaultValue;
    };
    // The nine known keys with their defaults (the LOAD CSV folder's default,
    // the database file's folder, is known only at run time and listed as null).
    static const std::vector<KeyInfo> &knownKeys();
    // Null for a key outside the table.
    static const KeyInfo *findKey(std::string_view name);
    // The state holding a key outside the table: kOtherKeyPrefix and 16 hex
    // digits of a hash of the key (a state key holds at most 63 characters,
    // a setting's key any number); keys whose hashes meet share it.
    static std::string stateKeyOf(std::string_view name);

    SystemConfigManager(std::shared_ptr<storage::state::SystemStateManager> stateManager,
                        std::weak_ptr<storage::FileStorage> storage);

    // applyLogLevel, then applyCompactionSetting.
    void loadAndApply();
    // "DEBUG" in any letter case turns debug lines on for the whole process.
    void applyLogLevel();
    // Copies the stored switch into the storage, logging a change.
    void applyCompactionSetting();

    std::int64_t getQueryMaxMemoryMb();
    std::int64_t getQueryMaxVarLengthDepth();
    std::int64_t getQueryTimeoutMs();
    std::int64_t getSlowLogThresholdMs();
    // A negative stored value counts as 1.
    std::int64_t getThreadPoolSize();
    bool isSlowLogEnabled();
    // The folder LOAD CSV may read: the stored text (empty turns LOAD CSV
    // off; a relative one lies in the database file's folder), else the
    // folder that holds the database file.
    std::string getLoadCsvFolder();
    // A stored LOAD CSV folder as read: a relative one joined to databaseFolder.
    static std::string resolveCsvFolder(const std::string &setting, const std::string &databaseFolder);
    // Refuses a LOAD CSV folder setting that resolves outside boundary (the
    // database file's folder); empty values pass (LOAD CSV off, or no
    // boundary known).
    static void requireCsvFolderInside(const std::string &setting, const std::string &boundary);
    // The settings the getters above give (the six every statement needs:
    // time-out, memory, depth, LOAD CSV folder, slow log; and those applied at
    // open), from one read of the stored settings, kept until they may have
    // changed (QuerySettingsCache).
    QuerySettings querySettings();

    // Stores value under key with the value's own type. Throws
    // std::runtime_error, storing nothing, for a null value, for a list, map or
    // temporal value, and for a known key given a type its getter would
    // ignore (an INTEGER key takes only INTEGER; a boolean key BOOLEAN or
    // INTEGER; log.level only STRING). Other keys are stored as given, each
    // in its own state; any that "sys.config" still holds are moved there
    // first.
    void setConfig(const std::string &key, const PropertyValue &value);
    // Every stored field (keys never set are absent).
    PropertyMap listConfig();
    // The stored field, or nothing when the key was never set. Reads
    // "sys.config" and, for a key outside the table, that key's own state.
    std::optional<PropertyValue> getConfig(const std::string &key);

    void onStateUpdated(const State &before, const State &after) override;

    // How many times the engine's stored settings were read (each read costs
    // the size of "sys.config").
    std::uint64_t recordReads() const { return recordReads_.load(std::memory_order_relaxed); }

private:
    QuerySettings readQuerySettings();
    // Moves the keys outside the table that "sys.config" holds (stored so by
    // an older build) to their own states. A key there was written after its
    // own state was, since every setConfig moves them out, so it wins.
    void moveOtherKeysOut();
    std::string databaseFolder() const;

    std::shared_ptr<storage::state::SystemStateManager> stateManager_;
    std::weak_ptr<storage::FileStorage> storage_;
    QuerySettingsCache settingsCache_;
    std::atomic<std::uint64_t> recordReads_{0};
};

// The folder part of a file path: "." for a bare name, "/" at the root.
std::string folderOfFile(const std::string &path);

} // namespace graph::config
