/*
 * Builds the capping window's five tabs from the field tables and records every editable field in
 * fields_ with its cache index, label and unit, so one list drives display, collection, visibility
 * and double-click writes. Values move between the edits and the value cache: DisplayFromCache
 * fills the edits and settings controls, and CollectIntoCache parses them back. Get from Drive
 * refreshes the cache and then redisplays it, while Send collects first and refuses while any
 * field is unread or not a whole number. Showing the window displays the cache and, if connected,
 * schedules one read. Hiding it stops the debug poll and collects.
 */
#include "operate/ui/TFormCapping.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "comm/OrderOutcome.h"
#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "common/ui/DialogFlags.h"
#include "common/ui/ProgressRun.h"
#include "common/ui/Prompts.h"
#include "common/ui/LinkLost.h"
#include "common/ui/Unread.h"
#include "common/ui/WindowPlaces.h"
#include "model/ObjectDictionary.h"
#include "model/Connection.h"

namespace {

constexpr const char* kReadFailed = "Unable to read data!";
constexpr const char* kWriteFailed = "Unable to write data!";

// Debug fields pass readOnly true because the poll writes them and the user never types into them.
QLineEdit* CapValueField(const char* name, bool readOnly) {
    auto* e = new QLineEdit("0");
    e->setObjectName(name);
    e->setAlignment(Qt::AlignRight);
    e->setFixedWidth(90);
    e->setReadOnly(readOnly);
    return e;
}

QComboBox* ChoiceList(const char* name, const char* const* items, int count) {
    auto* c = new QComboBox;
    c->setObjectName(name);
    for (int i = 0; i < count; ++i) c->addItem(items[i]);
    return c;
}

// Returns -1 when the combo has no selection, which is what SelectRow leaves for a row out of
// range.
int SelectedRow(const QComboBox* c) { return c->currentIndex(); }
// A row at or past the item count becomes -1, which clears the selection. For example, a decoded
// value of 5 in a three-item list shows blank.
void SelectRow(QComboBox* c, int row) { c->setCurrentIndex(row < c->count() ? row : -1); }

}  // namespace

// Each field page and the settings page get their own set of transfer buttons with distinct object
// names, and all of them are wired to the same Get, Send and Store slots.
TFormCapping::TFormCapping(QWidget* parent) : QDialog(parent, kDialogFlags) {
    setObjectName("TFormCapping");
    setWindowTitle("Capping Application");
    setModal(false);

    PageControl1 = new QTabWidget;
    PageControl1->setObjectName("PageControl1");
    auto* sequence = new QLabel(
        "1  Fast approach at Fast_Speed\n"
        "2  Slow screwing at Slow_Speed, current limited\n"
        "3  Torque reached: hold for Delay_xStop_Motor\n"
        "4  Return by Ret_Cap_Turns\n"
        "5  Cycle done");
    sequence->setObjectName("CycleSequence");
    sequence->setAlignment(Qt::AlignCenter);
    sequence->setFrameShape(QFrame::StyledPanel);
    PageControl1->addTab(sequence, "Cycle Sequence");
    const char* cycleButtons[3] = {"GET_DRIVE", "SEND_DRIVE", "STORE_NVRAM"};
    PageControl1->addTab(FieldsPage(kCapCycleFields, kCapCycleFieldCount, true, cycleButtons), "Cycle Parameters");
    PageControl1->addTab(SettingsPage(), "Settings");
    const char* feedbackButtons[3] = {"BitBtn1", "BitBtn2", "BitBtn3"};
    PageControl1->addTab(FieldsPage(kCapFeedbackFields, kCapFeedbackFieldCount, true, feedbackButtons),
                         "Feedback Parameters");
    PageControl1->addTab(DebugPage(), "Debug");

    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addWidget(PageControl1);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    // The timer is only started by PageControl1Change, so it polls only while the Debug tab is
    // current.
    Timer1->setInterval(kCappingDebugPollMs);
    connect(Timer1, &QTimer::timeout, this, &TFormCapping::Timer1Timer);
    connect(PageControl1, &QTabWidget::currentChanged, this, &TFormCapping::PageControl1Change);
}

