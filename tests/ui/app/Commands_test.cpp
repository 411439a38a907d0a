// The main window's direct commands and mode switch.
#include <QAbstractButton>
#include <QAction>
#include <QLineEdit>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QRegularExpression>
#include <map>
#include <QPushButton>
#include <QTimer>

#include "drive/Registers.h"
#include "model/ConfigurationFile.h"
#include "tests/ui/app/AppFixture.h"

namespace {

using CommandsTest = AppFixture;

// Value of a write request's data (one or two registers).
uint32_t WrittenValue(const sim::LoggedRequest& r) {
    // A function 16 frame holds node, function, two address bytes, two count bytes and a byte
    // count before the data, and ends in two CRC bytes. The data bytes are joined big-endian, so
    // 00 00 01 F4 gives 500.
    uint32_t v = 0;
    for (std::size_t i = 7; i + 2 < r.frame.size(); ++i) v = v << 8 | r.frame[i];
    return v;
}

TEST_F(CommandsTest, StopMotorWritesTheNoRampStopAndTriggersIt) {
    form->StopMotorClick();  // works without a connection
    EXPECT_TRUE(script.shown.empty());
    const auto log = sim.Drive().RequestLog();
    // Three writes in order: the motion code, its two-register parameter, then the trigger, each
    // with value zero.
    ASSERT_EQ(log.size(), 3u);
    const uint16_t regs[] = {drive::kRegMotionCode, drive::kRegMotionParameter, drive::kRegMotionTrigger};
    const uint16_t counts[] = {1, 2, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(log[i].function, 16);
        EXPECT_EQ(log[i].first, regs[i]);
        EXPECT_EQ(log[i].count, counts[i]);
        EXPECT_EQ(WrittenValue(log[i]), 0u);
    }
}

TEST_F(CommandsTest, StopMotorEndsAtTheFirstFailedWrite) {
    // No reply when the parameter is written, which is the second of the three writes.
    sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::NoReply, drive::kRegMotionParameter));
    form->StopMotorClick();
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_EQ(script.Last().text, "Unable send command!");
    EXPECT_EQ(script.Last().icon, MessageIcon::Error);
    // The trigger is never written once the parameter write has failed.
    EXPECT_TRUE(Requests(16, drive::kRegMotionTrigger).empty());
}

TEST_F(CommandsTest, ResetDriveAsksFirstAndWritesTheResetCode) {
    // The scripted prompts answer the confirmation from this queue. The first answer is no, so
    // nothing may be written.
    script.answers.push_back(false);
    form->ResetDriveClick();
    EXPECT_EQ(script.Last().text, "Are you sure to reset Drive?");
    EXPECT_EQ(script.Last().title, "Warning");
    EXPECT_EQ(script.Last().icon, MessageIcon::Warning);
    EXPECT_TRUE(Requests(16, drive::kRegCommand).empty());
    // Now the answer is yes: exactly one write of the reset code to the command register.
    script.answers.push_back(true);
    form->ResetDriveClick();
    const auto writes = Requests(16, drive::kRegCommand);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(WrittenValue(writes[0]), drive::kCmdResetDrive);
}

TEST_F(CommandsTest, SwitchingOnlineAndOfflineChangesTheCaptionAndTheLinkMode) {
    // Each click toggles the mode, and both the window title and an information message follow it.
    form->SwicthOnlineOffline1Click();
    EXPECT_EQ(Link().offline, 1);
    EXPECT_EQ(form->windowTitle(), "TQR & VJ & LN4C Drives Devuri Zevuzer - Offline Mode");
    EXPECT_EQ(script.Last().text, "Switched to Offline mode. The communication with the devices is simulated.");
    EXPECT_EQ(script.Last().icon, MessageIcon::Information);
    form->SwicthOnlineOffline1Click();
    EXPECT_EQ(Link().offline, 0);
    EXPECT_EQ(form->windowTitle(), "TQR & VJ & LN4C Drives Devuri Zevuzer - Online Mode");
    EXPECT_EQ(script.Last().text, "Switched to Online mode");
}

TEST_F(CommandsTest, OfflineConnectionCompletesWithEmptyIdentity) {
    // In offline mode Connect succeeds without a single request, and the identity fields show
    // zeros.
    Link().offline = 1;
    form->Connect();
    EXPECT_EQ(Connected, 1);
    EXPECT_TRUE(script.Messages().empty());
    EXPECT_EQ(form->Edit8->text(), "00000000H");
    EXPECT_EQ(form->Edit12->text(), "OK");
    EXPECT_TRUE(sim.Drive().RequestLog().empty());
}

