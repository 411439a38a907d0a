#pragma once
// TSRVC: "Test Modbus Protocol". Sends one read (03), one single-register write (06)
// or one one/two-register write (16) and shows the frames that went out and came back.
#include <QDialog>

#include "config/ProtocolTest.h"

class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

class TSRVC : public QDialog {
    Q_OBJECT
public:
    explicit TSRVC(ModbusEngine& engine, QWidget* parent = nullptr);

    void FormShow();
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
    void RB1Click();
    void RB2Click();
    void BitBtn1Click();
    int RegisterCount() const { return count_; }

    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QRadioButton* RadioButton3;
    QRadioButton* RB1;
    QRadioButton* RB2;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QSpinBox* CSpinEdit1;
    QLineEdit* TX_Data;
    QLineEdit* RX_Data;
    QPushButton* BitBtn1;

protected:
    void showEvent(QShowEvent* event) override;

private:
    ModbusEngine& engine_;
    int count_ = 2;
};
