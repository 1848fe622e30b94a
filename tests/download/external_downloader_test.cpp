// The rules around the carried downloader: how a path travels percent-encoded, how the parameter
// text becomes an argument list with no shell in between, and how its file reaches the disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/web/case_name.h"

#include "download/external_downloader.h"

namespace melkora {
namespace {

namespace fs = std::filesystem;

// One row serves both directions: encoding turns plain into encoded, and decoding turns encoded
// back into plain.
struct CodingCase {
    std::string name;
    Text plain;
    Text encoded;
};

class PercentEncode : public testing::TestWithParam<CodingCase> {};

// Bytes from ! through z are copied as they are, and any other byte becomes % plus two upper-case
// hex digits. Blank, 0x20, lies just below !, so a b gives a%20b, and { lies just above z, so it
// gives %7B. The percent sign is inside that range and stays bare.
TEST_P(PercentEncode, KeepsBangToSmallZAndEscapesTheRest) {
    EXPECT_EQ(percent_encode(GetParam().plain), GetParam().encoded);
}

// The ControlBytes row builds its string with an explicit length of 3, so the NUL byte is part of
// the input.
INSTANTIATE_TEST_SUITE_P(
    Cases, PercentEncode,
    testing::Values(
        // 抖音歌曲 is B6B6 D2F4 B8E8 C7FA, 海阔天空 BAA3 C0AB CCEC BFD5 in code page 936.
        CodingCase{"SaveDirectoryWithChineseSongName", ansi("/home/user/抖音歌曲cc/海阔天空.mp3"),
                   "/home/user/%B6%B6%D2%F4%B8%E8%C7%FAcc/%BA%A3%C0%AB%CC%EC%BF%D5.mp3"},
        // 한 is missing from GBK: a four-byte sequence whose digits are kept.
        CodingCase{"FourByteCharacter", ansi("한"), "%836%843"},
        CodingCase{"Blank", "a b", "a%20b"},
        CodingCase{"PercentKept", "100%", "100%"},
        CodingCase{"EdgesOfTheKeptRange", "!z", "!z"},
        CodingCase{"BytesAboveSmallZ", "{|}~\x7F", "%7B%7C%7D%7E%7F"},
        CodingCase{"ControlBytes", std::string("\t\n\0", 3), "%09%0A%00"},
        CodingCase{"HighestByte", "\xFF", "%FF"},
        CodingCase{"Empty", "", ""}),
    test::CaseName());

class PercentDecode : public testing::TestWithParam<CodingCase> {};

// A percent sign followed by two hex digits of either case becomes that byte, and any other
// percent sign is copied as it stands. In %%41 the first % is followed by %4, which is not a hex
// pair, so it is copied; then %41 gives A, and the result is %A.
TEST_P(PercentDecode, TurnsTwoHexDigitsIntoTheirByte) {
    EXPECT_EQ(percent_decode(GetParam().encoded), GetParam().plain);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PercentDecode,
    testing::Values(CodingCase{"UpperCaseDigits", "\xB6\xD2 ", "%B6%D2%20"},
                    CodingCase{"LowerCaseDigits", "\xB6\xD2 ", "%b6%d2%20"},
                    CodingCase{"PlainTextCopied", "/a/b.mp3", "/a/b.mp3"},
                    CodingCase{"PercentAtTheEnd", "100%", "100%"},
                    CodingCase{"PercentWithOneDigitLeft", "%4", "%4"},
                    CodingCase{"PercentBeforeANonHexDigit", "%G1x", "%G1x"},
                    CodingCase{"PercentBeforeAnEscape", "%A", "%%41"}),
    test::CaseName());

// The percent sign is left out because encoding keeps it bare, so a % followed by two hex digits
// would be decoded on the way back. Every other byte value, the Chinese path and empty text come
// back unchanged.
TEST(PercentCoding, DecodingUndoesEncodingOfEveryTextWithoutPercent) {
    std::string every_byte;
    for (int byte = 0; byte < 256; ++byte) {
        if (byte != '%') every_byte += static_cast<char>(byte);
    }
    for (const Text& text : {every_byte, ansi("/home/user/抖音歌曲cc/中文 한.mp3"), Text()}) {
        EXPECT_EQ(percent_decode(percent_encode(text)), text);
    }
}

TEST(PercentCoding, ALiteralEscapeInThePathDoesNotSurviveTheRoundTrip) {
    // Encoding leaves a%41.mp3 unchanged, since every byte is in the kept range, and decoding then
    // reads %41 as A.
    EXPECT_EQ(percent_decode(percent_encode("a%41.mp3")), "aA.mp3");
}

struct ArgumentsCase {
    std::string name;
    std::string parameters;
    std::vector<std::string> expected;
};

class DownloaderArguments : public testing::TestWithParam<ArgumentsCase> {};

// After an optional leading blank, the path runs to the next blank. Everything after that one
// blank is the address, kept as a single argument with its quotes, semicolons, $( ), backticks and
// pipes untouched.
TEST_P(DownloaderArguments, SplitsAfterThePathAndKeepsTheAddressVerbatim) {
    EXPECT_EQ(downloader_arguments(GetParam().parameters), GetParam().expected);
}

// In ' p  a  ' only the single blank after p is dropped, so the address is ' a  '. ' p ' yields an
// empty address, ' p' yields no address at all, and ' ' or empty text yields no arguments.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloaderArguments,
    testing::Values(
        ArgumentsCase{"PathAndAddress", " /a/%D6%D0.mp3 http://h/s.mp3", {"/a/%D6%D0.mp3", "http://h/s.mp3"}},
        ArgumentsCase{"AddressWithBlanksAndQuotes", " p http://h/a b \"c\" 'd'", {"p", "http://h/a b \"c\" 'd'"}},
        ArgumentsCase{"AddressWithACommandAfterASemicolon", " p http://h/s.mp3;touch x", {"p", "http://h/s.mp3;touch x"}},
        ArgumentsCase{"AddressWithCommandSubstitution", " p http://h/$(touch x)`id`|cat", {"p", "http://h/$(touch x)`id`|cat"}},
        ArgumentsCase{"BlanksOfTheAddressKept", " p  a  ", {"p", " a  "}},
        ArgumentsCase{"EmptyAddress", " p ", {"p", ""}},
        ArgumentsCase{"NoLeadingBlank", "p http://h/", {"p", "http://h/"}},
        ArgumentsCase{"PathAlone", " p", {"p"}},
        ArgumentsCase{"BlankAlone", " ", {}},
        ArgumentsCase{"Empty", "", {}}),
    test::CaseName());

// Reads the file as raw bytes; a file that cannot be opened reads as empty text.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Views the text's bytes without copying them, so the text must outlive the call it is passed to.
std::span<const unsigned char> bytes_of(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

class WriteFileIfAbsent : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "write_if_absent_XXXXXX";
        // mkdtemp creates the directory and writes its real name over XXXXXX in place, so pattern
        // is copied into folder_ only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Shows a leftover temporary file of any name.
    std::set<std::string> folder_entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename().string());
        return names;
    }

    // Keeps the permission, setuid, setgid and sticky bits; a path that stat cannot reach gives 0,
    // which fails every mode check.
    static unsigned mode_of(const fs::path& path) {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }

    fs::path folder_;
};

