#pragma once
// Documents and links handed to the desktop's programs (a result file, an e-mail, a
// call). When no program for it is installed the user is told what could not be
// opened, rather than nothing happening.
#include <QString>
#include <functional>

class QUrl;

// Opens `url` with the desktop's program for it; false, after an error box naming
// `what`, when that failed.
bool OpenExternal(const QUrl& url, const QString& what);

// What hands a URL to the desktop (QDesktopServices by default); tests replace it.
std::function<bool(const QUrl&)>& UrlOpener();

// The error box's text for `what` ("the compare result file /home/x/a.txt").
QString CannotOpenText(const QString& what);
