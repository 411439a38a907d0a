// The diagnostics window against the virtual drive: both modes, sampling to a capture
// file, the memory grid, Reset Value and the report, through the scripted prompts.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/ui/OpenExternal.h"
#include "common/ui/Unread.h"
#include "factory/ui/TDiag.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/operate/operate_fixture.h"

namespace {

// The host answers node 1, gives every identity field the text "shown", and counts the main
// window's reconnect calls in `reconnects`.
class DiagWindow : public OperateFixture {
protected:
    TDiagHost Host() {
        TDiagHost h;
        h.node = [] { return 1; };
        h.identity = [] {
            ReportIdentity id;
            id.fill("shown");
            return id;
        };
        // Each close of the window while connected should call this once; the tests check the
        // count after each close.
        h.reconnect = [this] { ++reconnects; };
        return h;
    }
    QString Text(TDiag& w, const char* control) { return w.Field(control)->text(); }
    int reconnects = 0;
    TestFolder dir{"diag-window"};
};

TEST_F(DiagWindow, RestrictedAndFullModeWithTheOperatorAndTheFactoryTools) {
    TDiag w(Host());
    auto* tool = new QPushButton("&Tool");
    w.AddFactoryTool(tool);
    int hooks = 0;
    // Counts how many times Full mode has been shown; opening in Restricted mode must leave it at
    // zero.
    w.AddFullModeShowHook([&] { ++hooks; });
    ASSERT_TRUE(w.Open(DiagnosticsMode::Restricted));
    EXPECT_EQ(w.windowTitle(), "Drive Diagnostics");
    EXPECT_EQ(w.PageControl1->currentIndex(), 0);
    EXPECT_EQ(w.PageControl1->tabText(4), "Calibration Values");
    // Restricted mode disables Reset Value (BitBtn13) and the memory write (BitBtn10).
    EXPECT_FALSE(w.BitBtn13->isEnabled());
    EXPECT_FALSE(w.BitBtn10->isEnabled());
    EXPECT_FALSE(tool->isVisibleTo(&w));
    // Connected, restricted mode reads the page in sight (the diagnostic parameters).
    EXPECT_FALSE(Drive().RequestLog().empty());
    EXPECT_FALSE(LooksUnread(w.Field("VBUS")));
    w.hide();

    // The first answer is only blanks, so the name prompt is asked again and the second answer
    // becomes the operator shown in the title.
    script.inputs = {QString("  "), QString("Ada")};  // an empty name is asked again
    ASSERT_TRUE(w.Open(DiagnosticsMode::Full));
    EXPECT_EQ(w.windowTitle(), "Drive Diagnostics - Operator: Ada");
    EXPECT_EQ(w.State().operatorName, "Ada");
    EXPECT_EQ(hooks, 1);
    // Full mode opens on the Calibration Values page (index 4) instead of the first page.
    EXPECT_EQ(w.PageControl1->currentIndex(), 4);
    EXPECT_TRUE(w.BitBtn13->isEnabled());
    EXPECT_TRUE(tool->isVisibleTo(&w));
    EXPECT_EQ(Text(w, "PCODE_LABEL"), " ZRB04 V0A");
    EXPECT_EQ(Text(w, "RNUM_LABEL"), " Mount R03 PCB-02");
    EXPECT_EQ(Text(w, "ADCB0A_PHA"), "512");
    EXPECT_EQ(w.SENSTYPE->currentText(), "LM35");
    w.close();
    EXPECT_EQ(reconnects, 1);  // connected: the main window refreshes its identity view
    // Escape closes it too, and sampling ends with it.
    w.show();
    // Sampling is started so the check below can show that reject(), the Escape path, also stops
    // it.
    w.BitBtn3Click();
    ASSERT_TRUE(w.Sampling());
    w.reject();
    EXPECT_FALSE(w.Sampling());
    EXPECT_EQ(reconnects, 2);

    // A cancelled operator prompt makes Open return false and leaves the window hidden.
    script.inputs = {std::nullopt};  // the operator prompt can be cancelled
    EXPECT_FALSE(w.Open(DiagnosticsMode::Full));
    EXPECT_FALSE(w.isVisible());
}

TEST_F(DiagWindow, SamplingReplacesTheCaptureFileAndStopsOnFailures) {
    TDiag w(Host());
    w.Open(DiagnosticsMode::Restricted);
    const std::string path = dir.Path("capture.txt");
    { std::ofstream(path) << "old\n"; }
    w.SetCapturePath(QString::fromStdString(path));
    w.CAPTURE->setChecked(true);
    w.APPDATA->setChecked(false);
    w.BitBtn3Click();
    ASSERT_TRUE(w.Sampling());
    EXPECT_EQ(w.BitBtn3->text(), "Stop");
    EXPECT_FALSE(w.BitBtn2->isEnabled());
    EXPECT_FALSE(w.CAPTURE->isEnabled());
    // Timer ticks are called directly, one sample each, instead of waiting for the timer.
    w.Timer1Timer();
    w.Timer1Timer();
    EXPECT_EQ(Text(w, "VBUS"), "48.0000");
    w.BitBtn3Click();
    EXPECT_FALSE(w.Sampling());
    EXPECT_EQ(w.BitBtn3->text(), "Start");
    std::string text = ReadFileText(path);
    EXPECT_EQ(text.rfind("TQR Drive Diagnostic captured on : ", 0), 0u);
    // Two ticks leave exactly 2 × 34 line ends in the file; the old line would have made one more.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 * 34);

    // A failed sample stops sampling and says so.
    w.BitBtn3Click();
    // From here on the drive fails requests as FaultOn sets them up, so the next tick's read
    // fails.
    Drive().AddFault(sim::FaultOn(sim::FaultKind::Exception, 0x4214, -1, 4));
    w.Timer1Timer();
    EXPECT_FALSE(w.Sampling());
    EXPECT_EQ(script.Last().text, "Unable to get diagnostic parameters from drive!");
    EXPECT_TRUE(w.BitBtn2->isEnabled());

    // A capture file that cannot be opened: said, and sampling does not start.
    w.SetCapturePath(QString::fromStdString(dir.Path("missing/capture.txt")));
    w.BitBtn3Click();
    EXPECT_FALSE(w.Sampling());
    EXPECT_TRUE(script.Last().text.startsWith("Unable to open the capture file!"));
}

TEST_F(DiagWindow, MemoryGridAndResetValueWithItsQuestion) {
    TDiag w(Host());
    script.inputs = {QString("Ada")};
    w.Open(DiagnosticsMode::Full);
    w.ADDR->setText("200");
    w.DTYPE->setCurrentIndex(1);  // DWORD
    w.NITEMS->setValue(2);
    w.THEX->setChecked(true);
    // DWORD items at 0x200 step by 2, giving rows 0200 and 0202; with two items asked for, row 3
    // stays empty.
    w.BitBtn9Click();
    EXPECT_EQ(w.MEM_DATA->item(0, 0)->text(), "Address");
    EXPECT_EQ(w.MEM_DATA->item(1, 0)->text(), "0200");
    EXPECT_EQ(w.MEM_DATA->item(1, 1)->text(), "ABCD1234");
    EXPECT_EQ(w.MEM_DATA->item(2, 0)->text(), "0202");
    EXPECT_EQ(w.MEM_DATA->item(3, 0)->text(), "");
    // The answer to the write prompt; read back as a single WORD in hex it shows as 0001.
    script.inputs = {QString("1H")};
    w.DTYPE->setCurrentIndex(0);
    w.NITEMS->setValue(1);
    w.BitBtn10Click();
    EXPECT_EQ(w.MEM_DATA->item(1, 1)->text(), "0001");

    // The log is cleared so that Writes() below counts only what Reset Value sends.
    Drive().ClearRequestLog();
    // Declining the question writes nothing; the question itself mentions the error history.
    script.answers = {false};
    w.BitBtn13Click();
    EXPECT_TRUE(Writes().empty());
    EXPECT_NE(script.Last().text.toStdString().find("error history"), std::string::npos);
    script.answers = {true};
    w.BitBtn13Click();
    EXPECT_EQ(Writes().size(), 3u);
}

TEST_F(DiagWindow, ReportIsWrittenOpenedAndShownOnThePages) {
    TDiag w(Host());
    w.Open(DiagnosticsMode::Restricted);
    QUrl opened;
    const auto keep = UrlOpener();
    // URLs are captured instead of being opened in a viewer; the previous opener is put back right
    // after the report.
    UrlOpener() = [&](const QUrl& url) {
        opened = url;
        return true;
    };
    // Not connected: the report only tells the operator to connect.
    Connected = 0;
    w.BitBtn15Click();
    EXPECT_EQ(script.Last().text, "You MUST be connected to drive!");
    Connected = 1;
    const std::string path = dir.Path("drive.txt");
    script.files = {QString::fromStdString(path)};
    w.BitBtn15Click();
    UrlOpener() = keep;
    EXPECT_EQ(opened, QUrl::fromLocalFile(QString::fromStdString(path)));
    EXPECT_NE(ReadFileText(path).find(" DRIVE VERSION : shown"), std::string::npos);
    // The report also leaves a drive.cfg in the folder of the chosen file.
    EXPECT_TRUE(std::filesystem::exists(dir.Path("drive.cfg")));
    EXPECT_EQ(w.ProgressBar1->value(), 10);
    EXPECT_EQ(Text(w, "P1C"), "1");
    EXPECT_EQ(Text(w, "SWON_CNT"), "137");
}

}  // namespace

namespace {

// Every page shows "----" (greyed) until it is read; connected, opening reads the page
// in sight, and each opening starts unread again.
TEST_F(DiagWindow, PagesLookUnreadUntilReadAndOpeningReadsThePageInSight) {
    TDiag w(Host());
    // Before any opening, every field shows the unread look.
    EXPECT_TRUE(LooksUnread(w.Field("VBUS")));
    ASSERT_TRUE(w.Open(DiagnosticsMode::Restricted));
    EXPECT_EQ(Text(w, "VBUS"), "48.0000");  // Diagnostic Param., in sight
    EXPECT_FALSE(LooksUnread(w.Field("VBUS")));
    // Pages not in sight keep their unread look: opening reads only the current page.
    for (const char* other : {"PCODE", "VRFH"}) EXPECT_TRUE(LooksUnread(w.Field(other))) << other;
    w.close();
    Connected = 0;
    // Not connected: opening reads nothing and shows no message.
    ASSERT_TRUE(w.Open(DiagnosticsMode::Restricted));  // not connected: nothing read
    EXPECT_TRUE(LooksUnread(w.Field("VBUS")));
    EXPECT_TRUE(script.Messages().empty());
    w.close();
}

}  // namespace
