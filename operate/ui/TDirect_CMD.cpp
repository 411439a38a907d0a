/*
 * Provides a non-modal window for sending move and stop commands and starting or aborting the
 * application on one drive node, and for reading and writing its general and electric gear
 * parameters as dictionary registers. AddField enters each editable line edit in fields_ with its
 * register index, word count and display kind, and ShowValue, ParseField, the event filter and the
 * Write All handlers all work from that table. Showing the window picks the motor widgets for the
 * dictionary kind, reads the general parameters and enters on-line mode, in which Timer1 keeps
 * rereading them and the on-line fields stay read-only. Fields are written by Enter or
 * double-click, or in bulk by Write All. stepsPerRev_ from the last read feeds every Hz and RPM
 * conversion, while shownUnit_ and shownSteps_ record how the speed texts on screen were
 * formatted.
 */
#include "operate/ui/TDirect_CMD.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <bit>
#include <cstdio>

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "comm/OrderOutcome.h"
#include "common/ui/DialogFlags.h"
#include "common/ui/LinkLost.h"
#include "common/ui/ProgressRun.h"
#include "common/ui/Prompts.h"
#include "common/ui/PushButton.h"
#include "common/ui/WindowPlaces.h"
#include "model/ObjectDictionary.h"

namespace {

// Shared by the read, write and command paths below.
constexpr const char* kUnableToWrite = "Unable to write data!";
constexpr const char* kUnableToRead = "Unable to read data!";
constexpr const char* kUnableToSend = "Unable send command!";

// The list is not editable, so only its rows can be chosen. Index -1 means nothing is chosen, and
// the write paths check for it before sending.
QComboBox* FixedPickList(const char* name) {
    auto* c = new QComboBox;
    c->setObjectName(name);
    c->setEditable(false);
    return c;
}

// A grid row: label, control.
void AddGridRow(QGridLayout* g, int row, const char* label, QWidget* w) {
    // The label takes the control's object name plus "Label", so FormShow can find it with
    // findChild and hide or show it together with its control.
    auto* l = new QLabel(label);
    l->setObjectName(QString(w->objectName()) + "Label");
    g->addWidget(l, row, 0, Qt::AlignRight);
    g->addWidget(w, row, 1);
}

}  // namespace

// node and stopMotor are kept as callables. stopMotor may be empty, and the F10 handler checks for
// that before calling it.
TDirect_CMD::TDirect_CMD(std::function<int()> node, std::function<void()> stopMotor, QWidget* parent)
    : QDialog(parent, kDialogFlags), node_(std::move(node)), stopMotor_(std::move(stopMotor)) {
    setObjectName("TDirect_CMD");
    setWindowTitle("TQR Drive Direct Commands");
    setModal(false);

    auto* top = new QHBoxLayout;
    top->addWidget(BuildMotionGroup(), 1);
    auto* side = new QVBoxLayout;
    side->addWidget(BuildApplicationGroup());
    auto* unit = new QGroupBox("Speed Measure Unit");
    SPEED_MU_HZ = new QRadioButton("Hz");
    SPEED_MU_HZ->setObjectName("SPEED_MU_HZ");
    SPEED_MU_HZ->setChecked(true);
    SPEED_MU_RPM = new QRadioButton("RPM");
    SPEED_MU_RPM->setObjectName("SPEED_MU_RPM");
    auto* u = new QHBoxLayout(unit);
    u->addWidget(SPEED_MU_HZ);
    u->addWidget(SPEED_MU_RPM);
    side->addWidget(unit);
    top->addLayout(side);

    PageControl1 = new QTabWidget;
    PageControl1->setObjectName("PageControl1");
    PageControl1->setTabPosition(QTabWidget::South);
    PageControl1->addTab(BuildGeneralPage(), "General Parameters");
    PageControl1->addTab(BuildGearPage(), "Electric Gear Parameters");

    // SetFixedSize makes the window follow the layout's size hint, so hiding the motor widgets of
    // the other dictionary kind resizes the window.
    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addLayout(top);
    layout->addWidget(PageControl1);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The timer is created stopped here; FormShow starts it when the window is shown.
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kOnlineRefreshMs);
    connect(Timer1, &QTimer::timeout, this, &TDirect_CMD::Timer1Timer);
    connect(SPEED_MU_HZ, &QRadioButton::clicked, this, &TDirect_CMD::SPEED_MU_HZClick);
    connect(SPEED_MU_RPM, &QRadioButton::clicked, this, &TDirect_CMD::SPEED_MU_RPMClick);
    // This must run after all the Build calls, because the order list reads the widget pointers
    // they assign.
    SetTabOrder();
}

