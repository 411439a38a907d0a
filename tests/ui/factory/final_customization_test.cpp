// The final customization from the diagnostics window of the main window: a lot of
// three virtual drives customized one after another, the certificate printed (to PDF)
// before the last run ends, and the lot picked up again by a later program run.
// With TQR_SCREENSHOT_DIR set the group and the lot window are saved as pictures.
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/ui/DiagnosticsInstall.h"
#include "app/ui/MainWindow.h"
#include "comm/LinkBusy.h"
#include "drive/Registers.h"
#include "factory/AtomicApplication.h"
#include "factory/ui/FinalCustomizationGroup.h"
#include "factory/ui/TDiag.h"
#include "factory/ui/TFormEdit.h"
#include "tests/factory/FactoryFolders.h"
#include "tests/ui/operate/operate_fixture.h"
#include "tests/ui/support/Screenshots.h"

namespace {

namespace fs = std::filesystem;

// Every test here boots the virtual drive with the kBootLoader1 boot text.
class FinalCustomizationWindow : public OperateFixture {
protected:
    FinalCustomizationWindow() : OperateFixture(SimFixtureOptions().BootText(kBootLoader1)) {}
};

// Runs `script` once the modal window is up (the run processes events long before).
void WhenShown(QWidget* window, std::function<void()> script) {
    // The timer is parented to the window, so it goes away with it; it polls every 10 ms until the
    // window is visible.
    auto* timer = new QTimer(window);
    QObject::connect(timer, &QTimer::timeout, window, [timer, window, script] {
        // The run processes events long before the modal window is up; ticks before that are
        // ignored.
        if (!window->isVisible()) return;
        // The timer is stopped and released before the script runs, because the script closes and
        // prints, which can process events and fire the timer again; this way the script runs
        // once.
        timer->stop();
        timer->deleteLater();
        script();
    });
    timer->start(10);
}

TEST_F(FinalCustomizationWindow, ALotOfThreeFromTheWindowWithItsPrintedCertificate) {
    FactoryFolders factory("fc-window");
    factory.Setup("81", "");  // the drive keeps its node from run to run
    TForm1 form(nullptr);
    const LazyWindow<TDiag> diag = InstallDiagnosticsWindows(form).diag;
    auto* group = diag->findChild<FinalCustomizationGroup*>("FinalCustomizationGroup");
    ASSERT_TRUE(group);

    script.inputs = {QString("Ada")};
    ASSERT_TRUE(diag->Open(DiagnosticsMode::Full));
    EXPECT_TRUE(group->isVisible());
    group->SetLocations(factory.locations);
    group->Session().lotFiles.folder = factory.Path("station");
    // Waits are made instant, so the run's pauses cost no real time.
    group->waitMs = [](int) {};

    const QString pdf = QString::fromStdString(factory.Path("lot.pdf"));
    const char* serials[] = {"SYS0000000000001", "SYS0000000000002", "SYS0000000000003"};
    bool printVisible = false;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(serials[i]);
        script.shown.clear();
        // The lot size is asked only at the first run of the lot; the next runs only ask for the
        // serial and the code.
        if (i == 0) script.inputs.push_back(QString("3"));
        script.inputs.push_back(QString(serials[i]));
        script.inputs.push_back(QString(kTestCode));
        if (i == 2) {
            // The certificate window holds the last run until it is printed.
            script.printers = {QString(), pdf};
            WhenShown(group->LotWindow(), [&] {
                TFormEdit* w = group->LotWindow();
                printVisible = w->ButtonPrint->isVisible();
                SaveScreenshot(*w, "lot_certificate.png");
                w->close();              // refused: not printed
                w->ButtonPrintClick();   // printer dialog cancelled
                w->ButtonPrintClick();   // printed to PDF
                w->close();
            });
        }
        group->Final_Customization->click();
        const auto messages = script.Messages();
        // The success text must be among the messages and also stay as the phase shown after the
        // run.
        EXPECT_NE(std::find(messages.begin(), messages.end(), QString(kCustomizationSuccess)), messages.end());
        EXPECT_EQ(diag->FC_Phase->text(), kCustomizationSuccess);
        EXPECT_EQ(group->FW_NAME->text(), "ZRB04_4a1_V1.02r03.ebi");
        EXPECT_EQ(group->Memo1->toPlainText(), "Test setup\nSecond line");
        // After the second of three runs the lot shows its code and one drive left, and the Lot
        // button is offered.
        if (i == 1) {
            EXPECT_EQ(group->LabelCCLot->text(), kTestCode);
            EXPECT_EQ(group->LabelNumLot->text(), "1");
            EXPECT_TRUE(group->ButtonLot->isVisible());
            SaveScreenshot(*diag, "final_customization.png");
        }
    }
    EXPECT_TRUE(printVisible);
    EXPECT_TRUE(group->LotWindow()->Printed());
    EXPECT_EQ(script.Messages().back(), "Certification not printed!") << "the refused close";
    // The printer dialog proposed a PDF named after the lot.
    const auto printer = std::find_if(script.shown.begin(), script.shown.end(),
                                      [](const auto& s) { return s.kind == ScriptedPrompts::Shown::Printer; });
    ASSERT_NE(printer, script.shown.end());
    EXPECT_TRUE(printer->text.startsWith("LotCertificate_26")) << printer->text.toStdString();
    EXPECT_EQ(ReadFileText(pdf.toStdString()).rfind("%PDF", 0), 0u);
    // Once the third run completes the lot, the labels return to the empty code and zero
    // remaining.
    EXPECT_EQ(group->LabelCCLot->text(), "C000000000000");
    EXPECT_EQ(group->LabelNumLot->text(), "0");
    std::string delivery, lotName;
    // The lots folder is expected to hold one file: its text and its name (without extension) are
    // kept for the checks below.
    for (const auto& e : fs::directory_iterator(factory.locations.lotsFolder)) {
        delivery = ReadFileText(e.path());
        lotName = e.path().stem().string();
    }
    // The delivery file lists the lot's serials in run order, one per line with CRLF endings.
    EXPECT_EQ(delivery, "SYS0000000000001\r\nSYS0000000000002\r\nSYS0000000000003\r\n");

