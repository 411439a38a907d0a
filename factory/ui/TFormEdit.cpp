#include "factory/ui/TFormEdit.h"

#include <QCloseEvent>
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
    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addLayout(top);
    layout->addWidget(RichEdit1, 1);

    connect(ButtonPrint, &QPushButton::clicked, this, &TFormEdit::ButtonPrintClick);
}

void TFormEdit::SetText(const QStringList& lines) { RichEdit1->setPlainText(lines.join('\n')); }

QStringList TFormEdit::Text() const { return RichEdit1->toPlainText().split('\n'); }

int TFormEdit::ShowModal(Mode mode) {
    mode_ = mode;
    if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
    const int result = exec();
    mode_ = Mode::Print;
    return result;
}

void TFormEdit::FormShow() {
    const QString printer = QPrinterInfo::defaultPrinterName();
    LabelPrinter->setText(printer.isEmpty() ? QStringLiteral("------") : printer);
    printed_ = false;
    const bool printMode = mode_ == Mode::Print;
    ButtonPrint->setVisible(printMode);
    Label1->setVisible(printMode);
    LabelPrinter->setVisible(printMode);
}

void TFormEdit::ButtonPrintClick() {
    QPrinter printer;
    if (!Ui().SetUpPrinter(printer)) return;
    printer.setDocName(kPrintJobTitle);
    QTextDocument document;
    document.setDefaultFont(CertificateFont());
    document.setPlainText(RichEdit1->toPlainText());
    document.print(&printer);
    printed_ = printer.printerState() != QPrinter::Error;
    if (!printed_) Ui().ShowMessage("Certification not printed!", kTitleSystemError, MessageIcon::Error);
}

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
