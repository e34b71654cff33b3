#pragma once

#include <string>
#include <vector>

namespace graph::storage::testing {

// Reads a database file as it lies on disk and lists every way its segment
// chains disagree with themselves or with their slots: a link to a segment of
// another type, a back link that is not the previous segment, used, inactive,
// live bits or data checksum that the slots contradict, two segments of a type
// whose used ranges share an identifier, a file header checksum that is not the
// one of the segments' checksums. Empty for a consistent file.
std::vector<std::string> findSegmentChainFaults(const std::string &path);

} // namespace graph::storage::testing
