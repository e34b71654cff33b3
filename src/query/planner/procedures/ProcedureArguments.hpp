#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "values/PropertyValue.hpp"

namespace graph::query::planner {

// The arguments of CALL, checked against the procedure's signature before
// any procedure runs, and their conversions, shared by the factories.
//
// Each argument must be of a type its parameter names: STRING a string,
// INTEGER an integer, FLOAT an integer or a float, BOOLEAN a boolean,
// LIST<FLOAT> a list of integers and floats. Nothing else is converted (not
// '12' to 12, not 2.5 to 2, not null to 'null'): a wrong type is refused with
// std::invalid_argument "expected <what the parameter takes>, got <value>",
// the value shown as written (a string in quotes).

// One parameter of a signature: "name :: TYPE" or "name = default :: TYPE |
// TYPE".
struct ProcedureParameter {
    std::string name;
    std::vector<std::string> types;
};

// The parameters of a signature text, in order; none for an empty text.
std::vector<ProcedureParameter> parseSignature(const std::string &signature);

// Throws std::invalid_argument unless value is of one of parameter's types.
void requireArgumentType(const ProcedureParameter &parameter, const PropertyValue &value);

// The conversions, for arguments already checked: each throws the same
// std::invalid_argument for a value of another type.
const std::string &textArgument(const PropertyValue &value);
int64_t integerArgument(const PropertyValue &value);
double doubleArgument(const PropertyValue &value);
// An integer argument kept to its low 32 bits.
int32_t int32Argument(const PropertyValue &value);

// Throw std::runtime_error with usage unless the count fits.
void requireExactly(const std::vector<PropertyValue> &arguments, size_t count, const char *usage);
void requireAtLeast(const std::vector<PropertyValue> &arguments, size_t count, const char *usage);

} // namespace graph::query::planner
