/*
 * Implements the prompt seam. Ui() returns the installed Prompts, or a static QtPrompts when none
 * is installed. PromptParent stacks the owner window in a function-local static and restores it on
 * destruction; Parent() picks that owner, or the active window when there is none. Each QtPrompts
 * call builds its box, runs exec() modally and turns the result into a plain value. Message and
 * input boxes get a spacer of TitleBarWidth so their title fits, and file dialogs start in
 * StartFolder.
 */
#include "common/ui/Prompts.h"

#include "common/ui/DialogFlags.h"

#include <QApplication>
#include <QDir>
#include <QBoxLayout>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QSpacerItem>
#include <QStandardPaths>
#include <algorithm>
#include <memory>

namespace {

// A function-local static is set up on first use, so another file's static initializers can call
// Ui() safely; nullptr means the real dialogs are used.
Prompts*& Installed() {
    static Prompts* prompts = nullptr;
    return prompts;
}

// Each PromptParent constructor saves the previous value here and its destructor restores it, so
// nested PromptParent scopes must end in reverse order.
QWidget*& Owner() {
    static QWidget* owner = nullptr;
    return owner;
}

QWidget* Parent() { return Owner() ? Owner() : QApplication::activeWindow(); }

// MessageIcon::None falls out of the switch to NoIcon.
QMessageBox::Icon BoxIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information: return QMessageBox::Information;
        case MessageIcon::Warning: return QMessageBox::Warning;
        case MessageIcon::Error: return QMessageBox::Critical;
        case MessageIcon::Question: return QMessageBox::Question;
        case MessageIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

// Shared by the open, save and folder dialogs; an empty fileName leaves the dialog's initial
// selection alone.
void Prepare(QFileDialog& dialog, const FileDialogOptions& options) {
    dialog.setWindowTitle(options.title);
    dialog.setDirectory(StartFolder(options.folder));
    dialog.setNameFilter(options.filter);
    dialog.setDefaultSuffix(options.defaultSuffix);
    if (!options.fileName.isEmpty()) dialog.selectFile(options.fileName);
}

}  // namespace

PromptParent::PromptParent(QWidget* window) : previous_(Owner()) { Owner() = window; }
PromptParent::~PromptParent() { Owner() = previous_; }
QWidget* PromptOwner() { return Owner(); }

// `real` is built on the first call; while SetPrompts has installed something, that object is
// returned instead.
Prompts& Ui() {
    static QtPrompts real;
    return Installed() ? *Installed() : real;
}

void SetPrompts(Prompts* prompts) { Installed() = prompts; }

