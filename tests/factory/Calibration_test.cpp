// Board calibration from the tester's report: the board text, the report's records and
// positions, the checks with their exact messages, the arithmetic, the result file and
// the import as a whole.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "factory/Calibration.h"
#include "factory/DiagBlocks.h"
#include "tests/factory/TesterReport.h"
#include "tests/support/TestFiles.h"

namespace {

// Covers the calibration import from a tester's report: parsing and refusing board ids, choosing
// the family from the firmware text, SearchTesterReport picking the last matching record,
// CheckTolerances and CheckCompleteness in checking order, ComputeCalibration's arithmetic, the
// result file, ImportCalibration as a whole, and the byte images from BuildCalibrationImages.
// ParseReport runs SearchTesterReport over an in-memory stream and can also report whether the
// board matched. Reports come from TesterRecordText, whose Good() record passes every check, and
// each case changes one measure or divider from it.
TesterRecord ParseReport(const std::string& report, const std::string& board = "", bool* matched = nullptr) {
    std::istringstream in(report);
    const ReportSearch s = SearchTesterReport(in, board);
    if (matched) *matched = s.matched;
    return s.record;
}

// Board ids as operators type them: blanks are not part of the id, and a code that is
// there must be hexadecimal (only codes the id is too short for are 255).
TEST(CalibrationBoardId, SpellingsOfOneBoardGiveOneIdAndBadCodesAreRefused) {
    // Blanks are dropped first. The rest splits as a 7-character serial, a 3-digit product code,
    // then 2 digits each for version, mounting and PCB: "AB12345" "350" "0A" "03" "02" makes 16.
    // Trailing codes too short to be present read 255, so "AB12345abc1f" gives 0xABC and 0x1F.
    struct Case {
        const char* typed;
        const char* refusedFor;  // nullptr: accepted
        uint32_t product, version, mounting, pcb;
    } cases[] = {
        {"", nullptr, 255, 255, 255, 255},
        {"AB12345", nullptr, 255, 255, 255, 255},  // seven characters: only the serial number
        {"AB123453500A0302", nullptr, 0x350, 0x0A, 3, 2},
        {"AB12345350 0A0302", nullptr, 0x350, 0x0A, 3, 2},  // as the tester's report prints it
        {"AB12345 350 0A 03 02", nullptr, 0x350, 0x0A, 3, 2},
        {" AB123453500A0302\t", nullptr, 0x350, 0x0A, 3, 2},
        {"AB12345abc1f", nullptr, 0xABC, 0x1F, 255, 255},  // shorter than the codes: 255
        {"AB12345A", nullptr, 0xA, 255, 255, 255},
        {"AB1234535Z0A03", "product code", 0, 0, 0, 0},
        {"AB12345350-A0302", "product version", 0, 0, 0, 0},
        {"AB123453500AX302", "mounting revision", 0, 0, 0, 0},
        {"AB123453500A030G", "PCB revision", 0, 0, 0, 0},
        {"AB123453500A03021", "at most 16", 0, 0, 0, 0},
    };
    // A refused case checks only that the message names the code that failed. An accepted one is
    // parsed and each of its four numbers compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto refusal = BoardIdRefusal(c.typed);
        if (c.refusedFor) {
            ASSERT_TRUE(refusal);
            EXPECT_NE(refusal->find(c.refusedFor), std::string::npos) << *refusal;
            continue;
        }
        EXPECT_FALSE(refusal) << *refusal;
        const BoardId id = ParseBoardId(c.typed);
        EXPECT_EQ(id.productCode, c.product);
        EXPECT_EQ(id.productVersion, c.version);
        EXPECT_EQ(id.mountingRevision, c.mounting);
        EXPECT_EQ(id.pcbRevision, c.pcb);
    }
    // Product and version print as one eight-digit hex number, and mounting and PCB as another,
    // each followed by its label.
    EXPECT_EQ(BoardIdCodesText(ParseBoardId("AB12345350 0A0302")),
              "0350000A (ZRB04 V0A), 00030002 (Mount R03 PCB-02)");
}

