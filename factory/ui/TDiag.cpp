/*
 * Runs the drive diagnostics dialog: eight tab pages of fields built from DiagPage layouts,
 * periodic sampling with an optional capture file, a drive report, memory read and write, and
 * factory tools that are shown only in full mode. BuildFieldsPage records every field editor in
 * fields_ by objectName, and ShowPage writes a page's texts into those editors. Refresh handlers
 * read blocks into the shared data_ and then show the matching pages, with ReadOrSay setting the
 * status line and reporting failures. Open chooses the mode and asks for the operator, FormShow
 * resets the pages for that mode, and done will not close while a factory tool runs.
 */
#include "factory/ui/TDiag.h"

#include "factory/ui/CalibrationButtons.h"
#include "factory/ui/FinalCustomizationGroup.h"

#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "common/ui/DialogFlags.h"
#include "common/ui/LinkLost.h"
#include "common/ui/OpenExternal.h"
#include "common/ui/ProgressRun.h"
#include "common/ui/Prompts.h"
#include "common/ui/PushButton.h"
#include "common/ui/Unread.h"
#include "common/ui/WindowPlaces.h"
#include "factory/DiagMemory.h"
#include "model/Connection.h"

namespace {

// Sample interval in milliseconds: 100 to 5000 in steps of 100, starting at 500.
constexpr int kSampleRateMin = 100, kSampleRateMax = 5000, kSampleRateStep = 100, kSampleRateDefault = 500;
// Row 0 holds the Address/Value headers, which leaves 128 rows for data.
constexpr int kMemoryGridRows = 129;

// The "Phase A "/"Phase B " prefix (8 characters) is dropped because the column headers name the
// phase: "Phase B Current" becomes "Current:".
QString LabelText(const std::string& label) {
    QString text = QString::fromStdString(label);
    if (text.startsWith("Phase A ") || text.startsWith("Phase B ")) text = text.mid(8);
    return text + ":";
}

// Prefers a non-empty USER variable, then getlogin(), and otherwise returns an empty string.
std::string LoginName() {
    if (const char* user = std::getenv("USER"); user && *user) return user;
    if (const char* login = getlogin()) return login;
    return {};
}

}  // namespace

