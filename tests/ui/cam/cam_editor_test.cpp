// The CAM editor as a technician uses it: points, grid, files, transfers and commands.
#include <QLabel>
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <fstream>

#include "cam/CamFiles.h"
#include "cam/CamTransfer.h"
#include "drive/CamRegisters.h"
#include "tests/ui/cam/cam_fixture.h"

namespace {

using CamEditorTest = CamEditorFixture;

// The "current" preset gives a drive without the CAM firmware, so the refusal paths can be tested.
class CamEditorPlainDrive : public CamEditorFixture {
protected:
    CamEditorPlainDrive() : CamEditorFixture("current") {}
};

// In a Modbus function 16 frame, data starts at byte 7, after the address, function, start
// register, quantity and byte count. This joins bytes 7 to 10, high byte first, into a signed
// value. For example, FF FF FF 40 gives -192.
int32_t Written32(const sim::LoggedRequest& r) {
    return int32_t(uint32_t(r.frame[7]) << 24 | uint32_t(r.frame[8]) << 16 | uint32_t(r.frame[9]) << 8 | r.frame[10]);
}

TEST_F(CamEditorTest, PointsStaySortedWithShortNamesAndOneDecimal) {
    AddPoint(90, "45", CamCubic);
    AddPoint(30, "12,34", CamLinear);
    EXPECT_EQ(editor->pointDialog->Point_Position->text(), "12.34");  // written back with a point
    AddPoint(60, "-7.25", CamSCurve);
    // Each list entry is the angle padded to three digits, the position with one decimal, and a
    // short interpolation name. They are sorted by angle, whatever order they were added in.
    // "12,34" is stored as 12.3f and "-7.25" as -7.2f, matching the stored points below.
    EXPECT_EQ(Items(), (QStringList{"030 : 12.3 Lin", "060 : -7.2 S Cur", "090 : 45.0 Cub"}));
    ASSERT_EQ(editor->cam.pointCount, 3);
    EXPECT_EQ(editor->cam.points[0], (CamPoint{30, CamLinear, 12.3f, 0}));
    EXPECT_EQ(editor->cam.points[1], (CamPoint{60, CamSCurve, -7.2f, 0}));
    EXPECT_EQ(editor->cam.points[2], (CamPoint{90, CamCubic, 45.0f, 0}));

    // An angle in use keeps the dialog open with its message; nothing is added.
    AddPoint(60, "1", CamLinear);
    EXPECT_EQ(script.Last().text, "Angle is already defined! Choose a different angle");
    EXPECT_EQ(script.Last().title, "System Error");
    EXPECT_EQ(editor->cam.pointCount, 3);

    // Editing: the angle is fixed (and never "already defined"), position shown as 0.0.
    editor->CAM_Items->setCurrentRow(1);
    dialogAnswers.push_back([](QDialog* d) {
        auto* p = static_cast<TCAM_Add_Point*>(d);
        EXPECT_FALSE(p->Point_Angle->isEnabled());
        EXPECT_EQ(p->Point_Position->text(), "-7.2");
        p->Point_Position->setText("8");
        p->Point_Interpolation->setCurrentIndex(CamPolynomial);
        p->BitBtn1Click();
    });
    // The prompt count is saved so the test can prove that editing shows no message.
    const std::size_t shown = script.shown.size();
    editor->CAM_ItemsDblClick();
    EXPECT_EQ(script.shown.size(), shown);
    EXPECT_EQ(Items()[1], "060 : 8.0 Poly");

    // Delete asks; Delete All empties.
    editor->CAM_Items->setCurrentRow(0);
    script.answers.push_back(true);
    editor->DeletePoint1Click();
    EXPECT_EQ(script.Last().text, "Are you sure to delete the selected CAM point?");
    EXPECT_EQ(Items(), (QStringList{"060 : 8.0 Poly", "090 : 45.0 Cub"}));
    // After a delete the remaining points move down, so index 0 now holds angle 60.
    EXPECT_EQ(editor->cam.points[0].angle, 60);
    script.answers.push_back(true);
    editor->DeleteAllPoints1Click();
    EXPECT_EQ(editor->cam.pointCount, 0);
    EXPECT_EQ(editor->CAM_Items->count(), 0);
}

TEST_F(CamEditorTest, At360PointsAddingIsRefused) {
    editor->cam.pointCount = 359;
    // Angles 0 to 358 are filled directly, which leaves 359 free for the one point added through
    // the dialog.
    for (int k = 0; k < 359; ++k) editor->cam.points[std::size_t(k)] = {k, CamLinear, 0, 0};
    AddPoint(359, "1", CamLinear);
    EXPECT_EQ(editor->cam.pointCount, 360);
    // No dialog answer is queued here. If a dialog opened, the fixture's "an unexpected dialog"
    // expectation would fail, so this also proves the limit is checked before any dialog.
    editor->AddPoint1Click();  // no dialog
    EXPECT_EQ(script.Last().text, "Max CAM Points reached!");
    EXPECT_EQ(editor->cam.pointCount, 360);
}

TEST_F(CamEditorTest, RebuildFillsGridAndChartOrRefusesWithoutPoints) {
    editor->SetCellText(7, "3.5");
    // GridToTable copies the edited cell into cam.table. This gives a known value at degree 7 to
    // watch through the refused and declined rebuilds.
    editor->GridToTable();
    script.answers.push_back(true);
    editor->RebuildCAMTable1Click();
    EXPECT_EQ(script.Last().text, "At least one point is required to create a new CAM table.");
    EXPECT_EQ(script.Last().title, "System Information");
    EXPECT_EQ(editor->cam.table[7], 3.5);

    AddPoint(4, "8", CamLinear);
    // The point changes the list only: the status line says where the table changes.
    EXPECT_TRUE(editor->StatusLine->text().contains("\"Rebuild CAM Table\""));
    script.answers.push_back(false);
    editor->RebuildCAMTable1Click();
    EXPECT_EQ(editor->cam.table[7], 3.5);  // declined
    EXPECT_FALSE(editor->StatusLine->text().isEmpty());
    script.answers.push_back(true);
    editor->RebuildCAMTable1Click();
    // An accepted rebuild clears the status line.
    EXPECT_TRUE(editor->StatusLine->text().isEmpty());
    // With one point at 4° and position 8, the table rises linearly from 0 at 0° by 2 per degree:
    // 2 at degree 1 and 6 at degree 3. It then holds 8 up to degree 360.
    EXPECT_EQ(editor->CellText(0), "0");
    EXPECT_EQ(editor->CellText(1), "2");
    EXPECT_EQ(editor->CellText(3), "6");
    EXPECT_EQ(editor->CellText(360), "8");
    // The curve has one chart point per table row, 0 to 360. The points series has one marker per
    // CAM point.
    ASSERT_EQ(editor->camSeries->count(), 361);
    EXPECT_EQ(editor->camSeries->at(2), QPointF(2, 4));
    ASSERT_EQ(editor->pointsSeries->count(), 1);
    EXPECT_EQ(editor->pointsSeries->at(0), QPointF(4, 8));
    // Both axes share the same range, so the two scales line up.
    EXPECT_EQ(editor->leftAxis->min(), editor->rightAxis->min());
    EXPECT_EQ(editor->leftAxis->max(), editor->rightAxis->max());
}

TEST_F(CamEditorTest, PasteInsertAndDeleteFollowTheGridRules) {
    editor->StringGrid1->setCurrentCell(10, 1);
    // Pasted lines fill successive rows from the current row. Each value goes into both the cell
    // and cam.table.
    editor->PasteText("1.5\r\n2.5");
    EXPECT_EQ(editor->CellText(10), "1.5");
    EXPECT_EQ(editor->CellText(11), "2.5");
    EXPECT_EQ(editor->cam.table[11], 2.5);
    editor->StringGrid1->setCurrentCell(20, 1);
    // Only the first tab-separated field of a line is kept, so the 4 is dropped. Several line
    // breaks in a row move down by only one row.
    editor->PasteText("3\t4\n\n\n5");
    EXPECT_EQ(editor->CellText(20), "3");
    EXPECT_EQ(editor->CellText(21), "5");  // a run of line breaks moves once
    editor->StringGrid1->setCurrentCell(359, 1);
    // Row 360 is the last row, so the 9 has nowhere to go and is dropped.
    editor->PasteText("7\n8\n9");  // stops at the last row
    EXPECT_EQ(editor->CellText(359), "7");
    EXPECT_EQ(editor->CellText(360), "8");

    editor->StringGrid1->setCurrentCell(10, 1);
    // Insert puts a blank row at the current row and shifts the rows below it down by one. The old
    // row 360 falls off the end. Delete then shifts them back up and leaves row 360 blank.
    editor->Insert1Click();
    EXPECT_EQ(editor->CellText(10), "");
    EXPECT_EQ(editor->CellText(11), "1.5");
    EXPECT_EQ(editor->CellText(12), "2.5");
    EXPECT_EQ(editor->CellText(360), "7");  // the last row's "8" dropped
    editor->Delete1Click();
    EXPECT_EQ(editor->CellText(10), "1.5");
    EXPECT_EQ(editor->CellText(360), "");
}

TEST_F(CamEditorTest, FilesLoadSaveAndImport) {
    AddPoint(180, "90", CamSCurve);
    script.answers.push_back(true);
    editor->RebuildCAMTable1Click();
    // The save dialog returns the next queued file name. The test later checks the dialog's title.
    script.files.push_back(QString::fromStdString(TempPath("a.dkCAM")));
    editor->BitBtn5Click();
    EXPECT_EQ(script.Last().title, "Save CAM File");
    const CamData saved = editor->cam;

    script.answers.push_back(true);
    // After confirmation, New Cam clears the points and resets the table to 0.
    editor->BitBtn3Click();  // New Cam
    EXPECT_EQ(editor->cam.pointCount, 0);
    EXPECT_EQ(editor->CAM_Items->count(), 0);
    EXPECT_EQ(editor->CellText(180), "0");

    script.files.push_back(QString::fromStdString(TempPath("a.dkCAM")));
    editor->BitBtn4Click();
    // Loading restores the whole CamData, including the table, the points and the settings.
    EXPECT_EQ(editor->cam, saved);
    EXPECT_EQ(Items(), QStringList{"180 : 90.0 S Cur"});
    EXPECT_EQ(editor->CellText(180), "90");

    std::ofstream(TempPath("bad.dkCAM"), std::ios::binary) << "ZAR CAM EDITOR V0.9\n";
    script.files.push_back(QString::fromStdString(TempPath("bad.dkCAM")));
    editor->BitBtn4Click();
    EXPECT_EQ(script.Last().text, "Unrecognized file format. Probably created with a different version of TQR Devuri Zevuzer");
    // A file whose header is not recognised is refused, and the data loaded before it stays as it
    // was.
    EXPECT_EQ(editor->cam, saved);

    std::ofstream(TempPath("e.asc"), std::ios::binary)
        << "Header=ECAM-4 Importfile\nVersion=2.2\nFactor_=2\nPoints_=2\nCamPoints\n1.25\n-3\n";
    script.files.push_back(QString::fromStdString(TempPath("e.asc")));
    editor->BitBtn9Click();
    EXPECT_EQ(script.Last().text, "ECAM-4 data file imported succesfully!");
    // Factor_=2 multiplies each imported point: 1.25 becomes 2.5 and -3 becomes -6.
    EXPECT_EQ(editor->CellText(0), "2.5");
    EXPECT_EQ(editor->CellText(1), "-6");
    std::ofstream(TempPath("f.asc"), std::ios::binary) << "Header=ECAM-4 Importfile\nVersion=3.0\n";
    script.files.push_back(QString::fromStdString(TempPath("f.asc")));
    editor->BitBtn9Click();
    const auto messages = script.Messages();
    // An unsupported version shows two messages: first the version message, then the general
    // import failure.
    EXPECT_EQ(messages[messages.size() - 2], "Not supported ECAM-4 file version!");
    EXPECT_EQ(messages.back(), "Error importing ECAM-4 data file!");

    std::ofstream(TempPath("t.txt"), std::ios::binary) << "4,5\nabc\n";
    script.files.push_back(QString::fromStdString(TempPath("t.txt")));
    editor->LoadTextFile1Click();
    // The cell keeps the text exactly as read, but the table gets the parsed 4.5.
    EXPECT_EQ(editor->CellText(0), "4,5");
    EXPECT_EQ(editor->cam.table[0], 4.5);
    EXPECT_EQ(editor->CellText(1), "abc");
    // -6 is the value that the ECAM-4 import left in row 1. "abc" does not change it.
    EXPECT_EQ(editor->cam.table[1], -60 * 0.1);  // unchanged by a text that is no number
}

TEST_F(CamEditorTest, SendRefusesANonNumberThenSendsAndStarts) {
    editor->SetCellText(5, "x");
    script.answers.push_back(true);
    editor->BitBtn6Click();
    EXPECT_EQ(script.Last().text,
              "The Motor degree of CAM degree 5 (row 6) is not a number: type a value there. Nothing was sent.");
    // A cell that is not a number stops the send before any command register is written. The
    // message names the CAM degree and the row, which is one higher.
    EXPECT_TRUE(Writes(drive::kRegCamCommand).empty());

    editor->SetCellText(5, "22,5");
    editor->SetCellText(6, "-45");
    script.answers.push_back(true);
    editor->BitBtn6Click();
    EXPECT_EQ(script.Last().text, "CAM data succesfully written to drive");
    // Sending rewrites the comma decimal in the cell with a point.
    EXPECT_EQ(editor->CellText(5), "22.5");
    // Table values go to registers 0x3000 plus the degree. With a scale of 45, 22.5 / 45 * 16384
    // gives 8192 and -45 gives -16384. The scale register holds 45 * 128 = 5760.
    EXPECT_EQ(int16_t(sim.Drive().Register(0x3000 + 5)), 8192);
    EXPECT_EQ(int16_t(sim.Drive().Register(0x3000 + 6)), -16384);
    EXPECT_EQ(int32_t(sim.Drive().Register32(drive::kRegCamScale)), 45 * 128);
    EXPECT_EQ(editor->cam.settings.tableScale, 45.0f);

    editor->BitBtn1Click();  // Homing
    editor->BitBtn2Click();  // Start CAM
    // Homing and then Start leave the drive's CAM status set to running.
    EXPECT_EQ(int32_t(sim.Drive().Register32(drive::kRegCamStatus)), drive::kCamRunning);
}

TEST_F(CamEditorTest, PartialSendBlocksStartUntilACompleteSend) {
    // The fault on register 0x3000 + 200 makes the first send stop partway through the table.
    sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::Exception, 0x3000 + 200, kMaxAttempts, 4));
    script.answers.push_back(true);
    editor->BitBtn6Click();
    EXPECT_EQ(script.Last().text, QString("Unable to write cam data!") + kCamTableIncompleteNote);
    EXPECT_TRUE(editor->DriveTableIncomplete());
    editor->BitBtn2Click();
    EXPECT_EQ(script.Last().text, kCamStartRefusedMessage);
    // The refused start writes no command. The one write logged is the STOP sent at the start of
    // the send.
    EXPECT_TRUE(Writes(drive::kRegCamCommand).size() == 1);  // only the send's STOP

    script.answers.push_back(true);
    editor->BitBtn6Click();
    EXPECT_FALSE(editor->DriveTableIncomplete());
    editor->BitBtn2Click();
    // Once a later send completes, the flag clears and Start is accepted. The command writes now
    // total three.
    EXPECT_EQ(Writes(drive::kRegCamCommand).size(), 3u);
}