// Tab follows the layout: the Move/Stop group first (its movement type is where the
// focus starts, so no order button is the first stop), then the application buttons,
// the speed unit and the pages, group by group.
void TDirect_CMD::SetTabOrder() {
    const QWidget* order[] = {Mov_Par0, Mov_Par1, BitBtn3, Stop_Par0, Stop_Par1, BitBtn4, BitBtn1, BitBtn2,
                              SPEED_MU_HZ, SPEED_MU_RPM, PageControl1,
                              MINCUR, MAXCUR, BOOSTCUR, CURRCUR, NOMCUR, ACC, DEC, AUTOMIN, AUTOMAX, AUTOBOOST,
                              MINVEL, MAXVEL, PROFVEL, CURRVEL, MTSTEPA, MTPOLES, MTSPR, MTSTEP, CURRPOS, ONLINE,
                              BitBtn7, BitBtn6, GRATIO, KP, ComboBox1, Button1, EXT_SPEED, ComboBox2, ComboBox3,
                              BitBtn5, BitBtn8};
    // Each adjacent pair is chained, from order[i-1] to order[i]. The 42 widgets give 41
    // setTabOrder calls.
    for (std::size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
}

void TDirect_CMD::keyPressEvent(QKeyEvent* event) {
    // Keys the focused control leaves alone reach the window: Esc presses Stop (the
    // window's cancel button), F10 runs the main window's Stop Motor.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        BitBtn4Click();
        return;
    }
    // F10 is taken with any modifiers. When no stopMotor callable was given, it is swallowed
    // without doing anything.
    if (event->key() == Qt::Key_F10) {
        if (stopMotor_) stopMotor_();
        return;
    }
    QDialog::keyPressEvent(event);
}

QWidget* TDirect_CMD::BuildMotionGroup() {
    auto* box = new QGroupBox("Move / Stop Drive Motor");
    Mov_Par0 = FixedPickList("Mov_Par0");
    Mov_Par0->setToolTip("Select Movement Type");
    for (const auto& t : kMovementTypes) Mov_Par0->addItem(t.item);
    Mov_Par0->setMaxVisibleItems(kMovementTypeCount);
    // The list starts with no selection. FormShow sets the default row only while the index is
    // still -1, so a choice made earlier survives hiding and reshowing the window.
    Mov_Par0->setCurrentIndex(-1);
    Stop_Par0 = FixedPickList("Stop_Par0");
    Stop_Par0->setToolTip("Select Stop Type");
    for (const auto& t : kStopTypes) Stop_Par0->addItem(t.item);
    Stop_Par0->setCurrentIndex(-1);
    Mov_Par1 = new QLineEdit("0");
    Mov_Par1->setObjectName("Mov_Par1");
    Mov_Par1->setToolTip("Set Movement Steps or Target Position");
    Stop_Par1 = new QLineEdit("0");
    Stop_Par1->setObjectName("Stop_Par1");
    Stop_Par1->setToolTip("Set Stop Steps");
    BitBtn3 = PushButton("BitBtn3", "&Move", {.pressedByEnter = false});
    BitBtn4 = PushButton("BitBtn4", "&Stop", {.pressedByEnter = false});
    connect(BitBtn3, &QPushButton::clicked, this, &TDirect_CMD::BitBtn3Click);
    connect(BitBtn4, &QPushButton::clicked, this, &TDirect_CMD::BitBtn4Click);

    auto* g = new QGridLayout(box);
    g->addWidget(Mov_Par0, 0, 0);
    g->addWidget(new QLabel("Steps/Position:"), 0, 1, Qt::AlignRight);
    g->addWidget(Mov_Par1, 0, 2);
    g->addWidget(BitBtn3, 0, 3);
    g->addWidget(Stop_Par0, 1, 0);
    g->addWidget(new QLabel("Steps:"), 1, 1, Qt::AlignRight);
    g->addWidget(Stop_Par1, 1, 2);
    g->addWidget(BitBtn4, 1, 3);
    g->setColumnStretch(0, 1);
    return box;
}

QWidget* TDirect_CMD::BuildApplicationGroup() {
    auto* box = new QGroupBox("Application Execution");
    BitBtn1 = PushButton("BitBtn1", "&Begin Application", {.pressedByEnter = false});
    BitBtn2 = PushButton("BitBtn2", "&Abort Application", {.pressedByEnter = false});
    connect(BitBtn1, &QPushButton::clicked, this, &TDirect_CMD::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TDirect_CMD::BitBtn2Click);
    auto* l = new QVBoxLayout(box);
    l->addWidget(BitBtn1);
    l->addWidget(BitBtn2);
    return box;
}

// The initial text matches the display kind. Read-only fields start empty and are not entered in
// fields_, so neither the generic refresh loop, the event filter nor the Write All handlers touch
// them. enterEdit lets Enter write the field, and online makes SetOnlineMode lock the field.
QLineEdit* TDirect_CMD::AddField(const char* name, uint16_t index, int count, Shown shown, bool enterEdit,
                                 bool online, bool readOnly) {
    auto* e = new QLineEdit(readOnly ? "" : (shown == Shown::Float ? "0.00" : "0"));
    e->setObjectName(name);
    e->setAlignment(Qt::AlignRight);
    e->setFixedWidth(90);
    e->setReadOnly(readOnly);
    if (!readOnly) {
        // FieldOf hands out pointers into fields_. Those pointers stay valid only while the vector
        // does not grow, and every AddField call happens during construction.
        fields_.push_back({e, index, count, shown, enterEdit, online});
        e->installEventFilter(this);
    }
    return e;
}

QGroupBox* TDirect_CMD::BuildFieldGroup(const char* title, std::initializer_list<FieldRow> rows) {
    auto* box = new QGroupBox(title);
    box->setToolTip("Double click to change values");
    auto* g = new QGridLayout(box);
    int row = 0;
    for (const FieldRow& r : rows) {
        // The measured values are read-only and take no edits.
        const bool measured = r.index == 0x1008 || r.index == 0x1009;
        // The row's pointer-to-member both stores the new edit in its named member and passes it
        // to the grid. For example, 0x1008 gives a read-only CURRCUR that takes neither Enter nor
        // on-line locking.
        this->*r.member = AddField(r.name, r.index, r.count, r.shown, !measured, !measured, measured);
        AddGridRow(g, row++, r.label, this->*r.member);
    }
    return box;
}

