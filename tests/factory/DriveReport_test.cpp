// Capture records, the objects-file path rule, and the drive report against the
// virtual drive: sections, error lines, objects lines, a failed read, a drive without
// application firmware, and the files it must not touch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "factory/DriveReport.h"
#include "model/ConfigurationFile.h"
#include "model/Connection.h"
#include "tests/model/DriveFixture.h"
#include "tests/support/TestFiles.h"

namespace {

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
        lines.push_back(text.substr(start, at - start));
    lines.push_back(text.substr(start));
    return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(CaptureRecord, ThirtyFourLinesWithTheColumnsOfThePage) {
    DiagPage page;
    page.push_back({"IT_PHA", "", "1.5000", "A"});
    page.push_back({"IT_PHB", "", "-0.7500", "A"});
    page.push_back({"L_PHA", "", "0.0035000", "H"});
    page.push_back({"VBUS", "", "48.0000", "V"});
    const std::string r = CaptureRecord(page, "13/12/2026 14:00:00");
    EXPECT_EQ(std::count(r.begin(), r.end(), '\n'), 34);
    const auto lines = SplitLines(r);
    ASSERT_EQ(lines.size(), 35u);  // the last one is empty: the next record starts there
    EXPECT_EQ(lines[0], "TQR Drive Diagnostic captured on : 13/12/2026 14:00:00");
    EXPECT_EQ(lines[1], std::string(51, '-'));
    EXPECT_EQ(lines[2], "             PHASE A               PHASE B");
    EXPECT_EQ(lines[4], "Itarget:      1.5000 A             -0.7500 A");
    EXPECT_EQ(lines[5], "Im media:            A                     A");  // a control the page lacks
    EXPECT_EQ(lines[31], "L:            0.0035000 H                    H ");
    EXPECT_EQ(lines[32], "Vbus:        48.0000 V");
    EXPECT_EQ(lines[33], std::string(51, '-'));
    EXPECT_EQ(lines[34], "");
    EXPECT_EQ(WithCrLf("a\nb\n"), "a\r\nb\r\n");
}

TEST(CaptureRecord, FileReplacedOrAppendedAndAnUnopenableOneSaysWhy) {
    TestFolder dir("diag-capture");
    const std::string path = dir.Path("capture.txt");
    CaptureFile f;
    std::string error;
    ASSERT_TRUE(f.Open(path, false, error));
    ASSERT_TRUE(f.Append("one\n"));
    f.Close();
    ASSERT_TRUE(f.Open(path, true, error));
    ASSERT_TRUE(f.Append("two\n"));
    f.Close();
    EXPECT_EQ(ReadFileText(path), "one\r\ntwo\r\n");
    // A new capture keeps the earlier file until its first record replaces it whole: a
    // capture whose first sample never came loses nothing.
    ASSERT_TRUE(f.Open(path, false, error));
    f.Close();
    EXPECT_EQ(ReadFileText(path), "one\r\ntwo\r\n");
    ASSERT_TRUE(f.Open(path, false, error));
    EXPECT_EQ(ReadFileText(path), "one\r\ntwo\r\n");
    ASSERT_TRUE(f.Append("three\n"));
    EXPECT_EQ(ReadFileText(path), "three\r\n");
    ASSERT_TRUE(f.Append("four\n"));
    f.Close();
    EXPECT_EQ(ReadFileText(path), "three\r\nfour\r\n");
    EXPECT_FALSE(f.Open(dir.Path("missing/capture.txt"), false, error));
    EXPECT_NE(error.find("missing/capture.txt"), std::string::npos);
    EXPECT_FALSE(f.Append("lost\n"));
}

// Only a regular file is a capture file: a FIFO would hang the sampling, a device or a
// folder would swallow it. Refused at Open, in both modes.
TEST(CaptureRecord, WhatIsNotARegularFileIsRefusedAtOnce) {
    TestFolder dir("diag-capture-kinds");
    ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.Path("folder"));
    for (const std::string& path : {dir.Path("fifo"), dir.Path("folder"), std::string("/dev/null")}) {
        for (bool append : {false, true}) {
            SCOPED_TRACE(path + (append ? " (append)" : ""));
            CaptureFile f;
            std::string error;
            EXPECT_FALSE(f.Open(path, append, error));
            EXPECT_EQ(error, path + " is not a regular file");
            EXPECT_FALSE(f.IsOpen());
        }
    }
}

