// melkora-sample-service: runs the sample service until interrupted, for the offline demo.
//   melkora-sample-service [--port N] [--songs N] [--media-dir DIR] [--delay PATH=MS]... [--library-songs]
// --delay makes every request for PATH wait MS milliseconds, to try Melkora on a slow service.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sampleservice/sample_service.h"

namespace {

// Options after parsing; valid turns false at the first bad option and stays false, which also
// ends the parse loop.
struct Arguments {
    int port = 0;
    int songs = 40;
    std::filesystem::path media_directory;
    std::vector<std::pair<std::string, int>> delays;  // path, milliseconds
    bool library_songs = false;
    bool valid = true;
};

// Prefers XDG_CACHE_HOME, then HOME/.cache, skipping variables that are set but empty; with
// neither, the result is an empty path.
std::filesystem::path default_media_directory() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache)
        return std::filesystem::path(cache) / "melkora" / "sample-media";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".cache" / "melkora" / "sample-media";
    return {};
}

// Accepts only a whole decimal number from 0 to 1000000: "12a" leaves end on 'a' and "-5" is below
// range, so both fail. The empty-text test is needed because strtol reads "" as 0 with nothing
// left over.
bool read_count(const char* text, int& out) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (!text[0] || *end || value < 0 || value > 1000000) return false;
    out = static_cast<int>(value);
    return true;
}

bool read_delay(std::string_view text, Arguments& arguments) {
    // rfind takes the last '=', so a path may itself contain '=': "/a?x=1=250" gives path "/a?x=1"
    // and 250 ms, while "/a=" fails because read_count rejects the empty number.
    const auto equals = text.rfind('=');
    int milliseconds = 0;
    if (equals == std::string_view::npos || !text.starts_with('/')) return false;
    if (!read_count(std::string(text.substr(equals + 1)).c_str(), milliseconds)) return false;
    arguments.delays.emplace_back(std::string(text.substr(0, equals)), milliseconds);
    return true;
}

Arguments parse_arguments(int argc, char** argv) {
    Arguments arguments;
    arguments.media_directory = default_media_directory();
    // Options are read left to right; a later --port, --songs or --media-dir replaces an earlier
    // one, while each --delay adds an entry.
    for (int k = 1; k < argc && arguments.valid; ++k) {
        std::string_view option = argv[k];
        // An option that needs a value but comes last falls through to the final else and makes
        // the arguments invalid.
        bool has_value = k + 1 < argc;
        if (option == "--port" && has_value)
            arguments.valid = read_count(argv[++k], arguments.port) && arguments.port <= 65535;
        else if (option == "--songs" && has_value)
            arguments.valid = read_count(argv[++k], arguments.songs);
        else if (option == "--media-dir" && has_value)
            arguments.media_directory = argv[++k];
        else if (option == "--library-songs")
            arguments.library_songs = true;
        else if (option == "--delay" && has_value)
            arguments.valid = read_delay(argv[++k], arguments);
        else
            arguments.valid = false;
    }
    return arguments;
}

}  // namespace

int main(int argc, char** argv) {
    auto arguments = parse_arguments(argc, argv);
    if (!arguments.valid) {
        std::fprintf(stderr, "usage: %s [--port N] [--songs N] [--media-dir DIR] [--delay PATH=MS]... [--library-songs]\n", argv[0]);
        return 2;
    }
    // Wait for the end signal in sigwait, so the server stops and joins its thread normally.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before the service is created, so threads started afterwards inherit the mask and
    // SIGINT or SIGTERM stays pending for sigwait instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    melkora::sample::SampleService service({arguments.songs, arguments.media_directory, 30, arguments.library_songs});
    for (const auto& [path, milliseconds] : arguments.delays)
        service.set_delay(path, std::chrono::milliseconds(milliseconds));
    if (!service.start("127.0.0.1", arguments.port)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", arguments.port);
        return 1;
    }
    // The flush pushes both lines out at once even when stdout is a pipe and fully buffered.
    std::printf("%s\nlist page: %s\n", service.host_port().c_str(), service.playlist_address().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    service.stop();
    return 0;
}
