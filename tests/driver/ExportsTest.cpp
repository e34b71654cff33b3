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

} // namespace