    // "Lot" stays to print the completed lot again: chosen from the printed lots.
    ASSERT_TRUE(group->ButtonLot->isVisible());
    const QString again = QString::fromStdString(factory.Path("again.pdf"));
    QString listed, shownText, docName;
    // Runs inside the modal window opened by ButtonLotClick: it records which lot is selected and
    // its text, then reprints it to a second PDF.
    WhenShown(group->LotWindow(), [&] {
        TFormEdit* w = group->LotWindow();
        listed = w->LotList->currentText();
        shownText = w->RichEdit1->toPlainText();
        script.printers = {again};
        w->ButtonReprint->click();
        // The last prompt shown is the printer dialog, whose text is the proposed document name.
        docName = script.Last().text;
        w->close();
    });
    group->ButtonLotClick();
    EXPECT_EQ(listed.toStdString(), "Printed: " + lotName);
    EXPECT_TRUE(shownText.endsWith("3 : SYS0000000000003 : Customized : C4A1010203007 : ZRB04_4a1_V1.02r03.ebi"));
    EXPECT_EQ(docName.toStdString(), "LotCertificate_" + lotName);
    EXPECT_EQ(ReadFileText(again.toStdString()).rfind("%PDF", 0), 0u);
    // Each successful run appends one "Successful" record; the loop counts every occurrence, so
    // three runs must give 3.
    const std::string records = factory.Certification();
    std::size_t count = 0;
    for (auto at = records.find("Certification Status: Successful"); at != std::string::npos;
         at = records.find("Certification Status: Successful", at + 1))
        ++count;
    EXPECT_EQ(count, 3u);
    EXPECT_NE(records.find("\nOperator            : Ada"), std::string::npos);
    // After the lot the pages are enabled again and the main window's timer runs again.
    EXPECT_TRUE(diag->PageControl1->isEnabled());
    EXPECT_TRUE(form.Timer1->isActive());
}

