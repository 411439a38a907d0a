/*
 * Shows the program cells, the mode and the sensor values from the object value cache and moves
 * them between cache and drive. Each value on screen is a Field pairing an object index with
 * functions that read, write, enable and mark its grid item or line edit. Display fills every
 * field from the cache and remembers what it showed; Collect parses texts back into the cache.
 * Read All loads the drive into the cache and then displays it. Write All checks every text, asks,
 * stores all fields into the cache, then sends their indices. Showing displays and, when
 * connected, schedules a read; hiding keeps only the edited fields.
 */
#include "operate/ui/TCustom1.h"

#include <QApplication>
#include <algorithm>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "comm/LinkBusy.h"
#include "common/ui/DialogFlags.h"
#include "common/ui/LinkLost.h"
#include "common/ui/ProgressRun.h"
#include "common/ui/Prompts.h"
#include "common/ui/Unread.h"
#include "common/ui/WindowPlaces.h"
#include "model/Connection.h"
#include "operate/ProgramCells.h"

namespace {

// A right-aligned, 80-pixel edit starting at "0"; read-only for measured values.
QLineEdit* ValueEdit(const char* name, bool readOnly = false) {
    auto* e = new QLineEdit("0");
    e->setObjectName(name);
    e->setAlignment(Qt::AlignRight);
    e->setFixedWidth(80);
    e->setReadOnly(readOnly);
    return e;
}

}  // namespace

TCustom1::TCustom1(std::function<int()> node, QWidget* parent) : QDialog(parent, kDialogFlags), node_(std::move(node)) {
    setObjectName("TCustom1");
    setWindowTitle("Custom Application Window");
    setModal(false);

    // Column 0 holds the cell numbers; columns 1 to 7 the instruction and parameters.
    StringGrid1 = new QTableWidget(kProgramCellCount, 2 + kProgramCellParameters);
    StringGrid1->setObjectName("StringGrid1");
    StringGrid1->setTabKeyNavigation(true);
    StringGrid1->verticalHeader()->setVisible(false);
    StringGrid1->horizontalHeader()->setMinimumSectionSize(40);
    // Each row is 24 pixels; the height set in FormShow counts on that.
    for (int r = 0; r < kProgramCellCount; ++r) {
        StringGrid1->setRowHeight(r, 24);
        auto* number = new QTableWidgetItem;
        // Enabled only, not editable or selectable, so a cell number cannot be typed over.
        number->setFlags(Qt::ItemIsEnabled);
        StringGrid1->setItem(r, 0, number);
        for (int c = 1; c <= 1 + kProgramCellParameters; ++c) StringGrid1->setItem(r, c, new QTableWidgetItem("0"));
    }
    MOD_C1 = ValueEdit("MOD_C1");
    SERRORE = ValueEdit("SERRORE");
    QSENSORE = ValueEdit("QSENSORE", true);
    PVITE = ValueEdit("PVITE");
    QMINSENSMV = ValueEdit("QMINSENSMV");
    QMAXSENSMV = ValueEdit("QMAXSENSMV");
    QMINSENSMM = ValueEdit("QMINSENSMM");
    QMAXSENSMM = ValueEdit("QMAXSENSMM");
    RSTATO = ValueEdit("RSTATO");
    RCONTROL = ValueEdit("RCONTROL");

    auto* sensor = new QGroupBox("Sensore di Posizione");
    auto* s = new QGridLayout(sensor);
    int row = 0;
    // Puts label, edit and unit on the current row, plus a second edit and unit in columns 3 and 4
    // when given, then moves to the next row.
    auto line = [&](const char* label, QLineEdit* a, const char* unitA, QLineEdit* b = nullptr, const char* unitB = nullptr) {
        s->addWidget(new QLabel(label), row, 0, Qt::AlignRight);
        s->addWidget(a, row, 1);
        s->addWidget(new QLabel(unitA), row, 2);
        if (b) {
            s->addWidget(b, row, 3);
            s->addWidget(new QLabel(unitB), row, 4);
        }
        ++row;
    };
    line("Soglia Errore:", SERRORE, "mm * 100");
    line("Quota Sensore", QSENSORE, "mm * 100");
    line("Passo Vite:", PVITE, "mm/giro * 100");
    line("Quota Min Sensore:", QMINSENSMV, "mV", QMINSENSMM, "mm * 100");
    line("Quota Max Sensore:", QMAXSENSMV, "mV", QMAXSENSMM, "mm * 100");
    line("Registro di Stato:", RSTATO, "");
    line("Registro di Controllo:", RCONTROL, "");

    BitBtn1 = new QPushButton("&Read All");
    BitBtn1->setObjectName("BitBtn1");
    BitBtn2 = new QPushButton("&Write All");
    BitBtn2->setObjectName("BitBtn2");
    BitBtn2->setToolTip("Available after Read All");
    // Stays off until a Read All succeeds, matching read_.
    BitBtn2->setEnabled(false);
    BitBtn3 = new QPushButton("&Import");
    BitBtn3->setObjectName("BitBtn3");
    BitBtn3->setEnabled(false);
    // So pressing Enter in a field presses none of these buttons.
    for (QPushButton* b : {BitBtn1, BitBtn2, BitBtn3}) b->setAutoDefault(false);

    auto* mode = new QHBoxLayout;
    mode->addWidget(new QLabel("Modalità:"));
    mode->addWidget(MOD_C1);
    mode->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    buttons->addWidget(BitBtn3);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addWidget(StringGrid1);
    layout->addLayout(mode);
    layout->addWidget(sensor);
    layout->addLayout(buttons);

    // The fields in the order of ProgramCellObjects().
    for (int c = 1; c <= kProgramCellCount; ++c) {
        for (int k = 0; k <= kProgramCellParameters; ++k) {
            // Cell c is row c - 1; k = 0 is the instruction in column 1 and k = 1 to 6 the
            // parameters in columns 2 to 7. For example c = 1, k = 2 is row 0, column 3, named
            // "Parametro 2 (cella N)" with N the first cell number.
            QTableWidgetItem* item = StringGrid1->item(c - 1, k + 1);
            const QString cell = QString::number(kFirstProgramCellNumber + c - 1);
            fields_.push_back({k == 0 ? CellInstructionIndex(c) : CellParameterIndex(c, k), false,
                               (k == 0 ? QString("Istruzione") : QString("Parametro %1").arg(k)) + " (cella " + cell + ")",
                               [item] { return item->text(); }, [item](const QString& t) { item->setText(t); },
                               [item](bool on) {
                                   // On adds editable and enabled, off removes both, so an item
                                   // for an absent object is greyed and cannot be typed into.
                                   item->setFlags(on ? item->flags() | Qt::ItemIsEditable | Qt::ItemIsEnabled
                                                     : item->flags() & ~(Qt::ItemIsEditable | Qt::ItemIsEnabled));
                               },
                               [item] { MarkUnread(item); }});
        }
    }
    // Line edits get the unread look and use their object name in messages.
    auto edit = [this](QLineEdit* e, int32_t index, bool readOnly) {
        GreyWhenUnread(e);
        fields_.push_back({index, readOnly, e->objectName(), [e] { return e->text(); },
                           [e](const QString& t) { e->setText(t); }, [e](bool on) { e->setEnabled(on); },
                           [e] { MarkUnread(e); }});
    };
    edit(MOD_C1, kCellModeIndex, false);
    // The positions must match kCellSensorFields, which supplies each edit's index and read-only
    // flag.
    QLineEdit* sensorEdits[kCellSensorFieldCount] = {SERRORE, QSENSORE, PVITE, QMINSENSMV, QMAXSENSMV,
                                                     QMINSENSMM, QMAXSENSMM, RSTATO, RCONTROL};
    for (int i = 0; i < kCellSensorFieldCount; ++i)
        edit(sensorEdits[i], kCellSensorFields[i].index, kCellSensorFields[i].readOnly);

    connect(BitBtn1, &QPushButton::clicked, this, &TCustom1::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TCustom1::BitBtn2Click);
}

