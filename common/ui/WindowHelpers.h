#pragma once
// Small helpers the install functions of every subsystem share.
#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QString>
#include <QWidget>

// The menu bar's menu with this title, created at the end when there is none yet.
inline QMenu* MenuNamed(QMainWindow& window, const QString& title) {
    for (QAction* a : window.menuBar()->actions())
        if (a->menu() && a->text() == title) return a->menu();
    return window.menuBar()->addMenu(title);
}

// Shows a modeless window, or brings it to the front when it is open already.
inline void ShowModeless(QWidget* w) {
    w->show();
    w->raise();
    w->activateWindow();
}