TDiag::TDiag(TDiagHost host, QWidget* parent) : QDialog(parent, kDialogFlags | Qt::WindowMinimizeButtonHint), host_(std::move(host)) {
    setObjectName("TDiag");
    setWindowTitle("Drive Diagnostics");
    // The capture file defaults to capture.txt in the start folder until SpeedButton1 picks
    // another path.
    capturePath_ = QDir(StartFolder(QString())).filePath("capture.txt");
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    connect(Timer1, &QTimer::timeout, this, &TDiag::Timer1Timer);

    PageControl1 = new QTabWidget;
    PageControl1->setObjectName("PageControl1");
    PageControl1->setUsesScrollButtons(false);  // all eight pages in sight
    const DiagData empty;

    // Diagnostic Param.
    QWidget* diag = BuildFieldsPage(DiagnosticPage(empty), 28, {"PHASE A", "PHASE B", ""});
    BitBtn2 = PushButton("BitBtn2", "&Refresh");
    BitBtn3 = PushButton("BitBtn3", "Start");
    SRATE = new QSpinBox;
    SRATE->setObjectName("SRATE");
    SRATE->setRange(kSampleRateMin, kSampleRateMax);
    SRATE->setSingleStep(kSampleRateStep);
    SRATE->setValue(kSampleRateDefault);
    SRATE->setSuffix(" ms");
    SRATE->findChild<QLineEdit*>()->setReadOnly(true);  // changed with its arrows only
    CAPTURE = new QCheckBox("Write to disk");
    CAPTURE->setObjectName("CAPTURE");
    APPDATA = new QCheckBox("Append data");
    APPDATA->setObjectName("APPDATA");
    APPDATA->setChecked(true);
    SpeedButton1 = new QToolButton;
    SpeedButton1->setObjectName("SpeedButton1");
    SpeedButton1->setText("...");
    SpeedButton1->setToolTip("Change capture filename");
    auto* sampling = new QHBoxLayout;
    sampling->addWidget(BitBtn2);
    sampling->addWidget(BitBtn3);
    sampling->addWidget(new QLabel("Sample Rate:"));
    sampling->addWidget(SRATE);
    sampling->addWidget(CAPTURE);
    sampling->addWidget(APPDATA);
    sampling->addWidget(SpeedButton1);
    sampling->addStretch();
    // BuildFieldsPage always gives its page a QVBoxLayout, and this cast relies on that.
    static_cast<QVBoxLayout*>(diag->layout())->addLayout(sampling);
    PageControl1->addTab(diag, "Diagnostic Param.");

    // Working Param.
    QWidget* working = BuildFieldsPage(WorkingPage(empty), 9);
    BitBtn1 = PushButton("BitBtn1", "&Refresh");
    BitBtn13 = PushButton("BitBtn13", "Reset &Value");
    BitBtn15 = PushButton("BitBtn15", "Save All Drive Infos");
    ProgressBar1 = new QProgressBar;
    ProgressBar1->setObjectName("ProgressBar1");
    // The range is in report steps, matching the done values that WriteDriveReport reports.
    ProgressBar1->setRange(0, kReportSteps);
    ProgressBar1->setValue(0);
    auto* workingRow = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{BitBtn1, BitBtn13, BitBtn15, ProgressBar1}) workingRow->addWidget(w);
    static_cast<QVBoxLayout*>(working->layout())->addLayout(workingRow);
    PageControl1->addTab(working, "Working Param.");

    auto simplePage = [this](const DiagPage& layout, int rows, QPushButton* refresh, const char* title) {
        QWidget* page = BuildFieldsPage(layout, rows);
        auto* row = new QHBoxLayout;
        row->addWidget(refresh);
        row->addStretch();
        static_cast<QVBoxLayout*>(page->layout())->addLayout(row);
        PageControl1->addTab(page, title);
    };
    BitBtn4 = PushButton("BitBtn4", "&Refresh");
    simplePage(AlarmsPage(empty), 10, BitBtn4, "Alarms");
    BitBtn5 = PushButton("BitBtn5", "&Refresh");
    simplePage(ConstantsPage(empty), 7, BitBtn5, "Constants");

    // Calibration Values, with the ADC offsets group and the factory tools' row.
    DiagPage calibration = CalibrationPage(empty);
    // SENSTYPE is a combo built below, not a line edit, so it is removed from the generic layout;
    // ShowPage still sets it by name.
    std::erase_if(calibration, [](const DiagField& f) { return f.control == "SENSTYPE"; });
    QWidget* cal = BuildFieldsPage(calibration, 10);
    auto* sensorRow = new QHBoxLayout;
    SENSTYPE = new QComboBox;
    SENSTYPE->setObjectName("SENSTYPE");
    for (const char* name : kSensorTypeNames) SENSTYPE->addItem(name);
    sensorRow->addWidget(new QLabel("Thermal Sensor:"));
    sensorRow->addWidget(SENSTYPE);
    sensorRow->addStretch();
    auto* calLayout = static_cast<QVBoxLayout*>(cal->layout());
    calLayout->addLayout(sensorRow);
    auto* adcGroup = new QGroupBox("ADC Offsets");
    adcGroup->setObjectName("ADC_Offsets");
    QWidget* adcFields = BuildFieldsPage(AdcOffsetsPage(empty), 9, {"PHASE A", "PHASE B"});
    auto* adcLayout = new QVBoxLayout(adcGroup);
    adcLayout->setContentsMargins(2, 2, 2, 2);
    adcLayout->addWidget(adcFields);
    calLayout->addWidget(adcGroup);
    BitBtn6 = PushButton("BitBtn6", "&Refresh");
    // The row ends with a stretch, and AddFactoryTool inserts tools before it so they stay left of
    // the stretch.
    toolRow_ = new QHBoxLayout;
    toolRow_->setObjectName("FactoryTools");
    toolRow_->addWidget(BitBtn6);
    toolRow_->addStretch();
    calLayout->addLayout(toolRow_);
    PageControl1->addTab(cal, "Calibration Values");
    // The calibration tools (full mode) store the page's fields.
    auto* calibrationTools = new QWidget;
    calibrationTools->setObjectName("CalibrationTools");
    auto* calibrationRow = new QHBoxLayout(calibrationTools);
    calibrationRow->setContentsMargins(0, 0, 0, 0);
    CalibrationPageContext context;
    context.node = [this] { return Node(); };
    // identity() is indexed directly here; without an identity callback both texts are empty.
    context.firmwareText = [this] { return host_.identity ? host_.identity()[2] : std::string(); };
    context.driveVersionText = [this] { return host_.identity ? host_.identity()[0] : std::string(); };
    // After a successful STORE the calibration page is read again from the drive.
    context.stored = [this] { BitBtn6Click(); };
    // lastRead is left unset, so every STORE reads the calibration blocks from the drive first.
    calibrationButtons_ = new CalibrationButtons(cal, calibrationRow, context);
    // Registered as a factory tool, so it is visible only in full mode.
    AddFactoryTool(calibrationTools);

    BitBtn7 = PushButton("BitBtn7", "&Refresh");
    simplePage(PeripheralsPage(empty), 6, BitBtn7, "Internal Peripherals");
    BitBtn8 = PushButton("BitBtn8", "&Refresh");
    simplePage(MotorPage(empty), 13, BitBtn8, "Motor");

    // Memory.
    auto* memory = new QWidget;
    auto* memLayout = new QGridLayout(memory);
    // The start address is kept as text and parsed by ParseMemoryAddress on each Read or Write.
    ADDR = new QLineEdit("200");
    ADDR->setObjectName("ADDR");
    DTYPE = new QComboBox;
    DTYPE->setObjectName("DTYPE");
    DTYPE->addItems({"WORD", "DWORD", "FLOAT"});
    NITEMS = new QSpinBox;
    NITEMS->setObjectName("NITEMS");
    NITEMS->setRange(1, kMemoryMaxItems);
    TDEC = new QRadioButton("Dec");
    TDEC->setObjectName("TDEC");
    TDEC->setChecked(true);
    THEX = new QRadioButton("Hex");
    THEX->setObjectName("THEX");
    BitBtn9 = PushButton("BitBtn9", "Read");
    BitBtn9->setDefault(true);
    BitBtn10 = PushButton("BitBtn10", "Write");
    MEM_DATA = new QTableWidget(kMemoryGridRows, 2);
    MEM_DATA->setObjectName("MEM_DATA");
    MEM_DATA->horizontalHeader()->hide();
    MEM_DATA->verticalHeader()->hide();
    MEM_DATA->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MEM_DATA->setItem(0, 0, new QTableWidgetItem("Address"));
    MEM_DATA->setItem(0, 1, new QTableWidgetItem("Value"));
    // r counts the form's rows; the grid spans all of them in column 2, plus the stretch row.
    int r = 0;
    memLayout->addWidget(new QLabel("Start Address:"), r, 0);
    memLayout->addWidget(ADDR, r++, 1);
    memLayout->addWidget(new QLabel("Data Type:"), r, 0);
    memLayout->addWidget(DTYPE, r++, 1);
    memLayout->addWidget(new QLabel("Items #:"), r, 0);
    memLayout->addWidget(NITEMS, r++, 1);
    memLayout->addWidget(new QLabel("Format:"), r, 0);
    auto* format = new QHBoxLayout;
    format->addWidget(TDEC);
    format->addWidget(THEX);
    memLayout->addLayout(format, r++, 1);
    memLayout->addWidget(BitBtn9, r, 0);
    memLayout->addWidget(BitBtn10, r++, 1);
    memLayout->setRowStretch(r, 1);
    memLayout->addWidget(MEM_DATA, 0, 2, r + 1, 1);
    memLayout->setColumnStretch(2, 1);
    PageControl1->addTab(memory, "Memory");

    FC_Phase = new QLabel;
    FC_Phase->setObjectName("FC_Phase");
    FC_Phase->setAlignment(Qt::AlignCenter);
    StatusLine = new QLabel;
    StatusLine->setObjectName("StatusLine");
    // Larger than a small screen in full mode: the content scrolls there.
    auto* top = new QVBoxLayout(ScrollBody(this));
    factoryColumn_ = new QHBoxLayout;
    factoryColumn_->addWidget(PageControl1);
    top->addLayout(factoryColumn_);
    top->addWidget(FC_Phase);
    top->addWidget(StatusLine);

    connect(BitBtn1, &QPushButton::clicked, this, &TDiag::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TDiag::BitBtn2Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TDiag::BitBtn3Click);
    connect(BitBtn4, &QPushButton::clicked, this, &TDiag::BitBtn4Click);
    connect(BitBtn5, &QPushButton::clicked, this, &TDiag::BitBtn5Click);
    connect(BitBtn6, &QPushButton::clicked, this, &TDiag::BitBtn6Click);
    connect(BitBtn7, &QPushButton::clicked, this, &TDiag::BitBtn7Click);
    connect(BitBtn8, &QPushButton::clicked, this, &TDiag::BitBtn8Click);
    connect(BitBtn9, &QPushButton::clicked, this, &TDiag::BitBtn9Click);
    connect(BitBtn10, &QPushButton::clicked, this, &TDiag::BitBtn10Click);
    connect(BitBtn13, &QPushButton::clicked, this, &TDiag::BitBtn13Click);
    connect(BitBtn15, &QPushButton::clicked, this, &TDiag::BitBtn15Click);
    connect(SpeedButton1, &QToolButton::clicked, this, &TDiag::SpeedButton1Click);
    adjustSize();
}

