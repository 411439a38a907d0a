// The capping application: settings word fields and what they make visible, typed
// values, Get/Send between the cache and the drive, and the virtual drive's cycle.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>

#include "operate/Capping.h"
#include "tests/model/DriveFixture.h"

namespace {

// The expected values below come from decoding this one word. The last case in the table
// re-encodes that same decoded struct, so decode and encode are also checked as inverses for this
// word.
TEST(CapSettingsWord, FieldsDecodeAndEncode) {
    const CapSettings s = DecodeCapSettings(0x024B);
    EXPECT_EQ(s.startStop, 3);  // no such row: the list shows no selection
    EXPECT_EQ(s.fastSpeed, 1);
    EXPECT_EQ(s.currentLimit, 1);
    EXPECT_TRUE(s.faultResetOnIn3);
    EXPECT_FALSE(s.resetFollowing1);

    // Each case gives the settings to write, the word last read from the drive, and the word
    // expected. The previous word matters because encoding keeps every bit the fields do not
    // cover, and a field of -1 leaves its own bits as that word had them.
    const struct {
        CapSettings settings;
        uint32_t previous;
        uint32_t word;
    } cases[] = {
        {{1, 2, 0, false, false, true}, 0, 0x0811},
        {{0, 0, 2, true, true, false}, 0, 0x0680},
        {{-1, 1, 1, false, false, false}, 0x0003, 0x004B},  // no selection keeps the drive's bits
        {{0, 0, 0, false, false, false}, 0xF000, 0xF000},   // bits this window does not know survive
        {s, 0x024B, 0x024B},                                // a word read goes back unchanged
    };
    // The expected word is streamed in hex so that a mismatch reads as a bit pattern.
    for (const auto& c : cases) EXPECT_EQ(EncodeCapSettings(c.settings, c.previous), c.word) << std::hex << c.word;
}

// The fast speed and current limit sources decide which analog fields are shown and which unit
// each analog input's output field uses. Current limit 2 swaps the units, so input 0 reads mA and
// input 1 reads 0.1 rpm. An out-of-range pair such as -1 and 5 shows none of them and keeps the
// default units.
TEST(CapSettingsWord, SourcesDecideWhichAnalogFieldsShowAndTheirUnits) {
    const struct {
        int fastSpeed, currentLimit;
        bool an0, fast12, an1;
        const char* an0Unit;
        const char* an1Unit;
    } cases[] = {
        {0, 0, false, false, false, "0.1 rpm", "mA"},
        {1, 1, true, false, true, "0.1 rpm", "mA"},
        {0, 2, true, false, false, "mA", "0.1 rpm"},
        {2, 0, false, true, false, "0.1 rpm", "mA"},
        {-1, 5, false, false, false, "0.1 rpm", "mA"},
    };
    for (const auto& c : cases) {
        const CapVisibility v = CapSettingsVisibility(c.fastSpeed, c.currentLimit);
        EXPECT_EQ(v.analogIn0, c.an0) << c.fastSpeed << "," << c.currentLimit;
        EXPECT_EQ(v.fastSpeeds, c.fast12) << c.fastSpeed << "," << c.currentLimit;
        EXPECT_EQ(v.analogIn1, c.an1) << c.fastSpeed << "," << c.currentLimit;
        EXPECT_STREQ(v.analogIn0OutUnit, c.an0Unit);
        EXPECT_STREQ(v.analogIn1OutUnit, c.an1Unit);
    }
}

// Only a whole decimal that fits int32 parses, with surrounding blanks and one leading sign
// allowed. 2147483648 is one past INT32_MAX and fails, while -2147483648 is exactly INT32_MIN and
// parses. Hex forms, fractions, trailing text and a sign split from its digits give no value.
TEST(CapValues, OnlyWholeDecimalNumbersParse) {
    const struct {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {{"12", 12},        {" -5 ", -5},      {"+7", 7},          {"-2147483648", INT32_MIN},
                 {"1.5", {}},       {"abc", {}},       {"", {}},           {"2147483648", {}},
                 {"0x10", {}},      {"12abc", {}},     {"- 5", {}},        {"10H", {}}};
    for (const auto& c : cases) EXPECT_EQ(ParseCapValue(c.text), c.value) << c.text;
}

// Sorting both sides compares them as multisets. Order in the list is free, but a duplicate, a
// missing field or an extra index fails. The entry just past the counted objects must be the
// 0xFFFF terminator.
TEST(CapObjectList, HoldsEveryParameterFieldAndTheSettingsWordOnce) {
    std::vector<int32_t> fields;
    for (const auto& f : kCapCycleFields) fields.push_back(f.index);
    for (const auto& f : kCapFeedbackFields) fields.push_back(f.index);
    for (const auto& f : kCapSettingsFields) fields.push_back(f.index);
    fields.push_back(drive::kRegCapSettingsWord);
    std::vector<int32_t> list(CapperObjectList, CapperObjectList + kCapperObjectCount);
    EXPECT_EQ(CapperObjectList[kCapperObjectCount], 0xFFFF);
    std::sort(fields.begin(), fields.end());
    std::sort(list.begin(), list.end());
    EXPECT_EQ(fields, list);
}

// ---- on the virtual drive ----------------------------------------------------------

TEST(CappingOnDrive, GetReadsTheListInOrderAndStopsAtTheFirstFailure) {
    // The drive is loaded with 32-bit values and one 16-bit register, so the cache checks below
    // cover both widths.
    LinkOnDrive d;
    d.Drive().SetRegister32(0x0000, 1500);
    d.Drive().SetRegister32(0x0022, 0x024B);
    d.Drive().SetRegister(0x2235, 321);
    CapTransferResult r = GetCappingFromDrive(1);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.transferred, kCapperObjectCount);
    // Get issues one function-3 read per list entry, in list order, each asking for as many
    // registers as the active dictionary's row gives for that object.
    std::vector<Request> expected;
    for (int i = 0; i < kCapperObjectCount; ++i)
        expected.emplace_back(3, CapperObjectList[i], ActiveDictionary()[FindObjectRow(CapperObjectList[i])].size);
    EXPECT_EQ(d.Requests(), expected);
    EXPECT_EQ(CapCacheValue(0x0000), 1500);
    EXPECT_EQ(CapCacheValue(0x0022), 0x024B);
    EXPECT_EQ(CapCacheValue(0x2235), 321);

    // A failure keeps what was read before it and leaves the rest of the cache alone.
    d.Drive().SetRegister32(0x0000, 7);
    // Object 0x0004 fails on every attempt while the cache already holds 444 for it. The value at
    // 0x0000, read before it, reaches the cache, and 0x0004 keeps 444 rather than the drive's 9.
    d.Drive().SetRegister32(0x0004, 9);
    SetCapCacheValue(0x0004, 444);
    d.FailRegister(0x0004, kMaxAttempts);
    r = GetCappingFromDrive(1);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.failedIndex, 0x0004);
    EXPECT_EQ(CapCacheValue(0x0000), 7);
    EXPECT_EQ(CapCacheValue(0x0004), 444);
}