// Any text containing ZRB9 selects Zrb9, ZRB04 and ZRB06 select FamilyA, and anything else, the
// empty text included, selects FamilyB.
TEST(CalibrationFamily, FromTheFirmwareText) {
    EXPECT_EQ(BoardFamilyOf("DLKFW 000 V03.10.02 ZRB9H"), BoardFamily::Zrb9);
    EXPECT_EQ(BoardFamilyOf("ZRB04 401 V1.02"), BoardFamily::FamilyA);
    EXPECT_EQ(BoardFamilyOf("ZRB06 401 V1.02"), BoardFamily::FamilyA);
    EXPECT_EQ(BoardFamilyOf("ZRB05 401 V1.02"), BoardFamily::FamilyB);
    EXPECT_EQ(BoardFamilyOf(""), BoardFamily::FamilyB);

    // Only the gains, offsets, sensor type and AVTEMP differ between families. The shared values
    // are the same for all three, and SNUM is never set.
    CalibrationFields a, b, z;
    ApplyDefaultValues(BoardFamily::FamilyA, a);
    ApplyDefaultValues(BoardFamily::FamilyB, b);
    ApplyDefaultValues(BoardFamily::Zrb9, z);
    EXPECT_EQ(z.AI0GAIN, "0.13985");
    EXPECT_EQ(z.AI10VOFF, "563");
    EXPECT_EQ(a.AI1GAIN, "0.1222222");
    EXPECT_EQ(a.AI00VOFF, "562");
    EXPECT_EQ(a.SENSTYPE, 1);
    EXPECT_EQ(a.AVTEMP, "0.0052974");
    EXPECT_EQ(b.AI0GAIN, "0.1368631");
    EXPECT_EQ(b.AI10VOFF, "554");
    EXPECT_EQ(b.SENSTYPE, 2);
    EXPECT_EQ(b.AVTEMP, "0.03105");
    for (const CalibrationFields* f : {&a, &b, &z}) {
        EXPECT_EQ(f->VRFH, "3");
        EXPECT_EQ(f->ADCRFH, "1023");
        EXPECT_EQ(f->AVVW_PHB, "0.008849");
        EXPECT_EQ(f->AVVWPR, "0.2389");
        EXPECT_EQ(f->AVVBUS, "0.017544");
        EXPECT_EQ(f->MOTTHWL, "80");
        EXPECT_EQ(f->MOTTHPL, "100");
        EXPECT_TRUE(f->SNUM.empty());  // the identity is not a default
    }
}

TEST(CalibrationReport, ValuesAtTheirPositions) {
    const TesterRecordText good = TesterRecordText::Good();
    bool matched = false;
    const TesterRecord r = ParseReport(good.Text(), "AB12345", &matched);
    ASSERT_TRUE(matched);
    // A negative reading such as VAA_Rp -0.6 keeps its sign in the record. The checks compare
    // sizes, as VBB_Rn -1.2 reported as 1.200000 shows below.
    EXPECT_FLOAT_EQ(r[Measure::VCC], 14.5f);
    EXPECT_FLOAT_EQ(r[Measure::P5], 5.0f);
    EXPECT_FLOAT_EQ(r[Measure::VAA_Rp], -0.6f);
    EXPECT_FLOAT_EQ(r[Measure::M20], 0.3f);
    EXPECT_FLOAT_EQ(r[Measure::AIN1_GAIN], 2.5f);
    for (int m = 0; m < kMeasureCount; ++m) EXPECT_TRUE(r.present[std::size_t(m)]) << MeasureName(Measure(m));
    // A divider character '3' reads as 30 and '4' as 40, and any other character as 0.
    EXPECT_EQ(r.VAAp_Div, 30);

    TesterRecordText dividers = good;
    dividers.vaapDiv = '4';
    dividers.vbbpDiv = '3';
    dividers.vaanDiv = '7';  // neither 3 nor 4
    dividers.vbbnDiv = '4';
    const TesterRecord d = ParseReport(dividers.Text());
    EXPECT_EQ(d.VAAp_Div, 40);
    EXPECT_EQ(d.VBBp_Div, 30);
    EXPECT_EQ(d.VAAn_Div, 0);
    EXPECT_EQ(d.VBBn_Div, 40);

    // An erased measure and a value that does not read as a number ("n/a") are both absent: Has is
    // false and the value is 0.
    TesterRecordText missing = good;
    missing.values.erase(Measure::M13A);
    missing.values[Measure::P33] = "n/a";
    const TesterRecord m = ParseReport(missing.Text());
    EXPECT_FALSE(m.Has(Measure::M13A));
    EXPECT_EQ(m[Measure::M13A], 0.0f);
    EXPECT_FALSE(m.Has(Measure::P33));
    EXPECT_TRUE(m.Has(Measure::M13B));
}