TEST(ReportObjectsPath, OnlyTheFileNamesSuffixIsReplaced) {
    struct Case {
        const char* report;
        const char* objects;
    } cases[] = {{"/data/release.2/report.txt", "/data/release.2/report.cfg"},
                 {"/data/release.2/report", "/data/release.2/report.cfg"},
                 {"/data/drive.a.txt", "/data/drive.a.cfg"},
                 {"/data/report.cfg", "/data/report_objects.cfg"},
                 {"capture.txt", "capture.cfg"}};
    for (const auto& c : cases) EXPECT_EQ(ReportObjectsPath(c.report), c.objects) << c.report;
}

class ReportOnDrive : public ::testing::Test {
protected:
    DriveReportRequest Request(const std::string& name) {
        DriveReportRequest rq;
        rq.node = 1;
        rq.path = dir.Path(name);
        rq.when = "13/12/2026 14:00:00";
        for (std::size_t i = 0; i < rq.identity.size(); ++i) rq.identity[i] = "F" + std::to_string(i);
        return rq;
    }
    TestFolder dir{"diag-report"};
};

TEST_F(ReportOnDrive, SectionsErrorLinesObjectsAndCommands) {
    LinkOnDrive link;
    link.Drive().UseManualClock();
    link.Drive().SetWorkingTime(3725);
    link.Drive().LogError(21);
    link.Drive().SetWorkingTime(3726);
    link.Drive().LogError(97);
    // Unsent edits in the shared cache and commands structure stay as they are.
    const int row = FindObjectRow(0x1010);
    ASSERT_GE(row, 0);
    ObjectValueCache[row].intValue = 12345;
    CommandsStructure.NumCmds = 9;
    std::vector<int> steps;
    OperationProgress progress{[&](int done, int, const std::string&) {
        if (steps.empty() || steps.back() != done) steps.push_back(done);
        return true;
    }};
    DiagData data;
    const DriveReportResult r = WriteDriveReport(Request("release.2.txt"), data, progress);
    ASSERT_EQ(r.outcome, ReportOutcome::Written) << r.message;
    EXPECT_EQ(ObjectValueCache[row].intValue, 12345);
    EXPECT_EQ(CommandsStructure.NumCmds, 9);
    EXPECT_EQ(steps, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    const std::string text = ReadFileText(dir.Path("release.2.txt"));
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);  // CR LF line ends
    std::string plain = text;
    plain.erase(std::remove(plain.begin(), plain.end(), '\r'), plain.end());
    const auto lines = SplitLines(plain);
    EXPECT_EQ(lines[0], "TQR Drive Info captured on : 13/12/2026 14:00:00");
    EXPECT_EQ(lines[2], " DRIVE VERSION : F0");
    EXPECT_EQ(lines[10], " DRIVE Temp.   : F8 °C");
    EXPECT_EQ(lines[12], " DRIVE_Status  : F10");
    EXPECT_TRUE(Contains(lines, " THERMAL PROTECTION at 1h.2m.5s"));
    EXPECT_TRUE(Contains(lines, "  Undefined error!"));
    EXPECT_TRUE(Contains(lines, " Working Hours   : 1H 2M 6S"));
    EXPECT_TRUE(Contains(lines, " P1 Counter      : 1"));
    EXPECT_TRUE(Contains(lines, " SRV Counter     : 0"));
    EXPECT_TRUE(Contains(lines, " Thermal Sensor  : LM35"));
    EXPECT_TRUE(Contains(lines, " Product_Code    : 0350000A  ZRB04 V0A"));
    EXPECT_TRUE(Contains(lines, " Revision_Number : 00030002  Mount R03 PCB-02"));
    EXPECT_TRUE(Contains(lines, " ADC bit 0A PHA       : 512"));
    EXPECT_TRUE(Contains(lines, " EEPROM Verify Counter: 3"));
    EXPECT_TRUE(Contains(lines, " 1000 Position_Actual_Value      = 0"));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind(" 1008 Current_Actual_Value       = ", 0) == 0;
    }));
    EXPECT_TRUE(Contains(lines, " CMD: 0000 Par0:     0 A:    0 D:    0 V:     0"));
    EXPECT_EQ(lines.back(), std::string(51, '-'));

    // The objects file: writable objects only, and a configuration file the tool reads.
    ASSERT_EQ(r.objectsPath, dir.Path("release.2.cfg"));
    const std::string objects = ReadFileText(r.objectsPath);
    EXPECT_EQ(objects.rfind("TQR MODBUS MON\r\nDRV_OBJ\r\n", 0), 0u);
    EXPECT_EQ(objects.find("\n1008 "), std::string::npos);  // read-only: listed in the report only
    EXPECT_NE(objects.find("\n1010 "), std::string::npos);
    ConfigurationFile parsed;
    std::string why;
    ASSERT_EQ(ParseConfigurationText(objects, parsed, &why), ConfigFileStatus::Ok) << why;
    EXPECT_TRUE(parsed.hasCommands);
    EXPECT_EQ(parsed.commands.size(), 16u);
    EXPECT_EQ(FieldText(WorkingPage(data), "WORK_HH"), "1");  // the pages can show what was read
}

