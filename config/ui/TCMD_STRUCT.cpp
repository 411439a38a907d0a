/*
 * Edits the CommandsStructure record through a grid of command rows plus work-mode, analog-input
 * and electric-gear fields, and moves that record to and from one drive node. ShowRecord fills the
 * controls from FormFromRecord while showing_ is set, so the change signals do not write the
 * record back. Every user edit calls CommitQuietly, which turns the controls into a CommandsForm
 * and passes it to RecordFromForm. What is shown is driven by three things: NCMDS sets how many
 * rows appear, each row's command sets which of its controls appear, and the row's two check boxes
 * pick between controls that share a cell. Read All and Write All first check the link, the
 * firmware and the indexing cycle, then run the core operation under a progress dialog. Closing
 * stores the controls and stays open on a bad field.
 */
#include "config/ui/TCMD_STRUCT.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "comm/LinkBusy.h"
#include "common/ui/ProgressRun.h"
#include "common/ui/Prompts.h"
#include "common/ui/DialogFlags.h"
#include "common/ui/LinkLost.h"
#include "common/ui/WidgetHelpers.h"
#include "common/ui/WindowPlaces.h"
#include "comm/Modbus.h"
#include "config/DefaultsRestore.h"
#include "config/ObjectsConfig.h"
#include "config/ui/TForm_Index_Table.h"

namespace {

constexpr const char* kZeroHint = "If 0 the current parameter value is used";

// Fields start at "0", right-aligned and of fixed width; the object name matters, because
// StoreControls finds the field to focus by the name that a RecordFromForm error carries.
QLineEdit* ParameterField(const QString& name, int width, bool zeroHint) {
    auto* e = new QLineEdit("0");
    e->setObjectName(name);
    e->setFixedWidth(width);
    e->setAlignment(Qt::AlignRight);
    if (zeroHint) e->setToolTip(kZeroHint);
    return e;
}

}  // namespace

TCMD_STRUCT::TCMD_STRUCT(MainWindowLinks links, QWidget* parent) : QDialog(parent, kDialogFlags), links_(std::move(links)) {
    setObjectName("TCMD_STRUCT");
    setWindowTitle("Drive Commands Struct Configuration");
    indexTable = new TForm_Index_Table(this);

    MOD_ID = new QSpinBox;
    MOD_ID->setObjectName("MOD_ID");
    // The node id range matches the bus range of 1 to 127.
    MOD_ID->setRange(1, 127);
    BitBtn1 = new QPushButton("&Read All");
    BitBtn1->setObjectName("BitBtn1");
    BitBtn2 = new QPushButton("&Write All");
    BitBtn2->setObjectName("BitBtn2");
    BitBtn4 = new QPushButton("Store in NVRAM");
    BitBtn4->setObjectName("BitBtn4");
    BitBtn4->setStyleSheet("color: red;");
    BitBtn4->setToolTip("Store current drive parameters to non volatile RAM");
    for (QPushButton* b : {BitBtn1, BitBtn2, BitBtn4}) b->setMinimumWidth(110);
    connect(BitBtn1, &QPushButton::clicked, this, &TCMD_STRUCT::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TCMD_STRUCT::BitBtn2Click);
    connect(BitBtn4, &QPushButton::clicked, this, &TCMD_STRUCT::BitBtn4Click);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel("Node Id:"));
    bottom->addWidget(MOD_ID);
    bottom->addStretch(1);
    bottom->addWidget(BitBtn1);
    bottom->addWidget(BitBtn2);
    bottom->addWidget(BitBtn4);

    auto* v = new QVBoxLayout(ScrollBody(this));
    v->addWidget(BuildHeader());
    v->addWidget(BuildRows(), 1);
    v->addLayout(bottom);
    // The variable lists are filled here, after BuildRows; entry p reads "#
    // p+kFirstParameterVariable", and the entry's index is what FormFromControls stores as
    // variablePos.
    for (int r = 0; r < kCommandEntries; ++r) {
        for (int p = 0; p < kParameterVariables; ++p)
            rows[std::size_t(r)].VARBOX->addItem(QString("# %1").arg(p + kFirstParameterVariable));
        rows[std::size_t(r)].VARBOX->setCurrentIndex(0);
        rows[std::size_t(r)].EG->setCurrentIndex(0);
    }
    showing_ = true;  // the controls' first contents are not an edit
    WORKMOD->setCurrentIndex(0);
    // NCMDS starts at kCommandEntries, so this first pass shows every row with its
    // command-dependent controls.
    RowVisibility();
    // Every valid edit reaches the record at once, so the main window saves what is
    // on screen; a field that is not a number holds the whole form back.
    for (QLineEdit* e : findChildren<QLineEdit*>()) connect(e, &QLineEdit::textEdited, this, &TCMD_STRUCT::CommitQuietly);
    for (QComboBox* c : findChildren<QComboBox*>())
        connect(c, &QComboBox::currentIndexChanged, this, &TCMD_STRUCT::CommitQuietly);
    for (QCheckBox* c : findChildren<QCheckBox*>()) connect(c, &QCheckBox::toggled, this, &TCMD_STRUCT::CommitQuietly);
    // NCMDS was connected to NCMDSChange in BuildHeader before this line, and Qt calls slots in
    // connection order, so the rows are laid out again before the value is committed.
    connect(NCMDS, &QSpinBox::valueChanged, this, &TCMD_STRUCT::CommitQuietly);
    showing_ = false;
    // The width is at least 820 px; the height comes from the size hint.
    resize(sizeHint().expandedTo(QSize(820, 0)));
}

