/*
 * Gives typed access to the settings stored as fields of one system state, and applies two of
 * them, the log level and storage compaction, to the running process. The typed getters go through
 * querySettings, which serves a kept copy or calls readQuerySettings, where missing or wrongly
 * typed fields take the defaults of QuerySettings. setConfig validates first, then writes table
 * keys into the shared record and other keys into hashed states of their own; getConfig and
 * listConfig look in both places. A write to the shared record comes back through onStateUpdated,
 * which drops the kept copy before applying the settings again.
 */
#include "core/SystemConfigManager.hpp"

#include "core/Logger.hpp"
#include "storage/FileStorage.hpp"
#include "storage/data/CommittedSnapshot.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/StateManager.hpp"
#include "storage/platform/NativeFile.hpp"
#include "storage/state/SystemStateManager.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

namespace graph::config {

// readQuerySettings does not use the defaults listed here but the member initialisers of
// QuerySettings, so a changed default has to be changed in both places.
const std::vector<SystemConfigManager::KeyInfo> &SystemConfigManager::knownKeys() {
    static const std::vector<KeyInfo> keys = {
        {kCompactionEnabled, KeyType::Boolean, PropertyValue(false)},
        {kLogLevel, KeyType::String, PropertyValue("INFO")},
        {kMaxMemoryMb, KeyType::Integer, PropertyValue(int64_t{0})},
        {kMaxVarLengthDepth, KeyType::Integer, PropertyValue(int64_t{50})},
        {kTimeoutMs, KeyType::Integer, PropertyValue(int64_t{30000})},
        {kSlowLogThresholdMs, KeyType::Integer, PropertyValue(int64_t{1000})},
        {kSlowLogEnabled, KeyType::Boolean, PropertyValue(false)},
        {kThreadPoolSize, KeyType::Integer, PropertyValue(int64_t{1})},
        {kLoadCsvFolder, KeyType::String, PropertyValue()},
    };
    return keys;
}

// Names are compared whole and by letter case, so "Log.Level" counts as a key outside the table.
// The pointer leads into the static table and needs no owner.
const SystemConfigManager::KeyInfo *SystemConfigManager::findKey(std::string_view name) {
    for (const KeyInfo &key : knownKeys())
        if (name == key.name)
            return &key;
    return nullptr;
}

std::string SystemConfigManager::stateKeyOf(std::string_view name) {
    // FNV-1a: the same on every platform and build, as a stored name must be.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : name) {
        // Cast first: where char is signed, a byte above 127 would sign-extend into the upper hash
        // bits and give a non-ASCII key another state name than on other platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    // Sixteen digits follow, highest four bits first and leading zeros kept, so the length is
    // fixed: 15 characters of prefix and 16 digits make 31, within the limit of 63.
    std::string key(kOtherKeyPrefix);
    for (int shift = 60; shift >= 0; shift -= 4)
        key.push_back(kDigits[(hash >> shift) & 0xF]);
    return key;
}

SystemConfigManager::SystemConfigManager(std::shared_ptr<storage::state::SystemStateManager> stateManager,
                                         std::weak_ptr<storage::FileStorage> storage)
    : stateManager_(std::move(stateManager)), storage_(std::move(storage)) {
    // The methods below dereference the state manager without a check, so a null one is refused
    // here. The storage may be gone at any time; its users test the locked pointer instead.
    if (!stateManager_)
        throw std::invalid_argument("SystemConfigManager needs a system state manager");
}

void SystemConfigManager::loadAndApply() {
    applyLogLevel();
    applyCompactionSetting();
}

void SystemConfigManager::applyLogLevel() {
    // A copy, so the stored spelling stays as it is. "debug" becomes "DEBUG" and matches; "INFO",
    // "warn" or an empty text switch debug lines off.
    std::string level = querySettings().logLevel;
    std::transform(level.begin(), level.end(), level.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (level == "DEBUG") {
        Logger::debugEnabled.store(true);
        Logger::debug("Configuration loaded: Log level set to DEBUG");
    } else {
        Logger::debugEnabled.store(false);
    }
}

void SystemConfigManager::applyCompactionSetting() {
    const auto storage = storage_.lock();
    if (!storage)
        return;
    const bool enabled = querySettings().compactionEnabled;
    // An unchanged switch ends here, so a write to some other setting, which also arrives through
    // onStateUpdated, neither sets the storage's switch nor logs.
    if (storage->isCompactionEnabled() == enabled)
        return;
    storage->setCompactionEnabled(enabled);
    Logger::info("Configuration applied: Storage Compaction is now {}", enabled ? "ENABLED" : "DISABLED");
}

std::int64_t SystemConfigManager::getQueryMaxMemoryMb() { return querySettings().maxMemoryMb; }

std::int64_t SystemConfigManager::getQueryMaxVarLengthDepth() { return querySettings().maxVarLengthDepth; }

std::int64_t SystemConfigManager::getQueryTimeoutMs() { return querySettings().timeoutMs; }

std::int64_t SystemConfigManager::getSlowLogThresholdMs() { return querySettings().slowLogThresholdMs; }

std::int64_t SystemConfigManager::getThreadPoolSize() {
    // Only negatives are replaced: -4 gives 1, while 0 goes out as 0.
    // querySettings().threadPoolSize still holds the raw stored number, so callers that need this
    // rule must use the getter.
    const std::int64_t size = querySettings().threadPoolSize;
    return size < 0 ? 1 : size;
}

std::string SystemConfigManager::getLoadCsvFolder() { return querySettings().loadCsvFolder; }

// Empty once the storage is gone, which resolveCsvFolder and requireCsvFolderInside take as no
// folder known.
std::string SystemConfigManager::databaseFolder() const {
    const auto storage = storage_.lock();
    return storage ? folderOfFile(storage->getPath()) : std::string();
}

// An empty setting must stay empty: joined to the database folder it would turn LOAD CSV back on.
// With "/data/db" as that folder, "import" becomes "/data/db/import" and "../x" becomes "/data/x";
// the dots are resolved in the text alone, without looking at links on disk.
std::string SystemConfigManager::resolveCsvFolder(const std::string &setting, const std::string &databaseFolder) {
    if (setting.empty() || setting.front() == '/' || databaseFolder.empty())
        return setting;
    // Relative to the database, not to whatever the host's working folder is;
    // absolute, so errors name the folder that was looked for.
    std::error_code error;
    const std::filesystem::path joined = std::filesystem::path(databaseFolder) / setting;
    // With the error argument a failure is reported rather than thrown, and the joined path serves
    // as the result.
    const std::filesystem::path absolute = std::filesystem::absolute(joined, error);
    return (error ? joined : absolute).lexically_normal().string();
}

// Resolves the setting the way readQuerySettings does, so the check judges the folder LOAD CSV
// would really be given, not the text as typed.
void SystemConfigManager::requireCsvFolderInside(const std::string &setting, const std::string &boundary) {
    const std::string folder = resolveCsvFolder(setting, boundary);
    if (!folder.empty() && !boundary.empty() && !storage::platform::NativeFile::isWithinFolder(folder, boundary))
        throw std::runtime_error(std::string("Config value for '") + kLoadCsvFolder +
                                 "' must lie inside the folder of the database file: " + boundary);
}

std::string folderOfFile(const std::string &path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // "data/g.db" gives "data". The root is a case of its own because cutting at position 0 would
    // leave an empty text, which the callers read as no folder known.
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool SystemConfigManager::isSlowLogEnabled() { return querySettings().slowLogEnabled; }

QuerySettings SystemConfigManager::readQuerySettings() {
    recordReads_.fetch_add(1, std::memory_order_relaxed);
    // One copy of the record serves all the settings, so they come from the same read. The
    // pointers that field returns lead into this map and hold only while it lives.
    const PropertyMap fields = stateManager_->getProperties(kStateKey);
    // A field of another type counts as absent, so a wrongly typed value yields the default
    // instead of a failed conversion.
    const auto field = [&](const char *key, PropertyType type) -> const PropertyValue * {
        const auto found = fields.find(key);
        return found != fields.end() && found->second.getType() == type ? &found->second : nullptr;
    };
    const auto integer = [&](const char *key, std::int64_t fallback) {
        const PropertyValue *value = field(key, PropertyType::INTEGER);
        return value ? value->asInteger() : fallback;
    };
    // Each member starts at its default and is passed as its own fallback: with no time-out
    // stored, timeoutMs stays 30000.
    QuerySettings settings;
    settings.timeoutMs = integer(kTimeoutMs, settings.timeoutMs);
    settings.maxMemoryMb = integer(kMaxMemoryMb, settings.maxMemoryMb);
    settings.maxVarLengthDepth = integer(kMaxVarLengthDepth, settings.maxVarLengthDepth);
    settings.slowLogThresholdMs = integer(kSlowLogThresholdMs, settings.slowLogThresholdMs);
    settings.threadPoolSize = integer(kThreadPoolSize, settings.threadPoolSize);
    // As getBool: a BOOLEAN, else an INTEGER read as true unless 0.
    const auto boolean = [&](const char *key, bool fallback) {
        if (const PropertyValue *value = field(key, PropertyType::BOOLEAN))
            return value->asBool();
        if (const PropertyValue *number = field(key, PropertyType::INTEGER))
            return number->asInteger() != 0;
        return fallback;
    };
    settings.slowLogEnabled = boolean(kSlowLogEnabled, settings.slowLogEnabled);
    settings.compactionEnabled = boolean(kCompactionEnabled, settings.compactionEnabled);
    if (const PropertyValue *level = field(kLogLevel, PropertyType::STRING))
        settings.logLevel = level->asString();
    // No stored text gives the database folder, while a stored empty text stays empty and keeps
    // LOAD CSV off; the two cases must not be merged.
    const PropertyValue *folder = field(kLoadCsvFolder, PropertyType::STRING);
    settings.loadCsvFolder = folder ? resolveCsvFolder(folder->asString(), databaseFolder()) : databaseFolder();
    return settings;
}

QuerySettings SystemConfigManager::querySettings() {
    const auto storage = storage_.lock();
    const auto data = storage ? storage->getDataManager() : nullptr;
    // Without a data manager there is no change stamp to tell whether a kept copy is current, so
    // the record is read on each call.
    if (!data)
        return readQuerySettings();
    const auto &states = data->getStateManager();
    // The stamp is fetched before get can start reading. If the record changes meanwhile, the copy
    // is at most kept under the old stamp and no longer matches on the next call.
    return settingsCache_.get(states->changeStamp(kStateKey), storage::currentReadSnapshot(),
                              states->committedVersion(kStateKey), [this] { return readQuerySettings(); });
}

// Defined here because QuerySettings.hpp only forward-declares CommittedSnapshot, while its
// template get needs the version.
std::uint64_t QuerySettingsCache::versionOf(const storage::CommittedSnapshot &snapshot) { return snapshot.version; }

namespace {

// Has to agree with readQuerySettings: a Boolean key takes INTEGER because it is read there as
// true unless 0, while an Integer key refuses a DOUBLE such as 5.0, which would be read as absent.
bool acceptedBy(SystemConfigManager::KeyType type, PropertyType given) {
    switch (type) {
    case SystemConfigManager::KeyType::Boolean:
        return given == PropertyType::BOOLEAN || given == PropertyType::INTEGER;
    case SystemConfigManager::KeyType::Integer:
        return given == PropertyType::INTEGER;
    case SystemConfigManager::KeyType::String:
        return given == PropertyType::STRING;
    }
    return false;
}

const char *typeWord(SystemConfigManager::KeyType type) {
    switch (type) {
    case SystemConfigManager::KeyType::Boolean:
        return "BOOLEAN";
    case SystemConfigManager::KeyType::Integer:
        return "INTEGER";
    case SystemConfigManager::KeyType::String:
        return "STRING";
    }
    return "?";
}

} // namespace

// The checks all come before the first write, so a refused value leaves the stored settings
// untouched.
void SystemConfigManager::setConfig(const std::string &key, const PropertyValue &value) {
    const PropertyType type = value.getType();
    if (value.isNull())
        throw std::runtime_error("Config value for '" + key + "' must not be null");
    if (type != PropertyType::BOOLEAN && type != PropertyType::INTEGER && type != PropertyType::DOUBLE &&
        type != PropertyType::STRING)
        throw std::runtime_error("Cannot use LIST, MAP, or temporal types as a config value");
    // Keys outside the table skip this check, having no getter to satisfy. The folder check
    // further down relies on it: by then that key's value is known to be a STRING.
    if (const KeyInfo *known = findKey(key); known && !acceptedBy(known->type, type))
        throw std::runtime_error("Config value for '" + key + "' must be " + typeWord(known->type) + ", got " +
                                 valueTypeName(type));
    // A limit below 0 means nothing: taken as none, it would lift the limit
    // its setter meant to set.
    if ((key == kMaxMemoryMb || key == kMaxVarLengthDepth) && type == PropertyType::INTEGER && value.asInteger() < 0)
        throw std::runtime_error("Config value for '" + key + "' must not be negative, got " +
                                 std::to_string(value.asInteger()) + (key == kMaxMemoryMb ? " (0: no limit)" : ""));
    // Query text may come from a host's users: it can narrow LOAD CSV's folder
    // or turn it off, never point it outside the database file's folder.
    if (key == kLoadCsvFolder)
        requireCsvFolderInside(value.asString(), databaseFolder());
    // Must precede the write: getConfig and listConfig prefer a copy in "sys.config", so a new
    // value in the key's own state would stay hidden behind an old one left there.
    moveOtherKeysOut();
    if (findKey(key) == nullptr) {
        // Compressed, so its value sits in a blob: finding a state by its key
        // reads each state's first record, never another key's value.
        stateManager_->setProperties(stateKeyOf(key), PropertyMap{{key, value}}, true, true);
        return;
    }
    switch (type) {
    case PropertyType::BOOLEAN:
        stateManager_->setBool(kStateKey, key, value.asBool());
        break;
    case PropertyType::INTEGER:
        stateManager_->setInt(kStateKey, key, value.asInteger());
        break;
    case PropertyType::DOUBLE:
        stateManager_->setDouble(kStateKey, key, value.asDouble());
        break;
    default:
        stateManager_->setString(kStateKey, key, value.asString());
        break;
    }
}

void SystemConfigManager::moveOtherKeysOut() {
    const PropertyMap fields = stateManager_->getProperties(kStateKey);
    PropertyMap own;
    bool moved = false;
    for (const auto &[name, value] : fields) {
        if (findKey(name) != nullptr) {
            own.emplace(name, value);
            continue;
        }
        // The full name is stored with the value, since the state key holds only its hash and
        // listConfig has to give the name back.
        stateManager_->setProperties(stateKeyOf(name), PropertyMap{{name, value}}, true, true);
        moved = true;
    }
    // The record is trimmed only after the own states are written, so a failure in between leaves
    // a key in both places rather than in neither. With nothing moved, the record is not
    // rewritten.
    if (moved)
        stateManager_->setProperties(kStateKey, own, false);
}

PropertyMap SystemConfigManager::listConfig() {
    // Defaults are not filled in. The prefix ends in "key.", so the search below does not find
    // "sys.config" itself again.
    PropertyMap fields = stateManager_->getProperties(kStateKey);
    for (const std::string &stateKey : stateManager_->keysWithPrefix(kOtherKeyPrefix))
        for (auto &[name, value] : stateManager_->getProperties(stateKey))
            fields.emplace(name, std::move(value)); // one "sys.config" still holds wins
    return fields;
}

std::optional<PropertyValue> SystemConfigManager::getConfig(const std::string &key) {
    PropertyMap fields = stateManager_->getProperties(kStateKey);
    auto found = fields.find(key);
    if (found != fields.end())
        return found->second;
    // A key of the table lives only in the record, so its absence there is final.
    if (findKey(key) != nullptr)
        return std::nullopt;
    fields = stateManager_->getProperties(stateKeyOf(key));
    // Looked up by name even here: keys with the same hash share a state, so the state can exist
    // without holding this key.
    found = fields.find(key);
    if (found == fields.end())
        return std::nullopt;
    return found->second;
}

void SystemConfigManager::onStateUpdated(const State &, const State &after) {
    // The whole key is compared, so a write to a state under kOtherKeyPrefix reloads nothing.
    if (after.getKey() != kStateKey)
        return;
    // Comes first because both apply methods read through querySettings and could otherwise be
    // given the settings from before the write.
    settingsCache_.invalidate();
    Logger::info("System configuration change detected. Reloading...");
    applyLogLevel();
    applyCompactionSetting();
}

} // namespace graph::config
