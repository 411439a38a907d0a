/*
 * Runs a bus backup or restore from the dialog and shows each run's per-drive report in a
 * five-column table. BackupClick and RestoreClick each ask for a folder, which is remembered in
 * lastFolder_ for the next prompt. They run BackupBus or RestoreBus inside a ProgressRun scope and
 * pass the resulting BusRunReport to ShowReport. ShowReport fills the table, writes a count per
 * outcome and opens the dialog. A restore always runs twice. The dry run comes first and compares.
 * After confirmation comes a real run, limited to the nodes that came out Different, plus the
 * Refused ones if the user forces them.
 */
#include "config/ui/TBUS_BACKUP.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "comm/CommSettings.h"
#include "common/ui/DialogFlags.h"
#include "common/ui/ProgressRun.h"
#include "common/ui/Prompts.h"
#include "common/ui/WidgetHelpers.h"
#include "common/ui/WindowPlaces.h"

namespace {

constexpr int kColumns = 5;
// The order of these headings must match the cells array built in ShowReport; index 2 is the
// outcome column that ShowReport colours red on failure.
const char* const kHeadings[kColumns] = {"Node", "Identity", "Outcome", "File", "Details"};

// Gives an empty cell when the drive has no files.
QString FilesOf(const BusDriveResult& d) {
    QStringList names;
    for (const BackupFile& f : d.files) names << QStr(f.name);
    return names.join(", ");
}

// The reason comes first, when present, then every detail line trimmed, one per line; the table
// has word wrap on and resizes its rows, so all lines stay visible.
QString DetailsOf(const BusDriveResult& d) {
    QStringList lines;
    if (!d.reason.empty()) lines << QStr(d.reason);
    for (const std::string& line : d.details) lines << QStr(line).trimmed();
    return lines.join("\n");
}

int Count(const BusRunReport& r, BusDriveOutcome outcome) {
    return int(std::count_if(r.drives.begin(), r.drives.end(), [outcome](const BusDriveResult& d) { return d.outcome == outcome; }));
}

}  // namespace

TBUS_BACKUP::TBUS_BACKUP(QWidget* parent) : QDialog(parent, kDialogFlags) {
    setObjectName("TBUS_BACKUP");
    setWindowTitle("Bus Backup");
    ResultTable = new QTableWidget(0, kColumns);
    ResultTable->setObjectName("ResultTable");
    for (int c = 0; c < kColumns; ++c) ResultTable->setHorizontalHeaderItem(c, new QTableWidgetItem(kHeadings[c]));
    ResultTable->verticalHeader()->hide();
    ResultTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ResultTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    ResultTable->horizontalHeader()->setStretchLastSection(true);
    ResultTable->setWordWrap(true);
    ResultTable->setMinimumSize(600, 200);
    Summary = new QLabel;
    Summary->setObjectName("Summary");
    Summary->setWordWrap(true);
    BUTTON_CLOSE = new QPushButton("&Close");
    BUTTON_CLOSE->setObjectName("BUTTON_CLOSE");
    connect(BUTTON_CLOSE, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addWidget(ResultTable, 1);
    layout->addWidget(Summary);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BUTTON_CLOSE);
    layout->addLayout(buttons);
}

// Falls back to the dialog itself when it has no parent, so the progress window and message boxes
// always get a window.
QWidget* TBUS_BACKUP::Owner() const { return parentWidget() ? parentWidget() : const_cast<TBUS_BACKUP*>(this); }

void TBUS_BACKUP::ShowReport(const BusRunReport& report, const QString& title) {
    setWindowTitle(title);
    // Setting the row count to the report's size drops the rows left over from an earlier, longer
    // report; every remaining cell is replaced below.
    ResultTable->setRowCount(int(report.drives.size()));
    for (int row = 0; row < int(report.drives.size()); ++row) {
        const BusDriveResult& d = report.drives[std::size_t(row)];
        const QString cells[kColumns] = {QString::number(d.node), QStr(IdentityText(d.identity)), OutcomeName(d.outcome),
                                         FilesOf(d), DetailsOf(d)};
        for (int c = 0; c < kColumns; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (c == 2 && OutcomeIsFailure(d.outcome)) item->setForeground(Qt::red);
            // The tooltip holds the whole text, because resizeColumnsToContents and a stretched
            // last column can still leave a long cell cut off.
            item->setToolTip(cells[c]);
            ResultTable->setItem(row, c, item);
        }
    }
    ResultTable->resizeColumnsToContents();
    ResultTable->resizeRowsToContents();
    QStringList parts;
    // The summary lists outcomes in this fixed order and skips any with a count of zero; for
    // example, three Saved and one Failed drive give "4 drives: 3 <name>, 1 <name>." using
    // OutcomeName for each name.
    for (BusDriveOutcome o : {BusDriveOutcome::Saved, BusDriveOutcome::Unchanged, BusDriveOutcome::Different,
                              BusDriveOutcome::Restored, BusDriveOutcome::Refused, BusDriveOutcome::Failed,
                              BusDriveOutcome::Lost, BusDriveOutcome::Cancelled})
        if (const int n = Count(report, o)) parts << QString("%1 %2").arg(n).arg(OutcomeName(o));
    // The plural "s" is added for any count other than one, so an empty report reads "0 drives: ."
    // followed by any error line.
    QString text = QString("%1 drive%2: %3.").arg(report.drives.size()).arg(report.drives.size() == 1 ? "" : "s").arg(parts.join(", "));
    if (report.manifestWritten) text += "\nManifest: " + QStr(report.manifestPath);
    if (!report.error.empty()) text += "\n" + QStr(report.error);
    Summary->setText(text);
    // open() returns at once rather than running a modal loop, and raise() brings the dialog to
    // the front if it was already showing from an earlier run.
    open();
    raise();
}

