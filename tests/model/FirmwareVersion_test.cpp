/*
 * Tests for ParseFirmwareVersion, which reads the group, number, major and minor fields at fixed
 * offsets within the given length, and for ChooseLegacyDictionary, which picks a table from the
 * parsed record.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "model/Connection.h"

namespace {

TEST(FirmwareVersion, ParsesFixedOffsetsLikeTheCConversions) {
    struct Case {
        const char* text;
        FirmwareVersionRecord expected;
    };
    // A field keeps its starting value wherever no number is read.
    const FirmwareVersionRecord before{7, 77, 77, 77};
    // In "DLKFW 002 V03.10.02" the group is one digit at offset 6, the number two digits at offset
    // 7, the major two at offset 11 and the minor two at offset 14.
    const Case cases[] = {
        {"DLKFW 002 V03.10.02", {0, 2, 3, 10}},
        {"DLKFW 213 V00.49.01", {2, 13, 0, 49}},
        {"DLKFW 080 V34.01.00", {0, 80, 34, 1}},
        {"DLKFW 0 2 V 3. 5.00", {0, 2, 3, 5}},      // blanks before a field are skipped
        {"DLKFW 0-2 V-3.10.00", {0, -2, -3, 10}},   // a sign counts in the width
        {"DLKFW 002 Vx3.ab", {0, 2, 77, 77}},       // no number: the field keeps its value
        {"DLKFW 002 V", {0, 2, 77, 77}},            // the text ends before the version
        {"DLKFW", {7, 77, 77, 77}},
        {"DLKFW   2 V  ", {2, 2, 77, 77}},          // each field starts over at its own offset
        {"DLKFW 0123V4567", {0, 12, 45, 7}},
    };
    for (const auto& c : cases) {
        FirmwareVersionRecord v = before;
        ParseFirmwareVersion(c.text, std::strlen(c.text), v);
        EXPECT_EQ(v.customizationGroup, c.expected.customizationGroup) << c.text;
        EXPECT_EQ(v.customizationNumber, c.expected.customizationNumber) << c.text;
        EXPECT_EQ(v.major, c.expected.major) << c.text;
        EXPECT_EQ(v.minor, c.expected.minor) << c.text;
    }
}

TEST(FirmwareVersion, ThirtyTwoBytesWithoutTerminator) {
    char text[32];
    std::memset(text, '9', sizeof text);
    FirmwareVersionRecord v;
    // Only the given 32 bytes are read, and each field fills its width with nines: 9 for the
    // one-digit group, 99 for the others.
    ParseFirmwareVersion(text, sizeof text, v);
    EXPECT_EQ(v.customizationGroup, 9);
    EXPECT_EQ(v.customizationNumber, 99);
    EXPECT_EQ(v.major, 99);
    EXPECT_EQ(v.minor, 99);
}

TEST(FirmwareVersion, DictionaryChoice) {
    // In these cases the legacy table is chosen for a nonzero group or for version 0.49, and not
    // at all when the second argument is true.
    EXPECT_TRUE(ChooseLegacyDictionary({0, 0, 0, 49}, false));
    EXPECT_FALSE(ChooseLegacyDictionary({0, 0, 0, 50}, false));
    EXPECT_FALSE(ChooseLegacyDictionary({0, 0, 3, 10}, false));
    EXPECT_TRUE(ChooseLegacyDictionary({2, 0, 3, 10}, false));
    EXPECT_FALSE(ChooseLegacyDictionary({2, 0, 3, 10}, true));
    EXPECT_FALSE(ChooseLegacyDictionary({0, 0, 0, 49}, true));
}

}  // namespace
