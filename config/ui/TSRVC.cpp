/*
 * Drives one Modbus request at a time for a technician and shows the frames exchanged. The
 * constructor builds the form and wires each control to a handler; the mode handlers keep the
 * register count and the editability of the value field consistent with the chosen function.
 * BitBtn1Click reads the index, node, count and value from the form, hands a ProtocolRequest to
 * SendProtocolRequest on the shared engine, and writes back the TX and RX text and any value
 * returned. Each time the dialog is shown, the value and frame fields are cleared.
 */
#include "config/ui/TSRVC.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "common/ui/Prompts.h"
#include "common/ui/DialogFlags.h"
#include "common/ui/WidgetHelpers.h"
#include "common/ui/WindowPlaces.h"

namespace {

// Limit for what the user types into the value field; text set by the code itself is not cut to
// it.
constexpr int kValueMaxLength = 16;

}  // namespace

TSRVC::TSRVC(ModbusEngine& engine, QWidget* parent) : QDialog(parent, kDialogFlags), engine_(engine) {
    setObjectName("TSRVC");
    setWindowTitle("Test Modbus Protocol");

    RadioButton1 = Named(new QRadioButton("Read Registers (03)"), "RadioButton1");
    RadioButton2 = Named(new QRadioButton("Write One Register (06)"), "RadioButton2");
    RadioButton3 = Named(new QRadioButton("Write n Registers (16)"), "RadioButton3");
    RadioButton1->setChecked(true);
    auto* modes = new QGroupBox;
    auto* modesLayout = new QVBoxLayout(modes);
    modesLayout->addWidget(RadioButton1);
    modesLayout->addWidget(RadioButton2);
    modesLayout->addWidget(RadioButton3);

    RB1 = Named(new QRadioButton("1"), "RB1");
    RB2 = Named(new QRadioButton("2"), "RB2");
    // RB2 checked matches the initial count_ of 2, so the radio buttons and the count agree before
    // any click.
    RB2->setChecked(true);
    Edit1 = Named(new QLineEdit, "Edit1");
    Edit1->setToolTip("Place 'H' after number for HEX value");
    // In read mode the field shows the value read: read-only, so it stays legible
    // and can be copied, where a disabled field is greyed out.
    Edit1->setReadOnly(true);
    auto* data = new QGroupBox("Register Data");
    auto* dataLayout = new QGridLayout(data);
    dataLayout->addWidget(new QLabel("Words #:"), 0, 0);
    auto* words = new QHBoxLayout;
    words->addWidget(RB1);
    words->addWidget(RB2);
    words->addStretch();
    dataLayout->addLayout(words, 0, 1);
    dataLayout->addWidget(new QLabel("Value:"), 1, 0);
    dataLayout->addWidget(Edit1, 1, 1);

    Edit2 = Named(new QLineEdit("0000"), "Edit2");
    Edit2->setMaxLength(4);
    auto* object = new QGroupBox("Modbus Object (Hex)");
    auto* objectLayout = new QHBoxLayout(object);
    objectLayout->addWidget(new QLabel("Index:"));
    objectLayout->addWidget(Edit2);

    CSpinEdit1 = Named(new QSpinBox, "CSpinEdit1");
    CSpinEdit1->setRange(0, 127);  // 0 = broadcast
    CSpinEdit1->setValue(1);
    auto* nodeGroup = new QGroupBox("Node Id");
    (new QHBoxLayout(nodeGroup))->addWidget(CSpinEdit1);

    TX_Data = Named(new QLineEdit, "TX_Data");
    RX_Data = Named(new QLineEdit, "RX_Data");
    for (QLineEdit* e : {TX_Data, RX_Data}) {
        e->setReadOnly(true);
        e->setMinimumWidth(420);
    }
    auto* frames = new QGroupBox("Protocol Data (Hex)");
    auto* framesLayout = new QGridLayout(frames);
    framesLayout->addWidget(new QLabel("TX:"), 0, 0);
    framesLayout->addWidget(TX_Data, 0, 1);
    framesLayout->addWidget(new QLabel("RX:"), 1, 0);
    framesLayout->addWidget(RX_Data, 1, 1);

    BitBtn1 = Named(new QPushButton("&Send"), "BitBtn1");

    auto* top = new QHBoxLayout;
    top->addWidget(modes);
    top->addWidget(data);
    auto* middle = new QHBoxLayout;
    middle->addWidget(object);
    middle->addWidget(nodeGroup);
    middle->addStretch();
    middle->addWidget(BitBtn1);
    // Fixed size constraint: the dialog takes its layout's size hint and the user cannot resize
    // it.
    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addLayout(top);
    layout->addLayout(middle);
    layout->addWidget(frames);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(RadioButton1, &QRadioButton::clicked, this, &TSRVC::RadioButton1Click);
    connect(RadioButton2, &QRadioButton::clicked, this, &TSRVC::RadioButton2Click);
    connect(RadioButton3, &QRadioButton::clicked, this, &TSRVC::RadioButton3Click);
    connect(RB1, &QRadioButton::clicked, this, &TSRVC::RB1Click);
    connect(RB2, &QRadioButton::clicked, this, &TSRVC::RB2Click);
    connect(BitBtn1, &QPushButton::clicked, this, &TSRVC::BitBtn1Click);
    // What is typed is upper case and at most 16 characters ("1F4H"); the value read
    // back into the field may be longer ("-2147483648 (80000000H)"), so no maxLength.
    connect(Edit1, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited fires only for user edits, not for the setText below, so this handler does
        // not run again on its own output. The cursor is saved first because setText moves it to
        // the end. Typing "1f4h" leaves "1F4H" with the cursor where it was, clamped to 16.
        const int pos = std::min<int>(Edit1->cursorPosition(), kValueMaxLength);
        Edit1->setText(text.toUpper().left(kValueMaxLength));
        Edit1->setCursorPosition(pos);
    });
}

