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

namespace melkora {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::ScratchFolder;
using test::write_bytes;

const fs::path k_samples = MELKORA_SONG_SAMPLES;

const std::string k_html_cover = "<!DOCTYPE html><html><body>404 Not Found</body></html>";
const std::string k_lyrics =
    "[ar:周杰伦]\r\n[ti:夜曲]\r\n[al:十一月的萧邦]\r\n[00:01.00]一群嗜血的蚂蚁\r\n[00:03.50]被腐肉所吸引\r\n";
const std::string k_korean_lyrics = "[00:00.50]사랑해요 🎵\r\n[00:02.00]보고 싶어요\r\n";

// What a reader found in a tagged song. Counts show a field that came twice.
struct ReadBack {
    std::string title, artist, album, lyrics, comment, cover, cover_mime;
    int lyrics_count = 0;
    int cover_count = 0;
};

std::string hex_decoded(const std::string& hex) {
    if (hex == "-") return {};
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string text_of(const TagLib::String& text) { return text.to8Bit(true); }
std::string bytes_of(const TagLib::ByteVector& bytes) { return std::string(bytes.data(), bytes.size()); }

ReadBack read_xiph(const TagLib::Ogg::XiphComment& comment) {
    ReadBack read{text_of(comment.title()), text_of(comment.artist()), text_of(comment.album()), {}, {}, {}, {}};
    const TagLib::Ogg::FieldListMap& fields = comment.fieldListMap();
    if (fields.contains("LYRICS")) {
        read.lyrics_count = static_cast<int>(fields["LYRICS"].size());
        read.lyrics = text_of(fields["LYRICS"].front());
    }
    if (fields.contains("COMMENT")) read.comment = text_of(fields["COMMENT"].front());
    return read;
}

void take_flac_pictures(ReadBack& read, const TagLib::List<TagLib::FLAC::Picture*>& pictures) {
    read.cover_count = static_cast<int>(pictures.size());
    if (pictures.isEmpty()) return;
    EXPECT_EQ(pictures.front()->type(), TagLib::FLAC::Picture::FrontCover);
    read.cover = bytes_of(pictures.front()->data());
    read.cover_mime = text_of(pictures.front()->mimeType());
}

ReadBack read_with_taglib(const fs::path& path, AudioContainer container) {
    const std::string name = path.string();
    switch (container) {
        case AudioContainer::mp3: {
            TagLib::MPEG::File file(name.c_str(), false);
            const TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
            if (tag == nullptr) return {};
            EXPECT_EQ(tag->header()->majorVersion(), 4u);
            ReadBack read{text_of(tag->title()), text_of(tag->artist()), text_of(tag->album()), {}, text_of(tag->comment()), {}, {}};
            const TagLib::ID3v2::FrameList lyrics = tag->frameList("USLT");
            read.lyrics_count = static_cast<int>(lyrics.size());
            if (!lyrics.isEmpty()) read.lyrics = text_of(lyrics.front()->toString());
            const TagLib::ID3v2::FrameList pictures = tag->frameList("APIC");
            read.cover_count = static_cast<int>(pictures.size());
            if (!pictures.isEmpty()) {
                const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(pictures.front());
                EXPECT_EQ(picture->type(), TagLib::ID3v2::AttachedPictureFrame::FrontCover);
                read.cover = bytes_of(picture->picture());
                read.cover_mime = text_of(picture->mimeType());
            }
            return read;
        }
        case AudioContainer::flac: {
            TagLib::FLAC::File file(name.c_str(), false);
            ReadBack read = read_xiph(*file.xiphComment(true));
            take_flac_pictures(read, file.pictureList());
            return read;
        }
        case AudioContainer::ogg: {
            std::unique_ptr<TagLib::Ogg::File> file;
            TagLib::Ogg::XiphComment* comment = nullptr;
            if (path.extension() == ".opus") {
                auto opus = std::make_unique<TagLib::Ogg::Opus::File>(name.c_str(), false);
                comment = opus->tag();
                file = std::move(opus);
            } else {
                auto vorbis = std::make_unique<TagLib::Ogg::Vorbis::File>(name.c_str(), false);
                comment = vorbis->tag();
                file = std::move(vorbis);
            }
            ReadBack read = read_xiph(*comment);
            take_flac_pictures(read, comment->pictureList());
            return read;
        }
        case AudioContainer::m4a: {
            TagLib::MP4::File file(name.c_str(), false);
            const TagLib::MP4::Tag* tag = file.tag();
            ReadBack read{text_of(tag->title()), text_of(tag->artist()), text_of(tag->album()), {}, text_of(tag->comment()), {}, {}};
            if (tag->contains("\251lyr")) {
                const TagLib::StringList lyrics = tag->item("\251lyr").toStringList();
                read.lyrics_count = static_cast<int>(lyrics.size());
                read.lyrics = text_of(lyrics.front());
            }
            if (tag->contains("covr")) {
                const TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
                read.cover_count = static_cast<int>(covers.size());
                read.cover = bytes_of(covers.front().data());
                const auto format = covers.front().format();
                read.cover_mime = format == TagLib::MP4::CoverArt::JPEG ? "image/jpeg"
                                  : format == TagLib::MP4::CoverArt::PNG ? "image/png"
                                                                          : "";
            }
            return read;
        }
        default:
            return {};
    }
}

// mutagen, run by the system's Python: it is Debian's python3-mutagen that the tests rely on.
ReadBack read_with_mutagen(const fs::path& path) {
    const std::string command = std::string(MELKORA_SYSTEM_PYTHON) + " " + MELKORA_READ_TAGS_SCRIPT + " '" + path.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return {};
    std::string output;
    std::array<char, 65536> buffer{};
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0;) output.append(buffer.data(), got);
    std::map<std::string, std::string> fields;
    std::istringstream lines(output);
    for (std::string name, hex; lines >> name >> hex;) fields[name] = hex_decoded(hex);
    EXPECT_TRUE(fields.contains("kind")) << output;
    const auto count = [&fields](const std::string& name) { return fields[name].empty() ? 0 : std::stoi(fields[name]); };
    ReadBack read{fields["title"], fields["artist"], fields["album"], fields["lyrics"], fields["comment"], fields["cover"], fields["cover_mime"]};
    read.lyrics_count = count("lyrics_count");
    read.cover_count = count("cover_count");
    if (read.cover_count > 0) {
        EXPECT_EQ(fields["cover_type"], "3");  // front cover
    }
    return read;
}

std::uint32_t big_endian32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// The audio of each container, where tagging must not reach: MPEG frames after the one ID3v2 tag,
// FLAC frames after the metadata blocks, the Ogg audio packets and their granule positions, the
// MP4 "mdat" box. Empty when the file is not laid out as expected.
std::string audio_payload(const std::string& bytes, AudioContainer container) {
    switch (container) {
        case AudioContainer::mp3: {
            if (!bytes.starts_with("ID3")) return bytes;
            std::uint32_t size = 0;
            for (std::size_t i = 6; i < 10; ++i) size = (size << 7) | (static_cast<unsigned char>(bytes[i]) & 0x7F);
            return bytes.substr(10 + size);
        }
        case AudioContainer::flac: {
            std::size_t at = 4;
            for (bool last = false; !last && at + 4 <= bytes.size();) {
                last = (static_cast<unsigned char>(bytes[at]) & 0x80) != 0;
                at += 4 + (big_endian32(bytes, at) & 0xFFFFFF);
            }
            return bytes.substr(std::min(at, bytes.size()));
        }
        case AudioContainer::ogg: {
            // Tagging may renumber the pages after the comment packet; their packets stay.
            const std::size_t headers = bytes.find("OpusHead") != std::string::npos ? 2 : 3;
            std::size_t packets = 0;
            std::string audio;
            for (std::size_t at = 0; at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0;) {
                const std::size_t segments = static_cast<unsigned char>(bytes[at + 26]);
                std::size_t body = 0;
                for (std::size_t s = 0; s < segments; ++s) body += static_cast<unsigned char>(bytes[at + 27 + s]);
                if (packets >= headers) audio += bytes.substr(at + 6, 8) + bytes.substr(at + 27 + segments, body);
                for (std::size_t s = 0; s < segments; ++s) packets += static_cast<unsigned char>(bytes[at + 27 + s]) < 255;
                at += 27 + segments + body;
            }
            return audio;
        }
        case AudioContainer::m4a:
            for (std::size_t at = 0; at + 8 <= bytes.size();) {
                const std::uint32_t size = big_endian32(bytes, at);
                if (bytes.compare(at + 4, 4, "mdat") == 0) return bytes.substr(at, size);
                if (size < 8) break;
                at += size;
            }
            return {};
        default:
            return {};
    }
}

struct TagCase {
    const char* name;
    const char* sample;
    AudioContainer container;
    bool service_tags;  // the file arrives tagged by the service
    SongTags tags;
    const char* cover_mime;  // empty: no cover must be embedded
};

// The service's own tags: an ID3v2.3 tag in front, ID3v1 and APE behind on MP3, and a comment on
// every container, which must not survive.
void tag_like_the_service(const fs::path& path, AudioContainer container) {
    if (container == AudioContainer::mp3) {
        {
            TagLib::MPEG::File file(path.c_str(), false);
            file.ID3v2Tag(true)->setTitle("Service title");
            file.ID3v2Tag()->setComment("from the service");
            file.ID3v1Tag(true)->setTitle("Service title");
            file.APETag(true)->setTitle("Service title");
            ASSERT_TRUE(file.save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone, TagLib::ID3v2::v3));
        }  // closed: TagLib's writes are buffered until then
        const std::string bytes = read_bytes(path);
        ASSERT_TRUE(bytes.starts_with("ID3"));
        ASSERT_EQ(bytes.compare(bytes.size() - 128, 3, "TAG"), 0);
        return;
    }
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

