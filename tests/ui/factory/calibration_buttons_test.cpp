// The calibration page's buttons on a stand-in page with the page's fields: import from
// the report named in tqrmon.ini, defaults, and STORE into the virtual drive.
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "factory/ui/CalibrationButtons.h"
#include "tests/factory/TesterReport.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/factory/tester_report_home.h"
#include "tests/ui/operate/operate_fixture.h"

namespace {

// Builds a bare page holding only the calibration page's named fields, with the buttons under test
// in a row beneath them, on top of the operating fixture's drive link.
class CalibrationButtonsTest : public OperateFixture {
protected:
    void SetUp() override {
        OperateFixture::SetUp();
        // The report folder holds two good tester records; the import test picks the first of them
        // by its serial.
        home = std::make_unique<TesterReportHome>(
            folder, TesterRecordText::Good("AB123453500A0302").Text() + TesterRecordText::Good("CD99999").Text());

        page = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(page.get());
        // Only the object names tie these fields to the buttons, which are handed the page itself;
        // Text below looks them up the same way.
        for (const char* name : {"VRFH", "ADCRFH", "AVIS", "AVIS_PHB", "AVVW", "AVVW_PHB", "AVVWPR", "AVVWPR_PHB",
                                 "AVTEMP", "AVVBUS", "MOTTHWL", "MOTTHPL", "AI0GAIN", "AI00VOFF", "AI1GAIN",
                                 "AI10VOFF", "PCODE", "RNUM", "SNUM"}) {
            auto* edit = new QLineEdit;
            edit->setObjectName(name);
            layout->addWidget(edit);
        }
        auto* sensor = new QComboBox;
        sensor->setObjectName("SENSTYPE");
        sensor->addItems({"Undefined", "KTY81 121", "LM35"});
        layout->addWidget(sensor);
        for (const char* name : {"PCODE_LABEL", "RNUM_LABEL"}) {
            auto* label = new QLabel("old");
            label->setObjectName(name);
            layout->addWidget(label);
        }
        auto* row = new QHBoxLayout;
        layout->addLayout(row);
        CalibrationPageContext ctx;
        ctx.node = [] { return uint8_t(1); };
        // The firmware text is read on every call, so a test that changes it between clicks, as
        // the defaults test does, gets different defaults.
        ctx.firmwareText = [this] { return firmware; };
        ctx.driveVersionText = [] { return std::string("V03.10.02"); };
        // Counts the callback that STORE makes after a successful write; a refused STORE leaves it
        // at zero.
        ctx.stored = [this] { ++storedCalls; };
        buttons = new CalibrationButtons(page.get(), row, ctx);
    }
    void TearDown() override {
        // The page is destroyed first, before the report folder and the drive fixture it was built
        // against.
        page.reset();
        home.reset();
        OperateFixture::TearDown();
    }
    // findChild returns null for an unknown name, so only names created in SetUp may be passed.
    QString Text(const char* name) { return page->findChild<QLineEdit*>(name)->text(); }

    TestFolder folder{"calib-ui"};
    std::unique_ptr<QWidget> page;
    CalibrationButtons* buttons = nullptr;
    std::string firmware = "DLKFW 000 V03.10.02 ZRB06";
    int storedCalls = 0;
    std::unique_ptr<TesterReportHome> home;
};

TEST_F(CalibrationButtonsTest, ImportThenStoreIntoTheDrive) {
    ScriptedPrompts script;
    // Typed as the tester's report prints it, with a blank: the same board and codes.
    script.inputs.push_back(QString("AB12345350 0A0302"));
    buttons->BitBtn14->click();
    ASSERT_GE(script.shown.size(), 2u);
    EXPECT_EQ(script.shown[0].title, "Choose Board");
    EXPECT_EQ(script.shown[0].text, "Insert Serial Number (enter for the last tested): ");
    EXPECT_EQ(script.Messages(), (std::vector<QString>{"Analog Input 1 not calibrated.Default values have been set!",
                                                       "Calibration values succesfully imported!"}));
    // The field values come from the chosen record, including SNUM, PCODE and RNUM.
    EXPECT_EQ(Text("AVIS"), "0.200000");
    EXPECT_EQ(Text("AI1GAIN"), "0.1222222");  // family A (ZRB06)
    EXPECT_EQ(Text("SNUM"), "AB12345");
    EXPECT_EQ(Text("PCODE"), "0350000A");
    EXPECT_EQ(Text("RNUM"), "00030002");
    // The labels beside them show what STORE will write, decoded, before it does.
    EXPECT_EQ(page->findChild<QLabel*>("PCODE_LABEL")->text(), " ZRB04 V0A");
    EXPECT_EQ(page->findChild<QLabel*>("RNUM_LABEL")->text(), " Mount R03 PCB-02");
    EXPECT_EQ(page->findChild<QComboBox*>("SENSTYPE")->currentIndex(), 1);
    EXPECT_EQ(buttons->ImportResultLabel->text(),
              "Results: " + QString::fromStdString(folder.Path("home")) + "/DALK/Result_Spea.txt");

    script.shown.clear();
    // The log is cleared so that only STORE's requests remain; the serial register and the
    // calibration blocks are then read back from node 1, to check that the values reached the
    // drive and not just the fields.
    Drive().ClearRequestLog();
    buttons->BitBtn12->click();
    EXPECT_EQ(script.Messages(), (std::vector<QString>{"Calibration values stored succesfully!"}));
    EXPECT_EQ(storedCalls, 1);
    EXPECT_EQ(page->findChild<QLabel*>("PCODE_LABEL")->text(), " ZRB04 V0A");
    EXPECT_EQ(page->findChild<QLabel*>("RNUM_LABEL")->text(), " Mount R03 PCB-02");
    EXPECT_EQ(Drive().Register32(drive::kRegSerialNumber), 0x0AB12345u);
    const auto blocks = ReadCalibrationBlocks(1);
    ASSERT_TRUE(blocks);
    EXPECT_EQ(FieldsOfBlocks(*blocks).AVIS, "0.200000");
}

TEST_F(CalibrationButtonsTest, DefaultsCancelAndRefusals) {
    ScriptedPrompts script;
    // With the ZRB06 firmware text, defaults fill the analog input fields without any prompt;
    // dropping that last word gives other gains and another sensor type.
    buttons->BitBtn11->click();
    EXPECT_EQ(Text("AI0GAIN"), "0.1222222");
    EXPECT_EQ(Text("AI00VOFF"), "562");
    firmware = "DLKFW 000 V03.10.02";
    buttons->BitBtn11->click();
    EXPECT_EQ(Text("AI0GAIN"), "0.1368631");
    EXPECT_EQ(page->findChild<QComboBox*>("SENSTYPE")->currentIndex(), 2);
    EXPECT_TRUE(script.shown.empty());

    // A nullopt input answers the board prompt with Cancel, so only that one prompt is shown and
    // SNUM stays empty for the STORE step.
    script.inputs.push_back(std::nullopt);  // Cancel: nothing happens
    buttons->BitBtn14->click();
    EXPECT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(Text("SNUM"), "");

    // STORE with the serial number left empty writes nothing.
    Drive().ClearRequestLog();
    // With SNUM empty, STORE refuses with a message, sends no writes, leaves the labels at their
    // starting text and never calls the stored callback.
    buttons->BitBtn12->click();
    EXPECT_EQ(script.Messages().back(), "Not Valid Serial Number! Calibration procedure aborted!");
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(page->findChild<QLabel*>("PCODE_LABEL")->text(), "old");
    EXPECT_EQ(storedCalls, 0);
}

}  // namespace