TEST_F(FinalCustomizationWindow, AnUnfinishedLotComesBackWithTheWindow) {
    FactoryFolders factory("fc-window-resume");
    // A saved unfinished lot: five drives, two done, so reopening should show 3 left and the two
    // certificate lines so far.
    LotState lot = TwoCountedOfFive();
    LotFiles files{factory.Path("station")};
    std::string error;
    ASSERT_TRUE(SaveLotState(files, lot, {" ", " ", "Lot Name: 26121300", " ", " ", "1 : a", "2 : b"}, error));

    TForm1 form(nullptr);
    const LazyWindow<TDiag> diag = InstallDiagnosticsWindows(form).diag;
    auto* group = diag->findChild<FinalCustomizationGroup*>("FinalCustomizationGroup");
    ASSERT_TRUE(group);
    // The group is pointed at the saved lot before Open, so opening in Full mode finds and loads
    // it.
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
    // The certificate window opened during an unfinished lot has no print button and shows the
    // lines saved so far.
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
    // No factory locations are set in this test, so the run stops at that first check with one
    // message box.
    group->Final_Customization->click();
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_TRUE(script.shown.back().kind == ScriptedPrompts::Shown::Message);

    // Restricted mode has no factory tools.
    diag->done(0);
    diag->Open(DiagnosticsMode::Restricted);
    EXPECT_FALSE(group->isVisible());
}

// A failure box of a run that was reprogramming the drive opens over disabled pages:
// they come back only once the box is closed.
TEST_F(FinalCustomizationWindow, FailureBoxesOpenBeforeThePagesComeBack) {
    // Prompts that record, for each message box, whether the diagnostics pages were enabled when
    // it opened.
    struct PagesAtBoxes : ScriptedPrompts {
        QWidget* pages = nullptr;
        std::vector<std::pair<QString, bool>> seen;
        void ShowMessage(const QString& text, const QString& title, MessageIcon icon) override {
            seen.emplace_back(text, pages && pages->isEnabled());
            ScriptedPrompts::ShowMessage(text, title, icon);
        }
    } prompts;
    FactoryFolders factory("fc-window-failure");
    TForm1 form(nullptr);
    const LazyWindow<TDiag> diag = InstallDiagnosticsWindows(form).diag;
    auto* group = diag->findChild<FinalCustomizationGroup*>("FinalCustomizationGroup");
    ASSERT_TRUE(group);
    prompts.pages = diag->PageControl1;
    prompts.inputs = {QString("Ada")};
    ASSERT_TRUE(diag->Open(DiagnosticsMode::Full));
    group->SetLocations(factory.locations);
    group->Session().lotFiles.folder = factory.Path("station");
    group->waitMs = [](int) {};
    // Requests on the error buffer clear register now fail, so the run fails at the telemetry
    // reset after reprogramming the drive.
    Drive().AddFault(sim::FaultOn(sim::FaultKind::Exception, drive::kRegErrorBufferClear, -1, 4));
    prompts.inputs = {QString("2"), QString(kTestSerialA), QString(kTestCode)};
    group->Final_Customization->click();
    ASSERT_FALSE(prompts.seen.empty());
    EXPECT_EQ(prompts.seen.back().first, "Unable to reset telemetry!");
    EXPECT_FALSE(prompts.seen.back().second) << "the pages are still disabled while the box is open";
    EXPECT_TRUE(diag->PageControl1->isEnabled());
    // The failed run is not counted: two drives still remain in the lot.
    EXPECT_EQ(group->LabelNumLot->text(), "2");
    // Prompting is pointed back at the fixture's script before the local prompts object goes out
    // of scope.
    SetPrompts(&script);
}

// Cancel clicked during a run, as an operator does: the run waits on the drive and
// only the group's button takes the click.
class CancelDuringARun : public FinalCustomizationWindow {
protected:
    // What RunAndCancel saw: the messages, the certification file, the drives remaining, the
    // end-test marker, and the state of the Cancel button when it was clicked.
    struct Outcome {
        std::vector<QString> messages;
        std::string record;
        QString remaining;
        std::string marker;
        bool otherButtonClicked = false;
        bool cancelEnabled = true;
        QString cancelCaption;
    };