QWidget* TDirect_CMD::BuildGeneralPage() {
    auto* page = new QWidget;
    // Shorthands for the rows below. A count of 2 marks a two-register (32-bit) value, and 1 marks
    // a single 16-bit register.
    constexpr Shown I = Shown::Integer, S = Shown::Speed;
    auto* torque = BuildFieldGroup("Torque (mAmps)", {{&TDirect_CMD::MINCUR, "MINCUR", "Min_Current:", 0x1010, 1, I},
                                                      {&TDirect_CMD::MAXCUR, "MAXCUR", "Max_Current:", 0x1011, 1, I},
                                                      {&TDirect_CMD::BOOSTCUR, "BOOSTCUR", "Boost_Current:", 0x1012, 1, I},
                                                      {&TDirect_CMD::CURRCUR, "CURRCUR", "Current_Actual_V.:", 0x1008, 1, I},
                                                      {&TDirect_CMD::NOMCUR, "NOMCUR", "Nominal_Current:", 0x1013, 1, I}});
    auto* ramps = BuildFieldGroup("Profile Ramps (ms)", {{&TDirect_CMD::ACC, "ACC", "Acceleration:", 0x1019, 1, I},
                                                         {&TDirect_CMD::DEC, "DEC", "Deceleration:", 0x101A, 1, I}});
    // MINVEL is a single register, so ShowValue masks it to 16 bits and ParseField rejects speeds
    // outside 0..65535. The other speeds take two registers.
    SpeedsGroup = BuildFieldGroup("Profile Speeds (Hz)",
                                  {{&TDirect_CMD::MINVEL, "MINVEL", "Min_Profile_Velocity:", 0x1014, 1, S},
                                   {&TDirect_CMD::MAXVEL, "MAXVEL", "Max_Profile_Velocity:", 0x1015, 2, S},
                                   {&TDirect_CMD::PROFVEL, "PROFVEL", "Profile_Velocity:", 0x1017, 2, S},
                                   {&TDirect_CMD::CURRVEL, "CURRVEL", "Velocity_Actual_V.:", 0x1009, 2, S}});
    SpeedsGroup->setObjectName("SpeedsGroup");
    auto* automove = BuildFieldGroup("AUTO Move Parameters",
                                     {{&TDirect_CMD::AUTOMIN, "AUTOMIN", "Min_Position:", 0x101D, 2, I},
                                      {&TDirect_CMD::AUTOMAX, "AUTOMAX", "Max_Position:", 0x101F, 2, I},
                                      {&TDirect_CMD::AUTOBOOST, "AUTOBOOST", "Inv_Boost:", 0x1021, 1, I}});

    auto* motor = new QGroupBox("Motor Parameters");
    motor->setToolTip("Double click on text box to change value");
    MTSTEPA = FixedPickList("MTSTEPA");
    for (const char* item : kStepAngleItems) MTSTEPA->addItem(item);
    MTPOLES = FixedPickList("MTPOLES");
    for (int poles : kMotorPoles) MTPOLES->addItem(QString::number(poles));
    MTPOLES->setMaxVisibleItems(kMotorPoleRows);
    MTSTEP = FixedPickList("MTSTEP");
    for (int steps : kMotorSteps) MTSTEP->addItem(QString::number(steps));
    // All three lists stay empty until a read fills them.
    for (QComboBox* c : {MTSTEPA, MTPOLES, MTSTEP}) c->setCurrentIndex(-1);
    // MTSPR is read-only and not in fields_. Only the 0x1028 case of the refresh fills it, and
    // that case also sets stepsPerRev_.
    MTSPR = AddField("MTSPR", 0x1028, 1, Shown::Integer, false, false, true);
    // The position field takes Enter writes and is locked in on-line mode like the parameter
    // fields.
    CURRPOS = AddField("CURRPOS", 0x1000, 2, Shown::Integer, true, true);
    auto* m = new QGridLayout(motor);
    AddGridRow(m, 0, "Motor_Step_Angle:", MTSTEPA);
    AddGridRow(m, 1, "Motor_Poles:", MTPOLES);
    AddGridRow(m, 2, "Motor_SPR", MTSPR);
    AddGridRow(m, 3, "Motor_Steps:", MTSTEP);
    AddGridRow(m, 4, "Position_Actual_V.:", CURRPOS);
    connect(MTSTEPA, &QComboBox::activated, this, &TDirect_CMD::MTSTEPAChange);
    connect(MTPOLES, &QComboBox::activated, this, &TDirect_CMD::MTPOLESChange);
    connect(MTSTEP, &QComboBox::activated, this, &TDirect_CMD::MTSTEPChange);
    // textEdited fires only on user typing, not on setText, so refreshes never raise the flag;
    // only a real edit makes Write All send the position.
    connect(CURRPOS, &QLineEdit::textEdited, this, [this] { positionEdited_ = true; });

    ONLINE = new QCheckBox("On-Line Parameters");
    ONLINE->setObjectName("ONLINE");
    ONLINE->setToolTip("Check this box to enable parameters continuous update");
    // toggled also fires on programmatic setChecked when the state changes. This is how
    // Timer1Timer's setChecked(false) leaves on-line mode through ONLINEClick.
    connect(ONLINE, &QCheckBox::toggled, this, &TDirect_CMD::ONLINEClick);
    BitBtn7 = PushButton("BitBtn7", "&Read All", {.pressedByEnter = false});
    BitBtn6 = PushButton("BitBtn6", "&Write All", {.pressedByEnter = false});
    connect(BitBtn7, &QPushButton::clicked, this, &TDirect_CMD::BitBtn7Click);
    connect(BitBtn6, &QPushButton::clicked, this, &TDirect_CMD::BitBtn6Click);

    auto* g = new QGridLayout(page);
    g->addWidget(torque, 0, 0, 2, 1);
    g->addWidget(ramps, 0, 1);
    g->addWidget(automove, 1, 1);
    g->addWidget(SpeedsGroup, 0, 2, 2, 1);
    g->addWidget(motor, 0, 3, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ONLINE);
    buttons->addStretch(1);
    buttons->addWidget(BitBtn7);
    buttons->addWidget(BitBtn6);
    g->addLayout(buttons, 2, 0, 1, 4);
    return page;
}

