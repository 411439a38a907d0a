#include "comm/ui/PortListDialog.h"

#include <QFontDatabase>
#include <QListWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "comm/CommSettings.h"
#include "comm/Modbus.h"
#include "comm/NetworkPort.h"
#include "comm/ui/SetupDialog.h"
#include "common/ui/DialogFlags.h"
#include "common/ui/WindowPlaces.h"

namespace {
constexpr const char* kStateSeparator = ": ";
}

TFormEnumerateComPort::TFormEnumerateComPort(TSetup* setup, QWidget* parent)
    : QDialog(parent, kDialogFlags),
      setup_(setup) {
    setObjectName("TFormEnumerateComPort");
    setWindowTitle("System COM Ports");
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    ListBox1->setToolTip("Double click to select COM port");
    ListBox1->setMinimumSize(420, 220);
    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addWidget(ListBox1);
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, &TFormEnumerateComPort::ListBox1DblClick);
}

void TFormEnumerateComPort::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TFormEnumerateComPort::FormShow() {
    ListBox1->clear();
    std::vector<PortInfo> ports = ListSerialPorts();
    // Devices the machine's list does not hold (a pty, a path typed by hand) still
    // belong here when this tool has them open or the setup dialog names them: first
    // the demo drive, then the open port, then the typed one.
    std::vector<std::string> extra;
    if (setup_) extra.push_back(setup_->DemoDevice().toStdString());
    if (SerialPort().IsOpen()) extra.push_back(SerialPort().Device());
    if (setup_) extra.push_back(setup_->SelectedDevice().toStdString());
    auto at = ports.begin();
    for (const std::string& device : extra) {
        // A drive behind a network is no device of this machine: no "In Use" check.
        if (device.empty() || IsNetworkPort(device)) continue;
        if (std::any_of(ports.begin(), ports.end(), [&](const PortInfo& p) { return p.device == device; })) continue;
        PortInfo info = ProbeComPort(device);
        // The port this tool holds is in use whatever a second open of it says.
        if (SerialPort().IsOpen() && SerialPort().Device() == device) info.exists = info.inUse = true;
        at = std::next(ports.insert(at, info));
    }
    for (const auto& p : ports)
        if (p.exists) ListBox1->addItem(QString::fromStdString(PortListLine(p)));
    if (ListBox1->count() == 0) ListBox1->addItem("No serial ports found.");
}

void TFormEnumerateComPort::ListBox1DblClick(QListWidgetItem* item) {
    if (!item) return;
    const QString line = item->text();
    const int cut = line.lastIndexOf(kStateSeparator);
    if (cut <= 0) return;  // not a port line
    if (setup_) setup_->SelectDevice(line.left(cut));
    accept();
}
