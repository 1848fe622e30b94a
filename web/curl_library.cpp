#include "web/curl_library.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

// Included for its declarations: each definition below must match libcurl's own signature, or
// the compiler refuses it as a second C function of that name.
#include <curl/curl.h>

// curl.h turns these two into macros that insist on three arguments; here they are defined.
#undef curl_easy_setopt
#undef curl_easy_getinfo

namespace melkora::web_detail {

namespace {

// Every curl function the code base calls; a new one has to join this list and get a
// definition below, or the program no longer links.
#define MELKORA_CURL_FUNCTIONS(X)                                                                            \
    X(curl_global_init)                                                                                      \
    X(curl_global_cleanup)                                                                                   \
    X(curl_version_info)                                                                                     \
    X(curl_easy_init)                                                                                        \
    X(curl_easy_cleanup)                                                                                     \
    X(curl_easy_setopt)                                                                                      \
    X(curl_easy_getinfo)                                                                                     \
    X(curl_easy_perform)                                                                                     \
    X(curl_multi_init)                                                                                       \
    X(curl_multi_cleanup)                                                                                    \
    X(curl_multi_add_handle)                                                                                 \
    X(curl_multi_remove_handle)                                                                              \
    X(curl_multi_perform)                                                                                    \
    X(curl_multi_poll)                                                                                       \
    X(curl_multi_wakeup)                                                                                     \
    X(curl_multi_info_read)                                                                                  \
    X(curl_slist_append)                                                                                     \
    X(curl_slist_free_all)                                                                                   \
    X(curl_url)                                                                                              \
    X(curl_url_cleanup)                                                                                      \
    X(curl_url_get)                                                                                          \
    X(curl_url_set)                                                                                          \
    X(curl_free)

struct CurlFunctions {
#define MELKORA_CURL_MEMBER(name) decltype(&::name) name = nullptr;
    MELKORA_CURL_FUNCTIONS(MELKORA_CURL_MEMBER)
#undef MELKORA_CURL_MEMBER
};

// POSIX guarantees that the object pointer dlsym answers converts to the function it names.
template <typename Function>
bool find_function(void* library, const char* name, Function& function) {
    void* const symbol = dlsym(library, name);
    if (symbol == nullptr) return false;
    function = reinterpret_cast<Function>(symbol);
    return true;
}

// The library stays open for the rest of the process: handles and callbacks may outlive any
// point where closing it would be safe.
const CurlFunctions* open_library(const char* file_name) {
    // RTLD_LOCAL: libcurl's own libraries stay out of the program's symbol look-ups.
    void* const library = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
    static CurlFunctions functions;
    bool found = library != nullptr;
#define MELKORA_CURL_FIND(name) found = found && find_function(library, #name, functions.name);
    MELKORA_CURL_FUNCTIONS(MELKORA_CURL_FIND)
#undef MELKORA_CURL_FIND
    if (found) return &functions;
    const char* const reason = dlerror();
    std::fprintf(stderr, "melkora: cannot load %s, no web requests: %s\n", file_name, reason ? reason : "");
    if (library != nullptr) dlclose(library);
    return nullptr;
}

std::once_flag load_once;
const CurlFunctions* loaded = nullptr;

// Null when libcurl is not at hand.
const CurlFunctions* curl() {
    load_curl_library();
    return loaded;
}

// A function pointer of any type; converted back by libcurl, which reads the one it expects.
using AnyFunction = void (*)();

}  // namespace

bool load_curl_library(const char* file_name) {
    std::call_once(load_once, [file_name] { loaded = open_library(file_name); });
    return loaded != nullptr;
}

}  // namespace melkora::web_detail

using melkora::web_detail::AnyFunction;
using melkora::web_detail::curl;

CURLcode curl_global_init(long flags) {
    const auto* functions = curl();
    return functions ? functions->curl_global_init(flags) : CURLE_FAILED_INIT;
}

void curl_global_cleanup(void) {
    if (const auto* functions = curl()) functions->curl_global_cleanup();
}

