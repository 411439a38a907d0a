#pragma once
// With TQR_SCREENSHOT_DIR set, a window's picture as a user sees it (docs/), saved under
// `name` in that folder; nothing otherwise.
#include <QApplication>
#include <QString>
#include <QWidget>

#include <cstdlib>

inline void SaveScreenshot(QWidget& w, const QString& name) {
    if (const char* dir = std::getenv("TQR_SCREENSHOT_DIR")) {
        QApplication::processEvents();
        w.grab().save(QString(dir) + "/" + name);
    }
}
