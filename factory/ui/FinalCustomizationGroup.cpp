/*
 * Builds the Final Customization group and connects the core's RunFinalCustomization to its
 * widgets through a CustomizationHost of callbacks made in Host. The session_ keeps the lot,
 * operator, host identity and factory locations between runs: Refresh and LoadLot fill it, the run
 * reads and updates it, and the destructor releases a lot that was reserved but never used.
 * Final_CustomizationClick runs the procedure synchronously inside a ProgressRun scope, and run_
 * points to that run while it lasts, so the progress and cancel callbacks can reach it. While a
 * run goes, the same button acts as Cancel, and afterwards the cursor, enabled states and caption
 * are put back.
 */
#include "factory/ui/FinalCustomizationGroup.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

#include "comm/LinkBusy.h"
#include "common/IniFile.h"
#include "common/ToolVersion.h"
#include "common/ui/ProgressRun.h"
#include "common/ui/Prompts.h"
#include "common/ui/WidgetHelpers.h"
#include "factory/ui/TDiag.h"
#include "factory/ui/TFormEdit.h"

namespace {

// Shown in the lot code label when the session has no lot code.
constexpr const char* kNoLotCode = "C000000000000";
constexpr const char* kCaptionIdle = "Final Customization";
constexpr const char* kCaptionCancel = "Cancel";
// Caption while the run has disallowed cancelling; the button is also disabled then.
constexpr const char* kCaptionNoCancel = "Cancel (not while flashing)";

// Converts each line with QStr and keeps the order.
QStringList Lines(const std::vector<std::string>& lines) {
    QStringList out;
    for (const auto& l : lines) out << QStr(l);
    return out;
}

}  // namespace

FinalCustomizationGroup::FinalCustomizationGroup(TDiag& diag, FinalCustomizationContext context)
    : QGroupBox("Final Customization"), diag_(diag), context_(std::move(context)) {
    setObjectName("FinalCustomizationGroup");
    Final_Customization = new QPushButton(kCaptionIdle);
    Final_Customization->setObjectName("Final_Customization");
    FW_NAME = new QLineEdit("<< Unknown >>");
    FW_NAME->setObjectName("FW_NAME");
    FW_NAME->setReadOnly(true);
    FW_CK = new QLineEdit("0000");
    FW_CK->setObjectName("FW_CK");
    FW_CK->setReadOnly(true);
    FW_CK->setMaximumWidth(60);
    ProgressBar2 = new QProgressBar;
    ProgressBar2->setObjectName("ProgressBar2");
    ProgressBar2->setRange(0, 100);
    ProgressBar2->setValue(0);
    LabelCCLot = new QLabel(kNoLotCode);
    LabelCCLot->setObjectName("LabelCCLot");
    LabelNumLot = new QLabel("0");
    LabelNumLot->setObjectName("LabelNumLot");
    QFont bold = LabelCCLot->font();
    bold.setBold(true);
    LabelCCLot->setFont(bold);
    LabelNumLot->setFont(bold);
    ButtonLot = new QPushButton("Lot");
    ButtonLot->setObjectName("ButtonLot");
    // Hidden until ShowLot finds a lot worth viewing or printing.
    ButtonLot->setVisible(false);
    Memo1 = new QPlainTextEdit;
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setMinimumHeight(120);
    SetupFilesLabel = new QLabel;
    SetupFilesLabel->setObjectName("SetupFilesLabel");
    SetupFilesLabel->setWordWrap(true);
    SetupFilesLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FactoryLocationsLabel = new QLabel;
    FactoryLocationsLabel->setObjectName("FactoryLocationsLabel");
    FactoryLocationsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont small = FactoryLocationsLabel->font();
    // The locations text is drawn at 85% of the label's default font size.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    FactoryLocationsLabel->setFont(small);

    // A column beside the diagnostics pages.
    auto* column = new QVBoxLayout(this);
    column->addWidget(Final_Customization);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel("Fw:"));
    fileRow->addWidget(FW_NAME, 1);
    fileRow->addWidget(new QLabel("CK:"));
    fileRow->addWidget(FW_CK);
    column->addLayout(fileRow);
    column->addWidget(ProgressBar2);
    auto* lotGrid = new QGridLayout;
    lotGrid->addWidget(new QLabel("Lot Customization Code:"), 0, 0);
    lotGrid->addWidget(LabelCCLot, 0, 1);
    lotGrid->addWidget(new QLabel("Lot Remaining Systems #:"), 1, 0);
    lotGrid->addWidget(LabelNumLot, 1, 1);
    lotGrid->addWidget(ButtonLot, 0, 2, 2, 1);
    lotGrid->setColumnStretch(1, 1);
    column->addLayout(lotGrid);
    column->addWidget(Memo1);
    column->addWidget(SetupFilesLabel);
    column->addWidget(FactoryLocationsLabel);
    // The fixed width keeps the column from resizing the window as the file name, memo and label
    // texts change.
    setFixedWidth(410);

    // One window, parented to the diagnostics dialog, is reused both for printing a certificate
    // and for viewing lots.
    lotWindow_ = new TFormEdit(&diag_);
    session_.lotFiles = DefaultLotFiles();
    session_.toolVersion = ToolVersion();

    connect(Final_Customization, &QPushButton::clicked, this, &FinalCustomizationGroup::Final_CustomizationClick);
    connect(ButtonLot, &QPushButton::clicked, this, &FinalCustomizationGroup::ButtonLotClick);
}

