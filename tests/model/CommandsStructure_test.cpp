/*
 * Checks the command-structure record against a simulated indexing drive: how an entry's fields
 * lie in its bytes, the registers and bytes a write sends, how a read fills the record and stops
 * at a failed register, how compare notices a changed register, how progress callbacks count and
 * cancel exchanges, and how backup and restore copy the record. Every test works on the shared
 * global CommandsStructure, so tests that set it reset it to {} before or after.
 */
#include <gtest/gtest.h>

#include "tests/model/DriveFixture.h"

namespace {

// The 25 requests a write makes, each as function, start register and register count: NumCmds at
// 0x5000 and PtrCmd at 0x5001 as single registers, seven two-register values from 0x0000 with
// 0x0006 skipped, then each of the 16 entries as 8 registers at a 16-register stride, so entry i
// starts at 0x5010 + 16 * i.
std::vector<Request> WriteOrder() {
    std::vector<Request> r = {{16, 0x5000, 1}, {16, 0x5001, 1}, {16, 0x0000, 2}, {16, 0x0002, 2}, {16, 0x0004, 2},
                              {16, 0x0008, 2}, {16, 0x000A, 2}, {16, 0x000C, 2}, {16, 0x000E, 2}};
    for (int i = 0; i < 16; ++i) r.emplace_back(16, 0x5010 + 16 * i, 8);
    return r;
}

TEST(CommandsStructure, EntryFieldsAreLittleEndianInsideTheRegisters) {
    CommandEntry e;
    e.SetCmd(0x0104);
    e.SetPar0(500);
    // Cmd 0x0104 lies as bytes 04 01 at offset 0, and Par0 500, that is 0x01F4, as F4 01 at offset
    // 4; the other bytes stay 0.
    const std::array<uint8_t, 16> wire = {0x04, 0x01, 0, 0, 0xF4, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(e.bytes, wire);
    // The bitwise complement of -4 is 3, the value the check below expects.
    e.SetVel(-4);
    EXPECT_EQ(~e.Vel(), 3);  // electric gear source 3, "ENC0 Bidi"
}

TEST(CommandsStructure, WriteSendsEveryItemInOrderAndTheDriveHoldsTheBytes) {
    LinkOnDrive d(SimFixtureOptions().Preset("indexing"));
    CommandsStructure.NumCmds = 0;  // all 16 entries go out anyway
    CommandsStructure.PtrCmd = 9;
    CommandsStructure.WorkMode = 3;
    CommandsStructure.AnMinSpeed = -20;
    CommandsStructure.EgMaxSpeed = 0x12345;
    CommandsStructure.Commands[0].SetCmd(0x0104);
    CommandsStructure.Commands[0].SetPar0(500);
    // A high half the write must overwrite with 0, checked below at 0x0000.
    d.Drive().SetRegister(0x0000, 0x7777);
    // Only the write's own requests are compared with WriteOrder.
    d.ClearLog();
    ASSERT_EQ(WriteCommandsStructure(1), 0);
    EXPECT_EQ(d.Requests(), WriteOrder());
    // The write clears the record's PtrCmd although 9 was set.
    EXPECT_EQ(CommandsStructure.PtrCmd, 0);
    const auto log = d.Log();
    // Entry 0: function 16 frame data after node, fn, start, count, byte count.
    const std::vector<uint8_t> entryData(log[9].frame.begin() + 7, log[9].frame.begin() + 23);
    EXPECT_EQ(entryData, (std::vector<uint8_t>{0x04, 0x01, 0, 0, 0xF4, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Each register takes two of the entry's bytes in wire order, so bytes 04 01 read back as
    // 0x0401 and F4 01 as 0xF401.
    EXPECT_EQ(d.Drive().Register(0x5010), 0x0401);
    EXPECT_EQ(d.Drive().Register(0x5012), 0xF401);
    EXPECT_EQ(d.Drive().Register(0x0000), 0);  // the high half of WorkMode's register pair
    EXPECT_EQ(d.Drive().Register(0x0001), 3);
    EXPECT_EQ(d.Drive().Register32(0x0002), uint32_t(-20));
    EXPECT_EQ(d.Drive().Register32(0x000E), 0x12345u);

    // With the drive just written, compare returns 0; any differing register makes it return 1.
    EXPECT_EQ(CompareCommandsStructure(1), 0);
    d.Drive().SetRegister(0x5001, 1);  // the drive's pointer moved
    EXPECT_EQ(CompareCommandsStructure(1), 1);
    d.Drive().SetRegister(0x5001, 0);
    d.Drive().SetRegister(0x50F7, 1);  // last register of entry 15, beyond NumCmds
    // NumCmds is 0, yet the changed entry register is still reported, so compare checks entries
    // beyond the counted ones.
    EXPECT_EQ(CompareCommandsStructure(1), 1);
}

TEST(CommandsStructure, ReadTakesTheLowHalfOfWorkModeAndStopsAtAFailure) {
    LinkOnDrive d(SimFixtureOptions().Preset("indexing"));
    d.Drive().SetRegister(0x5000, 4);
    d.Drive().SetRegister(0x5001, 2);
    // WorkMode's pair holds 5 in the high half and 2 in the low; the read keeps only the 2.
    d.Drive().SetRegister32(0x0000, 0x00050002);
    d.Drive().SetRegister32(0x0002, 111);
    d.Drive().SetRegister32(0x0004, 222);
    // Entry 1's first register: bytes 0A 01 give Cmd 0x010A.
    d.Drive().SetRegister(0x5020, 0x0A01);
    ASSERT_EQ(ReadCommandsStructure(1), 0);
    EXPECT_EQ(CommandsStructure.NumCmds, 4);
    EXPECT_EQ(CommandsStructure.PtrCmd, 2);
    EXPECT_EQ(CommandsStructure.WorkMode, 2);
    EXPECT_EQ(CommandsStructure.AnMaxSpeed, 222);
    EXPECT_EQ(CommandsStructure.Commands[1].Cmd(), 0x010A);

    // AnMaxSpeed is marked so an unreached field can be told from one that was read.
    CommandsStructure = {};
    CommandsStructure.AnMaxSpeed = -1;
    d.FailRegister(0x0004);
    d.ClearLog();
    // Unlike a cancel, a failure leaves the fields read before it in the record.
    EXPECT_EQ(ReadCommandsStructure(1), 1);
    EXPECT_EQ(CommandsStructure.AnMinSpeed, 111);  // read before the failure
    EXPECT_EQ(CommandsStructure.AnMaxSpeed, -1);   // not reached
    // The failing register is the last request; nothing after it is asked for.
    EXPECT_EQ(std::get<1>(d.Requests().back()), 0x0004);

    // A failed write still leaves the pointer cleared and writes nothing after it.
    CommandsStructure.PtrCmd = 5;
    d.ClearLog();
    // The write fails at the same register, 0x0004, as the read did.
    EXPECT_EQ(WriteCommandsStructure(1), 1);
    EXPECT_EQ(CommandsStructure.PtrCmd, 0);
    EXPECT_EQ(std::get<1>(d.Requests().back()), 0x0004);
}

// Every operation reports one step before each exchange; a cancel at step k stops it
// with exactly k exchanges made. A cancelled read leaves the record as it was.
TEST(CommandsStructure, ProgressStepsPrecedeEachExchangeAndCancelStopsAtTheBoundary) {
    LinkOnDrive d(SimFixtureOptions().Preset("indexing"));
    using Op = int (*)(uint8_t, const OperationProgress&);
    const std::pair<const char*, Op> ops[] = {
        {"read", ReadCommandsStructure}, {"write", WriteCommandsStructure}, {"compare", CompareCommandsStructure}};
    for (const auto& [name, op] : ops) {
        SCOPED_TRACE(name);
        // Only the read is checked for leaving the record untouched on cancel; write and compare
        // are checked for request counts alone.
        const bool read = std::string(name) == "read";
        CommandsStructure = {};
        // Makes drive and record match, so compare also returns 0 in the full run below.
        ASSERT_EQ(WriteCommandsStructure(1), 0);  // drive and record alike
        std::vector<std::string> steps;
        // done counts steps from 0, so each call must see done equal to the steps already
        // reported, one call before each exchange.
        OperationProgress all{[&](int done, int total, const std::string& what) {
            EXPECT_EQ(total, kCommandsStructureSteps);
            EXPECT_EQ(done, int(steps.size()));
            steps.push_back(what);
            return true;
        }};
        d.ClearLog();
        ASSERT_EQ(op(1, all), 0);
        ASSERT_EQ(int(steps.size()), kCommandsStructureSteps);
        EXPECT_EQ(int(d.Requests().size()), kCommandsStructureSteps);
        EXPECT_EQ(steps.front(), "NumCmds");
        EXPECT_EQ(steps.back(), "Command 15");

        // Gives the drive a NumCmds of 4, so a cancelled read that kept what it had read would
        // show it in the record.
        if (read) d.Drive().SetRegister(0x5000, 4);
        for (const int k : {0, 5, kCommandsStructureSteps - 1}) {
            CommandsStructure = {};
            if (read) CommandsStructure.AnMaxSpeed = 77;
            d.ClearLog();
            // Returns false once done reaches k, so k = 0 cancels before any exchange and
            // kCommandsStructureSteps - 1 just before the last.
            OperationProgress stopAtK{[k](int done, int, const std::string&) { return done < k; }};
            EXPECT_EQ(op(1, stopAtK), kCommandsStructureCancelled) << k;
            EXPECT_EQ(int(d.Requests().size()), k);
            if (read) {
                EXPECT_EQ(CommandsStructure.NumCmds, 0);  // as before the read, though 0x5000 was read
                EXPECT_EQ(CommandsStructure.AnMaxSpeed, 77);
            }
        }
    }
}

TEST(CommandsStructure, BackupAndRestoreCopyTheWholeRecord) {
    CommandsStructure = {};
    CommandsStructure.AnZeroTol = 3;
    CommandsStructure.Commands[15].SetVel(-1);
    // Copies the record into CommandsStructureBackup, which restore copies back.
    BackupCommandsStructure();
    const auto saved = CommandsStructure;
    CommandsStructure = {};
    RestoreCommandsStructure();
    EXPECT_EQ(CommandsStructure, saved);
    // Clears both globals so later tests start from empty records.
    CommandsStructure = {};
    CommandsStructureBackup = {};
}

}  // namespace
