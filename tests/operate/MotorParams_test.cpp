// Motor R/L: the range check before anything is sent, the definition helper's
// arithmetic, and the writes on plain drives and on drives that need the unlock value.
#include <gtest/gtest.h>

#include "operate/MotorParams.h"
#include "tests/model/DriveFixture.h"

namespace {

// The refusal texts are compared whole, so any change to a range limit must change these strings
// and the tool's output with them.
const std::string kRMessage = "MOTOR_R Parameter must be >= 50 and <= 250000";
const std::string kLMessage = "MOTOR_L Parameter must be >= 100 and <= 100000";

// R is checked before L, so a pair that is bad in both, such as "0" and "0", reports only the R
// message. Letters, trailing garbage, empty text, decimals and values too large for 32 bits are
// all treated as out of range, while spaces around a number are accepted.
TEST(MotorParameters, RangeCheckNamesTheFirstBadValue) {
    const struct {
        const char* r;
        const char* l;
        std::string message;  // empty: accepted
    } cases[] = {
        {"50", "100", ""},         {"250000", "100000", ""},  {"49", "100", kRMessage},
        {"250001", "100", kRMessage}, {"50", "99", kLMessage}, {"50", "100001", kLMessage},
        {"0", "0", kRMessage},     {"abc", "100", kRMessage}, {"120x", "100", kRMessage},
        {"1200", "", kLMessage},   {"1200", "3.5", kLMessage}, {" 1200 ", " 3500", ""},
        {"99999999999", "100", kRMessage},
    };
    for (const auto& c : cases) {
        // Both outputs start at -1, so an accepted case shows that the check really stored the
        // parsed value.
        int32_t r = -1, l = -1;
        const auto message = CheckMotorParameters(c.r, c.l, r, l);
        EXPECT_EQ(message.value_or(""), c.message) << c.r << " / " << c.l;
        if (c.message.empty()) {
            // Only R is compared here, against the same decimal parser applied to its text.
            EXPECT_EQ(r, *ParseDecimalText(c.r));
        }
    }
}

// Traced from the cases: "1,2" ohm and 2.5 mH give 1200 mOhm and 2500 uH. Eight leads in series
// double R to 2400 and quadruple L to 10000. Eight leads in parallel halve R to 600 and leave L at
// 2500. Unparseable, tiny or huge inputs yield 0.
TEST(MotorParameters, HelperComputesFromTheDataSheet) {
    const struct {
        const char* ohm;
        const char* mh;
        bool eight, series;
        int32_t r, l;
    } cases[] = {
        {"1,2", "2.5", false, false, 1200, 2500},  {"1,2", "2.5", true, true, 2400, 10000},
        {"1,2", "2.5", true, false, 600, 2500},    {"0.0005", "2.5", false, false, 0, 2500},
        {"abc", "2.5", false, false, 0, 2500},     {"1e30", "1", false, false, 0, 1000},
        {"3.3", "", false, false, 3300, 0},
    };
    for (const auto& c : cases) {
        // The aggregate's field order is ohm text, mH text, eight-lead flag, series flag.
        const MotorRL m = ComputeMotorParameters({c.ohm, c.mh, c.eight, c.series});
        EXPECT_EQ(m.r, c.r) << c.ohm << " " << c.eight << c.series;
        EXPECT_EQ(m.l, c.l) << c.mh << " " << c.eight << c.series;
    }
}

// The need for the unlock value is taken from a trailing token of the firmware text; the same text
// without that token needs no unlock.
TEST(MotorParameters, UnlockMarkInTheFirmwareText) {
    EXPECT_TRUE(NeedsMotorUnlock("DLKFW 000 V03.10.02 ZRB9"));
    EXPECT_FALSE(NeedsMotorUnlock("DLKFW 000 V03.10.02"));
}

// R and L are read independently: a failed R read leaves r empty but L is still read, and each
// failed read adds its own message to failures.
TEST(MotorParametersOnDrive, ReadTriesBothAndReportsEachFailure) {
    LinkOnDrive d;
    d.Drive().SetRegister32(drive::kRegMotorR, 1500);
    d.Drive().SetRegister32(drive::kRegMotorL, 4200);
    MotorReading m = ReadMotorParameters(1);
    EXPECT_EQ(m.r, 1500);
    EXPECT_EQ(m.l, 4200);
    EXPECT_TRUE(m.failures.empty());
    // Failing kMaxAttempts times uses up every retry, so the read gives up instead of recovering
    // on a later attempt.
    d.FailRegister(drive::kRegMotorR, kMaxAttempts);
    m = ReadMotorParameters(1);
    EXPECT_FALSE(m.r);
    EXPECT_EQ(m.l, 4200);
    EXPECT_EQ(m.failures, std::vector<std::string>{motormsg::kCannotReadR});
}

TEST(MotorParametersOnDrive, PlainDriveGetsTwoWritesWithThePauseBetween) {
    LinkOnDrive d;
    std::vector<int> waits;
    // A return with no value means success. The wait callback records the single 500 ms pause
    // between the R and L writes, and each value goes out as one function-16 write of two
    // registers.
    ASSERT_FALSE(WriteMotorParameters(1, 2200, 5100, false, [&](int ms) { waits.push_back(ms); }));
    EXPECT_EQ(waits, std::vector<int>{500});
    EXPECT_EQ(d.Requests(), (std::vector<Request>{{16, 0x2000, 2}, {16, 0x2002, 2}}));
    EXPECT_EQ(d.Drive().Register32(drive::kRegMotorR), 2200u);
    EXPECT_EQ(d.Drive().Register32(drive::kRegMotorL), 5100u);
}

// On the "motor-unlock" preset each value needs a preceding write of the unlock value to the same
// register. That is why the successful run below shows two writes per register.
TEST(MotorParametersOnDrive, UnlockDriveNeedsTheUnlockBeforeEachValue) {
    LinkOnDrive d(SimFixtureOptions().Preset("motor-unlock"));
    auto noWait = [](int) {};
    const uint32_t r0 = d.Drive().Register32(drive::kRegMotorR);
    // Without the unlock value the drive refuses, and L is not tried.
    EXPECT_EQ(WriteMotorParameters(1, 2200, 5100, false, noWait).value_or(""), motormsg::kCannotWriteR);
    // The refused attempt leaves R at its previous value.
    EXPECT_EQ(d.Drive().Register32(drive::kRegMotorR), r0);
    // The log is cleared so the request list below holds only the unlocked attempt.
    d.ClearLog();
    ASSERT_FALSE(WriteMotorParameters(1, 2200, 5100, true, noWait));
    EXPECT_EQ(d.Requests(), (std::vector<Request>{{16, 0x2000, 2}, {16, 0x2000, 2}, {16, 0x2002, 2}, {16, 0x2002, 2}}));
    EXPECT_EQ(d.Drive().Register32(drive::kRegMotorR), 2200u);
    EXPECT_EQ(d.Drive().Register32(drive::kRegMotorL), 5100u);
    // A failure at L leaves the new R written.
    d.FailRegister(drive::kRegMotorL, kMaxAttempts);
    // R is not rolled back when L fails: R already holds 3300 while L keeps 5100.
    EXPECT_EQ(WriteMotorParameters(1, 3300, 6100, true, noWait).value_or(""), motormsg::kCannotWriteL);
    EXPECT_EQ(d.Drive().Register32(drive::kRegMotorR), 3300u);
    EXPECT_EQ(d.Drive().Register32(drive::kRegMotorL), 5100u);
}

}  // namespace
