// TCAM_Editor: transfers, CAM commands and the "Online" status poll.
#include <QApplication>
#include <QCheckBox>
#include <QVBoxLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "cam/CamTransfer.h"
#include "cam/ui/TCAM_Editor.h"
#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "comm/OrderOutcome.h"
#include "common/ui/WidgetHelpers.h"
#include "common/ui/LinkLost.h"
#include "common/ui/ProgressRun.h"
#include "common/ui/Prompts.h"
#include "common/ui/PushButton.h"
#include "model/Connection.h"

namespace {

// Builds a check box that only displays a drive status bit: mouse events pass through it and it
// takes no focus, so the user cannot tick it and only the status poll sets it.
QCheckBox* Indicator(const char* name, const char* caption) {
    auto* c = new QCheckBox(caption);
    c->setObjectName(name);
    c->setAttribute(Qt::WA_TransparentForMouseEvents);  // display only
    c->setFocusPolicy(Qt::NoFocus);
    return c;
}

}  // namespace

// Builds the "Drive Commands" box and returns it for the caller to place: the Online check box
// sits beside GroupBox2, which holds the status row (text, motor position, four bit indicators)
// and the command buttons with their two position fields.
QWidget* TCAM_Editor::BuildDriveCommands() {
    GroupBox1 = new QGroupBox("Drive Commands");
    GroupBox1->setObjectName("GroupBox1");
    CheckBox1 = new QCheckBox("Online");
    CheckBox1->setObjectName("CheckBox1");
    GroupBox2 = new QGroupBox;
    GroupBox2->setObjectName("GroupBox2");
    // GroupBox2 stays hidden until Timer1Timer has passed the firmware check of an online session,
    // so no command button shows before that.
    GroupBox2->hide();

    Edit1 = new QLineEdit;
    Edit1->setObjectName("Edit1");
    Edit1->setReadOnly(true);
    Edit1->setMinimumWidth(170);
    MOT_POS_DEG = new QLineEdit;
    MOT_POS_DEG->setObjectName("MOT_POS_DEG");
    MOT_POS_DEG->setReadOnly(true);
    MOT_POS_DEG->setMaximumWidth(90);
    ER_Bit_12 = Indicator("ER_Bit_12", "InPosition");
    ER_Bit_13 = Indicator("ER_Bit_13", "CAM Active");
    ER_Bit_14 = Indicator("ER_Bit_14", "HomeOK");
    ER_Bit_15 = Indicator("ER_Bit_15", "CMD Active");
    BitBtn1 = PushButton("BitBtn1", "Homing");
    BitBtn2 = PushButton("BitBtn2", "Start CAM");
    BitBtn12 = PushButton("BitBtn12", "Jog +");
    BitBtn13 = PushButton("BitBtn13", "Jog -");
    BitBtn10 = PushButton("BitBtn10", "Abs Positioning");
    // Edit2 feeds Abs Positioning and Edit3 feeds Rel Positioning; both start at "0.0".
    Edit2 = new QLineEdit("0.0");
    Edit2->setObjectName("Edit2");
    Edit2->setMaximumWidth(80);
    BitBtn11 = PushButton("BitBtn11", "Rel Positioning");
    Edit3 = new QLineEdit("0.0");
    Edit3->setObjectName("Edit3");
    Edit3->setMaximumWidth(80);
    BitBtn14 = PushButton("BitBtn14", "STOP Motor");

    auto* status = new QHBoxLayout;
    status->addWidget(new QLabel("Status:"));
    status->addWidget(Edit1);
    status->addSpacing(12);
    status->addWidget(new QLabel("Motor Pos:"));
    status->addWidget(MOT_POS_DEG);
    status->addWidget(new QLabel("deg"));
    status->addSpacing(12);
    for (QCheckBox* c : {ER_Bit_12, ER_Bit_13, ER_Bit_14, ER_Bit_15}) status->addWidget(c);
    status->addStretch();
    auto* commands = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{BitBtn1, BitBtn2, BitBtn12, BitBtn13}) commands->addWidget(w);
    commands->addSpacing(12);
    for (QWidget* w : std::initializer_list<QWidget*>{BitBtn10, Edit2, BitBtn11, Edit3}) commands->addWidget(w);
    commands->addStretch();
    commands->addWidget(BitBtn14);
    auto* g = new QVBoxLayout(GroupBox2);
    g->addLayout(status);
    g->addLayout(commands);

    auto* h = new QHBoxLayout(GroupBox1);
    h->addWidget(CheckBox1);
    h->addWidget(GroupBox2, 1);

    // Connected to toggled rather than clicked, so an untick made by code (ConnectionLost,
    // Timer1Timer) also runs CheckBox1Click and through it LeaveOnline, stopping the poll and
    // hiding the commands.
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
    connect(BitBtn1, &QPushButton::clicked, this, &TCAM_Editor::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TCAM_Editor::BitBtn2Click);
    connect(BitBtn12, &QPushButton::clicked, this, &TCAM_Editor::BitBtn12Click);
    connect(BitBtn13, &QPushButton::clicked, this, &TCAM_Editor::BitBtn13Click);
    connect(BitBtn10, &QPushButton::clicked, this, &TCAM_Editor::BitBtn10Click);
    connect(BitBtn11, &QPushButton::clicked, this, &TCAM_Editor::BitBtn11Click);
    connect(BitBtn14, &QPushButton::clicked, this, &TCAM_Editor::BitBtn14Click);
    return GroupBox1;
}