TEST(CalibrationReport, LastMatchingRecordWinsAlone) {
    TesterRecordText first = TesterRecordText::Good("AA00001");
    TesterRecordText second = TesterRecordText::Good("BB00002");
    TesterRecordText third = TesterRecordText::Good("AA00001");
    first.values[Measure::VCC] = "13.5";
    second.values[Measure::VCC] = "14.0";
    third.values[Measure::VCC] = "15.0";
    // The winning record is taken alone, so its missing M20 is not filled in from the earlier
    // record for the same board.
    third.values.erase(Measure::M20);  // not taken over from the first record
    // The report's first line belongs to no record.
    const std::string report = "header of the day\r\n" + first.Text() + second.Text() + third.Text();

    bool matched = false;
    TesterRecord r = ParseReport(report, "AA00001", &matched);
    EXPECT_TRUE(matched);
    EXPECT_FLOAT_EQ(r[Measure::VCC], 15.0f);
    EXPECT_FALSE(r.Has(Measure::M20));

    r = ParseReport(report, "BB00002");
    EXPECT_FLOAT_EQ(r[Measure::VCC], 14.0f);
    // An empty board text takes the last record in the report, whatever its board.
    r = ParseReport(report, "");  // the last tested board
    EXPECT_FLOAT_EQ(r[Measure::VCC], 15.0f);

    ParseReport(report, "CC00003", &matched);
    EXPECT_FALSE(matched);
    std::istringstream in(report);
    // records counts every record read, whether or not one matched.
    EXPECT_EQ(SearchTesterReport(in, "x").records, 3);
}

TEST(CalibrationReport, LongLinesAreTakenIn127CharacterPieces) {
    // A 200-character line 3 counts as two lines: line 7 is then the one before the
    // identification line, and the record does not match.
    TesterRecordText r = TesterRecordText::Good("ZZ99999");
    // Records are read in 127-character pieces, so 200 characters split into two pieces and push
    // every later line down by one.
    std::string text = r.Text();
    const auto third = text.find("Test 3");
    text.insert(third, std::string(200, 'x'));
    bool matched = true;
    ParseReport(text, "ZZ99999", &matched);
    EXPECT_FALSE(matched);
    ParseReport(r.Text(), "ZZ99999", &matched);
    EXPECT_TRUE(matched);
}

TEST(CalibrationChecks, ToleranceMessagesInCheckingOrder) {
    const TesterRecord good = ParseReport(TesterRecordText::Good().Text());
    EXPECT_FALSE(CheckTolerances(good));
    struct Case {
        Measure m;
        const char* value;
        const char* message;  // nullptr: passes
    } cases[] = {
        {Measure::VCC, "16.0", "Board calibration data out of tolerance:\n VCC Value: 16.000000 Min: 13.050000 Max: 15.950000"},
        {Measure::VCC, "0", nullptr},  // not measured: not checked
        {Measure::VCC, "15.95", nullptr},
        {Measure::P5, "4.7", "Board calibration data out of tolerance:\n P5 Value: 4.700000 Min: 4.750000 Max: 5.250000"},
        {Measure::P33, "3.5", "Board calibration data out of tolerance:\n P33 Value: 3.500000 Min: 3.135000 Max: 3.465000"},
        {Measure::VREF, "3.1", "Board calibration data out of tolerance:\n VREF Value: 3.100000 Min: 2.907672 Max: 3.087528"},
        {Measure::pVA, "5.3", "Board calibration data out of tolerance:\n pVA Value: 5.300000 Min: 4.750000 Max: 5.250000"},
        {Measure::VBB_Rn, "-1.2", "Board calibration data out of tolerance:\n VBB_Rn Value: 1.200000 Min: 0.500000 Max: 1.000000"},
        {Measure::VAA_n, "-0.3", "Board calibration data out of tolerance:\n VAA_n Value: 0.300000 Min: 0.254000 Max: 0.275000"},
        {Measure::VCC, "nan", "Board calibration data out of tolerance:\n VCC Value: nan Min: 13.050000 Max: 15.950000"},
    };
    // In the cases, "0" counts as not measured and is not checked, 15.95 equal to the maximum
    // passes, a negative reading is checked by its size, and nan fails and prints as nan.
    for (const Case& c : cases) {
        TesterRecordText t = TesterRecordText::Good();
        t.values[c.m] = c.value;
        const auto refused = CheckTolerances(ParseReport(t.Text()));
        if (!c.message) {
            EXPECT_FALSE(refused) << MeasureName(c.m) << " " << c.value;
            continue;
        }
        ASSERT_TRUE(refused) << MeasureName(c.m) << " " << c.value;
        EXPECT_EQ(refused->text, c.message);
        EXPECT_EQ(refused->title, "System Error");
        EXPECT_EQ(refused->icon, MessageIcon::Error);
    }

    // Two failures: the first in checking order is named.
    TesterRecordText two = TesterRecordText::Good();
    two.values[Measure::VBB_p] = "0.5";
    two.values[Measure::VAA_Rn] = "0.2";
    // VAA_Rn is checked before VBB_p, so only VAA_Rn is named.
    EXPECT_NE(CheckTolerances(ParseReport(two.Text()))->text.find(" VAA_Rn "), std::string::npos);

    // A missing divider is wrong data, before the voltages are looked at.
    TesterRecordText divider = TesterRecordText::Good();
    // A blank divider reads as 0. "Wrong data found!" wins over the out-of-range VAA_Rp 3, which
    // shows that dividers are checked before voltages.
    divider.vbbnDiv = ' ';
    divider.values[Measure::VAA_Rp] = "3";
    EXPECT_EQ(CheckTolerances(ParseReport(divider.Text()))->text, "Wrong data found!");

    // A "4" for VAAp_Div selects the 0.34 to 0.36 range for the four voltages.
    TesterRecordText forty = TesterRecordText::Good();
    forty.vaapDiv = '4';
    // Good's VAA_p of 0.26 passes with divider 30 but falls below 0.34 once VAAp_Div is 40.
    EXPECT_EQ(CheckTolerances(ParseReport(forty.Text()))->text,
              "Board calibration data out of tolerance:\n VAA_p Value: 0.260000 Min: 0.340000 Max: 0.360000");
    for (Measure m : {Measure::VAA_p, Measure::VBB_p, Measure::VAA_n, Measure::VBB_n}) forty.values[m] = "0.35";
    EXPECT_FALSE(CheckTolerances(ParseReport(forty.Text())));
}

