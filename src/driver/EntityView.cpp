// Entity views: node labels as the host sees them and properties as JSON text.
#include "driver/EntityView.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "values/MapOrder.hpp"
#include "values/NumberText.hpp"

namespace qob {
namespace {

void writeJsonDouble(std::string &out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    graph::appendDouble(out, value);
}

// Appends straight to out, and write must do the same for its one element. The comma goes before
// every element but the first, so an empty range gives "[]" and there is no trailing comma.
template <typename Range, typename Write>
void writeJsonArray(std::string &out, const Range &elements, Write &&write) {
    out += '[';
    bool first = true;
    for (const auto &element : elements) {
        if (!first)
            out += ',';
        first = false;
        write(element);
    }
    out += ']';
}

// An object of the entries, in the order given.
using JsonEntries = std::vector<std::pair<const std::string *, const qob_driver_value *>>;

// Entries are pointers into the caller's map, which must stay alive and unchanged until this
// returns. Keys are not checked for repeats; both callers gather them from containers that hold
// each key once.
void writeJsonEntries(std::string &out, const JsonEntries &entries) {
    out += '{';
    bool first = true;
    for (const auto &[key, value] : entries) {
        if (!first)
            out += ',';
        first = false;
        writeJsonString(out, *key);
        out += ':';
        writeJsonValue(out, *value);
    }
    out += '}';
}

// Keeps the map's own entry order, with no sorting, unlike propertiesToJson.
void writeJsonObject(std::string &out, const ValueMap &map) {
    JsonEntries entries;
    entries.reserve(map.size());
    for (const auto &[key, value] : map.entries())
        entries.emplace_back(&key, &value);
    writeJsonEntries(out, entries);
}

} // namespace

// Labels {"A", "B"} count 2; no labels but a label "A" counts 1; both empty counts 0.
std::size_t nodeLabelCount(const Node &node) {
    if (!node.labels.empty())
        return node.labels.size();
    return node.label.empty() ? 0 : 1;
}

// The index is not checked: past the end of labels it is undefined behaviour, and without labels
// it is ignored. The reference points into the node and lives as long as it does.
const std::string &nodeLabel(const Node &node, std::size_t index) {
    return node.labels.empty() ? node.label : node.labels[index];
}

std::string propertiesToJson(const ValueHashMap &properties) {
    // In the order a map's text shows its entries, whatever the hash order.
    JsonEntries entries;
    entries.reserve(properties.size());
    for (const auto &[key, value] : properties)
        entries.emplace_back(&key, &value);
    // Sorts pointers, so no key or value is copied. Only this outer level is sorted; nested maps
    // are written in their own order.
    std::sort(entries.begin(), entries.end(),
              [](const auto &a, const auto &b) { return graph::shownBefore(*a.first, *b.first); });
    std::string out;
    writeJsonEntries(out, entries);
    return out;
}

// Lists and maps come back here for each element, so stack use grows with the nesting depth.
void writeJsonValue(std::string &out, const qob_driver_value &value) {
    // Such a value's index is variant_npos, which matches none of the alternatives.
    if (value.data.valueless_by_exception()) {
        out += "null";
        return;
    }
    switch (value.data.index()) {
    case kBool:
        out += std::get<kBool>(value.data) ? "true" : "false";
        break;
    case kInt64:
        out += std::to_string(std::get<kInt64>(value.data));
        break;
    case kDouble:
        writeJsonDouble(out, std::get<kDouble>(value.data));
        break;
    case kString:
        writeJsonString(out, std::get<kString>(value.data));
        break;
    case kFloatList:
        // Widening is exact, but the digits are then the double's: 0.1f is written as
        // 0.10000000149011612, not 0.1.
        writeJsonArray(out, std::get<kFloatList>(value.data),
                       [&](float element) { writeJsonDouble(out, static_cast<double>(element)); });
        break;
    case kStringList:
        writeJsonArray(out, std::get<kStringList>(value.data),
                       [&](const std::string &element) { writeJsonString(out, element); });
        break;
    case kValueList:
        // The holder is a shared_ptr and may be empty; it is tested before the elements are
        // reached.
        if (const auto &list = std::get<kValueList>(value.data))
            writeJsonArray(out, list->elements, [&](const qob_driver_value &element) { writeJsonValue(out, element); });
        else
            out += "null";
        break;
    case kValueMap:
        if (const auto &map = std::get<kValueMap>(value.data))
            writeJsonObject(out, *map);
        else
            out += "null";
        break;
    default: // null, node, edge
        out += "null";
        break;
    }
}

void writeJsonString(std::string &out, const std::string &text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, pass the test for
        // less than 0x20 below and be escaped as a control byte.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case 0x08:
            out += "\\b";
            break;
        case 0x09:
            out += "\\t";
            break;
        case 0x0A:
            out += "\\n";
            break;
        case 0x0C:
            out += "\\f";
            break;
        case 0x0D:
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

} // namespace qob
