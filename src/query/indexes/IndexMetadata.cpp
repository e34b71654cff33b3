/*
 * Turns index descriptions into stored text, back again, and into wording for messages. The stored
 * form joins four fields with "|"; parsing splits them with splitFields and takes the index name
 * from its caller, since the name is not part of the value.
 */
#include "query/indexes/IndexMetadata.hpp"

#include <iostream>

namespace graph::query::indexes {

// Empty text gives no fields. When the text ends with a separator, start reaches text.size() and
// the loop stops without adding a last empty field.
std::vector<std::string> splitFields(const std::string &text, char separator) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const auto end = text.find(separator, start);
        if (end == std::string::npos) {
            fields.push_back(text.substr(start));
            break;
        }
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

std::string describeIndex(const IndexMetadata &metadata) {
    std::string properties = metadata.properties;
    // The search resumes at comma + 2, past the inserted space: in "a,b,c" the comma at 1 is
    // widened and the search goes on at 3, giving "a, b, c".
    for (std::string::size_type comma = properties.find(','); comma != std::string::npos;
         comma = properties.find(',', comma + 2))
        properties.replace(comma, 1, ", ");
    const std::string type = isVectorIndexType(metadata.type) ? "vector" : metadata.type;
    if (metadata.type == "label")
        return "label index '" + metadata.name + "'";
    return type + " index '" + metadata.name + "' on :" + metadata.label + "(" + properties + ")";
}

std::string serializeIndexMetadata(const IndexMetadata &metadata) {
    return metadata.entity + "|" + metadata.type + "|" + metadata.label + "|" + metadata.properties;
}

IndexMetadata parseIndexMetadata(const std::string &name, const std::string &value) {
    // For "node|label||" the split yields "node", "label" and "", and the extra field below makes
    // the required four.
    std::vector<std::string> fields = splitFields(value, '|');
    // A final "|" closes one more, empty, field.
    if (!value.empty() && value.back() == '|')
        fields.emplace_back();
    if (fields.size() < 4) {
        std::cerr << "[Error] Corrupt Metadata: " << value << " size: " << fields.size() << std::endl;
        return {name, "unknown", "unknown", "", ""};
    }
    // Fields after the fourth are ignored.
    return {name, fields[0], fields[1], fields[2], fields[3]};
}

} // namespace graph::query::indexes
