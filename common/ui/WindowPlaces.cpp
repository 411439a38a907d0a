#include "common/ui/WindowPlaces.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

#include "common/Platform.h"
#include "common/ui/WindowHelpers.h"

namespace {

// Room for a title bar and border while the window manager has not framed the window yet.
constexpr int kFrameAllowanceW = 8;
constexpr int kFrameAllowanceH = 32;
const char* kRestoredProperty = "windowPlaceRestored";
const char* kRestoredFoundProperty = "windowPlaceRestoredFound";
const char* kShownAtProperty = "windowPlaceShownAt";
constexpr int kFramedAfterMs[] = {250, 1000};  // a busy window manager places late

QString& PathOverride() {
    static QString path;
    return path;
}

}  // namespace

bool KeepsPlace(const QWidget* w) {
    if (!w || !w->isWindow() || w->objectName().isEmpty()) return false;
    const Qt::WindowType type = w->windowType();
    if (type != Qt::Window && type != Qt::Dialog) return false;
    return !(qobject_cast<const QMessageBox*>(w) || qobject_cast<const QProgressDialog*>(w) ||
             qobject_cast<const QFileDialog*>(w) || qobject_cast<const QInputDialog*>(w));
}

namespace {

QSize FrameExtra(const QWidget* w) {
    const QSize extra = w->frameGeometry().size() - w->geometry().size();
    if (extra.width() > 0 || extra.height() > 0) return extra;
    return {kFrameAllowanceW, kFrameAllowanceH};
}

const QScreen* ScreenFor(const QWidget* w) {
    const QRect frame = w->frameGeometry();
    if (const QScreen* s = QGuiApplication::screenAt(frame.center())) return s;
    for (const QScreen* s : QGuiApplication::screens())
        if (s->availableGeometry().intersects(frame)) return s;
    return QGuiApplication::primaryScreen();
}

QSize Room(const QWidget* w, const QScreen* screen) { return screen->availableGeometry().size() - FrameExtra(w); }

// A new window as large as its content asks for, as far as the screen allows (Qt gives a
// new window at most two thirds of the screen).
void GrowToContent(QWidget* w) {
    const QScreen* screen = ScreenFor(w);
    if (!screen) return;
    const QSize wanted = w->sizeHint().boundedTo(Room(w, screen)).expandedTo(w->size());
    if (wanted != w->size()) w->resize(wanted);
}

class PlaceKeeper : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* object, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Show || type == QEvent::Hide) && !event->spontaneous() && object->isWidgetType()) {
            auto* w = static_cast<QWidget*>(object);
            if (KeepsPlace(w)) {
                if (type == QEvent::Hide) {
                    RememberPlace(w);
                    w->setProperty(kShownAtProperty, w->pos());
                } else {
                    if (!w->property(kRestoredProperty).toBool()) {
                        w->setProperty(kRestoredProperty, true);
                        const bool found = RestorePlace(w);
                        w->setProperty(kRestoredFoundProperty, found);
                        if (!found) GrowToContent(w);
                    } else if (const QVariant at = w->property(kShownAtProperty); at.isValid()) {
                        // Shown again: where it was, frame and all (X11 window managers
                        // otherwise let a window shown again creep down by its title bar).
                        w->move(at.toPoint());
                    }
                    KeepOnScreen(w);
                    // Once the window manager has framed and placed it, check again with
                    // the real frame.
                    for (int ms : kFramedAfterMs) QTimer::singleShot(ms, w, [w] { KeepOnScreen(w); });
                }
            }
        }
        return false;
    }
};

}  // namespace

bool PlaceWasRestored(const QWidget* window) { return window && window->property(kRestoredFoundProperty).toBool(); }

QString WindowPlacesPath() {
    if (!PathOverride().isEmpty()) return PathOverride();
    return QString::fromStdString(platform::SettingsFolder()) + "/tqrmon-windows.ini";
}

void SetWindowPlacesPath(const QString& path) { PathOverride() = path; }

