// The setup dialog, the port list and the support dialogs.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>
#include <QUrl>
#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "app/ui/SupportDialogs.h"
#include "comm/CommSettings.h"
#include "comm/Modbus.h"
#include "comm/ui/PortListDialog.h"
#include "comm/ui/SetupDialog.h"
#include "common/ToolVersion.h"
#include "common/ui/ScriptedPrompts.h"
#include "tests/support/SimFixture.h"
#include "tests/ui/app/AppFixture.h"

namespace {

// Closing the port both before and after each test keeps an open port from leaking between tests.
// TearDown closes the traffic log before the port. Members are built in declaration order, so the
// settings folder exists before the simulator and the dialog and is destroyed after them.
// ScriptedPrompts records every prompt in shown and answers file dialogs from files.
class SetupDialogTest : public ::testing::Test {
protected:
    void SetUp() override { ClosePort(); }
    void TearDown() override {
        Engine().CloseTrafficLog();
        ClosePort();
    }
    PrivateSettingsFolder settingsFolder;
    SimFixture sim;
    ScriptedPrompts script;
    TSetup setup;
};

// Only the format box is changed, to index 4, which is stored as formatCode 4. The baud box keeps
// its first-run default, which is stored as baudIndex 3. An empty shown list means Start raised no
// error box.
TEST_F(SetupDialogTest, FirstRunShowsDefaultsAndStartOpensAndRemembersThePort) {
    setup.FormShow();
    EXPECT_EQ(setup.ComboBox2->currentText(), "57600");
    EXPECT_EQ(setup.ComboBox3->currentText(), "8N1");
    setup.SelectDevice(QString::fromStdString(sim.SlavePath()));
    setup.ComboBox3->setCurrentIndex(4);
    setup.BitBtn1Click();
    EXPECT_TRUE(script.shown.empty());
    EXPECT_EQ(setup.result(), QDialog::Accepted);
    EXPECT_TRUE(SerialPort().IsOpen());
    EXPECT_EQ(SerialPort().Device(), sim.SlavePath());
    EXPECT_EQ(Link().interCharTimeoutMs, 100);

    CommSettings stored;
    ASSERT_TRUE(LoadCommSettings(stored));
    EXPECT_EQ(stored.DevicePath(), sim.SlavePath());
    EXPECT_EQ(stored.formatCode, 4);
    EXPECT_EQ(stored.baudIndex, 3);
}

// Start still accepts the dialog when the open fails. The user gets one error box that names the
// device, and the port stays closed.
TEST_F(SetupDialogTest, APortThatCannotBeOpenedIsReportedAndTheDialogStillCloses) {
    setup.FormShow();
    setup.SelectDevice("/dev/ttyNOSUCH7");
    setup.BitBtn1Click();
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_TRUE(script.Last().text.startsWith("Error Opening COM Port!"));
    EXPECT_TRUE(script.Last().text.contains("/dev/ttyNOSUCH7"));
    EXPECT_EQ(script.Last().icon, MessageIcon::Error);
    EXPECT_EQ(setup.result(), QDialog::Accepted);
    EXPECT_FALSE(SerialPort().IsOpen());
}

// The baud box and the device are changed on the second showing, but Exit rejects the dialog. The
// open port, its device and the stored baudIndex 3 all stay as the first Start left them.
TEST_F(SetupDialogTest, ExitLeavesTheSettingsThePortAndTheLogAsTheyWere) {
    setup.FormShow();
    setup.SelectDevice(QString::fromStdString(sim.SlavePath()));
    setup.BitBtn1Click();
    ASSERT_TRUE(SerialPort().IsOpen());

    setup.FormShow();
    setup.ComboBox2->setCurrentIndex(0);
    setup.SelectDevice("/dev/ttyNOSUCH7");
    setup.BitBtn2Click();
    EXPECT_EQ(setup.result(), QDialog::Rejected);
    EXPECT_TRUE(script.shown.empty());
    EXPECT_TRUE(SerialPort().IsOpen());
    EXPECT_EQ(SerialPort().Device(), sim.SlavePath());
    CommSettings stored;
    ASSERT_TRUE(LoadCommSettings(stored));
    EXPECT_EQ(stored.baudIndex, 3);
    EXPECT_EQ(stored.DevicePath(), sim.SlavePath());
}

// A stored port index of 300 lies past the end of the list, so the first entry is selected.
TEST_F(SetupDialogTest, AStoredPortBeyondTheListSelectsTheFirstPort) {
    CommSettings s;
    s.portIndex = 300;
    SaveCommSettings(s);
    setup.FormShow();
    EXPECT_EQ(setup.SelectedDevice(), "/dev/ttyS0");
}

// EACCES adds the system's reason and names the dialout group. EIO gets only the heading, with
// nothing appended.
TEST(OpenPortFailureTextTest, PermissionProblemsSayHowToFixThem) {
    const QString text = OpenPortFailureText("/dev/ttyUSB0", EACCES);
    EXPECT_TRUE(text.startsWith("Error Opening COM Port!"));
    EXPECT_TRUE(text.contains("Permission denied"));
    EXPECT_TRUE(text.contains("dialout"));
    EXPECT_EQ(OpenPortFailureText("/dev/ttyUSB0", EIO), "Error Opening COM Port!");
}

// With logging ticked, Start asks for a file and takes the path queued in script.files. getline
// strips only the LF, so the header's CR shows that the log uses CRLF line ends. The second Start
// finds the queue empty, so the save dialog counts as cancelled: logging turns off while the port
// stays open.
TEST_F(SetupDialogTest, ActivateLogWritesTheLogHeaderAndACancelledDialogWritesNone) {
    QTemporaryDir dir;
    const QString log = dir.filePath("MODBUS_LOG.txt");
    setup.FormShow();
    setup.SelectDevice(QString::fromStdString(sim.SlavePath()));
    setup.LOG_FILE->setChecked(true);
    script.files.push_back(log);
    setup.BitBtn1Click();
    EXPECT_EQ(script.Last().kind, ScriptedPrompts::Shown::SaveFile);
    EXPECT_EQ(script.Last().title, "Save Log File");
    EXPECT_EQ(Link().logging, 1);
    std::ifstream in(log.toStdString());
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "--TQR DEVURI ZEVUZER COMMUNICATION LOG FILE--\r");

