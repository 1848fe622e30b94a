/*
 * Runs the sample service over cpp-httplib on a thread of its own, answering from the catalogue
 * and SampleMedia. Every request first passes the pre-routing handler. That handler records the
 * request, holds it while a matching delay applies, and answers it from a canned answer if one is
 * set; only then do the generated routes answer. The recorded requests, canned answers, delays and
 * the stopping flag are shared between test calls and handler threads under mutex_. stop wakes
 * held requests through stopping_signal_ before stopping the server and joining its thread.
 */
#include "sampleservice/sample_service.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "sampleservice/sample_answers.h"

namespace melkora::sample {

namespace {

constexpr const char* k_json_type = "application/json; charset=utf-8";
constexpr const char* k_html_type = "text/html; charset=utf-8";
// The cap keeps value * 10 + 9 far inside long long, so the loop cannot overflow however many
// digits arrive.
constexpr int k_count_limit = 1000000;

// Leading decimal digits of a query value, capped so that a huge page size cannot overflow.
int count_param(const httplib::Request& request, const char* name, int fallback) {
    if (!request.has_param(name)) return fallback;
    auto text = request.get_param_value(name);
    // Only a leading digit counts: "12ab" gives 12, while "-5" and "" give the fallback.
    if (text.empty() || text[0] < '0' || text[0] > '9') return fallback;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        // Each step clamps, so "99999999999" settles at 1000000.
        value = std::min<long long>(value * 10 + (c - '0'), k_count_limit);
    }
    return static_cast<int>(value);
}

void answer_not_found(httplib::Response& response) {
    response.status = 404;
    response.set_content("<html><head><title>404</title></head><body>Not Found</body></html>", k_html_type);
}

}  // namespace

// Members are built in declaration order, so catalogue_ and media_ read options_ after it has
// taken the moved argument.
SampleService::SampleService(SampleServiceOptions options)
    : options_(std::move(options)),
      catalogue_(options_.song_count, options_.library_songs),
      media_(options_.media_directory),
      server_(std::make_unique<httplib::Server>()) {
    // Routes are installed before start can bind, so no request meets an empty server.
    install_routes();
}

SampleService::~SampleService() { stop(); }

bool SampleService::start(const std::string& bind_address, int port) {
    // A service already running keeps its port; a second start does not rebind.
    if (thread_.joinable()) return true;
    {
        std::lock_guard lock(mutex_);
        // Cleared again so that delays hold requests after an earlier stop.
        stopping_ = false;
    }
    bind_address_ = bind_address;
    // bind_to_any_port gives the chosen port; a failed bind of either kind leaves port_ at most 0,
    // reset to 0 below.
    port_ = port == 0 ? server_->bind_to_any_port(bind_address) : (server_->bind_to_port(bind_address, port) ? port : -1);
    if (port_ <= 0) {
        port_ = 0;
        return false;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // httplib's stop() does nothing until the accept loop has started, so a stop that came too
    // early would leave that loop waiting for ever; wait here until it runs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // After ten seconds start returns true even if the loop has not been seen running.
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void SampleService::stop() {
    // Never started or already stopped: nothing to do, so the destructor's call after an explicit
    // stop is harmless.
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        // Set under the lock and then signalled, so handlers waiting in hold_if_delayed return at
        // once instead of after their full delay.
        stopping_ = true;
    }
    stopping_signal_.notify_all();
    server_->stop();
    thread_.join();
}

std::string SampleService::host_port() const {
    auto host = bind_address_ == "0.0.0.0" ? std::string("127.0.0.1") : bind_address_;
    return host + ":" + std::to_string(port_);
}

std::string SampleService::origin() const { return "http://" + host_port(); }

std::string SampleService::playlist_address(int page) const {
    return origin() + "/songlist/" + std::to_string(page) + ".html";
}

std::vector<std::string> SampleService::requests(std::string_view path) const {
    std::lock_guard lock(mutex_);
    // The transparent std::less<> lets the string_view look up entries without building a string.
    auto found = requests_.find(path);
    return found == requests_.end() ? std::vector<std::string>{} : found->second;
}

void SampleService::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void SampleService::set_canned_answer(std::string path, CannedAnswer answer) {
    std::lock_guard lock(mutex_);
    canned_[std::move(path)] = std::move(answer);
}

void SampleService::clear_canned_answers() {
    std::lock_guard lock(mutex_);
    canned_.clear();
}

void SampleService::set_delay(std::string path_prefix, std::chrono::milliseconds delay, int first, int count) {
    std::lock_guard lock(mutex_);
    // Setting a prefix again replaces its entry and restarts its count at 0.
    delays_[std::move(path_prefix)] = Delay{delay, first, count, 0};
}

void SampleService::clear_delays() {
    std::lock_guard lock(mutex_);
    delays_.clear();
}

std::size_t SampleService::request_count(std::string_view path_prefix) const {
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const auto& [path, targets] : requests_) {
        // An empty prefix matches every path, giving the total.
        if (path.starts_with(path_prefix)) total += targets.size();
    }
    return total;
}

