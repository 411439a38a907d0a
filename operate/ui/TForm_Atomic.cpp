/*
 * Reads and writes program blocks of one drive context, a miscellaneous set (password, emergency
 * handler, program counter) and the master and status registers. All blocks live in `buffer`, and
 * the grid shows only the words that fit in kProgramGridWords rows. Reads fill the buffer and copy
 * blocks into the grid through ShowBlock, while writes first parse grid rows back into the buffer
 * through ParseRows. `known` marks blocks that were read or edited. Write All sends only those
 * blocks and is enabled only after a successful Read All of the current context. filling_ is set
 * while the code writes into the grid so that itemChanged does not count it as an edit.
 */
#include "operate/ui/TForm_Atomic.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "common/ui/WidgetHelpers.h"
#include "common/ui/DialogFlags.h"
#include "common/ui/ProgressRun.h"
#include "common/ui/Prompts.h"
#include "common/ui/PushButton.h"
#include "common/ui/WindowPlaces.h"

namespace {

// The width defaults to 90 pixels when the caller gives none.
QLineEdit* Edit(const char* name, const QString& text, int width = 90) {
    auto* e = new QLineEdit(text);
    e->setObjectName(name);
    e->setAlignment(Qt::AlignRight);
    e->setFixedWidth(width);
    return e;
}

QSpinBox* Spin(const char* name, int max) {
    auto* s = new QSpinBox;
    s->setObjectName(name);
    s->setRange(0, max);
    return s;
}

}  // namespace