TEST(CalibrationChecks, RecordsTheArithmeticCannotUseAreRefused) {
    EXPECT_FALSE(CheckCompleteness(ParseReport(TesterRecordText::Good().Text())));
    struct Case {
        Measure m;
        const char* value;  // nullptr: removed from the report
        const char* contains;
    } cases[] = {
        {Measure::VREF, nullptr, "VREF not found"},       // passes the tolerances as 0, divides
        {Measure::M11, nullptr, "M11 not found"},
        {Measure::M20, "48.0", "not plausible:\n M20 Value: 48.000000"},
        {Measure::M18, "inf", "M18 Value: nan"},
        {Measure::AIN0_OFF, nullptr, "AIN0_OFF not found"},  // input 0 is calibrated (gain 0.12)
        {Measure::AIN0_OFF, "3.5", "AIN0_OFF Value: 3.500000 Min: 0.000000 Max: 3.000000"},
        {Measure::AIN1_GAIN, "-1.0", "AIN1_GAIN Value: -1.000000"},
    };
    // Each case either replaces one measure or erases it, and the refusal must name it with an
    // error icon. "inf" is reported as nan, and 48.0 for M20 is refused as not plausible.
    for (const Case& c : cases) {
        TesterRecordText t = TesterRecordText::Good();
        if (c.value) t.values[c.m] = c.value;
        else t.values.erase(c.m);
        const auto refused = CheckCompleteness(ParseReport(t.Text()));
        ASSERT_TRUE(refused) << MeasureName(c.m);
        EXPECT_NE(refused->text.find(c.contains), std::string::npos) << refused->text;
        EXPECT_EQ(refused->icon, MessageIcon::Error);
    }
    // Input 1 is left at its defaults (gain above 0.2): its offset is not needed.
    TesterRecordText t = TesterRecordText::Good();
    t.values.erase(Measure::AIN1_OFF);
    EXPECT_FALSE(CheckCompleteness(ParseReport(t.Text())));
}

