// Characters a file name cannot hold give way to a replacement; two-byte characters never do.
#include <gtest/gtest.h>

#include "tests/web/case_name.h"

#include "download/file_names.h"

namespace melkora {
namespace {

struct NameCase {
    const char* name;
    Text input;
    Text replacement;
    Text expected;
};

class SanitizeFileName : public testing::TestWithParam<NameCase> {};

TEST_P(SanitizeFileName, ReplacesOnlyForbiddenCharacters) {
    const NameCase& c = GetParam();
    EXPECT_EQ(sanitize_file_name(c.input, c.replacement), c.expected);
}

TEST(SanitizeFileNameDefault, ReplacesWithUnderscore) {
    EXPECT_EQ(sanitize_file_name("a/b"), "a_b");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizeFileName,
    testing::Values(
        NameCase{"EachOfTheNine", "a/b\\c?d*e:f\"g<h>i|j", "_", "a_b_c_d_e_f_g_h_i_j"},
        NameCase{"SeveralInARow", "x<<>>||//y", "_", "x________y"},
        NameCase{"OthersKept", "a.b (1) [x] 'y' #z", "_", "a.b (1) [x] 'y' #z"},
        NameCase{"Empty", "", "_", ""},
        NameCase{"CustomReplacement", "AC/DC", " - ", "AC - DC"},
        NameCase{"EmptyReplacementRemoves", "a?b*", "", "ab"},
        NameCase{"ReplacementIsNotScannedAgain", "a/b", "<|>", "a<|>b"},
        NameCase{"ChineseReplacement", "a:b", ansi("："), ansi("a：b")},
        // 誠 is D5 5C, 乗 81 5C and 東 96 7C: their second bytes read as "\" and "|".
        NameCase{"TrailBytesThatLookForbiddenKept", ansi("誠\\東|乗"), "_", ansi("誠_東_乗")},
        NameCase{"ChineseAroundSlashes", ansi("高速/公路"), "_", ansi("高速_公路")},
        NameCase{"FourByteCharacterKept", ansi("𠀀/亅"), "_", ansi("𠀀_亅")},
        // A stray lead byte cannot take a "/" with it: the converter would drop the lead byte on
        // the way to the file system and keep the slash.
        NameCase{"StrayLeadByteBeforeSlash", "\x81/x", "_", "\x81_x"},
        NameCase{"StrayLeadByteBeforeColon", "a\xD5:", "_", "a\xD5_"},
        NameCase{"LeadByteAtTheEnd", "a|\xD5", "_", "a_\xD5"}),
    test::CaseName());

}  // namespace
}  // namespace melkora
