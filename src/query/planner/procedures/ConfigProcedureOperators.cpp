#include "query/planner/procedures/ConfigProcedureOperators.hpp"

#include "core/SystemConfigManager.hpp"
#include "query/ExecutionContext.hpp"
#include "query/QueryGuard.hpp"
#include "storage/state/SystemStateManager.hpp"

namespace graph::query::execution::operators {

namespace {

// A configuration manager of the operator's own over the data manager; it
// applies nothing itself, the database's registered manager follows changes.
config::SystemConfigManager configOver(const std::shared_ptr<storage::DataManager> &dataManager) {
    return config::SystemConfigManager(std::make_shared<storage::state::SystemStateManager>(dataManager), {});
}

} // namespace

SetConfigOperator::SetConfigOperator(std::shared_ptr<storage::DataManager> dataManager, std::string key,
                                     PropertyValue value)
    : dataManager_(std::move(dataManager)), key_(std::move(key)), value_(std::move(value)) {}

size_t SetConfigOperator::run() {
    // This manager has no file of its own: the run knows the database's folder.
    if (key_ == config::SystemConfigManager::kLoadCsvFolder && value_.getType() == PropertyType::STRING)
        config::SystemConfigManager::requireCsvFolderInside(
            value_.asString(), executionContext != nullptr ? executionContext->csvFolderBoundary : std::string());
    // The record keeps the key and value for good: a statement stores there no
    // more than its limits let it build, and a value past the memory limit is
    // refused before it is written.
    if (executionContext != nullptr && executionContext->guard != nullptr)
        executionContext->guard->chargeBytes(
            key_.size() + (value_.getType() == PropertyType::STRING ? value_.asString().size() : sizeof(std::int64_t)));
    configOver(dataManager_).setConfig(key_, value_);
    return 1;
}

Record SetConfigOperator::row(size_t) const {
    Record record;
    record.setValue("key", PropertyValue(key_));
    record.setValue("value", value_);
    record.setValue("status", PropertyValue(std::string("OK")));
    return record;
}

ListConfigOperator::ListConfigOperator(std::shared_ptr<storage::DataManager> dataManager, std::string key)
    : dataManager_(std::move(dataManager)), key_(std::move(key)) {}

size_t ListConfigOperator::run() {
    fields_.clear();
    config::SystemConfigManager config = configOver(dataManager_);
    if (key_.empty()) {
        for (auto &[name, value] : config.listConfig())
            fields_.emplace_back(name, std::move(value));
    } else if (std::optional<PropertyValue> value = config.getConfig(key_)) {
        // One key reads that key alone, not every stored one.
        fields_.emplace_back(key_, std::move(*value));
    }
    return fields_.size();
}

Record ListConfigOperator::row(size_t i) const {
    Record record;
    record.setValue("key", PropertyValue(fields_[i].first));
    record.setValue("value", fields_[i].second);
    return record;
}

} // namespace graph::query::execution::operators
