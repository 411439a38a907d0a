/*
 * A stay-on-top dialog that scans a range of node ids on the bus and lists each drive found. It
 * hands the selected drive to the device configuration dialog, and it also starts bus backup and
 * restore. The scan object reports through three callbacks set in the constructor: one per probe
 * for the status text, one per found device for the list, and one per finished probe for the
 * progress bar. While a scan runs, SetScanning swaps Scan for Abort and locks the other controls,
 * and closing the window is refused.
 */
#include "config/ui/TSCAN_NET.h"

#include <algorithm>

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "comm/LinkBusy.h"
#include "common/ui/DialogFlags.h"
#include "common/ui/Prompts.h"
#include "common/ui/WidgetHelpers.h"
#include "common/ui/WindowPlaces.h"
#include "config/ui/TBUS_BACKUP.h"
#include "config/ui/TCONFIG_DEVICE.h"

namespace {

// The start and end spins share the same node-id range; the caller picks the initial value.
QSpinBox* NodeSpin(const char* name, int initial) {
    auto* spin = Named(new QSpinBox, name);
    spin->setRange(kMinNodeId, kMaxNodeId);
    spin->setValue(initial);
    return spin;
}

}  // namespace

TSCAN_NET::TSCAN_NET(ModbusEngine& engine, CommSettings& settings, TCONFIG_DEVICE* config, QWidget* parent)
    : QDialog(parent, kDialogFlags | Qt::WindowStaysOnTopHint), scan_(engine, settings), config_(config) {
    setObjectName("TSCAN_NET");
    setWindowTitle("Scan & Config");

    ListBox1 = Named(new QListWidget, "ListBox1");
    ListBox1->setMinimumSize(300, 200);
    BUTTON_SCAN = Named(new QPushButton("&Scan"), "BUTTON_SCAN");
    BUTTON_ABORT = Named(new QPushButton("&Abort"), "BUTTON_ABORT");
    BUTTON_CONF = Named(new QPushButton("&Configure"), "BUTTON_CONF");
    BUTTON_BACKUP = Named(new QPushButton("Bus Backup..."), "BUTTON_BACKUP");
    BUTTON_RESTORE = Named(new QPushButton("Bus Restore..."), "BUTTON_RESTORE");
    BusBackup = new TBUS_BACKUP(this);
    ProgressBar1 = Named(new QProgressBar, "ProgressBar1");
    ProgressBar1->setTextVisible(false);
    Label3 = Named(new QLabel, "Label3");
    Label3->setMinimumWidth(260);

    GroupBox1 = Named(new QGroupBox("Scan Parameters"), "GroupBox1");
    S_NODEID = NodeSpin("S_NODEID", kMinNodeId);
    E_NODEID = NodeSpin("E_NODEID", kMaxNodeId);
    STOP_FIRST = Named(new QCheckBox("Stop after first detection"), "STOP_FIRST");
    STOP_FIRST->setChecked(true);
    CURR_BAUD = Named(new QCheckBox("Scan only at current baud rate"), "CURR_BAUD");
    CURR_BAUD->setChecked(true);
    auto* params = new QGridLayout(GroupBox1);
    params->addWidget(new QLabel("Starting Node Id:"), 0, 0);
    params->addWidget(S_NODEID, 0, 1);
    params->addWidget(new QLabel("Ending Node Id:"), 1, 0);
    params->addWidget(E_NODEID, 1, 1);
    params->addWidget(STOP_FIRST, 2, 0, 1, 2);
    params->addWidget(CURR_BAUD, 3, 0, 1, 2);

    // "&Abort" takes the place of "&Scan" while a scan runs.
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(BUTTON_SCAN);
    buttons->addWidget(BUTTON_ABORT);
    buttons->addWidget(BUTTON_CONF);
    buttons->addWidget(BUTTON_BACKUP);
    buttons->addWidget(BUTTON_RESTORE);
    buttons->addStretch();

    auto* right = new QVBoxLayout;
    right->addWidget(GroupBox1);
    right->addLayout(buttons);
    auto* top = new QHBoxLayout;
    top->addWidget(ListBox1, 1);
    top->addLayout(right);
    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addLayout(top);
    layout->addWidget(Label3);
    layout->addWidget(ProgressBar1);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(BUTTON_SCAN, &QPushButton::clicked, this, &TSCAN_NET::BUTTON_SCANClick);
    connect(BUTTON_ABORT, &QPushButton::clicked, this, &TSCAN_NET::BUTTON_ABORTClick);
    connect(BUTTON_CONF, &QPushButton::clicked, this, &TSCAN_NET::BUTTON_CONFClick);
    // The end passed is never below the start: with start 5 and end 3, BackupClick gets 5 and 5.
    connect(BUTTON_BACKUP, &QPushButton::clicked, this,
            [this] { BusBackup->BackupClick(S_NODEID->value(), std::max(S_NODEID->value(), E_NODEID->value())); });
    connect(BUTTON_RESTORE, &QPushButton::clicked, this, [this] { BusBackup->RestoreClick(); });

    scan_.probing = [this](int node, int step) { Label3->setText(QString::fromStdString(ScanProgressText(node, step))); };
    // Each device found adds one list line, so list row n is Results()[n], which BUTTON_CONFClick
    // relies on.
    scan_.found = [this](const ScanResult& r) { ListBox1->addItem(QString::fromStdString(ScanListLine(r))); };
    scan_.probed = [this](int done, int) {
        ProgressBar1->setValue(done);
        // Lets "&Abort" be pressed between probes.
        QCoreApplication::processEvents();
    };
    FormShow();
}

