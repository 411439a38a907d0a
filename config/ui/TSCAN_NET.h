#pragma once
// TSCAN_NET: "Scan & Config". Probes a range of node numbers, at the current bit rate
// or at every bit rate, lists the drives that answer and opens the configuration
// dialog for one of them. The scan itself is the core's BusScan; this window shows
// its progress and lets the technician abort it.
#include <QDialog>

#include "config/BusScan.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class TBUS_BACKUP;
class TCONFIG_DEVICE;
class TSCAN_NET : public QDialog {
    Q_OBJECT
public:
    // `config` is the configuration dialog opened by "&Configure" (not owned).
    TSCAN_NET(ModbusEngine& engine, CommSettings& settings, TCONFIG_DEVICE* config, QWidget* parent = nullptr);

    void FormShow();
    void BUTTON_SCANClick();
    void BUTTON_ABORTClick();
    void BUTTON_CONFClick();
    bool Scanning() const { return scan_.Scanning(); }
    BusScan& Scan() { return scan_; }

    QListWidget* ListBox1;
    QPushButton* BUTTON_SCAN;
    QPushButton* BUTTON_ABORT;
    QPushButton* BUTTON_CONF;
    QPushButton* BUTTON_BACKUP;   // "Bus Backup..."
    QPushButton* BUTTON_RESTORE;  // "Bus Restore..."
    TBUS_BACKUP* BusBackup;       // their result window
    QProgressBar* ProgressBar1;
    QLabel* Label3;
    QGroupBox* GroupBox1;
    QSpinBox* S_NODEID;
    QSpinBox* E_NODEID;
    QCheckBox* STOP_FIRST;
    QCheckBox* CURR_BAUD;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void SetScanning(bool on);

    BusScan scan_;
    TCONFIG_DEVICE* config_;
};
