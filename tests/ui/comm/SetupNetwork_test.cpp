// The setup dialog's "Network" choice: a drive behind a device server or a Modbus TCP
// gateway is chosen by host, port and kind, opened by Start and remembered.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "comm/CommSettings.h"
#include "comm/Modbus.h"
#include "comm/ui/PortListDialog.h"
#include "comm/ui/SetupDialog.h"
#include "common/ui/ScriptedPrompts.h"
#include "model/Connection.h"
#include "tests/support/NetSimFixture.h"
#include "tests/ui/app/AppFixture.h"

namespace {

class SetupNetworkTest : public ::testing::TestWithParam<sim::NetServeKind> {
protected:
    void SetUp() override { ClosePort(); }
    void TearDown() override { ClosePort(); }
    // Fills the network fields in the order a user would: first the network radio, then host, port
    // and the kind's combo index. The test below maps RTU over TCP to index 0 and Modbus TCP to
    // index 1.
    void ChooseNetwork(const std::string& host, int port, int kind) {
        setup.NetworkChoice->setChecked(true);
        setup.NetHost->setText(QString::fromStdString(host));
        setup.NetPort->setValue(port);
        setup.NetKind->setCurrentIndex(kind);
    }
    // Members are constructed in declaration order, so the private settings folder and the
    // scripted prompts exist before the dialog is built and are destroyed after it.
    PrivateSettingsFolder settingsFolder;
    ScriptedPrompts script;
    TSetup setup;
};

TEST_P(SetupNetworkTest, StartConnectsRemembersAndTheDriveAnswers) {
    NetSimFixture sim(GetParam());
    // Modbus TCP is combo item 1. Every other kind, which here means only RTU over TCP, is item 0.
    const int kind = GetParam() == sim::NetServeKind::ModbusTcp ? 1 : 0;
    setup.FormShow();
    // With nothing stored yet in the private settings folder, the dialog is expected to open on
    // the serial choice.
    EXPECT_TRUE(setup.SerialChoice->isChecked());
    ChooseNetwork("127.0.0.1", sim.Server().Port(), kind);
    EXPECT_FALSE(setup.ComboBox1->isEnabled()) << "the serial port field does not apply";
    EXPECT_FALSE(setup.BitBtn3->isEnabled());
    // The selected device is expected to be the simulator's URL, built from host, port and kind.
    // The same string later names the open port and the stored device path.
    EXPECT_EQ(setup.SelectedDevice().toStdString(), sim.Url());
    setup.BitBtn1Click();
    // On a successful Start no prompt of any kind may be shown.
    EXPECT_TRUE(script.shown.empty());
    ASSERT_TRUE(SerialPort().IsOpen()) << SerialPort().LastErrorText();
    EXPECT_EQ(SerialPort().Device(), sim.Url());

    // The main window's connection sequence runs over it as over a serial line.
    Link().responseTimeoutMs = 300;
    // ConnectDrive(1) runs the connection sequence at node 1 over the network port. The 300 ms
    // response timeout set just above bounds each request.
    const ConnectionResult r = ConnectDrive(1);
    EXPECT_TRUE(r.connected) << r.stopMessage;
    ASSERT_TRUE(r.fields.firmwareVersion.has_value());
    EXPECT_FALSE(r.fields.firmwareVersion->empty());

    // The settings are read back from storage rather than from the dialog. This shows that Start
    // saved the network device.
    CommSettings stored;
    ASSERT_TRUE(LoadCommSettings(stored));
    EXPECT_EQ(stored.DevicePath(), sim.Url());

    // Shown again, the dialog comes back on the network choice with its fields; the
    // port list does not probe the network port as a device.
    TSetup again;
    // A second dialog, built only from what was stored, must restore all three network fields.
    again.FormShow();
    EXPECT_TRUE(again.NetworkChoice->isChecked());
    EXPECT_EQ(again.NetHost->text(), "127.0.0.1");
    EXPECT_EQ(again.NetPort->value(), sim.Server().Port());
    EXPECT_EQ(again.NetKind->currentIndex(), kind);
    TFormEnumerateComPort ports(&again, &again);
    ports.FormShow();
    for (int i = 0; i < ports.ListBox1->count(); ++i)
        EXPECT_FALSE(ports.ListBox1->item(i)->text().contains("tcp://")) << ports.ListBox1->item(i)->text().toStdString();
}

// The name generator gives each instance its KindName text, so the two runs are reported by kind
// rather than by index.
INSTANTIATE_TEST_SUITE_P(BothKinds, SetupNetworkTest,
                         ::testing::Values(sim::NetServeKind::RtuOverTcp, sim::NetServeKind::ModbusTcp),
                         [](const auto& info) { return std::string(KindName(info.param)); });

TEST(SetupNetwork, AFailedConnectionIsReportedWithTheAddress) {
    PrivateSettingsFolder settingsFolder;
    ScriptedPrompts script;
    ClosePort();
    // A port where nobody listens.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The address is zero-initialised, so sin_port is 0 and bind lets the system choose a free
    // port on the loopback address. Closing the socket without listen leaves that port with no
    // listener.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // getsockname fills sin_port with the chosen port in network byte order. ntohs converts it for
    // the URL.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    const QString url = QString("modbus-tcp://127.0.0.1:%1").arg(ntohs(a.sin_port));

    TSetup setup;
    setup.FormShow();
    // Selecting a modbus-tcp URL is expected to switch the dialog to the network choice by itself.
    setup.SelectDevice(url);
    EXPECT_TRUE(setup.NetworkChoice->isChecked());
    setup.BitBtn1Click();
    // Exactly one message, the error, must be shown. Its text names the URL and the connect
    // failure.
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_TRUE(script.Last().text.startsWith("Error Opening COM Port!"));
    EXPECT_TRUE(script.Last().text.contains(url + ": cannot connect")) << script.Last().text.toStdString();
    EXPECT_FALSE(SerialPort().IsOpen());
}

}  // namespace
