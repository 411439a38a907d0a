// tqrctl's operating commands against an in-process virtual drive: refusals send
// nothing, and the commands reach the drive as the windows do.
#include <gtest/gtest.h>

#include "drive/OperateRegisters.h"
#include "tests/support/CliFixture.h"
#include "tests/support/Processes.h"
#include "tests/support/SimFixture.h"

namespace {

using OperateCliTest = CliOnDrive;

// Each list is malformed in one way: a missing or unknown movement, a non-integer or too large
// parameter, a bad stop argument, an output number or state out of range, or an unknown option or
// word. Status 2 marks a refusal, and the empty request log proves the arguments are checked
// before the link is used.
TEST_F(OperateCliTest, BadInputIsRefusedWithNothingSent) {
    const std::vector<std::vector<std::string>> refused = {
        {"move"},         {"move", "9"},          {"move", "Sideways"}, {"move", "2", "1.5"},
        {"move", "2", "12abc"}, {"move", "2", "3000000000"}, {"stop", "3"}, {"stop", "1", "x"},
        {"io", "set-output", "8", "on"}, {"io", "set-output", "1", "maybe"}, {"io", "simulate", "1"},
        {"errors", "--absolute"}, {"app", "begin", "now"},
    };
    for (const auto& args : refused) {
        const RunResult r = Ctl(args);
        // Only the first two arguments are printed, which is enough to tell the cases apart.
        EXPECT_EQ(r.status, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    }
    EXPECT_TRUE(sim.Drive().RequestLog().empty());
}

TEST_F(OperateCliTest, MoveStatusAlarmResetAndHistory) {
    // With the manual clock, the working time printed later is exactly the 3600 s set below.
    sim.Drive().UseManualClock();
    // "Steps Forward" becomes motion code 2, the hex parameter 0x100 arrives as 256, and the
    // trigger register is set to 1 to start the move.
    RunResult r = Ctl({"move", "Steps Forward", "0x100"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sim.Drive().Register(drive::kRegMotionCode), 2);
    EXPECT_EQ(sim.Drive().Register32(drive::kRegMotionParameter), 256u);
    EXPECT_EQ(sim.Drive().Register(drive::kRegMotionTrigger), 1);
    // A stop with no argument writes motion code 1 and clears the trigger.
    ASSERT_EQ(Ctl({"stop"}).status, 0);
    EXPECT_EQ(sim.Drive().Register(drive::kRegMotionCode), 1);  // With Ramp
    EXPECT_EQ(sim.Drive().Register(drive::kRegMotionTrigger), 0);

    sim.Drive().SetWorkingTime(3600);
    ASSERT_TRUE(sim.Drive().RaiseAlarm("current"));
    r = Ctl({"status"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The status word and the drive register are printed in hex, each followed by one line for
    // every bit that is set.
    EXPECT_EQ(r.out, "Status word: 00000010H\n  PC  Current Protection\nDrive_Register: 0100H\n  DP  Drive_Protection\n");
    r = Ctl({"errors"});
    // The current working time comes first, then each history entry with the working time at which
    // it was raised.
    EXPECT_EQ(r.out, "Current: 1h.0m.0s\nCURRENT PROTECTION             at 1h.0m.0s\n");
    ASSERT_EQ(Ctl({"alarm-reset"}).status, 0);
    EXPECT_EQ(sim.Drive().ActiveAlarms(), 0u);
    // Clearing empties the history; the working-time line remains.
    ASSERT_EQ(Ctl({"--yes", "errors", "clear"}).status, 0);
    EXPECT_EQ(Ctl({"errors"}).out, "Current: 1h.0m.0s\n");
}

TEST_F(OperateCliTest, SetOutputReadsFirstAndWritesNothingWhenTheReadFails) {
    sim.Drive().SetRegister(drive::kRegDigitalOutputs, 0x0001);
    ASSERT_EQ(Ctl({"io", "set-output", "3", "on"}).status, 0);
    // Output 3 maps to bit 3: 0x0001 | 0x0008 = 0x0009, so the other outputs are kept by a
    // read-modify-write.
    EXPECT_EQ(sim.Drive().Register(drive::kRegDigitalOutputs), 0x0009);
    // An exception fault is added on the outputs register so the read before the write fails.
    sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::Exception, drive::kRegDigitalOutputs, -1, 4));
    sim.Drive().ClearRequestLog();
    const RunResult r = Ctl({"io", "set-output", "3", "off"});
    EXPECT_EQ(r.status, 1);
    // Every logged request is a function-3 read, so no write was attempted after the failed read,
    // and the register stays 0x0009.
    for (const auto& req : sim.Drive().RequestLog()) EXPECT_EQ(req.function, 3);
    EXPECT_EQ(sim.Drive().Register(drive::kRegDigitalOutputs), 0x0009);
}

}  // namespace

namespace {

// An order whose reply is lost goes out once; tqrctl says the outcome is unknown, what
// the drive shows, and exits 1.
TEST_F(OperateCliTest, ALostReplyToAnOrderIsSaidAsOutcomeUnknownAndNotRepeated) {
    // Each case names the register that receives the order and the wording expected on stderr when
    // its reply is lost.
    struct Case {
        std::vector<std::string> args;
        uint16_t reg;
        const char* says;
    };
    const Case cases[] = {
        {{"move", "Steps Forward", "4000"}, drive::kRegMotionTrigger, "No answer to the movement: the drive may have carried it out"},
        {{"app", "begin"}, drive::kRegApplicationExecution, "No answer to Begin Application: the drive may have carried it out"},
    };
    for (const auto& c : cases) {
        sim.Drive().ClearRequestLog();
        // The reply to the order's write is lost, so the tool cannot know whether the drive acted.
        sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::LostReply, c.reg, 1));
        const RunResult r = Ctl(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // After the unknown outcome the tool still reads the drive and reports what it shows.
        EXPECT_NE(r.err.find("The drive reports"), std::string::npos) << r.err;
        // Only function-16 writes starting at the order register are counted; exactly one copy
        // means the order is never retried.
        int copies = 0;
        for (const auto& q : sim.Drive().RequestLog())
            if (q.function == 16 && q.first == c.reg) ++copies;
        EXPECT_EQ(copies, 1) << c.args[0];
    }
}

}  // namespace
