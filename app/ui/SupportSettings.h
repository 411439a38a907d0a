#pragma once
// The maker's endpoints used by the support dialogs, kept in tqrmon.ini beside the
// communication settings ([support] group) so a distributor can point them elsewhere.
// A missing key takes its default.
#include <QString>

struct SupportEndpoints {
    QString versionUrl;            // published version file (first line: latest release)
    QString downloadPage;          // software download page
    QString webSite;               // maker's web site
    QString supportMail;           // support e-mail address
    QString skypeAccount;          // support account for "Call by Skype"
    QString remoteSupportProgram;  // remote-support tool; relative = beside tqrmon
};

QString SupportSettingsPath();
SupportEndpoints DefaultSupportEndpoints();
SupportEndpoints LoadSupportEndpoints(const QString& path = SupportSettingsPath());
// Absolute path of the remote-support program.
QString RemoteSupportProgramPath(const SupportEndpoints& endpoints);
