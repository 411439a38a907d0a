// F10 stops the motor from every window: from a modal box, and in the middle of an
// operation that holds the link (which it cuts short, the stop going out next).
#include <QDialog>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QElapsedTimer>
#include <QTimer>

#include "comm/LinkBusy.h"
#include "common/ui/ProgressRun.h"
#include "config/ui/TConfig_Drv.h"
#include "drive/Registers.h"
#include "tests/ui/app/AppFixture.h"

namespace {

using StopKeyTest = AppFixture;

// The stop: the motion trigger written 0 after the no-ramp code.
bool StopWentOut(const std::vector<sim::LoggedRequest>& log) {
    for (const auto& r : log)
        if (r.function == 16 && r.first == drive::kRegMotionTrigger && r.frame.size() >= 9 && r.frame[7] == 0 &&
            r.frame[8] == 0)
            return true;
    return false;
}

TEST_F(StopKeyTest, F10InAModalBoxStopsTheMotor) {
    for (const bool withModalParent : {false, true}) {
        sim.Drive().ClearRequestLog();
        QDialog box(withModalParent ? form.get() : nullptr);
        box.setModal(true);
        QTimer::singleShot(50, &box, [&box] {
            QTest::keyClick(QApplication::activeModalWidget() ? QApplication::activeModalWidget() : &box, Qt::Key_F10);
            box.accept();
        });
        box.exec();
        EXPECT_TRUE(StopWentOut(sim.Drive().RequestLog())) << "modal box with parent " << withModalParent;
    }
}

// Get from Drive against a drive that stopped answering: F10 ends the wait at once,
// no further object is read, and the stop is the next thing on the line.
TEST_F(StopKeyTest, F10DuringGetFromDriveCancelsItAndTheStopGoesOutNext) {
    MainWindowLinks links;
    links.node = [] { return 1; };
    TConfig_Drv w(links);
    Link().responseTimeoutMs = 400;
    sim.Drive().AddFault(sim::FaultAtRate(sim::FaultKind::NoReply, 100, 1));  // the first request only
    bool pressed = false;
    SetLinkIdleHook([&] {
        if (pressed) return;
        pressed = true;
        QTest::keyClick(&w, Qt::Key_F10);
    });
    const auto started = std::chrono::steady_clock::now();
    w.BitBtn2Click();
    InstallLinkIdleHook();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(pressed);
    EXPECT_LT(ms, 1200);  // one silent read would take 400 ms a try, every object 3 tries
    const auto log = sim.Drive().RequestLog();
    ASSERT_FALSE(log.empty());
    // One read went out (cut short), then the stop: code, parameter, trigger.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0].function, 3);
    EXPECT_EQ(log[1].first, drive::kRegMotionCode);
    EXPECT_EQ(log[2].first, drive::kRegMotionParameter);
    EXPECT_EQ(log[3].first, drive::kRegMotionTrigger);
    EXPECT_TRUE(StopWentOut(log));
    EXPECT_FALSE(LinkIsBusy());
}

// Cancel in the progress dialog ends the wait for a silent drive at once, not after the
// exchange's three attempts.
TEST_F(StopKeyTest, CancelEndsTheWaitForASilentDriveAtOnce) {
    MainWindowLinks links;
    links.node = [] { return 1; };
    TConfig_Drv w(links);
    Link().responseTimeoutMs = 1500;
    sim.Drive().AddFault(sim::FaultAtRate(sim::FaultKind::NoReply, 100));
    QElapsedTimer sinceClick;
    bool clicked = false;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<QProgressDialog*>(top);
            if (clicked || !d || !d->isVisible()) continue;
            if (auto* cancel = d->findChild<QPushButton*>()) {
                clicked = true;
                sinceClick.start();
                cancel->click();
            }
        }
    });
    look.start();
    w.BitBtn2Click();
    look.stop();
    ASSERT_TRUE(clicked);
    EXPECT_LT(sinceClick.elapsed(), 1000);  // the exchange alone would wait 4.5 s
    EXPECT_EQ(Link().lastFailure, LinkFailure::Cancelled);
    // A Cancel is said as one, not as a failed connection.
    for (const auto& shown : script.shown) EXPECT_NE(shown.text, "Unable to establish a connection with the drive!");
}

}  // namespace
