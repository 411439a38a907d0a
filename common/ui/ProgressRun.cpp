#include "common/ui/ProgressRun.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QProgressDialog>
#include <QWidget>

#include "common/ui/Prompts.h"

namespace {
ProgressRun* g_innermost = nullptr;
bool g_cancelAll = false;
int g_dialogsShown = 0;
}  // namespace

ProgressRun::ProgressRun(QWidget* parent, const QString& title, bool cancellable)
    : parent_(parent), title_(title), cancellable_(cancellable), outer_(g_innermost) {
    started_.start();
    g_innermost = this;
    if (!outer_) g_cancelAll = false;
}

ProgressRun::~ProgressRun() {
    if (dialog_) {
        --g_dialogsShown;
        delete dialog_;
    }
    g_innermost = outer_;
    if (!outer_) g_cancelAll = false;
}

OperationProgress ProgressRun::Progress() {
    OperationProgress p;
    p.report = [this](int done, int total, const std::string& what) { return Step(done, total, what); };
    return p;
}

void ProgressRun::CancelAll() {
    g_cancelAll = true;
    CancelWaitInFlight();
}

bool ProgressRun::DialogShown() { return g_dialogsShown > 0; }

bool ProgressRun::Step(int done, int total, const std::string& what) {
    if (g_cancelAll && cancellable_) cancelled_ = true;
    if (cancellable_ && Ui().CancelProgress(title_, done, total)) cancelled_ = true;
    if (!dialog_ && started_.elapsed() >= kProgressShowAfterMs) {
        auto* d = new QProgressDialog(parent_);
        d->setObjectName("ProgressRun");
        d->setWindowTitle(title_);
        d->setWindowModality(Qt::ApplicationModal);
        d->setMinimumDuration(0);
        d->setAutoReset(false);
        d->setAutoClose(false);
        d->setMinimumWidth(380);
        if (!cancellable_) d->setCancelButton(nullptr);
        // Cancel acts at once: the exchange waiting for the drive is abandoned, and the
        // operation stops at its next step.
        if (cancellable_)
            QObject::connect(d, &QProgressDialog::canceled, d, [this] {
                cancelled_ = true;
                CancelWaitInFlight();
            });
        dialog_ = d;
        ++g_dialogsShown;
        d->show();
    }
    if (dialog_) {
        if (dialog_->wasCanceled() && cancellable_) cancelled_ = true;
        dialog_->setMaximum(std::max(total, 1));
        dialog_->setValue(std::min(done, std::max(total, 1)));
        QString label = QString::fromStdString(what);
        if (!cancellable_) label += QStringLiteral("\nThis step cannot be stopped once started.");
        dialog_->setLabelText(label);
        LinkIdle(true);
        if (dialog_ && dialog_->wasCanceled() && cancellable_) cancelled_ = true;
    }
    // F10 stops whatever holds the link.
    if (LinkStopped() && cancellable_) cancelled_ = true;
    return !cancelled_;
}

void InstallLinkIdleHook() {
    SetLinkIdleHook([] {
        if (!QCoreApplication::instance()) return;
        QCoreApplication::processEvents(ProgressRun::DialogShown() ? QEventLoop::AllEvents
                                                                   : QEventLoop::ExcludeUserInputEvents);
        // Input held back just now waits in the platform's own queue. On X11 (glib event
        // dispatcher) that queue is looked at again only after a wake-up: wake it, so the
        // next ordinary event-loop turn delivers the click instead of the next X event.
        if (QAbstractEventDispatcher* d = QCoreApplication::eventDispatcher()) d->wakeUp();
    });
}
