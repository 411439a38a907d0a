#pragma once
// TDirect_CMD: "TQR Drive Direct Commands". Moves and stops the motor, begins and aborts
// the drive's application, and reads and changes the motion parameters (General
// Parameters, refreshed every second while "On-Line Parameters" is checked) and the
// electric gear parameters. Speeds show in Hz or RPM.
#include <QDialog>
#include <functional>
#include <initializer_list>
#include <vector>

#include "operate/DirectCommands.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimer;

constexpr int kOnlineRefreshMs = 1000;
constexpr int kInitialStepsPerRev = 1600;
constexpr const char* kInvalidNumberMessage = "Invalid value! Type a number.";

class TDirect_CMD : public QDialog {
    Q_OBJECT
public:
    // `node`: the main window's node number, read afresh for every exchange.
    // `stopMotor`: the main window's Stop Motor command (F10).
    TDirect_CMD(std::function<int()> node, std::function<void()> stopMotor, QWidget* parent = nullptr);

    void FormShow();
    void FormClose();
    void Timer1Timer();
    void ONLINEClick();
    void BitBtn3Click();  // &Move
    void BitBtn4Click();  // &Stop (also Esc)
    void BitBtn1Click();  // &Begin Application
    void BitBtn2Click();  // &Abort Application
    void BitBtn7Click();  // General Read All
    void BitBtn6Click();  // General Write All
    void BitBtn5Click();  // Electric gear Read All
    void BitBtn8Click();  // Electric gear Write All
    void MTSTEPAChange();
    void MTPOLESChange();
    void MTSTEPChange();
    void ComboBox1Change();
    void ComboBox2Change();
    void ComboBox3Change();
    void Button1Click();
    void SPEED_MU_HZClick();
    void SPEED_MU_RPMClick();
    // Enter in a field (key code 13) and a double-click in it.
    void FieldEnter(QLineEdit* field);
    void FieldDblClick(QLineEdit* field);

    // Reads the General Parameters page. False after a failure (its message shown).
    bool RefreshGeneralParameters(bool byTimer = false);
    bool ReadElectricGear();
    int32_t StepsPerRev() const { return stepsPerRev_; }
    SpeedUnit Unit() const;

    QComboBox* Mov_Par0;
    QLineEdit* Mov_Par1;
    QComboBox* Stop_Par0;
    QLineEdit* Stop_Par1;
    QPushButton* BitBtn3;
    QPushButton* BitBtn4;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QRadioButton* SPEED_MU_HZ;
    QRadioButton* SPEED_MU_RPM;
    QTabWidget* PageControl1;
    QCheckBox* ONLINE;
    QPushButton* BitBtn7;
    QPushButton* BitBtn6;
    QLineEdit *MINCUR, *MAXCUR, *BOOSTCUR, *CURRCUR, *NOMCUR, *ACC, *DEC, *MINVEL, *MAXVEL, *PROFVEL, *CURRVEL;
    QLineEdit *AUTOMIN, *AUTOMAX, *AUTOBOOST, *MTSPR, *CURRPOS;
    QComboBox *MTSTEPA, *MTPOLES, *MTSTEP;
    QGroupBox* SpeedsGroup;
    QPushButton* BitBtn5;
    QPushButton* BitBtn8;
    QLineEdit *GRATIO, *KP, *EXT_SPEED;
    QComboBox *ComboBox1, *ComboBox2, *ComboBox3;
    QPushButton* Button1;
    QTimer* Timer1;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class Shown { Integer, Speed, Float };
    struct Field {
        QLineEdit* edit;
        uint16_t index;
        int count;
        Shown shown;
        bool enterEdit;  // General Parameters fields; the gear fields take double-clicks only
        bool online;     // read-only while on-line
    };

    struct FieldRow {
        QLineEdit* TDirect_CMD::*member;
        const char* name;
        const char* label;
        uint16_t index;
        int count;
        Shown shown;
    };
    QGroupBox* BuildFieldGroup(const char* title, std::initializer_list<FieldRow> rows);
    void SetTabOrder();
    QWidget* BuildMotionGroup();
    QWidget* BuildApplicationGroup();
    QWidget* BuildGeneralPage();
    QWidget* BuildGearPage();
    QLineEdit* AddField(const char* name, uint16_t index, int count, Shown shown, bool enterEdit, bool online,
                        bool readOnly = false);
    const Field* FieldOf(QLineEdit* edit) const;
    void SetOnlineMode(bool online);
    void ShowValue(const Field& f, uint32_t value, int32_t stepsPerRev);
    // The register value of a field's text, or nothing (a message was shown).
    std::optional<uint32_t> ParseField(const Field& f, const QString& text);
    bool WriteOne(uint16_t index, int count, uint32_t value);
    void ShowListFailure(const RegisterListResult& r, const char* message);
    void RunMotion(QComboBox* type, QLineEdit* parameter, bool move);
    void ConvertSpeedTexts(SpeedUnit from, SpeedUnit to);
    uint8_t Node() const { return uint8_t(node_()); }

    std::function<int()> node_;
    std::function<void()> stopMotor_;
    std::vector<Field> fields_;
    int32_t stepsPerRev_ = kInitialStepsPerRev;
    SpeedUnit shownUnit_ = SpeedUnit::Hz;   // unit of the speed texts shown
    int32_t shownSteps_ = kInitialStepsPerRev;  // steps per revolution they were shown with
    bool positionEdited_ = false;  // the user typed into CURRPOS since the last refresh
};
