/*
 * Builds and runs the setup dialog for the serial or network link. The constructor lays out the
 * fields, wires the buttons and sets the first enabled state. A non-spontaneous show runs
 * FormShow, which loads CommSettings, applies a pending launch overlay once, chooses the current
 * device and fills the fields. SelectDevice and SelectedDevice convert between a device string and
 * the widget state, parsing network port names into host, port and kind. Start writes the fields
 * back, saves them, reopens the port, optionally opens a traffic log, and always ends by
 * accepting.
 */
#include "comm/ui/SetupDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cerrno>

#include "comm/CommSettings.h"
#include "comm/Modbus.h"
#include "comm/NetworkPort.h"
#include "comm/ui/PortListDialog.h"
#include "common/ui/DialogFlags.h"
#include "common/ui/Prompts.h"
#include "common/ui/WindowPlaces.h"

namespace {

// The index of a name in this list is stored as formatCode, so reordering the list changes what
// saved settings mean.
constexpr int kFormatCount = 6;
const char* const kFormatNames[kFormatCount] = {"8N1", "8E1", "8O1", "8N2", "8E2", "8O2"};
constexpr int kPortIndexLimit = 256;  // a stored index beyond the list falls back to the first port
constexpr int kModbusTcpPort = 502;   // the registered Modbus TCP port: the first guess

}  // namespace

// Only permission, missing-device and busy errors add a hint; any other code, 0 included, gives
// just the first line. For example, EBUSY on /dev/ttyUSB0 adds "The device /dev/ttyUSB0 is in use
// by another program."
QString OpenPortFailureText(const QString& device, int errorCode) {
    QString text = "Error Opening COM Port!";
    if (errorCode == EACCES || errorCode == EPERM) {
        text += QString("\n\nPermission denied on %1. Add your user to the dialout group "
                        "(sudo usermod -aG dialout $USER), then log out and in again.")
                    .arg(device);
    } else if (errorCode == ENOENT || errorCode == ENODEV || errorCode == ENXIO) {
        text += QString("\n\nThe device %1 does not exist. Check the cable and choose the port again.").arg(device);
    } else if (errorCode == EBUSY) {
        text += QString("\n\nThe device %1 is in use by another program.").arg(device);
    }
    return text;
}

