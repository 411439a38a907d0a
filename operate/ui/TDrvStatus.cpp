/*
 * Shows the drive's status as two groups of LED indicators, polling the drive while the window is
 * visible. The constructor makes one indicator for each entry of kStatusIndicators and
 * kDriveRegisterIndicators and keeps it with its bit number. Showing the window starts Timer1, and
 * hiding or closing it stops the timer. Each tick polls the drive; on success UpdateIndicators
 * sets every LED from its bit of DriveStatus or DriveRegisterValue, and on failure the timer stops
 * and the window either reports a lost link or closes. Alarm Reset sends one reset request to the
 * node the main window gives.
 */
#include "operate/ui/TDrvStatus.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "common/ui/DialogFlags.h"
#include "common/ui/Prompts.h"
#include "common/ui/LinkLost.h"
#include "common/ui/WindowPlaces.h"
#include "model/Connection.h"
#include "operate/DriveHealth.h"
#include "operate/ui/LedIndicator.h"

// Stays on top of the main window but is not modal, so the main window can still be used while the
// status is watched.
TDrvStatus::TDrvStatus(std::function<int()> node, QWidget* parent)
    : QDialog(parent, kDialogFlags | Qt::WindowStaysOnTopHint), node_(std::move(node)) {
    setObjectName("TDrvStatus");
    setWindowTitle("Drive Status");
    setModal(false);

    // The application LED stands apart from the alarms, above a line.
    auto* status = new QGroupBox("Drive Status");
    auto* application = new QGridLayout;
    auto* alarms = new QGridLayout;
    for (auto* g : {application, alarms}) {
        g->setVerticalSpacing(2);
        g->setColumnStretch(0, 1);
    }
    // Bit 0 always goes to row 0 of the application grid; only the other bits advance row. For
    // bits 0, 3 and 5, bit 3 lands on alarm row 0 and bit 5 on alarm row 1.
    int row = 0;
    for (const BitIndicator& b : kStatusIndicators) {
        auto* led = new LedIndicator(b.name, b.lit, b.dark);
        QGridLayout* g = b.bit == 0 ? application : alarms;
        const int r = b.bit == 0 ? 0 : row++;
        g->addWidget(new QLabel(b.label), r, 0, Qt::AlignRight);
        g->addWidget(led, r, 1);
        statusLeds_.emplace_back(b.bit, led);
    }
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    auto* s = new QVBoxLayout(status);
    s->addLayout(application);
    s->addWidget(line);
    s->addLayout(alarms);

    auto* reg = new QGroupBox("Drive_Register");
    auto* r = new QGridLayout(reg);
    r->setVerticalSpacing(2);
    r->addWidget(new QLabel("Bit #:"), 0, 0);
    for (const BitIndicator& b : kDriveRegisterIndicators) {
        auto* led = new LedIndicator(b.name, b.lit, b.dark);
        // Row 0 holds the "Bit #:" caption, so each bit sits one row lower than its number.
        r->addWidget(new QLabel(QString::number(b.bit)), b.bit + 1, 0, Qt::AlignRight);
        r->addWidget(led, b.bit + 1, 1);
        r->addWidget(new QLabel(b.label), b.bit + 1, 2);
        registerLeds_.emplace_back(b.bit, led);
    }
    // This stretching row takes the spare height, keeping the indicator rows packed at the top.
    r->setRowStretch(kDriveRegisterIndicatorCount + 1, 1);

    Button1 = new QPushButton("Alarm Reset");
    Button1->setObjectName("Button1");
    connect(Button1, &QPushButton::clicked, this, &TDrvStatus::Button1Click);
    auto* right = new QVBoxLayout;
    right->addWidget(reg, 1);
    right->addWidget(Button1);

    auto* layout = new QHBoxLayout(ScrollBody(this));
    layout->addWidget(status);
    layout->addLayout(right);
    // The window takes the layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kDriveStatusPollMs);
    connect(Timer1, &QTimer::timeout, this, &TDrvStatus::Timer1Timer);
}

LedIndicator* TDrvStatus::Indicator(const QString& name) const { return findChild<LedIndicator*>(name); }

void TDrvStatus::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TDrvStatus::closeEvent(QCloseEvent* event) {
    FormClose();
    QDialog::closeEvent(event);
}

void TDrvStatus::hideEvent(QHideEvent* event) {
    FormClose();
    QDialog::hideEvent(event);
}

void TDrvStatus::FormShow() { Timer1->start(); }
void TDrvStatus::FormClose() { Timer1->stop(); }

void TDrvStatus::Timer1Timer() {
    // While another exchange holds the link, this tick is skipped; the repeating timer tries again
    // on the next one.
    if (LinkIsBusy()) return;
    PromptParent boxesHere(this);  // the window stays on top: its boxes open over it
    LinkBusyGuard busy;
    // Polls the node of the current link, not the node_ callback used for the alarm reset.
    if (PollDriveStatus(uint8_t(Link().nodeId)) != 0) {
        Timer1->stop();
        if (DriveSeemsLost()) {
            ReportLinkLost();  // the main window says so and disconnects: this window greys
            return;
        }
        Ui().ShowMessage("Connection with the drive lost!", kTitleSystemMessage, MessageIcon::Error);
        close();
        return;
    }
    UpdateIndicators();
}

void TDrvStatus::UpdateIndicators() {
    // A shift followed by a mask gives one bit: DriveStatus 0x0A lights bit 3 and darkens bit 2.
    for (auto& [bit, led] : statusLeds_) led->SetState(DriveStatus >> bit & 1u);
    for (auto& [bit, led] : registerLeds_) led->SetState(DriveRegisterValue >> bit & 1u);
}

void TDrvStatus::Button1Click() {
    PromptParent boxesHere(this);  // the window stays on top: its boxes open over it
    LinkBusyGuard busy;
    // Reads the node number at click time, so a node changed in the main window takes effect at
    // once.
    if (ResetAlarms(uint8_t(node_())) != 0)
        Ui().ShowMessage("Unable to reset alarms!", kTitleSystemMessage, MessageIcon::Error);
}