// The unit label is named after the field plus "_UNIT" so that UnitOf can find it. Only
// double-click fields get the event filter, so eventFilter only intercepts their double clicks.
void TFormCapping::AddField(QGridLayout* grid, int row, const CapField& f, bool doubleClick) {
    auto* label = new QLabel(f.label);
    auto* edit = CapValueField(f.name, false);
    auto* unit = new QLabel(f.unit);
    unit->setObjectName(QString(f.name) + "_UNIT");
    grid->addWidget(label, row, 0, Qt::AlignRight);
    grid->addWidget(edit, row, 1);
    grid->addWidget(unit, row, 2);
    if (doubleClick) {
        edit->setToolTip("Double click to write the value to the drive");
        edit->installEventFilter(this);
    }
    // The field stays marked unread until a value is shown, so a 0 that nobody read is never
    // mistaken for a value.
    GreyWhenUnread(edit);
    fields_.push_back({edit, label, unit, f.index, doubleClick});
}

void TFormCapping::AddTransferButtons(QGridLayout* grid, int row, const char* names[3]) {
    auto* get = new QPushButton(style()->standardIcon(QStyle::SP_ArrowDown), "&Get from Drive");
    get->setToolTip("Read parameters from drive");
    auto* send = new QPushButton(style()->standardIcon(QStyle::SP_ArrowUp), "&Send to Drive");
    send->setToolTip("Send parameters to drive ");
    auto* store = new QPushButton(style()->standardIcon(QStyle::SP_DriveHDIcon), "Store in &NVRAM");
    store->setToolTip("Store current drive parameters to non volatile RAM");
    get->setObjectName(names[0]);
    send->setObjectName(names[1]);
    store->setObjectName(names[2]);
    connect(get, &QPushButton::clicked, this, &TFormCapping::GET_DRIVEClick);
    connect(send, &QPushButton::clicked, this, &TFormCapping::SEND_DRIVEClick);
    connect(store, &QPushButton::clicked, this, &TFormCapping::STORE_NVRAMClick);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(get);
    buttons->addWidget(send);
    buttons->addWidget(store);
    grid->addLayout(buttons, row, 0, 1, 6);
}

QWidget* TFormCapping::FieldsPage(const CapField* fields, int count, bool doubleClick, const char* buttonNames[3]) {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    // Fields fill two columns of three grid cells each. For example, with 7 fields perColumn is 4:
    // fields 0 to 3 go in rows 0 to 3 at column 0, and fields 4 to 6 go in rows 0 to 2 at column
    // 3.
    const int perColumn = (count + 1) / 2;
    for (int i = 0; i < count; ++i) {
        auto* sub = new QGridLayout;
        AddField(sub, 0, fields[i], doubleClick);
        grid->addLayout(sub, i % perColumn, i / perColumn * 3, 1, 3);
    }
    // The stretch row under the fields pushes the transfer buttons, which span all six columns, to
    // the bottom.
    grid->setRowStretch(perColumn, 1);
    AddTransferButtons(grid, perColumn + 1, buttonNames);
    return page;
}

