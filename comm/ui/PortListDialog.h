#pragma once
// TFormEnumerateComPort: the serial devices of this machine with "In Use" or
// "Available"; a double click on a line selects its device in the setup dialog.
#include <QDialog>

class QListWidget;
class QListWidgetItem;
class TSetup;

class TFormEnumerateComPort : public QDialog {
    Q_OBJECT
public:
    explicit TFormEnumerateComPort(TSetup* setup, QWidget* parent = nullptr);

    void FormShow();  // probes the devices and fills the list
    void ListBox1DblClick(QListWidgetItem* item);

    QListWidget* ListBox1;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TSetup* setup_;
};
