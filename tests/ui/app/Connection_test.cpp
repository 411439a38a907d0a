// Connecting, disconnecting and losing the drive, as the main window shows it.
#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "drive/Registers.h"
#include "tests/ui/app/AppFixture.h"

namespace {

using ConnectionTest = AppFixture;

TEST_F(ConnectionTest, ConnectShowsTheDriveIdentityAndEnablesTheDriveCommands) {
    EXPECT_FALSE(form->ResetDrive1->isEnabled());
    // BitBtn4 toggles: this click connects and the next one disconnects.
    form->BitBtn4Click();
    ASSERT_TRUE(script.Messages().empty()) << script.Last().text.toStdString();
    EXPECT_EQ(Connected, 1);
    EXPECT_EQ(form->BitBtn4->text(), "Disconnect");
    EXPECT_FALSE(form->MOD_ID->isEnabled());
    EXPECT_TRUE(form->ResetDrive1->isEnabled());
    // The identity the simulated drive reports with default options.
    EXPECT_EQ(form->Edit9->text(), "VJ4012-A");
    EXPECT_EQ(form->Edit10->text(), "00012345H");
    EXPECT_EQ(form->Edit3->text().toStdString(), sim.Drive().FirmwareText());
    EXPECT_EQ(form->BOOTVER->text(), "BOOT V1.04");
    EXPECT_EQ(form->Edit4->text(), "5C3DH");
    EXPECT_EQ(form->Edit6->text().toInt(), sim.Drive().Register(drive::kRegTemperature));
    EXPECT_EQ(form->Edit7->text().toInt(), sim.Drive().Register(drive::kRegVoltage));
    EXPECT_EQ(form->Edit12->text(), "OK");
    EXPECT_TRUE(form->Edit8->text().endsWith("H"));
    // Eight hex digits followed by the H suffix.
    EXPECT_EQ(form->Edit8->text().size(), 9);

    form->BitBtn4Click();  // Disconnect
    EXPECT_EQ(Connected, 0);
    EXPECT_EQ(form->BitBtn4->text(), "Connect");
    EXPECT_TRUE(form->MOD_ID->isEnabled());
    EXPECT_FALSE(form->ResetDrive1->isEnabled());
    // Text fields fall back to << UNKNOWN >> and numeric ones to ----.
    for (QLineEdit* e : {form->BOOTVER, form->Edit3, form->Edit9, form->Edit10, form->Edit11})
        EXPECT_EQ(e->text(), "<< UNKNOWN >>") << e->objectName().toStdString();
    for (QLineEdit* e : {form->Edit4, form->Edit5, form->Edit6, form->Edit7, form->Edit8, form->Edit12})
        EXPECT_EQ(e->text(), "----") << e->objectName().toStdString();
}

TEST_F(ConnectionTest, AStoppedSequenceShowsItsMessageAndKeepsTheFieldsAlreadyRead) {
    // The connection reads the firmware text before the checksum and the boot version after it,
    // which the last two checks rely on.
    sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::NoReply, drive::kRegFirmwareChecksum));
    form->Connect();
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_EQ(script.Last().text, "Unable to get firmware checksum!");
    EXPECT_EQ(script.Last().title, "System Message");
    EXPECT_EQ(script.Last().icon, MessageIcon::Error);
    EXPECT_EQ(Connected, 0);
    EXPECT_EQ(form->BitBtn4->text(), "Connect");
    EXPECT_TRUE(form->MOD_ID->isEnabled());
    EXPECT_EQ(form->Edit3->text().toStdString(), sim.Drive().FirmwareText());  // read before the stop
    EXPECT_EQ(form->BOOTVER->text(), "<< UNKNOWN >>");                          // never reached
}

TEST_F(ConnectionTest, NoDriveAnsweringCannotEstablishAConnection) {
    // No simulated drive answers on node 7.
    form->MOD_ID->setValue(7);  // nobody there
    form->Connect();
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_EQ(script.Last().text, "Unable to establish a connection with the drive!");
    EXPECT_EQ(Connected, 0);
}

