/*
 * Shows a lot certificate as bold fixed-pitch, read-only text and prints it through the printer
 * that Ui().SetUpPrinter sets up. ShowModal sets the mode for one exec, and showEvent then runs
 * FormShow: it resets printed_ and shows either the print controls or the lot chooser.
 * SetEarlierLots stores the in-progress lot's text and a loader, and LotListChange switches the
 * editor between that stored text and a loaded printed lot. Escape and the close button both pass
 * through MayClose, which in print mode holds the window open until a print has succeeded.
 */
#include "factory/ui/TFormEdit.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include "common/ui/DialogFlags.h"
#include "common/ui/Prompts.h"
#include "common/ui/WindowPlaces.h"

namespace {

const QString kPrintJobTitle = QStringLiteral("Stampa Certificazione Lotti");

// The editor and the printed document both use this font, so the printed columns line up as they
// do on screen.
QFont CertificateFont() {
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(13);
    font.setBold(true);
    return font;
}

}  // namespace

TFormEdit::TFormEdit(QWidget* parent) : QDialog(parent, kDialogFlags) {
    setObjectName("TFormEdit");
    setWindowTitle("Lot Certification");
    resize(652, 478);

    ButtonPrint = new QPushButton("Print", this);
    ButtonPrint->setObjectName("ButtonPrint");
    Label1 = new QLabel("Default Printer:", this);
    Label1->setObjectName("Label1");
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    LabelPrinter = new QLabel("------", this);
    LabelPrinter->setObjectName("LabelPrinter");

    LotLabel = new QLabel("Lot:", this);
    LotLabel->setObjectName("LotLabel");
    LotList = new QComboBox(this);
    LotList->setObjectName("LotList");
    LotList->setMinimumContentsLength(22);
    ButtonReprint = new QPushButton("Print Again", this);
    ButtonReprint->setObjectName("ButtonReprint");
    ButtonReprint->setToolTip("Print this completed lot's certificate again");

    RichEdit1 = new QPlainTextEdit(this);
    RichEdit1->setObjectName("RichEdit1");
    RichEdit1->setReadOnly(true);
    RichEdit1->setLineWrapMode(QPlainTextEdit::NoWrap);
    RichEdit1->setFont(CertificateFont());
    RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* top = new QHBoxLayout;
    top->addWidget(ButtonPrint);
    top->addSpacing(16);
    top->addWidget(Label1);
    top->addWidget(LabelPrinter, 1);
    top->addWidget(LotLabel);
    top->addWidget(LotList);
    top->addWidget(ButtonReprint);
    top->addStretch(1);
    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addLayout(top);
    layout->addWidget(RichEdit1, 1);

    connect(ButtonPrint, &QPushButton::clicked, this, &TFormEdit::ButtonPrintClick);
    connect(ButtonReprint, &QPushButton::clicked, this, &TFormEdit::ButtonReprintClick);
    // activated fires only on a user's choice and not on setCurrentIndex, so SetEarlierLots calls
    // LotListChange itself.
    connect(LotList, &QComboBox::activated, this, &TFormEdit::LotListChange);
}

void TFormEdit::SetText(const QStringList& lines) { RichEdit1->setPlainText(lines.join('\n')); }

// currentText_ is copied from the editor at this call, so the in-progress lot's text must be set
// before it. Each item's data holds the bare lot name, and its label has a prefix. With no current
// lot, item 0 is the first printed lot.
void TFormEdit::SetEarlierLots(const QString& current, const QStringList& kept, LoadLot load) {
    currentLot_ = current;
    currentText_ = Text();
    loadLot_ = std::move(load);
    LotList->clear();
    if (!current.isEmpty()) LotList->addItem("In progress: " + current, current);
    for (const QString& name : kept) LotList->addItem("Printed: " + name, name);
    LotList->setCurrentIndex(0);
    LotListChange(0);
}

