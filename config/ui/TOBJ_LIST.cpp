/*
 * Lists the active dictionary's objects under one heading per checked category, narrowed by a text
 * filter. The picked line becomes a watch-list line, which goes to the insert callback. Rebuild
 * refills the visible list and lineTable_ together; lineTable_ holds, at the same index, a copy of
 * the dictionary row behind each list line, so Insert only has to look up the current row. Rebuild
 * runs on each show, category click and filter edit.
 */
#include "config/ui/TOBJ_LIST.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>

#include "common/ui/Prompts.h"
#include "common/ui/DialogFlags.h"
#include "common/ui/WindowPlaces.h"
#include "config/ObjectsConfig.h"
#include "config/ui/HeadedList.h"

namespace {

constexpr int kObjectNameWidth = 34;

struct CategoryEntry {
    int category;
    const char* box;
    const char* caption;
    const char* heading;
};
// This order is the list order and the order of categoryBoxes; the category field, not the
// position, selects the dictionary rows.
constexpr CategoryEntry kCategories[8] = {
    {CategoryMotor, "CheckBox1", "Motor", "------------ Motor Objects ------------"},
    {CategoryElectricGear, "CheckBox6", "Elec. Gear", "-------- Electric Gear Objects --------"},
    {CategoryFeedback, "CheckBox2", "Feedback", "---------- Feedback Objects -----------"},
    {CategoryImpact, "CheckBox5", "Impact", "------------ Impact Objects -----------"},
    {CategoryIO, "CheckBox4", "I/O", "------------- I/O Objects -------------"},
    {CategorySettings, "CheckBox8", "Settings", "---------- Settings Objects -----------"},
    {CategoryUserVariables, "CheckBox7", "Variables", "----------- User Variables ------------"},
    {CategoryMisc, "CheckBox3", "Misc.", "------------ Misc Objects -------------"},
};

ObjectDescriptor HeadingEntry() {
    ObjectDescriptor d;
    // With every byte set to 0xFF, the index reads as the -1 that marks a heading line, which
    // BitBtn1Click refuses to insert.
    std::memset(&d, 0xFF, sizeof d);
    d.name = "";
    return d;
}

}  // namespace

std::string ObjectListLine(int row) {
    char line[96];
    // %-*s pads the name to 34 characters but never shortens a longer one, which pushes that
    // line's index to the right; index 0x60 prints as 0060.
    std::snprintf(line, sizeof line, "%-*s %04X", kObjectNameWidth, ObjectDisplayName(row).c_str(),
                  unsigned(ActiveDictionary()[row].index));
    return line;
}

TOBJ_LIST::TOBJ_LIST(std::function<bool(const QString&)> insertWatchLine, QWidget* parent)
    : QDialog(parent, kDialogFlags), insertWatchLine_(std::move(insertWatchLine)) {
    setObjectName("TOBJ_LIST");
    setWindowTitle("TQR Drive Modbus Object List");

    // Lines are "<name padded to 34> <index>": the headings sit over those columns.
    Lista = new HeadedList({{"Description", 0}, {"Index", kObjectNameWidth + 1}}, false);
    Lista->setObjectName("Lista");
    QFont fixed("Courier New");
    fixed.setStyleHint(QFont::TypeWriter);
    // The columns only line up under the headings in a fixed-pitch font, so the system's fixed
    // font is used when Courier New is not one.
    if (!QFontInfo(fixed).fixedPitch()) fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    Lista->setFont(fixed);
    connect(Lista, &QListWidget::itemDoubleClicked, this, &TOBJ_LIST::BitBtn1Click);

    FilterEdit = new QLineEdit;
    FilterEdit->setObjectName("FilterEdit");
    FilterEdit->setPlaceholderText("Name or index");
    FilterEdit->setClearButtonEnabled(true);
    connect(FilterEdit, &QLineEdit::textChanged, this, &TOBJ_LIST::Rebuild);

    auto* categories = new QGroupBox("Objects Categories");
    auto* g = new QGridLayout(categories);
    for (int i = 0; i < 8; ++i) {
        auto* box = new QCheckBox(kCategories[i].caption);
        box->setObjectName(kCategories[i].box);
        box->setChecked(i == 0);
        connect(box, &QCheckBox::clicked, this, &TOBJ_LIST::CheckBoxClick);
        categoryBoxes[std::size_t(i)] = box;
        g->addWidget(box, i / 2, i % 2);
    }
    CheckBox9 = new QCheckBox("All");
    CheckBox9->setObjectName("CheckBox9");
    connect(CheckBox9, &QCheckBox::clicked, this, &TOBJ_LIST::CheckBox9Click);
    g->addWidget(CheckBox9, 4, 0);

    BitBtn1 = new QPushButton("&Insert");
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton("&Cancel");
    BitBtn2->setObjectName("BitBtn2");
    connect(BitBtn1, &QPushButton::clicked, this, &TOBJ_LIST::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TOBJ_LIST::BitBtn2Click);

    auto* left = new QVBoxLayout;
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(new QLabel("Filter:"));
    filterRow->addWidget(FilterEdit, 1);
    left->addLayout(filterRow);
    left->addWidget(Lista, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(categories);
    right->addStretch(1);
    right->addWidget(BitBtn1);
    right->addWidget(BitBtn2);
    auto* h = new QHBoxLayout(ScrollBody(this));
    h->addLayout(left, 1);
    h->addLayout(right);
    resize(640, 480);
}

void TOBJ_LIST::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Rebuild reads ActiveDictionary each time, so each show reflects the dictionary as it is
    // then.
    Rebuild();
}

