#pragma once
// TConfig_Drv: "Configure Drive Objects". Every writable object of the active dictionary
// per category with its cached value and selected mark; reading all objects from a
// drive, sending the selected ones, storing in NVRAM, restoring defaults; and the pages
// that edit the packed Settings objects field by field. The drive logic is in
// config/ObjectsConfig.h, config/BitFields.h and config/DefaultsRestore.h.
#include <QDialog>
#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QAction;

// What the configuration windows need from the main window.
struct MainWindowLinks {
    std::function<int()> node;                // the main window's node number
    std::function<QString()> systemCode;      // "DRIVE Version:" text
    std::function<QString()> firmwareText;    // "Firmware Version:" text
    std::function<void()> rebuildWatchList;   // after aliases changed
    std::function<void()> connectionLost;     // the drive stopped answering: disconnect
};

constexpr int kObjectLists = 8;

class TConfig_Drv : public QDialog {
    Q_OBJECT
public:
    explicit TConfig_Drv(MainWindowLinks links, QWidget* parent = nullptr);

    void FillObjectLists();
    // A transfer that ended early: says why; false when it completed.
    bool ReportEarlyEnd(const struct ObjectTransferResult& r);
    void StoreListSelections();
    // Escape and the title bar's close (QDialog::closeEvent calls reject).
    void reject() override;

    // Handlers.
    void FormShow();
    void ListaDblClick(QListWidget* list);
    void BitBtn2Click();  // Get from Drive
    void BitBtn1Click();  // Send to Drive
    void BitBtn4Click();  // Store in NVRAM
    void BitBtn5Click();  // Restore Defaults
    void BitBtn9Click();  // Edit Alias
    void SelectAll1Click();
    void DeselectAll1Click();
    void SelectAllTabs1Click();
    void DeselectAllTabs1Click();

    // Bit-field pages.
    void ShowInputsLevel();
    void ShowInputsSetting();
    void ShowWorkingSettings();
    void ApplyInputsSetting();
    void ApplyInputsLevel();
    void ApplyWorkingSettings();
    void BitBtn6Click();  // get inputs
    void BitBtn3Click();  // send inputs
    void BitBtn7Click();  // get working settings
    void BitBtn8Click();  // send working settings

    // The list of a tab of PageControl2 (0 Motor, 1 Elec. Gear, ...).
    QListWidget* List(int page) const { return lists_[std::size_t(page)]; }
    // How the alias dialog is shown (tests replace it); true when accepted.
    std::function<bool()> editAliases;
    // After "Get from Drive" read the commands structure (the main window shows it in
    // the commands-structure window when that is open, so closing it keeps what was read).
    std::function<void()> commandsStructureRead;

    QSpinBox* MOD_ID;
    QTabWidget* PageControl1;
    QTabWidget* PageControl2;
    QLineEdit* FilterEdit;
    QCheckBox* ModifiedOnly;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QPushButton* BitBtn4;
    QPushButton* BitBtn5;
    QPushButton* BitBtn9;
    QAction* SelectAll1;
    QAction* DeselectAll1;
    QAction* SelectAllTabs1;
    QAction* DeselectAllTabs1;

    QGroupBox* GroupBox1;  // Drive_Inputs_Setting
    QGroupBox* GroupBox2;  // Drive_Inputs_Level
    QGroupBox* GroupBox4;  // Drive_Working_Settings
    std::array<QComboBox*, 5> inputCombos{};  // DIFLS, DIBLS, DIFS, DITS, DITSTP
    std::array<QComboBox*, 5> levelCombos{};  // FLSLEV, BLSLEV, FSLEV, TSLEV, TSPLEV
    std::array<QCheckBox*, 16> DWS_B{};
    QPushButton* BitBtn3;
    QPushButton* BitBtn6;
    QPushButton* BitBtn7;
    QPushButton* BitBtn8;

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    QWidget* BuildObjectsPage();
    QWidget* BuildInputsPage();
    QWidget* BuildWorkingPage();
    QWidget* BuildBottomButtons();
    void ApplyListFilter();
    void SetMarks(bool all, bool checked);
    void OnItemChanged(QListWidgetItem* item);
    uint8_t Node() const;
    char DecimalSeparator() const;

    MainWindowLinks links_;
    std::array<QListWidget*, kObjectLists> lists_{};
    bool filling_ = false;
};

// Tab order of PageControl2 and the category each tab shows.
constexpr int kTabCategory[kObjectLists] = {0, 2, 1, 3, 4, 5, 6, 7};
constexpr const char* kTabCaptions[kObjectLists] = {"Motor", "Elec. Gear", "Feedback", "Impact",
                                                    "I/O",   "Settings",   "Variables", "Misc"};
constexpr int kVariablesTab = 6;
constexpr int kSettingsTab = 5;