TForm_Atomic::TForm_Atomic(std::function<int()> node, QWidget* parent)
    : QDialog(parent, kDialogFlags), node_(std::move(node)) {
    setObjectName("TForm_Atomic");
    setWindowTitle("Redezi-12 Test");
    setModal(false);

    // The ranges keep the spin values valid as block and context indexes, so `known[block]` and
    // `buffer[block]` stay in range.
    CSpinEdit1 = Spin("CSpinEdit1", drive::kProgramBlocks - 1);
    CSpinEdit2 = Spin("CSpinEdit2", drive::kProgramContexts - 1);
    StringGrid1 = new QTableWidget(kProgramGridWords, 2);
    StringGrid1->setObjectName("StringGrid1");
    StringGrid1->setColumnWidth(0, 64);
    StringGrid1->setColumnWidth(1, 73);
    StringGrid1->verticalHeader()->setVisible(false);
    StringGrid1->verticalHeader()->setDefaultSectionSize(20);
    // With AllEditTriggers, any click or keystroke on a value cell starts editing it.
    StringGrid1->setEditTriggers(QAbstractItemView::AllEditTriggers);
    StringGrid1->setFixedWidth(64 + 73 + 24);
    StringGrid1->setMinimumHeight(300);
    for (int r = 0; r < kProgramGridWords; ++r) {
        auto* label = new QTableWidgetItem;
        // Label cells are enabled only, so they can be neither edited nor selected. Only column 1
        // takes input.
        label->setFlags(Qt::ItemIsEnabled);
        StringGrid1->setItem(r, 0, label);
        auto* value = new QTableWidgetItem("0000");
        value->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        StringGrid1->setItem(r, 1, value);
    }
    BitBtn3 = PushButton("BitBtn3", " Read &All", {.pressedByEnter = false});
    BitBtn1 = PushButton("BitBtn1", " Write &All", {.pressedByEnter = false});
    // Write All stays disabled until a Read All succeeds, so it never writes a buffer that was not
    // read from this context.
    BitBtn1->setEnabled(false);
    BitBtn1->setToolTip("Available after Read All");
    BitBtn6 = PushButton("BitBtn6", " Read Block", {.pressedByEnter = false});
    BitBtn2 = PushButton("BitBtn2", " Write Block", {.pressedByEnter = false});

    auto* program = new QGroupBox("Main Program");
    auto* m = new QGridLayout(program);
    m->addWidget(StringGrid1, 0, 0, 8, 1);
    m->addWidget(new QLabel("Block:"), 0, 1);
    m->addWidget(CSpinEdit1, 0, 2);
    m->addWidget(new QLabel("Context:"), 1, 1);
    m->addWidget(CSpinEdit2, 1, 2);
    m->addWidget(BitBtn3, 2, 1, 1, 2);
    m->addWidget(BitBtn1, 3, 1, 1, 2);
    m->addWidget(BitBtn6, 4, 1, 1, 2);
    m->addWidget(BitBtn2, 5, 1, 1, 2);
    m->setRowStretch(7, 1);

    Edit1 = Edit("Edit1", "0000");
    // The password is hidden until the Show box is ticked.
    Edit1->setEchoMode(QLineEdit::Password);
    ShowPassword = new QCheckBox("Show");
    ShowPassword->setObjectName("ShowPassword");
    Edit2 = Edit("Edit2", "0000");
    Edit3 = Edit("Edit3", "0000");
    BitBtn4 = PushButton("BitBtn4", " Read &All", {.pressedByEnter = false});
    BitBtn5 = PushButton("BitBtn5", " Write &All", {.pressedByEnter = false});
    auto* misc = new QGroupBox("Miscellaneous");
    auto* g = new QGridLayout(misc);
    g->addWidget(new QLabel("Password:"), 0, 0, Qt::AlignRight);
    g->addWidget(Edit1, 0, 1);
    g->addWidget(ShowPassword, 0, 2);
    g->addWidget(new QLabel("Emcy_Handler:"), 1, 0, Qt::AlignRight);
    g->addWidget(Edit2, 1, 1);
    g->addWidget(new QLabel("H"), 1, 2);
    g->addWidget(new QLabel("Program_Counter:"), 2, 0, Qt::AlignRight);
    g->addWidget(Edit3, 2, 1);
    auto* miscButtons = new QHBoxLayout;
    miscButtons->addWidget(BitBtn4);
    miscButtons->addWidget(BitBtn5);
    g->addLayout(miscButtons, 3, 0, 1, 3);

    Edit4 = Edit("Edit4", "0000");
    Edit5 = Edit("Edit5", "0000");
    // Edit5 is read-only and only Get fills it.
    Edit5->setReadOnly(true);
    Button1 = PushButton("Button1", "Set", {.pressedByEnter = false});
    Button2 = PushButton("Button2", "Get", {.pressedByEnter = false});
    auto* control = new QGroupBox("Control");
    auto* c = new QGridLayout(control);
    c->addWidget(new QLabel("Master_Register:"), 0, 0, Qt::AlignRight);
    c->addWidget(Edit4, 0, 1);
    c->addWidget(new QLabel("H"), 0, 2);
    c->addWidget(Button1, 0, 3);
    c->addWidget(new QLabel("Status_Register:"), 1, 0, Qt::AlignRight);
    c->addWidget(Edit5, 1, 1);
    c->addWidget(new QLabel("H"), 1, 2);
    c->addWidget(Button2, 1, 3);

    auto* right = new QVBoxLayout;
    right->addWidget(misc);
    right->addWidget(control);
    right->addStretch();
    auto* layout = new QHBoxLayout(ScrollBody(this));
    layout->addWidget(program);
    layout->addLayout(right);

    connect(BitBtn3, &QPushButton::clicked, this, &TForm_Atomic::BitBtn3Click);
    connect(BitBtn1, &QPushButton::clicked, this, &TForm_Atomic::BitBtn1Click);
    connect(BitBtn6, &QPushButton::clicked, this, &TForm_Atomic::BitBtn6Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TForm_Atomic::BitBtn2Click);
    connect(BitBtn4, &QPushButton::clicked, this, &TForm_Atomic::BitBtn4Click);
    connect(BitBtn5, &QPushButton::clicked, this, &TForm_Atomic::BitBtn5Click);
    connect(Button1, &QPushButton::clicked, this, &TForm_Atomic::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm_Atomic::Button2Click);
    connect(ShowPassword, &QCheckBox::toggled, this,
            [this](bool on) { Edit1->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
    connect(StringGrid1, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (filling_ || item->column() != 1) return;
        // Row r belongs to block r / kProgramBlockWords, so typing any word of a block marks the
        // whole block for Write All. Changes made while filling_ is set and changes to the label
        // column are ignored.
        known[std::size_t(item->row() / drive::kProgramBlockWords)] = true;
    });
    // A buffer read from one context is not the program of another: Write All waits for
    // a Read All of the context it would write.
    connect(CSpinEdit2, &QSpinBox::valueChanged, this, [this] { BitBtn1->setEnabled(false); });
}

void TForm_Atomic::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Unlike the capping window, this runs on every show, including restores from minimized, and
    // only relabels the grid.
    FormShow();
}