TDiag::~TDiag() = default;

// Fields fill a column top to bottom before starting the next; column c takes grid columns 2c
// (label) and 2c+1 (edit). With 9 rows per column, field 20 lands in column 2, row 2 (3 with
// headers), at grid columns 4 and 5.
QWidget* TDiag::BuildFieldsPage(const DiagPage& layout, int rowsPerColumn, const QStringList& headers) {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(2);
    const int headerRows = headers.isEmpty() ? 0 : 1;
    for (int c = 0; c < headers.size(); ++c) grid->addWidget(new QLabel("<b>" + headers[c] + "</b>"), 0, 2 * c + 1);
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const DiagField& f = layout[i];
        const int column = int(i) / rowsPerColumn, row = int(i) % rowsPerColumn + headerRows;
        auto* edit = new QLineEdit;
        const QString name = QString::fromStdString(f.control);
        edit->setObjectName(name);
        edit->setReadOnly(true);
        GreyWhenUnread(edit);  // "----" until the drive's value is read
        edit->setMinimumWidth(f.control.ends_with("_LABEL") ? 150 : 95);
        edit->setMaximumWidth(f.control.ends_with("_LABEL") ? 200 : 110);
        // A control name used twice replaces the earlier entry, so Field finds only the last
        // editor with that name.
        fields_[name] = edit;
        QString label = LabelText(f.label);
        // A unit goes before the colon: "Current:" with unit "A" becomes "Current (A):".
        if (!f.unit.empty()) label = label.chopped(1) + " (" + QString::fromStdString(f.unit) + "):";
        grid->addWidget(new QLabel(label), row, 2 * column);
        grid->addWidget(edit, row, 2 * column + 1);
    }
    // A stretch column after the last one keeps the field columns packed to the left.
    grid->setColumnStretch(grid->columnCount(), 1);
    v->addLayout(grid);
    v->addStretch();
    return page;
}