TEST_F(CommandsTest, AccessCodePromptsAreMaskedAndOpenOnlyTheirWindow) {
    std::vector<std::string> opened;
    // The window openers are replaced by recorders, so the test sees which windows a code opens
    // without showing any of them.
    form->tools.programCells = [&] { opened.push_back("cells"); };
    form->tools.capping = [&] { opened.push_back("capping"); };
    form->tools.diagnostics = [&](DiagnosticsMode m) {
        opened.push_back(m == DiagnosticsMode::Full ? "full" : "restricted");
    };
    // The prompts take inputs from this queue in order, one per click.
    script.inputs.push_back(QString("2736"));
    form->DriveCustomConfig1Click();
    EXPECT_TRUE(script.Last().masked);
    EXPECT_EQ(script.Last().title, "Enter Custom Code");
    // With the trailing space this code opens nothing, as the expected list below holds only two
    // entries.
    script.inputs.push_back(QString("625 "));
    form->DriveCustomConfig1Click();
    script.inputs.push_back(QString("krom"));
    form->DriveDiagnostics1Click();
    EXPECT_TRUE(script.Last().masked);
    EXPECT_EQ(script.Last().title, "Enter Password");
    // The custom code opened the cells window, and the password opened the restricted diagnostics,
    // not the full one.
    EXPECT_EQ(opened, (std::vector<std::string>{"cells", "restricted"}));
}

}  // namespace

namespace {

class TransferTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // A transferWait that returns at once keeps the transfer from pausing. openDocument
        // records the result files instead of opening them.
        form->transferWait = [](int) {};
        form->openDocument = [this](const QString& path) { opened.push_back(path); };
        form->Connect();
        // Every transfer test starts connected.
        ASSERT_EQ(Connected, 1);
    }
    std::string SaveFile() {
        // Saves the current object cache as a configuration file in the test's temporary folder;
        // the test then offers it to the file dialog through script.files.
        const std::string path = ::testing::TempDir() + "/tqr-transfer-test.cfg";
        EXPECT_EQ(SaveConfiguration(path, {}), ConfigFileStatus::Ok);
        return path;
    }
    std::vector<QString> opened;
};

TEST_F(TransferTest, SendWritesTheFileToTheDriveAndReportsSuccess) {
    const int row = FindObjectRow(0x1015);
    // The cache is what SaveFile writes, so this value ends up in the file sent to the drive.
    ObjectValueCache[std::size_t(row)].intValue = 4321;
    script.files.push_back(QString::fromStdString(SaveFile()));
    form->SendCfgFile1Click();
    ASSERT_FALSE(script.Messages().empty());
    EXPECT_EQ(script.Last().text, "Drive Objects configuration succesfully!") << script.Last().text.toStdString();
    // The drive now holds the value taken from the file.
    EXPECT_EQ(sim.Drive().Register32(0x1015), 4321u);
    EXPECT_FALSE(Requests(16, drive::kRegCommand).empty());  // the reset
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(form->Timer1->isActive());  // the poll runs again
}

TEST_F(TransferTest, CompareReportsADifferenceAndOpensTheResultFile) {
    const int row = FindObjectRow(0x1015);
    // The file's value differs from the drive's by one, so the compare must find exactly this
    // difference.
    ObjectValueCache[std::size_t(row)].intValue = int32_t(sim.Drive().Register32(0x1015)) + 1;
    script.files.push_back(QString::fromStdString(SaveFile()));
    form->CompareCfgFile1Click();
    ASSERT_FALSE(script.Messages().empty());
    EXPECT_TRUE(script.Last().text.startsWith(
        "Drive Objects configuration is different than the supplied configuration file!"));
    EXPECT_EQ(script.Last().icon, MessageIcon::Warning);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(Requests(16, 0x1015).empty());  // compare never writes
}

}  // namespace

