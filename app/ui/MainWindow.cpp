/*
 * Builds the tool's main window and runs its session with the drive. The constructor puts together
 * menus, toolbar, connect band, drive-info fields and the message and watch monitor inside a
 * scroll area. It then sets up Timer1 at kPollTickMs, the single-shot pollStep_, and Timer2, which
 * keeps the status-bar clock current. Connect and Disconnect switch the window between its two
 * states by enabling the connectedOnly_ actions and filling the info fields. Commands that use the
 * link stop Timer1 around their work and start it again afterwards. Feature windows join through
 * the tools callbacks, and UpdateToolCommands turns those callbacks into visible buttons and menu
 * items.
 */
#include "app/ui/MainWindow.h"

#include "comm/OrderOutcome.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QEventLoop>
#include <QKeyEvent>
#include <QUrl>
#include <algorithm>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/ConfigTransferRun.h"
#include "app/ui/Logo.h"
#include "app/ui/SupportDialogs.h"
#include "comm/CommSettings.h"
#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "comm/ui/SetupDialog.h"
#include "common/Clock.h"
#include "common/ui/LinkLost.h"
#include "common/ui/OpenExternal.h"
#include "common/ui/ProgressRun.h"
#include "common/ui/Prompts.h"
#include "common/ui/WindowPlaces.h"
#include "model/ConfigurationFile.h"
#include "model/ObjectDictionary.h"
#include "operate/DriveCommands.h"

namespace {

// These limits bound both the spin box and the stored last node; FormShow replaces a stored value
// outside 1..127 with 1.
constexpr int kNodeMin = 1;
constexpr int kNodeMax = 127;
const char* const kCfgFilter = "Configuration Files (*.cfg)";

// A file message with the reason (which line, which file) on a line of its own.
QString WithReason(const char* text, const std::string& why) {
    return why.empty() ? QString(text) : QString(text) + "\n" + QString::fromStdString(why);
}

QLineEdit* InfoField(const char* name, int minChars) {
    auto* e = new QLineEdit;
    e->setObjectName(name);
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::NoFocus);
    // The minimum width is the average character width times minChars: 12 characters in a font
    // averaging 7 px gives at least 84 px.
    e->setMinimumWidth(e->fontMetrics().averageCharWidth() * minChars);
    return e;
}

QString Caption(bool offline) {
    // The title is kMainCaption followed by " - Offline Mode" or " - Online Mode".
    return QString(kMainCaption) + (offline ? " - Offline Mode" : " - Online Mode");
}

}  // namespace

TForm1::TForm1(TSetup* setup, QWidget* parent) : QMainWindow(parent), setup_(setup) {
    setObjectName("TForm1");
    setWindowTitle(kMainCaption);
    setMinimumSize(595, 580);

    BuildMenus();
    BuildToolbar();

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(BuildConnectBand());
    layout->addWidget(BuildDriveInfo());
    layout->addWidget(BuildDataMonitor(), 1);
    // On a screen smaller than the window's content the panels scroll.
    auto* scroll = new FitScrollArea;
    scroll->setObjectName("ScrollBody");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(central);
    setCentralWidget(scroll);

    StatusDate = new QLabel;
    StatusDate->setObjectName("StatusDate");
    StatusDate->setMinimumWidth(80);
    StatusTime = new QLabel;
    StatusTime->setObjectName("StatusTime");
    StatusTime->setMinimumWidth(50);
    statusBar()->addWidget(StatusDate);
    statusBar()->addWidget(StatusTime);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kPollTickMs);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    pollStep_ = new QTimer(this);
    pollStep_->setSingleShot(true);
    connect(pollStep_, &QTimer::timeout, this, &TForm1::PollStep);
    Timer2 = new QTimer(this);
    Timer2->setObjectName("Timer2");
    Timer2->setInterval(1000);
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    Timer2->start();
    // Called once by hand so the date and time show at once rather than after the first second.
    Timer2Timer();

    // The window starts disconnected: placeholder fields, connected-only commands disabled, and
    // tool commands hidden until installers set their callbacks.
    ApplyFields(DisconnectedFields());
    SetConnectedOnly(false);
    UpdateToolCommands();
    transferWait = [](int ms) { LinkWaitMs(ms); };  // keeps painting; input waits
    openDocument = [](const QString& path) {
        OpenExternal(QUrl::fromLocalFile(path), "the compare result file " + path);
    };
    resize(1000, 700);
    // A lost drive is said once, here, whichever window found it.
    SetLinkLostReporter([this](const QString& text) { ReportLostDrive(text); });
    // The reporter captures this window, so it is cleared when the window is destroyed; a later
    // loss then no longer reaches a deleted window.
    connect(this, &QObject::destroyed, [] { SetLinkLostReporter(nullptr); });
}

