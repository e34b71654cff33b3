#include "storage/wal/WALTransactionCheck.hpp"

#include "storage/wal/WALManager.hpp"

#include <stdexcept>
#include <utility>

namespace graph::storage::wal {

namespace {

const char *typeName(WALRecordType type) {
    switch (type) {
    case WALRecordType::BEGIN:
        return "BEGIN";
    case WALRecordType::COMMIT:
        return "COMMIT";
    case WALRecordType::ROLLBACK:
        return "ROLLBACK";
    case WALRecordType::ENTITY_CHANGE:
        return "ENTITY_CHANGE";
    }
    return "record";
}

} // namespace

WALTransactionCheck::WALTransactionCheck(std::string path) : path_(std::move(path)) {}

void WALTransactionCheck::add(const WALRecord &record) {
    const std::int64_t id = record.header.transactionId;
    const bool save = id == WALManager::kUnloggedSaveId;
    switch (record.header.type) {
    case WALRecordType::BEGIN:
        if (id < 1)
            damaged(record, "is not an id a transaction is given");
        // A transaction left open stays uncommitted: its rollback record can
        // be missing only when writing it failed.
        open_ = id;
        openChanged_ = false;
        return;
    case WALRecordType::ENTITY_CHANGE:
        if (save)
            return;
        if (id != open_)
            damaged(record, "belongs to no open transaction");
        openChanged_ = true;
        return;
    case WALRecordType::COMMIT:
        if (save) {
            committed_.insert(id);
            return;
        }
        if (id != open_)
            damaged(record, "belongs to no open transaction");
        committed_.insert(id);
        open_ = 0;
        return;
    case WALRecordType::ROLLBACK:
        if (id != open_)
            return;
        // Changes are logged only on the way to the COMMIT record, and nothing
        // of a transaction is synced before that record: a commit that fails
        // drops them again before its rollback record is written.
        if (openChanged_)
            damaged(record, "follows changes of its transaction that no COMMIT ended");
        open_ = 0;
        return;
    }
}

void WALTransactionCheck::damaged(const WALRecord &record, const std::string &what) const {
    throw std::runtime_error("Damaged WAL file " + path_ + ": " + typeName(record.header.type) + " of transaction " +
                             std::to_string(record.header.transactionId) + " at offset " +
                             std::to_string(record.offset) + " " + what +
                             "; the commits after it cannot be replayed");
}

} // namespace graph::storage::wal
