/*
 * Runs statements on a Database in this process and returns columns and cells as text. Both public
 * run methods go through execute, which prepares the plan, picks the kind of transaction from it,
 * runs it, renders the rows and commits. Standard exceptions on that path become the outcome's
 * error, whereas those from opening or reopening reach the caller.
 */
#include "support/InProcessQueryHook.hpp"

#include "support/QueryValueText.hpp"

#include "core/Database.hpp"
#include "query/ExecutionContext.hpp"
#include "query/GraphReader.hpp"
#include "query/QueryEngine.hpp"
#include "storage/FileStorage.hpp"
#include "storage/TransactionManager.hpp"
#include "storage/data/DataManager.hpp"

#include <variant>

namespace graph::testing {

namespace {

// A node or edge cell supplies the id and tokens, while names and properties are read through the
// reader. So cells must be rendered while the transaction is still open.
std::string cellOf(const query::ResultValue &cell, const query::GraphReader &reader) {
    if (const auto *node = std::get_if<Node>(&cell)) {
        std::vector<std::string> labels;
        for (const int64_t label : node->getLabels())
            labels.push_back(reader.tokenName(label));
        return nodeText(std::move(labels), reader.nodeProperties(node->id));
    }
    if (const auto *edge = std::get_if<Edge>(&cell))
        return edgeText(reader.tokenName(edge->typeTokenId), reader.edgeProperties(edge->id));
    return valueText(std::get<PropertyValue>(cell));
}

} // namespace

InProcessQueryHook::InProcessQueryHook(const std::string &path)
    : database_(std::make_unique<Database>(path, storage::FileStorage::OpenOrCreate, 10000)) {
    database_->open();
}

// Defined here because the header only declares Database, and unique_ptr needs the complete type
// to delete it.
InProcessQueryHook::~InProcessQueryHook() = default;

void InProcessQueryHook::reopen() {
    database_->close();
    database_->open();
}

QueryOutcome InProcessQueryHook::run(const std::string &statement, const QueryParameters &parameters) {
    return execute(statement, parameters, false);
}

QueryOutcome InProcessQueryHook::runReadOnly(const std::string &statement, const QueryParameters &parameters) {
    return execute(statement, parameters, true);
}

QueryOutcome InProcessQueryHook::execute(const std::string &statement, const QueryParameters &parameters,
                                         bool forceReadOnly) {
    QueryOutcome outcome;
    try {
        const std::shared_ptr<query::QueryEngine> engine = database_->getQueryEngine();
        query::PreparedPlan plan = engine->prepare(statement);
        // The plan must exist before the transaction, since its flags decide the kind. They are
        // read here because the plan is moved away below. With forceReadOnly even a writing plan
        // gets a read-only transaction.
        const bool readOnly = forceReadOnly || !(plan.hasWrites || plan.hasSchemaChanges);
        storage::Transaction transaction =
            readOnly ? database_->beginReadOnlyTransaction() : database_->beginTransaction();
        query::ExecutionContext context;
        context.parameters.insert(parameters.begin(), parameters.end());
        // The context is told the mode separately from the transaction, and both follow the same
        // flag.
        if (readOnly)
            context.transactionMode = query::ExecutionContext::TRANSACTION_MODE_READ_ONLY;
        const query::QueryResult result = engine->executePlan(std::move(plan), std::move(context));

        outcome.columns = result.columns;
        const query::GraphReader reader(*database_->getStorage()->getDataManager(), engine->getIndexManager().get());
        for (const auto &row : result.rows) {
            std::vector<std::string> cells;
            cells.reserve(outcome.columns.size());
            for (const query::ResultValue &cell : row)
                cells.push_back(cellOf(cell, reader));
            outcome.rows.push_back(std::move(cells));
        }
        // Comes after rendering, so a failure while reading cells also prevents the commit.
        transaction.commit();
    } catch (const std::exception &e) {
        // The transaction, if any, rolled back as its handle went.
        outcome.columns.clear();
        // Rows gathered before a failure, even one in the commit, are dropped, so a failed outcome
        // carries only its error.
        outcome.rows.clear();
        outcome.error = e.what();
    }
    return outcome;
}

} // namespace graph::testing