// ---- construction ----------------------------------------------------------------------

void TForm1::BuildMenus() {
    // Each action belongs to the window and calls its member handler when triggered.
    auto action = [this](const char* name, const QString& caption, void (TForm1::*handler)()) {
        auto* a = new QAction(caption, this);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    OpenCfgFile1 = action("OpenCfgFile1", "&Open Cfg File", &TForm1::OpenCfgFile1Click);
    OpenCfgFile1->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    SaveCfgFile1 = action("SaveCfgFile1", "&Save Cfg File", &TForm1::SaveCfgFile1Click);
    SaveCfgFile1->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    SendCfgFile1 = action("SendCfgFile1", "Se&nd Cfg File", &TForm1::SendCfgFile1Click);
    CompareCfgFile1 = action("CompareCfgFile1", "Com&pare Cfg File", &TForm1::CompareCfgFile1Click);
    Exit1 = action("Exit1", "&Exit", &TForm1::Exit1Click);
    Exit1->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    Configuration1 = action("Configuration1", "&Setup", &TForm1::Configuration1Click);
    SwicthOnlineOffline1 = action("SwicthOnlineOffline1", "Switch Online/Offline", &TForm1::SwicthOnlineOffline1Click);
    DriveCustomConfig1 = action("DriveCustomConfig1", "Drive Custom Config", &TForm1::DriveCustomConfig1Click);
    DriveDiagnostics1 = action("DriveDiagnostics1", "Drive Dia&gnostics", &TForm1::DriveDiagnostics1Click);
    RemoteSupport1 = action("RemoteSupport1", "Remote Support", &TForm1::RemoteSupport1Click);
    CheckUpdates1 = action("CheckUpdates1", "Check Updates", &TForm1::CheckUpdates1Click);
    About1 = action("About1", "&About..", &TForm1::About1Click);
    StopMotor1 = action("StopMotor1", "Stop Motor", &TForm1::StopMotorClick);
    StopMotor1->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    StopMotor1->setShortcut(Qt::Key_F10);
    // The emergency key works from every window of the tool, modal boxes and progress
    // dialogs included: the application's event filter takes it first (eventFilter).
    StopMotor1->setShortcutContext(Qt::ApplicationShortcut);
    // The filter is installed on the whole application, so a press of F10 in any window reaches
    // eventFilter before that window handles it.
    qApp->installEventFilter(this);
    StopMotor1->setToolTip("Stop the motor at once (F10)");
    ResetDrive1 = action("ResetDrive1", "Reset Drive", &TForm1::ResetDriveClick);
    ResetDrive1->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    // These commands are enabled only while connected. Installers add more with AddConnectedOnly.
    connectedOnly_ = {ResetDrive1, SendCfgFile1, CompareCfgFile1};

    QMenu* file = menuBar()->addMenu("&File");
    file->addAction(OpenCfgFile1);
    file->addAction(SaveCfgFile1);
    file->addSeparator();
    file->addAction(SendCfgFile1);
    file->addAction(CompareCfgFile1);
    file->addSeparator();
    file->addAction(Exit1);
    QMenu* comm = menuBar()->addMenu("&Communication");
    comm->addAction(Configuration1);
    comm->addAction(SwicthOnlineOffline1);
    QMenu* drive = menuBar()->addMenu("&Drive");
    drive->addAction(StopMotor1);
    drive->addAction(ResetDrive1);
    drive->addAction(DriveCustomConfig1);
    drive->addAction(DriveDiagnostics1);
    // The drive tools' visibility is checked again each time the Drive menu opens, so tools
    // installed after construction appear.
    connect(drive, &QMenu::aboutToShow, this, &TForm1::UpdateToolCommands);
    QMenu* help = menuBar()->addMenu("&Help");
    help->addAction(RemoteSupport1);
    help->addAction(CheckUpdates1);
    help->addSeparator();
    help->addAction(About1);
    // The action is also added to the window itself, so the window holds its F10 shortcut as well
    // as the menu.
    addAction(StopMotor1);
}

void TForm1::BuildToolbar() {
    QToolBar* bar = addToolBar("Commands");
    bar->setObjectName("ToolBar1");
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // setText after setDefaultAction gives the button a shorter caption than the action's, while
    // the icon, enabled state and trigger still come from the action.
    auto button = [bar](QAction* action, const char* name, const QString& caption) {
        auto* b = new QToolButton;
        b->setObjectName(name);
        b->setDefaultAction(action);
        b->setText(caption);
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setMinimumWidth(72);
        bar->addWidget(b);
        return b;
    };
    button(OpenCfgFile1, "BitBtn2", "Open Cfg");
    button(SaveCfgFile1, "BitBtn3", "Save Cfg");
    bar->addSeparator();
    button(StopMotor1, "BitBtn8", "Stop Motor");
    button(ResetDrive1, "BitBtn9", "Reset Drive");
    bar->addSeparator();
    button(Exit1, "BitBtn1", "Exit");
}

QWidget* TForm1::BuildConnectBand() {
    auto* connectBox = new QGroupBox("Drive Connect");
    MOD_ID = new QSpinBox;
    MOD_ID->setObjectName("MOD_ID");
    MOD_ID->setRange(kNodeMin, kNodeMax);
    MOD_ID->setValue(1);
    BitBtn4 = new QPushButton("Connect");
    BitBtn4->setObjectName("BitBtn4");
    BitBtn4->setToolTip("Connect/Disconnect to the Drive");
    BitBtn4->setMinimumWidth(100);
    auto* c = new QHBoxLayout(connectBox);
    c->addWidget(new QLabel("NodeId:"));
    c->addWidget(MOD_ID);
    c->addSpacing(8);
    c->addWidget(BitBtn4);
    connect(BitBtn4, &QPushButton::clicked, this, &TForm1::BitBtn4Click);
    // The link's node follows the spin box on every change, not only on Connect.
    connect(MOD_ID, &QSpinBox::valueChanged, this, [](int v) { Link().nodeId = v; });

    // The protocol test window joins through its installer, which connects Button20.
    auto* services = new QGroupBox("Modbus Services");
    services->setObjectName("ModbusServices");
    Button20 = new QPushButton("Test Protocol");
    Button20->setObjectName("Button20");
    (new QHBoxLayout(services))->addWidget(Button20);

    auto* stats = new QGroupBox("Statistics");
    TXN = new QLabel("0");
    TXN->setObjectName("TXN");
    TXE = new QLabel("0");
    TXE->setObjectName("TXE");
    for (QLabel* l : {TXN, TXE}) {
        l->setMinimumWidth(70);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    auto* image = new QToolButton;
    image->setObjectName("Image1");
    image->setIcon(QIcon(DalkLogo(32)));
    image->setIconSize(QSize(32, 32));
    image->setAutoRaise(true);
    image->setToolTip("About..");
    connect(image, &QToolButton::clicked, this, &TForm1::About1Click);
    auto* s = new QGridLayout(stats);
    s->addWidget(new QLabel("TX #:"), 0, 0);
    s->addWidget(TXN, 0, 1);
    s->addWidget(new QLabel("Err #:"), 1, 0);
    s->addWidget(TXE, 1, 1);
    // The logo spans both statistics rows in the third column.
    s->addWidget(image, 0, 2, 2, 1);

    auto* band = new QWidget;
    auto* b = new QHBoxLayout(band);
    b->setContentsMargins(0, 0, 0, 0);
    b->addWidget(connectBox);
    b->addWidget(services);
    b->addStretch(1);
    b->addWidget(stats);
    return band;
}

QWidget* TForm1::BuildDriveInfo() {
    auto* box = new QGroupBox("Drive Info");
    Edit8 = InfoField("Edit8", 12);
    Edit9 = InfoField("Edit9", 18);
    Edit10 = InfoField("Edit10", 12);
    Edit3 = InfoField("Edit3", 28);
    Edit5 = InfoField("Edit5", 8);
    Edit11 = InfoField("Edit11", 28);
    Edit6 = InfoField("Edit6", 6);
    Edit7 = InfoField("Edit7", 6);
    BOOTVER = InfoField("BOOTVER", 18);
    Edit4 = InfoField("Edit4", 8);
    Edit12 = InfoField("Edit12", 6);
    QFont bold = Edit12->font();
    bold.setBold(true);
    Edit12->setFont(bold);

    auto* g = new QGridLayout(box);
    g->setHorizontalSpacing(8);
    // Each info column uses three grid columns (label, field, optional unit): col 0 uses grid
    // columns 0–2 and col 1 uses 3–5.
    auto row = [g](int r, int col, const char* label, QWidget* field, const char* unit = nullptr) {
        g->addWidget(new QLabel(label), r, col * 3, Qt::AlignRight);
        g->addWidget(field, r, col * 3 + 1);
        if (unit) g->addWidget(new QLabel(unit), r, col * 3 + 2);
    };
    row(0, 0, "Drive Status:", Edit8);
    row(1, 0, "DRIVE Version:", Edit9);
    row(2, 0, "DRIVE Serial Num.:", Edit10);
    row(3, 0, "Firmware Version:", Edit3);
    row(4, 0, "Firmware Checksum:", Edit5);
    row(5, 0, "User Version:", Edit11);
    row(0, 1, "Drive Temperature:", Edit6, "°C");
    row(1, 1, "Drive Voltage:", Edit7, "Vdc");
    row(2, 1, "Boot Version:", BOOTVER);
    row(3, 1, "Boot Checksum:", Edit4);
    row(4, 1, "Calibration:", Edit12);
    // Alt+H opens the Help menu: the button takes the next letter of its caption.
    BitBtn6 = new QPushButton("He&lp");
    BitBtn6->setObjectName("BitBtn6");
    BitBtn6->setToolTip("Open Drive Status Window");
    BitBtn7 = new QPushButton("Errors");
    BitBtn7->setObjectName("BitBtn7");
    BitBtn7->setToolTip("Open Errors History Window");
    connect(BitBtn6, &QPushButton::clicked, this, &TForm1::BitBtn6Click);
    connect(BitBtn7, &QPushButton::clicked, this, &TForm1::BitBtn7Click);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BitBtn6);
    buttons->addWidget(BitBtn7);
    buttons->addStretch(1);
    // The Help and Errors buttons sit in row 5 under the right-hand fields (grid column 4).
    g->addLayout(buttons, 5, 4);
    // Esc opens the errors history, as the window's cancel button.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        // The shortcut acts only when the errors tool is installed (the button is visible) and the
        // drive is connected (the button is enabled).
        if (BitBtn7->isVisibleTo(this) && BitBtn7->isEnabled()) BitBtn7Click();
    });
    g->setColumnStretch(1, 3);
    g->setColumnStretch(4, 2);
    g->setColumnMinimumWidth(2, 12);
    return box;
}

