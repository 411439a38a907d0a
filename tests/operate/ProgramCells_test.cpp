// Program cells: which user variables each cell uses, the cache texts and their
// parsing, the read of all user variables and the write of only the given objects.
#include <gtest/gtest.h>

#include <algorithm>

#include "model/ObjectDictionary.h"
#include "operate/ProgramCells.h"
#include "tests/model/DriveFixture.h"

namespace {

// Gives "-" when the active dictionary has no row for the index, so a missing object shows up as a
// distinct text in comparisons.
std::string NameOf(int32_t index) {
    const int row = FindObjectRow(index);
    return row < 0 ? std::string("-") : std::string(ActiveDictionary()[row].name);
}

TEST(ProgramCells, CellsMapOntoUserVariables) {
    // Resetting the model gives the default dictionary and an empty cache, so earlier tests cannot
    // leak into this one.
    ClearObjectModel();
    EXPECT_EQ(NameOf(CellInstructionIndex(1)), "User_Float_Var[0]");
    EXPECT_EQ(NameOf(CellInstructionIndex(6)), "User_Float_Var[5]");
    // The cell's parameters follow one another: parameter k of this cell is User_Long_Var[17 + k],
    // from 18 to 23.
    for (int k = 1; k <= 6; ++k)  // cell 103
        EXPECT_EQ(NameOf(CellParameterIndex(4, k)), "User_Long_Var[" + std::to_string(17 + k) + "]");
    // Both this case and the loop fit User_Long_Var[6 × (cell − 1) + k − 1]; for cell 6, parameter
    // 6 that is 30 + 5 = 35.
    EXPECT_EQ(NameOf(CellParameterIndex(6, 6)), "User_Long_Var[35]");
    EXPECT_EQ(NameOf(kCellModeIndex), "User_Float_Var[15]");
    EXPECT_EQ(NameOf(kCellSensorFields[8].index), "User_Long_Var[44]");
    // There are 6 cells of one instruction and six parameters each (42 objects), plus one mode
    // object and nine sensor fields, 52 in all.
    EXPECT_EQ(ProgramCellObjects().size(), 6u * 7 + 1 + 9);
}

TEST(ProgramCells, CacheTextsAndParsing) {
    ClearObjectModel();
    const int instr = FindObjectRow(CellInstructionIndex(1));
    const int param = FindObjectRow(CellParameterIndex(1, 1));
    const struct {
        float value;
        const char* text;
    } floats[] = {{7.9f, "7"}, {-7.9f, "-7"}, {0.0f, "0"}, {3.0e12f, "0"}};
    // The instruction text truncates toward zero (7.9 gives "7", −7.9 gives "-7"), and a value too
    // large for an integer gives "0".
    for (const auto& c : floats) {
        ObjectValueCache[std::size_t(instr)].floatValue = c.value;
        EXPECT_EQ(CellValueText(CellInstructionIndex(1)), c.text) << c.value;
    }
    ObjectValueCache[std::size_t(param)].intValue = -42;
    EXPECT_EQ(CellValueText(CellParameterIndex(1, 1)), "-42");

    // A comma decimal separator is accepted for float cells.
    EXPECT_TRUE(CollectCellValue(CellInstructionIndex(1), "7,5"));
    EXPECT_FLOAT_EQ(ObjectValueCache[std::size_t(instr)].floatValue, 7.5f);
    EXPECT_TRUE(CollectCellValue(CellParameterIndex(1, 1), "123456"));
    EXPECT_EQ(ObjectValueCache[std::size_t(param)].intValue, 123456);
    // Parameter cells take only whole decimal numbers that fit in 32 bits.
    for (const char* bad : {"12abc", "", "1.5", "99999999999"})
        EXPECT_FALSE(CollectCellValue(CellParameterIndex(1, 1), bad)) << bad;
    EXPECT_FALSE(CollectCellValue(CellInstructionIndex(1), "x"));
    // A refused text leaves the cached value as it was.
    EXPECT_EQ(ObjectValueCache[std::size_t(param)].intValue, 123456);
    EXPECT_FLOAT_EQ(ObjectValueCache[std::size_t(instr)].floatValue, 7.5f);

    // The legacy table has no sensor objects: nothing to show, nothing collected.
    SelectDictionary(true);
    // On the legacy table the text is empty rather than a placeholder, and collecting refuses,
    // because the object has no row.
    EXPECT_FALSE(CellValueText(kCellSensorFields[0].index));
    EXPECT_FALSE(CollectCellValue(kCellSensorFields[0].index, "5"));
    EXPECT_TRUE(CellValueText(CellParameterIndex(1, 1)));
    ClearObjectModel();
}

// The read covers every user-variable row of the active dictionary, one request per row, not only
// the rows the cells use.
TEST(ProgramCellsOnDrive, ReadAllUserVariablesThenWriteOnlyTheGivenOnes) {
    LinkOnDrive d;
    d.Drive().SetRegisterFloat(0x0100, 12.75f);
    // Storing uint32_t(-5) puts the two's-complement bits in the registers, so the read shows -5.
    d.Drive().SetRegister32(0x0024, uint32_t(-5));  // User_Long_Var[18]
    ASSERT_TRUE(ReadUserVariables(1).ok());
    EXPECT_EQ(CellValueText(CellInstructionIndex(1)), "12");
    EXPECT_EQ(CellValueText(CellParameterIndex(4, 1)), "-5");
    int userRows = 0;
    for (int row = 0; row < ActiveDictionaryRows(); ++row) userRows += ActiveDictionary()[row].category == CategoryUserVariables;
    EXPECT_EQ(int(d.Requests().size()), userRows);

    ASSERT_TRUE(CollectCellValue(CellParameterIndex(4, 1), "77"));
    ASSERT_TRUE(CollectCellValue(CellInstructionIndex(1), "3.5"));
    d.ClearLog();
    // The objects are passed in a different order from the order in which they are sent.
    ASSERT_TRUE(WriteCellObjects(1, {CellParameterIndex(4, 1), CellInstructionIndex(1)}).ok());
    EXPECT_EQ(d.Drive().Register32(0x0024), 77u);
    EXPECT_FLOAT_EQ(d.Drive().RegisterFloat(0x0100), 3.5f);
    // In table order, then the store.
    EXPECT_EQ(d.Requests(), (std::vector<Request>{{16, 0x0100, 2}, {16, 0x0024, 2}, {16, 0x2300, 2}}));

    // A failed read stops there; the failing object keeps its cached value.
    d.FailRegister(0x0024, kMaxAttempts);
    // The register now holds 99, but because every read of it fails the cache keeps 77.
    d.Drive().SetRegister32(0x0024, 99);
    CellsResult r = ReadUserVariables(1);
    EXPECT_EQ(r.message, cellmsg::kCannotRead);
    EXPECT_EQ(CellValueText(CellParameterIndex(4, 1)), "77");
    d.FailRegister(0x0100, kMaxAttempts);
    // A write failure reports its own message, separate from the read failure.
    r = WriteCellObjects(1, {CellInstructionIndex(1)});
    EXPECT_EQ(r.message, cellmsg::kCannotWrite);
}

}  // namespace
