// The diagnostic blocks: texts of hand-made block bytes (the worked values), and the
// reads, fallbacks, memory window and reset against the virtual drive.
#include <gtest/gtest.h>

#include <cstring>

#include "drive/Registers.h"
#include "factory/DiagBlocks.h"
#include "factory/DiagMemory.h"
#include "tests/model/DriveFixture.h"

namespace {

// Stores the low 16 bits of v little-endian at byte offset at. For example, 0x8000 lays down 0x00
// then 0x80.
template <std::size_t N>
void Put16(std::array<uint8_t, N>& b, int at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
// Two Put16 calls, low half first. So 0x12345678 lays down 78 56 34 12, the order the pages read
// 32-bit fields in.
template <std::size_t N>
void Put32(std::array<uint8_t, N>& b, int at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}
// Copies the float's bit pattern unchanged through memcpy and stores it as a little-endian 32-bit
// value, with no numeric conversion.
template <std::size_t N>
void PutF(std::array<uint8_t, N>& b, int at, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    Put32(b, at, bits);
}

// A board with Vrfh 3 V over 1023 counts and K I = 1000, K V = 100.
DiagData Board() {
    DiagData d;
    // Offset 4 holds Vrfh and offset 8 the ADC full-scale count. The volts shown are bits × Vrfh /
    // count.
    PutF(d.calibration, 4, 3.0f);
    PutF(d.calibration, 8, 1023.0f);
    Put16(d.constants, 2, 1000);   // K I
    Put32(d.constants, 4, 16000);  // K Im media
    Put16(d.constants, 16, 100);   // K V
    Put16(d.constants, 30, 1000);  // K Im
    return d;
}

// 0.123456789 at 7 decimals rounds to 0.1234568. 123456.789 keeps seven significant digits,
// 123456.8, and is then padded to 123456.8000. 12345678.0 needs eight digits before the point, so
// it switches to 1.234568E+07.
TEST(DiagTexts, FixedPointWithSevenSignificantDigits) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    } cases[] = {{1.5, 4, "1.5000"},          {0.123456789, 7, "0.1234568"}, {-0.5, 6, "-0.500000"},
                 {123456.789, 4, "123456.8000"}, {12345678.0, 4, "1.234568E+07"}, {0, 6, "0.000000"}};
    for (const auto& c : cases) EXPECT_EQ(FixedText(c.value, c.decimals), c.text) << c.value;
    // 1500 / 1000 = 1.5, shown with 4 decimals.
    EXPECT_EQ(ScaledText(1500, 1000, 4), "1.5000");
    EXPECT_EQ(ScaledText(1500, 0, 4), "----");  // a zero constant never divides
}

// 3725 s at offset 8 reads as 1 h 2 min 5 s (3600 + 120 + 5). 7199 s at offset 12 truncates to 1
// burn hour. Stored 16-bit values start at offset 20 and 32-bit ones at offset 32, both read
// signed: IS5 is at 20 + 10 and LS7 at 32 + 28. An untouched slot reads 0.
TEST(DiagTexts, WorkingTimesStoredValuesAndTheShortBlock) {
    DiagData d;
    Put32(d.working.bytes, 8, 3725);
    Put32(d.working.bytes, 12, 7199);
    Put16(d.working.bytes, 20 + 2 * 5, uint16_t(-3));
    Put32(d.working.bytes, 32 + 4 * 7, uint32_t(-70000));
    const DiagPage p = WorkingPage(d);
    EXPECT_EQ(FieldText(p, "WORK_HH"), "1");
    EXPECT_EQ(FieldText(p, "WORK_HM"), "2");
    EXPECT_EQ(FieldText(p, "WORK_HS"), "5");
    EXPECT_EQ(FieldText(p, "BURN_H"), "1");
    EXPECT_EQ(FieldText(p, "IS5"), "-3");
    EXPECT_EQ(FieldText(p, "LS7"), "-70000");
    EXPECT_EQ(FieldText(p, "IS0"), "0");
}

// 0x8000 gives 512 bits, the register's top ten bits (0x8000 >> 6), and 0x7FC0 gives 511. In volts
// that is 512 × 3 / 1023 = 1.501466. Phase B starts 12 bytes after phase A. With a zero count, the
// bits still show but the volts show "----", on the motor page as well.
TEST(DiagTexts, AdcOffsetsInBitsAndVoltsAndWithoutReference) {
    DiagData d = Board();
    Put16(d.adcOffsets, 6, 0x8000);        // phase A, offset at 0 A
    Put16(d.adcOffsets, 12 + 10, 0x7FC0);  // phase B, offset at 0 V on Vw + res
    DiagPage p = AdcOffsetsPage(d);
    EXPECT_EQ(FieldText(p, "ADCB0A_PHA"), "512");
    EXPECT_EQ(FieldText(p, "ADC0A_PHA"), FixedText(512 * 3.0 / 1023.0, 6));
    EXPECT_EQ(FieldText(p, "ADC0A_PHA"), "1.501466");
    EXPECT_EQ(FieldText(p, "ADCB0VVWPR_PHB"), "511");
    PutF(d.calibration, 8, 0.0f);  // no ADC reference: nothing to divide by
    p = AdcOffsetsPage(d);
    EXPECT_EQ(FieldText(p, "ADCB0A_PHA"), "512");
    EXPECT_EQ(FieldText(p, "ADC0A_PHA"), "----");
    EXPECT_EQ(FieldText(MotorPage(d), "COFMINA"), "----");
}

