/*
 * Takes the place of getaddrinfo for the whole test program. A name ending in the hanging suffix
 * is counted, then held for k_lookup_hang and failed as unknown; every other name goes on to the
 * next getaddrinfo after this one. The count is guarded by a mutex and a condition variable and
 * only ever grows. A test reads hung_lookups_begun before it starts a transfer, then waits with
 * wait_for_hung_lookup_after on that number to know the transfer's lookup has begun.
 */
#include "tests/support/hung_lookup.h"

#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace melkora::test {

namespace {

constexpr std::string_view k_hanging_suffix = ".hang.invalid";

bool is_hanging_name(const char* node) {
    if (node == nullptr) return false;
    const std::string_view name(node);
    // A bare "hang.invalid" is shorter than the suffix with its leading dot, so it does not match.
    if (name.size() < k_hanging_suffix.size()) return false;
    const std::string_view tail = name.substr(name.size() - k_hanging_suffix.size());
    // Compared without regard to case, so "Svc.HANG.Invalid" matches.
    return ::strncasecmp(tail.data(), k_hanging_suffix.data(), tail.size()) == 0;
}

// Never destroyed: lookups left behind may still be asleep when the program ends.
struct LookupLog {
    std::mutex mutex;
    std::condition_variable begun_changed;
    int begun = 0;
};
LookupLog& lookup_log() {
    static auto* log = new LookupLog;
    return *log;
}

void note_hung_lookup() {
    LookupLog& log = lookup_log();
    const std::lock_guard lock(log.mutex);
    ++log.begun;
    // Wakes every waiter under the lock so each rechecks its own count.
    log.begun_changed.notify_all();
}

using LookupFunction = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

LookupFunction system_lookup() {
    // Resolved once, on the first ordinary lookup; RTLD_NEXT finds the next definition after this
    // one, the C library's.
    static const auto next = reinterpret_cast<LookupFunction>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return next;
}

}  // namespace

// The default label gives "service.hang.invalid:80".
std::string hanging_host_port(std::string_view label) { return std::string(label) + std::string(k_hanging_suffix) + ":80"; }

int hung_lookups_begun() {
    LookupLog& log = lookup_log();
    const std::lock_guard lock(log.mutex);
    return log.begun;
}

bool wait_for_hung_lookup_after(int count, std::chrono::milliseconds patience) {
    LookupLog& log = lookup_log();
    std::unique_lock lock(log.mutex);
    // The predicate guards against spurious wakeups. Having read 2 before, a test waiting with
    // count 2 returns true once a third lookup begins.
    return log.begun_changed.wait_for(lock, patience, [&log, count] { return log.begun > count; });
}

}  // namespace melkora::test

// The program's own definition comes before the C library's for every caller, libcurl's
// resolver thread included.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    if (!melkora::test::is_hanging_name(node)) {
        const auto next = melkora::test::system_lookup();
        // EAI_SYSTEM when no next getaddrinfo was found.
        return next != nullptr ? next(node, service, hints, result) : EAI_SYSTEM;
    }
    melkora::test::note_hung_lookup();
    std::this_thread::sleep_for(melkora::test::k_lookup_hang);  // the resolver's pace, not a wait of a test
    return EAI_NONAME;
}
