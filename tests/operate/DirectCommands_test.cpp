// Typed numbers and speeds, the motion command against the virtual axis, and the
// register lists that stop at a failure, a dead link or a cancel.
#include <gtest/gtest.h>

#include "operate/DirectCommands.h"
#include "operate/DriveIO.h"
#include "tests/model/DriveFixture.h"

namespace {

// LeadingInteger takes the number at the start after blanks and an optional sign and ignores what
// follows, so "  -12abc" gives -12, but a sign set apart from its digits gives nothing.
// IntegerFieldValue fits text to one or two registers. With one register, negatives wrap to 16
// bits (-1 becomes 0xFFFF), while 65536 and -32769 are out of range. With two registers the 32-bit
// two's-complement pattern is used, and 4294967296 is too wide.
TEST(TypedNumbers, LeadingNumberAndRegisterWidth) {
    EXPECT_EQ(LeadingInteger("  -12abc"), -12);
    EXPECT_EQ(LeadingInteger("+7"), 7);
    EXPECT_FALSE(LeadingInteger("abc"));
    EXPECT_FALSE(LeadingInteger(""));
    EXPECT_FALSE(LeadingInteger("- 5"));
    EXPECT_EQ(IntegerFieldValue("-1", 1), 0xFFFFu);
    EXPECT_EQ(IntegerFieldValue("65535", 1), 0xFFFFu);
    EXPECT_FALSE(IntegerFieldValue("65536", 1));
    EXPECT_FALSE(IntegerFieldValue("-32769", 1));
    EXPECT_EQ(IntegerFieldValue("-100000", 2), uint32_t(-100000));
    EXPECT_FALSE(IntegerFieldValue("4294967296", 2));
    EXPECT_FALSE(IntegerFieldValue("x1", 2));
}

// Speeds are kept in Hz and shown either as Hz or as rpm = hz × 60 / spr with two decimals: 800 Hz
// at 1600 spr is 30.00. A spr of 0 leaves rpm undefined, so it shows ----.
TEST(Speeds, HzAndRpmBothWays) {
    struct Shown {
        int32_t hz;
        SpeedUnit unit;
        int32_t spr;
        const char* text;
    } shown[] = {{1600, SpeedUnit::Rpm, 1600, "60.00"}, {800, SpeedUnit::Rpm, 1600, "30.00"},
                 {-1600, SpeedUnit::Rpm, 1600, "-60.00"}, {0, SpeedUnit::Rpm, 1, "0.00"},
                 {5000, SpeedUnit::Hz, 1600, "5000"}, {1600, SpeedUnit::Rpm, 0, "----"}};
    for (const auto& s : shown) EXPECT_EQ(SpeedText(s.hz, s.unit, s.spr), s.text) << s.hz;
    struct Typed {
        const char* text;
        SpeedUnit unit;
        int32_t spr;
        std::optional<int32_t> hz;
    } typed[] = {{"60", SpeedUnit::Rpm, 1600, 1600},  {"0.01", SpeedUnit::Rpm, 1600, 0},
                 {"-45.5", SpeedUnit::Rpm, 1600, -1213}, {"60", SpeedUnit::Rpm, 0, std::nullopt},
                 {"1600", SpeedUnit::Hz, 1600, 1600},  {"60.00", SpeedUnit::Hz, 1600, 60},
                 {"rpm", SpeedUnit::Rpm, 1600, std::nullopt}, {"1e12", SpeedUnit::Rpm, 1600, std::nullopt}};
    // Typed rpm converts back as rpm × spr / 60, truncated toward zero. For example, -45.5 × 1600
    // / 60 = -1213.3 gives -1213, and 0.01 rpm gives 0. In Hz mode "60.00" becomes 60. Non-numeric
    // text, 1e12 (too big for int32 once converted) and a spr of 0 give no value.
    for (const auto& t : typed) EXPECT_EQ(SpeedValue(t.text, t.unit, t.spr), t.hz) << t.text;
}

// A row is found by its item text or its code. Codes may be decimal (leading zeros stay decimal),
// 0x hex, or hex with a trailing H, so 0x24 finds code 36 and 14H finds code 20. A code with no
// row, such as 9, gives -1.
TEST(MotionTypes, FoundByCodeOrItem) {
    EXPECT_EQ(FindMotionRow(kMovementTypes, kMovementTypeCount, "10"), 9);
    EXPECT_EQ(FindMotionRow(kMovementTypes, kMovementTypeCount, "steps forward"), 2);
    EXPECT_EQ(FindMotionRow(kMovementTypes, kMovementTypeCount, "9"), -1);
    EXPECT_EQ(FindMotionRow(kMovementTypes, kMovementTypeCount, "0x24"), 24);  // 36
    EXPECT_EQ(FindMotionRow(kStopTypes, kStopTypeCount, "With Ramp"), 1);
    EXPECT_EQ(FindMotionRow(kStopTypes, kStopTypeCount, "3"), -1);
    EXPECT_EQ(FindMotionRow(kMovementTypes, kMovementTypeCount, "010"), 9);  // decimal, never octal
    EXPECT_EQ(FindMotionRow(kMovementTypes, kMovementTypeCount, "14H"), 11);  // 20
    // ParseWholeNumber needs the whole text to be a signed decimal or an unsigned 0x hex number.
    // Trailing text, a fraction or a sign before hex gives nothing.
    EXPECT_EQ(ParseWholeNumber("-100"), -100);
    EXPECT_EQ(ParseWholeNumber("0x10"), 16);
    EXPECT_FALSE(ParseWholeNumber("12abc"));
    EXPECT_FALSE(ParseWholeNumber("1.5"));
    EXPECT_FALSE(ParseWholeNumber("-0x10"));
}

// The axis of the virtual drive follows the commands with its ramps and limits.
class AxisTest : public ::testing::Test {
protected:
    // Acceleration 500 takes the axis from 0 to 2000 Hz in 0.5 s, that is 4000 Hz per second,
    // which the timings in the tests below depend on.
    void SetUp() override {
        d.Drive().UseManualClock();
        d.Drive().SetRegister32(drive::kRegProfileVelocity, 2000);
        d.Drive().SetRegister(drive::kRegProfileAcceleration, 500);  // 0 to 2000 Hz in 0.5 s
        d.Drive().SetRegister(drive::kRegProfileDeceleration, 250);
    }
    // Both helpers read through the tool's own ReadObject, so the value comes over the link.
    // Link().lastValue holds what that read returned.
    uint16_t DriveRegister() {
        EXPECT_EQ(ReadObject(1, drive::kRegDriveRegister, 1), 0);
        return uint16_t(Link().lastValue);
    }
    int32_t Position() {
        EXPECT_EQ(ReadObject(1, drive::kRegPositionActual, 2), 0);
        return int32_t(Link().lastValue);
    }
    LinkOnDrive d;
};

TEST_F(AxisTest, FreeMoveRampsUpRunsAndStopsWithRamp) {
    ASSERT_EQ(MoveMotor(1, drive::kMoveFreeBackward, 0), 0);
    // 250 ms into the 500 ms ramp, the speed is half way, at -1000 Hz; by 1000 ms it has held
    // -2000 Hz for half a second.
    d.Drive().AdvanceClock(250);
    EXPECT_NEAR(d.Drive().Axis().velocity, -1000, 20);
    d.Drive().AdvanceClock(750);
    EXPECT_NEAR(d.Drive().Axis().velocity, -2000, 1);
    EXPECT_NEAR(Position(), -(500 + 1000), 30);  // the ramp's half second, then half a second at full speed
    // The mask 0x000B keeps just the three flags compared, and all three are set while running
    // backward.
    EXPECT_EQ(DriveRegister() & 0x000B, drive::kDrvMotorRunning | drive::kDrvMotorBackward | drive::kDrvMotorBusy);
    // A stop with ramp keeps the axis moving for a while: still moving at 100 ms, stopped by 300
    // ms, with the running flag cleared afterwards.
    ASSERT_EQ(StopMotion(1, drive::kStopWithRamp, 0), 0);
    d.Drive().AdvanceClock(100);
    EXPECT_TRUE(d.Drive().Axis().moving);
    d.Drive().AdvanceClock(200);
    EXPECT_FALSE(d.Drive().Axis().moving);
    EXPECT_EQ(DriveRegister() & drive::kDrvMotorRunning, 0);
}

// Step and target moves end exactly on their position. A target is absolute, so from 1000 the axis
// goes to -300. Writing the actual-position register presets it without any motion.
TEST_F(AxisTest, StepsAndTargetEndExactlyThereAndPositionCanBePreset) {
    ASSERT_EQ(MoveMotor(1, drive::kMoveStepsForward, 1000), 0);
    d.Drive().AdvanceClock(3000);
    EXPECT_EQ(Position(), 1000);
    ASSERT_EQ(MoveMotor(1, drive::kMoveTarget, -300), 0);
    d.Drive().AdvanceClock(3000);
    EXPECT_EQ(Position(), -300);
    const uint32_t preset = 123456;
    ASSERT_EQ(WriteObject(1, drive::kRegPositionActual, 2, &preset), 0);
    EXPECT_EQ(Position(), 123456);
}

// The alarm stops the moving axis at once. A later move command is still accepted over the link
// but leaves the axis standing, and the drive register shows the protection flag and 0x80
// together.
TEST_F(AxisTest, AnAlarmStopsTheAxisAndRefusesMovementsUntilReset) {
    ASSERT_EQ(MoveMotor(1, drive::kMoveFreeForward, 0), 0);
    d.Drive().AdvanceClock(500);
    ASSERT_TRUE(d.Drive().RaiseAlarm("thermal"));
    EXPECT_FALSE(d.Drive().Axis().moving);
    ASSERT_EQ(MoveMotor(1, drive::kMoveFreeForward, 0), 0);
    d.Drive().AdvanceClock(500);
    EXPECT_FALSE(d.Drive().Axis().moving);
    EXPECT_EQ(DriveRegister() & (drive::kDrvProtection | 0x80), drive::kDrvProtection | 0x80);
}

// Code 32 arms the move instead of starting it, so the axis waits with the armed flag set. With
// input simulation on, toggling input 0 fires the 500-step move.
TEST_F(AxisTest, TriggerMovementWaitsForInputZero) {
    ASSERT_EQ(MoveMotor(1, 32, 500), 0);  // Trigger Steps Forward
    d.Drive().AdvanceClock(1000);
    EXPECT_FALSE(d.Drive().Axis().moving);
    EXPECT_TRUE(DriveRegister() & drive::kDrvStartTriggerArmed);
    ASSERT_EQ(SetInputSimulation(1, true), 0);
    ASSERT_EQ(ToggleIOBit(1, drive::kRegDigitalInputs, 0), ToggleResult::Done);
    d.Drive().AdvanceClock(3000);
    EXPECT_EQ(Position(), 500);
}

// The drive answers these motion codes and this trigger value with an error, so each write returns
// nonzero.
TEST(MotionRegisters, UnknownCodesAndTriggersAreRefusedByTheDrive) {
    LinkOnDrive d;
    for (const uint32_t code : {9u, 12u, 27u, 37u}) EXPECT_NE(WriteObject(1, drive::kRegMotionCode, 1, &code), 0) << code;
    const uint32_t trigger = 2;
    EXPECT_NE(WriteObject(1, drive::kRegMotionTrigger, 1, &trigger), 0);
}

// The non-full general parameter list has 18 reads. The simulator's defaults give 300 at 0x1010
// and -100000 at 0x101D.
TEST(RegisterLists, StopAtAFailureADeadLinkOrACancel) {
    LinkOnDrive d;
    const auto list = GeneralParameterReads(false);
    ASSERT_EQ(list.size(), 18u);
    auto r = ReadRegisterList(1, list);
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(r.ValueOf(0x1010), 300u);
    EXPECT_EQ(r.ValueOf(0x101D), uint32_t(-100000));

    // With 0x1019 failing every attempt, the list stops there after five good reads. It is flagged
    // failed, yet ends as Completed, unlike the silent drive below.
    d.FailRegister(0x1019, kMaxAttempts);
    r = ReadRegisterList(1, list);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.end, OperationEnd::Completed);
    EXPECT_EQ(r.done.size(), 5u);

    // A drive that went silent: the list ends as a lost connection.
    d.Drive().AddFault(sim::FaultAtRate(sim::FaultKind::NoReply, 100, 2 * kMaxAttempts));
    // This read confirms that the drive is silent before the list starts. The first write then
    // also goes unanswered, so nothing is done and the list ends as a lost connection.
    EXPECT_NE(ReadObject(1, 0x1010, 1), 0);
    const std::vector<RegisterValue> writes = {{0x1010, 1, 5}, {0x1011, 1, 6}, {0x1012, 1, 7}};
    auto w = WriteRegisterList(1, writes);
    EXPECT_TRUE(w.failed);
    EXPECT_EQ(w.end, OperationEnd::ConnectionLost);
    EXPECT_TRUE(w.done.empty());

    OperationProgress cancelAt2;
    // The callback gets the count done so far and cancels by returning false. Returning done < 2
    // lets exactly two writes finish before the list ends as Cancelled.
    cancelAt2.report = [](int done, int, const std::string&) { return done < 2; };
    w = WriteRegisterList(1, writes, cancelAt2);
    EXPECT_EQ(w.end, OperationEnd::Cancelled);
    EXPECT_EQ(w.done.size(), 2u);
}

}  // namespace
