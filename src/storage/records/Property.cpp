#include "storage/records/Property.hpp"

#include "storage/ByteOrder.hpp"
#include "values/ValueSerialization.hpp"

#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace graph {

namespace bo = storage::byteorder;

namespace {

// An entry takes at least a key length and a tag byte, and an image never
// exceeds its slot; a larger count can only come from a damaged slot.
constexpr std::uint32_t kMaxEntries = (Property::kSlotSize - Property::kFixedSize - 4) / 5;

void readEntries(std::istream &in, Property &property) {
    std::uint32_t count = bo::read<std::uint32_t>(in);
    if (count > kMaxEntries)
        throw std::runtime_error("Deserialization error: property count " + std::to_string(count) +
                                 " exceeds what a slot holds");
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string key = deserializeString(in);
        property.properties.insert_or_assign(std::move(key), deserializePropertyValue(in));
    }
}

} // namespace

void Property::serialize(std::ostream &out) const {
    bo::write(out, id);
    bo::write(out, ownerEntityId);
    bo::write(out, ownerEntityType);
    bo::write(out, active);
    if (properties.size() > UINT32_MAX)
        throw std::runtime_error("Property record holds too many entries");
    bo::write(out, static_cast<std::uint32_t>(properties.size()));
    for (const auto &[key, value] : properties) {
        if (key.size() > UINT32_MAX)
            throw std::runtime_error("Property key too long");
        bo::write(out, static_cast<std::uint32_t>(key.size()));
        out.write(key.data(), static_cast<std::streamsize>(key.size()));
        serializePropertyValue(out, value);
    }
}

Property Property::deserialize(std::istream &in) {
    Property property;
    property.id = bo::read<std::int64_t>(in);
    property.ownerEntityId = bo::read<std::int64_t>(in);
    property.ownerEntityType = bo::read<std::int32_t>(in);
    property.active = bo::read<std::uint8_t>(in);
    readEntries(in, property);
    return property;
}

Property Property::deserializeFromBuffer(const std::uint8_t *slot) {
    Property property;
    property.id = bo::load<std::int64_t>(slot + 0);
    property.ownerEntityId = bo::load<std::int64_t>(slot + 8);
    property.ownerEntityType = bo::load<std::int32_t>(slot + 16);
    property.active = slot[20];
    std::istringstream rest(std::string(reinterpret_cast<const char *>(slot) + kFixedSize, kSlotSize - kFixedSize));
    readEntries(rest, property);
    return property;
}

} // namespace graph
