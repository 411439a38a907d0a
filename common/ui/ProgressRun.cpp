#include "common/ui/ProgressRun.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <vector>

#ifdef TQR_HAVE_XCB
#include <QGuiApplication>
#include <xcb/xcb.h>
#endif

#include "common/ui/DialogFlags.h"
#include "common/ui/Prompts.h"

namespace {
ProgressRun* g_innermost = nullptr;
bool g_cancelAll = false;
int g_dialogsShown = 0;
bool g_uncancellableRunning = false;
std::vector<QPointer<QWidget>> g_closeWhenEnded;  // close requests held back by a run

void ClosePendingWindows() {
    auto windows = std::move(g_closeWhenEnded);
    g_closeWhenEnded.clear();
    for (const QPointer<QWidget>& w : windows)
        if (w) QTimer::singleShot(0, w.data(), [w] { if (w) w->close(); });
}

#ifdef TQR_HAVE_XCB
// A modal dialog makes Qt drop the close request of every window it blocks before any
// widget sees it. The window manager's request (WM_PROTOCOLS / WM_DELETE_WINDOW) is
// therefore taken from the X connection while a progress dialog shows.
class CloseRequestFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (!ProgressRun::DialogShown() || type != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
        auto* cm = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (!Atoms() || cm->format != 32 || cm->type != protocols_ || cm->data.data32[0] != deleteWindow_) return false;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->internalWinId() != WId(cm->window) || qobject_cast<QProgressDialog*>(w)) continue;
            return ProgressRun::CloseRequested(w);
        }
        return false;
    }

private:
    bool Atoms() {
        if (protocols_) return true;
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection()) return false;
        protocols_ = Intern(x11->connection(), "WM_PROTOCOLS");
        deleteWindow_ = Intern(x11->connection(), "WM_DELETE_WINDOW");
        return protocols_ != 0;
    }
    static xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : 0;
        free(reply);
        return atom;
    }
    xcb_atom_t protocols_ = 0;
    xcb_atom_t deleteWindow_ = 0;
};
#endif
}  // namespace

ProgressRun::ProgressRun(QWidget* parent, const QString& title, bool cancellable)
    : parent_(parent), title_(title), cancellable_(cancellable), outer_(g_innermost) {
    started_.start();
    g_innermost = this;
    if (!outer_) g_cancelAll = false;
    if (!cancellable_) g_uncancellableRunning = true;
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
    if (!cancellable_) {
        g_uncancellableRunning = false;
        for (const ProgressRun* r = outer_; r; r = r->outer_)
            if (!r->cancellable_) g_uncancellableRunning = true;
    }
    if (!outer_) {
        g_cancelAll = false;
        ClosePendingWindows();
    }
}

bool ProgressRun::CloseRequested(QWidget* window) {
    // An operation that cannot be stopped (flashing) keeps its window open.
    if (!g_innermost || g_uncancellableRunning || !window) return false;
    CancelAll();
    g_closeWhenEnded.emplace_back(window);
    return true;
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
    ShowDialogWhenDue();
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

// The dialog appears once the operation has run kProgressShowAfterMs, also in the middle
// of an exchange that waits for a silent drive (the idle hook asks), so that its Cancel
// is there when it is needed most.
void ProgressRun::ShowDialogWhenDue() {
    if (cancelButton_ || dialog_ || started_.elapsed() < kProgressShowAfterMs) return;
    {
        auto* d = new QProgressDialog(parent_, kDialogFlags);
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
}

void ProgressRun::ShowDueDialog() {
    if (g_innermost) g_innermost->ShowDialogWhenDue();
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
#ifdef TQR_HAVE_XCB
    static CloseRequestFilter closeRequests;
    if (QCoreApplication::instance() && QGuiApplication::platformName() == QLatin1String("xcb"))
        QCoreApplication::instance()->installNativeEventFilter(&closeRequests);
#endif
    SetLinkIdleHook([] {
        if (!QCoreApplication::instance()) return;
        ProgressRun::ShowDueDialog();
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