FinalCustomizationGroup::~FinalCustomizationGroup() { ReleaseUnusedLot(session_); }

void FinalCustomizationGroup::Refresh() {
    // The host name and address are read again on each refresh rather than kept from an earlier
    // one.
    ReadHostIdentity(session_.hostName, session_.hostAddress);
    const DiagnosticState& state = diag_.State();
    // With operator "Op" and login "op1" this gives "Op (op1)"; an empty login leaves the operator
    // name alone.
    session_.operatorName = state.operatorName + (state.loginName.empty() ? "" : " (" + state.loginName + ")");
    SetLocations(LoadFactoryLocations());
}

void FinalCustomizationGroup::SetLocations(const FactoryLocations& l) {
    session_.locations = l;
    // An empty location reads "(not set)"; each line ends with a newline, and trimmed() drops the
    // last one.
    auto line = [](const char* what, const std::string& where) {
        return QString("%1: %2\n").arg(what, where.empty() ? QString("(not set)") : QStr(where));
    };
    FactoryLocationsLabel->setText((line("Firmware", l.firmwareRoot) + line("Setups", l.setupRoot) +
                                    line("Certification", l.certificationFile) + line("Lots", l.lotsFolder) +
                                    line("End test", l.endTestMarker))
                                       .trimmed());
    FactoryLocationsLabel->setToolTip(QString("The [factory] group of %1").arg(QStr(InstallationSettingsPath())));
}

void FinalCustomizationGroup::LoadLot() {
    // The flag lives in the dialog's state and is set before ResumeLot, so the lot is resumed at
    // most once per program run, even if that attempt finds nothing.
    if (diag_.State().lotsLoaded) return;
    diag_.State().lotsLoaded = true;
    ResumeLot(session_, Host());
    ShowLot(session_);
}

void FinalCustomizationGroup::ShowLot(const CustomizationSession& s) {
    LabelCCLot->setText(s.lot.lotCode.empty() ? kNoLotCode : QStr(s.lot.lotCode));
    LabelNumLot->setText(QString::number(s.lot.remaining));
    // Also for printing an earlier lot again.
    ButtonLot->setVisible((s.lot.InProgress() && s.lot.Counted() > 0) || !KeptLotNames(s.lotFiles).empty());
}

// The certificate is shown in print mode; the return value tells whether it was printed.
bool FinalCustomizationGroup::PrintLot(const std::vector<std::string>& certificate) {
    lotWindow_->SetText(Lines(certificate));
    lotWindow_->SetLotName(QStr(session_.lot.lotName));
    lotWindow_->ShowModal(TFormEdit::Mode::Print);  // closes only once printed
    return lotWindow_->Printed();
}

