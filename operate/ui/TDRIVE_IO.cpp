/*
 * Polls the drive's digital inputs and outputs, DIP switches and analog inputs into a window that
 * stays on top. Showing reads the input simulation flag and starts the timer; hiding stops it.
 * Each tick Refresh reads the whole state under LinkBusyGuard and passes each bit to its LED,
 * which repaints only on change. A failed read stops the timer and either reports the lost link or
 * closes the window. Double-clicking an LED toggles that bit on the drive and refreshes at once.
 */
#include "operate/ui/TDRIVE_IO.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "common/ui/DialogFlags.h"
#include "common/ui/LinkLost.h"
#include "common/ui/Prompts.h"
#include "common/ui/WindowPlaces.h"
#include "model/Connection.h"
#include "operate/DriveIO.h"
#include "operate/ui/LedIndicator.h"

namespace {

// Read-only and without focus: these fields only show values.
QLineEdit* AnalogField(const char* name) {
    auto* e = new QLineEdit("0");
    e->setObjectName(name);
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::NoFocus);
    e->setAlignment(Qt::AlignRight);
    e->setFixedWidth(70);
    return e;
}

// The node comes from the link, not from the main form's spin box.
uint8_t ConnectedNode() { return uint8_t(Link().nodeId); }

}  // namespace

TDRIVE_IO::TDRIVE_IO(QWidget* parent) : QDialog(parent, kDialogFlags | Qt::WindowStaysOnTopHint) {
    setObjectName("TDRIVE_IO");
    setWindowTitle("Drive  I/O");
    setModal(false);

    // Two columns of four LEDs, numbered "0:" to "7:".
    auto ledColumns = [](QGroupBox* box, std::array<LedIndicator*, 8>& leds, const char* prefix, LedColour lit) {
        auto* g = new QGridLayout(box);
        for (int n = 0; n < 8; ++n) {
            leds[n] = new LedIndicator(QString("%1%2").arg(prefix).arg(n), lit, LedColour::Grey);
            g->addWidget(new QLabel(QString("%1:").arg(n)), n % 4, (n / 4) * 2, Qt::AlignRight);
            g->addWidget(leds[n], n % 4, (n / 4) * 2 + 1);
        }
        return g;
    };
    auto* inputs = new QGroupBox("Digital Inputs");
    QGridLayout* ig = ledColumns(inputs, I, "I", LedColour::Red);
    SIMIO = new QCheckBox("Sim I/O");
    SIMIO->setObjectName("SIMIO");
    SIMIO->setToolTip("Enable Simulation of Digital Inputs for debug purpose");
    // Below the four input rows, across both label and LED columns.
    ig->addWidget(SIMIO, 4, 0, 1, 4);
    auto* outputs = new QGroupBox("Digital Outputs");
    outputs->setToolTip("Double click to set/reset an output");
    ledColumns(outputs, O, "O", LedColour::Green);
    for (int n = 0; n < 8; ++n) {
        // Input LEDs answer double-clicks as well as outputs.
        I[n]->doubleClicked = [this, n] { ToggleInput(n); };
        O[n]->doubleClicked = [this, n] { ToggleOutput(n); };
    }

    auto* analog = new QGroupBox("Analog Inputs");
    AIN0 = AnalogField("AIN0");
    AIN1 = AnalogField("AIN1");
    ANKFILTER = AnalogField("ANKFILTER");
    auto* a = new QGridLayout(analog);
    a->addWidget(new QLabel("# 0:"), 0, 0, Qt::AlignRight);
    a->addWidget(AIN0, 0, 1);
    a->addWidget(new QLabel("mV"), 0, 2);
    a->addWidget(new QLabel("# 1:"), 1, 0, Qt::AlignRight);
    a->addWidget(AIN1, 1, 1);
    a->addWidget(new QLabel("mV"), 1, 2);
    a->addWidget(new QLabel("K_Filter:"), 2, 0, Qt::AlignRight);
    a->addWidget(ANKFILTER, 2, 1);

    auto* dip = new QGroupBox("Dip Switch Status");
    auto* d = new QGridLayout(dip);
    d->addWidget(new QLabel("DIP1"), 1, 0);
    d->addWidget(new QLabel("DIP2"), 3, 0);
    // Bank 1 uses rows 0 and 1, the other bank rows 2 and 3; the switch number gives the column,
    // so the "DIP1" and "DIP2" labels in column 0 line up with the LED rows.
    for (int bit = 0; bit < kDipSwitchBits; ++bit) {
        const DipSwitch sw = DipSwitchOfBit(bit);
        DIP[bit] = new LedIndicator(QString("DIP%1%2").arg(sw.bank).arg(sw.number), LedColour::Red, LedColour::Grey);
        const int row = sw.bank == 1 ? 0 : 2;
        d->addWidget(new QLabel(QString::number(sw.number)), row, sw.number, Qt::AlignCenter);
        d->addWidget(DIP[bit], row + 1, sw.number, Qt::AlignCenter);
    }
    auto* legend = new QHBoxLayout;
    auto* on = new QLabel;
    on->setPixmap(LedPicture(LedColour::Red));
    legend->addWidget(on);
    legend->addWidget(new QLabel("= Dip ON"));
    legend->addStretch(1);
    d->addLayout(legend, 4, 0, 1, 9);

    auto* top = new QHBoxLayout;
    top->addWidget(inputs);
    top->addWidget(outputs);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(analog);
    bottom->addWidget(dip);
    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addLayout(top);
    layout->addLayout(bottom);
    // The window keeps the size its contents need.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kDriveIOPollMs);
    connect(Timer1, &QTimer::timeout, this, &TDRIVE_IO::Timer1Timer);
    connect(SIMIO, &QCheckBox::toggled, this, &TDRIVE_IO::SIMIOClick);
}