// Returns nullptr for a name no page created.
QLineEdit* TDiag::Field(const QString& control) const {
    const auto it = fields_.find(control);
    return it == fields_.end() ? nullptr : it->second;
}

void TDiag::ShowPage(const DiagPage& page) {
    for (const DiagField& f : page) {
        // The combo is matched by item text; a text that matches no item leaves the selection
        // unchanged.
        if (f.control == "SENSTYPE") {
            for (int i = 0; i < SENSTYPE->count(); ++i)
                if (SENSTYPE->itemText(i).toStdString() == f.text) SENSTYPE->setCurrentIndex(i);
            continue;
        }
        if (QLineEdit* e = Field(QString::fromStdString(f.control))) e->setText(QString::fromStdString(f.text));
    }
}

// Without a node callback, node 1 is used.
uint8_t TDiag::Node() const { return uint8_t(host_.node ? host_.node() : 1); }

// A result of 0 means success and clears the status line; any other value sets the status line and
// reports the failure.
bool TDiag::ReadOrSay(int result, const char* failure) {
    if (result == 0) {
        StatusLine->clear();
        return true;
    }
    // A drive that went silent is said once, by the main window; this window says what it
    // could not do in its status line.
    StatusLine->setText(DriveSeemsLost() ? QString("No answer from the drive: %1").arg(failure) : QString(failure));
    ShowDriveFailure(failure, kTitleSystemError);
    return false;
}