TEST_F(ReportOnDrive, AFailedSectionIsWrittenAndTheReportGoesOn) {
    LinkOnDrive link;
    link.FailRegister(0x42B0);
    link.FailRegister(0x4020);
    link.FailRegister(0x1010);
    DiagData data;
    const DriveReportResult r = WriteDriveReport(Request("r.txt"), data);
    ASSERT_EQ(r.outcome, ReportOutcome::Written);
    const auto lines = SplitLines(ReadFileText(dir.Path("r.txt")));
    EXPECT_TRUE(Contains(lines, "<< Unable to read Alarms >> \r"));
    EXPECT_TRUE(Contains(lines, "<< Unable to read Buffer_Errors >> \r"));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind(" 1010 ", 0) == 0 && l.find("= ????") != std::string::npos;
    }));
    EXPECT_TRUE(Contains(lines, "Calibration Values:\r"));
    EXPECT_EQ(ReadFileText(dir.Path("r.cfg")).find("\n1010 "), std::string::npos);
}

TEST_F(ReportOnDrive, NoApplicationFirmwareGivesHeaderAndErrorsOnly) {
    LinkOnDrive link;
    DiagData data;
    DriveReportRequest rq = Request("nofw.txt");
    rq.noAppFirmware = true;
    ASSERT_EQ(WriteDriveReport(rq, data).outcome, ReportOutcome::Written);
    std::string text = ReadFileText(rq.path);
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    const auto lines = SplitLines(text);
    ASSERT_EQ(lines.size(), 17u);  // 13 header lines, the heading (2) and no entries, the closing line
    EXPECT_EQ(lines[14], "BUFFER ERRORS:");
    EXPECT_EQ(lines[16], std::string(51, '-'));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("nofw.cfg")));
}

TEST_F(ReportOnDrive, AnExistingObjectsFileIsReplacedOnlyWhenAllowed) {
    LinkOnDrive link;
    { std::ofstream(dir.Path("keep.cfg")) << "mine\n"; }
    DriveReportRequest rq = Request("keep.txt");
    DiagData data;
    EXPECT_EQ(WriteDriveReport(rq, data).outcome, ReportOutcome::NotReplaced);
    EXPECT_EQ(ReadFileText(dir.Path("keep.cfg")), "mine\n");
    EXPECT_FALSE(std::filesystem::exists(rq.path));
    EXPECT_TRUE(link.Requests().empty());
    std::string asked;
    rq.replaceObjects = [&](const std::string& p) {
        asked = p;
        return true;
    };
    EXPECT_EQ(WriteDriveReport(rq, data).outcome, ReportOutcome::Written);
    EXPECT_EQ(asked, dir.Path("keep.cfg"));
    EXPECT_NE(ReadFileText(dir.Path("keep.cfg")), "mine\n");
}

TEST_F(ReportOnDrive, UncreatableFilesAndACancelStopWithTheirOutcome) {
    LinkOnDrive link;
    DiagData data;
    DriveReportRequest rq = Request("r.txt");
    rq.path = dir.Path("no-folder/r.txt");
    EXPECT_EQ(WriteDriveReport(rq, data).outcome, ReportOutcome::ReportNotCreated);
    EXPECT_TRUE(link.Requests().empty());

    rq = Request("blocked.txt");
    std::filesystem::create_directory(dir.Path("blocked.cfg"));  // a folder where the objects file goes
    rq.replaceObjects = [](const std::string&) { return true; };
    const DriveReportResult r = WriteDriveReport(rq, data);
    EXPECT_EQ(r.outcome, ReportOutcome::ObjectsNotCreated);
    EXPECT_EQ(r.message, "Unable to save objects to file!");
    EXPECT_NE(ReadFileText(rq.path).find("Drive Objects:"), std::string::npos);

    rq = Request("cancel.txt");
    OperationProgress cancelAt4{[](int done, int, const std::string&) { return done < 4; }};
    EXPECT_EQ(WriteDriveReport(rq, data, cancelAt4).outcome, ReportOutcome::Cancelled);
    const std::string text = ReadFileText(rq.path);
    EXPECT_NE(text.find("Alarms:"), std::string::npos);
    EXPECT_EQ(text.find("Calibration Values:"), std::string::npos);

    // Stopped among the objects: the report so far is kept, a part of an objects file
    // (which could later be sent to a drive) never is.
    rq = Request("cancel8.txt");
    OperationProgress cancelAt8{[](int done, int, const std::string&) { return done < 8; }};
    const DriveReportResult stopped = WriteDriveReport(rq, data, cancelAt8);
    EXPECT_EQ(stopped.outcome, ReportOutcome::Cancelled);
    EXPECT_NE(ReadFileText(rq.path).find("Drive Objects:"), std::string::npos);
    EXPECT_TRUE(stopped.objectsPath.empty());
    EXPECT_FALSE(std::filesystem::exists(ReportObjectsPath(rq.path)));
}