TSetup::TSetup(QWidget* parent)
    : QDialog(parent, kDialogFlags) {
    setObjectName("TSetup");
    setWindowTitle("Setup Serial Interface");

    ComboBox1 = new QComboBox;
    ComboBox1->setObjectName("ComboBox1");
    ComboBox1->setEditable(true);
    // A typed path is not added to the list, but SelectedDevice still reads it back through
    // currentText.
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->setMinimumWidth(260);
    ComboBox1->setToolTip("Serial device: choose one or type its path");
    BitBtn3 = new QPushButton("Ports...");
    BitBtn3->setObjectName("BitBtn3");
    BitBtn3->setToolTip("Show System COM ports");
    // Not auto-default, so Enter in a field triggers Start, the default button, rather than
    // opening the port list.
    BitBtn3->setAutoDefault(false);

    ComboBox2 = new QComboBox;
    ComboBox2->setObjectName("ComboBox2");
    // The combo index is the kBaudTable index, and it is stored unchanged as baudIndex.
    for (int i = 0; i < kBaudTableSize; ++i) ComboBox2->addItem(QString::number(kBaudTable[i]));
    ComboBox3 = new QComboBox;
    ComboBox3->setObjectName("ComboBox3");
    for (const char* name : kFormatNames) ComboBox3->addItem(name);

    LOG_FILE = new QCheckBox("Activate Log");
    LOG_FILE->setObjectName("LOG_FILE");
    HALF_DUPLEX = new QCheckBox("RS422 Half Duplex");
    HALF_DUPLEX->setObjectName("HALF_DUPLEX");
    HALF_DUPLEX->setToolTip("Used to handle the local echo of a RS422 Half Duplex connection");

    SerialChoice = new QRadioButton("Serial Port");
    SerialChoice->setObjectName("SerialChoice");
    SerialChoice->setChecked(true);
    NetworkChoice = new QRadioButton("Network");
    NetworkChoice->setObjectName("NetworkChoice");
    NetworkChoice->setToolTip("A drive behind an RS-485-to-Ethernet device server or a Modbus TCP gateway");
    NetHost = new QLineEdit;
    NetHost->setObjectName("NetHost");
    NetHost->setPlaceholderText("host name or IP address");
    NetPort = new QSpinBox;
    NetPort->setObjectName("NetPort");
    NetPort->setRange(1, 65535);
    // This is only the starting value; SelectDevice overwrites it with the port of a parsed
    // network name.
    NetPort->setValue(kModbusTcpPort);
    NetKind = new QComboBox;
    NetKind->setObjectName("NetKind");
    NetKind->addItem("RTU over TCP (device server)");
    NetKind->addItem("Modbus TCP (gateway)");
    NetKind->setToolTip("RTU over TCP: the bit rate and format below are those of the server's serial side.\n"
                        "Modbus TCP: the node is the unit identifier.");

    auto* choiceRow = new QHBoxLayout;
    choiceRow->addWidget(SerialChoice);
    choiceRow->addWidget(NetworkChoice);
    choiceRow->addStretch();
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(ComboBox1, 1);
    portRow->addWidget(BitBtn3);
    // Host, port and kind share one container so ShowChoice can enable or disable them together.
    networkFields_ = new QWidget;
    auto* netForm = new QFormLayout(networkFields_);
    netForm->setContentsMargins(0, 0, 0, 0);
    netForm->addRow("Host:", NetHost);
    netForm->addRow("TCP Port:", NetPort);
    netForm->addRow("Kind:", NetKind);
    auto* form = new QFormLayout;
    form->addRow(choiceRow);
    form->addRow("Port:", portRow);
    form->addRow(networkFields_);
    form->addRow("Baud Rate:", ComboBox2);
    form->addRow("Format:", ComboBox3);
    form->addRow(LOG_FILE);
    form->addRow(HALF_DUPLEX);
    auto* group = new QGroupBox("Serial Interface");
    group->setLayout(form);

    BitBtn1 = new QPushButton("&Start");
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton("&Exit");
    BitBtn2->setObjectName("BitBtn2");
    BitBtn2->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);

    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addWidget(group);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(BitBtn1, &QPushButton::clicked, this, &TSetup::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TSetup::BitBtn2Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TSetup::BitBtn3Click);
    // toggled also fires when NetworkChoice is unchecked, so one connection covers switching in
    // both directions.
    connect(NetworkChoice, &QRadioButton::toggled, this, [this] { ShowChoice(); });
    connect(NetKind, &QComboBox::currentIndexChanged, this, [this] { ShowChoice(); });
    // Called once here so the enabled state matches the initially checked Serial Port choice.
    ShowChoice();
}

// Network: the serial port fields (and the port list's "In Use" check) do not apply.
void TSetup::ShowChoice() {
    const bool network = NetworkChoice->isChecked();
    ComboBox1->setEnabled(!network);
    BitBtn3->setEnabled(!network);
    networkFields_->setEnabled(network);
    // A Modbus TCP gateway hands over whole replies: no local echo to discard.
    HALF_DUPLEX->setEnabled(!network || NetKind->currentIndex() != 1);
}

void TSetup::SetDemoDevice(const QString& device) { demoDevice_ = device; }

// A name that parses as a network port fills the network fields and leaves ComboBox1 untouched.
// Any other string checks Serial, selects a matching list entry, then sets the edit text so an
// unlisted path still shows.
void TSetup::SelectDevice(const QString& device) {
    NetworkAddress address;
    std::string why;
    if (ParseNetworkPort(device.toStdString(), address, why)) {
        NetHost->setText(QString::fromStdString(address.host));
        NetPort->setValue(address.port);
        NetKind->setCurrentIndex(address.kind == NetworkKind::ModbusTcp ? 1 : 0);
        NetworkChoice->setChecked(true);
        return;
    }
    SerialChoice->setChecked(true);
    const int i = ComboBox1->findText(device);
    if (i >= 0) ComboBox1->setCurrentIndex(i);
    ComboBox1->setEditText(device);
}

QString TSetup::SelectedDevice() const {
    if (!NetworkChoice->isChecked()) return ComboBox1->currentText().trimmed();
    NetworkAddress address;
    // Index 1 means Modbus TCP and anything else RTU over TCP, the inverse of SelectDevice's
    // mapping.
    address.kind = NetKind->currentIndex() == 1 ? NetworkKind::ModbusTcp : NetworkKind::RtuOverTcp;
    address.host = NetHost->text().trimmed().toStdString();
    address.port = uint16_t(NetPort->value());
    return QString::fromStdString(NetworkPortName(address));
}