TEST_F(CamEditorTest, PositioningArgumentsAndTheGetFromDrive) {
    editor->Edit2->setText("-1.5");
    editor->BitBtn10Click();
    editor->Edit3->setText("0,01");
    editor->BitBtn11Click();
    EXPECT_EQ(editor->Edit3->text(), "0.01");
    const auto args = Writes(drive::kRegCamArgument);
    ASSERT_EQ(args.size(), 2u);
    // Positions are sent scaled by 128: -1.5 * 128 = -192, and 0.01 * 128 = 1.28, which arrives as
    // 1.
    EXPECT_EQ(Written32(args[0]), -192);
    EXPECT_EQ(Written32(args[1]), 1);
    const auto codes = Writes(drive::kRegCamCommand);
    // frame[8] is the low byte of the first written register, which holds the command code.
    EXPECT_EQ(codes[0].frame[8], drive::kCamCmdAbsPositioning);
    EXPECT_EQ(codes[1].frame[8], drive::kCamCmdRelPositioning);

    // The scale 11520 is 90 * 128. Register 3 holds 8192, which reads back as 8192 / 16384 * 90 =
    // 45.
    sim.Drive().SetRegister(0x3000 + 3, 8192);
    sim.Drive().SetRegister32(drive::kRegCamScale, 11520);
    AddPoint(10, "1", CamLinear);
    script.answers.push_back(true);
    editor->BitBtn7Click();
    EXPECT_EQ(script.Last().text, "CAM data succesfully read from drive");
    EXPECT_EQ(editor->CellText(3), "45");
    // Reading from the drive replaces the table only. The point added above is kept.
    EXPECT_EQ(editor->cam.pointCount, 1);  // the points stay
}

