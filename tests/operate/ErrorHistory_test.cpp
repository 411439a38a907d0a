// Error names, the history lines in both time forms, and the history against the
// virtual drive: alarms fill it, the clear-guard empties it, an older drive's short
// working parameters block still gives the time.
#include <gtest/gtest.h>

#include "drive/Registers.h"
#include "operate/ErrorHistory.h"
#include "tests/model/DriveFixture.h"

namespace {

// Known codes give their names padded with blanks to 30 characters, and longer names are kept
// whole. A code with no name prints as two hex digits with an H suffix, padded the same way.
TEST(ErrorNames, CodesGiveNamesFilledTo30AndUnknownCodesTheirNumber) {
    struct Case {
        unsigned code;
        const char* text;
    } cases[] = {
        {0x00, "NO ERROR                      "},
        {0x17, "CURRENT PROTECTION            "},
        {0x33, "OPEN PHASE                    "},
        {0x59, "EEPROM R/W ERROR              "},
        {0x5F, "MOTOR FEEDBACK ERROR          "},
        {0x22, "ERROR PROGRAMMING/ERASING INT FLASH"},  // longer than 30: not cut
        {0x61, "Undefined Error #61H !        "},
        {0xFF, "Undefined Error #FFH !        "},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorNameText(c.code), c.text) << c.code;
    EXPECT_EQ(std::string(ErrorNameTable[kErrorNameCount - 1]).size() <= 30, true);
    EXPECT_LE(std::string(ErrorNameTable[0x5E]).size(), 30u);
}

// Lines are newest first: the 30-character name, a blank, then "at" and a time. Absolute mode
// prints the entry's time; relative mode prints now minus that time with a minus sign, so 7265 −
// 3600 = 3665 s gives -1h.1m.5s. Entries with code 0 are left out.
TEST(ErrorHistoryLines, AbsoluteAndRelativeTimesNewestFirstEmptyEntriesLeftOut) {
    ErrorHistory h;
    h.now = 7265;
    h.buffer[5] = {0x17, 3600};
    h.buffer[7] = {0x61, 7265};
    EXPECT_EQ(ErrorHistoryLines(h, false),
              (std::vector<std::string>{"Undefined Error #61H !         at 2h.1m.5s",
                                        "CURRENT PROTECTION             at 1h.0m.0s"}));
    EXPECT_EQ(ErrorHistoryLines(h, true),
              (std::vector<std::string>{"Undefined Error #61H !         at -0h.0m.0s",
                                        "CURRENT PROTECTION             at -1h.1m.5s"}));
    EXPECT_TRUE(ErrorHistoryLines(ErrorHistory{}, false).empty());
    EXPECT_EQ(WorkingTimeText(3725), "1h.2m.5s");
    EXPECT_EQ(WorkingTimeText(0), "0h.0m.0s");
}

// Entry 1 begins at byte 11, with its code byte first and then its time, low byte first.
TEST(ErrorHistoryLines, BufferBytesAreTakenAsReceived) {
    uint8_t bytes[64] = {};
    bytes[8 + 3] = 0x15;  // entry 1: code
    bytes[8 + 4] = 0x10;  // time 0x0E10 = 3600, little-endian
    bytes[8 + 5] = 0x0E;
    const ErrorBuffer b = ParseErrorBuffer(bytes);
    EXPECT_EQ(b[1].code, 0x15);
    EXPECT_EQ(b[1].time, 3600u);
    EXPECT_EQ(b[0].code, 0);
}

// The working time starts at 3600 s, when the first alarm is stamped. The clock then moves 3665 s,
// so the second alarm and the history's now are both 7265. The history reads 32 working-parameter
// registers at 0x4290, then 32 error-buffer registers at 0x4020.
TEST(ErrorHistoryOnDrive, AlarmsFillTheHistoryAndTheGuardClearsIt) {
    LinkOnDrive d;
    d.Drive().UseManualClock();
    d.Drive().SetWorkingTime(3600);
    ASSERT_TRUE(d.Drive().RaiseAlarm("current"));
    d.Drive().AdvanceClock(3665 * 1000);
    ASSERT_TRUE(d.Drive().RaiseAlarm("open-phase"));
    ErrorHistory h;
    ASSERT_EQ(ReadErrorHistory(1, h), 0);
    EXPECT_EQ(h.now, 7265);
    EXPECT_EQ(ErrorHistoryLines(h, true),
              (std::vector<std::string>{"OPEN PHASE                     at -0h.0m.0s",
                                        "CURRENT PROTECTION             at -1h.1m.5s"}));
    EXPECT_EQ(d.Requests(), (std::vector<Request>{{3, 0x4290, 32}, {3, 0x4020, 32}}));

    // A wrong value is refused by the drive: only the guard clears.
    const uint32_t wrong = 0x1234;
    EXPECT_NE(WriteObject(1, drive::kRegErrorBufferClear, 1, &wrong), 0);
    ASSERT_EQ(ReadErrorHistory(1, h), 0);
    EXPECT_EQ(ErrorHistoryLines(h, false).size(), 2u);
    // ClearErrorBuffer writes the guard value the drive accepts, after which the history has no
    // entries left.
    EXPECT_EQ(ClearErrorBuffer(1), 0);
    ASSERT_EQ(ReadErrorHistory(1, h), 0);
    EXPECT_TRUE(ErrorHistoryLines(h, false).empty());
}

// The short block answers 10 registers. The first request asks for 32 and the last for 10, and the
// working time still comes out of those ten.
TEST(ErrorHistoryOnDrive, OlderDriveGivesTheWorkingTimeInTenRegisters) {
    LinkOnDrive d(SimFixtureOptions().ShortWorkingBlock());
    d.Drive().UseManualClock();
    d.Drive().SetWorkingTime(3725);
    WorkingParameters w;
    ASSERT_EQ(ReadWorkingParameters(1, w), 0);
    EXPECT_EQ(w.registers, 10);
    EXPECT_EQ(w.WorkingTime(), 3725);
    const auto requests = d.Requests();
    EXPECT_EQ(requests.front(), Request(3, 0x4290, 32));
    EXPECT_EQ(requests.back(), Request(3, 0x4290, 10));
}

// A failure on either the working-parameters read or the error-buffer read fails the whole
// history. ClearFaults removes the first fault before the second one is set.
TEST(ErrorHistoryOnDrive, FailedReadsFailTheHistory) {
    LinkOnDrive d;
    ErrorHistory h;
    d.FailRegister(0x4290);
    EXPECT_EQ(ReadErrorHistory(1, h), 1);
    d.Drive().ClearFaults();
    d.FailRegister(0x4020, kMaxAttempts);
    EXPECT_EQ(ReadErrorHistory(1, h), 1);
}

}  // namespace
