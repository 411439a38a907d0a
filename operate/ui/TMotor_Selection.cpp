/*
 * Two dialogs for the motor's phase resistance and inductance. TMotor_Selection reads both values
 * from the drive, checks them, asks for confirmation and writes them. Its helper button copies the
 * current values into TMotor_Selection_Help, which is created once and reused. The helper
 * recomputes its read-only results through ComputeMotorParameters whenever the wire count,
 * connection, resistance or inductance changes. The results are copied back only when the helper
 * is accepted.
 */
#include "operate/ui/TMotor_Selection.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "common/ui/DialogFlags.h"
#include "common/ui/LinkLost.h"
#include "common/ui/Prompts.h"
#include "common/ui/PushButton.h"
#include "common/ui/Unread.h"
#include "common/ui/WindowPlaces.h"
#include "operate/MotorParams.h"

namespace {

// Unit labels for the R and L value fields in both dialogs; the helper's own inputs carry a bare
// ohm sign and "mH".
const QString kMilliohm = QString("m") + QChar(0x03A9);
const QString kMicrohenry = QString(QChar(0x00B5)) + "H";

// Every field starts as "0", right-aligned and 90 pixels wide; the helper's computed outputs are
// the read-only ones.
QLineEdit* ValueField(const char* name, bool readOnly = false) {
    auto* e = new QLineEdit("0");
    e->setObjectName(name);
    e->setAlignment(Qt::AlignRight);
    e->setFixedWidth(90);
    e->setReadOnly(readOnly);
    return e;
}

void Error(const QString& text) { Ui().ShowMessage(text, kTitleSystemMessage, MessageIcon::Error); }

}  // namespace

// ---- definition helper ------------------------------------------------------------------

TMotor_Selection_Help::TMotor_Selection_Help(QWidget* parent) : QDialog(parent, kDialogFlags) {
    setObjectName("TMotor_Selection_Help");
    setWindowTitle("Motor Parameters Definition Helper");
    setModal(true);
    setMinimumWidth(TitleBarWidth(windowTitle()));

    ComboBox1 = new QComboBox;
    ComboBox1->setObjectName("ComboBox1");
    ComboBox1->addItem("<< Custom >>");
    WIRE_NUM = new QComboBox;
    WIRE_NUM->setObjectName("WIRE_NUM");
    WIRE_NUM->addItems({"4", "8"});
    CONNECTION = new QComboBox;
    CONNECTION->setObjectName("CONNECTION");
    CONNECTION->addItems({"Parallel", "Series"});
    ConnectionLabel = new QLabel("Connection:");
    RESISTANCE = ValueField("RESISTANCE");
    INDUCTANCE = ValueField("INDUCTANCE");
    MOTOR_R = ValueField("MOTOR_R", true);
    MOTOR_L = ValueField("MOTOR_L", true);
    // The outputs are also taken out of the focus chain, so Tab moves only between the inputs.
    MOTOR_R->setFocusPolicy(Qt::NoFocus);
    MOTOR_L->setFocusPolicy(Qt::NoFocus);

    auto* type = new QGroupBox("Motor Type && Characteristics");
    auto* t = new QGridLayout(type);
    t->addWidget(new QLabel("Motor Part #:"), 0, 0, Qt::AlignRight);
    t->addWidget(ComboBox1, 0, 1, 1, 2);
    t->addWidget(new QLabel("Wire #:"), 1, 0, Qt::AlignRight);
    t->addWidget(WIRE_NUM, 1, 1);
    t->addWidget(ConnectionLabel, 2, 0, Qt::AlignRight);
    t->addWidget(CONNECTION, 2, 1);
    t->addWidget(new QLabel("Resistance:"), 3, 0, Qt::AlignRight);
    t->addWidget(RESISTANCE, 3, 1);
    t->addWidget(new QLabel(QString(QChar(0x03A9))), 3, 2);
    t->addWidget(new QLabel("Inductance:"), 4, 0, Qt::AlignRight);
    t->addWidget(INDUCTANCE, 4, 1);
    t->addWidget(new QLabel("mH"), 4, 2);

    auto* result = new QGroupBox("Motor Parameters");
    auto* r = new QGridLayout(result);
    r->addWidget(new QLabel("Motor R:"), 0, 0, Qt::AlignRight);
    r->addWidget(MOTOR_R, 0, 1);
    r->addWidget(new QLabel(kMilliohm), 0, 2);
    r->addWidget(new QLabel("Motor L:"), 1, 0, Qt::AlignRight);
    r->addWidget(MOTOR_L, 1, 1);
    r->addWidget(new QLabel(kMicrohenry), 1, 2);

    BitBtn1 = PushButton("BitBtn1", "OK", {.pressedByEnter = false});
    BitBtn1->setDefault(true);
    BitBtn1->setAutoDefault(true);
    BitBtn2 = PushButton("BitBtn2", "Cancel", {.pressedByEnter = false});
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);

    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addWidget(type);
    layout->addWidget(result);
    layout->addLayout(buttons);

    connect(BitBtn1, &QPushButton::clicked, this, &TMotor_Selection_Help::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    // A wire-count change goes through WIRE_NUMChange, so the connection row is shown or hidden
    // before the recompute. textEdited fires only for the user's typing, not for setText, so
    // values copied in by BitBtn3Click do not trigger a recompute.
    connect(WIRE_NUM, &QComboBox::currentIndexChanged, this, &TMotor_Selection_Help::WIRE_NUMChange);
    connect(CONNECTION, &QComboBox::currentIndexChanged, this, &TMotor_Selection_Help::Recompute);
    connect(RESISTANCE, &QLineEdit::textEdited, this, &TMotor_Selection_Help::Recompute);
    connect(INDUCTANCE, &QLineEdit::textEdited, this, &TMotor_Selection_Help::Recompute);
    // This hides the connection row for the initial "4" choice and runs Recompute once. The
    // outputs are then set to "0", whatever that first computation gave.
    WIRE_NUMChange();
    MOTOR_R->setText("0");
    MOTOR_L->setText("0");
}

