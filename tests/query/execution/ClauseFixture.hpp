#pragma once

#include "CypherFixture.hpp"

#include <fstream>

namespace graph::query::testing {

// CypherFixture with the columns handed back, batch sizes, and small input
// files written into the fixture's directory.
class ClauseFixture : public CypherFixture {
protected:
    PreparedPlan prepare(const std::string &text) { return parser_.parseToLogicalPlan(text); }

    // Every row of one run of the statement, with the columns the root declares.
    std::vector<execution::Record> query(const std::string &text, std::vector<std::string> *columns = nullptr,
                                         std::vector<size_t> *batchSizes = nullptr) {
        std::vector<execution::Record> rows = CypherFixture::query(text, nullptr, batchSizes);
        if (columns != nullptr)
            *columns = columns_;
        return rows;
    }

    // Writes bytes exactly as given and returns the path.
    std::string writeFile(const std::string &name, const std::string &bytes) {
        const std::string path = dir_.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // The value bound under name in each row as text: strings bare, other
    // values by valueToString, "<null>" when unbound.
    static std::vector<std::string> strings(const std::vector<execution::Record> &rows, const std::string &name) {
        std::vector<std::string> out;
        for (const auto &row : rows) {
            const auto value = row.getValue(name);
            if (!value)
                out.push_back("<null>");
            else
                out.push_back(value->getType() == PropertyType::STRING ? value->asString() : valueToString(*value));
        }
        return out;
    }
};

} // namespace graph::query::testing