// Uses the node callback given to the constructor when there is one, else the nodeId of Link();
// the int is cut to uint8_t, so 257 would become 1.
uint8_t TCAM_Editor::Node() const { return uint8_t(node_ ? node_() : Link().nodeId); }

// Each drive action runs this first; it returns true only for Allowed. A failed read on a link
// that seems dead goes to ConnectionLost without any further message; every other result shows the
// check's own message.
bool TCAM_Editor::CamFirmwareAllowed() {
    const CamFirmwareCheck check = CheckCamFirmware(Node());
    if (check == CamFirmwareCheck::Allowed) return true;
    if (check == CamFirmwareCheck::ReadFailed && LinkSeemsDead(Link())) {
        ConnectionLost(LinkLostText(Link(), SerialPort()));
        return false;
    }
    Show(CamFirmwareCheckMessage(check));
    return false;
}

// Unticking Online first stops the poll (via CheckBox1Click), then the loss is reported and the
// main window's hook, when set, is called.
void TCAM_Editor::ConnectionLost(const std::string&) {
    CheckBox1->setChecked(false);
    ReportLinkLost();  // said once, by the main window
    if (linkLost) linkLost();
}

// ---- transfers -------------------------------------------------------------------------------------

void TCAM_Editor::BitBtn7Click() {
    // Get from Drive: firmware check, then a question; a refusal of either returns with nothing
    // read.
    if (!CamFirmwareAllowed()) return;
    if (!Ui().Ask(kCamGetQuestion, kTitleSystemRequest, MessageIcon::Information)) return;
    CamTransferResult r;
    {
        // The progress window and the busy cursor live only for the transfer's block.
        ProgressRun run(this, "Get from Drive");
        BusyCursor busy;
        r = GetCamFromDrive(Node(), cam, driveTable, run.Progress());
    }
    // On a lost connection the grid is left as it was and no result message is shown, only the
    // link-lost report.
    if (r.end == OperationEnd::ConnectionLost) return ConnectionLost(r.message.text);
    // The grid is refilled from cam only when the transfer succeeded.
    if (r.ok) TableToGrid();
    Show(r.message);
}

// Send to Drive: what is sent is the grid's column-1 text, not cam.table, so edits not yet taken
// into the table still count.
void TCAM_Editor::BitBtn6Click() {
    if (!CamFirmwareAllowed()) return;
    if (!Ui().Ask(kCamSendQuestion, kTitleSystemRequest, MessageIcon::Information)) return;
    // The grid's texts, first comma made a point and written back; every one must be a
    // number, or nothing is sent.
    std::array<float, kCamTableSize> values{};
    // The first cell that does not parse stops the loop: the current cell moves there and the
    // message gives both the CAM degree and the one-based row, e.g. degree 0 is row 1. Cells
    // before it keep their corrected text although nothing is sent.
    for (int i = 0; i < kCamTableSize; ++i) {
        const QString text = QString::fromStdString(CommaToPointText(CellText(i).toStdString()));
        // The cell is rewritten only when the comma change altered it.
        if (text != CellText(i)) SetCellText(i, text);
        const auto v = ParseCamNumber(text.toStdString());
        if (!v) {
            StringGrid1->setCurrentCell(i, 1);
            Ui().ShowMessage(QString("The Motor degree of CAM degree %1 (row %2) is not a number: type a value "
                                     "there. Nothing was sent.")
                                 .arg(i)
                                 .arg(i + 1),
                             kTitleSystemMessage, MessageIcon::Error);
            return;
        }
        values[std::size_t(i)] = float(*v);
    }
    CamTransferResult r;
    {
        ProgressRun run(this, "Send to Drive");
        BusyCursor busy;
        r = SendCamToDrive(Node(), values, cam, driveTable, run.Progress());
    }
    // Order matters: a success clears the flag, then an incomplete table sets it, so a result
    // carrying both leaves it set. Both run before the connection-lost return, so Start CAM stays
    // refused even after a lost link.
    if (r.ok) driveTableIncomplete_ = false;
    if (r.tableIncomplete) driveTableIncomplete_ = true;
    if (r.end == OperationEnd::ConnectionLost) return ConnectionLost(r.message.text);
    Show(r.message);
}

// ---- commands ------------------------------------------------------------------------------------------

