/*
 * Measures the process's resident memory from procfs; 0 means that a step failed.
 */
#include "core/ProcessMemory.hpp"

#include <cstdio>
#include <unistd.h>

namespace graph {

uint64_t ProcessMemory::residentBytes() {
    // /proc/self/statm: total program size, then resident pages.
    std::FILE *file = std::fopen("/proc/self/statm", "re");
    if (file == nullptr)
        return 0;
    unsigned long long totalPages = 0;
    unsigned long long residentPages = 0;
    const int fields = std::fscanf(file, "%llu %llu", &totalPages, &residentPages);
    std::fclose(file);
    if (fields != 2)
        return 0;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0)
        return 0;
    // The kernel reports pages, not bytes: 1,000 resident pages of 4,096 bytes give 4,096,000.
    return static_cast<uint64_t>(residentPages) * static_cast<uint64_t>(pageSize);
}

} // namespace graph
