#pragma once
// TCONFIG_DEVICE: "Configure VJ & LN4C Device". Shows and stores the node number, bit
// rate and working cycle of one drive found by the scan, at the bit rate it was found
// at. After a successful store it offers to reset the drive and check that it answers
// at its new node and bit rate.
#include <QDialog>

#include "config/BusScan.h"
#include "config/DeviceConfig.h"

class QComboBox;
class QPushButton;
class QSpinBox;

class TCONFIG_DEVICE : public QDialog {
    Q_OBJECT
public:
    TCONFIG_DEVICE(ModbusEngine& engine, CommSettings& settings, QWidget* parent = nullptr);

    // Opens the dialog modally for a scan entry: FormShow, the modal loop when every
    // read succeeded, FormClose.
    void Execute(ScanResult& entry);

    // The handlers. FormShow switches the bit rate to the entry's and reads the drive;
    // it returns false when a read failed (the dialog then closes at once).
    bool FormShow(ScanResult& entry);
    void FormClose();
    void BitBtn1Click();

    QSpinBox* NODE_ID;
    QComboBox* BAUD_RATE;
    QComboBox* WKC;
    QPushButton* BitBtn1;

    DeviceStoreTiming storeTiming;
    int verifyTimeoutMs = 5000;

private:
    void ResetAndVerifyStored(const DeviceStoreRequest& stored);
    void ShowBitRate(int baudCode);

    ModbusEngine& engine_;
    CommSettings& settings_;
    ScanResult* entry_ = nullptr;
    uint8_t node_ = 1;          // the drive's node when the dialog opened
    int cycleBase_ = 0;
    bool rateChanged_ = false;  // the bit rate was switched to the entry's
    int savedBaudIndex_ = 0;
    int unknownBaudCode_ = -1;  // the drive's bit-rate code when the list has no item for it
};
