#include "DriverDatabase.hpp"
#include "support/FileBytes.hpp"

#include "core/Database.hpp"
#include "storage/FileStorage.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qob::testing {
// Its own namespace: the driver tests build as one unit, where short helper
// names would meet those of other files.
namespace damaged_files {
namespace {

using graph::testing::readBytes;
using graph::testing::restampChecksums;
using graph::testing::writeBytes;

void xorByte(const std::string &path, std::uint64_t offset, std::uint8_t mask) {
    writeBytes(path, offset, {static_cast<std::uint8_t>(readBytes(path, offset, 1).at(0) ^ mask)});
}

std::uint64_t loadLE(const std::vector<std::uint8_t> &bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= std::uint64_t{bytes.at(at + i)} << (8 * i);
    return value;
}

std::vector<std::uint8_t> storeLE(std::uint64_t value, std::size_t width) {
    std::vector<std::uint8_t> bytes(width);
    for (std::size_t i = 0; i < width; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

// Database file: a 128-byte header, then segments of a 128-byte header and
// 512 slots of 256 bytes. Segment header fields used here: startId at 24,
// capacity at 32, used at 36, entity type at 44.
constexpr std::uint64_t kSegmentSize = 128 + 512 * 256;
enum SegmentType : std::uint32_t { kNodes = 0, kEdges = 1, kProperties = 2, kBlobs = 3, kIndexes = 4, kStates = 5 };

std::uint64_t firstSegmentOf(const std::string &path, SegmentType type) {
    const std::uint64_t size = std::filesystem::file_size(path);
    for (std::uint64_t at = 128; at + 128 <= size; at += kSegmentSize) {
        const auto header = readBytes(path, at, 128);
        if (loadLE(header, 44, 4) == type && loadLE(header, 36, 4) > 0)
            return at;
    }
    ADD_FAILURE() << "no used segment of type " << type;
    return 128;
}

// Log: a 32-byte header, then records of a 32-byte header (total length at 0,
// transaction id at 8, type at 16: 1 BEGIN, 2 COMMIT, 4 ENTITY_CHANGE) and a
// payload (a 24-byte sub-header, then the image).
struct LogRecord {
    std::uint64_t at;
    std::int64_t transaction;
    std::uint8_t type;
};

std::vector<LogRecord> logRecords(const std::string &log) {
    std::vector<LogRecord> records;
    const std::uint64_t size = std::filesystem::file_size(log);
    for (std::uint64_t at = 32; at + 32 <= size;) {
        const auto header = readBytes(log, at, 32);
        const auto length = loadLE(header, 0, 4);
        if (header[16] == 0 || length < 32)
            break;
        records.push_back({at, static_cast<std::int64_t>(loadLE(header, 8, 8)), header[16]});
        at += length;
    }
    return records;
}

// The n-th record of a type of a transaction the host began (not a save the
// store logged itself); n counts from 0.
LogRecord transactionRecord(const std::string &log, std::uint8_t type, std::size_t n = 0) {
    for (const LogRecord &record : logRecords(log))
        if (record.type == type && record.transaction >= 1 && n-- == 0)
            return record;
    ADD_FAILURE() << "no such record of type " << int{type};
    return {32, 0, 0};
}

// Cuts the n-th transaction the host began, BEGIN to COMMIT, out of the log:
// what remains is a well-formed log that lacks one commit.
void cutTransaction(const std::string &log, std::size_t n) {
    const LogRecord begin = transactionRecord(log, 1, n);
    std::uint64_t end = 0;
    for (const LogRecord &record : logRecords(log))
        if (record.at > begin.at && record.transaction == begin.transaction && record.type == 2 && end == 0)
            end = record.at + 32;
    ASSERT_NE(end, 0u) << "transaction " << begin.transaction << " has no COMMIT";
    std::vector<std::uint8_t> bytes = readBytes(log, 0, std::filesystem::file_size(log));
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(begin.at),
                bytes.begin() + static_cast<std::ptrdiff_t>(end));
    std::filesystem::resize_file(log, bytes.size());
    writeBytes(log, 0, bytes);
}

// Clears the live bit of the slot at file offset slot and counts it inactive,
// as a save of its record's deletion leaves the header.
void markFree(const std::string &path, std::uint64_t slot) {
    const std::uint64_t segment = slot - (slot - 128) % kSegmentSize;
    const std::uint64_t index = (slot - segment - 128) / 256;
    xorByte(path, segment + 52 + index / 8, static_cast<std::uint8_t>(1u << (index % 8)));
    writeBytes(path, segment + 40, storeLE(loadLE(readBytes(path, segment + 40, 4), 0, 4) + 1, 4));
}

// The first slot of the first used segment of type whose 256 bytes satisfy
// test; its file offset.
std::uint64_t slotWhere(const std::string &path, SegmentType type,
                        const std::function<bool(const std::vector<std::uint8_t> &)> &test) {
    const std::uint64_t segment = firstSegmentOf(path, type);
    const auto used = loadLE(readBytes(path, segment, 128), 36, 4);
    for (std::uint64_t slot = 0; slot < used; ++slot)
        if (test(readBytes(path, segment + 128 + slot * 256, 256)))
            return segment + 128 + slot * 256;
    ADD_FAILURE() << "no such slot of type " << type;
    return segment + 128;
}

// The first names no label, so that the label's name is first read through
// the node's token, not looked up.
const std::vector<std::string> kQueries = {
    "MATCH (n) WHERE n.k = 2 RETURN labels(n)[0]",
    "MATCH (n) RETURN count(n)",
    "MATCH (n:P) RETURN sum(n.k), sum(size(n.s))",
    "MATCH ()-[r:N]->() RETURN count(r), sum(r.w)",
    "MATCH (n:Q) RETURN count(n), sum(n.k)",
};

// What opening a copy and running kQueries gave: the first error, or the rows.
struct Answer {
    std::string error;
    std::vector<std::vector<std::vector<std::string>>> rows;
};

Ran run(qob_driver_db *db, const std::string &text, const qob_driver_params *params = nullptr) {
    qob_driver_result *result = nullptr;
    Outcome outcome = outcomeOf([&](auto e) { return qob_driver_db_execute(db, text.c_str(), params, &result, e); });
    return drain(std::move(outcome), result);
}

Answer openAndQuery(const std::string &path) {
    Answer answer;
    qob_driver_db *db = nullptr;
    const Outcome opened = outcomeOf([&](auto e) { return qob_driver_db_open(path.c_str(), &db, e); });
    if (opened.status != QOB_DRIVER_OK) {
        answer.error = opened.message;
        return answer;
    }
    for (const std::string &query : kQueries) {
        Ran ran = run(db, query);
        if (ran.outcome.status != QOB_DRIVER_OK) {
            answer.error = ran.outcome.message;
            break;
        }
        answer.rows.push_back(std::move(ran.rows));
    }
    qob_driver_db_close(db, nullptr);
    return answer;
}

// Two small databases, built once: "clean" closed cleanly (40 :P nodes with a
// string long enough for a blob, 39 :N edges), and "live" the same plus seven
// commits that only its log holds, copied as a killed process leaves it; the
// last labels the node the first created.
class DamagedFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new graph::testing::TempDir();
        const std::string path = dir_->file("build.qob");
        qob_driver_db *db = nullptr;
        ASSERT_EQ(qob_driver_db_open(path.c_str(), &db, nullptr), QOB_DRIVER_OK);
        ParamsPtr params = newParams();
        qob_driver_params_set_string(params.get(), "s", std::string(600, 'b').c_str(), nullptr);
        ASSERT_EQ(run(db, "UNWIND range(1, 40) AS i CREATE (:P {k: i, s: $s})", params.get()).outcome, ok());
        ASSERT_EQ(run(db, "MATCH (a:P), (b:P) WHERE b.k = a.k + 1 CREATE (a)-[:N {w: a.k}]->(b)").outcome, ok());
        ASSERT_EQ(qob_driver_db_close(db, nullptr), QOB_DRIVER_OK);
        std::filesystem::copy_file(path, dir_->file("clean.qob"));

        ASSERT_EQ(qob_driver_db_open(path.c_str(), &db, nullptr), QOB_DRIVER_OK);
        for (int i = 1; i <= 5; ++i)
            ASSERT_EQ(run(db, "CREATE (:Q {k: " + std::to_string(i) + "})").outcome, ok());
        ASSERT_EQ(run(db, "MATCH (n:P {k: 1}) SET n.t = 'x'").outcome, ok());
        ASSERT_EQ(run(db, "MATCH (q:Q {k: 1}) SET q:R").outcome, ok());
        std::filesystem::copy_file(path, dir_->file("live.qob"));
        std::filesystem::copy_file(path + "-wal", dir_->file("live.qob-wal"));
        ASSERT_EQ(qob_driver_db_close(db, nullptr), QOB_DRIVER_OK);

        // "saved": an index made first (its state record opens the file's
        // first segment), 200 :S nodes with texts of 300 letters, closed;
        // then a node committed and saved by the host, and a node and a text
        // change that only the log holds, copied as a killed process leaves it.
        const std::string saved = dir_->file("build-saved.qob");
        ASSERT_EQ(qob_driver_db_open(saved.c_str(), &db, nullptr), QOB_DRIVER_OK);
        ASSERT_EQ(run(db, "CREATE INDEX si FOR (n:S) ON (n.k)").outcome, ok());
        qob_driver_params_set_string(params.get(), "s", std::string(300, 't').c_str(), nullptr);
        ASSERT_EQ(run(db, "UNWIND range(1, 200) AS i CREATE (:S {k: i, s: $s})", params.get()).outcome, ok());
        ASSERT_EQ(qob_driver_db_close(db, nullptr), QOB_DRIVER_OK);
        ASSERT_EQ(qob_driver_db_open(saved.c_str(), &db, nullptr), QOB_DRIVER_OK);
        ASSERT_EQ(run(db, "CREATE (:S {k: 201, s: 'a'})").outcome, ok());
        ASSERT_EQ(qob_driver_db_save(db, nullptr), QOB_DRIVER_OK);
        ASSERT_EQ(run(db, "CREATE (:S {k: 202, s: 'b'})").outcome, ok());
        ASSERT_EQ(run(db, "MATCH (n:S {k: 7}) SET n.s = 'changed'").outcome, ok());
        std::filesystem::copy_file(saved, dir_->file("saved.qob"));
        std::filesystem::copy_file(saved + "-wal", dir_->file("saved.qob-wal"));
        // "configured": the same, and a setting only the log holds, so the
        // log rewrites the state segment too.
        ASSERT_EQ(run(db, "CALL dbms.setConfig('log.level', 'INFO')").outcome, ok());
        std::filesystem::copy_file(saved, dir_->file("configured.qob"));
        std::filesystem::copy_file(saved + "-wal", dir_->file("configured.qob-wal"));
        ASSERT_EQ(qob_driver_db_close(db, nullptr), QOB_DRIVER_OK);

        // "keyed": 200 :N nodes under an index, each with a text of 300
        // letters (a blob chain), the one of k 100 deleted; closed.
        ASSERT_EQ(qob_driver_db_open(dir_->file("keyed.qob").c_str(), &db, nullptr), QOB_DRIVER_OK);
        for (const char *statement :
             {"CREATE INDEX pk FOR (n:N) ON (n.k)",
              "UNWIND range(1, 200) AS i CREATE (:N {k: i, t: reduce(s = '', j IN range(1, 30) | s + 'abcdefghij')})",
              "MATCH (n:N {k: 100}) DELETE n"})
            ASSERT_EQ(run(db, statement).outcome, ok()) << statement;
        ASSERT_EQ(qob_driver_db_close(db, nullptr), QOB_DRIVER_OK);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // A fresh copy of a fixture (and its log) under name.
    static std::string copyOf(const std::string &fixture, const std::string &name) {
        const std::string to = dir_->file(name + ".qob");
        std::filesystem::remove(to);
        std::filesystem::remove(to + "-wal");
        std::filesystem::copy_file(dir_->file(fixture + ".qob"), to);
        if (std::filesystem::exists(dir_->file(fixture + ".qob-wal")))
            std::filesystem::copy_file(dir_->file(fixture + ".qob-wal"), to + "-wal");
        return to;
    }

    static graph::testing::TempDir *dir_;
};

graph::testing::TempDir *DamagedFileTest::dir_ = nullptr;

struct DamageRow {
    const char *name;
    const char *fixture;
    // Damages the database file at path (its log is path + "-wal").
    std::function<void(const std::string &path)> damage;
    // Part of the error the open or a query must report; "" when the copy must
    // open and give the full answer.
    const char *error;
};

TEST_F(DamagedFileTest, DamageIsReportedAndNeverReadAsLessData) {
    const auto segmentField = [](SegmentType type, std::uint64_t field, std::uint64_t value, std::size_t width) {
        return [=](const std::string &path) {
            writeBytes(path, firstSegmentOf(path, type) + field, storeLE(value, width));
        };
    };
    const auto startIdFlip = [](SegmentType type) {
        return [=](const std::string &path) { xorByte(path, firstSegmentOf(path, type) + 24 + 1, 0x01); };
    };
    const auto logByte = [](std::uint8_t type, std::uint64_t within, std::uint8_t mask, std::size_t n = 0) {
        return [=](const std::string &path) {
            const std::string log = path + "-wal";
            xorByte(log, transactionRecord(log, type, n).at + within, mask);
        };
    };
    const DamageRow rows[] = {
        {"clean copy", "clean", [](const std::string &) {}, ""},
        {"file header checksum flipped", "clean", [](const std::string &p) { xorByte(p, 108, 0x10); },
         "file header checksum"},
        {"edge chain head zeroed", "clean", [](const std::string &p) { writeBytes(p, 8 + 8 * kEdges, storeLE(0, 8)); },
         "file header checksum"},
        {"property chain head zeroed", "clean",
         [](const std::string &p) { writeBytes(p, 8 + 8 * kProperties, storeLE(0, 8)); }, "file header checksum"},
        {"node max id raised to 2^40", "clean",
         [](const std::string &p) { writeBytes(p, 56 + 8 * kNodes, storeLE(std::uint64_t{1} << 40, 8)); }, ""},
        {"node segment startId changed", "clean", startIdFlip(kNodes), "slot 0 of the segment"},
        {"edge segment startId changed", "clean", startIdFlip(kEdges), "slot 0 of the segment"},
        {"property segment startId changed", "clean", startIdFlip(kProperties), "slot 0 of the segment"},
        {"blob segment startId changed", "clean", startIdFlip(kBlobs), "slot 0 of the segment"},
        {"node segment capacity zeroed", "clean", segmentField(kNodes, 32, 0, 4), "capacity 0 is not 512"},
        {"node segment used zeroed", "clean", segmentField(kNodes, 36, 0, 4), "live past its 0 used slots"},
        {"checksums restamped over unchanged slots", "clean", restampChecksums, ""},
        {"relationship's property record cleared, checksums restamped", "clean",
         [](const std::string &p) {
             writeBytes(p, firstSegmentOf(p, kProperties) + 128 + 5 * 256, std::vector<std::uint8_t>(256, 0));
             markFree(p, firstSegmentOf(p, kProperties) + 128 + 5 * 256);
             restampChecksums(p);
         },
         "names property record"},
        {"node's property blob chain marked deleted, checksums restamped", "clean",
         [](const std::string &p) {
             // A chain's head (piece 0) that a node owns, not a token's.
             const std::uint64_t head = slotWhere(p, kBlobs, [](const std::vector<std::uint8_t> &slot) {
                 return loadLE(slot, 8, 8) != 0 && loadLE(slot, 36, 4) == 0 && loadLE(slot, 44, 4) == 0;
             });
             writeBytes(p, head + 49, {0});
             markFree(p, head);
             restampChecksums(p);
         },
         "names property blob chain"},
        {"label token's blob marked deleted, checksums restamped", "clean",
         [](const std::string &p) {
             // Tokens are chains no record owns; the first, of one byte, is
             // the label P, which the fixture named first.
             const std::uint64_t token = slotWhere(p, kBlobs, [](const std::vector<std::uint8_t> &slot) {
                 return loadLE(slot, 8, 8) == 0 && loadLE(slot, 40, 4) == 1 && loadLE(slot, 44, 4) == 0;
             });
             writeBytes(p, token + 49, {0});
             markFree(p, token);
             restampChecksums(p);
         },
         "Corrupted data: token"},
        {"node slot byte flipped", "clean",
         [](const std::string &p) { xorByte(p, firstSegmentOf(p, kNodes) + 128 + 3 * 256 + 40, 0x01); },
         "Segment data corruption detected"},
        {"live copy", "live", [](const std::string &) {}, ""},
        {"edge slot byte flipped beside a live log", "live",
         [](const std::string &p) { xorByte(p, firstSegmentOf(p, kEdges) + 128 + 5 * 256 + 20, 0x01); },
         "Segment data corruption detected"},
        {"log header byte flipped", "live", [](const std::string &p) { xorByte(p + "-wal", 2, 0x01); },
         "its header fails its checks"},
        {"log header zeroed before its records", "live",
         [](const std::string &p) { writeBytes(p + "-wal", 0, std::vector<std::uint8_t>(16, 0)); },
         "its header fails its checks"},
        {"byte of an early image flipped", "live", logByte(4, 32 + 24 + 9, 0x01), "fails its checks"},
        {"bit of an early COMMIT's transaction id flipped", "live", logByte(2, 8, 0x01),
         "belongs to no open transaction"},
        {"bit of an ENTITY_CHANGE's transaction id flipped", "live", logByte(4, 8, 0x02),
         "belongs to no open transaction"},
        {"early COMMIT turned into ROLLBACK", "live", logByte(2, 16, 0x01), "that no COMMIT ended"},
        {"first transaction cut out of the log", "live", [](const std::string &p) { cutTransaction(p + "-wal", 0); },
         "a transaction is missing"},
    };
    Answer clean;
    Answer live;
    for (const DamageRow &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = copyOf(row.fixture, "damaged");
        row.damage(path);
        const Answer answer = openAndQuery(path);
        if (*row.error != '\0') {
            EXPECT_NE(answer.error.find(row.error), std::string::npos) << "error: " << answer.error;
            continue;
        }
        ASSERT_EQ(answer.error, "");
        ASSERT_EQ(answer.rows.size(), kQueries.size());
        Answer &full = std::string(row.fixture) == "clean" ? clean : live;
        if (full.rows.empty())
            full = answer;
        EXPECT_EQ(answer.rows, full.rows);
    }
    // The full answers themselves.
    ASSERT_EQ(clean.rows.size(), kQueries.size());
    EXPECT_EQ(clean.rows[0], (std::vector<std::vector<std::string>>{{"P"}}));
    EXPECT_EQ(clean.rows[1], (std::vector<std::vector<std::string>>{{"40"}}));
    EXPECT_EQ(clean.rows[2], (std::vector<std::vector<std::string>>{{"820", "24000"}}));
    EXPECT_EQ(clean.rows[3], (std::vector<std::vector<std::string>>{{"39", "780"}}));
    ASSERT_EQ(live.rows.size(), kQueries.size());
    EXPECT_EQ(live.rows[1], (std::vector<std::vector<std::string>>{{"45"}}));
    EXPECT_EQ(live.rows[4], (std::vector<std::vector<std::string>>{{"5", "15"}}));
}

// Every file in a folder with its bytes: what a refused open must leave alone.
std::map<std::string, std::vector<std::uint8_t>> folderBytes(const std::filesystem::path &folder) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename().string()] = readBytes(entry.path().string(), 0, entry.file_size());
    return files;
}

