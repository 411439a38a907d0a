#pragma once
// TSetup: the serial setup dialog shown at start-up and from the main window's Setup
// item. Start saves the settings, reopens the port and the optional traffic log; Exit
// leaves everything as it was (at start-up it ends the program: the dialog is rejected).
#include <QDialog>
#include <functional>

struct CommSettings;

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QWidget;

class TSetup : public QDialog {
    Q_OBJECT
public:
    explicit TSetup(QWidget* parent = nullptr);

    // A device offered first in the port list and preselected (the demo drive's pty).
    void SetDemoDevice(const QString& device);
    QString DemoDevice() const { return demoDevice_; }

    // Selects a device in the port field (used by the port list's double click); a
    // network port name (tcp://HOST:PORT, modbus-tcp://HOST:PORT) selects "Network".
    void SelectDevice(const QString& device);
    // The serial device, or the network port name built from host, port and kind.
    QString SelectedDevice() const;

    // Settings given on the command line (--port, --baud ...): laid over the saved ones
    // the next time the dialog loads them, once.
    void SetLaunchOverlay(std::function<void(CommSettings&)> overlay) { launchOverlay_ = std::move(overlay); }

    // Loads the settings and fills the fields (what showing the dialog does).
    void FormShow();
    void BitBtn1Click();  // Start
    void BitBtn2Click();  // Exit
    void BitBtn3Click();  // Show System COM ports

    QComboBox* ComboBox1;  // port: editable, the listed devices plus free text
    QComboBox* ComboBox2;  // baud rate
    QComboBox* ComboBox3;  // character format
    // "Serial Port" or "Network": a drive behind a device server (RTU over TCP) or a
    // Modbus TCP gateway, reached at NetHost and NetPort.
    QRadioButton* SerialChoice;
    QRadioButton* NetworkChoice;
    QLineEdit* NetHost;
    QSpinBox* NetPort;
    QComboBox* NetKind;  // 0: RTU over TCP, 1: Modbus TCP
    QCheckBox* LOG_FILE;
    QCheckBox* HALF_DUPLEX;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QPushButton* BitBtn3;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FillPorts(const QString& current);
    void ShowChoice();
    QWidget* networkFields_ = nullptr;
    QString demoDevice_;
    std::function<void(CommSettings&)> launchOverlay_;
};

// The text shown when the port cannot be opened, with the reason when the system
// gave one that the user can act on (no permission, no such device).
QString OpenPortFailureText(const QString& device, int errorCode);
