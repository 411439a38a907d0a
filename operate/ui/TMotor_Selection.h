#pragma once
// TMotor_Selection: "Motor Parameters Setting", the motor's phase resistance and
// inductance read from the drive, range-checked, confirmed and written.
// TMotor_Selection_Help: "Motor Parameters Definition Helper", the two values derived
// from a motor's data sheet and handed back to the first dialog.
#include <QDialog>
#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TMotor_Selection_Help : public QDialog {
    Q_OBJECT
public:
    explicit TMotor_Selection_Help(QWidget* parent = nullptr);

    void BitBtn1Click();  // OK: accept check
    void WIRE_NUMChange();
    void Recompute();     // CONNECTIONChange, RESISTANCEChange, INDUCTANCEChange

    QComboBox* ComboBox1;
    QComboBox* WIRE_NUM;
    QComboBox* CONNECTION;
    QLabel* ConnectionLabel;
    QLineEdit* RESISTANCE;
    QLineEdit* INDUCTANCE;
    QLineEdit* MOTOR_R;
    QLineEdit* MOTOR_L;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
};

class TMotor_Selection : public QDialog {
    Q_OBJECT
public:
    // `node`: the drive to talk to; `firmwareText`: the main window's firmware version
    // text (drives marked for it need the unlock value before each new value).
    TMotor_Selection(std::function<int()> node, std::function<std::string()> firmwareText,
                     QWidget* parent = nullptr);

    // Opening: the fields look unread ("----"), then the drive's values are read once.
    void FormShow();
    void BitBtn5Click();  // Read
    void BitBtn6Click();  // Write
    void BitBtn3Click();  // the definition helper

    QLineEdit* MOTOR_R;
    QLineEdit* MOTOR_L;
    QPushButton* BitBtn5;
    QPushButton* BitBtn6;
    QPushButton* BitBtn3;
    QPushButton* BitBtn1;
    TMotor_Selection_Help* help;
    // The pause between the two writes (LinkWaitMs when empty; tests record it).
    std::function<void(int ms)> wait;

private:
    std::function<int()> node_;
    std::function<std::string()> firmwareText_;
};