QWidget* TDirect_CMD::BuildGearPage() {
    auto* page = new QWidget;
    auto* general = new QGroupBox("General Parameters");
    // The gear fields take neither Enter nor on-line locking. They change only by double-click or
    // by the gear page's Write All.
    GRATIO = AddField("GRATIO", 0x1030, 2, Shown::Float, false, false);
    AddGridRow(new QGridLayout(general), 0, "Motor_Gear_Ratio:", GRATIO);
    auto* pid = new QGroupBox("PID Parameters");
    KP = AddField("KP", 0x1033, 1, Shown::Integer, false, false);
    AddGridRow(new QGridLayout(pid), 0, "Motor_Gear_Kp:", KP);

    auto* mode = new QGroupBox("Electric Gear Mode");
    ComboBox1 = FixedPickList("ComboBox1");
    for (const auto& t : kGearTypes) ComboBox1->addItem(t.item);
    ComboBox1->setCurrentIndex(-1);
    EXT_SPEED = AddField("EXT_SPEED", 0x1034, 2, Shown::Integer, false, false);
    // The button's text is its state: ReadElectricGear sets it and BitBtn8Click reads it.
    Button1 = PushButton("Button1", "OFF", {.pressedByEnter = false});
    auto* md = new QGridLayout(mode);
    md->addWidget(ComboBox1, 0, 0, 1, 2);
    md->addWidget(Button1, 0, 2);
    AddGridRow(md, 1, "Ext_Speed_Ref:", EXT_SPEED);

    auto* counters = new QGroupBox("Counters Configuration");
    ComboBox2 = FixedPickList("ComboBox2");
    ComboBox3 = FixedPickList("ComboBox3");
    // Both counters share the same list. The row index is the value written to 0x2210 or 0x2211,
    // and a read value past the last row clears the selection.
    for (QComboBox* c : {ComboBox2, ComboBox3}) {
        for (const char* item : kCounterModes) c->addItem(item);
        c->setCurrentIndex(-1);
    }
    auto* c = new QGridLayout(counters);
    AddGridRow(c, 0, "Counter #0:", ComboBox2);
    AddGridRow(c, 1, "Counter #1:", ComboBox3);

    connect(ComboBox1, &QComboBox::activated, this, &TDirect_CMD::ComboBox1Change);
    connect(ComboBox2, &QComboBox::activated, this, &TDirect_CMD::ComboBox2Change);
    connect(ComboBox3, &QComboBox::activated, this, &TDirect_CMD::ComboBox3Change);
    connect(Button1, &QPushButton::clicked, this, &TDirect_CMD::Button1Click);
    BitBtn5 = PushButton("BitBtn5", "&Read All", {.pressedByEnter = false});
    BitBtn8 = PushButton("BitBtn8", "&Write All", {.pressedByEnter = false});
    connect(BitBtn5, &QPushButton::clicked, this, &TDirect_CMD::BitBtn5Click);
    connect(BitBtn8, &QPushButton::clicked, this, &TDirect_CMD::BitBtn8Click);

    auto* g = new QGridLayout(page);
    g->addWidget(general, 0, 0);
    g->addWidget(pid, 1, 0);
    g->addWidget(mode, 0, 1, 2, 1);
    g->addWidget(counters, 0, 2, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn5);
    buttons->addWidget(BitBtn8);
    g->addLayout(buttons, 2, 0, 1, 3);
    g->setRowStretch(3, 1);
    return page;
}

// ---- showing, on-line mode -------------------------------------------------------------

void TDirect_CMD::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show and hide events come from the window system, for example on minimize and
    // restore. They neither reread nor stop the timer; only show() and hide() from the program do.
    if (!event->spontaneous()) FormShow();
}

void TDirect_CMD::hideEvent(QHideEvent* event) {
    if (!event->spontaneous()) FormClose();
    QDialog::hideEvent(event);
}

