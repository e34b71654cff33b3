#include "driver/HandleRegistry.hpp"

#include "storage/FileStorage.hpp"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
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
std::unordered_set<qob_driver_db *> &liveHandles() {
    static auto *handles = new std::unordered_set<qob_driver_db *>();
    return *handles;
}

// One name per file however the host spells it (relative, through links).
std::string fileKey(const std::string &path) {
    std::error_code error;
    std::filesystem::path key = std::filesystem::weakly_canonical(path, error);
    if (error)
        key = std::filesystem::absolute(path, error);
    return error ? path : key.string();
}

} // namespace

qob_driver_db *openHandle(const std::string &path, bool ifExists) {
    auto handle = std::make_unique<qob_driver_db>();
    handle->file_key = fileKey(path);
    {
        std::lock_guard lock(openFilesMutex());
        auto found = openFiles().find(handle->file_key);
        if (found != openFiles().end()) {
            handle->database = found->second.database;
            ++found->second.handles;
        } else {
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
    std::lock_guard lock(liveMutex);
    liveHandles().insert(handle.get());
    return handle.release();
}

int closeHandle(qob_driver_db *db, qob_driver_error **out_error) noexcept {
    {
        std::unique_lock lock(liveMutex);
        if (!liveHandles().count(db) || db->closing)
            return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT, "database handle is closed or invalid");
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

HandleCall::HandleCall(qob_driver_db *db) noexcept : db_(db) {
    if (!db)
        return;
    std::lock_guard lock(liveMutex);
    if (liveHandles().count(db) && !db->closing) {
        ++db->running;
        admitted_ = true;
    }
}

HandleCall::~HandleCall() {
    if (!admitted_)
        return;
    std::lock_guard lock(liveMutex);
    if (--db_->running == 0 && db_->closing)
        callsEnded.notify_all();
}

int HandleCall::refuse(qob_driver_error **out_error) const noexcept {
    return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT,
                     db_ ? "database handle is closed or invalid" : "db must not be null");
}

} // namespace qob