// The pairs are collapsed before any lone '\r' is replaced; the other order would turn "a\r\nb"
// into "a\n\nb", two breaks.
QString BoxText(const QString& text) {
    QString out = text;
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(QLatin1String("\n\r"), QLatin1String("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

QMessageBox* NewMessageBox(MessageIcon icon, const QString& title, const QString& text, bool question,
                           QWidget* parent) {
    auto* box = new QMessageBox(BoxIcon(icon), title, BoxText(text),
                                question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
    // Yes is made the default so that Enter answers Yes.
    if (question) box->setDefaultButton(QMessageBox::Yes);
    // A close button only: QMessageBox's own flags name no button, and X11 window
    // managers then add minimize and maximize.
    box->setWindowFlags(kDialogFlags);
    // Qt sizes a box for its title in its own small title font; a window manager's
    // title bar uses a larger, often bold, one and also holds the window's icon and
    // buttons. A short text would otherwise leave the title cut ("Syst... age").
    const int titleWidth = TitleBarWidth(title);
    // The spacer spans every column in a new bottom row, and its minimum width keeps the box at
    // least titleWidth wide; a layout that is not a QGridLayout gets no spacer.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    return box;
}

QInputDialog* NewInputDialog(const QString& title, const QString& prompt, const QString& initial, bool masked,
                             QWidget* parent) {
    auto* dialog = new QInputDialog(parent, kDialogFlags);
    dialog->setWindowTitle(title);
    dialog->setLabelText(prompt);
    dialog->setTextValue(initial);
    dialog->setTextEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    // Wide enough for the title in the window manager's title bar ("Final C... mization").
    (void)dialog->sizeHint();  // the dialog builds its layout when first asked for a size
    // The spacer goes at the end of the box layout; a layout that is not a QBoxLayout is left
    // unwidened.
    if (auto* box = qobject_cast<QBoxLayout*>(dialog->layout()))
        box->addItem(new QSpacerItem(TitleBarWidth(title), 0, QSizePolicy::Minimum, QSizePolicy::Fixed));
    return dialog;
}

// Example: a title measuring 200 px in the enlarged bold font needs 360 px. The 1.2 scaling is
// skipped for a pixel-sized font, whose pointSizeF() is not positive.
int TitleBarWidth(const QString& title) {
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    if (titleFont.pointSizeF() > 0) titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    constexpr int kTitleBarExtras = 160;  // icon, close button, margins
    return QFontMetrics(titleFont).horizontalAdvance(title) + kTitleBarExtras;
}

// An empty or deleted remembered folder falls through to Documents, then to home.
QString StartFolder(const QString& remembered) {
    if (!remembered.isEmpty() && QDir(remembered).exists()) return remembered;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QDir(documents).exists()) return documents;
    return QDir::homePath();
}

QString UpdateValuePrompt(const QString& objectName) { return objectName + "\nInsert Item New Value"; }

void QtPrompts::ShowMessage(const QString& text, const QString& title, MessageIcon icon) {
    // The box is made with new and has a parent, so the unique_ptr deletes it as soon as exec()
    // returns rather than leaving it to the parent.
    std::unique_ptr<QMessageBox> box(NewMessageBox(icon, title, text, false, Parent()));
    box->exec();
}

bool QtPrompts::Ask(const QString& text, const QString& title, MessageIcon icon) {
    std::unique_ptr<QMessageBox> box(NewMessageBox(icon, title, text, true, Parent()));
    // Any result other than Yes, closing the box included, reads as No.
    return box->exec() == QMessageBox::Yes;
}

std::optional<QString> QtPrompts::InputText(const QString& title, const QString& prompt, const QString& initial,
                                            bool masked) {
    std::unique_ptr<QInputDialog> dialog(NewInputDialog(title, prompt, initial, masked, Parent()));
    // Cancel gives nullopt, while an accepted empty field gives an empty string, so callers can
    // tell the two apart.
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    return dialog->textValue();
}

QString QtPrompts::OpenFileName(const FileDialogOptions& options) { return OpenFileNameFiltered(options, {}); }

QString QtPrompts::OpenFileNameFiltered(const FileDialogOptions& options, const QString& selectedFilter) {
    QFileDialog dialog(Parent());
    dialog.setWindowFlags(kDialogFlags);
    Prepare(dialog, options);
    // This runs after Prepare, so the filter list that Prepare sets already holds the entry.
    if (!selectedFilter.isEmpty()) dialog.selectNameFilter(selectedFilter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // A cancelled dialog, or one with no selection, returns an empty QString.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

QString QtPrompts::FolderName(const FileDialogOptions& options) {
    QFileDialog dialog(Parent());
    dialog.setWindowFlags(kDialogFlags);
    Prepare(dialog, options);
    dialog.setFileMode(QFileDialog::Directory);
    // ShowDirsOnly keeps files out of the listing.
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

bool QtPrompts::SetUpPrinter(QPrinter& printer) {
    // True only when the dialog is accepted, which is when its choices are written into `printer`.
    QPrintDialog dialog(&printer, Parent());
    return dialog.exec() == QDialog::Accepted;
}

QString QtPrompts::SaveFileName(const FileDialogOptions& options) {
    QFileDialog dialog(Parent());
    dialog.setWindowFlags(kDialogFlags);
    Prepare(dialog, options);
    // Save mode with AnyFile allows a new name to be typed; the defaultSuffix set in Prepare is
    // added when that name has none.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}
