#pragma once
// "Drive Diagnostics": the diagnostic blocks of the drive on eight pages, sampling of
// the diagnostic parameters to a capture file, the data memory, the reset of the
// diagnostic values and the drive information report. Opened in full or restricted
// mode by the main window's diagnostics access.
//
// Factory tools (calibration, lots, final customization) put their buttons on the
// "Calibration Values" page with AddFactoryTool(button): the button joins the page's
// tool row, shows in full mode only, and is otherwise the tool's own. A tool that must
// run when the window opens in full mode (loading a saved lot) adds a hook with
// AddFullModeShowHook; hooks run after the operator is known, in the order added.
#include <QDialog>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/AccessCodes.h"
#include "factory/DiagBlocks.h"
#include "factory/DriveReport.h"

class CalibrationButtons;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTimer;
class QToolButton;

// What the window needs of the main window.
struct TDiagHost {
    std::function<int()> node;                // MOD_ID
    std::function<ReportIdentity()> identity; // the identity fields as shown
    std::function<void()> reconnect;          // refresh the identity view after closing
};

// One per run of the program.
struct DiagnosticState {
    bool fullMode = false;
    std::string operatorName;  // asked for in full mode
    std::string loginName;     // the user logged in to the PC when the operator was named
    bool lotsLoaded = false;
};

class TDiag : public QDialog {
    Q_OBJECT
public:
    explicit TDiag(TDiagHost host, QWidget* parent = nullptr);
    ~TDiag() override;

    // Opens the window in the mode: full mode asks for the operator first. False when
    // the operator prompt was cancelled (the window stays closed).
    bool Open(DiagnosticsMode mode);

    // Factory tools' buttons: see the header comment.
    void AddFactoryTool(QWidget* tool);
    void AddFullModeShowHook(std::function<void()> hook);
    // A larger factory panel beside the pages (full mode only).
    void AddFactoryGroup(QWidget* group);
    // While a factory procedure runs, the window cannot be closed.
    void SetToolRunning(bool running) { toolRunning_ = running; }

    DiagnosticState& State() { return state_; }
    const DiagData& Data() const { return data_; }
    QString CapturePath() const { return capturePath_; }
    void SetCapturePath(const QString& path) { capturePath_ = path; }
    bool Sampling() const;

    // Handlers.
    void FormShow();
    void BitBtn2Click();   // Diagnostic Param. refresh
    void BitBtn3Click();   // Start / Stop sampling
    void Timer1Timer();
    void SpeedButton1Click();
    void BitBtn1Click();   // Working Param. refresh
    void BitBtn13Click();  // Reset Value
    void BitBtn15Click();  // Save All Drive Infos
    void BitBtn4Click();   // Alarms
    void BitBtn5Click();   // Constants
    void BitBtn6Click();   // Calibration Values
    void BitBtn7Click();   // Internal Peripherals
    void BitBtn8Click();   // Motor
    void BitBtn9Click();   // Memory read
    void BitBtn10Click();  // Memory write (full mode)

    QTabWidget* PageControl1;
    QPushButton *BitBtn1, *BitBtn2, *BitBtn3, *BitBtn4, *BitBtn5, *BitBtn6, *BitBtn7, *BitBtn8, *BitBtn9, *BitBtn10,
        *BitBtn13, *BitBtn15;
    QSpinBox* SRATE;
    QCheckBox* CAPTURE;
    QCheckBox* APPDATA;
    QToolButton* SpeedButton1;
    QProgressBar* ProgressBar1;
    QComboBox* SENSTYPE;
    QLineEdit* ADDR;
    QComboBox* DTYPE;
    QSpinBox* NITEMS;
    QRadioButton* TDEC;
    QRadioButton* THEX;
    QTableWidget* MEM_DATA;
    QLabel* FC_Phase;
    QLabel* StatusLine;  // what could not be read, when a page stays unread
    QTimer* Timer1;

    // The field of a control, or nullptr.
    QLineEdit* Field(const QString& control) const;
    // "&Def Val", "&STORE" and "&Import" of the "Calibration Values" page (full mode).
    CalibrationButtons* Calibration() const { return calibrationButtons_; }

    // Closing (the close button, Escape) ends sampling and closes the capture file;
    // with a drive connected the main window then refreshes its identity view.
    void done(int result) override;

private:
    QWidget* BuildFieldsPage(const DiagPage& layout, int rowsPerColumn, const QStringList& headers = {});
    void ShowPage(const DiagPage& page);
    bool ReadOrSay(int result, const char* failure);
    void StopSampling();
    uint8_t Node() const;

    TDiagHost host_;
    DiagnosticState state_;
    DiagData data_;
    DiagData sampleConstants_;  // the conversion constants read at Start
    std::map<QString, QLineEdit*> fields_;
    std::unique_ptr<CaptureFile> capture_;
    QString capturePath_;
    QHBoxLayout* toolRow_ = nullptr;
    QHBoxLayout* factoryColumn_ = nullptr;  // the pages, then the factory panels
    std::vector<QWidget*> factoryTools_;
    CalibrationButtons* calibrationButtons_ = nullptr;
    std::vector<std::function<void()>> fullModeHooks_;
    bool toolRunning_ = false;
};
