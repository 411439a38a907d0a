#pragma once
// The "Final Customization" group of the diagnostics window (full mode): the button
// that runs the procedure on the drive, the file being loaded and its checksum, the
// progress, the lot in progress with its "Lot" button, the setup's Info.txt, and the
// factory locations the run uses. The procedure itself is the core's
// RunFinalCustomization; this group only shows what it reports.
#include <QGroupBox>
#include <functional>

#include "factory/FinalCustomization.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class ProgressRun;
class QProgressBar;
class QPushButton;
class TDiag;
class TFormEdit;

// What the group needs of the main window.
struct FinalCustomizationContext {
    std::function<uint8_t()> node;                 // MOD_ID
    std::function<void(bool running)> pollTimer;   // the main window's Timer1
    std::function<void()> closeDriveWindows;
};

class FinalCustomizationGroup : public QGroupBox {
    Q_OBJECT
public:
    FinalCustomizationGroup(TDiag& diag, FinalCustomizationContext context);
    // A lot reserved in this program run in which no system was counted gives its
    // name back.
    ~FinalCustomizationGroup() override;

    CustomizationSession& Session() { return session_; }
    bool Running() const { return running_; }
    TFormEdit* LotWindow() const { return lotWindow_; }

    // The first full-mode showing in a program run: the lot kept on this station.
    void LoadLot();
    // Each full-mode showing: the station's identity and factory locations.
    void Refresh();
    void SetLocations(const FactoryLocations& locations);

    void Final_CustomizationClick();
    void ButtonLotClick();

    QPushButton* Final_Customization;
    QLineEdit* FW_NAME;
    QLineEdit* FW_CK;
    QProgressBar* ProgressBar2;
    QLabel* LabelCCLot;
    QLabel* LabelNumLot;
    QPushButton* ButtonLot;
    QPlainTextEdit* Memo1;
    QLabel* SetupFilesLabel;  // the setup files the last run applied
    QLabel* FactoryLocationsLabel;

    // The procedure's fixed waits (LinkWaitMs when empty; tests shorten them).
    std::function<void(int ms)> waitMs;

private:
    CustomizationHost Host();
    void ShowLot(const CustomizationSession& s);
    bool PrintLot(const std::vector<std::string>& certificate);

    TDiag& diag_;
    FinalCustomizationContext context_;
    CustomizationSession session_;
    TFormEdit* lotWindow_;
    bool running_ = false;
    ProgressRun* run_ = nullptr;  // while a run goes: its Cancel is the button
};
