/*
 * Tests for the two object tables and the model built on them: contents and sentinels, lookups by
 * index in the active table, alias display names, the value cache following its objects across a
 * table switch, the value texts used by the watch list, and row reads and writes while offline.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comm/Modbus.h"
#include "model/ObjectDictionary.h"

namespace {

class ObjectModel : public ::testing::Test {
protected:
    void SetUp() override { ClearObjectModel(); }
    void TearDown() override { ClearObjectModel(); }
};

// Counts matching rows by walking up to the kEndOfTable sentinel, not to a stored row count.
int Count(const ObjectDescriptor* t, auto pred) {
    int n = 0;
    for (int r = 0; t[r].index != kEndOfTable; ++r) n += pred(t[r]) ? 1 : 0;
    return n;
}

TEST(Dictionaries, RowCountsFlagsAndSpotRows) {
    // Each table ends with one sentinel row at its row count, and no earlier row holds the
    // sentinel index.
    EXPECT_EQ(kCurrentDictionary[kCurrentDictionaryRows].index, kEndOfTable);
    EXPECT_EQ(kLegacyDictionary[kLegacyDictionaryRows].index, kEndOfTable);
    EXPECT_EQ(kCurrentDictionary[kCurrentDictionaryRows].size, 0);
    for (int r = 0; r < kCurrentDictionaryRows; ++r) ASSERT_NE(kCurrentDictionary[r].index, kEndOfTable) << r;
    for (int r = 0; r < kLegacyDictionaryRows; ++r) ASSERT_NE(kLegacyDictionary[r].index, kEndOfTable) << r;

    // Flag totals catch a shifted column anywhere in the transcription.
    auto isFloat = [](const ObjectDescriptor& d) { return d.isFloat != 0; };
    auto readOnly = [](const ObjectDescriptor& d) { return d.readOnly != 0; };
    auto config = [](const ObjectDescriptor& d) { return d.configurable != 0; };
    auto user = [](const ObjectDescriptor& d) { return d.category == CategoryUserVariables; };
    auto two = [](const ObjectDescriptor& d) { return d.size == 2; };
    EXPECT_EQ(Count(kCurrentDictionary, isFloat), 18);
    EXPECT_EQ(Count(kCurrentDictionary, readOnly), 10);
    EXPECT_EQ(Count(kCurrentDictionary, config), 123);
    EXPECT_EQ(Count(kCurrentDictionary, user), 64);
    EXPECT_EQ(Count(kCurrentDictionary, two), 94);
    EXPECT_EQ(Count(kLegacyDictionary, isFloat), 17);
    EXPECT_EQ(Count(kLegacyDictionary, readOnly), 9);
    EXPECT_EQ(Count(kLegacyDictionary, two), 66);
    EXPECT_EQ(Count(kLegacyDictionary, config), 74);
    EXPECT_EQ(Count(kLegacyDictionary, user), 48);

    // Spot rows pin names, indices and flags at known positions, so that a shift in either table
    // shows here.
    const ObjectDescriptor& impact = kCurrentDictionary[52];
    EXPECT_STREQ(impact.name, "Impact_Factor");
    EXPECT_EQ(impact.index, 0x2246);
    EXPECT_EQ(impact.isFloat, 1);
    EXPECT_EQ(impact.category, CategoryImpact);
    const ObjectDescriptor& vel = kCurrentDictionary[144];
    EXPECT_STREQ(vel.name, "Velocity_Actual_Value");
    EXPECT_EQ(vel.readOnly, 1);
    // A read-only row can still be configurable.
    EXPECT_EQ(vel.configurable, 1);
    EXPECT_EQ(kLegacyDictionary[93].configurable, 0);
    EXPECT_STREQ(kLegacyDictionary[16].name, "Drive_Working_Cycle");
    EXPECT_EQ(kLegacyDictionary[16].readOnly, 1);
    EXPECT_STREQ(kCurrentDictionary[143].name, "User_Long_Var[47]");
    EXPECT_EQ(kCurrentDictionary[143].index, 0x5E);
    EXPECT_STREQ(kLegacyDictionary[60].name, "User_Float_Var[15]");
    EXPECT_EQ(kLegacyDictionary[60].index, 0x11E);
    EXPECT_STREQ(kLegacyDictionary[42].name, "Motor_Steps");
}

TEST_F(ObjectModel, LookupsInBothTables) {
    // FindObjectRow gives -1 for an index the active table lacks, while FindObjectRowOrEnd gives
    // the row count: 145 for the current table, 94 for the legacy one.
    EXPECT_EQ(FindObjectRow(0x1009), 144);
    EXPECT_EQ(FindObjectRow(0x101B), -1);
    EXPECT_EQ(FindObjectRowOrEnd(0x101B), 145);
    EXPECT_EQ(FindObjectRow(0xFFFF), -1);
    EXPECT_EQ(FindObjectRowOrEnd(0x1110), 0);
    // Returns true only when the table changes, so the repeated call returns false.
    EXPECT_TRUE(SelectDictionary(true));
    EXPECT_FALSE(SelectDictionary(true));
    EXPECT_TRUE(LegacyDictionary());
    EXPECT_EQ(ActiveDictionaryRows(), 94);
    EXPECT_EQ(FindObjectRow(0x1009), 93);
    EXPECT_EQ(FindObjectRow(0x101B), 42);
    EXPECT_EQ(FindObjectRow(0x0040), -1);  // User_Long_Var[32] is current-only
    EXPECT_EQ(FindObjectRowOrEnd(0x1026), 94);
    // Every object of both tables is found at the first row of its index.
    for (bool legacy : {true, false}) {
        SelectDictionary(legacy);
        for (int row = 0; row < ActiveDictionaryRows(); ++row)
            EXPECT_EQ(FindObjectRow(ActiveDictionary()[row].index), FindObjectRowOrEnd(ActiveDictionary()[row].index))
                << legacy << " row " << row;
    }
}

TEST_F(ObjectModel, AliasesFollowTheUserVariablesInBothTables) {
    // Slot 16 names User_Long_Var[0], row 96 of the current table and row 61 of the legacy one; a
    // row that is not a user variable ignores the alias.
    SetAliasText(16, "Speed");
    EXPECT_EQ(ObjectDisplayName(96), "Speed");
    EXPECT_EQ(ObjectDisplayName(97), "User_Long_Var[1]");
    EXPECT_EQ(ObjectDisplayName(61), "Max_Profile_Velocity");  // not a variable in the current table
    SelectDictionary(true);
    EXPECT_EQ(ObjectDisplayName(61), "Speed");
    SetAliasText(16, "");
    EXPECT_EQ(ObjectDisplayName(61), "User_Long_Var[0]");
    // A 40-character alias is cut to 32.
    SetAliasText(0, std::string(40, 'x'));
    EXPECT_EQ(ObjectDisplayName(45), std::string(32, 'x'));
}

TEST_F(ObjectModel, CacheStaysWithItsObjectsWhenTheTableChanges) {
    const int maxDisp = FindObjectRow(0x2230);  // Feedback_Max_Displacement, current only
    const int minCur = FindObjectRow(0x1010);
    const int longVar = FindObjectRow(0x0002);
    ObjectValueCache[std::size_t(maxDisp)] = {1, 5000, 0};
    ObjectValueCache[std::size_t(minCur)] = {1, 300, 0};
    ObjectValueCache[std::size_t(longVar)] = {0, -7, 0};
    SelectDictionary(true);
    EXPECT_EQ(ObjectValueCache[std::size_t(FindObjectRow(0x1010))].intValue, 300);
    EXPECT_EQ(ObjectValueCache[std::size_t(FindObjectRow(0x0002))].intValue, -7);
    EXPECT_EQ(ObjectValueCache[33].intValue, 300);  // Min_Current is legacy row 33, where the
    SelectDictionary(false);                        // current table has Feedback_Max_Displacement
    EXPECT_EQ(ObjectValueCache[std::size_t(minCur)].intValue, 300);
    // An object absent from the legacy table has lost its value after switching there and back.
    EXPECT_EQ(ObjectValueCache[std::size_t(maxDisp)].intValue, 0);  // not in the legacy table
}

TEST(ValueTexts, IsFloatTextAndCommaToPoint) {
    // A text counts as a float when it has a point, a comma or an upper-case E; a trailing H does
    // not make it one.
    EXPECT_TRUE(IsFloatText("1.5"));
    EXPECT_TRUE(IsFloatText("1,5"));
    EXPECT_TRUE(IsFloatText("1E3"));
    EXPECT_FALSE(IsFloatText("1e3"));
    EXPECT_FALSE(IsFloatText("12H"));
    // Only the first comma becomes a point.
    EXPECT_EQ(CommaToPoint("1,5,2"), "1.5,2");
}

TEST(ValueTexts, GeneralFloatFormat) {
    struct Case { float v; const char* text; };
    // At most five significant digits are shown. The exponent form, with four exponent digits,
    // starts at 1E0005 and 1E-0005. 99999.7 rounds to 100000 at five digits, so it takes the
    // exponent form.
    const Case cases[] = {
        {0.0f, "0"},         {1.5f, "1.5"},         {10.0f, "10"},           {-2.25f, "-2.25"},
        {12345.0f, "12345"}, {99999.0f, "99999"},   {99999.7f, "1E0005"},    {123456.0f, "1.2346E0005"},
        {0.1f, "0.1"},       {3.14159265f, "3.1416"}, {0.0001f, "0.0001"}, {0.00001f, "1E-0005"}, {0.000001f, "1E-0006"},
        {1.5e20f, "1.5E0020"}, {-0.00012345f, "-0.00012345"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatGeneralFloat(c.v), c.text) << c.v;
    // The second argument is the decimal separator.
    EXPECT_EQ(FormatGeneralFloat(1.5f, ','), "1,5");
}

TEST_F(ObjectModel, WatchLines) {
    // Integer rows show the signed decimal and the hex with H, while float rows show only the
    // general text of the bits, so 0x41200000 shows as 10.
    EXPECT_EQ(WatchLineValue(FindObjectRow(0x1015), 1234), "1015 Max_Profile_Velocity = 1234 (4D2H)");
    EXPECT_EQ(WatchLineUnread(FindObjectRow(0x1015)), "1015 Max_Profile_Velocity = ????");
    EXPECT_EQ(WatchLineValue(FindObjectRow(0x1009), 100), "1009 Velocity_Actual_Value = 100 (64H)");
    // A two-register row reads the bits as signed 32-bit, giving -1, while a one-register row
    // shows 0xFFFF as 65535.
    EXPECT_EQ(WatchLineValue(FindObjectRow(0x1015), 0xFFFFFFFF), "1015 Max_Profile_Velocity = -1 (FFFFFFFFH)");
    EXPECT_EQ(WatchLineValue(FindObjectRow(0x1010), 0xFFFF), "1010 Min_Current = 65535 (FFFFH)");
    EXPECT_EQ(WatchLineValue(FindObjectRow(0x0100), 0x41200000), "0100 User_Float_Var[0] = 10");
    SetAliasText(1, "Ratio 2");
    // The alias replaces the name, and the separator argument turns 1.5 into 1,5.
    EXPECT_EQ(WatchLineValue(FindObjectRow(0x0102), 0x3FC00000, ','), "0102 Ratio 2 = 1,5");
}

TEST(ValueTexts, ParseAsTheWatchListDoes) {
    const ObjectDescriptor intTwo = kCurrentDictionary[61];   // Max_Profile_Velocity
    const ObjectDescriptor intOne = kCurrentDictionary[56];   // Min_Current
    const ObjectDescriptor flt = kCurrentDictionary[80];      // User_Float_Var[0]
    auto bits = [](float f) { uint32_t b; std::memcpy(&b, &f, 4); return b; };
    struct Case { const char* text; const ObjectDescriptor* row; std::optional<uint32_t> value; };
    const Case cases[] = {
        {"12.7", &intTwo, 12u},
        {"-12.7", &intTwo, uint32_t(-12)},
        {"12", &flt, bits(12.0f)},
        {"41200000H", &flt, bits(10.0f)},
        {"41200000h", &flt, bits(10.0f)},
        {"1,5", &flt, bits(1.5f)},
        {"1e3", &flt, bits(1000.0f)},  // upper-cased first, so a float
        {" 1234 ", &intTwo, 1234u},
        {"-1", &intTwo, 0xFFFFFFFFu},
        {"4294967295", &intTwo, 0xFFFFFFFFu},
        {"FFFFH", &intOne, 0xFFFFu},
        {"-32768", &intOne, uint32_t(-32768)},
        {"65535", &intOne, 65535u},
        // Refused: partial or out-of-range texts.
        {"12abc", &intTwo, std::nullopt},
        {"1.2.3", &flt, std::nullopt},
        {"", &intTwo, std::nullopt},
        {"H", &intTwo, std::nullopt},
        {"-5H", &intTwo, std::nullopt},
        {"GH", &intTwo, std::nullopt},
        {"100000000H", &intTwo, std::nullopt},
        {"10000H", &intOne, std::nullopt},
        {"65536", &intOne, std::nullopt},
        {"4294967296", &intTwo, std::nullopt},
        {"1E39", &flt, std::nullopt},
        {"0X1.8P1", &flt, std::nullopt},
        {"INF.", &flt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseObjectValueText(c.text, *c.row), c.value) << c.text;
}

TEST_F(ObjectModel, OfflineRowReadsZeroAndSendsNothing) {
    LinkState& link = Link();
    const uint8_t wasOffline = link.offline;
    link.offline = 1;
    const int tx = link.txCount;
    // Preset to a nonzero pattern to show that the offline read clears the output.
    uint32_t out = 0xDEADBEEF;
    EXPECT_FALSE(ReadObjectRow(1, FindObjectRow(0x1015), &out));
    EXPECT_EQ(out, 0u);
    const uint32_t v = 5;
    // Offline, both calls return false, as a successful read does, and the unchanged txCount shows
    // the write sent no frame.
    EXPECT_FALSE(WriteObjectRow(1, FindObjectRow(0x1015), &v));
    EXPECT_EQ(link.txCount, tx);
    // Restores the offline flag so that later tests find the link as it was.
    link.offline = wasOffline;
}

}  // namespace