void TOBJ_LIST::Rebuild() {
    Lista->clear();
    // Every slot starts as a heading entry, so any list line without a copied row, headings
    // included, is never inserted.
    lineTable_.assign(kObjectListLines, HeadingEntry());
    int lines = 0;
    const std::string filter = FilterEdit->text().toStdString();
    const ObjectDescriptor* table = ActiveDictionary();
    bool any = false;
    for (int i = 0; i < 8; ++i) {
        if (!categoryBoxes[std::size_t(i)]->isChecked()) continue;
        any = true;
        // Headings count toward the 512-line limit as well; once the limit is reached, the
        // remaining categories are skipped entirely.
        if (lines >= kObjectListLines) break;
        Lista->addItem(kCategories[i].heading);
        ++lines;
        for (int row = 0; table[row].index != kEndOfTable && lines < kObjectListLines; ++row) {
            if (table[row].category != kCategories[i].category || !RowMatchesFilter(row, filter)) continue;
            Lista->addItem(QString::fromStdString(ObjectListLine(row)));
            lineTable_[std::size_t(lines++)] = table[row];
        }
    }
    // Insert is disabled only when no category is checked. A checked category with no matches
    // still enables it, and BitBtn1Click then refuses the heading line.
    BitBtn1->setEnabled(any);
}

void TOBJ_LIST::CheckBoxClick() { Rebuild(); }

void TOBJ_LIST::CheckBox9Click() {
    const bool all = CheckBox9->isChecked();
    for (int i = 0; i < 8; ++i) {
        // Checking All checks and locks every box; clearing it unlocks them and goes back to Motor
        // alone.
        categoryBoxes[std::size_t(i)]->setChecked(all || i == 0);
        categoryBoxes[std::size_t(i)]->setEnabled(!all);
    }
    Rebuild();
}

void TOBJ_LIST::BitBtn1Click() {
    const int line = Lista->currentRow();
    // No current row, a row beyond the table, or a heading line inserts nothing.
    if (line < 0 || line >= int(lineTable_.size()) || lineTable_[std::size_t(line)].index == -1) return;
    const ObjectDescriptor& entry = lineTable_[std::size_t(line)];
    std::string name = entry.name;
    // User variables take their display name from the dictionary row found by index, not from the
    // name in the copy.
    if (entry.category == CategoryUserVariables) name = ObjectDisplayName(FindObjectRowOrEnd(entry.index));
    char head[16];
    std::snprintf(head, sizeof head, "%04X ", unsigned(entry.index));
    const QString watchLine = QString::fromStdString(head + name + " = ????");
    if (insertWatchLine_ && !insertWatchLine_(watchLine))
        Ui().ShowMessage(kWatchListFullMessage, kTitleSystemMessage, MessageIcon::Warning);
}

void TOBJ_LIST::BitBtn2Click() { reject(); }
