/*
 * Shows the drive's error history as a list of text lines. Each time the window is shown, and each
 * time either time radio button is clicked, ReadHistory reads the whole history from the drive,
 * then rebuilds the list and the "Current" working-time label. REL_TIME chooses whether the lines
 * carry absolute or relative times. Clear asks first, then clears the drive's buffer, and empties
 * the list only if that succeeded.
 */
#include "operate/ui/TLista_Errori.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "common/ui/DialogFlags.h"
#include "common/ui/Prompts.h"
#include "common/ui/WindowPlaces.h"
#include "operate/ErrorHistory.h"

TLista_Errori::TLista_Errori(QWidget* parent) : QDialog(parent, kDialogFlags) {
    setObjectName("TLista_Errori");
    setWindowTitle("Errors History");
    setModal(true);
    setMinimumSize(kErrorsMinWidth, kErrorsMinHeight);

    Lista = new QListWidget;
    Lista->setObjectName("Lista");
    Lista->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));  // names are filled to one width

    BitBtn1 = new QPushButton("&Clear");
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setAutoDefault(false);
    BitBtn2 = new QPushButton("OK");
    BitBtn2->setObjectName("BitBtn2");
    BitBtn2->setDefault(true);
    ABS_TIME = new QRadioButton("Abs");
    ABS_TIME->setObjectName("ABS_TIME");
    ABS_TIME->setChecked(true);
    REL_TIME = new QRadioButton("Rel");
    REL_TIME->setObjectName("REL_TIME");
    CURR_TIME = new QLabel("0h.00m.00s");
    CURR_TIME->setObjectName("CURR_TIME");

    auto* time = new QGroupBox("Time");
    auto* t = new QHBoxLayout(time);
    t->addWidget(ABS_TIME);
    t->addWidget(REL_TIME);
    t->addSpacing(12);
    t->addWidget(new QLabel("Current:"));
    t->addWidget(CURR_TIME);

    auto* bar = new QHBoxLayout;
    bar->addWidget(BitBtn1);
    bar->addWidget(time, 1);
    bar->addWidget(BitBtn2);
    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addWidget(Lista, 1);
    layout->addLayout(bar);

    connect(BitBtn1, &QPushButton::clicked, this, &TLista_Errori::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::accept);
    connect(ABS_TIME, &QRadioButton::clicked, this, &TLista_Errori::ABS_TIMEClick);
    // Both radio buttons go to the same handler, which rereads the history from the drive rather
    // than reformatting the lines already shown.
    connect(REL_TIME, &QRadioButton::clicked, this, &TLista_Errori::ABS_TIMEClick);
    resize(560, 260);
}

void TLista_Errori::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

int TLista_Errori::ReadHistory() {
    ErrorHistory history;
    {
        // The guard marks the link busy only for the read. A failed read returns 1 before the list
        // is cleared, so the previous lines stay on screen under the error message.
        LinkBusyGuard busy;
        if (ReadErrorHistory(uint8_t(Link().nodeId), history) != 0) return 1;
    }
    Lista->clear();
    CURR_TIME->setText(QString::fromStdString(WorkingTimeText(history.now)));
    // REL_TIME is checked on every read, so the format follows whichever radio button is checked
    // at that moment.
    for (const auto& line : ErrorHistoryLines(history, REL_TIME->isChecked()))
        Lista->addItem(QString::fromStdString(line));
    return 0;
}

void TLista_Errori::FormShow() {
    if (ReadHistory() != 0)
        Ui().ShowMessage("Unable to read buffer errors!", kTitleSystemMessage, MessageIcon::Error);
}

void TLista_Errori::ABS_TIMEClick() { FormShow(); }

void TLista_Errori::BitBtn1Click() {
    if (!Ui().Ask(kClearHistoryQuestion, kTitleSystemRequest, MessageIcon::Question)) return;
    if (ClearErrorBuffer(uint8_t(Link().nodeId)) != 0) {
        Ui().ShowMessage("Unable to clear buffer errors!", kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    // Only the list is emptied; CURR_TIME keeps the working time from the last read.
    Lista->clear();
}
