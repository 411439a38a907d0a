#pragma once
// The one seam for every modal question a window puts to the user.
//
// Windows never call QMessageBox, QInputDialog or QFileDialog themselves: they call
// Ui().ShowMessage / Ask / InputText / OpenFileName / SaveFileName. The program runs
// with QtPrompts (real dialogs); a test installs a ScriptedPrompts (common/ui/ScriptedPrompts.h)
// with the answers queued in advance and reads back every box that was shown:
//
//     ScriptedPrompts script;           // installs itself, restores the Qt one when destroyed
//     script.answers.push_back(true);   // the next Ask() says Yes
//     window.BitBtn9Click();
//     EXPECT_EQ(script.LastMessage().text, "...");
#include <QString>
#include <optional>

#include "model/UserMessage.h"

class QInputDialog;
class QMessageBox;
class QPrinter;
class QWidget;

// Titles of the system's boxes.
inline const QString kTitleSystemMessage = QStringLiteral("System Message");
inline const QString kTitleSystemError = QStringLiteral("System Error");
inline const QString kTitleSystemRequest = QStringLiteral("System Request");
inline const QString kTitleSystemInformation = QStringLiteral("System Information");
inline const QString kTitleWarningMessage = QStringLiteral("Warning Message");
inline const QString kTitleWarning = QStringLiteral("Warning");

struct FileDialogOptions {
    QString title;
    QString folder;        // starting folder; empty = the current one
    QString filter;        // Qt form: "Configuration Files (*.cfg)"
    QString defaultSuffix; // added when the typed name has none ("cfg")
    QString fileName;      // proposed name (save dialogs)
};

class Prompts {
public:
    virtual ~Prompts() = default;
    // A message box with an OK button.
    virtual void ShowMessage(const QString& text, const QString& title, MessageIcon icon) = 0;
    // A Yes/No question: true for Yes.
    virtual bool Ask(const QString& text, const QString& title, MessageIcon icon) = 0;
    // A one-line input box; nothing when cancelled. `masked` hides what is typed.
    virtual std::optional<QString> InputText(const QString& title, const QString& prompt,
                                             const QString& initial = QString(), bool masked = false) = 0;
    // File dialogs: the chosen path, or an empty text when cancelled. The save
    // dialog asks before overwriting.
    virtual QString OpenFileName(const FileDialogOptions& options) = 0;
    // The same with the entry `selectedFilter` of options.filter chosen at first.
    virtual QString OpenFileNameFiltered(const FileDialogOptions& options, const QString& selectedFilter) {
        (void)selectedFilter;
        return OpenFileName(options);
    }
    virtual QString SaveFileName(const FileDialogOptions& options) = 0;
    // A folder dialog (an existing folder, or one made in the dialog); empty when cancelled.
    virtual QString FolderName(const FileDialogOptions& options) = 0;
    // The printer dialog: true when the user chose a printer (set up in `printer`).
    virtual bool SetUpPrinter(QPrinter& printer) = 0;
    // Asked at every step of a long operation (ProgressRun): true stops it there, as the
    // Cancel button of its progress dialog does. The real dialogs leave it to the button.
    virtual bool CancelProgress(const QString& title, int done, int total) {
        (void)title, (void)done, (void)total;
        return false;
    }
};

// The window the boxes of a handler belong to, for as long as it lives (they nest): the
// real dialogs are parented to it, so a box never opens under a window that keeps itself
// on top; without one they go to the active window. Tests read it back with
// PromptOwner().
class PromptParent {
public:
    explicit PromptParent(QWidget* window);
    ~PromptParent();
    PromptParent(const PromptParent&) = delete;
    PromptParent& operator=(const PromptParent&) = delete;

private:
    QWidget* previous_;
};
// The window set by the innermost PromptParent, or nullptr.
QWidget* PromptOwner();

// The prompts in use.
Prompts& Ui();
// Installs `prompts` (not owned); nullptr goes back to the real dialogs.
void SetPrompts(Prompts* prompts);

// The text a message box shows: line breaks written as "\n\r" or "\r\n" (texts of files
// and of the drive) become one break; the text itself is not changed anywhere else.
QString BoxText(const QString& text);

// The real message box, as QtPrompts shows it: one line break per break in the text,
// and never narrower than its title needs in a window manager's title bar.
QMessageBox* NewMessageBox(MessageIcon icon, const QString& title, const QString& text, bool question,
                           QWidget* parent = nullptr);

// The width a window manager's title bar needs for `title` (its larger bold font, the
// window's icon and buttons): a window at least this wide shows its whole title.
int TitleBarWidth(const QString& title);
// The real input box, as QtPrompts shows it: never narrower than its title needs.
QInputDialog* NewInputDialog(const QString& title, const QString& prompt, const QString& initial, bool masked,
                             QWidget* parent = nullptr);

// Where a file dialog starts: the remembered folder when it still exists, else the
// user's Documents folder (their home folder when there is none).
QString StartFolder(const QString& remembered);

// The prompt of the "Update Value" input box: the object's name on a line of its own
// above "Insert Item New Value".
QString UpdateValuePrompt(const QString& objectName);

// The real dialogs, parented to the active window.
class QtPrompts : public Prompts {
public:
    void ShowMessage(const QString& text, const QString& title, MessageIcon icon) override;
    bool Ask(const QString& text, const QString& title, MessageIcon icon) override;
    std::optional<QString> InputText(const QString& title, const QString& prompt, const QString& initial,
                                     bool masked) override;
    QString OpenFileName(const FileDialogOptions& options) override;
    QString OpenFileNameFiltered(const FileDialogOptions& options, const QString& selectedFilter) override;
    QString SaveFileName(const FileDialogOptions& options) override;
    QString FolderName(const FileDialogOptions& options) override;
    bool SetUpPrinter(QPrinter& printer) override;
};
