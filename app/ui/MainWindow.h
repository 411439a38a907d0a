#pragma once
// TForm1: the main window. Toolbar, menus, the drive connection and its information
// panel, the link statistics, the watch list and the drive's messages, and the poll
// that keeps them current. Drive logic lives in the core (model/Connection.h, the
// object model); this class shows results and asks questions through Ui().
#include <QMainWindow>
#include <functional>
#include <vector>

#include "common/AccessCodes.h"
#include "model/Connection.h"

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTimer;
class QToolButton;
class TSetup;

constexpr const char* kMainCaption = "TQR & VJ & LN4C Drives Devuri Zevuzer";
constexpr int kPollPeriodMs = 500;        // drive reads at most this often
constexpr int kPollTickMs = 100;          // Timer1
constexpr int kWatchColumnWidthPx = 400;  // one watch column per 400 pixels
constexpr int kMaxMessagesPerPoll = 4;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(TSetup* setup, QWidget* parent = nullptr);

    // Windows built elsewhere that this window opens. Unset ones are not offered.
    // The commands that open them (the drive status and errors buttons, the custom
    // code and diagnostics items) show once their window is given.
    struct ToolWindows {
        std::function<void()> driveStatus;
        std::function<void()> errorsHistory;
        std::function<void()> programCells;
        std::function<void()> programBlock;
        std::function<void()> capping;
        // Closes the capping window when shown, so that its fields are in the value
        // cache before a configuration file is loaded or saved.
        std::function<void()> closeCapping;
        std::function<void(DiagnosticsMode)> diagnostics;
    } tools;

    // A command that needs a connected drive: enabled only while connected.
    void AddConnectedOnly(QAction* action);

    // Windows that talk to the drive on their own timers (direct commands, CAM editor)
    // add how to close them; an operation that must have the drive to itself (the
    // firmware update) closes them all first.
    std::vector<std::function<void()>> driveWindowClosers;
    void CloseDriveWindows() {
        for (const auto& close : driveWindowClosers) close();
    }

    // First showing: node from the settings, poll timer, dictionary, tool version.
    void FormShow();

    // Connection.
    void BitBtn4Click();  // Connect / Disconnect
    void Connect();
    void Disconnect();
    void Reconnect();
    // The drive stopped answering: disconnect, mark the watch values as not current and
    // show the statistics as they are now. (LostConnection also says so in a box, once
    // for the whole silence: common/ui/LinkLost.h.)
    void DropConnection();
    void LostConnection();
    // Every window's lost drive comes here (SetLinkLostReporter): disconnect, one box.
    void ReportLostDrive(const QString& text);

    // Commands.
    void StopMotorClick();   // toolbar BitBtn8, F10
    // F10 from any window, modal or not: the stop goes out now, or, while an operation
    // holds the link, that operation is cut at once and the stop goes out next.
    void StopMotorFromAnywhere();
    void ResetDriveClick();  // toolbar BitBtn9
    void SwicthOnlineOffline1Click();
    void OpenCfgFile1Click();
    void SaveCfgFile1Click();
    void SendCfgFile1Click();
    void CompareCfgFile1Click();
    // The fixed waits of a send (after the stores and the reset). By default the window
    // keeps painting but takes no input meanwhile; tests shorten it.
    std::function<void(int ms)> transferWait;
    // Opens a result file with the desktop's program for it; tests record it instead.
    std::function<void(const QString& path)> openDocument;
    void Configuration1Click();  // Setup
    void Exit1Click();
    void About1Click();
    void CheckUpdates1Click();
    void RemoteSupport1Click();
    void DriveCustomConfig1Click();  // custom code prompt
    void DriveDiagnostics1Click();   // password file or password prompt
    void BitBtn6Click();             // drive status window
    void BitBtn7Click();             // errors history window (also Esc)
    // Shows the commands whose windows are given in `tools`, hides the others.
    void UpdateToolCommands();

    // Watch list and messages.
    void Timer1Timer();  // the poll: starts a poll cycle when one is due
    // One exchange of the running poll cycle. The cycle goes on from the event loop, so
    // a long watch list never holds up input for more than one exchange.
    void PollStep();
    bool PollRunning() const { return poll_.phase != PollPhase::Idle; }
    void Timer2Timer();  // status bar clock
    void ChangeValue1Click();
    void Delete1Click();
    void DeleteAll1Click();
    void Clear1Click();
    void RebuildWatchIndex();
    void RebuildWatchList();
    // Adds the not-yet-read line of an object (by register index). False when the
    // list is full or the active dictionary has no such object.
    bool AddWatchObject(int32_t index);
    std::vector<int32_t> WatchIndices() const;  // register indices of the lines
    int WatchColumnCount() const { return watchColumns_; }
    const std::vector<int>& WatchIndex() const { return watchIndex_; }
    void SetNextPollTime(int32_t ms) { nextPollTime_ = ms; }

    // Controls, named as the drive documentation names them.
    QSpinBox* MOD_ID;
    QPushButton* BitBtn4;
    QPushButton* Button20;  // "Test Protocol" in "Modbus Services"
    QPushButton* BitBtn6;   // "He&lp": drive status window (Alt+H is the Help menu)
    QPushButton* BitBtn7;   // "Errors": errors history window
    QLabel* TXN;
    QLabel* TXE;
    QLineEdit* Edit3;   // firmware version
    QLineEdit* Edit4;   // boot checksum
    QLineEdit* Edit5;   // firmware checksum
    QLineEdit* Edit6;   // temperature
    QLineEdit* Edit7;   // voltage
    QLineEdit* Edit8;   // status
    QLineEdit* Edit9;   // system code
    QLineEdit* Edit10;  // serial number
    QLineEdit* Edit11;  // user version
    QLineEdit* Edit12;  // calibration
    QLineEdit* BOOTVER;
    QPlainTextEdit* MSG_List;
    QListWidget* Lista_Mon;
    QTimer* Timer1;
    QTimer* Timer2;
    QLabel* StatusDate;
    QLabel* StatusTime;

    QAction* OpenCfgFile1;
    QAction* SaveCfgFile1;
    QAction* SendCfgFile1;
    QAction* CompareCfgFile1;
    QAction* Exit1;
    QAction* Configuration1;
    QAction* SwicthOnlineOffline1;
    QAction* DriveCustomConfig1;
    QAction* DriveDiagnostics1;
    QAction* RemoteSupport1;
    QAction* CheckUpdates1;
    QAction* About1;
    QAction* StopMotor1;
    QAction* ResetDrive1;
    QAction* ChangeValue1;
    QAction* Delete1;
    QAction* DeleteAll1;
    QAction* Clear1;

