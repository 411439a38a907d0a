#pragma once
// TBUS_BACKUP: "Bus Backup..." and "Bus Restore..." of the scan window. A backup saves
// every drive of the scan range into a folder; a restore first compares every drive of
// a backup with its files (the dry run), shows the table and asks, then sends, stores
// and resets the drives that differ. Both run the core's BackupBus / RestoreBus under
// the shared progress dialog; this window shows their table (node, identity, outcome,
// file, and what happened).
#include <QDialog>

#include <functional>

#include "config/BusBackup.h"

class QLabel;
class QPushButton;
class QTableWidget;

class TBUS_BACKUP : public QDialog {
    Q_OBJECT
public:
    explicit TBUS_BACKUP(QWidget* parent = nullptr);

    // The scan window's node range (the whole bus by default).
    void BackupClick(int firstNode = kBusFirstNode, int lastNode = kBusLastNode);
    void RestoreClick();

    // Fills the table from a report and shows the window.
    void ShowReport(const BusRunReport& report, const QString& title);

    // What a restore sends to drives that differ waits for the drive (store, reset);
    // tests shorten it.
    std::function<void(int ms)> restoreWait;

    QTableWidget* ResultTable;
    QLabel* Summary;
    QPushButton* BUTTON_CLOSE;

    static constexpr int kBusFirstNode = 1;
    static constexpr int kBusLastNode = 127;

private:
    QWidget* Owner() const;
    QString lastFolder_;
};
