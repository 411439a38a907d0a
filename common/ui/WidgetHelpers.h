#pragma once
// Small pieces the windows share.
#include <QApplication>
#include <QString>

#include <string>

// The core's texts (std::string, UTF-8) in the windows.
inline QString QStr(const std::string& s) { return QString::fromStdString(s); }

// `widget` with its object name set (the tests find controls by it).
template <class T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// The wait cursor for the length of a scope (a transfer, a drive that is busy with us).
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};
