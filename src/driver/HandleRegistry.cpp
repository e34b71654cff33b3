#include "driver/HandleRegistry.hpp"

#include "storage/FileStorage.hpp"
#include "storage/platform/ProcessIdentity.hpp"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

namespace qob {
namespace {

struct OpenFile {
    std::shared_ptr<graph::Database> database;
    int handles = 0;
};

std::mutex &openFilesMutex() {
    static std::mutex mutex;
    return mutex;
}

// Guarded by openFilesMutex().
std::map<std::string, OpenFile> &openFiles() {
    static auto *files = new std::map<std::string, OpenFile>();
    return *files;
}

std::mutex liveMutex;
std::condition_variable callsEnded;
// Guarded by liveMutex.
template <typename Handle>
std::unordered_set<Handle *> &live() {
    static auto *handles = new std::unordered_set<Handle *>();
    return *handles;
}
std::unordered_set<qob_driver_db *> &liveHandles() { return live<qob_driver_db>(); }

constexpr const char *kInherited = "handle belongs to the process that opened it, not to a child made by fork()";

template <typename Handle>
struct HandleNames;
template <>
struct HandleNames<qob_driver_db> {
    static constexpr const char *null = "db must not be null";
    static constexpr const char *dead = "database handle is closed or invalid";
};
template <>
struct HandleNames<qob_driver_txn> {
    static constexpr const char *null = "txn must not be null";
    static constexpr const char *dead = "transaction handle is closed or invalid";
};

// One name per file however the host spells it (relative, through symbolic
// links). Made absolute first: a relative name of a file that does not exist
// yet would otherwise stay relative, and differ from its spelling once created.
std::string fileKey(const std::string &path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        return path;
    const std::filesystem::path key = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal().string() : key.string();
}

// A child made by fork() inherits the registry, but the databases in it stay
// its parent's: its own open of one would write the file beside the parent's.
[[noreturn]] void throwOpenInParent(const std::string &path) {
    throw std::runtime_error("Database file is in use by another open database: " + path +
                             " (the process this one was forked from opened it)");
}

bool ownedHere(std::int64_t process) { return process == graph::storage::platform::currentProcessId(); }

// A hard link names an open file under another key; opening it would only meet
// the file lock, whose message speaks of another database. Guarded by
// openFilesMutex().
void refuseAnotherNameOfAnOpenFile(const std::string &path) {
    for (const auto &[key, file] : openFiles()) {
        std::error_code error;
        if (!std::filesystem::equivalent(path, key, error))
            continue;
        if (!file.database->isOpenInThisProcess())
            throwOpenInParent(path);
        throw std::runtime_error("Database file is already open in this process under another name: " + key);
    }
}

} // namespace

qob_driver_db *openHandle(const std::string &path, bool ifExists) {
    auto handle = std::make_unique<qob_driver_db>();
    handle->file_key = fileKey(path);
    {
        std::lock_guard lock(openFilesMutex());
        auto found = openFiles().find(handle->file_key);
        if (found != openFiles().end()) {
            if (!found->second.database->isOpenInThisProcess())
                throwOpenInParent(path);
            handle->database = found->second.database;
            ++found->second.handles;
        } else {
            refuseAnotherNameOfAnOpenFile(path);
            auto database =
                std::make_shared<graph::Database>(path, graph::storage::FileStorage::OpenOrCreate, 10000);
            if (ifExists) {
                if (!database->openIfExists())
                    return nullptr;
            } else {
                database->open();
            }
            openFiles().emplace(handle->file_key, OpenFile{database, 1});
            handle->database = std::move(database);
        }
    }
    handle->process = graph::storage::platform::currentProcessId();
    std::lock_guard lock(liveMutex);
    liveHandles().insert(handle.get());
    return handle.release();
}

int closeHandle(qob_driver_db *db, qob_driver_error **out_error) noexcept {
    {
        std::unique_lock lock(liveMutex);
        if (!liveHandles().count(db) || db->closing)
            return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT, "database handle is closed or invalid");
        // Closed here, the parent's database would be saved and its log deleted.
        if (!ownedHere(db->process))
            return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT, kInherited);
        db->closing = true;
        callsEnded.wait(lock, [db] { return db->running == 0; });
    }
    const auto reopen = [db] {
        std::lock_guard lock(liveMutex);
        db->closing = false;
    };
    if (const int status = checkNoActiveTransactions(db, out_error); status != QOB_DRIVER_OK) {
        reopen();
        return status;
    }
    const int status = guardedCall(out_error, QOB_DRIVER_INTERNAL_ERROR, [&]() -> int {
        std::lock_guard lock(openFilesMutex());
        const auto found = openFiles().find(db->file_key);
        if (found != openFiles().end() && found->second.handles > 1) {
            --found->second.handles;
            return QOB_DRIVER_OK;
        }
        // The file is saved and synced before the log goes; a failure keeps
        // both and the handle, so the host may retry.
        db->database->close();
        if (found != openFiles().end())
            openFiles().erase(found);
        return QOB_DRIVER_OK;
    });
    if (status != QOB_DRIVER_OK) {
        reopen();
        return status;
    }
    {
        std::lock_guard lock(liveMutex);
        liveHandles().erase(db);
    }
    delete db;
    return QOB_DRIVER_OK;
}

template <typename Handle>
LiveCall<Handle>::LiveCall(Handle *handle) noexcept : handle_(handle) {
    if (!handle)
        return;
    std::lock_guard lock(liveMutex);
    if (!live<Handle>().count(handle) || handle->closing)
        return;
    if (!ownedHere(handle->process)) {
        inherited_ = true;
        return;
    }
    ++handle->running;
    admitted_ = true;
}

template <typename Handle>
LiveCall<Handle>::~LiveCall() {
    if (!admitted_)
        return;
    std::lock_guard lock(liveMutex);
    if (--handle_->running == 0 && handle_->closing)
        callsEnded.notify_all();
}

template <typename Handle>
int LiveCall<Handle>::refuse(qob_driver_error **out_error) const noexcept {
    return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT,
                     inherited_ ? kInherited : handle_ ? HandleNames<Handle>::dead : HandleNames<Handle>::null);
}

template class LiveCall<qob_driver_db>;
template class LiveCall<qob_driver_txn>;

void registerTxn(qob_driver_txn *txn) {
    txn->process = graph::storage::platform::currentProcessId();
    std::lock_guard lock(liveMutex);
    live<qob_driver_txn>().insert(txn);
}

bool retireTxn(qob_driver_txn *txn) noexcept {
    std::unique_lock lock(liveMutex);
    // An inherited one would roll the parent's transaction back into its log.
    if (!live<qob_driver_txn>().count(txn) || txn->closing || !ownedHere(txn->process))
        return false;
    txn->closing = true;
    callsEnded.wait(lock, [txn] { return txn->running == 0; });
    live<qob_driver_txn>().erase(txn);
    return true;
}

} // namespace qob
