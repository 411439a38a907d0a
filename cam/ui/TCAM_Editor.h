#pragma once
// TCAM_Editor: "DALK Electronic CAM Editor". The CAM document in three views (the point
// list, the grid of the 361 table values and a chart), its files, the transfer to and
// from the drive, and, while "Online" is ticked, the CAM commands and the status poll.
// The document, the files and the drive operations are the core's (cam/*.h); the
// window reads controls, calls them and shows their messages.
#include <QWidget>
#include <functional>

#include "cam/CamData.h"
#include "model/UserMessage.h"

class QAction;
class QChart;
class QDialog;
class QChartView;
class QCheckBox;
class QLabel;
class QGroupBox;
class QLineEdit;
class QLineSeries;
class QListWidget;
class QMenu;
class QPushButton;
class QScatterSeries;
class QTableWidget;
class QTimer;
class QValueAxis;
class TCAM_Add_Point;
class TCAM_Config;

class TCAM_Editor : public QWidget {
    Q_OBJECT
public:
    // `node`: the main window's node number, read at each exchange.
    explicit TCAM_Editor(std::function<int()> node, QWidget* parent = nullptr);

    // The one CAM document of the program.
    CamData cam;
    CamDriveTable driveTable;
    // Called when an operation found the drive gone (the main window disconnects).
    std::function<void()> linkLost;
    // Runs a modal dialog (the point and configuration dialogs); tests answer it.
    std::function<int(QDialog*)> execDialog;

    // Window events.
    void FormShow();
    void FormClose();
    // Top panel.
    void BitBtn3Click();  // New Cam
    void BitBtn4Click();  // Load Cam
    void BitBtn5Click();  // Save Cam
    void BitBtn9Click();  // Import Cam
    void BitBtn8Click();  // Cam Configuration
    void BitBtn6Click();  // Send to Drive
    void BitBtn7Click();  // Get from Drive
    // Point list (PopupMenu1) and its double click.
    void AddPoint1Click();
    void DeletePoint1Click();
    void DeleteAllPoints1Click();
    void RebuildCAMTable1Click();
    void CAM_ItemsDblClick();
    // Grid (PopupMenu2).
    void Cut1Click();
    void Copy1Click();
    void Paste1Click();
    void PasteText(const QString& clip);  // the paste walk, from the current cell
    void Insert1Click();
    void Delete1Click();
    void LoadTextFile1Click();
    void SaveTextFile1Click();
    // Drive commands.
    void CheckBox1Click();  // Online ticked / unticked
    void Timer1Timer();
    void BitBtn1Click();    // Homing
    void BitBtn2Click();    // Start CAM
    void BitBtn12Click();   // Jog +
    void BitBtn13Click();   // Jog -
    void BitBtn10Click();   // Abs Positioning
    void BitBtn11Click();   // Rel Positioning
    void BitBtn14Click();   // STOP Motor

    // The views.
    void TableToGrid();
    void GridToTable();
    void RefreshChart();
    void ListRebuild();
    void ListReread();
    void ResetStatusDisplay();
    // The grid's column-1 text of CAM degree i.
    QString CellText(int degree) const;
    void SetCellText(int degree, const QString& text);
    bool DriveTableIncomplete() const { return driveTableIncomplete_; }

    QPushButton* BitBtn3;
    QPushButton* BitBtn4;
    QPushButton* BitBtn5;
    QPushButton* BitBtn9;
    QPushButton* BitBtn8;
    QPushButton* BitBtn6;
    QPushButton* BitBtn7;
    QListWidget* CAM_Items;
    QTableWidget* StringGrid1;
    QChartView* Chart1;
    QChart* chart;
    QLineSeries* camSeries;        // "CAM"
    QScatterSeries* pointsSeries;  // "CAM Points"
    QValueAxis* bottomAxis;
    QValueAxis* leftAxis;
    QValueAxis* rightAxis;
    QMenu* PopupMenu1;
    QMenu* PopupMenu2;
    QAction* AddPoint1;
    QAction* DeletePoint1;
    QAction* DeleteAllPoints1;
    QAction* RebuildCAMTable1;
    QAction* Cut1;
    QAction* Copy1;
    QAction* Paste1;
    QAction* Insert1;
    QAction* Delete1;
    QAction* LoadTextFile1;
    QAction* SaveTextFile1;
    QGroupBox* GroupBox1;  // "Drive Commands"
    QLabel* StatusLine;    // what the last action left to do ("Rebuild CAM Table")
    QCheckBox* CheckBox1;  // "Online"
    QGroupBox* GroupBox2;
    QLineEdit* Edit1;      // "Status:"
    QLineEdit* MOT_POS_DEG;
    QCheckBox* ER_Bit_12;
    QCheckBox* ER_Bit_13;
    QCheckBox* ER_Bit_14;
    QCheckBox* ER_Bit_15;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QPushButton* BitBtn12;
    QPushButton* BitBtn13;
    QPushButton* BitBtn10;
    QLineEdit* Edit2;
    QPushButton* BitBtn11;
    QLineEdit* Edit3;
    QPushButton* BitBtn14;
    QTimer* Timer1;
    TCAM_Add_Point* pointDialog;
    TCAM_Config* configDialog;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SayPointsChanged();
    QWidget* BuildTopPanel();
    QWidget* BuildViews();
    QWidget* BuildDriveCommands();
    void BuildChart();
    void BuildMenus();
    void Show(const UserMessage& m);
    uint8_t Node() const;
    bool CamFirmwareAllowed();
    void RunCommand(uint16_t code, int32_t argument);
    void Positioning(QLineEdit* field, uint16_t code);
    void LeaveOnline();
    void ConnectionLost(const std::string& text);
    int CurrentRow() const;  // grid row of the current cell (0 = CAM degree 0)

    std::function<int()> node_;
    bool firmwareCheckPending_ = true;
    bool driveTableIncomplete_ = false;
    bool fillingGrid_ = false;
};