TEST(DiagTexts, ProductRevisionAndSensorLabels) {
    struct Product {
        uint32_t code;
        const char* label;
    } products[] = {{0x0350000A, " ZRB04 V0A"}, {0x03620001, " ZRB05 V01"}, {0x04320010, " ZRB06 V10"},
                    {0x04780002, " ZRB09 V02"}, {0x0001000F, "??? V0F"},     {0xFFFFFFFF, ""}};
    for (const auto& p : products) EXPECT_EQ(ProductCodeLabel(p.code), p.label) << std::hex << p.code;
    EXPECT_EQ(RevisionLabel(0x00030002), " Mount R03 PCB-02");
    EXPECT_EQ(RevisionLabel(0xFFFFFFFF), "");
    const uint32_t sensors[] = {0, 1, 2, 7, 0xFFFF};
    const char* names[] = {"Undefined", "KTY81 121", "LM35", "Undefined", "Undefined"};
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(kSensorTypeNames[SensorTypeIndex(sensors[i])], names[i]);
}

// With Board's constants, 1500 / K I 1000 gives 1.5000 and a signed -750 gives -0.7500. Im media
// -8000 / 16000 gives -0.5000 and Vbus 4800 / K V 100 gives 48.0000. R is a float shown as it is,
// and any value whose constant is 0 shows "----". Phase B's fields start at byte 72. The page
// holds 28 fields per phase plus Vbus.
TEST(DiagTexts, DiagnosticValuesAreDividedByTheirConstants) {
    DiagData d = Board();
    Put16(d.diagnostic, 8, 1500);                  // I target, phase A
    Put16(d.diagnostic, 72 + 14, uint16_t(-750));  // I (n), phase B: signed
    Put32(d.diagnostic, 20, uint32_t(-8000));      // Im media, phase A
    PutF(d.diagnostic, 72 + 0, 1.25f);             // R, phase B: not converted
    Put16(d.diagnostic, 144, 4800);                // Vbus
    const DiagPage p = DiagnosticPage(d);
    EXPECT_EQ(p.size(), 2 * 28u + 1);
    EXPECT_EQ(FieldText(p, "IT_PHA"), "1.5000");
    EXPECT_EQ(FieldText(p, "IN_PHB"), "-0.7500");
    EXPECT_EQ(FieldText(p, "IMM_PHA"), "-0.5000");
    EXPECT_EQ(FieldText(p, "R_PHB"), "1.2500000");
    EXPECT_EQ(FieldText(p, "VBUS"), "48.0000");
    EXPECT_EQ(FieldText(p, "VN_PHA"), "0.0000");
    EXPECT_EQ(FieldText(p, "UN_PHA"), "----");  // K U still 0
    // Signed and unsigned constants as shown.
    const DiagPage k = ConstantsPage(d);
    EXPECT_EQ(FieldText(k, "KIMM"), "16000");
    Put32(d.constants, 12, uint32_t(-2));
    EXPECT_EQ(FieldText(ConstantsPage(d), "KVRM"), "-2");
    // Alarm counters: 19 counters from offset 2, with their own control names.
    Put16(d.alarms, 2 + 2 * 11, 7);
    Put16(d.alarms, 38, 9);
    const DiagPage a = AlarmsPage(d);
    ASSERT_EQ(a.size(), 19u);
    EXPECT_EQ(FieldText(a, "SAC"), "7");
    EXPECT_EQ(FieldText(a, "F4C"), "9");
    EXPECT_EQ(a[12].control, "SRVC");
    EXPECT_EQ(a[12].label, "Srv Counter");
}

