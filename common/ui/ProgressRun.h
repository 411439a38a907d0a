#pragma once
// A long drive operation as the user sees it: the window keeps painting, a progress
// dialog with Cancel appears once the operation has run for kProgressShowAfterMs, and
// Cancel stops the operation at the next exchange boundary.
//
//     ProgressRun run(this, "Get from Drive");
//     const auto result = GetObjectsFromDrive(node, run.Progress());
//     if (run.Cancelled()) ...
//
// A ProgressRun holds the link for its whole life (LinkBusyGuard), so no poll timer
// talks to the drive meanwhile. While its dialog shows, the dialog is modal: the idle
// hook then lets the dialog take clicks and keys, and no other window.
//
// A window that shows its own progress and has its own Cancel button (a button that
// reads "Cancel" while the operation runs) gives that button instead: no dialog
// appears, and while the operation waits on the drive the idle hook lets that button,
// and nothing else, take clicks and keys. The button's handler calls Cancel().
// hook then lets the dialog take clicks and keys, and no other window. A close request
// of a window that the dialog blocks (its X in the title bar) is taken as Cancel, and the
// window closes once the operation has ended.
#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include "comm/LinkBusy.h"
#include "common/OperationProgress.h"

class QAbstractButton;
class QProgressDialog;
class QWidget;

constexpr int kProgressShowAfterMs = 300;

class ProgressRun {
public:
    // `cancellable` false: the dialog says the operation cannot be stopped (flashing).
    ProgressRun(QWidget* parent, const QString& title, bool cancellable = true);
    // The window's own Cancel button takes the place of the dialog.
    ProgressRun(QWidget* parent, const QString& title, QAbstractButton* cancelButton);
    ~ProgressRun();
    ProgressRun(const ProgressRun&) = delete;
    ProgressRun& operator=(const ProgressRun&) = delete;

    // The callback for the core operation. Valid while this object lives.
    OperationProgress Progress();
    bool Cancelled() const { return cancelled_; }
    // The operator's Cancel (the window's own button): seen at the next step.
    void Cancel() {
        if (cancellable_) cancelled_ = true;
    }
    // False while a step runs that must not be stopped (a flash being written): cancels
    // are not taken meanwhile.
    void SetCancellable(bool cancellable) { cancellable_ = cancellable; }
    // Stops every running operation at its next step (the main window's close request).
    static void CancelAll();
    // True while a progress dialog is on screen (the idle hook lets it take input).
    static bool DialogShown();
    // The innermost run's own Cancel button, when it has one: the only control that takes
    // input while that run waits on the drive.
    static QAbstractButton* InputGate();
    // The window manager asked to close `window` while a progress dialog blocks it:
    // every running operation stops at its next step, and `window` is closed when the
    // outermost one has ended. False (nothing done) when no operation runs.
    static bool CloseRequested(QWidget* window);

    // The idle hook's call: the innermost run's dialog appears when it is due, even while
    // an exchange waits.
    static void ShowDueDialog();

private:
    bool Step(int done, int total, const std::string& what);
    void ShowDialogWhenDue();

    LinkBusyGuard busy_;
    QWidget* parent_;
    QString title_;
    bool cancellable_;
    bool cancelled_ = false;
    QElapsedTimer started_;
    QPointer<QProgressDialog> dialog_;
    QPointer<QAbstractButton> cancelButton_;
    ProgressRun* outer_;
};

// The desktop tool's idle hook: while the link is busy, paint and answer the window
// system (and a shown progress dialog); user input for other windows waits until the
// operation ends. Installed once, after the QApplication exists.
void InstallLinkIdleHook();