QWidget* TFormCapping::SettingsPage() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    SET_B0_2 = ChoiceList("SET_B0_2", kCapStartStopSources, kCapStartStopItems);
    SET_B3_5 = ChoiceList("SET_B3_5", kCapFastSpeedSources, kCapFastSpeedItems);
    SET_B6_8 = ChoiceList("SET_B6_8", kCapCurrentLimitSources, kCapCurrentLimitItems);
    SET_B9 = new QCheckBox("Fault Reset on B0_In3:");
    SET_B9->setObjectName("SET_B9");
    SET_B10 = new QCheckBox("Reset Foll. Err. Type 1: ");
    SET_B10->setObjectName("SET_B10");
    SET_B11 = new QCheckBox("Reset Foll. Err. Type 2: ");
    SET_B11->setObjectName("SET_B11");
    int row = 0;
    // The three combos and three check boxes take rows 0 to 5 in columns 0 to 2, leaving row at 6
    // for the stretch and the buttons.
    for (auto [text, combo] : {std::pair{"Start / Stop Cycle by:", SET_B0_2}, std::pair{"Fast Speed is:", SET_B3_5},
                               std::pair{"Current Limit is:", SET_B6_8}}) {
        grid->addWidget(new QLabel(text), row, 0, Qt::AlignRight);
        grid->addWidget(combo, row++, 1, 1, 2);
    }
    for (QCheckBox* c : {SET_B9, SET_B10, SET_B11}) {
        c->setLayoutDirection(Qt::RightToLeft);  // the box after its label
        grid->addWidget(c, row++, 0, 1, 2, Qt::AlignLeft);
    }
    for (int i = 0; i < kCapSettingsFieldCount; ++i) {
        auto* sub = new QGridLayout;
        AddField(sub, 0, kCapSettingsFields[i], false);
        // Fields 0 to 3 go in rows 0 to 3 at column 3, fields 4 to 7 in rows 0 to 3 at column 6,
        // and field 8 onward continues column 3 from row 4. For example, i = 9 lands at row 5,
        // column 3.
        grid->addLayout(sub, i < 4 ? i : i < 8 ? i - 4 : 4 + (i - 8), i < 4 ? 3 : i < 8 ? 6 : 3, 1, 3);
    }
    grid->setRowStretch(row, 1);
    const char* names[3] = {"BitBtn5", "BitBtn6", "BitBtn7"};
    AddTransferButtons(grid, row + 1, names);
    // Only the fast-speed and current-limit choices change which fields are shown, so only these
    // two combos re-run SettingsChange.
    connect(SET_B3_5, &QComboBox::currentIndexChanged, this, &TFormCapping::SettingsChange);
    connect(SET_B6_8, &QComboBox::currentIndexChanged, this, &TFormCapping::SettingsChange);
    return page;
}

QWidget* TFormCapping::DebugPage() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    for (int i = 0; i < kCapDebugFieldCount; ++i) {
        const CapDebugField& f = kCapDebugFields[i];
        auto* edit = CapValueField(f.name, true);
        // NoFocus keeps Tab navigation off fields that the poll overwrites every tick.
        edit->setFocusPolicy(Qt::NoFocus);
        GreyWhenUnread(edit);  // "----" until the debug page has read it
        DebugFields.push_back(edit);
        grid->addWidget(new QLabel(f.label), i, 0, Qt::AlignRight);
        grid->addWidget(edit, i, 1);
        grid->addWidget(new QLabel(f.unit), i, 2);
    }
    START_CYCLE = new QPushButton(style()->standardIcon(QStyle::SP_MediaPlay), "Start");
    START_CYCLE->setObjectName("START_CYCLE");
    STOP_CYCLE = new QPushButton(style()->standardIcon(QStyle::SP_MediaStop), "Stop");
    STOP_CYCLE->setObjectName("STOP_CYCLE");
    connect(START_CYCLE, &QPushButton::clicked, this, &TFormCapping::START_CYCLEClick);
    connect(STOP_CYCLE, &QPushButton::clicked, this, &TFormCapping::STOP_CYCLEClick);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(START_CYCLE);
    buttons->addWidget(STOP_CYCLE);
    grid->setRowStretch(kCapDebugFieldCount, 1);
    grid->addLayout(buttons, kCapDebugFieldCount + 1, 0, 1, 3);
    return page;
}

// The link's node id is cut to a byte for the drive calls.
uint8_t TFormCapping::Node() const { return uint8_t(Link().nodeId); }

// findChild matches the object names AddField took from the tables, and returns null when no child
// has that name.
QLineEdit* TFormCapping::Field(const QString& name) const { return findChild<QLineEdit*>(name); }
QLabel* TFormCapping::UnitOf(const QString& name) const { return findChild<QLabel*>(name + "_UNIT"); }

