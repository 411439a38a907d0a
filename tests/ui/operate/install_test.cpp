// The operation windows in the main window: their commands follow the connection, the
// status and errors buttons appear.
#include <QTimer>
#include <QAction>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/ui/MainWindow.h"
#include "app/ui/OperateInstall.h"
#include "operate/ui/TDirect_CMD.h"
#include "operate/ui/TDrvStatus.h"
#include "tests/ui/operate/operate_fixture.h"

namespace {

using InstallTest = OperateFixture;

TEST_F(InstallTest, CommandsNeedAConnectionAndTheButtonsOpenTheWindows) {
    Connected = 0;
    TForm1 form(nullptr);
    const OperateWindows w = InstallOperateWindows(form);
    auto* direct = form.findChild<QAction*>("DriveDirectCommands1");
    auto* io = form.findChild<QAction*>("DriveShowIO1");
    ASSERT_TRUE(direct && io);
    EXPECT_FALSE(direct->isEnabled());
    ASSERT_TRUE(form.findChild<QToolButton*>("BitBtn5"));
    EXPECT_EQ(form.findChild<QToolButton*>("BitBtn11")->text(), "Drive I/O");
    EXPECT_FALSE(form.BitBtn6->isHidden());
    EXPECT_FALSE(form.BitBtn7->isHidden());

    form.Connect();
    ASSERT_EQ(Connected, 1);
    EXPECT_TRUE(direct->isEnabled());
    EXPECT_EQ(form.findChild<QToolButton*>("BitBtn5")->text(), "Direct CMD");  // also once enabled
    EXPECT_EQ(direct->text(), "D&rive Direct Commands");
    direct->trigger();
    EXPECT_TRUE(w.directCmd->isVisible());
    form.BitBtn6Click();
    EXPECT_TRUE(w.driveStatus->isVisible());
    // F10 in the direct commands window is the main window's Stop Motor: stop code 0.
    Drive().ClearRequestLog();
    QTest::keyClick(w.directCmd, Qt::Key_F10);
    EXPECT_EQ(Writes(), (std::vector<Write>{{0x4101, {0}}, {0x4102, {0, 0}}, {0x4105, {0}}}));
    // The windows need a drive: without one they stay to be looked at, greyed, and
    // stop asking the drive; the next connection takes them up again.
    ASSERT_TRUE(w.driveStatus->Timer1->isActive());
    form.Disconnect();
    for (QWidget* window : std::initializer_list<QWidget*>{w.directCmd, w.driveStatus}) {
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isEnabled());
    }
    EXPECT_FALSE(w.driveStatus->Timer1->isActive());
    EXPECT_FALSE(direct->isEnabled());
    form.Connect();
    EXPECT_TRUE(w.driveStatus->isEnabled());
    EXPECT_TRUE(w.driveStatus->Timer1->isActive());
    // They are windows of their own on the desktop, destroyed with the main window.
    EXPECT_TRUE(w.directCmd->isWindow());
    EXPECT_EQ(w.directCmd->parentWidget(), nullptr);
    EXPECT_EQ(w.directCmd->windowFlags() & Qt::WindowType_Mask, Qt::Window);
}

}  // namespace
