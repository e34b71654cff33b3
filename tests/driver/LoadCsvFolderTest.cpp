// LOAD CSV reads only inside its configured folder: by default the folder
// holding the database file, none at all when the setting is empty.
#include "DriverDatabase.hpp"

#include "storage/platform/NativeFile.hpp"
#include "support/TempDir.hpp"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

namespace qob::testing {
namespace {

namespace fs = std::filesystem;

void writeText(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the text has left its buffer
    // before a statement reads the file.
    std::ofstream(path) << text;
}

// Opens files as a kernel without openat2 makes it, while it lives.
class WalkWithoutKernelCheck {
public:
    explicit WalkWithoutKernelCheck(bool on) { graph::storage::platform::NativeFile::walkBeneathForTesting(on); }
    // Sets the switch to false and not to its earlier value, so two of these objects must not
    // overlap.
    ~WalkWithoutKernelCheck() { graph::storage::platform::NativeFile::walkBeneathForTesting(false); }
};

// Lays out readable files inside the database's folder, a secret in a second temporary folder, and
// two links leading from the first to the second: one to the file, one to the whole folder. Tests
// compare the text that load returns, which is either a record or an error message.
class LoadCsvFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeText(folder_ / "in.csv", "a,b\n");
        writeText(folder_ / "sub" / "deep.csv", "c\n");
        writeText(outside_.path() / "secret.csv", "s\n");
        fs::create_symlink(outside_.path() / "secret.csv", folder_ / "link.csv");
        fs::create_symlink(outside_.path(), folder_ / "linkdir");
    }

    // The first record's fields joined by '|', or the error message.
    std::string load(const std::string &source) {
        // Passing the source as a parameter keeps quotes or backslashes in a path from changing
        // the query text.
        ParamsPtr params = newParams();
        qob_driver_params_set_string(params.get(), "src", source.c_str(), nullptr);
        // The separator goes before each field, so the record "a,b" comes back as "|a|b" and a
        // single field c as "|c". That leading bar also tells a record from an error message.
        const Ran ran = db_.run("LOAD CSV FROM $src AS r RETURN reduce(s = '', f IN r | s + '|' + f) AS t LIMIT 1",
                                params.get());
        if (ran.outcome != ok())
            return ran.outcome.message;
        return ran.rows.empty() ? "no rows" : ran.rows[0][0];
    }

    DriverDatabase db_;
    // Derived from db_, so it must stay declared after it: members are initialised in the order of
    // declaration.
    const fs::path folder_ = fs::path(db_.path()).parent_path();
    graph::testing::TempDir outside_;
};

TEST_F(LoadCsvFolderTest, ReadsOnlyInsideTheFolder) {
    const std::string outsideFile = (outside_.path() / "secret.csv").string();
    // Climbs out by a relative path and names the other temporary folder, so the refusal is tested
    // on dot-dot steps and not on an absolute path.
    const std::string escape = "../" + outside_.path().filename().string() + "/secret.csv";
    const std::string refused = "LOAD CSV: file is outside the folder LOAD CSV may read: ";
    struct Case {
        const char *name;
        std::string source;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"plain relative path", "in.csv", "|a|b"},
        {"file URL", "file:///in.csv", "|a|b"},
        {"file URL into a subfolder", "file:///sub/deep.csv", "|c"},
        {"dot-dot that stays inside", "sub/../in.csv", "|a|b"},
        {"absolute path inside", (folder_ / "in.csv").string(), "|a|b"},
        {"missing file inside", "none.csv", "CsvReader: cannot open file: " + (folder_ / "none.csv").string()},
        {"missing file by URL", "file:///etc/passwd", "CsvReader: cannot open file: " + (folder_ / "etc/passwd").string()},
        {"dot-dot out", escape, refused + escape},
        {"absolute path outside", outsideFile, refused + outsideFile},
        {"system file", "/etc/passwd", refused + "/etc/passwd"},
        {"host environment", "/proc/self/environ", refused + "/proc/self/environ"},
        {"absolute dot-dot out", (folder_ / ".." / "x.csv").string(), refused + (folder_ / ".." / "x.csv").string()},
        {"symbolic link to a file out", "link.csv", refused + "link.csv"},
        {"symbolic link to a folder out", "file:///linkdir/secret.csv", refused + "linkdir/secret.csv"},
        {"the folder itself", "sub", "CsvReader: not a regular file: " + (folder_ / "sub").string()},
    };
    // Both ways of opening must give the same text for each case, down to the error messages.
    for (const bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "walked" : "checked by the kernel");
        const WalkWithoutKernelCheck mode(walk);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(load(c.source), c.expected);
        }
    }
}