void TSetup::showEvent(QShowEvent* event) {
    // Only shows requested by the program reload the settings; spontaneous ones from the window
    // system keep the user's unsaved edits.
    if (!event->spontaneous()) FormShow();
    QDialog::showEvent(event);
}

void TSetup::FillPorts(const QString& current) {
    // The list is rebuilt in this order: demo device first, then system ports without duplicates,
    // then the current serial path if it is still missing.
    ComboBox1->clear();
    if (!demoDevice_.isEmpty()) ComboBox1->addItem(demoDevice_);
    for (const auto& p : ListSerialPorts()) {
        const QString d = QString::fromStdString(p.device);
        if (ComboBox1->findText(d) < 0) ComboBox1->addItem(d);
    }
    if (!current.isEmpty() && !IsNetworkPort(current.toStdString()) && ComboBox1->findText(current) < 0)
        ComboBox1->addItem(current);
    SelectDevice(current);
}

void TSetup::FormShow() {
    CommSettings& s = Settings();
    LoadCommSettings(s);
    // The overlay is cleared after one use, so a later reopening shows only the saved settings.
    if (launchOverlay_) {
        launchOverlay_(s);
        launchOverlay_ = nullptr;
    }
    QString current;
    if (!demoDevice_.isEmpty()) {
        current = demoDevice_;
    } else if (s.device.empty() && (s.portIndex < 0 || s.portIndex >= kPortIndexLimit)) {
        current = "/dev/ttyS0";
    } else {
        current = QString::fromStdString(s.DevicePath());
    }
    FillPorts(current);
    // Out-of-range saved values fall back to baud index 3 and format 0 ("8N1").
    ComboBox2->setCurrentIndex(s.baudIndex >= 0 && s.baudIndex < kBaudTableSize ? s.baudIndex : 3);
    ComboBox3->setCurrentIndex(s.formatCode >= 0 && s.formatCode < kFormatCount ? s.formatCode : 0);
    BitBtn1->setFocus();
}

void TSetup::BitBtn1Click() {
    CommSettings& s = Settings();
    const QString device = SelectedDevice();
    // Settings are saved before the port is opened, so the choice is kept even when the open
    // fails.
    s.SetDevice(device.toStdString());
    s.baudIndex = ComboBox2->currentIndex();
    s.formatCode = ComboBox3->currentIndex();
    LinkState& link = Link();
    link.interCharTimeoutMs = kInterCharTimeoutMs;
    SaveCommSettings(s);
    // Any running traffic log is closed before the port is reopened; a new one opens only further
    // down, and only after a successful open.
    if (link.logging || link.logFile) Engine().CloseTrafficLog();

    ClosePort();
    // An empty device skips OpenPort and is reported as ENOENT, giving the "does not exist" hint.
    // The dialog is accepted on failure too, so the caller sees Accepted whether or not the port
    // opened.
    if (device.isEmpty() || OpenPort() != 0) {
        // A network failure says what went wrong and names the address itself.
        const QString text = IsNetworkPort(device.toStdString())
                                 ? "Error Opening COM Port!\n\n" + QString::fromStdString(SerialPort().LastErrorText())
                                 : OpenPortFailureText(device, device.isEmpty() ? ENOENT : SerialPort().LastErrorCode());
        Ui().ShowMessage(text, kTitleSystemMessage, MessageIcon::Error);
        accept();
        return;
    }
    if (LOG_FILE->isChecked()) {
        // Cancelling the file dialog returns an empty name; no log is opened and no message is
        // shown, while the box stays checked.
        const QString file = Ui().SaveFileName({"Save Log File", QDir::homePath(), "Text Files (*.txt)", "txt",
                                                "MODBUS_LOG.txt"});
        if (!file.isEmpty() && !Engine().OpenTrafficLog(file.toStdString())) {
            LOG_FILE->setChecked(false);
            Ui().ShowMessage("Error Opening Log File!", kTitleSystemMessage, MessageIcon::Error);
        }
    }
    // The box counts only while enabled. Choosing Modbus TCP disables it, so a check left over
    // from serial use sets no echo suppression.
    link.echoSuppression = HALF_DUPLEX->isChecked() && HALF_DUPLEX->isEnabled() ? 1 : 0;
    accept();
}

void TSetup::BitBtn2Click() { reject(); }

void TSetup::BitBtn3Click() {
    // Passes this dialog as the setup the list reports to, so a double click there can select a
    // device here while the modal list is open.
    TFormEnumerateComPort ports(this, this);
    ports.exec();
}