TEST(CalibrationArithmetic, WorkedValues) {
    // SNUM is set beforehand to show that the arithmetic leaves the identity alone.
    CalibrationFields f;
    f.SNUM = "kept";
    const auto warnings = ComputeCalibration(ParseReport(TesterRecordText::Good().Text()), BoardFamily::FamilyA, f);
    EXPECT_EQ(f.VRFH, "3.000000");
    EXPECT_EQ(f.ADCRFH, "1023");
    EXPECT_EQ(f.AVIS, "0.200000");        // ((1.5 - 0.9) / 3 + (0.9 - 0.3) / 3) * 0.5
    EXPECT_EQ(f.AVIS_PHB, "0.300000");    // ((2.1 - 1.2) / 3 + (1.2 - 0.3) / 3) * 0.5
    EXPECT_EQ(f.AVVW, "0.008667");        // ((0.26 - 0) / 30 + (0 + 0.26) / 30) * 0.5
    EXPECT_EQ(f.AVVW_PHB, "0.009000");    // ((0.27 - 0) / 30 + (0 + 0.27) / 30) * 0.5
    EXPECT_EQ(f.AVVWPR, "0.250000");      // ((0.9 - 0) / 3 + (0 + 0.6) / 3) * 0.5
    EXPECT_EQ(f.AVVWPR_PHB, "0.200000");  // ((0.6 - 0.1) / 3 + (0.1 + 0.6) / 3) * 0.5
    EXPECT_EQ(f.AI0GAIN, "0.120000");     // 0.1 * 1.2
    EXPECT_EQ(f.AI00VOFF, "512");         // 1023 * 1.5 / 3 + 0.5
    // AIN1_GAIN 2.5 gives 0.25, above 0.2: the family's defaults and a warning.
    EXPECT_EQ(f.AI1GAIN, "0.1222222");
    EXPECT_EQ(f.AI10VOFF, "562");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text, "Analog Input 1 not calibrated.Default values have been set!");
    EXPECT_EQ(warnings[0].title, "System Warning");
    EXPECT_EQ(warnings[0].icon, MessageIcon::Warning);
    EXPECT_EQ(f.SNUM, "kept");

    // Divider 40, and the integer part of the offset (1023 * 0.75 / 3 + 0.5 = 256.25).
    TesterRecordText t = TesterRecordText::Good();
    t.vaanDiv = '4';
    t.values[Measure::AIN1_GAIN] = "1.0";
    // f is reused. With AIN1_GAIN 1.0 the gain is 0.1, within 0.2, so input 1 is calibrated, and
    // its offset keeps only the integer part of 256.25.
    ComputeCalibration(ParseReport(t.Text()), BoardFamily::FamilyB, f);
    EXPECT_EQ(f.AVVW, "0.007583");  // (0.26 / 30 + 0.26 / 40) * 0.5
    EXPECT_EQ(f.AI1GAIN, "0.100000");
    EXPECT_EQ(f.AI10VOFF, "256");
}

// The lines show values as they were compared: VAA_p -0.35 prints as 0.350000, divider 40 selects
// the 0.34 to 0.36 range for all four voltages, and a measure at 0 still gets its line.
TEST(CalibrationResultFile, LinesAsChecked) {
    TesterRecordText t = TesterRecordText::Good();
    t.vaapDiv = '4';
    t.values[Measure::VAA_p] = "-0.35";
    const auto lines = ImportResultLines(ParseReport(t.Text()), "AB12345");
    const std::vector<std::string> expected = {
        "--- SPEA IMPORT DATA RESULTS ---",
        "SN: AB12345 ",
        "VCC      = 14.500000 Min: 13.050000 Max: 15.950000",
        "P5       = 5.000000 Min: 4.750000 Max: 5.250000",
        "P33      = 3.300000 Min: 3.135000 Max: 3.465000",
        "VREF     = 3.000000 Min: 2.907672 Max: 3.087528",
        "pVA      = 5.000000 Min: 4.750000 Max: 5.250000",
        "VAAp_Div = 40.000000 VAAn_Div: 30.000000 VBBp_Div: 30.000000 VBBn_Div: 30.000000",
        "VAA_Rp   = 0.600000 Min: 0.500000 Max: 1.000000",
        "VAA_Rn   = 0.900000 Min: 0.500000 Max: 1.000000",
        "VBB_Rp   = 0.600000 Min: 0.500000 Max: 1.000000",
        "VBB_Rn   = 0.600000 Min: 0.500000 Max: 1.000000",
        "VAA_p    = 0.350000 Min: 0.340000 Max: 0.360000",
        "VBB_p    = 0.270000 Min: 0.340000 Max: 0.360000",
        "VAA_n    = 0.260000 Min: 0.340000 Max: 0.360000",
        "VBB_n    = 0.270000 Min: 0.340000 Max: 0.360000",
        "VREF2    = 0.000000 Min: 1.588190 Max: 1.706810",
        "--------------------------------",
    };
    EXPECT_EQ(lines, expected);
}

