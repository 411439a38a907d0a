// Typed values of the drive objects window, the list line format and the list filter.
#include <gtest/gtest.h>

#include <cstring>

#include "config/ObjectsConfig.h"

namespace {

// Every test starts and ends with an empty object model, so cache values and aliases set by one
// test never reach another. Row() maps a register index to its dictionary row.
class ConfigValues : public ::testing::Test {
protected:
    void SetUp() override { ClearObjectModel(); }
    void TearDown() override { ClearObjectModel(); }
    static int Row(int32_t index) { return FindObjectRow(index); }
};

struct ParseCase {
    const char* text;
    int32_t index;  // row by register index
    bool ok;
    int32_t intValue;
    float floatValue;
};

// Integer row 0x1010 spans one register: both 65535 and -32768 are accepted, and one step past
// either is refused. Decimal commas are taken, and hex needs its trailing H.
TEST_F(ConfigValues, ParseTable) {
    const ParseCase cases[] = {
        {"10H", 0x1010, true, 16, 0},
        {"ffh", 0x1010, true, 255, 0},
        {"1,5", 0x1010, true, 1, 0},             // truncated into an integer row
        {"1,5", 0x2246, true, 0, 1.5f},          // Impact_Factor is a float row
        {"1E3", 0x1015, true, 1000, 0},          // E makes it a float text
        {"-3", 0x1010, true, -3, 0},
        {"-2.9", 0x1015, true, -2, 0},           // toward zero
        {"41200000H", 0x2246, true, 0x41200000, float(0x41200000)},  // hex converts the integer
        {"12", 0x2246, true, 12, 12.0f},
        {"FFFFFFFFH", 0x1015, true, -1, 0},
        {"65535", 0x1010, true, 65535, 0},
        {"-32768", 0x1010, true, -32768, 0},
        {"65536", 0x1010, false, 0, 0},          // one register: refused
        {"-32769", 0x1010, false, 0, 0},
        {"10000H", 0x1010, false, 0, 0},
        {"DEADBEEF", 0x1015, false, 0, 0},       // hex without its H
        {"12abc", 0x1010, false, 0, 0},
        {"", 0x1010, false, 0, 0},
        {"H", 0x1010, false, 0, 0},
        {"1.5.2", 0x2246, false, 0, 0},
        {"INF", 0x2246, false, 0, 0},
        {"1E99", 0x2246, false, 0, 0},
        {"100000000H", 0x1015, false, 0, 0},
    };
    // Both slots of `current` start at 0, so for each case the slot the text does not set is
    // expected to stay 0.
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        const int row = Row(c.index);
        ASSERT_GE(row, 0);
        ObjectCacheEntry current;
        current.intValue = 0;
        current.floatValue = 0;
        // The dictionary entry decides integer or float; `current` supplies the slot the text
        // leaves alone.
        const ValueEditResult r = ParseConfigValueText(c.text, ActiveDictionary()[row], current);
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(r.intValue, c.intValue);
            EXPECT_EQ(r.floatValue, c.floatValue);
        } else {
            EXPECT_FALSE(r.error.empty());
        }
    }
}

// 0x2246 is a float row; a refused text must not disturb the next parse.
TEST_F(ConfigValues, RefusedTextKeepsTheOtherSlotAndApplySelects) {
    const int row = Row(0x2246);
    ObjectCacheEntry current;
    current.intValue = 7;
    current.floatValue = 2.5f;
    EXPECT_FALSE(ParseConfigValueText("zz", ActiveDictionary()[row], current).ok);
    const ValueEditResult r = ParseConfigValueText("0,25", ActiveDictionary()[row], current);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.intValue, 7);  // a float text leaves a float row's integer slot alone
    // Applying writes the value into the cache and marks the row selected.
    ApplyValueEdit(row, r);
    EXPECT_EQ(ObjectValueCache[std::size_t(row)].floatValue, 0.25f);
    EXPECT_EQ(ObjectValueCache[std::size_t(row)].selected, 1);
}

