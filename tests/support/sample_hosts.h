#pragma once
// Pointing the program's three service hosts at a sample service on loopback.
#include <stdlib.h>

#include <string>

#include "sampleservice/sample_service.h"

namespace melkora::test {

inline void point_hosts_at(const std::string& host_port) {
    for (const char* name : {"MELKORA_SEARCH_HOST", "MELKORA_TIP_HOST", "MELKORA_WEB_HOST"})
        setenv(name, host_port.c_str(), 1);
}

inline void forget_hosts() {
    for (const char* name : {"MELKORA_SEARCH_HOST", "MELKORA_TIP_HOST", "MELKORA_WEB_HOST"}) unsetenv(name);
}

// An address where nothing listens: a service that has been started and stopped again.
inline std::string closed_host_port() {
    sample::SampleService gone({1, {}, 30});
    if (!gone.start()) return "127.0.0.1:9";
    auto host_port = gone.host_port();
    gone.stop();
    return host_port;
}

}  // namespace melkora::test