    const fs::path served = folder_.path() / (std::string("served") + sample.extension().string());
    const fs::path tagged = folder_.path() / (std::string("tagged") + sample.extension().string());
    fs::copy_file(sample, served);
    if (c.service_tags) {
        ASSERT_NO_FATAL_FAILURE(tag_like_the_service(served, c.container));
    }
    const std::string served_bytes = read_bytes(served);

    ASSERT_EQ(write_tagged_copy(served.string(), c.container, c.tags, tagged.string()), TagStatus::written);
    EXPECT_EQ(read_bytes(served), served_bytes) << "the served file is only read";

    const std::string result = read_bytes(tagged);
    EXPECT_EQ(audio_payload(result, c.container), original_audio);
    const bool cover = *c.cover_mime != '\0';
    const std::string lyrics = c.tags.lyrics.starts_with("\xEF\xBB\xBF") ? c.tags.lyrics.substr(3) : c.tags.lyrics;
    for (const auto& [reader, read] : {std::pair{"TagLib", read_with_taglib(tagged, c.container)},
                                       std::pair{"mutagen", read_with_mutagen(tagged)}}) {
        SCOPED_TRACE(reader);
        EXPECT_EQ(read.title, c.tags.title);
        EXPECT_EQ(read.artist, c.tags.artist);
        EXPECT_EQ(read.album, c.tags.album);
        EXPECT_EQ(read.comment, "");
        EXPECT_EQ(read.lyrics_count, lyrics.empty() ? 0 : 1);
        EXPECT_EQ(read.lyrics, lyrics);
        EXPECT_EQ(read.cover_count, cover ? 1 : 0);
        EXPECT_EQ(read.cover, cover ? c.tags.cover : "");
        // MP4 names only JPEG and PNG covers; mutagen shows the rest as unknown, as TagLib does.
        EXPECT_EQ(read.cover_mime, c.cover_mime);
    }
    if (c.container == AudioContainer::mp3) {
        // One ID3v2 tag in front, nothing behind the last frame.
        EXPECT_FALSE(audio_payload(result, c.container).starts_with("ID3"));
        EXPECT_NE(result.compare(result.size() - 128, 3, "TAG"), 0);
        EXPECT_EQ(result.find("APETAGEX"), std::string::npos);
        EXPECT_EQ(result.find("Service title"), std::string::npos);
    }
}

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