    // A lot of two; Cancel is clicked the first time `when` holds while the run goes.
    Outcome RunAndCancel(FactoryFolders& factory, const char* code, std::function<bool(FinalCustomizationGroup&, TDiag&)> when) {
        TForm1 form(nullptr);
        const LazyWindow<TDiag> diag = InstallDiagnosticsWindows(form).diag;
        auto* group = diag->findChild<FinalCustomizationGroup*>("FinalCustomizationGroup");
        EXPECT_TRUE(group);
        script.inputs = {QString("Ada")};
        EXPECT_TRUE(diag->Open(DiagnosticsMode::Full));
        group->SetLocations(factory.locations);
        group->Session().lotFiles.folder = factory.Path("station");
        group->waitMs = [](int) {};
        // With the manual clock, each wait of the run advances the drive's time by the same
        // amount, so drive-side timing follows the run without real delays.
        if (manualClock) {
            // The drive's time passes with the run's waits (it loads a program context).
            Drive().UseManualClock();
            group->waitMs = [this](int ms) { Drive().AdvanceClock(ms); };
        }
        { std::ofstream(factory.locations.endTestMarker) << "earlier run"; }

        Outcome out;
        bool otherClicked = false;
        // Records any click that reaches the main window's button during the run; none should.
        QObject::connect(form.BitBtn4, &QPushButton::clicked, [&] { otherClicked = true; });
        // A zero-interval timer fires on every pass of the event loop the run processes, so the
        // condition is checked between the run's steps; it stops after its one click.
        auto* watch = new QTimer(group);
        QObject::connect(watch, &QTimer::timeout, group, [&, watch] {
            if (!group->Running() || !when(*group, *diag)) return;
            watch->stop();
            // The button's state is taken at the moment of the click, before the click can change
            // it.
            out.cancelEnabled = group->Final_Customization->isEnabled();
            out.cancelCaption = group->Final_Customization->text();
            QTest::mouseClick(form.BitBtn4, Qt::LeftButton);  // another window's button: not taken
            QTest::mouseClick(group->Final_Customization, Qt::LeftButton);
        });
        watch->start(0);
        // The lot size, serial and code are appended after the operator name already queued for
        // Open.
        script.inputs.insert(script.inputs.end(), {QString("2"), QString(kTestSerialA), QString(code)});
        script.shown.clear();
        // click() returns only when the run has ended; the watch fires from inside it, so
        // everything read below is the final state.
        group->Final_Customization->click();
        out.otherButtonClicked = otherClicked;
        out.messages = script.Messages();
        out.record = factory.Certification();
        out.remaining = group->LabelNumLot->text();
        out.marker = ReadFileText(factory.locations.endTestMarker);
        // Whatever the outcome, the button returns to its caption and enabled state, and the pages
        // are enabled again.
        EXPECT_EQ(group->Final_Customization->text(), "Final Customization");
        EXPECT_TRUE(group->Final_Customization->isEnabled());
        EXPECT_TRUE(diag->PageControl1->isEnabled());
        return out;
    }
    bool manualClock = false;
    // True when any message contains `text` as a substring.
    static bool Saw(const Outcome& o, const std::string& text) {
        for (const QString& m : o.messages)
            if (m.toStdString().find(text) != std::string::npos) return true;
        return false;
    }
    // A cancelled run shows no success, records error 22 in the certification file, does not count
    // the drive (2 remain), leaves the marker untouched, and passes no click to the main window.
    static void ExpectCancelled(const Outcome& o) {
        EXPECT_FALSE(Saw(o, kCustomizationSuccess));
        EXPECT_NE(o.record.find("\nCertification Status: Unsuccessful! Error: 22 (cancelled by the operator)"),
                  std::string::npos)
            << o.record;
        EXPECT_EQ(o.record.find("Certification Status: Successful"), std::string::npos);
        EXPECT_EQ(o.remaining, "2") << "not counted";
        EXPECT_EQ(o.marker, "earlier run") << "the end-test marker is left alone";
        EXPECT_FALSE(o.otherButtonClicked);
    }
};

