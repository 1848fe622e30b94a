#pragma once
// A song's details address turned into what playing and downloading need.
#include <optional>
#include <string_view>

#include "extract/text.h"

namespace melkora {

// Returns the play address ("data['play_url']"), empty when nothing usable came back. The cover
// address ("data.img") and the lyrics ("data.lyrics", lines split by CR LF) are set only when
// the answer parses; otherwise they keep what they held.
Text lookup_song_details(std::string_view details_address, Text& cover_address, Text& lyrics);

// Everything the answer tells of the song; nullopt when it does not parse. The names come from
// the service's own fields, not from the list row's "singer - title" text.
struct SongDetails {
    Text play_address;   // data['play_url']
    Text cover_address;  // data.img
    Text lyrics;         // data.lyrics
    Text title;          // data.song_name
    Text artist;         // data.author_name
    Text album;          // data.album_name
};
std::optional<SongDetails> fetch_song_details(std::string_view details_address);

}  // namespace melkora
