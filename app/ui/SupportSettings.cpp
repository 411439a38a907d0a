/*
 * Reads the support dialogs' endpoints from the [support] group of tqrmon.ini in the platform
 * settings folder. Each key that is absent takes its value from DefaultSupportEndpoints.
 */
#include "app/ui/SupportSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include "comm/CommSettings.h"
#include "common/Platform.h"

QString SupportSettingsPath() { return QString::fromStdString(platform::SettingsFolder()) + "/tqrmon.ini"; }

SupportEndpoints DefaultSupportEndpoints() {
    return {
        "https://www.dalk.example/software/TQR_MOD.ver",
        "https://www.dalk.example/software/",
        "https://www.dalk.example/",
        "support@dalk.example",
        "dalk.support",
        "DALK_Telepont",
    };
}

SupportEndpoints LoadSupportEndpoints(const QString& path) {
    const SupportEndpoints d = DefaultSupportEndpoints();
    // A missing or unreadable file yields all the defaults.
    QSettings ini(path, QSettings::IniFormat);
    ini.beginGroup("support");
    return {
        ini.value("versionUrl", d.versionUrl).toString(),
        ini.value("downloadPage", d.downloadPage).toString(),
        ini.value("webSite", d.webSite).toString(),
        ini.value("supportMail", d.supportMail).toString(),
        ini.value("skypeAccount", d.skypeAccount).toString(),
        ini.value("remoteSupportProgram", d.remoteSupportProgram).toString(),
    };
}

QString RemoteSupportProgramPath(const SupportEndpoints& endpoints) {
    const QString p = endpoints.remoteSupportProgram;
    if (QDir::isAbsolutePath(p)) return p;
    // A relative name such as "X" becomes "<application folder>/X". An absolute path is returned
    // unchanged.
    return QDir(QCoreApplication::applicationDirPath()).filePath(p);
}