void TSCAN_NET::SetScanning(bool on) {
    // Scan and Abort share one place: exactly one of them is visible at a time.
    BUTTON_ABORT->setVisible(on);
    BUTTON_SCAN->setVisible(!on);
    GroupBox1->setEnabled(!on);
    BUTTON_CONF->setEnabled(!on);
    BUTTON_BACKUP->setEnabled(!on);
    BUTTON_RESTORE->setEnabled(!on);
}

void TSCAN_NET::FormShow() {
    SetScanning(false);
    ProgressBar1->setValue(0);
    Label3->clear();
    ListBox1->clear();
}

void TSCAN_NET::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Each show clears the previous scan's list, status text and progress.
    FormShow();
}

void TSCAN_NET::closeEvent(QCloseEvent* event) {
    // Because processEvents runs between probes, a title-bar close can arrive mid-scan; it is
    // ignored until the scan ends.
    if (scan_.Scanning()) event->ignore();
    else QDialog::closeEvent(event);
}

void TSCAN_NET::reject() {
    // Escape is likewise ignored while a scan runs.
    if (!scan_.Scanning()) QDialog::reject();
}

void TSCAN_NET::BUTTON_ABORTClick() { scan_.Abort(); }

void TSCAN_NET::BUTTON_SCANClick() {
    PromptParent boxesHere(this);  // the window stays on top: its boxes open over it
    // A call while a scan is running does nothing, so two runs never overlap.
    if (scan_.Scanning()) return;
    ScanOptions options;
    options.firstNode = S_NODEID->value();
    options.lastNode = E_NODEID->value();
    options.stopAtFirst = STOP_FIRST->isChecked();
    options.currentRateOnly = CURR_BAUD->isChecked();

    SetScanning(true);
    ListBox1->clear();
    Label3->clear();
    // The maximum is computed from the same options the scan receives, and probed reports progress
    // against it.
    ProgressBar1->setRange(0, BusScan::ProgressMaximum(options));
    ProgressBar1->setValue(0);
    bool found = false;
    {
        // No poll of another window may talk to the drive between two probes.
        LinkBusyGuard busy;
        found = scan_.Run(options);
    }
    // The busy guard's scope has closed before any result is shown.
    if (found) {
        Label3->setText("Devices found!");
    } else {
        Ui().ShowMessage("No device found!", kTitleSystemMessage, MessageIcon::Error);
        Label3->setText("No device found!");
    }
    // The bar is filled to the end however the scan finished, including a stop at the first find
    // or an abort.
    ProgressBar1->setValue(ProgressBar1->maximum());
    SetScanning(false);
}

void TSCAN_NET::BUTTON_CONFClick() {
    PromptParent boxesHere(this);  // the window stays on top: its boxes open over it
    const int row = ListBox1->currentRow();
    auto& results = scan_.Results();
    // A current row whose item is not selected also counts as no choice.
    if (row < 0 || row >= int(results.size()) || !ListBox1->currentItem()->isSelected()) {
        Ui().ShowMessage("Select a node first!", kTitleSystemMessage, MessageIcon::Information);
        return;
    }
    ScanResult& entry = results[std::size_t(row)];
    if (!entry.Configurable) {
        Ui().ShowMessage(devmsg::kNotConfigurable, kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    // With no configuration dialog attached, Configure does nothing after the checks.
    if (!config_) return;
    // Execute gets the entry itself, so the line rebuilt below shows whatever it changed in that
    // result.
    config_->Execute(entry);
    // A verified change moves the drive: its line follows it.
    ListBox1->item(row)->setText(QString::fromStdString(ScanListLine(entry)));
}