    setup.BitBtn1Click();  // the save dialog is cancelled this time
    EXPECT_EQ(Link().logging, 0);
    EXPECT_TRUE(SerialPort().IsOpen());
}

// Each Start copies the half-duplex box into echoSuppression, so both the 1 and the 0 state are
// checked.
TEST_F(SetupDialogTest, HalfDuplexSwitchesEchoSuppression) {
    setup.FormShow();
    setup.SelectDevice(QString::fromStdString(sim.SlavePath()));
    setup.HALF_DUPLEX->setChecked(true);
    setup.BitBtn1Click();
    EXPECT_EQ(Link().echoSuppression, 1);
    setup.HALF_DUPLEX->setChecked(false);
    setup.BitBtn1Click();
    EXPECT_EQ(Link().echoSuppression, 0);
}

// Selecting another device first makes the change from the double-click visible. The demo device
// is listed first as Available, and the double-click copies it into the setup dialog and accepts
// the list.
TEST_F(SetupDialogTest, PortListShowsTheDemoDriveAndDoubleClickSelectsIt) {
    const QString pty = QString::fromStdString(sim.SlavePath());
    setup.SetDemoDevice(pty);
    setup.FormShow();
    setup.SelectDevice("/dev/ttyS3");
    TFormEnumerateComPort list(&setup);
    list.FormShow();
    ASSERT_GE(list.ListBox1->count(), 1);
    EXPECT_EQ(list.ListBox1->item(0)->text(), pty + ": Available");
    list.ListBox1DblClick(list.ListBox1->item(0));
    EXPECT_EQ(setup.SelectedDevice(), pty);
    EXPECT_EQ(list.result(), QDialog::Accepted);
}

// The port is opened through the engine directly, without Start, and is still listed as In Use;
// OpenPort returns 0 on success.
TEST_F(SetupDialogTest, PortListShowsThePortThisToolHoldsAsInUse) {
    const QString pty = QString::fromStdString(sim.SlavePath());
    setup.SetDemoDevice(pty);
    ASSERT_EQ(Engine().OpenPort(sim.SlavePath(), sim.Baud(), 0), 0);
    TFormEnumerateComPort list(&setup);
    list.FormShow();
    ASSERT_GE(list.ListBox1->count(), 1);
    EXPECT_EQ(list.ListBox1->item(0)->text(), pty + ": In Use");
}

// A port typed as a path (here a pty, which no system list holds) and opened by Start is
// listed, and as in use; a typed device that is not there is left out.
TEST_F(SetupDialogTest, PortListShowsATypedPortThisToolHoldsAsInUse) {
    const QString pty = QString::fromStdString(sim.SlavePath());
    setup.FormShow();
    setup.SelectDevice(pty);
    setup.BitBtn1Click();
    ASSERT_TRUE(SerialPort().IsOpen());
    TFormEnumerateComPort list(&setup);
    list.FormShow();
    QStringList lines;
    for (int i = 0; i < list.ListBox1->count(); ++i) lines << list.ListBox1->item(i)->text();
    EXPECT_TRUE(lines.contains(pty + ": In Use")) << lines.join(" | ").toStdString();

    // Showing the list again rebuilds it. The missing typed device is left out, and the held pty
    // appears exactly once, not once more as the typed entry.
    setup.SelectDevice("/dev/ttyNoSuchPort7");
    list.FormShow();
    EXPECT_EQ(list.ListBox1->findItems("/dev/ttyNoSuchPort7", Qt::MatchStartsWith).size(), 0);
    EXPECT_EQ(list.ListBox1->findItems(pty + ": In Use", Qt::MatchExactly).size(), 1);
}

