/*
 * Hands a URL to a replaceable opener, QDesktopServices by default. When the opener fails, it
 * shows an error box naming what could not be opened.
 */
#include "common/ui/OpenExternal.h"

#include <QDesktopServices>
#include <QUrl>

#include "common/ui/Prompts.h"

std::function<bool(const QUrl&)>& UrlOpener() {
    static std::function<bool(const QUrl&)> opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return opener;
}

QString CannotOpenText(const QString& what) {
    return QString("Unable to open %1!\nNo program to open it is installed on this computer.").arg(what);
}

bool OpenExternal(const QUrl& url, const QString& what) {
    // An empty opener counts as a failure and shows the box.
    if (UrlOpener() && UrlOpener()(url)) return true;
    Ui().ShowMessage(CannotOpenText(what), kTitleSystemMessage, MessageIcon::Error);
    return false;
}