QWidget* TCMD_STRUCT::BuildHeader() {
    auto* w = new QWidget;
    auto* parameters = new QGroupBox("Commands Structure Parameters");
    NCMDS = new QSpinBox;
    NCMDS->setObjectName("NCMDS");
    // The maximum is lowered again by ApplyModalityLimit to what the chosen working modality
    // allows.
    NCMDS->setRange(0, kCommandEntries);
    NCMDS->setValue(kCommandEntries);
    WORKMOD = new QComboBox;
    WORKMOD->setObjectName("WORKMOD");
    for (const char* mode : kWorkModeNames) WORKMOD->addItem(mode);
    BitBtn3 = new QPushButton("?");
    BitBtn3->setObjectName("BitBtn3");
    BitBtn3->setToolTip("Open Working Modalities Table");
    BitBtn3->setFixedWidth(28);
    connect(NCMDS, &QSpinBox::valueChanged, this, &TCMD_STRUCT::NCMDSChange);
    connect(WORKMOD, &QComboBox::currentIndexChanged, this, &TCMD_STRUCT::WORKMODChange);
    connect(BitBtn3, &QPushButton::clicked, this, &TCMD_STRUCT::BitBtn3Click);
    auto* p = new QGridLayout(parameters);
    p->addWidget(new QLabel("Number of Commands:"), 0, 0);
    p->addWidget(NCMDS, 0, 1);
    p->addWidget(new QLabel(" Working Modality:"), 1, 0);
    p->addWidget(WORKMOD, 1, 1);
    p->addWidget(BitBtn3, 1, 2);

    auto* analog = new QGroupBox("Analog Input Configuration");
    AN_MIN_S = ParameterField("AN_MIN_S", 70, true);
    AN_MAX_S = ParameterField("AN_MAX_S", 70, true);
    AN_MINSCALE = ParameterField("AN_MINSCALE", 70, true);
    AN_MAXSCALE = ParameterField("AN_MAXSCALE", 70, true);
    AN_0T = ParameterField("AN_0T", 70, true);
    auto* a = new QGridLayout(analog);
    // Each logical column takes three grid columns: the right-aligned label, the field and the
    // unit; logical column 1 therefore starts at grid column 3.
    auto field = [a](int row, int col, const char* label, QLineEdit* e, const char* unit) {
        a->addWidget(new QLabel(label), row, col * 3, Qt::AlignRight);
        a->addWidget(e, row, col * 3 + 1);
        a->addWidget(new QLabel(unit), row, col * 3 + 2);
    };
    field(0, 0, "Min Speed:", AN_MIN_S, "Hz");
    field(1, 0, "Max Speed:", AN_MAX_S, "Hz");
    field(0, 1, "Min Scale:", AN_MINSCALE, "mV");
    field(1, 1, "Max Scale:", AN_MAXSCALE, "mV");
    field(2, 1, "0 Tolerance:", AN_0T, "mV");

    auto* gear = new QGroupBox("Electric Gear Configuration");
    EGMS = ParameterField("EGMS", 70, true);
    auto* g = new QGridLayout(gear);
    g->addWidget(new QLabel("Max Speed:"), 0, 0);
    g->addWidget(EGMS, 0, 1);
    g->addWidget(new QLabel("Hz"), 0, 2);
    g->setRowStretch(1, 1);

    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(parameters);
    h->addWidget(analog);
    h->addWidget(gear);
    h->addStretch(1);
    return w;
}