void TDirect_CMD::FormShow() {
    // The legacy dictionary has Motor_Steps; the current one step angle, poles and SPR.
    const bool legacy = LegacyDictionary();
    for (QWidget* w : std::initializer_list<QWidget*>{MTSTEP, MTSTEPA, MTPOLES, MTSPR}) {
        // With a legacy dictionary only MTSTEP is shown. Otherwise MTSTEP is hidden, and the step
        // angle, poles and SPR are shown.
        const bool shown = (w == MTSTEP) == legacy;
        w->setVisible(shown);
        findChild<QLabel*>(w->objectName() + "Label")->setVisible(shown);
    }
    Mov_Par0->setFocus(Qt::OtherFocusReason);
    // This read runs with byTimer false, so it may show a progress dialog, and a failure is
    // reported before polling starts.
    RefreshGeneralParameters();
    Timer1->start();
    ONLINE->setChecked(true);
    // If ONLINE was already checked, setChecked raises no toggled signal, so the fields are locked
    // and the timer started explicitly here.
    SetOnlineMode(true);
    if (Mov_Par0->currentIndex() < 0) Mov_Par0->setCurrentIndex(kDefaultMovementRow);
    if (Stop_Par0->currentIndex() < 0) Stop_Par0->setCurrentIndex(kDefaultStopRow);
}

// ONLINE keeps its state while hidden, and the next FormShow checks it again anyway.
void TDirect_CMD::FormClose() { Timer1->stop(); }

void TDirect_CMD::ONLINEClick() { SetOnlineMode(ONLINE->isChecked()); }

// Only fields registered with online are locked. The general page's Read All and Write All are
// disabled while on-line; the gear page's buttons are not affected.
void TDirect_CMD::SetOnlineMode(bool online) {
    for (const Field& f : fields_)
        if (f.online) f.edit->setReadOnly(online);
    BitBtn7->setEnabled(!online);
    BitBtn6->setEnabled(!online);
    if (online) {
        // The timer starts only while the window is visible, so a toggle while hidden does not
        // resume polling.
        if (isVisible()) Timer1->start();
    } else {
        Timer1->stop();
    }
}

// The timer keeps ticking while offline or busy, so polling resumes by itself once the link is
// usable.
void TDirect_CMD::Timer1Timer() {
    if (Link().offline) return;  // nothing to follow; the timer keeps running
    if (LinkIsBusy()) return;
    // The timer is stopped for the read and restarted below only if the window is still visible
    // and on-line. A failure, a hide or an unchecked box during the read therefore leaves it
    // stopped.
    Timer1->stop();
    if (!RefreshGeneralParameters(true)) {
        ONLINE->setChecked(false);  // leaves on-line mode: the message is not repeated every second
        return;
    }
    if (isVisible() && ONLINE->isChecked()) Timer1->start();
}

// ---- reading ---------------------------------------------------------------------------

SpeedUnit TDirect_CMD::Unit() const { return SPEED_MU_RPM->isChecked() ? SpeedUnit::Rpm : SpeedUnit::Hz; }

// Linear search. It returns null for read-only edits, which were never registered.
const TDirect_CMD::Field* TDirect_CMD::FieldOf(QLineEdit* edit) const {
    for (const Field& f : fields_)
        if (f.edit == edit) return &f;
    return nullptr;
}

// A one-register value is masked to its low 16 bits, so 0xFFFF0005 shows as 5. A two-register
// Integer is signed, so 0xFFFFFFFF shows as -1. A Float reinterprets the 32 bits, so 0x3F800000
// shows as 1.000.
void TDirect_CMD::ShowValue(const Field& f, uint32_t value, int32_t stepsPerRev) {
    char buf[64];
    switch (f.shown) {
        case Shown::Speed:
            f.edit->setText(QString::fromStdString(SpeedText(f.count == 1 ? int32_t(value & 0xFFFF) : int32_t(value),
                                                             Unit(), stepsPerRev)));
            return;
        case Shown::Float:
            std::snprintf(buf, sizeof buf, "%02.3f", double(std::bit_cast<float>(value)));
            break;
        case Shown::Integer:
            std::snprintf(buf, sizeof buf, "%ld", f.count == 1 ? long(value & 0xFFFF) : long(int32_t(value)));
            break;
    }
    f.edit->setText(buf);
}

// A list the user cancelled ends silently, with no message.
void TDirect_CMD::ShowListFailure(const RegisterListResult& r, const char* message) {
    if (r.end == OperationEnd::Cancelled) return;
    ShowDriveFailure(message);  // a lost drive is said once, by the main window
}

