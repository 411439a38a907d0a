#pragma once
// Small helpers the install functions of every subsystem share.
#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QString>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

// The menu bar's menu with this title, created at the end when there is none yet.
inline QMenu* MenuNamed(QMainWindow& window, const QString& title) {
    for (QAction* a : window.menuBar()->actions())
        if (a->menu() && a->text() == title) return a->menu();
    return window.menuBar()->addMenu(title);
}

// The main window's command bar ("ToolBar1"), or nullptr.
inline QToolBar* CommandBar(QMainWindow& window) { return window.findChild<QToolBar*>("ToolBar1"); }

// A button of the command bar for `action`, with its caption under the icon (the menu
// keeps the action's own text), put before `before` (at the end when nullptr).
inline QToolButton* AddToolButton(QMainWindow& window, QAction* action, const char* name, const QString& caption,
                                  QAction* before = nullptr) {
    QToolBar* bar = CommandBar(window);
    if (!bar) return nullptr;
    auto* b = new QToolButton;
    b->setObjectName(name);
    action->setIconText(caption);
    b->setDefaultAction(action);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setMinimumWidth(72);
    bar->insertWidget(before, b);
    return b;
}

// Whether the window's first showing put back a remembered place (common/ui/
// WindowPlaces.h; false before it first shows and when none was kept): an install
// function that places a window itself (centred) does so only when this is false.
bool PlaceWasRestored(const QWidget* window);

// Shows a modeless window, or brings it to the front when it is open already.
inline void ShowModeless(QWidget* w) {
    w->show();
    w->raise();
    w->activateWindow();
}
