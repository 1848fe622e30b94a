// Which audio container a body holds, told from its first bytes: real MP3 files as sox writes
// them, each container's signature, ID3v2 tags in front of them, and the pages, texts and broken
// heads a server sends instead of a song.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "download/audio_container.h"
#include "sampleservice/sample_media.h"
#include "tests/support/scratch_folder.h"
#include "tests/web/case_name.h"

namespace melkora {
namespace {

// The MPEG frame header that the sample media shares with these tests.
constexpr std::string_view k_frame = test::k_mpeg_frame_header;

// An ID3v2 tag: the header with its syncsafe size, then `size` bytes of frames.
std::string id3_tag(std::uint32_t size, unsigned char flags = 0, unsigned char version = 3) {
    // Builds the ten-byte header: "ID3", the major version, a zero revision byte, the flags, then
    // the size as four syncsafe bytes.
    std::string tag = "ID3";
    tag += static_cast<char>(version);
    tag += '\0';
    tag += static_cast<char>(flags);
    // Seven bits per byte, high bits first: 300 gives 0,0,2,44, because 300>>7 is 2 and 300&0x7F
    // is 44. The top bit of each byte stays clear.
    for (const int shift : {21, 14, 7, 0}) tag += static_cast<char>((size >> shift) & 0x7F);
    // Filler frames of exactly `size` bytes, so the whole tag is 10+size bytes long.
    tag += std::string(size, 'T');
    return tag;
}

// A version 2.4 tag with the footer flag: ten more bytes after the frames, outside the size.
std::string id3_tag_with_footer(std::uint32_t size) {
    std::string tag = id3_tag(size, 0x10, 4);
    // The footer repeats the header's ten bytes with "ID3" turned into "3DI"; a reader must skip
    // it in addition to the declared size.
    std::string footer = tag.substr(0, 10);
    footer.replace(0, 3, "3DI");
    return tag + footer;
}

// Builds a byte string from numbers, each cut to a char, so zero bytes and bytes of 0x80 and above
// can be written inline.
std::string bytes(std::initializer_list<unsigned> values) {
    std::string out;
    for (const unsigned value : values) out += static_cast<char>(value);
    return out;
}

const std::string& sox_mp3() {
    // Produced once per process, the first time a case asks for it. A missing or unreadable tone
    // file leaves an empty string, which the size test below reports.
    static const std::string song = [] {
        sample::SampleMedia media;
        const auto file = media.tone_file(0);
        return file ? sample::read_file(*file).value_or("") : std::string();
    }();
    return song;
}

struct HeadCase {
    std::string name;
    std::function<std::string()> body;
    AudioContainer expected;
};

class AudioContainerHeads : public testing::TestWithParam<HeadCase> {};

TEST_P(AudioContainerHeads, NameTheContainerOrNone) {
    const HeadCase& row = GetParam();
    // Each body is built only when its case runs, so sox_mp3 is invoked only for the cases that
    // use it.
    const std::string body = row.body();
    // Compares container_name strings rather than enum values, so a mismatch is printed as
    // readable names.
    EXPECT_EQ(container_name(audio_container(body)), container_name(row.expected));
}

// Each container case pairs with a near miss that must give none: an ID3 tag followed by HTML,
// zeros or a cut-off end; a size byte with its top bit set; a file-type box of size 4; RIFF
// without WAVE; frame headers with reserved or invalid fields; and a JPEG, whose first byte is
// also 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioContainerHeads,
    testing::Values(
        HeadCase{"SoxMp3", [] { return sox_mp3(); }, AudioContainer::mp3},
        HeadCase{"Id3ThenSoxMp3", [] { return id3_tag(300) + sox_mp3(); }, AudioContainer::mp3},
        HeadCase{"Id3WithFooterThenMp3", [] { return id3_tag_with_footer(40) + std::string(k_frame); },
                 AudioContainer::mp3},
        HeadCase{"Id3PaddedWithZerosThenMp3", [] { return id3_tag(64) + std::string(700, '\0') + std::string(k_frame); },
                 AudioContainer::mp3},
        HeadCase{"TwoId3TagsThenFlac", [] { return id3_tag(20) + id3_tag(30, 0, 4) + "fLaC" + std::string(40, '\0'); },
                 AudioContainer::flac},
        HeadCase{"Id3ThenHtml", [] { return id3_tag(100) + "<html><body>Server busy</body></html>"; },
                 AudioContainer::none},
        HeadCase{"Id3ThenOnlyZeros", [] { return id3_tag(100) + std::string(5000, '\0'); }, AudioContainer::none},
        HeadCase{"Id3CutShortInsideTheTag", [] { return id3_tag(5000).substr(0, 2000); }, AudioContainer::none},
        HeadCase{"Id3HeaderAlone", [] { return std::string("ID3\x03\x00\x00", 6); }, AudioContainer::none},
        HeadCase{"Id3SizeNotSyncsafe",
                 [] { return std::string("ID3\x03\x00\x00\x00\x00\x80\x00", 10) + std::string(k_frame); },
                 AudioContainer::none},
        HeadCase{"HtmlServerBusy", [] { return std::string("<html><body>Server busy</body></html>"); },
                 AudioContainer::none},
        HeadCase{"HtmlAfterByteOrderMark", [] { return std::string("\xEF\xBB\xBF<!DOCTYPE html><html></html>"); },
                 AudioContainer::none},
        HeadCase{"Json", [] { return std::string(R"({"status":0,"err_code":20010,"data":[]})"); }, AudioContainer::none},
        HeadCase{"PlainText", [] { return std::string("Server busy, try again later"); }, AudioContainer::none},
        HeadCase{"Empty", [] { return std::string(); }, AudioContainer::none},
        HeadCase{"Flac", [] { return std::string("fLaC\x00\x00\x00\x22", 8); }, AudioContainer::flac},
        HeadCase{"Ogg", [] { return std::string("OggS\x00\x02", 6) + std::string(20, '\0'); }, AudioContainer::ogg},
        HeadCase{"Mp4FileTypeBox", [] { return bytes({0, 0, 0, 0x20}) + "ftypM4A " + std::string(20, '\0'); },
                 AudioContainer::m4a},
        HeadCase{"FileTypeBoxTooSmall", [] { return bytes({0, 0, 0, 4}) + "ftypM4A "; }, AudioContainer::none},
        HeadCase{"RiffWave", [] { return "RIFF" + bytes({0x24, 0, 0, 0}) + "WAVEfmt "; }, AudioContainer::wav},
        HeadCase{"RiffButNotWave", [] { return "RIFF" + bytes({0x24, 0, 0, 0}) + "AVI LIST"; }, AudioContainer::none},
        HeadCase{"FrameHeaderAlone", [] { return std::string(k_frame); }, AudioContainer::mp3},
        HeadCase{"FrameHeaderCutShort", [] { return std::string(k_frame.substr(0, 3)); }, AudioContainer::none},
        HeadCase{"FrameSyncIncomplete", [] { return bytes({0xFF, 0xDB, 0x90, 0x64}); }, AudioContainer::none},
        HeadCase{"FrameVersionReserved", [] { return bytes({0xFF, 0xEB, 0x90, 0x64}); }, AudioContainer::none},
        HeadCase{"FrameLayerReserved", [] { return bytes({0xFF, 0xF9, 0x90, 0x64}); }, AudioContainer::none},
        HeadCase{"FrameBitrateInvalid", [] { return bytes({0xFF, 0xFB, 0xF0, 0x64}); }, AudioContainer::none},
        HeadCase{"FrameSampleRateReserved", [] { return bytes({0xFF, 0xFB, 0x9C, 0x64}); }, AudioContainer::none},
        HeadCase{"JpegIsNoAudio", [] { return bytes({0xFF, 0xD8, 0xFF, 0xE0}) + "JFIF"; }, AudioContainer::none}),
    test::CaseName());

// Every case that uses sox_mp3 depends on this; an empty or tiny file means sox produced nothing.
TEST(AudioContainer, SoxWritesAnMp3TheTableCanUse) { ASSERT_GT(sox_mp3().size(), 1000U) << "sox made no MP3"; }

// A cover embedded in the tag makes it megabytes long; only a few bytes around it are read.
TEST(AudioContainer, LargeTagIsPassedOverWithoutReadingIt) {
    // A 6 MiB tag with the frame right after it; the frame header sits at offset 10 + 6*1024*1024.
    const std::string body = id3_tag(6 * 1024 * 1024) + std::string(k_frame) + std::string(1000, 'a');
    std::size_t asked = 0;
    std::vector<std::uint64_t> offsets;
    // This overload reads through a callback given an offset and a length. Past the end it gets an
    // empty string, as a short file would give.
    const AudioContainer found = audio_container([&](std::uint64_t offset, std::size_t length) {
        asked += length;
        offsets.push_back(offset);
        return offset >= body.size() ? std::string() : body.substr(static_cast<std::size_t>(offset), length);
    });
    EXPECT_EQ(container_name(found), "mp3");
    // All reads together stay within 16 KiB, so the tag body is skipped by its declared size
    // rather than read through.
    EXPECT_LE(asked, 16U * 1024);
    // The last read lands exactly on the frame: the ten header bytes plus the syncsafe size.
    EXPECT_EQ(offsets.back(), 10U + 6 * 1024 * 1024);
}

// Only the ".mp3" every download starts from gives way; a dot inside a song's name is its own.
TEST(AudioContainer, PathTakesTheExtensionOfTheContent) {
    struct PathCase {
        const char* path;
        AudioContainer container;
        const char* expected;
    };
    // Only a trailing ".mp3" is replaced: "a.b.mp3" keeps "a.b", a path without it ("Mr. Brown")
    // gets the extension appended, and none leaves the path as it is.
    for (const PathCase& c : {PathCase{"/s/歌手 - 歌名.mp3", AudioContainer::flac, "/s/歌手 - 歌名.flac"},
                              PathCase{"/s/歌手 - 歌名.mp3", AudioContainer::mp3, "/s/歌手 - 歌名.mp3"},
                              PathCase{"/s/a.b.mp3", AudioContainer::m4a, "/s/a.b.m4a"},
                              PathCase{"/s/Mr. Brown", AudioContainer::ogg, "/s/Mr. Brown.ogg"},
                              PathCase{"/s/x.mp3", AudioContainer::wav, "/s/x.wav"},
                              PathCase{"/s/x.mp3", AudioContainer::none, "/s/x.mp3"}}) {
        EXPECT_EQ(path_for_container(c.path, c.container), c.expected) << c.path << " " << container_name(c.container);
    }
}

}  // namespace
}  // namespace melkora