void TDRIVE_IO::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TDRIVE_IO::hideEvent(QHideEvent* event) {
    FormClose();
    QDialog::hideEvent(event);
}

void TDRIVE_IO::FormShow() {
    bool simulating = false;
    {
        LinkBusyGuard busy;
        // A failed read shows the box unchecked.
        simulating = ReadInputSimulation(ConnectedNode()).value_or(false);
    }
    SIMIO->setChecked(simulating);  // a change is written back as a click would
    Timer1->start();
}

void TDRIVE_IO::FormClose() { Timer1->stop(); }

void TDRIVE_IO::SIMIOClick() {
    // 0 means the drive accepted the new setting.
    if (SetInputSimulation(ConnectedNode(), SIMIO->isChecked()) == 0) return;
    // The box shows what the drive does: put back as it was, and say why.
    SIMIO->blockSignals(true);
    SIMIO->setChecked(!SIMIO->isChecked());
    SIMIO->blockSignals(false);
    ShowDriveFailure("Unable to write data!");
}

bool TDRIVE_IO::Refresh() {
    DriveIOState s;
    {
        LinkBusyGuard busy;
        // The filter is asked for only when AnalogInputFilterAvailable is set; on a failed read no
        // field is touched.
        if (ReadDriveIO(ConnectedNode(), AnalogInputFilterAvailable != 0, s) != 0) return false;
    }
    AIN0->setText(QString::number(s.analogIn0));
    AIN1->setText(QString::number(s.analogIn1));
    // Re-enabled on every refresh, so fields greyed while the analog inputs were off come back
    // when they are on again.
    AIN0->setEnabled(true);
    AIN1->setEnabled(true);
    ANKFILTER->setEnabled(s.analogFilter.has_value());
    // Without a filter value the field is greyed and shows 0.
    ANKFILTER->setText(QString::number(s.analogFilter.value_or(0)));
    if (s.analogOff) {
        for (QLineEdit* e : {AIN0, AIN1}) {
            e->setEnabled(false);
            e->setText("0");
        }
    }
    // Each LED gets its own bit; unchanged bits repaint nothing.
    for (int bit = 0; bit < kDipSwitchBits; ++bit) DIP[bit]->SetState(s.dipSwitches >> bit & 1u);
    for (int n = 0; n < 8; ++n) {
        I[n]->SetState(s.inputs >> n & 1u);
        O[n]->SetState(s.outputs >> n & 1u);
    }
    return true;
}

void TDRIVE_IO::Timer1Timer() {
    // A tick is skipped while another operation uses the link.
    if (LinkIsBusy()) return;
    PromptParent boxesHere(this);  // the window stays on top: its boxes open over it
    if (Refresh()) return;
    // Stopped before any message, so no tick runs while a box is open.
    Timer1->stop();
    // A drive that seems lost is handed to the main window; any other failed read gets a message
    // and closes the window.
    if (DriveSeemsLost()) {
        ReportLinkLost();  // the main window says so and disconnects: this window greys
        return;
    }
    Ui().ShowMessage("Connection with the drive lost!", kTitleSystemMessage, MessageIcon::Error);
    // Closing hides the window, and FormClose stops the timer again.
    close();
}

// The guard covers only the write; Refresh takes its own afterwards. A failed refresh is left to
// the next tick.
void TDRIVE_IO::Toggle(uint16_t reg, int n) {
    {
        LinkBusyGuard busy;
        ToggleIOBit(ConnectedNode(), reg, n);  // a failed read writes nothing; the timer reports a lost drive
    }
    Refresh();
}

// Inputs and outputs differ only in the register whose bit is toggled.
void TDRIVE_IO::ToggleInput(int n) { Toggle(drive::kRegDigitalInputs, n); }
void TDRIVE_IO::ToggleOutput(int n) { Toggle(drive::kRegDigitalOutputs, n); }
