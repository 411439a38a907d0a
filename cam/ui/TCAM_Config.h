#pragma once
// TCAM_Config: "CAM Application Configuration", the modal dialog that edits the CAM
// document's settings (flags, internal encoder, homing, positioning and jog). It never
// talks to the drive. OK checks every field first and stores them all, or none.
#include <QDialog>

#include "cam/CamData.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

class TCAM_Config : public QDialog {
    Q_OBJECT
public:
    explicit TCAM_Config(CamSettings& settings, QWidget* parent = nullptr);

    void FormShow();      // controls from the settings
    // Each opening fills the fields first, then takes the size they need and the middle
    // of the editor: the same size and place every time, whatever the last one changed.
    void setVisible(bool visible) override;
    void Visibility();    // after any check box change
    void BitBtn1Click();  // OK

    QTabWidget* PageControl1;
    QCheckBox* CAM_Cfg_Single;
    QSpinBox* CAM_Cfg_Num_Plates;
    QLineEdit* Edit2;  // the plates' field
    QLabel* PlatesLabel;
    QCheckBox* CAM_Cfg_Int_Enc;
    QComboBox* CAM_Cfg_Int_Enc_Num;
    QLabel* EncoderLabel;
    QCheckBox* CAM_Cfg_Zero_Sig;
    QLineEdit* CAM_Cfg_Enc_PPR;
    QLabel* PprLabel;
    QCheckBox* CAM_Cfg_Auto_Home;
    QCheckBox* CAM_Cfg_Auto_Start;
    QLineEdit* CAM_HOMING_OVERRUN;
    QLineEdit* CAM_HOMING_OFFSET;
    QLineEdit* CAM_HOMING_POSITION;
    QLineEdit* CAM_HOMING_ACCELERATION;
    QLineEdit* CAM_HOMING_DECELERATION;
    QLineEdit* CAM_HOMING_VELOCITY;
    QLineEdit* CAM_POS_ACCELERATION;
    QLineEdit* CAM_POS_DECELERATION;
    QLineEdit* CAM_POS_VELOCITY;
    QLineEdit* CAM_JOG_ACCELERATION;
    QLineEdit* CAM_JOG_DECELERATION;
    QLineEdit* CAM_JOG_VELOCITY;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;

private:
    CamSettings& settings_;
};