// Sampling is exactly the time Timer1 is running.
bool TDiag::Sampling() const { return Timer1->isActive(); }

void TDiag::AddFactoryTool(QWidget* tool) {
    // count() - 1 is the position of the trailing stretch, so the tool goes just before it.
    toolRow_->insertWidget(toolRow_->count() - 1, tool);
    factoryTools_.push_back(tool);
    tool->setVisible(state_.fullMode);
}

void TDiag::AddFullModeShowHook(std::function<void()> hook) { fullModeHooks_.push_back(std::move(hook)); }

void TDiag::AddFactoryGroup(QWidget* group) {
    factoryColumn_->addWidget(group, 0, Qt::AlignTop);
    factoryTools_.push_back(group);
    group->setVisible(state_.fullMode);
}

bool TDiag::Open(DiagnosticsMode mode) {
    // DiagnosticsMode::None returns false and leaves the window hidden.
    if (mode == DiagnosticsMode::None) return false;
    state_.fullMode = mode == DiagnosticsMode::Full;
    if (state_.fullMode) {
        // The operator signs what the factory tools record; the PC's login goes with it.
        for (;;) {
            const auto name = Ui().InputText("Operator", "Insert Operator Name:", QString::fromStdString(state_.operatorName));
            if (!name) return false;
            if (!name->trimmed().isEmpty()) {
                state_.operatorName = name->trimmed().toStdString();
                break;
            }
        }
        state_.loginName = LoginName();
    }
    // FormShow runs before show(), so the window first appears with the pages already reset for
    // the mode.
    FormShow();
    show();
    raise();
    activateWindow();
    return true;
}

void TDiag::FormShow() {
    BitBtn3->setText("Start");
    BitBtn2->setEnabled(true);
    CAPTURE->setEnabled(true);
    APPDATA->setEnabled(true);
    DTYPE->setCurrentIndex(0);
    // What the pages showed last time is not the drive's now.
    for (const auto& [name, edit] : fields_) MarkUnread(edit);
    StatusLine->clear();
    for (QWidget* tool : factoryTools_) tool->setVisible(state_.fullMode);
    // Full mode edits what the calibration tools store.
    for (const char* name : {"VRFH", "ADCRFH", "AVIS", "AVIS_PHB", "AVVW", "AVVW_PHB", "AVVWPR", "AVVWPR_PHB", "AVTEMP",
                             "AVVBUS", "MOTTHWL", "MOTTHPL", "AI0GAIN", "AI00VOFF", "AI1GAIN", "AI10VOFF", "PCODE",
                             "RNUM", "SNUM"})
        if (QLineEdit* e = Field(name)) e->setReadOnly(!state_.fullMode);
    BitBtn13->setEnabled(state_.fullMode);
    BitBtn10->setEnabled(state_.fullMode);
    if (state_.fullMode) {
        setWindowTitle(QString("Drive Diagnostics - Operator: ") + QString::fromStdString(state_.operatorName));
        for (const auto& hook : fullModeHooks_) hook();
        // Index 4 is the Calibration Values tab, counting from 0 in the order the pages were
        // added.
        PageControl1->setCurrentIndex(4);
        BitBtn6Click();
    } else {
        setWindowTitle("Drive Diagnostics");
        PageControl1->setCurrentIndex(0);
        // Connected is read here; without a connection the page keeps its unread fields.
        if (Connected) BitBtn2Click();  // the page in sight shows the drive's values
    }
    FC_Phase->clear();
    // The factory panel comes and goes with the mode.
    if (QWidget* body = findChild<QWidget*>("Body")) body->layout()->activate();
    resize(sizeHint());
    KeepOnScreen(this);
}

void TDiag::done(int result) {
    // While a tool runs the close request is ignored, so the dialog stays open.
    if (toolRunning_) return;  // the drive is being customized: it finishes first
    StopSampling();
    QDialog::done(result);
    // The host may reconnect only after the dialog has closed and sampling has stopped.
    if (Connected && host_.reconnect) host_.reconnect();
}

// ---- refreshes ----