void SampleService::hold_if_delayed(const std::string& path) {
    std::unique_lock lock(mutex_);
    // The first matching prefix in map order wins, not the longest: with "/a" and "/audio" both
    // set, "/a" governs "/audio/x".
    auto found = std::find_if(delays_.begin(), delays_.end(),
                              [&path](const auto& delay) { return path.starts_with(delay.first); });
    if (found == delays_.end()) return;
    Delay& delay = found->second;
    // Every matching request takes a number, even those outside the window: with first 2 and count
    // 1, requests 0 and 1 pass, 2 waits, 3 onward pass.
    const int number = delay.seen++;
    if (number < delay.first || (delay.count >= 0 && number >= delay.first + delay.count)) return;
    // Copied because wait_for releases mutex_, and clear_delays may erase the entry meanwhile.
    const std::chrono::milliseconds length = delay.length;
    stopping_signal_.wait_for(lock, length, [this] { return stopping_; });
}

void SampleService::record(const std::string& path, const std::string& target) {
    std::lock_guard lock(mutex_);
    requests_[path].push_back(target);
}

bool SampleService::answer_canned(const std::string& path, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    auto found = canned_.find(path);
    if (found == canned_.end()) return false;
    response.status = found->second.status;
    response.set_content(found->second.body, found->second.content_type);
    // A positive times counts down and the entry is erased at 0, so later requests reach the
    // routes; 0 or negative never counts down.
    if (found->second.times > 0 && --found->second.times == 0) canned_.erase(found);
    return true;
}

void SampleService::install_routes() {
    // Every request is recorded and may be overridden by a canned answer before the real routes see it.
    server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        // Recorded before the delay, so request_count sees a request while it is still held; the
        // canned answer is looked up only after the wait.
        record(request.path, request.target);
        hold_if_delayed(request.path);
        return answer_canned(request.path, response) ? httplib::Server::HandlerResponse::Handled
                                                     : httplib::Server::HandlerResponse::Unhandled;
    });

    server_->Get(std::string(k_search_path), [this](const httplib::Request& request, httplib::Response& response) {
        auto found = catalogue_.search(request.get_param_value("keyword"));
        response.set_content(search_answer(found, count_param(request, "pagesize", 20)), k_json_type);
    });
    server_->Get(std::string(k_tip_path), [this](const httplib::Request& request, httplib::Response& response) {
        auto found = catalogue_.search(request.get_param_value("keyword"));
        response.set_content(tip_answer(found, count_param(request, "MusicTipCount", 10),
                                        count_param(request, "MVTipCount", 2)),
                             k_json_type);
    });
    server_->Get(std::string(k_details_path), [this](const httplib::Request& request, httplib::Response& response) {
        // Any other r value gets the 404 page.
        if (request.get_param_value("r") != "play/getdata") return answer_not_found(response);
        const auto* song = catalogue_.find_by_hash(request.get_param_value("hash"));
        // An unknown hash still gets status 200, with the unknown-song body.
        response.set_content(song ? details_answer(*song, origin()) : unknown_song_answer(), k_html_type);
    });
    server_->Get(R"(/songlist/(\d{1,6})\.html)", [this](const httplib::Request& request, httplib::Response& response) {
        // The pattern allows at most six digits, so stoi cannot overflow. With 30 songs a page and
        // 40 songs, page 2 starts at 30 and is served, and page 3 starts at 60 and gets 404.
        int page = std::stoi(request.matches[1].str());
        int first = (page - 1) * options_.page_song_count;
        if (page < 1 || first >= static_cast<int>(catalogue_.songs().size())) return answer_not_found(response);
        response.set_content(playlist_page(catalogue_.songs(), first, options_.page_song_count), k_html_type);
    });
    server_->Get(R"(/cover/([0-9A-Fa-f]{32})\.jpg)", [this](const httplib::Request& request, httplib::Response& response) {
        const auto* song = catalogue_.find_by_hash(request.matches[1].str());
        if (!song) return answer_not_found(response);
        if (song->cover_is_page) {
            // Such a song answers its .jpg address with an HTML page and status 200.
            response.set_content("<!DOCTYPE html><html><body>图片不存在</body></html>", k_html_type);
            return;
        }
        response.set_content(cover_bitmap(static_cast<unsigned>(song->index) + 1), "image/bmp");
    });
    server_->Get(R"(/audio/([0-9A-Fa-f]{32})\.mp3)", [this](const httplib::Request& request, httplib::Response& response) {
        const auto* song = catalogue_.find_by_hash(request.matches[1].str());
        if (!song) return answer_not_found(response);
        // A song that cannot stream: a streaming player, which asks for stream metadata, gets a
        // page instead of audio, while a plain GET of the whole file gets the song.
        if (!song->playable && request.has_header("Icy-MetaData")) {
            response.set_content("<html><body>该资源暂时无法播放</body></html>", k_html_type);
            return;
        }
        auto bytes = media_.song_audio(*song);
        // nullopt from song_audio becomes a 500 with a plain-text reason.
        if (!bytes) {
            response.status = 500;
            response.set_content("sox could not make the tone", "text/plain");
            return;
        }
        // httplib answers a Range request from this body with 206 and the asked-for slice.
        response.set_content(std::move(*bytes), "audio/mpeg");
    });
    // The root page gives the song count and a link to the first list page.
    server_->Get("/", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content("<html><head><meta charset=\"utf-8\"></head><body>Melkora sample service: " +
                                 std::to_string(catalogue_.songs().size()) + " songs. List page: <a href=\"" +
                                 playlist_address() + "\">" + playlist_address() + "</a></body></html>",
                             k_html_type);
    });
}

}  // namespace melkora::sample
