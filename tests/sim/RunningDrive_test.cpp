// The virtual drive's running-drive options: alarms now or later, DIP switches.
#include <gtest/gtest.h>

#include "drive/OperateRegisters.h"
#include "sim/SimOptions.h"
#include "sim/VirtualDrive.h"
#include "tests/support/Frames.h"

namespace {

using frames::Read3;
using frames::Write16;

TEST(RunningDriveOptions, AlarmsAndDipSwitchesAreCheckedAndApplied) {
    // --alarm with a bare name is active at start, while name@seconds becomes active that many
    // seconds later; --dip sets the DIP switch register. One drive's settings come out of these
    // options.
    sim::SimCommandLine cmd;
    std::string error;
    ASSERT_TRUE(sim::ParseSimCommandLine({"--alarm", "thermal", "--alarm", "feedback@5", "--dip", "0x801"}, cmd, error))
        << error;
    ASSERT_EQ(cmd.drives.size(), 1u);
    sim::VirtualDrive drive(cmd.drives[0]);
    drive.UseManualClock();
    // At start only the immediate thermal alarm is active; the feedback alarm is still pending.
    EXPECT_EQ(drive.ActiveAlarms(), 1u << 2);
    EXPECT_EQ(drive.Register(drive::kRegDipSwitches), 0x801);
    // Reads the drive register with function 3 and assembles the reply's two data bytes
    // big-endian. It returns 0xFFFF when the drive gives no reply.
    auto driveRegister = [&drive] {
        const auto reply = drive.HandleRequest(Read3(1, drive::kRegDriveRegister, 1));
        return reply ? uint16_t((*reply)[3] << 8 | (*reply)[4]) : uint16_t(0xFFFF);
    };
    EXPECT_EQ(driveRegister(), drive::kDrvProtection);
    // At 4.9 s the delayed feedback alarm must not have appeared yet. The next 100 ms brings it
    // exactly at 5 s.
    drive.AdvanceClock(4900);
    EXPECT_FALSE(driveRegister() & drive::kDrvFeedbackError);
    drive.AdvanceClock(100);  // five seconds after start
    EXPECT_EQ(driveRegister(), drive::kDrvProtection | drive::kDrvFeedbackError);
    // The rising edge of the reset bit clears every alarm.
    ASSERT_TRUE(drive.HandleRequest(Write16(1, drive::kRegMasterRegister, {drive::kMasterAlarmReset})));
    EXPECT_EQ(drive.ActiveAlarms(), 0u);
    EXPECT_EQ(driveRegister(), 0);

    // Each of these must fail with an error text: an unknown alarm name, an empty delay, a
    // negative delay, a DIP value beyond the accepted range, and an unknown alarm inside a --drive
    // spec. The second argument is printed to identify the case.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--alarm", "boom"}, {"--alarm", "thermal@"}, {"--alarm", "thermal@-1"},
          {"--dip", "0x1000"}, {"--drive", "alarm=nope"}}) {
        EXPECT_FALSE(sim::ParseSimCommandLine(bad, cmd, error)) << bad[1];
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
