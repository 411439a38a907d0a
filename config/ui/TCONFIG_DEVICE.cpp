/*
 * The dialog reads one scanned drive's node number, bit-rate code and working cycle and writes
 * them back to the drive. Execute calls FormShow, then the modal loop, then FormClose. FormShow
 * may switch the tool's bit rate to the one the scan found the drive at, keeping the old index in
 * savedBaudIndex_. FormClose puts that index back whenever rateChanged_ is set. BitBtn1Click
 * builds a DeviceStoreRequest from the controls and stores it. It can then reset the drive, after
 * which node_, the scan entry and the tool's bit rate follow the stored values.
 */
#include "config/ui/TCONFIG_DEVICE.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "common/ui/Prompts.h"
#include "common/ui/DialogFlags.h"
#include "common/ui/WindowPlaces.h"
#include "comm/CommSettings.h"

TCONFIG_DEVICE::TCONFIG_DEVICE(ModbusEngine& engine, CommSettings& settings, QWidget* parent)
    : QDialog(parent, kDialogFlags | Qt::WindowStaysOnTopHint), engine_(engine), settings_(settings) {
    setObjectName("TCONFIG_DEVICE");
    setWindowTitle("Configure VJ & LN4C Device");

    NODE_ID = new QSpinBox;
    NODE_ID->setObjectName("NODE_ID");
    NODE_ID->setRange(kMinNodeId, kMaxNodeId);
    BAUD_RATE = new QComboBox;
    BAUD_RATE->setObjectName("BAUD_RATE");
    // The item index equals the drive's bit-rate code; ShowBitRate and BitBtn1Click both rely on
    // this.
    for (const char* name : kBaudCodeNames) BAUD_RATE->addItem(name);
    WKC = new QComboBox;
    WKC->setObjectName("WKC");
    WKC->setMinimumContentsLength(16);
    BitBtn1 = new QPushButton("&Store");
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setStyleSheet("color: red;");

    auto* group = new QGroupBox("Current Configuration");
    auto* form = new QFormLayout(group);
    form->addRow("Node Id:", NODE_ID);
    form->addRow("Baud Rate:", BAUD_RATE);
    form->addRow("Working Cycle:", WKC);
    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addWidget(group);
    layout->addWidget(BitBtn1, 0, Qt::AlignRight);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(BitBtn1, &QPushButton::clicked, this, &TCONFIG_DEVICE::BitBtn1Click);
}

void TCONFIG_DEVICE::Execute(ScanResult& entry) {
    // When a read fails the modal loop is skipped, but FormClose still runs, so a bit rate
    // switched by FormShow is always put back.
    if (FormShow(entry)) exec();
    FormClose();
}

bool TCONFIG_DEVICE::FormShow(ScanResult& entry) {
    PromptParent boxesHere(this);  // the window stays on top: its boxes open over it
    entry_ = &entry;
    node_ = uint8_t(entry.NodeId);
    // Cleared on every opening, so FormClose never restores an index saved by an earlier run.
    rateChanged_ = false;
    // Any step other than kScanCurrentRateStep means the drive answered at another rate: the
    // current index is saved before switching to that step's rate.
    if (entry.BaudStep != kScanCurrentRateStep) {
        savedBaudIndex_ = settings_.baudIndex;
        rateChanged_ = true;
        ChangeBitRate(engine_, settings_, kScanBaudSteps[entry.BaudStep].baudIndex);
    }
    const DeviceSettings s = ReadDeviceSettings(engine_, node_);
    // A negative node means it was not read; the spin box then keeps its earlier value.
    if (s.nodeId >= 0) NODE_ID->setValue(s.nodeId);
    ShowBitRate(s.baudCode);
    WKC->clear();
    if (!s.firmwareText.empty() || s.workingCycle >= 0) {
        cycleBase_ = s.cycleBase;
        // When the last failure is kCannotGetCycle the list stays empty, its current index is -1,
        // and BitBtn1Click clamps that to 0.
        if (s.failures.empty() || s.failures.back() != devmsg::kCannotGetCycle) {
            for (const auto& item : WorkingCycleItems(cycleBase_)) WKC->addItem(QString::fromStdString(item));
            // Only the low two bits select an item, so a working cycle of 6 selects item 2.
            WKC->setCurrentIndex(s.workingCycle & 3);
        }
    }
    for (const auto& failure : s.failures)
        Ui().ShowMessage(QString::fromStdString(failure), kTitleSystemMessage, MessageIcon::Error);
    return s.ok();
}

