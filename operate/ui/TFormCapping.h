#pragma once
// TFormCapping: "Capping Application". Edits the capping program's parameters, settings
// word and feedback gains through the value cache, reads them from and sends them to
// the drive, stores them, starts and stops the cycle, and shows its live debug values
// (every 500 ms while the "Debug" page is shown). The window only collects the rows it
// shows, on Send and when it closes, so other windows' cache rows stay theirs.
#include <QDialog>
#include <vector>

#include "operate/Capping.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QGridLayout;

constexpr int kCappingDebugPollMs = 500;
constexpr int kCappingDebugPage = 4;

class TFormCapping : public QDialog {
    Q_OBJECT
public:
    void reject() override;  // Esc: Stop on the "Debug" page
    explicit TFormCapping(QWidget* parent = nullptr);

    struct ParamField {
        QLineEdit* edit;
        QLabel* label;
        QLabel* unit;
        int32_t index;
        bool doubleClickEdit;  // fields of "Cycle Parameters" and "Feedback Parameters"
    };

    void FormShow();
    void FormClose();
    void PageControl1Change();
    void Timer1Timer();
    void GET_DRIVEClick();
    void SEND_DRIVEClick();
    void STORE_NVRAMClick();
    void START_CYCLEClick();
    void STOP_CYCLEClick();
    void FieldDblClick(QLineEdit* edit);  // CURRENT_BOOSTDblClick and its twins
    void SettingsChange();                // SET_B3_5Change, SET_B6_8Change

    void DisplayFromCache();
    // Takes the fields into the cache. Fields whose text is not a whole number keep
    // their cache value and are returned (their labels).
    QStringList CollectIntoCache();

    QLineEdit* Field(const QString& name) const;
    QLabel* UnitOf(const QString& name) const;

    QTabWidget* PageControl1;
    QComboBox* SET_B0_2;
    QComboBox* SET_B3_5;
    QComboBox* SET_B6_8;
    QCheckBox* SET_B9;
    QCheckBox* SET_B10;
    QCheckBox* SET_B11;
    std::vector<QLineEdit*> DebugFields;  // as kCapDebugFields
    QPushButton* START_CYCLE;
    QPushButton* STOP_CYCLE;
    QTimer* Timer1;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* FieldsPage(const CapField* fields, int count, bool doubleClick, const char* buttonNames[3]);
    QWidget* SettingsPage();
    QWidget* DebugPage();
    void AddField(QGridLayout* grid, int row, const CapField& f, bool doubleClick);
    void AddTransferButtons(QGridLayout* grid, int row, const char* names[3]);
    uint8_t Node() const;

    std::vector<ParamField> fields_;
};