void TMotor_Selection_Help::WIRE_NUMChange() {
    // The connection choice is shown only for eight wires. Recompute still passes the hidden
    // combo's Series choice; what that means for four wires is decided inside
    // ComputeMotorParameters.
    const bool eight = WIRE_NUM->currentText() == "8";
    CONNECTION->setVisible(eight);
    ConnectionLabel->setVisible(eight);
    Recompute();
}

void TMotor_Selection_Help::Recompute() {
    // The raw field texts are passed unparsed. The results are shown in QString::number's default
    // format, up to six significant digits.
    const MotorRL m = ComputeMotorParameters({RESISTANCE->text().toStdString(), INDUCTANCE->text().toStdString(),
                                              WIRE_NUM->currentText() == "8", CONNECTION->currentText() == "Series"});
    MOTOR_R->setText(QString::number(m.r));
    MOTOR_L->setText(QString::number(m.l));
}

void TMotor_Selection_Help::BitBtn1Click() {
    // The check looks only for the exact text "0" in either output. When BitBtn3Click has copied
    // the main dialog's values in and nothing is edited, OK returns those same values unchanged.
    if (MOTOR_R->text() == "0" || MOTOR_L->text() == "0") {
        Error(motormsg::kWrongHelperValues);
        return;
    }
    accept();
}

// ---- parameters dialog ------------------------------------------------------------------