QWidget* TCMD_STRUCT::BuildRows() {
    auto* box = new QGroupBox("Commands Structure");
    auto* g = new QGridLayout(box);
    g->setVerticalSpacing(2);
    // There are eight headings, one per grid column; columns 2 and 6 hold the check boxes and have
    // no title.
    const char* titles[] = {"#", "CMD Code", "", "Parameter #0", "Accel.", "Decel.", "", "Velocity"};
    for (int c = 0; c < 8; ++c) {
        headings[std::size_t(c)] = new QLabel(titles[c]);
        g->addWidget(headings[std::size_t(c)], 0, c, Qt::AlignLeft);
    }
    for (int r = 0; r < kCommandEntries; ++r) {
        // Most object names count from n = r+1, while NUMLAB and EG use r, and the number shown is
        // r; a field named in an error must use these exact names to get focus.
        const int n = r + 1;
        Row& row = rows[std::size_t(r)];
        row.NUMLAB = new QLabel(QString::number(r));
        row.NUMLAB->setObjectName(QString("NUMLAB%1").arg(r));
        row.CMDBOX = new QComboBox;
        row.CMDBOX->setObjectName(QString("CMDBOX%1").arg(n));
        for (const char* item : kCommandItemTexts) row.CMDBOX->addItem(item);
        row.CHKBOX = new QCheckBox("Variable");
        row.CHKBOX->setObjectName(QString("CHKBOX%1").arg(n));
        row.CHKBOX->setToolTip("Check this box to assign parameter 0 to User_Long_Var[x] variable");
        row.VARBOX = new QComboBox;
        row.VARBOX->setObjectName(QString("VARBOX%1").arg(n));
        row.VARBOX->setFixedWidth(90);
        row.Param = ParameterField(QString("Param%1").arg(n), 90, false);
        row.Accel = ParameterField(QString("Accel%1").arg(n), 70, true);
        row.Decel = ParameterField(QString("Decel%1").arg(n), 70, true);
        row.AN_CHKBOX = new QCheckBox("Elec. gear");
        row.AN_CHKBOX->setObjectName(QString("AN_CHKBOX%1").arg(n));
        row.EG = new QComboBox;
        row.EG->setObjectName(QString("EG%1").arg(r));
        for (const char* item : kGearSourceTexts) row.EG->addItem(item);
        row.EG->setFixedWidth(100);
        row.Vel = ParameterField(QString("Vel%1").arg(n), 100, true);

        // Every control starts at its column's left edge, under its heading.
        g->addWidget(row.NUMLAB, n, 0, Qt::AlignLeft);
        g->addWidget(row.CMDBOX, n, 1, Qt::AlignLeft);
        g->addWidget(row.CHKBOX, n, 2, Qt::AlignLeft);
        // VARBOX and Param share one cell, as do EG and Vel; RowLayout and the click handlers keep
        // only one of each pair visible, chosen by the row's check box.
        g->addWidget(row.VARBOX, n, 3, Qt::AlignLeft);  // in the place of Param
        g->addWidget(row.Param, n, 3, Qt::AlignLeft);
        g->addWidget(row.Accel, n, 4, Qt::AlignLeft);
        g->addWidget(row.Decel, n, 5, Qt::AlignLeft);
        g->addWidget(row.AN_CHKBOX, n, 6, Qt::AlignLeft);
        g->addWidget(row.EG, n, 7, Qt::AlignLeft);  // in the place of Vel
        g->addWidget(row.Vel, n, 7, Qt::AlignLeft);
        // A new command changes which controls the row needs, so the row is laid out again.
        connect(row.CMDBOX, &QComboBox::currentIndexChanged, this, [this, r] { RowLayout(r); });
        connect(row.CHKBOX, &QCheckBox::clicked, this, [this, r] { CHKBOXClick(r); });
        connect(row.AN_CHKBOX, &QCheckBox::clicked, this, [this, r] { AN_CHKBOXClick(r); });
    }
    // A column is as wide as the widest control it can hold, shown or not, so the
    // headings stay where they are as rows and their controls come and go.
    std::array<int, 8> widths{};
    // The widths include hidden controls. They are bounded by each control's maximum size, so
    // fixed-width fields count at their fixed width.
    for (int i = 0; i < g->count(); ++i) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        g->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
        if (QWidget* w = g->itemAt(i)->widget())
            widths[std::size_t(column)] =
                std::max(widths[std::size_t(column)], w->sizeHint().boundedTo(w->maximumSize()).width());
    }
    for (int c = 0; c < 8; ++c) g->setColumnMinimumWidth(c, widths[std::size_t(c)]);
    // Grid column 8 is empty and takes all spare width, so the eight control columns stay packed
    // at the left under their headings.
    g->setColumnStretch(8, 1);
    // The empty row after the last command row takes spare height, so the rows stay at the top
    // when few are shown.
    g->setRowStretch(kCommandEntries + 1, 1);
    NoCommands = new QLabel("No commands: set Number of Commands to add them.");
    NoCommands->setObjectName("NoCommands");
    NoCommands->setAlignment(Qt::AlignCenter);
    NoCommands->setEnabled(false);
    // The placeholder covers every command row and all nine columns; RowVisibility shows it only
    // when NCMDS is 0 and hides the headings then.
    g->addWidget(NoCommands, 1, 0, kCommandEntries + 1, 9);
    return box;
}