// The constants are 16 registers at 0x4204. The diagnostics are 75 at 0x4214, followed by a write
// of one register at 0x4200, the acknowledge. Calibration reads 25 at 0x4270, then 12 at 0x4340,
// then three 2-register identity reads.
TEST(DiagOnDrive, BlocksReadInOrderWithTheAcknowledgeAndTheIdentity) {
    LinkOnDrive link;
    DiagData d;
    ASSERT_EQ(ReadConversionConstants(1, d), 0);
    ASSERT_EQ(ReadDiagnosticParameters(1, d), 0);
    ASSERT_EQ(ReadCalibration(1, d), 0);
    EXPECT_EQ(link.Requests(), (std::vector<Request>{{3, 0x4204, 16},
                                                     {3, 0x4214, 75},
                                                     {16, 0x4200, 1},
                                                     {3, 0x4270, 25},
                                                     {3, 0x4340, 12},
                                                     {3, 0x40A2, 2},
                                                     {3, 0x40B4, 2},
                                                     {3, 0x40B6, 2}}));
    const DiagPage c = CalibrationPage(d);
    EXPECT_EQ(FieldText(c, "PCODE"), "0350000A");
    EXPECT_EQ(FieldText(c, "PCODE_LABEL"), " ZRB04 V0A");
    EXPECT_EQ(FieldText(c, "RNUM"), "00030002");
    EXPECT_EQ(FieldText(c, "RNUM_LABEL"), " Mount R03 PCB-02");
    EXPECT_EQ(FieldText(c, "VRFH"), "3.000000");
    EXPECT_EQ(FieldText(c, "SENSTYPE"), "LM35");
    // The drive holds the motor at rest: its phase-A target current is 0.75 A at most.
    const double it = std::stod(FieldText(DiagnosticPage(d), "IT_PHA"));
    EXPECT_GE(it, 0.0);
    EXPECT_LE(it, 0.75);
    EXPECT_EQ(FieldText(DiagnosticPage(d), "VBUS"), "48.0000");
}

TEST(DiagOnDrive, FallbacksAndFailedReadsKeepNoStaleValues) {
    // The drive answers the working block short. The missing tail must read 0 rather than keep the
    // 0xEE fill, while the hours from the part that was read are still filled.
    LinkOnDrive link(SimFixtureOptions().ShortWorkingBlock());
    DiagData d;
    d.working.bytes.fill(0xEE);
    ASSERT_EQ(ReadDiagWorkingParameters(1, d), 0);
    EXPECT_EQ(FieldText(WorkingPage(d), "LS7"), "0");
    EXPECT_NE(FieldText(WorkingPage(d), "WORK_HH"), "0");

    // Older drive: 8 registers of the first peripherals block; the write counter is 0.
    link.Drive().AddFault(sim::FaultOn(sim::FaultKind::Exception, 0x42D9, -1, 2));
    d.peripherals1.fill(0xEE);
    ASSERT_EQ(ReadInternalPeripherals(1, d), 0);
    EXPECT_EQ(FieldText(PeripheralsPage(d), "EESPI_WRITE_CNT"), "0");
    EXPECT_EQ(FieldText(PeripheralsPage(d), "EESPI_VER_CNT"), "3");
    link.Drive().ClearFaults();

    // Analog input calibration unreadable: zeros; identity unreadable: no value at all.
    link.FailRegister(0x4340);
    link.FailRegister(0x40B4);
    PutF(d.analogCalibration, 4, 9.5f);
    ASSERT_EQ(ReadCalibration(1, d), 0);
    const DiagPage c = CalibrationPage(d);
    EXPECT_EQ(FieldText(c, "AI0GAIN"), "0.000000");
    EXPECT_EQ(FieldText(c, "PCODE"), "----");
    EXPECT_EQ(FieldText(c, "PCODE_LABEL"), "");
    EXPECT_EQ(FieldText(c, "RNUM"), "00030002");

    // A failed block read leaves the block as it was.
    link.FailRegister(0x4270);
    const auto before = d.calibration;
    EXPECT_EQ(ReadCalibration(1, d), 1);
    EXPECT_EQ(d.calibration, before);
    // The acknowledge write at 0x4200 is part of the diagnostic read, so its failure fails the
    // whole read.
    link.FailRegister(0x4200);  // the acknowledge write fails: the read fails
    EXPECT_EQ(ReadDiagnosticParameters(1, d), 1);
}

