// Function-call and quantifier visits of ExpressionEvaluator.
#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/GraphReader.hpp"
#include "query/expressions/EvaluationContext.hpp"
#include "query/expressions/ExpressionExceptions.hpp"
#include "query/expressions/FunctionCallExpression.hpp"
#include "query/expressions/FunctionRegistry.hpp"
#include "query/expressions/PredicateFunction.hpp"
#include "query/expressions/QuantifierFunctionExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"

namespace graph::query::expressions {

namespace {

// The conversions refuse nodes and relationships by kind; elsewhere an entity
// variable reads as its identifier.
bool refusesEntities(const std::string &name) {
    return name == "toInteger" || name == "toFloat" || name == "toBoolean";
}

// An entity variable as the element of its kind (as a path holds it), so
// that the function can say what it was given; nullopt for other arguments.
std::optional<PropertyValue> entityAsKind(const EvaluationContext &context, const Expression *argument) {
    const auto *variable = dynamic_cast<const VariableReferenceExpression *>(argument);
    if (variable == nullptr || variable->hasProperty() || !context.isEntity(variable->getVariableName()))
        return std::nullopt;
    const execution::Record &row = context.getRecord();
    if (const auto node = row.nodes().find(variable->getVariableName()); node != row.nodes().end())
        return PathElement::node(node->second.id);
    return PathElement::relationship(row.edges().find(variable->getVariableName())->second.id);
}

} // namespace

PropertyValue ExpressionEvaluator::callThroughElement(const ScalarFunction &function, const PathElement &element,
                                                      const std::string &written) {
    if (function.getSignature().name == "id")
        return element.id;
    storage::DataManager *data = context_->getDataManager();
    if (data == nullptr)
        throw ExpressionEvaluationException(function.getSignature().name +
                                            "() of a path element requires a DataManager in the evaluation context");
    const GraphReader reader(*data);
    execution::Record row;
    if (element.kind == PathElement::NODE) {
        Node node = reader.node(element.id);
        if (node.id == 0 || !node.active)
            throw ExpressionEvaluationException(function.getSignature().name + "() cannot read node " +
                                                std::to_string(element.id) + ": it was deleted");
        node.setProperties(reader.nodeProperties(element.id));
        row.setNode(written, std::move(node));
    } else {
        Edge edge = reader.edge(element.id);
        if (edge.id == 0 || !edge.active)
            throw ExpressionEvaluationException(function.getSignature().name + "() cannot read relationship " +
                                                std::to_string(element.id) + ": it was deleted");
        edge.setProperties(reader.edgeProperties(element.id));
        row.setEdge(written, std::move(edge));
    }
    EvaluationContext scope = context_->withRecord(row);
    return function.execute(FunctionArguments{PropertyValue(written)}, scope);
}

void ExpressionEvaluator::visit(const FunctionCallExpression *expression) {
    if (expression == nullptr) {
        result_ = PropertyValue();
        return;
    }
    const std::string &name = expression->getFunctionName();
    const ScalarFunction *function = FunctionRegistry::getInstance().lookup(name);
    if (function == nullptr)
        throw ExpressionEvaluationException("Unknown function: " + name);
    const auto &arguments = expression->getArguments();
    if (std::string error = argumentCountError(name, function->getSignature(), arguments.size()); !error.empty())
        throw ExpressionEvaluationException(error);

    // A function that only reads its argument reads a held list or text in place.
    if (arguments.size() == 1)
        if (const auto *reading = dynamic_cast<const ReadingFunction *>(function))
            if (const PropertyValue *value = held(arguments[0].get(), true)) {
                result_ = reading->read(*value);
                return;
            }
    FunctionArguments values;
    if (dynamic_cast<const EntityIntrospectionFunction *>(function) != nullptr) {
        // The argument names a row entity; a path element, or a CASE or
        // coalesce choosing an entity, stands for one too.
        const Expression *argument = arguments.size() == 1 ? arguments[0].get() : nullptr;
        const auto *variable = dynamic_cast<const VariableReferenceExpression *>(argument);
        const auto refuse = [&name] { return ExpressionEvaluationException(entityArgumentError(name)); };
        if (variable != nullptr && !variable->hasProperty()) {
            const std::string &name = variable->getVariableName();
            if (!context_->isEntity(name)) {
                // A variable an OPTIONAL MATCH left unbound is null, and so is any function of it.
                const std::optional<PropertyValue> bound = context_->getVariable(name);
                if (bound && bound->isNull()) {
                    result_ = PropertyValue();
                    return;
                }
                if (const PathElement element = bound ? PathElement::of(*bound) : PathElement{}) {
                    result_ = callThroughElement(*function, element, name);
                    return;
                }
                // A local that is no path element hides the row's entity of
                // that name: the function sees a row without the name and
                // refuses the value as it refuses any other.
                if (context_->isLocal(name)) {
                    const execution::Record none;
                    EvaluationContext scope = context_->withRecord(none);
                    result_ = function->execute(FunctionArguments{PropertyValue(name)}, scope);
                    return;
                }
            }
            values.emplace_back(name);
        } else {
            // A property is a value, never an entity.
            if (argument == nullptr || argument->getType() == ExpressionType::PROPERTY_ACCESS)
                throw refuse();
            const PropertyValue value = evaluate(argument);
            if (entity_ != nullptr) {
                values.emplace_back(*entity_);
            } else if (value.isNull()) {
                result_ = PropertyValue();
                return;
            } else if (const PathElement element = PathElement::of(value)) {
                result_ = callThroughElement(*function, element, argument->toString());
                return;
            } else {
                throw refuse();
            }
        }
    } else {
        values.reserve(arguments.size());
        const bool byKind = refusesEntities(function->getSignature().name);
        // coalesce passes on the entity of the argument it chooses.
        const bool coalesce = isCoalesce(*expression);
        const std::string *chosen = nullptr;
        bool found = false;
        for (const auto &argument : arguments) {
            std::optional<PropertyValue> kind = byKind ? entityAsKind(*context_, argument.get()) : std::nullopt;
            values.push_back(kind ? std::move(*kind) : evaluate(argument.get()));
            if (coalesce && !found && !values.back().isNull()) {
                found = true;
                chosen = entity_;
            }
        }
        result_ = function->execute(values, *context_);
        entity_ = chosen;
        return;
    }
    result_ = function->execute(values, *context_);
}

void ExpressionEvaluator::visit(const QuantifierFunctionExpression *expression) {
    if (expression == nullptr) {
        result_ = PropertyValue();
        return;
    }
    const std::string &name = expression->getFunctionName();
    const ScalarFunction *function = FunctionRegistry::getInstance().lookup(name);
    if (function == nullptr)
        throw ExpressionEvaluationException("Unknown quantifier function: " + name);
    const auto *predicate = dynamic_cast<const PredicateFunction *>(function);
    if (predicate == nullptr)
        throw ExpressionEvaluationException("Function " + name + " is not a quantifier function");
    result_ = predicate->evaluatePredicate(expression->getVariableName(), expression->getListExpression(),
                                           expression->getWhereExpression(), *context_);
}

} // namespace graph::query::expressions
