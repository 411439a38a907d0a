/*
 * Dialog for adding or editing one CAM point: a 0..kCamMaxAngle angle spin box, a motor position
 * typed in degrees and an interpolation choice. The caller sets the mode with SetMode and may set
 * angleTaken before showing it. Each show re-enables the angle only in Add mode and focuses the
 * position. OK, or Enter in the position field, checks the angle and the position, stores the
 * position in position_ and accepts.
 */
#include "cam/ui/TCAM_Add_Point.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>

#include "cam/CamData.h"
#include "common/ui/Prompts.h"
#include "common/ui/WindowPlaces.h"

namespace {

constexpr const char* kAngleTakenMessage = "Angle is already defined! Choose a different angle";
constexpr const char* kPositionNotNumberMessage =
    "The motor position is not a number. Type it in degrees, for example 12.5 or 12,5.";

}  // namespace

TCAM_Add_Point::TCAM_Add_Point(QWidget* parent) : QDialog(parent) {
    setObjectName("TCAM_Add_Point");
    setWindowTitle("CAM Add/Edit Point");
    auto* group = new QGroupBox("CAM Point Parameters");
    auto* form = new QFormLayout(group);
    Point_Angle = new QSpinBox;
    Point_Angle->setObjectName("Point_Angle");
    Point_Angle->setRange(0, kCamMaxAngle);
    Point_Angle->setGroupSeparatorShown(false);
    // The spin box's own line edit, found as a child, so it can be disabled together with the spin
    // box in Edit mode.
    Edit1 = Point_Angle->findChild<QLineEdit*>();
    Edit1->setObjectName("Edit1");
    Point_Position = new QLineEdit("0");
    Point_Position->setObjectName("Point_Position");
    Point_Interpolation = new QComboBox;
    Point_Interpolation->setObjectName("Point_Interpolation");
    for (int k = 0; k < kCamInterpolationCount; ++k) Point_Interpolation->addItem(CamInterpolationName(k));
    form->addRow("CAM Angle (\u00B0):", Point_Angle);
    form->addRow("Motor Position (\u00B0):", Point_Position);
    form->addRow("Interpolation:", Point_Interpolation);

    BitBtn1 = new QPushButton("OK");
    BitBtn1->setObjectName("BitBtn1");
    BitBtn2 = new QPushButton("Cancel");
    BitBtn2->setObjectName("BitBtn2");
    // Neither button becomes the default; Enter in the position field is wired to the OK check
    // directly.
    for (QPushButton* b : {BitBtn1, BitBtn2}) b->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addWidget(group);
    layout->addLayout(buttons);

    connect(BitBtn1, &QPushButton::clicked, this, &TCAM_Add_Point::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    connect(Point_Position, &QLineEdit::returnPressed, this, &TCAM_Add_Point::BitBtn1Click);
}

void TCAM_Add_Point::SetMode(Mode mode) { mode_ = mode; }

void TCAM_Add_Point::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TCAM_Add_Point::FormShow() {
    const bool add = mode_ == Mode::Add;
    Point_Angle->setEnabled(add);
    Edit1->setEnabled(add);
    Edit1->setText(QString::number(Point_Angle->value()));
    Point_Position->setFocus();
}

void TCAM_Add_Point::BitBtn1Click() {
    // With no angleTaken set, duplicates are not checked. In Edit mode the angle cannot change, so
    // the check is skipped.
    if (mode_ == Mode::Add && angleTaken && angleTaken(Point_Angle->value())) {
        Ui().ShowMessage(kAngleTakenMessage, kTitleSystemError, MessageIcon::Error);
        return;
    }
    // The corrected text is written back, so the user sees the value that was parsed.
    const QString corrected = QString::fromStdString(CommaToPointText(Point_Position->text().toStdString()));
    Point_Position->setText(corrected);
    const auto value = ParseCamNumber(corrected.toStdString());
    // A value finite as a double can still overflow a float (1e39 becomes infinity) and is
    // refused.
    if (!value || !std::isfinite(float(*value))) {
        Ui().ShowMessage(kPositionNotNumberMessage, kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    position_ = float(*value);
    accept();
}
