#include "qob_driver.h"
#include "support/TempDir.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The defined dynamic symbols of the shared library, by name.
std::vector<std::string> exportedSymbols() {
    const std::string command = std::string("nm -D --defined-only '") + QOB_DRIVER_LIBRARY + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<std::string> names;
    if (!pipe)
        return names;
    char line[4096];
    while (fgets(line, sizeof line, pipe.get())) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        names.push_back(text.substr(text.find_last_of(' ') + 1));
    }
    return names;
}

bool isAllocationFunction(const std::string &name) {
    for (const char *prefix : {"_Znw", "_Zna", "_Zdl", "_Zda"})
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// A host links against the C API only; engine and C++ runtime symbols leaking
// out would clash with the host's own. The global allocation functions are the
// exception: they are meant to replace the defaults, and a host's own win.
TEST(LibraryExportsTest, OnlyTheCApiIsExported) {
    const std::vector<std::string> names = exportedSymbols();
    std::size_t api = 0;
    for (const std::string &name : names) {
        if (name.rfind("qob_driver_", 0) == 0)
            ++api;
        else if (!isAllocationFunction(name))
            ADD_FAILURE() << "unexpected export: " << name;
    }
    EXPECT_GE(api, 100u);
    for (const char *call : {"qob_driver_db_open", "qob_driver_result_next", "qob_driver_value_ref_map_key",
                             "qob_driver_error_free", "qob_driver_runtime_version"})
        EXPECT_NE(std::find(names.begin(), names.end(), call), names.end()) << call;
}

// A host may load the library at run time rather than link it: its
// thread-local state must not need the loader's small reserve for libraries
// loaded at start. The host's own operator new (here this program's) serves
// the library then.
TEST(LibraryExportsTest, AHostLoadsTheLibraryAtRunTimeAndRunsAStatement) {
    void *library = dlopen(QOB_DRIVER_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto open = reinterpret_cast<decltype(&qob_driver_db_open)>(dlsym(library, "qob_driver_db_open"));
    const auto execute = reinterpret_cast<decltype(&qob_driver_db_execute)>(dlsym(library, "qob_driver_db_execute"));
    const auto next = reinterpret_cast<decltype(&qob_driver_result_next)>(dlsym(library, "qob_driver_result_next"));
    const auto getInt = reinterpret_cast<decltype(&qob_driver_result_get_int64)>(dlsym(library, "qob_driver_result_get_int64"));
    const auto freeResult = reinterpret_cast<decltype(&qob_driver_result_free)>(dlsym(library, "qob_driver_result_free"));
    const auto close = reinterpret_cast<decltype(&qob_driver_db_close)>(dlsym(library, "qob_driver_db_close"));
    ASSERT_TRUE(open && execute && next && getInt && freeResult && close);
    graph::testing::TempDir dir;
    qob_driver_db *db = nullptr;
    ASSERT_EQ(open(dir.file("loaded.qob").c_str(), &db, nullptr), QOB_DRIVER_OK);
    qob_driver_result *result = nullptr;
    ASSERT_EQ(execute(db, "UNWIND range(1, 1000) AS i RETURN sum(i)", nullptr, &result, nullptr), QOB_DRIVER_OK);
    int64_t sum = 0;
    EXPECT_EQ(next(result, nullptr), QOB_DRIVER_ROW);
    EXPECT_EQ(getInt(result, 0, &sum, nullptr), QOB_DRIVER_OK);
    EXPECT_EQ(sum, 500500);
    freeResult(result);
    EXPECT_EQ(close(db, nullptr), QOB_DRIVER_OK);
}

} // namespace
