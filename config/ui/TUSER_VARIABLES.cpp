/*
 * Lets the user give aliases to the user variables of the active dictionary. FormShow runs on
 * every show. It collects the dictionary rows whose category is user variables and fills one grid
 * row per variable: the name is read-only and the alias comes from AliasText. It then sizes the
 * columns for the screen and widens the window to fit. OK writes each alias cell back through
 * SetAliasText; Cancel closes without storing anything.
 */
#include "config/ui/TUSER_VARIABLES.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "common/ui/DialogFlags.h"
#include "common/ui/WindowPlaces.h"
#include "model/ObjectDictionary.h"

// At 120 dpi, s is 1.25 and size 110 becomes 110 × 1.4375 + 0.5 = 158.625, which is cut to 158. At
// exactly 96 dpi the size comes back unchanged, with no extra 15 percent.
int ScaleForScreen(int size, float pixelsPerInch) {
    const float s = pixelsPerInch / 96.0f;
    if (s == 1.0f) return size;
    return int(float(size) * (s * 1.15f) + 0.5f);
}

TUSER_VARIABLES::TUSER_VARIABLES(QWidget* parent) : QDialog(parent, kDialogFlags) {
    setObjectName("TUSER_VARIABLES");
    setWindowTitle("Application User Variables Alias");
    StringGrid1 = new QTableWidget(0, 2);
    StringGrid1->setObjectName("StringGrid1");
    StringGrid1->setHorizontalHeaderLabels({"Variable #", "Alias"});
    StringGrid1->verticalHeader()->hide();
    StringGrid1->horizontalHeader()->setStretchLastSection(true);
    BitBtn2 = new QPushButton("&OK");
    BitBtn2->setObjectName("BitBtn2");
    BitBtn2->setDefault(true);
    BitBtn1 = new QPushButton("&Cancel");
    BitBtn1->setObjectName("BitBtn1");
    connect(BitBtn2, &QPushButton::clicked, this, &TUSER_VARIABLES::BitBtn2Click);
    connect(BitBtn1, &QPushButton::clicked, this, &TUSER_VARIABLES::BitBtn1Click);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn2);
    buttons->addWidget(BitBtn1);
    auto* v = new QVBoxLayout(ScrollBody(this));
    v->addWidget(StringGrid1, 1);
    v->addLayout(buttons);
    resize(360, 520);
}

void TUSER_VARIABLES::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TUSER_VARIABLES::FormShow() {
    // The table is scanned until its kEndOfTable entry. Grid row k is the k-th user variable in
    // table order, not table row k, and that position is the alias slot passed to AliasText and
    // SetAliasText.
    const ObjectDescriptor* table = ActiveDictionary();
    std::vector<int> rows;
    for (int row = 0; table[row].index != kEndOfTable; ++row)
        if (table[row].category == CategoryUserVariables) rows.push_back(row);
    StringGrid1->setRowCount(int(rows.size()));
    // With no screen, 96 dpi is assumed, so every size stays as designed.
    const float dpi = screen() ? float(screen()->logicalDotsPerInch()) : 96.0f;
    StringGrid1->setColumnWidth(0, ScaleForScreen(110, dpi));
    StringGrid1->setColumnWidth(1, ScaleForScreen(180, dpi));
    StringGrid1->verticalHeader()->setDefaultSectionSize(ScaleForScreen(18, dpi));
    for (int k = 0; k < int(rows.size()); ++k) {
        auto* name = new QTableWidgetItem(QString::fromUtf8(table[rows[std::size_t(k)]].name));
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);  // the name is not edited
        StringGrid1->setItem(k, 0, name);
        StringGrid1->setItem(k, 1, new QTableWidgetItem(QString::fromStdString(AliasText(k))));
    }
    // The names ("User_Float_Var[15]") are wider than the designed column: the column
    // fits its widest name, and the window grows so the alias column keeps its width.
    StringGrid1->resizeColumnToContents(0);
    constexpr int kBreathingRoom = 8;
    // The column keeps at least its scaled design width even when every name is shorter.
    StringGrid1->setColumnWidth(0, std::max(StringGrid1->columnWidth(0) + kBreathingRoom, ScaleForScreen(110, dpi)));
    const int needed = StringGrid1->columnWidth(0) + StringGrid1->columnWidth(1) +
                       StringGrid1->verticalScrollBar()->sizeHint().width() + 2 * StringGrid1->frameWidth() +
                       StringGrid1->parentWidget()->layout()->contentsMargins().left() +
                       StringGrid1->parentWidget()->layout()->contentsMargins().right();
    // The window only grows here; it is never shrunk to the computed width.
    if (width() < needed) resize(needed, height());
    if (!rows.empty()) StringGrid1->setCurrentCell(0, 1);
    StringGrid1->setFocus();
}

void TUSER_VARIABLES::BitBtn2Click() {
    // Rows beyond kAliasSlotCount are not stored. A row with no alias item stores an empty alias.
    for (int k = 0; k < StringGrid1->rowCount() && k < kAliasSlotCount; ++k) {
        const QTableWidgetItem* cell = StringGrid1->item(k, 1);
        SetAliasText(k, cell ? cell->text().toStdString() : std::string());
    }
    accept();
}

void TUSER_VARIABLES::BitBtn1Click() { reject(); }