bool TDirect_CMD::RefreshGeneralParameters(bool byTimer) {
    RegisterListResult r;
    {
        // The one-second refresh runs without a progress dialog; a refresh the user asked
        // for shows one when the line is slow.
        std::optional<ProgressRun> run;
        // busy is declared after run, so it is destroyed first. Both end with this scope, so the
        // link is released and the progress dialog closed before the widgets change and any
        // message appears.
        LinkBusyGuard busy;
        if (!byTimer) run.emplace(this, "Read All");
        r = ReadRegisterList(Node(), GeneralParameterReads(LegacyDictionary()),
                             run ? run->Progress() : OperationProgress{});
    }
    const bool offline = Link().offline != 0;
    // Speeds of this pass use the steps per revolution of the previous one.
    const int32_t speedSteps = offline ? 1 : stepsPerRev_;
    // Values read before a failure are still shown, since r.done is used whether or not the list
    // completed.
    for (const RegisterValue& v : r.done) {
        const int value = int(v.value & 0xFFFF);
        switch (v.index) {
            case 0x101B:  // Motor_Steps (legacy dictionary)
                // Here an unknown step count clears the list through index -1, while an unknown
                // step angle or pole count below leaves the previous choice shown.
                MTSTEP->setCurrentIndex(RowOfValue(kMotorSteps, kMotorStepRows, value));
                stepsPerRev_ = value;
                continue;
            case 0x1026:
                if (StepAngleRow(value) >= 0) MTSTEPA->setCurrentIndex(StepAngleRow(value));
                continue;
            case 0x1027:
                if (RowOfValue(kMotorPoles, kMotorPoleRows, value) >= 0)
                    MTPOLES->setCurrentIndex(RowOfValue(kMotorPoles, kMotorPoleRows, value));
                continue;
            case 0x1028:
                MTSPR->setText(QString::number(value));
                stepsPerRev_ = value;
                continue;
            case 0x1008:
                CURRCUR->setText(QString::number(value));
                continue;
            case 0x1009:
                CURRVEL->setText(QString::fromStdString(SpeedText(int32_t(v.value), Unit(), speedSteps)));
                continue;
            default:
                break;
        }
        // Every registered field with this index gets the value. Reading the position means
        // CURRPOS again shows the drive's value, so its edited flag is cleared.
        for (const Field& f : fields_)
            if (f.index == v.index) ShowValue(f, v.value, speedSteps);
        if (v.index == 0x1000) positionEdited_ = false;
    }
    if (offline) stepsPerRev_ = 1;
    // This records how the speed texts were formatted, so ConvertSpeedTexts can parse them back
    // correctly.
    shownUnit_ = Unit();
    shownSteps_ = speedSteps;
    if (!r.Ok()) {
        ShowListFailure(r, kUnableToRead);
        return false;
    }
    return true;
}

// Unlike the general refresh, this read always shows a progress run, and its speeds use the
// current stepsPerRev_.
bool TDirect_CMD::ReadElectricGear() {
    RegisterListResult r;
    {
        ProgressRun run(this, "Read All");
        r = ReadRegisterList(Node(), ElectricGearReads(), run.Progress());
    }
    for (const RegisterValue& v : r.done) {
        const int value = int(v.value & 0xFFFF);
        switch (v.index) {
            // The value is masked to 16 bits and so never negative. A value of kCounterModeRows or
            // more clears the selection.
            case 0x2210: ComboBox2->setCurrentIndex(value < kCounterModeRows ? value : -1); break;
            case 0x2211: ComboBox3->setCurrentIndex(value < kCounterModeRows ? value : -1); break;
            case 0x1032:
                if (GearTypeRow(value) >= 0) ComboBox1->setCurrentIndex(GearTypeRow(value));
                break;
            case drive::kRegDriveWorkingSettings: Button1->setText(v.value & kElectricGearOnBit ? "ON" : "OFF"); break;
            default:
                // Shows any other read index that matches a registered field.
                for (const Field& f : fields_)
                    if (f.index == v.index) ShowValue(f, v.value, stepsPerRev_);
        }
    }
    if (!r.Ok()) {
        ShowListFailure(r, kUnableToRead);
        return false;
    }
    return true;
}

void TDirect_CMD::BitBtn7Click() { RefreshGeneralParameters(); }
void TDirect_CMD::BitBtn5Click() { ReadElectricGear(); }

// ---- writing ---------------------------------------------------------------------------

std::optional<uint32_t> TDirect_CMD::ParseField(const Field& f, const QString& text) {
    const std::string t = text.toStdString();
    std::optional<uint32_t> value;
    switch (f.shown) {
        case Shown::Integer: value = IntegerFieldValue(t, f.count); break;
        case Shown::Speed:
            if (const auto hz = SpeedValue(t, Unit(), stepsPerRev_)) {
                // A one-register speed keeps to its register.
                if (f.count == 2 || (*hz >= 0 && *hz <= 0xFFFF)) value = uint32_t(*hz);
            }
            break;
        case Shown::Float:
            if (const auto v = LeadingFloat(t)) value = std::bit_cast<uint32_t>(*v);
            break;
    }
    if (!value) {
        QString why = kInvalidNumberMessage;
        // With RPM selected and a reported SPR of 0, the message suggests typing the speed in Hz
        // instead.
        if (f.shown == Shown::Speed && Unit() == SpeedUnit::Rpm && stepsPerRev_ == 0)
            why = "The drive reports 0 steps per revolution: type the speed in Hz.";
        Ui().ShowMessage(why + "\n" + f.edit->objectName() + ": \"" + text + "\"", kTitleSystemMessage,
                         MessageIcon::Warning);
    }
    return value;
}

// A return of 0 from WriteObject is success. Any other value shows an error and returns false.
bool TDirect_CMD::WriteOne(uint16_t index, int count, uint32_t value) {
    if (WriteObject(Node(), index, count, &value) == 0) return true;
    Ui().ShowMessage(kUnableToWrite, kTitleSystemMessage, MessageIcon::Error);
    return false;
}

void TDirect_CMD::FieldEnter(QLineEdit* edit) {
    const Field* f = FieldOf(edit);
    // A read-only field (on-line mode) shows the drive's value: nothing to write back.
    if (!f || !f->enterEdit || edit->isReadOnly()) return;
    if (const auto value = ParseField(*f, edit->text())) WriteOne(f->index, f->count, *value);
}

