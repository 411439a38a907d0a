#pragma once
// TDRIVE_IO: "Drive  I/O". The drive's eight digital inputs and outputs, two analog
// inputs with their filter constant and the twelve DIP switches, refreshed every
// 500 ms. A double-click on an input or output toggles it in the drive; "Sim I/O"
// switches the drive's input simulation.
#include <QDialog>
#include <array>

class QCheckBox;
class QLineEdit;
class QTimer;
class LedIndicator;

constexpr int kDriveIOPollMs = 500;

class TDRIVE_IO : public QDialog {
    Q_OBJECT
public:
    explicit TDRIVE_IO(QWidget* parent = nullptr);

    void FormShow();
    void FormClose();
    void Timer1Timer();
    void SIMIOClick();
    void ToggleInput(int n);   // I0DblClick .. I7DblClick
    void ToggleOutput(int n);  // O0DblClick .. O7DblClick
    // Reads and shows everything. False when a read failed.
    bool Refresh();

    std::array<LedIndicator*, 8> I{};
    std::array<LedIndicator*, 8> O{};
    std::array<LedIndicator*, 12> DIP{};  // by bit of the DIP register
    QCheckBox* SIMIO;
    QLineEdit* AIN0;
    QLineEdit* AIN1;
    QLineEdit* ANKFILTER;
    QTimer* Timer1;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Toggle(uint16_t reg, int n);
};
