// The LED rule, the status poll with its Drive_Register flag, and the alarm reset
// sequence against the virtual drive.
#include <gtest/gtest.h>

#include "operate/DriveHealth.h"
#include "tests/model/DriveFixture.h"

namespace {

// SetLed keeps the lit state in its first argument and reports only transitions. Any nonzero state
// lights it, including the top bit alone. Zero darkens it once, and a repeated zero is no change.
TEST(SetLed, PictureChangesOnlyWhenTheStateChanges) {
    int remembered = 0;
    const struct {
        uint32_t state;
        LedChange change;
    } steps[] = {{0, LedChange::None}, {4, LedChange::Lit}, {1, LedChange::None},
                 {0, LedChange::Dark}, {0, LedChange::None}, {0x80000000u, LedChange::Lit}};
    for (const auto& s : steps) EXPECT_EQ(SetLed(remembered, s.state), s.change) << s.state;
    EXPECT_EQ(remembered, 1);
}

// Each shown bit may appear only once. Bit 0 is green when lit and grey when dark; every other bit
// is red when lit and green when dark. Name lists come out lowest bit first: bits 0 and 6 give
// MTR, then MTLSNF.
TEST(StatusIndicators, EveryShownBitOnceWithItsColours) {
    uint32_t seen = 0;
    for (const auto& i : kStatusIndicators) {
        EXPECT_FALSE(seen >> i.bit & 1u) << i.name;
        seen |= 1u << i.bit;
        EXPECT_EQ(i.lit, i.bit == 0 ? LedColour::Green : LedColour::Red) << i.name;
        EXPECT_EQ(i.dark, i.bit == 0 ? LedColour::Grey : LedColour::Green) << i.name;
    }
    EXPECT_EQ(seen, 0xFFFE8BBDu);  // bits 1, 6, 10, 12-14 and 16 are not shown
    EXPECT_EQ(SetStatusBitNames((1u << 2) | (1u << 31)),
              (std::vector<std::string>{"PT  Drive Thermal Protection", "CCS  Check Current Setting"}));
    EXPECT_EQ(SetDriveRegisterBitNames(0x0041),
              (std::vector<std::string>{"MTR  Motor_Running", "MTLSNF  Motor_Limit_Switch_Not_Found"}));
}

// After a Drive_Register read fails, the availability flag drops to 0 and the value is zeroed.
// Later polls then read only the two status registers at 0x4000. A failed status read makes the
// poll return 1.
TEST(DriveStatusPoll, AFailedDriveRegisterReadGivesZeroAndIsNotRetried) {
    LinkOnDrive d;
    DriveRegisterAvailable = 1;
    ASSERT_TRUE(d.Drive().RaiseAlarm("thermal"));
    ASSERT_EQ(PollDriveStatus(1), 0);
    EXPECT_EQ(DriveStatus & (1u << 2), 1u << 2);
    EXPECT_TRUE(DriveRegisterValue & drive::kDrvProtection);
    d.FailRegister(drive::kRegDriveRegister, kMaxAttempts);
    ASSERT_EQ(PollDriveStatus(1), 0);
    EXPECT_EQ(DriveRegisterAvailable, 0);
    EXPECT_EQ(DriveRegisterValue, 0u);
    d.ClearLog();
    ASSERT_EQ(PollDriveStatus(1), 0);
    EXPECT_EQ(d.Requests(), (std::vector<Request>{{3, 0x4000, 2}}));
    d.FailRegister(drive::kRegStatus, kMaxAttempts);
    EXPECT_EQ(PollDriveStatus(1), 1);
}

// Value written by a logged write request (one register).
uint16_t Written(const sim::LoggedRequest& r) { return uint16_t(r.frame[7] << 8 | r.frame[8]); }

// The reset reads the master register, writes it with the reset bit added (0x0011 becomes 0x0015),
// reads again, and writes the original 0x0011 back. That makes four requests in all, and the
// drive's alarms clear.
TEST(ResetAlarms, PulsesTheResetBitAndTheDriveClearsItsAlarms) {
    LinkOnDrive d;
    d.Drive().SetRegister(drive::kRegMasterRegister, 0x0011);
    ASSERT_TRUE(d.Drive().RaiseAlarm("voltage"));
    ASSERT_EQ(ResetAlarms(1), 0);
    EXPECT_EQ(d.Drive().ActiveAlarms(), 0u);
    const auto log = d.Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(d.Requests(), (std::vector<Request>{{3, 0x1203, 1}, {16, 0x1203, 1}, {3, 0x1203, 1}, {16, 0x1203, 1}}));
    EXPECT_EQ(Written(log[1]), 0x0015);
    EXPECT_EQ(Written(log[3]), 0x0011);
}

// If the master register cannot be read, the reset gives up after that read's retries and sends no
// write, so the alarm stays active.
TEST(ResetAlarms, AFailedReadSendsNoWrite) {
    LinkOnDrive d;
    ASSERT_TRUE(d.Drive().RaiseAlarm("voltage"));
    d.FailRegister(drive::kRegMasterRegister, kMaxAttempts);
    EXPECT_EQ(ResetAlarms(1), 1);
    EXPECT_EQ(d.Requests(), std::vector<Request>(kMaxAttempts, {3, 0x1203, 1}));
    EXPECT_NE(d.Drive().ActiveAlarms(), 0u);
}

}  // namespace