// Send writes cache values to the drive. Under the legacy dictionary, objects it cannot find are
// counted as skipped, not failed, so transferred plus skipped still covers the whole list. Every
// logged request names an object that FindObjectRow locates.
TEST(CappingOnDrive, SendWritesTheCacheAndTheLegacyDictionarySkipsWhatItLacks) {
    LinkOnDrive d;
    SetCapCacheValue(0x0014, 35);
    SetCapCacheValue(0x2236, 12);
    CapTransferResult r = SendCappingToDrive(1);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(d.Drive().Register32(0x0014), 35u);
    EXPECT_EQ(d.Drive().Register(0x2236), 12);

    SelectDictionary(true);
    d.ClearLog();
    r = SendCappingToDrive(1);
    EXPECT_FALSE(r.failed);
    EXPECT_GT(r.skipped, 0);
    EXPECT_EQ(r.transferred + r.skipped, kCapperObjectCount);
    for (const auto& [fn, first, count] : d.Requests()) EXPECT_GE(FindObjectRow(first), 0) << first;
    // The dictionary choice is shared state, so it is set back to non-legacy here to keep it out
    // of later tests.
    SelectDictionary(false);
}

// With the manual clock the cycle moves only when AdvanceClock is called, which makes the phase at
// each step deterministic.
TEST(CappingOnDrive, DebugValuesAndTheCycleThroughItsPhases) {
    LinkOnDrive d;
    d.Drive().UseManualClock();
    d.Drive().SetRegisterFloat(drive::kRegCapDegrees, std::numbers::pi_v<float>);
    const CapDebugField& degrees = kCapDebugFields[1];
    // The degrees field shows a float with four decimals, so pi reads back as 3.1416.
    EXPECT_EQ(ReadCapDebugValue(1, degrees), "3.1416");

    d.Drive().SetRegister32(drive::kRegCapSlowSpeed, 600);   // 60 rpm
    d.Drive().SetRegister32(drive::kRegCapMaxCapTurns, 10);  // one turn: one second
    d.Drive().SetRegister32(drive::kRegCapCurrentLimit, 2000);
    ASSERT_EQ(SetCapCycle(1, true), 0);
    const CapDebugField& phase = kCapDebugFields[8];
    const struct {
        int advanceMs;
        const char* phase;
    } steps[] = {{100, "1"}, {500, "2"}, {800, "3"}, {200, "4"}, {300, "5"}};
    // The advances add up, so the phase is checked 100, 600, 1400, 1600 and 1900 ms after the
    // start, and each check expects the next phase.
    for (const auto& s : steps) {
        d.Drive().AdvanceClock(s.advanceMs);
        EXPECT_EQ(ReadCapDebugValue(1, phase), s.phase) << s.advanceMs;
    }
    EXPECT_EQ(ReadCapDebugValue(1, degrees), "3600");  // one turn in 0.1 degree
    EXPECT_EQ(ReadCapDebugValue(1, kCapDebugFields[0]), "1");
    // Stopping the cycle puts the phase back to 0. A read that then fails every attempt gives no
    // value at all, not the last one seen.
    ASSERT_EQ(SetCapCycle(1, false), 0);
    EXPECT_EQ(ReadCapDebugValue(1, phase), "0");
    d.FailRegister(drive::kRegCapCyclePhase, kMaxAttempts);
    EXPECT_EQ(ReadCapDebugValue(1, phase), std::nullopt);
}

}  // namespace