// ---- record <-> controls -------------------------------------------------------------------

void TCMD_STRUCT::ShowRecord() {
    // While showing_ is set, the toggled and index signals raised by filling the controls reach
    // CommitQuietly and are ignored.
    showing_ = true;
    const CommandsForm form = FormFromRecord(CommandsStructure);
    for (int r = 0; r < kCommandEntries; ++r) {
        const CommandRowForm& f = form.rows[std::size_t(r)];
        Row& row = rows[std::size_t(r)];
        // Blocking CMDBOX stops a RowLayout run for each row during the fill; RowVisibility at the
        // end lays out every row once, with the check boxes already set.
        const QSignalBlocker block(row.CMDBOX);
        row.CMDBOX->setCurrentIndex(f.command);
        row.Param->setText(QStr(f.param));
        row.VARBOX->setCurrentIndex(f.variablePos);
        row.CHKBOX->setChecked(f.variable);
        row.AN_CHKBOX->setChecked(f.gear);
        row.EG->setCurrentIndex(f.gearPos);
        row.Vel->setText(QStr(f.vel));
        row.Accel->setText(QStr(f.accel));
        row.Decel->setText(QStr(f.decel));
    }
    {
        // With WORKMOD blocked WORKMODChange does not run, so the limit is applied by hand next,
        // before NCMDS is set, and a count above the modality's limit is clamped to that limit.
        const QSignalBlocker block(WORKMOD);
        WORKMOD->setCurrentIndex(form.workMode);
    }
    ApplyModalityLimit();
    {
        const QSignalBlocker block(NCMDS);
        NCMDS->setValue(form.numCmds);
    }
    AN_MIN_S->setText(QStr(form.anMinSpeed));
    AN_MAX_S->setText(QStr(form.anMaxSpeed));
    AN_MINSCALE->setText(QStr(form.anMinScale));
    AN_MAXSCALE->setText(QStr(form.anMaxScale));
    AN_0T->setText(QStr(form.anZeroTol));
    EGMS->setText(QStr(form.egMaxSpeed));
    RowVisibility();
    showing_ = false;
}