TEST_F(CancelDuringARun, BeforeTheEraseNothingIsFlashed) {
    FactoryFolders factory("fc-cancel-before");
    const Outcome o = RunAndCancel(factory, kTestCode, [](FinalCustomizationGroup& g, TDiag&) {
        return g.FW_CK->text() != "0000";  // the image is loaded, the erase not yet sent
    });
    ExpectCancelled(o);
    EXPECT_TRUE(Saw(o, "Customization Procedure cancelled before the flash! The drive was not changed."));
    // Neither the new firmware nor the boot loader is on the drive: the cancel happened before the
    // erase.
    EXPECT_NE(Drive().FirmwareText(), "DLKFW 4A1 V01.02.03");
    EXPECT_FALSE(Drive().Flash().bootLoader);
}

TEST_F(CancelDuringARun, WhileTheFlashIsWrittenTheButtonSaysItCannotStop) {
    FactoryFolders factory("fc-cancel-flash");
    const Outcome o = RunAndCancel(factory, kTestCode, [](FinalCustomizationGroup& g, TDiag&) {
        // Between 50 and 99 on the progress bar the flash is being written, which is the window
        // where Cancel must refuse.
        return g.ProgressBar2->value() >= 50 && g.ProgressBar2->value() < 100;
    });
    // The click lands on a disabled button, so the run completes: one drive left and the marker
    // emptied as after a success.
    EXPECT_FALSE(o.cancelEnabled);
    EXPECT_EQ(o.cancelCaption, "Cancel (not while flashing)");
    EXPECT_FALSE(o.otherButtonClicked);
    EXPECT_TRUE(Saw(o, kCustomizationSuccess)) << "the click on the disabled button did nothing";
    EXPECT_EQ(o.remaining, "1");
    EXPECT_EQ(o.marker, "");
}

TEST_F(CancelDuringARun, AfterTheFlashAtTheNextStep) {
    FactoryFolders factory("fc-cancel-after");
    const Outcome o = RunAndCancel(factory, kTestCode, [](FinalCustomizationGroup&, TDiag& d) {
        // This phase comes after the flash, so the cancel leaves the new firmware on the drive but
        // the run still counts as cancelled.
        return d.FC_Phase->text() == "Reset Telemetry";
    });
    ExpectCancelled(o);
    EXPECT_TRUE(Saw(o, "Customization Procedure cancelled at \"Reset Telemetry\"!"));
    EXPECT_EQ(Drive().FirmwareText(), "DLKFW 4A1 V01.02.03");
}