// Each request writes the report to ZRB0405TAR in a temporary folder. The firmware text names
// ZRB04, so the family is FamilyA, and the result goes to Result_Spea.txt.
class CalibrationImport : public ::testing::Test {
protected:
    TestFolder folder{"calib-import"};
    ImportRequest Request(const std::string& report, const std::string& board) {
        std::ofstream(folder.Path("ZRB0405TAR"), std::ios::binary) << report;
        return {folder.Path("ZRB0405TAR"), board, "DLKFW 000 V03.10.02 ZRB04", "V03.10.02",
                folder.Path("Result_Spea.txt")};
    }
    // FamilyB defaults with AVIS and SNUM changed, so a test can see whether the import overwrote
    // the fields or left them alone.
    static CalibrationFields Typed() {
        CalibrationFields f;
        ApplyDefaultValues(BoardFamily::FamilyB, f);
        f.AVIS = "0.5";
        f.SNUM = "00000007";
        return f;
    }
};

TEST_F(CalibrationImport, MatchedBoardFillsTheFieldsAndWritesTheResultFile) {
    // The report prints the board with a blank or without one; the operator types it
    // either way: every pair finds the record and stores the same codes.
    for (const char* reported : {"AB123453500A0302", "AB12345350 0A0302"}) {
        for (const char* typed : {"AB123453500A0302", "AB12345350 0A0302"}) {
            SCOPED_TRACE(std::string(reported) + " / " + typed);
            const std::string report =
                TesterRecordText::Good(reported).Text() + TesterRecordText::Good("CD67890111 0102").Text();
            CalibrationFields f = Typed();
            const ImportOutcome ok = ImportCalibration(Request(report, typed), f);
            ASSERT_EQ(ok.status, ImportStatus::Imported);
            EXPECT_EQ(f.AVIS, "0.200000");
            // SENSTYPE and AVTEMP come from the drive's ZRB04 firmware, family A, not from the
            // FamilyB values in Typed().
            EXPECT_EQ(f.SENSTYPE, 1);  // family A (ZRB04)
            EXPECT_EQ(f.AVTEMP, "0.0052974");
            EXPECT_EQ(f.SNUM, "AB12345");
            EXPECT_EQ(f.PCODE, "0350000A");
            EXPECT_EQ(f.RNUM, "00030002");
            ASSERT_EQ(ok.messages.size(), 2u);
            EXPECT_EQ(ok.messages[1].text, "Calibration values succesfully imported!");
            EXPECT_EQ(ok.messages[1].title, "System Information");
            const std::string file = ReadFileText(folder.Path("Result_Spea.txt"));
            // The result file uses CR LF line ends, and its SN line carries the board id with
            // blanks removed, whichever way it was typed.
            EXPECT_EQ(file.substr(0, 72), "--- SPEA IMPORT DATA RESULTS ---\r\nSN: AB123453500A0302 \r\nVCC      = 14.5");
            EXPECT_EQ(ok.resultPath, folder.Path("Result_Spea.txt"));
        }
    }
    // A code that does not decode is refused before the report is read: nothing changes.
    CalibrationFields f = Typed();
    // The letter O in "03O2" is not a hex digit, so the PCB revision is refused, and f stays equal
    // to Typed().
    const ImportOutcome bad = ImportCalibration(Request(TesterRecordText::Good().Text(), "AB12345350 0A03O2"), f);
    EXPECT_EQ(bad.status, ImportStatus::Refused);
    EXPECT_TRUE(bad.badBoardId);
    EXPECT_NE(bad.messages.back().text.find("PCB revision"), std::string::npos) << bad.messages.back().text;
    EXPECT_EQ(f, Typed());
}

TEST_F(CalibrationImport, IdentityFromTheTypedText) {
    // The second record has an empty board id, which is the record an empty typed text takes as
    // the last one.
    const std::string report = TesterRecordText::Good("AB123453500A0302").Text() + TesterRecordText::Good("").Text();
    CalibrationFields f = Typed();
    ASSERT_EQ(ImportCalibration(Request(report, "AB123453500A0302"), f).status, ImportStatus::Imported);
    EXPECT_EQ(f.SNUM, "AB12345");
    EXPECT_EQ(f.PCODE, "0350000A");
    EXPECT_EQ(f.RNUM, "00030002");

    // Empty text: the last record, and every number 255.
    f = Typed();
    ASSERT_EQ(ImportCalibration(Request(report, ""), f).status, ImportStatus::Imported);
    EXPECT_EQ(f.SNUM, "");
    EXPECT_EQ(f.PCODE, "00FF00FF");
    EXPECT_EQ(f.RNUM, "00FF00FF");
}