namespace {

using ToolCommandsTest = AppFixture;

TEST_F(ToolCommandsTest, CommandsOfGivenWindowsShowAndTheDriveInfoButtonsNeedAConnection) {
    // Before any tool-window callback is given, both info buttons are hidden and the two menu
    // entries are not visible.
    EXPECT_TRUE(form->BitBtn6->isHidden());
    EXPECT_TRUE(form->BitBtn7->isHidden());
    EXPECT_FALSE(form->DriveCustomConfig1->isVisible());
    EXPECT_FALSE(form->DriveDiagnostics1->isVisible());

    std::vector<std::string> opened;
    form->tools.driveStatus = [&] { opened.push_back("status"); };
    form->tools.errorsHistory = [&] { opened.push_back("errors"); };
    form->tools.capping = [&] { opened.push_back("capping"); };
    // UpdateToolCommands shows each command whose callback is set. The diagnostics entry stays
    // hidden because tools.diagnostics was never assigned.
    form->UpdateToolCommands();
    EXPECT_FALSE(form->BitBtn6->isHidden());
    EXPECT_FALSE(form->BitBtn7->isHidden());
    EXPECT_EQ(form->BitBtn6->text(), "He&lp");
    EXPECT_EQ(form->BitBtn6->toolTip(), "Open Drive Status Window");
    EXPECT_EQ(form->BitBtn7->toolTip(), "Open Errors History Window");
    EXPECT_TRUE(form->DriveCustomConfig1->isVisible());
    EXPECT_FALSE(form->DriveDiagnostics1->isVisible());  // no diagnostics window given

    // Shown but disabled while disconnected, so clicking does nothing.
    EXPECT_FALSE(form->BitBtn6->isEnabled());
    EXPECT_FALSE(form->BitBtn7->isEnabled());
    form->BitBtn7Click();
    EXPECT_TRUE(opened.empty());
    form->Connect();
    ASSERT_EQ(Connected, 1);
    EXPECT_TRUE(form->BitBtn6->isEnabled());
    EXPECT_TRUE(form->BitBtn7->isEnabled());
    // click() goes through the button's signal, so this checks the signal wiring and not only the
    // slot.
    form->BitBtn6->click();
    form->BitBtn7->click();
    EXPECT_EQ(opened, (std::vector<std::string>{"status", "errors"}));
    form->Disconnect();
    EXPECT_FALSE(form->BitBtn6->isEnabled());
}

}  // namespace

namespace {

using MnemonicsTest = AppFixture;

// Alt+letter must do one thing in the main window: a letter shared by a menu and a
// button makes the first press only move the focus (and Esc then opens the errors
// history instead of closing a menu).
TEST_F(MnemonicsTest, MenusAndButtonsOfTheMainWindowHaveDistinctMnemonics) {
    // Empty callbacks make the tool buttons visible, so their mnemonics are counted too.
    form->tools.driveStatus = [] {};
    form->tools.errorsHistory = [] {};
    form->UpdateToolCommands();
    std::map<QChar, QStringList> owners;
    auto add = [&](const QString& text) {
        // The mnemonic is the character after a single ampersand; &[^&] skips a doubled ampersand,
        // which shows a literal one. Letters are lowered so that Alt+h and Alt+H count as the same
        // key.
        const int at = text.indexOf(QRegularExpression("&[^&]"));
        if (at >= 0) owners[text.at(at + 1).toLower()] << text;
    };
    for (QAction* menu : form->menuBar()->actions()) add(menu->text());
    // Counts only visible buttons of the main window itself, not those of child dialogs or of
    // hidden commands.
    for (QAbstractButton* b : form->findChildren<QAbstractButton*>())
        if (b->window() == form.get() && !b->isHidden()) add(b->text());
    ASSERT_FALSE(owners.empty());
    // Each letter must belong to one text; on failure the message lists all the texts that share
    // it.
    for (const auto& [letter, texts] : owners) EXPECT_EQ(texts.size(), 1) << texts.join(" / ").toStdString();
    EXPECT_EQ(owners[QChar('h')], QStringList{"&Help"});

    // The first Alt+H opens the Help menu; Esc then closes it (and opens nothing else).
    std::vector<std::string> opened;
    form->tools.driveStatus = [&] { opened.push_back("status"); };
    form->tools.errorsHistory = [&] { opened.push_back("errors"); };
    // Enabled by hand, so a wrongly routed Alt+H or Esc could reach them.
    form->BitBtn6->setEnabled(true);  // as with a drive connected
    form->BitBtn7->setEnabled(true);
    form->show();
    QApplication::setActiveWindow(form.get());
    // Key events need the window to be shown and active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QMenu* help = nullptr;
    for (QAction* menu : form->menuBar()->actions())
        if (menu->text() == "&Help") help = menu->menu();
    ASSERT_TRUE(help);
    // Scheduled before the key press so that it runs while the menu is open. It checks that the
    // menu appeared, then presses Esc on it.
    QTimer::singleShot(50, help, [&] {
        EXPECT_TRUE(help->isVisible()) << "Alt+H opened the Help menu";
        QTest::keyClick(help, Qt::Key_Escape);
    });
    QTest::keyClick(form.get(), Qt::Key_H, Qt::AltModifier);
    // Lets the menu close and any late event arrive before the checks.
    QTest::qWait(200);
    EXPECT_FALSE(help->isVisible());
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(form->BitBtn6->hasFocus());
    form->hide();
}

}  // namespace
