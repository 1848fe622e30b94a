// The sample service stands in for the real one in every catalogue test; these cases pin the
// traits those tests rely on.
#include "sampleservice/sample_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <string>

#include "sampleservice/sample_answers.h"

namespace melkora::sample {
namespace {

// Each test gets its own SampleService, started before the body runs; ASSERT_TRUE in SetUp stops
// the test there if it cannot start, so no case talks to a port nothing listens on.
class SampleServiceTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service_.start()); }

    // Opens a new client to the loopback port the service reports for every request. The Result
    // converts to false when the request itself fails, so callers either assert on it or
    // dereference it where a failure should not happen.
    httplib::Result get(const std::string& target, const httplib::Headers& headers = {}) {
        httplib::Client client("127.0.0.1", service_.port());
        return client.Get(target.c_str(), headers);
    }

    // Counts matches that may overlap, because the next search starts one past the last match:
    // "aaa" holds "aa" twice.
    static int count_of(const std::string& text, const std::string& part) {
        int count = 0;
        for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++count;
        return count;
    }

    SampleService service_;
};

// One search row: the query spliced into the address, how many elements the page should list
// (counted by their "AlbumID" keys), and the total the answer reports.
struct SearchCase {
    const char* query;
    int listed;
    int total;
};

class SampleSearch : public SampleServiceTest, public testing::WithParamInterface<SearchCase> {};