// Check writes the published text to a temporary file and points versionUrl at its file URL, so
// the dialog reads it without any network. Run changes only versionUrl and keeps the other default
// endpoints.
class CheckUpdatesTest : public ::testing::Test {
protected:
    void Check(const QByteArray& published) {
        const QString path = dir.filePath("TQR_MOD.ver");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(published);
        f.close();
        Run(QUrl::fromLocalFile(path).toString());
    }
    void Run(const QString& url) {
        SupportEndpoints ep = DefaultSupportEndpoints();
        ep.versionUrl = url;
        dialog.SetEndpoints(ep);
        dialog.FormShow();
    }
    QTemporaryDir dir;
    ScriptedPrompts script;
    TFormCheckUpd dialog;
};

// The Latest label shows the published line without its CRLF. A newer release shows the link and
// red styling, and raises no message.
TEST_F(CheckUpdatesTest, ANewerPublishedReleaseShowsTheDownloadLink) {
    const auto mine = VersionNumbers(ToolVersion());
    ASSERT_FALSE(mine.empty());
    const QString newer = QString("%1.10.0").arg(mine[0]);  // above any x.9.y
    Check(newer.toUtf8() + "\r\n");
    EXPECT_EQ(dialog.Current_Ver->text(), "Current Version: " + QString::fromStdString(ToolVersion()));
    EXPECT_EQ(dialog.Latest_Ver->text(), "Latest Version: " + newer);
    EXPECT_FALSE(dialog.Update_Link->isHidden());
    EXPECT_TRUE(dialog.Latest_Ver->styleSheet().contains("red"));
    EXPECT_TRUE(script.shown.empty());
}

// An equal release hides the link and drops the red styling.
TEST_F(CheckUpdatesTest, TheSameReleaseShowsNoLink) {
    Check(QByteArray::fromStdString(ToolVersion()) + "\n");
    EXPECT_TRUE(dialog.Update_Link->isHidden());
    EXPECT_FALSE(dialog.Latest_Ver->styleSheet().contains("red"));
}

// The text is exactly the 39 characters PublishedVersionLine keeps, so nothing is cut.
// processEvents lets the check run, and a width of at least the size hint means the label does not
// clip it.
TEST_F(CheckUpdatesTest, ALongPublishedLineIsShownWhole) {
    dialog.show();  // the check runs once the dialog is up
    Check("0.0.1 - maintenance release for all dr\n");  // 39 characters
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.Latest_Ver->text(), "Latest Version: 0.0.1 - maintenance release for all dr");
    EXPECT_GE(dialog.Latest_Ver->width(), dialog.Latest_Ver->sizeHint().width());
}

// A file URL to a missing file fails the download. That gives one message, question marks in the
// Latest label, and a hidden link.
TEST_F(CheckUpdatesTest, AFailedDownloadIsReportedAndShowsQuestionMarks) {
    Run(QUrl::fromLocalFile(dir.filePath("missing.ver")).toString());
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_EQ(script.Last().text, "Cannot check for updates! Check Internet connection and try again.");
    EXPECT_EQ(dialog.Latest_Ver->text(), "Latest Version: ???");
    EXPECT_TRUE(dialog.Update_Link->isHidden());
}

// Label1 must be as wide as its size hint, and Label2 as tall as its text needs at its width, so
// neither text is clipped.
TEST(SupportDialogsTest, RemoteSupportShowsItsTextsWhole) {
    TFormRemoteSupport support;
    support.show();
    EXPECT_GE(support.Label1->width(), support.Label1->sizeHint().width());
    EXPECT_GE(support.Label2->height(), support.Label2->heightForWidth(support.Label2->width()));
    EXPECT_EQ(support.Label2->text(),
              "When asked by DALK technician start Telepont application and tell your ID and password.");
}

// The About label takes its release from ToolVersion. A remote-support program that does not exist
// yields one error box naming its path.
TEST(SupportDialogsTest, AboutShowsTheReleaseAndAMissingTelepontIsExplained) {
    TAbout about;
    about.FormShow();
    EXPECT_EQ(about.Label3->text(), "Release: " + QString::fromStdString(ToolVersion()));

    ScriptedPrompts script;
    TFormRemoteSupport support;
    SupportEndpoints ep = DefaultSupportEndpoints();
    ep.remoteSupportProgram = "/nonexistent/DALK_Telepont";
    support.SetEndpoints(ep);
    support.BitBtn3Click();
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_TRUE(script.Last().text.contains("/nonexistent/DALK_Telepont"));
    EXPECT_EQ(script.Last().icon, MessageIcon::Error);
}

}  // namespace