TEST(DiagMemoryOnDrive, FramesAddressesWordOrderAndWriteBack) {
    LinkOnDrive link;
    // Each word costs a write of its address to 0x4202 and a one-register read from 0x4203. Two
    // DWords from 0x200 are four words, 0x200 to 0x203.
    MemoryReadResult r = ReadDataMemory(1, 0x200, 2, MemoryType::DWord);
    ASSERT_TRUE(r.error.empty()) << r.error;
    std::vector<Request> expected;
    for (int a = 0x200; a <= 0x203; ++a) {
        expected.emplace_back(16, 0x4202, 1);
        expected.emplace_back(3, 0x4203, 1);
    }
    EXPECT_EQ(link.Requests(), expected);
    // The address goes out as written.
    const auto log = link.Log();
    // Entry 6 is the fourth address write, for 0x203. Bytes 7 and 8 carry it high byte first.
    EXPECT_EQ(log[6].frame[7], 0x02);
    EXPECT_EQ(log[6].frame[8], 0x03);
    using Rows = std::vector<std::pair<std::string, std::string>>;
    // Word 0 is 0x1234 (4660) and is the low half of the first DWord, giving ABCD1234. Word 3,
    // 0x4049, is the high half of 40490FD0, which reads as the float 3.141590.
    EXPECT_EQ(MemoryRows(r.words, 0x200, MemoryType::DWord, true), (Rows{{"0200", "ABCD1234"}, {"0202", "40490FD0"}}));
    EXPECT_EQ(MemoryRows(r.words, 0x200, MemoryType::DWord, false)[0].second, std::to_string(int32_t(0xABCD1234)));
    EXPECT_EQ(MemoryRows(r.words, 0x200, MemoryType::Float, false)[1], (std::pair<std::string, std::string>{"0202", "3.141590"}));
    EXPECT_EQ(MemoryRows(r.words, 0x200, MemoryType::Word, false)[0], (std::pair<std::string, std::string>{"0200", "4660"}));
    EXPECT_EQ(MemoryRows(r.words, 0x200, MemoryType::Word, true)[3], (std::pair<std::string, std::string>{"0203", "4049"}));

    std::string error;
    // Writing 0xBEEF then 0x0102 reads back as 0102BEEF: the first word is the low half.
    ASSERT_EQ(WriteDataMemory(1, 0x300, {0xBEEF, 0x0102}, error), 0) << error;
    r = ReadDataMemory(1, 0x300, 1, MemoryType::DWord);
    EXPECT_EQ(MemoryRows(r.words, 0x300, MemoryType::DWord, true)[0].second, "0102BEEF");

    // Out of range or too many items: refused before anything is sent.
    link.ClearLog();
    // A Float at 0xFFFF, 129 words, and the address 0x10000 are each refused with no request
    // logged.
    EXPECT_FALSE(ReadDataMemory(1, 0xFFFF, 1, MemoryType::Float).error.empty());
    EXPECT_FALSE(ReadDataMemory(1, 0x200, 129, MemoryType::Word).error.empty());
    EXPECT_NE(WriteDataMemory(1, 0x10000, {1}, error), 0);
    EXPECT_TRUE(link.Requests().empty());

    // A failed data read stops with the words read so far.
    link.FailRegister(0x4203);
    r = ReadDataMemory(1, 0x200, 3, MemoryType::Word);
    EXPECT_EQ(r.error, kMemoryDataFailText);
    EXPECT_TRUE(r.words.empty());
}

// Reset writes one register at 0x4201 with 0x1AD9, then clears the error buffer at 0x401F, then
// writes two registers at 0x2302. The error logged beforehand must be gone afterwards, with entry
// 7 reading code 0.
TEST(DiagResetOnDrive, ThreeWritesAndAStopAtTheFirstFailure) {
    LinkOnDrive link;
    link.Drive().LogError(0x15);
    ASSERT_EQ(ResetDiagnosticValues(1), DiagResetStep::Done);
    const auto log = link.Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(link.Requests(), (std::vector<Request>{{16, 0x4201, 1}, {16, 0x401F, 1}, {16, 0x2302, 2}}));
    EXPECT_EQ((std::vector<uint8_t>(log[0].frame.begin() + 7, log[0].frame.begin() + 9)), (std::vector<uint8_t>{0x1A, 0xD9}));
    EXPECT_EQ((std::vector<uint8_t>(log[2].frame.begin() + 7, log[2].frame.begin() + 11)),
              (std::vector<uint8_t>{0x64, 0x61, 0x6F, 0x6C}));
    ErrorBuffer errors;
    ASSERT_EQ(ReadErrorBuffer(1, errors), 0);
    EXPECT_EQ(errors[7].code, 0);

    link.ClearLog();
    // When clearing the error buffer fails, the sequence stops there and the restore command
    // register is never written. That step's failure is not counted as a system error, while a
    // failed diagnostic-values step is.
    link.FailRegister(0x401F);
    EXPECT_EQ(ResetDiagnosticValues(1), DiagResetStep::ErrorBuffer);
    for (const Request& rq : link.Requests()) EXPECT_NE(std::get<1>(rq), drive::kRegRestoreCommand);
    EXPECT_EQ(DiagResetFailureText(DiagResetStep::ErrorBuffer), "Unable to clear buffer errors!");
    EXPECT_FALSE(DiagResetFailureIsSystemError(DiagResetStep::ErrorBuffer));
    EXPECT_TRUE(DiagResetFailureIsSystemError(DiagResetStep::DiagnosticValues));
}

}  // namespace