TEST_F(ConnectionTest, LosingTheDriveDisconnectsTheWindow) {
    form->Connect();
    ASSERT_EQ(Connected, 1);
    ASSERT_TRUE(form->AddWatchObject(0x1015));
    Poll();
    ASSERT_NE(Line(0), "1015 Max_Profile_Velocity = ????");
    // Silence on the status register, which each poll reads.
    sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::NoReply, drive::kRegStatus));
    Poll();
    // The values shown are no longer the drive's, and the statistics count the failures.
    EXPECT_EQ(Line(0), "1015 Max_Profile_Velocity = ????");
    EXPECT_EQ(form->TXE->text(), QString::number(Link().errorCount));
    // At least three failed requests happen before the window gives up on the drive.
    EXPECT_GE(Link().errorCount, 3);
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_EQ(script.Last().text, "Connection with drive lost!");
    EXPECT_EQ(script.Last().icon, MessageIcon::Error);
    EXPECT_EQ(Connected, 0);
    EXPECT_EQ(form->BitBtn4->text(), "Connect");
    EXPECT_EQ(form->Edit3->text(), "<< UNKNOWN >>");
}

class NoFirmwareTest : public AppFixture {
protected:
    // The drive runs without application firmware and answers for its boot loader only.
    NoFirmwareTest() : AppFixture(SimFixtureOptions().NoAppFirmware()) {}
};

TEST_F(NoFirmwareTest, ADriveWithoutApplicationFirmwareConnectsWithItsBootIdentityOnly) {
    form->Connect();
    ASSERT_TRUE(script.Messages().empty()) << script.Last().text.toStdString();
    EXPECT_EQ(Connected, 1);
    EXPECT_EQ(form->Edit3->text(), "<< MISSING >>");
    EXPECT_EQ(form->Edit9->text(), "<< UNKNOWN >>");
    EXPECT_EQ(form->Edit6->text(), "----");
    EXPECT_EQ(form->BOOTVER->text(), "BOOT V1.04");
    // The system code and the drive register are never read from such a drive.
    EXPECT_TRUE(Requests(3, drive::kRegSystemCode).empty());
    EXPECT_TRUE(Requests(3, drive::kRegDriveRegister).empty());

    // The poll refreshes the status only.
    form->AddWatchObject(0x1015);
    // Clearing the log leaves only the poll's requests to count: a single status read and nothing
    // for the watched object.
    sim.Drive().ClearRequestLog();
    Poll();
    EXPECT_EQ(Requests(3, drive::kRegStatus).size(), 1u);
    EXPECT_EQ(sim.Drive().RequestLog().size(), 1u);
    EXPECT_EQ(Line(0), "1015 Max_Profile_Velocity = ????");
}

}  // namespace

namespace {

TEST_F(ConnectionTest, AnEmergencyConditionIsAskedAboutOncePerConnection) {
    // 0x100 in the drive register makes the connection ask the emergency question; answering yes
    // opens the drive status window.
    sim.Drive().SetRegister(drive::kRegDriveRegister, 0x100);
    int opened = 0;
    form->tools.driveStatus = [&] { ++opened; };
    script.answers.push_back(true);
    form->Connect();
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.Last().kind, ScriptedPrompts::Shown::Question);
    EXPECT_EQ(script.Last().text, kEmergencyQuestion);
    EXPECT_EQ(script.Last().icon, MessageIcon::Warning);
    EXPECT_EQ(opened, 1);
    // A second poll with the same condition asks nothing more.
    Poll();
    EXPECT_EQ(script.shown.size(), 1u);
}

TEST_F(ConnectionTest, ExitStoresTheNodeInTheSettings) {
    form->MOD_ID->setValue(5);
    EXPECT_EQ(Link().nodeId, 5);
    // Closing the window saves the settings into AppFixture's private settings folder.
    form->close();
    CommSettings stored;
    ASSERT_TRUE(LoadCommSettings(stored));
    EXPECT_EQ(stored.lastNode, 5);
}

}  // namespace

namespace {

TEST_F(ConnectionTest, CommandsOfOtherWindowsFollowTheConnection) {
    QAction drive("Drive Show I/O");
    // AddConnectedOnly registers an action from another window, which is then enabled and disabled
    // with each connection change.
    form->AddConnectedOnly(&drive);
    std::vector<bool> changes;
    QObject::connect(form.get(), &TForm1::ConnectionChanged, [&](bool c) { changes.push_back(c); });
    EXPECT_FALSE(drive.isEnabled());
    form->Connect();
    EXPECT_TRUE(drive.isEnabled());
    form->Disconnect();
    EXPECT_FALSE(drive.isEnabled());
    // The signal fires once per change and carries the new state.
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

}  // namespace
