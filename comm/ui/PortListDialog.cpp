#include "comm/ui/PortListDialog.h"

#include <QFontDatabase>
#include <QListWidget>
#include <QVBoxLayout>

#include "comm/CommSettings.h"
#include "comm/ui/SetupDialog.h"

namespace {
constexpr const char* kStateSeparator = ": ";
}

TFormEnumerateComPort::TFormEnumerateComPort(TSetup* setup, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      setup_(setup) {
    setObjectName("TFormEnumerateComPort");
    setWindowTitle("System COM Ports");
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    ListBox1->setToolTip("Double click to select COM port");
    ListBox1->setMinimumSize(420, 220);
    auto* layout = new QVBoxLayout(this);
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
    const std::string demo = setup_ ? setup_->DemoDevice().toStdString() : std::string();
    if (!demo.empty()) ports.insert(ports.begin(), ProbeComPort(demo));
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