// A new host is built for each call; its callbacks capture this, so the host must not outlive the
// group.
CustomizationHost FinalCustomizationGroup::Host() {
    CustomizationHost h;
    h.node = context_.node;
    h.ask = [this](const std::string& title, const std::string& prompt,
                   const std::string& initial) -> std::optional<std::string> {
        // Pops one override cursor, so the prompt is not shown under the run's wait cursor;
        // nothing pushes it back afterwards.
        QApplication::restoreOverrideCursor();
        const auto text = Ui().InputText(QStr(title), QStr(prompt), QStr(initial));
        if (!text) return std::nullopt;
        return text->toStdString();
    };
    h.message = [](const std::string& text, MessageIcon icon) {
        // The box takes the pointer, whatever the run shows meanwhile.
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        Ui().ShowMessage(QStr(text), kTitleSystemMessage, icon);
        QApplication::restoreOverrideCursor();
    };
    h.phase = [this](const std::string& text) {
        diag_.FC_Phase->setText(QStr(text));
        LinkIdle(true);
    };
    h.fileShown = [this](const std::string& name, const std::string& checksum) {
        FW_NAME->setText(QStr(name));
        FW_CK->setText(QStr(checksum));
    };
    h.info = [this](const std::vector<std::string>& lines) { Memo1->setPlainText(Lines(lines).join('\n')); };
    h.progress.report = [this](int done, int total, const std::string& what) {
        // A total of zero or less falls back to a 0..100 range; for example, done 3 of total 10
        // fills the bar to 30%.
        ProgressBar2->setRange(0, total > 0 ? total : 100);
        ProgressBar2->setValue(done);
        // The run's Cancel is this group's button: the progress run lets its click
        // through while the run waits on the drive.
        return !run_ || run_->Progress().Step(done, total, what);
    };
    // Both the run and the button follow the core's permission, so a click cannot cancel while
    // cancelling is disallowed.
    h.cancelAllowed = [this](bool allowed) {
        if (run_) run_->SetCancellable(allowed);
        Final_Customization->setEnabled(allowed);
        Final_Customization->setText(allowed ? kCaptionCancel : kCaptionNoCancel);
        Final_Customization->setToolTip(allowed ? QString()
                                                : QString("The flash is being written: stopping now would leave "
                                                          "the drive without firmware."));
    };
    h.setupFilesApplied = [this](const std::vector<std::string>& files) {
        QStringList names = Lines(files);
        SetupFilesLabel->setText("Setup files applied: " + (names.isEmpty() ? QString("none") : names.join(", ")));
    };
    // Each busy(true) pushes a wait cursor and each busy(false) pops one; the pages stay disabled
    // in between.
    h.busy = [this](bool busy) {
        if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
        else QApplication::restoreOverrideCursor();
        diag_.PageControl1->setEnabled(!busy);
    };
    h.pollTimer = context_.pollTimer;
    h.closeDriveWindows = context_.closeDriveWindows;
    h.refreshAlarms = [this] { diag_.BitBtn4Click(); };
    h.lotChanged = [this](const CustomizationSession& s) { ShowLot(s); };
    h.printLot = [this](const std::vector<std::string>& certificate) { return PrintLot(certificate); };
    // Passed on as is, even when empty.
    h.wait = waitMs;
    return h;
}

void FinalCustomizationGroup::Final_CustomizationClick() {
    // The run is synchronous, so this second click only arrives through the progress run's event
    // handling while RunFinalCustomization is still inside the first call.
    if (running_) {
        // The button is "Cancel" while a run goes: the run stops at its next step where
        // the drive is left in a known state.
        if (run_) run_->Cancel();
        return;
    }
    // Set before the run starts, so a click during the run takes the cancel branch above instead
    // of starting a second run.
    running_ = true;
    diag_.SetToolRunning(true);
    Final_Customization->setText(kCaptionCancel);
    ProgressBar2->setRange(0, 100);
    ProgressBar2->setValue(0);
    {
        // The run is scoped so its dialog ends before the cleanup below, and run_ is cleared
        // before the run is destroyed, so no callback sees a dangling pointer.
        ProgressRun run(&diag_, "Final Customization", Final_Customization);
        run_ = &run;
        RunFinalCustomization(session_, Host());
        run_ = nullptr;
    }
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    diag_.PageControl1->setEnabled(true);
    Final_Customization->setEnabled(true);
    Final_Customization->setToolTip(QString());
    Final_Customization->setText(kCaptionIdle);
    diag_.SetToolRunning(false);
    running_ = false;
}

void FinalCustomizationGroup::ButtonLotClick() {
    // The same condition ShowLot uses: the preview is shown only for a lot with counted systems.
    const bool inProgress = session_.lot.InProgress() && session_.lot.Counted() > 0;
    lotWindow_->SetText(inProgress ? Lines(session_.lotPreview) : QStringList());
    QStringList kept;
    for (const std::string& name : KeptLotNames(session_.lotFiles)) kept << QStr(name);
    // The lot files are copied into the reader, so it uses the set that was current when the
    // window opened.
    const LotFiles files = session_.lotFiles;
    lotWindow_->SetEarlierLots(inProgress ? QStr(session_.lot.lotName) : QString(), kept,
                               [files](const QString& lot) -> std::optional<QStringList> {
                                   std::vector<std::string> lines;
                                   std::string why;
                                   // The reason is dropped; any failure to read a kept certificate
                                   // shows as no text.
                                   if (!ReadKeptLotCertificate(files, lot.toStdString(), lines, why))
                                       return std::nullopt;
                                   return Lines(lines);
                               });
    lotWindow_->ShowModal(TFormEdit::Mode::View);
}