TEST_F(CalibrationImport, NotFoundFillsDefaultsAndIdentity) {
    CalibrationFields f = Typed();
    // Not found fills the family A defaults from the firmware text, keeps the typed text as SNUM,
    // sets both codes to 255 each, and writes no result file.
    const ImportOutcome out = ImportCalibration(Request(TesterRecordText::Good("XX").Text(), "QQ11111"), f);
    EXPECT_EQ(out.status, ImportStatus::NotFound);
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_EQ(out.messages[0].text, "Board serial number not found!");
    EXPECT_EQ(out.messages[0].title, "System Error");
    CalibrationFields expected;
    ApplyDefaultValues(BoardFamily::FamilyA, expected);
    expected.SNUM = "QQ11111";
    expected.PCODE = expected.RNUM = "00FF00FF";
    EXPECT_EQ(f, expected);
    EXPECT_FALSE(out.resultWritten);
}

TEST_F(CalibrationImport, RefusalsLeaveTheFieldsAlone) {
    TesterRecordText hot = TesterRecordText::Good();
    hot.values[Measure::VCC] = "16.0";
    TesterRecordText noVref = TesterRecordText::Good();
    noVref.values.erase(Measure::VREF);
    struct Case {
        std::string report;
        std::string driveVersion;
        bool reportMissing;
        const char* message;
        bool resultWritten;
    } cases[] = {
        {TesterRecordText::Good().Text(), "<< UNKNOWN >>", false, "Unknown board connected (try to connect again)!", false},
        {"", "V03.10.02", true, "Cannot open SPEA file!", false},
        {hot.Text(), "V03.10.02", false, "Board calibration data out of tolerance:\n VCC Value: 16.000000", true},
        {noVref.Text(), "V03.10.02", false, "Board calibration data incomplete:\n VREF", true},
    };
    for (const Case& c : cases) {
        // The result file is removed first, so each case's existence check sees only its own
        // write.
        std::filesystem::remove(folder.Path("Result_Spea.txt"));
        ImportRequest request = Request(c.report, "");
        request.driveVersionText = c.driveVersion;
        if (c.reportMissing) request.reportPath = folder.Path("no-such-report");
        CalibrationFields f = Typed();
        const ImportOutcome out = ImportCalibration(request, f);
        EXPECT_EQ(out.status, ImportStatus::Refused) << c.message;
        EXPECT_EQ(f, Typed()) << c.message;
        ASSERT_FALSE(out.messages.empty());
        // rfind at position 0 checks that the message starts with the expected text.
        EXPECT_EQ(out.messages.back().text.rfind(c.message, 0), 0u) << out.messages.back().text;
        EXPECT_EQ(out.messages.back().icon, MessageIcon::Error);
        // Tolerance and completeness refusals still write the result file, while an unknown drive
        // and a missing report do not.
        EXPECT_EQ(std::filesystem::exists(folder.Path("Result_Spea.txt")), c.resultWritten) << c.message;
    }
}

TEST(CalibrationImages, BytesOfTheThreeImages) {
    CalibrationBlocks base;
    // Bytes that can be told apart show which of them the images keep as read.
    for (std::size_t i = 0; i < base.calibration.size(); ++i) base.calibration[i] = uint8_t(0xC0 + i);
    for (std::size_t i = 0; i < base.analog.size(); ++i) base.analog[i] = uint8_t(0x80 + i);
    CalibrationFields f;
    ApplyDefaultValues(BoardFamily::FamilyB, f);
    // "2,5" reads as 2.5, the same as "2.5".
    f.VRFH = "2,5";  // the system's decimal comma
    f.SNUM = "AB12345";
    // Lowercase hex is accepted, and RNUM "30002" is shorter than eight digits yet still reads.
    f.PCODE = "0350000a";
    f.RNUM = "30002";
    // 300 is 0x012C and goes in little-endian as 2C 01 at offset 44, as the check below expects.
    f.MOTTHWL = "300";
    const ImagesOrRefusal built = BuildCalibrationImages(f, base);
    ASSERT_TRUE(built.images) << built.refusal.text;
    const CalibrationImages& im = *built.images;
    const std::array<uint8_t, 20> identity = {0, 0, 0, 0, 0x0A, 0x00, 0x50, 0x03, 0x02, 0x00,
                                              0x03, 0x00, 0x45, 0x23, 0xB1, 0x0A, 0, 0, 0, 0};
    EXPECT_EQ(im.identity, identity);
    // First four bytes as read; 2.5f = 0x40200000; 1023.0f = 0x447FC000; AVVBUS 0.017544f.
    EXPECT_EQ(std::vector<uint8_t>(im.calibration.begin(), im.calibration.begin() + 12),
              (std::vector<uint8_t>{0xC0, 0xC1, 0xC2, 0xC3, 0x00, 0x00, 0x20, 0x40, 0x00, 0xC0, 0x7F, 0x44}));
    float avvbus;
    // memcpy reads the float at offset 40 byte by byte, so the array's alignment does not matter.
    std::memcpy(&avvbus, &im.calibration[40], 4);
    EXPECT_EQ(avvbus, 0.017544f);
    // Thermal limits 300 and 100, sensor LM35 (2); the calibration block is 50 bytes.
    EXPECT_EQ(std::vector<uint8_t>(im.calibration.begin() + 44, im.calibration.end()),
              (std::vector<uint8_t>{0x2C, 0x01, 100, 0, 2, 0}));
    // Analog: the two gains, the two offsets (554 = 0x022A), the rest as read.
    float gain1;
    std::memcpy(&gain1, &im.analog[8], 4);
    EXPECT_EQ(gain1, 0.1368631f);
    EXPECT_EQ(std::vector<uint8_t>(im.analog.begin(), im.analog.begin() + 4),
              (std::vector<uint8_t>{0x80, 0x81, 0x82, 0x83}));
    // From offset 12 the two offsets of 554 are stored as 2A 02 each, and the bytes after them are
    // kept as read.
    EXPECT_EQ(std::vector<uint8_t>(im.analog.begin() + 12, im.analog.end()),
              (std::vector<uint8_t>{0x2A, 0x02, 0x2A, 0x02, 0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97}));
}

