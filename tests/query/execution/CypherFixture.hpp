#pragma once

#include "OperatorFixture.hpp"

#include "parser/cypher/CypherParserImpl.hpp"
#include "query/PreparedPlan.hpp"

#include <functional>

namespace graph::query::testing {

// Operators fed by hand: fixed rows, handed out in the given batch sizes
// (all at once when none are given), with a log of the calls it received.
class RowsSource : public execution::PhysicalOperator {
public:
    RowsSource(std::vector<execution::Record> rows, std::vector<std::string> columns, std::vector<size_t> sizes = {},
               std::vector<std::string> *log = nullptr, std::string name = "src")
        : rows_(std::move(rows)), columns_(std::move(columns)), sizes_(std::move(sizes)), log_(log),
          name_(std::move(name)) {}
    void open() override {
        position_ = 0;
        batch_ = 0;
        note("open");
    }
    execution::Batch produce() override {
        ++pulls;
        const bool more = sizes_.empty() ? position_ < rows_.size() : batch_ < sizes_.size();
        if (!more) {
            note("end");
            return std::nullopt;
        }
        const size_t size = sizes_.empty() ? rows_.size() : sizes_[batch_++];
        execution::RecordBatch batch;
        for (size_t i = 0; i < size && position_ < rows_.size(); ++i)
            batch.push_back(rows_[position_++]);
        return batch;
    }
    void close() override { note("close"); }
    std::vector<std::string> getOutputVariables() const override { return columns_; }
    std::string toString() const override { return name_; }
    std::vector<execution::PhysicalOperator *> getChildren() const override { return {}; }
    int pulls = 0;

private:
    void note(const char *what) {
        if (log_ != nullptr)
            log_->push_back(name_ + " " + what);
    }
    std::vector<execution::Record> rows_;
    std::vector<std::string> columns_;
    std::vector<size_t> sizes_;
    std::vector<std::string> *log_;
    std::string name_;
    size_t position_ = 0;
    size_t batch_ = 0;
};

// One row per value, bound as a value under column.
inline std::vector<execution::Record> valueRows(const std::string &column, const std::vector<PropertyValue> &values) {
    std::vector<execution::Record> rows(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        rows[i].setValue(column, values[i]);
    return rows;
}

// Runs Cypher text through the front end, the converter and the operators,
// over the fixture's graph.
class CypherFixture : public OperatorFixture {
protected:
    std::vector<execution::Record> query(const std::string &text, concurrent::ThreadPool *pool = nullptr,
                                         std::vector<size_t> *batchSizes = nullptr) {
        PreparedPlan prepared = parser_.parseToLogicalPlan(text);
        execution::PhysicalPlan plan = convert(*prepared.root);
        columns_ = plan->getOutputVariables();
        return run(*plan, pool, batchSizes);
    }

    // Each row as "a|b|..." over the given names: a node by its name, a value
    // by its text, "-" when unbound.
    std::vector<std::string> table(const std::vector<execution::Record> &rows, const std::vector<std::string> &names) {
        std::vector<std::string> out;
        for (const execution::Record &row : rows) {
            std::string line;
            for (size_t i = 0; i < names.size(); ++i) {
                line += i == 0 ? "" : "|";
                if (const auto node = row.getNode(names[i]))
                    line += "node:" + names_[node->id];
                else if (const auto value = row.getValue(names[i]))
                    line += valueToString(*value);
                else
                    line += "-";
            }
            out.push_back(line);
        }
        return out;
    }

    parser::cypher::CypherParserImpl parser_;
    std::vector<std::string> columns_;
};

} // namespace graph::query::testing
