#pragma once
// libcurl is opened on the first transfer, not at start: the program is not linked to it, so
// that a start loads none of its TLS, Kerberos, LDAP and SSH libraries. web/curl_library.cpp
// defines each curl function the code base calls, forwarding it to the library once that is
// open; the callers keep calling libcurl's own API.

namespace melkora::web_detail {

// The library opened by the first curl call.
inline constexpr const char* k_curl_library = "libcurl.so.4";

// Opens libcurl from `file_name` and finds its functions, once in the process: the first call
// decides, later ones only say how it went. When the library or one of its functions cannot be
// found, says so in one line on stderr and returns false; every curl function then fails as
// libcurl does when it cannot start (no handles, CURLE_FAILED_INIT).
bool load_curl_library(const char* file_name = k_curl_library);

}  // namespace melkora::web_detail
