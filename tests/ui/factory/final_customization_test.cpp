// The final customization from the diagnostics window of the main window: a lot of
// three virtual drives customized one after another, the certificate printed (to PDF)
// before the last run ends, and the lot picked up again by a later program run.
// With TQR_SCREENSHOT_DIR set the group and the lot window are saved as pictures.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>

#include "app/ui/MainWindow.h"
#include "factory/ui/FinalCustomizationGroup.h"
#include "factory/ui/TDiag.h"
#include "factory/ui/TFormEdit.h"
#include "tests/factory/FactoryFolders.h"
#include "tests/ui/operate/operate_fixture.h"

namespace {

namespace fs = std::filesystem;

class FinalCustomizationWindow : public OperateFixture {
protected:
    FinalCustomizationWindow() : OperateFixture(SimFixtureOptions().BootText(kBootLoader1)) {}
};

// Runs `script` once the modal window is up (the run processes events long before).
void WhenShown(QWidget* window, std::function<void()> script) {
    auto* timer = new QTimer(window);
    QObject::connect(timer, &QTimer::timeout, window, [timer, window, script] {
        if (!window->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        script();
    });
    timer->start(10);
}

void Save(QWidget& w, const QString& name) {
    if (const char* dir = std::getenv("TQR_SCREENSHOT_DIR")) {
        QApplication::processEvents();
        w.grab().save(QString(dir) + "/" + name);
    }
}

TEST_F(FinalCustomizationWindow, ALotOfThreeFromTheWindowWithItsPrintedCertificate) {
    FactoryFolders factory("fc-window");
    factory.Setup("81", "");  // the drive keeps its node from run to run
    TForm1 form(nullptr);
    TDiag* diag = InstallDiagnosticsWindows(form);
    auto* group = diag->findChild<FinalCustomizationGroup*>("FinalCustomizationGroup");
    ASSERT_TRUE(group);

    script.inputs = {QString("Ada")};
    ASSERT_TRUE(diag->Open(DiagnosticsMode::Full));
    EXPECT_TRUE(group->isVisible());
    group->SetLocations(factory.locations);
    group->Session().lotFiles.folder = factory.Path("station");
    group->waitMs = [](int) {};

    const QString pdf = QString::fromStdString(factory.Path("lot.pdf"));
    const char* serials[] = {"SYS0000000000001", "SYS0000000000002", "SYS0000000000003"};
    bool printVisible = false;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(serials[i]);
        script.shown.clear();
        if (i == 0) script.inputs.push_back(QString("3"));
        script.inputs.push_back(QString(serials[i]));
        script.inputs.push_back(QString(kTestCode));
        if (i == 2) {
            // The certificate window holds the last run until it is printed.
            script.printers = {QString(), pdf};
            WhenShown(group->LotWindow(), [&] {
                TFormEdit* w = group->LotWindow();
                printVisible = w->ButtonPrint->isVisible();
                Save(*w, "lot_certificate.png");
                w->close();              // refused: not printed
                w->ButtonPrintClick();   // printer dialog cancelled
                w->ButtonPrintClick();   // printed to PDF
                w->close();
            });
        }
        group->Final_Customization->click();
        const auto messages = script.Messages();
        EXPECT_NE(std::find(messages.begin(), messages.end(), QString(kCustomizationSuccess)), messages.end());
        EXPECT_EQ(diag->FC_Phase->text(), kCustomizationSuccess);
        EXPECT_EQ(group->FW_NAME->text(), "ZRB04_4a1_V1.02r03.ebi");
        EXPECT_EQ(group->Memo1->toPlainText(), "Test setup\nSecond line");
        if (i == 1) {
            EXPECT_EQ(group->LabelCCLot->text(), kTestCode);
            EXPECT_EQ(group->LabelNumLot->text(), "1");
            EXPECT_TRUE(group->ButtonLot->isVisible());
            Save(*diag, "final_customization.png");
        }
    }
    EXPECT_TRUE(printVisible);
    EXPECT_TRUE(group->LotWindow()->Printed());
    EXPECT_EQ(script.Messages().back(), "Certification not printed!") << "the refused close";
    EXPECT_EQ(ReadFileText(pdf.toStdString()).rfind("%PDF", 0), 0u);
    EXPECT_EQ(group->LabelCCLot->text(), "C000000000000");
    EXPECT_EQ(group->LabelNumLot->text(), "0");
    EXPECT_FALSE(group->ButtonLot->isVisible());
    std::string delivery;
    for (const auto& e : fs::directory_iterator(factory.locations.lotsFolder)) delivery = ReadFileText(e.path());
    EXPECT_EQ(delivery, "SYS0000000000001\r\nSYS0000000000002\r\nSYS0000000000003\r\n");
    const std::string records = factory.Certification();
    std::size_t count = 0;
    for (auto at = records.find("Certification Status: Successful"); at != std::string::npos;
         at = records.find("Certification Status: Successful", at + 1))
        ++count;
    EXPECT_EQ(count, 3u);
    EXPECT_NE(records.find("\nOperator            : Ada"), std::string::npos);
    EXPECT_TRUE(diag->PageControl1->isEnabled());
    EXPECT_TRUE(form.Timer1->isActive());
}

TEST_F(FinalCustomizationWindow, AnUnfinishedLotComesBackWithTheWindow) {
    FactoryFolders factory("fc-window-resume");
    LotState lot = TwoCountedOfFive();
    LotFiles files{factory.Path("station")};
    std::string error;
    ASSERT_TRUE(SaveLotState(files, lot, {" ", " ", "Lot Name: 26121300", " ", " ", "1 : a", "2 : b"}, error));

    TForm1 form(nullptr);
    TDiag* diag = InstallDiagnosticsWindows(form);
    auto* group = diag->findChild<FinalCustomizationGroup*>("FinalCustomizationGroup");
    ASSERT_TRUE(group);
    group->Session().lotFiles = files;
    script.inputs = {QString("Ada")};
    ASSERT_TRUE(diag->Open(DiagnosticsMode::Full));
    EXPECT_EQ(script.Messages().back(), "Loaded not completed Lot Sequence!");
    EXPECT_EQ(group->LabelCCLot->text(), kTestCode);
    EXPECT_EQ(group->LabelNumLot->text(), "3");
    EXPECT_TRUE(group->ButtonLot->isVisible());

    // "Lot" shows the certificate so far, without print controls.
    bool printVisible = true;
    QString shownText;
    WhenShown(group->LotWindow(), [&] {
        printVisible = group->LotWindow()->ButtonPrint->isVisible();
        shownText = group->LotWindow()->RichEdit1->toPlainText();
        group->LotWindow()->close();
    });
    group->ButtonLotClick();
    EXPECT_FALSE(printVisible);
    EXPECT_TRUE(shownText.endsWith("2 : b"));

    // The factory locations are checked before anything else; none is set here.
    script.shown.clear();
    group->Final_Customization->click();
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_TRUE(script.shown.back().kind == ScriptedPrompts::Shown::Message);

    // Restricted mode has no factory tools.
    diag->done(0);
    diag->Open(DiagnosticsMode::Restricted);
    EXPECT_FALSE(group->isVisible());
}

}  // namespace