void TForm_Atomic::FormShow() {
    StringGrid1->setHorizontalHeaderLabels({"Word", "Valore (H)"});
    filling_ = true;
    for (int r = 0; r < kProgramGridWords; ++r) StringGrid1->item(r, 0)->setText(QString::fromStdString(ProgramRowLabel(r)));
    filling_ = false;
}

void TForm_Atomic::Warn(const std::string& text) {
    Ui().ShowMessage(QString::fromStdString(text), kTitleSystemMessage, MessageIcon::Warning);
}

// Rows of block b start at b * kProgramBlockWords, so a block starting at or past the last grid
// row is kept in the buffer only. filling_ stops the redraw from marking the block as known.
void TForm_Atomic::ShowBlock(int block) {
    const int first = block * drive::kProgramBlockWords;
    if (first >= kProgramGridWords) return;  // blocks 11 to 21 live in the buffer only
    filling_ = true;
    for (int k = 0; k < drive::kProgramBlockWords; ++k)
        StringGrid1->item(first + k, 1)->setText(QString::fromStdString(ProgramWordText(buffer[std::size_t(block)][std::size_t(k)])));
    filling_ = false;
}

bool TForm_Atomic::ParseRows(int firstBlock, int lastBlock) {
    // Parsing goes into a copy, so a bad word leaves `buffer` untouched: either every row in the
    // range is taken or none is.
    ProgramBuffer parsed = buffer;
    for (int b = firstBlock; b <= lastBlock; ++b) {
        for (int k = 0; k < drive::kProgramBlockWords; ++k) {
            const int row = b * drive::kProgramBlockWords + k;
            // Words of a block past the grid's last row keep their buffer value.
            if (row >= kProgramGridWords) break;
            const QString text = StringGrid1->item(row, 1)->text();
            const auto word = ParseProgramWord(text.toStdString());
            if (!word) {
                Warn("Invalid hexadecimal word \"" + text.toStdString() + "\" at " + ProgramRowLabel(row) + "!");
                // The bad cell is selected so the user lands on it.
                StringGrid1->setCurrentCell(row, 1);
                return false;
            }
            parsed[std::size_t(b)][std::size_t(k)] = *word;
        }
    }
    buffer = parsed;
    // Redrawing shows each word in ProgramWordText form rather than as typed.
    for (int b = firstBlock; b <= lastBlock; ++b) ShowBlock(b);
    return true;
}

void TForm_Atomic::BitBtn3Click() {
    ProgramTransfer t;
    {
        ProgressRun run(this, "Read All");
        BusyCursor cursor;
        // All blocks of the chosen context are read into `buffer`, and t.blocks lists those that
        // arrived.
        t = ReadProgramBlocks(uint8_t(node_()), CSpinEdit2->value(), BlockRange(0, drive::kProgramBlocks - 1), buffer,
                              run.Progress(), wait);
    }
    // The blocks read hold the drive's program, whatever came after.
    for (int b : t.blocks) {
        known[std::size_t(b)] = true;
        ShowBlock(b);
    }
    if (t.end == OperationEnd::Cancelled) return;
    // A lost connection is shown as an error and any other failure as a warning. Either way Write
    // All stays as it was.
    if (!t.ok()) {
        Ui().ShowMessage(QString::fromStdString(t.message), kTitleSystemMessage,
                         t.end == OperationEnd::ConnectionLost ? MessageIcon::Error : MessageIcon::Warning);
        return;
    }
    BitBtn1->setEnabled(true);
}