// The same with a click from the X server (not a synthetic event), as an operator's
// mouse gives it: with TQR_REAL_X_CLICKS set, under an X display with xdotool. The run
// waits its real 5 s after the flash; the click must reach the button through the idle
// hook and nothing else.
TEST_F(CancelDuringARun, ARealClickFromTheWindowSystemStopsTheRun) {
    if (!std::getenv("TQR_REAL_X_CLICKS") || QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "set TQR_REAL_X_CLICKS and run under X (QT_QPA_PLATFORM=xcb) with xdotool";
    FactoryFolders factory("fc-cancel-x");
    TForm1 form(nullptr);
    const LazyWindow<TDiag> diag = InstallDiagnosticsWindows(form).diag;
    auto* group = diag->findChild<FinalCustomizationGroup*>("FinalCustomizationGroup");
    ASSERT_TRUE(group);
    script.inputs = {QString("Ada")};
    form.show();
    ASSERT_TRUE(diag->Open(DiagnosticsMode::Full));
    group->SetLocations(factory.locations);
    group->Session().lotFiles.folder = factory.Path("station");
    // Real waits through LinkWaitMs, so the run really pauses and the X click arrives while it
    // waits.
    group->waitMs = [](int ms) { LinkWaitMs(ms); };
    bool otherClicked = false;
    QObject::connect(form.BitBtn4, &QPushButton::clicked, [&] { otherClicked = true; });
    QElapsedTimer sinceClick;
    auto* watch = new QTimer(group);
    QObject::connect(watch, &QTimer::timeout, group, [&, watch] {
        if (!group->Running() || diag->FC_Phase->text() != "Waiting System Reset") return;
        watch->stop();
        // Gives the widget's centre in screen coordinates, as "x y" for xdotool mousemove.
        auto at = [](QWidget* w) {
            const QPoint p = w->mapToGlobal(w->rect().center());
            return std::to_string(p.x()) + " " + std::to_string(p.y());
        };
        // First a click on the main window's Connect button (dropped), then on Cancel.
        const std::string command = "(xdotool mousemove " + at(form.BitBtn4) + " click 1; sleep 0.3; xdotool mousemove " +
                                    at(group->Final_Customization) + " click 1) &";
        // The trailing & runs the clicks in the background, so system() returns at once and the
        // run keeps processing events while they arrive.
        ASSERT_EQ(std::system(command.c_str()), 0);
        sinceClick.start();
    });
    watch->start(0);
    script.inputs = {QString("2"), QString(kTestSerialA), QString(kTestCode)};
    script.shown.clear();
    group->Final_Customization->click();
    const auto messages = script.Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        QString("Customization Procedure cancelled at \"Waiting System Reset\"! The system is not "
                                "certified: run the customization again.")),
              messages.end());
    EXPECT_FALSE(otherClicked);
    EXPECT_NE(factory.Certification().find("Error: 22 (cancelled by the operator)"), std::string::npos);
    // The run must end well before the 5 s wait would have finished on its own.
    EXPECT_LT(sinceClick.elapsed(), 4000) << "stopped within the 5 s wait";
    std::printf("real X clicks: the run ended %lld ms after they were sent\n",
                static_cast<long long>(sinceClick.elapsed()));
}

TEST_F(CancelDuringARun, BetweenTheAtomicDownloadsSteps) {
    FactoryFolders factory("fc-cancel-atomic");
    // An image for the C499 code is written first, so the run with that code finds firmware to
    // flash.
    factory.WriteImage("ZRB04/C499/ZRB04_499_V1.02r03.ebi", "DLKFW 499 V01.02.03");
    // One record (Min_Current), the end record, the program bytes.
    std::string atobj = "ATOMIC_BIN 1 2 0\r\n";
    // Builds one zero-filled record with three little-endian 32-bit fields at offsets 4, 20 and
    // 28; for example, 500 (0x1F4) becomes bytes F4 01 00 00 at offsets 28 to 31.
    auto record = [&](uint32_t mark, uint32_t index, uint32_t value) {
        std::string r(kAtomicRecordBytes, '\0');
        for (int i = 0; i < 4; ++i) {
            r[std::size_t(4 + i)] = char(mark >> (8 * i));
            r[std::size_t(20 + i)] = char(index >> (8 * i));
            r[std::size_t(28 + i)] = char(value >> (8 * i));
        }
        atobj += r;
    };
    record(0, 0x1010, 500);
    record(kAtomicEndMark, 0, 0);
    // The program part is kAtomicProgramBytes bytes of 0x11 after the records.
    atobj += std::string(kAtomicProgramBytes, '\x11');
    factory.Write("app.atobj", atobj);
    // The atomic download spans the run's waits, so the drive's clock has to advance with them.
    manualClock = true;
    const Outcome o = RunAndCancel(factory, "C499010203007", [](FinalCustomizationGroup& g, TDiag& d) {
        // Integer form of "at least 81 % of the bar", with no division: for a maximum of 200 the
        // value must reach 162, since 162 × 100 = 16200 = 81 × 200.
        return d.FC_Phase->text() == "Downloading Atomic File" &&
               g.ProgressBar2->value() * 100 >= 81 * g.ProgressBar2->maximum();
    });
    ExpectCancelled(o);
    // On failure, every message of the run is printed joined by " | ".
    EXPECT_TRUE(Saw(o, "Customization Procedure cancelled at \"Downloading Atomic File\"!")) << [&] { std::string all; for (const QString& m : o.messages) all += m.toStdString() + " | "; return all; }();
}

}  // namespace