CommandsForm TCMD_STRUCT::FormFromControls() const {
    CommandsForm form;
    for (int r = 0; r < kCommandEntries; ++r) {
        const Row& row = rows[std::size_t(r)];
        CommandRowForm& f = form.rows[std::size_t(r)];
        // std::max turns a combo box's -1 (no selection) into entry 0; the same holds for the
        // other combo boxes below.
        f.command = std::max(0, row.CMDBOX->currentIndex());
        f.param = row.Param->text().toStdString();
        f.variable = row.CHKBOX->isChecked();
        f.variablePos = std::max(0, row.VARBOX->currentIndex());
        f.gear = row.AN_CHKBOX->isChecked();
        f.gearPos = std::max(0, row.EG->currentIndex());
        f.vel = row.Vel->text().toStdString();
        f.accel = row.Accel->text().toStdString();
        f.decel = row.Decel->text().toStdString();
    }
    form.numCmds = NCMDS->value();
    form.workMode = std::max(0, WORKMOD->currentIndex());
    form.anMinSpeed = AN_MIN_S->text().toStdString();
    form.anMaxSpeed = AN_MAX_S->text().toStdString();
    form.anMinScale = AN_MINSCALE->text().toStdString();
    form.anMaxScale = AN_MAXSCALE->text().toStdString();
    form.anZeroTol = AN_0T->text().toStdString();
    form.egMaxSpeed = EGMS->text().toStdString();
    return form;
}

// The result of RecordFromForm is ignored: no message is shown and focus is not moved while the
// user is typing.
void TCMD_STRUCT::CommitQuietly() {
    if (showing_) return;
    RecordFromForm(FormFromControls(), CommandsStructure);  // nothing lands while a field is bad
}

bool TCMD_STRUCT::StoreControls() {
    // An empty result means the form was converted and stored; any other result carries the
    // message and the name of the field at fault.
    const auto error = RecordFromForm(FormFromControls(), CommandsStructure);
    if (!error) return true;
    Ui().ShowMessage(QStr(error->message), kTitleSystemMessage, MessageIcon::Warning);
    // If no line edit carries the error's field name, only the message is shown.
    if (auto* field = findChild<QLineEdit*>(QStr(error->field))) {
        field->setFocus();
        field->selectAll();
    }
    return false;
}

// ---- layout rules --------------------------------------------------------------------------

void TCMD_STRUCT::ApplyModalityLimit() {
    const int max = ModalityMaxCommands(WORKMOD->currentIndex());
    // If lowering the maximum clamps the value, NCMDS emits valueChanged, which runs RowVisibility
    // and CommitQuietly.
    NCMDS->setMaximum(max);  // lowers the value when it is above
}

void TCMD_STRUCT::WORKMODChange() { ApplyModalityLimit(); }
void TCMD_STRUCT::NCMDSChange() { RowVisibility(); }

// Every row control is hidden first, then the first NCMDS rows get their number and command box
// back, and RowLayout decides the rest of each row; rows at or past NCMDS stay hidden.
void TCMD_STRUCT::RowVisibility() {
    const bool none = NCMDS->value() == 0;
    NoCommands->setVisible(none);
    for (QLabel* heading : headings) heading->setVisible(!none);
    for (Row& row : rows)
        for (QWidget* w : std::initializer_list<QWidget*>{row.NUMLAB, row.CMDBOX, row.CHKBOX, row.AN_CHKBOX, row.VARBOX,
                                                          row.Param, row.Accel, row.Decel, row.EG, row.Vel})
            w->hide();
    for (int r = 0; r < NCMDS->value(); ++r) {
        rows[std::size_t(r)].NUMLAB->show();
        rows[std::size_t(r)].CMDBOX->show();
        RowLayout(r);
    }
}