// The page size caps the listed elements while total counts every match: pagesize=1 lists 1 of 40,
// pagesize=0 lists none and still reports 40.
TEST_P(SampleSearch, ListsUpToPageSizeAndCountsAllMatches) {
    auto result = get(std::string("/song_search_v2?") + GetParam().query + "&page=1&platform=WebFilter");
    ASSERT_TRUE(result);
    EXPECT_EQ(count_of(result->body, "\"AlbumID\""), GetParam().listed) << GetParam().query;
    // The trailing comma keeps a total of 4 from matching the text of 40.
    EXPECT_NE(result->body.find("\"total\":" + std::to_string(GetParam().total) + ","), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Queries, SampleSearch,
                         testing::Values(SearchCase{"keyword=%E6%8A%96%E9%9F%B3&pagesize=1", 1, 40},
                                         SearchCase{"keyword=%E6%8A%96%E9%9F%B3&pagesize=40", 40, 40},
                                         SearchCase{"keyword=%E6%8A%96%E9%9F%B3&pagesize=0", 0, 40},
                                         SearchCase{"keyword=MIRA&pagesize=100", 5, 5},
                                         SearchCase{"keyword=%EB%B0%A4%ED%95%98%EB%8A%98&pagesize=5", 1, 1},
                                         SearchCase{"keyword=nothing-like-this&pagesize=5", 0, 0},
                                         SearchCase{"keyword=&pagesize=5", 0, 0}));

TEST_F(SampleServiceTest, SearchElementsHoldNestedArraysAndTrickyNames) {
    auto body = get("/song_search_v2?keyword=%E6%8A%96%E9%9F%B3&page=1&pagesize=12")->body;
    // Twelve elements with a flat list would close far fewer "}]" pairs, so more than 12 shows
    // that arrays are nested inside the elements.
    EXPECT_GT(count_of(body, "}]"), 12);
    // The names hold a slash, '?' and '*', quotes that stay escaped as \" in the body, Hangul and
    // an emoji. Search answers keep them as raw UTF-8, unlike the details answer.
    for (const char* name : {"高速/公路", "为什么? 为什么*", "他说\\\"再见\\\"", "사랑해요 밤하늘", "晴天 🌞 心情"})
        EXPECT_NE(body.find(name), std::string::npos) << name;
}

TEST_F(SampleServiceTest, SuggestionsGiveSongHintsThenVideoHints) {
    auto body = get("/getSearchTip?MusicTipCount=20&MVTipCount=2&albumcount=2&keyword=%E6%8A%96%E9%9F%B3")->body;
    // rfind at position 0 is a starts-with check, so the song hints must open the answer exactly
    // in this form, ahead of the MV group.
    EXPECT_EQ(body.rfind("{\"status\":1,\"error\":\"\",\"data\":[{\"RecordDatas\":[{\"HintInfo\":", 0), 0u);
    EXPECT_NE(body.find("\"RecordCount\":20,"), std::string::npos);
    EXPECT_NE(body.find("\"RecordCount\":2,\"LableName\":\"MV\""), std::string::npos);
    auto none = get("/getSearchTip?MusicTipCount=20&MVTipCount=2&albumcount=2&keyword=")->body;
    EXPECT_EQ(count_of(none, "HintInfo"), 0);
}

TEST_F(SampleServiceTest, DetailsAreAsciiWithEscapedCharacters) {
    // Uses the seventh catalogue song. Its lyrics and names carry non-ASCII text, so the ASCII
    // check below has something to escape.
    const auto& korean = service_.catalogue().songs()[6];
    auto body = get("/yy/index.php?r=play/getdata&hash=" + korean.hash + "&album_id=" + korean.album_id + "&_=")->body;
    EXPECT_TRUE(std::all_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_NE(body.find("\"lyrics\":\"\\ufeff[id:$00000000]\\r\\n"), std::string::npos);
    EXPECT_NE(body.find("\"play_url\":\"" + service_.origin() + "/audio/" + korean.hash + ".mp3\""), std::string::npos);
    // A hash the catalogue lacks gets the fixed unknown_song_answer() body rather than an error
    // status.
    EXPECT_EQ(get("/yy/index.php?r=play/getdata&hash=0123&album_id=1&_=")->body, unknown_song_answer());
}

TEST_F(SampleServiceTest, EmojiBecomesASurrogatePairInAsciiJson) {
    EXPECT_EQ(json_string("晴🌞", true), "\"\\u6674\\ud83c\\udf1e\"");
    EXPECT_EQ(json_string("a\"b\\c\r\n", false), "\"a\\\"b\\\\c\\r\\n\"");
}

TEST_F(SampleServiceTest, SongsAnswerRangesAndSomeDoNotStream) {
    const auto& songs = service_.catalogue().songs();
    // "bytes=10-19" is inclusive at both ends, so a partial answer (206) of exactly ten bytes.
    auto ranged = get("/audio/" + songs[0].hash + ".mp3", {{"Range", "bytes=10-19"}});
    ASSERT_TRUE(ranged);
    EXPECT_EQ(ranged->status, 206);
    EXPECT_EQ(ranged->body.size(), 10u);
    // Asking with Icy-MetaData makes the unplayable song answer with an HTML content type. Asked
    // plainly, the same song serves audio/mpeg with the same bytes as song 0.
    auto streamed = get("/audio/" + songs[9].hash + ".mp3", {{"Icy-MetaData", "1"}});
    EXPECT_FALSE(songs[9].playable);
    EXPECT_EQ(streamed->get_header_value("Content-Type").rfind("text/html", 0), 0u);
    auto whole = get("/audio/" + songs[9].hash + ".mp3");
    EXPECT_EQ(whole->get_header_value("Content-Type"), "audio/mpeg");
    EXPECT_EQ(whole->body, get("/audio/" + songs[0].hash + ".mp3")->body);  // both carry the first tone
    // Covers start with "BM", the bitmap signature, although the path ends in .jpg.
    EXPECT_EQ(get("/cover/" + songs[0].hash + ".jpg")->body.substr(0, 2), "BM");
}

TEST_F(SampleServiceTest, ListPageEmbedsItsSongsInAScript) {
    auto body = get("/songlist/1.html")->body;
    EXPECT_NE(body.find("<meta charset=\"utf-8\">"), std::string::npos);
    // List page 1 embeds 30 songs in its script, and the fixed comment follows the array's closing
    // "}]". Page 3 does not exist and gives 404.
    EXPECT_EQ(count_of(body, "\"hash\":"), 30);
    EXPECT_NE(body.find("}],//当前页面歌曲信息"), std::string::npos);
    EXPECT_EQ(get("/songlist/3.html")->status, 404);
}

TEST_F(SampleServiceTest, RecordsTargetsAndAnswersCanned) {
    // The canned answer replaces the normal answer for that path. requests() records the raw
    // target with its percent escape as sent.
    service_.set_canned_answer(std::string(k_tip_path), {503, "", "text/plain"});
    auto result = get("/getSearchTip?keyword=ab%20c");
    EXPECT_EQ(result->status, 503);
    EXPECT_EQ(service_.requests(k_tip_path), std::vector<std::string>{"/getSearchTip?keyword=ab%20c"});
}

}  // namespace
}  // namespace melkora::sample
