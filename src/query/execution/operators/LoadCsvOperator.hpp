#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"
#include "query/execution/operators/CsvReader.hpp"
#include "query/execution/operators/RowCopyCost.hpp"

namespace graph::storage {
class DataManager;
}
namespace graph::query::expressions {
class Expression;
}

namespace graph::query::execution::operators {

// LOAD CSV: one row per record of a local CSV file, binding variable to the
// record as a list of strings or, with headers, as a map by the first
// record's names. With an input plan the source is evaluated and the file
// read once per input row, each record extending that row; without one the
// file is opened once per run, at open. The source may use parameters and
// row bindings; "file:///" is stripped, nothing else is fetched. Every
// record charges the run's guard what copying its input row duplicates, and
// the bytes it reads and the values it makes as they are made.
// Owns its input and the open reader.
class LoadCsvOperator : public PhysicalOperator {
public:
    LoadCsvOperator(PhysicalPlan input, std::shared_ptr<expressions::Expression> urlExpression, std::string variable,
                    bool withHeaders, std::string fieldTerminator, storage::DataManager *dataManager = nullptr,
                    size_t maxRecordBytes = CsvReader::kDefaultMaxRecordBytes);
    ~LoadCsvOperator() override;

    void open() override;
    Batch produce() override;
    void close() override;
    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override;
    std::vector<PhysicalOperator *> getChildren() const override;

    // The file path a source names: "file:///" and then one more "/" are
    // dropped; any other text is a path as written. A relative path is read
    // from the run's LOAD CSV folder, an absolute one only inside it.
    static std::string pathOf(const std::string &source);
    // Whether a source names a URL of a scheme other than file ("https://...").
    // Such sources are refused: only files are read.
    static bool isRemoteUrl(const std::string &source);

private:
    void openSource(const Record &row);
    PropertyValue valueOf(std::vector<std::string> fields) const;

    PhysicalPlan input_;
    std::shared_ptr<expressions::Expression> urlExpression_;
    std::string variable_;
    bool withHeaders_;
    std::string fieldTerminator_;
    storage::DataManager *dataManager_;
    size_t maxRecordBytes_;
    std::unique_ptr<CsvReader> reader_;
    std::vector<std::string> headers_;
    uint64_t headerBytes_ = 0; // the header names' length, copied into every row's map
    Batch inputBatch_;
    size_t inputIndex_ = 0;
    Record currentRow_;
    RowCopyCost currentCost_;
    bool inputEnded_ = false;
};

} // namespace graph::query::execution::operators