// A code outside the list (a drive at 9600 bit/s answers 4) is shown as such, never as
// the list's first rate; storing then keeps the drive's rate and changes the rest.
void TCONFIG_DEVICE::ShowBitRate(int baudCode) {
    while (BAUD_RATE->count() > kBaudCodeCount) BAUD_RATE->removeItem(kBaudCodeCount);
    unknownBaudCode_ = -1;
    if (baudCode >= 0 && baudCode < kBaudCodeCount) {
        BAUD_RATE->setCurrentIndex(baudCode);
    } else if (baudCode >= 0) {
        unknownBaudCode_ = baudCode;
        BAUD_RATE->addItem(QString("Unknown (code %1)").arg(baudCode));
        BAUD_RATE->setCurrentIndex(kBaudCodeCount);
    }
}

void TCONFIG_DEVICE::FormClose() {
    if (rateChanged_) ChangeBitRate(engine_, settings_, savedBaudIndex_);
    rateChanged_ = false;
}

void TCONFIG_DEVICE::BitBtn1Click() {
    PromptParent boxesHere(this);  // the window stays on top: its boxes open over it
    if (BAUD_RATE->currentIndex() == kUnsupportedBaudCode) {
        Ui().ShowMessage(devmsg::kBaudNotSupported, kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    if (!Ui().Ask(devmsg::kStoreQuestion, kTitleSystemRequest, MessageIcon::Information)) return;
    DeviceStoreRequest request;
    request.nodeId = NODE_ID->value();
    request.baudCode = BAUD_RATE->currentIndex();
    // The "Unknown" item sits at index kBaudCodeCount: the drive's own code is sent back and
    // keepBitRate is set.
    if (request.baudCode == kBaudCodeCount && unknownBaudCode_ >= 0) {
        request.baudCode = unknownBaudCode_;
        request.keepBitRate = true;
    }
    // The stored value is the base plus the chosen index, e.g. base 4 and item 2 give 6; an empty
    // list gives the base.
    request.cycleValue = cycleBase_ + std::max(0, WKC->currentIndex());
    const std::string failure = StoreDeviceSettings(engine_, node_, request, storeTiming);
    if (!failure.empty()) {
        Ui().ShowMessage(QString::fromStdString(failure), kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    Ui().ShowMessage(devmsg::kStored, kTitleSystemMessage, MessageIcon::Information);
    const QString question = QString("Reset the drive now and check that it answers at node %1, %2?")
                                 .arg(request.nodeId)
                                 .arg(request.keepBitRate ? QString("its unchanged bit rate")
                                                          : QString(kBaudCodeNames[request.baudCode]));
    if (Ui().Ask(question, kTitleSystemRequest, MessageIcon::Question)) ResetAndVerifyStored(request);
}

void TCONFIG_DEVICE::ResetAndVerifyStored(const DeviceStoreRequest& stored) {
    const ResetVerifyResult result = ResetAndVerify(engine_, settings_, node_, stored, verifyTimeoutMs);
    if (!result.answered) {
        Ui().ShowMessage(QString::fromStdString(result.Message()), kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    // The drive now lives at its new node and bit rate: the dialog and the scan entry
    // follow it there, and closing the dialog still puts the tool's bit rate back.
    node_ = uint8_t(stored.nodeId);
    if (entry_) entry_->NodeId = stored.nodeId;
    if (entry_ && !stored.keepBitRate) {
        const int newIndex = BaudIndexForCode(stored.baudCode);
        if (newIndex != settings_.baudIndex) {
            // The index saved at the first switch is kept, so FormClose returns to the rate the
            // tool had before the dialog opened.
            if (!rateChanged_) savedBaudIndex_ = settings_.baudIndex;
            rateChanged_ = true;
            ChangeBitRate(engine_, settings_, newIndex);
            entry_->BaudStep = stored.baudCode;
        }
    }
    Ui().ShowMessage(QString::fromStdString(result.Message()), kTitleSystemMessage, MessageIcon::Information);
}