void TBUS_BACKUP::BackupClick(int firstNode, int lastNode) {
    PromptParent boxesHere(Owner());
    const QString folder = Ui().FolderName({"Bus Backup: the folder to save the drives into", lastFolder_, {}, {}, {}});
    // An empty name means the folder choice was cancelled; nothing is remembered and nothing runs.
    if (folder.isEmpty()) return;
    lastFolder_ = folder;
    BackupOptions options;
    // options.replace is set only after the user agrees; answering no ends the backup before any
    // bus traffic.
    if (FolderHoldsBackup(folder.toStdString())) {
        if (!Ui().Ask(folder + " already holds a bus backup.\nReplace it?", kTitleSystemRequest, MessageIcon::Warning))
            return;
        options.replace = true;
    }
    // The node range is inclusive, so the default gives 127 nodes; if firstNode is greater than
    // lastNode the list is empty.
    for (int n = firstNode; n <= lastNode; ++n) options.nodes.push_back(n);
    options.bitRate = Settings().BaudRate();
    BusRunReport report;
    {
        // The inner scope ends the ProgressRun before any message or report is shown, so the
        // progress window is gone by then; options.progress is only used during the BackupBus call
        // made inside that scope.
        ProgressRun run(Owner(), "Bus Backup");
        options.progress = run.Progress();
        report = BackupBus(folder.toStdString(), options);
    }
    // A refused run shows only its error and no table; an empty drive list is reported as no
    // device found.
    if (report.refused) {
        Ui().ShowMessage(QStr(report.error), kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    if (report.drives.empty()) {
        Ui().ShowMessage("No device found!", kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    ShowReport(report, "Bus Backup");
}

void TBUS_BACKUP::RestoreClick() {
    PromptParent boxesHere(Owner());
    const QString folder = Ui().FolderName({"Bus Restore: the folder of a bus backup", lastFolder_, {}, {}, {}});
    if (folder.isEmpty()) return;
    lastFolder_ = folder;
    std::string error;
    // The backup folder is read before the dry run, so a folder that is not a readable backup is
    // reported without any bus traffic.
    if (!ReadBackup(folder.toStdString(), error)) {
        Ui().ShowMessage("Unable to restore the bus backup!\n" + QStr(error), kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    RestoreOptions options;
    // The first pass only compares the drives with their files; the same options object is reused
    // for the real pass below, keeping wait and force.
    options.dryRun = true;
    options.wait = restoreWait;
    BusRunReport dry;
    {
        ProgressRun run(Owner(), "Bus Restore: compare");
        options.progress = run.Progress();
        dry = RestoreBus(folder.toStdString(), options);
    }
    if (dry.refused) {
        Ui().ShowMessage("Unable to restore the bus backup!\n" + QStr(dry.error), kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    // The comparison table is shown even when the run was cancelled, so the partial result stays
    // visible; a cancelled run then stops here.
    ShowReport(dry, "Bus Restore: compare");
    if (dry.cancelled) return;
    std::vector<int> differ, refused;
    for (const BusDriveResult& d : dry.drives) {
        if (d.outcome == BusDriveOutcome::Different) differ.push_back(d.node);
        if (d.outcome == BusDriveOutcome::Refused) refused.push_back(d.node);
    }
    if (differ.empty() && refused.empty()) {
        Ui().ShowMessage("No drive differs from its backup: nothing to restore.", kTitleSystemInformation,
                         MessageIcon::Information);
        return;
    }
    // force stays false unless the user agrees to restore the Refused drives; only then are those
    // drives added to the list.
    options.force = false;
    if (!refused.empty()) {
        options.force = Ui().Ask(QString("%1 drive%2 of the backup %3 not the drive saved (see Details).\n"
                                         "Restore %4 anyway?")
                                     .arg(refused.size())
                                     .arg(refused.size() == 1 ? "" : "s")
                                     .arg(refused.size() == 1 ? "is" : "are")
                                     .arg(refused.size() == 1 ? "it" : "them"),
                                 kTitleWarningMessage, MessageIcon::Warning);
        if (options.force) differ.insert(differ.end(), refused.begin(), refused.end());
    }
    // The list can be empty here only when every candidate was Refused and the user declined to
    // force them.
    if (differ.empty()) return;
    if (!Ui().Ask(QString("Restore %1 drive%2 that differ%3 from the backup?\nEach one is sent, stored and reset.")
                      .arg(differ.size())
                      .arg(differ.size() == 1 ? "" : "s")
                      .arg(differ.size() == 1 ? "s" : ""),
                  kTitleSystemRequest, MessageIcon::Warning))
        return;
    // The Refused nodes were appended after the Different ones, so sorting puts the nodes of the
    // real run in ascending order.
    std::sort(differ.begin(), differ.end());
    // Only the nodes in differ are restored, and the progress callback is replaced with the one
    // from the new ProgressRun.
    options.dryRun = false;
    options.nodes = differ;
    BusRunReport done;
    {
        ProgressRun run(Owner(), "Bus Restore");
        options.progress = run.Progress();
        done = RestoreBus(folder.toStdString(), options);
    }
    if (done.refused) {
        Ui().ShowMessage("Unable to restore the bus backup!\n" + QStr(done.error), kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    ShowReport(done, "Bus Restore");
}