QWidget* TForm1::BuildDataMonitor() {
    auto* box = new QGroupBox("Data Monitor");

    auto* messages = new QGroupBox("Messages");
    MSG_List = new QPlainTextEdit;
    MSG_List->setObjectName("MSG_List");
    MSG_List->setReadOnly(true);
    MSG_List->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MSG_List->setContextMenuPolicy(Qt::ActionsContextMenu);
    Clear1 = new QAction("Clear", MSG_List);
    Clear1->setObjectName("Clear1");
    connect(Clear1, &QAction::triggered, this, &TForm1::Clear1Click);
    MSG_List->addAction(Clear1);
    (new QVBoxLayout(messages))->addWidget(MSG_List);

    auto* watch = new QGroupBox("Watch");
    Lista_Mon = new QListWidget;
    Lista_Mon->setObjectName("Lista_Mon");
    Lista_Mon->setToolTip("Press right mouse button to display popup menu");
    Lista_Mon->setFlow(QListView::TopToBottom);
    Lista_Mon->setResizeMode(QListView::Adjust);
    Lista_Mon->setContextMenuPolicy(Qt::ActionsContextMenu);
    ChangeValue1 = new QAction("Change Value", Lista_Mon);
    ChangeValue1->setObjectName("ChangeValue1");
    Delete1 = new QAction("Delete", Lista_Mon);
    Delete1->setObjectName("Delete1");
    DeleteAll1 = new QAction("Delete All", Lista_Mon);
    DeleteAll1->setObjectName("DeleteAll1");
    connect(ChangeValue1, &QAction::triggered, this, &TForm1::ChangeValue1Click);
    connect(Delete1, &QAction::triggered, this, &TForm1::Delete1Click);
    connect(DeleteAll1, &QAction::triggered, this, &TForm1::DeleteAll1Click);
    Lista_Mon->addActions({ChangeValue1, Delete1, DeleteAll1});
    // A double-click does the same as Change Value on the clicked line.
    connect(Lista_Mon, &QListWidget::itemDoubleClicked, this, [this] { ChangeValue1Click(); });
    (new QVBoxLayout(watch))->addWidget(Lista_Mon);

    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(messages);
    split->addWidget(watch);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 2);
    split->setChildrenCollapsible(false);
    auto* l = new QVBoxLayout(box);
    l->addWidget(split);
    return box;
}

