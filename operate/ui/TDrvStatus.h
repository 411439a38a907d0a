#pragma once
// TDrvStatus: "Drive Status". While shown it polls the drive every 500 ms and lights
// one indicator per alarm bit of the status word and per bit of Drive_Register;
// "Alarm Reset" asks the drive to reset its alarms.
#include <QDialog>
#include <functional>
#include <vector>

class QPushButton;
class QTimer;
class LedIndicator;

constexpr int kDriveStatusPollMs = 500;

class TDrvStatus : public QDialog {
    Q_OBJECT
public:
    // `node`: the main window's node number (for the alarm reset).
    explicit TDrvStatus(std::function<int()> node, QWidget* parent = nullptr);

    void FormShow();
    void FormClose();
    void Timer1Timer();
    void Button1Click();  // Alarm Reset
    LedIndicator* Indicator(const QString& name) const;

    QTimer* Timer1;
    QPushButton* Button1;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void UpdateIndicators();

    std::function<int()> node_;
    std::vector<std::pair<int, LedIndicator*>> statusLeds_;  // bit, indicator
    std::vector<std::pair<int, LedIndicator*>> registerLeds_;
};
