/*
 * Builds and prints the log lines: format() fills the placeholders, and write() adds the level's
 * tag and colour, then sends the line to stderr for errors and to stdout otherwise.
 */
#include "core/Logger.hpp"

#include <cstdio>

namespace graph {

std::mutex Logger::consoleMutex;
std::atomic<bool> Logger::debugEnabled{false};

std::string Logger::format(std::string_view fmt, const std::vector<std::string> &args) {
    std::string out;
    out.reserve(fmt.size() + 16 * args.size());
    size_t next = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        // Inserted arguments are not scanned again, so a "{}" inside one stays. "{} of {}" with
        // the single argument "3" gives "3 of {}"; surplus arguments are dropped.
        if (fmt[i] == '{' && i + 1 < fmt.size() && fmt[i + 1] == '}' && next < args.size()) {
            out += args[next++];
            ++i;
        } else {
            out += fmt[i];
        }
    }
    return out;
}

void Logger::write(Level level, std::string_view fmt, const std::vector<std::string> &args) noexcept {
    try {
        std::string line;
        FILE *stream = stdout;
        switch (level) {
        case Level::Info:
            line = "[INFO] " + format(fmt, args) + "\n";
            break;
        case Level::Warn:
            line = "\033[1;35m[WARN] " + format(fmt, args) + "\033[0m\n";
            break;
        case Level::Debug:
            line = "\033[1;33m[DEBUG] " + format(fmt, args) + "\033[0m\n";
            break;
        case Level::Error:
            line = "\033[1;31m[ERROR] " + format(fmt, args) + "\033[0m\n";
            stream = stderr;
            break;
        }
        // Taken only once the line is built, so formatting never holds up other threads.
        std::lock_guard<std::mutex> lock(consoleMutex);
        std::fwrite(line.data(), 1, line.size(), stream);
        std::fflush(stream);
    } catch (...) {
        // Logging must never take the engine down.
    }
}

} // namespace graph