TEST_F(CamEditorTest, OnlineShowsTheDriveStatus) {
    sim.Drive().SetRegister(0x1028, 200);
    sim.Drive().SetRegister32(0x1000, 50);
    editor->CheckBox1->setChecked(true);
    EXPECT_TRUE(editor->Timer1->isActive());
    // Ticks are called directly so each poll runs once at a known time, not on the running timer.
    editor->Timer1Timer();
    EXPECT_TRUE(editor->GroupBox2->isVisibleTo(editor.get()));
    EXPECT_EQ(editor->Edit1->text(), "Idle");
    EXPECT_EQ(editor->MOT_POS_DEG->text(), "90.0");
    editor->BitBtn1Click();
    editor->Timer1Timer();
    EXPECT_EQ(editor->Edit1->text(), "Homing Ok");
    EXPECT_TRUE(editor->ER_Bit_14->isChecked());
    EXPECT_TRUE(editor->ER_Bit_12->isChecked());
    EXPECT_FALSE(editor->ER_Bit_13->isChecked());

    // With reads of 0x003E failing, the next poll turns online off, hides the panel, and resets
    // the status text and error bits.
    sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::Exception, 0x003E, kMaxAttempts, 4));
    editor->Timer1Timer();
    EXPECT_EQ(script.Last().text, "Connection with drive lost!");
    EXPECT_FALSE(editor->CheckBox1->isChecked());
    EXPECT_FALSE(editor->GroupBox2->isVisibleTo(editor.get()));
    EXPECT_EQ(editor->Edit1->text(), "<< UNKNOWN >>");
    EXPECT_FALSE(editor->ER_Bit_14->isChecked());
}

TEST_F(CamEditorPlainDrive, OtherFirmwareBlocksTransfersCommandsAndOnline) {
    script.answers.push_back(true);
    editor->BitBtn6Click();
    // With a non-CAM firmware the warning comes before the confirmation. The queued answer is
    // therefore left unused.
    EXPECT_EQ(script.Last().text, kCamWrongFirmwareMessage);
    EXPECT_EQ(script.Last().icon, MessageIcon::Warning);
    EXPECT_EQ(script.answers.size(), 1u);  // never asked
    editor->BitBtn14Click();
    editor->BitBtn10Click();
    EXPECT_TRUE(Writes(drive::kRegCamCommand).empty());
    editor->CheckBox1->setChecked(true);
    editor->Timer1Timer();
    // The first online tick turns online off again and keeps the status panel hidden.
    EXPECT_FALSE(editor->CheckBox1->isChecked());
    EXPECT_FALSE(editor->GroupBox2->isVisibleTo(editor.get()));
}

}  // namespace
