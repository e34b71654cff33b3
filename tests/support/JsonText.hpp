#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace graph::testing {

// A JSON value as a test fixture file holds it: numbers written with a point
// or an exponent are doubles, other numbers int64; object members keep their
// order.
struct JsonValue {
    using List = std::vector<JsonValue>;
    using Object = std::vector<std::pair<std::string, JsonValue>>;
    std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, List, Object> value;
};

// Parses the whole text; throws std::runtime_error naming the offset of the
// first byte it cannot read.
JsonValue parseJson(const std::string &text);
// The file's contents parsed; throws when it cannot be read.
JsonValue readJsonFile(const std::string &path);

} // namespace graph::testing