// ---- showing, closing ----------------------------------------------------------------

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // FormShow runs on the first show only; later show events skip it.
    if (firstShow_) {
        firstShow_ = false;
        FormShow();
    }
}

void TForm1::FormShow() {
    const int node = Settings().lastNode;
    // A stored node outside the spin box's range falls back to 1 instead of being clamped by the
    // spin box.
    MOD_ID->setValue(node >= kNodeMin && node <= kNodeMax ? node : kNodeMin);
    Link().nodeId = MOD_ID->value();
    Timer1->start();
    SelectDictionary(false);  // the current table until a drive tells otherwise
    RebuildWatchIndex();
    UpdateToolCommands();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (LinkIsBusy()) {
        // An operation is talking to the drive (the window paints meanwhile): stop it at
        // its next step and close once it has ended.
        ProgressRun::CancelAll();
        event->ignore();
        // The close is tried again after one poll tick, and this repeats, cancelling again each
        // time, until the operation has ended.
        QTimer::singleShot(kPollTickMs, this, &QWidget::close);
        return;
    }
    // The feature windows live on their own on the desktop and close with this one.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible() && !w->close()) {
            event->ignore();  // a window that cannot be closed now (its procedure runs)
            return;
        }
    Timer1->stop();
    // The node and settings are saved only when the close goes through.
    Settings().lastNode = MOD_ID->value();
    SaveCommSettings(Settings());
    event->accept();
    // Ends the application's event loop directly rather than waiting for the last window to close.
    QApplication::quit();
}

