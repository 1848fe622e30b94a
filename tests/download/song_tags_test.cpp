// Tags written into real songs of every container, read back by TagLib and by mutagen, with the
// audio left exactly as it was.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <apetag.h>
#include <attachedpictureframe.h>
#include <fileref.h>
#include <flacfile.h>
#include <id3v1tag.h>
#include <id3v2tag.h>
#include <mp4file.h>
#include <mpegfile.h>
#include <opusfile.h>
#include <tpropertymap.h>
#include <unsynchronizedlyricsframe.h>
#include <vorbisfile.h>
#include <xiphcomment.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "tests/support/scratch_folder.h"
#include "tests/web/case_name.h"

#include "download/song_tags.h"
#include "tests/download/tag_read_back.h"

namespace melkora {
namespace {

namespace fs = std::filesystem;
using test::audio_payload;
using test::read_bytes;
using test::read_with_mutagen;
using test::read_with_taglib;
using test::ReadBack;
using test::ScratchFolder;
using test::write_bytes;

// The build defines MELKORA_SONG_SAMPLES as the folder holding the tone.* samples and both cover
// images.
const fs::path k_samples = MELKORA_SONG_SAMPLES;

// An error page served in place of a cover. Cases that use it expect an empty cover_mime, meaning
// nothing may be embedded.
const std::string k_html_cover = "<!DOCTYPE html><html><body>404 Not Found</body></html>";
// Already ends every line with CRLF, so readers must return it unchanged.
const std::string k_lyrics =
    "[ar:周杰伦]\r\n[ti:夜曲]\r\n[al:十一月的萧邦]\r\n[00:01.00]一群嗜血的蚂蚁\r\n[00:03.50]被腐肉所吸引\r\n";
const std::string k_korean_lyrics = "[00:00.50]사랑해요 🎵\r\n[00:02.00]보고 싶어요\r\n";

struct TagCase {
    const char* name;
    const char* sample;
    // The container is given separately from the sample's extension, and tagging follows it.
    AudioContainer container;
    bool service_tags;  // the file arrives tagged by the service
    // Built positionally as title, artist, album, cover, lyrics.
    SongTags tags;
    const char* cover_mime;  // empty: no cover must be embedded
};

// The service's own tags: an ID3v2.3 tag in front, ID3v1 and APE behind on MP3, and a comment on
// every container, which must not survive.
void tag_like_the_service(const fs::path& path, AudioContainer container) {
    // The MP3 branch gives the served file three tags, an ID3v2.3 in front plus ID3v1 and APE
    // behind, all carrying "Service title". The read-back test later searches the whole file for
    // that text to prove every tag was replaced.
    if (container == AudioContainer::mp3) {
        {
            TagLib::MPEG::File file(path.c_str(), false);
            file.ID3v2Tag(true)->setTitle("Service title");
            file.ID3v2Tag()->setComment("from the service");
            file.ID3v1Tag(true)->setTitle("Service title");
            file.APETag(true)->setTitle("Service title");
            // AllTags writes all three tag kinds, and StripNone keeps the others. v3 forces
            // ID3v2.3, so the later check for major version 4 proves the tag was rewritten.
            ASSERT_TRUE(file.save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone, TagLib::ID3v2::v3));
        }  // closed: TagLib's writes are buffered until then
        const std::string bytes = read_bytes(path);
        ASSERT_TRUE(bytes.starts_with("ID3"));
        // An ID3v1 tag is the last 128 bytes of the file, starting with "TAG".
        ASSERT_EQ(bytes.compare(bytes.size() - 128, 3, "TAG"), 0);
        return;
    }
    // Other containers get a title and a comment through the generic tag interface. The test
    // expects the comment to be empty after tagging.
    TagLib::FileRef file(path.c_str(), false);
    ASSERT_FALSE(file.isNull());
    file.tag()->setTitle("Service title");
    file.tag()->setComment("from the service");
    ASSERT_TRUE(file.save());
}

class TagsReadBack : public testing::TestWithParam<TagCase> {
protected:
    ScratchFolder folder_;
};

TEST_P(TagsReadBack, BothReadersSeeTheFieldsAndTheAudioIsUnchanged) {
    const TagCase& c = GetParam();
    const fs::path sample = k_samples / c.sample;
    const std::string original = read_bytes(sample);
    ASSERT_FALSE(original.empty()) << sample;
    const std::string original_audio = audio_payload(original, c.container);
    ASSERT_FALSE(original_audio.empty());

    // Both copies keep the sample's extension because read_with_taglib picks Opus or Vorbis by it.
    const fs::path served = folder_.path() / (std::string("served") + sample.extension().string());
    const fs::path tagged = folder_.path() / (std::string("tagged") + sample.extension().string());
    fs::copy_file(sample, served);
    if (c.service_tags) {
        ASSERT_NO_FATAL_FAILURE(tag_like_the_service(served, c.container));
    }
    // This snapshot lets the check after write_tagged_copy prove the source was never written.
    const std::string served_bytes = read_bytes(served);

    ASSERT_EQ(write_tagged_copy(served.string(), c.container, c.tags, tagged.string()), TagStatus::written);
    EXPECT_EQ(read_bytes(served), served_bytes) << "the served file is only read";
    std::vector<fs::path> results{tagged};
    // This is a second way to reach the same result. The tag bytes from mpeg_tag are put in front
    // of the served file, which may itself begin with the service's ID3v2 tag.
    // finish_tag_in_front, told the new tag's size, must still leave exactly one tag.
    if (c.container == AudioContainer::mp3) {
        // The tag written first and the served song behind it, as a download lays them out.
        const std::string tag = mpeg_tag(c.tags);
        const fs::path in_front = folder_.path() / "in_front.mp3";
        write_bytes(in_front, tag + served_bytes);
        ASSERT_EQ(finish_tag_in_front(in_front.string(), tag.size(), c.tags), TagStatus::written);
        results.push_back(in_front);
    }
    for (const fs::path& tagged_path : results) {
        SCOPED_TRACE(tagged_path.filename().string());
        const std::string result = read_bytes(tagged_path);
        EXPECT_EQ(audio_payload(result, c.container), original_audio);
        // A non-empty cover_mime in the case means a cover must be embedded.
        const bool cover = *c.cover_mime != '\0';
        // Readers are expected to return lyrics without a leading byte order mark, as the
        // Mp3LyricsByteOrderMarkDropped case requires.
        const std::string lyrics = c.tags.lyrics.starts_with("\xEF\xBB\xBF") ? c.tags.lyrics.substr(3) : c.tags.lyrics;
        // Both readers are held to the same expectations. An empty comment proves the service's
        // comment did not survive.
        for (const auto& [reader, read] : {std::pair{"TagLib", read_with_taglib(tagged_path, c.container)},
                                           std::pair{"mutagen", read_with_mutagen(tagged_path)}}) {
            SCOPED_TRACE(reader);
            EXPECT_TRUE(read.known);
            EXPECT_EQ(read.title, c.tags.title);
            EXPECT_EQ(read.artist, c.tags.artist);
            EXPECT_EQ(read.album, c.tags.album);
            EXPECT_EQ(read.comment, "");
            // Exactly one lyrics field, so a leftover or repeated field shows up as a count of 2.
            EXPECT_EQ(read.lyrics_count, lyrics.empty() ? 0 : 1);
            EXPECT_EQ(read.lyrics, lyrics);
            EXPECT_EQ(read.cover_count, cover ? 1 : 0);
            EXPECT_EQ(read.cover, cover ? c.tags.cover : "");
            if (cover) {
                EXPECT_EQ(read.cover_type, 3) << "front cover";
            }
            if (c.container == AudioContainer::mp3) {
                // Only TagLib fills id3_version. For mutagen it stays 0, so version 4 is required
                // only of TagLib.
                EXPECT_TRUE(read.id3_version == 4 || std::string(reader) == "mutagen");
            }
            // MP4 names only JPEG and PNG covers; mutagen shows the rest as unknown, as TagLib does.
            EXPECT_EQ(read.cover_mime, c.cover_mime);
        }
        // The payload after the first tag must not open with another tag. The last 128 bytes must
        // not be ID3v1, and no APE tag marker may remain anywhere.
        if (c.container == AudioContainer::mp3) {
            // One ID3v2 tag in front, nothing behind the last frame.
            EXPECT_FALSE(audio_payload(result, c.container).starts_with("ID3"));
            EXPECT_NE(result.compare(result.size() - 128, 3, "TAG"), 0);
            EXPECT_EQ(result.find("APETAGEX"), std::string::npos);
            EXPECT_EQ(result.find("Service title"), std::string::npos);
        }
    }
}

// Each image file is read once, on the first call, and the same bytes are shared by every case.
const std::string& jpeg_cover() {
    static const std::string cover = read_bytes(k_samples / "cover.jpg");
    return cover;
}
const std::string& png_cover() {
    static const std::string cover = read_bytes(k_samples / "cover.png");
    return cover;
}

INSTANTIATE_TEST_SUITE_P(
    Containers, TagsReadBack,
    testing::Values(
        TagCase{"Mp3Chinese", "tone.mp3", AudioContainer::mp3, false, {"夜曲", "周杰伦", "十一月的萧邦", jpeg_cover(), k_lyrics}, "image/jpeg"},
        TagCase{"Mp3WithServiceId3v2Id3v1AndApe", "tone.mp3", AudioContainer::mp3, true,
                {"봄날", "방탄소년단", "YOU NEVER WALK ALONE", png_cover(), k_korean_lyrics}, "image/png"},
        TagCase{"Mp3HtmlCoverNoLyrics", "tone.mp3", AudioContainer::mp3, true, {"🎶 Night 🌙", "歌手😀", "专辑", k_html_cover, ""}, ""},
        TagCase{"Mp3LyricsByteOrderMarkDropped", "tone.mp3", AudioContainer::mp3, false,
                {"夜曲", "周杰伦", "", "", "\xEF\xBB\xBF" + k_lyrics}, ""},
        TagCase{"FlacEmoji", "tone.flac", AudioContainer::flac, true, {"🎶 Night 🌙", "歌手😀", "专辑🎧", jpeg_cover(), k_lyrics}, "image/jpeg"},
        TagCase{"FlacHtmlCoverNoLyrics", "tone.flac", AudioContainer::flac, false, {"夜曲", "周杰伦", "十一月的萧邦", k_html_cover, ""}, ""},
        TagCase{"OggVorbisKorean", "tone.ogg", AudioContainer::ogg, true,
                {"봄날", "방탄소년단", "YOU NEVER WALK ALONE", png_cover(), k_korean_lyrics}, "image/png"},
        TagCase{"OggOpusChinese", "tone.opus", AudioContainer::ogg, true, {"夜曲", "周杰伦", "十一月的萧邦", jpeg_cover(), k_lyrics}, "image/jpeg"},
        TagCase{"M4aEmoji", "tone.m4a", AudioContainer::m4a, true, {"🎶 Night 🌙", "歌手😀", "专辑🎧", jpeg_cover(), k_lyrics}, "image/jpeg"},
        TagCase{"M4aNoCoverNoLyrics", "tone.m4a", AudioContainer::m4a, false, {"봄날", "방탄소년단", "", "", ""}, ""}),
    test::CaseName());

// If either sample image were not recognised, the cases expecting image MIME types would fail for
// the wrong reason.
TEST(TagsReadBackSamples, CoversAreRealImages) {
    EXPECT_EQ(cover_mime_type(jpeg_cover()), "image/jpeg");
    EXPECT_EQ(cover_mime_type(png_cover()), "image/png");
}

struct MimeCase {
    const char* name;
    std::string bytes;
    std::string_view expected;
};

class CoverMimeType : public testing::TestWithParam<MimeCase> {};

TEST_P(CoverMimeType, NamesImagesByTheirSignatureOnly) {
    EXPECT_EQ(cover_mime_type(GetParam().bytes), GetParam().expected);
}

// Builds "BM" followed by the total size as four little-endian bytes, padded with zeros to that
// size. So 64 gives "BM", 0x40, 0, 0, 0 and 58 zeros.
std::string bmp_of_size(std::size_t size) {
    std::string bytes = "BM";
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((size >> (8 * i)) & 0xFF);
    bytes.resize(size, '\0');
    return bytes;
}

// The "BM"-prefixed text and the RIFF file holding WAVE both expect no type, so more than the
// opening letters must match. A two-byte JPEG start is not enough either.
INSTANTIATE_TEST_SUITE_P(
    Signatures, CoverMimeType,
    testing::Values(MimeCase{"Jpeg", std::string("\xFF\xD8\xFF\xE0") + "JFIF", "image/jpeg"},
                    MimeCase{"Png", std::string("\x89PNG\r\n\x1A\n....", 12), "image/png"},
                    MimeCase{"Gif89", "GIF89a....", "image/gif"},
                    MimeCase{"Gif87", "GIF87a....", "image/gif"},
                    MimeCase{"Webp", std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
                    MimeCase{"Bmp", bmp_of_size(64), "image/bmp"},
                    MimeCase{"TextStartingWithBm", "BMW drivers forum: page not found, please come back later", ""},
                    MimeCase{"RiffWave", std::string("RIFF\x10\x00\x00\x00WAVEfmt ", 16), ""},
                    MimeCase{"Html", k_html_cover, ""},
                    MimeCase{"Json", R"({"status":0,"error":"busy"})", ""},
                    MimeCase{"Empty", "", ""},
                    MimeCase{"CutJpegSignature", "\xFF\xD8", ""}),
    test::CaseName());

// A song that cannot be tagged stays as it came, and nothing is left beside it.
struct FailureCase {
    const char* name;
    std::string bytes;  // the served file; "<tone.mp3>" and the like name a sample
    AudioContainer container;
    TagStatus expected;
};

class UntaggableSong : public testing::TestWithParam<FailureCase> {
protected:
    ScratchFolder folder_;
};

TEST_P(UntaggableSong, KeepsTheServedBytes) {
    const FailureCase& c = GetParam();
    std::string bytes = c.bytes;
    // A placeholder such as "<tone.mp3>" loses its angle brackets through substr(1, size - 2) and
    // is replaced by that sample's bytes.
    if (bytes.starts_with("<tone.")) bytes = read_bytes(k_samples / bytes.substr(1, bytes.size() - 2));
    // The .mp3 name is the same in every case, so the outcome depends only on the container
    // argument and the content.
    const fs::path song = folder_.path() / "歌手 - 歌名.mp3";
    write_bytes(song, bytes);
    const SongTags tags{"夜曲", "周杰伦", "十一月的萧邦", jpeg_cover(), k_lyrics};
    EXPECT_EQ(tag_song_file(song.string(), c.container, tags), c.expected);
    // The song keeps its served bytes, and the folder holds only it, so no temporary file is left
    // behind.
    EXPECT_EQ(read_bytes(song), bytes);
    EXPECT_EQ(folder_.entries(), std::set<std::string>{"歌手 - 歌名.mp3"});
}

// A version 4.0 header with no flags, whose last size byte declares the 16 bytes of padding that
// follow.
std::string id3v2_tag_alone() {
    // A tag of 16 bytes of padding and no audio after it.
    return std::string("ID3\x04\x00\x00\x00\x00\x00\x10", 10) + std::string(16, '\0');
}

// HTML given as Ogg is expected to be unsupported rather than unreadable. WAV and no container are
// unsupported whatever the bytes.
INSTANTIATE_TEST_SUITE_P(
    Failures, UntaggableSong,
    testing::Values(FailureCase{"HtmlCalledFlac", k_html_cover, AudioContainer::flac, TagStatus::unreadable},
                    FailureCase{"HtmlCalledM4a", k_html_cover, AudioContainer::m4a, TagStatus::unreadable},
                    FailureCase{"HtmlCalledOgg", k_html_cover, AudioContainer::ogg, TagStatus::unsupported},
                    FailureCase{"Mp3CalledFlac", "<tone.mp3>", AudioContainer::flac, TagStatus::unreadable},
                    FailureCase{"Id3v2TagWithoutAudio", id3v2_tag_alone(), AudioContainer::mp3, TagStatus::unreadable},
                    FailureCase{"EmptyFile", "", AudioContainer::mp3, TagStatus::unreadable},
                    FailureCase{"Wav", std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16), AudioContainer::wav, TagStatus::unsupported},
                    FailureCase{"NoContainer", "<tone.mp3>", AudioContainer::none, TagStatus::unsupported}),
    test::CaseName());

class TagSongFile : public testing::Test {
protected:
    ScratchFolder folder_;
    const SongTags tags_{"夜曲", "周杰伦", "十一月的萧邦", jpeg_cover(), k_lyrics};
};

// The hidden part-file name is tagged in place. Mode 0640, set before tagging, must survive the
// replacement; masking with 07777 compares both the permission bits and the special bits.
TEST_F(TagSongFile, ReplacesTheFileKeepingItsModeAndLeavesNothingBeside) {
    const fs::path song = folder_.path() / ".歌手 - 歌名.mp3.AbCdEf.part";
    fs::copy_file(k_samples / "tone.mp3", song);
    ASSERT_EQ(::chmod(song.c_str(), 0640), 0);
    ASSERT_EQ(tag_song_file(song.string(), AudioContainer::mp3, tags_), TagStatus::written);
    EXPECT_EQ(read_with_taglib(song, AudioContainer::mp3).title, "夜曲");
    EXPECT_EQ(audio_payload(read_bytes(song), AudioContainer::mp3), read_bytes(k_samples / "tone.mp3"));
    struct stat info {};
    ASSERT_EQ(::stat(song.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(folder_.entries(), std::set<std::string>{song.filename().string()});
}

// Identical bytes after a second pass show the earlier tag is replaced, not stacked.
TEST_F(TagSongFile, TaggingTwiceLeavesOneTag) {
    const fs::path song = folder_.path() / "song.mp3";
    fs::copy_file(k_samples / "tone.mp3", song);
    ASSERT_EQ(tag_song_file(song.string(), AudioContainer::mp3, tags_), TagStatus::written);
    const std::string once = read_bytes(song);
    ASSERT_EQ(tag_song_file(song.string(), AudioContainer::mp3, tags_), TagStatus::written);
    EXPECT_EQ(read_bytes(song), once);
}

// With only read and execute rights, the folder allows no new file. The song stays readable, so
// the status is write_failed and the served bytes stay as they were.
TEST_F(TagSongFile, FolderWithoutWriteRightKeepsTheServedSong) {
    if (test::running_as_root()) GTEST_SKIP() << "root writes into any folder";
    const fs::path song = folder_.path() / "song.mp3";
    fs::copy_file(k_samples / "tone.mp3", song);
    fs::permissions(folder_.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(tag_song_file(song.string(), AudioContainer::mp3, tags_), TagStatus::write_failed);
    EXPECT_EQ(read_bytes(song), read_bytes(k_samples / "tone.mp3"));
}

// A missing song reads as unreadable, and no file is created in its place.
TEST_F(TagSongFile, MissingFileIsUnreadable) {
    EXPECT_EQ(tag_song_file((folder_.path() / "gone.mp3").string(), AudioContainer::mp3, tags_), TagStatus::unreadable);
    EXPECT_TRUE(folder_.entries().empty());
}

}  // namespace
}  // namespace melkora
