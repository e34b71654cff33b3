#pragma once

#include <stdexcept>
#include <string>

namespace graph::storage {

// Damage found in the database file: a header, link, segment or record that
// fails its checks. Thrown where the damage shows, which may not know the
// file's name; an open that meets it names the file (namingFile), so every
// refusal for damage says which file is damaged.
class DamageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    // The refusal of an open of the file at path for damage described by what:
    // "Damaged database file <path>: <what>", unless what names a damaged
    // file already (the log, or both).
    static DamageError namingFile(const std::string &path, const std::string &what) {
        if (what.rfind("Damaged ", 0) == 0)
            return DamageError(what);
        return DamageError("Damaged database file " + path + ": " + what);
    }
};

} // namespace graph::storage
