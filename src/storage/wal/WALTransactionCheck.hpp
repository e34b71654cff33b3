#pragma once

#include "storage/wal/WALFormat.hpp"

#include <cstdint>
#include <string>
#include <unordered_set>

namespace graph::storage::wal {

// Checks, record by record, that the valid log is a sequence this engine
// writes, and collects the committed transactions. A transaction's changes and
// its COMMIT follow its BEGIN under its id, one transaction open at a time; the
// store's own saves log theirs under WALManager::kUnloggedSaveId. A ROLLBACK
// may stand alone (the rollback dropped the records that had not reached the
// file) but never follows changes of its own transaction. Record headers carry
// no checksum, so a flipped id or type would otherwise drop one commit while
// later ones replay over it. Single use, on the recovering thread.
class WALTransactionCheck {
public:
    explicit WALTransactionCheck(std::string path);

    // Throws "Damaged WAL file <path>: <TYPE> of transaction <id> at offset
    // <n> ..." at the first record that breaks the sequence; nothing after it
    // may be replayed.
    void add(const WALRecord &record);

    // Transactions whose COMMIT was read, the store's saves included.
    const std::unordered_set<std::int64_t> &committed() const { return committed_; }

private:
    [[noreturn]] void damaged(const WALRecord &record, const std::string &what) const;

    std::string path_;
    // The transaction whose BEGIN was read and that has not ended; 0 for none.
    std::int64_t open_ = 0;
    // The open transaction logged changes.
    bool openChanged_ = false;
    std::unordered_set<std::int64_t> committed_;
};

} // namespace graph::storage::wal
