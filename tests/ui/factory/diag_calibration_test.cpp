// The diagnostics window's calibration tools against the virtual drive: only full mode
// shows them, and an import from the tester's report stores into the drive end to end.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include "factory/ui/CalibrationButtons.h"
#include "factory/ui/TDiag.h"
#include "tests/factory/TesterReport.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/factory/tester_report_home.h"
#include "tests/ui/operate/operate_fixture.h"

namespace {

class DiagCalibration : public OperateFixture {
protected:
    TDiagHost Host() {
        TDiagHost h;
        h.node = [] { return 1; };
        h.identity = [] {
            ReportIdentity id;
            id.fill("shown");
            id[0] = "V03.10.02";                  // drive version
            id[2] = "DLKFW 000 V03.10.02 ZRB06";  // firmware
            return id;
        };
        h.reconnect = [] {};
        return h;
    }
    TestFolder folder{"diag-calib"};
    TesterReportHome home{folder, TesterRecordText::Good("AB123453500A0302").Text()};
};

TEST_F(DiagCalibration, FullModeShowsTheToolsAndImportStoresIntoTheDrive) {
    TDiag w(Host());
    ASSERT_NE(w.Calibration(), nullptr);
    CalibrationButtons& tools = *w.Calibration();
    QWidget* page = w.PageControl1->widget(4);
    for (QPushButton* b : {tools.BitBtn11, tools.BitBtn12, tools.BitBtn14}) EXPECT_TRUE(page->isAncestorOf(b));

    ASSERT_TRUE(w.Open(DiagnosticsMode::Restricted));
    for (QPushButton* b : {tools.BitBtn11, tools.BitBtn12, tools.BitBtn14}) EXPECT_FALSE(b->isVisibleTo(&w));
    EXPECT_TRUE(w.Field("AVIS")->isReadOnly());
    w.hide();

    ScriptedPrompts script;
    script.inputs = {QString("Ada")};
    ASSERT_TRUE(w.Open(DiagnosticsMode::Full));
    for (QPushButton* b : {tools.BitBtn11, tools.BitBtn12, tools.BitBtn14}) EXPECT_TRUE(b->isVisibleTo(&w));
    EXPECT_FALSE(w.Field("AVIS")->isReadOnly());
    // The page shows what the drive holds, the fields the store needs included.
    EXPECT_EQ(w.Field("MOTTHWL")->text(), "80");
    EXPECT_EQ(w.Field("AI00VOFF")->text(), "554");
    EXPECT_EQ(w.SENSTYPE->currentText(), "LM35");

    script.shown.clear();
    script.inputs = {QString("AB123453500A0302")};
    tools.BitBtn14->click();
    EXPECT_EQ(script.Messages(), (std::vector<QString>{"Analog Input 1 not calibrated.Default values have been set!",
                                                       "Calibration values succesfully imported!"}));
    EXPECT_EQ(w.Field("AVIS")->text(), "0.200000");
    EXPECT_EQ(w.Field("SNUM")->text(), "AB12345");
    EXPECT_EQ(w.SENSTYPE->currentText(), "KTY81 121");

    script.shown.clear();
    tools.BitBtn12->click();
    EXPECT_EQ(script.Messages(), (std::vector<QString>{"Calibration values stored succesfully!"}));
    EXPECT_EQ(Drive().Register32(drive::kRegSerialNumber), 0x0AB12345u);
    const auto blocks = ReadCalibrationBlocks(1);
    ASSERT_TRUE(blocks);
    EXPECT_EQ(FieldsOfBlocks(*blocks).AVIS, "0.200000");
    EXPECT_EQ(FieldsOfBlocks(*blocks).SENSTYPE, 1);
    // After the store the page reads the drive again: it shows what is now stored.
    EXPECT_EQ(w.SENSTYPE->currentText(), "KTY81 121");
    EXPECT_EQ(w.Field("PCODE_LABEL")->text(), " ZRB04 V0A");
    w.close();
}

}  // namespace
