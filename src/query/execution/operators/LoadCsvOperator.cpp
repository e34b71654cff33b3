#include "query/execution/operators/LoadCsvOperator.hpp"

#include "query/StackRoom.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "query/execution/operators/OperatorSupport.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"

namespace graph::query::execution::operators {

LoadCsvOperator::LoadCsvOperator(PhysicalPlan input, std::shared_ptr<expressions::Expression> urlExpression,
                                 std::string variable, bool withHeaders, std::string fieldTerminator,
                                 storage::DataManager *dataManager, size_t maxRecordBytes)
    : input_(std::move(input)), urlExpression_(std::move(urlExpression)), variable_(std::move(variable)),
      withHeaders_(withHeaders), fieldTerminator_(std::move(fieldTerminator)), dataManager_(dataManager),
      maxRecordBytes_(maxRecordBytes) {}

LoadCsvOperator::~LoadCsvOperator() = default;

std::string LoadCsvOperator::pathOf(const std::string &source) {
    static const std::string scheme = "file:///";
    if (source.compare(0, scheme.size(), scheme) != 0)
        return source;
    std::string path = source.substr(scheme.size());
    if (!path.empty() && path.front() == '/')
        path.erase(0, 1);
    return path;
}

bool LoadCsvOperator::isRemoteUrl(const std::string &source) {
    // A scheme is a letter, then letters, digits, '+', '-' or '.', then "://".
    const size_t end = source.find("://");
    if (end == std::string::npos || end == 0 || !std::isalpha(static_cast<unsigned char>(source[0])))
        return false;
    for (size_t i = 1; i < end; ++i) {
        const auto c = static_cast<unsigned char>(source[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    std::string scheme = source.substr(0, end);
    for (char &c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme != "file";
}

void LoadCsvOperator::open() {
    requireStackRoom();
    if (fieldTerminator_.empty())
        throw std::runtime_error("LOAD CSV: field terminator must not be empty");
    if (input_)
        input_->open();
    reader_.reset();
    headers_.clear();
    inputBatch_.reset();
    inputIndex_ = 0;
    inputEnded_ = false;
    currentRow_ = Record();
    currentCost_ = RowCopyCost();
    if (!input_)
        openSource(currentRow_);
}

void LoadCsvOperator::openSource(const Record &row) {
    reader_.reset();
    const PropertyValue source = expressions::evaluateExpression(
        urlExpression_.get(), row, dataManager_, parametersOf(executionContext), guardOf(executionContext));
    if (source.getType() != PropertyType::STRING)
        throw std::runtime_error("LOAD CSV: URL expression must evaluate to a string");
    if (isRemoteUrl(source.asString()))
        throw std::runtime_error("LOAD CSV: URLs are not read, only files in the folder LOAD CSV may read: " +
                                 source.asString());
    // Query text may come from a host's users: only files inside the one
    // configured folder are read, and none at all when it is unset.
    const std::string folder = executionContext != nullptr ? executionContext->csvFolder : std::string();
    if (folder.empty())
        throw std::runtime_error("LOAD CSV is turned off: no folder is set to read files from");
    reader_ = CsvReader::openInFolder(executionContext->csvFolderBoundary, folder, pathOf(source.asString()),
                                      fieldTerminator_, maxRecordBytes_, guardOf(executionContext));
    headers_.clear();
    headerBytes_ = 0;
    if (withHeaders_ && reader_->hasNext()) {
        headers_ = reader_->next();
        // Each header is a key of every row's map: a repeated one would keep
        // one field and lose the other, as a map literal cannot.
        std::unordered_set<std::string> seen;
        for (const std::string &header : headers_)
            if (!seen.insert(header).second)
                throw std::runtime_error("LOAD CSV: the header names the column `" + header + "` twice");
        for (const std::string &header : headers_)
            headerBytes_ += header.size();
    }
}

void LoadCsvOperator::close() {
    reader_.reset();
    inputBatch_.reset();
    if (input_)
        input_->close();
}

std::vector<std::string> LoadCsvOperator::getOutputVariables() const {
    std::vector<std::string> names = inputOutputs(input_);
    names.push_back(variable_);
    return names;
}

std::string LoadCsvOperator::toString() const {
    return "LoadCsv(" + variable_ + (withHeaders_ ? ", WITH HEADERS)" : ")");
}

std::vector<PhysicalOperator *> LoadCsvOperator::getChildren() const { return inputList(input_); }

PropertyValue LoadCsvOperator::valueOf(std::vector<std::string> fields) const {
    // The fields' texts were charged as they were read; what is built here is
    // the list, or the map whose keys copy the header's names on every row.
    if (QueryGuard *guard = guardOf(executionContext)) {
        const uint64_t entries = withHeaders_ ? std::min(headers_.size(), fields.size()) : fields.size();
        const uint64_t perEntry = sizeof(PropertyValue) + (withHeaders_ ? sizeof(std::string) : 0);
        guard->chargeBytes(entries * perEntry + (withHeaders_ ? headerBytes_ : 0));
    }
    if (!withHeaders_) {
        PropertyList list;
        list.reserve(fields.size());
        for (std::string &field : fields)
            list.emplace_back(std::move(field));
        return PropertyValue(std::move(list));
    }
    // Surplus fields are dropped, missing ones leave their key out.
    PropertyMap map;
    const size_t n = std::min(headers_.size(), fields.size());
    for (size_t i = 0; i < n; ++i)
        map[headers_[i]] = PropertyValue(std::move(fields[i]));
    return PropertyValue(std::move(map));
}

Batch LoadCsvOperator::produce() {
    requireStackRoom();
    // Room is taken as rows come, not a full batch up front: in a chain of
    // clauses every level holds its batch while it pulls the level below.
    RecordBatch output;
    while (output.size() < kBatchRows) {
        if (!reader_) {
            if (!input_)
                break;
            if (!inputBatch_ || inputIndex_ >= inputBatch_->size()) {
                // Pulling an ended input again would walk the whole chain
                // below once more per call.
                inputBatch_ = inputEnded_ ? std::nullopt : input_->next();
                inputIndex_ = 0;
                if (!inputBatch_) {
                    inputEnded_ = true;
                    break;
                }
                continue;
            }
            currentRow_ = std::move((*inputBatch_)[inputIndex_++]);
            currentCost_ = RowCopyCost::of(currentRow_);
            openSource(currentRow_);
            continue;
        }
        if (!reader_->hasNext()) {
            reader_.reset();
            continue;
        }
        currentCost_.charge(executionContext);
        Record row = currentRow_;
        row.setValue(variable_, valueOf(reader_->next()));
        output.push_back(std::move(row));
    }
    if (output.empty())
        return std::nullopt;
    return output;
}

} // namespace graph::query::execution::operators