void TCMD_STRUCT::RowLayout(int r) {
    Row& row = rows[std::size_t(r)];
    if (r >= NCMDS->value()) return;  // a hidden row stays hidden
    const int command = row.CMDBOX->currentIndex();
    // Command entry 0, or no selection, leaves an empty row showing only its number and command
    // box.
    if (command <= 0) {
        for (QWidget* w : std::initializer_list<QWidget*>{row.AN_CHKBOX, row.CHKBOX, row.VARBOX, row.Param, row.Accel,
                                                          row.Decel, row.Vel, row.EG})
            w->hide();
        return;
    }
    row.AN_CHKBOX->show();
    row.CHKBOX->show();
    // Each check box picks which control of its shared cell is visible: the variable list or the
    // parameter field, and the gear source or the velocity field.
    row.VARBOX->setVisible(row.CHKBOX->isChecked());
    row.Param->setVisible(!row.CHKBOX->isChecked());
    row.EG->setVisible(row.AN_CHKBOX->isChecked());
    row.Vel->setVisible(!row.AN_CHKBOX->isChecked());
    row.Accel->show();
    row.Decel->show();
    // For a command without a parameter, the parameter controls stay visible but disabled, so the
    // columns keep their layout.
    const bool parameter = CommandTakesParameter(command);
    row.CHKBOX->setEnabled(parameter);
    row.VARBOX->setEnabled(parameter);
    row.Param->setEnabled(parameter);
}

void TCMD_STRUCT::CHKBOXClick(int r) {
    Row& row = rows[std::size_t(r)];
    // A click on a hidden box, in a row past NCMDS or with no command, changes nothing; RowLayout
    // applies the box's state when the row is shown.
    if (!row.CHKBOX->isVisible()) return;
    row.VARBOX->setVisible(row.CHKBOX->isChecked());
    row.Param->setVisible(!row.CHKBOX->isChecked());
}

void TCMD_STRUCT::AN_CHKBOXClick(int r) {
    Row& row = rows[std::size_t(r)];
    if (!row.AN_CHKBOX->isVisible()) return;
    row.EG->setVisible(row.AN_CHKBOX->isChecked());
    row.Vel->setVisible(!row.AN_CHKBOX->isChecked());
}

// ---- showing and closing --------------------------------------------------------------------

uint8_t TCMD_STRUCT::Node() const { return uint8_t(MOD_ID->value()); }

// Every showing of the dialog re-reads the node, series and firmware from links_ and refills the
// controls from the record.
void TCMD_STRUCT::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TCMD_STRUCT::FormShow() {
    showing_ = true;
    // Each links_ callback is optional: a missing node callback keeps the current node id, and a
    // missing system-code or firmware callback is treated as an empty string.
    if (links_.node) MOD_ID->setValue(links_.node());
    otherSeries_ = !IsTqrSeries(links_.systemCode ? links_.systemCode().toStdString() : std::string());
    // An offline link counts as a firmware match, so offline editing brings no mismatch warning.
    firmwareMatch_ =
        Link().offline || IndexingFirmwareText(links_.firmwareText ? links_.firmwareText().toStdString() : std::string());
    if (!firmwareMatch_) Ui().ShowMessage(kFirmwareMismatchMessage, kTitleSystemMessage, MessageIcon::Warning);
    // ApplyModalityLimit in ShowRecord needs a valid work-mode index, so a missing selection is
    // set to entry 0 first.
    if (WORKMOD->currentIndex() < 0) WORKMOD->setCurrentIndex(0);
    ShowRecord();
}

