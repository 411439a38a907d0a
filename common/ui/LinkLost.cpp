#include "common/ui/LinkLost.h"

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "comm/Modbus.h"

namespace {

std::function<void(const QString&)>& Reporter() {
    static std::function<void(const QString&)> reporter;
    return reporter;
}

// One silence is one event. The engine counts every attempt and every failed one, so
// their difference (the answered attempts) stays the same for as long as the drive is
// silent and grows as soon as it answers again.
int64_t Silence() { return int64_t(Link().txCount) - int64_t(Link().errorCount); }
std::optional<int64_t> g_reported;

}  // namespace

void SetLinkLostReporter(std::function<void(const QString&)> reporter) { Reporter() = std::move(reporter); }

void ForgetLinkLostReport() { g_reported.reset(); }

// The last exchange heard nothing on any of its attempts, or the port is gone: the main
// window's own poll takes one such exchange for a lost drive too.
bool DriveSeemsLost() { return Link().portLost || Link().silentExchanges >= 1; }

bool ReportLinkLost(const QString& note) {
    const int64_t silence = Silence();
    if (g_reported == silence) return false;
    g_reported = silence;
    QString text = QString::fromStdString(LinkLostText(Link(), SerialPort()));
    text += note;
    if (Reporter()) Reporter()(text);
    else Ui().ShowMessage(text, kTitleSystemMessage, MessageIcon::Error);
    return true;
}

void ShowDriveFailure(const QString& text, const QString& title) {
    if (DriveSeemsLost()) {
        ReportLinkLost();
        return;
    }
    Ui().ShowMessage(text, title, MessageIcon::Error);
}

void FollowConnection(QWidget* window, bool connected) {
    static const char* kStopped = "stoppedByDisconnection";
    window->setEnabled(connected);
    for (QTimer* t : window->findChildren<QTimer*>()) {
        if (!connected && t->isActive()) {
            t->stop();
            t->setProperty(kStopped, true);
        } else if (connected && t->property(kStopped).toBool()) {
            t->setProperty(kStopped, false);
            if (window->isVisible()) t->start();
        }
    }
}
