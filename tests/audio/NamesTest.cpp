/*
 * Tests the name helpers. copyName cuts UTF-8 text to fit a fixed field, including its terminator,
 * and never splits a character. fitNames cuts a whole list of names to a field size and numbers
 * any duplicates, so each name stays distinct after the cut.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/names.h"

namespace {

struct CutCase {
    std::string text;
    std::size_t size;  // field size, terminator included
    std::string expected;
};

class CopyName : public ::testing::TestWithParam<CutCase> {};

TEST_P(CopyName, CutsAtACharacterBoundaryAndTerminates) {
    const auto& c = GetParam();
    // The buffer is one byte longer than the field and filled with 'x'. If copyName writes past
    // the given size, that guard byte changes and the second check fails.
    std::vector<char> field(c.size + 1, 'x');
    audio::copyName(field.data(), c.size, c.text);
    EXPECT_EQ(std::string(field.data()), c.expected);
    EXPECT_EQ(field[c.size], 'x') << "wrote past the field";
}

// A size of 32 leaves 31 bytes for text. Thirty 'a' plus the two-byte é would need 32, so the é is
// dropped whole. Twenty-nine 'a' plus é is exactly 31 and fits. A size of 1 leaves room for the
// terminator only.
INSTANTIATE_TEST_SUITE_P(
    Cuts, CopyName,
    ::testing::Values(
        CutCase{"Speakers", 32, "Speakers"},
        CutCase{std::string(40, 'a'), 32, std::string(31, 'a')},
        CutCase{std::string(30, 'a') + "\xC3\xA9", 32, std::string(30, 'a')},  // é would need 2
        CutCase{std::string(29, 'a') + "\xC3\xA9", 32, std::string(29, 'a') + "\xC3\xA9"},
        CutCase{std::string(29, 'a') + "\xE2\x82\xAC", 32, std::string(29, 'a')},  // € needs 3
        CutCase{"\xF0\x9F\x94\x8A loud", 4, ""},                                   // a 4-byte emoji
        CutCase{"anything", 1, ""}));

TEST(FitNames, DuplicatesBecomeDistinctWithinTheField) {
    std::vector<std::string> names = {"HDA Intel PCH, ALC892 Analog",
                                      "HDA Intel PCH, ALC892 Analog",
                                      "HDA Intel PCH, ALC892 Analog", "USB Audio"};
    audio::fitNames(names, 32);
    EXPECT_EQ(names[0], "HDA Intel PCH, ALC892 Analog");
    // The name is 28 bytes and the suffix " (2)" is 4. The name is cut to 27 bytes, so name plus
    // suffix is 31 bytes and still fits the 32-byte field with its terminator.
    EXPECT_EQ(names[1], "HDA Intel PCH, ALC892 Analo (2)");
    EXPECT_EQ(names[2], "HDA Intel PCH, ALC892 Analo (3)");
    EXPECT_EQ(names[3], "USB Audio");
}

TEST(FitNames, NamesThatOnlyDifferPastTheCutAreToldApart) {
    std::vector<std::string> names = {std::string(31, 'n') + "1", std::string(31, 'n') + "2"};
    audio::fitNames(names, 32);
    // Cut to 31 bytes, both names read the same. The first keeps the plain cut, and the second is
    // cut to 27 bytes to make room for its 4-byte suffix.
    EXPECT_EQ(names[0], std::string(31, 'n'));
    EXPECT_EQ(names[1], std::string(27, 'n') + " (2)");
}

}  // namespace