void TForm_Atomic::BitBtn1Click() {
    // The check keeps a direct call to this slot from writing without a prior Read All.
    if (!BitBtn1->isEnabled()) return;
    // Every grid row must parse before anything is asked or sent.
    if (!ParseRows(0, drive::kProgramBlocks - 1)) return;
    std::vector<int> blocks;
    // Only blocks marked known are written, so a block never read nor edited is left as the drive
    // has it.
    for (int b = 0; b < drive::kProgramBlocks; ++b)
        if (known[std::size_t(b)]) blocks.push_back(b);
    const int context = CSpinEdit2->value();
    if (!Ui().Ask(QString("Write %1 program blocks to context %2 of the drive? The drive's program there is replaced.")
                      .arg(blocks.size())
                      .arg(context),
                  kTitleSystemRequest, MessageIcon::Warning))
        return;
    ProgramTransfer t;
    {
        ProgressRun run(this, "Write All");
        BusyCursor cursor;
        t = WriteProgramBlocks(uint8_t(node_()), context, blocks, buffer, run.Progress(), wait);
    }
    // A cancelled write and a successful write both end silently.
    if (t.end == OperationEnd::Cancelled || t.ok()) return;
    Ui().ShowMessage(QString::fromStdString(t.message), kTitleSystemMessage,
                     t.end == OperationEnd::ConnectionLost ? MessageIcon::Error : MessageIcon::Warning);
}

void TForm_Atomic::BitBtn6Click() {
    const int block = CSpinEdit1->value();
    ProgramTransfer t;
    {
        BusyCursor cursor;
        // Reading one block uses the selected context but does not enable Write All.
        t = ReadProgramBlock(uint8_t(node_()), CSpinEdit2->value(), block, buffer, wait);
    }
    if (!t.ok()) {
        Warn(t.message);
        return;
    }
    known[std::size_t(block)] = true;
    ShowBlock(block);
}

void TForm_Atomic::BitBtn2Click() {
    const int block = CSpinEdit1->value();
    // Only the selected block's rows are parsed. Rows past the grid keep the buffer's words and
    // are written as they are.
    if (!ParseRows(block, block)) return;
    ProgramTransfer t;
    {
        BusyCursor cursor;
        t = WriteProgramBlock(uint8_t(node_()), CSpinEdit2->value(), block, buffer, wait);
    }
    if (!t.ok()) Warn(t.message);
}

void TForm_Atomic::BitBtn4Click() {
    ProgramMiscReading r;
    {
        BusyCursor cursor;
        r = ReadProgramMisc(uint8_t(node_()));
    }
    // r.done counts the values read in order before any failure. For example, done == 2 shows the
    // password and handler but leaves the counter as it was.
    if (r.done >= 1) Edit1->setText(QString::fromStdString(ProgramPasswordText(r.values.password)));
    if (r.done >= 2) Edit2->setText(QString::fromStdString(ProgramHexText(r.values.emcyHandler)));
    if (r.done >= 3) Edit3->setText(QString::number(r.values.counter));
    if (!r.message.empty()) Warn(r.message);
}

void TForm_Atomic::BitBtn5Click() {
    ProgramMisc values;
    // ParseProgramMisc returns the refusal text or fills values, so nothing is sent if any of the
    // three fields is refused.
    if (const auto refused =
            ParseProgramMisc(Edit1->text().toStdString(), Edit2->text().toStdString(), Edit3->text().toStdString(), values)) {
        Warn(*refused);
        return;
    }
    std::string failure;
    {
        BusyCursor cursor;
        failure = WriteProgramMisc(uint8_t(node_()), values);
    }
    if (!failure.empty()) Warn(failure);
}

void TForm_Atomic::Button1Click() {
    // The 0xFFFF limit makes the parsed value fit the uint16_t sent as the master register.
    const auto value = ParseHexText(Edit4->text().toStdString(), 0xFFFF);
    if (!value) {
        Warn("Invalid Master_Register value!");
        return;
    }
    const std::string failure = SetProgramMaster(uint8_t(node_()), uint16_t(*value));
    if (!failure.empty()) Warn(failure);
}

void TForm_Atomic::Button2Click() {
    const auto status = ReadProgramStatus(uint8_t(node_()));
    // A failed read leaves Edit5 showing the previous status.
    if (!status) {
        Warn(progmsg::kCannotReadStatus);
        return;
    }
    Edit5->setText(QString::fromStdString(ProgramHexText(*status)));
}