void TDiag::BitBtn2Click() {
    LinkBusyGuard busy;
    // The conversion constants are read before the diagnostic parameters; if either read fails the
    // page is not updated.
    if (!ReadOrSay(ReadConversionConstants(Node(), data_), kNoConstantsText)) return;
    if (!ReadOrSay(ReadDiagnosticParameters(Node(), data_), kNoDiagnosticText)) return;
    if (!Link().offline) ShowPage(DiagnosticPage(data_));
}

void TDiag::BitBtn1Click() {
    if (ReadOrSay(ReadDiagWorkingParameters(Node(), data_), kNoWorkingText)) ShowPage(WorkingPage(data_));
}

void TDiag::BitBtn4Click() {
    if (ReadOrSay(ReadAlarmCounters(Node(), data_), kNoAlarmsText)) ShowPage(AlarmsPage(data_));
}

void TDiag::BitBtn5Click() {
    if (ReadOrSay(ReadConversionConstants(Node(), data_), kNoConstantsText)) ShowPage(ConstantsPage(data_));
}

void TDiag::BitBtn6Click() {
    LinkBusyGuard busy;
    // The calibration page is shown even when the ADC offsets read after it fails.
    if (!ReadOrSay(ReadCalibration(Node(), data_), kNoCalibrationText)) return;
    ShowPage(CalibrationPage(data_));
    if (!ReadOrSay(ReadAdcOffsets(Node(), data_), kNoAdcOffsetsText)) return;
    if (!Link().offline) ShowPage(AdcOffsetsPage(data_));
}

void TDiag::BitBtn7Click() {
    if (ReadOrSay(ReadInternalPeripherals(Node(), data_), kNoPeripheralsText)) ShowPage(PeripheralsPage(data_));
}

void TDiag::BitBtn8Click() {
    LinkBusyGuard busy;
    // Motor data is read after the constants and the calibration, and any failed read stops the
    // handler before the page is shown.
    if (!ReadOrSay(ReadConversionConstants(Node(), data_), kNoConstantsText)) return;
    if (!ReadOrSay(ReadCalibration(Node(), data_), kNoCalibrationText)) return;
    if (!ReadOrSay(ReadMotorData(Node(), data_), kNoMotorDataText)) return;
    if (!Link().offline) ShowPage(MotorPage(data_));
}

// ---- sampling ----

void TDiag::SpeedButton1Click() {
    // The dialog starts in the capture file's folder; Cancel gives an empty path and keeps the
    // current one.
    const QString path = Ui().SaveFileName({"Save Captured Data", QFileInfo(capturePath_).absolutePath(),
                                            "Text Files (*.txt)", "txt", capturePath_});
    if (!path.isEmpty()) capturePath_ = path;
}

void TDiag::BitBtn3Click() {
    if (Sampling()) {
        StopSampling();
        return;
    }
    // The constants are read once into sampleConstants_, separate from data_, and each tick uses
    // them.
    if (!ReadOrSay(ReadConversionConstants(Node(), sampleConstants_), kNoConstantsText)) return;
    if (CAPTURE->isChecked()) {
        // A capture that cannot be written is said at once: samples must not be lost unnoticed.
        auto file = std::make_unique<CaptureFile>();
        std::string error;
        if (!file->Open(capturePath_.toStdString(), APPDATA->isChecked(), error)) {
            Ui().ShowMessage("Unable to open the capture file!\n" + QString::fromStdString(error), kTitleSystemError,
                             MessageIcon::Error);
            return;
        }
        // capture_ is set only after the file opens; with CAPTURE unchecked it stays null and no
        // file is written.
        capture_ = std::move(file);
    }
    BitBtn3->setText("Stop");
    // Ticks every SRATE milliseconds, for example every 500 ms with the default value.
    Timer1->start(SRATE->value());
    BitBtn2->setEnabled(false);
    CAPTURE->setEnabled(false);
    APPDATA->setEnabled(false);
}

void TDiag::StopSampling() {
    Timer1->stop();
    BitBtn3->setText("Start");
    BitBtn2->setEnabled(true);
    CAPTURE->setEnabled(true);
    APPDATA->setEnabled(true);
    capture_.reset();
}