void TCustom1::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TCustom1::hideEvent(QHideEvent* event) {
    // Collects before the base hides the window, while the fields still hold their texts.
    FormClose();
    QDialog::hideEvent(event);
}

void TCustom1::FormShow() {
    // Headers and cell numbers are set again at each show.
    StringGrid1->setHorizontalHeaderLabels({"Cella", "Istruzione", "Parametro 1", "Parametro 2", "Parametro 3",
                                            "Parametro 4", "Parametro 5", "Parametro 6"});
    for (int c = 0; c < kProgramCellCount; ++c)
        StringGrid1->item(c, 0)->setText(QString::number(kFirstProgramCellNumber + c));
    // At least the drive documentation's widths (40 and 68 pixels), and the titles readable.
    StringGrid1->resizeColumnsToContents();
    // After fitting the contents, column 0 is at least 40 pixels and the parameter columns at
    // least 68; the instruction column keeps its fitted width.
    StringGrid1->setColumnWidth(0, std::max(40, StringGrid1->columnWidth(0)));
    for (int c = 2; c <= 1 + kProgramCellParameters; ++c)
        StringGrid1->setColumnWidth(c, std::max(68, StringGrid1->columnWidth(c)));
    // Four pixels plus every column gives the width; the height is the header, the rows at 24
    // pixels each and four more, so the whole grid shows.
    int width = 4;
    for (int c = 0; c < StringGrid1->columnCount(); ++c) width += StringGrid1->columnWidth(c);
    StringGrid1->setMinimumWidth(width);
    StringGrid1->setFixedHeight(StringGrid1->horizontalHeader()->height() + kProgramCellCount * 24 + 4);
    Display();
    // Connected, the window shows the drive's cells: read once, when it is up.
    if (Connected)
        QTimer::singleShot(0, this, [this] {
            if (isVisible() && Connected && !LinkIsBusy()) BitBtn1Click();  // not inside another operation
        });
}

