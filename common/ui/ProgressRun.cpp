#include "common/ui/ProgressRun.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QWidget>
#include <QWindow>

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

ProgressRun::ProgressRun(QWidget* parent, const QString& title, QAbstractButton* cancelButton)
    : ProgressRun(parent, title, true) {
    cancelButton_ = cancelButton;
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

QAbstractButton* ProgressRun::InputGate() { return g_innermost ? g_innermost->cancelButton_.data() : nullptr; }

bool ProgressRun::Step(int done, int total, const std::string& what) {
    if (g_cancelAll && cancellable_) cancelled_ = true;
    if (cancellable_ && Ui().CancelProgress(title_, done, total)) cancelled_ = true;
    if (cancelButton_) {
        // The window shows the progress itself; its button may have been clicked.
        LinkIdle(true);
        return !cancelled_;
    }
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

namespace {

// While a run with its own Cancel button waits on the drive: input reaches that button
// and nothing else (as a modal dialog would keep it from every other window); what is
// aimed elsewhere is dropped, not kept for later.
class InputGateFilter : public QObject {
public:
    explicit InputGateFilter(QAbstractButton* button) : button_(button) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~InputGateFilter() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (!IsInput(event->type())) return false;
        if (receiver == button_) return false;
        // F10 stops the motor from everywhere, a run in progress included.
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_F10)
            return false;
        // The platform delivers input to the button's window first, which passes it on.
        if (auto* window = qobject_cast<QWindow*>(receiver))
            return !(button_->window() && window == button_->window()->windowHandle());
        return true;
    }

private:
    static bool IsInput(QEvent::Type t) {
        switch (t) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::ContextMenu:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TabletPress:
            case QEvent::TabletRelease:
            case QEvent::TabletMove:
            case QEvent::NonClientAreaMouseButtonPress:
            case QEvent::NonClientAreaMouseButtonRelease:
            case QEvent::NonClientAreaMouseButtonDblClick:
                return true;
            default:
                return false;
        }
    }
    QAbstractButton* button_;
};

}  // namespace

void InstallLinkIdleHook() {
    SetLinkIdleHook([] {
        if (!QCoreApplication::instance()) return;
        if (QAbstractButton* gate = ProgressRun::DialogShown() ? nullptr : ProgressRun::InputGate()) {
            InputGateFilter filter(gate);
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        } else {
            QCoreApplication::processEvents(ProgressRun::DialogShown() ? QEventLoop::AllEvents
                                                                       : QEventLoop::ExcludeUserInputEvents);
        }
        // Input held back just now waits in the platform's own queue. On X11 (glib event
        // dispatcher) that queue is looked at again only after a wake-up: wake it, so the
        // next ordinary event-loop turn delivers the click instead of the next X event.
        if (QAbstractEventDispatcher* d = QCoreApplication::eventDispatcher()) d->wakeUp();
    });
}