void TCAM_Editor::RunCommand(uint16_t code, int32_t argument) {
    // A non-zero return from SendCamCommand is a failure; a link that seems dead goes to
    // ConnectionLost, anything else shows an error naming the node. Success shows nothing.
    if (SendCamCommand(Node(), 0, code, argument) != 0) {
        if (LinkSeemsDead(Link())) return ConnectionLost(LinkLostText(Link(), SerialPort()));
        Ui().ShowMessage(QString::fromStdString(ExchangeFailureText(kCamCommandFailedMessage, Node())), kTitleSystemMessage,
                         MessageIcon::Error);
    }
}

void TCAM_Editor::Positioning(QLineEdit* field, uint16_t code) {
    if (!CamFirmwareAllowed()) return;
    // The comma-corrected text is written back into the field even when it then fails to parse.
    const QString corrected = QString::fromStdString(CommaToPointText(field->text().toStdString()));
    field->setText(corrected);
    // An empty result means the text is not a reachable position; nothing is sent then.
    const auto argument = CamPositioningArgument(corrected.toStdString());
    if (!argument) {
        Ui().ShowMessage("The position is not a number of degrees the drive can reach (for example 90.5). "
                         "Nothing was sent.",
                         kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    RunCommand(code, *argument);
}

void TCAM_Editor::BitBtn1Click() {
    if (CamFirmwareAllowed()) RunCommand(drive::kCamCmdHoming, 0);
}

void TCAM_Editor::BitBtn2Click() {
    if (!CamFirmwareAllowed()) return;
    // Set by a send that reported an incomplete table; Start CAM stays refused until a later send
    // succeeds.
    if (driveTableIncomplete_) {
        Ui().ShowMessage(kCamStartRefusedMessage, kTitleSystemMessage, MessageIcon::Warning);
        return;
    }
    RunCommand(drive::kCamCmdStart, 0);
}

void TCAM_Editor::BitBtn12Click() {
    if (CamFirmwareAllowed()) RunCommand(drive::kCamCmdJogPlus, 0);
}

void TCAM_Editor::BitBtn13Click() {
    if (CamFirmwareAllowed()) RunCommand(drive::kCamCmdJogMinus, 0);
}

void TCAM_Editor::BitBtn10Click() { Positioning(Edit2, drive::kCamCmdAbsPositioning); }

void TCAM_Editor::BitBtn11Click() { Positioning(Edit3, drive::kCamCmdRelPositioning); }

// STOP Motor also waits on the firmware check, so it sends nothing when that check fails.
void TCAM_Editor::BitBtn14Click() {
    if (CamFirmwareAllowed()) RunCommand(drive::kCamCmdStop, 0);
}

// ---- online --------------------------------------------------------------------------------------------

void TCAM_Editor::ResetStatusDisplay() {
    // Puts the status text back to the unknown text and clears all four indicators.
    Edit1->setText(kUnknownText);
    for (QCheckBox* c : {ER_Bit_12, ER_Bit_13, ER_Bit_14, ER_Bit_15}) c->setChecked(false);
}

void TCAM_Editor::LeaveOnline() {
    Timer1->stop();
    GroupBox2->hide();
    ResetStatusDisplay();
}

void TCAM_Editor::CheckBox1Click() {
    if (CheckBox1->isChecked()) {
        // Re-armed on every tick of Online, so each online session checks the firmware once, on
        // its first timer tick.
        firmwareCheckPending_ = true;
        Timer1->start();
    } else {
        LeaveOnline();
    }
}

void TCAM_Editor::Timer1Timer() {
    // While another exchange holds the link, the tick is skipped; the timer keeps running, so the
    // poll retries on the next tick.
    if (LinkIsBusy()) return;
    // Stopped for the exchange so that no further tick arrives while the status read or a message
    // box is running; it is restarted only after a successful read, so every failure path leaves
    // the poll stopped.
    Timer1->stop();
    if (firmwareCheckPending_) {
        firmwareCheckPending_ = false;
        if (!CamFirmwareAllowed()) {
            // Unticking runs LeaveOnline through the toggled connection.
            CheckBox1->setChecked(false);
            return;
        }
        GroupBox2->show();
    }
    const auto s = ReadCamStatus(Node());
    if (!s) {
        if (LinkSeemsDead(Link())) return ConnectionLost(LinkLostText(Link(), SerialPort()));
        Ui().ShowMessage(kConnectionLostMessage, kTitleSystemMessage, MessageIcon::Error);
        CheckBox1->setChecked(false);
        return;
    }
    // Each indicator mirrors one bit of the register read, ticked when that bit is set.
    ER_Bit_12->setChecked(s->errorRegister & drive::kCamInPosition);
    ER_Bit_13->setChecked(s->errorRegister & drive::kCamActive);
    ER_Bit_14->setChecked(s->errorRegister & drive::kCamHomeOk);
    ER_Bit_15->setChecked(s->errorRegister & drive::kCamCommandActive);
    MOT_POS_DEG->setText(QString::fromStdString(CamMotorDegreesText(*s)));
    Edit1->setText(CamStatusText(s->status));
    Timer1->start();
}
