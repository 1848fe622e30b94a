/*
 * Builds a fixed song list from indexes alone: the first twelve indexes take hand-picked singer
 * and title pairs, later ones combine singer and word tables, and on request five library songs
 * with particular audio formats and flags follow. Each hash comes from mixing the index, so the
 * same size always gives the same hashes, albums and tones. Lookup by hash and keyword search scan
 * the whole list, lower-casing ASCII letters only.
 */
#include "sampleservice/sample_catalogue.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace melkora::sample {

namespace {

// Names that trouble file systems, quoting, the answer cutting and the code page: every
// catalogue starts with them, whatever its size.
constexpr std::array<std::pair<const char*, const char*>, 12> k_named_songs = {{
    {"周北辰", "抖音神曲 晚风"},
    {"AC/DC 乐队", "高速/公路"},
    {"林夕雨", "时间: 凌晨3点"},
    {"Mira", "为什么? 为什么*"},
    {"陈小雪", "他说\"再见\""},
    {"Tavrin Lu", "It's 'fine'"},
    {"아이유별", "사랑해요 밤하늘"},
    {"晴天乐队", "晴天 🌞 心情"},
    {"The Quiet Harbour", "Brackets }] and <tags> | pipes"},
    {"DJ 抖音", "抖音热舞 Remix"},
    {"反斜杠", "C:\\music\\歌"},
    {"周北辰", "夜空中最亮的星 (Live)"},
}};

constexpr std::array<const char*, 8> k_singers = {
    "周北辰", "林夕雨", "陈小雪", "Tavrin Lu", "아이유별", "The Quiet Harbour", "Mira", "晴天乐队"};
constexpr std::array<const char*, 10> k_first_words = {
    "晚风", "星河", "Summer", "雨夜", "远方", "Midnight", "海边", "旧时光", "Neon", "月光"};
constexpr std::array<const char*, 6> k_second_words = {"的歌", "小调", "Dreams", "恋曲", "慢摇", "Blues"};

// Mixes the bits of value so neighbouring inputs give widely different outputs; no state is kept
// between calls.
std::uint64_t split_mix(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

std::string hash_of(int index) {
    char digits[33];
    // Each index mixes its own pair of inputs, index 0 using 1 and 2 and index 1 using 3 and 4, so
    // no two indexes share an input; the two 64-bit results print as 32 upper-case hex digits.
    auto seed = static_cast<std::uint64_t>(index) * 2;
    std::snprintf(digits, sizeof digits, "%016llX%016llX", static_cast<unsigned long long>(split_mix(seed + 1)),
                  static_cast<unsigned long long>(split_mix(seed + 2)));
    return digits;
}

SampleSong make_song(int index) {
    SampleSong song;
    song.index = index;
    song.hash = hash_of(index);
    // Three consecutive indexes share an album_id (indexes 6 to 8 give 30000002), while the album
    // name groups ten, by index / 10.
    song.album_id = std::to_string(30000000 + index / 3);
    if (index < static_cast<int>(k_named_songs.size())) {
        song.singer = k_named_songs[static_cast<std::size_t>(index)].first;
        song.title = k_named_songs[static_cast<std::size_t>(index)].second;
    } else {
        auto k = static_cast<std::size_t>(index);
        song.singer = k_singers[k % k_singers.size()];
        // Index 13 takes first word 13 % 10 = 3 and second word (13 / 10) % 6 = 1, then " No.13",
        // so the index keeps generated titles distinct.
        song.title = std::string(k_first_words[k % k_first_words.size()]) +
                     k_second_words[(k / k_first_words.size()) % k_second_words.size()] + " No." +
                     std::to_string(index);
    }
    song.album = "抖音热歌榜 第" + std::to_string(index / 10 + 1) + "辑";
    song.tone = index % k_tone_count;
    // Index 4 gets tone 1 and so lasts k_tone_seconds[1], 5 seconds.
    song.seconds = k_tone_seconds[song.tone];
    // Indexes 9, 19, 29 and so on are the unplayable ones.
    song.playable = index % 10 != 9;
    return song;
}

SampleSong make_library_song(int index, int number) {
    struct LibrarySong {
        const char* singer;
        const char* title;
        SongAudio audio;
        bool cover_is_page;
        bool has_lyrics;
    };
    static constexpr std::array<LibrarySong, k_library_song_count> k_songs = {{
        {"周北辰", "无词的晚风", SongAudio::mp3, false, false},
        {"아이유별", "밤편지 🎧", SongAudio::tagged_mp3, false, true},
        {"晴天乐队", "🌙 月光小夜曲", SongAudio::flac, false, true},
        {"Mira", "海边的 AAC", SongAudio::m4a, false, true},
        {"林夕雨", "封面不见了", SongAudio::mp3, true, true},
    }};
    // The index continues after the generated songs, so hash, album_id and tone still come from
    // make_song; number must be below k_library_song_count, as k_songs is indexed without a check.
    SampleSong song = make_song(index);
    const LibrarySong& named = k_songs[static_cast<std::size_t>(number)];
    song.singer = named.singer;
    song.title = named.title;
    song.album = "抖音 收藏集";
    song.audio = named.audio;
    song.cover_is_page = named.cover_is_page;
    song.has_lyrics = named.has_lyrics;
    song.playable = true;
    if (named.audio == SongAudio::m4a) song.seconds = 1;  // the length GStreamer's test source gives
    return song;
}

bool contains(const std::string& haystack_lower, const std::string& needle_lower) {
    return haystack_lower.find(needle_lower) != std::string::npos;
}

}  // namespace

std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

SampleCatalogue::SampleCatalogue(int song_count, bool library_songs) {
    // A negative count builds no generated songs, and library songs then take indexes from 0.
    song_count = std::max(song_count, 0);
    songs_.reserve(static_cast<std::size_t>(song_count + k_library_song_count));
    for (int index = 0; index < song_count; ++index) songs_.push_back(make_song(index));
    if (!library_songs) return;
    for (int number = 0; number < k_library_song_count; ++number)
        songs_.push_back(make_library_song(song_count + number, number));
}

const SampleSong* SampleCatalogue::find_by_hash(const std::string& hash) const {
    // Returns the first song whose hash matches ignoring ASCII case; each call lower-cases every
    // stored hash again.
    auto wanted = ascii_lower(hash);
    for (const auto& song : songs_)
        if (ascii_lower(song.hash) == wanted) return &song;
    return nullptr;
}

std::vector<const SampleSong*> SampleCatalogue::search(const std::string& keyword) const {
    std::vector<const SampleSong*> found;
    if (keyword.empty()) return found;
    auto wanted = ascii_lower(keyword);
    for (const auto& song : songs_) {
        // file_name is "singer - title", so one test covers singer, title and a keyword spanning
        // the separator.
        if (contains(ascii_lower(song.file_name()), wanted) || contains(ascii_lower(song.album), wanted))
            found.push_back(&song);
    }
    return found;
}

}  // namespace melkora::sample