// ---- show and close ----------------------------------------------------------------------

void TFormCapping::showEvent(QShowEvent* event) {
    // Spontaneous shows come from the window system, such as restoring a minimized window. Only a
    // show the application asks for reloads and reads.
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TFormCapping::hideEvent(QHideEvent* event) {
    // Minimizing is a spontaneous hide, so it neither stops the poll nor collects the fields.
    if (!event->spontaneous()) FormClose();
    QDialog::hideEvent(event);
}

void TFormCapping::closeEvent(QCloseEvent* event) {
    event->accept();  // not through reject(), which is Stop on the debug page
}

void TFormCapping::reject() {
    // Esc on any other tab does nothing, and since QDialog::reject is never called, Esc never
    // closes this window.
    if (PageControl1->currentIndex() == kCappingDebugPage) STOP_CYCLEClick();
}

bool TFormCapping::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick)
        if (auto* edit = qobject_cast<QLineEdit*>(watched)) {
            // The event is consumed, so the edit's own double-click word selection does not
            // happen.
            FieldDblClick(edit);
            return true;
        }
    return QDialog::eventFilter(watched, event);
}

void TFormCapping::FormShow() {
    // The active dictionary may have changed since the last showing.
    DisplayFromCache();
    // Switching to tab 0 fires PageControl1Change only if another tab was current, which stops the
    // debug poll.
    PageControl1->setCurrentIndex(0);
    // Connected, the window shows the drive's parameters: read once, when it is up.
    if (Connected)
        QTimer::singleShot(0, this, [this] {
            // The deferred call runs after the show has finished, so visibility, connection and
            // the busy link are checked again at that moment.
            if (isVisible() && Connected && !LinkIsBusy()) GET_DRIVEClick();  // not inside another operation
        });
}

void TFormCapping::FormClose() {
    // The poll is stopped first, so no read lands in a window that is being closed.
    Timer1->stop();
    const QStringList bad = CollectIntoCache();
    if (!bad.isEmpty())
        Ui().ShowMessage(QString("These fields are not whole numbers and keep their previous value:\n%1")
                             .arg(bad.join(", ")),
                         kTitleSystemMessage, MessageIcon::Warning);
}

void TFormCapping::PageControl1Change() {
    if (PageControl1->currentIndex() == kCappingDebugPage) Timer1->start();
    else Timer1->stop();
}

// ---- cache -------------------------------------------------------------------------------

void TFormCapping::DisplayFromCache() {
    for (const ParamField& f : fields_) {
        // An empty value means the active dictionary lacks the object, so the edit is disabled and
        // CollectIntoCache skips it.
        const std::optional<int32_t> v = CapCacheValue(f.index);
        // An object the active dictionary lacks has no value to show or to keep; one
        // never read, loaded or typed looks unread, not 0.
        f.edit->setEnabled(v.has_value());
        if (v && !CapCacheValueKnown(f.index))
            MarkUnread(f.edit);
        else
            f.edit->setText(v ? QString::number(*v) : QString());
    }
    // A missing settings word decodes as 0.
    const CapSettings s = DecodeCapSettings(uint32_t(CapCacheValue(drive::kRegCapSettingsWord).value_or(0)));
    // Blocking the two connected combos keeps SettingsChange from running once per combo, since it
    // runs once at the end. SET_B0_2 is not connected, so it needs no blocking.
    for (QComboBox* c : {SET_B3_5, SET_B6_8}) c->blockSignals(true);
    SelectRow(SET_B0_2, s.startStop);
    SelectRow(SET_B3_5, s.fastSpeed);
    SelectRow(SET_B6_8, s.currentLimit);
    for (QComboBox* c : {SET_B3_5, SET_B6_8}) c->blockSignals(false);
    SET_B9->setChecked(s.faultResetOnIn3);
    SET_B10->setChecked(s.resetFollowing1);
    SET_B11->setChecked(s.resetFollowing2);
    SettingsChange();
}

