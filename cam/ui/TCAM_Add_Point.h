#pragma once
// TCAM_Add_Point: "CAM Add/Edit Point", the CAM editor's modal point dialog. In add
// mode the angle is chosen (and must be new); in edit mode only the position and the
// interpolation change. The fields keep their values from one use to the next.
#include <QDialog>
#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

class TCAM_Add_Point : public QDialog {
    Q_OBJECT
public:
    explicit TCAM_Add_Point(QWidget* parent = nullptr);

    enum class Mode { Add, Edit };
    void SetMode(Mode mode);
    Mode CurrentMode() const { return mode_; }
    // In add mode: true when a point already has this angle.
    std::function<bool(int angle)> angleTaken;

    // The position read from Point_Position (first ',' made '.', written back). Valid
    // after the dialog closed with OK.
    float Position() const { return position_; }

    void FormShow();
    void BitBtn1Click();  // OK

    QSpinBox* Point_Angle;   // CAM degree 0..360
    QLineEdit* Edit1;        // the angle's field
    QLineEdit* Point_Position;
    QComboBox* Point_Interpolation;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;

protected:
    void showEvent(QShowEvent* event) override;

private:
    Mode mode_ = Mode::Add;
    float position_ = 0;
};
