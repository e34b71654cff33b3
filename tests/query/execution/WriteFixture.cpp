/*
 * Runs Cypher statements on a fresh database and checks that nodes, indexes and constraints still
 * agree afterwards. A statement is parsed, converted to a physical plan and drained inside one
 * transaction, which commits on success and rolls back on an exception. The consistency check
 * takes the stored nodes as the truth and compares index lookups and constraint rules with them;
 * it can be repeated after a reopen. Other helpers turn the graph into text that does not depend
 * on ids.
 */
#include "WriteFixture.hpp"

#include "support/AdjacencyCheck.hpp"
#include "support/GraphDump.hpp"

#include "parser/cypher/CypherParserImpl.hpp"
#include "query/GraphReader.hpp"
#include "query/execution/PhysicalPlanConverter.hpp"
#include "query/execution/operators/SchemaOperator.hpp"
#include "query/execution/operators/WriteOperator.hpp"
#include "query/indexes/IndexManager.hpp"
#include "storage/TransactionManager.hpp"
#include "storage/data/DataManager.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <sstream>

namespace graph::query::testing {

namespace {

constexpr int64_t kAllIds = std::numeric_limits<int64_t>::max();
// This is a finite 16,777,216, passed wherever a range read is meant to return everything.
constexpr uint64_t kNoLimit = 1u << 24;

// Hands out fixed rows as one batch.
class FixedRows : public execution::PhysicalOperator {
public:
    explicit FixedRows(std::vector<execution::Record> rows) : rows_(std::move(rows)) {}
    // Reopening makes the rows available again.
    void open() override { done_ = false; }
    execution::Batch produce() override {
        if (done_)
            return std::nullopt;
        done_ = true;
        // Returns a copy, so the stored rows are still there for another run.
        return rows_;
    }
    void close() override {}
    std::vector<std::string> getOutputVariables() const override { return {}; }
    std::string toString() const override { return "FixedRows"; }
    std::vector<execution::PhysicalOperator *> getChildren() const override { return {}; }

private:
    std::vector<execution::Record> rows_;
    bool done_ = false;
};

// One parser, created on first use, serves all statements run through the fixture.
parser::cypher::CypherParserImpl &sharedParser() {
    static parser::cypher::CypherParserImpl parser;
    return parser;
}

// Values of different kinds never share a key (1 and 1.0 and "1" differ).
std::string typedKey(const PropertyValue &value) {
    return std::to_string(static_cast<int>(value.getType())) + ":" + valueToString(value);
}

// Splits at commas without trimming: "a,b" gives a and b, and empty text gives no names.
std::vector<std::string> splitNames(const std::string &text) {
    std::vector<std::string> names;
    std::stringstream in(text);
    for (std::string name; std::getline(in, name, ',');)
        names.push_back(name);
    return names;
}

// Sorting by key makes the text independent of the map's own order. The result starts with a
// space, as in " {a: 'x', b: 1}", and an empty map gives empty text; graphText relies on both.
std::string mapText(const PropertyMap &properties) {
    if (properties.empty())
        return "";
    const std::map<std::string, PropertyValue> sorted(properties.begin(), properties.end());
    std::string text = " {";
    bool first = true;
    for (const auto &[key, value] : sorted) {
        text += (first ? "" : ", ") + key + ": " +
                (value.getType() == PropertyType::STRING ? "'" + valueToString(value) + "'" : valueToString(value));
        first = false;
    }
    return text + "}";
}

} // namespace

void WriteFixture::SetUp() { freshDatabase(); }

void WriteFixture::TearDown() {
    // The constraint manager was built on the database's storage and indexes, so the fixture lets
    // go of it first.
    constraints_.reset();
    db_.reset();
}

// Can also be called in the middle of a test. The counter gives each database its own file, w0.db,
// then w1.db, and the remembered index values are dropped because they belong to the old graph.
void WriteFixture::freshDatabase() {
    constraints_.reset();
    db_.reset();
    probes_.clear();
    graph::testing::TestDatabase::Options options;
    options.log = true;
    options.indexes = true;
    db_ =
        std::make_unique<graph::testing::TestDatabase>(dir_.file("w" + std::to_string(databases_++) + ".db"), options);
    db_->open();
    startConstraints();
}

// Must run after every open or reopen, since the manager is tied to the current storage. It is
// registered last, so it is already initialised when the first write reaches it.
void WriteFixture::startConstraints() {
    constraints_ = std::make_shared<storage::constraints::ConstraintManager>(db_->storage, db_->indexes);
    constraints_->initialize();
    data().getEventDispatcher().registerValidator(constraints_);
}

// Runs one statement to its end and returns its rows, columns and batch sizes. When input rows are
// given, they are fed in below the lowest operator of the plan. Exceptions reach the caller after
// the rollback.
StatementResult WriteFixture::run(const std::string &text, const Params &params,
                                  const std::vector<execution::Record> &input) {
    PreparedPlan prepared = sharedParser().parseToLogicalPlan(text);
    PhysicalPlanConverter converter(db_->storage->getDataManager(), db_->indexes, constraints_, nullptr, 0, 0);
    execution::PhysicalPlan root = converter.convert(prepared.root.get());
    if (!input.empty()) {
        execution::PhysicalOperator *leaf = root.get();
        // Follows the first child at each level down to the operator that has no input yet.
        while (!leaf->getChildren().empty())
            leaf = leaf->getChildren().front();
        // A fatal assertion cannot be used in a function that returns a value, so a mismatch is
        // recorded and the run goes on.
        EXPECT_NE(dynamic_cast<execution::operators::WriteOperator *>(leaf), nullptr)
            << "rows can only be handed to a write operator: " << leaf->toString();
        leaf->setChild(std::make_unique<FixedRows>(input));
    }
    context_.parameters = params;
    execution::bindExecutionContext(root.get(), &context_);
    // The transaction starts only after parsing and planning, so an error in either leaves none
    // open.
    storage::Transaction transaction = db_->transactions->beginTransaction();
    StatementResult result;
    result.columns = root->getOutputVariables();
    try {
        root->open();
        while (execution::Batch batch = root->next()) {
            // The size is noted before the rows are moved out of the batch.
            result.batches.push_back(batch->size());
            for (execution::Record &row : *batch)
                result.rows.push_back(std::move(row));
        }
        root->close();
    } catch (...) {
        // Undoes the partial writes of a failed statement before passing the error on, so a test
        // can check that the graph is unchanged.
        transaction.rollback();
        throw;
    }
    // Read after the plan has been drained and while its operators still exist.
    result.schemaChanged = execution::operators::schemaChangedBy(*root);
    transaction.commit();
    return result;
}

// Returns empty text when the statement succeeds, in which case its changes are committed. A test
// that expects a message therefore fails on the comparison.
std::string WriteFixture::errorOf(const std::string &text, const Params &params,
                                  const std::vector<execution::Record> &input) {
    try {
        run(text, params, input);
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

// Checks adjacency, then the node indexes, then the node constraints. The expected answers are
// built from a scan of the stored nodes, so an index is not compared with itself.
void WriteFixture::expectConsistent() {
    graph::testing::expectAdjacencyConsistent(data());
    const GraphReader reader(data(), db_->indexes.get());
    const std::vector<Node> nodes = data().getNodesInRange(1, kAllIds, kNoLimit);
    // Properties are read once per node and used by both the index and the constraint checks.
    std::map<int64_t, PropertyMap> maps;
    for (const Node &node : nodes)
        maps[node.id] = reader.nodeProperties(node.id);

    for (const auto &[name, entity, type, label, properties] : db_->indexes->listIndexes()) {
        if (entity != "node")
            continue;
        if (type == "label") {
            // Collects the nodes that carry each label token. Comparing as sets finds both missing
            // and surplus ids, whatever order the index returns them in.
            std::map<int64_t, std::set<int64_t>> byLabel;
            for (const Node &node : nodes)
                for (const int64_t token : node.getLabels())
                    byLabel[token].insert(node.id);
            for (const auto &[token, ids] : byLabel) {
                const std::vector<int64_t> found = reader.nodeIdsByLabel(reader.tokenName(token));
                EXPECT_EQ(std::set<int64_t>(found.begin(), found.end()), ids) << "label index " << name;
            }
        } else if (type == "property") {
            // Maps a typed key to the value itself, needed for the lookup, and to the ids of the
            // nodes that hold it.
            std::map<std::string, std::pair<PropertyValue, std::set<int64_t>>> byValue;
            for (const auto &[id, map] : maps)
                if (const auto value = map.find(properties); value != map.end()) {
                    // The integer 1 and the double 1.0 get separate entries, so a lookup for one
                    // that also returned holders of the other would fail.
                    auto &entry = byValue[typedKey(value->second)];
                    entry.first = value->second;
                    entry.second.insert(id);
                }
            // Values held earlier must have left the index with their nodes.
            for (const auto &[key, value] : probes_[properties])
                byValue.try_emplace(key, value, std::set<int64_t>{});
            for (const auto &[key, entry] : byValue) {
                // Remembers each value for later calls. If one call sees name = 'Ann' and that
                // node is then deleted, the next call still looks up 'Ann' and expects no ids.
                probes_[properties].emplace(key, entry.first);
                const std::vector<int64_t> found = reader.nodeIdsByProperty(properties, entry.first);
                EXPECT_EQ(std::set<int64_t>(found.begin(), found.end()), entry.second)
                    << "index " << name << " for " << properties << " = " << key;
            }
        }
    }

    for (const storage::constraints::ConstraintInfo &info : constraints_->listConstraints()) {
        if (info.entity != "node")
            continue;
        const int64_t token = reader.tokenId(info.label);
        const std::vector<std::string> keys = splitNames(info.properties);
        // Starts empty for each constraint, as tuples are compared only within one constraint.
        std::set<std::string> tuples;
        for (const Node &node : nodes) {
            if (!node.hasLabel(token))
                continue;
            const PropertyMap &map = maps[node.id];
            std::string tuple;
            size_t held = 0;
            // A null value counts as not held, just like a missing property.
            for (const std::string &key : keys)
                if (const auto value = map.find(key); value != map.end() && !value->second.isNull()) {
                    tuple += typedKey(value->second) + "|";
                    ++held;
                }
            // Both of these kinds require every listed property on each node with the label.
            if (info.type == "not_null" || info.type == "node_key") {
                EXPECT_EQ(held, keys.size()) << "constraint " << info.name << " on node " << node.id;
            }
            // Only complete tuples have to be unique. For a unique constraint on a and b, two
            // nodes with just a = 1 pass, but of two nodes with a = 1 and b = 2 the second insert
            // returns false and the check fails.
            if ((info.type == "unique" || info.type == "node_key") && held == keys.size()) {
                EXPECT_TRUE(tuples.insert(tuple).second) << "constraint " << info.name << " on node " << node.id;
            }
        }
    }
}

// Shows that the graph survives a restart. The constraint manager is released before the reopen
// and rebuilt after it, because the old one refers to the earlier storage and the final check
// lists constraints through the new one.
void WriteFixture::reopenAndCheck() {
    const graph::testing::GraphDump before = graph::testing::dumpGraph(data());
    constraints_.reset();
    db_->reopen();
    startConstraints();
    graph::testing::expectSameGraph(graph::testing::dumpGraph(data()), before);
    expectConsistent();
}

// Writes one line per node and one per edge, sorted, so two graphs built in a different order give
// the same text. An edge line repeats both end nodes, as in (:A)-[:R {k: 1}]->(:B).
std::string WriteFixture::graphText() {
    const GraphReader reader(data());
    auto nodeText = [&](int64_t id) {
        const Node node = reader.node(id);
        std::vector<std::string> labels;
        for (const int64_t token : node.getLabels())
            labels.push_back(reader.tokenName(token));
        // Labels are sorted by name, so the order in which they were added does not show.
        std::sort(labels.begin(), labels.end());
        std::string text;
        for (const std::string &label : labels)
            text += ":" + label;
        const std::string map = mapText(reader.nodeProperties(id));
        // The map text starts with a space, which is cut when there are no labels: (:A {x: 1}) but
        // ({x: 1}), and () for a bare node.
        return "(" + text + (text.empty() && !map.empty() ? map.substr(1) : map) + ")";
    };
    std::vector<std::string> lines;
    for (const Node &node : data().getNodesInRange(1, kAllIds, kNoLimit))
        lines.push_back(nodeText(node.id));
    for (const Edge &edge : data().getEdgesInRange(1, kAllIds, kNoLimit))
        lines.push_back(nodeText(edge.sourceNodeId) + "-[:" + reader.tokenName(edge.typeTokenId) +
                        mapText(reader.edgeProperties(edge.id)) + "]->" + nodeText(edge.targetNodeId));
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

int64_t WriteFixture::nodeCount() { return static_cast<int64_t>(data().getNodesInRange(1, kAllIds, kNoLimit).size()); }

// Returns the first node found with the label and throws when there is none.
Node WriteFixture::nodeWith(const std::string &label) {
    const GraphReader reader(data());
    const int64_t token = reader.tokenId(label);
    // Nodes are taken by value because the properties are filled into the returned copy. Token 0
    // stands for a label that is not known and must not match.
    for (Node node : data().getNodesInRange(1, kAllIds, kNoLimit))
        if (token != 0 && node.hasLabel(token)) {
            node.setProperties(reader.nodeProperties(node.id));
            return node;
        }
    throw std::runtime_error("no node with label " + label);
}

} // namespace graph::query::testing
