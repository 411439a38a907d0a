#include "common/ui/Prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace {

Prompts*& Installed() {
    static Prompts* prompts = nullptr;
    return prompts;
}

QWidget* Parent() { return QApplication::activeWindow(); }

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

void Prepare(QFileDialog& dialog, const FileDialogOptions& options) {
    dialog.setWindowTitle(options.title);
    if (!options.folder.isEmpty()) dialog.setDirectory(options.folder);
    dialog.setNameFilter(options.filter);
    dialog.setDefaultSuffix(options.defaultSuffix);
    if (!options.fileName.isEmpty()) dialog.selectFile(options.fileName);
}

}  // namespace

Prompts& Ui() {
    static QtPrompts real;
    return Installed() ? *Installed() : real;
}

void SetPrompts(Prompts* prompts) { Installed() = prompts; }

void QtPrompts::ShowMessage(const QString& text, const QString& title, MessageIcon icon) {
    QMessageBox box(BoxIcon(icon), title, text, QMessageBox::Ok, Parent());
    box.exec();
}

bool QtPrompts::Ask(const QString& text, const QString& title, MessageIcon icon) {
    QMessageBox box(BoxIcon(icon), title, text, QMessageBox::Yes | QMessageBox::No, Parent());
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtPrompts::InputText(const QString& title, const QString& prompt, const QString& initial,
                                            bool masked) {
    bool ok = false;
    const QString text = QInputDialog::getText(Parent(), title, prompt, masked ? QLineEdit::Password : QLineEdit::Normal,
                                               initial, &ok);
    if (!ok) return std::nullopt;
    return text;
}

QString QtPrompts::OpenFileName(const FileDialogOptions& options) {
    QFileDialog dialog(Parent());
    Prepare(dialog, options);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

QString QtPrompts::SaveFileName(const FileDialogOptions& options) {
    QFileDialog dialog(Parent());
    Prepare(dialog, options);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}