std::string bmp_of_size(std::size_t size) {
    std::string bytes = "BM";
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((size >> (8 * i)) & 0xFF);
    bytes.resize(size, '\0');
    return bytes;
}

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
    if (bytes.starts_with("<tone.")) bytes = read_bytes(k_samples / bytes.substr(1, bytes.size() - 2));
    const fs::path song = folder_.path() / "歌手 - 歌名.mp3";
    write_bytes(song, bytes);
    const SongTags tags{"夜曲", "周杰伦", "十一月的萧邦", jpeg_cover(), k_lyrics};
    EXPECT_EQ(tag_song_file(song.string(), c.container, tags), c.expected);
    EXPECT_EQ(read_bytes(song), bytes);
    EXPECT_EQ(folder_.entries(), std::set<std::string>{"歌手 - 歌名.mp3"});
}

std::string id3v2_tag_alone() {
    // A tag of 16 bytes of padding and no audio after it.
    return std::string("ID3\x04\x00\x00\x00\x00\x00\x10", 10) + std::string(16, '\0');
}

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

TEST_F(TagSongFile, TaggingTwiceLeavesOneTag) {
    const fs::path song = folder_.path() / "song.mp3";
    fs::copy_file(k_samples / "tone.mp3", song);
    ASSERT_EQ(tag_song_file(song.string(), AudioContainer::mp3, tags_), TagStatus::written);
    const std::string once = read_bytes(song);
    ASSERT_EQ(tag_song_file(song.string(), AudioContainer::mp3, tags_), TagStatus::written);
    EXPECT_EQ(read_bytes(song), once);
}

TEST_F(TagSongFile, FolderWithoutWriteRightKeepsTheServedSong) {
    if (test::running_as_root()) GTEST_SKIP() << "root writes into any folder";
    const fs::path song = folder_.path() / "song.mp3";
    fs::copy_file(k_samples / "tone.mp3", song);
    fs::permissions(folder_.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(tag_song_file(song.string(), AudioContainer::mp3, tags_), TagStatus::write_failed);
    EXPECT_EQ(read_bytes(song), read_bytes(k_samples / "tone.mp3"));
}

TEST_F(TagSongFile, MissingFileIsUnreadable) {
    EXPECT_EQ(tag_song_file((folder_.path() / "gone.mp3").string(), AudioContainer::mp3, tags_), TagStatus::unreadable);
    EXPECT_TRUE(folder_.entries().empty());
}

}  // namespace
}  // namespace melkora