// Double-click does not check read-only, so it also writes in on-line mode and on the gear fields.
// Cancelling the prompt or keeping the same text sends nothing.
void TDirect_CMD::FieldDblClick(QLineEdit* edit) {
    const Field* f = FieldOf(edit);
    if (!f) return;
    const QString current = edit->text();
    const auto answer = Ui().InputText("Update Value", "Insert Item New Value", current);
    if (!answer || *answer == current) return;
    const auto value = ParseField(*f, *answer);
    if (!value || !WriteOne(f->index, f->count, *value)) return;
    if (f->index >= 0x1030 && f->index <= 0x1034) {  // the gear page reads itself back
        ReadElectricGear();
        return;
    }
    // The parsed value is shown back in the field's own format, so a typed "012" shows as "12".
    ShowValue(*f, *value, stepsPerRev_);
    if (f->edit == CURRPOS) positionEdited_ = false;
}

bool TDirect_CMD::eventFilter(QObject* watched, QEvent* event) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    // The filter is installed only on registered fields. Enter is consumed so it reaches neither
    // the dialog's buttons nor the edit.
    if (edit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            FieldEnter(edit);
            return true;
        }
    } else if (edit && event->type() == QEvent::MouseButtonDblClick) {
        // The double-click is consumed, so the edit does not also act on it.
        FieldDblClick(edit);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TDirect_CMD::BitBtn6Click() {
    // Every text is checked before anything is sent.
    std::vector<RegisterValue> list;
    // CURRCUR and CURRVEL are measured values and are never written. Each edit listed here is
    // registered, so FieldOf returns a field.
    for (QLineEdit* e : {MINCUR, MAXCUR, BOOSTCUR, NOMCUR, ACC, DEC, MINVEL, MAXVEL, PROFVEL, CURRPOS, AUTOMIN,
                         AUTOMAX, AUTOBOOST}) {
        const Field* f = FieldOf(e);
        // A position not typed since the last read would preset the counter under a
        // moving axis with a stale value: it is sent only when the user changed it.
        if (e == CURRPOS && !positionEdited_) continue;
        const auto value = ParseField(*f, e->text());
        // The first invalid text aborts the whole list, so nothing is sent; ParseField has already
        // shown the warning.
        if (!value) return;
        list.push_back({f->index, f->count, *value, ""});
    }
    auto needSelection = [](QComboBox* c, const char* what) {
        if (c->currentIndex() >= 0) return true;
        Ui().ShowMessage(QString("Select the %1 first!").arg(what), kTitleSystemMessage, MessageIcon::Warning);
        return false;
    };
    if (LegacyDictionary()) {
        if (!needSelection(MTSTEP, "Motor_Steps")) return;
        list.push_back({0x101B, 1, uint32_t(kMotorSteps[MTSTEP->currentIndex()]), "Motor_Steps"});
    } else {
        if (!needSelection(MTSTEPA, "Motor_Step_Angle") || !needSelection(MTPOLES, "Motor_Poles")) return;
        // The step angle is sent as one bit per row: row 0 sends 1, row 3 sends 8.
        list.push_back({0x1026, 1, 1u << MTSTEPA->currentIndex(), "Motor_Step_Angle"});
        list.push_back({0x1027, 1, uint32_t(kMotorPoles[MTPOLES->currentIndex()]), "Motor_Poles"});
    }
    RegisterListResult r;
    {
        ProgressRun run(this, "Write All");
        r = WriteRegisterList(Node(), list, run.Progress());
    }
    if (!r.Ok()) {
        ShowListFailure(r, kUnableToWrite);
        return;
    }
    // The flag is cleared only after a successful write, so after a failure the typed position is
    // sent again by the next Write All.
    if (positionEdited_) positionEdited_ = false;
}

void TDirect_CMD::BitBtn8Click() {
    std::vector<RegisterValue> list;
    // All three texts must parse before the selections are checked.
    for (QLineEdit* e : {GRATIO, KP, EXT_SPEED}) {
        const Field* f = FieldOf(e);
        const auto value = ParseField(*f, e->text());
        if (!value) return;
        list.push_back({f->index, f->count, *value, ""});
    }
    // The selections are checked in this order, and the first empty one aborts the write with its
    // own message.
    for (auto [combo, what] : {std::pair{ComboBox2, "Counter #0 mode"}, std::pair{ComboBox3, "Counter #1 mode"},
                               std::pair{ComboBox1, "electric gear mode"}}) {
        if (combo->currentIndex() < 0) {
            Ui().ShowMessage(QString("Select the %1 first!").arg(what), kTitleSystemMessage, MessageIcon::Warning);
            return;
        }
    }
    list.push_back({0x2210, 1, uint32_t(ComboBox2->currentIndex()), "Counter_Config[0]"});
    list.push_back({0x2211, 1, uint32_t(ComboBox3->currentIndex()), "Counter_Config[1]"});
    list.push_back({0x1032, 1, kGearTypes[ComboBox1->currentIndex()].value, "Motor_Gear_Type"});
    RegisterListResult r;
    {
        ProgressRun run(this, "Write All");
        // The ON or OFF text of Button1 is passed as the electric gear switch.
        r = WriteElectricGear(Node(), list, Button1->text() == "ON", run.Progress());
    }
    if (!r.Ok()) {
        ShowListFailure(r, kUnableToWrite);
        return;
    }
    // The gear page is reread after the write, so it shows what the drive now holds.
    ReadElectricGear();
}

// activated fires only on a user choice, not on setCurrentIndex, so a refresh never writes the
// motor lists back to the drive.
void TDirect_CMD::MTSTEPAChange() {
    if (MTSTEPA->currentIndex() >= 0) WriteOne(0x1026, 1, 1u << MTSTEPA->currentIndex());
}

void TDirect_CMD::MTPOLESChange() {
    if (MTPOLES->currentIndex() >= 0) WriteOne(0x1027, 1, uint32_t(kMotorPoles[MTPOLES->currentIndex()]));
}

void TDirect_CMD::MTSTEPChange() {
    if (MTSTEP->currentIndex() >= 0) WriteOne(0x101B, 1, uint32_t(kMotorSteps[MTSTEP->currentIndex()]));
}

// The gear page is reread only after a successful write.
void TDirect_CMD::ComboBox1Change() {
    if (ComboBox1->currentIndex() >= 0 && WriteOne(0x1032, 1, kGearTypes[ComboBox1->currentIndex()].value))
        ReadElectricGear();
}

void TDirect_CMD::ComboBox2Change() {
    if (ComboBox2->currentIndex() >= 0 && WriteOne(0x2210, 1, uint32_t(ComboBox2->currentIndex()))) ReadElectricGear();
}

void TDirect_CMD::ComboBox3Change() {
    if (ComboBox3->currentIndex() >= 0 && WriteOne(0x2211, 1, uint32_t(ComboBox3->currentIndex()))) ReadElectricGear();
}

// Only the text flips here; nothing is sent until the gear page's Write All.
void TDirect_CMD::Button1Click() { Button1->setText(Button1->text() == "OFF" ? "ON" : "OFF"); }

// ---- speed unit ------------------------------------------------------------------------

void TDirect_CMD::ConvertSpeedTexts(SpeedUnit from, SpeedUnit to) {
    // The texts shown change unit with the choice, so a later Write All or Enter never
    // takes a number of one unit for the other.
    // The texts were shown with the steps per revolution of their refresh.
    for (QLineEdit* e : {MINVEL, MAXVEL, PROFVEL, CURRVEL}) {
        // The texts are parsed with the steps of their own refresh and reformatted with the
        // current steps. A text that does not parse is left as it is.
        const auto hz = SpeedValue(e->text().toStdString(), from, shownSteps_);
        if (hz) e->setText(QString::fromStdString(SpeedText(*hz, to, stepsPerRev_)));
    }
    shownUnit_ = to;
    shownSteps_ = stepsPerRev_;
}

void TDirect_CMD::SPEED_MU_HZClick() {
    SpeedsGroup->setTitle("Profile Speeds (Hz)");
    // The title always follows the button, but the texts are converted only when their unit really
    // changes.
    if (shownUnit_ != SpeedUnit::Hz) ConvertSpeedTexts(shownUnit_, SpeedUnit::Hz);
}

void TDirect_CMD::SPEED_MU_RPMClick() {
    SpeedsGroup->setTitle("Profile Speeds (RPM)");
    if (shownUnit_ != SpeedUnit::Rpm) ConvertSpeedTexts(shownUnit_, SpeedUnit::Rpm);
}

// ---- motion and application ------------------------------------------------------------

void TDirect_CMD::RunMotion(QComboBox* type, QLineEdit* parameter, bool move) {
    if (type->currentIndex() < 0) {
        Ui().ShowMessage(move ? "Select a movement type first!" : "Select a stop type first!", kTitleSystemMessage,
                         MessageIcon::Warning);
        return;
    }
    // LeadingInteger's result is range-checked against int32 before it is narrowed for the
    // command.
    const auto value = LeadingInteger(parameter->text().toStdString());
    if (!value || *value < INT32_MIN || *value > INT32_MAX) {
        Ui().ShowMessage(QString(kInvalidNumberMessage) + "\n" + parameter->objectName() + ": \"" + parameter->text() + "\"",
                         kTitleSystemMessage, MessageIcon::Warning);
        return;
    }
    // The selected row indexes the movement table or the stop table, as move decides.
    const MotionType& t = (move ? kMovementTypes : kStopTypes)[type->currentIndex()];
    LinkBusyGuard busy;
    const int rc = move ? MoveMotor(Node(), t.code, int32_t(*value)) : StopMotion(Node(), t.code, int32_t(*value));
    // A nonzero return shows the failure text for this node; it is not retried.
    if (rc != 0) Ui().ShowMessage(QString::fromStdString(ExchangeFailureText(kUnableToSend, Node())), kTitleSystemMessage,
                                  MessageIcon::Error);
}

void TDirect_CMD::BitBtn3Click() { RunMotion(Mov_Par0, Mov_Par1, true); }
// Esc also ends here through keyPressEvent.
void TDirect_CMD::BitBtn4Click() { RunMotion(Stop_Par0, Stop_Par1, false); }

void TDirect_CMD::BitBtn1Click() {
    // A nonzero return means the drive did not take the change; the message is built with the node
    // included.
    if (SetApplicationExecution(Node(), true) != 0)
        Ui().ShowMessage(QString::fromStdString(ExchangeFailureText("Unable to set application execution!", Node())),
                         kTitleSystemMessage, MessageIcon::Error);
}

void TDirect_CMD::BitBtn2Click() {
    // Reports a failed reset with a fixed message.
    if (SetApplicationExecution(Node(), false) != 0)
        Ui().ShowMessage("Unable to reset application execution!", kTitleSystemMessage, MessageIcon::Error);
}
