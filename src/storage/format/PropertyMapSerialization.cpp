#include "storage/format/PropertyMapSerialization.hpp"

#include "storage/format/ByteOrder.hpp"
#include "values/ValueSerialization.hpp"

#include <limits>
#include <sstream>
#include <stdexcept>

namespace graph::storage {

namespace bo = byteorder;

void serializePropertyMap(std::ostream &out, const PropertyMap &map) {
    if (map.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::runtime_error("Property map holds too many entries");
    bo::write(out, static_cast<std::uint32_t>(map.size()));
    for (const auto &[key, value] : map) {
        if (key.size() > std::numeric_limits<std::uint32_t>::max())
            throw std::runtime_error("Property key too long");
        bo::write(out, static_cast<std::uint32_t>(key.size()));
        out.write(key.data(), static_cast<std::streamsize>(key.size()));
        serializePropertyValue(out, value);
    }
}

std::string serializePropertyMap(const PropertyMap &map) {
    std::ostringstream out(std::ios::binary);
    serializePropertyMap(out, map);
    return std::move(out).str();
}

PropertyMap deserializePropertyMap(std::istream &in) {
    PropertyMap map;
    const auto count = bo::read<std::uint32_t>(in);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string key = deserializeString(in);
        map.insert_or_assign(std::move(key), deserializePropertyValue(in));
    }
    return map;
}

PropertyMap deserializePropertyMap(const std::string &bytes) {
    std::istringstream in(bytes, std::ios::binary);
    PropertyMap map = deserializePropertyMap(in);
    if (in.peek() != std::char_traits<char>::eof())
        throw std::runtime_error("Deserialization error: bytes left after the property map");
    return map;
}

} // namespace graph::storage
