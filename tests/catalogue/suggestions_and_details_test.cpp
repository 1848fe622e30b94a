/*
 * Tests how the catalogue client reads the sample service's two endpoints: suggestions from the
 * search-tip path and song details from the details path. fetch_suggestions builds the tip request
 * and hands the body to read_suggestions, which reads hints from the first group only and converts
 * them with utf8_to_ansi. lookup_song_details returns the play address and writes the cover and
 * lyrics through its two reference arguments. fetch_song_details returns the same answer as an
 * optional whole. The fixture's canned answers push malformed bodies through the real request
 * path, and point_hosts_at(closed_host_port()) makes the request itself fail. requests() shows
 * whether a call actually reached the service.
 */
#include <string>
#include <vector>

#include "catalogue/catalogue_addresses.h"
#include "catalogue/song_details.h"
#include "catalogue/suggestions.h"
#include "sampleservice/sample_answers.h"
#include "tests/catalogue/catalogue_fixture.h"

namespace melkora {
namespace {

using sample::k_details_path;
using sample::k_tip_path;

class FetchSuggestions : public CatalogueFixture {};

TEST_F(FetchSuggestions, GivesTheSongHintsInOrder) {
    auto hints = fetch_suggestions("mira");
    std::vector<Text> expected;
    // The expected hints are the catalogue's own search results for the same word, kept in their
    // order and converted to ANSI, so both order and encoding are checked.
    for (const auto* song : service_.catalogue().search("mira")) expected.push_back(utf8_to_ansi(song->title));
    EXPECT_EQ(hints, expected);
    // The word matches more than 20 songs, and the request asks for 20 song hints.
    EXPECT_EQ(fetch_suggestions(ansi("抖音")).size(), 20u);
}

TEST_F(FetchSuggestions, EmptyInputStillAsksAndGetsNone) {
    EXPECT_TRUE(fetch_suggestions("").empty());
    // An empty input still sends the request with an empty keyword. Nothing filters it out before
    // the network.
    EXPECT_EQ(service_.requests(k_tip_path),
              std::vector<std::string>{"/getSearchTip?MusicTipCount=20&MVTipCount=2&albumcount=2&keyword="});
}

struct TipCase {
    const char* name;
    const char* answer;
    std::vector<Text> hints;
};

class ReadSuggestions : public testing::TestWithParam<TipCase> {};

// Only data[0] gives hints, so an MV group in a second element is ignored. An entry without
// HintInfo keeps its place as an empty hint. An answer that is not JSON, or lacks the expected
// shape, gives an empty list.
TEST_P(ReadSuggestions, ReadsFirstGroupOnly) { EXPECT_EQ(read_suggestions(GetParam().answer), GetParam().hints) << GetParam().name; }

INSTANTIATE_TEST_SUITE_P(
    Answers, ReadSuggestions,
    testing::Values(TipCase{"two groups", R"({"data":[{"RecordDatas":[{"HintInfo":"a"},{"HintInfo":"b"}]},{"RecordDatas":[{"HintInfo":"mv"}]}]})", {"a", "b"}},
                    TipCase{"no RecordDatas", R"({"status":1,"data":[{"x":1}]})", {}},
                    TipCase{"data not an array", R"({"data":{}})", {}},
                    TipCase{"entry without a hint", R"({"data":[{"RecordDatas":[{"Hot":1},{"HintInfo":"b"}]}]})", {"", "b"}},
                    TipCase{"not JSON", "<html>busy</html>", {}},
                    TipCase{"nothing", "", {}}));

TEST_F(FetchSuggestions, FailedRequestGivesNone) {
    // Nothing listens on the closed port, so the request fails and the result is an empty list
    // rather than an error.
    point_hosts_at(closed_host_port());
    EXPECT_TRUE(fetch_suggestions("mira").empty());
}

class LookupSongDetails : public CatalogueFixture {
protected:
    // Cover and lyrics start as "old" values so each test can tell whether a lookup overwrote them
    // or left them alone.
    Text lookup(const std::string& address) { return lookup_song_details(address, cover_, lyrics_); }

