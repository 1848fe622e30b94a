#pragma once
// A plain GET of one whole resource into a file, for the player's own copy of a song. The body
// streams to a hidden file beside the target and takes the target's name only once all of it
// arrived, so a failed copy never leaves half a song under that name. The transfer runs where the
// installed request runner puts it; without one it runs on the calling thread and hands the
// window its pending events between short waits.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace melkora {

// Up to `length` bytes of a received body from `offset` on; fewer, or none, past its end.
using BodyReader = std::function<std::string(std::uint64_t offset, std::size_t length)>;

struct WholeGetOptions {
    long connect_timeout_ms = 10000;  // name resolution and connecting
    long silence_timeout_ms = 30000;  // once the request is out: longest wait for the next byte
    // Asked between waits when the transfer runs on the calling thread; true stops it, and it
    // counts as failed. With a request runner installed, the program's end stops it instead.
    std::function<bool()> cancelled;
    // Asked once the whole body is in, before it takes the target's name: false turns it away
    // (unwanted_body), and nothing of it stays.
    std::function<bool(const BodyReader&)> accept_body;
    // Asked after accept_body: the name the body takes instead of `path`, for a name that follows
    // the content. It must lie in the folder of `path`; empty keeps `path`.
    std::function<std::string(const BodyReader&)> target_for_body;
    // False: a file that appeared under the target's name during the transfer stays as it is,
    // and the body is dropped (target_exists).
    bool replace_target = true;
};

enum class WholeGetFailure {
    none,
    bad_address,  // not an http or https address; nothing was sent
    part_file,    // no temporary file could be made beside the target
    setup,        // libcurl could not start or refused a setting
    transport,    // resolving, connecting, TLS, sending or receiving failed
    silence,      // no byte for longer than silence_timeout_ms
    cancelled,
    http_status,  // the final answer was no 2xx: an error page is not the resource
    cut_short,    // the header block or the body ended before what was announced
    write,        // the body could not be written, e.g. a full disk
    rename,         // the complete body could not take the target's name
    unwanted_body,  // accept_body turned the body away
    target_exists,  // a file appeared under the target's name, and replace_target was false
};

struct WholeGetOutcome {
    WholeGetFailure failure = WholeGetFailure::none;
    int curl_code = 0;     // CURLcode of the transfer when it ran
    long http_status = 0;  // status of the last answer, 0 when none arrived
    int system_error = 0;  // errno of a failed file step

    bool ok() const { return failure == WholeGetFailure::none; }
};

// `address` is code page 936 text; `path` is a UTF-8 file-system path. On failure `path` (and
// the name target_for_body gave) is left as it was, whether or not something was there.
WholeGetOutcome fetch_whole(std::string_view address, const std::string& path, const WholeGetOptions& options = {});

bool fetch_whole_to_file(std::string_view address, const std::string& path, const WholeGetOptions& options = {});

}  // namespace melkora