TMotor_Selection::TMotor_Selection(std::function<int()> node, std::function<std::string()> firmwareText,
                                   QWidget* parent)
    : QDialog(parent, kDialogFlags), node_(std::move(node)), firmwareText_(std::move(firmwareText)) {
    setObjectName("TMotor_Selection");
    setWindowTitle("Motor Parameters Setting");
    setModal(true);

    MOTOR_R = ValueField("MOTOR_R");
    MOTOR_L = ValueField("MOTOR_L");
    GreyWhenUnread(MOTOR_R);
    GreyWhenUnread(MOTOR_L);
    BitBtn3 = PushButton("BitBtn3", QString(), {.hint = "Open Motor Type Settings Helper", .pressedByEnter = false});
    BitBtn3->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    BitBtn5 = PushButton("BitBtn5", "Read", {.hint = "Get Motor Type Settings from drive", .pressedByEnter = false});
    BitBtn5->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    BitBtn6 = PushButton("BitBtn6", "Write", {.hint = "Set Motor Type Settings to drive", .pressedByEnter = false});
    BitBtn6->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    BitBtn1 = PushButton("BitBtn1", "&Cancel", {.pressedByEnter = false});
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));

    auto* group = new QGroupBox("Motor Parameters");
    auto* g = new QGridLayout(group);
    g->addWidget(new QLabel("Motor_R:"), 0, 0, Qt::AlignRight);
    g->addWidget(MOTOR_R, 0, 1);
    g->addWidget(new QLabel(kMilliohm), 0, 2);
    g->addWidget(BitBtn3, 0, 3);
    g->addWidget(new QLabel("Motor_L:"), 1, 0, Qt::AlignRight);
    g->addWidget(MOTOR_L, 1, 1);
    g->addWidget(new QLabel(kMicrohenry), 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BitBtn5);
    buttons->addWidget(BitBtn6);
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addWidget(group);
    layout->addLayout(buttons);

    // A single helper, owned by this dialog, is reused on each opening. Its part number, wiring
    // choices and inputs keep their last values, and only its outputs are refreshed from this
    // dialog.
    help = new TMotor_Selection_Help(this);

    connect(BitBtn5, &QPushButton::clicked, this, &TMotor_Selection::BitBtn5Click);
    connect(BitBtn6, &QPushButton::clicked, this, &TMotor_Selection::BitBtn6Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TMotor_Selection::BitBtn3Click);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::reject);
}

void TMotor_Selection::FormShow() {
    MarkUnread(MOTOR_R);
    MarkUnread(MOTOR_L);
    // Marking both fields unread first means a value the read fails to get stays shown as unread,
    // not as stale text.
    BitBtn5Click();
}

void TMotor_Selection::BitBtn5Click() {
    // The read blocks, so the wait cursor is restored before any error message appears.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const MotorReading m = ReadMotorParameters(uint8_t(node_()));
    QApplication::restoreOverrideCursor();
    // Each field is set only when its value was read, so a partial read fills one field and leaves
    // the other marked unread.
    if (m.r) MOTOR_R->setText(QString::number(*m.r));
    if (m.l) MOTOR_L->setText(QString::number(*m.l));
    for (const auto& failure : m.failures) {
        // Failures shown before this point stay reported. Once the drive seems lost, the remaining
        // messages are dropped in favour of the single link-lost report.
        if (DriveSeemsLost()) {
            ReportLinkLost();  // said once, by the main window
            break;
        }
        Error(QString::fromStdString(failure));
    }
}

void TMotor_Selection::BitBtn6Click() {
    int32_t r = 0, l = 0;
    // CheckMotorParameters fills r and l and returns a message when it refuses them; in that case
    // nothing is asked or written.
    if (const auto refused = CheckMotorParameters(MOTOR_R->text().toStdString(), MOTOR_L->text().toStdString(), r, l)) {
        Error(QString::fromStdString(*refused));
        return;
    }
    if (!Ui().Ask(motormsg::kQuestion, kTitleSystemRequest, MessageIcon::Warning)) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The node and the firmware text are taken at the time of the click. The firmware text decides
    // whether the unlock value is sent, and wait supplies the pause between the two writes.
    const auto failure = WriteMotorParameters(uint8_t(node_()), r, l, NeedsMotorUnlock(firmwareText_()), wait);
    QApplication::restoreOverrideCursor();
    if (failure)
        Error(QString::fromStdString(*failure));
    else
        Ui().ShowMessage(motormsg::kWritten, kTitleSystemMessage, MessageIcon::Information);
}

void TMotor_Selection::BitBtn3Click() {
    // The main dialog's values overwrite the helper's outputs, not its inputs, so its resistance
    // and inductance fields show whatever was last typed.
    help->MOTOR_R->setText(MOTOR_R->text());
    help->MOTOR_L->setText(MOTOR_L->text());
    // Cancel leaves this dialog's fields as they were; only an accepted helper copies its two
    // outputs back.
    if (help->exec() != QDialog::Accepted) return;
    MOTOR_R->setText(help->MOTOR_R->text());
    MOTOR_L->setText(help->MOTOR_L->text());
}