QStringList TFormCapping::CollectIntoCache() {
    QStringList bad;
    for (const ParamField& f : fields_) {
        if (!f.edit->isEnabled()) continue;
        // An edit still showing the unread marker for a value never known is skipped: it is
        // neither reported as bad nor stored as a number.
        if (f.edit->text() == kUnreadText && !CapCacheValueKnown(f.index)) continue;  // left unread
        const std::optional<int32_t> v = ParseCapValue(f.edit->text().toStdString());
        if (!v) {
            // chopped(1) drops the label's final character from the name shown in the warning.
            bad << f.label->text().chopped(1);
            continue;
        }
        SetCapCacheValue(f.index, *v);
    }
    // The settings word is written back only when the cache holds one, and it is encoded over that
    // previous word rather than from zero.
    if (const auto previous = CapCacheValue(drive::kRegCapSettingsWord)) {
        CapSettings s;
        s.startStop = SelectedRow(SET_B0_2);
        s.fastSpeed = SelectedRow(SET_B3_5);
        s.currentLimit = SelectedRow(SET_B6_8);
        s.faultResetOnIn3 = SET_B9->isChecked();
        s.resetFollowing1 = SET_B10->isChecked();
        s.resetFollowing2 = SET_B11->isChecked();
        SetCapCacheValue(drive::kRegCapSettingsWord, int32_t(EncodeCapSettings(s, uint32_t(*previous))));
    }
    return bad;
}

void TFormCapping::SettingsChange() {
    const CapVisibility v = CapSettingsVisibility(SelectedRow(SET_B3_5), SelectedRow(SET_B6_8));
    for (const ParamField& f : fields_) {
        const QString name = f.edit->objectName();
        bool visible = true;
        // Only fields whose names start with AN0_ or AN1_, or with FAST_SPEED other than
        // FAST_SPEED itself, change visibility. A hidden field stays enabled, so it is still
        // collected and sent.
        if (name.startsWith("AN0_")) visible = v.analogIn0;
        else if (name.startsWith("AN1_")) visible = v.analogIn1;
        else if (name.startsWith("FAST_SPEED") && name != "FAST_SPEED") visible = v.fastSpeeds;
        else continue;
        for (QWidget* w : std::initializer_list<QWidget*>{f.edit, f.label, f.unit}) w->setVisible(visible);
    }
    // The units of the output limits follow the analog settings chosen above.
    for (const char* n : {"AN0_MIN_OUT", "AN0_MAX_OUT"}) UnitOf(n)->setText(v.analogIn0OutUnit);
    for (const char* n : {"AN1_MIN_OUT", "AN1_MAX_OUT"}) UnitOf(n)->setText(v.analogIn1OutUnit);
}

// ---- drive -------------------------------------------------------------------------------

void TFormCapping::GET_DRIVEClick() {
    CapTransferResult r;
    {
        // The progress run is scoped so that its window closes before any failure message appears.
        ProgressRun run(this, "Get from Drive");
        r = GetCappingFromDrive(Node(), run.Progress());
    }
    // A cancelled read returns silently and leaves the edits as they were, without redisplaying.
    if (r.end == OperationEnd::Cancelled) return;
    if (r.failed) {
        ShowDriveFailure(kReadFailed);
        return;
    }
    DisplayFromCache();
}