Q_SIGNALS:
    // After a completed connection (true) and after every disconnection (false).
    void ConnectionChanged(bool connected);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool stopQueued_ = false;  // F10's stop waits for the operation that holds the link
    void BuildMenus();
    void BuildToolbar();
    QWidget* BuildConnectBand();
    QWidget* BuildDriveInfo();
    QWidget* BuildDataMonitor();
    void RunTransfer(bool send);
    void ApplyFields(const DriveInfoFields& fields);
    void SetConnectedOnly(bool enabled);
    void ShowStatistics();
    // The poll cycle: status, temperature and voltage (with application firmware), the
    // watch lines one by one, then up to four queued messages.
    enum class PollPhase { Idle, Status, Temperature, Voltage, Watch, Message, MessageStatus };
    struct PollCycle {
        PollPhase phase = PollPhase::Idle;
        std::size_t watchLine = 0;
        int messages = 0;
        bool widened = false;
    };
    void RunPollStep();
    void EndPollCycle(bool completed);
    bool PollStatus();
    bool PollWatchLine();
    void AddMessageLine();
    char DecimalSeparator() const;

    TSetup* setup_;
    std::vector<QAction*> connectedOnly_;
    std::vector<int> watchIndex_;
    int watchColumns_ = 0;
    int32_t nextPollTime_ = 0;
    PollCycle poll_;
    QTimer* pollStep_ = nullptr;
    bool firstShow_ = true;
};