// The report and its objects file go together: a report that cannot be saved at the
// end takes the new objects file back (the earlier one stays, or none is left), and the
// reason is given.
TEST_F(ReportOnDrive, AReportThatCannotBeSavedLeavesTheObjectsFileAsItWas) {
    LinkOnDrive link;
    DiagData data;
    for (bool objectsBefore : {true, false}) {
        SCOPED_TRACE(objectsBefore);
        const std::string name = objectsBefore ? "before.txt" : "none.txt";
        DriveReportRequest rq = Request(name);
        const std::string objectsPath = ReportObjectsPath(rq.path);
        if (objectsBefore) std::ofstream(objectsPath) << "mine\n";
        rq.replaceObjects = [](const std::string&) { return true; };
        // While the drive is read, a folder takes the report's place.
        OperationProgress blockReport{[&](int done, int, const std::string&) {
            if (done == 9) std::filesystem::create_directories(rq.path);
            return true;
        }};
        const DriveReportResult r = WriteDriveReport(rq, data, blockReport);
        EXPECT_EQ(r.outcome, ReportOutcome::ReportNotCreated);
        EXPECT_EQ(r.message, "Unable to save to file!");
        EXPECT_NE(r.reason.find(rq.path + " is not a regular file"), std::string::npos) << r.reason;
        EXPECT_TRUE(r.objectsPath.empty());
        if (objectsBefore) EXPECT_EQ(ReadFileText(objectsPath), "mine\n");
        else EXPECT_FALSE(std::filesystem::exists(objectsPath));
    }
}

// A float object that holds no number is left out of the objects file (which a send
// would refuse whole) and the report says so; the file stays a configuration file.
TEST_F(ReportOnDrive, AFloatThatIsNotANumberIsLeftOutOfTheObjectsFile) {
    LinkOnDrive link;
    link.Drive().SetRegisterFloat(0x2246, std::numeric_limits<float>::quiet_NaN());  // Impact_Factor
    DiagData data;
    const DriveReportResult r = WriteDriveReport(Request("nan.txt"), data);
    ASSERT_EQ(r.outcome, ReportOutcome::Written) << r.message;
    EXPECT_EQ(r.leftOut, std::vector<std::string>{"Impact_Factor"});
    const std::string objects = ReadFileText(r.objectsPath);
    EXPECT_EQ(objects.find("\n2246 "), std::string::npos);
    ConfigurationFile parsed;
    std::string why;
    EXPECT_EQ(ParseConfigurationText(objects, parsed, &why), ConfigFileStatus::Ok) << why;
    EXPECT_NE(ReadFileText(dir.Path("nan.txt")).find(std::string("Impact_Factor") + " "), std::string::npos);
    EXPECT_NE(ReadFileText(dir.Path("nan.txt")).find(kReportLeftOutNote), std::string::npos);
}

// Texts the drive sends are shown with their control characters as '?': an escape
// sequence in the system code must neither reach a terminal nor split a report line.
TEST(ShownDriveText, ControlCharactersBecomeQuestionMarks) {
    EXPECT_EQ(ShownDriveText("VJ4012-A"), "VJ4012-A");
    EXPECT_EQ(ShownDriveText("\x1b]0;x\x07\x1b[2J"), "?]0;x??[2J");
    EXPECT_EQ(ShownDriveText("a\r\nb\tc\x7f\x9b\xe9"), "a??b?c??\xe9");  // C0, DEL, C1; Latin-1 letters stay
}

}  // namespace
