#pragma once
// Name lookups that do not answer, for tests of what a stop does to a transfer still looking up
// its host. Linked into a test program, this takes the place of the system's getaddrinfo there:
// a name under hang.invalid waits k_lookup_hang and then fails as unknown; every other name is
// looked up as usual. (libcurl answers "localhost" by itself, so no such name reaches it.)
#include <chrono>
#include <string>
#include <string_view>

namespace melkora::test {

// Far longer than any wait a stop may cost.
inline constexpr std::chrono::seconds k_lookup_hang{20};

// "<label>.hang.invalid:<port>"; the port is never reached.
std::string hanging_host_port(std::string_view label = "service");

// How many lookups of hanging names have begun in this program so far.
int hung_lookups_begun();

// Waits until more than `count` lookups of hanging names have begun; false after `patience`.
bool wait_for_hung_lookup_after(int count, std::chrono::milliseconds patience = std::chrono::seconds(20));

}  // namespace melkora::test