void TDiag::Timer1Timer() {
    // A tick that finds the link busy is skipped, not queued.
    if (LinkIsBusy()) return;
    const DiagData constants = sampleConstants_;
    // Restores the constants taken at start into data_, so other reads made meanwhile do not
    // change how the samples are converted.
    data_.constants = constants.constants;
    if (ReadDiagnosticParameters(Node(), data_) != 0) {
        StopSampling();
        // Passing 1 forces ReadOrSay's failure path to report the lost read.
        ReadOrSay(1, kNoDiagnosticText);
        return;
    }
    const DiagPage page = DiagnosticPage(data_);
    if (!Link().offline) ShowPage(page);
    // Each shown page is also appended to the capture with a local timestamp; a failed write stops
    // sampling.
    if (capture_ && !capture_->Append(CaptureRecord(page, LocalDateTimeText()))) {
        StopSampling();
        Ui().ShowMessage("Unable to write the capture file!\n" + capturePath_, kTitleSystemError, MessageIcon::Error);
    }
}

// ---- reset and report ----

void TDiag::BitBtn13Click() {
    // Checks the mode here too, in addition to the button being disabled outside full mode.
    if (!state_.fullMode) return;
    if (!Ui().Ask(kDiagResetQuestion, kTitleSystemRequest, MessageIcon::Question)) return;
    const DiagResetStep step = ResetDiagnosticValues(Node());
    // Nothing is shown on success; a failure's title depends on whether the failed step counts as
    // a system error.
    if (step == DiagResetStep::Done) return;
    Ui().ShowMessage(QString::fromStdString(DiagResetFailureText(step)),
                     DiagResetFailureIsSystemError(step) ? kTitleSystemError : kTitleSystemMessage, MessageIcon::Error);
}

void TDiag::BitBtn15Click() {
    if (!Connected) {
        Ui().ShowMessage("You MUST be connected to drive!", kTitleSystemError, MessageIcon::Error);
        return;
    }
    ProgressBar1->setValue(0);
    const QString path = Ui().SaveFileName({"Save Captured Data", QFileInfo(capturePath_).absolutePath(),
                                            "Text Files (*.txt)", "txt", capturePath_});
    if (path.isEmpty()) return;
    DriveReportRequest rq;
    rq.node = Node();
    rq.path = path.toStdString();
    if (host_.identity) rq.identity = host_.identity();
    // DriveStatus is read once here; the flag is set when its no-application-firmware bit is set.
    rq.noAppFirmware = (DriveStatus & drive::kStatusNoAppFirmware) != 0;
    rq.when = LocalDateTimeText();
    // Called by the report writer when the objects file already exists; answering No gives
    // NotReplaced.
    rq.replaceObjects = [](const std::string& objects) {
        return Ui().Ask("The file " + QString::fromStdString(objects) + " exists already. Replace it?",
                        kTitleSystemRequest, MessageIcon::Warning);
    };
    DriveReportResult result;
    {
        ProgressRun run(this, "Save All Drive Infos");
        const OperationProgress dialog = run.Progress();
        // Mirrors each step into ProgressBar1 and forwards it to the dialog, whose answer decides
        // whether the report goes on.
        const OperationProgress progress{[&](int done, int total, const std::string& what) {
            ProgressBar1->setValue(done);
            return dialog.Step(done, total, what);
        }};
        result = WriteDriveReport(rq, data_, progress);
    }
    // The report read the pages' blocks: show them.
    ShowPage(WorkingPage(data_));
    ShowPage(AlarmsPage(data_));
    ShowPage(CalibrationPage(data_));
    ShowPage(AdcOffsetsPage(data_));
    ShowPage(PeripheralsPage(data_));
    switch (result.outcome) {
        case ReportOutcome::Written:
            OpenExternal(QUrl::fromLocalFile(path), "the drive report " + path);
            break;
        case ReportOutcome::ReportNotCreated:
        case ReportOutcome::ObjectsNotCreated:
            Ui().ShowMessage(QString::fromStdString(result.message), kTitleSystemError, MessageIcon::Error);
            break;
        case ReportOutcome::ConnectionLost:
            Ui().ShowMessage(QString::fromStdString(result.message), kTitleSystemMessage, MessageIcon::Error);
            break;
        // These outcomes need no message.
        case ReportOutcome::NotReplaced:
        case ReportOutcome::Cancelled:
            break;
    }
}