void TForm1::Exit1Click() { close(); }

// ---- connection ----------------------------------------------------------------------

void TForm1::ApplyFields(const DriveInfoFields& f) {
    // A field with an empty optional keeps its current text, so a partial result changes only the
    // fields it carries.
    auto put = [](QLineEdit* e, const std::optional<std::string>& text) {
        if (text) e->setText(QString::fromStdString(*text));
    };
    put(Edit8, f.driveStatus);
    put(Edit9, f.systemCode);
    put(Edit10, f.serialNumber);
    put(Edit3, f.firmwareVersion);
    put(Edit5, f.firmwareChecksum);
    put(Edit11, f.userVersion);
    put(Edit6, f.temperature);
    put(Edit7, f.voltage);
    put(BOOTVER, f.bootVersion);
    put(Edit4, f.bootChecksum);
    put(Edit12, f.calibration);
    // The colour changes only for a real calibration value. The no-number placeholder leaves the
    // last style in place.
    if (f.calibration && *f.calibration != kNoNumberText)
        Edit12->setStyleSheet(f.calibrationOk ? "color: green;" : "color: red;");
}

void TForm1::AddConnectedOnly(QAction* action) {
    connectedOnly_.push_back(action);
    // The action is enabled now if Connected is nonzero, so an action added late matches the
    // current state.
    action->setEnabled(Connected != 0);
}

void TForm1::SetConnectedOnly(bool enabled) {
    for (QAction* a : connectedOnly_) a->setEnabled(enabled);
    BitBtn6->setEnabled(enabled);
    BitBtn7->setEnabled(enabled);
}