// The line is the index in four hex digits, the name padded to 28 columns, then the decimal value
// with its 32-bit hex form, so -123 shows as FFFFFF85H. A float row shows no hex and uses the
// separator passed in.
TEST_F(ConfigValues, LineFormat) {
    ObjectValueCache[std::size_t(Row(0x1010))].intValue = 500;
    EXPECT_EQ(ObjectConfigLine(Row(0x1010)), "1010  Min_Current                  = 500 (1F4H)");
    ObjectValueCache[std::size_t(Row(0x1015))].intValue = -123;
    EXPECT_EQ(ObjectConfigLine(Row(0x1015)), "1015  Max_Profile_Velocity         = -123 (FFFFFF85H)");
    ObjectValueCache[std::size_t(Row(0x2246))].floatValue = 1.5f;
    EXPECT_EQ(ObjectConfigLine(Row(0x2246), ','), "2246  Impact_Factor                = 1,5");
    EXPECT_EQ(ObjectEditText(Row(0x1015)), "-123");
    // A user variable shows its alias; a name longer than the column is not cut.
    SetAliasText(16, "Speed set");
    EXPECT_EQ(ObjectConfigLine(Row(0x0000)), "0000  Speed set                    = 0 (0H)");
    // This alias is 31 characters, past the 28-column name field, so the line grows rather than
    // cutting it.
    SetAliasText(16, "An alias that is longer than 28");
    EXPECT_EQ(ObjectConfigLine(Row(0x0000)), "0000  An alias that is longer than 28 = 0 (0H)");
    // The leading hex index of a list line is read back; a line without one gives -1.
    EXPECT_EQ(LineRegisterIndex("223A  Motor_Start_Delay"), 0x223A);
    EXPECT_EQ(LineRegisterIndex("------"), -1);
}

TEST_F(ConfigValues, WritableRowsAndFilter) {
    // Only writable rows come back, in dictionary order.
    const auto settings = WritableRowsOfCategory(CategorySettings);
    for (int row : settings) EXPECT_FALSE(ActiveDictionary()[row].readOnly);
    EXPECT_EQ(ActiveDictionary()[settings.front()].index, 0x2200);  // table order
    const auto motor = WritableRowsOfCategory(CategoryMotor);
    for (int row : motor) EXPECT_NE(ActiveDictionary()[row].index, 0x1008);  // read-only current

    // Name text matches case-insensitively as a substring, index digits match as a substring or
    // with 0x, but "0101" is not part of "1010".
    EXPECT_TRUE(RowMatchesFilter(Row(0x1010), "min_cur"));
    EXPECT_TRUE(RowMatchesFilter(Row(0x1010), "101"));
    EXPECT_TRUE(RowMatchesFilter(Row(0x1010), "0x1010"));
    EXPECT_FALSE(RowMatchesFilter(Row(0x1010), "0101"));
    EXPECT_FALSE(RowMatchesFilter(Row(0x1010), "Max"));
    SetAliasText(16, "Speed set");
    // A row with an alias matches both the alias and its own name.
    EXPECT_TRUE(RowMatchesFilter(Row(0x0000), "speed"));
    EXPECT_TRUE(RowMatchesFilter(Row(0x0000), "User_Long"));
}

// ForgetDriveValues at both ends keeps remembered drive values out of other tests.
TEST_F(ConfigValues, ModifiedAgainstTheDrive) {
    ForgetDriveValues();
    const int row = Row(0x1010);
    ObjectValueCache[std::size_t(row)].intValue = 5;
    // A row never remembered from the drive is never reported as modified.
    EXPECT_FALSE(DiffersFromDrive(row));  // nothing known about the drive yet
    RememberDriveValue(row);
    EXPECT_FALSE(DiffersFromDrive(row));
    ObjectValueCache[std::size_t(row)].intValue = 6;
    EXPECT_TRUE(DiffersFromDrive(row));
    // Only the low 16 bits are compared for this one-register row, so 0x10005 equals the
    // remembered 5.
    ObjectValueCache[std::size_t(row)].intValue = 5 + 0x10000;  // the drive keeps 16 bits
    EXPECT_FALSE(DiffersFromDrive(row));
    ForgetDriveValues();
}

}  // namespace