// ---- memory ----

void TDiag::BitBtn9Click() {
    const auto address = ParseMemoryAddress(ADDR->text().trimmed().toStdString());
    if (!address) {
        Ui().ShowMessage("Not a valid address!", kTitleSystemError, MessageIcon::Error);
        return;
    }
    // Relies on MemoryType's values following the combo's item order WORD, DWORD, FLOAT.
    const MemoryType type = MemoryType(DTYPE->currentIndex());
    MemoryReadResult r;
    {
        ProgressRun run(this, "Read");
        r = ReadDataMemory(Node(), *address, NITEMS->value(), type, run.Progress());
    }
    // A cancelled read leaves the grid unchanged.
    if (r.end == OperationEnd::Cancelled) return;
    if (!r.error.empty()) {
        if (r.end == OperationEnd::ConnectionLost)
            ReportLinkLost();  // said once, by the main window
        else
            Ui().ShowMessage(QString::fromStdString(r.error), kTitleSystemError, MessageIcon::Error);
        return;
    }
    // Rows 1 to 128 get fresh empty items, so values from a longer earlier read disappear; row 0
    // keeps the headers.
    for (int row = 1; row < kMemoryGridRows; ++row) {
        MEM_DATA->setItem(row, 0, new QTableWidgetItem);
        MEM_DATA->setItem(row, 1, new QTableWidgetItem);
    }
    int row = 1;
    for (const auto& [addr, value] : MemoryRows(r.words, *address, type, THEX->isChecked())) {
        MEM_DATA->item(row, 0)->setText(QString::fromStdString(addr));
        MEM_DATA->item(row, 1)->setText(QString::fromStdString(value));
        ++row;
    }
}

void TDiag::BitBtn10Click() {
    if (!state_.fullMode) return;
    const auto address = ParseMemoryAddress(ADDR->text().trimmed().toStdString());
    if (!address) {
        Ui().ShowMessage("Not a valid address!", kTitleSystemError, MessageIcon::Error);
        return;
    }
    const MemoryType type = MemoryType(DTYPE->currentIndex());
    // The whole caption is upper-cased before the type is filled in: address 42 gives "MEMORY 002A
    // (WORD)".
    const auto typed = Ui().InputText("Update Value", UpdateValuePrompt(QString("Memory %1 (%2)")
                                                                            .arg(*address, 4, 16, QChar('0'))
                                                                            .toUpper()
                                                                            .arg(DTYPE->currentText())));
    if (!typed) return;
    std::vector<uint16_t> words;
    bool ok = false;
    const QString text = typed->trimmed();
    // The float's bit pattern goes low word first: 1.0f is 0x3F800000 and gives {0x0000, 0x3F80};
    // NaN and infinity are refused.
    if (type == MemoryType::Float) {
        const float f = text.toFloat(&ok);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        words = {uint16_t(bits), uint16_t(bits >> 16)};
        ok = ok && std::isfinite(f);
    } else {
        // A trailing H marks hex: "1FH" gives 31. A WORD takes -32768 to 65535 and a DWORD takes
        // INT32_MIN to 0xFFFFFFFF; negative values are stored in two's complement, so -1 as a WORD
        // is 0xFFFF.
        const bool hex = text.endsWith('H', Qt::CaseInsensitive);
        const qlonglong v = hex ? text.chopped(1).toLongLong(&ok, 16) : text.toLongLong(&ok, 10);
        const qlonglong lo = type == MemoryType::Word ? -32768 : INT32_MIN;
        const qlonglong hi = type == MemoryType::Word ? 0xFFFF : 0xFFFFFFFFLL;
        ok = ok && v >= lo && v <= hi;
        words = {uint16_t(uint32_t(v))};
        if (type == MemoryType::DWord) words.push_back(uint16_t(uint32_t(v) >> 16));
    }
    if (!ok) {
        Ui().ShowMessage("Not a valid value!", kTitleSystemError, MessageIcon::Error);
        return;
    }
    std::string error;
    if (WriteDataMemory(Node(), *address, words, error) != 0) {
        Ui().ShowMessage(QString::fromStdString(error), kTitleSystemError, MessageIcon::Error);
        return;
    }
    // Reads memory again so the grid shows what the drive now holds.
    BitBtn9Click();
}