TEST_F(WriteFileIfAbsent, WritesOnceWithTheExecutableBitAndLeavesThatFileAlone) {
    const fs::path target = folder_ / "Qorvik.exe";
    // Built with an explicit length of 16, so the NUL bytes stay in the content.
    const std::string image("\x7F" "ELF\0\1\2 program", 16);
    ASSERT_TRUE(write_file_if_absent(target.string(), bytes_of(image), true));
    EXPECT_EQ(read_all(target), image);
    EXPECT_EQ(mode_of(target), 0755u);
    EXPECT_EQ(folder_entries(), std::set<std::string>{"Qorvik.exe"});

    // A file that is already there counts as success and keeps its first content.
    EXPECT_TRUE(write_file_if_absent(target.string(), bytes_of("other bytes"), true));
    EXPECT_EQ(read_all(target), image);
}

TEST_F(WriteFileIfAbsent, PlainFileIsNotExecutable) {
    const fs::path target = folder_ / "下载信息.TXT";
    ASSERT_TRUE(write_file_if_absent(target.string(), bytes_of(""), false));
    EXPECT_EQ(read_all(target), "");
    EXPECT_EQ(mode_of(target), 0644u);
}

TEST_F(WriteFileIfAbsent, WhatIsNoFileIsLeftAloneAndReported) {
    const fs::path directory = folder_ / "a directory";
    fs::create_directory(directory);
    EXPECT_FALSE(write_file_if_absent(directory.string(), bytes_of("x"), true));
    EXPECT_TRUE(fs::is_directory(directory));

    // A link to nowhere is not followed: the bytes would land wherever it points.
    const fs::path link = folder_ / "link";
    fs::create_symlink(folder_ / "elsewhere", link);
    EXPECT_FALSE(write_file_if_absent(link.string(), bytes_of("x"), true));
    EXPECT_FALSE(fs::exists(folder_ / "elsewhere"));
    // The dangling link is still there, and no temporary file was left beside it.
    EXPECT_EQ(folder_entries(), (std::set<std::string>{"a directory", "link"}));
}

TEST_F(WriteFileIfAbsent, MissingFolderFails) {
    // A missing parent folder fails, and nothing is created in the test folder.
    EXPECT_FALSE(write_file_if_absent((folder_ / "missing" / "Qorvik.exe").string(), bytes_of("x"), true));
    EXPECT_EQ(folder_entries(), std::set<std::string>{});
}

}  // namespace
}  // namespace melkora