void TCustom1::Display() {
    shownText_.clear();
    for (const Field& f : fields_) {
        // No text means the drive's dictionary lacks the object.
        const auto text = CellValueText(f.index);
        // An object the drive's dictionary lacks has no value: empty and not editable. One
        // never read, loaded or typed looks unread, not 0.
        f.setEnabled(bool(text));
        if (text && !CellValueKnown(f.index))
            f.markUnread();
        else
            f.setText(text ? QString::fromStdString(*text) : QString());
        // Records the field's text after setting it, the unread mark included, so Collect(true)
        // can tell untouched fields.
        shownText_[f.index] = f.text();
    }
}

std::vector<QString> TCustom1::Collect(bool changedOnly) {
    std::vector<QString> refused;
    for (const Field& f : fields_) {
        // Read-only fields and absent objects are never stored.
        if (f.readOnly || !CellValueText(f.index)) continue;
        const QString text = f.text();
        if (changedOnly && shownText_[f.index] == text) continue;
        // A field still showing the unread mark for a value never known is not parsed as a number.
        if (text == kUnreadText && !CellValueKnown(f.index)) continue;  // left unread
        // After a store the shown text is updated, so a second Collect(true) does not store it
        // again.
        if (!CollectCellValue(f.index, text.toStdString()))
            refused.push_back(f.name);
        else
            shownText_[f.index] = text;
    }
    return refused;
}

void TCustom1::FormClose() {
    // Only what was edited here goes into the cache: rows other windows share keep
    // their values otherwise.
    const auto refused = Collect(true);
    if (!refused.empty()) {
        QString names;
        // One name per line under the message.
        for (const auto& n : refused) names += "\n" + n;
        Ui().ShowMessage("These values are not numbers and were not kept:" + names, kTitleSystemMessage,
                         MessageIcon::Warning);
    }
}

void TCustom1::BitBtn1Click() {
    CellsResult r;
    {
        ProgressRun run(this, "Read All");
        QApplication::setOverrideCursor(Qt::WaitCursor);
        r = ReadUserVariables(uint8_t(node_()), run.Progress());
        QApplication::restoreOverrideCursor();
    }
    // A cancel says nothing; a lost connection goes to ReportLinkLost; other failures warn. Only
    // success enables Write All and redisplays.
    if (r.end == OperationEnd::Cancelled) return;
    if (r.end == OperationEnd::ConnectionLost) {
        ReportLinkLost();  // said once, by the main window
        return;
    }
    if (!r.ok()) {
        Ui().ShowMessage(QString::fromStdString(r.message), kTitleSystemMessage, MessageIcon::Warning);
        return;
    }
    read_ = true;
    BitBtn2->setEnabled(true);
    Display();
}

void TCustom1::BitBtn2Click() {
    if (!read_) {
        Ui().ShowMessage(cellmsg::kReadFirst, kTitleSystemMessage, MessageIcon::Warning);
        return;
    }
    // Every text must parse before anything is sent or stored.
    std::vector<int32_t> indices;
    for (const Field& f : fields_) {
        // Same filter as Collect: indices lists every writable, present object in field order.
        if (f.readOnly || !CellValueText(f.index)) continue;
        if (!CellTextValid(f.index, f.text().toStdString())) {
            Ui().ShowMessage("Invalid value in " + f.name + "!", kTitleSystemMessage, MessageIcon::Warning);
            return;
        }
        indices.push_back(f.index);
    }
    if (!Ui().Ask(cellmsg::kWriteQuestion, kTitleSystemRequest, MessageIcon::Warning)) return;
    // Every text already passed CellTextValid, so all fields are stored into the cache before
    // their indices are sent.
    Collect(false);
    CellsResult r;
    {
        ProgressRun run(this, "Write All");
        QApplication::setOverrideCursor(Qt::WaitCursor);
        r = WriteCellObjects(uint8_t(node_()), indices, run.Progress());
        QApplication::restoreOverrideCursor();
    }
    if (r.end == OperationEnd::Cancelled) return;
    if (!r.ok()) {
        // A lost connection or a failure to store shows as an error, other failures as a warning.
        const bool error = r.end == OperationEnd::ConnectionLost || r.message == cellmsg::kCannotStore;
        Ui().ShowMessage(QString::fromStdString(r.message), kTitleSystemMessage,
                         error ? MessageIcon::Error : MessageIcon::Warning);
        return;
    }
    Ui().ShowMessage(cellmsg::kStored, kTitleSystemMessage, MessageIcon::Information);
}