void TForm1::UpdateToolCommands() {
    // A button or item shows only when an installer has set its callback. Drive Custom Config
    // shows if any of its three windows is set.
    BitBtn6->setVisible(bool(tools.driveStatus));
    BitBtn7->setVisible(bool(tools.errorsHistory));
    DriveCustomConfig1->setVisible(tools.programCells || tools.programBlock || tools.capping);
    DriveDiagnostics1->setVisible(bool(tools.diagnostics));
}

void TForm1::BitBtn4Click() {
    if (Connected) {
        Disconnect();
    } else {
        Connect();
    }
}

void TForm1::Connect() {
    Link().nodeId = MOD_ID->value();
    // Any poll cycle left from before is dropped, so polling starts afresh with the new
    // connection.
    poll_ = {};
    ConnectionResult r;
    {
        // The progress dialog lives only inside this block, so it is gone before the fields are
        // filled or a message box appears.
        ProgressRun run(this, "Connect");
        r = ConnectDrive(uint8_t(MOD_ID->value()), run.Progress());
    }
    ShowStatistics();
    ApplyFields(r.fields);
    // The watch index is rebuilt only when the drive brought a different dictionary.
    if (r.dictionaryChanged) RebuildWatchIndex();
    // On failure the statistics and any fields the attempt returned still show, and the window
    // stays in the disconnected state.
    if (!r.connected) {
        Ui().ShowMessage(QString::fromStdString(r.stopMessage), kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    ForgetLinkLostReport();
    BitBtn4->setText("Disconnect");
    MOD_ID->setEnabled(false);
    SetConnectedOnly(true);
    nextPollTime_ = 0;
    Q_EMIT ConnectionChanged(true);
    // The question is asked only when the drive reports an emergency. The status window opens only
    // if the user agrees and that tool is installed.
    if (r.emergency && Ui().Ask(kEmergencyQuestion, kTitleSystemMessage, MessageIcon::Warning) && tools.driveStatus)
        tools.driveStatus();
}

void TForm1::Disconnect() {
    poll_ = {};
    DisconnectDrive();
    BitBtn4->setText("Connect");
    MOD_ID->setEnabled(true);
    SetConnectedOnly(false);
    ApplyFields(DisconnectedFields());
    Q_EMIT ConnectionChanged(false);
}

void TForm1::Reconnect() {
    // A disconnected window does nothing. Otherwise it runs a full Disconnect and then Connect,
    // which reads the drive's identity again.
    if (!Connected) return;
    Disconnect();
    Connect();
}

// ---- commands ------------------------------------------------------------------------

void TForm1::StopMotorClick() {
    // Any nonzero result from StopMotor counts as a failure and shows the exchange failure text
    // for this node.
    if (StopMotor(uint8_t(MOD_ID->value())) != 0)
        Ui().ShowMessage(QString::fromStdString(ExchangeFailureText("Unable send command!", uint8_t(MOD_ID->value()))),
                         kTitleSystemMessage, MessageIcon::Error);
}

void TForm1::StopMotorFromAnywhere() {
    // With the link free, the stop goes out at once. Otherwise StopLinkUntilFree is called and one
    // stop is queued for when the link is free. stopQueued_ makes further presses meanwhile add no
    // more.
    if (!LinkIsBusy()) return StopMotorClick();
    StopLinkUntilFree();
    if (stopQueued_) return;
    stopQueued_ = true;
    RunWhenLinkFree([this] {
        stopQueued_ = false;
        const uint8_t node = uint8_t(MOD_ID->value());
        if (StopMotor(node) == 0) return;
        // The box waits for the event loop: the operation that held the link is still
        // unwinding.
        const QString text = QString::fromStdString(ExchangeFailureText("Unable send command!", node));
        QTimer::singleShot(0, this, [text] { Ui().ShowMessage(text, kTitleSystemMessage, MessageIcon::Error); });
    });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // Both event types are caught. Taking ShortcutOverride keeps the shortcut from firing on its
    // own, and the KeyPress that follows does the work.
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Only plain F10 counts; the keypad flag is ignored, so Shift+F10 and other combinations
        // pass through.
        if (key->key() == Qt::Key_F10 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // Taking the override keeps the shortcut from firing too: the key press that
            // follows comes here, whichever window has the focus, modal or not.
            event->accept();
            // Auto-repeat presses are still swallowed but queue no further stops.
            if (event->type() == QEvent::KeyPress && !key->isAutoRepeat()) StopMotorFromAnywhere();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::ResetDriveClick() {
    if (!Ui().Ask("Are you sure to reset Drive?", kTitleWarning, MessageIcon::Warning)) return;
    // The drive restarts at once: no reply is expected, and silence is no failure; a drive
    // that answers with a refusal has not restarted, and says so.
    if (ResetDrive(uint8_t(MOD_ID->value())) != 0 && DriveRefused(Link()))
        Ui().ShowMessage(QString::fromStdString("The drive refused the reset: " + LinkFailureText(Link())),
                         kTitleSystemMessage, MessageIcon::Error);
}

void TForm1::SwicthOnlineOffline1Click() {
    LinkState& link = Link();
    // The flag toggles between 1 and 0, and the message tells the user which mode is now active.
    if (link.offline) {
        Ui().ShowMessage("Switched to Online mode", kTitleSystemMessage, MessageIcon::Information);
        link.offline = 0;
    } else {
        Ui().ShowMessage("Switched to Offline mode. The communication with the devices is simulated.",
                         kTitleSystemMessage, MessageIcon::Information);
        link.offline = 1;
    }
    poll_ = {};  // the running cycle belonged to the other mode
    // The title shows the new mode.
    setWindowTitle(Caption(link.offline));
}

void TForm1::Configuration1Click() {
    Timer1->stop();
    // The setup dialog runs with the poll stopped. Without a setup dialog the timer still
    // restarts.
    if (setup_) setup_->exec();
    Timer1->start();
}

void TForm1::OpenCfgFile1Click() {
    CommSettings& s = Settings();
    // The dialog starts in the folder last used for opening. Cancelling returns an empty name and
    // nothing changes.
    const QString file = Ui().OpenFileName(
        {"Open Configuration File", QString::fromStdString(CommSettings::Folder(s.openConfigFolder)), kCfgFilter, "cfg", {}});
    if (file.isEmpty()) return;
    // The capping window is closed and the poll stopped before the file is read.
    if (tools.closeCapping) tools.closeCapping();
    Timer1->stop();
    std::vector<int32_t> watch;
    std::string why;
    // On success watch holds the object indices listed in the file; on failure why holds the
    // reason shown to the user.
    const ConfigFileStatus status = LoadConfiguration(file.toStdString(), watch, transferWait, &why);
    if (status == ConfigFileStatus::Ok) {
        Lista_Mon->clear();
        // One index rebuild for the whole file: a rebuild measures every line's width,
        // and one per line froze the window for half a second with 256 lines.
        for (int32_t index : watch) {
            const int row = FindObjectRow(index);
            // Indices missing from the dictionary (row -1) are skipped, and lines beyond
            // kMaxWatchLines are dropped.
            if (row >= 0 && Lista_Mon->count() < kMaxWatchLines)
                Lista_Mon->addItem(QString::fromStdString(WatchLineUnread(row)));
        }
        RebuildWatchIndex();
        // The folder is remembered only after a successful load.
        CommSettings::SetFolderOf(s.openConfigFolder, file.toStdString());
    } else {
        // Each failure status has its own text; any status other than NotRecognized or BadValue
        // shows the general load error.
        const char* text = status == ConfigFileStatus::NotRecognized ? kConfigNotRecognized
                           : status == ConfigFileStatus::BadValue    ? kConfigBadValue
                                                                     : kConfigLoadError;
        Ui().ShowMessage(WithReason(text, why), kTitleSystemMessage, MessageIcon::Error);
    }
    // The poll restarts after both success and failure.
    Timer1->start();
}

void TForm1::SaveCfgFile1Click() {
    CommSettings& s = Settings();
    if (tools.closeCapping) tools.closeCapping();
    const QString file = Ui().SaveFileName(
        {"Save Configuration File", QString::fromStdString(CommSettings::Folder(s.saveConfigFolder)), kCfgFilter, "cfg", {}});
    if (file.isEmpty()) return;
    // The current watch indices are saved. The folder is remembered only when the save succeeds.
    if (std::string why; SaveConfiguration(file.toStdString(), WatchIndices(), {}, &why) != ConfigFileStatus::Ok) {
        Ui().ShowMessage(WithReason(kConfigSaveError, why), kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    CommSettings::SetFolderOf(s.saveConfigFolder, file.toStdString());
}

void TForm1::SendCfgFile1Click() { RunTransfer(true); }
void TForm1::CompareCfgFile1Click() { RunTransfer(false); }

void TForm1::RunTransfer(bool send) {
    // The file is picked from the folder last used for opening, but that folder is not updated
    // here.
    const QString file = Ui().OpenFileName({"Open Configuration File",
                                            QString::fromStdString(CommSettings::Folder(Settings().openConfigFolder)),
                                            kCfgFilter, "cfg", {}});
    if (file.isEmpty()) return;
    Timer1->stop();
    TransferRun run;
    {
        ProgressRun progress(this, send ? "Send Cfg File" : "Compare Cfg File");
        run = RunConfigTransfer(send, file.toStdString(), uint8_t(MOD_ID->value()), Edit9->text().toStdString(),
                                transferWait, progress.Progress());
    }
    // DropConnection runs before any message shows, so the window is already disconnected when the
    // messages appear.
    if (run.end == OperationEnd::ConnectionLost) DropConnection();
    // Messages show one box at a time in order, the final one last.
    for (const auto& m : run.messages)
        Ui().ShowMessage(QString::fromStdString(m.text), QString::fromStdString(m.title), m.icon);
    // The result file opens only when the run asks for it and an opener is set.
    if (run.openResultFile && openDocument) openDocument(QString::fromStdString(run.resultPath));
    Timer1->start();
}

void TForm1::About1Click() {
    TAbout about(this);
    about.exec();
}

void TForm1::CheckUpdates1Click() {
    TFormCheckUpd check(this);
    check.exec();
}

void TForm1::RemoteSupport1Click() {
    TFormRemoteSupport support(this);
    support.exec();
}

void TForm1::DriveCustomConfig1Click() {
    const auto code = Ui().InputText("Enter Custom Code", "Code", QString(), true);
    if (!code) return;
    const CustomWindow opened = CheckCustomCode(LoadAccessCodes(), code->toStdString());
    UpgradeStoredCode(opened, code->toStdString());  // an entry of the earlier form becomes Argon2id
    switch (opened) {
        case CustomWindow::ProgramCells:
            if (tools.programCells) tools.programCells();
            break;
        case CustomWindow::ProgramBlock:
            if (tools.programBlock) tools.programBlock();
            break;
        case CustomWindow::Capping:
            if (tools.capping) tools.capping();
            break;
        // A code that matches nothing opens no window and shows no message.
        case CustomWindow::None: break;
    }
}

void TForm1::DriveDiagnostics1Click() {
    const AccessCodeTable codes = LoadAccessCodes();
    DiagnosticsMode mode = DiagnosticsMode::None;
    // When the password file grants full diagnostics, no password is asked.
    if (PasswordFileGrantsFullDiagnostics(codes)) {
        mode = DiagnosticsMode::Full;
    } else {
        const auto password = Ui().InputText("Enter Password", "Password", QString(), true);
        if (!password) return;
        mode = CheckDiagnosticsPassword(codes, password->toStdString());
        UpgradeStoredCode(mode, password->toStdString());
    }
    // A wrong password gives None, and nothing opens.
    if (mode != DiagnosticsMode::None && tools.diagnostics) tools.diagnostics(mode);
}

void TForm1::BitBtn6Click() {
    // Ignored while disconnected or when no status tool is installed.
    if (Connected && tools.driveStatus) tools.driveStatus();
}

void TForm1::BitBtn7Click() {
    if (Connected && tools.errorsHistory) tools.errorsHistory();
}

void TForm1::Timer2Timer() {
    const QLocale locale;
    // The date uses the locale's short format; the time is always 24-hour HH:mm:ss.
    StatusDate->setText(locale.toString(QDate::currentDate(), QLocale::ShortFormat));
    StatusTime->setText(locale.toString(QTime::currentTime(), "HH:mm:ss"));
}
