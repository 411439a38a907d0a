/*
 * Implements the update window. Open loads an image and shows its checksum. Start reads the file
 * again, probes the drive with CheckFlashTarget, may save the drive's configuration, and runs
 * ProgramFlash with the gauge and status line as progress; after a success it offers to send the
 * saved file back. running_ is set for the whole of Start, and closeEvent, reject and a second
 * Start all check it. loaded_ and file_ are set only by a successful Open and cleared by Unload.
 */
#include "firmware/ui/TDOWNLOAD.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "comm/CommSettings.h"
#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "common/ui/DialogFlags.h"
#include "common/ui/LinkLost.h"
#include "common/ui/Prompts.h"
#include "common/ui/WidgetHelpers.h"
#include "common/ui/WindowPlaces.h"
#include "config/ObjectsConfig.h"
#include "model/ConfigTransfer.h"
#include "model/ConfigurationFile.h"
#include "model/Connection.h"

namespace {

constexpr const char* kLoadFirstMessage = "Load a firmware file first!";
constexpr const char* kUnreadableMessage = "Unable to read the firmware file!";
constexpr const char* kBackupQuestion =
    "Save the drive's configuration to a file before the update?\n\r"
    "It can be sent back to the drive once the new firmware runs.";
constexpr const char* kBackupFailedMessage =
    "Unable to read the drive's configuration: the update was not started.";
constexpr const char* kRestoreQuestion = "Send the saved configuration back to the drive?";

}  // namespace

// Turns "text|pattern" into "text (pattern)" and drops anything from " (" onward in text: e.g. "Fw
// A (old)|*.ebi" gives "Fw A (*.ebi)". index must lie within kFirmwareFilters.
QString FirmwareDialogFilter(int index) {
    // The drive maker's form is "text|pattern"; Qt takes the pattern in brackets.
    const QString entry = kFirmwareFilters[index];
    const QString text = entry.section('|', 0, 0);
    const QString pattern = entry.section('|', 1);
    const int bracket = text.indexOf(" (");
    return (bracket < 0 ? text : text.left(bracket)) + " (" + pattern + ")";
}

TDOWNLOAD::TDOWNLOAD(QWidget* parent) : QDialog(parent, kDialogFlags | Qt::WindowStaysOnTopHint) {
    setObjectName("TDOWNLOAD");
    setWindowTitle("Download Firmware");
    auto* group = new QGroupBox("Firmware to download");
    Edit1 = new QLineEdit;
    Edit1->setObjectName("Edit1");
    Edit1->setReadOnly(true);
    Edit1->setMinimumWidth(320);
    BitBtn1 = new QPushButton("&Open");
    BitBtn1->setObjectName("BitBtn1");
    CSpinEdit1 = new QSpinBox;
    CSpinEdit1->setObjectName("CSpinEdit1");
    // RunFirmwareUpdate overwrites this value with the form's node before each show.
    CSpinEdit1->setRange(1, 127);
    CSpinEdit1->setValue(1);
    Edit2 = new QLineEdit("0000");
    Edit2->setObjectName("Edit2");
    Edit2->setReadOnly(true);
    Edit2->setMaximumWidth(70);
    Edit2->setStyleSheet("color: red; font-weight: bold;");
    CGauge1 = new QProgressBar;
    CGauge1->setObjectName("CGauge1");
    // The gauge range matches kFlashProgressUnits, so the progress callback can set units
    // directly.
    CGauge1->setRange(0, kFlashProgressUnits);
    CGauge1->setValue(0);
    BitBtn2 = new QPushButton("&Start");
    BitBtn2->setObjectName("BitBtn2");
    STATUS = new QLineEdit;
    STATUS->setObjectName("STATUS");
    STATUS->setReadOnly(true);
    STATUS->setStyleSheet("color: blue; font-weight: bold;");

    auto* g = new QGridLayout(group);
    g->addWidget(Edit1, 0, 0, 1, 4);
    g->addWidget(BitBtn1, 0, 4);
    auto* label1 = new QLabel("Node Id:");
    label1->setObjectName("Label1");
    g->addWidget(label1, 1, 0);
    g->addWidget(CSpinEdit1, 1, 1);
    auto* label2 = new QLabel("CK:");
    label2->setObjectName("Label2");
    g->addWidget(label2, 1, 2, Qt::AlignRight);
    g->addWidget(Edit2, 1, 3);
    g->addWidget(CGauge1, 2, 0, 1, 4);
    g->addWidget(BitBtn2, 2, 4);
    auto* label3 = new QLabel("Status:");
    label3->setObjectName("Label3");
    g->addWidget(label3, 3, 0);
    g->addWidget(STATUS, 3, 1, 1, 4);
    (new QVBoxLayout(ScrollBody(this)))->addWidget(group);

    connect(BitBtn1, &QPushButton::clicked, this, &TDOWNLOAD::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TDOWNLOAD::BitBtn2Click);
}

