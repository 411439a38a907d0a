// The diagnostics window in the main window: the menu item appears, the access opens
// the window in its mode, and the report's header is what the main window shows.
#include <QAction>
#include <QLineEdit>
#include <QUrl>

#include "app/ui/DiagnosticsInstall.h"
#include "app/ui/MainWindow.h"
#include "common/ui/OpenExternal.h"
#include "factory/ui/TDiag.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/operate/operate_fixture.h"

namespace {

using DiagInstall = OperateFixture;

TEST_F(DiagInstall, TheAccessOpensTheWindowAndTheReportTakesTheIdentityShown) {
    Connected = 0;
    TForm1 form(nullptr);
    auto* item = form.findChild<QAction*>("DriveDiagnostics1");
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->isVisible());
    const LazyWindow<TDiag> diag = InstallDiagnosticsWindows(form).diag;
    EXPECT_TRUE(item->isVisible());
    form.Connect();
    ASSERT_EQ(Connected, 1);
    form.tools.diagnostics(DiagnosticsMode::Restricted);
    EXPECT_TRUE(diag->isVisible());

    TestFolder dir("diag-install");
    const std::string path = dir.Path("info.txt");
    script.files = {QString::fromStdString(path)};
    const auto keep = UrlOpener();
    UrlOpener() = [](const QUrl&) { return true; };
    diag->BitBtn15Click();
    UrlOpener() = keep;
    const std::string text = ReadFileText(path);
    EXPECT_NE(text.find(" DRIVE VERSION : " + form.Edit9->text().toStdString() + "\r\n"), std::string::npos);
    EXPECT_NE(text.find(" Firmware Ver. : " + form.Edit3->text().toStdString() + "\r\n"), std::string::npos);
    EXPECT_NE(text.find(" DRIVE_Status  : " + form.Edit8->text().toStdString() + "\r\n"), std::string::npos);
    form.Disconnect();
}

}  // namespace