TEST(CalibrationImages, FieldsThatDoNotReadRefuseTheStore) {
    struct Case {
        void (*edit)(CalibrationFields&);
        const char* message;
    } cases[] = {
        {[](CalibrationFields& f) { f.SNUM = "FFFFFFFF"; }, "Not Valid Serial Number! Calibration procedure aborted!"},
        {[](CalibrationFields& f) { f.SNUM = ""; }, "Not Valid Serial Number! Calibration procedure aborted!"},
        {[](CalibrationFields& f) { f.SNUM = "123456789"; }, "Not Valid Serial Number! Calibration procedure aborted!"},
        {[](CalibrationFields& f) { f.PCODE = "03G0"; }, "Not Valid Serial Number! Calibration procedure aborted!"},
        {[](CalibrationFields& f) { f.RNUM = "-1"; }, "Not Valid Serial Number! Calibration procedure aborted!"},
        {[](CalibrationFields& f) { f.AVIS = "0.1x"; }, "AVIS: '0.1x' is not a valid floating point value"},
        {[](CalibrationFields& f) { f.AVVBUS = "1e50"; }, "AVVBUS: '1e50' is not a valid floating point value"},
        {[](CalibrationFields& f) { f.AI1GAIN = "nan"; }, "AI1GAIN: 'nan' is not a valid floating point value"},
        {[](CalibrationFields& f) { f.AI00VOFF = "70000"; }, "AI00VOFF: '70000' is not a valid integer value (0 to 65535)"},
        {[](CalibrationFields& f) { f.MOTTHPL = "1.5"; }, "MOTTHPL: '1.5' is not a valid integer value (0 to 65535)"},
    };
    // The base fields are valid (SNUM "1234", both codes "0"), so each edit breaks exactly one
    // field. The cases refuse 1e50 as out of float range, nan, 70000 above 65535, and 1.5 as not
    // an integer.
    for (const Case& c : cases) {
        CalibrationFields f;
        ApplyDefaultValues(BoardFamily::FamilyB, f);
        f.SNUM = "1234";
        f.PCODE = f.RNUM = "0";
        c.edit(f);
        const ImagesOrRefusal built = BuildCalibrationImages(f, {});
        EXPECT_FALSE(built.images) << c.message;
        EXPECT_EQ(built.refusal.text, c.message);
        EXPECT_EQ(built.refusal.icon, MessageIcon::Error);
    }
}

TEST(CalibrationImages, Labels) {
    EXPECT_EQ(ProductCodeLabel(0x0350000A), " ZRB04 V0A");
    EXPECT_EQ(ProductCodeLabel(0x0478FF01), " ZRB09 V01");
    EXPECT_EQ(ProductCodeLabel(0x12340001), "??? V01");
    EXPECT_EQ(ProductCodeLabel(0xFFFFFFFF), "");
    EXPECT_EQ(RevisionLabel(0x00030002), " Mount R03 PCB-02");
    EXPECT_EQ(RevisionLabel(0xFFFFFFFF), "");
}

}  // namespace