void TFormEdit::LotListChange(int index) {
    const QString lot = LotList->itemData(index).toString();
    // Index -1 and the in-progress entry show the stored text. With current "L12" and kept
    // {"L10"}, index 0 gives "L12", which equals currentLot_ and shows the stored text, while
    // index 1 gives "L10" and goes to the loader. With an empty list, index 0 gives an empty name,
    // which equals an empty currentLot_.
    const bool printedLot = index >= 0 && lot != currentLot_;
    ButtonReprint->setEnabled(printedLot);
    if (!printedLot) {
        SetText(currentText_);
        return;
    }
    // A missing loader counts the same as a loader that returns nullopt: the editor is cleared and
    // Print Again stays disabled.
    const auto text = loadLot_ ? loadLot_(lot) : std::nullopt;
    if (!text) {
        RichEdit1->setPlainText(QString());
        ButtonReprint->setEnabled(false);
        Ui().ShowMessage("The certificate of lot " + lot + " cannot be read.", kTitleSystemError, MessageIcon::Error);
        return;
    }
    SetText(*text);
}

// Prints whatever the editor holds, which is the loaded lot's text, and it does not set printed_.
void TFormEdit::ButtonReprintClick() {
    const QString lot = LotList->currentData().toString();
    if (lot.isEmpty() || lot == currentLot_) return;
    PrintText(lot);
}

// Round trip with SetText's join, and an empty editor gives a list with one empty string.
QStringList TFormEdit::Text() const { return RichEdit1->toPlainText().split('\n'); }

// mode_ is set before exec so that showEvent sees it, and it is put back to Print so that a later
// showing is in print mode.
int TFormEdit::ShowModal(Mode mode) {
    mode_ = mode;
    if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
    const int result = exec();
    mode_ = Mode::Print;
    return result;
}

// printed_ is cleared on each showing, so each print-mode showing needs its own successful print.
void TFormEdit::FormShow() {
    const QString printer = QPrinterInfo::defaultPrinterName();
    LabelPrinter->setText(printer.isEmpty() ? QStringLiteral("------") : printer);
    printed_ = false;
    const bool printMode = mode_ == Mode::Print;
    ButtonPrint->setVisible(printMode);
    Label1->setVisible(printMode);
    LabelPrinter->setVisible(printMode);
    const bool choose = !printMode && LotList->count() > 0;
    LotLabel->setVisible(choose);
    LotList->setVisible(choose);
    ButtonReprint->setVisible(choose);
}

bool TFormEdit::PrintText(const QString& lotName) {
    QPrinter printer;
    // The printer dialog proposes its PDF file after the document's name: one per lot.
    printer.setDocName(lotName.isEmpty() ? QStringLiteral("LotCertificate") : "LotCertificate_" + lotName);
    if (!Ui().SetUpPrinter(printer)) return false;
    // After setup, the job takes the fixed title. The per-lot name above only served the dialog's
    // proposed file name.
    printer.setDocName(kPrintJobTitle);
    QTextDocument document;
    document.setDefaultFont(CertificateFont());
    document.setPlainText(RichEdit1->toPlainText());
    document.print(&printer);
    // When SetUpPrinter returns false, nothing is printed and no message is shown. Otherwise
    // success means the printer state is not Error.
    const bool printed = printer.printerState() != QPrinter::Error;
    if (!printed) Ui().ShowMessage("Certification not printed!", kTitleSystemError, MessageIcon::Error);
    return printed;
}

void TFormEdit::ButtonPrintClick() {
    if (PrintText(lotName_)) printed_ = true;
}

// View mode always closes, and print mode closes only after a successful print. accept() is not
// overridden, so only reject and close are gated.
bool TFormEdit::MayClose() {
    if (mode_ == Mode::View || printed_) return true;
    Ui().ShowMessage("Certification not printed!", kTitleSystemError, MessageIcon::Error);
    return false;
}

void TFormEdit::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TFormEdit::closeEvent(QCloseEvent* event) {
    if (MayClose()) event->accept();
    else event->ignore();
}

void TFormEdit::reject() {
    if (MayClose()) QDialog::reject();
}