// Closing by the title bar and by Escape both end here (QDialog::closeEvent calls
// reject), so either way the controls reach the record and the picture window closes.
void TCMD_STRUCT::reject() {
    if (!StoreControls()) return;  // keep the window open so the bad field can be mended
    // The working modalities table is a separate window, so it is hidden together with the dialog.
    indexTable->hide();
    QDialog::reject();
}

void TCMD_STRUCT::BitBtn3Click() {
    // The table is shown non-modally and raised, so it can stay open beside the form.
    indexTable->show();
    indexTable->raise();
}

// ---- drive ----------------------------------------------------------------------------------

bool TCMD_STRUCT::CheckDrive() {
    // An offline link ends the check without any message.
    if (Link().offline) return false;
    if (!firmwareMatch_) {
        Ui().ShowMessage(kFirmwareMismatchMessage, kTitleSystemMessage, MessageIcon::Warning);
        return false;
    }
    const IndexingCycle cycle = CheckIndexingCycle(Node());
    if (cycle == IndexingCycle::ReadFailed) {
        Ui().ShowMessage(kNoConnectionMessage, kTitleSystemMessage, MessageIcon::Error);
        return false;
    }
    if (cycle == IndexingCycle::NotActive)  // a warning only: the operation goes on
        Ui().ShowMessage(QStr(IndexingWarningText(!otherSeries_)), kTitleWarningMessage, MessageIcon::Warning);
    return true;
}

// Runs the operation on the current node while a ProgressRun exists. A result of 0 is success and
// kCommandsStructureCancelled is a user cancel. For any other result, DriveSeemsLost chooses
// between the lost-link path and the operation's own failure message.
bool TCMD_STRUCT::Transfer(const char* title, int (*operation)(uint8_t, const OperationProgress&),
                           const char* failed, const char* cancelled) {
    int result = 0;
    {
        ProgressRun run(this, title);
        result = operation(Node(), run.Progress());
    }
    if (result == 0) return true;
    if (result == kCommandsStructureCancelled) {
        Ui().ShowMessage(cancelled, kTitleSystemMessage, MessageIcon::Warning);
    } else if (DriveSeemsLost()) {
        ReportLinkLost();  // said once, by the main window
        if (links_.connectionLost) links_.connectionLost();
    } else {
        Ui().ShowMessage(failed, kTitleSystemMessage, MessageIcon::Error);
    }
    return false;
}

void TCMD_STRUCT::BitBtn1Click() {
    // The busy guard is held for the whole click, through the drive check and the transfer.
    LinkBusyGuard busy;
    if (!CheckDrive()) return;
    // The controls are refilled only after a successful read, so a failed or cancelled read leaves
    // the form as it was.
    if (Transfer("Read All", ReadCommandsStructure, kReadStructFailed, kReadStructCancelled)) ShowRecord();
}

void TCMD_STRUCT::BitBtn2Click() {
    LinkBusyGuard busy;
    if (!CheckDrive()) return;
    // Storing first puts the on-screen values into the record that WriteCommandsStructure sends; a
    // field with a bad value stops the write before any traffic.
    if (!StoreControls()) return;
    Transfer("Write All", WriteCommandsStructure, kWriteStructFailed, kWriteStructCancelled);
}

void TCMD_STRUCT::BitBtn4Click() {
    // Storing to NVRAM checks only the link and the firmware match; it skips the indexing-cycle
    // check and the progress dialog and calls RunStore directly.
    if (Link().offline) return;
    if (!firmwareMatch_) {
        Ui().ShowMessage(kFirmwareMismatchMessage, kTitleSystemMessage, MessageIcon::Warning);
        return;
    }
    const DriveCommandOutcome o = RunStore(Node());
    // The Information icon is used only for Succeeded; every other status is shown as an error.
    Ui().ShowMessage(QStr(o.message), kTitleSystemMessage,
                     o.status == DriveCommandOutcome::Succeeded ? MessageIcon::Information : MessageIcon::Error);
}
