#pragma once
// The benchmarks' reading of how much memory the process holds.
#include <cstdlib>
#include <fstream>
#include <string>

namespace melkora::bench {

// Resident set size in KiB, -1 when /proc cannot tell.
inline long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace melkora::bench
