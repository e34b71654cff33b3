/*
 * Turns input rows into the columns of a projection and, for DISTINCT, drops rows whose key was
 * seen before. produce pulls a batch from the child and takes one of three routes: moving bindings
 * when the items are plain renames, projecting on the thread pool, or projecting row by row. Under
 * DISTINCT, keyOf builds a key from the projected row and seenKeys_ keeps it across batches until
 * open or close clears it. That set needs equivalenceHash and equivalentValues to agree: values
 * that compare equivalent must hash alike, so change them together.
 */
#include "query/execution/operators/ProjectOperator.hpp"

#include "query/StackRoom.hpp"

#include "query/execution/operators/OperatorSupport.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/expressions/ExpressionExceptions.hpp"
#include "query/expressions/PathElement.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

namespace graph::query::execution::operators {

namespace {

constexpr uint64_t kParallelProjectRows = 4096;

// Positions of the alternatives in PropertyValue's variant; they must follow its order. Positions
// 1 (bool) and 4 (string) appear as plain numbers in equivalenceHash.
enum : size_t { kNull = 0, kInteger = 2, kDouble = 3, kList = 5, kMap = 6 };

// The integer a double stands for exactly, if any.
bool exactInteger(double d, int64_t &out) {
    // The upper bound is exclusive because 2^63 does not fit in int64_t, while -2^63 does; casting
    // a double outside the range is undefined behaviour. 2.5 fails the trunc test, and out stays
    // untouched on failure.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return false;
    out = static_cast<int64_t>(d);
    return true;
}

// Depends on the order of its arguments, so lists [1, 2] and [2, 1] normally hash differently.
size_t combine(size_t seed, size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

} // namespace

bool equivalentValues(const PropertyValue &a, const PropertyValue &b) {
    const size_t ka = a.variant().index();
    const size_t kb = b.variant().index();
    if (ka == kDouble && kb == kDouble) {
        const double x = a.asDouble();
        const double y = b.asDouble();
        // NaN is unequal to itself under ==, so without the second test every NaN row would count
        // as distinct. 0.0 and -0.0 already compare equal.
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    // Compared as integers, since widening the integer to double would lose digits:
    // 9007199254740993 and 9007199254740992.0 stay different here, though the widened integer
    // would round to the same double.
    if (ka == kInteger && kb == kDouble) {
        int64_t i = 0;
        return exactInteger(b.asDouble(), i) && i == a.asInteger();
    }
    // Swapped once, the pair lands in the branch above, so the recursion goes one level deep.
    if (ka == kDouble && kb == kInteger)
        return equivalentValues(b, a);
    if (ka != kb)
        return false;
    if (ka == kList) {
        const PropertyList &x = a.asList();
        const PropertyList &y = b.asList();
        if (x.size() != y.size())
            return false;
        // Elements go through this function again rather than ==, so [1, null] matches [1.0, null]
        // and nested lists follow the same numeric rules.
        for (size_t i = 0; i < x.size(); ++i)
            if (!equivalentValues(x[i], y[i]))
                return false;
        return true;
    }
    // Path elements are their entities: a node and a relationship of one id differ.
    if (ka == kInteger && a.entityMark() != EntityMark::NONE && b.entityMark() != EntityMark::NONE)
        return a.entityMark() == b.entityMark() && a.asInteger() == b.asInteger();
    if (ka == kMap) {
        const PropertyMap &x = a.asMap();
        const PropertyMap &y = b.asMap();
        if (x.size() != y.size())
            return false;
        // With equal sizes, finding each key of x in y is enough: y has no room for an extra key.
        for (const auto &[key, value] : x) {
            const auto it = y.find(key);
            if (it == y.end() || !equivalentValues(value, it->second))
                return false;
        }
        return true;
    }
    return a == b;
}

// Values that equivalentValues accepts must get one hash here; the reverse is not needed, as a
// collision is settled by the comparison.
size_t equivalenceHash(const PropertyValue &value) {
    switch (value.variant().index()) {
    case kNull:
        return 0;
    case 1:
        return value.asBool() ? 0x51 : 0x50;
    case kInteger:
        // The entity mark is left out, so a marked node id and a marked relationship id of the
        // same number collide and equivalentValues tells them apart.
        return std::hash<int64_t>{}(value.asInteger());
    case kDouble: {
        const double d = value.asDouble();
        int64_t i = 0;
        // Whole doubles take the integer's hash: 1.0 yields 1 and hashes as the integer 1 does.
        // -0.0 becomes 0 as well, which keeps it with 0.0 despite their different bits.
        if (exactInteger(d, i))
            return std::hash<int64_t>{}(i);
        // NaN has many bit patterns that compare equivalent, so they share one constant instead of
        // hashing their bits.
        return std::isnan(d) ? 0x7ff8 : std::hash<uint64_t>{}(std::bit_cast<uint64_t>(d));
    }
    case 4:
        return std::hash<std::string>{}(value.asString());
    case kList: {
        size_t h = value.asList().size();
        for (const PropertyValue &element : value.asList())
            h = combine(h, equivalenceHash(element));
        return h;
    }
    case kMap: {
        size_t h = value.asMap().size();
        // XOR makes the result independent of the order in which the map is walked, so equal maps
        // hash alike however they were filled. Key and value are combined first, which ties each
        // value to its key.
        for (const auto &[key, element] : value.asMap())
            h ^= combine(std::hash<std::string>{}(key), equivalenceHash(element));
        return h;
    }
    default:
        return 0;
    }
}

namespace {

// A path element held as a value keys as its entity does.
KeyPart::Kind keyKind(const KeyPart &part, int64_t &id) {
    // id receives the entity's id when the result is NODE or EDGE; for VALUE it is just the part's
    // own field and both callers ignore it.
    id = part.id;
    if (part.kind != KeyPart::VALUE)
        return part.kind;
    const expressions::PathElement element = expressions::PathElement::of(part.value);
    if (!element)
        return KeyPart::VALUE;
    id = element.id;
    return element.kind == expressions::PathElement::NODE ? KeyPart::NODE : KeyPart::EDGE;
}

} // namespace

size_t RowKeyHash::operator()(const RowKey &key) const {
    size_t h = key.size();
    for (const KeyPart &part : key) {
        int64_t id = 0;
        const KeyPart::Kind kind = keyKind(part, id);
        // The kind is mixed in with the id, so node 7 and edge 7 normally get different hashes. An
        // entity's properties play no part.
        h = combine(h, kind == KeyPart::VALUE ? equivalenceHash(part.value) : combine(kind, std::hash<int64_t>{}(id)));
    }
    return h;
}

bool RowKeyEqual::operator()(const RowKey &a, const RowKey &b) const {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        int64_t idA = 0;
        int64_t idB = 0;
        // Kinds are compared after keyKind has resolved path elements, so a node bound as a node
        // matches the same node held as a value, just as RowKeyHash hashes them.
        const KeyPart::Kind kind = keyKind(a[i], idA);
        if (kind != keyKind(b[i], idB))
            return false;
        if (kind == KeyPart::VALUE ? !equivalentValues(a[i].value, b[i].value) : idA != idB)
            return false;
    }
    return true;
}

namespace {

// Guards the casts to VariableReferenceExpression in the constructor and moveItems. Names must
// differ because moveItems takes each binding out of the row: with items a and a AS b, the second
// would find nothing left. An empty item list passes.
bool onlyDifferentVariables(const std::vector<ProjectItem> &items) {
    std::vector<std::string> names;
    for (const ProjectItem &item : items) {
        if (!item.expression || item.expression->getType() != expressions::ExpressionType::VARIABLE)
            return false;
        names.push_back(
            static_cast<const expressions::VariableReferenceExpression &>(*item.expression).getVariableName());
    }
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) == names.end();
}

} // namespace

// renamesOnly_ is computed from items_, and keepsNames_ from renamesOnly_, so these members must
// stay declared in that order: members are initialised in declaration order.
ProjectOperator::ProjectOperator(PhysicalPlan child, std::vector<ProjectItem> items, bool distinct,
                                 storage::DataManager *dataManager)
    : child_(std::move(child)), items_(std::move(items)), distinct_(distinct),
      renamesOnly_(onlyDifferentVariables(items_)), keepsNames_(renamesOnly_), dataManager_(dataManager) {
    // keepsNames_ starts as renamesOnly_, and && stops before the cast when it is false, so an
    // item that is null or no variable is never cast.
    for (const ProjectItem &item : items_)
        keepsNames_ =
            keepsNames_ &&
            static_cast<const expressions::VariableReferenceExpression &>(*item.expression).getVariableName() ==
                item.alias;
}

ProjectOperator::~ProjectOperator() = default;

void ProjectOperator::open() {
    requireStackRoom();
    // Keys of an earlier run would otherwise suppress rows of this one when the plan is reopened.
    seenKeys_.clear();
    if (child_)
        child_->open();
}

void ProjectOperator::close() {
    seenKeys_.clear();
    if (child_)
        child_->close();
}

std::vector<std::string> ProjectOperator::getOutputVariables() const {
    std::vector<std::string> names;
    names.reserve(items_.size());
    for (const ProjectItem &item : items_)
        names.push_back(item.alias);
    return names;
}

std::vector<PhysicalOperator *> ProjectOperator::getChildren() const { return inputList(child_); }

std::string ProjectOperator::toString() const {
    std::string text = distinct_ ? "Project(DISTINCT " : "Project(";
    for (size_t i = 0; i < items_.size(); ++i) {
        // A null expression prints as empty text, leaving just the alias part.
        const std::string expression = items_[i].expression ? items_[i].expression->toString() : std::string();
        text += (i == 0 ? "" : ", ") + expression;
        if (items_[i].alias != expression)
            text += " AS " + items_[i].alias;
    }
    return text + ")";
}

// Reads the row without changing it and touches no member state, which lets produce call it from
// several pool threads at once.
Record ProjectOperator::project(const Record &row) const {
    Record out;
    for (const ProjectItem &item : items_) {
        const expressions::Expression *expression = item.expression.get();
        if (expression != nullptr && expression->getType() == expressions::ExpressionType::VARIABLE) {
            const std::string &name =
                static_cast<const expressions::VariableReferenceExpression *>(expression)->getVariableName();
            // Plain variables are copied straight from their binding, nodes before edges before
            // values, without running the evaluator. A name bound to none of these falls through
            // to evaluateCell.
            if (const auto node = row.nodes().find(name); node != row.nodes().end()) {
                out.setNode(item.alias, node->second);
                continue;
            }
            if (const auto edge = row.edges().find(name); edge != row.edges().end()) {
                out.setEdge(item.alias, edge->second);
                continue;
            }
            if (const auto value = row.values().find(name); value != row.values().end()) {
                out.setValue(item.alias, value->second);
                continue;
            }
        }
        expressions::EvaluatedCell cell;
        try {
            cell = expressions::evaluateCell(expression, row, dataManager_, parametersOf(executionContext),
                                             guardOf(executionContext));
        } catch (const expressions::UndefinedVariableException &) {
            // An undefined variable gives an empty cell instead of ending the query; other
            // exceptions pass on to the caller.
            cell = {};
        }
        // A CASE or coalesce that chose an entity projects the entity.
        if (cell.node != nullptr)
            out.setNode(item.alias, *cell.node);
        else if (cell.edge != nullptr)
            out.setEdge(item.alias, *cell.edge);
        else
            out.setValue(item.alias, std::move(cell.value));
    }
    return out;
}

// Valid only when renamesOnly_ holds, because the casts below are unchecked. It leaves row moved
// from, so the caller must not read it again.
Record ProjectOperator::moveItems(Record &row) const {
    // A row that binds exactly the items' names, each under its own alias,
    // is its own projection (n different names each bound, n bindings: each
    // name once).
    if (keepsNames_ && row.nodes().size() + row.edges().size() + row.values().size() == items_.size()) {
        // The count alone is not enough: a row binding a and c has two bindings, as items a and b
        // do, but lacks b and must take the slow path.
        bool same = true;
        for (const ProjectItem &item : items_)
            same = same && (row.nodes().contains(item.alias) || row.edges().contains(item.alias) ||
                            row.values().contains(item.alias));
        if (same)
            return std::move(row);
    }
    Record out;
    for (const ProjectItem &item : items_) {
        const std::string &name =
            static_cast<const expressions::VariableReferenceExpression &>(*item.expression).getVariableName();
        // Same precedence as project: node, edge, value, and null for an unbound name.
        if (std::optional<Node> node = row.takeNode(name))
            out.setNode(item.alias, std::move(*node));
        else if (std::optional<Edge> edge = row.takeEdge(name))
            out.setEdge(item.alias, std::move(*edge));
        else if (std::optional<PropertyValue> value = row.takeValue(name))
            out.setValue(item.alias, std::move(*value));
        else
            out.setValue(item.alias, PropertyValue());
    }
    return out;
}

// Looks columns up by alias, so it must be given the projected row and not the input row. Parts
// follow item order, which makes keys comparable position by position.
RowKey ProjectOperator::keyOf(const Record &projected) const {
    RowKey key;
    key.reserve(items_.size());
    for (const ProjectItem &item : items_) {
        KeyPart part;
        if (const auto node = projected.nodes().find(item.alias); node != projected.nodes().end()) {
            part.kind = KeyPart::NODE;
            part.id = node->second.id;
        } else if (const auto edge = projected.edges().find(item.alias); edge != projected.edges().end()) {
            part.kind = KeyPart::EDGE;
            part.id = edge->second.id;
        } else if (const auto value = projected.values().find(item.alias); value != projected.values().end()) {
            // Copied, not moved, since the projected row is still to be output.
            part.value = value->second;
        }
        key.push_back(std::move(part));
    }
    return key;
}

Batch ProjectOperator::produce() {
    requireStackRoom();
    if (!child_)
        return std::nullopt;
    Batch input = child_->next();
    // No batch means the input has ended. An empty batch does not: DISTINCT may drop every row of
    // a batch while later ones still bring new keys.
    if (!input)
        return std::nullopt;
    RecordBatch &rows = *input;
    const uint64_t n = rows.size();
    if (renamesOnly_) {
        RecordBatch output;
        output.reserve(n);
        for (Record &row : rows) {
            Record projected = moveItems(row);
            // insert reports false in second when an equivalent key is already held, so the first
            // row with a key is the one kept.
            if (distinct_ && !seenKeys_.insert(keyOf(projected)).second)
                continue;
            output.push_back(std::move(projected));
        }
        return output;
    }
    // DISTINCT stays on one thread because seenKeys_ is shared and unlocked, and because which
    // duplicate survives depends on row order.
    if (!distinct_ && goParallel(threadPool, n, kParallelProjectRows)) {
        // Sized up front so each task writes its own slot; no lock is needed and the output keeps
        // the input order.
        RecordBatch output(n);
        forEachOnPool(*threadPool, n, [&](uint64_t i) { output[i] = project(rows[i]); });
        return output;
    }
    RecordBatch output;
    output.reserve(n);
    for (const Record &row : rows) {
        Record projected = project(row);
        if (distinct_ && !seenKeys_.insert(keyOf(projected)).second)
            continue;
        output.push_back(std::move(projected));
    }
    return output;
}

} // namespace graph::query::execution::operators
