// One message per event and a close that means now: a lost drive said once by the main
// window whichever window finds it, feature windows greyed meanwhile; a close request
// during an operation cancels it and closes the window when it has ended.
#include <QApplication>
#include <QElapsedTimer>
#include <cstring>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>

#include <QGuiApplication>
#include <QThread>
#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define TQR_TEST_XCB 1
#endif

#include "app/ui/DiagnosticsInstall.h"
#include "app/ui/OperateInstall.h"
#include "common/ui/LinkLost.h"
#include "common/ui/ProgressRun.h"
#include "factory/ui/TDiag.h"
#include "operate/ui/TDirect_CMD.h"
#include "operate/ui/TDrvStatus.h"
#include "tests/ui/app/AppFixture.h"

namespace {

class LostDriveTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        operate = InstallOperateWindows(*form);
        diag = InstallDiagnosticsWindows(*form).diag;
    }
    void Silence() { sim.Drive().AddFault(sim::FaultAtRate(sim::FaultKind::NoReply, 100.0)); }
    OperateWindows operate;
    LazyWindow<TDiag> diag;
};

TEST_F(LostDriveTest, OneBoxFromTheMainWindowWhicheverWindowsFindIt) {
    form->Connect();
    ASSERT_EQ(Connected, 1);
    form->BitBtn6Click();  // the drive status window, polling
    ASSERT_TRUE(diag->Open(DiagnosticsMode::Restricted));
    script.shown.clear();
    Silence();

    operate.driveStatus->Timer1Timer();  // the status window finds it first
    EXPECT_EQ(Connected, 0);             // and the main window has disconnected
    operate.directCmd->BitBtn7Click();   // then the direct commands' Read All
    diag->BitBtn2Click();                // the diagnostics' Refresh
    diag->BitBtn3Click();                // sampling does not start
    Poll();                              // the main window's own poll

    EXPECT_EQ(script.Messages(), std::vector<QString>{"Connection with drive lost!"});
    // The windows show their state instead: greyed, or a status line.
    EXPECT_TRUE(operate.driveStatus->isVisible());
    EXPECT_FALSE(operate.driveStatus->isEnabled());
    EXPECT_FALSE(operate.driveStatus->Timer1->isActive());
    EXPECT_TRUE(diag->StatusLine->text().startsWith("No answer from the drive")) << diag->StatusLine->text().toStdString();
    EXPECT_FALSE(diag->Sampling());
}

TEST_F(LostDriveTest, ANewSilenceAfterTheDriveAnsweredAgainIsSaidAgain) {
    form->Connect();
    sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::NoReply, drive::kRegStatus, 3));
    Poll();
    ASSERT_EQ(script.Messages().size(), 1u);
    form->Connect();  // the drive answers again
    ASSERT_EQ(Connected, 1);
    Silence();
    Poll();
    EXPECT_EQ(script.Messages(), (std::vector<QString>{"Connection with drive lost!", "Connection with drive lost!"}));
}

// A failure that is not silence stays the window's own message.
TEST_F(LostDriveTest, ARefusalIsStillTheWindowsOwnMessage) {
    form->Connect();
    ASSERT_TRUE(diag->Open(DiagnosticsMode::Restricted));
    script.shown.clear();
    sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::Exception, 0x4214, -1, 4));
    diag->BitBtn2Click();
    EXPECT_EQ(script.Messages(), std::vector<QString>{"Unable to get diagnostic parameters from drive!"});
    EXPECT_EQ(Connected, 1);
}

// ---- close during an operation ---------------------------------------------------------------

// Runs `steps` steps of an operation in `window`, asking for the window's close at step 3.
int RunAndClose(QWidget& window, bool cancellable, bool& closeTaken) {
    int step = 0;
    ProgressRun run(&window, "Send to Drive", cancellable);
    const OperationProgress progress = run.Progress();
    for (; step < 10 && progress.Step(step, 10, "x"); ++step) {
        if (step == 3) closeTaken = ProgressRun::CloseRequested(&window);
        QApplication::processEvents();
        EXPECT_TRUE(window.isVisible()) << "closed before the operation ended";
    }
    return step;
}

TEST(CloseDuringOperation, CancelsAndClosesTheWindowWhenTheOperationHasEnded) {
    QDialog window;
    window.setObjectName("TWorking");
    window.show();
    bool taken = false;
    EXPECT_EQ(RunAndClose(window, true, taken), 4);  // stopped at the next step
    EXPECT_TRUE(taken);
    QApplication::processEvents();
    EXPECT_FALSE(window.isVisible());

    // Nothing running: the request is the window's own business.
    EXPECT_FALSE(ProgressRun::CloseRequested(&window));

    // An operation that cannot be stopped (flashing) keeps its window open.
    window.show();
    taken = true;
    EXPECT_EQ(RunAndClose(window, false, taken), 10);
    EXPECT_FALSE(taken);
    QApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
}

#ifdef TQR_TEST_XCB
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : 0;
    free(r);
    return atom;
}

// On a real X display: the window manager's close request (WM_DELETE_WINDOW) of a window
// blocked by the modal progress dialog reaches the operation as Cancel.
TEST(CloseDuringOperation, TheWindowManagersCloseRequestOnX11) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (QGuiApplication::platformName() != "xcb" || !x11) GTEST_SKIP() << "needs QT_QPA_PLATFORM=xcb";
    QDialog window;
    window.setObjectName("TWorking");
    window.show();
    QApplication::processEvents();
    xcb_connection_t* c = x11->connection();
    int step = 0;
    {
        ProgressRun run(&window, "Send to Drive");
        const OperationProgress progress = run.Progress();
        for (; step < 100 && progress.Step(step, 100, "x"); ++step) {
            QThread::msleep(20);
            if (step == 30) {  // the progress dialog shows by now: the close is blocked by it
                xcb_client_message_event_t e{};
                e.response_type = XCB_CLIENT_MESSAGE;
                e.format = 32;
                e.window = xcb_window_t(window.winId());
                e.type = Atom(c, "WM_PROTOCOLS");
                e.data.data32[0] = Atom(c, "WM_DELETE_WINDOW");
                xcb_send_event(c, 0, e.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
                xcb_flush(c);
            }
            LinkIdle(true);
        }
    }
    EXPECT_LT(step, 40);  // cancelled within a few steps of the request
    QElapsedTimer t;
    t.start();
    while (window.isVisible() && t.elapsed() < 2000) QApplication::processEvents();
    EXPECT_FALSE(window.isVisible());
}
#endif

}  // namespace
