#pragma once
// The virtual drive of `tqrmon --demo`: tqr-drive-sim --live on a pseudo-terminal,
// started with the tool and ended with it.
#include <QProcess>
#include <QString>

class DemoDrive {
public:
    DemoDrive() = default;
    ~DemoDrive();
    DemoDrive(const DemoDrive&) = delete;
    DemoDrive& operator=(const DemoDrive&) = delete;

    // Starts the program and waits for the terminal path it prints first. False with
    // the reason in *error when it cannot be found, started or does not answer.
    bool Start(QString* error, int timeoutMs = 5000);
    // The same in two steps, so that the tool builds its windows while the program
    // starts: Launch starts it, WaitForDevice waits for its terminal path.
    bool Launch(QString* error, int timeoutMs = 5000);
    bool WaitForDevice(QString* error, int timeoutMs = 5000);
    void Stop();
    QString DevicePath() const { return device_; }

    // tqr-drive-sim beside tqrmon, in the build tree's sim/ folder, or on PATH.
    static QString FindProgram();

private:
    QProcess process_;
    QString device_;
};
