/*
 * Runs the virtual drive program as a child process and learns which terminal it serves. Start is
 * simply Launch followed by WaitForDevice; the two can also be called apart, so other work can
 * happen while the child starts. Launch finds the executable, starts it with --live and discards
 * its error output. WaitForDevice takes the first line of its standard output as the device path,
 * and stops the child if that line is late or is not an absolute path. Stop ends the child gently,
 * then by force, and the destructor calls it so the child is ended with the object.
 */
#include "app/ui/DemoDrive.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <csignal>
#include <sys/prctl.h>

namespace {
constexpr const char* kSimProgram = "tqr-drive-sim";
}

DemoDrive::~DemoDrive() { Stop(); }

// Candidates are checked in order: beside the running executable, then one folder up in sim/, and
// only then on PATH. The first that is an executable file wins and is returned with links
// resolved. An empty string means nothing was found, which Launch reports.
QString DemoDrive::FindProgram() {
    const QDir here(QCoreApplication::applicationDirPath());
    for (const QString& candidate : {here.filePath(kSimProgram), here.filePath(QString("../sim/") + kSimProgram)}) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable()) return info.canonicalFilePath();
    }
    return QStandardPaths::findExecutable(kSimProgram);
}

// WaitForDevice runs only if Launch succeeded. Each wait inside gets timeoutMs on its own, so the
// whole call can take longer than timeoutMs.
bool DemoDrive::Start(QString* error, int timeoutMs) {
    return Launch(error, timeoutMs) && WaitForDevice(error, timeoutMs);
}

bool DemoDrive::Launch(QString* error, int timeoutMs) {
    const QString program = FindProgram();
    if (program.isEmpty()) {
        *error = QString("The virtual drive program %1 was not found beside tqrmon or on PATH.").arg(kSimProgram);
        return false;
    }
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    // Only standard output is read, for the terminal line, so error output is thrown away rather
    // than left to fill a buffer.
    process_.setStandardErrorFile(QProcess::nullDevice());
    // The virtual drive ends with the tool, even when the tool is killed.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.start(program, {"--live"});
    if (!process_.waitForStarted(timeoutMs)) {
        *error = "Unable to start the virtual drive: " + process_.errorString();
        return false;
    }
    return true;
}

bool DemoDrive::WaitForDevice(QString* error, int timeoutMs) {
    // canReadLine is true only once a whole line is buffered, so the loop waits again when the
    // data comes in pieces. Each wait restarts the timeout.
    while (!process_.canReadLine()) {
        if (!process_.waitForReadyRead(timeoutMs)) {
            *error = "The virtual drive did not report its terminal.";
            Stop();
            return false;
        }
    }
    device_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
    // Only an absolute path counts as an answer. Any other first line, such as an error text, is
    // reported with the line and the child is stopped.
    if (!device_.startsWith('/')) {
        *error = "The virtual drive reported no terminal: " + device_;
        Stop();
        return false;
    }
    return true;
}

void DemoDrive::Stop() {
    // A process that never started or has already ended needs nothing, so a second call (after a
    // failed wait, then from the destructor) does nothing.
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    // The child gets SIGTERM and 2 s to exit, then SIGKILL and 1 s more.
    if (!process_.waitForFinished(2000)) {
        process_.kill();
        process_.waitForFinished(1000);
    }
}