void TFormCapping::SEND_DRIVEClick() {
    // Nothing is sent while a field has no value yet (its 0 is nobody's value) ...
    QStringList unread;
    // This check comes before CollectIntoCache because collection skips unread fields silently,
    // which would let the send go ahead with values nobody read.
    for (const ParamField& f : fields_)
        if (f.edit->isEnabled() && f.edit->text() == kUnreadText && !CapCacheValueKnown(f.index))
            unread << f.label->text().chopped(1);
    if (!unread.isEmpty()) {
        Ui().ShowMessage(QString("Nothing was sent: these fields have no value yet (Get from Drive first):\n%1")
                             .arg(unread.join(", ")),
                         kTitleSystemMessage, MessageIcon::Warning);
        return;
    }
    // ... or holds text that is not a number.
    const QStringList bad = CollectIntoCache();
    if (!bad.isEmpty()) {
        Ui().ShowMessage(QString("Nothing was sent: these fields are not whole numbers:\n%1").arg(bad.join(", ")),
                         kTitleSystemMessage, MessageIcon::Warning);
        return;
    }
    CapTransferResult r;
    {
        ProgressRun run(this, "Send to Drive");
        r = SendCappingToDrive(Node(), run.Progress());
    }
    // A successful send shows no message.
    if (r.failed) ShowDriveFailure(kWriteFailed);
}

void TFormCapping::STORE_NVRAMClick() {
    bool failed = false;
    {
        ProgressRun run(this, "Store in NVRAM", false);
        // StoreParameters returns true on failure, as the messages below read it.
        failed = StoreParameters(Node());
    }
    if (failed)
        Ui().ShowMessage("Unable to store parameters in non volatile RAM!", kTitleSystemMessage, MessageIcon::Error);
    else
        Ui().ShowMessage("Drive Parameters stored in non volatile RAM!", kTitleSystemMessage, MessageIcon::Information);
}

void TFormCapping::FieldDblClick(QLineEdit* edit) {
    auto it = std::find_if(fields_.begin(), fields_.end(), [edit](const ParamField& f) { return f.edit == edit; });
    // Fields without double-click editing and fields the dictionary lacks are ignored.
    if (it == fields_.end() || !it->doubleClickEdit || !edit->isEnabled()) return;
    const auto answer = Ui().InputText("Update Value", UpdateValuePrompt(it->label->text().chopped(1)), edit->text());
    // Cancelling the prompt or confirming the same text sends nothing.
    if (!answer || *answer == edit->text()) return;
    const std::optional<int32_t> v = ParseCapValue(answer->toStdString());
    if (!v) {
        Ui().ShowMessage(QString("\"%1\" is not a whole number: nothing was sent.").arg(*answer), kTitleSystemMessage,
                         MessageIcon::Warning);
        return;
    }
    // The cache is set first because WriteCapObject sends the cached value for that index.
    SetCapCacheValue(it->index, *v);
    if (WriteCapObject(Node(), it->index) != 0) {
        ShowDriveFailure(kWriteFailed);
        return;
    }
    // Only this field: the others may hold edits not sent yet.
    edit->setText(QString::number(*v));
}

void TFormCapping::START_CYCLEClick() {
    if (SetCapCycle(Node(), true) != 0)
        ShowDriveFailure(QString::fromStdString(ExchangeFailureText(kWriteFailed, Node())));
}

void TFormCapping::STOP_CYCLEClick() {
    if (SetCapCycle(Node(), false) != 0) ShowDriveFailure(kWriteFailed);
}

void TFormCapping::Timer1Timer() {
    // A tick is skipped while another operation holds the link. The guard marks the link busy for
    // all the reads of this tick.
    if (LinkIsBusy()) return;
    LinkBusyGuard busy;
    // toLatin1 returns 0 for a separator that has no Latin-1 form, in which case '.' is used.
    const char separator = locale().decimalPoint().at(0).toLatin1();
    for (int i : kCapDebugReadOrder) {
        const CapDebugField& f = kCapDebugFields[i];
        // Objects the active dictionary lacks are skipped, so their fields keep showing unread.
        if (FindObjectRow(f.index) < 0) continue;
        const std::optional<std::string> text = ReadCapDebugValue(Node(), f, separator ? separator : '.');
        if (!text) {
            // Runs again when the user leaves the page and comes back.
            Timer1->stop();
            ShowDriveFailure(kReadFailed);
            return;
        }
        // DebugPage pushed the edits in table order, so index i of kCapDebugFields and of
        // DebugFields is the same field.
        DebugFields[std::size_t(i)]->setText(QString::fromStdString(*text));
    }
}