TEST_F(LoadCsvFolderTest, TheSettingNarrowsOrTurnsOffTheFolder) {
    const std::string refused = "LOAD CSV: file is outside the folder LOAD CSV may read: ";
    ASSERT_EQ(db_.run("CALL dbms.setConfig('query.load_csv.folder', '" + (folder_ / "sub").string() + "')").outcome,
              ok());
    EXPECT_EQ(load("deep.csv"), "|c");
    // This file lies in the database's folder and was readable by default; it is refused now
    // because the setting replaces that default and does not add to it.
    EXPECT_EQ(load((folder_ / "in.csv").string()), refused + (folder_ / "in.csv").string());

    // A relative folder lies in the database's folder, wherever the host runs.
    ASSERT_EQ(db_.run("CALL dbms.setConfig('query.load_csv.folder', 'sub')").outcome, ok());
    EXPECT_EQ(load("deep.csv"), "|c");
    EXPECT_EQ(load("none.csv"), "CsvReader: cannot open file: " + (folder_ / "sub" / "none.csv").string());
    // The relative setting must survive closing and opening the file and still resolve to the same
    // folder.
    db_.reopen();
    EXPECT_EQ(load("deep.csv"), "|c");
    // A folder that does not exist is accepted when set; the error comes with the first read.
    ASSERT_EQ(db_.run("CALL dbms.setConfig('query.load_csv.folder', 'missing')").outcome, ok());
    EXPECT_EQ(load("deep.csv"), "LOAD CSV: cannot read the folder: " + (folder_ / "missing").string());

    ASSERT_EQ(db_.run("CALL dbms.setConfig('query.load_csv.folder', '')").outcome, ok());
    EXPECT_EQ(load("in.csv"), "LOAD CSV is turned off: no folder is set to read files from");

    ASSERT_EQ(db_.run("CALL dbms.setConfig('query.load_csv.folder', '" + (folder_ / "none").string() + "')").outcome,
              ok());
    EXPECT_EQ(load("in.csv"), "LOAD CSV: cannot read the folder: " + (folder_ / "none").string());
}

// Query text must not widen what LOAD CSV reads: a folder outside the
// database file's folder, directly or through a link, is refused.
TEST_F(LoadCsvFolderTest, TheSettingNeverLeavesTheDatabaseFolder) {
    const std::string boundary = "must lie inside the folder of the database file: " + folder_.string();
    // Root, parent and linked folders are tried, the last two both as absolute and as relative
    // paths, since each form has to be resolved before it can be compared with the boundary.
    for (const std::string &target : {outside_.path().string(), std::string("/"), (folder_ / "linkdir").string(),
                                      (folder_ / "..").string(), std::string(".."), std::string("linkdir")}) {
        SCOPED_TRACE(target);
        const Ran ran = db_.run("CALL dbms.setConfig('query.load_csv.folder', '" + target + "')");
        EXPECT_NE(ran.outcome.message.find(boundary), std::string::npos) << ran.outcome.message;
        // A refused setting must leave the former one in force, so the default folder is still
        // readable.
        EXPECT_EQ(load("in.csv"), "|a|b");
    }

    // A folder inside that later becomes a link out is refused when read.
    fs::create_directories(folder_ / "later");
    // Accepted, because at this moment the name is a real folder inside; only the swap below turns
    // it into a link.
    ASSERT_EQ(db_.run("CALL dbms.setConfig('query.load_csv.folder', '" + (folder_ / "later").string() + "')").outcome,
              ok());
    fs::remove(folder_ / "later");
    fs::create_directory_symlink(outside_.path(), folder_ / "later");
    // The secret does exist behind the link, so this read would succeed if the folder were checked
    // only when it is set.
    EXPECT_EQ(load("secret.csv"), "LOAD CSV: the folder " + (folder_ / "later").string() +
                                      " lies outside the folder of the database file: " + folder_.string());
}

