/*
 * Checks the lot certification window: in print mode it refuses to close until a print has gone
 * through, and in view mode it hides the print controls and closes at once. ScriptedPrompts
 * answers each printer dialog in turn from its printers list, where an empty entry stands for a
 * cancelled dialog, and it records every message shown. ShowModal runs its own event loop, so each
 * test queues its clicks and closes with a zero-delay timer that fires once the window is up. The
 * last test checks that Qt's own print dialog proposes a PDF file named after the document.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>

#include "common/ui/ScriptedPrompts.h"
#include "factory/ui/TFormEdit.h"
#include "tests/support/TestFiles.h"

namespace {

// Lot text as SetText takes it: blank padding lines, a header with the lot name and the system
// count, then one line per system. Text must hand it back unchanged.
const QStringList kLot = {" ", " ", "Lot Name: 24030500  Lot Systems #: 2", " ", " ",
                          "1 : SN00000000000001 : Customized : C4A1010203007 : f.ebi",
                          "2 : SN00000000000002 : Customized : C4A1010203007 : f.ebi"};

TEST(LotCertificationWindow, PrintModeClosesOnlyOncePrinted) {
    TestFolder folder("lot-window");
    ScriptedPrompts script;
    // The first print attempt finds an empty entry, so its dialog is cancelled; the second prints
    // to a PDF inside the test folder.
    script.printers = {QString(), QString::fromStdString(folder.Path("lot.pdf"))};
    TFormEdit window;
    window.SetText(kLot);
    EXPECT_EQ(window.windowTitle(), "Lot Certification");

    std::vector<bool> visibleWhileOpen;
    // Runs inside ShowModal's loop; without the timer the calls would happen before the window is
    // shown, or after it has closed.
    QTimer::singleShot(0, &window, [&] {
        visibleWhileOpen = {window.ButtonPrint->isVisible(), window.LabelPrinter->isVisible()};
        window.close();              // refused: not printed
        window.ButtonPrintClick();   // printer dialog cancelled: still not printed
        window.close();              // refused again
        window.ButtonPrintClick();   // printed to PDF
        window.close();
    });
    window.ShowModal(TFormEdit::Mode::Print);

    EXPECT_EQ(visibleWhileOpen, (std::vector<bool>{true, true}));
    EXPECT_TRUE(window.Printed());
    const auto messages = script.Messages();
    // Both messages come from the refused closes; the cancelled dialog adds none.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Certification not printed!");
    EXPECT_EQ(script.shown[0].title, "System Error");
    const std::string pdf = ReadFileText(folder.Path("lot.pdf"));
    // The output must start with the PDF signature and be larger than an empty shell, so real
    // content was rendered.
    EXPECT_EQ(pdf.rfind("%PDF", 0), 0u);
    EXPECT_GT(pdf.size(), 1000u);
}

TEST(LotCertificationWindow, ViewModeShowsNoPrintControlsAndClosesAtOnce) {
    ScriptedPrompts script;
    TFormEdit window;
    window.SetText(kLot);
    // Starts true, so the check also fails if the timer never fires.
    bool printVisible = true;
    QTimer::singleShot(0, &window, [&] {
        printVisible = window.ButtonPrint->isVisible();
        window.close();
    });
    window.ShowModal(TFormEdit::Mode::View);
    EXPECT_FALSE(printVisible);
    EXPECT_TRUE(script.shown.empty());
    EXPECT_EQ(window.Text(), kLot);

    // The next showing is in print mode again.
    QTimer::singleShot(0, &window, [&] {
        printVisible = window.ButtonPrint->isVisible();
        // An empty printer entry cancels this print, so the window stays unprinted.
        script.printers.push_back(QString());
        window.ButtonPrintClick();
        // reject is refused like close because nothing was printed. done(0) then ends the modal
        // loop without that check.
        window.reject();  // Escape: refused, not printed
        window.done(0);
    });
    window.ShowModal(TFormEdit::Mode::Print);
    EXPECT_TRUE(printVisible);
    // The refused reject is the only message of this showing; done(0) adds none.
    EXPECT_EQ(script.Messages().size(), 1u);
}

// The real printer dialog proposes its PDF file after the document's name, which the
// window sets to the lot's before it opens the dialog (Qt does this on X11 only).
TEST(LotCertificationWindow, ThePrinterDialogProposesAPdfNamedAfterTheLot) {
    // Qt makes this proposal only on X11, so other platforms skip the test.
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "the proposal is made on X11 (QT_QPA_PLATFORM=xcb)";
    QPrinter printer;
    printer.setDocName("LotCertificate_26121300");
    QPrintDialog dialog(&printer);
    QStringList proposed;
    // The dialog's output-file field is the only line edit expected to hold a .pdf path.
    for (QLineEdit* e : dialog.findChildren<QLineEdit*>())
        if (e->text().endsWith(".pdf")) proposed << e->text();
    ASSERT_EQ(proposed.size(), 1) << proposed.join(", ").toStdString();
    EXPECT_TRUE(proposed[0].endsWith("/LotCertificate_26121300.pdf")) << proposed[0].toStdString();
}

}  // namespace