// Each show starts with an empty gauge and status line, also after an earlier run.
void TDOWNLOAD::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TDOWNLOAD::FormShow() {
    CGauge1->setValue(0);
    STATUS->clear();
}

// An update cannot be left half-way: the drive would stay in its boot loader.
void TDOWNLOAD::closeEvent(QCloseEvent* event) {
    if (running_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape and other rejects are dropped while a run holds the window, the same as a close.
void TDOWNLOAD::reject() {
    if (!running_) QDialog::reject();
}

// image_ is left as it is; loaded_ being false is what blocks Start.
void TDOWNLOAD::Unload() {
    Edit1->clear();
    Edit2->clear();
    loaded_ = false;
    file_.clear();
}

// WrongSize gets its own message and every other failure gets the unreadable one. Both unload, so
// a failed reload on Start also clears the loaded file.
bool TDOWNLOAD::Load(const QString& file) {
    const FirmwareLoad load = LoadFirmwareImage(file.toStdString(), image_);
    if (load != FirmwareLoad::Ok) {
        Ui().ShowMessage(load == FirmwareLoad::WrongSize ? kNotValidBinaryMessage : kUnreadableMessage,
                         kTitleSystemMessage, MessageIcon::Error);
        Unload();
        return false;
    }
    Edit2->setText(QStr(ChecksumText(image_.ChecksumWord())));
    return true;
}

void TDOWNLOAD::BitBtn1Click() {
    // This window keeps itself on top: a box parented elsewhere would open hidden under it.
    PromptParent boxesHere(this);
    CommSettings& s = Settings();
    QStringList filters;
    for (int i = 0; i < int(std::size(kFirmwareFilters)); ++i) filters << FirmwareDialogFilter(i);
    // The filter is preselected from the system code; with no systemCode function, an empty code
    // is passed.
    const int preselect = FirmwareFilterIndex(systemCode ? systemCode().toStdString() : std::string());
    const QString file = Ui().OpenFileNameFiltered(
        {"Open Firmware File", QStr(CommSettings::Folder(s.firmwareFolder)), filters.join(";;"), "ebi", {}},
        filters[preselect]);
    // A cancelled dialog keeps the earlier file; a failed load has already unloaded it.
    if (file.isEmpty() || !Load(file)) return;
    Edit1->setText(file);
    file_ = file;
    loaded_ = true;
    // The folder is remembered only for a file that loaded.
    CommSettings::SetFolderOf(s.firmwareFolder, file.toStdString());
}

void TDOWNLOAD::BitBtn2Click() {
    // A second Start during a run does nothing.
    if (running_) return;
    PromptParent boxesHere(this);
    if (!loaded_) {
        Ui().ShowMessage(kLoadFirstMessage, kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    // The file is read again: it may have changed since it was opened.
    if (!Load(file_)) return;
    CGauge1->setValue(0);
    BitBtn1->setEnabled(false);
    BitBtn2->setEnabled(false);
    // running_ is set before the first exchange and cleared only after the busy guard's scope
    // ends, so close and reject stay blocked for as long as the link is held.
    running_ = true;
    {
        LinkBusyGuard busy;  // from the first read to the last: no poll may come between
        const uint8_t node = uint8_t(CSpinEdit1->value());
        const FlashTarget target = CheckFlashTarget(node, file_.toStdString());
        QString savedFile;
        // An unanswered probe stops here with a message. An unsuitable name needs the user's yes.
        // A boot-loader drive goes straight to programming; any other drive needs the backup offer
        // to return true.
        if (!target.reached) {
            Ui().ShowMessage(kFlashNoConnectionMessage, kTitleSystemMessage, MessageIcon::Error);
        } else if (!target.nameSuits && !Ui().Ask(kFlashWrongTargetQuestion, kTitleSystemMessage, MessageIcon::Warning)) {
            // not this drive's firmware: nothing is sent
        } else if (target.bootLoader || OfferConfigurationBackup(node, savedFile)) {
            Program(node, savedFile);
        }
    }
    running_ = false;
    BitBtn1->setEnabled(true);
    BitBtn2->setEnabled(true);
}

// Only for the connected drive: its dictionary is the one the main window chose.
bool TDOWNLOAD::OfferConfigurationBackup(uint8_t node, QString& savedFile) {
    // True means programming may go on without a backup: not connected, offline, a node other than
    // the connected one, or the user said no.
    if (!Connected || Link().offline || node != Link().nodeId) return true;
    if (!Ui().Ask(kBackupQuestion, kTitleSystemRequest, MessageIcon::Question)) return true;
    CommSettings& s = Settings();
    const QString file = Ui().SaveFileName({"Save Configuration File", QStr(CommSettings::Folder(s.saveConfigFolder)),
                                            "Configuration Files (*.cfg)", "cfg", {}});
    if (file.isEmpty()) return false;  // asked for a copy and did not get one: do not flash
    STATUS->setText("Reading configuration");
    const ObjectTransferResult get = GetObjectsFromDrive(node);
    // A read that ends other than Completed also counts as failed, so no partial backup is saved.
    if (get.Failed() || get.end != OperationEnd::Completed) {
        Ui().ShowMessage(kBackupFailedMessage, kTitleSystemMessage, MessageIcon::Error);
        STATUS->clear();
        return false;
    }
    // A save failure shows its reason after kConfigSaveError, and the update is not started.
    if (std::string why; SaveConfiguration(file.toStdString(), {}, {}, &why) != ConfigFileStatus::Ok) {
        Ui().ShowMessage(QStr(std::string(kConfigSaveError) + "\n\r" + why), kTitleSystemMessage, MessageIcon::Error);
        STATUS->clear();
        return false;
    }
    CommSettings::SetFolderOf(s.saveConfigFolder, file.toStdString());
    // savedFile is set only after the file is written, so a restore is offered only for a complete
    // backup.
    savedFile = file;
    return true;
}

void TDOWNLOAD::Program(uint8_t node, const QString& savedFile) {
    // The callback always answers true, so this window never cancels a run; done goes to the gauge
    // unchanged because both use kFlashProgressUnits.
    const FlashRun run = ProgramFlash(node, image_, {[this](int done, int, const std::string& what) {
                                          CGauge1->setValue(done);
                                          STATUS->setText(QStr(what));
                                          return true;  // the window has no cancel
                                      }},
                                      timing);
    // A failed run shows FlashFailureText and never leads to the restore offer.
    if (!run.Ok()) {
        STATUS->setText("Error occurred");
        Ui().ShowMessage(QStr(FlashFailureText(run)), kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    STATUS->setText("Download completed");
    Ui().ShowMessage(kFlashSuccessMessage, kTitleSystemMessage, MessageIcon::Information);
    // The restore is offered only when this Start saved a backup.
    if (!savedFile.isEmpty()) OfferConfigurationRestore(node, savedFile);
}

void TDOWNLOAD::OfferConfigurationRestore(uint8_t node, const QString& savedFile) {
    if (!Ui().Ask(kRestoreQuestion, kTitleSystemRequest, MessageIcon::Question)) return;
    // The new firmware may bring another dictionary.
    std::string message;
    bool changed = false;
    // Sent with a table the drive did not confirm, the file could land on other objects.
    if (ChooseDictionaryFromDrive(node, &message, &changed) != 0) {
        ShowDriveFailure(QString::fromStdString(message) + "\nThe configuration was not sent.");
        return;
    }
    // The send uses the update's node, the current system code, and transferWait when it is set.
    TransferOptions options;
    options.node = node;
    options.systemCode = systemCode ? systemCode().toStdString() : std::string();
    options.wait = transferWait;
    STATUS->setText("Sending configuration");
    const TransferReport r = SendConfigurationFile(savedFile.toStdString(), options);
    // Every message of the transfer is shown in order; then the status line says whether the file
    // was stored.
    for (const auto& m : r.messages) Ui().ShowMessage(QStr(m.text), QStr(m.title), m.icon);
    STATUS->setText(r.stored ? "Configuration restored" : "Configuration not restored");
}
