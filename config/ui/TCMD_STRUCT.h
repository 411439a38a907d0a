#pragma once
// TCMD_STRUCT: "Drive Commands Struct Configuration". The commands structure record as
// a form of sixteen command rows and the header fields; reading it from the drive,
// writing it and storing it in NVRAM. The form logic is in config/IndexTable.h.
#include <QDialog>
#include <array>

#include "config/IndexTable.h"
#include "config/ui/TConfig_Drv.h"  // MainWindowLinks

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TForm_Index_Table;

class TCMD_STRUCT : public QDialog {
    Q_OBJECT
public:
    explicit TCMD_STRUCT(MainWindowLinks links, QWidget* parent = nullptr);

    // Record to controls / controls to record. StoreControls commits nothing and names
    // the field when one is not a valid number; false then.
    void ShowRecord();
    bool StoreControls();

    void FormShow();
    void NCMDSChange();      // row visibility
    void WORKMODChange();    // modality limit
    void RowLayout(int r);   // CMDBOX(r+1) changed
    void CHKBOXClick(int r);
    void AN_CHKBOXClick(int r);
    void BitBtn3Click();  // picture window
    void BitBtn1Click();  // Read All
    void BitBtn2Click();  // Write All
    void BitBtn4Click();  // Store in NVRAM

    bool FirmwareMatch() const { return firmwareMatch_; }
    // Escape and the title bar's close (QDialog::closeEvent calls reject).
    void reject() override;

    struct Row {
        QLabel* NUMLAB;
        QComboBox* CMDBOX;
        QCheckBox* CHKBOX;
        QComboBox* VARBOX;
        QLineEdit* Param;
        QLineEdit* Accel;
        QLineEdit* Decel;
        QCheckBox* AN_CHKBOX;
        QComboBox* EG;
        QLineEdit* Vel;
    };
    std::array<Row, kCommandEntries> rows{};
    // The column headings over the rows (# to Velocity; two columns have none) and what
    // the area shows when the structure has no commands.
    std::array<QLabel*, 8> headings{};
    QLabel* NoCommands;

    QSpinBox* NCMDS;
    QComboBox* WORKMOD;
    QLineEdit* AN_MIN_S;
    QLineEdit* AN_MAX_S;
    QLineEdit* AN_MINSCALE;
    QLineEdit* AN_MAXSCALE;
    QLineEdit* AN_0T;
    QLineEdit* EGMS;
    QSpinBox* MOD_ID;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QPushButton* BitBtn3;
    QPushButton* BitBtn4;
    TForm_Index_Table* indexTable;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* BuildHeader();
    QWidget* BuildRows();
    void ApplyModalityLimit();
    void RowVisibility();
    // Steps shared by Read All and Write All; false stops the operation.
    bool CheckDrive();
    // Runs a read or write of the whole structure with a progress dialog; reports a cancel
    // or a failure (a silent drive: the main window disconnects). True when it succeeded.
    bool Transfer(const char* title, int (*operation)(uint8_t, const OperationProgress&), const char* failed,
                  const char* cancelled);
    CommandsForm FormFromControls() const;
    void CommitQuietly();
    uint8_t Node() const;

    MainWindowLinks links_;
    bool firmwareMatch_ = false;
    bool otherSeries_ = false;
    bool showing_ = true;  // controls being filled from the record
};