// The open's error in process, or "" when it opened (and was closed).
std::string openInProcess(const std::string &path) {
    graph::Database database(path, graph::storage::FileStorage::Open, 1000);
    try {
        database.open();
    } catch (const std::exception &e) {
        return e.what();
    }
    database.close();
    return "";
}

// The same through the C API.
std::string openThroughTheApi(const std::string &path) {
    qob_driver_db *db = nullptr;
    const Outcome opened = outcomeOf([&](auto e) { return qob_driver_db_open(path.c_str(), &db, e); });
    if (db != nullptr)
        qob_driver_db_close(db, nullptr);
    return opened.status == QOB_DRIVER_OK ? std::string() : opened.message;
}

// An open refused for damage writes nothing: the file keeps every byte, no log
// appears beside it, and a log that lay there keeps every byte too.
TEST_F(DamagedFileTest, ARefusedOpenLeavesTheFileAndItsFolderAsItFoundThem) {
    // The header of an empty log written before logs named their file: beside
    // a cleanly closed file it is taken (and renewed) by an open that passes.
    std::vector<std::uint8_t> emptyLog(32, 0);
    emptyLog[0] = 'W', emptyLog[1] = 'L', emptyLog[2] = 'O', emptyLog[3] = 'Q', emptyLog[4] = 1;
    struct Row {
        const char *name;
        std::function<void(const std::string &path)> damage;
        const char *error;
        bool logBeside;
    };
    const auto flipSegmentHeaderByte = [](const std::string &p) { xorByte(p, 200, 0x01); };
    const auto cutInFirstSegment = [](const std::string &p) {
        std::filesystem::resize_file(p, 128 + 128 + 3 * 256 + 10);
    };
    const Row rows[] = {
        {"segment header byte flipped", flipSegmentHeaderByte, "live past its", false},
        {"segment header byte flipped, empty log beside it", flipSegmentHeaderByte, "live past its", true},
        {"file header checksum flipped", [](const std::string &p) { xorByte(p, 108, 0x10); }, "file header checksum",
         false},
        {"file header checksum flipped, empty log beside it", [](const std::string &p) { xorByte(p, 108, 0x10); },
         "file header checksum", true},
        {"file cut inside its first segment's slots", cutInFirstSegment, "beyond the end of the file", false},
        {"file cut inside its first segment's slots, empty log beside it", cutInFirstSegment,
         "beyond the end of the file", true},
        {"wrong magic", [](const std::string &p) { xorByte(p, 0, 0x20); }, "Magic number mismatch", false},
        {"empty file", [](const std::string &p) { std::filesystem::resize_file(p, 0); }, "empty or truncated", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = copyOf("clean", "refused");
        row.damage(path);
        if (row.logBeside) {
            std::ofstream log(path + "-wal", std::ios::binary);
            log.write(reinterpret_cast<const char *>(emptyLog.data()), static_cast<std::streamsize>(emptyLog.size()));
        }
        const auto before = folderBytes(dir_->path());
        qob_driver_db *db = nullptr;
        const Outcome opened = outcomeOf([&](auto e) { return qob_driver_db_open(path.c_str(), &db, e); });
        EXPECT_NE(opened.status, QOB_DRIVER_OK);
        EXPECT_NE(opened.message.find(row.error), std::string::npos) << opened.message;
        if (db != nullptr)
            qob_driver_db_close(db, nullptr);
        EXPECT_TRUE(folderBytes(dir_->path()) == before) << "the open changed the folder";
        EXPECT_EQ(std::filesystem::exists(path + "-wal"), row.logBeside);
        std::filesystem::remove(path + "-wal");
    }
}

// Damage to the file beside a log that holds commits: every check that
// refuses the file without a log runs before the replay writes, so the open is
// refused naming the file, not the log, and file and log keep every byte
// however often it is tried, in process as through the C API.
TEST_F(DamagedFileTest, DamageBesideALogWithCommitsIsRefusedBeforeTheReplayWrites) {
    struct Row {
        const char *name;
        std::function<void(const std::string &path)> damage;
        const char *error;
    };
    // The log's commits write nodes, a property record, tokens and the token
    // tree, never a relationship: the relationship segment is one the replay
    // leaves alone.
    const Row rows[] = {
        {"blob and index chain heads zeroed",
         [](const std::string &p) { writeBytes(p, 32, std::vector<std::uint8_t>(16, 0)); },
         "which no chain of the file reaches"},
        {"node chain head zeroed", [](const std::string &p) { writeBytes(p, 8, std::vector<std::uint8_t>(8, 0)); },
         "which no chain of the file reaches"},
        {"relationship segment header marks a slot past its used ones live",
         [](const std::string &p) { xorByte(p, firstSegmentOf(p, kEdges) + 52 + 20, 0x01); }, "live past its"},
        {"relationship segment startId changed",
         [](const std::string &p) { xorByte(p, firstSegmentOf(p, kEdges) + 24 + 1, 0x01); }, "slot 0 of the segment"},
        {"relationship slot byte flipped",
         [](const std::string &p) { xorByte(p, firstSegmentOf(p, kEdges) + 128 + 0 * 256 + 20, 0x01); },
         "Segment data corruption detected"},
        // The checks pass; only the logged node's first relationship is gone,
        // and nothing tells whether the file lost it or the log a commit.
        {"relationship slots cleared, checksums restamped",
         [](const std::string &p) {
             const std::uint64_t edges = firstSegmentOf(p, kEdges);
             writeBytes(p, edges + 128, std::vector<std::uint8_t>(39 * 256, 0));
             for (std::uint64_t slot = 0; slot < 39; ++slot)
                 markFree(p, edges + 128 + slot * 256);
             restampChecksums(p);
         },
         "or write-ahead log"},
    };
    for (const Row &row : rows) {
        for (int inProcess = 0; inProcess < 2; ++inProcess) {
            SCOPED_TRACE(std::string(row.name) + (inProcess ? ", in process" : ", through the C API"));
            const std::string path = copyOf("live", "beside-log");
            row.damage(path);
            const auto before = folderBytes(dir_->path());
            for (int attempt = 0; attempt < 2; ++attempt) {
                const std::string error = inProcess ? openInProcess(path) : openThroughTheApi(path);
                EXPECT_NE(error.find(row.error), std::string::npos) << "open " << attempt << ": " << error;
                EXPECT_NE(error.find("Damaged database file " + path), std::string::npos) << error;
                EXPECT_EQ(error.find("Damaged WAL file"), std::string::npos) << error;
                EXPECT_TRUE(folderBytes(dir_->path()) == before) << "open " << attempt << " changed the folder";
            }
        }
    }
}

// Damage met only on the way to the replayed state: in a segment the log
// leaves alone that the replay's own reads reach (the state records), or in a
// record the log does not name, in a segment it rewrites (whose data checksum
// the replay computes anew, so only reading the record shows it). The replay
// is staged in memory: the open is refused naming the file, and file and log
// keep every byte, however often it is tried.
TEST_F(DamagedFileTest, DamageTheReplayMeetsIsRefusedBeforeAnythingIsWritten) {
    struct Row {
        const char *name;
        const char *fixture;
        std::function<void(const std::string &path)> damage;
        const char *error;
    };
    const auto slotByte = [](SegmentType type, std::uint64_t slot, std::uint64_t within) {
        return [=](const std::string &p) { xorByte(p, firstSegmentOf(p, type) + 128 + slot * 256 + within, 0x01); };
    };
    const Row rows[] = {
        {"state slot 0 byte flipped", "saved", slotByte(kStates, 0, 44), "Segment data corruption detected"},
        {"state slot 15 byte flipped", "saved", slotByte(kStates, 15, 0), "Segment data corruption detected"},
        {"state slot 272 byte flipped", "saved", slotByte(kStates, 272, 112), "Segment data corruption detected"},
        {"data size of a state record the log does not name, in a segment it rewrites", "configured",
         slotByte(kStates, 0, 34), "dataSize"},
    };
    for (const Row &row : rows) {
        for (int inProcess = 0; inProcess < 2; ++inProcess) {
            SCOPED_TRACE(std::string(row.name) + (inProcess ? ", in process" : ", through the C API"));
            const std::string path = copyOf(row.fixture, "replayed");
            row.damage(path);
            const auto before = folderBytes(dir_->path());
            for (int attempt = 0; attempt < 2; ++attempt) {
                const std::string error = inProcess ? openInProcess(path) : openThroughTheApi(path);
                EXPECT_EQ(error.rfind("Damaged database file " + path + ": ", 0), 0u) << error;
                EXPECT_NE(error.find(row.error), std::string::npos) << "open " << attempt << ": " << error;
                EXPECT_TRUE(folderBytes(dir_->path()) == before) << "open " << attempt << " changed the folder";
            }
        }
    }
}

// Whatever the damage, the refusal begins by naming the damaged file, then
// says what failed; nothing printed says a value was changed, and nothing is.
TEST_F(DamagedFileTest, EveryRefusalForDamageNamesTheFile) {
    struct Row {
        const char *name;
        const char *fixture;
        std::function<void(const std::string &path)> damage;
        const char *error;
    };
    const auto fileField = [](std::uint64_t at, std::uint64_t value, std::size_t width) {
        return [=](const std::string &p) { writeBytes(p, at, storeLE(value, width)); };
    };
    const auto linkOfFirst = [](SegmentType type, std::uint64_t to) {
        return [=](const std::string &p) { writeBytes(p, firstSegmentOf(p, type) + 8, storeLE(to, 8)); };
    };
    const Row rows[] = {
        {"magic", "clean", [](const std::string &p) { xorByte(p, 0, 0x20); }, "Magic number mismatch"},
        {"version", "clean", fileField(104, 99, 4), "Unsupported file format version"},
        {"empty file", "clean", [](const std::string &p) { std::filesystem::resize_file(p, 0); }, "empty or truncated"},
        {"file cut inside its header", "clean", [](const std::string &p) { std::filesystem::resize_file(p, 100); },
         "empty or truncated"},
        {"node chain head misaligned", "clean", fileField(8 + 8 * kNodes, 128 + 64, 8), "links to misaligned offset"},
        {"edge chain head beyond the end", "clean", fileField(8 + 8 * kEdges, 128 + 1000 * kSegmentSize, 8),
         "links beyond the end of the file"},
        {"property chain head on the node segment", "clean",
         [](const std::string &p) { writeBytes(p, 8 + 8 * kProperties, storeLE(firstSegmentOf(p, kNodes), 8)); },
         "links to a segment of type"},
        {"node segment links to a misaligned offset", "clean", linkOfFirst(kNodes, 128 + kSegmentSize + 8),
         "links to misaligned offset"},
        {"edge segment links beyond the end", "clean", linkOfFirst(kEdges, 128 + 1000 * kSegmentSize),
         "links beyond the end of the file"},
        {"edge segment links to a blob segment", "live",
         [](const std::string &p) {
             writeBytes(p, firstSegmentOf(p, kEdges) + 8, storeLE(firstSegmentOf(p, kBlobs), 8));
         },
         "links to a segment of type"},
        {"node segment capacity", "clean",
         [](const std::string &p) { writeBytes(p, firstSegmentOf(p, kNodes) + 32, storeLE(4096, 4)); },
         "Segment header damaged (capacity"},
        {"state segment data checksum", "clean",
         [](const std::string &p) { xorByte(p, firstSegmentOf(p, kStates) + 116, 0x01); }, "checksum"},
        {"state slot byte flipped", "clean",
         [](const std::string &p) { xorByte(p, firstSegmentOf(p, kStates) + 128 + 60, 0x01); },
         "Segment data corruption detected"},
        {"state record's data size, checksums restamped", "clean",
         [](const std::string &p) {
             xorByte(p, firstSegmentOf(p, kStates) + 128 + 34, 0x01);
             restampChecksums(p);
         },
         "dataSize"},
        {"state record's data size, node max id past its segments", "clean",
         [](const std::string &p) {
             writeBytes(p, 56 + 8 * kNodes, storeLE(5000, 8));
             xorByte(p, firstSegmentOf(p, kStates) + 128 + 34, 0x01);
             restampChecksums(p);
         },
         "dataSize"},
        {"tie zeroed beside its own log with commits", "live",
         [](const std::string &p) { writeBytes(p, 112, std::vector<std::uint8_t>(16, 0)); }, "tie to its log"},
        {"tie byte flipped beside its own log with commits", "live",
         [](const std::string &p) { xorByte(p, 115, 0x04); }, "tie to its log"},
    };
    for (const Row &row : rows) {
        for (int inProcess = 0; inProcess < 2; ++inProcess) {
            SCOPED_TRACE(std::string(row.name) + (inProcess ? ", in process" : ", through the C API"));
            const std::string path = copyOf(row.fixture, "named");
            row.damage(path);
            const auto before = folderBytes(dir_->path());
            ::testing::internal::CaptureStdout();
            const std::string error = inProcess ? openInProcess(path) : openThroughTheApi(path);
            const std::string printed = ::testing::internal::GetCapturedStdout();
            EXPECT_EQ(error.rfind("Damaged database file " + path + ": ", 0), 0u) << error;
            EXPECT_NE(error.find(row.error), std::string::npos) << error;
            EXPECT_EQ(error.find("Write-ahead log"), std::string::npos) << error;
            EXPECT_EQ(printed.find("lowered"), std::string::npos) << printed;
            EXPECT_TRUE(folderBytes(dir_->path()) == before) << "the open changed the folder";
        }
    }
}

// A torn tail is not damage: the log ends in zeros or at the end of the file
// inside its last record, and the commits before it are all replayed.
TEST_F(DamagedFileTest, TornTailOfTheLogStillOpens) {
    const std::string path = copyOf("live", "torn");
    const std::string log = path + "-wal";
    const auto records = logRecords(log);
    ASSERT_GE(records.size(), 2u);
    writeBytes(log, records.back().at, std::vector<std::uint8_t>(32, 0)); // the last COMMIT never landed
    const Answer zeroed = openAndQuery(path);
    EXPECT_EQ(zeroed.error, "");
    ASSERT_EQ(zeroed.rows.size(), kQueries.size());
    EXPECT_EQ(zeroed.rows[4], (std::vector<std::vector<std::string>>{{"5", "15"}}));

    const std::string cut = copyOf("live", "cut");
    std::filesystem::resize_file(cut + "-wal", logRecords(cut + "-wal").back().at + 10);
    EXPECT_EQ(openAndQuery(cut).error, "");
}

// A write into a damaged segment, or a commit bound for one, fails before
// anything stamps a new checksum over the damage; a reopen, which replays the
// log, still reports it. Where the recovery itself reads the damaged segment
// (checking what the replayed records name), the open reports it first.
TEST_F(DamagedFileTest, DamagedSegmentStaysDetectableAfterAWriteAndAfterRecovery) {
    struct Case {
        const char *name;
        const char *fixture;
        SegmentType type;
        const char *write;
        const char *read;
    };
    const Case cases[] = {
        {"node segment", "clean", kNodes, "CREATE (:P {k: 100})", "MATCH (n:P) RETURN sum(n.k)"},
        {"edge segment, live log", "live", kEdges, "MATCH (a:P {k: 1}), (b:P {k: 3}) CREATE (a)-[:N {w: 0}]->(b)",
         "MATCH ()-[r:N]->() RETURN sum(r.w)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = copyOf(c.fixture, "laundered");
        xorByte(path, firstSegmentOf(path, c.type) + 128 + 2 * 256 + 30, 0x04);
        // The open's error, else the statement's.
        const auto reported = [&](const char *statement) {
            qob_driver_db *db = nullptr;
            const Outcome opened = outcomeOf([&](auto e) { return qob_driver_db_open(path.c_str(), &db, e); });
            if (opened.status != QOB_DRIVER_OK)
                return opened.message;
            const Ran ran = run(db, statement);
            qob_driver_db_close(db, nullptr);
            return ran.outcome.message;
        };
        const std::string written = reported(c.write);
        EXPECT_NE(written.find("Segment data corruption detected"), std::string::npos) << written;
        for (int reopen = 0; reopen < 2; ++reopen) {
            const std::string read = reported(c.read);
            EXPECT_NE(read.find("Segment data corruption detected"), std::string::npos)
                << "reopen " << reopen << ": " << read;
        }
    }
}

// Each field of a segment header the open cannot trust: a bitmap that
// disagrees with its counts is refused by the open, one damaged in step with
// them by the first use of its segment (the write that would hand out its
// slots), before anything is written over it; a back link is rebuilt from the
// forward links. Where the open passes, a write and a compacting save keep
// every record.
TEST_F(DamagedFileTest, SegmentHeaderDamageIsRefusedBeforeAWriteOrCompactionActsOnIt) {
    enum Verdict { kRefusedAtOpen, kRefusedAtFirstUse, kHarmless };
    struct Row {
        const char *name;
        SegmentType type;
        // Damages the header at offset at of the file at path.
        std::function<void(const std::string &path, std::uint64_t at)> damage;
        Verdict verdict;
        const char *error;
    };
    const auto field = [](std::uint64_t within, std::int64_t by, std::size_t width) {
        return [=](const std::string &p, std::uint64_t at) {
            writeBytes(p, at + within, storeLE(loadLE(readBytes(p, at + within, width), 0, width) + by, width));
        };
    };
    // Slot 99 held k 100, deleted; slot 160 a live node.
    const auto bit = [](std::uint32_t slot) {
        return [=](const std::string &p, std::uint64_t at) { xorByte(p, at + 52 + slot / 8, 1u << (slot % 8)); };
    };
    const auto both = [](auto first, auto second) {
        return [=](const std::string &p, std::uint64_t at) {
            first(p, at);
            second(p, at);
        };
    };
    const auto backLinkTo = [](SegmentType type) {
        return [=](const std::string &p, std::uint64_t at) { writeBytes(p, at + 16, storeLE(firstSegmentOf(p, type), 8)); };
    };
    const Row rows[] = {
        {"live node's bit cleared", kNodes, bit(160), kRefusedAtOpen, "inactive count 1 says 199"},
        {"live blob's bit cleared", kBlobs, bit(160), kRefusedAtOpen, "inactive count"},
        {"deleted node's bit set", kNodes, bit(99), kRefusedAtOpen, "inactive count 1 says 199"},
        {"bit past the used slots set", kNodes, bit(300), kRefusedAtOpen, "slot 300 marked live past its 200"},
        {"used raised", kNodes, field(36, 1, 4), kRefusedAtOpen, "inactive count"},
        {"used lowered", kNodes, field(36, -1, 4), kRefusedAtOpen, "slot 199 marked live past its 199"},
        {"inactive raised", kNodes, field(40, 1, 4), kRefusedAtOpen, "inactive count 2"},
        {"inactive lowered", kNodes, field(40, -1, 4), kRefusedAtOpen, "inactive count 0"},
        {"live node's bit cleared, inactive raised to match", kNodes, both(bit(160), field(40, 1, 4)),
         kRefusedAtFirstUse, "slot 160 holds live record"},
        {"deleted node's bit set, inactive lowered to match", kNodes, both(bit(99), field(40, -1, 4)),
         kRefusedAtFirstUse, "slot 99 holds no live record"},
        {"node segment's back link names the blob segment", kNodes, backLinkTo(kBlobs), kHarmless, ""},
        {"blob segment's back link names the node segment", kBlobs, backLinkTo(kNodes), kHarmless, ""},
        {"node segment's back link misaligned", kNodes, field(16, 12345, 8), kHarmless, ""},
        {"compaction flag set", kNodes, field(120, 1, 1), kHarmless, ""},
    };
    const auto answer = [](qob_driver_db *db) {
        return run(db, "MATCH (n:N) RETURN count(n) AS c, sum(n.k) AS k, sum(size(n.t)) AS t "
                       "UNION ALL MATCH (m:M) RETURN count(m) AS c, sum(m.k) AS k, sum(size(m.t)) AS t");
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = copyOf("keyed", "header");
        const std::uint64_t segment = firstSegmentOf(path, row.type);
        row.damage(path, segment);
        const auto before = folderBytes(dir_->path());
        const auto segmentBytes = readBytes(path, segment, kSegmentSize);
        qob_driver_db *db = nullptr;
        const Outcome opened = outcomeOf([&](auto e) { return qob_driver_db_open(path.c_str(), &db, e); });
        if (row.verdict == kRefusedAtOpen) {
            EXPECT_EQ(opened.message.rfind("Damaged database file " + path + ": Segment header damaged (", 0), 0u)
                << opened.message;
            EXPECT_NE(opened.message.find(row.error), std::string::npos) << opened.message;
            EXPECT_TRUE(folderBytes(dir_->path()) == before) << "the refused open changed the folder";
            continue;
        }
        ASSERT_EQ(opened.status, QOB_DRIVER_OK) << opened.message;
        const Ran written = run(db, "UNWIND range(1000, 1100) AS i CREATE (:M {k: i, t: 'new' + toString(i)})");
        if (row.verdict == kRefusedAtFirstUse) {
            EXPECT_NE(written.outcome.message.find(row.error), std::string::npos) << written.outcome.message;
            EXPECT_NE(answer(db).outcome.message.find(row.error), std::string::npos) << "a read passed it";
            qob_driver_db_close(db, nullptr);
            EXPECT_EQ(readBytes(path, segment, kSegmentSize), segmentBytes) << "the damaged segment was written";
            continue;
        }
        ASSERT_EQ(written.outcome, ok());
        for (const char *statement : {"CALL dbms.setConfig('storage.compaction.enabled', true)",
                                      "MATCH (n:N) WHERE n.k > 150 DELETE n"})
            ASSERT_EQ(run(db, statement).outcome, ok()) << statement;
        ASSERT_EQ(qob_driver_db_save(db, nullptr), QOB_DRIVER_OK);
        const std::vector<std::vector<std::string>> expected = {{"149", "11225", "44700"}, {"101", "106050", "707"}};
        EXPECT_EQ(answer(db).rows, expected);
        ASSERT_EQ(qob_driver_db_close(db, nullptr), QOB_DRIVER_OK);
        ASSERT_EQ(qob_driver_db_open(path.c_str(), &db, nullptr), QOB_DRIVER_OK);
        EXPECT_EQ(answer(db).rows, expected) << "after a reopen";
        qob_driver_db_close(db, nullptr);
    }
}

} // namespace
} // namespace damaged_files
} // namespace qob::testing