void TSRVC::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TSRVC::FormShow() {
    Edit1->clear();
    TX_Data->clear();
    RX_Data->clear();
}

void TSRVC::RadioButton1Click() {
    Edit1->setReadOnly(true);
    Edit1->clear();
    RB2->setEnabled(true);
}

// Function 06 writes exactly one register, so the count is forced to 1 and the two-word choice is
// disabled. Selecting 03 or 16 afterwards enables RB2 again but leaves RB1 and a count of 1 in
// place.
void TSRVC::RadioButton2Click() {
    Edit1->setReadOnly(false);
    Edit1->clear();
    RB1->setChecked(true);
    count_ = 1;
    RB2->setEnabled(false);
}

void TSRVC::RadioButton3Click() {
    Edit1->setReadOnly(false);
    Edit1->clear();
    RB2->setEnabled(true);
}

void TSRVC::RB1Click() { count_ = 1; }
void TSRVC::RB2Click() { count_ = 2; }

void TSRVC::BitBtn1Click() {
    // An index that fails to parse stops the send before any field is cleared, so the previous
    // frames stay on show.
    const auto index = ParseProtocolIndex(Edit2->text().toStdString());
    if (!index) {
        Ui().ShowMessage(protomsg::kBadIndex, kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    ProtocolRequest request;
    request.node = uint8_t(CSpinEdit1->value());
    request.index = *index;
    request.count = count_;
    TX_Data->clear();
    RX_Data->clear();
    if (RadioButton1->isChecked()) {
        request.function = ProtocolFunction::Read;
        Edit1->clear();  // a failed read must not leave the previous value on show
    } else {
        // An empty value field makes a write do nothing, with no message and with the frame fields
        // already cleared.
        if (Edit1->text().isEmpty()) return;
        const auto value = ParseProtocolValue(Edit1->text().toStdString());
        if (!value) {
            Ui().ShowMessage(protomsg::kBadValue, kTitleSystemMessage, MessageIcon::Error);
            return;
        }
        request.value = *value;
        request.function = RadioButton2->isChecked() ? ProtocolFunction::WriteOne : ProtocolFunction::WriteMany;
    }
    const ProtocolExchange x = SendProtocolRequest(engine_, request);
    // The TX and RX text is shown even when the exchange fails, so the technician can see what
    // went out and what came back.
    TX_Data->setText(QString::fromStdString(x.tx));
    RX_Data->setText(QString::fromStdString(x.rx));
    if (!x.ok) {
        Ui().ShowMessage(protomsg::kNotReady, kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    // A successful write usually brings no value, and then the typed value stays in the field.
    if (!x.value.empty()) Edit1->setText(QString::fromStdString(x.value));
}
