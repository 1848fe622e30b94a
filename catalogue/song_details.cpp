/*
 * Turns a details address into one fetched JSON answer and reads the song's fields from it by
 * path. The lookup returns only the play address and writes the cover address and lyrics into the
 * caller's variables.
 */
#include "catalogue/song_details.h"

#include "extract/json_doc.h"
#include "web/page_request.h"

namespace melkora {

Text lookup_song_details(std::string_view details_address, Text& cover_address, Text& lyrics) {
    const std::optional<SongDetails> details = fetch_song_details(details_address);
    // The out parameters are written only after a successful parse, so a failed fetch leaves
    // whatever the caller had in them.
    if (!details) return {};
    cover_address = details->cover_address;
    lyrics = details->lyrics;
    return details->play_address;
}

std::optional<SongDetails> fetch_song_details(std::string_view details_address) {
    JsonDoc answer;
    // The answer is plain ASCII with \u escapes, so it needs no conversion before parsing.
    if (!answer.parse(fetch_page(details_address))) return std::nullopt;
    // Each field is read by its own path from the same parsed answer, so one fetch fills all six
    // members.
    return SongDetails{answer.get_text("data['play_url']"), answer.get_text("data.img"),
                       answer.get_text("data.lyrics"),      answer.get_text("data.song_name"),
                       answer.get_text("data.author_name"), answer.get_text("data.album_name")};
}

}  // namespace melkora