curl_version_info_data* curl_version_info(CURLversion version) {
    const auto* functions = curl();
    return functions ? functions->curl_version_info(version) : nullptr;
}

CURL* curl_easy_init(void) {
    const auto* functions = curl();
    return functions ? functions->curl_easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* easy) {
    if (const auto* functions = curl()) functions->curl_easy_cleanup(easy);
}

// The last named parameter is an enum, as in libcurl's own definitions, and is passed as the int
// it promotes to; clang warns of any enum before the variable arguments.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The option's number says the type of its one argument (curl.h: CURLOPTTYPE_* times 10000 plus
// the option's own number); it is read as that type and passed on as that type.
CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
    const auto* functions = curl();
    if (!functions) return CURLE_FAILED_INIT;
    const auto set = functions->curl_easy_setopt;
    std::va_list arguments;
    va_start(arguments, option);
    CURLcode code = CURLE_UNKNOWN_OPTION;
    switch (option / 10000 * 10000) {
        case CURLOPTTYPE_LONG: code = set(easy, option, va_arg(arguments, long)); break;
        case CURLOPTTYPE_OBJECTPOINT: code = set(easy, option, va_arg(arguments, void*)); break;
        case CURLOPTTYPE_FUNCTIONPOINT: code = set(easy, option, va_arg(arguments, AnyFunction)); break;
        case CURLOPTTYPE_OFF_T: code = set(easy, option, va_arg(arguments, curl_off_t)); break;
        case CURLOPTTYPE_BLOB: code = set(easy, option, va_arg(arguments, curl_blob*)); break;
        default: break;
    }
    va_end(arguments);
    return code;
}

// Every CURLINFO_* takes a pointer to where the answer goes.
CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
    const auto* functions = curl();
    if (!functions) return CURLE_FAILED_INIT;
    std::va_list arguments;
    va_start(arguments, info);
    void* const answer = va_arg(arguments, void*);
    va_end(arguments);
    return functions->curl_easy_getinfo(easy, info, answer);
}

#ifdef __clang__
#pragma clang diagnostic pop
#endif

CURLcode curl_easy_perform(CURL* easy) {
    const auto* functions = curl();
    return functions ? functions->curl_easy_perform(easy) : CURLE_FAILED_INIT;
}

CURLM* curl_multi_init(void) {
    const auto* functions = curl();
    return functions ? functions->curl_multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    const auto* functions = curl();
    return functions ? functions->curl_multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
    const auto* functions = curl();
    return functions ? functions->curl_multi_add_handle(multi, easy) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
    const auto* functions = curl();
    return functions ? functions->curl_multi_remove_handle(multi, easy) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    const auto* functions = curl();
    return functions ? functions->curl_multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra_fds[], unsigned int extra_count, int timeout_ms,
                          int* ready) {
    const auto* functions = curl();
    return functions ? functions->curl_multi_poll(multi, extra_fds, extra_count, timeout_ms, ready) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
    const auto* functions = curl();
    return functions ? functions->curl_multi_wakeup(multi) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
    const auto* functions = curl();
    return functions ? functions->curl_multi_info_read(multi, left) : nullptr;
}

curl_slist* curl_slist_append(curl_slist* list, const char* line) {
    const auto* functions = curl();
    return functions ? functions->curl_slist_append(list, line) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (const auto* functions = curl()) functions->curl_slist_free_all(list);
}

CURLU* curl_url(void) {
    const auto* functions = curl();
    return functions ? functions->curl_url() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
    if (const auto* functions = curl()) functions->curl_url_cleanup(url);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** text, unsigned int flags) {
    const auto* functions = curl();
    return functions ? functions->curl_url_get(url, part, text, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
    const auto* functions = curl();
    return functions ? functions->curl_url_set(url, part, text, flags) : CURLUE_BAD_HANDLE;
}

void curl_free(void* text) {
    if (const auto* functions = curl()) functions->curl_free(text);
}