void InstallWindowPlaces() {
    static PlaceKeeper* keeper = nullptr;
    if (keeper || !qApp) return;
    keeper = new PlaceKeeper(qApp);
    qApp->installEventFilter(keeper);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, keeper, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && KeepsPlace(w)) RememberPlace(w);
    });
}

void RememberPlace(QWidget* window) {
    if (!window || window->objectName().isEmpty()) return;
    QSettings ini(WindowPlacesPath(), QSettings::IniFormat);
    ini.beginGroup("windows");
    ini.beginGroup(window->objectName());
    // Only what changed is written: most windows close where they were, and an
    // unchanged file costs no write (nor a wait for the disk).
    const auto keep = [&ini](const QString& key, const QByteArray& value) {
        if (ini.value(key).toByteArray() != value) ini.setValue(key, value);
    };
    keep("geometry", window->saveGeometry());
    for (const QSplitter* s : window->findChildren<QSplitter*>())
        if (!s->objectName().isEmpty() && s->window() == window) keep("splitter_" + s->objectName(), s->saveState());
}

bool RestorePlace(QWidget* window) {
    if (!window || window->objectName().isEmpty()) return false;
    QSettings ini(WindowPlacesPath(), QSettings::IniFormat);
    ini.beginGroup("windows");
    ini.beginGroup(window->objectName());
    const QByteArray geometry = ini.value("geometry").toByteArray();
    const bool restored = !geometry.isEmpty() && window->restoreGeometry(geometry);
    for (QSplitter* s : window->findChildren<QSplitter*>()) {
        if (s->objectName().isEmpty() || s->window() != window) continue;
        const QByteArray state = ini.value("splitter_" + s->objectName()).toByteArray();
        if (!state.isEmpty()) s->restoreState(state);
    }
    return restored;
}

void KeepOnScreen(QWidget* window) {
    const QScreen* screen = ScreenFor(window);
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QSize extra = FrameExtra(window);
    const QSize room = area.size() - extra;
    // A minimum larger than the screen (the main window's, at twice the scale on a small
    // screen) gives way: the content scrolls.
    const QSize least = window->minimumSize();
    if (least.width() > room.width() || least.height() > room.height())
        window->setMinimumSize(least.boundedTo(room.expandedTo(QSize(0, 0))));
    const QSize size = window->size();
    if (size.width() > room.width() || size.height() > room.height())
        window->resize(size.boundedTo(room).expandedTo(window->minimumSize()));
    // Only a window with a place of its own (restored or moved), or one the window
    // manager has placed already, is moved: a new one is placed by Qt or the manager.
    if (!window->testAttribute(Qt::WA_Moved) && !window->testAttribute(Qt::WA_Mapped)) return;
    const QRect frame(window->pos(), window->size() + extra);
    if (area.contains(frame)) return;
    const int x = std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - frame.width()));
    const int y = std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height()));
    window->move(x, y);
}

void MakeIndependent(QWidget* window, QWidget* owner) {
    const Qt::WindowFlags keep = window->windowFlags() & Qt::WindowStaysOnTopHint;
    window->setParent(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                   Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                                   Qt::WindowMaximizeButtonHint | keep);
    if (owner) QObject::connect(owner, &QObject::destroyed, window, [window] { delete window; });
}

QWidget* ScrollBody(QWidget* window) {
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* area = new FitScrollArea(window);
    area->setObjectName("ScrollBody");
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    auto* body = new QWidget(area);
    body->setObjectName("Body");
    area->setWidget(body);
    outer->addWidget(area);
    return body;
}

QSize FitScrollArea::sizeHint() const {
    if (!widget()) return QScrollArea::sizeHint();
    const int f = 2 * frameWidth();
    return widget()->sizeHint().expandedTo(widget()->minimumSizeHint()) + QSize(f, f);
}

QSize FitScrollArea::minimumSizeHint() const {
    // Small enough for any screen; the scroll bars take over below the content's size.
    const int bar = verticalScrollBar()->sizeHint().width();
    return {4 * bar, 4 * bar};
}