    Text cover_ = "old cover";
    Text lyrics_ = "old lyrics";
};

TEST_F(LookupSongDetails, GivesPlayAddressCoverAndLyricsWithLineBreaksKept) {
    const auto& song = service_.catalogue().songs()[6];
    EXPECT_EQ(lookup(details_address(song.hash, song.album_id)), service_.origin() + "/audio/" + song.hash + ".mp3");
    EXPECT_EQ(cover_, service_.origin() + "/cover/" + song.hash + ".jpg");
    EXPECT_EQ(lyrics_, utf8_to_ansi(sample::lyrics_of(song)));
    // CRLF line breaks inside the lyrics survive the conversion to ANSI.
    EXPECT_NE(lyrics_.find(ansi("\r\n[ar:아이유별]\r\n")), std::string::npos);
}

// A singer's name may hold " - " itself; the answer's own fields keep the parts apart.
TEST_F(LookupSongDetails, NamesComeFromTheAnswersOwnFields) {
    const auto& song = service_.catalogue().songs()[6];
    // fetch_song_details takes title, singer and album from separate answer fields. Splitting a
    // combined "singer - title" string would go wrong when a name holds " - ".
    const std::optional<SongDetails> details = fetch_song_details(details_address(song.hash, song.album_id));
    ASSERT_TRUE(details.has_value());
    EXPECT_EQ(details->title, utf8_to_ansi(song.title));
    EXPECT_EQ(details->artist, utf8_to_ansi(song.singer));
    EXPECT_EQ(details->album, utf8_to_ansi(song.album));
    EXPECT_EQ(details->play_address, service_.origin() + "/audio/" + song.hash + ".mp3");
    // A body that is not JSON makes fetch_song_details give no value at all.
    service_.set_canned_answer(std::string(k_details_path), {200, "<html>busy</html>", "text/html"});
    EXPECT_FALSE(fetch_song_details(details_address(song.hash, song.album_id)).has_value());
}

TEST_F(LookupSongDetails, EveryCallAsksAgain) {
    const auto& song = service_.catalogue().songs()[0];
    lookup(details_address(song.hash, song.album_id));
    lookup(details_address(song.hash, song.album_id));
    // Two lookups of one song make two requests: nothing is cached between calls.
    EXPECT_EQ(service_.requests(k_details_path).size(), 2u);
}

struct DetailsCase {
    const char* name;
    const char* answer;  // nullptr: nothing listens
    const char* play;
    const char* cover;
    const char* lyrics;
};

class LookupCannedDetails : public LookupSongDetails, public testing::WithParamInterface<DetailsCase> {};

// An answer that was never parsed (not JSON, or no listener) leaves the outputs untouched. A
// parsed answer overwrites them, with empty strings when data is missing, is an array, or play_url
// is null.
TEST_P(LookupCannedDetails, SetsOutputsOnlyFromAParsedAnswer) {
    if (GetParam().answer)
        service_.set_canned_answer(std::string(k_details_path), {200, GetParam().answer, "text/html"});
    else
        point_hosts_at(closed_host_port());
    // "A1" and "7" name no catalogue song, so only the canned answer decides the result.
    EXPECT_EQ(lookup(details_address("A1", "7")), GetParam().play) << GetParam().name;
    EXPECT_EQ(cover_, GetParam().cover) << GetParam().name;
    EXPECT_EQ(lyrics_, GetParam().lyrics) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LookupCannedDetails,
    testing::Values(
        DetailsCase{"plain answer", R"({"data":{"img":"x","lyrics":"a\r\nb","play_url":"y"}})", "y", "x", "a\r\nb"},
        DetailsCase{"not JSON keeps the outputs", "<html>error</html>", "", "old cover", "old lyrics"},
        DetailsCase{"nothing listens keeps the outputs", nullptr, "", "old cover", "old lyrics"},
        DetailsCase{"no data", R"({"status":0,"err_code":20010})", "", "", ""},
        DetailsCase{"unknown song", R"({"status":0,"err_code":20010,"data":[]})", "", "", ""},
        DetailsCase{"null play address", R"({"data":{"img":"x","lyrics":"l","play_url":null}})", "", "x", "l"}));

}  // namespace
}  // namespace melkora
