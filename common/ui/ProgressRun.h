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
// hook then lets the dialog take clicks and keys, and no other window. A close request
// of a window that the dialog blocks (its X in the title bar) is taken as Cancel, and the
// window closes once the operation has ended.
#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include "comm/LinkBusy.h"
#include "comm/OperationProgress.h"

class QProgressDialog;
class QWidget;

constexpr int kProgressShowAfterMs = 300;

class ProgressRun {
public:
    // `cancellable` false: the dialog says the operation cannot be stopped (flashing).
    ProgressRun(QWidget* parent, const QString& title, bool cancellable = true);
    ~ProgressRun();
    ProgressRun(const ProgressRun&) = delete;
    ProgressRun& operator=(const ProgressRun&) = delete;

    // The callback for the core operation. Valid while this object lives.
    OperationProgress Progress();
    bool Cancelled() const { return cancelled_; }
    // Stops every running operation at its next step (the main window's close request).
    static void CancelAll();
    // True while a progress dialog is on screen (the idle hook lets it take input).
    static bool DialogShown();
    // The window manager asked to close `window` while a progress dialog blocks it:
    // every running operation stops at its next step, and `window` is closed when the
    // outermost one has ended. False (nothing done) when no operation runs.
    static bool CloseRequested(QWidget* window);

private:
    bool Step(int done, int total, const std::string& what);

    LinkBusyGuard busy_;
    QWidget* parent_;
    QString title_;
    bool cancellable_;
    bool cancelled_ = false;
    QElapsedTimer started_;
    QPointer<QProgressDialog> dialog_;
    ProgressRun* outer_;
};

// The desktop tool's idle hook: while the link is busy, paint and answer the window
// system (and a shown progress dialog); user input for other windows waits until the
// operation ends. Installed once, after the QApplication exists.
void InstallLinkIdleHook();