// The folder setting names a link that another thread swings between a folder
// inside and one outside while statements read through it: a read either
// gets the inside file or is refused, never the outside one.
TEST_F(LoadCsvFolderTest, ALinkSwungDuringReadsNeverLeadsOutside) {
    // Both files have the same name but different contents, so the record read shows which folder
    // the link led to.
    writeText(folder_ / "inside" / "data.csv", "in\n");
    writeText(outside_.path() / "data.csv", "secret\n");
    const fs::path swing = folder_ / "swing";
    // The relative target is resolved from the link's own folder, so this leads to folder_ /
    // "inside".
    fs::create_directory_symlink("inside", swing);
    ASSERT_EQ(db_.run("CALL dbms.setConfig('query.load_csv.folder', '" + swing.string() + "')").outcome, ok());
    ASSERT_EQ(load("data.csv"), "|in");

    const fs::path toInside = folder_ / "swing-in";
    const fs::path toOutside = folder_ / "swing-out";
    for (const bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "walked" : "checked by the kernel");
        const WalkWithoutKernelCheck mode(walk);
        std::atomic<bool> stop{false};
        std::thread swinger([&] {
            // rename replaces the link in one step, so the name always exists.
            for (bool out = true; !stop.load(); out = !out) {
                const fs::path &next = out ? toOutside : toInside;
                std::error_code ignored;
                // The rename below uses up the spare link, so it is made anew each turn. The
                // error_code form matters here: an exception leaving the thread's function would
                // end the process.
                fs::create_directory_symlink(out ? outside_.path() : fs::path("inside"), next, ignored);
                std::rename(next.c_str(), swing.c_str());
            }
        });
        int inside = 0;
        for (int i = 0; i < 400; ++i) {
            // Three results are allowed: the inside record, a refusal because the link leads out,
            // or a folder that could not be read. "|secret" matches none and is reported. The
            // failure is recorded without leaving the loop, since returning before the join would
            // destroy a joinable thread and terminate the program.
            const std::string got = load("data.csv");
            if (got == "|in")
                ++inside;
            else if (got.rfind("LOAD CSV: the folder " + swing.string() + " lies outside", 0) != 0 &&
                     got.rfind("LOAD CSV: cannot read the folder", 0) != 0)
                ADD_FAILURE() << "read " << i << " gave: " << got;
        }
        stop = true;
        // The thread uses stop and the paths by reference, so it must have ended before they go
        // out of scope and before the link is set again below.
        swinger.join();
        // The count is printed and not judged, because it depends on how the two threads happen to
        // interleave.
        std::cout << (walk ? "walked: " : "kernel: ") << inside << " of 400 reads inside, the rest refused\n";
    }

    // The swinging may have ended with the link pointing either way. remove deletes the link
    // itself and not its target; the read then shows that earlier refusals have no lasting effect
    // on the unchanged setting.
    fs::remove(swing);
    fs::create_directory_symlink("inside", swing);
    EXPECT_EQ(load("data.csv"), "|in");
}

// Text that is not UTF-8 or holds NUL is refused with its line, not stored.
TEST_F(LoadCsvFolderTest, RefusesRecordsThatAreNotText) {
    // The byte E9 opens a multi-byte sequence in UTF-8, but a newline follows it, so the second
    // record is invalid. The first is good, which proves that the error counts lines.
    writeText(folder_ / "latin1.csv", "ok\ncaf\xE9\n");
    // The length 6 is needed: built from the literal alone, the string would end at the NUL and
    // the file would hold only "a\nb".
    writeText(folder_ / "nul.csv", std::string("a\nb\0c\n", 6));
    // Run directly and not through load, whose LIMIT 1 asks for the first record only, while the
    // bad one is the second.
    EXPECT_EQ(db_.run("LOAD CSV FROM 'latin1.csv' AS r RETURN r").outcome.message,
              "CsvReader: record at line 2 is not valid UTF-8");
    EXPECT_EQ(db_.run("LOAD CSV FROM 'nul.csv' AS r RETURN r").outcome.message,
              "CsvReader: record at line 2 holds a NUL byte");
}

} // namespace
} // namespace qob::testing
