// The I/O refresh, the toggles' read-modify-write (a failed read writes nothing) and
// the inputs of the virtual drive following its outputs or the simulated inputs.
#include <gtest/gtest.h>

#include "operate/DriveIO.h"
#include "tests/model/DriveFixture.h"

namespace {

// Within a bank, switch numbers run down as bits rise. Bit 0 is switch 8 of bank 1 and bit 7 is
// switch 1. Bank 2 starts at bit 8 as switch 4, so bit 11 is its switch 1.
TEST(DipSwitches, BitsMapToBanksRightToLeft) {
    const struct {
        int bit, bank, number;
    } cases[] = {{0, 1, 8}, {6, 1, 2}, {7, 1, 1}, {8, 2, 4}, {11, 2, 1}};
    for (const auto& c : cases) {
        const DipSwitch s = DipSwitchOfBit(c.bit);
        EXPECT_EQ(s.bank, c.bank) << c.bit;
        EXPECT_EQ(s.number, c.number) << c.bit;
    }
}

// 0xFF38 is taken as a signed 16-bit value, -200. The full refresh makes six single-register reads
// in the order shown; without the full flag it makes five. A read at 0x1101 that fails every
// attempt fails the refresh with 1.
TEST(DriveIOOnDrive, RefreshReadsEverythingInOrderWithSignedAnalogInputs) {
    LinkOnDrive d;
    d.Drive().SetRegister(drive::kRegAnalogIn0, 0xFF38);
    d.Drive().SetRegister(drive::kRegAnalogFilter, 0);
    d.Drive().SetDipSwitches(0x0801);
    DriveIOState s;
    ASSERT_EQ(ReadDriveIO(1, true, s), 0);
    EXPECT_EQ(s.analogIn0, -200);
    EXPECT_TRUE(s.analogOff);
    EXPECT_EQ(s.dipSwitches, 0x0801);
    EXPECT_EQ(d.Requests(), (std::vector<Request>{{3, 0x1110, 1}, {3, 0x1111, 1}, {3, 0x1120, 1}, {3, 0x1100, 1},
                                                  {3, 0x1101, 1}, {3, 0x100D, 1}}));
    d.ClearLog();
    ASSERT_EQ(ReadDriveIO(1, false, s), 0);
    EXPECT_FALSE(s.analogFilter);
    EXPECT_EQ(d.Requests().size(), 5u);
    d.FailRegister(0x1101, kMaxAttempts);
    EXPECT_EQ(ReadDriveIO(1, false, s), 1);
}

// A toggle reads the register and writes it back with one bit flipped, so bit 3 goes 1, 0, 1.
// Because outputs are wired back to the inputs here, the inputs read 0x0008.
TEST(DriveIOOnDrive, OutputToggleAndTheInputsThatFollow) {
    LinkOnDrive d;
    d.Drive().SetRegister(drive::kRegDigitalOutputs, 0x0008);
    ASSERT_EQ(ToggleIOBit(1, drive::kRegDigitalOutputs, 3), ToggleResult::Done);
    EXPECT_EQ(d.Drive().Register(drive::kRegDigitalOutputs), 0x0000);
    ASSERT_EQ(ToggleIOBit(1, drive::kRegDigitalOutputs, 3), ToggleResult::Done);
    EXPECT_EQ(d.Drive().Register(drive::kRegDigitalOutputs), 0x0008);

    // Without simulation the inputs read the outputs wired back; with it, what was written.
    DriveIOState s;
    ASSERT_EQ(ReadDriveIO(1, false, s), 0);
    EXPECT_EQ(s.inputs, 0x0008);
    // With simulation on, the inputs hold what was written to them, so toggling input bit 5 gives
    // 0x0020. SetIOBit sets one output bit and keeps the rest: 0x0008 plus bit 0 is 0x0009.
    ASSERT_EQ(SetInputSimulation(1, true), 0);
    EXPECT_EQ(ReadInputSimulation(1), true);
    ASSERT_EQ(ToggleIOBit(1, drive::kRegDigitalInputs, 5), ToggleResult::Done);
    ASSERT_EQ(ReadDriveIO(1, false, s), 0);
    EXPECT_EQ(s.inputs, 0x0020);
    EXPECT_EQ(SetIOBit(1, drive::kRegDigitalOutputs, 0, true), ToggleResult::Done);
    EXPECT_EQ(d.Drive().Register(drive::kRegDigitalOutputs), 0x0009);
}

// Each failed read uses up its kMaxAttempts retries and sends no write. The log therefore holds
// only the two reads' attempts at 0x1101.
TEST(DriveIOOnDrive, AFailedReadWritesNothing) {
    LinkOnDrive d;
    d.FailRegister(drive::kRegDigitalOutputs, kMaxAttempts);
    EXPECT_EQ(ToggleIOBit(1, drive::kRegDigitalOutputs, 3), ToggleResult::ReadFailed);
    d.FailRegister(drive::kRegDigitalOutputs, kMaxAttempts);
    EXPECT_EQ(SetIOBit(1, drive::kRegDigitalOutputs, 3, true), ToggleResult::ReadFailed);
    EXPECT_EQ(d.Requests(), std::vector<Request>(2 * kMaxAttempts, {3, 0x1101, 1}));
}

}  // namespace
