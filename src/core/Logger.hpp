#pragma once

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace graph {

// Process-wide console logger. Each message is one whole line written under
// consoleMutex; "{}" in the format string is replaced by the next argument.
// Debug lines appear only while debugEnabled is set (log level "DEBUG").
class Logger {
public:
    static std::mutex consoleMutex;
    static std::atomic<bool> debugEnabled;

    template <typename... Args>
    static void info(std::string_view fmt, const Args &...args) {
        write(Level::Info, fmt, {toText(args)...});
    }
    template <typename... Args>
    static void warn(std::string_view fmt, const Args &...args) {
        write(Level::Warn, fmt, {toText(args)...});
    }
    template <typename... Args>
    static void error(std::string_view fmt, const Args &...args) {
        write(Level::Error, fmt, {toText(args)...});
    }
    template <typename... Args>
    static void debug(std::string_view fmt, const Args &...args) {
        if (debugEnabled.load(std::memory_order_relaxed))
            write(Level::Debug, fmt, {toText(args)...});
    }

    // Replaces each "{}" of fmt by the next argument; surplus placeholders stay as they are.
    static std::string format(std::string_view fmt, const std::vector<std::string> &args);

private:
    enum class Level { Info, Warn, Error, Debug };

    static void write(Level level, std::string_view fmt, const std::vector<std::string> &args) noexcept;

    static std::string toText(const std::string &s) { return s; }
    static std::string toText(std::string_view s) { return std::string(s); }
    static std::string toText(const char *s) { return s ? std::string(s) : std::string("(null)"); }
    static std::string toText(bool b) { return b ? "true" : "false"; }
    template <typename T>
    static std::string toText(const T &value) {
        std::ostringstream out;
        out << value;
        return out.str();
    }
};

} // namespace graph
